// Font classes: measures and fits against slow references, the decisions
// on filled histograms, the glyph limits, the class step's choices and the
// finish's descriptions.
#include <recog/cluster.h>
#include <recog/font.h>
#include <recog/lang.h>
#include <recog/line.h>

#include <cmath>
#include <random>

#include "recog_support.h"

namespace {

// Initialised before main starts the tests, so the registration is in place by then. Nothing reads
// the value.
const bool registered = recog_env_register();

// ---- slow references ----

// The measure rules written out with 64-bit sums.
struct RefMeasure {
  int64_t sum = 0, mean = 0, count = 0;
  void add(int64_t v) {
    // The sum is tested before the addition, so one last value may carry it past the limit; after
    // that everything is refused. The sum therefore stays within twice the limit, which the test
    // checks after each trial.
    if (v > FONT_MEASURE_LIMIT || sum > FONT_MEASURE_LIMIT) return;
    count++;
    sum += v;
    // Adding half the count rounds to the nearest whole: 3 and 4 give (7 + 1) / 2 = 4. A sample
    // equal to the mean skips the division, so the mean keeps its earlier rounding.
    if (v != mean) mean = (sum + count / 2) / count;
  }
};

TEST(FontMeasure, AddFollowsTheRoundedMeanAndStopsPastTheLimit) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 200; trial++) {
    KDL_MEASURE m{};
    RefMeasure r;
    // Every fourth trial draws values up to 400 million, to exercise large sums; the others stay
    // at ordinary sizes. The fixed seed makes a failure repeatable.
    const bool big = trial % 4 == 0;
    std::uniform_int_distribution<int32_t> v(0, big ? 400000000 : 5000);
    for (int i = 0; i < 40; i++) {
      const int32_t x = v(rng);
      font_measure_add(&m, x);
      r.add(x);
      ASSERT_EQ(m.count, r.count);
      ASSERT_EQ(m.sum, r.sum);
      ASSERT_EQ(m.mean, r.mean);
    }
    EXPECT_LE(m.sum, 2 * FONT_MEASURE_LIMIT);
  }
  // A value above the limit is refused outright.
  KDL_MEASURE m{};
  font_measure_add(&m, FONT_MEASURE_LIMIT + 1);
  EXPECT_EQ(m.count, 0);
  // A sample equal to the mean leaves the mean as it was.
  KDL_MEASURE e{10, 3, 4};  // a mean set by hand
  font_measure_add(&e, 3);
  EXPECT_EQ(e.mean, 3);
  EXPECT_EQ(e.count, 5);
}

TEST(FontMeasure, MergeAddsCountsAndSumsUnderTheLimit) {
  struct Case {
    KDL_MEASURE a, b;
    KDL_MEASURE want;
  };
  // Values are sum, mean and count. The first row gives 19 over 5 samples, (19 + 2) / 5 = 4. A
  // side past the limit leaves the target unchanged, whereas a sum exactly at the limit still
  // takes the other's samples.
  const Case cases[] = {
      {{10, 5, 2}, {9, 3, 3}, {19, 4, 5}},
      {{0, 0, 0}, {7, 7, 1}, {7, 7, 1}},
      {{10, 5, 2}, {0, 0, 0}, {10, 5, 2}},                                  // b empty
      {{10, 5, 2}, {FONT_MEASURE_LIMIT + 1, 9, 1}, {10, 5, 2}},             // b past the limit
      {{FONT_MEASURE_LIMIT + 1, 9, 1}, {10, 5, 2}, {FONT_MEASURE_LIMIT + 1, 9, 1}},
      {{FONT_MEASURE_LIMIT, 1000, 1000000}, {10, 5, 2}, {FONT_MEASURE_LIMIT + 10, 1000, 1000002}},
  };
  for (const Case& c : cases) {
    // The merge writes into its first argument, so it works on a copy of the constant row.
    KDL_MEASURE a = c.a;
    font_measure_merge(&a, &c.b);
    EXPECT_EQ(a.sum, c.want.sum);
    EXPECT_EQ(a.mean, c.want.mean);
    EXPECT_EQ(a.count, c.want.count);
  }
}

TEST(FontFit, LineFitAgreesWithFloatingLeastSquares) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 300; trial++) {
    // Odd lengths from 1 to 39, so that the middle position is a whole index.
    const int n = 1 + 2 * int(rng() % 20);
    std::vector<int32_t> y(static_cast<size_t>(n));
    const double slope = (int(rng() % 200) - 100) / 50.0;
    // Points on a line with a slope between -2 and 1.98, each moved by -1, 0 or 1 before rounding.
    for (int i = 0; i < n; i++) y[size_t(i)] = int32_t(std::lround(40 + slope * i + int(rng() % 3) - 1));
    const FONT_FIT f = font_line_fit(y.data(), n);
    if (n == 1) {
      // A single point has no direction; the fit answers with this fixed slope, which the bin test
      // below sends to the last bin.
      EXPECT_EQ(f.slope, 9999);
      continue;
    }
    // Least squares over centred positions.
    const double half = (n - 1) / 2.0;
    double sxy = 0, sxx = 0, sy = 0;
    for (int i = 0; i < n; i++) {
      sxy += (i - half) * y[size_t(i)];
      sxx += (i - half) * (i - half);
      sy += y[size_t(i)];
    }
    const double ls = sxy / sxx, centre = sy / n;
    // The fit works in 1/1024 units, so one unit of error is allowed.
    EXPECT_NEAR(f.slope / 1024.0, ls, 1.0 / 1024 + 1e-9) << n;
    EXPECT_NEAR(f.centre / 1024.0, centre, 1.0 / 1024 + 1e-9);
    double dev = 0;
    for (int i = 0; i < n; i++) dev += std::fabs(centre + ls * (i - half) - y[size_t(i)]);
    // A slope wrong by 1/1024 misses by half / 1024 at the ends of the line, so the tolerance
    // grows with the length: 19 / 1024, about 0.019, at 39 points.
    EXPECT_NEAR(f.deviation / 1024.0, dev / n, 0.01 + half / 1024.0);
  }
}

TEST(FontFit, SlopeBinsCentreOnVerticalAndStayInTheTable) {
  // A bin is 16 slope units wide and bin 64 is centred on vertical: -8 still falls in it, 8 starts
  // bin 65. One column per row (1024) moves 64 bins, and anything beyond the table is held at bin
  // 0 or 199.
  const struct {
    int32_t slope;
    int bin;
  } cases[] = {
      {0, 64},       {-8, 64},   {8, 65},     {-16, 63},   {-1024, 0},  {1024, 128},
      {-217, 50},    {-600, 27}, {2147483000, 199},  {-2147483000, 0}, {9999, 199},
  };
  for (const auto& c : cases) EXPECT_EQ(font_slope_bin(c.slope), c.bin) << c.slope;
}

TEST(FontFit, ScaleShiftKeepsGlyphsNearAHundredPixels) {
  // The answer is a shift count: 100 rows stay as they are, 800 >> 3 and 1600 >> 4 give 100 again,
  // and one row more than 400 or 800 takes the next step.
  const struct {
    int h, s;
  } cases[] = {{0, 0}, {44, 0}, {100, 0}, {150, 1}, {200, 1}, {250, 2}, {400, 2}, {401, 3},
               {800, 3}, {801, 4}, {1024, 4}, {1600, 4}, {1601, 8}};
  for (const auto& c : cases) EXPECT_EQ(font_scale_shift(c.h), c.s) << c.h;
}

// ---- decisions ----

TEST(FontDecide, SlantTakesTheMajorityOfThreeHistograms) {
  struct Case {
    // Zero marks an empty histogram, so bin 0 itself cannot be tested through this table.
    int stroke_bin, edge_bin, top_bin;  // 0: histogram left empty
    int want;
  };
  const Case cases[] = {
      {50, 50, 50, FONT_DECIDE_ITALIC},
      {64, 64, 64, FONT_DECIDE_UPRIGHT},
      {50, 64, 0, -1},                   // one each: undecided
      {50, 64, 50, FONT_DECIDE_ITALIC},
      {57, 57, 64, FONT_DECIDE_UPRIGHT},  // near-vertical bins give no verdict
      {0, 0, 0, -1},
      {32, 73, 74, -1},                   // bin 74 of the top histogram is outside the verdict
      {54, 61, 61, FONT_DECIDE_UPRIGHT},
  };
  for (const Case& c : cases) {
    KDL_FONT_STATS st{};
    // The counts differ on purpose: each histogram has one vote whatever it holds. With bins 50
    // and 64 the stroke's 3 against the edge's 2 decides nothing, and one verdict alone is enough
    // when the others give none.
    if (c.stroke_bin) st.a[FONT_A_STROKE_SLANT][c.stroke_bin] = 3;
    if (c.edge_bin) st.a[FONT_A_EDGE_SLANT][c.edge_bin] = 2;
    if (c.top_bin) st.a[FONT_A_TOP_BOTTOM][c.top_bin] = 1;
    EXPECT_EQ(font_shape_decide(&st), c.want) << c.stroke_bin << " " << c.edge_bin << " " << c.top_bin;
  }
  // Within one histogram the leaning counts win ties.
  KDL_FONT_STATS st{};
  st.a[FONT_A_STROKE_SLANT][40] = 2;
  st.a[FONT_A_STROKE_SLANT][64] = 2;
  // This count makes the tie visible. Had the tied stroke histogram voted upright, the two
  // histograms would cancel and the answer would be -1.
  st.a[FONT_A_EDGE_SLANT][40] = 1;
  EXPECT_EQ(font_shape_decide(&st), FONT_DECIDE_ITALIC);
}

// The bands of the serif decision, written out in floating point.
struct Bands {
  // Bins are whole pixels. The near band runs from lo up to but not including mid, the far band
  // from t up to but not including hi; counts between mid and t belong to neither.
  int lo, hi, mid, t;
};
// Takes the stroke in 1/1024 pixels. The far band starts at a percentage of the stroke that falls
// as the stroke widens, down to 130. For 4096 the step is floor(1536 / 1024) = 1, so 205 - 25 =
// 180 %, 7.2 pixels, bin 7.
Bands bands(double sw, bool italic) {
  auto idx = [](double x) { return std::min(199, int(std::floor(x / 1024.0 + 0.5))); };
  const double f = sw >= 6144 ? 130 : 205 - 25 * std::floor((sw - 2560) / 1024.0);
  return {idx(0.75 * sw), idx((italic ? 6 : 4) * sw), idx(1.1 * sw) + 1, idx(f * sw / 100)};
}

TEST(FontDecide, SerifComparesFeetNearTheStrokeWithFeetFarWider) {
  const int32_t sw = 4096;  // 4 pixels
  const Bands b = bands(sw, false);
  ASSERT_EQ(b.lo, 3);
  ASSERT_EQ(b.hi, 16);
  ASSERT_EQ(b.mid, 5);
  ASSERT_EQ(b.t, 7);
  struct Case {
    int head_width, foot_width, slant;
    int32_t sw;
    int want;
  };
  // With a 4-pixel stroke the near band is bins 3 and 4, the far band 7 to 15. Width 4 is thus a
  // plain stem end and 14 a serif; 6 falls between and gives -2, which is kept apart from the -1
  // of a tie or of no counts.
  const Case cases[] = {
      {4, 4, FONT_DECIDE_UPRIGHT, sw, FONT_DECIDE_SANS},
      {14, 14, FONT_DECIDE_UPRIGHT, sw, FONT_DECIDE_SERIF},
      {4, 14, FONT_DECIDE_UPRIGHT, sw, -1},  // near = far
      {6, 6, FONT_DECIDE_UPRIGHT, sw, -2},   // only between the bands
      {0, 0, FONT_DECIDE_UPRIGHT, sw, -1},   // nothing at all
      {14, 14, FONT_DECIDE_UPRIGHT, 0, -1},
      {14, 14, FONT_DECIDE_UPRIGHT, -3, -1},  // a stroke too wide to judge
      {16, 16, FONT_DECIDE_UPRIGHT, sw, -1},  // at hi: outside the far band
      {16, 16, FONT_DECIDE_ITALIC, sw, -1},   // italic reads the spans, not the widths
  };
  for (const Case& c : cases) {
    KDL_FONT_STATS st{};
    if (c.head_width) st.a[FONT_A_HEAD_WIDTH][c.head_width]++;
    if (c.foot_width) st.a[FONT_A_FOOT_WIDTH][c.foot_width]++;
    EXPECT_EQ(font_serif_decide(&st, c.sw, c.slant), c.want) << c.head_width << " " << c.foot_width;
  }
  // Italic: the spans count and the band reaches 6 strokes; the correction
  // histogram takes feet near the stroke away.
  KDL_FONT_STATS st{};
  // For an italic the far band of a 4-pixel stroke reaches up to bin 24, so the head at 20 counts
  // as far. The correction cancels the one near foot, leaving 1 against 0.
  st.a[FONT_A_HEAD_SPAN][20] = 1;
  st.a[FONT_A_FOOT_SPAN][4] = 1;
  st.a[FONT_A_FOOT_CORRECTION][4] = 1;
  EXPECT_EQ(font_serif_decide(&st, sw, FONT_DECIDE_ITALIC), FONT_DECIDE_SERIF);
  // Without the correction, two near feet outweigh the one far head.
  st.a[FONT_A_FOOT_CORRECTION][4] = 0;
  st.a[FONT_A_FOOT_SPAN][4] = 2;
  EXPECT_EQ(font_serif_decide(&st, sw, FONT_DECIDE_ITALIC), FONT_DECIDE_SANS);
  // Upright ignores the correction.
  KDL_FONT_STATS up{};
  // If the correction applied here as well, the near count would drop to zero and no sans verdict
  // could come out.
  up.a[FONT_A_FOOT_WIDTH][4] = 1;
  up.a[FONT_A_FOOT_CORRECTION][4] = 1;
  EXPECT_EQ(font_serif_decide(&up, sw, FONT_DECIDE_UPRIGHT), FONT_DECIDE_SANS);
  // The bands against the floating-point reference over many widths.
  for (int32_t w = 1024; w < 60000; w += 333) {
    for (bool italic : {false, true}) {
      const Bands r = bands(w, italic);
      KDL_FONT_STATS s{};
      const int hist = italic ? FONT_A_HEAD_SPAN : FONT_A_HEAD_WIDTH;
      // One count just inside the far band decides serif, one just inside
      // the near band sans.
      if (r.t < r.hi && r.mid <= r.t) {
        s.a[hist][r.t] = 1;
        EXPECT_EQ(font_serif_decide(&s, w, italic ? FONT_DECIDE_ITALIC : FONT_DECIDE_UPRIGHT),
                  FONT_DECIDE_SERIF) << w;
        // The far count must go before the near one is set, or the two would tie.
        s.a[hist][r.t] = 0;
      }
      if (r.lo < r.mid && r.lo < r.hi) {
        s.a[hist][r.lo] = 1;
        EXPECT_EQ(font_serif_decide(&s, w, italic ? FONT_DECIDE_ITALIC : FONT_DECIDE_UPRIGHT),
                  FONT_DECIDE_SANS) << w;
      }
    }
  }
}

// ---- glyphs built from bitmaps ----

// A box over the fragments of a bitmap, with its fragments kept.
struct BoxOver {
  // Declared before box because members are initialised in this order and the box is built from
  // the list. The destructor frees the box while its fragments still exist.
  Fragments frags;
  KDL_BOX* box;
  explicit BoxOver(Bitmap& bm) : frags(bm), box(box_over(frags.list)) {}
  ~BoxOver() { rec_box_free(box); }
};

// A capital I: a stem of width 4 with a head and a foot of `arm` columns.
Bitmap letter_i(int arm, int height = 44) {
  Bitmap bm(40, height + 4);
  // With arm 14 and height 44 the stem fills columns 18 to 21 and the bars columns 13 to 26, four
  // rows each, which leaves 36 rows of bare stem. An arm of 4 matches the stem, so the letter has
  // no serifs.
  const int mid = 20;
  bm.fill(mid - 2, 2, mid + 1, height + 1);
  bm.fill(mid - arm / 2, 2, mid - arm / 2 + arm - 1, 5);
  bm.fill(mid - arm / 2, height - 2, mid - arm / 2 + arm - 1, height + 1);
  return bm;
}

TEST(FontGlyph, RunsAreRelativeToTheBoxAndThinnedAtLargeScale) {
  Bitmap bm(12, 1030);
  bm.fill(3, 2, 6, 1025);  // 1024 rows
  BoxOver b(bm);
  ASSERT_NE(b.box, nullptr);
  ASSERT_EQ(b.box->bottom - b.box->top + 1, 1024);
  const int s = font_scale_shift(1024);
  ASSERT_EQ(s, 4);
  KDL_FONT_GLYPH g{};
  ASSERT_EQ(font_glyph_runs(b.box, s, &g), 0);
  // One row in 16 is kept; rows and columns are divided by 16.
  EXPECT_EQ(g.count, 64);
  EXPECT_EQ(g.height, 64);
  for (int i = 0; i < g.count; i++) {
    EXPECT_EQ(g.runs[i].row, i);
    // The stem starts at bitmap column 3, which is also the box's left edge, so the run starts at
    // 0.
    EXPECT_EQ(g.runs[i].first, 0);
    EXPECT_EQ(g.runs[i].length, g.runs[i].end - g.runs[i].first);
  }
  KDL_FONT_STATS st{};
  font_glyph_measure(&g, 40, 60, 0, 0x063F, &st);
  // The same struct is filled again below, so its first set of runs is released here.
  font_glyph_free(&g);
  // Unscaled, every row is a run.
  ASSERT_EQ(font_glyph_runs(b.box, 0, &g), 0);
  EXPECT_EQ(g.count, 1024);
  // Width is the last column minus the first, 3 for a stem of four columns, while a run's end is
  // one past its last column.
  EXPECT_EQ(g.width, 3);
  EXPECT_EQ(g.runs[5].first, 0);
  EXPECT_EQ(g.runs[5].end, 4);
  font_glyph_free(&g);
}

TEST(FontGlyph, TheTallestOverlappingFragmentMakesTheGlyph) {
  Bitmap bm(40, 60);
  bm.fill(10, 20, 14, 50);  // stem
  bm.fill(10, 5, 14, 9);    // dot above
  BoxOver b(bm);
  ASSERT_NE(b.box, nullptr);
  KDL_FONT_GLYPH g{};
  ASSERT_EQ(font_glyph_runs(b.box, 0, &g), 0);
  // The stem has 31 rows against the dot's 5, so its runs alone form the glyph. Their rows still
  // count from the top of the whole box: 20 - 5 = 15.
  EXPECT_EQ(g.height, 31);
  EXPECT_EQ(g.runs[0].row, 15);  // rows from the box's top
  font_glyph_free(&g);
  // A box beside every fragment has no glyph.
  KDL_BOX other = *b.box;
  other.left = 20, other.right = 30;
  EXPECT_EQ(font_glyph_runs(&other, 0, &g), 1);
  EXPECT_EQ(g.count, 0);
}

TEST(FontGlyph, ARowOfManyRunsFailsTheSplitWithoutOverrun) {
  // The counts lie on both sides of the row limit. Dots one column apart make each a run of its
  // own, and the bar above keeps them in one fragment, so a single row holds all of them.
  for (int runs : {99, 100, 120}) {
    Bitmap bm(2 * runs + 8, 30);
    bm.fill(2, 2, 2 * runs + 2, 2);                          // a bar joins them
    for (int i = 0; i < runs; i++) bm.fill(2 + 2 * i, 3, 2 + 2 * i, 3);  // then `runs` dots
    bm.fill(2, 4, 5, 25);                                    // and a stem
    BoxOver b(bm);
    ASSERT_NE(b.box, nullptr);
    KDL_FONT_GLYPH g{};
    ASSERT_EQ(font_glyph_runs(b.box, 0, &g), 0);
    std::vector<KDL_FONT_PIECE> pieces(FONT_MAX_PIECES);
    // The caller supplies the storage: FONT_MAX_PIECES pieces, and a row buffer with space for the
    // glyph's full height for each piece.
    std::vector<int32_t> rows(size_t(FONT_MAX_PIECES) * size_t(g.height));
    const int np = font_stroke_pieces(&g, pieces.data(), rows.data());
    if (runs >= FONT_MAX_ROW_RUNS) EXPECT_EQ(np, -1) << runs;
    else EXPECT_GE(np, 99) << runs;  // at least 99 pieces: the glyph gives nothing
    KDL_FONT_STATS st{};
    font_glyph_measure(&g, 14, 22, 0, 0x063F, &st);
    int64_t total = 0;
    for (auto& h : st.a)
      for (int32_t v : h) total += v;
    // Whether the split fails or yields too many pieces, no histogram may receive anything from
    // this glyph.
    EXPECT_EQ(total, 0) << runs;
    font_glyph_free(&g);
  }
}

TEST(FontGlyph, PiecesOfAnIFollowHeadStemAndFoot) {
  Bitmap bm = letter_i(14);
  BoxOver b(bm);
  KDL_FONT_GLYPH g{};
  ASSERT_EQ(font_glyph_runs(b.box, 0, &g), 0);
  ASSERT_EQ(g.height, 44);
  std::vector<KDL_FONT_PIECE> pc(FONT_MAX_PIECES);
  std::vector<int32_t> rows(size_t(FONT_MAX_PIECES) * 44);
  // Pieces are numbered from the top: head 0, stem 1, foot 2. A new piece begins where the run's
  // width jumps, and the pred and succ indices link neighbours. The end row is exclusive, so the
  // stem covers rows 4 to 39.
  ASSERT_EQ(font_stroke_pieces(&g, pc.data(), rows.data()), 3);
  EXPECT_EQ(pc[0].width, 14);
  EXPECT_EQ(pc[0].row_count, 4);
  EXPECT_EQ(pc[0].succ_count, 1);
  EXPECT_EQ(pc[0].succ[0], 1);
  EXPECT_EQ(pc[1].width, 4);
  EXPECT_EQ(pc[1].first_row, 4);
  EXPECT_EQ(pc[1].end_row, 40);
  EXPECT_EQ(pc[1].pred_count, 1);
  EXPECT_EQ(pc[1].pred[0], 0);
  EXPECT_EQ(pc[1].succ[0], 2);
  EXPECT_EQ(pc[2].pred[0], 1);
  KDL_FONT_STATS st{};
  // The mask 0x0019 combines the stem bit 0x0001, the head bit 0x0008 and the foot bit 0x0010.
  font_glyph_measure(&g, 30, 44, 0, 0x0019, &st);
  EXPECT_EQ(st.a[FONT_A_HEAD_WIDTH][14], 1);
  EXPECT_EQ(st.a[FONT_A_FOOT_WIDTH][14], 1);
  EXPECT_EQ(st.a[FONT_A_FOOT_SPAN][14], 1);
  // The stem adds its slant once per row, not once per piece, so a long stem outweighs a short
  // one.
  EXPECT_EQ(st.a[FONT_A_STROKE_SLANT][64], 36);
  font_glyph_free(&g);
}

TEST(FontGlyph, FootWiderThanTheTableCountsInTheLastBin) {
  Bitmap bm(320, 50);
  bm.fill(150, 2, 153, 41);   // stem, 40 rows
  bm.fill(2, 42, 301, 45);    // a foot 300 wide
  BoxOver b(bm);
  KDL_FONT_GLYPH g{};
  ASSERT_EQ(font_glyph_runs(b.box, 0, &g), 0);
  ASSERT_EQ(g.height, 44);
  KDL_FONT_STATS st{};
  font_glyph_measure(&g, 30, 44, 0, 0x0010, &st);
  // The foot is 300 columns wide, more than the table has bins. It must still count, in the last
  // bin, rather than be lost or written past the end.
  EXPECT_EQ(st.a[FONT_A_FOOT_WIDTH][199], 1);
  EXPECT_EQ(st.a[FONT_A_FOOT_SPAN][199], 1);
  // A glyph leaning hard: the top-to-bottom bin is clamped, not counted.
  KDL_FONT_GLYPH lean{};
  // Each run is first, end, row, length and one more field left at 0. Three rows at column 0 over
  // three at column 300 give a slope far outside the table.
  KDL_FONT_RUN runs[6] = {{0, 2, 0, 2, 0},     {0, 2, 1, 2, 0},     {0, 2, 2, 2, 0},
                          {300, 302, 3, 2, 0}, {300, 302, 4, 2, 0}, {300, 302, 5, 2, 0}};
  // The glyph borrows the local array, so only g is released at the end.
  lean.runs = runs;
  lean.count = 6;
  lean.height = 6;
  KDL_FONT_STATS t{};
  font_top_bottom_slant(&lean, &t);
  for (int32_t v : t.a[FONT_A_TOP_BOTTOM]) EXPECT_EQ(v, 0);
  font_glyph_free(&g);
}

// ---- words ----

// Character tables for the test letters, set in code.
struct Tables {
  // The tables are global language data. Everything is zeroed first, so entries left by a loaded
  // language cannot leak into a test, and zeroed again on the way out.
  Tables() {
    for (int c = 0; c < 256; c++) cls_lang.char_class[c] = cls_lang.guess_class[c] = cls_lang.char_font_code[c] = 0;
    for (int c = 'a'; c <= 'z'; c++) cls_lang.char_class[c] = 0x1000, cls_lang.guess_class[c] = 0x0010;
    for (int c = 'A'; c <= 'Z'; c++) cls_lang.char_class[c] = 0x0800, cls_lang.guess_class[c] = 0x0220;
    // These tall letters are counted as ascenders, apart from the small letters and the capitals.
    for (int c : {'b', 'd', 'h', 'k', 'l'}) cls_lang.guess_class[c] = 0x2010;
    cls_lang.char_font_code[uint8_t('I')] = 0x0019;
  }
  ~Tables() {
    for (int c = 0; c < 256; c++) cls_lang.char_class[c] = cls_lang.guess_class[c] = cls_lang.char_font_code[c] = 0;
  }
};

// A word of boxes made in code: each {height, text, votes, stroke}.
struct WordBox {
  int height;
  const char* text;
  // Votes the reading already carries: 1 for serif or italic, -1 for sans or upright, 0 for none.
  int8_t serif, slant;
  uint16_t stroke = 4;
};
// Builds a word without any image. All boxes stand on row 100, ten columns wide and two apart, so
// only their heights and texts differ. The word frees its boxes, so it must not be copied.
struct Word {
  KDL_CLUSTER w{};
  std::vector<KDL_BOX*> boxes;
  explicit Word(std::initializer_list<WordBox> list, int score = 3000) {
    KDL_BOX** link = &w.boxes;
    int x = 0;
    for (const WordBox& wb : list) {
      KDL_BOX* b = rec_box_alloc();
      b->top = int16_t(100 - wb.height + 1), b->bottom = 100, b->left = int16_t(x), b->right = int16_t(x + 9);
      b->stroke = wb.stroke;
      const int8_t attr[2] = {wb.serif, wb.slant};
      rec_guess_add(b, reinterpret_cast<const uint8_t*>(wb.text), attr, score, GSRC_CLASSIFIER);
      x += 12;
      *link = b;
      link = &b->next;
      boxes.push_back(b);
    }
  }
  ~Word() { rec_box_chain_free(w.boxes); }
};

TEST(FontWord, OneCapitalTallerThanTwiceTheSmallHeightIsDropped) {
  Tables tables;
  // The heights conflict when a capital is more than twice the small height: 25 against 10 does,
  // 14 does not. A side with a single sample against two is dropped; with two on each side neither
  // can be preferred and both go.
  struct Case {
    std::initializer_list<WordBox> boxes;
    int capital_count, small_count, ascender_count;
  };
  const Case cases[] = {
      {{{10, "x", 0, 0}, {10, "o", 0, 0}, {25, "H", 0, 0}}, 0, 2, 0},   // the capital goes
      {{{10, "x", 0, 0}, {25, "H", 0, 0}, {26, "E", 0, 0}}, 2, 0, 0},   // the lone small goes
      {{{10, "x", 0, 0}, {10, "o", 0, 0}, {25, "H", 0, 0}, {25, "E", 0, 0}}, 0, 0, 0},  // both go
      {{{10, "x", 0, 0}, {14, "H", 0, 0}}, 1, 1, 0},                    // heights that fit
      {{{16, "x", 0, 0}, {16, "o", 0, 0}, {16, "l", 0, 0}}, 0, 2, 0},   // an ascender as low as x
      {{{10, "x", 0, 0}, {15, "l", 0, 0}}, 0, 1, 1},
  };
  for (const Case& c : cases) {
    Word w(c.boxes);
    KDL_FONT_CLASS t;
    font_class_init(&t);
    font_word_measure(&w.w, &t);
    EXPECT_EQ(t.capital.count, c.capital_count);
    EXPECT_EQ(t.small.count, c.small_count);
    EXPECT_EQ(t.ascender.count, c.ascender_count);
  }
}

TEST(FontWord, PitchVotesComeFromTheLineAndItsNeighbours) {
  Tables tables;
  // A proportional line votes once and its neighbours are not asked. A fixed or undecided line
  // also takes its neighbours' votes, so two fixed lines give 2, and an undecided line alone gives
  // none.
  struct Case {
    int prev, own, next;  // -1: no such line
    int fixed, proportional;
  };
  const Case cases[] = {
      {-1, SPACING_FIXED, -1, 1, 0},
      {-1, SPACING_PROPORTIONAL, SPACING_FIXED, 0, 1},  // proportional asks no neighbour
      {SPACING_FIXED, SPACING_UNDECIDED, -1, 1, 0},
      {SPACING_UNDECIDED, SPACING_UNDECIDED, SPACING_PROPORTIONAL, 0, 1},
      {SPACING_FIXED, SPACING_FIXED, -1, 2, 0},
      {-1, SPACING_UNDECIDED, -1, 0, 0},
  };
  for (const Case& c : cases) {
    KDL_LINE lines[3]{};
    KDL_LINE* line = &lines[1];
    line->size_stats.spacing = int16_t(c.own);
    // The comma joins both assignments under the if, so a missing neighbour leaves the link null.
    if (c.prev >= 0) line->prev = &lines[0], lines[0].size_stats.spacing = int16_t(c.prev);
    if (c.next >= 0) line->next = &lines[2], lines[2].size_stats.spacing = int16_t(c.next);
    Word w({{10, "x", 0, 0}});
    w.w.line = line;
    KDL_FONT_CLASS t;
    font_class_init(&t);
    font_word_measure(&w.w, &t);
    EXPECT_EQ(t.pitch_votes.first, c.fixed);
    EXPECT_EQ(t.pitch_votes.second, c.proportional);
  }
}

// A word of one I box made from a bitmap.
struct GlyphWord {
  // Declared before the box built over it. The word only borrows that box, which BoxOver frees.
  Bitmap bm;
  BoxOver b;
  KDL_CLUSTER w{};
  GlyphWord(Bitmap m, uint16_t stroke) : bm(std::move(m)), b(bm) {
    // Replaces any measured stroke, so a case can claim 40 pixels for a stem that is drawn 4 wide.
    b.box->stroke = stroke;
    rec_guess_add(b.box, reinterpret_cast<const uint8_t*>("I"), nullptr, 3000, GSRC_CLASSIFIER);
    w.boxes = b.box;
  }
  ~GlyphWord() { b.box->next = nullptr; }
};

TEST(FontWord, SerifVotesFollowTheFeetUnlessTheStrokeIsTooWide) {
  Tables tables;
  struct Case {
    int arm;
    uint16_t stroke;
    int serif, sans, total;
  };
  const Case cases[] = {
      {14, 4, 1, 0, 1},
      {4, 4, 0, 1, 1},
      {14, 40, 0, 0, 1},  // a stroke mean past 35 pixels: undecided
  };
  for (const Case& c : cases) {
    GlyphWord gw(letter_i(c.arm), c.stroke);
    KDL_FONT_CLASS t;
    font_class_init(&t);
    font_word_measure(&gw.w, &t);
    ASSERT_EQ(t.capital.count, 1);
    // The last two arguments are the number of usable readings and the height of the tallest box.
    // The heights must have been measured into t first.
    font_class_stats(&gw.w, &t, 1, 44);
    EXPECT_EQ(t.serif_votes.first, c.serif) << c.arm << " " << c.stroke;
    EXPECT_EQ(t.serif_votes.second, c.sans);
    // The total counts words judged, decided or not: the 40-pixel stroke adds 1 here but no vote
    // to either side.
    EXPECT_EQ(t.serif_votes.total, c.total);
    EXPECT_EQ(t.slant_votes.second, 1);  // an upright stem
    EXPECT_EQ(t.stroke.count, 1);
    EXPECT_EQ(t.stroke.mean, c.stroke * 1024);
  }
}

TEST(FontWord, LowBoxesAndVotedReadingsGiveNoShapeDecision) {
  Tables tables;
  // A box lower than 10 pixels: a stroke sample only.
  Bitmap low(30, 14);
  low.fill(5, 2, 8, 9);  // 8 rows
  GlyphWord lw(std::move(low), 3);
  KDL_FONT_CLASS t;
  font_class_init(&t);
  // The capital height is put in by hand, so the absence of shape votes comes from the low box and
  // not from missing heights.
  font_measure_add(&t.capital, 8);
  font_class_stats(&lw.w, &t, 1, 8);
  EXPECT_EQ(t.stroke.count, 1);
  EXPECT_EQ(t.slant_votes.total, 0);
  EXPECT_EQ(t.serif_votes.total, 0);
  // Readings carrying both votes add them directly and measure nothing.
  Word w({{20, "H", 1, 1}, {20, "E", 1, -1}, {20, "L", -1, 1}});
  font_class_init(&t);
  font_word_measure(&w.w, &t);
  font_class_stats(&w.w, &t, 3, 20);
  EXPECT_EQ(t.slant_votes.first, 2);
  EXPECT_EQ(t.slant_votes.second, 1);
  EXPECT_EQ(t.serif_votes.first, 2);
  EXPECT_EQ(t.serif_votes.second, 1);
  EXPECT_EQ(t.serif_votes.total, 3);
  EXPECT_EQ(t.stroke.count, 3);
  // No heights at all: stroke samples only, votes only from voted readings.
  Word bare({{20, "H", 0, 1}, {20, "E", 1, -1}});
  font_class_init(&t);
  // Heights were not measured here. H has a slant vote but no serif vote, and such a half-voted
  // reading counts for neither, which leaves one vote each from E.
  font_class_stats(&bare.w, &t, 2, 20);
  EXPECT_EQ(t.stroke.count, 2);
  EXPECT_EQ(t.slant_votes.total, 1);
  EXPECT_EQ(t.serif_votes.total, 1);
}

// ---- the step ----

struct Classes {
  // The class table is global, so it is emptied both before and after each test that fills it.
  Classes() { font_class_free_all(); }
  ~Classes() { font_class_free_all(); }
  // The slot must be empty: its pointer is overwritten without being freed. Tests that reuse a
  // number free the whole table in between.
  KDL_FONT_CLASS* make(int k) {
    KDL_FONT_CLASS* c = font_class_alloc();
    font_class_table[k] = c;
    return c;
  }
};

TEST(FontStep, LeadersBetweenWordsOfAClassTakeItUnmeasured) {
  Tables tables;
  Classes classes;
  KDL_FONT_CLASS* three = classes.make(3);
  classes.make(2);
  KDL_LINE line{};
  Word left({{20, "H", 0, 0}}), leader({{3, "a", 0, 0}, {3, "a", 0, 0}}), right({{20, "E", 0, 0}});
  left.w.font_class = right.w.font_class = 3;
  // Flag 0x8 marks a word that has its class; the leader must receive it together with the number.
  left.w.flags = right.w.flags = 0x8;
  leader.w.fragment_flags = 0x20;
  KDL_CLUSTER* words[3] = {&left.w, &leader.w, &right.w};
  for (int i = 0; i < 3; i++) {
    words[i]->line = &line;
    words[i]->prev = i ? words[i - 1] : nullptr;
    words[i]->next = i < 2 ? words[i + 1] : nullptr;
  }
  line.first = &left.w;
  line.last = &right.w;
  KDL_CLUSTER* slot = &leader.w;
  for (int mode : {0, 2}) {
    leader.w.flags = 0;
    leader.w.font_class = 0;
    EXPECT_EQ(font_class_step(&slot, mode), 0);
    EXPECT_EQ(leader.w.font_class, 3);
    EXPECT_EQ(leader.w.flags & 0x8u, 0x8u);
  }
  // Empty counts show that the leader took the class without adding its own 3-pixel letters to it.
  EXPECT_EQ(three->small.count, 0);
  EXPECT_EQ(three->stroke.count, 0);
  EXPECT_EQ(leader.w.font_votes[0], 0);
  // A word already done is left alone.
  leader.w.font_class = 7;
  font_class_step(&slot, 2);
  EXPECT_EQ(leader.w.font_class, 7);
}

TEST(FontStep, NeighboursAndTheLineNameTheFavouredClass) {
  KDL_LINE line{};
  KDL_CLUSTER w[4]{};
  for (int i = 0; i < 4; i++) {
    w[i].line = &line;
    w[i].prev = i ? &w[i - 1] : nullptr;
    w[i].next = i < 3 ? &w[i + 1] : nullptr;
  }
  line.first = &w[0];
  // Word 1 is the one asked about; c0 and c2 are its direct neighbours, c3 is two places on. With
  // 4 and 5 beside it the neighbours name nothing, while the line still answers 4.
  struct Case {
    int c0, c2, c3;
    uint32_t drop1;
    bool last;
    int a, line_class;
  };
  const Case cases[] = {
      {4, 4, 0, 0, false, 4, 4},
      {4, 5, 0, 0, false, 0, 4},     // neighbours disagree
      {0, 5, 0, 0, false, 5, 5},     // only one has a class
      {0, 0, 6, 0, false, 0, 6},
      {0, 0, 6, 0, true, 6, 6},      // last pass: the nearest classed word
      {4, 4, 0, CLU_DROP_CAP, false, 0, 0},
  };
  for (const Case& c : cases) {
    w[0].font_class = uint16_t(c.c0), w[2].font_class = uint16_t(c.c2), w[3].font_class = uint16_t(c.c3);
    w[1].flags = c.drop1;
    EXPECT_EQ(font_neighbour_class(&w[1], c.last), c.a);
    EXPECT_EQ(font_line_class(&w[1]), c.line_class);
  }
}

// Fills every measure with six equal samples and every vote pair with six votes for one side, so
// the means are exact. Strokes go in as pixels and are stored in 1/1024 units; the pitch is
// proportional.
KDL_FONT_CLASS measured_class(int capital, int small, int stroke, int italic, int serif) {
  KDL_FONT_CLASS c;
  font_class_init(&c);
  for (int i = 0; i < 6; i++) {
    font_measure_add(&c.capital, capital);
    font_measure_add(&c.small, small);
    font_measure_add(&c.stroke, stroke * 1024);
  }
  font_votes_add(&c.slant_votes, italic ? 6 : 0, italic ? 0 : 6, 6);
  font_votes_add(&c.serif_votes, serif ? 6 : 0, serif ? 0 : 6, 6);
  font_votes_add(&c.pitch_votes, 0, 6, 6);
  return c;
}

TEST(FontStep, TheChoiceMatchesLikeClassesAndOpensNewOnes) {
  Classes classes;
  const KDL_FONT_CLASS t = measured_class(30, 21, 4, 0, 1);
  // No class yet.
  struct First {
    // c1 is the number of boxes that support the word. Five are enough to open a class, four are
    // not, and on the last pass one will do. The number offered is the next free one, here 2.
    int c1;
    bool last;
    int want;
  } first[] = {{5, false, 2}, {4, false, 0}, {1, true, 2}};
  for (const First& f : first) {
    FONT_MATCH_ARGS m{&t, 2, f.last, f.c1, 10, 0, 0, 31, nullptr};
    EXPECT_EQ(font_class_match(&m), f.want);
  }
  KDL_FONT_CLASS weak;
  font_class_init(&weak);
  // One small height without strokes or votes is too little evidence, even with six boxes.
  font_measure_add(&weak.small, 20);
  FONT_MATCH_ARGS mw{&weak, 2, false, 6, 10, 0, 0, 31, nullptr};
  EXPECT_EQ(font_class_match(&mw), 0);
  // Class 2 like t, class 3 italic.
  *classes.make(2) = measured_class(30, 21, 4, 0, 1);
  *classes.make(3) = measured_class(30, 21, 4, 1, 1);
  struct Case {
    KDL_FONT_CLASS t;
    int c1;
    bool last;
    int want;
  };
  const Case cases[] = {
      {measured_class(30, 21, 4, 0, 1), 6, false, 2},
      {measured_class(31, 21, 4, 1, 1), 6, false, 3},
      {measured_class(30, 21, 4, 0, 0), 6, false, 4},  // sans: a new class
      {measured_class(30, 21, 4, 0, 0), 3, false, 0},  // too few boxes to open one
      {measured_class(45, 32, 4, 0, 1), 6, false, 4},  // heights 50 % apart
  };
  for (const Case& c : cases) {
    // Matching only names a number and allocates nothing, so the next free class stays 4 for every
    // row and two different rows can expect it.
    FONT_MATCH_ARGS m{&c.t, font_next_free(), c.last, c.c1, 12, 0, 0, 31, nullptr};
    EXPECT_EQ(font_class_match(&m), c.want);
  }
  // Words with fragment flag 0x1000 go to class 1.
  KDL_CLUSTER special{};
  // By its measures this word would match class 2; the fragment flag takes precedence.
  special.fragment_flags = 0x1000;
  FONT_MATCH_ARGS ms{&t, 4, false, 6, 12, 0, 0, 31, &special};
  EXPECT_EQ(font_class_match(&ms), 1);
}

TEST(FontStep, HeightsAspectScalesWithThePercentageApart) {
  KDL_FONT_CLASS k = measured_class(100, 70, 4, 0, 0);
  // Capital and small heights move together against 100 and 70. The aspect falls slowly from 1000
  // up to 18 % apart, turns negative at 19 %, and ends at -1000 for double the height.
  const struct {
    int capital, small, want;
  } cases[] = {{100, 70, 1000}, {109, 76, 777}, {118, 82, 527}, {119, 84, -27},
               {125, 88, -194}, {200, 140, -1000}};
  for (const auto& c : cases) {
    KDL_FONT_CLASS t = measured_class(c.capital, c.small, 4, 0, 0);
    EXPECT_EQ(font_cmp_heights(&t, &k, 100), c.want) << c.capital;
  }
  EXPECT_EQ(font_percent_diff(100, 109), 9);
  // A height of zero means nothing was measured and must give no difference rather than a division
  // by zero.
  EXPECT_EQ(font_percent_diff(0, 109), 0);
}

TEST(FontStep, TheWordTakesTheClassAndItsVotes) {
  Tables tables;
  Classes classes;
  KDL_LINE line{};
  GlyphWord gw(letter_i(14), 4);
  gw.w.line = &line;
  line.first = line.last = &gw.w;
  KDL_CLUSTER* slot = &gw.w;
  // The counter is shared with earlier tests, so only its increase is checked.
  const int before = eng_status_get(21);
  font_class_step(&slot, 1);  // one box, no class yet: not enough to open one
  EXPECT_EQ(gw.w.font_class, 0);
  // Mode 2 is the last pass, where a single box may open a class.
  font_class_step(&slot, 2);
  EXPECT_EQ(gw.w.font_class, 2);
  EXPECT_EQ(eng_status_get(21), before + 1);
  ASSERT_TRUE(font_class_exists(2));
  const KDL_FONT_CLASS* c = font_class_table[2];
  EXPECT_EQ(c->capital.mean, 44);
  EXPECT_EQ(c->serif_votes.first, 1);
  EXPECT_EQ(line.serif_votes, 1);
  EXPECT_EQ(line.sans_votes, 0);
  // One serif vote against none: 0 + 0 + 1 < 1 fails, so no vote is set.
  EXPECT_EQ(gw.w.font_votes[0], 0);
  // Now serif has 3 votes against 0 and 0 + 0 + 1 < 3 holds. The slant has the stem's own upright
  // vote plus these 4, so it is set to -1. Both results are also written to each reading checked
  // below.
  font_votes_add(&font_class_table[2]->serif_votes, 2, 0, 2);
  font_votes_add(&font_class_table[2]->slant_votes, 0, 4, 4);
  font_set_votes(&gw.w, 2);
  EXPECT_EQ(gw.w.font_votes[0], 1);
  EXPECT_EQ(gw.w.font_votes[1], -1);
  EXPECT_EQ(gw.b.box->guesses->attr[0], 1);
  EXPECT_EQ(gw.b.box->guesses->attr[1], -1);
}

// ---- the finish ----

TEST(FontFinish, SizesFromHeightsInPoints) {
  Classes classes;
  rec_set_resolution(300, 300);
  // A class whose capital height was never measured: 145 % of the small.
  KDL_FONT_CLASS* c = classes.make(2);
  font_measure_add(&c->small, 20);
  font_class_size(c);
  EXPECT_EQ(c->capital.mean, 29);
  EXPECT_EQ(c->ascender.mean, 29);
  EXPECT_EQ(c->size, 42);  // (0 + 42) / 1
  // Nothing measured: 30 pixels for capital and ascender.
  KDL_FONT_CLASS* e = classes.make(3);
  font_class_size(e);
  EXPECT_EQ(e->capital.count, 1);
  EXPECT_EQ(e->capital.mean, 30);
  // The missing small height follows from the assumed capital: 21 x 1.45 is 30.45.
  EXPECT_EQ(e->small.mean, 21);
  EXPECT_EQ(e->size, 44);
  // Pixels to points at 300 dpi, at least 4.
  const struct {
    int px, pt;
  } cases[] = {{18, 4}, {10, 4}, {50, 12}, {37, 9}, {0, 4}};
  // Points are pixels x 72 / 300: 50 gives 12, 37 gives 8.88, rounded to 9, and 10 gives 2.4,
  // raised to 4. Freeing the table first also ends the life of c and e above.
  for (const auto& k : cases) {
    font_class_free_all();
    KDL_FONT_CLASS* x = classes.make(2);
    x->size = int16_t(k.px);
    font_sizes_group();
    EXPECT_EQ(x->size, k.pt) << k.px;
  }
}

TEST(FontFinish, WidthsWithoutSamplesKeepTheDefaultCell) {
  Classes classes;
  rec_set_resolution(300, 300);
  struct Case {
    int w1, w2, w3;  // one sample each; 0 for none
    bool fixed;
    int32_t column;
    int pitch;
  };
  // Column widths are in 1/1000 mm: 20 pixels at 300 dpi are 1.693 mm. Pitch is characters per
  // inch, 300 / 20 = 15, and is set only for a fixed class with samples. Without samples the
  // column stays at 2540, a tenth of an inch.
  const Case cases[] = {
      {0, 0, 0, true, 2540, 0},
      {0, 0, 0, false, 2540, 0},
      {0, 0, 10, true, 1693, 15},  // 10 * 1.8 = 18, * 1.1 = 20 pixels
      {20, 0, 0, true, 1862, 14},  // 22 pixels
      {25, 20, 0, false, 2201, 0},  // (25 + 22) / 2 = 24, * 1.1 = 26 pixels
  };
  for (const Case& c : cases) {
    KDL_FONT_CLASS* x = classes.make(2);
    x->size = 40;
    if (c.w1) font_measure_add(&x->width[0], c.w1);
    if (c.w2) font_measure_add(&x->width[1], c.w2);
    if (c.w3) font_measure_add(&x->width[2], c.w3);
    if (c.fixed) font_votes_add(&x->pitch_votes, 1, 0, 1);
    font_class_widths(x);
    EXPECT_EQ(x->column_width, c.column) << c.w1 << " " << c.w3;
    EXPECT_EQ(x->pitch, c.pitch);
    EXPECT_GE(x->set_width, 50);
    EXPECT_LE(x->set_width, 200);
    font_class_free_all();
  }
  // Set width 0 gives the caller's default.
  KDL_FONT_CLASS* x = classes.make(2);
  x->set_width = 0;
  EXPECT_EQ(font_width_percent(2, 100), 100);
  x->set_width = 120;
  EXPECT_EQ(font_width_percent(2, 100), 120);
  // Class 9 does not exist, so the caller's default comes back instead of a read through a null
  // entry.
  EXPECT_EQ(font_width_percent(9, 77), 77);
}

TEST(FontFinish, GroupsBoldAndMergedClasses) {
  Classes classes;
  rec_set_resolution(300, 300);
  // Sizes 11 % apart share the first one's size.
  KDL_FONT_CLASS* a = classes.make(2);
  KDL_FONT_CLASS* b = classes.make(3);
  KDL_FONT_CLASS* c = classes.make(4);
  // In pixels, 50 and 46 are about 9 % apart and 50 and 40 are 25 %. Alone, 46 would give 11
  // points; 12 shows that it took the size of the first. 40 gives 9.6, rounded to 10.
  a->size = 50, b->size = 46, c->size = 40;
  a->capital.mean = 35, b->capital.mean = 33, c->capital.mean = 28;
  font_sizes_group();
  EXPECT_EQ(a->size, 12);
  EXPECT_EQ(b->size, 12);
  EXPECT_EQ(c->size, 10);
  // Bold: a stroke per point well above the average of the classes.
  for (KDL_FONT_CLASS* k : {a, b, c}) {
    font_measure_clear(&k->stroke);
    // Equal sizes leave the stroke as the only difference: 4, 4 and 7 pixels average 5, and only
    // the 7 stands well above that.
    k->size = 10;
  }
  for (int i = 0; i < 10; i++) {
    font_measure_add(&a->stroke, 4096);
    font_measure_add(&b->stroke, 4096);
    font_measure_add(&c->stroke, 7168);
  }
  font_bold_decide();
  EXPECT_FALSE(font_is_bold(2));
  EXPECT_FALSE(font_is_bold(3));
  EXPECT_TRUE(font_is_bold(4));
  // Classes of one size, style and name merge into the first, those the
  // page made (0xFFFF) as well as those marked 0; the bold one stays apart.
  a->flags = b->flags = FONT_SANS | FONT_UPRIGHT;
  c->flags = FONT_SANS | FONT_UPRIGHT | FONT_BOLD;
  ASSERT_EQ(a->merged_into, FONT_NOT_MERGED);
  b->merged_into = 0;
  font_classes_merge();
  // A class that stays points to itself and the others to the lowest number of their group, so two
  // classes are compared by comparing these targets.
  EXPECT_EQ(a->merged_into, 2);
  EXPECT_EQ(b->merged_into, 2);
  EXPECT_EQ(c->merged_into, 4);
  EXPECT_EQ(font_classes_differ(3, 2), 0);
  EXPECT_EQ(font_classes_differ(2, 3), 0);
  EXPECT_EQ(font_classes_differ(2, 4), 1);
  EXPECT_EQ(font_classes_differ(4, 4), 0);
  // Zero and negative numbers are not classes, so they differ even from themselves.
  EXPECT_EQ(font_classes_differ(0, 0), 1);
  EXPECT_EQ(font_classes_differ(-1, 2), 1);
}

TEST(FontFinish, DescriptionsFromVotes) {
  Classes classes;
  rec_set_resolution(300, 300);
  struct Case {
    int italic, serif, fixed;
    uint16_t flags;
    const char* name;
  };
  const Case cases[] = {
      {1, 1, 0, FONT_ITALIC | FONT_SERIF, "T"},
      {0, 0, 0, FONT_UPRIGHT | FONT_SANS, "H"},
      {0, 1, 1, FONT_UPRIGHT | FONT_SERIF | FONT_FIXED, "C"},
      {0, 0, 1, FONT_UPRIGHT | FONT_SANS | FONT_FIXED, "C"},
  };
  // One vote per question is enough to decide. Fixed pitch settles the name before serif does:
  // both fixed rows are named C.
  for (const Case& c : cases) {
    KDL_FONT_CLASS* x = classes.make(2);
    font_measure_add(&x->capital, 35);
    font_measure_add(&x->small, 24);
    font_votes_add(&x->slant_votes, c.italic, 1 - c.italic, 1);
    font_votes_add(&x->serif_votes, c.serif, 1 - c.serif, 1);
    font_votes_add(&x->pitch_votes, c.fixed, 1 - c.fixed, 1);
    font_classes_finish();
    EXPECT_EQ(x->flags, c.flags);
    EXPECT_STREQ(font_name(2), c.name);
    EXPECT_EQ(font_size_value(2), 12);
    EXPECT_EQ(font_is_fixed(2), c.fixed);
    EXPECT_EQ(font_is_italic(2), c.italic);
    EXPECT_EQ(font_flag_q(2), c.serif);
    EXPECT_EQ(font_metric_1(2), 30);  // 35 pixels: 2.96 mm
    // The small height, 24 pixels, is 2.03 mm, again given in tenths.
    EXPECT_EQ(font_metric(2, 3), 20);
    font_class_free_all();
  }
  // The table is empty by now, so a query about a missing class has to answer 0.
  EXPECT_EQ(font_is_fixed(2), 0);
  EXPECT_EQ(font_first_class(), 2);
  EXPECT_EQ(font_const_69(), 69);
}

}  // namespace

namespace {

TEST(FontSession, SessionEndFreesEveryClass) {
  font_class_free_all();
  // The baseline is taken after the table is emptied, so the difference counts exactly the twenty
  // classes made here.
  const int32_t live = mem_count_live(MEM_CAT_TRAINING);
  for (int k = 1; k <= 20; k++) ASSERT_NE(font_class_table[k] = font_class_alloc(), nullptr);
  EXPECT_EQ(mem_count_live(MEM_CAT_TRAINING), live + 20);
  tmpl_end_session();
  EXPECT_EQ(mem_count_live(MEM_CAT_TRAINING), live);
  // Freed slots must also be null, or later lookups would follow dangling pointers and the next
  // free number would not return to the first.
  for (int k = 0; k < FONT_TABLE_SIZE; k++) EXPECT_EQ(font_class_table[k], nullptr) << k;
  EXPECT_EQ(font_next_free(), FONT_FIRST_CLASS);
}

}  // namespace
