// Saves the raster as an 8-bit bottom-up BMP file.
#pragma once

namespace vsa {

// The window's save: writes the file, tells nobody how it went.
void ExportBitmap(const char* path);
// The same file; true only when the raster exists, the file opened and every byte was
// written (vsatool reports failures). With no raster nothing is created; a file that could
// not be written whole is deleted.
bool SaveRasterBitmap(const char* path);

}  // namespace vsa
