// Blob-class tests: outline walks of tiny shapes against hand-counted
// steps and turns, cell measures, the class of drawn pages (one shape
// tiled over the cells), exclusion of pictures and solid areas, the blank
// page, the stored class of a second call, walks that cannot close, and
// refused memory.
#include "split_page.h"

#include <gtest/gtest.h>
#include <core/host.h>
#include <core/mem.h>
#include <page/blob.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

struct Cell {
  int w, h;
  std::vector<uint8_t> rows, visited;
  explicit Cell(int w_, int h_)
      : w(w_), h(h_), rows(size_t((w_ + 7) / 8) * size_t(h_), 0),
        visited(size_t((w_ + 7) / 8) * size_t(h_), 0) {}
  int bpr() const { return (w + 7) / 8; }
  void set(int x, int y) { rows[size_t(y) * size_t(bpr()) + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8)); }
  void box(int x0, int y0, int x1, int y1) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) set(x, y);
  }
  PREP_BLOB_WALK walk() {
    std::fill(visited.begin(), visited.end(), 0);
    return PREP_BLOB_WALK{rows.data(), bpr(), visited.data(), 0, 0, w - 1, h - 1, 0, 0, 0};
  }
  int measure() {
    std::fill(visited.begin(), visited.end(), 0);
    return prep_blob_measure(rows.data(), bpr() * 8, visited.data(), 0, 0, w - 1, h - 1);
  }
};

struct WalkCase {
  const char* name;
  std::vector<std::pair<int, int>> pixels;  // the shape, start pixel first
  int32_t steps, t, u, v;
};

// Counted by hand along the walk's rules: a lone pixel turns four times
// (codes 7 1 3 5); a bar of two across moves once east and once west
// (7 0 1 3 4 5); a bar of two down moves south and north (6 7 1 2 3 5),
// and a walk that starts with code 6 counts one more t; a 10 x 10 square
// runs 6 x 9, 7, 0 x 9, 1, 2 x 9, 3, 4 x 9, 5.
TEST(BlobWalk, TinyShapesGiveTheHandCountedStepsAndTurns) {
  std::vector<WalkCase> cases = {
      {"dot", {{3, 3}}, 5, 2, 1, 0},
      {"bar across", {{3, 3}, {4, 3}}, 7, 2, 1, 0},
      {"bar down", {{3, 3}, {3, 4}}, 7, 4, 0, 0},
  };
  WalkCase square{"square", {}, 41, 4, 0, 0};
  for (int y = 2; y < 12; ++y)
    for (int x = 2; x < 12; ++x) square.pixels.push_back({x, y});
  cases.push_back(square);
  for (const WalkCase& c : cases) {
    Cell cell(24, 16);
    for (auto [x, y] : c.pixels) cell.set(x, y);
    PREP_BLOB_WALK w = cell.walk();
    const int32_t steps = prep_blob_trace(&w, c.pixels[0].first, c.pixels[0].second);
    EXPECT_EQ(steps, c.steps) << c.name;
    EXPECT_EQ(w.t, c.t) << c.name;
    EXPECT_EQ(w.u, c.u) << c.name;
    EXPECT_EQ(w.v, c.v) << c.name;
    // Every pixel of these shapes lies on the outline and is marked.
    for (auto [x, y] : c.pixels) {
      const bool edge = c.pixels.size() < 5 || x == 2 || x == 11 || y == 2 || y == 11;
      if (!edge) continue;
      EXPECT_TRUE(w.visited[size_t(y) * size_t(cell.bpr()) + size_t(x / 8)] & (0x80 >> (x % 8)))
          << c.name << " " << x << "," << y;
    }
  }
}

TEST(BlobWalk, CellEdgesCountAsWhite) {
  // A square cut by the cell's edges walks the cut like an outline: the
  // cell is the square's lower-right part.
  Cell cell(16, 16);
  cell.box(0, 0, 15, 15);
  PREP_BLOB_WALK w = cell.walk();
  w.left = 6, w.top = 6, w.right = 15, w.bottom = 15;  // 10 x 10 inside ink
  EXPECT_EQ(prep_blob_trace(&w, 6, 6), 41);
  EXPECT_EQ(w.t, 4);
}

TEST(BlobMeasure, ShortWalksDoNotCountAndSquaresGiveMinus100) {
  Cell cell(64, 48);
  // Specks and bars walk fewer than 20 steps: no turns counted, measure 0.
  cell.set(1, 1);
  cell.box(5, 5, 7, 5);
  cell.box(10, 10, 10, 12);
  EXPECT_EQ(cell.measure(), 0);
  // A square's four single turns (t) give (0 - 4 - 0) x 100 / 4.
  cell.box(20, 20, 29, 29);
  EXPECT_EQ(cell.measure(), -100);
  cell.box(40, 10, 55, 30);
  EXPECT_EQ(cell.measure(), -100);
}

TEST(BlobWalk, EveryShapeEndsWithinTheStepLimit) {
  // Random shapes, specks and holes: each walk ends, within 4 steps per
  // cell pixel, and the measure of the cell comes back.
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    const int w = 8 + int(rng() % 24), h = 4 + int(rng() % 24);
    Cell cell(w, h);
    const int density = int(rng() % 100);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (int(rng() % 100) < density) cell.set(x, y);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (!(cell.rows[size_t(y) * size_t(cell.bpr()) + size_t(x / 8)] & (0x80 >> (x % 8)))) continue;
        const bool start = x == 0 || !(cell.rows[size_t(y) * size_t(cell.bpr()) + size_t((x - 1) / 8)] &
                                       (0x80 >> ((x - 1) % 8)));
        PREP_BLOB_WALK walk = cell.walk();
        const int32_t steps = prep_blob_trace(&walk, x, y);
        ASSERT_GT(steps, 0);
        // From a pixel whose left neighbour is white (as the scan starts
        // them) the walk closes; from others it may circle and is given up.
        if (start)
          ASSERT_LE(steps, 4 * w * h + 9) << "round " << round << " at " << x << "," << y;
        else
          ASSERT_TRUE(steps <= 4 * w * h + 9 || steps == PREP_BLOB_WALK_GIVEN_UP);
      }
    (void)cell.measure();
  }
}

// ---- the class of drawn pages ----

constexpr int kWidth = 2432, kRows = 3200;  // 300 dpi: 6 x 8 cells of 304

// Draws `shape` (relative pixels) on a lattice of pitch `pitch` over the
// cell grid's area.
template <typename Shape>
void tile(TestPage& page, int pitch, Shape shape) {
  for (int y = 320; y + pitch < kRows - 320; y += pitch)
    for (int x = 320; x + pitch < kWidth - 320; x += pitch) shape(page, x, y);
}

struct Levels {
  KDL_FRAME* l1 = nullptr;
  KDL_FRAME* mask = nullptr;
  explicit Levels(const TestPage& page) {
    l1 = reduce_any(page, 4, 4);
    mask = frame_create(l1->width / 2, l1->height / 2, &FRAME_MARGINS_LIB);
  }
  ~Levels() {
    frame_release(&l1);
    frame_release(&mask);
  }
};

int class_of(TestPage&, Levels& lv) {
  prep_blob_class_reset();
  return prep_blob_class(lv.mask, lv.l1, 4);
}

void squares(TestPage& p, int x, int y) { p.fill(x, y, x + 9, y + 9); }

TEST(BlobClass, BlankPageHasNoClass) {
  TestPage page(kWidth, kRows, 300, 300);
  Levels lv(page);
  EXPECT_EQ(class_of(page, lv), 0);
  EXPECT_EQ(prep_blob_class_done(), 1);
  EXPECT_EQ(prep_blob_class_found(), 0);
}

TEST(BlobClass, SquaresAreClassOneAndTheSecondCallKeepsIt) {
  TestPage page(kWidth, kRows, 300, 300);
  tile(page, 24, squares);
  Levels lv(page);
  EXPECT_EQ(class_of(page, lv), 1);
  EXPECT_EQ(prep_blob_class_found(), 1);
  // The second call for the page reads nothing: a blank page, even null
  // frames, give the stored class.
  std::memset(page.buffer.data(), 0, page.buffer.size());
  EXPECT_EQ(prep_blob_class(nullptr, nullptr, 4), 1);
  prep_blob_class_reset();
  EXPECT_EQ(prep_blob_class_done(), 0);
  EXPECT_EQ(prep_blob_class_found(), 0);
}

TEST(BlobClass, ThePictureMaskAndSolidAreasExcludeTheirCells) {
  TestPage page(kWidth, kRows, 300, 300);
  tile(page, 24, squares);
  {
    // A picture over the whole page leaves no cell.
    Levels lv(page);
    frame_fill(lv.mask);
    EXPECT_EQ(class_of(page, lv), 0);
  }
  {
    // Solid black over the whole grid (seen in the level-1 page) too.
    Levels lv(page);
    frame_fill(lv.l1);
    EXPECT_EQ(class_of(page, lv), 0);
  }
}

TEST(BlobClass, LimitsFollowTheResolution) {
  EXPECT_EQ(prep_blob_limit_low(300, 300), 30);
  EXPECT_EQ(prep_blob_limit_low(349, 200), 30);
  EXPECT_EQ(prep_blob_limit_low(200, 350), 40);
  EXPECT_EQ(prep_blob_limit_low(400, 400), 40);
  EXPECT_EQ(prep_blob_limit_high(300, 300), 55);
}

TEST(BlobClass, TooSmallPagesOrNoResolutionHaveNoClass) {
  {
    TestPage page(kWidth, kRows, 0, 300);
    tile(page, 24, squares);
    Levels lv(page);
    EXPECT_EQ(class_of(page, lv), 0);
  }
  {
    // 3 x 3 inches at 300 dpi: the 64-pixel margins leave 2 x 2 cells.
    TestPage page(896, 896, 300, 300);
    page.fill(100, 100, 109, 109);
    page.fill(130, 100, 139, 109);
    page.fill(500, 500, 509, 509);
    Levels lv(page);
    EXPECT_EQ(class_of(page, lv), 1);
  }
  {
    // 1.2 inches: no cell fits.
    TestPage page(384, 384, 300, 300);
    page.fill(100, 100, 200, 200);
    Levels lv(page);
    EXPECT_EQ(class_of(page, lv), 0);
  }
}

TEST(BlobClass, RefusedMemoryGivesNoClassAndKeepsNothing) {
  TestPage page(kWidth, kRows, 300, 300);
  tile(page, 24, squares);
  Levels lv(page);
  bool complete = false;
  for (int nth = 1; nth <= 200 && !complete; ++nth) {
    mem_tempip_create();
    const KDL_HOST_SCRIPT script = {nth, -1, 1};
    const int refused_before = host_script_counts()->refused;
    host_script_set(&script);
    const int live = host_script_counts()->live;
    prep_blob_class_reset();
    const int c = prep_blob_class(lv.mask, lv.l1, 4);
    const int refused = host_script_counts()->refused - refused_before;
    host_script_set(nullptr);
    mem_tempip_destroy();
    EXPECT_LE(host_script_counts()->live, live) << nth;
    // A refused block gives no class; past the last block the class is 1.
    EXPECT_EQ(c, refused == 0 ? 1 : 0) << nth;
    EXPECT_EQ(prep_blob_class_done(), 1);
    complete = refused == 0;
  }
  EXPECT_TRUE(complete);
}

// The same pattern in every cell of the grid: 7 x 7 tiles of pitch 40,
// the first `discs` of them discs of radius 10, the others 10 x 10
// squares. Every cell
// then has the measure of one pattern, taken separately.
void disc(TestPage& p, int x, int y) {
  for (int j = -10; j <= 10; ++j)
    for (int i = -10; i <= 10; ++i)
      if (i * i + j * j <= 100) p.set(x + 10 + i, y + 10 + j);
}

void cell_pattern(TestPage& p, int cx, int cy, int discs) {
  int k = 0;
  for (int j = 0; j < 7; ++j)
    for (int i = 0; i < 7; ++i, ++k) {
      if (k < discs)
        disc(p, cx + 10 + 40 * i, cy + 10 + 40 * j);
      else
        squares(p, cx + 10 + 40 * i, cy + 10 + 40 * j);
    }
}

// Draws the pattern into every cell (cells of dpi rounded up to 8, one
// cell of margin).
void grid_pattern(TestPage& p, int dpi, int discs) {
  const int c = (dpi + 7) / 8 * 8;
  for (int y = c; y + c <= p.height - c; y += c)
    for (int x = c; x + c <= p.bpr * 8 - c; x += c) cell_pattern(p, x, y, discs);
}

int pattern_measure(int discs) {
  TestPage page(512, 512, 300, 300);
  cell_pattern(page, 0, 0, discs);
  std::vector<uint8_t> vis(64 * 512);
  return prep_blob_measure(page.first_row(), page.bpr * 8, vis.data(), 0, 0, 303, 303);
}

TEST(BlobClass, TheMeanMeasureChoosesTheClass) {
  // The patterns' measures straddle the limits: 31 just above the low
  // limit at 300 dpi, below the one at 400 dpi.
  ASSERT_EQ(pattern_measure(7), 20);
  ASSERT_EQ(pattern_measure(8), 31);
  ASSERT_EQ(pattern_measure(10), 51);
  ASSERT_EQ(pattern_measure(11), 60);
  ASSERT_EQ(pattern_measure(49), 200);
  struct Case {
    int discs, dpi, expected;
  } cases[] = {{7, 300, 1}, {8, 300, 2}, {10, 300, 2}, {11, 300, 0}, {49, 300, 0},
               {8, 400, 1}, {10, 400, 2}, {11, 400, 0}};
  for (const Case& c : cases) {
    TestPage page(c.dpi * 8, c.dpi * 10, c.dpi, c.dpi);
    grid_pattern(page, c.dpi, c.discs);
    Levels lv(page);
    // Level-1 factors of both classes are 4.
    EXPECT_EQ(class_of(page, lv), c.expected) << c.discs << " discs at " << c.dpi;
  }
}

TEST(BlobClass, MaskedCellsGiveWayToTheOthers) {
  // Disc cells hold three times the ink of square cells; only while the
  // picture mask hides them do the square cells decide.
  TestPage page(kWidth, kRows, 300, 300);
  for (int y = 304; y + 608 <= kRows; y += 304)
    for (int x = 304; x + 608 <= kWidth; x += 304) {
      const bool discs = ((x / 304) + (y / 304)) % 2 == 0;
      cell_pattern(page, x, y, discs ? 49 : 0);
    }
  Levels lv(page);
  EXPECT_EQ(class_of(page, lv), 0);
  for (int y = 304; y + 608 <= kRows; y += 304)
    for (int x = 304; x + 608 <= kWidth; x += 304)
      if (((x / 304) + (y / 304)) % 2 == 0)
        frame_set_pixel(lv.mask, lv.mask->left + x / 8 + 10, lv.mask->top + y / 8 + 10, 1);
  EXPECT_EQ(class_of(page, lv), 1);
}

TEST(BlobWalk, AWalkThatCannotCloseIsGivenUp) {
  // Started inside a bar (its left neighbour set), the walk circles the
  // bar's right part and never meets its start in direction 6.
  Cell cell(32, 8);
  cell.box(2, 2, 20, 4);
  PREP_BLOB_WALK w = cell.walk();
  EXPECT_EQ(prep_blob_trace(&w, 10, 2), PREP_BLOB_WALK_GIVEN_UP);
}

}  // namespace
