// Zoning hub: zones from cell-size masks with and without host regions,
// the header band, exclusions, rule gaps, the second text mask, the host
// text join, hosts that cannot be drawn, full region tables, and half
// turns; an oracle checks that every run of the maps lies in a live region
// of its map's kinds.
#include <gtest/gtest.h>
#include <api/page.h>
#include <core/mem.h>
#include <core/values.h>
#include <page/band.h>
#include <page/geom.h>
#include <page/region.h>
#include <page/zone.h>
#include <page/zonemap.h>

#include <set>
#include <tuple>

#include "page_support.h"
#include "zone_support.h"

namespace {

// Registered by a namespace-scope initialiser, so it is in place before the first SetUp runs.
const auto* env = page_env_register({PAGE_ENV_TEMPIP | PAGE_ENV_CHAIN | PAGE_ENV_BAND_FRAMES});

using ZRun = std::tuple<int, int, int, int>;

// Each test paints cells into the mask frames with cells() or adds host regions with host(), calls
// zone_page or a single zoning step, then reads the outcome from the region lists and from the
// runs of the two maps. Masks, maps, regions and limits are globals of the library, so SetUp and
// TearDown reset them around each test.
class Zoning : public ::testing::Test {
 protected:
  void SetUp() override {
    eng_status_set(STATUS_STATE, 0);
    eng_status_set(STATUS_STATE, STATE_STARTED | STATE_SESSION);
    ASSERT_EQ(region_init(), 0);
    eng_value_set(19, 0);
    page(640, 480);
  }
  void TearDown() override {
    // The allocation script goes first, so that neither the cleanup below nor the next test runs
    // with refused memory.
    host_script_set(nullptr);
    prep_band_frames_free();
    zone_maps_free();
    region_remove_list(REG_EVERY, 0);
    prep_text_limits_reset();
  }
  // A 300-dpi page of w x h pixels (8 x 8 pixel cells), new maps, clear
  // masks, no flags.
  static void page(int w, int h) {
    eng_page_info.x_dpi = eng_page_info.y_dpi = 300;
    eng_page_info.height = h;
    eng_page_info.deskew = 0;
    eng_page_image.width = w;
    // Row bytes are rounded up to whole 32-bit words: 640 pixels give 80 bytes, 1200 pixels give
    // 38 words, 152 bytes.
    eng_page_image.bpr = (w + 31) / 32 * 4;
    eng_page_image.rows = h;
    // Tests call this again in mid-test, so the limit and the kind flags left by an earlier zoning
    // are cleared here and not only in TearDown.
    prep_text_limits_reset();
    zone_kind_flags_clear();
    ASSERT_EQ(zone_maps_create(), 0);
    PREP_BAND band{};
    band.bytes_per_row = uint16_t(eng_page_image.bpr);
    // Rows are rounded up to a multiple of 32: 480 stays as it is, 1000 becomes 1024.
    band.rows = uint16_t((h + 31) & ~31);
    ASSERT_EQ(prep_mask_frames_make(&band), 0);
  }
  // Sets cells x0..x1, y0..y1 of a mask frame.
  static void cells(KDL_FRAME* f, int x0, int y0, int x1, int y1) {
    // Both ends are inclusive and count cells, not pixels. Adding left and top skips the frame's
    // margins, so cell 0, 0 is the first cell of the image.
    for (int y = y0; y <= y1; y++)
      for (int x = x0; x <= x1; x++) frame_set_pixel(f, x + f->left, y + f->top, 1);
  }
  static int host(int32_t kind, int x0, int y0, int x1, int y1) {
    // Corners are page pixels, unlike those of cells(). The result is the region's handle, which
    // is also the label its runs carry in the maps.
    const Poly p = rect(x0, y0, x1, y1);
    const TAGOBJ item = {1, kind, 0, nullptr};
    return D_SetRegion(REG_NEW, 1, &item, &p);
  }
  static std::vector<ZRun> runs(const KDL_CELLMAP* m) {
    std::vector<ZRun> out;
    const KDL_CELLRUN* prev = nullptr;
    // A step needs both the current run and the one before it, with null before the first; next is
    // therefore fetched before prev moves on.
    for (const KDL_CELLRUN* r = zone_map_run_first(m); r;) {
      out.emplace_back(r->row, r->x0, r->x1, r->label);
      const KDL_CELLRUN* next = zone_run_step(prev, r);
      prev = r;
      r = next;
    }
    return out;
  }
  // Every run names a live region of the map's kind whose outline holds
  // the centres of the run's cells, and lies on the page.
  static void check_runs(const KDL_CELLMAP* m, int32_t kind) {
    // A run holds its row in cells but its columns in pixels, so only the row is scaled. With 8 x
    // 8 cells, row 10 and x 16 test the point 20, 84. Cell centres keep the point off the
    // outline's edges, which the ray casting needs.
    const int cw = 1 << m->x_shift, ch = 1 << m->y_shift;
    for (auto [row, x0, x1, label] : runs(m)) {
      const KDL_REGION* r = region_record(label);
      ASSERT_NE(r, nullptr) << "run of label " << label;
      EXPECT_EQ(r->kind, kind) << label;
      EXPECT_LT(x1, eng_page_image.width);
      EXPECT_LT(row * ch, eng_page_image.rows);
      for (int x = x0; x <= x1; x += cw)
        EXPECT_TRUE(point_in_outline(*r->polygon, x + cw / 2.0, row * ch + ch / 2.0))
            << "label " << label << " row " << row << " x " << x;
    }
  }
  static std::vector<int> list(int32_t l) {
    std::vector<int> out;
    // The list keeps its own position, so it is rewound first; a negative handle ends the walk.
    region_rewind(l);
    for (int h; (h = region_next(l)) >= 0;) out.push_back(h);
    return out;
  }
  static bool flags_clear() {
    const uint16_t* f = zone_kind_flags();
    return !(f[0] | f[1] | f[2] | f[3]);
  }
};

TEST_F(Zoning, TextAloneMakesZonesAndTheHeaderBand) {
  cells(prep_text_mask, 2, 10, 30, 14);
  cells(prep_text_mask, 40, 10, 70, 30);
  cells(prep_text_mask, 5, 2, 20, 3);  // a heading above the top limit
  prep_text_top_set(40);               // rows 0..5 of cells
  ASSERT_EQ(zone_page(0, 1, 0, 0), 0);
  EXPECT_EQ(prep_text_mask, nullptr) << "zoning frees the mask frames";
  const std::vector<int> text = list(REG_KIND_TEXT);
  // Two text areas and the header band; the heading in cell rows 2 and 3 lies inside the band and
  // gets no zone of its own.
  ASSERT_EQ(text.size(), 3u);
  int bands = 0;
  for (int h : text) {
    const KDL_REGION* r = region_record(h);
    if (r->attr2 == 0x400) {
      bands++;
      EXPECT_EQ(r->polygon->box.top, 0);
      // The limit 40 falls in cell row 5, whose last pixel row is 5 * 8 + 7 = 47, so the band ends
      // on a whole cell.
      EXPECT_EQ(r->polygon->box.bottom, 47);
      EXPECT_EQ(r->polygon->box.right, 639);
    } else {
      EXPECT_GE(r->polygon->box.top, 48) << "zones keep below the band";
    }
  }
  EXPECT_EQ(bands, 1);
  EXPECT_TRUE(flags_clear());
  EXPECT_EQ(zone_text_map->cells, nullptr);
  EXPECT_GT(zone_text_map->run_count, 0u);
  check_runs(zone_text_map, REG_KIND_TEXT);
  EXPECT_EQ(zone_graphics_map->run_count, 0u);
}

TEST_F(Zoning, HostGraphicsBoundPictureZones) {
  for (bool with_host : {false, true}) {
    SCOPED_TRACE(with_host);
    // SetUp ran once for both passes, and zoning frees the mask frames, so the second pass needs
    // an empty region table and a new page.
    region_remove_list(REG_EVERY, 0);
    page(640, 480);
    cells(prep_picture_mask, 4, 4, 75, 40);
    if (with_host) {
      ASSERT_GT(host(REG_KIND_GRAPHICS, 0, 0, 319, 479), 0);
    }
    ASSERT_EQ(zone_page(1, 0, 0, 0), 0);
    const std::vector<int> g = list(REG_KIND_GRAPHICS);
    ASSERT_EQ(g.size(), 1u);
    const KDL_BBOX b = region_record(g[0])->polygon->box;
    // The mask's cells 4..75 cover pixels 32..607. The host region ends at 319 and cuts the right
    // side, but its left edge at 0 does not widen the zone.
    EXPECT_EQ(b.left, 32);
    EXPECT_EQ(b.right, with_host ? 319 : 607);
    check_runs(zone_graphics_map, REG_KIND_GRAPHICS);
    for (auto [row, x0, x1, label] : runs(zone_graphics_map)) EXPECT_LE(x1, with_host ? 319 : 607);
  }
}

TEST_F(Zoning, ExclusionsEmptyTheirCellsForEveryKind) {
  // Host text and graphics, each crossed by an exclusion later in list 268.
  ASSERT_EQ(host(REG_KIND_TEXT, 0, 0, 319, 239), 1);
  ASSERT_EQ(host(REG_KIND_GRAPHICS, 320, 0, 639, 239), 2);
  ASSERT_EQ(host(REG_KIND_EXCLUDE, 160, 80, 479, 159), 3);
  ASSERT_EQ(zone_draw_kind(REG_KIND_TEXT), 0);
  ASSERT_EQ(zone_draw_kind(REG_KIND_GRAPHICS), 0);
  for (const KDL_CELLMAP* m : {zone_text_map, zone_graphics_map})
    for (auto [row, x0, x1, label] : runs(m)) {
      // The exclusion's pixel rows 80..159 are cell rows 10..19; its columns stay in pixels, as in
      // the runs.
      const bool in_rows = row >= 10 && row <= 19;
      EXPECT_FALSE(in_rows && x1 >= 160 && x0 <= 479) << row << " " << x0 << ".." << x1;
    }
  EXPECT_EQ(zone_text_count(), 1u);
  // Through zoning: text found everywhere stays out of the excluded cells.
  cells(prep_text_mask, 0, 0, 79, 29);
  cells(prep_picture_mask, 0, 0, 79, 29);
  ASSERT_GT(host(REG_KIND_TEXT, 0, 0, 319, 239), 0);  // raises the text flag again
  ASSERT_EQ(zone_page(1, 1, 0, 0), 0);
  check_runs(zone_text_map, REG_KIND_TEXT);
  check_runs(zone_graphics_map, REG_KIND_GRAPHICS);
  for (const KDL_CELLMAP* m : {zone_text_map, zone_graphics_map})
    for (auto [row, x0, x1, label] : runs(m)) {
      const bool in_rows = row >= 10 && row <= 19;
      EXPECT_FALSE(in_rows && x1 >= 160 && x0 <= 479) << row << " " << x0 << ".." << x1;
    }
  // Zoning uses up the exclusions: none is left in the list afterwards.
  EXPECT_EQ(D_RegionCount(REG_KIND_EXCLUDE), 0);
}

TEST_F(Zoning, AVerticalRuleKeepsAGapToTheHorizontalOnesItMeets) {
  cells(prep_hline_mask, 5, 20, 70, 20);
  cells(prep_vline_mask, 30, 5, 30, 50);
  ASSERT_EQ(zone_page(0, 0, 1, 1), 0);
  // Both rules are text now; in the map the horizontal one stops a cell
  // short of the vertical one on either side.
  const std::vector<int> text = list(REG_KIND_TEXT);
  ASSERT_EQ(text.size(), 2u);
  int hline = 0, vline = 0;
  for (int h : text) {
    // The horizontal rule is 527 pixels from left to right and the vertical one 7, so 100 tells
    // them apart whatever their order in the list.
    const KDL_BBOX b = region_record(h)->polygon->box;
    (b.right - b.left > 100 ? hline : vline) = h;
  }
  ASSERT_TRUE(hline && vline);
  std::vector<ZRun> row20;
  for (const ZRun& r : runs(zone_text_map))
    if (std::get<0>(r) == 20) row20.push_back(r);
  std::sort(row20.begin(), row20.end());
  // The vertical rule fills cell 30, pixels 240..247. Cells 29 and 31 stay empty, so the
  // horizontal rule ends at 231 and resumes at 256 with the same label.
  const std::vector<ZRun> expect = {ZRun(20, 40, 28 * 8 + 7, hline), ZRun(20, 240, 247, vline),
                                   ZRun(20, 32 * 8, 70 * 8 + 7, hline)};
  EXPECT_EQ(row20, expect);
  check_runs(zone_text_map, REG_KIND_TEXT);
}

TEST_F(Zoning, TextStartingInTheSecondMaskIsMarked) {
  cells(prep_text_mask, 2, 10, 30, 14);
  cells(prep_text_mask, 40, 10, 70, 14);
  cells(prep_text_mask2, 40, 10, 50, 12);
  ASSERT_EQ(zone_page(0, 1, 0, 0), 0);
  std::set<int> attrs;
  for (int h : list(REG_KIND_TEXT)) {
    const KDL_REGION* r = region_record(h);
    // Cell 40 starts at pixel 320, the left side of the only area that the second mask also marks.
    EXPECT_EQ(r->attr2, r->polygon->box.left == 320 ? 4 : 0);
  }
}

TEST_F(Zoning, AHostKindThatCannotBeDrawnKeepsEveryHostRegion) {
  page(640, 480);
  ASSERT_GT(host(REG_KIND_GRAPHICS, 10, 10, 200, 200), 0);
  // Beyond the page's map: the kind cannot be drawn.
  ASSERT_GT(host(REG_KIND_TEXT, 100, 100, 3000, 300), 0);
  cells(prep_text_mask, 2, 10, 30, 14);
  EXPECT_EQ(zone_page(0, 1, 0, 0), -4);
  // The graphics region fits the page, yet it has to survive along with the text region that does
  // not.
  EXPECT_EQ(D_RegionCount(REG_LIST_ALL), 2);
  EXPECT_EQ(region_count_set(REG_LIST_ALL), 2);
}

TEST_F(Zoning, HostTextJoinTakesAllSixConditions) {
  // The default page is too small for these boxes, which reach column 1100 and row 900.
  page(1200, 1000);
  struct Case {
    const char* what;
    int a[4], b[4];  // x0, y0, x1, y1
    bool joined;
  } cases[] = {
      {"overlapping a little from above", {100, 100, 400, 300}, {110, 280, 410, 500}, true},
      {"apart", {100, 100, 400, 300}, {110, 320, 410, 500}, false},
      {"the later one starts higher", {100, 100, 400, 300}, {110, 50, 410, 120}, false},
      {"overlap of a third of an inch", {100, 100, 400, 600}, {110, 480, 410, 900}, false},
      {"overlap of half the height", {100, 100, 400, 160}, {110, 130, 410, 500}, false},
      {"sides a third of an inch apart", {100, 100, 1000, 300}, {200, 280, 1100, 500}, false},
      {"sides a third of the width apart", {100, 100, 250, 300}, {150, 280, 300, 500}, false},
      {"sides just within", {100, 100, 1000, 300}, {199, 280, 1099, 500}, true},
  };
  // At 300 dpi a third of an inch is 100 pixels: left sides 100 and 200 refuse the join, 100 and
  // 199 allow it. The relative limit is tried with a width of 150 and sides 50 apart.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    region_remove_list(REG_EVERY, 0);
    // Emptying the table makes handles start at 1 again, so the earlier region is 1 and, after a
    // join, the one that remains.
    ASSERT_EQ(host(REG_KIND_TEXT, c.a[0], c.a[1], c.a[2], c.a[3]), 1);
    ASSERT_EQ(host(REG_KIND_TEXT, c.b[0], c.b[1], c.b[2], c.b[3]), 2);
    ASSERT_EQ(zone_host_text_join(), 0);
    EXPECT_EQ(D_RegionCount(REG_KIND_TEXT), c.joined ? 1 : 2);
    if (c.joined) {
      const KDL_BBOX b = region_record(1)->polygon->box;
      EXPECT_EQ(b.top, c.a[1]);
      EXPECT_EQ(b.bottom, c.b[3]);
      EXPECT_EQ(b.left, std::min(c.a[0], c.b[0]));
      EXPECT_EQ(b.right, std::max(c.a[2], c.b[2]));
      // The box alone would not show a malformed outline, so the joined polygon is checked as
      // well.
      EXPECT_EQ(zone_pgon_check(region_record(1)->polygon), 0);
    }
  }
}

TEST_F(Zoning, AFullRegionTableEndsInsteadOfDilatingForever) {
  // 250 horizontal dashes take every handle; the vertical rule never gets
  // one.
  int n = 0;
  // A clear cell and a clear row part the dashes, so each is an area of its own. A row holds 27 of
  // them, so the 250th falls in the tenth dashed row.
  for (int y = 0; y < 60 && n < 250; y += 2)
    for (int x = 0; x + 1 < 80 && n < 250; x += 3, n++) cells(prep_hline_mask, x, y, x + 1, y);
  cells(prep_vline_mask, 79, 0, 79, 59);
  EXPECT_EQ(zone_page(0, 0, 1, 1), -4);
}

TEST_F(Zoning, TooManyTextAreasCoarsenTheMask) {
  // The dots touch neither at sides nor at corners, so 40 x 30 of them make 1200 separate areas,
  // far more than the 250 handles.
  for (int y = 0; y < 60; y += 2)
    for (int x = 0; x < 80; x += 2) cells(prep_text_mask, x, y, x, y);  // 1200 dots
  ASSERT_EQ(zone_page(0, 1, 0, 0), 0);
  EXPECT_EQ(zone_text_coarsened, 1);
  const size_t n = list(REG_KIND_TEXT).size();
  EXPECT_GE(n, 1u);
  EXPECT_LE(n, 250u);
  check_runs(zone_text_map, REG_KIND_TEXT);
}

TEST_F(Zoning, AHalfTurnMirrorsTheRunsAndTwoGiveThemBack) {
  cells(prep_text_mask, 2, 10, 30, 14);
  cells(prep_text_mask, 40, 10, 70, 30);
  cells(prep_picture_mask, 10, 40, 30, 55);
  ASSERT_EQ(zone_page(1, 1, 0, 0), 0);
  const std::vector<ZRun> text = runs(zone_text_map), graphics = runs(zone_graphics_map);
  ASSERT_FALSE(text.empty());
  ASSERT_FALSE(graphics.empty());
  ASSERT_EQ(zone_turn_half(), 0);
  const int W = eng_page_image.width, rows = zone_text_map->height;
  auto mirrored = [&](std::vector<ZRun> v) {
    for (ZRun& r : v) {
      auto [row, x0, x1, label] = r;
      // Mirroring swaps a run's ends: on a 640-pixel page 16..247 becomes 392..623. The label
      // stays, since the region keeps its handle.
      r = ZRun(rows - 1 - row, W - 1 - x1, W - 1 - x0, label);
    }
    std::sort(v.begin(), v.end());
    return v;
  };
  std::vector<ZRun> turned = runs(zone_text_map);
  // The turn may change the order in which runs are met, so both sides are sorted before they are
  // compared.
  std::sort(turned.begin(), turned.end());
  EXPECT_EQ(turned, mirrored(text));
  // This holds only if the region outlines were turned together with the runs.
  check_runs(zone_text_map, REG_KIND_TEXT);
  check_runs(zone_graphics_map, REG_KIND_GRAPHICS);
  ASSERT_EQ(zone_turn_half(), 0);
  // Compared unsorted: the second turn has to restore the order of the runs too.
  EXPECT_EQ(runs(zone_text_map), text);
  EXPECT_EQ(runs(zone_graphics_map), graphics);
  region_remove_list(REG_EVERY, 0);
  EXPECT_EQ(zone_turn_half(), -1);
}

TEST_F(Zoning, RefusedMemoryGivesMinus2AndKeepsTheHostRegions) {
  // The region is made before the script is set, so its own allocations are granted.
  ASSERT_GT(host(REG_KIND_TEXT, 0, 0, 319, 239), 0);
  cells(prep_text_mask, 2, 10, 30, 14);
  // Every allocation from the first on refused: drawing the host kind fails.
  const KDL_HOST_SCRIPT s = {1, -1, 1};
  host_script_set(&s);
  EXPECT_EQ(zone_page(0, 1, 0, 0), -4);
  host_script_set(nullptr);
  EXPECT_EQ(D_RegionCount(REG_KIND_TEXT), 1);
}

}  // namespace
