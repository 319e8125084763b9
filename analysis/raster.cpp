// The off-screen raster and its drawing primitives. Everything is our own code on a plain
// byte array, so a picture comes out the same on Windows, under Wine and natively.
#include "analysis/raster.h"
#include "platform/byte_order.h"

#include <cstdlib>
#include <cstring>

#include "analysis/font.h"

namespace vsa {

const uint8_t kFixedColours[8][3] = {
    {0, 0, 0},        // 0 axes, labels
    {255, 0, 0},      // 1 second trace
    {0, 255, 0},      // 2
    {0, 0, 255},      // 3 first trace
    {64, 64, 64},     // 4
    {200, 200, 200},  // 5 grid
    {255, 255, 0},    // 6
    {0, 255, 255},    // 7
};

namespace {

const int kInfoHeaderBytes = 40;
const int kColourCount = 256;
const int kInfoBytes = kInfoHeaderBytes + 4 * kColourCount;  // 1064
// Far beyond any screen; keeps stride * height well inside 32 bits.
const int kMaxSide = 8192;

Canvas window;

void RemapPen(Canvas* c) { c->penIndex = static_cast<uint8_t>(NearestColour(c, c->pen.red, c->pen.green, c->pen.blue)); }

}  // namespace

// Entry 255 is left as it is: white since CreateRaster.
void SetFixedColours(Canvas* canvas) {
  Raster& r = canvas->raster;
  if (r.colours == nullptr) return;
  for (int i = 0; i < 8; ++i) {
    r.colours[4 * i + 0] = kFixedColours[i][2];
    r.colours[4 * i + 1] = kFixedColours[i][1];
    r.colours[4 * i + 2] = kFixedColours[i][0];
    r.colours[4 * i + 3] = 0;
  }
  SetRasterColours(canvas, 0, 255);
}

namespace {

// Lines with an end point this far off are not drawn; it keeps the slope arithmetic well
// inside 64 bits. The painter never comes near it.
const int kReach = 1 << 20;
inline bool InReach(int v) { return v > -kReach && v < kReach; }

inline void PutPixel(const Raster& r, int x, int y, uint8_t index) {
  if (x < 0 || y < 0 || x >= r.width || y >= r.height) return;
  r.bits[static_cast<size_t>(r.height - 1 - y) * r.stride + x] = index;
}

}  // namespace

const Raster& GetRaster() { return window.raster; }

Canvas* WindowCanvas() { return &window; }

bool CreateRaster(Canvas* canvas, int width, int height, int bitsPerPixel) {
  DestroyRaster(canvas);
  // Only the 8-bit palette form exists: every pixel is one colour-table index.
  if (bitsPerPixel != 8) return false;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return false;
  Raster& r = canvas->raster;
  r.info = static_cast<uint8_t*>(calloc(kInfoBytes, 1));
  if (r.info == nullptr) return false;
  int stride = (width + 3) & ~3;
  r.bits = static_cast<uint8_t*>(calloc(static_cast<size_t>(stride) * height, 1));
  if (r.bits == nullptr) {
    free(r.info);
    memset(&r, 0, sizeof r);
    return false;
  }
  uint8_t* h = r.info;
  PutLe32(h + 0, kInfoHeaderBytes);
  PutLe32(h + 4, static_cast<uint32_t>(width));
  PutLe32(h + 8, static_cast<uint32_t>(height));  // positive: bottom-up rows
  PutLe16(h + 12, 1);                             // planes
  PutLe16(h + 14, 8);                             // bits per pixel
  PutLe32(h + 16, 0);                             // no compression
  PutLe32(h + 20, 0);                             // image size
  PutLe32(h + 24, 0);
  PutLe32(h + 28, 0);
  PutLe32(h + 32, kColourCount);  // colours used
  PutLe32(h + 36, 0);
  r.colours = r.info + kInfoHeaderBytes;
  r.width = width;
  r.height = height;
  r.stride = stride;
  r.visibleWidth = width;
  r.visibleHeight = height;
  r.colours[4 * 255 + 0] = 255;
  r.colours[4 * 255 + 1] = 255;
  r.colours[4 * 255 + 2] = 255;
  SetRasterColours(canvas, 0, kColourCount);
  return true;
}

void DestroyRaster(Canvas* canvas) {
  Raster& r = canvas->raster;
  free(r.bits);
  free(r.info);
  memset(&r, 0, sizeof r);
}

void SetRasterColours(Canvas* canvas, int start, int count) {
  const Raster& r = canvas->raster;
  if (r.colours == nullptr) return;
  if (start < 0) {
    count += start;
    start = 0;
  }
  if (count > kColourCount - start) count = kColourCount - start;
  for (int i = start; i < start + count; ++i) {
    canvas->loaded[i][0] = r.colours[4 * i + 2];
    canvas->loaded[i][1] = r.colours[4 * i + 1];
    canvas->loaded[i][2] = r.colours[4 * i + 0];
  }
  RemapPen(canvas);
}

void ResizeRaster(Canvas* canvas, int width, int height) {
  Raster& r = canvas->raster;
  if (r.width < width || r.height < height) {
    if (CreateRaster(canvas, width, height, 8)) SetFixedColours(canvas);
  }
  r.visibleWidth = width;
  r.visibleHeight = height;
}

int NearestColour(const Canvas* canvas, uint8_t red, uint8_t green, uint8_t blue) {
  int best = 0;
  int bestDistance = 0x7FFFFFFF;
  for (int i = 0; i < kColourCount; ++i) {
    int dr = canvas->loaded[i][0] - red, dg = canvas->loaded[i][1] - green, db = canvas->loaded[i][2] - blue;
    int distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return best;
}

Pen RasterSelectPen(Canvas* canvas, Pen pen) {
  Pen previous = canvas->pen;
  canvas->pen = pen;
  RemapPen(canvas);
  return previous;
}

void RasterMoveTo(Canvas* canvas, int x, int y) {
  canvas->currentX = x;
  canvas->currentY = y;
}

namespace {

// The line from (x0, y0) up to, not including, (x1, y1), in the pen's colour.
void DrawLine(Canvas* canvas, int x0, int y0, int x1, int y1) {
  if (canvas->raster.bits == nullptr) return;
  if (!InReach(x0) || !InReach(y0) || !InReach(x1) || !InReach(y1)) return;
  int64_t dx = static_cast<int64_t>(x1) - x0, dy = static_cast<int64_t>(y1) - y0;
  int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
  int64_t ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
  uint8_t index = canvas->penIndex;
  // Held in locals: a byte store could alias the canvas, which would be read again per pixel.
  uint8_t* const bits = canvas->raster.bits;
  const int64_t width = canvas->raster.width, height = canvas->raster.height, stride = canvas->raster.stride;
  if (ax >= ay) {
    // Only the columns that can lie inside the raster are visited.
    int64_t first = 0, last = ax;  // i in [first, last)
    if (sx > 0) {
      if (x0 < 0) first = -static_cast<int64_t>(x0);
      if (static_cast<int64_t>(x0) + last > canvas->raster.width) last = canvas->raster.width - static_cast<int64_t>(x0);
    } else {
      if (x0 >= canvas->raster.width) first = static_cast<int64_t>(x0) - (canvas->raster.width - 1);
      if (static_cast<int64_t>(x0) - last < -1) last = static_cast<int64_t>(x0) + 1;
    }
    // The offset along y is (2 i ay + ax) / (2 ax), rounded down; kept as quotient and
    // remainder, it grows by at most one per column (ay <= ax), so one division does.
    if (first < last) {
      const int64_t den = 2 * ax, inc = 2 * ay;
      int64_t num = 2 * first * ay + ax;
      int64_t q = num / den, rem = num % den;
      for (int64_t i = first; i < last; ++i) {
        const int64_t x = x0 + i * sx;
        const int64_t y = y0 + sy * q;
        if (y >= 0 && y < height) bits[(height - 1 - y) * stride + x] = index;
        rem += inc;
        if (rem >= den) {
          rem -= den;
          ++q;
        }
      }
    }
  } else {
    int64_t first = 0, last = ay;
    if (sy > 0) {
      if (y0 < 0) first = -static_cast<int64_t>(y0);
      if (static_cast<int64_t>(y0) + last > canvas->raster.height) last = canvas->raster.height - static_cast<int64_t>(y0);
    } else {
      if (y0 >= canvas->raster.height) first = static_cast<int64_t>(y0) - (canvas->raster.height - 1);
      if (static_cast<int64_t>(y0) - last < -1) last = static_cast<int64_t>(y0) + 1;
    }
    if (first < last) {
      const int64_t den = 2 * ay, inc = 2 * ax;
      int64_t num = 2 * first * ax + ay;
      int64_t q = num / den, rem = num % den;
      for (int64_t i = first; i < last; ++i) {
        const int64_t y = y0 + i * sy;
        const int64_t x = x0 + sx * q;
        if (x >= 0 && x < width) bits[(height - 1 - y) * stride + x] = index;
        rem += inc;
        if (rem >= den) {
          rem -= den;
          ++q;
        }
      }
    }
  }
}

// One column's pixels ylo..yhi, clipped to the raster as each pixel of a line would be.
void PaintColumn(const Raster& r, int64_t x, int64_t ylo, int64_t yhi, uint8_t index) {
  if (x < 0 || x >= r.width) return;
  if (ylo < 0) ylo = 0;
  if (yhi > r.height - 1) yhi = r.height - 1;
  uint8_t* p = r.bits + static_cast<size_t>(r.height - 1 - yhi) * r.stride + x;
  for (int64_t y = yhi; y >= ylo; --y, p += r.stride) *p = index;
}

}  // namespace

void RasterLineTo(Canvas* canvas, int x1, int y1) {
  const int x0 = canvas->currentX, y0 = canvas->currentY;
  canvas->currentX = x1;
  canvas->currentY = y1;
  DrawLine(canvas, x0, y0, x1, y1);
}

// Lines of one colour may be painted in any order. A step to the next column or none paints
// at most one run of pixels in each of the two columns (the lines' own rule), and the runs
// of one visit to a column touch one another, so each visit is painted as one run.
void RasterPolyline(Canvas* canvas, const int* xs, const int* ys, int count) {
  if (count <= 0) return;
  const Raster& raster = canvas->raster;
  const uint8_t index = canvas->penIndex;
  bool open = false;  // a run is pending in column `column`
  int64_t column = 0, lo = 0, hi = 0;
  auto add = [&](int64_t x, int64_t a, int64_t b) {  // pixels a..b (either order) of column x
    if (a > b) {
      const int64_t t = a;
      a = b;
      b = t;
    }
    if (open && x == column) {
      if (a < lo) lo = a;
      if (b > hi) hi = b;
      return;
    }
    if (open) PaintColumn(raster, column, lo, hi, index);
    open = true;
    column = x, lo = a, hi = b;
  };
  for (int i = 1; i < count; ++i) {
    const int64_t x0 = xs[i - 1], y0 = ys[i - 1], x1 = xs[i], y1 = ys[i];
    const int64_t dx = x1 - x0, dy = y1 - y0;
    const int64_t ay = dy < 0 ? -dy : dy;
    const int64_t sy = dy < 0 ? -1 : 1;
    if (raster.bits == nullptr || !InReach(xs[i - 1]) || !InReach(ys[i - 1]) || !InReach(xs[i]) ||
        !InReach(ys[i]) || dx > 1 || dx < -1) {
      // The path may come back to the pending column later, not touching its run.
      if (open) PaintColumn(raster, column, lo, hi, index);
      open = false;
      DrawLine(canvas, xs[i - 1], ys[i - 1], xs[i], ys[i]);
      continue;
    }
    if (dx == 0) {
      if (ay > 0) add(x0, y0, y1 - sy);
    } else if (ay <= 1) {
      add(x0, y0, y0);
    } else {
      // Steps i < ay / 2 stay in the first column, the rest reach the second.
      const int64_t h = (ay + 1) / 2;
      add(x0, y0, y0 + sy * (h - 1));
      add(x1, y0 + sy * h, y1 - sy);
    }
  }
  if (open) PaintColumn(raster, column, lo, hi, index);
  canvas->currentX = xs[count - 1];
  canvas->currentY = ys[count - 1];
}


void RasterFill(Canvas* canvas, int left, int top, int right, int bottom, uint8_t index) {
  const Raster& r = canvas->raster;
  if (r.bits == nullptr) return;
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  if (right > r.width) right = r.width;
  if (bottom > r.height) bottom = r.height;
  if (left >= right || top >= bottom) return;
  for (int y = top; y < bottom; ++y)
    memset(r.bits + static_cast<size_t>(r.height - 1 - y) * r.stride + left, index, right - left);
}

int RasterText(Canvas* canvas, int x, int y, const char* text, int length) {
  if (text == nullptr || length <= 0) return 0;
  const Raster& raster = canvas->raster;
  int width = TextWidth(text, length);
  if (raster.bits == nullptr) return width;
  uint8_t ink = static_cast<uint8_t>(NearestColour(canvas, 0, 0, 0));
  uint8_t paper = static_cast<uint8_t>(NearestColour(canvas, 255, 255, 255));
  // Entirely off the raster: nothing to paint (and x + width cannot overflow below).
  if (x > raster.width || y > raster.height || y < -kFontHeight) return width;
  RasterFill(canvas, x, y, x + width, y + kFontHeight, paper);
  int left = x;
  for (int i = 0; i < length && left < raster.width; ++i) {
    int advance = GlyphAdvance(text[i]);
    if (left + advance > 0) {
      for (int row = 0; row < kFontHeight; ++row) {
        uint32_t bits = GlyphRow(text[i], row);
        for (int column = 0; bits != 0; ++column, bits >>= 1)
          if (bits & 1) PutPixel(raster, left + column, y + row, ink);
      }
    }
    left += advance;
  }
  return width;
}

uint8_t RasterPixel(const Canvas* canvas, int x, int y) {
  const Raster& r = canvas->raster;
  if (r.bits == nullptr || x < 0 || y < 0 || x >= r.width || y >= r.height) return 0;
  return r.bits[static_cast<size_t>(r.height - 1 - y) * r.stride + x];
}

// ---- The window's canvas ----

bool CreateRaster(int width, int height, int bitsPerPixel) { return CreateRaster(&window, width, height, bitsPerPixel); }
void DestroyRaster() { DestroyRaster(&window); }
void SetRasterColours(int start, int count) { SetRasterColours(&window, start, count); }
void ResizeRaster(int width, int height) { ResizeRaster(&window, width, height); }
void SetFixedColours() { SetFixedColours(&window); }
int NearestColour(uint8_t red, uint8_t green, uint8_t blue) { return NearestColour(&window, red, green, blue); }
Pen RasterSelectPen(Pen pen) { return RasterSelectPen(&window, pen); }
void RasterMoveTo(int x, int y) { RasterMoveTo(&window, x, y); }
void RasterLineTo(int x, int y) { RasterLineTo(&window, x, y); }
void RasterPolyline(const int* xs, const int* ys, int count) { RasterPolyline(&window, xs, ys, count); }
void RasterFill(int left, int top, int right, int bottom, uint8_t index) {
  RasterFill(&window, left, top, right, bottom, index);
}
int RasterText(int x, int y, const char* text, int length) { return RasterText(&window, x, y, text, length); }
uint8_t RasterPixel(int x, int y) { return RasterPixel(&window, x, y); }

}  // namespace vsa
