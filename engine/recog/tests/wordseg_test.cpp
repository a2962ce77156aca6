// Word segmentation: which fragments join a box, when a cluster is rebuilt,
// the retries and repairs of a rebuild, with a scripted classifier that
// answers by box extent.
#include <gtest/gtest.h>

#include <recog/lang.h>

#include <algorithm>

#include "wordseg_support.h"

namespace {

const bool registered = word_env_register();

// A line whose statistics the scan reads: gap 4, width 20, height 30.
struct StatLine {
  KDL_LINE line{};
  StatLine() {
    line.size_stats.char_gap = 4;
    line.size_stats.word_gap = 12;
    line.size_stats.typical_width = 20;
    line.size_stats.typical_height = 30;
  }
};

using SegJoin = SegTest;

TEST_F(SegJoin, FragmentsJoinByOverlapToleranceMarksAndFlatPairs) {
  struct Case {
    const char* what;
    KDL_BBOX box, frag;   // top, bottom, left, right
    KDL_BBOX next;        // the fragment after it (left 0 right 0: none)
    int tolerance, longest, force;
    int joins;
  };
  const Case cases[] = {
      // m = 20: need = 22/4 + 20/8 = 7; 8 columns of overlap join past the longest width.
      {"overlap past longest", {0, 30, 0, 20}, {0, 30, 12, 40}, {}, -4, 30, 0, 1},
      {"overlap short of need", {0, 30, 0, 20}, {0, 30, 14, 40}, {}, -4, 30, 0, 0},
      {"gap within tolerance", {0, 30, 0, 10}, {0, 30, 12, 20}, {}, 2, 30, 0, 1},
      {"gap within tolerance, too wide", {0, 30, 0, 10}, {0, 30, 12, 31}, {}, 2, 30, 0, 0},
      {"gap past tolerance", {0, 30, 0, 10}, {0, 30, 13, 20}, {}, 2, 30, 0, 0},
      // A dot (height <= 3) above the middle row, nearer the letter than the next piece.
      {"dot above, last piece", {10, 40, 10, 14}, {3, 5, 17, 19}, {}, -4, 30, 0, 1},
      {"dot above, next far", {10, 40, 10, 14}, {3, 5, 17, 19}, {10, 40, 30, 40}, -4, 30, 0, 1},
      {"dot above, next nearer", {10, 40, 10, 14}, {3, 5, 17, 19}, {10, 40, 21, 30}, -4, 30, 0, 0},
      {"dot too tall", {10, 40, 10, 14}, {1, 5, 17, 19}, {}, -4, 30, 0, 0},
      {"dot below the middle", {10, 40, 10, 14}, {25, 27, 17, 19}, {}, -4, 30, 0, 0},
      // A flat pair joins across the join slack (2 at 300 dpi) only.
      {"flat pair in slack", {0, 30, 0, 10}, {26, 30, 12, 20}, {}, -4, 30, 0, 1},
      {"flat pair past slack", {0, 30, 0, 10}, {26, 30, 13, 20}, {}, -4, 30, 0, 0},
      {"forced", {0, 30, 0, 10}, {0, 30, 60, 90}, {}, -4, 30, 2, 1},
  };
  for (const Case& k : cases) {
    KDL_FRAGMENT* a = frag_box(k.box.top, k.box.bottom, k.box.left, k.box.right);
    KDL_FRAGMENT* f = frag_box(k.frag.top, k.frag.bottom, k.frag.left, k.frag.right);
    KDL_FRAGMENT* n = k.next.right ? frag_box(k.next.top, k.next.bottom, k.next.left, k.next.right) : nullptr;
    f->next = n;
    KDL_BOX* b = rec_box_from_fragment(a);
    KDL_SEG_SCAN scan{};
    scan.count = 1;
    scan.tolerance = int16_t(k.tolerance);
    scan.longest = uint16_t(k.longest);
    int gap = 0;
    EXPECT_EQ(seg_fragment_joins(b, f, k.force, &scan, &gap), k.joins) << k.what;
    EXPECT_EQ(gap, k.frag.left - k.box.right) << k.what;
    rec_box_free(b);
    for (KDL_FRAGMENT* x : {a, f, n}) rec_fragment_free(x);
  }
}

TEST_F(SegJoin, ScanWidthsFollowThePassKind) {
  StatLine sl;
  Word w({frag_box(0, 30, 0, 10)});
  w.c.line = &sl.line;
  struct Case {
    int kind;
    uint32_t flags;
    int tolerance, longest;
  } cases[] = {
      {0, 0, 0, 30},            // width 20 below eight points (33): tolerance 0
      {1, 0, 3, 39},            // 4/2 + 1, 2 x 20 - 1
      {2, 0, 2, 40},            // (4 + 1)/2, 2 x 20
      {2, CLU_DROP_CAP, 2, 160},
  };
  for (const Case& k : cases) {
    w.c.flags = k.flags;
    KDL_SEG_SCAN scan;
    KDL_SIZE_STATS scratch;
    seg_scan_init(&w.c, k.kind, &scan, &scratch);
    EXPECT_EQ(scan.tolerance, k.tolerance) << k.kind;
    EXPECT_EQ(scan.longest, k.longest) << k.kind;
    EXPECT_EQ(scan.statistics, &sl.line.size_stats);
  }
  sl.line.size_stats.typical_width = 40;  // at eight points and more: -4
  KDL_SEG_SCAN scan;
  KDL_SIZE_STATS scratch;
  seg_scan_init(&w.c, 0, &scan, &scratch);
  EXPECT_EQ(scan.tolerance, -4);
}

using SegRebuild = SegTest;

TEST_F(SegRebuild, RebuildOrReclassifyByKindAndBoxes) {
  struct Case {
    const char* what;
    int kind;
    int boxes;           // 0 none, 1 good boxes, 2 a box without candidates, 3 two weak neighbours
    uint32_t box_flags;  // on the first box
    bool fragments;
    int expect;
  } cases[] = {
      {"no fragments", 0, 1, 0, false, 0},
      {"no boxes, kind 0", 0, 0, 0, true, 1},
      {"no boxes, kind 1", 1, 0, 0, true, 1},
      {"no boxes, kind 2 (the turned trial)", 2, 0, 0, true, 1},
      {"kind 1 with boxes", 1, 1, 0, true, 0},
      {"kind 0 with boxes", 0, 1, 0, true, 1},
      {"repair flag keeps boxes", 0, 1, BOX_REPAIR, true, 0},
      {"force flag keeps boxes", 0, 1, BOX_FORCE_NEXT, true, 0},
      {"kind 2, good boxes", 2, 1, 0, true, 0},
      {"kind 2, a box without candidates", 2, 2, 0, true, 1},
      {"kind 2, two weak neighbours", 2, 3, 0, true, 1},
  };
  for (const Case& k : cases) {
    std::vector<KDL_FRAGMENT*> fs = {frag_box(0, 30, 0, 10), frag_box(0, 30, 20, 30)};
    Word w(fs);
    if (k.boxes) {
      const int s1 = k.boxes == 3 ? 800 : 3000, s2 = k.boxes == 3 ? 850 : 3000;
      set_boxes(&w.c, {box_of({fs[0]}, "a", s1), k.boxes == 2 ? box_of({fs[1]}) : box_of({fs[1]}, "b", s2)});
      w.c.boxes->flags = k.box_flags;
    }
    KDL_FRAGMENT* keep = w.c.fragments;
    if (!k.fragments) w.c.fragments = nullptr;
    EXPECT_EQ(seg_needs_rebuild(&w.c, k.kind), k.expect) << k.what;
    w.c.fragments = keep;
  }
}

// Five pieces two columns apart: in kind 2 a weak candidate gives up one
// piece a retry and the best-scoring retry is kept; in kind 1 the first.
TEST_F(SegRebuild, WeakFiveFragmentCandidateIsRetried) {
  StatLine sl;
  for (int kind : {1, 2}) {
    std::vector<KDL_FRAGMENT*> fs;
    for (int i = 0; i < 5; i++) fs.push_back(frag_box(0, 30, 8 * i, 8 * i + 6));
    Word w(fs);
    w.c.line = &sl.line;
    script = Script{};
    script.answers = {{0, 38, "m", 500, 0}, {0, 30, "w", 700, 0}, {0, 22, "n", 800, 0},
                      {0, 14, "u", 600, 0}, {0, 6, "i", 300, 0},  {24, 38, "n", 2000, 0}};
    seg_rebuild_boxes(&w.c, kind);
    if (kind == 2) {
      EXPECT_EQ(box_extents(&w.c), (std::vector<std::pair<int, int>>{{0, 22}, {24, 38}}));
      EXPECT_EQ(word_text(&w.c), "nn");
      // Each retry dropped one piece.
      using Seen = std::vector<std::pair<int, int>>;
      const Seen first_five(script.seen.begin(), script.seen.begin() + 5);
      EXPECT_EQ(first_five, (Seen{{0, 38}, {0, 30}, {0, 22}, {0, 14}, {0, 6}}));
    } else {
      // The pieces stand apart: the retry goes straight to one piece, weak too.
      EXPECT_EQ(box_extents(&w.c), (std::vector<std::pair<int, int>>{{0, 38}}));
      EXPECT_EQ(word_text(&w.c), "m");
    }
  }
}

TEST_F(SegRebuild, StrongRetryIsTakenInKindOne) {
  StatLine sl;
  std::vector<KDL_FRAGMENT*> fs = {frag_box(0, 30, 0, 6), frag_box(0, 30, 8, 14)};
  Word w(fs);
  w.c.line = &sl.line;
  script.answers = {{0, 14, "m", 500, 0}, {0, 6, "i", 1000, 0}, {8, 14, "l", 1200, 0}};
  seg_rebuild_boxes(&w.c, 1);
  EXPECT_EQ(word_text(&w.c), "il");
}

// A box that asks for the next piece grows only when that piece starts
// within y/60 (5 at 300 dpi) of its right edge; twice that with 0x200000.
TEST_F(SegRebuild, TakeNextRepairReach) {
  StatLine sl;
  for (int start : {15, 16}) {
    std::vector<KDL_FRAGMENT*> fs = {frag_box(0, 30, 0, 10), frag_box(0, 30, start, 25)};
    Word w(fs);
    w.c.line = &sl.line;
    script = Script{};
    script.answers = {{0, 10, "", 0, 1}, {0, 25, "m", 3000, 0}, {start, 25, "i", 1500, 0}};
    seg_rebuild_boxes(&w.c, 1);
    if (start == 15) {
      EXPECT_EQ(box_extents(&w.c), (std::vector<std::pair<int, int>>{{0, 25}}));
      EXPECT_EQ(word_text(&w.c), "m");
    } else {
      EXPECT_EQ(box_extents(&w.c), (std::vector<std::pair<int, int>>{{0, 10}, {16, 25}}));
      EXPECT_TRUE(w.c.boxes->flags & BOX_TAKE_NEXT);
    }
  }
  for (int start : {20, 21}) {
    std::vector<KDL_FRAGMENT*> fs = {frag_box(0, 30, 0, 10), frag_box(0, 30, start, 25)};
    Word w(fs);
    w.c.line = &sl.line;
    KDL_BOX* b = box_of({fs[0]});
    b->flags = BOX_REPAIR | BOX_TAKE_NEXT;
    set_boxes(&w.c, {b});
    script = Script{};
    script.answers = {{0, 25, "m", 3000, 0}};
    seg_build_word(nullptr, 1);
    KDL_CLUSTER* slot = &w.c;
    seg_build_word(&slot, 1);
    EXPECT_EQ(slot, &w.c);
    if (start == 20) {
      EXPECT_EQ(box_extents(&w.c), (std::vector<std::pair<int, int>>{{0, 25}}));
      EXPECT_EQ(w.c.boxes->flags & (BOX_REPAIR | BOX_FORCE_NEXT), 0u);
    } else {
      EXPECT_EQ(box_extents(&w.c), (std::vector<std::pair<int, int>>{{0, 10}}));
    }
  }
}

// A box that asks to be merged with the box before joins it when they are
// close and their pieces follow each other.
TEST_F(SegRebuild, MergeBeforeRepair) {
  StatLine sl;
  std::vector<KDL_FRAGMENT*> fs = {frag_box(0, 30, 0, 10), frag_box(0, 30, 14, 20), frag_box(0, 30, 40, 50)};
  Word w(fs);
  w.c.line = &sl.line;
  script.answers = {{0, 10, "c", 2000, 0}, {14, 20, "", 0, 2}, {0, 20, "d", 3000, 0}, {40, 50, "e", 2500, 0}};
  seg_rebuild_boxes(&w.c, 1);
  EXPECT_EQ(box_extents(&w.c), (std::vector<std::pair<int, int>>{{0, 20}, {40, 50}}));
  EXPECT_EQ(word_text(&w.c), "de");
}

TEST_F(SegRebuild, KindOneKeepsBoxesAndReclassifiesFlaggedOnes) {
  StatLine sl;
  std::vector<KDL_FRAGMENT*> fs = {frag_box(0, 30, 0, 10), frag_box(0, 30, 14, 24), frag_box(0, 30, 40, 50)};
  Word w(fs);
  w.c.line = &sl.line;
  // Both read below the classify level of kind 1 (2000); only the flagged
  // box is classified again.
  KDL_BOX* a = box_of({fs[0], fs[1]}, "m", 1500);
  KDL_BOX* b = box_of({fs[2]}, "e", 1500);
  b->flags = BOX_RECLASSIFY;
  set_boxes(&w.c, {a, b});
  script.answers = {{0, 24, "w", 3500, 0}, {40, 50, "o", 3500, 0}};
  KDL_CLUSTER* slot = &w.c;
  seg_build_word(&slot, 1);
  EXPECT_EQ(w.c.boxes, a);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(script.seen, (std::vector<std::pair<int, int>>{{40, 50}}));
  EXPECT_EQ(best_text(b), "o");
  EXPECT_TRUE(w.c.flags & CLU_WORDS_BUILT);
  EXPECT_FALSE(w.c.flags & 0x800);
}

TEST_F(SegRebuild, ClusterWithoutFragmentsOnlyReclassifiesFlaggedBoxes) {
  std::vector<KDL_FRAGMENT*> fs = {frag_box(0, 30, 0, 10), frag_box(0, 30, 40, 50)};
  Word w(fs);
  KDL_BOX* a = box_of({fs[0]}, "a", 3000);
  KDL_BOX* b = box_of({fs[1]}, "b", 3000);
  a->flags = BOX_FORCE_NEXT;
  set_boxes(&w.c, {a, b});
  KDL_FRAGMENT* keep = w.c.fragments;
  w.c.fragments = nullptr;
  script.answers = {{0, 10, "o", 3500, 0}};
  KDL_CLUSTER* slot = &w.c;
  seg_build_word(&slot, 0);
  EXPECT_EQ(w.c.boxes, a);
  EXPECT_EQ(script.calls, 1);
  EXPECT_EQ(a->flags & BOX_FORCE_NEXT, 0u);
  EXPECT_TRUE(w.c.flags & 0x800);  // built in kind 0
  w.c.fragments = keep;
}

// In the last pass a cluster with fragments and no boxes (as the word pass
// leaves a turned cluster) is segmented, not passed over.
TEST_F(SegRebuild, KindTwoRebuildsAClusterWithoutBoxes) {
  StatLine sl;
  Word w({frag_box(0, 30, 0, 10), frag_box(0, 30, 40, 50)});
  w.c.line = &sl.line;
  script.fallback_score = 3000;
  KDL_CLUSTER* slot = &w.c;
  seg_build_word(&slot, 2);
  EXPECT_EQ(w.box_count(), 2);
  EXPECT_EQ(word_text(&w.c), "xx");
}

TEST_F(SegRebuild, LongClusterBuildsOnlyItsFirstBoxUnlessALeader) {
  StatLine sl;
  for (uint16_t leader : {uint16_t(0), uint16_t(0x20)}) {
    std::vector<KDL_FRAGMENT*> fs;
    for (int i = 0; i < 73; i++) fs.push_back(frag_box(0, 30, 20 * i, 20 * i + 10, leader));
    Word w(fs);
    w.c.line = &sl.line;
    script.fallback_score = 3000;
    seg_rebuild_boxes(&w.c, 1);
    EXPECT_EQ(w.box_count(), leader ? 73 : 1);
  }
}

// Boxes that cannot be made end the rebuild where they fail; the boxes
// before stay, every fragment stays, nothing leaks.
KDL_BOX* (*real_box_maker)(KDL_FRAGMENT*) = rec_box_from_fragment;
int box_budget = 0;
KDL_BOX* failing_box_maker(KDL_FRAGMENT* f) { return box_budget-- > 0 ? real_box_maker(f) : nullptr; }

TEST_F(SegRebuild, BoxFailureEndsTheRebuildWithoutLoss) {
  StatLine sl;
  const int32_t before = live_records();
  for (int budget : {0, 1, 2, 3}) {
    {
      std::vector<KDL_FRAGMENT*> fs;
      for (int i = 0; i < 4; i++) fs.push_back(frag_box(0, 30, 20 * i, 20 * i + 10));
      Word w(fs);
      w.c.line = &sl.line;
      // An old list that the rebuild replaces.
      set_boxes(&w.c, {box_of({fs[0], fs[1]}, "m", 500)});
      script = Script{};
      script.fallback_score = 3000;
      seg_calls.rec_box_from_fragment = failing_box_maker;
      box_budget = budget;
      seg_rebuild_boxes(&w.c, 0);
      seg_calls.rec_box_from_fragment = rec_box_from_fragment;
      EXPECT_EQ(w.box_count(), budget) << budget;
      EXPECT_EQ(w.fragment_count(), 4) << budget;
    }
    EXPECT_EQ(live_records(), before) << budget;
  }
}

// A box read as one letter that may hold two is cut by the box tests on a
// copy; the cut stays only where the word check accepts the word so read
// (in the first pass, or for a word accepted as read, only when the cut
// also reads better than the letter). Otherwise the box is as it was.
int cut_calls = 0;
bool cut_in_two = false;
int cut_score = 0;
uint16_t scripted_cut(KDL_BOX* box, int, int, KDL_CLUSTER*, const KDL_SIZE_STATS*) {
  cut_calls++;
  rec_guess_free_list(box->guesses);
  box->guesses = nullptr;
  if (!cut_in_two) {
    rec_guess_add(box, reinterpret_cast<const uint8_t*>("rn"), nullptr, cut_score, GSRC_WORD_BOX);
    return uint16_t(cut_score);
  }
  // Two boxes side by side over the one fragment.
  KDL_BOX* b2 = rec_box_from_fragment(static_cast<KDL_FRAGMENT*>(box->combs->item));
  b2->left = int16_t(box->left + 12);
  box->right = int16_t(box->left + 11);
  rec_guess_add(box, reinterpret_cast<const uint8_t*>("r"), nullptr, cut_score, GSRC_WORD_BOX);
  rec_guess_add(b2, reinterpret_cast<const uint8_t*>("n"), nullptr, cut_score, GSRC_WORD_BOX);
  b2->next = box->next;
  box->next = b2;
  return uint16_t(cut_score);
}
std::vector<std::string> words_accepted;
int scripted_accepts(KDL_CLUSTER* c, int) {
  return std::find(words_accepted.begin(), words_accepted.end(), word_text(c)) != words_accepted.end();
}

TEST_F(SegRebuild, CutOnACopyStaysOnlyForTheWordCheck) {
  StatLine sl;
  uint16_t saved[256];
  std::memcpy(saved, cls_lang.char_class, sizeof saved);
  for (const char* p = "mnre"; *p; p++) cls_lang.char_class[uint8_t(*p)] = CHAR_LOWER;
  seg_calls.word_box_tests = scripted_cut;
  seg_calls.lex_word_accepted = scripted_accepts;
  struct Case {
    int kind;
    int letter, cut;       // scores of "m" and of the cut
    bool two;              // the cut makes two boxes
    const char* accepted;  // words the check accepts ("," parts two)
    const char* text;      // what the word reads after
    int calls;             // box tests run
  } cases[] = {
      {1, 3000, 2000, false, "rne", "rne", 1},      // refused word: any cut it accepts
      {1, 3000, 2000, true, "rne", "rne", 1},       // ... also in two boxes
      {1, 3000, 4000, false, "", "me", 1},          // refused either way: as it was
      {2, 3000, 4000, true, "", "me", 1},
      {0, 3000, 4000, false, "me,rne", "rne", 1},   // first pass: reads better
      {0, 3000, 2000, false, "me,rne", "me", 1},    // ... reads worse
      {0, 3000, 4000, true, "", "me", 1},           // ... refused
      {0, 5000, 5000, false, "me,rne", "me", 0},    // nothing reads better
  };
  const int32_t before = live_records();
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.kind) + " " + std::to_string(k.cut) + " " + k.accepted);
    {
      // "m" may hold two letters; "e" is too narrow to.
      std::vector<KDL_FRAGMENT*> fs = {frag_box(0, 20, 0, 24), frag_box(0, 20, 40, 44)};
      Word w(fs);
      w.c.line = &sl.line;
      script = Script{};
      script.answers = {{0, 24, "m", k.letter, 0}, {40, 44, "e", 5000, 0}};
      KDL_BOX* m = box_of({fs[0]}, "m", k.letter);
      KDL_BOX* e = box_of({fs[1]}, "e", 5000);
      set_boxes(&w.c, {m, e});
      words_accepted.clear();
      for (std::string rest = k.accepted; !rest.empty();) {
        const size_t comma = rest.find(',');
        words_accepted.push_back(rest.substr(0, comma));
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
      }
      cut_in_two = k.two;
      cut_score = k.cut;
      cut_calls = 0;
      KDL_CLUSTER* slot = &w.c;
      seg_build_word(&slot, k.kind);
      ASSERT_EQ(slot, &w.c);
      EXPECT_EQ(word_text(&w.c), k.text);
      EXPECT_EQ(cut_calls, k.calls);
      const KDL_BOX* first = w.c.boxes;
      ASSERT_TRUE(first && first->guesses);
      if (std::string(k.text) == "me") {
        // The box as it was: its extent, its link and its candidate.
        EXPECT_EQ(box_extents(&w.c), (std::vector<std::pair<int, int>>{{0, 24}, {40, 44}}));
        EXPECT_EQ(rec_box_comb_count(first), 1);
        EXPECT_EQ(first->guesses->score, k.letter);
        if (k.kind == 1) {
          EXPECT_EQ(first, m);  // the very box: kind 1 keeps the boxes
        }
      } else {
        EXPECT_EQ(w.box_count(), k.two ? 3 : 2);
        EXPECT_EQ(box_extents(&w.c).back(), (std::pair<int, int>{40, 44}));
      }
      EXPECT_EQ(w.fragment_count(), 2);
    }
    EXPECT_EQ(live_records(), before);
  }
  std::memcpy(cls_lang.char_class, saved, sizeof saved);
}

TEST_F(SegRebuild, BoxShapesMarkSeveralAndStackedPieces) {
  std::vector<KDL_FRAGMENT*> fs = {frag_box(10, 40, 0, 4), frag_box(2, 5, 0, 4), frag_box(0, 30, 10, 20),
                                   frag_box(5, 25, 12, 18), frag_box(0, 30, 30, 40)};
  Word w(fs);
  set_boxes(&w.c, {box_of({fs[0], fs[1]}), box_of({fs[2], fs[3]}), box_of({fs[4]})});
  seg_mark_box_shapes(&w.c);
  const KDL_BOX* b = w.c.boxes;
  EXPECT_EQ(b->flags & (BOX_MULTI | BOX_STACKED), BOX_MULTI | BOX_STACKED);  // the dot of an i
  EXPECT_EQ(b->next->flags & (BOX_MULTI | BOX_STACKED), uint32_t(BOX_MULTI));
  EXPECT_EQ(b->next->next->flags & (BOX_MULTI | BOX_STACKED), 0u);
}

}  // namespace
