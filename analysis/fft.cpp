// Window functions and the decimation-in-frequency FFT with per-length cached twiddles.
#include "analysis/fft.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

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

FftTables* SharedFftTables() { return &g_tables; }

bool AllocFftTables() { return AllocFftTables(&g_tables); }

void FreeFftTables() { FreeFftTables(&g_tables); }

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

}  // namespace vsa
