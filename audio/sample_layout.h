// Which WAVE files the analysis and the spectrogram take, and how one sample's bytes
// become a number: one rule and one read per layout for both, so the window and the
// whole-file picture never disagree about a file. The scaling is each caller's own.
#pragma once
#include <cstdint>
#include <cstring>

#include "audio/wave_reader.h"

namespace vsa {

// The width in bytes picks the integer layout; 32-bit data is float unless marked integer.
enum SampleLayout {
  LAYOUT_NONE = 0,  // a width the readers do not take
  LAYOUT_U8,        // unsigned, 128 is silence
  LAYOUT_S16,
  LAYOUT_S24,
  LAYOUT_S32,
  LAYOUT_F32,
};

// Integer PCM of 8, 16, 24 or 32 bits or 32-bit float (format tag 1, 3 or extensible),
// 8000 frames a second or more, and a frame of at least one byte.
bool SampleFormatAccepted(const WaveFileReader& reader);

// The layout of the reader's samples by its width and kind; LAYOUT_NONE for a width
// other than 1 to 4 whole bytes.
SampleLayout SampleLayoutOf(const WaveFileReader& reader);

// One little-endian sample at p, as the integer it holds (8-bit ones centred on 0).
inline int32_t ReadU8Sample(const uint8_t* p) { return static_cast<int32_t>(p[0]) - 128; }

inline int32_t ReadS16Sample(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

inline int32_t ReadS24Sample(const uint8_t* p) {
  int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
  if (v & 0x800000) v -= 0x1000000;
  return v;
}

inline uint32_t ReadLe32Sample(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

inline int32_t ReadS32Sample(const uint8_t* p) { return static_cast<int32_t>(ReadLe32Sample(p)); }

// The bits as they are: NaN and infinities are the caller's to tame.
inline float ReadF32Sample(const uint8_t* p) {
  const uint32_t u = ReadLe32Sample(p);
  float f;
  memcpy(&f, &u, sizeof f);
  return f;
}

}  // namespace vsa
