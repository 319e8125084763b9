// libFuzzer target: the analysis side of a WAVE file. Arbitrary bytes are written to a
// scratch file, opened as the analysis source and analysed at a few positions and settings.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "analysis/fft.h"
#include "analysis/analysis_state.h"

using namespace vsa;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  static std::string path;
  if (!ready) {
    InitAnalysis();
    AllocFftTables();
    path = "/tmp/vsa-fuzz-wave-" + std::to_string(getpid()) + ".wav";
    ready = true;
  }
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) fwrite(data, 1, size, f);
  fclose(f);

  if (OpenAnalysis(path.c_str())) {
    AnalysisSummary summary = GetSummary();
    AnalysisSettings s = GetSettings();
    // The last input byte picks width and channel so the fuzzer reaches every trace layout.
    uint8_t pick = size ? data[size - 1] : 0;
    s.widthLog2 = 8 + pick % 5;
    s.channel = (pick >> 3) % 8;
    SetSettings(s);
    SetLevelGain(1 + (pick >> 5) * 9);
    const int32_t positions[] = {0, static_cast<int32_t>(summary.totalFrames / 2),
                                 static_cast<int32_t>(summary.totalFrames), 0x7FFFFFFF};
    for (int32_t p : positions) {
      SetPosition(p);
      int passes = PassCount();
      ReadFrame(passes);
      ComputeSpectrum(passes);
    }
    CloseAnalysis();
  }
  return 0;
}
