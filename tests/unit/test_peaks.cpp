// Peak readout: a full-scale tone on a bin centre and between bins, through the real
// analysis, and the spectra that have no peak to refine.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analysis/display.h"
#include "analysis/analysis_state.h"
#include "analysis/fft.h"
#include "analysis/painter.h"
#include "analysis/peaks.h"
#include "analysis/raster.h"
#include "tests/unit/test_util.h"

namespace {

const double kRate = 44100.0;
const int kN = 4096;
const double kBinHz = kRate / kN;

// Opens a one-second mono tone of amplitude 32767 and analyses its first frame.
void AnalyseTone(double frequency, int window) {
  vsa::CloseAnalysis();  // Windows refuses to rewrite a file that is open
  std::vector<uint8_t> data;
  for (int j = 0; j < 44100; ++j) {
    double v = std::lround(32767.0 * std::sin(2.0 * M_PI * frequency * j / kRate));
    vsa_test::PutU16(data, static_cast<uint16_t>(static_cast<int16_t>(v)));
  }
  std::string path = vsa_test::ScratchPath("peak-tone.wav");
  ASSERT_TRUE(vsa_test::WriteBytes(path, vsa_test::MakeWave(1, 1, 44100, 16, data)));
  ASSERT_TRUE(vsa::OpenAnalysis(path.c_str()));
  vsa::AnalysisSettings s = vsa::GetSettings();
  s.window = window;
  s.widthLog2 = 12;
  s.normalization = 1;
  vsa::SetSettings(s);
  vsa::Repaint();
}

double Db(double m) { return 20.0 * std::log10(m); }

class PeakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vsa::DisplayStartup();
    vsa::ResizeRaster(vsa::STANDARD_VIEW_WIDTH, vsa::STANDARD_VIEW_HEIGHT);
  }
  void TearDown() override {
    vsa::CloseAnalysis();
    vsa::DisplayShutdown();
  }
};

TEST_F(PeakTest, ToneOnABinCentreAndBetweenBins) {
  struct Case {
    double bins;  // the tone's frequency in bins
    int window;
  };
  const Case cases[] = {
      {114.0, vsa::WINDOW_HANNING},  {114.5, vsa::WINDOW_HANNING},  {114.25, vsa::WINDOW_HANNING},
      {114.5, vsa::WINDOW_BLACKMAN}, {371.8, vsa::WINDOW_BLACKMAN}, {114.5, vsa::WINDOW_HAMMING},
  };
  double centreLevel[4] = {0, 0, 0, 0};
  for (const Case& c : cases) {
    const double frequency = c.bins * kBinHz;
    SCOPED_TRACE(testing::Message() << frequency << " Hz, window " << c.window);
    AnalyseTone(frequency, c.window);
    const double* trace = vsa::SpectrumTrace(0);
    vsa::PeakReading peak;
    ASSERT_TRUE(vsa::FindPeak(trace, kN / 2, kRate, &peak));
    EXPECT_NEAR(peak.frequencyHz, frequency, 0.1 * kBinHz);
    EXPECT_NEAR(peak.bin, c.bins, 0.5);
    EXPECT_DOUBLE_EQ(peak.frequencyHz, (peak.bin + peak.offsetBins) * kBinHz);
    // Never below the strongest bin the analysis computed, and on a bin centre that bin.
    EXPECT_GE(peak.levelDb, Db(trace[peak.bin]) - 1e-9);
    if (c.bins == std::floor(c.bins)) {
      EXPECT_NEAR(peak.levelDb, Db(trace[peak.bin]), 1e-6);
      // Hanning with n x 8192 puts a full-scale tone at the top of the scale.
      EXPECT_NEAR(peak.levelDb, 0.0, 0.05);
      centreLevel[c.window] = peak.levelDb;
    } else if (c.window == vsa::WINDOW_HANNING) {
      // Between bins the lobe's top is found again, well above the bins themselves
      // (1.4 dB below at the midpoint).
      EXPECT_NEAR(peak.levelDb, centreLevel[c.window], 0.5);
    }
  }
  // The exact frequency of the midpoint case named in the requirements.
  AnalyseTone(1232.775878937, vsa::WINDOW_HANNING);
  vsa::PeakReading peak;
  ASSERT_TRUE(vsa::FindPeak(vsa::SpectrumTrace(0), kN / 2, kRate, &peak));
  EXPECT_NEAR(peak.frequencyHz, 1232.775878937, 0.1 * kBinHz);
  EXPECT_NEAR(std::fabs(peak.offsetBins), 0.5, 0.1);
}

TEST(Peaks, SpectraWithoutARefinablePeak) {
  struct Case {
    const char* name;
    std::vector<double> magnitudes;
    bool found;
    int bin;
    bool refined;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {"silence", {0, 0, 0, 0}, false, -1, false},
      {"not numbers", {nan, -1, nan, 0}, false, -1, false},
      {"DC strongest", {1.0, 0.5, 0.1, 0.1}, true, 0, false},
      {"last bin strongest", {0.1, 0.2, 0.3, 0.9}, true, 3, false},
      {"neighbour at zero", {0.1, 0.0, 0.8, 0.4}, true, 2, false},
      {"NaN beside", {0.1, 0.3, 0.8, nan, 0.1}, true, 2, false},
      {"plain lobe", {0.1, 0.4, 0.8, 0.6, 0.1}, true, 2, true},
  };
  for (const Case& c : cases) {
    vsa::PeakReading peak;
    EXPECT_EQ(vsa::FindPeak(c.magnitudes.data(), static_cast<int>(c.magnitudes.size()), 8000.0, &peak), c.found)
        << c.name;
    EXPECT_EQ(peak.bin, c.bin) << c.name;
    EXPECT_EQ(peak.offsetBins != 0.0, c.refined) << c.name;
    EXPECT_LE(std::fabs(peak.offsetBins), 0.5) << c.name;
    if (c.found && !c.refined) {
      EXPECT_DOUBLE_EQ(peak.levelDb, Db(c.magnitudes[c.bin])) << c.name;
    }
  }
  vsa::PeakReading peak;
  EXPECT_FALSE(vsa::FindPeak(nullptr, 4, 8000.0, &peak));
}

}  // namespace
