// Top-band tests: a header band drawn a tenth of an inch from the top of
// a 300 dpi page with a white gap below it is found, thickened in the page
// and set as the top text limit in every mode; bands too low, too thin or
// too close to the text below are left alone by the modes that refuse
// them; the gap narrowing; and refused memory at every allocation of the
// search, which must leave the page, the limit and value 16 untouched.
#include "split_page.h"

#include <gtest/gtest.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/values.h>
#include <page/band.h>
#include <page/blob.h>
#include <page/prep.h>
#include <page/topband.h>
#include <page/zonemap.h>

#include <vector>

namespace {

constexpr int kWidth = 2400, kRows = 3000, kDpi = 300;

// Print of 3 x 3 dots at a pitch of 6: short runs across and down.
void dots(TestPage& p, int x0, int y0, int w, int h) {
  for (int y = y0; y + 3 <= y0 + h; y += 6)
    for (int x = x0; x + 3 <= x0 + w; x += 6) p.fill(x, y, x + 2, y + 2);
}

// Body text: lines of dots 30 rows tall every 60 rows.
void body(TestPage& p, int x0, int y0, int x1, int y1) {
  for (int y = y0; y + 30 <= y1; y += 60) dots(p, x0, y, x1 - x0, 30);
}

struct SearchRun {
  std::vector<uint8_t> before;
  int32_t limit;
  int32_t value16;
};

SearchRun run_search(TestPage& page, int mode) {
  prep_text_limits_reset();
  eng_value_set(16, 0);
  EXPECT_EQ(prep_normalize_resolution(), 0);
  SearchRun r;
  r.before = page.buffer;
  KDL_FRAME* l1 = reduce_any(page, 4, 4);
  EXPECT_EQ(prep_find_top_band(l1, mode), 0);
  frame_release(&l1);
  r.limit = prep_text_top_get();
  r.value16 = eng_value_get(16);
  return r;
}

int64_t ink(const TestPage& p, int y0, int y1) {
  int64_t n = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = 0; x < p.width; ++x) n += p.get(x, y);
  return n;
}

// The header: 1/10 inch from the top, 30 rows tall, 1.5 inches wide; the
// body starts an inch below the top.
void header_page(TestPage& p, int header_top = 30, int header_w = 450, int body_top = 300) {
  dots(p, 300, header_top, header_w, 30);
  body(p, 300, body_top, 2100, 2700);
}

TEST(TopBand, HeaderIsFoundThickenedAndLimitsTheTextInEveryMode) {
  for (int mode = 1; mode <= 4; ++mode) {
    TestPage page(kWidth, kRows, kDpi, kDpi);
    header_page(page);
    const int64_t header_ink = ink(page, 0, 299);
    const SearchRun r = run_search(page, mode);
    // The limit is the band's last row: the header's bottom (row 59,
    // level-1 row 14 ends at 59) widened by half the vertical thickening.
    EXPECT_GE(r.limit, 59) << mode;
    EXPECT_LE(r.limit, 63) << mode;
    // Thickened: every dot pixel kept, more ink, and only in the band.
    EXPECT_GT(ink(page, 0, 299), header_ink * 3 / 2) << mode;
    for (int y = 0; y < kRows; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const int old = (r.before[size_t(32 + y) * size_t(page.bpr) + size_t(x / 8)] >> (7 - x % 8)) & 1;
        if (old) {
          ASSERT_EQ(page.get(x, y), 1) << mode << " " << x << "," << y;
        }
        if (y < 24 || y > r.limit) {
          ASSERT_EQ(page.get(x, y), old) << mode << " " << x << "," << y;
        }
      }
    // Mode 2 alone sets value 16.
    EXPECT_EQ(r.value16, mode == 2 ? 3 : 0) << mode;
  }
}

TEST(TopBand, PagesWithoutAHeaderBandStayAsTheyAre) {
  struct Case {
    const char* name;
    int header_top, header_h, body_top;
  } cases[] = {
      {"first 0.6 inch blank", -1, 0, 200},
      {"band of 1/16 inch", 32, 16, 300},
      {"band taller than 1/3 inch", 30, 120, 400},
  };
  for (const Case& c : cases) {
    for (int mode = 1; mode <= 4; ++mode) {
      TestPage page(kWidth, kRows, kDpi, kDpi);
      if (c.header_top >= 0) dots(page, 300, c.header_top, 450, c.header_h);
      body(page, 300, c.body_top, 2100, 2700);
      const SearchRun r = run_search(page, mode);
      EXPECT_EQ(r.limit, -1) << c.name << " mode " << mode;
      EXPECT_TRUE(page.buffer == r.before) << c.name << " mode " << mode;
      EXPECT_EQ(r.value16, 0) << c.name << " mode " << mode;
    }
  }
}

TEST(TopBand, ModesDifferOnBandsCloseToTheText) {
  // The header sits 0.3 inch above the body with the body's own margins:
  // mode 2 and mode 1 refuse it (margins alike, gap under 0.5 inch), modes
  // 3 and 4 confirm it (it starts within 0.15 inch of the top).
  for (int mode = 1; mode <= 4; ++mode) {
    TestPage page(kWidth, kRows, kDpi, kDpi);
    dots(page, 300, 30, 1800, 30);
    body(page, 300, 150, 2100, 2700);
    const SearchRun r = run_search(page, mode);
    if (mode >= 3) {
      EXPECT_GE(r.limit, 59) << mode;
    } else {
      EXPECT_EQ(r.limit, -1) << mode;
    }
  }
  // A band 0.25 inch down: mode 1 needs it within 0.2 inch; mode 3 takes
  // a wide band near the left edge.
  for (int mode : {1, 3}) {
    TestPage page(kWidth, kRows, kDpi, kDpi);
    dots(page, 90, 75, 900, 30);
    body(page, 300, 400, 2100, 2700);
    const SearchRun r = run_search(page, mode);
    if (mode == 3) {
      EXPECT_GE(r.limit, 104) << mode;
    } else {
      EXPECT_EQ(r.limit, -1) << mode;
    }
  }
}

TEST(TopBand, GapsAreNarrowedToTheirWhitestRows) {
  // Longest white runs per row; threshold 80.
  const int32_t longest[] = {10, 85, 90, 100, 100, 96, 100, 20, 100, 99, 100};
  PREP_TOP_GAP gaps[6];
  const int n = prep_top_gap_rows(longest, 11, 80, gaps);
  ASSERT_EQ(n, 2);
  // Rows 1..6: widest 100, mark 95: the first row moves past 85 and 90 to
  // row 3; the first row at or below 95 after it does not come before row
  // 6, so the gap ends there.
  EXPECT_EQ(gaps[0].first, 3);
  EXPECT_EQ(gaps[0].last, 6);
  // Rows 8..10 open at the end and close at the last row.
  EXPECT_EQ(gaps[1].first, 8);
  EXPECT_EQ(gaps[1].last, 10);
  const int32_t dip[] = {100, 100, 94, 100, 100};
  ASSERT_EQ(prep_top_gap_rows(dip, 5, 80, gaps), 1);
  EXPECT_EQ(gaps[0].first, 0);
  EXPECT_EQ(gaps[0].last, 2);
}

TEST(TopBand, RefusedMemorySkipsTheSearch) {
  TestPage page(kWidth, kRows, kDpi, kDpi);
  header_page(page);
  const std::vector<uint8_t> pristine = page.buffer;
  ASSERT_EQ(prep_normalize_resolution(), 0);
  KDL_FRAME* l1 = reduce_any(page, 4, 4);
  int skipped = 0;
  bool complete = false;
  for (int nth = 1; nth <= 2000 && !complete; ++nth) {
    std::copy(pristine.begin(), pristine.end(), page.buffer.begin());
    prep_text_limits_reset();
    eng_value_set(16, 0);
    const KDL_HOST_SCRIPT script = {nth, -1, 1};
    const int refused_before = host_script_counts()->refused;
    host_script_set(&script);
    const int live = host_script_counts()->live;
    EXPECT_EQ(prep_find_top_band(l1, 2), 0);
    const int refused = host_script_counts()->refused - refused_before;
    const int live_after = host_script_counts()->live;
    host_script_set(nullptr);
    EXPECT_LE(live_after, live) << nth;
    if (refused == 0) {
      // Past the search's last allocation: it ran through.
      EXPECT_GE(prep_text_top_get(), 59) << nth;
      EXPECT_EQ(eng_value_get(16), 3) << nth;
      complete = true;
      continue;
    }
    // Either everything happened or nothing did.
    if (page.buffer == pristine) {
      EXPECT_EQ(prep_text_top_get(), -1) << nth;
      EXPECT_EQ(eng_value_get(16), 0) << nth;
      ++skipped;
    } else {
      EXPECT_GE(prep_text_top_get(), 59) << nth;
      EXPECT_EQ(eng_value_get(16), 3) << nth;
    }
  }
  frame_release(&l1);
  EXPECT_TRUE(complete);
  EXPECT_GT(skipped, 0);
}

}  // namespace

namespace {

// A line of words of letters 30 rows tall (two stems with two bars
// between them), a word gap after every fourth letter.
void letters(TestPage& p, int x0, int y0, int w) {
  int n = 0;
  for (int x = x0; x + 10 <= x0 + w; x += ++n % 4 == 0 ? 40 : 13) {
    p.fill(x, y0, x + 1, y0 + 29);
    p.fill(x + 8, y0, x + 9, y0 + 29);
    p.fill(x + 2, y0 + 8, x + 7, y0 + 10);
    p.fill(x + 2, y0 + 19, x + 7, y0 + 21);
  }
}

// The band driver runs the search: with PREP_TEXT_LIMITS on the header
// page the limit comes out as in the direct call; with PREP_BLOB_MODE on
// a page of squares (blob class 1) value 16 becomes 3.
TEST(TopBand, BandDriverRunsTheSearchAndTheBlobClass) {
  struct Case {
    uint32_t flags;
    bool squares;
    int32_t limit_min, limit_max, value16;
  } cases[] = {
      {PREP_TEXT_LIMITS, false, 59, 63, 0},
      {PREP_TEXT_LIMITS | PREP_BLOB_MODE, false, 59, 63, 0},
      {PREP_BLOB_VALUE, true, -1, -1, 3},
      {0, true, -1, -1, 0},
  };
  for (const Case& c : cases) {
    TestPage page(kWidth, kRows, kDpi, kDpi);
    if (c.squares) {
      for (int y = 320; y < kRows - 320; y += 24)
        for (int x = 320; x < kWidth - 320; x += 24) page.fill(x, y, x + 9, y + 9);
    } else {
      // Header and body of letters: dots would read as a halftone
      // picture and leave the level-1 page before the search.
      letters(page, 300, 30, 450);
      for (int y = 300; y + 30 <= 2700; y += 60) letters(page, 300, y, 1800);
    }
    prep_text_limits_reset();
    prep_blob_class_reset();
    eng_value_set(16, 0);
    ASSERT_EQ(prep_bands_reset(), 0);
    ASSERT_EQ(zone_maps_create(), 0);
    KDL_PAGE_IMAGE wide = eng_page_image;
    wide.data -= 32 * size_t(page.bpr);
    wide.rows += 64;
    ASSERT_EQ(prep_run_band_passes(&wide, c.flags, 0), 0) << c.flags;
    EXPECT_GE(prep_text_top_get(), c.limit_min) << c.flags;
    EXPECT_LE(prep_text_top_get(), c.limit_max) << c.flags;
    EXPECT_EQ(eng_value_get(16), c.value16) << c.flags;
    prep_band_frames_free();
  }
}

}  // namespace
