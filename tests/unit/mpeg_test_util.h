// Helpers shared by the MPEG decoder tests: a bit writer for hand-built frames, the 16-bit
// references, sample-by-sample differences, and libmpg123 as a reference decoder.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace vsa_test {

// Most-significant-bit-first writer.
struct BitWriter {
  std::vector<uint8_t> bytes;
  int bits = 0;
  void Put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bits % 8 == 0) bytes.push_back(0);
      if ((v >> i) & 1) bytes.back() |= uint8_t(0x80 >> (bits % 8));
      ++bits;
    }
  }
};

// Raw signed 16-bit little-endian samples.
std::vector<int16_t> ReadPcm(const std::string& path);

struct Diff {
  double rms = 0;
  double max = 0;
  size_t count = 0;
};

// Our 16-bit output against a reference of 16-bit integers (refScale 1) or of floats of
// full scale 1 (refScale 32768), from sample `from` over the shorter of the two.
template <typename T>
Diff Compare(const std::vector<int16_t>& ours, const std::vector<T>& ref, double refScale = 1.0,
             size_t from = 0) {
  Diff d;
  const size_t n = std::min(ours.size(), ref.size());
  double sum = 0;
  for (size_t i = from; i < n; ++i) {
    double e = ours[i] - double(ref[i]) * refScale;
    sum += e * e;
    d.max = std::max(d.max, std::fabs(e));
  }
  d.count = n > from ? n - from : 0;
  d.rms = d.count ? std::sqrt(sum / double(d.count)) : 0;
  return d;
}

#ifdef VSA_HAVE_MPG123
// libmpg123's float output (full scale 1) of a whole stream: gapless trimming off and a tag
// frame decoded as audio, so that it lines up frame for frame with ours. With gapless,
// libmpg123's own gapless decoding instead (the tag frame left out, delay and padding cut).
std::vector<float> Mpg123Decode(const std::vector<uint8_t>& bytes, int* channels, bool gapless = false);
#endif

}  // namespace vsa_test
