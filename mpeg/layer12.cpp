#include "mpeg/layer12.h"

#include <algorithm>
#include <cstring>

#include "mpeg/frame_layer.h"
#include "mpeg/synthesis.h"
#include "mpeg/tables.h"
#include "mpeg/tables_data.h"

namespace vsa {

namespace {

// Plan codes of Layer I: 0 no samples, 1..14 an allocation (samples of n + 1 bits), then
// the same as shared entries (both channels from one sample), the end and the limit.
const uint8_t kShared1 = 15;
const uint8_t kEnd1 = 30;
const uint8_t kLimit1 = 31;
// Layer II: 0 no samples, 1..17 a quantisation class, shared classes from 18, end, limit.
const uint8_t kShared2 = 18;
const uint8_t kEnd2 = 36;
const uint8_t kLimit2 = 37;

// Allocation field widths of the four Layer II groups.
const int kGroupWidth[4] = {4, 4, 3, 2};

int SubbandLimit(const MpegDecoder* d, int tableSubbands) {
  const int rate = d->sampleRate > 0 ? d->sampleRate : 44100;
  return std::min({31, (d->cutoffHz * 64 + rate / 2) / rate, tableSubbands});
}

// Entries coded apart before joint stereo sharing starts, from this frame's header; never
// beyond the entries the allocation has, and a one-channel stream shares nothing.
int JointBound(const MpegDecoder* d) {
  const Layer12State* L = &d->layer12;
  if (L->channels == 1) return L->entries;
  int bound = 64;
  if (d->header.mode == 1) bound = 8 * (d->header.modeExtension + 1);
  if (d->header.mode == 3) bound = 32;
  return std::min(bound, L->entries);
}

void StartReading(MpegDecoder* d, const uint8_t* frame) {
  BitReaderStart(&d->bits, frame, d->frameBytes, 4 + (d->header.crc ? 2 : 0), d->frameBytes);
}

// ---- Layer I ------------------------------------------------------------------------------

// Sample of n bits (code c) as (c - (2^(n-1) - 1)).
inline float CenteredSample(BitReader* r, int bits) {
  return static_cast<float>(static_cast<int32_t>(BitReaderGet(r, bits)) - ((1 << (bits - 1)) - 1));
}

void Layer1Slot(Layer12State* L, BitReader* r, float* area, int slot) {
  const uint8_t* plan = L->plan;
  const int32_t* column = L->column;
  for (int e = 0;;) {
    const int c = *plan++;
    if (c == 0) {
      area[column[e++] + slot] = 0.0f;
    } else if (c < kShared1) {
      area[column[e] + slot] = CenteredSample(r, c + 1) * L->scale[e][0];
      ++e;
    } else if (c == kShared1) {
      area[column[e] + slot] = area[column[e + 1] + slot] = 0.0f;
      e += 2;
    } else if (c < kEnd1) {
      const float x = CenteredSample(r, c - kShared1 + 1);
      area[column[e] + slot] = x * L->scale[e][0];
      area[column[e + 1] + slot] = x * L->scale[e + 1][0];
      e += 2;
    } else {
      if (c == kLimit1) BitReaderSkip(r, L->skipBits);
      return;
    }
  }
}

// ---- Layer II -----------------------------------------------------------------------------

// One step of the sample loop for a plan code that carries samples, worked out once per
// frame so that the 12 triples of the frame only read codes. Steps of entries coded apart
// come first, then the shared ones (the joint bound splits the plan that way).
struct SampleStep {
  float* column;           // of the entry
  const float* scale;      // its factors of the three parts
  float* sharedColumn;     // shared steps: the next entry, served by the same samples
  const float* sharedScale;
  int32_t bits;            // of the code word (grouped classes) or of one sample
  int32_t offset;          // 2^(bits - 1) - 1, the code of a zero sample (ungrouped)
  const float* triples;    // grouped classes: the degrouping table, else null
};

// Turns the plan into the steps that carry samples; entries without samples are set to 0
// in all 36 slots here, once. Returns the step count and the count of steps coded apart;
// *limit tells whether the plan ended at the subband limit.
int Layer2Steps(const Layer12State* L, float* area, SampleStep* steps, int* apart, bool* limit) {
  int n = 0;
  *apart = 0;
  for (int e = 0, p = 0;; ++p) {
    const int c = L->plan[p];
    if (c >= kEnd2) {
      *limit = c == kLimit2;
      return n;
    }
    const bool shared = c >= kShared2;
    const int cls = shared ? c - kShared2 : c;
    if (cls == 0) {
      memset(area + L->column[e], 0, 36 * sizeof(float));
      if (shared) memset(area + L->column[e + 1], 0, 36 * sizeof(float));
    } else {
      const Layer2Class& k = kLayer2Classes[cls];
      SampleStep& step = steps[n++];
      if (!shared) *apart = n;
      step.column = area + L->column[e];
      step.scale = L->scale[e];
      step.sharedColumn = shared ? area + L->column[e + 1] : nullptr;
      step.sharedScale = shared ? L->scale[e + 1] : nullptr;
      step.bits = k.codeBits;
      step.offset = (1 << (k.codeBits - 1)) - 1;
      step.triples = !k.grouped ? nullptr
                     : cls == 1 ? gMpegTables.degroup3[0]
                     : cls == 2 ? gMpegTables.degroup5[0]
                                : gMpegTables.degroup9[0];
    }
    e += shared ? 2 : 1;
  }
}

// The three samples of one step's code (or codes).
inline void Layer2Samples(BitReader* r, const SampleStep* s, float* x) {
  if (s->triples) {
    const float* t = s->triples + 3 * BitReaderGet(r, s->bits);
    x[0] = t[0];
    x[1] = t[1];
    x[2] = t[2];
  } else {
    x[0] = static_cast<float>(static_cast<int32_t>(BitReaderGet(r, s->bits)) - s->offset);
    x[1] = static_cast<float>(static_cast<int32_t>(BitReaderGet(r, s->bits)) - s->offset);
    x[2] = static_cast<float>(static_cast<int32_t>(BitReaderGet(r, s->bits)) - s->offset);
  }
}

// Three consecutive slots of one part, from `slot` on.
void Layer2Triple(BitReader* r, const SampleStep* steps, int apart, int count, bool limit,
                  int skipBits, int part, int slot) {
  float x[3];
  for (const SampleStep* s = steps; s != steps + apart; ++s) {
    Layer2Samples(r, s, x);
    const float f = s->scale[part];
    float* c = s->column + slot;
    c[0] = x[0] * f;
    c[1] = x[1] * f;
    c[2] = x[2] * f;
  }
  for (const SampleStep* s = steps + apart; s != steps + count; ++s) {
    Layer2Samples(r, s, x);
    const float f = s->scale[part], g = s->sharedScale[part];
    float* c = s->column + slot;
    float* d = s->sharedColumn + slot;
    c[0] = x[0] * f;
    c[1] = x[1] * f;
    c[2] = x[2] * f;
    d[0] = x[0] * g;
    d[1] = x[1] * g;
    d[2] = x[2] * g;
  }
  if (limit) BitReaderSkip(r, skipBits);
}

void SetupCommon(MpegDecoder* d, int slots) {
  Layer12State* L = &d->layer12;
  memset(L, 0, sizeof *L);
  L->channels = d->firstHeader.mode == 3 ? 1 : 2;
  for (int e = 0; e < kLayer12MaxEntries; ++e)
    L->column[e] = (32 * (e % L->channels) + e / L->channels) * slots;
  memset(d->sampleArea, 0, sizeof(float) * 64 * static_cast<size_t>(slots));
}

}  // namespace

int Layer2TableFor(uint8_t version, uint8_t mode, uint8_t bitRateIndex, uint32_t sampleRate) {
  if (version != 1) return 4;
  const int kbps = kBitRateKbps[0][1][bitRateIndex & 15];
  const bool mono = mode == 3;
  // The bit rates the standard allows only in the other kind of mode.
  if (!mono && (kbps == 32 || kbps == 48 || kbps == 56 || kbps == 80)) return -1;
  if (mono && kbps >= 224) return -1;
  const int perChannel = mono ? kbps : kbps / 2;
  if ((perChannel >= 56 && perChannel <= 80) || (sampleRate == 48000 && perChannel >= 56)) return 0;
  if (sampleRate != 48000 && perChannel >= 96) return 1;
  if (sampleRate != 32000 && perChannel <= 48) return 2;
  return 3;
}

int Layer1Setup(MpegDecoder* d) {
  SetupCommon(d, 12);
  Layer12State* L = &d->layer12;
  L->entries = 32 * L->channels;
  d->subbandLimit = SubbandLimit(d, 32) * L->channels;
  d->frameFunction = Layer1DecodeFrame;
  return 1;
}

int Layer2Setup(MpegDecoder* d) {
  const FrameHeader& h = d->firstHeader;
  const int table = Layer2TableFor(h.version, h.mode, h.bitRateIndex, HeaderSampleRate(&h));
  if (table < 0) return 0;
  SetupCommon(d, 36);
  Layer12State* L = &d->layer12;
  L->table = table;
  L->entries = kLayer2Tables[table].subbands * L->channels;
  d->subbandLimit = SubbandLimit(d, kLayer2Tables[table].subbands) * L->channels;
  d->frameFunction = Layer2DecodeFrame;
  return 1;
}

void Layer1DecodeFrame(MpegDecoder* d, const uint8_t* frame, uint8_t* output) {
  Layer12State* L = &d->layer12;
  BitReader* r = &d->bits;
  StartReading(d, frame);
  const int entries = L->entries, limit = d->subbandLimit;
  const int bound = L->jointBound = JointBound(d);

  // Allocation into the plan. The forbidden value 15 reads as no samples, so that it can
  // never be mistaken for another code.
  int steps = 0, skip = 0;
  for (int e = 0; e < entries;) {
    int a = static_cast<int>(BitReaderGet(r, 4));
    if (a == 15) a = 0;
    const bool shared = e >= bound;
    L->allocation[e] = a;
    if (shared) L->allocation[e + 1] = a;
    if (e < limit)
      L->plan[steps++] = static_cast<uint8_t>(shared ? kShared1 + a : a);
    else if (a)
      skip += a + 1;
    e += shared ? 2 : 1;
  }
  L->plan[steps] = limit < entries ? kLimit1 : kEnd1;
  L->skipBits = skip;

  const float* factor = gMpegTables.layer1Factor;
  for (int e = 0; e < entries; ++e) {
    const int a = L->allocation[e];
    if (!a) continue;
    const uint32_t sf = BitReaderGet(r, 6);
    if (e < limit) L->scale[e][0] = factor[a - 1] * gMpegTables.scaleFactor[sf];
  }

  for (int slot = 0; slot < 12; ++slot) Layer1Slot(L, r, d->sampleArea, slot);
  SynthesiseFrameColumns(&d->synthesis, d->sampleArea, 12, L->channels, output);
}

void Layer2DecodeFrame(MpegDecoder* d, const uint8_t* frame, uint8_t* output) {
  Layer12State* L = &d->layer12;
  BitReader* r = &d->bits;
  StartReading(d, frame);
  const Layer2AllocationTable& t = kLayer2Tables[L->table];
  const int entries = L->entries, limit = d->subbandLimit, channels = L->channels;
  const int bound = L->jointBound = JointBound(d);

  int steps = 0, skip = 0, e = 0;
  for (int g = 0; g < 4; ++g) {
    const int width = kGroupWidth[g];
    for (int n = 0; n < t.groupSubbands[g]; ++n) {
      const bool shared = e >= bound;
      for (int ch = 0; ch < (shared ? 1 : channels); ++ch) {
        const int cls = t.classes[g][BitReaderGet(r, width)];
        L->allocation[e] = cls;
        if (shared) L->allocation[e + 1] = cls;
        if (e < limit)
          L->plan[steps++] = static_cast<uint8_t>(shared ? kShared2 + cls : cls);
        else
          skip += kLayer2Classes[cls].tripleBits;
        e += shared ? 2 : 1;
      }
    }
  }
  L->plan[steps] = limit < entries ? kLimit2 : kEnd2;
  L->skipBits = skip;

  for (e = 0; e < entries; ++e)
    if (L->allocation[e]) L->selection[e] = static_cast<int32_t>(BitReaderGet(r, 2));

  for (e = 0; e < entries; ++e) {
    const int cls = L->allocation[e];
    if (!cls) continue;
    uint32_t sf[3];
    switch (L->selection[e]) {
      case 0:
        sf[0] = BitReaderGet(r, 6);
        sf[1] = BitReaderGet(r, 6);
        sf[2] = BitReaderGet(r, 6);
        break;
      case 1:  // the first for parts 0 and 1
        sf[0] = sf[1] = BitReaderGet(r, 6);
        sf[2] = BitReaderGet(r, 6);
        break;
      case 2:
        sf[0] = sf[1] = sf[2] = BitReaderGet(r, 6);
        break;
      default:  // the second for parts 1 and 2
        sf[0] = BitReaderGet(r, 6);
        sf[1] = sf[2] = BitReaderGet(r, 6);
        break;
    }
    if (e >= limit) continue;
    const float f = gMpegTables.layer2Factor[cls];
    for (int p = 0; p < 3; ++p) L->scale[e][p] = f * gMpegTables.scaleFactor[sf[p]];
  }

  SampleStep sampleSteps[kLayer12MaxEntries];
  bool limited = false;
  int apart = 0;
  const int count = Layer2Steps(L, d->sampleArea, sampleSteps, &apart, &limited);
  for (int part = 0; part < 3; ++part)
    for (int g = 0; g < 4; ++g)
      Layer2Triple(r, sampleSteps, apart, count, limited, L->skipBits, part, 12 * part + 3 * g);
  SynthesiseFrameColumns(&d->synthesis, d->sampleArea, 36, L->channels, output);
}

}  // namespace vsa
