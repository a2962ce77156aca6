// split_page.h: a page buffer for the blob-class, top-band and split
// tests (32 reserve rows above and below the rows, installed as the
// current page) and a reduction by "any pixel set" as the level frames.
#pragma once
#include <api/page.h>
#include <core/frame.h>

#include <cstdint>
#include <vector>

struct TestPage {
  int bpr, height, width;
  std::vector<uint8_t> buffer;
  // Installs itself as eng_page_image / eng_page_info.
  TestPage(int width, int rows, int xdpi, int ydpi);
  uint8_t* first_row() { return buffer.data() + size_t(32) * size_t(bpr); }
  // Pixels inside the page only.
  void fill(int x0, int y0, int x1, int y1, int v = 1);
  void set(int x, int y, int v = 1);
  int get(int x, int y) const;
};

// A level frame: pixel (x / fx, y / fy) set when any page pixel is; full
// row width (bpr x 8) and the height rounded up to 32, over the factors.
KDL_FRAME* reduce_any(const TestPage& page, int fx, int fy);
