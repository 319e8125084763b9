// Polyphase synthesis filterbank shared by all three layers, and the 16-bit PCM output.
#pragma once
#include <cstdint>

namespace vsa {

typedef int16_t (*SampleConverter)(float value);

struct SynthesisState {
  int32_t ringOffset[2];           // newest slot of each ring, multiple of 32 in 0..480
  // Matrixed values of the last 16 slots, 32 per slot, held twice (the second copy 512
  // floats on) so that the window reads them in one run.
  alignas(16) float ring[2][1024];
  SampleConverter convert;         // float (16-bit scale) -> output sample
  int32_t bytesPerSample;          // 2
};

// Truncates toward zero, then clips to -32768..32767.
int16_t ConvertSample16(float value);

void SynthesisReset(SynthesisState* state);
void SynthesisSetOutput(SynthesisState* state, int width);

// Layers I and II: `slots` time slots (a multiple of 4) of each channel, subband-major:
// subband k of slot t of channel ch at columns[(32 * ch + k) * slots + t], 16-byte aligned.
// Both channels step one common ring offset. Output: 16-bit little-endian, interleaved for two.
void SynthesiseFrameColumns(SynthesisState* state, const float* columns, int slots, int channels,
                            uint8_t* output);
// Layer III: 18 slots of 32 subband samples of one channel.
void SynthesiseGranuleMono(SynthesisState* state, const float* block, uint8_t* output);
void SynthesiseGranuleStereo(SynthesisState* state, const float* block, uint8_t* output,
                             int channel);

// Subband-major granule of one channel: subband k of slot t at k * kSynthesisColumnStride
// + t, 16-byte aligned, slots 18 and 19 zero. channels: of the output (1 or 2).
const int kSynthesisColumnStride = 20;
void SynthesiseGranuleColumns(SynthesisState* state, const float* columns, uint8_t* output,
                              int channel, int channels);

// Tests: true runs the plain build of the synthesis even where the processor offers a
// wider one (which must write the same samples); false goes back to the processor's choice.
void SynthesisUsePlainCode(bool plain);

// The 32-point DCT the matrixing uses: y[m] = sum x[k] cos(m (2k + 1) pi / 64).
void SynthesisDct32(const float* x, float* y);

}  // namespace vsa
