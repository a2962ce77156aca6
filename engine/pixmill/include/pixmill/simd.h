// simd.h: the processor paths of the vector routines and their choice.
//
//   paths:   PM_PATH_SCALAR, PM_PATH_SSE2, PM_PATH_AVX2 (PM_PATH_COUNT)
//   choice:  pm_path (the path to run now), pm_path_best (the best this
//            processor runs), pm_path_supported, pm_path_name
//   tests:   pm_path_force (run one path everywhere; returns the previous)
//
// A module with vector code keeps one entry per path in a table indexed by
// PM_PATH_* and calls table[pm_path()]. SSE2 is part of every x86-64
// processor; AVX2 is taken only where the processor reports it. Code for a
// path above SSE2 is compiled with __attribute__((target(...))) in the same
// file as the scalar entry, so the rest of the build keeps its flags.
#pragma once

enum PM_PATH {
  PM_PATH_SCALAR = 0,  // plain C++ on 32- and 64-bit words
  PM_PATH_SSE2 = 1,    // 128-bit vectors
  PM_PATH_AVX2 = 2,    // 256-bit vectors
  PM_PATH_COUNT
};

// 1 when this processor (and this build) runs the path.
inline int pm_path_supported(int path) {
  switch (path) {
    case PM_PATH_SCALAR: return 1;
#if defined(__x86_64__)
    case PM_PATH_SSE2: return 1;
    case PM_PATH_AVX2: return __builtin_cpu_supports("avx2") ? 1 : 0;
#endif
    default: return 0;
  }
}

// The best path the processor runs.
inline int pm_path_best(void) {
  static const int best = pm_path_supported(PM_PATH_AVX2)   ? PM_PATH_AVX2
                          : pm_path_supported(PM_PATH_SSE2) ? PM_PATH_SSE2
                                                            : PM_PATH_SCALAR;
  return best;
}

// The path forced by pm_path_force, or -1 for the best one.
inline int& pm_path_forced(void) {
  static int forced = -1;
  return forced;
}

// The path vector routines take now.
inline int pm_path(void) {
  const int f = pm_path_forced();
  return f >= 0 ? f : pm_path_best();
}

// Makes every vector routine take `path` (-1: the best again); a path the
// processor does not run is refused and changes nothing. Returns the
// previous forced path (-1 when none), or -2 when refused. For tests and
// benchmarks; not thread-safe against running routines.
inline int pm_path_force(int path) {
  if (path >= 0 && (path >= PM_PATH_COUNT || !pm_path_supported(path))) return -2;
  const int old = pm_path_forced();
  pm_path_forced() = path < 0 ? -1 : path;
  return old;
}

// "scalar", "sse2", "avx2" (benchmark line suffixes).
inline const char* pm_path_name(int path) {
  switch (path) {
    case PM_PATH_SCALAR: return "scalar";
    case PM_PATH_SSE2: return "sse2";
    case PM_PATH_AVX2: return "avx2";
    default: return "?";
  }
}
