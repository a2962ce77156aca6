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
  int g = 0;
  for (int k = 0; k < r->words; ++k) {
    const int64_t pos = 32 * int64_t(k) + xoff;
    PM_WORD acc = 0;
    for (bool first = true;; first = false) {
      const PM_WORD m = *t++;
      if (!first) ++g;
      acc |= nirfx2_window(r, row - g, pos) & m;
      if (m & 1) break;
    }
    out[k] = acc;
    if (*t++ == 0) ++g;
  }
}
