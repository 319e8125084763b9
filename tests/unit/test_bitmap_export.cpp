// The bitmap export: the file layout byte by byte, row padding, replacing a longer file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/bitmap_export.h"
#include "analysis/raster.h"
#include "platform/platform.h"
#include "tests/unit/test_util.h"

namespace {

// Assembles a little-endian value byte by byte, so the result does not depend on the host's byte
// order. The top byte is cast first because shifting a promoted int of 128 or more by 24 would
// reach the sign bit. Nothing checks the index, so callers assert the file's size before reading
// fields.
uint32_t U32(const std::vector<uint8_t>& b, size_t o) {
  return b[o] | b[o + 1] << 8 | b[o + 2] << 16 | static_cast<uint32_t>(b[o + 3]) << 24;
}
uint32_t U16(const std::vector<uint8_t>& b, size_t o) { return b[o] | b[o + 1] << 8; }

// A raster of the given size with a recognisable picture: every row a different pattern.
void MakePicture(int width, int height) {
  ASSERT_TRUE(vsa::CreateRaster(width, height, 8));
  vsa::SetFixedColours();
  vsa::RasterFill(0, 0, width, height, 255);
  vsa::RasterSelectPen(vsa::kGridPen);
  vsa::RasterMoveTo(0, 0);
  vsa::RasterLineTo(width, height);
  vsa::RasterSelectPen(vsa::kSecondTracePen);
  vsa::RasterMoveTo(0, height - 1);
  vsa::RasterLineTo(width, height - 1);  // bottom row red
  vsa::RasterText(10, 10, "1000", 4);
}

class BitmapExportTest : public ::testing::Test {
 protected:
  // The raster is shared state outside the fixture, and gtest runs this even after a failed
  // ASSERT, so no picture leaks into the next test.
  void TearDown() override { vsa::DestroyRaster(); }
};

TEST_F(BitmapExportTest, LayoutOfAStandardRaster) {
  MakePicture(636, 324);
  std::string path = vsa_test::ScratchPath("standard.bmp");
  ASSERT_TRUE(vsa::SaveRasterBitmap(path.c_str()));
  std::vector<uint8_t> f = vsa_test::ReadBytes(path);
  // 1078 is 14 bytes of file header, 40 of info header and 256 palette entries of 4 bytes. A width
  // of 636 divides by 4, so rows need no padding.
  ASSERT_EQ(f.size(), 207142u);  // 1078 + 324 * 636
  EXPECT_EQ(f[0], 'B');
  EXPECT_EQ(f[1], 'M');
  EXPECT_EQ(U32(f, 2), 0u);
  EXPECT_EQ(U32(f, 6), 0u);
  EXPECT_EQ(U32(f, 10), 1078u);
  EXPECT_EQ(U32(f, 14), 40u);
  EXPECT_EQ(U32(f, 18), 636u);
  EXPECT_EQ(U32(f, 22), 324u);
  EXPECT_EQ(U16(f, 26), 1u);
  EXPECT_EQ(U16(f, 28), 8u);
  EXPECT_EQ(U32(f, 30), 0u);
  EXPECT_EQ(U32(f, 34), 324u * 636u);
  EXPECT_EQ(U32(f, 38), 0u);
  EXPECT_EQ(U32(f, 42), 0u);
  EXPECT_EQ(U32(f, 46), 256u);
  EXPECT_EQ(U32(f, 50), 0u);
  const vsa::Raster& r = vsa::GetRaster();
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(f[54 + i], r.colours[i]) << i;
  // Palette entries are stored blue, green, red, reserved: this is the blue byte of entry 5, and
  // the next line reads the red byte of entry 1.
  EXPECT_EQ(f[54 + 4 * 5 + 0], 200);
  EXPECT_EQ(f[54 + 4 * 1 + 2], 255);
  // Rows bottom first: the first stored row is the picture's bottom row (red, index 1).
  EXPECT_EQ(f[1078 + 5], 1);
  // Picture row y is stored at 323 - y: row 323 starts at offset 1078, row 0 at 1078 + 323 * 636 =
  // 206506.
  for (int y = 0; y < 324; ++y)
    for (int x = 0; x < 636; ++x) ASSERT_EQ(f[1078 + (323 - y) * 636 + x], vsa::RasterPixel(x, y)) << x << "," << y;
}

TEST_F(BitmapExportTest, WideRowsArePaddedWithZeros) {
  MakePicture(794, 444);
  std::string path = vsa_test::ScratchPath("enlarged.bmp");
  vsa::ExportBitmap(path.c_str());
  std::vector<uint8_t> f = vsa_test::ReadBytes(path);
  // Rows are padded to a multiple of 4 bytes, so 794 pixels take 796.
  ASSERT_EQ(f.size(), 1078u + 444u * 796u);
  EXPECT_EQ(U32(f, 18), 794u);
  EXPECT_EQ(U32(f, 34), 444u * 796u);
  for (int row = 0; row < 444; ++row) {
    size_t start = 1078 + static_cast<size_t>(row) * 796;
    ASSERT_EQ(f[start + 794], 0) << row;
    ASSERT_EQ(f[start + 795], 0) << row;
    // Checking the last pixel beside the padding catches a row that is shifted or cut short.
    ASSERT_EQ(f[start + 793], vsa::RasterPixel(793, 443 - row)) << row;
  }
}

TEST_F(BitmapExportTest, AShorterPictureReplacesALongerFileWhole) {
  std::string path = vsa_test::ScratchPath("replaced.bmp");
  // The old file must exceed the 207142 bytes of the new one, or a leftover tail could not show.
  ASSERT_TRUE(vsa_test::WriteBytes(path, std::vector<uint8_t>(400000, 0xAB)));
  MakePicture(636, 324);
  vsa::ExportBitmap(path.c_str());
  std::vector<uint8_t> f = vsa_test::ReadBytes(path);
  ASSERT_EQ(f.size(), 207142u);
  EXPECT_EQ(f[0], 'B');
  EXPECT_NE(f.back(), 0xAB);
}

TEST_F(BitmapExportTest, FailuresWriteNothing) {
  // No raster: an existing file is left untouched.
  std::string path = vsa_test::ScratchPath("kept.bmp");
  ASSERT_TRUE(vsa_test::WriteBytes(path, {1, 2, 3}));
  vsa::DestroyRaster();
  EXPECT_FALSE(vsa::SaveRasterBitmap(path.c_str()));
  EXPECT_FALSE(vsa::ExportBitmap(path.c_str()));
  EXPECT_EQ(vsa_test::ReadBytes(path), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(vsa::FileExists(vsa_test::ScratchPath("kept.part0.bmp").c_str())) << "the reserved name was left";
  // A folder that does not exist.
  MakePicture(16, 16);
  // A raster exists now, so only the path can make these calls fail.
  std::string bad = vsa_test::ScratchPath("no-such-folder") + "/x.bmp";
  EXPECT_FALSE(vsa::SaveRasterBitmap(bad.c_str()));
  EXPECT_FALSE(vsa::ExportBitmap(bad.c_str()));
}

}  // namespace
