// Skew measurement on synthetic text pages with known skew, blank and
// noise pages, small areas, abort, and the rotation round trip.
#include <gtest/gtest.h>
#include <pixmill/fxpmath.h>
#include <pixmill/shros.h>
#include <pixmill/shrskew.h>

#include <cmath>
#include <random>

#include "../shrskew.h"
#include "pmimage.h"
#include "textpage.h"

namespace {

PmImage text_page(int w, int h, int angle, uint32_t seed = 1, bool descenders = true) {
  PmImage img(w, h, 1);
  draw_text_page(w, h, angle, seed, [&img](int x, int y) { img.set(x, y, 1); }, descenders);
  return img;
}

struct Skew {
  int rc;
  int32_t angle, confidence;
};

Skew measure(const PmImage& img, int step = 4) {
  Skew s{-1, 12345, 12345};
  s.rc = i_skwfxp(img.base(), img.fw(), img.fh(), img.bpr, step, &s.angle, &s.confidence);
  return s;
}

// The search steps by one slope unit (1/1024 row per pixel, about 5 angle
// units), and a path follows its slope only as closely as the 32-bit
// fraction pattern allows over its length, which may favour a neighbouring
// slope: two slope units.
constexpr int kResolution = 11;

TEST(Skwfxp, RecoversTheSkewOfTextPages) {
  for (int angle : {-910, -700, -455, -250, -100, -40, -12, 0, 12, 40, 100, 250, 455, 700, 910}) {
    PmImage img = text_page(2400, 1200, angle, uint32_t(angle + 1000));
    Skew s = measure(img);
    ASSERT_EQ(s.rc, PIXMILL_OK) << angle;
    EXPECT_NEAR(s.angle, angle, kResolution) << "page skewed by " << angle;
    EXPECT_GE(s.confidence, 40) << angle;
  }
}

// Level lines whose glyphs all sit on the baseline.
TEST(Skwfxp, LevelLinesMeasureZeroWithHighConfidence) {
  PmImage img = text_page(2400, 900, 0, 7, false);
  int32_t est = -1;
  ASSERT_EQ(i_skwfxp_coarse(img.base(), img.w, img.h, img.bpr, 10, &est), PIXMILL_OK);
  EXPECT_EQ(est, 0);
  Skew s = measure(img);
  ASSERT_EQ(s.rc, PIXMILL_OK);
  EXPECT_EQ(s.angle, 0);
  EXPECT_GE(s.confidence, 87);
}

// Lines falling one row per 64 pixels: slope 16, angle about -81.
TEST(Skwfxp, FallingLinesMeasureNegative) {
  const int angle = int(std::lround(-std::atan(1.0 / 64) * 32768 / (2 * M_PI)));
  ASSERT_EQ(angle, -81);
  PmImage img = text_page(2400, 900, angle, 8);
  int32_t est = 0;
  ASSERT_EQ(i_skwfxp_coarse(img.base(), img.w, img.h, img.bpr, 10, &est), PIXMILL_OK);
  EXPECT_NEAR(est, 16, 4);
  Skew s = measure(img);
  ASSERT_EQ(s.rc, PIXMILL_OK);
  EXPECT_NEAR(s.angle, -81, kResolution);
}

TEST(Skwfxp, StepOneAndStepFourAgree) {
  for (int angle : {-300, 60, 500}) {
    PmImage img = text_page(2400, 900, angle, 9);
    Skew a = measure(img, 1), b = measure(img, 4);
    ASSERT_EQ(a.rc, PIXMILL_OK);
    ASSERT_EQ(b.rc, PIXMILL_OK);
    EXPECT_NEAR(a.angle, b.angle, kResolution) << angle;
  }
}

TEST(Skwfxp, BlankPageHasNoEstimate) {
  PmImage img(800, 600, 1);
  Skew s = measure(img);
  EXPECT_EQ(s.rc, PIXMILL_ERR_NOSKEW);
  EXPECT_EQ(s.angle, 0);
  EXPECT_EQ(s.confidence, 0);
  int32_t est = 0;
  EXPECT_EQ(i_skwfxp_coarse(img.base(), img.w, img.h, img.bpr, 1, &est), PIXMILL_ERR_NOSKEW);
  EXPECT_EQ(est, 666);
}

// Dense noise has no blank word below its ink (too dense to be text): no
// estimate. Sparse noise may let short walks through, but its scores do not
// concentrate on any slope: a confidence far below a text page's.
TEST(Skwfxp, NoisePageHasNoEstimateOrNoConfidence) {
  std::mt19937 rng(31);
  PmImage dense(800, 600, 1);
  dense.randomize(rng, 50);
  Skew s = measure(dense);
  EXPECT_EQ(s.rc, PIXMILL_ERR_NOSKEW);
  EXPECT_EQ(s.angle, 0);
  EXPECT_EQ(s.confidence, 0);
  for (int pct : {10, 2}) {
    PmImage img(800, 600, 1);
    img.randomize(rng, pct);
    s = measure(img);
    if (s.rc == PIXMILL_ERR_NOSKEW) {
      EXPECT_EQ(s.angle, 0);
      EXPECT_EQ(s.confidence, 0);
    } else {
      EXPECT_EQ(s.rc, PIXMILL_OK);
      EXPECT_LE(s.confidence, 10) << pct << "% noise";
    }
  }
}

// Too few rows for the rows a path of the shear range crosses.
TEST(Skwfxp, AreaShorterThanTheShearRangeIsRefused) {
  PmImage img = text_page(2000, 100, 0, 10);
  Skew s = measure(img);
  EXPECT_EQ(s.rc, PIXMILL_ERR_NOSKEW);
  EXPECT_EQ(s.angle, 0);
  EXPECT_EQ(s.confidence, 0);
  // The fine search alone refuses it as well.
  int32_t a = 7, c = 7;
  EXPECT_EQ(i_skwfxp_fine(img.base(), img.w, img.h, img.bpr, 4, -32, 32, &a, &c),
            PIXMILL_ERR_NOSKEW);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(c, 0);
}

// Tiny and degenerate areas never read outside the image.
TEST(Skwfxp, TinyAreasAreRefused) {
  for (auto sz : {std::pair{1, 1}, std::pair{15, 400}, std::pair{400, 15}, std::pair{64, 64},
                  std::pair{130, 130}}) {
    PmImage img(sz.first, sz.second, 1);
    for (uint32_t& w : img.words) w = 0xF0F0F0F0u;  // ink in the frame too
    Skew s = measure(img);
    EXPECT_NE(s.rc, PIXMILL_OK) << sz.first << "x" << sz.second;
    EXPECT_EQ(s.angle, 0);
  }
}

int abort_calls = 0;
int abort_now() { return ++abort_calls > 0; }

TEST(Skwfxp, AbortGivesFourteen) {
  PmImage img = text_page(1000, 800, 200, 11);
  abort_calls = 0;
  pixmill_set_abort_hook(abort_now);
  Skew s = measure(img);
  pixmill_set_abort_hook(nullptr);
  EXPECT_EQ(s.rc, PIXMILL_ERR_ABORTED);
  EXPECT_EQ(s.angle, 0);
  EXPECT_EQ(s.confidence, 0);
  EXPECT_EQ(abort_calls, 1);  // asked after the first coarse pass
}

// Rotating by the measured angle straightens the lines; rotating level
// lines clockwise makes them fall, measured negative.
TEST(Skwfxp, RotatingByTheMeasuredAngleStraightensTheLines) {
  PmImage img = text_page(1400, 1100, 400, 12);
  Skew s = measure(img);
  ASSERT_EQ(s.rc, PIXMILL_OK);
  ASSERT_NEAR(s.angle, 400, kResolution);
  ASSERT_EQ(i_nirfx2(img.base(), img.fw(), img.fh(), img.bpr, s.angle, 1, 0, 300, 300),
            PIXMILL_OK);
  Skew after = measure(img);
  ASSERT_EQ(after.rc, PIXMILL_OK);
  EXPECT_NEAR(after.angle, 0, kResolution);

  PmImage level = text_page(1400, 1100, 0, 13);
  ASSERT_EQ(i_nirfx2(level.base(), level.fw(), level.fh(), level.bpr, 300, 1, 0, 300, 300),
            PIXMILL_OK);
  Skew turned = measure(level);
  ASSERT_EQ(turned.rc, PIXMILL_OK);
  EXPECT_NEAR(turned.angle, -300, kResolution);
}

// Walks along the bottom edge of a bar 10 rows thick from pixel 128 on, with
// the probe 8 rows above the bar: the walk starts on the bar's bottom row
// at pixels 128..143 and steps 16 pixels at a time.
struct WalkCase {
  const char* what;
  int segments[4][2];  // [first pixel, end) of the bar's pieces
  int fall_every;      // the bar's bottom drops a row every this many pixels (0: level)
  int want_count, want_sum;
};

TEST(SkewProfile, EdgeWalkFollowsBottomEdges) {
  const WalkCase cases[] = {
      // 19 good steps (halves 144 .. 432), then two misses end the walk.
      {"level bar", {{128, 448}}, 0, 19, 0},
      // One blank half (a word gap) is bridged: 9 + 1 miss + 11 = 21 steps.
      {"bridged gap", {{128, 288}, {304, 480}}, 0, 21, 0},
      // Two blank halves end the walk after the first piece.
      {"gap too wide", {{128, 288}, {320, 480}}, 0, 9, 0},
      // Three good steps are not enough evidence.
      {"short bar", {{128, 192}}, 0, 0, 0},
      // Falling one row every 32 pixels: half a row per step.
      {"falling bar", {{128, 448}}, 32, 19, 9},
  };
  for (const WalkCase& c : cases) {
    PmImage img(600, 200, 1);
    for (auto& seg : c.segments)
      for (int x = seg[0]; x < seg[1]; ++x) {
        const int drop = c.fall_every ? (x - 128) / c.fall_every : 0;
        for (int y = 40 + drop; y < 50 + drop; ++y) img.set(x, y, 1);
      }
    const int64_t wpr = img.bpr / 4;
    const int64_t start = 32 * wpr + 1 + 4;  // active row 0, pixel 128
    SKEW_ACC acc{0, 0};
    skew_profile(img.words.data(), start + 32 * wpr, img.bpr, &acc, 16, start,
                 start + 150 * wpr);
    EXPECT_EQ(acc.count, c.want_count) << c.what;
    EXPECT_NEAR(acc.sum, c.want_sum, 1) << c.what;
  }
}

// A probe whose column is inked for 24 rows below its ink is too dense to
// be text: no walk.
TEST(SkewProfile, DenseColumnGivesNoWalk) {
  PmImage img(600, 200, 1);
  for (int y = 40; y < 120; ++y)
    for (int x = 128; x < 448; ++x) img.set(x, y, 1);
  const int64_t wpr = img.bpr / 4, start = 32 * wpr + 5;
  SKEW_ACC acc{0, 0};
  skew_profile(img.words.data(), start + 32 * wpr, img.bpr, &acc, 16, start, start + 150 * wpr);
  EXPECT_EQ(acc.count, 0);
}

// The row-pair score counts bytes in which exactly one word has ink in its
// 7 low bits, weighted by 2^(t / 16).
TEST(SkewRowdiff, CountsDifferingBytes) {
  // Two rows two apart, 3 words per path, straight (no pattern).
  std::vector<uint32_t> rows(3 * 4, 0);
  rows[0] = 0x01000080u;  // byte 3 low bits set, byte 0 only its top bit
  rows[8] = 0x00000001u;  // byte 0 low bits set
  rows[1] = 0xFF00FF00u;
  rows[9] = 0xFF00FF00u;  // equal words count nothing
  rows[2] = 0x7F000000u;
  uint32_t lo = 0, hi = 0;
  skew_rowdiff(reinterpret_cast<const uint8_t*>(rows.data()), 1, 3, 0, 4, 16, 0, &lo, &hi);
  // word 0: byte 3 (0x01 vs 0x00) and byte 0 (0x80 vs 0x01): 2; word 2: 1.
  EXPECT_EQ(lo, 3u);
  EXPECT_EQ(hi, 0u);
  // 16 differing bytes give 16 * 2 = 32 per pair.
  std::vector<uint32_t> r2(3 * 4, 0);
  for (int i = 0; i < 4; ++i) r2[i] = 0x01010101u;
  skew_rowdiff(reinterpret_cast<const uint8_t*>(r2.data()), 1, 4, 0, 4, 16, 0, &lo, &hi);
  EXPECT_EQ(lo, 32u);
}

TEST(SkewPatterns, WordKHasKBitsSet) {
  for (int k = 0; k < 32; ++k) EXPECT_EQ(__builtin_popcount(skew_fraction_patterns[k]), k) << k;
}

}  // namespace
