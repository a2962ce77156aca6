// sample.cpp: drawing the demo's sample page.
//
//   demo_sample_page; the drawing helpers (a byte a pixel) and the turn
//   into packed rows
#include "sample.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The upright page, one byte a pixel, 1 black.
struct canvas {
  int w, h;
  uint8_t* px;
};

// A small fixed generator, so the page is the same on every machine.
struct lcg {
  uint32_t s;
  uint32_t next() {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  }
  int below(int n) { return n > 0 ? int(next() % uint32_t(n)) : 0; }
};

void fill(canvas* c, int x0, int y0, int x1, int y1) {  // half-open box, clipped
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > c->w) x1 = c->w;
  if (y1 > c->h) y1 = c->h;
  for (int y = y0; y < y1; y++)
    if (x1 > x0) std::memset(c->px + size_t(y) * c->w + x0, 1, size_t(x1 - x0));
}

// One text line of words from x0 to x1 with its baseline at `base`; s is
// the scale (pixels of a 300 dpi point). The last line of a paragraph
// stops short.
void text_line(canvas* c, lcg* r, int x0, int x1, int base, double s, bool last) {
  const int xh = int(20 * s), asc = int(29 * s), desc = int(8 * s);
  const int stroke = int(3.0 * s) > 1 ? int(3.0 * s) : 1;
  const int end = last ? x0 + (x1 - x0) * (40 + r->below(40)) / 100 : x1;
  int x = x0;
  while (x < end) {
    const int letters = 2 + r->below(8);
    int wx = x;
    for (int i = 0; i < letters; i++) {
      const int lw = int((9 + r->below(7)) * s);
      if (wx + lw > end) break;
      const int kind = r->below(10);
      int top = base - xh, bottom = base;
      if (kind < 2) top = base - asc;          // ascender
      else if (kind == 2) bottom = base + desc;  // descender
      // A letter: two stems and a bar, so the block has holes as letters do.
      fill(c, wx, top, wx + stroke, bottom);
      fill(c, wx + lw - stroke, base - xh, wx + lw, kind == 2 ? bottom : base);
      fill(c, wx, base - xh, wx + lw, base - xh + stroke);
      if (r->below(2)) fill(c, wx, base - stroke, wx + lw, base);
      wx += lw + int(3 * s);
    }
    x = wx + int((10 + r->below(8)) * s);
  }
}

// Paragraphs of text lines in a column from y0 to y1.
void text_column(canvas* c, lcg* r, int x0, int x1, int y0, int y1, double s) {
  const int pitch = int(50 * s);
  int base = y0 + int(29 * s);
  int in_para = 0, para_len = 4 + r->below(6);
  while (base + int(8 * s) < y1) {
    const bool last = ++in_para == para_len;
    text_line(c, r, x0 + (in_para == 1 ? int(40 * s) : 0), x1, base, s, last);
    base += pitch;
    if (last) {
      base += pitch / 2;
      in_para = 0;
      para_len = 4 + r->below(6);
    }
  }
}

// A heading of large letter blocks.
void heading(canvas* c, lcg* r, int x0, int x1, int base, double s) {
  const int cap = int(60 * s), stroke = int(9 * s) > 1 ? int(9 * s) : 1;
  int x = x0;
  for (int word = 0; word < 3; word++) {
    const int letters = 4 + r->below(4);
    for (int i = 0; i < letters && x < x1; i++) {
      const int lw = int((34 + r->below(14)) * s);
      fill(c, x, base - cap, x + stroke, base);
      fill(c, x + lw - stroke, base - cap, x + lw, base);
      fill(c, x, base - cap, x + lw, base - cap + stroke);
      fill(c, x, base - cap / 2, x + lw, base - cap / 2 + stroke);
      x += lw + int(10 * s);
    }
    x += int(40 * s);
  }
}

// A ruled table: rules round the cells, a short word in each.
void table(canvas* c, lcg* r, int x0, int x1, int y0, int rows, int cols, double s) {
  const int rule = int(3 * s) > 1 ? int(3 * s) : 1;
  const int row_h = int(70 * s);
  const int y1 = y0 + rows * row_h;
  for (int i = 0; i <= rows; i++) fill(c, x0, y0 + i * row_h, x1 + rule, y0 + i * row_h + rule);
  for (int j = 0; j <= cols; j++) {
    const int x = x0 + (x1 - x0) * j / cols;
    fill(c, x, y0, x + rule, y1 + rule);
  }
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < cols; j++) {
      const int cx0 = x0 + (x1 - x0) * j / cols + int(20 * s);
      const int cx1 = cx0 + int((80 + r->below(100)) * s);
      text_line(c, r, cx0, cx1 < x0 + (x1 - x0) * (j + 1) / cols ? cx1 : cx1 - int(40 * s),
                y0 + i * row_h + int(48 * s), s, false);
    }
}

// A halftone picture: a shaded disc on a graded ground, dithered by a
// 4 x 4 ordered matrix, with a frame.
void picture(canvas* c, int x0, int y0, int x1, int y1, double s) {
  static const int kOrder[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  const double cx = (x0 + x1) / 2.0, cy = (y0 + y1) / 2.0;
  const double rad = (y1 - y0) * 0.35;
  const int cell = int(2 * s) > 1 ? int(2 * s) : 1;
  for (int y = y0; y < y1 && y < c->h; y++)
    for (int x = x0; x < x1 && x < c->w; x++) {
      const double dx = x - cx, dy = y - cy;
      double level = 0.25 + 0.5 * double(x - x0) / double(x1 - x0);
      if (dx * dx + dy * dy < rad * rad) level = 0.9 - 0.6 * std::sqrt(dx * dx + dy * dy) / rad;
      const int t = kOrder[(y / cell) & 3][(x / cell) & 3];
      if (level * 16 > t + 0.5) c->px[size_t(y) * c->w + x] = 1;
    }
  const int f = int(4 * s) > 1 ? int(4 * s) : 1;
  fill(c, x0, y0, x1, y0 + f);
  fill(c, x0, y1 - f, x1, y1);
  fill(c, x0, y0, x0 + f, y1);
  fill(c, x1 - f, y0, x1, y1);
}

}  // namespace

int demo_sample_page(int dpi, double skew_degrees, int pages, DEMO_PBM* out) {
  if (!out) return DEMO_PBM_E_MEMORY;
  *out = DEMO_PBM{};
  if (dpi < 75 || dpi > 600 || pages < 1 || pages > 2) return DEMO_PBM_E_SIZE;
  const double s = dpi / 300.0;
  const int page_w = int(8.27 * dpi + 0.5);
  canvas c;
  c.w = page_w * pages;
  c.h = int(11.69 * dpi + 0.5);
  c.px = static_cast<uint8_t*>(std::calloc(size_t(c.w) * size_t(c.h), 1));
  if (!c.px) return DEMO_PBM_E_MEMORY;
  lcg r{20260101u};

  for (int k = 0; k < pages; k++) {
    const int x0 = k * page_w;
    const int margin = int(250 * s), gutter = int(110 * s);
    const int left0 = x0 + margin, right1 = x0 + page_w - margin;
    const int mid = x0 + page_w / 2;
    heading(&c, &r, left0, right1, margin + int(70 * s), s);
    const int body = margin + int(170 * s);
    const int table_top = c.h - margin - int(8 * 70 * s) - int(40 * s);
    // Left column: text down to the table.
    text_column(&c, &r, left0, mid - gutter / 2, body, table_top - int(60 * s), s);
    // Right column: the picture, then text.
    const int pic_bottom = body + int(620 * s);
    picture(&c, mid + gutter / 2, body, right1, pic_bottom, s);
    text_column(&c, &r, mid + gutter / 2, right1, pic_bottom + int(60 * s), table_top - int(60 * s), s);
    // The table across both columns.
    table(&c, &r, left0, right1, table_top, 8, 4, s);
  }

  // Turned into packed rows: every page pixel takes the upright pixel it
  // came from (nearest), a positive angle making lines rise to the right.
  DEMO_PBM img{};
  img.width = c.w;
  img.height = c.h;
  img.stride = (c.w + 7) / 8;
  img.rows = static_cast<uint8_t*>(std::calloc(size_t(img.stride) * size_t(img.height), 1));
  if (!img.rows) {
    std::free(c.px);
    return DEMO_PBM_E_MEMORY;
  }
  const double a = skew_degrees * M_PI / 180.0;
  const double ca = std::cos(a), sa = std::sin(a);
  const double cx = c.w / 2.0, cy = c.h / 2.0;
  for (int y = 0; y < c.h; y++) {
    uint8_t* row = img.rows + size_t(y) * img.stride;
    const double dy = y + 0.5 - cy;
    for (int x = 0; x < c.w; x++) {
      const double dx = x + 0.5 - cx;
      // Image y grows downward: a counter-clockwise turn on paper.
      const int sx = int(std::floor(cx + dx * ca - dy * sa));
      const int sy = int(std::floor(cy + dx * sa + dy * ca));
      if (sx >= 0 && sy >= 0 && sx < c.w && sy < c.h && c.px[size_t(sy) * c.w + sx])
        row[x >> 3] = uint8_t(row[x >> 3] | (0x80 >> (x & 7)));
    }
  }
  std::free(c.px);
  *out = img;
  return DEMO_PBM_OK;
}
