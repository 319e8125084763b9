// The whole-file spectrogram on synthetic signals: ridges where the axis puts their
// frequencies, levels relative to full scale, silence, panels per channel, short files,
// and the command's options, errors and output file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "analysis/analysis_state.h"
#include "analysis/fft.h"
#include "analysis/raster.h"
#include "analysis/spectrogram.h"
#include "audio/sample_source.h"
#include "platform/platform.h"
#include "tests/unit/png_reader.h"
#include "tests/unit/test_util.h"
#include "tools/commands.h"
// vsatool's sources are not part of the core library; the command is built in here.
#include "tools/spectrogram.cpp"

namespace {

const double kPi = 3.14159265358979323846;

struct SampleFormat {
  const char* name;
  uint16_t tag;
  uint16_t bits;
};
const SampleFormat kInt8 = {"8-bit", 1, 8};
const SampleFormat kInt16 = {"16-bit", 1, 16};
const SampleFormat kInt24 = {"24-bit", 1, 24};
const SampleFormat kInt32 = {"32-bit", 1, 32};
const SampleFormat kFloat32 = {"float", 3, 32};
const SampleFormat kExtensible16 = {"extensible 16-bit", 0xFFFE, 16};

typedef std::function<double(int channel, uint32_t frame)> Signal;

// A WAVE file of `frames` frames whose samples (full scale 1.0) come from `signal`.
std::string WriteSignal(const std::string& name, const SampleFormat& f, int channels, uint32_t rate, uint32_t frames,
                        const Signal& signal) {
  std::vector<uint8_t> data;
  data.reserve(static_cast<size_t>(frames) * channels * (f.bits / 8));
  for (uint32_t j = 0; j < frames; ++j)
    for (int c = 0; c < channels; ++c) {
      double v = signal(c, j);
      v = v > 1 ? 1 : v < -1 ? -1 : v;
      if (f.tag == 3) {
        float x = static_cast<float>(v);
        uint32_t u;
        memcpy(&u, &x, 4);
        vsa_test::PutU32(data, u);
      } else if (f.bits == 8) {
        data.push_back(static_cast<uint8_t>(128 + lround(v * 127)));
      } else if (f.bits == 16) {
        vsa_test::PutU16(data, static_cast<uint16_t>(lround(v * 32767)));
      } else if (f.bits == 24) {
        const uint32_t u = static_cast<uint32_t>(lround(v * 8388607));
        data.push_back(static_cast<uint8_t>(u));
        data.push_back(static_cast<uint8_t>(u >> 8));
        data.push_back(static_cast<uint8_t>(u >> 16));
      } else {
        vsa_test::PutU32(data, static_cast<uint32_t>(static_cast<int32_t>(llround(v * 2147483647.0))));
      }
    }
  std::string path = vsa_test::ScratchPath(name);
  EXPECT_TRUE(vsa_test::WriteBytes(path, vsa_test::MakeWave(f.tag, static_cast<uint16_t>(channels), rate, f.bits, data,
                                                            f.tag == 0xFFFE ? 1 : 1)));
  return path;
}

vsa::SpectrogramOptions SmallPicture(int fftLog2, bool linear) {
  vsa::SpectrogramOptions o = vsa::DefaultSpectrogramOptions();
  o.width = 420;
  o.height = 220;
  o.fftLog2 = fftLog2;
  o.linear = linear ? 1 : 0;
  return o;
}

// The row of the strongest colour in a plot column (the middle of a run of equal ones).
int RidgeRow(const vsa::SpectrogramPanel& p, int column) {
  int best = -1, first = 0, last = 0;
  for (int y = 0; y < p.height; ++y) {
    const int v = vsa::RasterPixel(p.left + column, p.top + y);
    if (v > best) {
      best = v;
      first = last = y;
    } else if (v == best && last == y - 1) {
      last = y;
    }
  }
  return (first + last) / 2;
}

int StrongestIndex(const vsa::SpectrogramPanel& p) {
  int best = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) best = std::max<int>(best, vsa::RasterPixel(p.left + x, p.top + y));
  return best;
}

class SpectrogramTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(vsa::AllocFftTables()); }
  void TearDown() override {
    vsa::DestroyRaster();
    vsa::FreeFftTables();
  }
};

TEST_F(SpectrogramTest, AxisFollowsItsScale) {
  for (int linear = 0; linear <= 1; ++linear) {
    vsa::SpectrogramAxis axis = {300, linear, linear ? 0.0 : 20.0, 22050.0};
    for (double hz : {25.0, 100.0, 1000.0, 5000.0, 10000.0, 22000.0}) {
      const double t = linear ? hz / 22050.0 : std::log(hz / 20.0) / std::log(22050.0 / 20.0);
      EXPECT_EQ(vsa::SpectrogramRowForFrequency(axis, hz), static_cast<int>(std::floor((1 - t) * 300))) << hz;
      const int row = vsa::SpectrogramRowForFrequency(axis, hz);
      EXPECT_LE(vsa::SpectrogramFrequencyAt(axis, row + 1), hz);
      EXPECT_GE(vsa::SpectrogramFrequencyAt(axis, row), hz);
    }
  }
}

TEST_F(SpectrogramTest, ColourScaleGetsLighterStepByStep) {
  // CIE lightness of each step from its sRGB colour.
  auto lightness = [](const uint8_t rgb[3]) {
    double lin[3];
    for (int i = 0; i < 3; ++i) {
      const double c = rgb[i] / 255.0;
      lin[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    const double y = 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2];
    return y > 0.008856 ? 116 * std::cbrt(y) - 16 : 903.3 * y;
  };
  double previous = -1;
  for (int i = 0; i < vsa::SPECTROGRAM_COLOUR_COUNT; ++i) {
    uint8_t rgb[3];
    vsa::SpectrogramColour(i, rgb);
    const double l = lightness(rgb);
    EXPECT_GT(l, previous) << "step " << i;
    previous = l;
  }
  EXPECT_EQ(vsa::SpectrogramColourIndex(-1000, 120), vsa::SPECTROGRAM_FIRST_COLOUR);
  EXPECT_EQ(vsa::SpectrogramColourIndex(3, 120), vsa::SPECTROGRAM_FIRST_COLOUR + vsa::SPECTROGRAM_COLOUR_COUNT - 1);
}

TEST_F(SpectrogramTest, FrameLevelsMatchADirectTransform) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<double> uniform(-1, 1);
  for (int log2n : {8, 11, 13}) {
    for (int window : {vsa::WINDOW_HANNING, vsa::WINDOW_HAMMING, vsa::WINDOW_BLACKMAN, vsa::WINDOW_RECT}) {
      SCOPED_TRACE(testing::Message() << "n = " << (1 << log2n) << ", window " << window);
      const int n = 1 << log2n;
      std::vector<double> x(n), weights(n, 1.0), db(n / 2 + 1);
      for (double& v : x) v = uniform(rng);
      vsa::ApplyWindow(weights.data(), n, window);
      double sum = 0;
      for (double w : weights) sum += w;
      ASSERT_TRUE(vsa::SpectrogramFrameLevels(x.data(), log2n, window, db.data()));
      std::vector<int> bins = {0, 1, n / 6, n / 2 - 1, n / 2};
      for (int i = 0; i < 20; ++i) bins.push_back(static_cast<int>(rng() % (n / 2 + 1)));
      for (int k : bins) {
        double re = 0, im = 0;
        for (int j = 0; j < n; ++j) {
          const double a = -2 * kPi * static_cast<double>(j) * k / n;
          re += x[j] * weights[j] * std::cos(a);
          im += x[j] * weights[j] * std::sin(a);
        }
        const double expected = 10 * std::log10((re * re + im * im) / (sum / 2 * sum / 2));
        EXPECT_NEAR(db[k], expected, 1e-6) << "bin " << k;
      }
    }
  }
  std::vector<double> x(1 << 14), db((1 << 13) + 1);
  EXPECT_FALSE(vsa::SpectrogramFrameLevels(x.data(), 7, vsa::WINDOW_HANNING, db.data()));
  EXPECT_FALSE(vsa::SpectrogramFrameLevels(x.data(), 14, vsa::WINDOW_HANNING, db.data()));
}

TEST_F(SpectrogramTest, ThreeTonesInTurnLieOnTheirRows) {
  const uint32_t rate = 44100, frames = 3 * rate;
  const double tones[3] = {1000, 5000, 10000};
  std::string in = WriteSignal("tones.wav", kInt16, 1, rate, frames, [&](int, uint32_t j) {
    return 0.5 * std::sin(2 * kPi * tones[j * 3 / frames] * j / rate);
  });
  struct Case {
    int fftLog2;
    bool linear;
  } cases[] = {{10, false}, {10, true}, {8, false}, {13, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "fft 2^" << c.fftLog2 << (c.linear ? " linear" : " log"));
    vsa::SpectrogramPicture pic;
    ASSERT_EQ(vsa::DrawSpectrogram(in.c_str(), SmallPicture(c.fftLog2, c.linear), &pic), vsa::SPECTROGRAM_OK);
    ASSERT_EQ(pic.panelCount, 1);
    const vsa::SpectrogramPanel& p = pic.panels[0];
    const double binHz = static_cast<double>(rate) / (1 << c.fftLog2);
    // Columns whose transforms may reach over a change of tone are left out.
    const double framesPerColumn = static_cast<double>(frames) / p.width;
    const int margin = 2 + static_cast<int>((1 << c.fftLog2) / framesPerColumn);
    int checked = 0;
    for (int x = 0; x < p.width; ++x) {
      const int segment = x * 3 / p.width;
      const int fromEdge = std::min(std::abs(x - p.width / 3), std::abs(x - 2 * p.width / 3));
      if (fromEdge < margin) continue;
      const double f = tones[segment];
      const int row = RidgeRow(p, x);
      ASSERT_GE(row, vsa::SpectrogramRowForFrequency(pic.axis, f + binHz)) << "column " << x;
      ASSERT_LE(row, vsa::SpectrogramRowForFrequency(pic.axis, f - binHz)) << "column " << x;
      ++checked;
    }
    EXPECT_GT(checked, p.width / 2);
  }
}

TEST_F(SpectrogramTest, SweepRisesMonotonically) {
  const uint32_t rate = 32000, frames = 2 * rate;
  // Linear chirp 300 Hz .. 12 kHz: phase = 2 pi (f0 t + (f1 - f0) t^2 / 2T).
  std::string in = WriteSignal("sweep.wav", kInt16, 1, rate, frames, [&](int, uint32_t j) {
    const double t = static_cast<double>(j) / rate, total = static_cast<double>(frames) / rate;
    return 0.7 * std::sin(2 * kPi * (300 * t + (12000 - 300) * t * t / (2 * total)));
  });
  for (bool linear : {false, true}) {
    SCOPED_TRACE(linear ? "linear" : "log");
    vsa::SpectrogramPicture pic;
    ASSERT_EQ(vsa::DrawSpectrogram(in.c_str(), SmallPicture(10, linear), &pic), vsa::SPECTROGRAM_OK);
    const vsa::SpectrogramPanel& p = pic.panels[0];
    int previous = p.height;
    for (int x = 0; x < p.width; ++x) {
      const int row = RidgeRow(p, x);
      ASSERT_LE(row, previous) << "column " << x;
      previous = row;
    }
    EXPECT_GE(RidgeRow(p, 0), vsa::SpectrogramRowForFrequency(pic.axis, 500));
    EXPECT_LE(RidgeRow(p, p.width - 1), vsa::SpectrogramRowForFrequency(pic.axis, 11500));
  }
}

TEST_F(SpectrogramTest, SilenceIsTheBottomColourInEverySampleFormat) {
  for (const SampleFormat& f : {kInt8, kInt16, kInt24, kInt32, kFloat32, kExtensible16}) {
    SCOPED_TRACE(f.name);
    std::string in = WriteSignal("silence.wav", f, 2, 8000, 12000, [](int, uint32_t) { return 0.0; });
    vsa::SpectrogramPicture pic;
    ASSERT_EQ(vsa::DrawSpectrogram(in.c_str(), SmallPicture(9, false), &pic), vsa::SPECTROGRAM_OK);
    ASSERT_EQ(pic.panelCount, 2);
    for (int i = 0; i < 2; ++i) {
      const vsa::SpectrogramPanel& p = pic.panels[i];
      for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
          ASSERT_EQ(vsa::RasterPixel(p.left + x, p.top + y), vsa::SPECTROGRAM_FIRST_COLOUR) << x << "," << y;
    }
  }
}

TEST_F(SpectrogramTest, ToneLevelsAreRelativeToFullScale) {
  // A tone on a bin centre: the strongest colour is the one of its level, within 1 dB.
  const uint32_t rate = 44100;
  const int log2n = 10;
  const double hz = 64.0 * rate / (1 << log2n);
  struct Case {
    const SampleFormat* format;
    int window;
    double levelDb;
  } cases[] = {
      {&kInt16, vsa::WINDOW_HANNING, 0},   {&kInt24, vsa::WINDOW_HAMMING, 0},  {&kFloat32, vsa::WINDOW_BLACKMAN, 0},
      {&kInt32, vsa::WINDOW_RECT, 0},      {&kInt8, vsa::WINDOW_HANNING, 0},   {&kInt16, vsa::WINDOW_BLACKMAN, -6},
      {&kFloat32, vsa::WINDOW_HANNING, -20}, {&kInt24, vsa::WINDOW_RECT, -33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format->name << ", window " << c.window << ", " << c.levelDb << " dB");
    const double amplitude = std::pow(10.0, c.levelDb / 20);
    std::string in = WriteSignal("level.wav", *c.format, 1, rate, rate / 2, [&](int, uint32_t j) {
      return amplitude * std::sin(2 * kPi * hz * j / rate);
    });
    vsa::SpectrogramOptions o = SmallPicture(log2n, true);
    o.window = c.window;
    o.rangeDb = 40;  // 0.16 dB per colour step
    vsa::SpectrogramPicture pic;
    ASSERT_EQ(vsa::DrawSpectrogram(in.c_str(), o, &pic), vsa::SPECTROGRAM_OK);
    const int strongest = StrongestIndex(pic.panels[0]);
    EXPECT_GE(strongest, vsa::SpectrogramColourIndex(c.levelDb - 1, o.rangeDb));
    EXPECT_LE(strongest, vsa::SpectrogramColourIndex(c.levelDb + 0.2, o.rangeDb));
  }
}

TEST_F(SpectrogramTest, OnePanelPerChannelOrTheChosenOne) {
  // Channel k carries a tone of k kHz, so each panel shows which channel it read.
  auto tone = [](int c, uint32_t j) { return 0.5 * std::sin(2 * kPi * 1000.0 * (c + 1) * j / 44100); };
  std::string mono = WriteSignal("mono.wav", kInt16, 1, 44100, 30000, tone);
  std::string six = WriteSignal("six.wav", kInt24, 6, 44100, 30000, tone);
  struct Case {
    const std::string* file;
    int channel;
    int panels;
  } cases[] = {{&mono, 0, 1}, {&six, 0, 6}, {&six, 4, 1}, {&six, 6, 1}, {&mono, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << *c.file << " channel " << c.channel);
    vsa::SpectrogramOptions o = SmallPicture(10, true);
    o.height = 600;
    o.channel = c.channel;
    vsa::SpectrogramPicture pic;
    ASSERT_EQ(vsa::DrawSpectrogram(c.file->c_str(), o, &pic), vsa::SPECTROGRAM_OK);
    ASSERT_EQ(pic.panelCount, c.panels);
    for (int i = 0; i < pic.panelCount; ++i) {
      const vsa::SpectrogramPanel& p = pic.panels[i];
      EXPECT_EQ(p.channel, c.channel == 0 ? i + 1 : c.channel);
      if (i > 0) {
        EXPECT_GT(p.top, pic.panels[i - 1].top + pic.panels[i - 1].height);
      }
      const double hz = 1000.0 * p.channel;
      const int row = RidgeRow(p, p.width / 2);
      EXPECT_GE(row, vsa::SpectrogramRowForFrequency(pic.axis, hz + 43.1)) << "panel " << i;
      EXPECT_LE(row, vsa::SpectrogramRowForFrequency(pic.axis, hz - 43.1)) << "panel " << i;
    }
  }
}

TEST_F(SpectrogramTest, ShortFileColumnsComeFromTheirOwnPart) {
  // Far fewer frames than columns times the transform: silence, then a tone from the middle.
  const uint32_t frames = 6000, onset = 3000;
  const int log2n = 10, n = 1 << log2n;
  std::string in = WriteSignal("short.wav", kInt16, 1, 44100, frames, [&](int, uint32_t j) {
    return j < onset ? 0.0 : 0.5 * std::sin(2 * kPi * 3000.0 * j / 44100);
  });
  vsa::SpectrogramPicture pic;
  ASSERT_EQ(vsa::DrawSpectrogram(in.c_str(), SmallPicture(log2n, true), &pic), vsa::SPECTROGRAM_OK);
  const vsa::SpectrogramPanel& p = pic.panels[0];
  int silent = 0, sounding = 0;
  for (int x = 0; x < p.width; ++x) {
    const double centre = (x + 0.5) * frames / p.width;
    int strongest = 0;
    for (int y = 0; y < p.height; ++y) strongest = std::max<int>(strongest, vsa::RasterPixel(p.left + x, p.top + y));
    if (centre + n / 2 + 2 < onset) {
      ASSERT_EQ(strongest, vsa::SPECTROGRAM_FIRST_COLOUR) << "column " << x;
      ++silent;
    } else if (centre - n / 2 - 2 > onset) {
      ASSERT_GE(strongest, vsa::SpectrogramColourIndex(-10, 120)) << "column " << x;
      ++sounding;
    }
  }
  EXPECT_GT(silent, p.width / 5);
  EXPECT_GT(sounding, p.width / 5);
}

TEST_F(SpectrogramTest, RefusedFilesAndOptions) {
  auto tone = [](int, uint32_t j) { return 0.3 * std::sin(j * 0.1); };
  std::string stereo = WriteSignal("ok.wav", kInt16, 2, 44100, 20000, tone);
  std::string slow = WriteSignal("slow.wav", kInt16, 1, 7999, 20000, tone);
  std::string shortOne = WriteSignal("short1.wav", kInt16, 1, 44100, 1000, tone);
  std::string many = WriteSignal("many.wav", kInt8, 20, 8000, 3000, tone);
  std::string text = vsa_test::ScratchPath("text.wav");
  vsa_test::WriteBytes(text, std::vector<uint8_t>(500, 'a'));
  std::string missing = vsa_test::ScratchPath("missing.wav");
  vsa::SpectrogramOptions good = SmallPicture(10, false);
  auto with = [&](std::function<void(vsa::SpectrogramOptions&)> edit) {
    vsa::SpectrogramOptions o = good;
    edit(o);
    return o;
  };
  struct Case {
    const char* what;
    const std::string* file;
    vsa::SpectrogramOptions options;
    int error;
  } cases[] = {
      {"missing file", &missing, good, vsa::SPECTROGRAM_CANNOT_OPEN},
      {"not a WAVE file", &text, good, vsa::SPECTROGRAM_UNSUPPORTED},
      {"rate below 8000 Hz", &slow, good, vsa::SPECTROGRAM_UNSUPPORTED},
      {"shorter than one transform", &shortOne, good, vsa::SPECTROGRAM_TOO_SHORT},
      {"channel 3 of 2", &stereo, with([](vsa::SpectrogramOptions& o) { o.channel = 3; }), vsa::SPECTROGRAM_NO_SUCH_CHANNEL},
      {"20 panels in 220 rows", &many, with([](vsa::SpectrogramOptions& o) { o.fftLog2 = 8; }),
       vsa::SPECTROGRAM_TOO_MANY_PANELS},
      {"transform of 128", &stereo, with([](vsa::SpectrogramOptions& o) { o.fftLog2 = 7; }), vsa::SPECTROGRAM_BAD_OPTIONS},
      {"transform of 16384", &stereo, with([](vsa::SpectrogramOptions& o) { o.fftLog2 = 14; }), vsa::SPECTROGRAM_BAD_OPTIONS},
      {"too narrow", &stereo, with([](vsa::SpectrogramOptions& o) { o.width = 100; }), vsa::SPECTROGRAM_BAD_OPTIONS},
      {"range 5 dB", &stereo, with([](vsa::SpectrogramOptions& o) { o.rangeDb = 5; }), vsa::SPECTROGRAM_BAD_OPTIONS},
      {"unknown window", &stereo, with([](vsa::SpectrogramOptions& o) { o.window = 9; }), vsa::SPECTROGRAM_BAD_OPTIONS},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vsa::DrawSpectrogram(c.file->c_str(), c.options, nullptr), c.error) << c.what;
    EXPECT_STRNE(vsa::SpectrogramErrorText(c.error), vsa::SpectrogramErrorText(vsa::SPECTROGRAM_OK));
  }
  // The same 20 channels fit once the picture is tall enough.
  vsa::SpectrogramOptions tall = with([](vsa::SpectrogramOptions& o) {
    o.fftLog2 = 8;
    o.height = 1200;
  });
  vsa::SpectrogramPicture pic;
  EXPECT_EQ(vsa::DrawSpectrogram(many.c_str(), tall, &pic), vsa::SPECTROGRAM_OK);
  EXPECT_EQ(pic.panelCount, 20);
}

TEST_F(SpectrogramTest, DataChunkLongerThanTheFileIsDrawnForWhatIsThere) {
  std::string in = WriteSignal("cut.wav", kInt16, 1, 44100, 20000, [](int, uint32_t j) { return 0.5 * std::sin(j * 0.3); });
  std::vector<uint8_t> bytes = vsa_test::ReadBytes(in);
  bytes.resize(bytes.size() - 10001);  // half a frame short as well
  ASSERT_TRUE(vsa_test::WriteBytes(in, bytes));
  vsa::SpectrogramPicture pic;
  ASSERT_EQ(vsa::DrawSpectrogram(in.c_str(), SmallPicture(10, false), &pic), vsa::SPECTROGRAM_OK);
  EXPECT_EQ(pic.totalFrames, 20000u - 5001u);
}

// The window and the picture take the same files, and drawing one leaves the window's
// source as it was.
TEST_F(SpectrogramTest, TakesTheFilesTheAnalysisTakesAndLeavesItsSourceAlone) {
  vsa::InitAnalysis();
  struct Case {
    const char* label;
    uint16_t tag, channels;
    uint32_t rate;
    uint16_t bits;
  } cases[] = {
      {"8-bit", 1, 1, 8000, 8},         {"16-bit stereo", 1, 2, 44100, 16}, {"24-bit", 1, 1, 48000, 24},
      {"32-bit", 1, 2, 22050, 32},      {"float", 3, 1, 44100, 32},         {"extensible", 0xFFFE, 2, 44100, 16},
      {"7999 Hz", 1, 2, 7999, 16},      {"ADPCM tag", 2, 1, 44100, 16},     {"MPEG tag", 0x55, 2, 44100, 16},
      {"40-bit", 1, 1, 44100, 40},      {"48-bit float", 3, 1, 44100, 48},
  };
  const std::string path = vsa_test::ScratchPath("agree.wav");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const uint32_t frames = 9000;  // over the analysis' 8000 and one transform
    ASSERT_TRUE(vsa_test::WriteBytes(
        path, vsa_test::MakeWave(c.tag, c.channels, c.rate, c.bits,
                                 std::vector<uint8_t>(static_cast<size_t>(frames) * c.channels * (c.bits / 8), 0x40))));
    const bool analysed = vsa::OpenAnalysis(path.c_str());
    vsa::CloseAnalysis();
    const int drawn = vsa::DrawSpectrogram(path.c_str(), SmallPicture(10, false), nullptr);
    EXPECT_EQ(analysed, drawn != vsa::SPECTROGRAM_UNSUPPORTED) << drawn;
  }

  const std::string other =
      WriteSignal("agree-other.wav", kInt16, 1, 8000, 9000, [](int, uint32_t j) { return 0.5 * std::sin(j * 0.2); });
  ASSERT_TRUE(vsa::OpenAnalysis(other.c_str()));
  ASSERT_EQ(vsa::SourceKind(), vsa::SOURCE_FILE);
  EXPECT_EQ(vsa::DrawSpectrogram(path.c_str(), SmallPicture(10, false), nullptr), vsa::SPECTROGRAM_UNSUPPORTED);
  EXPECT_EQ(vsa::DrawSpectrogram(other.c_str(), SmallPicture(10, false), nullptr), vsa::SPECTROGRAM_OK);
  EXPECT_EQ(vsa::SourceKind(), vsa::SOURCE_FILE);
  EXPECT_TRUE(vsa::ReadFrame(vsa::PassCount()));
  EXPECT_NE(vsa::TimeTrace(0)[1], 0.0);
  vsa::CloseAnalysis();
  EXPECT_EQ(vsa::SourceKind(), vsa::SOURCE_NONE);
  vsa::FreeAnalysis();
}

// ---- The command -------------------------------------------------------------------------

int RunTool(std::vector<std::string> args) {
  args.insert(args.begin(), "spectrogram");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return vsa::RunSpectrogram(static_cast<int>(args.size()), argv.data());
}

TEST(SpectrogramCommand, WritesThePictureAndNothingElse) {
  std::string in = WriteSignal("cmd-in.wav", kInt16, 2, 22050, 30000, [](int c, uint32_t j) { return 0.4 * std::sin(j * (0.05 + c)); });
  std::string out = vsa_test::ScratchPath("cmd-out.png");
  struct Case {
    std::vector<std::string> options;
    uint32_t width, height;
  } cases[] = {
      {{"--size", "400x360", "--fft", "8192", "--window", "blackman", "--linear", "--range", "90", "--channel", "1"},
       400, 360},
      {{"--channel", "2", "--fft", "256", "--window", "rect", "--size", "320X120"}, 320, 120},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {in, out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(RunTool(args), 0);
    vsa_test::DecodedPng png = vsa_test::DecodePng(vsa_test::ReadBytes(out));
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.width, c.width);
    EXPECT_EQ(png.height, c.height);
  }
  // The default picture's panels hold what the drawing itself paints for the file.
  ASSERT_EQ(RunTool({in, out}), 0);
  vsa_test::DecodedPng png = vsa_test::DecodePng(vsa_test::ReadBytes(out));
  ASSERT_TRUE(png.ok) << png.error;
  EXPECT_EQ(png.width, 1000u);
  EXPECT_EQ(png.height, 500u);
  ASSERT_TRUE(vsa::AllocFftTables());
  vsa::SpectrogramPicture pic;
  ASSERT_EQ(vsa::DrawSpectrogram(in.c_str(), vsa::DefaultSpectrogramOptions(), &pic), vsa::SPECTROGRAM_OK);
  ASSERT_EQ(pic.panelCount, 2);
  for (int i = 0; i < pic.panelCount; ++i) {
    const vsa::SpectrogramPanel& p = pic.panels[i];
    for (int y = p.top; y < p.top + p.height; ++y)
      for (int x = p.left; x < p.left + p.width; ++x)
        ASSERT_EQ(png.pixels[static_cast<size_t>(y) * png.width + x], vsa::RasterPixel(x, y)) << x << "," << y;
  }
  vsa::DestroyRaster();
  vsa::FreeFftTables();
  for (int k = 0; k < 3; ++k) EXPECT_FALSE(vsa::FileExists((out + ".part" + std::to_string(k)).c_str()));
}

// The title names the file by the part after its last separator, cut by whole characters:
// 一覧表.wav, not ".wav" after the trail byte 0x5C of 表.
TEST(SpectrogramCommand, TitleNamesTheFileByWholeCharacters) {
#ifdef _WIN32
  if (vsa::PathCodePage() != vsa::kCodePageShiftJis) GTEST_SKIP() << "not a Japanese system code page";
#endif
  struct Case {
    const char* path;
    bool converted;
    const char* expected;
  };
  const Case cases[] = {
      {"一覧表.wav", false, "一覧表.wav  -  WAVE"},
      {"dir/一覧表.wav", false, "一覧表.wav  -  WAVE"},
      {"曲/ソ.mp3", true, "ソ.mp3  -  MPEG audio"},
      {"a.flac/表", true, "表  -  WAVE, decoded"},
#ifdef _WIN32
      {"C:\\表\\一覧表.flac", true, "一覧表.flac  -  FLAC"},
#endif
  };
  for (const Case& c : cases) {
    char title[512];
    vsa::MakeTitle(c.path, c.converted, title, sizeof title);
    EXPECT_STREQ(title, c.expected) << c.path;
  }
  // The command's picture carries that title: the same pixels as a drawing given it.
  const std::string in = WriteSignal("一覧表.wav", kInt16, 1, 22050, 20000, [](int, uint32_t j) { return 0.5 * std::sin(j * 0.2); });
  const std::string out = vsa_test::ScratchPath("title.png");
  ASSERT_EQ(RunTool({in, out, "--size", "400x200"}), 0);
  vsa_test::DecodedPng png = vsa_test::DecodePng(vsa_test::ReadBytes(out));
  ASSERT_TRUE(png.ok) << png.error;
  ASSERT_TRUE(vsa::AllocFftTables());
  auto differing = [&](const char* title) {
    vsa::SpectrogramOptions o = vsa::DefaultSpectrogramOptions();
    o.width = 400;
    o.height = 200;
    o.title = title;
    vsa::SpectrogramPicture pic;
    EXPECT_EQ(vsa::DrawSpectrogram(in.c_str(), o, &pic), vsa::SPECTROGRAM_OK);
    int n = 0;
    for (uint32_t y = 0; y < png.height; ++y)
      for (uint32_t x = 0; x < png.width; ++x)
        n += png.pixels[static_cast<size_t>(y) * png.width + x] != vsa::RasterPixel(static_cast<int>(x), static_cast<int>(y));
    return n;
  };
  EXPECT_EQ(differing("一覧表.wav  -  WAVE"), 0);
  EXPECT_GT(differing(".wav  -  WAVE"), 0);
  vsa::DestroyRaster();
  vsa::FreeFftTables();
}

// The WAVE files in the folder where conversions put their temporary files.
std::vector<std::string> WavesBesideTheProgram() {
  char program[1024];
  std::vector<std::string> found;
  if (!vsa::GetProgramPath(program, sizeof program)) return found;
  std::string folder(program);
  folder.resize(folder.find_last_of(vsa::kPathSeparator) + 1);
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".wav") found.push_back(entry.path().string());
  std::sort(found.begin(), found.end());
  return found;
}

TEST(SpectrogramCommand, CompressedFilesAreDecodedFirst) {
  // The picture of an MP3 is the picture of its decoded WAVE file, and no temporary file stays.
  const std::string mp3 = vsa_test::SourcePath("tests/fixtures/mpeg/m1_44k_stereo.mp3");
  const std::string out = vsa_test::ScratchPath("cmd-mp3.png");
  const std::vector<std::string> wavesBefore = WavesBesideTheProgram();
  ASSERT_EQ(RunTool({mp3, out, "--fft", "512", "--size", "600x300"}), 0);
  vsa_test::DecodedPng png = vsa_test::DecodePng(vsa_test::ReadBytes(out));
  ASSERT_TRUE(png.ok) << png.error;
  const std::string wave = vsa_test::ScratchPath("cmd-mp3.wav");
  vsa::RegisterPlugins();
  ASSERT_TRUE(vsa::ConvertToWave(mp3.c_str(), wave.c_str()));
  vsa::UnregisterPlugins();
  ASSERT_TRUE(vsa::AllocFftTables());
  vsa::SpectrogramOptions o = vsa::DefaultSpectrogramOptions();
  o.fftLog2 = 9;
  o.width = 600;
  o.height = 300;
  vsa::SpectrogramPicture pic;
  ASSERT_EQ(vsa::DrawSpectrogram(wave.c_str(), o, &pic), vsa::SPECTROGRAM_OK);
  ASSERT_EQ(pic.panelCount, 2);
  int lit = 0;
  for (int i = 0; i < pic.panelCount; ++i) {
    const vsa::SpectrogramPanel& p = pic.panels[i];
    for (int y = p.top; y < p.top + p.height; ++y)
      for (int x = p.left; x < p.left + p.width; ++x) {
        ASSERT_EQ(png.pixels[static_cast<size_t>(y) * png.width + x], vsa::RasterPixel(x, y)) << x << "," << y;
        lit += vsa::RasterPixel(x, y) > vsa::SpectrogramColourIndex(-60, 120);
      }
  }
  EXPECT_GT(lit, 1000);  // the decoded signal, not silence
  vsa::DestroyRaster();
  vsa::FreeFftTables();
  EXPECT_EQ(WavesBesideTheProgram(), wavesBefore);
}

TEST(SpectrogramCommand, BadArgumentsGetOneLineAndLeaveTheOutputAlone) {
  std::string in = WriteSignal("cmd-bad.wav", kInt16, 1, 44100, 30000, [](int, uint32_t j) { return 0.4 * std::sin(j * 0.05); });
  std::string text = vsa_test::ScratchPath("cmd-text.mp3");
  vsa_test::WriteBytes(text, std::vector<uint8_t>(4000, 'x'));
  std::string out = vsa_test::ScratchPath("cmd-kept.png");
  std::string samePng = vsa_test::ScratchPath("cmd-wave.png");
  ASSERT_TRUE(vsa_test::WriteBytes(samePng, vsa_test::ReadBytes(in)));
  const std::vector<uint8_t> before(77, 'k');
  const std::vector<std::vector<std::string>> cases = {
      {in},
      {in, out, "extra"},
      {in, out, "--fft", "1000"},
      {in, out, "--fft", "16384"},
      {in, out, "--fft"},
      {in, out, "--size", "100x100"},
      {in, out, "--size", "800"},
      {in, out, "--size", "800x-5"},
      {in, out, "--window", "kaiser"},
      {in, out, "--range", "5"},
      {in, out, "--range", "12dB"},
      {in, out, "--channel", "2"},
      {in, out, "--colour"},
      {in, vsa_test::ScratchPath("cmd-out.bmp")},
      {samePng, samePng},
      {vsa_test::ScratchPath("cmd-missing.wav"), out},
      {text, out},
  };
  for (const std::vector<std::string>& args : cases) {
    std::string joined;
    for (const std::string& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    ASSERT_TRUE(vsa_test::WriteBytes(out, before));
    testing::internal::CaptureStderr();
    const int rc = RunTool(args);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(err.rfind("vsatool spectrogram: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(vsa_test::ReadBytes(out), before);
  }
  EXPECT_EQ(vsa_test::ReadBytes(samePng), vsa_test::ReadBytes(in));
  EXPECT_FALSE(vsa::FileExists(vsa_test::ScratchPath("cmd-out.bmp").c_str()));
}

TEST(SpectrogramCommand, HelpNamesEveryOption) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(RunTool({"--help"}), 0);
  const std::string help = testing::internal::GetCapturedStdout();
  for (const char* option : {"--size", "--fft", "--window", "--linear", "--range", "--channel", "hanning", "hamming",
                             "blackman", "rect", "1000x500", "2048", "120"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
}

}  // namespace
