#include "mpeg/layer3.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mpeg/frame_layer.h"
#include "mpeg/lanes.h"
#include "mpeg/tables.h"
#include "mpeg/tables_data.h"

namespace vsa {

namespace {

const int kShortBase = 23;  // scale factor index of short band 0, window 0
const int kReservoirKeep = 6692;

// ---- side information ------------------------------------------------------------------

void ReadGranuleInfo(BitReader* r, GranuleInfo* g, bool lsf, bool ms) {
  g->part23Length = static_cast<int32_t>(BitReaderGet(r, 12));
  g->bigValues = static_cast<int32_t>(BitReaderGet(r, 9));
  g->globalGain = static_cast<int32_t>(BitReaderGet(r, 8)) - (ms ? 2 : 0);
  g->scalefacCompress = static_cast<int32_t>(BitReaderGet(r, lsf ? 9 : 4));
  g->windowSwitchingFlag = static_cast<int32_t>(BitReaderGet(r, 1));
  if (g->windowSwitchingFlag) {
    g->blockType = static_cast<int32_t>(BitReaderGet(r, 2));
    g->mixedBlockFlag = static_cast<int32_t>(BitReaderGet(r, 1));
    g->tableSelect[0] = static_cast<int32_t>(BitReaderGet(r, 5));
    g->tableSelect[1] = static_cast<int32_t>(BitReaderGet(r, 5));
    g->tableSelect[2] = 0;
    for (int w = 0; w < 3; ++w) g->subblockGain[w] = static_cast<int32_t>(BitReaderGet(r, 3));
    if (lsf && g->blockType == 2) {
      g->region0Count = 5;
      g->region1Count = 15;
    } else {
      g->region0Count = 7;
      g->region1Count = 13;
    }
  } else {
    g->blockType = 0;
    g->mixedBlockFlag = 0;
    for (int i = 0; i < 3; ++i) g->tableSelect[i] = static_cast<int32_t>(BitReaderGet(r, 5));
    for (int w = 0; w < 3; ++w) g->subblockGain[w] = 0;
    g->region0Count = static_cast<int32_t>(BitReaderGet(r, 4));
    g->region1Count = static_cast<int32_t>(BitReaderGet(r, 3));
  }
  g->preflag = lsf ? 0 : static_cast<int32_t>(BitReaderGet(r, 1));
  g->scalefacScale = static_cast<int32_t>(BitReaderGet(r, 1));
  g->count1TableSelect = static_cast<int32_t>(BitReaderGet(r, 1));
}

inline bool IsShort(const GranuleInfo* g) { return g->windowSwitchingFlag && g->blockType == 2; }

// ---- scale factors -----------------------------------------------------------------------

void ReadScaleFactorsMpeg1(Layer3Scratch* x, BitReader* r, int gr, int ch) {
  const GranuleInfo* g = &x->granule[gr][ch];
  int32_t* sf = x->scalefac[gr][ch];
  int slen1 = kSlenMpeg1[g->scalefacCompress][0];
  int slen2 = kSlenMpeg1[g->scalefacCompress][1];
  if (IsShort(g)) {
    for (int i = 0; i < kScaleFactors; ++i) sf[i] = 0;
    int firstShort = 0;
    if (g->mixedBlockFlag) {
      for (int b = 0; b < 8; ++b) sf[b] = static_cast<int32_t>(BitReaderGet(r, slen1));
      firstShort = 3;
    }
    for (int b = firstShort; b < 12; ++b) {
      int n = b < 6 ? slen1 : slen2;
      for (int w = 0; w < 3; ++w)
        sf[kShortBase + w * 13 + b] = static_cast<int32_t>(BitReaderGet(r, n));
    }
    return;
  }
  static const int kGroupStart[5] = {0, 6, 11, 16, 21};
  for (int grp = 0; grp < 4; ++grp) {
    int n = grp < 2 ? slen1 : slen2;
    bool copy = gr == 1 && (x->scfsi[ch] & (8 >> grp));
    for (int b = kGroupStart[grp]; b < kGroupStart[grp + 1]; ++b)
      sf[b] = copy ? x->scalefac[0][ch][b] : static_cast<int32_t>(BitReaderGet(r, n));
  }
  sf[21] = 0;
  sf[22] = 0;
  for (int i = kShortBase; i < kScaleFactors; ++i) sf[i] = 0;
}

void ReadScaleFactorsLsf(Layer3Scratch* x, BitReader* r, int gr, int ch, bool intensityRight) {
  GranuleInfo* g = &x->granule[gr][ch];
  int32_t* sf = x->scalefac[gr][ch];
  int32_t* slenOf = x->rightSlen;
  for (int i = 0; i < kScaleFactors; ++i) sf[i] = 0;
  int sfc = g->scalefacCompress;
  int slen[4] = {0, 0, 0, 0};
  int row;
  g->preflag = 0;
  if (!intensityRight) {
    if (sfc < 400) {
      slen[0] = (sfc >> 4) / 5;
      slen[1] = (sfc >> 4) % 5;
      slen[2] = (sfc % 16) >> 2;
      slen[3] = sfc % 4;
      row = 0;
    } else if (sfc < 500) {
      int s = sfc - 400;
      slen[0] = (s >> 2) / 5;
      slen[1] = (s >> 2) % 5;
      slen[2] = s % 4;
      row = 1;
    } else {
      int s = sfc - 500;
      slen[0] = s / 3;
      slen[1] = s % 3;
      row = 2;
      g->preflag = 1;
    }
  } else {
    int i = sfc >> 1;
    x->intensityScale = sfc & 1;
    if (i < 180) {
      slen[0] = i / 36;
      slen[1] = (i % 36) / 6;
      slen[2] = (i % 36) % 6;
      row = 3;
    } else if (i < 244) {
      int s = i - 180;
      slen[0] = (s % 64) >> 4;
      slen[1] = (s % 16) >> 2;
      slen[2] = s % 4;
      row = 4;
    } else {
      int s = i - 244;
      slen[0] = s / 3;
      slen[1] = s % 3;
      row = 5;
    }
  }
  if (intensityRight)
    for (int i = 0; i < kScaleFactors; ++i) slenOf[i] = 0;
  int kind = IsShort(g) ? (g->mixedBlockFlag ? 2 : 1) : 0;
  const uint8_t* counts = kPartitionCounts[row][kind];
  if (kind == 0) {
    int b = 0;
    for (int k = 0; k < 4; ++k)
      for (int n = 0; n < counts[k] && b < 22; ++n, ++b) {
        sf[b] = static_cast<int32_t>(BitReaderGet(r, slen[k]));
        if (intensityRight) slenOf[b] = slen[k];
      }
    return;
  }
  // Short and mixed blocks: counts are in scale factors, three per short band.
  int b = 0;
  for (int k = 0; k < 4; ++k) {
    int left = counts[k];
    if (kind == 2 && k == 0) {
      // The first partition of a mixed block starts with the 6 long bands.
      for (int lb = 0; lb < 6; ++lb) {
        sf[lb] = static_cast<int32_t>(BitReaderGet(r, slen[0]));
        if (intensityRight) slenOf[lb] = slen[0];
      }
      left -= 6;
      b = 3;
    }
    for (; left >= 3 && b < 12; left -= 3, ++b)
      for (int w = 0; w < 3; ++w) {
        sf[kShortBase + w * 13 + b] = static_cast<int32_t>(BitReaderGet(r, slen[k]));
        if (intensityRight) slenOf[kShortBase + w * 13 + b] = slen[k];
      }
  }
}

// ---- Huffman decoding ------------------------------------------------------------------------

// A decoded magnitude v as |v|^(4/3) with the sign bit that follows it (none for 0), as
// float bits. The sign is taken without a branch: signs are as good as random, and a
// mispredicted jump costs more than the arithmetic.
inline uint32_t SignedPow43(BitReader* r, int v) {
  const uint32_t nz = v != 0;
  const uint32_t neg = (r->cache >> 31) & nz;
  BitReaderDrop(r, static_cast<int>(nz));
  uint32_t bits;
  memcpy(&bits, &gMpegTables.pow43[v], sizeof bits);
  return bits | neg << 31;
}

// The same after the linbits of a value of 15. Linbits of at most 13 keep v inside the
// x^(4/3) table.
inline uint32_t SignedPow43Linbits(BitReader* r, int v, int linbits) {
  if (r->count < 15) BitReaderFill(r);
  if (v == 15) {
    v += static_cast<int>(BitReaderPeek(r, linbits));
    BitReaderDrop(r, linbits);
  }
  return SignedPow43(r, v);
}

// Pairs of lines [from, to) with one tree. Without linbits a code (at most 19 bits) and its
// two signs fit in one fill.
template <bool kLinbits>
int DecodePairsWith(BitReader* r, const int16_t* tree, int linbits, float* q, int from, int to,
                    int last) {
  for (int i = from; i < to; i += 2) {
    if (BitReaderPastEnd(r)) break;
    if (r->count < 21) BitReaderFill(r);
    const int16_t* node = tree;
    int w = node[0];
    int e = node[1 + BitReaderPeek(r, w)];
    while (e < 0) {
      BitReaderDrop(r, w);
      node = tree - e;
      w = node[0];
      e = node[1 + BitReaderPeek(r, w)];
    }
    BitReaderDrop(r, e >> 8);
    uint32_t x, y;
    if (kLinbits) {
      x = SignedPow43Linbits(r, (e >> 4) & 15, linbits);
      y = SignedPow43Linbits(r, e & 15, linbits);
    } else {
      x = SignedPow43(r, (e >> 4) & 15);
      y = SignedPow43(r, e & 15);
    }
    memcpy(&q[i], &x, sizeof x);
    memcpy(&q[i + 1], &y, sizeof y);
    if ((x | y) & 0x7FFFFFFFu) last = i + 2;
  }
  return last;
}

// Decodes pairs of lines [from, to) with one big-value table; returns the end of the
// last pair holding a non-zero value (or `last` unchanged). The lines come out requantised
// without their gain: sign x |v|^(4/3).
int DecodePairs(BitReader* r, int table, float* q, int from, int to, int last) {
  if (from >= to) return last;
  int16_t start = kHuffmanTables[table][0];
  if (start < 0) {
    for (int i = from; i < to; ++i) q[i] = 0.0f;
    return last;
  }
  const int linbits = kHuffmanTables[table][1];
  const int16_t* tree = kHuffmanNodes + start;
  return linbits ? DecodePairsWith<true>(r, tree, linbits, q, from, to, last)
                 : DecodePairsWith<false>(r, tree, 0, q, from, to, last);
}

// Count-1 quadruples from `from` while bits of the granule remain; returns the extent.
int DecodeQuads(BitReader* r, bool tableB, float* q, int from, int lineLimit, int32_t endBit,
                int last) {
  for (int i = from; i < lineLimit; i += 4) {
    int32_t remain = endBit - BitReaderConsumed(r);
    if (tableB ? remain < 4 : remain <= 0) break;
    if (BitReaderPastEnd(r)) break;
    // Code and signs take at most 10 bits: one look-up after a fill.
    if (r->count < 19) BitReaderFill(r);
    const Count1Quad& e = tableB ? gMpegTables.count1B[BitReaderPeek(r, 8)]
                                 : gMpegTables.count1A[BitReaderPeek(r, 10)];
    BitReaderDrop(r, e.bits);
    if (BitReaderConsumed(r) > endBit) break;  // the overrunning quadruple counts as zero
    for (int k = 0; k < 4; ++k) q[i + k] = static_cast<float>(e.value[k]);
    uint32_t any;
    memcpy(&any, e.value, sizeof any);
    if (any) last = i + 4;
  }
  return last;
}

// ---- requantisation --------------------------------------------------------------------------

// Requantises lines [0, extent) band by band; fills the band info and returns the end of
// the last processed band. q holds the lines as sign x |v|^(4/3).
int Requantise(Layer3State* L, int gr, int ch, const float* q, int extent, float* xr) {
  const GranuleInfo* g = &L->scratch.granule[gr][ch];
  const int32_t* sf = L->scratch.scalefac[gr][ch];
  BandInfo* bi = &L->scratch.bands[ch];
  const int16_t* le = L->stream.longEdges;
  const int16_t* se = L->stream.shortEdges;
  const float gain = gMpegTables.globalGain[std::min(261, std::max(0, g->globalGain + 6))];
  const int scale = g->scalefacScale;
  bi->blockType = g->blockType;
  bi->hasShort = IsShort(g) ? 1 : 0;
  bi->maxBand = -1;
  bi->maxShortBand[0] = bi->maxShortBand[1] = bi->maxShortBand[2] = -1;
  int longBands = 22, firstShort = 12;
  if (IsShort(g)) {
    longBands = g->mixedBlockFlag ? L->stream.mixedLongBands : 0;
    firstShort = g->mixedBlockFlag ? 3 : 0;
  }
  bi->longBands = longBands;
  bi->firstShortBand = firstShort;
  int done = 0;
  int maxLong = -1;
  for (int b = 0; b < longBands && le[b] < extent; ++b) {
    int pre = g->preflag ? kPretab[b] : 0;
    float f = gain * gMpegTables.scaleGain[scale][pre][std::min(31, sf[b])];
    for (int i = le[b]; i < le[b + 1]; ++i) xr[i] = q[i] * f;
    done = le[b + 1];
  }
  // The highest long band holding a non-zero line: found from the top, where it nearly
  // always is, instead of testing every line on the way up.
  for (int i = done - 1; i >= 0; --i)
    if (q[i] != 0.0f) {
      maxLong = 0;
      while (le[maxLong + 1] <= i) ++maxLong;
      break;
    }
  int maxShort = -1;
  if (firstShort < 12) {
    for (int b = firstShort; b < 13 && 3 * se[b] < extent; ++b) {
      int width = se[b + 1] - se[b];
      int base = 3 * se[b];
      for (int w = 0; w < 3; ++w) {
        float f = gain * gMpegTables.subblockGain[g->subblockGain[w] & 7] *
                  gMpegTables.scaleGain[scale][0][std::min(31, sf[kShortBase + w * 13 + b])];
        const float* src = q + base + w * width;
        bool any = false;
        for (int i = 0; i < width; ++i) {
          any |= src[i] != 0.0f;
          xr[base + 3 * i + w] = src[i] * f;
        }
        if (any) {
          bi->maxShortBand[w] = b;
          maxShort = b;
        }
      }
      done = 3 * se[b + 1];
    }
  }
  bi->maxBand = maxShort >= 0 ? maxShort : maxLong;
  // For a mixed block without short content the highest band is a long one; keep that
  // apart from short indices by storing long bands of mixed blocks as negative - 2.
  if (IsShort(g) && maxShort < 0 && maxLong >= 0) bi->maxBand = -2 - maxLong;
  return done;
}

// ---- stereo ------------------------------------------------------------------------------------

inline void IntensityFactors(int intensityScale, bool lsf, int ms, int pos, int slen, float* kl,
                             float* kr) {
  if (!lsf) {
    const float* f = gMpegTables.intensity1[ms][std::min(7, pos)];
    *kl = f[0];
    *kr = f[1];
  } else {
    int at = (1 << slen) - 1 + std::min(pos, (1 << slen) - 1);
    const float* f = gMpegTables.intensity2[intensityScale & 1][ms][at];
    *kl = f[0];
    *kr = f[1];
  }
}

void IntensityStereo(const Layer3State* L, int gr, float* left, float* right, int leftExtent) {
  const Layer3Scratch* x = &L->scratch;
  const bool lsf = L->stream.lsf != 0;
  const int ms = x->msStereo;
  const int scale = x->intensityScale;
  const BandInfo* bi = &x->bands[1];
  const int32_t* sf = x->scalefac[gr][1];
  const int32_t* slenOf = x->rightSlen;
  const int16_t* le = L->stream.longEdges;
  const int16_t* se = L->stream.shortEdges;

  // The top band has no scale factor of its own: it takes the position of the band below
  // when that one is intensity coded, else the centre position.
  const int centrePos = lsf ? 0 : 3;
  auto longBand = [&](int b, int posBand) {
    float kl, kr;
    if (posBand < 0)
      IntensityFactors(scale, lsf, ms, centrePos, 1, &kl, &kr);
    else
      IntensityFactors(scale, lsf, ms, sf[posBand], slenOf[posBand], &kl, &kr);
    int end = std::min<int>(le[b + 1], leftExtent);
    for (int i = le[b]; i < end; ++i) {
      float v = left[i];
      left[i] = v * kl;
      right[i] = v * kr;
    }
  };
  auto shortBands = [&](int w, int from) {
    for (int b = from; b < 13; ++b) {
      int at = kShortBase + w * 13 + std::min(b, 11);
      float kl, kr;
      if (b == 12 && from > 11)
        IntensityFactors(scale, lsf, ms, centrePos, 1, &kl, &kr);
      else
        IntensityFactors(scale, lsf, ms, sf[at], slenOf[at], &kl, &kr);
      int width = se[b + 1] - se[b];
      int base = 3 * se[b] + w;
      for (int i = 0; i < width; ++i) {
        int line = base + 3 * i;
        if (line >= leftExtent) break;
        float v = left[line];
        left[line] = v * kl;
        right[line] = v * kr;
      }
    }
  };

  // Every band above the right channel's highest non-zero band is intensity coded, the
  // first band too when the right channel is silent (as the reference decoders do).
  if (!bi->hasShort) {
    int start = bi->maxBand + 1;
    for (int b = start; b < 22; ++b) longBand(b, b < 21 ? b : (start <= 20 ? 20 : -1));
    return;
  }
  bool shortContent =
      bi->maxShortBand[0] >= 0 || bi->maxShortBand[1] >= 0 || bi->maxShortBand[2] >= 0;
  if (bi->longBands > 0 && !shortContent) {
    // Mixed block whose right channel is silent above its long part.
    int maxLong = bi->maxBand <= -2 ? -2 - bi->maxBand : -1;
    for (int b = maxLong + 1; b < bi->longBands; ++b) longBand(b, b);
    for (int w = 0; w < 3; ++w) shortBands(w, bi->firstShortBand);
    return;
  }
  for (int w = 0; w < 3; ++w) {
    int start = std::max(bi->firstShortBand, bi->maxShortBand[w] + 1);
    shortBands(w, start);
  }
}

// End line (reordered) of the right channel's highest non-zero band, 0 when it holds nothing.
int RightBandEnd(const Layer3Stream* s, const BandInfo* bi) {
  const int16_t* le = s->longEdges;
  const int16_t* se = s->shortEdges;
  if (!bi->hasShort) return bi->maxBand >= 0 ? le[bi->maxBand + 1] : 0;
  if (bi->maxBand >= 0) return 3 * se[bi->maxBand + 1];
  if (bi->maxBand <= -2) return le[-2 - bi->maxBand + 1];
  return 0;
}

// ---- alias reduction, IMDCT ----------------------------------------------------------------

int AliasReduce(const GranuleInfo* g, float* x, int extent) {
  if (IsShort(g) && !g->mixedBlockFlag) return extent;
  int boundaries = (IsShort(g)) ? 1 : std::min((extent + 7) / 18, 31);
  // Four butterflies at a time: the lines below the boundary are taken backwards.
  Lanes4 cs[2], ca[2];
  memcpy(cs, gMpegTables.aliasCs, sizeof cs);
  memcpy(ca, gMpegTables.aliasCa, sizeof ca);
  for (int k = 1; k <= boundaries; ++k) {
    for (int h = 0; h < 2; ++h) {
      float* a = x + 18 * k - 4 - 4 * h;  // lines 18k - 1 - i for i = 4h + 3 .. 4h
      float* b = x + 18 * k + 4 * h;      // lines 18k + i for i = 4h .. 4h + 3
      Lanes4 u, v;
      memcpy(&u, a, sizeof u);
      memcpy(&v, b, sizeof v);
      u = __builtin_shufflevector(u, u, 3, 2, 1, 0);
      Lanes4 nu = u * cs[h] - v * ca[h];
      Lanes4 nv = v * cs[h] + u * ca[h];
      nu = __builtin_shufflevector(nu, nu, 3, 2, 1, 0);
      memcpy(a, &nu, sizeof nu);
      memcpy(b, &nv, sizeof nv);
    }
  }
  if (boundaries > 0) extent = std::max(extent, 18 * boundaries + 8);
  return std::min(extent, 576);
}

// Complex values of four lanes.
struct Complex4 {
  Lanes4 re, im;
};

inline Complex4 Turn(const Complex4& a, const float* w) {
  return {a.re * w[0] - a.im * w[1], a.re * w[1] + a.im * w[0]};
}

// 3-point DFT of (a, b, c) into out[0..2].
inline void Dft3(const Complex4& a, const Complex4& b, const Complex4& c, Complex4* out) {
  const float h = 0.866025403784438647f;  // sqrt(3) / 2
  const Lanes4 sr = b.re + c.re, si = b.im + c.im;
  const Lanes4 dr = (b.re - c.re) * h, di = (b.im - c.im) * h;
  const Lanes4 mr = a.re - sr * 0.5f, mi = a.im - si * 0.5f;
  out[0] = {a.re + sr, a.im + si};
  out[1] = {mr + di, mi - dr};
  out[2] = {mr - di, mi + dr};
}

// Four 18-point DCT-IVs, one per lane: y[n] = sum x[k] cos(pi / 72 (2n + 1)(2k + 1)). The
// even inputs and the odd ones backwards form 9 complex values; turned, put through a
// 9-point DFT (two stages of 3-point DFTs) and turned again, they give the even outputs as
// real parts and the odd ones backwards as negated imaginary parts.
inline void Dct4x18(const Lanes4* x, Lanes4* y) {
  const MpegComputedTables& t = gMpegTables;
  Complex4 z[9];
  for (int n = 0; n < 9; ++n) z[n] = Turn({x[2 * n], x[17 - 2 * n]}, t.imdctPre[n]);
  // z index 3 n1 + n2, output index k1 + 3 k2.
  Complex4 s[3][3];
  for (int n2 = 0; n2 < 3; ++n2) Dft3(z[n2], z[3 + n2], z[6 + n2], s[n2]);
  s[1][1] = Turn(s[1][1], t.imdctTwiddle[1]);
  s[1][2] = Turn(s[1][2], t.imdctTwiddle[2]);
  s[2][1] = Turn(s[2][1], t.imdctTwiddle[2]);
  s[2][2] = Turn(s[2][2], t.imdctTwiddle[4]);
  Complex4 f[9];
  for (int k1 = 0; k1 < 3; ++k1) {
    Complex4 o[3];
    Dft3(s[0][k1], s[1][k1], s[2][k1], o);
    f[k1] = o[0];
    f[k1 + 3] = o[1];
    f[k1 + 6] = o[2];
  }
  for (int k = 0; k < 9; ++k) {
    Complex4 v = Turn(f[k], t.imdctPost[k]);
    y[2 * k] = v.re;
    y[17 - 2 * k] = -v.im;
  }
}

// 18 values of four rows as 18 vectors of four lanes (v[k] lane l = row l, value k).
inline void RowsToLanes(const float* const* rows, Lanes4* v) {
  for (int k = 0; k < 16; k += 4) {
    Lanes4 r[4];
    for (int l = 0; l < 4; ++l) memcpy(&r[l], rows[l] + k, sizeof(Lanes4));
    Transpose4(r[0], r[1], r[2], r[3], v + k);
  }
  for (int k = 16; k < 18; ++k) v[k] = Lanes4{rows[0][k], rows[1][k], rows[2][k], rows[3][k]};
}

// The way back, for the first `count` rows.
inline void LanesToRows(const Lanes4* v, float* const* rows, int count) {
  if (count == 4) {
    // The common case, written out so that no loop over the rows is left.
    for (int k = 0; k < 16; k += 4) {
      Lanes4 r[4];
      Transpose4(v[k], v[k + 1], v[k + 2], v[k + 3], r);
      for (int l = 0; l < 4; ++l) memcpy(rows[l] + k, &r[l], sizeof(Lanes4));
    }
    for (int k = 16; k < 18; ++k)
      for (int l = 0; l < 4; ++l) rows[l][k] = v[k][l];
    return;
  }
  for (int k = 0; k < 16; k += 4) {
    Lanes4 r[4];
    Transpose4(v[k], v[k + 1], v[k + 2], v[k + 3], r);
    for (int l = 0; l < count; ++l) memcpy(rows[l] + k, &r[l], sizeof(Lanes4));
  }
  for (int k = 16; k < 18; ++k)
    for (int l = 0; l < count; ++l) rows[l][k] = v[k][l];
}

// Three overlapped 12-point IMDCTs of one subband (reordered lines), windowed.
inline void ImdctShort(const float* in, float* z) {
  for (int i = 0; i < 36; ++i) z[i] = 0.0f;
  for (int w = 0; w < 3; ++w) {
    float* dst = z + 6 * w + 6;
    for (int k = 0; k < 6; ++k) {
      const float xk = in[3 * k + w];
      const float* c = gMpegTables.imdctShort[k];
      for (int i = 0; i < 12; ++i) dst[i] += xk * c[i];
    }
  }
}

// Transforms lines [0, extent) of the slot of one channel into the staging block, overlapped
// with the halves the other slot keeps, and leaves its own second halves in their place;
// returns how many of those may be non-zero. Not inlined: inside DecodeGranule it was never
// faster and at times 3 % slower.
__attribute__((noinline)) int Imdct(Layer3State* L, int slot, int ch, const GranuleInfo* g,
                                    int extent) {
  float* cur = L->carry.spectrum[slot][ch];
  const float* prev = L->carry.spectrum[slot ^ 1][ch];
  const int limit = L->stream.lineLimit;
  int longEnd, shortEnd;
  if (IsShort(g)) {
    longEnd = g->mixedBlockFlag ? L->stream.longEdges[L->stream.mixedLongBands] : 0;
    shortEnd = extent;
  } else {
    longEnd = extent;
    shortEnd = 0;
  }
  longEnd = std::min(longEnd, limit);
  shortEnd = std::min(shortEnd, limit);
  int prevExtent = std::min(L->carry.overlapLines[slot ^ 1][ch], limit);
  int sbLong = (longEnd + 17) / 18;
  int sbShort = std::max(sbLong, (shortEnd + 17) / 18);
  int sbPrev = (prevExtent + 17) / 18;
  int sbDone = std::max(sbShort, sbPrev);
  float* stage = L->scratch.staging;
  static const float kZero[18] = {};
  const float* window = gMpegTables.imdctWindow[IsShort(g) ? 0 : g->blockType];
  // With the mixed flag set, the two lowest subbands take the normal window whatever the
  // block type.
  const int sbNormal = (g->windowSwitchingFlag && g->mixedBlockFlag) ? 2 : 0;
  // Overlaps a subband's 36 outputs with the previous granule's: the first half goes to the
  // stage, the second half stays for the next granule.
  auto overlap = [&](int sb, const float* z) {
    const float* ov = sb < sbPrev ? prev + 18 * sb : kZero;
    float* x = cur + 18 * sb;
    float* col = stage + kSynthesisColumnStride * sb;
    for (int t = 0; t < 18; ++t) {
      col[t] = z[t] + ov[t];
      x[t] = z[18 + t];
    }
  };
  float z[36];
  int sb = 0;
  // Long blocks four subbands at a time, one to a lane: transform, window, overlap.
  for (; sb < sbLong; sb += 4) {
    const int n = std::min(4, sbLong - sb);
    const float* in[4];
    const float* before[4];
    float* stageRow[4];
    float* keepRow[4];
    const float* w[4];
    for (int l = 0; l < 4; ++l) {
      const int b = sb + l;
      in[l] = l < n ? cur + 18 * b : kZero;
      before[l] = l < n && b < sbPrev ? prev + 18 * b : kZero;
      stageRow[l] = stage + kSynthesisColumnStride * b;
      keepRow[l] = cur + 18 * b;
      w[l] = b < sbNormal ? gMpegTables.imdctWindow[0] : window;
    }
    Lanes4 x[18], y[18], ov[18];
    RowsToLanes(in, x);
    RowsToLanes(before, ov);
    Dct4x18(x, y);
    Lanes4 out[18], keep[18];
    // win(i) is the window of output i: one value for all lanes (scalar) or one per lane.
    auto windowed = [&](auto win) {
      for (int i = 0; i < 9; ++i) out[i] = y[i + 9] * win(i) + ov[i];
      for (int i = 9; i < 18; ++i) out[i] = ov[i] - y[26 - i] * win(i);
      for (int i = 18; i < 27; ++i) keep[i - 18] = -(y[26 - i] * win(i));
      for (int i = 27; i < 36; ++i) keep[i - 18] = -(y[i - 27] * win(i));
    };
    if (w[0] == w[3]) {
      const float* w0 = w[0];
      windowed([w0](int i) { return w0[i]; });
    } else {
      windowed([&w](int i) { return Lanes4{w[0][i], w[1][i], w[2][i], w[3][i]}; });
    }
    // Frequency inversion of the odd subbands (lanes 1 and 3) in odd time slots.
    typedef uint32_t Words4 __attribute__((vector_size(16)));
    const Words4 oddLanes = {0u, 0x80000000u, 0u, 0x80000000u};
    for (int i = 1; i < 18; i += 2) {
      Words4 bits;
      memcpy(&bits, &out[i], sizeof bits);
      bits ^= oddLanes;
      memcpy(&out[i], &bits, sizeof bits);
    }
    LanesToRows(out, stageRow, n);
    LanesToRows(keep, keepRow, n);
  }
  for (sb = sbLong; sb < sbDone; ++sb) {
    if (sb < sbShort) {
      ImdctShort(cur + 18 * sb, z);
    } else {
      for (int i = 0; i < 36; ++i) z[i] = 0.0f;
    }
    overlap(sb, z);
  }
  for (int sb = sbDone; sb < L->stream.subbandLimit; ++sb)
    for (int t = 0; t < 18; ++t) stage[kSynthesisColumnStride * sb + t] = 0.0f;
  // Frequency inversion: odd subbands of odd time slots change sign (the long blocks above
  // have had theirs).
  for (int sb = sbLong | 1; sb < sbDone; sb += 2)
    for (int t = 1; t < 18; t += 2)
      stage[kSynthesisColumnStride * sb + t] = -stage[kSynthesisColumnStride * sb + t];
  return sbDone * 18;
}

// ---- one granule ------------------------------------------------------------------------------

// Decodes the granule that goes to spectrum slot `slot`: MPEG-1 granule 0 or 1, or the one
// granule of an MPEG-2/2.5 frame. The records are reached through L alone: a pointer to each
// cost spilled registers.
void DecodeGranule(MpegDecoder* d, uint8_t* output, int slot, int frameChannels) {
  Layer3State* L = &d->layer3;
  const bool lsf = L->stream.lsf != 0;
  const int gr = lsf ? 0 : slot;
  int extents[2] = {0, 0};
  for (int ch = 0; ch < frameChannels; ++ch) {
    GranuleInfo* g = &L->scratch.granule[gr][ch];
    BitReader* r = &d->bits;
    int32_t startBit = L->scratch.bitPosition;
    int32_t endBit = startBit + g->part23Length;
    L->scratch.bitPosition = endBit;
    BitReaderStart(r, L->carry.reservoir, L->carry.reservoirFill, startBit / 8, (endBit + 39) / 8);
    BitReaderGet(r, startBit % 8);

    if (lsf)
      ReadScaleFactorsLsf(&L->scratch, r, gr, ch, L->scratch.intensityStereo && ch == 1);
    else
      ReadScaleFactorsMpeg1(&L->scratch, r, gr, ch);

    float q[576 + 4];  // sign x |v|^(4/3) of each line
    memset(q, 0, sizeof q);
    const int16_t* le = L->stream.longEdges;
    const int lineLimit = L->stream.lineLimit;
    int bigEnd = std::min(2 * g->bigValues, lineLimit);
    int r1 = std::min<int>(le[std::min(22, g->region0Count + 1)], bigEnd);
    int r2 = std::min<int>(le[std::min(22, g->region0Count + g->region1Count + 2)], bigEnd);
    int last = 0;
    last = DecodePairs(r, g->tableSelect[0], q, 0, r1, last);
    last = DecodePairs(r, g->tableSelect[1], q, r1, r2, last);
    last = DecodePairs(r, g->tableSelect[2], q, r2, bigEnd, last);
    last = DecodeQuads(r, g->count1TableSelect != 0, q, bigEnd, lineLimit, endBit, last);

    float* xr = L->carry.spectrum[slot][ch];
    int extent = std::min(last, IsShort(g) ? L->stream.shortLimit : L->stream.longLimit);
    if (BitReaderPastEnd(r)) extent = 0;  // overrun: this channel's granule is muted
    // Requantisation runs in whole bands: lines past the limit must read as zero there.
    for (int i = extent; i < last; ++i) q[i] = 0.0f;
    extent = Requantise(L, gr, ch, q, extent, xr);
    for (int i = extent; i < 576; ++i) xr[i] = 0.0f;
    if (extent == 0) L->scratch.bands[ch].maxBand = -1;
    extents[ch] = extent;
  }

  if (frameChannels == 2 && (L->scratch.msStereo || L->scratch.intensityStereo)) {
    float* left = L->carry.spectrum[slot][0];
    float* right = L->carry.spectrum[slot][1];
    if (L->scratch.msStereo) {
      int n = L->scratch.intensityStereo ? RightBandEnd(&L->stream, &L->scratch.bands[1])
                                         : std::max(extents[0], extents[1]);
      n = std::min(n, 576);
      for (int i = 0; i < n; ++i) {
        float m = left[i], side = right[i];
        left[i] = m + side;
        right[i] = m - side;
      }
    }
    if (L->scratch.intensityStereo) IntensityStereo(L, gr, left, right, extents[0]);
    extents[0] = extents[1] = std::max(extents[0], extents[1]);
  }

  const int streamChannels = L->stream.channels;
  for (int ch = 0; ch < frameChannels && ch < streamChannels; ++ch) {
    const GranuleInfo* g = &L->scratch.granule[gr][ch];
    int extent = AliasReduce(g, L->carry.spectrum[slot][ch], extents[ch]);
    L->carry.overlapLines[slot][ch] = Imdct(L, slot, ch, g, extent);
    SynthesiseGranuleColumns(&d->synthesis, L->scratch.staging, output, ch, streamChannels);
    // A single-channel frame inside a two-channel stream feeds both outputs.
    if (streamChannels == 2 && frameChannels == 1)
      SynthesiseGranuleColumns(&d->synthesis, L->scratch.staging, output, 1, 2);
  }
}

}  // namespace

void ResetLayer3Carry(Layer3Carry* carry) { memset(carry, 0, sizeof *carry); }

void Layer3Setup(MpegDecoder* d) {
  Layer3State* L = &d->layer3;
  Layer3Stream* s = &L->stream;
  const FrameHeader& h = d->firstHeader;
  const int tables = (h.version - 1) * 3 + h.sampleRateIndex;
  const int16_t* le = kLongBandEdges[tables];
  const int16_t* se = kShortBandEdges[tables];
  s->longEdges = le;
  s->shortEdges = se;
  s->channels = h.mode == 3 ? 1 : 2;
  s->lsf = h.version != 1 ? 1 : 0;
  int rate = d->sampleRate > 0 ? d->sampleRate : 44100;
  int subbands = std::min(31, (d->cutoffHz * 64 + rate / 2) / rate);
  if (!s->lsf) {
    s->longLimit = le[22];
    s->shortLimit = 3 * se[13];
  } else {
    s->longLimit = le[21];
    s->shortLimit = 3 * se[12];
  }
  s->lineLimit = std::min(s->longLimit + 8, 18 * subbands);
  s->longLimit = std::min(s->longLimit, s->lineLimit);
  s->shortLimit = std::min(s->shortLimit, s->lineLimit);
  s->subbandLimit = (s->lineLimit + 17) / 18;
  s->mixedLongBands = s->lsf ? 6 : 8;
  ResetLayer3Carry(&L->carry);
  // The staging padding is never written after this: it must start at zero.
  memset(&L->scratch, 0, sizeof L->scratch);
  d->frameFunction = Layer3DecodeFrame;
}

void Layer3DecodeFrame(MpegDecoder* d, const uint8_t* frame, uint8_t* output) {
  Layer3State* L = &d->layer3;
  Layer3Carry* c = &L->carry;
  Layer3Scratch* x = &L->scratch;
  const FrameHeader& h = d->header;
  const bool lsf = h.version != 1;
  if ((lsf ? 1 : 0) != L->stream.lsf) {
    // A frame of the other family would not fit the output block: it is played as silence.
    memset(output, 0, static_cast<size_t>(d->outputBytesPerFrame));
    d->frameOutcome = MPA_FRAME_OTHER_FAMILY;
    return;
  }
  const int frameChannels = h.mode == 3 ? 1 : 2;
  x->msStereo = (h.mode == 1) ? (h.modeExtension >> 1) & 1 : 0;
  x->intensityStereo = (h.mode == 1) ? h.modeExtension & 1 : 0;

  const int32_t sideStart = 4 + (h.crc ? 2 : 0);
  const int32_t sideBytes = lsf ? (frameChannels == 1 ? 9 : 17) : (frameChannels == 1 ? 17 : 32);
  BitReader* r = &d->bits;
  BitReaderStart(r, frame, d->frameBytes, sideStart, d->frameBytes);
  const int granules = lsf ? 1 : 2;
  if (!lsf) {
    x->mainDataBegin = static_cast<int32_t>(BitReaderGet(r, 9));
    BitReaderGet(r, frameChannels == 1 ? 5 : 3);  // private bits
    for (int ch = 0; ch < frameChannels; ++ch)
      x->scfsi[ch] = static_cast<int32_t>(BitReaderGet(r, 4));
  } else {
    x->mainDataBegin = static_cast<int32_t>(BitReaderGet(r, 8));
    BitReaderGet(r, frameChannels == 1 ? 1 : 2);  // private bits
  }
  for (int gr = 0; gr < granules; ++gr)
    for (int ch = 0; ch < frameChannels; ++ch)
      ReadGranuleInfo(r, &x->granule[gr][ch], lsf, x->msStereo != 0);

  // Bit reservoir: keep the tail the next frames may point back into, append this frame.
  if (c->reservoirFill > kReservoirKeep) {
    int keep = std::min(x->mainDataBegin, c->reservoirFill);
    memmove(c->reservoir, c->reservoir + c->reservoirFill - keep, static_cast<size_t>(keep));
    c->reservoirFill = keep;
  }
  // May be negative: the main data starts before the oldest byte held.
  const int32_t frameDataStart = c->reservoirFill - x->mainDataBegin;
  int32_t mainBytes = d->frameBytes - sideStart - sideBytes;
  mainBytes = std::max(0, std::min(mainBytes, kReservoirBytes - c->reservoirFill));
  if (mainBytes > 0)
    memcpy(c->reservoir + c->reservoirFill, frame + sideStart + sideBytes,
           static_cast<size_t>(mainBytes));
  c->reservoirFill += mainBytes;
  if (frameDataStart < 0) {
    // Its main data lies before the bytes held (after a restart): silence, never the
    // samples an earlier frame left in the output block.
    memset(output, 0, static_cast<size_t>(d->outputBytesPerFrame));
    d->frameOutcome = MPA_FRAME_NO_RESERVOIR;
    return;
  }
  x->bitPosition = 8 * frameDataStart;

  const int granuleBytes = 576 * L->stream.channels * 2;
  if (!lsf) {
    DecodeGranule(d, output, 0, frameChannels);
    DecodeGranule(d, output + granuleBytes, 1, frameChannels);
  } else {
    DecodeGranule(d, output, c->nextSlot, frameChannels);
    c->nextSlot ^= 1;
  }
}

}  // namespace vsa
