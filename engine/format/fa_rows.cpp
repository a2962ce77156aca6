// fa_rows.cpp: rows of tables: unifying the rows of a relation into one
// stop structure, and the one-line row pass that turns one-line paragraphs
// laid out like table rows into one-line tab sets.
//
// Folding: the rows' stops are merged column by column; two stops are one
// column when their left or their right edges lie within one character
// cell (four quarter cells of the row's first line's font), or when they
// overlap; a stop of no column is inserted in order. A line fits the
// unified structure when the text under each stop lies within the stop
// (one cell of tolerance) and fits the stop's type (misfit below 50).
#include <format/channels.h>

#include <core/mem.h>
#include <core/values.h>

#include <cstdlib>
#include <cstring>

namespace {

bool cancelled() { return (uint32_t(eng_status_get(STATUS_STATE)) & STATE_PAGE_TEXT) != 0; }

// A line whose own font is not valid is measured with font 0, so every width taken from a line has
// a usable font.
int font_of_line(const KDL_DOC_LINE* l) { return fa_font_valid(l->line_font) ? l->line_font : 0; }

int16_t cell(const KDL_DOC_LINE* l) { return fa_quarter_cells_to_len(4, font_of_line(l)); }

// Both ends count: a line whose number equals that of a set's first or last line is covered.
// fa_rel_unify_rows asks this so that it does not claim a line that already belongs to a tab set.
bool covered(const KDL_TABSET_LIST* list, const KDL_DOC_LINE* l) {
  for (int i = 0; i < list->count; ++i)
    if (list->sets[i]->first->line_number <= l->line_number && l->line_number <= list->sets[i]->last->line_number)
      return true;
  return false;
}

// The rows of r in line order.
int rows_of(const KDL_RELATION* r, KDL_TABSET** rows) {
  // Insertion sort on the number of each row's first line, because r->sets is not assumed to be in
  // line order. The caller's array must have room for r->nsets entries; both callers give it
  // FA_REL_SETS.
  int n = 0;
  for (int i = 0; i < r->nsets; ++i) {
    int at = n++;
    while (at > 0 && rows[at - 1]->first->line_number > r->sets[i]->first->line_number) rows[at] = rows[at - 1], --at;
    rows[at] = r->sets[i];
  }
  return n;
}

// Expects u's stops ordered from left to right and keeps them so. With columns 100-200 and 300-400
// and a tolerance of 10, a stop 220-280 passes the first column, touches neither and goes in at
// index 1. When u already holds FA_TAB_STOPS columns, a stop that matches none is left out.
void fold_stop(KDL_TABSET* u, const KDL_TABSET_STOP& s, int16_t tol) {
  int k = 0;
  while (k < u->count && u->stops[k].right < s.left &&
         !(std::abs(u->stops[k].left - s.left) <= tol || std::abs(u->stops[k].right - s.right) <= tol))
    ++k;
  // The loop also halts at the first column that lies wholly to the right of s, so the match is
  // tested again here. Edges that just meet count as a match: 200-250 joins 100-200.
  if (k < u->count && (u->stops[k].left < s.right || std::abs(u->stops[k].left - s.left) <= tol ||
                       std::abs(u->stops[k].right - s.right) <= tol)) {
    // A match only widens the column. Its type, flags and leader stay those of the stop that
    // opened it.
    KDL_TABSET_STOP& t = u->stops[k];
    if (s.left < t.left) t.left = s.left;
    if (s.right > t.right) t.right = s.right;
  } else if (u->count < FA_TAB_STOPS) {
    memmove(&u->stops[k + 1], &u->stops[k], sizeof(u->stops[0]) * size_t(u->count - k));
    u->stops[k] = s;
    u->count++;
  }
  // Columns never overlap: overlapping neighbours become one.
  for (int i = 0; i + 1 < u->count;) {
    // Widening can run into the next column: with 100-200 and 210-300, a stop 190-250 makes the
    // first 100-250, and the two become 100-300. The index stays put after a merge, since the
    // wider column may now reach the one after it. Columns that only touch stay apart.
    if (u->stops[i].right > u->stops[i + 1].left) {
      if (u->stops[i + 1].right > u->stops[i].right) u->stops[i].right = u->stops[i + 1].right;
      memmove(&u->stops[i + 1], &u->stops[i + 2], sizeof(u->stops[0]) * size_t(u->count - i - 2));
      u->count--;
      continue;
    }
    ++i;
  }
}

// A new page-local descriptor for the tab set's present stops, the old
// one destroyed and replaced in r.
void rewrite(KDL_TABSET_LIST* list, KDL_TABSET* s, KDL_RELATION* r) {
  // The stops are measured afresh against this set's own lines before the descriptor is made from
  // them.
  for (int k = 0; k < s->count; ++k) fa_stop_evaluate(&s->stops[k], s->first, s->last->line_number);
  KDL_TPD* old = s->descriptor;
  s->descriptor = nullptr;
  fa_tabsets_give_tpd(list);
  s->flags |= 0x1;
  // The relation must point at the new descriptor before the old one is destroyed. Only
  // descriptors with a compid of 0 or less are destroyed here; the others live on.
  if (r && old) fa_rel_replace_tpd(r, old, s->descriptor);
  if (old && old->compid <= 0) fa_tpd_destroy(old);
}

}  // namespace

// Starts from a copy of the topmost row and folds the others in from top to bottom. Returns 0 when
// there are no rows or one of them cannot be classified; u may then be half filled and must not be
// used.
int fa_rel_fold_rows(const KDL_RELATION* r, KDL_TABSET* u) {
  KDL_TABSET* rows[FA_REL_SETS];
  const int n = rows_of(r, rows);
  if (n == 0 || fa_tabset_classify(rows[0]) == 0) return 0;
  *u = *rows[0];
  u->descriptor = nullptr;
  for (int i = 1; i < n; ++i) {
    const KDL_TABSET* t = rows[i];
    if (fa_tabset_classify(t) == 0) return 0;
    const int16_t tol = cell(t->first);
    for (int k = 0; k < t->count; ++k) fold_stop(u, t->stops[k], tol);
    if (t->left < u->left) u->left = t->left;
    if (t->right > u->right) u->right = t->right;
  }
  // The outermost columns are stretched to the widest row extents, so together they span all the
  // rows.
  if (u->count > 0) {
    if (u->stops[0].left > u->left) u->stops[0].left = u->left;
    if (u->stops[u->count - 1].right < u->right) u->stops[u->count - 1].right = u->right;
  }
  return 1;
}

int fa_tabset_line_fits(KDL_DOC_LINE* line, const KDL_TABSET* s) {
  const int16_t tol = cell(line);
  for (int k = 0; k < s->count; ++k) {
    const KDL_TABSET_STOP& st = s->stops[k];
    KDL_LINE_SPAN c;
    fa_line_span(&st, line, &c);
    // A stop with no text of this line under it cannot speak against the line, so rows with empty
    // cells still fit.
    if (c.first > c.last) continue;
    if (c.start_x < st.left - tol || c.end_x > st.right + tol) return 0;
    if (st.type >= FA_TAB_LEFT && st.type <= FA_TAB_CENTRE) {
      // Evaluation writes its result into the stop, so it works on a copy and the shared structure
      // in s stays as it was.
      KDL_TABSET_STOP t = st;
      fa_stop_evaluate_as(&t, line, st.type, line->line_number);
      if (t.misfit >= 50) return 0;
    }
  }
  return 1;
}

void fa_rel_unify_rows(KDL_TABSET_LIST* list) {
  if (!list) return;
  fa_rel_current = list;
  KDL_RELATION* rels[128];
  int nr = 0;
  // The relations are gathered first because the loop below pushes new ones onto the head of the
  // same list; those are not visited in this pass. At most 128 are handled.
  for (auto* r = static_cast<KDL_RELATION*>(list->relations); r && nr < 128; r = r->next) rels[nr++] = r;
  for (int ri = 0; ri < nr; ++ri) {
    KDL_RELATION* r = rels[ri];
    if (r->nsets <= 1) continue;
    KDL_TABSET u;
    if (!fa_rel_fold_rows(r, &u)) continue;
    KDL_TABSET* rows[FA_REL_SETS];
    const int n = rows_of(r, rows);
    bool fit = true;
    for (int i = 0; i < n && fit; ++i)
      for (KDL_DOC_LINE* l = rows[i]->first; l && l->line_number <= rows[i]->last->line_number && fit;
           l = fa_next_live(l))
        fit = fa_tabset_line_fits(l, &u);
    // All or nothing: one line that does not fit leaves every row with its own stops. The relation
    // is rebuilt in either case.
    if (fit) {
      for (int i = 0; i < n; ++i) {
        KDL_TABSET* s = rows[i];
        memcpy(s->stops, u.stops, sizeof u.stops);
        s->count = u.count;
        rewrite(list, s, r);
      }
      // Single lines between two rows join the table.
      for (int i = 0; i + 1 < n; ++i) {
        if (rows[i + 1]->first->line_number - rows[i]->last->line_number != 2) continue;
        KDL_DOC_LINE* l = fa_next_live(rows[i]->last);
        if (!l || l->line_number != rows[i]->last->line_number + 1 || covered(list, l)) continue;
        // Tested on each turn, because every line that joins uses up room in the relation and the
        // list.
        if (r->ntpds >= FA_REL_TPDS || r->nsets >= FA_REL_SETS || list->count >= FA_TABSETS) break;
        if (!fa_tabset_line_fits(l, &u)) continue;
        KDL_TABSET one = u;
        one.first = one.last = l;
        one.left = fa_lines_left(l, l->line_number);
        one.right = fa_lines_right(l, l->line_number);
        one.descriptor = nullptr;
        one.flags = 0;
        KDL_TABSET* stored = fa_tabset_store(&one, list);
        if (!stored) break;
        // No relation holds the new set yet, so none is passed. This must come before row->tpds is
        // filled, since it is what gives the set its descriptor.
        rewrite(list, stored, nullptr);
        KDL_RELATION* row = fa_rel_new();
        if (!row) break;
        row->owner = list;
        row->tpds[row->ntpds++] = stored->descriptor;
        row->sets[row->nsets++] = stored;
        for (int k = 0; k < stored->count; ++k) {
          row->lfedge[row->ncols] = stored->stops[k].left;
          row->rtedge[row->ncols++] = stored->stops[k].right;
        }
        if (fa_rel_merge_fits(r, row)) {
          // After the merge only the relation's shell is released; the tab set it named is kept.
          fa_rel_merge(r, row, 0);
          mem_free(row);
        } else {
          // Past a limit the row stays a table of its own.
          row->next = static_cast<KDL_RELATION*>(list->relations);
          if (row->next) row->next->prev = row;
          list->relations = row;
        }
      }
    }
    fa_rel_rebuild(r, 0);
  }
}

// ---------------------------------------------------------------------------
// The one-line row pass
// ---------------------------------------------------------------------------

namespace {

// An indent of -2 means not set, and the line extreme stands in for it. The width is never
// negative.
int16_t text_width(const KDL_DOC_REGION* g) {
  const int16_t l = g->least_indent_left != -2 ? g->least_indent_left : g->least_line_left;
  const int16_t r = g->greatest_right != -2 ? g->greatest_right : g->greatest_line_right;
  return int16_t(r > l ? r - l : 0);
}

bool tabular(const KDL_DOC_LINE* L) {
  const int32_t w = int32_t(L->right_x) - L->left_x;
  if (w <= 0 || !L->flagged_whites) return false;
  const int16_t t = fa_quarter_cells_to_len(10, font_of_line(L));
  int64_t sum = 0;
  int guard = 0;
  for (const KDL_DOC_WHITE* x = L->flagged_whites; x && guard < 4096; x = x->chain_link, ++guard) {
    const int32_t xw = int32_t(x->end) - x->start;
    if (xw <= t) continue;
    sum += xw;
    if (x != L->leading_tab_gap && xw * 100 / w > 5) return true;
  }
  return sum * 100 / w > 15;
}

KDL_TABSET one_line(KDL_DOC_LINE* L) {
  KDL_TABSET s{};
  s.first = s.last = L;
  s.left = fa_lines_left(L, L->line_number);
  s.right = fa_lines_right(L, L->line_number);
  return s;
}

KDL_TABSET_STOP stop(int16_t left, int16_t right, uint16_t flags, const uint8_t* leader) {
  KDL_TABSET_STOP t{};
  t.left = left;
  t.right = right;
  t.align_x = t.centre_x = -2;
  t.type = FA_TAB_LEFT;
  t.flags = flags;
  if (leader) t.leader[0] = leader[0], t.leader[1] = leader[1];
  return t;
}

}  // namespace

// Tries to read a line without wide gaps as a row of an existing relation. Short lines become a
// single stop; others are split at their inner gaps if most pieces are values. Returns nonzero
// only when a tab set was stored in out.
int fa_gap_row(KDL_PARA_ENTRY* e, KDL_TABSET_LIST* out) {
  KDL_DOC_LINE* L = e->first_line;
  const KDL_PARA* P = e->paras;
  const KDL_DOC_REGION* g = L->region;
  const int32_t W = text_width(g);
  const int32_t m = (int32_t(L->left_x) + L->right_x) / 2;
  const int16_t base = g->least_indent_left != -2 ? g->least_indent_left : g->least_line_left;
  // The region's coordinates are absolute: the text centre is its left plus W / 2.
  const bool centred_para = P && P->descriptor && P->descriptor->type == FA_CENTERED &&
                            4 * std::abs(int32_t(base) + W / 2 - m) < W;
  KDL_TABSET s = one_line(L);
  if (fa_words_overlapping(L, L->left_x, L->right_x) < 4 && !centred_para) {
    s.count = 1;
    s.stops[0] = stop(s.left, s.right, FA_WHITE_WIDE, nullptr);
    const KDL_RELATION* r = fa_rel_of_tabset(&s);
    // A lone short text counts as a row only when it starts to the right of the relation's first
    // column.
    if (!r || r->ncols == 0 || !(s.left > r->rtedge[0])) return 0;
    return fa_tabset_store(&s, out) != nullptr;
  }
  KDL_DOC_WHITE* whites[FA_TAB_STOPS + 1];
  int n = 0, c = (L->line_flags & FA_LINE_FIRST_VALUE) ? 1 : 0;
  KDL_DOC_WHITE* w = L->flagged_whites;
  if (w && w->position <= L->first_index) w = w->next;
  for (; w; w = w->next) {
    if (!(w->position > L->first_index && w->position < L->last_index)) continue;
    // n goes on counting past the end of the array, so that the test below can reject a line with
    // too many gaps.
    if (n < FA_TAB_STOPS + 1) whites[n] = w;
    ++n;
    if (w->flag_word & FA_WHITE_VALUE_AFTER) ++c;
  }
  // n gaps make n + 1 pieces, and more than half must be values: with 3 gaps, 3 of the 4 pieces.
  // The upper bound keeps n + 1 within FA_TAB_STOPS.
  if (!(2 * c > n + 1 && n >= 1 && n <= FA_TAB_STOPS - 1)) return 0;
  s.count = uint16_t(n + 1);
  s.stops[0] = stop(s.left, whites[0]->start, uint16_t(L->line_flags & 0x3), nullptr);
  for (int k = 1; k <= n; ++k) {
    const KDL_DOC_WHITE* x = whites[k - 1];
    const KDL_DOC_WHITE* nx = k < n ? whites[k] : nullptr;
    // Each later stop takes its flags and leader from the gap before it and runs up to the next
    // gap, or to the line's right edge.
    s.stops[k] = stop(x->end, nx ? nx->start : s.right, x->flag_word, x->leader_marks);
  }
  for (int k = 0; k < s.count; ++k) fa_stop_evaluate(&s.stops[k], L, L->line_number);
  if (!fa_rel_of_tabset(&s)) return 0;
  return fa_tabset_store(&s, out) != nullptr;
}

void fa_para_to_row(KDL_TABSET_LIST* out, KDL_DOC_LINE* L, KDL_PARA_ENTRY* prev, KDL_PARA_ENTRY* e) {
  KDL_DOC_REGION* g = L->region;
  fa_tabsets_give_tpd(out);
  fa_tabsets_to_region(out, g);
  L->line_flags |= DOC_LINE_SKIP;
  if (prev)
    prev->next = e->next;
  else
    g->paragraphs = e->next;
  // Cut off from its successors, so the list release below is handed this one entry alone.
  e->next = nullptr;
  // Fetched before the entry is released, because the count is still needed afterwards. A
  // descriptor with a positive compid loses one use here and goes when none is left.
  KDL_PPD* d = e->paras ? e->paras->descriptor : nullptr;
  const bool permanent = d && d->compid > 0;
  if (permanent && d->inst > 0) d->inst--;
  doc_para_list_free(e);
  if (permanent && d->inst == 0) fa_ppd_unlink_free(d);
}

void fa_one_line_rows(KDL_DOC_REGION* g) {
  if (!g || cancelled()) return;
  KDL_PARA_ENTRY* prev = nullptr;
  for (KDL_PARA_ENTRY* e = g->paragraphs; e;) {
    // Saved now because fa_para_to_row releases e. After a conversion prev stays where it is,
    // since the entry behind it has changed.
    KDL_PARA_ENTRY* next = e->next;
    KDL_PARA* P = e->paras;
    KDL_PPD* d = P ? P->descriptor : nullptr;
    KDL_DOC_LINE* L = e->first_line;
    if (!P || !d || !L) {
      prev = e;
      e = next;
      continue;
    }
    if (P->current_line == L && !d->ppdfz[2] && !(L->line_flags & 0x0100)) {
      KDL_TABSET_LIST out;
      memset(&out, 0, sizeof out);
      bool row = false;
      if (tabular(L)) {
        KDL_RANGE range;
        if (fa_range_build(L, &range, 1) && range.first == L) {
          range.last = L;
          fa_structure_pass(&range, &out);
          const int have = g->tab_descriptors ? g->tab_descriptors->count : 0;
          // The line must yield exactly one tab set, with at least two stops, or three when
          // ppdfz[3] is set, and the region must hold fewer than 59 sets.
          row = out.count == 1 && have < 59 && out.sets[0]->count > (d->ppdfz[3] ? 2 : 1);
        }
        fa_range_free(&range);
      } else {
        row = fa_gap_row(e, &out) != 0;
      }
      if (row) fa_para_to_row(&out, L, prev, e);
      for (int i = 0; i < out.count && i < FA_TABSETS; ++i) fa_tabset_free(out.sets[i]);
      if (row) {
        e = next;
        continue;
      }
    } else if (d->type == FA_NORMAL && L->leading_tab_gap && !(L->leading_tab_gap->flag_word & FA_WHITE_VERY_WIDE)) {
      // Taken out for the comparison only, so that fa_ppd_similar_same sees d without it.
      KDL_PERMFZ* aside = d->ppdfz[3];
      d->ppdfz[3] = nullptr;
      KDL_PPD* found = nullptr;
      for (KDL_PPD* q = doc_info.ppd_head; q && !found; q = q->next)
        if (q != d && q->type == FA_NORMAL && q->ppdfz[2] && fa_ppd_similar_same(d, q) && q->inst > d->inst) found = q;
      // The measure comes back whatever was found: d still holds its reference.
      d->ppdfz[3] = aside;
      if (found) {
        L->leading_tab_gap = nullptr;
        // The paragraph is moved to the found descriptor before d gives up its use, so it never
        // points at a released one. The first match in list order with more uses than d is taken,
        // not the most used.
        P->descriptor = found;
        found->inst++;
        if (d->compid <= 0) {
          fa_ppd_free(d);
        } else {
          if (d->inst > 0) d->inst--;
          if (d->inst == 0) fa_ppd_unlink_free(d);
        }
      }
    }
    prev = e;
    e = next;
  }
  // Relations are built once, after the last paragraph, when the region has received all the rows
  // of this pass.
  KDL_TABSET_LIST* list = g->tab_descriptors;
  if (!list || list->count == 0) return;
  fa_tabsets_complete(list);
  fa_rel_build(list);
  fa_tabsets_settle(list);
  fa_tabsets_drop_unplaced(list);
}
