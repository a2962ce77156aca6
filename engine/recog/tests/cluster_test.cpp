// Cluster records, the waiting list and the merge services.
#include <recog/cluster.h>
#include <recog/lexcheck.h>
#include <recog/line.h>
#include <recog/vfy.h>

#include "cluster_support.h"

namespace {

// Drives cluster records through creation, list linking, destruction and merging, and checks the
// links left behind. A cluster can sit in two chains at once: the waiting list held by clu_sched,
// and the word chain of a line through prev and next. The tests build words, link them into one or
// both chains, run a service and then look at both ends of each chain it touched. A merge uses up
// its second cluster, so afterwards only the first is destroyed.
const bool registered = cluster_env_register();

class Clusters : public ClusterTest {};

TEST_F(Clusters, StepTableRowsAndMasks) {
  struct Row {
    uint32_t set, clear, after;
  };
  // Row 0's last mask, 0x86, contains the 0x2 that rows 2, 3 and 5 want set and the 0x80 that row
  // 6 wants set. Changing one mask can therefore affect other rows.
  const Row want[CLU_STEPS] = {{0, 0x1001, 0x86}, {0, 0x1004, 0},   {0x2, 0x1010, 0}, {0x2, 0x1040, 0},
                               {0, 0x1002, 0},    {0x2, 0x1010, 0}, {0x80, 0x1000, 0}, {0, 0x8, 0}};
  for (int i = 0; i < CLU_STEPS; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(saved_steps[i].must_set, want[i].set);
    EXPECT_EQ(saved_steps[i].must_clear, want[i].clear);
    EXPECT_EQ(saved_steps[i].clear_after, want[i].after);
  }
  EXPECT_EQ(saved_steps[4].routine, &lex_cluster_step);
}

TEST_F(Clusters, DestroyUnlinksFromListAndLine) {
  KDL_LINE* l = line_alloc();
  ASSERT_NE(l, nullptr);
  KDL_CLUSTER* w[3];
  for (int i = 0; i < 3; i++) {
    w[i] = word(10 + 40 * i, 10, 40 + 40 * i, 30);
    // Inserting after the current tail appends, so the list order is w[0], w[1], w[2], the same as
    // the line's.
    clu_sched_insert(clu_sched.tail, w[i]);
  }
  chain(l, {w[0], w[1], w[2]});
  // The order covers three cases: the first word goes, then the last, then the only one left,
  // which must empty both ends at once.
  clu_destroy(w[0]);
  EXPECT_EQ(l->first, w[1]);
  EXPECT_EQ(w[1]->prev, nullptr);
  EXPECT_EQ(clu_sched.head, w[1]);
  clu_destroy(w[2]);
  EXPECT_EQ(l->last, w[1]);
  EXPECT_EQ(clu_sched.tail, w[1]);
  EXPECT_EQ(w[1]->next, nullptr);
  clu_destroy(w[1]);
  EXPECT_EQ(l->first, nullptr);
  EXPECT_EQ(l->last, nullptr);
  EXPECT_EQ(clu_sched.head, nullptr);
  line_release(l);
}

TEST_F(Clusters, InsertAfterAndAtHead) {
  KDL_CLUSTER* a = word(0, 0, 5, 5);
  KDL_CLUSTER* b = word(0, 0, 5, 5);
  KDL_CLUSTER* c = word(0, 0, 5, 5);
  clu_sched_insert(nullptr, a);
  clu_sched_insert(a, c);
  // This insert goes between two members, so the links of both a and c have to change.
  clu_sched_insert(a, b);
  EXPECT_EQ(waiting(), (std::vector<KDL_CLUSTER*>{a, b, c}));
  EXPECT_EQ(clu_sched.tail, c);
  clu_sched_unlink(b);
  EXPECT_EQ(waiting(), (std::vector<KDL_CLUSTER*>{a, c}));
  EXPECT_EQ(c->list_prev, a);
  clu_destroy(a);
  clu_destroy(b);
  clu_destroy(c);
}

TEST_F(Clusters, MergeIntoItselfIsFatal1001) {
  KDL_CLUSTER* a = word(0, 0, 10, 10);
  add_box(a, "a");
  // The counter is compared with its earlier value because other calls may already have raised it.
  const int before = host_script_counts()->interacts[6];
  clu_merge_unsegmented(a, a);
  EXPECT_GT(host_script_counts()->interacts[6], before);
  EXPECT_EQ(eng_status_get(17), 1001);
  // The cluster is whole: it keeps its box.
  EXPECT_EQ(clu_box_count(a), 1);
  clu_destroy(a);
}

TEST_F(Clusters, MergeUnsegmentedJoinsAndResegments) {
  KDL_LINE* l = line_alloc();
  KDL_CLUSTER* a = word(10, 10, 30, 30);
  KDL_CLUSTER* b = word(40, 12, 60, 34);
  chain(l, {a, b});
  add_fragment(a, 10, 10, 30, 30);
  add_fragment(b, 40, 12, 60, 34);
  add_box(a, "ab");
  add_box(b, "c");
  a->flags = 0x8;
  b->flags = 0x88;
  b->fragment_flags = 0x20;
  clu_merge_unsegmented(a, b);
  EXPECT_EQ(a->boxes, nullptr);
  EXPECT_EQ(clu_fragment_count(a), 2);
  EXPECT_EQ(a->right, 60);
  EXPECT_EQ(a->bottom, 34);
  // 0x8 | 0x88 = 0x88: the 0x80 bit comes over from b.
  EXPECT_EQ(a->flags, 0x88u);
  EXPECT_EQ(a->fragment_flags & 0x20, 0x20);
  EXPECT_EQ(l->last, a);
  EXPECT_EQ(a->next, nullptr);
  clu_destroy(a);
  line_release(l);
}

TEST_F(Clusters, MergeIntoTakesBoxesLeftFirstAndResetsFont) {
  KDL_LINE* l = line_alloc();
  KDL_CLUSTER* a = word(50, 10, 70, 30);
  KDL_CLUSTER* b = word(10, 10, 40, 30);
  chain(l, {b, a});
  add_box(a, "y");
  add_box(b, "x");
  a->font_class = 3;
  a->flags = CLU_FONT_DONE;
  // The merge takes the addresses of the pointers and nulls the second, so copies are passed and a
  // stays usable.
  KDL_CLUSTER* sa = a;
  KDL_CLUSTER* sb = b;
  clu_merge_into(&sa, &sb);
  EXPECT_EQ(sb, nullptr);
  // a survives, but b lies to its left (10 against 50), so b's box comes first.
  EXPECT_EQ(texts(a), "x|y");
  EXPECT_EQ(a->left, 10);
  EXPECT_EQ(a->font_class, 0);
  EXPECT_EQ(a->flags & CLU_FONT_DONE, 0u);
  EXPECT_EQ(l->first, a);
  clu_destroy(a);
  line_release(l);
}

TEST_F(Clusters, ConcatWithOneUnsegmentedSideDropsBoxes) {
  KDL_CLUSTER* a = word(0, 0, 10, 10);
  KDL_CLUSTER* b = word(20, 0, 30, 10);
  // Only a gets a box. Keeping it would leave a list that covers just one of the two words.
  add_box(a, "a");
  clu_boxes_concat(a, b);
  EXPECT_EQ(a->boxes, nullptr);
  EXPECT_EQ(b->boxes, nullptr);
  clu_destroy(a);
  clu_destroy(b);
}

TEST_F(Clusters, MergeKeepFontTakesTheClassOfTheLargerWord) {
  KDL_CLUSTER* a = word(0, 0, 10, 10);
  KDL_CLUSTER* b = word(12, 0, 40, 10);
  a->next = b;
  b->prev = a;
  add_box(a, "a");
  add_box(b, "b");
  add_box(b, "c");
  a->font_class = 2;
  b->font_class = 0;
  KDL_CLUSTER* sa = a;
  KDL_CLUSTER* sb = b;
  clu_merge_keep_font(&sa, &sb);
  // b has more boxes but no class: a's stays.
  EXPECT_EQ(a->font_class, 2);
  EXPECT_EQ(texts(a), "a|b|c");
  clu_destroy(a);
}

}  // namespace
