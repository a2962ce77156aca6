// Cluster building: words cut from text-line candidates, leaders, batches
// joined and queued, the hand-out to the scheduler.
#include <core/recparams.h>
#include <page/prep.h>
#include <page/region.h>
#include <recog/cluster.h>
#include <recog/collect.h>
#include <recog/line.h>

#include <string>
#include <vector>

#include "page_script.h"

namespace {

// Feeds hand-made fragment chains to clu_from_fragments, which cuts them into words and queues
// them as batches on clu_bld.queue. The tests then read that queue directly or take words out one
// at a time with clu_build. Everything runs on global state, so the fixture sets 300 dpi, one
// region of 3000 by 3000 pixels and fixed size limits before each test. Tests that run the queue
// dry install a collect callback first, and its negative result is what clu_build then returns.
const bool registered = cluster_env_register();

struct F {
  int left, top, right, bottom;
};

class Building : public ClusterTest {
 protected:
  int region = 0;
  void SetUp() override {
    ClusterTest::SetUp();
    // Regions left by earlier tests go first, so the one made below is the only one.
    region_remove_list(REG_EVERY, 0);
    rec_set_resolution(300, 300);
    region = ScriptPage::make_region(0, 0, 2999, 2999);
    // Letters 30 rows high pass this threshold, and the 5-row letters of the low-batch test fall
    // under it.
    rec_size_thresholds.small_object_height = 9;
    clu_bld.adjacency_limit = 10;
    prep_text_limits_reset();
  }
  void TearDown() override {
    region_remove_list(REG_EVERY, 0);
    rec_size_thresholds.small_object_height = 0;
    ClusterTest::TearDown();
  }

  // Chain order is the order of fs, and callers list fragments from left to right. tail points at
  // the link to fill next, so the first fragment sets head and an empty list gives null.
  KDL_FRAGMENT* chain_of(const std::vector<F>& fs) {
    KDL_FRAGMENT* head = nullptr;
    KDL_FRAGMENT** tail = &head;
    for (const F& f : fs) {
      *tail = fragment(f.left, f.top, f.right, f.bottom, region);
      tail = &(*tail)->next;
    }
    return head;
  }

  // Letters 20 wide, 30 high, 3 apart, from x.
  static void letters(std::vector<F>& fs, int x, int n, int top = 100, int height = 30) {
    // Three letters from column 100 take columns 100 to 119, 123 to 142 and 146 to 165, on rows
    // 100 to 129 by default.
    for (int i = 0; i < n; i++) fs.push_back({x + 23 * i, top, x + 23 * i + 19, top + height - 1});
  }
  // Dots 3 wide and high, 3 apart, on the base line of the letters.
  static void dots(std::vector<F>& fs, int x, int n) {
    // Five dots from column 200 end at column 226. Rows 127 to 129 are the lowest three of a
    // default letter.
    for (int i = 0; i < n; i++) fs.push_back({x + 6 * i, 127, x + 6 * i + 2, 129});
  }

  struct Word {
    int left, right, fragments;
    uint16_t fragment_flags;
  };
  static std::vector<Word> words_of(const KDL_LINE* b) {
    std::vector<Word> v;
    for (const KDL_CLUSTER* c = b->first; c; c = c->next)
      v.push_back({c->left, c->right, clu_fragment_count(c), c->fragment_flags});
    return v;
  }
  static std::vector<int> fragment_counts(const KDL_LINE* b) {
    std::vector<int> v;
    for (const Word& w : words_of(b)) v.push_back(w.fragments);
    return v;
  }
};

TEST_F(Building, WordsAndLeaders) {
  struct Case {
    const char* name;
    std::vector<F> fs;
    std::vector<int> counts;  // fragments per word
    int leader;               // index of the leader word, -1 none
  };
  std::vector<Case> cases;
  {
    std::vector<F> fs;
    letters(fs, 100, 3);
    // The dots run from column 200 to 226. The letters before them end at 165, which leaves 34
    // empty columns before the run and 33 after it, against 3 inside it.
    dots(fs, 200, 5);
    letters(fs, 260, 2);
    cases.push_back({"five dots make a leader word", fs, {3, 5, 2}, 1});
  }
  {
    std::vector<F> fs;
    letters(fs, 100, 3);
    // Four dots end at column 220, with 179 empty columns before the next letter. They still form
    // a word of their own, only without the leader flag.
    dots(fs, 200, 4);
    letters(fs, 400, 2);
    cases.push_back({"four dots and a far fragment: no leader", fs, {3, 4, 2}, -1});
  }
  {
    std::vector<F> fs;
    letters(fs, 100, 3);
    letters(fs, 200, 3);
    cases.push_back({"a wide gap cuts words", fs, {3, 3}, -1});
  }
  {
    // Only 3 empty columns follow the initial, as many as between letters, so it is its height
    // that cuts it off and not the gap.
    std::vector<F> fs = {{100, 70, 130, 129}};  // a tall initial, 60 high
    letters(fs, 134, 3);
    cases.push_back({"a tall initial stands alone", fs, {1, 3}, -1});
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    clu_from_fragments(chain_of(k.fs));
    KDL_LINE* b = clu_bld.queue;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(fragment_counts(b), k.counts) << "word gap " << b->size_stats.word_gap << " height "
                                            << b->size_stats.typical_height;
    const std::vector<Word> ws = words_of(b);
    // The flags are compared whole, so a leader word may carry no other flag. A leader index of -1
    // matches no word.
    for (size_t i = 0; i < ws.size(); i++) EXPECT_EQ(ws[i].fragment_flags == CLU_FF_LEADER, int(i) == k.leader) << i;
    // The batch covers its words.
    EXPECT_EQ(b->left, ws.front().left);
    EXPECT_EQ(b->right, ws.back().right);
    for (const KDL_CLUSTER* c = b->first; c; c = c->next) {
      EXPECT_EQ(c->line, b);
      EXPECT_EQ(c->flags, CLU_NEW);
      EXPECT_EQ(c->region, region);
    }
    // The batch leaves the queue first so that the next case starts empty. The loop relies on
    // clu_destroy moving b->first on, and the record goes last because the words point to it.
    clu_bld.queue = nullptr;
    while (b->first) clu_destroy(b->first);
    line_release(b);
  }
}

TEST_F(Building, LeaderBoxSpansTheRun) {
  std::vector<F> fs;
  letters(fs, 100, 3);
  dots(fs, 200, 6);
  clu_from_fragments(chain_of(fs));
  KDL_LINE* b = clu_bld.queue;
  ASSERT_NE(b, nullptr);
  const KDL_CLUSTER* lead = b->last;
  EXPECT_EQ(lead->fragment_flags, CLU_FF_LEADER);
  EXPECT_EQ(lead->left, 200);
  // The sixth dot starts at 200 + 30 = 230 and is 3 wide, so the run ends at column 232.
  EXPECT_EQ(lead->right, 200 + 6 * 5 + 2);
  EXPECT_EQ(lead->top, 127);
  EXPECT_EQ(lead->bottom, 129);
}

TEST_F(Building, ACandidateOneAndAHalfInchesOnJoinsTheQueuedBatch) {
  std::vector<F> left, right, other;
  letters(left, 100, 3);
  // Three letters with their gaps take 69 columns, so this run starts at column 619, while the
  // first batch ends at 165.
  letters(right, 100 + 69 + 450, 2);  // 1.5 inches after the first batch's right
  letters(other, 100, 2, 400);
  clu_from_fragments(chain_of(other));
  // The lower line is queued before this one, yet it is expected second in the queue at the end.
  clu_from_fragments(chain_of(left));
  ASSERT_NE(clu_bld.queue, nullptr);
  ASSERT_NE(clu_bld.queue->next, nullptr);
  clu_from_fragments(chain_of(right));
  // Two batches: the lower one and the joined line, cut again as one.
  KDL_LINE* b = clu_bld.queue;
  ASSERT_NE(b, nullptr);
  ASSERT_NE(b->next, nullptr);
  EXPECT_EQ(b->next->next, nullptr);
  EXPECT_EQ(fragment_counts(b), (std::vector<int>{3, 2}));
  EXPECT_EQ(b->left, 100);
  // The second letter of the right-hand run starts at 619 + 23 = 642 and ends at 661.
  EXPECT_EQ(b->right, 100 + 69 + 450 + 23 + 19);
  EXPECT_EQ(b->bottom, 129);
  EXPECT_EQ(b->next->top, 400);
  // Another region is never joined.
  const int r2 = ScriptPage::make_region(0, 0, 2999, 2999);
  std::vector<F> far;
  // This run starts at column 988, 327 after the joined line's right edge. That is nearer than the
  // 454 that joined above, so only the region keeps it apart.
  letters(far, 100 + 69 + 450 + 69 + 300, 2);
  KDL_FRAGMENT* ch = chain_of(far);
  for (KDL_FRAGMENT* f = ch; f; f = f->next) f->region = uint16_t(r2);
  clu_from_fragments(ch);
  int batches = 0;
  for (KDL_LINE* q = clu_bld.queue; q; q = q->next) batches++;
  EXPECT_EQ(batches, 3);
}

TEST_F(Building, LowBatchesAreDroppedBeforeTheScheduler) {
  // Static storage lets the collect lambda below reach both chains without a capture.
  static KDL_FRAGMENT* low;
  static KDL_FRAGMENT* normal;
  std::vector<F> a, b;
  letters(a, 100, 3, 100, 5);  // 5 rows: below the small-object height
  letters(b, 100, 3, 200);
  low = chain_of(a);
  normal = chain_of(b);
  // The first call delivers both chains and clears the pointers. Later calls find nothing and
  // return -8.
  clu_bld.collect = [] {
    if (!low && !normal) return -8;
    clu_from_fragments(low);
    clu_from_fragments(normal);
    low = normal = nullptr;
    return 0;
  };
  // Both chains are already allocated here, so their six fragments are part of this count.
  const int before = fixed_pools_live();
  KDL_CLUSTER* c = nullptr;
  ASSERT_EQ(clu_build(&c), 0);
  EXPECT_EQ(c->top, 200);
  EXPECT_EQ(clu_bld.batches_taken, 1);
  EXPECT_EQ(clu_bld.queue, nullptr);
  // The low batch's words, fragments and record are gone; the normal
  // chain made one word and its batch.
  EXPECT_EQ(fixed_pools_live(), before - 3 + 2);
  EXPECT_TRUE(region_has_flags(region, REG_FLAG_CLUSTERS) > 0);
  EXPECT_EQ(clu_bld.lowest_row, 229);
  KDL_CLUSTER* rest = nullptr;
  EXPECT_EQ(clu_build(&rest), -8);
  EXPECT_EQ(rest, nullptr);
}

TEST_F(Building, HandOutMarksAndCounts) {
  std::vector<F> fs;
  letters(fs, 100, 3);
  letters(fs, 200, 2);
  clu_from_fragments(chain_of(fs));
  clu_bld.collect = [] { return -7; };
  // The vector outlives the test body, so it is cleared in case the test runs again in the same
  // process.
  static std::vector<int> drawn;
  drawn.clear();
  rec_engine_calls.draw_box = [](int32_t kind, const KDL_BBOX*) { drawn.push_back(kind); };
  eng_status_set(2, 7);
  KDL_CLUSTER* a = nullptr;
  KDL_CLUSTER* b = nullptr;
  ASSERT_EQ(clu_build(&a), 0);
  ASSERT_EQ(clu_build(&b), 0);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(a->serial, 7);
  EXPECT_EQ(drawn, (std::vector<int>{4, 4}));
  // Forgetting a handed-out word's successor keeps building from it.
  KDL_CLUSTER* none = nullptr;
  EXPECT_EQ(clu_build(&none), -7);
  // The second call must fail in the same way, so running dry leaves the builder able to be asked
  // again.
  EXPECT_EQ(clu_build(&none), -7);
}

TEST_F(Building, OutsideTheTextLimitsIsMarked) {
  // The word on rows 100 to 129 lies above this limit, while the centre of its region is near row
  // 1499. The unmarked result therefore shows that the region's box is what is measured.
  prep_text_top_set(500);
  std::vector<F> fs;
  letters(fs, 100, 3);
  clu_from_fragments(chain_of(fs));
  KDL_CLUSTER* c = nullptr;
  ASSERT_EQ(clu_build(&c), 0);
  // The region's box (rows 0 to 2999) has its centre inside the limits.
  EXPECT_EQ(c->fragment_flags & CLU_FF_OUTSIDE, 0);
  prep_text_limits_reset();
}

TEST_F(Building, AdjacencyLimitIsOneOnTheFirstPage) {
  recog_resolution.x_dpi = recog_resolution.y_dpi = 300;
  recog_page_params.min_char_size = 5;
  recog_page_params.max_char_size = 72;
  // SetUp left 9 here. Starting from 0 makes the first limit 0 + 1 = 1. The second reset then
  // starts from the height the first one worked out, which gives small + 1.
  rec_size_thresholds.small_object_height = 0;
  clu_page_reset();
  EXPECT_EQ(clu_bld.adjacency_limit, 1);
  ASSERT_GT(rec_size_thresholds.small_object_height, 0);
  const int small = rec_size_thresholds.small_object_height;
  clu_page_reset();
  EXPECT_EQ(clu_bld.adjacency_limit, small + 1);
  rec_page_builder = nullptr;
}

TEST_F(Building, NearALargeFragment) {
  // A large object standing first is cut off as a tall initial; the word
  // 5 columns after it (below the adjacency limit of 10) is near it.
  std::vector<F> fs = {{100, 60, 300, 129}};
  letters(fs, 305, 3);
  KDL_FRAGMENT* ch = chain_of(fs);
  // Only the head of the chain is flagged, so the mark on the second word comes from its place
  // beside the object and not from its own fragments.
  ch->flags |= CLU_FF_LARGE;
  clu_from_fragments(ch);
  KDL_LINE* b = clu_bld.queue;
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(fragment_counts(b), (std::vector<int>{1, 3}));
  EXPECT_FALSE(b->first->fragment_flags & CLU_FF_NEAR_LARGE);
  EXPECT_TRUE(b->last->fragment_flags & CLU_FF_NEAR_LARGE);
}

}  // namespace
