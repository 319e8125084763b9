/*
 * Parses MPEG audio frame headers, finds where a run of frames starts, reads the encoder's delay
 * and padding from a first frame, and drives the layer decoders. Nearly everything rests on
 * ParseFrameHeader: the rates, frame length and sample count are computed from the fields it has
 * checked. A decoder is created, then opened on the first frame, which selects the layer's frame
 * function, then given one whole frame per decode call. Its state lives in the MpegDecoder, while
 * the lookup tables are shared and built before a decoder is made.
 */
#include "mpeg/frame_layer.h"

#include <cstdlib>
#include <cstring>

#include "mpeg/tables.h"
#include "mpeg/tables_data.h"

namespace vsa {

// The bytes FF FB 90 64 give version 1, layer 3, no CRC, bit rate index 9, sample rate index 0, no
// padding and mode 1. The fields are filled even when an error is returned, so they may be used as
// table indexes only after MPA_OK.
int ParseFrameHeader(const uint8_t* b, FrameHeader* h) {
  // Every field is taken first, then checked.
  int top = b[1] >> 4;
  // Version 3 stands for MPEG-2.5, whose sync is one bit shorter.
  h->version = (top == 0xF) ? ((b[1] & 0x08) ? 1 : 2) : 3;
  h->layer = static_cast<uint8_t>(4 - ((b[1] >> 1) & 3));
  // The header bit is set when there is no CRC, hence the inversion.
  h->crc = static_cast<uint8_t>(1 - (b[1] & 1));
  h->bitRateIndex = b[2] >> 4;
  h->sampleRateIndex = (b[2] >> 2) & 3;
  h->padding = (b[2] >> 1) & 1;
  h->privateBit = b[2] & 1;
  h->mode = b[3] >> 6;
  h->modeExtension = (b[3] >> 4) & 3;
  h->copyright = (b[3] >> 3) & 1;
  h->original = (b[3] >> 2) & 1;
  h->emphasis = b[3] & 3;
  if (b[0] != 0xFF || (top != 0xF && top != 0xE)) return MPA_ERR_SYNC;
  // Index 0 is the free format, which states no bit rate, so no frame length could be computed
  // from it.
  if (h->sampleRateIndex == 3 || h->bitRateIndex == 0 || h->bitRateIndex == 15 || h->layer == 4)
    return MPA_ERR_HEADER;
  return MPA_OK;
}

uint32_t HeaderBitRate(const FrameHeader* h) {
  // MPEG-2 and MPEG-2.5 share the second set of bit rates.
  return 1000u * kBitRateKbps[h->version == 1 ? 0 : 1][h->layer - 1][h->bitRateIndex];
}

uint32_t HeaderSampleRate(const FrameHeader* h) {
  return kSampleRateHz[h->version - 1][h->sampleRateIndex];
}

// The division drops the remainder, and padding adds one slot: four bytes in Layer I, one byte
// otherwise. At 128000 bit/s and 44100 Hz, an MPEG-1 Layer III frame has 417 bytes, or 418 when
// padded.
static int32_t FrameBytesFor(const FrameHeader* h, uint32_t bitRate, int padding) {
  uint32_t rate = HeaderSampleRate(h);
  if (h->layer == 1) return static_cast<int32_t>((12u * bitRate / rate + padding) * 4u);
  if (h->layer == 2 || h->version == 1)
    return static_cast<int32_t>(144u * bitRate / rate + padding);
  // Layer III of MPEG-2 and 2.5 carries 576 samples instead of 1152, so its frame is half as long.
  return static_cast<int32_t>((144u * bitRate / rate) / 2u + padding);
}

int32_t HeaderFrameBytes(const FrameHeader* h) {
  return FrameBytesFor(h, HeaderBitRate(h), h->padding);
}

int32_t HeaderSamplesPerFrame(const FrameHeader* h) {
  if (h->layer == 1) return 384;
  if (h->layer == 2 || h->version == 1) return 1152;
  return 576;
}

// Steps from header to header by the computed frame length. Version, layer and sample rate must
// match the first frame; bit rate, padding and mode may change. Reaching the end of the bytes
// counts as success, so a caller that needs proof must check that the followers are inside.
bool FrameRunAt(const uint8_t* bytes, uint32_t count, uint32_t at, int followers) {
  FrameHeader first;
  if (at > count || count - at < 4 || ParseFrameHeader(bytes + at, &first) != MPA_OK) return false;
  uint64_t pos = at;
  FrameHeader h = first;
  for (int i = 0; i < followers; ++i) {
    pos += static_cast<uint64_t>(HeaderFrameBytes(&h));
    if (pos + 4 > count) return true;
    if (ParseFrameHeader(bytes + pos, &h) != MPA_OK || h.version != first.version || h.layer != first.layer ||
        h.sampleRateIndex != first.sampleRateIndex)
      return false;
  }
  return true;
}

int32_t FindFrameRun(const uint8_t* bytes, uint32_t count, uint32_t scanLimit) {
  if (!bytes) return -1;
  // The limit bounds where a run may start; its followers may lie beyond it.
  const uint32_t limit = scanLimit < count ? scanLimit : count;
  for (uint32_t at = 0; at < limit; ++at) {
    if (bytes[at] != 0xFF || at + 4 > count) continue;
    // Two followers, both inside what is held: a run cut by the end of the bytes is no proof.
    FrameHeader h;
    if (ParseFrameHeader(bytes + at, &h) != MPA_OK) continue;
    const uint64_t second = at + static_cast<uint64_t>(HeaderFrameBytes(&h));
    if (second + 4 > count) continue;
    FrameHeader h2;
    if (ParseFrameHeader(bytes + second, &h2) != MPA_OK) continue;
    const uint64_t third = second + static_cast<uint64_t>(HeaderFrameBytes(&h2));
    if (third + 4 > count) continue;
    // Both followers are known to be inside by now, so this adds the test that all three headers
    // belong to one stream.
    if (FrameRunAt(bytes, count, at, 2)) return static_cast<int32_t>(at);
  }
  return -1;
}

static uint32_t ReadBig32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Where a VBR header stands in a first frame: behind the side information in Layer III,
// right behind the header in Layers I and II.
static int32_t VbrHeaderOffset(const FrameHeader* h) {
  const bool mono = h->mode == 3;
  if (h->layer != 3) return 4;
  // Side information takes 17 bytes for mono and 32 for stereo in MPEG-1, so a stereo tag stands
  // at byte 36.
  if (h->version == 1) return 4 + (mono ? 17 : 32);
  return 4 + (mono ? 9 : 17);
}

// Looks for a VBR header at offset; true when one of the three tags is there. The first
// frame holds at least 156 bytes, so every field read here lies inside them.
static bool ReadVbrHeader(const uint8_t* bytes, int32_t offset, MpegStreamInfo* info) {
  const uint8_t* p = bytes + offset;
  if (memcmp(p, "Xing", 4) == 0 || memcmp(p, "Info", 4) == 0) {
    // "Info" is the same header written for a constant bit rate.
    info->vbr = (p[0] == 'X') ? 1 : 0;
    uint32_t flags = ReadBig32(p + 4);
    // Without this flag the count is absent and frameCount keeps the 0 the caller put there.
    if (flags & 1) info->frameCount = ReadBig32(p + 8);
    return true;
  }
  if (memcmp(p, "VBRI", 4) == 0) {
    info->vbr = 1;
    info->frameCount = ReadBig32(p + 14);
    return true;
  }
  return false;
}

// CRC-16 with the reflected polynomial 0xA001, lowest bit first, starting from 0.
uint16_t LameCrc16(const uint8_t* bytes, size_t count) {
  uint16_t crc = 0;
  for (size_t i = 0; i < count; ++i) {
    crc = static_cast<uint16_t>(crc ^ bytes[i]);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
  }
  return crc;
}

// Fields found before a failure stay in out, but delay and padding are set only once a checksum
// has matched.
int ReadEncoderDelay(const uint8_t* frame, int32_t available, EncoderDelay* out) {
  memset(out, 0, sizeof *out);
  out->extensionAt = -1;
  out->status = ENCODER_DELAY_NO_HEADER;
  FrameHeader h;
  if (!frame || available < 4 || ParseFrameHeader(frame, &h) != MPA_OK || h.layer != 3) return out->status;
  const int32_t frameBytes = HeaderFrameBytes(&h);
  out->headerFrameBytes = frameBytes;
  // Everything read lies inside the frame and inside what is held of it.
  const int32_t held = available < frameBytes ? available : frameBytes;
  int32_t at = VbrHeaderOffset(&h);
  const auto isXing = [&](int32_t p) {
    return p + 8 <= held && (memcmp(frame + p, "Xing", 4) == 0 || memcmp(frame + p, "Info", 4) == 0);
  };
  if (!isXing(at)) {
    // A protected frame has two CRC bytes after its header, which may move the tag by two.
    if (!h.crc || !isXing(at + 2)) return out->status;
    at += 2;
  }
  const uint32_t flags = ReadBig32(frame + at + 4);
  int32_t next = at + 8;
  if (flags & 1) {
    if (next + 4 > held) return out->status = ENCODER_DELAY_CUT_SHORT;
    out->frameCount = ReadBig32(frame + next);
    out->hasFrameCount = 1;
    next += 4;
  }
  if (flags & 2) {
    if (next + 4 > held) return out->status = ENCODER_DELAY_CUT_SHORT;
    out->byteCount = ReadBig32(frame + next);
    out->hasByteCount = 1;
    next += 4;
  }
  // Skips the 100-byte seek table and the 4-byte quality value. With all four flags set and the
  // tag at 36, the extension starts at 36 + 8 + 4 + 4 + 100 + 4 = 156.
  next += ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
  out->status = ENCODER_DELAY_NO_EXTENSION;
  if (next + 4 > frameBytes) return out->status;  // no room for one
  if (next + 4 > held) return out->status = ENCODER_DELAY_CUT_SHORT;
  const uint8_t* e = frame + next;
  if (memcmp(e, "LAME", 4) != 0 && memcmp(e, "Lavf", 4) != 0 && memcmp(e, "Lavc", 4) != 0) return out->status;
  if (next + LAME_EXTENSION_BYTES > held) return out->status = ENCODER_DELAY_CUT_SHORT;
  for (int i = 0; i < 9; ++i) {
    const char c = static_cast<char>(e[i]);
    if (c == 0) break;
    out->encoder[i] = (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  out->extensionAt = next;
  const uint16_t stored = static_cast<uint16_t>((e[34] << 8) | e[35]);
  // The sum covers the frame from its first byte up to the stored CRC, which is 190 bytes for an
  // extension at 156.
  if (LameCrc16(frame, static_cast<size_t>(next + 34)) != stored) {
    // ffmpeg sums the frame's first 190 bytes whatever the layout, its CRC field still zero
    // where that lies inside them (MPEG-2 and mono frames); for MPEG-1 stereo both agree.
    const int32_t kFfmpegCrcBytes = 190;
    if (held < kFfmpegCrcBytes || next + 36 > kFfmpegCrcBytes) return out->status = ENCODER_DELAY_BAD_CRC;
    uint8_t copy[kFfmpegCrcBytes];
    memcpy(copy, frame, sizeof copy);
    copy[next + 34] = copy[next + 35] = 0;
    if (LameCrc16(copy, sizeof copy) != stored) return out->status = ENCODER_DELAY_BAD_CRC;
  }
  // Two 12-bit numbers share three bytes. 24 04 5C in hex gives a delay of 576 and a padding of
  // 1116.
  out->delay = (static_cast<uint32_t>(e[21]) << 4) | (e[22] >> 4);
  out->padding = (static_cast<uint32_t>(e[22] & 0x0F) << 8) | e[23];
  return out->status = ENCODER_DELAY_FOUND;
}

// The one place a layer is tied to its decoder: runs the set-up of the first frame's
// layer, which installs its frame function. False when the stream cannot be decoded (a
// Layer II bit rate and mode without an allocation table).
static bool SetUpLayerDecoder(MpegDecoder* d) {
  switch (d->firstHeader.layer) {
    case 1:
      return Layer1Setup(d) != 0;
    case 2:
      return Layer2Setup(d) != 0;
    default:
      Layer3Setup(d);
      return true;
  }
}

int MpegDecoderCreate(MpegDecoder** decoderOut) {
  *decoderOut = nullptr;
  MpegBuildTables();  // normally done at attach already; a decoder never runs on empty tables
  // The zeroed memory leaves frameFunction null, so decoding is refused until the decoder is
  // opened.
  MpegDecoder* d = static_cast<MpegDecoder*>(calloc(1, sizeof(MpegDecoder)));
  if (!d) return MPA_ERR_MEMORY;
  d->outputWidth = 16;
  d->cutoffHz = 24000;
  *decoderOut = d;
  return MPA_OK;
}

void MpegDecoderFree(MpegDecoder* decoder) { free(decoder); }

int MpegDecoderOpen(MpegDecoder* d, const uint8_t* bytes, int32_t count, MpegStreamInfo* info) {
  memset(info, 0, sizeof *info);
  // Cleared before any check, so a failed reopening cannot go on decoding with the previous
  // stream's layer. It also ends scan mode.
  d->frameFunction = nullptr;
  d->savedFrameFunction = nullptr;
  if (!bytes || count < 156) return MPA_ERR_SHORT;
  FrameHeader h;
  int rc = ParseFrameHeader(bytes, &h);
  if (rc != MPA_OK) return rc;

  int channels = (h.mode == 3) ? 1 : 2;
  const int32_t vbrAt = VbrHeaderOffset(&h);
  if (!ReadVbrHeader(bytes, vbrAt, info) && h.crc) ReadVbrHeader(bytes, vbrAt + 2, info);

  info->version = h.version;
  info->layer = h.layer;
  info->channels = static_cast<uint16_t>(channels);
  info->sampleRate = HeaderSampleRate(&h);
  info->bitRate = HeaderBitRate(&h);
  info->bitsPerSample = 16;
  uint32_t highest = 0;
  // Finds the highest bit rate of this version and layer, as later frames may use another one than
  // the first.
  for (int i = 1; i < 15; ++i) {
    uint32_t r = 1000u * kBitRateKbps[h.version == 1 ? 0 : 1][h.layer - 1][i];
    if (r > highest) highest = r;
  }
  // Adds the largest padding to the longest frame: for MPEG-1 Layer III at 44100 Hz, 1044 + 1 =
  // 1045 bytes.
  info->maxFrameBytes =
      static_cast<uint32_t>(FrameBytesFor(&h, highest, 0) + (h.layer == 1 ? 4 : 1));
  info->outputBytesPerFrame = static_cast<uint32_t>(HeaderSamplesPerFrame(&h) * channels * 2);

  d->header = h;
  // Must be set before SetUpLayerDecoder, which chooses the layer from it.
  d->firstHeader = h;
  SynthesisSetOutput(&d->synthesis, d->outputWidth);
  SynthesisReset(&d->synthesis);
  d->sampleRate = static_cast<int32_t>(info->sampleRate);
  d->outputBytesPerFrame = static_cast<int32_t>(info->outputBytesPerFrame);
  d->frameBytes = HeaderFrameBytes(&h);
  if (!SetUpLayerDecoder(d)) {
    memset(info, 0, sizeof *info);
    return MPA_ERR_HEADER;
  }
  return MPA_OK;
}

// Stands in for the layer's frame function in scan mode: headers are still parsed and lengths
// reported, but no samples are written.
static void SkipFrame(MpegDecoder* d, const uint8_t*, uint8_t*) {
  d->frameOutcome = MPA_FRAME_SCANNED;
}

int MpegDecoderDecodeFrame(MpegDecoder* d, const FrameInput* input, FrameResult* result) {
  memset(result, 0, sizeof *result);
  if (!d->frameFunction) return MPA_ERR_HEADER;  // never opened, or its open failed
  if (input->available <= 4) return MPA_ERR_SHORT;
  FrameHeader h;
  int rc = ParseFrameHeader(input->bytes, &h);
  if (rc != MPA_OK) return rc;
  d->header = h;
  d->frameBytes = HeaderFrameBytes(&h);
  result->frameBytes = d->frameBytes;
  // This size was fixed at opening from the first frame, not taken from this header.
  result->outputBytes = d->outputBytesPerFrame;
  result->version = h.version;
  result->layer = h.layer;
  result->bitRate = HeaderBitRate(&h);
  result->sampleRate = HeaderSampleRate(&h);
  // Checked after the result is filled, so the caller can read there how many bytes the frame
  // needs.
  if (input->available < d->frameBytes) return MPA_ERR_FRAME;
  // Set before the call, so a frame function that ends otherwise can overwrite it, as SkipFrame
  // does.
  d->frameOutcome = MPA_FRAME_DECODED;
  d->frameFunction(d, input->bytes, input->output);
  result->outcome = d->frameOutcome;
  return MPA_OK;
}

void MpegDecoderSetScanMode(MpegDecoder* d, int on) {
  if (on) {
    // Without this test, turning the mode on twice would save SkipFrame itself and lose the real
    // function.
    if (d->frameFunction != SkipFrame) {
      d->savedFrameFunction = d->frameFunction;
      d->frameFunction = SkipFrame;
    }
  } else if (d->savedFrameFunction) {
    d->frameFunction = d->savedFrameFunction;
    d->savedFrameFunction = nullptr;
  }
}

}  // namespace vsa
