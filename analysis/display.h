// Start-up and shutdown of the whole display: the raster, the analysis state it draws,
// the FFT tables and the lock the live capture shares with the drawing.
#pragma once

namespace vsa {

// Creates the 636 x 324 raster and its colours, the analysis state, the FFT tables and the
// capture lock, and ties the analysis' repaint to the painter; DisplayShutdown frees them all.
void DisplayStartup();
void DisplayShutdown();

}  // namespace vsa
