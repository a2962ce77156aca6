// bintable.cpp: spreading tables of the rank reductions.
//
//   bintable_make   4- and 8-way tables that gather the interleaved
//                   results of neighbouring source words into target order
#include <pixmill/shros.h>

#include "shrscal.h"

int bintable_make(int k, uint32_t** table) {
  *table = nullptr;
  if (k != 4 && k != 8) return PIXMILL_ERR_BADARG;
  uint32_t* t = static_cast<uint32_t*>(pixmill_calloc(256, sizeof(uint32_t)));
  if (!t) return PIXMILL_ERR_NOMEM;
  for (uint32_t x = 0; x < 256; ++x) {
    uint32_t v = 0;
    switch (k) {
      case 4:  // word i of the two groups: bits 7 - i and 3 - i
        for (int i = 0; i < 4; ++i) {
          v |= ((x >> (7 - i)) & 1u) << (25 - 8 * i);
          v |= ((x >> (3 - i)) & 1u) << (24 - 8 * i);
        }
        break;
      default:  // word i of one group: bit 7 - i
        for (int i = 0; i < 8; ++i) v |= ((x >> (7 - i)) & 1u) << (28 - 4 * i);
        break;
    }
    t[x] = v;
  }
  *table = t;
  return PIXMILL_OK;
}
