// The platform layer against the Windows calls it stands in for.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/platform.h"

using namespace vsa;

// Our Shift-JIS table, which the native build uses too, is the system's code page 932.
TEST(PathTextWin32, ShiftJisLeadBytesAreTheSystems) {
  for (int b = 0; b < 256; ++b)
    EXPECT_EQ(IsLeadByte(kCodePageShiftJis, static_cast<uint8_t>(b)), IsDBCSLeadByteEx(932, static_cast<BYTE>(b)) != 0)
        << "byte " << b;
  // Paths are in the code page of the A calls.
  EXPECT_EQ(PathCodePage(), GetACP());
  for (int b = 0; b < 256; ++b)
    EXPECT_EQ(IsLeadByte(GetACP(), static_cast<uint8_t>(b)), IsDBCSLeadByte(static_cast<BYTE>(b)) != 0) << "byte " << b;
}
