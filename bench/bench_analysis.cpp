// Cost of analysing one displayed frame (ReadFrame + ComputeSpectrum, two traces) as a
// fraction of one 60 Hz display frame. Positions move by a scroll step between frames, as
// they do while the user drags the scroll bar.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/fft.h"
#include "analysis/analysis_state.h"
#include "platform/platform.h"

using namespace vsa;

namespace {

const double kDisplayFrameMs = 1000.0 / 60.0;

// Low byte first, whatever the host's byte order; the casts drop anything above bit 15.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// Ten seconds of 44100 Hz 16-bit stereo: two tones plus a little noise.
bool WriteFixture(const std::string& path) {
  const uint32_t frames = 441000;
  std::vector<uint8_t> out;
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 24 for the fmt chunk and 8
  // for the data header make 36, plus 1764000 bytes of samples.
  Put32(out, 36 + frames * 4);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(out, 16);
  Put16(out, 1);
  Put16(out, 2);
  Put32(out, 44100);
  Put32(out, 44100 * 4);
  Put16(out, 4);
  Put16(out, 16);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  Put32(out, frames * 4);
  uint32_t seed = 12345;
  for (uint32_t j = 0; j < frames; ++j) {
    // The unsigned product wraps by definition, and the fixed seed gives every run the same
    // signal.
    seed = seed * 1664525u + 1013904223u;
    // Ten bits of the seed, 0 to 1023, shifted to -512 to 511. The louder tone then peaks near
    // 12512, well inside 16 bits.
    const double noise = static_cast<int32_t>(seed >> 16 & 0x3FF) - 512;
    const double left = 12000 * sin(2 * 3.141592653589793 * 440.0 * j / 44100) + noise;
    const double right = 9000 * sin(2 * 3.141592653589793 * 3000.0 * j / 44100) + noise;
    // Through int16_t first: converting a negative double straight to an unsigned type is
    // undefined.
    Put16(out, static_cast<uint16_t>(static_cast<int16_t>(left)));
    Put16(out, static_cast<uint16_t>(static_cast<int16_t>(right)));
  }
  FileHandle f = CreateFileForWrite(path.c_str());
  if (f == kInvalidFile) return false;
  const bool ok = WriteFile(f, out.data(), static_cast<uint32_t>(out.size())) == out.size();
  CloseFile(f);
  return ok;
}

// The steady clock never steps back, so differences are usable; the absolute value means nothing.
double NowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

struct Timing {
  double meanMs, medianMs, worstMs;
};

// Times `frames` analyses at width 2^log2n, one scroll step apart.
Timing Measure(int log2n, int frames, bool readOnly, bool computeOnly) {
  AnalysisSettings s = GetSettings();
  s.widthLog2 = log2n;
  SetSettings(s);
  const int passes = PassCount();
  std::vector<double> times;
  times.reserve(frames);
  int32_t position = 0;
  ReadFrame(passes);
  ComputeSpectrum(passes);  // first frame at this width builds the tables
  for (int i = 0; i < frames; ++i) {
    // Wraps below 400000, short of the fixture's 441000 frames: step 907 gives 399987, the next
    // 428, so a second lap lands on new positions.
    position = (position + 441) % 400000;
    SetPosition(position);
    // The clock starts after SetPosition, so moving is not part of the cost.
    const double t0 = NowMs();
    if (!computeOnly) ReadFrame(passes);
    if (!readOnly) ComputeSpectrum(passes);
    times.push_back(NowMs() - t0);
  }
  std::sort(times.begin(), times.end());
  double sum = 0;
  for (double t : times) sum += t;
  // Relies on the sort above: the middle element is the median (index 1500 of 3000) and the last
  // the worst.
  return Timing{sum / frames, times[times.size() / 2], times.back()};
}

}  // namespace

int main() {
  char tmp[512];
  if (!GetTempFolder(tmp, sizeof tmp)) return 1;
  const std::string path = std::string(tmp) + "vsa-bench-analysis.wav";
  if (!WriteFixture(path)) {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }
  if (!AllocFftTables()) return 1;
  InitAnalysis();
  if (!OpenAnalysis(path.c_str())) {
    fprintf(stderr, "cannot open %s\n", path.c_str());
    return 1;
  }
  // The printed figures are labelled as two traces, so any other count ends the run.
  if (PassCount() != 2) return 1;

  const int frames = 3000;
  printf("one analysed frame (ReadFrame + ComputeSpectrum, %d traces), %d frames each\n", PassCount(), frames);
  printf("%6s %12s %12s %12s %14s\n", "n", "mean ms", "median ms", "worst ms", "of 16.7 ms");
  for (int m = 8; m <= 12; ++m) {
    const Timing t = Measure(m, frames, false, false);
    printf("%6d %12.4f %12.4f %12.4f %13.2f%%\n", 1 << m, t.meanMs, t.medianMs, t.worstMs, 100.0 * t.meanMs / kDisplayFrameMs);
  }
  // Three separate runs at 4096, so the two parts need not add up exactly to the whole.
  const Timing read = Measure(12, frames, true, false);
  const Timing compute = Measure(12, frames, false, true);
  const Timing both = Measure(12, frames, false, false);
  printf("n = 4096: ReadFrame %.4f ms, ComputeSpectrum %.4f ms (means)\n", read.meanMs, compute.meanMs);
  printf("n = 4096, two traces: %.4f of one 60 Hz frame (%.4f ms of %.2f ms)\n", both.meanMs / kDisplayFrameMs,
         both.meanMs, kDisplayFrameMs);

  CloseAnalysis();
  FreeAnalysis();
  FreeFftTables();
  DeleteFileAt(path.c_str());
  return 0;
}
