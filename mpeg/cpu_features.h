// Processor features the MPEG decoder's hottest loops can use when they are there: on x86-64
// (outside Windows) a second build of those loops runs in eight lanes with fused
// multiply-adds, chosen once at run time.
#pragma once

#if defined(__x86_64__) && !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
#define VSA_HAVE_AVX2_CLONES 1
#define VSA_TARGET_AVX2 __attribute__((target("avx2,fma")))

namespace vsa {
inline bool CpuHasAvx2Fma() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
}  // namespace vsa
#else
#define VSA_HAVE_AVX2_CLONES 0
#endif
