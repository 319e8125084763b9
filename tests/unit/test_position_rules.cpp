// The position bar's rules: a file of more frames than the bar has units is mapped onto
// it, and the sample line shows the 64-bit frame whole.
#include <gtest/gtest.h>

#include <string>

#include "app/position_rules.h"

namespace {

using vsa::PositionBar;

TEST(PositionRules, BarScaleAndMapping) {
  struct Case {
    uint64_t totalFrames;
    uint64_t highestFrame, framesPerUnit;
    int32_t highestUnit;
  } cases[] = {
      {0, 0, 1, 0},
      {100, 0, 1, 0},
      {44100, 43844, 1, 43844},
      {0x7FFFFFFFull + 256, 0x7FFFFFFFull, 1, 0x7FFFFFFF},  // the largest file at one frame a unit
      {0x7FFFFFFFull + 257, 0x80000000ull, 2, 0x40000000},
      {3200000000ull, 3200000000ull - 256, 2, 1599999872},
      {1ull << 40, (1ull << 40) - 256, 513, 2143297520},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.totalFrames);
    const PositionBar bar = vsa::MakePositionBar(c.totalFrames);
    EXPECT_EQ(bar.highestFrame, c.highestFrame);
    EXPECT_EQ(bar.framesPerUnit, c.framesPerUnit);
    EXPECT_EQ(bar.highestUnit, c.highestUnit);
    EXPECT_LE(static_cast<uint64_t>(bar.highestUnit), 0x7FFFFFFFull);
    // Both ends meet, and a unit maps to a frame that maps back to it.
    EXPECT_EQ(vsa::BarUnitOfFrame(bar, 0), 0);
    EXPECT_EQ(vsa::BarUnitOfFrame(bar, bar.highestFrame), bar.highestUnit);
    EXPECT_EQ(vsa::FrameOfBarUnit(bar, bar.highestUnit), bar.highestFrame);
    EXPECT_EQ(vsa::FrameOfBarUnit(bar, -5), 0u);
    for (int64_t unit : {int64_t(1), int64_t(c.highestUnit) / 3, int64_t(c.highestUnit) - 1}) {
      if (unit <= 0 || unit >= c.highestUnit) continue;
      EXPECT_EQ(vsa::BarUnitOfFrame(bar, vsa::FrameOfBarUnit(bar, unit)), unit);
    }
  }
}

// Steps go in frames, whatever the scale: the last third of a long file is reached, and
// no step leaves the bar.
TEST(PositionRules, StepsInFramesStayOnTheBar) {
  const PositionBar bar = vsa::MakePositionBar(3200000000ull);
  struct Case {
    uint64_t from;
    int64_t delta;
    uint64_t to;
  } cases[] = {
      {0, 44100, 44100},
      {2400000000ull, 1, 2400000001ull},
      {2400000000ull, -2400000001ll, 0},
      {3199999000ull, 10000, 3200000000ull - 256},
      {5, INT64_MIN, 0},
      {5, INT64_MAX, 3200000000ull - 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    EXPECT_EQ(vsa::MoveOnBar(bar, c.from, c.delta), c.to);
  }
  // On a bar of one frame a unit the units are the frames.
  const PositionBar small = vsa::MakePositionBar(100000);
  EXPECT_EQ(vsa::MoveOnBar(small, 5000, 441), 5441u);
  EXPECT_EQ(vsa::BarUnitOfFrame(small, 5441), 5441);
  EXPECT_EQ(vsa::FrameOfBarUnit(small, 777), 777u);
}

TEST(PositionRules, SampleLineShowsTheWholeFrame) {
  struct Case {
    uint64_t position, total;
    const char* text;
  } cases[] = {
      {0, 44100, "サンプル位置         0 / 44100"},
      {12345, 2000000, "サンプル位置     12345 / 2000000"},
      {2400000000ull, 3200000000ull, "サンプル位置  2400000000 / 3200000000"},
      {5368709120ull, 5368713216ull, "サンプル位置  5368709120 / 5368713216"},
  };
  for (const Case& c : cases) {
    char text[128];
    vsa::FormatSampleLine(text, sizeof text, c.position, c.total);
    EXPECT_EQ(std::string(text), std::string(c.text));
  }
}

}  // namespace
