// Polygons into frames: cell outlines scaled to pixels against the cells
// they cover, filled drawing against point containment, clipping to the
// frame, the stored region polygon left alone, lines and ink tests.
#include <gtest/gtest.h>
#include <api/page.h>
#include <core/frame.h>
#include <core/values.h>
#include <page/geom.h>
#include <page/pgondraw.h>
#include <page/region.h>

#include <algorithm>
#include <random>
#include <vector>

#include "page_support.h"

namespace {

// A random clockwise skyline in cell coordinates, in one of four
// orientations, simplified and started at its topmost-leftmost vertex.
Poly skyline(std::mt19937& rng, int sym, int span) {
  std::vector<KDL_POINT> v = skyline_outline(rng, 5, 4, span - 2, span);
  for (auto& p : v) {
    int x = p.x, y = p.y;
    if (sym & 1) std::swap(x, y);
    if (sym & 2) x = 24 - x, y = 24 - y;  // a half turn keeps the orientation
    p = {int16_t(x), int16_t(y)};
  }
  if (sym & 1) std::reverse(v.begin() + 1, v.end());
  Poly out(v);
  zone_pgon_simplify(&out.p);
  out.v.resize(out.p.count);
  Poly res(out.v);
  zone_pgon_start_topleft(&res.p);
  return res;
}

class PolygonFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    eng_page_image.width = 2000;
    eng_page_image.rows = 3000;
  }
};

TEST_F(PolygonFrames, CellSquareBecomesItsPixels) {
  Poly p = rect(0, 0, 2, 2);
  zone_pgon_scale(&p.p, 0, 0, 3, 3);
  const std::vector<std::pair<int, int>> want = {{0, 0}, {23, 0}, {23, 23}, {0, 23}};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(p.v[i].x, want[i].first) << i;
    EXPECT_EQ(p.v[i].y, want[i].second) << i;
  }
  EXPECT_EQ(p.p.box.top, 0);
  EXPECT_EQ(p.p.box.bottom, 23);
  EXPECT_EQ(p.p.box.left, 0);
  EXPECT_EQ(p.p.box.right, 23);
  // Origins are taken off first.
  Poly q = rect(5, 7, 6, 8);
  zone_pgon_scale(&q.p, 7, 5, 2, 1);
  EXPECT_EQ(q.v[2].x, 7);
  EXPECT_EQ(q.v[2].y, 3);
  EXPECT_EQ(q.p.box.right, 7);
  EXPECT_EQ(q.p.box.bottom, 3);
}

// Every pixel lies in the scaled outline exactly when its cell lies in the
// cell outline.
TEST_F(PolygonFrames, ScaledOutlinesCoverTheirCells) {
  std::mt19937 rng(3);
  for (int round = 0; round < 200; round++) {
    const int xs = round % 4, ys = (round / 4) % 3;
    Poly cells = skyline(rng, round % 4, 20);
    Poly pixels = cells;
    zone_pgon_scale(&pixels.p, 0, 0, xs, ys);
    for (int y = 0; y < (26 << ys); y++)
      for (int x = 0; x < (26 << xs); x++)
        ASSERT_EQ(zone_pgon_contains(x, y, &pixels.p), zone_pgon_contains(x >> xs, y >> ys, &cells.p))
            << "round " << round << " pixel " << x << "," << y << " shifts " << xs << "," << ys;
  }
}

TEST_F(PolygonFrames, ScalingLimitsToThePage) {
  eng_page_image.width = 20;
  eng_page_image.rows = 30;
  Poly p = rect(0, 0, 4, 2);  // pixels 0..39 across, past column 19
  zone_pgon_scale(&p.p, 0, 0, 3, 3);
  EXPECT_EQ(p.p.box.right, 19);
  EXPECT_EQ(p.p.box.bottom, 23);
  ASSERT_EQ(p.p.count, 4);
  for (int i = 0; i < 4; i++) EXPECT_LE(p.v[i].x, 19);
  // A step beyond the last column collapses and is simplified away.
  Poly s({{0, 0}, {3, 0}, {3, 1}, {4, 1}, {4, 2}, {0, 2}});
  zone_pgon_scale(&s.p, 0, 0, 3, 3);
  EXPECT_EQ(s.p.count, 4);
  EXPECT_EQ(zone_pgon_check(&s.p), 0);
  // Fewer than 4 vertices are only shifted.
  Poly two({{1, 1}, {2, 1}});
  zone_pgon_scale(&two.p, 0, 0, 2, 2);
  EXPECT_EQ(two.v[1].x, 8);
  EXPECT_EQ(two.v[1].y, 4);
}

void expect_fill(const Frame& fr, const Poly& p, int xs, int ys) {
  for (int y = 0; y < fr.f->height; y++)
    for (int x = 0; x < fr.f->width; x++) {
      // The outline at the frame's scale, clipped to the frame.
      std::vector<KDL_POINT> v = p.v;
      for (auto& q : v)
        q = {int16_t(std::clamp(q.x >> xs, 0, fr.f->width - 1)),
             int16_t(std::clamp(q.y >> ys, 0, fr.f->height - 1))};
      Poly s(v);
      ASSERT_EQ(fr.px(x, y), zone_pgon_contains(x, y, &s.p)) << x << "," << y;
    }
}

TEST_F(PolygonFrames, DrawingFillsTheOutlineEdgesIncluded) {
  for (KDL_MARGINS m : {KDL_MARGINS{0, 0, 0, 0}, FRAME_MARGINS_LIB}) {
    Frame fr(70, 50, m);
    Poly r = rect(5, 6, 40, 30);
    ASSERT_EQ(zone_pgon_draw(&r.p, fr.f, 0, 0), 0);
    EXPECT_EQ(frame_count_black(fr.f), 36 * 25);
    expect_fill(fr, rect(5, 6, 40, 30), 0, 0);
  }
  std::mt19937 rng(9);
  for (int round = 0; round < 60; round++) {
    const int xs = round % 3, ys = (round / 3) % 2;
    Frame fr(40, 32, round & 1 ? FRAME_MARGINS_LIB : KDL_MARGINS{0, 0, 0, 0});
    Poly cells = skyline(rng, round % 4, 20);
    std::vector<KDL_POINT> v = cells.v;
    for (auto& q : v) q = {int16_t(q.x << xs), int16_t(q.y << ys)};
    Poly pix(v);
    Poly drawn = pix;
    ASSERT_EQ(zone_pgon_draw(&drawn.p, fr.f, xs, ys), 0);
    expect_fill(fr, pix, xs, ys);
    // The box came to the frame's scale.
    EXPECT_EQ(drawn.p.box.right, pix.p.box.right >> xs);
    EXPECT_EQ(drawn.p.box.bottom, pix.p.box.bottom >> ys);
  }
}

TEST_F(PolygonFrames, DrawingClipsToTheFrame) {
  Frame fr(64, 40, KDL_MARGINS{0, 0, 0, 0});
  Poly r = rect(-100, 10, 30, 1000);  // past the left and bottom edges
  ASSERT_EQ(zone_pgon_draw(&r.p, fr.f, 0, 0), 0);
  EXPECT_EQ(frame_count_black(fr.f), 31 * 30);
  EXPECT_EQ(fr.px(0, 39), 1);
  EXPECT_EQ(fr.px(31, 20), 0);
  Poly far = rect(-32768, -32768, 32767, 32767);
  ASSERT_EQ(zone_pgon_draw(&far.p, fr.f, 0, 0), 0);
  EXPECT_EQ(frame_count_black(fr.f), 64 * 40);
  Poly off = rect(100, 100, 200, 200);  // wholly right of and below the frame
  ASSERT_EQ(zone_pgon_draw(&off.p, fr.f, 0, 0), 0);
  EXPECT_EQ(frame_count_black(fr.f), 1);  // clipped onto the last pixel
}

TEST_F(PolygonFrames, DrawingARegionKeepsItsPolygon) {
  eng_status_set(STATUS_STATE, 0);
  eng_status_set(STATUS_STATE, STATE_STARTED | STATE_SESSION);
  ASSERT_EQ(region_init(), 0);
  Poly l({{8, 0}, {40, 0}, {40, 20}, {0, 20}, {0, 8}, {8, 8}});
  const int h = D_SetRegion(REG_NEW, 0, nullptr, &l.p);
  ASSERT_GT(h, 0);
  Frame fr(32, 16, FRAME_MARGINS_LIB);
  KDL_BBOX box{};
  ASSERT_EQ(region_polygon_draw(h, fr.f, 1, 1, &box), 0);
  EXPECT_EQ(box.right, 20);
  EXPECT_EQ(box.bottom, 10);
  const KDL_POLYGON* stored = region_record(h)->polygon;
  EXPECT_EQ(stored->box.right, 40);
  EXPECT_EQ(stored->box.bottom, 20);
  ASSERT_EQ(stored->count, 6);
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(stored->vertices[i].x, l.v[i].x);
    EXPECT_EQ(stored->vertices[i].y, l.v[i].y);
  }
  EXPECT_EQ(frame_pixel(fr.f, 10, 5), 1);
  EXPECT_EQ(frame_pixel(fr.f, 2, 2), 0);
  EXPECT_EQ(region_polygon_draw(99, fr.f, 1, 1, &box), -220);
  region_remove_list(REG_EVERY, 0);
}

TEST_F(PolygonFrames, LinesAndInk) {
  Frame fr(64, 32, KDL_MARGINS{0, 0, 0, 0});
  zone_line_draw(fr.f, KDL_POINT{2, 3}, KDL_POINT{20, 3});
  EXPECT_EQ(frame_count_black(fr.f), 19);
  frame_clear(fr.f);
  zone_line_draw(fr.f, KDL_POINT{5, 30}, KDL_POINT{5, 1});
  EXPECT_EQ(frame_count_black(fr.f), 30);
  frame_clear(fr.f);
  // A diagonal: every step changes both, so the pixel right of each
  // earlier one is set too.
  zone_line_draw(fr.f, KDL_POINT{0, 0}, KDL_POINT{4, 4});
  EXPECT_EQ(frame_count_black(fr.f), 9);
  EXPECT_EQ(fr.px(1, 0), 1);
  EXPECT_EQ(fr.px(0, 1), 0);
  frame_clear(fr.f);
  // Lines leaving the buffer set only the pixels inside it.
  zone_line_draw(fr.f, KDL_POINT{-50, 10}, KDL_POINT{500, 10});
  EXPECT_EQ(frame_count_black(fr.f), 64);
  zone_line_draw(fr.f, KDL_POINT{-5, -5}, KDL_POINT{-1, -30000});
  EXPECT_EQ(frame_count_black(fr.f), 64);
  frame_clear(fr.f);

  Poly r = rect(10, 5, 30, 20);
  EXPECT_EQ(zone_pgon_touches_ink(&r.p, fr.f, 0, 0), 0);
  frame_set_pixel(fr.f, 20, 12, 1);  // inside, off the outline
  EXPECT_EQ(zone_pgon_touches_ink(&r.p, fr.f, 0, 0), 0);
  frame_set_pixel(fr.f, 30, 12, 1);  // on the right edge
  EXPECT_EQ(zone_pgon_touches_ink(&r.p, fr.f, 0, 0), 1);
  EXPECT_EQ(zone_line_touches_ink(fr.f, KDL_POINT{30, 0}, KDL_POINT{30, 31}), 1);
  EXPECT_EQ(zone_line_touches_ink(fr.f, KDL_POINT{31, 0}, KDL_POINT{31, 31}), 0);
  // At a coarser scale the edge x = 60 >> 1 runs over the same pixel.
  Poly big = rect(20, 10, 60, 40);
  EXPECT_EQ(zone_pgon_touches_ink(&big.p, fr.f, 1, 1), 1);
  Poly huge = rect(-30000, -30000, 30000, 30000);
  EXPECT_EQ(zone_pgon_touches_ink(&huge.p, fr.f, 0, 0), 0);
}

}  // namespace
