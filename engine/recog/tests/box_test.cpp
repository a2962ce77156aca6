// Character boxes: freeing returns links, guesses and template data; the
// stroke width of drawn strokes; box graphs against a slow predecessor
// count, their removal and redirection.
#include <map>
#include <set>

#include "recog_support.h"

namespace {

// Builds boxes over fragments cut from small drawn bitmaps, or bare boxes linked into graphs, and
// checks what the library stores in them against hand-worked values or a slow count. Where memory
// matters, the live allocation counts are taken before the work and must be the same after the
// last free. The graph tests call rec_graph_recount before the first removal and then expect
// gap_or_refs to stay equal to the number of links into each node while nodes are taken out one by
// one.
const bool registered = recog_env_register();

int32_t live_recog() { return mem_count_live(MEM_CAT_RECOGNITION); }
int32_t live_training() { return mem_count_live(MEM_CAT_TRAINING); }

TEST(Box, FreeReturnsLinksGuessesAndTemplateData) {
  Bitmap bm(30, 20);
  bm.fill(2, 2, 8, 15);
  bm.fill(12, 2, 18, 15);
  bm.fill(22, 2, 26, 15);
  Fragments frags(bm);
  ASSERT_EQ(frags.list.size(), 3u);
  // The counts are taken once the fragments exist, so the differences below come from the box and
  // what hangs from it.
  const int32_t recog = live_recog(), training = live_training();
  KDL_BOX* b = box_over(frags.list);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(rec_box_comb_count(b), 3);
  EXPECT_EQ((std::tuple<int, int, int, int>{b->top, b->bottom, b->left, b->right}),
            (std::tuple<int, int, int, int>{2, 15, 2, 26}));
  const uint8_t a[] = "a", o[] = "o";
  rec_guess_add(b, a, nullptr, 3000, 0);
  rec_guess_add(b, o, nullptr, 2000, 0);
  b->tmpl = tmpl_data_alloc(64);
  // Both categories have to rise here and fall back after the free, so data left hanging by
  // rec_box_free shows in one of them.
  EXPECT_GT(live_recog(), recog);
  EXPECT_GT(live_training(), training);
  rec_box_free(b);
  EXPECT_EQ(live_recog(), recog);
  EXPECT_EQ(live_training(), training);
  // A bare box returns only itself.
  KDL_BOX* bare = rec_box_alloc();
  rec_box_free(bare);
  EXPECT_EQ(live_recog(), recog);
}

TEST(Box, CombRunFollowsTheFragmentChain) {
  Bitmap bm(30, 10);
  for (int k = 0; k < 4; ++k) bm.fill(2 + 7 * k, 1, 5 + 7 * k, 8);
  Fragments frags(bm);
  ASSERT_EQ(frags.list.size(), 4u);
  // The fragments are chained in list order by hand, because the run test compares the box's
  // fragments with this chain.
  for (size_t i = 0; i + 1 < frags.list.size(); ++i) frags.list[i]->next = frags.list[i + 1];
  KDL_BOX* run = box_over({frags.list[0], frags.list[1], frags.list[2]});
  int count = 0;
  KDL_FRAGMENT* last = nullptr;
  EXPECT_EQ(rec_box_comb_run(run, &count, &last), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(last, frags.list[2]);
  // Fragment 1 stands between these two in the chain but is not in the box, so the run is broken
  // and the result is 1, not 0.
  KDL_BOX* skip = box_over({frags.list[0], frags.list[2]});
  EXPECT_EQ(rec_box_comb_run(skip, &count, &last), 1);
  for (KDL_FRAGMENT* f : frags.list) f->next = nullptr;
  rec_box_free(run);
  rec_box_free(skip);
}

TEST(Box, StrokeWidthOfDrawnStrokes) {
  for (int k = 1; k <= 8; ++k) {
    // An "H" and an "O" of strokes k pixels wide in 48 x 48 boxes.
    Bitmap bm(120, 60);
    // With k = 3 the stems take columns 4 to 6 and 41 to 43 and the bar rows 26 to 28. The ring
    // below is 3 thick on every side.
    bm.fill(4, 4, 3 + k, 51);
    bm.fill(44 - k, 4, 43, 51);
    bm.fill(4, 26, 43, 25 + k);
    for (int y = 4; y <= 51; ++y)
      for (int x = 64; x <= 111; ++x)
        if (x < 64 + k || x > 111 - k || y < 4 + k || y > 51 - k) bm.set(x, y);
    Fragments frags(bm);
    ASSERT_EQ(frags.list.size(), 2u);
    for (KDL_FRAGMENT* f : frags.list) {
      KDL_BOX* b = rec_box_from_fragment(f);
      rec_box_stroke_width(b);
      EXPECT_EQ(b->stroke, k) << "stroke " << k << " at column " << f->box.left;
      rec_box_free(b);
    }
  }
  // Nothing in the middle band: 0; a single counted run: its length.
  Bitmap bm(40, 40);
  bm.fill(5, 0, 30, 0);
  bm.fill(5, 39, 30, 39);
  bm.fill(5, 1, 5, 38);
  Fragments frags(bm);
  KDL_BOX* b = box_over(frags.list);
  b->top = 0, b->bottom = 39;
  rec_box_stroke_width(b);
  EXPECT_EQ(b->stroke, 1);
  rec_box_free(b);
  Bitmap two(40, 40);
  two.fill(5, 0, 30, 1);
  two.fill(5, 38, 30, 39);
  Fragments edges(two);
  KDL_BOX* e = box_over(edges.list);
  rec_box_stroke_width(e);
  EXPECT_EQ(e->stroke, 0);
  rec_box_free(e);
}

// ---- graphs ----

// A random DAG of n boxes: node i links only to nodes after it.
std::vector<KDL_BOX*> random_graph(std::mt19937& rng, int n) {
  std::vector<KDL_BOX*> nodes;
  for (int i = 0; i < n; ++i) nodes.push_back(rec_box_alloc());
  for (int i = 0; i < n; ++i) {
    // The min keeps the target inside the vector: with n = 5 and i = 3 only one later node is
    // left, so the link goes to node 4.
    if (i + 1 < n && rng() % 5) nodes[i]->next = nodes[i + 1 + rng() % std::min(3, n - i - 1)];
    if (i + 1 < n && rng() % 3 == 0) nodes[i]->alt = nodes[i + 1 + rng() % unsigned(n - i - 1)];
    // Two equal links would count the same successor twice. When both are null this changes
    // nothing.
    if (nodes[i]->alt == nodes[i]->next) nodes[i]->alt = nullptr;
    const uint8_t t[] = "x";
    rec_guess_add(nodes[i], t, nullptr, 1000, 0);
  }
  return nodes;
}

// Each reachable node is expanded once, so each link leaving it is counted once. Links from nodes
// the root cannot reach are left out, and a null root gives an empty map.
std::map<KDL_BOX*, int> slow_counts(KDL_BOX* root) {
  std::set<KDL_BOX*> seen;
  std::vector<KDL_BOX*> todo = {root};
  std::map<KDL_BOX*, int> count;
  while (!todo.empty()) {
    KDL_BOX* n = todo.back();
    todo.pop_back();
    if (!n || !seen.insert(n).second) continue;
    // emplace gives the root its 0 and leaves a count already raised by an earlier predecessor as
    // it is.
    count.emplace(n, 0);
    for (KDL_BOX* s : {n->next, n->alt})
      if (s) {
        count[s]++;
        todo.push_back(s);
      }
  }
  return count;
}

TEST(BoxGraph, RecountEqualsPredecessorsAndRootRemovalFreesAll) {
  std::mt19937 rng(17);
  for (int trial = 0; trial < 50; ++trial) {
    const int32_t before = live_recog();
    std::vector<KDL_BOX*> nodes = random_graph(rng, 2 + int(rng() % 25));
    KDL_BOX* root = nodes[0];
    rec_graph_recount(root);
    for (auto [n, c] : slow_counts(root)) EXPECT_EQ(n->gap_or_refs, c) << "trial " << trial;
    // Nodes not reachable from the root are freed here, the rest by removal.
    const auto reach = slow_counts(root);
    for (KDL_BOX* n : nodes)
      if (!reach.count(n)) {
        // Its links may lead into the reachable graph, which must stay whole, so they are cut
        // before the box is freed.
        n->next = n->alt = nullptr;
        rec_box_free(n);
      }
    // A graph has at most 26 nodes, so the guard only ends a loop in which removal makes no
    // progress. The check on root then fails instead of the test hanging.
    int guard = 0;
    while (root && guard++ < 1000) {
      rec_graph_remove(&root, root);
      if (root) {
        for (auto [n, c] : slow_counts(root)) ASSERT_EQ(n->gap_or_refs, c) << "trial " << trial;
      }
    }
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(live_recog(), before) << "trial " << trial;
  }
}

TEST(BoxGraph, NodeReachedThroughNextAndAltIsRedirectedInBoth) {
  // root -> a (next), root -> b (alt); a -> n (next); b -> n (alt); n -> z (alt).
  KDL_BOX* root = rec_box_alloc();
  KDL_BOX* a = rec_box_alloc();
  KDL_BOX* b = rec_box_alloc();
  KDL_BOX* n = rec_box_alloc();
  KDL_BOX* z = rec_box_alloc();
  KDL_BOX* y = rec_box_alloc();
  root->next = a, root->alt = b, a->next = n, b->alt = n, n->alt = z, n->next = y, b->next = y;
  rec_graph_recount(root);
  ASSERT_EQ(n->gap_or_refs, 2);
  // n goes and its alt z takes its place in both links. z rises from one reference to two, and y
  // falls from two to one because n's own link to it is gone.
  rec_graph_remove(&a->next, root);
  EXPECT_EQ(a->next, z);
  EXPECT_EQ(b->alt, z);
  EXPECT_EQ(z->gap_or_refs, 2);
  EXPECT_EQ(y->gap_or_refs, 1);  // b still reaches it
  for (auto [node, c] : slow_counts(root)) EXPECT_EQ(node->gap_or_refs, c);
  // A reference replaced by nothing takes the predecessor's guesses.
  const uint8_t t[] = "q";
  rec_guess_add(a, t, nullptr, 900, 0);
  KDL_BOX* w = rec_box_alloc();
  a->alt = w;
  // w was linked by hand after the last count, so the counts are made again before the removal.
  rec_graph_recount(root);
  rec_graph_remove(&a->alt, root);
  EXPECT_EQ(a->alt, nullptr);
  EXPECT_EQ(a->guesses, nullptr);
  while (root) rec_graph_remove(&root, root);
}

}  // namespace
