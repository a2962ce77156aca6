// pagerot.h: turning the page, its skew and its text direction.
//
//   turn set-up:   prep_rotation_init, prep_quarter_turn_worker
//   page turns:    prep_rotate_page, prep_quarter_turn, prep_quarter_turn_strips,
//                  prep_quarter_turn_swapped, prep_half_turn
//   strip pieces:  prep_strip_alloc, prep_strip_turn_cw, prep_strip_turn_ccw,
//                  prep_strip_compact
//   skew:          prep_deskew, prep_detect_skew, prep_skew_step,
//                  prep_skew_to_lib_order, prep_skew_from_lib_order
//   direction:     prep_orientation_test
//
// The page is the current page image (eng_page_image, eng_page_info): rows
// of 1-bit pixels in memory byte order, bytes per row a multiple of 4.
// Angles are in 1/32768 of a turn; the skew detection reports lines that
// rise to the right as positive and a positive deskew turns clockwise.
#pragma once
#include <cstdint>

struct KDL_FRAME;
struct KDL_PAGE_IMAGE;

// Turn directions of prep_quarter_turn (the flag word's turn bits).
enum {
  PREP_TURN_DIR_CW = 0x8,    // a quarter turn clockwise
  PREP_TURN_DIR_CCW = 0x10,  // a quarter turn counter-clockwise
};

// The quarter-turn worker chosen by prep_rotation_init (null before).
typedef int (*prep_turn_fn)(KDL_FRAME* frame, int direction);
extern prep_turn_fn prep_quarter_turn_worker;

// prep_rotation_init: picks the quarter-turn worker for engine status 16:
// 0 prep_quarter_turn_strips, 1 prep_quarter_turn_swapped. Returns 0, or
// -8 (the worker left as it was) for any other status 16. Start-up chain.
int prep_rotation_init(void);

// prep_rotate_page: turns the page in place.
//   page    the descriptor copy of the current page (in/out): on success its
//           rows, width, bytes per row, end of rows and row start describe the
//           turned page, and a quarter turn exchanges its two per-axis words;
//   flags   0x8 clockwise, 0x10 counter-clockwise, 0x20 half turn; none of
//           them only clears the fill rows.
// The rows are first rounded up to a multiple of 32 with blank fill rows.
// Internal results: -10 while more rows are to come or when the rounded
// page does not fit the page buffer (eng_page_info.buffer / buffer_size),
// -1 for two turn flags at once, -2 out of memory. On every failure the
// page and the descriptor are as they were (the fill rows may be cleared).
// Returns prep_set_result of the internal result (0, -800, -810, -130).
int prep_rotate_page(KDL_PAGE_IMAGE* page, uint32_t flags);

// prep_quarter_turn: prep_quarter_turn_worker(frame, direction); the worker
// is picked first when the start-up chain has not run.
int prep_quarter_turn(KDL_FRAME* frame, int direction);

// prep_quarter_turn_strips: turns the whole buffer of `frame` (bytes per row
// x 8 pixels across, rows high, rows a multiple of 32) inside itself, strip
// by strip. The buffer's 32-bit words must hold the leftmost pixel in their
// top bit when loaded (library order); the turned rows are written in
// memory byte order. On success the header describes the turned image
// (margins turn with it; bytes per row := old rows / 8, rows := old bytes
// per row x 8). Returns 0; -10 for a bad direction, a frame it cannot turn
// (null data, rows not a multiple of 32, a turned size the header cannot
// hold); -2 when no strip of 32 columns can be had. The strip memory is had
// before the first pixel moves, so a failure leaves the frame as it was.
int prep_quarter_turn_strips(KDL_FRAME* frame, int direction);

// prep_quarter_turn_swapped: byte-swaps every 32-bit word of the buffer
// into library order, then prep_quarter_turn_strips; on failure the words
// are swapped back, so the frame is as it was.
int prep_quarter_turn_swapped(KDL_FRAME* frame, int direction);

// prep_half_turn: turns the whole buffer of `frame` by half a turn in place
// (row order and pixel order reversed); the margins follow. Returns 0, or
// -2 with nothing changed when the row buffer cannot be had.
int prep_half_turn(KDL_FRAME* frame);

// prep_strip_alloc: a cleared strip frame `rows` pixels wide (no margins)
// and s rows high, s = width - done at first, cut by 3/4 steps (to a
// multiple of 32) while the memory cannot be had; null below 32 rows.
// Strip rows come from the non-fatal allocator; free them with
// prep_strip_free.
KDL_FRAME* prep_strip_alloc(int rows, int width, int done);
void prep_strip_free(KDL_FRAME** strip);

// prep_strip_turn_cw / prep_strip_turn_ccw: turn the first (last) strip
// height columns of `view` (no margins, library word order, whole buffer)
// into the cleared `strip`, whose width is view's row count: clockwise
// source column c goes to strip row c and source row r to column R - 1 - r;
// counter-clockwise source column W - 1 - j goes to strip row j and source
// row r to column r. Strip rows are written in memory byte order.
void prep_strip_turn_cw(const KDL_FRAME* view, KDL_FRAME* strip);
void prep_strip_turn_ccw(const KDL_FRAME* view, KDL_FRAME* strip);

// prep_strip_compact: the view's rows keep their (width - s) / 32 words not
// yet turned (the right part for 0x8, the left part for 0x10), packed at the
// end of the view's buffer as an image of (width - s) / 8 bytes per row.
// Nothing when s is at least the view's width.
void prep_strip_compact(KDL_FRAME* view, int s, int direction);

// prep_deskew: rotates the page by `angle` (clamped to -910 .. 910) with the
// library's small-angle rotation, the page's 32 reserve rows serving as the
// library's frame; smooth 0 or 1. The page must be in library word order.
// Angle 0 does nothing. On success the angle is added to the page's total
// deskew angle and the page-analysed flag is cleared. Returns 0, or the
// library's code with nothing changed.
int prep_deskew(int angle, int smooth);

// prep_detect_skew: the page's skew angle and confidence (0 .. 100) by the
// library's skew detection, ink in the page's outer 32 pixels left out.
// Both are 0 for a page below 128 rows or 128 pixels, and whenever the
// detection fails. The page must be in library word order and is as it was
// afterwards. Returns 0.
int prep_detect_skew(int32_t* angle, int32_t* confidence);

// Byte-swap the page rows into library word order and back when engine
// status 16 is 1; nothing otherwise.
void prep_skew_to_lib_order(void);
void prep_skew_from_lib_order(void);

// prep_skew_step: measures the skew (status 10 := 0, status 11 := the
// confidence). When the confidence exceeds engine value 9 and the angle is
// beyond the limit (engine value 7, or 8 at low resolution or with value 18
// set, scaled by y / x dpi when they differ): with 0x2000 in flags the page
// is deskewed and status 10 := the clamped angle (result 1, or -1 when the
// rotation fails and the page stays as it was); else with 0x400 status 10
// := the clamped angle (result 0). The page is in memory order before and
// after. Returns 1, 0 or -1.
int prep_skew_step(uint32_t flags);

// prep_orientation_test: horizontal or vertical text lines from the growth
// of long-run mass in the frame's run histograms. *turn := 0 and status 9
// := +1 for horizontal lines, *turn := 1 and status 9 := -1 for vertical
// ones. A frame without any evidence either way (blank) counts as
// horizontal, so it is not turned. Returns 0, or -2 with *turn := 0 and
// status 9 untouched when the histograms cannot be made.
int prep_orientation_test(KDL_FRAME* frame, int16_t* turn);
