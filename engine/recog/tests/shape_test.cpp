// Shape rules: bars and dots drawn as ASCII art, rendered I, l and 1 of a
// serif and a sans face, a tall slanted bar against an exact rational
// least-squares fit, and the helpers.
#include <recog/shape.h>

#include <numeric>

#include "estimate_support.h"
#include "glyphs.h"

namespace {

// Draws a shape, cuts it into fragments, puts a chosen candidate list on the box over them and
// checks how the shape rules reorder, drop or add candidates. Boxed does this setup for nearly all
// tests: bitmap, fragments, box, then candidates. Other tests read the measured shape itself,
// comparing the slope with a fit worked out here and the corner index with known values for
// rendered glyphs. The small arithmetic helpers are checked on their own at the end.
const bool registered = est_env_register();

// A bitmap from rows of '#' and '.', placed at (x0, y0) of a larger page.
Bitmap art(const std::vector<std::string>& rows, int x0 = 8, int y0 = 8) {
  Bitmap bm(int(rows[0].size()) + 2 * x0, int(rows.size()) + 2 * y0);
  for (size_t y = 0; y < rows.size(); y++)
    for (size_t x = 0; x < rows[y].size(); x++)
      if (rows[y][x] == '#') bm.set(int(x) + x0, int(y) + y0);
  return bm;
}

// A bar of the given height and width with flags at its corners: each
// flag sticks out `out` columns over `rows` rows.
Bitmap bar(int height, int width, int tl, int tr, int bl, int br, int rows = 3) {
  // The padding leaves room for the flags, so none may stick out more than 6 columns. With a width
  // of 4 the bar fills columns 6..9, and a top-left flag of 4 widens its first rows to 2..9.
  const int pad = 6;
  std::vector<std::string> r(size_t(height), std::string(size_t(width + 2 * pad), '.'));
  for (int y = 0; y < height; y++) {
    int a = pad, b = pad + width - 1;
    if (y < rows) a -= tl, b += tr;
    if (y >= height - rows) a -= bl, b += br;
    for (int x = a; x <= b; x++) r[size_t(y)][size_t(x)] = '#';
  }
  return art(r);
}

// The members are built in the order they are declared, which the box relies on: the fragments are
// cut from the stored bitmap, and the box is laid over their list.
struct Boxed {
  Bitmap bm;
  Fragments frags;
  KDL_BOX* box;
  Boxed(Bitmap b, const std::vector<Cand>& cands) : bm(std::move(b)), frags(bm), box(box_over(frags.list)) {
    KDL_BOX* src = make_box(0, 0, 0, 0, cands);
    box->guesses = src->guesses;
    // The candidates now belong to the new box, so the helper box has to let go of them before it
    // is freed.
    src->guesses = nullptr;
    rec_box_free(src);
  }
  ~Boxed() { rec_box_free(box); }
};

struct IliCase {
  const char* name;
  Bitmap image;
  std::vector<Cand> cands;
  std::vector<std::string> texts;
  std::vector<int> scores;
};

TEST(ShapeRules, BarsAndFlags) {
  IliCase cases[] = {
      {"plain bar demotes 1", bar(40, 4, 0, 0, 0, 0), {{"1", 3000}, {"l", 2800}, {"I", 2700}},
       {"l", "I", "1"}, {3000, 2800, 2700}},
      {"top-left flag removes I", bar(40, 4, 4, 0, 0, 0), {{"I", 3000}, {"l", 2900}, {"1", 2800}},
       {"l", "1"}, {2900, 2800}},
      {"i untouched without all four", bar(40, 4, 4, 0, 0, 0), {{"i", 3000}, {"1", 2800}}, {"i", "1"},
       {3000, 2800}},
      {"four corners demote l, 1, i", bar(40, 4, 4, 4, 4, 4), {{"i", 3000}, {"l", 2900}, {"I", 2800}},
       {"I", "i", "l"}, {3000, 2900, 2800}},
      {"TL and BR: I and 1 demoted", bar(40, 4, 4, 0, 0, 4), {{"1", 3000}, {"l", 2900}, {"I", 2800}},
       {"l", "1"}, {3000, 2900}},
      {"a corner at half the maximum", bar(40, 4, 4, 2, 0, 0), {{"I", 3000}, {"l", 2900}},
       {"I", "l"}, {3000, 2900}},
      {"other letters stay", bar(40, 4, 0, 0, 0, 0), {{"1", 3000}, {"t", 2950}, {"l", 2900}},
       {"l", "t", "1"}, {3000, 2950, 2900}},
  };
  for (IliCase& c : cases) {
    // The image is moved out of the table, which is why the loop takes its cases by non-const
    // reference.
    Boxed b(std::move(c.image), c.cands);
    ASSERT_NE(b.box, nullptr) << c.name;
    const int best = word_rules_ili(b.box);
    EXPECT_EQ(texts_of(b.box), c.texts) << c.name;
    EXPECT_EQ(scores_of(b.box), c.scores) << c.name;
    EXPECT_EQ(best, c.scores.empty() ? 0 : c.scores[0]) << c.name;
  }
}

TEST(ShapeRules, TallBoxesAreLeftAlone) {
  // A plain bar demotes the 1, so an unchanged order at 1025 shows that the rule was skipped; 1024
  // is the last height it handles.
  for (int h : {1024, 1025}) {
    Boxed b(bar(h, 3, 0, 0, 0, 0), {{"1", 3000}, {"l", 2800}});
    word_rules_ili(b.box);
    EXPECT_EQ(texts_of(b.box), (h <= 1024 ? std::vector<std::string>{"l", "1"} : std::vector<std::string>{"1", "l"}))
        << h;
  }
}

// The least-squares slope of both edges with one common slope, as an
// exact reduced fraction over 128-bit integers.
TEST(ShapeRules, TallSlantedBarFitsExactly) {
  const int h = 1000, w = 5;
  std::vector<std::string> rows(size_t(h), std::string(size_t(h / 7 + w + 4), '.'));
  for (int y = 0; y < h; y++) {
    // The left edge runs from column 2 + 999 / 7 = 144 in the top row to column 2 in the bottom
    // row, one column in seven rows.
    const int x0 = 2 + (h - 1 - y) / 7;  // leaning right
    for (int x = x0; x < x0 + w; x++) rows[size_t(y)][size_t(x)] = '#';
  }
  Boxed b(art(rows), {{"l", 3000}});
  KDL_ILI_SHAPE s;
  ASSERT_TRUE(word_ili_shape(b.box, &s));
  EXPECT_TRUE(s.stem);
  __int128 n = 0, sr = 0, srr = 0, slr = 0, sum = 0;
  // Only the middle third enters the fit, rows 333 to 665 for a height of 1000.
  for (int r = h / 3; r < 2 * h / 3; r++) {
    // Turns drawn columns into columns of the box: art adds a margin of 8, which is taken off
    // box->left again.
    const int l = 2 + (h - 1 - r) / 7 - (b.box->left - 8), rr = l + w - 1;
    n++, sr += r, srr += __int128(r) * r, slr += __int128(r) * (l + rr), sum += l + rr;
  }
  // Each edge has its own offset but both share the slope, so their sums are added and the
  // denominator counts the rows twice.
  __int128 num = n * slr - sr * sum, den = 2 * (n * srr - sr * sr);
  if (den < 0) num = -num, den = -den;
  // Euclid's algorithm leaves the greatest common divisor in a, and with the positive denominator
  // this gives one single form to compare with.
  __int128 a = num < 0 ? -num : num, bb = den;
  while (bb) {
    const __int128 t = a % bb;
    a = bb;
    bb = t;
  }
  EXPECT_EQ(s.slope.num, int64_t(num / a));
  EXPECT_EQ(s.slope.den, int64_t(den / a));
  EXPECT_NEAR(double(s.slope.num) / double(s.slope.den), -1.0 / 7, 0.002);
  EXPECT_EQ(s.index, 0);  // no corner sticks out of a clean slanted bar
}

TEST(ShapeRules, RenderedFaces) {
  struct Face {
    const char* path;
    uint32_t code;
    int index;
  } faces[] = {
      {"/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", 'I', 15},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", 'l', 11},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", '1', 11},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 'I', 0},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 'l', 0},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", '1', 11},
  };
  for (const Face& f : faces) {
    GLYPH_IMAGE g;
    // The test needs these font files at these paths and stops at the first one that can't be
    // rendered.
    ASSERT_EQ(glyph_render(f.path, f.code, 80, 0, &g), 0) << f.path;
    Bitmap bm(g.width + 16, g.height + 16);
    for (int y = 0; y < g.height; y++)
      for (int x = 0; x < g.width; x++)
        if (g.get(x, y)) bm.set(x + 8, y + 8);
    Boxed b(std::move(bm), {});
    KDL_ILI_SHAPE s;
    word_ili_shape(b.box, &s);
    EXPECT_EQ(s.index, f.index) << f.path << " " << char(f.code) << " TL " << s.protrusion[0] << " TR "
                                << s.protrusion[1] << " BL " << s.protrusion[2] << " BR " << s.protrusion[3];
  }
}

TEST(ShapeRules, PeriodAndComma) {
  Dpi dpi(300, 300);
  struct Case {
    const char* name;
    std::vector<std::string> image;
    std::vector<Cand> cands;
    std::vector<std::string> texts;
    std::vector<int> scores;
  } cases[] = {
      {"round dot", {".####.", "######", "######", "######", "######", ".####."}, {{",", 900}, {".", 800}},
       {".", ","}, {900, 800}},
      {"comma shape gains a comma", {"####", "####", "####", ".###", "..##", "..##", ".##.", "##.."},
       {{".", 800}}, {",", "."}, {900, 800}},
      {"comma stays a comma", {"####", "####", "####", ".###", "..##", "..##", ".##.", "##.."},
       {{",", 900}, {".", 800}}, {",", "."}, {900, 800}},
      {"middle ratio: nothing", {"####", "####", "####", "####", "####", "####", "####"},
       {{".", 900}, {",", 800}}, {".", ","}, {900, 800}},
      {"not a mark first", {"####", "####", "####", "####"}, {{"o", 900}, {",", 800}}, {"o", ","}, {900, 800}},
  };
  // The shapes measure 6 by 6 for the dot and 8 rows by 4 columns for the comma, with 7 by 4
  // between them where nothing changes. Swapped marks keep the scores of their ranks, and an added
  // comma goes in front, 100 above the period's 800.
  for (const Case& c : cases) {
    Boxed b(art(c.image), c.cands);
    word_rules_punct(b.box);
    EXPECT_EQ(texts_of(b.box), c.texts) << c.name;
    EXPECT_EQ(scores_of(b.box), c.scores) << c.name;
  }
  // Two pieces: left alone.
  Boxed two(art({"##..##", "##..##"}), {{",", 900}, {".", 800}});
  word_rules_punct(two.box);
  EXPECT_EQ(texts_of(two.box), (std::vector<std::string>{",", "."}));
}

TEST(ShapeRules, Helpers) {
  EXPECT_EQ(rec_gcd(12, -18), 6);
  EXPECT_EQ(rec_gcd(-7, 0), 7);
  int64_t a = 12, b = -18;
  rec_ratio_reduce(&a, &b);
  EXPECT_EQ(a, 2);
  // The sign stays on the denominator; only the common factor 6 is taken out.
  EXPECT_EQ(b, -3);
  // The fixed seed makes every run see the same lists, and values from 0 to 9 bring many
  // duplicates.
  std::mt19937 rng(3);
  for (int round = 0; round < 500; round++) {
    std::vector<int32_t> v(1 + rng() % 40);
    for (int32_t& x : v) x = int32_t(rng() % 10);
    std::vector<int32_t> sorted_v = v;
    std::sort(sorted_v.begin(), sorted_v.end());
    // For an even count this is the upper of the two middle values: index 2 of 4.
    EXPECT_EQ(rec_median_select(v.data(), int(v.size())), sorted_v[v.size() / 2]);
  }
}

}  // namespace
