// Frame record and primitives: layouts, refusals, bands, border and ink
// operations against per-pixel oracles.
#include <gtest/gtest.h>
#include <core/frame.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/values.h>

#include <cstring>
#include <random>
#include <vector>

#include "frame_support.h"

namespace {

// Sets a library-order pixel of a buffer row (top bit of a native word leftmost).
void set_word_pixel(KDL_FRAME* f, int x, int y) {
  // Views the row as 32-bit words, which relies on rows being a whole number of words long.
  uint32_t* w = reinterpret_cast<uint32_t*>(f->data + size_t(y) * f->bytes_per_row);
  // x counts from the buffer's left edge, margin included. For x = 37 this is word 1, bit 31 - 5 =
  // 26.
  w[x / 32] |= 1u << (31 - x % 32);
}

// Fills every byte, margins and row padding included, so that the tests can see what an operation
// does outside the visible area.
void randomize(KDL_FRAME* f, std::mt19937& rng) {
  for (size_t i = 0; i < size_t(f->bytes_per_row) * f->rows; ++i) f->data[i] = uint8_t(rng());
}

TEST(FrameCreate, LayoutOfTheUsualModel) {
  FrameHolder f(frame_create(100, 50, &kLib));
  ASSERT_NE(f.get(), nullptr);
  // The 100 visible pixels are rounded up to four words, 128 bits; with both margins that makes
  // 192 bits, or 24 bytes.
  EXPECT_EQ(f->bytes_per_row, 24);  // 32 + 128 + 32 bits
  EXPECT_EQ(f->rows, 114);
  EXPECT_EQ(f->width, 100);
  EXPECT_EQ(f->height, 50);
  EXPECT_EQ(f->owns_data, 1);
  EXPECT_EQ(f->read_col, 0);
  EXPECT_EQ(f->read_row, 0);
  EXPECT_EQ(f->top, 32);
  EXPECT_EQ(f->left, 32);
  EXPECT_EQ(frame_is_empty(f.get()), 1);
  for (int i = 0; i < 24 * 114; ++i) ASSERT_EQ(f->data[i], 0);
}

TEST(FrameCreate, OtherModels) {
  // Top and bottom margins may be any of these odd row counts, while left and right are whole
  // 32-bit words here; the next test shows 16 and 8 refused.
  const KDL_MARGINS none = {0, 0, 0, 0}, wide = {3, 5, 64, 96};
  FrameHolder a(frame_create(1, 1, &none));
  ASSERT_NE(a.get(), nullptr);
  // Even a single pixel takes a full 32-bit word.
  EXPECT_EQ(a->bytes_per_row, 4);
  EXPECT_EQ(a->rows, 1);
  FrameHolder b(frame_create(33, 7, &wide));
  ASSERT_NE(b.get(), nullptr);
  // Two words of left margin, two for 33 pixels, three of right margin. The rows below are 3 + 7 +
  // 5.
  EXPECT_EQ(b->bytes_per_row, 4 * (2 + 2 + 3));
  EXPECT_EQ(b->rows, 15);
}

// Sizes the record's 16-bit fields cannot hold are refused before any
// allocation, like a bad model or an empty size.
TEST(FrameCreate, RefusesWhatItCannotHold) {
  // Side margins that are not a multiple of 32 would put the visible area off a word boundary.
  const KDL_MARGINS left16 = {32, 32, 16, 32}, right8 = {0, 0, 0, 8};
  struct Case { int w, h; const KDL_MARGINS* m; };
  const Case cases[] = {
      {100, 50, &left16}, {100, 50, &right8}, {100, 50, nullptr}, {0, 10, &kLib},
      {10, 0, &kLib},     {-5, 10, &kLib},    {10, -1, &kLib},
      {65472, 1, &kLib},   // row bits 65536
      {70000, 1, &kLib},   // width past 16 bits
      {10, 65472, &kLib},  // rows 65536
      {10, 65536, &kLib},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frame_create(c.w, c.h, c.m), nullptr) << c.w << "x" << c.h;
    // A single byte stands behind the pointer, so a refusal has to come before the rows are read;
    // frame_from_rows would otherwise run past it.
    uint8_t byte = 0;
    EXPECT_EQ(frame_wrap(c.w, c.h, c.m, &byte), nullptr) << c.w << "x" << c.h;
    EXPECT_EQ(frame_from_rows(c.w, c.h, c.m, &byte, 4), nullptr) << c.w << "x" << c.h;
  }
  // The largest that fits.
  FrameHolder big(frame_create(65440, 1, &kLib));
  ASSERT_NE(big.get(), nullptr);
  // 65440 pixels are exactly 2045 words, and 64 margin bits make 65504. One more word would give
  // 65536, which 16 bits cannot hold.
  EXPECT_EQ(big->bytes_per_row, 65504 / 8);
  FrameHolder tall(frame_create(1, 65471, &kLib));
  ASSERT_NE(tall.get(), nullptr);
  // 65471 + 64 = 65535, the largest 16-bit value.
  EXPECT_EQ(tall->rows, 65535);
}

// A refused size takes no memory at all: not a C_malloc call, not a pool object.
TEST(FrameCreate, RefusalAllocatesNothing) {
  FrameHolder warm(frame_create(8, 8, &kLib));  // pools hold a block already
  const int mallocs = host_script_counts()->mallocs;
  const int32_t live = mem_count_live(MEM_CAT_ALL);
  EXPECT_EQ(frame_create(65472, 10, &kLib), nullptr);
  EXPECT_EQ(frame_create(10, 65500, &kLib), nullptr);
  // 65535 pixels round up to 65536 bits before the margins are even added.
  EXPECT_EQ(frame_from_rows(65535, 2, &kLib, warm->data, 4), nullptr);
  EXPECT_EQ(host_script_counts()->mallocs, mallocs);
  EXPECT_EQ(mem_count_live(MEM_CAT_ALL), live);
}

// Memory refused at any step: null, and nothing left allocated.
TEST(FrameCreate, OutOfMemoryAtEveryStepLeavesNothing) {
  mem_tempip_destroy();  // fresh pool: every object needs the host
  mem_tempip_create();
  // Taken with a fresh, empty pool in place, the same state in which the loop below compares it.
  const int32_t live = mem_count_live(MEM_CAT_ALL);
  const int base = host_script_counts()->mallocs;
  KDL_FRAME* f = frame_create(3000, 300, &kLib);
  ASSERT_NE(f, nullptr);
  // The number of host allocations one successful create needs. The loop then starts refusing at
  // each of them in turn, so each step gets to be the first that fails.
  const int needed = host_script_counts()->mallocs - base;
  EXPECT_GE(needed, 1);
  frame_release(&f);
  mem_tempip_destroy();
  for (int k = 1; k <= needed; ++k) {
    // The pool is made before the script is set, so that its own creation is not what gets
    // refused.
    mem_tempip_create();
    const KDL_HOST_SCRIPT refuse = {k, -1, 1};
    host_script_set(&refuse);
    EXPECT_EQ(frame_create(3000, 300, &kLib), nullptr) << "refusing from call " << k;
    // Lifted before the next round, which has to create its pool again.
    host_script_set(nullptr);
    EXPECT_EQ(mem_count_live(MEM_CAT_ALL), live) << "refusing from call " << k;
    mem_tempip_destroy();
  }
  // The loop ends without a pool; this puts one back, as the test found it, for frame_env_teardown
  // to destroy.
  mem_tempip_create();
}

TEST(FrameWrap, DescribesCallerRowsAndLeavesThem) {
  // 24 bytes by 114 rows is the size of a 100 x 50 frame with the library margins. The pattern
  // shows whether the caller's rows were written to.
  std::vector<uint8_t> rows(24 * 114, 0x5A);
  EXPECT_EQ(frame_wrap(100, 50, &kLib, nullptr), nullptr);
  KDL_FRAME* f = frame_wrap(100, 50, &kLib, rows.data());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->owns_data, 0);
  EXPECT_EQ(f->data, rows.data());
  EXPECT_EQ(f->bytes_per_row, 24);
  // The record itself is given back and the pointer set to null; owns_data is 0, so the rows stay
  // with the vector.
  frame_release(&f);  // must not free the caller's rows
  EXPECT_EQ(f, nullptr);
  frame_release(&f);  // a second release does nothing
  frame_release(nullptr);
  EXPECT_EQ(rows[0], 0x5A);
}

TEST(FrameBand, MarginsInsideTheBand) {
  FrameHolder f(frame_create(100, 50, &kLib));
  struct Case { int first, count, top, bottom, height; };
  // Visible rows are 32 to 81. Rows 40 to 113 thus hold 82 - 40 = 42 visible rows and the full
  // bottom margin. A margin counts only in whole blocks of 32 rows: the band from 31 holds one
  // margin row, too few, so its top is 0 and all 20 rows count as height.
  const Case cases[] = {
      {0, 64, 32, 0, 32},    {40, 74, 0, 32, 42}, {0, 114, 32, 32, 50},
      {31, 20, 0, 0, 20},    {0, 20, 0, 0, 20},   {100, 14, 0, 0, 14},
  };
  for (const Case& c : cases) {
    FrameHolder b(frame_band(f.get(), c.first, c.count));
    ASSERT_NE(b.get(), nullptr) << c.first;
    // A band shares the rows of its frame, so it must not outlive it. Here each band ends with its
    // loop pass, before f.
    EXPECT_EQ(b->data, f->data + c.first * 24);
    EXPECT_EQ(b->rows, c.count);
    EXPECT_EQ(b->top, c.top) << c.first << "+" << c.count;
    EXPECT_EQ(b->bottom, c.bottom) << c.first << "+" << c.count;
    EXPECT_EQ(b->height, c.height) << c.first << "+" << c.count;
    EXPECT_EQ(b->owns_data, 0);
    EXPECT_EQ(b->bytes_per_row, 24);
    EXPECT_EQ(b->width, 100);
  }
  EXPECT_EQ(frame_band(f.get(), 100, 20), nullptr);  // 120 > 114
  EXPECT_EQ(frame_band(f.get(), 0, 0), nullptr);
  EXPECT_EQ(frame_band(f.get(), -1, 10), nullptr);
  EXPECT_EQ(frame_band(nullptr, 0, 10), nullptr);
}

// A band that lies inside a deep margin keeps a height within its rows
// (the margin inside the band is capped at the band).
TEST(FrameBand, BandInsideDeepMarginDoesNotWrap) {
  const KDL_MARGINS deep = {64, 64, 32, 32};
  FrameHolder f(frame_create(40, 10, &deep));
  // The frame has 64 + 10 + 64 = 138 rows. Steps of 7 and 9 do not line up with 32, so the bands
  // start and end at many different offsets within the margins.
  for (int first = 0; first < f->rows; first += 7) {
    for (int count = 1; first + count <= f->rows; count += 9) {
      FrameHolder b(frame_band(f.get(), first, count));
      ASSERT_NE(b.get(), nullptr);
      // The three parts must add up to the band exactly; a height that went below zero would wrap
      // in its unsigned field and break the sum.
      EXPECT_EQ(b->top + b->height + b->bottom, count) << first << "+" << count;
      EXPECT_EQ(b->top % 32, 0);
      EXPECT_EQ(b->bottom % 32, 0);
    }
  }
  // These 40 rows all lie in the 64-row top margin. One whole block of 32 counts as margin and the
  // other 8 rows become height.
  FrameHolder b(frame_band(f.get(), 0, 40));
  EXPECT_EQ(b->top, 32);
  EXPECT_EQ(b->height, 8);
}

TEST(FrameFill, ClearFillAndEmpty) {
  FrameHolder f(frame_create(70, 3, &kLib));
  // Fills the margins as well as the visible area, which is why the loop expects 0xFF in every
  // byte of the buffer.
  frame_fill(f.get());
  EXPECT_EQ(frame_is_empty(f.get()), 0);
  for (int i = 0; i < f->bytes_per_row * f->rows; ++i) ASSERT_EQ(f->data[i], 0xFF);
  frame_clear(f.get());
  EXPECT_EQ(frame_is_empty(f.get()), 1);
  frame_set_pixel(f.get(), 0, f->rows - 1, 1);  // a margin pixel counts
  EXPECT_EQ(frame_is_empty(f.get()), 0);
}

TEST(FrameClearOutside, MatchesOracleAndRefusesBadRectangles) {
  std::mt19937 rng(21);
  FrameHolder f(frame_create(75, 9, &kLib));
  // Width and height of the whole buffer in pixels. The rectangles are drawn from this range, so
  // their corners may also lie in the margins.
  const int W = 8 * f->bytes_per_row, H = f->rows;
  for (int trial = 0; trial < 300; ++trial) {
    randomize(f.get(), rng);
    std::vector<uint8_t> before(f->data, f->data + W / 8 * H);
    int r0 = int(rng() % H), r1 = int(rng() % H), c0 = int(rng() % W), c1 = int(rng() % W);
    // Reversed corners are refused, as checked at the end, so the random ones are put in order
    // first.
    if (r0 > r1) std::swap(r0, r1);
    if (c0 > c1) std::swap(c0, c1);
    ASSERT_EQ(frame_clear_outside(f.get(), uint16_t(r0), uint16_t(c0), uint16_t(r1),
                                  uint16_t(c1)),
              0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // The leftmost pixel is the top bit: x = 10 reads byte 1, shifted right by 7 - 2 = 5.
        int was = (before[size_t(y) * (W / 8) + x / 8] >> (7 - x % 8)) & 1;
        bool inside = y >= r0 && y <= r1 && x >= c0 && x <= c1;
        ASSERT_EQ(frame_get_pixel(f.get(), x, y), inside ? was : 0) << x << "," << y;
      }
  }
  randomize(f.get(), rng);
  std::vector<uint8_t> before(f->data, f->data + W / 8 * H);
  const uint16_t w = uint16_t(W), h = uint16_t(H);
  // The corners are inclusive, so the column count itself is already one too far; the next call
  // does the same with the rows.
  EXPECT_EQ(frame_clear_outside(f.get(), 0, 0, uint16_t(h - 1), w), -8);
  EXPECT_EQ(frame_clear_outside(f.get(), 0, 0, h, uint16_t(w - 1)), -8);
  // First row after last row, then first column after last column. The comparison below shows that
  // none of the four refused calls changed a byte.
  EXPECT_EQ(frame_clear_outside(f.get(), 5, 0, 4, 10), -8);
  EXPECT_EQ(frame_clear_outside(f.get(), 0, 11, 4, 10), -8);
  EXPECT_EQ(std::vector<uint8_t>(f->data, f->data + W / 8 * H), before);
  // The largest valid rectangle covers the whole buffer and leaves nothing to clear.
  EXPECT_EQ(frame_clear_outside(f.get(), 0, 0, uint16_t(h - 1), uint16_t(w - 1)), 0);
  EXPECT_EQ(std::vector<uint8_t>(f->data, f->data + W / 8 * H), before);
}

// Runs its tests once for each byte order. The order is engine-wide status, not part of a frame,
// so TearDown must put back 1, the value frame_env_setup expects and other tests rely on.
class InkBox : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { eng_status_set(STATUS_BYTE_ORDER, GetParam()); }
  void TearDown() override { eng_status_set(STATUS_BYTE_ORDER, 1); }
  // Sets visible pixel (x, y) the way frames hold it under this byte order.
  void set(KDL_FRAME* f, int x, int y) {
    if (GetParam() == 1) frame_set_pixel(f, f->left + x, f->top + y, 1);
    else set_word_pixel(f, f->left + x, f->top + y);
  }
};

TEST_P(InkBox, MatchesOracle) {
  std::mt19937 rng(31);
  FrameHolder f(frame_create(150, 40, &kLib));
  uint16_t box[4];
  frame_ink_bbox(f.get(), box);
  // An empty frame has no box; 65535 in all four places says so.
  for (uint16_t v : box) EXPECT_EQ(v, 65535);
  set(f.get(), 5, 7);
  frame_ink_bbox(f.get(), box);
  // The box is first row, last row, first column, last column, counted from the visible corner and
  // inclusive, so a single pixel gives equal pairs.
  EXPECT_EQ(box[0], 7);
  EXPECT_EQ(box[1], 7);
  EXPECT_EQ(box[2], 5);
  EXPECT_EQ(box[3], 5);
  for (int trial = 0; trial < 200; ++trial) {
    frame_clear(f.get());
    int n = 1 + int(rng() % 5);
    // Starts beyond both ends of the range, so that the first pixel sets all four. n is at least
    // 1, so these values never reach the comparison.
    int r0 = 1 << 20, r1 = -1, c0 = 1 << 20, c1 = -1;
    for (int i = 0; i < n; ++i) {
      int x = int(rng() % 150), y = int(rng() % 40);
      set(f.get(), x, y);
      r0 = std::min(r0, y), r1 = std::max(r1, y), c0 = std::min(c0, x), c1 = std::max(c1, x);
    }
    frame_ink_bbox(f.get(), box);
    ASSERT_EQ(box[0], r0);
    ASSERT_EQ(box[1], r1);
    ASSERT_EQ(box[2], c0);
    ASSERT_EQ(box[3], c1);
  }
}

INSTANTIATE_TEST_SUITE_P(ByteOrder, InkBox, ::testing::Values(0, 1));

TEST(FrameSwap, SwapsVisibleRowsOnly) {
  std::mt19937 rng(41);
  FrameHolder f(frame_create(64, 4, &kLib));
  randomize(f.get(), rng);
  std::vector<uint8_t> before(f->data, f->data + f->bytes_per_row * f->rows);
  frame_swap_bytes(f.get());
  for (int r = 0; r < f->rows; ++r)
    for (int b = 0; b < f->bytes_per_row; ++b) {
      size_t i = size_t(r) * f->bytes_per_row + b;
      bool visible = r >= 32 && r < 36;
      // Mirrors the byte within its group of four: i = 5 comes from 4 + (3 - 1) = 6. Only the row
      // decides, so the side margins of visible rows are swapped too.
      size_t j = visible ? (i & ~size_t(3)) + (3 - (i & 3)) : i;
      ASSERT_EQ(f->data[i], before[j]) << r << " " << b;
    }
  // Reversing a word twice gives it back, so a second call must restore the frame.
  frame_swap_bytes(f.get());
  EXPECT_EQ(std::vector<uint8_t>(f->data, f->data + f->bytes_per_row * f->rows), before);
}

TEST(FrameBorder, FillAndClearTouchOnlyTheBorder) {
  std::mt19937 rng(51);
  // Width 96 fills its words exactly, while 100, 1 and 33 leave padding after the last pixel. That
  // padding counts as border.
  for (int width : {100, 96, 1, 33}) {
    FrameHolder f(frame_create(width, 6, &kLib));
    randomize(f.get(), rng);
    std::vector<uint8_t> before(f->data, f->data + f->bytes_per_row * f->rows);
    auto visible = [&](int x, int y) {
      return y >= f->top && y < f->top + f->height && x >= f->left && x < f->left + width;
    };
    // The frame is not randomized again between the two values. The visible pixels must still
    // match the first copy after both calls, and the second call has to clear what the first one
    // set.
    for (int value : {1, 0}) {
      frame_fill_border(f.get(), value);
      for (int y = 0; y < f->rows; ++y)
        for (int x = 0; x < 8 * f->bytes_per_row; ++x) {
          int was = (before[size_t(y) * f->bytes_per_row + x / 8] >> (7 - x % 8)) & 1;
          ASSERT_EQ(frame_get_pixel(f.get(), x, y), visible(x, y) ? was : value)
              << "width " << width << " value " << value << " at " << x << "," << y;
        }
    }
  }
}

TEST(FrameMargins, GrowThenShrinkRestoresHeader) {
  const KDL_MARGINS m = {64, 64, 64, 64};
  FrameHolder f(frame_create(90, 30, &m));
  // Takes rows 40 to 99 of 158. Growing by 32 rows each way gives rows 8 to 131, still inside the
  // parent's buffer; a band closer to its edge would reach outside.
  FrameHolder b(frame_band(f.get(), 40, 60));
  // A copy of the record, not of the rows, to compare the header against.
  KDL_FRAME before = *b.get();
  frame_grow_margins(b.get());
  EXPECT_EQ(b->top, before.top + 32);
  EXPECT_EQ(b->left, before.left + 32);
  EXPECT_EQ(b->rows, before.rows + 64);
  // Back by 32 rows and by 4 bytes, which are 32 pixels. Together with the larger top and left,
  // the visible area stays where it was in memory.
  EXPECT_EQ(b->data, before.data - 32 * before.bytes_per_row - 4);
  EXPECT_EQ(b->bytes_per_row, before.bytes_per_row);
  // Visible pixel (0, 0) is the same byte either way.
  EXPECT_EQ(b->data + size_t(b->top) * b->bytes_per_row + b->left / 8,
            before.data + size_t(before.top) * before.bytes_per_row + before.left / 8);
  frame_shrink_margins(b.get());
  EXPECT_EQ(std::memcmp(b.get(), &before, sizeof before), 0);
}

TEST(FrameCopy, FromRowsCopiesWholeWords) {
  std::mt19937 rng(61);
  const int width = 45, height = 5, src_bpr = 11;
  // 45 pixels need two words, so 8 bytes are read per row. The last row has only those 8, not the
  // full step of 11, and reading more would pass the end. The step also shows that source rows
  // need not start on a word boundary.
  std::vector<uint8_t> src(size_t(src_bpr) * (height - 1) + 8);
  for (auto& b : src) b = uint8_t(rng());
  FrameHolder f(frame_from_rows(width, height, &kLib, src.data(), src_bpr));
  ASSERT_NE(f.get(), nullptr);
  EXPECT_EQ(f->owns_data, 1);
  for (int y = 0; y < f->rows; ++y)
    for (int b = 0; b < f->bytes_per_row; ++b) {
      bool copied = y >= 32 && y < 32 + height && b >= 4 && b < 12;
      // Whole words are copied, so the bits after pixel 44 arrive as they are in the source, not
      // cleared.
      uint8_t want = copied ? src[size_t(y - 32) * src_bpr + b - 4] : 0;
      ASSERT_EQ(f->data[size_t(y) * f->bytes_per_row + b], want) << y << " " << b;
    }
}

TEST(FrameCopy, FromBitsIsByteAligned) {
  std::mt19937 rng(71);
  FrameHolder src(frame_create(120, 20, &kLib));
  randomize(src.get(), rng);
  // Asks for 10 pixels from column 13. The copy starts at the byte boundary, column 8, and comes
  // back 24 wide, so the wanted pixels begin at column 13 - 8 = 5.
  FrameHolder c(frame_from_bits(src.get(), 13, 2, 10, 4, &kLib));
  ASSERT_NE(c.get(), nullptr);
  EXPECT_EQ(c->width, 24);
  EXPECT_EQ(c->height, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 24; ++x)
      ASSERT_EQ(frame_pixel(c.get(), x, y), frame_pixel(src.get(), 8 + x, 2 + y));
  EXPECT_EQ(frame_pixel(c.get(), 5, 0), frame_pixel(src.get(), 13, 2));
  // Around the copied bytes the new frame is clear.
  for (int y = 0; y < c->rows; ++y)
    for (int x = 0; x < 8 * c->bytes_per_row; ++x) {
      if (y < c->top || y >= c->top + 4 || x < c->left || x >= c->left + 24) {
        ASSERT_EQ(frame_get_pixel(c.get(), x, y), 0);
      }
    }
  // An area that would run out of the source's rows is refused.
  EXPECT_EQ(frame_from_bits(src.get(), 0, 40, 10, 20, &kLib), nullptr);
  // A row has 192 bits. Column 160 plus the left margin of 32 is already the end of the row.
  EXPECT_EQ(frame_from_bits(src.get(), 8 * src->bytes_per_row - 32, 0, 64, 1, &kLib), nullptr);
  EXPECT_EQ(frame_from_bits(src.get(), 0, 0, 0, 1, &kLib), nullptr);
}

TEST(FramePixels, SetGetAndLines) {
  FrameHolder f(frame_create(64, 4, &kLib));
  frame_set_pixel(f.get(), 35, 33, 1);
  // x = 35 is byte 4, bit 3 from the left: 0x80 >> 3 = 0x10. Less the margins of 32, it is visible
  // pixel (3, 1).
  EXPECT_EQ(f->data[33 * f->bytes_per_row + 4], 0x10);
  EXPECT_EQ(frame_get_pixel(f.get(), 35, 33), 1);
  EXPECT_EQ(frame_pixel(f.get(), 3, 1), 1);
  frame_set_pixel(f.get(), 35, 33, 0);
  EXPECT_EQ(frame_is_empty(f.get()), 1);
  frame_hline(f.get(), 30, 20, 32);  // reversed: nothing
  EXPECT_EQ(frame_is_empty(f.get()), 1);
  // Both ends are inclusive and count from the buffer's edge, so this line starts in the left
  // margin.
  frame_hline(f.get(), 3, 60, 32);
  for (int x = 0; x < 8 * f->bytes_per_row; ++x)
    ASSERT_EQ(frame_get_pixel(f.get(), x, 32), x >= 3 && x <= 60 ? 1 : 0);
  EXPECT_EQ(frame_init(), 0);
}

}  // namespace
