// Tables computed once at start-up by MpegBuildTables, shared read-only by every decoder.
#pragma once
#include <cstdint>

namespace vsa {

const int kPow43Max = 8206;

// A count-1 quadruple with its signs, found from the next bits in one look-up: the four
// values (-1, 0 or 1) and the bits that code and signs take.
struct Count1Quad {
  int8_t value[4];
  uint8_t bits;
};

struct MpegComputedTables {
  // 0.5 / cos(k pi / (4 n)) for n = 16, 8, 4, 2, 1 and odd k < 2n, in that order.
  float synthesisCos[31];
  // Layer I: 2 / (2^n - 1) for samples of n = 2..16 bits.
  float layer1Factor[15];
  // Layer II: 2 / L for the levels L of quantisation classes 1..17 (entry 0 unused).
  float layer2Factor[18];
  // Layers I and II: 65536 x 2^(-i / 3), the scale factors at a full scale of 32768.
  float scaleFactor[64];
  // Grouped code words of 3, 5 and 9 levels: (v mod L, v / L mod L, v / L^2 mod L) - (L - 1)
  // / 2 for row v; the rows past L^3 keep every 5-, 7- and 10-bit word inside its table.
  float degroup3[32][3];
  float degroup5[128][3];
  float degroup9[1024][3];
  // 2^((i - 156) / 4); global_gain g (M/S lowered by 2) uses entry g + 6.
  float globalGain[262];
  // 2^(-(1 + scalefac_scale) / 2 * (scalefac + pretab)) by [scale][pretab][scalefac].
  float scaleGain[2][4][32];
  // x^(4/3) for every magnitude Huffman decoding can give (15 + 2^13 - 1).
  float pow43[kPow43Max + 1];
  // Count-1 quadruples by the next 10 bits (table A) or 8 bits (table B).
  Count1Quad count1A[1024];
  Count1Quad count1B[256];
  // 2^(-2 i).
  float subblockGain[8];
  // Alias butterflies: cs = 1 / sqrt(1 + c^2), ca = c / sqrt(1 + c^2).
  float aliasCs[8];
  float aliasCa[8];
  // The standard's four IMDCT windows: normal, start, short (first 12), stop.
  float imdctWindow[4][36];
  // The 18-point DCT-IV behind the long IMDCT runs as a 9-point complex DFT: inputs are
  // turned by exp(-i pi (n + 1/4) / 18), outputs by exp(-i pi k / 18); (re, im) pairs.
  float imdctPre[9][2];
  float imdctPost[9][2];
  // exp(-2 pi i m / 9), the twiddles between the two 3-point stages of the 9-point DFT.
  float imdctTwiddle[5][2];
  // cos(pi / 24 (2i + 1 + 6)(2k + 1)) times the short window, by [k][i]: the 12-point IMDCT.
  float imdctShort[6][12];
  // MPEG-1 intensity factors (kL, kR) by [M/S][position].
  float intensity1[2][8][2];
  // MPEG-2/2.5 intensity factors (kL, kR) by [intensity_scale][M/S][2^slen - 1 + position].
  float intensity2[2][2][64][2];
};

extern MpegComputedTables gMpegTables;

// Builds every computed table (synthesis, Layer I, Layer II, Layer III). Runs once; later calls
// return at once.
void MpegBuildTables();

}  // namespace vsa
