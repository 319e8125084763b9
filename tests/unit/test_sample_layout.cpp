// The accepted WAVE formats, the layout picked for a file, and the per-sample reads at the
// edges of every width.
#include "audio/sample_layout.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

using namespace vsa;

namespace {

// Fills in the header fields by hand on a reader with no file open, so a case can hold values that
// contradict each other, such as 16-bit samples with a block align of 0. The channel count is
// fixed at 1 and the kind defaults to 1.
WaveFileReader Format(uint32_t tag, uint32_t rate, uint32_t align, uint16_t bits, uint32_t kind = 1) {
  WaveFileReader r;
  ResetWaveFile(&r);
  r.formatTag = tag;
  r.sampleRate = rate;
  r.blockAlign = align;
  r.bitsPerSample = bits;
  r.sampleKind = kind;
  r.channels = 1;
  return r;
}

TEST(SampleLayout, AcceptedFormatsAndTheirLayouts) {
  struct Case {
    const char* label;
    WaveFileReader reader;
    bool accepted;
    SampleLayout layout;
  } cases[] = {
      {"8-bit PCM at 8000 Hz", Format(1, 8000, 1, 8), true, LAYOUT_U8},
      {"16-bit PCM", Format(1, 44100, 2, 16), true, LAYOUT_S16},
      {"24-bit extensible", Format(0xFFFE, 48000, 3, 24), true, LAYOUT_S24},
      {"32-bit PCM", Format(1, 96000, 4, 32, 1), true, LAYOUT_S32},
      {"32-bit float", Format(3, 44100, 4, 32, 3), true, LAYOUT_F32},
      {"32-bit extensible of another kind reads as float", Format(0xFFFE, 44100, 4, 32, 0), true, LAYOUT_F32},
      {"16-bit data marked float reads as integers", Format(3, 44100, 2, 16, 3), true, LAYOUT_S16},
      {"7999 Hz", Format(1, 7999, 2, 16), false, LAYOUT_S16},
      {"block align 0", Format(1, 44100, 0, 16), false, LAYOUT_S16},
      {"ADPCM tag", Format(2, 44100, 2, 16), false, LAYOUT_S16},
      {"MPEG tag", Format(0x55, 44100, 2, 16), false, LAYOUT_S16},
      {"12 bits", Format(1, 44100, 2, 12), false, LAYOUT_NONE},
      {"40 bits", Format(1, 44100, 5, 40), false, LAYOUT_NONE},
      {"0 bits", Format(1, 44100, 1, 0), false, LAYOUT_NONE},
      {"saturated width", Format(1, 44100, 8193, 0xFFFF), false, LAYOUT_NONE},
  };
  // The two answers are checked apart because neither follows from the other: 7999 Hz is refused
  // yet still maps to LAYOUT_S16, while 12 bits is refused and maps to LAYOUT_NONE. At 32 bits the
  // kind settles integer or float; at 16 bits kind 3 still reads as integers.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(SampleFormatAccepted(c.reader), c.accepted);
    EXPECT_EQ(SampleLayoutOf(c.reader), c.layout);
  }
}

TEST(SampleLayout, ReadsAtTheEdgesOfEveryWidth) {
  // One byte in front, so no read may count on an aligned address.
  struct Case {
    // Bytes not listed in a case are zero. Samples are little-endian, so 0x34 0x12 reads as
    // 0x1234. One-byte samples are offset by 128, 0x00 giving -128 and 0x80 giving 0; the wider
    // ones are two's complement.
    uint8_t bytes[5];
    int width;
    int32_t value;
  } cases[] = {
      {{0, 0x00}, 1, -128},
      {{0, 0x80}, 1, 0},
      {{0, 0xFF}, 1, 127},
      {{0, 0x00, 0x80}, 2, -32768},
      {{0, 0xFF, 0x7F}, 2, 32767},
      {{0, 0xFF, 0xFF}, 2, -1},
      {{0, 0x34, 0x12}, 2, 0x1234},
      {{0, 0x00, 0x00, 0x80}, 3, -8388608},
      {{0, 0xFF, 0xFF, 0x7F}, 3, 8388607},
      {{0, 0xFF, 0xFF, 0xFF}, 3, -1},
      {{0, 0x56, 0x34, 0x12}, 3, 0x123456},
      {{0, 0x00, 0x00, 0x00, 0x80}, 4, INT32_MIN},
      {{0, 0xFF, 0xFF, 0xFF, 0x7F}, 4, INT32_MAX},
      {{0, 0xFF, 0xFF, 0xFF, 0xFF}, 4, -1},
      {{0, 0x78, 0x56, 0x34, 0x12}, 4, 0x12345678},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " bytes, value " << c.value);
    const uint8_t* p = c.bytes + 1;
    switch (c.width) {
      case 1: EXPECT_EQ(ReadU8Sample(p), c.value); break;
      case 2: EXPECT_EQ(ReadS16Sample(p), c.value); break;
      case 3: EXPECT_EQ(ReadS24Sample(p), c.value); break;
      default: EXPECT_EQ(ReadS32Sample(p), c.value); break;
    }
  }
  const struct {
    uint8_t bytes[5];
    float value;
  } floats[] = {{{0, 0x00, 0x00, 0x80, 0x3F}, 1.0f},
                {{0, 0x00, 0x00, 0x00, 0xBF}, -0.5f},
                {{0, 0x00, 0x00, 0x80, 0x7F}, INFINITY},
                {{0, 0x01, 0x00, 0x00, 0x00}, 1.4e-45f}};
  // Exact equality holds because the bytes are the value's own bit pattern: 00 00 80 3F is
  // 0x3F800000, or 1.0. The last row is the smallest denormal, which would compare as 0 if it were
  // flushed.
  for (const auto& f : floats) EXPECT_EQ(ReadF32Sample(f.bytes + 1), f.value);
  // A NaN compares unequal even to itself, so it needs isnan and cannot be a row of the table
  // above.
  const uint8_t nan[4] = {0x00, 0x00, 0xC0, 0x7F};
  EXPECT_TRUE(std::isnan(ReadF32Sample(nan)));
}

}  // namespace
