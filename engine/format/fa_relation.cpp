// fa_relation.cpp: relations (tables): candidates, pairwise merging by
// similarity, the column sweep and rebuilding, the descriptor lookups of
// the current list, settling the page-local descriptors and the move into
// the session's relations.
//
// Limits: 80 columns, 80 descriptors, 100 tab sets. Merges that similarity
// decides never pass them (the score is 0); the others (into the session,
// rebuilding, unified rows) keep the relations apart where a merge would,
// and the sweep itself never writes past the arrays.
#include <format/relations.h>

#include <core/mem.h>

#include <cstdlib>
#include <cstring>

// The list that fa_rel_of_tpd and fa_rel_drop_tpd work on. fa_rel_candidates and fa_tabsets_settle
// set it, and fa_rel_list_release clears it so that it does not outlive its list.
KDL_TABSET_LIST* fa_rel_current = nullptr;

namespace {

// Throughout this code a null list stands for the session's relations, so the helpers serve both
// places.
KDL_RELATION* head_of(const KDL_TABSET_LIST* list) {
  return list ? static_cast<KDL_RELATION*>(list->relations)
              : static_cast<KDL_RELATION*>(doc_info.relation_head);
}

KDL_RELATION* session_head() { return static_cast<KDL_RELATION*>(doc_info.relation_head); }

void unlink(KDL_TABSET_LIST* list, KDL_RELATION* r) {
  if (r->prev) r->prev->next = r->next;
  if (r->next) r->next->prev = r->prev;
  // Only the session chain has a tail pointer to keep up; a page list has just its head.
  if (list) {
    if (list->relations == r) list->relations = r->next;
  } else {
    if (doc_info.relation_head == r) doc_info.relation_head = r->next;
    if (doc_info.relation_tail == r) doc_info.relation_tail = r->prev;
  }
  r->next = r->prev = nullptr;
}

void push_head(KDL_TABSET_LIST* list, KDL_RELATION* r) {
  r->prev = nullptr;
  r->next = head_of(list);
  if (r->next) r->next->prev = r;
  if (list) {
    list->relations = r;
  } else {
    doc_info.relation_head = r;
    if (!doc_info.relation_tail) doc_info.relation_tail = r;
  }
}

bool in_session(const KDL_RELATION* r) {
  for (const KDL_RELATION* s = session_head(); s; s = s->next)
    if (s == r) return true;
  return false;
}

bool holds_tpd(const KDL_RELATION* r, const KDL_TPD* t) {
  for (int i = 0; i < r->ntpds; ++i)
    if (r->tpds[i] == t) return true;
  return false;
}

bool holds_set(const KDL_RELATION* r, const KDL_TABSET* s) {
  for (int i = 0; i < r->nsets; ++i)
    if (r->sets[i] == s) return true;
  return false;
}

// A null, a duplicate or a full array is passed over in silence. Callers that must not lose a
// descriptor ask fa_rel_merge_fits first.
void add_tpd(KDL_RELATION* r, KDL_TPD* t) {
  if (t && !holds_tpd(r, t) && r->ntpds < FA_REL_TPDS) r->tpds[r->ntpds++] = t;
}

void add_set(KDL_RELATION* r, KDL_TABSET* s) {
  if (s && !holds_set(r, s) && r->nsets < FA_REL_SETS) r->sets[r->nsets++] = s;
}

void columns_of_tpd(KDL_RELATION* r, const KDL_TPD* t) {
  r->ncols = 0;
  for (int k = 0; k < t->count && k < FA_TAB_STOPS; ++k) {
    const KDL_TABSTOP* s = t->stops[k];
    // A missing stop still takes up a column, with both edges 0, so column and stop indexes stay
    // in step.
    r->lfedge[r->ncols] = s ? s->lfcol : 0;
    r->rtedge[r->ncols] = s ? s->rtcol : 0;
    r->ncols++;
  }
}

int16_t clamp16(int32_t v) { return int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

// Widths and distances are worked out in 32 bits; clamping before the narrowing keeps 40000 at
// 32767 instead of letting it turn negative.
int16_t interp(int32_t p, int a, int b, int n) { return fa_interpolate(clamp16(p), int16_t(a), int16_t(b), int16_t(n)); }

// Walks the overlapping column pairs of a and b (the walk of the two
// column rules) and calls f with each pair of indexes.
template <typename F>
void overlapping_pairs(const KDL_RELATION* a, const KDL_RELATION* b, F f) {
  // Expects both column lists in ascending order, as each inner walk stops at the first column
  // that no longer overlaps. Columns that only touch do not count: 10-50 against 0-10, 20-30 and
  // 40-60 pairs with the last two.
  for (int i = 0; i < a->ncols; ++i) {
    int j = 0;
    while (j < b->ncols && b->rtedge[j] <= a->lfedge[i]) ++j;
    for (; j < b->ncols; ++j) {
      if (!(b->lfedge[j] < a->rtedge[i] && b->rtedge[j] > a->lfedge[i])) break;
      f(i, j);
    }
  }
}

int dont_span_half(const KDL_RELATION* a, const KDL_RELATION* b) {
  int fall = 0;
  for (int i = 0; i < a->ncols; ++i) {
    int j = 0;
    while (j < b->ncols && b->rtedge[j] < a->lfedge[i]) ++j;
    // Without a further column in b there is nothing left to span, and columns of a further right
    // cannot find one either.
    if (j + 1 >= b->ncols) break;
    if (b->lfedge[j + 1] < a->rtedge[i]) {
      const int32_t overlap = int32_t(a->rtedge[i]) - b->lfedge[j + 1];
      const int32_t w = int32_t(b->rtedge[j + 1]) - b->lfedge[j + 1];
      // Reaching into b's next column costs 1, or 2 if more than half of that column is covered. A
      // column 0-100 against 0-40 and 50-90 covers 50 of a width of 40 and costs 2.
      fall += 2 * overlap > w ? 2 : 1;
    }
  }
  return fall;
}

struct Rule {
  int (*rule)(const KDL_RELATION*, const KDL_RELATION*);
  int weight;
  const char* name;
};
// The weights add up to 6, so rules scoring 100 each would give 600. Merging in fa_rel_build needs
// more than 350, which the two rules of weight 2 pass only with near-full scores.
constexpr Rule kRules[] = {
    {fa_rel_columns_align, 2, "columns_align"},
    {fa_rel_columns_overlap, 1, "columns_overlap"},
    {fa_rel_columns_dont_span, 1, "columns_dont_span"},
    {fa_rel_tables_adjacent, 2, "tables_adjacent"},
};

bool holds_page_local(const KDL_RELATION* r) {
  for (int i = 0; i < r->ntpds; ++i)
    if (r->tpds[i] && r->tpds[i]->compid <= 0) return true;
  return false;
}

const KDL_TPD* last_permanent(const KDL_RELATION* r) {
  for (int i = r->ntpds - 1; i >= 0; --i)
    if (r->tpds[i] && r->tpds[i]->compid > 0) return r->tpds[i];
  return nullptr;
}

KDL_RELATION* find_in(KDL_TABSET_LIST* list, const KDL_TPD* t) { return fa_rel_find(head_of(list), t); }

// The relation of the list holding the tab set among its rows.
KDL_RELATION* holding_set(KDL_TABSET_LIST* list, const KDL_TABSET* s) {
  for (KDL_RELATION* r = head_of(list); r; r = r->next)
    if (holds_set(r, s)) return r;
  return nullptr;
}

void drop_tpd_in(KDL_TABSET_LIST* list, KDL_TPD* t, int mode) {
  KDL_RELATION* r = find_in(list, t);
  if (!r) return;
  // Mode 1 drops the descriptor whatever its use. Other modes keep it while more than one row uses
  // it; the row being dropped is still among them and accounts for one.
  if (mode != 1) {
    int uses = 0;
    for (int i = 0; i < r->nsets; ++i) uses += r->sets[i]->descriptor == t;
    if (uses > 1) return;
  }
  for (int i = 0; i < r->ntpds; ++i) {
    if (r->tpds[i] != t) continue;
    memmove(&r->tpds[i], &r->tpds[i + 1], sizeof(r->tpds[0]) * size_t(r->ntpds - i - 1));
    r->tpds[--r->ntpds] = nullptr;
    break;
  }
  // A page relation stays linked only as long as one of its remaining descriptors is in a session
  // relation.
  if (r->linked) {
    bool tied = false;
    for (int i = 0; i < r->ntpds && !tied; ++i) tied = fa_rel_session_of(r->tpds[i]) != nullptr;
    if (!tied) r->linked = 0;
  }
}

void remove_set(KDL_RELATION* r, const KDL_TABSET* s) {
  for (int i = 0; i < r->nsets; ++i) {
    if (r->sets[i] != s) continue;
    // Closes the gap, so the array stays packed and in order; the freed last entry is cleared.
    memmove(&r->sets[i], &r->sets[i + 1], sizeof(r->sets[0]) * size_t(r->nsets - i - 1));
    r->sets[--r->nsets] = nullptr;
    return;
  }
}

// Takes out every occurrence, since a replaced descriptor can stand in a relation twice. Columns
// stay as they are until a rebuild.
void remove_tpd_all(KDL_RELATION* r, const KDL_TPD* t) {
  int k = 0;
  for (int i = 0; i < r->ntpds; ++i)
    if (r->tpds[i] != t) r->tpds[k++] = r->tpds[i];
  for (int i = k; i < r->ntpds; ++i) r->tpds[i] = nullptr;
  r->ntpds = uint16_t(k);
}

void list_free(KDL_TABSET_LIST* list) {
  while (KDL_RELATION* r = head_of(list)) fa_rel_remove(list, r);
}

}  // namespace

// ---------------------------------------------------------------------------
// Building
// ---------------------------------------------------------------------------

KDL_RELATION* fa_rel_new(void) { return static_cast<KDL_RELATION*>(fa_alloc(sizeof(KDL_RELATION))); }

// Frees the relation alone; its descriptors and rows belong to others.
void fa_rel_remove(KDL_TABSET_LIST* list, KDL_RELATION* r) {
  if (!r) return;
  unlink(list, r);
  mem_free(r);
}

void fa_rel_candidates(KDL_TABSET_LIST* list) {
  fa_rel_current = list;
  // Walking backwards undoes the reversal of push_head, so the relations end up in the order of
  // the tab sets. Sets with a permanent descriptor, or none, get no relation.
  for (int i = list->count - 1; i >= 0; --i) {
    KDL_TABSET* s = list->sets[i];
    KDL_TPD* d = s->descriptor;
    if (!d || d->compid > 0) continue;
    KDL_RELATION* r = fa_rel_new();
    if (!r) return;
    r->owner = list;
    r->tpds[r->ntpds++] = d;
    r->sets[r->nsets++] = s;
    columns_of_tpd(r, d);
    push_head(list, r);
  }
}

int fa_rel_compatible(const KDL_RELATION* a, const KDL_RELATION* b) {
  // A linked relation is already tied to a session table and takes part in no further merging on
  // the page.
  if (a->linked || b->linked) return 0;
  if (!holds_page_local(a) && !holds_page_local(b)) return 0;
  const KDL_TPD* pa = last_permanent(a);
  const KDL_TPD* pb = last_permanent(b);
  // Two permanent descriptors may meet only if they are in the same session relation, or both in
  // none. Otherwise the merge would join two tables the session keeps apart.
  if (pa && pb && fa_rel_session_of(pa) != fa_rel_session_of(pb)) return 0;
  return 1;
}

int fa_rel_columns_align(const KDL_RELATION* a, const KDL_RELATION* b) {
  int32_t sum = 0, pairs = 0;
  overlapping_pairs(a, b, [&](int i, int j) {
    const int s1 = interp(std::abs(int32_t(a->lfedge[i]) - b->lfedge[j]), 50, 0, 100);
    const int s2 = interp(std::abs(int32_t(a->rtedge[i]) - b->rtedge[j]), 50, 0, 100);
    // A pair whose edges both fit well earns 50 extra, which can lift the average over the scale:
    // scores of 80 and 80 make 210, halved 105, and the result is cut to 100.
    sum += s1 + s2 + (s1 + s2 > 150 ? 50 : 0);
    ++pairs;
  });
  if (!pairs) return 0;
  const int32_t v = sum / (2 * pairs);
  return v > 100 ? 100 : int(v);
}

int fa_rel_columns_overlap(const KDL_RELATION* a, const KDL_RELATION* b) {
  int32_t sum = 0, pairs = 0;
  overlapping_pairs(a, b, [&](int i, int j) {
    const int32_t lo = a->lfedge[i] > b->lfedge[j] ? a->lfedge[i] : b->lfedge[j];
    const int32_t hi = a->rtedge[i] < b->rtedge[j] ? a->rtedge[i] : b->rtedge[j];
    const int32_t wa = int32_t(a->rtedge[i]) - a->lfedge[i], wb = int32_t(b->rtedge[j]) - b->lfedge[j];
    // The overlap is set against the narrower column, so a small column lying wholly inside a wide
    // one counts as complete.
    sum += interp(hi - lo, 0, wa < wb ? wa : wb, 100);
    ++pairs;
  });
  return pairs ? int(sum / pairs) : 0;
}

int fa_rel_columns_dont_span(const KDL_RELATION* a, const KDL_RELATION* b) {
  const int total = a->ncols + b->ncols;
  // Both directions are charged. One column 0-100 against 0-40 and 50-90 leaves 1 of 3: it costs 2
  // one way and nothing the other.
  const int p = total - dont_span_half(a, b) - dont_span_half(b, a);
  return interp(p, 0, total, 100);
}

int fa_rel_tables_adjacent(const KDL_RELATION* a, const KDL_RELATION* b) {
  // Session relations have given up their rows, so there are no line numbers to compare.
  if (in_session(a) || in_session(b)) return 0;
  int32_t d = 10;
  for (int i = 0; i < a->nsets; ++i)
    for (int j = 0; j < b->nsets; ++j) {
      const KDL_TABSET* ta = a->sets[i];
      const KDL_TABSET* tb = b->sets[j];
      const int32_t d1 = std::abs(int32_t(ta->last->line_number) - tb->first->line_number);
      const int32_t d2 = std::abs(int32_t(ta->first->line_number) - tb->last->line_number);
      if (d1 < d) d = d1;
      if (d2 < d) d = d2;
    }
  return interp(d, 10, 1, 100);
}

int fa_rel_similarity(const KDL_RELATION* a, const KDL_RELATION* b) {
  if (!a || !b) return 0;
  // A score of 0 keeps fa_rel_build from merging a pair that could overrun the arrays, even when
  // some entries are shared.
  if (a->ncols + b->ncols >= FA_REL_COLS || a->ntpds + b->ntpds >= FA_REL_TPDS ||
      a->nsets + b->nsets >= FA_REL_SETS)
    return 0;
  int sum = 0;
  for (const Rule& r : kRules) sum += r.weight * r.rule(a, b);
  return sum;
}

int fa_rel_merge_fits(const KDL_RELATION* into, const KDL_RELATION* from) {
  int tpds = into->ntpds, sets = into->nsets;
  for (int i = 0; i < from->ntpds; ++i) tpds += !holds_tpd(into, from->tpds[i]);
  for (int i = 0; i < from->nsets; ++i) sets += !holds_set(into, from->sets[i]);
  // Columns are added up in full because the sweep may keep all of them apart, while descriptors
  // and rows already in into take no extra space.
  return into->ncols + from->ncols <= FA_REL_COLS && tpds <= FA_REL_TPDS && sets <= FA_REL_SETS;
}

// Sweeps both column lists from left to right, writing the joined columns to outl and outr, then
// adds from's descriptors and rows to into. The caller still owns from and has to dispose of it.
void fa_rel_merge(KDL_RELATION* into, KDL_RELATION* from, int resplit) {
  int16_t outl[FA_REL_COLS], outr[FA_REL_COLS];
  int k = 0;
  int ia = 0, ib = 0;
  // pa and pb say that the left part of the current column of into or from has already been
  // written. sa and sb remember that this happened at all.
  bool pa = false, pb = false, sa = false, sb = false;
  auto put = [&](int16_t l, int16_t r) {
    if (k < FA_REL_COLS) outl[k] = l, outr[k] = r;
    ++k;
  };
  while (ia < into->ncols && ib < from->ncols) {
    if (pa) sa = true;
    if (pb) sb = true;
    // X is the column that starts further left, Y the other; on a tie from goes first.
    const bool x_from = from->lfedge[ib] <= into->lfedge[ia];
    const KDL_RELATION* X = x_from ? from : into;
    const KDL_RELATION* Y = x_from ? into : from;
    int& ix = x_from ? ib : ia;
    int& iy = x_from ? ia : ib;
    bool& px = x_from ? pb : pa;
    bool& py = x_from ? pa : pb;
    const int16_t xl = X->lfedge[ix], xr = X->rtedge[ix], yl = Y->lfedge[iy], yr = Y->rtedge[iy];
    // At the last column there is no next column to reach into.
    const bool x_next = ix + 1 < X->ncols, y_next = iy + 1 < Y->ncols;
    // X ends before Y begins, so it stands alone.
    if (xr < yl) {
      put(xl, xr);
      ++ix;
    } else if (xr < yr) {
      // A pending column continues at Y's left edge, because what lies left of it is already
      // written.
      const int16_t left = px ? yl : xl;
      px = false;
      // Y also reaches X's next column, so it is cut rather than allowed to join the two.
      // Otherwise both columns become one, up to Y's right edge.
      if (x_next && yr > X->lfedge[ix + 1]) {
        py = true;
        put(left, xr);
        ++ix;
      } else {
        put(left, yr);
        ++ix, ++iy;
      }
    } else {
      const int16_t left = px ? yl : xl;
      px = false;
      // The mirror case, X reaching two columns of Y. X 0-100 over Y 10-40 and 50-90 first gives
      // 0-40, leaves X pending, and then gives 50-100.
      if (y_next && xr > Y->lfedge[iy + 1]) {
        put(left, yr);
        ++iy;
        px = true;
      } else {
        put(left, xr);
        ++ix, ++iy;
      }
    }
  }
  for (; ia < into->ncols; ++ia) put(into->lfedge[ia], into->rtedge[ia]);
  for (; ib < from->ncols; ++ib) put(from->lfedge[ib], from->rtedge[ib]);
  if (k > FA_REL_COLS) k = FA_REL_COLS;
  // into's edges are replaced only now, since the sweep was still reading them.
  memcpy(into->lfedge, outl, sizeof(outl[0]) * size_t(k));
  memcpy(into->rtedge, outr, sizeof(outr[0]) * size_t(k));
  into->ncols = uint16_t(k);
  for (int i = 0; i < from->ntpds; ++i) add_tpd(into, from->tpds[i]);
  for (int i = 0; i < from->nsets; ++i) add_set(into, from->sets[i]);
  into->linked = int16_t(into->linked || from->linked);
  // A cut column means that some row spans several columns. Rebuilding from the single descriptors
  // then settles the columns without depending on the order of merges.
  if ((sa || sb) && resplit) fa_rel_rebuild(into, 1);
}

// Derives r's columns afresh: one temporary relation for each descriptor, folded together and
// copied back over r. The address of r stays the same, so pointers to it remain valid. With keep,
// r's present columns join the fold too.
void fa_rel_rebuild(KDL_RELATION* r, int keep) {
  if (!r) return;
  KDL_RELATION* temp = nullptr;
  auto push = [&](KDL_RELATION* n) {
    n->next = temp;
    n->prev = nullptr;
    temp = n;
  };
  for (int i = 0; i < r->ntpds; ++i) {
    KDL_TPD* t = r->tpds[i];
    KDL_RELATION* n = fa_rel_new();
    if (!n) break;
    n->owner = r->owner;
    // The link state is handed to the pieces, as the merged result overwrites r's.
    n->linked = r->linked;
    n->tpds[n->ntpds++] = t;
    columns_of_tpd(n, t);
    for (int j = 0; j < r->nsets; ++j)
      if (r->sets[j]->descriptor == t) n->sets[n->nsets++] = r->sets[j];
    push(n);
  }
  if (keep) {
    KDL_RELATION* c = fa_rel_new();
    if (c) {
      *c = *r;
      // Pushed last, the copy of r is at the head and becomes the base into which the others are
      // folded.
      push(c);
    }
  }
  if (!temp) {
    // No descriptor left: no columns either.
    r->ncols = 0;
    return;
  }
  // Rows whose descriptor is in none of r's descriptors stay with r.
  KDL_TABSET* orphans[FA_REL_SETS];
  // These rows would be lost in the fold, where rows come along only with their descriptor. They
  // are collected now, before r is overwritten, and added back at the end.
  int norphans = 0;
  for (int j = 0; j < r->nsets; ++j)
    if (!holds_tpd(r, r->sets[j]->descriptor)) orphans[norphans++] = r->sets[j];
  while (KDL_RELATION* second = temp->next) {
    if (fa_rel_merge_fits(temp, second)) {
      // With keep no further rebuild is allowed. A merge that resplits calls back with keep set,
      // so the recursion ends at that level.
      fa_rel_merge(temp, second, keep ? 0 : 1);
    } else {
      // Past a limit the columns stay as they are; the rows and
      // descriptors that fit still join.
      for (int i = 0; i < second->ntpds; ++i) add_tpd(temp, second->tpds[i]);
      for (int i = 0; i < second->nsets; ++i) add_set(temp, second->sets[i]);
    }
    temp->next = second->next;
    mem_free(second);
  }
  for (int j = 0; j < norphans; ++j) add_set(temp, orphans[j]);
  // The copy also brings temp's links and owner, so r's place in its own list is put aside and
  // restored.
  KDL_RELATION* next = r->next;
  KDL_RELATION* prev = r->prev;
  KDL_TABSET_LIST* owner = r->owner;
  *r = *temp;
  r->next = next;
  r->prev = prev;
  r->owner = owner;
  mem_free(temp);
}

// Starts with one relation per page-local tab set and merges the best-scoring compatible pair
// until no score is above 350. The session is not changed here.
void fa_rel_build(KDL_TABSET_LIST* list) {
  if (!list || list->count <= 0) return;
  fa_rel_candidates(list);
  enum { kMax = 128 };
  KDL_RELATION* by[kMax];
  int n = 0;
  // Relations beyond the first 128 stay in the list unmerged.
  for (KDL_RELATION* r = head_of(list); r && n < kMax; r = r->next) by[n++] = r;
  // A packed triangle holding each pair with i below j at j*(j+1)/2+i; the pair 1, 3 is at 7.
  int16_t score[kMax * (kMax + 1) / 2] = {};
  int absorbed = -1;
  for (bool first = true;; first = false) {
    int best = 0, bi = -1, bj = -1;
    for (int i = 0; i < n; ++i) {
      if (!by[i]) continue;
      for (int j = i + 1; j < n; ++j) {
        if (!by[j] || !fa_rel_compatible(by[i], by[j])) continue;
        int16_t& e = score[j * (j + 1) / 2 + i];
        // After the first round only pairs with the relation that just grew are scored again; the
        // others still have their stored value.
        if (first || i == absorbed || j == absorbed) e = int16_t(fa_rel_similarity(by[i], by[j]));
        // On equal scores the earlier pair stays ahead.
        if (e > best) best = e, bi = i, bj = j;
      }
    }
    if (best <= 350) break;
    // by[bi] keeps its address even if the merge rebuilds it, so the table of pointers remains
    // valid.
    fa_rel_merge(by[bi], by[bj], 1);
    fa_rel_remove(list, by[bj]);
    by[bj] = nullptr;
    absorbed = bi;
  }
}

// ---------------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------------

KDL_RELATION* fa_rel_find(KDL_RELATION* first, const KDL_TPD* tpd) {
  for (KDL_RELATION* r = first; r; r = r->next)
    if (holds_tpd(r, tpd)) return r;
  return nullptr;
}

KDL_RELATION* fa_rel_of_tpd(const KDL_TPD* tpd) {
  return fa_rel_current ? find_in(fa_rel_current, tpd) : nullptr;
}

KDL_RELATION* fa_rel_session_of(const KDL_TPD* tpd) { return tpd ? fa_rel_find(session_head(), tpd) : nullptr; }

KDL_RELATION* fa_rel_of_tabset(const KDL_TABSET* set) {
  if (!set || !set->first || !set->first->region) return nullptr;
  KDL_TABSET_LIST* list = set->first->region->tab_descriptors;
  if (!list) return nullptr;
  // A relation holding only this one row makes no table, so the answer is null and no search
  // follows.
  if (KDL_RELATION* r = holding_set(list, set)) return r->nsets > 1 ? r : nullptr;
  // A stand-alone relation made from the row's own stops, scored against the list with the same
  // limit of 350 as fa_rel_build. It is never linked in and is freed before returning.
  KDL_RELATION* t = fa_rel_new();
  if (!t) return nullptr;
  t->owner = list;
  t->sets[t->nsets++] = const_cast<KDL_TABSET*>(set);
  for (int k = 0; k < set->count && k < FA_TAB_STOPS; ++k) {
    t->lfedge[t->ncols] = set->stops[k].left;
    t->rtedge[t->ncols++] = set->stops[k].right;
  }
  KDL_RELATION* best = nullptr;
  int best_score = 350;
  for (KDL_RELATION* r = head_of(list); r; r = r->next) {
    const int s = fa_rel_similarity(r, t);
    if (s > best_score) best = r, best_score = s;
  }
  mem_free(t);
  return best;
}

// ---------------------------------------------------------------------------
// Changes
// ---------------------------------------------------------------------------

void fa_rel_drop_tpd(KDL_TPD* tpd, int mode) {
  if (fa_rel_current) drop_tpd_in(fa_rel_current, tpd, mode);
}

void fa_rel_dedup(KDL_RELATION* r) {
  if (!r) return;
  // The last occurrence survives: A, B, A becomes B, A.
  for (int i = 0; i < r->ntpds; ++i)
    for (int j = i + 1; j < r->ntpds; ++j) {
      if (r->tpds[j] != r->tpds[i]) continue;
      // Drops the first occurrence; the scan of j starts again after i.
      memmove(&r->tpds[i], &r->tpds[i + 1], sizeof(r->tpds[0]) * size_t(r->ntpds - i - 1));
      r->tpds[--r->ntpds] = nullptr;
      j = i;
    }
}

// Can leave to in the relation twice; fa_tabsets_settle follows up with fa_rel_dedup.
void fa_rel_replace_tpd(KDL_RELATION* r, const KDL_TPD* from, KDL_TPD* to) {
  if (!r) return;
  for (int i = 0; i < r->ntpds; ++i)
    if (r->tpds[i] == from) r->tpds[i] = to;
}

KDL_RELATION* fa_rel_drop_tabset(KDL_TABSET* set) {
  if (!set || !set->first || !set->first->region) return nullptr;
  KDL_TABSET_LIST* list = set->first->region->tab_descriptors;
  if (!list) return nullptr;
  KDL_RELATION* r = set->descriptor ? find_in(list, set->descriptor) : nullptr;
  // Must come before the row is removed, because drop_tpd_in counts this row among the users of
  // the descriptor.
  if (r) drop_tpd_in(list, set->descriptor, 2);
  // The row also leaves a relation that holds it under another descriptor.
  if (KDL_RELATION* h = holding_set(list, set); h && h != r) {
    remove_set(h, set);
    if (!r) r = h;
  }
  if (!r) return nullptr;
  remove_set(r, set);
  // A relation without rows is freed, and null tells the caller that nothing is left to rebuild.
  if (r->nsets == 0) {
    fa_rel_remove(list, r);
    return nullptr;
  }
  return r;
}

// ---------------------------------------------------------------------------
// Settling and the session
// ---------------------------------------------------------------------------

KDL_TPD* fa_tpd_find_for(KDL_TABSET_LIST* list, KDL_TPD* t) {
  // Looks for a permanent descriptor to stand in for t, from near to far: the page's own rows,
  // then session relations already tied to t's relation, then all permanent descriptors. Null
  // means that t should become permanent itself.
  KDL_RELATION* r0 = find_in(list, t);
  bool ok = true;
  for (int i = 0; i < list->count; ++i) {
    KDL_TPD* c = list->sets[i]->descriptor;
    if (!c || c->compid <= 0) continue;
    KDL_RELATION* rc = find_in(list, c);
    if (fa_tpd_same(c, t)) {
      // An equal descriptor in t's own relation can be used at once. One in another relation shows
      // that the same stops serve a different table, which rules out the wide search further down.
      if (rc == r0) return c;
      if (rc) ok = false;
    }
  }
  if (r0)
    for (int i = 0; i < r0->ntpds; ++i) {
      KDL_RELATION* s = fa_rel_session_of(r0->tpds[i]);
      if (!s) continue;
      for (int j = 0; j < s->ntpds; ++j)
        if (fa_tpd_same(t, s->tpds[j])) return s->tpds[j];
    }
  if (!ok) return nullptr;
  KDL_TPD* p = fa_tpd_find_permanent(t);
  if (!p) return nullptr;
  KDL_RELATION* s = fa_rel_session_of(p);
  // In no session relation, p brings no table along and can be shared freely.
  if (!s) return p;
  // A descriptor in no relation of the page cannot tie a table to s.
  if (!r0) return nullptr;
  for (int i = 0; i < s->ntpds; ++i)
    for (KDL_RELATION* r = head_of(list); r; r = r->next)
      if (r != r0 && holds_tpd(r, s->tpds[i])) return nullptr;
  // The adjacency rule gives nothing for a session relation, so 150 has to come from the three
  // column rules. Success ties the tables: the link makes fa_rel_to_session merge r0 into s.
  if (fa_rel_similarity(s, r0) > 150) {
    r0->linked = 1;
    return p;
  }
  return nullptr;
}

void fa_tabsets_settle(KDL_TABSET_LIST* list) {
  if (!list) return;
  fa_rel_current = list;
  for (int i = 0; i < list->count; ++i) {
    KDL_TABSET* set = list->sets[i];
    KDL_TPD* t = set->descriptor;
    if (!t || t->compid > 0) continue;
    KDL_TPD* p = fa_tpd_find_for(list, t);
    if (!p) {
      // Nothing matches, so t itself turns permanent and the row keeps its pointer.
      fa_tpd_promote(t);
      continue;
    }
    // Row and relation are moved over to p before t is destroyed, and r is looked up while it
    // still holds t.
    set->descriptor = p;
    KDL_RELATION* r = find_in(list, t);
    fa_rel_replace_tpd(r, t, p);
    fa_tpd_merge_destroy(t, p);
    // p may have been in the relation already. With the duplicate gone, the columns are derived
    // anew from the descriptors alone.
    fa_rel_dedup(r);
    fa_rel_rebuild(r, 0);
    if (KDL_RELATION* s = fa_rel_session_of(p)) fa_rel_rebuild(s, 0);
  }
}

void fa_rel_to_session(KDL_DOC_REGION* region) {
  KDL_TABSET_LIST* list = region ? region->tab_descriptors : nullptr;
  if (!list) return;
  while (KDL_RELATION* r = head_of(list)) {
    // Taking the head off each time drives the loop; every path below either frees r or gives it
    // to the session.
    unlink(list, r);
    // Tab sets belong to the page, so a session relation must not point at them.
    r->nsets = 0;
    memset(r->sets, 0, sizeof r->sets);
    // Only permanent descriptors outlive the page.
    for (int i = r->ntpds - 1; i >= 0; --i)
      if (!r->tpds[i] || r->tpds[i]->compid <= 0) remove_tpd_all(r, r->tpds[i]);
    KDL_RELATION* s = nullptr;
    if (r->linked)
      for (int i = 0; i < r->ntpds && !s; ++i) s = fa_rel_session_of(r->tpds[i]);
    // The link was decided while settling; any descriptor found in a session relation leads to the
    // table to join.
    if (s && fa_rel_merge_fits(s, r)) {
      fa_rel_merge(s, r, 1);
      mem_free(r);
      continue;
    }
    // Unlinked, or a merge past a limit: the table stays a relation of its own.
    if (s) {
      // A descriptor should be in one session relation only, because lookups return the first
      // holder. Those that s already has are taken out, and r survives only if some remain.
      for (int i = 0; i < s->ntpds; ++i) remove_tpd_all(r, s->tpds[i]);
      if (r->ntpds == 0) {
        mem_free(r);
        continue;
      }
      r->linked = 0;
    }
    if (r->ntpds == 0) {
      mem_free(r);
      continue;
    }
    r->owner = nullptr;
    push_head(nullptr, r);
  }
}

void fa_relation_list_free(void) {
  list_free(nullptr);
  doc_info.relation_head = doc_info.relation_tail = nullptr;
}

// ---------------------------------------------------------------------------
// Hygiene
// ---------------------------------------------------------------------------

void fa_rel_list_release(KDL_TABSET_LIST* list) {
  // Meant for a list about to go away: all its relations are freed, then the current-list pointer
  // is dropped if it refers to this list.
  if (!list) return;
  list_free(list);
  if (fa_rel_current == list) fa_rel_current = nullptr;
}

void fa_rel_forget_tabset(KDL_TABSET_LIST* list, const KDL_TABSET* set) {
  if (!list || !set) return;
  // Only a page-local descriptor goes away with its row; a permanent one may stay in the relation.
  const KDL_TPD* d = set->descriptor && set->descriptor->compid <= 0 ? set->descriptor : nullptr;
  for (KDL_RELATION* r = head_of(list); r;) {
    // The successor is read first because r may be freed in this step.
    KDL_RELATION* next = r->next;
    remove_set(r, set);
    if (d) remove_tpd_all(r, d);
    if (r->nsets == 0 && r->ntpds == 0) fa_rel_remove(list, r);
    r = next;
  }
}

void fa_rel_forget_tpd(const KDL_TPD* tpd) {
  if (!tpd) return;
  // Clears the pointer from the session, from every region's list and from the current list, which
  // need not belong to a region. A second visit to the same list finds nothing left to remove.
  for (KDL_RELATION* r = session_head(); r; r = r->next) remove_tpd_all(r, tpd);
  for (KDL_DOC_REGION* g = doc_page ? doc_page->first_region : nullptr; g; g = g->next)
    if (g->tab_descriptors)
      for (KDL_RELATION* r = head_of(g->tab_descriptors); r; r = r->next) remove_tpd_all(r, tpd);
  if (fa_rel_current)
    for (KDL_RELATION* r = head_of(fa_rel_current); r; r = r->next) remove_tpd_all(r, tpd);
}
