// Paragraph decisions: the layout rules one by one, their scoring and the
// decision step.
#include "para_support.h"

#include <functional>

namespace {

// Font 0: Q(n) is n quarter cells of 25.4 units: Q(3) 19, Q(6) 38, Q(10) 63,
// Q(12) 76, Q(28) 177, Q(40) 254, Q(160) 1016; line height 41.

struct RuleCase {
  const char* name;
  int rule;
  std::vector<LineDef> lines;
  int first, cur;  // the hypothesis: first line, current line
  std::function<void(KDL_DOC_REGION*, KDL_PARA*)> setup;
  int16_t expect;
};

void set_flags(KDL_DOC_REGION* g, int line, uint32_t flags) { nth_line(g, line)->line_flags |= flags; }

// Font 1 as font 0 but for one field.
void font1(KDL_DOC_REGION* g, int line, std::function<void(KDL_FONT_ENTRY&)> change) {
  fa_fonts[1] = fa_fonts[0];
  change(fa_fonts[1]);
  nth_line(g, line)->line_font = 1;
}

const std::vector<RuleCase>& rule_cases() {
  static const std::vector<RuleCase> cases = {
      // 1: the next live line skipped.
      {"next line skipped", 1, {{"aa bb"}, {"cc dd"}, {"ee ff"}}, 0, 0,
       [](KDL_DOC_REGION* g, KDL_PARA*) { set_flags(g, 1, DOC_LINE_SKIP); }, 100},
      {"next line shown", 1, {{"aa bb"}, {"cc dd"}, {"ee ff"}}, 0, 0, nullptr, 0},
      // 2: the next line starts with a list marker; the gap after it is 20
      // units (83 of 24), halved unless a capital follows.
      {"numbered, capital after", 2, {{"aa bb"}, {"1. Next item"}, {"cc"}}, 0, 0, nullptr, 83},
      {"numbered, lower case after", 2, {{"aa bb"}, {"1. next item"}, {"cc"}}, 0, 0, nullptr, 41},
      {"bullet", 2, {{"aa bb"}, {"- item"}, {"cc"}}, 0, 0, nullptr, 100},
      {"marker alone", 2, {{"aa bb"}, {"1."}, {"cc"}}, 0, 0, nullptr, 100},
      {"plain words", 2, {{"aa bb"}, {"next item"}, {"cc"}}, 0, 0, nullptr, 0},
      // 3: lines that cannot end a paragraph.
      {"comma in a block", 3, {{"aa bb,"}, {"cc dd"}, {"ee ff"}}, 0, 0,
       [](KDL_DOC_REGION* g, KDL_PARA*) { set_flags(g, 0, DOC_LINE_BLOCK); }, -1},
      {"comma in a list block", 3, {{"aa bb,"}, {"cc dd"}, {"ee ff"}}, 0, 0,
       [](KDL_DOC_REGION* g, KDL_PARA*) { set_flags(g, 0, DOC_LINE_BLOCK | DOC_LINE_LIST); }, 0},
      {"comma in a list region", 3, {{"aa bb,"}, {"cc dd"}, {"ee ff"}}, 0, 0,
       [](KDL_DOC_REGION* g, KDL_PARA*) { g->list_region = 1; }, -1},
      {"hyphenation mark last", 3, {{"aa bb"}, {"cc dd"}, {"ee ff"}}, 0, 0,
       [](KDL_DOC_REGION* g, KDL_PARA*) { mark_after_line(nth_line(g, 0), 'H'); }, -1},
      {"comma alone", 3, {{"aa bb,"}, {"cc dd"}, {"ee ff"}}, 0, 0, nullptr, 0},
      // 4: a change in the kind of line.
      {"capitals below lower case", 4, {{"aa bb cc"}, {"DD EE FF"}, {"gg"}}, 0, 0, nullptr, 100},
      {"colon", 4, {{"aa bb:"}, {"cc dd"}, {"ee"}}, 0, 0, nullptr, 100},
      {"alike lines", 4, {{"aa bb"}, {"cc dd"}, {"ee"}}, 0, 0, nullptr, 0},
      {"list region", 4, {{"aa bb"}, {"cc dd"}, {"ee"}}, 0, 0,
       [](KDL_DOC_REGION* g, KDL_PARA*) { g->list_region = 1; }, 100},
      {"last line", 4, {{"aa"}, {"bb"}, {"cc"}}, 2, 2, nullptr, 0},
      // 5: a font change.
      {"two points larger", 5, {{"aa bb"}, {"cc dd"}, {"ee"}}, 0, 0,
       [](KDL_DOC_REGION* g, KDL_PARA*) { font1(g, 1, [](KDL_FONT_ENTRY& f) { f.point_size = 12; }); }, 100},
      {"one point larger", 5, {{"aa bb"}, {"cc dd"}, {"ee"}}, 0, 0,
       [](KDL_DOC_REGION* g, KDL_PARA*) { font1(g, 1, [](KDL_FONT_ENTRY& f) { f.point_size = 11; }); }, 0},
      {"bold below roman", 5, {{"aa bb"}, {"cc dd"}, {"ee"}}, 0, 0,
       [](KDL_DOC_REGION* g, KDL_PARA*) { font1(g, 1, [](KDL_FONT_ENTRY& f) { f.style = 2; }); }, 100},
      {"italic below roman", 5, {{"aa bb"}, {"cc dd"}, {"ee"}}, 0, 0,
       [](KDL_DOC_REGION* g, KDL_PARA*) { font1(g, 1, [](KDL_FONT_ENTRY& f) { f.style = 3; }); }, 0},
      {"second attribute differs", 5, {{"aa bb"}, {"cc dd"}, {"ee"}}, 0, 0,
       [](KDL_DOC_REGION* g, KDL_PARA*) { font1(g, 1, [](KDL_FONT_ENTRY& f) { f.second_style = 1; }); }, 100},
      // 6: closing punctuation and quotes.
      {"closing bracket", 6, {{"aa bb)"}, {"cc dd"}, {"ee"}}, 0, 0, nullptr, 50},
      {"closing then opening quote", 6, {{"aa bb\xBB"}, {"\xAB" "cc dd"}, {"ee"}}, 0, 0, nullptr, 150},
      {"opening quote below", 6, {{"aa bb"}, {"\xAB" "cc dd"}, {"ee"}}, 0, 0, nullptr, 50},
      {"no punctuation", 6, {{"aa bb"}, {"cc dd"}, {"ee"}}, 0, 0, nullptr, 0},
      // 7: block and list marks.
      {"block and list", 7, {{"aa"}, {"bb"}, {"cc"}}, 0, 0,
       [](KDL_DOC_REGION* g, KDL_PARA*) { set_flags(g, 0, DOC_LINE_BLOCK | DOC_LINE_LIST); }, 100},
      {"block only", 7, {{"aa"}, {"bb"}, {"cc"}}, 0, 0,
       [](KDL_DOC_REGION* g, KDL_PARA*) { set_flags(g, 0, DOC_LINE_BLOCK); }, 0},
      {"next line block and list", 7, {{"aa"}, {"bb"}, {"cc"}}, 0, 0,
       [](KDL_DOC_REGION* g, KDL_PARA*) { set_flags(g, 1, DOC_LINE_BLOCK | DOC_LINE_LIST); }, 100},
      // 8: a hyphenated word (lower case before the hyphen) vetoes when
      // nothing around gives more than 50.
      {"hyphenated end", 8, {{"aa bb"}, {"cc exam-"}, {"dd ee"}, {"ff"}}, 0, 1, nullptr, -1},
      {"hyphen after a capital", 8, {{"aa bb"}, {"cc EXAM-"}, {"dd ee"}, {"ff"}}, 0, 1, nullptr, 0},
      {"hyphenated, next line indented", 8, {{"aa bb"}, {"cc exam-"}, {"dd ee", 160}, {"ff"}}, 0, 1, nullptr, 0},
      // 9: a ragged line broken early: the next line's first word (80)
      // would have fitted: j = 120 + 25 + 80 = 225 against [83, 260].
      {"broken early", 9, {{"aaaa bbbb cccc"}, {"aa"}, {"bbbbbbbb"}, {"cc"}}, 0, 1, nullptr, 20},
      {"broken early, short word", 9, {{"aaaa bbbb cccc"}, {"aa"}, {"b"}, {"cc"}}, 0, 1, nullptr, 59},
      {"broken early beside an object", 9, {{"aaaa bbbb cccc"}, {"aa"}, {"b"}, {"cc"}}, 0, 1,
       [](KDL_DOC_REGION* g, KDL_PARA*) { set_flags(g, 1, DOC_LINE_RIGHT_OBSTACLE); }, 0},
      // 10: the next line's last gap ends 35 past the ragged edge 155.
      {"next line beyond the edge", 10, {{"aa"}, {"b cccc dd"}, {"ee"}}, 0, 0, nullptr, 46},
      {"next line right of the edge", 10, {{"aa"}, {"b cccc dd", 130}, {"ee"}}, 0, 0, nullptr, 100},
      {"one-word next line", 10, {{"aa"}, {"b"}, {"ee"}}, 0, 0, nullptr, 0},
      // 11: a flush line shorter than the one before.
      {"much shorter", 11, {{"aaaa bbbb cccc"}, {"aa"}, {"cc"}}, 0, 1, nullptr, 100},
      {"20 shorter", 11, {{"aaaa bbbb cccc"}, {"aaaa bbbb cc"}, {"cc"}}, 0, 1, nullptr, 31},
      {"10 shorter", 11, {{"aaaa bbbb cccc"}, {"aaaa bbbb ccc"}, {"cc"}}, 0, 1, nullptr, 0},
      // 12: the next line beyond the flush edge [260, 323].
      {"next line 40 beyond", 12, {{"aaaa bbbb cccc"}, {"aaaa bbbb cccc"}, {"aaaa bbbb cccc dd"}}, 0, 1, nullptr, 63},
      {"next line shorter", 12, {{"aaaa bbbb cccc"}, {"aaaa bbbb cccc"}, {"aa"}}, 0, 1, nullptr, 0},
      {"line before beside an object", 12, {{"aaaa bbbb cccc"}, {"aaaa bbbb cccc"}, {"aaaa bbbb cccc dd"}}, 0, 1,
       [](KDL_DOC_REGION* g, KDL_PARA*) { set_flags(g, 0, DOC_LINE_RIGHT_OBSTACLE); }, 0},
      // 13: spacing above (121 % of a line height) and below (60 %).
      {"spacing differs", 13, {{"aa bb", 100, 100}, {"cc dd", 100, 150}, {"ee ff", 100, 175}}, 0, 1, nullptr, 81},
      {"even spacing", 13, {{"aa bb"}, {"cc dd"}, {"ee ff"}}, 0, 1, nullptr, 0},
      {"first line", 13, {{"aa bb", 100, 100}, {"cc dd", 100, 150}, {"ee ff", 100, 175}}, 1, 1, nullptr, 0},
      // 14: 10 more space below than the spacing 50 (tolerance 8..20).
      {"extra space below", 14, {{"aa bb"}, {"cc dd"}, {"ee ff", 100, 210}}, 0, 1, nullptr, 17},
      {"no extra space", 14, {{"aa bb"}, {"cc dd"}, {"ee ff"}}, 0, 1, nullptr, 0},
      // 15: the gap below (65) larger than the next one (50), h = 30.
      {"gap below larger", 15, {{"aa"}, {"bb"}, {"cc", 100, 215}, {"dd", 100, 265}}, 0, 1, nullptr, 32},
      {"next gap too small", 15, {{"aa"}, {"bb"}, {"cc", 100, 215}, {"dd", 100, 235}}, 0, 1, nullptr, 0},
      // 16: the next line off the left margin of the other lines (100).
      {"next line right of the margin", 16, {{"aa bb"}, {"cc dd"}, {"ee", 140}}, 0, 1, nullptr, 74},
      {"next line left of the margin", 16, {{"aa bb"}, {"cc dd"}, {"ee", 60}}, 0, 1, nullptr, 74},
      {"next line at the margin", 16, {{"aa bb"}, {"cc dd"}, {"ee"}}, 0, 1, nullptr, 0},
      {"first line, next block behind the region's margin", 16,
       {{"aa bb", 300}, {"cc dd", 200}, {"ee", 200}, {"ff", 200}}, 0, 0,
       [](KDL_DOC_REGION* g, KDL_PARA*) {
         g->left_margin = fa_permfz_new(2, 0);
         fa_permfz_add(100, g->left_margin);
         set_flags(g, 1, DOC_LINE_BLOCK);
         set_flags(g, 2, DOC_LINE_BLOCK);
       },
       10},
      {"first line, next line within the region's margin", 16,
       {{"aa bb", 300}, {"cc dd", 100}, {"ee", 100}, {"ff", 100}}, 0, 0,
       [](KDL_DOC_REGION* g, KDL_PARA*) {
         g->left_margin = fa_permfz_new(2, 0);
         fa_permfz_add(100, g->left_margin);
         set_flags(g, 1, DOC_LINE_BLOCK);
       },
       0},
      // 17: a very large gap below (150 against 3h 123 .. 6h 246).
      {"very large gap", 17, {{"aa"}, {"bb", 100, 250}, {"cc", 100, 300}}, 0, 0, nullptr, 22},
      {"normal gap", 17, {{"aa"}, {"bb"}, {"cc"}}, 0, 0, nullptr, 0},
      // 18: a short last line (140 shorter; Q(4) 25 .. Q(48) 304).
      {"short last line", 18, {{"aa"}, {"aaaa bbbb cccc"}, {"aa"}}, 2, 2, nullptr, 41},
      {"not the last line", 18, {{"aa"}, {"aaaa bbbb cccc"}, {"aa"}}, 1, 1, nullptr, 0},
      // 19: a one-line paragraph left of the region's centre (890 left).
      {"left of the centre", 19, {{"aa"}, {"bb"}, {"cc"}}, 0, 0,
       [](KDL_DOC_REGION* g, KDL_PARA*) {
         g->least_line_left = 0;
         g->greatest_line_right = 2000;
       },
       83},
      {"at the centre", 19, {{"aa"}, {"bb"}, {"cc"}}, 0, 0, nullptr, 0},
      // 20: the gap after a first line against the spacing of the paragraph
      // before (121 % of a line height).
      {"gap after a first line", 20,
       {{"aa"}, {"bb"}, {"cc"}, {"dd", 100, 300}, {"ee", 100, 400}}, 3, 3,
       [](KDL_DOC_REGION* g, KDL_PARA*) { hyp_at(g, 0, 2); }, 100},
      {"same spacing as before", 20,
       {{"aa"}, {"bb"}, {"cc"}, {"dd", 100, 300}, {"ee", 100, 350}}, 3, 3,
       [](KDL_DOC_REGION* g, KDL_PARA*) { hyp_at(g, 0, 2); }, 0},
      {"no paragraph before", 20,
       {{"aa"}, {"bb"}, {"cc"}, {"dd", 100, 300}, {"ee", 100, 400}}, 3, 3, nullptr, 0},
      // 21: an emphasised first line.
      {"bold over roman", 21, {{"aa bb"}, {"cc dd"}, {"ee"}}, 0, 0,
       [](KDL_DOC_REGION* g, KDL_PARA*) { set_flags(g, 0, DOC_LINE_BOLD); }, 100},
      {"bold over bold", 21, {{"aa bb"}, {"cc dd"}, {"ee"}}, 0, 0,
       [](KDL_DOC_REGION* g, KDL_PARA*) {
         set_flags(g, 0, DOC_LINE_BOLD);
         fa_fonts[fa_font_at_pos(g, nth_line(g, 1)->first_index)].style = 2;
       },
       0},
      {"italic over roman", 21, {{"aa bb"}, {"cc dd"}, {"ee"}}, 0, 0,
       [](KDL_DOC_REGION* g, KDL_PARA*) { set_flags(g, 0, DOC_LINE_ITALIC); }, 100},
      {"underlined first line", 21, {{"aa bb"}, {"cc dd"}, {"ee"}}, 0, 0,
       [](KDL_DOC_REGION* g, KDL_PARA*) { set_flags(g, 0, DOC_LINE_UNDERLINED); }, 100},
      {"plain first line", 21, {{"aa bb"}, {"cc dd"}, {"ee"}}, 0, 0, nullptr, 0},
      // 22: the next line at the first-line indent (100), not at the other
      // lines' margin (140).
      {"next line at the first-line indent", 22, {{"aa bb"}, {"cc dd", 140}, {"ee"}, {"ff", 140}}, 0, 1, nullptr, 100},
      {"next line at the margin", 22, {{"aa bb"}, {"cc dd", 140}, {"ee", 140}, {"ff", 140}}, 0, 1, nullptr, 0},
      // 23: a one-word line.
      {"one word", 23, {{"aa"}, {"bb"}, {"cc"}}, 0, 0, nullptr, 100},
      {"two words", 23, {{"aa bb"}, {"bb"}, {"cc"}}, 0, 0, nullptr, 0},
      // 24: the line starts right of the next line (55 of half its width 110).
      {"far right of the next line", 24, {{"aaaaaaaaaa bbbbbbbbbb", 200}, {"cc"}, {"dd"}}, 0, 0, nullptr, 91},
      {"right of the next line", 24, {{"aaaaaaaaaa bbbbbbbbbb", 200}, {"cc", 145}, {"dd"}}, 0, 0, nullptr, 50},
      // 25: the next line starts 50 right of this line's centre (width 220).
      {"next line right of the centre", 25, {{"aaaaaaaaaa bbbbbbbbbb"}, {"aaaaaaaaaa bbbbbbbbbb", 260}, {"dd"}},
       0, 0, nullptr, 23},
      {"next line under the line", 25, {{"aaaaaaaaaa bbbbbbbbbb"}, {"aaaaaaaaaa bbbbbbbbbb"}, {"dd"}}, 0, 0,
       nullptr, 0},
  };
  return cases;
}

TEST(LayoutRules, EachRuleOnSmallRegions) {
  CharClasses classes;
  for (const RuleCase& c : rule_cases()) {
    FontsSaved fonts;
    KDL_DOC_REGION* g = para_page(c.lines);
    ASSERT_NE(g, nullptr) << c.name;
    KDL_PARA* p = hyp_at(g, c.first, c.cur);
    if (c.setup) c.setup(g, p);
    EXPECT_EQ(fa_rule_n(c.rule, p), c.expect) << "rule " << c.rule << ": " << c.name;
    fa_permfz_free(g->left_margin);
    g->left_margin = nullptr;
    end_session_pool_empty();
  }
}

// Rules 13 and 20 with a font whose line height is 0.
TEST(LayoutRules, NoDivisionByALineHeightBelowOne) {
  CharClasses classes;
  FontsSaved fonts;
  for (int16_t h : {int16_t(0), int16_t(-2)}) {
    KDL_DOC_REGION* g = para_page({{"aa"}, {"bb"}, {"cc", 100, 250}, {"dd", 100, 300}});
    fa_fonts[0].line_height = h;
    KDL_PARA* before = hyp_at(g, 0, 1);
    KDL_PARA* p = hyp_at(g, 2, 2);
    EXPECT_EQ(fa_rule_n(13, before), 0);
    EXPECT_EQ(fa_rule_n(20, p), 0);
    fa_fonts[0].line_height = 41;
    end_session_pool_empty();
  }
}

// ---- scoring ----

struct ScoreCase {
  const char* name;
  std::vector<LineDef> lines;
  int first, cur;
  int16_t jrule;
  std::function<void(KDL_DOC_REGION*)> setup;
  int16_t flush, ragged;
};

TEST(LayoutRules, Scoring) {
  CharClasses classes;
  // One-line hypotheses on line 0 where the named rules are the only ones
  // that give anything.
  const std::vector<LineDef> quotes = {{"aaa bbb ccc\xBB"}, {"\xAB" "aa bbb cccccccc"}, {"ddd"}};
  const std::vector<ScoreCase> cases = {
      // Rule 3 vetoes before any evidence: the very large gap of rule 17
      // below never counts.
      {"veto first", {{"aa bb,"}, {"cc dd", 100, 400}, {"ee ff", 100, 450}}, 0, 0, -2,
       [](KDL_DOC_REGION* g) { nth_line(g, 0)->line_flags |= DOC_LINE_BLOCK; }, -3, -3},
      // Rule 2 gives 100 (500 to both): the veto of rule 3 is ignored.
      {"veto after rule 2", {{"aa bb,"}, {"- item"}, {"ee ff"}}, 0, 0, -2,
       [](KDL_DOC_REGION* g) { nth_line(g, 0)->line_flags |= DOC_LINE_BLOCK; }, -4, -4},
      // Rule 6 gives 150: 300 with its weight of 200.
      {"rule 6 gives 300", quotes, 0, 0, -2,
       [](KDL_DOC_REGION* g) { nth_line(g, 1)->right_x = 240; }, 300, 300},
      // Rule 12 gives 60 more (the next line ends 38 past this one): 300
      // to FLUSH only.
      {"FLUSH 600, RAGGED 300", quotes, 0, 0, -2,
       [](KDL_DOC_REGION* g) { nth_line(g, 1)->right_x = 278; }, -4, 300},
      // Rule 10 gives 46 (230) to RAGGED and rule 12 100 (500) to FLUSH:
      // justification 1 never runs rule 10, justification 2 never rule 12.
      {"rules 10 and 12, justification -2", {{"aa b"}, {"c ddddddd ee"}, {"ff"}}, 0, 0, -2, nullptr, -4, 230},
      {"rules 10 and 12, justification 1", {{"aa b"}, {"c ddddddd ee"}, {"ff"}}, 0, 0, FA_FLUSH, nullptr, -4, -3},
      {"rules 10 and 12, justification 2", {{"aa b"}, {"c ddddddd ee"}, {"ff"}}, 0, 0, FA_RAGGED, nullptr, -3, 230},
      // Rule 9 gives 42 (210) to RAGGED and rule 11 100 (500) to FLUSH.
      {"rules 9 and 11, justification -2", {{"aaaa bbbb cccc"}, {"aa b"}, {"c dd"}}, 0, 1, -2, nullptr, -4, 210},
      {"rules 9 and 11, justification 1", {{"aaaa bbbb cccc"}, {"aa b"}, {"c dd"}}, 0, 1, FA_FLUSH, nullptr, -4, -3},
      {"rules 9 and 11, justification 2", {{"aaaa bbbb cccc"}, {"aa b"}, {"c dd"}}, 0, 1, FA_RAGGED, nullptr, -3, 210},
  };
  for (const ScoreCase& c : cases) {
    KDL_DOC_REGION* g = para_page(c.lines);
    KDL_PARA* p = hyp_at(g, c.first, c.cur);
    if (c.jrule != -2) fa_ppd_set_jrule(p->descriptor, c.jrule);
    if (c.setup) c.setup(g);
    fa_score_rules(p);
    EXPECT_EQ(p->flush_decision, c.flush) << c.name;
    EXPECT_EQ(p->ragged_decision, c.ragged) << c.name;
    end_session_pool_empty();
  }
}

TEST(LayoutRules, DecideBoundaries) {
  struct {
    int32_t score;
    int16_t decision;
  } cases[] = {{0, -3}, {199, -3}, {200, 200}, {499, 499}, {500, -4}, {4000, -4}};
  for (auto c : cases) EXPECT_EQ(fa_decide(c.score), c.decision) << c.score;
}

// FLUSH -4 and RAGGED 300 with an undecided justification: the hypothesis
// is split, it ends at its line and a paragraph opens at the next one.
TEST(LayoutRules, UndecidedStepSplits) {
  CharClasses classes;
  KDL_DOC_REGION* g = para_page({{"aaa bbb ccc\xBB"}, {"\xAB" "aa bbb cccccccc"}, {"ddd"}});
  nth_line(g, 1)->right_x = 278;
  KDL_PARA* p = hyp_at(g, 0, 0);
  fa_para_decide(p);
  EXPECT_EQ(p->flush_decision, -4);
  EXPECT_EQ(p->ragged_decision, 300);
  EXPECT_EQ(p->ended, 1);
  EXPECT_EQ(p->current_line, nth_line(g, 0));
  ASSERT_NE(p->next, nullptr);
  EXPECT_EQ(p->next->current_line, nth_line(g, 1));
  EXPECT_EQ(p->next->ended, 0);
  ASSERT_NE(p->entry->next, nullptr);
  EXPECT_EQ(p->entry->next->first_line, nth_line(g, 1));
  end_session_pool_empty();
}

// The last line always ends its paragraph; a next line with a leading tab
// gap too. A guess that stays undecided is taken once and the step ends.
TEST(LayoutRules, DecisionStepEnds) {
  CharClasses classes;
  {
    KDL_DOC_REGION* g = para_page({{"aa bb"}, {"cc dd"}, {"ee ff"}});
    KDL_PARA* p = hyp_at(g, 0, 2);
    fa_para_decide(p);
    EXPECT_EQ(p->flush_decision, -4);
    EXPECT_EQ(p->ragged_decision, -4);
    EXPECT_EQ(p->ended, 1);
    EXPECT_EQ(p->descriptor->jrule, -2);
    end_session_pool_empty();
  }
  {
    KDL_DOC_REGION* g = para_page({{"aa bb"}, {"cc dd"}, {"ee ff"}});
    nth_line(g, 1)->leading_tab_gap = nth_line(g, 1)->first_white;
    KDL_PARA* p = hyp_at(g, 0, 0);
    fa_para_decide(p);
    EXPECT_EQ(p->flush_decision, -4);
    EXPECT_EQ(p->ended, 1);
    ASSERT_NE(p->entry->next, nullptr);
    end_session_pool_empty();
  }
}

// The justification guess: a wide right edge is RAGGED; five flush lines
// FLUSH; too few lines or a non-flush region leave it open.
TEST(LayoutRules, JustificationGuess) {
  CharClasses classes;
  const std::string full = "aaaa bbbb cccc";
  struct Case {
    const char* name;
    std::vector<LineDef> lines;
    int cur;
    int16_t cls;
    int16_t expect;
  } cases[] = {
      {"ragged ends", {{full}, {"aa"}, {full}, {full}}, 3, 0, FA_RAGGED},
      {"six flush lines", {{full}, {full}, {full}, {full}, {full}, {full}}, 5, 0, FA_FLUSH},
      {"six flush lines in a ragged region", {{full}, {full}, {full}, {full}, {full}, {full}}, 5, 2, -2},
      {"three flush lines", {{full}, {full}, {full}}, 2, 0, -2},
      {"a shorter current line is not taken", {{full}, {full}, {full}, {full}, {full}, {full}, {"aa"}}, 6, 0, FA_FLUSH},
  };
  for (const Case& c : cases) {
    KDL_DOC_REGION* g = para_page(c.lines);
    g->align_class = c.cls;
    KDL_PARA* p = hyp_at(g, 0, 0);
    // Extended without a justification: slots 4 and 5 both fill.
    while (p->current_line->line_number < c.cur) fa_paragraph_extend(p);
    EXPECT_EQ(fa_jrule_guess(p), c.expect) << c.name;
    end_session_pool_empty();
  }
}

}  // namespace
