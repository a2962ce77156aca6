// exptable.cpp: expansion tables.
//
//   exptable_size   bytes of the table of a factor
//   exptable_make   entry x = the byte x with each pixel repeated f times
// Entries are f bytes: one 16-bit value for f = 2, f / 4 32-bit words for
// f = 4, 8, 16, leftmost pixel in the most significant bit of the first.
#include <pixmill/shros.h>

#include <cstring>

#include "shrscal.h"

int exptable_size(int factor, int32_t* size) {
  switch (factor) {
    case 2: case 4: case 8: case 16: *size = 256 * factor; return PIXMILL_OK;
    default: return PIXMILL_ERR_BADARG;
  }
}

int exptable_make(int factor, int depth, void** table) {
  *table = nullptr;
  int32_t size = 0;
  if (exptable_size(factor, &size) != PIXMILL_OK) return PIXMILL_ERR_BADARG;
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8) return PIXMILL_ERR_DEPTH;
  void* t = pixmill_alloc(size_t(size));
  if (!t) return PIXMILL_ERR_NOMEM;
  const int pixels = 8 / depth;
  const uint32_t pmask = (1u << depth) - 1;
  for (uint32_t x = 0; x < 256; ++x) {
    uint32_t w[4] = {0, 0, 0, 0};  // the 8 f bits, w[0] leftmost
    int bit = 0;                   // next output bit from the left
    for (int p = 0; p < pixels; ++p) {
      const uint32_t v = (x >> (8 - depth * (p + 1))) & pmask;
      for (int c = 0; c < factor; ++c, bit += depth)
        w[bit / 32] |= v << (32 - depth - bit % 32);
    }
    if (factor == 2)
      static_cast<uint16_t*>(t)[x] = uint16_t(w[0] >> 16);
    else
      std::memcpy(static_cast<uint32_t*>(t) + size_t(x) * (factor / 4), w, size_t(factor));
  }
  *table = t;
  return PIXMILL_OK;
}
