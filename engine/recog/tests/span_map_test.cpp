// The zone-map span source: its fragments equal the whole-row source's on
// the page masked to the map's runs, region by region; blocks cut at any
// row give the same, each block read from a buffer of its own rows only;
// maps it cannot walk get -230.
#include <page/zonemap.h>

#include "recog_support.h"

namespace {

const bool registered = recog_env_register();

struct MapRun {
  int row, x0, x1, label;
};

// A text zone map of the given runs (in list order) with 2^shift rows a
// cell row, installed as the page's text map for the scope.
struct TextMap {
  KDL_CELLMAP map{};
  std::vector<KDL_CELLRUN> runs;
  KDL_CELLMAP* saved;
  TextMap(const std::vector<MapRun>& list, int shift) : runs(list.size()), saved(zone_text_map) {
    for (size_t i = 0; i < list.size(); ++i) {
      const uintptr_t prev = i ? reinterpret_cast<uintptr_t>(&runs[i - 1]) : 0;
      const uintptr_t next = i + 1 < list.size() ? reinterpret_cast<uintptr_t>(&runs[i + 1]) : 0;
      runs[i] = {prev ^ next, uint16_t(list[i].row), uint16_t(list[i].x0), uint16_t(list[i].x1),
                 uint16_t(list[i].label)};
    }
    map.runs_head = map.runs_current = runs.empty() ? nullptr : runs.data();
    map.run_count = uint32_t(runs.size());
    map.y_shift = map.run_y_shift = uint16_t(shift);
    map.x_shift = uint16_t(shift);
    zone_text_map = &map;
  }
  ~TextMap() { zone_text_map = saved; }
  void rewind() {
    map.runs_current = map.runs_head;
    map.runs_previous = nullptr;
  }
};

// The page with everything outside the runs of `label` cleared.
Bitmap masked(const Bitmap& bm, const std::vector<MapRun>& list, int shift, int label) {
  Bitmap out(bm.width, bm.height);
  for (const MapRun& r : list) {
    if (r.label != label) continue;
    for (int y = r.row << shift; y < (r.row + 1) << shift && y < bm.height; ++y)
      for (int x = r.x0; x <= r.x1 && x < bm.width; ++x)
        if (bm.get(x, y)) out.set(x, y);
  }
  return out;
}

// The fragments through the map, the page cut into blocks at `cuts`; each
// block reads a copy of its own rows and nothing else.
Drain through_map(const Bitmap& bm, TextMap& tm, std::vector<int> cuts) {
  tm.rewind();
  cuts.insert(cuts.begin(), 0);
  cuts.push_back(bm.height);
  KDL_FRAG_BUILDER b;
  rec_fragment_builder_init(&b, 8);
  rules_off(&b);
  RulesOff off;
  Drain d;
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    const int from = cuts[i], to = cuts[i + 1];
    std::vector<uint8_t> rows(bm.bytes.begin() + ptrdiff_t(from) * bm.bpr,
                              bm.bytes.begin() + ptrdiff_t(to) * bm.bpr);
    KDL_PAGE_IMAGE block{};
    block.data = block.row = rows.data();
    block.end = rows.data() + rows.size();
    block.rows = to - from;
    block.bpr = bm.bpr;
    block.width = bm.width;
    block.y_origin = from;
    block.more = i + 2 < cuts.size() ? 1 : 0;
    block.depth = SPAN_KIND_ROWS;
    block.carry = 1;
    if (span_source_start(&block) != 0) {
      d.codes.push_back(SPAN_ERR_NO_SOURCE);
      continue;
    }
    Drain part = drain(&b, span_source_next, &block, {SPAN_PAGE_DONE, SPAN_BLOCK_DONE});
    d.frags.insert(d.frags.end(), part.frags.begin(), part.frags.end());
    d.codes.insert(d.codes.end(), part.codes.begin(), part.codes.end());
  }
  rec_fragment_builder_release(&b);
  return d;
}

std::vector<std::tuple<int, int, int, int, uint32_t, int>> keys(const std::vector<Frag>& v) {
  std::vector<std::tuple<int, int, int, int, uint32_t, int>> out;
  for (const Frag& f : v) out.push_back({f.top, f.bottom, f.left, f.right, f.pixels, f.region});
  std::sort(out.begin(), out.end());
  return out;
}

// The expected fragments: the whole-row source on each region's masked page.
std::vector<std::tuple<int, int, int, int, uint32_t, int>> expected(
    const Bitmap& bm, const std::vector<MapRun>& list, int shift, std::vector<int> labels) {
  std::vector<Frag> all;
  for (int label : labels) {
    Bitmap m = masked(bm, list, shift, label);
    Drain d = collect(m, 8);
    for (Frag& f : d.frags) f.region = label;
    all.insert(all.end(), d.frags.begin(), d.frags.end());
  }
  return keys(all);
}

Bitmap random_page(std::mt19937& rng, int w, int h) {
  Bitmap bm(w, h);
  for (int k = 0; k < 40; ++k) {
    const int x0 = int(rng() % unsigned(w)), y0 = int(rng() % unsigned(h));
    const int x1 = std::min(w - 1, x0 + int(rng() % 15)), y1 = std::min(h - 1, y0 + int(rng() % 12));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        if (rng() % 5) bm.set(x, y);
  }
  return bm;
}

// Runs of one region over cell rows top..bottom: two or three stretches a
// row with gaps between them.
void add_region(std::vector<MapRun>* list, std::mt19937& rng, int label, int top, int bottom, int w) {
  for (int row = top; row <= bottom; ++row) {
    int x = int(rng() % 8);
    while (x < w) {
      const int x1 = std::min(w + 20, x + 8 + int(rng() % 30));  // may reach past the width
      list->push_back({row, x, x1, label});
      x = x1 + 2 + int(rng() % 10);
    }
  }
}

TEST(SpanMap, FragmentsEqualTheMaskedPageRegionByRegion) {
  std::mt19937 rng(31);
  for (int trial = 0; trial < 12; ++trial) {
    Bitmap bm = random_page(rng, 97, 80);
    std::vector<MapRun> list;
    add_region(&list, rng, 3, 0, 4, 97);
    add_region(&list, rng, 5, 6, 9, 97);
    TextMap tm(list, 3);
    const Drain d = through_map(bm, tm, {});
    EXPECT_GT(d.frags.size(), 5u);
    EXPECT_EQ(keys(d.frags), expected(bm, list, 3, {3, 5})) << "trial " << trial;
    EXPECT_EQ(std::count(d.codes.begin(), d.codes.end(), FRAG_REGION_CHANGE), 1);
    EXPECT_EQ(d.codes.back(), SPAN_PAGE_DONE);
    EXPECT_EQ(span_pool.free_count, span_pool.count);
  }
}

TEST(SpanMap, BlocksCutAtAnyRowGiveTheSameFragments) {
  std::mt19937 rng(8);
  Bitmap bm = random_page(rng, 70, 64);
  std::vector<MapRun> list;
  add_region(&list, rng, 1, 0, 3, 70);
  add_region(&list, rng, 2, 4, 7, 70);
  TextMap tm(list, 3);
  const auto whole = keys(through_map(bm, tm, {}).frags);
  EXPECT_EQ(whole, expected(bm, list, 3, {1, 2}));
  for (int cut = 1; cut < bm.height; ++cut) {
    EXPECT_EQ(keys(through_map(bm, tm, {cut}).frags), whole) << "cut at " << cut;
  }
  EXPECT_EQ(keys(through_map(bm, tm, {5, 17, 18, 40, 63}).frags), whole);
}

TEST(SpanMap, MapsThatCannotBeWalkedGetMinus230) {
  Bitmap bm(32, 32);
  bm.fill(0, 0, 31, 31);
  KDL_PAGE_IMAGE block = block_of(bm, 16, 32, 0);
  block.carry = 1;
  {
    KDL_CELLMAP* saved = zone_text_map;
    zone_text_map = nullptr;
    EXPECT_EQ(span_source_start(&block), SPAN_ERR_NO_SOURCE) << "no text zone map";
    zone_text_map = saved;
  }
  {
    TextMap tm({}, 3);
    EXPECT_EQ(span_source_start(&block), SPAN_ERR_NO_SOURCE) << "no current element";
  }
  {
    TextMap tm({{0, 0, 31, 1}, {1, 0, 31, 1}}, 3);  // rows 0..15, all above the block
    EXPECT_EQ(span_source_start(&block), SPAN_ERR_NO_SOURCE) << "element above the block";
    EXPECT_EQ(block.reserved13, SPAN_STATE_ABOVE);
  }
  {
    TextMap tm({{5, 0, 31, 1}}, 3);  // rows 40..47, below the block
    ASSERT_EQ(span_source_start(&block), 0);
    KDL_SPAN* s = nullptr;
    uint16_t region = 0;
    EXPECT_EQ(span_source_next(&s, &region, &block), SPAN_PAGE_DONE);
    EXPECT_EQ(block.reserved13, SPAN_STATE_DONE);
  }
}

}  // namespace
