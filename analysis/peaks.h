// The strongest bin of a magnitude spectrum, refined between bins.
#pragma once

namespace vsa {

struct PeakReading {
  int bin;             // strongest bin, -1 when the spectrum holds nothing above zero
  double offsetBins;   // refinement from the bin, -0.5 .. 0.5
  double frequencyHz;  // (bin + offsetBins) x sampleRate / n
  double levelDb;      // 20 log10 of the refined magnitude
};

// Looks at bins 0 .. half-1 of `magnitudes`, n = 2 x half points at sampleRate. The peak
// is refined by a parabola through the log magnitudes of the strongest bin and its two
// neighbours (exact for a Gaussian lobe, close for the usual windows). False when there
// is no positive, finite magnitude.
bool FindPeak(const double* magnitudes, int half, double sampleRate, PeakReading* peak);

}  // namespace vsa
