// The real-input transform with one double per lane and with SSE2's two, which every
// processor the programs run on has.
#include <emmintrin.h>

#include <cmath>

#include "analysis/fft_kernels.h"

namespace vsa {

namespace {

// The operations fft_kernels::RealTransform is instantiated with, on two doubles at a time. Loads
// and stores are the unaligned forms, so pointers need no 16-byte alignment.
struct Sse2Lane {
  typedef __m128d T;
  static const int L = 2;
  static T Load(const double* p) { return _mm_loadu_pd(p); }
  static void Store(double* p, T v) { _mm_storeu_pd(p, v); }
  static T Set(double v) { return _mm_set1_pd(v); }
  static T Add(T a, T b) { return _mm_add_pd(a, b); }
  static T Sub(T a, T b) { return _mm_sub_pd(a, b); }
  static T Mul(T a, T b) { return _mm_mul_pd(a, b); }
  static T Sqrt(T a) { return _mm_sqrt_pd(a); }
  // Selector 1 takes the high double first, then the low: (a0, a1) becomes (a1, a0).
  static T Reverse(T a) { return _mm_shuffle_pd(a, a, 1); }
  // With p = (x0, x1) and q = (x2, x3), even becomes (x0, x2) and odd (x1, x3).
  static void Deinterleave(T p, T q, T* even, T* odd) {
    *even = _mm_unpacklo_pd(p, q);
    *odd = _mm_unpackhi_pd(p, q);
  }
  // Transposes four vectors into eight consecutive doubles: the low lanes of y0 to y3 fill
  // out[0..3], their high lanes out[4..7].
  static void StoreQuad(double* out, T y0, T y1, T y2, T y3) {
    _mm_storeu_pd(out, _mm_unpacklo_pd(y0, y1));
    _mm_storeu_pd(out + 2, _mm_unpacklo_pd(y2, y3));
    _mm_storeu_pd(out + 4, _mm_unpackhi_pd(y0, y1));
    _mm_storeu_pd(out + 6, _mm_unpackhi_pd(y2, y3));
  }
};

}  // namespace

void RealMagnitudesScalar(const RealFftTables& t, const double* window, const double* samples, double* scratch,
                          double* out) {
  fft_kernels::RealTransform<ScalarLane, ScalarLane, false>(t, window, samples, scratch, out);
}

void RealPowerScalar(const RealFftTables& t, const double* window, const double* samples, double* scratch,
                     double* out) {
  // The flag true selects power, which accumulates: out must hold zeros or an earlier sum on
  // entry, unlike with false.
  fft_kernels::RealTransform<ScalarLane, ScalarLane, true>(t, window, samples, scratch, out);
}

void RealMagnitudesSse2(const RealFftTables& t, const double* window, const double* samples, double* scratch,
                        double* out) {
  fft_kernels::RealTransform<Sse2Lane, ScalarLane, false>(t, window, samples, scratch, out);
}

void RealPowerSse2(const RealFftTables& t, const double* window, const double* samples, double* scratch, double* out) {
  fft_kernels::RealTransform<Sse2Lane, ScalarLane, true>(t, window, samples, scratch, out);
}

}  // namespace vsa
