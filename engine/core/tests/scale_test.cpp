// View scaling against the nearest-neighbour formula, and scaling to grey
// against counting the clear pixels of every block.
#include <gtest/gtest.h>

#include <core/host.h>
#include <core/mem.h>
#include <core/scale.h>

#include <algorithm>

#include "scale_frames.h"

namespace {

// Returns the distance between neighbouring view pixels in 1/1024 source pixels, so that the last
// view pixel lands on the last source pixel. Working in 1/2048 units first lets the final line
// round to nearest: 300 to 150 gives 299 * 2048 / 149 = 4109, then 2054 + 1 = 2055. A view one
// pixel wide skips the division by zero, and its step is then only multiplied by 0.
int64_t step(int n, int v) {
  int64_t s = int64_t(n - 1) * 2048;
  if (v > 1) s /= v - 1;
  return s / 2 + (s & 1);
}

// View pixel (i, j) from the rectangle at buffer (x0 & ~7, y0).
int view_pixel(const KDL_FRAME* src, int x0, int y0, int sw, int sh, int vw, int vh, int i,
               int j) {
  // Adding 512 before the shift picks the nearest pixel. The step may be rounded up by half a
  // unit, which adds up over a wide view: 2 pixels to 1601 give step 1, and 1600 + 512 shifts down
  // to 2, so the minimum brings it back to pixel 1.
  const int64_t px = std::min<int64_t>((i * step(sw, vw) + 512) >> 10, sw - 1);
  const int64_t py = std::min<int64_t>((j * step(sh, vh) + 512) >> 10, sh - 1);
  return frame_get_pixel(src, int((x0 & ~7) + px), int(y0 + py));
}

// The rectangle is in buffer coordinates, margins included, so with kLib the visible area starts
// at (32, 32).
struct ViewCase {
  int x0, y0, sw, sh, vw, vh;
};

TEST(ViewScale, NearestNeighbour) {
  std::mt19937 rng(61);
  Grid g = random_grid(300, 200, rng, 50);
  TFrame src(g, kLib);
  const ViewCase cases[] = {
      {32, 32, 300, 200, 300, 200},  // same size: a copy
      {32, 32, 300, 200, 150, 100},  {13, 40, 250, 150, 13, 9},  // x0 13 starts at pixel 8
      {32, 32, 300, 200, 1, 1},      {40, 32, 64, 64, 200, 190},  // zoom in
      {0, 0, 364, 264, 97, 61},      {33, 33, 7, 3, 5000, 3},     // steps rounding past the end
      {100, 50, 1, 1, 17, 4},
  };
  for (const ViewCase& c : cases) {
    TFrame view(c.vw, c.vh, kBare);
    // Starting from set bits makes both a missing clear and a write past the row visible below.
    frame_fill(view);
    ASSERT_EQ(frame_view_scale(src, view, c.x0, c.y0, c.sw, c.sh, c.vw, c.vh), 0);
    for (int j = 0; j < c.vh; ++j) {
      // The view is read as raw bytes, leftmost pixel in the high bit, so the byte order of the
      // result is tested too; column 10 is bit 5 of byte 1.
      const uint8_t* row = view.f->data + size_t(j) * view.f->bytes_per_row;
      for (int i = 0; i < c.vw; ++i)
        ASSERT_EQ((row[i / 8] >> (7 - i % 8)) & 1,
                  view_pixel(src, c.x0, c.y0, c.sw, c.sh, c.vw, c.vh, i, j))
            << c.sw << "x" << c.sh << " -> " << c.vw << "x" << c.vh << " at " << i << "," << j;
      // The last byte's bits after the row are clear; later bytes untouched.
      if (c.vw % 8) {
        // For a view 150 wide, 150 % 8 = 6 and the mask 0x03 covers the two low bits of byte 18.
        ASSERT_EQ(row[c.vw / 8] & (0xFF >> (c.vw % 8)), 0);
      }
      for (int b = (c.vw + 7) / 8; b < view.f->bytes_per_row; ++b) ASSERT_EQ(row[b], 0xFF);
    }
  }
  // Same size copies the rectangle exactly.
  TFrame copy(300, 200, kBare);
  ASSERT_EQ(frame_view_scale(src, copy, 32, 32, 300, 200, 300, 200), 0);
  EXPECT_EQ(copy.grid(), g);
}

// Each refusal must leave the view as it was; the single byte comparison at the end covers all the
// calls.
TEST(ViewScale, Refusals) {
  TFrame src(100, 50, kLib), view(20, 10, kBare);
  frame_fill(view);
  const auto before = view.bytes();
  EXPECT_EQ(frame_view_scale(src, view, 0, 0, 100, 50, 0, 10), -100);
  EXPECT_EQ(frame_view_scale(src, view, 0, 0, 100, 50, 20, 0), -100);
  EXPECT_EQ(frame_view_scale(src, view, 0, 0, 0, 50, 20, 10), -100);
  EXPECT_EQ(frame_view_scale(src, view, -8, 0, 100, 50, 20, 10), -100);
  EXPECT_EQ(frame_view_scale(src, view, 100, 0, 100, 50, 20, 10), -100);  // past the row
  EXPECT_EQ(frame_view_scale(src, view, 0, 70, 100, 50, 20, 10), -100);   // past the rows
  // Width 33 no longer fits one 32-bit word, while height 11 is just one row more than the view
  // has.
  EXPECT_EQ(frame_view_scale(src, view, 0, 0, 100, 50, 33, 10), -3);      // view too narrow
  EXPECT_EQ(frame_view_scale(src, view, 0, 0, 100, 50, 20, 11), -3);
  // The first request to the host fails, so the scaler has to give up with -2 and keep nothing it
  // allocated.
  const KDL_HOST_SCRIPT refuse = {1, -1, 1};
  host_script_set(&refuse);
  const int32_t live = mem_count_live(MEM_CAT_ALL);
  // Results go into locals and are checked after the script is cleared, so no assertion runs while
  // the host refuses memory.
  const int rc = frame_view_scale(src, view, 0, 0, 100, 50, 20, 10);
  const int32_t after = mem_count_live(MEM_CAT_ALL);
  host_script_set(nullptr);
  EXPECT_EQ(rc, -2);
  EXPECT_EQ(after, live);
  EXPECT_EQ(view.bytes(), before);
}

TEST(ViewScale, Tables) {
  KDL_VIEW_TABLES t;
  // Columns sit at 0, 1536, 3072 and 4608 in 1/1024 pixels. Column 3 is at pixel 4.5, so its left
  // neighbour is pixel 4 (0x80 >> 4 = 0x08) and its right one pixel 5 (0x04). The two weights of a
  // column add up to 255.
  ASSERT_EQ(frame_view_scale_tables(4, 1536, &t), 0);  // 1.5 pixels a column
  EXPECT_EQ(t.right_weight[1], 128);                   // pos 1536: fraction one half
  EXPECT_EQ(t.left_weight[1], 127);
  EXPECT_EQ(t.left_byte[3], 0);  // pixel 4
  EXPECT_EQ(t.left_mask[3], 0x08);
  EXPECT_EQ(t.right_mask[3], 0x04);
  EXPECT_EQ(t.right_byte[2], 0);  // pixels 3 and 4
  frame_view_scale_tables_free(&t);
  EXPECT_EQ(t.left_weight, nullptr);
  EXPECT_EQ(frame_view_scale_tables(0, 1024, &t), -100);
}

// ---- scale to grey ----

// Grey pixel (x, y) of a memory-order grey row: two a byte, left one high.
int grey_at(const uint8_t* buf, int bpr, int x, int y) {
  const uint8_t b = buf[size_t(y) * bpr + x / 2];
  return x % 2 ? b & 15 : b >> 4;
}

// The picture width comes from the row padded to 32 pixels: 161 becomes 192, and by 8 that is 24
// grey pixels. A failed ASSERT leaves only this helper, so callers still reach their mem_free.
void check_grey(const Grid& g, int k, const uint8_t* buf, const uint8_t* active, int bpr) {
  const int w = (g.w + 31) / 32 * 32 / k, h = g.h / k;
  // The picture starts 32 rows down and 32 pixels in, which is 16 bytes at two pixels a byte.
  ASSERT_EQ(active, buf + 32 * bpr + 16);
  ASSERT_EQ(bpr % 4, 0);
  ASSERT_GE(bpr * 2, w + 64);
  for (int y = 0; y < h + 64; ++y)
    for (int x = 0; x < bpr * 2; ++x) {
      // The loops cover the whole buffer; ax and ay are negative in the left and top frame.
      const int ax = x - 32, ay = y - 32;
      const int v = grey_at(buf, bpr, x, y);
      if (ay >= 0 && ay < h && ax >= 0 && ax < w) {
        int c = 0;
        for (int j = 0; j < k; ++j)
          for (int i = 0; i < k; ++i) c += !g.at(k * ax + i, k * ay + j);
        // Clear pixels are counted, so all paper gives 15 and all ink 0. The division truncates: 3
        // clear of 4 give 45 / 4 = 11.
        ASSERT_EQ(v, 15 * c / (k * k)) << "by " << k << " at " << ax << "," << ay;
      } else if (ay >= 0 && ay < h && ax >= w && ax < (w + 7) / 8 * 8) {
        // By 8, a 32-pixel row gives 4 grey pixels, and the nibbles 4 to 7 that complete the group
        // of eight are 0, not paper.
        ASSERT_EQ(v, 0) << "nibble right of the width, by " << k;
      } else {
        ASSERT_EQ(v, 15) << "frame around the picture at " << x << "," << y;
      }
    }
}

TEST(ScaleToGray, LevelsByCounting) {
  std::mt19937 rng(62);
  for (int k : {2, 4, 8})
    for (int w : {1, 30, 32, 100, 161})
      for (int h : {k, 3 * k + 1, 37})
        for (int density : {15, 50, 85}) {
          // The heights give exactly one row of blocks, three rows with one line left over, and
          // 37, which none of the factors divides.
          Grid g = random_grid(w, h, rng, density);
          TFrame f(g, kLib);
          const auto before = f.bytes();
          uint8_t *buf = nullptr, *active = nullptr;
          int32_t bpr = 0;
          ASSERT_EQ(frame_scale_to_gray(f, k, &buf, &active, &bpr), 0);
          check_grey(g, k, buf, active, bpr);
          EXPECT_EQ(f.bytes(), before) << "frame left in another byte order";
          // active points into buf, so this one release covers both.
          mem_free(buf);
        }
}

TEST(ScaleToGray, SizesAndUniformFrames) {
  uint8_t *buf = nullptr, *active = nullptr;
  int32_t bpr = 0;
  TFrame wide(100, 16, kLib);  // 128 / 8 = 16 pixels
  ASSERT_EQ(frame_scale_to_gray(wide, 8, &buf, &active, &bpr), 0);
  EXPECT_EQ(bpr, 40);  // (16 + 64) / 2
  check_grey(wide.grid(), 8, buf, active, bpr);
  mem_free(buf);
  Grid ink(40, 30);  // 30 / 4 = 7 rows; the 2 rows left over are not used
  std::fill(ink.p.begin(), ink.p.end(), 1);
  TFrame tall(ink, kLib);
  ASSERT_EQ(frame_scale_to_gray(tall, 4, &buf, &active, &bpr), 0);
  check_grey(tall.grid(), 4, buf, active, bpr);
  EXPECT_EQ(grey_at(active, bpr, 0, 6), 0);
  // Row 7 is already the frame below the picture.
  EXPECT_EQ(grey_at(active, bpr, 0, 7), 15);
  mem_free(buf);
  // Another positive factor: the right size, all paper.
  ASSERT_EQ(frame_scale_to_gray(tall, 3, &buf, &active, &bpr), 0);
  for (int y = 0; y < 30 / 3; ++y)
    for (int x = 0; x < 64 / 3; ++x) ASSERT_EQ(grey_at(active, bpr, x, y), 15);
  mem_free(buf);
}

TEST(ScaleToGray, Refusals) {
  // bare differs from f only in its margins, so they alone cause its refusal.
  TFrame f(64, 64, kLib), bare(64, 64, kBare);
  uint8_t *buf = nullptr, *active = nullptr;
  // The odd start value shows that a failed call leaves the row size unwritten.
  int32_t bpr = -7;
  EXPECT_EQ(frame_scale_to_gray(f, 0, &buf, &active, &bpr), -100);
  EXPECT_EQ(frame_scale_to_gray(f, -4, &buf, &active, &bpr), -100);
  EXPECT_EQ(frame_scale_to_gray(bare, 4, &buf, &active, &bpr), -100);
  const KDL_HOST_SCRIPT refuse = {1, -1, 1};
  host_script_set(&refuse);
  const int rc = frame_scale_to_gray(f, 4, &buf, &active, &bpr);
  host_script_set(nullptr);
  EXPECT_EQ(rc, -2);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(bpr, -7);
}

}  // namespace
