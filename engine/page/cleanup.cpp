// cleanup.cpp: the resolution-dependent morphology set-up of the band
// passes and the band-wise cleanup pass.
//
//   set-up:   prep_morph_setup (filter element, filter flags, parameter
//             table), prep_clean_setup, prep_clean_elements
//   cleanup:  prep_clean_bands, prep_clean_band_work
#include <core/host.h>
#include <core/morph.h>

#include "band_int.h"

PREP_MORPH_PARAM prep_morph_params[PREP_MP_COUNT + 1];
KDL_SELEM* prep_filter_element = nullptr;
uint16_t prep_filter_first = 1;
uint16_t prep_filter_on = 0;

KDL_SELEM* prep_clean_selems[3] = {nullptr, nullptr, nullptr};
uint16_t prep_clean_first = 1;

namespace {

KDL_SELEM* vline(int n) { return selem_vlines ? selem_vlines[n] : nullptr; }

// Filter element: the first matching row, small and large element sizes.
KDL_SELEM* filter_element_for(const BAND_CLASS& c, int large) {
  const int nx = c.nominal_x, ny = c.nominal_y;
  if (nx >= 500) return large ? selem_rect3x5 : selem_box3;
  if (nx == 200 && ny == 400) return large ? vline(3) : vline(2);
  if (nx == 400 && ny == 200) return large ? selem_box2 : selem_hpair;
  if (nx >= 300) return large ? selem_rect2x3 : selem_box2;
  if (nx >= 200) return large ? vline(2) : selem_dot;
  return selem_dot;
}

// Lengths of the parameter table: k across or down at 75 dpi working
// resolution. Entries without a length hold an element instead.
struct PARAM_LENGTH {
  int entry;
  int k;
  bool down;
};
constexpr PARAM_LENGTH param_lengths[] = {
    {PREP_MP_TEXT_CLOSE_X, 6, false},  {PREP_MP_SPECK_CLOSE_Y, 4, true},
    {PREP_MP_SPECK_CORE_X, 3, false},  {PREP_MP_SPECK_CORE_Y, 4, true},
    {PREP_MP_PICT_CORE_X, 5, false},   {PREP_MP_PICT_CORE_Y, 5, true},
    {PREP_MP_PICT_SIDE_X, 17, false},  {PREP_MP_PICT_SIDE_Y, 17, true},
    {PREP_MP_TEXT_OPEN_X, 3, false},   {PREP_MP_TEXT_PICT_X, 5, false},
    {PREP_MP_TEXT_Q_VCLOSE, 6, false}, {PREP_MP_TEXT_Q_HCLOSE, 6, true},
    {PREP_MP_TEXT_E_VCLOSE, 20, true}, {PREP_MP_TEXT_E_HCLOSE, 20, false},
    {PREP_MP_TEXT_WIDE_X, 30, false},  {PREP_MP_TEXT_MIN_X, 10, false},
    {PREP_MP_TEXT_MIN_Y, 6, true},     {PREP_MP_TEXT_SEL_X, 6, false},
    {PREP_MP_TEXT_SEL_Y, 80, true},    {PREP_MP_TEXT_MASK2_X, 20, false},
    {PREP_MP_LINE_H, 5, false},        {PREP_MP_LINE_V, 16, true},
};

// Cleanup elements by class; selem_dot (all three) for any other class.
struct CLEAN_ROW {
  int nx, ny;
  KDL_SELEM** e[3];
  int vline_rows;  // > 0: the first two are selem_vlines[vline_rows]
};
const CLEAN_ROW clean_table[] = {
    {100, 100, {&selem_dot, &selem_dot, &selem_box2}, 0},
    {200, 200, {&selem_box2, &selem_box2, &selem_cross3}, 0},
    {300, 300, {&selem_box3, &selem_box2, &selem_round4}, 0},
    {400, 400, {&selem_box3, &selem_box2, &selem_round4}, 0},
    {600, 600, {&selem_box5, &selem_box3, &selem_disc6}, 0},
    {200, 100, {&selem_hline3, &selem_hline3, &selem_cross3}, 0},
    {100, 200, {nullptr, nullptr, &selem_cross3}, 3},
    {400, 200, {&selem_rect4x2, &selem_cross3, &selem_round4x3}, 0},
    {200, 400, {&selem_rect2x4, &selem_cross3, &selem_round3x4}, 0},
};

// Cleanup state kept while a page arrives in pieces.
KDL_FRAME* clean_overlap32 = nullptr;  // last 32 rows of the previous band, unprocessed
KDL_FRAME* clean_overlap16 = nullptr;  // its 16 rows from 32 above its end, processed
KDL_FRAME* clean_buffer = nullptr;     // one band, margins 0
uint32_t clean_next = 0;               // descriptor row where the next band starts

constexpr KDL_MARGINS no_margins = {0, 0, 0, 0};

void clean_overlaps_free() {
  frame_release(&clean_overlap32);
  frame_release(&clean_overlap16);
}

}  // namespace

int prep_morph_setup(void) {
  BAND_CLASS c;
  if (band_class_get(&c) != 0) return -1;
  const int large = band_large_elements();
  prep_filter_element = filter_element_for(c, large);
  if (prep_first_band) {
    prep_filter_first = 1;
    prep_filter_on = (large && prep_filter_element != selem_dot) ? 1 : 0;
  }
  for (const PARAM_LENGTH& p : param_lengths) {
    prep_morph_params[p.entry].length = p.k * (p.down ? c.work_y : c.work_x) / 75;
    prep_morph_params[p.entry].element = nullptr;
  }
  prep_morph_params[PREP_MP_SPECK_BLOCK1] = {0, selem_box2};
  prep_morph_params[PREP_MP_SPECK_BLOCK2] = {0, selem_box3};
  KDL_SELEM* smooth = selem_dot;
  if (c.work_x >= 60 && c.work_y >= 60)
    smooth = selem_box2;
  else if (c.work_x >= 60)
    smooth = selem_hpair;
  else if (c.work_y >= 60)
    smooth = vline(2);
  prep_morph_params[PREP_MP_PICT_SMOOTH] = {0, smooth};
  return 0;
}

int prep_clean_elements(void) {
  BAND_CLASS c;
  const int rc = band_class_get(&c);
  for (KDL_SELEM*& e : prep_clean_selems) e = selem_dot;
  if (rc != 0) return rc;
  for (const CLEAN_ROW& r : clean_table) {
    if (r.nx != c.nominal_x || r.ny != c.nominal_y) continue;
    for (int i = 0; i < 3; ++i)
      prep_clean_selems[i] = r.e[i] ? *r.e[i] : vline(r.vline_rows);
  }
  return 0;
}

int prep_clean_setup(void) {
  prep_clean_first = 1;
  prep_clean_elements();
  return 0;
}

int prep_clean_band_work(PREP_BAND* band) {
  // A band too short for its overlap rows has no page rows of its own to
  // clean (only a page of no rows gives one).
  if (band->rows < 64) return 0;
  const int width = band->bytes_per_row * 8;
  KDL_FRAME* w = frame_wrap(width, band->rows, &no_margins, band->data);
  KDL_FRAME* top32 = frame_band(w, 0, 32);
  KDL_FRAME* bottom32 = frame_band(w, band->rows - 32, 32);
  KDL_FRAME* top16 = frame_band(w, 0, 16);
  KDL_FRAME* mid16 = frame_band(w, band->rows - 32, 16);
  int status = -2;
  if (w && top32 && bottom32 && top16 && mid16 && clean_buffer) {
    frame_copy_aligned(clean_overlap32, top32);
    frame_copy_aligned(bottom32, clean_overlap32);
    frame_copy_aligned(w, clean_buffer);
    status = frame_dilate(clean_buffer, w, prep_clean_selems[0]);
    if (status == 0) status = frame_erode(w, clean_buffer, prep_clean_selems[1]);
    if (status == 0) status = frame_dilate(clean_buffer, w, prep_clean_selems[2]);
    if (status == 0) {
      frame_copy_aligned(clean_overlap16, top16);
      frame_copy_aligned(mid16, clean_overlap16);
    }
  }
  frame_release(&mid16);
  frame_release(&top16);
  frame_release(&bottom32);
  frame_release(&top32);
  frame_release(&w);
  return status;
}

int prep_clean_bands(KDL_PAGE_IMAGE* page) {
  BAND_CLASS c;
  if (band_class_get(&c) != 0) return -1;
  if (!page || !page->data || page->bpr <= 0 || page->bpr % 4 != 0 || page->rows < 0) return -1;
  const int width = page->bpr * 8;
  // A new page starts with white overlaps of its own width: frames left
  // by a page that was given up are never reused.
  if (prep_clean_first || !clean_overlap32 || clean_overlap32->width != width) {
    clean_overlaps_free();
    clean_overlap32 = frame_create(width, 32, &no_margins);
    clean_overlap16 = frame_create(width, 16, &no_margins);
    if (!clean_overlap32 || !clean_overlap16) {
      clean_overlaps_free();
      return -2;
    }
    clean_next = 0;
    prep_clean_first = 0;
  }
  const uint32_t total = uint32_t(page->rows);
  const bool complete = page->more == 0;
  int status = 0;
  PREP_BAND b{};
  b.bytes_per_row = uint16_t(page->bpr);
  uint32_t start = clean_next;
  while (start < total && status == 0) {
    const uint32_t remaining = total - start;
    uint32_t rows;
    bool last = false;
    if (remaining > 512 && remaining - 480 >= 96) {
      rows = 512;
    } else if (!complete) {
      break;  // this band's cut depends on rows still to come
    } else {
      rows = remaining;  // the last band: to the end of the rows
      last = true;
    }
    C_interact(1);
    if (!clean_buffer || clean_buffer->height != rows || clean_buffer->width != width) {
      frame_release(&clean_buffer);
      clean_buffer = frame_create(width, int(rows), &no_margins);
    }
    b.data = page->data + size_t(start) * size_t(page->bpr);
    b.rows = uint16_t(rows);
    b.byte_count = rows * uint32_t(page->bpr);
    status = prep_clean_band_work(&b);
    if (status != 0) break;
    start = last ? total : start + 480;
  }
  clean_next = start;
  frame_release(&clean_buffer);
  if (complete) {
    clean_overlaps_free();
    prep_clean_first = 1;
    clean_next = 0;
  }
  return status;
}
