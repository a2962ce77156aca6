// ccoracle.h: connected components labelled breadth-first, the slow obvious
// oracle of the component tests of the library and of the frame layer.
#pragma once
#include <algorithm>
#include <cstdint>
#include <deque>
#include <tuple>
#include <utility>
#include <vector>

namespace ccoracle {

struct Component {
  int x0, y0, x1, y1;     // bounding box, inclusive
  uint32_t pixels, runs;  // set pixels; horizontal runs
  int first_x, first_y;   // the first pixel a row-by-row scan meets
  int label;              // the component's label in the label grid
};

// Components of a w x h area whose set pixels ink(x, y) tells, 4-connected
// (conn 0) or 8-connected (conn 1), in the order a downward sweep closes
// them: by last row, then by the first column of the rightmost run in that
// row. *labels (when given): every pixel's label, -1 for clear ones.
template <class Ink>
std::vector<Component> components(int w, int h, int conn, Ink ink,
                                  std::vector<std::vector<int>>* labels = nullptr) {
  std::vector<std::vector<int>> lab(size_t(h), std::vector<int>(size_t(w), -1));
  struct Acc {
    Component c;
    int key;
  };
  std::vector<Acc> acc;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (lab[y][x] >= 0 || !ink(x, y)) continue;
      const int id = int(acc.size());
      Component c{x, y, x, y, 0, 0, x, y, id};
      std::deque<std::pair<int, int>> q{{x, y}};
      lab[y][x] = id;
      while (!q.empty()) {
        auto [px, py] = q.front();
        q.pop_front();
        ++c.pixels;
        c.x0 = std::min(c.x0, px), c.x1 = std::max(c.x1, px);
        c.y0 = std::min(c.y0, py), c.y1 = std::max(c.y1, py);
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            if ((!dx && !dy) || (!conn && dx && dy)) continue;
            const int nx = px + dx, ny = py + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || lab[ny][nx] >= 0 || !ink(nx, ny))
              continue;
            lab[ny][nx] = id;
            q.push_back({nx, ny});
          }
      }
      acc.push_back({c, 0});
    }
  // Runs, and the rightmost run of each component's last row.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int id = lab[y][x];
      if (id < 0 || (x > 0 && lab[y][x - 1] == id)) continue;
      ++acc[id].c.runs;
      if (y == acc[id].c.y1) acc[id].key = x;
    }
  std::stable_sort(acc.begin(), acc.end(), [](const Acc& a, const Acc& b) {
    return std::tie(a.c.y1, a.key) < std::tie(b.c.y1, b.key);
  });
  std::vector<Component> out;
  for (const Acc& a : acc) out.push_back(a.c);
  if (labels) *labels = std::move(lab);
  return out;
}

}  // namespace ccoracle
