// The analysis state: display settings, the open sample source and its summary, and the
// buffers that take one analysis frame from raw bytes to normalised magnitude spectra.
#pragma once
#include <cstdint>

#include "analysis/fft.h"
#include "audio/wave_reader.h"

namespace vsa {

// The analysis widths, as log2: 256 to 4096 points.
enum { ANALYSIS_MIN_WIDTH_LOG2 = 8, ANALYSIS_MAX_WIDTH_LOG2 = 12 };
// The width a setting stands for, as log2. Widths below 256 are as unusable as those above
// 4096 (and a negative one would be an undefined shift), so both take the smallest.
inline int AnalysisWidthLog2(int32_t requested) {
  return requested < ANALYSIS_MIN_WIDTH_LOG2 || requested > ANALYSIS_MAX_WIDTH_LOG2 ? ANALYSIS_MIN_WIDTH_LOG2
                                                                                    : requested;
}

struct AnalysisSettings {
  int32_t widthLog2;      // log2 of the analysis width, 8..12
  int32_t channel;        // 0: first two channels; k >= 1: channel k alone
  int64_t position;       // first frame of the analysis frame
  int32_t waveScale;      // waveform magnification 1..8
  int32_t window;         // 0 Hanning, 1 Hamming, 2 Blackman, 3 rectangular
  int32_t customRange;    // 0: range follows the source; 1: rangeLow..rangeHigh
  int32_t rangeLow;       // Hz
  int32_t rangeHigh;      // Hz
  int32_t logAxis;        // 1 logarithmic, 0 linear frequency axis
  int32_t ampScale;       // 0 linear, 1 100 dB, 2 50 dB
  int32_t normalization;  // 0 frame peak, 1 n*8192, 2 n*819.2
  int32_t enlarged;       // 0 standard, 1 enlarged layout
};

struct AnalysisSummary {
  uint64_t dataBytes;      // the data the file holds; 0 while nothing is open
  uint64_t totalFrames;    // dataBytes / blockAlign
  uint32_t bitsPerSample;  // from the analysis reader
  uint32_t sampleRate;
  uint32_t channels;
  double duration;         // seconds
};

// A custom frequency range set for one source may not fit the next one: what opening a
// source did to it.
enum { RANGE_KEPT = 0, RANGE_CLAMPED = 1, RANGE_DROPPED = 2 };
// The rule: a custom range that reaches above half the sample rate ends there; one whose
// lower limit would not be below that any more is switched off (the range follows the
// source again). Ranges that fit, and no custom range, are kept.
int FitRangeToRate(AnalysisSettings* settings, uint32_t sampleRate);
// What the last OpenAnalysis did to the range; RANGE_KEPT again after SetSettings or a close.
int RangeFitAtOpen();

// Called at the end of a successful OpenAnalysis to bring the picture up to date. The
// painter installs its Repaint here; nothing is called while none is installed.
typedef void (*RepaintHook)();

// One analysis: its settings, its source and the buffers one frame goes through. The
// window has one, which every function without a record works on; it reads through the
// process's source switch (a file or the live capture). Any other record (a batch worker's)
// reads its file with its own reader and tables, so records on different threads share
// nothing.
struct AnalysisState {
  AnalysisSettings settings;
  int32_t levelGain;       // integer sample gain, 1 after every close
  WaveFileReader reader;   // the analysis reader
  uint64_t dataBytes;      // the data the source holds; 0 while closed
  uint64_t totalFrames;    // dataBytes / blockAlign
  int openError;           // why the last open failed, WAVE_OPEN_OK
  double duration;         // totalFrames / sampleRate, seconds
  uint8_t* frameBytes;     // blockAlign x 4096 bytes while a source is open
  double* timeA;           // 4096 converted samples per trace, from InitAnalysis on
  double* timeB;
  double* specA;           // normalised magnitudes, n/2 + 1 entries (DC to Nyquist)
  double* specB;
  double* fftScratch;      // the transform's scratch, 2 x 4096 doubles and more, reused every frame
  double roundingBound[2]; // per trace, see SpectrumRoundingBound
  FftTables* fft;          // the complex transform's tables: the window's: the process-wide ones; others: ownFft
  FftTables ownFft;
  RepaintHook repaint;     // the painter's Repaint, called at the end of an open
  int rangeFit;            // what the last open did to a custom range (RANGE_*)
};

// The window's record.
AnalysisState* WindowAnalysis();

void InitAnalysis();
void FreeAnalysis();
bool OpenAnalysis(const char* pathOrNullForLive);
// Why the last OpenAnalysis failed (a WaveOpenError; WAVE_OPEN_OK after one that opened).
int AnalysisOpenError();
void CloseAnalysis();
AnalysisSettings GetSettings();
void SetSettings(const AnalysisSettings& settings);
void SetPosition(int64_t frame);
int64_t GetPosition();
void SetLevelGain(int32_t gain);
int32_t GetLevelGain();
AnalysisSummary GetSummary();
int PassCount();
// Reads the frame at the position into the time traces. Samples the read does not deliver
// (a failed read) are silence, never an earlier frame's; false when that happened.
bool ReadFrame(int passes);
// The magnitudes through the real-input transform; through the complex one below where
// the strongest bin is matched by another to within the rounding bound.
bool ComputeSpectrum(int passes);
// How far each normalised magnitude may lie from what the full complex FFT of the same
// frame gives: a bound on both transforms' rounding (0 when the magnitudes came from it).
double SpectrumRoundingBound(int pass);
// Under the frame-peak scale the strongest bin is exactly 1 in either transform (it is
// divided by itself, and ComputeSpectrum leaves no tie for it): such a level is certain.
bool SpectrumPeakIsExact(double magnitude);
// The same magnitudes through the full complex FFT (ApplyWindow, Fft), which every picture
// was drawn from before the real transform: the painter takes them for a frame where a
// level lies too close to a pixel boundary for the rounding to decide, so pictures stay
// the same to the pixel. The legacy tables must be allocated, as for ComputeSpectrum.
bool ComputeSpectrumByComplexFft(int passes);

// The arrays the painter draws (4096 doubles each): time-domain samples on a 16-bit
// scale and normalised magnitudes (n/2 + 1 entries valid: DC to the Nyquist bin).
const double* TimeTrace(int pass);
const double* SpectrumTrace(int pass);

void SetAnalysisRepaintHook(RepaintHook hook);

// The same functions on a record of the caller's own. InitAnalysis makes one ready whatever
// it held (FreeAnalysis it first to use it again); only the window's opens the live input.
void InitAnalysis(AnalysisState* state);
void FreeAnalysis(AnalysisState* state);
bool OpenAnalysis(AnalysisState* state, const char* pathOrNullForLive);
int AnalysisOpenError(const AnalysisState* state);
void CloseAnalysis(AnalysisState* state);
AnalysisSettings GetSettings(const AnalysisState* state);
void SetSettings(AnalysisState* state, const AnalysisSettings& settings);
void SetPosition(AnalysisState* state, int64_t frame);
int64_t GetPosition(const AnalysisState* state);
void SetLevelGain(AnalysisState* state, int32_t gain);
int32_t GetLevelGain(const AnalysisState* state);
AnalysisSummary GetSummary(const AnalysisState* state);
int PassCount(const AnalysisState* state);
bool ReadFrame(AnalysisState* state, int passes);
bool ComputeSpectrum(AnalysisState* state, int passes);
bool SpectrumPeakIsExact(const AnalysisState* state, double magnitude);
double SpectrumRoundingBound(const AnalysisState* state, int pass);
bool ComputeSpectrumByComplexFft(AnalysisState* state, int passes);
const double* TimeTrace(const AnalysisState* state, int pass);
const double* SpectrumTrace(const AnalysisState* state, int pass);

}  // namespace vsa
