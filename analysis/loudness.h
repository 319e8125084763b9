// Loudness by ITU-R BS.1770-4 and EBU R 128 (K-weighting, 400 ms momentary and 3 s
// short-term windows, gated integrated loudness, the loudness range of EBU Tech 3342), and
// the true peak, 4x oversampled. Both meters take interleaved blocks of samples as
// fractions of full scale and keep memory fixed from start to end: the gating and the
// range work on histograms of 0.01 LU bins, so a file of any length costs the same.
#pragma once
#include <cstdint>

namespace vsa {

// y = b0 x + b1 x[-1] + b2 x[-2] - a1 y[-1] - a2 y[-2]
struct Biquad {
  double b0, b1, b2, a1, a2;
};

// The two stages of the K-weighting for a sample rate: the high shelf (head effects) and
// the high pass, from their analog prototypes by the bilinear transform, so that every
// rate gets the response BS.1770 tabulates for 48 kHz.
void KWeightingFilters(double sampleRate, Biquad* shelf, Biquad* highPass);

// The weight BS.1770 gives channel `index` (0-based) of a file of `channels` channels in
// WAVE order: 1.41 for the surround pair of 5.0 (L R C Ls Rs) and 5.1 (L R C LFE Ls Rs), 0
// for the LFE of 5.1, 1 everywhere else.
double LoudnessChannelWeight(int index, int channels);

// Histogram bins from the absolute gate (-70 LUFS) up to +50 LUFS, 0.01 LU wide unless
// the meter is made with others; a value above the top goes into the top bin (its energy
// is still counted exactly).
const double LOUDNESS_GATE_LUFS = -70.0;
const double LOUDNESS_SPAN_LU = 120.0;
const double LOUDNESS_BIN_LU = 0.01;

struct LoudnessMeter {
  int channels;
  uint32_t sampleRate;
  int bins;                 // histogram bins
  double binLu;             // their width
  Biquad shelf, highPass;
  double* state;            // 6 per channel: x[-1], x[-2] into the shelf, its y[-1], y[-2]
                            // (the high pass' inputs), the high pass' own y[-1], y[-2]
  double* weight;           // per channel
  uint64_t frames;          // frames taken so far
  uint64_t subBlocks;       // 100 ms sub-blocks completed
  uint64_t subEnd;          // the frame at which the current sub-block ends
  double subSum;            // weighted squares of the current sub-block
  double ringSum[30];       // the last 30 sub-blocks: weighted squares
  uint32_t ringFrames[30];  // and their lengths in frames
  // Gating blocks (400 ms, a new one every 100 ms) above the absolute gate.
  double* blockEnergy;      // bins: summed mean squares of the blocks in each bin
  uint64_t* blockCount;     // bins
  double blockEnergySum;    // of all of them
  uint64_t blocks;
  // Short-term values (3 s, a new one every 100 ms) above the absolute gate.
  uint64_t* shortCount;     // bins
  double shortEnergySum;
  uint64_t shorts;
  double maxMomentary;      // largest mean square of a 400 ms block; -1 before the first
  double maxShortTerm;      // of a 3 s window; -1 before the first
};

// What a meter read. A figure that is not defined (silence, a file shorter than the
// window) has its `has` flag clear.
struct LoudnessReading {
  bool hasIntegrated, hasRange, hasMomentary, hasShortTerm;
  double integratedLufs;
  double rangeLu;
  double maxMomentaryLufs;
  double maxShortTermLufs;
};

// False when memory is short or the arguments make no meter (no channels, no rate);
// the meter is then empty and FreeLoudnessMeter may still be called.
// binLu: the width of the histogram bins (0.001 to 1 LU), which only the gates' decisions
// and the range's percentiles are rounded to.
bool InitLoudnessMeter(LoudnessMeter* meter, int channels, uint32_t sampleRate, double binLu = LOUDNESS_BIN_LU);
void FreeLoudnessMeter(LoudnessMeter* meter);
// `frames` frames of meter->channels samples each.
void AddLoudness(LoudnessMeter* meter, const double* interleaved, uint32_t frames);
// The same with frames `stride` samples apart, of which the meter takes its channels from
// the first: a meter of one channel measures channel c of a file with in + c and the
// file's channel count as stride.
void AddLoudnessStrided(LoudnessMeter* meter, const double* in, uint32_t frames, int stride);
LoudnessReading ReadLoudness(const LoudnessMeter& meter);

// ---- True peak ----
enum { TRUE_PEAK_FACTOR = 4, TRUE_PEAK_TAPS = 48 };  // taps per phase of the interpolator

struct TruePeakMeter {
  int channels;
  double taps[TRUE_PEAK_FACTOR - 1][TRUE_PEAK_TAPS];  // phases 1..3; phase 0 is the sample
  double* history;  // per channel, 2 x TRUE_PEAK_TAPS: each sample written twice so that
                    // the last TRUE_PEAK_TAPS are always in a row
  int at;           // where the next sample goes, 0 .. TRUE_PEAK_TAPS - 1
  double* peak;     // per channel, the largest magnitude seen, linear
};

bool InitTruePeakMeter(TruePeakMeter* meter, int channels);
void FreeTruePeakMeter(TruePeakMeter* meter);
void AddTruePeak(TruePeakMeter* meter, const double* interleaved, uint32_t frames);
// Runs the last samples out through the interpolator (the values between the last real
// samples and the silence after them). Call once, after the last block.
void FinishTruePeak(TruePeakMeter* meter);
// A channel's true peak, linear (0 for silence).
double TruePeakOf(const TruePeakMeter& meter, int channel);

// 10 log10 of a power (mean square) as LUFS, with the -0.691 dB of BS.1770.
double LufsOfPower(double meanSquare);

}  // namespace vsa
