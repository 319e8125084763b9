// The step selector's rules, kept free of Win32 so the unit tests can reach them.
#pragma once
#include <cstdint>

namespace vsa {

// Decimal digits, or "0x"/"0X" and hex digits (an empty rest is 0). Empty or any other
// character: rejected. No sign and no limit; long numbers wrap around in 32 bits.
inline bool ParseNumber(const char* text, uint32_t* value) {
  if (!text || !*text) return false;
  uint32_t v = 0;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    for (const char* p = text + 2; *p; ++p) {
      uint32_t digit;
      if (*p >= '0' && *p <= '9') digit = *p - '0';
      else if (*p >= 'a' && *p <= 'f') digit = *p - 'a' + 10;
      else if (*p >= 'A' && *p <= 'F') digit = *p - 'A' + 10;
      else return false;
      v = v * 16u + digit;
    }
  } else {
    for (const char* p = text; *p; ++p) {
      if (*p < '0' || *p > '9') return false;
      v = v * 10u + static_cast<uint32_t>(*p - '0');
    }
  }
  *value = v;
  return true;
}

// Fills table (16 entries) with the ascending steps for a sample rate: 1, r/2000, r/1000,
// ..., r/10, r/4, r/2, r; the leading 1 only when r/2000 is not 1 already. Returns the count.
inline int MakeStepTable(int32_t rate, int32_t* table) {
  static const int32_t kDivisors[] = {10, 20, 30, 40, 50, 100, 200, 300, 400, 500, 1000, 2000};
  int32_t candidates[16];
  int count = 0;
  candidates[count++] = rate;
  candidates[count++] = rate >> 1;
  candidates[count++] = rate >> 2;
  for (int32_t d : kDivisors) candidates[count++] = rate / d;
  if (rate / 2000 != 1) candidates[count++] = 1;
  for (int i = 0; i < count; ++i) table[i] = candidates[count - 1 - i];
  return count;
}

// The selector index a click leads to. position + delta is the control's own proposal;
// with a typed step in force the click moves to the nearest table entry beyond it instead.
inline int ChooseStepIndex(const int32_t* table, int count, uint32_t customStep, int position,
                           int delta) {
  int index = position + delta;
  if (customStep == 0) {
    if (delta < 0 && index < 0) index = 0;
    if (delta > 0 && index >= count) index = count - 1;
  } else if (delta < 0) {
    for (int i = count - 1; i >= 0; --i) {
      if (static_cast<uint32_t>(table[i]) < customStep) return i;
    }
  } else if (delta > 0) {
    for (int i = 0; i < count; ++i) {
      if (static_cast<uint32_t>(table[i]) > customStep) return i;
    }
  }
  // Never index outside the table, whatever the control proposed.
  if (index < 0) index = 0;
  if (index >= count) index = count - 1;
  return index;
}

}  // namespace vsa
