// band.cpp: the band driver of page preparation.
//
//   driver:   prep_run_band_passes, prep_bands_reset, prep_band_early_exit
//   bands:    prep_band_loop, prep_band_from_page
//   frames:   prep_level_frames_make, prep_level_frames_free,
//             prep_mask_frames_make, prep_band_frames_free
//
// The driver reduces the page band by band into level frames while the
// page arrives and runs the analysis passes in a fixed order once the last
// rows came. A page may come in any number of pieces: only bands whose cut
// is final are reduced before the last piece, so the level frames do not
// depend on how the page was delivered.
#include <core/host.h>
#include <core/reduce.h>
#include <core/values.h>
#include <page/blob.h>
#include <page/masks.h>
#include <page/pagerot.h>
#include <page/pagetest.h>
#include <page/prep.h>
#include <page/split.h>
#include <page/topband.h>
#include <page/region.h>
#include <page/zone.h>
#include <page/zonemap.h>

#include <initializer_list>

#include "band_int.h"

uint16_t prep_level_rows[3] = {0, 0, 0};
uint16_t prep_first_band = 1;
uint16_t prep_last_band = 0;
uint32_t prep_rows_banded = 0;
PREP_BAND prep_page_band = {};

KDL_FRAME* prep_page_l1 = nullptr;
KDL_FRAME* prep_work_l1 = nullptr;
KDL_FRAME* prep_page_l2 = nullptr;
KDL_FRAME* prep_work_l2 = nullptr;
KDL_FRAME* prep_light_l3 = nullptr;
KDL_FRAME* prep_dense_l3 = nullptr;
KDL_FRAME* prep_band_buffer = nullptr;
KDL_FRAME* prep_text_mask = nullptr;
KDL_FRAME* prep_text_mask2 = nullptr;
KDL_FRAME* prep_picture_mask = nullptr;
KDL_FRAME* prep_hline_mask = nullptr;
KDL_FRAME* prep_vline_mask = nullptr;

uint16_t prep_found_pictures = 0;
uint16_t prep_found_text = 0;
uint16_t prep_found_hlines = 0;
uint16_t prep_found_vlines = 0;

void (*prep_band_inspect)(void) = nullptr;

namespace {

enum { LEVEL3 = 0, LEVEL2 = 1, LEVEL1 = 2 };

constexpr KDL_MARGINS no_margins = {0, 0, 0, 0};

bool band_buffer_make(int width, int rows) {
  if (prep_band_buffer && prep_band_buffer->width == width && prep_band_buffer->height == rows)
    return true;
  frame_release(&prep_band_buffer);
  prep_band_buffer = frame_create(width, rows, &no_margins);
  return prep_band_buffer != nullptr;
}

// Makes frames[i] at level (x factor fx << shift, y factor fy << shift).
bool level_frame(KDL_FRAME** f, const PREP_BAND* band, BAND_FACTORS l1, int shift) {
  const int w = band->bytes_per_row * 8 / (l1.x << shift);
  const int h = band->rows / (l1.y << shift);
  *f = frame_create(w, h, &FRAME_MARGINS_LIB);
  return *f != nullptr;
}

// The band loop. final 0: only bands whose cut cannot change with rows
// still to come. *done := page rows handed to the callback.
int band_loop(PREP_BAND* band, prep_band_fn callback, uint32_t flags, bool final,
              uint32_t* done) {
  *done = 0;
  BAND_CLASS c;
  if (band_class_get(&c) != 0) return -1;
  // The zone maps' cells are the level-2 pixels: maps out of step with each
  // other or with the page's class stop the loop. Without maps (a page no
  // reset prepared) the class gives the shift.
  const int s = zone_text_map ? zone_text_map->y_shift : band_y_shift(&c);
  if (zone_text_map && (!zone_graphics_map || zone_graphics_map->y_shift != s)) return -9;
  if (s != band_y_shift(&c) || s < 1 || s > 4) return -9;
  const uint32_t m = 1u << (s + 1);
  const uint32_t total = band->rows;
  const int width = band->bytes_per_row * 8;
  uint8_t* const base = band->data;
  if (!band_buffer_make(width, 512)) return -2;
  int status = 0;
  uint32_t offset = 0;
  while (offset < total) {
    const uint32_t remaining = total - offset;
    uint32_t rows;
    if (remaining > 512 && remaining - 512 >= m) {
      rows = 512;
    } else if (!final) {
      break;
    } else if (remaining > 512) {
      rows = 512 + (remaining - 512 + m - 1) / m * m;
    } else {
      rows = (remaining + m - 1) / m * m;
    }
    C_interact(1);
    if (!band_buffer_make(width, int(rows))) {
      status = -2;
      break;
    }
    band->data = base + size_t(offset) * band->bytes_per_row;
    band->rows = uint16_t(rows);
    band->byte_count = rows * band->bytes_per_row;
    status = callback(band, flags);
    if (status != 0) break;
    prep_level_rows[LEVEL3] = uint16_t(prep_level_rows[LEVEL3] + (rows >> (s + 1)));
    prep_level_rows[LEVEL2] = uint16_t(prep_level_rows[LEVEL2] + (rows >> s));
    prep_level_rows[LEVEL1] = uint16_t(prep_level_rows[LEVEL1] + (rows >> (s - 1)));
    band->next_l3 = prep_level_rows[LEVEL3];
    band->next_l2 = prep_level_rows[LEVEL2];
    band->next_l1 = prep_level_rows[LEVEL1];
    offset += rows;
  }
  frame_release(&prep_band_buffer);
  *done = offset < total ? offset : total;
  return status;
}

void set_level_rows(uint16_t l3, uint16_t l2, uint16_t l1, PREP_BAND* a, PREP_BAND* b) {
  prep_level_rows[LEVEL3] = l3;
  prep_level_rows[LEVEL2] = l2;
  prep_level_rows[LEVEL1] = l1;
  for (PREP_BAND* p : {a, b}) {
    if (!p) continue;
    p->next_l3 = l3;
    p->next_l2 = l2;
    p->next_l1 = l1;
  }
}

void filter_copies_free() {
  frame_release(&prep_filter_dense_l3);
  frame_release(&prep_filter_light_l3);
}

// Everything a run made for the page, after a failure or at the end.
void page_frames_free() {
  filter_copies_free();
  prep_level_frames_free();
  frame_release(&prep_band_buffer);
  frame_lut_free();
}

}  // namespace

void prep_band_from_page(const KDL_PAGE_IMAGE* page, PREP_BAND* band) {
  band->data = page->data + 32 * size_t(page->bpr);
  band->bytes_per_row = uint16_t(page->bpr);
  band->rows = uint16_t(page->rows > 32 ? page->rows - 32 : 0);
  band->byte_count = uint32_t(band->rows) * uint32_t(page->bpr);
  band->next_l3 = prep_level_rows[LEVEL3];
  band->next_l2 = prep_level_rows[LEVEL2];
  band->next_l1 = prep_level_rows[LEVEL1];
}

int prep_band_loop(PREP_BAND* band, prep_band_fn callback, uint32_t flags, uint32_t extra) {
  (void)extra;
  uint32_t done;
  return band_loop(band, callback, flags, true, &done);
}

void prep_level_frames_free(void) {
  for (KDL_FRAME** f : {&prep_page_l1, &prep_work_l1, &prep_page_l2, &prep_work_l2,
                        &prep_light_l3, &prep_dense_l3})
    frame_release(f);
}

int prep_level_frames_make(const PREP_BAND* band) {
  prep_level_frames_free();
  BAND_CLASS c;
  if (band_class_get(&c) != 0) return -1;
  const BAND_FACTORS f = band_level_factors(&c);
  if (level_frame(&prep_page_l1, band, f, 0) && level_frame(&prep_work_l1, band, f, 0) &&
      level_frame(&prep_page_l2, band, f, 1) && level_frame(&prep_work_l2, band, f, 1) &&
      level_frame(&prep_light_l3, band, f, 2) && level_frame(&prep_dense_l3, band, f, 2))
    return 0;
  prep_level_frames_free();
  return -2;
}

void prep_band_frames_free(void) {
  for (KDL_FRAME** f : {&prep_text_mask, &prep_text_mask2, &prep_picture_mask,
                        &prep_hline_mask, &prep_vline_mask})
    frame_release(f);
}

int prep_mask_frames_make(const PREP_BAND* band) {
  prep_band_frames_free();
  BAND_CLASS c;
  if (band_class_get(&c) != 0) return -1;
  const BAND_FACTORS f = band_level_factors(&c);
  if (level_frame(&prep_text_mask, band, f, 1) && level_frame(&prep_text_mask2, band, f, 1) &&
      level_frame(&prep_picture_mask, band, f, 1) && level_frame(&prep_hline_mask, band, f, 1) &&
      level_frame(&prep_vline_mask, band, f, 1))
    return 0;
  prep_band_frames_free();
  return -2;
}

int prep_bands_reset(void) {
  set_level_rows(0, 0, 0, nullptr, nullptr);
  prep_first_band = 1;
  prep_last_band = 0;
  prep_rows_banded = 0;
  prep_morph_setup();
  return 0;
}

int prep_band_early_exit(void (*note)(void)) {
  if (note) note();
  page_frames_free();
  prep_band_frames_free();
  eng_page_analysed_clear();
  // The frames are gone: whatever comes next starts a page.
  prep_first_band = 1;
  return 0;
}

int prep_run_band_passes(KDL_PAGE_IMAGE* page, uint32_t flags, uint32_t extra) {
  prep_morph_setup();
  BAND_CLASS c;
  if (band_class_get(&c) != 0) return -1;
  if (!page || !page->data || page->bpr <= 0 || page->bpr % 4 != 0 || page->rows < 32)
    return -1;
  const bool complete = page->more == 0;
  const int32_t present_rows = page->rows - 32 - (complete ? 32 : 0);
  const uint32_t present = present_rows > 0 ? uint32_t(present_rows) : 0;

  if (prep_first_band) {
    prep_found_pictures = prep_found_text = prep_found_hlines = prep_found_vlines = 0;
    uint32_t height = eng_page_info.height > 0 ? uint32_t(eng_page_info.height) : 0;
    if (height < present) height = present;
    prep_band_from_page(page, &prep_page_band);
    prep_page_band.rows = uint16_t((height + 31) & ~31u);
    if ((height + 31) / 32 * 32 > 0xFFFF || prep_page_band.rows == 0) return -1;
    prep_page_band.byte_count = uint32_t(prep_page_band.rows) * uint32_t(page->bpr);
    int rc = frame_lut_build();
    if (rc == 0) rc = prep_level_frames_make(&prep_page_band);
    if (rc != 0) {
      page_frames_free();
      return rc;
    }
    set_level_rows(prep_light_l3->top, prep_page_l2->top, prep_page_l1->top, &prep_page_band,
                   nullptr);
    prep_rows_banded = 0;
    prep_last_band = 0;
    prep_first_band = 0;
  }
  if (complete) prep_last_band = 1;

  // The rows not reduced yet; a page that outgrew its recorded height
  // would run past the level frames.
  int status = 0;
  if (present > prep_page_band.rows || page->bpr != prep_page_band.bytes_per_row) status = -3;
  // A page that is judged for speckle noise keeps its rows unfiltered
  // until the test has seen them; the whole page must be banded here.
  const bool keep_rows =
      status == 0 && complete && prep_rows_banded == 0 && (flags & PREP_NOISE_TEST) != 0;
  if (status == 0 && present > prep_rows_banded) {
    PREP_BAND band;
    prep_band_from_page(page, &band);
    band.data += size_t(prep_rows_banded) * size_t(page->bpr);
    band.rows = uint16_t(present - prep_rows_banded);
    uint32_t done = 0;
    prep_filter_keep_page = keep_rows ? 1 : 0;
    status = band_loop(&band, reduce_band_levels, flags, complete, &done);
    prep_filter_keep_page = 0;
    prep_rows_banded += done;
  }
  // Rows to filter after the noise test: copies of the unfiltered level 3.
  bool rows_kept = keep_rows && status == 0 && prep_filter_on && !(extra & PREP_BAND_SPLIT_ONLY);
  if (rows_kept) {
    filter_copies_free();
    const int w3 = prep_dense_l3->width, h3 = prep_dense_l3->height;
    prep_filter_dense_l3 = frame_create(w3, h3, &FRAME_MARGINS_LIB);
    prep_filter_light_l3 = frame_create(w3, h3, &FRAME_MARGINS_LIB);
    if (prep_filter_dense_l3 && prep_filter_light_l3) {
      frame_copy_aligned(prep_dense_l3, prep_filter_dense_l3);
      frame_copy_aligned(prep_light_l3, prep_filter_light_l3);
    } else {
      status = -2;
      rows_kept = false;
      filter_copies_free();
    }
  }
  if (!complete) {
    if (status != 0) {
      // Nothing of a page whose banding failed is kept.
      page_frames_free();
      prep_first_band = 1;
    }
    return status;
  }

  if (status == 0) status = prep_mask_frames_make(&prep_page_band);
  C_interact(1);

  if (extra & PREP_BAND_SPLIT_ONLY) {
    // The split detection, whatever the status; its result is not used.
    prep_split_detect(prep_page_l1, prep_dense_l3, prep_light_l3);
    C_interact(1);
    page_frames_free();
    prep_band_frames_free();
    prep_first_band = 1;
    return status;
  }

  // 1. Picture mask.
  PREP_MASK_ENV masks;
  prep_mask_env(&masks);
  if (status == 0)
    status = prep_find_graphics(&masks, prep_dense_l3, prep_light_l3, prep_picture_mask,
                                &prep_found_pictures);
  // 2. The picture areas leave the level-1 page.
  if (status == 0 && prep_found_pictures) {
    status = frame_expand2(prep_picture_mask, prep_work_l1, FRAME_SWAP_AROUND);
    if (status == 0) frame_rasterop(prep_work_l1, prep_page_l1, FRAME_OP_ANDNOT);
    C_interact(1);
  }
  // 3. Orientation: a page of vertical lines is turned and run again.
  if (status == 0 && (flags & (PREP_ORIENT_TEST | PREP_ORIENT_TURN))) {
    int16_t turn = 0;
    status = prep_orientation_test(prep_page_l1, &turn);
    C_interact(1);
    if (status == 0 && (flags & PREP_ORIENT_TURN) && turn != 0)
      return prep_band_early_exit(eng_page_note_orient);
  }
  // 4. Noise: a page of speckle noise is cleaned and run again; the test's
  //    result is no status.
  if (status == 0 && (flags & PREP_NOISE_TEST)) {
    const int noisy = prep_noise_test(prep_picture_mask);
    C_interact(1);
    if (noisy != 0) return prep_band_early_exit(eng_page_note_tiles);
  }
  // The kept rows get the filter now, as the reduction would have given it.
  if (rows_kept) {
    PREP_BAND band;
    prep_band_from_page(page, &band);
    band.rows = uint16_t(present);
    set_level_rows(prep_light_l3->top, prep_page_l2->top, prep_page_l1->top, &band, nullptr);
    uint32_t done = 0;
    const int rc = band_loop(&band, filter_band_levels, flags, true, &done);
    if (status == 0) status = rc;
    filter_copies_free();
  }
  // 5. Skew: a deskewed page is run again.
  if (status == 0 && (flags & (PREP_DESKEW | PREP_SKEW_DETECT))) {
    const int r = prep_skew_step(flags);
    if (r == 1) return prep_band_early_exit(eng_page_note_deskewed);
    if (r == -1) {
      page_frames_free();
      prep_band_frames_free();
      prep_first_band = 1;
      return -1;
    }
    status = r;
  }
  // 6. Line masks; the rules leave the level-1 page.
  if (status == 0) {
    status = prep_find_lines(&masks, prep_page_l1, prep_work_l1, &prep_found_hlines,
                             &prep_found_vlines);
    C_interact(1);
  }
  // 7. The level-2 page.
  if (status == 0) status = frame_reduce2(prep_page_l1, prep_page_l2, 1, FRAME_SWAP_AROUND);
  // 8. Despeckling of the level-2 page under PREP_ZONE. A failure leaves
  //    the page as it was and ends the passes like any other.
  if (status == 0 && (flags & PREP_ZONE)) {
    status = prep_despeckle_l2(&masks, prep_page_l2);
    C_interact(1);
  }
  // 9. Top band and blob class, whatever the status; their results are
  //    not used.
  if (prep_page_l1) {
    if (flags & PREP_TEXT_LIMITS) {
      prep_find_top_band(prep_page_l1, 3);
    } else if (flags & PREP_BLOB_MODE) {
      if (eng_page_low_res()) {
        prep_find_top_band(prep_page_l1, 4);
      } else if (eng_value_get(16) == 3) {
        prep_find_top_band(prep_page_l1, 2);
      } else {
        const int c = prep_blob_class(prep_picture_mask, prep_page_l1, 4);
        if (c == 1) eng_value_set(16, 3);
        if (c == 1 || c == 2) prep_find_top_band(prep_page_l1, c);
      }
    } else if (eng_value_get(16) != 3 && (flags & PREP_BLOB_VALUE)) {
      if (eng_page_low_res() || prep_blob_class(prep_picture_mask, prep_page_l1, 4) == 1)
        eng_value_set(16, 3);
    }
  }
  // 10. Picture refinement and 11. the text mask, under PREP_ZONE.
  if (status == 0 && (flags & PREP_ZONE) && prep_found_pictures)
    status = prep_refine_graphics(&masks, prep_picture_mask, prep_page_l2);
  if (status == 0 && (flags & PREP_ZONE)) {
    status = prep_find_text(&masks, prep_page_l2, prep_found_pictures ? prep_picture_mask : nullptr,
                            &prep_found_text);
    C_interact(1);
  }
  // 12. Run-length statistics of the page.
  if (status == 0) {
    set_level_rows(prep_light_l3->top, prep_page_l2->top, prep_page_l1->top, &prep_page_band,
                   nullptr);
    PREP_BAND band = prep_page_band;
    status = prep_band_loop(&band, runhist_band_levels, flags, extra);
  }
  if (prep_band_inspect) prep_band_inspect();
  // 13. The level frames and tables go; the mask frames stay for zoning.
  page_frames_free();
  C_interact(1);
  // 14. Zoning under PREP_ZONE; the list cursors are rewound whatever it
  //     gave.
  if (status == 0 && (flags & PREP_ZONE)) {
    status = zone_page(prep_found_pictures, prep_found_text, prep_found_hlines, prep_found_vlines);
    region_rewind(REG_EVERY);
    C_interact(1);
  }
  // 15. Engine status 23, always.
  prep_runhist_status();
  prep_first_band = 1;
  return status;
}
