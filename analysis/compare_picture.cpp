// The comparison picture. Each plot column averages the power of the bins it covers, in
// each file, so the lower panel is exactly the difference of the two curves above it.
#include "analysis/compare_picture.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "analysis/font.h"
#include "analysis/raster.h"
#include "platform/platform.h"

namespace vsa {

namespace {

// Layout, pixels.
const int kLeftMargin = 58;   // dB labels
const int kRightMargin = 18;
const int kTitleTop = 4;
const int kSpectrumTop = 62;
const int kPanelGap = 34;      // between the panels: the lower one's label
const int kBottomMargin = 34;  // frequency labels
const double kDifferenceShare = 0.34;  // of the plot height

const uint8_t kInk = 0;
const uint8_t kPaper = 255;
const uint8_t kGrid = 11;       // light grid lines
const uint8_t kZeroLine = 12;   // 0 dB of the difference
const uint8_t kLegendRule = 13;

// Components stand here as red, green, blue, but a raster colour entry holds them the other way
// round; LoadColours does the swap.
struct Colour {
  uint8_t index, red, green, blue;
};
const Colour kColours[] = {
    {COMPARE_COLOUR_A, 31, 96, 200},           // A: blue
    {COMPARE_COLOUR_B, 235, 112, 0},           // B: orange
    {COMPARE_COLOUR_DIFFERENCE, 0, 140, 70},   // B - A: green
    {kGrid, 226, 226, 226},
    {kZeroLine, 120, 120, 120},
    {kLegendRule, 160, 160, 160},
};

// Needs the raster to exist, since it writes straight into its colour entries. It runs after
// SetFixedColours so that the picture's own colours are the ones that remain.
void LoadColours() {
  const Raster& r = GetRaster();
  for (const Colour& c : kColours) {
    uint8_t* entry = r.colours + 4 * c.index;
    entry[0] = c.blue;
    entry[1] = c.green;
    entry[2] = c.red;
    entry[3] = 0;
  }
  SetRasterColours(0, 256);
}

// Lets curves use the same colours as the table: fills take an index, while the pen takes the
// components. An index without a row in kColours, such as kInk, gives kDefaultPen.
Pen PenOf(uint8_t index) {
  for (const Colour& c : kColours)
    if (c.index == index) return Pen{c.red, c.green, c.blue};
  return kDefaultPen;
}

// The border lies one pixel outside the given rectangle on each side, so it takes no column or row
// from the plot itself.
void Frame(int left, int top, int width, int height) {
  RasterFill(left - 1, top - 1, left + width + 1, top, kInk);
  RasterFill(left - 1, top + height, left + width + 1, top + height + 1, kInk);
  RasterFill(left - 1, top, left, top + height, kInk);
  RasterFill(left + width, top, left + width + 1, top + height, kInk);
}

int Text(int x, int y, const char* text) { return RasterText(x, y, text, static_cast<int>(strlen(text))); }
int Width(const char* text) { return TextWidth(text, static_cast<int>(strlen(text))); }

// ---- Columns -------------------------------------------------------------------------
// The mean power of the bins whose frequency falls in each column (the nearest bin when
// none does), as dB; -HUGE_VAL for no power.
void ColumnLevels(const double* db, int columns, double binsPerColumn, double* out) {
  for (int x = 0; x < columns; ++x) {
    // Each column owns the bins from x * binsPerColumn up to, but not including, the next column's
    // start. With 2 bins per column, column 1 takes bins 2 and 3. The 1e-9 keeps a product that
    // rounded just above a whole number from skipping that bin.
    int first = static_cast<int>(ceil(x * binsPerColumn - 1e-9));
    int last = static_cast<int>(ceil((x + 1) * binsPerColumn - 1e-9)) - 1;
    if (x == columns - 1) last = COMPARE_BINS - 1;
    if (last > COMPARE_BINS - 1) last = COMPARE_BINS - 1;
    // With fewer bins than columns some columns own none. At 0.5 bins per column, column 1 gets
    // first 1 and last 0, and so takes the bin nearest its middle: lround(0.75) = 1.
    if (first > last) first = last = static_cast<int>(lround((x + 0.5) * binsPerColumn));
    if (first > COMPARE_BINS - 1) first = last = COMPARE_BINS - 1;
    double power = 0;
    for (int k = first; k <= last; ++k)
      if (db[k] > -HUGE_VAL) power += pow(10.0, db[k] / 10);
    // Bins without power add nothing to the sum but still count in the mean: one bin at 0 dB
    // beside one at -HUGE_VAL gives about -3 dB.
    power /= last - first + 1;
    out[x] = power > 0 ? 10 * log10(power) : -HUGE_VAL;
  }
}

// ---- Scales --------------------------------------------------------------------------
struct Scale {
  int top, height;  // rows
  double topDb, bottomDb;
  // Maps topDb to the first row and bottomDb to the last, linearly between; topDb must be above
  // bottomDb. With top 62, height 301 and a scale of 0 to -120 dB, -60 dB gives t = 0.5 and row 62
  // + 150 = 212.
  int Row(double db) const {
    double t = (topDb - db) / (topDb - bottomDb);
    if (!(t >= 0)) t = db > topDb ? 0 : 1;  // -inf, and NaN (never drawn) too
    // A level of -HUGE_VAL makes t infinite and is caught here, so a column without power is drawn
    // along the bottom row.
    if (t > 1) t = 1;
    return top + static_cast<int>(lround(t * (height - 1)));
  }
};

// A step of 1, 2 or 5 times a power of ten that gives at least `pixels` between labels.
double NiceStep(double span, int height, int pixels) {
  static const double steps[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200};
  // The steps ascend, so the first that fits is the smallest. For 120 dB over 311 rows and 30
  // pixels, 10 gives only 25.9 pixels and 20 gives 51.8, so the step is 20.
  for (double s : steps)
    if (s / span * height >= pixels) return s;
  return 500;
}

void FormatDb(double db, char* out, size_t size) {
  // Removes rounding residue and a negative zero, which would otherwise reach the label as a
  // signed number.
  if (fabs(db) < 1e-9) db = 0;
  if (fabs(db - lround(db)) < 1e-9)
    snprintf(out, size, "%+ld", lround(db));
  else
    snprintf(out, size, "%+.1f", db);
  // Replaces the "+0" written above: zero is the one level shown without a sign.
  if (db == 0) snprintf(out, size, "0");
}

void DrawDbGrid(const Scale& s, int left, int width, double step, uint8_t zeroIndex) {
  char label[32];
  // Counting whole multiples keeps rounding errors from adding up and makes 0 dB exactly i == 0.
  // From -110 to 0 dB in steps of 20, i runs from -5 (-100 dB) to 0. The 1e-9 keeps lines that
  // fall right on either end of the scale.
  for (long long i = llround(ceil(s.bottomDb / step - 1e-9)); i * step <= s.topDb + 1e-9; ++i) {
    const double db = i * step;
    const int y = s.Row(db);
    RasterFill(left, y, left + width, y + 1, i == 0 ? zeroIndex : kGrid);
    RasterFill(left - 5, y, left - 1, y + 1, kInk);
    FormatDb(db, label, sizeof label);
    Text(left - 7 - Width(label), y - kFontHeight / 2, label);
  }
}

// Vertical grid lines and, under the lower panel, the labels in kHz.
void DrawFrequencyGrid(const CompareLayout& l, double nyquist) {
  static const double steps[] = {100, 200, 500, 1000, 2000, 5000, 10000, 20000, 50000};
  // Stays in force when no listed step leaves 64 pixels between lines. For a Nyquist frequency of
  // 22050 Hz on 724 columns, 1000 Hz gives 32.8 pixels and 2000 Hz gives 65.7, so lines stand
  // every 2 kHz.
  double step = 100000;
  for (double s : steps) {
    if (s / nyquist * l.plotWidth >= 64) {
      step = s;
      break;
    }
  }
  char label[32];
  const int bottom = l.differenceTop + l.differenceHeight;
  for (long long i = 0; i * step <= nyquist + 1e-6; ++i) {
    const double hz = i * step;
    // Uses plotWidth - 1 just as binsPerColumn does, so 0 Hz falls on the first column, Nyquist on
    // the last, and grid and curves agree.
    const int x = l.left + static_cast<int>(lround(hz / nyquist * (l.plotWidth - 1)));
    // At 0 Hz a grid line would only run beside the frame; the tick and label are still drawn.
    if (i > 0) {
      RasterFill(x, l.spectrumTop, x + 1, l.spectrumTop + l.spectrumHeight, kGrid);
      RasterFill(x, l.differenceTop, x + 1, bottom, kGrid);
    }
    RasterFill(x, bottom + 1, x + 1, bottom + 5, kInk);
    snprintf(label, sizeof label, "%g", hz / 1000);
    Text(x - Width(label) / 2, bottom + 7, label);
  }
  Text(l.left + l.plotWidth - Width("kHz"), bottom + 20, "kHz");
}

// A curve through the columns; a column without a level breaks it.
void DrawCurve(const double* levels, int columns, int left, const Scale& s, uint8_t colour, int thickness) {
  RasterSelectPen(PenOf(colour));
  // Thickness comes from drawing the curve again one row lower each time, so a thick curve grows
  // downwards from its true level.
  for (int pass = 0; pass < thickness; ++pass) {
    bool drawing = false;
    int lastY = 0;
    // Runs one column past the end, where the level counts as NaN, so the last run is closed by
    // the same code as a gap. A run over columns 5 to 9 ends with a line to column 10, which
    // paints column 9.
    for (int x = 0; x <= columns; ++x) {
      const double v = x < columns ? levels[x] : NAN;
      if (v != v) {  // NaN: undefined here
        // A line never paints its end point: the last column of a run gets its own.
        if (drawing) RasterLineTo(left + x, lastY);
        drawing = false;
        continue;
      }
      const int y = s.Row(v) + pass;
      if (!drawing)
        RasterMoveTo(left + x, y);
      else
        RasterLineTo(left + x, y);
      drawing = true;
      lastY = y;
    }
  }
  RasterSelectPen(kDefaultPen);
}

// The first `count` characters of a drawable name, "..." after it when it was cut.
std::string Shortened(const std::string& name, size_t count) {
  // Counts bytes, which is right only because CompareDrawableText has left one byte per character.
  // A cut name is count + 3 characters long.
  if (name.size() <= count) return name;
  return name.substr(0, count) + "...";
}

void DrawLegend(const CompareLayout& l, const std::string& nameA, const std::string& nameB) {
  const std::string rows[3] = {"A: " + nameA, "B: " + nameB, "B - A (lower panel)"};
  const uint8_t colours[3] = {COMPARE_COLOUR_A, COMPARE_COLOUR_B, COMPARE_COLOUR_DIFFERENCE};
  int textWidth = 0;
  for (const std::string& r : rows) {
    const int w = Width(r.c_str());
    if (w > textWidth) textWidth = w;
  }
  const int swatch = 24, pad = 6, rowHeight = kFontHeight + 4;
  // The box is as wide as its longest row needs and grows leftwards from a fixed right edge.
  const int boxWidth = pad + swatch + pad + textWidth + pad;
  // Each row includes a gap of 4 pixels below its text; the last row needs none, hence the - 4.
  const int boxHeight = pad + 3 * rowHeight + pad - 4;
  const int right = l.left + l.plotWidth - 8;
  const int left = right - boxWidth;
  const int top = l.spectrumTop + 8;
  // Blanks whatever grid and curves lie under the box, which is why the legend has to be drawn
  // after them.
  RasterFill(left, top, right, top + boxHeight, kPaper);
  RasterFill(left, top, right, top + 1, kLegendRule);
  RasterFill(left, top + boxHeight - 1, right, top + boxHeight, kLegendRule);
  RasterFill(left, top, left + 1, top + boxHeight, kLegendRule);
  RasterFill(right - 1, top, right, top + boxHeight, kLegendRule);
  for (int i = 0; i < 3; ++i) {
    const int y = top + pad + i * rowHeight;
    RasterFill(left + pad, y + kFontHeight / 2 - 1, left + pad + swatch, y + kFontHeight / 2 + 1, colours[i]);
    Text(left + pad + swatch + pad, y, rows[i].c_str());
  }
}

}  // namespace

// Reduces a name to printable ASCII, with one '?' for each other character rather than each byte.
// Null text gives an empty string, and text too long for out is cut but still terminated.
void CompareDrawableText(const char* text, uint32_t codePage, char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  size_t n = 0;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text != nullptr ? text : "");
  while (*s != 0 && n + 1 < size) {
    const uint8_t c = *s;
    if (c >= 32 && c < 127) {
      out[n++] = static_cast<char>(c);
      ++s;
      continue;
    }
    out[n++] = '?';
    ++s;
    if (codePage == kCodePageUtf8) {
      // In UTF-8 the bytes C3 A9 become one '?': the lead byte writes it and the continuation byte
      // is skipped. A continuation byte without a lead gets its own '?'. The terminating zero ends
      // the skipping.
      if (c >= 0xC0)
        while ((*s & 0xC0) == 0x80) ++s;  // the rest of the sequence
    } else if (IsLeadByte(codePage, c) && *s != 0) {
      // Skips the second byte of a double-byte character, which could otherwise pass for a
      // printable one. The zero test above keeps a lead byte at the very end from carrying the
      // loop past the terminator.
      ++s;
    }
  }
  out[n] = 0;
}

// Draws into the shared raster, which stays in place for the caller on success. On failure layout
// is not written.
bool DrawComparison(const ComparePicture& p, const CompareLevels& levels, CompareLayout* layout) {
  if (p.width < COMPARE_PICTURE_WIDTH || p.height < COMPARE_PICTURE_HEIGHT || p.width > 8192 || p.height > 8192 ||
      p.sampleRate == 0)
    return false;
  if (!CreateRaster(p.width, p.height, 8)) return false;
  SetFixedColours();
  LoadColours();
  RasterFill(0, 0, p.width, p.height, kPaper);

  CompareLayout l;
  l.left = kLeftMargin;
  l.plotWidth = p.width - kLeftMargin - kRightMargin;
  const int plots = p.height - kSpectrumTop - kPanelGap - kBottomMargin;
  // The fraction is dropped and the upper panel takes the rest, so no row is lost: a height of 600
  // leaves 470 rows, 159 for the difference and 311 for the spectra.
  l.differenceHeight = static_cast<int>(plots * kDifferenceShare);
  l.spectrumTop = kSpectrumTop;
  l.spectrumHeight = plots - l.differenceHeight;
  l.differenceTop = l.spectrumTop + l.spectrumHeight + kPanelGap;

  const int columns = l.plotWidth;
  double* a = static_cast<double*>(malloc(sizeof(double) * columns));
  double* b = static_cast<double*>(malloc(sizeof(double) * columns));
  double* d = static_cast<double*>(malloc(sizeof(double) * columns));
  if (a == nullptr || b == nullptr || d == nullptr) {
    free(a);
    free(b);
    free(d);
    DestroyRaster();
    return false;
  }
  // Spreads the bins so that DC lands on the first column and the Nyquist bin on the last; 724
  // columns give 2048 / 723, about 2.83 bins each.
  const double binsPerColumn = static_cast<double>(COMPARE_BINS - 1) / (columns - 1);
  ColumnLevels(levels.aDb, columns, binsPerColumn, a);
  ColumnLevels(levels.bDb, columns, binsPerColumn, b);
  double highest = -HUGE_VAL, lowest = HUGE_VAL, most = -HUGE_VAL, least = HUGE_VAL;
  for (int x = 0; x < columns; ++x) {
    // Without power in both files there is no difference; NaN leaves a gap in the curve and keeps
    // the column out of the extremes below.
    d[x] = a[x] > -HUGE_VAL && b[x] > -HUGE_VAL ? b[x] - a[x] : NAN;
    for (double v : {a[x], b[x]}) {
      if (v > -HUGE_VAL && v > highest) highest = v;
      if (v > -HUGE_VAL && v < lowest) lowest = v;
    }
    if (d[x] == d[x]) {
      if (d[x] > most) most = d[x];
      if (d[x] < least) least = d[x];
    }
  }
  // The spectra from a round level above the loudest column to one below the quietest,
  // at least 60 dB and at most 180 dB apart.
  Scale spectrum = {l.spectrumTop, l.spectrumHeight, 0, -120};
  if (highest > -HUGE_VAL) {
    // The 1e-9 forces headroom even for a level already on a multiple of 10: both -12.3 and -20 dB
    // give a top of -10. The bottom works the same way downwards, -95 giving -100 and -100 giving
    // -110. With no power in either file the 0 to -120 dB default stays.
    spectrum.topDb = ceil(highest / 10 + 1e-9) * 10;
    if (spectrum.topDb > 60) spectrum.topDb = 60;
    spectrum.bottomDb = floor(lowest / 10 - 1e-9) * 10;
    if (spectrum.bottomDb > spectrum.topDb - 60) spectrum.bottomDb = spectrum.topDb - 60;
    if (spectrum.bottomDb < spectrum.topDb - 180) spectrum.bottomDb = spectrum.topDb - 180;
  }
  // The difference from round levels around its extremes, never less than -1..+1 dB.
  Scale difference = {l.differenceTop, l.differenceHeight, 1, -1};
  // most is still -HUGE_VAL when no column had a difference; the default scale then stays.
  if (most == most && most > -HUGE_VAL) {
    if (most > 120) most = 120;
    if (least < -120) least = -120;
    // The range takes in at least -1 to +1, so 0 dB is in view. For extremes of 3.2 and -0.4 dB
    // the span is 4.2; over 159 rows the step is 1, and the scale runs from +4 to -1.
    const double span = (most > 1 ? most : 1) - (least < -1 ? least : -1);
    const double step = NiceStep(span, l.differenceHeight, 24);
    difference.topDb = most > 1 ? ceil(most / step - 1e-9) * step : 1;
    difference.bottomDb = least < -1 ? floor(least / step + 1e-9) * step : -1;
  }
  l.spectrumTopDb = spectrum.topDb;
  l.spectrumBottomDb = spectrum.bottomDb;
  l.differenceTopDb = difference.topDb;
  l.differenceBottomDb = difference.bottomDb;

  const double nyquist = p.sampleRate / 2.0;
  // Grids come first so that the curves lie over them, and the vertical lines before the
  // horizontal ones so that the zero line is not crossed by them.
  DrawFrequencyGrid(l, nyquist);
  DrawDbGrid(spectrum, l.left, l.plotWidth, NiceStep(spectrum.topDb - spectrum.bottomDb, l.spectrumHeight, 30), kGrid);
  DrawDbGrid(difference, l.left, l.plotWidth,
             NiceStep(difference.topDb - difference.bottomDb, l.differenceHeight, 24), kZeroLine);
  // Where both are the same the thinner B lies on the wider A, and both stay in sight.
  DrawCurve(a, columns, l.left, spectrum, COMPARE_COLOUR_A, 3);
  DrawCurve(b, columns, l.left, spectrum, COMPARE_COLOUR_B, 1);
  DrawCurve(d, columns, l.left, difference, COMPARE_COLOUR_DIFFERENCE, 2);
  free(a);
  free(b);
  free(d);
  Frame(l.left, l.spectrumTop, l.plotWidth, l.spectrumHeight);
  Frame(l.left, l.differenceTop, l.plotWidth, l.differenceHeight);
  Text(l.left, l.spectrumTop - 15, "Average spectrum, dB re full scale");
  Text(l.left, l.differenceTop - 15, "Difference B - A, dB");

  // The title: both names, shortened together until the line fits.
  char drawableA[512], drawableB[512];
  CompareDrawableText(p.nameA, p.codePage, drawableA, sizeof drawableA);
  CompareDrawableText(p.nameB, p.codePage, drawableB, sizeof drawableB);
  std::string nameA = drawableA, nameB = drawableB, title;
  // Each try cuts the full names again, so dots never pile up. keep falls 200, 150, 112 and so on
  // to 7, where the loop ends even if the title is still too wide. The legend reuses the names as
  // last cut.
  for (size_t keep = 200;; keep = keep * 3 / 4) {
    nameA = Shortened(drawableA, keep);
    nameB = Shortened(drawableB, keep);
    title = nameA + " vs " + nameB + (p.summary && p.summary[0] ? std::string("  -  ") + p.summary : "");
    if (Width(title.c_str()) <= p.width - 2 * kTitleTop || keep <= 8) break;
  }
  Text(kTitleTop + 2, kTitleTop, title.c_str());
  if (p.details != nullptr) Text(kTitleTop + 2, kTitleTop + kFontHeight + 4, p.details);
  DrawLegend(l, nameA, nameB);
  if (layout != nullptr) *layout = l;
  return true;
}

}  // namespace vsa
