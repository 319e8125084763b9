// vsatool compare: the lag found by the correlation (delays either way, noise and
// music-like signals, inverted polarity, silence), the gain of a scaled copy, the spectra
// of a delayed and of a low-passed copy, the picture, and the command on WAVE files of
// every sample layout, on a WAVE and its 128 kbit/s MP3 by lame, and on bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "analysis/compare.h"
#include "analysis/compare_picture.h"
#include "analysis/fft.h"
#include "analysis/raster.h"
#include "platform/platform.h"
#include "tests/unit/png_reader.h"
#include "tests/unit/test_util.h"
#include "tools/commands.h"
// vsatool's sources are not part of the core library; the command is built in here.
#include "tools/compare.cpp"

namespace {

const double kPi = 3.14159265358979323846;

// White noise, full scale 0.3.
std::vector<double> Noise(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(-0.3, 0.3);
  std::vector<double> x(n);
  for (double& v : x) v = u(random);
  return x;
}

// Notes of a few harmonics that change every 0.1 s, with a decaying envelope and a little
// noise: periodic stretches, as music has, which give a correlation many near peaks.
std::vector<double> MusicLike(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> pitch(110, 880), u(-1, 1);
  std::vector<double> x(n);
  const size_t note = 4410;
  double f = 220;
  for (size_t i = 0; i < n; ++i) {
    // True at i = 0 as well, so the first note already has a random pitch.
    if (i % note == 0) f = pitch(random);
    const double t = static_cast<double>(i % note) / 44100;
    double v = 0;
    for (int h = 1; h <= 5; ++h) v += sin(2 * kPi * f * h * t) / h;
    x[i] = 0.2 * v * exp(-t * 8) + 0.002 * u(random);
  }
  return x;
}

// The excerpt and the searched part of B for B[t + lag] = x[t] (B is x delayed by lag),
// and the lag FindLag finds there.
vsa::CompareLag LagOf(const std::vector<double>& x, int64_t lag, size_t start, size_t length, int64_t maxLag,
                 double gain = 1.0) {
  const std::vector<double> a(x.begin() + static_cast<std::ptrdiff_t>(start),
                              x.begin() + static_cast<std::ptrdiff_t>(start + length));
  std::vector<double> b(length + 2 * static_cast<size_t>(maxLag), 0.0);
  for (size_t i = 0; i < b.size(); ++i) {
    const int64_t source = static_cast<int64_t>(start) - maxLag + static_cast<int64_t>(i) - lag;
    // Positions before or after x stay at zero, as if the signal were surrounded by silence. The
    // source is signed, so a negative position is seen as such before the cast.
    if (source >= 0 && source < static_cast<int64_t>(x.size())) b[i] = gain * x[static_cast<size_t>(source)];
  }
  vsa::CompareLag found;
  EXPECT_TRUE(vsa::FindLag(a.data(), a.size(), b.data(), b.size(), maxLag, &found));
  return found;
}

TEST(CompareLag, FindsDelaysEitherWayOnNoiseAndMusic) {
  const std::vector<double> noise = Noise(200000, 3), music = MusicLike(200000, 5);
  // The lags cover zero, both signs, values at and next to powers of two, and -32767, one step
  // inside the searched range, which must not yet count as the edge.
  const int64_t lags[] = {0, 1, -1, 1000, -1000, 1105, -7, 2047, 2048, 4097, -12345, 30001, -32767};
  for (const std::vector<double>* x : {&noise, &music}) {
    for (int64_t lag : lags) {
      SCOPED_TRACE((x == &noise ? "noise, lag " : "music, lag ") + std::to_string(lag));
      const vsa::CompareLag found = LagOf(*x, lag, 60000, 20000, 32768);
      EXPECT_EQ(found.lag, lag);
      EXPECT_GT(found.correlation, 0.999);
      EXPECT_FALSE(found.aSilent || found.bSilent || found.atEdge);
    }
  }
}

// The correlation is normalised, so a copy at a hundredth of the level still reads close to 1. An
// inverted copy is found by the size of the correlation, whose sign then shows the inversion.
TEST(CompareLag, AQuieterOrInvertedCopyAlignsToo) {
  const std::vector<double> x = MusicLike(120000, 9);
  const vsa::CompareLag quiet = LagOf(x, 333, 30000, 16384, 8000, 0.01);
  EXPECT_EQ(quiet.lag, 333);
  EXPECT_GT(quiet.correlation, 0.999);
  const vsa::CompareLag inverted = LagOf(x, -900, 30000, 16384, 8000, -1.0);
  EXPECT_EQ(inverted.lag, -900);
  EXPECT_LT(inverted.correlation, -0.999);
}

// The true lag of 9000 cannot be found within 4096 frames. The test does not fix which lag is
// returned, only that the result gives itself away, by the edge flag or by a correlation below
// 0.5.
TEST(CompareLag, BeyondTheRangeTheMatchIsWeakOrAtTheEdge) {
  const std::vector<double> x = Noise(100000, 4);
  const vsa::CompareLag found = LagOf(x, 9000, 40000, 8192, 4096);
  EXPECT_TRUE(found.atEdge || fabs(found.correlation) < 0.5) << found.lag << " " << found.correlation;
}

// Silence is a successful result, not a failure: FindLag returns true with lag and correlation at
// zero, and the flags say which side was silent.
TEST(CompareLag, SilenceIsNotMeasured) {
  const std::vector<double> x = Noise(50000, 6), zeros(50000, 0.0);
  struct Case {
    const char* label;
    const std::vector<double>* a;
    const std::vector<double>* b;
    bool aSilent, bSilent;
  };
  const Case cases[] = {{"both silent", &zeros, &zeros, true, true},
                        {"A silent", &zeros, &x, true, false},
                        {"B silent", &x, &zeros, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    vsa::CompareLag found;
    // The second signal must be as long as the first plus maxLag on either side: 8192 + 2 * 4096 =
    // 16384 samples.
    ASSERT_TRUE(vsa::FindLag(c.a->data(), 8192, c.b->data(), 8192 + 2 * 4096, 4096, &found));
    EXPECT_EQ(found.lag, 0);
    EXPECT_EQ(found.correlation, 0.0);
    EXPECT_EQ(found.aSilent, c.aSilent);
    EXPECT_EQ(found.bSilent, c.bSilent);
  }
  // Lengths that do not fit together are refused, not read past.
  vsa::CompareLag found;
  // One sample short, an empty excerpt and a negative range, in that order.
  EXPECT_FALSE(vsa::FindLag(x.data(), 8192, x.data(), 8192 + 2 * 4096 - 1, 4096, &found));
  EXPECT_FALSE(vsa::FindLag(x.data(), 0, x.data(), 2 * 4096, 4096, &found));
  EXPECT_FALSE(vsa::FindLag(x.data(), 100, x.data(), 100, -1, &found));
}

// The spectra of A = x and B = f(x), frame by frame over the whole signal.
struct Levels {
  vsa::CompareLevels levels;
};
// Feeds both signals through the accumulator in its required order: reset, frames with their
// energy, then finish. The loop is bounded by a's length alone, so b must be at least as long.
// Samples after the last whole frame are left out.
Levels SpectraOf(const std::vector<double>& a, const std::vector<double>& b) {
  EXPECT_TRUE(vsa::AllocFftTables());
  vsa::CompareSpectra* s = new vsa::CompareSpectra;
  vsa::ResetCompareSpectra(s);
  for (size_t at = 0; at + vsa::COMPARE_FRAME <= a.size(); at += vsa::COMPARE_HOP) {
    EXPECT_TRUE(vsa::AddCompareFrame(s, a.data() + at, b.data() + at));
    // Consecutive frames overlap, but each sample's energy may count only once. The first frame
    // therefore adds all its samples and each later one only the COMPARE_HOP samples at its end.
    const size_t fresh = at == 0 ? vsa::COMPARE_FRAME : vsa::COMPARE_HOP;
    const size_t from = at + vsa::COMPARE_FRAME - fresh;
    vsa::AddCompareEnergy(s, a.data() + from, b.data() + from, fresh);
  }
  Levels out;
  vsa::FinishCompareSpectra(*s, &out.levels);
  delete s;
  return out;
}

TEST(CompareSpectra, AFullScaleSineReadsZeroDbOnItsBin) {
  // The length is ten whole frames of 4096. Both sines complete a whole number of cycles per
  // frame, 100 and 300, so each peak falls exactly on its bin.
  std::vector<double> a(40960), b(40960);
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = sin(2 * kPi * 100 * i / vsa::COMPARE_FRAME);  // bin 100
    b[i] = 0.5 * sin(2 * kPi * 300 * i / vsa::COMPARE_FRAME);
  }
  const Levels l = SpectraOf(a, b);
  EXPECT_NEAR(l.levels.aDb[100], 0.0, 1e-6);
  // Half the amplitude is 20 * log10(0.5) = -6.0206 dB.
  EXPECT_NEAR(l.levels.bDb[300], -6.0206, 1e-3);
  EXPECT_LT(l.levels.aDb[300], -200);  // the two spectra stay apart in the one transform
  EXPECT_LT(l.levels.bDb[100], -200);
}

// Gains of 0.5, 2 and 0.1 must read about -6.02, +6.02 and -20 dB, both as the overall gain and in
// each bin. The difference is B against A, so a louder B is positive.
TEST(CompareSpectra, AScaledCopyDiffersByItsGainInEveryBin) {
  const std::vector<double> a = MusicLike(100000, 2);
  for (double gain : {0.5, 2.0, 0.1}) {
    SCOPED_TRACE(gain);
    std::vector<double> b(a);
    for (double& v : b) v *= gain;
    const Levels l = SpectraOf(a, b);
    const double db = 20 * log10(gain);
    EXPECT_NEAR(l.levels.gainDb, db, 1e-9);
    // An assertion rather than an expectation, so that a wrong spectrum stops at its first bad bin
    // instead of reporting all of them.
    for (int k = 0; k < vsa::COMPARE_BINS; ++k) ASSERT_NEAR(l.levels.differenceDb[k], db, 1e-6) << "bin " << k;
  }
}

// The whole road of the command on signals in memory: the lag from the correlation, then
// the spectra of the frames it aligns.
TEST(CompareSpectra, ADelayedCopyIsFlatOnceAligned) {
  const std::vector<double> x = MusicLike(150000, 8);
  const int64_t delay = 1000;
  // 88200 frames are two seconds at 44.1 kHz. The excerpt starts at the beginning of the signal,
  // so much of the searched part lies before it and is zero.
  const vsa::CompareLag found = LagOf(x, delay, 0, 65536, 88200);
  ASSERT_EQ(found.lag, delay);
  std::vector<double> b(x.size() + delay, 0.0);
  std::copy(x.begin(), x.end(), b.begin() + delay);
  // Dropping the first found.lag frames of B puts its sample t beside sample t of A. This works
  // only for a lag that is not negative, which the assertion above makes sure of.
  const std::vector<double> aligned(b.begin() + found.lag, b.end());
  const Levels l = SpectraOf(x, aligned);
  for (int k = 0; k < vsa::COMPARE_BINS; ++k) ASSERT_NEAR(l.levels.differenceDb[k], 0.0, 0.1) << "bin " << k;
  EXPECT_NEAR(l.levels.gainDb, 0.0, 0.01);
  // One frame off is flat too on noise, but not here: the spectra follow the notes.
  EXPECT_GT(l.levels.aDb[30], -100);
}

// The filter is applied centred on each sample, so the copy is not delayed and the spectra can be
// compared without searching for a lag.
TEST(CompareSpectra, ALowPassedCopyShowsTheCut) {
  const std::vector<double> a = Noise(80000, 11);
  // A windowed-sinc low-pass at a quarter of the rate (11 kHz at 44.1 kHz), 255 taps.
  const int taps = 255, middle = taps / 2;
  std::vector<double> h(taps);
  for (int i = 0; i < taps; ++i) {
    const double t = i - middle;
    // At t = 0 the quotient would be 0/0. Its limit is 0.5, the cutoff as a share of half the
    // sample rate.
    const double sinc = t == 0 ? 0.5 : sin(kPi * 0.5 * t) / (kPi * t);
    // The weights form a Blackman window, whose low side lobes make the deep stop band checked
    // below possible.
    h[i] = sinc * (0.42 - 0.5 * cos(2 * kPi * i / (taps - 1)) + 0.08 * cos(4 * kPi * i / (taps - 1)));
  }
  std::vector<double> b(a.size(), 0.0);
  // The sum needs 127 samples on either side, so the first and last 127 outputs are never
  // computed.
  for (size_t n = middle; n + middle < a.size(); ++n) {
    double sum = 0;
    for (int i = 0; i < taps; ++i) sum += h[i] * a[n + middle - i];
    b[n] = sum;
  }
  // Cuts those 127 uncomputed samples from both ends of both signals, which keeps them aligned and
  // leaves 79746 of the 80000 samples.
  const std::vector<double> ta(a.begin() + middle, a.end() - middle), tb(b.begin() + middle, b.end() - middle);
  const Levels l = SpectraOf(ta, tb);
  const int quarter = vsa::COMPARE_FRAME / 4;  // the bin at a quarter of the rate
  // With frames of 4096 the cutoff lies at bin 1024. The pass band is checked up to bin 818 and
  // the stop band from bin 1228, which leaves the filter's slope between them unchecked.
  for (int k = 1; k < quarter * 8 / 10; ++k) ASSERT_NEAR(l.levels.differenceDb[k], 0.0, 0.2) << "bin " << k;
  for (int k = quarter * 12 / 10; k < vsa::COMPARE_BINS; ++k) ASSERT_LT(l.levels.differenceDb[k], -50) << "bin " << k;
  EXPECT_LT(l.levels.gainDb, -2.5);  // half the band gone: about -3 dB
  EXPECT_GT(l.levels.gainDb, -3.5);
}

// The gain is B's level against A's: silence in B gives minus infinity, silence in A plus
// infinity, and silence in both has no value and reads as NaN. A silent spectrum is minus infinity
// in its bins, and the difference of two such bins is NaN.
TEST(CompareSpectra, SilenceHasUndefinedLevels) {
  const std::vector<double> x = Noise(20000, 12), zeros(20000, 0.0);
  const Levels both = SpectraOf(zeros, zeros);
  EXPECT_TRUE(std::isnan(both.levels.gainDb));
  EXPECT_EQ(both.levels.aDb[5], -HUGE_VAL);
  EXPECT_TRUE(std::isnan(both.levels.differenceDb[5]));
  EXPECT_EQ(SpectraOf(x, zeros).levels.gainDb, -HUGE_VAL);
  EXPECT_EQ(SpectraOf(zeros, x).levels.gainDb, HUGE_VAL);
  // No frame at all: every level undefined, nothing divided by zero.
  vsa::CompareSpectra* s = new vsa::CompareSpectra;
  vsa::ResetCompareSpectra(s);
  vsa::CompareLevels none;
  // Finishing straight after the reset is allowed and must fill in every level, as the caller's
  // struct was not initialised.
  vsa::FinishCompareSpectra(*s, &none);
  EXPECT_EQ(none.bDb[0], -HUGE_VAL);
  EXPECT_EQ(none.transforms, 0u);
  delete s;
}

// ---- The picture ----

TEST(ComparePicture, NamesKeepOneMarkPerCharacterTheFontLacks) {
  struct Case {
    const char* text;
    uint32_t codePage;
    // The size includes the terminating zero, so 4 leaves room for "abc".
    size_t size;
    const char* drawn;
  };
  const Case cases[] = {
      {"take 1.wav", vsa::kCodePageUtf8, 64, "take 1.wav"},
      {"\xE3\x83\x84.mp3", vsa::kCodePageUtf8, 64, "?.mp3"},            // ツ in UTF-8
      {"\xF0\x9F\x8E\xB5 a.wav", vsa::kCodePageUtf8, 64, "? a.wav"},     // a four-byte character
      {"\x88\xea\x97\x97\x95\x5c.wav", vsa::kCodePageShiftJis, 64, "???.wav"},  // 一覧表: 表 ends in '\'
      {"\x95", vsa::kCodePageShiftJis, 64, "?"},                         // a lead byte at the end
      {"tab\there", vsa::kCodePageUtf8, 64, "tab?here"},
      {"abcdef", vsa::kCodePageUtf8, 4, "abc"},
  };
  for (const Case& c : cases) {
    char out[64];
    vsa::CompareDrawableText(c.text, c.codePage, out, c.size);
    EXPECT_STREQ(out, c.drawn) << c.text;
  }
}

// Levels of a flat spectrum at `db` in both files, with the difference between them.
vsa::CompareLevels FlatLevels(double aDb, double bDb) {
  vsa::CompareLevels l;
  for (int k = 0; k < vsa::COMPARE_BINS; ++k) {
    l.aDb[k] = aDb;
    l.bDb[k] = bDb;
    l.differenceDb[k] = bDb - aDb;
  }
  l.gainDb = bDb - aDb;
  l.transforms = 10;
  return l;
}

// Counts the pixels of one colour index in a box whose right and bottom edges are excluded, so a
// box from y to y + 1 is a single row.
int CountIndex(const vsa::Raster& r, int left, int top, int right, int bottom, uint8_t index) {
  int n = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) n += vsa::RasterPixel(x, y) == index;
  return n;
}

// Flat spectra make each curve a horizontal line, so its row can be worked out from the layout
// that DrawComparison returns and then compared pixel by pixel.
TEST(ComparePicture, CurvesLieWhereTheirScalesPutThem) {
  const vsa::ComparePicture picture = {vsa::COMPARE_PICTURE_WIDTH, vsa::COMPARE_PICTURE_HEIGHT, "a.wav",
                                       "\xE3\x83\x84.mp3", vsa::kCodePageUtf8, "lag 5 frames", "details", 44100};
  // B 6 dB under A everywhere: both flat, the difference flat at -6 dB.
  const vsa::CompareLevels levels = FlatLevels(-40, -46);
  vsa::CompareLayout l;
  ASSERT_TRUE(vsa::DrawComparison(picture, levels, &l));
  const vsa::Raster& r = vsa::GetRaster();
  ASSERT_EQ(r.width, vsa::COMPARE_PICTURE_WIDTH);
  // The scales have to contain the levels drawn. Otherwise the rows worked out below would fall
  // outside the plot.
  EXPECT_LT(l.spectrumBottomDb, -46);
  EXPECT_GE(l.spectrumTopDb, -40);
  EXPECT_LE(l.differenceBottomDb, -6);
  EXPECT_GE(l.differenceTopDb, 0);
  // The top level lies on the first row and the bottom level on the last, height - 1 rows below
  // it. On a scale from 0 to -100 dB with 101 rows, -40 dB falls on row top + 40.
  auto row = [](double db, int top, int height, double topDb, double bottomDb) {
    return top + static_cast<int>(lround((topDb - db) / (topDb - bottomDb) * (height - 1)));
  };
  const int yA = row(-40, l.spectrumTop, l.spectrumHeight, l.spectrumTopDb, l.spectrumBottomDb);
  const int yB = row(-46, l.spectrumTop, l.spectrumHeight, l.spectrumTopDb, l.spectrumBottomDb);
  const int yD = row(-6, l.differenceTop, l.differenceHeight, l.differenceTopDb, l.differenceBottomDb);
  // Left of the legend each curve is a whole row of its colour, and nowhere else.
  const int right = l.left + l.plotWidth / 2;
  // The count equals the width of the box only if each pixel of the row has the curve's colour, so
  // a gap or a shift by one row fails.
  EXPECT_EQ(CountIndex(r, l.left, yB, right, yB + 1, vsa::COMPARE_COLOUR_B), right - l.left);
  EXPECT_EQ(CountIndex(r, l.left, yA, right, yA + 1, vsa::COMPARE_COLOUR_A), right - l.left);
  EXPECT_EQ(CountIndex(r, l.left, yD, right, yD + 1, vsa::COMPARE_COLOUR_DIFFERENCE), right - l.left);
  EXPECT_EQ(CountIndex(r, l.left, l.differenceTop, right, l.differenceTop + l.differenceHeight, vsa::COMPARE_COLOUR_B),
            0);
  // The title is drawn, ツ as a mark of its own.
  EXPECT_GT(CountIndex(r, 0, 0, r.width, 18, 0), 100);
  // GetRaster returns a reference to a raster shared by the drawing code, so it is released only
  // after the last pixel has been read.
  vsa::DestroyRaster();
}

TEST(ComparePicture, UndefinedLevelsDrawNoDifference) {
  const vsa::ComparePicture picture = {vsa::COMPARE_PICTURE_WIDTH, vsa::COMPARE_PICTURE_HEIGHT, "a.wav", "b.wav",
                                       vsa::kCodePageUtf8, "", nullptr, 8000};
  vsa::CompareLevels levels = FlatLevels(-HUGE_VAL, -HUGE_VAL);
  // Sets the differences to NaN explicitly, so the test does not depend on how FlatLevels computes
  // them.
  for (double& d : levels.differenceDb) d = NAN;
  vsa::CompareLayout l;
  ASSERT_TRUE(vsa::DrawComparison(picture, levels, &l));
  const vsa::Raster& r = vsa::GetRaster();
  EXPECT_EQ(CountIndex(r, l.left, l.differenceTop, l.left + l.plotWidth / 2, l.differenceTop + l.differenceHeight,
                       vsa::COMPARE_COLOUR_DIFFERENCE),
            0);
  vsa::ComparePicture tooSmall = picture;
  // Too narrow a picture is refused by the return value. Everything else is the same as in the
  // drawing that succeeded, so the width alone is the cause.
  tooSmall.width = 200;
  EXPECT_FALSE(vsa::DrawComparison(tooSmall, levels, nullptr));
  vsa::DestroyRaster();
}

// ---- The command ----

struct Outcome {
  int rc;
  std::string out, err;
};

// Calls the compare command in this process and collects its exit code and both streams. Callers
// pass only what follows the command name.
Outcome RunTool(std::vector<std::string> args) {
  // Has to come before the pointers are taken, because inserting moves the strings.
  args.insert(args.begin(), "compare");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Outcome o;
  o.rc = vsa::RunCompare(static_cast<int>(args.size()), argv.data());
  o.out = testing::internal::GetCapturedStdout();
  o.err = testing::internal::GetCapturedStderr();
  return o;
}

// The format tag and the sample size in bits. Tag 3 is written as 32-bit floats; with any other
// tag the bit count chooses the integer form.
struct Layout {
  uint16_t tag, bits;
};

// A WAVE file of signal[c][j] (full scale 1.0), `delay` frames of silence first.
std::string WriteWave(const std::string& name, const Layout& f, uint32_t rate, const std::vector<std::vector<double>>& signal,
                      size_t delay = 0) {
  std::vector<uint8_t> data;
  const size_t frames = signal[0].size() + delay;
  for (size_t j = 0; j < frames; ++j)
    for (const std::vector<double>& channel : signal) {
      double v = j < delay ? 0.0 : channel[j - delay];
      // Limits the value to full scale, so that the rounding below cannot leave the range of the
      // integer type.
      v = v > 1 ? 1 : v < -1 ? -1 : v;
      if (f.tag == 3) {
        const float x = static_cast<float>(v);
        uint32_t u;
        memcpy(&u, &x, 4);
        vsa_test::PutU32(data, u);
      } else if (f.bits == 8) {
        // 8-bit samples are unsigned around 128, so silence is 128 and the range used is 1 to 255.
        // The wider integer layouts are signed.
        data.push_back(static_cast<uint8_t>(128 + lround(v * 127)));
      } else if (f.bits == 16) {
        vsa_test::PutU16(data, static_cast<uint16_t>(lround(v * 32767)));
      } else if (f.bits == 24) {
        const uint32_t u = static_cast<uint32_t>(lround(v * 8388607));
        // Writes the low three bytes, lowest first. The conversion to unsigned keeps the two's
        // complement pattern, so negative samples come out right.
        for (int k = 0; k < 3; ++k) data.push_back(static_cast<uint8_t>(u >> (8 * k)));
      } else {
        vsa_test::PutU32(data, static_cast<uint32_t>(static_cast<int32_t>(llround(v * 2147483647.0))));
      }
    }
  const std::string path = vsa_test::ScratchPath(name);
  EXPECT_TRUE(vsa_test::WriteBytes(
      path, vsa_test::MakeWave(f.tag, static_cast<uint16_t>(signal.size()), rate, f.bits, data)));
  return path;
}

const Layout kS16 = {1, 16};

// The stereo noise of tests/fixtures/compare/noise_wave.py, byte for byte: the WAVE file
// noise.mp3 was made from.
std::string NoiseWave(const std::string& name, int delay) {
  // A frame takes 4 bytes, two channels of 16 bits, so the delay is filled with that many zero
  // bytes.
  std::vector<uint8_t> data(static_cast<size_t>(delay) * 4, 0);
  uint32_t x = 12345;
  int32_t y[2] = {0, 0};
  for (int i = 0; i < 3 * 44100; ++i) {
    // The loudness goes up in 32 steps of 2205 frames, from 16/64 to 47/64, and then starts again,
    // a cycle of 1.6 s. The factor stays below one, so the sample always fits in 16 bits.
    const int32_t amp = 16 + (i / 2205) % 32;
    for (int c = 0; c < 2; ++c) {
      x = x * 1103515245u + 12345u;
      const int32_t w = static_cast<int32_t>((x >> 8) & 0xFFFF) - 32768;
      y[c] += (w - y[c]) >> 1;
      // The first 0.2 s are silent in the output, but the generator and the smoothing run on, so
      // the sound after it depends on those steps as well.
      const int32_t v = i < 8820 ? 0 : (y[c] * amp) >> 6;
      vsa_test::PutU16(data, static_cast<uint16_t>(static_cast<int16_t>(v)));
    }
  }
  const std::string path = vsa_test::ScratchPath(name);
  EXPECT_TRUE(vsa_test::WriteBytes(path, vsa_test::MakeWave(1, 2, 44100, 16, data)));
  return path;
}

// The levels stay text because an empty field means an undefined level, which a number would turn
// into 0.
struct CsvRow {
  double hz;
  std::string a, b, d;
};

// Stores the first line in header and parses the rest into rows. A line without exactly four
// fields is reported and left out, so the row counts checked by callers also reveal damaged lines.
std::vector<CsvRow> ReadCsv(const std::string& path, std::string* header) {
  const std::vector<uint8_t> bytes = vsa_test::ReadBytes(path);
  const std::string text(bytes.begin(), bytes.end());
  std::vector<CsvRow> rows;
  size_t at = 0;
  bool first = true;
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string line = text.substr(at, nl - at);
    if (first) {
      *header = line;
      first = false;
      continue;
    }
    std::vector<std::string> f;
    size_t from = 0;
    for (size_t comma; (comma = line.find(',', from)) != std::string::npos; from = comma + 1)
      f.push_back(line.substr(from, comma - from));
    // The last field has no comma after it. It is added even when empty, so ",,," still counts as
    // four fields.
    f.push_back(line.substr(from));
    EXPECT_EQ(f.size(), 4u) << line;
    if (f.size() == 4) rows.push_back(CsvRow{atof(f[0].c_str()), f[1], f[2], f[3]});
  }
  // at stops after the last line feed, so any text left over means an unfinished line.
  EXPECT_EQ(at, text.size()) << "the last line ends with a line feed";
  return rows;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs the command both ways round on the same two files. 1000 frames at 44100 Hz are 22.676 ms,
// and swapping the files only turns the sign and the wording.
TEST(CompareCommand, ADelayedCopyHasItsLagAndAFlatDifference) {
  const std::vector<std::vector<double>> music = {MusicLike(60000, 21), MusicLike(60000, 22)};
  const std::string a = WriteWave("compare-a.wav", kS16, 44100, music);
  const std::string b = WriteWave("compare-b.wav", kS16, 44100, music, 1000);
  const std::string png = vsa_test::ScratchPath("compare.png"), csv = vsa_test::ScratchPath("compare.csv");
  const Outcome o = RunTool({a, b, png, "--csv", csv});
  ASSERT_EQ(o.rc, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out.rfind("lag 1000 frames (22.676 ms; B starts later than A)\ncorrelation 1.0000\n", 0), 0u) << o.out;
  EXPECT_TRUE(Has(o.out, "\ngain +0.00 dB (B against A")) << o.out;
  // Swapped, B starts earlier.
  const Outcome swapped = RunTool({b, a, png});
  ASSERT_EQ(swapped.rc, 0) << swapped.err;
  EXPECT_EQ(swapped.out.rfind("lag -1000 frames (-22.676 ms; B starts earlier than A)\n", 0), 0u) << swapped.out;

  std::string header;
  const std::vector<CsvRow> rows = ReadCsv(csv, &header);
  EXPECT_EQ(header, "frequency_hz,a_db,b_db,difference_db");
  // The rows run from 0 Hz to half the sample rate in steps of 44100/4096, about 10.77 Hz.
  ASSERT_EQ(rows.size(), static_cast<size_t>(vsa::COMPARE_BINS));
  EXPECT_EQ(rows[0].hz, 0.0);
  EXPECT_NEAR(rows[1].hz, 44100.0 / 4096, 0.001);
  EXPECT_EQ(rows.back().hz, 22050.0);
  for (const CsvRow& r : rows) {
    // Compared as text: a copy shifted by whole frames has the same samples once aligned, so even
    // the last printed digit must agree.
    ASSERT_EQ(r.d, "0.000") << r.hz;
    ASSERT_EQ(r.a, r.b) << r.hz;
  }
  const vsa_test::DecodedPng picture = vsa_test::DecodePng(vsa_test::ReadBytes(png));
  ASSERT_TRUE(picture.ok) << picture.error;
  EXPECT_EQ(picture.width, static_cast<uint32_t>(vsa::COMPARE_PICTURE_WIDTH));
  EXPECT_EQ(picture.height, static_cast<uint32_t>(vsa::COMPARE_PICTURE_HEIGHT));
  ASSERT_NE(picture.Text("Lag"), nullptr);
  // The picture carries the text of the swapped run, hence the negative lag and B's file as source
  // A.
  EXPECT_EQ(*picture.Text("Lag"), "lag -1000 frames (-22.676 ms; B starts earlier than A)");
  ASSERT_NE(picture.Text("Source A"), nullptr);
  EXPECT_EQ(*picture.Text("Source A"), "compare-b.wav");
}

// Every sample layout the analysis reads: the same signal, 37 frames later, the same level.
TEST(CompareCommand, EverySampleLayoutAlignsWithTheSameGain) {
  const std::vector<std::vector<double>> noise = {Noise(30000, 31)};
  const std::string a = WriteWave("compare-layout-a.wav", kS16, 48000, noise);
  const struct {
    const char* name;
    Layout layout;
    double tolerance;
  } cases[] = {{"8-bit", {1, 8}, 0.1}, {"16-bit", {1, 16}, 0.005}, {"24-bit", {1, 24}, 0.005},
               {"32-bit", {1, 32}, 0.005}, {"float", {3, 32}, 0.005}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string b = WriteWave("compare-layout-b.wav", c.layout, 48000, noise, 37);
    const Outcome o = RunTool({a, b, vsa_test::ScratchPath("compare-layout.png")});
    ASSERT_EQ(o.rc, 0) << o.err;
    EXPECT_EQ(o.out.rfind("lag 37 frames ", 0), 0u) << o.out;
    const size_t gain = o.out.find("\ngain ");
    ASSERT_NE(gain, std::string::npos);
    // Six is the length of "\ngain ", so atof starts at the number and stops at the space before
    // "dB".
    EXPECT_NEAR(atof(o.out.c_str() + gain + 6), 0.0, c.tolerance) << o.out;
  }
}

// A WAVE file against lame's 128 kbit/s MP3 of it: the encoder's low-pass near 16.5 kHz.
TEST(CompareCommand, TheMp3ShowsWhatTheEncoderRemoved) {
  const std::string wave = NoiseWave("compare-noise.wav", 0);
  const std::string mp3 = vsa_test::SourcePath("tests/fixtures/compare/noise.mp3");
  const std::string csv = vsa_test::ScratchPath("compare-mp3.csv");
  const Outcome o = RunTool({wave, mp3, vsa_test::ScratchPath("compare-mp3.png"), "--csv", csv});
  ASSERT_EQ(o.rc, 0) << o.err;
  // lame's 1105 frames of delay, after the 1152 silent frames of its Info frame, which
  // the conversion decodes as sound.
  EXPECT_EQ(o.out.rfind("lag 2257 frames ", 0), 0u) << o.out;
  std::string header;
  const std::vector<CsvRow> rows = ReadCsv(csv, &header);
  ASSERT_EQ(rows.size(), static_cast<size_t>(vsa::COMPARE_BINS));
  double below = 0;
  int belowCount = 0;
  for (const CsvRow& r : rows) {
    if (r.hz < 20) continue;  // what lies next to DC is not the encoder's
    const double d = atof(r.d.c_str());
    ASSERT_FALSE(r.d.empty()) << r.hz;
    if (r.hz < 10000) {
      EXPECT_LT(fabs(d), 2.0) << r.hz;
      below += d;
      ++belowCount;
    }
    if (r.hz > 17000) {
      EXPECT_LT(d, -20.0) << r.hz;
    }
  }
  EXPECT_LT(fabs(below / belowCount), 0.3);
  // The same WAVE 500 frames later against the MP3: the lag follows.
  const std::string later = NoiseWave("compare-noise-later.wav", 500);
  const Outcome shifted = RunTool({later, mp3, vsa_test::ScratchPath("compare-mp3.png")});
  ASSERT_EQ(shifted.rc, 0) << shifted.err;
  EXPECT_EQ(shifted.out.rfind("lag 1757 frames ", 0), 0u) << shifted.out;
  // Decoded without the Info frame, the delay and the padding, the MP3 lines up with its
  // source, and a WAVE input is read as without the option.
  const Outcome gapless = RunTool({wave, mp3, vsa_test::ScratchPath("compare-mp3.png"), "--gapless"});
  ASSERT_EQ(gapless.rc, 0) << gapless.err;
  EXPECT_EQ(gapless.out.rfind("lag 0 frames ", 0), 0u) << gapless.out;
  const Outcome laterGapless = RunTool({later, mp3, vsa_test::ScratchPath("compare-mp3.png"), "--gapless"});
  ASSERT_EQ(laterGapless.rc, 0) << laterGapless.err;
  // Without the MP3's own delay only the 500 frames added to A remain, so B now starts earlier and
  // the lag is negative.
  EXPECT_EQ(laterGapless.out.rfind("lag -500 frames ", 0), 0u) << laterGapless.out;
}

// Covers three kinds of silence: in both files, in B alone, and only in the part of B that the
// search can reach. All of them end with exit 0 and a lag of 0 marked as not measured.
TEST(CompareCommand, SilenceGetsDefinedFigures) {
  const std::vector<std::vector<double>> zeros = {std::vector<double>(10000, 0.0)};
  const std::vector<std::vector<double>> noise = {Noise(10000, 41)};
  const std::string silent = WriteWave("compare-silent.wav", kS16, 44100, zeros);
  const std::string sound = WriteWave("compare-sound.wav", kS16, 44100, noise);
  const std::string csv = vsa_test::ScratchPath("compare-silent.csv");
  const Outcome both = RunTool({silent, silent, vsa_test::ScratchPath("compare-silent.png"), "--csv", csv});
  ASSERT_EQ(both.rc, 0) << both.err;
  EXPECT_EQ(both.out.rfind("lag 0 frames (not measured: both files are silent)\ncorrelation undefined (silence)\n"
                           "gain undefined (both files are silent)\n",
                           0),
            0u)
      << both.out;
  std::string header;
  const std::vector<CsvRow> rows = ReadCsv(csv, &header);
  ASSERT_EQ(rows.size(), static_cast<size_t>(vsa::COMPARE_BINS));
  // Joining the three fields and comparing with an empty text checks that all of them are empty.
  EXPECT_EQ(rows[7].a + rows[7].b + rows[7].d, "");
  const Outcome one = RunTool({sound, silent, vsa_test::ScratchPath("compare-silent.png"), "--csv", csv});
  ASSERT_EQ(one.rc, 0) << one.err;
  EXPECT_TRUE(Has(one.out, "lag 0 frames (not measured: B is silent)\n")) << one.out;
  EXPECT_TRUE(Has(one.out, "\ngain -inf dB (B is silent)\n")) << one.out;
  const std::vector<CsvRow> oneRows = ReadCsv(csv, &header);
  // A has sound and keeps its level, while B's level and the difference are undefined and left
  // empty.
  EXPECT_FALSE(oneRows[7].a.empty());
  EXPECT_EQ(oneRows[7].b + oneRows[7].d, "");
  // B has sound, but not within 2 s of where A's starts: not called silent.
  const std::string late = WriteWave("compare-late.wav", kS16, 8000, {Noise(8000, 42)}, 40000);
  const std::string early = WriteWave("compare-early.wav", kS16, 8000, {Noise(8000, 43)});
  const Outcome apart = RunTool({late, early, vsa_test::ScratchPath("compare-silent.png")});
  ASSERT_EQ(apart.rc, 0) << apart.err;
  EXPECT_EQ(apart.out.rfind("lag 0 frames (not measured: B has no signal within the lags searched)\n", 0), 0u)
      << apart.out;
}

// Each case must end with exit 1, nothing on standard output and a single error line that starts
// with the command's name. Neither the picture nor the table may exist afterwards.
TEST(CompareCommand, BadInputGetsOneLineAndNoOutput) {
  const std::vector<std::vector<double>> mono = {Noise(10000, 51)}, stereo = {Noise(10000, 52), Noise(10000, 53)};
  const std::string a = WriteWave("compare-bad-a.wav", kS16, 44100, mono);
  const std::string other = WriteWave("compare-bad-rate.wav", kS16, 48000, mono);
  const std::string two = WriteWave("compare-bad-stereo.wav", kS16, 44100, stereo);
  // One frame short of the 4096 that a single transform needs.
  const std::string shortFile = WriteWave("compare-bad-short.wav", kS16, 44100, {Noise(4095, 54)});
  // B ends where A's last 3000 frames begin: aligned, they share fewer than 4096.
  std::vector<double> tail(mono[0].begin() + 7000, mono[0].end());
  const std::vector<double> more = Noise(5000, 55);
  tail.insert(tail.end(), more.begin(), more.end());
  const std::string cut = WriteWave("compare-bad-cut.wav", kS16, 44100, {tail});
  const std::string garbage = vsa_test::ScratchPath("compare-bad-garbage.wav");
  ASSERT_TRUE(vsa_test::WriteBytes(garbage, std::vector<uint8_t>(3000, 0x5A)));
  const std::string damaged = vsa_test::ScratchPath("compare-bad-damaged.mp3");
  ASSERT_TRUE(vsa_test::WriteBytes(damaged, std::vector<uint8_t>(3000, 0x11)));
  std::vector<uint8_t> header = vsa_test::ReadBytes(a);
  // 30 bytes are fewer than the 44 of the smallest PCM header, so the file starts like a WAVE file
  // but ends before any samples.
  header.resize(30);
  const std::string truncated = vsa_test::ScratchPath("compare-bad-truncated.wav");
  ASSERT_TRUE(vsa_test::WriteBytes(truncated, header));
  const std::string missing = vsa_test::ScratchPath("compare-bad-missing.wav");
  const std::string png = vsa_test::ScratchPath("compare-bad.png"), csv = vsa_test::ScratchPath("compare-bad.csv");
  // Results left by an earlier run would make the checks for missing outputs fail, so both are
  // deleted first.
  std::remove(png.c_str());
  std::remove(csv.c_str());
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{a, other, png}, "the sample rates differ (A 44100 Hz, B 48000 Hz)"},
      {{a, two, png}, "the channel counts differ (A 1, B 2)"},
      {{a, shortFile, png}, "shorter than one analysis frame (4095 of 4096 frames): " + shortFile},
      {{a, cut, png, "--csv", csv}, "the aligned overlap (3000 frames at a lag of -7000)"},
      {{garbage, a, png}, "cannot use as a WAVE file: " + garbage + ": not a RIFF WAVE file"},
      {{a, truncated, png}, "cannot use as a WAVE file: " + truncated},
      {{a, damaged, png}, "cannot decode the input"},
      {{missing, a, png}, "cannot open: " + missing},
      {{a, a, vsa_test::ScratchPath("compare-bad.bmp")}, "the output name must end in .png"},
      {{a, png, png}, "the output would overwrite an input"},
      {{a, a, png, "--csv", png}, "two outputs would be one file"},
      {{a, a, png, "--csv", a}, "the output would overwrite an input"},
      {{a, a, png, "--gap"}, "unknown option: --gap"},
      {{a, a, png, "--csv"}, "missing value for: --csv"},
      {{a, a, png, "b"}, "unexpected argument: b"},
  };
  // The cases share their files, so the inputs must survive each one. File a is even named as an
  // output in one case and is read again by others.
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& arg : c.args) label += arg + " ";
    SCOPED_TRACE(label);
    const Outcome o = RunTool(c.args);
    EXPECT_EQ(o.rc, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("vsatool compare: ", 0), 0u) << o.err;
    EXPECT_TRUE(Has(o.err, c.says)) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_FALSE(vsa::FileExists(png.c_str()));
    EXPECT_FALSE(vsa::FileExists(csv.c_str()));
  }
}

// The old contents are neither a picture nor a table, so reading both back successfully shows that
// they were replaced and not added to.
TEST(CompareCommand, AnEarlierOutputIsReplacedWhole) {
  const std::vector<std::vector<double>> mono = {Noise(9000, 61)};
  const std::string a = WriteWave("compare-replace-a.wav", kS16, 22050, mono);
  const std::string png = vsa_test::ScratchPath("compare-replace.png");
  const std::string csv = vsa_test::ScratchPath("compare-replace.csv");
  ASSERT_TRUE(vsa_test::WriteBytes(png, {'o', 'l', 'd'}));
  ASSERT_TRUE(vsa_test::WriteBytes(csv, {'o', 'l', 'd'}));
  // Comparing a file with itself is allowed, since only an output that names an input is refused.
  // It gives a lag of 0 and a correlation of 1.
  const Outcome o = RunTool({a, a, png, "--csv", csv});
  ASSERT_EQ(o.rc, 0) << o.err;
  EXPECT_EQ(o.out.rfind("lag 0 frames (0.000 ms; aligned as they are)\ncorrelation 1.0000\n", 0), 0u) << o.out;
  EXPECT_TRUE(vsa_test::DecodePng(vsa_test::ReadBytes(png)).ok);
  std::string header;
  EXPECT_EQ(ReadCsv(csv, &header).size(), static_cast<size_t>(vsa::COMPARE_BINS));
  // Nothing left beside them.
  for (const char* left : {"compare-replace.part0.png", "compare-replace.part0.csv"})
    EXPECT_FALSE(vsa::FileExists(vsa_test::ScratchPath(left).c_str())) << left;
}

}  // namespace
