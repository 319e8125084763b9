// Processor features the MPEG decoder's hottest loops can use when they are there: on x86-64
// (outside Windows) a second build of those loops runs in eight lanes, chosen once at run
// time. No fused multiply-adds: they round differently, and every build (the Windows one
// too) must write the same samples, so a picture of a compressed file is the same anywhere.
#pragma once

#if defined(__x86_64__) && !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
#define VSA_HAVE_AVX2_CLONES 1
#define VSA_TARGET_AVX2 __attribute__((target("avx2")))

namespace vsa {
inline bool CpuHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
}  // namespace vsa
#else
#define VSA_HAVE_AVX2_CLONES 0
#endif
