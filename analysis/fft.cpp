// Window functions, the decimation-in-frequency FFT with per-length cached twiddles, and
// the real transform's table store and choice of lane width.
#include "analysis/fft.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "analysis/fft_tables.h"

namespace vsa {

namespace {

const double kPi = 3.14159265358979323846;

// The block is 3 x 4096 zeroed doubles; for length n it holds sine[0..n), cosine[n..2n)
// and a third part [2n..3n) where each stage lays out its own twiddles in order.
FftTables g_tables = {nullptr, -1, {}};

// The permutation in place: each pair (i, r(i)) is swapped once, which gives the same
// arrays as copying through a scratch array.
void BitReverse(const uint16_t* reversed, double* data, int n) {
  for (int i = 0; i < n; ++i) {
    const int r = reversed[i];
    if (i < r) {
      const double v = data[i];
      data[i] = data[r];
      data[r] = v;
    }
  }
}

}  // namespace

void ApplyWindow(double* data, int n, int type) {
  if (type < WINDOW_HANNING || type > WINDOW_BLACKMAN) return;
  for (int i = 0; i < n; ++i) {
    const double a = i * 2.0 * kPi / n;
    double w;
    if (type == WINDOW_HANNING)
      w = 0.5 - 0.5 * cos(a);  // periodic form: divide by n, not n - 1
    else if (type == WINDOW_HAMMING)
      w = 0.54 - 0.46 * cos(a);
    else
      w = 0.42 - 0.5 * cos(a) + 0.08 * cos(i * 4.0 * kPi / n);
    data[i] *= w;
  }
}

bool Fft(double* re, double* im, int log2n, int direction) { return Fft(&g_tables, re, im, log2n, direction); }

bool Fft(FftTables* tables, double* re, double* im, int log2n, int direction) {
  if (!tables->block) return false;
  if (log2n < 0 || log2n > FFT_MAX_LOG2) return false;
  const int n = 1 << log2n;
  double* sine = tables->block;
  double* cosine = tables->block + n;

  // The tables always hold the forward twiddles e^(-2 pi i k / n); other directions use
  // the conjugate, so a cached forward table can never turn an inverse into a forward pass.
  if (log2n != tables->cachedLog2) {
    for (int k = 0; k < n; ++k) {
      const double theta = -2.0 * kPi * k / n;
      sine[k] = sin(theta);
      cosine[k] = cos(theta);
    }
    for (int i = 0; i < n; ++i) {
      int r = 0;
      for (int b = 0; b < log2n; ++b) r |= ((i >> b) & 1) << (log2n - 1 - b);
      tables->reversed[i] = static_cast<uint16_t>(r);
    }
    tables->cachedLog2 = log2n;
  }
  const double sineSign = direction == 1 ? 1.0 : -1.0;

  // The two arrays never overlap. Each butterfly of a stage has a pair of its own, so the
  // order they run in leaves the result unchanged: while the groups are few, a group's
  // pairs run together; once they are many, one twiddle serves every group in turn.
  double* __restrict xr = re;
  double* __restrict xi = im;
  for (int s = 0; s < log2n; ++s) {
    const int groups = 1 << s;
    const int size = n >> s;
    const int half = size / 2;
    if (half >= groups) {
      // This stage's twiddles side by side in the spare part of the store, so the inner
      // loop reads them in order.
      double* c = tables->block + 2 * n;
      double* sn = c + half;
      for (int k = 0; k < half; ++k) {
        c[k] = cosine[k * groups];
        sn[k] = sineSign * sine[k * groups];
      }
      for (int g = 0; g < groups; ++g) {
        double* __restrict pr = xr + g * size;
        double* __restrict pi = xi + g * size;
        double* __restrict qr = pr + half;
        double* __restrict qi = pi + half;
        for (int k = 0; k < half; ++k) {
          const double aRe = pr[k], aIm = pi[k], bRe = qr[k], bIm = qi[k];
          const double dRe = aRe - bRe, dIm = aIm - bIm;
          pr[k] = aRe + bRe;
          pi[k] = aIm + bIm;
          qr[k] = dRe * c[k] - dIm * sn[k];
          qi[k] = dRe * sn[k] + dIm * c[k];
        }
      }
    } else {
      for (int k = 0; k < half; ++k) {
        const double c = cosine[k * groups];
        const double sn = sineSign * sine[k * groups];
        for (int p = k; p < n; p += size) {
          const int q = p + half;
          const double aRe = xr[p], aIm = xi[p], bRe = xr[q], bIm = xi[q];
          const double dRe = aRe - bRe, dIm = aIm - bIm;
          xr[p] = aRe + bRe;
          xi[p] = aIm + bIm;
          xr[q] = dRe * c - dIm * sn;
          xi[q] = dRe * sn + dIm * c;
        }
      }
    }
  }

  BitReverse(tables->reversed, re, n);
  BitReverse(tables->reversed, im, n);

  if (direction == -1) {
    for (int i = 0; i < n; ++i) {
      re[i] /= n;
      im[i] /= n;
    }
  }
  return true;
}

namespace {

// The real transform's tables: one set of twiddles per length, one RealFft per length and
// window. Each is published once by a compare-and-swap; a thread that loses the race frees
// its own copy and takes the winner's, so a published table is never written again.
struct LengthTables {
  RealFftTables tables;
  double* block;  // twiddles, then splitCos and splitSin
};

}  // namespace

struct RealFft {
  const LengthTables* length;
  double* weights;         // n
  const double* applied;   // weights, or null for the rectangular window (nothing to multiply)
  int n;
};

namespace {

const int kLengths = REAL_FFT_MAX_LOG2 + 1;
std::atomic<LengthTables*> g_lengths[kLengths];
std::atomic<RealFft*> g_ffts[kLengths][WINDOW_RECT + 1];
std::atomic<bool> g_storeOpen(false);

LengthTables* BuildLength(int log2n) {
  const int m = 1 << (log2n - 1);
  // Twiddles of the stages: 6 x len/4 for len = m, m/4, ... down to 4.
  int twiddleCount = 0;
  for (int len = m; len >= 4; len /= 4) twiddleCount += 6 * (len / 4);
  const int splitCount = m / 2 + 1;
  LengthTables* t = static_cast<LengthTables*>(calloc(1, sizeof(LengthTables)));
  double* block = static_cast<double*>(malloc(sizeof(double) * (twiddleCount + 2 * splitCount + m)));
  if (!t || !block) {
    free(t);
    free(block);
    return nullptr;
  }
  // w_m^j = e^(-2 pi i j / m); a stage of length len takes every (m / len)-th.
  double* baseCos = block + twiddleCount + 2 * splitCount;
  for (int j = 0; j < m; ++j) baseCos[j] = cos(2.0 * kPi * j / m);
  double* tw = block;
  for (int len = m; len >= 4; len /= 4) {
    const int q4 = len / 4;
    for (int p = 0; p < q4; ++p) {
      for (int k = 1; k <= 3; ++k) {
        const int j = k * p * (m / len);  // below m
        tw[(2 * k - 2) * q4 + p] = baseCos[j];
        tw[(2 * k - 1) * q4 + p] = -sin(2.0 * kPi * j / m);
      }
    }
    tw += 6 * q4;
  }
  double* splitCos = block + twiddleCount;
  double* splitSin = splitCos + splitCount;
  const int n = 2 * m;
  for (int k = 0; k < splitCount; ++k) {
    const double a = 2.0 * kPi * k / n;
    splitCos[k] = cos(a);
    splitSin[k] = -sin(a);
  }
  t->block = block;
  t->tables.log2n = log2n;
  t->tables.m = m;
  t->tables.twiddles = block;
  t->tables.splitCos = splitCos;
  t->tables.splitSin = splitSin;
  return t;
}

template <class T>
T* Publish(std::atomic<T*>* slot, T* mine, void (*discard)(T*)) {
  T* expected = nullptr;
  if (slot->compare_exchange_strong(expected, mine, std::memory_order_acq_rel, std::memory_order_acquire)) return mine;
  discard(mine);
  return expected;
}

void DiscardLength(LengthTables* t) {
  free(t->block);
  free(t);
}

void DiscardFft(RealFft* f) {
  free(f->weights);
  free(f);
}

const LengthTables* GetLength(int log2n) {
  LengthTables* t = g_lengths[log2n].load(std::memory_order_acquire);
  if (t) return t;
  t = BuildLength(log2n);
  return t ? Publish(&g_lengths[log2n], t, DiscardLength) : nullptr;
}

typedef void (*TransformFn)(const RealFftTables&, const double*, const double*, double*, double*);

struct LaneBuild {
  TransformFn magnitudes;
  TransformFn power;
};

const LaneBuild kScalarBuild = {RealMagnitudesScalar, RealPowerScalar};
const LaneBuild kSse2Build = {RealMagnitudesSse2, RealPowerSse2};
const LaneBuild kAvx2Build = {RealMagnitudesAvx2, RealPowerAvx2};

bool ProcessorHasAvx2() {
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
  __builtin_cpu_init();
  // The library's check includes the system saving the wide registers.
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

// 0 until the first transform looks at the processor.
std::atomic<int> g_lanes(0);

int ChosenLanes() {
  int lanes = g_lanes.load(std::memory_order_relaxed);
  if (lanes == 0) {
    lanes = ProcessorHasAvx2() ? 4 : 2;
    g_lanes.store(lanes, std::memory_order_relaxed);
  }
  return lanes;
}

const LaneBuild& ChosenBuild() {
  const int lanes = ChosenLanes();
  return lanes == 4 ? kAvx2Build : lanes == 2 ? kSse2Build : kScalarBuild;
}

}  // namespace

FftTables* SharedFftTables() { return &g_tables; }

bool AllocFftTables() {
  if (!AllocFftTables(&g_tables)) return false;
  g_storeOpen.store(true);
  return true;
}

void FreeFftTables() {
  g_storeOpen.store(false);
  FreeFftTables(&g_tables);
}

bool AllocFftTables(FftTables* tables) {
  if (!tables->block) {
    tables->block = static_cast<double*>(calloc(3 * FFT_MAX_POINTS, sizeof(double)));
    if (!tables->block) return false;
  }
  tables->cachedLog2 = -1;
  return true;
}

void FreeFftTables(FftTables* tables) {
  free(tables->block);
  tables->block = nullptr;
  tables->cachedLog2 = -1;
}

const RealFft* GetRealFft(int log2n, int window) {
  if (log2n < REAL_FFT_MIN_LOG2 || log2n > REAL_FFT_MAX_LOG2) return nullptr;
  if (window < WINDOW_HANNING || window > WINDOW_RECT) return nullptr;
  if (!g_storeOpen.load()) return nullptr;
  RealFft* f = g_ffts[log2n][window].load(std::memory_order_acquire);
  if (f) return f;
  const LengthTables* length = GetLength(log2n);
  if (!length) return nullptr;
  const int n = 1 << log2n;
  f = static_cast<RealFft*>(calloc(1, sizeof(RealFft)));
  double* weights = static_cast<double*>(malloc(sizeof(double) * n));
  if (!f || !weights) {
    free(f);
    free(weights);
    return nullptr;
  }
  // The weights are ApplyWindow's own, so a weighted sample is the same product as before.
  for (int i = 0; i < n; ++i) weights[i] = 1.0;
  ApplyWindow(weights, n, window);
  f->length = length;
  f->weights = weights;
  f->applied = window == WINDOW_RECT ? nullptr : weights;
  f->n = n;
  return Publish(&g_ffts[log2n][window], f, DiscardFft);
}

int RealFftPoints(const RealFft* fft) { return fft->n; }

const double* RealFftWeights(const RealFft* fft) { return fft->weights; }

void WindowedMagnitudes(const RealFft* fft, const double* samples, double* scratch, double* magnitudes) {
  ChosenBuild().magnitudes(fft->length->tables, fft->applied, samples, scratch, magnitudes);
}

void AddWindowedPower(const RealFft* fft, const double* samples, double* scratch, double* power) {
  ChosenBuild().power(fft->length->tables, fft->applied, samples, scratch, power);
}

int RealFftLanes() { return ChosenLanes(); }

bool ForceRealFftLanes(int lanes) {
  if (lanes == 0) lanes = ProcessorHasAvx2() ? 4 : 2;
  if (lanes != 1 && lanes != 2 && lanes != 4) return false;
  if (lanes == 4 && !ProcessorHasAvx2()) return false;
  g_lanes.store(lanes, std::memory_order_relaxed);
  return true;
}

}  // namespace vsa
