// The whole-file spectrogram. Each plot column covers an equal share of the file's frames;
// a column wider than the transform averages the power of the fewest transforms that cover
// all of it, a narrower one takes the one transform centred on it (neighbours then
// overlap), so every column comes from real samples. The columns are handed out in chunks
// to worker threads; each reads its chunk's frames in file order with a reader of its own
// and computes a transform the moment its last sample arrives, so one transform length of
// history per channel and worker is all the memory the signal needs. A column's pixels
// depend on its own frames only: the picture is the same for any number of workers.
#include "analysis/spectrogram.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "analysis/fft.h"
#include "analysis/font.h"
#include "analysis/raster.h"
#include "audio/sample_layout.h"
#include "audio/wave_reader.h"
#include "platform/interrupt.h"
#include "platform/platform.h"

namespace vsa {

namespace {

const double kLogLowHz = 20.0;  // bottom of a logarithmic axis

// Layout, pixels.
const int kTitleBand = 18;    // title line above the first panel
const int kPanelHeader = 15;  // channel label strip above each panel
const int kLeftMargin = 50;   // frequency labels
const int kRightMargin = 78;  // colour legend and its labels
const int kBottomMargin = 24;  // time labels
const int kMinPlotRows = 24;
const int kLegendGap = 14;
const int kLegendBar = 14;
const uint32_t kReadBytes = 1 << 18;        // one read of one worker, at most
const uint32_t kAllReadBytes = 1 << 21;     // the reads of all workers together
const uint32_t kLeastReadBytes = 1 << 13;

const uint8_t kInk = 0;      // black among the fixed colours
const uint8_t kPaper = 255;

const char* const kErrorTexts[SPECTROGRAM_ERROR_COUNT] = {
    "no error",
    "bad picture options",
    "cannot open the file",
    "not a supported WAVE file (integer PCM of 8 to 32 bits or 32-bit float, 8000 Hz or more)",
    "the file is shorter than one transform; pick a smaller --fft",
    "no such channel in the file",
    "too many channels for the picture's height; pick one with --channel or a larger --size",
    "out of memory",
    "the file ended before its declared length could be read",
    "the part asked for starts past the end of the file",
    "the frequency axis reaches above half the sample rate",
    "cannot read the WAVE file",
    "interrupted",
};

// ---- Colour scale ----------------------------------------------------------------------
// A path through CIELAB whose lightness rises steadily from near black to pale yellow, by
// way of indigo, magenta, red and orange: equal steps look like equal changes of level,
// and the order survives printing in grey.
struct LabPoint {
  double l, a, b;
};
const LabPoint kScalePath[] = {
    {4, 8, -14}, {22, 38, -52}, {40, 62, -20}, {57, 62, 40}, {76, 22, 72}, {96, -6, 50},
};

double LabInverse(double t) { return t > 6.0 / 29.0 ? t * t * t : 3.0 * (6.0 / 29.0) * (6.0 / 29.0) * (t - 4.0 / 29.0); }

uint8_t Encode(double linear) {
  double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * pow(linear, 1.0 / 2.4) - 0.055;
  v = v < 0 ? 0 : v > 1 ? 1 : v;
  return static_cast<uint8_t>(lround(v * 255.0));
}

void LabToRgb(const LabPoint& p, uint8_t rgb[3]) {
  const double fy = (p.l + 16.0) / 116.0;
  const double x = 0.95047 * LabInverse(fy + p.a / 500.0);
  const double y = LabInverse(fy);
  const double z = 1.08883 * LabInverse(fy - p.b / 200.0);
  rgb[0] = Encode(3.2406 * x - 1.5372 * y - 0.4986 * z);
  rgb[1] = Encode(-0.9689 * x + 1.8758 * y + 0.0415 * z);
  rgb[2] = Encode(0.0557 * x - 0.2040 * y + 1.0570 * z);
}

// ---- The transform -------------------------------------------------------------------
// The analysis' real transform (its tables shared, read only) with scratch of our own.
struct FrameTransform {
  const RealFft* fft;  // the length's and window's tables
  int n, m;
  double* scratch;     // RealFftScratchDoubles
  double* samples;     // n, the frame being weighted
  double fullScale;    // power of a full-scale sine's bin: (sum of weights / 2)^2
};

void FreeTransform(FrameTransform* t) {
  free(t->scratch);
  free(t->samples);
  t->scratch = t->samples = nullptr;
}

bool InitTransform(FrameTransform* t, int log2n, int window) {
  memset(t, 0, sizeof *t);
  t->fft = GetRealFft(log2n, window);
  if (!t->fft) return false;
  t->n = 1 << log2n;
  t->m = t->n / 2;
  t->scratch = static_cast<double*>(malloc(sizeof(double) * RealFftScratchDoubles(log2n)));
  t->samples = static_cast<double*>(malloc(sizeof(double) * t->n));
  if (!t->scratch || !t->samples) {
    FreeTransform(t);
    return false;
  }
  const double* weights = RealFftWeights(t->fft);
  double sum = 0;
  for (int i = 0; i < t->n; ++i) sum += weights[i];
  t->fullScale = (sum / 2) * (sum / 2);
  return true;
}

// Adds the power of bins 0..m of t->samples (weighted on the way) to power[].
bool AddFramePower(FrameTransform* t, double* power) {
  AddWindowedPower(t->fft, t->samples, t->scratch, power);
  return true;
}

double PowerToDb(double power, double fullScale) {
  const double ratio = power / fullScale;
  return ratio > 1e-30 ? 10.0 * log10(ratio) : -300.0;
}

// ---- Frame plan ------------------------------------------------------------------------
struct ColumnPlan {
  uint64_t first;  // start frame of the column's first transform
  uint64_t last;   // and of its last one
  uint64_t count;  // transforms in the column, spread evenly from first to last
  uint64_t Start(uint64_t k) const {
    // (last - first) * k stays far below 2^64: both are frame counts of one column.
    return count < 2 ? first : first + (last - first) * k / (count - 1);
  }
};

// Columns share frames shownFirst .. shownEnd - 1 of the file. A transform stays inside
// that part when the part holds one; a shorter part takes its neighbours' frames as well.
ColumnPlan PlanColumn(uint32_t column, uint32_t columns, uint64_t shownFirst, uint64_t shownEnd, uint64_t total,
                      uint32_t n) {
  const uint64_t shown = shownEnd - shownFirst;
  // column * shown may pass 2^64 only for parts of more than 2^51 frames; done in two
  // steps, the quotient and the remainder, it cannot.
  const uint64_t q = shown / columns, rem = shown % columns;
  const uint64_t begin = shownFirst + q * column + rem * column / columns;
  const uint64_t end = shownFirst + q * (column + 1) + rem * (column + 1) / columns;
  const uint64_t span = end - begin;
  const int64_t lowest = shown >= n ? static_cast<int64_t>(shownFirst) : 0;
  const int64_t last = (shown >= n ? static_cast<int64_t>(shownEnd) : static_cast<int64_t>(total)) - n;
  ColumnPlan p;
  if (span >= n) {
    // As few transforms as cover every frame of the column, the last one ending with it.
    p.count = (span + n - 1) / n;
    p.first = begin;
    p.last = end - n;
  } else {
    p.count = 1;
    const int64_t centred = static_cast<int64_t>(begin + span / 2) - n / 2;
    p.first = p.last = static_cast<uint64_t>(centred < lowest ? lowest : centred > last ? last : centred);
  }
  return p;
}

// ---- Frequency rows --------------------------------------------------------------------
// Each row takes the strongest bin inside its band; a band narrower than the bin spacing
// (low rows of a logarithmic axis) interpolates between the two bins around its middle.
struct RowBins {
  int32_t first, last;  // bins inside the band; first > last when there are none
  int32_t below;        // interpolation: bins below and below + 1
  double weight;        // of the upper bin
};

void MapRows(const SpectrogramAxis& axis, double binHz, int32_t bins, RowBins* rows) {
  for (int32_t y = 0; y < axis.rows; ++y) {
    const double high = SpectrogramFrequencyAt(axis, y);
    const double low = SpectrogramFrequencyAt(axis, y + 1);
    RowBins& r = rows[y];
    r.first = static_cast<int32_t>(ceil(low / binHz - 1e-9));
    // The top row holds its upper edge too: at half the rate, the last bin.
    r.last = y == 0 ? static_cast<int32_t>(floor(high / binHz + 1e-9))
                    : static_cast<int32_t>(ceil(high / binHz - 1e-9)) - 1;
    if (r.first < 0) r.first = 0;
    if (r.last > bins) r.last = bins;
    const double middle = axis.linear ? (low + high) / 2 : sqrt(low * high);
    double position = middle / binHz;
    if (position > bins) position = bins;
    r.below = static_cast<int32_t>(floor(position));
    if (r.below >= bins) r.below = bins - 1;
    r.weight = position - r.below;
  }
}

double RowPower(const RowBins& r, const double* power) {
  if (r.first <= r.last) {
    double best = power[r.first];
    for (int32_t k = r.first + 1; k <= r.last; ++k)
      if (power[k] > best) best = power[k];
    return best;
  }
  return power[r.below] * (1 - r.weight) + power[r.below + 1] * r.weight;
}

// ---- Drawing helpers -------------------------------------------------------------------
void FillRect(int left, int top, int right, int bottom, uint8_t index) { RasterFill(left, top, right, bottom, index); }

void Frame(int left, int top, int width, int height) {
  FillRect(left - 1, top - 1, left + width + 1, top, kInk);
  FillRect(left - 1, top + height, left + width + 1, top + height + 1, kInk);
  FillRect(left - 1, top, left, top + height, kInk);
  FillRect(left + width, top, left + width + 1, top + height, kInk);
}

// Text of printable ASCII only; anything else is shown as '?'.
int Text(int x, int y, const char* text) {
  char clean[256];
  int n = 0;
  for (; text[n] != 0 && n < static_cast<int>(sizeof clean); ++n)
    clean[n] = text[n] >= 32 && text[n] < 127 ? text[n] : '?';
  return RasterText(x, y, clean, n);
}

int Width(const char* text) { return TextWidth(text, static_cast<int>(strlen(text))); }

void FormatKhz(double hz, char* out, size_t size) { snprintf(out, size, "%g", hz / 1000.0); }

void FormatTime(double seconds, bool tenths, char* out, size_t size) {
  const long tenthsTotal = lround(seconds * 10);
  const long whole = tenthsTotal / 10;
  if (tenths)
    snprintf(out, size, "%ld:%02ld.%ld", whole / 60, whole % 60, tenthsTotal % 10);
  else
    snprintf(out, size, "%ld:%02ld", whole / 60, whole % 60);
}

// Labels at least 28 rows apart on average. Steps below 50 Hz only serve an axis of under
// 100 Hz, which 50 Hz steps would leave with a label or two.
double FrequencyStep(const SpectrogramAxis& axis) {
  static const double steps[] = {1,   2,    5,    10,   20,    50,    100,   200,
                                 500, 1000, 2000, 5000, 10000, 20000, 50000, 100000};
  const double width = axis.highHz - axis.lowHz;
  double step = 50;
  for (double s : steps) {
    if (s < 50 && width >= 100) continue;
    step = s;
    if (s / width * axis.rows >= 28) break;
  }
  return step;
}

void DrawFrequencyTicks(const SpectrogramPanel& p, const SpectrogramAxis& axis) {
  const int tickRight = p.left - 1;
  int placed[64];  // rows of the labels drawn so far
  int placedCount = 0;
  char label[32];
  auto tick = [&](double hz, bool labelled) {
    if (hz < axis.lowHz || hz > axis.highHz) return;
    const int y = p.top + SpectrogramRowForFrequency(axis, hz);
    FillRect(tickRight - 4, y, tickRight, y + 1, kInk);
    if (!labelled || placedCount == 64) return;
    for (int i = 0; i < placedCount; ++i)
      if (abs(placed[i] - y) < kFontHeight + 1) return;
    FormatKhz(hz, label, sizeof label);
    Text(tickRight - 6 - Width(label), y - kFontHeight / 2, label);
    placed[placedCount++] = y;
  };
  if (axis.linear || axis.highHz < 10 * axis.lowHz) {
    // Less than a decade is labelled in even steps on either scale.
    const double step = FrequencyStep(axis);
    for (long long i = llround(ceil(axis.lowHz / step - 1e-9)); i * step <= axis.highHz; ++i) tick(i * step, true);
  } else {
    // Decades first, then 2 and 5 of each decade where a label still fits.
    for (double decade = 10; decade <= axis.highHz; decade *= 10) tick(decade, true);
    for (double decade = 10; decade <= axis.highHz; decade *= 10) {
      tick(2 * decade, true);
      tick(5 * decade, true);
    }
  }
}

// Ticks at the multiples of a step between the moments `from` and `to` of the file.
void DrawTimeTicks(const SpectrogramPanel& p, double from, double to) {
  const double seconds = to - from;
  static const double steps[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900,
                                 1800, 3600, 7200, 14400, 28800, 43200, 86400};
  double step = steps[0];
  for (double s : steps) {
    step = s;
    if (s / seconds * p.width >= 70) break;
  }
  const bool tenths = step < 1;
  const int y = p.top + p.height + 1;
  char label[32];
  for (long long i = llround(ceil(from / step - 1e-9)); i * step <= to + 1e-9; ++i) {
    const double t = i * step;
    const int x = p.left + static_cast<int>(lround((t - from) / seconds * p.width));
    if (x > p.left + p.width) break;
    FillRect(x, y, x + 1, y + 4, kInk);
    FormatTime(t, tenths, label, sizeof label);
    int w = Width(label);
    int lx = x - w / 2;
    if (lx < 0) lx = 0;
    Text(lx, y + 6, label);
  }
}

void DrawLegend(const SpectrogramPicture& pic, int32_t rangeDb, int32_t topDb) {
  const int left = pic.legendLeft, top = pic.legendTop, h = pic.legendHeight;
  for (int y = 0; y < h; ++y) {
    const double db = h > 1 ? -static_cast<double>(rangeDb) * y / (h - 1) : 0;
    FillRect(left, top + y, left + pic.legendWidth, top + y + 1, static_cast<uint8_t>(SpectrogramColourIndex(db, rangeDb)));
  }
  Frame(left, top, pic.legendWidth, h);
  static const int steps[] = {5, 10, 20, 30, 50, 100};
  int step = steps[5];
  for (int s : steps) {
    if (static_cast<double>(s) / rangeDb * h >= 40) {
      step = s;
      break;
    }
  }
  char label[16];
  const int x = left + pic.legendWidth + 1;
  // Labels at the multiples of the step, db counted down from the top.
  const int highest = topDb >= 0 ? topDb / step * step : -((-topDb + step - 1) / step * step);
  for (int db = topDb - highest; db <= rangeDb; db += step) {
    const int y = top + (h > 1 ? static_cast<int>(lround(static_cast<double>(db) / rangeDb * (h - 1))) : 0);
    FillRect(x, y, x + 4, y + 1, kInk);
    snprintf(label, sizeof label, "%d", topDb - db);
    Text(x + 6, y - kFontHeight / 2, label);
  }
  Text(left, pic.legendTop - kPanelHeader + 1, "dBFS");
}

// "m:ss", with as many decimals as the moment needs, to the millisecond.
void FormatMoment(double seconds, char* out, size_t size) {
  const long long ms = llround(seconds * 1000);
  const long long whole = ms / 1000;
  int decimals = 3;
  long long fraction = ms % 1000;
  while (decimals > 0 && fraction % 10 == 0) {
    fraction /= 10;
    --decimals;
  }
  if (decimals == 0)
    snprintf(out, size, "%lld:%02lld", whole / 60, whole % 60);
  else
    snprintf(out, size, "%lld:%02lld.%0*lld", whole / 60, whole % 60, decimals, fraction);
}

// ", shown 0:02 to 0:04.5": the title of a picture of part of the file says which part.
void AppendShownPart(const SpectrogramPicture& pic, char* out, size_t size) {
  char from[32], to[32];
  FormatMoment(static_cast<double>(pic.firstFrame) / pic.sampleRate, from, sizeof from);
  FormatMoment(static_cast<double>(pic.endFrame) / pic.sampleRate, to, sizeof to);
  snprintf(out, size, ", shown %s to %s", from, to);
}

void DrawFrames(const SpectrogramPicture& pic, const SpectrogramOptions& o) {
  char text[64];
  for (int i = 0; i < pic.panelCount; ++i) {
    const SpectrogramPanel& p = pic.panels[i];
    Frame(p.left, p.top, p.width, p.height);
    snprintf(text, sizeof text, "channel %d", p.channel);
    Text(p.left, p.top - kPanelHeader + 1, text);
    DrawFrequencyTicks(p, pic.axis);
  }
  const SpectrogramPanel& last = pic.panels[pic.panelCount - 1];
  const double from = static_cast<double>(pic.firstFrame) / pic.sampleRate;
  const double to = static_cast<double>(pic.endFrame) / pic.sampleRate;
  DrawTimeTicks(last, from, to);
  Text(2, last.top + last.height + 7, "kHz");
  DrawLegend(pic, o.rangeDb, o.topDb);
  char title[400];
  const long tenths = lround(pic.seconds * 10);
  const int used =
      snprintf(title, sizeof title, "%s%s%u Hz, %u bit, %u channel%s  -  %ld:%02ld.%ld", o.title ? o.title : "",
               o.title && o.title[0] ? ", " : "", pic.sampleRate, pic.bitsPerSample, pic.channels,
               pic.channels == 1 ? "" : "s", tenths / 600, tenths / 10 % 60, tenths % 10);
  if (used > 0 && static_cast<size_t>(used) < sizeof title && (pic.firstFrame > 0 || pic.endFrame < pic.totalFrames))
    AppendShownPart(pic, title + used, sizeof title - used);
  Text(4, 3, title);
}

bool LayOut(const SpectrogramOptions& o, int panelCount, int firstChannel, SpectrogramPicture* pic) {
  const int plotWidth = o.width - kLeftMargin - kRightMargin;
  const int free = o.height - kTitleBand - kBottomMargin - panelCount * (kPanelHeader + 1);
  const int rows = free / panelCount;
  if (plotWidth < 16 || rows < kMinPlotRows) return false;
  pic->panelCount = panelCount;
  for (int i = 0; i < panelCount; ++i) {
    SpectrogramPanel& p = pic->panels[i];
    p.left = kLeftMargin;
    p.top = kTitleBand + kPanelHeader + i * (kPanelHeader + 1 + rows);
    p.width = plotWidth;
    p.height = rows;
    p.channel = firstChannel + i;
  }
  const SpectrogramPanel& last = pic->panels[panelCount - 1];
  pic->legendLeft = kLeftMargin + plotWidth + kLegendGap;
  pic->legendTop = pic->panels[0].top;
  pic->legendWidth = kLegendBar;
  pic->legendHeight = last.top + last.height - pic->legendTop;
  return true;
}

// Written so that NaN fails every test.
bool PartValid(const SpectrogramOptions& o) {
  const double kLongest = 1e9;  // seconds; frame numbers stay far inside 64 bits
  const double kHighest = 1e7;  // Hz
  const int64_t floorDb = static_cast<int64_t>(o.topDb) - o.rangeDb;
  return floorDb >= SPECTROGRAM_MIN_FLOOR_DB && floorDb <= SPECTROGRAM_MAX_FLOOR_DB && o.fromSeconds >= 0 &&
         o.fromSeconds <= kLongest && o.toSeconds >= 0 && o.toSeconds <= kLongest &&
         (o.toSeconds == 0 || o.toSeconds > o.fromSeconds) && o.lowHz >= 0 && o.lowHz <= kHighest &&
         o.highHz >= 0 && o.highHz <= kHighest && (o.highHz == 0 || o.highHz > o.lowHz);
}

// The part of the file and the frequency axis the options ask for, in this file's terms.
int ResolvePart(const SpectrogramOptions& o, uint32_t total, uint32_t rate, SpectrogramPicture* pic) {
  const uint64_t first = static_cast<uint64_t>(llround(o.fromSeconds * rate));
  uint64_t end = o.toSeconds > 0 ? static_cast<uint64_t>(llround(o.toSeconds * rate)) : total;
  if (first >= total) return SPECTROGRAM_PAST_THE_END;
  if (end > total) end = total;
  if (end <= first) end = first + 1;  // two moments within one frame: that frame
  pic->firstFrame = first;
  pic->endFrame = end;
  const double half = rate / 2.0;
  pic->axis.linear = o.linear ? 1 : 0;
  pic->axis.lowHz = o.lowHz > 0 ? o.lowHz : o.linear ? 0.0 : kLogLowHz;
  pic->axis.highHz = o.highHz > 0 ? o.highHz : half;
  if (pic->axis.highHz > half || pic->axis.lowHz >= half) return SPECTROGRAM_ABOVE_HALF_RATE;
  if (pic->axis.lowHz >= pic->axis.highHz) return SPECTROGRAM_BAD_OPTIONS;
  pic->topDb = o.topDb;
  pic->rangeDb = o.rangeDb;
  return SPECTROGRAM_OK;
}

bool OptionsValid(const SpectrogramOptions& o) {
  return o.width >= SPECTROGRAM_MIN_WIDTH && o.width <= SPECTROGRAM_MAX_SIDE && o.height >= SPECTROGRAM_MIN_HEIGHT &&
         o.height <= SPECTROGRAM_MAX_SIDE && o.fftLog2 >= SPECTROGRAM_MIN_FFT_LOG2 &&
         o.fftLog2 <= SPECTROGRAM_MAX_FFT_LOG2 && o.window >= WINDOW_HANNING && o.window <= WINDOW_RECT &&
         o.rangeDb >= SPECTROGRAM_MIN_RANGE_DB && o.rangeDb <= SPECTROGRAM_MAX_RANGE_DB && o.channel >= 0 &&
         o.threads >= 0 && o.threads <= SPECTROGRAM_MAX_THREADS && PartValid(o);
}

// ---- Samples ---------------------------------------------------------------------------
// Samples as fractions of full scale. One loop per layout, since this runs for every sample
// of the file. `count` samples from s (one per `align` bytes) go to ring[(at + j) & mask].
void ConvertSamples(const uint8_t* s, uint32_t count, uint32_t align, SampleLayout layout, double* ring, uint32_t at,
                    uint32_t mask) {
  switch (layout) {
    case LAYOUT_U8:
      for (uint32_t j = 0; j < count; ++j, s += align) ring[(at + j) & mask] = ReadU8Sample(s) / 128.0;
      break;
    case LAYOUT_S16:
      for (uint32_t j = 0; j < count; ++j, s += align) ring[(at + j) & mask] = ReadS16Sample(s) / 32768.0;
      break;
    case LAYOUT_S24:
      for (uint32_t j = 0; j < count; ++j, s += align) ring[(at + j) & mask] = ReadS24Sample(s) / 8388608.0;
      break;
    case LAYOUT_S32:
      for (uint32_t j = 0; j < count; ++j, s += align) ring[(at + j) & mask] = ReadS32Sample(s) / 2147483648.0;
      break;
    default:  // 32-bit float: the accepted formats leave no other layout
      for (uint32_t j = 0; j < count; ++j, s += align) {
        const float f = ReadF32Sample(s);
        // NaN is nothing; far over full scale still shows as the top colour, and
        // infinities must not poison the sums.
        ring[(at + j) & mask] = !(f == f) ? 0.0 : f > 1e6f ? 1e6 : f < -1e6f ? -1e6 : f;
      }
      break;
  }
}

// One worker's own reader, transform and buffers; ShutWorker frees a partly built one.
struct Worker {
  WaveFileReader reader;
  bool open;
  FrameTransform transform;
  bool transformReady;
  double* history;      // panels x n samples, a ring per panel
  double* power;        // panels x (m + 1), the current column's sums
  uint8_t* bytes;       // one read
  uint32_t readFrames;  // frames that one read takes
};

void ShutWorker(Worker* w) {
  if (w->open) CloseWaveFile(&w->reader);
  w->open = false;
  if (w->transformReady) FreeTransform(&w->transform);
  w->transformReady = false;
  free(w->history);
  free(w->power);
  free(w->bytes);
  w->history = w->power = nullptr;
  w->bytes = nullptr;
}

// Everything one drawing owns; ShutWork frees a partly built one. The workers read the
// plan and write their own columns of the raster; only the counters and the failure are
// shared between them.
struct Work {
  WaveFileReader reader;  // the file as first opened: its format and length
  bool open;
  RowBins* rows;
  Worker* workers;
  int workerCount;
  bool lockReady;
  Lock failureLock;
  int failedChunk;  // under the lock: the earliest chunk that failed, and why
  int failure;

  const SpectrogramOptions* options;
  const SpectrogramPicture* pic;
  uint64_t total;  // frames of the file
  uint32_t n;      // transform length
  SampleLayout layout;
  int columns;
  int chunkColumns;  // columns are handed out this many at a time
  int chunks;
  std::atomic<int> nextChunk;
  std::atomic<int> columnsDone;
  std::atomic<bool> stop;  // a chunk failed: the others give up
};

void ShutWork(Work* w) {
  if (w->open) CloseWaveFile(&w->reader);
  w->open = false;
  if (w->workers != nullptr)
    for (int i = 0; i < w->workerCount; ++i) ShutWorker(&w->workers[i]);
  free(w->workers);
  w->workers = nullptr;
  free(w->rows);
  w->rows = nullptr;
  if (w->lockReady) DeleteLock(&w->failureLock);
  w->lockReady = false;
}

int Finish(Work* w, int result) {
  ShutWork(w);
  return result;
}

// The workers' readers, transforms and buffers, all made on the calling thread so that an
// open that fails says why there (the reader's reason is kept per thread). Each reader
// opens the file anew and must find what the first one found.
int PrepareWorkers(Work* w, const char* wavePath, int panelCount) {
  const WaveFileReader& r = w->reader;
  w->workers = static_cast<Worker*>(calloc(static_cast<size_t>(w->workerCount), sizeof(Worker)));
  if (w->workers == nullptr) return SPECTROGRAM_NO_MEMORY;
  for (int i = 0; i < w->workerCount; ++i) ResetWaveFile(&w->workers[i].reader);
  // A quarter of a megabyte a read, less for each of many workers so that they take no
  // more than two megabytes between them.
  uint32_t readBytes = kAllReadBytes / static_cast<uint32_t>(w->workerCount);
  if (readBytes > kReadBytes) readBytes = kReadBytes;
  if (readBytes < kLeastReadBytes) readBytes = kLeastReadBytes;
  const uint32_t align = r.blockAlign;
  const uint32_t readFrames = align >= readBytes ? 1 : readBytes / align;
  for (int i = 0; i < w->workerCount; ++i) {
    Worker& k = w->workers[i];
    if (!OpenWaveFile(&k.reader, wavePath)) return SPECTROGRAM_NOT_READABLE;
    k.open = true;
    if (k.reader.blockAlign != align || k.reader.dataOffset != r.dataOffset || k.reader.dataHeld != r.dataHeld ||
        k.reader.channels != r.channels || k.reader.sampleRate != r.sampleRate)
      return SPECTROGRAM_READ_FAILED;  // the file changed under us
    if (!InitTransform(&k.transform, w->options->fftLog2, w->options->window)) return SPECTROGRAM_NO_MEMORY;
    k.transformReady = true;
    k.readFrames = readFrames;
    k.history = static_cast<double*>(malloc(sizeof(double) * w->n * panelCount));
    k.power = static_cast<double*>(malloc(sizeof(double) * (k.transform.m + 1) * panelCount));
    k.bytes = static_cast<uint8_t*>(malloc(static_cast<size_t>(readFrames) * align));
    if (!k.history || !k.power || !k.bytes) return SPECTROGRAM_NO_MEMORY;
  }
  return SPECTROGRAM_OK;
}

// Columns first .. end - 1 with worker k's reader: read from the chunk's first transform
// on, frames visited in file order. Returns SPECTROGRAM_OK or why it stopped.
int DrawChunk(Work* w, Worker* k, int first, int end, bool reports) {
  const SpectrogramOptions& o = *w->options;
  const SpectrogramPicture& pic = *w->pic;
  FrameTransform& t = k->transform;
  const uint32_t n = w->n, mask = n - 1;
  const uint32_t align = k->reader.blockAlign;
  const uint32_t sampleBytes = pic.bitsPerSample / 8;
  const int panelCount = pic.panelCount;
  const Raster& raster = GetRaster();
  uint64_t done = PlanColumn(first, w->columns, pic.firstFrame, pic.endFrame, w->total, n).Start(0);
  if (!SeekWaveFileTo(&k->reader, done)) return SPECTROGRAM_READ_FAILED;
  for (int column = first; column < end; ++column) {
    if (w->stop.load(std::memory_order_relaxed)) return SPECTROGRAM_OK;  // another chunk failed
    if (Interrupted()) return SPECTROGRAM_INTERRUPTED;
    const ColumnPlan plan = PlanColumn(column, w->columns, pic.firstFrame, pic.endFrame, w->total, n);
    for (int i = 0; i < (t.m + 1) * panelCount; ++i) k->power[i] = 0;
    for (uint64_t j = 0; j < plan.count; ++j) {
      const uint64_t start = plan.Start(j);
      // Read up to this frame's end; frames never start before the previous one, so the
      // last n frames of every panel are all the history needed.
      while (done < start + n) {
        const uint64_t missing = start + n - done;
        const uint32_t want = missing < k->readFrames ? static_cast<uint32_t>(missing) : k->readFrames;
        const uint32_t bytes = want * align;
        uint32_t got = 0;
        while (got < bytes) {
          ReadWaveFile(&k->reader, k->bytes + got, bytes - got);
          const uint32_t inside = k->reader.lastCount;
          if (inside == 0) break;
          got += inside;
        }
        const uint32_t frames = got / align;
        if (frames == 0) return SPECTROGRAM_READ_FAILED;
        for (int p = 0; p < panelCount; ++p) {
          double* ring = k->history + static_cast<size_t>(p) * n;
          const uint8_t* s = k->bytes + static_cast<uint32_t>(pic.panels[p].channel - 1) * sampleBytes;
          ConvertSamples(s, frames, align, w->layout, ring, static_cast<uint32_t>(done & mask), mask);
        }
        done += frames;
        if (got % align != 0 && done < start + n) return SPECTROGRAM_READ_FAILED;
      }
      for (int p = 0; p < panelCount; ++p) {
        const double* ring = k->history + static_cast<size_t>(p) * n;
        for (uint32_t i = 0; i < n; ++i) t.samples[i] = ring[(start + i) & mask];  // mask < 2^13
        if (!AddFramePower(&t, k->power + static_cast<size_t>(p) * (t.m + 1))) return SPECTROGRAM_NO_MEMORY;
      }
    }
    // This column's pixels, top row first; raster rows run bottom-up.
    const double scale = t.fullScale * static_cast<double>(plan.count);
    for (int p = 0; p < panelCount; ++p) {
      const SpectrogramPanel& panel = pic.panels[p];
      const double* power = k->power + static_cast<size_t>(p) * (t.m + 1);
      uint8_t* pixel =
          raster.bits + static_cast<size_t>(raster.height - 1 - panel.top) * raster.stride + panel.left + column;
      for (int y = 0; y < panel.height; ++y, pixel -= raster.stride) {
        const double db = PowerToDb(RowPower(w->rows[y], power), scale);
        *pixel = static_cast<uint8_t>(SpectrogramColourIndex(db - o.topDb, o.rangeDb));
      }
    }
    const int columnsDone = w->columnsDone.fetch_add(1) + 1;
    if (reports && o.progress) o.progress(static_cast<uint64_t>(columnsDone), static_cast<uint64_t>(w->columns), o.progressArg);
  }
  return SPECTROGRAM_OK;
}

// One worker: chunks of columns in turn until none are left. Only worker 0, the calling
// thread, reports progress.
void DrawColumns(void* arg, int index) {
  Work* w = static_cast<Work*>(arg);
  Worker* k = &w->workers[index];
  for (;;) {
    if (w->stop.load()) return;
    const int chunk = w->nextChunk.fetch_add(1);
    if (chunk >= w->chunks) return;
    const int first = chunk * w->chunkColumns;
    const int end = first + w->chunkColumns < w->columns ? first + w->chunkColumns : w->columns;
    const int result = DrawChunk(w, k, first, end, index == 0);
    if (result != SPECTROGRAM_OK) {
      // The earliest chunk's reason, as one thread going through the columns in order
      // would have met it first.
      AcquireLock(&w->failureLock);
      if (w->failure == SPECTROGRAM_OK || chunk < w->failedChunk) {
        w->failure = result;
        w->failedChunk = chunk;
      }
      ReleaseLock(&w->failureLock);
      w->stop.store(true);
      return;
    }
  }
}

}  // namespace

const char* SpectrogramErrorText(int error) {
  if (error < 0 || error >= SPECTROGRAM_ERROR_COUNT) return "unknown error";
  return kErrorTexts[error];
}

SpectrogramOptions DefaultSpectrogramOptions() {
  SpectrogramOptions o;
  memset(&o, 0, sizeof o);
  o.width = 1000;
  o.height = 500;
  o.fftLog2 = 11;
  o.window = WINDOW_HANNING;
  o.linear = 0;
  o.rangeDb = 120;
  o.channel = 0;
  return o;
}

double SpectrogramFrequencyAt(const SpectrogramAxis& axis, double row) {
  const double t = 1.0 - row / axis.rows;  // 1 at the top edge, 0 at the bottom edge
  if (axis.linear) return axis.lowHz + (axis.highHz - axis.lowHz) * t;
  return axis.lowHz * pow(axis.highHz / axis.lowHz, t);
}

int32_t SpectrogramRowForFrequency(const SpectrogramAxis& axis, double hz) {
  double t;
  if (axis.linear)
    t = (hz - axis.lowHz) / (axis.highHz - axis.lowHz);
  else
    t = hz > 0 ? log(hz / axis.lowHz) / log(axis.highHz / axis.lowHz) : 0;
  const double row = floor((1.0 - t) * axis.rows);
  return row < 0 ? 0 : row > axis.rows - 1 ? axis.rows - 1 : static_cast<int32_t>(row);
}

int SpectrogramColourIndex(double db, int32_t rangeDb) {
  double v = (db + rangeDb) / rangeDb;
  v = v < 0 ? 0 : v > 1 ? 1 : v;
  return SPECTROGRAM_FIRST_COLOUR + static_cast<int>(lround(v * (SPECTROGRAM_COLOUR_COUNT - 1)));
}

void SpectrogramColour(int step, uint8_t rgb[3]) {
  const int segments = static_cast<int>(sizeof kScalePath / sizeof kScalePath[0]) - 1;
  if (step < 0) step = 0;
  if (step > SPECTROGRAM_COLOUR_COUNT - 1) step = SPECTROGRAM_COLOUR_COUNT - 1;
  const double x = static_cast<double>(step) / (SPECTROGRAM_COLOUR_COUNT - 1) * segments;
  int s = static_cast<int>(x);
  if (s >= segments) s = segments - 1;
  const double f = x - s;
  const LabPoint& a = kScalePath[s];
  const LabPoint& b = kScalePath[s + 1];
  LabPoint p = {a.l + (b.l - a.l) * f, a.a + (b.a - a.a) * f, a.b + (b.b - a.b) * f};
  LabToRgb(p, rgb);
}

bool SpectrogramFrameLevels(const double* samples, int log2n, int window, double* dbOut) {
  if (log2n < SPECTROGRAM_MIN_FFT_LOG2 || log2n > SPECTROGRAM_MAX_FFT_LOG2) return false;
  FrameTransform t;
  if (!AllocFftTables() || !InitTransform(&t, log2n, window)) return false;
  memcpy(t.samples, samples, sizeof(double) * t.n);
  for (int k = 0; k <= t.m; ++k) dbOut[k] = 0;
  bool ok = AddFramePower(&t, dbOut);
  for (int k = 0; k <= t.m; ++k) dbOut[k] = PowerToDb(dbOut[k], t.fullScale);
  FreeTransform(&t);
  return ok;
}

int SpectrogramWorkers(int threads, int columns) {
  int count = threads > 0 ? threads : ProcessorCount();
  if (count > SPECTROGRAM_MAX_THREADS) count = SPECTROGRAM_MAX_THREADS;
  if (count > columns) count = columns;
  return count < 1 ? 1 : count;
}

int DrawSpectrogram(const char* wavePath, const SpectrogramOptions& o, SpectrogramPicture* picture) {
  if (!OptionsValid(o)) return SPECTROGRAM_BAD_OPTIONS;
  Work w{};
  ResetWaveFile(&w.reader);

  if (!FileExists(wavePath)) return SPECTROGRAM_CANNOT_OPEN;
  // The file reader itself: the source switch is the window's, and a picture of a file
  // must not close what the window has open.
  if (!OpenWaveFile(&w.reader, wavePath)) return SPECTROGRAM_NOT_READABLE;
  w.open = true;
  const WaveFileReader& r = w.reader;
  const uint32_t bits = r.bitsPerSample;
  if (!SampleFormatAccepted(r)) return Finish(&w, SPECTROGRAM_UNSUPPORTED);
  // A data chunk that declares more than the file holds is drawn for what is there.
  const uint64_t total = r.dataHeld / r.blockAlign;
  const uint32_t n = 1u << o.fftLog2;
  if (total < n) return Finish(&w, SPECTROGRAM_TOO_SHORT);

  int panelCount = r.channels;
  int firstChannel = 1;
  if (o.channel > 0) {
    if (o.channel > r.channels) return Finish(&w, SPECTROGRAM_NO_SUCH_CHANNEL);
    panelCount = 1;
    firstChannel = o.channel;
  }
  SpectrogramPicture pic;
  memset(&pic, 0, sizeof pic);
  if (panelCount > SPECTROGRAM_MAX_PANELS || !LayOut(o, panelCount, firstChannel, &pic))
    return Finish(&w, SPECTROGRAM_TOO_MANY_PANELS);
  pic.sampleRate = r.sampleRate;
  pic.channels = r.channels;
  pic.bitsPerSample = static_cast<uint16_t>(bits);
  pic.totalFrames = total;
  pic.seconds = static_cast<double>(total) / r.sampleRate;
  pic.axis.rows = pic.panels[0].height;
  const int part = ResolvePart(o, total, r.sampleRate, &pic);
  if (part != SPECTROGRAM_OK) {
    if (picture != nullptr) *picture = pic;
    return Finish(&w, part);
  }

  // Memory: the picture, and for each worker one transform length of history per panel
  // and one read.
  w.options = &o;
  w.pic = &pic;
  w.total = total;
  w.n = n;
  w.layout = SampleLayoutOf(r);
  w.columns = pic.panels[0].width;
  w.workerCount = SpectrogramWorkers(o.threads, w.columns);
  // One worker reads the file front to back in one go. Several take a few chunks each,
  // so that one held up by a busy processor leaves its share to the others; every chunk
  // reads one transform length before its first column again, which is little.
  w.chunks = w.workerCount == 1 ? 1 : w.workerCount * 4 < w.columns ? w.workerCount * 4 : w.columns;
  w.chunkColumns = (w.columns + w.chunks - 1) / w.chunks;
  w.chunks = (w.columns + w.chunkColumns - 1) / w.chunkColumns;
  if (!AllocFftTables()) return Finish(&w, SPECTROGRAM_NO_MEMORY);
  w.rows = static_cast<RowBins*>(malloc(sizeof(RowBins) * pic.axis.rows));
  if (w.rows == nullptr) return Finish(&w, SPECTROGRAM_NO_MEMORY);
  const int prepared = PrepareWorkers(&w, wavePath, panelCount);
  if (prepared != SPECTROGRAM_OK) return Finish(&w, prepared);
  if (!CreateRaster(o.width, o.height, 8)) return Finish(&w, SPECTROGRAM_NO_MEMORY);
  SetFixedColours();
  const Raster& raster = GetRaster();
  for (int i = 0; i < SPECTROGRAM_COLOUR_COUNT; ++i) {
    uint8_t rgb[3];
    SpectrogramColour(i, rgb);
    uint8_t* entry = raster.colours + 4 * (SPECTROGRAM_FIRST_COLOUR + i);
    entry[0] = rgb[2];
    entry[1] = rgb[1];
    entry[2] = rgb[0];
    entry[3] = 0;
  }
  SetRasterColours(0, 256);
  RasterFill(0, 0, o.width, o.height, kPaper);
  MapRows(pic.axis, static_cast<double>(r.sampleRate) / n, static_cast<int32_t>(n / 2), w.rows);

  InitLock(&w.failureLock);
  w.lockReady = true;
  RunOnWorkers(w.workerCount, DrawColumns, &w);
  if (w.failure != SPECTROGRAM_OK) return Finish(&w, w.failure);
  if (o.progress) o.progress(static_cast<uint64_t>(w.columns), static_cast<uint64_t>(w.columns), o.progressArg);
  DrawFrames(pic, o);
  if (picture != nullptr) *picture = pic;
  return Finish(&w, SPECTROGRAM_OK);
}

}  // namespace vsa
