// The analysis' transform against FFTW's real-input transform, double and float: the whole
// path as the analysis runs it (window, transform, magnitudes of bins 0..n/2) on both
// sides, timed in alternating pairs; the median ratio of the pairs per length.
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "analysis/fft.h"
#include "platform/platform.h"

namespace {

// Odd, so the median is the result of one actual pair, the eleventh in order.
const int kPairs = 21;
const double kBatchMs = 4.0;  // each timing covers at least this much work

// The clock is read only around the whole batch, which spreads its cost over the calls. calls must
// be at least 1.
template <typename Step>
double MicrosecondsPerCall(Step step, int calls) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) step();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / calls;
}

// Calls per timing: enough for kBatchMs of the slower side.
template <typename Step>
int CallsFor(Step step) {
  // Doubles until a batch lasts 4000 microseconds: a step of 3 microseconds ends at 2048 calls,
  // since 1024 take only 3072. The upper limit ends the loop for a step too short to measure.
  int calls = 1;
  while (MicrosecondsPerCall(step, calls) * calls < kBatchMs * 1000.0 && calls < (1 << 24)) calls *= 2;
  return calls;
}

// ratio is the median of the ratios within each pair, so it need not equal oursUs / theirsUs.
struct PairResult {
  double ratio;   // median of ours / theirs
  double oursUs;  // medians of the times
  double theirsUs;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <typename A, typename B>
PairResult Compare(A ours, B theirs) {
  // The faster side needs more calls to fill a batch; the larger count serves both, so neither
  // timing falls much below kBatchMs.
  const int calls = std::max(CallsFor(ours), CallsFor(theirs));
  std::vector<double> ratios, a, b;
  for (int p = 0; p < kPairs; ++p) {
    // Alternate which side runs first, so neither always finds the caches warm.
    double ta, tb;
    if (p % 2 == 0) {
      ta = MicrosecondsPerCall(ours, calls);
      tb = MicrosecondsPerCall(theirs, calls);
    } else {
      tb = MicrosecondsPerCall(theirs, calls);
      ta = MicrosecondsPerCall(ours, calls);
    }
    // Below 1 means ours is faster: 3 against 4 microseconds gives 0.75.
    ratios.push_back(ta / tb);
    a.push_back(ta);
    b.push_back(tb);
  }
  return {Median(ratios), Median(a), Median(b)};
}

// Writing one magnitude to a volatile after each transform keeps the compiler from dropping the
// work as unused.
volatile double g_sink;

}  // namespace

int main() {
  vsa::AllocFftTables();
  printf("window (Blackman) + real FFT + magnitudes of bins 0..n/2, ours (double) / FFTW (FFTW_MEASURE r2c)\n");
  printf("median of %d alternating pairs; %d logical processors (the machine may be shared)\n", kPairs,
         vsa::ProcessorCount());
  const int bestLanes = vsa::RealFftLanes();
  // The lane count found at the start runs first; the 2-lane code follows only where it differs,
  // so no table is printed twice.
  std::vector<int> laneRuns = {bestLanes};
  if (bestLanes != 2) laneRuns.push_back(2);
  const int sizes[] = {256, 1024, 4096, 8192};
  for (int lanes : laneRuns) {
    vsa::ForceRealFftLanes(lanes);
    printf("\nours with %s lanes\n", lanes == 4 ? "AVX2 (4 doubles)" : "SSE2 (2 doubles)");
    printf("%6s  %10s  %10s  %10s  %8s  %8s\n", "n", "ours us", "fftw us", "fftwf us", "/double", "/float");
    for (int n : sizes) {
      // Counting trailing zero bits gives the logarithm only because every size is a power of two:
      // 4096 gives 12.
      const int log2n = __builtin_ctz(n);
      const vsa::RealFft* fft = vsa::GetRealFft(log2n, vsa::WINDOW_BLACKMAN);
      if (!fft) {
        fprintf(stderr, "fft_vs_fftw: no tables for n = %d\n", n);
        return 1;
      }
      // FFTW's input is multiplied by these same weights, so the window is identical on both
      // sides.
      const double* weights = vsa::RealFftWeights(fft);
      std::vector<double> samples(n), scratch(vsa::RealFftScratchDoubles(log2n)), mags(n / 2 + 1);
      // The fixed seed gives the same 16-bit noise for a given length in each lane run.
      uint32_t seed = 99;
      for (double& s : samples) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<int16_t>(seed >> 16);
      }
      auto ours = [&] {
        vsa::WindowedMagnitudes(fft, samples.data(), scratch.data(), mags.data());
        g_sink = mags[n / 4];
      };

      double* din = fftw_alloc_real(n);
      fftw_complex* dout = fftw_alloc_complex(n / 2 + 1);
      // Planning with FFTW_MEASURE overwrites both arrays, so the input is filled only later,
      // inside the timed step. Real input needs just n/2 + 1 output bins, the others being their
      // mirror images.
      fftw_plan dplan = fftw_plan_dft_r2c_1d(n, din, dout, FFTW_MEASURE);
      std::vector<double> dmags(n / 2 + 1);
      auto theirsDouble = [&] {
        for (int i = 0; i < n; ++i) din[i] = samples[i] * weights[i];
        fftw_execute(dplan);
        for (int k = 0; k <= n / 2; ++k) dmags[k] = std::sqrt(dout[k][0] * dout[k][0] + dout[k][1] * dout[k][1]);
        g_sink = dmags[n / 4];
      };

      float* fin = fftwf_alloc_real(n);
      fftwf_complex* fout = fftwf_alloc_complex(n / 2 + 1);
      fftwf_plan fplan = fftwf_plan_dft_r2c_1d(n, fin, fout, FFTW_MEASURE);
      // The conversion to float happens once here, outside the timing.
      std::vector<float> fsamples(samples.begin(), samples.end()), fweights(weights, weights + n), fmags(n / 2 + 1);
      auto theirsFloat = [&] {
        for (int i = 0; i < n; ++i) fin[i] = fsamples[i] * fweights[i];
        fftwf_execute(fplan);
        for (int k = 0; k <= n / 2; ++k) fmags[k] = std::sqrt(fout[k][0] * fout[k][0] + fout[k][1] * fout[k][1]);
        g_sink = fmags[n / 4];
      };

      // Both sides compute the same spectrum; a wrong one would make the figures meaningless.
      ours();
      // These single calls fill mags and dmags for the comparison below; the float spectrum is not
      // compared.
      theirsDouble();
      double worst = 0;
      // The added 1 avoids division by zero and makes the test nearly absolute for tiny bins,
      // relative for large ones: 0.0001 off at a magnitude of 1000000 is about 1e-10 and passes.
      for (int k = 0; k <= n / 2; ++k) worst = std::max(worst, std::fabs(mags[k] - dmags[k]) / (1 + dmags[k]));
      if (worst > 1e-9) {
        fprintf(stderr, "fft_vs_fftw: the spectra differ at n = %d (%g)\n", n, worst);
        return 1;
      }

      const PairResult vsDouble = Compare(ours, theirsDouble);
      const PairResult vsFloat = Compare(ours, theirsFloat);
      // Ours was timed in both comparisons, so its column shows the mean of the two medians, while
      // each ratio comes from its own pairs.
      printf("%6d  %10.2f  %10.2f  %10.2f  %7.2fx  %7.2fx\n", n, (vsDouble.oursUs + vsFloat.oursUs) / 2,
             vsDouble.theirsUs, vsFloat.theirsUs, vsDouble.ratio, vsFloat.ratio);
      // Plans and arrays belong to one length and are released before the next is planned.
      fftw_destroy_plan(dplan);
      fftw_free(din);
      fftw_free(dout);
      fftwf_destroy_plan(fplan);
      fftwf_free(fin);
      fftwf_free(fout);
    }
  }
  vsa::ForceRealFftLanes(0);
  vsa::FreeFftTables();
  return 0;
}
