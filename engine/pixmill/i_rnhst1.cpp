// i_rnhst1.cpp: histogram of horizontal run lengths.
//
//   i_rnhst1
#include <pixmill/shros.h>

#include "runhist.h"

// Tallies runs from every step-th row, starting at y, into a temporary count array, which
// pm_runhist_add then transfers to the caller's histogram using tail and weight. Failed checks, an
// empty area or a failed allocation return before that transfer.
int i_rnhst1(const void* base, int bpr, int x, int y, int width, int height,
             uint32_t* histogram, int bins, int step, int mode, int edge, int tail,
             int weight) {
  const int bad = pm_runhist_check(base, bpr, x, y, width, height, histogram, bins, step, mode,
                                   edge);
  if (bad) return bad;
  if (width == 0 || height == 0) return PIXMILL_OK;
  // Zeroed because all rows accumulate here; width + 1 entries let a full-width run index its own
  // length.
  auto* count = static_cast<uint32_t*>(pixmill_calloc(size_t(width) + 1, sizeof(uint32_t)));
  if (!count) return PIXMILL_ERR_NOMEM;
  const auto* rows = static_cast<const uint8_t*>(base);
  for (int r = y; r < y + height; r += step)
    mirnhst1(reinterpret_cast<const PM_WORD*>(rows + size_t(r) * size_t(bpr)), x, width, mode,
             edge != 0, count);
  pm_runhist_add(count, width, histogram, bins, tail, weight);
  pixmill_free(count);
  return PIXMILL_OK;
}
