// Layout blocks: units, building blocks from the region store, the
// analysis set-up and extents, rule ownership, entries, type marks, the
// geometry predicates (two against slow point-set references on random
// layouts), table grids, refused work arrays, and the order through
// zoning.
#include <gtest/gtest.h>
#include <api/page.h>
#include <core/mem.h>
#include <core/values.h>
#include <page/band.h>
#include <page/layout.h>
#include <page/prep.h>
#include <page/region.h>
#include <page/zone.h>
#include <page/zonemap.h>

#include <array>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "layout_support.h"
#include "page_support.h"

namespace {

// Coordinates go top, left, bottom, right, and both edges count as inside, so a block from 10 to
// 62 is 53 points wide. The reach equals the box, so a test that needs a longer reach must set it
// afterwards.
KDL_LAYOUT_BLOCK block(int top, int left, int bottom, int right, uint32_t kind = LAY_KIND_BODY,
                       uint16_t id = 1) {
  return lay_test_block(top, left, bottom, right, kind, id);
}

class Layout : public LayoutPage {
 protected:
  // Runs the whole analysis without rules on a page 842 points high. The blocks are changed in
  // place, so a test reads the marks from its own vectors after the call. The entry array gets at
  // least one element, which keeps its pointer valid when there is no text.
  static int analyse(std::vector<KDL_LAYOUT_BLOCK>& text, std::vector<KDL_LAYOUT_BLOCK>& graphics,
                     std::vector<KDL_LAYOUT_ENTRY>& entries, int width = 595, int classify = 0,
                     int type_marks = 0, int* made = nullptr) {
    entries.resize(std::max<size_t>(text.size(), 1));
    std::vector<KDL_LAYOUT_BLOCK> rules;
    return lay_blocks_analyse(text.data(), int(text.size()), graphics.data(), int(graphics.size()),
                              rules.data(), 0, entries.data(), width, 842, 0, 0, 0, 0, type_marks,
                              uint16_t(classify), made);
  }
};

// Results round to the nearest unit: at 300 dpi 2 pixels are 0.48 points and give 0, 3 pixels are
// 0.72 and give 1. A negative length or a resolution of 0 gives 0 instead of a negative or
// undefined result.
TEST(LayoutUnits, ConversionsOfTheirCases) {
  struct Case {
    int32_t (*f)(int32_t);
    int32_t in, out;
  } cases[] = {
      {[](int32_t v) { return lay_pixels_to_points(v, 300); }, -5, 0},
      {[](int32_t v) { return lay_pixels_to_points(v, 300); }, 150, 36},
      {[](int32_t v) { return lay_pixels_to_points(v, 300); }, 2, 0},
      {[](int32_t v) { return lay_pixels_to_points(v, 300); }, 3, 1},
      {[](int32_t v) { return lay_pixels_to_points(v, 0); }, 300, 0},
      {lay_tenthmm_to_points, 254, 72},
      {lay_tenthmm_to_points, -1, 0},
      {lay_points_to_tenthmm, 72, 254},
      {lay_points_to_tenthmm, 1, 4},
  };
  for (const Case& c : cases) EXPECT_EQ(c.f(c.in), c.out) << c.in;
}

TEST_F(Layout, BlocksFromTheRegionStoreInPoints) {
  // rect takes left, top, right, bottom in pixels, unlike block. One pixel is 72/300 of a point,
  // so left 300 becomes 72, top 600 becomes 144, right 1200 becomes 288 and bottom 900 becomes
  // 216.
  const Poly body = rect(300, 600, 1200, 900);
  const Poly header = rect(300, 20, 1200, 80);
  const Poly pict = rect(1500, 600, 2100, 1200);
  const TAGOBJ text = {1, REG_KIND_TEXT, 0, nullptr}, graph = {1, REG_KIND_GRAPHICS, 0, nullptr};
  // The expected handles 1, 2 and 3 rely on the fresh region store from SetUp. The third one comes
  // back below as the id of the graphic block.
  ASSERT_EQ(region_create(REG_NEW, 1, &text, &body), 1);
  ASSERT_EQ(region_create(REG_NEW, 1, &text, &header), 2);
  ASSERT_EQ(region_create(REG_NEW, 1, &graph, &pict), 3);
  prep_text_top_set(100);  // the header's centre (50) lies above it
  // The last argument of the build call is the capacity of the arrays, so it must not exceed their
  // size of 251. The counts start at -1 so that a 0 afterwards proves the call wrote it.
  std::vector<KDL_LAYOUT_BLOCK> t(251), g(251), r(251);
  int tn = -1, gn = -1, rn = -1;
  EXPECT_EQ(lay_blocks_build(t.data(), &tn, g.data(), &gn, r.data(), &rn, 300, 300, 251), 0);
  ASSERT_EQ(tn, 2);
  ASSERT_EQ(gn, 1);
  EXPECT_EQ(rn, 0);
  EXPECT_EQ(t[0].kind, LAY_KIND_BODY);
  EXPECT_EQ(t[1].kind, LAY_KIND_MARGIN);
  EXPECT_EQ(t[0].top, 144);
  EXPECT_EQ(t[0].left, 72);
  EXPECT_EQ(t[0].bottom, 216);
  EXPECT_EQ(t[0].right, 288);
  EXPECT_EQ(t[0].reach_right, 288);
  EXPECT_EQ(t[0].source, 263u);
  EXPECT_EQ(g[0].kind, LAY_KIND_GRAPHIC);
  EXPECT_EQ(g[0].id, 3);
  EXPECT_EQ(t[1].next, -1);
  EXPECT_EQ(t[1].font_size, 10);
}

TEST_F(Layout, SetUpMarksNarrowBlocksSizesAndFixedPitch) {
  std::vector<KDL_LAYOUT_BLOCK> g;
  std::vector<KDL_LAYOUT_ENTRY> e;
  // 53 against 54 points wide; a narrow block at 95 % of the page width.
  std::vector<KDL_LAYOUT_BLOCK> t = {block(10, 10, 20, 62), block(30, 10, 40, 63),
                                     block(50, 95, 60, 100), block(70, 96, 80, 100)};
  // The page is 100 points wide here so that percentages read as points: a left edge at 95 is
  // exactly at the limit and 96 is past it. Columns 10 to 62 make 53 points and 10 to 63 make 54,
  // the first width that counts as wide.
  ASSERT_EQ(analyse(t, g, e, 100), 0);
  EXPECT_EQ(t[0].wide, 0);
  EXPECT_EQ(t[1].wide, 1);
  EXPECT_EQ(t[2].margin_note, 0) << "exactly at 95 % is no margin note";
  EXPECT_EQ(t[3].margin_note, 1);
  // The fixed-pitch rule: two of ten clear every mark, one alone never.
  for (int marked : {1, 2}) {
    std::vector<KDL_LAYOUT_BLOCK> ten;
    for (int i = 0; i < 10; i++) ten.push_back(block(100 * i, 0, 100 * i + 20, 200));
    for (int i = 0; i < marked; i++) ten[i].fixed_pitch = 1;
    // The blocks lie 80 points apart and differ in nothing but their position and the mark, so the
    // number of marks decides the result. One mark among ten survives; two are both taken away.
    ASSERT_EQ(analyse(ten, g, e), 0);
    int left = 0;
    for (auto& b : ten) left += b.fixed_pitch;
    EXPECT_EQ(left, marked == 2 ? 0 : 1);
  }
  // Between marks: a body block with body blocks close above and below.
  std::vector<KDL_LAYOUT_BLOCK> col = {block(0, 0, 20, 200), block(40, 0, 60, 200),
                                       block(80, 0, 100, 200), block(300, 0, 320, 200)};
  // The first three blocks are 20 points apart, but 200 points separate the third from the fourth.
  // The third therefore has a close neighbour above and none below, and does not count as between.
  ASSERT_EQ(analyse(col, g, e), 0);
  EXPECT_EQ(col[0].between, 0);
  EXPECT_EQ(col[1].between, 1);
  EXPECT_EQ(col[2].between, 0);
}

TEST(LayoutExtents, HeadLineAndLimits) {
  std::vector<KDL_LAYOUT_BLOCK> none;
  LAY_EXTENTS e;
  // Without blocks the left edge stays at 9999999 and the right edge at 0, so left is greater than
  // right. Code that uses these extents has to allow for that.
  lay_blocks_extents(none.data(), 0, none.data(), 0, &e);
  EXPECT_EQ(e.text_left, 9999999);
  EXPECT_EQ(e.text_right, 0);
  EXPECT_EQ(e.head_line, 0);
  std::vector<KDL_LAYOUT_BLOCK> t = {block(100, 50, 200, 300), block(10, 60, 30, 400, LAY_KIND_MARGIN),
                                     block(20, 70, 40, 200, LAY_KIND_MARGIN)};
  std::vector<KDL_LAYOUT_BLOCK> g = {block(80, 20, 300, 500, LAY_KIND_GRAPHIC)};
  lay_blocks_extents(t.data(), 3, g.data(), 1, &e);
  // Margin blocks count towards the text extents: the left edge 50 comes from the body block, the
  // right edge 400 from a margin block. Both ends are included, so the width is 400 - 50 + 1 =
  // 351. The page extents also take in the graphic, which widens them to 20 and 500.
  EXPECT_EQ(e.text_left, 50);
  EXPECT_EQ(e.text_right, 400);
  EXPECT_EQ(e.text_width, 351);
  EXPECT_EQ(e.page_left, 20);
  EXPECT_EQ(e.page_right, 500);
  // The margin blocks end at 30 and 40, and the lower of the two bottoms sets the head line.
  EXPECT_EQ(e.head_line, 40);
  t[1].kind = t[2].kind = LAY_KIND_BODY;
  lay_blocks_extents(t.data(), 3, g.data(), 1, &e);
  EXPECT_EQ(e.head_line, 80) << "no margin blocks: the highest graphic's top";
  // A graphics count of 0 hides the graphic although the array still holds it. With neither margin
  // blocks nor graphics the head line falls back to 0.
  lay_blocks_extents(t.data(), 3, g.data(), 0, &e);
  EXPECT_EQ(e.head_line, 0);
}

TEST(LayoutRules, Ownership) {
  // The block helper derives the source from the kind, so source and kind are set afterwards to
  // turn the block into a rule. In this list 265 marks upright rules and 266 level ones.
  auto rule = [](uint32_t source, int top, int left, int bottom, int right) {
    KDL_LAYOUT_BLOCK b = block(top, left, bottom, right);
    b.source = source;
    b.kind = LAY_KIND_GRAPHIC;
    return b;
  };
  std::vector<KDL_LAYOUT_BLOCK> g = {block(100, 100, 300, 300, LAY_KIND_GRAPHIC)};
  std::vector<KDL_LAYOUT_BLOCK> r = {
      rule(265, 500, 10, 700, 40),   // thick bar
      rule(266, 150, 120, 152, 280), // inside the graphic
      rule(265, 100, 302, 300, 304), // at the graphic's right side
      rule(266, 600, 400, 602, 560), // crosses the vertical below
      rule(265, 580, 450, 640, 452), // crossing the horizontal
      rule(266, 800, 100, 802, 300), // free
  };
  // The result is written to next. The side rule starts 2 points right of the graphic's edge at
  // 300 and still belongs to it. The two crossing rules meet at columns 450 to 452 and rows 600 to
  // 602. The value -1 means a free rule, which is what the separation test further down looks for.
  lay_rules_own(r.data(), int(r.size()), g.data(), 1);
  EXPECT_EQ(r[0].next, 0);
  EXPECT_EQ(r[1].next, 1);
  EXPECT_EQ(r[2].next, 2);
  EXPECT_EQ(r[3].next, 4);
  EXPECT_EQ(r[4].next, 3);
  EXPECT_EQ(r[5].next, -1);
}

TEST_F(Layout, EntriesChainsOptionsAndTypeMarks) {
  std::vector<KDL_LAYOUT_BLOCK> g;
  std::vector<KDL_LAYOUT_ENTRY> e;
  std::vector<KDL_LAYOUT_BLOCK> t = {block(0, 0, 20, 200, LAY_KIND_BODY, 11),
                                     block(40, 0, 60, 200, LAY_KIND_BODY, 12),
                                     block(80, 0, 100, 200, LAY_KIND_BODY, 13),
                                     block(300, 0, 320, 200, LAY_KIND_HEADING, 14)};
  // next holds an index into the same vector, so this links 0 to 1 to 2, and chained marks the two
  // blocks that continue another. The followers count what is left of the chain: 2, 1, 0.
  t[0].next = 1, t[1].next = 2, t[1].chained = t[2].chained = 1;
  int made = -1;
  ASSERT_EQ(analyse(t, g, e, 595, 0, 0, &made), 0);
  ASSERT_EQ(made, 4);
  EXPECT_EQ(e[0].followers, 2);
  EXPECT_EQ(e[1].followers, 1);
  EXPECT_EQ(e[2].followers, 0);
  EXPECT_EQ(e[3].kind, LAY_KIND_BODY) << "headings return to body text without the option";
  for (auto& x : e) {
    EXPECT_EQ(x.section_columns, 0);
    EXPECT_EQ(x.graphic_above, -1);
  }
  // classify_only leaves the entries as they were.
  std::vector<KDL_LAYOUT_ENTRY> untouched(4);
  // Filling the entries with a fixed byte makes a stray write show up in the byte comparison, even
  // one that stores a 0. The same method is used in the test of refused work arrays.
  for (auto& x : untouched) std::memset(&x, 0x5A, sizeof x);
  const std::vector<KDL_LAYOUT_ENTRY> copy = untouched;
  std::vector<KDL_LAYOUT_BLOCK> rules;
  // The 1 before the last argument selects classification alone. The last argument is null, so the
  // count of entries made is optional.
  ASSERT_EQ(lay_blocks_analyse(t.data(), 4, g.data(), 0, rules.data(), 0, untouched.data(), 595,
                               842, 0, 0, 0, 0, 0, 1, nullptr),
            0);
  EXPECT_EQ(std::memcmp(untouched.data(), copy.data(), 4 * sizeof(KDL_LAYOUT_ENTRY)), 0);
  // Type marks by kind and position; other kinds unchanged.
  struct Mark {
    uint32_t kind, position;
    uint16_t want;
  } marks[] = {{LAY_KIND_HEAD, 1, 9},    {LAY_KIND_HEAD, 2, 10}, {LAY_KIND_HEAD, 3, 11},
               {LAY_KIND_FOOT, 0, 13},   {LAY_KIND_FOOT, 2, 14}, {LAY_KIND_FOOT, 3, 15},
               {LAY_KIND_CAPTION, 1, 2}, {LAY_KIND_BODY, 1, 77}, {LAY_KIND_HEADING, 2, 77}};
  for (const Mark& m : marks) {
    // The mark is written through the item pointer, and 77 shows whether it was touched. Heads get
    // 8 plus the position. Feet get 12 plus the position at 2 and 3, while position 0 gives 13.
    uint16_t word = 77;
    KDL_LAYOUT_BLOCK b = block(0, 0, 10, 10, m.kind);
    b.position = m.position;
    b.item = &word;
    lay_type_marks(&b, 1);
    EXPECT_EQ(word, m.want) << m.kind << " " << m.position;
  }
}

TEST_F(Layout, RefusedWorkArraysGiveMinus2AndNoEntries) {
  std::vector<KDL_LAYOUT_BLOCK> g;
  // Each round moves the refusal on by one request. When the analysis finishes before reaching it,
  // the result is 0 and the failure checks are skipped.
  for (int from = 1; from <= 8; from++) {
    SCOPED_TRACE(from);
    std::vector<KDL_LAYOUT_BLOCK> t;
    for (int i = 0; i < 6; i++) t.push_back(block(50 * i, 0, 50 * i + 20, 200, LAY_KIND_BODY, uint16_t(i + 1)));
    std::vector<KDL_LAYOUT_ENTRY> e(6);
    for (auto& x : e) std::memset(&x, 0x5A, sizeof x);
    const std::vector<KDL_LAYOUT_ENTRY> copy = e;
    // The count of live blocks is taken before the call and compared on success as well as on
    // failure, so a work array left behind on either path is noticed.
    const int32_t live = mem_count_live(0xFFFFFFFFu);
    const KDL_HOST_SCRIPT s = {from, -1, 1};
    host_script_set(&s);
    int made = -1;
    std::vector<KDL_LAYOUT_BLOCK> rules;
    const int rc = lay_blocks_analyse(t.data(), 6, g.data(), 0, rules.data(), 0, e.data(), 595, 842,
                                      0, 0, 0, 0, 0, 0, &made);
    // The script is local to this round and has to be taken off before the round ends, or later
    // allocations would still run under it. TearDown takes it off too.
    host_script_set(nullptr);
    EXPECT_EQ(mem_count_live(0xFFFFFFFFu), live);
    if (rc == 0) continue;
    EXPECT_EQ(rc, -2);
    EXPECT_EQ(made, 0);
    // On refusal the caller's entries must keep their old bytes and the count must be 0, so a
    // caller never sees a half-filled list.
    EXPECT_EQ(std::memcmp(e.data(), copy.data(), 6 * sizeof(KDL_LAYOUT_ENTRY)), 0);
  }
}

// ---- predicates ----

TEST(LayoutPredicates, TablesOfCases) {
  // Overlap: 28 % of the narrower.
  EXPECT_FALSE(lay_block_overlap(0, 0, 99, 99, 89, 89, 128, 128, false));
  // The narrower block is 40 points wide, and 28 % of that is 11.2, rounded to 11. Starting at 89
  // the overlap is 99 - 89 = 10 and fails; starting at 88 it is 11 and passes.
  EXPECT_TRUE(lay_block_overlap(0, 0, 99, 99, 88, 88, 127, 127, false));
  // With reach: 52 % counting the reach to the left.
  EXPECT_TRUE(lay_block_overlap(0, 0, 99, 150, 100, 0, 140, 140, true));
  EXPECT_FALSE(lay_block_overlap(0, 0, 99, 99, 100, 0, 140, 140, true)) << "b beyond a's reach";
  // Here b's reach begins at its own left edge, so the extended spans 0 to 99 and 100 to 140 share
  // nothing. Two cases above, b reached back to 0 and the shared 99 was well over the required 52.
  EXPECT_FALSE(lay_block_overlap(0, 0, 99, 150, 100, 100, 140, 140, true));
  const KDL_LAYOUT_BLOCK a = block(0, 0, 10, 100), touching = block(10, 50, 20, 60);
  EXPECT_TRUE(lay_boxes_meet(&a, &touching));
  EXPECT_EQ(lay_gap(&a, &touching), 0);
  const KDL_LAYOUT_BLOCK below = block(30, 0, 40, 100), right = block(0, 150, 10, 200);
  // The gap runs between the facing edges: 30 - 10 = 20 downwards and 150 - 100 = 50 sideways. The
  // far gap runs on to the other block's far edge, which gives 40 - 10 = 30 and 200 - 100 = 100.
  EXPECT_EQ(lay_gap(&a, &below), 20);
  EXPECT_EQ(lay_gap(&a, &right), 50);
  EXPECT_EQ(lay_far_gap(&a, &below), 30);
  EXPECT_EQ(lay_far_gap(&a, &right), 100);
  EXPECT_TRUE(lay_clearly_above(&a, &below));
  EXPECT_FALSE(lay_clearly_above(&a, &touching));
  // The facing extent counts shared points with both ends included: rows 0 to 10 give 11, columns
  // 0 to 100 give 101.
  EXPECT_EQ(lay_facing_extent(&a, &right), 11);
  EXPECT_EQ(lay_facing_extent(&a, &below), 101);
  EXPECT_EQ(lay_facing_aspect(&a, &below), 100 * 11 / 101);
  EXPECT_EQ(lay_align_fit(&a, &below), 0);
  EXPECT_EQ(lay_align_misfit(&a, &right), 0);
  // The boxes share 11 columns and 1 row, so 11 points out of the smaller box's 11 x 11 = 121.
  // Adding 55, about half the divisor, rounds the quotient to the nearest percent, here 9.
  EXPECT_EQ(lay_overlap_percent(&a, &touching), (100 * 11 * 1 + 55) / 121);
  EXPECT_EQ(lay_overlap_percent(&a, &below), 0);
  const KDL_LAYOUT_BLOCK centred = block(0, 40, 10, 60);
  EXPECT_EQ(lay_centre_offset(&a, &centred), 100 * std::abs(40 - 40) / 21);
  // Page centre: exactly a tenth of the page width off is still centred.
  const KDL_LAYOUT_BLOCK tenth = block(0, 590, 10, 610), beyond = block(0, 591, 10, 611);
  // The block's centre is at 600 and the page's at 500, so it is off by exactly a tenth of 1000.
  // One point further and it no longer counts.
  EXPECT_TRUE(lay_page_centred(&tenth, 1000));
  EXPECT_FALSE(lay_page_centred(&beyond, 1000));
  // Position class: left edge at 7 % of the text width is left even when
  // the centre lies right of the text centre.
  const KDL_LAYOUT_BLOCK seven = block(0, 70, 10, 900);
  EXPECT_EQ(lay_position_class(&seven, 0, 999), 1u);
  const KDL_LAYOUT_BLOCK r3 = block(0, 700, 10, 900), c2 = block(0, 400, 10, 600);
  EXPECT_EQ(lay_position_class(&r3, 0, 999), 3u);
  EXPECT_EQ(lay_position_class(&c2, 0, 999), 2u);
  EXPECT_FALSE(lay_margin_strip(&a, 600));
  const KDL_LAYOUT_BLOCK strip = block(0, 540, 100, 575);
  EXPECT_TRUE(lay_margin_strip(&strip, 600));
  const KDL_LAYOUT_BLOCK small = block(0, 0, 99, 99);
  EXPECT_TRUE(lay_small_graphic(&small, 500, 400, 700));
  EXPECT_FALSE(lay_small_graphic(&small, 100, 400, 700));
  // Degenerate boxes divide by nothing.
  const KDL_LAYOUT_BLOCK inverted = block(10, 10, 0, 0);
  // The inverted box would have a width of 0 - 10 + 1 = -9, and the result is 0 rather than a
  // quotient of it.
  EXPECT_EQ(lay_centre_offset(&a, &inverted), 0);
  EXPECT_EQ(lay_facing_aspect(&a, &inverted), 0);
}

// A slow reference of lay_block_overlap from point sets.
bool overlap_reference(int al, int arl, int ar, int arr, int bl, int brl, int br, int brr, bool reach) {
  // The shared length is a plain difference without the extra 1, so one shared column counts as 0
  // and separate spans give a negative number. The widths below do add 1. Changing either side
  // would shift the limits by a point.
  auto common = [](int a0, int a1, int b0, int b1) { return std::min(a1, b1) - std::max(a0, b0); };
  const int w = std::min(ar - al, br - bl) + 1;
  if (common(al, ar, bl, br) >= (28 * w + 50) / 100) return true;
  if (!reach) return false;
  // The reach test is dropped when one block starts to the right of the other and beyond its right
  // reach. Otherwise the spans are extended to the left reach, while their right ends stay at the
  // box.
  if (ar < bl && bl > arr) return false;
  if (br < al && al > brr) return false;
  const int w2 = std::min(ar - arl, br - brl) + 1;
  return common(arl, ar, brl, br) >= (52 * w2 + 50) / 100;
}

// The points of a's and b's common span that no closing interval covers,
// and how many are needed.
bool separated_reference(const KDL_LAYOUT_BLOCK& a, const KDL_LAYOUT_BLOCK& b,
                         const std::vector<KDL_LAYOUT_BLOCK>& text,
                         const std::vector<KDL_LAYOUT_BLOCK>& rules, bool free_rules) {
  const int ol = std::max(a.left, b.left), orr = std::min(a.right, b.right);
  std::set<int> open;
  for (int x = ol; x <= orr; x++) open.insert(x);
  // At least 14 % of the narrower block's width must stay open, rounded: 50 points need (700 + 50)
  // / 100 = 7. An empty common span needs 0, and since 0 is not less than 0 the blocks do not
  // count as separated.
  const int need = ol <= orr ? (14 * (std::min(a.right - a.left, b.right - b.left) + 1) + 50) / 100 : 0;
  for (const auto& c : text) {
    // a and b are recognised by their address, so they must be references into text. Copies would
    // be treated as blocks in between and could close the span themselves. The section is compared
    // with that of b alone.
    if (&c == &a || &c == &b || c.chained || c.section != b.section) continue;
    // A block that lies between the two by lay_above_reach separates them at once, however many
    // points are still open.
    if (lay_above_reach(&a, &c) && lay_above_reach(&c, &b)) return true;
    if (a.bottom < c.bottom && c.top < b.top)
      for (int x = c.left; x <= c.right; x++) open.erase(x);
  }
  // A rule takes part when it is free, and it may end up to 9 points above a's bottom or start up
  // to 9 points below b's top.
  for (const auto& c : rules)
    if (free_rules && c.next == -1 && c.bottom + 10 > a.bottom && b.top + 10 > c.top)
      for (int x = c.left; x <= c.right; x++) open.erase(x);
  return int(open.size()) < need;
}

TEST(LayoutPredicates, OverlapAndSeparationMatchSlowReferences) {
  // The fixed seed repeats the same layouts on each run, so the index printed on failure is enough
  // to find the case again.
  std::mt19937 rng(22);
  std::uniform_int_distribution<int> pos(0, 300), len(1, 150), pick(0, 9);
  for (int i = 0; i < 3000; i++) {
    // The reaches extend outwards from the box by 0 to 90 points in steps of 10, so they are never
    // shorter than the box itself.
    const int al = pos(rng), ar = al + len(rng), arl = al - pick(rng) * 10;
    const int bl = pos(rng), br = bl + len(rng), brl = bl - pick(rng) * 10;
    const int arr = ar + pick(rng) * 10, brr = br + pick(rng) * 10;
    for (bool reach : {false, true})
      ASSERT_EQ(lay_block_overlap(al, arl, ar, arr, bl, brl, br, brr, reach),
                overlap_reference(al, arl, ar, arr, bl, brl, br, brr, reach))
          << i;
  }
  std::vector<uint16_t> open(400);
  for (int i = 0; i < 400; i++) {
    std::vector<KDL_LAYOUT_BLOCK> text, rules;
    const int n = 2 + int(rng() % 6);
    for (int k = 0; k < n; k++) {
      // Halving the left edge crowds the blocks into columns 0 to 150, which makes shared columns
      // and blocks in between much more frequent.
      const int top = pos(rng), left = pos(rng) / 2;
      text.push_back(block(top, left, top + 5 + len(rng) / 10, std::min(left + len(rng), 399)));
      text.back().section = int16_t(rng() % 2);
    }
    for (int k = 0; k < 3; k++) {
      const int top = pos(rng), left = pos(rng) / 2;
      KDL_LAYOUT_BLOCK r = block(top, left, top + 1, std::min(left + len(rng), 399));
      r.source = 266;
      r.next = rng() % 2 ? -1 : 0;
      rules.push_back(r);
    }
    // The scratch covers columns 0 to 399, one element of open for each, and the right edges above
    // are capped at 399 to match.
    LAY_SPAN_SCRATCH sc{open.data(), 0, 400};
    const KDL_LAYOUT_BLOCK& a = text[0];
    const KDL_LAYOUT_BLOCK& b = text[1];
    // The comparison is made for a starting above b. Pairs drawn the other way round, or level,
    // are skipped.
    if (!(a.top < b.top)) continue;
    const bool free_rules = rng() % 2;
    ASSERT_EQ(lay_separated(&a, &b, text.data(), n, rules.data(), 3, &sc, true, free_rules, false),
              separated_reference(a, b, text, rules, free_rules))
        << i;
  }
  // An empty common span with nothing between: not separated.
  const KDL_LAYOUT_BLOCK a = block(0, 0, 10, 50), b = block(40, 100, 50, 150);
  LAY_SPAN_SCRATCH sc{open.data(), 0, 400};
  EXPECT_FALSE(lay_separated(&a, &b, &a, 1, nullptr, 0, &sc, true, true, true));
  // Points outside the text width are held to its ends.
  LAY_SPAN_SCRATCH narrow{open.data(), 100, 20};
  // The text width covers columns 100 to 119 here, while a lies wholly to the left of it and b
  // runs on to 150. The answer must be the same as with the wide scratch.
  EXPECT_FALSE(lay_separated(&a, &b, &a, 1, nullptr, 0, &narrow, true, true, true));
}

// ---- tables ----

struct Table {
  std::vector<KDL_LAYOUT_BLOCK> blocks;
  std::vector<KDL_LAYOUT_CELL> cells;
  KDL_LAYOUT_TABLE record{};
  std::vector<uint8_t> order;
  int count = 0;
  explicit Table(std::vector<std::array<int, 4>> boxes) : cells(boxes.size()) {
    blocks.push_back(block(0, 0, 500, 500, LAY_KIND_TABLE, 100));
    blocks[0].table = &record;
    for (size_t i = 0; i < boxes.size(); i++) {
      auto [t, l, b, r] = boxes[i];
      blocks.push_back(block(t, l, b, r, LAY_KIND_CELL, uint16_t(i + 1)));
      cells[i] = KDL_LAYOUT_CELL{100, 0, 0, 0, 0, 0, 0, nullptr};
      blocks.back().cell = &cells[i];
    }
    // order holds indexes into blocks, one byte each, and begins with the table itself. The grid
    // code appends the cells after it and raises count.
    order.assign(blocks.size(), 0);
    order[count++] = 0;
  }
  int run() { return lay_grid_blocks(blocks.data(), int(blocks.size()), 0, order.data(), &count); }
  // The cells share one array of column lines, so it is released once, through the first cell.
  // Releasing it for each cell would free the same memory again.
  ~Table() { mem_free(cells.empty() ? nullptr : cells[0].column_lines); }
  std::vector<int> ids() const {
    std::vector<int> v;
    for (int i = 1; i < count; i++) v.push_back(blocks[order[i]].id);
    return v;
  }
};

TEST(LayoutTables, GridsOfTheirCases) {
  {
    SCOPED_TRACE("2 x 2 equal cells with 2-point gaps");
    // The cells are given out of reading order on purpose. The one listed first lies at the bottom
    // right and must come last, hence 2, 3, 4, 1.
    Table t({{22, 102, 42, 202}, {0, 0, 20, 100}, {0, 102, 20, 202}, {22, 0, 42, 100}});
    ASSERT_EQ(t.run(), 0);
    EXPECT_EQ(t.record.cell_count, 4);
    EXPECT_EQ(t.record.rows, 2);
    EXPECT_EQ(t.record.columns, 2);
    EXPECT_EQ(t.ids(), (std::vector<int>{2, 3, 4, 1})) << "row by row, left to right";
    for (const auto& c : t.cells) {
      EXPECT_EQ(c.row_first, c.row_last);
      EXPECT_EQ(c.column_first, c.column_last);
      EXPECT_EQ(c.rows, 2);
      EXPECT_EQ(c.column_lines, t.cells[0].column_lines) << "one array shared";
    }
    // Two columns have three lines. The inner one lies at 101, halfway between the right edge at
    // 100 and the next left edge at 102, and is stored in tenths of a millimetre.
    const uint32_t* lines = t.cells[0].column_lines;
    EXPECT_EQ(lines[0], 0u);
    EXPECT_EQ(lines[1], uint32_t(lay_points_to_tenthmm(101)));
    EXPECT_EQ(lines[2], uint32_t(lay_points_to_tenthmm(202)));
  }
  {
    SCOPED_TRACE("a cell spanning two columns");
    Table t({{0, 0, 20, 202}, {22, 0, 42, 100}, {22, 102, 42, 202}});
    ASSERT_EQ(t.run(), 0);
    EXPECT_EQ(t.record.columns, 2);
    EXPECT_EQ(t.cells[0].column_first, 0);
    EXPECT_EQ(t.cells[0].column_last, 1);
    EXPECT_EQ(t.record.rows, 2);
  }
  {
    SCOPED_TRACE("edges 5 points apart merge");
    // The upper cell ends at 20 and the lower starts at 25. Kept as separate lines, these edges
    // would leave a third, empty row between them.
    Table t({{0, 0, 20, 100}, {25, 0, 45, 100}});
    ASSERT_EQ(t.run(), 0);
    EXPECT_EQ(t.record.rows, 2);
  }
  {
    SCOPED_TRACE("overlapping spans insert a row");
    // Both cells cover rows 10 to 40 in the same column, so they cannot share a grid row without
    // colliding.
    Table t({{0, 0, 40, 100}, {10, 0, 50, 100}});
    ASSERT_EQ(t.run(), 0);
    EXPECT_EQ(t.record.rows, 2);
    EXPECT_EQ(t.cells[1].row_first, 1) << "the lower cell moves down";
  }
  {
    SCOPED_TRACE("no table record adds nothing");
    Table t({{0, 0, 20, 100}});
    t.blocks[0].table = nullptr;
    ASSERT_EQ(t.run(), 0);
    // The 1 is the table's own entry, which the constructor put in.
    EXPECT_EQ(t.count, 1);
  }
}

TEST(LayoutTables, SortedInsertAndNearestLine) {
  std::vector<int32_t> list(8);
  int n = 0;
  // The second 10 is dropped, so five insertions leave four values in rising order.
  for (int v : {30, 10, 20, 10, 40}) lay_sorted_insert(v, list.data(), &n);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(std::vector<int32_t>(list.begin(), list.begin() + 4), (std::vector<int32_t>{10, 20, 30, 40}));
  // The result is an index, not a value. Values beyond either end get the first or last line, and
  // an empty list also gives 0, so a caller must check the count itself.
  EXPECT_EQ(lay_nearest_line(5, list.data(), n), 0);
  EXPECT_EQ(lay_nearest_line(20, list.data(), n), 1);
  EXPECT_EQ(lay_nearest_line(50, list.data(), n), 3);
  EXPECT_EQ(lay_nearest_line(7, list.data(), 0), 0);
}

// ---- through zoning ----

TEST_F(Layout, ZoningStoresEachZonesPlaceInTheOrder) {
  eng_page_info.height = 3508;
  eng_page_image.bpr = 310;
  ASSERT_EQ(zone_maps_create(), 0);
  PREP_BAND band{};
  band.bytes_per_row = 312;
  band.rows = 3520;
  eng_page_image.bpr = 312;
  ASSERT_EQ(zone_maps_create(), 0);
  ASSERT_EQ(prep_mask_frames_make(&band), 0);
  // Three strokes of 180 pixels, drawn 32 pixels further right and down in the frame than their
  // page position. The distances of 60 and 70 rows keep them apart as three zones.
  for (int y : {20, 80, 150})
    for (int x = 20; x < 200; x++) frame_set_pixel(prep_text_mask, x + 32, y + 32, 1);
  ASSERT_EQ(zone_page(0, 1, 0, 0), 0);
  std::vector<int> order;
  region_rewind(REG_LIST_LINES);
  // The list has to be rewound first, and a handle of 0 or less ends the walk.
  for (int h; (h = region_next(REG_LIST_LINES)) > 0;) order.push_back(h);
  ASSERT_EQ(order.size(), 3u);
  // attr10 must equal the zone's place in the list, counted from 0.
  for (size_t k = 0; k < order.size(); k++) EXPECT_EQ(region_record(order[k])->attr10, int(k));
  zone_maps_free();
}

}  // namespace
