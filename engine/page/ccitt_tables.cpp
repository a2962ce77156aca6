// ccitt_tables.cpp: the T.4 code words and the tables built from them.
//
//   code lists:   white and black terminating codes, make-up codes, the
//                 common extended make-up codes
//   run tables:   ccitt_runs (built at compile time)
//   mode table:   ccitt_modes
#include "ccitt_tables.h"

namespace {

// Turns code words written as strings of 0 and 1 into direct lookup tables during compilation, so
// decoding needs no set-up call. build_tables first marks every run entry free, reserves the zero
// byte, then passes each word of a colour and the shared extended words to put_code, which fills
// every slot whose index begins with that word. build_modes does the same job for the 128 patterns
// of 7 bits by asking mode_entry about each. The static_asserts at the end stop the build when
// words collide, secondary tables run out or a primary slot stays empty.
struct CODE {
  // put_code classes a word by this number alone: below 64 is terminating, 64 and up is make-up.
  int16_t run;
  const char* bits;  // the code word, first bit first
};

// Terminating codes 0..63 and make-up codes 64..1728, white.
constexpr CODE white_codes[] = {
    {0, "00110101"}, {1, "000111"}, {2, "0111"}, {3, "1000"}, {4, "1011"},
    {5, "1100"}, {6, "1110"}, {7, "1111"}, {8, "10011"}, {9, "10100"},
    {10, "00111"}, {11, "01000"}, {12, "001000"}, {13, "000011"}, {14, "110100"},
    {15, "110101"}, {16, "101010"}, {17, "101011"}, {18, "0100111"}, {19, "0001100"},
    {20, "0001000"}, {21, "0010111"}, {22, "0000011"}, {23, "0000100"}, {24, "0101000"},
    {25, "0101011"}, {26, "0010011"}, {27, "0100100"}, {28, "0011000"}, {29, "00000010"},
    {30, "00000011"}, {31, "00011010"}, {32, "00011011"}, {33, "00010010"}, {34, "00010011"},
    {35, "00010100"}, {36, "00010101"}, {37, "00010110"}, {38, "00010111"}, {39, "00101000"},
    {40, "00101001"}, {41, "00101010"}, {42, "00101011"}, {43, "00101100"}, {44, "00101101"},
    {45, "00000100"}, {46, "00000101"}, {47, "00001010"}, {48, "00001011"}, {49, "01010010"},
    {50, "01010011"}, {51, "01010100"}, {52, "01010101"}, {53, "00100100"}, {54, "00100101"},
    {55, "01011000"}, {56, "01011001"}, {57, "01011010"}, {58, "01011011"}, {59, "01001010"},
    {60, "01001011"}, {61, "00110010"}, {62, "00110011"}, {63, "00110100"},
    {64, "11011"}, {128, "10010"}, {192, "010111"}, {256, "0110111"}, {320, "00110110"},
    {384, "00110111"}, {448, "01100100"}, {512, "01100101"}, {576, "01101000"},
    {640, "01100111"}, {704, "011001100"}, {768, "011001101"}, {832, "011010010"},
    {896, "011010011"}, {960, "011010100"}, {1024, "011010101"}, {1088, "011010110"},
    {1152, "011010111"}, {1216, "011011000"}, {1280, "011011001"}, {1344, "011011010"},
    {1408, "011011011"}, {1472, "010011000"}, {1536, "010011001"}, {1600, "010011010"},
    {1664, "011000"}, {1728, "010011011"},
};

// Terminating codes 0..63 and make-up codes 64..1728, black.
constexpr CODE black_codes[] = {
    {0, "0000110111"}, {1, "010"}, {2, "11"}, {3, "10"}, {4, "011"},
    {5, "0011"}, {6, "0010"}, {7, "00011"}, {8, "000101"}, {9, "000100"},
    {10, "0000100"}, {11, "0000101"}, {12, "0000111"}, {13, "00000100"}, {14, "00000111"},
    {15, "000011000"}, {16, "0000010111"}, {17, "0000011000"}, {18, "0000001000"},
    {19, "00001100111"}, {20, "00001101000"}, {21, "00001101100"}, {22, "00000110111"},
    {23, "00000101000"}, {24, "00000010111"}, {25, "00000011000"}, {26, "000011001010"},
    {27, "000011001011"}, {28, "000011001100"}, {29, "000011001101"}, {30, "000001101000"},
    {31, "000001101001"}, {32, "000001101010"}, {33, "000001101011"}, {34, "000011010010"},
    {35, "000011010011"}, {36, "000011010100"}, {37, "000011010101"}, {38, "000011010110"},
    {39, "000011010111"}, {40, "000001101100"}, {41, "000001101101"}, {42, "000011011010"},
    {43, "000011011011"}, {44, "000001010100"}, {45, "000001010101"}, {46, "000001010110"},
    {47, "000001010111"}, {48, "000001100100"}, {49, "000001100101"}, {50, "000001010010"},
    {51, "000001010011"}, {52, "000000100100"}, {53, "000000110111"}, {54, "000000111000"},
    {55, "000000100111"}, {56, "000000101000"}, {57, "000001011000"}, {58, "000001011001"},
    {59, "000000101011"}, {60, "000000101100"}, {61, "000001011010"}, {62, "000001100110"},
    {63, "000001100111"},
    {64, "0000001111"}, {128, "000011001000"}, {192, "000011001001"}, {256, "000001011011"},
    {320, "000000110011"}, {384, "000000110100"}, {448, "000000110101"},
    {512, "0000001101100"}, {576, "0000001101101"}, {640, "0000001001010"},
    {704, "0000001001011"}, {768, "0000001001100"}, {832, "0000001001101"},
    {896, "0000001110010"}, {960, "0000001110011"}, {1024, "0000001110100"},
    {1088, "0000001110101"}, {1152, "0000001110110"}, {1216, "0000001110111"},
    {1280, "0000001010010"}, {1344, "0000001010011"}, {1408, "0000001010100"},
    {1472, "0000001010101"}, {1536, "0000001011010"}, {1600, "0000001011011"},
    {1664, "0000001100100"}, {1728, "0000001100101"},
};

// Extended make-up codes 1792..2560, both colours.
constexpr CODE extended_codes[] = {
    {1792, "00000001000"}, {1856, "00000001100"}, {1920, "00000001101"},
    {1984, "000000010010"}, {2048, "000000010011"}, {2112, "000000010100"},
    {2176, "000000010101"}, {2240, "000000010110"}, {2304, "000000010111"},
    {2368, "000000011100"}, {2432, "000000011101"}, {2496, "000000011110"},
    {2560, "000000011111"},
};

// Counted by hand because the standard does not declare strlen constexpr.
constexpr int code_length(const char* s) {
  int n = 0;
  while (s[n]) n++;
  return n;
}

// Leading zeros vanish in the value, so it identifies a word only together with its length: "0111"
// and "111" both give 7.
constexpr unsigned code_value(const char* s) {
  unsigned v = 0;
  for (int i = 0; s[i]; i++) v = v * 2 + (s[i] == '1');
  return v;
}

// Accepts words of 1 to 13 bits: up to 8 go straight into the primary table, longer ones through a
// secondary table shared by all words with the same first 8 bits. A collision only sets t.clash,
// which the assertion after the tables turns into a build error.
constexpr void put_code(CCITT_RUN_TABLES& t, int colour, const CODE& c) {
  int len = code_length(c.bits);
  unsigned v = code_value(c.bits);
  int8_t kind = c.run < 64 ? CCITT_TERM : CCITT_MAKEUP;
  if (len <= 8) {
    // The unused low bits may take any value, so a short word owns a whole range. White run 2,
    // "0111", has value 7 and length 4: first is 112, count is 16, and slots 112 to 127 all get
    // it.
    unsigned first = v << (8 - len), count = 1u << (8 - len);
    for (unsigned i = 0; i < count; i++) {
      CCITT_ENTRY& e = t.primary[colour][first + i];
      if (e.next != CCITT_INVALID) t.clash = true;
      e = {c.run, static_cast<int8_t>(len), kind};
    }
    return;
  }
  // Black run 64, "0000001111", has value 15 and length 10, so its prefix is 15 >> 2 = 3.
  unsigned prefix = v >> (len - 8);
  CCITT_ENTRY& p = t.primary[colour][prefix];
  // The first long word with this prefix claims the next secondary table; later ones find its
  // number, 0 or more, in next and share it.
  if (p.next == CCITT_INVALID) {
    p = {0, 8, static_cast<int8_t>(t.secondaries[colour]++)};
  } else if (p.next < 0) {
    // A negative next here is a finished short word or the zero marker, and cannot serve as a
    // table index, hence the return.
    t.clash = true;
    return;
  }
  int rest = len - 8;
  // Keeps the bits after the prefix and pads them to 5. For "0000001111" rest is 2 and low is 3,
  // so first is 24 and count is 8: slots 24 to 31.
  unsigned low = v & ((1u << rest) - 1);
  unsigned first = low << (5 - rest), count = 1u << (5 - rest);
  for (unsigned i = 0; i < count; i++) {
    CCITT_ENTRY& e = t.secondary[colour][p.next][first + i];
    if (e.next != CCITT_INVALID) t.clash = true;
    // The stored length includes the 8 prefix bits, so it is 10 for that word, not 2.
    e = {c.run, static_cast<int8_t>(len), kind};
  }
}

constexpr CCITT_RUN_TABLES build_tables() {
  CCITT_RUN_TABLES t{};
  for (int colour = 0; colour < 2; colour++) {
    // Must run before any put_code call: the zeros from t{} would read as a link to secondary
    // table 0, not as a free slot.
    for (auto& e : t.primary[colour]) e = {0, 8, CCITT_INVALID};
    for (auto& s : t.secondary[colour])
      for (auto& e : s) e = {0, 13, CCITT_INVALID};
    t.secondaries[colour] = 0;
    // Reserved before the words go in, so a word starting with eight zeros would register as a
    // clash.
    t.primary[colour][0] = {0, 0, CCITT_ZEROS};
    // Both lists must have the same number of elements; otherwise the conditional yields a
    // pointer, which a range-for cannot walk.
    for (const CODE& c : colour ? black_codes : white_codes) put_code(t, colour, c);
    for (const CODE& c : extended_codes) put_code(t, colour, c);
  }
  return t;
}

constexpr CCITT_MODE mode_entry(unsigned top7) {
  // Leading zeros of the 7 bits decide the mode; the bit after the first 1
  // tells right (1) from left (0) in the vertical modes.
  int z = 0;
  while (z < 7 && !(top7 & (0x40u >> z))) z++;
  // Guarded because at z = 6 no bit is left and the shift would be negative. For 0000110, z is 4
  // and after is 1: delta +2, 6 bits used.
  unsigned after = z < 6 ? (top7 >> (5 - z)) & 1u : 0;
  switch (z) {
    case 0: return {CCITT_MODE_V0, 0, 1};
    case 1: return {CCITT_MODE_V0, static_cast<int8_t>(after ? 1 : -1), 3};
    case 2: return {CCITT_MODE_HORIZ, 0, 3};
    case 3: return {CCITT_MODE_PASS, 0, 4};
    case 4: return {CCITT_MODE_V0, static_cast<int8_t>(after ? 2 : -2), 6};
    case 5: return {CCITT_MODE_V0, static_cast<int8_t>(after ? 3 : -3), 7};
    case 6: return {CCITT_MODE_EXT, 0, 7};
    default: return {CCITT_MODE_ZEROS, 0, 7};
  }
}

constexpr CCITT_MODE_TABLE build_modes() {
  CCITT_MODE_TABLE t{};
  // Codes shorter than 7 bits repeat over all their endings, so any 7-bit index finds an entry.
  for (unsigned i = 0; i < 128; i++) t.m[i] = mode_entry(i);
  return t;
}

}  // namespace

// The extern declarations in the header give these two objects external linkage; constexpr alone
// would keep them local to this source.
constexpr CCITT_RUN_TABLES ccitt_runs = build_tables();
constexpr CCITT_MODE_TABLE ccitt_modes = build_modes();

static_assert(!ccitt_runs.clash, "code words overlap");
static_assert(ccitt_runs.secondaries[0] <= CCITT_SECONDARY_MAX &&
              ccitt_runs.secondaries[1] <= CCITT_SECONDARY_MAX);

// Every 8-bit prefix but the zero byte starts a white code word, and so
// does every one of black but the zero byte.
constexpr bool primary_complete() {
  // Starts at 1 because slot 0 holds the zero marker. A slot linking to a secondary table counts
  // as filled; free slots inside that table are not examined.
  for (int colour = 0; colour < 2; colour++)
    for (int i = 1; i < 256; i++)
      if (ccitt_runs.primary[colour][i].next == CCITT_INVALID) return false;
  return true;
}
static_assert(primary_complete(), "a code word is missing");

