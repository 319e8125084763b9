// Loudness and true peak: the K-weighting against BS.1770's 48 kHz table and against itself
// at other rates, EBU Tech 3341 (integrated, momentary, short-term) and Tech 3342 (range)
// test signals made here, the true peak of an inter-sample peak, and ffmpeg's ebur128
// filter on a few made files where ffmpeg is installed.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/loudness.h"
#include "tests/unit/test_util.h"

namespace {

const double kPi = 3.14159265358979323846;

// A piece of a test signal: every channel's level in dBFS (a missing channel takes the
// first one's) for so many seconds of a 1 kHz sine.
struct Part {
  std::vector<double> dbfs;
  double seconds;
};

std::vector<double> Sines(uint32_t rate, int channels, const std::vector<Part>& parts, double hz = 1000) {
  std::vector<double> out;
  uint64_t n = 0;
  for (const Part& p : parts) {
    const uint64_t frames = static_cast<uint64_t>(llround(p.seconds * rate));
    for (uint64_t f = 0; f < frames; ++f, ++n) {
      const double s = sin(2 * kPi * hz * static_cast<double>(n) / rate);
      for (int c = 0; c < channels; ++c) {
        const double db = c < static_cast<int>(p.dbfs.size()) ? p.dbfs[c] : p.dbfs[0];
        out.push_back(pow(10.0, db / 20.0) * s);
      }
    }
  }
  return out;
}

// Fed in blocks of an odd size, so that no block boundary meets a 100 ms one.
vsa::LoudnessReading Measure(const std::vector<double>& samples, int channels, uint32_t rate) {
  vsa::LoudnessMeter meter;
  EXPECT_TRUE(vsa::InitLoudnessMeter(&meter, channels, rate));
  const size_t frames = samples.size() / channels;
  for (size_t at = 0; at < frames; at += 997) {
    const uint32_t n = static_cast<uint32_t>(frames - at < 997 ? frames - at : 997);
    vsa::AddLoudness(&meter, samples.data() + at * channels, n);
  }
  const vsa::LoudnessReading r = vsa::ReadLoudness(meter);
  vsa::FreeLoudnessMeter(&meter);
  return r;
}

double ResponseDb(const vsa::Biquad& b, double hz, double rate) {
  const std::complex<double> z = std::polar(1.0, -2 * kPi * hz / rate);
  const std::complex<double> num = b.b0 + b.b1 * z + b.b2 * z * z;
  const std::complex<double> den = 1.0 + b.a1 * z + b.a2 * z * z;
  return 20 * log10(std::abs(num / den));
}

TEST(Loudness, KWeightingIsTheTabulatedOneAt48kHzAndTheSameCurveAtOtherRates) {
  vsa::Biquad shelf, highPass;
  vsa::KWeightingFilters(48000, &shelf, &highPass);
  EXPECT_NEAR(shelf.b0, 1.53512485958697, 1e-9);
  EXPECT_NEAR(shelf.b1, -2.69169618940638, 1e-9);
  EXPECT_NEAR(shelf.b2, 1.19839281085285, 1e-9);
  EXPECT_NEAR(shelf.a1, -1.69065929318241, 1e-9);
  EXPECT_NEAR(shelf.a2, 0.73248077421585, 1e-9);
  EXPECT_NEAR(highPass.a1, -1.99004745483398, 1e-9);
  EXPECT_NEAR(highPass.a2, 0.99007225036621, 1e-9);
  EXPECT_EQ(highPass.b0, 1.0);
  EXPECT_EQ(highPass.b1, -2.0);
  EXPECT_EQ(highPass.b2, 1.0);
  // Below a quarter of the lower rate the curves agree: the prototype, not a copied table.
  for (double rate : {44100.0, 32000.0, 96000.0}) {
    vsa::Biquad s2, h2;
    vsa::KWeightingFilters(rate, &s2, &h2);
    for (double hz : {20.0, 40.0, 100.0, 1000.0, 3000.0, 6000.0}) {
      SCOPED_TRACE(std::to_string(rate) + " Hz at " + std::to_string(hz));
      EXPECT_NEAR(ResponseDb(s2, hz, rate) + ResponseDb(h2, hz, rate),
                  ResponseDb(shelf, hz, 48000) + ResponseDb(highPass, hz, 48000), 0.05);
    }
  }
  // The shelf's gain: about +4 dB at high frequencies, +0.7 dB at 1 kHz.
  EXPECT_NEAR(ResponseDb(shelf, 1000, 48000) + ResponseDb(highPass, 1000, 48000), 0.69, 0.05);
  EXPECT_NEAR(ResponseDb(shelf, 15000, 48000), 4.0, 0.1);
}

// EBU Tech 3341 cases 1 to 6: stereo (5.0 for case 6) 1 kHz sines at 48 kHz. Each reads
// its stated figure within 0.1 LU; case 1 and 2 give the momentary and short-term too.
TEST(Loudness, Tech3341Cases) {
  struct Case {
    const char* name;
    int channels;
    std::vector<Part> parts;
    double integrated;
    double momentary, shortTerm;  // NAN: not checked
  };
  const Case cases[] = {
      {"case 1: -23 dBFS", 2, {{{-23}, 20}}, -23.0, -23.0, -23.0},
      {"case 2: -33 dBFS", 2, {{{-33}, 20}}, -33.0, -33.0, -33.0},
      {"case 3: relative gate", 2, {{{-36}, 10}, {{-23}, 60}, {{-36}, 10}}, -23.0, NAN, NAN},
      {"case 4: both gates", 2, {{{-72}, 10}, {{-36}, 10}, {{-23}, 60}, {{-36}, 10}, {{-72}, 10}}, -23.0, NAN, NAN},
      {"case 5: level steps", 2, {{{-26}, 20}, {{-20}, 20.1}, {{-26}, 20}}, -23.0, NAN, NAN},
      {"case 6: 5.0 channels", 5, {{{-28, -28, -24, -30, -30}, 20}}, -23.0, NAN, NAN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vsa::LoudnessReading r = Measure(Sines(48000, c.channels, c.parts), c.channels, 48000);
    ASSERT_TRUE(r.hasIntegrated);
    EXPECT_NEAR(r.integratedLufs, c.integrated, 0.1);
    printf("  Tech 3341 %s: I = %.2f LUFS\n", c.name, r.integratedLufs);
    if (!std::isnan(c.momentary)) {
      ASSERT_TRUE(r.hasMomentary && r.hasShortTerm);
      EXPECT_NEAR(r.maxMomentaryLufs, c.momentary, 0.1);
      EXPECT_NEAR(r.maxShortTermLufs, c.shortTerm, 0.1);
    }
  }
  // The same -23 dBFS sine at 44.1 kHz: the filters follow the rate.
  const vsa::LoudnessReading r = Measure(Sines(44100, 2, {{{-23}, 20}}), 2, 44100);
  EXPECT_NEAR(r.integratedLufs, -23.0, 0.1);
}

// EBU Tech 3342 cases 1 to 4: the loudness range within 1 LU.
TEST(Loudness, Tech3342RangeCases) {
  struct Case {
    const char* name;
    std::vector<Part> parts;
    double range;
  };
  const Case cases[] = {
      {"case 1", {{{-20}, 20}, {{-30}, 20}}, 10},
      {"case 2", {{{-20}, 20}, {{-15}, 20}}, 5},
      {"case 3", {{{-40}, 20}, {{-20}, 20}}, 20},
      {"case 4", {{{-50}, 20}, {{-35}, 20}, {{-20}, 20}, {{-35}, 20}, {{-50}, 20}}, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vsa::LoudnessReading r = Measure(Sines(48000, 2, c.parts), 2, 48000);
    ASSERT_TRUE(r.hasRange);
    EXPECT_NEAR(r.rangeLu, c.range, 1.0);
    printf("  Tech 3342 %s: LRA = %.2f LU\n", c.name, r.rangeLu);
  }
  // A steady tone has no range.
  const vsa::LoudnessReading steady = Measure(Sines(48000, 2, {{{-20}, 10}}), 2, 48000);
  ASSERT_TRUE(steady.hasRange);
  EXPECT_NEAR(steady.rangeLu, 0.0, 0.05);
}

// What is not defined stays undefined: silence, a signal below the absolute gate, and
// files shorter than the 400 ms and 3 s windows.
TEST(Loudness, UndefinedFiguresOfSilenceAndShortFiles) {
  struct Case {
    const char* name;
    std::vector<double> samples;
    bool integrated, range, momentary, shortTerm;
  };
  const Case cases[] = {
      {"digital silence", std::vector<double>(2 * 48000 * 5, 0.0), false, false, false, false},
      {"below the absolute gate", Sines(48000, 2, {{{-80}, 5}}), false, false, true, true},
      {"0.39 s", Sines(48000, 2, {{{-23}, 0.39}}), false, false, false, false},
      {"0.4 s", Sines(48000, 2, {{{-23}, 0.4}}), true, false, true, false},
      {"2.9 s", Sines(48000, 2, {{{-23}, 2.9}}), true, false, true, false},
      {"3 s", Sines(48000, 2, {{{-23}, 3}}), true, true, true, true},
      {"nothing", {}, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vsa::LoudnessReading r = Measure(c.samples, 2, 48000);
    EXPECT_EQ(r.hasIntegrated, c.integrated);
    EXPECT_EQ(r.hasRange, c.range);
    EXPECT_EQ(r.hasMomentary, c.momentary);
    EXPECT_EQ(r.hasShortTerm, c.shortTerm);
    if (r.hasIntegrated) {
      EXPECT_NEAR(r.integratedLufs, -23.0, 0.1);
    }
  }
  vsa::LoudnessMeter meter;
  EXPECT_FALSE(vsa::InitLoudnessMeter(&meter, 0, 48000));
  vsa::FreeLoudnessMeter(&meter);
}

// One channel of a stereo file measured alone (its samples taken a frame apart) is the
// mono programme of that channel, also with coarser histogram bins; the pair adds up.
TEST(Loudness, EachChannelAloneAndThePair) {
  const std::vector<double> s = Sines(48000, 2, {{{-23, -33}, 20}, {{-29, -39}, 10}});
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    vsa::LoudnessMeter one;
    ASSERT_TRUE(vsa::InitLoudnessMeter(&one, 1, 48000, 0.05));
    EXPECT_EQ(one.bins, 2400);
    vsa::AddLoudnessStrided(&one, s.data() + c, static_cast<uint32_t>(s.size() / 2), 2);
    const vsa::LoudnessReading r = vsa::ReadLoudness(one);
    vsa::FreeLoudnessMeter(&one);
    std::vector<double> mono;
    for (size_t i = c; i < s.size(); i += 2) mono.push_back(s[i]);
    const vsa::LoudnessReading alone = Measure(mono, 1, 48000);
    EXPECT_NEAR(r.integratedLufs, alone.integratedLufs, 0.01);
    EXPECT_NEAR(r.rangeLu, alone.rangeLu, 0.1);
    EXPECT_NEAR(r.maxShortTermLufs, (c == 0 ? -26.0 : -36.0), 0.1);
  }
  const vsa::LoudnessReading pair = Measure(s, 2, 48000);
  EXPECT_NEAR(pair.maxShortTermLufs, 10 * log10(pow(10, -2.6) + pow(10, -3.6)), 0.1);
  vsa::LoudnessMeter bad;
  EXPECT_FALSE(vsa::InitLoudnessMeter(&bad, 1, 48000, 0.0));
  vsa::FreeLoudnessMeter(&bad);
}

TEST(Loudness, ChannelWeightsOfSurroundLayouts) {
  EXPECT_EQ(vsa::LoudnessChannelWeight(0, 1), 1.0);
  EXPECT_EQ(vsa::LoudnessChannelWeight(1, 2), 1.0);
  EXPECT_EQ(vsa::LoudnessChannelWeight(2, 5), 1.0);
  EXPECT_EQ(vsa::LoudnessChannelWeight(3, 5), 1.41);
  EXPECT_EQ(vsa::LoudnessChannelWeight(4, 5), 1.41);
  EXPECT_EQ(vsa::LoudnessChannelWeight(3, 6), 0.0);  // LFE
  EXPECT_EQ(vsa::LoudnessChannelWeight(5, 6), 1.41);
  EXPECT_EQ(vsa::LoudnessChannelWeight(3, 4), 1.0);
}

double TruePeakOf(const std::vector<double>& samples, int channels, int channel) {
  vsa::TruePeakMeter meter;
  EXPECT_TRUE(vsa::InitTruePeakMeter(&meter, channels));
  const size_t frames = samples.size() / channels;
  for (size_t at = 0; at < frames; at += 1000) {
    const uint32_t n = static_cast<uint32_t>(frames - at < 1000 ? frames - at : 1000);
    vsa::AddTruePeak(&meter, samples.data() + at * channels, n);
  }
  vsa::FinishTruePeak(&meter);
  const double peak = vsa::TruePeakOf(meter, channel);
  vsa::FreeTruePeakMeter(&meter);
  return peak;
}

// A raised-cosine fade over the first and last `frames` frames: a tone that starts at full
// height overshoots between its first samples, which is not what these tests look at.
void Fade(std::vector<double>* samples, int channels, size_t frames) {
  const size_t total = samples->size() / channels;
  for (size_t f = 0; f < frames && f < total; ++f) {
    const double g = 0.5 - 0.5 * cos(kPi * static_cast<double>(f) / frames);
    for (int c = 0; c < channels; ++c) {
      (*samples)[f * channels + c] *= g;
      (*samples)[(total - 1 - f) * channels + c] *= g;
    }
  }
}

// A sine at a quarter of the rate with a phase of 45 degrees has its samples at 0.707 of
// its crest, 3 dB below the true peak; the meter finds the crest between them.
TEST(TruePeak, FindsThePeakBetweenSamples) {
  const int rate = 48000;
  std::vector<double> samples;
  for (int n = 0; n < rate; ++n) {
    samples.push_back(0.5 * sin(kPi / 2 * n + kPi / 4));
    samples.push_back(0.25 * sin(2 * kPi * 997 * n / rate));  // right: a tone far from fs/4
  }
  Fade(&samples, 2, 2000);
  double samplePeak = 0;
  for (size_t i = 0; i < samples.size(); i += 2) samplePeak = std::max(samplePeak, fabs(samples[i]));
  EXPECT_NEAR(20 * log10(samplePeak), 20 * log10(0.5) - 3.01, 0.01);
  EXPECT_NEAR(20 * log10(TruePeakOf(samples, 2, 0)), 20 * log10(0.5), 0.05);
  EXPECT_NEAR(20 * log10(TruePeakOf(samples, 2, 1)), 20 * log10(0.25), 0.05);
  // A full-scale square wave of fs/4 overshoots full scale between its samples.
  std::vector<double> square;
  for (int n = 0; n < 4000; ++n) square.push_back(n % 4 < 2 ? 1.0 : -1.0);
  EXPECT_GT(20 * log10(TruePeakOf(square, 1, 0)), 2.5);
  // Silence, and a single impulse at the very end (run out by FinishTruePeak).
  EXPECT_EQ(TruePeakOf(std::vector<double>(1000, 0.0), 1, 0), 0.0);
  std::vector<double> last(100, 0.0);
  last.back() = -0.75;
  EXPECT_NEAR(TruePeakOf(last, 1, 0), 0.75, 1e-9);
}

// The definition itself: the largest magnitude of the band-limited signal at four times
// the rate. For a sum of sines that signal is known at every moment, so the meter's
// reading is checked against the signal evaluated on the 4x grid.
TEST(TruePeak, IsTheSignalsPeakAtFourTimesTheRate) {
  struct Case {
    double rate;
    double hz[3], amp[3], phase[3];
  };
  const Case cases[] = {
      {44100, {3000, 7100, 12001}, {0.4, 0.3, 0.2}, {0.3, 1.1, 2.0}},
      {48000, {997, 11999, 15000}, {0.3, 0.35, 0.3}, {0.0, 0.7, 2.5}},
      {48000, {5000, 17000, 0}, {0.45, 0.45, 0}, {1.3, 0.2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const int frames = static_cast<int>(c.rate);
    auto at = [&](double t) {
      double v = 0;
      for (int k = 0; k < 3; ++k) v += c.amp[k] * sin(2 * kPi * c.hz[k] * t + c.phase[k]);
      return v;
    };
    std::vector<double> samples;
    for (int n = 0; n < frames; ++n) samples.push_back(at(n / c.rate));
    Fade(&samples, 1, 4000);
    double grid = 0, samplePeak = 0;
    for (int q = 4 * 4000; q < 4 * (frames - 4000); ++q) grid = std::max(grid, fabs(at(q / (4 * c.rate))));
    for (int n = 4000; n < frames - 4000; ++n) samplePeak = std::max(samplePeak, fabs(samples[n]));
    EXPECT_NEAR(20 * log10(TruePeakOf(samples, 1, 0)), 20 * log10(grid), 0.05);
    EXPECT_GT(grid, samplePeak);
  }
}

// ---- against ffmpeg's ebur128 filter ----

struct Reference {
  bool found;
  double integrated, range, truePeakDb;
};

// ffmpeg's summary: "I: -23.0 LUFS", "LRA: 10.2 LU", "Peak: -3.1 dBFS".
Reference RunFfmpeg(const std::string& path) {
  Reference ref = {false, 0, 0, 0};
#ifndef _WIN32
  const std::string command =
      "ffmpeg -hide_banner -nostats -i '" + path + "' -filter_complex ebur128=peak=true -f null - 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return ref;
  char line[512];
  int seen = 0;
  bool summary = false;
  while (fgets(line, sizeof line, p) != nullptr) {
    const std::string s(line);
    if (s.find("Summary:") != std::string::npos) summary = true;
    if (!summary) continue;
    double v = 0;
    if (sscanf(line, " I: %lf LUFS", &v) == 1) ref.integrated = v, seen |= 1;
    if (sscanf(line, " LRA: %lf LU", &v) == 1) ref.range = v, seen |= 2;
    if (sscanf(line, " Peak: %lf dBFS", &v) == 1) ref.truePeakDb = v, seen |= 4;
  }
  ref.found = pclose(p) == 0 && seen == 7;
#else
  (void)path;
#endif
  return ref;
}

bool HaveFfmpeg() {
#ifdef _WIN32
  return false;
#else
  return system("ffmpeg -version >/dev/null 2>&1") == 0;
#endif
}

// Noise through a gentle low-pass, in level steps, as 32-bit float samples.
std::vector<double> NoiseSteps(uint32_t rate, int channels, const std::vector<Part>& parts, uint32_t seed) {
  std::vector<double> out;
  uint32_t x = seed;
  std::vector<double> lp(channels, 0.0);
  for (const Part& p : parts) {
    const uint64_t frames = static_cast<uint64_t>(llround(p.seconds * rate));
    for (uint64_t f = 0; f < frames; ++f) {
      for (int c = 0; c < channels; ++c) {
        x = x * 1664525u + 1013904223u;
        const double white = (static_cast<double>(x >> 8) / (1 << 24)) * 2 - 1;
        lp[c] += 0.3 * (white - lp[c]);
        const double db = c < static_cast<int>(p.dbfs.size()) ? p.dbfs[c] : p.dbfs[0];
        out.push_back(lp[c] * pow(10.0, db / 20.0) * 2.5);
      }
    }
  }
  return out;
}

std::vector<uint8_t> FloatBytes(const std::vector<double>& samples) {
  std::vector<uint8_t> bytes;
  for (double v : samples) {
    const float f = static_cast<float>(v);
    uint32_t u;
    memcpy(&u, &f, 4);
    vsa_test::PutU32(bytes, u);
  }
  return bytes;
}

TEST(Loudness, AgreesWithFfmpegsEbur128) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed: the comparison needs it";
  struct Case {
    const char* name;
    uint32_t rate;
    int channels;
    std::vector<double> samples;
  };
  const uint32_t seed = 20261219;
  printf("  noise seed %u\n", seed);
  const Case cases[] = {
      {"48 kHz stereo noise in steps", 48000, 2,
       NoiseSteps(48000, 2, {{{-30}, 6}, {{-18, -24}, 8}, {{-40}, 4}, {{-22}, 6}}, seed)},
      {"44.1 kHz mono noise", 44100, 1, NoiseSteps(44100, 1, {{{-16}, 5}, {{-26}, 5}}, seed + 1)},
      {"44.1 kHz stereo tones", 44100, 2, Sines(44100, 2, {{{-12, -3}, 5}, {{-30}, 5}}, 3001.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = vsa_test::ScratchPath("loudness-ffmpeg.wav");
    ASSERT_TRUE(vsa_test::WriteBytes(path, vsa_test::MakeWave(3, static_cast<uint16_t>(c.channels), c.rate, 32,
                                                              FloatBytes(c.samples))));
    const Reference ref = RunFfmpeg(path);
    ASSERT_TRUE(ref.found) << "no summary from ffmpeg";
    // What the file holds: the samples as floats.
    std::vector<double> held;
    for (double v : c.samples) held.push_back(static_cast<float>(v));
    const vsa::LoudnessReading r = Measure(held, c.channels, c.rate);
    double peak = 0;
    for (int ch = 0; ch < c.channels; ++ch) peak = std::max(peak, TruePeakOf(held, c.channels, ch));
    const double peakDb = 20 * log10(peak);
    printf("  %s: I %.2f (ffmpeg %.1f) LUFS, LRA %.2f (%.1f) LU, true peak %.2f (%.1f) dBTP\n", c.name,
           r.integratedLufs, ref.integrated, r.rangeLu, ref.range, peakDb, ref.truePeakDb);
    // ffmpeg prints one decimal.
    EXPECT_NEAR(r.integratedLufs, ref.integrated, 0.1 + 0.05);
    EXPECT_NEAR(r.rangeLu, ref.range, 0.3 + 0.05);
    EXPECT_NEAR(peakDb, ref.truePeakDb, 0.3 + 0.05);
  }
}

}  // namespace
