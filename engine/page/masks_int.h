// masks_int.h: the checked frame steps shared by the mask passes.
//
//   record:   MaskWork (first failure, work frames released together)
//   frames:   mw_frame, mw_release, mw_empty
//   steps:    mw_copy, mw_op, mw_not, mw_erode_h/v, mw_dilate_h/v,
//             mw_open_h/v, mw_close_h/v, mw_erode, mw_dilate, mw_open,
//             mw_seed, mw_reduce2, mw_reduce4, mw_expand, mw_halve_v,
//             mw_halve_h, mw_double_v, mw_double_h, mw_long_h, mw_long_v,
//             mw_thicken, mw_close_padded
//   lengths:  mw_across, mw_down
// Each step does nothing once the record holds a failure, and records the
// first failing result. Frames are in memory byte order throughout.
#pragma once
#include <core/fill.h>
#include <core/frame.h>
#include <core/selem.h>

#include "page/masks.h"

enum { MASKWORK_FRAMES = 32 };

struct MaskWork {
  int status;  // 0, or the first failure
  int count;
  KDL_FRAME* frames[MASKWORK_FRAMES];
};

// k across / down in pixels of the working resolution.
inline int mw_across(const PREP_MASK_ENV* env, int k) { return k * env->work_x / 75; }
inline int mw_down(const PREP_MASK_ENV* env, int k) { return k * env->work_y / 75; }

// A cleared work frame (32-pixel margins) kept in the record; null, with
// status -2, when it cannot be made or the record already failed.
KDL_FRAME* mw_frame(MaskWork* w, int width, int height);
// Takes a frame out of the record (the caller then owns it).
void mw_detach(MaskWork* w, KDL_FRAME* f);
// 1 when two frames share one buffer layout.
int mw_same_layout(const KDL_FRAME* a, const KDL_FRAME* b);
// Releases every work frame of the record.
void mw_release(MaskWork* w);
// Records a failure code (the first one wins) and returns the status.
int mw_fail(MaskWork* w, int code);
// 1 when the frame has no set pixel inside its visible area. Clears its
// border first, which the operations may have written.
int mw_empty(KDL_FRAME* f);

// Whole-buffer raster operations between frames of one layout.
void mw_copy(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst);
void mw_op(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, int op);
void mw_not(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst);
void mw_clear(MaskWork* w, KDL_FRAME* f);

// Line morphology; lengths below 1 act as 1 (a copy).
void mw_erode_h(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, int n);
void mw_dilate_h(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, int n);
void mw_open_h(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, int n);
void mw_close_h(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, int n);
void mw_erode_v(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, int n);
void mw_dilate_v(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, int n);
void mw_open_v(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, int n);
void mw_close_v(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, int n);
// Element morphology; a missing element is a failure (-1).
void mw_erode(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* e);
void mw_dilate(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* e);
void mw_open(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* e);

// Clears target, then fills the components (op 3, 4) or runs (5, 6) of
// mask that hold a pixel of seed into it. Seed and mask may change.
void mw_seed(MaskWork* w, KDL_FRAME* seed, KDL_FRAME* mask, KDL_FRAME* target, int op, int passes);

// Reductions (swap flag 1); the expansion by 2, 4 or 8 clips to the
// target's visible size when the target is smaller than f times the source.
void mw_reduce2(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, int threshold);
void mw_reduce4(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, int t1, int t2);
void mw_expand(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, int factor);
void mw_halve_v(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, int op);
void mw_halve_h(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, int mode);
void mw_double_v(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst);
void mw_double_h(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst);

// Runs at least n long (n >= 1): horizontal in place or into dst, vertical
// into dst (a failure of the turn is recorded as -2).
void mw_long_h(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, int n);
void mw_long_v(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, int n);

void mw_thicken(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, int group, int subset);

// dst := src closed by a rectangle inside a padded pair (64 wider and
// taller than src, made here), so that the closing never meets the edge:
// dilate horizontally by h_len, vertically by v_len, erode vertically by
// v_len, horizontally by h_len.
void mw_close_padded(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, int h_len, int v_len);
