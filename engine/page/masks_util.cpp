// masks_util.cpp: the checked frame steps of the mask passes (MaskWork).
//
//   frames:  mw_frame, mw_release, mw_fail, mw_empty
//   steps:   raster operations, line and element morphology, seed fill,
//            reductions, clipped expansions, halvings and doublings, long
//            runs, thickening, padded closing
// After every step that can write outside the visible area the target's
// border is cleared, so that later steps and emptiness tests see only the
// image.
#include <core/fill.h>
#include <core/frame_rotate.h>
#include <core/morph.h>
#include <core/reduce.h>

#include <cstring>

#include "masks_int.h"

namespace {

// Wraps the frame library so that a mask pass can chain many steps without testing each result.
// The MaskWork record travels through the calls: live lets a step run while the status is 0, and
// note stores the first error. After a failure the remaining steps leave their targets as they
// were, so a pass must check the status before it uses a result. mw_frame adds work frames to the
// record, mw_detach takes one out, and mw_release has to be called on the failure path too.
bool live(const MaskWork* w) { return w->status == 0; }

// A later error does not replace the first: -2 followed by -3 stays -2, which points to the step
// that broke the chain.
void note(MaskWork* w, int rc) {
  if (rc != 0 && w->status == 0) w->status = rc;
}

// Lengths derived by division can reach 0: work_y / 15 is 0 for a work_y of 14.
int at_least1(int n) { return n < 1 ? 1 : n; }

void clean(KDL_FRAME* f) { frame_fill_border(f, 0); }

// Copies the common visible area of src into dst (same margins model,
// visible origins byte aligned) and clears the rest of dst's visible area.
void copy_clipped(const KDL_FRAME* src, KDL_FRAME* dst) {
  const int w = src->width < dst->width ? src->width : dst->width;
  const int h = src->height < dst->height ? src->height : dst->height;
  const int full = w / 8;
  const int rest = w % 8;
  // Cleared first, so whatever lies beyond the copied part ends up blank.
  frame_clear(dst);
  for (int r = 0; r < h; ++r) {
    const uint8_t* s = src->data + size_t(src->top + r) * src->bytes_per_row + src->left / 8;
    uint8_t* d = dst->data + size_t(dst->top + r) * dst->bytes_per_row + dst->left / 8;
    std::memcpy(d, s, size_t(full));
    // The last partial byte keeps its leading pixels. A width of 21 gives two full bytes and 5
    // more bits, with the mask 0xF8. When rest is 0 the byte is not touched, as it lies past the
    // copied width.
    if (rest) d[full] = uint8_t(s[full] & (0xFF00 >> rest));
  }
}

}  // namespace

KDL_FRAME* mw_frame(MaskWork* w, int width, int height) {
  if (!live(w)) return nullptr;
  // A full record gives the same -2 as a failed allocation.
  if (w->count >= MASKWORK_FRAMES) {
    w->status = -2;
    return nullptr;
  }
  KDL_FRAME* f = frame_create(width, height, &FRAME_MARGINS_LIB);
  if (!f) {
    w->status = -2;
    return nullptr;
  }
  w->frames[w->count++] = f;
  return f;
}

void mw_detach(MaskWork* w, KDL_FRAME* f) {
  for (int i = 0; i < w->count; ++i)
    if (w->frames[i] == f) {
      // The last entry fills the gap, since the order of the frames has no meaning. A frame that
      // is not in the record changes nothing.
      w->frames[i] = w->frames[--w->count];
      return;
    }
}

// Raster operations run over whole buffers, margins included, so equal visible sizes are not
// enough: row length, row count and origin must match too.
int mw_same_layout(const KDL_FRAME* a, const KDL_FRAME* b) {
  return a->width == b->width && a->height == b->height && a->bytes_per_row == b->bytes_per_row &&
         a->rows == b->rows && a->top == b->top && a->left == b->left;
}

// Does not look at the status, so it also works after a failure, and it leaves the status
// readable. With the count back at 0, a second call frees nothing.
void mw_release(MaskWork* w) {
  for (int i = 0; i < w->count; ++i) frame_release(&w->frames[i]);
  w->count = 0;
}

int mw_fail(MaskWork* w, int code) {
  note(w, code);
  return w->status;
}

// Takes no record, so the caller must make sure that the frame exists, usually by testing the
// status first.
int mw_empty(KDL_FRAME* f) {
  clean(f);
  return frame_is_empty(f);
}

void mw_copy(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst) {
  // Copying a frame onto itself is skipped as there is nothing to do.
  if (live(w) && src != dst) frame_rasterop(src, dst, FRAME_OP_COPY);
}

void mw_op(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, int op) {
  if (live(w)) frame_rasterop(src, dst, op);
}

void mw_not(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst) {
  if (live(w)) frame_rasterop(src, dst, FRAME_OP_NOT);
}

void mw_clear(MaskWork* w, KDL_FRAME* f) {
  if (live(w)) frame_clear(f);
}

// Generates the line steps, which differ just in the library function. src and dst are passed on
// unchanged, so the passes can give the same frame for both.
#define MW_LINE_STEP(name, fn)                                    \
  void name(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, int n) { \
    if (!live(w)) return;                                         \
    note(w, fn(src, dst, at_least1(n)));                          \
    clean(dst);                                                   \
  }

MW_LINE_STEP(mw_erode_h, frame_erode_hline)
MW_LINE_STEP(mw_dilate_h, frame_dilate_hline)
MW_LINE_STEP(mw_open_h, frame_open_hline)
MW_LINE_STEP(mw_close_h, frame_close_hline)
MW_LINE_STEP(mw_erode_v, frame_erode_vline)
MW_LINE_STEP(mw_dilate_v, frame_dilate_vline)
MW_LINE_STEP(mw_open_v, frame_open_vline)
MW_LINE_STEP(mw_close_v, frame_close_vline)
#undef MW_LINE_STEP

#define MW_ELEM_STEP(name, fn)                                           \
  void name(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* e) { \
    if (!live(w)) return;                                                \
    if (!e) {                                                            \
      note(w, -1);                                                       \
      return;                                                            \
    }                                                                    \
    note(w, fn(src, dst, e));                                            \
    clean(dst);                                                          \
  }

MW_ELEM_STEP(mw_erode, frame_erode)
MW_ELEM_STEP(mw_dilate, frame_dilate)
MW_ELEM_STEP(mw_open, frame_open)
#undef MW_ELEM_STEP

void mw_seed(MaskWork* w, KDL_FRAME* seed, KDL_FRAME* mask, KDL_FRAME* target, int op, int passes) {
  if (!live(w)) return;
  // The target is wiped before the fill reads its inputs, so it must be a different frame from
  // seed and mask.
  frame_clear(target);
  note(w, frame_seed_fill(seed, mask, target, op, passes));
  clean(target);
}

void mw_reduce2(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, int threshold) {
  if (!live(w)) return;
  note(w, frame_reduce2(src, dst, int16_t(threshold), FRAME_SWAP_AROUND));
  clean(dst);
}

void mw_reduce4(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, int t1, int t2) {
  if (!live(w)) return;
  note(w, frame_reduce4(src, dst, int16_t(t1), int16_t(t2), FRAME_SWAP_AROUND));
  clean(dst);
}

void mw_expand(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, int factor) {
  if (!live(w)) return;
  // Any factor other than 2 or 4 selects the expansion by 8.
  int (*fn)(KDL_FRAME*, KDL_FRAME*, int) = factor == 2   ? frame_expand2
                                           : factor == 4 ? frame_expand4
                                                         : frame_expand8;
  // A page 101 wide is 51 wide at half size and expands to 102, one more than the page holds. That
  // case takes the path through the temporary frame.
  if (dst->width >= factor * src->width && dst->height >= factor * src->height) {
    note(w, fn(src, dst, FRAME_SWAP_AROUND));
    clean(dst);
    return;
  }
  // The target is a little smaller than the expansion (sizes rounded up
  // on reduction): expand into a temporary and keep the target's part.
  KDL_FRAME* big = frame_create(factor * src->width, factor * src->height, &FRAME_MARGINS_LIB);
  if (!big) {
    note(w, -2);
    return;
  }
  note(w, fn(src, big, FRAME_SWAP_AROUND));
  // Skipped when the expansion failed, so dst keeps its old content; the temporary is released
  // either way.
  if (live(w)) copy_clipped(big, dst);
  frame_release(&big);
}

void mw_halve_v(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, int op) {
  if (!live(w)) return;
  note(w, frame_halve_v(src, dst, op));
  clean(dst);
}

void mw_halve_h(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, int mode) {
  if (!live(w)) return;
  note(w, frame_halve_h(src, dst, mode));
  clean(dst);
}

void mw_double_v(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst) {
  if (!live(w)) return;
  note(w, frame_double_v(src, dst));
  clean(dst);
}

void mw_double_h(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst) {
  if (!live(w)) return;
  note(w, frame_double_h(src, dst));
  clean(dst);
}

void mw_long_h(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, int n) {
  if (!live(w)) return;
  // Ink left in the border could lengthen a run that ends at the image edge. This changes the
  // border of src.
  clean(src);
  // The library call is given the longest run to drop, hence n - 1: for n = 5 runs of up to 4 go.
  if (!frame_long_hruns(src, at_least1(n) - 1, dst)) note(w, -2);
  clean(dst);
}

void mw_long_v(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, int n) {
  if (!live(w)) return;
  clean(src);
  // In place, the result is built in a new frame, copied back and released here.
  if (src == dst) {
    KDL_FRAME* t = frame_long_vruns(src, at_least1(n) - 1, nullptr);
    if (!t) {
      note(w, -2);
      return;
    }
    frame_rasterop(t, dst, FRAME_OP_COPY);
    frame_release(&t);
  } else if (!frame_long_vruns(src, at_least1(n) - 1, dst)) {
    note(w, -2);
  }
  clean(dst);
}

void mw_thicken(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, int group, int subset) {
  if (!live(w)) return;
  note(w, frame_hmt_thicken(src, dst, 3, group, subset, 1));
  clean(dst);
}

void mw_close_padded(MaskWork* w, KDL_FRAME* src, KDL_FRAME* dst, int h_len, int v_len) {
  if (!live(w)) return;
  KDL_FRAME* p = frame_create(src->width + 64, src->height + 64, &FRAME_MARGINS_LIB);
  KDL_FRAME* q = frame_create(src->width + 64, src->height + 64, &FRAME_MARGINS_LIB);
  if (!p || !q) {
    // One of the two frames may exist at this point, so both go through the release at the end.
    note(w, -2);
  } else {
    clean(src);
    frame_strip_in(src, p, 1, 1);
    // Both dilations come before both erosions, in mirrored order, which makes the four steps one
    // closing by a rectangle. p and q swap roles at each step, and after four steps the result is
    // back in p.
    note(w, frame_dilate_hline(p, q, at_least1(h_len)));
    if (live(w)) note(w, frame_dilate_vline(q, p, at_least1(v_len)));
    if (live(w)) note(w, frame_erode_vline(p, q, at_least1(v_len)));
    if (live(w)) note(w, frame_erode_hline(q, p, at_least1(h_len)));
    // dst is written only if all four steps succeeded.
    if (live(w)) {
      frame_strip_out(p, dst, 1, 1);
      clean(dst);
    }
  }
  frame_release(&p);
  frame_release(&q);
}
