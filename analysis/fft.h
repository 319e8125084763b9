// Window functions, a radix-2 complex FFT on split real/imaginary arrays of doubles, and
// the real-input transform the analysis and the spectrogram use: a weighted frame of n
// samples through the n/2-point complex FFT and the split into bins 0..n/2.
#pragma once
#include <cstdint>

namespace vsa {

enum { WINDOW_HANNING = 0, WINDOW_HAMMING = 1, WINDOW_BLACKMAN = 2, WINDOW_RECT = 3 };
enum { FFT_MAX_LOG2 = 12, FFT_MAX_POINTS = 1 << FFT_MAX_LOG2 };

// Multiplies data[i] by the periodic window w(i), i = 0..n-1. Any type other than
// Hanning, Hamming or Blackman leaves the data untouched.
void ApplyWindow(double* data, int n, int type);

// The twiddle and bit-reversal tables of one caller: 3 x 4096 doubles (sine, cosine and a
// per-stage scratch part), rebuilt when the length changes. Two threads never share one.
struct FftTables {
  double* block;                       // owned; nullptr until allocated
  int cachedLog2;                      // length the tables were built for; -1 after allocation
  uint16_t reversed[FFT_MAX_POINTS];   // i with its log2n low bits reversed
};

// Transforms 2^log2n points in place. direction 1: forward, unscaled; -1: inverse with the
// 1/n scaling; any other value: inverse without scaling. False (nothing done) when the
// tables are not allocated or log2n is outside 0..12.
bool Fft(double* re, double* im, int log2n, int direction);
// The same on tables of the caller's own.
bool Fft(FftTables* tables, double* re, double* im, int log2n, int direction);

// The one table store (3 x 4096 doubles: sine, cosine, bit-reversal scratch), rebuilt lazily
// per length. Alloc is a no-op when the store exists; false when memory is short. The real
// transform's tables are refused (GetRealFft gives null) while the store is freed.
bool AllocFftTables();
void FreeFftTables();
bool AllocFftTables(FftTables* tables);
// The process-wide tables the functions without a record use.
FftTables* SharedFftTables();
void FreeFftTables(FftTables* tables);

// ---- The real-input transform ----------------------------------------------------------
enum { REAL_FFT_MIN_LOG2 = 1, REAL_FFT_MAX_LOG2 = 13, REAL_FFT_MAX_POINTS = 1 << REAL_FFT_MAX_LOG2 };

// The tables of one length and window: twiddles and weights, built on first use and never
// changed or freed afterwards, so any number of threads may share one.
struct RealFft;

// Null when log2n is outside REAL_FFT_MIN_LOG2..MAX, the window is not one of the four,
// the table store is freed, or memory is short. Safe to call from any thread.
const RealFft* GetRealFft(int log2n, int window);

int RealFftPoints(const RealFft* fft);         // n
const double* RealFftWeights(const RealFft* fft);  // the window's n weights (all 1 for rect)

// Doubles of caller-owned scratch one call needs: a little over 2n. Each thread brings its own.
inline int RealFftScratchDoubles(int log2n) { return (2 << log2n) + 72; }

// The magnitudes |X[k]| of bins k = 0..n/2 of samples[0..n) times the window, written to
// magnitudes[0..n/2]; the same bits on every processor.
void WindowedMagnitudes(const RealFft* fft, const double* samples, double* scratch, double* magnitudes);
// The same transform, |X[k]|^2 added to power[0..n/2].
void AddWindowedPower(const RealFft* fft, const double* samples, double* scratch, double* power);

// The lane width the transform runs with here: 4 (AVX2), else 2 (SSE2). For the tests and
// benchmarks, ForceRealFftLanes(1, 2 or 4) picks one (false, nothing changed, where the
// processor lacks it; 0 goes back to the processor's best); not for use while another
// thread transforms.
int RealFftLanes();
bool ForceRealFftLanes(int lanes);

}  // namespace vsa
