// The settings dialog's range check: the bounds, the texts it accepts and the limit.
#include <gtest/gtest.h>

#include "app/settings_rules.h"

namespace {

TEST(SettingsRules, RangeNeedsOneToLimitWithLowBelowHigh) {
  struct Case {
    const char* low;
    const char* high;
    int32_t limit;
    bool accepted;
  };
  // Both bounds are inclusive for their own end: low may be 1 and high may equal the limit, but
  // 440..440 is refused because low must be below high. 4294967396 is 2^32 + 100 and does not fit
  // an int32_t.
  const Case cases[] = {
      {"100", "5000", 22050, true},   {"1", "22050", 22050, true},   {"1", "2", 22050, true},
      {"0", "5000", 22050, false},    {"5000", "100", 22050, false}, {"440", "440", 22050, false},
      {"1", "22051", 22050, false},   {"1", "24000", 24000, true},   {"20", "4001", 4000, false},
      {" 100 ", "5000", 22050, true}, {"", "5000", 22050, false},    {"100", "", 22050, false},
      {"-5", "5000", 22050, false},   {"1e3", "5000", 22050, false}, {"10 0", "5000", 22050, false},
      {"100", "0x1000", 22050, false}, {"100", "4294967396", 22050, false},
      {"100", "000000005000", 22050, false}, {"0100", "5000", 22050, true},
  };
  for (const Case& c : cases) {
    // -7 can be no accepted bound, so finding it afterwards shows that the outputs were not
    // written.
    int32_t low = -7, high = -7;
    EXPECT_EQ(vsa::CheckRange(c.low, c.high, c.limit, &low, &high), c.accepted) << c.low << ".." << c.high;
    // The stored values must be what ParseHertz makes of the same texts, so " 100 " and "0100"
    // both store 100.
    if (c.accepted) {
      int32_t lo = 0, hi = 0;
      ASSERT_TRUE(vsa::ParseHertz(c.low, &lo));
      ASSERT_TRUE(vsa::ParseHertz(c.high, &hi));
      EXPECT_EQ(low, lo);
      EXPECT_EQ(high, hi);
    } else {
      EXPECT_EQ(low, -7) << "a rejected range must not be stored";
      EXPECT_EQ(high, -7);
    }
  }
  int32_t low, high;
  EXPECT_FALSE(vsa::CheckRange(nullptr, "5000", 22050, &low, &high));
}

TEST(SettingsRules, LimitIsHalfTheOpenSourcesRate) {
  EXPECT_EQ(vsa::RangeLimitHz(0, 0), 22050);
  EXPECT_EQ(vsa::RangeLimitHz(0, 96000), 22050);  // closed: the rate is stale
  // Half the rate in whole hertz, rounded down: 11025 gives 5512, not 5512.5.
  EXPECT_EQ(vsa::RangeLimitHz(1000, 48000), 24000);
  EXPECT_EQ(vsa::RangeLimitHz(1000, 11025), 5512);
}

}  // namespace
