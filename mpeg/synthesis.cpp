#include "mpeg/synthesis.h"

#include <algorithm>
#include <cstring>

#include "mpeg/cpu_features.h"
#include "mpeg/lanes.h"
#include "mpeg/tables.h"
#include "mpeg/tables_data.h"

namespace vsa {

int16_t ConvertSample16(float value) {
  // Written so that NaN lands on -32768 instead of an undefined conversion.
  float v = std::min(32767.0f, std::max(-32768.0f, value));
  return static_cast<int16_t>(static_cast<int32_t>(v));
}

void SynthesisReset(SynthesisState* state) {
  state->ringOffset[0] = 0;
  state->ringOffset[1] = 0;
  memset(state->ring, 0, sizeof state->ring);
}

void SynthesisSetOutput(SynthesisState* state, int width) {
  (void)width;  // only 16-bit output exists
  state->convert = ConvertSample16;
  state->bytesPerSample = 2;
}

// Lee's recursive halving: the even outputs are the half-size DCT of the sums, the odd
// ones neighbouring pairs of the half-size DCT of the scaled differences. T is a float or
// a vector of four floats (four time slots at once, each lane doing the same arithmetic).
template <int N, typename T>
struct DctStage {
  static inline __attribute__((always_inline)) void Run(const T* x, T* y, const float* c) {
    constexpr int H = N / 2;
    T a[H], b[H], ya[H], yb[H];
    // Unrolled in full (the loops are short and their counts known): no loop overhead.
#pragma GCC unroll 16
    for (int i = 0; i < H; ++i) {
      a[i] = x[i] + x[N - 1 - i];
      b[i] = (x[i] - x[N - 1 - i]) * c[i];
    }
    DctStage<H, T>::Run(a, ya, c + H);
    DctStage<H, T>::Run(b, yb, c + H);
#pragma GCC unroll 16
    for (int m = 0; m < H - 1; ++m) {
      y[2 * m] = ya[m];
      y[2 * m + 1] = yb[m] + yb[m + 1];
    }
    y[N - 2] = ya[H - 1];
    y[N - 1] = yb[H - 1];
  }
};

template <typename T>
struct DctStage<1, T> {
  static inline __attribute__((always_inline)) void Run(const T* x, T* y, const float*) {
    y[0] = x[0];
  }
};

void SynthesisDct32(const float* x, float* y) {
  DctStage<32, float>::Run(x, y, gMpegTables.synthesisCos);
}


static inline void PutSample(uint8_t* out, int16_t v) {
  uint16_t u = static_cast<uint16_t>(v);
  out[0] = static_cast<uint8_t>(u);
  out[1] = static_cast<uint8_t>(u >> 8);
}

typedef uint32_t Words4 __attribute__((vector_size(16)));

// Stores a slot's DCT output (32 values `step` floats apart) into the ring, windows 16 slots into
// 32 output samples and steps the ring back. Two channels (stride 4) share each 32-bit word of
// the output: `half` 0 is the low (left) one, 1 the high (right) one.
static inline __attribute__((always_inline)) void WindowSlotBody(float* ring, int32_t* offset,
                                                                 const float* slot,
                                                                 uint8_t* out, int stride,
                                                                 int half) {
  memcpy(ring + *offset, slot, 32 * sizeof(float));

  float lo[16], hi[16];
  for (int j = 0; j < 16; ++j) lo[j] = hi[j] = 0.0f;
  const float* w = kSynthesisWindow;
  float first = 0.0f;
  const int base = *offset;
  // Unrolled so the sums stay in registers instead of going through memory each step.
#pragma GCC unroll 8
  for (int q = 0; q < 16; q += 2, w += 64) {
    const float* even = ring + ((base + 32 * q) & 511);
    const float* odd = ring + ((base + 32 * q + 32) & 511) + 16;
    for (int j = 0; j < 16; ++j) {
      lo[j] += even[j] * w[j] + odd[j] * w[32 + j];
      hi[j] += even[j] * w[16 + j] + odd[j] * w[48 + j];
    }
    first += odd[-16] * kSynthesisWindow[512 + q / 2];
  }
  lo[0] += first;

  // outF: lo[0..15], hi[0], then hi[15] down to hi[1], reversed four at a time (the
  // first reversal spills one value into the spare float at 32).
  float outF[36];
  for (int j = 0; j < 16; ++j) outF[j] = lo[j];
  for (int j = 0; j < 16; j += 4) {
    Lanes4 v;
    memcpy(&v, hi + j, sizeof v);
    v = __builtin_shufflevector(v, v, 3, 2, 1, 0);
    memcpy(outF + 29 - j, &v, sizeof v);
  }
  outF[16] = hi[0];
  // Clip, then truncate: written as plain loops so they become packed instructions.
  int16_t pcm[32];
  for (int j = 0; j < 32; ++j)
    pcm[j] = static_cast<int16_t>(
        static_cast<int32_t>(std::min(32767.0f, std::max(-32768.0f, outF[j]))));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (stride == 2) {
    memcpy(out, pcm, sizeof pcm);
  } else {
    // Whole words, the other channel's half kept: four samples to a vector store.
    uint8_t* words = out - 2 * half;
    const uint32_t keep = half ? 0x0000FFFFu : 0xFFFF0000u;
    const int shift = 16 * half;
    for (int j = 0; j < 32; j += 4) {
      Words4 v;
      memcpy(&v, words + 4 * j, sizeof v);
      Words4 add = {static_cast<uint16_t>(pcm[j]), static_cast<uint16_t>(pcm[j + 1]),
                    static_cast<uint16_t>(pcm[j + 2]), static_cast<uint16_t>(pcm[j + 3])};
      v = (v & keep) | (add << shift);
      memcpy(words + 4 * j, &v, sizeof v);
    }
  }
#else
  for (int j = 0; j < 32; ++j) PutSample(out + j * stride, pcm[j]);
#endif
  *offset = (*offset - 32) & 511;
}

// Synthesises `slots` time slots of one channel from subband-major input: subband k of
// slot t at columns[k * kSynthesisColumnStride + t]. Four slots share one vector DCT.
// slotBytes: output distance between slots; stride: between samples of a slot.
static inline __attribute__((always_inline)) void SynthesiseColumnsBody(
    float* ring, int32_t* offset, const float* columns, int slots, uint8_t* out, int slotBytes,
    int stride, int half) {
  const int S = kSynthesisColumnStride;
  for (int t = 0; t < slots; t += 4) {
    Lanes4 x[32];
    alignas(16) Lanes4 y[32];
    for (int k = 0; k < 32; ++k) memcpy(&x[k], columns + k * S + t, sizeof(Lanes4));
    DctStage<32, Lanes4>::Run(x, y, gMpegTables.synthesisCos);
    // Each lane's 32 values in ring order: y[16..31], y[0], then y[15] down to y[1]. Built
    // by 4 x 4 transposes; a reversed group of four spills one value into the spare float
    // at 32, and y[0] is put in place last.
    alignas(16) float slotValues[4][36];
#pragma GCC unroll 8
    for (int k = 0; k < 32; k += 4) {
      Lanes4 r[4];
      Transpose4(y[k], y[k + 1], y[k + 2], y[k + 3], r);
      for (int lane = 0; lane < 4; ++lane) {
        Lanes4 v = r[lane];
        if (k >= 16) {
          memcpy(&slotValues[lane][k - 16], &v, sizeof v);
        } else {
          v = __builtin_shufflevector(v, v, 3, 2, 1, 0);
          memcpy(&slotValues[lane][29 - k], &v, sizeof v);
        }
      }
    }
    const int n = std::min(4, slots - t);
    for (int lane = 0; lane < n; ++lane) {
      slotValues[lane][16] = y[0][lane];
      WindowSlotBody(ring, offset, slotValues[lane], out + (t + lane) * slotBytes, stride, half);
    }
  }
}

typedef void (*ColumnsFunction)(float* ring, int32_t* offset, const float* columns, int slots,
                                uint8_t* out, int slotBytes, int stride, int half);

static void SynthesiseColumnsPlain(float* ring, int32_t* offset, const float* columns, int slots,
                                   uint8_t* out, int slotBytes, int stride, int half) {
  SynthesiseColumnsBody(ring, offset, columns, slots, out, slotBytes, stride, half);
}

#if VSA_HAVE_AVX2_CLONES
// The same code built for processors with AVX2: the windowing runs in eight lanes, with
// the same roundings as the plain build.
VSA_TARGET_AVX2 static void SynthesiseColumnsAvx2(float* ring, int32_t* offset,
                                                  const float* columns, int slots, uint8_t* out,
                                                  int slotBytes, int stride, int half) {
  SynthesiseColumnsBody(ring, offset, columns, slots, out, slotBytes, stride, half);
}

static ColumnsFunction PickColumnsFunction() {
  return CpuHasAvx2() ? SynthesiseColumnsAvx2 : SynthesiseColumnsPlain;
}
#else
static ColumnsFunction PickColumnsFunction() { return SynthesiseColumnsPlain; }
#endif

static ColumnsFunction g_columns = PickColumnsFunction();

void SynthesisUsePlainCode(bool plain) {
  g_columns = plain ? SynthesiseColumnsPlain : PickColumnsFunction();
}

static void SynthesiseColumns(float* ring, int32_t* offset, const float* columns, int slots,
                              uint8_t* out, int slotBytes, int stride, int half) {
  g_columns(ring, offset, columns, slots, out, slotBytes, stride, half);
}

// Reorders slot-major input (slots of `pitch` floats, the subband samples `step` apart)
// into columns; lanes past the last slot are zero.
static void ToColumns(const float* samples, int pitch, int step, int slots, float* columns) {
  const int S = kSynthesisColumnStride;
  const int padded = (slots + 3) & ~3;
  for (int k = 0; k < 32; ++k) {
    for (int t = 0; t < slots; ++t) columns[k * S + t] = samples[t * pitch + k * step];
    for (int t = slots; t < padded; ++t) columns[k * S + t] = 0.0f;
  }
}

void SynthesiseFrameMono(SynthesisState* state, const float* samples, uint8_t* output, int slots) {
  alignas(16) float columns[32 * kSynthesisColumnStride];
  for (int t0 = 0; t0 < slots; t0 += kSynthesisColumnStride) {
    int n = std::min(kSynthesisColumnStride, slots - t0);
    ToColumns(samples + 64 * t0, 64, 1, n, columns);
    SynthesiseColumns(state->ring[0], &state->ringOffset[0], columns, n, output + 64 * t0, 64, 2,
                      0);
  }
}

void SynthesiseFrameStereo(SynthesisState* state, const float* samples, uint8_t* output,
                           int slots) {
  alignas(16) float columns[32 * kSynthesisColumnStride];
  for (int t0 = 0; t0 < slots; t0 += kSynthesisColumnStride) {
    int n = std::min(kSynthesisColumnStride, slots - t0);
    // Both channels step one common offset.
    for (int ch = 0; ch < 2; ++ch) {
      int32_t offset = state->ringOffset[0];
      ToColumns(samples + 64 * t0 + ch, 64, 2, n, columns);
      SynthesiseColumns(state->ring[ch], &offset, columns, n, output + 128 * t0 + 2 * ch, 128, 4,
                        ch);
      if (ch == 1) state->ringOffset[0] = offset;
    }
  }
}

void SynthesiseGranuleMono(SynthesisState* state, const float* block, uint8_t* output) {
  alignas(16) float columns[32 * kSynthesisColumnStride];
  ToColumns(block, 32, 1, 18, columns);
  SynthesiseColumns(state->ring[0], &state->ringOffset[0], columns, 18, output, 64, 2, 0);
}

void SynthesiseGranuleStereo(SynthesisState* state, const float* block, uint8_t* output,
                             int channel) {
  alignas(16) float columns[32 * kSynthesisColumnStride];
  ToColumns(block, 32, 1, 18, columns);
  SynthesiseGranuleColumns(state, columns, output, channel, 2);
}

void SynthesiseGranuleColumns(SynthesisState* state, const float* columns, uint8_t* output,
                              int channel, int channels) {
  if (channels == 1) {
    SynthesiseColumns(state->ring[0], &state->ringOffset[0], columns, 18, output, 64, 2, 0);
  } else {
    SynthesiseColumns(state->ring[channel], &state->ringOffset[channel], columns, 18,
                      output + 2 * channel, 128, 4, channel);
  }
}

}  // namespace vsa
