// The PNG writer: files read back by an independent decoder here (chunk CRCs, inflate,
// every filter type undone) must give the pixels, colours and texts that went in.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "analysis/png_export.h"
#include "analysis/raster.h"
#include "platform/platform.h"
#include "tests/unit/png_reader.h"
#include "tests/unit/test_util.h"

namespace {

using vsa_test::DecodedPng;
using vsa_test::DecodePng;

// Pictures that favour different filters: noise, smooth ramps, flat areas, stripes.
std::vector<uint8_t> MakePixels(int kind, int width, int height, int channels, uint32_t seed) {
  // Seeding from the argument makes each picture repeatable, so a failing case can be run again
  // with the same bytes.
  std::mt19937 rng(seed);
  std::vector<uint8_t> p(static_cast<size_t>(width) * height * channels);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        uint8_t v = 0;
        // All values wrap modulo 256. Kind 1 rises by a constant step along a row, kind 2 is a
        // checkerboard of 16-pixel squares (33x17 gives three across and two down), and the
        // default keeps every fifth row as noise among rows of x ^ y.
        switch (kind) {
          case 0: v = static_cast<uint8_t>(rng()); break;
          case 1: v = static_cast<uint8_t>(x * (c + 1) + y * 3); break;
          case 2: v = static_cast<uint8_t>((x / 16 + y / 16) % 2 ? 200 : 7 + c); break;
          default: v = static_cast<uint8_t>(y % 5 == 0 ? rng() : x ^ y); break;
        }
        // Rows are packed without padding, so callers that write this buffer directly pass width
        // times channels as the stride.
        p[(static_cast<size_t>(y) * width + x) * channels + c] = v;
      }
  return p;
}

class PngExportTest : public ::testing::Test {
 protected:
  // The raster is shared by the whole process rather than owned by the fixture. Dropping it here
  // keeps one test's picture out of the next, and the "no raster" case below depends on there
  // being none.
  void TearDown() override { vsa::DestroyRaster(); }
};

struct ImageCase {
  int width, height, kind;
};
// Besides ordinary sizes the list has a single pixel, a very narrow picture and one of only two
// long rows, where a filter has few neighbours to the left or above to work with.
const ImageCase kImages[] = {
    {1, 1, 0}, {7, 3, 1}, {33, 17, 2}, {300, 200, 3}, {640, 480, 0}, {1000, 500, 1}, {5, 400, 2}, {3000, 2, 0},
};

TEST_F(PngExportTest, PaletteImagesReadBackExactly) {
  for (const ImageCase& c : kImages) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " kind " << c.kind);
    // Always within 1 to 256, the sizes a palette may have: 1x1 gives 1 + 8 = 9 colours, 1000x500
    // gives 1 + 7500 % 256 = 77.
    const int colours = 1 + (c.width * 7 + c.height) % 256;
    std::vector<uint8_t> pixels = MakePixels(c.kind, c.width, c.height, 1, c.width * 31u + c.height);
    // Folds the values below the colour count so that no pixel points past the end of the table.
    for (uint8_t& v : pixels) v = static_cast<uint8_t>(v % colours);
    std::vector<uint8_t> table(3 * colours);
    // Entry k starts with the byte 111k + 11 modulo 256. As 111 is odd, that byte differs for all
    // 256 possible entries, so a swapped or shifted entry shows up in the comparison.
    for (int i = 0; i < 3 * colours; ++i) table[i] = static_cast<uint8_t>(i * 37 + 11);
    std::string path = vsa_test::ScratchPath("palette.png");
    ASSERT_TRUE(vsa::WritePalettePng(path.c_str(), pixels.data(), c.width, c.height, c.width,
                                     reinterpret_cast<const uint8_t(*)[3]>(table.data()), colours));
    DecodedPng d = DecodePng(vsa_test::ReadBytes(path));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.colourType, 3);
    EXPECT_EQ(d.width, static_cast<uint32_t>(c.width));
    EXPECT_EQ(d.height, static_cast<uint32_t>(c.height));
    // Vector equality also checks the length: the file must hold exactly 3 * colours palette
    // bytes, not a table padded to 256 entries.
    EXPECT_EQ(d.palette, table);
    EXPECT_EQ(d.pixels, pixels);
  }
}

TEST_F(PngExportTest, RgbImagesReadBackExactlyWhateverFilterWins) {
  for (const ImageCase& c : kImages) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " kind " << c.kind);
    std::vector<uint8_t> pixels = MakePixels(c.kind, c.width, c.height, 3, c.width * 17u + c.height);
    std::string path = vsa_test::ScratchPath("rgb.png");
    // The stride is in bytes, hence three times the width.
    ASSERT_TRUE(vsa::WriteRgbPng(path.c_str(), pixels.data(), c.width, c.height, 3 * c.width));
    DecodedPng d = DecodePng(vsa_test::ReadBytes(path));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.colourType, 2);
    EXPECT_TRUE(d.palette.empty());
    EXPECT_EQ(d.pixels, pixels);
  }
}

TEST_F(PngExportTest, BottomUpRowsAndLargeNoiseSpanSeveralChunks) {
  const int width = 700, height = 300;
  std::vector<uint8_t> pixels = MakePixels(0, width, height, 3, 99);
  std::string path = vsa_test::ScratchPath("flipped.png");
  // The last row in memory handed as the top one, stepping backwards.
  const uint8_t* top = pixels.data() + static_cast<size_t>(height - 1) * 3 * width;
  // With the stride at -2100 bytes the writer starts at memory row 299 and walks down to row 0; a
  // stride handled as unsigned would leave the buffer.
  ASSERT_TRUE(vsa::WriteRgbPng(path.c_str(), top, width, height, -3 * width));
  DecodedPng d = DecodePng(vsa_test::ReadBytes(path));
  ASSERT_TRUE(d.ok) << d.error;
  // Noise hardly deflates, so the 630000 bytes of pixels are expected to need more than one IDAT
  // chunk. This makes the reader join a split stream.
  EXPECT_GT(d.idatChunks, 1);
  for (int y = 0; y < height; ++y)
    ASSERT_EQ(0, memcmp(&d.pixels[static_cast<size_t>(y) * 3 * width],
                        &pixels[static_cast<size_t>(height - 1 - y) * 3 * width], 3 * width))
        << y;
}

TEST_F(PngExportTest, RasterIsWrittenWithItsIndicesAndWholeColourTable) {
  // 637 is not a multiple of four, so the raster's rows carry padding bytes that must not reach
  // the file.
  ASSERT_TRUE(vsa::CreateRaster(637, 325, 8));
  vsa::SetFixedColours();
  const vsa::Raster& r = vsa::GetRaster();
  // Only entries 8 to 254 are changed; the fixed colours below and the white at 255 stay. Each
  // channel follows a different formula, so exchanged channels cannot pass unnoticed.
  for (int i = 8; i < 255; ++i) {
    r.colours[4 * i + 0] = static_cast<uint8_t>(i);
    r.colours[4 * i + 1] = static_cast<uint8_t>(255 - i);
    r.colours[4 * i + 2] = static_cast<uint8_t>(i * 3);
  }
  vsa::SetRasterColours(0, 256);
  vsa::RasterFill(0, 0, 637, 325, 255);
  // Paints a descending staircase of strips 3 wide and 40 high over the white ground. At x = 300
  // it fills columns 300 to 302, rows 100 to 139, with index 8 + 300 % 240 = 68.
  for (int x = 0; x < 600; x += 3) vsa::RasterFill(x, x / 3, x + 3, x / 3 + 40, static_cast<uint8_t>(8 + x % 240));
  vsa::RasterSelectPen(vsa::kSecondTracePen);
  vsa::RasterMoveTo(0, 324);
  // The end point lies one column past the right edge; a line leaves out its end, so the last
  // column painted is 636.
  vsa::RasterLineTo(637, 0);
  vsa::RasterText(20, 200, "12:34 kHz", 9);
  // The default deflate and the analysis pictures' own (other bytes, the same pixels).
  const std::string path = vsa_test::ScratchPath("raster.png"), analysis = vsa_test::ScratchPath("analysis.png");
  ASSERT_TRUE(vsa::SaveRasterPng(path.c_str()));
  ASSERT_TRUE(vsa::SaveAnalysisPng(r, analysis.c_str()));
  EXPECT_NE(vsa_test::ReadBytes(path), vsa_test::ReadBytes(analysis));
  for (const std::string& file : {path, analysis}) {
    SCOPED_TRACE(file);
    DecodedPng d = DecodePng(vsa_test::ReadBytes(file));
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.width, 637u);
    ASSERT_EQ(d.height, 325u);
    ASSERT_EQ(d.palette.size(), 768u);
    // The raster stores blue, green, red and a zero byte per entry, PNG stores red, green, blue.
    // Index 2 - c reverses them: entry 8 is 8, 247, 24 in memory and 24, 247, 8 in the file.
    for (int i = 0; i < 256; ++i)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(d.palette[3 * i + c], r.colours[4 * i + 2 - c]) << i;
    // RasterPixel counts rows from the top while memory is bottom-up, so a file written upside
    // down or with the row padding left in fails here.
    for (int y = 0; y < 325; ++y)
      for (int x = 0; x < 637; ++x)
        ASSERT_EQ(d.pixels[static_cast<size_t>(y) * 637 + x], vsa::RasterPixel(x, y)) << x << "," << y;
  }
}

// The raster deflated in blocks on several threads: one file whatever their number, the
// same pixels and texts as the one-stream writer, and (each block primed with the rows
// before it) hardly larger. Sizes from one block to many, rows of the widest raster.
TEST_F(PngExportTest, RasterInBlocksIsOneFileOnAnyNumberOfThreads) {
  struct Case {
    int width, height, kind;
  } cases[] = {{1, 1, 0}, {637, 325, 3}, {3001, 700, 0}, {1128, 2124, 1}, {8192, 40, 3}};
  // The first text is plain ASCII; the second begins with a three-byte UTF-8 character, so both
  // kinds of text chunk pass through the threaded writer.
  const vsa::PngText texts[] = {{"Title", "Spectrogram of a.wav"}, {"Source", "\xE4\xB8\x80.wav"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " kind " << c.kind);
    ASSERT_TRUE(vsa::CreateRaster(c.width, c.height, 8));
    vsa::SetFixedColours();
    const vsa::Raster& r = vsa::GetRaster();
    const std::vector<uint8_t> pixels = MakePixels(c.kind, c.width, c.height, 1, 5u + c.width);
    // The copy goes row by row because the stride can exceed the width. Row 0 of the buffer
    // becomes the bottom row of the picture, which is why the decoded files are compared with each
    // other and not with this buffer.
    for (int y = 0; y < c.height; ++y) memcpy(r.bits + static_cast<size_t>(y) * r.stride, &pixels[static_cast<size_t>(y) * c.width], c.width);
    const std::string plain = vsa_test::ScratchPath("one-stream.png");
    ASSERT_TRUE(vsa::SaveRasterPngWithText(plain.c_str(), texts, 2));
    const DecodedPng want = DecodePng(vsa_test::ReadBytes(plain));
    ASSERT_TRUE(want.ok) << want.error;
    std::vector<uint8_t> first;
    // The counts go well past the work available, such as 40 threads for a single pixel, and
    // include 0, which must give the same file too.
    for (int threads : {1, 2, 3, 16, 40, 0}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      const std::string path = vsa_test::ScratchPath("blocks.png");
      ASSERT_TRUE(vsa::SaveRasterPngOnThreads(path.c_str(), texts, 2, threads));
      const std::vector<uint8_t> bytes = vsa_test::ReadBytes(path);
      // The one-thread file becomes the reference, and every later count must reproduce it byte
      // for byte.
      if (first.empty()) first = bytes;
      ASSERT_TRUE(bytes == first);
      const DecodedPng d = DecodePng(bytes);  // the checksum of the joined stream included
      ASSERT_TRUE(d.ok) << d.error;
      EXPECT_EQ(d.pixels, want.pixels);
      EXPECT_EQ(d.palette, want.palette);
      ASSERT_EQ(d.texts.size(), 2u);
      EXPECT_EQ(d.texts[1].text, want.texts[1].text);
    }
    // Allows two percent plus 512 bytes: a one-stream file of 10000 bytes permits 10712.
    // Multiplying before dividing keeps the integer arithmetic from losing the percentage.
    EXPECT_LE(first.size(), vsa_test::ReadBytes(plain).size() * 102 / 100 + 512);  // a few bytes a block
  }
}

TEST_F(PngExportTest, RefusalsLeaveNoFile) {
  const uint8_t pixel[3] = {1, 2, 3};
  const uint8_t table[2][3] = {{0, 0, 0}, {255, 255, 255}};
  std::string path = vsa_test::ScratchPath("refused.png");
  std::string unwritable = vsa_test::ScratchPath("no-such-folder/x.png");
  // The writers run while this array is initialised, in the order listed, so all the results are
  // already in when the loop checks them. The colour counts 0 and 257 sit just outside the
  // accepted range.
  struct Case {
    const char* what;
    bool written;
  } cases[] = {
      {"zero width", vsa::WritePalettePng(path.c_str(), pixel, 0, 1, 1, table, 2)},
      {"negative height", vsa::WriteRgbPng(path.c_str(), pixel, 1, -1, 3)},
      {"no colours", vsa::WritePalettePng(path.c_str(), pixel, 1, 1, 1, table, 0)},
      {"257 colours", vsa::WritePalettePng(path.c_str(), pixel, 1, 1, 1, table, 257)},
      {"no palette", vsa::WritePalettePng(path.c_str(), pixel, 1, 1, 1, nullptr, 2)},
      {"no raster", vsa::SaveRasterPng(path.c_str())},
      {"missing folder", vsa::WriteRgbPng(unwritable.c_str(), pixel, 1, 1, 3)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.written) << c.what;
  }
  EXPECT_FALSE(vsa::FileExists(path.c_str()));
  EXPECT_FALSE(vsa::FileExists(unwritable.c_str()));
}

// The chunks of a PNG file as (type, whole chunk bytes), in file order.
std::vector<std::pair<std::string, std::vector<uint8_t>>> Chunks(const std::vector<uint8_t>& f) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> chunks;
  // Starts after the 8-byte signature. A chunk is a 4-byte length, a 4-byte type, the data and a
  // 4-byte CRC, so an IHDR with 13 data bytes covers 8 to 32 and the next chunk starts at 33.
  for (size_t at = 8; at + 12 <= f.size();) {
    const uint32_t length = vsa_test::Be32(&f[at]);
    // The loop condition guarantees at least 12 bytes remain, so the subtraction cannot wrap. A
    // chunk cut short ends the walk and is left out.
    if (f.size() - at - 12 < length) break;
    chunks.emplace_back(std::string(reinterpret_cast<const char*>(&f[at + 4]), 4),
                        std::vector<uint8_t>(f.begin() + at, f.begin() + at + 12 + length));
    at += 12 + length;
  }
  return chunks;
}

// Returns void because ASSERT_TRUE needs that; a failure leaves only this helper, and the calling
// test carries on.
void PaintSomething() {
  ASSERT_TRUE(vsa::CreateRaster(97, 41, 8));
  vsa::SetFixedColours();
  vsa::SetRasterColours(0, 256);
  vsa::RasterFill(0, 0, 97, 41, 255);
  vsa::RasterFill(10, 5, 60, 30, 3);
  vsa::RasterText(2, 2, "text", 4);
}

// Texts come back as they went in, between the colour table and the pixels; without them
// the file is the plain one byte for byte.
TEST_F(PngExportTest, TextChunksReadBackBeforeThePixels) {
  PaintSomething();
  const std::string plain = vsa_test::ScratchPath("plain.png");
  const std::string texted = vsa_test::ScratchPath("texted.png");
  // 79 bytes is the longest keyword PNG allows. The string must outlive the array below, which
  // holds a pointer into it.
  const std::string longest(79, 'k');
  const vsa::PngText texts[] = {
      {"Title", "Spectrogram of song.flac"},
      {"Frequency axis", "logarithmic, 20 Hz to 22050 Hz"},
      {"Comment", "two\nlines"},
      {"Source", u8"\u30e9\u30a4\u30d6 caf\u00e9.flac"},
      {longest.c_str(), ""},
      {"Source", "the same keyword again"},
  };
  // Only the fourth text has characters outside ASCII and so needs iTXt; a line feed or an empty
  // text still goes into tEXt.
  const char* const types[] = {"tEXt", "tEXt", "tEXt", "iTXt", "tEXt", "tEXt"};
  const int count = static_cast<int>(sizeof texts / sizeof texts[0]);
  ASSERT_TRUE(vsa::SaveRasterPng(plain.c_str()));
  ASSERT_TRUE(vsa::SaveRasterPngWithText(texted.c_str(), texts, count));
  const std::vector<uint8_t> plainBytes = vsa_test::ReadBytes(plain), textedBytes = vsa_test::ReadBytes(texted);
  DecodedPng d = DecodePng(textedBytes);
  ASSERT_TRUE(d.ok) << d.error;
  ASSERT_EQ(d.texts.size(), static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(d.texts[i].type, types[i]) << i;
    EXPECT_EQ(d.texts[i].keyword, texts[i].keyword) << i;
    EXPECT_EQ(d.texts[i].text, texts[i].text) << i;
  }
  EXPECT_EQ(d.textsAfterPixels, 0);
  EXPECT_EQ(d.pixels, DecodePng(plainBytes).pixels);

  // Take the text chunks out again: what is left is the plain file.
  std::vector<uint8_t> stripped(textedBytes.begin(), textedBytes.begin() + 8);
  std::vector<std::string> order;
  // Each CRC covers only its own chunk's type and data, so whole chunks can be dropped without
  // touching the others.
  for (const auto& chunk : Chunks(textedBytes)) {
    order.push_back(chunk.first);
    if (chunk.first != "tEXt" && chunk.first != "iTXt")
      stripped.insert(stripped.end(), chunk.second.begin(), chunk.second.end());
  }
  EXPECT_EQ(stripped, plainBytes);
  // Must be an ASSERT, since the next lines index into the list.
  ASSERT_GE(order.size(), 3u + count);
  EXPECT_EQ(order[0], "IHDR");
  EXPECT_EQ(order[1], "PLTE");

  // A null array is accepted when the count is zero. This overwrites the texted file, but the
  // bytes read earlier stay in memory for the damage check below.
  ASSERT_TRUE(vsa::SaveRasterPngWithText(texted.c_str(), nullptr, 0));
  EXPECT_EQ(vsa_test::ReadBytes(texted), plainBytes);

  // A damaged text chunk is caught by its CRC.
  for (const auto& chunk : Chunks(textedBytes)) {
    if (chunk.first != "iTXt") continue;
    std::vector<uint8_t> damaged = textedBytes;
    const size_t at = static_cast<size_t>(std::search(damaged.begin(), damaged.end(), chunk.second.begin(),
                                                      chunk.second.end()) - damaged.begin());
    // Offset 10 skips the length and type and lands on the third keyword byte, turning "Source"
    // into "SoUrce". The length field stays intact, so the reader still finds the CRC and reports
    // that as the error.
    damaged[at + 10] ^= 0x20;
    DecodedPng bad = DecodePng(damaged);
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error, "CRC of iTXt");
  }
}

TEST_F(PngExportTest, TextsTheChunksCannotHoldLeaveNoFile) {
  PaintSomething();
  const std::string path = vsa_test::ScratchPath("bad-text.png");
  const std::string tooLong(80, 'k');
  // The last cases are byte sequences UTF-8 forbids or characters the writer refuses: a stray
  // continuation byte, '/' spelled in two bytes, U+D800, U+0085, U+110000 and a three-byte
  // character missing its end.
  struct Case {
    const char* what;
    vsa::PngText text;
  } cases[] = {
      {"empty keyword", {"", "x"}},
      {"keyword of 80", {tooLong.c_str(), "x"}},
      {"leading space", {" Title", "x"}},
      {"trailing space", {"Title ", "x"}},
      {"two spaces", {"FFT  size", "x"}},
      {"Latin-1 keyword", {"Caf\xe9", "x"}},
      {"tab in keyword", {"a\tb", "x"}},
      {"null keyword", {nullptr, "x"}},
      {"null text", {"Title", nullptr}},
      {"tab in text", {"Title", "a\tb"}},
      {"carriage return", {"Title", "a\r\nb"}},
      {"not UTF-8", {"Title", "\x82\xa0.wav"}},
      {"overlong slash", {"Title", "\xc0\xaf"}},
      {"surrogate", {"Title", "\xed\xa0\x80"}},
      {"C1 control", {"Title", "\xc2\x85"}},
      {"past U+10FFFF", {"Title", "\xf4\x90\x80\x80"}},
      {"cut short", {"Title", "ab\xe3\x81"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The check offered to callers and the writer itself must agree on every refusal.
    EXPECT_FALSE(vsa::PngTextFits(c.text));
    // The bad text comes second, so accepting the first one must not leave a partly written file
    // behind.
    const vsa::PngText texts[2] = {{"Software", "fine"}, c.text};
    EXPECT_FALSE(vsa::SaveRasterPngWithText(path.c_str(), texts, 2));
    EXPECT_FALSE(vsa::FileExists(path.c_str()));
  }
  // A null array with a count of one is refused, unlike the null array with a count of zero above.
  EXPECT_FALSE(vsa::SaveRasterPngWithText(path.c_str(), nullptr, 1));
  EXPECT_FALSE(vsa::FileExists(path.c_str()));
}

}  // namespace
