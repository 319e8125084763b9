#include "analysis/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

using namespace vsa;

namespace {

const double kPi = 3.14159265358979323846;

class FftTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(AllocFftTables()); }
  void TearDown() override { FreeFftTables(); }
};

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
      accRe += inRe[j] * c[t] - inIm[j] * s[t];
      accIm += inRe[j] * s[t] + inIm[j] * c[t];
    }
    outRe[k] = static_cast<double>(accRe);
    outIm[k] = static_cast<double>(accIm);
  }
}

TEST(WindowTest, RectangularAndUnknownTypesLeaveDataBitForBit) {
  std::vector<double> data = Noise(512, 7);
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
    double atZero, atQuarter, atHalf;
  };
  // At n/4 the first cosine is 0 and the second -1, which pins every coefficient.
  const Case cases[] = {
      {WINDOW_HANNING, 0.0, 0.5, 1.0}, {WINDOW_HAMMING, 0.08, 0.54, 1.0}, {WINDOW_BLACKMAN, 0.0, 0.34, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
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
    DirectDft(re, im, refRe, refIm);
    ASSERT_TRUE(Fft(re.data(), im.data(), m, 1));
    double peak = 0, err = 0;
    for (int k = 0; k < n; ++k) {
      peak = std::max(peak, std::hypot(refRe[k], refIm[k]));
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
  re[0] = 1.0;
  ASSERT_TRUE(Fft(re.data(), im.data(), m, 1));
  for (int k = 0; k < n; ++k) {
    EXPECT_NEAR(re[k], 1.0, 1e-15);
    EXPECT_NEAR(im[k], 0.0, 1e-15);
  }
  re.assign(n, 1.0);
  im.assign(n, 0.0);
  ASSERT_TRUE(Fft(re.data(), im.data(), m, 1));
  EXPECT_NEAR(re[0], n, 1e-12);
  for (int k = 1; k < n; ++k) EXPECT_NEAR(std::hypot(re[k], im[k]), 0.0, 1e-12) << k;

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
    ASSERT_TRUE(Fft(re.data(), im.data(), m, -1));
    double err = 0;
    for (int i = 0; i < n; ++i) err = std::max(err, std::hypot(re[i] - re0[i], im[i] - im0[i]));
    EXPECT_LT(err / 32768.0, 1e-13) << "n = " << n;
  }
}

TEST_F(FftTest, RefusesWithoutTablesOrBeyondTheStore) {
  std::vector<double> re = Noise(4096, 3), im(4096, 0.0);
  const std::vector<double> before = re;
  EXPECT_FALSE(Fft(re.data(), im.data(), 13, 1));
  EXPECT_FALSE(Fft(re.data(), im.data(), -1, 1));
  FreeFftTables();
  EXPECT_FALSE(Fft(re.data(), im.data(), 12, 1));
  EXPECT_EQ(re, before);
  ASSERT_TRUE(AllocFftTables());
  EXPECT_TRUE(Fft(re.data(), im.data(), 12, 1));
}

}  // namespace
