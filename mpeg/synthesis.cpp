#include "mpeg/synthesis.h"

#include <algorithm>
#include <cstring>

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
// ones neighbouring pairs of the half-size DCT of the scaled differences.
template <int N>
struct DctStage {
  static inline void Run(const float* x, float* y, const float* c) {
    constexpr int H = N / 2;
    float a[H], b[H], ya[H], yb[H];
    for (int i = 0; i < H; ++i) {
      a[i] = x[i] + x[N - 1 - i];
      b[i] = (x[i] - x[N - 1 - i]) * c[i];
    }
    DctStage<H>::Run(a, ya, c + H);
    DctStage<H>::Run(b, yb, c + H);
    for (int m = 0; m < H - 1; ++m) {
      y[2 * m] = ya[m];
      y[2 * m + 1] = yb[m] + yb[m + 1];
    }
    y[N - 2] = ya[H - 1];
    y[N - 1] = yb[H - 1];
  }
};

template <>
struct DctStage<1> {
  static inline void Run(const float* x, float* y, const float*) { y[0] = x[0]; }
};

void SynthesisDct32(const float* x, float* y) { DctStage<32>::Run(x, y, gMpegTables.synthesisCos); }

static inline void PutSample(uint8_t* out, int16_t v) {
  uint16_t u = static_cast<uint16_t>(v);
  out[0] = static_cast<uint8_t>(u);
  out[1] = static_cast<uint8_t>(u >> 8);
}

// One time slot of one channel: matrix 32 subband samples into the ring, window 16 slots
// into 32 output samples, step the ring back. stride is in bytes.
static inline void SynthesiseSlot(float* ring, int32_t* offset, const float* x, uint8_t* out,
                                  int stride) {
  float y[32];
  SynthesisDct32(x, y);
  float* s = ring + *offset;
  // Slot layout: y[16..31], then y[0], then y[15] down to y[1].
  for (int m = 0; m < 16; ++m) s[m] = y[16 + m];
  s[16] = y[0];
  for (int j = 1; j < 16; ++j) s[16 + j] = y[16 - j];

  float lo[16], hi[16];
  for (int j = 0; j < 16; ++j) lo[j] = hi[j] = 0.0f;
  const float* w = kSynthesisWindow;
  float first = 0.0f;
  const int base = *offset;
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

  float outF[32];
  for (int j = 0; j < 16; ++j) outF[j] = lo[j];
  outF[16] = hi[0];
  for (int j = 1; j < 16; ++j) outF[32 - j] = hi[j];
  // Clip, then truncate: written as plain loops so they become packed instructions.
  int16_t pcm[32];
  for (int j = 0; j < 32; ++j)
    pcm[j] = static_cast<int16_t>(
        static_cast<int32_t>(std::min(32767.0f, std::max(-32768.0f, outF[j]))));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (stride == 2) {
    memcpy(out, pcm, sizeof pcm);
  } else {
    for (int j = 0; j < 32; ++j) memcpy(out + j * stride, &pcm[j], 2);
  }
#else
  for (int j = 0; j < 32; ++j) PutSample(out + j * stride, pcm[j]);
#endif
  *offset = (*offset - 32) & 511;
}

void SynthesiseFrameMono(SynthesisState* state, const float* samples, uint8_t* output, int slots) {
  for (int t = 0; t < slots; ++t)
    SynthesiseSlot(state->ring[0], &state->ringOffset[0], samples + 64 * t, output + 64 * t, 2);
}

void SynthesiseFrameStereo(SynthesisState* state, const float* samples, uint8_t* output,
                           int slots) {
  for (int t = 0; t < slots; ++t) {
    float left[32], right[32];
    const float* row = samples + 64 * t;
    for (int i = 0; i < 32; ++i) {
      left[i] = row[2 * i];
      right[i] = row[2 * i + 1];
    }
    // Both channels step one common offset.
    int32_t offset = state->ringOffset[0];
    SynthesiseSlot(state->ring[0], &offset, left, output + 128 * t, 4);
    offset = state->ringOffset[0];
    SynthesiseSlot(state->ring[1], &offset, right, output + 128 * t + 2, 4);
    state->ringOffset[0] = offset;
  }
}

void SynthesiseGranuleMono(SynthesisState* state, const float* block, uint8_t* output) {
  for (int t = 0; t < 18; ++t)
    SynthesiseSlot(state->ring[0], &state->ringOffset[0], block + 32 * t, output + 64 * t, 2);
}

void SynthesiseGranuleStereo(SynthesisState* state, const float* block, uint8_t* output,
                             int channel) {
  uint8_t* out = output + 2 * channel;
  for (int t = 0; t < 18; ++t)
    SynthesiseSlot(state->ring[channel], &state->ringOffset[channel], block + 32 * t, out + 128 * t,
                   4);
}

}  // namespace vsa
