// fill.cpp: seed fill and hole fill of frames.
//
//   frame_seed_fill      library passes or the own scanline fill
//   frame_fill_holes     background grown from the outline, then inverted
//   frame_draw_outline   the one-pixel ring of the visible area
// The own fill works in buffer coordinates on memory-order rows; its
// 4- and 8-connected fills are the scanline fill with a segment stack.
#include "core/fill.h"

#include <pixmill/frames.h>
#include <pixmill/shrscal.h>

#include <algorithm>
#include <cstring>

#include "core/errors.h"
#include "core/mem.h"

namespace {

// ---- bits of memory-order rows ----

inline bool bit(const uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// First position >= x whose pixel is set, or -1 before end.
int next_set(const uint8_t* row, int x, int end) {
  while (x < end) {
    if ((x & 7) == 0 && row[x >> 3] == 0) {
      x += 8;
      continue;
    }
    if (bit(row, x)) return x;
    ++x;
  }
  return -1;
}

// First position >= x whose pixel is clear, or end.
int next_clear(const uint8_t* row, int x, int end) {
  while (x < end) {
    if ((x & 7) == 0 && x + 8 <= end && row[x >> 3] == 0xFF) {
      x += 8;
      continue;
    }
    if (!bit(row, x)) return x;
    ++x;
  }
  return end;
}

// Going left from x while the pixels are set: the position where it
// stopped (-1 at the row start).
int left_end(const uint8_t* row, int x) {
  while (x >= 0) {
    if ((x & 7) == 7 && row[x >> 3] == 0xFF) {
      x -= 8;
      continue;
    }
    if (!bit(row, x)) return x;
    --x;
  }
  return -1;
}

// ---- the own fill ----

// One segment of the scanline fill: the span first..last of `row` was
// filled (or is to be looked at from), and `dir` is the row to work on
// next, relative to it. Full 32-bit fields: buffer rows and columns of a
// frame can exceed the 16-bit range.
struct SEED_SEGMENT {
  int32_t row;
  int32_t first;
  int32_t last;
  int32_t dir;
};

enum { SEED_STACK_ENTRIES = 5000, SEED_STACK_STEP = 500, SEED_STACK_RESERVE = 500 };

struct OwnFill {
  uint8_t* m;  // mask rows
  uint8_t* t;  // target rows
  int bpr, rows, width;
  SEED_SEGMENT* stack = nullptr;
  int capacity = 0;  // entries that may be in use at once
  int sp = 0;

  uint8_t* mrow(int y) const { return m + ptrdiff_t(y) * bpr; }
  uint8_t* trow(int y) const { return t + ptrdiff_t(y) * bpr; }
  bool inside(int x, int y) const { return bit(mrow(y), x); }
  void fill(int x0, int x1, int y) const {
    bitrow_set_range(trow(y), x0, x1);
    bitrow_clear_range(mrow(y), x0, x1);
  }
  // Pushes a segment whose working row exists; false when the stack is full.
  bool push(int row, int first, int last, int dir) {
    const int r = row + dir;
    if (r < 0 || r >= rows) return true;
    if (sp >= capacity) return false;
    stack[sp++] = {row, first, last, dir};
    return true;
  }
};

int stack_alloc(OwnFill* f) {
  for (int n = SEED_STACK_ENTRIES; n >= SEED_STACK_STEP; n -= SEED_STACK_STEP) {
    f->stack = static_cast<SEED_SEGMENT*>(mem_alloc_nonfatal(sizeof(SEED_SEGMENT) * size_t(n)));
    if (f->stack) {
      f->capacity = n - SEED_STACK_RESERVE;
      return KDL_OK;
    }
  }
  return -2;
}

// The scanline fill from (x, y); eight selects the 8-connected spans.
int scan_fill(OwnFill* f, int x, int y, bool eight) {
  const int w = f->width;
  f->sp = 0;
  if (!f->push(y, x, x, 1) || !f->push(y + 1, x, x, -1)) return KDL_ERR_LIBRARY;
  while (f->sp > 0) {
    const SEED_SEGMENT s = f->stack[--f->sp];
    const int d = s.dir, r = s.row + d, x1 = s.first, x2 = s.last;
    const uint8_t* mr = f->mrow(r);
    int xx = left_end(mr, x1);
    int l = 0;
    bool run = xx < x1;
    if (run) {
      l = xx + 1;
      if (eight) {
        if (x1 > 0 && !f->push(r, std::max(l - 1, 0), x1 - 1, -d)) return KDL_ERR_LIBRARY;
      } else if (l < x1 && !f->push(r, l, x1 - 1, -d)) {
        return KDL_ERR_LIBRARY;
      }
      xx = x1 + 1;
    }
    for (;;) {
      if (run) {
        xx = next_clear(mr, xx, w);
        f->fill(l, xx - 1, r);
        if (eight) {
          if (!f->push(r, std::max(l - 1, 0), std::min(xx, w - 1), d)) return KDL_ERR_LIBRARY;
          if (xx > x2 && x2 + 1 < w && !f->push(r, x2 + 1, std::min(xx, w - 1), -d))
            return KDL_ERR_LIBRARY;
        } else {
          if (!f->push(r, l, xx - 1, d)) return KDL_ERR_LIBRARY;
          if (xx > x2 + 1 && !f->push(r, x2 + 1, xx - 1, -d)) return KDL_ERR_LIBRARY;
        }
      }
      // Next inside pixel of the span.
      ++xx;
      if (xx > x2) break;
      const int nx = next_set(mr, xx, std::min(x2 + 1, w));
      if (nx < 0) break;
      xx = nx;
      l = xx;
      run = true;
    }
  }
  return KDL_OK;
}

int fill_from(OwnFill* f, int x, int y, int op) {
  if (x < 0 || x >= f->width || y < 0 || y >= f->rows) return KDL_OK;
  if (!f->inside(x, y) || bit(f->trow(y), x)) return KDL_OK;
  switch (op) {
    case SEED_FILL_HRUN: {
      const uint8_t* mr = f->mrow(y);
      const int l = left_end(mr, x) + 1;
      const int r = next_clear(mr, x, f->width) - 1;
      f->fill(l, r, y);
      return KDL_OK;
    }
    case SEED_FILL_VRUN: {
      for (int r = y - 1; r >= 0 && f->inside(x, r); --r) f->fill(x, x, r);
      for (int r = y; r < f->rows && f->inside(x, r); ++r) f->fill(x, x, r);
      return KDL_OK;
    }
    default:
      if (!f->stack) {
        const int rc = stack_alloc(f);
        if (rc != KDL_OK) return rc;
      }
      return scan_fill(f, x, y, op == SEED_FILL_8);
  }
}

bool same_layout(const KDL_FRAME* a, const KDL_FRAME* b) {
  return a->bytes_per_row == b->bytes_per_row && a->rows == b->rows;
}

int own_seed_fill(KDL_FRAME* seed, KDL_FRAME* mask, KDL_FRAME* target, int op) {
  frame_rasterop(mask, seed, FRAME_OP_AND);
  OwnFill f;
  f.m = mask->data;
  f.t = target->data;
  f.bpr = seed->bytes_per_row;
  f.rows = seed->rows;
  f.width = 8 * f.bpr;
  int rc = KDL_OK;
  for (int y = 0; y < f.rows && rc == KDL_OK; ++y) {
    const uint8_t* sr = seed->data + ptrdiff_t(y) * f.bpr;
    int x = 0;
    while (rc == KDL_OK && (x = next_set(sr, x, f.width)) >= 0) {
      rc = fill_from(&f, x, y, op);
      // A run of seed pixels lies inside one mask run: its first pixel
      // stands for it, except for the vertical run fill.
      x = op == SEED_FILL_VRUN ? x + 1 : next_clear(sr, x, f.width);
    }
  }
  if (f.stack) mem_free(f.stack);
  return rc;
}

// ---- the library path ----

bool margins_32(const KDL_FRAME* f) {
  return f->top >= 32 && f->bottom >= 32 && f->left >= 32 && f->right >= 32;
}

// The framed base whose active area is the frame's visible area.
uint8_t* framed_base(const KDL_FRAME* f) {
  return f->data + ptrdiff_t(f->top - 32) * f->bytes_per_row + (f->left - 32) / 8;
}

// Byte-swaps each distinct frame once.
void swap_frames(KDL_FRAME* a, KDL_FRAME* b, KDL_FRAME* c) {
  frame_swap_bytes(a);
  if (b != a) frame_swap_bytes(b);
  if (c != a && c != b) frame_swap_bytes(c);
}

int lib_seed_fill(KDL_FRAME* seed, KDL_FRAME* mask, KDL_FRAME* target, int op, int count) {
  const bool swap = frame_byte_order() == 1;
  const int width = target->width + 64, height = target->height + 64;
  const int passes = std::min(count, 4);
  auto pass = op == SEED_FILL_4 ? i_fill4 : i_fill8;
  auto next = op == SEED_FILL_4 ? i_fill4_next : i_fill8_next;
  if (swap) swap_frames(seed, mask, target);
  uint8_t* tb = framed_base(target);
  uint8_t* mb = framed_base(mask);
  int32_t changed = 0;
  int rc = pass(tb, framed_base(seed), mb, target->bytes_per_row, seed->bytes_per_row,
                mask->bytes_per_row, width, height, 1, &changed);
  // The same calls with the target as seed, on the rows the last pass left.
  for (int p = 1; rc == PIXMILL_OK && p < passes && changed > 0; ++p)
    rc = next(tb, mb, target->bytes_per_row, mask->bytes_per_row, width, height, &changed);
  if (swap) swap_frames(seed, mask, target);
  if (rc != PIXMILL_OK) return KDL_ERR_LIBRARY;
  frame_andnot_aligned(target, mask);
  return KDL_OK;
}

}  // namespace

int frame_seed_fill(KDL_FRAME* seed, KDL_FRAME* mask, KDL_FRAME* target, int op, int count) {
  if (!seed || !mask || !target) return -1;
  if (seed->width != mask->width || seed->width != target->width ||
      seed->height != mask->height || seed->height != target->height)
    return -3;
  if (op < SEED_FILL_4 || op > SEED_FILL_HRUN || count < 1) return -1;
  if ((op == SEED_FILL_4 || op == SEED_FILL_8) && margins_32(seed) && margins_32(mask) &&
      margins_32(target))
    return lib_seed_fill(seed, mask, target, op, count);
  if (!same_layout(seed, mask) || !same_layout(seed, target)) return -3;
  return own_seed_fill(seed, mask, target, op);
}

void frame_draw_outline(KDL_FRAME* frame) {
  if (!frame || frame->width == 0 || frame->height == 0) return;
  const int x0 = frame->left, x1 = frame->left + frame->width - 1;
  const int y0 = frame->top, y1 = frame->top + frame->height - 1;
  frame_hline(frame, x0, x1, y0);
  frame_hline(frame, x0, x1, y1);
  for (int y = y0; y <= y1; ++y) {
    frame_set_pixel(frame, x0, y, 1);
    frame_set_pixel(frame, x1, y, 1);
  }
}

namespace {

// Word x / 32 of row y reversed in byte order.
void swap_word(KDL_FRAME* f, int x, int y) {
  uint8_t* p = f->data + ptrdiff_t(y) * f->bytes_per_row + 4 * (x / 32);
  uint32_t w;
  std::memcpy(&w, p, 4);
  w = __builtin_bswap32(w);
  std::memcpy(p, &w, 4);
}

// The outline of a clear frame in library order: drawn, then the words
// that hold it swapped (every other word is clear either way).
void draw_outline_lib(KDL_FRAME* f) {
  frame_draw_outline(f);
  const int x0 = f->left, x1 = f->left + f->width - 1;
  const int y0 = f->top, y1 = f->top + f->height - 1;
  i_bswap(f->data + ptrdiff_t(y0) * f->bytes_per_row, f->bytes_per_row, 1);
  if (y1 != y0) i_bswap(f->data + ptrdiff_t(y1) * f->bytes_per_row, f->bytes_per_row, 1);
  for (int y = y0 + 1; y < y1; ++y) {
    swap_word(f, x0, y);
    if (x1 / 32 != x0 / 32) swap_word(f, x1, y);
  }
}

// The hole fill on the library passes (margins of 32 or more): the
// background and the outline grown in it stay in library order from the
// first pass to the last, so the background is swapped once each way and
// the outline only where it is drawn. The target holds the background
// while the outline grows and the inverse of the grown outline after.
int lib_fill_holes(const KDL_FRAME* source, KDL_FRAME* target, KDL_FRAME* grown, int mode) {
  const bool swap = frame_byte_order() == 1;
  frame_rasterop(source, target, FRAME_OP_NOT);
  if (swap) {
    frame_swap_bytes(target);
    draw_outline_lib(grown);
  } else {
    frame_draw_outline(grown);
  }
  const int width = target->width + 64, height = target->height + 64;
  auto pass = mode == 4 ? i_fill4 : i_fill8;
  auto next = mode == 4 ? i_fill4_next : i_fill8_next;
  uint8_t* tb = framed_base(grown);
  const uint8_t* mb = framed_base(target);
  const int tbpr = grown->bytes_per_row, mbpr = target->bytes_per_row;
  int32_t changed = 0;
  int rc = pass(tb, tb, mb, tbpr, tbpr, mbpr, width, height, 1, &changed);
  for (int p = 1; rc == PIXMILL_OK && p < 4 && changed > 0; ++p)
    rc = next(tb, mb, tbpr, mbpr, width, height, &changed);
  if (rc != PIXMILL_OK) {
    if (swap) frame_swap_bytes(target);
    return KDL_ERR_LIBRARY;
  }
  // The inverse of the grown outline, in memory order, with clear borders.
  frame_blit(grown, target, 0, 0, 8 * grown->bytes_per_row, grown->rows, FRAME_OP_NOT);
  if (swap) frame_swap_bytes(target);
  frame_fill_border(target, 0);
  return KDL_OK;
}

}  // namespace

int frame_fill_holes(KDL_FRAME* source, KDL_FRAME* target, int mode) {
  if (!source || !target) return -1;
  if (source->width != target->width || source->height != target->height ||
      !same_layout(source, target) || source->top != target->top ||
      source->left != target->left)
    return -3;
  if (mode != 3 && mode != 4) return -1;
  const KDL_MARGINS m = {source->top, source->bottom, source->left, source->right};
  // The outline is the seed. The library passes grow it in place; the own
  // fill reads its seed while it writes its target, so it takes them apart.
  const bool in_place = margins_32(source);
  KDL_FRAME* grown = frame_create(source->width, source->height, &m);
  if (grown && in_place) {
    const int rc = lib_fill_holes(source, target, grown, mode);
    frame_release(&grown);
    return rc;
  }
  KDL_FRAME* outline = in_place ? grown : frame_create(source->width, source->height, &m);
  if (!outline || !grown) {
    if (outline != grown) frame_release(&outline);
    frame_release(&grown);
    return -2;
  }
  frame_rasterop(source, target, FRAME_OP_NOT);
  frame_draw_outline(outline);
  const int rc =
      frame_seed_fill(outline, target, grown, mode == 4 ? SEED_FILL_4 : SEED_FILL_8, 4);
  if (rc == KDL_OK) frame_rasterop(grown, target, FRAME_OP_NOT);
  if (outline != grown) frame_release(&outline);
  frame_release(&grown);
  return rc;
}
