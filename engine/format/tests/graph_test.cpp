// Text-block adjacency graph and block statistics: pages of regions to the
// pairs the walk joins, the spread against a double oracle, the white
// channel histogram, the block classes and the join tests.
#include <cmath>
#include <cstring>
#include <random>

#include "format_support.h"

namespace {

// ---- pages of regions ----

// One test region: its box and its lines, each a baseline and the words
// (x ranges) on it; whites lie between the words.
struct R {
  int left, top, right, bottom;
  std::vector<std::pair<int, std::vector<std::pair<int, int>>>> lines;
  int kind = 1;
};

void page_of(const std::vector<R>& regions) {
  session_begin();
  TaggedPage t;
  t.page();
  t.fontdef(2, "Times", 'R', 1000, 10);
  int id = 1;
  for (const R& r : regions) {
    for (const auto& [base, words] : r.lines) {
      t.line(id, words.front().first, 0).font(2);
      for (size_t k = 0; k < words.size(); ++k) {
        if (k > 0) t.gap(words[k - 1].second, words[k].first - words[k - 1].second);
        t.word(1, words[k].first, base - 30, words[k].second, base, "w");
      }
      t.end_line(words.back().second, 0, base);
    }
    t.rec('t', {id, id, r.top, r.bottom - r.top + 1, 'A', "", "", "", r.left, r.top, r.right,
                r.bottom, 0});
    ++id;
  }
  t.end();
  ASSERT_EQ(tagged_load(t.s), -2);
  id = 1;
  for (const R& r : regions) {
    KDL_DOC_REGION* g = page_region(id++);
    ASSERT_NE(g, nullptr);
    g->region_kind = uint16_t(r.kind);
    g->least_indent_left = int16_t(r.left);
    g->greatest_right = int16_t(r.right);
    g->top = int16_t(r.top);
    g->bottom = int16_t(r.bottom);
    for (KDL_DOC_LINE* l = g->first_line; l; l = l->next) l->line_font = 2;
  }
}

std::vector<std::pair<int, int>> pairs_of_page() {
  std::vector<KDL_DOC_REGION*> regions;
  for (KDL_DOC_REGION* g = doc_page->first_region; g; g = g->next) regions.push_back(g);
  const size_t n = regions.size();
  regions.push_back(nullptr);
  std::vector<int16_t> a(3 * n + 1, 7), b(3 * n + 1, 7);
  fa_adjacency_pairs(a.data(), b.data(), regions.data());
  std::vector<std::pair<int, int>> out;
  for (size_t k = 0; k < 3 * n && a[k] != -1; ++k) out.emplace_back(a[k], b[k]);
  return out;
}

// A column of n one-word lines 50 apart from baseline 130.
R column(int left, int right, int n, int top = 100) {
  R r{left, top, right, top + 50 * n, {}};
  for (int i = 0; i < n; ++i) r.lines.push_back({top + 30 + 50 * i, {{left, std::min(left + 60, right)}}});
  return r;
}

struct PairCase {
  const char* what;
  std::vector<R> regions;
  std::vector<std::pair<int, int>> pairs;
};

TEST(AdjacencyGraph, PagesOfRegionsGiveThePairsTheWalkJoins) {
  LayoutFontValues fonts;
  R markers = column(100, 140, 3);
  R texts{170, 100, 900, 250, {}};
  for (int i = 0; i < 3; ++i)
    texts.lines.push_back({130 + 50 * i, {{170, 300}, {330, 500}, {530, 700}}});
  R kind9 = column(600, 900, 3);
  kind9.kind = 9;
  R wide{100, 100, 900, 400, {}};
  wide.lines = column(100, 900, 6).lines;
  const std::vector<PairCase> cases = {
      {"one region", {column(100, 500, 3)}, {}},
      {"a table row cut into cells", {column(100, 500, 3), column(600, 900, 3)}, {{0, 1}}},
      {"markers apart from their texts", {markers, texts}, {{0, 1}}},
      {"kind 9 takes no part", {column(100, 500, 3), kind9}, {}},
      {"overlapping regions: the smaller is left out", {wide, column(300, 500, 2, 150)}, {}},
      {"three cells: the walk starts at the last and the survivor keeps its id",
       {column(100, 300, 3), column(400, 600, 3), column(700, 900, 3)},
       {{1, 2}, {0, 1}}},
      {"a list cut into two stacked regions", {column(100, 500, 3), column(100, 500, 3, 300)}, {{0, 1}}},
      {"stuck at a lone last region, the walk resumes from the back",
       {column(100, 300, 3), column(400, 600, 3), column(700, 900, 3), column(1500, 1900, 1, 2000)},
       {{1, 2}, {0, 1}}},
      {"baselines 25 apart do not match",
       {R{100, 100, 500, 140, {{130, {{100, 200}}}}}, R{600, 100, 900, 165, {{155, {{600, 700}}}}}},
       {}},
  };
  for (const PairCase& c : cases) {
    page_of(c.regions);
    EXPECT_EQ(pairs_of_page(), c.pairs) << c.what;
  }
  doc_page_release();
}

TEST(AdjacencyGraph, NodesTakeTheRegionsLinesAndLeaveCellsAndFontOneRegionsOut) {
  LayoutFontValues fonts;
  R r{100, 100, 700, 200, {{130, {{100, 200}, {250, 400}}}, {180, {{150, 300}}}}};
  page_of({r});
  KDL_DOC_REGION* g = page_region(1);
  KDL_BLOCK_NODE* n = fa_graph_node(nullptr, g);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->included, 1);
  EXPECT_EQ(n->left, 100);
  EXPECT_EQ(n->right, 700);
  ASSERT_EQ(fa_node_line_count(n), 2);
  const auto* l = static_cast<KDL_BLOCK_LINE*>(fa_node_lines(n)->first);
  const int h = fa_fonts[2].line_height;
  EXPECT_EQ(l->left, 0);
  EXPECT_EQ(l->right, 300);
  EXPECT_EQ(l->baseline, 30);
  EXPECT_EQ(l->top, 30 - h);
  ASSERT_EQ(l->words->count, 2);
  const auto* w1 = static_cast<KDL_BLOCK_WORD*>(l->words->first);
  const auto* w2 = w1->next;
  EXPECT_EQ(w1->left, 0);
  EXPECT_EQ(w1->right, 100);
  EXPECT_EQ(w1->top, -h);
  EXPECT_EQ(w2->left, 150);
  EXPECT_EQ(w2->right, 300);
  const auto* white = static_cast<KDL_BLOCK_RANGE*>(l->whites->first);
  EXPECT_EQ(white->from, 100);
  EXPECT_EQ(white->to, 150);
  const auto* l2 = l->next;
  ASSERT_EQ(l2->words->count, 1);
  EXPECT_EQ(static_cast<KDL_BLOCK_WORD*>(l2->words->first)->right, 150);
  KDL_BLOCK_GRAPH g0{};
  KDL_BLOCK_GRAPH* gr = static_cast<KDL_BLOCK_GRAPH*>(mem_alloc(sizeof g0));
  *gr = g0;
  gr->nodes.first = gr->nodes.last = n;
  gr->nodes.count = 1;
  fa_graph_release(gr);
  for (auto [flag, start] : {std::pair<int, int>{DOC_REGION_CELL, 0}, {0, 1}}) {
    g->region_flags = uint16_t(flag);
    g->start_font = int16_t(start);
    KDL_BLOCK_NODE* x = fa_graph_node(nullptr, g);
    EXPECT_EQ(x->included, 0);
    EXPECT_EQ(fa_node_lines(x), nullptr);
    mem_free(x);
  }
  doc_page_release();
}

// ---- statistics on nodes made by hand ----

struct NodeBuilder {
  std::vector<void*> blocks;
  template <class T>
  T* make() {
    T* p = static_cast<T*>(mem_alloc(sizeof(T)));
    std::memset(p, 0, sizeof(T));
    blocks.push_back(p);
    return p;
  }
  template <class T>
  void append(KDL_BLOCK_LIST* l, T* e) {
    e->prev = static_cast<T*>(l->last);
    if (l->last)
      static_cast<T*>(l->last)->next = e;
    else
      l->first = e;
    l->last = e;
    ++l->count;
  }
  // A text node: lines of words (x ranges relative to the line's left 0),
  // baselines 50 apart, whites between the words.
  KDL_BLOCK_NODE* node(int left, int top, int right, int bottom,
                       const std::vector<std::vector<std::pair<int, int>>>& lines, int height = 30) {
    auto* n = make<KDL_BLOCK_NODE>();
    n->included = 1;
    n->left = int16_t(left), n->top = int16_t(top), n->right = int16_t(right), n->bottom = int16_t(bottom);
    auto* t = make<KDL_BLOCK_TEXT>();
    t->lines = make<KDL_BLOCK_LIST>();
    n->text_first = n->text_last = t;
    int base = height;
    for (const auto& words : lines) {
      auto* l = make<KDL_BLOCK_LINE>();
      l->baseline = int16_t(base);
      l->top = int16_t(base - height);
      l->right = int16_t(words.empty() ? 0 : words.back().second);
      l->words = make<KDL_BLOCK_LIST>();
      l->whites = make<KDL_BLOCK_LIST>();
      for (size_t k = 0; k < words.size(); ++k) {
        auto* w = make<KDL_BLOCK_WORD>();
        w->left = int16_t(words[k].first), w->right = int16_t(words[k].second), w->top = int16_t(-height);
        append(l->words, w);
        if (k + 1 < words.size()) {
          auto* r = make<KDL_BLOCK_RANGE>();
          r->from = int16_t(words[k].second), r->to = int16_t(words[k + 1].first);
          append(l->whites, r);
        }
      }
      append(t->lines, l);
      base += 50;
    }
    return n;
  }
  ~NodeBuilder() {
    for (void* p : blocks) {
      // Statistics hang on nodes; they are freed with the node here.
      mem_free(p);
    }
  }
};

void free_stats(std::initializer_list<KDL_BLOCK_NODE*> nodes) {
  for (KDL_BLOCK_NODE* n : nodes) {
    mem_free(n->stats);
    n->stats = nullptr;
  }
}

TEST(BlockStats, SpreadOfValuesAndItsEdges) {
  const int16_t v[] = {10, 20, 30};
  EXPECT_EQ(fa_variance(v, 0, 2), 100);
  EXPECT_EQ(fa_variance(v, 1, 1), 0);
  EXPECT_EQ(fa_variance(v, 1, 0), -1);
}

TEST(BlockStats, SpreadAgreesWithADoubleOracleWhereThirtyTwoBitsOverflow) {
  std::mt19937 rng(119);
  for (int round = 0; round < 20; ++round) {
    std::vector<int16_t> v(100);
    for (int16_t& x : v) x = int16_t(std::uniform_int_distribution<int>(1950, 2050)(rng));
    double s = 0, q = 0;
    for (int16_t x : v) s += x, q += double(x) * x;
    const double m = double(v.size());
    const double oracle = q / (m - 1) - s * s / (m * (m - 1));
    EXPECT_NEAR(fa_variance(v.data(), 0, 99), oracle, 2.0) << round;
  }
}

TEST(BlockStats, WhiteChannelsCountOnlyWideChannelsAndStayInsideTheHistogram) {
  NodeBuilder b;
  // White 100..140 and 300..310 on all three lines: one wide channel.
  std::vector<std::vector<std::pair<int, int>>> lines(3, {{0, 100}, {140, 300}, {310, 600}});
  KDL_BLOCK_NODE* n = b.node(0, 0, 600, 150, lines);
  EXPECT_EQ(fa_white_channels(n), 0);
  // A third white 400..430 on every line: two wide channels.
  std::vector<std::vector<std::pair<int, int>>> three(3, {{0, 100}, {140, 300}, {310, 400}, {430, 600}});
  KDL_BLOCK_NODE* m = b.node(0, 0, 600, 150, three);
  EXPECT_EQ(fa_white_channels(m), 1);
  // A white from before the node's left counts from 0; one reaching past
  // its width takes no part (the first channel then lacks a line); a
  // node of no width is refused.
  auto* w = static_cast<KDL_BLOCK_LINE*>(m->text_first->lines->first);
  auto* r = static_cast<KDL_BLOCK_RANGE*>(w->whites->first);
  r->from = -500;
  r->to = 120;
  EXPECT_EQ(fa_white_channels(m), 1);
  r->to = 5000;
  EXPECT_EQ(fa_white_channels(m), 0);
  m->right = m->left - 1;
  EXPECT_EQ(fa_white_channels(m), 0);
  KDL_BLOCK_NODE* one = b.node(0, 0, 600, 50, {{{0, 100}, {200, 300}}});
  EXPECT_EQ(fa_white_channels(one), 0);
}

TEST(BlockStats, BlockClasses) {
  NodeBuilder b;
  // Two one-word lines that start and end together: short lines.
  KDL_BLOCK_NODE* short2 = b.node(0, 0, 400, 100, {{{0, 200}}, {{0, 205}}});
  EXPECT_EQ(fa_block_short_lines(short2), 1);
  EXPECT_EQ(fa_block_plain(short2), 0);
  // Gaps over 35 % of the text width: tabular.
  KDL_BLOCK_NODE* tab = b.node(0, 0, 1000, 100, {{{0, 100}, {500, 600}}, {{0, 100}, {520, 600}}});
  EXPECT_EQ(fa_block_tabular(tab), 1);
  // Seven words a line, full width, lines after the first flush left: running text.
  std::vector<std::pair<int, int>> full;
  for (int k = 0; k < 7; ++k) full.push_back({k * 100, k * 100 + 90});
  KDL_BLOCK_NODE* run = b.node(0, 0, 690, 200, {full, full, full});
  EXPECT_EQ(fa_block_plain(run), 1);
  EXPECT_EQ(fa_block_running_text(run), 1);
  EXPECT_EQ(fa_block_irregular(run), 0);
  const KDL_BLOCK_STATS* s = fa_block_stats(run);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->words, 21);
  EXPECT_EQ(s->lefts, 0);
  EXPECT_EQ(s->text_width, 3 * 690);
  EXPECT_EQ(s->gaps, 3 * 6 * 10);
  EXPECT_EQ(s->mean_line_height, 30);
  EXPECT_EQ(fa_block_stats(run), s);  // made once
  free_stats({short2, tab, run});
}

TEST(BlockStats, JoinTests) {
  NodeBuilder b;
  // Single lines side by side: baselines 25 apart never match.
  KDL_BLOCK_NODE* p = b.node(0, 100, 300, 140, {{{0, 100}}});
  KDL_BLOCK_NODE* q = b.node(400, 125, 700, 165, {{{0, 100}}});
  EXPECT_EQ(fa_baselines_match(p, q), 0);
  EXPECT_EQ(fa_join_test_horizontal(p, q), 0);
  q->top = 110;  // 10 apart: they match
  EXPECT_EQ(fa_baselines_match(p, q), 1);
  // Stacked without side neighbours: 150 apart with edges within 40 holds,
  // 250 apart does not.
  KDL_BLOCK_NODE* up = b.node(100, 0, 500, 100, {{{0, 100}}});
  KDL_BLOCK_NODE* down = b.node(130, 250, 530, 350, {{{0, 100}}});
  EXPECT_EQ(fa_stack_consistent(up, down), 1);
  down->top = 350;
  EXPECT_EQ(fa_stack_consistent(up, down), 0);
  down->top = 250;
  down->left = 150;
  EXPECT_EQ(fa_stack_consistent(up, down), 0);
  // Columns wanted: two single lines whose gaps make 30 % of the width.
  KDL_BLOCK_NODE* s1 = b.node(0, 0, 100, 40, {{{0, 100}}});
  KDL_BLOCK_NODE* s2 = b.node(150, 0, 250, 40, {{{0, 100}}});
  EXPECT_EQ(fa_columns_wanted(s1, s2), 0);  // 10 x 50 < 3 x 250
  s2->left = 200;
  s2->right = 300;
  EXPECT_EQ(fa_columns_wanted(s1, s2), 1);  // 10 x 100 >= 3 x 300
  KDL_BLOCK_NODE* two = b.node(0, 0, 100, 90, {{{0, 100}}, {{0, 100}}});
  EXPECT_EQ(fa_columns_wanted(s1, two), 0);
  EXPECT_EQ(fa_columns_wanted(two, two), 1);
  free_stats({p, q, up, down, s1, s2, two});
}

TEST(BlockStats, ColumnsAgreeCountsRangesInStep) {
  NodeBuilder b;
  KDL_BLOCK_LIST la{}, lb{};
  auto range = [&b](KDL_BLOCK_LIST* l, int from, int to) {
    auto* r = b.make<KDL_BLOCK_RANGE>();
    r->from = int16_t(from), r->to = int16_t(to);
    b.append(l, r);
  };
  range(&la, 0, 100), range(&la, 200, 300), range(&la, 400, 500);
  range(&lb, 10, 110), range(&lb, 210, 290), range(&lb, 420, 480);
  EXPECT_EQ(fa_columns_agree(&la, &lb, 0), 3);
  // Shifted by 1000 nothing overlaps; every step still counts one.
  EXPECT_EQ(fa_columns_agree(&la, &lb, 1000), 3);
  // One range of b over two of a: a moves on without a count.
  KDL_BLOCK_LIST lc{};
  range(&lc, 0, 320);
  EXPECT_EQ(fa_columns_agree(&la, &lc, 0), 1);
}

}  // namespace

namespace {

std::vector<std::pair<int, int>> columns_of(const KDL_BLOCK_NODE* n) {
  std::vector<std::pair<int, int>> out;
  if (!n || !n->columns_first) return out;
  for (auto* r = static_cast<KDL_BLOCK_RANGE*>(n->columns_first->columns->first); r; r = r->next)
    out.emplace_back(r->from, r->to);
  return out;
}

KDL_BLOCK_NODE* nth_node(KDL_BLOCK_GRAPH* g, int id) {
  for (auto* n = static_cast<KDL_BLOCK_NODE*>(g->nodes.first); n; n = n->next)
    if (n->id == id) return n;
  return nullptr;
}

// Joins side by side make column blocks from the nodes' widths; a stacked
// join unites the columns, cutting a range that meets two of the other
// side at the end of the first and starting the next at the second's from.
TEST(AdjacencyGraph, JoinedNodesCarryTheirColumnsAndTheirWordsFindThem) {
  LayoutFontValues fonts;
  page_of({column(100, 300, 2), column(400, 600, 2), column(100, 550, 2, 300), column(570, 600, 2, 300)});
  std::vector<KDL_DOC_REGION*> regions;
  for (KDL_DOC_REGION* g = doc_page->first_region; g; g = g->next) regions.push_back(g);
  regions.push_back(nullptr);
  KDL_BLOCK_GRAPH* g = fa_graph_build(regions.data());
  ASSERT_NE(g, nullptr);
  fa_graph_neighbours(g);
  KDL_BLOCK_NODE* top = fa_join_horizontal(g, nth_node(g, 0), nth_node(g, 1));
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->id, 0);
  EXPECT_EQ(columns_of(top), (std::vector<std::pair<int, int>>{{0, 200}, {300, 500}}));
  ASSERT_EQ(fa_node_line_count(top), 2);  // lines on one baseline became one
  const auto* l = static_cast<KDL_BLOCK_LINE*>(fa_node_lines(top)->first);
  ASSERT_EQ(l->words->count, 2);
  const auto* w2 = static_cast<KDL_BLOCK_WORD*>(l->words->last);
  EXPECT_EQ(w2->left, 300);
  ASSERT_NE(w2->column, nullptr);
  EXPECT_EQ(w2->column->from, 300);
  KDL_BLOCK_NODE* low = fa_join_horizontal(g, nth_node(g, 2), nth_node(g, 3));
  ASSERT_NE(low, nullptr);
  EXPECT_EQ(low->id, 2);
  EXPECT_EQ(columns_of(low), (std::vector<std::pair<int, int>>{{0, 450}, {470, 500}}));
  // The joined nodes took the old ones' place as neighbours.
  ASSERT_NE(top->below, nullptr);
  EXPECT_EQ(static_cast<KDL_BLOCK_LINK*>(top->below->first)->node, low);
  KDL_BLOCK_NODE* all = fa_join_vertical(g, top, low);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->id, 0);
  EXPECT_EQ(columns_of(all), (std::vector<std::pair<int, int>>{{0, 200}, {300, 450}, {470, 500}}));
  EXPECT_EQ(fa_node_line_count(all), 4);
  EXPECT_EQ(g->nodes.count, 1);
  fa_graph_release(g);
  doc_page_release();
}

}  // namespace
