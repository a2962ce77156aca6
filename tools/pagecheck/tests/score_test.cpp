// The scoring of recognised text: the edit distance against a naive
// recursive one, the folding of both readings, and the rates.
#include "score.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::vector<uint32_t> cps(const std::string& s) { return pc_from_utf8(s); }

// The definition itself: three ways for the last characters.
size_t naive(const std::vector<uint32_t>& a, size_t n, const std::vector<uint32_t>& b, size_t m) {
  if (n == 0) return m;
  if (m == 0) return n;
  const bool same = a[n - 1] == b[m - 1] && a[n - 1] != PC_REJECT;
  const size_t sub = naive(a, n - 1, b, m - 1) + (same ? 0 : 1);
  const size_t del = naive(a, n - 1, b, m) + 1;
  const size_t ins = naive(a, n, b, m - 1) + 1;
  return std::min({sub, del, ins});
}

TEST(Score, EditDistanceMatchesTheRecursiveDefinition) {
  std::mt19937 rng(7);
  const uint32_t alphabet[] = {'a', 'b', 'c', ' ', PC_REJECT};
  for (int round = 0; round < 2000; round++) {
    std::vector<uint32_t> a(rng() % 8), b(rng() % 8);
    for (auto& c : a) c = alphabet[rng() % 5];
    for (auto& c : b) c = alphabet[rng() % 5];
    ASSERT_EQ(pc_edit_distance(a, b), naive(a, a.size(), b, b.size())) << round;
  }
  struct Case {
    const char *a, *b;
    size_t d;
  } cases[] = {{"kitten", "sitting", 3}, {"", "abc", 3}, {"abc", "", 3}, {"flaw", "lawn", 2},
               {"same", "same", 0}};
  for (const Case& c : cases) EXPECT_EQ(pc_edit_distance(cps(c.a), cps(c.b)), c.d) << c.a;
  // A reject is an error even against a reject.
  EXPECT_EQ(pc_edit_distance({PC_REJECT}, {PC_REJECT}), 1u);
}

std::string fold_utf8(const std::vector<uint32_t>& text) {
  std::string s;
  for (uint32_t c : pc_fold(text)) {
    if (c == PC_REJECT) s += "<?>";
    else if (c < 0x80) s += char(c);
    else s += "<" + std::to_string(c) + ">";
  }
  return s;
}

TEST(Score, OneFoldingForBothReadings) {
  struct Case {
    std::string engine, utf8, folded;
  } cases[] = {
      // White space: runs become one space, none at the ends.
      {"  two\t words \n\n next ", "  two\t words \n\n next ", "two words next"},
      // A soft hyphen at a line end joins; elsewhere it is a hyphen.
      {"recog\xAD\n  nised", "recog\xC2\xAD\n  nised", "recognised"},
      {"recog\xAD  \r\nnised", "recog\xC2\xAD  \r\nnised", "recognised"},
      {"a\xAD" "b", "a\xC2\xAD" "b", "a-b"},
      // The long dash, curly quotes, ligatures.
      {"a\x85" "b", "a\xE2\x80\x94" "b", "a-b"},
      {"\x81q\x82 \x83qq\x84", "\xE2\x80\x98q\xE2\x80\x99 \xE2\x80\x9Cqq\xE2\x80\x9D", "'q' \"qq\""},
      {"office flow", "o\xEF\xAC\x83" "ce \xEF\xAC\x82ow", "office flow"},
      // Latin-1 letters stay.
      {"caf\xE9", "caf\xC3\xA9", "caf<233>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folded);
    EXPECT_EQ(fold_utf8(pc_from_engine(c.engine)), c.folded);
    EXPECT_EQ(fold_utf8(pc_from_utf8(c.utf8)), c.folded);
  }
  EXPECT_EQ(fold_utf8(pc_from_engine("a\x89" "b")), "a<?>b");
  // Malformed UTF-8: one replacement a bad byte, nothing read past the end.
  EXPECT_EQ(pc_from_utf8("a\xC3").size(), 2u);
  EXPECT_EQ(pc_from_utf8("\xE2\x80").size(), 2u);
  EXPECT_EQ(pc_from_utf8("\xFF" "b"), (std::vector<uint32_t>{0xFFFD, 'b'}));
}

TEST(Score, RatesInPercentOfTheTruth) {
  // One character wrong in one of four words.
  PC_SCORE s = pc_score(cps("the quick brown fox"), cps("the quick hrown fox"));
  EXPECT_EQ(s.chars, 19u);
  EXPECT_EQ(s.char_errors, 1u);
  EXPECT_DOUBLE_EQ(s.cer, 100.0 / 19);
  EXPECT_EQ(s.words, 4u);
  EXPECT_EQ(s.word_errors, 1u);
  EXPECT_DOUBLE_EQ(s.wer, 25.0);
  // The layout of the white space does not count.
  s = pc_score(cps("two words\nand a line"), cps("two   words and\n\na line  "));
  EXPECT_EQ(s.char_errors, 0u);
  EXPECT_EQ(s.word_errors, 0u);
  // Nothing read: every character and word missed.
  s = pc_score(cps("abc de"), {});
  EXPECT_DOUBLE_EQ(s.cer, 100.0);
  EXPECT_DOUBLE_EQ(s.wer, 100.0);
  // A word with a reject in it is wrong.
  s = pc_score(pc_from_engine("ab cd"), pc_from_engine("ab c\x89"));
  EXPECT_EQ(s.char_errors, 1u);
  EXPECT_EQ(s.word_errors, 1u);
  // An empty truth: right only when nothing was read.
  EXPECT_DOUBLE_EQ(pc_score({}, {}).cer, 0.0);
  EXPECT_DOUBLE_EQ(pc_score({}, cps("x")).cer, 100.0);
}

}  // namespace
