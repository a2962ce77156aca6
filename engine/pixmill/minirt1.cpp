// minirt1.cpp: the plain output row of the small-angle rotation and the
// source window it reads through.
//
//   nirfx2_window   32 source pixels at a bit position, white outside
//   minirt1         one output row from the stretch masks
#include "minirt.h"

PM_WORD nirfx2_window_slow(const NIRFX2_ROW* r, const PM_WORD* row, int64_t pos) {
  auto word = [r, row](int64_t j) -> PM_WORD {
    const int64_t first = j * 32;
    if (j < 0 || first >= r->bits) return r->fill;
    if (first + 32 <= r->bits) return row[j];
    const PM_WORD keep = ~PM_WORD(0) << (32 - (r->bits - first));
    return (row[j] & keep) | (r->fill & ~keep);
  };
  const int64_t wi = pos >> 5;
  const int b = int(pos & 31);
  if (b == 0) return word(wi);
  return (word(wi) << b) | (word(wi + 1) >> (32 - b));
}

void minirt1(const NIRFX2_ROW* r, int row, int64_t xoff, PM_WORD* out) {
  const PM_WORD* t = r->table;
  // Source row of the current mask, as an index and a pointer.
  int srow = row;
  const uint8_t* prow = r->origin + ptrdiff_t(row) * r->stride;
  // Words whose two source words both lie inside the row: the bit offset is
  // the same for every word of the row.
  const int64_t wsh = xoff >> 5;
  const unsigned b = unsigned(xoff & 31);
  const int64_t k_first = wsh < 0 ? -wsh : 0;
  const int64_t k_last = int64_t(r->bits / 32) - 2 - wsh;
  for (int k = 0; k < r->words; ++k) {
    const bool inner = k >= k_first && k <= k_last;
    PM_WORD acc = 0;
    for (bool first = true;; first = false) {
      const PM_WORD m = *t++;
      if (!first) {
        --srow;
        prow -= r->stride;
      }
      PM_WORD w;
      if (inner && unsigned(srow) < unsigned(r->rows)) {
        const PM_WORD* p = reinterpret_cast<const PM_WORD*>(prow) + (k + wsh);
        w = PM_WORD((((uint64_t(p[0]) << 32) | p[1]) << b) >> 32);
      } else {
        w = nirfx2_window(r, srow, 32 * int64_t(k) + xoff);
      }
      acc |= w & m;
      if (m & 1) break;
    }
    out[k] = acc;
    if (*t++ == 0) {
      --srow;
      prow -= r->stride;
    }
  }
}
