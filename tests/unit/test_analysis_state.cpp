#include "analysis/analysis_state.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "analysis/fft.h"
#include "audio/capture.h"
#include "audio/playback.h"
#include "audio/sample_source.h"
#include "audio/wave_reader.h"
#include "platform/fault_seam.h"
#include "platform/wave_device.h"
#include "tests/unit/message_recorder.h"
#include "tests/unit/sparse_wave.h"
#include "tests/unit/test_util.h"

using namespace vsa;
using vsa_test::PutU16;
using vsa_test::PutU32;

namespace {

const double kPi = 3.14159265358979323846;

int g_repaints = 0;
void CountRepaint() { ++g_repaints; }

class SpectrumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AllocFftTables());
    InitAnalysis();
    g_repaints = 0;
    SetAnalysisRepaintHook(CountRepaint);
  }
  void TearDown() override {
    SetAnalysisRepaintHook(nullptr);
    FreeAnalysis();
    FreeFftTables();
  }

  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    // A fresh name each time: Windows refuses to overwrite the file the analysis holds open.
    static int serial = 0;
    std::string path = vsa_test::ScratchPath("sp_" + name + std::to_string(++serial) + ".wav");
    EXPECT_TRUE(vsa_test::WriteBytes(path, bytes));
    return path;
  }

  bool OpenBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    return OpenAnalysis(Write(name, bytes).c_str());
  }

  void SetWindowAndNorm(int window, int normalization, int widthLog2 = 12) {
    AnalysisSettings s = GetSettings();
    s.window = window;
    s.normalization = normalization;
    s.widthLog2 = widthLog2;
    SetSettings(s);
  }
};

// 16-bit frames whose channel c sample j is value(j, c).
template <typename F>
std::vector<uint8_t> Pcm16(int frames, int channels, F value) {
  std::vector<uint8_t> d;
  for (int j = 0; j < frames; ++j)
    for (int c = 0; c < channels; ++c) PutU16(d, static_cast<uint16_t>(static_cast<int16_t>(value(j, c))));
  return d;
}

std::vector<uint8_t> Mono16(int frames, int value) {
  return Pcm16(frames, 1, [value](int, int) { return value; });
}

TEST_F(SpectrumTest, DefaultsAfterInit) {
  const AnalysisSettings s = GetSettings();
  EXPECT_EQ(s.widthLog2, 12);
  EXPECT_EQ(s.channel, 0);
  EXPECT_EQ(s.position, 0);
  EXPECT_EQ(s.waveScale, 1);
  EXPECT_EQ(s.window, 2);
  EXPECT_EQ(s.customRange, 0);
  EXPECT_EQ(s.rangeLow, 20);
  EXPECT_EQ(s.rangeHigh, 22050);
  EXPECT_EQ(s.logAxis, 1);
  EXPECT_EQ(s.ampScale, 1);
  EXPECT_EQ(s.normalization, 1);
  EXPECT_EQ(s.enlarged, 0);
  EXPECT_EQ(GetLevelGain(), 1);
  const AnalysisSummary sum = GetSummary();
  EXPECT_EQ(sum.dataBytes, 0u);
  EXPECT_EQ(sum.totalFrames, 0u);
  EXPECT_EQ(sum.duration, 0.0);
  ASSERT_NE(TimeTrace(0), nullptr);
  ASSERT_NE(SpectrumTrace(1), nullptr);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(TimeTrace(1)[i] + SpectrumTrace(0)[i], 0.0);
  // Nothing open: no frame.
  EXPECT_FALSE(ReadFrame(1));
  EXPECT_FALSE(ComputeSpectrum(1));
  EXPECT_EQ(PassCount(), 1);
}

TEST_F(SpectrumTest, OpenAcceptanceRules) {
  struct Case {
    const char* name;
    uint16_t tag, channels;
    uint32_t rate;
    uint16_t bits;  // container bits: block align = channels * bits / 8
    int frames;
    uint32_t subFormat;
    bool opens;
  };
  const Case cases[] = {
      {"16-bit stereo", 1, 2, 44100, 16, 8000, 1, true},
      {"exactly 8000 frames at 8000 Hz", 1, 1, 8000, 16, 8000, 1, true},
      {"7999 frames", 1, 1, 44100, 16, 7999, 1, false},
      {"7999 Hz", 1, 1, 7999, 16, 9000, 1, false},
      {"8-bit", 1, 1, 11025, 8, 8000, 1, true},
      {"24-bit", 1, 2, 48000, 24, 8000, 1, true},
      {"float", 3, 2, 48000, 32, 8000, 1, true},
      {"extensible float", 0xFFFE, 2, 96000, 32, 8000, 3, true},
      {"ADPCM tag", 2, 1, 8000, 16, 9000, 1, false},
      {"MPEG tag", 0x55, 2, 44100, 16, 9000, 1, false},
      {"40-bit samples (block align 10, 2 channels)", 1, 2, 44100, 40, 9000, 1, false},
      {"48-bit samples", 1, 1, 44100, 48, 9000, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_repaints = 0;
    const std::vector<uint8_t> data(static_cast<size_t>(c.frames) * c.channels * (c.bits / 8), 0);
    const bool opened = OpenBytes("accept", vsa_test::MakeWave(c.tag, c.channels, c.rate, c.bits, data, c.subFormat));
    ASSERT_EQ(opened, c.opens);
    const AnalysisSummary s = GetSummary();
    if (opened) {
      EXPECT_EQ(g_repaints, 1);
      EXPECT_EQ(s.dataBytes, data.size());
      EXPECT_EQ(s.totalFrames, static_cast<uint32_t>(c.frames));
      EXPECT_EQ(s.bitsPerSample, c.bits);
      EXPECT_EQ(s.sampleRate, c.rate);
      EXPECT_EQ(s.channels, c.channels);
      EXPECT_DOUBLE_EQ(s.duration, static_cast<double>(c.frames) / c.rate);
      EXPECT_TRUE(ReadFrame(PassCount()));
    } else {
      EXPECT_EQ(g_repaints, 0);
      EXPECT_EQ(s.dataBytes, 0u);
      EXPECT_EQ(s.channels, 0u);
      EXPECT_FALSE(ReadFrame(1));
    }
  }
  EXPECT_FALSE(OpenAnalysis(vsa_test::ScratchPath("sp_missing.wav").c_str()));
  EXPECT_EQ(GetSummary().dataBytes, 0u);
}

TEST_F(SpectrumTest, CloseClearsSourceStateButKeepsSettings) {
  ASSERT_TRUE(OpenBytes("close", vsa_test::MakeWave(1, 1, 8000, 16, Mono16(20000, 5))));
  SetWindowAndNorm(0, 0, 10);
  SetPosition(1000);
  SetLevelGain(9);
  ASSERT_EQ(GetPosition(), 1000);
  ASSERT_EQ(GetLevelGain(), 9);
  CloseAnalysis();
  EXPECT_EQ(GetPosition(), 0);
  EXPECT_EQ(GetLevelGain(), 1);
  const AnalysisSummary s = GetSummary();
  EXPECT_EQ(s.dataBytes, 0u);
  EXPECT_EQ(s.totalFrames, 0u);
  EXPECT_EQ(s.duration, 0.0);
  EXPECT_EQ(GetSettings().window, 0);
  EXPECT_EQ(GetSettings().widthLog2, 10);
  EXPECT_FALSE(ReadFrame(1));
  SetLevelGain(0);
  SetLevelGain(-4);
  EXPECT_EQ(GetLevelGain(), 1);
}

TEST_F(SpectrumTest, StoringRules) {
  ASSERT_TRUE(OpenBytes("rules", vsa_test::MakeWave(1, 6, 8000, 16, std::vector<uint8_t>(8000 * 12))));
  struct Case {
    int widthLog2, channel;
    int storedWidth, storedChannel;
  };
  const Case cases[] = {{12, 6, 12, 6}, {8, 1, 8, 1}, {13, 7, 8, 0}, {31, 0, 8, 0}, {7, -1, 8, 0}, {-5, 3, 8, 3}};
  for (const Case& c : cases) {
    AnalysisSettings s = GetSettings();
    s.widthLog2 = c.widthLog2;
    s.channel = c.channel;
    s.window = 9;
    s.waveScale = 77;
    s.rangeHigh = -1;
    SetSettings(s);
    const AnalysisSettings got = GetSettings();
    EXPECT_EQ(got.widthLog2, c.storedWidth) << c.widthLog2;
    EXPECT_EQ(got.channel, c.storedChannel) << c.channel;
    EXPECT_EQ(got.window, 9);
    EXPECT_EQ(got.waveScale, 77);
    EXPECT_EQ(got.rangeHigh, -1);
  }
  // With nothing open there is no channel to pick.
  CloseAnalysis();
  AnalysisSettings s = GetSettings();
  s.channel = 1;
  SetSettings(s);
  EXPECT_EQ(GetSettings().channel, 0);
}

// A custom range that reaches above half the rate of the file opened next: cut there, or
// switched off when its lower limit is not below it either.
TEST(FrequencyRangeFit, RangesAboveHalfTheRate) {
  struct Case {
    int custom, low, high;
    uint32_t rate;
    int result, customAfter, highAfter;
  };
  const Case cases[] = {
      {1, 100, 22050, 8000, RANGE_CLAMPED, 1, 4000},
      {1, 100, 4001, 8000, RANGE_CLAMPED, 1, 4000},
      {1, 100, 4000, 8000, RANGE_KEPT, 1, 4000},
      {1, 3999, 22050, 8000, RANGE_CLAMPED, 1, 4000},
      {1, 4000, 22050, 8000, RANGE_DROPPED, 0, 22050},
      {1, 5000, 20000, 8000, RANGE_DROPPED, 0, 20000},
      {1, 20, 22050, 44100, RANGE_KEPT, 1, 22050},
      {1, 20, 24000, 44100, RANGE_CLAMPED, 1, 22050},
      {1, 100, 6000, 11025, RANGE_CLAMPED, 1, 5512},  // half of an odd rate, as the dialog counts it
      {1, 100, 22050, 0, RANGE_KEPT, 1, 22050},       // no rate: nothing to fit to
      {0, 100, 22050, 8000, RANGE_KEPT, 0, 22050},    // the range follows the file anyway
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.low << ".." << c.high << " at " << c.rate << " Hz");
    AnalysisSettings s = {};
    s.customRange = c.custom;
    s.rangeLow = c.low;
    s.rangeHigh = c.high;
    EXPECT_EQ(FitRangeToRate(&s, c.rate), c.result);
    EXPECT_EQ(s.customRange, c.customAfter);
    EXPECT_EQ(s.rangeLow, c.low);
    EXPECT_EQ(s.rangeHigh, c.highAfter);
  }
}

TEST_F(SpectrumTest, OpeningASlowerFileFitsTheCustomRange) {
  AnalysisSettings s = GetSettings();
  s.customRange = 1;
  s.rangeLow = 100;
  s.rangeHigh = 22050;
  SetSettings(s);
  ASSERT_TRUE(OpenBytes("fit8k", vsa_test::MakeWave(1, 1, 8000, 16, Mono16(9000, 5))));
  EXPECT_EQ(RangeFitAtOpen(), RANGE_CLAMPED);
  EXPECT_EQ(GetSettings().customRange, 1);
  EXPECT_EQ(GetSettings().rangeLow, 100);
  EXPECT_EQ(GetSettings().rangeHigh, 4000);
  EXPECT_GE(g_repaints, 1) << "the open paints with the fitted range";
  // The next change of a setting is the user's: the note about the open goes.
  SetSettings(GetSettings());
  EXPECT_EQ(RangeFitAtOpen(), RANGE_KEPT);
  // A faster file keeps the fitted range; a range wholly above the next rate is dropped.
  ASSERT_TRUE(OpenBytes("fit44k", vsa_test::MakeWave(1, 1, 44100, 16, Mono16(9000, 5))));
  EXPECT_EQ(RangeFitAtOpen(), RANGE_KEPT);
  EXPECT_EQ(GetSettings().rangeHigh, 4000);
  s = GetSettings();
  s.rangeLow = 5000;
  s.rangeHigh = 20000;
  SetSettings(s);
  ASSERT_TRUE(OpenBytes("drop8k", vsa_test::MakeWave(1, 1, 8000, 16, Mono16(9000, 5))));
  EXPECT_EQ(RangeFitAtOpen(), RANGE_DROPPED);
  EXPECT_EQ(GetSettings().customRange, 0);
  CloseAnalysis();
  EXPECT_EQ(RangeFitAtOpen(), RANGE_KEPT);
}

TEST_F(SpectrumTest, PositionClamps) {
  // Sample j holds j, so the frame read shows where it started.
  ASSERT_TRUE(OpenBytes("ramp", vsa_test::MakeWave(1, 1, 8000, 16, Pcm16(10000, 1, [](int j, int) { return j; }))));
  struct Case {
    int32_t requested, stored;
  };
  const Case cases[] = {{0, 0}, {5904, 5904}, {5905, 5904}, {9999, 5904}, {-1, 0}, {INT32_MIN, 0}, {INT32_MAX, 5904}};
  for (const Case& c : cases) {
    SetPosition(c.requested);
    EXPECT_EQ(GetPosition(), c.stored) << c.requested;
  }
  SetPosition(100);
  ASSERT_TRUE(ReadFrame(1));
  EXPECT_EQ(TimeTrace(0)[0], 100.0);
  EXPECT_EQ(TimeTrace(0)[4095], 4195.0);

  // A position stored unclamped through the settings record is clamped, not stored, by the
  // read: the last n frames are analysed.
  for (int32_t raw : {9000, INT32_MAX, -7}) {
    AnalysisSettings s = GetSettings();
    s.position = raw;
    SetSettings(s);
    ASSERT_TRUE(ReadFrame(1));
    const double first = raw < 0 ? 0.0 : 5904.0;
    EXPECT_EQ(TimeTrace(0)[0], first) << raw;
    EXPECT_EQ(TimeTrace(0)[4095], first + 4095) << raw;
    EXPECT_EQ(GetPosition(), raw);
  }

  // The clamp follows the width: at n = 256 the last frame starts at 9744.
  SetWindowAndNorm(2, 1, 8);
  SetPosition(INT32_MAX);
  EXPECT_EQ(GetPosition(), 9744);
  ASSERT_TRUE(ReadFrame(1));
  EXPECT_EQ(TimeTrace(0)[255], 9999.0);
}

// Every sample width's conversion to the 16-bit scale, with gain 1 and the extremes.
TEST_F(SpectrumTest, SampleConversionAndClamping) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    uint16_t tag;
    uint16_t bits;
    uint32_t subFormat;
    int gain;
    std::vector<double> samples;  // raw sample values as written
    std::vector<double> expected;
  };
  const Case cases[] = {
      {"8-bit gain 1", 1, 8, 1, 1, {0x80, 0xFF, 0x00, 0x81, 0x7F}, {0, 127 * 256, -32768, 256, -256}},
      {"8-bit gain 2", 1, 8, 1, 2, {0x80, 0xFF, 0x00, 0xC0}, {0, 32767, -32768, 32767}},
      {"8-bit gain 64", 1, 8, 1, 64, {0x80, 0x81, 0x82, 0x7F}, {0, 16384, 32767, -16384}},
      {"16-bit gain 1", 1, 16, 1, 1, {0, 1000, -1000, 32767, -32768}, {0, 1000, -1000, 32767, -32768}},
      {"16-bit gain 64", 1, 16, 1, 64, {1, 511, 512, -512, -513, 32767}, {64, 32704, 32767, -32768, -32768, 32767}},
      {"24-bit gain 1", 1, 24, 1, 1, {1, -1, 8388607, -8388608, 256 * 1000}, {1 / 256.0, -1 / 256.0, 8388607 / 256.0, -32768, 1000}},
      {"24-bit gain 64", 1, 24, 1, 64, {100000, 131072, -131073, 3}, {25000, 8388607 / 256.0, -32768, 0.75}},
      {"32-bit int gain 1", 1, 32, 1, 1, {2147483647.0, -2147483648.0, 65536 * 3.0, 32768, -32768}, {32767, -32768, 3, 0.5, -0.5}},
      {"32-bit int gain 64", 1, 32, 1, 64, {65536 * 100.0, 65536 * 512.0, -65536 * 513.0}, {6400, 32767, -32768}},
      {"extensible 32-bit int", 0xFFFE, 32, 1, 1, {2147483647.0, 65536 * 7.0}, {32767, 7}},
      {"float gain 1", 3, 32, 1, 1, {1.0, -1.0, 0.5, -2.0, 0.0}, {32767, -32767, 16383.5, -32768, 0}},
      {"float gain 64", 3, 32, 1, 64, {0.25, 0.001, -0.001}, {32767, double(0.001f) * 32767 * 64, -double(0.001f) * 32767 * 64}},
      {"float non-finite", 3, 32, 1, 1, {nan, inf, -inf}, {0, 32767, -32768}},
      {"extensible float", 0xFFFE, 32, 3, 1, {1.0, -0.25}, {32767, -0.25 * 32767}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int width = c.bits / 8;
    std::vector<uint8_t> data;
    for (int j = 0; j < 8000; ++j) {
      double v = j < static_cast<int>(c.samples.size()) ? c.samples[j] : (c.bits == 8 ? 0x80 : 0);
      uint32_t u;
      if (c.bits == 32 && (c.tag == 3 || c.subFormat == 3)) {
        float f = static_cast<float>(v);
        memcpy(&u, &f, 4);
      } else {
        u = static_cast<uint32_t>(static_cast<int64_t>(v));
      }
      for (int b = 0; b < width; ++b) data.push_back(static_cast<uint8_t>(u >> (8 * b)));
    }
    ASSERT_TRUE(OpenBytes("conv", vsa_test::MakeWave(c.tag, 1, 8000, c.bits, data, c.subFormat)));
    SetLevelGain(c.gain);
    ASSERT_TRUE(ReadFrame(1));
    for (size_t j = 0; j < c.expected.size(); ++j) EXPECT_EQ(TimeTrace(0)[j], c.expected[j]) << "sample " << j;
    EXPECT_EQ(TimeTrace(0)[c.samples.size()], 0.0);
  }
}

TEST_F(SpectrumTest, ChannelSelection) {
  // Channel c (index) holds (c + 1) * 100 in every frame.
  const std::vector<uint8_t> six = Pcm16(9000, 6, [](int, int c) { return (c + 1) * 100; });
  ASSERT_TRUE(OpenBytes("six", vsa_test::MakeWave(1, 6, 44100, 16, six)));
  struct Case {
    int channel, passes;
    double a, b;
  };
  const Case cases[] = {{0, 2, 100, 200}, {1, 1, 100, -1}, {4, 1, 400, -1}, {6, 1, 600, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    AnalysisSettings s = GetSettings();
    s.channel = c.channel;
    SetSettings(s);
    ASSERT_EQ(PassCount(), c.passes);
    memset(const_cast<double*>(TimeTrace(1)), 0, 4096 * sizeof(double));
    ASSERT_TRUE(ReadFrame(PassCount()));
    EXPECT_EQ(TimeTrace(0)[0], c.a);
    EXPECT_EQ(TimeTrace(0)[4095], c.a);
    if (c.passes == 2) {
      EXPECT_EQ(TimeTrace(1)[4095], c.b);
    } else {
      EXPECT_EQ(TimeTrace(1)[0], 0.0);
    }
  }
  // Settings survive the reopen, so channel 6 now exceeds a stereo file's count: it reads
  // as channel 0 and never addresses a sample outside the frame.
  ASSERT_TRUE(OpenBytes("stereo", vsa_test::MakeWave(1, 2, 44100, 16, Pcm16(9000, 2, [](int, int c) { return c ? -7 : 7; }))));
  ASSERT_EQ(GetSettings().channel, 6);
  EXPECT_EQ(PassCount(), 2);
  ASSERT_TRUE(ReadFrame(2));
  EXPECT_EQ(TimeTrace(0)[4095], 7.0);
  EXPECT_EQ(TimeTrace(1)[4095], -7.0);
  // Asking for more traces than the channel setting allows converts only those it has.
  AnalysisSettings s = GetSettings();
  s.channel = 2;
  SetSettings(s);
  memset(const_cast<double*>(TimeTrace(1)), 0, 4096 * sizeof(double));
  ASSERT_TRUE(ReadFrame(2));
  EXPECT_EQ(TimeTrace(0)[4095], -7.0);
  EXPECT_EQ(TimeTrace(1)[4095], 0.0);

  ASSERT_TRUE(OpenBytes("mono", vsa_test::MakeWave(1, 1, 44100, 16, Mono16(9000, 3))));
  s.channel = 0;
  SetSettings(s);
  EXPECT_EQ(PassCount(), 1);
  memset(const_cast<double*>(TimeTrace(1)), 0, 4096 * sizeof(double));
  ASSERT_TRUE(ReadFrame(2));
  EXPECT_EQ(TimeTrace(0)[100], 3.0);
  EXPECT_EQ(TimeTrace(1)[100], 0.0);
}

// Frames are blockAlign bytes apart even when the frame carries padding after the samples.
TEST_F(SpectrumTest, PaddedFramesUseBlockAlignStride) {
  std::vector<uint8_t> fmt;
  PutU16(fmt, 1);
  PutU16(fmt, 2);
  PutU32(fmt, 8000);
  PutU32(fmt, 8000 * 5);
  PutU16(fmt, 5);  // two 16-bit samples and one pad byte per frame
  PutU16(fmt, 16);
  std::vector<uint8_t> data;
  for (int j = 0; j < 8000; ++j) {
    PutU16(data, static_cast<uint16_t>(j));
    PutU16(data, static_cast<uint16_t>(-j));
    data.push_back(0xAA);
  }
  std::vector<uint8_t> file;
  vsa_test::PutTag(file, "RIFF");
  PutU32(file, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + data.size()));
  vsa_test::PutTag(file, "WAVE");
  vsa_test::PutTag(file, "fmt ");
  PutU32(file, static_cast<uint32_t>(fmt.size()));
  file.insert(file.end(), fmt.begin(), fmt.end());
  vsa_test::PutTag(file, "data");
  PutU32(file, static_cast<uint32_t>(data.size()));
  file.insert(file.end(), data.begin(), data.end());
  ASSERT_TRUE(OpenBytes("padded", file));
  ASSERT_EQ(GetSummary().bitsPerSample, 16u);
  ASSERT_TRUE(ReadFrame(2));
  for (int j : {0, 1, 1000, 4095}) {
    EXPECT_EQ(TimeTrace(0)[j], j);
    EXPECT_EQ(TimeTrace(1)[j], -j);
  }
}

// A data chunk that claims more than the file holds: the length is what it holds, and a
// read that delivers nothing (a failed one) leaves silence, never the frame before.
TEST_F(SpectrumTest, ShortReadsAreFilledWithSilence) {
  // Declared 30000 frames, the file holds 9000 of them, all 0x7F bytes.
  for (int bits : {8, 16}) {
    SCOPED_TRACE(bits);
    const size_t width = bits / 8;
    std::vector<uint8_t> file = vsa_test::MakeWave(1, 1, 8000, static_cast<uint16_t>(bits), std::vector<uint8_t>(30000 * width, 0x7F));
    file.resize(44 + 9000 * width);
    ASSERT_TRUE(OpenBytes("short", file));
    EXPECT_EQ(GetSummary().totalFrames, 9000u);
    EXPECT_EQ(GetSummary().dataBytes, 9000u * width);
    EXPECT_DOUBLE_EQ(GetSummary().duration, 9000.0 / 8000);
    // Past the end the frame is the last whole one the file holds.
    const double present = bits == 8 ? (0x7F - 128) * 256.0 : 0x7F7F;
    for (int64_t asked : {int64_t(7000), int64_t(9500), int64_t(1) << 40}) {
      SCOPED_TRACE(asked);
      SetPosition(asked);
      EXPECT_EQ(GetPosition(), 9000 - 4096);
      ASSERT_TRUE(ReadFrame(1));
      EXPECT_EQ(TimeTrace(0)[0], present);
      EXPECT_EQ(TimeTrace(0)[4095], present);
    }
    // The next read fails: silence, not the frame just read.
    vsa::ArmFault(vsa::FAULT_READ, 1);
    EXPECT_FALSE(ReadFrame(1));
    vsa::ArmFault(vsa::FAULT_READ, 0);
    EXPECT_EQ(TimeTrace(0)[0], 0.0);
    EXPECT_EQ(TimeTrace(0)[4095], 0.0);
  }
}

// A 5 GiB RF64 file of 16-bit mono, 2.7e9 frames: 64-bit length and positions, and each
// frame read is its own, past 2^31 frames (where a 32-bit position turns negative) too.
TEST_F(SpectrumTest, LongFilesPastFourGigabytes) {
  vsa_test::SparseWave wave;
  wave.channels = 1;
  wave.frames = (5ull << 30) / 2 + 4096;
  // A ramp in the last frames: the read shows where it started.
  const uint64_t lastStart = wave.frames - 4096;
  wave.stretches.push_back({lastStart, Pcm16(4096, 1, [](int j, int) { return j; })});
  const uint64_t middle = (1ull << 31) + 12345;
  wave.stretches.push_back({middle, Pcm16(4096, 1, [](int j, int) { return -j; })});
  const std::string path = vsa_test::ScratchPath("sp_long_rf64.wav");
  ASSERT_TRUE(vsa_test::MakeSparseWave(path, wave));
  ASSERT_TRUE(OpenAnalysis(path.c_str())) << AnalysisOpenError();
  const AnalysisSummary s = GetSummary();
  EXPECT_EQ(s.totalFrames, wave.frames);
  EXPECT_EQ(s.dataBytes, wave.frames * 2);
  EXPECT_DOUBLE_EQ(s.duration, static_cast<double>(wave.frames) / 44100);
  SetPosition(static_cast<int64_t>(lastStart));
  EXPECT_EQ(GetPosition(), static_cast<int64_t>(lastStart));
  ASSERT_TRUE(ReadFrame(1));
  EXPECT_EQ(TimeTrace(0)[1], 1.0);
  EXPECT_EQ(TimeTrace(0)[4095], 4095.0);
  SetPosition(static_cast<int64_t>(middle));
  EXPECT_EQ(GetPosition(), static_cast<int64_t>(middle));
  ASSERT_TRUE(ReadFrame(1));
  EXPECT_EQ(TimeTrace(0)[1], -1.0);
  EXPECT_EQ(TimeTrace(0)[4095], -4095.0);
  // Past the end: the last whole frame.
  SetPosition(INT64_MAX);
  EXPECT_EQ(GetPosition(), static_cast<int64_t>(lastStart));
  CloseAnalysis();
  EXPECT_TRUE(DeleteFileAt(path.c_str()));
}

// What the open says when it refuses: the reader's reason, or the analysis's own.
TEST_F(SpectrumTest, RefusalsSayWhy) {
  struct Case {
    const char* label;
    std::vector<uint8_t> bytes;
    int why;
  } cases[] = {
      {"text", std::vector<uint8_t>(100, 'a'), WAVE_NOT_RIFF_WAVE},
      {"MPEG tag", vsa_test::MakeWave(0x55, 2, 44100, 16, Mono16(9000, 0)), WAVE_UNSUPPORTED_SAMPLES},
      {"7999 frames", vsa_test::MakeWave(1, 1, 44100, 16, Mono16(7999, 0)), WAVE_TOO_SHORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(OpenBytes("why", c.bytes));
    EXPECT_EQ(AnalysisOpenError(), c.why);
  }
  EXPECT_FALSE(OpenAnalysis(vsa_test::ScratchPath("sp_missing.wav").c_str()));
  EXPECT_EQ(AnalysisOpenError(), WAVE_CANNOT_OPEN);
  ASSERT_TRUE(OpenBytes("fine", vsa_test::MakeWave(1, 1, 44100, 16, Mono16(9000, 0))));
  EXPECT_EQ(AnalysisOpenError(), WAVE_OPEN_OK);
}

// A full-scale tone on a bin centre, through each normalisation mode.
TEST_F(SpectrumTest, NormalisationModes) {
  const int n = 4096, bin = 256;  // 44100 * 256 / 4096 Hz
  auto tone = [&](double amp) {
    return [amp](int j, int) { return static_cast<int>(std::lround(amp * sin(2 * kPi * bin * j / 4096.0))); };
  };
  ASSERT_TRUE(OpenBytes("tone", vsa_test::MakeWave(1, 1, 44100, 16, Pcm16(9000, 1, tone(32767)))));
  struct Case {
    int window, normalization;
    double peak, tolerance;
  };
  const Case cases[] = {
      {0, 1, 32767.0 / 32768.0, 1e-4},          // Hanning, top of the scale
      {2, 1, 0.42 * 32767.0 / 16384.0, 1e-4},   // Blackman, about -1.5 dB
      {2, 7, 0.42 * 32767.0 / 16384.0, 1e-4},   // unknown mode falls back to n * 8192
      {0, 2, 10 * 32767.0 / 32768.0, 1e-3},     // ten times larger
      {3, 0, 1.0, 0.0},                         // frame peak is exactly 1
      {0, 0, 1.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "window " << c.window << " normalization " << c.normalization);
    SetWindowAndNorm(c.window, c.normalization);
    ASSERT_TRUE(ReadFrame(1));
    ASSERT_TRUE(ComputeSpectrum(1));
    const double* magnitudes = SpectrumTrace(0);
    EXPECT_NEAR(magnitudes[bin], c.peak, c.tolerance);
    for (int k = 0; k < n / 2; ++k) EXPECT_LE(magnitudes[k], magnitudes[bin]) << k;
  }
  // Silence with mode 0: the zero peak becomes 1, so nothing divides by zero.
  ASSERT_TRUE(OpenBytes("silence", vsa_test::MakeWave(1, 1, 44100, 16, Mono16(9000, 0))));
  SetWindowAndNorm(2, 0);
  ASSERT_TRUE(ReadFrame(1));
  ASSERT_TRUE(ComputeSpectrum(1));
  for (int k = 0; k < n / 2; ++k) ASSERT_EQ(SpectrumTrace(0)[k], 0.0);
}

TEST_F(SpectrumTest, FramePeakNormalisationSpansBothTraces) {
  const int bin = 100;
  auto stereo = [&](double left, double right) {
    return Pcm16(9000, 2, [=](int j, int c) {
      return static_cast<int>(std::lround((c ? right : left) * sin(2 * kPi * bin * j / 4096.0)));
    });
  };
  SetWindowAndNorm(0, 0);
  // Second trace quieter: it peaks at half the first's.
  ASSERT_TRUE(OpenBytes("loud_left", vsa_test::MakeWave(1, 2, 44100, 16, stereo(20000, 10000))));
  ASSERT_TRUE(ReadFrame(2));
  ASSERT_TRUE(ComputeSpectrum(2));
  EXPECT_DOUBLE_EQ(SpectrumTrace(0)[bin], 1.0);
  EXPECT_NEAR(SpectrumTrace(1)[bin], 0.5, 1e-4);
  // Second trace louder: the running peak grows, so both reach 1.
  ASSERT_TRUE(OpenBytes("loud_right", vsa_test::MakeWave(1, 2, 44100, 16, stereo(10000, 20000))));
  ASSERT_TRUE(ReadFrame(2));
  ASSERT_TRUE(ComputeSpectrum(2));
  EXPECT_DOUBLE_EQ(SpectrumTrace(0)[bin], 1.0);
  EXPECT_DOUBLE_EQ(SpectrumTrace(1)[bin], 1.0);
  // Only the first n/2 + 1 bins (DC to Nyquist) are written.
  SetWindowAndNorm(0, 0, 8);
  memset(const_cast<double*>(SpectrumTrace(0)), 0, 4096 * sizeof(double));
  const_cast<double*>(SpectrumTrace(0))[128] = -5.0;
  const_cast<double*>(SpectrumTrace(0))[129] = -5.0;
  ASSERT_TRUE(ReadFrame(1));
  ASSERT_TRUE(ComputeSpectrum(1));
  EXPECT_GE(SpectrumTrace(0)[128], 0.0);
  EXPECT_EQ(SpectrumTrace(0)[129], -5.0);
}

// A tone at half the rate lands in the Nyquist bin, on the scale of the others; the frame
// peak scale leaves it out, as the picture (bins below it) always was.
TEST_F(SpectrumTest, NyquistBinIsScaledButNotInTheFramePeak) {
  const int n = 4096, bin = 300;
  const double nyquist = 16000.0, tone = 8000.0;
  ASSERT_TRUE(OpenBytes("nyquist", vsa_test::MakeWave(1, 1, 44100, 16, Pcm16(9000, 1, [=](int j, int) {
                          return static_cast<int>(std::lround((j % 2 ? -nyquist : nyquist) + tone * sin(2 * kPi * bin * j / n)));
                        }))));
  // Hanning: the Nyquist bin holds A x n/2, a bin-centred tone A x n/4, each over n x 8192.
  SetWindowAndNorm(0, 1);
  ASSERT_TRUE(ReadFrame(1));
  ASSERT_TRUE(ComputeSpectrum(1));
  EXPECT_NEAR(SpectrumTrace(0)[n / 2], nyquist / 16384.0, 1e-5);
  EXPECT_NEAR(SpectrumTrace(0)[bin], tone / 32768.0, 1e-5);
  // The strongest bin below it is its own lobe's flank, A x n/4: 1, and the Nyquist bin 2.
  SetWindowAndNorm(0, 0);
  ASSERT_TRUE(ReadFrame(1));
  ASSERT_TRUE(ComputeSpectrum(1));
  EXPECT_DOUBLE_EQ(SpectrumTrace(0)[n / 2 - 1], 1.0);
  EXPECT_NEAR(SpectrumTrace(0)[n / 2], 2.0, 1e-5);
  EXPECT_NEAR(SpectrumTrace(0)[bin], tone / nyquist, 1e-5);
}

TEST_F(SpectrumTest, ComputeFailsWithoutFftTables) {
  ASSERT_TRUE(OpenBytes("notables", vsa_test::MakeWave(1, 1, 44100, 16, Mono16(9000, 1))));
  FreeFftTables();
  ASSERT_TRUE(ReadFrame(1));
  EXPECT_FALSE(ComputeSpectrum(1));
}

// Live input through the virtual wave input device: each frame is the start of the next
// captured block.
TEST_F(SpectrumTest, LiveInputAnalysesEachCapturedBlock) {
  SelectWaveBackend(WAVE_BACKEND_VIRTUAL);
  ResetVirtualWave();
  vsa_test::MessageRecorder::Get().Install();
  InitCaptureLock();
  SetCaptureWindow(0x7C0);
  // Left = 1000 + frame, right = -frame, over 3000 frames, recorded over and over.
  const std::vector<uint8_t> pattern = Pcm16(3000, 2, [](int j, int c) { return c ? -j : 1000 + j; });
  SetVirtualInputSamples(pattern.data(), pattern.size());

  ASSERT_TRUE(OpenAnalysis(nullptr));
  EXPECT_EQ(g_repaints, 1);
  const AnalysisSummary s = GetSummary();
  EXPECT_EQ(s.sampleRate, 44100u);
  EXPECT_EQ(s.channels, 2u);
  EXPECT_EQ(s.bitsPerSample, 16u);
  EXPECT_EQ(s.totalFrames, 44100u);
  EXPECT_EQ(s.dataBytes, 176400u);
  SetPosition(100000);
  EXPECT_EQ(GetPosition(), 44100 - 4096);
  ASSERT_EQ(PassCount(), 2);
  ASSERT_TRUE(vsa_test::MessageRecorder::Get().WaitForCount(UM_CAPTURE_DATA, 2));
  for (int block = 0; block < 2; ++block) {
    SCOPED_TRACE(block);
    ASSERT_TRUE(ReadFrame(2));
    const int first = (block * 11025) % 3000;  // a block is 11025 frames
    for (int j : {0, 1, 2999 - first, 4095}) {
      const int frame = (first + j) % 3000;
      EXPECT_EQ(TimeTrace(0)[j], 1000 + frame) << j;
      EXPECT_EQ(TimeTrace(1)[j], -frame) << j;
    }
    ASSERT_TRUE(ComputeSpectrum(2));
  }
  CloseAnalysis();
  EXPECT_EQ(SourceKind(), SOURCE_NONE);
  EXPECT_EQ(VirtualOpenDevices(), 0);

  // A refused device: the open fails with everything closed.
  VirtualWaveSettings refuse = {0.0, 0, 1, -1};
  SetVirtualWaveSettings(refuse);
  g_repaints = 0;
  EXPECT_FALSE(OpenAnalysis(nullptr));
  EXPECT_EQ(g_repaints, 0);
  EXPECT_EQ(SourceKind(), SOURCE_NONE);
  EXPECT_EQ(GetSummary().dataBytes, 0u);

  DeleteCaptureLock();
  SetCaptureWindow(0);
  vsa_test::MessageRecorder::Get().Uninstall();
  ResetVirtualWave();
  SelectWaveBackend(WAVE_BACKEND_SYSTEM);
}

TEST(SpectrumLifecycleTest, UninitialisedOrFreedStateRefusesWork) {
  FreeAnalysis();
  EXPECT_FALSE(OpenAnalysis(nullptr));
  EXPECT_FALSE(ReadFrame(1));
  EXPECT_FALSE(ComputeSpectrum(1));
  EXPECT_EQ(TimeTrace(0), nullptr);
  InitAnalysis();
  InitAnalysis();  // twice is harmless
  EXPECT_NE(TimeTrace(0), nullptr);
  FreeAnalysis();
  FreeAnalysis();
}

}  // namespace
