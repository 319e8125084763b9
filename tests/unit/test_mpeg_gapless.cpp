// Gapless MPEG decoding: the LAME header's delay and padding left out on request, so lame's
// and ffmpeg's MP3s decode to their input's length and line up with it; seeks in that mode;
// damaged or unfitting headers that leave decoding as it was; the host's conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/conversion.h"
#include "host/registry.h"
#include "mpeg/frame_layer.h"
#include "mpeg/mpeg_plugin.h"
#include "platform/platform.h"
#include "tests/unit/mpeg_test_util.h"
#include "tests/unit/test_util.h"

namespace {

using namespace vsa;
using Bytes = std::vector<uint8_t>;

Bytes Fixture(const std::string& name) { return vsa_test::ReadBytes(vsa_test::SourcePath("tests/fixtures/mpeg/" + name)); }

// The data chunk of a plain WAVE file.
Bytes WaveData(const Bytes& wave) {
  for (size_t at = 12; at + 8 <= wave.size();) {
    const uint32_t size = wave[at + 4] | wave[at + 5] << 8 | wave[at + 6] << 16 | static_cast<uint32_t>(wave[at + 7]) << 24;
    if (memcmp(&wave[at], "data", 4) == 0 && at + 8 + size <= wave.size())
      return Bytes(wave.begin() + static_cast<std::ptrdiff_t>(at + 8),
                   wave.begin() + static_cast<std::ptrdiff_t>(at + 8 + size));
    at += 8 + size + (size & 1);
  }
  ADD_FAILURE() << "no data chunk";
  return {};
}

// Channel 0 of interleaved 16-bit PCM.
std::vector<double> FirstChannel(const Bytes& pcm, int channels) {
  std::vector<double> out;
  for (size_t at = 0; at + 2 * channels <= pcm.size(); at += 2 * channels)
    out.push_back(static_cast<int16_t>(pcm[at] | pcm[at + 1] << 8));
  return out;
}

// The lag (in samples, within ±maxLag) at which the decoded signal best matches the
// original: sum of decoded[i + lag] * original[i] over 4096 samples from the middle.
int PeakLag(const std::vector<double>& decoded, const std::vector<double>& original, int maxLag) {
  const size_t n = original.size() < decoded.size() ? original.size() : decoded.size();
  EXPECT_GT(n, 4096u + 2u * maxLag);
  if (n <= 4096u + 2u * maxLag) return maxLag + 1;
  const size_t from = n / 2 - 2048, to = n / 2 + 2048;
  int best = 0;
  double bestSum = -1e300;
  for (int lag = -maxLag; lag <= maxLag; ++lag) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += decoded[static_cast<size_t>(static_cast<long>(i) + lag)] * original[i];
    if (sum > bestSum) {
      bestSum = sum;
      best = lag;
    }
  }
  return best;
}

// Signal to error ratio in dB of decoded against original, over their common length.
double SignalToError(const std::vector<double>& decoded, const std::vector<double>& original) {
  double signal = 0, error = 0;
  for (size_t i = 0; i < original.size() && i < decoded.size(); ++i) {
    signal += original[i] * original[i];
    error += (decoded[i] - original[i]) * (decoded[i] - original[i]);
  }
  return 10 * std::log10(signal / (error > 0 ? error : 1e-9));
}

class MpegGaplessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterPlugins();
    ops_ = GetPluginTable(SLOT_MPEG)->decoder;
    ASSERT_TRUE(ops_.open && ops_.proc && ops_.seek);
  }
  void TearDown() override {
    ops_.proc(0, PM_SETLANG, 0, 0);
    UnregisterPlugins();
    for (const std::string& f : cleanup_) DeleteFileAt(f.c_str());
  }
  std::string File(const std::string& name, const Bytes& bytes) {
    std::string path = vsa_test::ScratchPath(name);
    EXPECT_TRUE(vsa_test::WriteBytes(path, bytes));
    cleanup_.push_back(path);
    return path;
  }
  intptr_t Open(const std::string& path) {
    OpenRequest r;
    memset(&r, 0, sizeof r);
    r.state = REQUEST_NAME;
    SetTextValue(&r.name, path.c_str(), TEXT_MBCS);
    intptr_t instance = 0;
    ops_.open(reinterpret_cast<intptr_t>(&instance), reinterpret_cast<intptr_t>(&r));
    return instance;
  }
  StreamFormat Format(intptr_t m) {
    StreamFormat f;
    memset(&f, 0xEE, sizeof f);
    EXPECT_EQ(ops_.proc(m, PM_GETFORMAT, reinterpret_cast<intptr_t>(&f), 0), 1);
    return f;
  }
  // To the end, each call given exactly blockBytes so a write past it is caught.
  Bytes DecodeAll(intptr_t m) {
    const uint32_t blockBytes = Format(m).blockBytes;
    Bytes all;
    for (int call = 0; call < 100000; ++call) {
      Bytes block(blockBytes);
      uint32_t n = 0xFFFFFFFF;
      const int32_t rc = ops_.decode(m, reinterpret_cast<intptr_t>(block.data()), reinterpret_cast<intptr_t>(&n));
      EXPECT_LE(n, blockBytes);
      if (n > blockBytes) break;
      all.insert(all.end(), block.begin(), block.begin() + n);
      if (rc) break;
    }
    return all;
  }
  std::string GaplessLine(intptr_t m) {
    InfoSheet sheet;
    memset(&sheet, 0, sizeof sheet);
    EXPECT_EQ(ops_.proc(m, PM_GETINFO, reinterpret_cast<intptr_t>(&sheet), 0), 1);
    EXPECT_EQ(sheet.entryCount, 5u);
    if (sheet.entryCount < 5) return "";
    std::string label = TextOf(sheet.entries[4].label);
    EXPECT_EQ(label.substr(label.size() - 5), " = %s");
    return label.substr(0, label.size() - 2) + TextOf(sheet.entries[4].value);
  }
  DecoderOps ops_ = {};
  std::vector<std::string> cleanup_;
};

struct GaplessFixture {
  const char* mp3;
  const char* source;
  int channels;
  size_t audioStart;  // bytes of ID3v2 tag in front
  const char* line;   // vsatool info's
};
const GaplessFixture kFixtures[] = {
    {"gapless_44k_cbr.mp3", "gapless_44k_source.wav", 2, 0, "Gapless = delay 576, padding 1288 (LAME 3.100)"},
    {"gapless_44k_vbr.mp3", "gapless_44k_source.wav", 2, 0, "Gapless = delay 576, padding 1288 (LAME 3.100)"},
    {"gapless_22k_cbr.mp3", "gapless_22k_source.wav", 1, 0, "Gapless = delay 576, padding 736 (LAME 3.100)"},
    {"gapless_22k_vbr.mp3", "gapless_22k_source.wav", 1, 0, "Gapless = delay 576, padding 736 (LAME 3.100)"},
    {"gapless_22k_lavc.mp3", "gapless_22k_source.wav", 1, 45, "Gapless = delay 576, padding 736 (Lavc 59.37)"},
};

TEST_F(MpegGaplessTest, DecodesToTheInputsLengthLinedUpWithIt) {
  ops_.proc(0, PM_SETLANG, 1, 0);
  for (const GaplessFixture& c : kFixtures) {
    SCOPED_TRACE(c.mp3);
    const Bytes mp3 = Fixture(c.mp3);
    const Bytes source = WaveData(Fixture(c.source));
    const uint64_t sourceFrames = source.size() / (2u * c.channels);
    intptr_t m = Open(File(c.mp3, mp3));
    ASSERT_NE(m, 0);
    EXPECT_EQ(GaplessLine(m), c.line);
    const StreamFormat plain = Format(m);
    const Bytes plainPcm = DecodeAll(m);

    ASSERT_EQ(ops_.proc(m, PM_GAPLESS, 1, 0), 1);
    const StreamFormat f = Format(m);
    EXPECT_EQ(f.totalFrames, sourceFrames);
    EXPECT_EQ(f.lengthSeconds, sourceFrames / f.sampleRate);
    EXPECT_EQ(f.blockBytes, plain.blockBytes);
    const Bytes pcm = DecodeAll(m);
    EXPECT_EQ(pcm.size(), source.size()) << "the decoded length is the encoder's input's";
    const std::vector<double> ours = FirstChannel(pcm, c.channels), original = FirstChannel(source, c.channels);
    // A decode that kept the delay would peak at +1105, one that kept the Info frame at +2257.
    EXPECT_EQ(PeakLag(ours, original, 1500), 0);
    EXPECT_GT(SignalToError(ours, original), 15.0);
#ifdef VSA_HAVE_MPG123
    int refChannels = 0;
    const std::vector<float> ref = vsa_test::Mpg123Decode(mp3, &refChannels, true);
    EXPECT_EQ(ref.size() * 2, pcm.size()) << "libmpg123's gapless length";
    std::vector<int16_t> samples(pcm.size() / 2);
    memcpy(samples.data(), pcm.data(), pcm.size());
    EXPECT_LE(vsa_test::Compare(samples, ref, 32768.0).max, 2.0);
#endif

    // Off again: every frame, the Info frame's silence and both delays, as before.
    EXPECT_EQ(ops_.proc(m, PM_GAPLESS, 0, 0), 0);
    EXPECT_EQ(Format(m).totalFrames, plain.totalFrames);
    EXPECT_EQ(DecodeAll(m), plainPcm);
    EXPECT_EQ(plainPcm, vsa_test::DecodeMpegFrames(mp3, c.audioStart));
    ops_.close(m);
  }
}

TEST_F(MpegGaplessTest, SeeksLandOnTheSampleAStraightDecodeHas) {
  for (const char* name : {"gapless_44k_vbr.mp3", "gapless_22k_cbr.mp3"}) {
    SCOPED_TRACE(name);
    intptr_t m = Open(File(name, Fixture(name)));
    ASSERT_NE(m, 0);
    ASSERT_EQ(ops_.proc(m, PM_GAPLESS, 1, 0), 1);
    const StreamFormat f = Format(m);
    const uint64_t bytesPerFrame = 2u * f.channels;
    const Bytes straight = DecodeAll(m);
    ASSERT_EQ(straight.size(), f.totalFrames * bytesPerFrame);
    const uint64_t length = f.totalFrames;
    // Inside the first frames, across frame boundaries, past the pre-roll, at and past the end.
    for (uint64_t target : {uint64_t(0), uint64_t(1), uint64_t(47), uint64_t(1152 + 3), uint64_t(9000),
                            uint64_t(17000), length - 100, length - 1, length, length + 5000}) {
      SCOPED_TRACE(target);
      const uint64_t reached = ops_.seek(m, target);
      ASSERT_EQ(reached, target < length ? target : length);
      const Bytes rest = DecodeAll(m);
      ASSERT_EQ(rest.size(), straight.size() - reached * bytesPerFrame);
      EXPECT_TRUE(rest.empty() || memcmp(rest.data(), straight.data() + reached * bytesPerFrame, rest.size()) == 0)
          << "the samples after a seek are the straight decode's";
    }
    ops_.close(m);
  }
}

// Rewrites the delay and padding of the extension at `at` of the first frame (at `start`)
// and signs the frame again as LAME does.
void SetDelayAndPadding(Bytes* file, size_t start, size_t at, uint32_t delay, uint32_t padding) {
  uint8_t* e = file->data() + start + at;
  e[21] = static_cast<uint8_t>(delay >> 4);
  e[22] = static_cast<uint8_t>(((delay & 15) << 4) | (padding >> 8));
  e[23] = static_cast<uint8_t>(padding & 0xFF);
  const uint16_t crc = LameCrc16(file->data() + start, at + 34);
  e[34] = static_cast<uint8_t>(crc >> 8);
  e[35] = static_cast<uint8_t>(crc & 0xFF);
}

// The first `count` frames of a stream that starts with a frame.
Bytes FirstFrames(const Bytes& stream, int count) {
  size_t at = 0;
  for (int frame = 0; frame < count; ++frame) {
    FrameHeader h;
    if (at + 4 > stream.size() || ParseFrameHeader(stream.data() + at, &h) != MPA_OK) break;
    at += static_cast<size_t>(HeaderFrameBytes(&h));
  }
  EXPECT_LE(at, stream.size());
  return Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(at < stream.size() ? at : stream.size()));
}

void SetXingFrames(Bytes* file, size_t xingAt, uint32_t frames) {
  for (int i = 0; i < 4; ++i) (*file)[xingAt + 8 + i] = static_cast<uint8_t>(frames >> (24 - 8 * i));
}

TEST_F(MpegGaplessTest, DamagedOrUnfittingHeadersLeaveDecodingAsItWas) {
  const Bytes cbr = Fixture("gapless_44k_cbr.mp3");  // MPEG-1, 417-byte frames, LAME header at 156
  const Bytes mono = Fixture("gapless_22k_vbr.mp3");  // MPEG-2 mono, LAME header at 133
  ASSERT_GT(cbr.size(), 20 * 417u);
  ASSERT_GT(mono.size(), 2000u);
  struct Case {
    const char* what;
    Bytes file;
    const char* english;
    const char* japanese;
  };
  std::vector<Case> cases;
  Case crc = {"bad CRC", cbr, "Gapless = LAME header damaged (bad CRC)",
              "ギャップレス = LAME ヘッダーが壊れています (CRC 不一致)"};
  crc.file[156 + 22] ^= 0x10;  // the delay grows by one
  cases.push_back(crc);
  Case cut = {"cut inside the header", Bytes(cbr.begin(), cbr.begin() + 170), "Gapless = LAME header cut short",
              "ギャップレス = LAME ヘッダーが途中で切れています"};
  cases.push_back(cut);
  Case bare = {"Info without the extension", cbr, "Gapless = no LAME header (a Xing/Info header without it)",
               "ギャップレス = LAME ヘッダーなし (Xing/Info ヘッダーだけ)"};
  memset(bare.file.data() + 156, 0, 36);
  cases.push_back(bare);
  // 10 frames of 576 behind the header frame hold 5760 samples: 4095 + 4095 + 529 is more.
  Case large = {"delay and padding larger than the stream", FirstFrames(mono, 11), nullptr, nullptr};
  {
    SetXingFrames(&large.file, 13, 10);
    SetDelayAndPadding(&large.file, 0, 133, 4095, 4095);
    large.english = "Gapless = LAME header does not fit the stream (delay 4095 + padding 4095 + 529 reach the 5760 samples)";
    large.japanese = "ギャップレス = LAME ヘッダーがストリームに合いません (遅延 4095 + パディング 4095 + 529 が 5760 サンプル以上)";
  }
  cases.push_back(large);
  Case cutOff = {"half of the stream cut off", FirstFrames(cbr, 16), nullptr, nullptr};
  const std::string found = std::to_string(cutOff.file.size());
  const std::string english = "Gapless = LAME header does not fit the stream (13791 bytes recorded, " + found + " found)";
  const std::string japanese = "ギャップレス = LAME ヘッダーがストリームに合いません (記録 13791 バイト、実際 " + found + " バイト)";
  cutOff.english = english.c_str();
  cutOff.japanese = japanese.c_str();
  cases.push_back(cutOff);
  Case count = {"more frames than the bytes hold", cbr,
                "Gapless = LAME header does not fit the stream (100000 frames recorded for 13791 bytes)",
                "ギャップレス = LAME ヘッダーがストリームに合いません (100000 フレームと 13791 バイト)"};
  SetXingFrames(&count.file, 36, 100000);
  SetDelayAndPadding(&count.file, 0, 156, 576, 1288);
  cases.push_back(count);
  Case layer2 = {"Layer II", Fixture("l2_m1_44k_joint_64.mp2"), "Gapless = no LAME header", "ギャップレス = LAME ヘッダーなし"};
  cases.push_back(layer2);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = File("damaged.mp3", c.file);
    intptr_t plainly = Open(path);
    ASSERT_NE(plainly, 0);
    const StreamFormat plain = Format(plainly);
    const Bytes plainPcm = DecodeAll(plainly);
    ops_.close(plainly);
    EXPECT_EQ(plainPcm, vsa_test::DecodeMpegFrames(c.file, 0));
    // Asked as the host asks, right after open: refused, and nothing changes.
    intptr_t m = Open(path);
    ASSERT_NE(m, 0);
    EXPECT_EQ(ops_.proc(m, PM_GAPLESS, 1, 0), 0);
    const StreamFormat asked = Format(m);
    EXPECT_EQ(memcmp(&asked, &plain, sizeof asked), 0);
    EXPECT_EQ(DecodeAll(m), plainPcm);
    ops_.proc(0, PM_SETLANG, 1, 0);
    EXPECT_EQ(GaplessLine(m), c.english);
    ops_.proc(0, PM_SETLANG, 0, 0);
    EXPECT_EQ(GaplessLine(m), c.japanese);
    ops_.close(m);
  }
}

// The one call a command makes: PrepareAnalysisFile (or ConvertToWaveAs) with
// DECODE_GAPLESS. A file that is not MPEG audio converts as without it.
TEST_F(MpegGaplessTest, TheHostsConversionsAskForItAndOtherFilesDecodeAsBefore) {
  SetTemporaryPlace(TEMP_IN_TEMP_FOLDER);
  const std::string mp3 = File("gapless.mp3", Fixture("gapless_44k_vbr.mp3"));
  const Bytes source = WaveData(Fixture("gapless_44k_source.wav"));

  ASSERT_EQ(PrepareAnalysisFile(mp3.c_str(), nullptr, CONVERSION_NO_LIMIT, DECODE_GAPLESS), ANALYSIS_FILE_CONVERTED);
  EXPECT_EQ(WaveData(vsa_test::ReadBytes(TemporaryWavePath())).size(), source.size());
  ASSERT_EQ(PrepareAnalysisFile(mp3.c_str(), nullptr, CONVERSION_NO_LIMIT), ANALYSIS_FILE_CONVERTED);
  EXPECT_EQ(WaveData(vsa_test::ReadBytes(TemporaryWavePath())).size(), (32u + 1u) * 1152u * 4u)
      << "plainly, every frame";
  ReleaseAnalysisFile();

  // MPEG audio inside a WAVE file reaches the same plug-in.
  const std::string out = vsa_test::ScratchPath("gapless-out.wav");
  cleanup_.push_back(out);
  const Bytes mp3Bytes = Fixture("gapless_44k_cbr.mp3");
  const std::string wrapped = File("wrapped.wav", vsa_test::MakeWave(0x55, 2, 44100, 0, mp3Bytes));
  ASSERT_EQ(ConvertToWaveAs(wrapped.c_str(), out.c_str(), CODEC_WAVE, DECODE_GAPLESS), 1);
  EXPECT_EQ(WaveData(vsa_test::ReadBytes(out)).size(), source.size());

  // A WAVE file of PCM is copied sample for sample either way.
  const std::string pcm = vsa_test::SourcePath("tests/fixtures/mpeg/gapless_22k_source.wav");
  ASSERT_EQ(ConvertToWaveAs(pcm.c_str(), out.c_str(), CODEC_WAVE, DECODE_GAPLESS), 1);
  EXPECT_EQ(WaveData(vsa_test::ReadBytes(out)), WaveData(vsa_test::ReadBytes(pcm)));
  SetTemporaryPlace(TEMP_BESIDE_PROGRAM);
}

}  // namespace
