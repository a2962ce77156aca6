// fa_tabset.cpp: tab sets, the region tab-stop pass and the tab-stop match.
//
//   list:      fa_tabset_store, fa_tabset_free, fa_tabset_remove,
//              fa_tabset_list_free, fa_tabset_list_last_line
//   match:     fa_at_tab_stop, fa_lines_left, fa_lines_right
//   passes:    fa_tabsets_give_tpd, fa_tabsets_to_region, fa_tabset_subset,
//              fa_tabset_extend, fa_tabsets_complete, fa_tabsets_retype,
//              fa_tabsets_drop_unplaced, fa_region_tab_pass
//   slots:     fa_tab_calls
//
// A region's list holds at most 60 tab sets in line order; each owns its
// page-local descriptor. A tab set that cannot be stored gives its
// descriptor up with itself.
#include <format/channels.h>
#include <format/relations.h>
#include <format/tabs.h>

#include <core/mem.h>

#include <cstdlib>
#include <cstring>

// Finds the tab sets of a region and settles them into one list. The region pass walks the live
// lines range by range, lets a slot of the call table fill a list on the stack, gives those sets
// page-local descriptors and hands them to the region's list. Passes over the whole list then
// correct stop types, fill in shorter sets, relate and review rows, and drop stops without a
// measure. A set and its descriptor hold parallel stop arrays, so stop k means the same column in
// both. A descriptor changes hands by clearing the pointer in the giving set, which lets the final
// clean-up free just what was not taken over. The match works apart from this, answering for one
// white of one line.
FA_TAB_CALLS fa_tab_calls = {
    fa_tab_slot_range_build, fa_tab_slot_range_free, fa_structure_pass, fa_rel_build,
    fa_rel_unify_rows,       fa_tabsets_review,      fa_tabsets_settle, fa_column_whites,
};

namespace {

int font_of_line(const KDL_DOC_LINE* l) { return fa_font_valid(l->line_font) ? l->line_font : 0; }

// Gives the coordinate a stop is measured by. Unlike fa_stop_x it has no fallback for -2 and takes
// a centre stop by its left edge: left 100 and right 200 give 100 here, but 150 there when
// centre_x is -2.
int16_t position_by_type(const KDL_TABSET_STOP& s) {
  switch (s.type) {
    case FA_TAB_RIGHT: return s.right;
    case FA_TAB_DECIMAL: return s.align_x;
    default: return s.left;
  }
}

bool similar(const KDL_PERMFZ* a, const KDL_PERMFZ* b) { return a && b && fa_permfz_similar(a, b); }

// Descriptor stops that agree: similar positions and equal types.
bool stops_agree(const KDL_TABSTOP* a, const KDL_TABSTOP* b) {
  return a && b && similar(a->measure, b->measure) && a->tstype == b->tstype;
}

// The stop comes back without a measure, since that needs the descriptor and slot it will sit in;
// descriptor_for adds it.
KDL_TABSTOP* tabstop_new(const KDL_TABSET_STOP& s) {
  auto* t = static_cast<KDL_TABSTOP*>(fa_alloc(sizeof(KDL_TABSTOP)));
  if (!t) return nullptr;
  fa_tabstop_init(t);
  t->lfcol = s.left;
  t->rtcol = s.right;
  t->tstype = s.type;
  t->leader[0] = s.leader[0];
  t->leader[1] = s.leader[1];
  return t;
}

// A page-local descriptor with a stop per stop of set, positions sampled
// from `positions` (or the stops' own positions when null).
KDL_TPD* descriptor_for(const KDL_TABSET* set, int font, const KDL_TPD* positions) {
  KDL_TPD* d = fa_tpd_new_local(font);
  if (!d) return nullptr;
  d->count = set->count;
  for (int k = 0; k < set->count; ++k) {
    d->stops[k] = tabstop_new(set->stops[k]);
    // A stop that could not be allocated leaves a null slot while the count stays, so the later
    // indexes still line up with the set. fa_tabsets_drop_unplaced closes such gaps at the end.
    if (!d->stops[k]) continue;
    if (!positions) {
      fa_tabstop_measure_new(position_by_type(set->stops[k]), d, k, set->stops[k].type);
    } else if (const KDL_TABSTOP* p = positions->stops[k]; p && p->measure) {
      fa_tabstop_measure_new(fa_mean(p->measure), d, k, set->stops[k].type);
    }
  }
  return d;
}

// Adds one baseline distance per line after the first, so a set of one line adds no sample.
void spacing_samples(const KDL_TABSET* set, KDL_TPD* d) {
  const int16_t lh = fa_fonts[fa_font_valid(d->primfont) ? d->primfont : 0].line_height;
  const KDL_DOC_LINE* prev = set->first;
  for (KDL_DOC_LINE* l = fa_next_live(set->first); l && l->line_number <= set->last->line_number;
       l = fa_next_live(l)) {
    const int32_t dist = int32_t(l->baseline) - prev->baseline;
    // A distance under a quarter of the line height, negative ones included, counts as one full
    // line height. With a height of 40, a distance of 6 is sampled as 40 and one of 12 as 12.
    fa_tpd_add_spacing(int16_t(dist < lh / 4 ? lh : dist), d);
    prev = l;
  }
}

// Takes stop k out of both the set and its descriptor, so that the two arrays stay parallel. The
// measure is released before the stop that points to it is freed.
void stop_remove(KDL_TABSET* set, int k) {
  KDL_TPD* d = set->descriptor;
  if (d && k < d->count) {
    fa_tabstop_measure_release(d, k);
    mem_free(d->stops[k]);
    memmove(&d->stops[k], &d->stops[k + 1], sizeof(d->stops[0]) * size_t(FA_TAB_STOPS - k - 1));
    d->stops[FA_TAB_STOPS - 1] = nullptr;
    d->count--;
  }
  if (k < set->count) {
    memmove(&set->stops[k], &set->stops[k + 1], sizeof(set->stops[0]) * size_t(FA_TAB_STOPS - k - 1));
    set->count--;
  }
}

// The recursive match remembers the answer of each white of the line, so
// columns of equal stops cannot make it exponential.
struct Memo {
  // The white alone is the key, because line and set stay the same throughout one match. Once 32
  // answers are stored, further ones are worked out again rather than remembered.
  const KDL_DOC_WHITE* white[32];
  int8_t answer[32];
  int n = 0;
};

// Tells whether the text after the white, or the line's first text when the white is null, begins
// a column of the set. On success index is the stop found; without a match it is set->count, or 0
// when there is no set, line or stop to try.
int at_stop(const KDL_DOC_WHITE* white, KDL_DOC_LINE* line, const KDL_TABSET* set, int* index, Memo* memo,
            int depth) {
  *index = 0;
  if (!set || !line || set->count == 0) return 0;
  const int font = font_of_line(line);
  const int16_t cell = fa_quarter_cells_to_len(4, font), c34 = fa_quarter_cells_to_len(3, font);
  const int start = white ? white->position : line->first_index;
  for (int i = 0; i < set->count && i < FA_TAB_STOPS; ++i) {
    *index = i;
    const KDL_TABSET_STOP& s = set->stops[i];
    KDL_LINE_SPAN c;
    fa_line_span(&s, line, &c);
    // A stop is a candidate only if its part of the line is not empty and begins at exactly the
    // cell asked about.
    if (c.first > c.last || c.first != start) continue;
    switch (s.type) {
      case FA_TAB_LEFT:
        if (white) {
          // A white without flags is accepted only for a stop that carries some flag besides 0x20.
          if (white->flag_word == 0 && (s.flags & ~0x20) == 0) continue;
          // The text may begin less than one cell left of the stop, and the stop must lie more
          // than three quarters of a cell past the start of the white. With a cell of 20, a stop
          // at 300 and a white from 250 to 290, 310 > 300 and 50 > 15, so it matches.
          if (int32_t(white->end) + cell > s.left && int32_t(s.left) - white->start > c34) return 1;
        } else if (int32_t(line->left_x) + cell > s.left) {
          return 1;
        }
        continue;
      case FA_TAB_RIGHT:
      case FA_TAB_DECIMAL: {
        const KDL_DOC_WHITE* f = c.after;
        if (!f) {
          if (int32_t(line->left_x) - cell < s.right) return 1;
          continue;
        }
        int next_at = -1;
        for (int m = 0; m < memo->n; ++m)
          if (memo->white[m] == f) next_at = memo->answer[m];
        if (next_at < 0) {
          int j;
          // The recursion must move to a later cell each time and stops at depth 64; a white that
          // breaks either rule counts as no match.
          next_at = depth < 64 && f->position > start ? at_stop(f, line, set, &j, memo, depth + 1) : 0;
          if (memo->n < 32) {
            memo->white[memo->n] = f;
            memo->answer[memo->n++] = int8_t(next_at);
          }
        }
        // A right or decimal column holds only if the white after it leads to a stop too. Its text
        // may end less than one cell past the stop, and the next text must begin more than three
        // quarters of a cell beyond it: with a stop at 400, a cell of 20 and a white from 395 to
        // 430, 375 < 400 and 30 > 15.
        if (!next_at || !(int32_t(f->start) - cell < s.right)) continue;
        if (int32_t(f->end) - s.right > c34) return 1;
        // For a decimal stop, either of the low two flag bits makes up for a gap that is too
        // small.
        if (s.type == FA_TAB_DECIMAL && ((white ? white->flag_word : line->line_flags) & 0x3)) return 1;
        continue;
      }
      default:
        return 1;
    }
  }
  *index = set->count;
  return 0;
}

}  // namespace

// ---- the list ----

KDL_TABSET* fa_tabset_store(const KDL_TABSET* set, KDL_TABSET_LIST* list) {
  // On null the list is unchanged and the descriptor still belongs to the caller. On success the
  // copy shares the descriptor pointer, so the caller must clear its own or the descriptor is
  // freed twice.
  if (!set || !list || list->count >= FA_TABSETS || list->count < 0) return nullptr;
  auto* copy = static_cast<KDL_TABSET*>(fa_alloc(sizeof(KDL_TABSET)));
  if (!copy) return nullptr;
  *copy = *set;
  int at = 0;
  while (at < list->count && list->sets[at]->last->line_number <= set->first->line_number) ++at;
  memmove(&list->sets[at + 1], &list->sets[at], sizeof(list->sets[0]) * size_t(list->count - at));
  list->sets[at] = copy;
  list->count++;
  return copy;
}

void fa_tabset_free(KDL_TABSET* set) {
  if (!set) return;
  // Only page-local descriptors, whose compid is not positive, go with the set; a permanent one
  // stays, as others may use it.
  if (set->descriptor && set->descriptor->compid <= 0) fa_tpd_destroy(set->descriptor);
  mem_free(set);
}

void fa_tabset_remove(KDL_TABSET_LIST* list, int index) {
  if (!list || index < 0 || index >= list->count) return;
  // The relations are told while the set is still in its slot. The later sets then move down by
  // one, so a loop that removes while counting upwards must look at the same index again.
  fa_rel_forget_tabset(list, list->sets[index]);
  doc_tpd_link_free(list->sets[index]);
  memmove(&list->sets[index], &list->sets[index + 1], sizeof(list->sets[0]) * size_t(list->count - index - 1));
  list->count--;
  list->sets[list->count] = nullptr;
}

void fa_tabset_list_free(KDL_TABSET_LIST* list) {
  if (!list) return;
  fa_rel_list_release(list);
  for (int i = 0; i < list->count && i < FA_TABSETS; ++i) doc_tpd_link_free(list->sets[i]);
  mem_free(list);
}

KDL_DOC_LINE* fa_tabset_list_last_line(const KDL_TABSET_LIST* list) {
  return list && list->count > 0 ? list->sets[list->count - 1]->last : nullptr;
}

// ---- the match ----

int16_t fa_stop_x(const KDL_TABSET_STOP& st) {
  switch (st.type) {
    case FA_TAB_RIGHT: return st.right;
    // The value -2 marks a position that was not found; a decimal stop then falls back to its
    // right edge.
    case FA_TAB_DECIMAL: return st.align_x != -2 ? st.align_x : st.right;
    // The sum is formed in 32 bits, as two 16-bit positions can exceed the range: 20000 and 30000
    // add up to 50000, though the middle, 25000, fits.
    case FA_TAB_CENTRE: return st.centre_x != -2 ? st.centre_x : int16_t((int32_t(st.left) + st.right) / 2);
    default: return st.left;
  }
}

int fa_at_tab_stop(const KDL_DOC_WHITE* white, KDL_DOC_LINE* line, const KDL_TABSET* set, int* index) {
  Memo memo;
  int unused;
  return at_stop(white, line, set, index ? index : &unused, &memo, 0);
}

int16_t fa_lines_left(const KDL_DOC_LINE* line, int last) {
  int16_t v = line->right_x;
  int16_t least, most;
  // When the memo has limits for these lines they replace the walk, still capped by the first
  // line's right edge as in the loop.
  if (fa_span_memo_limits(line, last, &least, &most)) return least < v ? least : v;
  for (const KDL_DOC_LINE* l = line; l && l->line_number <= last; l = fa_next_live(l)) {
    const KDL_DOC_WHITE* w = l->first_white;
    // A white at or before the first cell is leading space, so the text begins at its end and not
    // at left_x.
    const int16_t x = w && w->position <= l->first_index ? w->end : l->left_x;
    if (x < v) v = x;
  }
  return v;
}

int16_t fa_lines_right(const KDL_DOC_LINE* line, int last) {
  int16_t v = line->left_x;
  int16_t least, most;
  if (fa_span_memo_limits(line, last, &least, &most)) return most > v ? most : v;
  for (const KDL_DOC_LINE* l = line; l && l->line_number <= last; l = fa_next_live(l)) {
    const KDL_DOC_WHITE* w = l->last_white;
    // The mirror case: a white behind the last cell is trailing space, so the text ends where that
    // white starts.
    const int16_t x = w && w->position > l->last_index ? w->start : l->right_x;
    if (x > v) v = x;
  }
  return v;
}

// ---- the passes ----

void fa_tabsets_give_tpd(KDL_TABSET_LIST* list) {
  for (int i = 0; i < list->count; ++i) {
    KDL_TABSET* s = list->sets[i];
    // Sets that already have a descriptor keep it. Where none can be allocated the pointer stays
    // null, which the later passes test for.
    if (s->descriptor) continue;
    s->descriptor = descriptor_for(s, font_of_line(s->first), nullptr);
    if (s->descriptor) spacing_samples(s, s->descriptor);
  }
}

void fa_tabsets_to_region(KDL_TABSET_LIST* list, KDL_DOC_REGION* region) {
  if (!region->tab_descriptors) {
    auto* l = static_cast<KDL_TABSET_LIST*>(fa_alloc(sizeof(KDL_TABSET_LIST)));
    if (!l) return;
    memset(l, 0, sizeof *l);
    region->tab_descriptors = l;
  }
  KDL_TABSET_LIST* into = region->tab_descriptors;
  for (int i = 0; i < list->count; ++i) {
    KDL_TABSET* s = list->sets[i];
    s->flags = 0;
    KDL_TPD* d = s->descriptor;
    const int16_t lh = d ? fa_fonts[fa_font_valid(d->primfont) ? d->primfont : 0].line_height : 0;
    if (d && d->ivspfz && fa_mean(d->ivspfz) >= fa_quarter_mul(10, lh)) {
      // Lines two and a half line heights apart: a tab set of its own each.
      fa_tpd_spacing_release(d);
      d->primfont = int16_t(font_of_line(s->first));
      s->flags |= 0x1;
      bool full = false;
      for (KDL_DOC_LINE* l = s->first; l && l->line_number <= s->last->line_number; l = fa_next_live(l)) {
        KDL_TABSET one = *s;
        one.first = one.last = l;
        // The first line takes over the existing descriptor; the others get fresh ones whose
        // positions are the means of its measures.
        one.descriptor = l == s->first ? d : descriptor_for(s, font_of_line(l), d);
        if (fa_tabset_store(&one, into)) {
          if (l == s->first) s->descriptor = nullptr;
        } else {
          // A line that cannot be stored destroys its fresh descriptor here. The first line's
          // descriptor is still held by s and goes when the caller frees the list.
          if (l != s->first) fa_tpd_destroy(one.descriptor);
          full = true;
          break;
        }
      }
      if (full) break;
      continue;
    }
    if (!fa_tabset_store(s, into)) break;
    s->descriptor = nullptr;
  }
}

// Tells whether the measured stops of b all occur in a, in the same order, whatever their types.
// With a at 100, 200, 300 and b at 100, 300, the first pair matches, 200 is passed over and 300
// matches, so the answer is 1. Each stop of a needs a measure, and a may have at most 7 stops more
// than b.
int fa_tabset_subset(const KDL_TABSET* a, const KDL_TABSET* b) {
  const KDL_TPD* da = a->descriptor;
  const KDL_TPD* db = b->descriptor;
  if (!da || !db || da->count > db->count + 7 || da->primfont != db->primfont) return 0;
  for (int i = 0; i < da->count; ++i)
    if (!da->stops[i] || !da->stops[i]->measure) return 0;
  if (da->ivspfz && db->ivspfz && !fa_permfz_similar(da->ivspfz, db->ivspfz)) return 0;
  int i = 0;
  for (int j = 0; j < db->count; ++j) {
    const KDL_TABSTOP* sb = db->stops[j];
    if (!sb || !sb->measure) continue;
    while (i < da->count && !similar(da->stops[i]->measure, sb->measure)) ++i;
    if (i == da->count) return 0;
    ++i;
  }
  return 1;
}

// Gives b the stop layout of a while keeping b's own stops where they agree. It reads a's stops
// without testing them for null, so fa_tabset_subset must have accepted the pair first.
void fa_tabset_extend(const KDL_TABSET* a, KDL_TABSET* b) {
  const KDL_TPD* da = a->descriptor;
  KDL_TPD* db = b->descriptor;
  if (!da || !db || da->count > FA_TAB_STOPS) return;
  KDL_TABSET_STOP stops[FA_TAB_STOPS];
  KDL_TABSTOP* dstops[FA_TAB_STOPS] = {};
  int j = db->count - 1;
  for (int i = da->count - 1; i >= 0; --i) {
    const KDL_TABSTOP* sa = da->stops[i];
    // Both sets are walked from the right. When the stops differ only a moves on, so the same stop
    // of b is tried against the next one to the left.
    KDL_TABSTOP* sb = j >= 0 ? db->stops[j] : nullptr;
    if (sb && similar(sa->measure, sb->measure) && sa->tstype == sb->tstype &&
        sa->leader[0] == sb->leader[0] && sa->leader[1] == sb->leader[1]) {
      stops[i] = b->stops[j];
      dstops[i] = sb;
      // Clearing the slot marks the stop as moved, which keeps the sweep below from freeing it.
      db->stops[j] = nullptr;
      --j;
      continue;
    }
    stops[i] = a->stops[i];
    KDL_TABSTOP* n = static_cast<KDL_TABSTOP*>(fa_alloc(sizeof(KDL_TABSTOP)));
    if (n) {
      fa_tabstop_init(n);
      n->lfcol = sa->lfcol;
      n->rtcol = sa->rtcol;
      n->leader[0] = sa->leader[0];
      n->leader[1] = sa->leader[1];
    }
    dstops[i] = n;
  }
  // B's stops that found no place go.
  for (int k = 0; k < FA_TAB_STOPS; ++k) {
    if (!db->stops[k]) continue;
    fa_tabstop_measure_release(db, k);
    mem_free(db->stops[k]);
    db->stops[k] = nullptr;
  }
  for (int i = 0; i < da->count; ++i) {
    b->stops[i] = stops[i];
    db->stops[i] = dstops[i];
  }
  b->count = db->count = da->count;
}

void fa_tabsets_complete(KDL_TABSET_LIST* list) {
  for (int i = 0; i < list->count; ++i)
    for (int j = 0; j < list->count; ++j) {
      KDL_TABSET* a = list->sets[i];
      KDL_TABSET* b = list->sets[j];
      if (a == b || !a->descriptor || !b->descriptor || b->descriptor->compid > 0) continue;
      // Requiring strictly more stops keeps equal sets from rewriting each other. A set that was
      // extended can still grow from a longer one later in the loops.
      if (a->descriptor->count > b->descriptor->count && fa_tabset_subset(a, b)) fa_tabset_extend(a, b);
    }
}

void fa_tabsets_retype(KDL_TABSET_LIST* list) {
  // Only sets with a neighbour on both sides are looked at, and changes are made in place, so the
  // next set is compared with the corrected one.
  for (int i = 1; i + 1 < list->count; ++i) {
    KDL_TABSET* a = list->sets[i - 1];
    KDL_TABSET* b = list->sets[i];
    KDL_TABSET* d = list->sets[i + 1];
    const int n = b->count;
    if (n < 3 || a->count != n || d->count != n || !a->descriptor || !b->descriptor || !d->descriptor) continue;
    // A settled row keeps its stops: a permanent descriptor takes no
    // page-local measure.
    if (b->descriptor->compid > 0) continue;
    int with_a = 0, with_d = 0;
    for (int k = 0; k < n; ++k) {
      with_a += stops_agree(b->descriptor->stops[k], a->descriptor->stops[k]);
      with_d += stops_agree(b->descriptor->stops[k], d->descriptor->stops[k]);
    }
    // The agreements with both neighbours are added up: with 4 stops, 2 that agree above and 2
    // below are enough.
    if (with_a + with_d < n) continue;
    for (int k = 0; k < n; ++k) {
      KDL_TABSTOP* ta = a->descriptor->stops[k];
      KDL_TABSTOP* tb = b->descriptor->stops[k];
      if (!stops_agree(ta, d->descriptor->stops[k]) || !tb || b->stops[k].type == a->stops[k].type) continue;
      KDL_TABSET_STOP trial = b->stops[k];
      fa_stop_evaluate_as(&trial, b->first, a->stops[k].type, b->last->line_number);
      // The neighbours' type may fit somewhat worse than the present one: against a misfit of 50,
      // a trial of 79 is taken and one of 80 is not.
      if (trial.misfit >= b->stops[k].misfit + 30) continue;
      b->stops[k] = trial;
      tb->tstype = trial.type;
      fa_tabstop_measure_new(position_by_type(trial), b->descriptor, k, trial.type);
    }
  }
}

void fa_tabsets_drop_unplaced(KDL_TABSET_LIST* list) {
  for (int i = 0; i < list->count; ++i) {
    KDL_TABSET* s = list->sets[i];
    if (!s->descriptor) continue;
    // Goes from the last stop down, since stop_remove shifts the later ones. A set left without
    // stops stays in the list and matches nothing.
    for (int k = s->descriptor->count - 1; k >= 0; --k)
      if (!s->descriptor->stops[k] || !s->descriptor->stops[k]->measure) stop_remove(s, k);
  }
}

void fa_region_tab_pass(KDL_DOC_REGION* region) {
  const FA_TAB_CALLS& c = fa_tab_calls;
  for (KDL_DOC_LINE* line = fa_first_live(region); line && c.range_build;) {
    KDL_RANGE* range = nullptr;
    KDL_DOC_LINE* range_last = nullptr;
    if (!c.range_build(line, &range, &range_last) || !range_last) break;
    KDL_TABSET_LIST out;
    memset(&out, 0, sizeof out);
    if (c.structure_pass) c.structure_pass(range, &out);
    if (out.count < 0 || out.count > FA_TABSETS) out.count = 0;
    bool dropped = false;
    if (out.count > 1 && out.sets[out.count - 1]->first == out.sets[out.count - 1]->last) {
      fa_tabset_free(out.sets[--out.count]);
      dropped = true;
    }
    KDL_DOC_LINE* next;
    if (out.count > 0) {
      fa_tabsets_give_tpd(&out);
      fa_tabsets_to_region(&out, region);
      // Must be read before the sets are freed below. The walk resumes after the last set, not
      // after the range.
      next = fa_next_live(out.sets[out.count - 1]->last);
    } else {
      next = fa_next_live(range_last);
    }
    const bool done = range_last == fa_last_live(region) && !dropped;
    if (c.range_free) c.range_free(range);
    for (int i = 0; i < out.count; ++i) fa_tabset_free(out.sets[i]);
    // Every range moves on, whatever the structure pass answered.
    if (done || !next || next->line_number <= line->line_number) break;
    line = next;
  }
  KDL_TABSET_LIST* list = region->tab_descriptors;
  if (!list) return;
  // Retyping compares sets of equal count, so it runs before fa_tabsets_complete changes the
  // counts.
  fa_tabsets_retype(list);
  fa_tabsets_complete(list);
  if (c.rel_build) c.rel_build(list);
  if (c.rel_unify_rows) c.rel_unify_rows(list);
  if (c.review) c.review(list);
  if (list->count > 0) {
    if (c.settle) c.settle(list);
  } else {
    fa_tabset_list_free(list);
    // The pointer is cleared with the list, so the region is not left pointing at freed memory.
    region->tab_descriptors = nullptr;
    return;
  }
  fa_tabsets_drop_unplaced(list);
}
