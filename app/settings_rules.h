// The settings dialog's checks, kept free of Win32 so the unit tests can reach them.
#pragma once
#include <cstdint>

namespace vsa {

// The highest frequency a custom range may reach: half the open source's sample rate, or
// 22050 Hz while nothing is open.
inline int32_t RangeLimitHz(uint64_t dataBytes, uint32_t sampleRate) {
  return dataBytes != 0 && sampleRate != 0 ? static_cast<int32_t>(sampleRate / 2) : 22050;
}

// A frequency typed into the dialog: decimal digits only, spaces around them allowed,
// at most nine digits (no wrap-around). False for anything else.
inline bool ParseHertz(const char* text, int32_t* value) {
  if (!text) return false;
  while (*text == ' ') ++text;
  int32_t v = 0;
  int digits = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    if (++digits > 9) return false;
    v = v * 10 + (*text - '0');
  }
  while (*text == ' ') ++text;
  if (digits == 0 || *text != 0) return false;
  *value = v;
  return true;
}

// True when both texts are frequencies with 1 <= low < high <= limit.
inline bool CheckRange(const char* lowText, const char* highText, int32_t limit, int32_t* low, int32_t* high) {
  int32_t lo = 0, hi = 0;
  if (!ParseHertz(lowText, &lo) || !ParseHertz(highText, &hi)) return false;
  if (lo < 1 || lo >= hi || hi > limit) return false;
  *low = lo;
  *high = hi;
  return true;
}

}  // namespace vsa
