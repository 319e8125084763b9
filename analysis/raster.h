// The off-screen 8-bit palette raster the picture is painted into, with its fixed colour
// table, pens, lines, fills and the built-in label font. The window only copies it to the
// screen; the bitmap export writes it out unchanged.
#pragma once
#include <cstdint>

namespace vsa {

struct Raster {
  uint8_t* info;        // 1064 bytes: 40-byte bitmap info header + 256 (B,G,R,0) entries
  uint8_t* colours;     // info + 40, the colour table
  uint8_t* bits;        // bottom-up rows of `stride` bytes each, one byte per pixel
  int32_t width;        // pixels
  int32_t height;       // pixels
  int32_t stride;       // bytes per row in `bits` (width rounded up to 4)
  int32_t visibleWidth;   // the part the window shows and each repaint clears
  int32_t visibleHeight;
};

// The single process-wide raster.
const Raster& GetRaster();

bool CreateRaster(int width, int height, int bitsPerPixel);
void DestroyRaster();
void SetRasterColours(int start, int count);
void ResizeRaster(int width, int height);

// Creates pens, the 636 x 324 raster and its colours, the font, the analysis state, the FFT
// tables and the capture lock; DisplayShutdown frees them all.
void DisplayStartup();
void DisplayShutdown();

}  // namespace vsa
