// Pictures painted today against the committed ones painted before the real transform
// (tests/fixtures/pictures): every pixel and colour of analysis pictures (frame-peak scale
// of a flat spectrum too, where every level sits on a pixel boundary) and spectrograms, with
// the transform on each lane width the processor has.
#include <gtest/gtest.h>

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

// Without the settling of levels by the complex transform, the flat spectrum of a click
// under the frame-peak scale would lose pixels of its top row: the fixture can tell.
TEST_F(PictureTest, FlatPeakScaledSpectrumNeedsTheComplexTransformsLevels) {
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
  std::vector<double> fast(vsa::SpectrumTrace(0), vsa::SpectrumTrace(0) + 129);
  ASSERT_TRUE(vsa::ComputeSpectrumByComplexFft(passes));
  const double* reference = vsa::SpectrumTrace(0);
  // Flat to rounding, and the two transforms' roundings differ, within the bound.
  int differing = 0;
  for (int k = 0; k <= 128; ++k) {
    EXPECT_NEAR(fast[k], 1.0, 1e-13) << k;
    EXPECT_LE(std::fabs(fast[k] - reference[k]), vsa::SpectrumRoundingBound(0)) << k;
    if (fast[k] != reference[k]) ++differing;
  }
  EXPECT_GT(differing, 0);
  vsa::CloseAnalysis();
}

}  // namespace
