// grid.h: the plain pixel grid (bitgrid.h) of the oracle tests of the fill,
// reduction, expansion and grey operations, with conversion to framed
// library images.
#pragma once
#include <cstdint>
#include <random>
#include <vector>

#include "bitgrid.h"
#include "pmimage.h"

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
