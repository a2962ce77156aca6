// t_scgr44.cpp: the count table of scaling to grey by 4.
//
//   t_scgr44   clear pixels x 15 of the high nibble in bits 8..15, of the
//              low nibble in bits 0..7
#include <pixmill/bitcount.h>
#include <pixmill/shros.h>

#include "shrscal.h"

int t_scgr44(uint32_t** table) {
  uint32_t* t = static_cast<uint32_t*>(pixmill_alloc(256 * sizeof(uint32_t)));
  *table = t;
  if (!t) return PIXMILL_ERR_NOMEM;
  for (int x = 0; x < 256; ++x) {
    const uint32_t hi = 4 - pm_bitcount[x >> 4], lo = 4 - pm_bitcount[x & 15];
    t[x] = (hi * 15) << 8 | lo * 15;
  }
  return PIXMILL_OK;
}
