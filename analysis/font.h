// The built-in label font: 12 pixels high, variable pitch, printable ASCII (32..126).
// Every label the painter draws is ASCII, so this is all the raster needs.
#pragma once
#include <cstdint>

namespace vsa {

const int kFontHeight = 12;

// Advance in pixels of one character: its ink columns plus one blank column. Characters
// outside 32..126 are drawn as '?'.
int GlyphAdvance(char c);
// Row `row` (0 = top) of the glyph: bit x set means column x is ink.
uint32_t GlyphRow(char c, int row);
// Sum of the advances of the first `length` characters.
int TextWidth(const char* text, int length);
// False if a glyph sheet is malformed (rows of unequal width or a wrong glyph count).
bool FontIsWellFormed();

}  // namespace vsa
