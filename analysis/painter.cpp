// The picture: a waveform panel on top and a spectrum panel below, each with its grid,
// scale labels and up to two traces, painted from the analysis state into the raster.
#include "analysis/painter.h"

#include <cmath>
#include <cstring>

#include "analysis/fft.h"
#include "analysis/font.h"
#include "analysis/raster.h"
#include "analysis/analysis_state.h"

namespace vsa {
namespace {

struct TickStep {
  int below;  // this row covers spans below this value
  int step;
  int labelEvery;
};

// Waveform frame length in ms -> grid step in ms, label every k-th line.
const TickStep kTimeSteps[] = {
    {20, 1, 5}, {50, 2, 5}, {100, 5, 4}, {200, 10, 5}, {500, 20, 5}, {1000, 50, 4}, {0, 100, 5},
};
// Linear frequency span in Hz -> grid step in Hz, label every k-th line.
const TickStep kFrequencySteps[] = {
    {200, 10, 5}, {500, 20, 5}, {1000, 50, 4}, {2000, 100, 5}, {5000, 200, 5}, {10000, 500, 4}, {0, 1000, 5},
};

const TickStep& StepFor(const TickStep* table, int count, int64_t span) {
  for (int i = 0; i < count - 1; ++i)
    if (span < table[i].below) return table[i];
  return table[count - 1];
}

// The logarithmic axis' ticks; the powers of ten are labelled.
const int kLogTicks[] = {
    1,    2,    3,    4,    5,    6,    7,    8,    9,     10,    20,    30,    40,    50,
    60,   70,   80,   90,   100,  200,  300,  400,  500,   600,   700,   800,   900,   1000,
    2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000, 20000, 30000, 40000, 50000,
};

bool IsLogLabel(int f) { return f == 1 || f == 10 || f == 100 || f == 1000 || f == 10000; }

const int kFallbackRate = 44100;  // the time grid while nothing is open

// truncate(v) as an int, with the out-of-range and non-finite cases the callers decide on
// made explicit: such a value comes back as `otherwise`.
int TruncOr(double v, int otherwise) {
  if (!(v > -2147483648.0 && v < 2147483648.0)) return otherwise;
  return static_cast<int>(v);
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

int WidthLog2(const AnalysisSettings& s) { return AnalysisWidthLog2(s.widthLog2); }

// The waveform scale as painted: the toolbar only offers 1..8, and 0 would divide by zero.
int WaveScale(const AnalysisSettings& s) { return Clamp(s.waveScale, 1, 8); }

void Text(Canvas* c, int x, int y, const char* text) { RasterText(c, x, y, text, static_cast<int>(strlen(text))); }

void Line(Canvas* c, int x0, int y0, int x1, int y1) {
  RasterMoveTo(c, x0, y0);
  RasterLineTo(c, x1, y1);
}

// The row of a normalised magnitude above the spectrum's baseline, 0..H.
int RowOfDecibels(double ef, int H) {
  // A zero magnitude gives minus infinity: the baseline.
  const int e = !std::isfinite(ef) || ef < 0 ? 0 : ef > H ? H : static_cast<int>(ef);
  return Clamp(e, 0, H);
}

int LevelRow(double m, int ampScale, int H, double R) {
  int e;
  if (ampScale != 0) {
    e = RowOfDecibels((R + 20.0 * std::log10(m)) * H / R, H);
  } else {
    // Above 2 the result is past the top anyway; the cap keeps the product in range.
    double mc = m != m ? 0.0 : m > 2.0 ? 2.0 : m < -2.0 ? -2.0 : m;
    e = static_cast<int>((static_cast<int64_t>(mc * 65536.0) * H) >> 16);
  }
  return Clamp(e, 0, H);
}


// Fills rows from the traces; false when some level lies within the traces' rounding
// bound of a row boundary (the rows at both ends of the bound differ). Rows are monotonic
// in the magnitude, so rows equal at both ends are the rows of any value in between.
bool SettleRows(const AnalysisState* analysis, int traces, int half, int ampScale, int H, double R,
                int16_t rows[2][FFT_MAX_POINTS / 2]) {
  bool settled = true;
  for (int pass = 0; pass < traces; ++pass) {
    const double* magnitudes = SpectrumTrace(analysis, pass);
    if (magnitudes == nullptr) break;
    const double bound = SpectrumRoundingBound(analysis, pass);
    for (int k = 0; k < half; ++k) {
      const double m = magnitudes[k];
      bool check = true;
      if (ampScale != 0) {
        const double ef = (R + 20.0 * std::log10(m)) * H / R;
        rows[pass][k] = static_cast<int16_t>(RowOfDecibels(ef, H));
        if (!settled) continue;
        if (m > 4 * bound) {
          // d(row)/dm = 20 / (ln 10 m) H / R: only a level this close to a whole row can move.
          const double slack = 2 * 8.686 * bound / m * H / R + 1e-9 * (1 + std::fabs(ef));
          const double fraction = ef - std::floor(ef);
          check = std::isfinite(ef) && ef > -slack && ef < H + slack && (fraction <= slack || 1 - fraction <= slack);
        }
      } else {
        rows[pass][k] = static_cast<int16_t>(LevelRow(m, ampScale, H, R));
        if (!settled) continue;
      }
      if (check && !SpectrumPeakIsExact(analysis, m) && LevelRow(m - bound, ampScale, H, R) != LevelRow(m + bound, ampScale, H, R))
        settled = false;
    }
  }
  return settled;
}

// The column of each bin below n/2 (W + 1: past the right edge), kept for the next picture
// of the same axis: the logarithms are the same every time.
struct ColumnKey {
  int half, logAxis, W;
  double hz, logMin, logSpan, fmin, linSpan;
  bool operator==(const ColumnKey& o) const {
    return half == o.half && logAxis == o.logAxis && W == o.W && hz == o.hz && logMin == o.logMin &&
           logSpan == o.logSpan && fmin == o.fmin && linSpan == o.linSpan;
  }
};
// What one painting thread keeps between and within its pictures.
struct PaintScratch {
  // A trace's points: the start on the axis, then one per sample or bin.
  int pathX[FFT_MAX_POINTS + 1];
  int pathY[FFT_MAX_POINTS + 1];
  // Rows of bins 0 .. half-1 of each trace, as LevelRow gives them.
  int16_t rows[2][FFT_MAX_POINTS / 2];
  ColumnKey columnKey;
  int columns[FFT_MAX_POINTS / 2];
};
// One per thread: a batch paints on several at once. Looked up once per panel.
thread_local PaintScratch t_paint;

const int* BinColumns(PaintScratch* sc, int half, double hz, bool logAxis, double logMin, double logSpan, int64_t fmin, double linSpan,
                      int W) {
  const ColumnKey key = {half, logAxis ? 1 : 0, W, hz, logMin, logSpan, static_cast<double>(fmin), linSpan};
  // NaN never equals itself: such a key is recomputed each time, which stays correct.
  if (key == sc->columnKey) return sc->columns;
  for (int k = 0; k < half; ++k) {
    const double f = k * hz;
    // Bin 0 (log10 0) and bins below fmin land on the left axis.
    const double xf = logAxis ? (std::log10(f) - logMin) / logSpan * W : (f - fmin) * W / linSpan;
    int x;
    if (!std::isfinite(xf) || xf < 0)
      x = 0;
    else if (xf >= W + 1.0)
      x = W + 1;
    else
      x = static_cast<int>(xf);
    sc->columns[k] = x;
  }
  sc->columnKey = key;
  return sc->columns;
}

}  // namespace

PanelGeometry GetPanelGeometry(int enlarged) {
  PanelGeometry g;
  g.left = 54;
  if (enlarged != 0) {
    g.plotWidth = 689;
    g.waveHalf = 76;
    g.specHeight = 223;
    g.specBase = 420;
  } else {
    g.plotWidth = 530;
    g.waveHalf = 56;
    g.specHeight = 143;
    g.specBase = 300;
  }
  g.waveZero = g.waveHalf + 15;
  return g;
}

void GetFrequencyRange(const AnalysisSettings& s, uint32_t sampleRate, int64_t* fmin, int64_t* fmax) {
  if (s.customRange == 0) {
    *fmin = s.logAxis != 0 ? 20 : 0;
    *fmax = sampleRate / 2;
  } else {
    *fmin = s.rangeLow;
    if (s.logAxis != 0 && *fmin < 1) *fmin = 1;
    *fmax = s.rangeHigh;
  }
  if (*fmax == 0) *fmax = 22050;
}

int FormatInt(int32_t value, char* text) {
  char digits[12];
  int count = 0;
  int64_t v = value;
  bool negative = v < 0;
  if (negative) v = -v;
  do {
    digits[count++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  int length = 0;
  if (negative) text[length++] = '-';
  while (count > 0) text[length++] = digits[--count];
  text[length] = 0;
  return length;
}

int FormatFixed3(double value, char* text) {
  float v = static_cast<float>(value);
  int length = 0;
  if (v < 0) {
    text[length++] = '-';
    v = -v;
  }
  // Values past the integer range (or not numbers at all) show the largest integer part.
  int32_t whole = v < 2147483520.0f ? static_cast<int32_t>(v) : 2147483647;
  if (v != v) whole = 0;
  // The fraction in double: 0.7f is 0.69999999, which a float product would round to 700.
  double fraction = whole == 2147483647 || v != v ? 0.0 : (static_cast<double>(v) - whole) * 1000.0;
  int thousandths = Clamp(static_cast<int>(fraction), 0, 999);
  length += FormatInt(whole, text + length);
  text[length++] = '.';
  text[length++] = static_cast<char>('0' + thousandths / 100);
  text[length++] = static_cast<char>('0' + thousandths / 10 % 10);
  text[length++] = static_cast<char>('0' + thousandths % 10);
  text[length] = 0;
  return length;
}

void Repaint() { Repaint(WindowAnalysis(), WindowCanvas()); }

void PaintWaveform(int passes) { PaintWaveform(WindowAnalysis(), WindowCanvas(), passes); }

void PaintSpectrum(int passes) { PaintSpectrum(WindowAnalysis(), WindowCanvas(), passes); }

void Repaint(AnalysisState* analysis, Canvas* c) {
  int passes = PassCount(analysis);
  ReadFrame(analysis, passes);
  ComputeSpectrum(analysis, passes);
  const Raster& r = c->raster;
  RasterFill(c, 0, 0, r.visibleWidth, r.visibleHeight, 255);
  PaintWaveform(analysis, c, passes);
  PaintSpectrum(analysis, c, passes);
}

void PaintWaveform(const AnalysisState* analysis, Canvas* c, int passes) {
  PaintScratch& paint = t_paint;
  const AnalysisSettings s = GetSettings(analysis);
  const AnalysisSummary summary = GetSummary(analysis);
  const PanelGeometry g = GetPanelGeometry(s.enlarged);
  const int x0 = g.left, W = g.plotWidth, d = g.waveHalf, y0 = g.waveZero;
  const int n = 1 << WidthLog2(s);
  const int64_t rate = summary.sampleRate != 0 ? summary.sampleRate : kFallbackRate;

  Pen before = RasterSelectPen(c, kGridPen);
  const int rows[5] = {y0 - d, y0 - d / 2, y0, y0 + d / 2, y0 + d};
  for (int y : rows) Line(c, x0, y, x0 + W, y);

  char text[16];
  const int64_t L = static_cast<int64_t>(n) * 1000 / rate;
  const TickStep& ts = StepFor(kTimeSteps, 7, L);
  for (int64_t t = 0; t <= L; t += ts.step) {
    int x = TruncOr(static_cast<double>(t) * W * static_cast<double>(rate) / n * 0.001, W + 1);
    if (x > W) break;
    Line(c, x0 + x, y0 + d, x0 + x, y0 - d);
    if (t % (ts.step * ts.labelEvery) == 0) {
      FormatInt(static_cast<int32_t>(t), text);
      Text(c, x0 + x, y0 + d + 2, text);
    }
  }

  RasterSelectPen(c, before);
  Line(c, x0, y0 - d, x0, y0 + d);
  Line(c, x0, y0, x0 + W, y0);

  const int scale = WaveScale(s);
  const double sc = 1.0 / scale;
  FormatFixed3(sc, text);
  RasterText(c, 20, y0 - d - 5, text, 5);
  Text(c, 38, y0 - 5, "0");
  FormatFixed3(-sc, text);
  RasterText(c, 14, y0 + d - 5, text, 6);
  Text(c, x0 + W + 8, y0 + d + 2, "msec.");

  if (summary.dataBytes != 0) {
    for (int pass = 0; pass < passes && pass < 2; ++pass) {
      const double* time = TimeTrace(analysis, pass);
      if (time == nullptr) break;
      RasterSelectPen(c, pass == 0 ? kFirstTracePen : kSecondTracePen);
      paint.pathX[0] = x0;
      paint.pathY[0] = y0;
      for (int j = 0; j < n; ++j) {
        int x = static_cast<int>(static_cast<int64_t>(j) * W / n);
        double a = scale * d * time[j] / 32768.0;
        int ai = a != a ? 0 : a < -d ? -d : a > d ? d : static_cast<int>(a);
        paint.pathX[j + 1] = x0 + x;
        paint.pathY[j + 1] = y0 - ai;
      }
      RasterPolyline(c, paint.pathX, paint.pathY, n + 1);
    }
  }
  RasterSelectPen(c, before);
}

void PaintSpectrum(AnalysisState* analysis, Canvas* c, int passes) {
  PaintScratch& paint = t_paint;
  const AnalysisSettings s = GetSettings(analysis);
  const AnalysisSummary summary = GetSummary(analysis);
  const PanelGeometry g = GetPanelGeometry(s.enlarged);
  const int x0 = g.left, W = g.plotWidth, H = g.specHeight, y = g.specBase;
  const bool logAxis = s.logAxis != 0;

  int64_t fmin, fmax;
  GetFrequencyRange(s, summary.sampleRate, &fmin, &fmax);
  const double R = s.ampScale == 1 ? 100.0 : 50.0;

  Pen before = RasterSelectPen(c, kGridPen);
  for (int i = 1; i <= 5; ++i) {
    int h = i * H / 5;
    Line(c, x0, y - h, x0 + W, y - h);
  }

  if (s.ampScale == 0) {
    Text(c, 20, y - H - 5, "1.000");
    Text(c, 20, y - 5, "    0");
  } else if (s.ampScale == 1) {
    Text(c, 26, y - H - 5, " 0dB");
    Text(c, 26, y - 5, "-100");
  } else if (s.ampScale == 2) {
    Text(c, 26, y - H - 5, " 0dB");
    Text(c, 26, y - 5, " -50");
  }

  char text[16];
  const double logMin = std::log10(static_cast<double>(fmin));
  const double logSpan = std::log10(static_cast<double>(fmax)) - logMin;
  if (logAxis) {
    for (int f : kLogTicks) {
      // A tick that cannot be placed (an empty or reversed range) is skipped.
      int x = TruncOr((std::log10(static_cast<double>(f)) - logMin) / logSpan * W, -1);
      if (x < 0) continue;
      if (x > W) break;
      Line(c, x0 + x, y, x0 + x, y - H);
      if (IsLogLabel(f)) {
        FormatInt(f, text);
        Text(c, x0 + x, y + 2, text);
      }
    }
  } else {
    const int64_t span = fmax - fmin;
    const TickStep& fs = StepFor(kFrequencySteps, 7, span);
    int lastX = -1, pendingX = -1, pendingLength = 0;
    for (int64_t f = fmin - fmin % fs.step; f <= fmax; f += fs.step) {
      int x = TruncOr(static_cast<double>(f - fmin) * W / static_cast<double>(span), -1);
      if (x < 0) continue;
      if (x > W) break;
      // A range far wider than the plot puts many ticks on one column; drawing that line
      // again would change nothing, and with millions of ticks it would take seconds.
      if (x != lastX) Line(c, x0 + x, y, x0 + x, y - H);
      lastX = x;
      if (f % (fs.step * fs.labelEvery) == 0) {
        // Likewise a label that the next one at the same place covers wholly is not drawn
        // (nothing else is painted below the baseline until "Hz").
        char next[16];
        int length = FormatInt(static_cast<int32_t>(f), next);
        if (pendingX >= 0 && (pendingX != x || TextWidth(next, length) < TextWidth(text, pendingLength)))
          RasterText(c, x0 + pendingX, y + 2, text, pendingLength);
        memcpy(text, next, sizeof next);
        pendingX = x;
        pendingLength = length;
      }
    }
    if (pendingX >= 0) RasterText(c, x0 + pendingX, y + 2, text, pendingLength);
  }

  if (summary.dataBytes != 0) {
    const int n = 1 << WidthLog2(s);
    const int half = n / 2;
    const double hz = summary.sampleRate * 0.5 / half;
    const int* columns = BinColumns(&paint, half, hz, logAxis, logMin, logSpan, fmin, static_cast<double>(fmax - fmin), W);
    const int traces = passes < 2 ? passes : 2;
    // A level the real transform's rounding cannot place for certain is taken from the
    // complex transform every picture was drawn from before.
    if (!SettleRows(analysis, traces, half, s.ampScale, H, R, paint.rows) && ComputeSpectrumByComplexFft(analysis, traces))
      SettleRows(analysis, traces, half, s.ampScale, H, R, paint.rows);
    for (int pass = 0; pass < traces; ++pass) {
      if (SpectrumTrace(analysis, pass) == nullptr) break;
      RasterSelectPen(c, pass == 0 ? kFirstTracePen : kSecondTracePen);
      paint.pathX[0] = x0;
      paint.pathY[0] = y;
      int points = 1;
      for (int k = 0; k < half; ++k, ++points) {
        const int x = columns[k];
        if (x > W) break;
        paint.pathX[points] = x0 + x;
        paint.pathY[points] = y - paint.rows[pass][k];
      }
      RasterPolyline(c, paint.pathX, paint.pathY, points);
    }
  }

  RasterSelectPen(c, before);
  RasterMoveTo(c, x0, y - H);
  RasterLineTo(c, x0, y);
  RasterLineTo(c, x0 + W, y);
  Text(c, x0 + W + 8, y + 2, "Hz");
}

}  // namespace vsa
