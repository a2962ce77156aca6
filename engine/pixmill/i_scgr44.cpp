// i_scgr44.cpp: scaling a 1-bit image to 4-bit grey, reduced by 4.
//
//   i_scgr44   target row r from source rows 4 r .. 4 r + 3 of the active area
#include <pixmill/shros.h>

#include <cstddef>

#include "shrscal.h"

int i_scgr44(void* target, int target_width, int target_height, int target_bpr,
             const void* source, int source_bpr, const uint32_t* table) {
  uint32_t* own = nullptr;
  if (!table) {
    if (t_scgr44(&own) != PIXMILL_OK) return PIXMILL_ERR_NOMEM;
    table = own;
  }
  const int levels = target_width - 2 * PIXMILL_FRAME;
  const int rows = target_height - 2 * PIXMILL_FRAME;
  uint8_t* t = static_cast<uint8_t*>(target) + ptrdiff_t(PIXMILL_FRAME) * target_bpr + 16;
  const uint8_t* s =
      static_cast<const uint8_t*>(source) + ptrdiff_t(PIXMILL_FRAME) * source_bpr + 4;
  if (levels > 0)
    for (int r = 0; r < rows; ++r)
      miscgr44(reinterpret_cast<uint32_t*>(t + ptrdiff_t(r) * target_bpr),
               s + ptrdiff_t(4) * r * source_bpr, source_bpr, levels, table);
  if (own) pixmill_free(own);
  return PIXMILL_OK;
}
