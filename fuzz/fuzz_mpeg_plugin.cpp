// libFuzzer target: the MPEG audio tag readers and plug-in on arbitrary file contents,
// read through a stream in memory. The first byte decides whether the stream reports its
// whole length or stops short of it while its reads go on (as a RIFF WAVE container's
// stream does), where a seek goes, and (bit 1) whether gapless decoding is asked for. Tags,
// open, gapless, format, tags again, decoding into a buffer of exactly blockBytes, a seek and
// more decoding, gapless switched and more decoding, close.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mpeg/mpeg_plugin.h"
#include "mpeg/tags.h"

using namespace vsa;

namespace {

struct Memory {
  const uint8_t* bytes;
  size_t held;    // bytes behind the handle
  uint64_t size;  // what QUERY_SIZE answers (at most held)
  uint64_t position;
};

Memory* Of(intptr_t h) { return reinterpret_cast<Memory*>(h); }
int32_t Open(intptr_t handleOut, intptr_t) { return handleOut ? 1 : 0; }
void Close(intptr_t) {}
int32_t Seek(intptr_t h, uint32_t low, uint32_t high, intptr_t) {
  Of(h)->position = static_cast<uint64_t>(high) << 32 | low;
  return 1;
}
int32_t Read(intptr_t h, intptr_t buffer, uint32_t count) {
  Memory* m = Of(h);
  if (m->position >= m->held) return 0;
  const uint64_t left = m->held - m->position;
  const uint32_t n = left < count ? static_cast<uint32_t>(left) : count;
  memcpy(reinterpret_cast<void*>(buffer), m->bytes + m->position, n);
  m->position += n;
  return static_cast<int32_t>(n);
}
int32_t Query(intptr_t h, uint32_t what, intptr_t answer) {
  StreamQuery* q = reinterpret_cast<StreamQuery*>(answer);
  q->what = what;
  if (what != QUERY_SIZE) return 0;
  q->answer.size = Of(h)->size;
  return 1;
}

PluginTable g_table;

void Decode(intptr_t instance, std::vector<uint8_t>& buffer, int calls) {
  for (int i = 0; i < calls; ++i) {
    uint32_t n = 0;
    const int32_t end = g_table.decoder.decode(instance, reinterpret_cast<intptr_t>(buffer.data()),
                                               reinterpret_cast<intptr_t>(&n));
    if (n > buffer.size()) abort();
    if (end) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_table.decoder.proc) MpegPlugin()(0, PM_INIT, reinterpret_cast<intptr_t>(&g_table), 0);
  if (size < 1) return 0;
  const uint8_t control = data[0];
  // An exact-size copy: a read past the input is caught by AddressSanitizer.
  std::vector<uint8_t> bytes(data + 1, data + size);
  Memory memory = {bytes.data(), bytes.size(), bytes.size(), 0};
  if (control & 1) memory.size = bytes.size() - bytes.size() * (control >> 4) / 32;
  StreamOps ops;
  memset(&ops, 0, sizeof ops);
  ops.open = Open;
  ops.close = Close;
  ops.seek = Seek;
  ops.read = Read;
  ops.query = Query;

  TagInfo tags;
  ReadTags(ops, reinterpret_cast<intptr_t>(&memory), &tags);

  OpenRequest request;
  memset(&request, 0, sizeof request);
  request.state = REQUEST_STREAM;
  request.stream = ops;
  request.handle = reinterpret_cast<intptr_t>(&memory);
  intptr_t instance = 0;
  if (g_table.decoder.open(reinterpret_cast<intptr_t>(&instance), reinterpret_cast<intptr_t>(&request)) != 1)
    return 0;
  const bool gapless = (control & 2) != 0;
  if (gapless) g_table.decoder.proc(instance, PM_GAPLESS, 1, 0);
  StreamFormat format;
  g_table.decoder.proc(instance, PM_GETFORMAT, reinterpret_cast<intptr_t>(&format), 0);
  InfoSheet sheet;
  g_table.decoder.proc(instance, PM_GETINFO, reinterpret_cast<intptr_t>(&sheet), 0);
  TagRequest request2;
  memset(&request2, 0, sizeof request2);
  request2.flags = TAG_TITLE | TAG_ARTIST | TAG_ALBUM | TAG_COMMENT;
  g_table.decoder.proc(instance, PM_GETTAGS, 0, reinterpret_cast<intptr_t>(&request2));
  std::vector<uint8_t> buffer(format.blockBytes);
  Decode(instance, buffer, 3);
  g_table.decoder.seek(instance, static_cast<uint64_t>(control >> 1) * 500);
  Decode(instance, buffer, 2);
  g_table.decoder.proc(instance, PM_GAPLESS, gapless ? 0 : 1, 0);
  Decode(instance, buffer, 2);
  g_table.decoder.close(instance);
  return 0;
}
