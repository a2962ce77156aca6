// A page buffer for the page tests: the page rows between 32 reserve rows
// above and below (and room for the rounded rows of a turn), installed as
// the current page (eng_page_image, eng_page_info).
#pragma once
#include <api/page.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

// The test host's allocation cap (blocks above it are refused) and its
// interaction counts by code.
extern size_t test_host_cap;
extern int test_host_interacts[8];

struct TestPage {
  int width, rows, bpr, capacity_rows;
  std::vector<uint8_t> buf;

  // capacity_rows: rows the buffer holds between the reserves (at least rows).
  TestPage(int w, int h, int x_dpi = 300, int y_dpi = 300, int bpr_bytes = 0, int capacity = 0)
      : width(w), rows(h), bpr(bpr_bytes ? bpr_bytes : (w + 31) / 32 * 4),
        capacity_rows(capacity > h ? capacity : h) {
    buf.assign(size_t(bpr) * size_t(capacity_rows + 64), 0);
    install(x_dpi, y_dpi);
  }

  void install(int x_dpi, int y_dpi) {
    eng_page_image = KDL_PAGE_IMAGE{};
    eng_page_image.data = first();
    eng_page_image.rows = rows;
    eng_page_image.bpr = bpr;
    eng_page_image.width = width;
    eng_page_image.end = first() + size_t(rows) * bpr;
    eng_page_image.row = eng_page_image.end;
    eng_page_image.x_origin = 11;
    eng_page_image.y_origin = 22;
    eng_page_info = KDL_PAGE_INFO{};
    eng_page_info.x_dpi = x_dpi;
    eng_page_info.y_dpi = y_dpi;
    eng_page_info.height = rows;
    eng_page_info.bpr_width = width;
    eng_page_info.buffer = buf.data();
    eng_page_info.buffer_size = int32_t(buf.size());
  }

  uint8_t* first() { return buf.data() + size_t(bpr) * 32; }
  uint8_t* row(int y) { return first() + size_t(y) * bpr; }
  bool get(int x, int y) { return (row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
  void set(int x, int y, bool v = true) {
    uint8_t& b = row(y)[x >> 3];
    const uint8_t m = uint8_t(0x80 >> (x & 7));
    b = v ? uint8_t(b | m) : uint8_t(b & ~m);
  }
  void box(int x0, int y0, int x1, int y1) {  // inclusive corners, clipped
    for (int y = y0 < 0 ? 0 : y0; y <= y1 && y < rows; y++)
      for (int x = x0 < 0 ? 0 : x0; x <= x1 && x < width; x++) set(x, y);
  }
  void random_fill(uint32_t seed, int percent) {
    std::mt19937 rng(seed);
    for (int y = 0; y < rows; y++)
      for (int x = 0; x < width; x++)
        if (int(rng() % 100) < percent) set(x, y);
  }
  long ink() {
    long n = 0;
    for (int y = 0; y < rows; y++)
      for (int x = 0; x < width; x++) n += get(x, y);
    return n;
  }
  // Copies of the page rows and of the whole buffer.
  std::vector<uint8_t> rows_copy() { return {first(), first() + size_t(rows) * bpr}; }
};
