// Peaks of a magnitude spectrum refined between bins, the note a frequency is nearest to,
// and the harmonics of the strongest peak.
#pragma once
#include <cstddef>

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

// Where a window's main lobe falls to half its height (-6 dB), as a width in bins: two
// tones closer than this merge into one lobe. WINDOW_ constants; others count as rect.
double MainLobeWidthBins(int window);
// From the lobe's centre to its first zero, in bins (1 rect, 2 Hanning and Hamming, 3 Blackman).
int MainLobeReachBins(int window);

// The strongest local maxima of bins 0 .. half-1, strongest bin first, each refined as
// FindPeak refines and at least MainLobeWidthBins(window) from every stronger one (refined
// positions), so one tone is one peak. The first is FindPeak's. Returns how many were
// found, 0 .. maxCount.
int FindPeaks(const double* magnitudes, int half, double sampleRate, int window, PeakReading* peaks, int maxCount);

struct NoteReading {
  char name[16];      // "A4", "D#6"; empty when there is no note
  double exactCents;  // -50 .. +50 from that note
  int cents;          // the same, rounded
};

// The equal-tempered note nearest to frequencyHz with A4 at a4Hz. False (an empty name)
// for a frequency or A4 that is not positive and finite, and for notes below C0.
bool NoteOf(double frequencyHz, double a4Hz, NoteReading* note);
// "D#6 -16", "A4 +0"; "- -" when there is no note. Terminated, cut to size; returns the
// length.
size_t FormatNote(const NoteReading& note, char* text, size_t size);

enum { HARMONIC_LAST = 10 };

struct HarmonicReading {
  PeakReading fundamental;  // FindPeak's strongest peak
  int count;                // harmonics 2 .. count + 1 lie below half the rate
  PeakReading harmonics[HARMONIC_LAST - 1];  // [h - 2]: found beside h x the fundamental
  double relativeDb[HARMONIC_LAST - 1];      // their levels minus the fundamental's
  double thd;                // sqrt(sum of the harmonics' squared magnitudes) / fundamental
  double thdPlusNoise;       // sqrt(power outside the fundamental's and DC's main lobes /
                             // power in the fundamental's main lobe)
};

// The harmonics 2 .. 10 of the strongest peak of bins 0 .. half (n/2 + 1 magnitudes, DC to
// the Nyquist bin). Each harmonic is the strongest bin within one of h x the fundamental,
// refined the same way. False when there is no peak, when the peak lies so low that its
// second harmonic's lobe would touch its own, or when no harmonic is below half the rate.
bool MeasureHarmonics(const double* magnitudes, int half, double sampleRate, int window, HarmonicReading* out);

}  // namespace vsa
