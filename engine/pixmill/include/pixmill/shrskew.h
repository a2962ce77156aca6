// shrskew.h: rotation and skew measurement of the image library.
//
//   small-angle rotation:  i_nirfx2
//   skew measurement:      i_skwfxp, i_skwfxp_coarse, i_skwfxp_fine
//   quarter turns:         i_orthrt90, i_orthrt270
//   half turn:             i_orthrt180
//   block transposition:   pm_transpose32
// Images follow PIXMILL_FRAME_CONVENTION (defines.h). Angles are in units
// of 1/32768 of a turn (fxpmath.h): a positive rotation turns the image
// clockwise as seen with row 0 at the top, and the skew measurement reports
// text lines that rise to the right as positive, so rotating by the
// measured angle straightens them.
#pragma once
#include <pixmill/defines.h>
#include <pixmill/iaerror.h>
#include <pixmill/types.h>

#include <cstddef>
#include <cstdint>

// Largest angle i_nirfx2 accepts, just under 10 degrees.
enum { NIRFX2_MAX_ANGLE = 910 };

// i_nirfx2: rotates an image in place by a small angle, as a vertical and a
// horizontal shear in one pass over the rows, about the image's centre.
//   base, width, height, bpr, depth   framed image (in/out), depth 1, 2, 4, 8;
//   angle        -910 .. 910, positive turns clockwise;
//   smooth       non-zero: keep horizontal strokes joined across the steps
//                that the vertical shear makes;
//   xres, yres   resolutions; when they differ the shears turn the page as
//                seen on paper (both 0 counts as equal).
// Returns 0; PIXMILL_ERR_NOMEM; PIXMILL_ERR_DEPTH; PIXMILL_ERR_ANGLE for an
// angle beyond 910; PIXMILL_ERR_BADARG when exactly one resolution is 0;
// PIXMILL_ERR_ABORTED when the abort query answers non-zero.
// Notes:
//  1. The image is unchanged unless the result is 0; angle 0 leaves it as
//     it is. Pixels whose source lies outside the active area come in white
//     (0 at depth 1, all ones at depths 2, 4, 8).
//  2. Only the active rows are written; the bits right of the active width
//     are cleared. The frame is never read, so it may belong to neighbouring
//     image rows (the page deskew passes a page this way).
int i_nirfx2(void* base, int width, int height, int bpr, int angle, int depth,
             uint8_t smooth, uint16_t xres, uint16_t yres);

// i_skwfxp: measures the skew of the text lines of a 1-bit framed image.
//   base, width, height, bpr   framed image (borrowed, only read);
//   step                       every step-th row starts a compared pair of
//                              the fine search (the engine passes 4);
//   angle, confidence          out: the angle (1/32768 turn, rising lines
//                              positive) and 0 .. 100.
// Returns 0; PIXMILL_ERR_NOMEM; PIXMILL_ERR_BADARG when the best slope is
// beyond the arctangent's range; PIXMILL_ERR_NOSKEW when no estimate could be
// made (a blank page, noise, an area too small); PIXMILL_ERR_ABORTED. On
// every failure both outputs are 0.
int i_skwfxp(const void* base, int width, int height, int bpr, int step, int32_t* angle,
             int32_t* confidence);

// Coarse estimate: follows bottom edges of text lines. `base` is the framed
// base, aw and ah the active size, k the evidence factor (10, 5, 2, 1).
// estimate: out, rows per pixel in 1/1024 (positive falling to the right),
// or 666 with result PIXMILL_ERR_NOSKEW.
int i_skwfxp_coarse(const void* base, int aw, int ah, int bpr, int k, int32_t* estimate);

// Fine search between two slopes (1/1024 rows per pixel) on the framed base
// with active size aw x ah. Outputs and results as i_skwfxp.
int i_skwfxp_fine(const void* base, int aw, int ah, int bpr, int step, int32_t lo,
                  int32_t hi, int32_t* angle, int32_t* confidence);

// i_orthrt90: turns the source a quarter turn clockwise into dst:
// source pixel (row r, column c) goes to destination row c, column h - 1 - r.
//   dst          framed destination (out) whose active area is the source's
//                active height wide and active width high;
//   src          framed source (borrowed) with a blank frame;
//   width, height  the source's size including the frame;
//   src_bpr, dst_bpr, depth  1, 2, 4 or 8 for both.
// Returns 0; PIXMILL_ERR_DEPTH with nothing written; PIXMILL_ERR_ABORTED with
// the word columns done so far written.
// Notes:
//  1. Whole 32-bit words and bands of 32 / depth source rows are moved: the
//     source is read into its frame up to the next whole band, and the
//     destination's frame is written up to the next whole word and the next
//     byte's worth of rows, with what the blank source frame gives (0).
int i_orthrt90(void* dst, const void* src, int width, int height, int src_bpr, int dst_bpr,
               int depth);

// i_orthrt270: the same counter-clockwise: source pixel (r, c) goes to
// destination row w - 1 - c, column r.
int i_orthrt270(void* dst, const void* src, int width, int height, int src_bpr, int dst_bpr,
                int depth);

// i_orthrt180: turns the source a half turn into dst (the same size), or in
// place when dst == src: pixel (r, c) goes to (h - 1 - r, w - 1 - c).
//   width, height include the frame; the pad bits right of each destination
//   row's last pixel are cleared.
// Returns 0; PIXMILL_ERR_NOMEM (in place, no row buffer); PIXMILL_ERR_DEPTH;
// PIXMILL_ERR_ABORTED (the rows or pairs done so far are turned).
int i_orthrt180(void* dst, const void* src, int width, int height, int src_bpr, int dst_bpr,
                int depth);

// pm_transpose32: the transposition of a 32 x 32 block of 1-bit pixels
// that the quarter turns use, by processor path (pixmill/simd.h). The
// routine reads 32 rows of one 32-bit word (library order), the first at
// `first`, each next one `row_step` bytes on (negative: upwards), and
// writes out[q] := pixel q of every row, the first row read in the most
// significant bit. A path the build lacks gives the scalar routine.
typedef void (*pm_transpose32_fn)(const uint8_t* first, ptrdiff_t row_step, uint32_t* out);
pm_transpose32_fn pm_transpose32(int path);
