// Component sweep tests: i_bndbox and i_ccruns against a breadth-first
// labelling written here, record pools and run extraction.
#include <gtest/gtest.h>
#include <pixmill/shrpixr.h>
#include <pixmill/shros.h>

#include <core/mem.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "ccoracle.h"
#include "ccpage.h"
#include "pmimage.h"

namespace {

// ---- the oracle ----

struct Comp {
  // Position and size of the bounding box, in buffer coordinates. run_col and run_row give the
  // start of the component's first run, which need not lie at the box's left edge.
  int col, row, width, height;
  int32_t pixels, runs;
  int run_col, run_row;
  // Compares all eight fields, so expect_same also checks the pixel and run counts, not just the
  // boxes.
  bool operator==(const Comp&) const = default;
};

// googletest finds this overload by argument type and uses it to print a Comp in a failure
// message.
void PrintTo(const Comp& c, std::ostream* os) {
  *os << "{" << c.col << "," << c.row << " " << c.width << "x" << c.height << " px "
      << c.pixels << " runs " << c.runs << " first " << c.run_col << "," << c.run_row << "}";
}

// Labels the area's set pixels breadth-first; returns the components in the
// order the sweep closes them: by last row, then by the first column of the
// rightmost run in that last row. Coordinates are buffer coordinates.
std::vector<Comp> bfs_components(const PmImage& im, int ax, int ay, int aw, int ah, int conn,
                                 std::vector<std::vector<int>>* labels_out = nullptr) {
  // Buffer coordinates include the 32-pixel frame, while PmImage::get counts from the active area;
  // hence the 32 taken off. With ax = 32, area column 0 is image column 0.
  auto ink = [&](int x, int y) { return im.get(ax + x - 32, ay + y - 32) != 0; };
  std::vector<Comp> out;
  for (const auto& c : ccoracle::components(aw, ah, conn, ink, labels_out))
    out.push_back({ax + c.x0, ay + c.y0, c.x1 - c.x0 + 1, c.y1 - c.y0 + 1, int32_t(c.pixels),
                   int32_t(c.runs), ax + c.first_x, ay + c.first_y});
  return out;
}

// ---- the library under test ----

int collect_box(void* user, int col, int row, int w, int h, int32_t px, int32_t runs,
                int rc, int rr) {
  // Returning 0 lets the sweep go on; CallbackStopsTheSweep covers a nonzero return.
  static_cast<std::vector<Comp>*>(user)->push_back({col, row, w, h, px, runs, rc, rr});
  return 0;
}

std::vector<Comp> sweep_boxes(const PmImage& im, int ax, int ay, int aw, int ah, int conn,
                              unsigned minw = 1, unsigned minh = 1) {
  std::vector<Comp> got;
  int stop = -1;
  // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
  // void.
  EXPECT_EQ(i_bndbox(im.base(), im.bpr, ax, ay, aw, ah, minw, minh, conn, &got, collect_box,
                     &stop),
            0);
  return got;
}

// Component with its pixels rebuilt from the run list the way a consumer
// reads it: start at the last row, move up whenever a run does not lie left
// of the previous one with a clear pixel between.
struct RunComp {
  // Pixels and runs are counted from the list. The first-run fields stay 0, because the i_ccruns
  // callback does not receive them.
  Comp box;
  std::vector<std::pair<int, int>> pixels;  // (x, y), sorted
  bool rows_match = true;                   // the records' rows agree
};

// Stores a copy of what the list describes, so nothing here depends on the records after the
// callback returns.
int collect_runs(void* user, int col, int row, int w, int h, const PM_RUN* runs) {
  RunComp rc;
  rc.box = {col, row, w, h, 0, 0, 0, 0};
  int y = row + h - 1;
  const PM_RUN* prev = nullptr;
  for (const PM_RUN* r = runs; r; r = r->next) {
    // Within a row the runs come right to left. After a run starting at 5, one ending at 3 is in
    // the same row, since column 4 is clear between them; one ending at 4 or later must be in the
    // row above. This is unambiguous because the rows of a component touch: the rightmost run
    // above reaches at least the column before the leftmost run below. One step up is enough, as a
    // connected component has a run in every row of its box.
    if (prev && !(r->last < prev->first - 1)) --y;
    // The row stored in the record must agree with the row derived from the columns alone.
    if (r->row != y) rc.rows_match = false;
    for (int x = r->first; x <= r->last; ++x) rc.pixels.push_back({x, y});
    rc.box.pixels += r->last - r->first + 1;
    ++rc.box.runs;
    prev = r;
  }
  // The list runs bottom up and right to left, so the pixels are sorted by x, then y, to compare
  // with the oracle's sets.
  std::sort(rc.pixels.begin(), rc.pixels.end());
  static_cast<std::vector<RunComp>*>(user)->push_back(std::move(rc));
  return 0;
}

PmImage random_image(int w, int h, uint32_t seed, int percent) {
  PmImage im(w, h, 1);
  std::mt19937 rng(seed);
  im.randomize(rng, percent);
  return im;
}

PmImage text_page(int w, int h, uint32_t seed, int scale) {
  PmImage im(w, h, 1);
  ccpage::draw(w, h, seed, [&](int x, int y) { im.set(x, y, 1); }, scale, 20);
  return im;
}

// A comb: teeth hanging from a top bar, joined in the bottom row by a
// serpentine; every tooth is its own component until the last row.
PmImage comb_page(int w, int h) {
  // Neighbouring teeth stay apart until the last row is read: at width 2480 there are 827 of them,
  // and all must then merge into one component.
  PmImage im(w, h, 1);
  for (int x = 0; x < w; ++x) im.set(x, h - 1, 1);
  for (int x = 0; x < w; x += 3)
    for (int y = 0; y < h; ++y) im.set(x, y, 1);
  for (int x = 1; x < w; x += 6) im.set(x, 0, 1);  // a few top links
  return im;
}

void expect_same(const std::vector<Comp>& got, const std::vector<Comp>& want) {
  // The sizes are checked first, and fatally, because the loop indexes both vectors.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "component " << i;
}

// Checks i_ccruns against the oracle: the same boxes in the same order and
// run lists that rebuild exactly the component's pixels.
void expect_runs_match(const PmImage& im, int ax, int ay, int aw, int ah, int conn) {
  std::vector<std::vector<int>> lab;
  const auto want = bfs_components(im, ax, ay, aw, ah, conn, &lab);
  std::vector<RunComp> got;
  int stop = 0;
  ASSERT_EQ(i_ccruns(im.base(), im.bpr, ax, ay, aw, ah, 1, 1, conn, &got, collect_runs, &stop),
            0);
  ASSERT_EQ(got.size(), want.size());
  // Pixels of each oracle component, to compare sets.
  std::vector<std::vector<std::pair<int, int>>> sets;
  {
    std::vector<std::vector<std::pair<int, int>>> by_label;
    for (int y = 0; y < ah; ++y)
      for (int x = 0; x < aw; ++x)
        if (lab[y][x] >= 0) {
          // Negative labels mark clear pixels and are skipped; the table grows whenever a larger
          // label turns up.
          if (size_t(lab[y][x]) >= by_label.size()) by_label.resize(size_t(lab[y][x]) + 1);
          by_label[size_t(lab[y][x])].push_back({ax + x, ay + y});
        }
    // Map oracle order to labels through the first pixel.
    for (auto& c : want) {
      // The label numbers need not follow the order of delivery, so each component's label is
      // looked up at the first pixel of its first run.
      const int l = lab[size_t(c.run_row - ay)][size_t(c.run_col - ax)];
      auto s = by_label[size_t(l)];
      // The pixels were gathered row by row; collect_runs sorts by x first, so the same order is
      // made here.
      std::sort(s.begin(), s.end());
      sets.push_back(std::move(s));
    }
  }
  for (size_t i = 0; i < want.size(); ++i) {
    const Comp& w = want[i];
    // The fields are compared one by one because got has no first-run position, so Comp's own
    // comparison would fail.
    EXPECT_EQ(got[i].box.col, w.col) << i;
    EXPECT_EQ(got[i].box.row, w.row) << i;
    EXPECT_EQ(got[i].box.width, w.width) << i;
    EXPECT_EQ(got[i].box.height, w.height) << i;
    EXPECT_EQ(got[i].box.pixels, w.pixels) << i;
    EXPECT_EQ(got[i].box.runs, w.runs) << i;
    EXPECT_TRUE(got[i].rows_match) << i;
    ASSERT_EQ(got[i].pixels, sets[i]) << "component " << i;
  }
}

// ---- tests ----

class CcOracle : public ::testing::TestWithParam<int> {};

TEST_P(CcOracle, RandomImagesMatchBreadthFirstLabelling) {
  const int conn = GetParam();
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    // The remainders vary the size from seed to seed within fixed bounds: seed 1 gives 57 by 23
    // pixels. Widths are seldom a multiple of 32, so rows tend to end inside a word.
    const int w = 20 + int(seed * 37 % 90), h = 10 + int(seed * 13 % 50);
    const PmImage im = random_image(w, h, seed, int(20 + seed * 7 % 45));
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    expect_same(sweep_boxes(im, 32, 32, w, h, conn), bfs_components(im, 32, 32, w, h, conn));
    // A sub-area that cuts components: pixels outside it do not exist.
    const int ax = 32 + 3 + int(seed % 7), ay = 32 + 2;
    // The left edge moves in by 3 to 9 columns and the width shrinks by 9, so the area never
    // passes the image's right edge. Components cut by its border may split or lose pixels, and
    // the oracle sees the same cut.
    expect_same(sweep_boxes(im, ax, ay, w - 9, h - 4, conn),
                bfs_components(im, ax, ay, w - 9, h - 4, conn));
    expect_runs_match(im, 32, 32, w, h, conn);
  }
}

TEST_P(CcOracle, RenderedTextPage) {
  const int conn = GetParam();
  const PmImage im = text_page(900, 400, 7, 3);
  const auto want = bfs_components(im, 32, 32, 900, 400, conn);
  // Keeps the comparison from passing on a page that is almost blank.
  ASSERT_GT(want.size(), 300u);
  expect_same(sweep_boxes(im, 32, 32, 900, 400, conn), want);
  expect_runs_match(im, 32, 32, 900, 400, conn);
}

TEST_P(CcOracle, OneComponentSpanningThePage) {
  const int conn = GetParam();
  // A whole 300-dpi A4 page for the boxes, a smaller comb for the run lists.
  const PmImage page = comb_page(2480, 3508);
  const auto want = bfs_components(page, 32, 32, 2480, 3508, conn);
  // Confirms that the page has the intended shape before the library is compared with it.
  ASSERT_EQ(want.size(), 1u);
  expect_same(sweep_boxes(page, 32, 32, 2480, 3508, conn), want);
  const PmImage im = comb_page(1201, 300);
  expect_runs_match(im, 32, 32, 1201, 300, conn);
}

// 0 joins pixels that share an edge; 1 also joins those that touch at a corner.
INSTANTIATE_TEST_SUITE_P(Connectivity, CcOracle, ::testing::Values(0, 1));

TEST(CcSweep, CornerContactDependsOnConnectivity) {
  PmImage im(8, 8, 1);
  im.set(2, 2, 1);
  im.set(3, 3, 1);
  EXPECT_EQ(sweep_boxes(im, 32, 32, 8, 8, 0).size(), 2u);
  const auto one = sweep_boxes(im, 32, 32, 8, 8, 1);
  ASSERT_EQ(one.size(), 1u);
  // Image pixel (2, 2) is (34, 34) in the buffer. The two diagonal pixels fill a 2 x 2 box with 2
  // pixels in 2 runs.
  EXPECT_EQ(one[0], (Comp{34, 34, 2, 2, 2, 2, 34, 34}));
}

TEST(CcSweep, UShapeJoinedOnlyInItsBottomRowIsOneComponent) {
  PmImage im(10, 10, 1);
  for (int y = 1; y <= 6; ++y) im.set(1, y, 1), im.set(7, y, 1);
  for (int x = 1; x <= 7; ++x) im.set(x, 7, 1);
  for (int conn : {0, 1}) {
    const auto got = sweep_boxes(im, 32, 32, 10, 10, conn);
    ASSERT_EQ(got.size(), 1u);
    // Each arm has 6 pixels and the bottom row 7, which makes 19. The six upper rows hold two runs
    // each and the last row one, which makes 13; the counts of both arms must be added when they
    // merge.
    EXPECT_EQ(got[0], (Comp{33, 33, 7, 7, 19, 13, 33, 33}));
  }
}

TEST(CcSweep, MinimumSizesFilterDelivery) {
  PmImage im(20, 6, 1);
  for (int x = 1; x <= 2; ++x) im.set(x, 1, 1);       // 2 x 1
  for (int x = 5; x <= 7; ++x) im.set(x, 1, 1);       // 3 x 1
  for (int y = 1; y <= 3; ++y) im.set(10, y, 1);      // 1 x 3
  // The limits are inclusive: a width of exactly 3 passes, while the components 1 and 2 pixels
  // wide are dropped.
  const auto w3 = sweep_boxes(im, 32, 32, 20, 6, 1, 3, 1);
  ASSERT_EQ(w3.size(), 1u);
  EXPECT_EQ(w3[0].width, 3);
  const auto h2 = sweep_boxes(im, 32, 32, 20, 6, 1, 1, 2);
  ASSERT_EQ(h2.size(), 1u);
  EXPECT_EQ(h2[0].height, 3);
}

TEST(CcSweep, ComponentsTouchingTheAreaEdgesAndWordEdges) {
  // Runs across word boundaries and up to the area's last column.
  PmImage im(96, 4, 1);
  for (int x = 0; x < 96; ++x) im.set(x, 0, 1);
  // Takes the last two pixels of one word, a whole word, and the first two of the next.
  for (int x = 30; x < 66; ++x) im.set(x, 2, 1);
  im.set(95, 3, 1);
  for (int conn : {0, 1}) {
    expect_same(sweep_boxes(im, 32, 32, 96, 4, conn), bfs_components(im, 32, 32, 96, 4, conn));
    // The area covers image columns 8 to 70, so it starts and ends inside words and leaves out the
    // pixel at column 95.
    expect_same(sweep_boxes(im, 40, 32, 63, 4, conn), bfs_components(im, 40, 32, 63, 4, conn));
  }
}

int stop_at_second(void* user, int, int, int, int, int32_t, int32_t, int, int) {
  // Counts its calls through user and asks for a stop at the second one.
  return ++*static_cast<int*>(user) == 2 ? 77 : 0;
}

TEST(CcSweep, CallbackStopsTheSweep) {
  PmImage im(30, 3, 1);
  for (int x = 0; x < 30; x += 3) im.set(x, 1, 1);
  int calls = 0, stop = 0;
  // A stop by the callback has its own return code, 13, and the callback's 77 comes back through
  // stop. The row holds ten components, but only two are delivered.
  EXPECT_EQ(i_bndbox(im.base(), im.bpr, 32, 32, 30, 3, 1, 1, 0, &calls, stop_at_second, &stop),
            13);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(stop, 77);
}

TEST(CcSweep, BadArgumentsAndEmptyAreas) {
  PmImage im(40, 4, 1);
  std::vector<Comp> got;
  int stop = 0;
  // Connectivity takes only 0 or 1; anything else, a null buffer, a null callback or a negative
  // origin returns 2.
  EXPECT_EQ(i_bndbox(im.base(), im.bpr, 32, 32, 40, 4, 1, 1, 2, &got, collect_box, &stop), 2);
  EXPECT_EQ(i_bndbox(nullptr, im.bpr, 32, 32, 40, 4, 1, 1, 0, &got, collect_box, &stop), 2);
  EXPECT_EQ(i_bndbox(im.base(), im.bpr, 32, 32, 40, 4, 1, 1, 0, &got, nullptr, &stop), 2);
  EXPECT_EQ(i_bndbox(im.base(), im.bpr, -1, 32, 40, 4, 1, 1, 0, &got, collect_box, &stop), 2);
  // An area wider than the rows.
  EXPECT_EQ(i_bndbox(im.base(), im.bpr, 32, 32, im.bpr * 8, 4, 1, 1, 0, &got, collect_box,
                     &stop),
            2);
  // A width of zero is an empty area, not an error; like the blank image in the next call, it
  // returns 0 and delivers nothing.
  EXPECT_EQ(i_bndbox(im.base(), im.bpr, 32, 32, 0, 4, 1, 1, 0, &got, collect_box, &stop), 0);
  EXPECT_EQ(i_bndbox(im.base(), im.bpr, 32, 32, 40, 4, 1, 1, 0, &got, collect_box, &stop), 0);
  EXPECT_TRUE(got.empty());
}

// ---- record pools and run extraction ----

int g_alloc_budget = -1;  // allocations left before refusing; -1 no limit
// Blocks handed out and not yet returned; a test ends with 0 here if the pool gave everything
// back.
int g_live_blocks = 0;
void* counting_alloc(size_t n) {
  // A budget of 0 refuses at once, a positive one counts down to that state, and -1 skips both
  // tests.
  if (g_alloc_budget == 0) return nullptr;
  if (g_alloc_budget > 0) --g_alloc_budget;
  ++g_live_blocks;
  return pixmill_alloc(n);
}
void counting_free(void* p) {
  --g_live_blocks;
  pixmill_free(p);
}

TEST(CcHeap, RecordsAreDistinctReusedAndFreedByBlocks) {
  PM_HEAP* pool = nullptr;
  g_alloc_budget = -1;
  g_live_blocks = 0;
  // Records of 12 bytes, four to a block.
  ASSERT_EQ(i_heap_grow(&pool, 12, 4, counting_alloc, counting_free), 0);
  std::vector<void*> recs;
  for (int i = 0; i < 10; ++i) {
    void* r;
    ASSERT_EQ(i_heap_get(pool, &r), 0);
    // Overwriting the whole record would damage the pool's free list, or a neighbour, if they
    // shared any bytes, and later calls would go wrong.
    std::memset(r, 0xAB, 12);  // records do not overlap the free links
    recs.push_back(r);
  }
  // Ten records at four to a block need three blocks, which leaves two records free.
  EXPECT_EQ(g_live_blocks, 3);
  std::sort(recs.begin(), recs.end());
  EXPECT_EQ(std::unique(recs.begin(), recs.end()), recs.end());
  void* back = recs[3];
  // Giving a record back clears the caller's pointer, and the next request gets that same record.
  i_heap_put(pool, &back);
  EXPECT_EQ(back, nullptr);
  void* again;
  ASSERT_EQ(i_heap_get(pool, &again), 0);
  EXPECT_EQ(again, recs[3]);
  g_alloc_budget = 0;
  void* r = &again;
  // The two records left in the third block must still be served although no new block can be had.
  // The request after them fails with 1 and sets the pointer to null.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(i_heap_get(pool, &r), 0);  // rest of block 3
  EXPECT_EQ(i_heap_get(pool, &r), 1);
  EXPECT_EQ(r, nullptr);
  // Ten and more records are still in use here; freeing the pool releases their blocks all the
  // same.
  i_heap_free_all(&pool);
  EXPECT_EQ(pool, nullptr);
  EXPECT_EQ(g_live_blocks, 0);
  g_alloc_budget = -1;
}

// Reads a row list from i_allrun: a head marked PM_RUN_HEAD, then the runs, then a record marked
// PM_RUN_SENTINEL. Reaching null before the sentinel is a failure.
std::vector<std::pair<int, int>> list_runs(const PM_RUN* head) {
  std::vector<std::pair<int, int>> v;
  EXPECT_EQ(head->first, PM_RUN_HEAD);
  const PM_RUN* r = head->next;
  for (; r && r->first != PM_RUN_SENTINEL; r = r->next) v.push_back({r->first, r->last});
  EXPECT_TRUE(r != nullptr) << "list not closed";
  return v;
}

TEST(CcAllrun, RunsOfARowWithinColumns) {
  PM_HEAP* pool = nullptr;
  ASSERT_EQ(i_heap_grow(&pool, sizeof(PM_RUN), 2, pixmill_alloc, pixmill_free), 0);
  // Bit 31 is the leftmost pixel, so the first word has runs 0 to 3 and 28 to 31. The second run
  // continues through the full second word and one pixel of the third, up to column 64.
  PM_WORD row[3] = {0xF000000Fu, 0xFFFFFFFFu, 0x80000001u};
  PM_RUN head{};
  // The last column comes before the first in the argument list, and both belong to the range.
  ASSERT_EQ(i_allrun(row, 95, 0, &head, pool), 0);
  using V = std::vector<std::pair<int, int>>;
  EXPECT_EQ(list_runs(&head), (V{{0, 3}, {28, 64}, {95, 95}}));
  // Columns cut the runs; the records are reused.
  const PM_RUN* first_rec = head.next;
  ASSERT_EQ(i_allrun(row, 63, 2, &head, pool), 0);
  EXPECT_EQ(list_runs(&head), (V{{2, 3}, {28, 63}}));
  // The second call rewrites the records already linked to the head instead of leaving them and
  // taking new ones.
  EXPECT_EQ(head.next, first_rec);
  ASSERT_EQ(i_allrun(row, 40, 4, &head, pool), 0);
  EXPECT_EQ(list_runs(&head), (V{{28, 40}}));
  PM_WORD clear[2] = {0, 0};
  ASSERT_EQ(i_allrun(clear, 63, 0, &head, pool), 0);
  // A clear row still ends with the sentinel, so the list is closed but has no runs.
  EXPECT_EQ(list_runs(&head), V{});
  EXPECT_EQ(i_allrun(row, 63, 0, nullptr, pool), 2);
  EXPECT_EQ(i_allrun(row, 63, 0, &head, nullptr), 2);
  i_heap_free_all(&pool);
}

TEST(CcAllrun, RandomRowsMatchAPixelScan) {
  PM_HEAP* pool = nullptr;
  ASSERT_EQ(i_heap_grow(&pool, sizeof(PM_RUN), 256, pixmill_alloc, pixmill_free), 0);
  std::mt19937 rng(5);
  PM_RUN head{};
  for (int t = 0; t < 300; ++t) {
    PM_WORD row[6];
    // ANDing two random words leaves about a quarter of the bits set; in every third row a further
    // OR raises that to about five eighths, which gives longer runs.
    for (auto& w : row) w = (rng() & rng()) | (t % 3 == 0 ? rng() : 0u);
    if (t % 5 == 0) row[2] = 0xFFFFFFFFu;
    // The first column is 0 to 99 and the last at most 191, the final pixel of the six words, so
    // the range is never empty.
    const int first = int(rng() % 100), last = first + int(rng() % (192 - first));
    std::vector<std::pair<int, int>> want;
    for (int x = first; x <= last; ++x) {
      const bool on = (row[x / 32] >> (31 - x % 32)) & 1;
      if (!on) continue;
      if (!want.empty() && want.back().second == x - 1)
        want.back().second = x;
      else
        want.push_back({x, x});
    }
    // The same head is passed each time, so a shorter row must also close off what a longer row
    // left behind.
    ASSERT_EQ(i_allrun(row, last, first, &head, pool), 0);
    ASSERT_EQ(list_runs(&head), want) << t;
  }
  i_heap_free_all(&pool);
}

TEST(CcAllrun, OutOfMemoryStillClosesTheList) {
  PM_HEAP* pool = nullptr;
  g_alloc_budget = -1;
  ASSERT_EQ(i_heap_grow(&pool, sizeof(PM_RUN), 2, counting_alloc, counting_free), 0);
  // Set after the pool has its first block, so those two records are all that i_allrun can get.
  g_alloc_budget = 0;
  PM_WORD row[1] = {0xAAAAAAAAu};  // 16 runs, 2 records available
  PM_RUN head{};
  EXPECT_EQ(i_allrun(row, 31, 0, &head, pool), 1);
  const auto v = list_runs(&head);
  // One of the two records has to serve as the sentinel that list_runs insists on, which leaves
  // room for one run at most.
  EXPECT_LE(v.size(), 1u);
  // The counters are shared by the tests, so the limit is lifted before the next one runs.
  g_alloc_budget = -1;
  i_heap_free_all(&pool);
}

}  // namespace
