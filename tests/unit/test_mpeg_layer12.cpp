// Layers I and II against the compliance streams' 16-bit references, our MP2 fixtures and
// hand-built frames against libmpg123, the table choice, joint stereo sharing, and frames
// whose fields go wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mpeg/frame_layer.h"
#include "mpeg/tables.h"
#include "mpeg/tables_data.h"
#include "tests/unit/mpeg_test_util.h"
#include "tests/unit/test_util.h"

namespace {

using namespace vsa;
using vsa_test::BitWriter;
using vsa_test::Compare;
using vsa_test::Diff;
using vsa_test::ReadPcm;

struct Decoded {
  int openRc = -1;
  MpegStreamInfo info{};
  int table = -1;
  int frames = 0;
  std::vector<int16_t> pcm;
};

// Decodes a stream held in memory frame after frame; `adjust` may change the decoder
// after its open (to lift the subband limit, say). Stops at the first frame that fails,
// and after 100000 frames so that a fault cannot hang the test.
Decoded DecodeStream(const std::vector<uint8_t>& bytes, size_t start = 0,
                     const std::function<void(MpegDecoder*)>& adjust = nullptr) {
  MpegBuildTables();
  Decoded r;
  MpegDecoder* d = nullptr;
  if (MpegDecoderCreate(&d) != MPA_OK) return r;
  start = std::min(start, bytes.size());
  r.openRc =
      MpegDecoderOpen(d, bytes.data() + start, static_cast<int32_t>(bytes.size() - start), &r.info);
  if (r.openRc == MPA_OK) {
    r.table = d->layer12.table;
    if (adjust) adjust(d);
    std::vector<uint8_t> block(r.info.outputBytesPerFrame);
    for (size_t pos = start; pos < bytes.size() && r.frames < 100000;) {
      FrameInput in = {bytes.data() + pos, static_cast<int32_t>(bytes.size() - pos), block.data()};
      FrameResult res;
      if (MpegDecoderDecodeFrame(d, &in, &res) != MPA_OK) break;
      pos += static_cast<size_t>(res.frameBytes);
      ++r.frames;
      const int16_t* s = reinterpret_cast<const int16_t*>(block.data());
      r.pcm.insert(r.pcm.end(), s, s + res.outputBytes / 2);
    }
  }
  MpegDecoderFree(d);
  return r;
}

void LiftSubbandLimit(MpegDecoder* d) { d->subbandLimit = d->layer12.entries; }

// ---- compliance streams -------------------------------------------------------------------

struct Stream {
  const char* name;
  bool topSubbandUsed;  // content in Layer I subband 31, which is never decoded
};

const Stream kStreams[] = {
    {"l1-fl1", false},  {"l1-fl2", false},  {"l1-fl3", false},  {"l1-fl4", false},
    {"l1-fl5", false},  {"l1-fl6", true},   {"l1-fl7", false},  {"l1-fl8", false},
    {"l2-fl10", false}, {"l2-fl11", false}, {"l2-fl12", false}, {"l2-fl13", false},
    {"l2-fl14", false}, {"l2-fl15", false}, {"l2-fl16", false}, {"l2-test32", false},
};

TEST(MpegLayer12, ComplianceStreams) {
  for (const Stream& s : kStreams) {
    std::vector<uint8_t> bytes =
        vsa_test::ReadBytes(vsa_test::DataPath(std::string("mpeg-compliance/") + s.name + ".bit"));
    std::vector<int16_t> ref =
        ReadPcm(vsa_test::DataPath(std::string("mpeg-compliance/") + s.name + ".pcm"));
    ASSERT_FALSE(bytes.empty()) << s.name;
    Decoded out = DecodeStream(bytes);
    ASSERT_EQ(out.openRc, MPA_OK) << s.name;
    // Every frame decodes; the reference is padded past the stream's end.
    size_t samples = size_t(out.frames) * out.info.outputBytesPerFrame / 2;
    EXPECT_EQ(out.pcm.size(), samples) << s.name;
    EXPECT_GE(ref.size(), samples) << s.name;
    Diff d = Compare(out.pcm, ref, 1.0);
    Diff lifted = Compare(DecodeStream(bytes, 0, LiftSubbandLimit).pcm, ref, 1.0);
    printf(
        "  %-10s layer %d, %5u Hz, %d ch, %d frames: rms %.3f max %.0f over %zu; all 32 "
        "subbands: rms %.3f max %.0f\n",
        s.name, out.info.layer, out.info.sampleRate, out.info.channels, out.frames, d.rms, d.max,
        d.count, lifted.rms, lifted.max);
    const Diff& judged = s.topSubbandUsed ? lifted : d;
    EXPECT_LE(judged.rms, 0.75) << s.name;
    EXPECT_LE(judged.max, 2.0) << s.name;
  }
}

// The Layer I/II robustness streams: decoded or refused, reads inside buffers of their exact
// size (AddressSanitizer), every decoded frame a whole output block.
TEST(MpegLayer12, RobustnessStreams) {
  const char* names[] = {
      "ILL2_center2",
      "ILL2_dual",
      "ILL2_dynx22",
      "ILL2_dynx31",
      "ILL2_dynx32",
      "ILL2_ext_switching",
      "ILL2_layer1",
      "ILL2_mono",
      "ILL2_multilingual",
      "ILL2_overalloc1",
      "ILL2_overalloc2",
      "ILL2_prediction",
      "ILL2_samples",
      "ILL2_scf63",
      "ILL2_tca21",
      "ILL2_tca30",
      "ILL2_tca30_PC",
      "ILL2_tca31_PC",
      "ILL2_tca31_mtx0",
      "ILL2_tca31_mtx2",
      "ILL2_tca32_PC",
      "ILL2_wrongcrc",
      "ILL4_ext_id1",
      "ILL4_sync",
      "ILL4_wrong_length1",
      "ILL4_wrong_length2",
      "ILL4_wrongcrc",
      "l2-nonstandard-fl1_fl2_ff",
      "l2-nonstandard-free_format",
      "l2-nonstandard-test32-size",
      "l3-nonstandard-sideinfo-size",
  };
  int decoded = 0;
  for (const char* n : names) {
    std::vector<uint8_t> bytes =
        vsa_test::ReadBytes(vsa_test::DataPath(std::string("mpeg-compliance/extra/") + n + ".bit"));
    Decoded d = DecodeStream(bytes);
    if (d.openRc == MPA_OK) {
      ++decoded;
      EXPECT_EQ(d.pcm.size(), size_t(d.frames) * d.info.outputBytesPerFrame / 2) << n;
      EXPECT_LE(d.frames, int(bytes.size() / 48)) << n;
    }
    printf("  %-30s rc %d, %d frames\n", n, d.openRc, d.frames);
  }
  EXPECT_GT(decoded, 20);
  // l2-test32 with one damaged byte in frame 12: every frame decodes, and the frames
  // before the damage match the undamaged stream's reference.
  std::vector<uint8_t> bytes = vsa_test::ReadBytes(
      vsa_test::DataPath("mpeg-compliance/extra/l2-nonstandard-test32-size.bit"));
  Decoded d = DecodeStream(bytes);
  EXPECT_EQ(d.frames, 63);
  d.pcm.resize(std::min(d.pcm.size(), size_t(12 * 1152 * 2)));
  Diff diff = Compare(d.pcm, ReadPcm(vsa_test::DataPath("mpeg-compliance/l2-test32.pcm")), 1.0);
  EXPECT_EQ(diff.count, size_t(12 * 1152 * 2));
  EXPECT_LE(diff.max, 2.0);
}

// ---- table choice -------------------------------------------------------------------------

struct TableCase {
  uint8_t b1, b2, b3;  // header bytes 1..3
  int table;           // 0..3 = a..d, 4 = low sampling frequency, -1 refused
  int subbands;
  const char* what;
};

const TableCase kTableCases[] = {
    {0xFD, 0x40, 0x00, 2, 8, "64 kbit/s stereo 44.1 kHz: c"},
    {0xFD, 0xA0, 0x00, 1, 30, "192 kbit/s stereo 44.1 kHz: b"},
    {0xFD, 0x84, 0x00, 0, 27, "128 kbit/s stereo 48 kHz: a"},
    {0xFD, 0x48, 0x40, 3, 12, "64 kbit/s joint 32 kHz: d"},
    {0xFD, 0x38, 0xC0, 0, 27, "56 kbit/s mono 32 kHz: a"},
    {0xFD, 0x54, 0xC0, 0, 27, "80 kbit/s mono 48 kHz: a"},
    {0xFD, 0x24, 0xC0, 2, 8, "48 kbit/s mono 48 kHz: c"},
    {0xFD, 0x18, 0xC0, 3, 12, "32 kbit/s mono 32 kHz: d"},
    {0xFD, 0x78, 0xC0, 1, 30, "112 kbit/s mono 32 kHz: b"},
    {0xFD, 0xE4, 0x80, 0, 27, "384 kbit/s dual 48 kHz: a"},
    {0xF5, 0x10, 0x00, 4, 30, "MPEG-2 8 kbit/s stereo 22.05 kHz: low sampling frequency"},
    {0xE5, 0xE8, 0xC0, 4, 30, "MPEG-2.5 160 kbit/s mono 8 kHz: low sampling frequency"},
    {0xFD, 0x10, 0x00, -1, 0, "32 kbit/s stereo refused"},
    {0xFD, 0x20, 0x40, -1, 0, "48 kbit/s joint refused"},
    {0xFD, 0x30, 0x80, -1, 0, "56 kbit/s dual refused"},
    {0xFD, 0x50, 0x00, -1, 0, "80 kbit/s stereo refused"},
    {0xFD, 0xB0, 0xC0, -1, 0, "224 kbit/s mono refused"},
    {0xFD, 0xE0, 0xC0, -1, 0, "384 kbit/s mono refused"},
};

std::vector<uint8_t> SilentFrame(uint8_t b1, uint8_t b2, uint8_t b3) {
  std::vector<uint8_t> f = {0xFF, b1, b2, b3};
  FrameHeader h;
  EXPECT_EQ(ParseFrameHeader(f.data(), &h), MPA_OK);
  f.resize(size_t(HeaderFrameBytes(&h)), 0);
  return f;
}

TEST(MpegLayer12, TableChoiceAndRefusals) {
  for (const TableCase& c : kTableCases) {
    std::vector<uint8_t> f = SilentFrame(c.b1, c.b2, c.b3);
    f.resize(std::max<size_t>(f.size(), 156), 0);
    Decoded d = DecodeStream(f);
    if (c.table < 0) {
      EXPECT_EQ(d.openRc, MPA_ERR_HEADER) << c.what;
      continue;
    }
    ASSERT_EQ(d.openRc, MPA_OK) << c.what;
    EXPECT_EQ(d.table, c.table) << c.what;
    EXPECT_EQ(kLayer2Tables[d.table].subbands, c.subbands) << c.what;
    EXPECT_EQ(d.frames, 1) << c.what;
    for (int16_t s : d.pcm) ASSERT_EQ(s, 0) << c.what;
  }
  // Only the first frame chooses: a later 32 kbit/s stereo frame decodes with table b.
  std::vector<uint8_t> stream = SilentFrame(0xFD, 0xA0, 0x00);
  std::vector<uint8_t> later = SilentFrame(0xFD, 0x10, 0x00);
  stream.insert(stream.end(), later.begin(), later.end());
  Decoded d = DecodeStream(stream);
  EXPECT_EQ(d.table, 1);
  EXPECT_EQ(d.frames, 2);
}

// ---- hand-built frames --------------------------------------------------------------------

uint32_t NextRandom(uint32_t* seed) {
  *seed = *seed * 1103515245u + 12345u;
  return *seed >> 8;
}

// A sample code in [0, range) that depends only on where it is, so that two frames can
// carry the same samples in different places of their bit streams.
uint32_t CodeAt(uint32_t seed, int slot, int sb, int ch, uint32_t range) {
  uint32_t h = seed * 0x9E3779B1u ^ uint32_t(slot * 4099 + sb * 67 + ch * 7 + 1);
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h % range;
}

// What one frame carries, by [channel][subband]. Subbands at and above `sharedFrom` carry
// the allocation of channel 0 and one set of samples for both channels. Sample codes come
// from the seed (channel 1 draws channel 0's codes from `sameCodesFrom` on); one subband's
// codes can be forced.
struct FrameFields {
  uint8_t b1, b2, b3;
  int channels = 2;
  int sharedFrom = 32;
  int sameCodesFrom = 32;
  int alloc[2][32] = {};     // the written allocation field
  int scalefac[2][32] = {};  // Layer I: one; Layer II: the same for all three parts
  uint32_t seed = 1;
  int forcedSubband = -1;
  uint32_t forcedCode = 0;
  int frameBytes = 0;  // from the header when 0
};

// Bits the last frame built holds, header included.
int gBuiltBits = 0;

// Pads the frame to its length; the bits written must fit.
std::vector<uint8_t> Finish(const FrameFields& s, BitWriter& w) {
  gBuiltBits = w.bits;
  FrameHeader h;
  EXPECT_EQ(ParseFrameHeader(w.bytes.data(), &h), MPA_OK);
  size_t len = size_t(s.frameBytes ? s.frameBytes : HeaderFrameBytes(&h));
  EXPECT_LE(w.bytes.size(), len);
  w.bytes.resize(std::max(len, w.bytes.size()), 0);
  return w.bytes;
}

// Layer I: allocation n > 0 carries samples of n + 1 bits; 15 is treated as no samples.
std::vector<uint8_t> BuildLayer1Frame(const FrameFields& s) {
  BitWriter w;
  w.Put(0xFF, 8);
  w.Put(s.b1, 8);
  w.Put(s.b2, 8);
  w.Put(s.b3, 8);
  auto allocOf = [&](int ch, int sb) { return s.alloc[sb >= s.sharedFrom ? 0 : ch][sb]; };
  auto carries = [&](int ch, int sb) { return allocOf(ch, sb) > 0 && allocOf(ch, sb) < 15; };
  for (int sb = 0; sb < 32; ++sb)
    for (int ch = 0; ch < (sb >= s.sharedFrom ? 1 : s.channels); ++ch)
      w.Put(uint32_t(allocOf(ch, sb)), 4);
  for (int sb = 0; sb < 32; ++sb)
    for (int ch = 0; ch < s.channels; ++ch)
      if (carries(ch, sb)) w.Put(uint32_t(s.scalefac[ch][sb]), 6);
  for (int slot = 0; slot < 12; ++slot)
    for (int sb = 0; sb < 32; ++sb)
      for (int ch = 0; ch < (sb >= s.sharedFrom ? 1 : s.channels); ++ch) {
        if (!carries(ch, sb)) continue;
        int bits = allocOf(ch, sb) + 1;
        // All ones is not a sample code.
        uint32_t code = CodeAt(s.seed, slot, sb, sb >= s.sameCodesFrom ? 0 : ch, (1u << bits) - 1);
        if (sb == s.forcedSubband) code = s.forcedCode;
        w.Put(code, bits);
      }
  return Finish(s, w);
}

// Layer II with the given allocation table; scale factor selection 2 (one for all parts).
std::vector<uint8_t> BuildLayer2Frame(const FrameFields& s, int table) {
  const Layer2AllocationTable& t = kLayer2Tables[table];
  const int widths[4] = {4, 4, 3, 2};
  // Allocations too large for their field are taken as its largest value.
  int width[32] = {}, alloc[2][32] = {}, cls[2][32] = {};
  for (int g = 0, sb = 0; g < 4; ++g)
    for (int n = 0; n < t.groupSubbands[g]; ++n, ++sb) {
      width[sb] = widths[g];
      for (int ch = 0; ch < 2; ++ch) {
        alloc[ch][sb] = std::min(s.alloc[sb >= s.sharedFrom ? 0 : ch][sb], (1 << widths[g]) - 1);
        cls[ch][sb] = t.classes[g][alloc[ch][sb]];
      }
    }
  BitWriter w;
  w.Put(0xFF, 8);
  w.Put(s.b1, 8);
  w.Put(s.b2, 8);
  w.Put(s.b3, 8);
  const int sbs = t.subbands;
  for (int sb = 0; sb < sbs; ++sb)
    for (int ch = 0; ch < (sb >= s.sharedFrom ? 1 : s.channels); ++ch)
      w.Put(uint32_t(alloc[ch][sb]), width[sb]);
  for (int sb = 0; sb < sbs; ++sb)
    for (int ch = 0; ch < s.channels; ++ch)
      if (cls[ch][sb]) w.Put(2, 2);
  for (int sb = 0; sb < sbs; ++sb)
    for (int ch = 0; ch < s.channels; ++ch)
      if (cls[ch][sb]) w.Put(uint32_t(s.scalefac[ch][sb]), 6);
  for (int triple = 0; triple < 12; ++triple)
    for (int sb = 0; sb < sbs; ++sb)
      for (int ch = 0; ch < (sb >= s.sharedFrom ? 1 : s.channels); ++ch) {
        const Layer2Class& k = kLayer2Classes[cls[ch][sb]];
        if (!k.levels) continue;
        for (int i = 0; i < (k.grouped ? 1 : 3); ++i) {
          uint32_t range =
              k.grouped ? uint32_t(k.levels * k.levels * k.levels) : uint32_t(k.levels);
          uint32_t code = CodeAt(s.seed, 3 * triple + i, sb, sb >= s.sameCodesFrom ? 0 : ch, range);
          if (sb == s.forcedSubband) code = s.forcedCode;
          w.Put(code, k.codeBits);
        }
      }
  return Finish(s, w);
}

void RandomAllocation(FrameFields* s, int subbands, int maxAlloc, uint32_t seed) {
  for (int ch = 0; ch < 2; ++ch)
    for (int sb = 0; sb < 32; ++sb) {
      s->alloc[ch][sb] = sb < subbands ? int(NextRandom(&seed) % uint32_t(maxAlloc + 1)) : 0;
      s->scalefac[ch][sb] = int(6 + NextRandom(&seed) % 20);
    }
}

std::vector<uint8_t> Build(const FrameFields& s, int layer, int table) {
  return layer == 1 ? BuildLayer1Frame(s) : BuildLayer2Frame(s, table);
}

std::vector<uint8_t> Repeat(const std::vector<uint8_t>& frame, int count) {
  std::vector<uint8_t> out;
  for (int i = 0; i < count; ++i) out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

double Energy(const std::vector<int16_t>& pcm, int channel, int channels) {
  double e = 0;
  for (size_t i = size_t(channel); i < pcm.size(); i += size_t(channels))
    e += double(pcm[i]) * pcm[i];
  return e;
}

// Lowers the largest allocations (of both channels alike where they are shared or carry the
// same codes) until the frame's bits fit its length.
void FitToFrame(FrameFields* s, int layer, int table) {
  FrameHeader h;
  uint8_t hb[4] = {0xFF, s->b1, s->b2, s->b3};
  ASSERT_EQ(ParseFrameHeader(hb, &h), MPA_OK);
  const int frameBits = 8 * HeaderFrameBytes(&h);
  for (;;) {
    FrameFields big = *s;
    big.frameBytes = 8192;
    Build(big, layer, table);
    if (gBuiltBits <= frameBits) return;
    int top = 0;
    for (int ch = 0; ch < s->channels; ++ch)
      for (int sb = 0; sb < 32; ++sb)
        if (ch == 0 || sb < s->sharedFrom) top = std::max(top, s->alloc[ch][sb]);
    ASSERT_GT(top, 0);
    for (int sb = 0; sb < 32; ++sb) {
      const bool tied = sb >= s->sharedFrom || sb >= s->sameCodesFrom;
      const bool lower = s->alloc[0][sb] == top || (s->alloc[1][sb] == top && !tied);
      for (int ch = 0; ch < 2; ++ch)
        if (lower && (tied || s->alloc[ch][sb] == top))
          s->alloc[ch][sb] = std::max(0, s->alloc[ch][sb] - 1);
    }
  }
}

// Joint stereo shares the subbands from the bound of its mode extension (4, 8, 12 or 16
// subbands), but never past the allocation table's own subbands: the result must equal a
// plain stereo frame that codes the shared samples in both channels, each channel with its
// own scale factor. Tables c and d (8 and 12 subbands) have bounds beyond their end.
TEST(MpegLayer12, JointStereoSharingFromTheBound) {
  struct Case {
    const char* what;
    int layer;
    uint8_t b1, b2;
    int subbands, maxAlloc, table;
  } cases[] = {
      {"Layer I 44.1 kHz 448 kbit/s", 1, 0xFF, 0xE0, 31, 6, -1},
      {"Layer II table a, 48 kHz 384 kbit/s", 2, 0xFD, 0xE4, 27, 5, 0},
      {"Layer II table c, 44.1 kHz 64 kbit/s", 2, 0xFD, 0x40, 8, 5, 2},
      {"Layer II table d, 32 kHz 64 kbit/s", 2, 0xFD, 0x48, 12, 5, 3},
  };
  for (const Case& c : cases)
    for (int ext = 0; ext < 4; ++ext) {
      FrameFields joint;
      joint.b1 = c.b1;
      joint.b2 = c.b2;
      joint.b3 = uint8_t(0x40 | ext << 4);
      RandomAllocation(&joint, c.subbands, c.maxAlloc, 5 + uint32_t(ext));
      joint.seed = 11 + uint32_t(ext);
      joint.sharedFrom = 4 * (ext + 1);
      FrameFields plain = joint;
      plain.b3 = 0x00;
      plain.sharedFrom = 32;
      plain.sameCodesFrom = joint.sharedFrom;
      for (int sb = joint.sharedFrom; sb < 32; ++sb) plain.alloc[1][sb] = plain.alloc[0][sb];
      FitToFrame(&plain, c.layer, c.table);
      memcpy(joint.alloc, plain.alloc, sizeof joint.alloc);
      Decoded a = DecodeStream(Repeat(Build(joint, c.layer, c.table), 3));
      Decoded b = DecodeStream(Repeat(Build(plain, c.layer, c.table), 3));
      ASSERT_EQ(a.frames, 3) << c.what << ", mode extension " << ext;
      ASSERT_EQ(b.frames, 3) << c.what << ", mode extension " << ext;
      EXPECT_EQ(a.pcm, b.pcm) << c.what << ", mode extension " << ext;
      EXPECT_GT(Energy(a.pcm, 0, 2), 1e6) << c.what;
      EXPECT_GT(Energy(a.pcm, 1, 2), 1e6) << c.what;
    }
}

// A one-channel stream never shares, whatever a later header says: a frame marked joint
// stereo decodes as the same bits marked single channel.
TEST(MpegLayer12, OneChannelStreamNeverShares) {
  struct Case {
    int layer;
    uint8_t b1, b2;
    int table;
  } cases[] = {{1, 0xFF, 0x80, -1}, {2, 0xFD, 0x84, 0}};
  for (const Case& c : cases) {
    FrameFields mono;
    mono.b1 = c.b1;
    mono.b2 = c.b2;
    mono.b3 = 0xC0;
    mono.channels = 1;
    RandomAllocation(&mono, c.layer == 1 ? 31 : 27, 3, 21);
    std::vector<uint8_t> frame = Build(mono, c.layer, c.table);
    std::vector<uint8_t> marked = frame;
    marked[3] = 0x40;  // joint stereo, mode extension 0
    std::vector<uint8_t> a = Repeat(frame, 2), b = frame;
    b.insert(b.end(), marked.begin(), marked.end());
    Decoded da = DecodeStream(a), db = DecodeStream(b);
    ASSERT_EQ(da.frames, 2) << "layer " << c.layer;
    ASSERT_EQ(db.frames, 2) << "layer " << c.layer;
    EXPECT_EQ(da.pcm, db.pcm) << "layer " << c.layer;
    EXPECT_GT(Energy(db.pcm, 0, 1), 1e6);
  }
}

// The forbidden Layer I allocation 15 has no samples and no scale factor; below the bound
// and at or above it the rest of the frame decodes as if it were 0.
TEST(MpegLayer12, ForbiddenLayer1AllocationKeepsThePlan) {
  for (int sb : {2, 3, 10, 30}) {
    FrameFields s;
    s.b1 = 0xFF;
    s.b2 = 0xE0;
    s.b3 = 0x40;  // joint stereo, shared from subband 4
    s.sharedFrom = 4;
    RandomAllocation(&s, 31, 3, 33);
    s.alloc[0][sb] = s.alloc[1][sb] = 0;
    FrameFields forbidden = s;
    forbidden.alloc[sb == 3 ? 1 : 0][sb] = 15;
    Decoded a = DecodeStream(Repeat(BuildLayer1Frame(s), 3));
    Decoded b = DecodeStream(Repeat(BuildLayer1Frame(forbidden), 3));
    ASSERT_EQ(b.frames, 3) << sb;
    EXPECT_EQ(a.pcm, b.pcm) << "allocation 15 in subband " << sb;
    EXPECT_GT(Energy(b.pcm, 1, 2), 1e6) << sb;
  }
}

// Layer I subband 31 lies above the cutoff: its allocation and scale factors are read and
// its sample bits skipped, alone or shared, so the rest decodes as if it had none.
TEST(MpegLayer12, Layer1TopSubbandIsSkipped) {
  for (int sharedFrom : {32, 16}) {
    FrameFields with;
    with.b1 = 0xFF;
    with.b2 = 0x90;  // 128 kbit/s 44.1 kHz
    with.b3 = sharedFrom < 32 ? 0x70 : 0x00;
    with.sharedFrom = sharedFrom;
    RandomAllocation(&with, 0, 0, 1);
    for (int sb : {1, 5, 30, 31})
      for (int ch = 0; ch < 2; ++ch) {
        with.alloc[ch][sb] = sb == 31 ? 9 : 4;
        with.scalefac[ch][sb] = 10 + ch;
      }
    FrameFields without = with;
    without.alloc[0][31] = without.alloc[1][31] = 0;
    std::vector<uint8_t> a = Repeat(BuildLayer1Frame(with), 4);
    std::vector<uint8_t> b = Repeat(BuildLayer1Frame(without), 4);
    Decoded da = DecodeStream(a), db = DecodeStream(b);
    ASSERT_EQ(da.frames, 4);
    EXPECT_EQ(da.pcm, db.pcm) << "shared from " << sharedFrom;
    EXPECT_GT(Energy(da.pcm, 0, 2), 1e6);
    // With the limit lifted subband 31 is heard: the skipped bits were really there.
    EXPECT_NE(DecodeStream(a, 0, LiftSubbandLimit).pcm, db.pcm);
  }
}

// Code words past the last valid one of the grouped classes (27, 125, 729 triples) decode
// through the padded table rows as the word minus that count, inside the tables.
TEST(MpegLayer12, GroupedCodeWordsBeyondTheValidOnes) {
  struct Case {
    int alloc;  // in group 1 of table a: class 1, 2 or 4 (3, 5 or 9 levels)
    uint32_t word, same;
  } cases[] = {{1, 31, 4}, {1, 27, 0}, {2, 127, 2}, {4, 1023, 294}, {4, 729, 0}};
  for (const Case& c : cases) {
    FrameFields s;
    s.b1 = 0xFD;
    s.b2 = 0x84;
    s.b3 = 0xC0;
    s.channels = 1;
    for (int sb = 0; sb < 27; ++sb) s.scalefac[0][sb] = 9;
    s.alloc[0][1] = 3;
    s.alloc[0][5] = c.alloc;
    s.forcedSubband = 5;
    s.forcedCode = c.word;
    FrameFields ref = s;
    ref.forcedCode = c.same;
    Decoded a = DecodeStream(Repeat(BuildLayer2Frame(s, 0), 3));
    Decoded b = DecodeStream(Repeat(BuildLayer2Frame(ref, 0), 3));
    ASSERT_EQ(a.frames, 3);
    EXPECT_EQ(a.pcm, b.pcm) << "code word " << c.word;
  }
}

// A frame whose fields claim far more bits than it holds reads only its own bytes: what
// follows it in the buffer (zeros, other bytes, or the buffer's end) makes no difference.
TEST(MpegLayer12, ReadingStaysInsideTheFrame) {
  struct Case {
    int layer;
    uint8_t b1, b2, b3;
    int table, alloc;
  } cases[] = {
      {1, 0xFF, 0x18, 0xC0, -1, 14},  // 32 kbit/s 32 kHz mono: 48 bytes
      {2, 0xFD, 0x24, 0xC0, 2, 15},   // 48 kbit/s 48 kHz mono, table c: 144 bytes
      {2, 0xFD, 0x44, 0x00, 0, 15},   // 64 kbit/s 48 kHz stereo, table c
  };
  for (const Case& c : cases) {
    FrameFields s;
    s.b1 = c.b1;
    s.b2 = c.b2;
    s.b3 = c.b3;
    s.channels = c.b3 == 0xC0 ? 1 : 2;
    for (int ch = 0; ch < 2; ++ch)
      for (int sb = 0; sb < 32; ++sb) {
        s.alloc[ch][sb] = sb < 4 ? c.alloc : c.alloc / 2;
        s.scalefac[ch][sb] = 20;
      }
    s.frameBytes = 8000;
    std::vector<uint8_t> big = Build(s, c.layer, c.table);
    FrameHeader h;
    ASSERT_EQ(ParseFrameHeader(big.data(), &h), MPA_OK);
    std::vector<uint8_t> frame(big.begin(), big.begin() + HeaderFrameBytes(&h));
    // Silent frames first, so that the stream is long enough to open.
    FrameFields quiet = s;
    for (auto& row : quiet.alloc)
      for (int& a : row) a = 0;
    quiet.frameBytes = 0;
    std::vector<uint8_t> lead = Repeat(Build(quiet, c.layer, c.table), 4);
    std::vector<std::vector<int16_t>> outputs;
    for (int tail : {-1, 0x00, 0xA5, 0xFF}) {
      std::vector<uint8_t> stream = lead;
      stream.insert(stream.end(), frame.begin(), frame.end());
      if (tail >= 0) stream.insert(stream.end(), 64, uint8_t(tail));
      Decoded d = DecodeStream(stream);
      ASSERT_EQ(d.openRc, MPA_OK) << "layer " << c.layer;
      ASSERT_EQ(d.frames, 5) << "layer " << c.layer << " tail " << tail;
      outputs.push_back(d.pcm);
    }
    for (size_t i = 1; i < outputs.size(); ++i)
      EXPECT_EQ(outputs[i], outputs[0]) << "layer " << c.layer;
    EXPECT_GT(Energy(outputs[0], 0, s.channels), 1e5);
  }
}

// ---- against libmpg123 ----------------------------------------------------------------------

#ifdef VSA_HAVE_MPG123
struct Mp2Fixture {
  const char* file;
  int version, channels;
  uint32_t rate;
  int table;
};

const Mp2Fixture kMp2Fixtures[] = {
    {"l2_m1_44k_stereo_192", 1, 2, 44100, 1}, {"l2_m1_44k_joint_64", 1, 2, 44100, 2},
    {"l2_m1_48k_joint_128", 1, 2, 48000, 0},  {"l2_m1_32k_stereo_64", 1, 2, 32000, 3},
    {"l2_m1_32k_mono_56", 1, 1, 32000, 0},    {"l2_m1_48k_mono_48", 1, 1, 48000, 2},
    {"l2_m1_44k_dual_256", 1, 2, 44100, 1},   {"l2_m1_48k_ffmpeg_256", 1, 2, 48000, 0},
    {"l2_m2_16k_mono_32", 2, 1, 16000, 4},    {"l2_m2_22k_joint_64", 2, 2, 22050, 4},
    {"l2_m2_24k_stereo_96", 2, 2, 24000, 4},  {"l2_m2_22k_ffmpeg_48", 2, 1, 22050, 4},
};

TEST(MpegLayer12, Mp2FixturesAgainstLibmpg123) {
  for (const Mp2Fixture& f : kMp2Fixtures) {
    std::vector<uint8_t> bytes = vsa_test::ReadBytes(
        vsa_test::SourcePath(std::string("tests/fixtures/mpeg/") + f.file + ".mp2"));
    ASSERT_FALSE(bytes.empty()) << f.file;
    Decoded ours = DecodeStream(bytes);
    ASSERT_EQ(ours.openRc, MPA_OK) << f.file;
    EXPECT_EQ(ours.info.layer, 2) << f.file;
    EXPECT_EQ(ours.info.version, f.version) << f.file;
    EXPECT_EQ(ours.info.channels, f.channels) << f.file;
    EXPECT_EQ(ours.info.sampleRate, f.rate) << f.file;
    EXPECT_EQ(ours.table, f.table) << f.file;
    int channels = 0;
    std::vector<float> ref = vsa_test::Mpg123Decode(bytes, &channels);
    EXPECT_EQ(channels, f.channels) << f.file;
    Diff d = Compare(ours.pcm, ref, 32768.0);
    printf("  %-22s table %d, %d frames vs libmpg123: rms %.3f max %.2f LSB over %zu\n", f.file,
           ours.table, ours.frames, d.rms, d.max, d.count);
    EXPECT_GE(d.count, size_t(f.rate) * f.channels * 9 / 10) << f.file;
    EXPECT_EQ(ours.pcm.size(), ref.size()) << f.file;
    EXPECT_LE(d.rms, 0.6) << f.file;
    EXPECT_LE(d.max, 2.0) << f.file;
    EXPECT_GT(Energy(ours.pcm, 0, f.channels) / double(ours.pcm.size()), 1e5) << f.file;
  }
}

// Layer I beyond the compliance streams: MPEG-1 and MPEG-2 rates, mono, stereo, every joint
// bound, random allocations up to 14 (subband 31 left empty: it is never decoded).
TEST(MpegLayer12, HandBuiltLayer1AgainstLibmpg123) {
  struct Case {
    const char* what;
    uint8_t b1, b2, b3;
    int channels, sharedFrom;
  } cases[] = {
      {"MPEG-1 44.1 kHz stereo 448 kbit/s", 0xFF, 0xE0, 0x00, 2, 32},
      {"MPEG-1 48 kHz joint 0 384 kbit/s", 0xFF, 0xD4, 0x40, 2, 4},
      {"MPEG-1 32 kHz joint 2 416 kbit/s", 0xFF, 0xD8, 0x60, 2, 12},
      {"MPEG-1 44.1 kHz joint 3 320 kbit/s", 0xFF, 0xC0, 0x70, 2, 16},
      {"MPEG-1 44.1 kHz dual 448 kbit/s", 0xFF, 0xE0, 0x80, 2, 32},
      {"MPEG-1 48 kHz mono 256 kbit/s", 0xFF, 0x84, 0xC0, 1, 32},
      {"MPEG-2 22.05 kHz joint 1 256 kbit/s", 0xF7, 0xE0, 0x50, 2, 8},
      {"MPEG-2 16 kHz mono 128 kbit/s", 0xF7, 0x98, 0xC0, 1, 32},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> stream;
    for (uint32_t f = 0; f < 8; ++f) {
      FrameFields s;
      s.b1 = c.b1;
      s.b2 = c.b2;
      s.b3 = c.b3;
      s.channels = c.channels;
      s.sharedFrom = c.sharedFrom;
      s.seed = 100 + f;
      RandomAllocation(&s, 31, 14, 200 + f);
      // Quiet enough that no sum of subbands clips.
      for (auto& row : s.scalefac)
        for (int& f : row) f += 16;
      FitToFrame(&s, 1, -1);
      std::vector<uint8_t> frame = BuildLayer1Frame(s);
      stream.insert(stream.end(), frame.begin(), frame.end());
    }
    Decoded ours = DecodeStream(stream);
    ASSERT_EQ(ours.frames, 8) << c.what;
    int channels = 0;
    std::vector<float> ref = vsa_test::Mpg123Decode(stream, &channels);
    EXPECT_EQ(channels, c.channels) << c.what;
    Diff d = Compare(ours.pcm, ref, 32768.0);
    printf("  Layer I %-36s vs libmpg123: rms %.3f max %.2f LSB over %zu\n", c.what, d.rms, d.max,
           d.count);
    EXPECT_EQ(d.count, size_t(8 * 384 * c.channels)) << c.what;
    EXPECT_LE(d.rms, 0.6) << c.what;
    EXPECT_LE(d.max, 2.0) << c.what;
    EXPECT_GT(Energy(ours.pcm, 0, c.channels) / double(ours.pcm.size()), 1e4) << c.what;
  }
}
#else
TEST(MpegLayer12, Mp2FixturesAgainstLibmpg123) {
  GTEST_SKIP()
      << "libmpg123 is not available in this build (Windows): reference comparison skipped";
}
#endif

}  // namespace
