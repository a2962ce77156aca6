// minirt2.cpp: output rows of the small-angle rotation that keep
// horizontal strokes joined across the steps of the vertical shear.
//
//   minirt2        depth 1
//   minirt2_deep   depths 2, 4, 8 (dark pixels have their top bit clear)
//
// For every masked piece: q := pixels under the mask that are ink in the
// source row and in the row above it, and blank in the previous output row.
// When two horizontally adjacent pixels of q are set, the piece is read one
// pixel further left.
#include "minirt.h"

namespace {

template <int D>
void smooth_row(const NIRFX2_ROW* r, int row, int64_t xoff, PM_WORD* out, const PM_WORD* prev) {
  // Top bit of every pixel: what decides ink and blank at depth D.
  constexpr PM_WORD top = D == 1 ? 0xFFFFFFFFu : D == 2 ? 0xAAAAAAAAu : D == 4 ? 0x88888888u
                                                                              : 0x80808080u;
  const PM_WORD* t = r->table;
  int g = 0;
  for (int k = 0; k < r->words; ++k) {
    const int64_t pos = 32 * int64_t(k) + xoff;
    const PM_WORD blank_prev = D == 1 ? ~prev[k] : prev[k] & top;
    PM_WORD acc = 0;
    for (bool first = true;; first = false) {
      const PM_WORD m = *t++;
      if (!first) ++g;
      const int src = row - g;
      PM_WORD w = nirfx2_window(r, src, pos);
      const PM_WORD above = nirfx2_window(r, src - 1, pos);
      const PM_WORD ink = D == 1 ? w & above : ~w & ~above & top;
      if (ink) {
        const PM_WORD q = ink & blank_prev & m;
        if (q & (q >> D)) w = nirfx2_window(r, src, pos - D);
      }
      acc |= w & m;
      if (m & 1) break;
    }
    out[k] = acc;
    if (*t++ == 0) ++g;
  }
}

}  // namespace

void minirt2(const NIRFX2_ROW* r, int row, int64_t xoff, PM_WORD* out, const PM_WORD* prev) {
  smooth_row<1>(r, row, xoff, out, prev);
}

void minirt2_deep(const NIRFX2_ROW* r, int row, int64_t xoff, PM_WORD* out,
                  const PM_WORD* prev) {
  switch (r->depth) {
    case 2: smooth_row<2>(r, row, xoff, out, prev); break;
    case 4: smooth_row<4>(r, row, xoff, out, prev); break;
    case 8: smooth_row<8>(r, row, xoff, out, prev); break;
    default: break;  // no output for any other depth
  }
}
