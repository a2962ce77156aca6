// orthstrip.h: the strip worker template of the quarter turns.
#pragma once
#include "orthblock.h"
#include "shrskew.h"

// One destination word column from one band of 32 / D source rows: each
// source word column of the band is a square block of pixels, transposed
// into 32 / D destination rows of the column. Clockwise the band is read
// from its bottom row (s->src_row) up and source column c lands on
// destination row c; counter-clockwise from its top row (s->src_row) down
// and column c lands on row w - 1 - c.
template <int D, bool CW>
void orth_strip(const ORTH_STRIP* s) {
  constexpr int n = 32 / D;
  const int src_words = (s->w * D + 31) / 32;
  const uint8_t* first = s->src + ptrdiff_t(s->src_row) * s->src_bpr;
  const ptrdiff_t row_step = CW ? -s->src_bpr : s->src_bpr;
  uint8_t* col = s->dst + 4 * ptrdiff_t(s->dst_col);
  PM_WORD a[n];
  for (int wc = 0; wc < src_words; ++wc) {
    const uint8_t* p = first + 4 * ptrdiff_t(wc);
    for (int i = 0; i < n; ++i, p += row_step) a[i] = *reinterpret_cast<const PM_WORD*>(p);
    orth_transpose<D>(a);
    const int c0 = wc * n;
    const int count = s->dst_rows - c0 < n ? s->dst_rows - c0 : n;
    for (int q = 0; q < count; ++q) {
      const int c = c0 + q;
      const ptrdiff_t row = CW ? c : s->w - 1 - c;
      *reinterpret_cast<PM_WORD*>(col + row * s->dst_bpr) = a[q];
    }
  }
}
