// i_ccruns.cpp: connected components with their run lists.
//
//   i_ccruns
#include "ccsweep.h"

// Refuses a null callback, then hands the whole job to pm_cc_sweep, with null in the argument
// before the callback, and returns its result unchanged.
int i_ccruns(const void* base, int bpr, int x, int y, int width, int height,
             unsigned min_width, unsigned min_height, int connectivity, void* user,
             PM_CCRUNS_FN callback, int* stop_value) {
  if (!callback) return PIXMILL_ERR_BADARG;
  return pm_cc_sweep(base, bpr, x, y, width, height, min_width, min_height, connectivity,
                     user, nullptr, callback, stop_value);
}
