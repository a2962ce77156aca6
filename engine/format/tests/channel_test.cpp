// White channels and ranges, stops from channels, the column whites, the
// structure pass with its search, trim and caps, the review, unified rows
// and the one-line row pass.
#include "tables_support.h"

#include <format/channels.h>

using namespace tables;

namespace {

// Every line of g but the last carries the block mark, as the region
// formatting pass marks a block of aligned lines.
void block_marks(KDL_DOC_REGION* g) {
  for (KDL_DOC_LINE* l = fa_first_live(g); l; l = fa_next_live(l))
    if (fa_next_live(l)) l->line_flags |= 0x8;
}

// The channel of a range whose extent holds x, or null.
const KDL_WHITE_CHANNEL* channel_at(const KDL_RANGE& r, int x) {
  for (const KDL_WHITE_CHANNEL* c = r.closed; c; c = c->next)
    if (c->left <= x && x <= c->right) return c;
  return nullptr;
}

// A centring test for one scope (the paragraph assembly's is a seam).
struct Centred {
  int (*saved)(const KDL_DOC_LINE*) = fa_structure_centred;
  explicit Centred(int (*f)(const KDL_DOC_LINE*)) { fa_structure_centred = f; }
  ~Centred() { fa_structure_centred = saved; }
};
int always(const KDL_DOC_LINE*) { return 1; }

// ---- channels ----

TEST(Channels, ANarrowCommonPartIsNotContinued) {
  struct Case {
    const char* what;
    int second_gap_at;  // the second line's gap starts here (the first's is 300..400)
    bool continued;
  };
  // One cell is 25.4 units: 390..400 is too narrow, 370..400 is wide enough.
  const Case cases[] = {{"ten units in common", 390, false}, {"thirty units in common", 370, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KDL_DOC_REGION* g = words_page({{{{"aaaaaaaa", 100}, {"bb", 400}}},
                                    {{{"aaaaaaaaaaa", 100 + c.second_gap_at - 375}, {"bb", c.second_gap_at + 80}}}});
    fa_whites_classify(g);
    KDL_RANGE r;
    ASSERT_EQ(fa_range_build(g->first_line, &r, 1), 1);
    const KDL_WHITE_CHANNEL* k = channel_at(r, 395);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->first, g->first_line);
    EXPECT_EQ(k->last == nth_line(g, 1), c.continued);
    if (c.continued) {
      EXPECT_EQ(k->left, c.second_gap_at);
      EXPECT_EQ(k->right, 400);
    }
    fa_range_free(&r);
    tables_end_session();
  }
}

TEST(Channels, AnEmptyLastColumnIsDropped) {
  KDL_DOC_REGION* g = words_page({{{{"aaaa", 100}, {"bbbb", 400}}}});
  KDL_RANGE r{};
  KDL_TABSET s = row_set(g, 0, 0, {});
  s.left = 100;
  s.right = 500;
  KDL_WHITE_CHANNEL gap{}, edge{};
  gap.first = gap.last = edge.first = edge.last = g->first_line;
  gap.wleft = 200, gap.wright = 400, gap.active = 1;
  edge.wleft = 500, edge.wright = 520, edge.active = 1;  // ends the second column at the right limit
  gap.next = &edge;
  r.closed = &gap;
  fa_stops_from_channels(&r, &s);
  ASSERT_EQ(s.count, 2);
  EXPECT_EQ(s.stops[0].left, 100);
  EXPECT_EQ(s.stops[0].right, 200);
  EXPECT_EQ(s.stops[1].left, 400);
  EXPECT_EQ(s.stops[1].right, 500);
  // A narrow channel after a narrow column does not split it.
  gap.wleft = 110, gap.wright = 130;
  edge.active = 0;
  fa_stops_from_channels(&r, &s);
  EXPECT_EQ(s.count, 1);
  tables_end_session();
}

// A channel through 12 lines, in the left margin of 6 and held by a white
// in the other 6, marks those whites as tab whites; 5 margin lines of 11
// (45 percent) do not.
TEST(Channels, ColumnWhitesOfAMostlyMarginChannel) {
  for (int lines : {12, 11}) {
    SCOPED_TRACE(lines);
    std::vector<LineSpec> spec;
    for (int i = 0; i < lines; ++i)
      spec.push_back(i % 2 == 0 ? LineSpec{{{"ab", 100}, {"cd", 450}}} : LineSpec{{{"cd", 450}}});
    KDL_DOC_REGION* g = words_page(spec);
    fa_item_text_pass(g);
    int tab = 0;
    for (KDL_DOC_LINE* l = g->first_line; l; l = l->next)
      if (l->first_white && (l->first_white->flag_word & FA_WHITE_TAB)) ++tab;
    EXPECT_EQ(tab, lines == 12 ? 6 : 0);
    tables_end_session();
  }
}

// ---- the structure pass ----

TEST(StructurePass, ScoresAndTheSearchRule) {
  KDL_DOC_REGION* g = words_page({{{{"a", 100}}}});
  KDL_TABSET one = row_set(g, 0, 0, {{100, 125}});
  EXPECT_EQ(fa_candidate_score(&one), 0);
  struct Case {
    int best, best_stops, score, stops, ok, choice;
  };
  const Case cases[] = {
      {150, 3, 140, 4, 1, 2},  // within 15 and more stops: the second wins
      {150, 3, 130, 4, 1, 0},  // 20 behind: the search stops
      {150, 3, 160, 2, 1, 2},  // a higher score wins
      {150, 4, 140, 4, 1, 1},  // within 15, no more stops
      {150, 3, 140, 4, 0, 1},  // a failed candidate never wins
  };
  for (const Case& c : cases)
    EXPECT_EQ(fa_candidate_prefer(c.best, c.best_stops, c.score, c.stops, c.ok), c.choice)
        << c.best << "/" << c.best_stops << " against " << c.score << "/" << c.stops;
  tables_end_session();
}

TEST(StructurePass, AThreeLineRangeIsNotAnalysed) {
  KDL_DOC_REGION* g = words_page({{{{"aa", 100}, {"bb", 600}}}, {{{"cc", 100}, {"dd", 600}}}, {{{"ee", 100}, {"ff", 600}}}});
  fa_item_text_pass(g);
  block_marks(g);
  // No white flagged wide: clear 0x20 so only the line count decides.
  for (KDL_DOC_LINE* l = g->first_line; l; l = l->next)
    for (KDL_DOC_WHITE* w = l->first_white; w; w = w->next) w->flag_word &= ~FA_WHITE_WIDE;
  KDL_RANGE r;
  ASSERT_EQ(fa_range_build(g->first_line, &r, 1), 1);
  KDL_TABSET_LIST out{};
  const int before = host_script_counts()->interacts[1];
  fa_structure_pass(&r, &out);
  EXPECT_EQ(out.count, 0);
  EXPECT_EQ(host_script_counts()->interacts[1] - before, 1);  // the pass's start only
  EXPECT_EQ(fa_structure_depth, 0);
  fa_range_free(&r);
  tables_end_session();
}

TEST(StructurePass, AFirstLineWithTextOnlyInItsFirstColumnIsCutOff) {
  KDL_DOC_REGION* g = words_page({{{{"Head", 100}}},
                                  {{{"aa", 100}, {"bb", 500}}},
                                  {{{"cc", 100}, {"dd", 500}}},
                                  {{{"ee", 100}, {"ff", 500}}}});
  KDL_TABSET s = row_set(g, 0, 3, {{100, 200}, {500, 550}});
  for (int k = 0; k < s.count; ++k) fa_stop_evaluate(&s.stops[k], s.first, 3);
  EXPECT_EQ(fa_tabset_trim(&s), 1);
  EXPECT_EQ(s.first, nth_line(g, 1));
  EXPECT_EQ(s.last, nth_line(g, 3));
  // From the second line on nothing is cut.
  EXPECT_EQ(fa_tabset_trim(&s), 0);
  EXPECT_EQ(s.first, nth_line(g, 1));
  tables_end_session();
}

// Depth: the counter comes back to 0 after every pass, also when the
// analysis is cancelled in the middle, and no pass works below depth 100.
// The centring test is the hook: every pass of the recursion asks it (the
// lines carry no block marks), and at its Nth call the state word's cancel
// bit is set.
int centred_calls = 0, cancel_at = 0;
int centred_then_cancel(const KDL_DOC_LINE*) {
  if (++centred_calls == cancel_at) eng_status_set(STATUS_STATE, int32_t(STATE_PAGE_TEXT));
  return 1;
}

TEST(StructurePass, TheNestingCounterReturnsToZero) {
  Centred centred(centred_then_cancel);
  std::vector<LineSpec> spec;
  for (int i = 0; i < 12; ++i) spec.push_back({{{"aa", 100}, {"bb", 500}, {"1.5", 900}}});
  KDL_DOC_REGION* g = words_page(spec);
  fa_item_text_pass(g);
  for (int at : {0, 1, 2, 5, 20}) {
    SCOPED_TRACE(at);
    KDL_RANGE r;
    ASSERT_EQ(fa_range_build(g->first_line, &r, 1), 1);
    KDL_TABSET_LIST out{};
    centred_calls = 0;
    cancel_at = at;
    fa_structure_pass(&r, &out);
    eng_status_set(STATUS_STATE, -int32_t(STATE_PAGE_TEXT));
    EXPECT_EQ(fa_structure_depth, 0);
    if (at == 0) {
      EXPECT_GE(out.count, 1);
    } else if (at == 1) {
      EXPECT_EQ(out.count, 0);  // cancelled before the first candidate
    }
    for (int i = 0; i < out.count; ++i) fa_tabset_free(out.sets[i]);
    fa_range_free(&r);
  }
  // At depth 100 a pass returns at once.
  KDL_RANGE r;
  ASSERT_EQ(fa_range_build(g->first_line, &r, 1), 1);
  KDL_TABSET_LIST out{};
  fa_structure_depth = 100;
  const int before = host_script_counts()->interacts[1];
  fa_structure_pass(&r, &out);
  EXPECT_EQ(host_script_counts()->interacts[1], before);
  EXPECT_EQ(fa_structure_depth, 100);
  fa_structure_depth = 0;
  EXPECT_EQ(out.count, 0);
  fa_range_free(&r);
  tables_end_session();
}

// ---- the review ----

// The row score's sums pass 32 bits on a tall, wide table.
TEST(Review, RowScoreOfATallWideTable) {
  std::vector<LineSpec> spec;
  for (int i = 0; i < 60; ++i) spec.push_back({{{"a", 0}, {"b", 30000}}, 100 + 50 * i});
  KDL_DOC_REGION* g = words_page(spec);
  fa_whites_classify(g);
  KDL_TABSET s = row_set(g, 0, 59, {{0, 25}, {30000, 30025}});
  int well = 0;
  // Every white lies in the gap: all of the white space is explained.
  const int score = fa_row_score(&s, &well);
  EXPECT_GE(score, 50);
  EXPECT_LE(score, 100);
  EXPECT_EQ(well, 60);
  tables_end_session();
}

// ---- one-line rows ----

struct OneLine {
  const char* what;
  std::vector<W> words;
  bool leading_tab_position;  // a measure in the descriptor's slot 3
  bool row;
};

TEST(OneLineRows, ParagraphsThatBecomeRows) {
  Centred centred(always);
  // A cell is 25.4 units; two and a half cells 63.
  const OneLine cases[] = {
      // Gaps of 75 in a line 1225 wide: 6 percent each, tried as a row.
      {"gaps of 6 percent", {{"aaaaaaaaaaaaaa", 100}, {"bbbbbbbbbbbbbbb", 525}, {"cccccccccccccc", 975}}, false, true},
      // The same gaps in a line 1500 wide: 5 percent, together 10 percent.
      {"gaps of 5 percent", {{"aaaaaaaaaaaaaaaaaa", 100}, {"bbbbbbbbbbbbbbbbbbb", 625}, {"ccccccccccccccccc", 1175}}, false, false},
      // One wide gap: two stops; with a leading tab position that is too few.
      {"one gap", {{"aaaaaaa", 100}, {"bbbbbbb", 600}}, false, true},
      {"one gap after a leading tab position", {{"aaaaaaa", 100}, {"bbbbbbb", 600}}, true, false},
  };
  for (const OneLine& c : cases) {
    SCOPED_TRACE(c.what);
    KDL_DOC_REGION* g = words_page({{c.words}});
    fa_item_text_pass(g);
    KDL_DOC_LINE* L = g->first_line;
    KDL_PARA_ENTRY* e = fa_paragraph_get(L, FA_NORMAL);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->paras->current_line, L);
    if (c.leading_tab_position) fa_ppd_add_sample(300, e->paras->descriptor, 3);
    fa_one_line_rows(g);
    EXPECT_EQ(g->paragraphs == nullptr, c.row);
    EXPECT_EQ((L->line_flags & DOC_LINE_SKIP) != 0, c.row);
    EXPECT_EQ(g->tab_descriptors != nullptr && g->tab_descriptors->count == 1, c.row);
    if (c.row) {
      EXPECT_EQ(g->tab_descriptors->sets[0]->count, int(c.words.size()));
    }
    tables_end_session();
  }
}

}  // namespace
