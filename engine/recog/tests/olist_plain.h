// olist_plain.h: the plain corner matcher the tests and the benchmark
// compare with: every template of the current set compared at the corner
// (no buckets, admission count, map reuse or cache), the list kept and cut
// as the search and the verification keep it.
//   plain_corner, plain_candidates, candidates_of, plain_lookup
#pragma once
#include <core/mem.h>
#include <recog/box.h>
#include <recog/cellgrid.h>
#include <recog/guess.h>
#include <recog/olist.h>
#include <recog/profile.h>
#include <recog/template.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// ---- the plain reference ----

struct PlainMatch {
  KDL_MPD* t;
  uint64_t distance, cost;
  int serial;  // admission order
};

inline bool plain_upper(int s) { return s < 2; }
inline bool plain_left(int s) { return s % 2 == 0; }

// The cells of a map made afresh for a window at a corner.
inline std::vector<uint8_t> plain_map(const KDL_BOX* root, const KDL_BBOX& w, int side,
                                      KDL_CELL_MAP* map) {
  word_cell_count(&w, &map->rows, &map->columns);
  std::vector<uint8_t> cells(size_t(map->rows) * map->columns + 1);
  map->cells = cells.data();
  uint32_t count = 0;
  word_cell_maps(root, &w, side, map, &count);
  return cells;
}

// The map, at the corner of window w, of a template of width tw narrower
// than a cell: one column, each cell counting the ink of its rows in the
// template's own columns only (pixels counted column by column).
inline std::vector<uint8_t> plain_narrow_map(const KDL_BOX* root, const KDL_BBOX& w, int side, int tw,
                                             KDL_CELL_MAP* map) {
  const int chg = word_cell_grid.cell_height;
  const int rows = (w.bottom - w.top + chg) / chg;
  std::vector<uint8_t> cells(size_t(rows) + 1);
  for (int r = 0; r < rows; ++r) {
    KDL_BOX strip{};
    strip.combs = root->combs;
    strip.top = int16_t(plain_upper(side) ? w.top + r * chg : w.bottom - r * chg - (chg - 1));
    strip.bottom = int16_t(strip.top + chg - 1);
    strip.left = int16_t(plain_left(side) ? w.left : w.right - (tw - 1));
    strip.right = int16_t(strip.left + tw - 1);
    uint16_t* counts = rec_column_counts(&strip, tw);
    int n = 0;
    for (int c = 0; c < tw; ++c) n += counts[c];
    mem_free(counts);
    cells[size_t(r)] = uint8_t(std::min(n, 127));
  }
  map->rows = uint16_t(rows);
  map->columns = 1;
  map->cells = cells.data();
  return cells;
}

// Every template of the current set compared at the corner, the best
// kept as the search, verification and cuts have it; costs and distances
// wide, then held at 65535 (*held counts the costs that were).
inline std::vector<PlainMatch> plain_corner(const KDL_BOX* root, const KDL_BBOX& p, uint32_t budget,
                                            const KDL_CORNER& k, int kind, uint32_t area,
                                            int* held = nullptr) {
  const KDL_TEMPLATE_SET* set = tmpl_current;
  const int cwd = word_cell_grid.cell_width, chg = word_cell_grid.cell_height;
  const uint64_t D = kind == 2 ? 600 : 300;
  const uint64_t q = std::max<uint32_t>(area / 4, 1);
  // A template corner one cell wide is averaged over two columns of cells.
  auto scaled = [&](uint64_t cost, uint32_t cells, const KDL_CELL_MAP& tm) {
    if (tm.columns == 1) cells = std::max<uint32_t>(cells, 2u * tm.rows);
    return cells ? (q * cost + cells / 2) / cells : 0;
  };
  KDL_BBOX w;
  w.top = plain_upper(k.side) ? k.row : p.top;
  w.bottom = plain_upper(k.side) ? p.bottom : k.row;
  w.left = plain_left(k.side) ? k.column : p.left;
  w.right = plain_left(k.side) ? p.right : k.column;
  if (w.bottom - w.top > set->max_height) {
    if (plain_upper(k.side)) w.bottom = int16_t(k.row + set->max_height);
    else w.top = int16_t(k.row - set->max_height);
  }
  if (w.right - w.left > set->max_width) {
    if (plain_left(k.side)) w.right = int16_t(k.column + set->max_width);
    else w.left = int16_t(k.column - set->max_width);
  }
  KDL_CELL_MAP full;
  std::vector<uint8_t> cells = plain_map(root, w, k.side, &full);
  const int h = w.bottom - w.top + 1;
  const int ph = p.bottom - p.top + 1, pw = p.right - p.left + 1;
  std::vector<PlainMatch> list;
  uint64_t limit = D;
  int serial = 0;
  for (int b = TMPL_BUCKETS - 1; b >= 0; --b)
    for (KDL_MPD* t = set->buckets[b]; t; t = t->next) {
      // Templates from half a cell wide on; those narrower than a cell
      // against the ink of their own columns.
      if (t->height < chg + 1 || t->height > ph + 3 || t->width < std::max(cwd - cwd / 2, 2) ||
          t->width > pw + 3)
        continue;
      KDL_CELL_MAP narrow;
      const std::vector<uint8_t> narrow_cells =
          t->width < cwd ? plain_narrow_map(root, w, k.side, t->width, &narrow) : std::vector<uint8_t>();
      const KDL_CELL_MAP& map = t->width < cwd ? narrow : full;
      const KDL_CELL_MAP tm = word_desc_map(static_cast<const KDL_OBJECT_DESC*>(t->data), k.side);
      uint32_t n = 0;
      uint64_t cost = 2 * uint64_t(rec_corner_map_diff(&map, &tm, &n));
      if (cost > budget) continue;
      if (t->height < h) {
        int r = (h - t->height + chg / 2) / chg;
        r = std::min<int>(r, map.rows);
        const int kc = std::min<int>((t->width + cwd / 2) / cwd, map.columns);
        for (int row = map.rows - r; row < map.rows; ++row)
          for (int c = 0; c < kc; ++c) {
            const int v = int8_t(map.cells[size_t(row) * map.columns + c]);
            cost += uint64_t(v * v);
          }
      }
      if (cost > budget) continue;
      const uint64_t d = scaled(cost, n, tm);
      if (d > limit) continue;
      size_t at = 0;
      while (at < list.size() && list[at].distance <= d) ++at;
      if (at >= 10) continue;
      list.insert(list.begin() + long(at), PlainMatch{t, d, cost, serial++});
      if (list.size() >= 12) {
        limit = list[11].distance;
        list.resize(12);
      }
    }
  auto height_order = [](std::vector<PlainMatch> v) {
    std::stable_sort(v.begin(), v.end(), [](const PlainMatch& a, const PlainMatch& b) {
      return a.t->height != b.t->height ? a.t->height < b.t->height : a.serial < b.serial;
    });
    return v;
  };
  int verified = 0;
  for (int s = 0; s < 4 && !list.empty(); ++s) {
    if (s == k.side) continue;
    const bool next_to = plain_upper(s) == plain_upper(k.side) || plain_left(s) == plain_left(k.side);
    for (PlainMatch& m : list) {
      KDL_BBOX v;
      v.left = plain_left(k.side) ? k.column : int16_t(k.column - (m.t->width - 1));
      v.right = plain_left(k.side) ? int16_t(k.column + m.t->width - 1) : k.column;
      v.top = plain_upper(k.side) ? k.row : int16_t(k.row - (m.t->height - 1));
      v.bottom = plain_upper(k.side) ? int16_t(k.row + m.t->height - 1) : k.row;
      KDL_CELL_MAP vm;
      std::vector<uint8_t> vc = m.t->width < cwd ? plain_narrow_map(root, v, s, m.t->width, &vm)
                                                 : plain_map(root, v, s, &vm);
      const KDL_CELL_MAP tm = word_desc_map(static_cast<const KDL_OBJECT_DESC*>(m.t->data), s);
      uint32_t n = 0;
      uint64_t d = rec_corner_map_diff(&vm, &tm, &n);
      d = next_to ? (d / 4) * 3 : d / 2;
      if (held && m.cost + d > 65535) ++*held;
      m.cost = std::min<uint64_t>(m.cost + d, 65535);
      m.distance = std::min<uint64_t>(m.distance + scaled(d, n, tm), 65535);
    }
    std::vector<PlainMatch> sorted;
    for (const PlainMatch& m : height_order(list)) {
      size_t at = 0;
      while (at < sorted.size() && sorted[at].distance < m.distance) ++at;
      sorted.insert(sorted.begin() + long(at), m);
    }
    list = sorted;
    size_t keep = 0;
    while (keep < list.size() && list[keep].distance < D && list[keep].cost < budget) ++keep;
    list.resize(keep);
    ++verified;
    if (verified == 1 && list.size() > 7) list.resize(7);
    if (verified == 2 && list.size() > 5) list.resize(5);
  }
  return list;
}

struct PlainCandidate {
  const void* tmpl;
  uint32_t cost, score;
  std::string text;
  bool operator==(const PlainCandidate&) const = default;
};

inline std::vector<PlainCandidate> plain_candidates(const std::vector<PlainMatch>& list) {
  std::vector<PlainCandidate> out;
  for (const PlainMatch& m : list)
    for (const KDL_ALTER* a = m.t->alternatives; a; a = a->next)
      if (a->text[0] != '.')
        out.push_back({m.t, uint32_t(m.cost), word_match_score(uint32_t(m.distance), a, 500),
                       reinterpret_cast<const char*>(a->text)});
  return out;
}

inline std::vector<PlainCandidate> candidates_of(const KDL_GUESS* g) {
  std::vector<PlainCandidate> out;
  for (; g; g = g->next)
    out.push_back({g->source, g->source_value, g->score, reinterpret_cast<const char*>(g->text)});
  return out;
}


// The corner question answered by the plain matcher, as a chain of
// candidates the caller owns (the reference of the benchmark).
inline KDL_GUESS* plain_lookup(const KDL_BOX* root, const KDL_BBOX* part, uint16_t budget,
                               const KDL_CORNER* corner, int kind, uint32_t area) {
  KDL_GUESS* head = nullptr;
  KDL_GUESS** tail = &head;
  for (const PlainMatch& m : plain_corner(root, *part, budget, *corner, kind, area))
    for (const KDL_ALTER* a = m.t->alternatives; a; a = a->next) {
      if (a->text[0] == '.') continue;
      KDL_GUESS* g = rec_guess_alloc();
      if (!g) return head;
      g->source = m.t;
      g->source_value = uint16_t(m.cost);
      std::memcpy(g->attr, a->votes, 2);
      g->sources = GSRC_OBJECT_LIST;
      std::memcpy(g->text, a->text, sizeof g->text);
      g->score = word_match_score(uint32_t(m.distance), a, 500);
      *tail = g;
      tail = &g->next;
    }
  return head;
}
