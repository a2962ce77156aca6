// Test environment of the blob-class, top-band and page-split tests: the
// scripted host, the pools, statuses and values, the element sets, the
// halving tables and the run tools.
#include "split_page.h"

#include "page_support.h"

namespace {

// Registered during static initialization, so the environment is in place before main starts the
// tests.
const auto* env =
    page_env_register({PAGE_ENV_VALUES | PAGE_ENV_CHAIN | PAGE_ENV_LUT | PAGE_ENV_BAND_FRAMES});

}  // namespace

// The globals keep raw pointers into buffer, so the object must outlive their use. Rows are padded
// to 32 bits: width 2200 gives bpr 276.
TestPage::TestPage(int width, int rows, int xdpi, int ydpi)
    : bpr((width + 31) / 32 * 4), height(rows),
      buffer(size_t(bpr) * size_t(rows + 64), 0) {
  this->width = width;
  eng_page_info.x_dpi = xdpi;
  eng_page_info.y_dpi = ydpi;
  eng_page_info.height = rows;
  eng_page_info.bpr_width = width;
  eng_page_info.buffer_size = int32_t(buffer.size());
  eng_page_info.buffer = buffer.data();
  eng_page_info.deskew = 0;
  KDL_PAGE_IMAGE& p = eng_page_image;
  p = {};
  p.data = first_row();
  p.end = first_row() + size_t(bpr) * size_t(rows);
  // With row at the end and more 0, the page counts as fully arrived.
  p.row = p.end;
  p.rows = rows;
  p.bpr = bpr;
  p.width = width;
  p.more = 0;
  p.phase = PAGE_PHASE_DONE;
  p.depth = 1;
}

void TestPage::fill(int x0, int y0, int x1, int y1, int v) {
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) set(x, y, v);
}

// Pixels outside the page are dropped, so fill may overrun the edges. The leftmost pixel is the
// high bit: x = 10 is mask 0x20 of byte 1.
void TestPage::set(int x, int y, int v) {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  uint8_t& b = first_row()[size_t(y) * size_t(bpr) + size_t(x >> 3)];
  const uint8_t bit = uint8_t(0x80 >> (x & 7));
  b = v ? uint8_t(b | bit) : uint8_t(b & ~bit);
}

// Unlike set, this has no bounds check.
int TestPage::get(int x, int y) const {
  return (buffer[size_t(32 + y) * size_t(bpr) + size_t(x >> 3)] >> (7 - (x & 7))) & 1;
}

KDL_FRAME* reduce_any(const TestPage& page, int fx, int fy) {
  // For 2200 x 1700 and factors of 8 this gives 276 x 216.
  const int w = page.bpr * 8 / fx;
  const int h = (page.height + 31) / 32 * 32 / fy;
  KDL_FRAME* f = frame_create(w, h, &FRAME_MARGINS_LIB);
  if (!f) return nullptr;
  // Set pixels are only ever added, which makes the "any" rule; the bounds test drops remainders
  // when a factor does not divide evenly.
  for (int y = 0; y < page.height; ++y)
    for (int x = 0; x < page.width; ++x)
      if (page.get(x, y) && x / fx < w && y / fy < h)
        frame_set_pixel(f, f->left + x / fx, f->top + y / fy, 1);
  return f;
}
