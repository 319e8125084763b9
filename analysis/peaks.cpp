// Peak readout: the strongest bin and a three-point parabola through its log magnitude.
#include "analysis/peaks.h"

#include <cmath>

namespace vsa {

bool FindPeak(const double* magnitudes, int half, double sampleRate, PeakReading* peak) {
  peak->bin = -1;
  peak->offsetBins = 0.0;
  peak->frequencyHz = 0.0;
  peak->levelDb = -HUGE_VAL;
  if (magnitudes == nullptr || half <= 0) return false;
  int best = -1;
  for (int k = 0; k < half; ++k) {
    const double m = magnitudes[k];
    if (std::isfinite(m) && m > 0.0 && (best < 0 || m > magnitudes[best])) best = k;
  }
  if (best < 0) return false;
  double offset = 0.0;
  double level = std::log(magnitudes[best]);
  // The edge bins and neighbours at zero (log minus infinity) keep the bin itself.
  if (best > 0 && best + 1 < half) {
    const double left = magnitudes[best - 1], right = magnitudes[best + 1];
    if (std::isfinite(left) && std::isfinite(right) && left > 0.0 && right > 0.0) {
      const double a = std::log(left), b = level, c = std::log(right);
      const double curve = a - 2.0 * b + c;
      if (curve < 0.0) {
        offset = 0.5 * (a - c) / curve;
        if (offset > 0.5) offset = 0.5;
        if (offset < -0.5) offset = -0.5;
        level = b - 0.25 * (a - c) * offset;
      }
    }
  }
  peak->bin = best;
  peak->offsetBins = offset;
  peak->frequencyHz = (best + offset) * sampleRate / (2.0 * half);
  peak->levelDb = level * (20.0 / std::log(10.0));
  return true;
}

}  // namespace vsa
