// picmask.cpp: the picture mask pass.
//
//   prep_find_graphics    picture cores of the level-3 pair grown into the
//                         level-2 picture mask
//   prep_refine_graphics  edge stripes dropped, solid picture areas kept
#include <core/selem.h>

#include "masks_int.h"

namespace {

KDL_SELEM* smoothing_element(const PREP_MASK_ENV* env) {
  const bool wx = env->work_x >= 60, wy = env->work_y >= 60;
  if (wx && wy) return selem_box2;
  if (wx) return selem_hpair;
  if (wy) return selem_vlines[2];
  return selem_dot;
}

// Strips of `width` pixels along the left and right edges (vertical 0) or
// of `width` rows along the top and bottom (vertical 1), into strips.
void edge_strips(MaskWork* w, KDL_FRAME* strips, KDL_FRAME* scratch, int width, int vertical) {
  if (w->status) return;
  frame_fill(strips);
  frame_fill_border(strips, 0);
  if (vertical)
    mw_erode_v(w, strips, scratch, width);
  else
    mw_erode_h(w, strips, scratch, width);
  mw_op(w, scratch, strips, FRAME_OP_ANDNOT);
}

// Grows f twice inside r by the element.
void grow_inside(MaskWork* w, KDL_FRAME* f, KDL_FRAME* r, KDL_SELEM* e) {
  for (int i = 0; i < 2; ++i) {
    mw_dilate(w, f, f, e);
    mw_op(w, r, f, FRAME_OP_AND);
  }
}

// Copies a result into a caller's frame: layouts must agree.
void commit(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, int op) {
  if (w->status) return;
  if (!mw_same_layout(src, dst)) {
    mw_fail(w, -3);
    return;
  }
  frame_rasterop(src, dst, op);
}

}  // namespace

int prep_find_graphics(const PREP_MASK_ENV* env, KDL_FRAME* dense, KDL_FRAME* light,
                       KDL_FRAME* mask, uint16_t* found) {
  *found = 0;
  if (!env || !dense || !light || !mask) return -1;
  KDL_FRAME* d = dense;
  KDL_FRAME* e = light;
  const int w = d->width, h = d->height;
  const int core_w = mw_across(env, 5), core_h = mw_down(env, 5);
  const int a = mw_across(env, 2) > 2 ? mw_across(env, 2) : 2;
  const int b = mw_down(env, 3);
  const int c = mw_across(env, 40), dd = mw_down(env, 30);
  const int el = mw_down(env, 10), fl = mw_across(env, 10);

  MaskWork mw = {};
  KDL_FRAME* t1 = mw_frame(&mw, w, h);
  KDL_FRAME* t2 = mw_frame(&mw, w, h);
  KDL_FRAME* t3 = mw_frame(&mw, w, h);
  KDL_FRAME* out = mw_frame(&mw, mask->width, mask->height);

  // Cores: what survives an erosion by the core rectangle.
  mw_erode_h(&mw, d, t2, core_w);
  mw_erode_v(&mw, t2, t1, core_h);
  if (mw.status || mw_empty(t1)) {
    const int rc = mw.status;
    mw_release(&mw);
    return rc;
  }

  // Thin horizontal and vertical lines of the light frame leave it.
  mw_open_h(&mw, e, d, fl);
  mw_open_v(&mw, e, t2, el);
  mw_op(&mw, t2, d, FRAME_OP_OR);
  mw_open(&mw, e, t2, selem_box2);
  mw_op(&mw, t2, d, FRAME_OP_ANDNOT);
  mw_op(&mw, d, e, FRAME_OP_ANDNOT);

  // Smoothing; d ends holding the long white gaps of the page.
  if (env->large_elements) {
    mw_open(&mw, e, e, smoothing_element(env));
  } else {
    mw_long_v(&mw, e, t3, el);
    mw_open_h(&mw, e, t2, a);
    mw_open_v(&mw, t2, d, b);
    mw_seed(&mw, d, t2, e, SEED_FILL_8, 4);
    mw_op(&mw, t3, e, FRAME_OP_OR);
    mw_not(&mw, e, d);
    mw_long_v(&mw, d, t2, dd);
    mw_long_h(&mw, d, d, c);
    mw_op(&mw, t2, d, FRAME_OP_OR);
    mw_close_padded(&mw, e, e, 3, 3);
    mw_op(&mw, d, e, FRAME_OP_ANDNOT);
  }

  // Grow the cores inside the smoothed ink.
  mw_seed(&mw, t1, e, d, env->large_elements ? SEED_FILL_4 : SEED_FILL_8, 4);

  // Large white areas: runs of white of half the page.
  mw_not(&mw, d, t1);
  mw_long_v(&mw, t1, t2, (h + 1) / 2);
  mw_long_h(&mw, t1, t1, (w + 1) / 2);
  mw_op(&mw, t1, t2, FRAME_OP_OR);

  mw_close_padded(&mw, d, t1, core_w, core_h);
  mw_op(&mw, t2, t1, FRAME_OP_ANDNOT);
  mw_thicken(&mw, t1, t2, 2, 3);
  mw_expand(&mw, t2, out, 2);
  commit(&mw, out, mask, FRAME_OP_COPY);

  const int rc = mw.status;
  if (rc == 0) *found = 1;
  mw_release(&mw);
  return rc;
}

int prep_refine_graphics(const PREP_MASK_ENV* env, KDL_FRAME* mask, KDL_FRAME* page) {
  if (!env || !mask || !page) return -1;
  const int rw = (mask->width + 1) / 2, rh = (mask->height + 1) / 2;
  const int core_w = mw_across(env, 5), core_h = mw_down(env, 5);
  const int side_w = mw_across(env, 17), top_h = mw_down(env, 17);
  const int g = mw_across(env, 18), hh = mw_down(env, 18);

  MaskWork mw = {};
  KDL_FRAME* r = mw_frame(&mw, rw, rh);
  KDL_FRAME* x[8] = {};
  for (int i = 1; i <= 7; ++i) x[i] = mw_frame(&mw, rw, rh);
  KDL_FRAME* side = x[7];
  KDL_FRAME* paint = mw_frame(&mw, mask->width, mask->height);
  KDL_FRAME* refined = mw_frame(&mw, mask->width, mask->height);
  if (mw.status == 0 && (!mw_same_layout(paint, page) || !mw_same_layout(refined, mask)))
    mw_fail(&mw, -3);
  if (mw.status) {
    const int rc = mw.status;
    mw_release(&mw);
    return rc;
  }
  const int W = r->width, H = r->height;

  // Solid blocks leave r: r keeps the picture areas that are not solid.
  mw_reduce2(&mw, mask, r, 1);
  mw_erode_h(&mw, r, x[1], g);
  mw_open_v(&mw, x[1], x[1], hh);
  mw_dilate_h(&mw, x[1], x[1], g);
  grow_inside(&mw, x[1], r, selem_box3);
  mw_op(&mw, x[1], r, FRAME_OP_ANDNOT);

  // Long vertical runs touching a side strip, and what joins them.
  mw_long_v(&mw, r, x[2], 7 * H / 10);
  edge_strips(&mw, side, x[4], side_w, 0);
  mw_copy(&mw, side, x[3]);
  mw_seed(&mw, x[3], x[2], x[4], SEED_FILL_4, 4);
  mw_dilate(&mw, x[4], x[5], selem_hline3);
  mw_op(&mw, r, x[5], FRAME_OP_AND);
  mw_long_h(&mw, r, x[2], 3 * W / 10);
  grow_inside(&mw, x[2], r, selem_cross3);
  mw_op(&mw, x[5], x[2], FRAME_OP_OR);
  mw_copy(&mw, x[5], x[3]);
  mw_seed(&mw, x[3], x[2], x[5], SEED_FILL_4, 4);

  // Long horizontal runs touching the top or bottom strip, and their joins.
  mw_long_h(&mw, r, x[2], 7 * W / 10);
  edge_strips(&mw, x[3], x[4], top_h, 1);
  mw_seed(&mw, x[3], x[2], x[4], SEED_FILL_4, 4);
  mw_dilate_v(&mw, x[4], x[6], 3);
  mw_op(&mw, r, x[6], FRAME_OP_AND);
  mw_dilate_v(&mw, x[6], x[6], 3);
  mw_op(&mw, r, x[6], FRAME_OP_AND);
  mw_long_v(&mw, r, x[2], 3 * H / 10);
  mw_copy(&mw, side, x[3]);
  mw_seed(&mw, x[3], x[2], x[4], SEED_FILL_4, 4);
  mw_copy(&mw, x[4], x[2]);
  grow_inside(&mw, x[2], r, selem_cross3);
  mw_op(&mw, x[6], x[2], FRAME_OP_OR);
  mw_copy(&mw, x[6], x[3]);
  mw_seed(&mw, x[3], x[2], x[6], SEED_FILL_4, 4);

  mw_op(&mw, x[6], x[5], FRAME_OP_OR);
  if (mw.status || mw_empty(x[5])) {
    const int rc = mw.status;
    mw_release(&mw);
    return rc;
  }

  // Keep the picture areas with a solid core; what is left over of the
  // mask is painted into the page.
  mw_reduce2(&mw, mask, r, 1);
  mw_op(&mw, x[5], r, FRAME_OP_ANDNOT);
  mw_erode_h(&mw, r, x[2], core_w);
  mw_erode_v(&mw, x[2], x[3], core_h);
  mw_seed(&mw, x[3], r, x[2], SEED_FILL_8, 4);
  const bool leftover = mw.status == 0 && !mw_empty(r);
  if (leftover) mw_expand(&mw, r, paint, 2);
  mw_expand(&mw, x[2], refined, 2);
  if (leftover) commit(&mw, paint, page, FRAME_OP_OR);
  commit(&mw, refined, mask, FRAME_OP_COPY);
  const int rc = mw.status;
  mw_release(&mw);
  return rc;
}
