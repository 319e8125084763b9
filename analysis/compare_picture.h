// The picture of a comparison: both average spectra in an upper panel, their difference
// B - A on a scale of its own in a lower one, a linear frequency axis shared by both (an
// encoder's cut-off is an edge in the top octave, which a linear axis gives half the
// width), a legend, and a title with the file names and the lag.
#pragma once
#include <cstddef>
#include <cstdint>

#include "analysis/compare.h"

namespace vsa {

enum { COMPARE_PICTURE_WIDTH = 1000, COMPARE_PICTURE_HEIGHT = 620 };

// The colour-table entries of the traces (the fixed colours 0..7 and white stay).
enum { COMPARE_COLOUR_A = 8, COMPARE_COLOUR_B = 9, COMPARE_COLOUR_DIFFERENCE = 10 };

struct ComparePicture {
  int32_t width, height;  // COMPARE_PICTURE_WIDTH x HEIGHT or more, up to 8192
  const char* nameA;      // the file names in codePage: what the font lacks shows as '?'
  const char* nameB;
  uint32_t codePage;
  const char* summary;    // the lag and the gain, after the names in the title
  const char* details;    // the second line: format and what the average covers
  uint32_t sampleRate;
};

// Where the drawing put things, for the tests: plot areas (origin top-left) and the dB at
// their top and bottom rows.
struct CompareLayout {
  int32_t left, plotWidth;
  int32_t spectrumTop, spectrumHeight;
  int32_t differenceTop, differenceHeight;
  double spectrumTopDb, spectrumBottomDb;
  double differenceTopDb, differenceBottomDb;
};

// Creates the raster at the picture's size and draws everything; false when the size is
// out of range or memory is short. layout may be null.
bool DrawComparison(const ComparePicture& picture, const CompareLevels& levels, CompareLayout* layout);

// text with every character the font cannot draw (anything but printable ASCII, a
// multi-byte character of codePage as a whole) as one '?', into out (size bytes,
// terminated, cut at a whole character).
void CompareDrawableText(const char* text, uint32_t codePage, char* out, size_t size);

}  // namespace vsa
