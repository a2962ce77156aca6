// grid.h: a plain pixel grid for oracle tests of the fill, reduction,
// expansion and grey operations, with conversion to framed library images.
#pragma once
#include <cstdint>
#include <random>
#include <vector>

#include "pmimage.h"

struct Grid {
  int w = 0, h = 0;
  std::vector<uint8_t> p;
  Grid() = default;
  Grid(int w_, int h_) : w(w_), h(h_), p(size_t(w_) * size_t(h_), 0) {}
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

inline PmImage to_image(const Grid& g, int extra_words = 0) {
  PmImage im(g.w, g.h, 1, extra_words);
  for (int y = 0; y < g.h; ++y)
    for (int x = 0; x < g.w; ++x) im.set(x, y, g.at(x, y));
  return im;
}

inline Grid from_image(const PmImage& im) {
  Grid g(im.w, im.h);
  for (int y = 0; y < im.h; ++y)
    for (int x = 0; x < im.w; ++x) g.put(x, y, int(im.get(x, y)));
  return g;
}

// Pixels set in a but clear in b, and so on: a readable diff count.
inline int grid_diff(const Grid& a, const Grid& b) {
  int n = 0;
  for (size_t i = 0; i < a.p.size() && i < b.p.size(); ++i) n += a.p[i] != b.p[i];
  return n + int(a.p.size() > b.p.size() ? a.p.size() - b.p.size() : b.p.size() - a.p.size());
}
