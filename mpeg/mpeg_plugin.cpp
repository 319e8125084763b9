// The MPEG audio plug-in.
#include "mpeg/mpeg_plugin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mpeg/tables.h"

namespace vsa {

namespace {

uint32_t g_language = 0;  // PM_SETLANG: 0 Japanese labels
StreamOps g_stream;       // the HostServices stream group, copied at PM_INIT

int32_t MpegProc(intptr_t instance, uint32_t message, intptr_t param1, intptr_t param2);

MpegStream* StreamOf(intptr_t instance) { return reinterpret_cast<MpegStream*>(instance); }

bool CanRead(const StreamOps& ops) { return ops.open && ops.close && ops.seek && ops.read && ops.query; }

void SeekStream(MpegStream* m, uint64_t at) {
  m->stream.seek(m->handle, static_cast<uint32_t>(at), static_cast<uint32_t>(at >> 32), 0);
  m->readPosition = at;
}

// Reads up to count bytes at the read position, never past the stream's size: a
// container's read would go on into the chunks behind its data.
uint32_t ReadStream(MpegStream* m, uint8_t* out, uint32_t count) {
  const uint64_t size = m->streamSize;
  if (m->readPosition >= size) return 0;
  if (count > size - m->readPosition) count = static_cast<uint32_t>(size - m->readPosition);
  uint32_t got = 0;
  while (got < count) {
    int32_t n = m->stream.read(m->handle, reinterpret_cast<intptr_t>(out + got), count - got);
    if (n <= 0) break;
    got += static_cast<uint32_t>(n) < count - got ? static_cast<uint32_t>(n) : count - got;
  }
  m->readPosition += got;
  return got;
}

// Fills the whole input buffer from the read position; the part the stream cannot fill is zero.
void FillInput(MpegStream* m) {
  m->held = ReadStream(m, m->input, MPEG_INPUT_BYTES);
  memset(m->input + m->held, 0, MPEG_INPUT_BYTES - m->held);
  m->offset = 0;
}

// Moves the unconsumed bytes to the front and reads behind them, so that at least
// 4096 bytes (more than any frame) follow the offset whenever the stream has them.
void Refill(MpegStream* m) {
  const uint32_t keep = m->held > m->offset ? m->held - m->offset : 0;
  memmove(m->input, m->input + m->offset, keep);
  m->held = keep + ReadStream(m, m->input + keep, MPEG_INPUT_BYTES - keep);
  m->offset = 0;
}

// Decodes the frame at the buffer offset into the output block. It may use at most the
// stream's longest frame and never more than the buffer holds from the stream, so a
// last frame cut short by the end of the file ends the stream instead of decoding stale
// bytes. False at a bad header or a short frame.
bool DecodeNextFrame(MpegStream* m, FrameResult* result) {
  uint32_t available = m->held > m->offset ? m->held - m->offset : 0;
  if (available > m->info.maxFrameBytes) available = m->info.maxFrameBytes;
  FrameInput in = {m->input + m->offset, static_cast<int32_t>(available), m->output};
  return MpegDecoderDecodeFrame(m->decoder, &in, result) == MPA_OK && result->frameBytes > 0;
}

void Release(MpegStream* m) {
  if (!m) return;
  free(m->output);
  free(m->input);
  if (m->handle && m->stream.close) m->stream.close(m->handle);
  MpegDecoderFree(m->decoder);
  free(m);
}

uint32_t BlockBytes(const MpegStream* m) { return MPEG_FRAMES_PER_BLOCK * m->info.outputBytesPerFrame; }

const char* VersionText(uint16_t version) {
  switch (version) {
    case 1: return "1";
    case 2: return "2";
    default: return "2.5";
  }
}

// "ID3v2.3 + ID3v1", "ID3v1", "none": the tags the texts are read from.
void DescribeTagSource(const TagInfo& t, char* out, size_t size) {
  char v2[16] = "";
  if (t.id3v2Present) snprintf(v2, sizeof v2, "ID3v2.%d", static_cast<int>(t.id3v2Major));
  if (v2[0] && t.id3v1Bytes)
    snprintf(out, size, "%s + ID3v1", v2);
  else
    snprintf(out, size, "%s", v2[0] ? v2 : t.id3v1Bytes ? "ID3v1" : "none");
}

// Where the tags end there may be junk instead of a frame (a tagger that counted its
// padding wrong, stray bytes): unless a frame starts there and the next agrees with it,
// the first run of three agreeing frames in the next 64 KiB is where the audio starts.
// Without one the start stays, and the open fails there as it would have.
void SkipJunkBeforeAudio(MpegStream* m) {
  const uint64_t audio = static_cast<uint64_t>(m->audioBytes);
  const uint32_t count = audio < m->held ? static_cast<uint32_t>(audio) : m->held;
  if (FrameRunAt(m->input, count, 0, 1)) return;
  const int32_t at = FindFrameRun(m->input, count, MPEG_JUNK_SCAN_BYTES);
  if (at <= 0) return;
  m->audioStart += at;
  m->position = m->audioStart;
  m->audioBytes = m->audioEnd > m->audioStart ? m->audioEnd - m->audioStart : 0;
  SeekStream(m, static_cast<uint64_t>(m->audioStart));
  FillInput(m);
}

int32_t MpegOpen(intptr_t instanceOut, intptr_t requestWord) {
  OpenRequest* request = reinterpret_cast<OpenRequest*>(requestWord);
  if (!instanceOut || !request) return 0;
  *reinterpret_cast<intptr_t*>(instanceOut) = 0;
  StreamOps ops = g_stream;
  intptr_t handle = 0;
  if (request->state == REQUEST_STREAM) {
    ops = request->stream;
    handle = request->handle;
  }
  // Nothing to read through: the request's stream (if any) stays the requester's.
  if (!CanRead(ops)) return 0;
  MpegStream* m = static_cast<MpegStream*>(calloc(1, sizeof(MpegStream)));
  if (!m) return 0;
  m->stream = ops;
  if (!ops.open(reinterpret_cast<intptr_t>(&handle), reinterpret_cast<intptr_t>(&request->name))) {
    if (handle) ops.close(handle);
    free(m);
    request->handle = 0;
    return 0;
  }
  m->handle = handle;  // ours from here on: every failure below closes it

  ReadTags(ops, handle, &m->tags);
  StreamQuery size;
  memset(&size, 0, sizeof size);
  ops.query(handle, QUERY_SIZE, reinterpret_cast<intptr_t>(&size));
  m->streamSize = size.answer.size;
  const TagInfo& t = m->tags;
  const int64_t leading = static_cast<int64_t>(t.leadingHeaderBytes) + t.riffHeaderBytes + t.id3v2Bytes;
  const int64_t trailing = static_cast<int64_t>(t.riffTrailingBytes) + t.lyrics3Bytes + t.id3v1Bytes;
  m->audioStart = leading;
  m->trailingBytes = trailing;
  m->audioEnd = static_cast<int64_t>(m->streamSize) - trailing;
  // Tags that overlap (a tiny file that is all tag) leave no audio, never a negative count.
  m->audioBytes = m->audioEnd > leading ? m->audioEnd - leading : 0;
  m->position = leading;

  int rc = MPA_ERR_MEMORY;
  m->input = static_cast<uint8_t*>(calloc(1, MPEG_INPUT_BYTES));
  if (m->input) {
    SeekStream(m, static_cast<uint64_t>(leading));
    FillInput(m);
    SkipJunkBeforeAudio(m);
    rc = MpegDecoderCreate(&m->decoder);
  }
  if (rc == MPA_OK) rc = MpegDecoderOpen(m->decoder, m->input, static_cast<int32_t>(MPEG_INPUT_BYTES), &m->info);
  if (rc == MPA_OK) {
    m->output = static_cast<uint8_t*>(calloc(1, m->info.outputBytesPerFrame));
    if (!m->output) rc = MPA_ERR_MEMORY;
    ReadEncoderDelay(m->input, static_cast<int32_t>(m->held), &m->encoderDelay);
  }
  if (rc != MPA_OK) {
    Release(m);
    request->handle = 0;
    return 0;
  }
  snprintf(m->description, sizeof m->description, "MPEG-%s Audio Layer %d", VersionText(m->info.version),
           static_cast<int>(m->info.layer));
  DescribeTagSource(m->tags, m->tagSource, sizeof m->tagSource);
  *reinterpret_cast<intptr_t*>(instanceOut) = reinterpret_cast<intptr_t>(m);
  return 1;
}

void MpegClose(intptr_t instance) { Release(StreamOf(instance)); }

// The end of the stream, regular or at a bad frame: nothing more until a seek.
int32_t EndStream(MpegStream* m, uint32_t total, uint32_t* bytesOut) {
  m->position = m->audioStart;
  m->offset = 0;
  m->ended = 1;
  *bytesOut = total;
  return DECODE_END;
}

uint64_t SamplesPerFrame(const MpegStream* m) { return m->info.outputBytesPerFrame / (2u * m->info.channels); }

// Up to eight frames that deliver samples, each cut to the part between dropBefore and
// endSample. Frames wholly before the start are passed without counting (a delay of up to
// 4095 + 529 samples is nine MPEG-2 frames), within a bound.
int32_t DecodeGapless(MpegStream* m, uint8_t* out, uint32_t* bytesOut) {
  const uint32_t room = BlockBytes(m);
  const uint64_t frameBytes = 2u * m->info.channels;
  uint32_t total = 0;
  int delivered = 0;
  for (int frame = 0; delivered < MPEG_FRAMES_PER_BLOCK && frame < 4 * MPEG_FRAMES_PER_BLOCK; ++frame) {
    if (m->nextSample >= m->endSample) return EndStream(m, total, bytesOut);
    if (m->offset > MPEG_REFILL_AFTER) Refill(m);
    FrameResult result;
    if (!DecodeNextFrame(m, &result)) return EndStream(m, total, bytesOut);
    m->offset += static_cast<uint32_t>(result.frameBytes);
    m->position += result.frameBytes;
    const uint64_t from = m->nextSample;
    const uint64_t to = from + static_cast<uint64_t>(result.outputBytes) / frameBytes;
    m->nextSample = to;
    const uint64_t lo = from > m->dropBefore ? from : m->dropBefore;
    const uint64_t hi = to < m->endSample ? to : m->endSample;
    if (hi > lo) {
      uint32_t n = static_cast<uint32_t>((hi - lo) * frameBytes);
      if (n > room - total) n = room - total;
      memcpy(out + total, m->output + (lo - from) * frameBytes, n);
      total += n;
      ++delivered;
    }
    if (m->position >= m->audioEnd || m->nextSample >= m->endSample) return EndStream(m, total, bytesOut);
  }
  *bytesOut = total;
  return DECODE_MORE;
}

int32_t MpegDecode(intptr_t instance, intptr_t buffer, intptr_t bytesOutWord) {
  MpegStream* m = StreamOf(instance);
  uint32_t* bytesOut = reinterpret_cast<uint32_t*>(bytesOutWord);
  if (!bytesOut) return DECODE_END;
  *bytesOut = 0;
  if (!m || !buffer || m->ended) return DECODE_END;
  uint8_t* out = reinterpret_cast<uint8_t*>(buffer);
  if (m->gapless) return DecodeGapless(m, out, bytesOut);
  const uint32_t room = BlockBytes(m);
  uint32_t total = 0;
  for (int frame = 0; frame < MPEG_FRAMES_PER_BLOCK; ++frame) {
    // Checked before every frame: eight long frames can use up more than one refill's margin.
    if (m->offset > MPEG_REFILL_AFTER) Refill(m);
    FrameResult result;
    if (!DecodeNextFrame(m, &result)) return EndStream(m, total, bytesOut);
    m->offset += static_cast<uint32_t>(result.frameBytes);
    m->position += result.frameBytes;
    uint32_t n = static_cast<uint32_t>(result.outputBytes);
    if (n > room - total) n = room - total;
    memcpy(out + total, m->output, n);
    total += n;
    // A frame reaching past the audio end is still delivered; it is the last.
    if (m->position >= m->audioEnd) return EndStream(m, total, bytesOut);
  }
  *bytesOut = total;
  return DECODE_MORE;
}

// Opens the decoder again on the first frame, as open left it. False when it no longer opens.
bool Restart(MpegStream* m) {
  m->position = m->audioStart;
  m->ended = 0;
  SeekStream(m, static_cast<uint64_t>(m->audioStart));
  FillInput(m);
  MpegStreamInfo info;
  if (MpegDecoderOpen(m->decoder, m->input, static_cast<int32_t>(MPEG_INPUT_BYTES), &info) == MPA_OK) return true;
  m->ended = 1;
  return false;
}

// Takes one frame from the input, its output thrown away (scan mode: headers only).
// False at a frame that does not parse or at the end of the audio.
bool PassFrame(MpegStream* m) {
  if (m->offset > MPEG_REFILL_AFTER) Refill(m);
  FrameResult result;
  if (!DecodeNextFrame(m, &result)) return false;
  m->offset += static_cast<uint32_t>(result.frameBytes);
  m->position += result.frameBytes;
  return m->position < m->audioEnd;
}

// Gapless: restarts, passes the header's frame and `skip` frames more undecoded, then
// decodes `decode` frames to throw away. nextSample is then the sample of the frame
// after them; false (the stream ended) when the frames ran out first.
bool StartGapless(MpegStream* m, uint64_t skip, uint64_t decode) {
  // Asked right after open, as the host asks, the input already holds the stream's start.
  const bool asOpened = m->position == m->audioStart && m->offset == 0 && !m->ended;
  if (!asOpened && !Restart(m)) return false;
  MpegDecoderSetScanMode(m->decoder, 1);
  bool more = true;
  for (uint64_t i = 0; more && i <= skip; ++i) more = PassFrame(m);
  MpegDecoderSetScanMode(m->decoder, 0);
  for (uint64_t i = 0; more && i < decode; ++i) more = PassFrame(m);
  m->nextSample = (skip + decode) * SamplesPerFrame(m);
  m->dropBefore = m->firstSample;
  if (!more) m->ended = 1;
  return more;
}

// Frames decoded and thrown away before a gapless seek's target, so that reservoir,
// overlap and filterbank are what a decode from the start had there: the reservoir reaches
// back at most 511 bytes (255 in MPEG-2 and 2.5), so as many of the stream's shortest
// frames as hold that much main data, and two more for the overlap and the filterbank.
// Ten frames at the usual rates.
uint64_t SeekPrerollFrames(const MpegStream* m) {
  FrameHeader h = m->decoder->firstHeader;
  h.bitRateIndex = 1;
  h.padding = 0;
  const int32_t side = h.version == 1 ? (h.mode == 3 ? 17 : 32) : (h.mode == 3 ? 9 : 17);
  int32_t mainData = HeaderFrameBytes(&h) - 4 - side - (h.crc ? 2 : 0);
  if (mainData < 1) mainData = 1;
  const int32_t reach = h.version == 1 ? 511 : 255;
  return static_cast<uint64_t>((reach + mainData - 1) / mainData + 2);
}

// Gapless: lands exactly on `frame` of the trimmed stream; the frames before it are
// decoded from a few frames back, so what follows is what a decode from the start gives.
uint64_t SeekGapless(MpegStream* m, uint64_t frame) {
  const uint64_t length = m->endSample - m->firstSample;
  if (frame > length) frame = length;
  const uint64_t target = m->firstSample + frame;
  const uint64_t at = target / SamplesPerFrame(m);
  const uint64_t most = SeekPrerollFrames(m);
  const uint64_t preroll = at < most ? at : most;
  if (!StartGapless(m, at - preroll, preroll)) return length;  // the stream ended before: nothing follows
  m->dropBefore = target;
  return frame;
}

// Weighs the first frame's record against the stream, once, from what open read: the
// recorded frames must hold delay and padding, the recorded byte count must be about the
// stream's, and so many bytes must be able to hold the recorded frames. Nothing is read,
// so the check costs no seek and a conversion reads the file exactly as a plain one does.
int32_t CheckGapless(MpegStream* m) {
  if (m->gaplessCheck != GAPLESS_UNCHECKED) return m->gaplessCheck;
  const EncoderDelay& e = m->encoderDelay;
  if (e.status != ENCODER_DELAY_FOUND) return m->gaplessCheck = GAPLESS_NO_RECORD;
  if (!e.hasFrameCount || e.frameCount == 0) return m->gaplessCheck = GAPLESS_FRAME_COUNT;
  const uint64_t perFrame = SamplesPerFrame(m);
  const uint64_t recorded = e.frameCount;
  const uint64_t first = static_cast<uint64_t>(e.delay) + DECODER_DELAY_SAMPLES;
  if (first + e.padding >= recorded * perFrame) return m->gaplessCheck = GAPLESS_TOO_LONG;
  const uint64_t bytes = static_cast<uint64_t>(m->audioBytes);
  const uint64_t longest = m->info.maxFrameBytes;
  // A tag the encoder did not count, or a last frame cut short, is still the same stream.
  if (e.hasByteCount) {
    const uint64_t slack = bytes / 100 + longest;
    if (e.byteCount + slack < bytes || bytes + slack < e.byteCount) return m->gaplessCheck = GAPLESS_BYTE_COUNT;
  }
  FrameHeader lowest = m->decoder->firstHeader;
  lowest.bitRateIndex = 1;
  lowest.padding = 0;
  const uint64_t shortest = static_cast<uint64_t>(HeaderFrameBytes(&lowest));
  const uint64_t frames = recorded + 1;  // the header's frame too
  if (frames * shortest > bytes + longest || bytes > frames * longest) return m->gaplessCheck = GAPLESS_FRAME_COUNT;
  m->firstSample = first;
  // The padding is counted from the recorded end; a stream cut short ends where it ends.
  m->endSample = recorded * perFrame - e.padding + DECODER_DELAY_SAMPLES;
  return m->gaplessCheck = GAPLESS_FITS;
}

// PM_GAPLESS: on (when the record fits) or off, from the start of the stream either way.
int32_t SetGapless(MpegStream* m, bool on) {
  const bool was = m->gapless != 0;
  m->gapless = on && CheckGapless(m) == GAPLESS_FITS ? 1 : 0;
  if (m->gapless) StartGapless(m, 0, 0);
  else if (was) Restart(m);
  return m->gapless;
}

// "LAME3.100" as "LAME 3.100".
void EncoderName(const EncoderDelay& e, char* out, size_t size) {
  const size_t length = strlen(e.encoder);
  if (length > 4)
    snprintf(out, size, "%.4s %s", e.encoder, e.encoder + 4);
  else
    snprintf(out, size, "%s", e.encoder);
}

// PM_GETINFO's value for the record, in the language of the labels.
const char* DescribeGapless(MpegStream* m) {
  const int check = CheckGapless(m);
  const EncoderDelay& e = m->encoderDelay;
  const bool japanese = g_language == 0;
  char* out = m->gaplessText;
  const size_t size = sizeof m->gaplessText;
  char name[16];
  EncoderName(e, name, sizeof name);
  switch (check) {
    case GAPLESS_FITS:
      snprintf(out, size, japanese ? "遅延 %u、パディング %u (%s)" : "delay %u, padding %u (%s)", e.delay, e.padding,
               name);
      break;
    case GAPLESS_TOO_LONG:
      snprintf(out, size,
               japanese ? "LAME ヘッダーがストリームに合いません (遅延 %u + パディング %u + 529 が %llu サンプル以上)"
                        : "LAME header does not fit the stream (delay %u + padding %u + 529 reach the %llu samples)",
               e.delay, e.padding, static_cast<unsigned long long>(e.frameCount) * SamplesPerFrame(m));
      break;
    case GAPLESS_BYTE_COUNT:
      snprintf(out, size,
               japanese ? "LAME ヘッダーがストリームに合いません (記録 %u バイト、実際 %llu バイト)"
                        : "LAME header does not fit the stream (%u bytes recorded, %llu found)",
               e.byteCount, static_cast<unsigned long long>(m->audioBytes));
      break;
    case GAPLESS_FRAME_COUNT:
      snprintf(out, size,
               japanese ? "LAME ヘッダーがストリームに合いません (%u フレームと %llu バイト)"
                        : "LAME header does not fit the stream (%u frames recorded for %llu bytes)",
               e.frameCount, static_cast<unsigned long long>(m->audioBytes));
      break;
    default:
      switch (e.status) {
        case ENCODER_DELAY_NO_EXTENSION:
          snprintf(out, size, "%s", japanese ? "LAME ヘッダーなし (Xing/Info ヘッダーだけ)"
                                             : "no LAME header (a Xing/Info header without it)");
          break;
        case ENCODER_DELAY_CUT_SHORT:
          snprintf(out, size, "%s", japanese ? "LAME ヘッダーが途中で切れています" : "LAME header cut short");
          break;
        case ENCODER_DELAY_BAD_CRC:
          snprintf(out, size, "%s", japanese ? "LAME ヘッダーが壊れています (CRC 不一致)" : "LAME header damaged (bad CRC)");
          break;
        default:
          snprintf(out, size, "%s", japanese ? "LAME ヘッダーなし" : "no LAME header");
          break;
      }
  }
  return out;
}

// Restarts at the audio start and scans frame headers up to the first frame boundary at
// or after the requested frame (always past at least one frame).
uint64_t MpegSeek(intptr_t instance, uint64_t frame) {
  MpegStream* m = StreamOf(instance);
  if (!m) return 0;
  if (m->gapless) return SeekGapless(m, frame);
  m->position = m->audioStart;
  m->ended = 0;
  SeekStream(m, static_cast<uint64_t>(m->audioStart));
  FillInput(m);
  // Restarting the decoder empties the reservoir and clears overlap and synthesis.
  MpegStreamInfo info;
  if (MpegDecoderOpen(m->decoder, m->input, static_cast<int32_t>(MPEG_INPUT_BYTES), &info) != MPA_OK) {
    m->ended = 1;
    return 0;
  }
  const uint64_t bytesPerFrame = 2u * m->info.channels;
  const uint64_t target = static_cast<uint64_t>(static_cast<uint32_t>(frame)) * bytesPerFrame;
  MpegDecoderSetScanMode(m->decoder, 1);
  int64_t position = m->audioStart;
  uint64_t passed = 0, produced = 0;
  for (;;) {
    uint8_t header[8];
    SeekStream(m, static_cast<uint64_t>(position));
    if (ReadStream(m, header, sizeof header) != sizeof header) break;
    // Scan mode reads the four header bytes only; the length it may claim is what the
    // stream still holds, so a cut-short last frame is not passed.
    int64_t left = static_cast<int64_t>(m->streamSize) - position;
    if (left > m->info.maxFrameBytes) left = m->info.maxFrameBytes;
    FrameInput in = {header, static_cast<int32_t>(left), m->output};
    FrameResult result;
    if (MpegDecoderDecodeFrame(m->decoder, &in, &result) != MPA_OK || result.frameBytes <= 0) break;
    position += result.frameBytes;
    passed += static_cast<uint64_t>(result.frameBytes);
    produced += static_cast<uint64_t>(result.outputBytes);
    if (passed >= static_cast<uint64_t>(m->audioBytes) || produced >= target) break;
  }
  MpegDecoderSetScanMode(m->decoder, 0);
  m->position = position;
  SeekStream(m, static_cast<uint64_t>(position));
  // An empty buffer that is all consumed: the next decode refills it from here.
  m->held = MPEG_INPUT_BYTES;
  m->offset = MPEG_INPUT_BYTES;
  return produced / bytesPerFrame;
}

void FillFormat(const MpegStream* m, StreamFormat* f) {
  memset(f, 0, sizeof *f);
  const MpegStreamInfo& info = m->info;
  f->sampleRate = info.sampleRate;
  f->bitsPerSample = 16;
  f->channels = info.channels;
  f->bitRate = info.bitRate;
  f->blockBytes = BlockBytes(m);
  const uint64_t audioBytes = static_cast<uint64_t>(m->audioBytes);
  // 64 bits: bytes x 8 x rate passes 32 bits from about 12 KB of audio.
  if (m->gapless) {
    f->totalFrames = m->endSample - m->firstSample;
    f->lengthSeconds = static_cast<uint32_t>(f->totalFrames / info.sampleRate);
  } else if (info.vbr) {
    f->totalFrames = static_cast<uint64_t>(info.frameCount) * info.outputBytesPerFrame / (2u * info.channels);
    f->lengthSeconds = info.sampleRate ? static_cast<uint32_t>(f->totalFrames / info.sampleRate) : 0;
  } else if (info.bitRate) {
    f->lengthSeconds = static_cast<uint32_t>((audioBytes * 8 + info.bitRate / 2) / info.bitRate);
    f->totalFrames = audioBytes * 8 * info.sampleRate / info.bitRate;
  }
  f->flags = 0;
  f->sampleType = SAMPLE_PLAIN;
  f->channelMask = 0;
}

TagSource Tag(const MpegStream* m, int which) {
  const TagInfo& t = m->tags;
  const char* texts[4] = {t.title, t.artist, t.album, t.comment};
  return {texts[which], TagTextType(t.encoding[which])};
}

void FillTags(const TagInfo& t, TagRequest* request) {
  FillTagRequest(request, {t.title, TagTextType(t.encoding[0])}, {t.artist, TagTextType(t.encoding[1])},
                 {t.album, TagTextType(t.encoding[2])}, {t.comment, TagTextType(t.encoding[3])});
}

int32_t FileTags(intptr_t pathWord, TagRequest* request) {
  const char* path = reinterpret_cast<const char*>(pathWord);
  if (!path || !request || !CanRead(g_stream)) return 0;
  TextValue name;
  memset(&name, 0, sizeof name);
  SetTextValue(&name, path, TEXT_MBCS);
  intptr_t handle = 0;
  if (!g_stream.open(reinterpret_cast<intptr_t>(&handle), reinterpret_cast<intptr_t>(&name))) {
    if (handle) g_stream.close(handle);
    return 0;
  }
  TagInfo* tags = static_cast<TagInfo*>(calloc(1, sizeof(TagInfo)));
  if (tags) ReadTags(g_stream, handle, tags);
  g_stream.close(handle);
  // Only ID3 tags count: a Lyrics3 block alone carries no texts we read.
  const bool found = tags && (tags->id3v1Bytes != 0 || tags->id3v2Present != 0);
  if (found) FillTags(*tags, request);
  free(tags);
  return found ? 1 : 0;
}

int AttachMpeg(const HostServices*) {
  MpegBuildTables();
  return 1;
}

int32_t MpegProc(intptr_t instance, uint32_t message, intptr_t param1, intptr_t param2);

const PluginDescriptor kMpegPlugin = {
    {'m', 'p', 'a', '0'}, KIND_DECODER, ATTACH_DECODER, "MPEG1/2-Audio", "mp3:mp2:mp1:mpa:rmp",
    {{MpegProc, MpegOpen, MpegClose, MpegSeek, MpegDecode}, {}, {}},
    &g_stream, &g_language, AttachMpeg, nullptr,
};

int32_t MpegProc(intptr_t instance, uint32_t message, intptr_t param1, intptr_t param2) {
  int32_t common = 0;
  if (AnswerCommonMessage(kMpegPlugin, message, param1, param2, &common)) return common;
  MpegStream* m = StreamOf(instance);
  switch (message) {
    case PM_FILETAGS:
      return FileTags(param1, reinterpret_cast<TagRequest*>(param2));
    case PM_GETINFO: {
      InfoSheet* sheet = reinterpret_cast<InfoSheet*>(param1);
      if (!m || !sheet) return 0;
      SetTextValue(&sheet->formatName, m->description, TEXT_MBCS);
      sheet->sampleRate = m->info.sampleRate;
      sheet->bitsPerSample = 16;
      sheet->channels = m->info.channels;
      sheet->bitRate = m->info.bitRate;
      sheet->entryCount = 5;
      static const char* const kLabels[2][5] = {
          {"アーティスト = %s", "タイトル = %s", "アルバム = %s", "タグ = %s", "ギャップレス = %s"},
          {"Artist = %s", "Title = %s", "Album = %s", "Tag = %s", "Gapless = %s"},
      };
      const int order[3] = {1, 0, 2};  // artist, title, album
      for (int i = 0; i < 3; ++i) {
        InfoEntry& e = sheet->entries[i];
        const TagSource tag = Tag(m, order[i]);
        SetTextValue(&e.value, tag.text, tag.type);
        e.isText = 1;
        SetTextValue(&e.label, kLabels[g_language == 0 ? 0 : 1][i], TEXT_MBCS);
      }
      // Which tags the texts come from.
      InfoEntry& source = sheet->entries[3];
      SetTextValue(&source.value, m->tagSource, TEXT_MBCS);
      source.isText = 1;
      SetTextValue(&source.label, kLabels[g_language == 0 ? 0 : 1][3], TEXT_MBCS);
      // Whether the encoder's delay and padding are on record, and usable.
      InfoEntry& gapless = sheet->entries[4];
      SetTextValue(&gapless.value, DescribeGapless(m), TEXT_MBCS);
      gapless.isText = 1;
      SetTextValue(&gapless.label, kLabels[g_language == 0 ? 0 : 1][4], TEXT_MBCS);
      return 1;
    }
    case PM_GETTITLE:
    case PM_GETARTIST: {
      if (!m || !param1) return 0;
      const TagSource tag = Tag(m, message == PM_GETTITLE ? 0 : 1);
      SetTextValue(reinterpret_cast<TextValue*>(param1), tag.text, tag.type);
      return 1;
    }
    case PM_GETFORMAT:
      if (!m || !param1) return 0;
      FillFormat(m, reinterpret_cast<StreamFormat*>(param1));
      return 1;
    case PM_GAPLESS:
      if (!m) return 0;
      return SetGapless(m, param1 != 0);
    case PM_GETTAGS:
      if (!m || !param2) return 0;
      FillTags(m->tags, reinterpret_cast<TagRequest*>(param2));
      return 1;
    default:
      return 0;
  }
}

}  // namespace

PluginProc MpegPlugin() { return MpegProc; }

}  // namespace vsa
