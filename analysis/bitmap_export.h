// Saves the raster as an 8-bit bottom-up BMP file.
#pragma once

namespace vsa {

void ExportBitmap(const char* path);

}  // namespace vsa
