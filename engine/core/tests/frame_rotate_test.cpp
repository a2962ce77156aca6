// Frame quarter turns and the long-vertical-run filter against per-pixel
// oracles, in memory byte order (status 16 = 1).
#include <gtest/gtest.h>
#include <core/frame.h>
#include <core/frame_rotate.h>

#include <memory>
#include <random>
#include <vector>

#include "frame_support.h"

namespace {

struct FrameDel {
  // frame_release wants the address of a pointer, so it gets the address of this by-value copy.
  // The unique_ptr's own pointer stays as it was, and unique_ptr does not call its deleter on
  // null, so a refused frame_create is harmless here.
  void operator()(KDL_FRAME* f) const { frame_release(&f); }
};
using Frame = std::unique_ptr<KDL_FRAME, FrameDel>;

// Gives each visible pixel a pct per cent chance of ink. frame_set_pixel counts from the corner of
// the buffer, hence the added left and top. The margins stay clear, and one draw per pixel makes
// the picture depend only on the seed and the order of calls.
Frame random_frame(int w, int h, KDL_MARGINS m, std::mt19937& rng, int pct = 40) {
  Frame f(frame_create(w, h, &m));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (int(rng() % 100) < pct) frame_set_pixel(f.get(), f->left + x, f->top + y, 1);
  return f;
}

TEST(FrameRotate, QuarterTurnsMovePixelsAsSeen) {
  std::mt19937 rng(41);
  // The order is top, bottom, left, right. The second set has unequal sides, so a turn that mixed
  // up the margins would show in the checks below.
  const KDL_MARGINS margins[] = {{32, 32, 32, 32}, {64, 40, 64, 96}};
  for (const KDL_MARGINS& m : margins)
    for (auto sz : {std::pair{1, 1}, std::pair{37, 100}, std::pair{100, 37}, std::pair{64, 64},
                    std::pair{250, 70}}) {
      const int w = sz.first, h = sz.second;
      Frame src = random_frame(w, h, m, rng);
      const std::vector<uint8_t> before = frame_bytes(src.get());
      Frame cw(frame_rotate90(src.get(), nullptr));
      Frame ccw(frame_rotate270(src.get(), nullptr));
      ASSERT_TRUE(cw && ccw);
      EXPECT_EQ(frame_bytes(src.get()), before) << "source changed";
      EXPECT_EQ(cw->width, h);
      EXPECT_EQ(cw->height, w);
      // The margins do not turn with the picture: each side keeps its own, while width and height
      // change places.
      EXPECT_EQ(cw->top, m.top);
      EXPECT_EQ(cw->left, m.left);
      EXPECT_EQ(cw->right, m.right);
      EXPECT_EQ(cw->bottom, m.bottom);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // frame_pixel counts from the visible corner, unlike frame_set_pixel. For a 37 x 100
          // source, pixel (0, 0) must land on (99, 0) clockwise and on (0, 36) counterclockwise.
          const int v = frame_pixel(src.get(), x, y);
          ASSERT_EQ(frame_pixel(cw.get(), h - 1 - y, x), v) << "cw " << x << "," << y;
          ASSERT_EQ(frame_pixel(ccw.get(), y, w - 1 - x), v) << "ccw " << x << "," << y;
        }
      // Nothing outside the visible area.
      frame_clear_outside(cw.get(), cw->top, cw->left, cw->top + cw->height - 1,
                          cw->left + cw->width - 1);
      EXPECT_EQ(frame_count_black(cw.get()), frame_count_black(src.get()));
      // Back again.
      Frame back(frame_rotate270(cw.get(), nullptr));
      ASSERT_TRUE(back);
      // Compares the whole buffer, so the margins and the padding at the row ends must come back
      // too, not just the visible pixels.
      EXPECT_EQ(frame_bytes(back.get()), before);
    }
}

TEST(FrameRotate, TopLeftPixelGoesToTopRightClockwise) {
  const KDL_MARGINS m = {32, 32, 32, 32};
  Frame src(frame_create(50, 30, &m));
  // With 32-pixel margins, buffer position (32, 32) is visible pixel (0, 0).
  frame_set_pixel(src.get(), 32, 32, 1);
  Frame cw(frame_rotate90(src.get(), nullptr));
  Frame ccw(frame_rotate270(src.get(), nullptr));
  ASSERT_TRUE(cw && ccw);
  // The turned frames are 30 wide and 50 high, so column 29 is the right edge and row 49 the
  // bottom one.
  EXPECT_EQ(frame_pixel(cw.get(), 29, 0), 1);
  EXPECT_EQ(frame_pixel(ccw.get(), 0, 49), 1);
  EXPECT_EQ(frame_count_black(cw.get()), 1);
  EXPECT_EQ(frame_count_black(ccw.get()), 1);
}

TEST(FrameRotate, GivenTargetIsFilledAndReturned) {
  std::mt19937 rng(42);
  const KDL_MARGINS m = {32, 32, 32, 32};
  Frame src = random_frame(70, 45, m, rng);
  Frame target(frame_create(45, 70, &m));
  // The visible area starts black and the border clear. A turn that only added ink, without
  // writing the white pixels, would leave black behind and fail the comparison.
  frame_fill(target.get());
  frame_fill_border(target.get(), 0);
  EXPECT_EQ(frame_rotate90(src.get(), target.get()), target.get());
  for (int y = 0; y < 45; ++y)
    for (int x = 0; x < 70; ++x)
      ASSERT_EQ(frame_pixel(target.get(), 44 - y, x), frame_pixel(src.get(), x, y));
}

// Frames the library would overrun are refused and left alone.
TEST(FrameRotate, RefusesFramesThatDoNotFit) {
  std::mt19937 rng(43);
  const KDL_MARGINS m = {32, 32, 32, 32};
  Frame src = random_frame(70, 45, m, rng);
  // One row more than the 45 x 70 result needs. The size has to match, so even a target with room
  // to spare is refused.
  Frame wrong(frame_create(45, 71, &m));
  const std::vector<uint8_t> before = frame_bytes(wrong.get());
  EXPECT_EQ(frame_rotate90(src.get(), wrong.get()), nullptr);
  EXPECT_EQ(frame_rotate270(src.get(), wrong.get()), nullptr);
  EXPECT_EQ(frame_bytes(wrong.get()), before);
  // No top margin on the source: the call is refused even though no target is given.
  const KDL_MARGINS thin = {0, 32, 32, 32};
  Frame thin_src = random_frame(70, 45, thin, rng);
  EXPECT_EQ(frame_rotate90(thin_src.get(), nullptr), nullptr);
  // Here the source is fine and the target lacks its left margin, so the target's margins are
  // checked as well.
  const KDL_MARGINS narrow = {32, 32, 0, 32};
  Frame thin_target(frame_create(45, 70, &narrow));
  EXPECT_EQ(frame_rotate90(src.get(), thin_target.get()), nullptr);
  EXPECT_EQ(frame_rotate90(nullptr, nullptr), nullptr);
  EXPECT_EQ(frame_long_vruns(thin_src.get(), 3, nullptr), nullptr);
}

// Vertical runs: the slow obvious way, column by column.
TEST(FrameRotate, LongVerticalRunsKeepOnlyRunsLongerThanTheMinimum) {
  std::mt19937 rng(44);
  const KDL_MARGINS m = {32, 32, 32, 32};
  // Minimum 0 must keep every run, since even a single pixel is longer than 0.
  for (int minimum : {0, 1, 3, 10}) {
    Frame src = random_frame(90, 77, m, rng, 60);
    Frame out(frame_long_vruns(src.get(), minimum, nullptr));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, 90);
    EXPECT_EQ(out->height, 77);
    for (int x = 0; x < 90; ++x)
      for (int y = 0; y < 77;) {
        if (!frame_pixel(src.get(), x, y)) {
          ASSERT_EQ(frame_pixel(out.get(), x, y), 0) << x << "," << y;
          ++y;
          continue;
        }
        int e = y;
        while (e < 77 && frame_pixel(src.get(), x, e)) ++e;
        // Strictly longer: a run on rows 4 to 7 has e - y = 4, so it stays with minimum 3 and goes
        // with minimum 10.
        const int keep = e - y > minimum;
        // Also moves y on to e, the first row after the run, where the outer loop goes on.
        for (; y < e; ++y) ASSERT_EQ(frame_pixel(out.get(), x, y), keep) << x << "," << y;
      }
    // Into a given target.
    Frame target(frame_create(90, 77, &m));
    EXPECT_EQ(frame_long_vruns(src.get(), minimum, target.get()), target.get());
    // The margins are compared too, so a given target and a new frame must end up identical in
    // every byte.
    EXPECT_EQ(frame_bytes(target.get()), frame_bytes(out.get()));
  }
}

}  // namespace
