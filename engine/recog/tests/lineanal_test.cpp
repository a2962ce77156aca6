// Line analysis on scripted lines: quotes and pairs, long dashes, the soft
// hyphen at a line's end, underlines and rules in the gaps between words.
#include <cstring>

#include "clupass_support.h"
#include "core/values.h"
#include "recog/lineanal.h"
#include "recog/rulestroke.h"

namespace {

// Registering at namespace scope runs before main, so the environment is set up before the first
// test. The framework takes ownership of the pointer, so nothing here deletes it.
const auto* env = ::testing::AddGlobalTestEnvironment(new ClupassEnv);

// The pack's defaults for values 31 to 34.
constexpr uint8_t kOpen1 = '~', kClose1 = '^', kOpen2 = '|', kClose2 = '#';

// Fixture for code that works through globals: the language slot, line_analysis_state, the
// rec_pieces_h list and the engine values. SetUp and TearDown both reset them, so a test can
// change them without affecting the next one.
class LineAnalysis : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pack must land in slot 8, because clupass_region and D_RemoveLanguage name that slot by
    // number. A failed assertion here skips the test body.
    ASSERT_EQ(load_pack(lc_write_pack(clupass_pack({{"hand", 1}}))), 8);
    clupass_region(1, 8);
    Services::install();
    line_analysis_state = {0, 1000};
    rec_pieces_h = nullptr;
  }
  void TearDown() override {
    rec_pieces_h = nullptr;
    clu_pass_calls = CLU_PASS_CALLS{};
    // Clears all four quote values, since QuoteValues sets two of them and the engine table
    // outlives the fixture.
    for (uint32_t tag = 31; tag <= 34; tag++) set_value(tag, nullptr);
    D_RemoveLanguage(8);
  }
  // A null s sends a null pointer with length 0, which TearDown uses to clear a value; an empty
  // string also has length 0 but a pointer that is not null.
  static void set_value(uint32_t tag, const char* s) {
    TAGOBJ item{tag, 0, s ? int32_t(std::strlen(s)) : 0, const_cast<char*>(s)};
    eng_opt_set(&item, eng_value_table);
  }
  // Rule pieces the test owns, in list order.
  void rules(std::initializer_list<KDL_PIECE> list) {
    // The vector is filled completely before any links are made, because a later reallocation
    // would leave next and rec_pieces_h dangling. Each call replaces the whole list, so pointers
    // from an earlier call must not be kept.
    pieces.assign(list);
    for (size_t i = 0; i < pieces.size(); i++) pieces[i].next = i + 1 < pieces.size() ? &pieces[i + 1] : nullptr;
    rec_pieces_h = pieces.empty() ? nullptr : &pieces[0];
  }
  // Value initialisation leaves flags at 0 and next null; rules() sets the links afterwards.
  static KDL_PIECE rule(int x1, int y1, int x2, int y2, int width = 2) {
    KDL_PIECE p{};
    p.x1 = int16_t(x1), p.y1 = int16_t(y1), p.x2 = int16_t(x2), p.y2 = int16_t(y2);
    p.width = uint16_t(width);
    return p;
  }
  World w;
  std::vector<KDL_PIECE> pieces;
};

// Joins the first candidate of each box with '|', and shows a box without candidates as "?". The
// separator is also the default kOpen2, so a word opened by that quote starts with "||".
std::string text(const KDL_CLUSTER* c) {
  std::string s;
  for (const KDL_BOX* b = c->boxes; b; b = b->next) {
    if (!s.empty()) s += '|';
    s += b->guesses ? reinterpret_cast<const char*>(b->guesses->text) : "?";
  }
  return s;
}
// Takes codes as numbers because a hex escape in a literal would swallow a following letter such
// as 'a' as another digit. In the guillemets case the inserts at 1 and then 3 turn the three codes
// into the '|' form that text() gives.
std::string codes(std::initializer_list<int> list) {
  std::string s;
  for (int c : list) s += char(c);
  return s;
}

TEST_F(LineAnalysis, QuotesAndPairs) {
  const std::string o2(1, char(kOpen2)), c2(1, char(kClose2)), o1(1, char(kOpen1)), c1(1, char(kClose1));
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> boxes;  // text, gap before
    std::string after;
    bool accents = false;  // guess_class of code 255 set
  } cases[] = {
      {"an umlaut pair with accents", {{"\xDCI", 0}}, "\xDB", true},
      {"an umlaut pair without", {{"\xDCI", 0}}, "\xDCI"},
      {"a double grave pair", {{"\x8A", 0}, {"\x8A", 1}}, "\x8B"},
      {"apostrophe pairs around letters", {{"'", 0}, {"'", 1}, {"h", 1}, {"a", 2}, {"n", 2}, {"d", 2}, {"'", 2}, {"'", 1}},
       o2 + "|h|a|n|d|" + c2},
      {"a pair too far apart stays two", {{"'", 0}, {"'", 9}, {"a", 2}}, o1 + "|" + o1 + "|a"},
      {"a pair inside one box", {{"a", 0}, {"''", 2}}, "a|" + c2},
      {"plain quotes open and close", {{"\"", 0}, {"a", 2}, {"\"", 2}}, o2 + "|a|" + c2},
      {"guillemets", {{"<", 0}, {"<", 1}, {"a", 2}, {">>", 2}}, codes({171, 'a', 187}).insert(1, "|").insert(3, "|")},
      {"a box without candidates parts the pair", {{"'", 0}, {"?", 1}, {"'", 1}, {"a", 2}}, o1 + "|?|" + o1 + "|a"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Written on every pass because cls_lang is shared between cases. The first two cases have the
    // same input and differ only in this entry.
    cls_lang.guess_class[255] = k.accents ? 1 : 0;
    World ww;
    KDL_LINE* l = ww.new_line();
    std::vector<BoxSpec> specs;
    int x = 40;
    for (auto& [t, gap] : k.boxes) {
      // The gap counts blank columns: x already stands one past the previous box, so after a right
      // edge of 47 a gap of 9 puts the next box at 57.
      x += gap;
      // The box's shape comes from the first character alone, so "''" and ">>" are as wide as a
      // single character; the candidate below then carries the full text.
      BoxSpec b = World::char_box(uint8_t(t[0]), x);
      b.cands = {{t, 4000}};
      if (t == "?") b.cands.clear();
      specs.push_back(b);
      x = b.right + 1;
    }
    KDL_CLUSTER* c = ww.word(l, specs);
    line_fix_quotes(c, 8, 6);
    EXPECT_EQ(text(c), k.after);
    dump_line("quotes", l);
  }
}

// Engine values 31 to 34 name the quotes; one set to an empty string takes
// the language's default.
TEST_F(LineAnalysis, QuoteValues) {
  uint8_t q[4];
  line_quote_chars(q);
  EXPECT_EQ(q[0], kOpen1);
  EXPECT_EQ(q[3], kClose2);
  // Only the first character of a longer value is used, so "<x" gives '<'. Value 32 is not set and
  // keeps its default.
  set_value(31, "<x");
  set_value(34, "");
  line_quote_chars(q);
  EXPECT_EQ(q[0], '<');
  EXPECT_EQ(q[1], kClose1);
  EXPECT_EQ(q[3], kClose2);
}

TEST_F(LineAnalysis, LongDash) {
  KDL_LINE* l = w.new_line();
  KDL_CLUSTER* wide = w.word(l, {{40, 56, 110, 112, {{"-", 4000}}}});  // twice the typical width
  KDL_CLUSTER* narrow = w.word(l, {{70, 77, 110, 112, {{"-", 4000}}}});
  // As wide as the first dash, 17 columns, but with two characters in its candidate, so width
  // alone does not make a long dash.
  KDL_CLUSTER* two = w.word(l, {{90, 106, 110, 112, {{"--", 4000}}}});
  line_fix_quotes(wide, 8, 6);
  line_fix_quotes(narrow, 8, 6);
  line_fix_quotes(two, 8, 6);
  EXPECT_EQ(wide->boxes->guesses->text[0], 133);
  EXPECT_EQ(narrow->boxes->guesses->text[0], '-');
  EXPECT_EQ(two->boxes->guesses->text[0], '-');
}

// The final "-" becomes the soft hyphen only when its word or the next
// line's first word was not accepted, and only in a word of letters.
TEST_F(LineAnalysis, SoftHyphenAtTheEnd) {
  struct Case {
    const char* word;
    bool accepted, next_accepted;
    bool soft;
  } cases[] = {
      {"hand-", true, true, false}, {"hand-", false, true, true}, {"hand-", true, false, true},
      {"ha9d-", false, false, false}, {"-", false, false, false}, {"hand", false, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.word) + (k.accepted ? " a" : " -") + (k.next_accepted ? "a" : "-"));
    World ww;
    KDL_LINE* l1 = ww.new_line();
    KDL_CLUSTER* c = ww.text_word(l1, k.word, 40);
    if (k.accepted) c->flags |= CLU_ACCEPTED;
    KDL_LINE* l2 = ww.new_line();
    KDL_CLUSTER* n = ww.text_word(l2, "hand", 40, 2, 140);
    if (k.next_accepted) n->flags |= CLU_ACCEPTED;
    // The next line and its first word must already exist, since the decision also depends on
    // whether that word was accepted.
    line_end_hyphen(l1);
    KDL_BOX* last = c->boxes;
    while (last->next) last = last->next;
    // Reads the last character of the last box, so the check also holds if that box carries
    // several characters.
    const uint8_t end = last->guesses->text[std::strlen(reinterpret_cast<char*>(last->guesses->text)) - 1];
    EXPECT_EQ(end == 173, k.soft);
  }
}

// A rule just below a word underlines it and the words within its columns;
// a rule along the region's frame does not.
TEST_F(LineAnalysis, Underlines) {
  KDL_LINE* l = w.text_line("hand hand hand hand", 300);
  KDL_CLUSTER* first = l->first;
  KDL_CLUSTER* second = first->next;
  // Reaches one column past the outer edges of the first two words and stops before the third. The
  // call is made on the first word only, yet the second must be flagged too.
  rules({rule(first->left - 1, 124, second->right + 1, 124)});
  line_find_underline(first);
  EXPECT_TRUE(first->fragment_flags & 0x200);
  EXPECT_TRUE(second->fragment_flags & 0x200);
  EXPECT_FALSE(second->next->fragment_flags & 0x200);
  // An underlined word keeps the reference of its rule in word_hash, and the rule itself is marked
  // as used.
  EXPECT_EQ(first->word_hash, line_underline_ref(&pieces[0]));
  EXPECT_NE(first->word_hash, 0u);
  EXPECT_TRUE(pieces[0].flags & PIECE_UNDERLINE);

  struct Case {
    const char* name;
    KDL_PIECE r;
    bool underlined;
  } cases[] = {
      {"too far below", rule(290, 140, 340, 140), false},
      {"above the word's top", rule(290, 95, 340, 95), false},
      {"passed over", [] { KDL_PIECE p = rule(290, 124, 340, 124); p.flags = 0x1; return p; }(), false},
      {"covers under three quarters", rule(315, 124, 340, 124), false},
      {"along the band's whole width", rule(5, 124, 995, 124), false},
      {"slanting but close", rule(290, 121, 340, 127), true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    World ww;
    KDL_LINE* line = ww.text_line("hand hand hand hand", 300);
    // The piece is copied from the table, so flags set during the search do not change the case.
    rules({k.r});
    line_find_underline(line->first);
    EXPECT_EQ((line->first->fragment_flags & 0x200) != 0, k.underlined);
  }
}

TEST_F(LineAnalysis, RuleRowAt) {
  // Both ends in one column: the first end's row, never a division by 0.
  const KDL_PIECE upright = rule(10, 50, 10, 90), level = rule(0, 0, 100, 50), back = rule(100, 50, 0, 0);
  EXPECT_EQ(line_rule_row_at(&upright, 10), 50);
  EXPECT_EQ(line_rule_row_at(&upright, 400), 50);
  EXPECT_EQ(line_rule_row_at(&level, 50), 25);
  // The ends may come in either order: both rules run through (0, 0) and (100, 50), so column 50
  // gives row 25 for each.
  EXPECT_EQ(line_rule_row_at(&back, 50), 25);
  // Columns beyond the ends are extrapolated, not clamped: half a row per column gives 100 at
  // column 200.
  EXPECT_EQ(line_rule_row_at(&level, 200), 100);
}

// Rules in the gaps between words.
TEST_F(LineAnalysis, RulesInGaps) {
  // The statistics: typical width 8, word gap 8: u = 12, h = 4.
  struct Case {
    const char* name;
    int gap;         // from the first word's right to the second's left
    int from, to;    // rule columns relative to the first word's right
    std::string after;
    // Zero means the flags are not checked, not that they must be zero.
    uint16_t new_fragment_flags;
  } cases[] = {
      {"a wide gap spanned: one leader box", 80, -2, 82, "ab _ cd", 0x20},
      {"a narrow gap spanned: one word", 16, -2, 18, "ab_cd", 0},
      {"a rule from under the word into the gap", 60, -2, 36, "ab___ cd", 0},
      {"a rule in the gap's middle", 60, 12, 36, "ab __ cd", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    World ww;
    Services::install();
    KDL_LINE* l = ww.new_line();
    KDL_CLUSTER* a = ww.text_word(l, "ab", 300);
    KDL_CLUSTER* b = ww.text_word(l, "cd", a->right + k.gap);
    (void)b;
    // With u = 12, a rule reaching 36 columns into the gap gives three underscores, and one from
    // 12 to 36 gives two.
    rules({rule(a->right + k.from, 123, a->right + k.to, 123)});
    line_rules_in_gaps(l);
    EXPECT_EQ(word_texts(l), k.after);
    if (k.new_fragment_flags)
      for (KDL_CLUSTER* c = l->first; c; c = c == l->last ? nullptr : c->next)
        if (c->boxes && c->boxes->guesses && c->boxes->guesses->text[0] == '_') {
          EXPECT_EQ(c->fragment_flags, k.new_fragment_flags);
          // Edges are inclusive, hence the + 1; the leader box is one u wide, however wide the gap
          // is.
          EXPECT_EQ(c->boxes->right - c->boxes->left + 1, 12);
          EXPECT_EQ(c->word_hash, line_underline_ref(&pieces[0]));
        }
    EXPECT_TRUE(pieces[0].flags & PIECE_UNDERLINE);
    dump_line("gaps", l);
  }
}

// The whole line: quotes, the underline and the line-end hyphen together.
TEST_F(LineAnalysis, AnalyseALine) {
  KDL_LINE* l1 = w.text_line("'hand' hand-", 300);
  KDL_LINE* l2 = w.new_line();
  w.text_word(l2, "hand", 300, 2, 140);
  // Covers exactly the first word, quotes included, so the second word lies outside the rule.
  rules({rule(l1->first->left, 124, l1->first->right, 124)});
  line_analyse(l1);
  EXPECT_EQ(text(l1->first), std::string(1, char(kOpen1)) + "|h|a|n|d|" + std::string(1, char(kClose1)));
  EXPECT_TRUE(l1->first->fragment_flags & 0x200);
  KDL_BOX* last = l1->last->boxes;
  while (last->next) last = last->next;
  // The test sets CLU_ACCEPTED on neither word, so the final hyphen must turn soft.
  EXPECT_EQ(last->guesses->text[0], 173);
  dump_line("analyse", l1);
}

}  // namespace
