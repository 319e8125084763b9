// The FLAC plug-in on files made with libFLAC's encoder and on the flac tool's fixtures:
// every layout and depth against the encoder's input and against `flac -d`, delivery sizes,
// refusals, the faults of streams that change layout, tags, ReplayGain, seeking, the
// message answers, and Ogg FLAC beside native FLAC, whole, cut and damaged.
#include "formats/flac_plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "analysis/analysis_state.h"
#include "analysis/fft.h"
#include "platform/platform.h"
#include "plugins/input_stream.h"
#include "host/conversion.h"
#include "host/registry.h"
#include "tests/unit/flac_fixture.h"
#include "tests/unit/test_util.h"
#include "tests/unit/vorbis_fixture.h"

#ifdef _WIN32
#include <direct.h>
// The Windows call takes no mode, while the POSIX one needs it, so the macro hides the difference.
// Its caller drops the result, so a folder left by an earlier run does no harm.
#define test_mkdir(p) _mkdir(p)
#else
#include <sys/stat.h>
#define test_mkdir(p) mkdir(p, 0755)
#endif

using namespace vsa;
using vsa_test::FlacPlan;

namespace {

// Whole files and raw PCM are both held this way, so byte offsets in the tests index straight into
// the file or the delivered audio.
typedef std::vector<uint8_t> Bytes;

// What a run of decode calls gave. The two lists run in step: entry i of each belongs to call i,
// and the byte counts add up to the size of pcm.
struct Delivery {
  Bytes pcm;
  std::vector<uint32_t> blockBytes;  // bytes of every decode call
  std::vector<int32_t> answers;      // its answer
};

// Drives the plug-in as a host would: messages go to proc_, while opening, decoding, seeking and
// closing go through the decoder group that PM_INIT put into table_. Instances are closed by the
// tests themselves; the fixture only clears files and the language.
class FlacPluginTest : public ::testing::Test {
 protected:
  // The input stream plug-in must be initialised first, because its stream group is what the FLAC
  // plug-in receives in HostServices. Both streamTable and host are locals, so whatever the
  // plug-in wants from them has to be taken during its own PM_INIT.
  void SetUp() override {
    PluginTable streamTable;
    memset(&streamTable, 0, sizeof streamTable);
    InputStreamPlugin()(0, PM_INIT, reinterpret_cast<intptr_t>(&streamTable), 0);
    HostServices host;
    memset(&host, 0, sizeof host);
    host.version = HOST_SERVICES_VERSION;
    host.stream = streamTable.stream;
    // These two entries are withheld, so the tests also show that opening and decoding work with
    // only the rest of the stream group.
    host.stream.proc = nullptr;
    host.stream.openRequest = nullptr;
    memset(&table_, 0, sizeof table_);
    proc_ = FlacPlugin();
    ASSERT_EQ(proc_(0, PM_INIT, reinterpret_cast<intptr_t>(&table_), reinterpret_cast<intptr_t>(&host)), 0x1001);
  }
  // The language is set with instance 0 and holds for the whole plug-in, so it is put back here;
  // otherwise a test that stopped early in another language would change the labels seen by the
  // next one.
  void TearDown() override {
    proc_(0, PM_SETLANG, 0, 0);
    for (const std::string& f : cleanup_) DeleteFileAt(f.c_str());
  }

  // Writes the bytes to a scratch file and notes it for deletion. Loops reuse one name, so the
  // file holds the latest bytes only and its path can stand in cleanup_ several times. A failed
  // write is reported, but the path is still returned.
  std::string File(const std::string& name, const Bytes& bytes) {
    std::string path = vsa_test::ScratchPath(name);
    EXPECT_TRUE(vsa_test::WriteBytes(path, bytes));
    cleanup_.push_back(path);
    return path;
  }

  // Opens through the decoder group; 0 when refused (the slot is then checked to be none).
  intptr_t Open(const std::string& path, uint32_t state = REQUEST_NAME) {
    OpenRequest request;
    memset(&request, 0, sizeof request);
    request.state = state;
    request.name.text = reinterpret_cast<intptr_t>(path.c_str());
    request.name.type = TEXT_MBCS;
    // Preset to a value that is not 0, so a refusal that forgets to clear the slot is caught: the
    // answer would be 0 while the slot still held 0x5A5A, and the comparison below would fail.
    intptr_t instance = 0x5A5A;
    const int32_t ok = table_.decoder.open(reinterpret_cast<intptr_t>(&instance), reinterpret_cast<intptr_t>(&request));
    EXPECT_EQ(ok != 0, instance != 0);
    return ok ? instance : 0;
  }

  StreamFormat Format(intptr_t instance) {
    StreamFormat f;
    // The filler is not zero, so a field the plug-in leaves unwritten shows up as 0xCD bytes
    // instead of passing for an expected 0, as with flags or the reserved words.
    memset(&f, 0xCD, sizeof f);
    EXPECT_EQ(proc_(instance, PM_GETFORMAT, reinterpret_cast<intptr_t>(&f), 0), 1);
    return f;
  }

  // Decodes until the answer 1, each call into a heap block of exactly blockBytes.
  Delivery DecodeAll(intptr_t instance, uint32_t blockBytes, size_t maxCalls = 100000) {
    Delivery d;
    // Allocated at exactly the size asked for, so a write beyond blockBytes leaves the heap block
    // and a memory checker can see it. The limit on calls keeps a decoder that never answers 1
    // from hanging the test.
    std::unique_ptr<uint8_t[]> block(new uint8_t[blockBytes]);
    for (size_t call = 0; call < maxCalls; ++call) {
      // Preset to the largest value, so a call that does not set its byte count fails the check
      // below.
      uint32_t bytes = 0xFFFFFFFF;
      const int32_t answer = table_.decoder.decode(instance, reinterpret_cast<intptr_t>(block.get()),
                                                   reinterpret_cast<intptr_t>(&bytes));
      EXPECT_LE(bytes, blockBytes);
      // Leaves before the copy, which would otherwise read past the end of block.
      if (bytes > blockBytes) break;
      d.pcm.insert(d.pcm.end(), block.get(), block.get() + bytes);
      d.blockBytes.push_back(bytes);
      d.answers.push_back(answer);
      // Tested after the bytes are stored, because the call that answers 1 may still bring the
      // last audio. Any answer other than 0 stops the loop.
      if (answer) break;
    }
    return d;
  }

  // Zeroed before PM_INIT, so groups the plug-in does not fill stay null; MessageAnswers relies on
  // that.
  PluginTable table_;
  PluginProc proc_ = nullptr;
  // Paths deleted in TearDown, which runs even when an ASSERT has left the test body early.
  std::vector<std::string> cleanup_;
};

#ifndef _WIN32
// Single quotes keep the shell from splitting or expanding spaces, dollar signs and the like in a
// path. The path must not contain a single quote itself.
std::string Quote(const std::string& path) { return "'" + path + "'"; }
#endif

// A chunk of a WAVE file ("data", "fmt "); empty when there is none.
Bytes WaveChunk(const Bytes& wave, const char* id) {
  // Starts behind the 12 bytes of RIFF, size and WAVE. The loop condition guarantees that the 8
  // bytes of a chunk header can be read.
  for (size_t at = 12; at + 8 <= wave.size();) {
    // Little-endian size. The top byte is widened to unsigned before its shift, since a value of
    // 0x80 or more moved up by 24 would not fit an int.
    const uint32_t size = wave[at + 4] | wave[at + 5] << 8 | wave[at + 6] << 16 | static_cast<uint32_t>(wave[at + 7]) << 24;
    if (memcmp(&wave[at], id, 4) == 0) {
      // A chunk whose size runs past the end of the file is given as far as the file goes.
      const size_t end = at + 8 + size <= wave.size() ? at + 8 + size : wave.size();
      return Bytes(wave.begin() + at + 8, wave.begin() + end);
    }
    // RIFF chunks are padded to an even length and the pad byte is not counted in the size: a
    // chunk of 5 bytes is followed by the next one 8 + 5 + 1 = 14 bytes on.
    at += 8 + size + (size & 1);
  }
  return {};
}

Bytes WaveData(const Bytes& wave) { return WaveChunk(wave, "data"); }

// `flac -d` of path as the data of its WAVE output; false when the tool is not there.
bool ReferenceDecode(const std::string& path, Bytes* pcm) {
#ifdef _WIN32
  (void)path;
  (void)pcm;
  return false;
#else
  // Asks for the version first, so a missing tool is told apart from a failing decode: the first
  // returns false and the caller skips its comparison, the second is reported as a failure below
  // with the command.
  if (system("flac --version >/dev/null 2>&1") != 0) return false;
  const std::string out = vsa_test::ScratchPath("reference.wav");  // never beside a committed fixture
  // The options are decode, silent, overwrite and output name. Overwriting matters because the
  // same scratch name serves each call.
  const std::string command = "flac -d -s -f -o " + Quote(out) + " " + Quote(path);
  EXPECT_EQ(system(command.c_str()), 0) << command;
  *pcm = WaveData(vsa_test::ReadBytes(out));
  DeleteFileAt(out.c_str());
  return true;
#endif
}

// One format to encode and what the plug-in should report for it. blockSize is the length of the
// FLAC frames, which is independent of the 5760 frames a decode call delivers.
struct LayoutCase {
  uint32_t bits;
  uint32_t channels;
  uint32_t rate;
  uint32_t frames;
  uint32_t blockSize;
  uint32_t mask;  // expected channel mask
};

TEST_F(FlacPluginTest, EveryLayoutDecodesToTheEncodedSamplesAndMatchesTheReferenceDecoder) {
  // No length is a multiple of 5760, so each case ends in a partial block; 5000 frames fit a
  // single call. With block sizes 16384 and 65535 the audio is one FLAC frame longer than a decode
  // call (6100 and 5800 frames), so the remainder has to be kept for the next call. A mask is
  // expected only above 16 bits.
  const LayoutCase cases[] = {
      {8, 1, 8000, 7001, 1152, 0},      {8, 2, 22050, 6000, 4096, 0},  {16, 1, 44100, 12000, 4096, 0},
      {16, 2, 44100, 15000, 4608, 0},   {24, 2, 96000, 9000, 4096, 3}, {24, 6, 48000, 13000, 4096, 0x3F},
      {16, 8, 48000, 6100, 16384, 0},   {24, 1, 44100, 5000, 4096, 4}, {24, 8, 44100, 5800, 65535, 0x63F},
  };
  bool referenceSeen = false;
  for (const LayoutCase& c : cases) {
    // Gives each layout its own signal, for example 2406 for 24 bits and 6 channels. The trace
    // names the seed, so a failing signal can be made again.
    const uint32_t seed = c.bits * 100 + c.channels;
    SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.channels << " channels, seed " << seed);
    FlacPlan plan;
    plan.sampleRate = c.rate;
    plan.channels = c.channels;
    plan.bitsPerSample = c.bits;
    plan.blockSize = c.blockSize;
    const std::vector<int32_t> samples = vsa_test::FlacTestSignal(c.channels, c.bits, c.frames, seed);
    const Bytes flac = vsa_test::EncodeFlac(plan, samples);
    ASSERT_FALSE(flac.empty());
    const std::string path = File("layout.flac", flac);

    const intptr_t instance = Open(path);
    ASSERT_NE(instance, 0);
    const StreamFormat f = Format(instance);
    const uint32_t width = c.bits / 8;
    EXPECT_EQ(f.sampleRate, c.rate);
    EXPECT_EQ(f.bitsPerSample, c.bits);
    EXPECT_EQ(f.channels, c.channels);
    // A block is always 5760 frames, whatever the FLAC frame length: 16-bit stereo gives 5760 * 2
    // * 2 = 23040 bytes.
    EXPECT_EQ(f.blockBytes, 5760 * c.channels * width);
    EXPECT_EQ(f.totalFrames, c.frames);
    // Whole seconds, rounded down. Each case here is shorter than a second, so the value is 0;
    // longer streams are checked in LengthAndBitRateFromTheTotal.
    EXPECT_EQ(f.lengthSeconds, c.frames / c.rate);
    EXPECT_EQ(f.sampleType, c.bits > 16 ? SAMPLE_INT : SAMPLE_PLAIN);
    EXPECT_EQ(f.channelMask, c.mask);
    EXPECT_EQ(f.flags, 0u);
    // Taken from the size of the whole file, headers included, and cut to an integer at the end. A
    // file of 3000 bytes with 7001 frames at 8000 Hz would give 3000 * 8 * 8000 / 7001 = 27424.
    EXPECT_EQ(f.bitRate, static_cast<uint32_t>(flac.size() * 8.0 * c.rate / c.frames));
    for (uint32_t r : f.reserved) EXPECT_EQ(r, 0u);

    const Delivery d = DecodeAll(instance, f.blockBytes);
    // Closed before the comparisons and before the flac tool reads the same file, so nothing below
    // depends on the instance.
    table_.decoder.close(instance);
    EXPECT_TRUE(d.pcm == vsa_test::ExpectedPcm(samples, c.bits)) << d.pcm.size() << " bytes delivered";
    // Full blocks of 5760 frames until the last, which comes with the answer 1.
    for (size_t i = 0; i + 1 < d.blockBytes.size(); ++i) {
      EXPECT_EQ(d.blockBytes[i], f.blockBytes) << i;
      EXPECT_EQ(d.answers[i], 0) << i;
    }
    // back() on an empty vector is undefined, so the test stops here if no call was made.
    ASSERT_FALSE(d.answers.empty());
    EXPECT_EQ(d.answers.back(), 1);

    Bytes reference;
    if (ReferenceDecode(path, &reference)) {
      referenceSeen = true;
      EXPECT_TRUE(d.pcm == reference) << "differs from flac -d";
    }
  }
#ifndef _WIN32
  // Comparisons are skipped quietly when the tool is missing, so without this check the test could
  // pass on a machine where it had compared nothing with flac -d.
  EXPECT_TRUE(referenceSeen) << "the flac tool is missing";
#else
  (void)referenceSeen;
#endif
}

// The conversion host sizes its buffer by blockBytes and writes blocks larger than its
// one-second staging buffer in pieces: both ends of the range through the whole path give
// the same bytes as flac -d.
TEST_F(FlacPluginTest, ConversionThroughTheRegistryEqualsTheReference) {
  // The two ends of the range. Six channels of 24 bits give blocks of 5760 * 18 = 103680 bytes,
  // well under the 864000 bytes of one second. Mono 8 bits at 4000 Hz gives blocks of 5760 bytes,
  // more than its second of 4000, so those have to be written in pieces.
  struct ConvertCase {
    const char* name;
    uint32_t channels, bits, rate;
  } cases[] = {{"six.FLA", 6, 24, 48000}, {"slow.flac", 1, 8, 4000}};
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.name);
    FlacPlan plan;
    plan.channels = c.channels;
    plan.bitsPerSample = c.bits;
    plan.sampleRate = c.rate;
    const std::vector<int32_t> samples = vsa_test::FlacTestSignal(c.channels, c.bits, 20000, 7);
    const std::string path = File(c.name, vsa_test::EncodeFlac(plan, samples));
    const std::string out = vsa_test::ScratchPath("converted.wav");
    // Noted before the conversion, so a partial output file is removed too when the ASSERT below
    // ends the test.
    cleanup_.push_back(out);
    RegisterPlugins();
    ASSERT_EQ(ConvertToWave(path.c_str(), out.c_str()), 1);
    UnregisterPlugins();
    const Bytes data = WaveData(vsa_test::ReadBytes(out));
    // Checked against the encoder's input first, so the conversion is tested even where the flac
    // tool is not installed.
    EXPECT_TRUE(data == vsa_test::ExpectedPcm(samples, c.bits)) << data.size();
    Bytes reference;
    if (ReferenceDecode(path, &reference)) {
      EXPECT_TRUE(data == reference);
    }
  }
}

TEST_F(FlacPluginTest, TenThousandFramesComeAs5760Then4240ThenNothing) {
  FlacPlan plan;
  const std::vector<int32_t> samples = vsa_test::FlacTestSignal(2, 16, 10000, 3);
  const intptr_t instance = Open(File("ten.flac", vsa_test::EncodeFlac(plan, samples)));
  ASSERT_NE(instance, 0);
  const Delivery d = DecodeAll(instance, Format(instance).blockBytes);
  // 10000 frames are 5760 and then the remaining 4240, at 4 bytes each. The answer 1 comes with
  // the second block, not in an empty call after it.
  EXPECT_EQ(d.blockBytes, (std::vector<uint32_t>{5760 * 4, 4240 * 4}));
  EXPECT_EQ(d.answers, (std::vector<int32_t>{0, 1}));
  // Decoding again after the end must give 0 bytes and the answer 1 once more, neither repeating
  // the last block nor starting over. The size is the same 5760 * 4 bytes.
  const Delivery after = DecodeAll(instance, 23040);
  EXPECT_EQ(after.blockBytes, std::vector<uint32_t>{0});
  EXPECT_EQ(after.answers, std::vector<int32_t>{1});
  table_.decoder.close(instance);
}

TEST_F(FlacPluginTest, EightBitExtremesBecomeUnsignedBytes) {
  FlacPlan plan;
  plan.channels = 1;
  plan.bitsPerSample = 8;
  const intptr_t instance = Open(File("eight.flac", vsa_test::EncodeFlac(plan, {-128, 0, 127, -1, 1})));
  ASSERT_NE(instance, 0);
  // FLAC samples are signed, 8-bit WAVE samples are unsigned, so 128 is added: -128 becomes 0x00,
  // 0 becomes 0x80, 127 becomes 0xFF, -1 becomes 0x7F and 1 becomes 0x81.
  EXPECT_EQ(DecodeAll(instance, Format(instance).blockBytes).pcm, (Bytes{0x00, 0x80, 0xFF, 0x7F, 0x81}));
  table_.decoder.close(instance);
}

TEST_F(FlacPluginTest, RefusedStreamsAndRequests) {
  auto encoded = [](uint32_t bits) {
    FlacPlan plan;
    plan.bitsPerSample = bits;
    return vsa_test::EncodeFlac(plan, vsa_test::FlacTestSignal(2, bits, 3000, bits));
  };
  Bytes rateZero = encoded(16);
  // Only the header is altered; the audio frames behind it are intact, so a refusal has to come
  // from the STREAMINFO check.
  vsa_test::PatchStreamInfoRate(rateZero, 0);
  const Bytes good = encoded(16);
  // The marker and the block header take 8 bytes and STREAMINFO 34 more, so it would end at byte
  // 42; 30 bytes stop inside it.
  Bytes truncated(good.begin(), good.begin() + 30);
  // Below the four bits a FLAC stream has at least.
  Bytes threeBits = encoded(16), oneBit = encoded(16);
  vsa_test::PatchStreamInfoBits(threeBits, 3);
  vsa_test::PatchStreamInfoBits(oneBit, 1);
  vsa_test::VorbisPlan vorbis;
  vorbis.frames = 4000;
  // A file and the kind of request it is opened with. All but the last case differ in the file;
  // the last has a good file and fails only because of its request state.
  struct Refusal {
    const char* label;
    Bytes file;
    uint32_t state;
  } cases[] = {
      {"3 bits", threeBits, REQUEST_NAME},
      {"1 bit", oneBit, REQUEST_NAME},
      {"Ogg Vorbis", vsa_test::EncodeVorbis(vorbis), REQUEST_NAME},
      {"sample rate 0", rateZero, REQUEST_NAME},
      {"no STREAMINFO", vsa_test::DropStreamInfo(good), REQUEST_NAME},
      {"cut inside STREAMINFO", truncated, REQUEST_NAME},
      {"empty file", {}, REQUEST_NAME},
      {"not FLAC", Bytes(5000, 0x41), REQUEST_NAME},
      {"stream request", good, REQUEST_STREAM},
  };
  // The first three files come out of the encoders. If one of them were empty it would still be
  // refused, but for being empty, and the case would prove nothing.
  ASSERT_FALSE(cases[0].file.empty());
  ASSERT_FALSE(cases[1].file.empty());
  ASSERT_FALSE(cases[2].file.empty());
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Open(File("refused.flac", c.file), c.state), 0);
    TagRequest tags;
    memset(&tags, 0, sizeof tags);
    tags.flags = TAG_TITLE;
    // Tags are asked for only where the file itself is the reason for the refusal. The stream
    // request uses a good file, whose tags could be read by name.
    if (c.state == REQUEST_NAME && !c.file.empty()) {
      EXPECT_EQ(proc_(0, PM_FILETAGS, reinterpret_cast<intptr_t>(vsa_test::ScratchPath("refused.flac").c_str()),
                      reinterpret_cast<intptr_t>(&tags)),
                0);
    }
  }
  EXPECT_EQ(Open(vsa_test::ScratchPath("missing.flac")), 0);
  const intptr_t instance = Open(File("good.flac", good));
  EXPECT_NE(instance, 0) << "the untouched file opens";
  table_.decoder.close(instance);
}

// Frames of another channel count than STREAMINFO's end the stream after what came before.
TEST_F(FlacPluginTest, AChannelCountChangeEndsDecoding) {
  // Both directions are covered. Going up, as from 2 to 8 channels, matters most for memory: the
  // caller's block was sized for 2, and DecodeAll allocates exactly that much.
  struct Change {
    uint32_t first, second;
  } cases[] = {{2, 1}, {1, 2}, {6, 2}, {2, 8}};
  for (const Change& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " then " << c.second << " channels");
    FlacPlan a;
    a.channels = c.first;
    FlacPlan b;
    b.channels = c.second;
    const std::vector<int32_t> first = vsa_test::FlacTestSignal(c.first, 16, 8192, 1);
    const Bytes fileA = vsa_test::EncodeFlac(a, first);
    const Bytes fileB = vsa_test::EncodeFlac(b, vsa_test::FlacTestSignal(c.second, 16, 8192, 2));
    Bytes joined = fileA;
    // Only the audio frames of the second file are appended, so the decoder meets the new channel
    // count without a second STREAMINFO announcing it.
    joined.insert(joined.end(), fileB.begin() + vsa_test::FlacAudioOffset(fileB), fileB.end());
    // The total is raised to 8192 + 8192 frames. With the first file's own total the stream could
    // end at 8192 for that reason alone, and the channel change would go untested.
    vsa_test::PatchStreamInfoTotal(joined, 16384);
    const intptr_t instance = Open(File("change.flac", joined));
    ASSERT_NE(instance, 0);
    const Delivery d = DecodeAll(instance, Format(instance).blockBytes, 50);
    EXPECT_TRUE(d.pcm == vsa_test::ExpectedPcm(first, 16)) << d.pcm.size();
    EXPECT_EQ(d.answers.back(), 1);
    table_.decoder.close(instance);
  }
}

// A frame whose checksum fails ends the stream; the frames before it are delivered.
TEST_F(FlacPluginTest, AFrameWithABadChecksumEndsTheStreamAfterTheGoodOnes) {
  FlacPlan plan;
  // 20480 frames in blocks of 1024 make 20 FLAC frames; number 9, counted from 0, holds samples
  // 10240 - 1024 = 9216 up to 10239.
  plan.blockSize = 1024;
  const std::vector<int32_t> samples = vsa_test::FlacTestSignal(2, 16, 20480, 9);
  Bytes file = vsa_test::EncodeFlac(plan, samples);
  // The first ten frames encoded alone are the same bytes: their end is frame 9's end.
  const Bytes ten = vsa_test::EncodeFlac(plan, std::vector<int32_t>(samples.begin(), samples.begin() + 10240 * 2));
  // The length of the short file is used below as an offset into the long one, which holds only if
  // the headers of both take the same space.
  ASSERT_EQ(vsa_test::FlacAudioOffset(ten), vsa_test::FlacAudioOffset(file));
  // A FLAC frame ends with its two CRC bytes, so flipping a bit in the last one leaves the audio
  // data itself intact and makes only the check fail.
  file[ten.size() - 1] ^= 0x01;  // frame 9's CRC-16
  const intptr_t instance = Open(File("damaged.flac", file));
  ASSERT_NE(instance, 0);
  const Delivery d = DecodeAll(instance, Format(instance).blockBytes, 50);
  ASSERT_FALSE(d.answers.empty());
  EXPECT_EQ(d.answers.back(), 1);
  const Bytes whole = vsa_test::ExpectedPcm(samples, 16);
  // Frames 0 to 8 are delivered, 9 * 1024 = 9216 samples of 4 bytes. The damaged one brings
  // neither its own audio nor silence.
  EXPECT_TRUE(d.pcm == Bytes(whole.begin(), whole.begin() + 9216 * 4)) << d.pcm.size();
  table_.decoder.close(instance);
}

// Takes the unit as a std::string, so UTF-16 units with a zero byte keep their full length.
std::string Repeat(const std::string& unit, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += unit;
  return s;
}

// One set of comments and what each of the four tag slots should then hold. The slot strings
// include their terminator, one zero byte or two for UTF-16, so the comparison checks that as
// well.
struct TagCase {
  const char* label;
  std::vector<std::string> comments;
  // Expected slot bytes (up to and with the terminator) and type, for title, artist,
  // album, comment.
  std::string slots[4];
  uint32_t types[4];
};

TEST_F(FlacPluginTest, TagsTheirKindsAndTheThreeWaysToAskForThem) {
  // The lengths are given because these strings contain zero bytes. The expected slots drop the
  // two mark bytes; the FF FE form is then typed TEXT_UTF16, while the FE FF form keeps its byte
  // order and is expected as TEXT_MBCS.
  const std::string utf16be("\xFE\xFF\x00T\x00i", 6);
  // The literal is split after the mark, because the A behind it is a hexadecimal digit and would
  // be read as part of the escape.
  const std::string utf16le("\xFF\xFE" "A\0r\0", 6);
  const std::string long300 = Repeat("0123456789", 30);
  // 255 bytes are kept, 253 of them behind the mark; a UTF-16 text needs an even count, so 252 are
  // expected.
  const std::string longUtf16 = "\xFF\xFE" + Repeat(std::string("u\0", 2), 150) + "!";  // 303 bytes
  // Longer than the 255 bytes kept, with a character across the cut: 表 (95 5C), テ and a
  // UTF-16 pair (U+1F3B5).
  const std::string longSjis = Repeat("\x95\x5C", 150);
  // The two letters and 63 units of 4 bytes make 254 bytes. Byte 255 would be the lead byte of the
  // next character, so the cut must fall back to 254.
  const std::string longUtf8 = "ab" + Repeat("\xE3\x83\x86 ", 80);
  // The mark and 125 letters take 252 bytes and the pair the next 4, so a cut at 255 splits it.
  // Cutting only to whole units would leave half a pair; 250 bytes behind the mark are expected.
  const std::string pairUtf16 = "\xFF\xFE" + Repeat(std::string("u\0", 2), 125) + "\x3C\xD8\xB5\xDF" + Repeat(std::string("u\0", 2), 20);
  // The second case fixes how names match: in full, so TITLEX is no title; without regard to case;
  // first entry wins; the value starts after the first equals sign, so COMMENT gives a=b. An entry
  // with no equals sign counts as absent, and an absent tag is an empty text of type TEXT_MBCS.
  const TagCase cases[] = {
      {"utf-8, shift-jis, marks",
       {"TITLE=\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", "Artist=\x83\x65\x83\x58\x83\x67", "ALBUM=\xEF\xBB\xBF" "Best",
        "comment=" + utf16be},
       {"\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88" + std::string(1, '\0'), "\x83\x65\x83\x58\x83\x67" + std::string(1, '\0'),
        std::string("Best\0", 5), std::string("\x00T\x00i\x00\x00", 6)},
       {TEXT_UTF8, TEXT_MBCS, TEXT_UTF8, TEXT_MBCS}},
      {"names in full, first of two, empty entries",
       {"", "TITLEX=abc", "ARTIST=first", "ARTIST=second", "title=abc", "COMMENT=a=b", "ALBUM", "AL=BUM=x"},
       {std::string("abc\0", 4), std::string("first\0", 6), std::string("\0", 1), std::string("a=b\0", 4)},
       {TEXT_MBCS, TEXT_MBCS, TEXT_MBCS, TEXT_MBCS}},
      {"long values cut",
       {"TITLE=" + long300, "ARTIST=" + utf16le, "ALBUM=" + longUtf16},
       {long300.substr(0, 255) + std::string(1, '\0'), std::string("A\0r\0\0\0", 6),
        longUtf16.substr(2, 252) + std::string(2, '\0'), std::string("\0", 1)},
       {TEXT_MBCS, TEXT_UTF16, TEXT_UTF16, TEXT_MBCS}},
      {"long values cut at whole characters",
       {"TITLE=" + longSjis, "ARTIST=" + longUtf8, "ALBUM=" + pairUtf16},
       {longSjis.substr(0, 254) + std::string(1, '\0'), longUtf8.substr(0, 254) + std::string(1, '\0'),
        pairUtf16.substr(2, 250) + std::string(2, '\0'), std::string("\0", 1)},
       {TEXT_MBCS, TEXT_UTF8, TEXT_UTF16, TEXT_MBCS}},
      {"no comments", {}, {std::string("\0", 1), std::string("\0", 1), std::string("\0", 1), std::string("\0", 1)},
       {TEXT_MBCS, TEXT_MBCS, TEXT_MBCS, TEXT_MBCS}},
  };
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.label);
    FlacPlan plan;
    plan.comments = c.comments;
    const Bytes flac = vsa_test::EncodeFlac(plan, vsa_test::FlacTestSignal(2, 16, 100, 1));
    ASSERT_FALSE(flac.empty());
    const std::string path = File("tags.flac", flac);

    TagRequest fromFile;
    // Filled with 0x33 instead of zeros, so a terminator the plug-in forgot to write is not
    // supplied by the buffer.
    memset(&fromFile, 0x33, sizeof fromFile);
    fromFile.flags = TAG_TITLE | TAG_ARTIST | TAG_ALBUM | TAG_COMMENT;
    ASSERT_EQ(proc_(0, PM_FILETAGS, reinterpret_cast<intptr_t>(path.c_str()), reinterpret_cast<intptr_t>(&fromFile)), 1);
    const intptr_t instance = Open(path);
    ASSERT_NE(instance, 0);
    TagRequest fromStream;
    memset(&fromStream, 0x33, sizeof fromStream);
    fromStream.flags = fromFile.flags;
    ASSERT_EQ(proc_(instance, PM_GETTAGS, 0, reinterpret_cast<intptr_t>(&fromStream)), 1);
    // Lines up the slots from both requests in the order of TagCase, so one loop compares the
    // answer by path and the answer by open instance.
    const TagText* slots[2][4] = {{&fromFile.title, &fromFile.artist, &fromFile.album, &fromFile.comment},
                                  {&fromStream.title, &fromStream.artist, &fromStream.album, &fromStream.comment}};
    for (int way = 0; way < 2; ++way) {
      for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(testing::Message() << "way " << way << " slot " << i);
        EXPECT_EQ(slots[way][i]->type, c.types[i]);
        // Built from a fixed number of bytes, since UTF-16 texts contain zeros and a C string
        // comparison would stop at the first.
        EXPECT_EQ(std::string(slots[way][i]->text, c.slots[i].size()), c.slots[i]);
      }
    }
    // The published texts: title and artist, and the sheet's three entries.
    TextValue title = {0, 0, 0}, artist = {0, 0, 0};
    ASSERT_EQ(proc_(instance, PM_GETTITLE, reinterpret_cast<intptr_t>(&title), 0), 1);
    ASSERT_EQ(proc_(instance, PM_GETARTIST, reinterpret_cast<intptr_t>(&artist), 0), 1);
    EXPECT_EQ(memcmp(TextOf(title), c.slots[0].data(), c.slots[0].size()), 0);
    EXPECT_EQ(title.type, c.types[0]);
    EXPECT_EQ(memcmp(TextOf(artist), c.slots[1].data(), c.slots[1].size()), 0);
    EXPECT_EQ(artist.type, c.types[1]);
    InfoSheet sheet;
    memset(&sheet, 0, sizeof sheet);
    ASSERT_EQ(proc_(instance, PM_GETINFO, reinterpret_cast<intptr_t>(&sheet), 0), 1);
    EXPECT_STREQ(TextOf(sheet.formatName), "Ogg FLAC");
    EXPECT_EQ(sheet.entryCount, 4u);
    EXPECT_STREQ(TextOf(sheet.entries[3].value), "Vorbis comment");
    // Maps a sheet entry to its index in TagCase: entry 0 is the artist, which is slot 1. The
    // fourth entry names the tag format and is checked above.
    const int order[3] = {1, 0, 2};  // artist, title, album
    for (int e = 0; e < 3; ++e) {
      EXPECT_EQ(sheet.entries[e].isText, 1u);
      EXPECT_EQ(sheet.entries[e].value.type, c.types[order[e]]);
      EXPECT_EQ(memcmp(TextOf(sheet.entries[e].value), c.slots[order[e]].data(), c.slots[order[e]].size()), 0);
    }
    table_.decoder.close(instance);
  }
}

TEST_F(FlacPluginTest, InfoLabelsFollowTheLanguage) {
  const intptr_t instance = Open(File("labels.flac", vsa_test::EncodeFlac(FlacPlan(), vsa_test::FlacTestSignal(2, 16, 10, 1))));
  ASSERT_NE(instance, 0);
  // These are compared byte for byte with texts typed TEXT_MBCS, so the encoding of this source
  // must agree with that of the plug-in's labels.
  const char* japanese[3] = {"アーティスト = %s", "タイトル = %s", "アルバム = %s"};
  const char* english[3] = {"Artist = %s", "Title = %s", "Album = %s"};
  // 0 is Japanese and the other values tried, 1 and 7, are both English. The closing 0 shows that
  // it switches back. The instance was opened before the first change, so the labels must follow
  // the language in force when the sheet is asked for.
  for (uint32_t language : {0u, 1u, 7u, 0u}) {
    EXPECT_EQ(proc_(0, PM_SETLANG, language, 0), 1);
    InfoSheet sheet;
    memset(&sheet, 0, sizeof sheet);
    ASSERT_EQ(proc_(instance, PM_GETINFO, reinterpret_cast<intptr_t>(&sheet), 0), 1);
    for (int e = 0; e < 3; ++e) {
      EXPECT_STREQ(TextOf(sheet.entries[e].label), language ? english[e] : japanese[e]);
      EXPECT_EQ(sheet.entries[e].label.type, TEXT_MBCS);
    }
  }
  table_.decoder.close(instance);
}

TEST_F(FlacPluginTest, ReplayGainNeedsADecimalPair) {
  // Flag 0x400 is expected when the track pair or the album pair has both a gain and a peak that
  // start with a decimal number. Leading spaces, a sign and a trailing unit are allowed. The two
  // cases with runs of spaces mark the limit: a digit as character 31 still counts, as character
  // 32 it does not.
  struct GainCase {
    const char* label;
    std::vector<std::string> comments;
    uint32_t flags;
  } cases[] = {
      {"track pair", {"REPLAYGAIN_TRACK_GAIN=-6.5 dB", "REPLAYGAIN_TRACK_PEAK=0.98"}, 0x400},
      {"album pair, lower case", {"replaygain_album_gain=+1.25 dB", "replaygain_album_peak= .5"}, 0x400},
      {"track gain alone, album pair usable",
       {"REPLAYGAIN_TRACK_GAIN=-3", "REPLAYGAIN_ALBUM_GAIN=-2", "REPLAYGAIN_ALBUM_PEAK=1"}, 0x400},
      {"track gain abc, no album pair", {"REPLAYGAIN_TRACK_GAIN=abc", "REPLAYGAIN_TRACK_PEAK=1.0"}, 0},
      {"inf", {"REPLAYGAIN_TRACK_GAIN=inf", "REPLAYGAIN_TRACK_PEAK=1.0"}, 0},
      {"nan", {"REPLAYGAIN_TRACK_GAIN=-3", "REPLAYGAIN_TRACK_PEAK=nan"}, 0},
      {"hexadecimal", {"REPLAYGAIN_ALBUM_GAIN=0x10", "REPLAYGAIN_ALBUM_PEAK=1"}, 0},
      {"empty values", {"REPLAYGAIN_TRACK_GAIN=", "REPLAYGAIN_TRACK_PEAK=1"}, 0},
      {"only a sign", {"REPLAYGAIN_TRACK_GAIN=-", "REPLAYGAIN_TRACK_PEAK=1"}, 0},
      {"first of two peaks decides", {"REPLAYGAIN_TRACK_GAIN=1", "REPLAYGAIN_TRACK_PEAK=x", "REPLAYGAIN_TRACK_PEAK=1"}, 0},
      {"number past 31 characters", {"REPLAYGAIN_TRACK_GAIN=" + std::string(31, ' ') + "1", "REPLAYGAIN_TRACK_PEAK=1"}, 0},
      {"number at character 31", {"REPLAYGAIN_TRACK_GAIN=" + std::string(30, ' ') + "1", "REPLAYGAIN_TRACK_PEAK=1"}, 0x400},
      {"name cut short", {"REPLAYGAIN_TRACK_GAI=1", "REPLAYGAIN_TRACK_PEAK=1"}, 0},
  };
  for (const GainCase& c : cases) {
    SCOPED_TRACE(c.label);
    FlacPlan plan;
    plan.comments = c.comments;
    // Ten frames are enough, as only the format is read and nothing is decoded.
    const intptr_t instance = Open(File("gain.flac", vsa_test::EncodeFlac(plan, vsa_test::FlacTestSignal(1, 16, 10, 1))));
    ASSERT_NE(instance, 0);
    EXPECT_EQ(Format(instance).flags, c.flags);
    table_.decoder.close(instance);
  }
}

// Native FLAC seeks through its frames, Ogg FLAC through its pages; both land alike.
TEST_F(FlacPluginTest, SeekLandsOnTheFrameAndDropsWhatWasNotDelivered) {
  // The same seeks run on both containers and expect the same frames, although the way to them
  // differs.
  for (bool ogg : {false, true}) {
    SCOPED_TRACE(ogg ? "Ogg FLAC" : "native FLAC");
    FlacPlan plan;
    plan.channels = 1;
    plan.ogg = ogg;
    if (ogg) plan.blockSize = 576;  // short packets: pages of a few frames each
    const uint32_t frames = 30000;
    const std::vector<int32_t> samples = vsa_test::FlacTestSignal(1, 16, frames, 5);
    const Bytes whole = vsa_test::ExpectedPcm(samples, 16);
    const Bytes file = vsa_test::EncodeFlac(plan, samples);
    if (ogg) {
      ASSERT_GT(vsa_test::OggPageStarts(file).size(), 8u) << "pages to search among";
    }
    const intptr_t instance = Open(File("seek.flac", file));
    ASSERT_NE(instance, 0);
    const uint32_t blockBytes = Format(instance).blockBytes;
    // A first block leaves undelivered frames in the store; the seek must drop them.
    DecodeAll(instance, blockBytes, 1);
    // The frame asked for and the one seek should report. Requests at or past the end stop at the
    // last frame, 29999. The value 2^32 + 7 would land on frame 7 if it were cut to 32 bits
    // anywhere on the way.
    struct SeekCase {
      uint64_t asked;
      uint64_t reached;
    } cases[] = {{12345, 12345}, {0, 0}, {4096, 4096}, {29999, 29999}, {30000, 29999}, {1000000, 29999},
                 {(uint64_t{1} << 32) + 7, 29999}};
    // All seeks use one instance. Decoding after 29999 reaches the end, so the cases behind it
    // also show that a seek revives a stream that has already answered 1.
    for (const SeekCase& c : cases) {
      SCOPED_TRACE(c.asked);
      EXPECT_EQ(table_.decoder.seek(instance, c.asked), c.reached);
      const Delivery d = DecodeAll(instance, blockBytes, 2);
      // Two blocks at 2 bytes a frame, cut at the end of the file: after 12345 that is frames
      // 12345 to 23864, after 29999 the single last frame. A leftover from before the seek would
      // shift these bytes.
      const Bytes expect(whole.begin() + c.reached * 2,
                         whole.begin() + std::min<size_t>(whole.size(), (c.reached + 2 * 5760) * 2));
      EXPECT_TRUE(d.pcm == expect) << d.pcm.size() << " bytes after the seek";
    }
    table_.decoder.close(instance);
  }
}

TEST_F(FlacPluginTest, LengthAndBitRateFromTheTotal) {
  FlacPlan plan;
  plan.sampleRate = 8000;
  plan.channels = 1;
  plan.bitsPerSample = 8;
  // One hundred seconds of silence. At one byte a frame, the delivered byte count later equals the
  // frame count.
  const uint32_t frames = 100 * 8000;
  Bytes file = vsa_test::EncodeFlac(plan, std::vector<int32_t>(frames, 0));
  intptr_t instance = Open(File("hundred.flac", file));
  ASSERT_NE(instance, 0);
  StreamFormat f = Format(instance);
  EXPECT_EQ(f.lengthSeconds, 100u);
  EXPECT_EQ(f.bitRate, static_cast<uint32_t>(file.size() * 8 / 100));
  table_.decoder.close(instance);

  // A total past 2^32 frames (STREAMINFO has 36 bits for it) is kept whole.
  vsa_test::PatchStreamInfoTotal(file, 6000000000ull);
  instance = Open(File("long.flac", file));
  ASSERT_NE(instance, 0);
  f = Format(instance);
  EXPECT_EQ(f.totalFrames, 6000000000ull);
  // 6000000000 / 8000 = 750000. A total cut to 32 bits would be 1705032704 and give 213129
  // seconds.
  EXPECT_EQ(f.lengthSeconds, 750000u);
  table_.decoder.close(instance);

  // No total in STREAMINFO: length and bit rate 0, the audio still all there.
  vsa_test::PatchStreamInfoTotal(file, 0);
  instance = Open(File("nototal.flac", file));
  ASSERT_NE(instance, 0);
  f = Format(instance);
  EXPECT_EQ(f.totalFrames, 0u);
  EXPECT_EQ(f.lengthSeconds, 0u);
  EXPECT_EQ(f.bitRate, 0u);
  EXPECT_EQ(DecodeAll(instance, f.blockBytes).pcm.size(), frames);
  table_.decoder.close(instance);
}

TEST_F(FlacPluginTest, MessageAnswers) {
  PluginIdentity id;
  ASSERT_EQ(proc_(0, PM_QUERY, reinterpret_cast<intptr_t>(&id), 0), 1);
  EXPECT_EQ(id.signature, 0x28001111u);
  // Built from exactly 4 bytes, because a four-character code need not have a terminator.
  EXPECT_EQ(std::string(id.fourcc, 4), "FLAC");
  EXPECT_EQ(id.kind, 0x1003u);
  EXPECT_EQ(table_.decoder.proc, proc_);
  // The writer and stream groups were zeroed in SetUp and must still be null, which shows that
  // PM_INIT offers decoding only.
  EXPECT_EQ(table_.writer.create, nullptr);
  EXPECT_EQ(table_.stream.open, nullptr);
  // The 0x77 is a marker in the reserved word: both text messages may set the text and its type
  // but must leave this field alone, as checked below.
  TextValue text = {0, 0, 0x77};
  ASSERT_EQ(proc_(0, PM_GETEXT, reinterpret_cast<intptr_t>(&text), 0), 1);
  EXPECT_STREQ(TextOf(text), "flac:fla");
  EXPECT_EQ(text.type, TEXT_MBCS);
  ASSERT_EQ(proc_(0, PM_GETNAME, reinterpret_cast<intptr_t>(&text), 0), 1);
  EXPECT_STREQ(TextOf(text), "FLAC");
  EXPECT_EQ(text.reserved, 0x77u);
  // The tests below go on using the plug-in after this message, so it must not stop it from
  // answering.
  EXPECT_EQ(proc_(0, PM_EXIT, 0, 0), 1);
  // Messages a decoder does not serve, and an unknown one, have to answer 0 without touching the
  // caller's structure.
  for (uint32_t m : {uint32_t{PM_CANWRITE}, uint32_t{PM_GETWRITEEXT}, uint32_t{PM_GETWRITEDESC}, 0x9999u}) {
    TextValue untouched = {0, 0, 0};
    EXPECT_EQ(proc_(0, m, reinterpret_cast<intptr_t>(&untouched), 0), 0) << m;
    EXPECT_EQ(untouched.text, 0);
  }
  TagRequest tags;
  memset(&tags, 0, sizeof tags);
  tags.flags = TAG_TITLE;
  // A null path has to be refused with 0, as is the missing file after it.
  EXPECT_EQ(proc_(0, PM_FILETAGS, 0, reinterpret_cast<intptr_t>(&tags)), 0);
  const std::string missing = vsa_test::ScratchPath("no-such.flac");
  EXPECT_EQ(proc_(0, PM_FILETAGS, reinterpret_cast<intptr_t>(missing.c_str()), reinterpret_cast<intptr_t>(&tags)), 0);
  // Flags 0: the request comes back unchanged.
  const intptr_t instance = Open(File("flags.flac", vsa_test::EncodeFlac(FlacPlan(), vsa_test::FlacTestSignal(2, 16, 10, 1))));
  ASSERT_NE(instance, 0);
  TagRequest none;
  // A filler other than zero makes any write visible, including one that would merely clear a slot
  // nobody asked for.
  memset(&none, 0x44, sizeof none);
  none.flags = 0;
  TagRequest before = none;
  EXPECT_EQ(proc_(instance, PM_GETTAGS, 0, reinterpret_cast<intptr_t>(&none)), 1);
  EXPECT_EQ(memcmp(&none, &before, sizeof none), 0);
  table_.decoder.close(instance);
  // Closing 0 is what a caller does after a refused open, so it has to be accepted.
  table_.decoder.close(0);
}

// Names are in the program's code page: a folder with a Japanese name (Shift-JIS bytes
// on Windows) opens, decodes and gives its tags.
TEST_F(FlacPluginTest, FilesInAFolderWithAJapaneseName) {
  const std::string folder = vsa_test::ScratchPath("音楽フォルダ");
  // The result is ignored: an existing folder is fine, and if it could not be made, writing the
  // file fails in the ASSERT below.
  test_mkdir(folder.c_str());
  const std::string path = folder + kPathSeparator + "曲.flac";
  FlacPlan plan;
  plan.comments = {"TITLE=abc"};
  const std::vector<int32_t> samples = vsa_test::FlacTestSignal(2, 16, 7000, 4);
  ASSERT_TRUE(vsa_test::WriteBytes(path, vsa_test::EncodeFlac(plan, samples)));
  // The file was written without File(), which places names directly in the scratch folder, so its
  // path is noted for deletion by hand.
  cleanup_.push_back(path);
  const intptr_t instance = Open(path);
  ASSERT_NE(instance, 0);
  EXPECT_TRUE(DecodeAll(instance, Format(instance).blockBytes).pcm == vsa_test::ExpectedPcm(samples, 16));
  table_.decoder.close(instance);
  TagRequest tags;
  memset(&tags, 0, sizeof tags);
  tags.flags = TAG_TITLE;
  EXPECT_EQ(proc_(0, PM_FILETAGS, reinterpret_cast<intptr_t>(path.c_str()), reinterpret_cast<intptr_t>(&tags)), 1);
  EXPECT_STREQ(tags.title.text, "abc");
}

// ---- Depths between the containers, 32 bits, Ogg FLAC ---------------------------------

const double kPi = 3.14159265358979323846;

std::string FixturePath(const std::string& name) { return vsa_test::SourcePath("tests/fixtures/flac/" + name); }
Bytes Fixture(const std::string& name) { return vsa_test::ReadBytes(FixturePath(name)); }

// Little-endian 16 bits. There is no bounds check, so callers first assert that the fmt chunk is
// long enough.
uint32_t Le16(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }

// The samples of one channel of interleaved PCM of width bytes, signed (8-bit ones too).
std::vector<int64_t> ChannelSamples(const Bytes& pcm, uint32_t width, uint32_t channels, uint32_t channel) {
  // Starts at the channel's first sample and moves on by whole frames. An incomplete sample at the
  // end is left out.
  std::vector<int64_t> out;
  const size_t step = static_cast<size_t>(width) * channels;
  for (size_t at = static_cast<size_t>(channel) * width; at + width <= pcm.size(); at += step) {
    uint64_t u = 0;
    for (uint32_t b = 0; b < width; ++b) u |= static_cast<uint64_t>(pcm[at + b]) << (8 * b);
    // 8-bit PCM is unsigned; flipping the top bit turns it into two's complement, so one sign
    // extension serves all widths.
    if (width == 1) u ^= 0x80;
    const uint64_t sign = uint64_t{1} << (8 * width - 1);
    // Extends the sign from any width: for 16 bits, 0xFFFF ^ 0x8000 = 32767, less 32768 gives -1.
    // In 8 bits a byte of 0x00 comes out as -128.
    out.push_back(static_cast<int64_t>(u ^ sign) - static_cast<int64_t>(sign));
  }
  return out;
}

// bits is the depth inside the FLAC stream, container the width of the delivered samples. The
// format reports the container, while the info sheet reports bits.
struct DepthFixture {
  const char* name;
  uint32_t bits, container, channels, frames, mask;
};

// Streams made by the flac encoder (tests/fixtures/flac/make_fixtures.sh) beside the WAVE
// `flac -d` made of each: the samples come out left-justified in the next container, so
// channel 1's full-scale tone is full scale there too.
TEST_F(FlacPluginTest, DepthsBetweenTheContainersDecodeAsFlacDashDWritesThem) {
  const DepthFixture cases[] = {
      {"depth4_mono", 4, 8, 1, 1000, 0},
      {"depth12_stereo", 12, 16, 2, 1000, 0},
      {"depth20_stereo", 20, 24, 2, 800, 3},
      {"depth32_mono", 32, 32, 1, 800, 4},
  };
  for (const DepthFixture& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = FixturePath(std::string(c.name) + ".flac");
    const Bytes reference = Fixture(std::string(c.name) + ".ref.wav");
    // The reference really is that depth in that container (extensible, valid bits).
    const Bytes fmt = WaveChunk(reference, "fmt ");
    ASSERT_EQ(fmt.size(), 40u);
    // Offsets within the fmt chunk: the format tag at 0 is the extensible one, 14 holds the
    // container width and 18 the valid bits. A plain WAVE would not have the last field.
    EXPECT_EQ(Le16(fmt, 0), 0xFFFEu);
    EXPECT_EQ(Le16(fmt, 14), c.container);
    EXPECT_EQ(Le16(fmt, 18), c.bits);

    const intptr_t instance = Open(path);
    ASSERT_NE(instance, 0);
    const StreamFormat f = Format(instance);
    const uint32_t width = c.container / 8;
    EXPECT_EQ(f.bitsPerSample, c.container);
    EXPECT_EQ(f.channels, c.channels);
    EXPECT_EQ(f.sampleRate, 8000u);
    EXPECT_EQ(f.totalFrames, c.frames);
    EXPECT_EQ(f.blockBytes, 5760 * c.channels * width);
    EXPECT_EQ(f.sampleType, c.container > 16 ? SAMPLE_INT : SAMPLE_PLAIN);
    EXPECT_EQ(f.channelMask, c.mask);
    InfoSheet sheet;
    memset(&sheet, 0, sizeof sheet);
    ASSERT_EQ(proc_(instance, PM_GETINFO, reinterpret_cast<intptr_t>(&sheet), 0), 1);
    EXPECT_EQ(sheet.bitsPerSample, c.bits) << "the sheet tells the file's own depth";
    const Delivery d = DecodeAll(instance, f.blockBytes, 10);
    table_.decoder.close(instance);
    EXPECT_TRUE(d.pcm == WaveData(reference)) << d.pcm.size() << " bytes delivered";

    const uint32_t shift = c.container - c.bits;
    // For 12 bits in 16 the shift is 4, top is 2047 and bottom -2048, so channel 0 has to span
    // 2047 * 16 = 32752 down to -32768.
    const int64_t top = (int64_t{1} << (c.bits - 1)) - 1, bottom = -top - 1;
    for (uint32_t ch = 0; ch < c.channels; ++ch) {
      const std::vector<int64_t> s = ChannelSamples(d.pcm, width, c.channels, ch);
      ASSERT_EQ(s.size(), c.frames);
      // The added low bits must be zero, not a repeat of the high ones. At 32 bits the shift is 0,
      // the mask is empty and the check passes for any sample.
      for (int64_t v : s) ASSERT_EQ(v & ((int64_t{1} << shift) - 1), 0) << "bits below the stream's depth";
      if (ch == 0) {
        EXPECT_EQ(*std::max_element(s.begin(), s.end()), top * (int64_t{1} << shift));
        // Multiplied instead of shifted, because bottom is negative and shifting a negative value
        // left is not defined in older C++ standards.
        EXPECT_EQ(*std::min_element(s.begin(), s.end()), bottom * (int64_t{1} << shift));
      }
    }
    // Guards the committed WAVE itself: where the tool is installed, it must still produce the
    // same samples.
    Bytes live;
    if (ReferenceDecode(path, &live)) {
      EXPECT_TRUE(live == WaveData(reference)) << "flac -d gives the committed reference";
    }
  }
}

// Every depth libFLAC writes, from the encoder's own input: shifted by the distance to the
// container, and equal to flac -d where the tool is.
TEST_F(FlacPluginTest, EveryDepthFrom4To32IsLeftJustifiedInItsContainer) {
  bool referenceSeen = false;
  for (uint32_t bits : {4u, 5u, 7u, 9u, 11u, 12u, 15u, 17u, 20u, 23u, 25u, 28u, 31u, 32u}) {
    SCOPED_TRACE(testing::Message() << bits << " bits");
    FlacPlan plan;
    plan.bitsPerSample = bits;
    plan.sampleRate = 8000;
    plan.blockSize = 1024;
    // The seed is the depth, which the trace prints, so a failing signal can be made again.
    const std::vector<int32_t> samples = vsa_test::FlacTestSignal(2, bits, 6000, bits);
    const Bytes flac = vsa_test::EncodeFlac(plan, samples);
    ASSERT_FALSE(flac.empty());
    const std::string path = File("depth.flac", flac);
    const intptr_t instance = Open(path);
    ASSERT_NE(instance, 0);
    const StreamFormat f = Format(instance);
    // The width the samples are delivered in, such as 24 for a depth of 20. Block size, sample
    // type and mask all follow from it and not from the stream's own depth.
    const uint32_t container = FlacContainerBits(bits);
    EXPECT_EQ(f.bitsPerSample, container);
    EXPECT_EQ(f.blockBytes, 5760 * 2 * container / 8);
    EXPECT_EQ(f.sampleType, container > 16 ? SAMPLE_INT : SAMPLE_PLAIN);
    EXPECT_EQ(f.channelMask, container > 16 ? 3u : 0u);
    const Delivery d = DecodeAll(instance, f.blockBytes, 10);
    table_.decoder.close(instance);
    EXPECT_TRUE(d.pcm == vsa_test::ExpectedPcm(samples, bits, container)) << d.pcm.size() << " bytes delivered";
    // 6000 frames are one full block and 240 more, so two calls are enough.
    EXPECT_EQ(d.blockBytes.size(), 2u);
    Bytes reference;
    if (ReferenceDecode(path, &reference)) {
      referenceSeen = true;
      EXPECT_TRUE(d.pcm == reference) << "differs from flac -d";
    }
  }
#ifndef _WIN32
  EXPECT_TRUE(referenceSeen) << "the flac tool is missing";
#else
  (void)referenceSeen;
#endif
}

// A full-scale tone of a depth between the containers, and of 32 bits, through the
// conversion and the analysis: it reads 0 dB at its bin, as a 16-bit one does.
TEST_F(FlacPluginTest, FullScaleTonesOfEveryDepthReadZeroDecibelsAfterConversion) {
  // The FFT tables are allocated before the analysis starts and freed after it at the end.
  ASSERT_TRUE(AllocFftTables());
  InitAnalysis();
  const int bin = 512;  // 1000 Hz at 8000 Hz in 4096 points
  for (uint32_t bits : {12u, 16u, 20u, 32u}) {
    SCOPED_TRACE(testing::Message() << bits << " bits");
    const int64_t top = (int64_t{1} << (bits - 1)) - 1;
    // 4096 / 512 gives a period of 8 samples, so the sine meets its peak exactly and the largest
    // sample is top itself. The length leaves room for more than two transforms of 4096 points.
    std::vector<int32_t> tone(9000);
    for (size_t j = 0; j < tone.size(); ++j)
      tone[j] = static_cast<int32_t>(std::llround(static_cast<double>(top) * std::sin(2 * kPi * bin * j / 4096.0)));
    FlacPlan plan;
    plan.channels = 1;
    plan.sampleRate = 8000;
    plan.bitsPerSample = bits;
    // A fresh name each time: Windows refuses to overwrite a file the analysis held.
    const std::string name = "tone" + std::to_string(bits);
    const std::string path = File(name + ".flac", vsa_test::EncodeFlac(plan, tone));
    const std::string out = vsa_test::ScratchPath(name + ".wav");
    cleanup_.push_back(out);
    RegisterPlugins();
    ASSERT_EQ(ConvertToWave(path.c_str(), out.c_str()), 1);
    UnregisterPlugins();
    const Bytes wave = vsa_test::ReadBytes(out);
    const Bytes fmt = WaveChunk(wave, "fmt ");
    ASSERT_GE(fmt.size(), 16u);
    EXPECT_EQ(Le16(fmt, 14), FlacContainerBits(bits));
    const std::vector<int64_t> s = ChannelSamples(WaveData(wave), FlacContainerBits(bits) / 8, 1, 0);
    ASSERT_EQ(s.size(), tone.size());
    // For 12 bits this is 2047 * 16 = 32752, so the conversion neither rescaled nor clipped the
    // peak.
    EXPECT_EQ(*std::max_element(s.begin(), s.end()), top * (int64_t{1} << (FlacContainerBits(bits) - bits)));

    ASSERT_TRUE(OpenAnalysis(out.c_str()));
    AnalysisSettings settings = GetSettings();
    // 2^12 = 4096 points, the size bin 512 was chosen for. With another width the tone would fall
    // on a different bin.
    settings.widthLog2 = 12;
    settings.window = 0;         // Hanning
    settings.normalization = 1;  // n x 8192: full scale on a bin centre is 0 dB
    SetSettings(settings);
    ASSERT_TRUE(ReadFrame(1));
    ASSERT_TRUE(ComputeSpectrum(1));
    const double db = 20.0 * std::log10(SpectrumTrace(0)[bin]);
    // The tolerance covers the small distance of the largest positive sample from full scale:
    // 32752 / 32768 for 12 bits is about -0.004 dB.
    EXPECT_NEAR(db, 0.0, 0.01);
    CloseAnalysis();
  }
  FreeAnalysis();
  FreeFftTables();
}

TEST_F(FlacPluginTest, OggFlacIsAnOggPageWhoseFirstPacketIsFlac) {
  const Bytes oga = Fixture("tagged16_stereo.oga");
  // The lambda below copies the first 100 bytes, which must exist.
  ASSERT_GT(oga.size(), 100u);
  auto changed = [&](size_t at, uint8_t value) {
    Bytes b(oga.begin(), oga.begin() + 100);
    b[at] = value;
    return b;
  };
  // An Ogg page header has 27 fixed bytes, the last of which counts the segments; their length
  // table follows, and then the first packet. With one segment the packet starts at 28. Patching
  // byte 27 therefore changes the packet's stated length.
  const size_t packet = 27 + oga[26];  // the first packet's first byte
  vsa_test::VorbisPlan vorbis;
  vorbis.frames = 100;
  // The case ending after five packet bytes must be accepted although its page is incomplete, so
  // the function cannot depend on the page checksum or on having the page in full.
  const struct {
    const char* label;
    Bytes bytes;
    bool ogg;
  } cases[] = {
      {"flac --ogg", oga, true},
      {"its first page's header and five bytes", Bytes(oga.begin(), oga.begin() + packet + 5), true},
      {"one byte less", Bytes(oga.begin(), oga.begin() + packet + 4), false},
      {"page header only", Bytes(oga.begin(), oga.begin() + 27), false},
      {"Ogg version 1", changed(4, 1), false},
      {"no segments", changed(26, 0), false},
      {"first packet of 4 bytes", changed(27, 4), false},
      {"packet not FLAC", changed(packet + 1, 'f'), false},
      {"capture pattern", changed(0, 'o'), false},
      {"Ogg Vorbis", vsa_test::EncodeVorbis(vorbis), false},
      {"native FLAC", Fixture("tagged16_stereo.flac"), false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(IsOggFlacStart(c.bytes.data(), c.bytes.size()), c.ogg);
  }
  // A null pointer is refused even when the length claims there are bytes.
  EXPECT_FALSE(IsOggFlacStart(nullptr, 100));
}

TextValue Title(PluginProc proc, intptr_t instance) {
  TextValue title = {0, 0, 0};
  EXPECT_EQ(proc(instance, PM_GETTITLE, reinterpret_cast<intptr_t>(&title), 0), 1);
  return title;
}

// One source made by flac as native FLAC and with --ogg: the same format, audio, tags and
// ReplayGain flag; the length and bit rate each from its own STREAMINFO and size.
TEST_F(FlacPluginTest, OggFlacOpensLikeTheSameAudioAsNativeFlac) {
  const std::string names[2] = {"tagged16_stereo.flac", "tagged16_stereo.oga"};
  Delivery d[2];
  StreamFormat f[2];
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(names[k]);
    const std::string path = FixturePath(names[k]);
    const size_t size = Fixture(names[k]).size();
    const intptr_t instance = Open(path);
    ASSERT_NE(instance, 0);
    f[k] = Format(instance);
    EXPECT_EQ(f[k].totalFrames, 3000u);
    EXPECT_EQ(f[k].lengthSeconds, 0u);
    // Each file's own size goes in, so the Ogg file has a different bit rate for the same 3000
    // frames. The length above is 0 because 3000 frames at 8000 Hz are less than a second.
    EXPECT_EQ(f[k].bitRate, static_cast<uint32_t>(size * 8.0 * 8000 / 3000));
    EXPECT_EQ(f[k].flags, FLAC_REPLAYGAIN_FLAG);
    d[k] = DecodeAll(instance, f[k].blockBytes, 10);
    EXPECT_EQ(d[k].pcm.size(), 3000u * 4);
    EXPECT_EQ(d[k].answers.back(), 1);

    const TextValue title = Title(proc_, instance);
    EXPECT_STREQ(TextOf(title), "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88");
    EXPECT_EQ(title.type, TEXT_UTF8);
    TagRequest fromFile, fromStream;
    memset(&fromFile, 0, sizeof fromFile);
    fromFile.flags = TAG_TITLE | TAG_ARTIST | TAG_ALBUM | TAG_COMMENT;
    // Copied before either request is sent, so both start with the same flags and empty slots.
    fromStream = fromFile;
    ASSERT_EQ(proc_(0, PM_FILETAGS, reinterpret_cast<intptr_t>(path.c_str()), reinterpret_cast<intptr_t>(&fromFile)), 1);
    ASSERT_EQ(proc_(instance, PM_GETTAGS, 0, reinterpret_cast<intptr_t>(&fromStream)), 1);
    for (const TagRequest* t : {&fromFile, &fromStream}) {
      EXPECT_STREQ(t->title.text, "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88");
      EXPECT_STREQ(t->artist.text, "Ogg Artist");
      EXPECT_STREQ(t->album.text, "Ogg Album");
      EXPECT_STREQ(t->comment.text, "made by flac --ogg");
    }
    table_.decoder.close(instance);
  }
  EXPECT_TRUE(d[0].pcm == d[1].pcm);
  // The bit rate depends on the file size and is the one field allowed to differ, so it is
  // levelled out before the structures are compared whole.
  f[0].bitRate = f[1].bitRate = 0;
  EXPECT_EQ(memcmp(&f[0], &f[1], sizeof f[0]), 0) << "the formats differ in more than the bit rate";
  Bytes reference;
  if (ReferenceDecode(FixturePath(names[1]), &reference)) {
    EXPECT_TRUE(d[1].pcm == reference);
  }
}

// Ogg FLAC cut short or damaged: refused while its headers are incomplete or broken;
// otherwise the frames of the whole pages before a cut, a prefix of those before a packet
// libFLAC's page reader gives up on, or, for a page lost in the middle, every frame with
// libFLAC's silence in place of those the page held; always an end within a few calls.
TEST_F(FlacPluginTest, CutAndDamagedOggFlac) {
  FlacPlan plan;
  plan.ogg = true;
  plan.sampleRate = 8000;
  // Short FLAC frames spread the audio over enough pages to have one in the middle with whole
  // pages on both sides.
  plan.blockSize = 576;
  plan.comments = {"TITLE=cut"};
  const std::vector<int32_t> samples = vsa_test::FlacTestSignal(2, 16, 24000, 11);
  const Bytes whole = vsa_test::EncodeFlac(plan, samples);
  const Bytes pcm = vsa_test::ExpectedPcm(samples, 16);
  const std::vector<size_t> pages = vsa_test::OggPageStarts(whole);
  // Pages: STREAMINFO, the comments, then audio.
  ASSERT_GT(pages.size(), 8u);
  auto granule = [&](size_t page) {  // frames complete at the end of that page
    uint64_t g = 0;
    // The granule position is 8 bytes, little-endian, at offset 6 of the page header. Reading from
    // the highest byte down builds it up by shifts of 8.
    for (int b = 7; b >= 0; --b) g = g << 8 | whole[pages[page] + 6 + b];
    return static_cast<size_t>(g);
  };
  auto cut = [&](size_t bytes) { return Bytes(whole.begin(), whole.begin() + bytes); };
  auto flipped = [&](size_t at) {
    Bytes b = whole;
    // A single flipped bit makes the page's checksum fail, so the page reader drops the whole
    // page.
    b[at] ^= 0x20;
    return b;
  };
  const size_t mid = pages.size() / 2;
  const size_t midPage = (pages[mid] + pages[mid + 1]) / 2;
  // Granules count frames from the start of the stream, so the difference between two neighbouring
  // pages is what the later one completed.
  const size_t lost = granule(mid) - granule(mid - 1);  // the frames that ended on page mid
  // A page from the middle on whose first packet begins on it (not continued), with that
  // packet's first byte made the one of Ogg FLAC's first header and the checksums right:
  // libFLAC's page reader gives up there, and its decoder stays aborted.
  size_t fresh = mid;
  while (fresh + 1 < pages.size() && (whole[pages[fresh] + 5] & 1)) ++fresh;
  // The loop above may stop at the last page without having found a fresh one; this makes sure
  // that it did not.
  ASSERT_LT(fresh + 1, pages.size());
  Bytes headerLike = whole;
  headerLike[pages[fresh] + 27 + whole[pages[fresh] + 26]] = 0x7F;
  // With the old checksum the page would be dropped as damaged and would belong to the GAP cases.
  // It must pass the check for its altered packet to reach the decoder.
  vsa_test::FixOggChecksums(headerLike);
  enum Outcome {
    REFUSED,
    FRAMES,          // exactly the first `frames` frames
    AT_MOST,         // the first frames, `frames` at most
    GAP,             // all frames: the first `frames` and those from `resume` on as they
                     // were, between them each silent or as it was, `silent` at least silent
  };
  // What frames, resume and silent mean depends on the outcome, and unused ones are 0. For GAP,
  // resume is the end of the page after the lost one, because a packet begun on the lost page can
  // end there and is lost with it.
  struct Damage {
    const char* label;
    Bytes file;
    Outcome outcome;
    size_t frames, resume, silent;
  } cases[] = {
      {"inside the first page", cut(40), REFUSED, 0, 0, 0},
      {"STREAMINFO flipped", flipped(pages[0] + 40), REFUSED, 0, 0, 0},
      {"first page only", cut(pages[1]), REFUSED, 0, 0, 0},
      {"headers only", cut(pages[2]), FRAMES, 0, 0, 0},
      {"inside an audio page", cut(midPage), FRAMES, granule(mid - 1), 0, 0},
      {"last byte missing", cut(whole.size() - 1), FRAMES, granule(pages.size() - 2), 0, 0},
      {"a packet like the first header", headerLike, AT_MOST, granule(fresh - 1), 0, 0},
      // At least the frames that ended on the lost page are silent.
      {"an audio page flipped", flipped(midPage), GAP, granule(mid - 1), granule(mid + 1), lost},
      {"an audio page header flipped", flipped(pages[mid] + 5), GAP, granule(mid - 1), granule(mid + 1), lost},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = File("damaged.oga", c.file);
    TagRequest tags;
    memset(&tags, 0, sizeof tags);
    tags.flags = TAG_TITLE;
    // Reading tags by path and opening must agree: a file whose headers are unusable is refused by
    // both, while damage in the audio does not keep its title from being read.
    EXPECT_EQ(proc_(0, PM_FILETAGS, reinterpret_cast<intptr_t>(path.c_str()), reinterpret_cast<intptr_t>(&tags)),
              c.outcome == REFUSED ? 0 : 1);
    const intptr_t instance = Open(path);
    EXPECT_EQ(instance != 0, c.outcome != REFUSED);
    // Refused files have no instance to decode, so the checks below apply only to those that
    // opened.
    if (!instance) continue;
    const uint32_t blockBytes = Format(instance).blockBytes;
    const Delivery d = DecodeAll(instance, blockBytes, 50);
    // A seek to the last frame and one back to the start: what follows each ends too, the
    // second beginning as the file does.
    table_.decoder.seek(instance, 23999);
    // Frame 23999 is the last of 24000, so at most one frame of 4 bytes may follow, or none where
    // the damage took it.
    const Delivery last = DecodeAll(instance, blockBytes, 50);
    table_.decoder.seek(instance, 0);
    const Delivery first = DecodeAll(instance, blockBytes, 1);
    table_.decoder.close(instance);
    ASSERT_FALSE(d.answers.empty());
    EXPECT_EQ(d.answers.back(), 1) << "the end comes";
    ASSERT_FALSE(last.answers.empty());
    EXPECT_EQ(last.answers.back(), 1);
    EXPECT_LE(last.pcm.size(), 4u);
    // Compares only as much as was delivered, so an empty block passes; the file with headers only
    // has nothing to give here.
    EXPECT_TRUE(std::equal(first.pcm.begin(), first.pcm.end(), pcm.begin()));
    const Bytes& out = d.pcm;
    // The sizes are tested first, so a range that reaches beyond either buffer counts as different
    // and is never read.
    auto sameAt = [&](size_t from, size_t to) {  // bytes [from, to) as they were
      return to <= out.size() && to <= pcm.size() &&
             std::equal(out.begin() + from, out.begin() + to, pcm.begin() + from);
    };
    switch (c.outcome) {
      case FRAMES:
        EXPECT_EQ(out.size(), c.frames * 4);
        EXPECT_TRUE(sameAt(0, out.size()));
        break;
      case AT_MOST:
        EXPECT_LE(out.size(), c.frames * 4);
        // An empty result would also be a prefix of the original, so some audio is required; the
        // pages before the altered packet are intact.
        EXPECT_GT(out.size(), 0u);
        EXPECT_TRUE(sameAt(0, out.size()));
        break;
      case GAP: {
        // An ASSERT, since the loop below indexes out up to the resume point and needs it at full
        // length.
        ASSERT_EQ(out.size(), pcm.size());
        EXPECT_TRUE(sameAt(0, c.frames * 4));
        EXPECT_TRUE(sameAt(c.resume * 4, pcm.size()));
        size_t silent = 0;
        // Steps through the gap one stereo 16-bit frame of 4 bytes at a time. Each must be the
        // original or silence; anything else would be audio out of place.
        for (size_t at = c.frames * 4; at < c.resume * 4; at += 4) {
          const bool same = sameAt(at, at + 4);
          const bool zero = out[at] == 0 && out[at + 1] == 0 && out[at + 2] == 0 && out[at + 3] == 0;
          ASSERT_TRUE(same || zero) << "frame " << at / 4;
          // A frame that was silent in the source already counts as unchanged, so only silence put
          // in place of sound is added up.
          silent += zero && !same;
        }
        EXPECT_GE(silent, c.silent);
        break;
      }
      case REFUSED:
        break;
    }
  }
}

}  // namespace
