// Comparing two recordings of one signal (a master and its MP3, a take and its edit): the
// lag that aligns them, their gain difference, and their average spectra and the
// difference of those, all over sample blocks in memory (full scale 1.0).
#pragma once
#include <cstddef>
#include <cstdint>

namespace vsa {

enum {
  COMPARE_FRAME_LOG2 = 12,
  COMPARE_FRAME = 1 << COMPARE_FRAME_LOG2,  // samples per transform of the spectra
  COMPARE_HOP = COMPARE_FRAME / 2,          // transforms overlap by half
  COMPARE_BINS = COMPARE_FRAME / 2 + 1,     // DC to the Nyquist bin
};

// ---- Alignment ---------------------------------------------------------------------------
// The lag is an integer number of frames with B[t + lag] = A[t]: positive when B starts
// later than A (an encoder's delay), negative when it starts earlier (B was cut later).
struct CompareLag {
  int64_t lag;
  double correlation;  // normalised correlation at the lag, -1..1 (0 when nothing to align)
  bool aSilent;        // the excerpt of A holds no signal: the lag is 0, not measured
  bool bSilent;        // the searched part of B holds none
  bool atEdge;         // the best lag is the end of the searched range: maybe beyond it
};

// a: an excerpt of A, aLength samples (a mono mix), starting at some frame s of A.
// b: B from frame s - maxLag on, bLength = aLength + 2 * maxLag samples (zeros where B
// has none). Searches every lag of -maxLag..maxLag for the largest normalised correlation
// by magnitude (a copy of inverted polarity aligns too, with a negative correlation).
// False when memory is short or the lengths do not fit together.
bool FindLag(const double* a, size_t aLength, const double* b, size_t bLength, int64_t maxLag, CompareLag* out);

// ---- Average spectra ---------------------------------------------------------------------
// Power sums of A's and B's aligned transforms (Hann window, COMPARE_FRAME points) and the
// energy of the samples behind the gain. Reset before the first frame.
struct CompareSpectra {
  double powerA[COMPARE_BINS];
  double powerB[COMPARE_BINS];
  uint64_t transforms;  // frame pairs added (each channel's pair counts)
  // Whether a frame of each held a sample other than 0: the shared transform leaks
  // rounding noise (near -340 dB) from one file into the other, which is no sound of B's.
  bool soundA, soundB;
  double energyA, energyB;
  uint64_t samples;     // samples of each file behind the energies
  double window[COMPARE_FRAME];
  double re[COMPARE_FRAME], im[COMPARE_FRAME];  // the transform's own arrays
};

void ResetCompareSpectra(CompareSpectra* s);
// One aligned frame of each file: COMPARE_FRAME samples of one channel each. Needs the
// FFT tables (AllocFftTables); false without them.
bool AddCompareFrame(CompareSpectra* s, const double* a, const double* b);
// count aligned samples of each file into the energies behind the gain.
void AddCompareEnergy(CompareSpectra* s, const double* a, const double* b, size_t count);

// Levels in dB relative to a full-scale sine (the analysis' 0 dB); -HUGE_VAL for a bin
// without power, and for every bin before the first frame. The difference is B - A, NaN
// where either level is -HUGE_VAL.
struct CompareLevels {
  double aDb[COMPARE_BINS];
  double bDb[COMPARE_BINS];
  double differenceDb[COMPARE_BINS];
  // B against A from the energies: +HUGE_VAL when only A is silent, -HUGE_VAL when only B
  // is, NaN when both are.
  double gainDb;
  uint64_t transforms;
};
void FinishCompareSpectra(const CompareSpectra& s, CompareLevels* out);

}  // namespace vsa
