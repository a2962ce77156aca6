// tables_support.h: pages of words and tab sets for the table tests.
//   words_page   a page of one region whose lines hold words at given x
//   nth_line     a region's line by index
//   Col, row_set a tab set over lines with given columns
//   region_list  the region's tab-set list, made on first use
//   tables_pool_empty  nothing of format analysis left in its pool
#pragma once
#include "format_support.h"

#include <format/relations.h>
#include <format/tabs.h>

#include <cstring>
#include <string>
#include <vector>

namespace tables {

// Font 0 has column width 2540: a cell is 25.4 units.
constexpr int kCell = 25;

struct W {
  std::string text;
  int x;
};
struct LineSpec {
  std::vector<W> words;
  int baseline = 0;  // 0: 100 + 50 k
};

// One region (id 1); every line has line font 0; a character is one cell.
// A fresh session of output kind 2 (whose style lasts from page to page),
// or with fresh 0 the next page of the current session.
inline KDL_DOC_REGION* words_page(const std::vector<LineSpec>& lines, int page = 1, bool fresh = true) {
  if (fresh) {
    session_begin(2);
  } else {
    doc_tok_free();
    doc_tok_reset();
    doc_page_release();
  }
  TaggedPage t;
  t.page(page);
  int k = 0;
  for (const LineSpec& l : lines) {
    t.line(1, l.words.front().x, 0);
    int end = l.words.front().x;
    bool first = true;
    for (const W& w : l.words) {
      if (!first) t.gap(end, w.x - end);
      const int right = w.x + int(w.text.size()) * kCell;
      t.word(1, w.x, 0, right, 10, w.text);
      end = right;
      first = false;
    }
    t.end_line(end, 0, l.baseline ? l.baseline : 100 + 50 * k);
    ++k;
  }
  t.rec('t', {1, 1, 0, 10, 'A', "", "", "", 0, 0, 2000, 2000, 0}).end();
  tagged_load(t.s);
  KDL_DOC_REGION* g = page_region(1);
  if (g)
    for (KDL_DOC_LINE* l = g->first_line; l; l = l->next) l->line_font = 0;
  return g;
}

inline KDL_DOC_LINE* nth_line(KDL_DOC_REGION* g, int n) {
  KDL_DOC_LINE* l = g->first_line;
  while (l && n-- > 0) l = l->next;
  return l;
}

struct Col {
  int left, right, type = FA_TAB_LEFT;
};

// A tab set over lines a..b of g with the columns (a decimal column aligns
// at its right edge - 20).
inline KDL_TABSET row_set(KDL_DOC_REGION* g, int a, int b, const std::vector<Col>& cols) {
  KDL_TABSET s{};
  s.first = nth_line(g, a);
  s.last = nth_line(g, b);
  for (const Col& c : cols) {
    KDL_TABSET_STOP& t = s.stops[s.count++];
    t.left = int16_t(c.left);
    t.right = int16_t(c.right);
    t.type = int16_t(c.type);
    t.align_x = int16_t(c.type == FA_TAB_DECIMAL ? c.right - 20 : -2);
    t.centre_x = -2;
  }
  s.left = cols.empty() ? 0 : int16_t(cols.front().left);
  s.right = cols.empty() ? 0 : int16_t(cols.back().right);
  return s;
}

inline KDL_TABSET_LIST* region_list(KDL_DOC_REGION* g) {
  if (!g->tab_descriptors) {
    auto* l = static_cast<KDL_TABSET_LIST*>(fa_alloc(sizeof(KDL_TABSET_LIST)));
    memset(l, 0, sizeof *l);
    g->tab_descriptors = l;
  }
  return g->tab_descriptors;
}

// Stores the tab set in g's list and gives it a page-local descriptor.
inline KDL_TABSET* store_row(KDL_DOC_REGION* g, const KDL_TABSET& s) {
  KDL_TABSET_LIST* list = region_list(g);
  KDL_TABSET* stored = fa_tabset_store(&s, list);
  fa_tabsets_give_tpd(list);
  return stored;
}

inline int relation_count(const KDL_RELATION* r) {
  int n = 0;
  for (; r; r = r->next) ++n;
  return n;
}

inline KDL_RELATION* region_relations(const KDL_DOC_REGION* g) {
  return g->tab_descriptors ? static_cast<KDL_RELATION*>(g->tab_descriptors->relations) : nullptr;
}
inline KDL_RELATION* session_relations() { return static_cast<KDL_RELATION*>(doc_info.relation_head); }

inline std::string columns(const KDL_RELATION* r) {
  std::string s;
  for (int i = 0; i < r->ncols; ++i)
    s += (i ? " " : "") + std::to_string(r->lfedge[i]) + ".." + std::to_string(r->rtedge[i]);
  return s;
}

// The words of a sentence from x on, one cell a character, 10 units apart.
inline std::vector<W> prose(const std::string& text, int x = 100) {
  std::vector<W> v;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    v.push_back({text.substr(at, end - at), x});
    x += int(end - at) * kCell + 10;
    at = end + 1;
  }
  return v;
}

// The lines of a dump that start (after their indentation) with a key.
inline std::string lines_with(const std::string& dump, std::initializer_list<const char*> keys) {
  std::string out;
  size_t at = 0;
  while (at < dump.size()) {
    size_t end = dump.find('\n', at);
    if (end == std::string::npos) end = dump.size();
    std::string line = dump.substr(at, end - at);
    const size_t lead = line.find_first_not_of(' ');
    for (const char* k : keys)
      if (lead != std::string::npos && line.compare(lead, strlen(k), k) == 0) out += line.substr(lead) + "\n";
    at = end + 1;
  }
  return out;
}

// The session's end, then the pool: no relation, tab set, descriptor,
// channel or measure may be left.
inline void tables_end_session() {
  doc_page_release();
  fa_end_session(0);
  EXPECT_EQ(pool_live(fa_pool_misc()), 0);
  EXPECT_EQ(doc_info.relation_head, nullptr);
  EXPECT_EQ(fa_rel_current, nullptr);
}

}  // namespace tables
