// pcgenero.cpp: the erosion routine generator.
//
//   pcgenero_size: capacity of an element's erosion code
//   pcgenero:      generates the hit-or-miss erosion routine
#include "pcgen.h"

// The bound sums the longest form of every piece the generator can place:
// 24 bytes of loop tail and register saving, 3 per row moved up to the
// first element row, 21 of loads and the pointer move per row sequence,
// and per cell column 14 in a preload row (take from the pair, store), 13
// per slot combination and 20 in the last row (take, store, and-not). Row
// mode (rows alike, w >= 2) places fewer bytes per cell than it adds per
// row, so the same bound holds.
int pcgenero_size(int w, int h, int /*cx*/, int cy, int32_t* size) {
  *size = 24 + 3 * cy + 21 * h + 27 * w * h - 7 * w;
  return 0;
}

int pcgenero(int w, int h, int cx, int cy, const uint8_t* cells, int32_t* step,
             PM_ROUTINE** routine, int32_t* size) {
  int32_t capacity = 0;
  pcgenero_size(w, h, cx, cy, &capacity);
  return pcgen_generate(PCGEN_ERODE, capacity, w, h, cx, cy, cells, step, routine, size);
}
