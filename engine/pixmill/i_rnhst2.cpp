// i_rnhst2.cpp: histogram of vertical run lengths.
//
//   i_rnhst2
//
// Pixel columns of every step-th byte column of the area (byte columns
// counted from the one holding column x) are followed down the rows.
#include <pixmill/shros.h>

#include "runhist.h"
#include "vrunhist.h"

int i_rnhst2(const void* base, int bpr, int x, int y, int width, int height,
             uint32_t* histogram, int bins, int step, int mode, int edge, int tail,
             int weight) {
  const int bad = pm_runhist_check(base, bpr, x, y, width, height, histogram, bins, step, mode,
                                   edge);
  if (bad) return bad;
  if (width == 0 || height == 0) return PIXMILL_OK;
  const int fw = x >> 5, lw = (x + width - 1) >> 5;
  const int words = lw - fw + 1;
  const size_t cols = size_t(words) * 32;
  auto* count = static_cast<uint32_t*>(pixmill_calloc(size_t(height) + 1, sizeof(uint32_t)));
  auto* start = static_cast<int32_t*>(pixmill_calloc(cols, sizeof(int32_t)));
  auto* last_black = static_cast<int32_t*>(pixmill_calloc(cols, sizeof(int32_t)));
  auto* prev = static_cast<PM_WORD*>(pixmill_calloc(size_t(words), sizeof(PM_WORD)));
  auto* mask = static_cast<PM_WORD*>(pixmill_calloc(size_t(words), sizeof(PM_WORD)));
  int result = PIXMILL_OK;
  if (!count || !start || !last_black || !prev || !mask) {
    result = PIXMILL_ERR_NOMEM;
  } else {
    // Sampled columns: inside the area, in a byte column (x / 8 + k * step).
    const int first_byte = x >> 3;
    for (int c = x; c < x + width; ++c)
      if (((c >> 3) - first_byte) % step == 0) mask[(c >> 5) - fw] |= 0x80000000u >> (c & 31);
    for (size_t c = 0; c < cols; ++c) {
      start[c] = y;
      last_black[c] = -1;
    }
    PM_VRUNS s{words, y, mode, edge != 0, mask, start, last_black, prev, count};
    const auto* rows = static_cast<const uint8_t*>(base);
    for (int r = y; r < y + height; ++r)
      mirnhst2(&s, reinterpret_cast<const PM_WORD*>(rows + size_t(r) * size_t(bpr)) + fw, r);
    mirnhst2_end(&s, y + height);
    pm_runhist_add(count, height, histogram, bins, tail, weight);
  }
  pixmill_free(mask);
  pixmill_free(prev);
  pixmill_free(last_black);
  pixmill_free(start);
  pixmill_free(count);
  return result;
}
