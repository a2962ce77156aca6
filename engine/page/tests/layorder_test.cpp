// Layout analysis beyond the blocks: the precedence matrix, chains and the
// reading order; sections, columns and rules; the block passes, with the
// caption network checked against a reference written out here; the
// analysis through zoning on a drawn page.
#include <gtest/gtest.h>
#include <api/page.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/values.h>
#include <page/band.h>
#include <page/layout.h>
#include <page/prep.h>
#include <page/region.h>
#include <page/zone.h>
#include <page/zonemap.h>
#include <recog/net.h>

#include <cstring>
#include <random>
#include <vector>

#include "layout_support.h"
#include "page_support.h"

namespace {

// A block of three lines.
KDL_LAYOUT_BLOCK block(int top, int left, int bottom, int right, uint32_t kind = LAY_KIND_BODY,
                       uint16_t id = 1) {
  KDL_LAYOUT_BLOCK b = lay_test_block(top, left, bottom, right, kind, id);
  // Three lines by default, so that a plain block is taken neither for a running head or foot nor
  // for a one-line heading. Tests that need a single line go through line() or overwrite the
  // field.
  b.lines = 3;
  return b;
}

// Ids 1, 2, ... in array order.
std::vector<KDL_LAYOUT_BLOCK> numbered(std::vector<KDL_LAYOUT_BLOCK> v) {
  // An id is the array index plus one, so a list from ids() of 1, 3 names the blocks at indices 0
  // and 2.
  for (size_t i = 0; i < v.size(); i++) v[i].id = uint16_t(i + 1);
  return v;
}

// A precedence matrix with its scratch, for the order functions.
struct Matrix {
  // Owns the storage that the order functions take as raw pointers. The rows and the scratch point
  // into this object's own vectors, so cells and open must not be resized after construction, nor
  // the object copied and the copy used in place of the first.
  int n;
  std::vector<std::vector<int32_t>> cells;
  std::vector<int32_t*> rows;
  std::vector<uint16_t> open, in, out;
  LAY_SPAN_SCRATCH scratch;
  explicit Matrix(int count) : n(count), cells(size_t(count), std::vector<int32_t>(size_t(count) + 1)),
                               open(1000), in(size_t(count) + 1), out(size_t(count) + 1) {
    for (auto& r : cells) rows.push_back(r.data());
    // The last value repeats the size given to open in the constructor; change the two together.
    scratch = {open.data(), 0, 1000};
  }
  // The degrees are counted from the finished matrix, so both calls have to follow
  // lay_precedence_build. Call this again after a block has moved, grown or been linked, since
  // nothing here follows such changes.
  void build(const std::vector<KDL_LAYOUT_BLOCK>& b, bool all_rows = true) {
    lay_precedence_build(rows.data(), b.data(), n, &scratch, all_rows);
    lay_in_degrees(rows.data(), n, in.data());
    lay_out_degrees(rows.data(), n, out.data());
  }
  // Builds the matrix anew from b, so links made before the call count. The result holds indices
  // into b, not ids, cut to the length that lay_reading_order reports. The list is made of bytes,
  // so an index must stay below 256. The blocks are not const because the ordering also marks
  // them, as with flow_start.
  std::vector<int> order(std::vector<KDL_LAYOUT_BLOCK>& b, int sections = 1, bool merge = false) {
    build(b);
    std::vector<uint8_t> sources(size_t(n) + 1), list(size_t(n) + 1);
    int sc = 0, len = 0;
    lay_reading_order(rows.data(), b.data(), n, sections, in.data(), sources.data(), &sc, list.data(), &len, merge);
    return std::vector<int>(list.begin(), list.begin() + len);
  }
};

// Shared helpers for the tests that run the whole analysis: analyse turns blocks into entries, ids
// reads off their order, and free_tables gives back the column tables that the entries point to.
// The entries hold raw pointers, so free_tables comes after the last look at them.
class LayoutOrder : public LayoutPage {
 protected:
  // The full analysis (headings kept); returns the entries made.
  static std::vector<KDL_LAYOUT_ENTRY> analyse(std::vector<KDL_LAYOUT_BLOCK>& text,
                                               std::vector<KDL_LAYOUT_BLOCK> graphics = {},
                                               std::vector<KDL_LAYOUT_BLOCK> rules = {}, uint16_t full = 1,
                                               uint16_t headings = 1, uint16_t host_text = 0) {
    // Room for one entry a block, and at least one element, so that data() is a real pointer even
    // for an empty page.
    std::vector<KDL_LAYOUT_ENTRY> e(std::max<size_t>(text.size(), 1));
    // A blank block is added to each list so that data() has an element to point to when the test
    // gives no graphics or rules. The counts passed below are one less than the sizes, so the
    // blanks stay outside the analysis.
    graphics.emplace_back();
    rules.emplace_back();
    int made = 0;
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and would not
    // compile in a function that returns a vector.
    EXPECT_EQ(lay_blocks_analyse(text.data(), int(text.size()), graphics.data(), int(graphics.size()) - 1,
                                 rules.data(), int(rules.size()) - 1, e.data(), 595, 842, full, host_text, 0,
                                 headings, 0, 0, &made),
              0);
    e.resize(size_t(made));
    return e;
  }
  static void free_tables(const std::vector<KDL_LAYOUT_ENTRY>& e) {
    // Several entries can carry the same table pointer. The list of pointers already met makes
    // sure that a shared table is freed once and not once for every entry.
    std::vector<void*> seen;
    for (const auto& x : e)
      if (x.column_table && std::find(seen.begin(), seen.end(), x.column_table) == seen.end()) {
        seen.push_back(x.column_table);
        mem_free(x.column_table);
      }
  }
  static std::vector<int> ids(const std::vector<KDL_LAYOUT_ENTRY>& e) {
    std::vector<int> v;
    for (const auto& x : e) v.push_back(x.id);
    return v;
  }
};

// ---- precedence and the order ----

TEST(LayoutPrecedence, DirectPredecessorsAndSections) {
  struct Case {
    const char* name;
    std::vector<KDL_LAYOUT_BLOCK> blocks;
    std::vector<std::vector<int32_t>> want;  // the matrix after the build
  };
  auto sec = [](KDL_LAYOUT_BLOCK b, int s) {
    b.section = int16_t(s);
    return b;
  };
  // Cell i, j is nonzero where block i directly precedes block j. In the first case block 0 also
  // stands above block 2, but block 1 lies between them, so cell 0, 2 is 0. In the second, right
  // minus left gives an overlap with block 0 of 99 - 88 = 11 for block 1 and 99 - 89 = 10 for
  // block 2.
  const Case cases[] = {
      {"a column of three keeps only direct links",
       {block(0, 0, 20, 200), block(40, 0, 60, 200), block(80, 0, 100, 200)},
       {{0, 3, 0}, {0, 0, 3}, {0, 0, 0}}},
      {"28 % of the narrower width: 11 of 40 precede, 10 do not",
       {block(0, 0, 20, 99), block(40, 88, 60, 127), block(80, 89, 100, 128)},
       {{0, 3, 0}, {0, 0, 3}, {0, 0, 0}}},
      {"blocks of different sections never precede each other",
       {block(0, 0, 20, 200), sec(block(40, 0, 60, 200), 1)},
       {{0, 0}, {0, 0}}},
      {"side by side: no precedence", {block(0, 0, 20, 200), block(0, 300, 20, 500)}, {{0, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    std::vector<KDL_LAYOUT_BLOCK> b = c.blocks;
    Matrix m(int(b.size()));
    m.build(b);
    for (size_t i = 0; i < b.size(); i++)
      for (size_t j = 0; j < b.size(); j++) EXPECT_EQ(m.cells[i][j], c.want[i][j]) << c.name << " " << i << "," << j;
  }
}

TEST(LayoutChains, LinksGrowTheHeadAndRefuseLoopsAndBrokenChains) {
  std::vector<KDL_LAYOUT_BLOCK> b = {block(0, 10, 20, 100), block(30, 0, 50, 120), block(60, 5, 80, 90)};
  b[1].wide = 0;
  ASSERT_EQ(lay_block_link(b.data(), 3, 0, 1), 0);
  // The link starts at block 1, which is itself a member by now, yet the growth goes to the head,
  // block 0. Its box becomes the union of all three, 0 to 80 down and 0 to 120 across, and its
  // lines add up to 3 + 3 + 3 = 9.
  ASSERT_EQ(lay_block_link(b.data(), 3, 1, 2), 0);
  EXPECT_EQ(b[0].top, 0);
  EXPECT_EQ(b[0].left, 0);
  EXPECT_EQ(b[0].bottom, 80);
  EXPECT_EQ(b[0].right, 120);
  EXPECT_EQ(b[0].lines, 9);
  // 2 already follows 0 through 1: the link back would close a loop.
  const std::vector<KDL_LAYOUT_BLOCK> before = b;
  EXPECT_EQ(lay_block_link(b.data(), 3, 2, 0), -1);
  // A refused link must leave the blocks as they were. Comparing the bytes covers every field,
  // also those this test does not name.
  EXPECT_EQ(std::memcmp(b.data(), before.data(), 3 * sizeof(KDL_LAYOUT_BLOCK)), 0);
  // A member that no block names: the head search cannot end; refused.
  std::vector<KDL_LAYOUT_BLOCK> broken = {block(0, 0, 20, 100), block(30, 0, 50, 100)};
  broken[0].chained = 1;
  EXPECT_EQ(lay_block_link(broken.data(), 2, 0, 1), -1);
  EXPECT_EQ(broken[0].next, -1);
  EXPECT_EQ(broken[1].chained, 0);
  // A cycle given by the caller (0 -> 1 -> 0, both chained).
  std::vector<KDL_LAYOUT_BLOCK> cyc = {block(0, 0, 20, 100), block(30, 0, 50, 100), block(60, 0, 80, 100)};
  // Both blocks of the cycle are marked as chained, so following it never meets a head. The call
  // has to notice this and return instead of going round for ever.
  cyc[0].next = 1, cyc[1].next = 0, cyc[0].chained = cyc[1].chained = 1;
  EXPECT_EQ(lay_block_link(cyc.data(), 3, 1, 2), -1);
}

TEST(LayoutChains, NumeralAndParagraphReadAsOne) {
  for (bool third : {false, true}) {
    // The numeral spans 50 to 89 and the paragraph 98 to 397, with the same top, and they are
    // linked. A third block with that top, from 420 to 545, prevents the link, and both blocks
    // then stay as they were.
    std::vector<KDL_LAYOUT_BLOCK> b = {block(100, 50, 130, 89), block(100, 98, 160, 397)};
    if (third) b.push_back(block(100, 420, 160, 545));
    const int n = int(b.size());
    lay_blocks_reach(b.data(), n, nullptr, 0, nullptr, 0, 50, 545);
    lay_label_merge(b.data(), n, 50, 545);
    EXPECT_EQ(b[0].next, third ? -1 : 1) << third;
    EXPECT_EQ(b[1].chained, third ? 0 : 1) << third;
  }
}

TEST(LayoutOrderList, LowerBlockFollowsTheUpperChainThenKindsInTheirPlaces) {
  // U with its member M, L under them, R in a second column.
  std::vector<KDL_LAYOUT_BLOCK> b = {block(0, 0, 20, 200), block(30, 0, 50, 200), block(70, 0, 90, 200),
                                     block(0, 300, 20, 500)};
  // The link grows U to cover 0 to 50, so U and M enter the order as one chain. L at 70 follows
  // the end of that chain, and R comes last although its top is level with U.
  ASSERT_EQ(lay_block_link(b.data(), 4, 0, 1), 0);
  Matrix m(4);
  EXPECT_EQ(m.order(b), (std::vector<int>{0, 1, 2, 3}));

  // Kinds around the flow: margin zone, running heads, the flow, captions
  // (by corner), running feet.
  std::vector<KDL_LAYOUT_BLOCK> k = {
      block(800, 100, 810, 200, LAY_KIND_FOOT),   block(400, 300, 420, 400, LAY_KIND_CAPTION),
      block(100, 50, 300, 500),                   block(20, 50, 30, 200, LAY_KIND_HEAD),
      block(0, 300, 10, 400, LAY_KIND_MARGIN),    block(350, 50, 370, 150, LAY_KIND_CAPTION),
      block(0, 50, 10, 100, LAY_KIND_MARGIN),
  };
  Matrix mk(int(k.size()));
  const std::vector<int> order = mk.order(k);
  // The two margin blocks share their top and go from left to right, 6 before 4. Then come the
  // head 3, the body block 2, the captions 5 (top 350) and 1 (top 400), and the foot 0, which
  // stood first in the array.
  EXPECT_EQ(order, (std::vector<int>{6, 4, 3, 2, 5, 1, 0}));
  for (int i : {6, 3, 5, 1, 0}) EXPECT_EQ(k[size_t(i)].flow_start, 1) << i;
}

TEST(LayoutOrderList, EveryBlockOnceOnRandomLayouts) {
  std::mt19937 rng(23);
  for (int round = 0; round < 200; round++) {
    const int n = 1 + int(rng() % 40);
    std::vector<KDL_LAYOUT_BLOCK> b;
    for (int i = 0; i < n; i++) {
      const int top = int(rng() % 800), left = int(rng() % 500);
      // The seed is fixed, so a failing round can be repeated. The draws inside this call are
      // arguments, which C++ may evaluate in any order, so another compiler can produce other
      // layouts from the same seed.
      KDL_LAYOUT_BLOCK x = block(top, left, top + int(rng() % 80), left + int(rng() % 200), rng() % 8);
      x.section = int16_t(rng() % 2);
      b.push_back(x);
    }
    // Chains as the analysis makes them: of flow blocks, or of one kind.
    auto flow = [](const KDL_LAYOUT_BLOCK& x) {
      return x.kind == LAY_KIND_BODY || x.kind == LAY_KIND_TABLE || x.kind == LAY_KIND_HEADING;
    };
    // The result of lay_block_link is not looked at: a pair drawn at random may already be in one
    // chain, and a link that would close a loop is refused with the blocks unchanged. The
    // condition keeps a flow block from being chained to a block outside the flow.
    for (int i = 0; i < n / 4; i++) {
      const int a = int(rng() % n), c = int(rng() % n);
      if (flow(b[size_t(a)]) ? flow(b[size_t(c)]) : b[size_t(a)].kind == b[size_t(c)].kind)
        lay_block_link(b.data(), n, a, c);
    }
    Matrix m(n);
    // Two sections, to match the section numbers 0 and 1 drawn above; merge is switched on in
    // about half of the rounds.
    const std::vector<int> order = m.order(b, 2, rng() % 2);
    std::vector<int> seen(static_cast<size_t>(n), 0);
    // The counter is compared before it is raised, so the second appearance of an index fails at
    // once.
    for (int i : order) ASSERT_EQ(seen[size_t(i)]++, 0) << round;
    // Every head but cells and graphics is in the order.
    for (int i = 0; i < n; i++) {
      const KDL_LAYOUT_BLOCK& x = b[size_t(i)];
      // Chained blocks are passed over here because they are placed through their head. Their
      // being listed twice is still caught by the loop above.
      if (x.chained || x.kind == LAY_KIND_CELL || x.kind == LAY_KIND_GRAPHIC) continue;
      EXPECT_EQ(seen[size_t(i)], 1) << round << " block " << i << " kind " << x.kind;
    }
  }
}

// ---- sections ----

TEST(LayoutSections, IntervalsJoinWithinFourPoints) {
  struct Case {
    std::vector<std::pair<int, int>> in;
    std::vector<std::pair<int, int>> want;
  } cases[] = {
      {{{0, 10}, {13, 20}}, {{0, 20}}},          // 3 points apart
      {{{0, 10}, {15, 20}}, {{0, 10}, {15, 20}}},  // 5 points apart
      {{{50, 60}, {0, 10}, {100, 110}, {9, 101}}, {{0, 110}}},
      {{{100, 110}, {0, 10}, {50, 60}}, {{0, 10}, {50, 60}, {100, 110}}},
  };
  for (const Case& c : cases) {
    // Eight places are more than any case inserts. In the third case the last interval, 9 to 101,
    // touches 0 to 10, holds 50 to 60 and reaches into 100 to 110, so one insertion has to melt
    // three entries and itself into 0 to 110. The fourth case shows that the list is kept sorted
    // whatever the order of insertion.
    int32_t s[8], e[8];
    int count = 0;
    for (auto [a, b] : c.in) lay_interval_insert(s, e, &count, 8, a, b);
    std::vector<std::pair<int, int>> got;
    for (int k = 0; k < count; k++) got.emplace_back(s[k], e[k]);
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(LayoutOrder, SectionsOfBandsColumnsAndHeadings) {
  struct Case {
    const char* name;
    std::vector<KDL_LAYOUT_BLOCK> text;
    std::vector<KDL_LAYOUT_BLOCK> graphics;
    std::vector<int> sections;
  };
  // In the first case both bands split at about the same place (290 and 305), so they form one
  // section. In the second the heading is a band of one column between two bands of two, which
  // gives three sections. In the third the graphic is about 710 points tall against a limit of 0.6
  // * 842 = 505; it does not come between the two text blocks, and they share a section.
  const Case cases[] = {
      {"two columns go on below a 10-point gap",
       {block(100, 50, 300, 290), block(100, 305, 300, 545), block(310, 55, 500, 290), block(310, 305, 500, 540)},
       {},
       {0, 0, 0, 0}},
      {"a heading across two-column text keeps the sections apart",
       {block(100, 50, 300, 290), block(100, 305, 300, 545), block(320, 50, 340, 545),
        block(360, 50, 500, 290), block(360, 305, 500, 545)},
       {},
       {0, 0, 1, 2, 2}},
      {"a graphic taller than 60 % of the page makes no band",
       {block(100, 50, 120, 200), block(700, 50, 720, 200)},
       {block(90, 300, 800, 500, LAY_KIND_GRAPHIC)},
       {0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<KDL_LAYOUT_BLOCK> t = numbered(c.text);
    // The sections are read from the text blocks, which analyse takes by reference and the
    // analysis fills in. That is why each case works on its own numbered copy.
    std::vector<KDL_LAYOUT_ENTRY> e = analyse(t, c.graphics, {}, 0, 0);
    std::vector<int> got;
    for (const auto& x : t) got.push_back(x.section);
    EXPECT_EQ(got, c.sections) << c.name;
  }
}

// 250 text and 250 graphics blocks, each in a band of its own: the list
// holds them all; the 40th section takes everything below the 39th.
TEST_F(LayoutOrder, FiveHundredBandsMakeFortySections) {
  std::vector<KDL_LAYOUT_BLOCK> t, g;
  // Text takes rows 20i to 20i + 4 and graphics 20i + 10 to 20i + 14. This leaves 6 points between
  // neighbours, more than the 4 within which intervals join, so no two bands melt together.
  for (int i = 0; i < LAY_MAX_BLOCKS; i++) {
    t.push_back(block(20 * i, 50, 20 * i + 4, 300));
    g.push_back(block(20 * i + 10, 350, 20 * i + 14, 500, LAY_KIND_GRAPHIC));
  }
  t = numbered(t);
  Matrix m(LAY_MAX_BLOCKS);
  int count = 0;
  // The macro takes count by reference and compares it after the call has filled it in, so the
  // returned value is checked against the new count and not against the 0 above.
  EXPECT_EQ(lay_assign_sections(m.rows.data(), t.data(), LAY_MAX_BLOCKS, g.data(), LAY_MAX_BLOCKS, nullptr, 0,
                                595, 20000, &count, m.in.data(), m.out.data(), &m.scratch),
            count);
  // Each band holds one column or none, so every band joins the next.
  EXPECT_EQ(count, 1);
  for (const auto& x : t) EXPECT_EQ(x.section, 0);
  // The list itself: 500 disjoint intervals inserted in any order.
  std::vector<int32_t> s(500), e(500);
  int n = 0;
  for (int i = 0; i < 500; i++) {
    // 7 and 500 have no common factor, so k takes each value from 0 to 499 once, out of order: 0,
    // 7, 14 and so on to 497, then 4. The intervals end 8 points before the next one starts, too
    // far to join.
    const int k = (i * 7) % 500;
    lay_interval_insert(s.data(), e.data(), &n, 500, 10 * k, 10 * k + 2);
  }
  ASSERT_EQ(n, 500);
  for (int k = 0; k < 500; k++) EXPECT_EQ(s[size_t(k)], 10 * k);
}

TEST(LayoutColumns, ThreeColumnsOvershootingTheFlow) {
  // Three columns of 200 points with 11-point gaps from 50, flow right 600:
  // overshoot 72, 12 per cent: widths 176, lefts 50, 237, 424.
  std::vector<KDL_LAYOUT_BLOCK> b = numbered({block(100, 50, 400, 249), block(100, 261, 400, 460),
                                              block(100, 472, 400, 671)});
  const uint8_t order[3] = {0, 1, 2};
  // Zeroed first, so that a slot the call does not write reads as null. The check on
  // column_tables[1] below relies on this.
  LAY_SECTIONS sec{};
  lay_column_gaps(b.data(), 3, nullptr, 0, nullptr, 0, 600, 50, 671, order, 3, 1, 50, &sec);
  ASSERT_EQ(sec.columns[0], 3);
  // One left and right pair for each column, in tenths of a millimetre. The caller owns the table
  // and has to give it back with mem_free.
  auto* t = static_cast<int32_t*>(sec.column_tables[0]);
  ASSERT_NE(t, nullptr);
  // The overshoot is 671 - 600 + 1 = 72, and 72 of 600 is 12 per cent, so 200 shrinks to 176. The
  // gaps keep their 11 points: 50 + 176 + 11 = 237 and 237 + 176 + 11 = 424.
  const int lefts[3] = {50, 237, 424};
  for (int c = 0; c < 3; c++) {
    EXPECT_EQ(t[2 * c], lay_points_to_tenthmm(lefts[c])) << c;
    EXPECT_EQ(t[2 * c + 1], lay_points_to_tenthmm(lefts[c] + 176)) << c;
    EXPECT_EQ(b[size_t(c)].column, c);
  }
  EXPECT_EQ(sec.flags[0], 0x40 | 0x80);  // no short column
  EXPECT_EQ(sec.column_tables[1], nullptr);
  mem_free(t);
  // One column: flags 0x40 and 0x80.
  std::vector<KDL_LAYOUT_BLOCK> one = numbered({block(100, 50, 400, 249)});
  LAY_SECTIONS s1{};
  lay_column_gaps(one.data(), 1, nullptr, 0, nullptr, 0, 600, 50, 249, order, 1, 1, 50, &s1);
  EXPECT_EQ(s1.columns[0], 1);
  EXPECT_EQ(s1.flags[0], 0x40 | 0x80);
  mem_free(s1.column_tables[0]);
}

TEST(LayoutColumns, SeparatingRulesAndTheGraphicAbove) {
  std::vector<KDL_LAYOUT_BLOCK> b = numbered({block(100, 50, 400, 280), block(100, 310, 400, 545)});
  std::vector<KDL_LAYOUT_BLOCK> g = {block(20, 45, 90, 550, LAY_KIND_GRAPHIC, 77)};
  const uint8_t order[2] = {0, 1};
  for (int with_rule : {0, 1}) {
    // The rule runs at 294 to 296, inside the gap between the columns (280 to 310), and over
    // nearly their whole height.
    std::vector<KDL_LAYOUT_BLOCK> r = {block(110, 294, 390, 296)};
    r[0].source = REG_KIND_VLINE;
    LAY_SECTIONS sec{};
    // with_rule doubles as the number of rules. With 0 the array is still passed but holds nothing
    // for the call, so both rounds differ in the rule alone.
    lay_column_gaps(b.data(), 2, g.data(), 1, r.data(), with_rule, 545, 45, 550, order, 2, 1, 50, &sec);
    EXPECT_EQ(sec.columns[0], 2);
    EXPECT_EQ(sec.rules[0], with_rule) << with_rule;
    EXPECT_EQ(sec.graphic_above[0], 77);
    mem_free(sec.column_tables[0]);
  }
}

// ---- block passes ----

struct Passes {
  // Runs the block passes on their own, without the analysis around them. A test fills t and g,
  // sets the switches and calls run; the outcome is then read from t, which the passes change in
  // place.
  std::vector<KDL_LAYOUT_BLOCK> t, g;
  bool host_text = false, full = true, headings = true;
  void run() {
    Matrix m(int(t.size()));
    // The matrix and the extents describe the blocks as the test set them, so both have to be
    // ready before the passes start to change kinds.
    m.build(t);
    LAY_EXTENTS ext;
    // A blank element gives data() something to point to when there are no graphics. It is left
    // out of gn and taken off again at the end, so g is afterwards as long as the test made it.
    g.emplace_back();
    const int gn = int(g.size()) - 1;
    lay_blocks_extents(t.data(), int(t.size()), g.data(), gn, &ext);
    int32_t sizes = 0, bodies = 0;
    // Feeds the size measure passed below, five times the mean font size of the body blocks, or 50
    // where there are none. Multiplying before dividing keeps part of the fraction: sizes 9 and 10
    // give 5 * 19 / 2 = 47, while 5 * (19 / 2) would give 45.
    for (const auto& x : t)
      if (x.kind == LAY_KIND_BODY) sizes += x.font_size, bodies++;
    lay_block_passes(m.rows.data(), t.data(), int(t.size()), g.data(), gn, m.in.data(), 595, 842, ext.text_width,
                     ext.text_left, ext.text_right, ext.head_line, host_text, full, headings,
                     bodies ? 5 * sizes / bodies : 50);
    g.pop_back();
  }
};

KDL_LAYOUT_BLOCK line(int top, int left, int height, int right, int size = 10) {
  KDL_LAYOUT_BLOCK b = block(top, left, top + height - 1, right);
  b.lines = 1;
  b.font_size = int16_t(size);
  return b;
}

TEST(LayoutPasses, RunningHeadsAndTheirPruning) {
  const KDL_LAYOUT_BLOCK body = block(200, 50, 700, 545);
  struct Case {
    const char* name;
    std::vector<KDL_LAYOUT_BLOCK> heads;
    std::vector<uint32_t> kinds;
  } cases[] = {
      {"a 9-point line 50 points below the head line", {line(50, 250, 12, 340, 9)}, {LAY_KIND_HEAD}},
      {"tops 5 apart both stay", {line(40, 50, 12, 200, 9), line(45, 400, 12, 545, 9)}, {LAY_KIND_HEAD, LAY_KIND_HEAD}},
      {"15 lower than the topmost returns", {line(40, 50, 12, 200, 9), line(55, 400, 12, 545, 9)},
       {LAY_KIND_HEAD, LAY_KIND_BODY}},
      {"8, 10, 16 tall: twice the least returns",
       {line(40, 50, 8, 150, 9), line(40, 200, 10, 300, 9), line(40, 400, 16, 545, 9)},
       {LAY_KIND_HEAD, LAY_KIND_HEAD, LAY_KIND_BODY}},
      {"8, 10, 15 tall all stay",
       {line(40, 50, 8, 150, 9), line(40, 200, 10, 300, 9), line(40, 400, 15, 545, 9)},
       {LAY_KIND_HEAD, LAY_KIND_HEAD, LAY_KIND_HEAD}},
      // The limit is 1.2 times the mean size of the body blocks, its own
      // included: 20 points against 18.
      {"20-point text is too large", {line(50, 250, 12, 340, 20)}, {LAY_KIND_BODY}},
      {"two lines are not a head", {[] { KDL_LAYOUT_BLOCK b = line(50, 250, 12, 340, 9); b.lines = 2; return b; }()},
       {LAY_KIND_BODY}},
  };
  for (const Case& c : cases) {
    Passes p;
    // With headings off, a line that is turned back from the heads has to end as body text and
    // cannot be claimed as a heading, so kinds tests the head rules alone.
    p.headings = false;
    p.t = c.heads;
    // The body block goes in last, so the candidates keep the indices that kinds uses.
    p.t.push_back(body);
    p.run();
    for (size_t i = 0; i < c.kinds.size(); i++) {
      EXPECT_EQ(p.t[i].kind, c.kinds[i]) << c.name << " " << i;
      if (c.kinds[i] == LAY_KIND_HEAD) {
        EXPECT_GE(p.t[i].position, 1u);
        EXPECT_LE(p.t[i].position, 3u);
      }
    }
  }
  // With host text, margin blocks become body text and no head is sought.
  Passes h;
  h.host_text = true;
  h.t = {block(0, 50, 10, 200, LAY_KIND_MARGIN), line(50, 250, 12, 340, 9), body};
  h.run();
  EXPECT_EQ(h.t[0].kind, LAY_KIND_BODY);
  EXPECT_EQ(h.t[1].kind, LAY_KIND_BODY);
}

TEST(LayoutPasses, RunningFeet) {
  Passes p;
  p.t = {block(100, 50, 600, 545), line(780, 280, 10, 310, 9)};
  p.run();
  EXPECT_EQ(p.t[1].kind, LAY_KIND_FOOT);
  // The line from 280 to 310 stands at about the middle of the 595-point page.
  EXPECT_EQ(p.t[1].position, 2u);
}

TEST(LayoutPasses, HeadingVotes) {
  auto heading = [](int left, int right, int size, bool bold) {
    KDL_LAYOUT_BLOCK b = block(300, left, 319, right);
    b.font_size = int16_t(size);
    b.bold = bold;
    b.lines = 1;
    return b;
  };
  // Each row changes one thing. Without bold a vote is lost and four are still enough; the smaller
  // size costs another, and three are too few. The block at 150 to 444 has its middle at 297, like
  // the text from 50 to 545, and spans the page; the one at 50 to 250 does not, but is a heading
  // all the same.
  struct Case {
    const char* name;
    KDL_LAYOUT_BLOCK b;
    uint32_t kind;
    uint16_t spans;
  } cases[] = {
      {"five votes, centred", heading(150, 444, 18, true), LAY_KIND_HEADING, 1},
      {"five votes, off centre", heading(50, 250, 18, true), LAY_KIND_HEADING, 0},
      {"four votes (not bold)", heading(150, 444, 18, false), LAY_KIND_HEADING, 1},
      {"three votes", heading(150, 444, 12, false), LAY_KIND_BODY, 0},
  };
  for (const Case& c : cases) {
    Passes p;
    p.t = {block(100, 50, 280, 545), c.b, block(340, 50, 600, 545)};
    p.run();
    EXPECT_EQ(p.t[1].kind, c.kind) << c.name;
    EXPECT_EQ(p.t[1].spans_page, c.spans) << c.name;
    Passes off = p;
    // The copy carries blocks that the first run has already changed, so they are set up again
    // before the run without headings.
    off.t = {block(100, 50, 280, 545), c.b, block(340, 50, 600, 545)};
    off.headings = false;
    off.run();
    EXPECT_EQ(off.t[1].kind, LAY_KIND_BODY) << c.name;
  }
}

// ---- the caption network ----

// The tables as printed, one string a table; the test reads them back.
const char* const kPrinted[] = {
    "55 4f a2 08 ac f4 81 13 04 39 50 fb 4c fe 30 1e 37 7d a7 2a 43 c3 3f 0e 29 d6 1f 4f 1a",
    "d3 e8 49 fd 20 06 0c fa 01 e5 db fe ca fe e4 04 e5 e1 00 08 f7 07 b3 00 09 11 ff f3 f6",
    "31 0a 58 e9",
    "ed e2 0b fc 2d fe 46 05 00 f9 ba fb 7d fc cf 05 04 e5 d1 15 2b a9 34 ff 16 10 08 04 06 "
    "30 bc d2 fe db fe b3 ed 05 f6 cc fe 0c fe 24 08 3e 7f 1a 1d dc 0a 07 f2 09 28 e1 1b fe "
    "b2 f5 b1 00 1c 0a b1 04 05 c8 3f ff d8 fd 59 18 e1 f0 c3 0f ea 20 ec 09 19 0c 17 51 df "
    "25 22 ee 05 cf 0b 06 04 02 f8 1f 00 07 fa 20 06 23 c6 25 f0 c0 16 cb f4 ef 05 f6 f3 f1",
    "f8 03",
    "9b 9e 8d 40 72 6f 7f bb",
};

std::vector<int8_t> hex(const char* s) {
  std::vector<int8_t> v;
  for (const char* p = s; *p;) {
    if (*p == ' ') {
      p++;
      continue;
    }
    // Takes exactly two characters a value, so the strings must keep their leading zeros. Values
    // from 80 up turn negative in the signed byte, ff becoming -1.
    v.push_back(int8_t(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return v;
}

uint32_t checksum(const std::vector<int8_t>& v) {
  uint32_t h = 2166136261u;
  // This is 32-bit FNV-1a, which depends on the order of the bytes as well as on their values. The
  // cast to unsigned stops a negative value from spreading its sign bits over the whole word.
  for (int8_t x : v) h = (h ^ uint8_t(x)) * 16777619u;
  return h;
}

TEST(LayoutCaptions, TablesAreThePrintedOnes) {
  const LAY_CAPTION_NET* c = lay_caption_tables();
  auto as_vec = [](const uint8_t* p, size_t n) { return std::vector<int8_t>(p, p + n); };
  // The order has to be that of kPrinted, because the two are compared by index. The weight tables
  // are flattened row by row, so weight i of hidden unit j is found at j * 29 + i, the index that
  // reference_score uses.
  const std::vector<int8_t> ours[] = {
      as_vec(c->input_scales, 29),   as_vec(c->input_offsets, 29),       as_vec(c->hidden_biases, 4),
      as_vec(&c->hidden_weights[0][0], 4 * 29), as_vec(c->output_biases, 2), as_vec(&c->output_weights[0][0], 8),
  };
  for (size_t k = 0; k < std::size(kPrinted); k++) EXPECT_EQ(checksum(ours[k]), checksum(hex(kPrinted[k]))) << k;
  // The same three numbers stand as plain constants in reference_score, so a change here has to be
  // made there too.
  EXPECT_EQ(c->input_factor, 1125);
  EXPECT_EQ(c->hidden_scale, 891);
  EXPECT_EQ(c->output_scale, 2034);
}

// The network written out from its description: inputs squashed through
// their scales and offsets, one hidden layer, output 0.
int32_t reference_score(const int32_t* inputs) {
  const std::vector<int8_t> sc = hex(kPrinted[0]), off = hex(kPrinted[1]), hb = hex(kPrinted[2]),
                            hw = hex(kPrinted[3]), ob = hex(kPrinted[4]), ow = hex(kPrinted[5]);
  auto squash = [](int64_t bias, int64_t sum, int64_t scale) {
    // The division cuts toward zero, while the shift rounds down, so the order matters below zero.
    // With bias 0 and scale 1125, a sum of 5120 gives 960000 and then 29, but -5120 gives -960000
    // and then -30.
    const int64_t v = ((bias * 512 + sum) * scale / 6) >> 15;
    // The activation is the engine's own cls_activation, so the reference checks the sums, scales
    // and limits around it but not its values.
    return cls_activation(int32_t(std::clamp<int64_t>(v, -1024, 1024)));
  };
  int32_t x[29], h[4];
  // Here the offset takes the place of the bias: each input has its own scale and offset, whereas
  // the units of a layer further on share one scale.
  for (int i = 0; i < 29; i++) x[i] = squash(off[size_t(i)], int64_t(inputs[i]) * sc[size_t(i)], 1125);
  for (int j = 0; j < 4; j++) {
    int64_t s = 0;
    for (int i = 0; i < 29; i++) s += int64_t(hw[size_t(j * 29 + i)]) * x[i];
    h[j] = squash(hb[size_t(j)], s, 891);
  }
  int64_t s = 0;
  // The first four output weights belong to output 0. The other four, and the second output bias,
  // are not needed for the score.
  for (int j = 0; j < 4; j++) s += int64_t(ow[size_t(j)]) * h[j];
  return squash(ob[0], s, 2034);
}

int32_t feat(int64_t value, int64_t divisor) {
  // A divisor of 0 marks a yes-or-no input: any nonzero value counts as 512. Otherwise 512 stands
  // for a value equal to its divisor, so a gap of 18 against 36 gives 256. Negative values become
  // 0, and 2560 caps the rest at five times the divisor.
  if (divisor == 0) return value ? 512 : 0;
  return int32_t(std::clamp<int64_t>(value * 512 / divisor, 0, 2560));
}

// The 29 inputs of a pair, written out again from their list.
void reference_inputs(const KDL_LAYOUT_BLOCK& G, const KDL_LAYOUT_BLOCK& T, const std::vector<KDL_LAYOUT_BLOCK>& all,
                      int32_t text_width, int32_t size_measure, int32_t* v) {
  // Sizes are kept at 1 or more, since a divisor of 0 would make feat treat the row as a yes-or-no
  // input.
  const int64_t gw = std::max(G.right - G.left + 1, 1), gh = std::max(G.bottom - G.top + 1, 1);
  const int64_t tw = std::max(text_width, 1), pw = 595, ph = 842;
  const int64_t gap = lay_gap(&G, &T);
  const bool beside = T.right < G.left || T.left > G.right;
  // The position of a row is the index of its scale, offset and weights, so rows must not be
  // moved. The row for beside appears twice, at 23 and 26, and both are needed to fill the 29
  // places.
  const int64_t vals[29][2] = {
      {lay_small_graphic(&G, int32_t(pw), int32_t(tw), int32_t(ph)), 0},
      {gw, tw},
      {gh, ph},
      {G.top, ph},
      {T.top, ph},
      {ph - G.bottom, ph},
      {int64_t(T.right - T.left + 1) * (T.bottom - T.top + 1), gw * gh},
      {lay_centre_offset(&T, &G), 100},
      {lay_overlap_percent(&G, &T), 100},
      {T.italic, 0},
      {T.bold, 0},
      {T.fixed_pitch, 0},
      {T.font_size, 18},
      {T.font_size, size_measure},
      {lay_far_gap(&G, &T), 72},
      {lay_text_between(&G, &T, all.data(), int(all.size())), 0},
      {lay_above_reach(&G, &T), 0},
      {gap, 36},
      {lay_align_misfit(&G, &T), 720},
      {gap, std::max<int64_t>(lay_facing_extent(&G, &T), 1)},
      {T.between, 0},
      {lay_facing_aspect(&G, &T), 400},
      {lay_align_fit(&G, &T), 100},
      {beside, 0},
      {T.right < G.left, 0},
      {T.left > G.right, 0},
      {beside, 0},
      {T.bottom < G.top, 0},
      {T.top > G.bottom, 0},
  };
  for (int i = 0; i < 29; i++) v[i] = feat(vals[i][0], vals[i][1]);
}

// Random pairs of a graphic and one text block near it: the pass decides
// as the reference network does, and only pairs within 36 points are
// offered.
TEST(LayoutCaptions, DecisionsEqualTheReferenceNetwork) {
  std::mt19937 rng(126);
  int captions = 0, offered = 0;
  for (int round = 0; round < 400; round++) {
    const int gl = 50 + int(rng() % 200), gt = 100 + int(rng() % 300);
    KDL_LAYOUT_BLOCK G = block(gt, gl, gt + 60 + int(rng() % 200), gl + 80 + int(rng() % 250), LAY_KIND_GRAPHIC, 9);
    const int h = 8 + int(rng() % 40), w = 20 + int(rng() % 300);
    int top, left;
    // The text goes below, above or to the right of the graphic, up to about 45 points away, so
    // that some pairs fall inside the limit of 36 and others outside it. Above, the top is at
    // least 100 - 47 - 44 = 9, so the block stays on the page.
    switch (rng() % 3) {
      case 0: top = G.bottom + 1 + int(rng() % 45), left = G.left + int(rng() % 40) - 20; break;
      case 1: top = G.top - h - int(rng() % 45), left = G.left + int(rng() % 40) - 20; break;
      default: top = G.top + int(rng() % 60), left = G.right + 1 + int(rng() % 45); break;
    }
    KDL_LAYOUT_BLOCK T = block(top, left, top + h - 1, left + w - 1);
    T.lines = int16_t(1 + rng() % 3);
    T.font_size = int16_t(7 + rng() % 8);
    T.italic = rng() % 4 == 0;
    T.bold = rng() % 5 == 0;
    Passes p;
    p.t = {T};
    p.g = {G};
    p.headings = false;
    p.host_text = true;  // one-line blocks are not heads or feet here
    p.run();
    // Written out separately from the pass: a pair is offered when the gap is at most 36, the text
    // at most 144 high and its area no larger than the graphic's. Outside these limits the block
    // must not become a caption, whatever the network would say.
    const bool in_reach = lay_gap(&G, &T) <= 36 && h <= 144 &&
                          int64_t(w) * h <= int64_t(G.right - G.left + 1) * (G.bottom - G.top + 1);
    bool want = false;
    int32_t score = 0;
    if (in_reach) {
      offered++;
      int32_t v[29];
      // T is the sole text block, so the width of the text is its own width and the mean size its
      // own size. These are the values that Passes::run derives from the same block.
      reference_inputs(G, T, p.t, T.right - T.left + 1, 5 * T.font_size, v);
      score = reference_score(v);
      want = score > 0;  // at least 0 and above the block's score, 0
    }
    SCOPED_TRACE(testing::Message() << "round " << round << " score " << score);
    EXPECT_EQ(p.t[0].kind == LAY_KIND_CAPTION, want);
    if (want) {
      captions++;
      EXPECT_EQ(p.t[0].caption_score, score);
      EXPECT_EQ(p.t[0].graphic, 9);
      // The middle of the graphic is held against the top of the text, so a block at the side also
      // counts as below once its top reaches that middle.
      EXPECT_EQ(p.t[0].caption_below, (G.top + G.bottom) / 2 <= T.top ? 1 : 0);
    }
  }
  // Both decisions occur.
  EXPECT_GT(captions, 0);
  EXPECT_LT(captions, offered);
}

// A caption the network turns down on a later graphic is body text again,
// and its entry does not read as a caption below.
TEST_F(LayoutOrder, DetachedCaptionIsPlainBody) {
  std::mt19937 rng(5);
  for (int round = 0; round < 300; round++) {
    KDL_LAYOUT_BLOCK G = block(200, 100, 400, 400, LAY_KIND_GRAPHIC, 9);
    const int top = 401 + int(rng() % 30), h = 8 + int(rng() % 30), left = 90 + int(rng() % 60);
    KDL_LAYOUT_BLOCK T = block(top, left, top + h, left + 40 + int(rng() % 250), LAY_KIND_CAPTION, 3);
    T.graphic = 9;
    T.caption_below = 1;
    T.lines = 1;
    T.caption_score = 100;
    std::vector<KDL_LAYOUT_BLOCK> t = {T, block(100, 50, 180, 545)};
    t[1].id = 4;
    int32_t v[29];
    // The second block sets the text width, 545 - 50 + 1 = 496, because T lies within it. The
    // caption score of 100 given to T is out of date on purpose: the analysis has to judge the
    // pair again.
    reference_inputs(G, T, t, 496, 50, v);
    // Looks for a pair that the reference turns down. The first one found is analysed and ends the
    // test; if there is none in 300 rounds the test fails instead of passing without a check.
    if (reference_score(v) >= 0) continue;
    const std::vector<KDL_LAYOUT_ENTRY> e = analyse(t, {G});
    for (const auto& x : e)
      if (x.id == 3) {
        EXPECT_EQ(x.kind, LAY_KIND_BODY);
        EXPECT_EQ(x.flags & 0x08, 0);
      }
    free_tables(e);
    return;
  }
  FAIL() << "no turned-down pair found";
}

TEST(LayoutCaptions, FarBlocksAreNeverOffered) {
  // The same text block below a graphic at 30 and at 40 points.
  for (int gap : {30, 40}) {
    Passes p;
    p.host_text = true;
    KDL_LAYOUT_BLOCK G = block(100, 100, 300, 400, LAY_KIND_GRAPHIC, 9);
    KDL_LAYOUT_BLOCK T = block(300 + gap, 100, 300 + gap + 10, 400);
    T.lines = 1;
    // A network score has to beat the score the block already has. Starting at -1 lets a score of
    // 0 win as well, which is why the comparison below is with -1.
    T.caption_score = -1;
    p.t = {T};
    p.g = {G};
    p.run();
    int32_t v[29];
    // The graphic and the text are equally wide, 400 - 100 + 1 = 301.
    reference_inputs(G, T, p.t, 301, 50, v);
    if (gap == 40) {
      EXPECT_EQ(p.t[0].kind, LAY_KIND_BODY);
    } else {
      EXPECT_EQ(p.t[0].kind == LAY_KIND_CAPTION, reference_score(v) > -1);
    }
  }
}

// A network that cannot be made leaves every block as it was.
TEST(LayoutCaptions, RefusedNetworkChangesNothing) {
  KDL_LAYOUT_BLOCK G = block(100, 100, 300, 400, LAY_KIND_GRAPHIC, 9);
  KDL_LAYOUT_BLOCK T = block(305, 100, 315, 400);
  T.lines = 2;
  Passes normal;
  normal.host_text = true;
  normal.t = {T};
  normal.g = {G};
  normal.run();
  // The first value of the script moves on by one each round, always with fresh blocks. Whatever
  // the script disturbs, the block must end byte for byte as in the undisturbed run or as it was
  // given, with nothing in between.
  for (int from = 1; from <= 12; from++) {
    Passes p;
    p.host_text = true;
    p.t = {T};
    p.g = {G};
    const KDL_HOST_SCRIPT s = {from, -1, 1};
    host_script_set(&s);
    p.run();
    // Cleared inside the round, before s goes out of scope and before other tests run under the
    // script.
    host_script_set(nullptr);
    const bool as_normal = std::memcmp(&p.t[0], &normal.t[0], sizeof T) == 0;
    const bool unchanged = std::memcmp(&p.t[0], &T, sizeof T) == 0;
    EXPECT_TRUE(as_normal || unchanged) << from;
  }
}

// ---- the whole analysis ----

TEST_F(LayoutOrder, FullAnalysisOfATwoColumnPage) {
  // A running head, a heading across the page, two columns of two blocks
  // each, a page number under the right column.
  std::vector<KDL_LAYOUT_BLOCK> t = numbered({
      line(30, 230, 10, 360, 9),                                  // 1 running head
      [] { KDL_LAYOUT_BLOCK b = line(80, 150, 22, 444, 18); b.bold = 1; return b; }(),  // 2 heading
      block(130, 50, 400, 290), block(130, 305, 400, 545),        // 3, 4 the columns' tops
      block(415, 50, 700, 290), block(415, 305, 700, 545),        // 5, 6 their lower parts
      line(780, 500, 10, 530, 9),                                 // 7 page number
  });
  const std::vector<KDL_LAYOUT_ENTRY> e = analyse(t);
  std::vector<int> order = ids(e);
  // The left column is read to its end, 3 then 5, before the right one, 4 then 6. The 15 points
  // between the upper and lower parts do not split the columns into two sections.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 5, 4, 6, 7}));
  std::vector<uint32_t> kinds;
  for (const auto& x : e) kinds.push_back(x.kind);
  EXPECT_EQ(kinds[0], LAY_KIND_HEAD);
  EXPECT_EQ(kinds[1], LAY_KIND_HEADING);
  EXPECT_EQ(kinds.back(), LAY_KIND_FOOT);
  for (const auto& x : e) {
    if (x.id >= 3 && x.id <= 6) {
      EXPECT_EQ(x.section_columns, 2) << x.id;
    }
  }
  free_tables(e);
}

TEST_F(LayoutOrder, ZoningReadsHeadHeadingColumnsThenFoot) {
  eng_page_info.height = 3508;
  PREP_BAND band{};
  band.bytes_per_row = 312;
  band.rows = 3520;
  eng_page_image.bpr = 312;
  ASSERT_EQ(zone_maps_create(), 0);
  ASSERT_EQ(prep_mask_frames_make(&band), 0);
  // The mask is the page reduced: boxes in hundredths of its size. A
  // running head, a heading across, two columns, a page number under the
  // right column.
  const int W = prep_text_mask->width, H = prep_text_mask->height;
  // Box edges are percentages of the mask, rounded down to pixels, with both ends filled. The
  // mask's own left and top are added because frame_set_pixel is given coordinates in the mask's
  // frame of reference and not counted from its corner.
  auto fill = [&](int top, int left, int bottom, int right) {
    for (int y = top * H / 100; y <= bottom * H / 100; y++)
      for (int x = left * W / 100; x <= right * W / 100; x++)
        frame_set_pixel(prep_text_mask, x + prep_text_mask->left, y + prep_text_mask->top, 1);
  };
  fill(2, 30, 3, 60);
  fill(6, 16, 8, 80);
  fill(12, 8, 46, 46);
  fill(12, 52, 46, 90);
  fill(86, 84, 87, 88);
  ASSERT_EQ(zone_page(0, 1, 0, 0), 0);
  std::vector<std::pair<int, int>> placed;  // (attribute 10, left)
  // Sets the list back to its start, so that the loop sees every line region. It ends at the first
  // handle that is not positive.
  region_rewind(REG_LIST_LINES);
  for (int h; (h = region_next(REG_LIST_LINES)) > 0;) {
    const KDL_REGION* r = region_record(h);
    // Pairs the place in the order with the left edge in per cent of a page 2480 wide. Sorting the
    // pairs then puts the left edges in reading order.
    placed.emplace_back(r->attr10, 100 * r->polygon->box.left / 2480);
  }
  std::sort(placed.begin(), placed.end());
  std::vector<int> lefts;
  // Rounds to the nearest multiple of 4, so that small shifts from the reduced mask do not matter:
  // 30 to 33 all give 32, which is why the head drawn at 30 is expected as 32.
  for (auto [k, left] : placed) lefts.push_back((left + 2) / 4 * 4);
  // head (32), heading (16), left column (8), right column (52), page
  // number (84)
  EXPECT_EQ(lefts, (std::vector<int>{32, 16, 8, 52, 84}));
  zone_maps_free();
}

}  // namespace
