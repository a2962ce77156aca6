// Frame reductions, expansions, halving and doubling against counting and
// replication oracles, with the byte order handled around the library.
#include <gtest/gtest.h>

#include <core/host.h>
#include <core/mem.h>
#include <core/reduce.h>
#include <core/values.h>

#include <cstring>

#include "scale_frames.h"

namespace {

int run_reduce(KDL_FRAME* s, KDL_FRAME* t, const std::vector<int16_t>& th, int swap) {
  switch (th.size()) {
    case 1: return frame_reduce2(s, t, th[0], swap);
    case 2: return frame_reduce4(s, t, th[0], th[1], swap);
    case 3: return frame_reduce8(s, t, th[0], th[1], th[2], swap);
    default: return frame_reduce16(s, t, th[0], th[1], th[2], th[3], swap);
  }
}

int expand(KDL_FRAME* s, KDL_FRAME* t, int f, int swap) {
  return f == 2 ? frame_expand2(s, t, swap)
         : f == 4 ? frame_expand4(s, t, swap)
         : f == 8 ? frame_expand8(s, t, swap)
                  : frame_expand16(s, t, swap);
}

TEST(FrameReduce, EveryFactorInMemoryOrder) {
  std::mt19937 rng(51);
  const std::vector<std::vector<int16_t>> sets = {{1}, {2}, {3}, {4}, {1, 1}, {2, 2}, {1, 4},
                                                  {4, 4}, {1, 2, 2}, {1, 1, 1}, {2, 1, 1, 3},
                                                  {4, 4, 4, 4}, {2, 2, 1, 1}};
  for (KDL_MARGINS m : {kLib, kBare, kThin})
    for (const auto& th : sets) {
      const int k = 1 << th.size();
      for (int w : {k, 5 * k + 3, 70 * k / 2 + 1})
        for (int h : {k, 3 * k + 1}) {
          Grid g = random_grid(w, h, rng, 30);
          TFrame src(g, m), dst(w / k, h / k, m);
          frame_fill(dst);
          const auto before = src.bytes();
          ASSERT_EQ(run_reduce(src, dst, th, FRAME_SWAP_AROUND), 0);
          Grid want = g;
          for (int t : th) want = rank2(want, t);
          EXPECT_EQ(grid_diff(dst.grid(), want), 0) << "by " << k << " " << w << "x" << h;
          EXPECT_EQ(src.bytes(), before);
        }
    }
}

// Swap flags 0 and 2: the caller keeps both frames in library order.
TEST(FrameReduce, CallerKeepsLibraryOrder) {
  std::mt19937 rng(52);
  Grid g = random_grid(77, 20, rng, 50);
  for (int flag : {FRAME_SWAP_NONE, FRAME_SWAP_KEPT}) {
    TFrame src(g, kLib), dst(38, 10, kLib), big(154, 40, kLib);
    frame_swap_bytes(src);
    ASSERT_EQ(frame_reduce2(src, dst, 2, flag), 0);
    ASSERT_EQ(frame_expand2(src, big, flag), 0);
    frame_swap_bytes(dst);
    frame_swap_bytes(big);
    EXPECT_EQ(grid_diff(dst.grid(), rank2(g, 2)), 0) << flag;
    Grid rep(154, 40);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 154; ++x) rep.put(x, y, g.at(x / 2, y / 2));
    EXPECT_EQ(grid_diff(big.grid(), rep), 0) << flag;
  }
}

TEST(FrameReduce, FailedLibraryCallLeavesSourceInMemoryOrder) {
  std::mt19937 rng(53);
  Grid g = random_grid(90, 40, rng, 50);
  TFrame src(g, kLib), d8(11, 5, kLib), d4(22, 10, kLib), big(180, 80, kLib);
  const auto before = src.bytes();
  const KDL_HOST_SCRIPT refuse = {1, -1, 1};
  host_script_set(&refuse);
  const int r8 = frame_reduce8(src, d8, 1, 1, 1, FRAME_SWAP_AROUND);  // its table
  const int r4 = frame_reduce4(src, d4, 1, 3, FRAME_SWAP_AROUND);     // the intermediate
  // Expansion by 2 of 1-bit frames takes no memory: it succeeds, and
  // leaves the source in memory order as the failed calls do.
  const int e2 = frame_expand2(src, big, FRAME_SWAP_AROUND);
  host_script_set(nullptr);
  EXPECT_EQ(r8, -8);
  EXPECT_EQ(r4, -8);
  EXPECT_EQ(e2, 0);
  EXPECT_EQ(src.bytes(), before);
}

TEST(FrameReduce, SizesThatWouldOverrun) {
  TFrame src(40, 10, kBare), tall(20, 6, kBare), narrow(63, 20, kBare), shallow(80, 19, kBare);
  EXPECT_EQ(frame_reduce2(src, tall, 1, FRAME_SWAP_AROUND), -3);  // 12 rows from 10
  EXPECT_EQ(frame_reduce16(src, tall, 1, 1, 1, 1, FRAME_SWAP_AROUND), -3);
  EXPECT_EQ(frame_expand2(src, narrow, FRAME_SWAP_AROUND), -3);  // 3 words into rows of 2
  EXPECT_EQ(frame_expand2(src, shallow, FRAME_SWAP_AROUND), -3);  // 20 rows into 19
  EXPECT_EQ(frame_is_empty(tall), 1);
  EXPECT_EQ(frame_is_empty(narrow), 1);
  // A target one pixel narrower than twice the source (a reduced frame of
  // odd width expanded back): the last pixel pair lands in the margin.
  Grid g(40, 10);
  for (int x = 0; x < 40; ++x) g.put(x, 3, 1);
  TFrame line(g, kLib), back(79, 20, kLib);
  ASSERT_EQ(frame_expand2(line, back, FRAME_SWAP_AROUND), 0);
  Grid got = back.grid();
  for (int x = 0; x < 79; ++x) EXPECT_EQ(got.at(x, 6) + got.at(x, 7), 2) << x;
  EXPECT_EQ(frame_get_pixel(back, 32 + 79, 32 + 6), 1);
}

TEST(FrameExpand, ReplicatesFromTheVisibleOrigin) {
  std::mt19937 rng(54);
  for (KDL_MARGINS m : {kLib, kBare, kThin})
    for (int f : {2, 4, 8, 16})
      for (int w : {1, 9, 33})
        for (int h : {1, 4}) {
          Grid g = random_grid(w, h, rng, 50);
          if (w == 1 && h == 1) g.put(0, 0, 1);
          TFrame src(g, m), dst(w * f + 5, h * f + 2, m);
          const auto before = src.bytes();
          ASSERT_EQ(expand(src, dst, f, FRAME_SWAP_AROUND), 0);
          Grid got = dst.grid();
          for (int y = 0; y < h * f; ++y)
            for (int x = 0; x < w * f; ++x)
              ASSERT_EQ(got.at(x, y), g.at(x / f, y / f))
                  << "by " << f << " " << w << "x" << h << " at " << x << "," << y;
          for (int y = h * f; y < h * f + 2; ++y)
            for (int x = 0; x < w * f + 5; ++x) ASSERT_EQ(got.at(x, y), 0);
          EXPECT_EQ(src.bytes(), before);
        }
}

// ---- the engine's own halving and doubling ----

class FrameLut : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(frame_lut_build(), 0); }
  void TearDown() override { frame_lut_free(); }
};

TEST_F(FrameLut, TablesByTheirDefinition) {
  const uint8_t* por = frame_lut_pair_or();
  const uint8_t* pand = frame_lut_pair_and();
  const uint16_t* dbl = frame_lut_double();
  ASSERT_TRUE(por && pand && dbl);
  for (int v = 0; v < 65536; ++v) {
    uint8_t mem[2];
    const uint16_t u = uint16_t(v);
    std::memcpy(mem, &u, 2);  // the two bytes as they lie in memory
    uint8_t want_or = 0, want_and = 0;
    for (int p = 0; p < 8; ++p) {
      const int a = (mem[p / 4] >> (7 - 2 * (p % 4))) & 1, b = (mem[p / 4] >> (6 - 2 * (p % 4))) & 1;
      want_or = uint8_t(want_or | ((a | b) << (7 - p)));
      want_and = uint8_t(want_and | ((a & b) << (7 - p)));
    }
    ASSERT_EQ(por[v], want_or) << v;
    ASSERT_EQ(pand[v], want_and) << v;
  }
  for (int x = 0; x < 256; ++x) {
    uint8_t mem[2];
    std::memcpy(mem, &dbl[x], 2);
    uint16_t want = 0;
    for (int p = 0; p < 8; ++p)
      if ((x >> (7 - p)) & 1) want = uint16_t(want | (3u << (14 - 2 * p)));
    EXPECT_EQ(mem[0], want >> 8) << x;
    EXPECT_EQ(mem[1], want & 255) << x;
  }
}

TEST_F(FrameLut, HalvingAndDoubling) {
  std::mt19937 rng(55);
  for (KDL_MARGINS m : {kLib, kBare})
    for (int w : {16, 31, 64, 95}) {
      const int h = 14;
      Grid g = random_grid(w, h, rng, 45);
      TFrame src(g, m);
      // Vertical halving, OR and AND of the row pairs.
      for (int op : {FRAME_OP_OR, FRAME_OP_AND}) {
        TFrame t(w, h / 2, m);
        ASSERT_EQ(frame_halve_v(src, t, op), 0);
        Grid got = t.grid();
        for (int y = 0; y < h / 2; ++y)
          for (int x = 0; x < w; ++x) {
            const int a = g.at(x, 2 * y), b = g.at(x, 2 * y + 1);
            ASSERT_EQ(got.at(x, y), op == FRAME_OP_OR ? (a | b) : (a & b)) << w << " op " << op;
          }
      }
      // Horizontal halving.
      for (int mode : {2, 3}) {
        TFrame t((w + 1) / 2, h, m);
        ASSERT_EQ(frame_halve_h(src, t, mode), 0);
        Grid got = t.grid();
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < (w + 1) / 2; ++x) {
            const int a = g.at(2 * x, y), b = g.at(2 * x + 1, y);
            ASSERT_EQ(got.at(x, y), mode == 2 ? (a | b) : (a & b)) << w << " mode " << mode;
          }
      }
      // Doubling both ways.
      TFrame dv(w, 2 * h, m), dh(2 * w, h, m);
      ASSERT_EQ(frame_double_v(src, dv), 0);
      ASSERT_EQ(frame_double_h(src, dh), 0);
      Grid gv = dv.grid(), gh = dh.grid();
      for (int y = 0; y < 2 * h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(gv.at(x, y), g.at(x, y / 2));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < 2 * w; ++x) ASSERT_EQ(gh.at(x, y), g.at(x / 2, y)) << w;
    }
  const uint8_t row[3] = {0x80, 0x5A, 0xFF};
  uint8_t out[6] = {};
  ASSERT_EQ(bitrow_double_h(row, out, 3), 0);
  const uint8_t want[6] = {0xC0, 0x00, 0x33, 0xCC, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(out, want, 6), 0);
}

TEST_F(FrameLut, Refusals) {
  TFrame a(64, 10, kLib), b(65, 5, kLib), c(32, 10, kLib), d(64, 4, kLib), e(8, 10, kLib);
  EXPECT_EQ(frame_halve_v(a, b, FRAME_OP_OR), -3);  // 2 words against 3
  // Rows past the buffer: 12 rows from 10, 20 rows into 19.
  TFrame bare10(64, 10, kBare), bare6(64, 6, kBare), bare19(64, 19, kBare);
  EXPECT_EQ(frame_halve_v(bare10, bare6, FRAME_OP_OR), -3);
  EXPECT_EQ(frame_double_v(bare10, bare19), -3);
  // Within the bottom margin the rows exist and are read as they are.
  EXPECT_EQ(frame_halve_v(a, TFrame(64, 6, kLib).f, FRAME_OP_OR), 0);
  EXPECT_EQ(frame_halve_h(a, c, 1), -8);
  EXPECT_EQ(frame_halve_h(a, d, 2), -3);  // heights differ
  EXPECT_EQ(frame_double_h(a, d), -3);
  TFrame wide(128, 10, kBare), narrow(8, 10, kBare);
  EXPECT_EQ(frame_halve_h(wide, narrow, 2), -3);  // 8 bytes into rows of 4
  EXPECT_EQ(frame_double_h(narrow, wide), -3);    // 8 bytes from rows of 4
  frame_lut_free();
  EXPECT_EQ(frame_halve_h(a, c, 2), -8);
  EXPECT_EQ(frame_double_h(c, a), -8);
  uint8_t x = 0, y[2];
  EXPECT_EQ(bitrow_double_h(&x, y, 1), -8);
  ASSERT_EQ(frame_lut_build(), 0);
}

TEST(FrameLutInit, ByteOrderStatus) {
  // Status 0: rows already in the library's order, so a 16-bit index reads
  // its high byte as the left pixels and entries are stored as they are.
  eng_status_set(STATUS_BYTE_ORDER, 0);
  EXPECT_EQ(frame_lut_init(), 0);
  ASSERT_EQ(frame_lut_build(), 0);
  EXPECT_EQ(frame_lut_pair_or()[0x8000], 0x80);
  EXPECT_EQ(frame_lut_pair_or()[0x0001], 0x01);
  EXPECT_EQ(frame_lut_pair_and()[0xC000], 0x80);
  EXPECT_EQ(frame_lut_double()[0x80], 0xC000);
  eng_status_set(STATUS_BYTE_ORDER, 5);
  EXPECT_EQ(frame_lut_init(), -8);
  eng_status_set(STATUS_BYTE_ORDER, 1);
  EXPECT_EQ(frame_lut_init(), 0);
  ASSERT_EQ(frame_lut_build(), 0);
  EXPECT_EQ(frame_lut_pair_or()[0x0080], 0x80);
  EXPECT_EQ(frame_lut_double()[0x80], 0x00C0);
  // Out of memory: -2, and the tables made so far are freed later.
  const KDL_HOST_SCRIPT refuse = {2, -1, 1};
  host_script_set(&refuse);
  const int rc = frame_lut_build();
  host_script_set(nullptr);
  EXPECT_EQ(rc, -2);
  frame_lut_free();
  EXPECT_EQ(frame_lut_pair_or(), nullptr);
}

}  // namespace
