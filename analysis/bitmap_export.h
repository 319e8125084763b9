// Saves the raster as an 8-bit bottom-up BMP file.
#pragma once

namespace vsa {

struct Raster;

// The window's save: the picture is written beside path and moved into place once whole.
// False when that fails (LastFileError says why, unless there was no raster); an earlier
// file at path is then left as it was and nothing else is left behind.
bool ExportBitmap(const char* path);
// The file itself, written at path; true only when the raster exists, the file opened and
// every byte was written. With no raster nothing is created; a file that could not be
// written whole is deleted.
bool SaveRasterBitmap(const char* path);
// The same for any raster (a batch worker's).
bool SaveRasterBitmap(const Raster& raster, const char* path);

}  // namespace vsa
