// Little-endian loads and stores for the file layouts the program reads and writes
// (RIFF WAVE, BMP), independent of the host's byte order.
#pragma once
#include <cstdint>

namespace vsa {

inline uint32_t GetLe16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }
inline uint32_t GetLe32(const uint8_t* p) { return GetLe16(p) | (GetLe16(p + 2) << 16); }

inline void PutLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
  PutLe16(p, v & 0xFFFF);
  PutLe16(p + 2, v >> 16);
}

// Bits per sample as the WAVE readers derive it from the block align. A width that does
// not fit the 16-bit field saturates, so it can never alias a real width (block align
// 8194 on one channel would wrap to 16).
inline uint16_t BitsFromBlockAlign(uint32_t blockAlign, uint32_t channels) {
  const uint32_t bits = (blockAlign / channels) * 8;
  return static_cast<uint16_t>(bits > 0xFFFF ? 0xFFFF : bits);
}

}  // namespace vsa
