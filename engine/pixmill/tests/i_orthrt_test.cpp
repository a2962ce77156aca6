// Quarter and half turns against a per-pixel oracle, round trips, frame use.
#include <gtest/gtest.h>
#include <pixmill/shros.h>
#include <pixmill/shrskew.h>

#include <random>

#include "../shrskew.h"
#include "paths.h"
#include "pmimage.h"

namespace {

// The failure messages stream these values as plain integers, so turn 0 is clockwise, 1
// counter-clockwise and 2 the half turn.
enum Turn { CW, CCW, HALF };

// The slow obvious rotation of the active area.
PmImage oracle(const PmImage& s, Turn t) {
  // A quarter turn swaps width and height, a half turn keeps them. Each source pixel is then
  // written to one destination pixel: with a 45x70 source, (0,0) goes to (69,0) under CW, to
  // (0,44) under CCW and to (44,69) under HALF.
  PmImage d = t == HALF ? PmImage(s.w, s.h, s.depth) : PmImage(s.h, s.w, s.depth);
  for (int r = 0; r < s.h; ++r)
    for (int c = 0; c < s.w; ++c) {
      uint32_t v = s.get(c, r);
      if (t == CW)
        d.set(s.h - 1 - r, c, v);
      else if (t == CCW)
        d.set(r, s.w - 1 - c, v);
      else
        d.set(s.w - 1 - c, s.h - 1 - r, v);
    }
  return d;
}

// The sizes passed on are those of the source. The destination contributes just its base and its
// bytes per row, so the caller must already have built it with swapped sides for a quarter turn.
int turn(PmImage& d, const PmImage& s, Turn t) {
  switch (t) {
    case CW: return i_orthrt90(d.base(), s.base(), s.fw(), s.fh(), s.bpr, d.bpr, s.depth);
    case CCW: return i_orthrt270(d.base(), s.base(), s.fw(), s.fh(), s.bpr, d.bpr, s.depth);
    default: return i_orthrt180(d.base(), s.base(), s.fw(), s.fh(), s.bpr, d.bpr, s.depth);
  }
}

// Every bit of d outside its active area is 0 (the turns only write what a
// blank source frame gives).
void expect_blank_frame(const PmImage& d) {
  // Coordinates are relative to the active area, so the frame begins at -PIXMILL_FRAME. The x
  // limit comes from the row stride rather than from d.w, which brings the right frame and the
  // padding up to the end of the row into the check.
  for (int y = -PIXMILL_FRAME; y < d.h + PIXMILL_FRAME; ++y)
    for (int x = -PIXMILL_FRAME; x < (d.bpr * 8 / d.depth) - PIXMILL_FRAME; ++x) {
      bool inside = x >= 0 && x < d.w && y >= 0 && y < d.h;
      if (inside) continue;
      int bit = (x + PIXMILL_FRAME) * d.depth;
      const uint32_t* r = d.words.data() + size_t(y + PIXMILL_FRAME) * (d.bpr / 4);
      // Pixels are packed from the top bit of each word down. At depth 2, a pixel at bit 4 is
      // shifted right by 32 - 4 - 2 = 26 and masked with 3. This works because the tested depths
      // divide 32, so no pixel straddles two words.
      ASSERT_EQ((r[bit / 32] >> (32 - bit % 32 - d.depth)) & ((1u << d.depth) - 1), 0u)
          << "frame pixel " << x << "," << y;
    }
}

struct Size {
  int w, h;
};
// Sizes around band and word edges: 40 rows need two bands at depth 1.
// Rows of 256 pixels and more give the vector paths whole vectors and tails.
const Size kSizes[] = {{1, 1},  {5, 3},  {32, 32},  {33, 31},  {40, 40},  {64, 7},
                       {7, 64}, {100, 50}, {97, 131}, {250, 33}, {256, 9}, {300, 40},
                       {545, 5}};
// Depth 8 matters on its own: mirottab returns no table for it, as the Mirottab test below checks.
const int kDepths[] = {1, 2, 4, 8};

TEST(Orthrt, QuarterAndHalfTurnsEqualTheOracleOnEveryPath) {
  on_every_path([] {
    // Seeding inside the lambda makes each run of it start from the same images, so a failure on
    // one path can be compared with the others.
    std::mt19937 rng(11);
    for (int d : kDepths)
      for (Size sz : kSizes)
        for (Turn t : {CW, CCW, HALF}) {
          PmImage s(sz.w, sz.h, d);
          s.randomize(rng);
          PmImage want = oracle(s, t);
          // A destination wider than needed shows that dst_bpr is honoured.
          PmImage dst = t == HALF ? PmImage(sz.w, sz.h, d, 2) : PmImage(sz.h, sz.w, d, 1);
          ASSERT_EQ(turn(dst, s, t), PIXMILL_OK);
          ASSERT_TRUE(dst.same_active(want)) << "depth " << d << " " << sz.w << "x" << sz.h
                                             << " turn " << t;
          expect_blank_frame(dst);
        }
  });
}

TEST(Orthrt, HalfTurnInPlaceEqualsTheOracleOnEveryPath) {
  on_every_path([] {
    std::mt19937 rng(12);
    for (int d : kDepths)
      for (Size sz : kSizes) {
        PmImage s(sz.w, sz.h, d);
        s.randomize(rng);
        // The expected image must be taken before the call, because the turn overwrites its own
        // source.
        PmImage want = oracle(s, HALF);
        ASSERT_EQ(i_orthrt180(s.base(), s.base(), s.fw(), s.fh(), s.bpr, s.bpr, d), PIXMILL_OK);
        ASSERT_TRUE(s.same_active(want)) << "depth " << d << " " << sz.w << "x" << sz.h;
      }
  });
}

// Five rows: the middle row is reversed as well.
TEST(Orthrt, HalfTurnInPlaceReversesTheMiddleRow) {
  // With an odd height, row 2 maps onto itself, so its pixels have to swap within the row: x = 0
  // goes to 9 and x = 3 goes to 6.
  PmImage s(10, 5, 1);
  s.set(0, 2, 1);
  s.set(3, 2, 1);
  ASSERT_EQ(i_orthrt180(s.base(), s.base(), s.fw(), s.fh(), s.bpr, s.bpr, 1), PIXMILL_OK);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(s.get(x, 2), (x == 9 || x == 6) ? 1u : 0u) << x;
}

TEST(Orthrt, TopLeftPixelLandsOnTheRightCorner) {
  // Unequal sides, neither a multiple of 32, make a swapped dimension or a word-edge offset show
  // up as a misplaced pixel.
  PmImage s(45, 70, 1);
  s.set(0, 0, 1);
  PmImage cw(70, 45, 1), ccw(70, 45, 1);
  ASSERT_EQ(turn(cw, s, CW), PIXMILL_OK);
  ASSERT_EQ(turn(ccw, s, CCW), PIXMILL_OK);
  for (int y = 0; y < 45; ++y)
    for (int x = 0; x < 70; ++x) {
      EXPECT_EQ(cw.get(x, y), (x == 69 && y == 0) ? 1u : 0u) << "cw " << x << "," << y;
      EXPECT_EQ(ccw.get(x, y), (x == 0 && y == 44) ? 1u : 0u) << "ccw " << x << "," << y;
    }
}

TEST(Orthrt, RoundTripsAreExact) {
  std::mt19937 rng(13);
  for (int d : kDepths)
    for (Size sz : kSizes) {
      PmImage s(sz.w, sz.h, d);
      s.randomize(rng);
      // These checks compare the turns with each other and not with the oracle, so they show that
      // no pixel is lost but not which way a turn goes.
      PmImage t(sz.h, sz.w, d), back(sz.w, sz.h, d);
      ASSERT_EQ(turn(t, s, CW), PIXMILL_OK);
      ASSERT_EQ(turn(back, t, CCW), PIXMILL_OK);
      ASSERT_TRUE(back.same_active(s)) << "90/270 depth " << d << " " << sz.w << "x" << sz.h;
      PmImage h1(sz.w, sz.h, d), h2(sz.w, sz.h, d);
      ASSERT_EQ(turn(h1, s, HALF), PIXMILL_OK);
      ASSERT_EQ(turn(h2, h1, HALF), PIXMILL_OK);
      ASSERT_TRUE(h2.same_active(s)) << "180/180 depth " << d;
      // Four clockwise quarter turns.
      PmImage a = s;
      // Each turn swaps the sides, so b is sized from the current a. After four turns the sides
      // match those of s again.
      for (int k = 0; k < 4; ++k) {
        PmImage b(a.h, a.w, d);
        ASSERT_EQ(turn(b, a, CW), PIXMILL_OK);
        a = b;
      }
      ASSERT_TRUE(a.same_active(s)) << "4 x 90 depth " << d;
    }
}

TEST(Orthrt, BadDepthWritesNothing) {
  PmImage s(20, 20, 1), d(20, 20, 1);
  s.set(3, 3, 1);
  // The fill covers the frame as well as the active area, so a stray write outside the image would
  // also be noticed.
  for (uint32_t& w : d.words) w = 0xDEADBEEF;
  const std::vector<uint32_t> before = d.words;
  for (int depth : {0, 3, 16, -1}) {
    EXPECT_EQ(i_orthrt90(d.base(), s.base(), s.fw(), s.fh(), s.bpr, d.bpr, depth),
              PIXMILL_ERR_DEPTH);
    EXPECT_EQ(i_orthrt270(d.base(), s.base(), s.fw(), s.fh(), s.bpr, d.bpr, depth),
              PIXMILL_ERR_DEPTH);
    EXPECT_EQ(i_orthrt180(d.base(), s.base(), s.fw(), s.fh(), s.bpr, d.bpr, depth),
              PIXMILL_ERR_DEPTH);
  }
  EXPECT_EQ(d.words, before);
}

int abort_after = 0;
// Returns nonzero once the budget is used up. Starting from 1, the first call leaves 0 and lets
// the turn go on, and the second leaves -1 and aborts. The counter is global because the hook
// takes no arguments.
int count_abort() { return --abort_after < 0; }

// An abort ends the turn after the bands done so far.
TEST(Orthrt, AbortStopsBetweenBands) {
  PmImage s(50, 100, 1), d(100, 50, 1);
  for (int y = 0; y < 100; ++y) s.set(0, y, 1);  // column 0 -> destination row 0
  abort_after = 1;                                 // one band, then abort
  pixmill_set_abort_hook(count_abort);
  int rc = i_orthrt90(d.base(), s.base(), s.fw(), s.fh(), s.bpr, d.bpr, 1);
  // The hook is removed before the results are checked, so it can't abort turns in later tests.
  pixmill_set_abort_hook(nullptr);
  EXPECT_EQ(rc, PIXMILL_ERR_ABORTED);
  // The first band is source rows 99 .. 68, destination columns 0 .. 31.
  for (int x = 0; x < 100; ++x) EXPECT_EQ(d.get(x, 0), x < 64 ? 1u : 0u) << x;
  // With no budget left, the very first poll asks for an abort. Just the return code is checked
  // here, not how much of the copy was turned.
  abort_after = 0;
  pixmill_set_abort_hook(count_abort);
  PmImage in = s;
  rc = i_orthrt180(in.base(), in.base(), in.fw(), in.fh(), in.bpr, in.bpr, 1);
  pixmill_set_abort_hook(nullptr);
  EXPECT_EQ(rc, PIXMILL_ERR_ABORTED);
}

TEST(Mirottab, SpreadsPixelsAsDocumented) {
  PM_WORD* t = nullptr;
  ASSERT_EQ(mirottab(&t, 1), PIXMILL_OK);
  for (unsigned b = 0; b < 256; ++b)
    for (int k = 0; k < 32; ++k) {
      // At depth 1, source bit j moves to bit 4 * j, so 0x05 becomes 0x00000101.
      unsigned want = (k % 4 == 0) ? (b >> (k / 4)) & 1 : 0;
      ASSERT_EQ((t[b] >> k) & 1, want) << b << " bit " << k;
    }
  pixmill_free(t);
  ASSERT_EQ(mirottab(&t, 2), PIXMILL_OK);
  // At depth 2 each two-bit pixel gets a byte of its own: 0xE4 is 11 10 01 00 in binary.
  EXPECT_EQ(t[0xE4], 0x03020100u);  // pixels 3, 2, 1, 0 from the top
  pixmill_free(t);
  ASSERT_EQ(miorth48_table(&t), PIXMILL_OK);
  // This table puts each nibble of the index into its own 16-bit half: A in the upper, 5 in the
  // lower.
  EXPECT_EQ(t[0xA5], 0x000A0005u);
  pixmill_free(t);
  // Starting from a non-null value proves that mirottab itself stores the null for depth 8, which
  // counts as success and not as a depth error.
  t = reinterpret_cast<PM_WORD*>(1);
  EXPECT_EQ(mirottab(&t, 8), PIXMILL_OK);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(mirottab(&t, 3), PIXMILL_ERR_DEPTH);
}

}  // namespace
