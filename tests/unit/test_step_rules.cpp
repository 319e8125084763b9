// The step selector's rules: number parsing, the step table and the selector moves.
#include <gtest/gtest.h>

#include <vector>

#include "app/step_rules.h"

namespace {

using vsa::ChooseStepIndex;
using vsa::MakeStepTable;
using vsa::ParseNumber;

TEST(StepRules, ParseNumberAcceptsDecimalAndHexOnly) {
  struct Case {
    const char* text;
    bool accepted;
    uint32_t value;
  };
  const Case cases[] = {
      {"1000", true, 1000},     {"0", true, 0},          {"007", true, 7},
      {"0x1F", true, 31},       {"0XfF", true, 255},     {"0x", true, 0},
      {"", false, 0},           {"-5", false, 0},        {"+5", false, 0},
      {"12a", false, 0},        {"0x1G", false, 0},      {" 1", false, 0},
      {"4294967296", true, 0},  {"4294967297", true, 1}, {"0x100000001", true, 1},
  };
  for (const Case& c : cases) {
    uint32_t value = 12345;
    EXPECT_EQ(ParseNumber(c.text, &value), c.accepted) << c.text;
    EXPECT_EQ(value, c.accepted ? c.value : 12345u) << c.text;
  }
  uint32_t value = 9;
  EXPECT_FALSE(ParseNumber(nullptr, &value));
  EXPECT_EQ(value, 9u);
}

TEST(StepRules, TableFor44100AndItsDefaultEntry) {
  int32_t table[16];
  int count = MakeStepTable(44100, table);
  std::vector<int32_t> got(table, table + count);
  std::vector<int32_t> want = {1,   22,   44,   88,   110,  147,   220,   441,
                               882, 1102, 1470, 2205, 4410, 11025, 22050, 44100};
  EXPECT_EQ(got, want);
  EXPECT_EQ(table[count - 9], 441);  // the selector's starting entry: 10 ms
}

TEST(StepRules, TableLeavesOutASecondOneWhenRateOver2000IsOne) {
  int32_t table[16];
  int count = MakeStepTable(2000, table);
  ASSERT_EQ(count, 15);
  EXPECT_EQ(table[0], 1);
  EXPECT_EQ(table[1], 2);
  EXPECT_EQ(table[14], 2000);
  count = MakeStepTable(8000, table);
  ASSERT_EQ(count, 16);
  EXPECT_EQ(table[0], 1);
  EXPECT_EQ(table[1], 4);
  EXPECT_EQ(table[count - 9], 80);
}

TEST(StepRules, SelectorMovesWithAndWithoutTypedStep) {
  int32_t table[16];
  int count = MakeStepTable(44100, table);
  struct Case {
    uint32_t custom;
    int position, delta, index;
  };
  const Case cases[] = {
      {0, 7, 1, 8},       // plain up
      {0, 7, -1, 6},      // plain down
      {0, 0, -1, 0},      // at the bottom
      {0, 15, 1, 15},     // at the top
      {1000, 7, 1, 9},    // 1000 typed: up gives 1102
      {1000, 7, -1, 8},   // down gives 882
      {441, 3, 1, 8},     // the entry above, wherever the selector was
      {441, 3, -1, 6},    // the entry below
      {50000, 7, 1, 8},   // nothing above: the control's own proposal
      {1, 0, -1, 0},      // nothing below, proposal below the table: kept inside
      {50000, 15, 1, 15}, // nothing above, proposal past the table: kept inside
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseStepIndex(table, count, c.custom, c.position, c.delta), c.index)
        << "custom " << c.custom << " position " << c.position << " delta " << c.delta;
  }
}

}  // namespace
