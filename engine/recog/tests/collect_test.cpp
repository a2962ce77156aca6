// Object collection's thresholds, bands and watch: the thresholds over a
// table of resolutions against the formulas; size classes; band counts of
// a region; a cell of specks cleaned; the flush watch finding a gap.
#include <core/recparams.h>
#include <page/region.h>
#include <recog/collect.h>
#include <recog/rulestroke.h>
#include <api/page.h>

#include <cstring>

#include "recog_support.h"

namespace {

// Checks object collection from the resolution-dependent thresholds up to the classification of
// single fragments. The thresholds, bands, piece lists and large-object list are globals, so each
// test sets the resolution first and clears up what it filled. Bands are started for a region,
// filled with fragments, closed and then cleaned, in that order. The last tests cover the page
// reset and the watch that looks for a gap in the held pixels.
const bool registered = recog_env_register();

// Sets a resolution and character size range for one scope. The destructor writes fixed values,
// not the previous ones, so once an inner Sizes ends, the outer one's settings no longer hold.
struct Sizes {
  Sizes(int x, int y, int s = 5, int l = 72) {
    rec_set_resolution(uint16_t(x), uint16_t(y));
    recog_resolution.x_dpi = uint16_t(x);
    recog_resolution.y_dpi = uint16_t(y);
    recog_page_params.min_char_size = int16_t(s);
    recog_page_params.max_char_size = int16_t(l);
    // Both threshold calls come after the resolution and the size range are stored, since they
    // derive their values from them.
    rec_size_thresholds_set();
    rec_unit_thresholds_set();
  }
  ~Sizes() {
    rec_set_resolution(0, 0);
    recog_resolution.x_dpi = recog_resolution.y_dpi = 0;
    rec_fragment_set_max_height(200);
    rec_small_object_height = rec_thin_stroke_width = rec_min_segment_height = 0;
  }
};

TEST(CollectThresholds, TableOfResolutionsAgainstTheFormulas) {
  for (int x : {0, 72, 100, 150, 151, 200, 201, 240, 300, 400, 600, 1200})
    for (int y : {0, 100, 150, 200, 300, 600}) {
      Sizes page(x, y);
      const KDL_SIZE_THRESHOLDS& t = rec_size_thresholds;
      // At y = 300 this is 1500 / 152 = 9. At 200 it is 6, raised to 7 by the second floor, and at
      // 0 it is 0, raised to 3 by the first.
      int small = y * 5 / 152;
      if (y <= 150) small = std::max(small, 3);
      if (y > 150 && y <= 200) small = std::max(small, 7);
      EXPECT_EQ(t.small_object_height, small) << x << "x" << y;
      // At x = 300 this is 1500 / 288 = 5; at 200 the division gives 3 and the floor of 4 applies.
      EXPECT_EQ(t.thin_stroke_width, std::max(x * 5 / 288, 4));
      EXPECT_EQ(t.largest_char_height, 72 * y / 72);
      EXPECT_EQ(t.tall_object_height, y + y / 2);
      EXPECT_EQ(t.char_width_unit, 4 * 72 * x / 360);
      EXPECT_EQ(t.largest_object_width, 2 * (4 * 72 * x / 360));
      EXPECT_EQ(t.min_segment_height, x / 44);
      EXPECT_EQ(t.line_height_limit, std::max(y / 2, y));
      EXPECT_EQ(rec_fragment_height_limit, t.line_height_limit);
      const int U = 2 * x / 3;
      EXPECT_EQ(rec_unit_thresholds.strip, U);
      // The two divisions truncate separately and must stay apart. At x = 201, U is 134 and the
      // sum is 33 + 16 = 49, where 3 * U / 8 would give 50.
      EXPECT_EQ(rec_unit_thresholds.three_eighths, U / 4 + U / 8);
      EXPECT_EQ(rec_unit_thresholds.thirteen, 13 * U - 1);
      EXPECT_EQ(rec_unit_thresholds.rows_hundredth, y / 100);
    }
  Sizes p300(300, 300);
  const KDL_SIZE_THRESHOLDS& t = rec_size_thresholds;
  EXPECT_EQ((std::vector<int>{t.small_object_height, t.thin_stroke_width, t.largest_char_height,
                              t.tall_object_height, t.char_width_unit, t.largest_object_width}),
            (std::vector<int>{9, 5, 300, 450, 240, 480}));
  // p300 is still alive here, but the thresholds are globals, so the reference t now shows the
  // values for 200 too.
  Sizes p200(200, 200);
  EXPECT_EQ(rec_size_thresholds.small_object_height, 7);
}

TEST(CollectThresholds, SizeClasses) {
  // The class is the number of binary digits in the pixel count, held between 1 and 11: 7 is 111
  // and gives 3, 8 is 1000 and gives 4, and everything from 1024 up gives 11.
  const std::pair<uint32_t, int> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {7, 3},
                                            {8, 4}, {1023, 10}, {1024, 11}, {2047, 11}, {2048, 11},
                                            {100000, 11}};
  for (auto [p, c] : cases) EXPECT_EQ(rec_size_class(p), c) << p;
}

// A region of the given box in the store, removed at the end of the scope.
struct Region {
  int handle = -1;
  Region(int top, int bottom, int left, int right) {
    // Points are written column first, row second, while the box below goes top, bottom, left,
    // right. All four edges are inclusive.
    KDL_POINT v[4] = {{int16_t(left), int16_t(top)}, {int16_t(right), int16_t(top)},
                      {int16_t(right), int16_t(bottom)}, {int16_t(left), int16_t(bottom)}};
    KDL_POLYGON poly{4, {int16_t(top), int16_t(bottom), int16_t(left), int16_t(right)}, v};
    TAGOBJ kind{1, REG_KIND_TEXT, 0, nullptr};
    handle = region_create(REG_NEW, 1, &kind, &poly);
  }
  ~Region() {
    // A failed creation leaves no positive handle, and then there is nothing to remove.
    if (handle > 0) region_remove(handle);
  }
};

TEST(CollectBands, BandCountsAndLastRows) {
  ASSERT_EQ(region_init(), 0);
  Sizes page(300, 300);
  // At 300 dpi a band is 300 rows, and a remainder under a quarter of that, 75, joins the band
  // before it. So 374 rows make one band and 375 make two. Columns follow the same rule: 2480 is 8
  // * 300 + 80, which gives 9.
  const struct {
    int height, width, bands, columns;
  } cases[] = {{360, 100, 1, 1}, {300, 300, 1, 1}, {374, 374, 1, 1}, {375, 375, 2, 2},
               {1, 1, 1, 1}, {3000, 2480, 10, 9}};
  for (const auto& c : cases) {
    Region r(100, 100 + c.height - 1, 50, 50 + c.width - 1);
    ASSERT_GT(r.handle, 0);
    ASSERT_EQ(rec_bands_start(uint16_t(r.handle)), 0);
    EXPECT_EQ(rec_bands.count, c.bands) << c.height;
    EXPECT_EQ(rec_bands.columns, c.columns) << c.width;
    // The last band ends with the region whatever its height: 374 rows from row 100 end at row
    // 473.
    EXPECT_EQ(rec_bands.bands[rec_bands.count - 1].last_row, 100 + c.height - 1);
    if (c.bands > 1) {
      EXPECT_EQ(rec_bands.bands[0].last_row, 100 + 300 - 1);
    }
    // The buckets belong to the region just started, so they go before the next start.
    rec_segment_buckets_free();
  }
  {
    Sizes zero(0, 0);  // no division by zero
    Region r(0, 99, 0, 99);
    ASSERT_EQ(rec_bands_start(uint16_t(r.handle)), 0);
    EXPECT_GE(rec_bands.count, 1);
    rec_segment_buckets_free();
  }
}

int count_pieces(const KDL_PIECE* p) {
  int n = 0;
  for (; p; p = p->next) ++n;
  return n;
}
int count_large() {
  int n = 0;
  for (const KDL_FRAGMENT* f = rec_large_list; f; f = f->next) ++n;
  return n;
}
// True if a large object's box covers the point, edges included.
bool large_holds(int row, int col) {
  for (const KDL_FRAGMENT* f = rec_large_list; f; f = f->next)
    if (f->box.top <= row && f->box.bottom >= row && f->box.left <= col && f->box.right >= col) return true;
  return false;
}

// Builds a cleared fragment whose box edges are inclusive: top 100 with height 30 gives bottom
// 129. The fields not set here, such as flags and holes, stay zero.
KDL_FRAGMENT* fragment(int top, int left, int h, int w, uint32_t pixels, uint16_t region) {
  KDL_FRAGMENT* f = rec_fragment_alloc();
  std::memset(f, 0, sizeof *f);
  f->box = {int16_t(top), int16_t(top + h - 1), int16_t(left), int16_t(left + w - 1)};
  f->pixels = pixels;
  f->region = region;
  return f;
}

TEST(CollectBands, SpecksAreCleanedAndLettersStay) {
  ASSERT_EQ(region_init(), 0);
  Sizes page(300, 300);
  Region r(0, 599, 0, 899);
  ASSERT_EQ(rec_bands_start(uint16_t(r.handle)), 0);
  ASSERT_EQ(rec_bands.columns, 3);
  const uint16_t h = uint16_t(r.handle);
  // Column 0: 60 specks of 3 pixels beside two letters of 200: the mask
  // drops the specks. Column 1: letters only. Column 2: specks and one
  // small piece, mostly pixels of fragments under 8: speckle, all dropped.
  for (int i = 0; i < 60; ++i) rec_segment_enter(fragment(10 + i, 10 + i, 2, 2, 3, h));
  rec_segment_enter(fragment(100, 100, 30, 20, 200, h));
  rec_segment_enter(fragment(100, 130, 30, 20, 200, h));
  // Left edges 320 to 440 keep these five letters inside column 1, which spans columns 300 to 599.
  for (int i = 0; i < 5; ++i) rec_segment_enter(fragment(100, 320 + 30 * i, 30, 20, 200, h));
  for (int i = 0; i < 60; ++i) rec_segment_enter(fragment(10 + i, 610 + i, 2, 2, 3, h));
  // With this piece, column 2 holds 60 * 3 + 20 = 200 pixels, 180 of them in specks.
  rec_segment_enter(fragment(150, 700, 6, 5, 20, h));
  // Row 299 is the last row of the first band, so one band is closed.
  EXPECT_EQ(rec_bands_close(299, 1), 1);
  KDL_BAND& b = rec_bands.bands[0];
  EXPECT_TRUE(b.done);
  EXPECT_EQ(std::tuple(int(b.grid[0].noise), int(b.grid[0].mask)), std::tuple(0, 4));
  EXPECT_EQ(std::tuple(int(b.grid[1].noise), int(b.grid[1].mask)), std::tuple(0, 0));
  EXPECT_EQ(b.grid[2].noise, 1);
  // Cleaning follows the close, which has settled the noise and mask values checked above.
  rec_band_denoise(&b);
  int kept = 0;
  for (KDL_FRAGMENT* f = b.head; f; f = f->next) {
    EXPECT_EQ(f->pixels, 200u);
    EXPECT_LT(f->box.left, 600);
    ++kept;
  }
  // The two letters of column 0 and the five of column 1.
  EXPECT_EQ(kept, 7);
  rec_segment_buckets_free();
}

TEST(CollectClassify, RulesOfClassificationAsDrawnFragments) {
  ASSERT_EQ(region_init(), 0);
  Sizes page(300, 300);
  eng_page_image.width = 2480;
  rec_piece_page_setup();
  rec_piece_aux_page_setup();
  Region text(0, 3000, 0, 2400);
  Region art(0, 3000, 0, 2400);
  TAGOBJ four{2, 4, 0, nullptr};
  // Passing an existing handle and no polygon adds the attribute to the art region.
  ASSERT_GT(region_create(art.handle, 1, &four, nullptr), 0);
  const uint16_t th = uint16_t(text.handle), ah = uint16_t(art.handle);
  // A large object for the cut fragment to lie near.
  rec_large_add(fragment(1000, 1000, 400, 600, 200000, th));
  enum Outcome { ENTER, HPIECE, VPIECE, LARGE, DROP };
  // The near and far cases are measured from the large object above, whose last row is 1399: row
  // 1405 is 6 rows below it, row 2500 far away.
  struct Case {
    const char* what;
    int top, left, h, w;
    uint32_t pixels;
    uint16_t flags, holes, region;
    Outcome want;
  } cases[] = {
      {"letter", 500, 500, 40, 25, 500, 0, 0, th, ENTER},
      {"speck at the top edge", 2, 500, 1, 60, 60, 0, 0, th, DROP},
      {"the same speck lower down: a horizontal piece", 500, 500, 1, 60, 60, 0, 0, th, HPIECE},
      {"thin tall stroke: a vertical piece", 500, 500, 200, 3, 600, 0, 0, th, VPIECE},
      {"thin wide stroke: a horizontal piece", 2000, 500, 4, 400, 1600, 0, 0, th, HPIECE},
      {"many holes: large object", 500, 300, 200, 200, 20000, 0, 16, th, LARGE},
      {"15 holes: a character still", 500, 300, 200, 200, 20000, 0, 15, th, ENTER},
      {"cut, near a large object: large object", 1405, 1000, 60, 40, 1200, FRAG_CUT, 0, th, LARGE},
      {"cut, far from any: a vertical piece", 2500, 300, 60, 40, 1200, FRAG_CUT, 0, th, VPIECE},
      {"region attribute 2 at 4, tall: dropped", 500, 500, 460, 100, 20000, 0, 0, ah, DROP},
      {"region attribute 2 at 4, thin: entered", 500, 500, 200, 3, 600, 0, 0, ah, ENTER},
      {"taller than the tall-object height: large object", 500, 300, 500, 300, 60000, 0, 0, th, LARGE},
      {"wider than twice the unit: large object", 500, 300, 100, 500, 30000, 0, 0, th, LARGE},
  };
  for (const Case& c : cases) {
    // The lists keep what earlier cases put there, so a case is judged by which list grew.
    const int h0 = count_pieces(rec_pieces_h), v0 = count_pieces(rec_pieces_v);
    const int l0 = count_large();
    KDL_FRAGMENT* f = fragment(c.top, c.left, c.h, c.w, c.pixels, c.region);
    f->flags = c.flags;
    f->holes = c.holes;
    const int result = rec_classify_object(f);
    Outcome got = DROP;
    if (result == 1) {
      // A result of 1 leaves the fragment with the caller, who must free it; with the other
      // outcomes it is not touched again here.
      got = ENTER;
      rec_fragment_free(f);
    } else if (count_pieces(rec_pieces_h) > h0) {
      got = HPIECE;
    } else if (count_pieces(rec_pieces_v) > v0) {
      got = VPIECE;
    } else if (count_large() != l0 || large_holds(c.top, c.left)) {
      // A fragment may join a large object already present without raising the count, so its top
      // left corner is looked up too. For that reason the order of cases matters: a dropped
      // fragment whose corner lies under an earlier large object would be read as LARGE.
      got = LARGE;
    }
    EXPECT_EQ(got, c.want) << c.what;
  }
  rec_piece_lists_free();
  rec_piece_aux_free();
  eng_page_image.width = 0;
  // Every span is back in the pool, so the lists freed above have left none behind.
  EXPECT_EQ(span_pool.free_count, span_pool.count);
}

TEST(CollectPage, ResetSetsThePageBuilder) {
  Sizes page(300, 300);
  rec_collect_page_reset();
  EXPECT_EQ(rec_page_builder, &rec_page_fragments);
  EXPECT_EQ(rec_page_fragments.connectivity, 1u);
  EXPECT_EQ(std::pair(int(rec_page_fragments.col_noise), int(rec_page_fragments.row_noise)), std::pair(1, 1));
  EXPECT_EQ(rec_fragment_height_limit, 300);
  EXPECT_EQ(rec_small_object_height, 9);
  // The changed status shows only after the next reset: connectivity goes from 1 to 0.
  eng_status_set(23, 2);
  rec_collect_page_reset();
  EXPECT_EQ(rec_page_fragments.connectivity, 0u);
  eng_status_set(23, 0);
  rec_page_builder = nullptr;
}

TEST(CollectWatch, FindsTheGapWhenHeldPixelsFallAndRiseAgain) {
  std::memset(&rec_flush, 0, sizeof rec_flush);
  rec_flush.half_width = 100;
  // Held pixels peak at 5000 and fall to a valley of 900. The 1500 that follows is still below
  // twice the valley, 1800; 2500 is above it, so the gap is reported at index 8.
  const uint32_t held[] = {500, 2000, 5000, 4000, 2000, 1000, 900, 1500, 2500};
  int found = -1;
  for (size_t i = 0; i < sizeof held / sizeof held[0]; ++i)
    if (rec_flush_watch(int(i), held[i], 700 + int(i))) {
      found = int(i);
      break;
    }
  EXPECT_EQ(found, 8);  // above twice the valley of 900
  EXPECT_EQ(rec_flush.flush_row, 708);
  // The peak is cleared on a find, so the next gap needs a new rise and fall.
  EXPECT_EQ(rec_flush.peak, 0);
}

}  // namespace
