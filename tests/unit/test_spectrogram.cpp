// The whole-file spectrogram on synthetic signals: ridges where the axis puts their
// frequencies, levels relative to full scale, silence, panels per channel, short files,
// part of a file, a frequency range of its own, the colour scale's floor, and the
// command's options, errors, text chunks and output files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analysis_state.h"
#include "analysis/fft.h"
#include "analysis/raster.h"
#include "analysis/spectrogram.h"
#include "audio/sample_source.h"
#include "platform/platform.h"
#include "tests/unit/png_reader.h"
#include "tests/unit/sparse_wave.h"
#include "tests/unit/test_util.h"
#include "tools/commands.h"
#include "vsa_version.h"
// vsatool's sources are not part of the core library; the command is built in here.
#include "tools/spectrogram.cpp"

namespace {

const double kPi = 3.14159265358979323846;

// What goes into the header of a test file. WriteSignal looks at the tag first and then at the
// width, so an extensible file is encoded as integers of its width.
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

// Called once for each sample, with channels counted from 0. The options and panels of a picture
// count channels from 1, so signal channel 0 is shown as channel 1.
typedef std::function<double(int channel, uint32_t frame)> Signal;

// A WAVE file of `frames` frames whose samples (full scale 1.0) come from `signal`.
std::string WriteSignal(const std::string& name, const SampleFormat& f, int channels, uint32_t rate, uint32_t frames,
                        const Signal& signal) {
  std::vector<uint8_t> data;
  data.reserve(static_cast<size_t>(frames) * channels * (f.bits / 8));
  // Frames outside and channels inside give the interleaved order of WAVE data: a whole frame is
  // written before the next one starts.
  for (uint32_t j = 0; j < frames; ++j)
    for (int c = 0; c < channels; ++c) {
      double v = signal(c, j);
      // Without the clamp a value over full scale would wrap when it is cut to the sample's width:
      // 1.2 in 16 bits is 39320, which reads back as -26216.
      v = v > 1 ? 1 : v < -1 ? -1 : v;
      if (f.tag == 3) {
        float x = static_cast<float>(v);
        uint32_t u;
        // The float's bit pattern is copied, not its value converted, so that 1.0 is stored as
        // 0x3F800000.
        memcpy(&u, &x, 4);
        vsa_test::PutU32(data, u);
      } else if (f.bits == 8) {
        // 8-bit samples are unsigned round 128: silence is 128, and full scale runs from 1 to 255.
        data.push_back(static_cast<uint8_t>(128 + lround(v * 127)));
      } else if (f.bits == 16) {
        vsa_test::PutU16(data, static_cast<uint16_t>(lround(v * 32767)));
      } else if (f.bits == 24) {
        // The conversion to unsigned keeps the two's complement pattern, of which the low three
        // bytes are stored. For -1.0 that is -8388607, or 0xFF800001, written as 01 00 80.
        const uint32_t u = static_cast<uint32_t>(lround(v * 8388607));
        data.push_back(static_cast<uint8_t>(u));
        data.push_back(static_cast<uint8_t>(u >> 8));
        data.push_back(static_cast<uint8_t>(u >> 16));
      } else {
        // llround returns at least 64 bits on every platform, and the result fits an int32_t
        // because the value was clamped to -1..1 first.
        vsa_test::PutU32(data, static_cast<uint32_t>(static_cast<int32_t>(llround(v * 2147483647.0))));
      }
    }
  std::string path = vsa_test::ScratchPath(name);
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function has
  // to return the path.
  EXPECT_TRUE(vsa_test::WriteBytes(path, vsa_test::MakeWave(f.tag, static_cast<uint16_t>(channels), rate, f.bits, data,
                                                            f.tag == 0xFFFE ? 1 : 1)));
  return path;
}

// The width and height are those of the whole picture with its title, axes and legend, so the plot
// is smaller. Tests therefore take their columns and rows from the panel and not from these
// numbers.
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
  // Starting from -1 lets row 0 open the first run, whatever its colour. A run grows only while
  // its rows touch: for colours 5, 9, 9, 9, 4 it spans rows 1 to 3 and the answer is 2. The pixels
  // are read from the shared raster, so the panel must belong to the last picture drawn.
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

// Colour indexes rise with the level, so the largest index in the plot stands for the loudest
// spot. Staying inside the panel keeps the axes, text and legend out of it.
int StrongestIndex(const vsa::SpectrogramPanel& p) {
  int best = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) best = std::max<int>(best, vsa::RasterPixel(p.left + x, p.top + y));
  return best;
}

// Drawing needs the FFT tables, so each test gets them before its body. The raster outlives a
// drawing so that the pixels can be read, and is therefore released here and not by the tests.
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
    // The fields are rows, linear flag, lowest and highest frequency. The logarithmic axis starts
    // at 20 Hz because the logarithm has no value at 0.
    vsa::SpectrogramAxis axis = {300, linear, linear ? 0.0 : 20.0, 22050.0};
    for (double hz : {25.0, 100.0, 1000.0, 5000.0, 10000.0, 22000.0}) {
      // t is how far up the axis the frequency lies, and rows count from the top, hence 1 - t. On
      // the linear axis 10000 Hz gives t = 0.4535 and (1 - t) * 300 = 163.9, so row 163.
      const double t = linear ? hz / 22050.0 : std::log(hz / 20.0) / std::log(22050.0 / 20.0);
      EXPECT_EQ(vsa::SpectrogramRowForFrequency(axis, hz), static_cast<int>(std::floor((1 - t) * 300))) << hz;
      const int row = vsa::SpectrogramRowForFrequency(axis, hz);
      // The inverse has to agree: a row's own number gives the frequency at its upper edge and the
      // next number the one at its lower edge, with the frequency asked for between them.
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
      // Undoes the sRGB curve. The luminance weights below apply to linear light, not to the
      // stored values.
      lin[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    const double y = 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2];
    // The cube root law holds above a small luminance only; nearly black colours are on the
    // straight part, where the formula would otherwise go below zero.
    return y > 0.008856 ? 116 * std::cbrt(y) - 16 : 903.3 * y;
  };
  // Below the lightness of black, which is 0, so that a scale starting at black passes its first
  // step.
  double previous = -1;
  for (int i = 0; i < vsa::SPECTROGRAM_COLOUR_COUNT; ++i) {
    uint8_t rgb[3];
    vsa::SpectrogramColour(i, rgb);
    const double l = lightness(rgb);
    EXPECT_GT(l, previous) << "step " << i;
    previous = l;
  }
  // Levels off the scale are clamped to its ends: far below the floor gives the first colour, and
  // 3 dB above the top gives the last one.
  EXPECT_EQ(vsa::SpectrogramColourIndex(-1000, 120), vsa::SPECTROGRAM_FIRST_COLOUR);
  EXPECT_EQ(vsa::SpectrogramColourIndex(3, 120), vsa::SPECTROGRAM_FIRST_COLOUR + vsa::SPECTROGRAM_COLOUR_COUNT - 1);
}

TEST_F(SpectrogramTest, FrameLevelsMatchADirectTransform) {
  // A fixed seed makes a failing bin come up again on the next run.
  std::mt19937 rng(1234);
  std::uniform_real_distribution<double> uniform(-1, 1);
  // The smallest and the largest transform taken, and one between them; the sizes just outside,
  // 2^7 and 2^13 * 2, are refused at the end of the test.
  for (int log2n : {8, 11, 13}) {
    for (int window : {vsa::WINDOW_HANNING, vsa::WINDOW_HAMMING, vsa::WINDOW_BLACKMAN, vsa::WINDOW_RECT}) {
      SCOPED_TRACE(testing::Message() << "n = " << (1 << log2n) << ", window " << window);
      const int n = 1 << log2n;
      std::vector<double> x(n), weights(n, 1.0), db(n / 2 + 1);
      for (double& v : x) v = uniform(rng);
      // Applied to a row of ones, the window leaves its own weights behind. They serve both the
      // direct sum and the reference level.
      vsa::ApplyWindow(weights.data(), n, window);
      double sum = 0;
      for (double w : weights) sum += w;
      ASSERT_TRUE(vsa::SpectrogramFrameLevels(x.data(), log2n, window, db.data()));
      // The direct sum takes n steps for each bin, so a sample of bins is compared: both ends,
      // their neighbours, one in between and 20 drawn at random.
      std::vector<int> bins = {0, 1, n / 6, n / 2 - 1, n / 2};
      for (int i = 0; i < 20; ++i) bins.push_back(static_cast<int>(rng() % (n / 2 + 1)));
      for (int k : bins) {
        double re = 0, im = 0;
        for (int j = 0; j < n; ++j) {
          const double a = -2 * kPi * static_cast<double>(j) * k / n;
          re += x[j] * weights[j] * std::cos(a);
          im += x[j] * weights[j] * std::sin(a);
        }
        // The reference is the peak of a full-scale sine on a bin centre, which is half the sum of
        // the weights. With the rectangular window and n = 256 that is 128, so such a sine comes
        // out at 0 dB.
        const double expected = 10 * std::log10((re * re + im * im) / (sum / 2 * sum / 2));
        EXPECT_NEAR(db[k], expected, 1e-6) << "bin " << k;
      }
    }
  }
  // The buffers have room for the larger of the two refused sizes, 16384 samples and 8193 levels,
  // so a call that wrongly went ahead would fail the check and not overrun them.
  std::vector<double> x(1 << 14), db((1 << 13) + 1);
  EXPECT_FALSE(vsa::SpectrogramFrameLevels(x.data(), 7, vsa::WINDOW_HANNING, db.data()));
  EXPECT_FALSE(vsa::SpectrogramFrameLevels(x.data(), 14, vsa::WINDOW_HANNING, db.data()));
}

TEST_F(SpectrogramTest, ThreeTonesInTurnLieOnTheirRows) {
  const uint32_t rate = 44100, frames = 3 * rate;
  const double tones[3] = {1000, 5000, 10000};
  std::string in = WriteSignal("tones.wav", kInt16, 1, rate, frames, [&](int, uint32_t j) {
    // j * 3 / frames is 0, 1 or 2 in whole numbers, so each tone sounds for one second of the
    // three.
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
    // The width of a bin is the best a ridge can be placed: 44100 / 1024 is 43 Hz, while a
    // transform of 256 gives 172 Hz.
    const double binHz = static_cast<double>(rate) / (1 << c.fftLog2);
    // Columns whose transforms may reach over a change of tone are left out.
    const double framesPerColumn = static_cast<double>(frames) / p.width;
    // The second term is one transform's length in columns. For 8192 points that is about 6 % of
    // the width, as 8192 of 132300 frames; for 256 points it rounds down to little or nothing, and
    // the 2 keeps a gap there.
    const int margin = 2 + static_cast<int>((1 << c.fftLog2) / framesPerColumn);
    int checked = 0;
    for (int x = 0; x < p.width; ++x) {
      const int segment = x * 3 / p.width;
      const int fromEdge = std::min(std::abs(x - p.width / 3), std::abs(x - 2 * p.width / 3));
      if (fromEdge < margin) continue;
      const double f = tones[segment];
      const int row = RidgeRow(p, x);
      // Rows grow downwards, so the higher frequency f + binHz gives the smallest row allowed and
      // f - binHz the largest.
      ASSERT_GE(row, vsa::SpectrogramRowForFrequency(pic.axis, f + binHz)) << "column " << x;
      ASSERT_LE(row, vsa::SpectrogramRowForFrequency(pic.axis, f - binHz)) << "column " << x;
      ++checked;
    }
    // If the margin left out nearly every column, the loop would pass without having tested
    // anything.
    EXPECT_GT(checked, p.width / 2);
  }
}

TEST_F(SpectrogramTest, SweepRisesMonotonically) {
  const uint32_t rate = 32000, frames = 2 * rate;
  // Linear chirp 300 Hz .. 12 kHz: phase = 2 pi (f0 t + (f1 - f0) t^2 / 2T).
  std::string in = WriteSignal("sweep.wav", kInt16, 1, rate, frames, [&](int, uint32_t j) {
    const double t = static_cast<double>(j) / rate, total = static_cast<double>(frames) / rate;
    // The sine needs the phase, which is the integral of the frequency over time. Putting the
    // momentary frequency itself in its place would make the tone rise twice as fast as meant. The
    // sweep ends at 12 kHz, below half the rate of 16 kHz.
    return 0.7 * std::sin(2 * kPi * (300 * t + (12000 - 300) * t * t / (2 * total)));
  });
  for (bool linear : {false, true}) {
    SCOPED_TRACE(linear ? "linear" : "log");
    vsa::SpectrogramPicture pic;
    ASSERT_EQ(vsa::DrawSpectrogram(in.c_str(), SmallPicture(10, linear), &pic), vsa::SPECTROGRAM_OK);
    const vsa::SpectrogramPanel& p = pic.panels[0];
    // One past the last row, so the first column passes with any ridge.
    int previous = p.height;
    for (int x = 0; x < p.width; ++x) {
      const int row = RidgeRow(p, x);
      // A rising tone moves to smaller rows. Equal rows are allowed, since neighbouring columns
      // may fall into one row where the axis is dense.
      ASSERT_LE(row, previous) << "column " << x;
      previous = row;
    }
    // A ridge standing still would satisfy the loop above. These two bounds make it start at 500
    // Hz or lower and end at 11.5 kHz or higher.
    EXPECT_GE(RidgeRow(p, 0), vsa::SpectrogramRowForFrequency(pic.axis, 500));
    EXPECT_LE(RidgeRow(p, p.width - 1), vsa::SpectrogramRowForFrequency(pic.axis, 11500));
  }
}

TEST_F(SpectrogramTest, SilenceIsTheBottomColourInEverySampleFormat) {
  // Silence is not the same bytes in each format: WriteSignal writes 128 for 8-bit samples and
  // zeros for the others. A reader that missed the offset would show a strong constant signal in
  // the 8-bit file.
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
  // Bin 64 of 1024 at 44100 Hz, or 2756.25 Hz. On a bin centre the peak loses nothing to the
  // neighbouring bins, so the level can be compared closely.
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
    // Decibels to amplitude: -20 dB is 0.1 and -6 dB is about 0.5.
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
    // The bounds are not symmetrical: a peak may fall short by up to 1 dB, but may exceed the
    // tone's level by only 0.2 dB. For the 0 dB tones the upper bound lies over the top of the
    // scale and is clamped to the last colour.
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
  // Channel 0 asks for all channels, one panel each; other numbers count from 1. Both the last
  // channel of six and the single one of a mono file are covered.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << *c.file << " channel " << c.channel);
    vsa::SpectrogramOptions o = SmallPicture(10, true);
    // Six panels share this height, each with its own plot rows.
    o.height = 600;
    o.channel = c.channel;
    vsa::SpectrogramPicture pic;
    ASSERT_EQ(vsa::DrawSpectrogram(c.file->c_str(), o, &pic), vsa::SPECTROGRAM_OK);
    ASSERT_EQ(pic.panelCount, c.panels);
    for (int i = 0; i < pic.panelCount; ++i) {
      const vsa::SpectrogramPanel& p = pic.panels[i];
      // With all channels shown the panels come in channel order. With one chosen, the only panel
      // must still carry the file's channel number, 4 and not 1.
      EXPECT_EQ(p.channel, c.channel == 0 ? i + 1 : c.channel);
      if (i > 0) {
        // Strictly greater: at least one row lies between the end of a plot and the start of the
        // next.
        EXPECT_GT(p.top, pic.panels[i - 1].top + pic.panels[i - 1].height);
      }
      const double hz = 1000.0 * p.channel;
      const int row = RidgeRow(p, p.width / 2);
      // One bin either way: 44100 / 1024 is 43.07 Hz, rounded up here. The tones are 1000 Hz
      // apart, so a panel that read the wrong channel falls far outside.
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
    // The middle of the column's share of the file, in frames. With fewer than 6000 / 420 frames'
    // advance to spare, neighbouring transforms overlap heavily, so it is this centre that tells
    // the columns apart.
    const double centre = (x + 0.5) * frames / p.width;
    int strongest = 0;
    for (int y = 0; y < p.height; ++y) strongest = std::max<int>(strongest, vsa::RasterPixel(p.left + x, p.top + y));
    // A column is judged when its whole transform, 512 frames either side of the centre and 2 to
    // spare, lies on one side of the onset. Centres below 2486 are silent and those above 3514
    // sound; the ones between see both and are skipped.
    if (centre + n / 2 + 2 < onset) {
      ASSERT_EQ(strongest, vsa::SPECTROGRAM_FIRST_COLOUR) << "column " << x;
      ++silent;
    } else if (centre - n / 2 - 2 > onset) {
      // An amplitude of 0.5 is -6 dB, and a tone between two bin centres loses a little more, so
      // -10 dB leaves room for both.
      ASSERT_GE(strongest, vsa::SpectrogramColourIndex(-10, 120)) << "column " << x;
      ++sounding;
    }
  }
  // Each side should hold about 41 % of the columns, 2486 of 6000 frames, so a fifth is a low bar
  // that still fails if the conditions above match next to nothing.
  EXPECT_GT(silent, p.width / 5);
  EXPECT_GT(sounding, p.width / 5);
}

TEST_F(SpectrogramTest, RefusedFilesAndOptions) {
  auto tone = [](int, uint32_t j) { return 0.3 * std::sin(j * 0.1); };
  std::string stereo = WriteSignal("ok.wav", kInt16, 2, 44100, 20000, tone);
  std::string slow = WriteSignal("slow.wav", kInt16, 1, 7999, 20000, tone);
  // 1000 frames, just under the 1024 of the transform in `good`.
  std::string shortOne = WriteSignal("short1.wav", kInt16, 1, 44100, 1000, tone);
  std::string many = WriteSignal("many.wav", kInt8, 20, 8000, 3000, tone);
  std::string text = vsa_test::ScratchPath("text.wav");
  vsa_test::WriteBytes(text, std::vector<uint8_t>(500, 'a'));
  std::string missing = vsa_test::ScratchPath("missing.wav");
  vsa::SpectrogramOptions good = SmallPicture(10, false);
  // Edits a copy, so a case differs from the good options by what its lambda sets and leaves the
  // others alone.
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
      {"not a WAVE file", &text, good, vsa::SPECTROGRAM_NOT_READABLE},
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
      {"-1 threads", &stereo, with([](vsa::SpectrogramOptions& o) { o.threads = -1; }), vsa::SPECTROGRAM_BAD_OPTIONS},
      {"257 threads", &stereo, with([](vsa::SpectrogramOptions& o) { o.threads = 257; }), vsa::SPECTROGRAM_BAD_OPTIONS},
  };
  for (const Case& c : cases) {
    // The picture's description is optional: a null pointer is passed and the error still comes
    // back.
    EXPECT_EQ(vsa::DrawSpectrogram(c.file->c_str(), c.options, nullptr), c.error) << c.what;
    // Every error must have a text that cannot be mistaken for the one of success.
    EXPECT_STRNE(vsa::SpectrogramErrorText(c.error), vsa::SpectrogramErrorText(vsa::SPECTROGRAM_OK));
  }
  // The file reader's reason for the file it refused.
  EXPECT_EQ(vsa::DrawSpectrogram(text.c_str(), good, nullptr), vsa::SPECTROGRAM_NOT_READABLE);
  EXPECT_EQ(vsa::LastWaveOpenError(), vsa::WAVE_NOT_RIFF_WAVE);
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
  // The header still promises 40000 bytes of samples, but 29999 are left. That makes 14999 whole
  // frames of 2 bytes, and the odd byte at the end belongs to none.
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
    // Long enough for both sides, so a refusal can come from the format and not from the length.
    const uint32_t frames = 9000;  // over the analysis' 8000 and one transform
    ASSERT_TRUE(vsa_test::WriteBytes(
        path, vsa_test::MakeWave(c.tag, c.channels, c.rate, c.bits,
                                 std::vector<uint8_t>(static_cast<size_t>(frames) * c.channels * (c.bits / 8), 0x40))));
    // The analysis is closed whether or not the open succeeded, so the next case starts with no
    // source open.
    const bool analysed = vsa::OpenAnalysis(path.c_str());
    vsa::CloseAnalysis();
    const int drawn = vsa::DrawSpectrogram(path.c_str(), SmallPicture(10, false), nullptr);
    // Both must say the same: a file the analysis opens is not unsupported for the picture, and
    // one it refuses is. The drawing's code is printed, since other errors would count as taken.
    EXPECT_EQ(analysed, drawn != vsa::SPECTROGRAM_UNSUPPORTED) << drawn;
  }

  const std::string other =
      WriteSignal("agree-other.wav", kInt16, 1, 8000, 9000, [](int, uint32_t j) { return 0.5 * std::sin(j * 0.2); });
  // From here on the analysis holds a file open while pictures are drawn from a refused file and
  // from the very file it has open.
  ASSERT_TRUE(vsa::OpenAnalysis(other.c_str()));
  ASSERT_EQ(vsa::SourceKind(), vsa::SOURCE_FILE);
  // `path` still holds the last case of the table, the 48-bit float file.
  EXPECT_EQ(vsa::DrawSpectrogram(path.c_str(), SmallPicture(10, false), nullptr), vsa::SPECTROGRAM_UNSUPPORTED);
  EXPECT_EQ(vsa::DrawSpectrogram(other.c_str(), SmallPicture(10, false), nullptr), vsa::SPECTROGRAM_OK);
  EXPECT_EQ(vsa::SourceKind(), vsa::SOURCE_FILE);
  // The source kind alone would not show a moved or closed file, so a frame is read through the
  // analysis after both drawings, and a nonzero sample shows that data arrived.
  EXPECT_TRUE(vsa::ReadFrame(vsa::PassCount()));
  EXPECT_NE(vsa::TimeTrace(0)[1], 0.0);
  vsa::CloseAnalysis();
  EXPECT_EQ(vsa::SourceKind(), vsa::SOURCE_NONE);
  vsa::FreeAnalysis();
}

TEST_F(SpectrogramTest, PartOfASweepShowsOnlyItsSeconds) {
  // A linear sweep over 10 s: f(t) = 200 Hz + 600 Hz/s * t, phase 2 pi (200 t + 300 t^2).
  const uint32_t rate = 16000, frames = 10 * rate;
  const int log2n = 10;
  std::string in = WriteSignal("part-sweep.wav", kInt16, 1, rate, frames, [&](int, uint32_t j) {
    const double t = static_cast<double>(j) / rate;
    // The frequency is the derivative of the phase, so 300 t^2 stands for a rise of 600 Hz a
    // second. The sweep reaches 6200 Hz at 10 s, under half the rate.
    return 0.5 * std::sin(2 * kPi * (200 * t + 300 * t * t));
  });
  // A `to` of 0 means the end of the file, and one past the end is cut back to it: 6 to 99 shows 6
  // to 10. The last case has 160 frames for a transform of 1024.
  struct Case {
    double from, to;
    bool linear;
    double shownTo;  // where the part ends: `to`, or the end of the file
  } cases[] = {
      {2, 4, true, 4},      {2, 4, false, 4},    {7.5, 0, true, 10},  {0, 1.25, false, 1.25},
      {6, 99, false, 10},   {2, 2.01, true, 2.01},  // shorter than one transform
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " to " << c.to << (c.linear ? " linear" : " log"));
    vsa::SpectrogramOptions o = SmallPicture(log2n, c.linear);
    o.fromSeconds = c.from;
    o.toSeconds = c.to;
    vsa::SpectrogramPicture pic;
    ASSERT_EQ(vsa::DrawSpectrogram(in.c_str(), o, &pic), vsa::SPECTROGRAM_OK);
    // Seconds are rounded to the nearest frame, so 7.5 s is frame 120000. endFrame is one past the
    // last frame shown, and totalFrames stays the length of the whole file.
    EXPECT_EQ(pic.firstFrame, static_cast<uint64_t>(std::llround(c.from * rate)));
    EXPECT_EQ(pic.endFrame, static_cast<uint64_t>(std::llround(c.shownTo * rate)));
    EXPECT_EQ(pic.totalFrames, frames);
    const vsa::SpectrogramPanel& p = pic.panels[0];
    // A bin, and the sweep's move in half a transform (the edge columns' transforms are
    // kept inside the part, so their centres may be that far from the column's).
    const double slack = static_cast<double>(rate) / (1 << log2n) + 600.0 * (1 << log2n) / 2 / rate;
    for (int x = 0; x < p.width; ++x) {
      // The time at the middle of the column, counted from the start of the file and not of the
      // part.
      const double t = c.from + (x + 0.5) * (c.shownTo - c.from) / p.width;
      const double f = 200 + 600 * t;
      const int row = RidgeRow(p, x);
      ASSERT_GE(row, vsa::SpectrogramRowForFrequency(pic.axis, f + slack)) << "column " << x << ", " << f << " Hz";
      ASSERT_LE(row, vsa::SpectrogramRowForFrequency(pic.axis, f - slack)) << "column " << x << ", " << f << " Hz";
    }
    // The time axis counts the file's own seconds: a tick at the first whole second.
    const double second = std::ceil(c.from - 1e-9);
    const int tickX = p.left + static_cast<int>(std::lround((second - c.from) / (c.shownTo - c.from) * p.width));
    const int tickY = p.top + p.height + 2;
    bool ticked = false;
    // Colour 0 is the ink of the axes. One column either side is allowed because the tick's place
    // may be rounded differently there.
    for (int x = tickX - 1; x <= tickX + 1; ++x) ticked = ticked || vsa::RasterPixel(x, tickY) == 0;
    EXPECT_TRUE(ticked) << "no tick at " << second << " s";
  }
}

// Tones before and after a silent stretch: a picture of the silence alone is all the
// darkest colour, so no transform reached outside the part. The rectangular window weighs
// the edge samples fully, so one frame too many would show.
TEST_F(SpectrogramTest, APartIsDrawnFromItsOwnSamplesOnly) {
  const uint32_t rate = 8000, frames = 6 * rate;
  std::string in = WriteSignal("part-own.wav", kInt16, 2, rate, frames, [&](int c, uint32_t j) {
    // Silence fills frames 16000 to 31999. The channels sound at 500 and 1500 Hz outside it, so
    // both panels would show a transform that reached too far.
    return j >= 2 * rate && j < 4 * rate ? 0.0 : 0.8 * std::sin(2 * kPi * (500.0 + 1000 * c) * j / rate);
  });
  struct Case {
    double from, to;
    int fftLog2;
  } cases[] = {{2, 4, 10}, {2, 4, 13}, {2.5, 3.5, 11}, {2, 3.024, 13}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " to " << c.to << ", fft 2^" << c.fftLog2);
    vsa::SpectrogramOptions o = SmallPicture(c.fftLog2, false);
    o.window = vsa::WINDOW_RECT;
    o.fromSeconds = c.from;
    o.toSeconds = c.to;
    vsa::SpectrogramPicture pic;
    ASSERT_EQ(vsa::DrawSpectrogram(in.c_str(), o, &pic), vsa::SPECTROGRAM_OK);
    for (int i = 0; i < pic.panelCount; ++i) {
      const vsa::SpectrogramPanel& p = pic.panels[i];
      for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
          ASSERT_EQ(vsa::RasterPixel(p.left + x, p.top + y), vsa::SPECTROGRAM_FIRST_COLOUR) << x << "," << y;
    }
  }
  // One frame earlier, the first column hears the tone.
  vsa::SpectrogramOptions o = SmallPicture(10, false);
  o.window = vsa::WINDOW_RECT;
  // The part now begins at frame 15999, the last one of the tone.
  o.fromSeconds = 2.0 - 1.0 / rate;
  o.toSeconds = 4;
  vsa::SpectrogramPicture pic;
  ASSERT_EQ(vsa::DrawSpectrogram(in.c_str(), o, &pic), vsa::SPECTROGRAM_OK);
  int strongest = 0;
  for (int y = 0; y < pic.panels[0].height; ++y)
    strongest = std::max<int>(strongest, vsa::RasterPixel(pic.panels[0].left, pic.panels[0].top + y));
  // That one sample is about 0.31 of full scale. Weighed fully and divided by the reference of
  // 512, it gives some -64 dB, well over the -100 dB asked for, so the silent cases above could
  // have caught it.
  EXPECT_GT(strongest, vsa::SpectrogramColourIndex(-100, 120));
}

TEST_F(SpectrogramTest, FrequencyRangePutsAToneWhereTheAxisSays) {
  // A 3 kHz tone, and a weaker 8 kHz one that an axis ending lower must not show.
  const uint32_t rate = 44100;
  const int log2n = 11;
  std::string in = WriteSignal("range-tones.wav", kInt16, 1, rate, rate, [&](int, uint32_t j) {
    return 0.4 * std::sin(2 * kPi * 3000.0 * j / rate) + 0.1 * std::sin(2 * kPi * 8000.0 * j / rate);
  });
  // An fmin of 0 becomes 20 Hz on the logarithmic axis and stays 0 on the linear one; an fmax of 0
  // becomes half the rate.
  struct Case {
    bool linear;
    double fmin, fmax;  // asked for (0: the default)
    double low, high;   // the axis that follows
    double tickHz, plainHz;  // a labelled frequency of that axis, and one without a tick
  } cases[] = {
      {false, 1000, 5000, 1000, 5000, 4000, 2500}, {true, 1000, 5000, 1000, 5000, 4000, 3500},
      {true, 2000, 0, 2000, 22050, 10000, 7500},  {false, 0, 4000, 20, 4000, 2000, 3000},
      {true, 0, 3500, 0, 3500, 2000, 2500},
      // Narrow axes, the tone above them: labels in steps that suit their width.
      {true, 1000, 1400, 1000, 1400, 1200, 1250},  {false, 1000, 1400, 1000, 1400, 1200, 1250},
      {true, 1000, 1050, 1000, 1050, 1020, 1025},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fmin << " .. " << c.fmax << (c.linear ? " linear" : " log"));
    vsa::SpectrogramOptions o = SmallPicture(log2n, c.linear);
    o.lowHz = c.fmin;
    o.highHz = c.fmax;
    vsa::SpectrogramPicture pic;
    ASSERT_EQ(vsa::DrawSpectrogram(in.c_str(), o, &pic), vsa::SPECTROGRAM_OK);
    EXPECT_DOUBLE_EQ(pic.axis.lowHz, c.low);
    EXPECT_DOUBLE_EQ(pic.axis.highHz, c.high);
    const vsa::SpectrogramPanel& p = pic.panels[0];
    // The row of 3 kHz by the axis' own formula, and how many rows one bin covers there.
    const double binHz = static_cast<double>(rate) / (1 << log2n);
    // The same fraction up the axis as in AxisFollowsItsScale, worked out here without calling the
    // code under test. For 1 to 5 kHz it is 0.5 on the linear axis and ln 3 / ln 5 = 0.68 on the
    // logarithmic one.
    const double at = c.linear ? (3000 - c.low) / (c.high - c.low) : std::log(3000 / c.low) / std::log(c.high / c.low);
    // On the logarithmic axis the rows per hertz depend on the frequency; this is the slope of the
    // row formula at 3 kHz.
    const double rowsPerHz = c.linear ? p.height / (c.high - c.low) : p.height / (3000 * std::log(c.high / c.low));
    const int expected = static_cast<int>(std::floor((1 - at) * p.height));
    for (int x : {0, p.width / 3, p.width - 1}) {
      // An axis ending at 1400 or 1050 Hz leaves the tone out, so there is no ridge to look for.
      if (c.high > 3000) {
        EXPECT_NEAR(RidgeRow(p, x), expected, binHz * rowsPerHz + 1) << "column " << x;
      }
      // Frequencies over the top must be dropped, not gathered in the top row. An amplitude of 0.1
      // is -20 dB, so the 8 kHz tone would show far over -80 dB there.
      if (c.high < 8000) {
        EXPECT_LT(vsa::RasterPixel(p.left + x, p.top), vsa::SpectrogramColourIndex(-80, 120)) << "column " << x;
      }
    }
    // Ticks left of the frame where the axis has them, and nowhere else.
    const int tickX = p.left - 3;
    // The tick's row comes from the axis itself, and the column is three pixels left of the plot.
    // The second check finds no ink at a frequency between two labels, so a solid line would not
    // pass.
    EXPECT_EQ(vsa::RasterPixel(tickX, p.top + vsa::SpectrogramRowForFrequency(pic.axis, c.tickHz)), 0);
    EXPECT_NE(vsa::RasterPixel(tickX, p.top + vsa::SpectrogramRowForFrequency(pic.axis, c.plainHz)), 0);
  }
}

TEST_F(SpectrogramTest, ColoursRunFromTheFloorToTheFloorPlusTheRange) {
  // A tone on a bin centre at -30 dBFS; the colour scale is moved and stretched round it.
  const uint32_t rate = 44100;
  const int log2n = 10;
  const double hz = 64.0 * rate / (1 << log2n), levelDb = -30;
  std::string in = WriteSignal("floor.wav", kInt24, 1, rate, rate / 2, [&](int, uint32_t j) {
    return std::pow(10.0, levelDb / 20) * std::sin(2 * kPi * hz * j / rate);
  });
  // The floor is topDb - rangeDb. The list has tops above, at and below full scale. With a top of
  // -100 or -160 the tone lies over the whole scale and must take the last colour.
  struct Case {
    int topDb, rangeDb;
  } cases[] = {{0, 40}, {-20, 40}, {-13, 40}, {10, 60}, {0, 200}, {-100, 200}, {-160, 140}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.topDb - c.rangeDb << " to " << c.topDb << " dB");
    vsa::SpectrogramOptions o = SmallPicture(log2n, true);
    o.topDb = c.topDb;
    o.rangeDb = c.rangeDb;
    vsa::SpectrogramPicture pic;
    ASSERT_EQ(vsa::DrawSpectrogram(in.c_str(), o, &pic), vsa::SPECTROGRAM_OK);
    EXPECT_EQ(pic.topDb, c.topDb);
    EXPECT_EQ(pic.rangeDb, c.rangeDb);
    const int strongest = StrongestIndex(pic.panels[0]);
    // The colour depends on the distance from the top: with a top of -20 the tone at -30 is judged
    // as -10, so the bounds are -11 and -9.8 dB.
    EXPECT_GE(strongest, vsa::SpectrogramColourIndex(levelDb - 1 - c.topDb, c.rangeDb));
    EXPECT_LE(strongest, vsa::SpectrogramColourIndex(levelDb + 0.2 - c.topDb, c.rangeDb));

    // The legend's ticks stand at round levels, evenly, from just under the top down to
    // just over the floor.
    const int x = pic.legendLeft + pic.legendWidth + 2;
    // The first row of the bar is the top level and the last row the floor, so there is one step
    // fewer than there are rows.
    const double rowDb = static_cast<double>(c.rangeDb) / (pic.legendHeight - 1);
    std::vector<double> levels;
    for (int y = 0; y < pic.legendHeight; ++y)
      if (vsa::RasterPixel(x, pic.legendTop + y) == 0) levels.push_back(c.topDb - rowDb * y);
    // The step between ticks is measured from the first two, so fewer than two would read past the
    // end of the list.
    ASSERT_GE(levels.size(), 2u);
    const double step = levels[0] - levels[1];
    for (size_t i = 0; i < levels.size(); ++i) {
      // Each tick stands at a multiple of 5 dB, as near as whole rows allow: half a row either
      // way. With a top of -13 the first tick therefore cannot be at the very top.
      EXPECT_NEAR(levels[i], 5 * std::round(levels[i] / 5), rowDb / 2 + 1e-9) << levels[i];
      if (i > 0) {
        // Two neighbouring ticks may each be half a row off, which makes a whole row between them.
        EXPECT_NEAR(levels[i - 1] - levels[i], step, rowDb + 1e-9);
      }
    }
    EXPECT_LE(levels.front(), c.topDb + rowDb / 2);
    // Together with the floor's checks below, this leaves no room for a tick missing at either
    // end: the gap there is less than one step.
    EXPECT_GT(levels.front(), c.topDb - step);
    EXPECT_GE(levels.back(), c.topDb - c.rangeDb - rowDb / 2);
    EXPECT_LT(levels.back(), c.topDb - c.rangeDb + step);
  }
}

// Zero asks for the whole file, 20 Hz or 0 Hz up to half the rate, and full scale at the
// top: spelling those out gives the same picture.
TEST_F(SpectrogramTest, TheWholeFileSpeltOutIsTheDefaultPicture) {
  const uint32_t rate = 22050, frames = 30000;
  std::string in = WriteSignal("spelt.wav", kInt16, 2, rate, frames, [](int c, uint32_t j) {
    return 0.3 * std::sin(j * (0.07 + 0.5 * c)) + 0.2 * std::sin(j * j * 1e-6);
  });
  for (bool linear : {false, true}) {
    SCOPED_TRACE(linear ? "linear" : "log");
    vsa::SpectrogramOptions o = SmallPicture(10, linear);
    ASSERT_EQ(vsa::DrawSpectrogram(in.c_str(), o, nullptr), vsa::SPECTROGRAM_OK);
    const vsa::Raster& r = vsa::GetRaster();
    // A copy, because the next drawing paints the shared raster anew and `r` would then show the
    // second picture.
    const std::vector<uint8_t> first(r.bits, r.bits + static_cast<size_t>(r.stride) * r.height);
    o.fromSeconds = 0;
    // 30000 / 22050 has no exact value in seconds, so the end must be rounded to the nearest frame
    // to come out at 30000 again.
    o.toSeconds = static_cast<double>(frames) / rate;
    o.lowHz = linear ? 0 : 20;
    o.highHz = rate / 2.0;
    o.topDb = 0;
    ASSERT_EQ(vsa::DrawSpectrogram(in.c_str(), o, nullptr), vsa::SPECTROGRAM_OK);
    const vsa::Raster& again = vsa::GetRaster();
    // The comparison takes in axes, labels and legend as well, so a difference in the range shown
    // would appear there even if the plots agreed.
    EXPECT_TRUE(std::equal(first.begin(), first.end(), again.bits));
  }
}

TEST_F(SpectrogramTest, PartsAndAxesTheFileCannotGive) {
  const uint32_t rate = 22050, frames = 22050;
  std::string in =
      WriteSignal("part-bad.wav", kInt16, 1, rate, frames, [](int, uint32_t j) { return 0.3 * std::sin(j * 0.2); });
  auto with = [&](std::function<void(vsa::SpectrogramOptions&)> edit) {
    vsa::SpectrogramOptions o = SmallPicture(10, false);
    edit(o);
    return o;
  };
  // The file lasts exactly one second, so starting at 1 s leaves no frame to draw. The last two
  // rows leave the default range of 120 dB, so tops of -190 and 121 put the floor at -310 and +1,
  // just outside -300..0.
  struct Case {
    const char* what;
    vsa::SpectrogramOptions options;
    int error;
  } cases[] = {
      {"from the end", with([](vsa::SpectrogramOptions& o) { o.fromSeconds = 1; }), vsa::SPECTROGRAM_PAST_THE_END},
      {"from past the end", with([](vsa::SpectrogramOptions& o) { o.fromSeconds = 5; }), vsa::SPECTROGRAM_PAST_THE_END},
      {"fmax over half the rate", with([](vsa::SpectrogramOptions& o) { o.highHz = 11025.5; }),
       vsa::SPECTROGRAM_ABOVE_HALF_RATE},
      {"fmin at half the rate", with([](vsa::SpectrogramOptions& o) { o.lowHz = 11025; }),
       vsa::SPECTROGRAM_ABOVE_HALF_RATE},
      {"fmax under 20 Hz on a log axis", with([](vsa::SpectrogramOptions& o) { o.highHz = 15; }),
       vsa::SPECTROGRAM_BAD_OPTIONS},
      {"to before from", with([](vsa::SpectrogramOptions& o) {
         o.fromSeconds = 0.5;
         o.toSeconds = 0.25;
       }),
       vsa::SPECTROGRAM_BAD_OPTIONS},
      {"negative from", with([](vsa::SpectrogramOptions& o) { o.fromSeconds = -1; }), vsa::SPECTROGRAM_BAD_OPTIONS},
      {"NaN to", with([](vsa::SpectrogramOptions& o) { o.toSeconds = std::nan(""); }), vsa::SPECTROGRAM_BAD_OPTIONS},
      {"fmin over fmax", with([](vsa::SpectrogramOptions& o) {
         o.lowHz = 3000;
         o.highHz = 2000;
       }),
       vsa::SPECTROGRAM_BAD_OPTIONS},
      {"floor below -300", with([](vsa::SpectrogramOptions& o) { o.topDb = -190; }), vsa::SPECTROGRAM_BAD_OPTIONS},
      {"floor above 0", with([](vsa::SpectrogramOptions& o) { o.topDb = 121; }), vsa::SPECTROGRAM_BAD_OPTIONS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vsa::SpectrogramPicture pic;
    // Zeroed first, so that the rate and length found below were written by the call and are not
    // leftovers.
    memset(&pic, 0, sizeof pic);
    EXPECT_EQ(vsa::DrawSpectrogram(in.c_str(), c.options, &pic), c.error);
    EXPECT_STRNE(vsa::SpectrogramErrorText(c.error), vsa::SpectrogramErrorText(vsa::SPECTROGRAM_OK));
    // Bad options can be refused on their own, before the file is looked at, so the rate and
    // length are asked for only where the file itself decided the error.
    if (c.error != vsa::SPECTROGRAM_BAD_OPTIONS) {
      // For the message: the file's rate and length.
      EXPECT_EQ(pic.sampleRate, rate);
      EXPECT_EQ(pic.totalFrames, frames);
    }
  }
}

// The whole raster: plot, axes, legend and title.
std::vector<uint8_t> RasterBytes() {
  const vsa::Raster& r = vsa::GetRaster();
  return std::vector<uint8_t>(r.bits, r.bits + static_cast<size_t>(r.stride) * r.height);
}

// However many workers share the columns, the picture is the one a single worker draws:
// columns wider and narrower than the transform, fewer columns than threads, odd sizes,
// parts of the file, every sample format's reading and several channels.
TEST_F(SpectrogramTest, AnyNumberOfThreadsDrawsTheSamePicture) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<double> noise(-0.2, 0.2);
  std::vector<double> hiss(200000);
  for (double& v : hiss) v = noise(rng);
  // A sweep and noise, different on each channel, so that a column drawn from the wrong
  // frames or channel shows.
  auto signal = [&](int c, uint32_t j) {
    const double t = static_cast<double>(j) / 44100;
    // The sweep rises faster on higher channels, and the noise is read from a place shifted by
    // 7919 for each channel, so no two channels share their samples frame for frame.
    return 0.5 * std::sin(2 * kPi * (200 + 3000 * (c + 1) * t) * t) + hiss[(j * 3 + c * 7919) % hiss.size()];
  };
  const std::string stereo = WriteSignal("threads-stereo.wav", kInt16, 2, 44100, 150000, signal);
  const std::string three = WriteSignal("threads-three.wav", kInt24, 3, 44100, 60001, signal);
  const std::string floats = WriteSignal("threads-float.wav", kFloat32, 1, 44100, 9000, signal);
  vsa::SpectrogramOptions wide = vsa::DefaultSpectrogramOptions();  // 872 columns of 172 frames
  vsa::SpectrogramOptions odd = SmallPicture(8, true);
  odd.width = 333;
  odd.height = 177;
  vsa::SpectrogramOptions part = SmallPicture(12, false);
  // 1.2 s or 52920 frames for a transform of 4096, on an axis of its own.
  part.fromSeconds = 0.7;
  part.toSeconds = 1.9;
  part.lowHz = 100;
  part.highHz = 9000;
  vsa::SpectrogramOptions narrowPart = SmallPicture(13, true);
  narrowPart.fromSeconds = 1.0;
  narrowPart.toSeconds = 1.01;  // shorter than one transform: neighbours' frames too
  vsa::SpectrogramOptions oneChannel = SmallPicture(9, false);
  oneChannel.channel = 2;
  struct Case {
    const char* what;
    const std::string& path;
    vsa::SpectrogramOptions options;
  } cases[] = {
      {"stereo, default picture", stereo, wide},      {"stereo, 8192 points, part", stereo, part},
      {"stereo, part under one transform", stereo, narrowPart}, {"three channels of 24 bits, odd size", three, odd},
      {"channel 2 of 3", three, oneChannel},            {"short float file", floats, SmallPicture(10, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vsa::SpectrogramOptions o = c.options;
    // The single worker's picture is the reference for the other counts, and is copied before they
    // overwrite the raster.
    o.threads = 1;
    vsa::SpectrogramPicture pic;
    ASSERT_EQ(vsa::DrawSpectrogram(c.path.c_str(), o, &pic), vsa::SPECTROGRAM_OK);
    const std::vector<uint8_t> one = RasterBytes();
    // The plot is no blank: the columns were drawn.
    EXPECT_GT(StrongestIndex(pic.panels[0]), vsa::SpectrogramColourIndex(-60, o.rangeDb));
    // 0 leaves the number to the program; the others are given outright, up to the largest
    // allowed.
    for (int threads : {2, 3, 7, 0, static_cast<int>(vsa::SPECTROGRAM_MAX_THREADS)}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      o.threads = threads;
      ASSERT_EQ(vsa::DrawSpectrogram(c.path.c_str(), o, &pic), vsa::SPECTROGRAM_OK);
      // Compared inside ASSERT_TRUE so that a failure does not print both rasters byte by byte.
      ASSERT_TRUE(RasterBytes() == one);
    }
  }
}

TEST_F(SpectrogramTest, WorkersAreAsManyAsAskedButNoMoreThanColumns) {
  EXPECT_EQ(vsa::SpectrogramWorkers(1, 800), 1);
  EXPECT_EQ(vsa::SpectrogramWorkers(7, 800), 7);
  // More workers than columns would leave some with nothing to do, so 7 asked for 3 columns become
  // 3. The limit on threads applies as well, as 1000 asked for 5000 columns shows.
  EXPECT_EQ(vsa::SpectrogramWorkers(7, 3), 3);
  EXPECT_EQ(vsa::SpectrogramWorkers(256, 192), 192);
  EXPECT_EQ(vsa::SpectrogramWorkers(1000, 5000), static_cast<int>(vsa::SPECTROGRAM_MAX_THREADS));
  // 0 takes one worker per processor, under the same two limits.
  EXPECT_EQ(vsa::SpectrogramWorkers(0, 5000), std::min(vsa::ProcessorCount(), 256));
  EXPECT_EQ(vsa::SpectrogramWorkers(0, 1), 1);
}

// Progress comes from the calling thread only, counts columns up to all of them and
// never goes back.
struct ProgressSeen {
  std::vector<uint64_t> done;
  uint64_t total = 0;
  bool otherThread = false;
  std::thread::id caller;
};

// Takes no lock, as it relies on the very rule it checks: calls come from the thread that asked
// for the picture.
void NoteProgress(uint64_t done, uint64_t total, void* arg) {
  ProgressSeen* seen = static_cast<ProgressSeen*>(arg);
  if (std::this_thread::get_id() != seen->caller) seen->otherThread = true;
  seen->done.push_back(done);
  seen->total = total;
}

TEST_F(SpectrogramTest, ProgressCountsColumnsOnTheCallingThread) {
  const std::string in = WriteSignal("threads-progress.wav", kInt16, 1, 44100, 40000,
                                     [](int, uint32_t j) { return 0.3 * std::sin(j * 0.07); });
  for (int threads : {1, 4}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    ProgressSeen seen;
    seen.caller = std::this_thread::get_id();
    vsa::SpectrogramOptions o = SmallPicture(10, false);
    o.threads = threads;
    o.progress = NoteProgress;
    o.progressArg = &seen;
    vsa::SpectrogramPicture pic;
    ASSERT_EQ(vsa::DrawSpectrogram(in.c_str(), o, &pic), vsa::SPECTROGRAM_OK);
    EXPECT_FALSE(seen.otherThread);
    // At least two calls, so that progress is reported along the way and not just once at the end.
    ASSERT_GE(seen.done.size(), 2u);
    // The file is mono, so the total is the width of the one panel.
    EXPECT_EQ(seen.total, static_cast<uint64_t>(pic.panels[0].width));
    EXPECT_EQ(seen.done.back(), seen.total);
    // Sorted allows a number to be reported twice but not a step back.
    EXPECT_TRUE(std::is_sorted(seen.done.begin(), seen.done.end()));
  }
}

// ---- The command -------------------------------------------------------------------------

int RunTool(std::vector<std::string> args) {
  // The command's name goes first, as argv[0]. It is inserted before the pointers below are taken,
  // because inserting moves the strings and would leave the pointers behind.
  args.insert(args.begin(), "spectrogram");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  // The closing null is what a C argv ends with; it is not part of the count, which comes from
  // args and not from argv.
  argv.push_back(nullptr);
  return vsa::RunSpectrogram(static_cast<int>(args.size()), argv.data());
}

TEST(SpectrogramCommand, WritesThePictureAndNothingElse) {
  std::string in = WriteSignal("cmd-in.wav", kInt16, 2, 22050, 30000, [](int c, uint32_t j) { return 0.4 * std::sin(j * (0.05 + c)); });
  std::string out = vsa_test::ScratchPath("cmd-out.png");
  // The second case writes the size with a capital X, which is accepted as well. Options follow
  // the two paths in both.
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
  // This test has no fixture, so the tables and the raster for the direct drawing are set up and
  // released by hand.
  ASSERT_TRUE(vsa::AllocFftTables());
  vsa::SpectrogramPicture pic;
  ASSERT_EQ(vsa::DrawSpectrogram(in.c_str(), vsa::DefaultSpectrogramOptions(), &pic), vsa::SPECTROGRAM_OK);
  ASSERT_EQ(pic.panelCount, 2);
  // Only the panels are compared here, since the command adds a title that the default options do
  // not have. The decoded pixels are colour indexes, one byte each, the same as the raster's.
  for (int i = 0; i < pic.panelCount; ++i) {
    const vsa::SpectrogramPanel& p = pic.panels[i];
    for (int y = p.top; y < p.top + p.height; ++y)
      for (int x = p.left; x < p.left + p.width; ++x)
        ASSERT_EQ(png.pixels[static_cast<size_t>(y) * png.width + x], vsa::RasterPixel(x, y)) << x << "," << y;
  }
  vsa::DestroyRaster();
  vsa::FreeFftTables();
  // The picture must not leave a partly written file beside it under these names.
  for (int k = 0; k < 3; ++k) EXPECT_FALSE(vsa::FileExists((out + ".part" + std::to_string(k)).c_str()));
}

// The title names the file by the part after its last separator, cut by whole characters:
// 一覧表.wav, not ".wav" after the trail byte 0x5C of 表.
TEST(SpectrogramCommand, TitleNamesTheFileByWholeCharacters) {
#ifdef _WIN32
  if (vsa::PathCodePage() != vsa::kCodePageShiftJis) GTEST_SKIP() << "not a Japanese system code page";
#endif
  // `converted` says whether the input had to be decoded, which decides the words after the name.
  // "a.flac/表" has its dot in the folder, so it must not be taken for a FLAC file.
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
  // Counts the pixels that differ over the whole picture, title included, between the command's
  // file and a direct drawing of the same size with the title given.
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
  // A cut title must give a difference; otherwise the 0 above would prove nothing about the title.
  EXPECT_GT(differing(".wav  -  WAVE"), 0);
  vsa::DestroyRaster();
  vsa::FreeFftTables();
}

// The WAVE files in the folder where conversions put their temporary files.
std::vector<std::string> WavesBesideTheProgram() {
  char program[1024];
  std::vector<std::string> found;
  // Without the program's path there is no folder to look in, and the list stays empty.
  if (!vsa::GetProgramPath(program, sizeof program)) return found;
  std::string folder(program);
  // Keeps everything up to and including the last separator, which drops the program's own name.
  folder.resize(folder.find_last_of(vsa::kPathSeparator) + 1);
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".wav") found.push_back(entry.path().string());
  // The order of a directory listing is not specified, so the lists are sorted before they are
  // compared.
  std::sort(found.begin(), found.end());
  return found;
}

TEST(SpectrogramCommand, CompressedFilesAreDecodedFirst) {
  // The picture of an MP3 is the picture of its decoded WAVE file, and no temporary file stays.
  const std::string mp3 = vsa_test::SourcePath("tests/fixtures/mpeg/m1_44k_stereo.mp3");
  const std::string out = vsa_test::ScratchPath("cmd-mp3.png");
  // Taken before the run, so WAVE files that were there already do not count as left behind.
  const std::vector<std::string> wavesBefore = WavesBesideTheProgram();
  ASSERT_EQ(RunTool({mp3, out, "--fft", "512", "--size", "600x300"}), 0);
  vsa_test::DecodedPng png = vsa_test::DecodePng(vsa_test::ReadBytes(out));
  ASSERT_TRUE(png.ok) << png.error;
  const std::string wave = vsa_test::ScratchPath("cmd-mp3.wav");
  // The direct conversion needs the decoders registered; they are released again as soon as the
  // WAVE file is written.
  vsa::RegisterPlugins();
  ASSERT_TRUE(vsa::ConvertToWave(mp3.c_str(), wave.c_str()));
  vsa::UnregisterPlugins();
  ASSERT_TRUE(vsa::AllocFftTables());
  vsa::SpectrogramOptions o = vsa::DefaultSpectrogramOptions();
  // 2^9 is the 512 given to the command. The options have to match for the pixels to be equal.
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
  // An MP3 by name but not by content, so it gets past the check of the arguments and fails in
  // decoding.
  std::string text = vsa_test::ScratchPath("cmd-text.mp3");
  vsa_test::WriteBytes(text, std::vector<uint8_t>(4000, 'x'));
  std::string out = vsa_test::ScratchPath("cmd-kept.png");
  std::string samePng = vsa_test::ScratchPath("cmd-wave.png");
  // A WAVE file under a .png name: it is a readable input and its name is fit for an output, so
  // the case that gives it twice is refused for being one file.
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
      {in, out, "--range", "500"},
      {in, out, "--range", "301"},
      {in, out, "--from", "1"},  // the file lasts 0.68 s
      {in, out, "--from", "0:01"},
      {in, out, "--from", "0.5", "--to", "0.5"},
      {in, out, "--from", "0.5", "--to", "0:00.25"},
      {in, out, "--to", "0"},
      {in, out, "--to", "0:00"},
      {in, out, "--from", "1:60"},
      {in, out, "--from", "1:5"},
      {in, out, "--from", "-1"},
      {in, out, "--from", "1e3"},
      {in, out, "--from", ".5"},
      {in, out, "--from", "2."},
      {in, out, "--from", "0:00:01"},
      {in, out, "--to"},
      {in, out, "--fmin", "5000", "--fmax", "1000"},
      {in, out, "--fmin", "1000", "--fmax", "1000.0"},
      {in, out, "--fmax", "30000"},  // half the rate is 22050 Hz
      {in, out, "--fmax", "22050.5", "--linear"},
      {in, out, "--fmin", "22050"},
      {in, out, "--fmin", "0"},  // the logarithmic axis has no 0 Hz
      {in, out, "--fmax", "20"},
      {in, out, "--fmax", "0", "--linear"},
      {in, out, "--fmin", "1 kHz"},
      {in, out, "--fmin", "-5", "--linear"},
      {in, out, "--floor", "5"},
      {in, out, "--floor", "-301"},
      {in, out, "--floor", "- 5"},
      {in, out, "--floor", "-12.5"},
      {in, out, "--threads", "0"},
      {in, out, "--threads", "x"},
      {in, out, "--threads", "257"},
      {in, out, "--threads", "-2"},
      {in, out, "--threads", "2.5"},
      {in, out, "--threads"},
      {in, "--out-dir", vsa_test::ScratchPath("cmd-no-such-folder")},
      {in, "--out-dir", in},
      {"--out-dir", vsa_test::ScratchDir()},
      {in, vsa_test::ScratchPath("cmd-out.bmp")},
      {samePng, samePng},
      {vsa_test::ScratchPath("cmd-missing.wav"), out},
      {text, out},
  };
  for (const std::vector<std::string>& args : cases) {
    std::string joined;
    for (const std::string& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    // Written anew for each case, so that one case that spoils the output does not make the
    // following ones fail too.
    ASSERT_TRUE(vsa_test::WriteBytes(out, before));
    testing::internal::CaptureStderr();
    const int rc = RunTool(args);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 1);
    // rfind with position 0 looks at the start of the text alone, so the message must begin with
    // the command's name.
    EXPECT_EQ(err.rfind("vsatool spectrogram: ", 0), 0u) << err;
    // One newline means one line: no usage text and no second message follow the error.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(vsa_test::ReadBytes(out), before);
  }
  // The file given as both input and output still has its samples.
  EXPECT_EQ(vsa_test::ReadBytes(samePng), vsa_test::ReadBytes(in));
  EXPECT_FALSE(vsa::FileExists(vsa_test::ScratchPath("cmd-out.bmp").c_str()));
}

TEST(SpectrogramCommand, HelpNamesEveryOption) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(RunTool({"--help"}), 0);
  const std::string help = testing::internal::GetCapturedStdout();
  // Besides the options themselves the help must give the window names, the defaults such as
  // 1000x500, 2048 and 120, and the range of threads.
  for (const char* option : {"--size", "--fft", "--window", "--linear", "--range", "--channel", "hanning", "hamming",
                             "blackman", "rect", "1000x500", "2048", "120", "--floor", "--from", "--to", "--fmin",
                             "--fmax", "--out-dir", "m:ss", "--threads", "1..256"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
}

// Minutes may go past 59, as in 90:00, but the seconds after a colon need two digits below 60:
// 1:05 would do, 1:5 and 1:60 do not. Signs, spaces, exponents and hours are refused.
TEST(SpectrogramCommand, MomentsInSecondsOrMinutesAndSeconds) {
  struct Case {
    const char* text;
    bool taken;
    double seconds;
  } cases[] = {
      {"0", true, 0},          {"2", true, 2},           {"2.5", true, 2.5},       {"0.001", true, 0.001},
      {"0:02", true, 2},       {"1:30", true, 90},       {"01:30.25", true, 90.25}, {"90:00", true, 5400},
      {"0:59.999", true, 59.999}, {"007", true, 7},
      {"", false, 0},          {"1:", false, 0},         {":30", false, 0},        {"1:60", false, 0},
      {"1:5", false, 0},       {"1:5.5", false, 0},      {"1:005", false, 0},      {"-1", false, 0},
      {"+1", false, 0},        {" 1", false, 0},         {"1 ", false, 0},         {"1e3", false, 0},
      {".5", false, 0},        {"2.", false, 0},         {"1:30:00", false, 0},    {"1.5:30", false, 0},
      {"0x10", false, 0},      {"inf", false, 0},        {"nan", false, 0},        {"1,5", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    // No moment is negative, so -1 afterwards shows that a refused text left the output alone.
    double seconds = -1;
    EXPECT_EQ(vsa::ParseMoment(c.text, &seconds), c.taken);
    EXPECT_NEAR(seconds, c.taken ? c.seconds : -1, 1e-12);
  }
}

// Keeps the order of the chunks in the file, so comparing the lists checks the order as well as
// the texts.
std::vector<std::pair<std::string, std::string>> TextsOf(const vsa_test::DecodedPng& png) {
  std::vector<std::pair<std::string, std::string>> texts;
  for (const vsa_test::PngTextChunk& t : png.texts) texts.emplace_back(t.keyword, t.text);
  return texts;
}

// The picture carries how it was made: the file, its format and length, and every setting.
TEST(SpectrogramCommand, ThePictureSaysHowItWasMade) {
  std::string in = WriteSignal("cmd-texts.wav", kInt16, 2, 22050, 30000,
      [](int c, uint32_t j) { return 0.4 * std::sin(j * (0.05 + c)); });
  std::string out = vsa_test::ScratchPath("cmd-texts.png");
  const std::string software = std::string("vsatool ") + VSA_VERSION;
  typedef std::vector<std::pair<std::string, std::string>> Texts;
  // What the texts give is the picture as drawn and not the options as typed: "--to 99" appears as
  // 1.361 s, and a floor that was not given follows from the range, 200 dB making it -200 dBFS.
  struct Case {
    std::vector<std::string> options;
    Texts texts;
  } cases[] = {
      {{},
       {{"Title", "Spectrogram of cmd-texts.wav"}, {"Source", "cmd-texts.wav"}, {"Software", software},
        {"Format", "WAVE, 22050 Hz, 16 bit, 2 channels"}, {"Duration", "1.361 s, 30000 frames"},
        {"Time span", "0.000 s to 1.361 s"}, {"FFT size", "2048"}, {"Window", "hanning"},
        {"Frequency axis", "logarithmic, 20 Hz to 11025 Hz"}, {"Range", "120 dB"}, {"Floor", "-120 dBFS"},
        {"Channels shown", "all 2"}}},
      {{"--fft", "512", "--window", "blackman", "--linear", "--range", "90", "--floor", "-100", "--from", "0:00.5",
        "--to", "1", "--fmin", "100", "--fmax", "8000.5", "--channel", "2"},
       {{"Title", "Spectrogram of cmd-texts.wav"}, {"Source", "cmd-texts.wav"}, {"Software", software},
        {"Format", "WAVE, 22050 Hz, 16 bit, 2 channels"}, {"Duration", "1.361 s, 30000 frames"},
        {"Time span", "0.500 s to 1.000 s"}, {"FFT size", "512"}, {"Window", "blackman"},
        {"Frequency axis", "linear, 100 Hz to 8000.5 Hz"}, {"Range", "90 dB"}, {"Floor", "-100 dBFS"},
        {"Channels shown", "2 of 2"}}},
      {{"--range", "200", "--window", "rect", "--to", "99", "--from", "1.25", "--fmin", "5"},
       {{"Title", "Spectrogram of cmd-texts.wav"}, {"Source", "cmd-texts.wav"}, {"Software", software},
        {"Format", "WAVE, 22050 Hz, 16 bit, 2 channels"}, {"Duration", "1.361 s, 30000 frames"},
        {"Time span", "1.250 s to 1.361 s"}, {"FFT size", "2048"}, {"Window", "rect"},
        {"Frequency axis", "logarithmic, 5 Hz to 11025 Hz"}, {"Range", "200 dB"}, {"Floor", "-200 dBFS"},
        {"Channels shown", "all 2"}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {in, out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(RunTool(args), 0);
    vsa_test::DecodedPng png = vsa_test::DecodePng(vsa_test::ReadBytes(out));
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(TextsOf(png), c.texts);
    // The texts come before the pixel data, so a reader finds them without going through the
    // image.
    EXPECT_EQ(png.textsAfterPixels, 0);
    for (const vsa_test::PngTextChunk& t : png.texts) EXPECT_EQ(t.type, "tEXt") << t.keyword;
  }
}

// A name that is not ASCII goes into iTXt as UTF-8; bytes that are no text become '?'.
TEST(SpectrogramCommand, TheFileNameIsKeptInUtf8) {
  // In the Linux case with Shift-JIS bytes the fourth byte, 0x43, is a plain C. Three bytes become
  // '?' and the C stays, and the result is pure ASCII, which is why its type is tEXt.
  struct Case {
    std::string name;    // as the system spells it
    std::string shown;   // in the PNG
    const char* type;
  } cases[] = {
#ifdef _WIN32
      {"\x83\x89\x83\x43\x83\x75.wav", u8"\u30e9\u30a4\u30d6.wav", "iTXt"},  // Shift-JIS
#else
      {u8"\u30e9\u30a4\u30d6.wav", u8"\u30e9\u30a4\u30d6.wav", "iTXt"},
      {"\x83\x89\x83\x43.wav", "???C.wav", "tEXt"},  // Shift-JIS bytes in a Linux name
#endif
      {"plain name.wav", "plain name.wav", "tEXt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    std::string in = WriteSignal(c.name, kInt16, 1, 8000, 9000, [](int, uint32_t j) { return 0.4 * std::sin(j * 0.3); });
    std::string out = vsa_test::ScratchPath("cmd-name.png");
    ASSERT_EQ(RunTool({in, out}), 0);
    vsa_test::DecodedPng png = vsa_test::DecodePng(vsa_test::ReadBytes(out));
    ASSERT_TRUE(png.ok) << png.error;
    // Text returns null when the keyword is absent, so this has to stop the test before the
    // pointer is followed.
    ASSERT_NE(png.Text("Source"), nullptr);
    EXPECT_EQ(*png.Text("Source"), c.shown);
    EXPECT_EQ(*png.Text("Title"), "Spectrogram of " + c.shown);
    for (const vsa_test::PngTextChunk& t : png.texts) {
      // Only these two texts contain the file's name; the others do not depend on it.
      if (t.keyword == "Source" || t.keyword == "Title") {
        EXPECT_EQ(t.type, c.type) << t.keyword;
      }
    }
    vsa::DeleteFileAt(in.c_str());
  }
}

std::string FreshFolder(const std::string& name) {
  const std::string dir = vsa_test::ScratchPath(name);
  // Files of an earlier run must go first, or FilesIn would count them as made by this one.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Names without their folder, sorted so that they can be compared with a fixed list.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<uint8_t> PixelsOf(const std::string& png) {
  vsa_test::DecodedPng d = vsa_test::DecodePng(vsa_test::ReadBytes(png));
  // A picture that cannot be decoded is reported here, and the comparison in the caller goes on
  // with the pixels there are.
  EXPECT_TRUE(d.ok) << png << ": " << d.error;
  return d.pixels;
}

TEST(SpectrogramCommand, SeveralInputsGetOnePictureEachInTheFolder) {
  // WriteSignal does not make folders, so the one for the first input has to exist beforehand.
  FreshFolder("batch-in");
  std::string a = WriteSignal("batch-in/alpha.wav", kInt16, 1, 22050, 20000,
      [](int, uint32_t j) { return 0.4 * std::sin(j * 0.1); });
  // Only the last extension gives way to .png: batch-beta.x.wav becomes batch-beta.x.png.
  std::string b = WriteSignal("batch-beta.x.wav", kInt16, 2, 44100, 30000,
      [](int c, uint32_t j) { return 0.3 * std::sin(j * (0.2 + c)); });
  const std::string mp3 = vsa_test::SourcePath("tests/fixtures/mpeg/m1_44k_stereo.mp3");
  std::string dir = FreshFolder("batch-out");
  const std::vector<std::string> options = {"--fft", "512", "--from", "0.1", "--fmax", "10000"};
  // The folder is given without and with a separator at its end. The second round writes over the
  // pictures of the first, so the list of files must stay the same.
  for (std::string folder : {dir, dir + vsa::kPathSeparator}) {
    SCOPED_TRACE(folder);
    std::vector<std::string> args = {a, b, mp3, "--out-dir", folder};
    args.insert(args.end(), options.begin(), options.end());
    ASSERT_EQ(RunTool(args), 0);
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"alpha.png", "batch-beta.x.png", "m1_44k_stereo.png"}));
  }
  // Each is the picture the one-input form makes of its file, byte for byte, one thread
  // against one per processor.
  const std::string single = vsa_test::ScratchPath("batch-single.png");
  const std::pair<std::string, std::string> pairs[] = 
      {{a, "alpha.png"}, {b, "batch-beta.x.png"}, {mp3, "m1_44k_stereo.png"}};
  for (const auto& pair : pairs) {
    std::vector<std::string> args = {pair.first, single, "--threads", "1"};
    args.insert(args.end(), options.begin(), options.end());
    ASSERT_EQ(RunTool(args), 0);
    // The pixels are compared before the bytes, so a failure tells whether the image itself
    // differs or just the rest of the file, such as its texts.
    EXPECT_EQ(PixelsOf(dir + vsa::kPathSeparator + pair.second), PixelsOf(single)) << pair.second;
    EXPECT_TRUE(vsa_test::ReadBytes(dir + vsa::kPathSeparator + pair.second) == vsa_test::ReadBytes(single))
        << pair.second;
  }
}

// Two inputs of one name, a missing input or a bad folder: one line, exit 1, nothing written.
TEST(SpectrogramCommand, SeveralInputsAreAllCheckedBeforeAnyIsDrawn) {
  FreshFolder("clash-1");
  FreshFolder("clash-2");
  auto tone = [](int, uint32_t j) { return 0.4 * std::sin(j * 0.1); };
  std::string one = WriteSignal("clash-1/take.wav", kInt16, 1, 22050, 20000, tone);
  std::string two = WriteSignal("clash-2/take.wav", kInt16, 1, 22050, 20000, tone);
  // WAVE data under a .flac name. The content does not matter here, as both inputs would become
  // take.png.
  std::string flac = WriteSignal("clash-2/take.flac", kInt16, 1, 22050, 20000, tone);
  std::string upper = WriteSignal("clash-2/TAKE.wav", kInt16, 1, 22050, 20000, tone);
  std::string other = WriteSignal("clash-1/other.wav", kInt16, 1, 22050, 20000, tone);
  std::string missing = vsa_test::ScratchPath("clash-1/missing.wav");
  std::string dir = FreshFolder("clash-out");
  // A good input stands before the fault in the longer cases, so a program that checked each input
  // just before drawing it would already have written a picture.
  struct Case {
    const char* what;
    std::vector<std::string> inputs;
  } cases[] = {
      {"one name in two folders", {other, one, two}},
      {"one name, two extensions", {one, other, flac}},
      {"the same input twice", {one, one}},
      {"a missing input last", {one, other, missing}},
#ifdef _WIN32
      {"names that differ in case only", {one, upper}},  // one file on Windows
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.inputs;
    args.insert(args.end(), {"--out-dir", dir});
    testing::internal::CaptureStderr();
    const int rc = RunTool(args);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(err.rfind("vsatool spectrogram: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // Nothing at all may be in the folder, not even the picture of an input that had no fault.
    EXPECT_TRUE(FilesIn(dir).empty());
  }
#ifndef _WIN32
  // Linux keeps both.
  ASSERT_EQ(RunTool({one, upper, "--out-dir", dir}), 0);
  // Capitals sort before small letters here, as the names are compared byte by byte.
  EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"TAKE.png", "take.png"}));
#endif
}

// A later input that cannot be drawn ends the run; the pictures made before it stay whole.
TEST(SpectrogramCommand, SeveralInputsStopAtTheFirstThatFails) {
  std::string good = WriteSignal("stop-good.wav", kInt16, 1, 22050, 20000,
      [](int, uint32_t j) { return 0.4 * std::sin(j * 0.1); });
  std::string text = vsa_test::ScratchPath("stop-text.mp3");
  ASSERT_TRUE(vsa_test::WriteBytes(text, std::vector<uint8_t>(4000, 'x')));
  std::string last = WriteSignal("stop-last.wav", kInt16, 1, 22050, 20000,
      [](int, uint32_t j) { return 0.4 * std::sin(j * 0.2); });
  std::string dir = FreshFolder("stop-out");
  testing::internal::CaptureStderr();
  // The good file comes before the bad one and another good one after it, so the folder shows both
  // what was kept and that the run stopped.
  const int rc = RunTool({good, text, last, "--out-dir", dir});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("stop-text.mp3"), std::string::npos) << err;
  // An exact list: no picture for the input that failed, no remains of one, and none for the input
  // after it.
  EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"stop-good.png"});
  EXPECT_TRUE(vsa_test::DecodePng(vsa_test::ReadBytes(dir + vsa::kPathSeparator + "stop-good.png")).ok);
}

}  // namespace

// A file past 4 GiB (sparse RF64, 256 channels so that its frames are few): the picture
// covers all of it, and a tone in its last frames shows in the last column only.
TEST_F(SpectrogramTest, FilesPastFourGigabytesAreDrawnWhole) {
  vsa_test::SparseWave wave;
  wave.channels = 256;
  wave.sampleRate = 8000;
  // A frame is 256 channels of 2 bytes, or 512 bytes. 4 GiB and 100 MiB make 8593408 frames, so
  // byte offsets pass 32 bits while the frame count stays small.
  wave.frames = ((4ull << 30) + (100u << 20)) / 512;
  std::vector<uint8_t> tone(2048 * 512, 0);
  const std::vector<uint8_t> mono = vsa_test::SineFrames(2048, 1000, 8000, 1);
  // The mono sine has 2 bytes a frame and each is set at the start of a 512-byte frame; the other
  // 255 channels stay zero.
  for (size_t j = 0; j < 2048; ++j) memcpy(&tone[j * 512], &mono[j * 2], 2);  // channel 1 only
  // The stretch ends with the file. Its 2048 frames are exactly one transform of 2^11, so a
  // transform at the very end lies wholly inside the tone.
  wave.stretches.push_back({wave.frames - 2048, tone});
  const std::string path = vsa_test::ScratchPath("spectrogram-long.wav");
  ASSERT_TRUE(vsa_test::MakeSparseWave(path, wave));
  vsa::SpectrogramOptions o = SmallPicture(11, true);
  o.channel = 1;
  vsa::SpectrogramPicture pic;
  ASSERT_EQ(vsa::DrawSpectrogram(path.c_str(), o, &pic), vsa::SPECTROGRAM_OK);
  EXPECT_EQ(pic.totalFrames, wave.frames);
  // 8593408 frames at 8000 Hz are 1074.176 s; a length cut to 32 bits of bytes would give about 26
  // s.
  EXPECT_DOUBLE_EQ(pic.seconds, static_cast<double>(wave.frames) / 8000);
  EXPECT_EQ(pic.channels, 256);
  const vsa::SpectrogramPanel& p = pic.panels[0];
  const int row = vsa::SpectrogramRowForFrequency(pic.axis, 1000);
  EXPECT_NEAR(RidgeRow(p, p.width - 1), row, 1);
  // Checks the strength as well as the place: in a blank column RidgeRow would still return some
  // row.
  EXPECT_GT(vsa::RasterPixel(p.left + p.width - 1, p.top + row), vsa::SpectrogramColourIndex(-30, o.rangeDb));
  EXPECT_EQ(vsa::RasterPixel(p.left, p.top + row), vsa::SPECTROGRAM_FIRST_COLOUR) << "silence before it";
  EXPECT_TRUE(vsa::DeleteFileAt(path.c_str()));
}
