// The real-input transform with AVX2's four doubles per lane, chosen at run time where the
// processor has it. Only this file is built for AVX2 (by the target pragma below), and
// nothing outside the anonymous namespace is inlined into it, so no AVX2 instruction can
// reach code that runs on other processors. No fused multiply-add: AVX2 alone has none, and
// the results must match the SSE2 build bit for bit.
#include <immintrin.h>

#include <cmath>

#include "analysis/fft_tables.h"

// clang (the fuzzing build) has no target pragma; its attribute push does the same.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "analysis/fft_kernels.h"

namespace vsa {

namespace {

struct Avx2Lane {
  typedef __m256d T;
  static const int L = 4;
  static T Load(const double* p) { return _mm256_loadu_pd(p); }
  static void Store(double* p, T v) { _mm256_storeu_pd(p, v); }
  static T Set(double v) { return _mm256_set1_pd(v); }
  static T Add(T a, T b) { return _mm256_add_pd(a, b); }
  static T Sub(T a, T b) { return _mm256_sub_pd(a, b); }
  static T Mul(T a, T b) { return _mm256_mul_pd(a, b); }
  static T Sqrt(T a) { return _mm256_sqrt_pd(a); }
  static T Reverse(T a) { return _mm256_permute4x64_pd(a, 0x1B); }
  static void Deinterleave(T p, T q, T* even, T* odd) {
    // unpack gives (p0 q0 p2 q2) and (p1 q1 p3 q3); the middle lanes swap into order.
    *even = _mm256_permute4x64_pd(_mm256_unpacklo_pd(p, q), 0xD8);
    *odd = _mm256_permute4x64_pd(_mm256_unpackhi_pd(p, q), 0xD8);
  }
  static void StoreQuad(double* out, T y0, T y1, T y2, T y3) {
    const T a = _mm256_unpacklo_pd(y0, y1);  // y0[0] y1[0] y0[2] y1[2]
    const T b = _mm256_unpackhi_pd(y0, y1);  // y0[1] y1[1] y0[3] y1[3]
    const T c = _mm256_unpacklo_pd(y2, y3);
    const T d = _mm256_unpackhi_pd(y2, y3);
    _mm256_storeu_pd(out, _mm256_permute2f128_pd(a, c, 0x20));
    _mm256_storeu_pd(out + 4, _mm256_permute2f128_pd(b, d, 0x20));
    _mm256_storeu_pd(out + 8, _mm256_permute2f128_pd(a, c, 0x31));
    _mm256_storeu_pd(out + 12, _mm256_permute2f128_pd(b, d, 0x31));
  }
};

}  // namespace

void RealMagnitudesAvx2(const RealFftTables& t, const double* window, const double* samples, double* scratch,
                        double* out) {
  fft_kernels::RealTransform<Avx2Lane, ScalarLane, false>(t, window, samples, scratch, out);
}

void RealPowerAvx2(const RealFftTables& t, const double* window, const double* samples, double* scratch, double* out) {
  fft_kernels::RealTransform<Avx2Lane, ScalarLane, true>(t, window, samples, scratch, out);
}

}  // namespace vsa

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
