// scale.cpp: view scaling and scaling to grey.
//
//   views:  frame_view_scale_tables, frame_view_scale_tables_free,
//           frame_view_scale (nearest neighbour, steps in 1/1024 pixel)
//   grey:   frame_scale_to_gray (i_scgr48, i_scgr44, i_scgr42)
#include "core/scale.h"

#include <pixmill/frames.h>
#include <pixmill/shrscal.h>

#include <cstring>

#include "core/errors.h"
#include "core/mem.h"

namespace {

// ((n - 1) x 2048 / (v - 1)) halved with rounding up; v = 1 skips the
// division.
int32_t view_step(int n, int v) {
  // The work is done in 1/2048 pixel so that the last halving can round to the nearest 1/1024. For
  // n = 100 and v = 50, 99 x 2048 / 49 gives 4137, and halving gives 2069, a little over two
  // pixels. The 64-bit product keeps large n from overflowing.
  int64_t s = int64_t(n - 1) * 2048;
  if (v > 1) s /= (v - 1);
  return int32_t(s / 2 + (s & 1));
}

}  // namespace

int frame_view_scale_tables(int view_width, int32_t x_step, KDL_VIEW_TABLES* t) {
  if (!t || view_width < 1 || x_step < 0) return KDL_ERR_BADARG;
  // Zeroing first lets the failure path below hand a half-filled struct to
  // frame_view_scale_tables_free, which skips null pointers. The argument check above returns
  // before this, leaving *t as the caller had it.
  std::memset(t, 0, sizeof *t);
  const size_t n = size_t(view_width);
  t->left_weight = static_cast<int32_t*>(mem_alloc(n * sizeof(int32_t)));
  t->right_weight = static_cast<int32_t*>(mem_alloc(n * sizeof(int32_t)));
  t->left_byte = static_cast<int32_t*>(mem_alloc(n * sizeof(int32_t)));
  t->right_byte = static_cast<int32_t*>(mem_alloc(n * sizeof(int32_t)));
  t->left_mask = static_cast<uint8_t*>(mem_alloc(n));
  t->right_mask = static_cast<uint8_t*>(mem_alloc(n));
  if (!t->left_weight || !t->right_weight || !t->left_byte || !t->right_byte ||
      !t->left_mask || !t->right_mask) {
    frame_view_scale_tables_free(t);
    return -2;
  }
  for (int i = 0; i < view_width; ++i) {
    // Positions count 1/1024 pixel from the left edge, computed afresh for each column so that no
    // error builds up beyond that of the step itself.
    const int64_t pos = int64_t(i) * x_step;
    const int64_t px = pos >> 10;
    // The fraction drops to 1/256 pixel. With x_step = 1536 and i = 3, pos is 4608: pixel 4, right
    // weight 128, left weight 127. The weights sum to 255, an odd number, so they can't tie.
    t->right_weight[i] = int32_t((pos >> 2) & 255);
    t->left_weight[i] = 255 - t->right_weight[i];
    t->left_byte[i] = int32_t(px >> 3);
    // The right neighbour can lie in the next byte: for px = 7 the left pair is byte 0, mask 0x01,
    // and the right pair is byte 1, mask 0x80.
    t->right_byte[i] = int32_t((px + 1) >> 3);
    t->left_mask[i] = uint8_t(0x80 >> (px & 7));
    t->right_mask[i] = uint8_t(0x80 >> ((px + 1) & 7));
  }
  return KDL_OK;
}

void frame_view_scale_tables_free(KDL_VIEW_TABLES* t) {
  if (!t) return;
  if (t->left_weight) mem_free(t->left_weight);
  if (t->right_weight) mem_free(t->right_weight);
  if (t->left_byte) mem_free(t->left_byte);
  if (t->right_byte) mem_free(t->right_byte);
  if (t->left_mask) mem_free(t->left_mask);
  if (t->right_mask) mem_free(t->right_mask);
  // Clearing the pointers makes a second call on the same struct harmless.
  std::memset(t, 0, sizeof *t);
}

int frame_view_scale(const KDL_FRAME* source, KDL_FRAME* view, int x0, int y0,
                     int source_width, int source_height, int view_width, int view_height) {
  if (!source || !view) return KDL_ERR_BADARG;
  if (source_width < 1 || source_height < 1 || view_width < 1 || view_height < 1)
    return KDL_ERR_BADARG;
  if (x0 < 0 || y0 < 0) return KDL_ERR_BADARG;
  // Sampling starts on a byte boundary: x0 = 13 gives bx = 1, so column 0 is pixel 8. The bounds
  // check below measures from that same boundary.
  const int bx = x0 / 8;
  const int bpr = source->bytes_per_row;
  if (int64_t(bx) * 8 + source_width > int64_t(bpr) * 8 ||
      int64_t(y0) + source_height > source->rows)
    return KDL_ERR_BADARG;
  if (int64_t(view->bytes_per_row) * 8 < view_width || view->rows < view_height) return -3;

  const int32_t sx = view_step(source_width, view_width);
  const int32_t sy = view_step(source_height, view_height);
  KDL_VIEW_TABLES t;
  const int rc = frame_view_scale_tables(view_width, sx, &t);
  if (rc != KDL_OK) return rc;
  // Where rounding of the step would reach past the rectangle, the last
  // column is sampled.
  const int last = source_width - 1;
  for (int i = 0; i < view_width; ++i) {
    const int64_t px = (int64_t(i) * sx) >> 10;
    // The tables are built without knowing the source width, so the limit is applied here. With
    // width 100 and step 2069, column 49 falls on pixel 99, and its right neighbour, 100, is
    // pulled back to 99.
    if (px >= last) {
      t.left_byte[i] = last >> 3;
      t.left_mask[i] = uint8_t(0x80 >> (last & 7));
    }
    if (px + 1 >= last) {
      t.right_byte[i] = last >> 3;
      t.right_mask[i] = uint8_t(0x80 >> (last & 7));
    }
  }

  const uint8_t* base = source->data + size_t(y0) * bpr + bx;
  for (int j = 0; j < view_height; ++j) {
    const int64_t ypos = int64_t(j) * sy;
    const int frac = int((ypos >> 2) & 255);
    int64_t r = ypos >> 10;
    // Rows follow the same rule as columns: a fraction of 128 or more takes the lower row,
    // anything less the upper one.
    if (!(255 - frac > frac)) ++r;
    if (r > source_height - 1) r = source_height - 1;
    const uint8_t* row = base + size_t(r) * bpr;
    uint8_t* out = view->data + size_t(j) * view->bytes_per_row;
    uint8_t acc = 0;
    int i = 0;
    for (; i < view_width; ++i) {
      const bool set = t.left_weight[i] > t.right_weight[i] ? (row[t.left_byte[i]] & t.left_mask[i])
                                                            : (row[t.right_byte[i]] & t.right_mask[i]);
      acc = uint8_t(acc << 1 | (set ? 1 : 0));
      if ((i & 7) == 7) {
        out[i >> 3] = acc;
        acc = 0;
      }
    }
    // A partial last byte is moved up so its pixels start at the high bit. For a width of 10, two
    // bits remain and shift left by 6, leaving the low six bits zero.
    if (i & 7) out[i >> 3] = uint8_t(acc << (8 - (i & 7)));
  }
  frame_view_scale_tables_free(&t);
  return KDL_OK;
}

int frame_scale_to_gray(KDL_FRAME* frame, int factor, uint8_t** grey, uint8_t** active,
                        int32_t* grey_bpr) {
  if (!frame || !grey || !active || !grey_bpr) return KDL_ERR_BADARG;
  // The margin of 32 is required because the read pointer below starts 32 rows and 32 columns
  // before the active area.
  if (factor < 1 || frame->top < 32 || frame->left < 32) return KDL_ERR_BADARG;
  const int w = ((int(frame->width) + 31) & ~31) / factor;
  const int h = int(frame->height) / factor;
  // Two pixels share a byte, with 64 extra pixels per row, and rows are padded to 4 bytes. For
  // width 100 and factor 4, w is 32 and bpr is 48.
  const int bpr = ((w + 64 + 1) / 2 + 3) & ~3;
  const size_t size = size_t(bpr) * size_t(h + 64);
  // The caller ends up owning this block through *grey. *active points inside it and must not be
  // freed.
  uint8_t* buf = static_cast<uint8_t*>(mem_alloc(size));
  if (!buf) return -2;
  std::memset(buf, 0xFF, size);
  typedef int (*grey_fn)(void*, int, int, int, const void*, int, const uint32_t*);
  // Other factors get no scaler: the call still returns KDL_OK, with the buffer left at its 0xFF
  // fill.
  grey_fn fn = factor == 8 ? i_scgr48 : factor == 4 ? i_scgr44 : factor == 2 ? i_scgr42 : nullptr;
  if (fn) {
    // The library reads and writes words in its own order: the frame's
    // rows go in swapped and come back, the grey rows come out in memory
    // order (two pixels a byte, the left one high).
    const bool swap = frame_byte_order() == 1;
    if (swap) frame_swap_bytes(frame);
    const uint8_t* base = frame->data + size_t(frame->top - 32) * frame->bytes_per_row +
                          (frame->left - 32) / 8;
    fn(buf, w + 64, h + 64, bpr, base, frame->bytes_per_row, nullptr);
    if (swap) {
      frame_swap_bytes(frame);
      i_bswap(buf, bpr, h + 64);
    }
  }
  *grey = buf;
  *active = buf + size_t(32) * bpr + 16;
  *grey_bpr = bpr;
  return KDL_OK;
}
