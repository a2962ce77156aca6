// t_scgr42.cpp: the count table of scaling to grey by 2.
//
//   t_scgr42   per bit pair of the byte (left pair in the top field) a low
//              field 7 / 3 / 0 and a high field 2 / 3 / 0 for two / one /
//              no clear pixels; two rows added give a pair's level as its
//              low field plus 1 when its high field is at least 4
#include <pixmill/shros.h>

#include "shrscal.h"

int t_scgr42(uint32_t** table) {
  uint32_t* t = static_cast<uint32_t*>(pixmill_alloc(256 * sizeof(uint32_t)));
  *table = t;
  if (!t) return PIXMILL_ERR_NOMEM;
  static constexpr uint32_t low[3] = {0, 3, 7}, high[3] = {0, 3, 2};
  for (int x = 0; x < 256; ++x) {
    uint32_t v = 0;
    for (int j = 0; j < 4; ++j) {  // pair j from the left: bits 7 - 2j, 6 - 2j
      const int pair = (x >> (6 - 2 * j)) & 3;
      const int clear = 2 - ((pair >> 1) + (pair & 1));
      v |= low[clear] << (12 - 4 * j);
      v |= high[clear] << (28 - 4 * j);
    }
    t[x] = v;
  }
  return PIXMILL_OK;
}
