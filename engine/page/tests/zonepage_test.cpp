// Zoning whole pages drawn in the test through the preparation steps with
// PREP_ZONE, at 300 and 200 dpi: a ruled table of 2 x 2 cells with a word
// in each, a halftone picture with a caption inside it, and a line of
// words. The maps' runs are checked against the regions afterwards.
#include <gtest/gtest.h>
#include <api/page.h>
#include <core/values.h>
#include <page/prep.h>
#include <page/region.h>
#include <page/zone.h>
#include <page/zonemap.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "page_support.h"
#include "zone_support.h"

namespace {

// A page of bytes, one a pixel, drawn at scale s (pixels of a 300-dpi pixel).
struct Drawing {
  int w, h;
  double s;
  std::vector<uint8_t> px;
  uint32_t seed = 7;
  Drawing(int w_, int h_, double s_) : w(w_), h(h_), s(s_), px(size_t(w_) * h_, 0) {}
  int below(int n) {
    seed = seed * 1664525u + 1013904223u;
    return int((seed >> 8) % uint32_t(n));
  }
  int sc(double v) const { return std::max(1, int(v * s)); }
  void fill(int x0, int y0, int x1, int y1, uint8_t v = 1) {
    for (int y = std::max(y0, 0); y < std::min(y1, h); y++)
      for (int x = std::max(x0, 0); x < std::min(x1, w); x++) px[size_t(y) * w + x] = v;
  }
  // Words of letters with holes from x0 to x1 on the baseline.
  void words(int x0, int x1, int base) {
    const int xh = sc(20), stroke = sc(3);
    for (int x = x0; x < x1;) {
      const int letters = 3 + below(5);
      for (int i = 0; i < letters && x < x1; i++) {
        const int lw = sc(9 + below(7));
        fill(x, base - xh, x + stroke, base);
        fill(x + lw - stroke, base - xh, x + lw, base);
        fill(x, base - xh, x + lw, base - xh + stroke);
        x += lw + sc(3);
      }
      x += sc(14);
    }
  }
  void table(int x0, int y0) {
    const int rule = sc(3), row = sc(160), col = sc(300);
    for (int i = 0; i <= 2; i++) fill(x0, y0 + i * row, x0 + 2 * col + rule, y0 + i * row + rule);
    for (int j = 0; j <= 2; j++) fill(x0 + j * col, y0, x0 + j * col + rule, y0 + 2 * row + rule);
    for (int i = 0; i < 2; i++)
      for (int j = 0; j < 2; j++) words(x0 + j * col + sc(30), x0 + j * col + sc(150), y0 + i * row + sc(90));
  }
  void picture(int x0, int y0, int x1, int y1) {
    static const int order[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    const int cell = sc(2);
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) {
        const double level = 0.3 + 0.4 * double(x - x0) / double(x1 - x0);
        if (level * 16 > order[(y / cell) & 3][(x / cell) & 3] + 0.5) px[size_t(y) * w + x] = 1;
      }
    const int f = sc(4);
    fill(x0, y0, x1, y0 + f);
    fill(x0, y1 - f, x1, y1);
    fill(x0, y0, x0 + f, y1);
    fill(x1 - f, y0, x1, y1);
  }
};

class ZonePage : public ::testing::TestWithParam<int> {
 protected:
  void TearDown() override {
    prep_band_frames_free();
    zone_maps_free();
    region_remove_list(REG_EVERY, 0);
    eng_page_image = KDL_PAGE_IMAGE{};
  }
};

TEST_P(ZonePage, TablePictureAndLineBecomeTheirZones) {
  const int dpi = GetParam();
  const double s = dpi / 300.0;
  auto at = [s](double v) { return int(v * s); };
  Drawing d(at(1600), at(2000), s);
  d.table(at(150), at(200));
  const int px0 = at(150), py0 = at(700), px1 = at(1150), py1 = at(1250);
  d.picture(px0, py0, px1, py1);
  // The caption on a clear strip inside the picture.
  d.fill(px0 + at(40), py1 - at(110), px0 + at(700), py1 - at(40), 0);
  d.words(px0 + at(60), px0 + at(600), py1 - at(60));
  const int line_base = at(1500);
  d.words(at(150), at(1300), line_base);

  eng_status_set(STATUS_STATE, 0);
  eng_status_set(STATUS_STATE, STATE_STARTED | STATE_SESSION);
  ASSERT_EQ(region_init(), 0);
  PageBuffer page((d.w + 31) / 32 * 4, d.h);
  for (int y = 0; y < d.h; y++)
    for (int x = 0; x < d.w; x++)
      if (d.px[size_t(y) * d.w + x]) page.set(x, y);
  eng_page_image = KDL_PAGE_IMAGE{};
  eng_page_image.data = page.row(0);
  eng_page_image.end = eng_page_image.row = page.row(d.h);
  eng_page_image.bpr = page.bpr;
  eng_page_image.width = d.w;
  eng_page_image.rows = d.h;
  eng_page_image.depth = 1;
  eng_page_info = KDL_PAGE_INFO{};
  eng_page_info.x_dpi = eng_page_info.y_dpi = dpi;
  eng_page_info.height = d.h;
  eng_value_set(19, 0);
  prep_text_limits_reset();
  ASSERT_EQ(eng_new_page_reset(), 0);
  eng_page_prepass = 0;
  KDL_PAGE_IMAGE wide = page.descriptor(d.h);
  ASSERT_EQ(prep_run_steps(&wide, PREP_ZONE), 0);

  if (std::getenv("ZDBG")) {
    std::fprintf(stderr, "found %d %d %d %d\n", prep_found_pictures, prep_found_text,
                 prep_found_hlines, prep_found_vlines);
    for (int h = 1; h <= REG_MAX_HANDLE; h++)
      if (const KDL_REGION* r = region_record(h))
        std::fprintf(stderr, "%d kind %d a2 %d parent %d box %d %d %d %d\n", h, r->kind, r->attr2,
                     r->parent, r->polygon->box.top, r->polygon->box.bottom, r->polygon->box.left,
                     r->polygon->box.right);
  }
  // The table: a region of attribute 2 = 2 with four cells of its own.
  int tables = 0, cells = 0, table = 0;
  for (int h = 1; h <= REG_MAX_HANDLE; h++) {
    const KDL_REGION* r = region_record(h);
    if (r && r->attr2 == 2) tables++, table = h;
  }
  ASSERT_EQ(tables, 1);
  for (int h = 1; h <= REG_MAX_HANDLE; h++) {
    const KDL_REGION* r = region_record(h);
    if (r && r->attr2 == 3) {
      cells++;
      EXPECT_EQ(r->parent, table);
      EXPECT_EQ(r->polygon->count, 4);
    }
  }
  EXPECT_EQ(cells, 4);
  // The picture with its caption: one picture zone, no text zone inside.
  ASSERT_EQ(D_RegionCount(REG_KIND_GRAPHICS), 1);
  region_rewind(REG_KIND_GRAPHICS);
  const KDL_BBOX g = region_record(region_next(REG_KIND_GRAPHICS))->polygon->box;
  for (int h = 1; h <= REG_MAX_HANDLE; h++) {
    const KDL_REGION* r = region_record(h);
    if (!r || r->kind != REG_KIND_TEXT) continue;
    const KDL_BBOX b = r->polygon->box;
    EXPECT_FALSE(b.top >= g.top && b.bottom <= g.bottom && b.left >= g.left && b.right <= g.right)
        << "text zone " << h << " inside the picture";
  }
  // The line of words: one text zone.
  int line_zones = 0;
  for (int h = 1; h <= REG_MAX_HANDLE; h++) {
    const KDL_REGION* r = region_record(h);
    if (r && r->kind == REG_KIND_TEXT && r->polygon->box.top > at(1400) &&
        r->polygon->box.bottom < at(1600))
      line_zones++;
  }
  EXPECT_EQ(line_zones, 1);
  // Every run lies in a live region of its map's kind.
  for (KDL_CELLMAP* m : {zone_text_map, zone_graphics_map}) {
    const int cw = 1 << m->x_shift, ch = 1 << m->y_shift;
    const KDL_CELLRUN* prev = nullptr;
    for (const KDL_CELLRUN* run = m->runs_head; run;) {
      const KDL_REGION* r = region_record(run->label);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->kind == REG_KIND_GRAPHICS, m == zone_graphics_map);
      for (int x = run->x0; x <= run->x1; x += cw)
        EXPECT_TRUE(point_in_or_on_outline(*r->polygon, x + cw / 2, run->row * ch + ch / 2))
            << "run of " << run->label << " at row " << run->row << " x " << x;
      const KDL_CELLRUN* next = zone_run_step(prev, run);
      prev = run;
      run = next;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Resolutions, ZonePage, ::testing::Values(300, 200));

}  // namespace
