// The bitmap export: file header, info header, the 256-entry table, then the pixel rows
// bottom row first, each padded with zeros to a multiple of four bytes.
#include "analysis/bitmap_export.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "analysis/raster.h"
#include "platform/byte_order.h"
#include "platform/output_file.h"
#include "platform/platform.h"

namespace vsa {

bool SaveRasterBitmap(const char* path) { return SaveRasterBitmap(GetRaster(), path); }

bool SaveRasterBitmap(const Raster& r, const char* path) {
  // No raster (its creation failed): leave any existing file alone instead of writing
  // an empty picture over it.
  if (r.info == nullptr || r.bits == nullptr || r.width <= 0 || r.height <= 0) return false;
  const uint32_t bitsPerPixel = 8;
  const uint32_t coloursUsed = 256;
  const uint32_t bytesPerRow = bitsPerPixel / 8 * static_cast<uint32_t>(r.width);
  const uint32_t stride = (bytesPerRow + 3) & ~3u;
  const uint32_t height = static_cast<uint32_t>(r.height);

  FileHandle file = CreateFileForWrite(path);
  if (file == kInvalidFile) return false;
  uint8_t* row = static_cast<uint8_t*>(calloc(stride, 1));
  if (row == nullptr) {
    CloseFile(file);
    return false;
  }

  uint8_t header[54];
  memset(header, 0, sizeof header);
  header[0] = 'B';
  header[1] = 'M';
  PutLe32(header + 2, 0);  // file size: left 0, readers go by the offset below
  PutLe32(header + 10, 54 + 4 * coloursUsed);
  PutLe32(header + 14, 40);
  PutLe32(header + 18, static_cast<uint32_t>(r.width));
  PutLe32(header + 22, height);
  PutLe16(header + 26, 1);
  PutLe16(header + 28, bitsPerPixel);
  PutLe32(header + 30, 0);
  PutLe32(header + 34, height * stride);
  PutLe32(header + 46, coloursUsed);
  PutLe32(header + 50, 0);

  bool ok = WriteFile(file, header, sizeof header) == sizeof header;
  uint8_t table[1024];
  for (uint32_t i = 0; i < coloursUsed; ++i) {
    memcpy(table + 4 * i, r.colours + 4 * i, 3);
    table[4 * i + 3] = 0;
  }
  ok = WriteFile(file, table, sizeof table) == sizeof table && ok;
  // Memory order is already bottom row first; rows laid out as the file has them go in
  // one write.
  if (static_cast<uint32_t>(r.stride) == stride) {
    ok = WriteFile(file, r.bits, height * stride) == height * stride && ok;
  } else {
    for (uint32_t y = 0; y < height && ok; ++y) {
      memcpy(row, r.bits + static_cast<size_t>(y) * r.stride, bytesPerRow);
      ok = WriteFile(file, row, stride) == stride && ok;
    }
  }
  if (!CloseFile(file)) ok = false;
  free(row);
  // A picture cut short (a full disk) is not left behind as if it were one.
  if (!ok) DeleteFileAt(path);
  return ok;
}

bool ExportBitmap(const char* path) {
  std::string temp;
  if (!ReserveBeside(path, &temp)) return false;
  if (!SaveRasterBitmap(temp.c_str())) {
    DeleteFileAt(temp.c_str());  // an empty reserved name when there was no raster
    return false;
  }
  return MoveIntoPlace(temp, path);
}

}  // namespace vsa
