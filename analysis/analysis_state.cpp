// The analysis state: settings, the open source, and one frame's way from raw bytes to
// normalised magnitudes. The window's record lives on the window thread; a batch's records
// each on one worker.
#include "analysis/analysis_state.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "analysis/fft.h"
#include "audio/sample_layout.h"
#include "audio/sample_source.h"
#include "audio/wave_reader.h"
#include "platform/platform.h"

namespace vsa {

namespace {

AnalysisSettings DefaultSettings() {
  AnalysisSettings s;
  s.widthLog2 = 12;
  s.channel = 0;
  s.position = 0;
  s.waveScale = 1;
  s.window = WINDOW_BLACKMAN;
  s.customRange = 0;
  s.rangeLow = 20;
  s.rangeHigh = 22050;
  s.logAxis = 1;
  s.ampScale = 1;
  s.normalization = 1;
  s.enlarged = 0;
  return s;
}

AnalysisState MakeInitialState() {
  AnalysisState st;
  memset(&st, 0, sizeof st);
  st.settings = DefaultSettings();
  st.levelGain = 1;
  ResetWaveFile(&st.reader);
  st.fft = SharedFftTables();
  st.ownFft.cachedLog2 = -1;
  return st;
}

AnalysisState window = MakeInitialState();

bool IsWindowRecord(const AnalysisState& g) { return &g == &window; }

// The window's record goes through the source switch, which also takes the live input;
// every other record reads its own file directly.
bool OpenSource(AnalysisState& g, const char* pathOrNull) {
  if (IsWindowRecord(g)) return SourceOpen(&g.reader, pathOrNull);
  return pathOrNull != nullptr && OpenWaveFile(&g.reader, pathOrNull);
}

uint32_t ReadSource(AnalysisState& g, void* buffer, uint32_t bytes) {
  return IsWindowRecord(g) ? SourceRead(&g.reader, buffer, bytes) : ReadWaveFile(&g.reader, buffer, bytes);
}

void SeekSource(AnalysisState& g, uint64_t frame) {
  if (IsWindowRecord(g))
    SourceSeek(&g.reader, frame);
  else
    SeekWaveFile(&g.reader, frame);
}

void CloseSource(AnalysisState& g) {
  if (IsWindowRecord(g))
    SourceClose(&g.reader);
  else
    CloseWaveFile(&g.reader);
}

double* AllocDoubles() { return static_cast<double*>(calloc(FFT_MAX_POINTS, sizeof(double))); }

void FreeArrays(AnalysisState& g) {
  double** arrays[] = {&g.timeA, &g.timeB, &g.specA, &g.specB, &g.fftScratch};
  for (double** a : arrays) {
    free(*a);
    *a = nullptr;
  }
}

static_assert(static_cast<int>(ANALYSIS_MAX_WIDTH_LOG2) <= static_cast<int>(FFT_MAX_LOG2), "the buffers hold the widest frame");

int WidthLog2(const AnalysisState& g) { return AnalysisWidthLog2(g.settings.widthLog2); }

// A channel the source does not have falls back to 0 (the first two channels), so no
// sample outside the frame is ever addressed.
int EffectiveChannel(const AnalysisState& g) {
  const int ch = g.settings.channel;
  return ch < 0 || ch > g.reader.channels ? 0 : ch;
}

// The first frame of an analysis frame of n frames that lies wholly inside the source.
int64_t ClampStart(const AnalysisState& g, int64_t p, int n) {
  const uint64_t start = p < 0 ? 0 : static_cast<uint64_t>(p);
  const uint64_t frames = static_cast<uint64_t>(n);
  if (g.totalFrames < frames) return 0;
  // Never above p, so it fits.
  return static_cast<int64_t>(start > g.totalFrames - frames ? g.totalFrames - frames : start);
}

double Clamp16(double v) {
  if (v != v) return 0.0;  // a NaN float sample would poison the whole spectrum
  return v < -32768.0 ? -32768.0 : v > 32767.0 ? 32767.0 : v;
}

int64_t ClampInt(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Converts n samples of channel index c from frameBytes into dest, on a 16-bit scale.
void ConvertChannel(const AnalysisState& g, double* dest, int n, int c) {
  const uint32_t width = g.reader.bitsPerSample / 8;
  const uint32_t align = g.reader.blockAlign;
  const int64_t gain = g.levelGain;
  const SampleLayout layout = SampleLayoutOf(g.reader);
  const uint8_t* p = g.frameBytes + static_cast<uint32_t>(c) * width;
  for (int j = 0; j < n; ++j, p += align) {
    double v;
    switch (layout) {
      case LAYOUT_U8:
        v = static_cast<double>(ClampInt(static_cast<int64_t>(ReadU8Sample(p)) * gain * 256, -32768, 32767));
        break;
      case LAYOUT_S16:
        v = static_cast<double>(ClampInt(ReadS16Sample(p) * gain, -32768, 32767));
        break;
      case LAYOUT_S24:
        v = static_cast<double>(ClampInt(ReadS24Sample(p) * gain, -8388608, 8388607)) / 256.0;
        break;
      case LAYOUT_S32:
        v = Clamp16(ReadS32Sample(p) / 65536.0 * gain);
        break;
      default:  // 32-bit float: ReadFrame lets no other width through
        v = Clamp16(ReadF32Sample(p) * 32767.0 * gain);
        break;
    }
    dest[j] = v;
  }
}

}  // namespace

void InitAnalysis(AnalysisState* state) {
  AnalysisState& g = *state;
  // The window's record may hold a source and arrays; any other starts afresh.
  if (IsWindowRecord(g))
    FreeAnalysis(state);
  else
    g = MakeInitialState();
  g.timeA = AllocDoubles();
  g.timeB = AllocDoubles();
  g.specA = AllocDoubles();
  g.specB = AllocDoubles();
  g.fftScratch = static_cast<double*>(calloc(RealFftScratchDoubles(FFT_MAX_LOG2), sizeof(double)));
  // The window's record keeps the process-wide tables of the complex transform; any other
  // gets its own.
  g.fft = IsWindowRecord(g) ? SharedFftTables() : &g.ownFft;
  if (!IsWindowRecord(g) && !AllocFftTables(&g.ownFft)) FreeArrays(g);
  if (!g.timeA || !g.timeB || !g.specA || !g.specB || !g.fftScratch) FreeArrays(g);
  g.settings = DefaultSettings();
  g.levelGain = 1;
  g.dataBytes = 0;
  g.totalFrames = 0;
  g.duration = 0;
  g.frameBytes = nullptr;
  ResetWaveFile(&g.reader);
}

void FreeAnalysis(AnalysisState* state) {
  CloseAnalysis(state);
  FreeArrays(*state);
  FreeFftTables(&state->ownFft);
}

namespace {

bool FailAnalysis(AnalysisState& g, int why) {
  CloseAnalysis(&g);
  g.openError = why;
  return false;
}

}  // namespace

bool OpenAnalysis(AnalysisState* state, const char* pathOrNullForLive) {
  AnalysisState& g = *state;
  CloseAnalysis(state);
  // InitAnalysis has not run (or ran out of memory).
  if (!g.timeA) return FailAnalysis(g, WAVE_NO_MEMORY);
  if (!OpenSource(g, pathOrNullForLive))
    return FailAnalysis(g, pathOrNullForLive ? LastWaveOpenError() : WAVE_CANNOT_OPEN);
  const WaveFileReader& r = g.reader;
  // The spectrogram's rule, and at least 8000 frames of what the file holds.
  if (!SampleFormatAccepted(r)) return FailAnalysis(g, WAVE_UNSUPPORTED_SAMPLES);
  if (r.dataHeld / r.blockAlign < 8000) return FailAnalysis(g, WAVE_TOO_SHORT);
  g.frameBytes = static_cast<uint8_t*>(calloc(static_cast<size_t>(r.blockAlign) * FFT_MAX_POINTS, 1));
  if (!g.frameBytes) return FailAnalysis(g, WAVE_NO_MEMORY);
  // The length is what the file holds: a data chunk that claims more has no more frames.
  g.dataBytes = r.dataHeld;
  g.totalFrames = r.dataHeld / r.blockAlign;
  g.duration = static_cast<double>(g.totalFrames) / r.sampleRate;
  // A range set for a faster source would put frequencies the file cannot hold on the axis.
  g.rangeFit = FitRangeToRate(&g.settings, r.sampleRate);
  g.openError = WAVE_OPEN_OK;
  if (g.repaint) g.repaint();
  return true;
}

int AnalysisOpenError(const AnalysisState* state) { return state->openError; }

void CloseAnalysis(AnalysisState* state) {
  AnalysisState& g = *state;
  g.rangeFit = RANGE_KEPT;
  CloseSource(g);
  ResetWaveFile(&g.reader);
  g.dataBytes = 0;
  g.totalFrames = 0;
  g.settings.position = 0;
  g.duration = 0;
  g.levelGain = 1;
  free(g.frameBytes);
  g.frameBytes = nullptr;
}

AnalysisSettings GetSettings(const AnalysisState* state) { return state->settings; }

int FitRangeToRate(AnalysisSettings* settings, uint32_t sampleRate) {
  if (settings->customRange == 0 || sampleRate == 0) return RANGE_KEPT;
  const int64_t limit = sampleRate / 2;
  if (settings->rangeHigh <= limit) return RANGE_KEPT;
  if (settings->rangeLow >= limit) {
    settings->customRange = 0;
    return RANGE_DROPPED;
  }
  settings->rangeHigh = static_cast<int32_t>(limit);
  return RANGE_CLAMPED;
}

int RangeFitAtOpen() { return window.rangeFit; }

void SetSettings(AnalysisState* state, const AnalysisSettings& settings) {
  AnalysisState& g = *state;
  g.rangeFit = RANGE_KEPT;
  g.settings = settings;
  g.settings.widthLog2 = AnalysisWidthLog2(g.settings.widthLog2);
  if (g.settings.channel > g.reader.channels || g.settings.channel < 0) g.settings.channel = 0;
}

void SetPosition(AnalysisState* state, int64_t frame) {
  state->settings.position = ClampStart(*state, frame, 1 << WidthLog2(*state));
}

int64_t GetPosition(const AnalysisState* state) { return state->settings.position; }

void SetLevelGain(AnalysisState* state, int32_t gain) {
  if (gain > 0) state->levelGain = gain;
}

int32_t GetLevelGain(const AnalysisState* state) { return state->levelGain; }

AnalysisSummary GetSummary(const AnalysisState* state) {
  const AnalysisState& g = *state;
  AnalysisSummary s;
  s.dataBytes = g.dataBytes;
  s.totalFrames = g.totalFrames;
  s.bitsPerSample = g.reader.bitsPerSample;
  s.sampleRate = g.reader.sampleRate;
  s.channels = g.reader.channels;
  s.duration = g.duration;
  return s;
}

int PassCount(const AnalysisState* state) {
  return EffectiveChannel(*state) != 0 || state->reader.channels < 2 ? 1 : 2;
}

bool ReadFrame(AnalysisState* state, int passes) {
  AnalysisState& g = *state;
  if (!g.frameBytes || !g.timeA) return false;
  const uint32_t bits = g.reader.bitsPerSample;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  const int n = 1 << WidthLog2(g);
  const int64_t start = ClampStart(g, g.settings.position, n);
  const uint32_t want = static_cast<uint32_t>(n) * g.reader.blockAlign;

  const uint32_t readFailures = FileReadFailures();
  SeekSource(g, static_cast<uint64_t>(start));
  const uint32_t got = ReadSource(g, g.frameBytes, want);
  // What the read did not deliver is silence, never what the buffer held before; so is
  // all of it after a failed seek (it came from elsewhere).
  const uint32_t kept = FileReadFailures() != readFailures ? 0 : got < want ? got : want;
  if (kept < want) memset(g.frameBytes + kept, bits == 8 ? 0x80 : 0, want - kept);

  // Only as many traces as the source has channels for.
  const int most = PassCount(state);
  if (passes > most) passes = most;
  const int ch = EffectiveChannel(g);
  const int c = ch > 0 ? ch - 1 : 0;
  if (passes > 0) ConvertChannel(g, g.timeA, n, c);
  if (passes > 1) ConvertChannel(g, g.timeB, n, c + 1);
  return kept == want;
}

namespace {

// Scales both traces as the picture always has; norm = 0 takes the running peak.
double NormaliseTrace(const AnalysisState& g, double* dst, int n, double norm) {
  const int bins = n / 2;
  if (g.settings.normalization == 0) {
    // Running peak over both traces: the second is scaled by the larger of the two.
    for (int k = 0; k < bins; ++k)
      if (dst[k] > norm) norm = dst[k];
  } else if (g.settings.normalization == 2) {
    norm = n * 819.2;
  } else {
    norm = n * 8192.0;
  }
  if (norm == 0.0) norm = 1.0;
  for (int k = 0; k <= bins; ++k) dst[k] /= norm;
  return norm;
}

// Unit roundoff of a double.
const double kRoundoff = 1.1102230246251565e-16;

// True when the strongest of bins 0..last is matched by another to within `bound`.
bool StrongestIsTied(const double* magnitudes, int last, double bound) {
  int strongest = 0;
  for (int k = 1; k <= last; ++k)
    if (magnitudes[k] > magnitudes[strongest]) strongest = k;
  if (!(magnitudes[strongest] > 0)) return false;
  const double near = magnitudes[strongest] - bound;
  for (int k = 0; k <= last; ++k)
    if (k != strongest && magnitudes[k] >= near) return true;
  return false;
}

}  // namespace

bool ComputeSpectrum(AnalysisState* state, int passes) {
  AnalysisState& g = *state;
  if (!g.frameBytes || !g.timeA) return false;
  const int log2n = WidthLog2(g);
  const int n = 1 << log2n;
  if (n > FFT_MAX_POINTS) return false;
  if (passes > 2) passes = 2;
  // Any other number the settings may hold is the rectangular window, as it always was.
  const int window = g.settings.window >= WINDOW_HANNING && g.settings.window <= WINDOW_RECT ? g.settings.window : WINDOW_RECT;
  const RealFft* fft = GetRealFft(log2n, window);
  if (!fft) return false;
  const double* weights = RealFftWeights(fft);
  double norm = 0.0;
  double peaks[2] = {0, 0}, rawBounds[2] = {0, 0}, normBefore[2] = {0, 0};
  for (int pass = 0; pass < passes; ++pass) {
    normBefore[pass] = norm;
    const double* src = pass == 0 ? g.timeA : g.timeB;
    double* dst = pass == 0 ? g.specA : g.specB;
    // The Nyquist bin too (for the CSV and THD+N); the frame-peak scale stays over bins
    // below it, as the picture has always been scaled.
    WindowedMagnitudes(fft, src, g.fftScratch, dst);
    for (int k = 0; k < n / 2; ++k)
      if (dst[k] > peaks[pass]) peaks[pass] = dst[k];
    // Every bin's error in either transform is within a few roundoffs per stage of the sum
    // of the weighted samples' sizes; the normalisation's own error at most doubles it.
    double sum = 0;
    for (int j = 0; j < n; ++j) sum += fabs(src[j] * weights[j]);
    rawBounds[pass] = 64.0 * (log2n + 2) * kRoundoff * sum;
    norm = NormaliseTrace(g, dst, n, norm);
    g.roundingBound[pass] = rawBounds[pass] / norm;
  }
  // Which bin is the strongest (the readout's and the reports' peak, and under the
  // frame-peak scale the one that comes out as exactly 1) is not for the rounding to
  // decide: where another bin, or the other trace's peak, comes within it, the complex
  // transform decides, as it always did.
  for (int pass = 0; pass < passes; ++pass) {
    const double* dst = pass == 0 ? g.specA : g.specB;
    const double bound = 2 * g.roundingBound[pass];
    if (StrongestIsTied(dst, n / 2 - 1, bound) || StrongestIsTied(dst, n / 2, bound))
      return ComputeSpectrumByComplexFft(state, passes);
  }
  // The second trace is scaled by the larger of its peak and the scale the first left.
  if (g.settings.normalization == 0 && passes == 2 && peaks[1] > 0 &&
      fabs(peaks[1] - normBefore[1]) <= rawBounds[0] + rawBounds[1])
    return ComputeSpectrumByComplexFft(state, passes);
  return true;
}

bool SpectrumPeakIsExact(const AnalysisState* state, double magnitude) {
  return state->settings.normalization == 0 && magnitude == 1.0;
}

double SpectrumRoundingBound(const AnalysisState* state, int pass) {
  return pass == 1 ? state->roundingBound[1] : state->roundingBound[0];
}

bool ComputeSpectrumByComplexFft(AnalysisState* state, int passes) {
  AnalysisState& g = *state;
  if (!g.frameBytes || !g.timeA) return false;
  const int log2n = WidthLog2(g);
  const int n = 1 << log2n;
  if (n > FFT_MAX_POINTS) return false;
  if (passes > 2) passes = 2;
  double* re = g.fftScratch;
  double* im = g.fftScratch + FFT_MAX_POINTS;
  double norm = 0.0;
  for (int pass = 0; pass < passes; ++pass) {
    const double* src = pass == 0 ? g.timeA : g.timeB;
    double* dst = pass == 0 ? g.specA : g.specB;
    memcpy(re, src, sizeof(double) * n);
    memset(im, 0, sizeof(double) * n);
    ApplyWindow(re, n, g.settings.window);
    if (!Fft(g.fft, re, im, log2n, 1)) return false;
    for (int k = 0; k <= n / 2; ++k) dst[k] = sqrt(re[k] * re[k] + im[k] * im[k]);
    norm = NormaliseTrace(g, dst, n, norm);
    // These are the reference magnitudes themselves.
    g.roundingBound[pass] = 0;
  }
  return true;
}

const double* TimeTrace(const AnalysisState* state, int pass) { return pass == 1 ? state->timeB : state->timeA; }

const double* SpectrumTrace(const AnalysisState* state, int pass) { return pass == 1 ? state->specB : state->specA; }

void SetAnalysisRepaintHook(RepaintHook hook) { window.repaint = hook; }

// ---- The window's record ----

AnalysisState* WindowAnalysis() { return &window; }
void InitAnalysis() { InitAnalysis(&window); }
void FreeAnalysis() { FreeAnalysis(&window); }
bool OpenAnalysis(const char* pathOrNullForLive) { return OpenAnalysis(&window, pathOrNullForLive); }
int AnalysisOpenError() { return AnalysisOpenError(&window); }
void CloseAnalysis() { CloseAnalysis(&window); }
AnalysisSettings GetSettings() { return GetSettings(&window); }
void SetSettings(const AnalysisSettings& settings) { SetSettings(&window, settings); }
void SetPosition(int64_t frame) { SetPosition(&window, frame); }
int64_t GetPosition() { return GetPosition(&window); }
void SetLevelGain(int32_t gain) { SetLevelGain(&window, gain); }
int32_t GetLevelGain() { return GetLevelGain(&window); }
AnalysisSummary GetSummary() { return GetSummary(&window); }
int PassCount() { return PassCount(&window); }
bool ReadFrame(int passes) { return ReadFrame(&window, passes); }
bool ComputeSpectrum(int passes) { return ComputeSpectrum(&window, passes); }
bool SpectrumPeakIsExact(double magnitude) { return SpectrumPeakIsExact(&window, magnitude); }
double SpectrumRoundingBound(int pass) { return SpectrumRoundingBound(&window, pass); }
bool ComputeSpectrumByComplexFft(int passes) { return ComputeSpectrumByComplexFft(&window, passes); }
const double* TimeTrace(int pass) { return TimeTrace(&window, pass); }
const double* SpectrumTrace(int pass) { return SpectrumTrace(&window, pass); }

}  // namespace vsa
