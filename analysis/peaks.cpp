// Peak readout: local maxima refined by a three-point parabola through their log
// magnitudes, their notes, and the harmonics of the strongest one.
#include "analysis/peaks.h"

#include <cmath>
#include <cstdio>

#include "analysis/fft.h"

namespace vsa {
namespace {

// A magnitude as the comparisons see it: anything not positive and finite is nothing.
double Usable(double m) { return std::isfinite(m) && m > 0.0 ? m : 0.0; }

// Refines bin `bin` of magnitudes[0 .. count-1]; n = 2 x half points.
void Refine(const double* magnitudes, int count, int bin, int half, double sampleRate, PeakReading* peak) {
  double offset = 0.0;
  double level = std::log(magnitudes[bin]);
  // The edge bins and neighbours at zero (log minus infinity) keep the bin itself.
  if (bin > 0 && bin + 1 < count) {
    const double left = magnitudes[bin - 1], right = magnitudes[bin + 1];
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
  peak->bin = bin;
  peak->offsetBins = offset;
  peak->frequencyHz = (bin + offset) * sampleRate / (2.0 * half);
  peak->levelDb = level * (20.0 / std::log(10.0));
}

void Clear(PeakReading* peak) {
  peak->bin = -1;
  peak->offsetBins = 0.0;
  peak->frequencyHz = 0.0;
  peak->levelDb = -HUGE_VAL;
}

// Rising from the left and not falling to the right: a plateau counts once, at its start,
// as FindPeak takes the first of equal strongest bins.
bool IsLocalMaximum(const double* magnitudes, int half, int k) {
  const double v = Usable(magnitudes[k]);
  return v > 0.0 && (k == 0 || v > Usable(magnitudes[k - 1])) && (k + 1 == half || v >= Usable(magnitudes[k + 1]));
}

double Power(const double* magnitudes, int k) {
  const double v = Usable(magnitudes[k]);
  return v * v;
}

}  // namespace

bool FindPeak(const double* magnitudes, int half, double sampleRate, PeakReading* peak) {
  Clear(peak);
  if (magnitudes == nullptr || half <= 0) return false;
  int best = -1;
  for (int k = 0; k < half; ++k) {
    const double m = magnitudes[k];
    if (std::isfinite(m) && m > 0.0 && (best < 0 || m > magnitudes[best])) best = k;
  }
  if (best < 0) return false;
  Refine(magnitudes, half, best, half, sampleRate, peak);
  return true;
}

double MainLobeWidthBins(int window) {
  // Half height of the periodic windows' lobes, found numerically from their closed forms.
  switch (window) {
    case WINDOW_HANNING: return 2.00;
    case WINDOW_HAMMING: return 1.82;
    case WINDOW_BLACKMAN: return 2.30;
    default: return 1.21;
  }
}

int MainLobeReachBins(int window) {
  switch (window) {
    case WINDOW_HANNING:
    case WINDOW_HAMMING: return 2;
    case WINDOW_BLACKMAN: return 3;
    default: return 1;
  }
}

int FindPeaks(const double* magnitudes, int half, double sampleRate, int window, PeakReading* peaks, int maxCount) {
  if (magnitudes == nullptr || peaks == nullptr || half <= 0 || maxCount <= 0) return 0;
  const double width = MainLobeWidthBins(window);
  int found = 0;
  // Candidates in order of strength (the lower bin first among equals), one per pass: each
  // pass takes the strongest one after the last it looked at.
  double lastLevel = HUGE_VAL;
  int lastBin = -1;
  while (found < maxCount) {
    int best = -1;
    for (int k = 0; k < half; ++k) {
      if (!IsLocalMaximum(magnitudes, half, k)) continue;
      const double v = magnitudes[k];
      if (!(v < lastLevel || (v == lastLevel && k > lastBin))) continue;
      if (best < 0 || v > magnitudes[best]) best = k;
    }
    if (best < 0) break;
    lastLevel = magnitudes[best];
    lastBin = best;
    PeakReading candidate;
    Refine(magnitudes, half, best, half, sampleRate, &candidate);
    const double at = candidate.bin + candidate.offsetBins;
    bool apart = true;
    for (int j = 0; j < found && apart; ++j) apart = std::fabs(at - (peaks[j].bin + peaks[j].offsetBins)) >= width;
    if (apart) peaks[found++] = candidate;
  }
  return found;
}

bool NoteOf(double frequencyHz, double a4Hz, NoteReading* note) {
  static const char* const names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  note->name[0] = 0;
  note->exactCents = 0.0;
  note->cents = 0;
  if (!(std::isfinite(frequencyHz) && frequencyHz > 0.0 && std::isfinite(a4Hz) && a4Hz > 0.0)) return false;
  // MIDI numbering: A4 is 69, C0 is 12, twelve to the octave.
  const double x = 69.0 + 12.0 * std::log2(frequencyHz / a4Hz);
  const double nearest = std::floor(x + 0.5);
  if (!(nearest >= 12.0 && nearest < 1200.0)) return false;
  const int number = static_cast<int>(nearest);
  snprintf(note->name, sizeof note->name, "%s%d", names[number % 12], number / 12 - 1);
  note->exactCents = 100.0 * (x - nearest);
  note->cents = static_cast<int>(std::lround(note->exactCents));
  return true;
}

size_t FormatNote(const NoteReading& note, char* text, size_t size) {
  if (size == 0) return 0;
  const int n = note.name[0] != 0 ? snprintf(text, size, "%s %+d", note.name, note.cents) : snprintf(text, size, "- -");
  if (n < 0) {
    text[0] = 0;
    return 0;
  }
  return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

bool MeasureHarmonics(const double* magnitudes, int half, double sampleRate, int window, HarmonicReading* out) {
  out->count = 0;
  out->thd = 0.0;
  out->thdPlusNoise = 0.0;
  for (int h = 0; h < HARMONIC_LAST - 1; ++h) {
    Clear(&out->harmonics[h]);
    out->relativeDb[h] = -HUGE_VAL;
  }
  if (!FindPeak(magnitudes, half, sampleRate, &out->fundamental)) return false;
  const int reach = MainLobeReachBins(window);
  const double f0 = out->fundamental.bin + out->fundamental.offsetBins;  // in bins
  if (f0 < 2.0 * reach) return false;
  const double a1 = std::pow(10.0, out->fundamental.levelDb / 20.0);
  double squares = 0.0;
  for (int h = 2; h <= HARMONIC_LAST; ++h) {
    const double target = h * f0;
    if (target >= half) break;  // half the rate
    const int centre = static_cast<int>(std::floor(target + 0.5));
    int best = -1;
    for (int k = centre - 1; k <= centre + 1; ++k)
      if (k >= 0 && k <= half && Usable(magnitudes[k]) > 0.0 && (best < 0 || magnitudes[k] > magnitudes[best])) best = k;
    PeakReading& p = out->harmonics[h - 2];
    if (best >= 0) {
      Refine(magnitudes, half + 1, best, half, sampleRate, &p);
      const double a = std::pow(10.0, p.levelDb / 20.0);
      squares += a * a;
      out->relativeDb[h - 2] = p.levelDb - out->fundamental.levelDb;
    }
    ++out->count;
  }
  if (out->count == 0) return false;
  out->thd = std::sqrt(squares) / a1;
  // Power by bins. The Nyquist bin has no mirror image, so it counts half as the others.
  double lobe = 0.0, rest = 0.0;
  for (int k = reach + 1; k <= half; ++k) {
    const double p = Power(magnitudes, k) * (k == half ? 0.5 : 1.0);
    if (std::fabs(k - f0) <= reach)
      lobe += p;
    else
      rest += p;
  }
  out->thdPlusNoise = lobe > 0.0 ? std::sqrt(rest / lobe) : 0.0;
  return true;
}

}  // namespace vsa
