// Sample levels: peak, RMS, DC offset, clipped samples and runs on made signals, fed in
// blocks that split runs.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/levels.h"

namespace {

vsa::LevelMeter Feed(const std::vector<double>& samples, int channels, double clipLevel, uint32_t block) {
  vsa::LevelMeter m;
  EXPECT_TRUE(vsa::InitLevelMeter(&m, channels, clipLevel));
  const size_t frames = samples.size() / channels;
  for (size_t at = 0; at < frames; at += block) {
    const uint32_t n = static_cast<uint32_t>(frames - at < block ? frames - at : block);
    vsa::AddLevels(&m, samples.data() + at * channels, n);
  }
  return m;
}

TEST(Levels, ClipLevelIsTheLargestCodeOfTheLayout) {
  EXPECT_DOUBLE_EQ(vsa::ClipLevelFor(16, false), 32767.0 / 32768.0);
  EXPECT_DOUBLE_EQ(vsa::ClipLevelFor(8, false), 127.0 / 128.0);
  EXPECT_DOUBLE_EQ(vsa::ClipLevelFor(24, false), 8388607.0 / 8388608.0);
  EXPECT_DOUBLE_EQ(vsa::ClipLevelFor(32, false), 2147483647.0 / 2147483648.0);
  EXPECT_EQ(vsa::ClipLevelFor(32, true), 1.0);
}

// A sine with an offset: its RMS, mean and peak are known; clipped runs count once each,
// however the blocks cut them.
TEST(Levels, PeakRmsOffsetAndClipsOfMadeSignals) {
  const double clip = vsa::ClipLevelFor(16, false);
  const double top = 32767.0 / 32768.0;
  std::vector<double> s;
  const int n = 48000;
  for (int i = 0; i < n; ++i) {
    const double left = 0.5 * sin(2 * 3.14159265358979323846 * 1000 * i / 48000.0) + 0.01;
    // Right: silence with clipped stretches of 1, 2, 3, 5 and 3 samples, both polarities.
    double right = 0;
    const int at = i % 1000;
    if ((i / 1000) % 10 == 1 && at < 1) right = top;
    if ((i / 1000) % 10 == 2 && at < 2) right = -1.0;
    if ((i / 1000) % 10 == 3 && at < 3) right = top;
    if ((i / 1000) % 10 == 4 && at < 5) right = -1.0;
    if ((i / 1000) % 10 == 5 && at < 3) right = at == 1 ? -1.0 : top;
    s.push_back(left);
    s.push_back(right);
  }
  for (uint32_t block : {1u, 2u, 7u, 4096u}) {
    SCOPED_TRACE(block);
    vsa::LevelMeter m = Feed(s, 2, clip, block);
    const vsa::LevelReading l = vsa::ReadLevels(m, 0);
    ASSERT_TRUE(l.hasSamples);
    EXPECT_NEAR(l.peak, 0.51, 1e-6);
    EXPECT_NEAR(l.rms, sqrt(0.125 + 0.0001), 1e-6);
    EXPECT_NEAR(l.dcOffset, 0.01, 1e-9);
    EXPECT_EQ(l.clipped, 0u);
    const vsa::LevelReading r = vsa::ReadLevels(m, 1);
    // Five repeats of the 10 000-sample pattern start within the 48 000 samples and hold
    // all their stretches.
    EXPECT_EQ(r.clipped, 5u * (1 + 2 + 3 + 5 + 3));
    EXPECT_EQ(r.clippedRuns, 5u * 3);
    EXPECT_NEAR(r.peak, 1.0, 0);
    const vsa::LevelReading all = vsa::ReadLevels(m, -1);
    EXPECT_EQ(all.peak, 1.0);
    EXPECT_EQ(all.clipped, r.clipped);
    EXPECT_EQ(all.clippedRuns, r.clippedRuns);
    EXPECT_NEAR(all.dcOffset, l.dcOffset, 1e-9) << "the offset furthest from zero";
    vsa::FreeLevelMeter(&m);
  }
}

TEST(Levels, SilenceAndNothing) {
  vsa::LevelMeter m = Feed(std::vector<double>(2000, 0.0), 2, 1.0, 100);
  const vsa::LevelReading r = vsa::ReadLevels(m, -1);
  EXPECT_TRUE(r.hasSamples);
  EXPECT_EQ(r.peak, 0.0);
  EXPECT_EQ(r.rms, 0.0);
  EXPECT_EQ(r.clipped, 0u);
  vsa::FreeLevelMeter(&m);
  vsa::LevelMeter empty = Feed({}, 1, 1.0, 100);
  EXPECT_FALSE(vsa::ReadLevels(empty, 0).hasSamples);
  EXPECT_FALSE(vsa::ReadLevels(empty, 3).hasSamples);
  vsa::FreeLevelMeter(&empty);
}

}  // namespace
