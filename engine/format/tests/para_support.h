// para_support.h: what the paragraph tests share: small regions made with
// the page helper, lines moved into place, hypotheses, and the end of the
// session with the format pool checked.
#pragma once
#include "format_support.h"

#include <format/para.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// One line of a test region: words separated by spaces (10 units a
// character, 20-unit gaps), its left x and baseline (0: 100 + 50 k).
struct LineDef {
  std::string text;
  int x = 100;
  int base = 0;
};

inline KDL_DOC_LINE* nth_line(KDL_DOC_REGION* g, int n) {
  KDL_DOC_LINE* l = g->first_line;
  while (l && n-- > 0) l = l->next;
  return l;
}

inline KDL_DOC_WHITE* nth_white(KDL_DOC_LINE* l, int n) {
  KDL_DOC_WHITE* w = l->first_white;
  while (w && n-- > 0) w = w->next;
  return w;
}

// Moves a line and its whites by dx.
inline void shift_line(KDL_DOC_LINE* l, int dx) {
  l->left_x = int16_t(l->left_x + dx);
  l->right_x = int16_t(l->right_x + dx);
  for (KDL_DOC_WHITE* w = l->first_white; w; w = w->next) {
    w->start = int16_t(w->start + dx);
    w->end = int16_t(w->end + dx);
  }
}

// The region's extent of lines from its lines.
inline void region_extent(KDL_DOC_REGION* g) {
  g->least_line_left = g->greatest_line_right = -2;
  for (KDL_DOC_LINE* l = g->first_line; l; l = l->next) {
    if (g->least_line_left == -2 || l->left_x < g->least_line_left) g->least_line_left = l->left_x;
    if (l->right_x > g->greatest_line_right) g->greatest_line_right = l->right_x;
  }
}

// A page of one region (id 1) with the lines; line font 0 (2540 column
// width, line height 41, 10 points).
inline KDL_DOC_REGION* para_page(const std::vector<LineDef>& defs) {
  std::vector<std::string> texts;
  for (const LineDef& d : defs) texts.push_back(d.text);
  KDL_DOC_REGION* g = lines_page(texts);
  if (!g) return nullptr;
  int k = 0;
  for (KDL_DOC_LINE* l = g->first_line; l; l = l->next, ++k) {
    shift_line(l, defs[size_t(k)].x - 100);
    if (defs[size_t(k)].base) l->baseline = int16_t(defs[size_t(k)].base);
  }
  region_extent(g);
  return g;
}

// Tagged text of a page with one region (id 1): each line's words from its
// x, 10 units a character, the first gap `gap0` wide and the others 20;
// baselines 100 + 50 k unless given.
struct TaggedLine {
  std::string text;
  int x = 100;
  int base = 0;
  int gap0 = 20;
};
inline std::string para_tagged(const std::vector<TaggedLine>& lines) {
  TaggedPage t;
  t.header().page();
  int k = 0;
  for (const TaggedLine& l : lines) {
    t.line(1, l.x, 0);
    int x = l.x;
    size_t i = 0;
    int n = 0;
    while (i <= l.text.size()) {
      size_t j = l.text.find(' ', i);
      if (j == std::string::npos) j = l.text.size();
      const std::string w = l.text.substr(i, j - i);
      if (n > 0) {
        const int gap = n == 1 ? l.gap0 : 20;
        t.gap(x, gap);
        x += gap;
      }
      t.word(1, x, 0, x + int(w.size()) * 10, 10, w);
      x += int(w.size()) * 10;
      ++n;
      i = j + 1;
    }
    t.end_line(x, 0, l.base ? l.base : 100 + 50 * k);
    ++k;
  }
  t.rec('t', {1, 1, 0, 10, 'A', "", "", "", 0, 0, 2000, 2000, 0}).end();
  return t.s;
}

// The page of para_tagged loaded; its region, line font 0.
inline KDL_DOC_REGION* tagged_region(const std::vector<TaggedLine>& lines) {
  session_begin();
  tagged_load(para_tagged(lines));
  KDL_DOC_REGION* g = page_region(1);
  if (g)
    for (KDL_DOC_LINE* l = g->first_line; l; l = l->next) l->line_font = 0;
  return g;
}

// A hypothesis from line `first` extended to line `cur`.
inline KDL_PARA* hyp_at(KDL_DOC_REGION* g, int first, int cur) {
  KDL_PARA_ENTRY* e = fa_paragraph_get(nth_line(g, first), FA_NORMAL);
  KDL_PARA* p = e->paras;
  while (p->current_line->line_number < cur) fa_paragraph_extend(p);
  return p;
}

// An attribute mark at the end of a line.
inline void mark_after_line(KDL_DOC_LINE* l, uint8_t letter) {
  auto* m = static_cast<KDL_DOC_MARK*>(fa_alloc(sizeof(KDL_DOC_MARK)));
  m->letter = letter;
  m->position = uint16_t(l->last_index + 1);
  if (l->last_mark)
    l->last_mark->next = m;
  else
    l->first_mark = m;
  l->last_mark = m;
}

// The page released and the session ended: no descriptor, measure or
// paragraph record may be left in the pool.
inline void end_session_pool_empty() {
  doc_page_release();
  fa_end_session(0);
  EXPECT_EQ(pool_live(fa_pool_misc()), 0);
  EXPECT_EQ(pool_live(fa_pool_markup()), 0);
}

// The font table for one scope, restored after.
struct FontsSaved {
  KDL_FONT_ENTRY saved[FA_FONTS];
  FontsSaved() { std::memcpy(saved, fa_fonts, sizeof saved); }
  ~FontsSaved() { std::memcpy(fa_fonts, saved, sizeof saved); }
};

// Shown lines covered by the region's paragraphs and by its tab sets: ""
// when each shown line is covered once, in line order; else what is wrong.
inline std::string coverage_fault(const KDL_DOC_REGION* g) {
  std::vector<int> covered(4096, 0);
  int last = -1;
  for (const KDL_PARA_ENTRY* e = g->paragraphs; e; e = e->next) {
    if (!e->paras) return "entry without a hypothesis";
    if (e->paras->next) return "entry with more than one hypothesis";
    const int a = e->first_line->line_number, b = e->paras->current_line->line_number;
    if (a <= last) return "entries out of order at line " + std::to_string(a);
    if (b < a) return "paragraph ends before it starts at line " + std::to_string(a);
    for (const KDL_DOC_LINE* l = e->first_line; l && l->line_number <= b; l = l->next)
      if (l->line_number < 4096) covered[l->line_number]++;
    last = b;
  }
  if (const KDL_TABSET_LIST* list = g->tab_descriptors)
    for (int i = 0; i < list->count; ++i)
      for (const KDL_DOC_LINE* l = list->sets[i]->first; l && l->line_number <= list->sets[i]->last->line_number;
           l = l->next)
        if (l->line_number < 4096) covered[l->line_number]++;
  for (const KDL_DOC_LINE* l = fa_first_shown(g); l; l = fa_next_shown(l))
    if (l->line_number < 4096 && covered[l->line_number] != 1)
      return "line " + std::to_string(l->line_number) + " covered " + std::to_string(covered[l->line_number]) +
             " times";
  return "";
}
