// Whole-page helpers: row and column doubling, the library word order.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/page.h"
#include "core/values.h"
#include "page/decode.h"

namespace {

// Checks row doubling, column doubling and the word-order switch on small synthetic pages. A
// CurrentPage points the global page records at its own buffer; the helpers take no arguments and
// work on those globals, and the tests read the result back from buf. Its destructor clears the
// records, so two must not be alive at once.
struct CurrentPage {
  std::vector<uint8_t> buf;
  CurrentPage(int width, int rows, int bpr, int capacity_rows) {
    // Sized by capacity_rows, not rows, so row doubling has room to grow in place.
    buf.assign(static_cast<size_t>(bpr) * capacity_rows, 0);
    eng_page_image = KDL_PAGE_IMAGE{};
    eng_page_image.data = buf.data();
    eng_page_image.rows = rows;
    eng_page_image.bpr = bpr;
    eng_page_image.width = width;
    eng_page_image.end = buf.data() + static_cast<size_t>(rows) * bpr;
    eng_page_info.height = rows;
  }
  ~CurrentPage() {
    // The records point into buf, which is freed right after this body.
    eng_page_image = KDL_PAGE_IMAGE{};
    eng_page_info = KDL_PAGE_INFO{};
  }
};

TEST(PageDouble, RowsOfATwoRowPageBecomeR0R0R1R1) {
  CurrentPage pg(32, 2, 4, 4);
  const uint8_t r0[4] = {1, 2, 3, 4}, r1[4] = {5, 6, 7, 8};
  std::memcpy(pg.buf.data(), r0, 4);
  std::memcpy(pg.buf.data() + 4, r1, 4);
  EXPECT_EQ(prep_double_rows(), 1);
  EXPECT_EQ(eng_page_image.rows, 4);
  EXPECT_EQ(eng_page_info.height, 4);
  EXPECT_EQ(eng_page_image.end, pg.buf.data() + 16);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(pg.buf[i], r0[i]);
    EXPECT_EQ(pg.buf[4 + i], r0[i]);
    EXPECT_EQ(pg.buf[8 + i], r1[i]);
    EXPECT_EQ(pg.buf[12 + i], r1[i]);
  }
}

TEST(PageDouble, RowsOfALongerPageAgainstASlowCopy) {
  const int rows = 37, bpr = 8;
  CurrentPage pg(64, rows, bpr, 2 * rows);
  for (int i = 0; i < rows * bpr; i++) pg.buf[i] = static_cast<uint8_t>(i * 7 + 3);
  // Built before the call, because doubling overwrites the source rows.
  std::vector<uint8_t> want(static_cast<size_t>(2 * rows * bpr));
  for (int r = 0; r < 2 * rows; r++)
    std::memcpy(&want[r * bpr], &pg.buf[(r / 2) * bpr], bpr);
  prep_double_rows();
  EXPECT_EQ(std::memcmp(pg.buf.data(), want.data(), want.size()), 0);
}

TEST(PageDouble, ColumnsDoubleEveryPixel) {
  const int rows = 3, bpr = 8;  // 32 pixels of image in the left half
  CurrentPage pg(32, rows, bpr, rows);
  // The right half stays blank as room for the doubled pixels.
  for (int i = 0; i < rows * bpr; i++) pg.buf[i] = i % bpr < bpr / 2 ? static_cast<uint8_t>(i * 37 + 11) : 0;
  std::vector<uint8_t> before = pg.buf;
  EXPECT_EQ(prep_double_columns(), 1);
  EXPECT_EQ(eng_page_image.width, 64);
  for (int r = 0; r < rows; r++)
    for (int x = 0; x < 64; x++) {
      int src = x / 2;
      // The leftmost pixel is the top bit: x 19 comes from pixel 9, which is byte 1, bit 6.
      int want = before[r * bpr + src / 8] >> (7 - src % 8) & 1;
      int got = pg.buf[r * bpr + x / 8] >> (7 - x % 8) & 1;
      ASSERT_EQ(got, want) << "row " << r << " x " << x;
    }
}

TEST(PageOrder, LibraryOrderSwapsWordsAndBackOnlyForStatus16) {
  CurrentPage pg(64, 2, 8, 2);
  for (int i = 0; i < 16; i++) pg.buf[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> before = pg.buf;
  int32_t order = eng_status_get(16);
  if (order == 1) {
    prep_page_to_lib_order();
    // Byte i holds i, so reversing each 4-byte word puts 3 first and starts the next word with 7.
    EXPECT_EQ(pg.buf[0], 3);
    EXPECT_EQ(pg.buf[3], 0);
    EXPECT_EQ(pg.buf[4], 7);
    prep_page_from_lib_order();
  } else {
    prep_page_to_lib_order();
    EXPECT_EQ(pg.buf, before);
    prep_page_from_lib_order();
  }
  // Whatever the status, the round trip must restore every byte.
  EXPECT_EQ(pg.buf, before);
}

}  // namespace
