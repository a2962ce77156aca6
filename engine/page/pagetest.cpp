// pagetest.cpp: negative-page and speckle-noise tests of the whole page.
//
//   negative page:  prep_negative_test
//   speckle noise:  prep_noise_test and its tile pieces
#include "page/pagetest.h"

#include <cstring>

#include "api/page.h"
#include "core/cc.h"
#include "core/frame.h"
#include "core/mem.h"
#include "core/morph.h"
#include "core/selem.h"
#include "core/values.h"
#include "pixmill/frames.h"

namespace {

constexpr uint32_t kStatusNegative = 13;
constexpr int kMaxTiles = 10;
constexpr KDL_MARGINS kNoMargins = {0, 0, 0, 0};

int round_up(int v, int m) { return (v + m - 1) / m * m; }

// floor(log2(v)) for v >= 1, 0 below.
int floor_log2(int v) {
  int s = 0;
  while (v > 1) {
    v >>= 1;
    s++;
  }
  return s;
}

// 1 when the mask holds a set pixel in visible columns x0 .. x1, rows
// y0 .. y1 (clipped to the visible area).
int mask_has_ink(const KDL_FRAME* mask, int x0, int x1, int y0, int y1) {
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 >= mask->width) x1 = mask->width - 1;
  if (y1 >= mask->height) y1 = mask->height - 1;
  if (x0 > x1 || y0 > y1) return 0;
  const uint16_t end = static_cast<uint16_t>(mask->left + x1 + 1);
  for (int y = y0; y <= y1; y++) {
    const uint8_t* row = mask->data + size_t(mask->top + y) * mask->bytes_per_row;
    uint16_t pos = static_cast<uint16_t>(mask->left + x0);
    if (bitrow_next_set(row, &pos, end) >= 0) return 1;
  }
  return 0;
}

// The closing element for the page's resolution.
KDL_SELEM* noise_element(int32_t x_dpi, int32_t y_dpi) {
  if (x_dpi > 350 && y_dpi > 350) return selem_box6;
  if (x_dpi > 250 && y_dpi > 250) return selem_box5;
  if (x_dpi > 150 && y_dpi > 150) return selem_box3;
  return selem_box2;
}

// Verdicts of one tile.
enum { TILE_NOISY = 1, TILE_PLAIN = 0, TILE_CLEAN_PAGE = -1 };

struct NOISE_SUMS {
  uint32_t sum1;  // closed components over the tiles so far
  uint32_t sum3;  // line-shaped closed components
};

// Judges one tile of the page at (x, y). TILE_CLEAN_PAGE ends the test with
// "not noisy" (also when memory is short: no verdict without evidence).
int noise_tile(const KDL_PAGE_IMAGE& page, int x, int y, int tw, int th, int32_t xres,
               int32_t yres, KDL_SELEM* element, NOISE_SUMS* sums) {
  int verdict = TILE_CLEAN_PAGE;
  KDL_FRAME* tile = frame_from_rows(tw, th, &FRAME_MARGINS_LIB,
                                    page.data + size_t(y) * size_t(page.bpr) + size_t(x) / 8,
                                    page.bpr);
  KDL_FRAME* closed = nullptr;
  KDL_CC_LIST* specks = nullptr;
  KDL_CC_LIST* blobs = nullptr;
  KDL_CC_LIST* lines = nullptr;
  do {
    if (!tile) break;
    specks = cc_list_on_frame(tile, nullptr, 1);
    if (!specks || cc_list_collect(specks) != 1 || cc_list_measure(specks) != 0) break;
    const uint32_t c0 = specks->count;
    // A quarter-inch object is no speck.
    const KDL_CC_STAT* biggest[3] = {&specks->largest_area, &specks->widest, &specks->tallest};
    bool large = false;
    for (const KDL_CC_STAT* s : biggest)
      if (100ull * s->f.v[CC_KEY_WIDTH] > 25ull * uint32_t(xres) ||
          100ull * s->f.v[CC_KEY_HEIGHT] > 25ull * uint32_t(yres))
        large = true;
    if (large) break;
    closed = frame_create(tw, th, &FRAME_MARGINS_LIB);
    if (!closed || frame_close(tile, closed, element) != 0) break;
    blobs = cc_list_on_frame(closed, nullptr, 1);
    if (!blobs || cc_list_collect(blobs) != 1) break;
    const uint32_t c1 = blobs->count;
    sums->sum1 += c1;
    if (3ull * c0 > 5ull * c1) {
      verdict = TILE_NOISY;
    } else if (10ull * c1 > 8ull * c0) {
      break;  // separate marks such as characters
    } else {
      verdict = TILE_PLAIN;
    }
    // Line test: closed blobs shaped like text lines.
    KDL_CC_FEATURES minimum{};
    minimum.v[CC_KEY_HEIGHT] = uint32_t(yres / 30);
    minimum.v[CC_KEY_ASPECT] = uint32_t(240 * int64_t(xres) / yres);
    minimum.v[CC_KEY_DENSITY] = 25;
    uint32_t c3 = 0;
    if (c1 > 0) {
      lines = cc_list_filter(blobs, &minimum, nullptr);
      if (!lines) {
        verdict = TILE_CLEAN_PAGE;
        break;
      }
      c3 = lines->count;
    }
    sums->sum3 += c3;
    if (c3 >= 2 || 8ull * sums->sum3 >= sums->sum1) verdict = TILE_CLEAN_PAGE;
  } while (false);
  cc_list_free(lines);
  cc_list_free(blobs);
  cc_list_free(specks);
  frame_release(&closed);
  frame_release(&tile);
  return verdict;
}

}  // namespace

int prep_negative_test(const KDL_PAGE_IMAGE* page, int16_t* flag) {
  if (!page || !page->data || page->bpr <= 0 || page->rows <= 0) return -2;
  KDL_FRAME* view = frame_wrap(page->bpr * 8, page->rows, &kNoMargins, page->data);
  if (!view) return -2;
  const uint64_t count = uint64_t(uint32_t(frame_count_black(view)));
  const uint64_t area = uint64_t(uint32_t(page->width)) * uint64_t(uint32_t(page->rows));
  const int16_t negative = 2 * count > area ? 1 : 0;
  if (flag) *flag = negative;
  eng_status_set(kStatusNegative, negative);
  frame_release(&view);
  return 0;
}

int prep_noise_test(const KDL_FRAME* picture_mask) {
  const KDL_PAGE_IMAGE& page = eng_page_image;
  const int32_t xres = eng_page_info.x_dpi, yres = eng_page_info.y_dpi;
  if (xres <= 0 || yres <= 0 || !page.data || page.bpr <= 0 || page.width <= 0 ||
      page.rows <= 0 || page.width > page.bpr * 8)
    return 0;
  const int tw = round_up(xres, 64), th = round_up(yres, 64);
  const int W = round_up(page.width, 32), H = round_up(page.rows, 32);
  const bool tile_margin_x = W > 3 * tw, tile_margin_y = H > 3 * th;
  const int mx = tile_margin_x ? tw : 64, my = tile_margin_y ? th : 64;
  const int usable_w = W - 2 * mx, usable_h = H - 2 * my;
  if (usable_w <= 0 || usable_h <= 0) return 0;
  const int nx = usable_w / tw, ny = usable_h / th;
  if (nx == 0 || ny == 0 || nx * ny < 2) return 0;
  // Tile frames hold 16-bit sizes.
  if (tw + 64 > 65535 || th + 64 > 65535) return 0;

  // A page with a picture inside the margin tiles is not judged.
  if (picture_mask && picture_mask->data && picture_mask->width > 0 &&
      picture_mask->height > 0) {
    const int sx = floor_log2(W / picture_mask->width);
    const int sy = floor_log2(H / picture_mask->height);
    const int ox = tile_margin_x ? (tw >> sx) : 0, oy = tile_margin_y ? (th >> sy) : 0;
    if (mask_has_ink(picture_mask, ox, picture_mask->width - 1 - ox, oy,
                     picture_mask->height - 1 - oy))
      return 0;
  }

  // Ink of every tile, row of tiles by row of tiles.
  const int tiles = nx * ny;
  int32_t* counts = static_cast<int32_t*>(mem_alloc(sizeof(int32_t) * size_t(tiles)));
  if (!counts) return 0;
  for (int j = 0; j < ny; j++)
    for (int i = 0; i < nx; i++) {
      int32_t c = 0;
      i_cntbit(page.data, mx + i * tw, my + j * th, tw, th, 1, page.bpr, &c);
      counts[j * nx + i] = c;
    }
  // Up to 10 densest tiles, densest first (the first of equals).
  int chosen[kMaxTiles];
  int32_t densest = 0;
  int K = 0;
  while (K < kMaxTiles) {
    int best = 0;
    for (int t = 1; t < tiles; t++)
      if (counts[t] > counts[best]) best = t;
    if (counts[best] == 0) break;
    if (K == 0) densest = counts[best];
    chosen[K++] = best;
    counts[best] = 0;
  }
  mem_free(counts);
  if (K == 0) return 0;
  // The densest inch is more than a fifth ink: no speckle.
  if (5 * int64_t(densest) > int64_t(tw) * th) return 0;

  KDL_SELEM* element = noise_element(xres, yres);
  if (!element) return 0;
  NOISE_SUMS sums{0, 0};
  int noisy = 0;
  for (int k = 0; k < K; k++) {
    const int x = mx + (chosen[k] % nx) * tw, y = my + (chosen[k] / nx) * th;
    const int verdict = noise_tile(page, x, y, tw, th, xres, yres, element, &sums);
    if (verdict == TILE_CLEAN_PAGE) return 0;
    if (verdict == TILE_NOISY) noisy++;
  }
  return 2 * noisy > K ? 1 : 0;
}
