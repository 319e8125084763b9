// The raster: creation, colour table and pen mapping, the line rule, fills, the label
// font and the resize rule.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "analysis/font.h"
#include "analysis/raster.h"

namespace {

using vsa::GetRaster;
using vsa::RasterPixel;

// A 636 x 324 raster with the fixed colours, cleared to black (index 0) so that any
// painted pixel shows.
class RasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vsa::CreateRaster(636, 324, 8));
    vsa::SetFixedColours();
    vsa::RasterSelectPen(vsa::kDefaultPen);
  }
  void TearDown() override { vsa::DestroyRaster(); }

  static std::set<std::pair<int, int>> PixelsOf(uint8_t index, int x0, int y0, int x1, int y1) {
    std::set<std::pair<int, int>> found;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (RasterPixel(x, y) == index) found.insert({x, y});
    return found;
  }
};

TEST_F(RasterTest, CreateBuildsTheInfoBlockAndRowLayout) {
  const vsa::Raster& r = GetRaster();
  EXPECT_EQ(r.width, 636);
  EXPECT_EQ(r.height, 324);
  EXPECT_EQ(r.stride, 636);
  const uint8_t* h = r.info;
  auto u32 = [h](int o) { return h[o] | h[o + 1] << 8 | h[o + 2] << 16 | static_cast<uint32_t>(h[o + 3]) << 24; };
  EXPECT_EQ(u32(0), 40u);
  EXPECT_EQ(u32(4), 636u);
  EXPECT_EQ(u32(8), 324u);  // positive: bottom-up
  EXPECT_EQ(h[12] | h[13] << 8, 1);
  EXPECT_EQ(h[14] | h[15] << 8, 8);
  EXPECT_EQ(u32(16), 0u);
  EXPECT_EQ(u32(20), 0u);
  EXPECT_EQ(u32(32), 256u);
  EXPECT_EQ(r.colours, r.info + 40);

  // Bottom-up: the top row of the picture is the last row in memory.
  vsa::RasterFill(3, 0, 4, 1, 7);
  EXPECT_EQ(r.bits[(324 - 1) * 636 + 3], 7);
  EXPECT_FALSE(vsa::CreateRaster(10, 10, 4));
  EXPECT_FALSE(vsa::CreateRaster(0, 10, 8));
  EXPECT_EQ(GetRaster().bits, nullptr);
}

TEST_F(RasterTest, ColourTableHoldsTheFixedColours) {
  const uint8_t* c = GetRaster().colours;
  for (int i = 0; i < 256; ++i) {
    uint8_t red = 0, green = 0, blue = 0;
    if (i < 8) {
      red = vsa::kFixedColours[i][0];
      green = vsa::kFixedColours[i][1];
      blue = vsa::kFixedColours[i][2];
    } else if (i == 255) {
      red = green = blue = 255;
    }
    ASSERT_EQ(c[4 * i + 0], blue) << i;
    ASSERT_EQ(c[4 * i + 1], green) << i;
    ASSERT_EQ(c[4 * i + 2], red) << i;
    ASSERT_EQ(c[4 * i + 3], 0) << i;
  }
  EXPECT_EQ(vsa::kFixedColours[5][0], 200);
  EXPECT_EQ(vsa::kFixedColours[3][2], 255);
}

TEST_F(RasterTest, PensPaintTheNearestEntry) {
  struct Case {
    vsa::Pen pen;
    uint8_t index;
  } cases[] = {
      {vsa::kDefaultPen, 0},  {vsa::kGridPen, 5},   {vsa::kFirstTracePen, 3}, {vsa::kSecondTracePen, 1},
      {{255, 255, 255}, 255}, {{190, 210, 200}, 5}, {{10, 10, 240}, 3},       {{70, 60, 60}, 4},
  };
  int y = 10;
  for (const Case& c : cases) {
    vsa::RasterSelectPen(c.pen);
    vsa::RasterMoveTo(100, y);
    vsa::RasterLineTo(110, y);
    EXPECT_EQ(RasterPixel(105, y), c.index) << int(c.pen.red) << "," << int(c.pen.green) << "," << int(c.pen.blue);
    y += 2;
  }
  // Before the fixed colours are loaded the table is black with a white end, and the grid
  // pen lands on white; loading remaps the selected pen.
  ASSERT_TRUE(vsa::CreateRaster(20, 20, 8));
  vsa::RasterSelectPen(vsa::kGridPen);
  vsa::RasterMoveTo(0, 0);
  vsa::RasterLineTo(5, 0);
  EXPECT_EQ(RasterPixel(2, 0), 255);
  vsa::SetFixedColours();
  vsa::RasterMoveTo(0, 1);
  vsa::RasterLineTo(5, 1);
  EXPECT_EQ(RasterPixel(2, 1), 5);
  // Selecting returns the pen it replaces.
  vsa::Pen old = vsa::RasterSelectPen(vsa::kFirstTracePen);
  EXPECT_EQ(old.red, 200);
  EXPECT_EQ(vsa::RasterSelectPen(old).blue, 255);
}

TEST_F(RasterTest, LinesFollowTheRoundHalfUpRuleAndSkipTheirEnd) {
  typedef std::set<std::pair<int, int>> Pixels;
  struct Case {
    int x0, y0, x1, y1;
    Pixels expected;
  } cases[] = {
      // i * 2 / 5 rounded half up: 0, 0.4, 0.8, 1.2, 1.6 -> 0, 0, 1, 1, 2
      {10, 10, 15, 12, {{10, 10}, {11, 10}, {12, 11}, {13, 11}, {14, 12}}},
      {15, 12, 10, 10, {{15, 12}, {14, 12}, {13, 11}, {12, 11}, {11, 10}}},
      // steep, downwards in y: 1/4 steps 0, .25, .5, .75 -> 0, 0, 1, 1
      {20, 20, 21, 16, {{20, 20}, {20, 19}, {21, 18}, {21, 17}}},
      {30, 30, 30, 33, {{30, 30}, {30, 31}, {30, 32}}},
      {40, 40, 37, 37, {{40, 40}, {39, 39}, {38, 38}}},
      {50, 50, 50, 50, {}},
      {60, 60, 61, 60, {{60, 60}}},
  };
  for (const Case& c : cases) {
    vsa::RasterFill(0, 0, 636, 324, 0);
    vsa::RasterSelectPen(vsa::kGridPen);
    vsa::RasterMoveTo(c.x0, c.y0);
    vsa::RasterLineTo(c.x1, c.y1);
    EXPECT_EQ(PixelsOf(5, 0, 0, 100, 100), c.expected) << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
  }
  // The end point becomes the current point: a polyline paints every vertex but the last.
  vsa::RasterFill(0, 0, 636, 324, 0);
  vsa::RasterMoveTo(0, 0);
  vsa::RasterLineTo(3, 0);
  vsa::RasterLineTo(3, 3);
  EXPECT_EQ(PixelsOf(5, 0, 0, 10, 10), (Pixels{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}}));
}

// Lines of every slope and length, many starting or ending off the raster, paint exactly
// the pixels the rule gives, pixel i at round-half-up(i x d_minor / d_major), clipped.
TEST_F(RasterTest, RandomLinesPaintWhatTheRuleGives) {
  uint32_t seed = 20261219;
  auto next = [&seed](int lo, int hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + static_cast<int>((seed >> 8) % static_cast<uint32_t>(hi - lo + 1));
  };
  vsa::RasterSelectPen(vsa::kGridPen);
  for (int k = 0; k < 600; ++k) {
    // Short traces like the painter's, and long ones across and past the edges.
    const bool shortLine = k % 2 == 0;
    const int x0 = next(-700, 1300), y0 = next(-400, 700);
    const int x1 = shortLine ? x0 + next(-6, 6) : next(-700, 1300), y1 = shortLine ? y0 + next(-40, 40) : next(-400, 700);
    std::set<std::pair<int, int>> expected;
    const long long dx = x1 - x0, dy = y1 - y0, ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
    const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    const long long n = ax > ay ? ax : ay;
    for (long long i = 0; i < n; ++i) {
      long long x, y;
      if (ax >= ay) {
        x = x0 + i * sx;
        y = y0 + sy * ((2 * i * ay + ax) / (2 * ax));
      } else {
        y = y0 + i * sy;
        x = x0 + sx * ((2 * i * ax + ay) / (2 * ay));
      }
      if (x >= 0 && x < 636 && y >= 0 && y < 324) expected.insert({static_cast<int>(x), static_cast<int>(y)});
    }
    vsa::RasterFill(0, 0, 636, 324, 0);
    vsa::RasterMoveTo(x0, y0);
    vsa::RasterLineTo(x1, y1);
    ASSERT_EQ(PixelsOf(5, 0, 0, 636, 324), expected) << x0 << "," << y0 << " -> " << x1 << "," << y1;
  }
}

TEST_F(RasterTest, DrawingIsClippedToTheRaster) {
  vsa::RasterSelectPen(vsa::kGridPen);
  // A row crossing both side edges paints exactly the row and nothing on its neighbours.
  vsa::RasterMoveTo(-50, 100);
  vsa::RasterLineTo(700, 100);
  EXPECT_EQ(PixelsOf(5, 0, 0, 636, 324).size(), 636u);
  vsa::RasterMoveTo(700, 101);
  vsa::RasterLineTo(-50, 101);
  EXPECT_EQ(PixelsOf(5, 0, 101, 636, 102).size(), 636u);
  vsa::RasterMoveTo(5, -1000);
  vsa::RasterLineTo(5, 1000);
  EXPECT_EQ(PixelsOf(5, 5, 0, 6, 324).size(), 324u);
  // Far off and huge end points neither wrap nor crash.
  vsa::RasterFill(0, 0, 636, 324, 0);
  vsa::RasterMoveTo(-2000000000, 5);
  vsa::RasterLineTo(2000000000, 5);
  vsa::RasterMoveTo(-100, -100);
  vsa::RasterLineTo(-10, -1);
  EXPECT_TRUE(PixelsOf(5, 0, 0, 636, 324).empty());

  vsa::RasterFill(-10, -10, 3, 2, 9);
  vsa::RasterFill(630, 320, 9999, 9999, 9);
  EXPECT_EQ(PixelsOf(9, 0, 0, 636, 324).size(), 3u * 2u + 6u * 4u);
  vsa::RasterFill(10, 10, 5, 20, 9);  // empty
  EXPECT_EQ(PixelsOf(9, 0, 0, 636, 324).size(), 30u);
}

TEST_F(RasterTest, TextIsBlackOnAWhiteBoxOfTheGlyphWidth) {
  const char* text = "100 Hz";
  int width = vsa::RasterText(200, 50, text, 6);
  EXPECT_EQ(width, vsa::TextWidth(text, 6));
  EXPECT_GT(width, 20);
  int ink = 0, paper = 0;
  for (int y = 49; y <= 62; ++y)
    for (int x = 199; x <= 201 + width; ++x) {
      uint8_t p = RasterPixel(x, y);
      bool inside = x >= 200 && x < 200 + width && y >= 50 && y < 62;
      if (!inside) {
        ASSERT_EQ(p, 0) << x << "," << y;  // nothing outside the box
      } else if (p == 255) {
        ++paper;
      } else {
        ASSERT_EQ(p, 0) << x << "," << y;
        ++ink;
      }
    }
  EXPECT_GT(ink, 40);
  EXPECT_EQ(ink + paper, width * vsa::kFontHeight);
  // The ink is the font's: each glyph row appears at its place.
  int left = 200;
  for (int i = 0; i < 6; ++i) {
    for (int row = 0; row < vsa::kFontHeight; ++row)
      for (int col = 0; col < vsa::GlyphAdvance(text[i]); ++col) {
        bool set = (vsa::GlyphRow(text[i], row) >> col) & 1;
        ASSERT_EQ(RasterPixel(left + col, 50 + row), set ? 0 : 255) << text[i] << " " << row << "," << col;
      }
    left += vsa::GlyphAdvance(text[i]);
  }
  // Clipped at the edges without touching other rows.
  vsa::RasterFill(0, 0, 636, 324, 0);
  vsa::RasterText(630, 318, "WWWW", 4);
  vsa::RasterText(-10, -6, "msec.", 5);
  EXPECT_EQ(PixelsOf(255, 0, 0, 636, 324).size() + PixelsOf(0, 0, 0, 636, 324).size(), 636u * 324u);
  EXPECT_FALSE(PixelsOf(255, 630, 318, 636, 324).empty());
  EXPECT_FALSE(PixelsOf(255, 0, 0, 10, 6).empty());
  EXPECT_TRUE(PixelsOf(255, 0, 6, 636, 318).empty());
}

TEST(Font, EveryPrintableCharacterHasItsOwnGlyph) {
  EXPECT_TRUE(vsa::FontIsWellFormed());
  std::set<std::vector<uint32_t>> seen;
  for (int c = 32; c < 127; ++c) {
    int advance = vsa::GlyphAdvance(static_cast<char>(c));
    ASSERT_GE(advance, 2) << char(c);
    ASSERT_LE(advance, 16) << char(c);
    std::vector<uint32_t> rows;
    int ink = 0;
    for (int row = 0; row < vsa::kFontHeight; ++row) {
      uint32_t bits = vsa::GlyphRow(static_cast<char>(c), row);
      // The last column is the gap to the next glyph.
      ASSERT_EQ(bits >> (advance - 1), 0u) << char(c) << " row " << row;
      ink += __builtin_popcount(bits);
      rows.push_back(bits);
    }
    rows.push_back(static_cast<uint32_t>(advance));
    if (c != ' ') {
      EXPECT_GT(ink, 0) << char(c);
    }
    EXPECT_TRUE(seen.insert(rows).second) << "glyph of '" << char(c) << "' repeats another";
  }
  // Digits share one width so numbers keep their columns.
  for (char d = '0'; d <= '9'; ++d) EXPECT_EQ(vsa::GlyphAdvance(d), vsa::GlyphAdvance('0'));
  // Anything else is drawn as '?'.
  for (int c : {0, 9, 127, 0x82, 0xFF}) {
    EXPECT_EQ(vsa::GlyphAdvance(static_cast<char>(c)), vsa::GlyphAdvance('?'));
    EXPECT_EQ(vsa::GlyphRow(static_cast<char>(c), 4), vsa::GlyphRow('?', 4));
  }
  EXPECT_EQ(vsa::GlyphRow('A', -1), 0u);
  EXPECT_EQ(vsa::GlyphRow('A', 12), 0u);
}

TEST_F(RasterTest, ResizeOnlyGrowsAndKeepsTheVisiblePart) {
  const uint8_t* before = GetRaster().bits;
  vsa::RasterFill(0, 0, 636, 324, 0);
  vsa::RasterFill(600, 300, 636, 324, 6);
  vsa::ResizeRaster(634, 324);
  EXPECT_EQ(GetRaster().bits, before);  // not replaced
  EXPECT_EQ(GetRaster().width, 636);
  EXPECT_EQ(GetRaster().visibleWidth, 634);
  EXPECT_EQ(GetRaster().visibleHeight, 324);
  EXPECT_EQ(RasterPixel(635, 323), 6);

  vsa::ResizeRaster(794, 444);
  const vsa::Raster& big = GetRaster();
  EXPECT_EQ(big.width, 794);
  EXPECT_EQ(big.height, 444);
  EXPECT_EQ(big.stride, 796);
  EXPECT_EQ(big.visibleWidth, 794);
  EXPECT_EQ(big.colours[4 * 5 + 2], 200);  // fixed colours loaded again
  EXPECT_EQ(big.colours[4 * 255 + 0], 255);
  vsa::RasterSelectPen(vsa::kFirstTracePen);
  vsa::RasterMoveTo(700, 400);
  vsa::RasterLineTo(701, 400);
  EXPECT_EQ(RasterPixel(700, 400), 3);

  const uint8_t* bigBits = big.bits;
  vsa::ResizeRaster(634, 324);
  EXPECT_EQ(GetRaster().bits, bigBits);
  EXPECT_EQ(GetRaster().width, 794);
  EXPECT_EQ(GetRaster().visibleWidth, 634);
  EXPECT_EQ(GetRaster().visibleHeight, 324);
  EXPECT_EQ(RasterPixel(700, 400), 3);  // outside the visible part: kept
  vsa::ResizeRaster(0, -121);           // a minimised window
  EXPECT_EQ(GetRaster().width, 794);
}

// A polyline paints exactly what MoveTo and LineTo through its points paint: dense paths
// (a column or none per step, as the traces are), wide jumps, paths that come back to a
// column, points off the raster and beyond the reach of a line.
TEST_F(RasterTest, PolylinePaintsWhatItsLinesPaint) {
  const vsa::Raster& r = GetRaster();
  const size_t bytes = static_cast<size_t>(r.stride) * r.height;
  std::mt19937 gen(2024);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round << " (seed 2024)");
    const int count = 1 + static_cast<int>(gen() % 400);
    const int kind = round % 5;
    std::vector<int> xs(count), ys(count);
    int x = static_cast<int>(gen() % 700) - 30, y = static_cast<int>(gen() % 400) - 30;
    for (int i = 0; i < count; ++i) {
      if (kind == 4 && i % 50 == 7) {
        x = static_cast<int>(gen() % 4000000) - 2000000;  // beyond a line's reach
      } else if (kind == 3) {
        x = static_cast<int>(gen() % 800) - 80;  // anywhere, back and forth
        y = static_cast<int>(gen() % 500) - 80;
      } else {
        x += kind == 2 ? static_cast<int>(gen() % 3) - 1 : static_cast<int>(gen() % 2);
        if (kind == 1 && gen() % 20 == 0) x += static_cast<int>(gen() % 9) - 4;
        y = kind == 0 ? y + static_cast<int>(gen() % 7) - 3 : static_cast<int>(gen() % 360) - 20;
      }
      xs[i] = x;
      ys[i] = y;
    }
    vsa::RasterFill(0, 0, r.width, r.height, 0);
    vsa::RasterSelectPen(vsa::kFirstTracePen);
    vsa::RasterMoveTo(xs[0], ys[0]);
    for (int i = 1; i < count; ++i) vsa::RasterLineTo(xs[i], ys[i]);
    // The last point is the current point afterwards, as after the lines.
    vsa::RasterSelectPen(vsa::kSecondTracePen);
    vsa::RasterLineTo(xs[count - 1] + 3, ys[count - 1] + 40);
    const std::vector<uint8_t> lines(r.bits, r.bits + bytes);
    vsa::RasterFill(0, 0, r.width, r.height, 0);
    vsa::RasterSelectPen(vsa::kFirstTracePen);
    vsa::RasterMoveTo(5, 5);
    vsa::RasterPolyline(xs.data(), ys.data(), count);
    vsa::RasterSelectPen(vsa::kSecondTracePen);
    vsa::RasterLineTo(xs[count - 1] + 3, ys[count - 1] + 40);
    ASSERT_EQ(0, memcmp(lines.data(), r.bits, bytes));
  }
  vsa::RasterFill(0, 0, r.width, r.height, 0);
  vsa::RasterSelectPen(vsa::kSecondTracePen);
  const int xs[] = {10, 10, 11, 12, 12}, ys[] = {10, 20, 14, 30, 30};
  vsa::RasterPolyline(xs, ys, 5);
  vsa::RasterLineTo(12, 35);
  // Column 10: 10..19 and 20 down to 17; column 11: 16..29 split at the middle of the step;
  // column 12: the rest, then 30..34 from the last line.
  const uint8_t red = static_cast<uint8_t>(vsa::NearestColour(255, 0, 0));
  std::set<std::pair<int, int>> want;
  for (int yy = 10; yy <= 20; ++yy) want.insert({10, yy});
  for (int yy = 14; yy <= 21; ++yy) want.insert({11, yy});
  for (int yy = 22; yy <= 34; ++yy) want.insert({12, yy});
  EXPECT_EQ(PixelsOf(red, 0, 0, 40, 40), want);
}

TEST_F(RasterTest, PaintingWithoutARasterDoesNothing) {
  vsa::DestroyRaster();
  EXPECT_EQ(GetRaster().bits, nullptr);
  EXPECT_EQ(GetRaster().info, nullptr);
  vsa::RasterMoveTo(0, 0);
  vsa::RasterLineTo(10, 10);
  vsa::RasterFill(0, 0, 10, 10, 255);
  vsa::RasterText(0, 0, "x", 1);
  vsa::SetRasterColours(0, 256);
  vsa::SetFixedColours();
  EXPECT_EQ(RasterPixel(1, 1), 0);
}

}  // namespace
