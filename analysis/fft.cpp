// Window functions and the decimation-in-frequency FFT with per-length cached twiddles.
#include "analysis/fft.h"

#include <cmath>
#include <cstdlib>

namespace vsa {

namespace {

const double kPi = 3.14159265358979323846;

// One zeroed block of 3 x 4096 doubles; for length n it holds sine[0..n), cosine[n..2n)
// and a third part [2n..3n) that the in-place bit reversal no longer needs.
struct FftTables {
  double* block;
  int cachedLog2;  // length the tables were built for; -1 after allocation
};

FftTables g_tables = {nullptr, -1};

// The permutation in place: each pair (i, r(i)) is swapped once, r(i) reversing the log2n
// low bits of i. r is stepped along with i (a reversed increment), so no per-index loop
// over the bits is needed; the result is the same as copying through a scratch array.
void BitReverse(double* data, int n) {
  int r = 0;
  for (int i = 0; i < n; ++i) {
    if (i < r) {
      const double v = data[i];
      data[i] = data[r];
      data[r] = v;
    }
    int bit = n >> 1;
    while (bit > 0 && (r & bit)) {
      r ^= bit;
      bit >>= 1;
    }
    r |= bit;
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

bool Fft(double* re, double* im, int log2n, int direction) {
  if (!g_tables.block) return false;
  if (log2n < 0 || log2n > FFT_MAX_LOG2) return false;
  const int n = 1 << log2n;
  double* sine = g_tables.block;
  double* cosine = g_tables.block + n;

  // The tables always hold the forward twiddles e^(-2 pi i k / n); other directions use
  // the conjugate, so a cached forward table can never turn an inverse into a forward pass.
  if (log2n != g_tables.cachedLog2) {
    for (int k = 0; k < n; ++k) {
      const double theta = -2.0 * kPi * k / n;
      sine[k] = sin(theta);
      cosine[k] = cos(theta);
    }
    g_tables.cachedLog2 = log2n;
  }
  const double sineSign = direction == 1 ? 1.0 : -1.0;

  for (int s = 0; s < log2n; ++s) {
    const int groups = 1 << s;
    const int size = n >> s;
    const int half = size / 2;
    for (int g = 0; g < groups; ++g) {
      const int base = g * size;
      for (int k = 0; k < half; ++k) {
        const int p = base + k;
        const int q = p + half;
        const int t = k * groups;
        const double dRe = re[p] - re[q];
        const double dIm = im[p] - im[q];
        re[p] += re[q];
        im[p] += im[q];
        const double c = cosine[t];
        const double sn = sineSign * sine[t];
        re[q] = dRe * c - dIm * sn;
        im[q] = dRe * sn + dIm * c;
      }
    }
  }

  BitReverse(re, n);
  BitReverse(im, n);

  if (direction == -1) {
    for (int i = 0; i < n; ++i) {
      re[i] /= n;
      im[i] /= n;
    }
  }
  return true;
}

bool AllocFftTables() {
  if (!g_tables.block) {
    g_tables.block = static_cast<double*>(calloc(3 * FFT_MAX_POINTS, sizeof(double)));
    if (!g_tables.block) return false;
  }
  g_tables.cachedLog2 = -1;
  return true;
}

void FreeFftTables() {
  free(g_tables.block);
  g_tables.block = nullptr;
  g_tables.cachedLog2 = -1;
}

}  // namespace vsa
