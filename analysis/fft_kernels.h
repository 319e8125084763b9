// The real-input transform's arithmetic, written once over a lane type V (1, 2 or 4
// doubles) so that every lane width does the same operations on each element in the same
// order: the scalar, SSE2 and AVX2 builds of it give the same bits. Included only by the
// files that instantiate it, each with its own lane type in an anonymous namespace.
//
// A lane type has: L (doubles per lane), T (the register), Load/Store (unaligned), Set,
// Add, Sub, Mul, Sqrt, Reverse (lanes in opposite order), Deinterleave(p, q, &even, &odd)
// for 2L consecutive doubles, and StoreQuad(out, y0, y1, y2, y3): out[4l + r] = y_r[l].
#pragma once

#include "analysis/fft_tables.h"

namespace vsa {
namespace fft_kernels {

// One radix-4 decimation-in-frequency butterfly on split complex values a, b, c, d, which
// load(t, &re, &im) gives for t = 0..3; outputs r = 0..3 go to store(r, re, im). w: the
// twiddles of outputs 1..3 (re, im), skipped when `twiddled` is false (all ones).
template <class V, class Load, class Store>
inline void Butterfly(Load load, const typename V::T* w, bool twiddled, Store store) {
  typedef typename V::T T;
  T ar, ai, br, bi, cr, ci, dr, di;
  load(0, &ar, &ai);
  load(2, &cr, &ci);
  const T apcR = V::Add(ar, cr), apcI = V::Add(ai, ci);
  const T amcR = V::Sub(ar, cr), amcI = V::Sub(ai, ci);
  load(1, &br, &bi);
  load(3, &dr, &di);
  const T bpdR = V::Add(br, dr), bpdI = V::Add(bi, di);
  const T bmdR = V::Sub(br, dr), bmdI = V::Sub(bi, di);
  store(0, V::Add(apcR, bpdR), V::Add(apcI, bpdI));
  // Outputs 1 and 3 take (a - c) -/+ i (b - d); output 2 takes (a + c) - (b + d).
  const T t1R = V::Add(amcR, bmdI), t1I = V::Sub(amcI, bmdR);
  const T t2R = V::Sub(apcR, bpdR), t2I = V::Sub(apcI, bpdI);
  const T t3R = V::Sub(amcR, bmdI), t3I = V::Add(amcI, bmdR);
  if (!twiddled) {
    store(1, t1R, t1I);
    store(2, t2R, t2I);
    store(3, t3R, t3I);
    return;
  }
  store(1, V::Sub(V::Mul(t1R, w[0]), V::Mul(t1I, w[1])), V::Add(V::Mul(t1R, w[1]), V::Mul(t1I, w[0])));
  store(2, V::Sub(V::Mul(t2R, w[2]), V::Mul(t2I, w[3])), V::Add(V::Mul(t2R, w[3]), V::Mul(t2I, w[2])));
  store(3, V::Sub(V::Mul(t3R, w[4]), V::Mul(t3I, w[5])), V::Add(V::Mul(t3R, w[5]), V::Mul(t3I, w[4])));
}

// Where the first stage finds its complex values: split arrays, or the frame itself (even
// samples real, odd imaginary), weighted on the way exactly as packing them would.
struct SplitSource {
  const double* xr;
  const double* xi;
  template <class V>
  void Get(int j, typename V::T* re, typename V::T* im) const {
    *re = V::Load(xr + j);
    *im = V::Load(xi + j);
  }
};

struct FrameSource {
  const double* samples;
  const double* window;  // null: none
  template <class V>
  void Get(int j, typename V::T* re, typename V::T* im) const {
    typename V::T p = V::Load(samples + 2 * j), q = V::Load(samples + 2 * j + V::L);
    if (window) {
      p = V::Mul(p, V::Load(window + 2 * j));
      q = V::Mul(q, V::Load(window + 2 * j + V::L));
    }
    V::Deinterleave(p, q, re, im);
  }
};

// The stage at stride 1 (the first): lanes run over p (the twiddles differ per lane) and
// the outputs are transposed into place.
template <class V, class V1, class Source>
void FirstStage(const Source& src, double* yr, double* yi, int len, const double* tw) {
  typedef typename V::T T;
  const int q4 = len / 4;
  const bool twiddled = q4 > 1;
  int p = 0;
  for (; p + V::L <= q4; p += V::L) {
    T w[6];
    for (int k = 0; k < 6; ++k) w[k] = V::Load(tw + k * q4 + p);
    T outR[4], outI[4];
    Butterfly<V>([&](int t, T* re, T* im) { src.template Get<V>(p + t * q4, re, im); }, w, twiddled,
                 [&](int r, T re, T im) {
                   outR[r] = re;
                   outI[r] = im;
                 });
    V::StoreQuad(yr + 4 * p, outR[0], outR[1], outR[2], outR[3]);
    V::StoreQuad(yi + 4 * p, outI[0], outI[1], outI[2], outI[3]);
  }
  for (; p < q4; ++p) {
    double w[6];
    for (int k = 0; k < 6; ++k) w[k] = tw[k * q4 + p];
    double* outR = yr + 4 * p;
    double* outI = yi + 4 * p;
    Butterfly<V1>([&](int t, double* re, double* im) { src.template Get<V1>(p + t * q4, re, im); }, w, twiddled,
                  [&](int r, double re, double im) {
                    outR[r] = re;
                    outI[r] = im;
                  });
  }
}

// One Stockham radix-4 stage: `len`-point transforms at stride s, x to y. With s = 1 see
// FirstStage; otherwise the lanes run over q, with one twiddle for the whole lane.
template <class V, class V1>
void Radix4Stage(const double* xr, const double* xi, double* yr, double* yi, int len, int s, const double* tw) {
  typedef typename V::T T;
  if (s == 1) {
    FirstStage<V, V1>(SplitSource{xr, xi}, yr, yi, len, tw);
    return;
  }
  const int q4 = len / 4;
  const int step = s * q4;
  const bool twiddled = q4 > 1;
  for (int p = 0; p < q4; ++p) {
    T w[6];
    for (int k = 0; k < 6; ++k) w[k] = V::Set(tw[k * q4 + p]);
    double* outR = yr + 4 * s * p;
    double* outI = yi + 4 * s * p;
    for (int q = 0; q < s; q += V::L) {
      const int at = s * p + q;
      Butterfly<V>(
          [&](int t, T* re, T* im) {
            *re = V::Load(xr + at + t * step);
            *im = V::Load(xi + at + t * step);
          },
          w, twiddled,
          [&](int r, T re, T im) {
            V::Store(outR + r * s + q, re);
            V::Store(outI + r * s + q, im);
          });
    }
  }
}

// The last stage when the length is not a power of four: 2-point transforms at stride s.
template <class V>
void Radix2Stage(const double* xr, const double* xi, double* yr, double* yi, int s) {
  int q = 0;
  for (; q + V::L <= s; q += V::L) {
    const typename V::T ar = V::Load(xr + q), ai = V::Load(xi + q), br = V::Load(xr + q + s), bi = V::Load(xi + q + s);
    V::Store(yr + q, V::Add(ar, br));
    V::Store(yi + q, V::Add(ai, bi));
    V::Store(yr + q + s, V::Sub(ar, br));
    V::Store(yi + q + s, V::Sub(ai, bi));
  }
  for (; q < s; ++q) {
    const double ar = xr[q], ai = xi[q], br = xr[q + s], bi = xi[q + s];
    yr[q] = ar + br, yi[q] = ai + bi, yr[q + s] = ar - br, yi[q + s] = ai - bi;
  }
}

// The radix-4 stage of length 8 (stride s, x to y) and the radix-2 stage after it (stride
// 4s, y back to x) in one pass, in place in x: the eight values at q + s j (j = 0..7) are
// all each q reads and writes. The same operations as the two stages, in the same order.
template <class V>
void Radix8Last(double* xr, double* xi, int s, const double* tw) {
  typedef typename V::T T;
  T w0[6], w1[6];
  for (int k = 0; k < 6; ++k) {
    w0[k] = V::Set(tw[k * 2]);
    w1[k] = V::Set(tw[k * 2 + 1]);
  }
  for (int q = 0; q < s; q += V::L) {
    T r0[4], i0[4], r1[4], i1[4];
    Butterfly<V>(
        [&](int t, T* re, T* im) {
          *re = V::Load(xr + q + t * 2 * s);
          *im = V::Load(xi + q + t * 2 * s);
        },
        w0, true,
        [&](int r, T re, T im) {
          r0[r] = re;
          i0[r] = im;
        });
    Butterfly<V>(
        [&](int t, T* re, T* im) {
          *re = V::Load(xr + q + s + t * 2 * s);
          *im = V::Load(xi + q + s + t * 2 * s);
        },
        w1, true,
        [&](int r, T re, T im) {
          r1[r] = re;
          i1[r] = im;
        });
    for (int r = 0; r < 4; ++r) {
      V::Store(xr + q + s * r, V::Add(r0[r], r1[r]));
      V::Store(xi + q + s * r, V::Add(i0[r], i1[r]));
      V::Store(xr + q + s * r + 4 * s, V::Sub(r0[r], r1[r]));
      V::Store(xi + q + s * r + 4 * s, V::Sub(i0[r], i1[r]));
    }
  }
}

// Bins k and m - k of the real frame from bins k and m - k of the packed transform z.
// The even samples' spectrum is (z[k] + conj z[m-k]) / 2, the odd samples' (z[k] - conj
// z[m-k]) / 2i; bin k is even + e^(-2 pi i k / n) odd, bin m - k even* - (...)*.
template <class V>
inline void SplitPair(typename V::T ar, typename V::T ai, typename V::T br, typename V::T bi, typename V::T c,
                      typename V::T sn, typename V::T* lowPower, typename V::T* highPower) {
  typedef typename V::T T;
  const T half = V::Set(0.5);
  const T er = V::Mul(V::Add(ar, br), half), ei = V::Mul(V::Sub(ai, bi), half);
  const T orr = V::Mul(V::Add(ai, bi), half), oi = V::Mul(V::Sub(br, ar), half);
  const T t1 = V::Sub(V::Mul(c, orr), V::Mul(sn, oi));
  const T t2 = V::Add(V::Mul(c, oi), V::Mul(sn, orr));
  const T lowR = V::Add(er, t1), lowI = V::Add(ei, t2);
  const T highR = V::Sub(er, t1), highI = V::Sub(t2, ei);
  *lowPower = V::Add(V::Mul(lowR, lowR), V::Mul(lowI, lowI));
  *highPower = V::Add(V::Mul(highR, highR), V::Mul(highI, highI));
}

// Magnitudes are written, powers added to what `out` holds.
template <class V, bool kPower>
inline void Deliver(double* out, typename V::T power) {
  if (kPower)
    V::Store(out, V::Add(V::Load(out), power));
  else
    V::Store(out, V::Sqrt(power));
}

// samples (n) weighted by window (n, or null for none) -> out[0..m], m = n/2: the bins'
// magnitudes, or their powers added to out. scratch: 4m + 72 doubles (RealFftScratchDoubles).
template <class V, class V1, bool kPower>
void RealTransform(const RealFftTables& t, const double* window, const double* samples, double* scratch, double* out) {
  typedef typename V::T T;
  const int m = t.m;
  double* xr = scratch;
  // Four arrays apart by other than a multiple of 4 KiB: loads of one and stores to another
  // at the same offset would otherwise meet in the same cache set and stall each other.
  double* xi = scratch + m + 24;
  double* yr = scratch + 2 * m + 56;
  double* yi = scratch + 3 * m + 72;

  int len = m, s = 1;
  const double* tw = t.twiddles;
  if (m >= 4 && !(m == 8 && V::L <= 1)) {
    // The first stage reads the frame itself: even samples are the real parts, odd ones
    // the imaginary parts.
    FirstStage<V, V1>(FrameSource{samples, window}, yr, yi, m, tw);
    tw += 6 * (m / 4);
    double* swapR = xr;
    double* swapI = xi;
    xr = yr, xi = yi, yr = swapR, yi = swapI;
    len = m / 4;
    s = 4;
  } else {
    int j = 0;
    for (; j + V::L <= m; j += V::L) {
      T even, odd;
      FrameSource{samples, window}.template Get<V>(j, &even, &odd);
      V::Store(xr + j, even);
      V::Store(xi + j, odd);
    }
    for (; j < m; ++j) FrameSource{samples, window}.template Get<V1>(j, xr + j, xi + j);
  }
  while (len >= 4) {
    if (len == 8 && s >= V::L) {
      // The last two stages in one pass; the result lands where the second would put it.
      Radix8Last<V>(xr, xi, s, tw);
      len = 1;
      break;
    }
    Radix4Stage<V, V1>(xr, xi, yr, yi, len, s, tw);
    tw += 6 * (len / 4);
    double* swapR = xr;
    double* swapI = xi;
    xr = yr, xi = yi, yr = swapR, yi = swapI;
    len /= 4;
    s *= 4;
  }
  if (len == 2) {
    Radix2Stage<V>(xr, xi, yr, yi, s);
    double* swapR = xr;
    double* swapI = xi;
    xr = yr, xi = yi, yr = swapR, yi = swapI;
  }

  // Bin 0 pairs with itself (and gives bin m), bin m/2 too; the rest in pairs k, m - k,
  // the upper ones read and written backwards.
  double low, high;
  SplitPair<V1>(xr[0], xi[0], xr[0], xi[0], t.splitCos[0], t.splitSin[0], &low, &high);
  Deliver<V1, kPower>(out, low);
  Deliver<V1, kPower>(out + m, high);
  const int middle = m / 2;
  int k = 1;
  for (; k + V::L <= middle; k += V::L) {
    const int mirror = m - k - V::L + 1;
    T lowPower, highPower;
    SplitPair<V>(V::Load(xr + k), V::Load(xi + k), V::Reverse(V::Load(xr + mirror)), V::Reverse(V::Load(xi + mirror)),
                 V::Load(t.splitCos + k), V::Load(t.splitSin + k), &lowPower, &highPower);
    Deliver<V, kPower>(out + k, lowPower);
    Deliver<V, kPower>(out + mirror, V::Reverse(highPower));
  }
  for (; k < middle; ++k) {
    SplitPair<V1>(xr[k], xi[k], xr[m - k], xi[m - k], t.splitCos[k], t.splitSin[k], &low, &high);
    Deliver<V1, kPower>(out + k, low);
    Deliver<V1, kPower>(out + m - k, high);
  }
  if (middle > 0) {
    SplitPair<V1>(xr[middle], xi[middle], xr[middle], xi[middle], t.splitCos[middle], t.splitSin[middle], &low, &high);
    Deliver<V1, kPower>(out + middle, low);
  }
}

}  // namespace fft_kernels

namespace {

// One double per lane: the arithmetic every lane width must agree with. In an anonymous
// namespace, so each file that includes this has its own, built for its own processor.
struct ScalarLane {
  typedef double T;
  static const int L = 1;
  static T Load(const double* p) { return *p; }
  static void Store(double* p, T v) { *p = v; }
  static T Set(double v) { return v; }
  static T Add(T a, T b) { return a + b; }
  static T Sub(T a, T b) { return a - b; }
  static T Mul(T a, T b) { return a * b; }
  static T Sqrt(T a) { return __builtin_sqrt(a); }
  static T Reverse(T a) { return a; }
  static void Deinterleave(T p, T q, T* even, T* odd) {
    *even = p;
    *odd = q;
  }
  static void StoreQuad(double* out, T y0, T y1, T y2, T y3) {
    out[0] = y0, out[1] = y1, out[2] = y2, out[3] = y3;
  }
};

}  // namespace

}  // namespace vsa
