// Band driver, cleanup and band worker tests: the cleanup pass against the
// same three operations on the whole page; the level frames of every
// resolution class against block reductions written the slow way; pages
// delivered in pieces against the same page in one; band cuts; the run
// histogram against a pixel-run count; refused memory in the middle of a
// page.
#include <gtest/gtest.h>
#include <pixmill/simd.h>
#include <api/page.h>
#include <core/frame.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/morph.h>
#include <core/reduce.h>
#include <core/runs.h>
#include <core/selem.h>
#include <core/values.h>
#include <page/region.h>
#include <page/band.h>
#include <page/pagetest.h>
#include <page/prep.h>

#include <cstring>
#include <random>
#include <vector>

#include "page_support.h"

namespace {

const auto* env = page_env_register({PAGE_ENV_TEMPIP | PAGE_ENV_MORPH | PAGE_ENV_BAND_FRAMES});

// A plain bit grid.
struct Grid {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  Grid() = default;
  Grid(int w_, int h_) : w(w_), h(h_), px(size_t(w_) * h_, 0) {}
  uint8_t at(int x, int y) const {
    return x >= 0 && y >= 0 && x < w && y < h ? px[size_t(y) * w + x] : 0;
  }
  void set(int x, int y, int v) { px[size_t(y) * w + x] = uint8_t(v != 0); }
  bool operator==(const Grid& o) const { return w == o.w && h == o.h && px == o.px; }
};

Grid grid_of(const KDL_FRAME* f) {
  Grid g(f->width, f->height);
  for (int y = 0; y < f->height; ++y)
    for (int x = 0; x < f->width; ++x) g.set(x, y, frame_pixel(f, x, y));
  return g;
}

// Block OR by fx x fy (the level-1 reductions).
Grid block_or(const Grid& g, int fx, int fy, int w, int h) {
  Grid r(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int v = 0;
      for (int j = 0; j < fy && !v; ++j)
        for (int i = 0; i < fx && !v; ++i) v = g.at(x * fx + i, y * fy + j);
      r.set(x, y, v);
    }
  return r;
}

// Rank reduction by 2: set when at least t of the 2 x 2 cell are set.
Grid rank2(const Grid& g, int t) {
  Grid r(g.w / 2, g.h / 2);
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x) {
      const int n = g.at(2 * x, 2 * y) + g.at(2 * x + 1, 2 * y) + g.at(2 * x, 2 * y + 1) +
                    g.at(2 * x + 1, 2 * y + 1);
      r.set(x, y, n >= t);
    }
  return r;
}

// The page rows as a grid.
Grid page_grid(PageBuffer& p) {
  Grid g(p.width(), p.height);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width(); ++x) g.set(x, y, (p.row(y)[x / 8] >> (7 - x % 8)) & 1);
  return g;
}

// Text-like ink: strokes and bars of several sizes and a few specks.
void draw_text(PageBuffer& p, uint32_t seed, int from_row = 0) {
  std::mt19937 rng(seed);
  const int w = p.width(), h = p.height;
  if (from_row >= h) return;
  const int n = (h - from_row) * w / 400;
  for (int i = 0; i < n; ++i) {
    const int bw = 1 + int(rng() % 9), bh = 1 + int(rng() % 7);
    const int x0 = int(rng() % w), y0 = from_row + int(rng() % (h - from_row));
    for (int y = y0; y < y0 + bh && y < h; ++y)
      for (int x = x0; x < x0 + bw && x < w; ++x) p.set(x, y);
  }
}

struct Resolution {
  int x, y;
  int fx, fy;  // level-1 factors
};
const Resolution classes[] = {
    {100, 100, 1, 1}, {200, 100, 2, 1}, {100, 200, 1, 2}, {200, 200, 2, 2}, {300, 300, 4, 4},
    {400, 400, 4, 4}, {400, 200, 4, 4}, {200, 400, 4, 4}, {600, 600, 8, 8},
};

// ---- cleanup ----

// Page rows from..to - 1 of src arrive in p; with the last row the white
// bottom reserve comes too.
void arrive(PageBuffer& src, PageBuffer& p, int from, int to) {
  std::memcpy(p.row(from), src.row(from), size_t(to - from) * p.bpr);
  if (to == p.height) std::memset(p.row(p.height), 0, size_t(32) * p.bpr);
}

// The cleanup's dilation, erosion and second dilation elements of each
// resolution class, written out here rather than taken from the engine.
struct CleanElements {
  KDL_SELEM *dilate, *erode, *dilate2;
};
CleanElements clean_elements(int x, int y) {
  struct Row {
    int x, y;
    CleanElements e;
  };
  const Row rows[] = {
      {100, 100, {selem_dot, selem_dot, selem_box2}},
      {200, 200, {selem_box2, selem_box2, selem_cross3}},
      {300, 300, {selem_box3, selem_box2, selem_round4}},
      {400, 400, {selem_box3, selem_box2, selem_round4}},
      {600, 600, {selem_box5, selem_box3, selem_disc6}},
      {200, 100, {selem_hline3, selem_hline3, selem_cross3}},
      {100, 200, {selem_vlines[3], selem_vlines[3], selem_cross3}},
      {400, 200, {selem_rect4x2, selem_cross3, selem_round4x3}},
      {200, 400, {selem_rect2x4, selem_cross3, selem_round3x4}},
  };
  for (const Row& r : rows)
    if (r.x == x && r.y == y) return r.e;
  return {selem_dot, selem_dot, selem_dot};
}

// The three operations on the whole descriptor area at once, by the
// elements of the x by y class.
Grid clean_whole(PageBuffer& p, int x, int y) {
  const int rows = p.height + 64;
  const KDL_MARGINS bare = {0, 0, 0, 0};
  KDL_FRAME* a = frame_from_rows(p.width(), rows, &bare, p.buf.data(), p.bpr);
  KDL_FRAME* b = frame_create(p.width(), rows, &bare);
  const CleanElements e = clean_elements(x, y);
  EXPECT_NE(e.dilate, nullptr);
  EXPECT_NE(e.erode, nullptr);
  EXPECT_EQ(frame_dilate(a, b, e.dilate), 0);
  EXPECT_EQ(frame_erode(b, a, e.erode), 0);
  EXPECT_EQ(frame_dilate(a, b, e.dilate2), 0);
  Grid g = grid_of(b);
  frame_release(&a);
  frame_release(&b);
  return g;
}

Grid descriptor_grid(PageBuffer& p) {
  const KDL_MARGINS bare = {0, 0, 0, 0};
  KDL_FRAME* a = frame_from_rows(p.width(), p.height + 64, &bare, p.buf.data(), p.bpr);
  Grid g = grid_of(a);
  frame_release(&a);
  return g;
}

TEST(CleanupBands, EqualsWholePageForEveryClassAndHeight) {
  // 1..95 rows: shorter than the smallest band; 448 + 64 = 512: one band;
  // 936 + 64 = 1000: two bands (the second 520 rows); 1036 + 64 = 1100:
  // three bands, the last 140 rows; 1400: a last band of 513..575 rows.
  const int heights[] = {1, 20, 31, 40, 95, 448, 936, 1036, 1400};
  for (const Resolution& r : classes) {
    for (int h : heights) {
      SCOPED_TRACE(testing::Message() << r.x << "x" << r.y << " rows " << h);
      PageBuffer p(12, h);
      draw_text(p, uint32_t(h * 7 + r.x));
      band_new_page(r.x, r.y, h);
      const Grid want = clean_whole(p, r.x, r.y);
      KDL_PAGE_IMAGE d = p.descriptor(h);
      ASSERT_EQ(prep_clean_bands(&d), 0);
      EXPECT_TRUE(descriptor_grid(p) == want);
      EXPECT_EQ(prep_clean_first, 1);
    }
  }
}

TEST(CleanupBands, PiecesGiveTheSamePageAsOneCall) {
  // Rows that have not arrived hold junk, so reading ahead shows.
  const int h = 1700;
  const int cuts[][3] = {{h, 0, 0}, {300, h, 0}, {517, 1030, h}, {5, 600, h}};
  Grid want;
  for (const auto& cut : cuts) {
    PageBuffer src(16, h);
    draw_text(src, 99);
    PageBuffer p(16, h);
    std::memset(p.buf.data(), 0xA5, p.buf.size());
    std::memset(p.buf.data(), 0, size_t(32) * p.bpr);  // the white top frame
    band_new_page(300, 300, h);
    int present = 0;
    for (int c : cut) {
      if (c == 0) break;
      arrive(src, p, present, c);
      present = c;
      KDL_PAGE_IMAGE d = p.descriptor(present);
      ASSERT_EQ(prep_clean_bands(&d), 0);
    }
    const Grid got = descriptor_grid(p);
    if (cut[1] == 0) {
      want = clean_whole(src, 300, 300);
      EXPECT_TRUE(got == want);
    } else {
      EXPECT_TRUE(got == want) << "cut at " << cut[0];
    }
  }
}

TEST(CleanupBands, RefusedAndRefusingCases) {
  PageBuffer p(8, 100);
  draw_text(p, 5);
  const std::vector<uint8_t> before = p.buf;
  band_new_page(300, 600, 100);  // classes 300 and 600: refused
  KDL_PAGE_IMAGE d = p.descriptor(100);
  EXPECT_EQ(prep_clean_bands(&d), -1);
  EXPECT_EQ(p.buf, before);
  band_new_page(300, 300, 100);
  const KDL_HOST_SCRIPT refuse = {1, -1, 1};
  host_script_set(&refuse);
  const int rc = prep_clean_bands(&d);
  host_script_set(nullptr);
  EXPECT_EQ(rc, -2);
  EXPECT_EQ(p.buf, before);
}

// ---- the band driver ----

// What a run leaves for inspection.
struct Levels {
  Grid l1, l2, light, dense;
  std::vector<Grid> masks;
  bool operator==(const Levels& o) const {
    return l1 == o.l1 && l2 == o.l2 && light == o.light && dense == o.dense &&
           masks == o.masks;
  }
};
Levels seen;
void inspect() {
  seen.l1 = grid_of(prep_page_l1);
  seen.l2 = grid_of(prep_page_l2);
  seen.light = grid_of(prep_light_l3);
  seen.dense = grid_of(prep_dense_l3);
  seen.masks.clear();
  for (KDL_FRAME* f : {prep_text_mask, prep_text_mask2, prep_picture_mask, prep_hline_mask,
                       prep_vline_mask})
    seen.masks.push_back(grid_of(f));
}

struct InspectScope {
  InspectScope() { prep_band_inspect = inspect; }
  ~InspectScope() { prep_band_inspect = nullptr; }
};

// Runs the driver over the page delivered up to each cut; the last cut is
// the page height.
int run_pieces(PageBuffer& src, PageBuffer& p, std::initializer_list<int> cuts,
               uint32_t flags = 0x4) {
  int present = 0, rc = 0;
  for (int c : cuts) {
    arrive(src, p, present, c);
    present = c;
    KDL_PAGE_IMAGE d = p.descriptor(present);
    rc = prep_run_band_passes(&d, flags, 0);
    if (rc != 0) return rc;
  }
  return rc;
}

PageBuffer junk_page(int bpr, int h) {
  PageBuffer p(bpr, h);
  std::memset(p.buf.data(), 0x5A, p.buf.size());
  std::memset(p.buf.data(), 0, size_t(32) * bpr);
  return p;
}

TEST(BandDriver, LevelFramesMatchBlockReductionsForEveryClass) {
  InspectScope scope;
  enum Mode { BLANK_FIRST_BAND, FULL, LARGE_ELEMENTS };
  for (const Resolution& r : classes) {
    for (Mode mode : {BLANK_FIRST_BAND, FULL, LARGE_ELEMENTS}) {
      SCOPED_TRACE(testing::Message() << r.x << "x" << r.y << " mode " << mode);
      const int h = 1100;
      PageBuffer p(16, h);
      draw_text(p, uint32_t(r.x + r.y), mode == BLANK_FIRST_BAND ? 520 : 0);
      const Grid original = page_grid(p);
      prep_large_elements = mode == LARGE_ELEMENTS ? 1 : 0;
      band_new_page(r.x, r.y, h);
      KDL_PAGE_IMAGE d = p.descriptor(h);
      // Without zoning no pass changes the level-2 page after its reduction.
      ASSERT_EQ(prep_run_band_passes(&d, 0, 0), 0);
      // A blank first band leaves the filter off and the page as it was;
      // the larger elements filter every band unless the x class is 100 dpi.
      // Level 1 is made from the page as filtered (the page buffer after
      // the run), level 3 from the page as it came.
      if (mode == BLANK_FIRST_BAND) {
        EXPECT_TRUE(page_grid(p) == original);
      }
      if (mode == LARGE_ELEMENTS) {
        EXPECT_EQ(prep_filter_on, r.x == 100 ? 0 : 1);
        EXPECT_EQ(page_grid(p) == original, r.x == 100);
      }
      const int rows = (h + 31) / 32 * 32;
      const int w1 = p.width() / r.fx, h1 = rows / r.fy;
      const Grid l1 = block_or(page_grid(p), r.fx, r.fy, w1, h1);
      const Grid l1_unfiltered = block_or(original, r.fx, r.fy, w1, h1);
      const bool wide = r.fx >= 2 && r.fy >= 2;  // classes whose level 3 uses 2, 4 / 4, 4
      const int lt[2] = {wide ? 2 : 1, wide ? (r.fx >= 4 ? 3 : 4) : 3};
      const int dt[2] = {wide ? 4 : 2, 4};
      EXPECT_TRUE(seen.l1 == l1);
      EXPECT_TRUE(seen.light == rank2(rank2(l1_unfiltered, lt[0]), lt[1]));
      EXPECT_TRUE(seen.dense == rank2(rank2(l1_unfiltered, dt[0]), dt[1]));
      EXPECT_TRUE(seen.l2 == rank2(seen.l1, 1));
      // The level frames are gone; the mask frames stay at level 2.
      EXPECT_EQ(prep_page_l1, nullptr);
      EXPECT_EQ(prep_light_l3, nullptr);
      ASSERT_NE(prep_picture_mask, nullptr);
      EXPECT_EQ(prep_picture_mask->width, w1 / 2);
      EXPECT_EQ(prep_picture_mask->height, h1 / 2);
      EXPECT_EQ(prep_first_band, 1);
    }
  }
  prep_large_elements = 0;
}

// Level 1 of a page as wide as an A4 row at 300 dpi on every processor
// path (the quads of the reduction by 4 go in vectors there).
TEST(BandDriver, WideLevelOneOnEveryPath) {
  InspectScope scope;
  for (int path = 0; path < PM_PATH_COUNT; ++path) {
    if (!pm_path_supported(path)) continue;
    SCOPED_TRACE(pm_path_name(path));
    const int old = pm_path_force(path);
    const int h = 300;
    PageBuffer p(312, h);
    draw_text(p, 7, 0);
    band_new_page(300, 300, h);
    KDL_PAGE_IMAGE d = p.descriptor(h);
    ASSERT_EQ(prep_run_band_passes(&d, 0, 0), 0);
    const int rows = (h + 31) / 32 * 32;
    EXPECT_TRUE(seen.l1 == block_or(page_grid(p), 4, 4, p.width() / 4, rows / 4));
    pm_path_force(old);
  }
}

TEST(BandDriver, PiecesGiveBitIdenticalLevelFramesAndMasks) {
  InspectScope scope;
  const int h = 1700;
  for (const Resolution& r : {classes[0], classes[1], classes[4], classes[8]}) {
    SCOPED_TRACE(testing::Message() << r.x << "x" << r.y);
    PageBuffer src(16, h);
    draw_text(src, 7);
    PageBuffer one = junk_page(16, h);
    band_new_page(r.x, r.y, h, 16);
    ASSERT_EQ(run_pieces(src, one, {h}), 0);
    const Levels want = seen;
    const int32_t status23 = eng_status_get(23);
    for (auto cuts : {std::vector<int>{300, h}, std::vector<int>{517, 1030, h},
                      std::vector<int>{1, 2, h}, std::vector<int>{512, 1024, h}}) {
      SCOPED_TRACE(testing::Message() << "first cut " << cuts[0]);
      PageBuffer p = junk_page(16, h);
      band_new_page(r.x, r.y, h, 16);
      int present = 0;
      for (int c : cuts) {
        arrive(src, p, present, c);
        present = c;
        KDL_PAGE_IMAGE d = p.descriptor(present);
        seen = Levels{};
        ASSERT_EQ(prep_run_band_passes(&d, 0x4, 0), 0);
        if (c < h) {
          EXPECT_EQ(prep_first_band, 0);  // the passes wait
        }
      }
      EXPECT_TRUE(seen == want);
      EXPECT_EQ(p.buf, one.buf);
      EXPECT_EQ(eng_status_get(23), status23);
    }
  }
}

// Counts the band cuts of prep_band_loop.
std::vector<int> cut_rows;
int count_band(PREP_BAND* band, uint32_t) {
  cut_rows.push_back(band->rows);
  return 0;
}

TEST(BandLoop, CutsAndRowPositions) {
  struct Case {
    int x_dpi, rows;
    std::vector<int> bands;
  };
  const Case cases[] = {
      {300, 517, {528}},             // 512 + 5: one band, 5 rounded up to 16
      {300, 1029, {512, 528}},
      {300, 100, {112}},             // below 512: rounded up to 16
      {300, 512, {512}},
      {300, 1040, {512, 512, 16}},   // 16 left after 1024 make a band of their own
      {100, 513, {516}},             // 100 dpi: one level-3 row is 4 page rows
      {600, 1, {32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x_dpi << " dpi, " << c.rows << " rows");
    band_new_page(c.x_dpi, c.x_dpi, c.rows);
    std::vector<uint8_t> buf(size_t(8) * (c.rows + 64));
    PREP_BAND b{};
    b.data = buf.data() + 32 * 8;
    b.bytes_per_row = 8;
    b.rows = uint16_t(c.rows);
    cut_rows.clear();
    ASSERT_EQ(prep_band_loop(&b, count_band, 0, 0), 0);
    EXPECT_EQ(cut_rows, c.bands);
    int sum = 0;
    for (int v : cut_rows) sum += v;
    const int s = c.x_dpi == 100 ? 1 : c.x_dpi == 300 ? 3 : 4;
    EXPECT_EQ(prep_level_rows[0], sum >> (s + 1));
    EXPECT_EQ(prep_level_rows[1], sum >> s);
    EXPECT_EQ(prep_level_rows[2], sum >> (s - 1));
    EXPECT_EQ(prep_band_buffer, nullptr);
  }
}

// Horizontal black runs of every third row of each 512-row band, not
// touching the band's sides, by length (n or more in bin n).
std::vector<uint32_t> run_counts(const Grid& g, int n) {
  std::vector<uint32_t> c(size_t(n) + 1, 0);
  for (int y = 0; y < g.h; ++y) {
    if ((y % 512) % 3 != 0) continue;
    for (int x = 0; x < g.w;) {
      if (!g.at(x, y)) {
        ++x;
        continue;
      }
      int e = x;
      while (e < g.w && g.at(e, y)) ++e;
      if (x > 0 && e < g.w) c[size_t(e - x < n ? e - x : n)]++;
      x = e;
    }
  }
  return c;
}

TEST(RunHistogram, CountsAndStatus23) {
  struct Case {
    int dpi;
    int bar;  // drawn bar length; 0: blank page
    int status;
  };
  // 300 dpi: n = 5; 100 dpi: n = 3.
  const Case cases[] = {{300, 0, 1}, {300, 7, 2}, {300, 2, 1}, {100, 3, 2}, {100, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpi << " dpi bar " << c.bar);
    const int h = 700;
    PageBuffer p(16, h);
    std::mt19937 rng(3);
    for (int i = 0; c.bar && i < 3000; ++i) {
      const int x = 1 + int(rng() % (p.width() - c.bar - 2)), y = int(rng() % h);
      for (int k = 0; k < c.bar; ++k) p.set(x + k, y);
    }
    band_new_page(c.dpi, c.dpi, h);
    EXPECT_EQ(prep_runhist_bins, c.dpi / 100 + 2);
    KDL_PAGE_IMAGE d = p.descriptor(h);
    ASSERT_EQ(prep_run_band_passes(&d, 0, 0), 0);
    const std::vector<uint32_t> want = run_counts(page_grid(p), prep_runhist_bins);
    for (int i = 1; i <= prep_runhist_bins; ++i) EXPECT_EQ(prep_runhist[i], want[size_t(i)]) << i;
    EXPECT_EQ(eng_status_get(23), c.status);
  }
}

TEST(BandDriver, RefusedResolutionAllocatesNothing) {
  PageBuffer p(8, 64);
  band_new_page(300, 600, 64);
  const int32_t live = mem_count_live(0xFFFFFFFFu);
  KDL_PAGE_IMAGE d = p.descriptor(64);
  EXPECT_EQ(prep_run_band_passes(&d, 0, 0), -1);
  EXPECT_EQ(mem_count_live(0xFFFFFFFFu), live);
  EXPECT_EQ(prep_page_l1, nullptr);
}

TEST(BandDriver, ZoneMapsOutOfStepStopTheBandLoop) {
  PageBuffer p(16, 256);
  for (int y = 40; y < 60; y++)
    for (int x = 20; x < 100; x++) p.set(x, y);
  // Maps of another class than the page's (the page's maps were freed and
  // made for 100 dpi), then maps whose shifts differ from each other.
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    band_new_page(300, 300, 256);
    if (round == 0) {
      eng_page_info.x_dpi = eng_page_info.y_dpi = 100;
      ASSERT_EQ(zone_maps_create(), 0);
      eng_page_info.x_dpi = eng_page_info.y_dpi = 300;
    } else {
      zone_graphics_map->y_shift = 2;
    }
    KDL_PAGE_IMAGE d = p.descriptor(256);
    EXPECT_EQ(prep_run_band_passes(&d, 0, 0), -9);
    EXPECT_EQ(prep_page_l1, nullptr);
  }
  band_new_page(300, 300, 256);
  KDL_PAGE_IMAGE d = p.descriptor(256);
  EXPECT_EQ(prep_run_band_passes(&d, 0, 0), 0);
  prep_band_frames_free();
}

TEST(BandDriver, FailureBeforeTheLastPieceFreesThePageAndTheNextStartsClean) {
  InspectScope scope;
  const int h = 1300;
  PageBuffer src(16, h);
  draw_text(src, 11);
  PageBuffer ref = junk_page(16, h);
  band_new_page(300, 300, h, 16);
  ASSERT_EQ(run_pieces(src, ref, {h}), 0);
  const Levels want = seen;

  prep_band_frames_free();
  for (int refuse_from : {1, 2, 3, 5, 8, 13}) {
    SCOPED_TRACE(refuse_from);
    PageBuffer p = junk_page(16, h);
    band_new_page(300, 300, h, 16);
    const int32_t live = mem_count_live(0xFFFFFFFFu);
    std::memcpy(p.row(0), src.row(0), size_t(600) * p.bpr);
    KDL_PAGE_IMAGE d = p.descriptor(600);
    const KDL_HOST_SCRIPT refuse = {refuse_from, -1, 1};
    host_script_set(&refuse);
    const int rc = prep_run_band_passes(&d, 0x4, 0);
    host_script_set(nullptr);
    if (rc == 0) continue;  // the refusal came after the call's last allocation
    EXPECT_EQ(prep_page_l1, nullptr);
    EXPECT_EQ(prep_dense_l3, nullptr);
    EXPECT_EQ(prep_band_buffer, nullptr);
    EXPECT_EQ(prep_first_band, 1);
    EXPECT_EQ(mem_count_live(0xFFFFFFFFu), live);
    // The next page starts clean.
    PageBuffer q = junk_page(16, h);
    band_new_page(300, 300, h, 16);
    seen = Levels{};
    ASSERT_EQ(run_pieces(src, q, {700, h}), 0);
    EXPECT_TRUE(seen == want);
    EXPECT_EQ(q.buf, ref.buf);
    prep_band_frames_free();
  }
}

TEST(BandDriver, SplitOnlyRunsNoPassAndKeepsNoFrame) {
  PageBuffer p(8, 200);
  draw_text(p, 1);
  KDL_PAGE_IMAGE d = p.descriptor(200);
  // A first run may leave the library's lazily built tables behind.
  band_new_page(200, 200, 200);
  ASSERT_EQ(prep_run_band_passes(&d, 0, PREP_BAND_SPLIT_ONLY), 0);
  band_new_page(200, 200, 200);
  eng_status_set(23, 0);
  const int32_t live = mem_count_live(0xFFFFFFFFu);
  EXPECT_EQ(prep_run_band_passes(&d, 0, PREP_BAND_SPLIT_ONLY), 0);
  EXPECT_EQ(eng_status_get(23), 0);
  EXPECT_EQ(prep_page_l1, nullptr);
  EXPECT_EQ(prep_picture_mask, nullptr);
  EXPECT_EQ(mem_count_live(0xFFFFFFFFu), live);
}

// ---- set-up ----

TEST(MorphSetup, LengthsFollowTheWorkingResolution) {
  // 300 dpi works at 75 dpi: every length is its k; 204 x 196 at 102 x 98.
  band_new_page(300, 300, 100);
  EXPECT_EQ(prep_morph_params[PREP_MP_TEXT_SEL_Y].length, 80);
  EXPECT_EQ(prep_morph_params[PREP_MP_PICT_SIDE_X].length, 17);
  EXPECT_EQ(prep_morph_params[PREP_MP_PICT_SMOOTH].element, selem_box2);
  band_new_page(204, 196, 100);
  EXPECT_EQ(prep_morph_params[PREP_MP_TEXT_WIDE_X].length, 30 * 102 / 75);
  EXPECT_EQ(prep_morph_params[PREP_MP_TEXT_SEL_Y].length, 80 * 98 / 75);
  EXPECT_EQ(prep_morph_params[PREP_MP_SPECK_BLOCK2].element, selem_box3);
  // 400 x 200 works at 100 x 50: only x reaches 60.
  band_new_page(400, 200, 100);
  EXPECT_EQ(prep_morph_params[PREP_MP_PICT_SMOOTH].element, selem_hpair);
  EXPECT_EQ(prep_filter_element, selem_hpair);
  band_new_page(200, 400, 100);
  EXPECT_EQ(prep_filter_element, selem_vlines[2]);
  EXPECT_EQ(prep_clean_selems[2], selem_round3x4);
  for (int dpi : {100, 200}) {
    band_new_page(dpi, dpi, 100);
    EXPECT_EQ(prep_filter_element, selem_dot);
    EXPECT_EQ(prep_filter_on, 0);
  }
}

}  // namespace

namespace {

// ---- through the preparation steps ----

TEST(BandSteps, RunStepsCleansThenRunsTheBandPasses) {
  const int h = 600;
  PageBuffer p(12, h);
  draw_text(p, 21);
  eng_page_info.x_dpi = eng_page_info.y_dpi = 200;
  eng_page_info.height = h;
  eng_page_image.bpr = 12;
  eng_page_image.width = 96;
  eng_page_image.rows = h;
  ASSERT_EQ(region_init(), 0);
  ASSERT_EQ(eng_new_page_reset(), 0);
  const Grid want = clean_whole(p, 200, 200);
  eng_status_set(23, 0);
  eng_page_analysed_clear();
  KDL_PAGE_IMAGE d = p.descriptor(h);
  ASSERT_EQ(prep_run_steps(&d, PREP_CLEAN | PREP_ZONE), 0);
  EXPECT_TRUE(descriptor_grid(p) == want);
  EXPECT_EQ(eng_page_analysed, 1);
  EXPECT_NE(eng_status_get(23), 0);
  EXPECT_EQ(prep_picture_mask, nullptr) << "zoning used the masks and freed them";
  EXPECT_GT(D_RegionCount(REG_KIND_TEXT), 0);
  EXPECT_EQ(prep_page_l1, nullptr);
  prep_band_frames_free();
  // A refused resolution reaches the host as -810.
  eng_page_info.x_dpi = 50;
  ASSERT_EQ(eng_new_page_reset(), 0);
  EXPECT_EQ(prep_run_steps(&d, PREP_ZONE), -810);
}

}  // namespace

namespace {

// ---- early exits ----

// Glyph-sized blobs along text lines, across (horizontal) or down.
void draw_lines(PageBuffer& p, bool vertical, uint32_t seed) {
  std::mt19937 rng(seed);
  const int along = vertical ? p.height : p.width(), across = vertical ? p.width() : p.height;
  for (int line = 60; line + 40 < across - 60; line += 50) {
    for (int a = 60; a < along - 60;) {
      const int len = 10 + int(rng() % 20), thick = 20 + int(rng() % 15);
      for (int t = line + 35 - thick; t < line + 35; ++t)
        for (int i = 0; i < len && a + i < along; ++i)
          if (rng() % 3) {
            if (vertical)
              p.set(t, a + i);
            else
              p.set(a + i, t);
          }
      a += len + 4 + int(rng() % 6);
    }
  }
}

// A halftone block over the square of `side` at (x0, y0), replacing what
// was there: a checkerboard with about a quarter of its dots left out.
void draw_halftone(PageBuffer& p, int x0, int y0, int side) {
  std::mt19937 rng(5);
  for (int y = y0; y < y0 + side; ++y)
    for (int x = x0; x < x0 + side; ++x) {
      p.row(y)[x / 8] &= uint8_t(~(0x80 >> (x % 8)));
      if ((x + y) % 2 == 0 && rng() % 4) p.set(x, y);
    }
}

TEST(BandDriver, OrientationTurnEndsTheRunWithANoteAndNoFrames) {
  // The first of three rounds lets the library build its lazy tables.
  int round = 0;
  for (bool vertical : {true, true, false}) {
    ++round;
    SCOPED_TRACE(vertical ? "vertical lines" : "horizontal lines");
    const int h = 1600;
    PageBuffer p(152, h);
    draw_lines(p, vertical, 4);
    band_new_page(300, 300, h, 152);
    eng_page_orient_note = 0;
    eng_page_analysed_set();
    eng_status_set(23, 0);
    const int32_t live = mem_count_live(0xFFFFFFFFu);
    KDL_PAGE_IMAGE d = p.descriptor(h);
    ASSERT_EQ(prep_run_band_passes(&d, PREP_ORIENT_TURN | PREP_ZONE, 0), 0);
    EXPECT_EQ(eng_page_orient_note, vertical ? 1 : 0);
    EXPECT_EQ(eng_page_analysed, vertical ? 0 : 1);
    // After the note no later pass ran (no status 23) and no frame is left.
    EXPECT_EQ(eng_status_get(23), vertical ? 0 : 1);
    EXPECT_EQ(prep_page_l1, nullptr);
    if (vertical) {
      EXPECT_EQ(prep_picture_mask, nullptr);
      if (round > 1) {
        EXPECT_EQ(mem_count_live(0xFFFFFFFFu), live);
      }
    }
    prep_band_frames_free();
    // The orientation test alone raises no note.
    eng_page_orient_note = 0;
    band_new_page(300, 300, h);
    ASSERT_EQ(prep_run_band_passes(&d, PREP_ORIENT_TEST, 0), 0);
    EXPECT_EQ(eng_page_orient_note, 0);
    prep_band_frames_free();
  }
}

}  // namespace

namespace {

TEST(BandFilter, PictureAreasStayUnfiltered) {
  // A 300-dpi page with the larger elements: every band is filtered, and
  // single-pixel specks go, but a halftone block (which is nothing but
  // specks) is found as a picture and kept as it came.
  const int h = 1400;
  PageBuffer p(152, h);
  draw_lines(p, false, 9);
  const int x0 = 300, y0 = 300, side = 700;
  draw_halftone(p, x0, y0, side);
  const Grid before = page_grid(p);
  prep_large_elements = 1;
  band_new_page(300, 300, h, 152);
  KDL_PAGE_IMAGE d = p.descriptor(h);
  ASSERT_EQ(prep_run_band_passes(&d, PREP_ZONE, 0), 0);
  prep_large_elements = 0;
  const Grid after = page_grid(p);
  long kept = 0, inside = 0;
  for (int y = y0 + 64; y < y0 + side - 64; ++y)
    for (int x = x0 + 64; x < x0 + side - 64; ++x) {
      inside += before.at(x, y);
      kept += before.at(x, y) && after.at(x, y);
    }
  EXPECT_GT(inside, 0);
  EXPECT_EQ(kept, inside);
  // Outside the block the filter ran: the text lost its specks.
  long lost = 0;
  for (int y = 0; y < y0 - 16; ++y)
    for (int x = 0; x < p.width(); ++x) lost += before.at(x, y) && !after.at(x, y);
  EXPECT_GT(lost, 0);
}

}  // namespace

namespace {

TEST(RunHistogram, OptionErasesThePicturesFromThePage) {
  const int h = 1400;
  const int x0 = 300, y0 = 300, side = 700;
  for (bool option : {false, true}) {
    SCOPED_TRACE(option ? "option set" : "option clear");
    PageBuffer p(152, h);
    draw_lines(p, false, 9);
    draw_halftone(p, x0, y0, side);
    const Grid before = page_grid(p);
    band_new_page(300, 300, h);
    KDL_PAGE_IMAGE d = p.descriptor(h);
    ASSERT_EQ(prep_run_band_passes(&d, option ? uint32_t(PREP_RUNHIST_OPT) : 0u, 0), 0);
    const Grid after = page_grid(p);
    long inside = 0, left = 0;
    for (int y = y0 + 64; y < y0 + side - 64; ++y)
      for (int x = x0 + 64; x < x0 + side - 64; ++x) {
        inside += before.at(x, y);
        left += after.at(x, y);
      }
    EXPECT_GT(inside, 0);
    EXPECT_EQ(left, option ? 0 : inside);
    prep_band_frames_free();
  }
}

}  // namespace

namespace {

TEST(BandDriver, RefusedMemoryAnywhereInARunLeavesNoLevelFrame) {
  const int h = 600;
  PageBuffer src(32, h);
  draw_lines(src, false, 2);
  draw_text(src, 3);
  int failures = 0;
  for (int refuse_from = 1; refuse_from < 400; refuse_from += 3) {
    SCOPED_TRACE(refuse_from);
    PageBuffer p = src;
    band_new_page(300, 300, h);
    KDL_PAGE_IMAGE d = p.descriptor(h);
    const KDL_HOST_SCRIPT refuse = {refuse_from, -1, 1};
    host_script_set(&refuse);
    const int clean = prep_clean_bands(&d);
    const int rc = prep_run_band_passes(
        &d, PREP_ZONE | PREP_LARGE_ELEMENTS | PREP_ORIENT_TEST | PREP_BLOB_MODE, 0);
    host_script_set(nullptr);
    EXPECT_TRUE(clean == 0 || clean == -2) << clean;
    failures += rc != 0;
    EXPECT_LE(rc, 0);
    EXPECT_EQ(prep_page_l1, nullptr);
    EXPECT_EQ(prep_light_l3, nullptr);
    EXPECT_EQ(prep_band_buffer, nullptr);
    EXPECT_EQ(prep_first_band, 1);
    prep_band_frames_free();
  }
  EXPECT_GT(failures, 0);
}

}  // namespace

namespace {

TEST(CleanupBands, AGivenUpPageLeavesNothingToTheNext) {
  // A page cleaned as far as its first piece allows, then dropped; the
  // next page, wider, is cleaned as if it came first.
  PageBuffer first(8, 1500);
  std::memset(first.buf.data() + size_t(32) * 8, 0xFF, size_t(1500) * 8);
  band_new_page(300, 300, 1500);
  KDL_PAGE_IMAGE d = first.descriptor(1200);
  ASSERT_EQ(prep_clean_bands(&d), 0);
  PageBuffer next(24, 700);
  draw_text(next, 8);
  band_new_page(300, 300, 700);
  const Grid want = clean_whole(next, 300, 300);
  KDL_PAGE_IMAGE e = next.descriptor(700);
  ASSERT_EQ(prep_clean_bands(&e), 0);
  EXPECT_TRUE(descriptor_grid(next) == want);
}

}  // namespace

namespace {

// The page rows as the current page, for the tests that read the page
// record (the noise test); cleared again at the end of the scope.
struct CurrentPage {
  explicit CurrentPage(PageBuffer& p) {
    eng_page_image = KDL_PAGE_IMAGE{};
    eng_page_image.data = p.row(0);
    eng_page_image.bpr = p.bpr;
    eng_page_image.width = p.width();
    eng_page_image.rows = p.height;
    eng_page_image.end = p.row(p.height);
  }
  ~CurrentPage() { eng_page_image = KDL_PAGE_IMAGE{}; }
};

// Salt and pepper: each pixel set with the given chance in thousandths.
void draw_pepper(PageBuffer& p, int per_mille, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width(); ++x)
      if (int(rng() % 1000) < per_mille) p.set(x, y);
}

long ink(const Grid& g) {
  long n = 0;
  for (uint8_t v : g.px) n += v;
  return n;
}

TEST(BandFilter, NoiseTestSeesThePageAsItCame) {
  // A 300-dpi page of 3 % salt and pepper, 8 x 11 inches: the noise test
  // on the page as delivered calls it speckled, and the band filter
  // (which runs at 300 dpi) would take nearly every speck away.
  const int h = 3300;
  PageBuffer p(300, h);
  draw_pepper(p, 30, 77);
  const Grid delivered = page_grid(p);
  CurrentPage current(p);
  eng_page_info.x_dpi = eng_page_info.y_dpi = 300;
  ASSERT_EQ(prep_noise_test(nullptr), 1);

  // Without the noise test the filter cleans the page rows.
  PageBuffer q = p;
  {
    CurrentPage other(q);
    band_new_page(300, 300, h);
    KDL_PAGE_IMAGE d = q.descriptor(h);
    ASSERT_EQ(prep_run_band_passes(&d, 0, 0), 0);
    prep_band_frames_free();
    EXPECT_LT(ink(page_grid(q)), ink(delivered) / 20);
  }

  // With it the test sees the specks: the tiles note ends the run, the
  // page rows are as they came (the rerun cleans them) and no frame is
  // left.
  CurrentPage again(p);
  eng_page_tiles_note = 0;
  band_new_page(300, 300, h);
  KDL_PAGE_IMAGE d = p.descriptor(h);
  ASSERT_EQ(prep_run_band_passes(&d, PREP_NOISE_TEST, 0), 0);
  EXPECT_EQ(eng_page_tiles_note, 1);
  EXPECT_TRUE(page_grid(p) == delivered);
  EXPECT_EQ(prep_page_l1, nullptr);
  EXPECT_EQ(prep_picture_mask, nullptr);
  eng_page_tiles_note = 0;
}

TEST(BandFilter, PageThatIsNotSpeckledIsFilteredAsWithoutTheNoiseTest) {
  // Text-like ink with specks and a halftone block at 300 and 600 dpi, with
  // and without the larger elements: a run with the noise test (which
  // finds no noise) leaves the same page rows and masks as a run without.
  struct Case {
    int dpi, large;
  };
  for (const Case c : {Case{300, 0}, Case{300, 1}, Case{600, 0}}) {
    SCOPED_TRACE(c.dpi);
    SCOPED_TRACE(c.large);
    const int h = 1400;
    PageBuffer p(152, h);
    draw_text(p, 11);
    draw_halftone(p, 300, 500, 300);
    PageBuffer q = p;
    const Grid delivered = page_grid(p);
    Grid masks[2][3];
    InspectScope scope;
    for (int run = 0; run < 2; ++run) {
      PageBuffer& page = run == 0 ? q : p;
      CurrentPage current(page);
      prep_large_elements = uint16_t(c.large);
      band_new_page(c.dpi, c.dpi, h, 152);
      eng_page_tiles_note = 0;
      KDL_PAGE_IMAGE d = page.descriptor(h);
      ASSERT_EQ(prep_run_band_passes(&d, uint32_t(PREP_ZONE) | (run ? uint32_t(PREP_NOISE_TEST) : 0u), 0), 0);
      EXPECT_EQ(eng_page_tiles_note, 0);
      ASSERT_EQ(seen.masks.size(), 5u);
      masks[run][0] = seen.masks[0];
      masks[run][1] = seen.masks[2];
      masks[run][2] = seen.masks[3];
    }
    prep_large_elements = 0;
    // The filter ran: the specks are gone from the page rows.
    EXPECT_FALSE(page_grid(q) == delivered);
    EXPECT_TRUE(page_grid(p) == page_grid(q));
    for (int m = 0; m < 3; ++m) EXPECT_TRUE(masks[0][m] == masks[1][m]) << m;
  }
}

}  // namespace
