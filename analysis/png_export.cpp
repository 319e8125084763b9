// The PNG writer: signature, IHDR, PLTE for palette images, any text chunks, the deflated
// rows in IDAT chunks of at most one output buffer each, IEND. Rows are deflated one at a
// time, so memory is a few rows plus zlib's state whatever the picture's size; or in blocks
// of rows on several threads, each with a block of input and output and a zlib state.
#include "analysis/png_export.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "analysis/raster.h"
#include "platform/platform.h"

namespace vsa {
namespace {

const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
const uint32_t kChunkDataBytes = 1 << 16;  // deflate output gathered per IDAT chunk
// PNG's own limit on either side.
const int32_t kMaxSide = 0x7FFFFFFF;

enum { COLOUR_RGB = 2, COLOUR_PALETTE = 3 };
enum { FILTER_NONE = 0, FILTER_SUB = 1, FILTER_UP = 2, FILTER_AVERAGE = 3, FILTER_PAETH = 4, FILTER_ADAPTIVE = 5 };

void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

struct PngWriter {
  FileHandle file;
  bool ok;                // false after the first failed write
  z_stream zs;
  bool zsOpen;
  uint8_t* out;           // kChunkDataBytes of deflate output not yet written
  uint8_t* filtered[5];   // the current row under each filter, filter byte first
  size_t bytesPerRow;     // without the filter byte
  int bytesPerPixel;
  int filter;             // the filter of every row, or FILTER_ADAPTIVE
};

void Put(PngWriter* w, const void* data, uint32_t bytes) {
  if (w->ok && WriteFile(w->file, data, bytes) != bytes) w->ok = false;
}

void PutChunk(PngWriter* w, const char* type, const uint8_t* data, uint32_t bytes) {
  uint8_t head[8];
  PutBe32(head, bytes);
  memcpy(head + 4, type, 4);
  uint32_t crc = static_cast<uint32_t>(crc32(0L, head + 4, 4));
  if (bytes > 0) crc = static_cast<uint32_t>(crc32(crc, data, bytes));
  uint8_t tail[4];
  PutBe32(tail, crc);
  Put(w, head, 8);
  if (bytes > 0) Put(w, data, bytes);
  Put(w, tail, 4);
}

// Hands `bytes` of input to deflate (flush Z_FINISH at the end), writing an IDAT chunk
// whenever the output buffer fills.
bool Deflate(PngWriter* w, const uint8_t* data, size_t bytes, int flush) {
  w->zs.next_in = const_cast<Bytef*>(data);
  w->zs.avail_in = static_cast<uInt>(bytes);
  for (;;) {
    int rc = deflate(&w->zs, flush);
    if (rc == Z_STREAM_ERROR) return false;
    if (w->zs.avail_out == 0 || (flush == Z_FINISH && rc == Z_STREAM_END)) {
      uint32_t have = kChunkDataBytes - w->zs.avail_out;
      if (have > 0) PutChunk(w, "IDAT", w->out, have);
      w->zs.next_out = w->out;
      w->zs.avail_out = kChunkDataBytes;
      if (!w->ok) return false;
    }
    if (flush == Z_FINISH) {
      if (rc == Z_STREAM_END) return true;
    } else if (w->zs.avail_in == 0 && w->zs.avail_out != 0) {
      return true;
    }
  }
}

// ---- Text chunks ----

bool KeywordFits(const char* k) {
  if (k == nullptr) return false;
  size_t n = 0;
  for (; k[n] != 0; ++n) {
    if (k[n] < 32 || k[n] > 126) return false;
    if (k[n] == ' ' && (n == 0 || k[n - 1] == ' ')) return false;
  }
  return n >= 1 && n <= 79 && k[n - 1] != ' ';
}

// Printable ASCII and line feeds: Latin-1 that every reader shows as meant.
bool IsPlainText(const char* t) {
  for (; *t; ++t)
    if ((*t < 32 || *t > 126) && *t != '\n') return false;
  return true;
}

// Well-formed UTF-8 (shortest forms, no surrogates), no controls but the line feed.
bool IsUtf8Text(const char* text) {
  const uint8_t* t = reinterpret_cast<const uint8_t*>(text);
  while (*t) {
    const uint8_t c = *t;
    if (c < 0x80) {
      if ((c < 32 && c != '\n') || c == 127) return false;
      ++t;
      continue;
    }
    const int more = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : -1;
    if (more < 0) return false;
    uint32_t code = c & (0x3F >> more);
    for (int i = 1; i <= more; ++i) {
      if ((t[i] & 0xC0) != 0x80) return false;
      code = code << 6 | (t[i] & 0x3F);
    }
    const uint32_t least = more == 1 ? 0x80 : more == 2 ? 0x800 : 0x10000;
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || (code >= 0x80 && code < 0xA0))
      return false;
    t += 1 + more;
  }
  return true;
}

// tEXt: keyword, 0, text. iTXt: keyword, 0, not compressed, method 0, no language, no
// translated keyword, text.
void PutText(PngWriter* w, const PngText& t) {
  const bool plain = IsPlainText(t.text);
  const size_t keyword = strlen(t.keyword), text = strlen(t.text);
  const size_t head = keyword + (plain ? 1 : 5);
  if (text > 0x7FFFFFFF - head) {
    w->ok = false;
    return;
  }
  uint8_t* data = static_cast<uint8_t*>(malloc(head + text + 1));
  if (data == nullptr) {
    w->ok = false;
    return;
  }
  memcpy(data, t.keyword, keyword);
  memset(data + keyword, 0, head - keyword);
  memcpy(data + head, t.text, text);
  PutChunk(w, plain ? "tEXt" : "iTXt", data, static_cast<uint32_t>(head + text));
  free(data);
}

uint8_t Paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// The row under one filter, into filtered[type]; returns the sum of magnitudes of the
// filtered bytes, or a sum of at least `enough` once it is known to be that large.
uint32_t ApplyFilter(PngWriter* w, int type, const uint8_t* row, const uint8_t* above, uint32_t enough) {
  const size_t n = w->bytesPerRow;
  const size_t bpp = static_cast<size_t>(w->bytesPerPixel);
  uint8_t* f = w->filtered[type];
  f[0] = static_cast<uint8_t>(type);
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    int x = row[i];
    int a = i >= bpp ? row[i - bpp] : 0;
    int b = above ? above[i] : 0;
    int c = (i >= bpp && above) ? above[i - bpp] : 0;
    int predicted = 0;
    switch (type) {
      case FILTER_SUB: predicted = a; break;
      case FILTER_UP: predicted = b; break;
      case FILTER_AVERAGE: predicted = (a + b) >> 1; break;
      case FILTER_PAETH: predicted = Paeth(a, b, c); break;
      default: break;
    }
    uint8_t v = static_cast<uint8_t>(x - predicted);
    f[1 + i] = v;
    sum += v < 128 ? v : 256 - v;
    if (sum >= enough) break;  // already worse than the best so far
  }
  return sum;
}

// The row to deflate: under the writer's filter, or under whichever filter leaves the
// smallest sum of magnitudes (the usual heuristic).
const uint8_t* FilterRow(PngWriter* w, const uint8_t* row, const uint8_t* above) {
  if (w->filter == FILTER_NONE) {
    memcpy(w->filtered[FILTER_NONE] + 1, row, w->bytesPerRow);
    w->filtered[FILTER_NONE][0] = FILTER_NONE;
    return w->filtered[FILTER_NONE];
  }
  if (w->filter == FILTER_UP) {
    // The analysis pictures' filter, in a loop the compiler can vectorise.
    uint8_t* f = w->filtered[FILTER_UP];
    f[0] = FILTER_UP;
    if (above == nullptr) {
      memcpy(f + 1, row, w->bytesPerRow);
    } else {
      uint8_t* __restrict out = f + 1;
      const uint8_t* __restrict now = row;
      const uint8_t* __restrict before = above;
      const size_t n = w->bytesPerRow;
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(now[i] - before[i]);
    }
    return f;
  }
  if (w->filter != FILTER_ADAPTIVE) {
    ApplyFilter(w, w->filter, row, above, 0xFFFFFFFFu);
    return w->filtered[w->filter];
  }
  uint32_t best = 0xFFFFFFFFu;
  int bestType = 0;
  for (int type = FILTER_NONE; type <= FILTER_PAETH; ++type) {
    const uint32_t sum = ApplyFilter(w, type, row, above, best);
    if (sum < best) {
      best = sum;
      bestType = type;
    }
  }
  return w->filtered[bestType];
}

// ---- Rows deflated in blocks on several threads ----
// The rows are cut into blocks of a size fixed by the row length alone, each deflated on
// its own (primed with the 32 KiB of rows before it, so little is lost) and ended on a
// byte boundary with a sync flush, the last one with the stream's end; the blocks joined
// in order are one deflate stream, the same bytes for any number of threads.
const size_t kBlockBytes = 1 << 17;  // rows of about this much input to a block
const size_t kWindowBytes = 1 << 15;
const int kMostBlockWorkers = 8;  // each holds about half a megabyte

struct BlockWorker {
  z_stream zs;
  bool zsOpen;
  uint8_t* input;   // the rows before the block (the dictionary) and the block's own rows
  uint8_t* output;
  size_t outputBytes;  // room in output
  size_t produced;     // bytes of the current block in output
  uint32_t adler;      // of the block's own rows
  size_t ownBytes;
  bool ok;
};

struct BlockJob {
  const uint8_t* pixels;  // top row
  ptrdiff_t rowStep;
  int32_t height;
  size_t rowBytes;     // with the filter byte
  int32_t blockRows;
  int32_t blocks;
  int32_t firstBlock;  // of the current round; worker i takes firstBlock + i
  BlockWorker* workers;
};

// Rows first .. end - 1 as the stream holds them: filter byte 0, then the indices.
size_t PutRows(const BlockJob& job, int32_t first, int32_t end, uint8_t* out) {
  uint8_t* p = out;
  for (int32_t y = first; y < end; ++y) {
    *p++ = FILTER_NONE;
    memcpy(p, job.pixels + job.rowStep * static_cast<ptrdiff_t>(y), job.rowBytes - 1);
    p += job.rowBytes - 1;
  }
  return static_cast<size_t>(p - out);
}

void DeflateBlock(void* arg, int index) {
  BlockJob* job = static_cast<BlockJob*>(arg);
  BlockWorker& k = job->workers[index];
  const int32_t block = job->firstBlock + index;
  k.produced = 0;
  k.ownBytes = 0;
  if (block >= job->blocks) return;
  k.ok = false;
  const int32_t first = block * job->blockRows;
  const int32_t end = first + job->blockRows < job->height ? first + job->blockRows : job->height;
  const int32_t windowRows = static_cast<int32_t>((kWindowBytes + job->rowBytes - 1) / job->rowBytes);
  const int32_t before = first - windowRows > 0 ? first - windowRows : 0;
  const size_t prefix = PutRows(*job, before, first, k.input);
  k.ownBytes = PutRows(*job, first, end, k.input + prefix);
  const size_t window = prefix < kWindowBytes ? prefix : kWindowBytes;
  if (deflateReset(&k.zs) != Z_OK) return;
  if (window > 0 &&
      deflateSetDictionary(&k.zs, k.input + prefix - window, static_cast<uInt>(window)) != Z_OK)
    return;
  k.zs.next_in = k.input + prefix;
  k.zs.avail_in = static_cast<uInt>(k.ownBytes);
  k.zs.next_out = k.output;
  k.zs.avail_out = static_cast<uInt>(k.outputBytes);
  const bool last = end == job->height;
  const int rc = deflate(&k.zs, last ? Z_FINISH : Z_SYNC_FLUSH);
  // The room is deflate's own bound and more, so all of it fits in one call.
  if (k.zs.avail_in != 0 || k.zs.avail_out == 0 || (last ? rc != Z_STREAM_END : rc != Z_OK)) return;
  k.produced = k.outputBytes - k.zs.avail_out;
  k.adler = static_cast<uint32_t>(adler32(1L, k.input + prefix, static_cast<uInt>(k.ownBytes)));
  k.ok = true;
}

// Compressed bytes into IDAT chunks of at most kChunkDataBytes, through w->out.
void PutIdatBytes(PngWriter* w, const uint8_t* data, size_t bytes) {
  while (bytes > 0 && w->ok) {
    const size_t held = kChunkDataBytes - w->zs.avail_out;
    size_t take = kChunkDataBytes - held;
    if (take > bytes) take = bytes;
    memcpy(w->out + held, data, take);
    w->zs.avail_out -= static_cast<uInt>(take);
    data += take;
    bytes -= take;
    if (w->zs.avail_out == 0) {
      PutChunk(w, "IDAT", w->out, kChunkDataBytes);
      w->zs.avail_out = kChunkDataBytes;
    }
  }
}

void ShutBlockWorkers(BlockWorker* workers, int count) {
  for (int i = 0; i < count; ++i) {
    if (workers[i].zsOpen) deflateEnd(&workers[i].zs);
    free(workers[i].input);
    free(workers[i].output);
  }
  free(workers);
}

// The image data of a palette image: the zlib header, the blocks in order, the checksum.
bool DeflateInBlocks(PngWriter* w, const uint8_t* pixels, int32_t height, ptrdiff_t rowStep, int threads) {
  BlockJob job;
  job.pixels = pixels;
  job.rowStep = rowStep;
  job.height = height;
  job.rowBytes = w->bytesPerRow + 1;
  job.blockRows = static_cast<int32_t>(kBlockBytes / job.rowBytes);
  if (job.blockRows < 1) job.blockRows = 1;
  job.blocks = static_cast<int32_t>((static_cast<int64_t>(height) + job.blockRows - 1) / job.blockRows);
  int count = threads < 1 ? 1 : threads;
  if (count > kMostBlockWorkers) count = kMostBlockWorkers;
  if (count > job.blocks) count = job.blocks;
  const int32_t windowRows = static_cast<int32_t>((kWindowBytes + job.rowBytes - 1) / job.rowBytes);
  const size_t inputBytes = (static_cast<size_t>(windowRows) + job.blockRows) * job.rowBytes;
  job.workers = static_cast<BlockWorker*>(calloc(static_cast<size_t>(count), sizeof(BlockWorker)));
  if (job.workers == nullptr) return false;
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    BlockWorker& k = job.workers[i];
    // Raw deflate at zlib's default level, as the one-stream writer uses.
    k.zsOpen = deflateInit2(&k.zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    k.input = static_cast<uint8_t*>(malloc(inputBytes));
    k.outputBytes = k.zsOpen ? deflateBound(&k.zs, static_cast<uLong>(job.blockRows * job.rowBytes)) + 64 : 0;
    k.output = static_cast<uint8_t*>(malloc(k.outputBytes ? k.outputBytes : 1));
    ok = k.zsOpen && k.input != nullptr && k.output != nullptr;
  }
  // 0x78 0x9C: deflate with a 32 KiB window at the default level, no preset dictionary.
  static const uint8_t kZlibHeader[2] = {0x78, 0x9C};
  if (ok) PutIdatBytes(w, kZlibHeader, 2);
  uint32_t adler = 1;
  for (job.firstBlock = 0; ok && w->ok && job.firstBlock < job.blocks; job.firstBlock += count) {
    RunOnWorkers(count, DeflateBlock, &job);
    for (int i = 0; i < count && ok; ++i) {
      const BlockWorker& k = job.workers[i];
      if (job.firstBlock + i >= job.blocks) break;
      ok = k.ok;
      if (!ok) break;
      PutIdatBytes(w, k.output, k.produced);
      adler = static_cast<uint32_t>(adler32_combine(adler, k.adler, static_cast<z_off_t>(k.ownBytes)));
    }
  }
  ShutBlockWorkers(job.workers, count);
  if (!ok || !w->ok) return false;
  uint8_t tail[4];
  PutBe32(tail, adler);
  PutIdatBytes(w, tail, 4);
  const uint32_t held = kChunkDataBytes - w->zs.avail_out;
  if (held > 0) PutChunk(w, "IDAT", w->out, held);
  w->zs.avail_out = kChunkDataBytes;
  return w->ok;
}

void ShutWriter(PngWriter* w) {
  if (w->zsOpen) deflateEnd(&w->zs);
  w->zsOpen = false;
  free(w->out);
  for (uint8_t*& f : w->filtered) free(f);
  w->out = nullptr;
  // A close that fails can lose what was written: the picture is not whole then.
  if (w->file != kInvalidFile && !CloseFile(w->file)) w->ok = false;
  w->file = kInvalidFile;
}

// threads 0: the rows through one deflate stream; 1 or more: in blocks on that many
// threads (palette images only).
bool WritePng(const char* path, const uint8_t* pixels, int32_t width, int32_t height, ptrdiff_t rowStep,
              int colourType, const uint8_t (*palette)[3], int colourCount, const PngText* texts, int textCount,
              const PngCompression& how, int threads) {
  if (path == nullptr || pixels == nullptr) return false;
  if (textCount < 0 || (textCount > 0 && texts == nullptr)) return false;
  for (int i = 0; i < textCount; ++i)
    if (!PngTextFits(texts[i])) return false;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return false;
  const int bytesPerPixel = colourType == COLOUR_RGB ? 3 : 1;
  if (static_cast<size_t>(width) > (static_cast<size_t>(-1) - 1) / 3) return false;
  if (colourType == COLOUR_PALETTE && (palette == nullptr || colourCount < 1 || colourCount > 256)) return false;
  if (threads > 0 && colourType != COLOUR_PALETTE) return false;
  const int filter = colourType == COLOUR_RGB ? FILTER_ADAPTIVE : how.paletteFilter;
  if (filter < FILTER_NONE || filter > FILTER_ADAPTIVE) return false;

  PngWriter w;
  memset(&w, 0, sizeof w);
  w.file = kInvalidFile;
  w.ok = true;
  w.bytesPerPixel = bytesPerPixel;
  w.bytesPerRow = static_cast<size_t>(width) * bytesPerPixel;
  w.filter = filter;
  w.out = static_cast<uint8_t*>(malloc(kChunkDataBytes));
  bool memoryOk = w.out != nullptr;
  for (int i = FILTER_NONE; i <= FILTER_PAETH; ++i) {
    if (filter != FILTER_ADAPTIVE && i != filter) continue;
    w.filtered[i] = static_cast<uint8_t*>(malloc(w.bytesPerRow + 1));
    memoryOk = memoryOk && w.filtered[i] != nullptr;
  }
  if (!memoryOk || deflateInit2(&w.zs, how.level, Z_DEFLATED, 15, 8, how.strategy) != Z_OK) {
    ShutWriter(&w);
    return false;
  }
  w.zsOpen = true;
  w.zs.next_out = w.out;
  w.zs.avail_out = kChunkDataBytes;

  w.file = CreateFileForWrite(path);
  if (w.file == kInvalidFile) {
    ShutWriter(&w);
    return false;
  }
  Put(&w, kSignature, sizeof kSignature);
  uint8_t header[13];
  PutBe32(header, static_cast<uint32_t>(width));
  PutBe32(header + 4, static_cast<uint32_t>(height));
  header[8] = 8;  // bits per sample or index
  header[9] = static_cast<uint8_t>(colourType);
  header[10] = 0;  // deflate
  header[11] = 0;  // adaptive filtering
  header[12] = 0;  // no interlace
  PutChunk(&w, "IHDR", header, sizeof header);
  if (colourType == COLOUR_PALETTE) {
    uint8_t table[256 * 3];
    for (int i = 0; i < colourCount; ++i) memcpy(table + 3 * i, palette[i], 3);
    PutChunk(&w, "PLTE", table, static_cast<uint32_t>(3 * colourCount));
  }
  for (int i = 0; i < textCount; ++i) PutText(&w, texts[i]);
  bool ok = w.ok;
  if (threads > 0) {
    ok = ok && DeflateInBlocks(&w, pixels, height, rowStep, threads);
  } else {
    const uint8_t* above = nullptr;
    for (int32_t y = 0; y < height && ok; ++y) {
      const uint8_t* row = pixels + rowStep * static_cast<ptrdiff_t>(y);
      ok = Deflate(&w, FilterRow(&w, row, above), w.bytesPerRow + 1, Z_NO_FLUSH);
      above = row;
    }
    ok = ok && Deflate(&w, nullptr, 0, Z_FINISH);
  }
  if (ok) PutChunk(&w, "IEND", nullptr, 0);
  ShutWriter(&w);
  ok = ok && w.ok;
  if (!ok) DeleteFileAt(path);
  return ok;
}

// The raster's whole colour table and its rows, top row first.
bool WriteRasterPng(const Raster& r, const char* path, const PngText* texts, int textCount, const PngCompression& how,
                    int threads) {
  if (r.info == nullptr || r.bits == nullptr || r.width <= 0 || r.height <= 0) return false;
  uint8_t palette[256][3];
  for (int i = 0; i < 256; ++i) {
    palette[i][0] = r.colours[4 * i + 2];
    palette[i][1] = r.colours[4 * i + 1];
    palette[i][2] = r.colours[4 * i + 0];
  }
  // Bottom-up memory: the top row is the last one stored.
  const uint8_t* top = r.bits + static_cast<ptrdiff_t>(r.height - 1) * r.stride;
  return WritePng(path, top, r.width, r.height, -static_cast<ptrdiff_t>(r.stride), COLOUR_PALETTE, palette, 256, texts,
                  textCount, how, threads);
}

}  // namespace

const PngCompression kDefaultPngCompression = {6, Z_DEFAULT_STRATEGY, FILTER_NONE};
// Runs only, of the rows less the row above: as small as the default, in a third of the time.
const PngCompression kLinePictureCompression = {1, Z_RLE, FILTER_UP};

bool WritePalettePng(const char* path, const uint8_t* pixels, int32_t width, int32_t height, ptrdiff_t rowStep,
                     const uint8_t (*palette)[3], int colourCount) {
  return WritePng(path, pixels, width, height, rowStep, COLOUR_PALETTE, palette, colourCount, nullptr, 0,
                  kDefaultPngCompression, 0);
}

bool WriteRgbPng(const char* path, const uint8_t* pixels, int32_t width, int32_t height, ptrdiff_t rowStep) {
  return WritePng(path, pixels, width, height, rowStep, COLOUR_RGB, nullptr, 0, nullptr, 0, kDefaultPngCompression, 0);
}

bool PngTextFits(const PngText& text) {
  return KeywordFits(text.keyword) && text.text != nullptr && IsUtf8Text(text.text);
}

bool SaveRasterPng(const char* path) { return SaveRasterPng(GetRaster(), path); }

bool SaveRasterPng(const Raster& raster, const char* path) {
  return WriteRasterPng(raster, path, nullptr, 0, kDefaultPngCompression, 0);
}

bool SaveAnalysisPng(const Raster& raster, const char* path) {
  return WriteRasterPng(raster, path, nullptr, 0, kLinePictureCompression, 0);
}

bool SaveRasterPngWithText(const char* path, const PngText* texts, int textCount) {
  return SaveRasterPngWithText(GetRaster(), path, texts, textCount);
}

bool SaveRasterPngWithText(const Raster& raster, const char* path, const PngText* texts, int textCount) {
  return WriteRasterPng(raster, path, texts, textCount, kDefaultPngCompression, 0);
}

bool SaveRasterPngOnThreads(const char* path, const PngText* texts, int textCount, int threads) {
  return WriteRasterPng(GetRaster(), path, texts, textCount, kDefaultPngCompression, threads < 1 ? 1 : threads);
}

}  // namespace vsa
