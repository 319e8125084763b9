// The on-screen readout: each pixel of the panels maps back to the frequency, level,
// sample and time the painter put there, and the label carries the analysis' values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/display.h"
#include "analysis/analysis_state.h"
#include "analysis/fft.h"
#include "analysis/painter.h"
#include "analysis/raster.h"
#include "analysis/readout.h"
#include "tests/unit/test_util.h"

namespace {

class ReadoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vsa::DisplayStartup();
    vsa::ResizeRaster(vsa::STANDARD_VIEW_WIDTH, vsa::STANDARD_VIEW_HEIGHT);
  }
  void TearDown() override {
    vsa::CloseAnalysis();
    vsa::DisplayShutdown();
  }
  // A full-scale tone left, silence right (stereo), or the tone alone (mono).
  static void OpenTone(double frequency, int channels) {
    std::vector<uint8_t> data;
    for (int j = 0; j < 44100; ++j) {
      double v = std::lround(32767.0 * std::sin(2.0 * M_PI * frequency * j / 44100.0));
      vsa_test::PutU16(data, static_cast<uint16_t>(static_cast<int16_t>(v)));
      if (channels == 2) vsa_test::PutU16(data, 0);
    }
    std::string path = vsa_test::ScratchPath("readout-tone.wav");
    ASSERT_TRUE(vsa_test::WriteBytes(path, vsa_test::MakeWave(1, channels, 44100, 16, data)));
    ASSERT_TRUE(vsa::OpenAnalysis(path.c_str()));
  }
};

// The painter's own column for a frequency (its trace formula) and row for a level.
int PainterColumn(double f, const vsa::AnalysisSettings& s, uint32_t rate) {
  int64_t fmin, fmax;
  vsa::GetFrequencyRange(s, rate, &fmin, &fmax);
  const int W = vsa::GetPanelGeometry(s.enlarged).plotWidth;
  if (s.logAxis)
    return static_cast<int>((std::log10(f) - std::log10(double(fmin))) / (std::log10(double(fmax)) - std::log10(double(fmin))) * W);
  return static_cast<int>((f - fmin) * W / double(fmax - fmin));
}

int PainterRow(double level, const vsa::AnalysisSettings& s) {
  const int H = vsa::GetPanelGeometry(s.enlarged).specHeight;
  if (s.ampScale == 0) return static_cast<int>((static_cast<int64_t>(level * 65536.0) * H) >> 16);
  const double R = s.ampScale == 1 ? 100.0 : 50.0;
  return static_cast<int>(std::floor((R + level) * H / R + 1e-9));
}

TEST_F(ReadoutTest, EveryPixelMapsBackToWhatThePainterPutThere) {
  struct Case {
    int logAxis, enlarged, customRange, low, high, ampScale;
  };
  const Case cases[] = {
      {1, 0, 0, 0, 0, 1},       {0, 0, 0, 0, 0, 2},        {1, 1, 0, 0, 0, 0},
      {0, 0, 1, 100, 5000, 1},  {1, 1, 1, 1, 20000, 2},    {0, 1, 1, 440, 450, 0},
  };
  for (const Case& c : cases) {
    vsa::AnalysisSettings s = vsa::GetSettings();
    s.logAxis = c.logAxis;
    s.enlarged = c.enlarged;
    s.customRange = c.customRange;
    s.rangeLow = c.low;
    s.rangeHigh = c.high;
    s.ampScale = c.ampScale;
    vsa::SetSettings(s);
    const vsa::PanelGeometry g = vsa::GetPanelGeometry(c.enlarged);
    SCOPED_TRACE(testing::Message() << "log " << c.logAxis << " enlarged " << c.enlarged << " range " << c.low
                                    << ".." << c.high << " scale " << c.ampScale);
    for (int px = 0; px <= g.plotWidth; px += 7) {
      for (int e = 0; e <= g.specHeight; e += 11) {
        vsa::SpectrumReadout r;
        ASSERT_TRUE(vsa::ReadSpectrumAt(g.left + px, g.specBase - e, &r));
        EXPECT_EQ(PainterColumn(r.frequencyHz, s, 0), px);
        EXPECT_EQ(PainterRow(r.cursorLevel, s), e) << r.cursorLevel;
        EXPECT_EQ(r.inDecibels, c.ampScale != 0);
        EXPECT_EQ(r.traceCount, 0);  // nothing open
      }
    }
    vsa::SpectrumReadout r;
    EXPECT_FALSE(vsa::ReadSpectrumAt(g.left - 1, g.specBase, &r));
    EXPECT_FALSE(vsa::ReadSpectrumAt(g.left + g.plotWidth + 1, g.specBase, &r));
    EXPECT_FALSE(vsa::ReadSpectrumAt(g.left, g.specBase + 1, &r));
    EXPECT_FALSE(vsa::ReadSpectrumAt(g.left, g.specBase - g.specHeight - 1, &r));
    // The top and bottom grid lines read as the scale's ends.
    ASSERT_TRUE(vsa::ReadSpectrumAt(g.left, g.specBase - g.specHeight, &r));
    EXPECT_DOUBLE_EQ(r.cursorLevel, c.ampScale == 0 ? 1.0 : 0.0);
    ASSERT_TRUE(vsa::ReadSpectrumAt(g.left, g.specBase, &r));
    EXPECT_DOUBLE_EQ(r.cursorLevel, c.ampScale == 0 ? 0.0 : c.ampScale == 1 ? -100.0 : -50.0);
  }
}

TEST_F(ReadoutTest, ToneOnABinCentreAndBetweenBins) {
  const double binHz = 44100.0 / 4096;
  struct Case {
    double frequency;
    const char* note;  // of the peak: D#6 is 1244.508 Hz
  };
  for (const Case& c : {Case{114.0 * binHz, "D#6 -24"}, Case{1232.775878937, "D#6 -16"}}) {
    const double frequency = c.frequency;
    SCOPED_TRACE(frequency);
    OpenTone(frequency, 2);
    vsa::AnalysisSettings s = vsa::GetSettings();
    s.window = vsa::WINDOW_HANNING;
    s.logAxis = 0;
    vsa::SetSettings(s);
    vsa::Repaint();
    const vsa::PanelGeometry g = vsa::GetPanelGeometry(0);
    const int px = PainterColumn(frequency, s, 44100);
    vsa::SpectrumReadout r;
    ASSERT_TRUE(vsa::ReadSpectrumAt(g.left + px, g.specBase - 10, &r));
    ASSERT_EQ(r.traceCount, 2);
    // One column spans 22050 / 530 Hz: the tone's bin or a neighbour.
    EXPECT_NEAR(r.frequencyHz, frequency, 22050.0 / 530);
    EXPECT_EQ(r.bin, static_cast<int>(std::floor(r.frequencyHz / binHz + 0.5)));
    EXPECT_DOUBLE_EQ(r.traceLevel, 20.0 * std::log10(vsa::SpectrumTrace(0)[r.bin]));
    // The peak of the tone's trace, refined to within a tenth of a bin; the silent second
    // trace has none.
    EXPECT_NEAR(r.peaks[0].frequencyHz, frequency, 0.1 * binHz);
    EXPECT_GE(r.peaks[0].levelDb, 20.0 * std::log10(vsa::SpectrumTrace(0)[r.peaks[0].bin]));
    EXPECT_NEAR(r.peaks[0].levelDb, 0.0, 0.5);
    EXPECT_EQ(r.peaks[1].bin, -1);

    EXPECT_STREQ(r.peakNotes[1].name, "");

    char text[256];
    vsa::FormatSpectrumReadout(r, text, sizeof text);
    char want[96];
    snprintf(want, sizeof want, "\nピーク %.1f Hz %s  %.1f dB", r.peaks[0].frequencyHz, c.note, r.peaks[0].levelDb);
    EXPECT_NE(strstr(text, want), nullptr) << text;
    // The cursor's note: the one nearest to its frequency, within half a semitone.
    vsa::NoteReading cursorNote;
    ASSERT_TRUE(vsa::NoteOf(r.frequencyHz, 440.0, &cursorNote));
    EXPECT_STREQ(r.cursorNote.name, cursorNote.name);
    EXPECT_EQ(r.cursorNote.cents, cursorNote.cents);
    snprintf(want, sizeof want, "%.1f Hz %s %+d  %.1f dB\n", r.frequencyHz, r.cursorNote.name, r.cursorNote.cents, r.cursorLevel);
    EXPECT_EQ(strncmp(text, want, strlen(want)), 0) << text;
    // The rest of the label as it was: the trace's level line, and no second peak line.
    snprintf(want, sizeof want, "\nスペクトル %.1f dB\nピーク ", r.traceLevel);
    EXPECT_NE(strstr(text, want), nullptr) << text;
    EXPECT_EQ(strstr(text, "ピーク2"), nullptr) << text;
    vsa::CloseAnalysis();
  }
  // Below C0 there is no note, and the line reads as it always did.
  vsa::AnalysisSettings s = vsa::GetSettings();
  s.customRange = 1;
  s.rangeLow = 1;
  s.rangeHigh = 100;
  s.logAxis = 0;
  vsa::SetSettings(s);
  const vsa::PanelGeometry g = vsa::GetPanelGeometry(0);
  vsa::SpectrumReadout r;
  ASSERT_TRUE(vsa::ReadSpectrumAt(g.left, g.specBase - 10, &r));
  EXPECT_STREQ(r.cursorNote.name, "");
  char text[256], want[64];
  vsa::FormatSpectrumReadout(r, text, sizeof text);
  snprintf(want, sizeof want, "%.1f Hz  %.1f dB", r.frequencyHz, r.cursorLevel);
  EXPECT_STREQ(text, want);
}

// 100 .. 22050 Hz set, then an 8000 Hz file opened: the right edge reads half its rate,
// not a frequency the file cannot hold.
TEST_F(ReadoutTest, ARangeSetForAFasterFileEndsAtHalfTheRate) {
  vsa::AnalysisSettings s = vsa::GetSettings();
  s.customRange = 1;
  s.rangeLow = 100;
  s.rangeHigh = 22050;
  s.logAxis = 0;
  vsa::SetSettings(s);
  std::vector<uint8_t> data(16000 * 2, 0);
  const std::string path = vsa_test::ScratchPath("readout-8k.wav");
  ASSERT_TRUE(vsa_test::WriteBytes(path, vsa_test::MakeWave(1, 1, 8000, 16, data)));
  ASSERT_TRUE(vsa::OpenAnalysis(path.c_str()));
  vsa::Repaint();
  const vsa::PanelGeometry g = vsa::GetPanelGeometry(0);
  vsa::SpectrumReadout r;
  ASSERT_TRUE(vsa::ReadSpectrumAt(g.left + g.plotWidth, g.specBase - 10, &r));
  EXPECT_NEAR(r.frequencyHz, 4000.0, 3900.0 / 530);
  ASSERT_TRUE(vsa::ReadSpectrumAt(g.left, g.specBase - 10, &r));
  EXPECT_NEAR(r.frequencyHz, 100.0, 3900.0 / 530);
}

TEST_F(ReadoutTest, WaveformColumnsGiveTheirFirstSample) {
  OpenTone(1000.0, 1);
  const int widths[] = {8, 10, 12};
  for (int enlarged = 0; enlarged < 2; ++enlarged) {
    for (int log2 : widths) {
      vsa::AnalysisSettings s = vsa::GetSettings();
      s.widthLog2 = log2;
      s.enlarged = enlarged;
      vsa::SetSettings(s);
      vsa::SetPosition(1000);
      vsa::Repaint();
      const vsa::PanelGeometry g = vsa::GetPanelGeometry(enlarged);
      const int n = 1 << log2;
      for (int px = 0; px <= g.plotWidth; px += 13) {
        vsa::WaveformReadout r;
        ASSERT_TRUE(vsa::ReadWaveformAt(g.left + px, g.waveZero, &r));
        ASSERT_EQ(r.traceCount, 1);
        const int j = r.sample;
        ASSERT_GE(j, 0);
        ASSERT_LT(j, n);
        // The painter draws sample j at column j W / n: this is the first sample drawn at
        // or right of the cursor (the last one past the trace's end).
        auto column = [&](int64_t k) { return k * g.plotWidth / n; };
        if (j < n - 1) {
          EXPECT_GE(column(j), px) << j;
        }
        if (j > 0) {
          EXPECT_LT(column(j - 1), px) << j;
        }
        EXPECT_DOUBLE_EQ(r.values[0], vsa::TimeTrace(0)[j]);
        EXPECT_DOUBLE_EQ(r.values[0], std::lround(32767.0 * std::sin(2.0 * M_PI * 1000.0 * (1000 + j) / 44100.0)));
        EXPECT_DOUBLE_EQ(r.timeMs, j * 1000.0 / 44100.0);
      }
      vsa::WaveformReadout r;
      EXPECT_FALSE(vsa::ReadWaveformAt(g.left, g.waveZero - g.waveHalf - 1, &r));
      EXPECT_FALSE(vsa::ReadWaveformAt(g.left - 1, g.waveZero, &r));
      EXPECT_TRUE(vsa::ReadWaveformAt(g.left + g.plotWidth, g.waveZero + g.waveHalf, &r));
    }
  }
  vsa::WaveformReadout r;
  ASSERT_TRUE(vsa::ReadWaveformAt(54 + 100, 71, &r));
  char text[128];
  vsa::FormatWaveformReadout(r, text, sizeof text);
  char want[96];
  snprintf(want, sizeof want, "%.3f ms\nサンプル値 %.7g", r.timeMs, r.values[0]);
  EXPECT_STREQ(text, want);
  // A short buffer gets a cut, terminated text.
  EXPECT_LT(vsa::FormatWaveformReadout(r, text, 5), 5u);
  EXPECT_EQ(strlen(text), 4u);
}

}  // namespace
