// linemask.cpp: the rule masks and the level-2 despeckling.
//
//   prep_find_lines      horizontal and vertical rule masks at level 2,
//                        rules erased from the level-1 page
//   prep_text_line_ink   ink of text-line bands, kept out of the vertical mask
//   prep_despeckle_l2    fragments beside rules dropped, block ink kept
#include <core/cc.h>
#include <core/selem.h>

#include "masks_int.h"

namespace {

// Finds the ruled lines of a page on half-size masks, takes them out of the full-size page, and
// clears small fragments from a half-size page. prep_find_lines fills the two masks held by the
// environment and calls prep_text_line_ink to keep letter strokes out of the vertical one.
// prep_despeckle_l2 reads the same masks, so they must be filled before it runs. Failures gather
// in a MaskWork record, which lets each function run its chain of steps straight through and
// report one status at the end.
int half_up(int n) { return (n + 1) / 2; }

}  // namespace

// The caller owns the returned frame. Null with status 0 is a normal outcome: the text bands were
// not convincing enough to use.
KDL_FRAME* prep_text_line_ink(const PREP_MASK_ENV* env, KDL_FRAME* l1, int* status) {
  int dummy = 0;
  if (!status) status = &dummy;
  *status = 0;
  if (!env || !l1) {
    *status = -1;
    return nullptr;
  }
  const int w2 = half_up(l1->width), h2 = half_up(l1->height);
  const int w3 = half_up(w2), h3 = half_up(h2);
  MaskWork mw = {};
  KDL_FRAME* a[6] = {};
  KDL_FRAME* b[4] = {};
  for (int i = 1; i <= 5; ++i) a[i] = mw_frame(&mw, w2, h2);
  for (int i = 1; i <= 3; ++i) b[i] = mw_frame(&mw, w3, h3);

  // a[1] is the half-size ink that is measured later; a[5], reduced with the higher threshold,
  // serves to find the components.
  mw_reduce2(&mw, l1, a[1], 1);
  mw_reduce2(&mw, l1, a[5], 4);

  // Components of text size, reduced once more.
  if (mw.status == 0) {
    KDL_CC_FEATURES* mn = cc_bounds_new();
    KDL_CC_FEATURES* mx = cc_bounds_new();
    KDL_CC_LIST* list = cc_list_on_frame(a[5], nullptr, 1);
    if (!mn || !mx || !list) {
      mw_fail(&mw, -2);
    } else {
      // With work_x 32 and work_y 40, components 2 to 64 wide and 10 to 40 high are accepted.
      mn->v[CC_KEY_WIDTH] = uint32_t(env->work_x / 16);
      mn->v[CC_KEY_HEIGHT] = uint32_t(env->work_y / 4);
      mn->v[CC_KEY_DENSITY] = 10;
      mx->v[CC_KEY_WIDTH] = uint32_t(2 * env->work_x);
      mx->v[CC_KEY_HEIGHT] = uint32_t(env->work_y);
      const int rc = cc_list_collect_mask(list, mn, mx);
      // mw_fail ignores 0, so a result that is neither 1 nor negative is turned into -8 to be
      // recorded at all.
      if (rc != 1)
        mw_fail(&mw, rc < 0 ? rc : -8);
      else if (!list->mask)
        mw_fail(&mw, -2);
      else
        mw_reduce2(&mw, list->mask, b[1], 4);
    }
    cc_list_free(list);
    cc_bounds_free(mn);
    cc_bounds_free(mx);
  }

  // Smear the components into line bands.
  mw_open_v(&mw, b[1], b[2], env->work_y / 15);
  // b[1] is overwritten with the opened components here and serves again below as the band cores.
  mw_open_h(&mw, b[2], b[1], env->work_x / 40);
  mw_close_h(&mw, b[1], b[2], env->work_x / 5);
  mw_open_h(&mw, b[2], b[3], env->work_x / 8);

  // Page ink inside the bands, against the ink grown from the band cores.
  mw_expand(&mw, b[3], a[2], 2);
  mw_copy(&mw, a[1], a[3]);
  mw_op(&mw, a[2], a[3], FRAME_OP_AND);
  // After a failure the frames may be null, so counting is skipped.
  const int64_t band_ink = mw.status ? 0 : frame_count_black(a[3]);
  mw_op(&mw, b[1], b[3], FRAME_OP_AND);
  mw_expand(&mw, b[3], a[2], 2);
  mw_seed(&mw, a[2], a[1], a[4], SEED_FILL_8, 4);
  const int64_t grown_ink = mw.status ? 0 : frame_count_black(a[4]);

  KDL_FRAME* result = nullptr;
  // Ink grown from the cores must exceed 80 percent of the band ink: for 1000 band pixels at least
  // 801. With no ink at all the test fails and the result stays null.
  if (mw.status == 0 && 10 * grown_ink > 8 * band_ink) {
    result = a[4];
    // Taken out of the record first, otherwise mw_release would free the result.
    mw_detach(&mw, result);
  }
  *status = mw.status;
  mw_release(&mw);
  return result;
}

// Returns 0 or the first failure. l1 loses its rules, and x is scratch space that needs the layout
// of l1. The two flags tell whether candidates were found; the completion steps further down do
// not update them.
int prep_find_lines(const PREP_MASK_ENV* env, KDL_FRAME* l1, KDL_FRAME* x, uint16_t* horizontal,
                    uint16_t* vertical) {
  *horizontal = 0;
  *vertical = 0;
  if (!env || !l1 || !x || !env->hline_mask || !env->vline_mask) return -1;
  KDL_FRAME* hm = env->hline_mask;
  KDL_FRAME* vm = env->vline_mask;
  const int w = l1->width, h = l1->height;
  const int w2 = hm->width, h2 = hm->height;
  // At work_x 150 and work_y 150 these are 10 and 32. On the eighth-width frames 10 pixels cover
  // 80 page pixels.
  const int hlen = mw_across(env, 5), vlen = mw_down(env, 16);

  MaskWork mw = {};
  if (!mw_same_layout(hm, vm)) mw_fail(&mw, -3);
  KDL_FRAME* f[5] = {};
  for (int i = 1; i <= 4; ++i) f[i] = mw_frame(&mw, w2, h2);
  KDL_FRAME* h1 = mw_frame(&mw, half_up(w), h);
  KDL_FRAME* h2f = mw_frame(&mw, half_up(half_up(w)), h);
  KDL_FRAME* hf[6] = {};
  for (int i = 3; i <= 5; ++i) hf[i] = mw_frame(&mw, half_up(half_up(half_up(w))), h);
  KDL_FRAME* g1 = mw_frame(&mw, w, half_up(h));
  KDL_FRAME* g2 = mw_frame(&mw, w, half_up(half_up(h)));
  KDL_FRAME* g3 = mw_frame(&mw, w, half_up(half_up(h)));
  KDL_FRAME* v1 = mw_frame(&mw, w2, half_up(h2));
  KDL_FRAME* v2 = mw_frame(&mw, w2, half_up(half_up(h2)));
  if (mw.status == 0 && !mw_same_layout(f[1], hm)) mw_fail(&mw, -3);

  // Horizontal candidates: runs of 8 at level 1 leave a trace at 1/8 width.
  mw_reduce2(&mw, l1, f[1], 1);
  mw_halve_h(&mw, l1, h1, 3);
  mw_halve_h(&mw, h1, h2f, 3);
  mw_halve_h(&mw, h2f, hf[3], 3);
  if (env->large_elements) {
    mw_open_h(&mw, hf[3], hf[3], 3 * hlen);
  } else {
    // For hlen 10, pieces under 10 go and short gaps are bridged; a bridged run stays only if it
    // holds an unbridged piece of at least 20.
    mw_open_h(&mw, hf[3], hf[3], hlen);
    mw_close_h(&mw, hf[3], hf[4], hlen / 2);
    mw_open_h(&mw, hf[3], hf[5], 2 * hlen);
    mw_seed(&mw, hf[5], hf[4], hf[3], SEED_FILL_HRUN, 1);
  }
  mw_double_h(&mw, hf[3], h2f);
  mw_double_h(&mw, h2f, h1);
  mw_halve_v(&mw, h1, f[2], FRAME_OP_OR);
  // The candidates join the ink in f[1] so that the seeds lie inside the mask they are grown in.
  mw_op(&mw, f[2], f[1], FRAME_OP_OR);
  // mw_seed may change its mask, so a copy is handed over and f[1] stays intact for later steps.
  mw_copy(&mw, f[1], f[3]);
  mw_seed(&mw, f[2], f[3], hm, SEED_FILL_HRUN, 1);
  if (mw.status == 0) *horizontal = mw_empty(hm) ? 0 : 1;

  // Vertical candidates at a quarter of the height.
  mw_halve_v(&mw, l1, g1, env->large_elements ? FRAME_OP_AND : FRAME_OP_OR);
  mw_halve_v(&mw, g1, g2, FRAME_OP_AND);
  if (env->large_elements) {
    mw_open_v(&mw, g2, g2, vlen);
  } else {
    mw_open_v(&mw, g2, g3, vlen / 2);
    mw_close_v(&mw, g3, g3, vlen);
    mw_open_v(&mw, g3, g3, vlen);
    // Closing filled gaps between pieces; the AND gives back just pixels that were ink.
    mw_op(&mw, g3, g2, FRAME_OP_AND);
  }
  mw_double_v(&mw, g2, g1);
  mw_halve_h(&mw, g1, f[2], 2);
  mw_copy(&mw, f[1], f[3]);
  mw_seed(&mw, f[2], f[3], vm, SEED_FILL_VRUN, 1);
  if (mw.status == 0 && !mw_empty(vm)) {
    int rc = 0;
    KDL_FRAME* t = prep_text_line_ink(env, l1, &rc);
    mw_fail(&mw, rc);
    if (t) {
      mw_op(&mw, t, vm, FRAME_OP_ANDNOT);
      frame_release(&t);
    }
  }
  if (mw.status == 0) *vertical = mw_empty(vm) ? 0 : 1;

  // Complete the horizontal rules from the level-1 ink along them.
  mw_expand(&mw, hm, x, 2);
  mw_op(&mw, l1, x, FRAME_OP_AND);
  mw_dilate_v(&mw, x, x, 3);
  mw_op(&mw, l1, x, FRAME_OP_AND);
  mw_reduce2(&mw, x, f[2], 1);
  mw_open_h(&mw, f[2], f[2], 3 * hlen);
  mw_op(&mw, f[2], hm, FRAME_OP_OR);
  mw_copy(&mw, f[1], f[3]);
  mw_seed(&mw, hm, f[3], f[2], SEED_FILL_HRUN, 1);
  mw_copy(&mw, f[2], hm);

  // Complete the vertical rules.
  mw_dilate_h(&mw, vm, f[2], 3);
  mw_op(&mw, f[1], f[2], FRAME_OP_AND);
  // Without this, ink of a crossing horizontal rule would enter the vertical mask.
  mw_op(&mw, hm, f[2], FRAME_OP_ANDNOT);
  mw_op(&mw, f[2], vm, FRAME_OP_OR);
  mw_copy(&mw, f[1], f[3]);
  mw_seed(&mw, vm, f[3], f[2], SEED_FILL_VRUN, 1);
  mw_copy(&mw, f[2], vm);

  // Keep the vertical pieces that touch a horizontal rule, and the long ones.
  mw_copy(&mw, vm, f[2]);
  mw_copy(&mw, f[2], f[3]);
  mw_op(&mw, hm, f[3], FRAME_OP_AND);
  mw_seed(&mw, f[3], f[2], f[4], SEED_FILL_8, 4);
  // Refreshed because the fill above may have altered f[2].
  mw_copy(&mw, vm, f[2]);
  mw_halve_v(&mw, f[2], v1, FRAME_OP_AND);
  mw_halve_v(&mw, v1, v2, FRAME_OP_AND);
  // For vlen 32 the length is 21 at a quarter of the mask height, about 84 mask rows.
  mw_open_v(&mw, v2, v2, 2 * vlen / 3);
  mw_double_v(&mw, v2, v1);
  mw_double_v(&mw, v1, f[3]);
  mw_seed(&mw, f[3], f[2], vm, SEED_FILL_8, 4);
  mw_op(&mw, f[4], vm, FRAME_OP_OR);

  // Erase the rules from the level-1 page.
  mw_copy(&mw, vm, f[1]);
  mw_op(&mw, hm, f[1], FRAME_OP_OR);
  mw_expand(&mw, f[1], x, 2);
  mw_op(&mw, x, l1, FRAME_OP_ANDNOT);

  const int rc = mw.status;
  mw_release(&mw);
  return rc;
}

int prep_despeckle_l2(const PREP_MASK_ENV* env, KDL_FRAME* page) {
  if (!env || !page || !env->hline_mask || !env->vline_mask) return -1;
  KDL_FRAME* hm = env->hline_mask;
  KDL_FRAME* vm = env->vline_mask;
  MaskWork mw = {};
  KDL_FRAME* p = mw_frame(&mw, page->width, page->height);
  KDL_FRAME* t1 = mw_frame(&mw, page->width, page->height);
  KDL_FRAME* t2 = mw_frame(&mw, page->width, page->height);
  KDL_FRAME* t3 = mw_frame(&mw, page->width, page->height);
  if (mw.status == 0 &&
      (!mw_same_layout(p, page) || !mw_same_layout(p, hm) || !mw_same_layout(p, vm)))
    mw_fail(&mw, -3);
  // Work happens on p; page is written once at the end, so a failure leaves it unchanged.
  mw_copy(&mw, page, p);

  // Components lying wholly in one-row (then one-column) slivers beside a
  // horizontal rule.
  for (int pass = 0; pass < 2; ++pass) {
    mw_copy(&mw, p, t1);
    if (pass == 0) {
      mw_open_v(&mw, t1, t2, 2);
    } else {
      mw_open_h(&mw, t1, t2, 2);
    }
    mw_op(&mw, t2, t1, FRAME_OP_ANDNOT);
    if (pass == 0) {
      mw_dilate_v(&mw, hm, t2, 3);
    } else {
      mw_dilate_h(&mw, hm, t2, 3);
    }
    mw_op(&mw, t2, t1, FRAME_OP_AND);
    mw_copy(&mw, p, t2);
    // What is left of p seeds the fill. A one-row speck beside a rule leaves no seed and vanishes,
    // while a letter with other ink comes back whole.
    mw_op(&mw, t1, t2, FRAME_OP_ANDNOT);
    mw_copy(&mw, p, t1);
    mw_seed(&mw, t2, t1, p, SEED_FILL_8, 4);
  }

  // Keep only ink reached from the cores of smeared blocks.
  for (int pass = 0; pass < 2; ++pass) {
    mw_copy(&mw, p, t1);
    mw_op(&mw, hm, t1, FRAME_OP_OR);
    mw_op(&mw, vm, t1, FRAME_OP_OR);
    mw_close_v(&mw, t1, t1, mw_down(env, 4));
    // The second pass closes twice as far: 12, then 24 at work_x 150.
    mw_close_h(&mw, t1, t1, (pass + 1) * mw_across(env, 6));
    mw_erode_h(&mw, t1, t2, mw_across(env, 3));
    mw_erode_v(&mw, t1, t3, mw_down(env, 4));
    mw_op(&mw, t3, t2, FRAME_OP_OR);
    mw_erode(&mw, t1, t3, pass == 0 ? selem_box2 : selem_box3);
    mw_op(&mw, t3, t2, FRAME_OP_OR);
    mw_seed(&mw, t2, t1, t3, SEED_FILL_8, 2);
    // Closing and rules added pixels to t3; the AND keeps them out of p.
    mw_op(&mw, t3, p, FRAME_OP_AND);
  }

  mw_copy(&mw, p, page);
  const int rc = mw.status;
  mw_release(&mw);
  return rc;
}
