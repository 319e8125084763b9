// PNG files: 8-bit palette or 8-bit RGB images, deflated through zlib. The raster's form
// writes its palette image exactly (every index and all 256 colour-table entries), so a
// PNG beside a BMP holds the same picture.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vsa {

struct Raster;

// How the rows are deflated: zlib's level (1..9) and strategy (its Z_ value), and the PNG
// filter of palette rows (0 none, 1 sub, 2 up, 4 Paeth, 5 the adaptive choice per row).
// RGB rows always take the adaptive choice.
struct PngCompression {
  int level;
  int strategy;
  int paletteFilter;
};
// zlib's default and unfiltered rows: for pictures of shades (the spectrogram).
extern const PngCompression kDefaultPngCompression;
// For the analysis pictures, lines and text on white (measured by bench/bench_png).
extern const PngCompression kLinePictureCompression;

// `pixels` points at the top row; `rowStep` is the distance in bytes from one row to the
// next one down (negative for bottom-up memory). Palette images take one index per pixel
// and `colourCount` (1..256) entries of (red, green, blue); RGB images take three bytes
// per pixel. True only when every byte reached the file; on failure no file is left.
bool WritePalettePng(const char* path, const uint8_t* pixels, int32_t width, int32_t height,
                     ptrdiff_t rowStep, const uint8_t (*palette)[3], int colourCount);
bool WriteRgbPng(const char* path, const uint8_t* pixels, int32_t width, int32_t height, ptrdiff_t rowStep);

// The raster as it is, with its whole colour table; false (nothing created) with no raster.
bool SaveRasterPng(const char* path);
bool SaveRasterPng(const Raster& raster, const char* path);
// The same pixels deflated for an analysis picture (kLinePictureCompression): vsatool
// render's PNG.
bool SaveAnalysisPng(const Raster& raster, const char* path);

// A text chunk: a keyword of 1..79 printable ASCII characters (single spaces inside) and
// UTF-8 text without control characters other than line feeds. Text of printable ASCII
// goes into tEXt, any other text into an uncompressed iTXt.
struct PngText {
  const char* keyword;
  const char* text;
};
// True when the chunks can hold it, as above.
bool PngTextFits(const PngText& text);
// SaveRasterPng with these texts between the colour table and the pixels; false, with no
// file created, when one of them does not fit.
bool SaveRasterPngWithText(const char* path, const PngText* texts, int textCount);
bool SaveRasterPngWithText(const Raster& raster, const char* path, const PngText* texts, int textCount);
// The same picture and texts with the rows deflated in blocks of a fixed size on up to
// `threads` threads (8 at most; less than 1 is 1): the file is the same for any number of
// them, and its pixels are the ones SaveRasterPngWithText writes (its bytes differ).
bool SaveRasterPngOnThreads(const char* path, const PngText* texts, int textCount, int threads);

}  // namespace vsa
