// pcgenero.cpp: the erosion routine generator.
//
//   pcgenero_size: capacity of an element's erosion code
//   pcgenero:      generates the hit-or-miss erosion routine
#include "pcgen.h"

// The bound sums the longest form of every piece the generator can place:
// 22 bytes of loop tail, 3 per row moved up to the first element row, 17
// of loads and pointer moves per row sequence, 16 (shifts and a store) per
// cell column of a preload row, 13 per slot combination, 25 per column of
// the last row (shifts, store, and-not keeping the word).
int pcgenero_size(int w, int h, int /*cx*/, int cy, int32_t* size) {
  *size = 24 + 3 * cy + 17 * h + 29 * w * h - 4 * w;
  return 0;
}

int pcgenero(int w, int h, int cx, int cy, const uint8_t* cells, int32_t* step,
             PM_ROUTINE** routine, int32_t* size) {
  int32_t capacity = 0;
  pcgenero_size(w, h, cx, cy, &capacity);
  return pcgen_generate(PCGEN_ERODE, capacity, w, h, cx, cy, cells, step, routine, size);
}
