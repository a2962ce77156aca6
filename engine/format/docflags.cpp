// docflags.cpp: the two flag words of the document records as lists of
// small integers, one integer field per set bit.
//
//   region flag word ('t' from field 13):  list_set_bits, bit_code_to_mask
//   word flag word ('v'):                  list_flag_codes, flag_code_to_mask
#include <format/format.h>

namespace {

// Word flag bits in the order they are listed, with their codes 33..48.
struct FlagCode {
  uint32_t bit;
  int32_t code;
};
constexpr FlagCode kFlagCodes[] = {
    {0x1, 33},    {0x2, 34},    {0x4, 35},     {0x8, 36},      {0x10, 37},    {0x20, 38},
    {0x40, 39},   {0x80, 40},   {0x100, 41},   {0x400, 42},    {0x800, 43},   {0x1000, 44},
    {0x2000, 45}, {0x4000, 46}, {0x100000, 47}, {0x8000, 48},
};

constexpr int kMaxSetBits = 9;
constexpr int kMaxFlagCodes = 2000;

}  // namespace

void list_set_bits(int* count, int32_t* list, uint32_t flags) {
  int n = 0;
  for (int bit = 0; bit <= 30 && n < kMaxSetBits; ++bit) {
    if (bit == 11 || !(flags & (1u << bit))) continue;
    list[++n] = bit <= 10 ? bit + 1 : bit;
  }
  if (n == 0) list[++n] = 0;
  *count = n;
}

uint32_t bit_code_to_mask(int32_t number) {
  if (number >= 1 && number <= 11) return 1u << (number - 1);
  if (number >= 12 && number <= 30) return 1u << number;
  return 0;
}

void list_flag_codes(int* count, int32_t* list, int32_t flags) {
  int n = 0;
  if (flags >= 0) {
    for (const FlagCode& f : kFlagCodes)
      if ((uint32_t(flags) & f.bit) && n < kMaxFlagCodes) list[++n] = f.code;
  } else {
    // -w of INT32_MIN does not fit; its magnitude has bit 31 only, which
    // lists nothing.
    uint32_t w = uint32_t(0) - uint32_t(flags);
    for (int k = 0; k <= 30; ++k)
      if (w & (1u << k)) list[++n] = k + 1;
  }
  if (n == 0) list[++n] = 32;
  *count = n;
}

int32_t flag_code_to_mask(int32_t code) {
  for (const FlagCode& f : kFlagCodes)
    if (f.code == code) return int32_t(f.bit);
  if (code >= 1 && code <= 31) return int32_t(uint32_t(0) - (uint32_t(1) << (code - 1)));
  return 0;
}
