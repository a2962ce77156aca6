// Runs a test body once on every processor path this machine runs, with
// that path forced (pixmill/simd.h), so each path meets the same oracle.
#pragma once
#include <gtest/gtest.h>
#include <pixmill/simd.h>

template <class F>
void on_every_path(F&& body) {
  for (int path = 0; path < PM_PATH_COUNT; ++path) {
    if (!pm_path_supported(path)) continue;
    SCOPED_TRACE(pm_path_name(path));
    const int old = pm_path_force(path);
    body();
    pm_path_force(old);
  }
}
