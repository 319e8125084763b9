// The readout inverts the painter's mappings: a pixel column back to a frequency or a
// sample, a row back to a level. The painter truncates, so a column stands for the
// frequencies from its left edge to the next column's; the middle of that stretch is
// reported.
#include "analysis/readout.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "analysis/analysis_state.h"
#include "analysis/fft.h"
#include "analysis/painter.h"

namespace vsa {
namespace {

int WidthLog2(const AnalysisSettings& s) { return AnalysisWidthLog2(s.widthLog2); }

double LevelOf(double magnitude, bool inDecibels) {
  if (!inDecibels) return magnitude;
  return magnitude > 0.0 ? 20.0 * std::log10(magnitude) : -HUGE_VAL;
}

// Appends printf-style text, never past the end.
void Append(char* text, size_t size, size_t* used, const char* format, double a, double b = 0.0) {
  if (*used + 1 >= size) return;
  int n = snprintf(text + *used, size - *used, format, a, b);
  if (n < 0) return;
  *used += static_cast<size_t>(n) < size - *used ? static_cast<size_t>(n) : size - *used - 1;
}

// A level as text: "-12.3 dB", "-inf dB", or a magnitude "0.123".
void AppendLevel(char* text, size_t size, size_t* used, double level, bool inDecibels) {
  if (!inDecibels)
    Append(text, size, used, "%.3f", level);
  else if (std::isfinite(level))
    Append(text, size, used, "%.1f dB", level);
  else
    Append(text, size, used, "-inf dB", 0.0);
}

// " A4 +0" after a frequency; nothing where there is no note.
void AppendNote(char* text, size_t size, size_t* used, const NoteReading& note) {
  if (note.name[0] == 0 || *used + 2 >= size) return;
  text[(*used)++] = ' ';
  text[*used] = 0;
  *used += FormatNote(note, text + *used, size - *used);
}

}  // namespace

bool ReadSpectrumAt(int x, int y, SpectrumReadout* out) {
  const AnalysisSettings s = GetSettings();
  const AnalysisSummary summary = GetSummary();
  const PanelGeometry g = GetPanelGeometry(s.enlarged);
  const int px = x - g.left, e = g.specBase - y;
  if (px < 0 || px > g.plotWidth || e < 0 || e > g.specHeight) return false;

  int64_t fmin, fmax;
  GetFrequencyRange(s, summary.sampleRate, &fmin, &fmax);
  const double u = (px + 0.5) / g.plotWidth;
  if (s.logAxis != 0) {
    const double lo = std::log10(static_cast<double>(fmin)), hi = std::log10(static_cast<double>(fmax));
    out->frequencyHz = std::pow(10.0, lo + u * (hi - lo));
  } else {
    out->frequencyHz = fmin + u * static_cast<double>(fmax - fmin);
  }

  // Row e above the baseline is where the painter puts levels from e x R / H up.
  out->inDecibels = s.ampScale != 0;
  const double R = s.ampScale == 1 ? 100.0 : 50.0;
  if (out->inDecibels) {
    out->cursorLevel = e * R / g.specHeight - R;
  } else {
    // The linear scale goes through 16.16 fixed point: the smallest step count that
    // reaches row e.
    const int64_t steps = (static_cast<int64_t>(e) * 65536 + g.specHeight - 1) / g.specHeight;
    out->cursorLevel = steps / 65536.0;
  }

  NoteOf(out->frequencyHz, 440.0, &out->cursorNote);
  out->traceCount = 0;
  out->bin = -1;
  out->traceLevel = out->inDecibels ? -HUGE_VAL : 0.0;
  for (PeakReading& p : out->peaks) {
    p.bin = -1;
    p.offsetBins = 0.0;
    p.frequencyHz = 0.0;
    p.levelDb = -HUGE_VAL;
  }
  for (NoteReading& note : out->peakNotes) NoteOf(0.0, 440.0, &note);
  if (summary.dataBytes == 0 || summary.sampleRate == 0) return true;
  const int half = (1 << WidthLog2(s)) / 2;
  const double hzPerBin = summary.sampleRate * 0.5 / half;
  out->traceCount = PassCount() > 1 ? 2 : 1;
  double k = std::floor(out->frequencyHz / hzPerBin + 0.5);
  if (!(k >= 0.0)) k = 0.0;
  if (k > half - 1) k = half - 1;
  out->bin = static_cast<int>(k);
  out->traceLevel = LevelOf(SpectrumTrace(0)[out->bin], out->inDecibels);
  for (int t = 0; t < out->traceCount; ++t) {
    if (FindPeak(SpectrumTrace(t), half, summary.sampleRate, &out->peaks[t]))
      NoteOf(out->peaks[t].frequencyHz, 440.0, &out->peakNotes[t]);
  }
  return true;
}

bool ReadWaveformAt(int x, int y, WaveformReadout* out) {
  const AnalysisSettings s = GetSettings();
  const AnalysisSummary summary = GetSummary();
  const PanelGeometry g = GetPanelGeometry(s.enlarged);
  const int px = x - g.left;
  if (px < 0 || px > g.plotWidth || y < g.waveZero - g.waveHalf || y > g.waveZero + g.waveHalf) return false;
  const int n = 1 << WidthLog2(s);
  // The first sample the painter puts in this column: x = j W / n truncated.
  int64_t j = (static_cast<int64_t>(px) * n + g.plotWidth - 1) / g.plotWidth;
  if (j > n - 1) j = n - 1;
  out->sample = static_cast<int>(j);
  const double rate = summary.sampleRate != 0 ? summary.sampleRate : 44100.0;
  out->timeMs = j * 1000.0 / rate;
  out->traceCount = 0;
  out->values[0] = out->values[1] = 0.0;
  if (summary.dataBytes == 0) return true;
  out->traceCount = PassCount() > 1 ? 2 : 1;
  for (int t = 0; t < out->traceCount; ++t) out->values[t] = TimeTrace(t)[j];
  return true;
}

size_t FormatSpectrumReadout(const SpectrumReadout& r, char* text, size_t size) {
  size_t used = 0;
  if (size == 0) return 0;
  text[0] = 0;
  Append(text, size, &used, "%.1f Hz", r.frequencyHz);
  AppendNote(text, size, &used, r.cursorNote);
  Append(text, size, &used, "  ", 0.0);
  AppendLevel(text, size, &used, r.cursorLevel, r.inDecibels);
  if (r.traceCount > 0) {
    Append(text, size, &used, "\nスペクトル ", 0.0);
    AppendLevel(text, size, &used, r.traceLevel, r.inDecibels);
    for (int t = 0; t < r.traceCount && t < 2; ++t) {
      if (r.peaks[t].bin < 0) continue;
      Append(text, size, &used, t == 0 ? "\nピーク %.1f Hz" : "\nピーク2 %.1f Hz", r.peaks[t].frequencyHz);
      AppendNote(text, size, &used, r.peakNotes[t]);
      Append(text, size, &used, "  ", 0.0);
      AppendLevel(text, size, &used, r.peaks[t].levelDb, true);
    }
  }
  return used;
}

size_t FormatWaveformReadout(const WaveformReadout& r, char* text, size_t size) {
  size_t used = 0;
  if (size == 0) return 0;
  text[0] = 0;
  Append(text, size, &used, "%.3f ms", r.timeMs);
  for (int t = 0; t < r.traceCount && t < 2; ++t)
    Append(text, size, &used, t == 0 ? "\nサンプル値 %.7g" : "\nサンプル値2 %.7g", r.values[t]);
  return used;
}

}  // namespace vsa
