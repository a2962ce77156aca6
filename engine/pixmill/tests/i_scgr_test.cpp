// Scaling to grey against counting the clear pixels of every block.
#include <gtest/gtest.h>
#include <pixmill/bitcount.h>
#include <pixmill/shros.h>
#include <pixmill/shrscal.h>

#include "grid.h"
#include "paths.h"

namespace {

typedef int (*grey_fn)(void*, int, int, int, const void*, int, const uint32_t*);

grey_fn grey_of(int k) { return k == 8 ? i_scgr48 : k == 4 ? i_scgr44 : i_scgr42; }

// Level of target pixel (x, y): floor(15 c / k^2), c clear pixels.
int level(const Grid& g, int k, int x, int y) {
  int c = 0;
  for (int j = 0; j < k; ++j)
    for (int i = 0; i < k; ++i) c += !g.at(k * x + i, k * y + j);
  return 15 * c / (k * k);
}

// Runs the operation into a grey image prefilled with 0xF nibbles.
PmImage grey(const Grid& g, int k, int tw, int th, const uint32_t* table = nullptr) {
  PmImage src = to_image(g);
  PmImage dst(tw, th, 4, 1);
  std::fill(dst.words.begin(), dst.words.end(), 0xFFFFFFFFu);
  EXPECT_EQ(grey_of(k)(dst.base(), dst.fw(), dst.fh(), dst.bpr, src.base(), src.bpr, table),
            PIXMILL_OK);
  return dst;
}

void check(const Grid& g, int k, const PmImage& out, const char* what) {
  const int tw = out.w, th = out.h;
  for (int y = -32; y < th + 32; ++y)
    for (int x = -32; x < tw + 32 + 8; ++x) {
      if (x >= (out.bpr * 2) - 32) break;
      const uint32_t v = out.get(x, y);
      if (y >= 0 && y < th && x >= 0 && x < tw) {
        ASSERT_EQ(int(v), level(g, k, x, y)) << what << " by " << k << " at " << x << "," << y;
      } else if (y >= 0 && y < th && x >= tw && x < (tw + 7) / 8 * 8) {
        ASSERT_EQ(v, 0u) << what << ": nibble right of the width at " << x;
      } else {
        ASSERT_EQ(v, 15u) << what << ": outside the active area at " << x << "," << y;
      }
    }
}

TEST(Grey, RandomImagesEveryFactorAndPath) {
  on_every_path([] {
    std::mt19937 rng(31);
    for (int k : {2, 4, 8})
      for (int tw : {1, 5, 8, 9, 13, 16, 33, 64, 79, 130, 200})
        for (int th : {1, 3, 10})
          for (int density : {10, 50, 90}) {
            Grid g = random_grid(tw * k, th * k, rng, density);
            check(g, k, grey(g, k, tw, th), "random");
          }
  });
}

// Every count of clear pixels of a 2 x 2 block, and one-row patterns.
TEST(Grey, BlockCounts) {
  for (int mask = 0; mask < 16; ++mask) {
    Grid g(2, 2);
    for (int i = 0; i < 4; ++i) g.put(i % 2, i / 2, (mask >> i) & 1);
    PmImage out = grey(g, 2, 1, 1);
    static constexpr int levels[5] = {0, 3, 7, 11, 15};
    EXPECT_EQ(int(out.get(0, 0)), levels[4 - pm_bitcount[mask]]) << mask;
  }
  Grid half(8, 8);  // 32 clear pixels of 64
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 4; ++x) half.put(x, y, 1);
  EXPECT_EQ(int(grey(half, 8, 1, 1).get(0, 0)), 7);
}

TEST(Grey, AllClearAndAllSet) {
  on_every_path([] {
    for (int k : {2, 4, 8})
      for (int tw : {13, 48}) {
        Grid clear(tw * k, 3 * k), ink(tw * k, 3 * k);
        std::fill(ink.p.begin(), ink.p.end(), 1);
        check(clear, k, grey(clear, k, tw, 3), "clear");
        check(ink, k, grey(ink, k, tw, 3), "ink");
      }
  });
}

// A caller's table is used as it stands.
TEST(Grey, CallerTable) {
  // Rows long enough for the counting rows, which give only the standard
  // table's levels.
  on_every_path([] {
    uint32_t* t = nullptr;
    ASSERT_EQ(t_scgr44(&t), PIXMILL_OK);
    for (int x = 0; x < 256; ++x) t[x] = 0x3030;  // four rows: 0xC0 in each field, level 12
    Grid g(4 * 40, 4);
    PmImage out = grey(g, 4, 40, 1, t);
    for (int x = 0; x < 40; ++x) ASSERT_EQ(out.get(x, 0), 0xCu) << x;
    pixmill_free(t);
  });
  on_every_path([] {
    uint32_t* t8 = nullptr;
    ASSERT_EQ(t_scgr48(&t8), PIXMILL_OK);
    for (int x = 0; x < 256; ++x) t8[x] = 0x100;  // eight rows: level 8
    Grid g8(8 * 40, 8);
    PmImage out8 = grey(g8, 8, 40, 1, t8);
    for (int x = 0; x < 40; ++x) ASSERT_EQ(out8.get(x, 0), 0x8u) << x;
    pixmill_free(t8);
  });
}

TEST(Grey, Tables) {
  uint32_t *t8 = nullptr, *t4 = nullptr, *t2 = nullptr;
  ASSERT_EQ(t_scgr48(&t8), PIXMILL_OK);
  ASSERT_EQ(t_scgr44(&t4), PIXMILL_OK);
  ASSERT_EQ(t_scgr42(&t2), PIXMILL_OK);
  EXPECT_EQ(t8[0], 480u);
  EXPECT_EQ(t8[0xFF], 0u);
  EXPECT_EQ(t4[0x0F], 60u << 8);
  EXPECT_EQ(t4[0xF0], 60u);
  EXPECT_EQ(t2[0x00], 0x22227777u);
  EXPECT_EQ(t2[0x40], 0x32223777u);  // second pixel of the left pair set
  EXPECT_EQ(t2[0xC0], 0x02220777u);
  pixmill_free(t8);
  pixmill_free(t4);
  pixmill_free(t2);
}

}  // namespace
