// Zone step chain: each step on small zone layouts in the region store at
// 300 dpi, the chain's cell rewrite with an oracle over the maps, refused
// arrays, and wide percentages at 600 dpi.
#include <gtest/gtest.h>
#include <api/page.h>
#include <core/mem.h>
#include <core/values.h>
#include <page/band.h>
#include <page/geom.h>
#include <page/prep.h>
#include <page/region.h>
#include <page/zone.h>
#include <page/zonemap.h>
#include <page/zonestep.h>

#include <array>
#include <string>
#include <vector>

#include "page_support.h"
#include "zone_support.h"

namespace {

// The variable exists for its initialiser, which registers the page environment before the tests
// start.
const auto* env = page_env_register({PAGE_ENV_TEMPIP | PAGE_ENV_CHAIN | PAGE_ENV_BAND_FRAMES});

// Tests lay out regions with zone(), which labels the matching map cells too, then call one step
// or the whole chain. Results are read back from the region store, from the label forwarding and,
// after the whole chain, from the cells. All of this state is global, so the order of set-up and
// tear-down matters.
class ZoneSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    eng_status_set(STATUS_STATE, 0);
    eng_status_set(STATUS_STATE, STATE_STARTED | STATE_SESSION);
    ASSERT_EQ(region_init(), 0);
    page(300, 2480, 3508);
  }
  void TearDown() override {
    host_script_set(nullptr);
    prep_band_frames_free();
    zone_maps_free();
    region_remove_list(REG_EVERY, 0);
    // Tests set these two switches themselves, and a value left over would change how the steps
    // behave in the next test.
    zone_text_coarsened = 0;
    prep_large_elements = 0;
  }
  // A page of the resolution with both maps holding cells, the text map's
  // extent the whole page, and the label forwarding reset.
  static void page(int dpi, int w, int h) {
    eng_page_info.x_dpi = eng_page_info.y_dpi = dpi;
    eng_page_info.height = h;
    eng_page_image.width = w;
    eng_page_image.bpr = (w + 31) / 32 * 4;
    eng_page_image.rows = h;
    // The maps take their size and cell shifts from the page globals, so those have to be filled
    // in first.
    ASSERT_EQ(zone_maps_create(), 0);
    for (KDL_CELLMAP* m : {zone_text_map, zone_graphics_map}) {
      ASSERT_EQ(zone_map_reset(m, 1, 1), 0);
      m->ext_top = m->ext_left = 0;
      m->ext_bottom = int16_t(m->height - 1);
      m->ext_right = int16_t(m->width - 1);
    }
    // Handles are used again from layout to layout, and an old forwarding entry would redirect a
    // new zone's label.
    zone_label_forward_reset();
  }
  // A zone of `kind` over the pixel rectangle, its cells labelled in its
  // map.
  static int zone(int32_t kind, int x0, int y0, int x1, int y1, int a2 = 0) {
    const Poly p = rect(x0, y0, x1, y1);
    const TAGOBJ items[2] = {{1, kind, 0, nullptr}, {2, a2, 0, nullptr}};
    const int h = region_create(REG_NEW, 2, items, &p);
    // Rules go into the text map along with the text; pictures alone have a map of their own.
    KDL_CELLMAP* m = kind == REG_KIND_GRAPHICS ? zone_graphics_map : zone_text_map;
    // The cells whose centres the rectangle holds.
    const int cw = 1 << m->x_shift, ch = 1 << m->y_shift;
    // At 300 dpi cells are 8 pixels wide, so a rectangle from 100 to 1000 takes cells 12 (centre
    // 100) to 124 (centre 996). A thin rule can miss every centre: rows 470 to 473 fall between
    // the centres 468 and 476 and label nothing. Where zones of one map overlap, the later one
    // overwrites the cells.
    for (int y = 0; y < m->height; y++)
      for (int x = 0; x < m->width; x++)
        if (x * cw + cw / 2 >= x0 && x * cw + cw / 2 <= x1 && y * ch + ch / 2 >= y0 &&
            y * ch + ch / 2 <= y1)
          *zone_map_cell(m, x, y) = uint8_t(h);
    // The count is kept in step by hand, because labelling cells directly does not touch it.
    m->zone_count = int16_t(m->zone_count + 1);
    return h;
  }
  static std::string dump(const KDL_POLYGON& p) {
    std::string out;
    for (int i = 0; i < p.count; i++)
      out += "(" + std::to_string(p.vertices[i].x) + "," + std::to_string(p.vertices[i].y) + ")";
    return out;
  }
  // The handle must name a live region, since the record is used without a null check.
  static KDL_BBOX box(int h) { return region_record(h)->polygon->box; }
  static int count(int32_t kind) { return D_RegionCount(kind); }
  // Every labelled cell names a live region of its map's kind whose
  // outline holds the cell's centre; none of the text map names a picture.
  static void check_maps() {
    for (KDL_CELLMAP* m : {zone_text_map, zone_graphics_map}) {
      const bool graphics = m == zone_graphics_map;
      const int cw = 1 << m->x_shift, ch = 1 << m->y_shift;
      for (int y = 0; y < m->height; y++)
        for (int x = 0; x < m->width; x++) {
          const uint8_t v = *zone_map_cell(m, x, y);
          // 0 is an empty cell and 0xFF a mark left by labelling, so neither names a region.
          if (v == 0 || v == 0xFF) continue;
          const KDL_REGION* r = region_record(v);
          ASSERT_NE(r, nullptr) << "cell " << x << "," << y << " of " << int(v);
          EXPECT_EQ(r->kind == REG_KIND_GRAPHICS, graphics) << int(v);
          // This uses the same centre rule as zone(), so a fresh layout passes. After the chain it
          // shows that every cell was relabelled to a region that really covers it.
          ASSERT_TRUE(point_in_or_on_outline(*r->polygon, x * cw + cw / 2, y * ch + ch / 2))
              << "cell " << x << "," << y << " outside region " << int(v) << " " << dump(*r->polygon);
        }
    }
  }
};

TEST_F(ZoneSteps, GraphicsMergeJoinsOverlappingPictures) {
  const int a = zone(REG_KIND_GRAPHICS, 100, 100, 1000, 1000);
  const int b = zone(REG_KIND_GRAPHICS, 150, 150, 1050, 1100);
  const int c = zone(REG_KIND_GRAPHICS, 1500, 100, 2000, 600);  // apart
  ASSERT_EQ(zone_steps_run(), 0);
  EXPECT_EQ(count(REG_KIND_GRAPHICS), 2);
  EXPECT_TRUE(region_record(a) != nullptr) << "the smaller absorbs";
  EXPECT_EQ(region_record(b), nullptr);
  EXPECT_NE(region_record(c), nullptr);
  // The absorbed handle must still lead to its survivor, since the chain rewrites cells through
  // this forwarding.
  EXPECT_EQ(zone_label_final(b), a);
  // The cell's centre (1044, 1092) lay in the second picture alone, so the first picture's label
  // can only have got there through the rewrite.
  EXPECT_EQ(*zone_map_cell(zone_graphics_map, 1040 / 8, 1090 / 8), a);
  check_maps();
}

TEST_F(ZoneSteps, ACaptionInsideAPictureMovesIntoTheGraphicsMap) {
  const int g = zone(REG_KIND_GRAPHICS, 100, 100, 1500, 1500);
  const int t = zone(REG_KIND_TEXT, 200, 1300, 800, 1400);
  zone(REG_KIND_TEXT, 100, 2000, 1500, 2300);  // body text stays
  ASSERT_EQ(zone_steps_run(), 0);
  EXPECT_EQ(region_record(t), nullptr);
  // The caption's cells must be emptied in the text map as well, or they would name a region that
  // no longer exists.
  EXPECT_EQ(*zone_map_cell(zone_text_map, 300 / 8, 1350 / 8), 0);
  EXPECT_EQ(*zone_map_cell(zone_graphics_map, 300 / 8, 1350 / 8), g);
  EXPECT_EQ(count(REG_KIND_TEXT), 1);
  check_maps();
}

TEST_F(ZoneSteps, ATinyTextZoneIsDroppedAndItsCellsCleared) {
  // 12 pixels are 0.04 inch at 300 dpi.
  const int tiny = zone(REG_KIND_TEXT, 2000, 2000, 2012, 2012);
  zone(REG_KIND_TEXT, 100, 100, 1000, 400);
  ASSERT_EQ(zone_steps_run(), 0);
  EXPECT_EQ(region_record(tiny), nullptr);
  EXPECT_EQ(*zone_map_cell(zone_text_map, 2004 / 8, 2004 / 8), 0);
  EXPECT_EQ(count(REG_KIND_TEXT), 1);
  check_maps();
}

TEST_F(ZoneSteps, ARuleUnderATextZoneOfItsWidthJoinsItAsOneRectangle) {
  const int t = zone(REG_KIND_TEXT, 100, 100, 1000, 160);
  const int r = zone(REG_KIND_HLINE, 100, 162, 1000, 167);
  // The step is called by itself, so the join is checked in the forwarding table and not in the
  // map cells.
  ASSERT_EQ(zone_step_rule_join(), 0);
  // The rule's region survives and takes over the text, not the other way round. Its new box runs
  // from the text's top, 100, to the rule's bottom, 167.
  EXPECT_EQ(region_record(t), nullptr);
  ASSERT_NE(region_record(r), nullptr);
  const KDL_BBOX b = box(r);
  EXPECT_EQ(b.top, 100);
  EXPECT_EQ(b.bottom, 167);
  EXPECT_EQ(b.left, 100);
  EXPECT_EQ(b.right, 1000);
  EXPECT_EQ(region_record(r)->polygon->count, 4);
  EXPECT_EQ(zone_label_forward[t], r);
}

TEST_F(ZoneSteps, WordsOfOneLineJoinUpToTheirGap) {
  // Words and rules are given as left, top, right, bottom in pixels, and zones is the number of
  // text regions left. In the rule cases the gap of 10 would allow a join; the shorter rule ends
  // at 205, before the second fragment, and so keeps the two apart. The tall zones measure 140
  // pixels, where a third of an inch is 100.
  struct Case {
    const char* what;
    std::vector<std::array<int, 4>> words;
    std::vector<std::array<int, 4>> rules;
    int zones;
  } cases[] = {
      {"three words 10 apart and one 30 further",
       {{100, 500, 200, 530}, {210, 500, 310, 530}, {320, 500, 420, 530}, {450, 500, 550, 530}},
       {},
       2},
      {"fragments under different rules",
       {{100, 500, 200, 530}, {210, 500, 310, 530}},
       {{90, 470, 205, 473}},
       2},
      {"fragments under one rule",
       {{100, 500, 200, 530}, {210, 500, 310, 530}},
       {{90, 470, 320, 473}},
       1},
      {"a zone taller than a third of an inch starts nothing",
       {{100, 500, 200, 640}, {210, 500, 310, 640}},
       {},
       2},
      {"one zone alone", {{100, 500, 200, 530}}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Regions are cleared from the store but their labels stay in the maps, which is why the cases
    // compare region counts and not cells.
    region_remove_list(REG_EVERY, 0);
    for (auto& w : c.words) zone(REG_KIND_TEXT, w[0], w[1], w[2], w[3]);
    for (auto& r : c.rules) zone(REG_KIND_HLINE, r[0], r[1], r[2], r[3]);
    ASSERT_EQ(zone_step_line_join(), 0);
    EXPECT_EQ(count(REG_KIND_TEXT), c.zones);
  }
}

TEST_F(ZoneSteps, SmallZonesJoinTheNeighbourBesideThem) {
  PREP_BAND band{};
  band.bytes_per_row = uint16_t(eng_page_image.bpr);
  band.rows = uint16_t((eng_page_image.rows + 31) & ~31);
  // The step looks for vertical rules in prep_vline_mask, so the mask frames must exist before it
  // runs.
  ASSERT_EQ(prep_mask_frames_make(&band), 0);
  struct Case {
    const char* what;
    int digit_left;
    bool rule;
    bool joined;
  } cases[] = {
      {"a digit 8 pixels right of a word", 408, false, true},
      {"a digit 20 pixels right of a word", 420, false, false},
      {"a digit 8 pixels right, a vertical rule between", 408, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    region_remove_list(REG_EVERY, 0);
    // The rule of one case must not separate the zones of the next.
    frame_clear(prep_vline_mask);
    // Mask column 50 covers pixels 400 to 407, just the gap between the word and the digit, and
    // rows 95 to 110 reach above and below both. The coordinates passed carry an extra 32 in each
    // direction.
    if (c.rule)
      for (int y = 95; y <= 110; y++) frame_set_pixel(prep_vline_mask, 50 + 32, y + 32, 1);
    const int word = zone(REG_KIND_TEXT, 100, 800, 400, 830);
    const int digit = zone(REG_KIND_TEXT, c.digit_left, 800, c.digit_left + 12, 830);
    ASSERT_EQ(zone_step_small_absorb(), 0);
    EXPECT_EQ(region_record(digit) == nullptr, c.joined);
    if (c.joined) {
      EXPECT_EQ(box(word).right, c.digit_left + 12);
    }
  }
  // A page number alone on its line.
  region_remove_list(REG_EVERY, 0);
  zone(REG_KIND_TEXT, 100, 800, 2000, 1500);
  // Nothing stands beside this zone, as the body text ends 1800 pixels above it. Being small is
  // not enough for it to be dropped.
  const int number = zone(REG_KIND_TEXT, 1200, 3300, 1240, 3330);
  ASSERT_EQ(zone_step_small_absorb(), 0);
  EXPECT_NE(region_record(number), nullptr);
  // Large elements: a narrow zone taller than a quarter inch stays.
  region_remove_list(REG_EVERY, 0);
  zone(REG_KIND_TEXT, 100, 800, 400, 900);
  // With a gap of 5 pixels this zone is closer than the digit that was joined above. Its height of
  // 90 pixels, over the quarter inch of 75, is what keeps it separate once large elements are
  // switched on.
  const int tall = zone(REG_KIND_TEXT, 405, 800, 420, 890);
  prep_large_elements = 1;
  ASSERT_EQ(zone_step_small_absorb(), 0);
  EXPECT_NE(region_record(tall), nullptr);
}

TEST_F(ZoneSteps, RulesFramingTextMakeBoxesAndTables) {
  struct Case {
    const char* what;
    bool middle_rule, side_rules, full_width, coarsened, far;
    int text_zones;  // after the step
    int box_attr;    // attribute 2 of the upper rule's region, -1: still a rule
  } cases[] = {
      {"two columns between two rules: a box taking them", false, false, false, false, false, 1, 1},
      {"with vertical rules between and beside: a table", true, true, false, false, false, 3, 2},
      {"the table frame while coarsened: a box", true, true, false, true, false, 1, 1},
      {"a full-width paragraph between the rules", false, false, true, false, false, 1, -1},
      {"rules more than two inches apart", false, false, false, false, true, 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    region_remove_list(REG_EVERY, 0);
    zone_text_coarsened = c.coarsened ? 1 : 0;
    // The far rules leave 695 pixels between them, more than the 600 that make two inches; the
    // near ones leave 295.
    const int bottom_top = c.far ? 1700 : 1300;
    const int a = zone(REG_KIND_HLINE, 100, 1000, 1300, 1005);
    zone(REG_KIND_HLINE, 100, bottom_top, 1300, bottom_top + 5);
    std::vector<int> texts;
    if (c.full_width) {
      texts.push_back(zone(REG_KIND_TEXT, 110, 1050, 1290, 1250));
    } else {
      texts.push_back(zone(REG_KIND_TEXT, 120, 1050, 650, 1250));
      texts.push_back(zone(REG_KIND_TEXT, 700, 1050, 1280, 1250));
    }
    std::vector<int> v;
    if (c.side_rules) {
      v.push_back(zone(REG_KIND_VLINE, 100, 1005, 104, 1300));
      v.push_back(zone(REG_KIND_VLINE, 1296, 1005, 1300, 1300));
    }
    if (c.middle_rule) v.push_back(zone(REG_KIND_VLINE, 670, 1005, 674, 1300));
    ASSERT_EQ(zone_step_boxes(), 0);
    const KDL_REGION* r = region_record(a);
    ASSERT_NE(r, nullptr);
    // The frame was rejected, so both rules must still be there as rules.
    if (c.box_attr < 0) {
      EXPECT_EQ(r->kind, REG_KIND_HLINE);
      EXPECT_EQ(count(REG_KIND_HLINE), 2);
      continue;
    }
    // The upper rule's region is reused for the box or table, so its handle stays valid while its
    // kind changes from rule to text.
    EXPECT_EQ(r->kind, REG_KIND_TEXT);
    EXPECT_EQ(r->attr2, c.box_attr);
    // A box swallows both columns and leaves one text region. A table keeps them as cells, which
    // with the table itself makes three.
    EXPECT_EQ(count(REG_KIND_TEXT), c.text_zones);
    // The outer box reaches to the far edges of both rules, unlike the cells, which stop at the
    // rules' middles.
    EXPECT_EQ(box(a).top, 1000);
    EXPECT_EQ(box(a).bottom, 1305);
    if (c.box_attr == 2) {
      // Each column a cell bounded by the rules' middle lines.
      const KDL_BBOX left = box(texts[0]), right = box(texts[1]);
      EXPECT_EQ(region_record(texts[0])->attr2, 3);
      EXPECT_EQ(region_record(texts[0])->parent, a);
      EXPECT_EQ(region_record(texts[1])->parent, a);
      // Middles are halves rounded down: the upper rule from 1000 to 1005 gives 1002, and the
      // vertical one from 670 to 674 gives 672. The two cells share that 672, so no gap is left
      // between them.
      EXPECT_EQ(left.top, 1002);
      EXPECT_EQ(left.bottom, 1302);
      EXPECT_EQ(left.left, 102);
      EXPECT_EQ(left.right, 672);
      EXPECT_EQ(right.left, 672);
      EXPECT_EQ(right.right, 1298);
      EXPECT_EQ(region_record(texts[0])->polygon->count, 4);
    }
  }
}

TEST_F(ZoneSteps, NothingJoinedLeavesTheMapsAsTheyWere) {
  zone(REG_KIND_TEXT, 100, 100, 1000, 400);
  zone(REG_KIND_TEXT, 100, 1000, 1000, 1300);
  zone(REG_KIND_GRAPHICS, 1500, 1500, 2000, 2000);
  // The size includes the border, so the comparison also catches a write outside the map proper.
  // One size serves both maps because they have the same dimensions.
  const size_t n = size_t(zone_text_map->width + 2) * (zone_text_map->height + 2);
  const std::vector<uint8_t> text(zone_text_map->cells, zone_text_map->cells + n);
  const std::vector<uint8_t> graphics(zone_graphics_map->cells, zone_graphics_map->cells + n);
  ASSERT_EQ(zone_steps_run(), 0);
  EXPECT_EQ(std::vector<uint8_t>(zone_text_map->cells, zone_text_map->cells + n), text);
  EXPECT_EQ(std::vector<uint8_t>(zone_graphics_map->cells, zone_graphics_map->cells + n), graphics);
}

TEST_F(ZoneSteps, RefusedArraysChangeNothing) {
  int (*const steps[])(void) = {zone_steps_run,      zone_step_graphics_merge,
                                zone_step_graphics_absorb, zone_step_boxes,
                                zone_step_line_join, zone_step_text_merge,
                                zone_step_small_absorb};
  // The layout gives the steps something to work on: overlapping pictures, two words 10 pixels
  // apart, a tiny zone and a pair of rules 295 pixels apart.
  for (auto step : steps) {
    region_remove_list(REG_EVERY, 0);
    zone(REG_KIND_GRAPHICS, 100, 100, 1000, 1000);
    zone(REG_KIND_GRAPHICS, 150, 150, 1050, 1100);
    zone(REG_KIND_TEXT, 100, 1500, 200, 1530);
    zone(REG_KIND_TEXT, 210, 1500, 310, 1530);
    zone(REG_KIND_TEXT, 2000, 2000, 2010, 2010);
    zone(REG_KIND_HLINE, 100, 1000 + 1200, 1300, 1005 + 1200);
    zone(REG_KIND_HLINE, 100, 1300 + 1200, 1300, 1305 + 1200);
    const int before = D_RegionCount(REG_LIST_ALL);
    // Refusing the very first allocation must stop a step before it has joined or removed a
    // region, so the count has to be the same afterwards.
    const KDL_HOST_SCRIPT s = {1, -1, 1};
    host_script_set(&s);
    EXPECT_EQ(step(), -2);
    host_script_set(nullptr);
    EXPECT_EQ(D_RegionCount(REG_LIST_ALL), before);
  }
  // A later refusal: the joins made before it stay.
  for (int from = 2; from < 12; from++) {
    SCOPED_TRACE(from);
    region_remove_list(REG_EVERY, 0);
    // Unlike the refusals above, these runs may already have joined zones, so each round needs
    // fresh maps and fresh forwarding.
    page(300, 2480, 3508);
    zone(REG_KIND_GRAPHICS, 100, 100, 1000, 1000);
    zone(REG_KIND_GRAPHICS, 150, 150, 1050, 1100);
    zone(REG_KIND_TEXT, 100, 1500, 200, 1530);
    zone(REG_KIND_TEXT, 210, 1500, 310, 1530);
    const KDL_HOST_SCRIPT s = {from, -1, 1};
    host_script_set(&s);
    const int rc = zone_steps_run();
    host_script_set(nullptr);
    // -4: the store itself was refused memory for an outline.
    EXPECT_TRUE(rc == 0 || rc == -2 || rc == -4) << rc;
    // A run cut short may leave fewer regions, but each one left must still have a valid outline.
    for (int h = 1; h <= REG_MAX_HANDLE; h++) {
      const KDL_REGION* r = region_record(h);
      if (r) {
        EXPECT_EQ(zone_pgon_check(r->polygon), 0) << h;
      }
    }
  }
}

TEST_F(ZoneSteps, PercentagesOfPageSizedZonesAt600DpiDoNotWrap) {
  page(600, 4960, 7016);
  // The zones cover 34,300,000 and 32,980,000 square pixels and share 32,640,000, about 99 percent
  // of the smaller. Multiplied by 100 for a percentage, that is 3,264,000,000, beyond a signed
  // 32-bit integer; a wrapped value would spoil the comparison and leave two zones.
  zone(REG_KIND_TEXT, 0, 0, 4900, 7000);
  zone(REG_KIND_TEXT, 100, 100, 4950, 6900);
  ASSERT_EQ(zone_step_text_merge(), 0);
  EXPECT_EQ(count(REG_KIND_TEXT), 1);
}

}  // namespace
