// Effective bandwidth and its verdict on made noise: white noise reaches half the rate, a
// steep low-pass with nothing above it reads as a lossy encoder's edge, a gentle slope as
// band-limited; silence and files shorter than a frame have no bandwidth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "analysis/bandwidth.h"
#include "analysis/fft.h"

namespace {

const double kPi = 3.14159265358979323846;

struct Noise {
  uint32_t x;
  double Next() {
    x = x * 1664525u + 1013904223u;
    return (static_cast<double>(x >> 8) / (1 << 24)) * 2 - 1;
  }
};

// Rounded to 16-bit codes, as a 16-bit file holds them.
void Quantise(std::vector<double>* s) {
  for (double& v : *s) v = std::round(v * 32768.0) / 32768.0;
}

std::vector<double> White(size_t n, double amplitude, uint32_t seed) {
  Noise noise = {seed};
  std::vector<double> s(n);
  for (double& v : s) v = amplitude * noise.Next();
  return s;
}

double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 60; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

// A linear-phase low-pass of 511 taps (Kaiser, beta 10: about 100 dB down, a transition
// of about 550 Hz at 44.1 kHz), the kind of edge an encoder's low-pass leaves.
std::vector<double> SteepLowPass(const std::vector<double>& in, double cutoffHz, double rate) {
  const int taps = 511, half = taps / 2;
  std::vector<double> h(taps);
  const double fc = cutoffHz / rate;
  for (int j = 0; j < taps; ++j) {
    const int d = j - half;
    const double sinc = d == 0 ? 2 * fc : sin(2 * kPi * fc * d) / (kPi * d);
    const double r = static_cast<double>(d) / half;
    h[j] = sinc * BesselI0(10 * sqrt(1 - r * r)) / BesselI0(10);
  }
  std::vector<double> out(in.size(), 0.0);
  for (size_t n = 0; n < in.size(); ++n) {
    double y = 0;
    for (int j = 0; j < taps; ++j)
      if (n >= static_cast<size_t>(j)) y += h[j] * in[n - j];
    out[n] = y;
  }
  return out;
}

// Eight one-pole low-passes in a row: 48 dB an octave far above the corner, a slope
// spread over many kHz.
std::vector<double> GentleLowPass(const std::vector<double>& in, double cornerHz, double rate) {
  std::vector<double> s = in;
  const double a = 1 - exp(-2 * kPi * cornerHz / rate);
  for (int stage = 0; stage < 8; ++stage) {
    double y = 0;
    for (double& v : s) v = (y += a * (v - y));
  }
  for (double& v : s) v *= 4;  // back to a level like the others'
  return s;
}

vsa::BandwidthReading Read(const std::vector<double>& mono, uint32_t rate) {
  vsa::BandwidthMeter m;
  EXPECT_TRUE(vsa::InitBandwidthMeter(&m, 1, rate));
  for (size_t at = 0; at < mono.size(); at += 3000) {
    const uint32_t n = static_cast<uint32_t>(mono.size() - at < 3000 ? mono.size() - at : 3000);
    vsa::AddBandwidth(&m, mono.data() + at, n);
  }
  const vsa::BandwidthReading r = vsa::ReadBandwidth(m, -1);
  vsa::FreeBandwidthMeter(&m);
  return r;
}

TEST(Bandwidth, VerdictsOfMadeNoise) {
  const uint32_t seed = 1219;
  printf("  noise seed %u\n", seed);
  const size_t n = 44100 * 4;
  std::vector<double> white = White(n, 0.5, seed);
  std::vector<double> steep = SteepLowPass(white, 16000, 44100);
  std::vector<double> high = SteepLowPass(white, 20300, 44100);
  std::vector<double> gentle = GentleLowPass(white, 3000, 44100);
  std::vector<double> white22 = White(22050 * 4, 0.5, seed + 1);
  for (std::vector<double>* s : {&white, &steep, &high, &gentle, &white22}) Quantise(s);
  struct Case {
    const char* name;
    const std::vector<double>* samples;
    uint32_t rate;
    int verdict;
    double lowHz, highHz;  // where the bandwidth must lie
  };
  const Case cases[] = {
      {"white noise", &white, 44100, vsa::BANDWIDTH_FULL, 21500, 22050},
      {"steep cut at 16 kHz", &steep, 44100, vsa::BANDWIDTH_LOSSY, 15800, 16800},
      {"steep cut at 20.3 kHz", &high, 44100, vsa::BANDWIDTH_LOSSY, 20100, 21000},
      {"gentle slope from 3 kHz", &gentle, 44100, vsa::BANDWIDTH_LIMITED, 5000, 15000},
      {"white noise at 22.05 kHz", &white22, 22050, vsa::BANDWIDTH_FULL, 10700, 11025},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vsa::BandwidthReading r = Read(*c.samples, c.rate);
    printf("  %s: %.0f Hz, fall %.1f dB, verdict %d\n", c.name, r.bandwidthHz, r.fallDb, r.verdict);
    ASSERT_TRUE(r.hasSignal);
    EXPECT_EQ(r.verdict, c.verdict);
    EXPECT_GE(r.bandwidthHz, c.lowHz);
    EXPECT_LE(r.bandwidthHz, c.highHz);
    EXPECT_EQ(r.frames, c.samples->size() / vsa::BANDWIDTH_FRAME);
  }
}

// A few frames with a click (energy up to half the rate) among many without: the
// percentile stays at the low-pass.
TEST(Bandwidth, AFewStrayFramesDoNotCount) {
  std::vector<double> s = SteepLowPass(White(4096 * 60, 0.5, 77), 16000, 44100);
  for (int frame : {10, 33}) s[frame * 4096 + 2048] += 0.9;
  Quantise(&s);
  const vsa::BandwidthReading r = Read(s, 44100);
  EXPECT_GE(r.bandwidthHz, 15800);
  EXPECT_LE(r.bandwidthHz, 16800);
}

TEST(Bandwidth, SilenceAndShortFilesHaveNone) {
  struct Case {
    const char* name;
    std::vector<double> samples;
  };
  const Case cases[] = {
      {"digital silence", std::vector<double>(44100, 0.0)},
      {"one sample short of a frame", White(vsa::BANDWIDTH_FRAME - 1, 0.5, 5)},
      {"nothing", {}},
      {"below -120 dB a bin", White(44100, 1e-9, 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vsa::BandwidthReading r = Read(c.samples, 44100);
    EXPECT_FALSE(r.hasSignal);
    EXPECT_EQ(r.verdict, vsa::BANDWIDTH_NO_SIGNAL);
  }
}

TEST(Bandwidth, HighestBinOfAShapedSpectrum) {
  // Flat at -40 dB up to bin 1000, -130 dB above: the edge, widened by the smoothing.
  const double fullScale = 1e6;
  std::vector<double> power(vsa::BANDWIDTH_BINS);
  for (int k = 0; k < vsa::BANDWIDTH_BINS; ++k) power[k] = fullScale * pow(10.0, (k <= 1000 ? -40 : -130) / 10.0);
  const int top = vsa::HighestBinAboveFloor(power.data(), fullScale);
  EXPECT_GE(top, 1000);
  EXPECT_LE(top, 1004);
  // Within 30 dB of the top everywhere: it reaches half the rate.
  for (int k = 0; k < vsa::BANDWIDTH_BINS; ++k) power[k] = fullScale * pow(10.0, (-40 - 25.0 * k / 2048) / 10.0);
  EXPECT_EQ(vsa::HighestBinAboveFloor(power.data(), fullScale), vsa::BANDWIDTH_BINS - 1);
  std::vector<double> none(vsa::BANDWIDTH_BINS, 0.0);
  EXPECT_EQ(vsa::HighestBinAboveFloor(none.data(), fullScale), -1);
}

TEST(Bandwidth, TypicalBitRatesOfCutOffs) {
  EXPECT_STREQ(vsa::TypicalBitRates(11000), "64 kbit/s or less");
  EXPECT_STREQ(vsa::TypicalBitRates(16000), "112 to 128 kbit/s");
  EXPECT_STREQ(vsa::TypicalBitRates(17000), "112 to 128 kbit/s");
  EXPECT_STREQ(vsa::TypicalBitRates(19500), "256 to 320 kbit/s");
  EXPECT_STREQ(vsa::TypicalBitRates(20500), "256 to 320 kbit/s");
}

}  // namespace
