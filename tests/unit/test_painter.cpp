// The painter: number texts, the empty display's grids and labels at their places, the
// enlarged layout, traces, drawing order and where a 1 kHz tone lands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/display.h"
#include "analysis/fft.h"
#include "analysis/font.h"
#include "analysis/painter.h"
#include "analysis/raster.h"
#include "analysis/analysis_state.h"
#include "tests/unit/test_util.h"

namespace {

using vsa::RasterPixel;

TEST(FormatText, IntAndFixed3) {
  struct IntCase {
    int32_t value;
    const char* text;
  } ints[] = {
      {0, "0"}, {-20, "-20"}, {7, "7"}, {10000, "10000"}, {2147483647, "2147483647"}, {-2147483647 - 1, "-2147483648"}};
  for (const IntCase& c : ints) {
    char text[16];
    memset(text, 'x', sizeof text);
    EXPECT_EQ(vsa::FormatInt(c.value, text), static_cast<int>(strlen(c.text)));
    EXPECT_STREQ(text, c.text);
  }
  struct FixedCase {
    double value;
    const char* text;
  } fixed[] = {
      {0.05, "0.050"},          {1.25, "1.250"},
      {0.7, "0.699"},           {1.05, "1.049"},
      {-0.125, "-0.125"},       {1.0, "1.000"},
      {-1.0, "-1.000"},         {0.5, "0.500"},
      {1.0 / 3, "0.333"},       {0.0, "0.000"},
      {12.3456, "12.345"},      {-0.0, "0.000"},
      {1e12, "2147483647.000"}, {-1e12, "-2147483647.000"},
      {NAN, "0.000"},
  };
  for (const FixedCase& c : fixed) {
    char text[16];
    memset(text, 'x', sizeof text);
    EXPECT_EQ(vsa::FormatFixed3(c.value, text), static_cast<int>(strlen(c.text))) << c.value;
    EXPECT_STREQ(text, c.text) << c.value;
  }
}

// The display as the window has it: start-up, then the raster sized to the client area.
class PainterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vsa::DisplayStartup();
    vsa::ResizeRaster(vsa::STANDARD_VIEW_WIDTH, vsa::STANDARD_VIEW_HEIGHT);
  }
  void TearDown() override { vsa::DisplayShutdown(); }

  static void Change(void (*edit)(vsa::AnalysisSettings&)) {
    vsa::AnalysisSettings s = vsa::GetSettings();
    edit(s);
    vsa::SetSettings(s);
  }

  // Opens a 16-bit WAVE of the given channels; sample(frame, channel) gives the values.
  static void OpenWave(const std::string& name, int channels, uint32_t rate, int frames,
                       double (*sample)(int frame, int channel)) {
    std::vector<uint8_t> data;
    for (int j = 0; j < frames; ++j)
      for (int c = 0; c < channels; ++c)
        vsa_test::PutU16(data, static_cast<uint16_t>(static_cast<int16_t>(sample(j, c))));
    std::string path = vsa_test::ScratchPath(name);
    ASSERT_TRUE(vsa_test::WriteBytes(path, vsa_test::MakeWave(1, channels, rate, 16, data)));
    ASSERT_TRUE(vsa::OpenAnalysis(path.c_str()));
  }

  // The label text drawn at (x, y): each glyph's ink black, the rest of its box white.
  static ::testing::AssertionResult TextAt(int x, int y, const char* text) {
    for (const char* p = text; *p; ++p) {
      for (int row = 0; row < vsa::kFontHeight; ++row)
        for (int col = 0; col < vsa::GlyphAdvance(*p); ++col) {
          bool ink = (vsa::GlyphRow(*p, row) >> col) & 1;
          uint8_t got = RasterPixel(x + col, y + row);
          if (got != (ink ? 0 : 255))
            return ::testing::AssertionFailure() << "\"" << text << "\" at " << x << "," << y << ": pixel " << x + col
                                                 << "," << y + row << " is " << int(got);
        }
      x += vsa::GlyphAdvance(*p);
    }
    return ::testing::AssertionSuccess();
  }

  static int Count(uint8_t index, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += RasterPixel(x, y) == index;
    return n;
  }
};

TEST_F(PainterTest, EmptyDisplayStandardLayout) {
  vsa::Repaint();
  const int left = 54, W = 530, d = 56, y0 = 71, H = 143, y = 300;
  EXPECT_EQ(vsa::GetRaster().width, 636);
  // Nothing open: only white, grid and black; no trace colours.
  EXPECT_EQ(Count(3, 0, 0, 634, 324) + Count(1, 0, 0, 634, 324), 0);
  EXPECT_EQ(Count(255, 0, 0, 634, 324) + Count(5, 0, 0, 634, 324) + Count(0, 0, 0, 634, 324), 634 * 324);

  // Time grid: n = 4096 at 44100 Hz is 92 ms, a line every 5 ms, labels every 20 ms.
  const int probe = y0 + d / 2 + 6;  // a row clear of the horizontal lines
  std::vector<int> columns;
  for (int x = left; x <= left + W; ++x)
    if (RasterPixel(x, probe) == 5) columns.push_back(x - left);
  ASSERT_EQ(columns.size(), 18u);  // 5 ... 90 ms; 0 ms lies under the black axis
  for (int t = 5; t <= 90; t += 5)
    EXPECT_EQ(columns[t / 5 - 1], static_cast<int>(t * 530.0 * 44100 / 4096 * 0.001)) << t;
  EXPECT_EQ(RasterPixel(left, probe), 0);
  for (int t : {0, 20, 40, 60, 80}) {
    char text[16];
    vsa::FormatInt(t, text);
    EXPECT_TRUE(TextAt(left + static_cast<int>(t * 530.0 * 44100 / 4096 * 0.001), y0 + d + 2, text));
  }
  for (int t : {5, 10, 90})  // unlabelled lines have white below them
    EXPECT_EQ(Count(0, left + static_cast<int>(t * 530.0 * 44100 / 4096 * 0.001) + 1, y0 + d + 2,
                    left + static_cast<int>(t * 530.0 * 44100 / 4096 * 0.001) + 4, y0 + d + 14),
              0)
        << t;

  // Waveform lines and labels.
  for (int row : {y0 - d, y0 - d / 2, y0 + d / 2, y0 + d}) EXPECT_EQ(RasterPixel(left + 3, row), 5) << row;
  EXPECT_EQ(RasterPixel(left + 3, y0), 0);  // zero line
  EXPECT_EQ(RasterPixel(left + W - 1, y0), 0);
  EXPECT_EQ(RasterPixel(left + W, y0), 255);  // its end point is not painted
  EXPECT_EQ(RasterPixel(left, y0 - d), 0);    // left axis from the top line...
  EXPECT_EQ(RasterPixel(left, y0 + d), 5);    // ...to, not including, the bottom one
  EXPECT_TRUE(TextAt(20, y0 - d - 5, "1.000"));
  EXPECT_TRUE(TextAt(38, y0 - 5, "0"));
  EXPECT_TRUE(TextAt(14, y0 + d - 5, "-1.000"));
  EXPECT_TRUE(TextAt(left + W + 8, y0 + d + 2, "msec."));

  // Spectrum: grid rows, logarithmic ticks from 20 Hz, labels 100, 1000, 10000.
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(RasterPixel(left + W - 1, y - i * H / 5), 5) << i;
  const double lo = std::log10(20.0), span = std::log10(22050.0) - lo;
  auto xOf = [&](int f) { return static_cast<int>((std::log10(static_cast<double>(f)) - lo) / span * W); };
  std::vector<int> ticks;
  for (int x = left; x <= left + W; ++x)
    if (RasterPixel(x, y - 10) != 255) ticks.push_back(x - left);
  std::vector<int> expected;
  for (int f : {20,  30,  40,  50,   60,   70,   80,   90,   100,  200,  300,  400,  500,   600,
                700, 800, 900, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000, 20000})
    expected.push_back(xOf(f));
  EXPECT_EQ(ticks, expected);
  EXPECT_EQ(xOf(20), 0);
  EXPECT_EQ(RasterPixel(left, y - 10), 0);  // the 20 Hz line lies under the axis
  for (int f : {100, 1000, 10000}) {
    char text[16];
    vsa::FormatInt(f, text);
    EXPECT_TRUE(TextAt(left + xOf(f), y + 2, text));
  }
  EXPECT_EQ(Count(0, left + xOf(200) + 1, y + 2, left + xOf(200) + 6, y + 14), 0);
  EXPECT_TRUE(TextAt(26, y - H - 5, " 0dB"));
  EXPECT_TRUE(TextAt(26, y - 5, "-100"));
  EXPECT_TRUE(TextAt(left + W + 8, y + 2, "Hz"));
  EXPECT_EQ(RasterPixel(left, y - H), 0);
  EXPECT_EQ(RasterPixel(left, y), 0);
  EXPECT_EQ(RasterPixel(left + W - 1, y), 0);
  EXPECT_EQ(RasterPixel(left + W, y), 255);
  // Columns 634 and 635 are outside the visible part and never cleared.
  EXPECT_EQ(Count(255, 634, 0, 636, 324), 0);
}

TEST_F(PainterTest, EnlargedLayoutReplacesTheRasterAndIsKeptAfterwards) {
  Change([](vsa::AnalysisSettings& s) { s.enlarged = 1; });
  vsa::ResizeRaster(vsa::ENLARGED_VIEW_WIDTH, vsa::ENLARGED_VIEW_HEIGHT);
  vsa::Repaint();
  EXPECT_EQ(vsa::GetRaster().width, 794);
  EXPECT_EQ(vsa::GetRaster().height, 444);
  const int left = 54, W = 689, d = 76, y0 = 91, H = 223, y = 420;
  EXPECT_EQ(RasterPixel(left + W - 1, y0), 0);
  EXPECT_EQ(RasterPixel(left + W - 1, y0 - d), 5);
  EXPECT_EQ(RasterPixel(left + W - 1, y), 0);
  EXPECT_EQ(RasterPixel(left + W - 1, y - H), 5);
  EXPECT_EQ(RasterPixel(left + W - 1, y - H + 1), 255);
  EXPECT_TRUE(TextAt(20, y0 - d - 5, "1.000"));
  EXPECT_TRUE(TextAt(left + W + 8, y0 + d + 2, "msec."));
  EXPECT_TRUE(TextAt(26, y - H - 5, " 0dB"));
  EXPECT_TRUE(TextAt(left + W + 8, y + 2, "Hz"));
  // The 80 ms label moves with the wider plot.
  EXPECT_TRUE(TextAt(left + static_cast<int>(80 * 689.0 * 44100 / 4096 * 0.001), y0 + d + 2, "80"));
  EXPECT_EQ(Count(255, 0, 0, 794, 444) + Count(5, 0, 0, 794, 444) + Count(0, 0, 0, 794, 444), 794 * 444);

  // Back to standard: the raster keeps its size, the part outside the view its picture.
  Change([](vsa::AnalysisSettings& s) { s.enlarged = 0; });
  vsa::ResizeRaster(vsa::STANDARD_VIEW_WIDTH, vsa::STANDARD_VIEW_HEIGHT);
  vsa::Repaint();
  EXPECT_EQ(vsa::GetRaster().width, 794);
  EXPECT_EQ(RasterPixel(700, y), 0);             // old enlarged baseline, outside the view
  EXPECT_TRUE(TextAt(54 + 530 + 8, 302, "Hz"));  // standard layout inside it
  EXPECT_EQ(RasterPixel(300, 420), 0);           // below the view: left alone
}

double FullScaleSine1k(int j, int) { return 32767.0 * std::sin(2 * M_PI * 1000.0 * j / 44100.0); }

// The highest spectrum pixel of a trace colour: (x, y), or (-1, -1).
std::pair<int, int> Peak(uint8_t index, int left, int W, int top, int base) {
  for (int y = top; y <= base; ++y)
    for (int x = left + 1; x <= left + W; ++x)
      if (RasterPixel(x, y) == index) return {x, y};
  return {-1, -1};
}

TEST_F(PainterTest, ThousandHertzLandsAtItsFrequencyAndLevel) {
  OpenWave("sine1k.wav", 1, 44100, 44100, FullScaleSine1k);
  vsa::Repaint();
  const int left = 54, W = 530, H = 143, base = 300;
  const double lo = std::log10(20.0), span = std::log10(22050.0) - lo;
  const int expectX = left + static_cast<int>((3.0 - lo) / span * W);
  std::pair<int, int> peak = Peak(3, left, W, base - H, base - 1);
  EXPECT_NEAR(peak.first, expectX, 1);
  const double dB = (base - peak.second) * 100.0 / H - 100.0;
  EXPECT_NEAR(dB, -1.5, 1.0);
  EXPECT_EQ(Count(1, 0, 0, 634, 324), 0);  // mono: one trace

  Change([](vsa::AnalysisSettings& s) { s.logAxis = 0; });
  vsa::Repaint();
  peak = Peak(3, left, W, base - H, base - 1);
  EXPECT_NEAR(peak.first, left + static_cast<int>(1000.0 * W / 22050), 1);
  EXPECT_NEAR((base - peak.second) * 100.0 / H - 100.0, -1.5, 1.0);
  // Linear ticks: span 22050 -> every 1000 Hz, labelled every 5000.
  EXPECT_TRUE(TextAt(left, base + 2, "0"));
  EXPECT_TRUE(TextAt(left + static_cast<int>(5000.0 * W / 22050), base + 2, "5000"));
  EXPECT_TRUE(TextAt(left + static_cast<int>(20000.0 * W / 22050), base + 2, "20000"));
  EXPECT_EQ(RasterPixel(left + static_cast<int>(1000.0 * W / 22050), base - 3), 5);

  // Ten times the reference: clipped at the top line.
  Change([](vsa::AnalysisSettings& s) {
    s.normalization = 2;
    s.logAxis = 1;
  });
  vsa::Repaint();
  peak = Peak(3, left, W, base - H, base - 1);
  EXPECT_EQ(peak.second, base - H);
  EXPECT_EQ(Count(3, 0, 140, 634, base - H), 0);
}

double StereoTest(int j, int c) { return c == 0 ? FullScaleSine1k(j, 0) : 0.25 * FullScaleSine1k(j * 3, 0); }
double Silence(int, int) { return 0.0; }

TEST_F(PainterTest, TwoTracesAndTheDrawingOrder) {
  OpenWave("stereo.wav", 2, 44100, 20000, StereoTest);
  vsa::Repaint();
  const int d = 56, y0 = 71;
  // Both traces in the waveform panel, the second one smaller (a quarter of full scale).
  EXPECT_GT(Count(3, 54, y0 - d, 585, y0 + d + 1), 500);
  EXPECT_GT(Count(1, 54, y0 - d, 585, y0 + d + 1), 500);
  EXPECT_EQ(Count(1, 54, y0 - d, 585, y0 - d / 4 - 1), 0);
  EXPECT_GT(Count(3, 54, y0 - d, 585, y0 - d + 3), 0);
  EXPECT_GT(Count(1, 54, 157, 585, 300), 50);
  // The second trace peaks near 3 kHz.
  const double lo = std::log10(20.0), span = std::log10(22050.0) - lo;
  std::pair<int, int> peak = Peak(1, 54, 530, 157, 299);
  EXPECT_NEAR(peak.first, 54 + static_cast<int>((std::log10(3000.0) - lo) / span * 530), 1);
  // Channel 2 alone: one trace, in the first trace's colour.
  Change([](vsa::AnalysisSettings& s) { s.channel = 2; });
  vsa::Repaint();
  EXPECT_EQ(Count(1, 0, 0, 634, 324), 0);
  EXPECT_EQ(Count(3, 54, y0 - d, 585, y0 - d / 4 - 1), 0);

  // Silence: the waveform trace runs over the zero line (traces last), the spectrum trace
  // lies on the baseline and along the left axis, both drawn over by the axes.
  OpenWave("silence.wav", 1, 44100, 10000, Silence);
  vsa::Repaint();
  EXPECT_EQ(RasterPixel(300, y0), 3);
  EXPECT_EQ(RasterPixel(54, y0), 3);
  EXPECT_EQ(Count(3, 0, 150, 634, 324), 0);
  EXPECT_EQ(RasterPixel(300, 300), 0);
}

TEST_F(PainterTest, ScaleLabelsAndTimeGridFollowTheSettings) {
  struct Case {
    int waveScale;
    const char* top;
    const char* bottom;
  } scales[] = {{1, "1.000", "-1.000"}, {2, "0.500", "-0.500"}, {3, "0.333", "-0.333"}, {8, "0.125", "-0.125"}};
  for (const Case& c : scales) {
    Change([](vsa::AnalysisSettings& s) { s.waveScale = 1; });
    vsa::AnalysisSettings s = vsa::GetSettings();
    s.waveScale = c.waveScale;
    vsa::SetSettings(s);
    vsa::Repaint();
    EXPECT_TRUE(TextAt(20, 15 - 5, c.top)) << c.waveScale;
    EXPECT_TRUE(TextAt(14, 127 - 5, c.bottom)) << c.waveScale;
  }
  struct AmpCase {
    int ampScale;
    const char* top;
    int topX;
    const char* bottom;
  } amps[] = {{0, "1.000", 20, "    0"}, {1, " 0dB", 26, "-100"}, {2, " 0dB", 26, " -50"}};
  for (const AmpCase& c : amps) {
    vsa::AnalysisSettings s = vsa::GetSettings();
    s.ampScale = c.ampScale;
    vsa::SetSettings(s);
    vsa::Repaint();
    EXPECT_TRUE(TextAt(c.topX, 300 - 143 - 5, c.top)) << c.ampScale;
    EXPECT_TRUE(TextAt(c.topX, 300 - 5, c.bottom)) << c.ampScale;
  }
  // n = 256 at 44100 Hz is 5 ms: a line every 1 ms, labels 0 and 5.
  Change([](vsa::AnalysisSettings& s) {
    s.widthLog2 = 8;
    s.ampScale = 1;
  });
  vsa::Repaint();
  int lines = 0;
  for (int x = 55; x <= 584; ++x) lines += RasterPixel(x, 105) == 5;
  EXPECT_EQ(lines, 5);
  EXPECT_TRUE(TextAt(54 + static_cast<int>(5 * 530.0 * 44100 / 256 * 0.001), 129, "5"));
  // A 8000 Hz file with n = 4096 is 512 ms: a line every 50 ms, labels every 200 ms, and
  // the frequency axis ends at 4000 Hz.
  Change([](vsa::AnalysisSettings& s) { s.widthLog2 = 12; });
  OpenWave("rate8k.wav", 1, 8000, 8000, Silence);
  vsa::Repaint();
  for (int t : {0, 200, 400}) {
    char text[16];
    vsa::FormatInt(t, text);
    EXPECT_TRUE(TextAt(54 + static_cast<int>(t * 530.0 * 8000 / 4096 * 0.001), 129, text)) << t;
  }
  const double lo = std::log10(20.0), span = std::log10(4000.0) - lo;
  EXPECT_TRUE(TextAt(54 + static_cast<int>((3.0 - lo) / span * 530), 302, "1000"));
  EXPECT_EQ(Count(0, 54 + static_cast<int>((4.0 - lo) / span * 530), 302, 584, 314), 0);  // no 10000
}

TEST_F(PainterTest, UnusualRangesPaintWithoutFaults) {
  OpenWave("sine-range.wav", 1, 44100, 10000, FullScaleSine1k);
  struct Case {
    int customRange, low, high, logAxis;
  } cases[] = {
      {1, 100, 100, 1},  {1, 100, 100, 0},  {1, 5000, 100, 1},
      {1, 5000, 100, 0}, {1, -50, -10, 1},  {1, -2000000000, 2000000000, 0},
      {1, 0, 0, 1},      {1, 500, 2000, 0},
  };
  for (const Case& c : cases) {
    vsa::AnalysisSettings s = vsa::GetSettings();
    s.customRange = c.customRange;
    s.rangeLow = c.low;
    s.rangeHigh = c.high;
    s.logAxis = c.logAxis;
    vsa::SetSettings(s);
    vsa::Repaint();
    // Whatever the range, the axes and the label stay in place.
    EXPECT_EQ(RasterPixel(54, 200), 0) << c.low << ".." << c.high;
    EXPECT_TRUE(TextAt(54 + 530 + 8, 302, "Hz")) << c.low << ".." << c.high;
  }
  // 500..2000 Hz linear: span 1500 -> step 100, labels every 500 Hz.
  EXPECT_TRUE(TextAt(54, 302, "500"));
  EXPECT_TRUE(TextAt(54 + static_cast<int>(1000.0 * 530 / 1500), 302, "1500"));
  std::pair<int, int> peak = Peak(3, 54, 530, 157, 299);
  EXPECT_NEAR(peak.first, 54 + static_cast<int>(500.0 * 530 / 1500), 1);
}

}  // namespace
