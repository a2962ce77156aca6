// frame_rop.cpp: the frame layer's own word-loop raster operations between
// frames of equal layout (library bit order, operations 1 to 7).
//
//   displaced blit:   frame_blit
//   whole buffers:    frame_rasterop
//   visible areas:    frame_copy_aligned, frame_andnot_aligned
//   word arrays:      frame_word_op
#include <core/frame.h>

#include <cstring>

namespace {

template <int OP>
inline uint32_t fop(uint32_t s, uint32_t d) {
  if constexpr (OP == FRAME_OP_COPY) return s;
  else if constexpr (OP == FRAME_OP_OR) return d | s;
  else if constexpr (OP == FRAME_OP_AND) return d & s;
  else if constexpr (OP == FRAME_OP_NOT) return ~s;
  else if constexpr (OP == FRAME_OP_ORNOT) return d | ~s;
  else if constexpr (OP == FRAME_OP_ANDNOT) return d & ~s;
  else return d ^ s;
}

// One target row from one source row (null: no source pixel lands, S = 0),
// the source displaced by dx pixels. Walks in the direction that reads each
// source word before the same row's words are written, so source and
// target may be one row.
template <int OP>
void blit_row(const uint32_t* s, uint32_t* t, int n, int dx) {
  if (!s) {
    for (int i = 0; i < n; ++i) t[i] = fop<OP>(0, t[i]);
  } else if (dx == 0) {
    for (int i = 0; i < n; ++i) t[i] = fop<OP>(s[i], t[i]);
  } else if (dx > 0) {
    const int co = 32 - dx;
    for (int i = n - 1; i > 0; --i) t[i] = fop<OP>((s[i] >> dx) | (s[i - 1] << co), t[i]);
    t[0] = fop<OP>(s[0] >> dx, t[0]);
  } else {
    const int sh = -dx, co = 32 + dx;
    for (int i = 0; i < n - 1; ++i) t[i] = fop<OP>((s[i] << sh) | (s[i + 1] >> co), t[i]);
    t[n - 1] = fop<OP>(s[n - 1] << sh, t[n - 1]);
  }
}

template <int OP>
void blit_rows(const KDL_FRAME* src, KDL_FRAME* dst, int dx, int dy, int rows) {
  const int n = src->bytes_per_row / 4;
  auto srow = [&](int r) {
    return reinterpret_cast<const uint32_t*>(src->data + ptrdiff_t(r) * src->bytes_per_row);
  };
  auto trow = [&](int r) {
    return reinterpret_cast<uint32_t*>(dst->data + ptrdiff_t(r) * dst->bytes_per_row);
  };
  // Target row t takes source row t - dy. Rows go in the order that reads
  // every source row before it is overwritten when the frames share rows.
  if (dy > 0) {
    for (int t = rows - 1; t >= 0; --t) blit_row<OP>(t - dy >= 0 ? srow(t - dy) : nullptr, trow(t), n, dx);
  } else {
    for (int t = 0; t < rows; ++t) blit_row<OP>(t - dy < rows ? srow(t - dy) : nullptr, trow(t), n, dx);
  }
}

typedef void (*blit_fn)(const KDL_FRAME*, KDL_FRAME*, int, int, int);

constexpr blit_fn blit_table[8] = {
    nullptr,
    blit_rows<FRAME_OP_COPY>,
    blit_rows<FRAME_OP_OR>,
    blit_rows<FRAME_OP_AND>,
    blit_rows<FRAME_OP_NOT>,
    blit_rows<FRAME_OP_ORNOT>,
    blit_rows<FRAME_OP_ANDNOT>,
    blit_rows<FRAME_OP_XOR>,
};

template <int OP>
void word_op(const uint32_t* s, uint32_t* t, int count) {
  for (int i = 0; i < count; ++i) t[i] = fop<OP>(s[i], t[i]);
}

typedef void (*word_fn)(const uint32_t*, uint32_t*, int);

constexpr word_fn word_table[8] = {
    nullptr,
    word_op<FRAME_OP_COPY>,
    word_op<FRAME_OP_OR>,
    word_op<FRAME_OP_AND>,
    word_op<FRAME_OP_NOT>,
    word_op<FRAME_OP_ORNOT>,
    word_op<FRAME_OP_ANDNOT>,
    word_op<FRAME_OP_XOR>,
};

inline uint32_t* first_visible_word(const KDL_FRAME* f, int i) {
  return reinterpret_cast<uint32_t*>(f->data + ptrdiff_t(f->top + i) * f->bytes_per_row) +
         f->left / 32;
}

}  // namespace

void frame_blit(const KDL_FRAME* src, KDL_FRAME* dst, int dx, int dy, int width, int rows,
                int op) {
  if (op < 1 || op > 7 || dx < -31 || dx > 31) return;
  if (dy > rows || -dy > rows || rows <= 0) return;
  if (src->bytes_per_row != dst->bytes_per_row) return;
  // Never past the end of either buffer.
  if (rows > src->rows) rows = src->rows;
  if (rows > dst->rows) rows = dst->rows;
  if (dy > rows) dy = rows;
  if (-dy > rows) dy = -rows;
  const size_t bpr = src->bytes_per_row;
  if (op == FRAME_OP_COPY && dx == 0 && width >= int(8 * bpr)) {
    // Whole rows: one block move, and the vacated rows cleared.
    if (dy >= 0) {
      std::memmove(dst->data + dy * bpr, src->data, (size_t(rows) - size_t(dy)) * bpr);
      std::memset(dst->data, 0, size_t(dy) * bpr);
    } else {
      std::memmove(dst->data, src->data + size_t(-dy) * bpr, (size_t(rows) - size_t(-dy)) * bpr);
      std::memset(dst->data + (size_t(rows) - size_t(-dy)) * bpr, 0, size_t(-dy) * bpr);
    }
    return;
  }
  blit_table[op](src, dst, dx, dy, rows);
}

void frame_rasterop(const KDL_FRAME* src, KDL_FRAME* dst, int op) {
  if (op == FRAME_OP_ORNOT || op < 1 || op > 7) return;
  frame_blit(src, dst, 0, 0, 8 * src->bytes_per_row, src->rows, op);
  if (op == FRAME_OP_NOT || op == FRAME_OP_XOR) frame_fill_border(dst, 0);
}

void frame_copy_aligned(const KDL_FRAME* src, KDL_FRAME* dst) {
  const int rows = src->height < dst->height ? src->height : dst->height;
  int n = (src->width + 31) / 32;
  const int dn = (dst->width + 31) / 32;
  if (n > dn) n = dn;
  for (int i = 0; i < rows; ++i)
    std::memcpy(first_visible_word(dst, i), first_visible_word(src, i), 4 * size_t(n));
}

void frame_andnot_aligned(const KDL_FRAME* src, KDL_FRAME* dst) {
  const int rows = src->height < dst->height ? src->height : dst->height;
  int n = (src->width + 31) / 32;
  const int dn = (dst->width + 31) / 32;
  if (n > dn) n = dn;
  for (int i = 0; i < rows; ++i)
    word_op<FRAME_OP_ANDNOT>(first_visible_word(src, i), first_visible_word(dst, i), n);
}

void frame_word_op(const uint32_t* src, uint32_t* dst, int count, int op) {
  if (op < 1 || op > 7 || count <= 0) return;
  word_table[op](src, dst, count);
}
