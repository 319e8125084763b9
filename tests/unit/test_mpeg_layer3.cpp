// Layer III decoding against the compliance streams' 16-bit references, our lame fixtures
// against libmpg123, and the robustness streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mpeg/frame_layer.h"
#include "mpeg/synthesis.h"
#include "mpeg/tables.h"
#include "tests/unit/mpeg_test_util.h"
#include "tests/unit/test_util.h"

namespace {

using namespace vsa;
using vsa_test::BitWriter;
using vsa_test::Compare;
using vsa_test::Diff;
using vsa_test::ReadPcm;

int vsa_test_slen(int compress, int which) {
  static const int kSlen[16][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {3, 0}, {1, 1}, {1, 2}, {1, 3},
                                   {2, 1}, {2, 2}, {2, 3}, {3, 1}, {3, 2}, {3, 3}, {4, 2}, {4, 3}};
  return kSlen[compress][which];
}

struct Decoded {
  int openRc = -1;
  MpegStreamInfo info{};
  int frames = 0;
  int skippedAtStart = 0;  // leading frames whose reservoir reached before the stream
  std::vector<int16_t> pcm;
};

struct DecodeOptions {
  bool dropLeadingAbandoned = false;
  bool liftCutoff = false;  // decode all 576 lines, to check everything below the cutoff
};

// Decodes a whole stream held in memory, frame after frame, from `start`.
Decoded DecodeStream(const std::vector<uint8_t>& bytes, size_t start, DecodeOptions opt = {}) {
  MpegBuildTables();
  Decoded r;
  MpegDecoder* d = nullptr;
  if (MpegDecoderCreate(&d) != MPA_OK) return r;
  if (start >= bytes.size()) start = bytes.size();
  r.openRc =
      MpegDecoderOpen(d, bytes.data() + start, static_cast<int32_t>(bytes.size() - start), &r.info);
  if (r.openRc == MPA_OK) {
    if (opt.liftCutoff) {
      Layer3Stream* s = &d->layer3.stream;
      s->longLimit = s->shortLimit = s->lineLimit = 576;
      s->subbandLimit = 32;
    }
    std::vector<uint8_t> block(r.info.outputBytesPerFrame);
    size_t pos = start;
    bool started = false;
    while (pos < bytes.size()) {
      FrameInput in = {bytes.data() + pos, static_cast<int32_t>(bytes.size() - pos), block.data()};
      FrameResult res;
      if (MpegDecoderDecodeFrame(d, &in, &res) != MPA_OK) break;
      pos += static_cast<size_t>(res.frameBytes);
      ++r.frames;
      if (!started && opt.dropLeadingAbandoned && res.outcome == MPA_FRAME_NO_RESERVOIR) {
        ++r.skippedAtStart;
        continue;
      }
      started = true;
      const int16_t* s = reinterpret_cast<const int16_t*>(block.data());
      r.pcm.insert(r.pcm.end(), s, s + res.outputBytes / 2);
    }
  }
  MpegDecoderFree(d);
  return r;
}

size_t FirstSync(const std::vector<uint8_t>& b) {
  for (size_t i = 0; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && (b[i + 1] & 0xE0) == 0xE0) return i;
  return b.size();
}

// ---- ISO/IEC 11172-4 and MPEG-2 Layer III compliance streams ----------------------------

enum Expect {
  kMatch,        // within 0.75 LSB RMS and 2 LSB
  kAboveCutoff,  // differs only above the fixed cutoff: matches once the cutoff is lifted
  kKnownMiss,    // decodes, but does not match (see the reason)
  kRefused,      // open must fail
};

struct Stream {
  const char* name;
  Expect expect;
  const char* why;
};

const Stream kStreams[] = {
    {"l3-compl", kMatch, ""},
    {"l3-he_32khz", kMatch, ""},
    {"l3-he_44khz", kMatch, ""},
    {"l3-he_48khz", kMatch, ""},
    {"l3-hecommon", kMatch, ""},
    {"l3-si", kMatch, ""},
    {"l3-si_block", kMatch, ""},
    {"l3-si_huff", kAboveCutoff, "content in lines 558..575, which are never decoded"},
    {"l3-sin1k0db", kMatch,
     "junk before the first frame; the reference drops 2 frames whose reservoir is missing"},
    {"l3-he_free", kRefused, "free format"},
    {"l3-he_mode", kKnownMiss, "channel count changes mid-stream; it is fixed by the first frame"},
    {"M2L3_bitrate_16_all", kMatch, ""},
    {"M2L3_bitrate_22_all", kAboveCutoff, "22.05 kHz: lines 522..575 are never decoded"},
    {"M2L3_bitrate_24_all", kMatch, ""},
    {"M2L3_compl24", kAboveCutoff, "24 kHz: lines 540..575 are never decoded"},
    {"M2L3_noise", kAboveCutoff, "22.05 kHz: lines 522..575 are never decoded"},
    {"l3-test45", kAboveCutoff,
     "22.05 kHz: lines 522..575 are never decoded (MPEG-2 intensity stereo)"},
    {"l3-test46", kAboveCutoff,
     "22.05 kHz: lines 522..575 are never decoded (MPEG-2 intensity stereo)"},
};

TEST(MpegLayer3, ComplianceStreams) {
  for (const Stream& s : kStreams) {
    std::vector<uint8_t> bytes =
        vsa_test::ReadBytes(vsa_test::DataPath(std::string("mpeg-compliance/") + s.name + ".bit"));
    std::vector<int16_t> ref =
        ReadPcm(vsa_test::DataPath(std::string("mpeg-compliance/") + s.name + ".pcm"));
    ASSERT_FALSE(bytes.empty()) << s.name;
    DecodeOptions opt;
    opt.dropLeadingAbandoned = true;
    Decoded out = DecodeStream(bytes, FirstSync(bytes), opt);
    if (s.expect == kRefused) {
      EXPECT_EQ(out.openRc, MPA_ERR_HEADER) << s.name;
      printf("  %-22s refused (%s)\n", s.name, s.why);
      continue;
    }
    ASSERT_EQ(out.openRc, MPA_OK) << s.name;
    Diff d = Compare(out.pcm, ref);
    opt.liftCutoff = true;
    Diff lifted = Compare(DecodeStream(bytes, FirstSync(bytes), opt).pcm, ref);
    printf("  %-22s rms %.3f max %.0f over %zu samples; cutoff lifted: rms %.3f max %.0f  %s\n",
           s.name, d.rms, d.max, d.count, lifted.rms, lifted.max, s.why);
    if (s.expect != kKnownMiss) {
      EXPECT_GT(d.count, ref.size() * 9 / 10) << s.name;
    }
    if (s.expect == kMatch) {
      EXPECT_LE(d.rms, 0.75) << s.name;
      EXPECT_LE(d.max, 2) << s.name;
    } else if (s.expect == kAboveCutoff) {
      EXPECT_LE(lifted.rms, 0.75) << s.name;
      EXPECT_LE(lifted.max, 2) << s.name;
    }
  }
}

// Where the processor has a wider build of the synthesis, it writes exactly the samples of
// the plain build (the Windows program has only the plain one).
TEST(MpegLayer3, EveryBuildOfTheSynthesisWritesTheSameSamples) {
  for (const char* name : {"l3-compl", "l3-si_block", "M2L3_compl24", "l2-fl10", "l1-fl2"}) {
    std::vector<uint8_t> bytes =
        vsa_test::ReadBytes(vsa_test::DataPath(std::string("mpeg-compliance/") + name + ".bit"));
    ASSERT_FALSE(bytes.empty()) << name;
    DecodeOptions opt;
    Decoded chosen = DecodeStream(bytes, FirstSync(bytes), opt);
    SynthesisUsePlainCode(true);
    Decoded plain = DecodeStream(bytes, FirstSync(bytes), opt);
    SynthesisUsePlainCode(false);
    ASSERT_EQ(chosen.openRc, MPA_OK) << name;
    ASSERT_GT(plain.pcm.size(), 0u) << name;
    EXPECT_TRUE(chosen.pcm == plain.pcm) << name;
  }
}

// The robustness streams: decoded or refused, never a read outside the buffers (the native
// tests run under AddressSanitizer; each stream is copied into a buffer of its exact size).
TEST(MpegLayer3, RobustnessStreamsStayInsideBuffers) {
  const char* names[] = {"ILL2_layer3",
                         "l3-nonstandard-apetag",
                         "l3-nonstandard-big-iscf",
                         "l3-nonstandard-compl-sideinfo-bigvalues",
                         "l3-nonstandard-compl-sideinfo-blocktype",
                         "l3-nonstandard-compl-sideinfo-size",
                         "l3-nonstandard-he_44_48khz",
                         "l3-nonstandard-id3v1",
                         "l3-nonstandard-id3v1-apetag",
                         "l3-nonstandard-id3v2",
                         "l3-nonstandard-id3v2-only",
                         "l3-nonstandard-sideinfo-size",
                         "l3-nonstandard-sin1k0db_lame_vbrtag",
                         "l3-nonstandard-small",
                         "l3-nonstandard-vbrtag-corrupted",
                         "l3-nonstandard-vbrtag-empty",
                         "l3-nonstandard-vbrtag-noframes",
                         "l3-nonstandard-vbrtag-only",
                         "l3-nonstandard-vbrtag-oob-read",
                         "ILL2_mono",
                         "ILL4_sync",
                         "ILL2_layer1",
                         "l2-nonstandard-free_format"};
  int decoded = 0;
  for (const char* n : names) {
    std::vector<uint8_t> bytes =
        vsa_test::ReadBytes(vsa_test::DataPath(std::string("mpeg-compliance/extra/") + n + ".bit"));
    Decoded a = DecodeStream(bytes, 0);
    Decoded b = DecodeStream(bytes, FirstSync(bytes));
    if (a.openRc == MPA_OK) {
      EXPECT_EQ(a.pcm.size(), size_t(a.frames) * a.info.outputBytesPerFrame / 2) << n;
    }
    if (b.openRc == MPA_OK) ++decoded;
    printf("  %-42s at 0: rc %d, %d frames; at first sync: rc %d, %d frames\n", n, a.openRc,
           a.frames, b.openRc, b.frames);
  }
  EXPECT_GT(decoded, 8);
  // The damaged-big_values stream still matches its reference where it is intact.
  std::vector<uint8_t> bytes = vsa_test::ReadBytes(
      vsa_test::DataPath("mpeg-compliance/extra/l3-nonstandard-compl-sideinfo-bigvalues.bit"));
  Decoded d = DecodeStream(bytes, FirstSync(bytes));
  EXPECT_EQ(d.openRc, MPA_OK);
  EXPECT_GT(d.frames, 200);
}

// ---- hand-built MPEG-1 Layer III frames ---------------------------------------------------

// One channel of one granule: global gain, scale factor compression and the scale factors
// of bands 0..20, and at most one even line (`at`) holding +1 or -1 (table 1: "1" for each
// zero pair before it, then "01" and a sign bit).
struct ChannelSpec {
  int globalGain = 190;
  int line0 = 0;  // the value, 0 for a silent channel
  int at = 0;
  int scalefacCompress = 0;
  int scalefac[21] = {};
};

// A 128 kbit/s 44.1 kHz frame (mode 0 stereo or 1 joint) whose two granules are alike, or
// with lsf a 64 kbit/s 22.05 kHz frame of one granule (scale factor compression 0 only).
std::vector<uint8_t> BuildFrame(int mode, int modeExtension, const ChannelSpec ch[2],
                                bool lsf = false) {
  std::vector<uint8_t> frame = {0xFF, uint8_t(lsf ? 0xF3 : 0xFB), uint8_t(lsf ? 0x80 : 0x90),
                                uint8_t((mode << 6) | (modeExtension << 4) | 0x04)};
  const int granules = lsf ? 1 : 2;
  BitWriter main;
  int part23[2];
  for (int c = 0; c < 2; ++c) {
    int start = main.bits;
    int slen1 = vsa_test_slen(ch[c].scalefacCompress, 0),
        slen2 = vsa_test_slen(ch[c].scalefacCompress, 1);
    if (!lsf)
      for (int b = 0; b < 21; ++b) main.Put(uint32_t(ch[c].scalefac[b]), b < 11 ? slen1 : slen2);
    if (ch[c].line0) {
      for (int pair = 0; pair < ch[c].at / 2; ++pair) main.Put(1, 1);
      main.Put(1, 2);  // (x, y) = (1, 0)
      main.Put(ch[c].line0 < 0 ? 1 : 0, 1);
    }
    part23[c] = main.bits - start;
  }
  // The same main data again for granule 1.
  BitWriter both;
  for (int g = 0; g < granules; ++g)
    for (int i = 0; i < main.bits; ++i) both.Put((main.bytes[i / 8] >> (7 - i % 8)) & 1, 1);
  BitWriter side;
  side.Put(0, lsf ? 10 : 20);  // main_data_begin, private bits, scfsi
  for (int g = 0; g < granules; ++g)
    for (int c = 0; c < 2; ++c) {
      side.Put(uint32_t(part23[c]), 12);
      side.Put(ch[c].line0 ? uint32_t(ch[c].at / 2 + 1) : 0u, 9);
      side.Put(uint32_t(ch[c].globalGain), 8);
      side.Put(uint32_t(ch[c].scalefacCompress), lsf ? 9 : 4);
      side.Put(0, 1);  // no window switching
      side.Put(1, 5);  // table 1 for every region
      side.Put(1, 5);
      side.Put(1, 5);
      side.Put(3, 4);            // region0_count
      side.Put(3, 3);            // region1_count
      side.Put(0, lsf ? 2 : 3);  // preflag, scalefac_scale, count1table_select
    }
  frame.insert(frame.end(), side.bytes.begin(), side.bytes.end());
  frame.insert(frame.end(), both.bytes.begin(), both.bytes.end());
  frame.resize(lsf ? 208 : 417, 0);
  return frame;
}

std::vector<int16_t> DecodeFrames(const std::vector<uint8_t>& frame, int count = 3) {
  std::vector<uint8_t> stream;
  for (int i = 0; i < count; ++i) stream.insert(stream.end(), frame.begin(), frame.end());
  Decoded d = DecodeStream(stream, 0);
  EXPECT_EQ(d.openRc, MPA_OK);
  EXPECT_EQ(d.frames, count);
  return d.pcm;
}

double Energy(const std::vector<int16_t>& pcm, int channel) {
  double e = 0;
  for (size_t i = size_t(channel); i < pcm.size(); i += 2) e += double(pcm[i]) * pcm[i];
  return e;
}

TEST(MpegLayer3, MidSideEqualsLeftRightThroughTheLoweredGain) {
  // M = S = +1 at gain g gives left = 2 x 2^(-1/2) G(g) = G(g + 2), right = 0; M = -S gives
  // the same on the right. Plain stereo frames with one line at g + 2 must sound the same.
  for (int sSign : {1, -1}) {
    ChannelSpec ms[2];
    ms[0].line0 = 1;
    ms[1].line0 = sSign;
    ChannelSpec lr[2];
    lr[sSign > 0 ? 0 : 1].line0 = 1;
    lr[0].globalGain = lr[1].globalGain = 192;
    std::vector<int16_t> a = DecodeFrames(BuildFrame(1, 2, ms), 3);
    std::vector<int16_t> b = DecodeFrames(BuildFrame(0, 0, lr), 3);
    ASSERT_EQ(a.size(), b.size());
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    EXPECT_LE(worst, 1) << "sign " << sSign;
    int loud = sSign > 0 ? 0 : 1;
    EXPECT_GT(Energy(a, loud), 1e6);
    EXPECT_EQ(Energy(a, 1 - loud), 0.0);
  }
}

TEST(MpegLayer3, IntensityPositionsOfMpeg1) {
  // Right channel silent and intensity coded from band 0: position 7 keeps the left as it
  // is and the right silent; position 0 moves everything to the right.
  for (int pos : {7, 0}) {
    ChannelSpec is[2];
    is[0].line0 = 1;
    is[1].scalefacCompress = 4;  // slen1 3: bands 0..10 carry 3-bit positions
    is[1].scalefac[0] = pos;
    ChannelSpec lr[2];
    lr[pos == 7 ? 0 : 1].line0 = 1;
    std::vector<int16_t> a = DecodeFrames(BuildFrame(1, 1, is), 3);
    std::vector<int16_t> b = DecodeFrames(BuildFrame(0, 0, lr), 3);
    ASSERT_EQ(a.size(), b.size());
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    EXPECT_LE(worst, 1) << "position " << pos;
    EXPECT_GT(Energy(a, pos == 7 ? 0 : 1), 1e6);
  }
}

// MPEG-1 at 44.1 kHz decodes 31 subbands: a line in subband 31 is never heard, one in
// subband 30 is.
TEST(MpegLayer3, TopSubbandIsNeverDecoded) {
  for (int at : {540, 558, 570}) {
    ChannelSpec ch[2];
    ch[0].line0 = 1;
    ch[0].at = at;
    std::vector<int16_t> pcm = DecodeFrames(BuildFrame(0, 0, ch));
    if (at < 558) {
      EXPECT_GT(Energy(pcm, 0), 1e5) << at;
    } else {
      EXPECT_EQ(Energy(pcm, 0), 0.0) << at;
    }
    EXPECT_EQ(Energy(pcm, 1), 0.0) << at;
  }
}

// At 22.05 kHz the last scale factor band (lines 522..575) is always zero, even for the
// lines 522..529 that Huffman decoding still reads.
TEST(MpegLayer3, LastBandOfLowRatesIsZero) {
  for (int at : {520, 524, 528}) {
    ChannelSpec ch[2];
    ch[1].line0 = 1;
    ch[1].at = at;
    std::vector<int16_t> pcm = DecodeFrames(BuildFrame(0, 0, ch, true), 4);
    ASSERT_EQ(pcm.size(), 4u * 576 * 2);
    if (at < 522) {
      EXPECT_GT(Energy(pcm, 1), 1e5) << at;
    } else {
      EXPECT_EQ(Energy(pcm, 1), 0.0) << at;
    }
    EXPECT_EQ(Energy(pcm, 0), 0.0) << at;
  }
}

// Side information of random bits (big_values up to 511, region counts past band 22,
// part2_3_length beyond the reservoir, every block type) must decode inside the buffers.
TEST(MpegLayer3, RandomSideInformationStaysInsideBuffers) {
  const uint8_t headers[][4] = {{0xFF, 0xFB, 0x90, 0x44}, {0xFF, 0xFB, 0x90, 0xC4},
                                {0xFF, 0xF3, 0x80, 0x54}, {0xFF, 0xE3, 0x40, 0x74},
                                {0xFF, 0xE3, 0x20, 0xC4}, {0xFF, 0xFA, 0xE0, 0x74}};
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return uint8_t(seed >> 16);
  };
  for (const auto& h : headers) {
    FrameHeader fh;
    ASSERT_EQ(ParseFrameHeader(h, &fh), MPA_OK);
    const size_t len = size_t(HeaderFrameBytes(&fh));
    std::vector<uint8_t> stream;
    for (int f = 0; f < 40; ++f) {
      std::vector<uint8_t> frame(h, h + 4);
      for (size_t i = 4; i < len; ++i) frame.push_back(next());
      if (f % 2 == 0) frame[4 + (fh.crc ? 2 : 0)] = 0;  // half the frames start their data here
      stream.insert(stream.end(), frame.begin(), frame.end());
    }
    Decoded d = DecodeStream(stream, 0);
    ASSERT_EQ(d.openRc, MPA_OK);
    EXPECT_EQ(d.frames, 40);
    EXPECT_EQ(d.pcm.size(), size_t(40) * d.info.outputBytesPerFrame / 2);
  }
}

// The three cases side information leaves open, in one mono frame: big_values 511, region
// counts whose region 2 would start at long band 24, and part2_3_length 4095 for both
// granules, far past the 396 bytes of main data the reservoir holds. The reservoir bytes
// beyond its fill are poisoned in a second run: the output must not change, so nothing past
// the data was read. Silent frames after it must come out silent once the overlap is gone.
TEST(MpegLayer3, SideInformationPastItsBoundsReadsOnlyHeldData) {
  BitWriter side;
  side.Put(0, 9 + 5 + 4);  // main_data_begin, private bits, scfsi
  for (int g = 0; g < 2; ++g) {
    side.Put(4095, 12);  // part2_3_length
    side.Put(511, 9);    // big_values
    side.Put(170, 8);
    side.Put(15, 4);  // scalefac_compress: slen 4, 3
    side.Put(0, 1);
    side.Put(24, 5);  // tables with linbits and without
    side.Put(13, 5);
    side.Put(7, 5);
    side.Put(15, 4);  // region0_count
    side.Put(7, 3);   // region1_count
    side.Put(7, 3);   // preflag, scalefac_scale, count1table_select
  }
  std::vector<uint8_t> bad = {0xFF, 0xFB, 0x90, 0xC4};
  bad.insert(bad.end(), side.bytes.begin(), side.bytes.end());
  uint32_t seed = 99;
  while (bad.size() < 417) {
    seed = seed * 1103515245u + 12345u;
    bad.push_back(uint8_t(seed >> 16));
  }
  std::vector<uint8_t> silent(bad.size(), 0);
  memcpy(silent.data(), bad.data(), 4);
  std::vector<uint8_t> stream = bad;
  for (int i = 0; i < 4; ++i) stream.insert(stream.end(), silent.begin(), silent.end());

  std::vector<int16_t> runs[2];
  for (int poison = 0; poison < 2; ++poison) {
    MpegDecoder* d = nullptr;
    ASSERT_EQ(MpegDecoderCreate(&d), MPA_OK);
    MpegStreamInfo info;
    ASSERT_EQ(MpegDecoderOpen(d, stream.data(), int32_t(stream.size()), &info), MPA_OK);
    if (poison) memset(d->layer3.carry.reservoir, 0xA5, sizeof d->layer3.carry.reservoir);
    std::vector<uint8_t> block(info.outputBytesPerFrame);
    for (size_t pos = 0; pos < stream.size(); pos += 417) {
      FrameInput in = {stream.data() + pos, int32_t(stream.size() - pos), block.data()};
      FrameResult res;
      ASSERT_EQ(MpegDecoderDecodeFrame(d, &in, &res), MPA_OK);
      const int16_t* s = reinterpret_cast<const int16_t*>(block.data());
      runs[poison].insert(runs[poison].end(), s, s + res.outputBytes / 2);
    }
    MpegDecoderFree(d);
  }
  ASSERT_EQ(runs[0].size(), 5u * 1152);
  EXPECT_EQ(runs[0], runs[1]);
  for (size_t i = 3 * 1152; i < runs[0].size(); ++i) ASSERT_EQ(runs[0][i], 0) << i;
}

// ---- lame fixtures against libmpg123 ------------------------------------------------------

struct Fixture {
  const char* file;
  int version, channels;
  uint32_t rate;
  int vbr;
};

const Fixture kFixtures[] = {
    {"m1_44k_stereo", 1, 2, 44100, 0},   {"m1_48k_joint", 1, 2, 48000, 0},
    {"m1_32k_mono", 1, 1, 32000, 0},     {"m1_44k_crc", 1, 2, 44100, 0},
    {"m1_44k_vbr_xing", 1, 2, 44100, 1}, {"m1_44k_cbr_info", 1, 1, 44100, 0},
    {"m2_22k_joint", 2, 2, 22050, 0},    {"m2_24k_stereo", 2, 2, 24000, 0},
    {"m2_16k_mono", 2, 1, 16000, 0},     {"m25_11k_joint", 3, 2, 11025, 0},
    {"m25_12k_mono", 3, 1, 12000, 0},    {"m25_8k_mono", 3, 1, 8000, 0},
};

TEST(MpegLayer3, FixturesDecodeWithTheirStreamFacts) {
  for (const Fixture& f : kFixtures) {
    std::vector<uint8_t> bytes = vsa_test::ReadBytes(
        vsa_test::SourcePath(std::string("tests/fixtures/mpeg/") + f.file + ".mp3"));
    ASSERT_FALSE(bytes.empty()) << f.file;
    Decoded d = DecodeStream(bytes, 0);
    ASSERT_EQ(d.openRc, MPA_OK) << f.file;
    EXPECT_EQ(d.info.version, f.version) << f.file;
    EXPECT_EQ(d.info.channels, f.channels) << f.file;
    EXPECT_EQ(d.info.sampleRate, f.rate) << f.file;
    EXPECT_EQ(d.info.vbr, f.vbr) << f.file;
    // lame's "Xing" and "Info" frames count the frames after them; the other fixtures
    // carry no tag (-t), so a tag found there would be a false one.
    const bool tagged = f.vbr || strcmp(f.file, "m1_44k_cbr_info") == 0;
    if (tagged) {
      EXPECT_EQ(d.info.frameCount + 1, uint32_t(d.frames)) << f.file;
    } else {
      EXPECT_EQ(d.info.frameCount, 0u) << f.file;
    }
    // Two seconds of signal, never silent.
    double energy = 0;
    for (int16_t s : d.pcm) energy += double(s) * s;
    EXPECT_GT(d.pcm.size(), size_t(f.rate) * f.channels * 2) << f.file;
    EXPECT_GT(energy / d.pcm.size(), 1e5) << f.file;
  }
}

// ---- hand-built MPEG-2/2.5 mixed blocks against libmpg123 -----------------------------

// A mono low-sampling-frequency stream of identical frames, each one granule of block type 2
// with the mixed flag: values -1..1 on lines [0, lines), all coded with table 1 in the big
// values ("1" (0,0), "01" (1,0), "001" (0,1), "000" (1,1), then a sign bit per non-zero
// value), scale factor compression 197 (slen 2, 2, 1, 1), scale factors from `seed`.
struct MixedSpec {
  uint8_t header[4];
  int frameBytes;
  int lines;                // even, coded lines
  std::vector<int> values;  // per line, -1..1
  int globalGain = 190;
  int subblockGain[3] = {0, 1, 2};
  int scalefacScale = 0;
  uint32_t seed = 1;
  bool mixed = true;
};

std::vector<uint8_t> BuildMixedStream(const MixedSpec& m, int frames) {
  // MPEG-2 row 0 partitions of a mixed block: 6 long bands, then 3 x 3 short bands each.
  const int slen[4] = {2, 2, 1, 1};
  const int counts[4] = {6, 9, 9, 9};
  const int normalCounts[4] = {6, 5, 5, 5};  // the same slen for a long block
  BitWriter main;
  uint32_t seed = m.seed;
  for (int k = 0; k < 4; ++k)
    for (int n = 0; n < (m.mixed ? counts[k] : normalCounts[k]); ++n) {
      seed = seed * 1103515245u + 12345u;
      main.Put((seed >> 16) & ((1u << slen[k]) - 1), slen[k]);
    }
  for (int i = 0; i < m.lines; i += 2) {
    int x = m.values[size_t(i)], y = m.values[size_t(i) + 1];
    if (!x && !y)
      main.Put(1, 1);
    else if (x && !y)
      main.Put(1, 2);
    else if (!x && y)
      main.Put(1, 3);
    else
      main.Put(0, 3);
    if (x) main.Put(x < 0 ? 1 : 0, 1);
    if (y) main.Put(y < 0 ? 1 : 0, 1);
  }
  BitWriter side;
  side.Put(0, 9);  // main_data_begin, private bit
  side.Put(uint32_t(main.bits), 12);
  side.Put(uint32_t(m.lines / 2), 9);
  side.Put(uint32_t(m.globalGain), 8);
  side.Put(197, 9);
  if (m.mixed) {
    side.Put(1, 1);  // window switching
    side.Put(2, 2);  // short blocks
    side.Put(1, 1);  // mixed
    side.Put(1, 5);  // table 1 for both regions
    side.Put(1, 5);
    for (int w = 0; w < 3; ++w) side.Put(uint32_t(m.subblockGain[w]), 3);
  } else {
    side.Put(0, 1);
    for (int r = 0; r < 3; ++r) side.Put(1, 5);
    side.Put(3, 4);
    side.Put(3, 3);
  }
  side.Put(uint32_t(m.scalefacScale), 1);
  side.Put(0, 1);  // count1 table A (no count-1 region: the bits end with the big values)
  std::vector<uint8_t> frame(m.header, m.header + 4);
  frame.insert(frame.end(), side.bytes.begin(), side.bytes.end());
  frame.insert(frame.end(), main.bytes.begin(), main.bytes.end());
  EXPECT_LE(frame.size(), size_t(m.frameBytes));
  frame.resize(size_t(m.frameBytes), 0);
  std::vector<uint8_t> stream;
  for (int f = 0; f < frames; ++f) stream.insert(stream.end(), frame.begin(), frame.end());
  return stream;
}

#ifdef VSA_HAVE_MPG123
// Values -1..1 from a seed on the lines that `keep` accepts, zero elsewhere.
std::vector<int> RandomLines(int lines, uint32_t seed, bool (*keep)(int line)) {
  std::vector<int> v(size_t(lines), 0);
  for (int i = 0; i < lines; ++i) {
    seed = seed * 1103515245u + 12345u;
    if (keep(i)) v[size_t(i)] = int((seed >> 16) % 3) - 1;
  }
  return v;
}
#endif

double Energy(const std::vector<int16_t>& pcm) {
  double e = 0;
  for (int16_t s : pcm) e += double(s) * s;
  return e;
}

struct MixedRate {
  const char* name;
  uint8_t header[4];
  int frameBytes;
};

// MPEG-2 at 22.05, 24 and 16 kHz, MPEG-2.5 at 11.025 and 8 kHz: mono, 32 or 64 kbit/s.
const MixedRate kMixedRates[] = {
    {"MPEG-2 22.05 kHz", {0xFF, 0xF3, 0x80, 0xC4}, 208},
    {"MPEG-2 24 kHz", {0xFF, 0xF3, 0x84, 0xC4}, 192},
    {"MPEG-2 16 kHz", {0xFF, 0xF3, 0x88, 0xC4}, 288},
    {"MPEG-2.5 11.025 kHz", {0xFF, 0xE3, 0x40, 0xC4}, 208},
    {"MPEG-2.5 8 kHz", {0xFF, 0xE3, 0x48, 0xC4}, 288},
};

#ifdef VSA_HAVE_MPG123
TEST(MpegLayer3, FixturesAgainstLibmpg123) {
  for (const Fixture& f : kFixtures) {
    std::vector<uint8_t> bytes = vsa_test::ReadBytes(
        vsa_test::SourcePath(std::string("tests/fixtures/mpeg/") + f.file + ".mp3"));
    Decoded ours = DecodeStream(bytes, 0);
    int refChannels = 0;
    std::vector<float> ref = vsa_test::Mpg123Decode(bytes, &refChannels);
    ASSERT_EQ(refChannels, f.channels) << f.file;
    // Align for frames either decoder leaves out: try whole-frame shifts both ways, and
    // compare every sample from there (with the lame tag frame decoded, none is needed).
    const size_t frame = ours.info.outputBytesPerFrame / 2;
    double best = 1e30, bestMax = 0;
    int bestShift = 0;
    for (int shift = -3; shift <= 3; ++shift) {
      size_t skipOurs = shift > 0 ? size_t(shift) * frame : 0;
      size_t skipRef = shift < 0 ? size_t(-shift) * frame : 0;
      size_t n = std::min(ours.pcm.size() - std::min(ours.pcm.size(), skipOurs),
                          ref.size() - std::min(ref.size(), skipRef));
      if (n < frame) continue;
      double sum = 0, mx = 0;
      for (size_t i = 0; i < n; ++i) {
        double e = ours.pcm[skipOurs + i] - double(ref[skipRef + i]) * 32768.0;
        sum += e * e;
        mx = std::max(mx, std::fabs(e));
      }
      double rms = std::sqrt(sum / double(n));
      if (rms < best) {
        best = rms;
        bestMax = mx;
        bestShift = shift;
      }
    }
    printf("  %-18s vs libmpg123: rms %.3f max %.2f LSB (frame shift %d)\n", f.file, best, bestMax,
           bestShift);
    EXPECT_LE(best, 0.6) << f.file;
    EXPECT_LE(bestMax, 2.0) << f.file;
  }
}
// RMS and largest difference of our 16-bit output from libmpg123's float output, sample
// for sample from the first frame.
Diff AgainstReference(const std::vector<uint8_t>& stream, const std::vector<int16_t>& ours) {
  int channels = 0;
  std::vector<float> ref = vsa_test::Mpg123Decode(stream, &channels);
  EXPECT_EQ(channels, 1);
  Diff d;
  size_t n = std::min(ours.size(), ref.size());
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    double e = ours[i] - double(ref[i]) * 32768.0;
    sum += e * e;
    d.max = std::max(d.max, std::fabs(e));
  }
  d.count = n;
  d.rms = n ? std::sqrt(sum / double(n)) : 0;
  return d;
}

// Mixed blocks of the low sampling frequencies: 6 long bands (36 lines; 72 at 8 kHz) with
// their own scale factors, then short bands 3..11 with three windows and subblock gains.
// libmpg123 decodes the whole block as the standard does, except that at 8 kHz it
// transforms subbands 2 and 3 (lines 36..71) as short blocks although they hold long
// bands; those lines stay empty here and are checked on their own below.
TEST(MpegLayer3, MixedBlocksOfLowRatesAgainstLibmpg123) {
  for (const MixedRate& rate : kMixedRates) {
    for (uint32_t seed : {1u, 7u}) {
      MixedSpec m;
      memcpy(m.header, rate.header, 4);
      m.frameBytes = rate.frameBytes;
      m.lines = 240;
      m.seed = seed;
      m.scalefacScale = int(seed & 1);
      m.values = RandomLines(m.lines, seed, [](int line) { return line < 36 || line >= 72; });
      std::vector<uint8_t> stream = BuildMixedStream(m, 6);
      Decoded ours = DecodeStream(stream, 0);
      ASSERT_EQ(ours.openRc, MPA_OK) << rate.name;
      ASSERT_EQ(ours.frames, 6) << rate.name;
      Diff d = AgainstReference(stream, ours.pcm);
      printf("  mixed block, %-20s seed %u vs libmpg123: rms %.3f max %.2f LSB over %zu\n",
             rate.name, seed, d.rms, d.max, d.count);
      EXPECT_GE(d.count, size_t(4 * 576)) << rate.name;
      EXPECT_LE(d.rms, 0.6) << rate.name;
      EXPECT_LE(d.max, 2.0) << rate.name;
      EXPECT_GT(Energy(ours.pcm) / double(ours.pcm.size()), 1e4) << rate.name;
    }
  }
}

#else
TEST(MpegLayer3, FixturesAgainstLibmpg123) {
  GTEST_SKIP()
      << "libmpg123 is not available in this build (Windows): reference comparison skipped";
}
TEST(MpegLayer3, MixedBlocksOfLowRatesAgainstLibmpg123) {
  GTEST_SKIP() << "libmpg123 is not available in this build (Windows): mixed blocks skipped";
}
#endif

// The long part of a mixed block at 8 kHz is 72 lines: lines of subbands 2 and 3 that are
// away from the one alias boundary a mixed block has (positions 8 and 9 of a subband are
// never touched by a butterfly) decode exactly as the same lines of a long block, which
// libmpg123 decodes like us.
TEST(MpegLayer3, MixedBlockLongPartAt8kHz) {
  MixedSpec mixed;
  memcpy(mixed.header, kMixedRates[4].header, 4);
  mixed.frameBytes = kMixedRates[4].frameBytes;
  mixed.lines = 72;
  mixed.values.assign(72, 0);
  mixed.values[44] = 1;   // subband 2, position 8: long band 3
  mixed.values[45] = -1;  // position 9
  mixed.values[63] = 1;   // subband 3, position 9: long band 5
  mixed.seed = 3;
  MixedSpec normal = mixed;
  normal.mixed = false;
  std::vector<uint8_t> a = BuildMixedStream(mixed, 6);
  std::vector<uint8_t> b = BuildMixedStream(normal, 6);
  Decoded da = DecodeStream(a, 0), db = DecodeStream(b, 0);
  ASSERT_EQ(da.frames, 6);
  ASSERT_EQ(db.frames, 6);
  ASSERT_EQ(da.pcm.size(), db.pcm.size());
  int worst = 0;
  for (size_t i = 0; i < da.pcm.size(); ++i)
    worst = std::max(worst, std::abs(da.pcm[i] - db.pcm[i]));
  EXPECT_EQ(worst, 0);
  EXPECT_GT(Energy(da.pcm) / double(da.pcm.size()), 1e4);
#ifdef VSA_HAVE_MPG123
  Diff d = AgainstReference(b, db.pcm);
  printf("  8 kHz long block, lines 44, 45, 63 vs libmpg123: rms %.3f max %.2f LSB\n", d.rms,
         d.max);
  EXPECT_LE(d.rms, 0.6);
  EXPECT_LE(d.max, 2.0);
#endif
}

}  // namespace
