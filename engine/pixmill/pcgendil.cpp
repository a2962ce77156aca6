// pcgendil.cpp: the dilation routine generator.
//
//   pcgendil_size: capacity of an element's dilation code
//   pcgendil:      generates the dilation routine (an OR over the reflected
//                  element's hit cells)
#include "pcgen.h"

// As pcgenero_size with OR in place of and-not (7 per slot combination, 17
// per column of the last row), and up to h row moves to place the source
// pointer, whose direction depends on the trimmed, reflected centre.
int pcgendil_size(int w, int h, int /*cx*/, int /*cy*/, int32_t* size) {
  *size = 24 + 24 * h + 21 * w * h - 4 * w;
  return 0;
}

int pcgendil(int w, int h, int cx, int cy, const uint8_t* cells, int32_t* step,
             PM_ROUTINE** routine, int32_t* size) {
  int32_t capacity = 0;
  pcgendil_size(w, h, cx, cy, &capacity);
  return pcgen_generate(PCGEN_DILATE, capacity, w, h, cx, cy, cells, step, routine, size);
}
