// Four lanes of packed arithmetic: GCC and Clang turn it into SSE2 on x86 and into plain
// scalar code where no vector unit exists.
#pragma once

namespace vsa {

typedef float Lanes4 __attribute__((vector_size(16)));

// out[i] = lane i of a, b, c, d: a 4 x 4 transpose.
static inline __attribute__((always_inline)) void Transpose4(Lanes4 a, Lanes4 b, Lanes4 c,
                                                             Lanes4 d, Lanes4* out) {
  const Lanes4 t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
  const Lanes4 t1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
  const Lanes4 t2 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
  const Lanes4 t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
  out[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  out[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  out[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  out[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

}  // namespace vsa
