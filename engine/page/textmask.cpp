// textmask.cpp: the text mask pass.
//
//   measures:  prep_text_vgap_peak, prep_text_hgap_peak, prep_stroke_q92
//   pass:      prep_find_text (text mask and second text mask at level 2)
// The pass measures the page's line gaps, word gaps and stroke heights,
// finds the separators (wide white gaps, column gutters) and smears the ink
// into blocks without them. It builds both masks in frames of its own and
// stores them only when every step succeeded.
#include <core/cc.h>
#include <core/fill.h>
#include <core/frame_rotate.h>
#include <core/mem.h>
#include <core/runs.h>
#include <core/selem.h>
#include <core/tagmap.h>

#include "masks_int.h"

namespace {

// Histogram of set-pixel runs, bins 0..last, runs touching the edge and
// runs longer than the last bin not counted. Null on failure (*rc set).
uint32_t* run_histogram(KDL_FRAME* frame, int last, int vertical, int* rc) {
  uint32_t* a = static_cast<uint32_t*>(mem_calloc(size_t(last + 1), sizeof(uint32_t)));
  if (!a) {
    *rc = -130;
    return nullptr;
  }
  *rc = vertical ? frame_rnhst_v(frame, a, last, 1, 1, 0, 0, 0)
                 : frame_rnhst_h(frame, a, last, 1, 1, 0, 0, 0);
  if (*rc != 0) {
    mem_free(a);
    return nullptr;
  }
  return a;
}

// Index of the largest of v[first..last], ties to the larger index.
int peak_index(const int64_t* v, int first, int last) {
  int best = first;
  for (int i = first; i <= last; ++i)
    if (v[i] >= v[best]) best = i;
  return best;
}

}  // namespace

int prep_text_vgap_peak(KDL_FRAME* frame) {
  int rc = 0;
  uint32_t* a = run_histogram(frame, 18, 1, &rc);
  if (!a) return rc;
  a[2] += a[1] / 10;
  a[1] = a[3];
  a[18] = a[16];
  int32_t vals[18];
  int32_t prom[18] = {};
  for (int i = 1; i <= 18; ++i) vals[i - 1] = int32_t(a[i] > 0x7FFFFFFFu ? 0x7FFFFFFF : a[i]);
  mem_free(a);
  const KDL_PROFILE profile = {vals, 18};
  profile_prominence(&profile, prom, 18);
  int64_t b[19] = {};
  for (int i = 1; i <= 18; ++i) b[i] = prom[i - 1];
  b[18] = 0;
  b[1] = 0;
  b[2] = 2 * b[2] / 3;
  return peak_index(b, 2, 18);
}

int prep_text_hgap_peak(KDL_FRAME* frame) {
  int rc = 0;
  uint32_t* a = run_histogram(frame, 15, 0, &rc);
  if (!a) return rc;
  a[1] = a[3];
  a[15] = a[13];
  int64_t b[16] = {};
  for (int i = 2; i <= 14; ++i) b[i] = int64_t(a[i - 1]) + a[i] + a[i + 1];
  mem_free(a);
  b[14] = 0;
  b[15] = 0;
  return peak_index(b, 2, 15);
}

int prep_stroke_q92(KDL_FRAME* frame) {
  int rc = 0;
  uint32_t* a = run_histogram(frame, 15, 1, &rc);
  if (!a) return rc;
  uint64_t t = 0;
  for (int i = 1; i <= 15; ++i) t += a[i];
  const uint64_t limit = 92 * t / 100;
  int m = 1;
  if (limit > 0) {
    uint64_t sum = 0;
    for (m = 1; m <= 15; ++m) {
      sum += a[m];
      if (sum >= limit) break;
    }
    if (m > 15) m = 15;
  }
  mem_free(a);
  return m;
}

namespace {

// Tags of the frame's runs (vertical 1) into the byte image; the frame goes
// to library word order for the call and back.
void tag_runs(MaskWork* w, KDL_FRAME* f, KDL_TAGMAP* map, int vertical) {
  if (w->status) return;
  const bool swap = frame_byte_order() == 1;
  if (swap) frame_swap_bytes(f);
  const int rc = vertical ? tagmap_tag_vruns(f, map) : tagmap_tag_hruns(f, map);
  if (swap) frame_swap_bytes(f);
  mw_fail(w, rc);
}

// mask := a x wa > b x wb, left in memory byte order.
void compare_tags(MaskWork* w, KDL_TAGMAP* a, KDL_TAGMAP* b, int wa, int wb, KDL_FRAME* mask) {
  if (w->status) return;
  frame_clear(mask);
  mw_fail(w, tagmap_compare(a, b, wa, wb, mask));
  if (frame_byte_order() == 1) frame_swap_bytes(mask);
  frame_fill_border(mask, 0);
}

// Halve twice vertically (rows ANDed), erode vertically by n, double twice
// back: a tall vertical erosion at a quarter of the height.
void tall_erode(MaskWork* w, KDL_FRAME* src, KDL_FRAME* half_a, KDL_FRAME* quarter_a,
                KDL_FRAME* quarter_b, KDL_FRAME* half_b, KDL_FRAME* dst, int n) {
  mw_halve_v(w, src, half_a, FRAME_OP_AND);
  mw_halve_v(w, half_a, quarter_a, FRAME_OP_AND);
  mw_erode_v(w, quarter_a, quarter_b, n);
  mw_double_v(w, quarter_b, half_b);
  mw_double_v(w, half_b, dst);
}

// The second mask's component selection on the quarter-turned mask and
// level-1 page; the kept components turned back into out.
void select_tall(MaskWork* w, const PREP_MASK_ENV* env, KDL_FRAME* mask, int q, KDL_FRAME* out) {
  if (w->status) return;
  frame_fill_border(mask, 0);
  frame_fill_border(env->page_l1, 0);
  KDL_FRAME* rm = frame_rotate90(mask, nullptr);
  KDL_FRAME* rl = frame_rotate90(env->page_l1, nullptr);
  KDL_FRAME* sel = rm ? frame_create(rm->width, rm->height, &FRAME_MARGINS_LIB) : nullptr;
  if (!rm || !rl || !sel) {
    mw_fail(w, -2);
  } else if (!frame_select_cc_by_runs(rm, rl, 90 * q, 4 * q, mw_across(env, 6),
                                      uint32_t(mw_down(env, 80)), 4, sel)) {
    mw_fail(w, -2);
  } else {
    frame_fill_border(sel, 0);
    if (!frame_rotate270(sel, out)) mw_fail(w, -2);
  }
  frame_release(&rm);
  frame_release(&rl);
  frame_release(&sel);
}

}  // namespace

int prep_find_text(const PREP_MASK_ENV* env, KDL_FRAME* page, KDL_FRAME* picture, uint16_t* found) {
  *found = 0;
  if (!env || !page || !env->work_l2 || !env->page_l1 || !env->text_mask || !env->text_mask2 ||
      !env->hline_mask || !env->vline_mask || !env->picture_mask)
    return -1;
  KDL_FRAME* L = page;
  if (mw_empty(L)) return 0;
  *found = 1;

  const int w = L->width, h = L->height;
  const int w4 = (w + 3) / 4, h4 = (h + 3) / 4;
  MaskWork mw = {};
  KDL_FRAME* W = env->work_l2;
  KDL_FRAME* t[7] = {};
  for (int i = 1; i <= 6; ++i) t[i] = mw_frame(&mw, w, h);
  KDL_FRAME* tm = mw_frame(&mw, w, h);   // the text mask being built
  KDL_FRAME* tm2 = mw_frame(&mw, w, h);  // the second text mask
  KDL_FRAME* q1 = mw_frame(&mw, w4, h4);
  KDL_FRAME* q2 = mw_frame(&mw, w4, h4);
  KDL_FRAME* v1 = mw_frame(&mw, w, (h + 1) / 2);
  KDL_FRAME* v2 = mw_frame(&mw, w, (h + 1) / 2);
  KDL_FRAME* v3 = mw_frame(&mw, w, h4);
  KDL_FRAME* v4 = mw_frame(&mw, w, h4);
  KDL_FRAME* r8 = mw_frame(&mw, (w + 7) / 8, (h + 7) / 8);
  if (mw.status == 0) {
    const KDL_FRAME* same[] = {
        W, env->text_mask, env->text_mask2, env->hline_mask, env->vline_mask, env->picture_mask};
    for (const KDL_FRAME* f : same)
      if (!mw_same_layout(f, tm)) mw_fail(&mw, -3);
    if (picture && !mw_same_layout(picture, tm)) mw_fail(&mw, -3);
  }
  KDL_FRAME *t1 = t[1], *t2 = t[2], *t3 = t[3], *t4 = t[4], *t5 = t[5], *t6 = t[6];
  const int a3 = mw_across(env, 3), a30 = mw_across(env, 30);

  // White space, with long-run components replaced by their long runs.
  mw_copy(&mw, L, t1);
  mw_open_h(&mw, t1, W, a3);
  mw_seed(&mw, W, t1, t2, SEED_FILL_4, 2);
  mw_copy(&mw, L, t1);
  mw_op(&mw, t2, t1, FRAME_OP_ANDNOT);
  mw_op(&mw, W, t1, FRAME_OP_OR);
  mw_not(&mw, t1, W);
  mw_copy(&mw, W, tm);

  // The page's measures.
  int q = 1, pv = 2, ph = 2;
  if (mw.status == 0) {
    q = prep_stroke_q92(env->page_l1);
    pv = prep_text_vgap_peak(W);
    ph = prep_text_hgap_peak(W);
    if (q < 0) mw_fail(&mw, q);
    if (pv < 0) mw_fail(&mw, pv);
    if (ph < 0) mw_fail(&mw, ph);
  }
  const int gv = pv + 1;
  const int k = ph > 2 ? ph : 2;
  const int kk = k == 2 ? 3 : k;
  const int k3 = 3 * kk, k4 = 4 * kk;
  const int j = ph <= 1 ? 1 : ph <= 5 ? ph - 1 : ph <= 8 ? ph - 2 : 7;
  const int s = 3 * (pv + ph), s1 = 3 * (pv + ph - 1);

  // Large white gaps inside the coarse ink area.
  mw_open_v(&mw, W, W, 2);
  mw_open_v(&mw, W, t2, gv);
  mw_open_h(&mw, t2, t3, a30);
  mw_dilate_h(&mw, t3, t3, k3);
  mw_op(&mw, t3, t2, FRAME_OP_OR);
  mw_op(&mw, t2, W, FRAME_OP_AND);
  mw_not(&mw, W, t2);
  mw_reduce4(&mw, L, q1, 1, 1);
  mw_reduce2(&mw, q1, r8, 1);
  mw_close_padded(&mw, q1, q1, mw_down(env, 6), mw_across(env, 6));
  mw_close_padded(&mw, r8, r8, mw_across(env, 20), mw_down(env, 20));
  mw_expand(&mw, r8, t1, 8);
  mw_op(&mw, t1, W, FRAME_OP_AND);

  // Direction of the gaps: t1 wide ones, W tall ones.
  KDL_TAGMAP* vtag = nullptr;
  KDL_TAGMAP* htag = nullptr;
  if (mw.status == 0) {
    vtag = tagmap_create(uint16_t(w), uint16_t(h), 4);
    htag = tagmap_create(uint16_t(w), uint16_t(h), 4);
    if (!vtag || !htag) mw_fail(&mw, -2);
  }
  tag_runs(&mw, W, vtag, 1);
  if (picture) mw_op(&mw, picture, W, FRAME_OP_ANDNOT);
  mw_op(&mw, env->vline_mask, W, FRAME_OP_ANDNOT);
  tag_runs(&mw, W, htag, 0);
  compare_tags(&mw, htag, vtag, 10, 8, t1);
  compare_tags(&mw, vtag, htag, 2, 1, W);
  tagmap_free(&vtag);
  tagmap_free(&htag);

  // Vertical gutters and horizontal separators.
  if (picture) {
    mw_erode_h(&mw, picture, t2, mw_across(env, 5));
    mw_op(&mw, t2, W, FRAME_OP_ANDNOT);
  }
  mw_copy(&mw, W, t3);
  mw_dilate_h(&mw, q1, q2, 2);
  mw_expand(&mw, q2, t2, 4);
  mw_op(&mw, t2, W, FRAME_OP_AND);
  mw_close_h(&mw, t1, t1, a3);
  mw_open_h(&mw, t1, t1, a30);
  mw_open_v(&mw, t1, t1, 2);
  mw_open_v(&mw, t1, t2, gv);
  mw_dilate_h(&mw, t2, t2, k3);
  mw_op(&mw, t2, t1, FRAME_OP_AND);
  mw_open_v(&mw, W, W, s / 2);
  mw_open_v(&mw, W, t2, s);
  mw_open_h(&mw, W, W, 2 * kk);
  mw_op(&mw, t2, W, FRAME_OP_OR);
  mw_dilate_h(&mw, q1, q2, mw_down(env, 6));
  mw_expand(&mw, q2, t2, 4);
  mw_op(&mw, t2, t3, FRAME_OP_AND);
  tall_erode(&mw, t3, v1, v3, v4, v1, t2, s);
  mw_seed(&mw, t2, t3, t4, SEED_FILL_VRUN, 1);
  mw_op(&mw, t4, W, FRAME_OP_OR);
  if (j > 1) {
    mw_open_h(&mw, W, W, j);
    mw_open_h(&mw, W, t2, k);
    mw_seed(&mw, t2, W, t3, SEED_FILL_8, 4);
    mw_close_v(&mw, t3, W, gv);
  } else {
    mw_open_h(&mw, W, W, k);
    mw_close_v(&mw, W, W, gv);
  }
  mw_close_v(&mw, W, t4, 2 * s);
  mw_open_h(&mw, t4, t2, 2 * kk);
  mw_copy(&mw, t4, t3);
  mw_op(&mw, t2, t3, FRAME_OP_ANDNOT);
  mw_halve_v(&mw, t3, v1, FRAME_OP_AND);
  mw_erode_v(&mw, v1, v2, s);
  mw_double_v(&mw, v2, t3);
  mw_op(&mw, t3, t2, FRAME_OP_OR);
  mw_seed(&mw, t2, W, t3, SEED_FILL_8, 4);
  mw_erode_h(&mw, q1, q2, mw_across(env, 20));
  mw_expand(&mw, q2, t2, 4);
  mw_op(&mw, t3, t2, FRAME_OP_AND);
  tall_erode(&mw, t2, v1, v3, v4, v2, t2, s1);
  mw_copy(&mw, t3, W);
  mw_seed(&mw, t2, W, t4, SEED_FILL_VRUN, 1);
  mw_copy(&mw, t4, t5);
  mw_not(&mw, tm, t6);

  // Gutter selection.
  mw_erode_v(&mw, t4, t2, 3 * gv);
  mw_op(&mw, t2, tm, FRAME_OP_ANDNOT);
  mw_dilate_h(&mw, t2, W, a30);
  mw_op(&mw, W, t4, FRAME_OP_ANDNOT);
  mw_copy(&mw, t4, t2);
  mw_dilate_v(&mw, t6, W, 3);
  mw_seed(&mw, W, t2, t4, SEED_FILL_4, 4);
  mw_dilate_v(&mw, t5, W, 2 * gv);
  mw_dilate_h(&mw, t5, t5, a30);
  mw_op(&mw, t5, W, FRAME_OP_ANDNOT);
  mw_copy(&mw, t2, t5);
  mw_op(&mw, W, t2, FRAME_OP_OR);
  mw_seed(&mw, t5, t2, t6, SEED_FILL_4, 4);
  mw_op(&mw, W, t6, FRAME_OP_AND);
  mw_erode(&mw, q1, q2, selem_box3);
  mw_expand(&mw, q2, t5, 4);
  mw_op(&mw, t5, t6, FRAME_OP_AND);
  mw_op(&mw, t6, t4, FRAME_OP_OR);
  mw_seed(&mw, t4, tm, t2, SEED_FILL_HRUN, 1);
  mw_dilate_v(&mw, t2, t4, 3);
  mw_dilate_h(&mw, t1, t2, k);
  mw_op(&mw, t4, t2, FRAME_OP_OR);
  mw_copy(&mw, t2, t1);

  // Separators, with the small white pockets they enclose. Enclosed areas
  // with a core (three across or four down) are blocks of their own and
  // stay out.
  mw_op(&mw, t3, t1, FRAME_OP_OR);
  mw_op(&mw, L, t1, FRAME_OP_ANDNOT);
  if (mw.status == 0) mw_fail(&mw, frame_fill_holes(t1, t2, 3));
  mw_op(&mw, t1, t2, FRAME_OP_ANDNOT);
  mw_close_h(&mw, t2, t2, mw_across(env, 6));
  mw_erode_h(&mw, t2, t3, a3);
  mw_erode_v(&mw, t2, t5, mw_down(env, 4));
  mw_op(&mw, t5, t3, FRAME_OP_OR);
  mw_copy(&mw, t2, t6);
  mw_seed(&mw, t3, t6, t5, SEED_FILL_8, 4);
  mw_op(&mw, t5, t2, FRAME_OP_ANDNOT);
  mw_op(&mw, t2, t1, FRAME_OP_OR);

  // The text mask: smeared ink without separators, rules and pictures.
  const int close_x = k + 1 > mw_across(env, 10) ? k + 1 : mw_across(env, 10);
  const int close_y = gv > mw_down(env, 6) ? gv : mw_down(env, 6);
  mw_close_h(&mw, L, tm, close_x);
  mw_close_v(&mw, tm, tm, close_y);
  mw_op(&mw, t1, tm, FRAME_OP_ANDNOT);
  mw_copy(&mw, env->hline_mask, t2);
  mw_op(&mw, env->vline_mask, t2, FRAME_OP_AND);
  if (mw.status == 0 && !mw_empty(t2)) mw_op(&mw, env->hline_mask, tm, FRAME_OP_ANDNOT);
  mw_op(&mw, env->vline_mask, tm, FRAME_OP_ANDNOT);
  mw_op(&mw, env->picture_mask, tm, FRAME_OP_ANDNOT);
  mw_copy(&mw, tm, t1);
  mw_thicken(&mw, t1, tm, 2, 1);
  mw_op(&mw, env->vline_mask, tm, FRAME_OP_ANDNOT);

  // The second mask: blocks of long strokes closed into bands.
  select_tall(&mw, env, tm, q, t1);
  mw_close_h(&mw, t1, W, k4);
  mw_erode_h(&mw, W, t2, mw_across(env, 20));
  mw_seed(&mw, t2, W, tm2, SEED_FILL_4, 4);
  mw_op(&mw, env->vline_mask, tm2, FRAME_OP_ANDNOT);
  mw_dilate_v(&mw, env->hline_mask, W, 3);
  mw_op(&mw, t1, W, FRAME_OP_ANDNOT);
  mw_op(&mw, W, tm2, FRAME_OP_ANDNOT);
  mw_op(&mw, tm2, tm, FRAME_OP_OR);

  if (mw.status == 0) {
    frame_rasterop(tm, env->text_mask, FRAME_OP_COPY);
    frame_rasterop(tm2, env->text_mask2, FRAME_OP_COPY);
  }
  const int rc = mw.status;
  mw_release(&mw);
  return rc;
}
