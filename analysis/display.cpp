// The display's start-up and shutdown, apart from the painter so that neither the raster
// nor the painter owns the analysis state or the capture lock.
#include "analysis/display.h"

#include "analysis/analysis_state.h"
#include "analysis/fft.h"
#include "analysis/painter.h"
#include "analysis/raster.h"
#include "audio/capture.h"

namespace vsa {

// Pens are plain values in our drawing layer: nothing to create.
void DisplayStartup() {
  CreateRaster(636, 324, 8);
  SetFixedColours();
  RasterSelectPen(kDefaultPen);
  InitAnalysis();
  AllocFftTables();
  InitCaptureLock();
  SetAnalysisRepaintHook(Repaint);
}

void DisplayShutdown() {
  SetAnalysisRepaintHook(nullptr);
  DestroyRaster();
  FreeAnalysis();
  FreeFftTables();
  DeleteCaptureLock();
}

}  // namespace vsa
