// The cost of one Repaint (read, two transforms of n = 4096, clear, both panels with two
// traces) in each layout, as a fraction of one 60 Hz display frame. The goal for the
// standard layout: 5 % of a frame.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/display.h"
#include "analysis/painter.h"
#include "analysis/raster.h"
#include "analysis/analysis_state.h"
#include "platform/platform.h"

namespace {

const double kFrameMs = 1000.0 / 60.0;

// Ten seconds of 44.1 kHz 16-bit stereo: a swept tone left, noise right.
bool WriteTestWave(const std::string& path) {
  const uint32_t frames = 441000, rate = 44100;
  std::vector<uint8_t> f;
  auto u32 = [&f](uint32_t v) {
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&f](uint32_t v) {
    for (int i = 0; i < 2; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  f.insert(f.end(), {'R', 'I', 'F', 'F'});
  u32(36 + frames * 4);
  f.insert(f.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  u32(16);
  u16(1);
  u16(2);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(16);
  f.insert(f.end(), {'d', 'a', 't', 'a'});
  u32(frames * 4);
  uint32_t seed = 12345;
  double phase = 0;
  for (uint32_t j = 0; j < frames; ++j) {
    phase += 2 * M_PI * (50.0 + 15000.0 * j / frames) / rate;
    u16(static_cast<uint16_t>(static_cast<int16_t>(20000 * std::sin(phase))));
    seed = seed * 1664525u + 1013904223u;
    u16(static_cast<uint16_t>(static_cast<int16_t>((seed >> 16) - 32768) / 2));
  }
  FILE* out = fopen(path.c_str(), "wb");
  if (!out) return false;
  bool ok = fwrite(f.data(), 1, f.size(), out) == f.size();
  return fclose(out) == 0 && ok;
}

// Milliseconds of one `step`: the median of 9 runs of about 100 ms each, so a busy
// moment of a shared machine does not decide the figure.
template <typename Step>
double MedianMs(Step step) {
  for (int i = 0; i < 20; ++i) step(i);
  std::vector<double> runs;
  int calls = 0;
  for (int r = 0; r < 9; ++r) {
    int count = 0;
    auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    while (elapsed < 100.0 || count < 10) {
      step(calls++);
      ++count;
      elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    runs.push_back(elapsed / count);
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

}  // namespace

int main() {
  char folder[512];
  if (!vsa::GetTempFolder(folder, sizeof folder)) return 1;
  std::string path = std::string(folder) + "vsa-bench-repaint.wav";
  if (!WriteTestWave(path)) {
    fprintf(stderr, "bench_repaint: cannot write %s\n", path.c_str());
    return 1;
  }
  vsa::DisplayStartup();
  if (!vsa::OpenAnalysis(path.c_str())) {
    fprintf(stderr, "bench_repaint: cannot open %s\n", path.c_str());
    return 1;
  }
  printf("one Repaint, n = 4096, two traces, Blackman, logarithmic axis (60 Hz frame = %.2f ms); median of 9 runs,\n"
         "%d logical processors (the machine may be shared)\n",
         kFrameMs, vsa::ProcessorCount());
  for (int enlarged = 0; enlarged <= 1; ++enlarged) {
    vsa::AnalysisSettings s = vsa::GetSettings();
    s.enlarged = enlarged;
    s.widthLog2 = 12;
    s.channel = 0;
    vsa::SetSettings(s);
    if (enlarged)
      vsa::ResizeRaster(vsa::ENLARGED_VIEW_WIDTH, vsa::ENLARGED_VIEW_HEIGHT);
    else
      vsa::ResizeRaster(vsa::STANDARD_VIEW_WIDTH, vsa::STANDARD_VIEW_HEIGHT);
    const int passes = vsa::PassCount();
    // Positions walk through the file as during playback.
    auto place = [](int i) { vsa::SetPosition(static_cast<int32_t>((i * 1777) % 400000)); };
    double whole = MedianMs([&](int i) {
      place(i);
      vsa::Repaint();
    });
    double analysis = MedianMs([&](int i) {
      place(i);
      vsa::ReadFrame(passes);
      vsa::ComputeSpectrum(passes);
    });
    double paint = MedianMs([&](int i) {
      const vsa::Raster& r = vsa::GetRaster();
      vsa::RasterFill(0, 0, r.visibleWidth, r.visibleHeight, 255);
      vsa::PaintWaveform(passes);
      vsa::PaintSpectrum(passes);
    });
    printf("%-8s (%dx%d): Repaint %.3f ms = %.3f of a frame; analysis %.3f ms (%.3f), painting %.3f ms (%.3f)\n",
           enlarged ? "enlarged" : "standard", vsa::GetRaster().visibleWidth, vsa::GetRaster().visibleHeight, whole,
           whole / kFrameMs, analysis, analysis / kFrameMs, paint, paint / kFrameMs);
  }
  vsa::CloseAnalysis();
  vsa::DisplayShutdown();
  vsa::DeleteFileAt(path.c_str());
  return 0;
}
