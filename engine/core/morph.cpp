// morph.cpp: morphology on frames.
//
//   start-up:    frame_morph_select
//   elements:    frame_erode, frame_dilate, frame_open, frame_close
//   lines:       frame_{erode,dilate,open,close}_hline (two-point chains),
//                frame_{erode,dilate,open,close}_vline
//   templates:   frame_hmt_thicken, frame_hmt_add1/2/3 (group table)
//   library:     frame_erode_lib, frame_dilate_lib
//   own path:    frame_erode_fallback, frame_dilate_fallback, frame_erode_own,
//                frame_dilate_own, frame_erode_own_swapped, frame_dilate_own_swapped
#include "core/morph.h"

#include <pixmill/shrip.h>

#include <algorithm>
#include <utility>

#include "core/mem.h"

// These two hold the own-path routines picked by frame_morph_select. While they are null, own_fn
// picks by the current byte order on each call, so the own path also works before the selection
// has run.
frame_morph_fn frame_morph_erode_fn = nullptr;
frame_morph_fn frame_morph_dilate_fn = nullptr;

namespace {

KDL_MARGINS margins_of(const KDL_FRAME* f) { return {f->top, f->bottom, f->left, f->right}; }

// The gate to the library path: one side with a margin of 31 is enough to send an operation to the
// own path.
bool margins_32(const KDL_FRAME* f) {
  return f->top >= 32 && f->bottom >= 32 && f->left >= 32 && f->right >= 32;
}

bool lib_ok(const KDL_FRAME* a, const KDL_FRAME* b) { return margins_32(a) && margins_32(b); }

// Byte order 1 means a frame's words must be swapped before the library or own_apply works on
// them, and swapped again afterwards. Swapping twice restores the frame, which the callers rely on
// to leave the source as it was.
bool swapping(void) { return frame_byte_order() == 1; }

// A scratch frame with the margins of f, so a same-size temporary passes the margin test whenever
// f does. Null when it cannot be had; the caller releases it.
KDL_FRAME* temp_like(const KDL_FRAME* f, int extra_width, int extra_height) {
  const KDL_MARGINS m = margins_of(f);
  return frame_create(f->width + extra_width, f->height + extra_height, &m);
}

int buffer_width(const KDL_FRAME* f) { return f->left + f->width + f->right; }

// Compile on first use; a compile that leaves no routine clears use_code.
void need_erosion_code(KDL_SELEM* e) {
  if (e->use_code == 1 && !e->erosion_code) {
    selem_compile_erosion(e);
    // Clearing use_code keeps later calls from trying the same failed compile again. lib_call then
    // passes a null routine beside the flat cell array.
    if (!e->erosion_code) e->use_code = 0;
  }
}

void need_dilation_code(KDL_SELEM* e) {
  if (e->use_code == 1 && !e->dilation_code) {
    selem_compile_dilation(e);
    if (!e->dilation_code) e->use_code = 0;
  }
}

void need_code(KDL_SELEM* e, bool dilate) {
  if (dilate) need_dilation_code(e);
  else need_erosion_code(e);
}

// ---- the library call ----

int lib_call(KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* e, bool dilate) {
  if (!e || !src || !dst) return -1;
  KDL_FRAME* tmp = nullptr;
  KDL_FRAME* out = dst;
  // In place, the library writes to a temporary that is copied back only on success, so a failed
  // call leaves the frame's pixels alone.
  if (src == dst) {
    tmp = temp_like(src, 0, 0);
    if (!tmp) return -2;
    out = tmp;
  }
  // The library takes the cells as one row-major byte array, while the element keeps them by row.
  // In an element 3 wide, the cell at x = 2, y = 1 goes to index 1 * 3 + 2 = 5.
  const size_t n = static_cast<size_t>(e->width) * e->height;
  uint8_t* flat = static_cast<uint8_t*>(mem_alloc(n));
  if (!flat) {
    frame_release(&tmp);
    return -2;
  }
  for (int y = 0; y < e->height; ++y)
    for (int x = 0; x < e->width; ++x)
      flat[y * e->width + x] = static_cast<uint8_t>(e->cells[y][x]);
  // The operation covers the margins as well as the image. Taking the smaller width and row count
  // keeps it inside both buffers when the frames differ in size.
  const int width = std::min(buffer_width(src), buffer_width(out));
  const int rows = std::min<int>(src->rows, out->rows);
  const int rc = (dilate ? i_dilate : i_erode)(
      out->data, src->data, dilate ? e->dilation_code : e->erosion_code, width, rows,
      src->bytes_per_row, out->bytes_per_row, static_cast<int>(e->code_step), e->width,
      e->height, e->centre_x, e->centre_y, flat);
  mem_free(flat);
  if (tmp) {
    if (rc == 0) frame_rasterop(tmp, dst, FRAME_OP_COPY);
    frame_release(&tmp);
  }
  return rc == 0 ? 0 : -8;
}

// ---- the own path ----

int own_apply(const KDL_FRAME* src, KDL_FRAME* dst, const KDL_SELEM* e, bool dilate) {
  if (!e || !src || !dst) return -1;
  // Equal row length and row count let one width and height describe both buffers; frames that
  // differ are refused with -3.
  if (src->bytes_per_row != dst->bytes_per_row || src->rows != dst->rows) return -3;
  const int width = src->bytes_per_row * 8;
  const int rows = src->rows;
  // Dilation uses the hit cells alone, as the library does, so that both
  // paths give the same pixels for elements that carry miss cells.
  auto used = [dilate](int cell) { return cell == 1 || (!dilate && cell == 2); };
  // The first used cell replaces what the target held, so the target needs no clearing beforehand.
  // Later cells combine with it: an erosion keeps a pixel only if the hit cells find it set and
  // the miss cells find it clear, a dilation if some hit cell finds it set.
  auto op_for = [dilate](bool first, int cell) {
    if (first) return cell == 1 ? FRAME_OP_COPY : FRAME_OP_NOT;
    if (dilate) return FRAME_OP_OR;
    return cell == 1 ? FRAME_OP_AND : FRAME_OP_ANDNOT;
  };
  // The move of the source for the cell at (x, y).
  auto dx_of = [&](int x) { return dilate ? x - e->centre_x : e->centre_x - x; };
  auto dy_of = [&](int y) { return dilate ? y - e->centre_y : e->centre_y - y; };

  // A separable element is applied as its centre row into a temporary, then its centre column from
  // there into dst. A full 3 by 3 element takes 3 + 3 = 6 blits this way instead of 9.
  if (e->separable == 1) {
    KDL_FRAME* tmp = temp_like(src, 0, 0);
    if (!tmp) return -2;
    bool first = true;
    for (int x = 0; x < e->width; ++x) {
      const int cell = e->cells[e->centre_y][x];
      if (!used(cell)) continue;
      frame_blit(src, tmp, dx_of(x), 0, width, rows, op_for(first, cell));
      first = false;
    }
    // The second pass starts afresh, so that its first blit replaces the old content of dst.
    first = true;
    for (int y = 0; y < e->height; ++y) {
      const int cell = e->cells[y][e->centre_x];
      if (!used(cell)) continue;
      frame_blit(tmp, dst, 0, dy_of(y), width, rows, op_for(first, cell));
      first = false;
    }
    frame_release(&tmp);
    return 0;
  }
  bool first = true;
  for (int y = 0; y < e->height; ++y)
    for (int x = 0; x < e->width; ++x) {
      const int cell = e->cells[y][x];
      if (!used(cell)) continue;
      frame_blit(src, dst, dx_of(x), dy_of(y), width, rows, op_for(first, cell));
      first = false;
    }
  return 0;
}

int own_swapped(const KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* e, bool dilate) {
  if (!src || !dst) return -1;
  // The own path reads the source's words in library order: swap, run,
  // swap back.
  KDL_FRAME* s = const_cast<KDL_FRAME*>(src);
  frame_swap_bytes(s);
  // dst is swapped beforehand too, so that anything own_apply leaves unwritten, as when it refuses
  // the frames, comes back unchanged from the second swap. When dst is the source, one swap
  // already serves both.
  if (dst != src) frame_swap_bytes(dst);
  const int rc = own_apply(src, dst, e, dilate);
  frame_swap_bytes(s);
  if (dst != src) frame_swap_bytes(dst);
  return rc;
}

frame_morph_fn own_fn(bool dilate) {
  frame_morph_fn fn = dilate ? frame_morph_dilate_fn : frame_morph_erode_fn;
  if (fn) return fn;
  // Not selected yet: follow status 16 as it stands.
  if (swapping()) return dilate ? frame_dilate_own_swapped : frame_erode_own_swapped;
  return dilate ? frame_dilate_own : frame_erode_own;
}

// Own-path entry that also allows src == dst. It does no swapping, since the routine from own_fn
// handles the byte order itself; a caller that swapped first would undo that.
int fallback(KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* e, bool dilate) {
  if (!e || !src || !dst) return -1;
  frame_morph_fn fn = own_fn(dilate);
  if (src != dst) return fn(src, dst, e);
  // own_apply reads the source again for every used cell, so an in-place call needs a separate
  // target.
  KDL_FRAME* tmp = temp_like(src, 0, 0);
  if (!tmp) return -2;
  const int rc = fn(src, tmp, e);
  frame_rasterop(tmp, dst, FRAME_OP_COPY);
  frame_release(&tmp);
  return rc;
}

// ---- element operations ----

int morph_op(KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* e, bool dilate) {
  if (!e || !src || !dst) return -1;
  // In-place calls take the own path even with wide margins; the library is used only for two
  // distinct frames that both pass the margin test.
  if (!lib_ok(src, dst) || src == dst) return fallback(src, dst, e, dilate);
  need_code(e, dilate);
  const bool swap = swapping();
  if (swap) frame_swap_bytes(src);
  const int rc = lib_call(src, dst, e, dilate);
  if (swap) {
    // The source gets its second swap, which restores it. The target gets its first, which turns
    // the library's output into the frame's own order.
    frame_swap_bytes(src);
    frame_swap_bytes(dst);
  }
  return rc;
}

// ---- lines ----

// One chain of steps; the first -2 stops every later step and is kept.
struct LINE_RUN {
  bool lib;
  bool dilate;
  int status;
};

void line_step(LINE_RUN& run, KDL_FRAME* a, KDL_FRAME* b, KDL_SELEM* e, bool compile) {
  if (run.status == -2) return;
  int rc;
  // The library branch expects frames that the caller has already swapped; the fallback branch
  // expects them unswapped. The choice is therefore made once for the run, not step by step.
  if (run.lib) {
    if (compile) need_code(e, run.dilate);
    rc = lib_call(a, b, e, run.dilate);
  } else {
    rc = fallback(a, b, e, run.dilate);
  }
  if (rc == -2) run.status = -2;
}

// Distance of the two-point step for a remaining length n >= 4: half of
// it, and at most the widest pair element (31 pixels apart), which keeps
// the chain a cover of n pixels for any n.
int line_half(int n) { return n / 2 < SELEM_PAIRS ? n / 2 : SELEM_PAIRS; }

// Counts the steps line_chain will take, including the final one. For n = 10 the remainder goes
// 10, 5, 3, which gives k = 3. It must use the same halving as line_chain, because hline_op places
// its frames by the parity of k.
int line_steps(int n) {
  int k = 1;
  while (n > 3) {
    n -= line_half(n);
    ++k;
  }
  return k;
}

bool line_set_ready(void) {
  if (!selem_hpair_r || !selem_hline3 || !selem_hline3_r || !selem_pairs_left ||
      !selem_pairs_right)
    return false;
  for (int i = 0; i < SELEM_PAIRS; ++i)
    if (!selem_pairs_left[i] || !selem_pairs_right[i]) return false;
  return true;
}

// Runs the chain from a into b, alternating; returns s, the number of
// two-point steps before the final 2- or 3-pixel step.
int line_chain(LINE_RUN& run, KDL_FRAME* a, KDL_FRAME* b, int n) {
  int s = 0;
  for (;;) {
    if (n == 2) {
      line_step(run, a, b, selem_hpair_r, false);
      return s;
    }
    if (n == 3) {
      line_step(run, a, b, s == 0 ? selem_hline3 : selem_hline3_r, false);
      return s;
    }
    const int h = line_half(n);
    // Entry h - 1 holds the pair for distance h. For n = 10 the first step takes index 4 of the
    // left set and leaves 5, the second takes index 1 of the right set and leaves 3, and
    // selem_hline3_r finishes with s = 2.
    line_step(run, a, b, (s == 0 ? selem_pairs_left : selem_pairs_right)[h - 1], true);
    n -= h;
    ++s;
    std::swap(a, b);
  }
}

int hline_op(KDL_FRAME* src, KDL_FRAME* dst, int n, bool dilate) {
  if (!src || !dst || n < 1) return -1;
  // A one-pixel line changes nothing, so this is a plain copy, and it works without the line
  // elements.
  if (n == 1) {
    if (src != dst) frame_rasterop(src, dst, FRAME_OP_COPY);
    return 0;
  }
  if (!line_set_ready()) return -1;
  LINE_RUN run = {lib_ok(src, dst), dilate, 0};
  // Only the library path swaps here; on the own path each step swaps for itself.
  const bool swap = run.lib && swapping();
  const int k = line_steps(n);
  KDL_FRAME* tmp = nullptr;
  // Lengths 2 and 3 take a single step and need no temporary between distinct frames. From 4 on
  // there are at least two steps, which need a second frame to alternate with.
  if (src == dst || n >= 4) {
    tmp = temp_like(src, 0, 0);
    if (!tmp) return -2;
  }
  if (swap) frame_swap_bytes(src);
  KDL_FRAME* a;
  KDL_FRAME* b;
  // The start is chosen so that the last step lands in dst. An odd k ends in b, so b is dst; an
  // even k ends in a, so a is dst. n = 4 takes two steps, dst to tmp and back to dst.
  if (k % 2 == 1) {
    // With three or more steps the second one writes into a. Starting from a copy keeps src
    // intact; a single step only reads a, so src itself can serve.
    if (src == dst || k >= 3) {
      frame_rasterop(src, tmp, FRAME_OP_COPY);
      a = tmp;
    } else {
      a = src;
    }
    b = dst;
  } else {
    if (src != dst) frame_rasterop(src, dst, FRAME_OP_COPY);
    a = dst;
    b = tmp;
  }
  line_chain(run, a, b, n);
  if (swap) {
    frame_swap_bytes(src);
    if (src != dst) frame_swap_bytes(dst);
  }
  frame_release(&tmp);
  return run.status;
}

// Opening (erode_first) or closing of the own path and the opening's
// library path: both chains ping-pong between the target and one temporary.
int hline_pair_in_place(KDL_FRAME* src, KDL_FRAME* dst, int n, bool lib, bool erode_first) {
  KDL_FRAME* tmp = temp_like(src, 0, 0);
  if (!tmp) return -2;
  const bool swap = lib && swapping();
  if (swap) frame_swap_bytes(src);
  if (src != dst) frame_rasterop(src, dst, FRAME_OP_COPY);
  LINE_RUN first = {lib, !erode_first, 0};
  const int s = line_chain(first, dst, tmp, n);
  // The first chain's result is in dst after an odd s and in tmp after an even one. The second
  // chain has the same length and so the same parity, which brings the final result to dst in both
  // cases. For n = 10, s is 2: the middle result is in tmp and the end result in dst.
  KDL_FRAME* mid = s % 2 == 1 ? dst : tmp;
  KDL_FRAME* other = mid == dst ? tmp : dst;
  // The second chain does the opposite operation and takes over the first one's status, so a -2
  // skips it.
  LINE_RUN second = {lib, erode_first, first.status};
  line_chain(second, mid, other, n);
  if (swap) {
    frame_swap_bytes(src);
    if (src != dst) frame_swap_bytes(dst);
  }
  frame_release(&tmp);
  return second.status;
}

// Finds a vertical line element for n. 0 counts as 1, lengths past the table use its last index,
// and a missing entry falls back to the next shorter line present. Entry 0 is not used. Returns -1
// for a negative n or when no line is found.
int vline_element(int n, KDL_SELEM** out) {
  if (n < 0 || !selem_vlines) return -1;
  if (n == 0) n = 1;
  if (n > SELEM_VLINES - 1) n = SELEM_VLINES - 1;
  while (n > 0 && !selem_vlines[n]) --n;
  if (n == 0) return -1;
  *out = selem_vlines[n];
  return 0;
}

// ---- template pass ----

struct HMT_STEP {
  uint8_t subset;           // 1 or 2
  uint8_t count;            // templates combined, 1..3
  KDL_SELEM** elements[3];
};

struct HMT_GROUP {
  const HMT_STEP* steps;
  int count;
};

const HMT_STEP hmt_group1[] = {
    {2, 1, {&selem_edge_top}},
    {1, 1, {&selem_edge_left}},
    {2, 1, {&selem_edge_bottom}},
    {1, 1, {&selem_edge_right}},
};
const HMT_STEP hmt_group2[] = {
    {2, 3, {&selem_edge_top, &selem_half_top_right, &selem_half_top_left}},
    {1, 3, {&selem_edge_left, &selem_half_left_top, &selem_half_left_bottom}},
    {2, 3, {&selem_edge_bottom, &selem_half_bottom_right, &selem_half_bottom_left}},
    {1, 3, {&selem_edge_right, &selem_half_right_top, &selem_half_right_bottom}},
};
const HMT_STEP hmt_group3[] = {
    {2, 2, {&selem_edge_right, &selem_corner_ne}},
    {1, 2, {&selem_edge_bottom, &selem_corner_se}},
    {2, 2, {&selem_edge_left, &selem_corner_sw}},
    {1, 2, {&selem_edge_top, &selem_corner_nw}},
};
const HMT_STEP hmt_group4[] = {
    {2, 3, {&selem_edge_top, &selem_corner_nw, &selem_corner_ne}},
    {1, 3, {&selem_edge_left, &selem_corner_sw, &selem_corner_nw}},
    {2, 3, {&selem_edge_bottom, &selem_corner_se, &selem_corner_sw}},
    {1, 3, {&selem_edge_right, &selem_corner_ne, &selem_corner_se}},
};
// The same elements in the same order as group 3, but one to a step: the corners come after the
// four edges and so see the pixels the edges added.
const HMT_STEP hmt_group5[] = {
    {2, 1, {&selem_edge_right}},  {1, 1, {&selem_edge_bottom}}, {2, 1, {&selem_edge_left}},
    {1, 1, {&selem_edge_top}},    {2, 1, {&selem_corner_ne}},   {1, 1, {&selem_corner_se}},
    {2, 1, {&selem_corner_sw}},   {1, 1, {&selem_corner_nw}},
};

const HMT_GROUP hmt_groups[5] = {
    {hmt_group1, 4}, {hmt_group2, 4}, {hmt_group3, 4}, {hmt_group4, 4}, {hmt_group5, 8},
};

}  // namespace

// ---- start-up ----

int frame_morph_select(void) {
  switch (frame_byte_order()) {
    case 0:
      frame_morph_erode_fn = frame_erode_own;
      frame_morph_dilate_fn = frame_dilate_own;
      return 0;
    case 1:
      frame_morph_erode_fn = frame_erode_own_swapped;
      frame_morph_dilate_fn = frame_dilate_own_swapped;
      return 0;
    default:
      // Any other byte order leaves both pointers as they were.
      return -8;
  }
}

// ---- element operations ----

int frame_erode(KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* element) {
  return morph_op(src, dst, element, false);
}

int frame_dilate(KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* element) {
  return morph_op(src, dst, element, true);
}

int frame_open(KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* element) {
  if (!src || !dst || !element) return -1;
  // The erosion goes to a temporary and only the dilation writes dst, so src and dst may be the
  // same frame.
  KDL_FRAME* tmp = temp_like(src, 0, 0);
  if (!tmp) return -2;
  int rc;
  if (lib_ok(src, dst)) {
    need_erosion_code(element);
    need_dilation_code(element);
    const bool swap = swapping();
    // One swap of the source covers both steps, since tmp stays in library order between them.
    if (swap) frame_swap_bytes(src);
    rc = frame_erode_lib(src, tmp, element);
    if (rc == 0) rc = frame_dilate_lib(tmp, dst, element);
    if (swap) {
      frame_swap_bytes(src);
      // When both frames share one buffer, the swap just above has already converted the result; a
      // second one would undo it. The test compares buffers, so it also holds for two frame
      // records over the same pixels.
      if (dst->data != src->data) frame_swap_bytes(dst);
    }
  } else {
    rc = frame_erode_fallback(src, tmp, element);
    if (rc == 0) rc = frame_dilate_fallback(tmp, dst, element);
  }
  frame_release(&tmp);
  return rc;
}

int frame_close(KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* element) {
  if (!src || !dst || !element) return -1;
  if (lib_ok(src, dst)) {
    // The work frames are 64 pixels larger in both directions, giving the dilation room beyond the
    // image edge before the erosion shrinks it back.
    KDL_FRAME* a = temp_like(src, 64, 64);
    KDL_FRAME* b = a ? temp_like(src, 64, 64) : nullptr;
    if (!a || !b) {
      frame_release(&a);
      return -2;
    }
    frame_strip_in(src, a, 1, 1);
    const bool swap = swapping();
    // Only the copy is swapped, so src is left untouched. b needs no swap at all, as it holds
    // nothing but the intermediate result in library order.
    if (swap) frame_swap_bytes(a);
    need_dilation_code(element);
    need_erosion_code(element);
    int rc = frame_dilate_lib(a, b, element);
    if (rc != -2) rc = frame_erode_lib(b, a, element);
    if (swap) frame_swap_bytes(a);
    if (rc != -2) frame_strip_out(a, dst, 1, 1);
    frame_release(&a);
    frame_release(&b);
    return rc == -2 ? -2 : 0;
  }
  KDL_FRAME* tmp = temp_like(src, 0, 0);
  if (!tmp) return -2;
  int rc = frame_dilate_fallback(src, tmp, element);
  if (rc != -2) rc = frame_erode_fallback(tmp, dst, element);
  frame_release(&tmp);
  return rc == -2 ? -2 : 0;
}

// ---- lines ----

int frame_erode_hline(KDL_FRAME* src, KDL_FRAME* dst, int n) {
  return hline_op(src, dst, n, false);
}

int frame_dilate_hline(KDL_FRAME* src, KDL_FRAME* dst, int n) {
  return hline_op(src, dst, n, true);
}

int frame_open_hline(KDL_FRAME* src, KDL_FRAME* dst, int n) {
  if (!src || !dst || n < 1) return -1;
  if (n == 1) return hline_op(src, dst, 1, false);
  if (!line_set_ready()) return -1;
  return hline_pair_in_place(src, dst, n, lib_ok(src, dst), true);
}

int frame_close_hline(KDL_FRAME* src, KDL_FRAME* dst, int n) {
  if (!src || !dst || n < 1) return -1;
  if (n == 1) return hline_op(src, dst, 1, true);
  if (!line_set_ready()) return -1;
  if (!lib_ok(src, dst)) return hline_pair_in_place(src, dst, n, false, false);
  // Library path: work in frames one word wider on each side, so that the
  // dilation may spread past the edge and the erosion shrink back.
  KDL_FRAME* a = temp_like(src, 64, 0);
  KDL_FRAME* b = a ? temp_like(src, 64, 0) : nullptr;
  if (!a || !b) {
    frame_release(&a);
    return -2;
  }
  frame_strip_in(src, a, 1, 0);
  const bool swap = swapping();
  if (swap) frame_swap_bytes(a);
  LINE_RUN dil = {true, true, 0};
  const int s = line_chain(dil, a, b, n);
  // Again the parity of s tells where the dilation ended. The erosion starts there and, having the
  // same parity, ends in a, the frame that is swapped back and stripped out. Only the width grows
  // here, because a horizontal line does not spread up or down.
  KDL_FRAME* mid = s % 2 == 1 ? a : b;
  LINE_RUN ero = {true, false, dil.status};
  line_chain(ero, mid, mid == a ? b : a, n);
  if (swap) frame_swap_bytes(a);
  if (ero.status != -2) frame_strip_out(a, dst, 1, 0);
  frame_release(&a);
  frame_release(&b);
  return ero.status;
}

// The vertical operations pick one element and use the general routines, without a chain of steps.
// A length past the table is thus shortened, not refused.
int frame_erode_vline(KDL_FRAME* src, KDL_FRAME* dst, int n) {
  KDL_SELEM* e = nullptr;
  return vline_element(n, &e) ? -1 : frame_erode(src, dst, e);
}

int frame_dilate_vline(KDL_FRAME* src, KDL_FRAME* dst, int n) {
  KDL_SELEM* e = nullptr;
  return vline_element(n, &e) ? -1 : frame_dilate(src, dst, e);
}

int frame_open_vline(KDL_FRAME* src, KDL_FRAME* dst, int n) {
  KDL_SELEM* e = nullptr;
  return vline_element(n, &e) ? -1 : frame_open(src, dst, e);
}

int frame_close_vline(KDL_FRAME* src, KDL_FRAME* dst, int n) {
  KDL_SELEM* e = nullptr;
  return vline_element(n, &e) ? -1 : frame_close(src, dst, e);
}

// ---- template pass ----

int frame_hmt_add1(KDL_FRAME* src, KDL_FRAME* dst, KDL_FRAME* tmp, KDL_SELEM* e1) {
  int rc = frame_erode(src, tmp, e1);
  if (rc != 0) return rc;
  frame_rasterop(tmp, dst, FRAME_OP_OR);
  return 0;
}

// Both templates are matched before dst changes. With src == dst the second one therefore does not
// see pixels added by the first.
int frame_hmt_add2(KDL_FRAME* src, KDL_FRAME* dst, KDL_FRAME* tmp1, KDL_FRAME* tmp2,
                   KDL_SELEM* e1, KDL_SELEM* e2) {
  int rc = frame_erode(src, tmp1, e1);
  if (rc == 0) rc = frame_erode(src, tmp2, e2);
  if (rc != 0) return rc;
  frame_rasterop(tmp2, tmp1, FRAME_OP_OR);
  frame_rasterop(tmp1, dst, FRAME_OP_OR);
  return 0;
}

int frame_hmt_add3(KDL_FRAME* src, KDL_FRAME* dst, KDL_FRAME* tmp1, KDL_FRAME* tmp2,
                   KDL_SELEM* e1, KDL_SELEM* e2, KDL_SELEM* e3) {
  int rc = frame_erode(src, tmp1, e1);
  if (rc == 0) rc = frame_erode(src, tmp2, e2);
  if (rc != 0) return rc;
  frame_rasterop(tmp2, tmp1, FRAME_OP_OR);
  // tmp2 is free again once merged into tmp1, so three templates need only two temporaries. dst is
  // still written last.
  rc = frame_erode(src, tmp2, e3);
  if (rc != 0) return rc;
  frame_rasterop(tmp2, tmp1, FRAME_OP_OR);
  frame_rasterop(tmp1, dst, FRAME_OP_OR);
  return 0;
}

// Adds template matches to a copy of src, count rounds of the chosen group. Subset 3 runs every
// step, 1 or 2 only the steps marked so: group 5 with subset 1 and count 2 makes 8 steps. A count
// of 0 leaves just the copy. Kinds other than 3 and groups outside 1 to 5 return -1, after the
// copy has been made.
int frame_hmt_thicken(KDL_FRAME* src, KDL_FRAME* dst, int kind, int group, int subset,
                      int count) {
  if (!src || !dst) return -1;
  int status = 0;
  KDL_FRAME* t1 = temp_like(src, 0, 0);
  KDL_FRAME* t2 = temp_like(src, 0, 0);
  if (!t1 || !t2) status = -2;
  else if (src != dst) frame_rasterop(src, dst, FRAME_OP_COPY);

  if (kind == 3 && group >= 1 && group <= 5) {
    const HMT_GROUP& g = hmt_groups[group - 1];
    for (int c = 0; c < count && status == 0; ++c)
      for (int i = 0; i < g.count && status == 0; ++i) {
        const HMT_STEP& step = g.steps[i];
        if (subset != 3 && subset != step.subset) continue;
        KDL_SELEM* e1 = *step.elements[0];
        // Source and target are both dst, so each step works on the pixels added by the steps
        // before it, and the order within a group matters.
        if (step.count == 1) status = frame_hmt_add1(dst, dst, t1, e1);
        else if (step.count == 2) status = frame_hmt_add2(dst, dst, t1, t2, e1, *step.elements[1]);
        else
          status = frame_hmt_add3(dst, dst, t1, t2, e1, *step.elements[1], *step.elements[2]);
      }
  } else if (status == 0) {
    status = -1;
  }
  frame_release(&t1);
  frame_release(&t2);
  return status;
}

// ---- internals ----

int frame_erode_lib(KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* element) {
  return lib_call(src, dst, element, false);
}

int frame_dilate_lib(KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* element) {
  return lib_call(src, dst, element, true);
}

int frame_erode_fallback(KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* element) {
  return fallback(src, dst, element, false);
}

int frame_dilate_fallback(KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* element) {
  return fallback(src, dst, element, true);
}

// The plain own routines expect distinct frames already in library order; the swapped pair below
// adds only the byte swaps around the same work.
int frame_erode_own(const KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* element) {
  return own_apply(src, dst, element, false);
}

int frame_dilate_own(const KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* element) {
  return own_apply(src, dst, element, true);
}

int frame_erode_own_swapped(const KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* element) {
  return own_swapped(src, dst, element, false);
}

int frame_dilate_own_swapped(const KDL_FRAME* src, KDL_FRAME* dst, KDL_SELEM* element) {
  return own_swapped(src, dst, element, true);
}
