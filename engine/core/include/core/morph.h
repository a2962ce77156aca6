// morph.h: morphology on frames.
//
//   start-up:     frame_morph_select, frame_morph_erode_fn, frame_morph_dilate_fn
//   elements:     frame_erode, frame_dilate, frame_open, frame_close
//   lines:        frame_erode_hline, frame_dilate_hline, frame_open_hline,
//                 frame_close_hline, frame_erode_vline, frame_dilate_vline,
//                 frame_open_vline, frame_close_vline
//   templates:    frame_hmt_thicken
//   internals:    frame_erode_lib, frame_dilate_lib, frame_erode_fallback,
//                 frame_dilate_fallback, frame_erode_own, frame_dilate_own,
//                 frame_erode_own_swapped, frame_dilate_own_swapped,
//                 frame_hmt_add1, frame_hmt_add2, frame_hmt_add3
//
// Erosion is hit-or-miss erosion: hit cells must see set pixels, miss
// cells clear ones; pixels outside the image count as clear. Every
// operation has two ways: the library path (i_erode / i_dilate with the
// element's compiled routine) when every margin of every frame involved is
// at least 32 pixels, and the own path of one frame_blit per cell
// otherwise. Frames are in memory byte order on entry and on return;
// engine status 16 says whether words are byte-swapped around the work.
// Results: 0, -1 bad argument, -2 out of memory, -3 frames of different
// layout, -8 library failure or unusable status 16.
#pragma once
#include "core/frame.h"
#include "core/selem.h"

typedef int (*frame_morph_fn)(const KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* element);

// The own-path erosion and dilation in use, chosen by frame_morph_select.
extern frame_morph_fn frame_morph_erode_fn;
extern frame_morph_fn frame_morph_dilate_fn;

// frame_morph_select: status 16 = 0 picks frame_erode_own / frame_dilate_own,
// 1 the byte-swapping wrappers. Returns 0, or -8 (nothing chosen) for any
// other value. Start-up chain, before the element sets are built.
int frame_morph_select(void);

// ---- elements (source, target, element; source and target may be the
// same frame) ----

// frame_erode: hit-or-miss erosion by the element. Compiles the element's
// routine on first use (use_code 1, routine null; a failed compile clears
// use_code). The library path needs all margins >= 32 and two frames.
int frame_erode(KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* element);
// frame_dilate: dilation by the element's hit cells; as frame_erode.
int frame_dilate(KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* element);
// frame_open: erosion then dilation through one temporary frame.
int frame_open(KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* element);
// frame_close: dilation then erosion. On the library path the work runs in
// frames 32 pixels and rows larger on every side, so that objects touching
// the edge close like the others. Returns 0 or -2.
int frame_close(KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* element);

// ---- lines ----

// Horizontal lines of n >= 1 pixels by chains of two-point elements
// (about log2(n) steps); n = 1 copies. Return 0, -1 (n < 1 or the element
// sets are not built) or -2.
int frame_erode_hline(KDL_FRAME* src, KDL_FRAME* dst, int n);
int frame_dilate_hline(KDL_FRAME* src, KDL_FRAME* dst, int n);
int frame_open_hline(KDL_FRAME* src, KDL_FRAME* dst, int n);
int frame_close_hline(KDL_FRAME* src, KDL_FRAME* dst, int n);

// Vertical lines: n = 0 is 1, n above 39 is 39, and a missing entry of
// selem_vlines steps down to the next shorter line (22 and 23 use 21).
// Return as the element operations, or -1 for negative n or no line set.
int frame_erode_vline(KDL_FRAME* src, KDL_FRAME* dst, int n);
int frame_dilate_vline(KDL_FRAME* src, KDL_FRAME* dst, int n);
int frame_open_vline(KDL_FRAME* src, KDL_FRAME* dst, int n);
int frame_close_vline(KDL_FRAME* src, KDL_FRAME* dst, int n);

// ---- template pass ----

// frame_hmt_thicken: copies the source into the target, then for kind 3
// and group 1..5 runs the group's template steps `count` times on the
// target in place (each step ORs its matches into the target); a step runs
// when subset is 3 or equals its own subset number (1 or 2). Returns 0,
// -1 (other kind or group), -2 (no temporaries) or a failing erosion's
// status.
int frame_hmt_thicken(KDL_FRAME* src, KDL_FRAME* dst, int kind, int group, int subset,
                      int count);

// ---- internals ----

// The library call; a temporary takes the result when src == dst. -2 when
// the flattened cells (or the temporary) cannot be had, -8 when the library
// fails. The frames must already be in library word order.
int frame_erode_lib(KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* element);
int frame_dilate_lib(KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* element);
// The own path through frame_morph_*_fn, via a temporary when src == dst.
int frame_erode_fallback(KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* element);
int frame_dilate_fallback(KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* element);
// One frame_blit per cell over the whole buffers; -3 for different bytes
// per row or row counts, -2 when the separable pass has no temporary.
int frame_erode_own(const KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* element);
int frame_dilate_own(const KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* element);
// The own operations with both frames byte-swapped around them.
int frame_erode_own_swapped(const KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* element);
int frame_dilate_own_swapped(const KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* element);
// Erode the source by each element, OR the matches together and into the
// target. The first failing erosion's status ends it, nothing OR-ed.
int frame_hmt_add1(KDL_FRAME* src, KDL_FRAME* dst, KDL_FRAME* tmp, KDL_SELEM* e1);
int frame_hmt_add2(KDL_FRAME* src, KDL_FRAME* dst, KDL_FRAME* tmp1, KDL_FRAME* tmp2,
                   KDL_SELEM* e1, KDL_SELEM* e2);
int frame_hmt_add3(KDL_FRAME* src, KDL_FRAME* dst, KDL_FRAME* tmp1, KDL_FRAME* tmp2,
                   KDL_SELEM* e1, KDL_SELEM* e2, KDL_SELEM* e3);
