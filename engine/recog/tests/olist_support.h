// olist_support.h: what the corner-matching tests and the benchmark share.
//   page:       OlistPage (300 dpi, an empty current template set)
//   glyphs:     serif_font_path, render_word (letters with a chosen gap),
//               Ink (a bitmap's fragments and a box over them),
//               learn_letters (templates from isolated letters)
//   reference:  plain_corner (every template compared at the corner, no
//               buckets, admission count or cache), plain_candidates
//   reading:    cheapest_reading (a combination that adds the readings of
//               a graph's paths, cheapest first)
#pragma once
#include <core/recparams.h>
#include <recog/cellgrid.h>
#include <recog/olist.h>
#include <recog/template.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "glyphs.h"
#include "recog_support.h"

// The page at 300 dpi, an empty current set of its resolution, and the
// pools of the object lists.
struct OlistPage {
  OlistPage() {
    static const int pools = rec_olist_init();
    EXPECT_EQ(pools, 0);
    recog_resolution.x_dpi = recog_resolution.y_dpi = 300;
    rec_set_resolution(300, 300);
    word_cell_setup();
    word_score_setup();
    tmpl_slots_reset();
    tmpl_current = &tmpl_sets[0];
    tmpl_buckets = tmpl_current->buckets;
    tmpl_current->x_dpi = tmpl_current->y_dpi = 300;
  }
  ~OlistPage() {
    rec_olist_clear();
    tmpl_end_session();
    recog_resolution.x_dpi = recog_resolution.y_dpi = 0;
    rec_set_resolution(0, 0);
  }
};

inline const char* serif_font_path() {
  static const char* const paths[] = {"/usr/share/fonts/truetype/freefont/FreeSerif.ttf",
                                      "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"};
  for (const char* p : paths)
    if (FILE* f = std::fopen(p, "rb")) {
      std::fclose(f);
      return p;
    }
  return "";
}

// The letters of text rendered at px pixels to the em, each letter's ink
// starting gap + 1 columns after the ink of the one before (gap < 0: the
// letters overlap), on one base line, with margin pixels around.
inline Bitmap render_word(const char* font, const char* text, int px, int gap, int margin = 12) {
  struct Placed {
    GLYPH_IMAGE g;
    int ink_left, ink_right;
  };
  std::vector<Placed> glyphs;
  int width = 0, above = 0, below = 0;
  for (const char* p = text; *p; ++p) {
    Placed pl;
    if (glyph_render(font, uint8_t(*p), px, 0, &pl.g) != 0) continue;
    pl.ink_left = pl.g.width, pl.ink_right = -1;
    for (int y = 0; y < pl.g.height; ++y)
      for (int x = 0; x < pl.g.width; ++x)
        if (pl.g.get(x, y)) pl.ink_left = std::min(pl.ink_left, x), pl.ink_right = std::max(pl.ink_right, x);
    if (pl.ink_right < 0) continue;
    width += pl.ink_right - pl.ink_left + 1 + (glyphs.empty() ? 0 : gap + 1);
    above = std::max(above, pl.g.baseline);
    below = std::max(below, pl.g.height - pl.g.baseline);
    glyphs.push_back(std::move(pl));
  }
  Bitmap bm(width + 2 * margin, above + below + 2 * margin);
  int x0 = margin;
  for (const Placed& pl : glyphs) {
    for (int y = 0; y < pl.g.height; ++y)
      for (int x = pl.ink_left; x <= pl.ink_right; ++x)
        if (pl.g.get(x, y)) bm.set(x0 + x - pl.ink_left, margin + above - pl.g.baseline + y);
    x0 += pl.ink_right - pl.ink_left + 1 + gap + 1;
  }
  return bm;
}

// A bitmap's fragments and a box over all of them.
struct Ink {
  Bitmap bm;
  Fragments* frags = nullptr;
  KDL_BOX* box = nullptr;
  explicit Ink(Bitmap b) : bm(std::move(b)) {
    frags = new Fragments(bm);
    box = box_over(frags->list);
    if (box) rec_box_stroke_width(box);
  }
  Ink(const Ink&) = delete;
  Ink& operator=(const Ink&) = delete;
  ~Ink() {
    rec_box_free(box);
    delete frags;
  }
  size_t pieces() const { return frags->list.size(); }
};

// The word rendered with the widest gap at which its letters touch (one
// fragment); margin as in render_word.
inline Bitmap render_touching(const char* font, const char* text, int px) {
  for (int gap = 0; gap >= -4; --gap) {
    Bitmap bm = render_word(font, text, px, gap);
    Fragments f(bm);
    if (f.list.size() == 1) return bm;
  }
  return render_word(font, text, px, -4);
}

// Templates learned from the isolated letters, rendered in each face at
// each pixel size.
inline void learn_letters(const char* letters, const std::vector<const char*>& fonts,
                          const std::vector<int>& sizes) {
  for (const char* font : fonts)
    for (int px : sizes)
      for (const char* p = letters; *p; ++p) {
        const char text[2] = {*p, 0};
        Ink ink(render_word(font, text, px, 0));
        if (!ink.box) continue;
        KDL_GUESS* g = rec_guess_add(ink.box, reinterpret_cast<const uint8_t*>(text), nullptr, 4000, 0);
        tmpl_learn(ink.box, g, 2, 0);
      }
}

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
  auto scaled = [&](uint64_t cost, uint32_t cells) { return cells ? (q * cost + cells / 2) / cells : 0; };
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
  KDL_CELL_MAP map;
  std::vector<uint8_t> cells = plain_map(root, w, k.side, &map);
  const int h = w.bottom - w.top + 1;
  const int ph = p.bottom - p.top + 1, pw = p.right - p.left + 1;
  std::vector<PlainMatch> list;
  uint64_t limit = D;
  int serial = 0;
  for (int b = TMPL_BUCKETS - 1; b >= 0; --b)
    for (KDL_MPD* t = set->buckets[b]; t; t = t->next) {
      if (t->height < chg + 1 || t->height > ph + 3 || t->width < cwd + 1 || t->width > pw + 3) continue;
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
      const uint64_t d = scaled(cost, n);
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
      std::vector<uint8_t> vc = plain_map(root, v, s, &vm);
      const KDL_CELL_MAP tm = word_desc_map(static_cast<const KDL_OBJECT_DESC*>(m.t->data), s);
      uint32_t n = 0;
      uint64_t d = rec_corner_map_diff(&vm, &tm, &n);
      d = next_to ? (d / 4) * 3 : d / 2;
      if (held && m.cost + d > 65535) ++*held;
      m.cost = std::min<uint64_t>(m.cost + d, 65535);
      m.distance = std::min<uint64_t>(m.distance + scaled(d, n), 65535);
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

// ---- a combination for the tests ----

// The nodes of the cheapest reading that cheapest_reading last saw.
inline std::vector<KDL_BBOX>& cheapest_nodes() {
  static std::vector<KDL_BBOX> nodes;
  return nodes;
}

// Adds, for every path of the graph within the box's columns, the text of
// the cheapest candidate of each node, scored 5000 less the summed cost
// (at least 1); the best score.
inline int cheapest_reading(KDL_BOX* box, KDL_BOX* first, int, int, int) {
  struct Path {
    std::string text;
    uint32_t cost;
    std::vector<KDL_BBOX> nodes;
  };
  std::vector<Path> done;
  auto within = [&](const KDL_BOX* n) { return n->left >= box->left && n->right <= box->right; };
  auto walk = [&](auto&& self, const KDL_BOX* chain, Path p, int depth) -> void {
    for (const KDL_BOX* n = chain; n; n = n->alt) {
      if (!n->guesses || !within(n) || depth > 8) continue;
      const KDL_GUESS* c = n->guesses;
      for (const KDL_GUESS* g = n->guesses; g; g = g->next)
        if (g->source_value < c->source_value) c = g;
      Path q = p;
      q.text += reinterpret_cast<const char*>(c->text);
      q.cost += c->source_value;
      q.nodes.push_back({n->top, n->bottom, n->left, n->right});
      if (n->next && within(n->next)) self(self, n->next, q, depth + 1);
      else done.push_back(q);
    }
  };
  walk(walk, first, Path{"", 0, {}}, 0);
  std::stable_sort(done.begin(), done.end(), [](const Path& a, const Path& b) { return a.cost < b.cost; });
  int best = 0;
  if (!done.empty()) cheapest_nodes() = done[0].nodes;
  for (const Path& p : done) {
    if (p.text.size() > 5) continue;
    const int score = std::max<int>(1, 5000 - int(std::min<uint32_t>(p.cost, 4999)));
    if (rec_guess_add(box, reinterpret_cast<const uint8_t*>(p.text.c_str()), nullptr, score, 8))
      best = std::max(best, score);
  }
  return best;
}
