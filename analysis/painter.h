// Repaint: analyse the current frame and paint the waveform and spectrum panels.
#pragma once
#include <cstdint>

#include "analysis/analysis_state.h"
#include "analysis/raster.h"

namespace vsa {

// The window's analysis painted into the window's canvas.
void Repaint();
void PaintWaveform(int passes);
void PaintSpectrum(int passes);
// The same for any analysis record and canvas (a batch worker's own pair).
void Repaint(AnalysisState* analysis, Canvas* canvas);
void PaintWaveform(const AnalysisState* analysis, Canvas* canvas, int passes);
// May recompute the analysis' spectrum where its rounding would decide a pixel.
void PaintSpectrum(AnalysisState* analysis, Canvas* canvas, int passes);
// Number-to-text for labels and status texts; both return the characters written and
// terminate the text. FormatInt needs room for 12 bytes, FormatFixed3 for 16.
int FormatInt(int32_t value, char* text);
int FormatFixed3(double value, char* text);

// The panel geometry of one layout (raster pixels).
struct PanelGeometry {
  int left;        // x of the left axis
  int plotWidth;   // W
  int waveHalf;    // d: waveform half height
  int waveZero;    // y0 = d + 15: waveform zero line
  int specHeight;  // H
  int specBase;    // spectrum baseline y
};
PanelGeometry GetPanelGeometry(int enlarged);
// The frequencies (Hz) at the left and right ends of the spectrum panel's axis.
void GetFrequencyRange(const AnalysisSettings& s, uint32_t sampleRate, int64_t* fmin, int64_t* fmax);

// The raster sizes the window paints at: its client area below the control panel.
enum { STANDARD_VIEW_WIDTH = 634, STANDARD_VIEW_HEIGHT = 324, ENLARGED_VIEW_WIDTH = 794, ENLARGED_VIEW_HEIGHT = 444 };

}  // namespace vsa
