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
typedef float Lanes16 __attribute__((vector_size(64)));

// DCT of the four slots from t on (subband k of slot t at columns[k * pitch + t]), in one
// vector DCT; each lane's 32 values go out in ring order: y[16..31], y[0], then y[15]
// down to y[1].
static inline __attribute__((always_inline)) void DctFourSlots(const float* columns, int pitch,
                                                               int t, float (*values)[36]) {
  Lanes4 x[32];
  alignas(16) Lanes4 y[32];
  for (int k = 0; k < 32; ++k) memcpy(&x[k], columns + k * pitch + t, sizeof(Lanes4));
  DctStage<32, Lanes4>::Run(x, y, gMpegTables.synthesisCos);
  // Built by 4 x 4 transposes; a reversed group of four spills one value into the spare
  // float at 32, and y[0] is put in place last.
#pragma GCC unroll 8
  for (int k = 0; k < 32; k += 4) {
    Lanes4 r[4];
    Transpose4(y[k], y[k + 1], y[k + 2], y[k + 3], r);
    for (int lane = 0; lane < 4; ++lane) {
      Lanes4 v = r[lane];
      if (k >= 16) {
        memcpy(&values[lane][k - 16], &v, sizeof v);
      } else {
        v = __builtin_shufflevector(v, v, 3, 2, 1, 0);
        memcpy(&values[lane][29 - k], &v, sizeof v);
      }
    }
  }
  for (int lane = 0; lane < 4; ++lane) values[lane][16] = y[0][lane];
}

// Stores a slot's 32 ring values at the ring's newest place `base` and again 512 floats on,
// so that the 16 slots the window reads always lie one after another; windows them into
// 32 samples, clipped and truncated to 16 bits.
static inline __attribute__((always_inline)) void WindowSlot(float* ring, int base,
                                                             const float* values, int16_t* pcm) {
  memcpy(ring + base, values, 32 * sizeof(float));
  memcpy(ring + base + 512, values, 32 * sizeof(float));
  const float* v = ring + base;

  // Sixteen lanes (two AVX or four SSE registers), so the sums stay in registers.
  Lanes16 lo = {}, hi = {};
  const float* w = kSynthesisWindow;
  float first = 0.0f;
#pragma GCC unroll 8
  for (int q = 0; q < 16; q += 2, w += 64) {
    Lanes16 even, odd, w0, w1, w2, w3;
    memcpy(&even, v + 32 * q, sizeof even);
    memcpy(&odd, v + 32 * q + 48, sizeof odd);
    memcpy(&w0, w, sizeof w0);
    memcpy(&w1, w + 16, sizeof w1);
    memcpy(&w2, w + 32, sizeof w2);
    memcpy(&w3, w + 48, sizeof w3);
    lo += even * w0 + odd * w2;
    hi += even * w1 + odd * w3;
    first += v[32 * q + 32] * kSynthesisWindow[512 + q / 2];
  }
  lo[0] += first;

  // outF: lo[0..15], hi[0], then hi[15] down to hi[1].
  float outF[32];
  memcpy(outF, &lo, sizeof lo);
  hi = __builtin_shufflevector(hi, hi, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  memcpy(outF + 16, &hi, sizeof hi);
  // Clip, then truncate: written as a plain loop so it becomes packed instructions.
  for (int j = 0; j < 32; ++j)
    pcm[j] = static_cast<int16_t>(
        static_cast<int32_t>(std::min(32767.0f, std::max(-32768.0f, outF[j]))));
}

// A slot's samples of one channel: side by side (stride 2) or into one half of each 32-bit
// word of an interleaved pair (stride 4; `half` 0 is the low, left one), the other kept.
static inline __attribute__((always_inline)) void StoreSlot(uint8_t* out, const int16_t* pcm,
                                                            int stride, int half) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (stride == 2) {
    memcpy(out, pcm, 32 * sizeof(int16_t));
    return;
  }
  // Whole words: four samples to a vector store.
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
#else
  for (int j = 0; j < 32; ++j) PutSample(out + j * stride, pcm[j]);
#endif
}

// Both channels' samples of a slot, interleaved.
static inline __attribute__((always_inline)) void StorePair(uint8_t* out, const int16_t* left,
                                                            const int16_t* right) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  int16_t both[64];
  for (int j = 0; j < 32; ++j) {
    both[2 * j] = left[j];
    both[2 * j + 1] = right[j];
  }
  memcpy(out, both, sizeof both);
#else
  for (int j = 0; j < 32; ++j) {
    PutSample(out + 4 * j, left[j]);
    PutSample(out + 4 * j + 2, right[j]);
  }
#endif
}

// Synthesises `slots` time slots of one channel from subband-major input: subband k of
// slot t at columns[k * pitch + t]. slotBytes: output distance between slots; stride and
// half as for StoreSlot.
static inline __attribute__((always_inline)) void SynthesiseColumnsBody(
    float* ring, int32_t* offset, const float* columns, int pitch, int slots, uint8_t* out,
    int slotBytes, int stride, int half) {
  for (int t = 0; t < slots; t += 4) {
    alignas(16) float values[4][36];
    DctFourSlots(columns, pitch, t, values);
    const int n = std::min(4, slots - t);
    for (int lane = 0; lane < n; ++lane) {
      int16_t pcm[32];
      WindowSlot(ring, *offset, values[lane], pcm);
      StoreSlot(out + (t + lane) * slotBytes, pcm, stride, half);
      *offset = (*offset - 32) & 511;
    }
  }
}

// Two channels with one common ring offset, `slots` a multiple of 4; the right channel's
// columns follow the left's at 32 * pitch.
static inline __attribute__((always_inline)) void SynthesisePairBody(SynthesisState* state,
                                                                     const float* columns,
                                                                     int pitch, int slots,
                                                                     uint8_t* out) {
  const float* right = columns + 32 * pitch;
  for (int t = 0; t < slots; t += 4) {
    alignas(16) float values[2][4][36];
    DctFourSlots(columns, pitch, t, values[0]);
    DctFourSlots(right, pitch, t, values[1]);
    for (int lane = 0; lane < 4; ++lane) {
      int16_t pcm[2][32];
      const int base = state->ringOffset[0];
      WindowSlot(state->ring[0], base, values[0][lane], pcm[0]);
      WindowSlot(state->ring[1], base, values[1][lane], pcm[1]);
      StorePair(out + (t + lane) * 128, pcm[0], pcm[1]);
      state->ringOffset[0] = (base - 32) & 511;
    }
  }
}

typedef void (*ColumnsFunction)(float* ring, int32_t* offset, const float* columns, int pitch,
                                int slots, uint8_t* out, int slotBytes, int stride, int half);
typedef void (*PairFunction)(SynthesisState* state, const float* columns, int pitch, int slots,
                             uint8_t* out);

static void SynthesiseColumnsPlain(float* ring, int32_t* offset, const float* columns, int pitch,
                                   int slots, uint8_t* out, int slotBytes, int stride, int half) {
  SynthesiseColumnsBody(ring, offset, columns, pitch, slots, out, slotBytes, stride, half);
}

static void SynthesisePairPlain(SynthesisState* state, const float* columns, int pitch, int slots,
                                uint8_t* out) {
  SynthesisePairBody(state, columns, pitch, slots, out);
}

#if VSA_HAVE_AVX2_CLONES
// The same code built for processors with AVX2: the windowing runs in eight lanes, with
// the same roundings as the plain build.
VSA_TARGET_AVX2 static void SynthesiseColumnsAvx2(float* ring, int32_t* offset,
                                                  const float* columns, int pitch, int slots,
                                                  uint8_t* out, int slotBytes, int stride,
                                                  int half) {
  SynthesiseColumnsBody(ring, offset, columns, pitch, slots, out, slotBytes, stride, half);
}

VSA_TARGET_AVX2 static void SynthesisePairAvx2(SynthesisState* state, const float* columns,
                                               int pitch, int slots, uint8_t* out) {
  SynthesisePairBody(state, columns, pitch, slots, out);
}

static ColumnsFunction PickColumnsFunction() {
  return CpuHasAvx2() ? SynthesiseColumnsAvx2 : SynthesiseColumnsPlain;
}
static PairFunction PickPairFunction() {
  return CpuHasAvx2() ? SynthesisePairAvx2 : SynthesisePairPlain;
}
#else
static ColumnsFunction PickColumnsFunction() { return SynthesiseColumnsPlain; }
static PairFunction PickPairFunction() { return SynthesisePairPlain; }
#endif

static ColumnsFunction g_columns = PickColumnsFunction();
static PairFunction g_pair = PickPairFunction();

void SynthesisUsePlainCode(bool plain) {
  g_columns = plain ? SynthesiseColumnsPlain : PickColumnsFunction();
  g_pair = plain ? SynthesisePairPlain : PickPairFunction();
}

// Layer III granules: 18 slots, columns kSynthesisColumnStride apart.
static void SynthesiseColumns(float* ring, int32_t* offset, const float* columns, uint8_t* out,
                              int slotBytes, int stride, int half) {
  g_columns(ring, offset, columns, kSynthesisColumnStride, 18, out, slotBytes, stride, half);
}

// Reorders a slot-major granule (18 slots of 32 subband samples) into columns; lanes 18
// and 19 are zero.
static void ToColumns(const float* block, float* columns) {
  const int S = kSynthesisColumnStride;
  for (int k = 0; k < 32; ++k) {
    for (int t = 0; t < 18; ++t) columns[k * S + t] = block[t * 32 + k];
    columns[k * S + 18] = columns[k * S + 19] = 0.0f;
  }
}

void SynthesiseFrameColumns(SynthesisState* state, const float* columns, int slots, int channels,
                            uint8_t* output) {
  if (channels == 1)
    g_columns(state->ring[0], &state->ringOffset[0], columns, slots, slots, output, 64, 2, 0);
  else
    g_pair(state, columns, slots, slots, output);
}

void SynthesiseGranuleMono(SynthesisState* state, const float* block, uint8_t* output) {
  alignas(16) float columns[32 * kSynthesisColumnStride];
  ToColumns(block, columns);
  SynthesiseColumns(state->ring[0], &state->ringOffset[0], columns, output, 64, 2, 0);
}

void SynthesiseGranuleStereo(SynthesisState* state, const float* block, uint8_t* output,
                             int channel) {
  alignas(16) float columns[32 * kSynthesisColumnStride];
  ToColumns(block, columns);
  SynthesiseGranuleColumns(state, columns, output, channel, 2);
}

void SynthesiseGranuleColumns(SynthesisState* state, const float* columns, uint8_t* output,
                              int channel, int channels) {
  if (channels == 1) {
    SynthesiseColumns(state->ring[0], &state->ringOffset[0], columns, output, 64, 2, 0);
  } else {
    SynthesiseColumns(state->ring[channel], &state->ringOffset[channel], columns,
                      output + 2 * channel, 128, 4, channel);
  }
}

}  // namespace vsa
