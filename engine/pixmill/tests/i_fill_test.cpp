// Seed-fill passes and one-way fills against per-pixel oracles: one pass
// simulated pixel by pixel, repeated passes against a breadth-first
// reconstruction, and the row fills against plain run walks.
#include <gtest/gtest.h>
#include <pixmill/shrscal.h>
#include <pixmill/simd.h>

#include "../shrscal.h"
#include "grid.h"

namespace {

using PassFn = int (*)(void*, const void*, const void*, int, int, int, int, int, int, int32_t*);

struct Size {
  int w, h;
};
// Rows of a word or two, and rows of several vectors of words with a tail.
constexpr Size kSizes[] = {{1, 1},   {5, 3},    {31, 7},   {32, 9},  {33, 33}, {63, 2},
                           {64, 17}, {65, 40},  {100, 31}, {130, 45}, {97, 1},
                           {300, 12}, {545, 9}, {1100, 5}};

// The fills' row-kernel paths: the scalar entry is the SSE2 (baseline) one.
std::vector<int> fill_paths() {
  std::vector<int> paths;
  for (int p : {PM_PATH_SSE2, PM_PATH_AVX2})
    if (pm_path_supported(p)) paths.push_back(p);
  return paths;
}

TEST(Fill, OnePassEqualsPixelSimulationOnEveryPath) {
  for (int path : fill_paths()) {
    const int old = pm_path_force(path);
    std::mt19937 rng(11);
    for (bool eight : {false, true})
      for (Size s : kSizes)
        for (int density : {45, 60, 75}) {
          Grid m = random_grid(s.w, s.h, rng, density);
          Grid seed = random_grid(s.w, s.h, rng, 3);
          PmImage mi = to_image(m), si = to_image(seed), ti(s.w, s.h, 1, 1);
          int32_t changed = -1;
          PassFn fn = eight ? i_fill8 : i_fill4;
          ASSERT_EQ(fn(ti.base(), si.base(), mi.base(), ti.bpr, si.bpr, mi.bpr, ti.fw(), ti.fh(),
                       1, &changed),
                    PIXMILL_OK);
          Grid want = grid_and(seed, m);
          fill_pass(want, m, eight);
          EXPECT_EQ(grid_diff(from_image(ti), want), 0)
              << pm_path_name(path) << " " << (eight ? "8" : "4") << "-conn " << s.w << "x"
              << s.h << " density " << density;
          EXPECT_GE(changed, 0);
        }
    pm_path_force(old);
  }
}

TEST(Fill, RepeatedPassesReachTheReconstructionOnEveryPath) {
  for (int path : fill_paths()) {
    const int old = pm_path_force(path);
    std::mt19937 rng(12);
    for (bool eight : {false, true})
      for (Size s : kSizes) {
        Grid m = random_grid(s.w, s.h, rng, 58);
        Grid seed = random_grid(s.w, s.h, rng, 2);
        PmImage mi = to_image(m), si = to_image(seed), ti(s.w, s.h, 1);
        PassFn fn = eight ? i_fill8 : i_fill4;
        int32_t changed = 0;
        fn(ti.base(), si.base(), mi.base(), ti.bpr, si.bpr, mi.bpr, ti.fw(), ti.fh(), 1, &changed);
        int passes = 1;
        while (changed > 0 && passes < 1000) {
          fn(ti.base(), ti.base(), mi.base(), ti.bpr, ti.bpr, mi.bpr, ti.fw(), ti.fh(), 0,
             &changed);
          ++passes;
        }
        EXPECT_EQ(changed, 0);
        EXPECT_EQ(grid_diff(from_image(ti), reconstruct(seed, m, eight)), 0)
            << pm_path_name(path) << " " << (eight ? "8" : "4") << "-conn " << s.w << "x" << s.h
            << " after " << passes;
      }
    pm_path_force(old);
  }
}

// Further passes over a pass's result (i_fill4_next / i_fill8_next) against
// the plain pass with the target as its own seed, pass by pass: the same
// pixels, the same count, and both equal to the pixel simulation. Random
// masks, and a winding channel that takes many passes.
TEST(Fill, FurtherPassesEqualThePlainPassOnEveryPath) {
  using NextFn = int (*)(void*, const void*, int, int, int, int, int32_t*);
  struct Case {
    Grid mask, seed;
  };
  std::mt19937 rng(13);
  std::vector<Case> cases;
  for (Size s : kSizes) cases.push_back({random_grid(s.w, s.h, rng, 60), random_grid(s.w, s.h, rng, 1)});
  Grid channel(71, 30), entry(71, 30);
  for (int x = 0; x < 71; x += 2)
    for (int y = 0; y < 30; ++y) channel.put(x, y, 1);
  for (int x = 1; x < 71; x += 2) channel.put(x, (x / 2) % 2 ? 0 : 29, 1);
  entry.put(0, 0, 1);
  cases.push_back({channel, entry});
  for (int path : fill_paths()) {
    const int old = pm_path_force(path);
    for (bool eight : {false, true})
      for (const Case& c : cases) {
        const int w = c.mask.w, h = c.mask.h;
        PmImage mi = to_image(c.mask), si = to_image(c.seed), plain(w, h, 1), next(w, h, 1);
        PassFn fn = eight ? i_fill8 : i_fill4;
        NextFn fn_next = eight ? i_fill8_next : i_fill4_next;
        int32_t cp = 0, cn = 0;
        fn(plain.base(), si.base(), mi.base(), plain.bpr, si.bpr, mi.bpr, plain.fw(), plain.fh(), 1,
           &cp);
        fn(next.base(), si.base(), mi.base(), next.bpr, si.bpr, mi.bpr, next.fw(), next.fh(), 1, &cn);
        Grid want = grid_and(c.seed, c.mask);
        fill_pass(want, c.mask, eight);
        for (int pass = 2; pass < 200 && cp > 0; ++pass) {
          fn(plain.base(), plain.base(), mi.base(), plain.bpr, plain.bpr, mi.bpr, plain.fw(),
             plain.fh(), 0, &cp);
          ASSERT_EQ(fn_next(next.base(), mi.base(), next.bpr, mi.bpr, next.fw(), next.fh(), &cn),
                    PIXMILL_OK);
          fill_pass(want, c.mask, eight);
          ASSERT_EQ(cn, cp) << pm_path_name(path) << " " << w << "x" << h << " pass " << pass;
          ASSERT_EQ(grid_diff(from_image(next), want), 0)
              << pm_path_name(path) << " " << (eight ? "8" : "4") << "-conn " << w << "x" << h
              << " pass " << pass;
          ASSERT_EQ(grid_diff(from_image(plain), want), 0);
        }
        EXPECT_EQ(cp, 0);
      }
    pm_path_force(old);
  }
}

// Vertical bars joined alternately at the bottom and the top, entered at
// the first bar: a pass (down, then up) gets about two bars further, and
// the count of rewritten words drops to 0 once the channel is full.
TEST(Fill, WindingChannelNeedsSeveralPasses) {
  const int w = 71, h = 30;
  Grid m(w, h);
  for (int x = 0; x < w; x += 2)
    for (int y = 0; y < h; ++y) m.put(x, y, 1);
  for (int x = 1; x < w; x += 2) m.put(x, (x / 2) % 2 ? 0 : h - 1, 1);
  Grid seed(w, h);
  seed.put(0, 0, 1);
  PmImage mi = to_image(m), si = to_image(seed), ti(w, h, 1);
  int32_t changed = 0;
  i_fill4(ti.base(), si.base(), mi.base(), ti.bpr, si.bpr, mi.bpr, ti.fw(), ti.fh(), 1, &changed);
  EXPECT_GT(changed, 0);
  Grid want = seed;
  fill_pass(want, m, false);
  EXPECT_EQ(grid_diff(from_image(ti), want), 0);
  EXPECT_NE(grid_diff(want, m), 0) << "one pass filled the whole channel";
  int passes = 1;
  for (; passes < 100 && changed > 0; ++passes) {
    i_fill4(ti.base(), ti.base(), mi.base(), ti.bpr, ti.bpr, mi.bpr, ti.fw(), ti.fh(), 0,
            &changed);
    fill_pass(want, m, false);
    ASSERT_EQ(grid_diff(from_image(ti), want), 0) << "pass " << passes + 1;
  }
  EXPECT_GT(passes, 10);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(grid_diff(from_image(ti), m), 0);
}

// A run across four words, seeded at either end or inside: the whole run.
TEST(Fill, RunsCrossWordsBothWays) {
  const int w = 150;
  for (int seed_x : {0, 3, 40, 64, 95, 96, 127, 139}) {
    Grid m(w, 1), seed(w, 1);
    for (int x = 3; x < 140; ++x) m.put(x, 0, 1);
    m.put(141, 0, 1);  // a separate run that must stay clear
    seed.put(seed_x, 0, 1);
    PmImage mi = to_image(m), si = to_image(seed), ti(w, 1, 1);
    i_fill4(ti.base(), si.base(), mi.base(), ti.bpr, si.bpr, mi.bpr, ti.fw(), ti.fh(), 1,
            nullptr);
    EXPECT_EQ(grid_diff(from_image(ti), reconstruct(seed, m, false)), 0) << "seed " << seed_x;
  }
}

// Frame words set everywhere around the active area: neither read as seed
// or mask nor written, and the target's pad bits are kept.
TEST(Fill, FrameIsNeitherReadNorWritten) {
  std::mt19937 rng(13);
  const int w = 45, h = 20;
  Grid m = random_grid(w, h, rng, 70), seed = random_grid(w, h, rng, 5);
  for (bool eight : {false, true}) {
    PmImage mi = to_image(m), si = to_image(seed), ti(w, h, 1);
    for (PmImage* im : {&mi, &si, &ti})
      for (int y = -32; y < h + 32; ++y)
        for (int x = -32; x < w + 32; ++x)
          if (x < 0 || y < 0 || x >= w || y >= h) im->set(x, y, 1);
    std::vector<uint32_t> before = ti.words;
    (eight ? i_fill8 : i_fill4)(ti.base(), si.base(), mi.base(), ti.bpr, si.bpr, mi.bpr,
                                ti.fw(), ti.fh(), 1, nullptr);
    Grid want = grid_and(seed, m);
    fill_pass(want, m, eight);
    EXPECT_EQ(grid_diff(from_image(ti), want), 0) << eight;
    for (int y = -32; y < h + 32; ++y)
      for (int x = -32; x < w + 32; ++x)
        if (x < 0 || y < 0 || x >= w || y >= h) {
          ASSERT_EQ(ti.get(x, y), 1u) << x << "," << y;
        }
  }
}

// Without the mask flag the seed is copied as it is.
TEST(Fill, WithoutMaskFlagSeedIsNotMasked) {
  Grid m(40, 3), seed(40, 3);
  for (int x = 10; x < 20; ++x) m.put(x, 1, 1);
  seed.put(12, 1, 1);
  seed.put(30, 0, 1);  // outside the mask
  PmImage mi = to_image(m), si = to_image(seed), ti(40, 3, 1);
  i_fill4(ti.base(), si.base(), mi.base(), ti.bpr, si.bpr, mi.bpr, ti.fw(), ti.fh(), 0, nullptr);
  Grid got = from_image(ti);
  EXPECT_EQ(got.at(30, 0), 1);
  for (int x = 10; x < 20; ++x) EXPECT_EQ(got.at(x, 1), 1);
  EXPECT_EQ(got.at(9, 1), 0);
}

TEST(Fill, WordKernels) {
  std::mt19937 rng(14);
  for (int i = 0; i < 20000; ++i) {
    const uint32_t m = (rng() & rng()) | (rng() & rng()), s = rng() & rng() & rng();
    uint32_t want = 0, right = 0, left = 0;
    for (int b = 31; b >= 0; --b) {  // bit 31 leftmost
      if (!((m >> b) & 1)) continue;
      int hi = b, lo = b;
      while (hi < 31 && ((m >> (hi + 1)) & 1)) ++hi;
      while (lo > 0 && ((m >> (lo - 1)) & 1)) --lo;
      bool any = false, from_left = false, from_right = false;
      for (int k = lo; k <= hi; ++k)
        if ((s >> k) & 1) {
          any = true;
          if (k >= b) from_left = true;
          if (k <= b) from_right = true;
        }
      if (any) want |= 1u << b;
      if (from_left) right |= 1u << b;   // spread rightward from a seed left of b
      if (from_right) left |= 1u << b;   // spread leftward from a seed right of b
    }
    ASSERT_EQ(mifill_word(m, s), want) << std::hex << m << " " << s;
    ASSERT_EQ(mifill_right(m, s), right) << std::hex << m << " " << s;
    ASSERT_EQ(mifill_left(m, s), left) << std::hex << m << " " << s;
  }
}

}  // namespace

namespace {

// Row fills walked pixel by pixel: kind 1 rightward, 2 leftward, 3 both.
Grid naive_horizontal(const Grid& seed, const Grid& m, int kind) {
  Grid t = grid_and(seed, m);
  for (int y = 0; y < t.h; ++y) {
    if (kind & 1)
      for (int x = 1; x < t.w; ++x)
        if (m.at(x, y) && t.at(x - 1, y)) t.put(x, y, 1);
    if (kind & 2)
      for (int x = t.w - 2; x >= 0; --x)
        if (m.at(x, y) && t.at(x + 1, y)) t.put(x, y, 1);
  }
  return t;
}

Grid naive_vertical(const Grid& seed, const Grid& m, int kind) {
  Grid t = grid_and(seed, m);
  if (kind & 1)
    for (int y = 1; y < t.h; ++y)
      for (int x = 0; x < t.w; ++x)
        if (m.at(x, y) && t.at(x, y - 1)) t.put(x, y, 1);
  if (kind & 2)
    for (int y = t.h - 2; y >= 0; --y)
      for (int x = 0; x < t.w; ++x)
        if (m.at(x, y) && t.at(x, y + 1)) t.put(x, y, 1);
  return t;
}

TEST(Fill, OneWayFills) {
  std::mt19937 rng(15);
  for (Size s : kSizes)
    for (int kind = 1; kind <= 3; ++kind) {
      Grid m = random_grid(s.w, s.h, rng, 70), seed = random_grid(s.w, s.h, rng, 6);
      PmImage mi = to_image(m), si = to_image(seed), th(s.w, s.h, 1), tv(s.w, s.h, 1);
      ASSERT_EQ(i_fill_horizontal(th.base(), si.base(), mi.base(), th.bpr, si.bpr, mi.bpr,
                                  th.fw(), th.fh(), kind),
                PIXMILL_OK);
      ASSERT_EQ(i_fill_vertical(tv.base(), si.base(), mi.base(), tv.bpr, si.bpr, mi.bpr,
                                tv.fw(), tv.fh(), kind),
                PIXMILL_OK);
      EXPECT_EQ(grid_diff(from_image(th), naive_horizontal(seed, m, kind)), 0)
          << "horizontal " << kind << " " << s.w << "x" << s.h;
      EXPECT_EQ(grid_diff(from_image(tv), naive_vertical(seed, m, kind)), 0)
          << "vertical " << kind << " " << s.w << "x" << s.h;
    }
  PmImage a(8, 8, 1);
  EXPECT_EQ(i_fill_horizontal(a.base(), a.base(), a.base(), a.bpr, a.bpr, a.bpr, a.fw(), a.fh(), 4),
            PIXMILL_ERR_BADARG);
  EXPECT_EQ(i_fill_vertical(a.base(), a.base(), a.base(), a.bpr, a.bpr, a.bpr, a.fw(), a.fh(), 0),
            PIXMILL_ERR_BADARG);
}

}  // namespace
