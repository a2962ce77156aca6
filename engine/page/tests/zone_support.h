// zone_support.h: what the zone-map and zoning tests share.
//   masks:     CellMask (an ASCII-art or random cell mask), mask_frame
//   oracles:   bfs_components (4-connected labelling), filled_area (an area
//              with its holes filled), slow_runs (the runs of a cell image)
//   polygons:  point_in_outline (ray casting at a point)
#pragma once
#include <core/frame.h>
#include <page/zonemap.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <tuple>
#include <vector>

// A w x h image of cells, row-major.
struct CellMask {
  int w = 0, h = 0;
  std::vector<uint8_t> c;
  CellMask() = default;
  CellMask(int w_, int h_) : w(w_), h(h_), c(size_t(w_) * h_, 0) {}
  // Rows of '#' (marked) and anything else (clear).
  explicit CellMask(const std::vector<std::string>& art)
      : CellMask(art.empty() ? 0 : int(art[0].size()), int(art.size())) {
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) at(x, y) = art[y][x] == '#';
  }
  uint8_t& at(int x, int y) { return c[size_t(y) * w + x]; }
  uint8_t at(int x, int y) const { return c[size_t(y) * w + x]; }
  static CellMask random(std::mt19937& rng, int w, int h, int percent) {
    CellMask m(w, h);
    std::uniform_int_distribution<int> p(0, 99);
    for (auto& v : m.c) v = p(rng) < percent;
    return m;
  }
};

// A library frame (32-pixel margins) with the mask's set cells as pixels.
inline KDL_FRAME* mask_frame(const CellMask& m) {
  KDL_FRAME* f = frame_create(m.w, m.h, &FRAME_MARGINS_LIB);
  for (int y = 0; f && y < m.h; y++)
    for (int x = 0; x < m.w; x++)
      if (m.at(x, y)) frame_set_pixel(f, x + f->left, y + f->top, 1);
  return f;
}

// Component numbers 1.. of the marked cells, 4-connected, breadth first
// from each unnumbered cell in raster order; 0 for clear cells.
inline std::vector<int> bfs_components(const CellMask& m, int* count) {
  std::vector<int> comp(m.c.size(), 0);
  int n = 0;
  for (int y = 0; y < m.h; y++)
    for (int x = 0; x < m.w; x++) {
      if (!m.at(x, y) || comp[size_t(y) * m.w + x]) continue;
      ++n;
      std::deque<std::pair<int, int>> q{{x, y}};
      comp[size_t(y) * m.w + x] = n;
      while (!q.empty()) {
        auto [cx, cy] = q.front();
        q.pop_front();
        const int d[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        for (auto& s : d) {
          const int nx = cx + s[0], ny = cy + s[1];
          if (nx < 0 || ny < 0 || nx >= m.w || ny >= m.h || !m.at(nx, ny)) continue;
          int& k = comp[size_t(ny) * m.w + nx];
          if (!k) k = n, q.push_back({nx, ny});
        }
      }
    }
  if (count) *count = n;
  return comp;
}

// The cells of component k with its holes filled: everything the
// background outside k cannot reach from beyond the image, 8-connected (the
// background of a 4-connected area meets itself at corners).
inline CellMask filled_area(const std::vector<int>& comp, int w, int h, int k) {
  const int W = w + 2, H = h + 2;
  std::vector<uint8_t> outside(size_t(W) * H, 0);
  auto is_k = [&](int x, int y) {
    return x >= 1 && y >= 1 && x <= w && y <= h && comp[size_t(y - 1) * w + (x - 1)] == k;
  };
  std::deque<std::pair<int, int>> q{{0, 0}};
  outside[0] = 1;
  while (!q.empty()) {
    auto [x, y] = q.front();
    q.pop_front();
    const int d[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
    for (auto& s : d) {
      const int nx = x + s[0], ny = y + s[1];
      if (nx < 0 || ny < 0 || nx >= W || ny >= H || is_k(nx, ny)) continue;
      uint8_t& o = outside[size_t(ny) * W + nx];
      if (!o) o = 1, q.push_back({nx, ny});
    }
  }
  CellMask f(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) f.at(x, y) = !outside[size_t(y + 1) * W + (x + 1)];
  return f;
}

// Runs (row, first column, last column, value) of a cell image, values 0
// and 0xFF skipped, row by row, left to right.
inline std::vector<std::tuple<int, int, int, int>> slow_runs(const std::vector<uint8_t>& cells,
                                                             int w, int h) {
  std::vector<std::tuple<int, int, int, int>> out;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w;) {
      const uint8_t v = cells[size_t(y) * w + x];
      if (v == 0 || v == 0xFF) {
        x++;
        continue;
      }
      int e = x;
      while (e + 1 < w && cells[size_t(y) * w + e + 1] == v) e++;
      out.emplace_back(y, x, e, v);
      x = e + 1;
    }
  return out;
}

// Even-odd ray casting of the point (px, py) against the outline's edges
// (real coordinates; points are never on an edge in the tests' use).
inline bool point_in_outline(const KDL_POLYGON& p, double px, double py) {
  bool in = false;
  for (int32_t i = 0, j = p.count - 1; i < p.count; j = i++) {
    const double xi = p.vertices[i].x, yi = p.vertices[i].y;
    const double xj = p.vertices[j].x, yj = p.vertices[j].y;
    if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

// The integer point on an edge of the outline or inside it (ray casting).
inline bool point_in_or_on_outline(const KDL_POLYGON& p, int px, int py) {
  for (int32_t i = 0, j = p.count - 1; i < p.count; j = i++) {
    const int x0 = std::min(p.vertices[i].x, p.vertices[j].x), x1 = std::max(p.vertices[i].x, p.vertices[j].x);
    const int y0 = std::min(p.vertices[i].y, p.vertices[j].y), y1 = std::max(p.vertices[i].y, p.vertices[j].y);
    if (px >= x0 && px <= x1 && py >= y0 && py <= y1) return true;
  }
  return point_in_outline(p, px + 0.5, py + 0.5) && point_in_outline(p, px - 0.5, py - 0.5);
}
