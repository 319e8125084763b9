// The tables of one real-input transform length, shared by the lane builds of the
// transform. Built once per length (analysis/fft.cpp) and never changed afterwards.
#pragma once

namespace vsa {

struct RealFftTables {
  int log2n;                // the real frame: n = 2^log2n samples
  int m;                    // n/2, the length of the complex transform
  const double* twiddles;   // per radix-4 stage of length len: six runs of len/4 (w^p, w^2p, w^3p as re, im)
  const double* splitCos;   // m/2 + 1: cos(2 pi k / n)
  const double* splitSin;   // m/2 + 1: -sin(2 pi k / n)
};

// out[0..m] from samples[0..n) times window (null: none); scratch holds 4m + 72 doubles. Power
// adds |X[k]|^2 to out, magnitudes writes |X[k]|.
void RealMagnitudesScalar(const RealFftTables& t, const double* window, const double* samples, double* scratch,
                          double* out);
void RealPowerScalar(const RealFftTables& t, const double* window, const double* samples, double* scratch,
                     double* out);
void RealMagnitudesSse2(const RealFftTables& t, const double* window, const double* samples, double* scratch,
                        double* out);
void RealPowerSse2(const RealFftTables& t, const double* window, const double* samples, double* scratch, double* out);
void RealMagnitudesAvx2(const RealFftTables& t, const double* window, const double* samples, double* scratch,
                        double* out);
void RealPowerAvx2(const RealFftTables& t, const double* window, const double* samples, double* scratch, double* out);

}  // namespace vsa
