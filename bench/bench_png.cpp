// Deflate settings for the render's palette pictures: every zlib level 1..9 under the
// default, filtered and RLE strategies, with the PNG row filters none, sub, up, Paeth and
// the adaptive choice, on real pictures of a sweep and noise. Each setting runs in turn
// with the writer's setting on the same pictures; printed are the medians of 7 pairs of the
// time ratio and the size ratio against it (below 1: faster, smaller).
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/analysis_state.h"
#include "analysis/painter.h"
#include "analysis/png_export.h"
#include "analysis/raster.h"
#include "platform/platform.h"

namespace {

// Values 0 to 4 are the type bytes that PNG puts in front of each row, and FilterRow writes them
// out as they stand. 5 is not a PNG type: it only makes Compress call AdaptiveRow, so it must not
// reach FilterRow.
enum { FILTER_NONE = 0, FILTER_SUB = 1, FILTER_UP = 2, FILTER_PAETH = 4, FILTER_ADAPTIVE = 5 };

// Twenty seconds of 44.1 kHz 16-bit stereo: a swept tone left, noise right.
bool WriteTestWave(const std::string& path) {
  const uint32_t frames = 882000, rate = 44100;
  std::vector<uint8_t> f;
  // Appends the low bytes first, as WAV wants its numbers: put(44100, 4) gives 44 AC 00 00 in
  // hexadecimal.
  auto put = [&f](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  f.insert(f.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out the first 8 bytes of the file: 36 bytes of remaining header plus
  // 882000 * 4 of samples, 3528036.
  put(36 + frames * 4, 4);
  f.insert(f.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(16, 4);
  // Format 1 is plain PCM. The fields after it must agree with each other: 2 channels of 16 bits
  // make 4 bytes a frame and 176400 bytes a second.
  put(1, 2);
  put(2, 2);
  put(rate, 4);
  put(rate * 4, 4);
  put(4, 2);
  put(16, 2);
  f.insert(f.end(), {'d', 'a', 't', 'a'});
  put(frames * 4, 4);
  uint32_t seed = 12345;
  double phase = 0;
  for (uint32_t j = 0; j < frames; ++j) {
    // The phase is summed step by step, so the tone climbs from 50 to nearly 15050 Hz without a
    // jump in the wave.
    phase += 2 * M_PI * (50.0 + 15000.0 * j / frames) / rate;
    put(static_cast<uint16_t>(static_cast<int16_t>(20000 * std::sin(phase))), 2);
    seed = seed * 1664525u + 1013904223u;
    // The subtraction wraps in unsigned arithmetic and the cast to 16 bits restores the sign; only
    // then is the value halved. Top bits 0 give -32768 and so -16384, top bits 65535 give 16383.
    put(static_cast<uint16_t>(static_cast<int16_t>((seed >> 16) - 32768) / 2), 2);
  }
  FILE* out = fopen(path.c_str(), "wb");
  if (!out) return false;
  bool ok = fwrite(f.data(), 1, f.size(), out) == f.size();
  // fclose comes first in the condition, so the file is closed even after a short write, and an
  // error while flushing also counts as failure.
  return fclose(out) == 0 && ok;
}

struct Picture {
  std::vector<uint8_t> rows;  // top row first, width bytes each
  int width, height;
};

// Picks the neighbour closest to left + above - upper left; ties go to left, then above, as PNG
// prescribes. With a = 10, b = 20, c = 15 the estimate is 15, the distances are 5, 5 and 0, and c
// wins.
uint8_t Paeth(int a, int b, int c) {
  int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Writes n + 1 bytes, the type and then the differences. Neighbours outside the picture count as
// 0, and above is null for the top row. One byte is one pixel here, so the left neighbour is
// simply the byte before.
void FilterRow(int type, const uint8_t* row, const uint8_t* above, int n, uint8_t* out) {
  out[0] = static_cast<uint8_t>(type);
  for (int i = 0; i < n; ++i) {
    const int a = i > 0 ? row[i - 1] : 0, b = above ? above[i] : 0, c = i > 0 && above ? above[i - 1] : 0;
    const int predicted = type == FILTER_SUB ? a : type == FILTER_UP ? b : type == FILTER_PAETH ? Paeth(a, b, c) : 0;
    // The difference wraps modulo 256, which a PNG reader undoes by adding: 3 - 5 is stored as
    // 254.
    out[1 + i] = static_cast<uint8_t>(row[i] - predicted);
  }
}

// The row under the filter of the smallest sum of magnitudes.
void AdaptiveRow(const uint8_t* row, const uint8_t* above, int n, std::vector<uint8_t>* tries, uint8_t* out) {
  // Type 3 is PNG's average filter, tried only here. On equal sums the earlier type in this list
  // stays, because a later one must be strictly smaller.
  const int types[] = {FILTER_NONE, FILTER_SUB, FILTER_UP, 3, FILTER_PAETH};
  uint32_t best = 0xFFFFFFFFu;
  for (int type : types) {
    uint8_t* t = tries->data();
    if (type == 3) {
      t[0] = 3;
      // The sum of both neighbours is formed as an int before halving, so it keeps its ninth bit;
      // 5 and 8 predict 6.
      for (int i = 0; i < n; ++i) t[1 + i] = static_cast<uint8_t>(row[i] - (((i > 0 ? row[i - 1] : 0) + (above ? above[i] : 0)) >> 1));
    } else {
      FilterRow(type, row, above, n, t);
    }
    uint32_t sum = 0;
    // Each byte counts as a signed difference, so 254 adds 2, not 254. The type byte at index 0 is
    // left out.
    for (int i = 1; i <= n; ++i) sum += t[i] < 128 ? t[i] : 256 - t[i];
    if (sum < best) {
      best = sum;
      memcpy(out, t, static_cast<size_t>(n) + 1);
    }
  }
}

// Deflates every picture as the writer does, row by row; returns the compressed bytes.
size_t Compress(const std::vector<Picture>& pictures, int level, int strategy, int filter) {
  // The compressed data is only counted: each deflate call overwrites the same buffer.
  std::vector<uint8_t> out(1 << 16), row, tries;
  size_t total = 0;
  for (const Picture& p : pictures) {
    z_stream zs;
    // Zeroed allocator fields make zlib use its own memory functions.
    memset(&zs, 0, sizeof zs);
    if (deflateInit2(&zs, level, Z_DEFLATED, 15, 8, strategy) != Z_OK) return 0;
    row.resize(static_cast<size_t>(p.width) + 1);
    tries.resize(row.size());
    // One pass beyond the last row: it brings no input and only finishes the stream.
    for (int y = 0; y <= p.height; ++y) {
      const bool last = y == p.height;
      if (!last) {
        const uint8_t* r = p.rows.data() + static_cast<size_t>(y) * p.width;
        const uint8_t* above = y > 0 ? r - p.width : nullptr;
        if (filter == FILTER_ADAPTIVE)
          AdaptiveRow(r, above, p.width, &tries, row.data());
        else
          FilterRow(filter, r, above, p.width, row.data());
      }
      zs.next_in = row.data();
      zs.avail_in = last ? 0 : static_cast<uInt>(row.size());
      int rc;
      // A full output buffer may mean that more is waiting, so deflate is called again. The
      // finishing pass also repeats until zlib reports the end of the stream.
      do {
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
        total += out.size() - zs.avail_out;
      } while (zs.avail_out == 0 || (last && rc != Z_STREAM_END));
    }
    deflateEnd(&zs);
  }
  return total;
}

// Elapsed time for filtering and deflating together, as both depend on the setting.
double Seconds(const std::vector<Picture>& pictures, int level, int strategy, int filter, size_t* bytes) {
  const auto start = std::chrono::steady_clock::now();
  *bytes = Compress(pictures, level, strategy, filter);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, since sorting reorders it. v must not be empty; of 7 values the fourth is
// returned.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  char folder[1024];
  if (!vsa::GetTempFolder(folder, sizeof folder)) return 1;
  const std::string wave = std::string(folder) + "vsa-bench-png.wav";
  if (!WriteTestWave(wave)) return 1;
  vsa::AnalysisState analysis;
  vsa::Canvas canvas;
  memset(&canvas, 0, sizeof canvas);
  vsa::InitAnalysis(&analysis);
  if (!vsa::CreateRaster(&canvas, 636, 324, 8)) return 1;
  vsa::SetFixedColours(&canvas);
  vsa::ResizeRaster(&canvas, vsa::STANDARD_VIEW_WIDTH, vsa::STANDARD_VIEW_HEIGHT);
  if (!vsa::OpenAnalysis(&analysis, wave.c_str())) return 1;
  std::vector<Picture> pictures;
  const vsa::Raster& r = canvas.raster;
  // Positions advance by 22050 up to 859950, which stays below the wave's 882000 frames.
  for (int k = 0; k < 40; ++k) {
    vsa::SetPosition(&analysis, static_cast<int64_t>(k) * 22050);
    vsa::Repaint(&analysis, &canvas);
    Picture p;
    p.width = r.width;
    p.height = r.height;
    for (int y = 0; y < r.height; ++y) {
      // The raster holds its bottom row first and PNG wants the top one first, so rows are taken
      // in reverse. Only width bytes are copied, without the rest of the stride.
      const uint8_t* row = r.bits + static_cast<size_t>(r.height - 1 - y) * r.stride;
      p.rows.insert(p.rows.end(), row, row + r.width);
    }
    pictures.push_back(p);
  }
  // The pictures are copies of the pixels, so the analysis, raster and wave can go before any
  // timing starts.
  vsa::FreeAnalysis(&analysis);
  vsa::DestroyRaster(&canvas);
  vsa::DeleteFileAt(wave.c_str());

  const int reference[3] = {vsa::kDefaultPngCompression.level, vsa::kDefaultPngCompression.strategy,
                           vsa::kDefaultPngCompression.paletteFilter};
  size_t referenceBytes = 0;
  // The time of this run is dropped; it supplies the byte count for the heading and runs the code
  // once before the timed pairs.
  Seconds(pictures, reference[0], reference[1], reference[2], &referenceBytes);
  printf("%zu pictures of %dx%d; the setting before: level %d, strategy %d, filter %d: %.0f bytes a picture\n",
         pictures.size(), r.width == 0 ? 636 : pictures[0].width, pictures[0].height, reference[0], reference[1],
         reference[2], static_cast<double>(referenceBytes) / pictures.size());
  printf("%-6s %-9s %-9s %10s %10s\n", "level", "strategy", "filter", "time", "size");
  const struct {
    int value;
    const char* name;
  } strategies[] = {{Z_DEFAULT_STRATEGY, "default"}, {Z_FILTERED, "filtered"}, {Z_RLE, "rle"}};
  const struct {
    int value;
    const char* name;
  } filters[] = {{FILTER_NONE, "none"}, {FILTER_SUB, "sub"}, {FILTER_UP, "up"}, {FILTER_PAETH, "paeth"},
                 {FILTER_ADAPTIVE, "adaptive"}};
  for (const auto& strategy : strategies) {
    // The RLE strategy looks for runs only: its level changes nothing but the set-up.
    const int levels = strategy.value == Z_RLE ? 1 : 9;
    for (int level = 1; level <= levels; ++level) {
      for (const auto& filter : filters) {
        std::vector<double> times, sizes;
        // Setting and reference run back to back, so a slow spell of the machine tends to hit
        // both. The 19 level and strategy combinations with 5 filters make 95 rows, each from 14
        // passes over all pictures.
        for (int pair = 0; pair < 7; ++pair) {
          size_t bytes = 0, refBytes = 0;
          const double t = Seconds(pictures, level, strategy.value, filter.value, &bytes);
          const double ref = Seconds(pictures, reference[0], reference[1], reference[2], &refBytes);
          times.push_back(t / ref);
          sizes.push_back(static_cast<double>(bytes) / refBytes);
        }
        printf("%-6s %-9s %-9s %10.3f %10.3f\n", strategy.value == Z_RLE ? "any" : std::to_string(level).c_str(),
               strategy.name, filter.name, Median(times), Median(sizes));
      }
    }
  }
  // This comes from another constant than the reference setting above, and the measurements do not
  // influence it.
  const vsa::PngCompression& chosen = vsa::kLinePictureCompression;
  printf("the render's pictures are written with level %d, strategy %d, filter %d\n", chosen.level, chosen.strategy,
         chosen.paletteFilter);
  return 0;
}
