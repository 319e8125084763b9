// Window functions and a radix-2 complex FFT on split real/imaginary arrays of doubles.
// Both work in place on caller-owned arrays; nothing is allocated per call.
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
// per length. Alloc is a no-op when the store exists; false when memory is short.
bool AllocFftTables();
void FreeFftTables();
bool AllocFftTables(FftTables* tables);
// The process-wide tables the functions without a record use.
FftTables* SharedFftTables();
void FreeFftTables(FftTables* tables);

}  // namespace vsa
