/*
 * Holds the complex FFT, the window weights and the real-input transform to slow reference sums,
 * to signals with known spectra and to each other. The transforms work from tables that
 * AllocFftTables makes available and FreeFftTables withdraws, so the fixtures allocate before a
 * test and free after it. Noise supplies repeatable input, DirectDft the complex reference, and
 * Magnitudes wraps one real transform with its own buffers. The real-input tests also switch the
 * process between vector widths, a setting that has to be undone before the next test. Tolerances
 * are mostly relative to the spectrum's peak, while cached tables, vector widths and threads must
 * agree exactly.
 */
#include "analysis/fft.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

using namespace vsa;

namespace {

const double kPi = 3.14159265358979323846;

// A test that frees the tables midway allocates them again before it ends, so TearDown finds the
// state SetUp left. A failed allocation in SetUp is fatal, and the test body is then skipped.
class FftTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(AllocFftTables()); }
  void TearDown() override { FreeFftTables(); }
};

// The values span the range of 16-bit samples. The seed alone fixes the sequence, so the seed
// printed in a failure trace is enough to repeat the case.
std::vector<double> Noise(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(-32768.0, 32767.0);
  std::vector<double> v(n);
  for (double& x : v) x = dist(gen);
  return v;
}

// Direct O(n^2) DFT in extended precision, twiddles taken at the exact angle j*k mod n.
void DirectDft(const std::vector<double>& inRe, const std::vector<double>& inIm, std::vector<double>& outRe,
               std::vector<double>& outIm) {
  const int n = static_cast<int>(inRe.size());
  // One turn of n twiddles is enough because the factor repeats with period n: for n = 256, j =
  // 200 and k = 3 the product 600 falls on entry 88. Reducing the integer before taking the angle
  // keeps large products from costing precision.
  std::vector<long double> c(n), s(n);
  for (int k = 0; k < n; ++k) {
    const long double a = -2.0L * 3.141592653589793238462643383279503L * k / n;
    c[k] = cosl(a);
    s[k] = sinl(a);
  }
  outRe.assign(n, 0);
  outIm.assign(n, 0);
  for (int k = 0; k < n; ++k) {
    long double accRe = 0, accIm = 0;
    for (int j = 0; j < n; ++j) {
      const int t = static_cast<int>((static_cast<long long>(j) * k) % n);
      // The complex product written out. The minus sign of the forward transform already sits in
      // s, since the angle a is negative.
      accRe += inRe[j] * c[t] - inIm[j] * s[t];
      accIm += inRe[j] * s[t] + inIm[j] * c[t];
    }
    outRe[k] = static_cast<double>(accRe);
    outIm[k] = static_cast<double>(accIm);
  }
}

TEST(WindowTest, RectangularAndUnknownTypesLeaveDataBitForBit) {
  std::vector<double> data = Noise(512, 7);
  // Negative zero equals zero under ==, so only the byte comparison below notices a lost sign,
  // such as one caused by adding 0.0 to each value.
  data[3] = -0.0;
  for (int type : {int(WINDOW_RECT), 4, -1, 99}) {
    std::vector<double> copy = data;
    ApplyWindow(copy.data(), 512, type);
    EXPECT_EQ(0, memcmp(copy.data(), data.data(), data.size() * sizeof(double))) << "type " << type;
  }
}

TEST(WindowTest, PeriodicWeights) {
  const int n = 1024;
  struct Case {
    int type;
    // Blackman as an example: 0.42 - 0.5 + 0.08 = 0 at the start, 0.42 - 0 - 0.08 = 0.34 at a
    // quarter, and 0.42 + 0.5 + 0.08 = 1 at the half.
    double atZero, atQuarter, atHalf;
  };
  // At n/4 the first cosine is 0 and the second -1, which pins every coefficient.
  const Case cases[] = {
      {WINDOW_HANNING, 0.0, 0.5, 1.0}, {WINDOW_HAMMING, 0.08, 0.54, 1.0}, {WINDOW_BLACKMAN, 0.0, 0.34, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // With ones as input, the output is the weights themselves.
    std::vector<double> w(n, 1.0);
    ApplyWindow(w.data(), n, c.type);
    EXPECT_NEAR(w[0], c.atZero, 1e-15);
    EXPECT_NEAR(w[n / 2], c.atHalf, 1e-15);
    EXPECT_NEAR(w[n / 4], c.atQuarter, 1e-15);
    // Periodic form: symmetric about n/2 (w(i) = w(n - i)), not about (n - 1)/2, and w(0)
    // is the smallest weight.
    for (int i = 1; i < n; ++i) {
      EXPECT_NEAR(w[i], w[n - i], 1e-15) << i;
      EXPECT_GE(w[i], w[0] - 1e-15);
    }
    // A window symmetric about (n - 1)/2 would have these two equal. In the periodic form w(n - 2)
    // equals w(2), so for Hanning about 9.4e-6 stands against 3.8e-5.
    EXPECT_GT(std::fabs(w[1] - w[n - 2]), 1e-6);
    // The weights scale the data rather than replace it.
    std::vector<double> d(n, -3.0);
    ApplyWindow(d.data(), n, c.type);
    EXPECT_DOUBLE_EQ(d[n / 4], -3.0 * w[n / 4]);
  }
}

TEST_F(FftTest, MatchesDirectDftForEveryWidth) {
  for (int m = 8; m <= 12; ++m) {
    const int n = 1 << m;
    const unsigned seed = 1234u + m;
    SCOPED_TRACE(::testing::Message() << "n = " << n << ", seed " << seed);
    std::vector<double> re = Noise(n, seed), im = Noise(n, seed + 100);
    std::vector<double> refRe, refIm;
    // The reference has to come first, because Fft overwrites re and im in place.
    DirectDft(re, im, refRe, refIm);
    ASSERT_TRUE(Fft(re.data(), im.data(), m, 1));
    double peak = 0, err = 0;
    for (int k = 0; k < n; ++k) {
      peak = std::max(peak, std::hypot(refRe[k], refIm[k]));
      // The worst bin is measured against the spectrum's peak and not against its own size, since
      // a bin that happens to be near zero would turn ordinary rounding into a huge ratio.
      err = std::max(err, std::hypot(re[k] - refRe[k], im[k] - refIm[k]));
    }
    char figure[32];
    snprintf(figure, sizeof figure, "%.3g", err / peak);
    RecordProperty("relative_error_n" + std::to_string(n), figure);
    EXPECT_LT(err / peak, 1e-12);
  }
}

TEST_F(FftTest, ImpulseConstantAndCosine) {
  const int m = 10, n = 1 << m;
  std::vector<double> re(n, 0.0), im(n, 0.0);
  // Only the term j = 0 is left in each bin's sum, and its twiddle is 1, so the spectrum is flat.
  re[0] = 1.0;
  ASSERT_TRUE(Fft(re.data(), im.data(), m, 1));
  for (int k = 0; k < n; ++k) {
    EXPECT_NEAR(re[k], 1.0, 1e-15);
    EXPECT_NEAR(im[k], 0.0, 1e-15);
  }
  // Bin 0 adds up n ones; in the other bins the twiddles go round whole turns and cancel.
  re.assign(n, 1.0);
  im.assign(n, 0.0);
  ASSERT_TRUE(Fft(re.data(), im.data(), m, 1));
  EXPECT_NEAR(re[0], n, 1e-12);
  for (int k = 1; k < n; ++k) EXPECT_NEAR(std::hypot(re[k], im[k]), 0.0, 1e-12) << k;

  // A whole number of cycles fits the frame, so nothing leaks into neighbouring bins. The cosine
  // splits evenly between bins 37 and 1024 - 37 = 987, each 1000 * 1024 / 2 = 512000 high.
  const int f = 37;
  const double amp = 1000.0;
  for (int j = 0; j < n; ++j) {
    re[j] = amp * cos(2 * kPi * f * j / n);
    im[j] = 0;
  }
  ASSERT_TRUE(Fft(re.data(), im.data(), m, 1));
  EXPECT_NEAR(std::hypot(re[f], im[f]), amp * n / 2, 1e-8);
  EXPECT_NEAR(std::hypot(re[n - f], im[n - f]), amp * n / 2, 1e-8);
  EXPECT_NEAR(re[f], amp * n / 2, 1e-8);  // natural order, forward sign: a cosine is real
  for (int k = 0; k < n; ++k) {
    if (k != f && k != n - f) {
      EXPECT_LT(std::hypot(re[k], im[k]), 1e-8) << k;
    }
  }

  // A sine e^{+i w t} lands only in bin f with a forward transform (sign convention).
  for (int j = 0; j < n; ++j) {
    re[j] = cos(2 * kPi * f * j / n);
    im[j] = sin(2 * kPi * f * j / n);
  }
  ASSERT_TRUE(Fft(re.data(), im.data(), m, 1));
  EXPECT_NEAR(re[f], n, 1e-9);
  EXPECT_LT(std::hypot(re[n - f], im[n - f]), 1e-9);
}

TEST_F(FftTest, LengthChangesRebuildTables) {
  std::vector<double> a = Noise(4096, 11), b = Noise(256, 12);
  // The input is taken by value because the transform works in place and a and b are used again.
  // The imaginary half is appended to the real one so that one comparison covers both.
  auto run = [](std::vector<double> re, int m) {
    std::vector<double> im(re.size(), 0.0);
    EXPECT_TRUE(Fft(re.data(), im.data(), m, 1));
    re.insert(re.end(), im.begin(), im.end());
    return re;
  };
  const std::vector<double> fresh12 = run(a, 12);
  FreeFftTables();
  ASSERT_TRUE(AllocFftTables());
  const std::vector<double> fresh8 = run(b, 8);
  // Each of these three runs follows one of the other length, so anything left over from that
  // length would show. The comparison is exact: the same tables must give the same doubles as the
  // runs on fresh ones.
  EXPECT_EQ(run(a, 12), fresh12);
  EXPECT_EQ(run(b, 8), fresh8);
  EXPECT_EQ(run(a, 12), fresh12);
}

// The inverse must stay an inverse even when the forward pass built the cached tables.
TEST_F(FftTest, InverseAfterForwardRestoresInput) {
  for (int m : {8, 12}) {
    const int n = 1 << m;
    const std::vector<double> re0 = Noise(n, 21), im0 = Noise(n, 22);
    std::vector<double> re = re0, im = im0;
    ASSERT_TRUE(Fft(re.data(), im.data(), m, 1));
    // Nothing is divided by n here, so the round trip only holds if the transforms themselves take
    // care of that scaling.
    ASSERT_TRUE(Fft(re.data(), im.data(), m, -1));
    double err = 0;
    for (int i = 0; i < n; ++i) err = std::max(err, std::hypot(re[i] - re0[i], im[i] - im0[i]));
    EXPECT_LT(err / 32768.0, 1e-13) << "n = " << n;
  }
}

TEST_F(FftTest, RefusesWithoutTablesOrBeyondTheStore) {
  std::vector<double> re = Noise(4096, 3), im(4096, 0.0);
  const std::vector<double> before = re;
  // 2^13 points would be twice what these vectors hold, so the refusal has to come before any
  // element is touched; the comparison of re with its copy below checks that.
  EXPECT_FALSE(Fft(re.data(), im.data(), 13, 1));
  EXPECT_FALSE(Fft(re.data(), im.data(), -1, 1));
  FreeFftTables();
  EXPECT_FALSE(Fft(re.data(), im.data(), 12, 1));
  EXPECT_EQ(re, before);
  ASSERT_TRUE(AllocFftTables());
  EXPECT_TRUE(Fft(re.data(), im.data(), 12, 1));
}

// ---- The real-input transform ----------------------------------------------------------
class RealFftTest : public FftTest {
 protected:
  // Runs even when a fatal assertion leaves a test with a width still forced, which would
  // otherwise carry over into later tests. The base version has to be called by hand, as an
  // override does not chain to it.
  void TearDown() override {
    ForceRealFftLanes(0);
    FftTest::TearDown();
  }
};

// The lane widths this processor can run.
std::vector<int> LaneWidths() {
  std::vector<int> lanes = {1, 2};
  // Asking for width 4 is also the probe: the call returns false where it cannot run. Success
  // changes the current width, hence the reset that follows.
  if (ForceRealFftLanes(4)) lanes.push_back(4);
  ForceRealFftLanes(0);
  return lanes;
}

std::vector<double> Magnitudes(const RealFft* fft, const std::vector<double>& samples) {
  const int n = RealFftPoints(fft);
  // The fill values are traps: a transform that reads scratch before writing it picks up 12345,
  // and a bin never written stays at -1, which no magnitude can be. As n is a power of two, its
  // trailing zero bits give the exponent (1024 gives 10). Real input has a mirrored spectrum, so n
  // / 2 + 1 bins hold all of it.
  std::vector<double> scratch(RealFftScratchDoubles(__builtin_ctz(n)), 12345.0), out(n / 2 + 1, -1.0);
  WindowedMagnitudes(fft, samples.data(), scratch.data(), out.data());
  return out;
}

// Every length, every window, against the direct DFT of the weighted frame; at 8192 points
// (beyond the direct DFT's patience) every 37th bin.
TEST_F(RealFftTest, MatchesDirectDftOfTheWeightedFrame) {
  for (int log2n = REAL_FFT_MIN_LOG2; log2n <= REAL_FFT_MAX_LOG2; ++log2n) {
    const int n = 1 << log2n;
    const unsigned seed = 500u + log2n;
    const std::vector<double> samples = Noise(n, seed);
    // Relies on the window constants being consecutive from WINDOW_HANNING to WINDOW_RECT.
    for (int window = WINDOW_HANNING; window <= WINDOW_RECT; ++window) {
      SCOPED_TRACE(::testing::Message() << "n = " << n << ", window " << window << ", seed " << seed);
      const RealFft* fft = GetRealFft(log2n, window);
      ASSERT_NE(fft, nullptr);
      std::vector<double> weighted = samples;
      ApplyWindow(weighted.data(), n, window);
      const std::vector<double> got = Magnitudes(fft, samples);
      std::vector<long double> c(n), sn(n);
      for (int t = 0; t < n; ++t) {
        const long double a = -2.0L * 3.141592653589793238462643383279503L * t / n;
        c[t] = cosl(a);
        sn[t] = sinl(a);
      }
      const int step = log2n == 13 ? 37 : log2n > 10 ? 5 : 1;
      double peak = 0, err = 0;
      // The last stride is shortened so that bin n / 2 is always checked: at 8192 points k goes
      // from 4070 by 26 to 4096 instead of jumping to 4107. At n / 2 itself the plain step
      // applies, because a shortened one would be 0 and the loop would never end.
      for (int k = 0; k <= n / 2; k += (k + step > n / 2 && k != n / 2) ? n / 2 - k : step) {
        long double re = 0, im = 0;
        for (int j = 0; j < n; ++j) {
          const int t = static_cast<int>((static_cast<long long>(j) * k) % n);
          re += weighted[j] * c[t];
          im += weighted[j] * sn[t];
        }
        const double ref = static_cast<double>(sqrtl(re * re + im * im));
        peak = std::max(peak, ref);
        err = std::max(err, std::fabs(got[k] - ref));
      }
      EXPECT_LT(err / peak, 1e-13);
    }
  }
}

// The analysis' earlier path (weights, the full complex FFT, magnitudes) and this one differ
// only by rounding, so the pictures they draw are the same.
TEST_F(RealFftTest, AgreesWithTheComplexTransformToRounding) {
  // The upper bound is the complex transform's own limit, as both paths have to handle the length.
  for (int log2n = 8; log2n <= FFT_MAX_LOG2; ++log2n) {
    const int n = 1 << log2n;
    const std::vector<double> samples = Noise(n, 900u + log2n);
    for (int window = WINDOW_HANNING; window <= WINDOW_RECT; ++window) {
      SCOPED_TRACE(::testing::Message() << "n = " << n << ", window " << window);
      std::vector<double> re = samples, im(n, 0.0);
      ApplyWindow(re.data(), n, window);
      ASSERT_TRUE(Fft(re.data(), im.data(), log2n, 1));
      const std::vector<double> got = Magnitudes(GetRealFft(log2n, window), samples);
      double peak = 0;
      for (int k = 0; k <= n / 2; ++k) peak = std::max(peak, std::hypot(re[k], im[k]));
      for (int k = 0; k <= n / 2; ++k) ASSERT_NEAR(got[k], std::hypot(re[k], im[k]), peak * 1e-14) << k;
    }
  }
}

// Scalar, SSE2 and AVX2 runs do the same arithmetic: the same bits, magnitudes and powers.
TEST_F(RealFftTest, EveryLaneWidthGivesTheSameBits) {
  const std::vector<int> lanes = LaneWidths();
  for (int log2n = REAL_FFT_MIN_LOG2; log2n <= REAL_FFT_MAX_LOG2; ++log2n) {
    const int n = 1 << log2n;
    const std::vector<double> samples = Noise(n, 77u + log2n);
    for (int window = WINDOW_HANNING; window <= WINDOW_RECT; ++window) {
      const RealFft* fft = GetRealFft(log2n, window);
      ASSERT_NE(fft, nullptr);
      std::vector<std::vector<double>> mags, powers;
      for (int l : lanes) {
        // The width stays forced until the next call, so the magnitudes and both power sums below
        // run on it.
        ASSERT_TRUE(ForceRealFftLanes(l));
        mags.push_back(Magnitudes(fft, samples));
        // Starting from 0.25 and adding twice tells accumulation from overwriting: a magnitude of
        // 3 has to end at 0.25 + 9 + 9 = 18.25.
        std::vector<double> scratch(RealFftScratchDoubles(log2n)), power(n / 2 + 1, 0.25);
        AddWindowedPower(fft, samples.data(), scratch.data(), power.data());
        AddWindowedPower(fft, samples.data(), scratch.data(), power.data());
        powers.push_back(power);
      }
      // Entry 0 is the scalar run, which serves as the reference for the wider ones.
      for (size_t i = 1; i < lanes.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "n = " << n << ", window " << window << ", lanes " << lanes[i]);
        EXPECT_EQ(0, memcmp(mags[i].data(), mags[0].data(), sizeof(double) * (n / 2 + 1)));
        EXPECT_EQ(0, memcmp(powers[i].data(), powers[0].data(), sizeof(double) * (n / 2 + 1)));
      }
      // Power is the square of the magnitude, added twice to what was there.
      const std::vector<double>& m = mags[0];
      for (int k = 0; k <= n / 2; ++k) ASSERT_NEAR(powers[0][k], 0.25 + 2 * m[k] * m[k], 1e-9 * (1 + m[k] * m[k]));
    }
  }
  // The loop leaves the last entry of lanes forced, which is 4 where the processor can run it and
  // 2 otherwise.
  EXPECT_TRUE(RealFftLanes() == 2 || RealFftLanes() == 4);
  EXPECT_FALSE(ForceRealFftLanes(3));
}

TEST_F(RealFftTest, RefusesBadLengthsAndWindowsAndAFreedStore) {
  EXPECT_EQ(GetRealFft(0, WINDOW_HANNING), nullptr);
  EXPECT_EQ(GetRealFft(REAL_FFT_MAX_LOG2 + 1, WINDOW_HANNING), nullptr);
  EXPECT_EQ(GetRealFft(10, -1), nullptr);
  EXPECT_EQ(GetRealFft(10, WINDOW_RECT + 1), nullptr);
  const RealFft* before = GetRealFft(10, WINDOW_HAMMING);
  ASSERT_NE(before, nullptr);
  // Freeing has to make lookups fail even for tables already built, and allocating again has to
  // bring back the same address, so before is compared and read again below.
  FreeFftTables();
  EXPECT_EQ(GetRealFft(10, WINDOW_HAMMING), nullptr);
  ASSERT_TRUE(AllocFftTables());
  // Built once: the same tables again, weights as ApplyWindow gives them.
  EXPECT_EQ(GetRealFft(10, WINDOW_HAMMING), before);
  std::vector<double> w(1024, 1.0);
  ApplyWindow(w.data(), 1024, WINDOW_HAMMING);
  EXPECT_EQ(0, memcmp(w.data(), RealFftWeights(before), sizeof(double) * 1024));
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(RealFftWeights(GetRealFft(10, WINDOW_RECT))[i], 1.0);
}

// Threads that ask for the same new tables at once and transform with scratch of their
// own all get one set of tables and the results of a lone caller.
struct ThreadRun {
  std::vector<double> samples;
  // One slot per worker, matching the 8 passed to RunOnWorkers. Each worker writes only its own
  // slots and merely reads samples, so no lock is needed here.
  const RealFft* got[8];
  std::vector<double> out[8];
};

void TransformOnWorker(void* arg, int worker) {
  ThreadRun* run = static_cast<ThreadRun*>(arg);
  // Lengths and windows no other test here asks for first: 2^12 with Blackman, rect 2^11.
  const int log2n = worker % 2 ? 12 : 11;
  const RealFft* fft = GetRealFft(log2n, worker % 2 ? WINDOW_BLACKMAN : WINDOW_RECT);
  run->got[worker] = fft;
  // The slot keeps the null, and the test's main thread reports it before looking at the output.
  if (!fft) return;
  std::vector<double> scratch(RealFftScratchDoubles(log2n));
  run->out[worker].assign((1 << log2n) / 2 + 1, 0.0);
  // Repeating the transform makes the workers overlap, so that working storage shared between them
  // by mistake would have a chance to spoil a result.
  for (int i = 0; i < 50; ++i)
    WindowedMagnitudes(fft, run->samples.data(), scratch.data(), run->out[worker].data());
}

TEST_F(RealFftTest, ThreadsShareTablesAndKeepTheirOwnScratch) {
  ThreadRun run;
  // 4096 samples serve both lengths: odd workers use them all, even ones only the first 2048.
  run.samples = Noise(4096, 4242);
  RunOnWorkers(8, TransformOnWorker, &run);
  for (int w = 0; w < 8; ++w) {
    SCOPED_TRACE(w);
    ASSERT_NE(run.got[w], nullptr);
    // Workers of equal parity asked for the same tables, so worker 6 is compared with worker 0 and
    // worker 7 with worker 1. Equal pointers show that the race to build them left a single set.
    EXPECT_EQ(run.got[w], run.got[w % 2]);
    EXPECT_EQ(run.out[w], run.out[w % 2]);
  }
  EXPECT_EQ(run.out[1], Magnitudes(GetRealFft(12, WINDOW_BLACKMAN), run.samples));
  std::vector<double> first(run.samples.begin(), run.samples.begin() + 2048);
  EXPECT_EQ(run.out[0], Magnitudes(GetRealFft(11, WINDOW_RECT), first));
}

}  // namespace
