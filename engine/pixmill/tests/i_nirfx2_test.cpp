// Small-angle rotation: a per-pixel shear oracle, direction and geometry
// fixtures, argument errors, stretch masks.
#include <gtest/gtest.h>
#include <pixmill/fxpmath.h>
#include <pixmill/shros.h>
#include <pixmill/shrskew.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>

#include "../shrskew.h"
#include "pmimage.h"

namespace {

int64_t shear_rate(int angle) {
  int32_t sn;
  fxp_sin(angle, &sn);
  return 2 * int64_t(std::abs(sn));
}

// Segment index of every pixel of a row: segments of 65536 / s pixels, the
// fraction (12 bits) carried from segment to segment.
std::vector<int> segments(int64_t s, int w) {
  const int64_t len = (int64_t(1) << 28) / s;
  int64_t acc = 0;
  std::vector<int> seg(static_cast<size_t>(w));
  int x = 0, j = 0;
  while (x < w) {
    int64_t l = len >> 12;
    if (acc < 0) {
      ++l;
      acc += 4096;
    }
    acc -= len & 4095;
    for (int64_t k = 0; k < l && x < w; ++k) seg[size_t(x++)] = j;
    ++j;
  }
  return seg;
}

// The rotation written pixel by pixel into a second image: output row i
// (in processing order) at column x reads source row i + y0 - seg(x) and
// column x + x0 + floor(i * s_h / 65536); pixels from outside are white.
// With smoothing, a piece (one segment within one 32-bit word) is read one
// pixel to the left when two adjacent pixels of it are ink in the source
// and the row above and blank in the previous output row.
PmImage shear_oracle(const PmImage& src, int angle, bool smooth, int xres, int yres) {
  const int w = src.w, h = src.h, d = src.depth;
  const uint32_t white = d == 1 ? 0 : (1u << d) - 1;
  const int64_t s = shear_rate(angle);
  const int64_t sh = xres == yres ? s : s * xres * xres / (int64_t(yres) * yres);
  const std::vector<int> seg = segments(s, w);
  const int y0 = int((int64_t(w) * s / 2 + 32768) >> 16);
  const int64_t x0 = -((int64_t(h) * sh / 2 + 32768) >> 16);
  auto img_row = [&](int i) { return angle > 0 ? i : h - 1 - i; };
  auto get = [&](int prow, int64_t col) -> uint32_t {
    if (prow < 0 || prow >= h || col < 0 || col >= w) return white;
    return src.get(int(col), img_row(prow));
  };
  auto ink = [&](uint32_t v) { return d == 1 ? v == 1 : (v >> (d - 1)) == 0; };
  PmImage out(w, h, d);
  std::vector<uint32_t> prev(static_cast<size_t>(w)), cur(static_cast<size_t>(w));
  for (int i = 0; i < h; ++i) {
    const int64_t xo = x0 + (int64_t(i) * sh >> 16);
    for (int x = 0; x < w;) {
      // One piece: same segment, same word.
      int e = x;
      while (e < w && seg[size_t(e)] == seg[size_t(x)] && (e * d) / 32 == (x * d) / 32) ++e;
      const int row = i + y0 - seg[size_t(x)];
      int64_t shift = 0;
      if (smooth && i > 0) {
        auto q = [&](int p) {
          return ink(get(row, p + xo)) && ink(get(row - 1, p + xo)) && !ink(prev[size_t(p)]);
        };
        for (int p = x; p + 1 < e; ++p)
          if (q(p) && q(p + 1)) {
            shift = 1;
            break;
          }
      }
      for (int p = x; p < e; ++p) cur[size_t(p)] = get(row, p + xo - shift);
      x = e;
    }
    for (int x = 0; x < w; ++x) out.set(x, img_row(i), cur[size_t(x)]);
    prev.swap(cur);
  }
  return out;
}

int rotate(PmImage& img, int angle, bool smooth = false, int xres = 300, int yres = 300) {
  return i_nirfx2(img.base(), img.fw(), img.fh(), img.bpr, angle, img.depth, smooth ? 1 : 0,
                  uint16_t(xres), uint16_t(yres));
}

int count_diff(const PmImage& a, const PmImage& b) {
  int n = 0;
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x) n += a.get(x, y) != b.get(x, y);
  return n;
}

// Pad bits right of the active width are clear in every row.
void expect_clear_pad(const PmImage& img) {
  const int bits = img.w * img.depth;
  for (int y = 0; y < img.h; ++y) {
    const uint32_t* r = img.row(y) + img.depth;  // active origin: 4 * depth bytes in
    for (int b = bits; b < (bits + 31) / 32 * 32; ++b)
      ASSERT_EQ((r[b / 32] >> (31 - b % 32)) & 1, 0u) << "row " << y << " bit " << b;
  }
}

struct Case {
  int w, h, depth, angle, xres, yres;
};

TEST(Nirfx2, EqualsTheShearOracle) {
  const Case cases[] = {
      {200, 150, 1, 182, 300, 300},  {200, 150, 1, -182, 300, 300},
      {333, 97, 1, 910, 300, 300},   {333, 97, 1, -910, 300, 300},
      {64, 64, 1, 1, 200, 200},      {31, 300, 1, 455, 300, 300},
      {500, 40, 1, -37, 300, 300},   {120, 90, 2, 300, 300, 300},
      {120, 90, 4, -300, 300, 300},  {120, 90, 8, 700, 300, 300},
      {240, 120, 1, 400, 200, 100},  {240, 120, 1, -400, 100, 200},
      {1, 1, 1, 910, 300, 300},      {9, 2, 8, -910, 0, 0},
      // Page-sized rows: the ring holds hundreds of rows.
      {1500, 400, 1, 910, 300, 300}, {1500, 400, 1, -633, 200, 100},
      // Offsets of several words past either end of the rows, and of more
      // than a row.
      {200, 1200, 1, 910, 300, 300}, {130, 900, 1, -910, 300, 300},
      {31, 2000, 1, 910, 300, 300},  {70, 1500, 1, -910, 200, 100},
  };
  std::mt19937 rng(21);
  for (const Case& c : cases)
    for (bool smooth : {false, true}) {
      PmImage img(c.w, c.h, c.depth);
      img.randomize(rng, 40);
      PmImage want = shear_oracle(img, c.angle, smooth, c.xres, c.yres);
      ASSERT_EQ(rotate(img, c.angle, smooth, c.xres, c.yres), PIXMILL_OK);
      ASSERT_EQ(count_diff(img, want), 0)
          << c.w << "x" << c.h << " depth " << c.depth << " angle " << c.angle << " res "
          << c.xres << "x" << c.yres << " smooth " << smooth;
      expect_clear_pad(img);
    }
}

// Text-like strokes: thick horizontal bars with ends, at every depth.
TEST(Nirfx2, SmoothingOfStrokesEqualsTheOracle) {
  for (int depth : {1, 2, 8})
    for (int angle : {140, -260, 910}) {
      PmImage img(400, 160, depth);
      const uint32_t inkv = depth == 1 ? 1 : 0, white = depth == 1 ? 0 : (1u << depth) - 1;
      for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) img.set(x, y, white);
      for (int y0 = 10; y0 + 6 < img.h; y0 += 17)
        for (int y = y0; y < y0 + 3 + (y0 / 17) % 3; ++y)
          for (int x = 20; x < 380; ++x) img.set(x, y, inkv);
      PmImage want = shear_oracle(img, angle, true, 300, 300);
      ASSERT_EQ(rotate(img, angle, true), PIXMILL_OK);
      EXPECT_EQ(count_diff(img, want), 0) << "depth " << depth << " angle " << angle;
    }
}

TEST(Nirfx2, RefusesBadArgumentsWithoutTouchingTheImage) {
  std::mt19937 rng(22);
  PmImage img(100, 80, 1);
  img.randomize(rng);
  const std::vector<uint32_t> before = img.words;
  EXPECT_EQ(rotate(img, 911), PIXMILL_ERR_ANGLE);
  EXPECT_EQ(rotate(img, -911), PIXMILL_ERR_ANGLE);
  EXPECT_EQ(i_nirfx2(img.base(), img.fw(), img.fh(), img.bpr, 100, 3, 0, 300, 300),
            PIXMILL_ERR_DEPTH);
  EXPECT_EQ(rotate(img, 100, false, 0, 300), PIXMILL_ERR_BADARG);
  EXPECT_EQ(rotate(img, 100, false, 300, 0), PIXMILL_ERR_BADARG);
  EXPECT_EQ(rotate(img, 0), PIXMILL_OK);
  EXPECT_EQ(img.words, before);
}

int always_abort() { return 1; }

TEST(Nirfx2, AbortLeavesTheImageUnchanged) {
  std::mt19937 rng(23);
  PmImage img(100, 80, 1);
  img.randomize(rng);
  const std::vector<uint32_t> before = img.words;
  pixmill_set_abort_hook(always_abort);
  int rc = rotate(img, 300);
  pixmill_set_abort_hook(nullptr);
  EXPECT_EQ(rc, PIXMILL_ERR_ABORTED);
  EXPECT_EQ(img.words, before);
}

// Row of ink in visible column x (-1 when none, the mean row otherwise).
double ink_row_at(const PmImage& img, int x) {
  double sum = 0;
  int n = 0;
  for (int y = 0; y < img.h; ++y)
    if (img.get(x, y)) sum += y, ++n;
  return n ? sum / n : -1;
}
double ink_col_at(const PmImage& img, int y) {
  double sum = 0;
  int n = 0;
  for (int x = 0; x < img.w; ++x)
    if (img.get(x, y)) sum += x, ++n;
  return n ? sum / n : -1;
}

// A positive angle turns clockwise as seen with row 0 at the top: a
// horizontal line falls to the right, a vertical line leans to the right
// at its top. A negative angle does the opposite.
TEST(Nirfx2, PositiveAngleTurnsClockwise) {
  for (int angle : {182, -182}) {
    PmImage h(400, 200, 1), v(400, 200, 1);
    for (int x = 0; x < 400; ++x) h.set(x, 100, 1);
    for (int y = 0; y < 200; ++y) v.set(200, y, 1);
    ASSERT_EQ(rotate(h, angle), PIXMILL_OK);
    ASSERT_EQ(rotate(v, angle), PIXMILL_OK);
    const double left = ink_row_at(h, 20), right = ink_row_at(h, 380);
    const double top = ink_col_at(v, 10), bottom = ink_col_at(v, 190);
    ASSERT_GE(left, 0);
    ASSERT_GE(right, 0);
    // 2 degrees over 360 pixels: about 12.6 rows; over 180 rows about 6.3 pixels.
    if (angle > 0) {
      EXPECT_LT(left, 100);
      EXPECT_GT(right, 100);
      EXPECT_NEAR(right - left, 12.6, 1.5);
      EXPECT_NEAR(top - bottom, 6.3, 1.5);
    } else {
      EXPECT_GT(left, 100);
      EXPECT_LT(right, 100);
      EXPECT_NEAR(left - right, 12.6, 1.5);
      EXPECT_NEAR(bottom - top, 6.3, 1.5);
    }
    // The centre stays where it was.
    EXPECT_NEAR(ink_row_at(h, 200), 100, 1.0);
    EXPECT_NEAR(ink_col_at(v, 100), 200, 1.0);
  }
}

// Single pixels land where a true rotation about the centre puts them.
TEST(Nirfx2, PixelsFollowATrueRotation) {
  const int w = 301, h = 201, angle = 364;  // 4 degrees
  const double th = angle * 2 * M_PI / 32768, cx = w / 2.0, cy = h / 2.0;
  const int pts[][2] = {{30, 20}, {270, 20}, {30, 180}, {270, 180}, {150, 100}, {200, 60}};
  for (auto& p : pts) {
    PmImage img(w, h, 1);
    // A 3x3 dot survives the shears whole.
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) img.set(p[0] + dx, p[1] + dy, 1);
    ASSERT_EQ(rotate(img, angle), PIXMILL_OK);
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (img.get(x, y)) sx += x, sy += y, ++n;
    ASSERT_GT(n, 0);
    const double ex = cx + (p[0] - cx) * std::cos(th) - (p[1] - cy) * std::sin(th);
    const double ey = cy + (p[0] - cx) * std::sin(th) + (p[1] - cy) * std::cos(th);
    EXPECT_NEAR(sx / n, ex, 1.5) << p[0] << "," << p[1];
    EXPECT_NEAR(sy / n, ey, 1.5) << p[0] << "," << p[1];
  }
}

TEST(Nirfx2, TurningBackRestoresTheImageClosely) {
  std::mt19937 rng(24);
  PmImage img(300, 200, 1);
  // Blocks rather than noise: single pixels may differ, shapes come back.
  for (int k = 0; k < 40; ++k) {
    int x = int(rng() % 240) + 20, y = int(rng() % 150) + 20, bw = 4 + int(rng() % 12);
    for (int dy = 0; dy < 8; ++dy)
      for (int dx = 0; dx < bw; ++dx) img.set(x + dx, y + dy, 1);
  }
  const PmImage orig = img;
  for (int angle : {91, 455, 910}) {
    img = orig;
    ASSERT_EQ(rotate(img, angle), PIXMILL_OK);
    EXPECT_GT(count_diff(img, orig), 0);
    ASSERT_EQ(rotate(img, -angle), PIXMILL_OK);
    // The shears are not exact inverses: each pixel comes back within a
    // pixel or two, plus the second-order error of the shears (size x sin^2).
    const double sn = std::sin(angle * 2 * M_PI / 32768);
    const int radius = 2 + int(std::max(img.w, img.h) / 2.0 * sn * sn);
    auto near = [&](const PmImage& a, const PmImage& b, int x, int y) {
      for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
          int ox = x + dx, oy = y + dy;
          if (ox >= 0 && ox < a.w && oy >= 0 && oy < a.h && b.get(ox, oy) == a.get(x, y))
            return true;
        }
      return false;
    };
    for (int y = 0; y < img.h; ++y)
      for (int x = 0; x < img.w; ++x) {
        ASSERT_TRUE(near(img, orig, x, y)) << "angle " << angle << " at " << x << "," << y;
        ASSERT_TRUE(near(orig, img, x, y)) << "angle " << angle << " at " << x << "," << y;
      }
  }
}

// At 200 x 100 dpi the horizontal shear moves four times as fast as the
// vertical one; at 100 x 200 a quarter as fast.
TEST(Nirfx2, UnequalResolutionsScaleTheHorizontalShear) {
  struct R {
    int xres, yres;
    double ratio;
  };
  for (R res : {R{200, 100, 4.0}, R{100, 200, 0.25}, R{300, 300, 1.0}}) {
    const int angle = 300;
    PmImage v(600, 400, 1);
    for (int y = 0; y < 400; ++y) v.set(300, y, 1);
    ASSERT_EQ(rotate(v, angle, false, res.xres, res.yres), PIXMILL_OK);
    const double lean = (ink_col_at(v, 50) - ink_col_at(v, 350)) / 300.0;
    const double sn = std::sin(angle * 2 * M_PI / 32768);
    EXPECT_NEAR(lean, sn * res.ratio, 0.01) << res.xres << "x" << res.yres;
    // Still turned about the centre.
    EXPECT_NEAR(ink_col_at(v, 200), 300, 1.5) << res.xres << "x" << res.yres;
  }
}

// Resolutions that would overflow 32-bit products are handled exactly.
TEST(Nirfx2, HighResolutionsDoNotOverflow) {
  std::mt19937 rng(25);
  for (auto res : {std::pair{65535, 65535}, std::pair{65535, 30000}, std::pair{9600, 65535},
                   std::pair{65535, 1}}) {
    PmImage img(150, 60, 1);
    img.randomize(rng, 30);
    PmImage want = shear_oracle(img, 500, false, res.first, res.second);
    ASSERT_EQ(rotate(img, 500, false, res.first, res.second), PIXMILL_OK);
    EXPECT_EQ(count_diff(img, want), 0) << res.first << "x" << res.second;
  }
}

TEST(StretchMasks, CoverEveryWordWithWholePixelSegments) {
  // Narrow rows too: their last word reaches far past the active width.
  for (int w : {777, 1, 3, 17})
  for (int depth : {1, 2, 4, 8})
    for (int angle : {1, 50, 182, 600, 910}) {
      const int64_t s = shear_rate(angle);
      const int wpr = 123;
      PM_WORD* t = nullptr;
      ASSERT_EQ(stretch_masks(int(s), &t, w, wpr, depth), PIXMILL_OK);
      const int n = w * depth / 32 + 1;
      const double seg_pixels = 65536.0 / double(s);
      size_t e = 0;
      int64_t run = 0;  // bits of the current segment so far
      for (int k = 0; k < n; ++k) {
        PM_WORD covered = 0;
        for (;;) {
          const PM_WORD m = t[e++];
          ASSERT_NE(m, 0u);
          ASSERT_EQ(covered & m, 0u);
          // Contiguous, starting where the previous mask ended.
          const int lead = __builtin_clz(m), len = __builtin_popcount(m);
          ASSERT_EQ(lead, __builtin_popcount(covered));
          ASSERT_EQ(m, (~0u >> lead) & ~(lead + len == 32 ? 0u : ~0u >> (lead + len)));
          covered |= m;
          run += len;
          if (m & 1) break;
          // A segment ended inside the word: whole pixels, the right length.
          ASSERT_EQ(run % depth, 0);
          ASSERT_NEAR(double(run / depth), seg_pixels, 1.0);
          run = 0;
        }
        ASSERT_EQ(covered, 0xFFFFFFFFu);
        const PM_WORD adv = t[e++];
        ASSERT_TRUE(adv == 0 || adv == PM_WORD(wpr));
        if (adv == 0) {
          ASSERT_EQ(run % depth, 0);
          ASSERT_NEAR(double(run / depth), seg_pixels, 1.0);
          run = 0;
        }
      }
      pixmill_free(t);
    }
  PM_WORD* t = nullptr;
  EXPECT_EQ(stretch_masks(1000, &t, 100, 8, 3), PIXMILL_ERR_DEPTH);
}

}  // namespace
