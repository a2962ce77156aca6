// Frame utilities and bit-row scans against slow obvious oracles.
#include <gtest/gtest.h>
#include <core/frame.h>

#include <random>
#include <vector>

#include "frame_support.h"

namespace {

// Writes set and clear pixels alike over the whole buffer, margins included, so nothing of the
// earlier contents remains.
void randomize(KDL_FRAME* f, std::mt19937& rng, int density_percent = 50) {
  for (int y = 0; y < f->rows; ++y)
    for (int x = 0; x < 8 * f->bytes_per_row; ++x)
      frame_set_pixel(f, x, y, int(rng() % 100) < density_percent);
}

// The leftmost pixel is the top bit of its byte: x = 9 is bit 6 of byte 1.
int naive_bit(const std::vector<uint8_t>& row, int x) { return (row[size_t(x / 8)] >> (7 - x % 8)) & 1; }

TEST(BitRow, ScanExamples) {
  const uint8_t a[] = {0x04, 0x00};
  uint16_t pos = 5;
  // pos is both the start and the result. The start itself counts, so a search from 5 finds pixel
  // 5, while the one from 6 below finds nothing.
  EXPECT_EQ(bitrow_next_set(a, &pos, 16), 5);
  EXPECT_EQ(pos, 5);
  pos = 6;
  EXPECT_EQ(bitrow_next_set(a, &pos, 16), -1);
  const uint8_t b[] = {0xFF, 0xF0};
  pos = 0;
  // Returns the last pixel of the run and leaves pos on the first clear one. 0xFF 0xF0 has 12 set
  // pixels, 0 to 11, so the two values are 11 and 12.
  EXPECT_EQ(bitrow_next_clear(b, &pos, 16), 11);
  EXPECT_EQ(pos, 12);
  const uint8_t c[] = {0, 255, 0, 128};
  pos = 0;
  uint8_t out = 0;
  // Works on bytes rather than bits and skips zero bytes only if they equal 0, so 255 at index 1
  // is the first candidate.
  EXPECT_EQ(byterow_next_set(c, &pos, 4, &out), 3);
  EXPECT_EQ(out, 128);
  EXPECT_EQ(pos, 3);
  pos = 0;
  EXPECT_EQ(byterow_next_set(c, &pos, 3, &out), -1);
  const uint8_t d[] = {7, 7, 7, 1, 7};
  pos = 0;
  // The run here is of bytes equal to the last argument, 7: indexes 0 to 2 match and index 3 does
  // not.
  EXPECT_EQ(byterow_next_clear(d, &pos, 5, 7), 2);
  EXPECT_EQ(pos, 3);
  pos = 3;
  // At index 3 the byte is 1, so the run is empty. The result is then pos - 1 and pos stays, which
  // a caller must not take for a run.
  EXPECT_EQ(byterow_next_clear(d, &pos, 5, 7), 2);  // no run at the position
  EXPECT_EQ(pos, 3);
}

TEST(BitRow, Tables) {
  // Called before the tables are read, as the values below depend on it.
  bitrow_init();
  EXPECT_EQ(bitrow_first_set[0], 8);
  // Holds the index of the last pixel in the leading run, one less than its length: 0xE0 has a run
  // of 3 and gives 2. A byte that starts clear gives -1.
  EXPECT_EQ(bitrow_lead_run[255], 7);
  EXPECT_EQ(bitrow_lead_run[0x7F], -1);
  for (int v = 0; v < 256; ++v) {
    ASSERT_EQ(bitrow_bit_count[v], __builtin_popcount(unsigned(v)));
    int first = 0;
    while (first < 8 && !((v << first) & 0x80)) ++first;
    ASSERT_EQ(bitrow_first_set[v], first);
    int run = 0;
    while (run < 8 && ((v << run) & 0x80)) ++run;
    ASSERT_EQ(bitrow_lead_run[v], run - 1);
  }
  for (int n = 0; n < 8; ++n) {
    EXPECT_EQ(bitrow_mask_pixel[n] | bitrow_mask_before[n] | bitrow_mask_after[n], 0xFF);
    // The operator ~ widens to int, so the cast is needed to compare just the eight bits of the
    // mask.
    EXPECT_EQ(bitrow_mask_from[n], uint8_t(~bitrow_mask_before[n]));
    EXPECT_EQ(bitrow_mask_upto[n], uint8_t(~bitrow_mask_after[n]));
  }
}

// Walking runs with the two scans finds exactly the runs a pixel-by-pixel
// walk finds, and never reads a byte at or past the end's byte.
TEST(BitRow, RunWalkMatchesOracle) {
  std::mt19937 rng(17);
  for (int trial = 0; trial < 2000; ++trial) {
    const int end = 1 + int(rng() % 200);
    // Sized to the last byte the scans may touch, with nothing spare behind it.
    std::vector<uint8_t> row(size_t((end + 7) / 8));
    const int density = int(rng() % 100);
    for (int x = 0; x < end; ++x)
      if (int(rng() % 100) < density) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    // Pad pixels clear, as frames keep them.
    std::vector<std::pair<int, int>> want, got;
    for (int x = 0; x < end;) {
      if (!naive_bit(row, x)) { ++x; continue; }
      int e = x;
      while (e + 1 < end && naive_bit(row, e + 1)) ++e;
      want.push_back({x, e});
      x = e + 1;
    }
    uint16_t pos = uint16_t(rng() % 3 == 0 ? 0 : 0);
    int x;
    // The two scans hand pos to each other: this one leaves it on the start of a run, the next on
    // the pixel after it, where the following search begins. A run that reaches the end leaves pos
    // at end, and the search then returns -1.
    while ((x = bitrow_next_set(row.data(), &pos, uint16_t(end))) >= 0) {
      ASSERT_EQ(pos, x);
      int e = bitrow_next_clear(row.data(), &pos, uint16_t(end));
      ASSERT_EQ(pos, e + 1);
      got.push_back({x, e});
    }
    ASSERT_EQ(got, want) << "end " << end;
  }
}

TEST(BitRow, RangesMatchOracle) {
  std::mt19937 rng(19);
  for (int trial = 0; trial < 2000; ++trial) {
    std::vector<uint8_t> row(12);
    for (auto& b : row) b = uint8_t(rng());
    const auto before = row;
    // Drawn independently, so the range is often reversed. The expected value below then never
    // falls inside it, and the row must stay unchanged.
    int x0 = int(rng() % 96), x1 = int(rng() % 96);
    const bool set = rng() & 1;
    if (set) bitrow_set_range(row.data(), x0, x1);
    else bitrow_clear_range(row.data(), x0, x1);
    for (int x = 0; x < 96; ++x) {
      int want = (x >= x0 && x <= x1) ? (set ? 1 : 0) : naive_bit(before, x);
      ASSERT_EQ(bitrow_get(row.data(), x), want) << x0 << ".." << x1 << " at " << x;
    }
  }
  std::vector<uint8_t> row(2);
  // Pixel 9 is the second from the left in byte 1, hence 0x40.
  bitrow_put(row.data(), 9, 1);
  EXPECT_EQ(row[1], 0x40);
  bitrow_put(row.data(), 9, 0);
  EXPECT_EQ(row[1], 0);
}

TEST(FrameUtil, CountsAndInkRows) {
  std::mt19937 rng(23);
  FrameHolder f(frame_create(77, 12, &kLib));
  EXPECT_EQ(frame_first_ink_row(f.get()), -1);
  EXPECT_EQ(frame_last_ink_row(f.get()), -1);
  EXPECT_EQ(frame_count_black(f.get()), 0);
  // Ink in the margins counts for the black count, not for the ink rows.
  frame_set_pixel(f.get(), 0, 0, 1);
  // The last column of a visible row, but in the right margin: the ink row scans must ignore it
  // although its row is visible.
  frame_set_pixel(f.get(), 8 * f->bytes_per_row - 1, f->top + 3, 1);
  EXPECT_EQ(frame_count_black(f.get()), 2);
  EXPECT_EQ(frame_first_ink_row(f.get()), -1);
  // Column 76 is the last visible one of 77, with padding right after it. The rows returned below
  // count from the visible top.
  frame_set_pixel(f.get(), f->left + 76, f->top + 4, 1);
  frame_set_pixel(f.get(), f->left, f->top + 9, 1);
  EXPECT_EQ(frame_first_ink_row(f.get()), 4);
  EXPECT_EQ(frame_last_ink_row(f.get()), 9);
  EXPECT_EQ(frame_pixel(f.get(), 76, 4), 1);
  EXPECT_EQ(frame_pixel(f.get(), 75, 4), 0);
  randomize(f.get(), rng, 30);
  // Counts over the whole buffer, since frame_count_black includes margins and padding.
  int32_t n = 0;
  for (int y = 0; y < f->rows; ++y)
    for (int x = 0; x < 8 * f->bytes_per_row; ++x) n += frame_get_pixel(f.get(), x, y);
  EXPECT_EQ(frame_count_black(f.get()), n);
}

TEST(FrameUtil, StripsInAndOut) {
  std::mt19937 rng(29);
  FrameHolder strip(frame_create(64, 32, &kLib));
  randomize(strip.get(), rng);
  FrameHolder big(frame_create(64 + 128, 32 * 3, &kLib));
  // The two offsets count words of 32 pixels and blocks of 32 rows, so the strip lands 32 pixels
  // right of and 32 rows below the visible corner.
  frame_strip_in(strip.get(), big.get(), 1, 1);
  // Only the strip's inner words arrive, one word right and one block down.
  for (int y = 0; y < big->rows; ++y)
    for (int x = 0; x < 8 * big->bytes_per_row; ++x) {
      int sx = x - big->left - 32, sy = y - big->top - 32;
      bool in = sx >= 0 && sx < 64 && sy >= 0 && sy < 32;
      ASSERT_EQ(frame_get_pixel(big.get(), x, y),
                in ? frame_get_pixel(strip.get(), strip->left + sx, strip->top + sy) : 0);
    }
  FrameHolder back(frame_create(64, 32, &kLib));
  frame_strip_out(big.get(), back.get(), 1, 1);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(frame_pixel(back.get(), x, y), frame_pixel(strip.get(), x, y));
  // The strip's own margins are random, so a clear corner here shows that they did not travel
  // along.
  EXPECT_EQ(frame_get_pixel(back.get(), 0, 0), 0);
}

TEST(FrameUtil, LongRunsKeepOnlyRunsAboveMinimum) {
  FrameHolder f(frame_create(40, 1, &kLib));
  const int runs[][2] = {{0, 0}, {3, 4}, {7, 9}, {12, 15}, {20, 39}};  // lengths 1, 2, 3, 4, 20
  for (auto& r : runs) frame_hline(f.get(), f->left + r[0], f->left + r[1], f->top);
  FrameHolder copy(frame_long_hruns(f.get(), 3, nullptr));
  ASSERT_NE(copy.get(), nullptr);
  FrameHolder other(frame_create(40, 1, &kLib));
  // The target starts black, margins included. The count of 24 below therefore also shows that old
  // ink outside the visible row is removed.
  frame_fill(other.get());
  ASSERT_EQ(frame_long_hruns(f.get(), 3, other.get()), other.get());
  // The in-place call comes last because it overwrites the source the other two need.
  ASSERT_EQ(frame_long_hruns(f.get(), 3, f.get()), f.get());
  for (KDL_FRAME* g : {copy.get(), other.get(), f.get()}) {
    for (int x = 0; x < 40; ++x)
      ASSERT_EQ(frame_pixel(g, x, 0), (x >= 12 && x <= 15) || x >= 20 ? 1 : 0) << x;
    // Only the runs of 4 and 20 pixels are longer than 3. The run of exactly 3 is dropped.
    EXPECT_EQ(frame_count_black(g), 24);  // nothing outside the visible row
  }
}

TEST(FrameUtil, LongRunsMatchOracle) {
  std::mt19937 rng(37);
  for (int trial = 0; trial < 40; ++trial) {
    FrameHolder f(frame_create(1 + int(rng() % 150), 6, &kLib));
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < f->width; ++x) frame_set_pixel(f.get(), f->left + x, f->top + y, rng() % 3 != 0);
    const int m = int(rng() % 6);
    FrameHolder out(frame_long_hruns(f.get(), m, nullptr));
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < f->width; ++x) {
        // a and b spread left and right from x to the ends of its run, both inclusive, so the
        // length is b - a + 1. They stop at the visible edges.
        int a = x, b = x;
        if (!frame_pixel(f.get(), x, y)) {
          ASSERT_EQ(frame_pixel(out.get(), x, y), 0);
          continue;
        }
        while (a > 0 && frame_pixel(f.get(), a - 1, y)) --a;
        while (b + 1 < f->width && frame_pixel(f.get(), b + 1, y)) ++b;
        ASSERT_EQ(frame_pixel(out.get(), x, y), b - a + 1 > m ? 1 : 0) << "min " << m;
      }
  }
}

TEST(FrameUtil, ColumnCountsMatchOracle) {
  std::mt19937 rng(43);
  FrameHolder f(frame_create(100, 20, &kLib));
  randomize(f.get(), rng);
  const int top = 3, bottom = 15, left = 17, columns = 64;
  // Starts at 5 instead of 0 to show that the counts are added to what is there, so a caller must
  // clear them for a fresh count.
  std::vector<int32_t> counts(columns, 5);
  KDL_COLUMN_COUNTS rec = {counts.data(), columns};
  frame_column_counts(f.get(), top, bottom, left, &rec);
  // With left = 17 the pixel sits at buffer column 49, and rounding down gives 48. counts[0] thus
  // belongs to the column before left, and counts[1] to left itself.
  const int first = (f->left + left) / 8 * 8;  // whole bytes from the one holding left
  for (int c = 0; c < columns; ++c) {
    int32_t n = 5;
    for (int y = top; y <= bottom; ++y) n += frame_get_pixel(f.get(), first + c, f->top + y);
    ASSERT_EQ(counts[size_t(c)], n) << c;
  }
}

}  // namespace
