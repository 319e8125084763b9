// Pictures painted today against the committed ones painted before the real transform
// (tests/fixtures/pictures): every pixel and colour of analysis pictures (frame-peak scale
// of a flat spectrum too, where every level sits on a pixel boundary) and spectrograms, with
// the transform on each lane width the processor has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "analysis/display.h"
#include "analysis/fft.h"
#include "analysis/raster.h"
#include "tests/unit/picture_fixture.h"
#include "tests/unit/png_reader.h"
#include "tests/unit/test_util.h"

namespace {

class PictureTest : public ::testing::Test {
 protected:
  void SetUp() override { vsa::DisplayStartup(); }
  void TearDown() override {
    vsa::ForceRealFftLanes(0);
    vsa::DisplayShutdown();
  }

  // The raster's visible part against the committed picture NAME.png.
  static void ExpectPicture(const std::string& name) {
    const vsa_test::DecodedPng png =
        vsa_test::DecodePng(vsa_test::ReadBytes(vsa_test::SourcePath("tests/fixtures/pictures/" + name + ".png")));
    ASSERT_TRUE(png.ok) << png.error;
    const vsa::Raster& r = vsa::GetRaster();
    ASSERT_EQ(png.width, static_cast<uint32_t>(r.visibleWidth));
    ASSERT_EQ(png.height, static_cast<uint32_t>(r.visibleHeight));
    ASSERT_EQ(png.palette.size(), 3u * 256);
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(png.palette[3 * i + 0], r.colours[4 * i + 2]) << "colour " << i;
      ASSERT_EQ(png.palette[3 * i + 1], r.colours[4 * i + 1]) << "colour " << i;
      ASSERT_EQ(png.palette[3 * i + 2], r.colours[4 * i + 0]) << "colour " << i;
    }
    int differing = 0;
    std::string first;
    for (uint32_t y = 0; y < png.height; ++y) {
      for (uint32_t x = 0; x < png.width; ++x) {
        const uint8_t want = png.pixels[y * png.width + x];
        const uint8_t got = vsa::RasterPixel(static_cast<int>(x), static_cast<int>(y));
        if (want != got && differing++ < 5)
          first += " (" + std::to_string(x) + "," + std::to_string(y) + "): " + std::to_string(got) + " not " +
                   std::to_string(want);
      }
    }
    EXPECT_EQ(differing, 0) << "pixels differ, first:" << first;
  }

  static std::vector<int> Lanes() {
    std::vector<int> lanes = {1, 2};
    if (vsa::ForceRealFftLanes(4)) lanes.push_back(4);
    vsa::ForceRealFftLanes(0);
    return lanes;
  }
};

TEST_F(PictureTest, AnalysisPicturesStayTheSame) {
  const std::string wave = vsa_test::ScratchPath("picture.wav");
  for (int lanes : Lanes()) {
    ASSERT_TRUE(vsa::ForceRealFftLanes(lanes));
    for (const picture_fixture::AnalysisCase& c : picture_fixture::kAnalysisCases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << lanes << " lanes");
      ASSERT_TRUE(vsa_test::WriteBytes(wave, picture_fixture::WaveFile(picture_fixture::MakeSignal(c.signal))));
      ASSERT_TRUE(picture_fixture::PaintAnalysisCase(c, wave));
      ExpectPicture(c.name);
    }
  }
}

TEST_F(PictureTest, SpectrogramsStayTheSame) {
  const std::string wave = vsa_test::ScratchPath("picture.wav");
  for (int lanes : Lanes()) {
    ASSERT_TRUE(vsa::ForceRealFftLanes(lanes));
    for (const picture_fixture::SpectrogramCase& c : picture_fixture::kSpectrogramCases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << lanes << " lanes");
      ASSERT_TRUE(vsa_test::WriteBytes(wave, picture_fixture::WaveFile(picture_fixture::MakeSignal(c.signal))));
      ASSERT_EQ(picture_fixture::PaintSpectrogramCase(c, wave), vsa::SPECTROGRAM_OK);
      ExpectPicture(c.name);
    }
  }
}

// A click's flat spectrum: every bin ties with the strongest within rounding, so the
// magnitudes are the complex transform's (the real transform's alone would pick other bins
// and lose pixels of the top row under the frame-peak scale; the fixture above can tell).
TEST_F(PictureTest, FlatSpectrumTakesTheComplexTransformsMagnitudes) {
  const picture_fixture::AnalysisCase& c = picture_fixture::kAnalysisCases[3];
  ASSERT_STREQ(c.name, "impulses_256_hanning_linear_peak");
  const std::string wave = vsa_test::ScratchPath("picture.wav");
  ASSERT_TRUE(vsa_test::WriteBytes(wave, picture_fixture::WaveFile(picture_fixture::MakeSignal(c.signal))));
  ASSERT_TRUE(picture_fixture::PaintAnalysisCase(c, wave));
  ASSERT_TRUE(vsa::OpenAnalysis(wave.c_str()));
  vsa::SetPosition(c.position);
  const int passes = vsa::PassCount();
  ASSERT_TRUE(vsa::ReadFrame(passes));
  ASSERT_TRUE(vsa::ComputeSpectrum(passes));
  const std::vector<double> got(vsa::SpectrumTrace(0), vsa::SpectrumTrace(0) + 129);
  EXPECT_EQ(vsa::SpectrumRoundingBound(0), 0.0);
  ASSERT_TRUE(vsa::ComputeSpectrumByComplexFft(passes));
  EXPECT_EQ(got, std::vector<double>(vsa::SpectrumTrace(0), vsa::SpectrumTrace(0) + 129));
  // The real transform of the same frame: flat too, within rounding of the reference, not
  // the same bits.
  const vsa::RealFft* fft = vsa::GetRealFft(8, vsa::WINDOW_HANNING);
  std::vector<double> scratch(vsa::RealFftScratchDoubles(8)), fast(129);
  vsa::WindowedMagnitudes(fft, vsa::TimeTrace(0), scratch.data(), fast.data());
  const double peak = *std::max_element(fast.begin(), fast.end() - 1);
  int differing = 0;
  for (int k = 0; k <= 128; ++k) {
    EXPECT_NEAR(fast[k] / peak, got[k], 1e-13) << k;
    if (fast[k] / peak != got[k]) ++differing;
  }
  EXPECT_GT(differing, 0);
  vsa::CloseAnalysis();
}

// A level on a pixel boundary (a constant of 8192 through the rectangular window on the
// linear scale: bin 0 is exactly 1, where the top row begins) is painted from the complex
// transform's magnitudes; levels clear of every boundary keep the real transform's.
TEST_F(PictureTest, LevelOnAPixelBoundaryTakesTheComplexTransformsMagnitudes) {
  const std::string wave = vsa_test::ScratchPath("picture.wav");
  for (int constant = 0; constant <= 1; ++constant) {
    SCOPED_TRACE(constant ? "constant" : "sweep");
    picture_fixture::Wave w = constant ? picture_fixture::Wave{44100, 1, 16, 1, {}}
                                       : picture_fixture::MakeSignal(picture_fixture::SWEEP_16_MONO);
    if (constant)
      for (int j = 0; j < 16384; ++j) picture_fixture::PutSample(w, 0.25);
    ASSERT_TRUE(vsa_test::WriteBytes(wave, picture_fixture::WaveFile(w)));
    ASSERT_TRUE(vsa::OpenAnalysis(wave.c_str()));
    vsa::AnalysisSettings s = vsa::GetSettings();
    s.widthLog2 = 10;
    s.window = vsa::WINDOW_RECT;
    s.ampScale = 0;
    s.normalization = 1;
    vsa::SetSettings(s);
    vsa::SetPosition(3000);
    ASSERT_TRUE(vsa::ReadFrame(1));
    ASSERT_TRUE(vsa::ComputeSpectrum(1));
    EXPECT_GT(vsa::SpectrumRoundingBound(0), 0.0);
    if (constant) {
      EXPECT_EQ(vsa::SpectrumTrace(0)[0], 1.0);
    }
    vsa::Repaint();
    if (constant)
      EXPECT_EQ(vsa::SpectrumRoundingBound(0), 0.0);
    else
      EXPECT_GT(vsa::SpectrumRoundingBound(0), 0.0);
    vsa::CloseAnalysis();
  }
}

// Under the frame-peak scale the second trace is scaled by the larger of the two peaks:
// equal channels leave that to the rounding, so the complex transform decides; on a fixed
// scale nothing depends on it.
TEST_F(PictureTest, EqualPeaksOfTheTwoTracesTakeTheComplexTransformsMagnitudes) {
  picture_fixture::Wave w = {44100, 2, 16, 1, {}};
  uint32_t seed = 99;
  for (int j = 0; j < 16384; ++j) {
    seed = seed * 1664525u + 1013904223u;
    const double v = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    picture_fixture::PutSample(w, v);
    picture_fixture::PutSample(w, v);
  }
  const std::string wave = vsa_test::ScratchPath("picture.wav");
  ASSERT_TRUE(vsa_test::WriteBytes(wave, picture_fixture::WaveFile(w)));
  ASSERT_TRUE(vsa::OpenAnalysis(wave.c_str()));
  for (int normalization : {0, 1}) {
    SCOPED_TRACE(normalization);
    vsa::AnalysisSettings s = vsa::GetSettings();
    s.normalization = normalization;
    vsa::SetSettings(s);
    vsa::SetPosition(1000);
    ASSERT_TRUE(vsa::ReadFrame(2));
    ASSERT_TRUE(vsa::ComputeSpectrum(2));
    if (normalization == 0)
      EXPECT_EQ(vsa::SpectrumRoundingBound(1), 0.0);
    else
      EXPECT_GT(vsa::SpectrumRoundingBound(1), 0.0);
  }
  vsa::CloseAnalysis();
}

}  // namespace
