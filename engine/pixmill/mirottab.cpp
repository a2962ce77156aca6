// mirottab.cpp: spreading tables of the quarter turns.
//
//   mirottab         table of a depth (1, 2, 4; none for 8)
//   miorth48_table   the depth-4 table
#include <pixmill/shros.h>

#include "shrskew.h"

int miorth48_table(PM_WORD** table) { return mirottab(table, 4); }

int mirottab(PM_WORD** table, int depth) {
  *table = nullptr;
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8) return PIXMILL_ERR_DEPTH;
  if (depth == 8) return PIXMILL_OK;
  auto* t = static_cast<PM_WORD*>(pixmill_calloc(256, sizeof(PM_WORD)));
  if (!t) return PIXMILL_ERR_NOMEM;
  for (unsigned b = 0; b < 256; ++b) {
    PM_WORD v = 0;
    if (depth == 1) {
      for (int k = 0; k < 8; ++k) v |= PM_WORD((b >> k) & 1) << (4 * k);
    } else if (depth == 2) {
      for (int j = 0; j < 4; ++j) v |= PM_WORD((b >> (2 * j)) & 3) << (8 * j);
    } else {
      v = (PM_WORD(b >> 4) << 16) | (b & 15);
    }
    t[b] = v;
  }
  *table = t;
  return PIXMILL_OK;
}
