// Line placement: scores, the choice among candidates, joins, new lines,
// drop capitals and projections.
#include <page/region.h>
#include <recog/cluster.h>
#include <recog/collect.h>
#include <recog/estimate.h>
#include <recog/line.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "page_script.h"

namespace {

const bool registered = cluster_env_register();

// Fixture for the placement tests. A test builds words with w(), strings them into lines with
// line(), which also lists them in the region, then either calls a scoring or joining function
// directly or fills line_table by hand and runs the decision on it. The region list, line_table,
// the estimate hooks and the page builder pointer are globals shared by these steps, so setup and
// teardown reset what a test leaves in them. A word that ends up in no line is destroyed by the
// test itself.
class Placement : public ClusterTest {
 protected:
  // Handle of the one text region, made anew in SetUp; w() stamps it on words and line() and
  // listed() use it to find the list head.
  int region = 0;

  void SetUp() override {
    ClusterTest::SetUp();
    region_remove_list(REG_EVERY, 0);
    rec_set_resolution(300, 300);
    line_page_setup();
    region = ScriptPage::make_region(0, 0, 2999, 2999);
    // line() builds estimates with script_est_update whatever hooks are installed, and those are
    // plain heap records, so the matching destroy has to be in place before a line is freed.
    clu_est_calls.destroy = script_est_destroy;
  }
  void TearDown() override {
    line_pool_destroy();
    region_remove_list(REG_EVERY, 0);
    // The drop capital test changes this threshold and points the page builder at a local
    // variable; both are reset here so that no later test sees the value or a pointer into a
    // finished stack frame.
    rec_size_thresholds.small_object_height = 0;
    rec_page_builder = nullptr;
    ClusterTest::TearDown();
  }

  // Boxes are inclusive, so rows 100 to 140 make a word 41 rows high. The flags are assigned, not
  // added, and replace whatever word() set.
  KDL_CLUSTER* w(int left, int top, int right, int bottom, uint32_t flags = 0) {
    KDL_CLUSTER* c = word(left, top, right, bottom);
    c->region = int16_t(region);
    c->flags = flags;
    return c;
  }

  // A line of the words, listed in the region by middle row.
  KDL_LINE* line(std::initializer_list<KDL_CLUSTER*> words, bool with_estimate = false) {
    KDL_LINE* l = line_alloc();
    chain(l, words);
    l->size_stats.typical_width = 20;
    l->size_stats.typical_height = l->bottom - l->top;
    // The estimate is made from the first word alone, so the list of words must not be empty. Its
    // base and upper rows are then moved to the whole line's bottom and top, while the entries
    // keep the first word's columns.
    if (with_estimate) script_est_update(&l->estimate, l->first, 0);
    if (with_estimate) {
      l->estimate->lists[EST_BASE]->value = l->bottom;
      l->estimate->lists[EST_UPPER]->value = l->top;
    }
    KDL_LINE** head = line_region_head(region);
    // Walks the links themselves rather than the lines, so an empty list and an insertion at the
    // head need no separate case. A line with an equal middle row goes after those already listed,
    // which keeps call order among ties.
    KDL_LINE** at = head;
    KDL_LINE* prev = nullptr;
    while (*at && ((*at)->top + (*at)->bottom) / 2 <= (l->top + l->bottom) / 2) {
      prev = *at;
      at = &(*at)->next;
    }
    l->next = *at;
    l->prev = prev;
    if (*at) (*at)->prev = l;
    *at = l;
    return l;
  }

  std::vector<KDL_LINE*> listed() {
    std::vector<KDL_LINE*> v;
    for (KDL_LINE* l = *line_region_head(region); l; l = l->next) v.push_back(l);
    return v;
  }

  static std::vector<KDL_CLUSTER*> words_of(const KDL_LINE* l) {
    std::vector<KDL_CLUSTER*> v;
    // Stops at the line's last word instead of following next to null, so a link that runs on past
    // the line is not counted.
    for (KDL_CLUSTER* c = l->first; c; c = c == l->last ? nullptr : c->next) v.push_back(c);
    return v;
  }
};

TEST_F(Placement, Scores) {
  struct Case {
    const char* name;
    std::vector<std::vector<int>> line_words;  // {left, top, right, bottom, flags}
    std::vector<int> c;                        // the word
    int score;
  };
  // D = 90 at 300 dpi.
  const std::vector<Case> cases = {
      {"sandwiched between close words", {{100, 100, 150, 140, 0}, {200, 100, 250, 140, 0}},
       {160, 115, 190, 125}, 100},
      {"last word not yet scheduled", {{100, 100, 150, 140, 0}, {200, 100, 250, 140, CLU_NEW}},
       {260, 100, 300, 140}, 0},
      {"at the end, level with its neighbour", {{100, 100, 150, 140, 0}}, {170, 100, 220, 140}, 88},
      {"inside the line between words", {{100, 100, 150, 140, 0}, {400, 100, 450, 140, 0}},
       {170, 100, 220, 140}, 100},
      {"far and level: within the line's rows", {{100, 100, 150, 140, 0}}, {300, 100, 340, 140}, 1 + (24 * (40 + 41) + 41) / 82},
      {"far and an inch above: nothing", {{100, 100, 150, 140, 0}}, {300, 10, 340, 50}, 0},
      {"line ends eight heights above", {{100, 100, 150, 110, 0}}, {160, 200, 200, 210}, 0},
      {"accepted neighbour not overlapping", {{100, 100, 150, 140, CLU_ACCEPTED}}, {160, 150, 200, 190}, 0},
      {"above the line's top inside it ends the scan",
       {{100, 300, 150, 330, 0}, {850, 300, 900, 330, 0}},
       {400, 100, 450, 130}, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<KDL_CLUSTER*> ws;
    for (const auto& v : k.line_words) ws.push_back(w(v[0], v[1], v[2], v[3], uint32_t(v[4])));
    // The number of words varies by case, so they are linked by hand. This line is never listed in
    // the region, and line_free at the end of the round is all it needs.
    KDL_LINE* l = line_alloc();
    KDL_CLUSTER* prev = nullptr;
    for (KDL_CLUSTER* x : ws) {
      x->line = l;
      x->prev = prev;
      if (prev) prev->next = x;
      else l->first = x;
      prev = x;
    }
    l->last = prev;
    // Comes after the linking because the line's box has to cover all its words before the score
    // is taken.
    line_recompute(l);
    KDL_CLUSTER* c = w(k.c[0], k.c[1], k.c[2], k.c[3]);
    EXPECT_EQ(line_score(l, c), k.score);
    clu_destroy(c);
    line_free(l);
  }
}

TEST_F(Placement, InterpolationRunsFromOneToTwentyFive) {
  // A line 41 rows high (H = 41) and a far word: d from -H to H.
  KDL_LINE* l = line_alloc();
  KDL_CLUSTER* a = w(100, 100, 150, 140);
  chain(l, {a});
  // With d as the line's bottom row minus the word's top, top 181 gives d = -41 and 1 + (24 * 0 +
  // 41) / 82 = 1, and top 100 gives d = 40 and 1 + 1985 / 82 = 25. Top 300 gives d = -160, outside
  // the range, and scores 0.
  for (const auto& [top, want] : std::vector<std::pair<int, int>>{{141 + 40, 1}, {100, 25}, {300, 0}}) {
    KDL_CLUSTER* c = w(400, top, 440, top + 40);
    EXPECT_EQ(line_score(l, c), want) << top;
    clu_destroy(c);
  }
  line_free(l);
}

TEST_F(Placement, ProjectionRoundsHalvesAwayAndSlopeZeroMovesNothing) {
  KDL_ESTIMATE e{};
  e.level = 2;
  struct Case {
    int slope, d, want;
  };
  // Level 2 with slope 4 moves the row by d / 4: 6 gives 1.5, rounded to 2, hence 52, and -6 gives
  // -2, hence 48. 5 gives 1.25, rounded to 1, and 7 gives 1.75, rounded to 2. Slope 0 must not be
  // divided by.
  for (const Case& k : std::vector<Case>{{4, 6, 52}, {4, -6, 48}, {-4, 6, 48}, {4, 5, 51}, {4, 7, 52},
                                         {0, 100, 50}, {3, 0, 50}}) {
    e.slope = k.slope;
    EXPECT_EQ(line_project(&e, 50, k.d), k.want) << k.slope << " " << k.d;
  }
  // At level 0 the slope is ignored, even one that would move the row by 100; a null estimate
  // likewise returns the row unchanged.
  e.level = 0;
  e.slope = 1;
  EXPECT_EQ(line_project(&e, 50, 100), 50);
  EXPECT_EQ(line_project(nullptr, 50, 100), 50);
}

TEST_F(Placement, EstimateHeight) {
  KDL_LINE* l = line({w(100, 100, 150, 140)}, true);
  // Base and upper only: 5/4 of their distance.
  EXPECT_EQ(line_hest(l), 5 * 41 / 4);
  l->estimate->lists[EST_MIDDLE] = script_entry(120, 100, 150, 3);
  EXPECT_EQ(line_hest(l), 140 - 120 + 1);
  KDL_LINE* bare = line({w(100, 300, 150, 340)});
  EXPECT_EQ(line_hest(bare), 0);
  // Nothing but an empty box: no height, and scoring divides nothing.
  bare->estimate = new KDL_ESTIMATE{};
  EXPECT_EQ(line_hest(bare), 0);
  KDL_CLUSTER* c = w(600, 300, 640, 340);
  EXPECT_EQ(line_score(bare, c), 0);
  clu_destroy(c);
}

TEST_F(Placement, DecisionOnTheTable) {
  struct Case {
    const char* name;
    int s0, s1;
    bool old_established;
    int result;
  };
  const std::vector<Case> cases = {
      {"no candidate", 0, 0, false, -1},
      {"below 50", 40, 0, false, 0},
      {"60 against 30: clear", 60, 30, true, 1},
      {"60 against 40: ambiguous, kept in an established line", 60, 40, true, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    KDL_LINE* a = line({w(100, 100, 150, 140)});
    KDL_LINE* b = line({w(100, 300, 150, 340)});
    KDL_LINE* old = line_alloc();
    KDL_CLUSTER* o[4];
    for (int i = 0; i < 4; i++) o[i] = w(100 + 60 * i, 500, 150 + 60 * i, 540);
    if (k.old_established) chain(old, {o[0], o[1], o[2], o[3]});
    else chain(old, {o[0]});
    // The table is filled directly, so the decision is tested apart from scoring. The last two
    // cases share the best score and the old line and differ only in the runner-up, 30 against 40,
    // so that gap alone turns a join into a refusal.
    line_table[0] = {a, int16_t(k.s0)};
    line_table[1] = {b, int16_t(k.s1)};
    line_table[2] = line_table[3] = {};
    KDL_CLUSTER* c = w(170, 100, 220, 140);
    KDL_CLUSTER* slot = c;
    EXPECT_EQ(line_decide(&slot, old), k.result);
    if (k.result == 1) {
      EXPECT_EQ(c->line, a);
      EXPECT_EQ(a->last, c);
    } else {
      EXPECT_EQ(c->line, nullptr);
      clu_destroy(c);
    }
    // The region's head still points at this round's lines, so it is cleared along with the pool;
    // otherwise the next call of line() would walk lines that are gone.
    line_pool_destroy();
    *line_region_head(region) = nullptr;
  }
}

TEST_F(Placement, TallWordIsRefusedByAnEstablishedClearWinner) {
  KDL_CLUSTER* a[4];
  for (int i = 0; i < 4; i++) a[i] = w(100 + 60 * i, 100, 150 + 60 * i, 140);
  KDL_LINE* l = line({a[0], a[1], a[2], a[3]}, true);
  const int r = line_hest(l);
  // The estimate height r is 51, so the limit is 51 + 25 = 76 rows: 77 is refused and 76 joins.
  // The refused height runs first, because a join would alter the line the other case is measured
  // against.
  for (const auto& [h, joined] : std::vector<std::pair<int, bool>>{{r + r / 2 + 1, false}, {r + r / 2, true}}) {
    line_table[0] = {l, 88};
    line_table[1] = line_table[2] = line_table[3] = {};
    KDL_CLUSTER* c = w(400, 140 - h + 1, 440, 140);
    KDL_CLUSTER* slot = c;
    EXPECT_EQ(line_decide(&slot, nullptr), joined ? 1 : 0) << h;
    EXPECT_EQ(c->line == l, joined);
    if (!joined) clu_destroy(c);
  }
}

TEST_F(Placement, ScanEndsAtAWordAboveTheLine) {
  // The lower, tall line would take the word, but the first line of the
  // list, whose top lies below the word, ends the scan.
  line({w(100, 300, 150, 330), w(850, 300, 900, 330)});
  KDL_LINE* tall = line({w(1000, 90, 1050, 600)});
  // The middle rows are 315 and 345, so the tall line comes second and the scan meets the ending
  // line first. The test depends on this order.
  ASSERT_EQ(listed().back(), tall);
  KDL_CLUSTER* c = w(400, 100, 450, 130);
  KDL_CLUSTER* slot = c;
  EXPECT_EQ(line_choose(&slot, nullptr), -1);
  EXPECT_EQ(line_table[0].line, nullptr);
  // The tall line does score for this word, so the empty table above comes from the scan stopping
  // early and not from a lack of candidates.
  EXPECT_GT(line_score(tall, c), 0);
  clu_destroy(c);
}

TEST_F(Placement, NewLineIsListedByMiddleRowWithItsEstimate) {
  // Starting a line needs an estimate, and SetUp installs only the destroy hook.
  clu_est_calls.update = script_est_update;
  line({w(100, 100, 150, 140)}, true);
  line({w(100, 500, 150, 540)}, true);
  // A batch of two words far below the first line, above the second.
  KDL_LINE* batch = line_alloc();
  KDL_CLUSTER* c = w(100, 300, 150, 340);
  KDL_CLUSTER* d = w(170, 300, 220, 340);
  chain(batch, {c, d});
  KDL_CLUSTER* slot = c;
  // The middle rows are 120, 320 and 520, so the batch belongs between the two listed lines. The
  // batch line itself is listed, with both of its words, rather than a copy.
  EXPECT_EQ(line_place(&slot, 1), 1);
  const std::vector<KDL_LINE*> ls = listed();
  ASSERT_EQ(ls.size(), 3u);
  EXPECT_EQ(ls[1], batch);
  EXPECT_NE(batch->estimate, nullptr);
  EXPECT_EQ(words_of(batch), (std::vector<KDL_CLUSTER*>{c, d}));
  // Without an estimate nothing starts a line.
  clu_est_calls.update = nullptr;
  KDL_CLUSTER* e = w(100, 900, 150, 940);
  slot = e;
  EXPECT_EQ(line_place(&slot, 1), 0);
  EXPECT_EQ(e->line, nullptr);
  clu_destroy(e);
}

TEST_F(Placement, JoinKeepsWordsLeftToRightAndLeavesTheBatch) {
  KDL_CLUSTER* a = w(100, 100, 150, 140);
  KDL_CLUSTER* b = w(300, 100, 350, 140);
  KDL_LINE* l = line({a, b}, true);
  KDL_LINE* batch = line_alloc();
  KDL_CLUSTER* c = w(180, 100, 260, 140);
  KDL_CLUSTER* d = w(900, 400, 950, 440);
  chain(batch, {c, d});
  KDL_CLUSTER* slot = c;
  // The word spans columns 180 to 260, between a ending at 150 and b starting at 300, so it is
  // linked in the middle. Only the word passed in moves: d stays behind and becomes the batch's
  // first, with its back link cleared.
  EXPECT_EQ(line_place(&slot, 1), 1);
  EXPECT_EQ(words_of(l), (std::vector<KDL_CLUSTER*>{a, c, b}));
  EXPECT_EQ(batch->first, d);
  EXPECT_EQ(d->prev, nullptr);
}

TEST_F(Placement, OverlappingWordsMergeUnsegmented) {
  KDL_CLUSTER* a = w(100, 100, 150, 140);
  KDL_CLUSTER* b = w(200, 100, 260, 140);
  add_fragment(a, 100, 100, 150, 140);
  add_fragment(b, 200, 100, 260, 140);
  KDL_BOX* bb = add_box(b, "b");
  bb->combs = rec_comb_new(b->fragments);
  KDL_LINE* l = line({a, b}, true);
  // Shares 11 columns with a (140 to 150) and 31 with b (200 to 230).
  KDL_CLUSTER* c = w(140, 100, 230, 140);
  add_fragment(c, 140, 100, 230, 140);
  KDL_BOX* cb = add_box(c, "c");
  cb->combs = rec_comb_new(c->fragments);
  KDL_CLUSTER* slot = c;
  // c is linked after a and absorbed into b, which must be segmented anew.
  EXPECT_EQ(line_join(&slot, l), 0);
  // The absorbed word no longer exists, and the caller's pointer is nulled to say so; c must not
  // be used or destroyed after this. Its fragment lives on in b, which is why b counts two.
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(words_of(l), (std::vector<KDL_CLUSTER*>{a, b}));
  EXPECT_EQ(b->left, 140);
  EXPECT_EQ(b->boxes, nullptr);
  EXPECT_EQ(clu_fragment_count(b), 2);
  EXPECT_EQ(b->flags & CLU_WORDS_BUILT, 0u);
}

TEST_F(Placement, LinesAreOne) {
  struct Case {
    const char* name;
    std::vector<int> a, b;  // line boxes {left, top, right, bottom}, one word each
    int hest_a, hest_b;
    int want;
  };
  const std::vector<Case> cases = {
      {"similar heights apart", {100, 100, 400, 140}, {100, 200, 400, 240}, 40, 42, 0},
      {"small print below large, overlapping nothing", {100, 100, 400, 200}, {500, 210, 700, 230}, 100, 20, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    KDL_LINE* a = line({w(k.a[0], k.a[1], k.a[2], k.a[3])}, true);
    KDL_LINE* b = line({w(k.b[0], k.b[1], k.b[2], k.b[3])}, true);
    // A middle entry makes line_hest count from it to the base line, so any height can be set
    // independently of the box. For a bottom of 140 and a height of 40 the middle row is 101, and
    // 140 - 101 + 1 = 40.
    a->estimate->lists[EST_MIDDLE] = script_entry(a->bottom - k.hest_a + 1, a->left, a->right, 3);
    b->estimate->lists[EST_MIDDLE] = script_entry(b->bottom - k.hest_b + 1, b->left, b->right, 3);
    EXPECT_EQ(line_hest(a), k.hest_a);
    KDL_CLUSTER* c = w(450, 150, 480, 220);
    EXPECT_EQ(lines_are_one(a, b, c), k.want);
    clu_destroy(c);
    line_pool_destroy();
    *line_region_head(region) = nullptr;
  }
}

TEST_F(Placement, MergingLinesCanTakeThePlacedWordAway) {
  // c sits in the upper line; the lower line's settled word x, joined to
  // it, overlaps a and c and removes c (x has a bare box, c has not).
  KDL_CLUSTER* a = w(100, 100, 150, 140);
  KDL_CLUSTER* c = w(160, 100, 200, 190);
  add_fragment(c, 160, 100, 200, 190);
  add_box(c, "c")->combs = rec_comb_new(c->fragments);
  KDL_LINE* upper = line({a, c}, true);
  KDL_CLUSTER* x = w(120, 150, 300, 190);
  add_box(x, "x");
  KDL_LINE* lower = line({x}, true);
  // The middle rows are 145 and 170, so the upper line is listed directly before the lower one.
  ASSERT_EQ(upper->next, lower);
  KDL_CLUSTER* slot = c;
  // The result 0 and the null slot tell the caller that its word went away during the merge,
  // although the merge itself took place: x now stands after a, and the lower line has left the
  // region's list.
  EXPECT_EQ(lines_merge(&slot, upper, lower), 0);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(words_of(upper), (std::vector<KDL_CLUSTER*>{a, x}));
  EXPECT_EQ(listed(), (std::vector<KDL_LINE*>{upper}));
}

TEST_F(Placement, DropCapitalShedsTheFragmentsOfTheNextLine) {
  rec_size_thresholds.small_object_height = 9;
  KDL_FRAG_BUILDER builder{};
  rec_page_builder = &builder;
  KDL_LINE* l1 = line({w(170, 100, 900, 130)});
  KDL_LINE* l2 = line({w(170, 145, 900, 175)});
  KDL_LINE* l3 = line({w(170, 190, 900, 220)});
  // line() had set 29 or 30 rows from the boxes; the test needs a smaller typical height than the
  // box height.
  for (KDL_LINE* l : {l1, l2, l3}) l->size_stats.typical_height = 20;
  KDL_CLUSTER* c = w(100, 100, 160, 240);
  // The capital's fragment ends at row 220, level with the bottom of the third line. The second
  // fragment starts at row 226, below all three lines, and is the one to be shed.
  KDL_FRAGMENT* cap = add_fragment(c, 100, 100, 160, 220);
  KDL_FRAGMENT* stray = add_fragment(c, 120, 226, 140, 240);
  KDL_BOX* box = add_box(c, "T");
  box->combs = rec_comb_new(cap);
  box->combs->next = rec_comb_new(stray);
  box->flags = 0x3;
  line_table[0] = {l1, 60};
  line_table[1] = {l2, 60};
  line_table[2] = {l3, 60};
  line_table[3] = {};
  // The count matches the three filled table entries. Shedding the fragment has to be followed
  // through everywhere: the word's fragment list, its bottom row, the box's combs and bottom row,
  // and the box's flags, which are cleared.
  ASSERT_EQ(line_drop_cap(c, 3), 1);
  EXPECT_TRUE(c->flags & CLU_DROP_CAP);
  EXPECT_EQ(c->fragments, cap);
  EXPECT_EQ(cap->next, nullptr);
  EXPECT_EQ(c->bottom, 220);
  EXPECT_EQ(rec_box_comb_count(box), 1);
  EXPECT_EQ(box->bottom, 220);
  EXPECT_EQ(box->flags, 0u);
  // The stray fragment waits at the head of the page builder's queue.
  ASSERT_EQ(builder.queue_head, stray);
  EXPECT_EQ(builder.queue_tail, stray);
  EXPECT_TRUE(stray->flags & FRAG_RELEASED);
  // Beside five lines it is no drop capital.
  EXPECT_EQ(line_drop_cap(c, 5), 0);
  // The word gave up this fragment and the builder is only a local record, so the test frees it.
  rec_fragment_free(stray);
}

}  // namespace
