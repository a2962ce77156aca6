// Segmentation repairs: reject marks, unsure runs, the wide-piece split,
// leader collapse, regrouping, scratch boxes and candidate texts.
#include <gtest/gtest.h>

#include <recog/lang.h>
#include <recog/template.h>

#include "wordseg_support.h"

namespace {

// Each test builds a small cluster by hand, runs one repair step of the word segmentation on it
// and checks the boxes, pieces and candidates that remain. Pieces come from frag_box as top,
// bottom, left, right; box_of wraps them in a box with an optional candidate, and set_boxes
// appends such boxes to the cluster held by Word. Recognition is replaced through the function
// pointers in seg_calls or through the answers in script, so a test decides what a merged or split
// box reads as. Results leave those hooks through static or namespace variables, which must be set
// or cleared before the step runs.
const bool registered = word_env_register();

using SegRepair = SegTest;

TEST_F(SegRepair, RejectMarks) {
  struct Case {
    const char* what;
    const char* text;  // of the middle box (nullptr: no candidate)
    int score;
    int top, bottom;   // its rows; the cluster spans 0..40
    int gap;           // columns between each neighbour and it
    uint16_t frag_flags;
    bool neighbours;
    bool rejected;
  } cases[] = {
      {"a single weak box", "a", 3000, 0, 40, 2, 0, false, true},
      {"a single sure box", "a", 4000, 0, 40, 2, 0, false, false},
      {"a sure period is no exception", ".", 4000, 35, 40, 2, 0, true, true},
      {"a hyphen at the top row", "-", 4000, 0, 4, 2, 0, true, true},
      {"a hyphen inside the rows", "-", 4000, 18, 22, 2, 0, true, false},
      {"a weak box between close neighbours", "a", 3000, 0, 40, 2, 0, true, true},
      {"a weak box between far neighbours", "a", 3000, 0, 40, 20, 0, true, false},
      {"a weak box of a large piece", "a", 3000, 0, 40, 2, FRAG_SIZED, false, false},
      {"no candidate", nullptr, 0, 0, 40, 2, 0, false, true},
  };
  for (const Case& k : cases) {
    // The third piece starts 2 * gap + 8 columns after the first one ends: 12 for a gap of 2, and
    // 48 for a gap of 20. Held against the limit of 20, the first counts as close and the second
    // as far.
    std::vector<KDL_FRAGMENT*> fs = {frag_box(0, 40, 0, 10), frag_box(k.top, k.bottom, 10 + k.gap, 18 + k.gap, k.frag_flags),
                                     frag_box(0, 40, 18 + 2 * k.gap, 28 + 2 * k.gap)};
    Word w(fs);
    KDL_BOX* mid = k.text ? box_of({fs[1]}, k.text, k.score) : box_of({fs[1]});
    // The outer boxes score 4000, the value at which a lone letter is kept, so only the middle box
    // is in question.
    if (k.neighbours) set_boxes(&w.c, {box_of({fs[0]}, "a", 4000), mid, box_of({fs[2]}, "b", 4000)});
    else set_boxes(&w.c, {mid});
    // No line: the gap limit is half the cluster's height (20).
    seg_mark_rejects(&w.c);
    EXPECT_EQ(has_reject(mid), k.rejected) << k.what;
  }
}

TEST_F(SegRepair, RejectGapLimitFromTheLine) {
  KDL_LINE line{};
  line.size_stats.word_gap = 10;  // limit 15
  // Only the right neighbour moves. It starts at column 24 or 25 while the left one ends at 10, so
  // the distance is 14 or 15.
  for (int span : {14, 15}) {
    std::vector<KDL_FRAGMENT*> fs = {frag_box(0, 40, 0, 10), frag_box(0, 40, 12, 18), frag_box(0, 40, 10 + span, 40)};
    Word w(fs);
    // Without the line the limit would be 20 and both spans would be rejected, so the case of 15
    // proves that the line's word gap is used.
    w.c.line = &line;
    KDL_BOX* mid = box_of({fs[1]}, "a", 3000);
    set_boxes(&w.c, {box_of({fs[0]}, "a", 4000), mid, box_of({fs[2]}, "b", 4000)});
    seg_mark_rejects(&w.c);
    // The comparison is strict: 14 lies under the limit and rejects the weak box, while 15 reaches
    // it and does not.
    EXPECT_EQ(has_reject(mid), span < 15) << span;
  }
}

// Object scoring that reads a scratch box of exactly two pieces.
uint16_t pairs_score(KDL_BOX* box, int, int) {
  // A score of 0 refuses the try, so longer runs fail and the repair has to come down to pairs.
  if (rec_box_comb_count(box) != 2) return 0;
  rec_guess_add(box, reinterpret_cast<const uint8_t*>("m"), nullptr, 2000, GSRC_OBJECT_LIST);
  return 2000;
}

TEST_F(SegRepair, UnsureRunsMergeUpToFiftyBoxes) {
  for (int n : {50, 51}) {
    std::vector<KDL_FRAGMENT*> fs;
    // Each piece starts 3 columns after the right edge of the one before, near enough for the
    // whole row to form one run.
    for (int i = 0; i < n; i++) fs.push_back(frag_box(0, 30, 8 * i, 8 * i + 5));
    Word w(fs);
    // set_boxes appends, so one call per piece builds the row of n boxes.
    for (KDL_FRAGMENT* f : fs) set_boxes(&w.c, {box_of({f})});
    seg_calls.word_score_object = pairs_score;
    const int merged = seg_merge_unsure_runs(&w.c, 2);
    if (n == 50) {
      // The result is a flag and not a count: 25 merges still give 1.
      EXPECT_EQ(merged, 1);
      EXPECT_EQ(w.box_count(), 25);
      EXPECT_EQ(word_text(&w.c), std::string(25, 'm'));
    } else {
      EXPECT_EQ(merged, 0) << "a run of more than 50 boxes ends the repair";
      EXPECT_EQ(w.box_count(), 51);
    }
  }
}

TEST_F(SegRepair, SureBoxEndsARunAndFarBoxesStartNone) {
  // unsure, unsure, sure (counts into the run), then a box 5 columns away.
  std::vector<KDL_FRAGMENT*> fs = {frag_box(0, 30, 0, 5), frag_box(0, 30, 8, 13), frag_box(0, 30, 16, 21),
                                   frag_box(0, 30, 27, 32)};
  Word w(fs);
  // The sure box may be the end of a run started before it, but no run starts at it, which is why
  // it adds no try of its own to the sizes.
  set_boxes(&w.c, {box_of({fs[0]}), box_of({fs[1]}), box_of({fs[2]}, "a", 3000, GSRC_SURE_A), box_of({fs[3]})});
  std::vector<int> sizes;
  // A lambda used as a plain function pointer can't capture, so it reaches the local vector
  // through this static pointer, which is set anew before the step runs.
  static std::vector<int>* seen;
  seen = &sizes;
  seg_calls.word_score_object = [](KDL_BOX* b, int, int) -> uint16_t {
    seen->push_back(rec_box_comb_count(b));
    return 0;
  };
  EXPECT_EQ(seg_merge_unsure_runs(&w.c, 2), 0);
  // 3, 2 from the first box, then 2 from the second; the far box is never tried.
  EXPECT_EQ(sizes, (std::vector<int>{3, 2, 2}));
  // The hook scores every try 0, so no merge is accepted and the four boxes stay as they were.
  EXPECT_EQ(w.box_count(), 4);
}

// A candidate whose template was never used is raised to twice the
// object threshold.
TEST_F(SegRepair, UnusedTemplateScoreRaisedToFloor) {
  // Static, because the hook below can't capture and the candidate keeps a pointer to the template
  // after the hook returns.
  static KDL_MPD tmpl{};
  tmpl.uses = 0;
  std::vector<KDL_FRAGMENT*> fs = {frag_box(0, 30, 0, 5), frag_box(0, 30, 8, 13)};
  Word w(fs);
  set_boxes(&w.c, {box_of({fs[0]}), box_of({fs[1]})});
  seg_calls.word_score_object = [](KDL_BOX* b, int, int) -> uint16_t {
    KDL_GUESS* g = rec_guess_add(b, reinterpret_cast<const uint8_t*>("m"), nullptr, 600, GSRC_OBJECT_LIST);
    // This link lets the repair see the use count. The next test leaves it out, and the same score
    // of 600 then stays.
    g->source = &tmpl;
    return 600;
  };
  EXPECT_EQ(seg_merge_unsure_runs(&w.c, 2), 1);
  ASSERT_EQ(w.box_count(), 1);
  // The object threshold is 500 here, so the 600 given by the hook is lifted to 2 * 500 = 1000.
  EXPECT_EQ(w.c.boxes->guesses->score, 1000);
  EXPECT_EQ(w.c.boxes->left, 0);
  EXPECT_EQ(w.c.boxes->right, 13);
  EXPECT_EQ(rec_box_comb_count(w.c.boxes), 2);
}

// A best candidate without a source record is not read for its uses.
TEST_F(SegRepair, CandidateWithoutSourceKeepsItsScore) {
  std::vector<KDL_FRAGMENT*> fs = {frag_box(0, 30, 0, 5), frag_box(0, 30, 8, 13)};
  Word w(fs);
  set_boxes(&w.c, {box_of({fs[0]}), box_of({fs[1]})});
  seg_calls.word_score_object = [](KDL_BOX* b, int, int) -> uint16_t {
    rec_guess_add(b, reinterpret_cast<const uint8_t*>("m"), nullptr, 600, GSRC_OBJECT_LIST);
    return 600;
  };
  EXPECT_EQ(seg_merge_unsure_runs(&w.c, 2), 1);
  ASSERT_EQ(w.box_count(), 1);
  EXPECT_EQ(w.c.boxes->guesses->score, 600);
}

// The merge check: a combined reading that only repeats the merged box's
// best text with a sure mark refuses the merge.
int sure_groups(KDL_BOX* box, KDL_BOX*, int, int, int) {
  // The text equals the merged box's own best one and carries a sure source, which together make
  // the check refuse.
  rec_guess_add(box, reinterpret_cast<const uint8_t*>("m"), nullptr, 3000, GSRC_SURE_A | GSRC_WORD_BOX);
  return 3000;
}
// The source is just as sure as in sure_groups, but the text differs from the merged box's "m", so
// the merge may stand.
int other_groups(KDL_BOX* box, KDL_BOX*, int, int, int) {
  rec_guess_add(box, reinterpret_cast<const uint8_t*>("rn"), nullptr, 3000, GSRC_SURE_A | GSRC_WORD_BOX);
  return 3000;
}

TEST_F(SegRepair, MergeCheck) {
  for (auto groups : {sure_groups, other_groups}) {
    std::vector<KDL_FRAGMENT*> fs = {frag_box(0, 30, 0, 5), frag_box(0, 30, 8, 13), frag_box(0, 30, 16, 20)};
    Word w(fs);
    KDL_BOX* a = box_of({fs[0]}, "r", 2000);
    KDL_BOX* b = box_of({fs[1]}, "n", 2000);
    KDL_BOX* c = box_of({fs[2]}, "i", 2000);
    set_boxes(&w.c, {a, b, c});
    // The merged box is never put into the cluster, so the test has to free it itself at the end
    // of each round.
    KDL_BOX* merged = box_of({fs[0], fs[1]}, "m", 1500, GSRC_OBJECT_LIST);
    seg_calls.word_height_groups = groups;
    const int pass = seg_check_merge(merged, a, 2);
    EXPECT_EQ(pass, groups == sure_groups ? 0 : 1);
    EXPECT_EQ(b->next, c) << "the cut list is restored";
    // Combined readings keep only the word-box source; the set-aside ones return.
    std::vector<std::string> texts;
    for (const KDL_GUESS* g = merged->guesses; g; g = g->next) {
      texts.push_back(reinterpret_cast<const char*>(g->text));
      // The score tells the readings apart: 3000 comes from the combining hook, while the merged
      // box's own candidate has 1500.
      if (g->score == 3000) {
        EXPECT_EQ(g->sources, GSRC_WORD_BOX);
      }
    }
    // When both readings are "m" a single entry is left; otherwise "m" and "rn" stand side by
    // side.
    EXPECT_EQ(texts.size(), groups == sure_groups ? 1u : 2u);
    rec_box_free(merged);
  }
}

// Splitting a piece in two halves, or taking it away entirely.
int halves_made = 0;
// Takes ownership of f and frees it, so the caller must not use the piece again after a result of
// 1. The halves share no column: 0..200 has its middle at 100 and becomes 0..100 and 101..200.
int split_halves(KDL_FRAGMENT* f, int, KDL_FRAGMENT** pieces) {
  const int mid = (f->box.left + f->box.right) / 2;
  KDL_FRAGMENT* b = frag_box(f->box.top, f->box.bottom, mid + 1, f->box.right);
  KDL_FRAGMENT* a = frag_box(f->box.top, f->box.bottom, f->box.left, mid);
  // Right half first: the split puts them in order.
  b->next = a;
  // Whatever was already in the output list stays behind the two new pieces.
  a->next = *pieces;
  *pieces = b;
  rec_fragment_free(f);
  halves_made++;
  return 1;
}
// Reports success but adds nothing to the output list, so a cluster that held only this piece ends
// up with no fragment.
int split_away(KDL_FRAGMENT* f, int, KDL_FRAGMENT**) {
  rec_fragment_free(f);
  return 1;
}
// A result of 0 leaves f alive and in the caller's hands.
int split_refused(KDL_FRAGMENT*, int, KDL_FRAGMENT**) { return 0; }

// The second case is the one that splits. Each of the others departs from it in a single respect:
// the shape, a candidate on the box, or the kind.
TEST_F(SegRepair, WidePieceSplitOnlyForWideClustersAndUnreadPieces) {
  struct Case {
    const char* what;
    int height, width;
    bool read;  // the piece's box has a candidate
    int kind;
    int split;
  } cases[] = {
      {"100 by 60 is never split", 60, 100, false, 2, 0},
      {"200 by 40", 40, 200, false, 2, 1},
      {"read piece", 40, 200, true, 2, 0},
      {"kind 1", 40, 200, false, 1, 0},
  };
  for (const Case& k : cases) {
    std::vector<KDL_FRAGMENT*> fs = {frag_box(0, k.height, 0, k.width)};
    Word w(fs);
    set_boxes(&w.c, {k.read ? box_of(fs, "w", 900) : box_of(fs)});
    seg_calls.rec_split_by_profile = split_halves;
    // The step takes the address of the cluster pointer because it may release the cluster and
    // clear the pointer. Here a fragment is left either way, so the slot has to stay.
    KDL_CLUSTER* slot = &w.c;
    EXPECT_EQ(seg_split_wide_piece(&slot, k.kind), k.split) << k.what;
    EXPECT_EQ(slot, &w.c);
    if (k.split) {
      // The old box named the piece that the split freed, so it can't survive; a later build has
      // to make new boxes.
      EXPECT_EQ(w.c.boxes, nullptr);
      ASSERT_EQ(w.fragment_count(), 2);
      // The hook hands over the right half first, so this holds only if the step sorts the pieces.
      EXPECT_LT(w.c.fragments->box.left, w.c.fragments->next->box.left);
    } else {
      EXPECT_EQ(w.box_count(), 1) << k.what;
    }
  }
  // A split that leaves the piece where it was.
  std::vector<KDL_FRAGMENT*> fs = {frag_box(0, 40, 0, 10), frag_box(0, 40, 12, 200), frag_box(0, 40, 202, 210)};
  Word w(fs);
  // The middle piece is the unread one, 188 columns wide and 40 rows high, and its read neighbours
  // show whether its place in the chain is kept.
  set_boxes(&w.c, {box_of({fs[0]}, "a", 3000), box_of({fs[1]}), box_of({fs[2]}, "b", 3000)});
  seg_calls.rec_split_by_profile = split_refused;
  KDL_CLUSTER* slot = &w.c;
  EXPECT_EQ(seg_split_wide_piece(&slot, 2), 0);
  // After a refusal the chain has to read fs[0], fs[1], fs[2] again, since the three boxes still
  // name these pieces.
  EXPECT_EQ(w.c.fragments->next, fs[1]);
  EXPECT_EQ(fs[1]->next, fs[2]);
  EXPECT_EQ(w.box_count(), 3);
}

// The step rebuilds after a split. A lone unread box gets the reject
// candidate first unless its piece is large, so the piece is.
TEST_F(SegRepair, StepRebuildsAfterTheSplit) {
  KDL_LINE line{};
  line.size_stats.typical_width = 100;
  line.size_stats.char_gap = 2;
  Word w({frag_box(0, 40, 0, 200, FRAG_SIZED)});
  w.c.line = &line;
  line.first = line.last = &w.c;
  seg_calls.rec_split_by_profile = split_halves;
  // The answers go by column range. The whole piece reads as nothing, which leaves it open to a
  // split, and each half then reads as "w".
  script.answers = {{0, 200, "", 0, 0}, {0, 100, "w", 3000, 0}, {101, 200, "w", 3000, 0}};
  halves_made = 0;
  KDL_CLUSTER* slot = &w.c;
  seg_build_word(&slot, 2);
  // One call in all: the halves, now read, are not split again.
  EXPECT_EQ(halves_made, 1);
  ASSERT_EQ(slot, &w.c);
  EXPECT_EQ(box_extents(&w.c), (std::vector<std::pair<int, int>>{{0, 100}, {101, 200}}));
  EXPECT_EQ(word_text(&w.c), "ww");
}

// A cluster left with no fragment goes, and its line with it when the line
// has no other word; callers find the slot empty.
struct Released {
  std::vector<KDL_CLUSTER*> clusters;
  std::vector<KDL_LINE*> lines;
};
// Points at the record of the running test and has to be set before either hook below can be
// called.
Released* released;
// Stands in for the real release: it notes the cluster, takes it off the ends of its line and
// frees its boxes. The cluster itself is a member of Word and is not freed. Moving first and last
// matters, because a line whose only word goes is left with no first word.
void scripted_destroy(KDL_CLUSTER* c) {
  released->clusters.push_back(c);
  if (c->line) {
    if (c->line->first == c) c->line->first = c->next;
    if (c->line->last == c) c->line->last = c->prev;
  }
  rec_box_chain_free(c->boxes);
  // Clearing the pointer keeps the freed chain from being reached or freed again through the
  // cluster.
  c->boxes = nullptr;
}
void scripted_line_release(KDL_LINE* l) { released->lines.push_back(l); }

TEST_F(SegRepair, EmptiedClusterIsReleasedWithItsLine) {
  Released r;
  released = &r;
  // The line sits between two others so that the test can see whether it is taken out of the
  // chain.
  KDL_LINE above{}, line{}, below{};
  above.next = &line;
  line.prev = &above;
  line.next = &below;
  below.prev = &line;
  Word w({frag_box(0, 40, 0, 200, FRAG_SIZED)});
  w.c.line = &line;
  line.first = line.last = &w.c;
  set_boxes(&w.c, {box_of({w.c.fragments})});
  seg_calls.rec_split_by_profile = split_away;
  seg_calls.clu_destroy = scripted_destroy;
  seg_calls.line_release = scripted_line_release;
  KDL_CLUSTER* slot = &w.c;
  seg_build_word(&slot, 2);  // must not touch the cluster after the split
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(r.clusters, std::vector<KDL_CLUSTER*>{&w.c});
  EXPECT_EQ(r.lines, std::vector<KDL_LINE*>{&line});
  // The release hook only records the line, so joining the neighbours around it must be the work
  // of the step itself.
  EXPECT_EQ(above.next, &below);
  EXPECT_EQ(below.prev, &above);
  EXPECT_EQ(w.c.fragments, nullptr);
}

// Leaders: a repeated mark of guess class 0x0100 collapses the cluster.
struct MarkClass {
  // The class table is shared with other tests. The old value is read before the constructor body
  // changes it, and the destructor puts it back even when an ASSERT leaves the test early.
  uint16_t saved = cls_lang.guess_class[uint8_t('.')];
  MarkClass() { cls_lang.guess_class[uint8_t('.')] |= 0x0100; }
  ~MarkClass() { cls_lang.guess_class[uint8_t('.')] = saved; }
};

// The marks must outnumber half the boxes, with integer division, and unread boxes add a little to
// the count. Three boxes that all read as the mark would pass that test, 3 > 3 / 2 = 1, yet do not
// collapse, so the number of boxes has a lower limit too.
TEST_F(SegRepair, LeaderCollapseCounts) {
  MarkClass mark;
  struct Case {
    const char* what;
    std::string boxes;  // per box: '.' the mark, 'a' another reading, '?' none
    bool collapses;
  } cases[] = {
      {"eight marks", "........", true},
      {"five marks and two unread", ".?..?..", true},  // 5 + 2/4 + 2/8 = 5 > 7/2
      {"three marks of six", "...aaa", false},          // 3 > 3 fails
      {"three marks of five", "..a.a", true},           // 5/2 = 2 < 3
      {"two marks only", "..aaaa", false},
      {"three boxes", "...", false},
  };
  for (const Case& k : cases) {
    std::vector<KDL_FRAGMENT*> fs;
    for (size_t i = 0; i < k.boxes.size(); i++) fs.push_back(frag_box(30, 33, int(6 * i), int(6 * i + 3), 0x20));
    Word w(fs);
    std::vector<KDL_BOX*> bs;
    for (size_t i = 0; i < k.boxes.size(); i++) {
      const char t[2] = {k.boxes[i], 0};
      bs.push_back(k.boxes[i] == '?' ? box_of({fs[i]}) : box_of({fs[i]}, t, 2000));
    }
    set_boxes(&w.c, bs);
    // The survivor need not be the last box: in "..a.a" it is the one at index 3.
    const size_t last_mark = k.boxes.rfind('.');
    // Asked before the collapse, which removes boxes and pieces.
    EXPECT_EQ(seg_find_repeated_mark(&w.c) != nullptr, k.collapses) << k.what;
    seg_collapse_run(&w.c);
    if (k.collapses) {
      ASSERT_EQ(w.box_count(), 1) << k.what;
      EXPECT_EQ(w.c.boxes, bs[last_mark]) << "the last box with the mark stays";
      ASSERT_EQ(w.fragment_count(), 1);
      EXPECT_EQ(w.c.fragments, fs[last_mark]);
      EXPECT_EQ(rec_box_comb_count(w.c.boxes), 1);
      // The kept box and the cluster must agree on the same piece, or the box would name one that
      // is gone.
      EXPECT_EQ(w.c.boxes->combs->item, fs[last_mark]);
    } else {
      EXPECT_EQ(w.box_count(), int(k.boxes.size())) << k.what;
      EXPECT_EQ(w.c.fragment_flags & 0x20, 0) << "no longer a leader";
      for (KDL_FRAGMENT* f : fs) EXPECT_EQ(f->flags & 0x20, 0);
    }
  }
}

TEST_F(SegRepair, TwentyMarksCollapseWhateverTheRest) {
  MarkClass mark;
  std::vector<KDL_FRAGMENT*> fs;
  for (int i = 0; i < 60; i++) fs.push_back(frag_box(30, 33, 6 * i, 6 * i + 3, 0x20));
  Word w(fs);
  // Every third box is a mark, which makes 20 of 60. The half rule would fail, 20 > 30, so the
  // number of marks alone has to decide.
  for (int i = 0; i < 60; i++) set_boxes(&w.c, {box_of({fs[size_t(i)]}, i % 3 == 0 ? "." : "a", 2000)});
  EXPECT_NE(seg_find_repeated_mark(&w.c), nullptr);
}

// The trial reading of the word pass never collapses a leader: the kept
// boxes still name its fragments.
TEST_F(SegRepair, TrialLeavesALeaderWhole) {
  MarkClass mark;
  std::vector<KDL_FRAGMENT*> fs;
  for (int i = 0; i < 8; i++) fs.push_back(frag_box(30, 33, 10 * i, 10 * i + 3, 0x20));
  Word w(fs);
  script.fallback_score = 0;
  script.answers.clear();
  // Only the single pieces have an answer, so a box over several of them gains nothing over the
  // separate marks.
  for (int i = 0; i < 8; i++) script.answers.push_back({10 * i, 10 * i + 3, ".", 2000, 0});
  // If the trial split a piece, this hook would make it vanish and fewer than eight fragments
  // would be counted.
  seg_calls.rec_split_by_profile = split_away;
  KDL_CLUSTER* slot = &w.c;
  seg_build_word_trial(&slot, 2);
  EXPECT_EQ(w.fragment_count(), 8);
  EXPECT_EQ(w.box_count(), 8);
  // The same cluster collapses in the real build, so it did meet the conditions and the trial held
  // back on purpose.
  seg_build_word(&slot, 0);
  EXPECT_EQ(w.fragment_count(), 1);
  EXPECT_EQ(w.box_count(), 1);
}

std::vector<std::string> groups_seen;
// Writes down the boxes it is given and the three numbers. It walks to the end of the list, so the
// text also shows where the caller cut it, and its 0 reports no reading.
int record_groups(KDL_BOX*, KDL_BOX* first, int minimum, int scale, int kind) {
  std::string s;
  for (KDL_BOX* b = first; b; b = b->next) s += best_text(b);
  groups_seen.push_back(s + "/" + std::to_string(minimum) + "/" + std::to_string(scale) + "/" + std::to_string(kind));
  return 0;
}

TEST_F(SegRepair, RegroupOldSplitCombinesTheOldBoxes) {
  std::vector<KDL_FRAGMENT*> fs = {frag_box(0, 30, 0, 5), frag_box(0, 30, 6, 10), frag_box(0, 30, 12, 20)};
  Word w(fs);
  KDL_BOX* old = box_of({fs[0]}, "r", 2000);
  old->next = box_of({fs[1]}, "n", 2000);
  old->next->next = box_of({fs[2]}, "i", 2000);
  seg_calls.word_height_groups = record_groups;
  groups_seen.clear();
  KDL_BOX* merged = box_of({fs[0], fs[1]});
  seg_regroup_old_split(merged, old);
  // The merged box covers columns 0..10, so the old list is cut behind "n" and the "i" at 12..20
  // does not appear.
  EXPECT_EQ(groups_seen, std::vector<std::string>{"rn/500/1/8"});
  EXPECT_EQ(old->next->next->left, 12) << "the old list is whole again";
  // One old box, or one without candidates, gives nothing.
  groups_seen.clear();
  // Covers just the third old box, so there is nothing to combine.
  KDL_BOX* same = box_of({fs[2]});
  seg_regroup_old_split(same, old);
  rec_guess_free_list(old->next->guesses);
  // The list was freed by hand, so the pointer must be cleared before the box is looked at or
  // freed again.
  old->next->guesses = nullptr;
  seg_regroup_old_split(merged, old);
  EXPECT_TRUE(groups_seen.empty());
  rec_box_free(same);
  rec_box_free(merged);
  rec_box_chain_free(old);
}

TEST_F(SegRepair, ScratchBoxesLinkEachPieceOnce) {
  std::vector<KDL_FRAGMENT*> fs = {frag_box(5, 30, 0, 5), frag_box(0, 25, 6, 10)};
  Word w(fs);
  KDL_BOX* a = box_of({fs[0], fs[1]});
  KDL_BOX* b = box_of({fs[1]});
  KDL_BOX s;
  // The limits start inverted, top and left at the largest 16-bit value and bottom and right at 0,
  // so that the first box added sets all four.
  rec_box_scratch_reset(&s);
  EXPECT_EQ(s.top, 32767);
  EXPECT_EQ(s.left, 32767);
  EXPECT_EQ(s.bottom, 0);
  EXPECT_EQ(s.right, 0);
  const int32_t before = live_records();
  EXPECT_EQ(rec_box_scratch_add(&s, a), 0);
  // The piece of b is already linked through a, so this succeeds without adding a link and the
  // count stays at 2.
  EXPECT_EQ(rec_box_scratch_add(&s, b), 0);
  EXPECT_EQ(rec_box_comb_count(&s), 2);
  // Rows 5..30 and 0..25 join to 0..30.
  EXPECT_EQ(s.top, 0);
  EXPECT_EQ(s.bottom, 30);
  EXPECT_EQ(s.right, 10);
  rec_guess_add(&s, reinterpret_cast<const uint8_t*>("m"), nullptr, 100, 0);
  rec_box_scratch_drop(&s);
  // Dropping gives back the links and the candidate that the scratch box gained, while a, b and
  // their pieces live on.
  EXPECT_EQ(live_records(), before);
  EXPECT_EQ(s.combs, nullptr);
  EXPECT_EQ(s.top, 32767);
  rec_box_free(a);
  rec_box_free(b);
}

TEST_F(SegRepair, GuessTextsCompareSkippingRejects) {
  struct Case {
    std::vector<uint8_t> a, b;
    int expect;
  } cases[] = {
      {{'a', 'b', 0}, {'a', 'b', 0}, 0},
      {{GUESS_REJECT, 'a', 0}, {'a', GUESS_REJECT, 0}, 0},
      {{'a', 'c', 0}, {'a', 'b', 0}, 1},
      {{'a', 0}, {'a', 'b', 0}, -1},
      {{GUESS_REJECT, 0}, {0}, 0},
      {{'a', 'b', 'c', 'd', 'e', 0}, {'a', 'b', 'c', 'd', 'e', 0}, 0},
  };
  for (const Case& k : cases) {
    // Six bytes hold the longest text of the table, five letters and the closing zero; shorter
    // ones are padded with zeros.
    uint8_t a[6] = {}, b[6] = {};
    std::copy(k.a.begin(), k.a.end(), a);
    std::copy(k.b.begin(), k.b.end(), b);
    // The result is compared with exactly 1, 0 or -1, so a bare difference of the letters would
    // not do.
    EXPECT_EQ(rec_guess_text_cmp(a, b), k.expect);
  }
  // Unsure: no sure source flag on any candidate.
  Word w({frag_box(0, 10, 0, 10)});
  KDL_BOX* b = box_of({w.c.fragments}, "a", 100, GSRC_CLASSIFIER);
  EXPECT_EQ(rec_guesses_unsure(b), 1);
  // One sure candidate settles it, even when it scores below an unsure one, as 50 against 100
  // here.
  rec_guess_add(b, reinterpret_cast<const uint8_t*>("o"), nullptr, 50, GSRC_SURE_B);
  EXPECT_EQ(rec_guesses_unsure(b), 0);
  rec_box_free(b);
}

}  // namespace
