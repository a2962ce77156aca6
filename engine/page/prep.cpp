// prep.cpp: preprocessing control, resolution classes and per-page state.
//
//   state:        prep_resolution, prep_page_ready, prep_first_call,
//                 prep_large_elements, prep_text_top, prep_text_bottom
//   steps:        the step table, prep_run_steps, prep_invert_page,
//                 prep_find_text_limits
//   resolution:   prep_nominal_dpi, prep_normalize_resolution
//   results:      prep_set_result, prep_map_error
//   text limits:  prep_text_limits_reset, prep_text_top_set,
//                 prep_text_bottom_set, prep_text_top_get,
//                 prep_box_outside_limits
//   chains:       eng_init_chain, eng_shutdown_chain, prep_init
//   resets:       eng_new_page_reset, eng_page_reset_partial,
//                 eng_zone_maps_free, eng_selem_code_release
#include <page/prep.h>

#include <api/page.h>
#include <core/frame.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/morph.h>
#include <core/reduce.h>
#include <core/runs.h>
#include <core/selem.h>
#include <page/pagerot.h>
#include <page/region_output.h>
#include <page/thumb.h>
#include <page/band.h>
#include <page/zone.h>
#include <page/zonemap.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

KDL_PREP_RESOLUTION prep_resolution;
int16_t prep_page_ready;
int16_t prep_first_call;
int16_t prep_large_elements;
int32_t prep_text_top = -1;
int32_t prep_text_bottom = 32767;

namespace {

constexpr KDL_MARGINS kNoMargins = {0, 0, 0, 0};

// ---- the steps of prep_run_steps ----

int step_invert(KDL_PAGE_IMAGE* page, uint32_t) {
  const int s = prep_invert_page(page);
  eng_page_analysed_clear();
  return s;
}

int step_text_limits(KDL_PAGE_IMAGE* page, uint32_t flags) {
  const uint32_t turn = flags & (PREP_TURN_A | PREP_TURN_B);
  int s = 0;
  if (prep_first_call == 1) s = prep_find_text_limits(page, 1, turn);
  if (page->more == 0 && s == 0) s = prep_find_text_limits(page, 2, turn);
  return s;
}

int step_clean(KDL_PAGE_IMAGE* page, uint32_t) {
  const int s = prep_clean_bands(page);
  eng_page_analysed_clear();
  return s;
}

int step_band_passes(KDL_PAGE_IMAGE* page, uint32_t flags) {
  if (page->more == 0) eng_page_analysed_set();
  return prep_run_band_passes(page, flags, 0);
}

// When a step runs: always, only during loading (pre-pass flag 1), or only
// in a later preparation call (pre-pass flag 0).
enum step_phase { PHASE_ANY, PHASE_LOADING, PHASE_LATER };

struct prep_step {
  uint32_t bits;  // the step runs when the flag word has any of these
  step_phase phase;
  int (*run)(KDL_PAGE_IMAGE* page, uint32_t flags);
};

// The steps in their order: inversion, the band-wise cleanup (both clear
// the page-analysed flag after them), the text limits during loading, and
// in a later call the band passes (no split detection), after setting the
// page-analysed flag when the page is complete.
constexpr prep_step kSteps[] = {
    {PREP_INVERT, PHASE_ANY, step_invert},
    {PREP_CLEAN, PHASE_ANY, step_clean},
    {PREP_TEXT_LIMITS, PHASE_LOADING, step_text_limits},
    {PREP_BAND_PASS_MASK, PHASE_LATER, step_band_passes},
};

bool phase_matches(step_phase phase) {
  const int16_t prepass = eng_page_prepass_flag();
  if (phase == PHASE_LOADING) return prepass == 1;
  if (phase == PHASE_LATER) return prepass == 0;
  return true;
}

// ---- text limits ----

// A view of `rows` page rows from `first`, bytes per row bpr.
KDL_FRAME* rows_view(uint8_t* first, int bpr, int rows) {
  if (rows <= 0 || bpr <= 0) return nullptr;
  return frame_wrap(bpr * 8, rows, &kNoMargins, first);
}

// The strip test and thickening of step 7. 0, -2, or a dilation's result.
int strip_treat(uint8_t* first, int bpr, int rows, uint32_t turn, int h, int v) {
  KDL_FRAME* strip = rows_view(first, bpr, rows);
  if (!strip) return -2;
  const uint32_t n = static_cast<uint32_t>(frame_count_black(strip));
  const uint32_t lo = static_cast<uint32_t>(rows) * static_cast<uint32_t>(bpr * 8) / 75u;
  int rc = 0;
  if (lo <= n && n <= 12u * lo) {
    if (turn) {
      std::memset(first, 0, static_cast<size_t>(rows) * static_cast<size_t>(bpr));
    } else {
      KDL_FRAME* tmp = frame_create(bpr * 8, rows, &kNoMargins);
      if (!tmp) {
        rc = -2;
      } else {
        rc = frame_dilate_hline(strip, tmp, h);
        if (rc == 0) rc = frame_dilate_vline(tmp, strip, v);
        frame_release(&tmp);
      }
    }
  }
  frame_release(&strip);
  return rc;
}

}  // namespace

// ---- results ----

int prep_map_error(int result) {
  switch (result) {
    case 0: return 0;
    case -1: return -810;
    case -2: return -130;
    case -7: return -250;
    case -12: return -600;
    default: return -800;
  }
}

int prep_set_result(int result) {
  prep_page_ready = result == 0 ? 1 : 0;
  return prep_map_error(result);
}

// ---- steps ----

int prep_run_steps(KDL_PAGE_IMAGE* page, uint32_t flags) {
  int s = 0;
  if (prep_page_ready == 0) s = -11;
  prep_large_elements = (flags & PREP_LARGE_ELEMENTS) ? 1 : 0;
  if (s == 0 && (!page || page->bpr <= 0 || page->bpr % 4 != 0)) s = -1;
  for (const prep_step& step : kSteps) {
    if (s != 0) break;
    if ((flags & step.bits) && phase_matches(step.phase)) s = step.run(page, flags);
  }
  prep_first_call = 0;
  return prep_set_result(s);
}

int prep_invert_page(KDL_PAGE_IMAGE* page) {
  C_interact(C_INTERACT_PROGRESS);
  KDL_FRAME* view = nullptr;
  if (page && page->data && page->bpr > 0)
    view = rows_view(page->data + 32 * static_cast<ptrdiff_t>(page->bpr), page->bpr,
                     page->rows - 64);
  if (!view) return -2;
  frame_rasterop(view, view, FRAME_OP_NOT);
  C_interact(C_INTERACT_PROGRESS);
  frame_release(&view);
  return 0;
}

int prep_find_text_limits(KDL_PAGE_IMAGE* page, int mode, uint32_t turn) {
  if (mode == 1)
    prep_text_top = -1;
  else if (mode == 2)
    prep_text_bottom = 32767;
  else
    return 0;
  prep_normalize_resolution();
  const int32_t xdpi = eng_page_info.x_dpi, ydpi = eng_page_info.y_dpi;
  const int32_t nx = prep_resolution.nominal_x, ny = prep_resolution.nominal_y;
  int h, v;
  if (nx == 200 && ny == 100)
    h = 1, v = 2;
  else if (nx == 200 && ny == 200)
    h = 2, v = 3;
  else
    h = xdpi / 100, v = 1;
  h = std::max(h, 1);

  if (!page || !page->data || page->bpr <= 0) return 0;
  const int bpr = page->bpr;
  const int w = bpr * 8;  // the page width rounded up to whole words
  uint8_t* const first = page->data + 32 * static_cast<ptrdiff_t>(bpr);
  const ptrdiff_t written = page->end - first;
  const int page_rows = written > 0 ? static_cast<int>(written / bpr) : 0;
  uint8_t* const end = first + static_cast<ptrdiff_t>(page_rows) * bpr;
  const int height = page->rows;

  if (ny == 200) {
    const int s = std::min(ydpi / 6, page_rows);
    if (s <= 0) return 0;
    if (mode == 1) {
      prep_text_top = s;
      return strip_treat(first, bpr, s, turn, h, v);
    }
    prep_text_bottom = height - s - 1;
    return strip_treat(end - static_cast<ptrdiff_t>(s) * bpr, bpr, s, turn, h, v);
  }

  int q = ydpi / 4;
  const int z = std::min(4 * (ydpi / 2), page_rows & ~3);
  if (z < 8 || w < 64) return 0;  // no room for a zone on this page
  uint8_t* zone_first = mode == 1 ? first : end - static_cast<ptrdiff_t>(z) * bpr;
  KDL_FRAME* zone = rows_view(zone_first, bpr, z);
  KDL_FRAME* red = frame_create(w / 4, z / 4, &kNoMargins);
  KDL_FRAME* eroded = frame_create(w / 4, z / 4, &kNoMargins);
  int rc = 0;
  int r = -1;
  if (!zone || !red || !eroded) {
    rc = -2;
  } else {
    rc = frame_reduce4(zone, red, 1, 1, FRAME_SWAP_AROUND);
    if (rc == 0) rc = frame_erode_hline(red, eroded, std::max(xdpi / 100, 1));
    if (rc == 0) {
      frame_clear_outside(eroded, 1, 0, static_cast<uint16_t>(z / 4 - 1),
                          static_cast<uint16_t>(w / 4 - 8));
      r = mode == 1 ? frame_first_ink_row(eroded) : frame_last_ink_row(eroded);
    }
  }
  frame_release(&zone);
  frame_release(&red);
  frame_release(&eroded);
  if (rc != 0) return rc;
  if (r < 0) return 0;
  uint8_t* strip;
  if (mode == 1) {
    const int t = std::max(4 * r - 2, 0);
    prep_text_top = t + q;
    q = std::min(q, page_rows - t);
    strip = first + static_cast<ptrdiff_t>(t) * bpr;
  } else {
    const int e = 4 * r + 3;
    prep_text_bottom = (height - z) + e - q;
    int start = page_rows - (z - e + q);  // page row the strip starts at
    if (start < 0) q += start, start = 0;
    strip = first + static_cast<ptrdiff_t>(start) * bpr;
  }
  if (q <= 0) return 0;
  return strip_treat(strip, bpr, q, turn, h, v);
}

// ---- resolution ----

int32_t prep_nominal_dpi(int32_t dpi) {
  if (dpi < 150) return 100;
  if (dpi < 250) return 200;
  if (dpi < 350) return 300;
  if (dpi < 475) return 400;
  return 600;
}

namespace {

// Working resolution by class pair: the divisor of each axis and the
// halvings it stands for.
struct res_class {
  int32_t nx, ny;
  int32_t reduce_x, reduce_y;
};

constexpr res_class kClasses[] = {
    {100, 100, 0, 0}, {200, 200, 1, 1}, {300, 300, 2, 2}, {400, 400, 2, 2},
    {600, 600, 3, 3}, {200, 100, 1, 0}, {100, 200, 0, 1}, {400, 200, 2, 2},
    {200, 400, 2, 2},
};

bool accepted_pair(int32_t nx, int32_t ny) {
  return (nx == 100 && ny == 200) || (nx == 200 && ny == 100) || (nx == 200 && ny == 400) ||
         (nx == 400 && ny == 200);
}

}  // namespace

int prep_normalize_resolution(void) {
  const int32_t x = eng_page_info.x_dpi, y = eng_page_info.y_dpi;
  KDL_PREP_RESOLUTION& r = prep_resolution;
  r.work_x = r.work_y = 0;
  if (x < 70 || x > 900 || y < 70 || y > 900) {
    r.nominal_x = r.nominal_y = 0;
    return -1;
  }
  int32_t nx = prep_nominal_dpi(x), ny = prep_nominal_dpi(y);
  const bool close = std::min(x, y) > 2 * std::abs(x - y);
  if (nx != ny && !accepted_pair(nx, ny) && !close) {
    r.nominal_x = nx;
    r.nominal_y = ny;
    return -1;
  }
  if (nx != ny && close) {
    if (std::abs(nx - x) < std::abs(ny - y))
      ny = nx;
    else
      nx = ny;
  }
  for (const res_class& c : kClasses) {
    if (c.nx != nx || c.ny != ny) continue;
    r.reduce_x = c.reduce_x;
    r.reduce_y = c.reduce_y;
    // Pairs reduced by 4 on both axes divide by 4 whatever the class.
    r.work_x = x / (1 << c.reduce_x);
    r.work_y = y / (1 << c.reduce_y);
    break;
  }
  r.nominal_x = nx;
  r.nominal_y = ny;
  return 0;
}

// ---- text limits ----

void prep_text_limits_reset(void) {
  prep_text_top = -1;
  prep_text_bottom = 32767;
}

void prep_text_top_set(int32_t row) { prep_text_top = row; }
void prep_text_bottom_set(int32_t row) { prep_text_bottom = row; }
int32_t prep_text_top_get(void) { return prep_text_top; }

int prep_box_outside_limits(const KDL_BBOX* box) {
  if (!box) return 0;
  const int32_t c = (static_cast<int32_t>(box->top) + box->bottom) >> 1;
  return c < prep_text_top || c > prep_text_bottom ? 1 : 0;
}

// ---- chains ----

int eng_init_chain(void) {
  if (const KDL_REGION_OUTPUT_OPS* out = region_output_ops()) out->start();
  mem_tempip_reset();
  mem_imlife_reset();
  bitrow_init();
  frame_init();
  // The seed fill has a start-up hook that does nothing; there is no call.
  selem_init();
  int s = frame_morph_select();
  if (s == 0) s = prep_rotation_init();
  if (s == 0) s = frame_lut_init();
  if (s == 0) s = selem_build_all();
  if (s == 0) selem_compile_registered();
  const int rc = prep_set_result(s);
  frame_runs_init();
  return rc;
}

void eng_shutdown_chain(void) {
  selem_free_all();
  zone_maps_free();
  frame_runs_term();
  if (const KDL_REGION_OUTPUT_OPS* out = region_output_ops()) out->stop();
  mem_imlife_destroy();
}

void prep_init(void) {}

// ---- resets ----

namespace {

// Steps 3 to 6 of the new-page reset and their failure codes: the cleanup
// set-up (prep_clean_setup, -810), the band driver's reset
// (prep_bands_reset, -810), the zone maps (zone_maps_create, -130) and the
// thumbnail state (thumb_reset, -130).
int page_setups(void) {
  if (prep_clean_setup() != 0) return -810;
  if (prep_bands_reset() != 0) return -810;
  if (zone_maps_create() != 0) return -130;
  if (thumb_reset() != 0) return -130;
  return 0;
}

}  // namespace

int eng_new_page_reset(void) {
  prep_page_ready = 1;
  zone_kind_flags_clear();
  const int rc = page_setups();
  if (rc == 0) prep_morph_reset();
  prep_first_call = 1;
  return rc;
}

int eng_page_reset_partial(void) {
  prep_page_ready = 1;
  const int rc = page_setups();
  prep_first_call = 1;
  return rc;
}

void eng_zone_maps_free(void) { zone_maps_free(); }

void eng_selem_code_release(void) { selem_release_code(); }
