// corner.cpp: corner template matching and its per-box answer cache.
//
//   cache:      rec_olist_lookup (fits, copy_filtered, cache_answer),
//               rec_olist_clear (olist_pool.cpp)
//   matching:   rec_corner_match (search, verify, to_candidates)
//   lists:      rec_mblk_unlink, rec_mblk_keep, admit, list_free
//   helpers:    rec_corner_map_diff, rec_corner_energy, narrow_map
//
// Templates narrower than a cell (a sans "l") are compared on a map of
// their own columns only. Costs and distances are 16-bit in the records;
// every sum is made wide and held at 65535, so that a wrapped sum never
// makes a costly match look cheap. A map, match or cache record that cannot be had ends the question
// with an empty answer, everything made for it freed.
#include "olist_int.h"

#include <core/mem.h>

#include <algorithm>
#include <cstring>

#include "recog/cellgrid.h"
#include "recog/guess.h"
#include "recog/profile.h"
#include "recog/template.h"

namespace {

void* take_bytes(size_t n) { return mem_alloc_nonfatal(n); }

}  // namespace

REC_OLIST_MEM rec_olist_mem = {take_bytes, mem_free, rec_mblk_alloc, rec_olist_alloc,
                               rec_guess_alloc};

namespace {

inline bool upper(int side) { return side < 2; }
inline bool left_side(int side) { return side % 2 == 0; }
inline int cw() { return word_cell_grid.cell_width; }
inline int ch() { return word_cell_grid.cell_height; }

inline uint16_t sat16(uint64_t v) { return uint16_t(v > 0xFFFF ? 0xFFFF : v); }

// The distance of a cost over cells: (q x cost + cells / 2) / cells.
inline uint64_t scaled(uint32_t q, uint64_t cost, uint32_t cells) {
  return cells ? (uint64_t(q) * cost + cells / 2) / cells : 0;
}

// The cells a corner's distance is averaged over: a template corner map
// one cell wide (an i, an l, a t) counts as two columns. A pixel misplaced
// at a corner costs the same whatever the letter's width; averaged over a
// single column it weighed twice what it weighs for a wider letter, and a
// narrow letter cut from the letters it touches fell past the limit.
inline uint32_t corner_cells(uint32_t cells, const KDL_CELL_MAP* tm) {
  return tm->columns == 1 ? std::max<uint32_t>(cells, 2u * tm->rows) : cells;
}

void list_free(KDL_MBLK_LIST* list) {
  KDL_MBLK* m = list->first;
  while (m) {
    KDL_MBLK* next = m->next;
    rec_mblk_free(m);
    m = next;
  }
  *list = {};
}

int list_count(const KDL_MBLK_LIST* list) {
  int n = 0;
  for (const KDL_MBLK* m = list->first; m; m = m->next) n++;
  return n;
}

// Admits a match; 1 when it went in, 0 when not, -1 when no record could
// be had. *limit drops to the 12th distance once the list is full.
int admit(KDL_MBLK_LIST* list, KDL_MPD* t, uint16_t d, uint16_t c, uint32_t* limit) {
  int counted = 0;
  KDL_MBLK** at = &list->first;
  while (*at && (*at)->distance <= d) {
    counted++;
    at = &(*at)->next;
  }
  if (counted >= OLIST_ADMIT) return 0;
  KDL_MBLK* m = rec_olist_mem.mblk();
  if (!m) return -1;
  m->tmpl = t;
  m->distance = d;
  m->cost = c;
  m->next = *at;
  *at = m;
  KDL_MBLK** w = &list->by_width;
  while (*w && (*w)->tmpl->width <= t->width) w = &(*w)->next_by_width;
  m->next_by_width = *w;
  *w = m;
  KDL_MBLK** h = &list->by_height;
  while (*h && (*h)->tmpl->height <= t->height) h = &(*h)->next_by_height;
  m->next_by_height = *h;
  *h = m;
  if (list_count(list) >= OLIST_HOLD) {
    const KDL_MBLK* twelfth = list->first;
    for (int i = 1; i < OLIST_HOLD; i++) twelfth = twelfth->next;
    *limit = twelfth->distance;
    rec_mblk_keep(OLIST_HOLD, list);
  }
  return 1;
}

// The window of the search at corner k of part p, held to the set's
// largest template.
KDL_BBOX search_window(const KDL_BBOX* p, const KDL_CORNER* k, const KDL_TEMPLATE_SET* set) {
  KDL_BBOX w;
  if (upper(k->side)) {
    w.top = k->row;
    w.bottom = p->bottom;
    if (w.bottom - w.top > set->max_height) w.bottom = int16_t(k->row + set->max_height);
  } else {
    w.top = p->top;
    w.bottom = k->row;
    if (w.bottom - w.top > set->max_height) w.top = int16_t(k->row - set->max_height);
  }
  if (left_side(k->side)) {
    w.left = k->column;
    w.right = p->right;
    if (w.right - w.left > set->max_width) w.right = int16_t(k->column + set->max_width);
  } else {
    w.left = p->left;
    w.right = k->column;
    if (w.right - w.left > set->max_width) w.left = int16_t(k->column - set->max_width);
  }
  return w;
}

// A map of the box's size, cells from rec_olist_mem (with room behind
// them for a one-column map of as many rows); cells null when none.
KDL_CELL_MAP map_new(const KDL_BBOX* box) {
  KDL_CELL_MAP m{};
  const uint16_t bytes = word_cell_count(box, &m.rows, &m.columns);
  m.cells = static_cast<uint8_t*>(rec_olist_mem.alloc(size_t(bytes) + m.rows));
  return m;
}

// The narrowest template a corner question compares: half a cell, at
// least 2 columns (narrower ones would have no column of extra-row energy).
inline int narrowest() { return std::max(cw() - cw() / 2, 2); }

// The one-column map, at corner side of box, of the ink in the columns a
// template of width tw narrower than a cell covers there. A cell of the
// ordinary map reaches past such a template's far edge and would count
// the ink of a letter touching it against the template.
void narrow_map(const KDL_BOX* root, const KDL_BBOX* box, int side, int tw, KDL_CELL_MAP* map) {
  uint16_t columns = 0;
  word_cell_count(box, &map->rows, &columns);
  map->columns = 1;
  std::memset(map->cells, 0, map->rows);
  KDL_CELL_WINDOW w;
  word_cell_window(box, side, map, &w);
  if (left_side(side))
    w.right = int16_t(w.left + tw - 1);
  else
    w.left = int16_t(w.right - (tw - 1));
  word_cell_fill(root, &w, upper(side) ? 0 : 1);
  word_cell_map_mirror(&w);
}

// The search at the corner: the matches admitted, best first. -1 when a
// record could not be had (the list then freed).
int search(const KDL_BOX* root, const KDL_BBOX* part, uint16_t budget, uint32_t limit,
           const KDL_CORNER* k, uint32_t q, KDL_MBLK_LIST* list) {
  const KDL_TEMPLATE_SET* set = tmpl_current;
  *list = {};
  const KDL_BBOX w = search_window(part, k, set);
  KDL_CELL_MAP map = map_new(&w);
  if (!map.cells) return -1;
  uint32_t count = 0;
  word_cell_maps(root, &w, k->side, &map, &count);
  // The narrow map lives behind the ordinary one; made again per width.
  KDL_CELL_MAP narrow{map.rows, 1, map.cells + size_t(map.rows) * map.columns + 8};
  int narrow_for = 0;
  const int wh = w.bottom - w.top + 1;
  const int ph = part->bottom - part->top + 1, pw = part->right - part->left + 1;
  const int h_lo = ch() + 1, h_hi = ph + 3, w_lo = narrowest(), w_hi = pw + 3;
  int from = (pw + 3) / 4;
  if (from > TMPL_BUCKETS - 1) from = TMPL_BUCKETS - 1;
  const int to = w_lo / 4;
  int rc = 0;
  for (int b = from; b >= to && rc >= 0; b--)
    for (KDL_MPD* t = set->buckets[b]; t && rc >= 0; t = t->next) {
      if (t->height < h_lo || t->height > h_hi || t->width < w_lo || t->width > w_hi) continue;
      const KDL_OBJECT_DESC* td = static_cast<const KDL_OBJECT_DESC*>(t->data);
      if (!td) continue;
      const KDL_CELL_MAP* wm = &map;
      if (t->width < cw()) {
        if (narrow_for != t->width) narrow_map(root, &w, k->side, t->width, &narrow);
        narrow_for = t->width;
        wm = &narrow;
      }
      const KDL_CELL_MAP tm = word_desc_map(td, k->side);
      uint32_t cells = 0;
      uint64_t cost = 2 * uint64_t(rec_corner_map_diff(wm, &tm, &cells));
      if (cost > budget) continue;
      cost += rec_corner_energy(wm, wh, t->height, t->width);
      if (cost > budget) continue;
      const uint64_t d = scaled(q, cost, corner_cells(cells, &tm));
      if (d > limit) continue;
      if (admit(list, t, uint16_t(d), uint16_t(cost), &limit) < 0) rc = -1;
    }
  rec_olist_mem.free(map.cells);
  if (rc < 0) list_free(list);
  return rc;
}

// The window of template t placed at corner k.
KDL_BBOX template_window(const KDL_CORNER* k, const KDL_MPD* t) {
  KDL_BBOX v;
  if (left_side(k->side)) {
    v.left = k->column;
    v.right = int16_t(k->column + t->width - 1);
  } else {
    v.right = k->column;
    v.left = int16_t(k->column - (t->width - 1));
  }
  if (upper(k->side)) {
    v.top = k->row;
    v.bottom = int16_t(k->row + t->height - 1);
  } else {
    v.bottom = k->row;
    v.top = int16_t(k->row - (t->height - 1));
  }
  return v;
}

// The map buffer the verification keeps over its corners, grown (freed
// and taken anew) when a window needs more.
struct Buffer {
  uint8_t* cells;
  size_t held;
};

// Adds the difference at corner s to every match; then re-sorts by
// distance and drops what reaches the limit or the budget. -1 when a map
// could not be had (the list then freed).
int verify(const KDL_BOX* root, int s, const KDL_CORNER* k, uint32_t q, uint16_t budget,
           uint32_t limit, KDL_MBLK_LIST* list, Buffer* buf) {
  const bool same_row_side = upper(s) == upper(k->side);
  const bool same_column_side = left_side(s) == left_side(k->side);
  const bool next_to = same_row_side || same_column_side;
  KDL_CELL_MAP map{};
  const KDL_MPD* made_for = nullptr;
  for (KDL_MBLK* m = same_row_side ? list->by_width : list->by_height; m;
       m = same_row_side ? m->next_by_width : m->next_by_height) {
    const KDL_MPD* t = m->tmpl;
    // The map depends on both of the window's sizes: it is made again
    // whenever the template's size differs from the last one's.
    if (!made_for || made_for->height != t->height || made_for->width != t->width) {
      const KDL_BBOX v = template_window(k, t);
      const uint16_t bytes = word_cell_count(&v, &map.rows, &map.columns);
      if (bytes > buf->held) {
        rec_olist_mem.free(buf->cells);
        buf->held = bytes;
        buf->cells = static_cast<uint8_t*>(rec_olist_mem.alloc(buf->held));
        if (!buf->cells) {
          list_free(list);
          return -1;
        }
      }
      map.cells = buf->cells;
      uint32_t count = 0;
      if (t->width < cw())
        narrow_map(root, &v, s, t->width, &map);
      else
        word_cell_maps(root, &v, s, &map, &count);
      made_for = t;
    }
    const KDL_CELL_MAP tm = word_desc_map(static_cast<const KDL_OBJECT_DESC*>(t->data), s);
    uint32_t cells = 0;
    uint32_t d = rec_corner_map_diff(&map, &tm, &cells);
    d = next_to ? (d / 4) * 3 : d / 2;
    m->cost = sat16(uint64_t(m->cost) + d);
    m->distance = sat16(uint64_t(m->distance) + scaled(q, d, corner_cells(cells, &tm)));
  }
  // By distance again: in height order, each before the first not nearer.
  KDL_MBLK* sorted = nullptr;
  for (KDL_MBLK* m = list->by_height; m; m = m->next_by_height) {
    KDL_MBLK** at = &sorted;
    while (*at && (*at)->distance < m->distance) at = &(*at)->next;
    m->next = *at;
    *at = m;
  }
  list->first = sorted;
  int keep = 0;
  for (const KDL_MBLK* m = list->first; m && m->distance < limit && m->cost < budget; m = m->next)
    keep++;
  rec_mblk_keep(keep, list);
  return 0;
}

// The candidates of the matches, in list order; the matches are freed.
// Null when none, or when a candidate could not be had (all freed).
KDL_GUESS* to_candidates(KDL_MBLK_LIST* list) {
  KDL_GUESS* head = nullptr;
  KDL_GUESS** tail = &head;
  bool failed = false;
  for (KDL_MBLK* m = list->first; m && !failed;) {
    for (const KDL_ALTER* a = m->tmpl->alternatives; a && !failed; a = a->next) {
      if (a->text[0] == '.') continue;
      KDL_GUESS* g = rec_olist_mem.guess();
      if (!g) {
        failed = true;
        break;
      }
      g->source = m->tmpl;
      g->source_value = m->cost;
      std::memcpy(g->attr, a->votes, 2);
      g->state = 0;
      g->sources = GSRC_OBJECT_LIST;
      std::memcpy(g->text, a->text, sizeof g->text);
      g->text[GUESS_TEXT_MAX] = 0;
      g->score = word_match_score(m->distance, a, OLIST_SCORE_FLOOR);
      *tail = g;
      tail = &g->next;
    }
    KDL_MBLK* next = m->next;
    rec_mblk_free(m);
    m = next;
    list->first = m;
  }
  if (failed) {
    list_free(list);
    rec_guess_free_list(head);
    return nullptr;
  }
  *list = {};
  return head;
}

// Whether the cached answer a answers the question.
bool fits(const KDL_OLIST* a, const KDL_BBOX* p, uint16_t budget, const KDL_CORNER* k) {
  if (a->side != uint16_t(k->side) || budget > a->budget) return false;
  if (upper(k->side) ? (a->top != k->row || a->bottom < p->bottom)
                     : (a->bottom != k->row || a->top > p->top))
    return false;
  if (left_side(k->side) ? (a->left != k->column || a->right < p->right)
                         : (a->right != k->column || a->left > p->left))
    return false;
  return true;
}

// Copies of the candidates that fit the budget and the part's width; null
// when none fits or a copy could not be had.
KDL_GUESS* copy_filtered(const KDL_GUESS* from, uint16_t budget, int width) {
  KDL_GUESS* head = nullptr;
  KDL_GUESS** tail = &head;
  for (const KDL_GUESS* g = from; g; g = g->next) {
    const KDL_MPD* t = static_cast<const KDL_MPD*>(g->source);
    if (g->source_value > budget || (t && t->width > width)) continue;
    KDL_GUESS* c = rec_olist_mem.guess();
    if (!c) {
      rec_guess_free_list(head);
      return nullptr;
    }
    *c = *g;
    c->next = nullptr;
    *tail = c;
    tail = &c->next;
  }
  return head;
}

// Puts a new answer with copies of the chain at the head of the cache; the
// chain itself stays the caller's. False, nothing cached, when a record
// could not be had.
bool cache_answer(const KDL_GUESS* chain, uint16_t budget, const KDL_BBOX* p,
                  const KDL_CORNER* k) {
  KDL_OLIST* o = rec_olist_mem.olist();
  if (!o) return false;
  KDL_GUESS** tail = &o->candidates;
  for (const KDL_GUESS* g = chain; g; g = g->next) {
    KDL_GUESS* c = rec_olist_mem.guess();
    if (!c) {
      rec_olist_free(o);
      return false;
    }
    *c = *g;
    c->next = nullptr;
    *tail = c;
    tail = &c->next;
  }
  o->budget = budget;
  o->side = uint16_t(k->side);
  o->top = p->top;
  o->bottom = p->bottom;
  o->left = p->left;
  o->right = p->right;
  o->next = olist_cache;
  olist_cache = o;
  return true;
}

}  // namespace

uint32_t rec_corner_map_diff(const KDL_CELL_MAP* w, const KDL_CELL_MAP* t, uint32_t* cells) {
  const int rw = w->rows, cwn = w->columns, rt = t->rows, ct = t->columns;
  uint32_t sum = 0, n = 0;
  for (int r = 0; r < rt; r++)
    for (int c = 0; c < ct; c++) {
      int v = int8_t(t->cells[size_t(r) * ct + c]);
      if (r < rw && c < cwn) {
        v -= int8_t(w->cells[size_t(r) * cwn + c]);
      } else if ((rt > rw && r == rt - 1) || (ct > cwn && c == ct - 1)) {
        continue;  // the template's outermost extra row and column
      }
      sum += uint32_t(v * v);
      n++;
    }
  if (cells) *cells = n;
  return sum;
}

uint32_t rec_corner_energy(const KDL_CELL_MAP* map, int h, int th, int tw) {
  if (th >= h) return 0;
  int r = (h - th + ch() / 2) / ch();
  if (r <= 0) return 0;
  if (r > map->rows) r = map->rows;  // never past the map's rows
  int k = (tw + cw() / 2) / cw();
  if (k > map->columns) k = map->columns;
  uint32_t sum = 0;
  for (int row = map->rows - r; row < map->rows; row++)
    for (int c = 0; c < k; c++) {
      const int v = int8_t(map->cells[size_t(row) * map->columns + c]);
      sum += uint32_t(v * v);
    }
  return sum;
}

void rec_mblk_unlink(KDL_MBLK_LIST* list, KDL_MBLK* m) {
  for (KDL_MBLK** p = &list->first; *p; p = &(*p)->next)
    if (*p == m) {
      *p = m->next;
      break;
    }
  for (KDL_MBLK** p = &list->by_height; *p; p = &(*p)->next_by_height)
    if (*p == m) {
      *p = m->next_by_height;
      break;
    }
  for (KDL_MBLK** p = &list->by_width; *p; p = &(*p)->next_by_width)
    if (*p == m) {
      *p = m->next_by_width;
      break;
    }
  m->next = m->next_by_height = m->next_by_width = nullptr;
}

void rec_mblk_keep(int n, KDL_MBLK_LIST* list) {
  KDL_MBLK* m = list->first;
  for (int i = 0; i < n && m; i++) m = m->next;
  while (m) {
    KDL_MBLK* next = m->next;
    rec_mblk_unlink(list, m);
    rec_mblk_free(m);
    m = next;
  }
}

namespace {

// The question answered afresh into *out; 0, or -1 when a record could not
// be had (*out then null and nothing left over).
int corner_match(const KDL_BOX* root, const KDL_BBOX* part, uint16_t budget,
                 const KDL_CORNER* corner, int kind, uint32_t area, KDL_GUESS** out) {
  *out = nullptr;
  if (!tmpl_current || !root || !part || !corner) return 0;
  const uint32_t limit = kind == 2 ? 2 * OLIST_LIMIT : OLIST_LIMIT;
  const uint32_t q = area / 4 > 0 ? area / 4 : 1;
  KDL_MBLK_LIST list;
  if (search(root, part, budget, limit, corner, q, &list) < 0) return -1;
  int verified = 0;
  Buffer buf{nullptr, 500};
  if (list.first && !(buf.cells = static_cast<uint8_t*>(rec_olist_mem.alloc(buf.held)))) {
    list_free(&list);
    return -1;
  }
  for (int s = 0; s < 4 && list.first; s++) {
    if (s == corner->side) continue;
    if (verify(root, s, corner, q, budget, limit, &list, &buf) < 0) return -1;
    verified++;
    if (verified == 1) rec_mblk_keep(OLIST_KEEP_FIRST, &list);
    if (verified == 2) rec_mblk_keep(OLIST_KEEP_SECOND, &list);
  }
  rec_olist_mem.free(buf.cells);
  if (!list.first) return 0;
  *out = to_candidates(&list);
  return *out ? 0 : -1;
}

}  // namespace

KDL_GUESS* rec_corner_match(const KDL_BOX* root, const KDL_BBOX* part, uint16_t budget,
                            const KDL_CORNER* corner, int kind, uint32_t area) {
  KDL_GUESS* chain = nullptr;
  corner_match(root, part, budget, corner, kind, area, &chain);
  return chain;
}

KDL_GUESS* rec_olist_lookup(const KDL_BOX* root, const KDL_BBOX* part, uint16_t budget,
                            const KDL_CORNER* corner, int kind, uint32_t area) {
  for (const KDL_OLIST* a = olist_cache; a; a = a->next)
    if (fits(a, part, budget, corner))
      return copy_filtered(a->candidates, budget, part->right - part->left);
  KDL_GUESS* chain = nullptr;
  // An answer cut short by memory is not kept: a later question tries again.
  if (corner_match(root, part, budget, corner, kind, area, &chain) == 0 &&
      !cache_answer(chain, budget, part, corner)) {
    rec_guess_free_list(chain);
    return nullptr;
  }
  return chain;
}
