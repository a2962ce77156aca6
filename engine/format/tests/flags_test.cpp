// Flag-word code lists: the two conversions and their round trips.
#include "format_support.h"

#include <random>
#include <vector>

namespace {

std::vector<int32_t> set_bits(uint32_t w) {
  int n = 0;
  int32_t list[16] = {};
  list_set_bits(&n, list, w);
  return std::vector<int32_t>(list + 1, list + 1 + n);
}

std::vector<int32_t> flag_codes(int32_t w) {
  int n = 0;
  static int32_t list[2001];
  list_flag_codes(&n, list, w);
  return std::vector<int32_t>(list + 1, list + 1 + n);
}

TEST(FlagLists, RegionBitNumbersByCase) {
  struct Case {
    uint32_t word;
    std::vector<int32_t> numbers;
  } cases[] = {
      {0, {0}},
      {0x1, {1}},
      {0x400, {11}},
      {0x800, {0}},  // bit 11 is never listed
      {0x1800, {12}},
      {0x7FF, {1, 2, 3, 4, 5, 6, 7, 8, 9}},  // cut after nine
      {0x40000000, {30}},
      {0x80000000, {0}},
  };
  for (const Case& c : cases) EXPECT_EQ(set_bits(c.word), c.numbers) << std::hex << c.word;
  EXPECT_EQ(bit_code_to_mask(0), 0u);
  EXPECT_EQ(bit_code_to_mask(11), 0x400u);
  EXPECT_EQ(bit_code_to_mask(12), 0x1000u);
  EXPECT_EQ(bit_code_to_mask(30), 0x40000000u);
  EXPECT_EQ(bit_code_to_mask(31), 0u);
  EXPECT_EQ(bit_code_to_mask(-1), 0u);
}

TEST(FlagLists, WordFlagCodesByCase) {
  struct Case {
    int32_t word;
    std::vector<int32_t> codes;
  } cases[] = {
      {0, {32}},
      {0x200, {32}},  // not a listed bit
      {0x1, {33}},
      {0x8000 | 0x100000, {47, 48}},  // 0x100000 is listed before 0x8000
      {0x4000 | 0x400 | 0x1, {33, 42, 46}},
      {-4, {3}},
      {-(1 << 30), {31}},
      {-7, {1, 2, 3}},
  };
  for (const Case& c : cases) EXPECT_EQ(flag_codes(c.word), c.codes) << c.word;
  EXPECT_EQ(flag_code_to_mask(32), 0);
  EXPECT_EQ(flag_code_to_mask(0), 0);
  EXPECT_EQ(flag_code_to_mask(3), -4);
  EXPECT_EQ(flag_code_to_mask(48), 0x8000);
  EXPECT_EQ(flag_code_to_mask(49), 0);
  EXPECT_EQ(flag_codes(INT32_MIN), std::vector<int32_t>{32});
}

// Out as a list, back as the OR of the masks: exact for non-negative words
// (listed bits only) and for single-bit negative words.
TEST(FlagLists, RoundTripsKeepWhatTheListsCarry) {
  std::mt19937 rng(7);
  constexpr uint32_t kListed = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 |
                               0x400 | 0x800 | 0x1000 | 0x2000 | 0x4000 | 0x100000 | 0x8000;
  for (int i = 0; i < 2000; ++i) {
    int32_t w = int32_t(rng() & 0x7FFFFFFF);
    int32_t back = 0;
    for (int32_t c : flag_codes(w)) back |= flag_code_to_mask(c);
    EXPECT_EQ(uint32_t(back), uint32_t(w) & kListed);
    int k = int(rng() % 31);
    int32_t neg = -(int32_t(1) << k);
    back = 0;
    for (int32_t c : flag_codes(neg)) back |= flag_code_to_mask(c);
    EXPECT_EQ(back, neg);

    uint32_t r = rng();
    uint32_t rb = 0;
    for (int32_t n : set_bits(r)) rb |= bit_code_to_mask(n);
    // The lowest nine listable bits survive.
    uint32_t want = 0;
    int kept = 0;
    for (int b = 0; b <= 30 && kept < 9; ++b)
      if (b != 11 && (r & (1u << b))) want |= 1u << b, ++kept;
    EXPECT_EQ(rb, want);
  }
}

}  // namespace
