// Measures and units: conversions, fitting, the session lists and the
// reference counts a release leaves.
#include "format_support.h"

#include <cstring>
#include <random>

namespace {

// Adds the samples in the order given, which matters for kind 7, where the first one fixes the
// range. The caller owns the result and hands it to fa_permfz_free.
KDL_PERMFZ* measure(int kind, int font, std::initializer_list<int16_t> samples) {
  KDL_PERMFZ* m = fa_permfz_new(kind, font);
  for (int16_t v : samples) fa_permfz_add(v, m);
  return m;
}

TEST(Measures, UnitsByCase) {
  session_begin();
  KDL_PERMFZ m{};
  // xavg holds the sum of the samples, not their mean. The mean is rounded to nearest: 10 over 3
  // gives 3, and 3 over 2 gives 2. With no samples or no measure the answer is -2, so a negative
  // mean signals that there is nothing to compare.
  m.count = 3, m.xavg = 10;
  EXPECT_EQ(fa_mean(&m), 3);
  m.count = 2, m.xavg = 3;
  EXPECT_EQ(fa_mean(&m), 2);
  m.count = 0;
  EXPECT_EQ(fa_mean(&m), -2);
  EXPECT_EQ(fa_mean(nullptr), -2);
  // The expected numbers follow from a column width of 2540, where a cell is 25.4 units wide: 254
  // units make 10 cells, so 40 quarters or 20 halves.
  EXPECT_EQ(fa_to_quarter_cells(254, &fa_fonts[0]), 40);
  EXPECT_EQ(fa_to_quarter_cells(254, &fa_fonts[9]), 40);  // an empty entry
  EXPECT_EQ(fa_to_half_cells(254, &fa_fonts[0]), 20);
  EXPECT_EQ(fa_to_half_cells(254, &fa_fonts[9]), 20);
  EXPECT_EQ(fa_to_points(254), 72);
  EXPECT_EQ(fa_to_points(10), 3);
  // Sixteen quarters are 4 cells, or 101.6 units, and the result is cut to 101 rather than rounded
  // up.
  EXPECT_EQ(fa_quarter_cells_to_len(16, 70), 101);
  EXPECT_EQ(fa_quarter_cells_to_len(16, 0), 101);
  EXPECT_EQ(fa_quarters_of(41, 41), 4);
  EXPECT_EQ(fa_quarters_of(41, 0), 4);
  EXPECT_EQ(fa_to_halves(41, -1), 1);
  EXPECT_EQ(fa_to_halves(30, 41), 1);
  EXPECT_EQ(fa_quarter_mul(10, 6), 15);
  // A column width of 0 or less is taken as 2540 and stored.
  fa_fonts[4].column_width = 0;
  EXPECT_EQ(fa_to_quarter_cells(254, &fa_fonts[4]), 40);
  EXPECT_EQ(fa_fonts[4].column_width, 2540);
  // A negative width takes the same path as zero, here reached through the half cell conversion.
  fa_fonts[4].column_width = -7;
  EXPECT_EQ(fa_to_half_cells(254, &fa_fonts[4]), 20);
}

TEST(Measures, FittingUnderNormalAndWideTolerance) {
  session_begin();
  // One sample of 1000 puts the limits in plain sight: 34 either way fits normally and 35 does
  // not, while the wide setting accepts 73 and refuses 74.
  KDL_PERMFZ* m = measure(1, 0, {1000});
  struct Case {
    int16_t v;
    int normal, wide;
  } cases[] = {{1000, 1, 1}, {1034, 1, 1}, {1035, 0, 1}, {1073, 0, 1}, {1074, 0, 0},
               {966, 1, 1},  {965, 0, 1},  {927, 0, 1},  {926, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(fa_permfz_fits(c.v, m), c.normal) << c.v;
    fa_tolerance_wide();
    EXPECT_EQ(fa_permfz_fits(c.v, m), c.wide) << c.v;
    // The tolerance is shared state that outlives the call, so it goes back to normal before the
    // next case makes its first check.
    fa_tolerance_normal();
  }
  fa_permfz_free(m);
}

// Fitting is a trial: the measure stays as it was, whatever the value.
TEST(Measures, FittingNeverChangesTheMeasure) {
  session_begin();
  // The fixed seed makes every run draw the same sequence, so a failing round can be repeated.
  std::mt19937 rng(5);
  for (int i = 0; i < 2000; ++i) {
    int kind = int(rng() % 8);
    KDL_PERMFZ* m = measure(kind, int(rng() % 3) - 1, {int16_t(rng() % 3000), int16_t(rng() % 3000)});
    KDL_PERMFZ before = *m;
    // The trial value spans the whole int16_t range, -32768 to 32767, though the samples stay
    // between 0 and 2999.
    fa_permfz_fits(int16_t(int(rng() % 65536) - 32768), m);
    EXPECT_EQ(memcmp(&before, m, sizeof before), 0);
    fa_permfz_free(m);
  }
}

TEST(Measures, KindSevenKeepsItsFirstRange) {
  session_begin();
  KDL_PERMFZ* m = measure(7, 0, {500, 300, 900});
  // Later samples leave mn and mx at 500 but still enter the totals: three samples, with 500 + 300
  // + 900 = 1700 in xavg.
  EXPECT_EQ(m->mn, 500);
  EXPECT_EQ(m->mx, 500);
  EXPECT_EQ(m->count, 3);
  EXPECT_EQ(m->xavg, 1700);
  KDL_PERMFZ* a = measure(7, 0, {500});
  KDL_PERMFZ* b = measure(7, 0, {500});
  // Both measures hold the same single sample, so only u can make them differ.
  a->u = 1, b->u = 2;
  EXPECT_EQ(fa_permfz_similar(a, b), 0);  // different tab types
  b->u = 1;
  EXPECT_EQ(fa_permfz_similar(a, b), 1);
  fa_permfz_free(m), fa_permfz_free(a), fa_permfz_free(b);
}

TEST(Measures, SimilarityByCase) {
  session_begin();
  // Copying font 0 first leaves the column width as the one difference between the two fonts.
  fa_fonts[2] = fa_fonts[0];
  fa_fonts[2].column_width = 5080;  // twice as wide: cells 51 against 25
  KDL_PERMFZ* a = measure(1, 0, {1000});
  KDL_PERMFZ* b = measure(1, 0, {1020});
  KDL_PERMFZ* wide = measure(1, 2, {1000});
  KDL_PERMFZ* far = measure(1, 0, {1100});
  KDL_PERMFZ* empty = fa_permfz_new(1, 0);
  KDL_PERMFZ* right = measure(4, 0, {10});
  EXPECT_EQ(fa_permfz_similar(a, b), 1);
  EXPECT_EQ(fa_permfz_similar(a, far), 0);
  EXPECT_EQ(fa_permfz_similar(a, wide), 0);  // font sizes too far apart
  EXPECT_EQ(fa_permfz_similar(a, empty), 1);  // no samples: negative mean
  EXPECT_EQ(fa_permfz_similar(a, nullptr), 1);
  EXPECT_EQ(fa_permfz_similar(right, far), 1);  // kinds 4 and 5 always
  for (KDL_PERMFZ* m : {a, b, wide, far, empty, right}) fa_permfz_free(m);
}

// Counts the measures of one session list by following link from its head to null; an empty list
// gives 0.
int listed(int list) {
  int n = 0;
  for (KDL_PERMFZ* m = doc_info.measure_lists[list]; m; m = m->link) ++n;
  return n;
}

TEST(Measures, SessionListsAndReleases) {
  session_begin();
  KDL_PERMFZ* g = fa_permfz_get(1000, 2, 0);
  EXPECT_EQ(g->perm_refs, 0);
  // A get that finds a fitting measure returns it and adds the sample to it, so the count rises to
  // 2. The sample 1500 lies too far off and starts a second measure in the same list.
  EXPECT_EQ(fa_permfz_get(1010, 1, 0), g);  // kinds 1-3 share list 2
  EXPECT_EQ(g->count, 2);
  EXPECT_NE(fa_permfz_get(1500, 3, 0), g);
  EXPECT_EQ(listed(2), 2);
  EXPECT_EQ(fa_permfz_find(1005, 1, 0), g);
  EXPECT_EQ(fa_permfz_find(1005, 1, 3), nullptr);  // another font
  // The last page-local reference of a listed measure with no permanent
  // reference: unlinked and freed.
  auto* d = static_cast<KDL_PPD*>(fa_alloc(sizeof(KDL_PPD)));
  fa_ppd_init_local(d, FA_NORMAL);
  d->primfont = 0;
  d->ppdfz[2] = g;
  // The reference is set up by hand, in the slot and in the count, so that the release below takes
  // page_refs from 1 to 0.
  g->page_refs = 1;
  // Taken after d is allocated, so the expected drop of one is the measure alone.
  const int before = pool_live(fa_pool_misc());
  fa_ppd_slot_release(d, 2);
  EXPECT_EQ(listed(2), 1);
  EXPECT_EQ(pool_live(fa_pool_misc()), before - 1);
  mem_free(d);
  // This shortcut points into the list about to be emptied. The reset has to clear it too, or it
  // would be left pointing at a freed measure.
  doc_info.cfz_bpvsp = doc_info.measure_lists[2];
  fa_permfz_reset();
  EXPECT_EQ(listed(2), 0);
  EXPECT_EQ(doc_info.cfz_bpvsp, nullptr);
}

TEST(Measures, IntervalsAndRightEnds) {
  session_begin();
  auto* d = static_cast<KDL_PPD*>(fa_alloc(sizeof(KDL_PPD)));
  fa_ppd_init_local(d, FA_NORMAL);
  d->primfont = 0;
  fa_ppd_add_right_end(900, 950, d);
  // The second call widens the range of first values to 880..900 but leaves u at 950, the smaller
  // of the second values. Both samples share the one measure in slot 5, which counts a single page
  // reference.
  fa_ppd_add_right_end(880, 990, d);
  KDL_PERMFZ* m = d->ppdfz[5];
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->mn, 880);
  EXPECT_EQ(m->mx, 900);
  EXPECT_EQ(m->u, 950);
  EXPECT_EQ(m->count, 2);
  EXPECT_EQ(m->page_refs, 1);
  int16_t lo, hi;
  // The interval runs from mx to u, here 900 to 950, which is the stretch common to both pairs
  // added.
  fa_interval_of(m, &lo, &hi);
  EXPECT_EQ(lo, 900);
  EXPECT_EQ(hi, 950);
  EXPECT_EQ(fa_interval_near(1000, 1050, m), 1);  // 50 < 101
  // The gap between the intervals must stay below 101. On the right 1050 - 950 = 100 passes and
  // 101 fails; on the left 900 - 800 = 100 passes and 900 - 799 = 101 fails.
  EXPECT_EQ(fa_interval_near(1050, 1100, m), 1);
  EXPECT_EQ(fa_interval_near(1051, 1100, m), 0);
  EXPECT_EQ(fa_interval_near(700, 799, m), 0);
  EXPECT_EQ(fa_interval_near(700, 800, m), 1);
  fa_ppd_free(d);
}

}  // namespace
