// Engine-code translation on both sides, and the version routine.
#include <gtest/gtest.h>

#include <cstring>

#include "protocol/api_errors.h"

namespace {

TEST(ApiErrors, EngineCodesTranslateOnBothSides) {
  // Each row gives an engine code and the result expected from each routine. Several engine codes
  // may share one result, as -210 to -240 do with 684, so the mapping can't be reversed.
  struct {
    int32_t engine, client, server;
  } cases[] = {
      {-1000, 667, 667}, {-120, 667, 667}, {-101, 668, 668}, {-600, 669, 669},
      {-100, 669, 669},  {-103, 672, 672}, {-510, 673, 673}, {-350, 675, 675},
      {-320, 676, 676},  {-340, 677, 677}, {-300, 678, 678}, {-130, 683, 683},
      {-210, 684, 684},  {-220, 684, 684}, {-230, 684, 684}, {-240, 684, 684},
      {-590, 687, 687},  {-810, 690, 690}, {-360, 691, 691}, {-370, 691, 691},
      {-700, 692, 692},  {-400, 697, 697}, {-500, 702, 702},
      // The two codes the server translates differently.
      {-530, 693, 673},  {-250, 698, -250},
      // Codes the table does not name stay as they are.
      {-1, -1, -1},      {0, 0, 0},        {683, 683, 683}, {710, 710, 710},
      {1001, 1001, 1001}, {-9999, -9999, -9999}, {-102, -102, -102},
  };
  for (const auto &c : cases) {
    // Streaming the engine code names the failing row, which the loop would otherwise hide.
    EXPECT_EQ(api_error_translate(c.engine), c.client) << c.engine;
    EXPECT_EQ(api_error_translate_server(c.engine), c.server) << c.engine;
  }
}

TEST(ApiErrors, VersionWordOfTheVersionString) {
  char letters[2] = {'?', '?'};
  // The major number sits in the high 16 bits and the minor in the low ones: 3 * 65536 + 1 =
  // 196609.
  EXPECT_EQ(api_version_word(api_version_string, letters), 196609);
  EXPECT_EQ(API_VERSION_WORD, 196609);
  EXPECT_EQ(letters[0], 'e');
  EXPECT_EQ(letters[1], 0);
  EXPECT_STREQ(api_version_string, "3.1(e)");
  EXPECT_NE(std::strstr(api_version_text, api_version_string), nullptr);
  EXPECT_STREQ(api_version_text, "Lumilex API version 3.1(e) for Win32");
}

TEST(ApiErrors, VersionRoutineCases) {
  // Malformed text still gives a result: missing parts count as 0, "4.7b" yields its letter
  // without a parenthesis, and in "2.0(9x)" the digit leaves the first letter 0 while x keeps
  // second place. Oversized numbers stop at 0x7FFF and 0xFFFF, which keeps the word positive.
  struct {
    const char *text;
    int32_t word;
    char l0, l1;
  } cases[] = {
      {"3.1(e)", (3 << 16) + 1, 'e', 0},
      {"12.34(ab)", (12 << 16) + 34, 'a', 'b'},
      {"2.0(9x)", 2 << 16, 0, 'x'},
      {"3.1", (3 << 16) + 1, 0, 0},
      {"3.1(", (3 << 16) + 1, 0, 0},
      {"4.7b", (4 << 16) + 7, 'b', 0},
      {"5", 5 << 16, 0, 0},
      {"", 0, 0, 0},
      {"x", 0, 0, 0},
      {"99999999999.99999999999(z)", (0x7FFF << 16) + 0xFFFF, 'z', 0},
  };
  for (const auto &c : cases) {
    // The question marks show that the routine writes both letters itself, including the zeros.
    char letters[2] = {'?', '?'};
    EXPECT_EQ(api_version_word(c.text, letters), c.word) << c.text;
    EXPECT_EQ(letters[0], c.l0) << c.text;
    EXPECT_EQ(letters[1], c.l1) << c.text;
    // The letters are optional: passing null must not alter the word.
    EXPECT_EQ(api_version_word(c.text, nullptr), c.word) << c.text;
  }
  EXPECT_EQ(api_version_word(nullptr, nullptr), 0);
}

}  // namespace
