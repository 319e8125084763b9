// What the cursor points at in the picture: the values behind a raster pixel of the
// spectrum or waveform panel, for the on-screen readout. Reads the analysis state as the
// last repaint left it; draws nothing.
#pragma once
#include <cstddef>

#include "analysis/peaks.h"

namespace vsa {

struct SpectrumReadout {
  double frequencyHz;   // at the middle of the cursor's pixel column
  bool inDecibels;      // levels in dB (the decibel scales) or as magnitudes (linear scale)
  double cursorLevel;   // the level at the cursor's row, on the panel's scale
  int traceCount;       // 0 while nothing is open, else the traces painted
  int bin;              // bin nearest to frequencyHz
  double traceLevel;    // the first trace at that bin, in the unit of cursorLevel
  PeakReading peaks[2]; // strongest bin of each trace (bin -1: none)
  NoteReading cursorNote;    // the note of frequencyHz (A4 = 440 Hz); empty name: none
  NoteReading peakNotes[2];  // the note of each peak
};

struct WaveformReadout {
  double timeMs;        // offset of the sample from the start of the analysis frame
  int sample;           // its index in the frame
  int traceCount;       // 0 while nothing is open
  double values[2];     // each trace's sample there, on the 16-bit scale (full scale 32768)
};

// False when (x, y), in raster pixels, lies outside the panel's plot area.
bool ReadSpectrumAt(int x, int y, SpectrumReadout* out);
bool ReadWaveformAt(int x, int y, WaveformReadout* out);

// The label texts: lines separated by '\n', terminated, cut to `size`. Return the length.
size_t FormatSpectrumReadout(const SpectrumReadout& r, char* text, size_t size);
size_t FormatWaveformReadout(const WaveformReadout& r, char* text, size_t size);

}  // namespace vsa
