// The page clean-up: empty regions, crowded baselines, noise at line ends,
// region extents.
#include "format_support.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// One word of a test line: its left x and text (10 units a character).
struct Word {
  // Page units, increasing along a line without overlap: words_page takes the gap before a word as
  // its x less the right edge of the word before it.
  int x;
  // The length sets the word's width, so "abc" at 100 ends at 130. Spaces between words belong in
  // x, not here.
  std::string text;
};
using Line = std::vector<Word>;

// A page with one region (id 1) of the given lines, baselines 100, 150, ...;
// a line's left and right x are those of its first and last word; a gap
// joins neighbouring words. Font 0 gets a column width of 10 units (one
// character a cell) and a line height of 50.
KDL_DOC_REGION* words_page(const std::vector<Line>& lines) {
  // Releases the page of the previous call, so a region or line pointer kept from an earlier
  // words_page call is dead from here on.
  session_begin();
  TaggedPage t;
  t.page();
  int k = 0;
  for (const Line& line : lines) {
    // front() needs at least one word; an empty Line must not be passed in.
    t.line(1, line.front().x, 0);
    int right = 0;
    for (size_t i = 0; i < line.size(); ++i) {
      const Word& w = line[i];
      // With "abc" at 100 and "def" at 140, right is 130 and the gap record reads x 130, width 10,
      // which is one character cell.
      if (i > 0) t.gap(right, w.x - right);
      right = w.x + int(w.text.size()) * 10;
      // Key 1 and a box from y 0 to 10 serve for every word; the vertical place of a line comes
      // from the baseline in its end record, not from these boxes.
      t.word(1, w.x, 0, right, 10, w.text);
    }
    // right still holds the edge of the last word, so noise placed at the end of a line widens the
    // line's right x, just as noise at the start lowers its left x.
    t.end_line(right, 0, 100 + 50 * k);
    ++k;
  }
  // The region record follows its lines, and end() then closes the page. Top 0 and height 10 are
  // placeholders that do not enclose the baselines; a test that checks extents sets its own top
  // and bottom.
  t.rec('t', {1, 1, 0, 10, 'A', "", "", "", 0, 0, 2000, 2000, 0}).end();
  // The result is dropped here. A region that did not arrive shows up as a null return, which is
  // why each caller asserts on the pointer first.
  tagged_load(t.s);
  // Set after the load and before any clean-up, so the tests' distances can be read in cells. The
  // width is in hundredths of a unit: 1000 stands for 10 units.
  fa_fonts[0].column_width = 1000;
  fa_fonts[0].line_height = 50;
  // Every line is pointed at font 0, so the two values just set are the ones that apply to it.
  KDL_DOC_REGION* g = page_region(1);
  if (g)
    for (KDL_DOC_LINE* l = g->first_line; l; l = l->next) l->line_font = 0;
  // The page owns the region. The pointer holds until doc_page_release, the next session_begin, or
  // a clean-up that removes the region.
  return g;
}

// Joins the cells from first_index to last_index, both included. Gaps are not cells, so "abc" and
// "def" read back as "abcdef". An emptied line has a negative first_index and gives an empty
// string.
std::string line_text(const KDL_DOC_LINE* l) {
  std::string s;
  for (int p = l->first_index; p >= 0 && p <= l->last_index; ++p)
    s += char(l->region->text[p].code);
  return s;
}

// Pins the exact return values 1 and 0, not just true and false.
TEST(PageCleanup, LookAlikes) {
  // The list is of int so that 0xB0 arrives as 176; as a plain char it could turn negative.
  for (int c : std::initializer_list<int>{'.', '-', ',', '\'', '/', '\\', '`', '~', '^', 'I', '1', 'i', 'l', '|', '!', '_',
                0xB0})
    EXPECT_EQ(fa_is_lookalike(c), 1) << c;
  // Near misses: 'L' beside 'l', 'j' beside 'i', '0' beside '1', 0xB1 beside 0xB0, and the zero
  // code.
  for (int c : std::initializer_list<int>{'a', 'L', 'j', ':', ';', 0, 0xB1, '0'}) EXPECT_EQ(fa_is_lookalike(c), 0) << c;
}

// Noise at the ends of a line, against three plain lines at 100..170.
TEST(PageCleanup, NoiseAtLineEnds) {
  // Covers 100..130 and 140..170, so its own inner gap is 10 units, or one cell.
  const Line plain = {{100, "abc"}, {140, "def"}};
  // Noise goes only when it is a lone look-alike, stands well off the text and lies outside the
  // usual edge. "bar" ends at 70, 30 units before the text, and goes; "narrow gap" ends at 90,
  // only 10 before it, and stays. "Ia" and "x" hold a letter that is no look-alike. For the stop,
  // seven of eight right edges are 170, but with four lines the upper quartile is its own 210, so
  // it stays. With two plain lines, the bar's 60 likewise counts as a margin.
  struct Case {
    const char* name;
    Line line;
    // How many plain lines go before the tested one; it decides where the quartiles of the edges
    // fall.
    int plain_lines;
    // Text and edges expected after the clean-up. When noise goes, the edge must move back to the
    // remaining text, as from 60 to 100 for the bar.
    std::string text;
    int left, right;
  } cases[] = {
      {"bar", {{60, "|"}, {100, "abc"}, {140, "def"}}, 3, "abcdef", 100, 170},
      {"lone I", {{60, "I"}, {100, "abc"}, {140, "def"}}, 3, "abcdef", 100, 170},
      {"Ia", {{50, "Ia"}, {100, "abc"}, {140, "def"}}, 3, "Iaabcdef", 50, 170},
      {"x", {{60, "x"}, {100, "abc"}, {140, "def"}}, 3, "xabcdef", 60, 170},
      {"narrow gap", {{80, "|"}, {100, "abc"}, {140, "def"}}, 3, "|abcdef", 80, 170},
      {"full stop", {{100, "abc"}, {140, "def"}, {200, "."}}, 7, "abcdef", 100, 170},
      {"full stop at q3", {{100, "abc"}, {140, "def"}, {200, "."}}, 3, "abcdef.", 100, 210},
      {"two of three lines", {{60, "|"}, {100, "abc"}, {140, "def"}}, 2, "|abcdef", 60, 170},
  };
  for (const Case& c : cases) {
    std::vector<Line> lines(size_t(c.plain_lines), plain);
    // Appended last, so last_line finds it and its baseline keeps the regular 50-unit step.
    lines.push_back(c.line);
    KDL_DOC_REGION* g = words_page(lines);
    ASSERT_NE(g, nullptr);
    fa_page_cleanup(doc_page, 1);
    // Checked before g is read again: had the clean-up removed the region, g would point at a
    // released object.
    ASSERT_EQ(page_region(1), g) << c.name;
    const KDL_DOC_LINE* l = g->last_line;
    EXPECT_EQ(line_text(l), c.text) << c.name;
    EXPECT_EQ(l->left_x, c.left) << c.name;
    EXPECT_EQ(l->right_x, c.right) << c.name;
    // The plain lines must come through whole, whatever happens to the noisy one.
    for (const KDL_DOC_LINE* p = g->first_line; p != g->last_line; p = p->next)
      EXPECT_EQ(line_text(p), "abcdef") << c.name;
    doc_page_release();
  }
}

TEST(PageCleanup, LeadingWhiteAndNarrowLines) {
  // Two equal one-word lines without gaps, so the first has no whites of its own for the hand-made
  // one to replace.
  KDL_DOC_REGION* g = words_page({{{100, "abc"}}, {{100, "abc"}}});
  ASSERT_NE(g, nullptr);
  // The first line starts with a white.
  KDL_DOC_LINE* l = g->first_line;
  // The allocator hands out a general markup record; it is used here as a white and hung on the
  // line by hand, since the tagged text of words_page never starts a line with a gap.
  auto* w = static_cast<KDL_DOC_WHITE*>(fa_markup_alloc());
  w->line = l;
  w->start = 80;
  w->end = 100;
  // A position equal to first_index puts the white before the first cell. Its end, 100, is where
  // the text starts, and the left edge must return there once the white is gone.
  w->position = l->first_index;
  l->first_white = l->last_white = w;
  // Keeps the line's left edge in step with the white's start, as if the line had been read that
  // way.
  l->left_x = 80;
  fa_page_cleanup(doc_page, 1);
  EXPECT_EQ(l->first_white, nullptr);
  EXPECT_EQ(l->left_x, 100);
  doc_page_release();
  // 7 units wide: emptied; 8: stays.
  for (int width : {7, 8}) {
    g = words_page({{{100, "abc"}}, {{100, "abc"}}});
    ASSERT_NE(g, nullptr);
    // Only the edge is changed; the three cells stay. The rule therefore goes by right less left,
    // 107 - 100 = 7 against 108 - 100 = 8, and not by the text. The second line, 30 units wide,
    // keeps the region alive so g can still be read.
    g->first_line->right_x = int16_t(100 + width);
    fa_page_cleanup(doc_page, 1);
    // An emptied line stays linked in the region with a negative first_index; it is not taken out
    // of the list.
    EXPECT_EQ(g->first_line->first_index < 0, width == 7) << width;
    doc_page_release();
  }
}

// A region whose lines all go is removed; q1 and q3 are never read from
// an empty array when the second sweep finds no line.
TEST(PageCleanup, RegionEmptiedByTheNarrowRule) {
  // The only line of the only region, made of look-alikes alone, so nothing is left to keep the
  // region.
  KDL_DOC_REGION* g = words_page({{{100, "|"}, {130, "."}}});
  ASSERT_NE(g, nullptr);
  g->first_line->left_x = 100;
  // The width becomes 4, below the 8 units a line needs to stay. The words themselves reach to
  // 140.
  g->first_line->right_x = 104;
  fa_page_cleanup(doc_page, 1);
  // Both ends of the list must be cleared. g is gone by now and must not be read.
  EXPECT_EQ(doc_page->first_region, nullptr);
  EXPECT_EQ(doc_page->last_region, nullptr);
  doc_page_release();
}

// A baseline too close to the one before is moved to a full step after it: 110 follows 100 by 10
// and becomes 150. The case ending in 220 shows that the step counts from the line before, since
// halfway between 100 and 220 would be 160. Cell regions and even spacing are left alone.
TEST(PageCleanup, CrowdedBaselines) {
  struct Case {
    std::vector<int> baselines;
    // Marks the region as a table cell, where close baselines are kept.
    bool cell;
    std::vector<int> after;
  } cases[] = {
      {{0, 50, 100, 110, 200}, false, {0, 50, 100, 150, 200}},
      {{0, 50, 100, 110, 220}, false, {0, 50, 100, 150, 220}},
      {{0, 50, 100, 110, 200}, true, {0, 50, 100, 110, 200}},
      {{0, 50, 100, 150, 200}, false, {0, 50, 100, 150, 200}},
  };
  for (const Case& c : cases) {
    // One identical line per baseline, so spacing is the only thing that differs between the
    // cases.
    std::vector<Line> lines(c.baselines.size(), Line{{100, "abc"}});
    KDL_DOC_REGION* g = words_page(lines);
    ASSERT_NE(g, nullptr);
    // Set before the clean-up, which reads it to leave the baselines as they are.
    if (c.cell) g->region_flags |= DOC_REGION_CELL;
    size_t i = 0;
    // Replaces the even baselines words_page wrote, in list order from top to bottom.
    for (KDL_DOC_LINE* l = g->first_line; l; l = l->next) l->baseline = int16_t(c.baselines[i++]);
    fa_page_cleanup(doc_page, 1);
    i = 0;
    // Pairs lines with expected values by position, which relies on the clean-up keeping every
    // line in the list.
    for (KDL_DOC_LINE* l = g->first_line; l; l = l->next)
      EXPECT_EQ(l->baseline, c.after[i++]) << c.baselines[4] << " cell " << c.cell << " line " << i;
    doc_page_release();
  }
}

// Automatic regions reach up to their first line's top and down to their
// last baseline, but not into a neighbour's lines.
TEST(PageCleanup, RegionExtents) {
  KDL_DOC_REGION* g = words_page({{{100, "abc"}}, {{100, "abc"}}});
  ASSERT_NE(g, nullptr);
  // Starts with an extent that is too small at both ends: the top lies below the first line's top,
  // and the bottom lies above the second baseline. With one region on the page, no neighbour
  // limits the growth.
  g->top = 90;
  g->bottom = 120;
  fa_page_cleanup(doc_page, 1);
  EXPECT_EQ(g->top, 50);      // 100 - line height 50
  EXPECT_EQ(g->bottom, 150);  // last baseline
  doc_page_release();
}

// On random lines with noise at their ends, every cell that leaves the
// lines is a look-alike (or the line was emptied).
TEST(PageCleanup, OnlyNoiseLeavesTheLines) {
  // A fixed seed, with plain remainders in place of library distributions, gives the same lines on
  // every platform, so a failing round number can be reproduced.
  std::mt19937 rng(114);
  // Mixes single look-alikes, a look-alike pair ("il"), a look-alike joined to a letter ("Ia"), a
  // single letter that is none, and ordinary words.
  const char* pool[] = {"|", "I", ".", "Ia", "x", "abc", "de", "-", "il", "fgh"};
  for (int round = 0; round < 200; ++round) {
    std::vector<Line> lines;
    // Two to seven lines, so the quartiles are taken over very small sets as well.
    const int n = 2 + int(rng() % 6);
    for (int k = 0; k < n; ++k) {
      Line line;
      // Left edges from 40 to 99 make the margin ragged.
      int x = 40 + int(rng() % 60);
      const int words = 1 + int(rng() % 4);
      for (int i = 0; i < words; ++i) {
        std::string w = pool[rng() % 10];
        line.push_back({x, w});
        // Gaps run from 5 to 44 units, from half a cell to more than four, so noise falls on both
        // sides of the gap rule. They are never negative, as words_page needs.
        x += int(w.size()) * 10 + 5 + int(rng() % 40);
      }
      lines.push_back(line);
    }
    KDL_DOC_REGION* g = words_page(lines);
    ASSERT_NE(g, nullptr);
    std::vector<std::string> before;
    // Copies are taken first, because the clean-up changes the index ranges line_text reads.
    for (KDL_DOC_LINE* l = g->first_line; l; l = l->next) before.push_back(line_text(l));
    fa_page_cleanup(doc_page, 1);
    // When every line was emptied the region itself is gone; g must not be touched, and the round
    // ends here.
    if (!page_region(1)) {
      doc_page_release();
      continue;
    }
    size_t i = 0;
    // Emptied lines remain in the list, so i still matches the entry in before; the step also runs
    // after the continue below.
    for (KDL_DOC_LINE* l = g->first_line; l; l = l->next, ++i) {
      // An empty text would be found at 0 and make the whole line count as removed noise, so
      // emptied lines are skipped.
      if (l->first_index < 0) continue;
      const std::string after = line_text(l);
      // What is left must be one unbroken piece of the old text, which holds only if cells go from
      // the ends and never from the middle.
      const size_t at = before[i].find(after);
      ASSERT_NE(at, std::string::npos) << round;
      // For "|abc." reduced to "abc", at is 1 and gone is "|.". If the text occurs more than once,
      // the first match still leaves the same set of characters.
      std::string gone = before[i].substr(0, at) + before[i].substr(at + after.size());
      for (char c : gone) EXPECT_EQ(fa_is_lookalike(uint8_t(c)), 1) << round << " " << before[i];
    }
    doc_page_release();
  }
}

}  // namespace

namespace {

// A small recognised page through the whole analysis: the tree after each
// step: the lower lines move right by one, the region reaches its first
// line's top and last baseline; with three lines the bar is the margin.
const char kAnalyseTag[] =
    "[a;\"KPAG.10.0\";L;\"KDL10.1b\"][p;1;P;0;S;0]"
    "[f;1;\"Times\";R;s;1000;V;30;20;10;12;100][f;2;\"Times\";B;s;1000;V;30;20;10;14;100]"
    "[s;1;60;0][c;1][v;32][w;1][b;60;100;70;140]|[h;70;30][v;32][w;1][b;100;100;130;140]abc"
    "[c;2][v;32][w;1][b;130;100;160;140]defg[y;160;0;140]"
    "[s;1;100;0][c;1][v;32][w;1][b;100;160;130;200]abc[h;130;10][v;32][w;1]"
    "[b;140;160;170;200]def[y;170;0;200]"
    "[s;1;100;0][v;32][w;1][b;100;220;130;260]ghi[y;130;0;260]"
    "[t;1;1;100;120;A;\"\";\"\";\"\";60;100;1800;220;0][g;400;0;0;2100;2970]";

// Declared ahead so the test can name it; the long text is defined at the end, in the same unnamed
// namespace. Its size is unknown here, which is enough for a string comparison.
extern const char kAnalyseGolden[];
// Shared between the hook and the test, because the hook is a plain function with no context
// argument.
std::string steps;
// Called after each analysis step. It appends a heading with the step's name and the tree as it
// stands, so the order of the steps is checked along with their results.
void capture(const KDL_DOC_PAGE* page, const char* step) {
  steps += "== ";
  steps += step;
  steps += "\n";
  steps += tree_dump(page);
}

TEST(PageAnalysis, GoldenDumpsAfterEachStep) {
  // Must outlive the analysis: it replaces the font-class calls the layout passes make, and puts
  // the old ones back at the end of the test.
  LayoutFontValues fonts;
  session_begin();
  // -2 means the page end was reached, so the tree is complete before it is analysed.
  ASSERT_EQ(tagged_load(kAnalyseTag), -2);
  doc_page->image_flag = 1;
  // The string outlives the test; without this a repeated run would append to the old dumps.
  steps.clear();
  // Installed only around the one call, so analyses run by other tests add nothing to steps.
  fa_step_hook = capture;
  fa_analyse_page(doc_page, 1);
  fa_step_hook = nullptr;
  // Writes the actual dumps to the file named by the variable. This comes before the comparison,
  // so the new text can be had even when it differs from the golden one.
  if (const char* out = std::getenv("KREL_GOLDEN_OUT")) {
    FILE* f = std::fopen(out, "w");
    std::fputs(steps.c_str(), f);
    std::fclose(f);
  }
  EXPECT_EQ(steps, kAnalyseGolden);
  doc_page_release();
}

}  // namespace

namespace {
// The text starts right after the opening bracket and ends with a newline, as the dumps do. Merge
// and fonts change nothing here. Clean-up changes only the extent: top is 140 - 49 = 91, the first
// baseline less font 1's line height, and bottom is the last baseline, 260. From pagelayout on,
// line positions count from the region's corner at 60, 111, so baseline 140 becomes 29 and left
// 101 becomes 41, while the boxes keep page positions. The regions step adds the paragraph with
// its slots.
const char kAnalyseGolden[] = R"(== deskew
page 1 P kind 0 flow 0 skew 400 applied 400 deskew 0 origin 0 0 size 2107 2970 image 1
  region 1 order 1 origin 2 defined 1 top 100 bottom 219 box 60 100 1800 220 mask 0x0 flags 0x0 kind 1 table -1
    label "" begin "" end ""
    fonts start 1 current 1 element 0 indent 60 right 170 lines 60 170 cells 17
    font change 2 at 4 line 0
    font change 1 at 8 line 1
    line 0 [0..7] start 0 before 7 left 60 right 160 first-left 60 base 140 font 1 key 1 zero 0 flags 0x0 noflags 0 box 60 100 70 140
      text "|abcdefg"
      white 70..100 pos 1 leader -2..-2 "" key 1 zero 0 flags 0x0 noflags 0 box 130 100 160 140
    line 1 [8..13] start 8 before 13 left 101 right 171 first-left 100 base 200 font 1 key 1 zero 0 flags 0x0 noflags 0 box 100 160 130 200
      text "abcdef"
      white 131..141 pos 11 leader -2..-2 "" key 1 zero 0 flags 0x0 noflags 0 box 140 160 170 200
    line 2 [14..16] start 14 before 16 left 101 right 131 first-left 100 base 260 font 1 key 1 zero 0 flags 0x0 noflags 0 box 100 220 130 260
      text "ghi"
font 0 "<DEFAULT>" cw 2540 lh 41 measures -2 -2 -2 pitch 10 style 1 -2 flags 0x0 pt 10 width 100
font 1 "Times" cw 1000 lh 49 measures 3000 2000 1000 pitch -4 style 1 3 flags 0x2 pt 12 width 100
font 2 "Times" cw 1000 lh 63 measures 3000 2000 1000 pitch -4 style 2 3 flags 0x2 pt 14 width 100
== merge
page 1 P kind 0 flow 0 skew 400 applied 400 deskew 0 origin 0 0 size 2107 2970 image 1
  region 1 order 1 origin 2 defined 1 top 100 bottom 219 box 60 100 1800 220 mask 0x0 flags 0x0 kind 1 table -1
    label "" begin "" end ""
    fonts start 1 current 1 element 0 indent 60 right 170 lines 60 170 cells 17
    font change 2 at 4 line 0
    font change 1 at 8 line 1
    line 0 [0..7] start 0 before 7 left 60 right 160 first-left 60 base 140 font 1 key 1 zero 0 flags 0x0 noflags 0 box 60 100 70 140
      text "|abcdefg"
      white 70..100 pos 1 leader -2..-2 "" key 1 zero 0 flags 0x0 noflags 0 box 130 100 160 140
    line 1 [8..13] start 8 before 13 left 101 right 171 first-left 100 base 200 font 1 key 1 zero 0 flags 0x0 noflags 0 box 100 160 130 200
      text "abcdef"
      white 131..141 pos 11 leader -2..-2 "" key 1 zero 0 flags 0x0 noflags 0 box 140 160 170 200
    line 2 [14..16] start 14 before 16 left 101 right 131 first-left 100 base 260 font 1 key 1 zero 0 flags 0x0 noflags 0 box 100 220 130 260
      text "ghi"
font 0 "<DEFAULT>" cw 2540 lh 41 measures -2 -2 -2 pitch 10 style 1 -2 flags 0x0 pt 10 width 100
font 1 "Times" cw 1000 lh 49 measures 3000 2000 1000 pitch -4 style 1 3 flags 0x2 pt 12 width 100
font 2 "Times" cw 1000 lh 63 measures 3000 2000 1000 pitch -4 style 2 3 flags 0x2 pt 14 width 100
== fonts
page 1 P kind 0 flow 0 skew 400 applied 400 deskew 0 origin 0 0 size 2107 2970 image 1
  region 1 order 1 origin 2 defined 1 top 100 bottom 219 box 60 100 1800 220 mask 0x0 flags 0x0 kind 1 table -1
    label "" begin "" end ""
    fonts start 1 current 1 element 0 indent 60 right 170 lines 60 170 cells 17
    font change 2 at 4 line 0
    font change 1 at 8 line 1
    line 0 [0..7] start 0 before 7 left 60 right 160 first-left 60 base 140 font 1 key 1 zero 0 flags 0x0 noflags 0 box 60 100 70 140
      text "|abcdefg"
      white 70..100 pos 1 leader -2..-2 "" key 1 zero 0 flags 0x0 noflags 0 box 130 100 160 140
    line 1 [8..13] start 8 before 13 left 101 right 171 first-left 100 base 200 font 1 key 1 zero 0 flags 0x0 noflags 0 box 100 160 130 200
      text "abcdef"
      white 131..141 pos 11 leader -2..-2 "" key 1 zero 0 flags 0x0 noflags 0 box 140 160 170 200
    line 2 [14..16] start 14 before 16 left 101 right 131 first-left 100 base 260 font 1 key 1 zero 0 flags 0x0 noflags 0 box 100 220 130 260
      text "ghi"
font 0 "<DEFAULT>" cw 2540 lh 41 measures -2 -2 -2 pitch 10 style 1 -2 flags 0x0 pt 10 width 100
font 1 "Times" cw 1000 lh 49 measures 3000 2000 1000 pitch -4 style 1 3 flags 0x2 pt 12 width 100
font 2 "Times" cw 1000 lh 63 measures 3000 2000 1000 pitch -4 style 2 3 flags 0x2 pt 14 width 100
== cleanup
page 1 P kind 0 flow 0 skew 400 applied 400 deskew 0 origin 0 0 size 2107 2970 image 1
  region 1 order 1 origin 2 defined 1 top 91 bottom 260 box 60 100 1800 220 mask 0x0 flags 0x0 kind 1 table -1
    label "" begin "" end ""
    fonts start 1 current 1 element 0 indent 60 right 170 lines 60 170 cells 17
    font change 2 at 4 line 0
    font change 1 at 8 line 1
    line 0 [0..7] start 0 before 7 left 60 right 160 first-left 60 base 140 font 1 key 1 zero 0 flags 0x0 noflags 0 box 60 100 70 140
      text "|abcdefg"
      white 70..100 pos 1 leader -2..-2 "" key 1 zero 0 flags 0x0 noflags 0 box 130 100 160 140
    line 1 [8..13] start 8 before 13 left 101 right 171 first-left 100 base 200 font 1 key 1 zero 0 flags 0x0 noflags 0 box 100 160 130 200
      text "abcdef"
      white 131..141 pos 11 leader -2..-2 "" key 1 zero 0 flags 0x0 noflags 0 box 140 160 170 200
    line 2 [14..16] start 14 before 16 left 101 right 131 first-left 100 base 260 font 1 key 1 zero 0 flags 0x0 noflags 0 box 100 220 130 260
      text "ghi"
font 0 "<DEFAULT>" cw 2540 lh 41 measures -2 -2 -2 pitch 10 style 1 -2 flags 0x0 pt 10 width 100
font 1 "Times" cw 1000 lh 49 measures 3000 2000 1000 pitch -4 style 1 3 flags 0x2 pt 12 width 100
font 2 "Times" cw 1000 lh 63 measures 3000 2000 1000 pitch -4 style 2 3 flags 0x2 pt 14 width 100
== layout
page 1 P kind 0 flow 0 skew 400 applied 400 deskew 0 origin 0 0 size 2107 2970 image 1
  layout word 0x4 text 0 0 0 0 frame 0 0 zones 0..0 graphics 0 0 0 0 body 0..0 header 0 footer 0 relative 0
  region 1 order 1 origin 2 defined 1 top 111 bottom 266 box 60 100 1800 220 mask 0x0 flags 0x1 kind 3 table -1
    label "" begin "" end ""
    fonts start 1 current 1 element 0 indent 60 right 171 lines 60 171 cells 17
    layout kind-word 0 format 0 -1 column 0 format-flags 0x0 measures -2 -2 -2 -2 span 0..0 extra no 0
    font change 2 at 4 line 0
    font change 1 at 8 line 1
    line 0 [0..7] start 0 before 7 left 60 right 160 first-left 60 base 140 font 1 key 1 zero 0 flags 0x0 noflags 0 box 60 100 70 140
      text "|abcdefg"
      white 70..100 pos 1 leader -2..-2 "" key 1 zero 0 flags 0x0 noflags 0 box 130 100 160 140
    line 1 [8..13] start 8 before 13 left 101 right 171 first-left 100 base 200 font 1 key 1 zero 0 flags 0x0 noflags 0 box 100 160 130 200
      text "abcdef"
      white 131..141 pos 11 leader -2..-2 "" key 1 zero 0 flags 0x0 noflags 0 box 140 160 170 200
    line 2 [14..16] start 14 before 16 left 101 right 131 first-left 100 base 260 font 1 key 1 zero 0 flags 0x0 noflags 0 box 100 220 130 260
      text "ghi"
font 0 "<DEFAULT>" cw 2540 lh 41 measures -2 -2 -2 pitch 10 style 1 -2 flags 0x0 pt 10 width 100
font 1 "Times" cw 1000 lh 49 measures 3000 2000 1000 pitch -4 style 1 3 flags 0x2 pt 12 width 100
font 2 "Times" cw 1000 lh 63 measures 3000 2000 1000 pitch -4 style 2 3 flags 0x2 pt 14 width 100
== pagelayout
page 1 P kind 0 flow 0 skew 400 applied 400 deskew 0 origin 0 0 size 2107 2970 image 1
  layout word 0x4 text 60 171 111 266 frame 60 171 zones 111..266 graphics -1 -1 -1 -1 body -1..-1 header -1 footer -1 relative 1
  region 1 order 1 origin 2 defined 1 top 111 bottom 266 box 60 100 1800 220 mask 0x0 flags 0x1 kind 3 table -1
    label "" begin "" end ""
    fonts start 1 current 1 element 0 indent 60 right 171 lines 60 171 cells 17
    layout kind-word 0 format 0 -1 column 0 format-flags 0x0 measures -2 -2 -2 -2 span 111..266 extra no 0
    font change 2 at 4 line 0
    font change 1 at 8 line 1
    line 0 [0..7] start 0 before 7 left 0 right 100 first-left 0 base 29 font 1 key 1 zero 0 flags 0x0 noflags 0 box 60 100 70 140
      text "|abcdefg"
      white 10..40 pos 1 leader -2..-2 "" key 1 zero 0 flags 0x0 noflags 0 box 130 100 160 140
    line 1 [8..13] start 8 before 13 left 41 right 111 first-left 41 base 89 font 1 key 1 zero 0 flags 0x0 noflags 0 box 100 160 130 200
      text "abcdef"
      white 71..81 pos 11 leader -2..-2 "" key 1 zero 0 flags 0x0 noflags 0 box 140 160 170 200
    line 2 [14..16] start 14 before 16 left 41 right 71 first-left 41 base 149 font 1 key 1 zero 0 flags 0x0 noflags 0 box 100 220 130 260
      text "ghi"
page layout graphics -1 -1 -1 -1 frame 60 171 zones 111..266 landscape 0 single 4
font 0 "<DEFAULT>" cw 2540 lh 41 measures -2 -2 -2 pitch 10 style 1 -2 flags 0x0 pt 10 width 100
font 1 "Times" cw 1000 lh 49 measures 3000 2000 1000 pitch -4 style 1 3 flags 0x2 pt 12 width 100
font 2 "Times" cw 1000 lh 63 measures 3000 2000 1000 pitch -4 style 2 3 flags 0x2 pt 14 width 100
== regions
page 1 P kind 0 flow 0 skew 400 applied 400 deskew 0 origin 0 0 size 2107 2970 image 1
  layout word 0x4 text 60 171 111 266 frame 60 171 zones 111..266 graphics -1 -1 -1 -1 body -1..-1 header -1 footer -1 relative 1
  region 1 order 1 origin 2 defined 1 top 111 bottom 266 box 60 100 1800 220 mask 0x0 flags 0x1 kind 3 table -1
    label "" begin "" end ""
    fonts start 1 current 1 element 0 indent 60 right 171 lines 60 171 cells 17
    layout kind-word 0 format 0 -1 column 0 format-flags 0x2 measures -2 -2 -2 -2 span 111..266 extra no 0
    font change 2 at 4 line 0
    font change 1 at 8 line 1
    line 0 [0..7] start 0 before 7 left 0 right 100 first-left 0 base 29 font 1 key 1 zero 0 flags 0x0 noflags 0 box 60 100 70 140
      text "|abcdefg"
      white 10..40 pos 1 leader -2..-2 "" key 1 zero 0 flags 0x0 noflags 0 box 130 100 160 140
    line 1 [8..13] start 8 before 13 left 41 right 111 first-left 41 base 89 font 1 key 1 zero 0 flags 0x0 noflags 0 box 100 160 130 200
      text "abcdef"
      white 71..81 pos 11 leader -2..-2 "" key 1 zero 0 flags 0x0 noflags 0 box 140 160 170 200
    line 2 [14..16] start 14 before 16 left 41 right 71 first-left 41 base 149 font 1 key 1 zero 0 flags 0x0 noflags 0 box 100 220 130 260
      text "ghi"
    para line 0
      hyp line 2 ended 1 continued 0 decisions -4 -4
        ppd 1 type 1 jrule 2 font 1 inst 2 below -2 marks -2 -2 -2
          slot 0 kind 0 font 1 range 60..60 u 0 count 4 mean 60 refs 1/0
          slot 1 kind 1 font 1 range 0..0 u 0 count 2 mean 0 refs 1/0
          slot 2 kind 2 font 1 range 40..41 u 0 count 13 mean 40 refs 2/0
          slot 3 kind 2 font 1 range 40..41 u 0 count 13 mean 40 refs 2/0
          slot 5 kind 5 font 1 range 100..111 u 140 count 4 mean 106 refs 1/0
ppd 1 type 1 jrule 2 font 1 inst 2 below -2 marks -2 -2 -2
  slot 0 kind 0 font 1 range 60..60 u 0 count 4 mean 60 refs 1/0
  slot 1 kind 1 font 1 range 0..0 u 0 count 2 mean 0 refs 1/0
  slot 2 kind 2 font 1 range 40..41 u 0 count 13 mean 40 refs 2/0
  slot 3 kind 2 font 1 range 40..41 u 0 count 13 mean 40 refs 2/0
  slot 5 kind 5 font 1 range 100..111 u 140 count 4 mean 106 refs 1/0
page layout graphics -1 -1 -1 -1 frame 60 171 zones 111..266 landscape 0 single 4
font 0 "<DEFAULT>" cw 2540 lh 41 measures -2 -2 -2 pitch 10 style 1 -2 flags 0x0 pt 10 width 100
font 1 "Times" cw 1000 lh 49 measures 3000 2000 1000 pitch -4 style 1 3 flags 0x2 pt 12 width 100
font 2 "Times" cw 1000 lh 63 measures 3000 2000 1000 pitch -4 style 2 3 flags 0x2 pt 14 width 100
)";
}  // namespace
