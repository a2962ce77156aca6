// Preprocessing control: resolution classes over a table of page
// resolutions, result mapping, text limits and boxes, the order and
// conditions of prep_run_steps, inversion, the header and footer strip
// search, and the start-up chain and resets.
#include <gtest/gtest.h>
#include <api/page.h>
#include <core/values.h>
#include <output/region_out.h>
#include <page/prep.h>

#include <cstring>
#include <vector>

namespace {

// A page buffer with 32 reserve rows above and below, and the widened
// descriptor copy the steps get.
struct TestPage {
  int w, h, bpr;
  std::vector<uint8_t> buf;
  KDL_PAGE_IMAGE d{};
  TestPage(int width, int height, bool complete = true, int bpr_override = 0)
      : w(width), h(height), bpr(bpr_override ? bpr_override : (width + 31) / 32 * 4) {
    buf.assign(static_cast<size_t>(bpr) * (height + 64), 0);
    d.data = buf.data();
    d.end = row(height);
    d.row = d.end;
    d.rows = height + 32 + (complete ? 32 : 0);
    d.bpr = bpr;
    d.width = width;
    d.more = complete ? 0 : 1;
  }
  uint8_t* row(int y) { return buf.data() + static_cast<size_t>(bpr) * (y + 32); }
  void set(int x, int y) { row(y)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7)); }
  void bar(int x0, int x1, int y0, int y1) {
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) set(x, y);
  }
  long ink(int y0, int y1) {
    long n = 0;
    for (int y = y0; y < y1; y++)
      for (int i = 0; i < bpr; i++) n += __builtin_popcount(row(y)[i]);
    return n;
  }
  bool reserve_clear() {
    for (int y = -32; y < 0; y++)
      for (int i = 0; i < bpr; i++)
        if (row(y)[i] || row(h + 31 - (y + 32))[i]) return false;
    return true;
  }
};

class Prep : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(eng_init_chain(), 0);
    dpi(300, 300);  // before the reset: the zone maps follow the class
    ASSERT_EQ(eng_new_page_reset(), 0);
    prep_text_limits_reset();
    eng_page_prepass = 0;
    eng_page_analysed = 1;
  }
  void TearDown() override { eng_shutdown_chain(); }
  static void dpi(int x, int y) {
    eng_page_info.x_dpi = x;
    eng_page_info.y_dpi = y;
  }
};

TEST_F(Prep, ResolutionClasses) {
  struct Case {
    int x, y, rc;
    KDL_PREP_RESOLUTION r;  // reduce_y, reduce_x, work_x, work_y, nominal_y, nominal_x
  } cases[] = {
      {204, 196, 0, {1, 1, 102, 98, 200, 200}},
      {204, 98, 0, {0, 1, 102, 98, 100, 200}},
      {98, 204, 0, {1, 0, 98, 102, 200, 100}},
      {300, 300, 0, {2, 2, 75, 75, 300, 300}},
      {400, 400, 0, {2, 2, 100, 100, 400, 400}},
      {400, 200, 0, {2, 2, 100, 50, 200, 400}},
      {200, 400, 0, {2, 2, 50, 100, 400, 200}},
      {600, 600, 0, {3, 3, 75, 75, 600, 600}},
      {100, 100, 0, {0, 0, 100, 100, 100, 100}},
      {149, 151, 0, {1, 1, 74, 75, 200, 200}},  // close, equal distances: y's class
      {290, 360, 0, {2, 2, 72, 90, 300, 300}},  // close: the nearer class
      {70, 70, 0, {0, 0, 70, 70, 100, 100}},
      {900, 900, 0, {3, 3, 112, 112, 600, 600}},
      {300, 600, -1, {9, 9, 0, 0, 600, 300}},  // not close, no accepted pair
      {69, 200, -1, {9, 9, 0, 0, 0, 0}},
      {200, 901, -1, {9, 9, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    prep_resolution = {9, 9, 9, 9, 9, 9};
    dpi(c.x, c.y);
    EXPECT_EQ(prep_normalize_resolution(), c.rc) << c.x << "x" << c.y;
    const KDL_PREP_RESOLUTION& r = prep_resolution;
    EXPECT_EQ(r.reduce_y, c.r.reduce_y) << c.x << "x" << c.y;
    EXPECT_EQ(r.reduce_x, c.r.reduce_x) << c.x << "x" << c.y;
    EXPECT_EQ(r.work_x, c.r.work_x) << c.x << "x" << c.y;
    EXPECT_EQ(r.work_y, c.r.work_y) << c.x << "x" << c.y;
    EXPECT_EQ(r.nominal_y, c.r.nominal_y) << c.x << "x" << c.y;
    EXPECT_EQ(r.nominal_x, c.r.nominal_x) << c.x << "x" << c.y;
  }
  struct Class {
    int dpi, nominal;
  } classes[] = {{70, 100},  {149, 100}, {150, 200}, {249, 200}, {250, 300},
                 {349, 300}, {350, 400}, {474, 400}, {475, 600}, {900, 600}};
  for (const auto& c : classes) EXPECT_EQ(prep_nominal_dpi(c.dpi), c.nominal) << c.dpi;
}

TEST_F(Prep, ResultsAndTheReadyFlag) {
  struct Case {
    int in, out;
  } cases[] = {{0, 0},    {-1, -810}, {-2, -130}, {-7, -250},  {-12, -600},
               {-11, -800}, {-8, -800}, {-3, -800}, {5, -800}};
  for (const auto& c : cases) {
    EXPECT_EQ(prep_map_error(c.in), c.out) << c.in;
    prep_page_ready = 7;
    EXPECT_EQ(prep_set_result(c.in), c.out) << c.in;
    EXPECT_EQ(prep_page_ready, c.in == 0 ? 1 : 0) << c.in;
  }
}

TEST_F(Prep, BoxesAgainstTheTextLimits) {
  KDL_BBOX box = {10, 13, 0, 5};  // centre 11
  EXPECT_EQ(prep_box_outside_limits(&box), 0);
  EXPECT_EQ(prep_box_outside_limits(nullptr), 0);
  prep_text_top_set(11);
  EXPECT_EQ(prep_box_outside_limits(&box), 0);
  prep_text_top_set(12);
  EXPECT_EQ(prep_box_outside_limits(&box), 1);
  EXPECT_EQ(prep_text_top_get(), 12);
  prep_text_limits_reset();
  prep_text_bottom_set(10);
  EXPECT_EQ(prep_box_outside_limits(&box), 1);
  prep_text_bottom_set(11);
  EXPECT_EQ(prep_box_outside_limits(&box), 0);
  // Signed values, halved by an arithmetic shift: (-3 + 0) >> 1 = -2.
  prep_text_limits_reset();
  prep_text_top_set(-1);
  KDL_BBOX neg = {-3, 0, 0, 5};
  EXPECT_EQ(prep_box_outside_limits(&neg), 1);
  prep_text_limits_reset();
  EXPECT_EQ(prep_text_top, -1);
  EXPECT_EQ(prep_text_bottom, 32767);
}

TEST_F(Prep, InversionCoversThePageRowsOnly) {
  TestPage p(100, 80);
  p.bar(0, 10, 0, 80);
  ASSERT_EQ(prep_run_steps(&p.d, PREP_INVERT | PREP_LARGE_ELEMENTS), 0);
  EXPECT_EQ(prep_page_ready, 1);
  EXPECT_EQ(prep_large_elements, 1);
  EXPECT_EQ(prep_first_call, 0);
  EXPECT_EQ(eng_page_analysed, 1);  // the larger-elements bit sends the page to the band passes
  EXPECT_EQ(p.ink(0, 80), long(80) * (128 - 10));  // whole bytes per row inverted
  EXPECT_TRUE(p.reserve_clear());
  ASSERT_EQ(prep_run_steps(&p.d, PREP_INVERT), 0);
  EXPECT_EQ(prep_large_elements, 0);
  EXPECT_EQ(p.ink(0, 80), long(80) * 10);
  // A page of fewer than 65 descriptor rows has nothing to invert.
  TestPage tiny(64, 8);
  EXPECT_EQ(prep_invert_page(&tiny.d), 0);  // 8 + 64 rows: 8 rows inverted
  EXPECT_EQ(tiny.ink(0, 8), 8L * 64);
  TestPage none(64, 8, false);  // 8 + 32 rows
  EXPECT_EQ(prep_invert_page(&none.d), -2);
}

TEST_F(Prep, RunStepsRefusesWithoutAReadyPageOrWithBadRows) {
  TestPage p(100, 80);
  prep_page_ready = 0;
  EXPECT_EQ(prep_run_steps(&p.d, PREP_INVERT | PREP_LARGE_ELEMENTS), -800);
  EXPECT_EQ(prep_large_elements, 1);  // set also when the call fails
  EXPECT_EQ(p.ink(0, 80), 0);
  EXPECT_EQ(prep_run_steps(&p.d, PREP_INVERT), -800);  // until a reset
  EXPECT_EQ(p.ink(0, 80), 0);
  ASSERT_EQ(eng_new_page_reset(), 0);
  EXPECT_EQ(prep_first_call, 1);
  TestPage odd(40, 80, true, 6);
  EXPECT_EQ(prep_run_steps(&odd.d, PREP_INVERT), -810);
  EXPECT_EQ(odd.ink(0, 80), 0);
  EXPECT_EQ(prep_page_ready, 0);
  EXPECT_EQ(prep_run_steps(&p.d, 0), -800);
  ASSERT_EQ(eng_page_reset_partial(), 0);
  EXPECT_EQ(prep_run_steps(&p.d, PREP_INVERT), 0);
}

// A 300-dpi page: the searched strip. Inversion runs first, so the text
// limits see a black page; the other way round they would find no ink.
TEST_F(Prep, InversionRunsBeforeTheTextLimits) {
  TestPage p(640, 1200, false);
  eng_page_prepass = 1;
  ASSERT_EQ(prep_run_steps(&p.d, PREP_TEXT_LIMITS | PREP_INVERT), 0);
  // Reduced row 1 is the first the search keeps: t = 4 - 2, top = t + 75.
  EXPECT_EQ(prep_text_top, 2 + 75);
  EXPECT_EQ(prep_text_bottom, 32767);  // the page is still arriving
}

TEST_F(Prep, TextLimitsRunOnlyWhileLoadingAndTopOnlyOnTheFirstCall) {
  TestPage p(640, 1200);
  p.bar(0, 640, 100, 104);
  prep_text_top_set(5);
  eng_page_prepass = 0;
  ASSERT_EQ(prep_run_steps(&p.d, PREP_TEXT_LIMITS), 0);
  EXPECT_EQ(prep_text_top, 5);
  ASSERT_EQ(eng_new_page_reset(), 0);
  eng_page_prepass = 1;
  ASSERT_EQ(prep_run_steps(&p.d, PREP_TEXT_LIMITS), 0);
  EXPECT_EQ(prep_text_top, 98 + 75);  // reduced row 25: t = 100 - 2
  EXPECT_EQ(prep_text_bottom, 32767);  // a blank bottom zone sets no limit
  prep_text_top_set(5);
  ASSERT_EQ(prep_run_steps(&p.d, PREP_TEXT_LIMITS), 0);  // no longer the first call
  EXPECT_EQ(prep_text_top, 5);
}

TEST_F(Prep, FooterLimitFromTheBottomZone) {
  const int rows = 1200;
  TestPage p(640, rows);
  p.bar(0, 640, rows - 50, rows - 45);
  eng_page_prepass = 1;
  prep_first_call = 0;
  ASSERT_EQ(prep_run_steps(&p.d, PREP_TEXT_LIMITS), 0);
  // Zone: the last 600 rows; the bar ends in zone row 554, reduced row 138,
  // e = 555; bottom = (height - 600) + e - 75 with height = rows + 64.
  EXPECT_EQ(prep_text_bottom, rows + 64 - 600 + 555 - 75);
  EXPECT_EQ(prep_text_top, -1);
}

TEST_F(Prep, StripsWithAboutALineOfInkAreThickenedOrCleared) {
  // 200 x 200 dpi: the fixed strip of 200 / 6 = 33 rows, thickened by 2
  // across and 3 down.
  dpi(200, 200);
  TestPage p(640, 800);
  for (int x = 0; x < 640; x += 8) p.bar(x, x + 4, 10, 14);  // dashes: 4 x 4 per 8
  const long before = p.ink(0, 33);
  eng_page_prepass = 1;
  ASSERT_EQ(prep_run_steps(&p.d, PREP_TEXT_LIMITS), 0);
  EXPECT_EQ(prep_text_top, 33);
  EXPECT_EQ(prep_text_bottom, 800 + 64 - 33 - 1);
  EXPECT_GT(p.ink(0, 33), before);
  EXPECT_EQ(p.ink(33, 800), 0);

  // With a quarter-turn flag the strip is cleared instead.
  TestPage t(640, 800);
  for (int x = 0; x < 640; x += 8) t.bar(x, x + 4, 10, 14);
  ASSERT_EQ(eng_new_page_reset(), 0);
  ASSERT_EQ(prep_run_steps(&t.d, PREP_TEXT_LIMITS | PREP_TURN_A), 0);
  EXPECT_EQ(t.ink(0, 33), 0);

  // Ink just below 1/75 of the strip is left alone; the limit still holds.
  TestPage s(640, 800);
  const long lo = 33L * 640 / 75;  // 281
  for (long i = 0; i < lo - 1; i++) s.set(static_cast<int>(i * 2 % 640), 5 + static_cast<int>(i * 2 / 640));
  const long light = s.ink(0, 33);
  ASSERT_EQ(light, lo - 1);
  ASSERT_EQ(eng_new_page_reset(), 0);
  ASSERT_EQ(prep_run_steps(&s.d, PREP_TEXT_LIMITS), 0);
  EXPECT_EQ(s.ink(0, 33), light);
  EXPECT_EQ(prep_text_top, 33);
}

TEST_F(Prep, ShortAndNarrowPagesKeepTheSearchInside) {
  for (int rows : {1, 7, 40, 300}) {
    for (int width : {32, 64, 640}) {
      TestPage p(width, rows);
      p.bar(0, width, 0, rows);
      ASSERT_EQ(eng_new_page_reset(), 0);
      eng_page_prepass = 1;
      EXPECT_EQ(prep_run_steps(&p.d, PREP_TEXT_LIMITS), 0) << rows << " " << width;
      EXPECT_TRUE(p.reserve_clear()) << rows << " " << width;
      dpi(200, 200);
      ASSERT_EQ(eng_new_page_reset(), 0);
      EXPECT_EQ(prep_run_steps(&p.d, PREP_TEXT_LIMITS), 0) << rows << " " << width;
      EXPECT_TRUE(p.reserve_clear()) << rows << " " << width;
      dpi(300, 300);
    }
  }
  TestPage p(640, 800);
  EXPECT_EQ(prep_find_text_limits(&p.d, 3, 0), 0);
}

TEST_F(Prep, StartupChainAndShutdown) {
  // SetUp ran the chain: the page is ready and the writer's tables exist.
  EXPECT_EQ(prep_page_ready, 1);
  ASSERT_NE(out_bitrun_first, nullptr);
  EXPECT_EQ(out_bitrun_first[0], 8);
  eng_shutdown_chain();
  EXPECT_EQ(out_bitrun_first, nullptr);
  EXPECT_EQ(eng_init_chain(), 0);
  EXPECT_NE(out_bitrun_first, nullptr);
}

}  // namespace
