// Zone maps: cell shifts by class, map and mask sizes, labelling against a
// breadth-first labelling, traced outlines against the filled areas, runs
// against a slow scan and their order by region list, drawing maps into
// frames, half turns, the run walk, and refused allocations.
#include <gtest/gtest.h>
#include <api/page.h>
#include <core/mem.h>
#include <core/values.h>
#include <page/band.h>
#include <page/decode.h>
#include <page/geom.h>
#include <page/pgondraw.h>
#include <page/region.h>
#include <page/zonemap.h>

#include <map>
#include <set>

#include "page_support.h"
#include "zone_support.h"

namespace {

// Each test works on the fixture's own map and vertex buffer, while the page globals and the
// region store are shared with the engine. The usual path is marked_map to draw a mask, label_all
// to turn its areas into regions, then zone_map_build_runs and walk_runs. The labels in the cells
// are region handles, so the store has to be emptied between masks if numbering is to start
// afresh.
class ZoneMap : public ::testing::Test {
 protected:
  void SetUp() override {
    eng_status_set(STATUS_STATE, 0);
    eng_status_set(STATUS_STATE, STATE_STARTED | STATE_SESSION);
    ASSERT_EQ(region_init(), 0);
    set_page(300, 300, 2480, 3508);
  }
  void TearDown() override {
    // The allocation script goes first, so that refusals set by a test cannot outlast it.
    host_script_set(nullptr);
    zone_map_free(&map);
    zone_maps_free();
    region_remove_list(REG_EVERY, 0);
    mem_free(buf.vertices);
    buf = {};
  }
  static void set_page(int xdpi, int ydpi, int width, int rows) {
    eng_page_info.x_dpi = xdpi;
    eng_page_info.y_dpi = ydpi;
    eng_page_info.height = rows;
    eng_page_image.width = width;
    // Rows are padded to whole 32-bit words: 2480 pixels need 78 words, which is 312 bytes.
    eng_page_image.bpr = (width + 31) / 32 * 4;
    eng_page_image.rows = rows;
  }
  // A map of the mask's size with the mask drawn as 0xFE, border 0.
  void marked_map(const CellMask& m) {
    // Tests call this several times, so the map of the previous mask is freed before the pointer
    // is replaced.
    zone_map_free(&map);
    map = zone_map_new(m.w, m.h, 1, 1);
    ASSERT_NE(map, nullptr);
    // A new map has no cells until it is reset, so this has to come before the mask is drawn into
    // it.
    ASSERT_EQ(zone_map_reset(map, 1, 1), 0);
    KDL_FRAME* f = mask_frame(m);
    ASSERT_NE(f, nullptr);
    zone_map_from_frame(f, map, ZONE_CELL_MARKED);
    frame_release(&f);
    zone_map_fill_border(map, 0);
    // The extent is inclusive, hence the last row and column rather than the height and width.
    map->ext_top = 0, map->ext_left = 0;
    map->ext_bottom = int16_t(m.h - 1), map->ext_right = int16_t(m.w - 1);
  }
  // Labels every area with a new text region's handle and keeps the outer
  // outlines (in cells) by label.
  int label_all() {
    // Outlines of an earlier mask would otherwise mix with the new ones, since handles come round
    // again once the regions are removed.
    outlines.clear();
    return zone_map_label(
        map,
        [](void* ctx, KDL_CELLMAP* m, int x, int y) {
          // The callback captures nothing and reaches the fixture through ctx. It is handed a cell
          // of a new area, and the handle it returns becomes that area's label; a negative trace
          // result is passed on as the error.
          auto* self = static_cast<ZoneMap*>(ctx);
          const int h = region_create_simple(REG_NEW, 1, REG_KIND_TEXT);
          if (h <= 0) return 0;
          KDL_POLYGON out{};
          const int rc = zone_map_trace_outer(m, x, y, h, &self->buf, &out);
          if (rc < 0) return rc;
          // The vertices are copied because the same buffer is handed to the trace of the next
          // area.
          self->outlines[h] = std::vector<KDL_POINT>(out.vertices, out.vertices + out.count);
          self->first_cell[h] = {int16_t(x), int16_t(y)};
          return h;
        },
        this);
  }
  // Collects the cells row by row without the border, so cell (x, y) sits at y * width + x.
  std::vector<uint8_t> interior() const {
    std::vector<uint8_t> v;
    for (int y = 0; y < map->height; y++)
      for (int x = 0; x < map->width; x++) v.push_back(*zone_map_cell(map, x, y));
    return v;
  }
  // Stepping needs the run before the current one as well as the current one, with null before the
  // first. The next run is therefore fetched before prev moves on.
  std::vector<std::tuple<int, int, int, int>> walk_runs() const {
    std::vector<std::tuple<int, int, int, int>> out;
    const KDL_CELLRUN* prev = nullptr;
    for (const KDL_CELLRUN* r = zone_map_run_first(map); r;) {
      out.emplace_back(r->row, r->x0, r->x1, r->label);
      const KDL_CELLRUN* next = zone_run_step(prev, r);
      prev = r;
      r = next;
    }
    return out;
  }
  // Checks the labelling of `m` against the breadth-first labelling and
  // each area's outline (scaled to 2 x 2 pixel cells) against the area
  // with its holes filled.
  void check_labelling(const CellMask& m) {
    // The labels are compared by area and not by value, because the breadth-first numbering and
    // the region handles need not agree. What must hold is a one-to-one match between the two.
    marked_map(m);
    ASSERT_EQ(label_all(), 0);
    int n = 0;
    const std::vector<int> comp = bfs_components(m, &n);
    ASSERT_EQ(int(outlines.size()), n);
    std::map<int, int> label_of;  // component -> label
    std::set<int> labels;
    for (int y = 0; y < m.h; y++)
      for (int x = 0; x < m.w; x++) {
        const uint8_t v = *zone_map_cell(map, x, y);
        const int k = comp[size_t(y) * m.w + x];
        if (!k) {
          // An empty cell may hold 0xFF as well as 0, because labelling leaves that mark on some
          // empty cells. Neither value is a label.
          EXPECT_TRUE(v == 0 || v == 0xFF) << x << "," << y;
          continue;
        }
        ASSERT_TRUE(v >= 1 && v <= 250) << x << "," << y << " holds " << int(v);
        // emplace keeps the first label seen for an area, so later cells of that area are compared
        // with it. The set then catches the opposite case, two areas sharing one label.
        auto [it, fresh] = label_of.emplace(k, v);
        EXPECT_EQ(it->second, v) << "area " << k << " has two labels";
        if (fresh) {
          EXPECT_TRUE(labels.insert(v).second) << "label " << int(v) << " twice";
        }
      }
    for (auto [k, label] : label_of) {
      SCOPED_TRACE(label);
      const std::vector<KDL_POINT>& v = outlines[label];
      std::vector<KDL_POINT> pts = v;
      // The polygon points into a copy, since scaling and simplifying work in place and the stored
      // outline must stay in cells.
      KDL_POLYGON p{int32_t(pts.size()), BBOX_EMPTY, pts.data()};
      zone_pgon_bbox(&p);
      // A shift of 1 turns cell c into pixels 2c to 2c + 1. A lone cell, whose four vertices
      // coincide in cells, gains an extent this way.
      zone_pgon_scale(&p, 0, 0, 1, 1);
      ASSERT_EQ(zone_pgon_simplify(&p), 0);
      EXPECT_EQ(zone_pgon_check(&p), 0);
      // An outer outline encloses its holes and whatever islands lie in them, so it is compared
      // with the filled area and not with the labelled cells.
      const CellMask filled = filled_area(comp, m.w, m.h, k);
      // The sample point lies off the edges by half a pixel. For a lone cell at x = 1 the outline
      // spans 2 to 3: its own sample 2.5 is inside, and the samples 0.5 and 4.5 of its neighbours
      // are outside.
      for (int y = 0; y < m.h; y++)
        for (int x = 0; x < m.w; x++)
          ASSERT_EQ(point_in_outline(p, 2 * x + 0.5, 2 * y + 0.5), filled.at(x, y) != 0)
              << "cell " << x << "," << y;
    }
  }

  KDL_CELLMAP* map = nullptr;
  ZONE_VERTEX_BUFFER buf{};
  std::map<int, std::vector<KDL_POINT>> outlines;
  std::map<int, KDL_POINT> first_cell;
};

TEST_F(ZoneMap, CellShiftsFollowTheResolutionClass) {
  // Shifts are powers of two: 3 means cells of 8 pixels. The two directions differ for 200 x 100
  // and 100 x 200, which keeps cells square on paper, while 200 x 400 and 400 x 200 take 8 x 8
  // pixels. The 50 dpi case shows that a low resolution can also land in the coarsest class.
  struct Case {
    int xdpi, ydpi, xs, ys;
  } cases[] = {
      {100, 100, 1, 1}, {200, 100, 2, 1}, {100, 200, 1, 2}, {200, 200, 2, 2}, {300, 300, 3, 3},
      {200, 400, 3, 3}, {400, 200, 3, 3}, {400, 400, 3, 3}, {600, 600, 4, 4}, {300, 600, 4, 4},
      {50, 50, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.xdpi << "x" << c.ydpi);
    set_page(c.xdpi, c.ydpi, 1000, 1000);
    // No case expects -1, so a shift that was never written shows up as a failure.
    int xs = -1, ys = -1;
    EXPECT_EQ(zone_map_shifts(&xs, &ys), 0);
    EXPECT_EQ(xs, c.xs);
    EXPECT_EQ(ys, c.ys);
  }
}

// Masks are drawn into maps cell by cell, so both must round the page in the same way. The width
// 2477 and three of the row counts are not multiples of 32, which brings the rounding into play.
TEST_F(ZoneMap, MapsAndMaskFramesAgreeInSize) {
  const int classes[][2] = {{100, 100}, {200, 100}, {100, 200}, {200, 200}, {300, 300},
                            {200, 400}, {400, 200}, {400, 400}, {600, 600}};
  for (auto [xd, yd] : classes)
    for (int rows : {64, 1000, 1001, 3507}) {
      SCOPED_TRACE(testing::Message() << xd << "x" << yd << " rows " << rows);
      set_page(xd, yd, 2477, rows);
      ASSERT_EQ(zone_maps_create(), 0);
      PREP_BAND band{};
      band.bytes_per_row = uint16_t(eng_page_image.bpr);
      // The band's rows are rounded up to a multiple of 32: 64 stays 64, 1000 and 1001 become
      // 1024, and 3507 becomes 3520.
      band.rows = uint16_t((rows + 31) & ~31);
      ASSERT_EQ(prep_mask_frames_make(&band), 0);
      for (KDL_FRAME* f : {prep_text_mask, prep_text_mask2, prep_picture_mask, prep_hline_mask,
                           prep_vline_mask}) {
        EXPECT_EQ(f->width, zone_text_map->width);
        EXPECT_EQ(f->height, zone_text_map->height);
      }
      EXPECT_EQ(zone_graphics_map->width, zone_text_map->width);
      EXPECT_EQ(zone_graphics_map->height, zone_text_map->height);
      prep_band_frames_free();
    }
}

TEST_F(ZoneMap, LabelsAreTheFourConnectedAreasAndOutlinesTheirFilledShapes) {
  const std::vector<std::vector<std::string>> arts = {
      {"......", "..#...", "......"},                          // lone cell
      {"#######", "#.....#", "#.###.#", "#.#.#.#", "#.###.#", "#.....#", "#######"},  // rings
      {"##..", "##..", "..##", "..##"},                        // areas meeting at a corner
      {"#.#.#", ".#.#.", "#.#.#"},                             // a chequer: every cell alone
      {"#####", "#...#", "#.#.#", "#...#", "#####"},           // island in a hole
      {"###.###", "#.#.#.#", "###.###", ".......", "#######"},  // two rings and a bar
      {"#..#", "#..#", "####"},                                // a U
      {"####", "...#", "##.#", "#..#", "####"},                // a spiral arm
  };
  for (size_t i = 0; i < arts.size(); i++) {
    SCOPED_TRACE(i);
    check_labelling(CellMask(arts[i]));
    region_remove_list(REG_EVERY, 0);
  }
  // The seed is fixed, so a failing round can be run again with the same generator state.
  std::mt19937 rng(20);
  for (int i = 0; i < 60; i++) {
    SCOPED_TRACE(testing::Message() << "random " << i);
    // Widths run from 3 to 19 and heights from 2 to 12. The periods 17 and 11 share no factor, so
    // no two of the 60 rounds have the same size.
    check_labelling(CellMask::random(rng, 3 + i % 17, 2 + i % 11, 35 + i % 40));
    region_remove_list(REG_EVERY, 0);
  }
}

TEST_F(ZoneMap, LoneCellAndRingTraces) {
  marked_map(CellMask({"....", ".#..", "...."}));
  ASSERT_EQ(label_all(), 0);
  ASSERT_EQ(outlines.size(), 1u);
  // This refers into outlines, which the next label_all clears, so it must not be read after that
  // call.
  const auto& v = outlines.begin()->second;
  ASSERT_EQ(v.size(), 4u);
  // A trace gives a vertex for each turn, and around a single cell all four turns fall on that
  // cell.
  for (const KDL_POINT& p : v) EXPECT_TRUE(p.x == 1 && p.y == 1);

  region_remove_list(REG_EVERY, 0);
  marked_map(CellMask({"#####", "#...#", "#...#", "#####"}));
  ASSERT_EQ(label_all(), 0);
  ASSERT_EQ(outlines.size(), 1u);
  const int label = outlines.begin()->first;
  int probed = 0;
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 5; x++) {
      const uint8_t c = *zone_map_cell(map, x, y);
      // The hole is the 3 x 2 block of empty cells inside the ring.
      const bool hole = x >= 1 && x <= 3 && y >= 1 && y <= 2;
      if (hole) {
        EXPECT_TRUE(c == 0 || c == 0xFF);
        probed += c == 0xFF;
      } else {
        EXPECT_EQ(c, label);
      }
    }
  // At least one hole cell must carry the 0xFF mark, so the test notices if labelling stops
  // leaving it.
  EXPECT_GT(probed, 0);
}

TEST_F(ZoneMap, ACombOfMoreThan5000TurnsGetsAWholeOutline) {
  // A spine with 1400 teeth: four turns a tooth.
  set_page(300, 300, 6000, 100);
  // At 2 pixels a cell the comb is 5600 pixels wide, which fits the 6000 pixel page. Teeth stand
  // on the even columns.
  CellMask m(2800, 3);
  for (int x = 0; x < m.w; x++) m.at(x, 0) = 1;
  for (int x = 0; x < m.w; x += 2) m.at(x, 1) = m.at(x, 2) = 1;
  marked_map(m);
  ASSERT_EQ(label_all(), 0);
  ASSERT_EQ(outlines.size(), 1u);
  const std::vector<KDL_POINT>& v = outlines.begin()->second;
  // 1400 teeth with four turns each come to about 5600 vertices, so the buffer has to grow past
  // 5000 without cutting the outline short.
  EXPECT_GT(v.size(), 5000u);
  std::vector<KDL_POINT> pts = v;
  KDL_POLYGON p{int32_t(pts.size()), BBOX_EMPTY, pts.data()};
  zone_pgon_scale(&p, 0, 0, 1, 1);
  ASSERT_EQ(zone_pgon_simplify(&p), 0);
  // More vertices than outlines from outside may have: the shape is checked
  // by ray casting.
  EXPECT_GT(p.count, 5000);
  // The first 40 columns hold 20 teeth and the gaps between them. In rows 1 and 2 the odd columns
  // must come out as outside, which fails if the outline skips a notch.
  for (int x = 0; x < 40; x++)
    for (int y = 0; y < 3; y++)
      EXPECT_EQ(point_in_outline(p, 2 * x + 0.5, 2 * y + 0.5), m.at(x, y) != 0);
}

TEST_F(ZoneMap, RunsMatchASlowScanAndFollowTheRegionList) {
  std::mt19937 rng(7);
  for (int i = 0; i < 20; i++) {
    SCOPED_TRACE(i);
    const CellMask m = CellMask::random(rng, 20 + i, 9 + i % 5, 45);
    marked_map(m);
    ASSERT_EQ(label_all(), 0);
    // The cells are copied now because building the runs gives them up; the null check below
    // relies on that.
    const std::vector<uint8_t> cells = interior();
    std::vector<std::tuple<int, int, int, int>> expect;
    // List 261 yields handles in ascending order: groups by handle, each in
    // row order; x values in page pixels (2 pixels a cell).
    auto slow = slow_runs(cells, m.w, m.h);
    // The sort must be stable: the scan delivers runs in row order, and that order has to survive
    // within each label.
    std::stable_sort(slow.begin(), slow.end(),
                     [](auto& a, auto& b) { return std::get<3>(a) < std::get<3>(b); });
    // Cells become inclusive pixel positions: a run over cells 2 to 4 covers pixels 4 to 9.
    for (auto [row, c0, c1, label] : slow) expect.emplace_back(row, c0 * 2, c1 * 2 + 1, label);
    ASSERT_EQ(zone_map_build_runs(map, REG_LIST_ALL), 0);
    EXPECT_EQ(map->cells, nullptr);
    EXPECT_EQ(map->run_count, expect.size());
    EXPECT_EQ(walk_runs(), expect);
    // The cursor walk sees the same runs.
    std::vector<std::tuple<int, int, int, int>> seen;
    for (const KDL_CELLRUN* r; (r = zone_map_run_next(map));)
      seen.emplace_back(r->row, r->x0, r->x1, r->label);
    EXPECT_EQ(seen, expect);
    region_remove_list(REG_EVERY, 0);
  }
}

TEST_F(ZoneMap, OrderingByAListThatLacksALabelKeepsOnlyItsRuns) {
  // The left area gives two runs under label 1 and the right column three runs under label 2.
  marked_map(CellMask({"##..#", "##..#", "....#"}));
  ASSERT_EQ(label_all(), 0);
  ASSERT_EQ(outlines.size(), 2u);
  // Region 2 becomes a rule: list 263 lacks it.
  const TAGOBJ kind = {1, REG_KIND_HLINE, 0, nullptr};
  ASSERT_EQ(region_create(2, 1, &kind, nullptr), 2);
  // Region 1 is still text, but label 2 has no place in the text list. The call reports -9, and
  // the walk then yields the three runs of the label the list lacks, not the two of the region it
  // holds.
  EXPECT_EQ(zone_map_build_runs(map, REG_KIND_TEXT), -9);
  const auto runs = walk_runs();
  ASSERT_EQ(runs.size(), 3u);
  for (auto& r : runs) EXPECT_EQ(std::get<3>(r), 2);
}

TEST_F(ZoneMap, BuildingRunsWithoutCellsDoesNothing) {
  // The map is deliberately not reset, so it has no cells. That counts as nothing to do and not as
  // an error.
  map = zone_map_new(10, 10, 1, 1);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(zone_map_build_runs(map, REG_KIND_TEXT), 0);
  EXPECT_EQ(map->run_count, 0u);
  EXPECT_EQ(map->runs_head, nullptr);
}

TEST_F(ZoneMap, DrawingIntoFramesFromCellsAndFromRuns) {
  set_page(100, 100, 64, 64);  // shifts 1, 1: cells and map agree
  marked_map(CellMask({"##....", "##..##", "....##"}));
  ASSERT_EQ(label_all(), 0);
  Frame f(6, 3);
  zone_map_to_frame(map, f.f);
  EXPECT_TRUE(frame_is_empty(f.f)) << "a zone count of 0 draws nothing";
  // Labelling through label_all leaves the zone count at 0, so it is set by hand to the two areas
  // of the mask.
  map->zone_count = 2;
  zone_map_to_frame(map, f.f);
  const CellMask expect({"##....", "##..##", "....##"});
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 6; x++) EXPECT_EQ(f.px(x, y), expect.at(x, y)) << x << "," << y;
  ASSERT_EQ(zone_map_build_runs(map, REG_LIST_ALL), 0);
  Frame a(6, 3), b(6, 3);
  uint8_t table[256] = {};
  // The table is indexed by label. Label 1, the left area, has entry 0 and goes to the first
  // frame; label 2 has a nonzero entry and goes to the second.
  table[2] = 1;
  zone_map_split_to_frames(map, table, a.f, b.f);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 6; x++) {
      EXPECT_EQ(a.px(x, y), x < 2 && expect.at(x, y));
      EXPECT_EQ(b.px(x, y), x >= 2 && expect.at(x, y));
    }
}

TEST_F(ZoneMap, MarkBoxStaysInsideTheMap) {
  map = zone_map_new(8, 4, 1, 1);
  ASSERT_EQ(zone_map_reset(map, 1, 1), 0);
  Frame f(64, 64);
  frame_fill(f.f);
  // The map covers 16 x 8 pixels, so the box overshoots it on every side and has to be clipped.
  const KDL_BBOX box = {-5, 300, -9, 200};
  zone_map_mark_box(f.f, map, &box, 7);
  const uint8_t* c = map->cells;
  // The cells are read as the raw 10 x 6 array, the 8 x 4 map with a border one cell wide, so that
  // a write into the border is seen.
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 10; x++) {
      const bool border = y == 0 || y == 5 || x == 0 || x == 9;
      EXPECT_EQ(c[y * 10 + x], border ? 0 : 7) << x << "," << y;
    }
}

TEST_F(ZoneMap, OverlayAndMergeApartKeepAGap) {
  const CellMask ma({"#####", ".....", "....."});
  const CellMask mb({"..#..", "..#..", "..#.."});
  // These two maps belong to the test and not to the fixture, so they are freed below by hand.
  KDL_CELLMAP* a = zone_map_new(5, 3, 1, 1);
  KDL_CELLMAP* b = zone_map_new(5, 3, 1, 1);
  ASSERT_EQ(zone_map_reset(a, 1, 1), 0);
  ASSERT_EQ(zone_map_reset(b, 1, 1), 0);
  KDL_FRAME* fa = mask_frame(ma);
  KDL_FRAME* fb = mask_frame(mb);
  zone_map_from_frame(fa, a, 1);
  zone_map_from_frame(fb, b, 2);
  a->zone_count = 1, b->zone_count = 1;
  // The first map wins where both have a cell, and the second map's cell next to the incoming area
  // is cleared. Column 2 thus reads 1, 0, 2 from top to bottom, and the two zones do not touch.
  zone_map_merge_apart(a, b);
  EXPECT_EQ(b->zone_count, 2);
  EXPECT_EQ(*zone_map_cell(b, 2, 0), 1);
  EXPECT_EQ(*zone_map_cell(b, 2, 1), 0) << "the cell below the other map's area";
  EXPECT_EQ(*zone_map_cell(b, 2, 2), 2);
  zone_map_overlay(b, a, a);
  // Zone counts are added up without looking for shared areas: 2 from the source and 1 already
  // there.
  EXPECT_EQ(a->zone_count, 3);
  EXPECT_EQ(*zone_map_cell(a, 2, 2), 2);
  EXPECT_EQ(*zone_map_cell(a, 0, 0), 1);
  frame_release(&fa);
  frame_release(&fb);
  zone_map_free(&a);
  zone_map_free(&b);
  EXPECT_EQ(a, nullptr);
}

TEST_F(ZoneMap, AHalfTurnMirrorsTheRunsAndTwoGiveThemBack) {
  marked_map(CellMask({"##....", "##..##", "....##", "#....."}));
  ASSERT_EQ(label_all(), 0);
  ASSERT_EQ(zone_map_build_runs(map, REG_LIST_ALL), 0);
  const auto before = walk_runs();
  const int W = 12;  // 6 cells of 2 pixels
  uint8_t forward[256];
  // The identity table renames nothing, so this turn must keep labels just as the later turn with
  // no table does.
  for (int i = 0; i < 256; i++) forward[i] = uint8_t(i);
  ASSERT_EQ(zone_map_turn_half(map, forward, W), 0);
  auto turned = walk_runs();
  ASSERT_EQ(turned.size(), before.size());
  for (size_t i = 0; i < before.size(); i++) {
    // A half turn reverses the order of the runs too. The last run, row 3 with pixels 0 to 1,
    // becomes the first: row 0 with pixels 12 - 1 - 1 = 10 to 12 - 1 - 0 = 11.
    auto [row, x0, x1, label] = before[before.size() - 1 - i];
    EXPECT_EQ(turned[i], std::make_tuple(3 - row, W - 1 - x1, W - 1 - x0, label));
  }
  ASSERT_EQ(zone_map_turn_half(map, nullptr, W), 0);
  EXPECT_EQ(walk_runs(), before);
  zone_map_free(&map);
  map = zone_map_new(4, 4, 1, 1);
  // A map for which no runs were built cannot be turned, and says so with -1.
  EXPECT_EQ(zone_map_turn_half(map, nullptr, 8), -1);
}

TEST_F(ZoneMap, RefusedAllocationsGiveMinus2) {
  set_page(300, 300, 800, 800);
  // The first script field selects the allocation to refuse. Whichever of the first two it is, no
  // graphics map may remain; zone_maps_free then clears what was made before the next round.
  for (int refuse = 1; refuse <= 2; refuse++) {
    const KDL_HOST_SCRIPT s = {refuse, -1, 1};
    host_script_set(&s);
    EXPECT_EQ(zone_maps_create(), -2);
    host_script_set(nullptr);
    EXPECT_EQ(zone_graphics_map, nullptr);
    zone_maps_free();
  }
  // The maps are made without refusals, so that the next script hits the reset's own allocation.
  ASSERT_EQ(zone_maps_create(), 0);
  const KDL_HOST_SCRIPT s = {1, -1, 1};
  host_script_set(&s);
  EXPECT_EQ(zone_map_reset(zone_text_map, 1, 1), -2);
  host_script_set(nullptr);
  EXPECT_EQ(zone_text_map->cells, nullptr);
  EXPECT_EQ(zone_map_reset(nullptr, 1, 1), -2);

  // A refused run block: the cells stay, no list is made.
  marked_map(CellMask({"##.#", "#..#"}));
  ASSERT_EQ(label_all(), 0);
  host_script_set(&s);
  EXPECT_EQ(zone_map_build_runs(map, REG_LIST_ALL), -2);
  host_script_set(nullptr);
  EXPECT_NE(map->cells, nullptr);
  EXPECT_EQ(map->run_count, 0u);
  EXPECT_EQ(map->runs_head, nullptr);
  EXPECT_EQ(zone_map_build_runs(map, REG_LIST_ALL), 0);
  // The earlier refusal left the cells intact, so a second attempt works: two runs in each of the
  // two rows.
  EXPECT_EQ(map->run_count, 4u);

  // A trace whose vertex buffer cannot grow.
  region_remove_list(REG_EVERY, 0);
  marked_map(CellMask({"#.#.#.#.#", "#########"}));
  // Labelling has already grown this buffer. Emptying it forces the trace to allocate, which is
  // what the script refuses.
  mem_free(buf.vertices);
  buf = {};
  host_script_set(&s);
  KDL_POLYGON out{};
  EXPECT_EQ(zone_map_trace_outer(map, 0, 0, 5, &buf, &out), -2);
  host_script_set(nullptr);
}

}  // namespace

namespace {

TEST(ZoneMapPage, DoublingRowsOrColumnsMakesTheMapsAnew) {
  eng_page_info.x_dpi = eng_page_info.y_dpi = 200;  // 4 x 4 pixel cells
  // The buffer has room for 256 rows of 16 bytes, because doubling writes well past the 100 rows
  // the page starts with.
  std::vector<uint8_t> rows(size_t(16) * 256, 0);
  eng_page_image = KDL_PAGE_IMAGE{};
  eng_page_image.data = rows.data();
  eng_page_image.bpr = 16;
  eng_page_image.width = 64;
  eng_page_image.rows = 100;
  eng_page_info.height = 100;
  ASSERT_EQ(zone_maps_create(), 0);
  EXPECT_EQ(zone_text_map->height, 128 / 4);
  // The map width follows the row stride and not the image width of 64: 16 bytes are 128 pixels,
  // or 32 cells. The 100 rows are rounded up to 128.
  EXPECT_EQ(zone_text_map->width, 128 / 4);
  prep_double_rows();
  ASSERT_NE(zone_text_map, nullptr);
  // Doubling gives 200 rows, which round up to 224, so maps of the old height would be too short.
  EXPECT_EQ(zone_text_map->height, 224 / 4);
  EXPECT_EQ(zone_graphics_map->height, 224 / 4);
  zone_maps_free();
  EXPECT_EQ(zone_text_map, nullptr);
  EXPECT_EQ(zone_graphics_map, nullptr);
  // The page image points into the local vector and must let go of it before the vector is
  // destroyed.
  eng_page_image = KDL_PAGE_IMAGE{};
}

}  // namespace
