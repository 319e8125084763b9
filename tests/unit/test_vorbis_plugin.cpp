// The Ogg Vorbis plug-in and its reader, against libvorbisfile's own decoding of
// fixtures encoded here with libvorbisenc.
#include "formats/vorbis_plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host/conversion.h"
#include "host/registry.h"
#include "platform/fault_seam.h"
#include "tests/unit/test_util.h"
#include "tests/unit/vorbis_fixture.h"

#ifdef _WIN32
#include <direct.h>
#define vorbis_test_mkdir(p) _mkdir(p)
#else
#include <sys/stat.h>
#define vorbis_test_mkdir(p) mkdir(p, 0755)
#endif

using namespace vsa;
using vsa_test::Bytes;
using vsa_test::VorbisPlan;

namespace {

const PluginTable& Table() {
  static PluginTable table;
  static bool ready = false;
  if (!ready) {
    memset(&table, 0, sizeof table);
    VorbisPlugin()(0, PM_INIT, reinterpret_cast<intptr_t>(&table), 0);
    ready = true;
  }
  return table;
}

std::string Write(const std::string& name, const Bytes& bytes) {
  const std::string path = vsa_test::ScratchPath(name);
  EXPECT_TRUE(vsa_test::WriteBytes(path, bytes));
  return path;
}

VorbisPlan MakePlan(int channels, long rate, uint32_t frames, int serial = 1, float quality = 0.1f) {
  VorbisPlan s;
  s.channels = channels;
  s.rate = rate;
  s.frames = frames;
  s.serial = serial;
  s.seed = static_cast<uint32_t>(serial);
  s.quality = quality;
  return s;
}

Bytes Text(const char* s) { return Bytes(s, s + strlen(s)); }
Bytes Fixture(const char* name) { return vsa_test::ReadBytes(vsa_test::SourcePath(std::string("tests/fixtures/ogg/") + name)); }
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes Repeat(size_t count, const Bytes& unit) {
  Bytes out;
  for (size_t i = 0; i < count; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

// One open instance through the plug-in's own operations.
class Instance {
 public:
  explicit Instance(const std::string& path, uint32_t state = REQUEST_NAME) {
    OpenRequest request;
    memset(&request, 0, sizeof request);
    request.state = state;
    request.name.text = reinterpret_cast<intptr_t>(path.c_str());
    request.name.type = TEXT_MBCS;
    instance_ = 0x5A5A;
    opened_ = Table().decoder.open(reinterpret_cast<intptr_t>(&instance_), reinterpret_cast<intptr_t>(&request));
  }
  ~Instance() { Table().decoder.close(instance_); }
  bool opened() const { return opened_ == 1 && instance_ != 0; }
  intptr_t id() const { return instance_; }
  VorbisReader* reader() const { return reinterpret_cast<VorbisInstance*>(instance_)->reader; }
  StreamFormat Format() const {
    StreamFormat f;
    memset(&f, 0xCC, sizeof f);
    EXPECT_EQ(Table().decoder.proc(instance_, PM_GETFORMAT, reinterpret_cast<intptr_t>(&f), 0), 1);
    return f;
  }
  // Decodes to the end into out; returns the block sizes (the last came with result 1).
  std::vector<uint32_t> DecodeAll(Bytes* out) {
    const uint32_t block = Format().blockBytes;
    std::vector<uint32_t> sizes;
    Bytes buffer(block + 16, 0xEE);
    for (int guard = 0; guard < 5000000; ++guard) {
      uint32_t n = 0xFFFFFFFF;
      const int32_t end = Table().decoder.decode(instance_, reinterpret_cast<intptr_t>(buffer.data()),
                                                 reinterpret_cast<intptr_t>(&n));
      EXPECT_LE(n, block);
      if (n > block) break;
      EXPECT_EQ(buffer[block], 0xEE) << "wrote past blockBytes";
      sizes.push_back(n);
      out->insert(out->end(), buffer.begin(), buffer.begin() + n);
      if (end) return sizes;
    }
    ADD_FAILURE() << "decode never ended";
    return sizes;
  }
  TagRequest Tags() const {
    TagRequest request;
    memset(&request, 0x7E, sizeof request);
    request.flags = TAG_TITLE | TAG_ARTIST | TAG_ALBUM | TAG_COMMENT;
    EXPECT_EQ(Table().decoder.proc(instance_, PM_GETTAGS, 0, reinterpret_cast<intptr_t>(&request)), 1);
    return request;
  }

 private:
  intptr_t instance_ = 0;
  int32_t opened_ = 0;
};

Bytes Utf16Be(const char* ascii) {
  Bytes out = {0xFE, 0xFF};
  for (const char* p = ascii; *p; ++p) out.push_back(0), out.push_back(static_cast<uint8_t>(*p));
  return out;
}

}  // namespace

// Every fixture decodes to libvorbisfile's float output of the first link, converted to
// 16 bits, in blocks of at most a quarter second; the format answers follow the stream.
TEST(VorbisPlugin, DecodesLikeTheLibraryAndReportsTheFormat) {
  const std::vector<Bytes> main44 = vsa_test::EncodeVorbisPages(MakePlan(2, 44100, 3 * 44100, 11));
  const std::vector<Bytes> other = vsa_test::EncodeVorbisPages(MakePlan(1, 22050, 22050 / 2, 12));
  const Bytes stereo = vsa_test::JoinPages(main44);
  const Bytes full = stereo;
  // A picture in the comments spans many pages: the stream's own header pages never count
  // against the header search's bound.
  VorbisPlan pictured = MakePlan(1, 22050, 22050 / 2, 18, -0.1f);
  pictured.commentHeader = vsa_test::CommentHeader({vsa_test::CommentEntry("METADATA_BLOCK_PICTURE", Bytes(1200000, 'p'))});
  struct Case {
    const char* label;
    Bytes file;
    bool lengthFromLastLink;  // a chained file reports its last link's end
    bool hasLength;
  };
  const std::vector<Case> cases = {
      {"mono 22.05 kHz", vsa_test::EncodeVorbis(MakePlan(1, 22050, 2 * 22050 + 17, 3)), false, true},
      {"stereo 44.1 kHz", stereo, false, true},
      // (libvorbisenc's six-channel set-up leaks, so the wide cases are four and five.)
      {"four channels 48 kHz", vsa_test::EncodeVorbis(MakePlan(4, 48000, 48000, 4)), false, true},
      {"five channels 32 kHz", vsa_test::EncodeVorbis(MakePlan(5, 32000, 20000, 17)), false, true},
      {"chained", Cat(vsa_test::EncodeVorbis(MakePlan(2, 44100, 44100, 5)), vsa_test::EncodeVorbis(MakePlan(1, 22050, 5000, 6))),
       true, true},
      // The other stream is short and ends first: its end page must not end decoding.
      {"second logical stream", vsa_test::Multiplex(main44, other), false, true},
      {"a 1.2 MB comment", vsa_test::EncodeVorbis(pictured), false, true},
      {"shorter than the tail window", vsa_test::EncodeVorbis(MakePlan(1, 22050, 4000, 7, -0.1f)), false, true},
      {"cut before its end page", Bytes(full.begin(), full.begin() + static_cast<long>(full.size() * 2 / 3)), false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = Write("fixture.ogg", c.file);
    const vsa_test::ReferenceInfo ref = vsa_test::ReferenceFacts(path);
    const Bytes expected = vsa_test::ReferencePcm(path);
    ASSERT_GT(ref.channels, 0);
    ASSERT_FALSE(expected.empty());
    if (std::string(c.label) == "shorter than the tail window") {
      ASSERT_LT(c.file.size(), 4608u);
    }

    Instance in(path);
    ASSERT_TRUE(in.opened());
    const StreamFormat f = in.Format();
    const uint32_t bytesPerFrame = 2 * static_cast<uint32_t>(ref.channels);
    EXPECT_EQ(f.sampleRate, static_cast<uint32_t>(ref.rate));
    EXPECT_EQ(f.channels, ref.channels);
    EXPECT_EQ(f.bitsPerSample, 16);
    EXPECT_EQ(f.bitRate, static_cast<uint32_t>(ref.nominalBitRate));
    EXPECT_EQ(f.blockBytes, bytesPerFrame * (static_cast<uint32_t>(ref.rate) / 4));
    const int64_t frames = !c.hasLength ? 0 : c.lengthFromLastLink ? ref.lastLinkFrames : ref.firstLinkFrames;
    EXPECT_EQ(f.totalFrames, static_cast<uint64_t>(frames));
    EXPECT_EQ(f.lengthSeconds, static_cast<uint32_t>(frames / ref.rate));
    const bool wide = ref.channels >= 3 && ref.channels <= 6;
    EXPECT_EQ(f.sampleType, wide ? SAMPLE_INT : SAMPLE_PLAIN);
    // Channels stay in the stream's order: only four (FL FR RL RR) match a mask's order.
    EXPECT_EQ(f.channelMask, ref.channels == 4 ? 0x33u : 0u);
    EXPECT_EQ(f.flags, 0u);

    Bytes got;
    in.DecodeAll(&got);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "samples differ from the library's";
    uint32_t n = 7;
    Bytes spare(f.blockBytes);
    EXPECT_EQ(Table().decoder.decode(in.id(), reinterpret_cast<intptr_t>(spare.data()), reinterpret_cast<intptr_t>(&n)),
              1)
        << "after the end";
    EXPECT_EQ(n, 0u);
  }
}

// The packets are synthesised in batches that end wherever their count runs out: inside a
// page, just before the sync layer runs dry, before the end page. Batches of any size give
// the same calls (sizes and bytes) and the same seek as the full batch.
TEST(VorbisPlugin, BatchesOfAnySizeDecodeAlikeCallForCall) {
  const std::vector<Bytes> main44 = vsa_test::EncodeVorbisPages(MakePlan(2, 44100, 3 * 44100, 31));
  const std::vector<Bytes> other = vsa_test::EncodeVorbisPages(MakePlan(1, 22050, 22050 / 2, 32));
  const Bytes stereo = vsa_test::JoinPages(main44);
  struct Case {
    const char* label;
    Bytes file;
  };
  const std::vector<Case> cases = {
      {"stereo 44.1 kHz", stereo},
      {"chained", Cat(vsa_test::EncodeVorbis(MakePlan(2, 44100, 44100, 33)), vsa_test::EncodeVorbis(MakePlan(1, 22050, 5000, 34)))},
      {"second logical stream", vsa_test::Multiplex(main44, other)},
      {"cut before its end page", Bytes(stereo.begin(), stereo.begin() + static_cast<long>(stereo.size() * 2 / 3))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = Write("batches.ogg", c.file);
    const Bytes expected = vsa_test::ReferencePcm(path);
    Bytes whole;
    std::vector<uint32_t> wholeSizes;
    int64_t wholeSeek = 0, wholeGranule = 0;
    uint32_t fullBatch = 0;
    {
      Instance in(path);
      ASSERT_TRUE(in.opened());
      fullBatch = in.reader()->batchPackets;  // one packet on a single processor
      wholeSizes = in.DecodeAll(&whole);
      ASSERT_TRUE(whole == expected);
      wholeSeek = static_cast<int64_t>(Table().decoder.seek(in.id(), 44100 + 77));
      wholeGranule = in.reader()->granule;
    }
    for (uint32_t packets : {1u, 3u, 17u}) {
      if (packets >= fullBatch) break;
      SCOPED_TRACE(testing::Message() << packets << " packets a batch");
      Instance in(path);
      ASSERT_TRUE(in.opened());
      in.reader()->batchPackets = packets;
      Bytes got;
      EXPECT_EQ(in.DecodeAll(&got), wholeSizes);
      EXPECT_TRUE(got == expected);
      EXPECT_EQ(static_cast<int64_t>(Table().decoder.seek(in.id(), 44100 + 77)), wholeSeek);
      EXPECT_EQ(in.reader()->granule, wholeGranule);
    }
  }
}

#ifdef VSA_FAULT_INJECTION
// A worker or the thread of the batch ahead that cannot start leaves its share to the
// thread that asked for it: the output stays the library's.
TEST(VorbisPlugin, ThreadsThatCannotStartLeaveTheirWorkInLine) {
  const std::string path = Write("threads.ogg", vsa_test::EncodeVorbis(MakePlan(2, 44100, 2 * 44100, 35)));
  const Bytes expected = vsa_test::ReferencePcm(path);
  for (uint32_t failAt : {1u, 2u, 3u, 9u}) {
    SCOPED_TRACE(testing::Message() << "thread start " << failAt << " fails");
    Instance in(path);
    ASSERT_TRUE(in.opened());
    const bool threaded = in.reader()->workers > 1;
    in.reader()->batchPackets = 5;
    ArmFault(FAULT_THREAD, failAt);
    Bytes got;
    in.DecodeAll(&got);
    const bool injected = FaultInjected();
    ArmFault(FAULT_THREAD, 0);
    EXPECT_TRUE(got == expected);
    if (threaded) {
      EXPECT_TRUE(injected) << "the decoding starts threads";
    }
  }
}
#endif

// A link of several streams decodes its first Vorbis one, whichever comes first, like
// libvorbisfile decodes that stream's pages on their own; the length is that stream's
// and a seek lands in it. The ffmpeg files are tests/fixtures/ogg/make_fixtures.sh's.
TEST(VorbisPlugin, DecodesTheFirstVorbisStreamOfAMultiplexedLink) {
  const std::vector<Bytes> vorbis = vsa_test::EncodeVorbisPages(MakePlan(2, 44100, 44100, 21));
  const std::vector<Bytes> second = vsa_test::EncodeVorbisPages(MakePlan(1, 22050, 22050, 22));
  // A small picture stream whose end granule would pass for a length.
  const std::vector<Bytes> video = vsa_test::OtherStreamPages(23, 8, 600, 5000);
  // Goes on for some 60 KB after the sound ends, past the tail window.
  const std::vector<Bytes> longer = vsa_test::OtherStreamPages(24, static_cast<uint32_t>(vorbis.size()) + 20, 3000, 9000);
  // Goes on for 1.2 MB after it, past the length search.
  const std::vector<Bytes> huge = vsa_test::OtherStreamPages(25, static_cast<uint32_t>(vorbis.size()) + 20, 60000, 9000);
  const std::vector<Bytes> cut(vorbis.begin(), vorbis.end() - 1);
  // 200 KB of another stream between the identification header and the other two.
  const std::vector<Bytes> big = vsa_test::OtherStreamPages(26, 4, 50000, 1);
  Bytes late = Cat(vorbis[0], vsa_test::JoinPages(big));
  for (size_t i = 1; i < vorbis.size(); ++i) late = Cat(late, vorbis[i]);
  struct Case {
    const char* label;
    Bytes file;
    int serial;      // of the Vorbis stream to decode
    bool hasLength;  // its end page is found
  };
  const std::vector<Case> cases = {
      {"ffmpeg: Theora, then Vorbis", Fixture("theora_vorbis.ogg"), 1, true},
      {"ffmpeg: Vorbis, then Theora", Fixture("vorbis_theora.ogg"), 0, true},
      {"ffmpeg: two Vorbis streams", Fixture("vorbis_vorbis.ogg"), 0, true},
      {"ffmpeg: Opus, then Vorbis", Fixture("opus_vorbis.ogg"), 1, true},
      {"another stream, then Vorbis", vsa_test::Multiplex(video, vorbis), 21, true},
      {"another stream and two Vorbis ones", vsa_test::Interleave({video, vorbis, second}), 21, true},
      {"the other stream ends past the tail window", vsa_test::Multiplex(vorbis, longer), 21, true},
      {"the other stream ends past the length search", vsa_test::Multiplex(vorbis, huge), 21, false},
      {"Vorbis cut before its end page", vsa_test::Multiplex(video, cut), 21, false},
      {"another stream among the headers", late, 21, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = Write("mux.ogg", c.file);
    const std::string alone = Write("alone.ogg", vsa_test::PagesOfSerial(c.file, c.serial));
    const vsa_test::ReferenceInfo ref = vsa_test::ReferenceFacts(alone);
    const Bytes expected = vsa_test::ReferencePcm(alone);
    ASSERT_GT(ref.channels, 0);
    ASSERT_FALSE(expected.empty());

    Instance in(path);
    ASSERT_TRUE(in.opened());
    const StreamFormat f = in.Format();
    const uint32_t bytesPerFrame = 2 * static_cast<uint32_t>(ref.channels);
    EXPECT_EQ(f.sampleRate, static_cast<uint32_t>(ref.rate));
    EXPECT_EQ(f.channels, ref.channels);
    const int64_t frames = c.hasLength ? ref.firstLinkFrames : 0;
    EXPECT_EQ(f.totalFrames, static_cast<uint64_t>(frames));
    Bytes got;
    in.DecodeAll(&got);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "samples differ from the library's";
    if (!c.hasLength) continue;

    const uint64_t target = static_cast<uint64_t>(frames / 10);
    EXPECT_EQ(Table().decoder.seek(in.id(), 0), 0u);
    EXPECT_EQ(Table().decoder.seek(in.id(), target), target);
    const int64_t reached = in.reader()->granule;
    EXPECT_GE(reached, static_cast<int64_t>(target));
    EXPECT_LT(reached, frames);
    Bytes rest;
    in.DecodeAll(&rest);
    EXPECT_EQ(static_cast<int64_t>(rest.size()), (frames - reached) * bytesPerFrame);
    // Past the first long block, which laps with one synthesised at half rate, the rest is
    // the reference's own end.
    const size_t settled = static_cast<size_t>(vorbis_info_blocksize(&in.reader()->info, 1)) * bytesPerFrame;
    ASSERT_GT(rest.size(), settled);
    EXPECT_TRUE(std::equal(rest.begin() + static_cast<long>(settled), rest.end(),
                           expected.end() - static_cast<long>(rest.size() - settled)))
        << "the seek left another place or stream";
    EXPECT_EQ(Table().decoder.seek(in.id(), 0), 0u);
    Bytes again;
    in.DecodeAll(&again);
    EXPECT_TRUE(again == expected) << "a seek to 0 decodes from the start";
  }
}

// A short file is staged whole by the first call; the pending rest then comes a unit at
// a time, and only the last part carries the end.
TEST(VorbisPlugin, StagedOutputComesAUnitPerCallAndTheLastPartEnds) {
  const std::string path = Write("short.ogg", vsa_test::EncodeVorbis(MakePlan(1, 22050, 22050 * 3 / 2 - 100, 8, -0.1f)));
  const size_t total = vsa_test::ReferencePcm(path).size();
  Instance in(path);
  ASSERT_TRUE(in.opened());
  const uint32_t unit = in.Format().blockBytes;
  ASSERT_GT(total, 3u * unit);
  Bytes got;
  const std::vector<uint32_t> sizes = in.DecodeAll(&got);
  const size_t calls = (total + unit - 1) / unit;
  ASSERT_EQ(sizes.size(), calls);
  for (size_t i = 0; i + 1 < calls; ++i) EXPECT_EQ(sizes[i], unit) << "call " << i;
  EXPECT_EQ(sizes.back(), total - (calls - 1) * unit);
}

TEST(VorbisPlugin, FloatsBecomeTruncatedClampedSixteenBitSamples) {
  struct Case {
    float in;
    int16_t out;
  };
  const Case cases[] = {
      {1.5f, 32767},  {-1.5f, -32768}, {0.5f, 16383}, {-0.5f, -16383}, {1.0f, 32767},   {-1.0f, -32767},
      {0.0f, 0},      {-0.0f, 0},      {3e38f, 32767}, {-3e38f, -32768},
      {std::numeric_limits<float>::quiet_NaN(), 0},   {std::numeric_limits<float>::infinity(), 32767},
  };
  const size_t n = sizeof cases / sizeof cases[0];
  // Three channels of the same values in rotated order: the interleaving keeps channels.
  std::vector<float> ch[3];
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) ch[c].push_back(cases[(i + c) % n].in);
  const float* pcm[3] = {ch[0].data(), ch[1].data(), ch[2].data()};
  Bytes out(n * 3 * 2);
  ConvertVorbisFloats(pcm, 3, static_cast<uint32_t>(n), out.data());
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) {
      const size_t at = (i * 3 + c) * 2;
      const int16_t s = static_cast<int16_t>(out[at] | (out[at + 1] << 8));
      EXPECT_EQ(s, cases[(i + c) % n].out) << "value " << cases[(i + c) % n].in << " channel " << c;
    }
}

// The conversion takes eight frames at a time where it can: every channel count and
// every length (whole groups, a tail, both) gives each sample as the reference rule does.
// The values include floats whose product with 32767 rounds up to a whole number in
// single precision though it lies just below, so a product taken in floats would fail.
TEST(VorbisPlugin, FloatsConvertAlikeAtEveryLengthAndChannelCount) {
  std::vector<float> pool = {0.0f, -0.0f, 1.0f, -1.0f, 1.5f, -1.5f, 3e38f, -3e38f, 1e-40f, -1e-40f,
                             std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                             32767.0f / 32767.0f, -32768.0f / 32767.0f, std::nextafter(1.0f, 2.0f),
                             std::nextafter(-32768.0f / 32767.0f, -2.0f), std::nextafter(-32768.0f / 32767.0f, 0.0f)};
  size_t singleRoundsUp = 0;
  for (int k = 1; k < 32768; k += 7) {
    for (float sign : {1.0f, -1.0f}) {
      const float q = sign * static_cast<float>(k) / 32767.0f;
      for (float f : {std::nextafter(q, 0.0f), q}) {
        const volatile float single = f * 32767.0f;  // rounded to a float, not kept wider
        if (std::trunc(single) != std::trunc(static_cast<double>(f) * 32767.0)) {
          pool.push_back(f);
          ++singleRoundsUp;
        }
      }
    }
  }
  ASSERT_GT(singleRoundsUp, 10u);
  uint32_t seed = 2024;
  for (int i = 0; i < 200; ++i) {
    seed = seed * 1664525u + 1013904223u;
    pool.push_back((static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 2.4f);
  }
  SCOPED_TRACE(testing::Message() << "random values from seed 2024");
  for (uint32_t channels : {1u, 2u, 3u, 6u}) {
    for (uint32_t frames : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 23u, static_cast<uint32_t>(pool.size())}) {
      std::vector<std::vector<float>> ch(channels);
      std::vector<const float*> pcm(channels);
      for (uint32_t c = 0; c < channels; ++c) {
        for (uint32_t i = 0; i < frames; ++i) ch[c].push_back(pool[(i * channels + c * 5) % pool.size()]);
        pcm[c] = ch[c].data();
      }
      Bytes out(static_cast<size_t>(frames) * channels * 2 + 2, 0xEE);
      ConvertVorbisFloats(pcm.data(), channels, frames, out.data());
      for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c) {
          const size_t at = (static_cast<size_t>(i) * channels + c) * 2;
          const int16_t s = static_cast<int16_t>(out[at] | (out[at + 1] << 8));
          ASSERT_EQ(s, vsa_test::ReferenceSample(ch[c][i]))
              << channels << " channels, " << frames << " frames, frame " << i << " channel " << c << " value "
              << ch[c][i];
        }
      EXPECT_EQ(out[out.size() - 2], 0xEE) << "wrote past the frames";
      EXPECT_EQ(out[out.size() - 1], 0xEE);
    }
  }
}

// Rates whose quarter second is no whole frame are refused; from 4 Hz a unit is a frame
// or two, and a batch of 8192 bytes still fits the staging area.
TEST(VorbisPlugin, TinyRatesAreRefusedOrDecodedWhole) {
  const Bytes original = vsa_test::EncodeVorbis(MakePlan(2, 44100, 20000, 9));
  const Bytes expected = vsa_test::ReferencePcm(Write("rate.ogg", original));
  struct Case {
    uint32_t rate;
    bool opens;
  };
  for (const Case& c : {Case{1, false}, Case{3, false}, Case{4, true}, Case{7, true}, Case{8, true}}) {
    SCOPED_TRACE(c.rate);
    Instance in(Write("rate.ogg", vsa_test::WithRate(original, c.rate)));
    ASSERT_EQ(in.opened(), c.opens);
    if (!c.opens) continue;
    const StreamFormat f = in.Format();
    EXPECT_EQ(f.sampleRate, c.rate);
    EXPECT_EQ(f.blockBytes, 4 * (c.rate / 4));
    Bytes got;
    in.DecodeAll(&got);
    EXPECT_TRUE(got == expected);
  }
}

TEST(VorbisPlugin, SeeksBackToTheStartAndPastTheEnd) {
  const std::string path = Write("seek.ogg", vsa_test::EncodeVorbis(MakePlan(2, 44100, 4 * 44100, 10)));
  const Bytes expected = vsa_test::ReferencePcm(path);
  const vsa_test::ReferenceInfo ref = vsa_test::ReferenceFacts(path);
  Instance in(path);
  ASSERT_TRUE(in.opened());
  const uint32_t unit = in.Format().blockBytes;
  Bytes buffer(unit);
  uint32_t n = 0;
  for (int i = 0; i < 6; ++i)
    Table().decoder.decode(in.id(), reinterpret_cast<intptr_t>(buffer.data()), reinterpret_cast<intptr_t>(&n));

  EXPECT_EQ(Table().decoder.seek(in.id(), 0), 0u);
  Bytes again;
  in.DecodeAll(&again);
  EXPECT_TRUE(again == expected) << "a seek to 0 decodes from the start";

  // Forward: the frame asked for is answered; what follows lies after it.
  const uint64_t target = 2 * 44100 + 123;
  EXPECT_EQ(Table().decoder.seek(in.id(), 0), 0u);
  EXPECT_EQ(Table().decoder.seek(in.id(), target), target);
  // Decoding goes on after the last page the seek took in, whose granule is at or past
  // the target: exactly the frames after that granule follow.
  const int64_t reached = in.reader()->granule;
  EXPECT_GE(reached, static_cast<int64_t>(target));
  Bytes rest;
  in.DecodeAll(&rest);
  EXPECT_GT(rest.size(), 0u);
  EXPECT_EQ(static_cast<int64_t>(rest.size()), (ref.firstLinkFrames - reached) * 4);

  EXPECT_EQ(Table().decoder.seek(in.id(), 100 * 44100), static_cast<uint64_t>(ref.firstLinkFrames))
      << "past the end: the last page's granule";
  // Only the low 32 bits of a position count.
  EXPECT_EQ(Table().decoder.seek(in.id(), (uint64_t{1} << 32) + 5), 5u);
}

// A seek before anything is decoded decodes at half rate too; what follows it is the
// library's decoding again once the blocks of the seek have left the overlap.
TEST(VorbisPlugin, SeekBeforeTheFirstDecodeGoesOnAtFullRate) {
  const std::string path = Write("seekfirst.ogg", vsa_test::EncodeVorbis(MakePlan(2, 44100, 4 * 44100, 36)));
  const Bytes expected = vsa_test::ReferencePcm(path);
  Instance in(path);
  ASSERT_TRUE(in.opened());
  const uint64_t target = 44100 + 5000;
  EXPECT_EQ(Table().decoder.seek(in.id(), target), target);
  Bytes rest;
  in.DecodeAll(&rest);
  ASSERT_GT(rest.size(), 8192u * 4);
  ASSERT_LE(rest.size(), expected.size());
  // Two long blocks (2 x 2048 frames) cover what the half-rate blocks left in the overlap.
  const size_t settled = 2 * 2048 * 4;
  EXPECT_TRUE(std::equal(rest.begin() + settled, rest.end(), expected.end() - (rest.size() - settled)));
}

// Tags in every text kind, found by key in any case, first of two, and copied within
// the slot; UTF-16 values end at odd lengths right at the end of the comment data.
TEST(VorbisPlugin, TagsAreClassifiedAndCopiedWithinTheirStorage) {
  const Bytes sjis = {0x83, 0x65, 0x83, 0x58, 0x83, 0x67};
  const Bytes utf8 = {0xE3, 0x83, 0x86, 0xE3, 0x82, 0xB9, 0xE3, 0x83, 0x88};
  const Bytes bomUtf8 = Cat({0xEF, 0xBB, 0xBF}, Text("A"));
  const Bytes utf16le = {0xFF, 0xFE, 'H', 0, 'i', 0, '!'};  // odd: the half unit is dropped
  struct Case {
    const char* label;
    std::vector<Bytes> comments;
    uint32_t titleType, artistType, albumType, commentType;
    Bytes title, artist, album, comment;  // as copied into the slots
    bool commentUnits;                    // the comment is copied as 16-bit units
  };
  const Bytes none;
  const std::vector<Case> cases = {
      {"kinds",
       {vsa_test::CommentEntry("TITLE", utf8), vsa_test::CommentEntry("Artist", sjis),
        vsa_test::CommentEntry("ALBUM", bomUtf8), vsa_test::CommentEntry("comment", Utf16Be("ab"))},
       TEXT_UTF8, TEXT_MBCS, TEXT_UTF8, TEXT_MBCS, utf8, sjis, Text("A"), Bytes{0, 'a', 0, 'b'}, true},
      {"keys",
       {vsa_test::CommentEntry("TITLEX", Text("no")), vsa_test::CommentEntry("ARTIST", Text("first")),
        vsa_test::CommentEntry("ARTIST", Text("second")), vsa_test::CommentEntry("COMMENT", utf16le)},
       TEXT_MBCS, TEXT_MBCS, TEXT_MBCS, TEXT_UTF16, none, Text("first"), none, Bytes{'H', 0, 'i', 0}, true},
      {"long", {vsa_test::CommentEntry("title", Bytes(600, 'q'))}, TEXT_MBCS, TEXT_MBCS, TEXT_MBCS, TEXT_MBCS,
       Bytes(511, 'q'), none, none, none, false},
      // Cut for the 512-byte slot by whole characters: 255 of 表 (95 5C), 255 of é.
      {"long japanese", {vsa_test::CommentEntry("title", Repeat(300, {0x95, 0x5C})), vsa_test::CommentEntry("artist", Repeat(300, {0xC3, 0xA9}))},
       TEXT_MBCS, TEXT_UTF8, TEXT_MBCS, TEXT_MBCS, Repeat(255, {0x95, 0x5C}), Repeat(255, {0xC3, 0xA9}), none, none, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    VorbisPlan plan = MakePlan(1, 22050, 3000, 13, -0.1f);
    plan.comments = c.comments;
    const std::string path = Write("tags.ogg", vsa_test::EncodeVorbis(plan));
    Instance in(path);
    ASSERT_TRUE(in.opened());
    const TagRequest got = in.Tags();
    const struct {
      const TagText& slot;
      uint32_t type;
      const Bytes& text;
    } slots[] = {{got.title, c.titleType, c.title},
                 {got.artist, c.artistType, c.artist},
                 {got.album, c.albumType, c.album},
                 {got.comment, c.commentType, c.comment}};
    for (const auto& s : slots) {
      EXPECT_EQ(s.slot.type, s.type);
      ASSERT_LE(s.text.size() + 1, sizeof s.slot.text);
      EXPECT_TRUE(std::equal(s.text.begin(), s.text.end(), reinterpret_cast<const uint8_t*>(s.slot.text)));
      EXPECT_EQ(s.slot.text[s.text.size()], 0);
      if (&s.text == &c.comment && c.commentUnits) {
        EXPECT_EQ(s.slot.text[s.text.size() + 1], 0) << "zero unit";
      }
    }

    TextValue title = {0, 0, 0};
    ASSERT_EQ(Table().decoder.proc(in.id(), PM_GETTITLE, reinterpret_cast<intptr_t>(&title), 0), 1);
    EXPECT_EQ(title.type, c.titleType);
    InfoSheet sheet;
    memset(&sheet, 0, sizeof sheet);
    ASSERT_EQ(Table().decoder.proc(in.id(), PM_GETINFO, reinterpret_cast<intptr_t>(&sheet), 0), 1);
    EXPECT_STREQ(TextOf(sheet.formatName), "OggVorbis");
    ASSERT_EQ(sheet.entryCount, 4u);
    EXPECT_EQ(sheet.entries[1].value.text, title.text) << "the title entry is the published title";
    EXPECT_STREQ(TextOf(sheet.entries[3].value), "Vorbis comment");
    EXPECT_STREQ(TextOf(sheet.entries[3].label), "タグ = %s");
    EXPECT_EQ(sheet.entries[0].value.type, c.artistType);

    // Read by name alone, the same slots come back.
    TagRequest byName;
    memset(&byName, 0x7E, sizeof byName);
    byName.flags = TAG_TITLE | TAG_ARTIST | TAG_ALBUM | TAG_COMMENT;
    ASSERT_EQ(Table().decoder.proc(0, PM_FILETAGS, reinterpret_cast<intptr_t>(path.c_str()),
                                   reinterpret_cast<intptr_t>(&byName)),
              1);
    EXPECT_EQ(memcmp(&byName, &got, sizeof got), 0);
  }
}

TEST(VorbisPlugin, RefusesWhatItCannotDecode) {
  const Bytes good = vsa_test::EncodeVorbis(MakePlan(2, 44100, 8000, 14));
  const std::vector<Bytes> pages = vsa_test::EncodeVorbisPages(MakePlan(2, 44100, 8000, 14));
  ASSERT_GE(pages.size(), 3u);
  Bytes holeInHeaders = pages[0];
  for (size_t i = 2; i < pages.size(); ++i) holeInHeaders = Cat(holeInHeaders, pages[i]);
  Bytes notVorbis = pages[0];
  notVorbis[27 + notVorbis[26] + 1] = 'X';  // "vorbis" no more
  {
    ogg_page page;
    page.header = notVorbis.data();
    page.header_len = 27 + notVorbis[26];
    page.body = notVorbis.data() + page.header_len;
    page.body_len = static_cast<long>(notVorbis.size()) - page.header_len;
    ogg_page_checksum_set(&page);
  }
  notVorbis = Cat(notVorbis, Bytes(good.begin() + static_cast<long>(pages[0].size()), good.end()));
  const std::vector<Bytes> other = vsa_test::OtherStreamPages(41, 6, 500, 1);
  const Bytes afterData = Cat(Cat(other[0], other[1]), good);
  // 1.2 MB of another stream between the identification header and the other two.
  const std::vector<Bytes> flood = vsa_test::OtherStreamPages(42, 24, 50000, 1);
  Bytes lateHeaders = Cat(pages[0], vsa_test::JoinPages(flood));
  for (size_t i = 1; i < pages.size(); ++i) lateHeaders = Cat(lateHeaders, pages[i]);
  struct Case {
    const char* label;
    Bytes file;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"only a Theora stream", Fixture("theora_only.ogg")},
      {"only other streams", vsa_test::Multiplex(other, vsa_test::OtherStreamPages(43, 6, 500, 1))},
      {"Vorbis begins after another stream's data", afterData},
      {"Vorbis headers past the search bound", lateHeaders},
      {"not Ogg", Bytes(10000, 0x41)},
      {"first packet not Vorbis", notVorbis},
      {"headers cut short", Bytes(good.begin(), good.begin() + static_cast<long>(pages[0].size() + 40))},
      {"hole among the headers", holeInHeaders},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Instance in(Write("bad.ogg", c.file));
    EXPECT_FALSE(in.opened());
    EXPECT_EQ(in.id(), 0) << "the slot is cleared";
    TagRequest request;
    memset(&request, 0, sizeof request);
    request.flags = TAG_TITLE;
    EXPECT_EQ(VorbisPlugin()(0, PM_FILETAGS, reinterpret_cast<intptr_t>(vsa_test::ScratchPath("bad.ogg").c_str()),
                             reinterpret_cast<intptr_t>(&request)),
              0);
  }
  const std::string path = Write("good.ogg", good);
  EXPECT_FALSE(Instance(path, REQUEST_STREAM).opened());
  EXPECT_FALSE(Instance(vsa_test::ScratchPath("missing.ogg")).opened());
  TagRequest request;
  memset(&request, 0, sizeof request);
  EXPECT_EQ(VorbisPlugin()(0, PM_FILETAGS, 0, reinterpret_cast<intptr_t>(&request)), 0);
}

TEST(VorbisPlugin, ProtocolAnswers) {
  PluginIdentity id;
  memset(&id, 0, sizeof id);
  PluginProc proc = VorbisPlugin();
  EXPECT_EQ(proc(0, PM_QUERY, reinterpret_cast<intptr_t>(&id), 0), 1);
  EXPECT_EQ(id.signature, PLUGIN_SIGNATURE);
  EXPECT_EQ(memcmp(id.fourcc, "oggp", 4), 0);
  EXPECT_EQ(id.kind, 0x1003u);
  PluginTable table;
  memset(&table, 0, sizeof table);
  EXPECT_EQ(proc(0, PM_INIT, reinterpret_cast<intptr_t>(&table), 0), 0x1001);
  EXPECT_EQ(table.decoder.proc, proc);
  EXPECT_EQ(table.writer.create, nullptr);
  struct Case {
    uint32_t message;
    const char* text;
  };
  for (const Case& c : {Case{PM_GETEXT, "ogg:oga"}, Case{PM_GETNAME, "OggVorbis"}}) {
    TextValue v = {0, 0, 0};
    EXPECT_EQ(proc(0, c.message, reinterpret_cast<intptr_t>(&v), 0), 1);
    EXPECT_STREQ(TextOf(v), c.text);
    EXPECT_EQ(v.type, TEXT_MBCS);
  }
  EXPECT_EQ(proc(0, PM_EXIT, 0, 0), 1);
  EXPECT_EQ(proc(0, PM_CANWRITE, 0, 0), 0);
  EXPECT_EQ(proc(0, PM_GETWRITEEXT, 0, 0), 0);

  // Labels follow the language.
  VorbisPlan plan = MakePlan(1, 22050, 3000, 15, -0.1f);
  plan.comments = {vsa_test::CommentEntry("ARTIST", Text("x"))};
  Instance in(Write("labels.ogg", vsa_test::EncodeVorbis(plan)));
  ASSERT_TRUE(in.opened());
  for (uint32_t language : {1u, 0u}) {
    EXPECT_EQ(proc(0, PM_SETLANG, language, 0), 1);
    InfoSheet sheet;
    memset(&sheet, 0, sizeof sheet);
    ASSERT_EQ(proc(in.id(), PM_GETINFO, reinterpret_cast<intptr_t>(&sheet), 0), 1);
    EXPECT_STREQ(TextOf(sheet.entries[0].label), language ? "Artist = %s" : "アーティスト = %s");
    EXPECT_STREQ(TextOf(sheet.entries[0].value), "x");
  }
}

// The host's conversion writes the decoded audio into a WAVE file, also for a file in a
// folder whose name is Shift-JIS text with 0x5C trail bytes ("ソ表").
TEST(VorbisPlugin, ConvertsThroughTheRegistryFromAJapaneseFolder) {
  const std::string folder = vsa_test::ScratchDir() + "\x83\x5C\x95\x5C";
  vorbis_test_mkdir(folder.c_str());
  const std::string path = folder + kPathSeparator + "\x89\xB9.ogg";  // 音
  ASSERT_TRUE(vsa_test::WriteBytes(path, vsa_test::EncodeVorbis(MakePlan(2, 44100, 30000, 16))));
  const std::string plain = Write("plain.ogg", vsa_test::ReadBytes(path));
  const Bytes expected = vsa_test::ReferencePcm(plain);
  ASSERT_FALSE(expected.empty());

  SetPluginAccessor(SLOT_VORBIS, VorbisPlugin);  // other suites swap the slot for stand-ins
  RegisterPlugins();
  const std::string out = vsa_test::ScratchPath("converted.wav");
  DeleteFileAt(out.c_str());
  ASSERT_EQ(ConvertToWave(path.c_str(), out.c_str()), 1);
  UnregisterPlugins();
  const Bytes wave = vsa_test::ReadBytes(out);
  ASSERT_GE(wave.size(), 44 + expected.size());
  EXPECT_TRUE(Bytes(wave.end() - static_cast<long>(expected.size()), wave.end()) == expected);
  DeleteFileAt(out.c_str());
}
