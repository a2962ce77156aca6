// Seed fill and hole fill of frames: the own scanline fill against a
// breadth-first search and run walks, the library path against a pixel
// simulation of its passes, hole fill against background reachability.
#include <gtest/gtest.h>

#include <core/fill.h>
#include <core/host.h>
#include <core/mem.h>


#include "scale_frames.h"

namespace {

Grid grid_andnot(const Grid& a, const Grid& b) {
  Grid g(a.w, a.h);
  for (size_t i = 0; i < g.p.size(); ++i) g.p[i] = a.p[i] & !b.p[i];
  return g;
}
Grid grid_or(const Grid& a, const Grid& b) {
  Grid g(a.w, a.h);
  for (size_t i = 0; i < g.p.size(); ++i) g.p[i] = a.p[i] | b.p[i];
  return g;
}

// The runs (horizontal or vertical) of the mask that hold a seed pixel.
Grid run_fill(const Grid& seed, const Grid& m, bool vertical) {
  Grid out(m.w, m.h);
  const int outer = vertical ? m.w : m.h, inner = vertical ? m.h : m.w;
  auto get = [&](const Grid& g, int o, int i) { return vertical ? g.at(o, i) : g.at(i, o); };
  for (int o = 0; o < outer; ++o)
    for (int i = 0; i < inner;) {
      if (!get(m, o, i)) {
        ++i;
        continue;
      }
      int e = i;
      bool hit = false;
      while (e < inner && get(m, o, e)) hit |= get(seed, o, e) != 0, ++e;
      for (int k = i; hit && k < e; ++k) vertical ? out.put(o, k, 1) : out.put(k, o, 1);
      i = e;
    }
  return out;
}

// Up to `passes` library passes simulated pixel by pixel (fill_pass),
// stopping early once a pass changes nothing.
Grid sim_passes(const Grid& seed, const Grid& m, bool eight, int passes) {
  Grid t = grid_and(seed, m);
  for (int p = 0; p < passes; ++p) {
    Grid before = t;
    fill_pass(t, m, eight);
    if (t == before) break;
  }
  return t;
}

struct Size {
  int w, h;
};
constexpr Size kSizes[] = {{1, 1}, {7, 3}, {31, 30}, {33, 9}, {64, 64}, {97, 41}, {150, 12}};

TEST(SeedFill, OwnPathEqualsSearchAndRunWalks) {
  std::mt19937 rng(41);
  for (KDL_MARGINS m : {kBare, kThin})
    for (Size s : kSizes)
      for (int op = SEED_FILL_4; op <= SEED_FILL_HRUN; ++op) {
        Grid mask = random_grid(s.w, s.h, rng, 58), seed = random_grid(s.w, s.h, rng, 3);
        Grid prior = random_grid(s.w, s.h, rng, 4);
        prior = grid_andnot(prior, mask);  // target content outside the mask stays
        TFrame sf(seed, m), mf(mask, m), tf(prior, m);
        ASSERT_EQ(frame_seed_fill(sf, mf, tf, op, 1), 0);
        Grid want = op == SEED_FILL_4   ? reconstruct(seed, mask, false)
                    : op == SEED_FILL_8 ? reconstruct(seed, mask, true)
                                        : run_fill(seed, mask, op == SEED_FILL_VRUN);
        EXPECT_EQ(grid_diff(tf.grid(), grid_or(want, prior)), 0)
            << "op " << op << " " << s.w << "x" << s.h << " top " << m.top;
        EXPECT_EQ(grid_diff(mf.grid(), grid_andnot(mask, want)), 0) << "op " << op;
        EXPECT_EQ(grid_diff(sf.grid(), grid_and(seed, mask)), 0) << "op " << op;
      }
}

TEST(SeedFill, LibraryPathEqualsItsPasses) {
  std::mt19937 rng(42);
  for (Size s : kSizes)
    for (int op : {SEED_FILL_4, SEED_FILL_8})
      for (int count : {1, 2, 4, 9}) {
        Grid mask = random_grid(s.w, s.h, rng, 60), seed = random_grid(s.w, s.h, rng, 2);
        TFrame sf(seed, kLib), mf(mask, kLib), tf(s.w, s.h, kLib);
        frame_fill(tf);  // replaced, not added to
        const std::vector<uint8_t> seed_bytes = sf.bytes();
        ASSERT_EQ(frame_seed_fill(sf, mf, tf, op, count), 0);
        Grid want = sim_passes(seed, mask, op == SEED_FILL_8, std::min(count, 4));
        EXPECT_EQ(grid_diff(tf.grid(), want), 0) << "op " << op << " " << s.w << "x" << s.h;
        EXPECT_EQ(grid_diff(mf.grid(), grid_andnot(mask, want)), 0);
        EXPECT_EQ(sf.bytes(), seed_bytes) << "seed left in another byte order";
      }
}

// A U whose arms meet the seed only at one arm's end: the own fill gets all
// of it; a channel winding more than four double sweeps is cut short on
// the library path.
TEST(SeedFill, WindingShapes) {
  Grid u(20, 12);
  for (int y = 0; y < 12; ++y) u.put(2, y, 1), u.put(17, y, 1);
  for (int x = 2; x < 18; ++x) u.put(x, 11, 1);
  Grid seed(20, 12);
  seed.put(17, 0, 1);
  {
    TFrame sf(seed, kBare), mf(u, kBare), tf(20, 12, kBare);
    ASSERT_EQ(frame_seed_fill(sf, mf, tf, SEED_FILL_4, 1), 0);
    EXPECT_EQ(tf.grid(), u);
  }
  Grid snake(61, 20);
  for (int x = 0; x < 61; x += 2)
    for (int y = 0; y < 20; ++y) snake.put(x, y, 1);
  for (int x = 1; x < 61; x += 2) snake.put(x, (x / 2) % 2 ? 0 : 19, 1);
  Grid s0(61, 20);
  s0.put(0, 0, 1);
  TFrame sf(s0, kLib), mf(snake, kLib), tf(61, 20, kLib);
  ASSERT_EQ(frame_seed_fill(sf, mf, tf, SEED_FILL_4, 4), 0);
  Grid got = tf.grid();
  EXPECT_EQ(grid_diff(got, sim_passes(s0, snake, false, 4)), 0);
  EXPECT_GT(grid_diff(got, snake), 0);
}

// A seed in the last row of a frame without margins fills its row too.
TEST(SeedFill, SeedInLastBufferRow) {
  for (int op = SEED_FILL_4; op <= SEED_FILL_HRUN; ++op) {
    Grid mask(40, 5), seed(40, 5);
    for (int x = 5; x < 35; ++x) mask.put(x, 4, 1);
    for (int y = 0; y < 3; ++y) mask.put(5, y, 1);  // apart from the bar
    seed.put(20, 4, 1);
    seed.put(5, 0, 1);
    TFrame sf(seed, kBare), mf(mask, kBare), tf(40, 5, kBare);
    ASSERT_EQ(frame_seed_fill(sf, mf, tf, op, 1), 0);
    Grid want = op <= SEED_FILL_8 ? reconstruct(seed, mask, op == SEED_FILL_8)
                                  : run_fill(seed, mask, op == SEED_FILL_VRUN);
    EXPECT_EQ(grid_diff(tf.grid(), want), 0) << "op " << op;
  }
}

TEST(SeedFill, SeedOutsideMaskAndFullColumn) {
  Grid mask(16, 10), seed(16, 10);
  for (int y = 0; y < 10; ++y) mask.put(9, y, 1);
  seed.put(3, 3, 1);  // outside the mask
  seed.put(9, 6, 1);
  TFrame sf(seed, kBare), mf(mask, kBare), tf(16, 10, kBare);
  ASSERT_EQ(frame_seed_fill(sf, mf, tf, SEED_FILL_VRUN, 1), 0);
  EXPECT_EQ(tf.grid(), mask);
  EXPECT_EQ(sf.grid().at(3, 3), 0) << "seed pixel outside the mask stays in the seed";
  EXPECT_EQ(frame_is_empty(mf), 1);
}

TEST(SeedFill, Refusals) {
  TFrame a(20, 10, kLib), b(20, 10, kLib), c(21, 10, kLib), d(20, 11, kLib);
  TFrame own1(20, 10, kBare), own2(20, 10, kThin);
  Grid g(20, 10);
  g.put(3, 3, 1);
  a.load(g), b.load(g);
  const auto before = b.bytes();
  EXPECT_EQ(frame_seed_fill(a, b, c, SEED_FILL_4, 1), -3);
  EXPECT_EQ(frame_seed_fill(a, d, b, SEED_FILL_4, 1), -3);
  EXPECT_EQ(frame_seed_fill(a, b, a, SEED_FILL_4, 0), -1);
  EXPECT_EQ(frame_seed_fill(a, b, a, 2, 1), -1);
  EXPECT_EQ(frame_seed_fill(a, b, a, 7, 1), -1);
  // The own path addresses all three frames with one layout.
  EXPECT_EQ(frame_seed_fill(own1, own2, own1, SEED_FILL_4, 1), -3);
  EXPECT_EQ(frame_seed_fill(a, b, own1, SEED_FILL_HRUN, 1), -3);
  EXPECT_EQ(b.bytes(), before);
}

// A comb: one bar and many teeth below it. The teeth's segments overflow
// the stack of 4500 entries, a shorter comb does not.
TEST(SeedFill, SegmentStack) {
  for (int teeth : {4000, 4700}) {
    const int w = 2 * teeth + 2;
    Grid mask(w, 4), seed(w, 4);
    for (int x = 0; x < w; ++x) mask.put(x, 0, 1);
    for (int x = 0; x < w; x += 2) mask.put(x, 1, 1), mask.put(x, 2, 1);
    seed.put(0, 0, 1);
    TFrame sf(seed, kBare), mf(mask, kBare), tf(w, 4, kBare);
    const int rc = frame_seed_fill(sf, mf, tf, SEED_FILL_4, 1);
    Grid got = tf.grid();
    if (teeth == 4000) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(got, mask);
    } else {
      EXPECT_EQ(rc, -8);
      // What was filled stays filled and left the mask.
      EXPECT_EQ(grid_diff(mf.grid(), grid_andnot(mask, got)), 0);
      EXPECT_EQ(grid_diff(grid_and(got, mask), got), 0);
      EXPECT_EQ(got.at(0, 0), 1);
    }
  }
  // No memory for the stack at all.
  Grid mask(30, 3), seed(30, 3);
  for (int x = 0; x < 30; ++x) mask.put(x, 1, 1);
  seed.put(4, 1, 1);
  TFrame sf(seed, kBare), mf(mask, kBare), tf(30, 3, kBare);
  const KDL_HOST_SCRIPT refuse = {1, -1, 1};
  host_script_set(&refuse);
  const int rc = frame_seed_fill(sf, mf, tf, SEED_FILL_8, 1);
  host_script_set(nullptr);
  EXPECT_EQ(rc, -2);
  EXPECT_EQ(frame_is_empty(tf), 1);
}

// ---- hole fill ----

// Background pixels reachable from the visible edge (4- or 8-connected);
// everything else is set.
Grid holes_filled(const Grid& src, bool grow8) {
  Grid bg(src.w, src.h), edge(src.w, src.h);
  for (size_t i = 0; i < bg.p.size(); ++i) bg.p[i] = !src.p[i];
  for (int y = 0; y < src.h; ++y)
    for (int x = 0; x < src.w; ++x)
      if (x == 0 || y == 0 || x == src.w - 1 || y == src.h - 1) edge.put(x, y, 1);
  Grid reach = reconstruct(edge, bg, grow8);
  Grid out(src.w, src.h);
  for (size_t i = 0; i < out.p.size(); ++i) out.p[i] = !reach.p[i];
  return out;
}

TEST(FillHoles, RandomShapesOwnPath) {
  std::mt19937 rng(43);
  for (Size s : kSizes)
    for (int mode : {3, 4}) {
      Grid g = random_grid(s.w, s.h, rng, 55);
      TFrame src(g, kBare), dst(s.w, s.h, kBare);
      ASSERT_EQ(frame_fill_holes(src, dst, mode), 0);
      EXPECT_EQ(grid_diff(dst.grid(), holes_filled(g, mode == 3)), 0)
          << "mode " << mode << " " << s.w << "x" << s.h;
    }
}

// The library path: the background grown from the outline by four
// simulated passes, inverted; every byte outside the visible area clear.
TEST(FillHoles, LibraryPathEqualsFourSimulatedPasses) {
  std::mt19937 rng(44);
  for (Size s : kSizes)
    for (int mode : {3, 4})
      for (int density : {30, 55}) {
        Grid g = random_grid(s.w, s.h, rng, density);
        Grid bg(s.w, s.h), edge(s.w, s.h);
        for (size_t i = 0; i < bg.p.size(); ++i) bg.p[i] = !g.p[i];
        for (int y = 0; y < s.h; ++y)
          for (int x = 0; x < s.w; ++x)
            if (x == 0 || y == 0 || x == s.w - 1 || y == s.h - 1) edge.put(x, y, 1);
        const Grid reach = sim_passes(edge, bg, mode == 3, 4);
        Grid want(s.w, s.h);
        for (size_t i = 0; i < want.p.size(); ++i) want.p[i] = !reach.p[i];
        TFrame src(g, kLib), dst(s.w, s.h, kLib), expected(want, kLib);
        ASSERT_EQ(frame_fill_holes(src, dst, mode), 0);
        EXPECT_EQ(dst.bytes(), expected.bytes())
            << "mode " << mode << " " << s.w << "x" << s.h << " density " << density;
      }
}

TEST(FillHoles, RingsAndDiagonalHoles) {
  for (KDL_MARGINS m : {kLib, kBare}) {
    Grid ring(30, 30), disc(30, 30);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 30; ++x) {
        const int d = (x - 15) * (x - 15) + (y - 15) * (y - 15);
        ring.put(x, y, d >= 64 && d <= 121);
        disc.put(x, y, d <= 121);
      }
    TFrame src(ring, m), dst(30, 30, m);
    ASSERT_EQ(frame_fill_holes(src, dst, 4), 0);
    EXPECT_EQ(grid_diff(dst.grid(), disc), 0) << "closed ring, top " << m.top;
    Grid open = ring;
    for (int y = 14; y <= 16; ++y)
      for (int x = 15; x < 30; ++x) open.put(x, y, 0);
    TFrame osrc(open, m), odst(30, 30, m);
    ASSERT_EQ(frame_fill_holes(osrc, odst, 4), 0);
    EXPECT_EQ(grid_diff(odst.grid(), open), 0) << "ring with a gap, top " << m.top;

    // A one-pixel hole whose only way out is diagonal.
    Grid diag(9, 9);
    for (int i = 2; i <= 6; ++i) diag.put(i, 2, 1), diag.put(i, 6, 1), diag.put(2, i, 1), diag.put(6, i, 1);
    for (int x = 3; x <= 5; ++x)
      for (int y = 3; y <= 5; ++y) diag.put(x, y, 1);
    diag.put(4, 4, 0);  // the hole
    diag.put(5, 5, 0);  // a pixel of the hole ...
    diag.put(6, 6, 0);  // ... that touches the outside only at a corner
    TFrame dsrc(diag, m), d4(9, 9, m), d3(9, 9, m);
    ASSERT_EQ(frame_fill_holes(dsrc, d4, 4), 0);
    ASSERT_EQ(frame_fill_holes(dsrc, d3, 3), 0);
    EXPECT_EQ(d4.grid().at(4, 4), 1) << "mode 4 keeps a diagonal hole";
    EXPECT_EQ(d3.grid().at(4, 4), 0) << "mode 3 opens it";
    EXPECT_EQ(grid_diff(d4.grid(), holes_filled(diag, false)), 0);
    EXPECT_EQ(grid_diff(d3.grid(), holes_filled(diag, true)), 0);
  }
}

// A winding background channel open to the edge: the own fill follows it
// to its end; the library's four double sweeps stop part way, and the rest
// of the channel counts as a hole.
TEST(FillHoles, WindingChannel) {
  Grid g(60, 60);
  std::fill(g.p.begin(), g.p.end(), 1);
  for (int x = 2; x <= 56; x += 2)
    for (int y = 2; y <= 57; ++y) g.put(x, y, 0);
  for (int x = 3; x <= 55; x += 2) g.put(x, (x / 2) % 2 ? 57 : 2, 0);
  g.put(2, 0, 0), g.put(2, 1, 0);  // the way in from the top edge
  TFrame own_src(g, kBare), own_dst(60, 60, kBare);
  ASSERT_EQ(frame_fill_holes(own_src, own_dst, 4), 0);
  EXPECT_EQ(grid_diff(own_dst.grid(), g), 0);
  TFrame lib_src(g, kLib), lib_dst(60, 60, kLib);
  ASSERT_EQ(frame_fill_holes(lib_src, lib_dst, 4), 0);
  Grid got = lib_dst.grid();
  EXPECT_EQ(got.at(2, 30), 0) << "the start of the channel is reached";
  EXPECT_EQ(got.at(56, 30), 1) << "its far end counts as a hole";
}

TEST(FillHoles, Refusals) {
  TFrame a(20, 10, kLib), b(21, 10, kLib), c(20, 10, kBare);
  EXPECT_EQ(frame_fill_holes(a, b, 4), -3);
  EXPECT_EQ(frame_fill_holes(a, c, 4), -3);
  EXPECT_EQ(frame_fill_holes(a, a, 5), -1);
  const KDL_HOST_SCRIPT refuse = {1, -1, 1};
  TFrame t(20, 10, kLib);
  host_script_set(&refuse);
  const int rc = frame_fill_holes(a, t, 4);
  host_script_set(nullptr);
  EXPECT_EQ(rc, -2);
}

TEST(FillHoles, Outline) {
  TFrame f(13, 6, kLib);
  frame_draw_outline(f);
  Grid g = f.grid();
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 13; ++x)
      EXPECT_EQ(g.at(x, y), x == 0 || y == 0 || x == 12 || y == 5) << x << "," << y;
  EXPECT_EQ(frame_count_black(f), 2 * 13 + 2 * 4);
}

}  // namespace
