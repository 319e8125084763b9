// libFuzzer target: the RIFF WAVE container's chunk walk and the linear PCM codec on top
// of it, reading from memory through a stand-in for the file stream service.
// Sources: plugins/riff_wave.cpp plugins/linear_pcm.cpp plugins/protocol.cpp platform/platform_posix.cpp
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "plugins/linear_pcm.h"
#include "plugins/riff_wave.h"

using namespace vsa;

namespace {

// State of one open handle. The bytes are borrowed from the fuzzer's input, and pos may lie past
// size.
struct MemoryStream {
  const uint8_t* data;
  size_t size;
  uint64_t pos;
};
// MemOpen copies these into each stream, so they must be set before a request is opened.
const uint8_t* g_data;
size_t g_size;

// The second argument is ignored: whatever is asked for, the handle reads the current input from
// offset 0. The handle owns the heap object until MemClose deletes it.
int32_t MemOpen(intptr_t handleOut, intptr_t) {
  MemoryStream* s = new MemoryStream{g_data, g_size, 0};
  *reinterpret_cast<intptr_t*>(handleOut) = reinterpret_cast<intptr_t>(s);
  return 1;
}
void MemClose(intptr_t handle) { delete reinterpret_cast<MemoryStream*>(handle); }
// Accepts offsets past the end too; the next MemRead then returns 0. High 1 with low 0 gives
// 4294967296.
int32_t MemSeek(intptr_t handle, uint32_t low, uint32_t high, intptr_t) {
  reinterpret_cast<MemoryStream*>(handle)->pos = (static_cast<uint64_t>(high) << 32) | low;
  return 1;
}
int32_t MemRead(intptr_t handle, intptr_t buffer, uint32_t size) {
  MemoryStream* s = reinterpret_cast<MemoryStream*>(handle);
  // Has to come before the subtraction below, which is unsigned and would wrap for a position past
  // the end.
  if (s->pos >= s->size) return 0;
  // With size 100 and pos 90, a request for 64 bytes yields 10.
  size_t n = s->size - s->pos < size ? s->size - s->pos : size;
  memcpy(reinterpret_cast<void*>(buffer), s->data + s->pos, n);
  s->pos += n;
  return static_cast<int32_t>(n);
}
int32_t MemQuery(intptr_t handle, uint32_t what, intptr_t answer) {
  StreamQuery* q = reinterpret_cast<StreamQuery*>(answer);
  q->what = what;
  if (what != QUERY_SIZE) return 0;
  q->answer.size = reinterpret_cast<MemoryStream*>(handle)->size;
  return 1;
}

PluginTable g_wave, g_pcm;
bool g_ready = false;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The tables are filled once per process and reused for every later input.
  if (!g_ready) {
    HostServices host;
    memset(&host, 0, sizeof host);
    host.version = HOST_SERVICES_VERSION;
    host.stream.open = MemOpen;
    host.stream.close = MemClose;
    host.stream.seek = MemSeek;
    host.stream.read = MemRead;
    host.stream.query = MemQuery;
    RiffWavePlugin()(0, PM_INIT, reinterpret_cast<intptr_t>(&g_wave), reinterpret_cast<intptr_t>(&host));
    LinearPcmPlugin()(0, PM_INIT, reinterpret_cast<intptr_t>(&g_pcm), reinterpret_cast<intptr_t>(&host));
    g_ready = true;
  }
  g_data = data;
  g_size = size;
  OpenRequest request;
  memset(&request, 0, sizeof request);
  request.state = REQUEST_NAME;
  request.name.text = reinterpret_cast<intptr_t>("memory.wav");
  request.name.type = TEXT_MBCS;
  if (!g_wave.stream.openRequest(reinterpret_cast<intptr_t>(&request))) return 0;
  intptr_t instance = 0;
  if (!g_pcm.decoder.open(reinterpret_cast<intptr_t>(&instance), reinterpret_cast<intptr_t>(&request))) {
    // No decoder instance exists to close on this path, so the container's handle is released
    // here.
    if (request.handle) request.stream.close(request.handle);
    return 0;
  }
  StreamFormat format;
  g_pcm.decoder.proc(instance, PM_GETFORMAT, reinterpret_cast<intptr_t>(&format), 0);
  // Sized to exactly blockBytes, so that AddressSanitizer can notice a write past the block.
  std::vector<uint8_t> block(format.blockBytes);
  // The cap bounds the work per input when the decoder keeps reporting more.
  for (int i = 0; i < 64; ++i) {
    uint32_t n = 0;
    int end = g_pcm.decoder.decode(instance, reinterpret_cast<intptr_t>(block.data()), reinterpret_cast<intptr_t>(&n));
    if (n > format.blockBytes) __builtin_trap();
    if (end) break;
  }
  // A fixed target, reached even after decoding has ended, and past the end of short inputs.
  g_pcm.decoder.seek(instance, 12345);
  g_pcm.decoder.close(instance);
  return 0;
}
