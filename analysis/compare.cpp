// The comparison's arithmetic. The correlation runs as a partitioned block convolution:
// the excerpt of A is cut into blocks of half a transform, B into overlapping segments of
// a whole one, and each block of lags is the sum over the excerpt's blocks of one product
// of spectra, so no transform is ever longer than COMPARE_FRAME points.
#include "analysis/compare.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "analysis/fft.h"

namespace vsa {

namespace {

const int kPoints = COMPARE_FRAME;
const int kBlock = COMPARE_FRAME / 2;

// Every transform of the comparison goes through here: forward (direction 1) or the
// scaled inverse (-1) of COMPARE_FRAME complex points in place.
bool Transform(double* re, double* im, int direction) { return Fft(re, im, COMPARE_FRAME_LOG2, direction); }

// A spectrum of one transform: kPoints real parts, then kPoints imaginary ones.
struct Spectra {
  double* data;
  size_t count;
  double* Re(size_t i) { return data + i * 2 * kPoints; }
  double* Im(size_t i) { return data + i * 2 * kPoints + kPoints; }
};

// The spectrum of samples[from .. from + length) placed at the start of a zeroed
// transform; samples past `available` count as zeros.
bool SegmentSpectrum(const double* samples, size_t available, size_t from, size_t length, double* re, double* im) {
  for (size_t i = 0; i < static_cast<size_t>(kPoints); ++i) {
    re[i] = i < length && from + i < available ? samples[from + i] : 0.0;
    im[i] = 0.0;
  }
  return Transform(re, im, 1);
}

}  // namespace

bool FindLag(const double* a, size_t aLength, const double* b, size_t bLength, int64_t maxLag, CompareLag* out) {
  if (out == nullptr) return false;
  memset(out, 0, sizeof *out);
  if (a == nullptr || b == nullptr || aLength == 0 || maxLag < 0) return false;
  // Lengths of a few million samples at most: every product below stays far inside size_t.
  const size_t most = static_cast<size_t>(1) << 26;
  if (aLength > most || static_cast<uint64_t>(maxLag) > most) return false;
  const size_t lags = 2 * static_cast<size_t>(maxLag) + 1;
  if (bLength != aLength + lags - 1) return false;

  double energyA = 0;
  for (size_t t = 0; t < aLength; ++t) energyA += a[t] * a[t];
  // Energy of B under the excerpt at each lag, from running sums.
  double* prefix = static_cast<double*>(malloc(sizeof(double) * (bLength + 1)));
  if (prefix == nullptr) return false;
  prefix[0] = 0;
  for (size_t t = 0; t < bLength; ++t) prefix[t + 1] = prefix[t] + b[t] * b[t];
  double mostB = 0;
  for (size_t k = 0; k < lags; ++k) {
    const double e = prefix[k + aLength] - prefix[k];
    if (e > mostB) mostB = e;
  }
  out->aSilent = !(energyA > 0);
  out->bSilent = !(mostB > 0);
  if (out->aSilent || out->bSilent) {
    free(prefix);
    return true;
  }
  if (!AllocFftTables()) {
    free(prefix);
    return false;
  }

  const size_t parts = (aLength + kBlock - 1) / kBlock;
  const size_t blocks = (lags + kBlock - 1) / kBlock;
  const size_t segments = blocks + parts - 1;
  Spectra excerpt = {static_cast<double*>(malloc(sizeof(double) * 2 * kPoints * parts)), parts};
  Spectra segment = {static_cast<double*>(malloc(sizeof(double) * 2 * kPoints * segments)), segments};
  double* sumRe = static_cast<double*>(malloc(sizeof(double) * kPoints));
  double* sumIm = static_cast<double*>(malloc(sizeof(double) * kPoints));
  bool ok = excerpt.data && segment.data && sumRe && sumIm;
  // A's blocks and B's segments (block j and the one after it) as spectra.
  for (size_t p = 0; ok && p < parts; ++p)
    ok = SegmentSpectrum(a, aLength, p * kBlock, kBlock, excerpt.Re(p), excerpt.Im(p));
  for (size_t j = 0; ok && j < segments; ++j)
    ok = SegmentSpectrum(b, bLength, j * kBlock, kPoints, segment.Re(j), segment.Im(j));

  // Lag block q: the sum over the excerpt's blocks p of segment (p + q) times the conjugate
  // of block p; the first half of its inverse is that block of lags, free of wrap-around.
  double best = -1;
  size_t bestK = 0;
  const double floorB = mostB * 1e-6;  // below it a match would be a match with nothing
  for (size_t q = 0; ok && q < blocks; ++q) {
    for (int i = 0; i < kPoints; ++i) sumRe[i] = sumIm[i] = 0;
    for (size_t p = 0; p < parts; ++p) {
      const double* xr = segment.Re(p + q);
      const double* xi = segment.Im(p + q);
      const double* yr = excerpt.Re(p);
      const double* yi = excerpt.Im(p);
      for (int i = 0; i < kPoints; ++i) {
        sumRe[i] += xr[i] * yr[i] + xi[i] * yi[i];
        sumIm[i] += xi[i] * yr[i] - xr[i] * yi[i];
      }
    }
    ok = Transform(sumRe, sumIm, -1);
    for (int v = 0; ok && v < kBlock; ++v) {
      const size_t k = q * kBlock + v;
      if (k >= lags) break;
      const double e = prefix[k + aLength] - prefix[k];
      if (!(e > floorB)) continue;
      const double r = sumRe[v] / sqrt(energyA * e);
      if (fabs(r) > best) {
        best = fabs(r);
        bestK = k;
        out->correlation = r > 1 ? 1 : r < -1 ? -1 : r;
      }
    }
  }
  free(excerpt.data);
  free(segment.data);
  free(sumRe);
  free(sumIm);
  free(prefix);
  if (!ok) {
    memset(out, 0, sizeof *out);
    return false;
  }
  out->lag = static_cast<int64_t>(bestK) - maxLag;
  out->atEdge = maxLag > 0 && (bestK == 0 || bestK == lags - 1);
  return true;
}

void ResetCompareSpectra(CompareSpectra* s) {
  memset(s, 0, sizeof *s);
  for (int i = 0; i < kPoints; ++i) s->window[i] = 1.0;
  ApplyWindow(s->window, kPoints, WINDOW_HANNING);
}

bool AddCompareFrame(CompareSpectra* s, const double* a, const double* b) {
  // Both real frames in one complex transform, A as the real part and B as the imaginary
  // one; the two spectra are then taken apart by their symmetry.
  for (int i = 0; i < kPoints; ++i) {
    s->re[i] = a[i] * s->window[i];
    s->im[i] = b[i] * s->window[i];
    if (a[i] != 0) s->soundA = true;
    if (b[i] != 0) s->soundB = true;
  }
  if (!Transform(s->re, s->im, 1)) return false;
  for (int k = 0; k < COMPARE_BINS; ++k) {
    const int mirror = (kPoints - k) & (kPoints - 1);
    const double zr = s->re[k], zi = s->im[k];
    const double cr = s->re[mirror], ci = -s->im[mirror];
    const double ar = (zr + cr) / 2, ai = (zi + ci) / 2;
    const double br = (zi - ci) / 2, bi = -(zr - cr) / 2;
    s->powerA[k] += ar * ar + ai * ai;
    s->powerB[k] += br * br + bi * bi;
  }
  ++s->transforms;
  return true;
}

void AddCompareEnergy(CompareSpectra* s, const double* a, const double* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    s->energyA += a[i] * a[i];
    s->energyB += b[i] * b[i];
  }
  s->samples += count;
}

void FinishCompareSpectra(const CompareSpectra& s, CompareLevels* out) {
  double sum = 0;
  for (int i = 0; i < kPoints; ++i) sum += s.window[i];
  // A full-scale sine on a bin centre: (sum of the weights / 2)^2 in one transform.
  const double fullScale = (sum / 2) * (sum / 2) * static_cast<double>(s.transforms);
  for (int k = 0; k < COMPARE_BINS; ++k) {
    const double pa = s.soundA ? s.powerA[k] / fullScale : 0;
    const double pb = s.soundB ? s.powerB[k] / fullScale : 0;
    out->aDb[k] = pa > 0 ? 10 * log10(pa) : -HUGE_VAL;
    out->bDb[k] = pb > 0 ? 10 * log10(pb) : -HUGE_VAL;
    out->differenceDb[k] = pa > 0 && pb > 0 ? out->bDb[k] - out->aDb[k] : NAN;
  }
  if (s.energyA > 0 && s.energyB > 0)
    out->gainDb = 10 * log10(s.energyB / s.energyA);
  else if (s.energyA > 0)
    out->gainDb = -HUGE_VAL;
  else if (s.energyB > 0)
    out->gainDb = HUGE_VAL;
  else
    out->gainDb = NAN;
  out->transforms = s.transforms;
}

}  // namespace vsa
