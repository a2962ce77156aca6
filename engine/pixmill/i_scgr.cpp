// i_scgr.cpp: scaling a 1-bit image to 4-bit grey, reduced by 8, 4 or 2.
//
//   i_scgr48, i_scgr44, i_scgr42   target row r from source rows k r ..
//                                  k r + k - 1 of the active area
//   scgr_scale                     the shared image driver
#include <pixmill/shros.h>
#include <pixmill/simd.h>

#include <cstddef>
#include <cstring>

#include "shrscal.h"

namespace {

using scgr_table_fn = int (*)(uint32_t** table);

// Runs a row worker over every target row, source rows k apart; builds
// the count table with `make` for the call when none is given. `workers`
// holds the worker by processor path, which serve only when the table is
// the standard one; `table_row` reads any table.
int scgr_scale(int k, scgr_table_fn make, const scgr_row_fn* workers, scgr_row_fn table_row,
               void* target, int target_width, int target_height, int target_bpr,
               const void* source, int source_bpr, const uint32_t* table) {
  uint32_t* own = nullptr;
  if (make(&own) != PIXMILL_OK) {
    if (!table) return PIXMILL_ERR_NOMEM;
    own = nullptr;  // the caller's table serves, read by table_row
  }
  const bool standard =
      own && (!table || std::memcmp(table, own, 256 * sizeof(uint32_t)) == 0);
  const scgr_row_fn row = standard ? workers[pm_path()] : table_row;
  if (!table) table = own;
  const int levels = target_width - 2 * PIXMILL_FRAME;
  const int rows = target_height - 2 * PIXMILL_FRAME;
  uint8_t* t = static_cast<uint8_t*>(target) + ptrdiff_t(PIXMILL_FRAME) * target_bpr + 16;
  const uint8_t* s =
      static_cast<const uint8_t*>(source) + ptrdiff_t(PIXMILL_FRAME) * source_bpr + 4;
  if (levels > 0)
    for (int r = 0; r < rows; ++r)
      row(reinterpret_cast<uint32_t*>(t + ptrdiff_t(r) * target_bpr),
          s + ptrdiff_t(k) * r * source_bpr, source_bpr, levels, table);
  if (own) pixmill_free(own);
  return PIXMILL_OK;
}

}  // namespace

int i_scgr48(void* target, int target_width, int target_height, int target_bpr,
             const void* source, int source_bpr, const uint32_t* table) {
  return scgr_scale(8, t_scgr48, miscgr48_rows, miscgr48, target, target_width, target_height,
                    target_bpr, source, source_bpr, table);
}

int i_scgr44(void* target, int target_width, int target_height, int target_bpr,
             const void* source, int source_bpr, const uint32_t* table) {
  return scgr_scale(4, t_scgr44, miscgr44_rows, miscgr44, target, target_width, target_height,
                    target_bpr, source, source_bpr, table);
}

int i_scgr42(void* target, int target_width, int target_height, int target_bpr,
             const void* source, int source_bpr, const uint32_t* table) {
  return scgr_scale(2, t_scgr42, miscgr42_rows, miscgr42, target, target_width, target_height,
                    target_bpr, source, source_bpr, table);
}
