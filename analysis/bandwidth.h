// The effective bandwidth of a whole file and what its shape says about where the audio
// came from. Every frame of BANDWIDTH_FRAME samples of each channel is transformed
// (Blackman window, no overlap); a frame with signal gives its highest bin above its own
// noise floor, and the file's bandwidth is the 95th percentile of those over all frames,
// so a few stray peaks do not count. The long-term average spectrum then tells a lossy
// encoder's low-pass (a fall of 40 dB or more within a few hundred Hz, nothing above it)
// from a file that simply holds no high frequencies. Memory is fixed at start.
#pragma once
#include <cstdint>

namespace vsa {

struct RealFft;

enum {
  BANDWIDTH_FRAME_LOG2 = 12,
  BANDWIDTH_FRAME = 1 << BANDWIDTH_FRAME_LOG2,
  BANDWIDTH_BINS = BANDWIDTH_FRAME / 2 + 1,  // DC to half the rate
};

enum BandwidthVerdict {
  BANDWIDTH_NO_SIGNAL = 0,  // no frame with signal: silence, or shorter than a frame
  BANDWIDTH_FULL,           // reaches near half the sample rate
  BANDWIDTH_LIMITED,        // stops lower, without a lossy encoder's edge
  BANDWIDTH_LOSSY,          // a steep cut-off with nothing above it
};

// The fraction of half the sample rate a bandwidth must reach to be full.
const double BANDWIDTH_FULL_FRACTION = 0.95;
// The fall at the cut-off that marks a lossy encoder's low-pass, dB.
const double BANDWIDTH_LOSSY_FALL_DB = 40.0;

struct BandwidthMeter {
  int channels;
  uint32_t sampleRate;
  double* pending;        // channels x BANDWIDTH_FRAME: the frame being gathered
  uint32_t filled;        // samples of it per channel
  const RealFft* fft;     // the Blackman-weighted transform of one frame
  double* scratch;        // the transform's own
  double* power;          // BANDWIDTH_BINS: the last frame's power spectrum
  double fullScale;       // a full-scale sine's power in its bin
  double* average;        // channels x BANDWIDTH_BINS: power summed over frames with signal
  uint64_t* highest;      // channels x BANDWIDTH_BINS: frames by their highest bin
  uint64_t* signalFrames; // per channel: frames with signal
  uint64_t* frames;       // per channel: whole frames seen
};

bool InitBandwidthMeter(BandwidthMeter* meter, int channels, uint32_t sampleRate);
void FreeBandwidthMeter(BandwidthMeter* meter);
// Samples after the last whole frame stay out of the figures.
void AddBandwidth(BandwidthMeter* meter, const double* interleaved, uint32_t frames);

// The highest bin of one frame's power spectrum (BANDWIDTH_BINS values, relative to
// fullScale) above the frame's noise floor: the spectrum is smoothed over nine bins, its
// floor is its lowest level, and a bin counts when it stands 20 dB above the floor and
// within 30 dB of the frame's highest level (whichever is lower, but above -150 dB), so
// a spectrum that spans less than that reaches to the top. -1 for a frame without signal
// (nothing above -120 dB).
int HighestBinAboveFloor(const double* power, double fullScale);

struct BandwidthReading {
  bool hasSignal;
  double bandwidthHz;  // the 95th percentile of the frames' highest bins
  int verdict;         // BandwidthVerdict
  double fallDb;       // how far the long-term spectrum falls at the cut-off (0 when no
                       // empty band lies above it)
  uint64_t frames;     // frames with signal the figures come from
};
// One channel's figures, or (channel -1) those of all channels taken together.
BandwidthReading ReadBandwidth(const BandwidthMeter& meter, int channel);

// The MP3 bit rates whose encoders typically cut off at about this frequency (44.1 and
// 48 kHz): "128 kbit/s".
const char* TypicalBitRates(double cutoffHz);

}  // namespace vsa
