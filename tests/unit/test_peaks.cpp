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

// Opens one second of mono 16-bit samples, sample j = lround(value(j)), and analyses its
// first frame.
template <typename F>
std::vector<int16_t> AnalyseSamples(F value, int window) {
  vsa::CloseAnalysis();  // Windows refuses to rewrite a file that is open
  std::vector<uint8_t> data;
  std::vector<int16_t> samples;
  for (int j = 0; j < 44100; ++j) {
    double v = std::lround(value(j));
    samples.push_back(static_cast<int16_t>(v));
    vsa_test::PutU16(data, static_cast<uint16_t>(static_cast<int16_t>(v)));
  }
  std::string path = vsa_test::ScratchPath("peak-tone.wav");
  EXPECT_TRUE(vsa_test::WriteBytes(path, vsa_test::MakeWave(1, 1, 44100, 16, data)));
  EXPECT_TRUE(vsa::OpenAnalysis(path.c_str()));
  vsa::AnalysisSettings s = vsa::GetSettings();
  s.window = window;
  s.widthLog2 = 12;
  s.normalization = 1;
  vsa::SetSettings(s);
  vsa::Repaint();
  return samples;
}

// A tone of amplitude 32767.
void AnalyseTone(double frequency, int window) {
  AnalyseSamples([=](int j) { return 32767.0 * std::sin(2.0 * M_PI * frequency * j / kRate); }, window);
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

TEST(Notes, NearestNoteAndCents) {
  struct Case {
    double hz, a4;
    const char* name;  // "" for none
    int cents;
    double exactCents;  // within 0.01
  };
  const Case cases[] = {
      {440.0, 440.0, "A4", 0, 0.0},
      {261.6255653, 440.0, "C4", 0, 0.0},
      {1232.8, 440.0, "D#6", -16, -16.36},  // D#6 is 1244.508 Hz
      {27.5, 440.0, "A0", 0, 0.0},
      {16.3515978, 440.0, "C0", 0, 0.0},
      {15.9, 440.0, "C0", -48, -48.49},
      {15.8, 440.0, "", 0, 0.0},            // nearer B-1: below C0
      {4186.009, 440.0, "C8", 0, 0.0},
      {466.1637615, 440.0, "A#4", 0, 0.0},
      {452.89, 440.0, "A4", 50, 49.99},  // just below the quarter tone
      {452.9, 440.0, "A#4", -50, -49.97},
      {445.0, 440.0, "A4", 20, 19.56},
      {432.0, 432.0, "A4", 0, 0.0},
      {440.0, 432.0, "A4", 32, 31.77},
      {415.3046976, 440.0, "G#4", 0, 0.0},
      {22050.0, 440.0, "F10", -23, -23.44},
      {0.0, 440.0, "", 0, 0.0},
      {-440.0, 440.0, "", 0, 0.0},
      {440.0, 0.0, "", 0, 0.0},
      {HUGE_VAL, 440.0, "", 0, 0.0},
      {std::nan(""), 440.0, "", 0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hz << " Hz, A4 " << c.a4);
    vsa::NoteReading note;
    EXPECT_EQ(vsa::NoteOf(c.hz, c.a4, &note), c.name[0] != 0);
    EXPECT_STREQ(note.name, c.name);
    EXPECT_EQ(note.cents, c.cents);
    EXPECT_NEAR(note.exactCents, c.exactCents, 0.01);
    char text[16];
    vsa::FormatNote(note, text, sizeof text);
    char want[16];
    if (c.name[0] != 0)
      snprintf(want, sizeof want, "%s %c%d", c.name, c.cents < 0 ? '-' : '+', std::abs(c.cents));
    else
      snprintf(want, sizeof want, "- -");
    EXPECT_STREQ(text, want);
  }
  vsa::NoteReading note;
  ASSERT_TRUE(vsa::NoteOf(1232.8, 440.0, &note));
  char text[6];
  EXPECT_EQ(vsa::FormatNote(note, text, sizeof text), 5u);
  EXPECT_STREQ(text, "D#6 -");
}

TEST_F(PeakTest, A440ReadsA4WithinACent) {
  for (int window : {vsa::WINDOW_HANNING, vsa::WINDOW_HAMMING, vsa::WINDOW_BLACKMAN}) {
    SCOPED_TRACE(window);
    AnalyseTone(440.0, window);  // bin 40.87
    vsa::PeakReading peak;
    ASSERT_EQ(vsa::FindPeaks(vsa::SpectrumTrace(0), kN / 2, kRate, window, &peak, 1), 1);
    vsa::NoteReading note;
    ASSERT_TRUE(vsa::NoteOf(peak.frequencyHz, 440.0, &note));
    EXPECT_STREQ(note.name, "A4");
    EXPECT_EQ(note.cents, 0);
    EXPECT_LT(std::fabs(note.exactCents), 1.0) << peak.frequencyHz;
  }
}

// Two tones three bins apart, at every offset between bins and several phases, are two
// peaks near their frequencies with every window; one tone is one peak, the next far
// below it (its side lobes or the rounding noise).
TEST_F(PeakTest, TwoTonesThreeBinsApartAreTwoPeaks) {
  int checked = 0;
  for (int window : {vsa::WINDOW_HANNING, vsa::WINDOW_HAMMING, vsa::WINDOW_BLACKMAN, vsa::WINDOW_RECT}) {
    for (double start : {200.0, 200.25, 200.5, 200.8}) {
      for (double phase : {0.0, 0.8, 1.6, 3.1}) {
        SCOPED_TRACE(testing::Message() << "window " << window << ", bins " << start << " and " << start + 3
                                        << ", phase " << phase);
        const double f1 = start * kBinHz, f2 = (start + 3) * kBinHz;
        AnalyseSamples([=](int j) {
          return 16000.0 * std::sin(2.0 * M_PI * f1 * j / kRate) + 16000.0 * std::sin(2.0 * M_PI * f2 * j / kRate + phase);
        }, window);
        vsa::PeakReading peaks[3];
        const int found = vsa::FindPeaks(vsa::SpectrumTrace(0), kN / 2, kRate, window, peaks, 3);
        ASSERT_GE(found, 2);
        double lower = std::min(peaks[0].frequencyHz, peaks[1].frequencyHz);
        double upper = std::max(peaks[0].frequencyHz, peaks[1].frequencyHz);
        EXPECT_NEAR(lower, f1, 0.5 * kBinHz);
        EXPECT_NEAR(upper, f2, 0.5 * kBinHz);
        EXPECT_GT(std::min(peaks[0].levelDb, peaks[1].levelDb), -10.0);
        if (found == 3) {
          EXPECT_LT(peaks[2].levelDb, -20.0);
        }
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 64);

  struct Lone {
    int window;
    double below;  // the next peak is this far down at least (dB)
  };
  for (const Lone& c : {Lone{vsa::WINDOW_HANNING, 31.0}, Lone{vsa::WINDOW_BLACKMAN, 57.0}, Lone{vsa::WINDOW_HAMMING, 40.0}}) {
    for (double bins : {300.0, 300.3, 300.5}) {
      SCOPED_TRACE(testing::Message() << "window " << c.window << ", one tone at bin " << bins);
      AnalyseTone(bins * kBinHz, c.window);
      vsa::PeakReading peaks[5];
      const int found = vsa::FindPeaks(vsa::SpectrumTrace(0), kN / 2, kRate, c.window, peaks, 5);
      ASSERT_GE(found, 1);
      EXPECT_NEAR(peaks[0].bin + peaks[0].offsetBins, bins, 0.1);
      for (int k = 1; k < found; ++k) {
        EXPECT_LT(peaks[k].levelDb, peaks[0].levelDb - c.below) << peaks[k].frequencyHz;
        EXPECT_GE(std::fabs(peaks[k].bin + peaks[k].offsetBins - bins), vsa::MainLobeWidthBins(c.window));
      }
    }
  }
}

TEST(Peaks, LocalMaximaAMainLobeApart) {
  struct Case {
    const char* name;
    std::vector<double> magnitudes;
    int window;
    std::vector<int> bins;  // the peaks' bins, strongest first
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {"silence", {0, 0, 0, 0, 0}, vsa::WINDOW_RECT, {}},
      {"three apart", {0.1, 0.9, 0.2, 0.1, 0.5, 0.1, 0.05, 0.3, 0.01}, vsa::WINDOW_HANNING, {1, 4, 7}},
      // Refined, these lie exactly two bins apart.
      {"two apart, Hanning: 2 bins", {0.1, 0.9, 0.1, 0.5, 0.1, 0.0}, vsa::WINDOW_HANNING, {1, 3}},
      {"two apart, Blackman: 2.3 bins", {0.1, 0.9, 0.1, 0.5, 0.1, 0.0}, vsa::WINDOW_BLACKMAN, {1}},
      // Refined, 1.09 and 2.86: closer than Hanning's two bins.
      {"pulled together", {0.1, 0.9, 0.2, 0.5, 0.1, 0.0}, vsa::WINDOW_HANNING, {1}},
      {"the weaker beside is dropped, the next kept", {0.9, 0.2, 0.5, 0.1, 0.05, 0.4, 0.1}, vsa::WINDOW_BLACKMAN,
       {0, 5}},
      {"a plateau once, at its start", {0.1, 0.7, 0.7, 0.1, 0.01, 0.7, 0.1}, vsa::WINDOW_RECT, {1, 5}},
      {"edges count", {0.8, 0.1, 0.05, 0.1, 0.05, 0.1, 0.6}, vsa::WINDOW_HANNING, {0, 6, 3}},
      {"not numbers are nothing", {nan, 0.5, nan, -1.0, 0.4, HUGE_VAL, 0.1}, vsa::WINDOW_RECT, {1, 4, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int half = static_cast<int>(c.magnitudes.size());
    vsa::PeakReading peaks[8];
    const int found = vsa::FindPeaks(c.magnitudes.data(), half, 8000.0, c.window, peaks, 8);
    std::vector<int> bins;
    for (int k = 0; k < found; ++k) bins.push_back(peaks[k].bin);
    EXPECT_EQ(bins, c.bins);
    // The first is FindPeak's, and fewer asked for are the first of these.
    vsa::PeakReading one;
    EXPECT_EQ(vsa::FindPeak(c.magnitudes.data(), half, 8000.0, &one), found > 0);
    if (found > 0) {
      EXPECT_EQ(peaks[0].bin, one.bin);
      EXPECT_DOUBLE_EQ(peaks[0].frequencyHz, one.frequencyHz);
      EXPECT_DOUBLE_EQ(peaks[0].levelDb, one.levelDb);
      vsa::PeakReading two[2];
      EXPECT_EQ(vsa::FindPeaks(c.magnitudes.data(), half, 8000.0, c.window, two, 2), std::min(found, 2));
      EXPECT_EQ(two[0].bin, peaks[0].bin);
    }
  }
  vsa::PeakReading peak;
  const double m[3] = {0.1, 0.5, 0.1};
  EXPECT_EQ(vsa::FindPeaks(nullptr, 3, 8000.0, vsa::WINDOW_RECT, &peak, 1), 0);
  EXPECT_EQ(vsa::FindPeaks(m, 3, 8000.0, vsa::WINDOW_RECT, &peak, 0), 0);
}

// A square wave made of its odd harmonics up to half the rate (1, 1/3, 1/5, ...): the
// harmonics read -9.54, -13.98, -16.90 dB, the even ones are absent.
TEST_F(PeakTest, SquareWaveHarmonics) {
  for (double f0 : {1000.0, 441.0 * kBinHz / 4.0}) {
    SCOPED_TRACE(f0);
    AnalyseSamples([=](int j) {
      double v = 0.0;
      for (int h = 1; h * f0 < kRate / 2; h += 2) v += std::sin(2.0 * M_PI * h * f0 * j / kRate) / h;
      return 20000.0 * v;
    }, vsa::WINDOW_BLACKMAN);
    vsa::HarmonicReading r;
    ASSERT_TRUE(vsa::MeasureHarmonics(vsa::SpectrumTrace(0), kN / 2, kRate, vsa::WINDOW_BLACKMAN, &r));
    EXPECT_NEAR(r.fundamental.frequencyHz, f0, 0.1 * kBinHz);
    ASSERT_EQ(r.count, 9);
    double squares = 0;
    for (int h = 2; h <= 10; ++h) {
      SCOPED_TRACE(h);
      if (h % 2 == 1) {
        EXPECT_NEAR(r.relativeDb[h - 2], 20.0 * std::log10(1.0 / h), 0.2);
        EXPECT_NEAR(r.harmonics[h - 2].frequencyHz, h * f0, 0.1 * kBinHz);
        squares += 1.0 / (h * h);
      } else {
        EXPECT_LT(r.relativeDb[h - 2], -80.0);
      }
    }
    // 42.9 %, -7.36 dB
    EXPECT_NEAR(20.0 * std::log10(r.thd), 10.0 * std::log10(squares), 0.2);
  }
  EXPECT_NEAR(20.0 * std::log10(1.0 / 3), -9.54, 0.005);
  EXPECT_NEAR(20.0 * std::log10(1.0 / 5), -13.98, 0.005);
  EXPECT_NEAR(20.0 * std::log10(1.0 / 7), -16.90, 0.005);
}

// THD of a clipped 1000 Hz sine (bin 92.88, between bins) against the same definition
// computed here from the exact samples: at 44100 Hz they repeat every 441 samples, so a
// transform over one such stretch, in long double, gives each harmonic's amplitude
// without a window.
TEST_F(PeakTest, ClippedSineThdAgainstTheExactSamples) {
  struct Case {
    double amplitude, clip;
    int window;
    double tolerance;  // dB
  };
  // The parabola reads a lobe's top between bins up to 0.09 dB high with Blackman (the
  // default), up to 0.32 dB with Hanning and 0.40 dB with Hamming.
  const Case cases[] = {{30000, 26000, vsa::WINDOW_BLACKMAN, 0.1}, {32000, 16000, vsa::WINDOW_BLACKMAN, 0.1},
                        {32767, 31000, vsa::WINDOW_BLACKMAN, 0.1}, {30000, 26000, vsa::WINDOW_HAMMING, 0.3},
                        {32000, 16000, vsa::WINDOW_HANNING, 0.3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.amplitude << " clipped at " << c.clip << ", window " << c.window);
    const std::vector<int16_t> samples = AnalyseSamples([=](int j) {
      const double v = c.amplitude * std::sin(2.0 * M_PI * 1000.0 * j / kRate);
      return v > c.clip ? c.clip : v < -c.clip ? -c.clip : v;
    }, c.window);
    long double amplitude[11] = {0};
    const long double pi = 3.141592653589793238462643383279502884L;
    for (int h = 1; h <= 10; ++h) {
      long double re = 0, im = 0;
      for (int j = 0; j < 441; ++j) {
        const long double a = 2 * pi * (10 * h) * j / 441;
        re += samples[static_cast<size_t>(j)] * std::cos(a);
        im -= samples[static_cast<size_t>(j)] * std::sin(a);
      }
      amplitude[h] = 2 * std::sqrt(re * re + im * im) / 441;
    }
    long double squares = 0;
    for (int h = 2; h <= 10; ++h) squares += amplitude[h] * amplitude[h];
    const double reference = static_cast<double>(20 * std::log10(std::sqrt(squares) / amplitude[1]));

    vsa::HarmonicReading r;
    ASSERT_TRUE(vsa::MeasureHarmonics(vsa::SpectrumTrace(0), kN / 2, kRate, c.window, &r));
    ASSERT_EQ(r.count, 9);
    const double measured = 20.0 * std::log10(r.thd);
    printf("  THD %.0f clipped at %.0f, window %d: %.3f dB, exact samples %.3f dB\n", c.amplitude, c.clip, c.window,
           measured, reference);
    EXPECT_NEAR(measured, reference, c.tolerance);
    if (c.window == vsa::WINDOW_BLACKMAN) {
      EXPECT_GE(r.thdPlusNoise, r.thd * 0.99);  // the harmonics are part of it
    }
  }
}

// THD+N: on bin centres a window leaks nothing, so a tone with a second harmonic and a tone
// that is no harmonic reads the sum of their powers against the fundamental's.
TEST_F(PeakTest, ThdPlusNoiseCountsEverythingButTheFundamentalAndDc) {
  struct Case {
    double second, other;  // amplitudes relative to the fundamental
    double dc;
    int window;
  };
  const Case cases[] = {
      {0.0, 0.01, 0.0, vsa::WINDOW_HANNING},    {0.03, 0.01, 0.0, vsa::WINDOW_HANNING},
      {0.03, 0.01, 3000.0, vsa::WINDOW_BLACKMAN}, {0.1, 0.0, 3000.0, vsa::WINDOW_HAMMING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.second << " " << c.other << " dc " << c.dc << " window " << c.window);
    const double k0 = 100.0, kOther = 337.0;
    AnalyseSamples([=](int j) {
      const double t = 2.0 * M_PI * j / kN;
      return c.dc + 20000.0 * (std::sin(k0 * t) + c.second * std::sin(2 * k0 * t + 1.0) + c.other * std::sin(kOther * t));
    }, c.window);
    vsa::HarmonicReading r;
    ASSERT_TRUE(vsa::MeasureHarmonics(vsa::SpectrumTrace(0), kN / 2, kRate, c.window, &r));
    if (c.second > 0) {
      EXPECT_NEAR(20.0 * std::log10(r.thd), 20.0 * std::log10(c.second), 0.01);
    } else {
      EXPECT_LT(r.thd, 1e-4);
    }
    EXPECT_NEAR(10.0 * std::log10(r.thdPlusNoise * r.thdPlusNoise),
                10.0 * std::log10(c.second * c.second + c.other * c.other), 0.01);
  }
}

TEST_F(PeakTest, HarmonicsNeedAPeakWithRoomAboveIt) {
  struct Case {
    const char* name;
    double frequency;  // of a full-scale tone; 0: silence
    int window;
    bool measured;
  };
  const Case cases[] = {
      {"silence", 0.0, vsa::WINDOW_HANNING, false},
      {"3 bins up, Hanning", 3.0 * kBinHz, vsa::WINDOW_HANNING, false},
      {"4.5 bins up, Hanning", 4.5 * kBinHz, vsa::WINDOW_HANNING, true},
      {"4.5 bins up, Blackman", 4.5 * kBinHz, vsa::WINDOW_BLACKMAN, false},
      {"above a quarter of the rate", 12000.0, vsa::WINDOW_HANNING, false},
      {"just below a quarter", 11000.0, vsa::WINDOW_HANNING, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalyseSamples([=](int j) { return 32767.0 * std::sin(2.0 * M_PI * c.frequency * j / kRate); }, c.window);
    vsa::HarmonicReading r;
    EXPECT_EQ(vsa::MeasureHarmonics(vsa::SpectrumTrace(0), kN / 2, kRate, c.window, &r), c.measured);
    if (c.measured) {
      EXPECT_GE(r.count, 1);
      EXPECT_LT(r.thd, 0.01);
    }
  }
}

}  // namespace
