// band.h: the band driver of page preparation, its morphology set-up, the
// cleanup pass and the band workers.
//
//   records:      PREP_BAND, PREP_MORPH_PARAM
//   driver:       prep_run_band_passes, prep_bands_reset, prep_band_loop,
//                 prep_band_from_page, prep_level_frames_make,
//                 prep_level_frames_free, prep_mask_frames_make,
//                 prep_band_frames_free, prep_band_early_exit
//   set-up:       prep_morph_setup, prep_morph_params, prep_clean_setup,
//                 prep_clean_elements
//   cleanup:      prep_clean_bands, prep_clean_band_work
//   workers:      reduce_band_levels, runhist_band_levels, reduce_band_100 ..
//                 reduce_band_600, runhist_band_100 .. runhist_band_600,
//                 prep_band_filter
//   histogram:    prep_morph_reset, prep_runhist_status
//
// The page is the widened descriptor copy that page preparation gets: its
// data pointer lies 32 rows above the page's first row, its rows are the
// page rows present + 32, and + 32 more once the page is complete. Every
// call of the driver and of the cleanup pass receives the page from its
// first row; rows already worked on in an earlier call of the same page
// are not worked on again.
#pragma once
#include <cstdint>

#include <api/page.h>
#include <core/frame.h>
#include <core/selem.h>

// One band of page rows. 64-bit: data is a pointer.
struct PREP_BAND {
  uint8_t* data;          // first row of the band in the page buffer
  uint32_t byte_count;    // rows x bytes per row
  uint16_t bytes_per_row;
  uint16_t rows;
  uint16_t next_l3;       // rows of the level frames that this band's
  uint16_t next_l2;       // reduced rows go to
  uint16_t next_l1;
};

// Band callback of prep_band_loop: returns a status.
typedef int (*prep_band_fn)(PREP_BAND* band, uint32_t flags);

// ---- driver state ----
extern uint16_t prep_level_rows[3];  // next rows of levels 3, 2, 1
extern uint16_t prep_first_band;     // 1 when the next driver call starts a page
extern uint16_t prep_last_band;      // 1 once the last rows of the page came
extern uint32_t prep_rows_banded;    // page rows already reduced in this page
extern PREP_BAND prep_page_band;     // the whole page, set at its first band

// Level frames (made at a page's first band, released when its passes end).
extern KDL_FRAME* prep_page_l1;
extern KDL_FRAME* prep_work_l1;
extern KDL_FRAME* prep_page_l2;
extern KDL_FRAME* prep_work_l2;
extern KDL_FRAME* prep_light_l3;
extern KDL_FRAME* prep_dense_l3;
// One band at page resolution, margins 0, while a band loop runs.
extern KDL_FRAME* prep_band_buffer;
// Mask frames at level 2 (made after the last band; they outlive the run).
extern KDL_FRAME* prep_text_mask;
extern KDL_FRAME* prep_text_mask2;
extern KDL_FRAME* prep_picture_mask;
extern KDL_FRAME* prep_hline_mask;
extern KDL_FRAME* prep_vline_mask;

// Found flags of one run of the passes.
extern uint16_t prep_found_pictures;
extern uint16_t prep_found_text;
extern uint16_t prep_found_hlines;
extern uint16_t prep_found_vlines;

// prep_band_inspect: when set, called after the last pass of a run and
// before the level frames are released (tests and diagnostics look at the
// level frames there). Null by default.
extern void (*prep_band_inspect)(void);

// Extra bit of prep_run_band_passes: the page split detection alone.
enum : uint32_t { PREP_BAND_SPLIT_ONLY = 0x1 };

// prep_run_band_passes: reduces the page's new rows into the level frames
// and, once the page is complete, runs the analysis passes.
//   page   in: the widened descriptor (data, rows, bytes per row, more);
//   flags  the preparation flag word;  extra  PREP_BAND_SPLIT_ONLY or 0.
// Returns 0 (also after a page note ended the run), -1 for a resolution
// that is not accepted, -3 when the page holds more rows than its recorded
// height, -9 when the band shift is out of range, or the first failing
// frame operation's or pass's code. On any failure the level frames and
// lookup tables of the page are released and the next call starts a page.
int prep_run_band_passes(KDL_PAGE_IMAGE* page, uint32_t flags, uint32_t extra);

// prep_bands_reset: a new page starts with the next driver call (row
// positions 0, first band 1, last band 0) and runs prep_morph_setup.
// Returns 0.
int prep_bands_reset(void);

// prep_band_loop: cuts the band into bands of 512 rows (the last one
// rounded up to the page rows of one level-3 row, which lie in the page's
// bottom frame) and calls callback(band, flags) for each, advancing the
// level row positions. Returns the first non-zero result, -9 for a bad
// band shift, -2 when the band buffer cannot be made.
int prep_band_loop(PREP_BAND* band, prep_band_fn callback, uint32_t flags, uint32_t extra);

// prep_band_from_page: *band := the page rows of the descriptor (32 rows
// below its data pointer, its rows - 32) with the current row positions.
void prep_band_from_page(const KDL_PAGE_IMAGE* page, PREP_BAND* band);

// prep_level_frames_make: releases any level frames still held, then makes
// the six level frames for the page band. Returns 0, -1 when the
// resolution is not accepted, -2 when a frame cannot be made (none kept).
int prep_level_frames_make(const PREP_BAND* band);
// Releases the six level frames; missing ones are skipped.
void prep_level_frames_free(void);
// prep_mask_frames_make: releases the old mask frames, then makes the five
// at level-2 size. Returns 0, -1, or -2 (none kept).
int prep_mask_frames_make(const PREP_BAND* band);
// Releases the five mask frames; missing ones are skipped.
void prep_band_frames_free(void);

// prep_band_early_exit: ends a run after a pass raised a page note: calls
// note (may be null), releases the level frames, the mask frames and the
// lookup tables, clears the page-analysed flag. Returns 0. prep_first_band
// stays as it is.
int prep_band_early_exit(void (*note)(void));

// ---- morphology set-up ----

// One entry of the parameter table: a length in pixels, or an element.
struct PREP_MORPH_PARAM {
  int32_t length;
  KDL_SELEM* element;
};
// Entries 1..25 (0 unused); see prep_morph_setup.
enum {
  PREP_MP_TEXT_CLOSE_X = 1,   // 6 across
  PREP_MP_SPECK_CLOSE_Y = 2,  // 4 down
  PREP_MP_SPECK_CORE_X = 3,   // 3 across
  PREP_MP_SPECK_CORE_Y = 4,   // 4 down
  PREP_MP_SPECK_BLOCK1 = 5,   // selem_box2
  PREP_MP_SPECK_BLOCK2 = 6,   // selem_box3
  PREP_MP_PICT_CORE_X = 7,    // 5 across
  PREP_MP_PICT_CORE_Y = 8,    // 5 down
  PREP_MP_PICT_SMOOTH = 9,    // smoothing element
  PREP_MP_PICT_SIDE_X = 10,   // 17 across
  PREP_MP_PICT_SIDE_Y = 11,   // 17 down
  PREP_MP_TEXT_OPEN_X = 12,   // 3 across
  PREP_MP_TEXT_PICT_X = 13,   // 5 across
  PREP_MP_TEXT_Q_VCLOSE = 14, // 6 across
  PREP_MP_TEXT_Q_HCLOSE = 15, // 6 down
  PREP_MP_TEXT_E_VCLOSE = 16, // 20 down
  PREP_MP_TEXT_E_HCLOSE = 17, // 20 across
  PREP_MP_TEXT_WIDE_X = 18,   // 30 across
  PREP_MP_TEXT_MIN_X = 19,    // 10 across
  PREP_MP_TEXT_MIN_Y = 20,    // 6 down
  PREP_MP_TEXT_SEL_X = 21,    // 6 across
  PREP_MP_TEXT_SEL_Y = 22,    // 80 down
  PREP_MP_TEXT_MASK2_X = 23,  // 20 across
  PREP_MP_LINE_H = 24,        // 5 across
  PREP_MP_LINE_V = 25,        // 16 down
  PREP_MP_COUNT = 25,
};
extern PREP_MORPH_PARAM prep_morph_params[PREP_MP_COUNT + 1];

// Solid-component filter of the reduction workers.
extern KDL_SELEM* prep_filter_element;
extern uint16_t prep_filter_first;  // 1 until the filter ran once for the page
extern uint16_t prep_filter_on;     // 1 when every band is filtered

// prep_morph_setup: classes the resolution, picks the filter element and
// fills prep_morph_params (a length of k across is k x work_x / 75, k down
// k x work_y / 75). At the start of a page (prep_first_band 1) it also
// starts the filter decision afresh, so that every piece of one page is
// filtered alike. Returns 0, or -1 when the resolution is not accepted
// (the table is then left as it was).
int prep_morph_setup(void);

// Cleanup elements: first dilation, erosion, second dilation.
extern KDL_SELEM* prep_clean_selems[3];
extern uint16_t prep_clean_first;  // 1 at a new page
// prep_clean_setup: prep_clean_first := 1 and prep_clean_elements. Returns 0.
int prep_clean_setup(void);
// prep_clean_elements: classes the resolution and picks the three cleanup
// elements (selem_dot for a class without its own). Returns 0 or -1.
int prep_clean_elements(void);

// prep_clean_bands: dilates, erodes and dilates the page rows again, in
// overlapping bands of 512 rows stepping 480, in place. The result equals
// the three operations on the whole descriptor area at once. A page that
// arrives in pieces is worked on as far as its bands are final; the rest
// waits for the next piece. Returns 0, -1 when the resolution is not
// accepted, -2 when a frame cannot be made, or a failing operation's code.
int prep_clean_bands(KDL_PAGE_IMAGE* page);
// prep_clean_band_work: one band of the cleanup (overlaps restored and
// saved around the three operations). Returns 0, -2 or an operation's code.
int prep_clean_band_work(PREP_BAND* band);

// ---- band workers ----

// Dispatch by resolution class. Each returns -1 for a resolution that is
// not accepted, else the worker's status (0 or the first failing frame
// operation's code). runhist_band_levels hands the worker flags & 0x2.
int reduce_band_levels(PREP_BAND* band, uint32_t flags);
int runhist_band_levels(PREP_BAND* band, uint32_t flags);

int reduce_band_100(PREP_BAND* band);
int reduce_band_200x100(PREP_BAND* band);
int reduce_band_100x200(PREP_BAND* band);
int reduce_band_200(PREP_BAND* band);
int reduce_band_400(PREP_BAND* band);
int reduce_band_600(PREP_BAND* band);
int runhist_band_100(PREP_BAND* band, uint32_t option);
int runhist_band_200x100(PREP_BAND* band, uint32_t option);
int runhist_band_100x200(PREP_BAND* band, uint32_t option);
int runhist_band_200(PREP_BAND* band, uint32_t option);
int runhist_band_400(PREP_BAND* band, uint32_t option);
int runhist_band_600(PREP_BAND* band, uint32_t option);

// Expansion from level 2 to the resolution of a filtered band.
typedef int (*prep_expand_fn)(KDL_FRAME* source, KDL_FRAME* target, int swap);

// prep_band_filter: removes from the page band what contains no whole
// copy of prep_filter_element (specks, hairlines), when the filter is on;
// on the page's first filtered band it decides whether it is on.
//   page_band          in/out, margins 0, memory order;
//   dense_band, light_band  this band's level-3 rows (read);
//   expand, doubling (0, 1 vertical, 2 horizontal), area_shift: how level-2
//   picture areas reach the band's resolution;
//   status             out: 0, or the first failing operation's code.
// Returns page_band when the filter ran, else null.
KDL_FRAME* prep_band_filter(KDL_FRAME* page_band, KDL_FRAME* dense_band, KDL_FRAME* light_band,
                            prep_expand_fn expand, int doubling, int area_shift, int* status);

// Run-length histogram of the page's horizontal black runs.
enum { PREP_RUNHIST_MAX = 21 };
extern int32_t prep_runhist_bins;                    // n
extern uint32_t prep_runhist[PREP_RUNHIST_MAX + 1];  // counts by length, bin n: n or more
// prep_morph_reset: n := min(x dpi / 100 + 2, 21), counts cleared. Returns 0.
int prep_morph_reset(void);
// prep_runhist_status: engine status 23 := 2 when runs of n or more pixels
// are more than 57 % of the counted runs, else 1.
void prep_runhist_status(void);
