// The G.711 plug-in.
#include "formats/g711_plugin.h"

#include "plugins/linear_pcm.h"

#include <cstdlib>
#include <cstring>

namespace vsa {

namespace {

uint32_t g_language = 0;
// BuildTables fills both tables with 16-bit values indexed by the coded byte. The address also
// identifies the law: G711Proc compares an instance's table pointer with g_alaw to name the
// format.
int16_t g_alaw[256];
int16_t g_mulaw[256];

// A quarter second of coded frames at the most, so one block is never huge.
const uint32_t kMaxCodedBytes = 1u << 19;

int BuildTables(const HostServices*) {
  for (int i = 0; i < 256; ++i) {
    g_alaw[i] = ALawToLinear(static_cast<uint8_t>(i));
    g_mulaw[i] = MuLawToLinear(static_cast<uint8_t>(i));
  }
  return 1;
}

// Opens the container's stream, checks the header fields, then allocates the instance and its
// block buffer. All failures after the stream call meet in one cleanup branch, and instanceOut is
// written only on success.
int32_t G711Open(intptr_t instanceOut, intptr_t requestWord) {
  OpenRequest* request = reinterpret_cast<OpenRequest*>(requestWord);
  if (!instanceOut || !request || request->state != REQUEST_STREAM) return 0;
  const StreamOps stream = request->stream;
  // Seek is not demanded here, which is why G711Seek tests it before calling.
  if (!stream.open || !stream.close || !stream.read || !stream.query) return 0;
  intptr_t handle = request->handle;
  bool ok = stream.open(reinterpret_cast<intptr_t>(&handle), reinterpret_cast<intptr_t>(&request->name)) != 0;
  const uint32_t law = request->subFormat;
  const uint32_t channels = request->channels;
  // One byte a sample; anything else is not G.711 whatever the header says.
  if (ok && (request->bitsPerSample != 8 || channels == 0 || request->sampleRate == 0 ||
             (law != G711_ALAW && law != G711_MULAW)))
    ok = false;
  G711Instance* g = ok ? static_cast<G711Instance*>(calloc(1, sizeof(G711Instance))) : nullptr;
  // One coded byte per sample, so 8000 Hz stereo gives 2000 x 2 = 4000 bytes. A rate below 4 Hz
  // divides to 0 and gets a single frame instead. The cap is rounded down to whole frames: three
  // channels get 524286 bytes, not 524288.
  uint64_t coded = static_cast<uint64_t>(request->sampleRate / 4) * channels;
  if (coded == 0) coded = channels;
  if (coded > kMaxCodedBytes) coded = kMaxCodedBytes / channels * channels;
  if (g && coded > 0) g->coded = static_cast<uint8_t*>(malloc(static_cast<size_t>(coded)));
  if (!g || !g->coded) {
    if (g) free(g);
    if (handle) {
      stream.close(handle);
      request->handle = 0;
    }
    return 0;
  }
  // Zeroed first, so a query that fills in nothing leaves a data size of 0.
  StreamQuery size;
  memset(&size, 0, sizeof size);
  stream.query(handle, QUERY_SIZE, reinterpret_cast<intptr_t>(&size));
  g->handle = handle;
  g->stream = stream;
  g->table = law == G711_ALAW ? g_alaw : g_mulaw;
  g->codedBytes = static_cast<uint32_t>(coded);
  g->dataSize = size.answer.size;
  g->channels = channels;
  StreamFormat& f = g->format;
  f.sampleRate = request->sampleRate;
  f.bitsPerSample = 16;
  f.channels = static_cast<uint16_t>(channels);
  f.bitRate = static_cast<uint32_t>(static_cast<uint64_t>(request->sampleRate) * channels * 8);
  // The checks above rule out a zero rate or channel count, so the division is defined. 80000
  // bytes at 8000 Hz stereo give 5 seconds.
  f.lengthSeconds = static_cast<uint32_t>(g->dataSize / (static_cast<uint64_t>(request->sampleRate) * channels));
  // Each coded byte becomes two bytes of PCM.
  f.blockBytes = g->codedBytes * 2;
  f.totalFrames = g->dataSize / channels;
  // More than two channels need their speaker mask in the extensible header.
  f.sampleType = channels > 2 ? SAMPLE_INT : SAMPLE_PLAIN;
  f.channelMask = channels > 2 ? request->channelMask : 0;
  *reinterpret_cast<intptr_t*>(instanceOut) = reinterpret_cast<intptr_t>(g);
  return 1;
}

void G711Close(intptr_t instance) {
  G711Instance* g = reinterpret_cast<G711Instance*>(instance);
  if (!g) return;
  // The stream is closed through the instance's own copy of the operations, so this must come
  // before the instance is freed.
  if (g->handle) g->stream.close(g->handle);
  free(g->coded);
  free(g);
}

uint64_t G711Seek(intptr_t instance, uint64_t frame) {
  G711Instance* g = reinterpret_cast<G711Instance*>(instance);
  if (!g) return 0;
  // A frame is one byte per channel: frame 1000 of a stereo stream starts at byte 2000. G711Decode
  // hands this same position to ReadDataBlock.
  g->position = frame * g->channels;
  if (g->stream.seek)
    g->stream.seek(g->handle, static_cast<uint32_t>(g->position), static_cast<uint32_t>(g->position >> 32), 0);
  return frame;
}

int32_t G711Decode(intptr_t instance, intptr_t buffer, intptr_t bytesOut) {
  G711Instance* g = reinterpret_cast<G711Instance*>(instance);
  uint32_t* out = reinterpret_cast<uint32_t*>(bytesOut);
  // Cleared before the other checks, so an early return reports no bytes.
  if (out) *out = 0;
  if (!g || !buffer || !out) return DECODE_END;
  uint32_t n = 0;
  const int32_t result = ReadDataBlock(g->stream, g->handle, g->coded, g->codedBytes, &g->position, g->dataSize, &n);
  n -= n % g->channels;  // whole frames only, so the channels stay in step
  uint8_t* pcm = reinterpret_cast<uint8_t*>(buffer);
  for (uint32_t i = 0; i < n; ++i) {
    // The unsigned copy gives plain bit patterns to split, low byte first: -8 is 0xFFF8 and is
    // stored as F8 FF.
    const uint16_t v = static_cast<uint16_t>(g->table[g->coded[i]]);
    pcm[2 * i] = static_cast<uint8_t>(v);
    pcm[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
  *out = 2 * n;
  return result;
}

// Declared ahead because the descriptor points to this function and the function reads the
// descriptor.
int32_t G711Proc(intptr_t instance, uint32_t message, intptr_t param1, intptr_t param2);

const PluginDescriptor kG711Plugin = {
    {'g', '7', '1', '1'}, KIND_DECODER, ATTACH_DECODER, "G.711", "alaw:ulaw",
    {{G711Proc, G711Open, G711Close, G711Seek, G711Decode}, {}, {}},
    nullptr, &g_language, BuildTables, nullptr,
};

int32_t G711Proc(intptr_t instance, uint32_t message, intptr_t param1, intptr_t param2) {
  int32_t common = 0;
  // Comes before the instance check, so common messages can be answered without an open stream.
  if (AnswerCommonMessage(kG711Plugin, message, param1, param2, &common)) return common;
  const G711Instance* g = reinterpret_cast<const G711Instance*>(instance);
  if (!g) return 0;
  switch (message) {
    case PM_GETINFO: {
      InfoSheet* sheet = reinterpret_cast<InfoSheet*>(param1);
      if (!sheet) return 0;
      SetTextValue(&sheet->formatName, g->table == g_alaw ? "G.711 A-law" : "G.711 mu-law", TEXT_MBCS);
      sheet->sampleRate = g->format.sampleRate;
      // The sheet shows the coded depth, while PM_GETFORMAT reports the 16 bits delivered.
      sheet->bitsPerSample = 8;
      sheet->channels = g->format.channels;
      sheet->bitRate = g->format.bitRate;
      sheet->entryCount = 0;
      return 1;
    }
    case PM_GETTITLE:
    case PM_GETARTIST:
      return AnswerText(param1, "");
    case PM_GETFORMAT:
      if (!param1) return 0;
      *reinterpret_cast<StreamFormat*>(param1) = g->format;
      return 1;
    default:
      return 0;
  }
}

}  // namespace

// After the inversion, bit 7 set means positive, bits 4 to 6 are the segment and the low four bits
// the step. 0xD5 becomes 0x80 and gives 8, the smallest magnitude; 0xAA becomes 0xFF and gives 504
// << 6 = 32256.
int16_t ALawToLinear(uint8_t coded) {
  const uint8_t a = coded ^ 0x55;  // every other bit is sent inverted
  const int segment = (a >> 4) & 7;
  int value = (a & 0x0F) << 4;
  // The 8 places the value mid-step. Segments 0 and 1 share a step of 16, so doubling starts only
  // at segment 2.
  value += segment == 0 ? 8 : 0x108;
  if (segment > 1) value <<= segment - 1;
  return static_cast<int16_t>((a & 0x80) ? value : -value);
}

// All bits are sent inverted, and here a set sign bit means negative. 0xFF becomes 0 and decodes
// to 132 - 132 = 0; 0x00 becomes 0xFF and decodes to -((252 << 7) - 132) = -32124, within 16 bits.
int16_t MuLawToLinear(uint8_t coded) {
  const uint8_t u = static_cast<uint8_t>(~coded);
  int value = (((u & 0x0F) << 3) + 0x84) << ((u >> 4) & 7);
  value -= 0x84;  // the bias the encoder added
  return static_cast<int16_t>((u & 0x80) ? -value : value);
}

PluginProc G711Plugin() { return G711Proc; }

}  // namespace vsa
