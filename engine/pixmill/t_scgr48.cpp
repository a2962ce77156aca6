// t_scgr48.cpp: the count table of scaling to grey by 8.
//
//   t_scgr48   entry = clear pixels of the byte x 60
#include <pixmill/bitcount.h>
#include <pixmill/shros.h>

#include "shrscal.h"

int t_scgr48(uint32_t** table) {
  uint32_t* t = static_cast<uint32_t*>(pixmill_alloc(256 * sizeof(uint32_t)));
  *table = t;
  if (!t) return PIXMILL_ERR_NOMEM;
  for (int x = 0; x < 256; ++x) t[x] = uint32_t(8 - pm_bitcount[x]) * 60;
  return PIXMILL_OK;
}
