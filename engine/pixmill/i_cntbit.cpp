// i_cntbit.cpp: set bits in a rectangle of an image (buffer coordinates).
#include <pixmill/bitcount.h>
#include <pixmill/frames.h>
#include <pixmill/simd.h>

#include "lmask.h"
#include "rmask.h"

namespace {

using CntbitRow = int32_t (*)(const PM_WORD*, int, PM_WORD, PM_WORD, const uint8_t*);

// Row workers by PM_PATH.
constexpr CntbitRow cntbit_rows[PM_PATH_COUNT] = {micntbit, micntbit_sse2, micntbit_avx2};

}  // namespace

int i_cntbit(const void* base, int x, int y, int width, int height, int depth, int bpr,
             int32_t* count) {
  *count = 0;
  // An empty rectangle succeeds with the count of 0 already stored.
  if (width <= 0 || height <= 0) return PIXMILL_OK;
  const int first = x * depth;
  // Both bit positions are inclusive: x 5, width 3, depth 8 give first 40 and last 63, so nwords
  // is 1 and the row pointer starts 4 bytes in.
  const int last = (x + width - 1) * depth + depth - 1;
  const PM_WORD lmask = pm_lmask[31 - (first & 31)];
  const PM_WORD rmask = pm_rmask[last & 31];
  const int nwords = (last >> 5) - (first >> 5) + 1;
  const uint8_t* row =
      static_cast<const uint8_t*>(base) + ptrdiff_t(y) * bpr + 4 * ptrdiff_t(first >> 5);
  const CntbitRow count_row = cntbit_rows[pm_path()];
  int32_t n = 0;
  // Rows differ only by bpr bytes, so one pair of masks and one word count serve the whole
  // rectangle.
  for (int r = 0; r < height; ++r, row += bpr)
    n += count_row(reinterpret_cast<const PM_WORD*>(row), nwords, lmask, rmask, pm_bitcount);
  *count = n;
  return PIXMILL_OK;
}
