// The lexicon word check on hand-built clusters: the cheapest lexicon word
// spelt by the candidates is accepted, with its classes, hash and flags.
#include <cstring>
#include <deque>
#include <functional>
#include <random>

#include "lexwrite.h"
#include "page/region.h"
#include "recog/cluster.h"
#include "recog/lexcheck.h"
#include "recog/lexicon.h"
#include "recog/line.h"
#include "lang_support.h"

namespace {

using BoxSpec = std::vector<std::pair<const char*, int>>;

struct Cluster {
  std::deque<TestBox> boxes;
  KDL_CLUSTER c{};
  explicit Cluster(const std::vector<BoxSpec>& spec) {
    KDL_BOX** link = &c.boxes;
    for (const BoxSpec& s : spec) {
      boxes.emplace_back();
      for (auto [text, score] : s) boxes.back().add(text, score);
      *link = &boxes.back().box;
      link = &boxes.back().box.next;
    }
    c.region = 1;
  }
  std::string first_texts() const {
    std::string s;
    for (const KDL_BOX* b = c.boxes; b; b = b->next) s += b->guesses ? reinterpret_cast<const char*>(b->guesses->text) : "?";
    return s;
  }
};

const std::vector<LexWord> kWords = {
    {"hand", 1}, {"band", 1}, {"sand", 1}, {"hands", 1}, {"the", 1}, {"ten", 1},
    {"Ann-Marie", 0x8000}, {"Paris", 0x8000}, {"dog", 1}, {"dot", 1}, {"cat", 1},
    {"cot", 1}, {"mend", 1}, {"tend", 1}, {"send", 1}, {"sent", 1}, {"tent", 1},
};

class LexCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(region_init(), 0);
    LcPack p = lc_minimal_pack(3);
    p.char_class['-'] = 0x0008;
    p.char_class['('] = 0x0001;
    p.char_class[')'] = 0x0002;
    p.lexicon = lex_build_image(kWords).bytes;
    ASSERT_EQ(load_pack(lc_write_pack(p)), 8);
    region(0xFFFFFFFF, 0, 1);
  }
  void TearDown() override { D_RemoveLanguage(8); }
  static void region(uint32_t allowed, uint32_t added, int32_t strictness) {
    ASSERT_EQ(region_create_simple(1, 4, 8), 1);
    ASSERT_EQ(region_create_simple(1, 5, int32_t(allowed)), 1);
    ASSERT_EQ(region_create_simple(1, 6, int32_t(added)), 1);
    ASSERT_EQ(region_create_simple(1, 7, strictness), 1);
  }
};

TEST_F(LexCheck, PerfectWordIsAcceptedAndPromoted) {
  Cluster w({{{"b", 4000}, {"h", 3900}}, {{"a", 4000}}, {{"m", 4000}, {"n", 3950}}, {{"d", 4000}}});
  lex_check_words(&w.c, 1, 1);
  // "bamd" is no word: the cheapest is "band" (loss 50), not "hand" (150).
  EXPECT_EQ(w.first_texts(), "band");
  EXPECT_EQ(w.c.lex_classes, 1);
  EXPECT_TRUE(w.c.flags & CLU_ACCEPTED);
  EXPECT_EQ(w.c.lex_flags & ~LEXF_AMBIGUOUS, 0);
  // The hash XORs the folded letters into bytes 1, 2, 3, 0.
  EXPECT_EQ(w.c.word_hash, uint32_t('d') << 24 | uint32_t('b') << 16 | uint32_t('a') << 8 | 'n');
  EXPECT_EQ(texts_of(w.boxes[2].box), "n:3950 m:3949");
}

TEST_F(LexCheck, LimitsLeaveNoClasses) {
  std::vector<BoxSpec> many(26, BoxSpec{{"a", 4000}});
  Cluster w26(many);
  lex_check_words(&w26.c, 1, 1);
  EXPECT_EQ(w26.c.lex_classes, 0);
  EXPECT_TRUE(w26.c.flags & 0x2);
  // A total candidate length of 24.
  std::vector<BoxSpec> longs(6, BoxSpec{{"hand", 4000}});
  Cluster w24(longs);
  lex_check_words(&w24.c, 1, 1);
  EXPECT_EQ(w24.c.lex_classes, 0);
  // A box without candidates.
  Cluster gap({{{"h", 4000}}, {}, {{"n", 4000}}, {{"d", 4000}}});
  lex_check_words(&gap.c, 1, 1);
  EXPECT_EQ(gap.c.lex_flags, LEXF_NO_CANDIDATE);
  // Strictness 0: no check.
  region(0xFFFFFFFF, 0, 0);
  Cluster off({{{"h", 4000}}, {{"a", 4000}}, {{"n", 4000}}, {{"d", 4000}}});
  lex_check_words(&off.c, 1, 1);
  EXPECT_EQ(off.c.lex_classes, 0);
}

TEST_F(LexCheck, HyphenatedNamesInTheFinalPass) {
  const std::vector<BoxSpec> spec = {{{"A", 4000}}, {{"n", 4000}}, {{"n", 4000}}, {{"M", 4000}},
                                     {{"a", 4000}}, {{"r", 4000}}, {{"i", 4000}}, {{"e", 4000}}};
  Cluster final_pass(spec);
  lex_check_words(&final_pass.c, 2, 1);
  EXPECT_EQ(final_pass.c.lex_classes, 0x8000);
  int boxes = 0;
  for (KDL_BOX* b = final_pass.c.boxes; b; b = b->next) boxes++;
  EXPECT_EQ(boxes, 8);  // the virtual box is gone again
  Cluster later(spec);
  lex_check_words(&later.c, 1, 1);
  EXPECT_EQ(later.c.lex_classes, 0);
}

TEST_F(LexCheck, AnAddedWordWins) {
  ASSERT_EQ(D_AddToLexicon(reinterpret_cast<const uint8_t*>("hamd"), 8, 1), 0);
  region(0xFFFFFFFF, 0xFFFFFFFF, 1);
  // "hand" comes first and costs as much; the added "hamd" replaces it.
  Cluster w({{{"h", 4000}}, {{"a", 4000}}, {{"x", 4100}, {"n", 4000}, {"m", 4000}}, {{"d", 4000}}});
  lex_check_words(&w.c, 1, 1);
  EXPECT_EQ(w.c.lex_classes, -1);
  EXPECT_EQ(w.first_texts(), "hamd");
}

TEST_F(LexCheck, MergedCandidatesAreNotMatched) {
  Cluster w({{{"h", 4000}}, {{"a", 4000}}, {{"n", 4000}}, {{"d", 4000}}});
  for (KDL_GUESS* g = w.boxes[1].box.guesses; g; g = g->next) g->state |= 0x0002;
  lex_check_words(&w.c, 1, 1);
  EXPECT_EQ(w.c.lex_classes, 0);
}

// The word's first merged letters: a candidate of state 0x0002 reads "M"
// as "TM" and "m" as "tm"; one of state 0x0004, or later merged
// candidates, keep their text.
TEST_F(LexCheck, MergedTradeMarkReadsTM) {
  const struct {
    std::vector<std::pair<const char*, uint16_t>> path;  // text, state
    const char* text;
    int core_len;
  } cases[] = {
      {{{"h", 1}, {"a", 1}, {"n", 1}, {"d", 1}, {"M", 3}}, "handTM", 4},
      {{{"h", 1}, {"a", 1}, {"n", 1}, {"d", 1}, {"m", 3}}, "handtm", 4},
      {{{"h", 1}, {"a", 1}, {"n", 1}, {"d", 1}, {"M", 5}}, "handM", 4},
      {{{"h", 1}, {"a", 1}, {"n", 1}, {"d", 1}, {"x", 3}, {"M", 3}}, "handxM", 4},
      {{{"h", 1}, {"a", 1}, {"n", 1}, {"d", 1}, {"M", 1}}, "handM", 5},
      {{{"(", 1}, {"h", 1}, {"a", 1}, {"Mm", 3}}, "(haTMm", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::deque<KDL_GUESS> guesses;
    KDL_LEX_SEARCH w{};
    w.depth = -1;
    for (auto [text, state] : c.path) {
      guesses.emplace_back();
      std::strncpy(reinterpret_cast<char*>(guesses.back().text), text, GUESS_TEXT_MAX);
      guesses.back().state = state;
      w.path[++w.depth] = &guesses.back();
    }
    EXPECT_EQ(lex_word_text(&w), 1);
    EXPECT_EQ(reinterpret_cast<const char*>(w.text), std::string(c.text));
    EXPECT_EQ(w.core_len, c.core_len);
  }
}

// A reject among a box's candidates is no letter: the check may not read
// it as nothing and so spell a word without the box ("hand" out of
// "hand."), which would put the reject ahead of the mark. Only the
// placeholder a pair rule left behind stands for nothing.
TEST_F(LexCheck, RejectCandidatesAreNotReadAsNothing) {
  const struct {
    const char* what;
    uint16_t reject_sources;
    const char* first;  // the first candidates after the check
    int32_t classes;
  } cases[] = {
      {"a reject behind the mark", GSRC_CLASSIFIER, "hand.", 0},
      {"a reject from the word box tests", GSRC_WORD_BOX, "hand.", 0},
      {"a pair rule's placeholder", GSRC_PAIR_RULE, "hand\x89", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Cluster w({{{"h", 4000}}, {{"a", 4000}}, {{"n", 4000}}, {{"d", 4000}}, {{".", 4000}, {"\x89", 50}}});
    w.boxes[4].box.guesses->next->sources = c.reject_sources;
    lex_check_words(&w.c, 1, 1);
    EXPECT_EQ(w.first_texts(), c.first);
    EXPECT_EQ(w.c.lex_classes, c.classes);
  }
}

TEST_F(LexCheck, ParenthesesAreMarkedForRepair) {
  Cluster w({{{"(", 4000}}, {{")", 4000}}});
  lex_check_words(&w.c, 1, 1);
  EXPECT_EQ(w.c.lex_classes, 0);
  EXPECT_TRUE(w.boxes[1].box.flags & 0x200000);
  EXPECT_TRUE(w.c.fragment_flags & 0x2000);
}

TEST_F(LexCheck, LineBreakInModeZero) {
  Cluster w({{{"s", 4000}}, {{"e", 4000}}, {{"n", 4000}}, {{"d", 4000}}, {{"-", 4000}}});
  lex_check_words(&w.c, 0, 1);
  EXPECT_EQ(w.c.lex_classes, 0);  // the last word goes on over the break
  Cluster plain({{{"s", 4000}}, {{"e", 4000}}, {{"n", 4000}}, {{"d", 4000}}});
  lex_check_words(&plain.c, 0, 1);
  EXPECT_EQ(plain.c.lex_classes, 1);
}

TEST_F(LexCheck, SettledClustersResortTheirFirstBox) {
  Cluster w({{{"a", 4000}, {"b", 3000}}, {{"n", 4000}}});
  cls_lang.guess_class['b'] = 0x0100;
  w.c.fragment_flags = 0x20;
  KDL_CLUSTER* slot = &w.c;
  lex_cluster_step(&slot, 1);
  EXPECT_EQ(w.c.flags & 0x82, 0x82u);
  EXPECT_EQ(texts_of(w.boxes[0].box), "b:3000 a:2999");
}

// A lone character read "l" or "1" (or "O" or "0"), where the list holds
// the letter as a word and numbers as weak words: beside a number of its
// line it is the figure; beside words, or beside a number of another line,
// the check leaves the choice to the candidates.
TEST_F(LexCheck, LoneCharacterBesideANumberReadsAsAFigure) {
  D_RemoveLanguage(8);
  LcPack p = lc_minimal_pack(3);
  LexOptions numbers;
  numbers.numbers = true;
  p.lexicon = lex_build_image({{"l", 1}, {"the", 1}, {"is", 1}, {"O", 0x8000}}, numbers).bytes;
  ASSERT_EQ(load_pack(lc_write_pack(p)), 8);
  const BoxSpec l_first = {{"l", 4747}, {"1", 4739}}, one_first = {{"1", 4747}, {"l", 4739}};
  const BoxSpec o_first = {{"O", 4800}, {"0", 4650}};
  struct Case {
    const char* what;
    const char* before;
    BoxSpec box;
    const char* after;
    bool other_line;
    const char* want;
  } cases[] = {
      {"after a number", "2", l_first, "the", false, "1"},
      {"before a number", "the", l_first, "3", false, "1"},
      {"between numbers", "41", l_first, "5", false, "1"},
      {"an O after a number", "9", o_first, "the", false, "0"},
      {"between words", "the", l_first, "is", false, "l"},
      {"a figure between words", "the", one_first, "is", false, "1"},
      {"an O between words", "the", o_first, "is", false, "O"},
      {"a number on the next line", "the", l_first, "3", true, "l"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    KDL_LINE line{}, next_line{};
    static std::deque<std::string> letters;  // the texts the specs point at
    auto word = [](const char* text) {
      std::vector<BoxSpec> spec;
      for (const char* t = text; *t; t++) spec.push_back({{letters.emplace_back(1, *t).c_str(), 4000}});
      return spec;
    };
    Cluster before(word(k.before)), lone({k.box}), after(word(k.after));
    before.c.line = lone.c.line = &line;
    after.c.line = k.other_line ? &next_line : &line;
    before.c.next = &lone.c, lone.c.prev = &before.c;
    lone.c.next = &after.c, after.c.prev = &lone.c;
    lex_check_words(&before.c, 1, 1);
    lex_check_words(&after.c, 1, 1);
    // A lone character not read as its best candidate is taken only in the
    // final pass.
    lex_check_words(&lone.c, 2, 1);
    EXPECT_EQ(lone.first_texts(), k.want);
    EXPECT_NE(lone.c.lex_classes, 0);
  }
}

// Random clusters of list words, the right letter among lower-case
// distractors: the accepted word is the cheapest list word spelt.
TEST_F(LexCheck, RandomClustersAcceptTheCheapestWordSpelt) {
  std::mt19937 rng(128);
  const std::string letters = "abcdehmnopst";
  for (int round = 0; round < 200; round++) {
    const LexWord& target = kWords[rng() % kWords.size()];
    if (target.classes != 1) continue;
    std::vector<std::vector<std::pair<std::string, int>>> spec;
    for (char ch : target.text) {
      std::vector<std::pair<std::string, int>> box = {{std::string(1, ch), 3000 + int(rng() % 1000)}};
      for (int k = 0; k < 2; k++) box.push_back({std::string(1, letters[rng() % letters.size()]), 2000 + int(rng() % 2000)});
      spec.push_back(box);
    }
    // The oracle: every list word spelt by one candidate per box, priced by
    // its loss (the penalties of these words are 100 below four letters).
    auto cost_of = [&](const std::string& w) {
      if (w.size() != spec.size()) return -1;
      int loss = 0;
      for (size_t i = 0; i < spec.size(); i++) {
        int top = 0, chosen = -1;
        for (auto& [t, s] : spec[i]) top = std::max(top, s);
        for (auto& [t, s] : spec[i])
          if (t[0] == w[i]) chosen = std::max(chosen, s);
        if (chosen < 0) return -1;
        loss += top - chosen;
      }
      return loss + (w.size() < 4 ? 100 : 0);
    };
    int best_cost = -1;
    for (const LexWord& w : kWords) {
      const int cost = w.classes == 1 ? cost_of(w.text) : -1;
      if (cost >= 0 && (best_cost < 0 || cost < best_cost)) best_cost = cost;
    }
    std::vector<BoxSpec> bs;
    for (auto& box : spec) {
      BoxSpec b;
      for (auto& [t, s] : box) b.push_back({t.c_str(), s});
      bs.push_back(b);
    }
    Cluster c(bs);
    lex_check_words(&c.c, 2, 1);
    if (best_cost < 0) {
      EXPECT_EQ(c.c.lex_classes, 0) << round;
      continue;
    }
    EXPECT_EQ(c.c.lex_classes, 1) << round;
    EXPECT_EQ(cost_of(c.first_texts()), best_cost) << round << " " << c.first_texts();
  }
}

}  // namespace
