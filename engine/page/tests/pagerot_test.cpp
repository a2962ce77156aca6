// Page turns against a pixel-by-pixel turn of the rows, round trips of the
// quarter and half turns (also with only the smallest strip to be had), the
// refusals and failures that must leave the page as it was, the deskew of
// text lines drawn at known slopes measured by their ink centroids, the
// skew step's values and statuses, and the text direction of line frames.
#include <gtest/gtest.h>
#include <api/page.h>
#include <core/frame.h>
#include <core/host.h>
#include <core/values.h>
#include <page/pagerot.h>
#include <page/prep.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "../../pixmill/tests/paths.h"
#include "pagerot_page.h"

namespace {

constexpr double kUnitsPerRadian = 32768.0 / (2.0 * M_PI);

struct CapGuard {
  explicit CapGuard(size_t cap) { test_host_cap = cap; }
  ~CapGuard() { test_host_cap = SIZE_MAX; }
};

bool pixel(const uint8_t* data, int bpr, int x, int y) {
  return (data[size_t(y) * bpr + size_t(x >> 3)] >> (7 - (x & 7))) & 1;
}

// ---- quarter turns against the pixel oracle ----

struct TurnCase {
  int width, rows, bpr;  // bpr 0: the width's whole words
  uint32_t flag;
};

class QuarterTurn : public ::testing::TestWithParam<TurnCase> {};

// The turn of one case against the pixel oracle.
void check_turn(const TurnCase c) {
  TestPage page(c.width, c.rows, 300, 300, c.bpr, c.rows + 32);
  page.random_fill(uint32_t(c.width * 7 + c.rows), 30);
  const int rounded = (c.rows + 31) / 32 * 32;
  const int full = page.bpr * 8;
  // Dirt where the fill rows go: the turn must clear it first.
  for (int y = c.rows; y < rounded; y++) std::memset(page.row(y), 0xA5, size_t(page.bpr));
  std::vector<uint8_t> before(page.first(), page.first() + size_t(rounded) * page.bpr);
  for (int y = c.rows; y < rounded; y++) std::memset(before.data() + size_t(y) * page.bpr, 0, size_t(page.bpr));

  KDL_PAGE_IMAGE d = eng_page_image;
  ASSERT_EQ(prep_rotate_page(&d, c.flag), 0);
  EXPECT_EQ(d.width, rounded);
  EXPECT_EQ(d.bpr, rounded / 8);
  EXPECT_EQ(d.rows, full);
  EXPECT_EQ(d.x_origin, 22);
  EXPECT_EQ(d.y_origin, 11);
  EXPECT_EQ(d.end, d.data + size_t(d.rows) * d.bpr);
  EXPECT_EQ(prep_page_ready, 1);
  long wrong = 0;
  for (int y = 0; y < d.rows; y++)
    for (int x = 0; x < d.width; x++) {
      const bool expect = c.flag == PREP_TURN_A ? pixel(before.data(), page.bpr, y, rounded - 1 - x)
                                                : pixel(before.data(), page.bpr, full - 1 - y, x);
      wrong += pixel(d.data, d.bpr, x, y) != expect;
    }
  EXPECT_EQ(wrong, 0);
}

TEST_P(QuarterTurn, MatchesPixelTurnOfTheRoundedRowsOnEveryPath) {
  const TurnCase c = GetParam();
  on_every_path([c] { check_turn(c); });
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, QuarterTurn,
    ::testing::Values(TurnCase{100, 100, 0, PREP_TURN_A}, TurnCase{100, 100, 0, PREP_TURN_B},
                      TurnCase{203, 64, 0, PREP_TURN_A}, TurnCase{203, 64, 0, PREP_TURN_B},
                      TurnCase{32, 1, 0, PREP_TURN_A}, TurnCase{70, 33, 16, PREP_TURN_B},
                      TurnCase{640, 517, 0, PREP_TURN_A}, TurnCase{640, 517, 0, PREP_TURN_B}));

TEST(QuarterTurnEdges, HundredRowsClockwiseLeaveTwentyEightBlankColumnsAtTheLeft) {
  TestPage page(96, 100);
  page.box(0, 0, 95, 99);
  KDL_PAGE_IMAGE d = eng_page_image;
  ASSERT_EQ(prep_rotate_page(&d, PREP_TURN_A), 0);
  ASSERT_EQ(d.width, 128);
  ASSERT_EQ(d.rows, 96);
  for (int y = 0; y < d.rows; y++)
    for (int x = 0; x < d.width; x++) ASSERT_EQ(pixel(d.data, d.bpr, x, y), x >= 28) << x << "," << y;
}

// ---- round trips ----

struct RoundTrip {
  const char* name;
  uint32_t first, second;
};

class TurnRoundTrip : public ::testing::TestWithParam<RoundTrip> {
 protected:
  // Turns twice and compares the page rows; returns the progress calls.
  int run(size_t cap) {
    const RoundTrip c = GetParam();
    TestPage page(1000, 700, 300, 300, 0, 704);
    page.random_fill(99, 12);
    page.box(0, 0, 999, 3);
    page.box(990, 0, 999, 699);
    const std::vector<uint8_t> before = page.rows_copy();
    KDL_PAGE_IMAGE d = eng_page_image;
    const int calls = test_host_interacts[C_INTERACT_PROGRESS];
    {
      CapGuard guard(cap);
      EXPECT_EQ(prep_rotate_page(&d, c.first), 0);
      // A quarter turn makes the 704 rounded rows the width and the 1024
      // pixels of the whole rows the height; a half turn keeps both.
      const bool quarter = c.first != PREP_TURN_HALF;
      EXPECT_EQ(d.width, quarter ? 704 : 1024);
      EXPECT_EQ(d.rows, quarter ? 1024 : 704);
      EXPECT_EQ(prep_rotate_page(&d, c.second), 0);
    }
    EXPECT_EQ(d.data, page.first());
    EXPECT_EQ(d.bpr, page.bpr);
    EXPECT_EQ(d.rows, 704);
    // Back as it was, its width the whole rows' 1024 pixels.
    EXPECT_EQ(d.width, page.bpr * 8);
    EXPECT_EQ(0, std::memcmp(before.data(), page.first(), before.size()));
    for (int y = 700; y < 704; y++)
      for (int i = 0; i < page.bpr; i++) EXPECT_EQ(page.row(y)[i], 0);
    return test_host_interacts[C_INTERACT_PROGRESS] - calls;
  }
};

TEST_P(TurnRoundTrip, GivesThePageBackBitExact) { run(SIZE_MAX); }

TEST_P(TurnRoundTrip, GivesThePageBackWithOnlyTheSmallestStrip) {
  // A strip of 32 columns is 2816 bytes for the 704 rows of the first turn
  // and 4096 for the 1024 rows of the second; 64 columns would be 5632 and
  // 8192. Blocks above 5000 bytes are refused, so every strip is 32 columns.
  const int calls = run(5000);
  if (GetParam().first != PREP_TURN_HALF) {
    // A progress call per strip and one after the last, for both turns:
    // 1024 / 32 strips, then 704 / 32.
    EXPECT_EQ(calls, (1024 / 32 + 1) + (704 / 32 + 1));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Turns, TurnRoundTrip,
    ::testing::Values(RoundTrip{"ccw_cw", PREP_TURN_B, PREP_TURN_A},
                      RoundTrip{"cw_ccw", PREP_TURN_A, PREP_TURN_B},
                      RoundTrip{"half_half", PREP_TURN_HALF, PREP_TURN_HALF}),
    [](const ::testing::TestParamInfo<RoundTrip>& i) { return std::string(i.param.name); });

TEST(QuarterTurnStrips, SmallestStripsGiveTheSameTurnAsOneStrip) {
  for (uint32_t flag : {uint32_t(PREP_TURN_A), uint32_t(PREP_TURN_B)}) {
    std::vector<uint8_t> results[2];
    for (int pass = 0; pass < 2; pass++) {
      TestPage page(480, 320);
      page.random_fill(5, 40);
      KDL_PAGE_IMAGE d = eng_page_image;
      CapGuard guard(pass ? 2048 : SIZE_MAX);
      ASSERT_EQ(prep_rotate_page(&d, flag), 0);
      results[pass].assign(d.data, d.data + size_t(d.rows) * d.bpr);
    }
    EXPECT_EQ(results[0], results[1]) << flag;
  }
}

// Rows of 12, 40 and 76 bytes: the vector paths' whole vectors and tails.
TEST(HalfTurn, ReversesRowsAndPixelsAndMovesFillColumnsLeftOnEveryPath) {
  on_every_path([] {
    for (int width : {90, 310, 602}) {
      SCOPED_TRACE(width);
      const int wide = (width + 31) / 32 * 32;
      TestPage page(width, 37);
      page.random_fill(17, 35);
      std::vector<uint8_t> before = page.rows_copy();
      KDL_PAGE_IMAGE d = eng_page_image;
      ASSERT_EQ(prep_rotate_page(&d, PREP_TURN_HALF), 0);
      EXPECT_EQ(d.width, wide);
      EXPECT_EQ(d.rows, 64);
      EXPECT_EQ(d.bpr, page.bpr);
      for (int y = 0; y < 64; y++)
        for (int x = 0; x < wide; x++) {
          const int sx = wide - 1 - x, sy = 63 - y;
          const bool expect = sy < 37 && pixel(before.data(), page.bpr, sx, sy);
          ASSERT_EQ(pixel(d.data, d.bpr, x, y), expect) << x << "," << y;
        }
      for (int y = 0; y < 64; y++)
        for (int x = 0; x < wide - width; x++) EXPECT_FALSE(pixel(d.data, d.bpr, x, y));
    }
  });
}

TEST(HalfTurn, RowsLongerThanTheWidthKeepEveryPixelInThePage) {
  // 70 pixels in rows of 16 bytes: after the turn the page lies in columns
  // 58 .. 127, so the page is 128 wide, not 96.
  TestPage page(70, 40, 300, 300, 16, 64);
  page.box(0, 0, 69, 39);
  KDL_PAGE_IMAGE d = eng_page_image;
  ASSERT_EQ(prep_rotate_page(&d, PREP_TURN_HALF), 0);
  EXPECT_EQ(d.width, 128);
  long ink = 0;
  for (int y = 0; y < d.rows; y++)
    for (int x = 0; x < d.width; x++) ink += pixel(d.data, d.bpr, x, y);
  EXPECT_EQ(ink, 70 * 40);
  EXPECT_TRUE(pixel(d.data, d.bpr, 127, 63));
  EXPECT_TRUE(pixel(d.data, d.bpr, 58, 24));
}

// ---- refusals and failures ----

struct Refusal {
  const char* name;
  uint32_t flags;
  int more;
  int buffer_rows;  // rows the buffer holds from the first row (0: all)
  int expect;
};

class TurnRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(TurnRefusal, LeavesPageAndDescriptorAsTheyWere) {
  const Refusal c = GetParam();
  TestPage page(200, 90, 300, 300, 0, 96);
  page.random_fill(3, 30);
  if (c.buffer_rows) eng_page_info.buffer_size = int32_t(size_t(page.bpr) * (32 + c.buffer_rows));
  eng_page_image.more = c.more;
  const std::vector<uint8_t> before = page.rows_copy();
  KDL_PAGE_IMAGE d = eng_page_image;
  EXPECT_EQ(prep_rotate_page(&d, c.flags), c.expect);
  EXPECT_EQ(prep_page_ready, 0);
  EXPECT_EQ(0, std::memcmp(&d, &eng_page_image, sizeof d));
  EXPECT_EQ(0, std::memcmp(before.data(), page.first(), before.size()));
  prep_page_ready = 1;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TurnRefusal,
    ::testing::Values(Refusal{"two_turns", PREP_TURN_A | PREP_TURN_HALF, 0, 0, -810},
                      Refusal{"three_turns", PREP_TURN_A | PREP_TURN_B | PREP_TURN_HALF, 0, 0, -810},
                      Refusal{"more_rows_to_come", PREP_TURN_A, 1, 0, -800},
                      Refusal{"rounded_rows_do_not_fit", PREP_TURN_B, 0, 95, -800},
                      Refusal{"half_turn_does_not_fit", PREP_TURN_HALF, 0, 90, -800}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

TEST(TurnFailure, NoStripMemoryLeavesThePageAsItWas) {
  TestPage page(300, 256);
  page.random_fill(8, 25);
  const std::vector<uint8_t> before = page.rows_copy();
  for (uint32_t flag : {uint32_t(PREP_TURN_A), uint32_t(PREP_TURN_B)}) {
    KDL_PAGE_IMAGE d = eng_page_image;
    {
      CapGuard guard(512);  // not even a strip of 32 columns (1024 bytes)
      EXPECT_EQ(prep_rotate_page(&d, flag), -130);
    }
    EXPECT_EQ(0, std::memcmp(&d, &eng_page_image, sizeof d));
    EXPECT_EQ(0, std::memcmp(before.data(), page.first(), before.size()));
    prep_page_ready = 1;
  }
}

TEST(TurnFailure, NoRowBufferLeavesTheHalfTurnUndone) {
  TestPage page(4000, 64);
  page.random_fill(9, 25);
  const std::vector<uint8_t> before = page.rows_copy();
  KDL_PAGE_IMAGE d = eng_page_image;
  {
    CapGuard guard(256);  // below the 500-byte row buffer
    EXPECT_EQ(prep_rotate_page(&d, PREP_TURN_HALF), -130);
  }
  EXPECT_EQ(0, std::memcmp(&d, &eng_page_image, sizeof d));
  EXPECT_EQ(0, std::memcmp(before.data(), page.first(), before.size()));
  prep_page_ready = 1;
}

TEST(TurnWorker, RefusesOtherDirectionsAndUnturnableFrames) {
  TestPage page(64, 64);
  KDL_MARGINS none = {0, 0, 0, 0};
  KDL_FRAME* f = frame_wrap(64, 64, &none, page.first());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(prep_quarter_turn(f, 0x20), -10);
  f->rows = 40;  // not a multiple of 32
  EXPECT_EQ(prep_quarter_turn(f, PREP_TURN_DIR_CW), -10);
  frame_release(&f);
}

TEST(TurnWorker, StripWorkerOnLibraryOrderMatchesTheSwappingWorker) {
  for (int direction : {int(PREP_TURN_DIR_CW), int(PREP_TURN_DIR_CCW)}) {
    TestPage a(160, 96), b(160, 96);
    a.random_fill(12, 40);
    b.random_fill(12, 40);
    KDL_MARGINS none = {0, 0, 0, 0};
    KDL_FRAME* fa = frame_wrap(160, 96, &none, a.first());
    KDL_FRAME* fb = frame_wrap(160, 96, &none, b.first());
    frame_swap_bytes(fb);  // what a machine of status 16 = 0 would hold
    ASSERT_EQ(prep_quarter_turn_swapped(fa, direction), 0);
    ASSERT_EQ(prep_quarter_turn_strips(fb, direction), 0);
    EXPECT_EQ(fa->bytes_per_row, 12);
    EXPECT_EQ(fa->rows, 160);
    EXPECT_EQ(fa->width, 96);
    EXPECT_EQ(0, std::memcmp(a.first(), b.first(), 160 * 12));
    frame_release(&fa);
    frame_release(&fb);
  }
}

TEST(TurnWorker, ByteOrderPicksTheWorker) {
  prep_turn_fn kept = prep_quarter_turn_worker;
  EXPECT_EQ(kept, prep_quarter_turn_swapped);
  eng_status_set(16, 0);
  EXPECT_EQ(prep_rotation_init(), 0);
  EXPECT_EQ(prep_quarter_turn_worker, prep_quarter_turn_strips);
  eng_status_set(16, 2);
  EXPECT_EQ(prep_rotation_init(), -8);
  EXPECT_EQ(prep_quarter_turn_worker, prep_quarter_turn_strips);
  eng_status_set(16, 1);
  EXPECT_EQ(prep_rotation_init(), 0);
  EXPECT_EQ(prep_quarter_turn_worker, prep_quarter_turn_swapped);
}

TEST(TurnNoFlag, OnlyClearsTheFillRows) {
  TestPage page(64, 40, 300, 300, 0, 64);
  page.random_fill(1, 50);
  for (int y = 40; y < 64; y++) std::memset(page.row(y), 0xFF, size_t(page.bpr));
  const std::vector<uint8_t> before = page.rows_copy();
  KDL_PAGE_IMAGE d = eng_page_image;
  EXPECT_EQ(prep_rotate_page(&d, 0), 0);
  EXPECT_EQ(d.rows, 40);
  EXPECT_EQ(0, std::memcmp(before.data(), page.first(), before.size()));
  for (int y = 40; y < 64; y++)
    for (int i = 0; i < page.bpr; i++) EXPECT_EQ(page.row(y)[i], 0);
}

// ---- skew ----

// Text-like lines: words of character boxes along lines that rise to the
// right by `units` (1/32768 turn), 128 rows apart.
constexpr int kLineGap = 128;

void draw_text_lines(TestPage& page, int units, uint32_t seed) {
  std::mt19937 rng(seed);
  const double t = std::tan(units / kUnitsPerRadian);
  const double cx = page.width / 2.0;
  for (int base = 200; base < page.rows - 200; base += kLineGap) {
    int x = 150;
    while (x < page.width - 200) {
      const int letters = 3 + int(rng() % 6);
      for (int i = 0; i < letters && x < page.width - 200; i++) {
        const int w = 10 + int(rng() % 8), h = 18 + int(rng() % 3) * 6;
        const int y = int(std::lround(base - (x + w / 2.0 - cx) * t));
        page.box(x, y - h, x + w - 1, y - 1);
        x += w + 4;
      }
      x += 22;
    }
  }
}

// The slope of the lines from the ink centroids of each line in a window
// left and one right of the centre, in 1/32768 turn (rising to the right
// positive). The windows follow lines at `expect` units, 56 rows either way.
double measured_units(TestPage& page, int expect) {
  const double t = std::tan(expect / kUnitsPerRadian);
  const double cx = page.width / 2.0;
  const int xl0 = 3 * page.width / 10, xl1 = 4 * page.width / 10;
  const int xr0 = 6 * page.width / 10, xr1 = 7 * page.width / 10;
  double sum = 0;
  int lines = 0;
  for (int base = 200; base < page.rows - 200; base += kLineGap) {
    double y[2] = {0, 0}, n[2] = {0, 0};
    const int x0[2] = {xl0, xr0}, x1[2] = {xl1, xr1};
    for (int side = 0; side < 2; side++) {
      const int centre = int(base - 12 - ((x0[side] + x1[side]) / 2.0 - cx) * t);
      for (int row = centre - 56; row < centre + 56; row++) {
        if (row < 0 || row >= page.rows) continue;
        for (int x = x0[side]; x < x1[side]; x++)
          if (page.get(x, row)) y[side] += row, n[side]++;
      }
    }
    if (n[0] == 0 || n[1] == 0) continue;
    const double dy = y[1] / n[1] - y[0] / n[0], dx = (xr0 + xr1 - xl0 - xl1) / 2.0;
    sum += std::atan(-dy / dx) * kUnitsPerRadian;
    lines++;
  }
  return lines ? sum / lines : 1e9;
}

struct SkewCase {
  int units;
};

class Deskew : public ::testing::TestWithParam<SkewCase> {};

TEST_P(Deskew, BringsTextLinesLevel) {
  const int units = GetParam().units;
  TestPage page(1700, 1500);
  draw_text_lines(page, units, uint32_t(units + 1000));
  // The oracle sees the drawn slope.
  ASSERT_NEAR(measured_units(page, units), units, 12);
  eng_page_analysed = 1;
  ASSERT_EQ(prep_skew_step(PREP_DESKEW), 1);
  const int32_t applied = eng_status_get(10);
  EXPECT_NEAR(applied, units, 55);
  EXPECT_GT(eng_status_get(11), eng_value_get(9));
  EXPECT_EQ(eng_page_info.deskew, applied);
  EXPECT_EQ(eng_page_analysed, 0);
  EXPECT_LE(std::fabs(measured_units(page, 0)), 55.0) << "applied " << applied;
}

INSTANTIATE_TEST_SUITE_P(Slopes, Deskew,
                         ::testing::Values(SkewCase{182}, SkewCase{-182}, SkewCase{455},
                                           SkewCase{-400}, SkewCase{120}, SkewCase{800}));

TEST(SkewStep, DetectOnlyReportsAndLeavesThePage) {
  TestPage page(1700, 1500);
  draw_text_lines(page, 182, 7);
  const std::vector<uint8_t> before = page.rows_copy();
  eng_page_info.deskew = 0;
  EXPECT_EQ(prep_skew_step(PREP_SKEW_DETECT), 0);
  EXPECT_NEAR(eng_status_get(10), 182, 40);
  EXPECT_GT(eng_status_get(11), 20);
  EXPECT_EQ(eng_page_info.deskew, 0);
  EXPECT_EQ(0, std::memcmp(before.data(), page.first(), before.size()));
}

TEST(SkewStep, LevelPageChangesNothing) {
  TestPage page(1700, 1500);
  draw_text_lines(page, 0, 8);
  const std::vector<uint8_t> before = page.rows_copy();
  eng_status_set(10, 77);
  EXPECT_EQ(prep_skew_step(PREP_DESKEW | PREP_SKEW_DETECT), 0);
  EXPECT_EQ(eng_status_get(10), 0);
  EXPECT_EQ(0, std::memcmp(before.data(), page.first(), before.size()));
}

TEST(SkewStep, ConfidenceAtTheMinimumChangesNothing) {
  TestPage page(1700, 1500);
  draw_text_lines(page, 300, 13);
  prep_skew_to_lib_order();
  int32_t angle = 0, confidence = 0;
  prep_detect_skew(&angle, &confidence);
  prep_skew_from_lib_order();
  ASSERT_GT(confidence, 0);
  const std::vector<uint8_t> before = page.rows_copy();
  eng_value_set(9, confidence);  // must be exceeded, not reached
  EXPECT_EQ(prep_skew_step(PREP_DESKEW | PREP_SKEW_DETECT), 0);
  EXPECT_EQ(eng_status_get(10), 0);
  EXPECT_EQ(eng_status_get(11), confidence);
  EXPECT_EQ(0, std::memcmp(before.data(), page.first(), before.size()));
  eng_value_set(9, confidence - 1);
  EXPECT_EQ(prep_skew_step(PREP_DESKEW), 1);
  eng_value_set(9, 20);
}

TEST(SkewStep, LimitScalesWithUnequalResolutions) {
  // 300 x 150 dpi: low resolution, limit = value 8 x 150 / 300.
  TestPage page(1700, 1500, 300, 150);
  draw_text_lines(page, 300, 9);
  prep_skew_to_lib_order();
  int32_t angle = 0, confidence = 0;
  prep_detect_skew(&angle, &confidence);
  prep_skew_from_lib_order();
  ASSERT_GT(confidence, 20);
  const int32_t a = angle < 0 ? -angle : angle;
  const std::vector<uint8_t> before = page.rows_copy();
  // Half of 2|a| + 2 is above |a|: not beyond the limit.
  eng_value_set(8, 2 * a + 2);
  EXPECT_EQ(prep_skew_step(PREP_DESKEW), 0);
  EXPECT_EQ(0, std::memcmp(before.data(), page.first(), before.size()));
  // Half of 2|a| - 2 is below |a|: deskewed.
  eng_value_set(8, 2 * a - 2);
  EXPECT_EQ(prep_skew_step(PREP_DESKEW), 1);
  EXPECT_EQ(eng_status_get(10), angle);
  eng_value_set(8, 137);
}

TEST(SkewStep, FailedRotationLeavesPageAngleAndFlag) {
  // No x resolution: the rotation refuses one resolution of 0; the limit
  // must not divide by it either.
  TestPage page(1700, 1500, 0, 300);
  draw_text_lines(page, 300, 10);
  const std::vector<uint8_t> before = page.rows_copy();
  eng_page_info.deskew = 5;
  eng_page_analysed = 1;
  EXPECT_EQ(prep_skew_step(PREP_DESKEW), -1);
  EXPECT_EQ(eng_page_info.deskew, 5);
  EXPECT_EQ(eng_page_analysed, 1);
  EXPECT_EQ(eng_status_get(10), 0);
  EXPECT_EQ(0, std::memcmp(before.data(), page.first(), before.size()));
}

TEST(Deskew, AngleIsClampedTo910) {
  std::vector<uint8_t> results[2];
  const int angles[2] = {2000, 910};
  for (int i = 0; i < 2; i++) {
    TestPage page(600, 500);
    draw_text_lines(page, 0, 11);
    eng_page_info.deskew = 0;
    prep_skew_to_lib_order();
    EXPECT_EQ(prep_deskew(angles[i], 0), 0);
    prep_skew_from_lib_order();
    EXPECT_EQ(eng_page_info.deskew, 910);
    results[i] = page.rows_copy();
  }
  EXPECT_EQ(results[0], results[1]);
}

TEST(DetectSkew, SmallPagesGiveNothing) {
  for (auto [w, h] : {std::pair{127, 500}, std::pair{500, 127}}) {
    TestPage page(w, h);
    page.random_fill(2, 20);
    int32_t angle = 5, confidence = 5;
    EXPECT_EQ(prep_detect_skew(&angle, &confidence), 0);
    EXPECT_EQ(angle, 0);
    EXPECT_EQ(confidence, 0);
  }
}

TEST(DetectSkew, OuterBorderIsLeftOutAndRestored) {
  int32_t plain[2], bordered[2];
  {
    TestPage page(1200, 1000);
    draw_text_lines(page, 250, 12);
    prep_skew_to_lib_order();
    prep_detect_skew(&plain[0], &plain[1]);
    prep_skew_from_lib_order();
  }
  TestPage page(1200, 1000);
  draw_text_lines(page, 250, 12);
  // Slanted bars in the outer 32 pixels.
  for (int i = 0; i < 1000; i++) {
    page.box(i, 2 + i / 60, i + 40, 6 + i / 60);
    page.box(i + 100, 990 - i / 50, i + 140, 993 - i / 50);
  }
  page.box(0, 0, 31, 999);
  page.box(1168, 0, 1199, 999);
  const std::vector<uint8_t> before = page.rows_copy();
  prep_skew_to_lib_order();
  prep_detect_skew(&bordered[0], &bordered[1]);
  prep_skew_from_lib_order();
  EXPECT_EQ(plain[0], bordered[0]);
  EXPECT_EQ(plain[1], bordered[1]);
  EXPECT_EQ(0, std::memcmp(before.data(), page.first(), before.size()));
}

// ---- text direction ----

KDL_FRAME* line_frame(bool vertical, bool blank) {
  KDL_FRAME* f = frame_create(640, 640, &FRAME_MARGINS_LIB);
  if (!f || blank) return f;
  std::mt19937 rng(4);
  // Words of letters (4..7 pixels with 2-pixel gaps) on lines 24 pixels apart.
  for (int line = 20; line < 620; line += 24) {
    int p = 20;
    while (p < 600) {
      const int letters = 3 + int(rng() % 5);
      for (int i = 0; i < letters && p < 600; i++) {
        const int len = 4 + int(rng() % 4), thick = 8 + int(rng() % 5);
        for (int a = p; a < p + len; a++)
          for (int b = line; b < line + thick; b++) {
            if (vertical)
              frame_set_pixel(f, f->left + b, f->top + a, 1);
            else
              frame_set_pixel(f, f->left + a, f->top + b, 1);
          }
        p += len + 2;
      }
      p += 9;
    }
  }
  return f;
}

TEST(Orientation, HorizontalLinesStayVerticalLinesTurn) {
  for (bool vertical : {false, true}) {
    KDL_FRAME* f = line_frame(vertical, false);
    ASSERT_NE(f, nullptr);
    int16_t turn = -1;
    EXPECT_EQ(prep_orientation_test(f, &turn), 0);
    EXPECT_EQ(turn, vertical ? 1 : 0);
    EXPECT_EQ(eng_status_get(9), vertical ? -1 : 1);
    frame_release(&f);
  }
}

TEST(Orientation, BlankFrameIsNotTurned) {
  KDL_FRAME* f = line_frame(false, true);
  ASSERT_NE(f, nullptr);
  eng_status_set(9, -1);
  int16_t turn = -1;
  EXPECT_EQ(prep_orientation_test(f, &turn), 0);
  EXPECT_EQ(turn, 0);
  EXPECT_EQ(eng_status_get(9), 1);
  // A few specks shorter than the shortest counted run give no evidence either.
  for (int i = 0; i < 30; i++) frame_set_pixel(f, f->left + 20 * i, f->top + 13 * i, 1);
  EXPECT_EQ(prep_orientation_test(f, &turn), 0);
  EXPECT_EQ(turn, 0);
  frame_release(&f);
}

}  // namespace
