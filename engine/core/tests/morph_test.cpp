// Morphology on frames, library path and own path, against per-pixel
// oracles over the visible area (pixels outside count as clear).
#include <gtest/gtest.h>
#include <core/frame.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/morph.h>
#include <core/selem.h>
#include <core/values.h>
#include <pixmill/shrip.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "frame_support.h"

namespace {

// Runs the frame morphology routines on random bitmaps and compares each result with a slow
// per-pixel calculation. An image starts as a Grid, is copied into a KDL_FRAME by Frame, goes
// through the routine, and is read back by grid_of for comparison with erode and dilate, which
// work on a Cells copy of the same element. The environment has to select the routines and build
// the elements before a test runs. The elements, the byte order status and the selected function
// pointers are shared by the whole program, so a test that changes them puts them back.
class MorphEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    frame_env_setup();
    // A fatal assertion in a helper returns only from that helper, so this check is what keeps the
    // elements from being built on a failed setup.
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(frame_morph_select(), 0);
    selem_init();
    ASSERT_EQ(selem_build_all(), 0);
    ASSERT_EQ(selem_compile_registered(), 0);
  }
  void TearDown() override {
    // Teardown runs in the reverse order of SetUp: the elements go before the environment they
    // were built in.
    selem_free_all();
    frame_env_teardown();
  }
};
// The initialiser registers the environment before main runs the tests. GoogleTest takes ownership
// of the object, so nothing here deletes it.
const auto* env = ::testing::AddGlobalTestEnvironment(new MorphEnv);

// A plain bit grid of the visible area.
struct Grid {
  int w, h;
  std::vector<uint8_t> px;
  // One byte per pixel, all clear at first. The width is widened to size_t before the
  // multiplication.
  Grid(int w_, int h_) : w(w_), h(h_), px(size_t(w_) * h_, 0) {}
  int get(int x, int y) const {
    // Coordinates outside the grid read as clear, so at the border a hit cell fails and a miss
    // cell succeeds.
    return x < 0 || y < 0 || x >= w || y >= h ? 0 : px[size_t(y) * w + x];
  }
  // Unlike get, this does no range check; callers pass coordinates inside the grid.
  void set(int x, int y, int v) { px[size_t(y) * w + x] = uint8_t(v); }
  bool operator==(const Grid& o) const { return w == o.w && h == o.h && px == o.px; }
};

// A structuring element flattened row by row. A cell of 1 needs a set pixel, 2 needs a clear one,
// and other values are ignored; cx and cy are the origin cell.
struct Cells {
  int w, h, cx, cy;
  std::vector<int> c;
  int at(int x, int y) const { return c[size_t(y) * w + x]; }
};

Cells cells_of(const KDL_SELEM* e) {
  Cells c{e->width, e->height, e->centre_x, e->centre_y, {}};
  // Rows are pushed outermost so that the order agrees with the index y * w + x in Cells::at.
  for (int y = 0; y < e->height; ++y)
    for (int x = 0; x < e->width; ++x) c.c.push_back(e->cells[y][x]);
  return c;
}

Grid erode(const Grid& g, const Cells& e) {
  Grid out(g.w, g.h);
  // Without this flag an element with no active cell would leave v at 1 everywhere and give a full
  // image; the result is defined as empty instead.
  bool any = std::any_of(e.c.begin(), e.c.end(), [](int v) { return v != 0; });
  for (int y = 0; y < g.h; ++y)
    for (int x = 0; x < g.w; ++x) {
      int v = 1;
      for (int j = 0; j < e.h; ++j)
        for (int i = 0; i < e.w; ++i) {
          // The origin cell lies over (x, y). With cx = 1, cell i = 0 at x = 0 reads pixel -1,
          // which is clear, so a hit there clears the output pixel.
          int c = e.at(i, j), p = g.get(x + i - e.cx, y + j - e.cy);
          if (c == 1) v &= p;
          if (c == 2) v &= !p;
        }
      out.set(x, y, any ? v : 0);
    }
  return out;
}

Grid dilate(const Grid& g, const Cells& e) {
  Grid out(g.w, g.h);
  for (int y = 0; y < g.h; ++y)
    for (int x = 0; x < g.w; ++x) {
      int v = 0;
      // The offsets are subtracted, the mirror of erode, so each set pixel paints the element
      // around itself: with cx = 1, a hit at i = 2 and a set pixel at 10 light pixel 11. Miss
      // cells play no part.
      for (int j = 0; j < e.h; ++j)
        for (int i = 0; i < e.w; ++i)
          if (e.at(i, j) == 1) v |= g.get(x - (i - e.cx), y - (j - e.cy));
      out.set(x, y, v);
    }
  return out;
}

Grid grid_of(const KDL_FRAME* f) {
  Grid g(f->width, f->height);
  for (int y = 0; y < f->height; ++y)
    for (int x = 0; x < f->width; ++x) g.set(x, y, frame_pixel(f, x, y));
  return g;
}

// The margin sets the tests loop over. The same image is stored with wide, no and uneven
// surroundings, while the expected grid stays the same.
constexpr KDL_MARGINS LIB = {32, 32, 32, 32};
constexpr KDL_MARGINS OWN = {0, 0, 0, 0};
constexpr KDL_MARGINS OWN_WIDE = {8, 8, 32, 32};

// A frame holding the grid (memory byte order).
struct Frame {
  KDL_FRAME* f = nullptr;
  Frame(const Grid& g, const KDL_MARGINS& m) {
    f = frame_create(g.w, g.h, &m);
    // A constructor cannot use the ASSERT macros, because they return from the function, so a
    // failed creation is reported with EXPECT.
    EXPECT_NE(f, nullptr);
    // frame_set_pixel counts from the corner of the stored frame, so left and top are added;
    // frame_pixel in grid_of counts from the visible corner.
    for (int y = 0; y < g.h; ++y)
      for (int x = 0; x < g.w; ++x)
        if (g.get(x, y)) frame_set_pixel(f, f->left + x, f->top + y, 1);
  }
  Frame(int w, int h, const KDL_MARGINS& m) : Frame(Grid(w, h), m) {}
  // Releasing here frees the frame also when an ASSERT leaves the test early.
  ~Frame() { frame_release(&f); }
  std::vector<uint8_t> bytes() const {
    // The copy spans all stored rows at full width, margins included, so comparing two copies also
    // shows writes outside the visible area.
    return std::vector<uint8_t>(f->data, f->data + size_t(f->bytes_per_row) * f->rows);
  }
};

// Random pixels; `band` pixels along every edge stay clear.
Grid random_grid(int w, int h, std::mt19937& rng, int band = 0, int vband = -1) {
  if (vband < 0) vband = band;
  Grid g(w, h);
  // The density is drawn once per image. A value of 2 to 8 against digits 0 to 9 sets about 20 to
  // 80 percent of the pixels.
  int density = std::uniform_int_distribution<int>(2, 8)(rng);
  std::uniform_int_distribution<int> d10(0, 9);
  for (int y = vband; y < h - vband; ++y)
    for (int x = band; x < w - band; ++x) g.set(x, y, d10(rng) < density);
  return g;
}

struct Named {
  const char* name;
  KDL_SELEM* e;
};

// The list is made at each call, after MorphEnv has run. A table at namespace scope would copy the
// element pointers before main.
std::vector<Named> all_elements() {
  std::vector<Named> v = {
      {"dot", selem_dot},           {"box2", selem_box2},
      {"box3", selem_box3},         {"box4", selem_box4},
      {"box5", selem_box5},         {"box6", selem_box6},
      {"hpair", selem_hpair},       {"hpair_r", selem_hpair_r},
      {"vpair", selem_vpair},       {"hline3", selem_hline3},
      {"hline3_r", selem_hline3_r}, {"rect3x2", selem_rect3x2},
      {"rect2x4", selem_rect2x4},   {"rect5x3", selem_rect5x3},
      {"cross3", selem_cross3},     {"round4", selem_round4},
      {"disc6", selem_disc6},       {"round4x3", selem_round4x3},
      {"diag2", selem_diag2},       {"edge_top", selem_edge_top},
      {"edge_left", selem_edge_left}, {"half_top_left", selem_half_top_left},
      {"corner_se", selem_corner_se}, {"ring", selem_small_other[21]},
      {"pair_l9", selem_pairs_left[9]}, {"pair_r30", selem_pairs_right[30]},
      {"vline39", selem_vlines[39]},
  };
  return v;
}

// An element made only of miss cells dilates to nothing in the oracle, so the caller leaves
// dilation out for it.
bool has_hit(const KDL_SELEM* e) {
  for (int y = 0; y < e->height; ++y)
    for (int x = 0; x < e->width; ++x)
      if (e->cells[y][x] == 1) return true;
  return false;
}

// frame_erode and frame_dilate on both paths, with two frames and in
// place; the source keeps its bytes.
TEST(FrameMorph, ElementsMatchOracleOnBothPaths) {
  // The fixed seed makes a failing image come back on the next run. Each image uses up generator
  // state, so adding or removing an element changes the later images.
  std::mt19937 rng(21);
  for (const KDL_MARGINS* m : {&LIB, &OWN, &OWN_WIDE})
    for (const Named& n : all_elements()) {
      ASSERT_NE(n.e, nullptr) << n.name;
      // 77 is no multiple of 8 or 32, so each row ends in a partly used byte and word.
      Grid g = random_grid(77, 58, rng);
      Cells c = cells_of(n.e);
      for (bool dil : {false, true}) {
        if (dil && !has_hit(n.e)) continue;
        Grid want = dil ? dilate(g, c) : erode(g, c);
        Frame src(g, *m), dst(77, 58, *m);
        std::vector<uint8_t> before = src.bytes();
        ASSERT_EQ((dil ? frame_dilate : frame_erode)(src.f, dst.f, n.e), 0) << n.name;
        EXPECT_EQ(src.bytes(), before) << n.name << ": source changed";
        EXPECT_TRUE(grid_of(dst.f) == want)
            << n.name << (dil ? " dilate" : " erode") << " margins " << m->left;
        // The in-place call gets a new frame and must match the same expected grid, although its
        // output overwrites the pixels it reads.
        Frame same(g, *m);
        ASSERT_EQ((dil ? frame_dilate : frame_erode)(same.f, same.f, n.e), 0);
        EXPECT_TRUE(grid_of(same.f) == want) << n.name << " in place";
      }
    }
}

// Status 16 = 0: the frames hold library word order already and are
// not swapped; any other value than 0 or 1 stops the selection.
TEST(FrameMorph, ByteOrderStatusSelectsTheSwapping) {
  std::mt19937 rng(22);
  Grid g = random_grid(70, 40, rng);
  Cells c = cells_of(selem_cross3);
  Grid want = erode(g, c);
  for (const KDL_MARGINS* m : {&LIB, &OWN}) {
    Frame src(g, *m), dst(70, 40, *m);
    // Frame writes pixels in memory order, so the source is swapped by hand into the order that
    // status 0 promises.
    frame_swap_bytes(src.f);
    ASSERT_EQ(eng_status_set(STATUS_BYTE_ORDER, 0), 0);
    ASSERT_EQ(eng_status_get(STATUS_BYTE_ORDER), 0);
    // Setting the status does not switch routines by itself; frame_morph_select reads it and sets
    // the function pointers.
    ASSERT_EQ(frame_morph_select(), 0);
    EXPECT_EQ(frame_morph_erode_fn, frame_erode_own);
    // The result is kept and checked only after the status is back at 1, so a failed erosion does
    // not leave the unswapped routine selected for later tests.
    int rc = frame_erode(src.f, dst.f, selem_cross3);
    ASSERT_EQ(eng_status_set(STATUS_BYTE_ORDER, 1), 0);
    ASSERT_EQ(frame_morph_select(), 0);
    EXPECT_EQ(frame_morph_erode_fn, frame_erode_own_swapped);
    ASSERT_EQ(rc, 0);
    // The output is still in library order, and grid_of expects memory order.
    frame_swap_bytes(dst.f);
    EXPECT_TRUE(grid_of(dst.f) == want) << "margins " << m->left;
  }
  ASSERT_EQ(eng_status_set(STATUS_BYTE_ORDER, 5), 0);
  // The refusal is tested only if the status really reads back as 5. The pointer must then still
  // be the one selected before.
  if (eng_status_get(STATUS_BYTE_ORDER) == 5) {
    frame_morph_fn before = frame_morph_erode_fn;
    EXPECT_EQ(frame_morph_select(), -8);
    EXPECT_EQ(frame_morph_erode_fn, before);
  }
  ASSERT_EQ(eng_status_set(STATUS_BYTE_ORDER, 1), 0);
  ASSERT_EQ(frame_morph_select(), 0);
}

// Openings and closings, two frames and in place. The images keep a
// clear band wider than the elements along every edge.
TEST(FrameMorph, OpenAndCloseMatchOracle) {
  std::mt19937 rng(23);
  const Named elems[] = {{"box3", selem_box3},     {"box5", selem_box5},
                         {"disc6", selem_disc6},   {"cross3", selem_cross3},
                         {"rect5x3", selem_rect5x3}, {"vline21", selem_vlines[21]},
                         {"pair_l20", selem_pairs_left[20]}};
  for (const KDL_MARGINS* m : {&LIB, &OWN_WIDE})
    for (const Named& n : elems) {
      // Only the middle 86 by 42 pixels can be set. The grid oracles cut off whatever leaves the
      // image between the two steps, and the clear band keeps that from happening.
      Grid g = random_grid(150, 90, rng, 32, 24);
      Cells c = cells_of(n.e);
      // dilate mirrors the offsets of erode, so applying both with the same cells brings the shape
      // back to its place even for an off-centre element.
      Grid opened = dilate(erode(g, c), c), closed = erode(dilate(g, c), c);
      for (bool close : {false, true}) {
        Frame src(g, *m), dst(150, 90, *m);
        ASSERT_EQ((close ? frame_close : frame_open)(src.f, dst.f, n.e), 0) << n.name;
        EXPECT_TRUE(grid_of(dst.f) == (close ? closed : opened))
            << n.name << (close ? " close" : " open") << " margins " << m->left;
        Frame same(g, *m);
        ASSERT_EQ((close ? frame_close : frame_open)(same.f, same.f, n.e), 0);
        EXPECT_TRUE(grid_of(same.f) == (close ? closed : opened)) << n.name << " in place";
      }
    }
}

// The library closing works in a frame 32 pixels larger on every side, so
// an object at the image edge closes as in the open plane.
TEST(FrameMorph, LibraryClosingAtTheEdge) {
  Grid g(64, 40);
  g.set(10, 0, 1);
  g.set(10, 2, 1);
  // The expected image is written by hand: the source plus the gap pixel at row 1. Composing the
  // grid oracles would cut off what the dilation sets above row 0, which an element reaching
  // upwards needs again in the erosion.
  Grid want = g;
  want.set(10, 1, 1);
  Frame src(g, LIB), dst(64, 40, LIB);
  ASSERT_EQ(frame_close(src.f, dst.f, selem_vlines[5]), 0);
  EXPECT_TRUE(grid_of(dst.f) == want);
}

// Horizontal lines decompose into two-point steps whose window for n
// pixels runs from -(n - 1 - r) to r, r = n / 2 (at most 31; 0 for n = 2).
Cells line_window(int n) {
  // r is the reach to the right. For n = 8 it is 4, leaving 3 to the left; for n = 100 the cap
  // makes it 31, leaving 68.
  int r = n == 2 ? 0 : std::min(n / 2, 31);
  if (n == 1) r = 0;
  int l = n - 1 - r;
  // With the origin at cell l, cell i reads x + i - l, so the cells run from -l to r.
  return Cells{n, 1, l, 0, std::vector<int>(size_t(n), 1)};
}

TEST(FrameMorph, HorizontalLinesMatchTheirWindow) {
  std::mt19937 rng(24);
  using Op = int (*)(KDL_FRAME*, KDL_FRAME*, int);
  // The lengths lie around 32 and around 64, where n / 2 first exceeds the cap of 31.
  const int lengths[] = {1, 2, 3, 4, 5, 7, 8, 13, 31, 32, 33, 62, 63, 64, 65, 100};
  for (const KDL_MARGINS* m : {&LIB, &OWN, &OWN_WIDE})
    for (int n : lengths) {
      // Pixels are set only in columns 110 to 219. The longest line, 100, reaches at most 68 past
      // them, so neither step of an opening or closing meets the border. The line is one row high
      // and needs no vertical band.
      Grid g = random_grid(330, 20, rng, 110, 0);
      Cells w = line_window(n);
      // The expected grids are worked out once per length and serve both the two-frame and the
      // in-place call.
      struct {
        const char* name;
        Op op;
        Grid want;
      } ops[] = {
          {"erode", frame_erode_hline, erode(g, w)},
          {"dilate", frame_dilate_hline, dilate(g, w)},
          {"open", frame_open_hline, dilate(erode(g, w), w)},
          {"close", frame_close_hline, erode(dilate(g, w), w)},
      };
      for (auto& o : ops) {
        Frame src(g, *m), dst(330, 20, *m);
        std::vector<uint8_t> before = src.bytes();
        ASSERT_EQ(o.op(src.f, dst.f, n), 0) << o.name << " " << n;
        EXPECT_EQ(src.bytes(), before) << o.name << " " << n << ": source changed";
        EXPECT_TRUE(grid_of(dst.f) == o.want)
            << o.name << " n=" << n << " margins " << m->left;
        Frame same(g, *m);
        ASSERT_EQ(o.op(same.f, same.f, n), 0);
        EXPECT_TRUE(grid_of(same.f) == o.want) << o.name << " n=" << n << " in place";
      }
    }
  Frame a(40, 4, LIB), b(40, 4, LIB);
  EXPECT_EQ(frame_erode_hline(a.f, b.f, 0), -1);
}

// The worked examples: n = 7 covers -3..+3, n = 8 -3..+4, n = 5 -2..+2,
// n = 2 -1..0, n = 3 -1..+1, n = 4 -1..+2. A lone set run of the window's
// length survives erosion at exactly one position.
TEST(FrameMorph, HorizontalErosionWindowPositions) {
  struct Case {
    int n, left, right;
  } cases[] = {{7, 3, 3}, {8, 3, 4}, {5, 2, 2}, {2, 1, 0}, {3, 1, 1}, {4, 1, 2}};
  for (auto c : cases) {
    Grid g(100, 3);
    // For n = 8 the run covers 40 to 47 and the window x - 3 to x + 4, so it fits only at x = 43,
    // which is 40 + left.
    for (int x = 40; x < 40 + c.n; ++x) g.set(x, 1, 1);
    Frame src(g, LIB), dst(100, 3, LIB);
    ASSERT_EQ(frame_erode_hline(src.f, dst.f, c.n), 0);
    Grid got = grid_of(dst.f);
    Grid want(100, 3);
    want.set(40 + c.left, 1, 1);
    EXPECT_TRUE(got == want) << "n=" << c.n;
    // Checks the table itself: 3 + 4 + 1 = 8.
    EXPECT_EQ(c.left + c.right + 1, c.n);
  }
}

TEST(FrameMorph, VerticalLinesPickTheNearestShorterLine) {
  std::mt19937 rng(25);
  Grid g = random_grid(60, 120, rng);
  struct Case {
    int n;
    KDL_SELEM* e;
  } cases[] = {{0, selem_vlines[1]},   {1, selem_vlines[1]},   {23, selem_vlines[21]},
               {22, selem_vlines[21]}, {26, selem_vlines[24]}, {39, selem_vlines[39]},
               {100, selem_vlines[39]}};
  for (auto c : cases) {
    Cells cells = cells_of(c.e);
    Frame src(g, LIB), d1(60, 120, LIB);
    ASSERT_EQ(frame_erode_vline(src.f, d1.f, c.n), 0);
    // The oracle takes the cells of the element expected to be chosen, not a line of the requested
    // length.
    EXPECT_TRUE(grid_of(d1.f) == erode(g, cells)) << c.n;
    Frame d2(60, 120, LIB);
    ASSERT_EQ(frame_dilate_vline(src.f, d2.f, c.n), 0);
    EXPECT_TRUE(grid_of(d2.f) == dilate(g, cells)) << c.n;
  }
  Frame a(20, 20, LIB), b(20, 20, LIB);
  EXPECT_EQ(frame_erode_vline(a.f, b.f, -1), -1);
}

// The thickening pass against the steps done one by one with the oracle.
TEST(FrameMorph, ThickenTemplates) {
  std::mt19937 rng(26);
  // The elements of one step are all matched against the same image and their matches are added
  // together. The subset number says which calls run the step; 3 runs both kinds.
  struct Step {
    int subset;
    std::vector<KDL_SELEM*> e;
  };
  // The order is part of the expected result, since each step sees the pixels added by the steps
  // before it.
  const std::vector<Step> group1 = {{2, {selem_edge_top}},
                                    {1, {selem_edge_left}},
                                    {2, {selem_edge_bottom}},
                                    {1, {selem_edge_right}}};
  const std::vector<Step> group2 = {
      {2, {selem_edge_top, selem_half_top_right, selem_half_top_left}},
      {1, {selem_edge_left, selem_half_left_top, selem_half_left_bottom}},
      {2, {selem_edge_bottom, selem_half_bottom_right, selem_half_bottom_left}},
      {1, {selem_edge_right, selem_half_right_top, selem_half_right_bottom}}};
  const std::vector<Step> group4 = {
      {2, {selem_edge_top, selem_corner_nw, selem_corner_ne}},
      {1, {selem_edge_left, selem_corner_sw, selem_corner_nw}},
      {2, {selem_edge_bottom, selem_corner_se, selem_corner_sw}},
      {1, {selem_edge_right, selem_corner_ne, selem_corner_se}}};
  // The grid is passed by value, so the caller's source stays unchanged while the passes build on
  // the copy.
  auto run_oracle = [](Grid g, const std::vector<Step>& steps, int subset, int count) {
    for (int c = 0; c < count; ++c)
      for (const Step& s : steps) {
        if (subset != 3 && subset != s.subset) continue;
        // Matches are collected apart from g; adding them at once would let one element of the
        // step influence the next.
        Grid add(g.w, g.h);
        for (KDL_SELEM* e : s.e) {
          Grid m = erode(g, cells_of(e));
          for (size_t i = 0; i < add.px.size(); ++i) add.px[i] |= m.px[i];
        }
        for (size_t i = 0; i < g.px.size(); ++i) g.px[i] |= add.px[i];
      }
    return g;
  };
  // Subset 3 with count 2 runs all four steps twice, eight in total; subset 2 with count 2 runs
  // two steps twice.
  struct Case {
    int group;
    const std::vector<Step>* steps;
    int subset, count;
  } cases[] = {{1, &group1, 1, 1}, {1, &group1, 3, 2}, {2, &group2, 3, 1},
               {2, &group2, 1, 1}, {4, &group4, 2, 2}};
  for (const KDL_MARGINS* m : {&LIB, &OWN_WIDE})
    for (auto c : cases) {
      Grid g = random_grid(90, 50, rng);
      Frame src(g, *m), dst(90, 50, *m);
      ASSERT_EQ(frame_hmt_thicken(src.f, dst.f, 3, c.group, c.subset, c.count), 0);
      EXPECT_TRUE(grid_of(dst.f) == run_oracle(g, *c.steps, c.subset, c.count))
          << "group " << c.group << " subset " << c.subset << " margins " << m->left;
    }
  Grid g = random_grid(40, 40, rng);
  Frame src(g, LIB), dst(40, 40, LIB);
  // Kind 2 is refused with -1, yet the target must hold the source image afterwards, so the return
  // value alone does not mean that dst was left as it was.
  EXPECT_EQ(frame_hmt_thicken(src.f, dst.f, 2, 2, 3, 1), -1);
  EXPECT_TRUE(grid_of(dst.f) == g) << "kind 2 leaves a copy of the source";
  EXPECT_EQ(frame_hmt_thicken(src.f, dst.f, 3, 6, 3, 1), -1);
}

// Routines are compiled on first use; an element the generators refuse
// loses use_code for good and still erodes correctly by the raster path.
TEST(FrameMorph, CompileOnFirstUseAndRefusal) {
  std::mt19937 rng(27);
  Grid g = random_grid(90, 30, rng);
  // Dropping the code first makes the next frame_erode compile again, even if an earlier test has
  // already used the element.
  ASSERT_EQ(selem_release_code(), 0);
  ASSERT_EQ(selem_cross3->erosion_code, nullptr);
  Frame src(g, LIB), dst(90, 30, LIB);
  ASSERT_EQ(frame_erode(src.f, dst.f, selem_cross3), 0);
  EXPECT_NE(selem_cross3->erosion_code, nullptr);
  EXPECT_EQ(selem_cross3->use_code, 1u);

  std::string row(34, '0');
  // The element has hits only at its two ends, 33 pixels apart, with ignored cells between them.
  // With the origin at cell 0, pixel x survives only if x and x + 33 are both set.
  row.front() = row.back() = '1';
  KDL_SELEM* wide = selem_new(34, 1, 0, 0, row.c_str(), 0);
  ASSERT_NE(wide, nullptr);
  Frame d2(90, 30, LIB);
  ASSERT_EQ(frame_erode(src.f, d2.f, wide), 0);
  // The call still returns 0. The refusal shows only in the cleared flag and the empty code
  // pointer, and the result must equal the oracle.
  EXPECT_EQ(wide->use_code, 0u);
  EXPECT_EQ(wide->erosion_code, nullptr);
  EXPECT_TRUE(grid_of(d2.f) == erode(g, cells_of(wide)));
  selem_free(&wide);
}

// Out of memory for temporaries: -2, and the closing leaves its target.
TEST(FrameMorph, TemporariesOutOfMemory) {
  std::mt19937 rng(28);
  Grid g = random_grid(64, 64, rng);
  for (const KDL_MARGINS* m : {&LIB, &OWN}) {
    Frame src(g, *m), dst(64, 64, *m);
    // The target starts filled, so a call that clears or partly writes it changes the bytes.
    frame_fill(dst.f);
    std::vector<uint8_t> before = dst.bytes();
    KDL_HOST_SCRIPT refuse = {1, -1, 1};
    host_script_set(&refuse);
    int open = frame_open(src.f, dst.f, selem_box3);
    int close = frame_close(src.f, dst.f, selem_box3);
    // Taken before the later calls can write to dst. As frame_open ran first on the same target,
    // equality with the first copy covers its failure too.
    std::vector<uint8_t> after_close = dst.bytes();
    int hline = frame_erode_hline(src.f, dst.f, 9);
    int thick = frame_hmt_thicken(src.f, dst.f, 3, 2, 3, 1);
    int inplace = frame_erode(src.f, src.f, selem_box3);
    // The script is removed before the checks, so a failing one cannot leave the refusal in force
    // for later tests.
    host_script_set(nullptr);
    EXPECT_EQ(open, -2);
    EXPECT_EQ(close, -2);
    EXPECT_EQ(after_close, before);
    EXPECT_EQ(hline, -2);
    EXPECT_EQ(thick, -2);
    EXPECT_EQ(inplace, -2);
  }
}

}  // namespace
