// libFuzzer target: the RIFF WAVE chunk walk, fed three ways. Directly from memory; by the
// RIFF WAVE container through a stand-in for the host's file stream, with the linear PCM
// decoder on top; and by the analysis's file reader through a scratch file, with the
// analysis frames at a few positions and a small spectrogram on top. Both readers must
// report the data chunk the walk found, and neither may open a file in which it found none.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/analysis_state.h"
#include "analysis/fft.h"
#include "analysis/raster.h"
#include "analysis/spectrogram.h"
#include "audio/riff_chunks.h"
#include "audio/wave_reader.h"
#include "fuzz/decoder_by_name.h"
#include "plugins/linear_pcm.h"
#include "plugins/riff_wave.h"

using namespace vsa;

namespace {

struct Memory {
  const uint8_t* data;
  size_t size;
  uint64_t pos;
};
const uint8_t* g_data;
size_t g_size;

uint32_t WalkRead(void* context, void* buffer, uint32_t bytes) {
  Memory* m = static_cast<Memory*>(context);
  if (m->pos >= m->size) return 0;
  const uint32_t n = m->size - m->pos < bytes ? static_cast<uint32_t>(m->size - m->pos) : bytes;
  memcpy(buffer, m->data + m->pos, n);
  m->pos += n;
  return n;
}
int WalkSeek(void* context, uint64_t offset) {
  static_cast<Memory*>(context)->pos = offset;
  return 1;
}

// The host's file stream group over the same input.
int32_t MemOpen(intptr_t handleOut, intptr_t) {
  Memory* s = new Memory{g_data, g_size, 0};
  *reinterpret_cast<intptr_t*>(handleOut) = reinterpret_cast<intptr_t>(s);
  return 1;
}
void MemClose(intptr_t handle) { delete reinterpret_cast<Memory*>(handle); }
int32_t MemSeek(intptr_t handle, uint32_t low, uint32_t high, intptr_t) {
  reinterpret_cast<Memory*>(handle)->pos = (static_cast<uint64_t>(high) << 32) | low;
  return 1;
}
int32_t MemRead(intptr_t handle, intptr_t buffer, uint32_t size) {
  return static_cast<int32_t>(WalkRead(reinterpret_cast<Memory*>(handle), reinterpret_cast<void*>(buffer), size));
}
int32_t MemQuery(intptr_t handle, uint32_t what, intptr_t answer) {
  StreamQuery* q = reinterpret_cast<StreamQuery*>(answer);
  q->what = what;
  if (what != QUERY_SIZE) return 0;
  q->answer.size = reinterpret_cast<Memory*>(handle)->size;
  return 1;
}

PluginTable g_wave, g_pcm;
std::string g_path;

void Attach() {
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
  InitAnalysis();
  AllocFftTables();
  g_path = "/tmp/vsa-fuzz-riff-" + std::to_string(getpid()) + ".wav";
}

void Container(const RiffWaveChunks& chunks, bool found) {
  OpenRequest request;
  memset(&request, 0, sizeof request);
  request.state = REQUEST_NAME;
  request.name.text = reinterpret_cast<intptr_t>("memory.wav");
  request.name.type = TEXT_MBCS;
  if (!g_wave.stream.openRequest(reinterpret_cast<intptr_t>(&request))) return;
  const WaveContext* ctx = reinterpret_cast<const WaveContext*>(request.handle);
  if (!found || ctx->dataOffset != chunks.dataOffset || ctx->dataSize != chunks.dataHeld) abort();
  intptr_t instance = 0;
  if (!g_pcm.decoder.open(reinterpret_cast<intptr_t>(&instance), reinterpret_cast<intptr_t>(&request))) {
    request.stream.close(request.handle);
    return;
  }
  StreamFormat format;
  g_pcm.decoder.proc(instance, PM_GETFORMAT, reinterpret_cast<intptr_t>(&format), 0);
  std::vector<uint8_t> block(format.blockBytes);
  for (int i = 0; i < 64; ++i) {
    uint32_t n = 0;
    const int end =
        g_pcm.decoder.decode(instance, reinterpret_cast<intptr_t>(block.data()), reinterpret_cast<intptr_t>(&n));
    if (n > format.blockBytes) abort();
    if (end) break;
  }
  g_pcm.decoder.seek(instance, 12345);
  g_pcm.decoder.close(instance);
}

void FileReaders(const RiffWaveChunks& chunks, bool found, uint8_t pick) {
  if (!vsa_fuzz::WriteInput(g_path, g_data, g_size)) return;
  WaveFileReader reader;
  if (!OpenWaveFile(&reader, g_path.c_str())) return;
  if (!found || reader.dataOffset != chunks.dataOffset || reader.dataSize != chunks.dataSize ||
      reader.dataHeld != chunks.dataHeld)
    abort();
  CloseWaveFile(&reader);

  if (OpenAnalysis(g_path.c_str())) {
    AnalysisSummary summary = GetSummary();
    AnalysisSettings s = GetSettings();
    // The last input byte picks width and channel so every trace layout is reached.
    s.widthLog2 = 8 + pick % 5;
    s.channel = (pick >> 3) % 8;
    SetSettings(s);
    SetLevelGain(1 + (pick >> 5) * 9);
    const int32_t positions[] = {0, static_cast<int32_t>(summary.totalFrames / 2),
                                 static_cast<int32_t>(summary.totalFrames), 0x7FFFFFFF};
    for (int32_t p : positions) {
      SetPosition(p);
      const int passes = PassCount();
      ReadFrame(passes);
      ComputeSpectrum(passes);
    }
    CloseAnalysis();
  }
  SpectrogramOptions o = DefaultSpectrogramOptions();
  o.width = SPECTROGRAM_MIN_WIDTH;
  o.height = SPECTROGRAM_MIN_HEIGHT;
  o.fftLog2 = SPECTROGRAM_MIN_FFT_LOG2;
  o.channel = pick & 1;
  DrawSpectrogram(g_path.c_str(), o, nullptr);
  DestroyRaster();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    Attach();
    ready = true;
  }
  // An exact-size copy: a read past the input is caught by AddressSanitizer.
  std::vector<uint8_t> bytes(data, data + size);
  g_data = bytes.data();
  g_size = bytes.size();

  Memory memory = {g_data, g_size, 0};
  const RiffReader reader = {&memory, WalkRead, WalkSeek};
  RiffWaveChunks chunks;
  const bool found = WalkRiffWave(reader, size, &chunks);
  if (chunks.formatBytes > RIFF_FORMAT_BLOCK_BYTES || (chunks.dataChunks && chunks.dataOffset > size)) abort();

  Container(chunks, found);
  FileReaders(chunks, found, size ? data[size - 1] : 0);
  return 0;
}
