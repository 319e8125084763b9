// The off-screen 8-bit palette raster the picture is painted into, with its fixed colour
// table, pens, lines, fills and the built-in label font. The window only copies it to the
// screen; the bitmap export writes it out unchanged.
#pragma once
#include <cstdint>

namespace vsa {

struct Raster {
  uint8_t* info;         // 1064 bytes: 40-byte bitmap info header + 256 (B,G,R,0) entries
  uint8_t* colours;      // info + 40, the colour table
  uint8_t* bits;         // bottom-up rows of `stride` bytes each, one byte per pixel
  int32_t width;         // pixels
  int32_t height;        // pixels
  int32_t stride;        // bytes per row in `bits` (width rounded up to 4)
  int32_t visibleWidth;  // the part the window shows and each repaint clears
  int32_t visibleHeight;
};

// A pen is an RGB colour; drawing with it paints the nearest colour-table entry (smallest
// squared RGB distance, lowest index on a tie), as a palette device would.
struct Pen {
  uint8_t red, green, blue;
};

// A raster with what drawing on it keeps: the colour table the pens are matched against,
// the selected pen and the current point. The window's is the process-wide one, which every
// function without a canvas draws on; a batch worker paints into a canvas of its own.
struct Canvas {
  Raster raster;
  uint8_t loaded[256][3];  // the table the pixels are matched against (R, G, B)
  Pen pen;
  uint8_t penIndex;        // nearest entry of `pen` in `loaded`
  int currentX, currentY;
};

// The single process-wide raster.
const Raster& GetRaster();
// The window's canvas.
Canvas* WindowCanvas();

bool CreateRaster(int width, int height, int bitsPerPixel);
void DestroyRaster();
void SetRasterColours(int start, int count);
void ResizeRaster(int width, int height);

// The eight fixed colours of entries 0..7 as (red, green, blue); entries 8..254 are black,
// 255 is white.
extern const uint8_t kFixedColours[8][3];
// Copies the fixed colours into entries 0..7 of `colours` and loads entries 0..254.
void SetFixedColours();

// The same on a canvas of the caller's own; one that starts zeroed holds no raster.
bool CreateRaster(Canvas* canvas, int width, int height, int bitsPerPixel);
void DestroyRaster(Canvas* canvas);
void SetRasterColours(Canvas* canvas, int start, int count);
void ResizeRaster(Canvas* canvas, int width, int height);
void SetFixedColours(Canvas* canvas);

// ---- Drawing ---------------------------------------------------------------------------
const Pen kDefaultPen = {0, 0, 0};        // axes
const Pen kGridPen = {200, 200, 200};     // grid lines and ticks
const Pen kFirstTracePen = {0, 0, 255};   // first trace
const Pen kSecondTracePen = {255, 0, 0};  // second trace

// The colour-table entry nearest to an RGB colour among the loaded entries.
int NearestColour(uint8_t red, uint8_t green, uint8_t blue);
// Selects a pen and returns the one it replaces (the default pen initially).
Pen RasterSelectPen(Pen pen);
// Coordinates are raster pixels, origin top-left, y downwards; everything is clipped to
// the raster. A line paints from the current point up to, not including, its end point,
// which becomes the current point. A line with an end point a million pixels or more off
// the raster is not drawn.
void RasterMoveTo(int x, int y);
void RasterLineTo(int x, int y);
// The pixels of RasterMoveTo(xs[0], ys[0]) and RasterLineTo through the other points, in
// less time where consecutive points are at most a column apart; the last point becomes
// the current point.
void RasterPolyline(const int* xs, const int* ys, int count);
// Fills left <= x < right, top <= y < bottom with a colour-table index.
void RasterFill(int left, int top, int right, int bottom, uint8_t index);
// Draws text left/top-aligned at (x, y) with the label font: black glyphs on an opaque
// white box as wide as the glyphs and as high as the font. Returns the box width.
int RasterText(int x, int y, const char* text, int length);
// The colour-table index at (x, y); 0 outside the raster (for tests and tools).
uint8_t RasterPixel(int x, int y);

// The drawing calls on a canvas of the caller's own.
int NearestColour(const Canvas* canvas, uint8_t red, uint8_t green, uint8_t blue);
Pen RasterSelectPen(Canvas* canvas, Pen pen);
void RasterMoveTo(Canvas* canvas, int x, int y);
void RasterLineTo(Canvas* canvas, int x, int y);
void RasterPolyline(Canvas* canvas, const int* xs, const int* ys, int count);
void RasterFill(Canvas* canvas, int left, int top, int right, int bottom, uint8_t index);
int RasterText(Canvas* canvas, int x, int y, const char* text, int length);
uint8_t RasterPixel(const Canvas* canvas, int x, int y);

}  // namespace vsa
