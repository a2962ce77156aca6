// prep.h: preprocessing control, resolution classes and the per-page state.
//
//   flags:        PREP_FLAGS bits PREP_*, PREP_BAND_PASS_MASK
//   state:        prep_page_ready, prep_first_call, prep_large_elements,
//                 prep_text_top, prep_text_bottom, prep_resolution
//   steps:        prep_run_steps, prep_invert_page, prep_find_text_limits
//   resolution:   prep_nominal_dpi, prep_normalize_resolution
//   results:      prep_set_result, prep_map_error
//   text limits:  prep_text_limits_reset, prep_text_top_set,
//                 prep_text_bottom_set, prep_text_top_get,
//                 prep_box_outside_limits
//   chains:       eng_init_chain, eng_shutdown_chain, prep_init
//   resets:       eng_new_page_reset, eng_page_reset_partial,
//                 eng_zone_maps_free, eng_selem_code_release
//
// The page descriptor the steps get is the entry layer's widened copy: its
// first row lies 32 rows above the page's first row and its height counts
// those 32 rows (and 32 below once the page is complete).
#pragma once
#include <core/bbox.h>

#include <cstdint>

struct KDL_PAGE_IMAGE;

// The flag word of a preparation call.
enum : uint32_t {
  PREP_CLEAN = 0x1,
  PREP_RUNHIST_OPT = 0x2,
  PREP_ZONE = 0x4,
  PREP_TURN_A = 0x8,      // quarter turn clockwise
  PREP_TURN_B = 0x10,     // quarter turn counter-clockwise
  PREP_TURN_HALF = 0x20,
  PREP_TEXT_LIMITS = 0x40,
  PREP_ORIENT_TEST = 0x80,
  PREP_INVERT = 0x100,
  PREP_LARGE_ELEMENTS = 0x200,
  PREP_SKEW_DETECT = 0x400,
  PREP_NEG_TEST = 0x800,
  PREP_ORIENT_TURN = 0x1000,
  PREP_DESKEW = 0x2000,
  PREP_AUTO_INVERT = 0x4000,
  PREP_NOISE_TEST = 0x8000,
  PREP_BLOB_VALUE = 0x20000,
  PREP_BLOB_MODE = 0x40000,
  PREP_ANALYSE = 0x80000,  // band passes for a page no call analysed
};

// Bits that send a call to the band passes.
constexpr uint32_t PREP_BAND_PASS_MASK = 0xE92C6;

// The resolution classes of the page (recomputed by
// prep_normalize_resolution).
struct KDL_PREP_RESOLUTION {
  int32_t reduce_y;   // halvings from page to working resolution, 0..3
  int32_t reduce_x;
  int32_t work_x;     // working resolution, dpi
  int32_t work_y;
  int32_t nominal_y;  // class: 100, 200, 300, 400 or 600 dpi (0: refused)
  int32_t nominal_x;
};

extern KDL_PREP_RESOLUTION prep_resolution;

// Per-page state (one set for the process).
extern int16_t prep_page_ready;      // 0 after a failed call, until a reset
extern int16_t prep_first_call;      // 1 from a reset to the end of the next run
extern int16_t prep_large_elements;  // PREP_LARGE_ELEMENTS of the last run
extern int32_t prep_text_top;        // -1: no limit
extern int32_t prep_text_bottom;     // 32767: no limit

// prep_run_steps: runs the preparation steps of the flag word in their
// fixed order, each only while the status is 0: the ready check (-11),
// prep_large_elements, the bytes-per-row check (-1), inversion, the
// text limits (only while the pre-pass flag is 1), then the band passes
// (only while it is 0). Clears prep_first_call. Returns prep_set_result
// of the status.
//   page  the widened descriptor copy (borrowed; its rows are changed)
int prep_run_steps(KDL_PAGE_IMAGE* page, uint32_t flags);

// prep_invert_page: inverts the page rows of the widened descriptor (its
// height less 64 rows, from 32 rows below its first row), with progress
// calls before and after. 0, or -2 when the view cannot be made.
int prep_invert_page(KDL_PAGE_IMAGE* page);

// prep_find_text_limits: mode 1 looks for a header strip at the top, mode
// 2 for a footer strip at the bottom, and sets the text limit at its inner
// edge; a strip with about a text line's ink is cleared (a quarter-turn
// flag in `turn`) or thickened. Other modes: 0 at once. Zones and strips
// are clipped to the page. 0, -2 when a work frame or view cannot be made,
// or the failing morphology operation's result.
int prep_find_text_limits(KDL_PAGE_IMAGE* page, int mode, uint32_t turn);

// prep_nominal_dpi: the class of a resolution: below 150 gives 100, below
// 250 200, below 350 300, below 475 400, else 600.
int32_t prep_nominal_dpi(int32_t dpi);

// prep_normalize_resolution: recomputes prep_resolution from the page's x
// and y dpi. 0, or -1 for a resolution outside 70..900 or unequal classes
// that are neither close (min > 2 x difference) nor an accepted pair.
int prep_normalize_resolution(void);

// prep_set_result: prep_map_error of the result; prep_page_ready := 1 for
// 0, else 0.
int prep_set_result(int result);

// prep_map_error: 0 -> 0, -1 -> -810, -2 -> -130, -7 -> -250, -12 -> -600,
// anything else -800.
int prep_map_error(int result);

// Text limits.
void prep_text_limits_reset(void);  // top -1, bottom 32767
void prep_text_top_set(int32_t row);
void prep_text_bottom_set(int32_t row);
int32_t prep_text_top_get(void);

// prep_box_outside_limits: 1 when the box's vertical centre
// ((top + bottom) >> 1) lies above the top limit or below the bottom limit;
// 0 otherwise and for a null box.
int prep_box_outside_limits(const KDL_BBOX* box);

// eng_init_chain: the engine's start-up chain of the image layer and page
// preparation. Returns prep_set_result of the chain's status.
int eng_init_chain(void);
// eng_shutdown_chain: its counterpart.
void eng_shutdown_chain(void);
// prep_init: start-up hook of recognition's part of start-up; does nothing.
void prep_init(void);

// eng_new_page_reset: the per-page state for a new (turned, split or
// re-run) page: ready, the set-ups of the page passes, first call. 0, -810
// or -130.
int eng_new_page_reset(void);
// eng_page_reset_partial: the same without the zone kind flags and the
// band workers' reset; for the re-run after a noise note.
int eng_page_reset_partial(void);
// eng_zone_maps_free: frees both zone maps.
void eng_zone_maps_free(void);
// eng_selem_code_release: releases the compiled code of elements whose
// keep flag is not set.
void eng_selem_code_release(void);
