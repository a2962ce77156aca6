// minirt.h: the source window shared by the small-angle row workers.
#pragma once
#include "shrskew.h"

// Window slow path: any part of the 32 pixels outside the active area.
PM_WORD nirfx2_window_slow(const NIRFX2_ROW* r, const PM_WORD* row, int64_t pos);

// The 32 source pixels of processing row `row` that begin at bit `pos`
// (pixels outside the active area read as the fill value).
inline PM_WORD nirfx2_window(const NIRFX2_ROW* r, int row, int64_t pos) {
  if (unsigned(row) >= unsigned(r->rows)) return r->fill;
  const PM_WORD* p =
      reinterpret_cast<const PM_WORD*>(r->origin + ptrdiff_t(row) * r->stride);
  if (pos >= 0 && pos + 64 <= r->bits) {
    const int64_t wi = pos >> 5;
    const int b = int(pos & 31);
    return b ? (p[wi] << b) | (p[wi + 1] >> (32 - b)) : p[wi];
  }
  return nirfx2_window_slow(r, p, pos);
}
