// scale_frames.h: pixel grids and frames for the oracle tests of the fills,
// reductions, expansions and scaling (pixels in memory order, visible
// coordinates).
#pragma once
#include <gtest/gtest.h>

#include <core/frame.h>

#include <cstdint>
#include <random>
#include <vector>

#include "../../pixmill/tests/bitgrid.h"

inline int grid_diff(const Grid& a, const Grid& b) {
  if (a.w != b.w || a.h != b.h) return -1;
  int n = 0;
  for (size_t i = 0; i < a.p.size(); ++i) n += a.p[i] != b.p[i];
  return n;
}

// An owned frame, released at scope end.
struct TFrame {
  KDL_FRAME* f = nullptr;
  TFrame(int w, int h, KDL_MARGINS m) : f(frame_create(w, h, &m)) {}
  TFrame(const Grid& g, KDL_MARGINS m) : f(frame_create(g.w, g.h, &m)) { load(g); }
  ~TFrame() { frame_release(&f); }
  TFrame(const TFrame&) = delete;
  TFrame& operator=(const TFrame&) = delete;
  void load(const Grid& g) {
    for (int y = 0; y < g.h; ++y)
      for (int x = 0; x < g.w; ++x) frame_set_pixel(f, f->left + x, f->top + y, g.at(x, y));
  }
  Grid grid() const {
    Grid g(f->width, f->height);
    for (int y = 0; y < g.h; ++y)
      for (int x = 0; x < g.w; ++x) g.put(x, y, frame_get_pixel(f, f->left + x, f->top + y));
    return g;
  }
  std::vector<uint8_t> bytes() const {
    return std::vector<uint8_t>(f->data, f->data + size_t(f->bytes_per_row) * f->rows);
  }
  operator KDL_FRAME*() const { return f; }
};

constexpr KDL_MARGINS kLib = {32, 32, 32, 32};
constexpr KDL_MARGINS kBare = {0, 0, 0, 0};
constexpr KDL_MARGINS kThin = {3, 5, 0, 32};
