// Window functions and a radix-2 complex FFT on split real/imaginary arrays of doubles.
// Both work in place on caller-owned arrays; nothing is allocated per call.
#pragma once

namespace vsa {

enum { WINDOW_HANNING = 0, WINDOW_HAMMING = 1, WINDOW_BLACKMAN = 2, WINDOW_RECT = 3 };
enum { FFT_MAX_LOG2 = 12, FFT_MAX_POINTS = 1 << FFT_MAX_LOG2 };

// Multiplies data[i] by the periodic window w(i), i = 0..n-1. Any type other than
// Hanning, Hamming or Blackman leaves the data untouched.
void ApplyWindow(double* data, int n, int type);

// Transforms 2^log2n points in place. direction 1: forward, unscaled; -1: inverse with the
// 1/n scaling; any other value: inverse without scaling. False (nothing done) when the
// tables are not allocated or log2n is outside 0..12.
bool Fft(double* re, double* im, int log2n, int direction);

// Several threads transforming at once: PrepareFft builds the tables for one length (and
// allocates the store), then FftWithScratch may run on any thread for that length, each
// with `stage` scratch of its own (2^log2n doubles); it only reads the tables. False when
// the tables are not built for log2n. Fft itself uses the store's own scratch and may
// rebuild the tables, so it stays with one thread.
bool PrepareFft(int log2n);
bool FftWithScratch(double* re, double* im, int log2n, int direction, double* stage);

// The one table store (3 x 4096 doubles: sine, cosine, bit-reversal scratch), rebuilt lazily
// per length. Alloc is a no-op when the store exists; false when memory is short.
bool AllocFftTables();
void FreeFftTables();

}  // namespace vsa
