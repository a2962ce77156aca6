// The processor paths of the vector routines in the benchmarks: runs a
// measurement once per path this processor runs, with that path forced,
// and names its lines `<operation>_<path>` (pixmill/simd.h).
#pragma once

#include <pixmill/simd.h>

#include <string>

namespace bench {

// Calls f(suffix) with each supported path forced, suffix "_scalar",
// "_sse2", "_avx2"; the best path is chosen again afterwards.
template <class F>
void for_each_path(F&& f) {
  for (int p = 0; p < PM_PATH_COUNT; ++p) {
    if (!pm_path_supported(p)) continue;
    const int old = pm_path_force(p);
    f(std::string("_") + pm_path_name(p));
    pm_path_force(old);
  }
}

}  // namespace bench
