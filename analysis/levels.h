// Sample levels of a whole file, per channel: peak, RMS, DC offset and clipping. Fed
// interleaved blocks of samples as fractions of full scale.
#pragma once
#include <cstdint>

namespace vsa {

// A run of this many clipped samples in a row or more is a clipped run.
enum { CLIPPED_RUN_SAMPLES = 3 };

struct ChannelLevels {
  double peak;           // largest magnitude, linear
  double sum;            // of the samples (the DC offset is sum / samples)
  double sumSquares;
  uint64_t samples;
  uint64_t clipped;      // samples at full scale
  uint64_t clippedRuns;  // runs of CLIPPED_RUN_SAMPLES or more of them
  uint64_t run;          // clipped samples in a row up to the last one
};

struct LevelMeter {
  int channels;
  double clipLevel;        // a sample this far from zero or further is at full scale
  ChannelLevels* channel;  // channels records
};

// The smallest magnitude at full scale for a sample layout: for integers of `bits` bits
// the largest positive code, (2^(bits-1) - 1) / 2^(bits-1) (the most negative code, -1,
// counts as well); for float samples 1.0.
double ClipLevelFor(int bits, bool isFloat);

bool InitLevelMeter(LevelMeter* meter, int channels, double clipLevel);
void FreeLevelMeter(LevelMeter* meter);
void AddLevels(LevelMeter* meter, const double* interleaved, uint32_t frames);

// The figures of a channel, or of all channels taken together (channel -1: the largest
// peak, the RMS over every sample, the DC offset furthest from zero, the clipped samples
// and runs of all channels).
struct LevelReading {
  bool hasSamples;     // false when no sample was seen: RMS and DC offset are undefined
  double peak;         // linear
  double rms;          // linear
  double dcOffset;     // fraction of full scale
  uint64_t clipped;
  uint64_t clippedRuns;
};
LevelReading ReadLevels(const LevelMeter& meter, int channel);

}  // namespace vsa
