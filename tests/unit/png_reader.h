// A small independent PNG reader for the tests: chunk CRCs, inflate through zlib, every
// filter type undone, text chunks (tEXt and uncompressed iTXt) read back. Only the 8-bit
// palette and RGB forms the program writes.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vsa_test {

struct PngTextChunk {
  std::string type;  // "tEXt" or "iTXt"
  std::string keyword, text;
};

struct DecodedPng {
  bool ok = false;
  std::string error;
  uint32_t width = 0, height = 0;
  int colourType = -1;
  std::vector<uint8_t> palette;  // R, G, B per entry
  std::vector<uint8_t> pixels;   // rows top first, unfiltered
  int idatChunks = 0;
  std::vector<PngTextChunk> texts;  // in file order
  int textsAfterPixels = 0;         // text chunks after the first IDAT

  // The text of the first chunk with this keyword; null when there is none.
  const std::string* Text(const std::string& keyword) const {
    for (const PngTextChunk& t : texts)
      if (t.keyword == keyword) return &t.text;
    return nullptr;
  }
};

// Most significant byte first: 00 00 01 02 gives 258. The top two bytes are widened before the
// shift because a byte promoted to int and shifted by 24 could run into the sign bit.
inline uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | p[2] << 8 | p[3];
}

// Works on a copy, so the result keeps whatever was decoded before the failure, such as the size
// or earlier text chunks.
inline DecodedPng Fail(DecodedPng d, const std::string& why) {
  d.ok = false;
  d.error = why;
  return d;
}

// A tEXt or iTXt chunk's fields; an empty error when they are well formed.
inline std::string ReadTextChunk(const std::string& type, const uint8_t* data, uint32_t length, PngTextChunk* out) {
  const char* p = reinterpret_cast<const char*>(data);
  const std::string all(p, length);
  const size_t zero = all.find('\0');
  // The index of the first zero byte is also the keyword's length, so this accepts 1 to 79 bytes
  // and refuses a chunk with no terminator.
  if (zero == std::string::npos || zero == 0 || zero > 79) return type + " keyword";
  out->type = type;
  out->keyword = all.substr(0, zero);
  if (type == "tEXt") {
    out->text = all.substr(zero + 1);
    if (out->text.find('\0') != std::string::npos) return "zero byte in tEXt text";
    return "";
  }
  // iTXt: compression flag and method, language tag, translated keyword, text.
  if (length < zero + 3) return "iTXt too short";
  if (data[zero + 1] != 0 || data[zero + 2] != 0) return "compressed iTXt";
  const size_t language = all.find('\0', zero + 3);
  // A missing language terminator is passed on as npos; adding 1 to it would wrap to 0 and search
  // again from the keyword.
  const size_t translated = language == std::string::npos ? language : all.find('\0', language + 1);
  if (translated == std::string::npos) return "iTXt fields";
  out->text = all.substr(translated + 1);
  if (out->text.find('\0') != std::string::npos) return "zero byte in iTXt text";
  return "";
}

inline DecodedPng DecodePng(const std::vector<uint8_t>& f) {
  DecodedPng d;
  static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (f.size() < 8 || memcmp(f.data(), sig, 8) != 0) return Fail(d, "signature");
  std::vector<uint8_t> compressed;
  size_t at = 8;
  bool ended = false;
  int chunkIndex = 0;
  while (!ended) {
    // A chunk takes 12 bytes besides its data: length, type and CRC, 4 each. The position never
    // passes the file's end, so the subtraction cannot wrap. A file without IEND also stops here.
    if (f.size() - at < 12) return Fail(d, "truncated chunk");
    uint32_t length = Be32(&f[at]);
    if (f.size() - at - 12 < length) return Fail(d, "chunk past the end");
    std::string type(reinterpret_cast<const char*>(&f[at + 4]), 4);
    const uint8_t* data = &f[at + 8];
    // The CRC covers type and data but not the length field, so the first call's result seeds the
    // second.
    uint32_t crc = static_cast<uint32_t>(crc32(crc32(0L, &f[at + 4], 4), data, length));
    if (crc != Be32(data + length)) return Fail(d, "CRC of " + type);
    if (chunkIndex == 0 && type != "IHDR") return Fail(d, "IHDR not first");
    if (type == "IHDR") {
      if (length != 13) return Fail(d, "IHDR length");
      d.width = Be32(data);
      d.height = Be32(data + 4);
      // Bit depth must be 8, and compression, filter method and interlace 0, so the rows below can
      // be read in plain order.
      if (data[8] != 8 || data[10] != 0 || data[11] != 0 || data[12] != 0) return Fail(d, "IHDR fields");
      d.colourType = data[9];
    } else if (type == "PLTE") {
      // At most 256 entries of 3 bytes.
      if (length % 3 != 0 || length == 0 || length > 768) return Fail(d, "PLTE length");
      d.palette.assign(data, data + length);
    } else if (type == "IDAT") {
      // One zlib stream may be split between IDAT chunks at any byte, so the pieces are joined
      // here and inflated only after the loop.
      compressed.insert(compressed.end(), data, data + length);
      ++d.idatChunks;
    } else if (type == "tEXt" || type == "iTXt") {
      PngTextChunk text;
      const std::string why = ReadTextChunk(type, data, length, &text);
      if (!why.empty()) return Fail(d, why);
      d.texts.push_back(text);
      if (d.idatChunks > 0) ++d.textsAfterPixels;
    } else if (type == "IEND") {
      ended = true;
    }
    at += 12 + length;
    ++chunkIndex;
  }
  if (at != f.size()) return Fail(d, "bytes after IEND");
  // Bytes per pixel, which is also how far back the filters find the left neighbour.
  const int bpp = d.colourType == 2 ? 3 : d.colourType == 3 ? 1 : 0;
  if (bpp == 0) return Fail(d, "colour type");
  if (d.colourType == 3 && d.palette.empty()) return Fail(d, "no palette");
  const size_t rowBytes = static_cast<size_t>(d.width) * bpp;
  // Each row has a filter byte in front. The spare byte at the end lets a stream one byte too long
  // inflate and then fail the size check: 2 x 2 RGB expects 14 bytes in a buffer of 15.
  std::vector<uint8_t> raw((rowBytes + 1) * d.height + 1);
  uLongf rawLength = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &rawLength, compressed.data(), static_cast<uLong>(compressed.size())) != Z_OK)
    return Fail(d, "inflate");
  if (rawLength != (rowBytes + 1) * d.height) return Fail(d, "inflated size");
  d.pixels.assign(rowBytes * d.height, 0);
  for (uint32_t y = 0; y < d.height; ++y) {
    const uint8_t* in = &raw[y * (rowBytes + 1)];
    uint8_t* out = &d.pixels[y * rowBytes];
    // Filters predict from finished pixels, not from filtered input, so rows must be undone top to
    // bottom. Neighbours outside the picture count as 0.
    const uint8_t* up = y > 0 ? out - rowBytes : nullptr;
    for (size_t i = 0; i < rowBytes; ++i) {
      int a = i >= static_cast<size_t>(bpp) ? out[i - bpp] : 0;
      int b = up ? up[i] : 0;
      int c = (up && i >= static_cast<size_t>(bpp)) ? up[i - bpp] : 0;
      int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
      // Picks the neighbour closest to a + b - c, with ties going to a, then b. For a = 10, b =
      // 20, c = 12, p is 18 and the distances are 8, 2 and 6, so b wins.
      int paeth = (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
      int pred[5] = {0, a, b, (a + b) / 2, paeth};
      // Has to come before the lookup, as pred has only entries 0 to 4.
      if (in[0] > 4) return Fail(d, "filter type");
      // The sum wraps modulo 256: 250 + 10 is stored as 4.
      out[i] = static_cast<uint8_t>(in[1 + i] + pred[in[0]]);
    }
  }
  d.ok = true;
  return d;
}

}  // namespace vsa_test
