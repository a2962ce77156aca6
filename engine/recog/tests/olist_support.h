// olist_support.h: what the corner-matching tests and the benchmark share.
//   page:       OlistPage (300 dpi, an empty current template set)
//   glyphs:     serif_font_path, render_word (letters with a chosen gap),
//               Ink (a bitmap's fragments and a box over them),
//               learn_letters (templates from isolated letters)
//   reference:  olist_plain.h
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
#include "olist_plain.h"
#include "recog_support.h"

// The page at 300 dpi, an empty current set of its resolution, and the
// pools of the object lists.
struct OlistPage {
  OlistPage() {
    static const int pools = rec_olist_init();
    EXPECT_EQ(pools, 0);
    template_page_300();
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
// letters overlap), on one base line, with margin pixels around. With
// `blanks` naming one count for each pair of letters drawn, letter i
// starts blanks[i - 1] columns after the ink of the one before instead.
inline Bitmap render_word(const char* font, const char* text, int px, int gap, int margin = 12,
                          const std::vector<int>* blanks = nullptr) {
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
    glyphs.push_back(std::move(pl));
  }
  const bool paired = blanks && blanks->size() + 1 == glyphs.size();
  auto blank = [&](size_t i) { return i == 0 ? 0 : paired ? (*blanks)[i - 1] : gap + 1; };
  for (size_t i = 0; i < glyphs.size(); ++i) {
    width += glyphs[i].ink_right - glyphs[i].ink_left + 1 + blank(i);
    above = std::max(above, glyphs[i].g.baseline);
    below = std::max(below, glyphs[i].g.height - glyphs[i].g.baseline);
  }
  Bitmap bm(width + 2 * margin, above + below + 2 * margin);
  int x0 = margin;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    const Placed& pl = glyphs[i];
    x0 += blank(i);
    for (int y = 0; y < pl.g.height; ++y)
      for (int x = pl.ink_left; x <= pl.ink_right; ++x)
        if (pl.g.get(x, y)) bm.set(x0 + x - pl.ink_left, margin + above - pl.g.baseline + y);
    x0 += pl.ink_right - pl.ink_left + 1;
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
// each pixel size, each letter seen twice as on a page. Seen once, a
// letter whose nearest template is another letter's weakens that one by
// 59 (the serif "n" at 8 points by the "o" after it), and the weakened
// template's readings stay capped at a score of 800.
inline void learn_letters(const char* letters, const std::vector<const char*>& fonts,
                          const std::vector<int>& sizes) {
  for (int pass = 0; pass < 2; ++pass)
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
