/*
 * Fills one global table set with the constants MPEG audio decoding looks up instead of computing.
 * A single entry point runs four builders, one for the synthesis filterbank and one per layer, and
 * a flag makes later calls return at once. The builders write separate fields and don't read each
 * other's results, but the first call has to finish before a table is read. Values are worked in
 * double and narrowed to float on storing.
 */
#include "mpeg/tables.h"

#include <cmath>

#include "mpeg/tables_data.h"

namespace vsa {

MpegComputedTables gMpegTables;

static bool gTablesBuilt = false;

static void BuildSynthesisTables(MpegComputedTables* t) {
  // 0.5 / cos(k pi / (4n)), the butterfly factors of each halving stage of the DCT.
  int at = 0;
  for (int n = 16; n >= 1; n /= 2)
    for (int k = 1; k < 2 * n; k += 2)
      t->synthesisCos[at++] = static_cast<float>(0.5 / cos(k * M_PI / (4.0 * n)));
}

static void BuildLayer1Tables(MpegComputedTables* t) {
  for (int n = 2; n <= 16; ++n) t->layer1Factor[n - 2] = static_cast<float>(2.0 / ((1 << n) - 1));
  // 2^(-i/3) at the decoder's full scale: the standard's 2.0 x 2^(-i/3) times 32768.
  for (int i = 0; i < 64; ++i) t->scaleFactor[i] = static_cast<float>(65536.0 * pow(2.0, -i / 3.0));
}

// Splits v into three base-L digits, lowest first, and centres each on zero. With 3 levels, v = 5
// has digits 2, 1, 0 and gives 1, 0, -1. The last modulo keeps rows from L^3 on within range too.
static void Degroup(int levels, int rows, float (*out)[3]) {
  const int offset = (levels - 1) / 2;
  for (int v = 0; v < rows; ++v) {
    out[v][0] = static_cast<float>(v % levels - offset);
    out[v][1] = static_cast<float>(v / levels % levels - offset);
    out[v][2] = static_cast<float>(v / (levels * levels) % levels - offset);
  }
}

static void BuildLayer2Tables(MpegComputedTables* t) {
  t->layer2Factor[0] = 0.0f;
  for (int c = 1; c <= 17; ++c)
    t->layer2Factor[c] = static_cast<float>(2.0 / kLayer2Classes[c].levels);
  Degroup(3, 32, t->degroup3);
  Degroup(5, 128, t->degroup5);
  Degroup(9, 1024, t->degroup9);
}

// The quadruple vwxy whose code takes codeBits of the `width` bits of `index`, the signs
// of its non-zero values following in order.
static Count1Quad MakeCount1Quad(int index, int width, int codeBits, int vwxy) {
  Count1Quad q;
  int at = width - codeBits;
  for (int k = 0; k < 4; ++k) {
    q.value[k] = 0;
    if (!((vwxy >> (3 - k)) & 1)) continue;
    --at;
    q.value[k] = static_cast<int8_t>(((index >> at) & 1) ? -1 : 1);
  }
  q.bits = static_cast<uint8_t>(width - at);
  return q;
}

static void BuildLayer3Tables(MpegComputedTables* t) {
  for (int i = 0; i < 1024; ++i) {
    // High nibble is the code length, low nibble the quadruple; the 16 rows sharing the top six
    // bits differ only in signs.
    const int e = kCount1A[i >> 4];
    t->count1A[i] = MakeCount1Quad(i, 10, e >> 4, e & 15);
  }
  for (int i = 0; i < 256; ++i) t->count1B[i] = MakeCount1Quad(i, 8, 4, (i >> 4) ^ 15);
  // Full scale is folded in here: global_gain 210 uses entry 216, which is 2^15 = 32768.
  for (int i = 0; i < 262; ++i) t->globalGain[i] = static_cast<float>(pow(2.0, (i - 156) / 4.0));
  for (int scale = 0; scale < 2; ++scale)
    for (int pre = 0; pre < 4; ++pre)
      for (int sf = 0; sf < 32; ++sf)
        t->scaleGain[scale][pre][sf] =
            static_cast<float>(pow(2.0, -(1.0 + scale) / 2.0 * (sf + pre)));
  for (int x = 0; x <= kPow43Max; ++x)
    t->pow43[x] = static_cast<float>(pow(static_cast<double>(x), 4.0 / 3.0));
  for (int i = 0; i < 8; ++i) t->subblockGain[i] = static_cast<float>(pow(2.0, -2.0 * i));
  for (int i = 0; i < 8; ++i) {
    double c = kAliasC[i];
    double d = sqrt(1.0 + c * c);
    t->aliasCs[i] = static_cast<float>(1.0 / d);
    t->aliasCa[i] = static_cast<float>(c / d);
  }

  // IMDCT windows of the four block types.
  for (int i = 0; i < 36; ++i) {
    double normal = sin(M_PI / 36.0 * (i + 0.5));
    t->imdctWindow[0][i] = static_cast<float>(normal);
    // Long rise, flat top, short fall over 24..29, then zeros; the stop window is its mirror image
    // in time.
    double start = i < 18   ? normal
                   : i < 24 ? 1.0
                   : i < 30 ? sin(M_PI / 12.0 * (i - 18 + 0.5))
                            : 0.0;
    t->imdctWindow[1][i] = static_cast<float>(start);
    t->imdctWindow[2][i] = i < 12 ? static_cast<float>(sin(M_PI / 12.0 * (i + 0.5))) : 0.0f;
    double stop = i < 6 ? 0.0 : i < 12 ? sin(M_PI / 12.0 * (i - 6 + 0.5)) : i < 18 ? 1.0 : normal;
    t->imdctWindow[3][i] = static_cast<float>(stop);
  }
  for (int n = 0; n < 9; ++n) {
    t->imdctPre[n][0] = static_cast<float>(cos(M_PI * (n + 0.25) / 18.0));
    t->imdctPre[n][1] = static_cast<float>(-sin(M_PI * (n + 0.25) / 18.0));
    t->imdctPost[n][0] = static_cast<float>(cos(M_PI * n / 18.0));
    t->imdctPost[n][1] = static_cast<float>(-sin(M_PI * n / 18.0));
  }
  for (int m = 0; m < 5; ++m) {
    t->imdctTwiddle[m][0] = static_cast<float>(cos(2.0 * M_PI * m / 9.0));
    t->imdctTwiddle[m][1] = static_cast<float>(-sin(2.0 * M_PI * m / 9.0));
  }
  // The short window is already multiplied in, so applying imdctWindow[2] as well would window
  // twice.
  for (int i = 0; i < 12; ++i)
    for (int k = 0; k < 6; ++k)
      t->imdctShort[k][i] = static_cast<float>(cos(M_PI / 24.0 * (2 * i + 1 + 6) * (2 * k + 1)) *
                                               sin(M_PI / 12.0 * (i + 0.5)));

  // MPEG-1 intensity: kL = tan / (1 + tan), kR = 1 / (1 + tan) of p pi / 12.
  for (int ms = 0; ms < 2; ++ms) {
    // The M/S gain lowered by 2 steps is a factor of 2^(-1/2); sqrt(2) cancels it for intensity
    // bands.
    double m = ms ? sqrt(2.0) : 1.0;
    for (int p = 0; p < 7; ++p) {
      double s = sin(p * M_PI / 12.0), c = cos(p * M_PI / 12.0);
      // Dividing sines and cosines avoids the infinite tangent at p = 6, which simply gives (1,
      // 0).
      t->intensity1[ms][p][0] = static_cast<float>(s / (s + c) * m);
      t->intensity1[ms][p][1] = static_cast<float>(c / (s + c) * m);
    }
    // Position 7 means no intensity: the left sample passes unchanged, or M goes to both sides.
    t->intensity1[ms][7][0] = 1.0f;
    t->intensity1[ms][7][1] = ms ? 1.0f : 0.0f;
  }
  // MPEG-2/2.5 intensity: sub-tables of 2^slen entries from entry 2^slen - 1.
  for (int scale = 0; scale < 2; ++scale) {
    double io = scale ? pow(2.0, -0.5) : pow(2.0, -0.25);
    for (int ms = 0; ms < 2; ++ms) {
      double m = ms ? sqrt(2.0) : 1.0;
      for (int slen = 0; slen < 6; ++slen) {
        int count = 1 << slen;
        float* base = t->intensity2[scale][ms][count - 1];
        for (int p = 0; p < count; ++p) {
          double kl, kr;
          // Tested before p == 0, because with slen 0 the only position is also the last one.
          if (p == count - 1) {
            kl = 1.0;
            kr = ms ? 1.0 : 0.0;
          } else if (p == 0) {
            kl = m;
            kr = m;
          } else if (p & 1) {
            // Odd positions attenuate left, even ones right: with io = 2^(-1/2), p = 3 gives kL =
            // 0.5 and p = 4 gives kR = 0.5, before m.
            kl = pow(io, (p + 1) / 2) * m;
            kr = m;
          } else {
            kl = m;
            kr = pow(io, p / 2) * m;
          }
          base[2 * p] = static_cast<float>(kl);
          base[2 * p + 1] = static_cast<float>(kr);
        }
      }
    }
  }
}

void MpegBuildTables() {
  if (gTablesBuilt) return;
  BuildSynthesisTables(&gMpegTables);
  BuildLayer1Tables(&gMpegTables);
  BuildLayer2Tables(&gMpegTables);
  BuildLayer3Tables(&gMpegTables);
  gTablesBuilt = true;
}

}  // namespace vsa
