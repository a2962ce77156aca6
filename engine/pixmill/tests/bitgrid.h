// bitgrid.h: a plain 1-bit pixel grid and slow obvious oracles shared by
// the library's tests and the frame layer's tests: breadth-first seed-fill
// reconstruction, one seed-fill pass simulated pixel by pixel, and one
// level of rank reduction by 2.
#pragma once
#include <cstdint>
#include <deque>
#include <random>
#include <utility>
#include <vector>

struct Grid {
  int w = 0, h = 0;
  std::vector<uint8_t> p;
  Grid() = default;
  Grid(int w_, int h_) : w(w_), h(h_), p(size_t(w_) * size_t(h_), 0) {}
  // Pixels outside the grid count as clear.
  int at(int x, int y) const { return x < 0 || y < 0 || x >= w || y >= h ? 0 : p[size_t(y) * w + x]; }
  void put(int x, int y, int v) { p[size_t(y) * w + x] = uint8_t(v); }
  bool operator==(const Grid& o) const { return w == o.w && h == o.h && p == o.p; }
};

inline Grid random_grid(int w, int h, std::mt19937& rng, int percent) {
  Grid g(w, h);
  std::uniform_int_distribution<int> d(0, 99);
  for (auto& v : g.p) v = d(rng) < percent ? 1 : 0;
  return g;
}

inline Grid grid_and(const Grid& a, const Grid& b) {
  Grid g(a.w, a.h);
  for (size_t i = 0; i < g.p.size(); ++i) g.p[i] = a.p[i] & b.p[i];
  return g;
}

// Mask pixels connected (4 or 8) to a seed pixel inside the mask.
inline Grid reconstruct(const Grid& seed, const Grid& m, bool eight) {
  Grid out(m.w, m.h);
  std::deque<std::pair<int, int>> q;
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x)
      if (seed.at(x, y) && m.at(x, y)) out.put(x, y, 1), q.emplace_back(x, y);
  while (!q.empty()) {
    auto [x, y] = q.front();
    q.pop_front();
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        if ((!dx && !dy) || (!eight && dx && dy)) continue;
        if (m.at(x + dx, y + dy) && !out.at(x + dx, y + dy))
          out.put(x + dx, y + dy, 1), q.emplace_back(x + dx, y + dy);
      }
  }
  return out;
}

// One level of rank reduction by 2: a pixel is set when at least t of its
// 2 x 2 cell are set; thresholds outside 1..3 count as 4.
inline Grid rank2(const Grid& s, int t) {
  if (t < 1 || t > 3) t = 4;
  Grid g(s.w / 2, s.h / 2);
  for (int y = 0; y < g.h; ++y)
    for (int x = 0; x < g.w; ++x) {
      const int c = s.at(2 * x, 2 * y) + s.at(2 * x + 1, 2 * y) + s.at(2 * x, 2 * y + 1) +
                    s.at(2 * x + 1, 2 * y + 1);
      g.put(x, y, c >= t);
    }
  return g;
}

// Row y of one seed-fill pass: every mask run of the row that holds a set
// pixel of the row, or of row py (widened by a pixel on each side for 8-
// connectivity; py outside the grid: none), becomes set in t.
inline void fill_pass_row(Grid& t, const Grid& m, int y, int py, bool eight) {
  std::vector<uint8_t> s(size_t(m.w));
  for (int x = 0; x < m.w; ++x) {
    int v = t.at(x, y);
    if (py >= 0 && py < m.h) v |= t.at(x, py) | (eight ? t.at(x - 1, py) | t.at(x + 1, py) : 0);
    s[size_t(x)] = uint8_t(v && m.at(x, y));
  }
  for (int x = 0; x < m.w;) {
    if (!m.at(x, y)) {
      ++x;
      continue;
    }
    int e = x;
    bool hit = false;
    while (e < m.w && m.at(e, y)) hit |= s[size_t(e)] != 0, ++e;
    for (int k = x; hit && k < e; ++k) t.put(k, y, 1);
    x = e;
  }
}

// One seed-fill pass on t: a downward sweep, then an upward one.
inline void fill_pass(Grid& t, const Grid& m, bool eight) {
  for (int y = 0; y < m.h; ++y) fill_pass_row(t, m, y, y - 1, eight);
  for (int y = m.h - 1; y >= 0; --y) fill_pass_row(t, m, y, y + 1, eight);
}
