// fa_tabgap.cpp: leading tab gaps of paragraphs and tab items: two-column
// tab sets whose first column holds labels become hanging-indent
// paragraphs, and paragraphs are matched to the tab gaps of others.
//
//   gaps:      fa_tab_gaps, fa_tab_gap_find
//   items:     fa_tab_items, fa_tab_items_to_paras, fa_hanging_tab_match,
//              fa_same_label_kind, fa_permfz_drop
#include <format/para.h>
#include <format/relations.h>

#include <core/mem.h>

#include <algorithm>
#include <cstdlib>

namespace {

// A negative first index and a range that runs backwards both count as empty; a line of one
// character has equal indexes and does not.
bool empty(const KDL_DOC_LINE* l) { return l->first_index < 0 || l->first_index > l->last_index; }
// Gives 0 for a missing region or text and for an index outside the cells, so callers can pass
// position - 1 unchecked.
uint8_t code_at(const KDL_DOC_LINE* l, int i) {
  const KDL_DOC_REGION* g = l->region;
  return g && g->text && i >= 0 && i < g->cell_count ? g->text[i].code : 0;
}
int font_index(const KDL_DOC_LINE* l) { return fa_font_valid(l->line_font) ? l->line_font : 0; }
bool one_line(const KDL_PARA* h) { return h->current_line == h->entry->first_line; }

// The cells of w's line from its first character up to w; n their count.
const KDL_TEXT_CELL* label_of(const KDL_DOC_WHITE* w, int* n) {
  *n = 0;
  const KDL_DOC_LINE* l = w->line;
  const KDL_DOC_REGION* g = l ? l->region : nullptr;
  if (!g || !g->text || empty(l)) return nullptr;
  int to = std::min<int>(w->position - 1, l->last_index);
  to = std::min<int>(to, g->cell_count - 1);
  // No characters before the gap: the pointer is valid but n stays 0, so callers must test the
  // count, not just the pointer.
  if (to < l->first_index) return &g->text[l->first_index];
  *n = to - l->first_index + 1;
  return &g->text[l->first_index];
}

// Gap width times the distance from the gap's end to the line's right edge, which favours wide
// gaps far to the left. On a line ending at 500, a gap from 100 to 150 scores 50 * 350 = 17500,
// one from 300 to 360 only 60 * 140 = 8400.
int32_t score_of(const KDL_DOC_WHITE* w, const KDL_DOC_LINE* l) {
  return (int32_t(w->end) - w->start) * (int32_t(l->right_x) - w->end);
}

}  // namespace

void fa_permfz_drop(KDL_PERMFZ* m) { fa_permfz_free(m); }

// ---- leading tab gaps ----

KDL_DOC_WHITE* fa_tab_gap_find(KDL_DOC_LINE* L, KDL_PARA* H) {
  // The three passes share this best score, so a later pass replaces an earlier find only with a
  // higher score. Ties keep the first gap, and a gap that reaches the right edge scores 0 and is
  // not taken.
  KDL_DOC_WHITE* best = nullptr;
  int32_t best_score = 0;
  auto consider = [&](KDL_DOC_WHITE* w) {
    const int32_t s = score_of(w, L);
    if (s > best_score) {
      best = w;
      best_score = s;
    }
  };
  const int f = font_index(L);
  // 1. A hanging indent: the next line starts behind a gap of this one.
  if (L != H->current_line) {
    KDL_DOC_LINE* N = fa_next_live(L);
    if (N && fa_gap_exceeds(L->left_x, N->left_x, 0, L) < 0) {
      const int32_t centre = (int32_t(L->left_x) + L->right_x) >> 1;
      // Only gaps ending left of the line's centre count: with edges 100 and 500 the walk stops at
      // the first gap ending at 300 or beyond.
      for (KDL_DOC_WHITE* w = L->first_white; w && w->end < centre; w = w->next) {
        // If the next line is the paragraph's current_line, two centred lines could pass for a
        // hanging indent, so the search stops here unless the gap is very wide.
        if (N == H->current_line && !(w->flag_word & FA_WHITE_VERY_WIDE) && fa_centred_like(L, N)) break;
        if (fa_gap_exceeds(w->end, N->left_x, 0, L) == 0) consider(w);
      }
    }
  }
  // 2. A list marker before the gap.
  KDL_FONT_ENTRY fe = fa_fonts[f];
  for (KDL_DOC_WHITE* w = L->first_white; w; w = w->next) {
    int n = 0;
    const KDL_TEXT_CELL* cells = label_of(w, &n);
    if (!cells || n < 1 || fa_item_marker_kind(cells, n) == 0) continue;
    const int16_t q = fa_to_quarter_cells(int16_t(w->end - w->start), &fe);
    // The line's first gap needs more than 2 quarter cells, later ones more than 8: a width of 3
    // passes only for the first.
    if (q > (w == L->first_white ? 2 : 8)) consider(w);
  }
  // 3. Form blanks.
  for (KDL_DOC_WHITE* w = L->first_white; w; w = w->next)
    if (w->flag_word & FA_WHITE_VERY_WIDE) consider(w);
  return best;
}

void fa_tab_gaps(KDL_DOC_REGION* g) {
  for (KDL_PARA_ENTRY* e = g->paragraphs; e; e = e->next) {
    KDL_PARA* h = e->paras;
    KDL_PPD* d = h ? h->descriptor : nullptr;
    if (!d || d->type != FA_NORMAL) continue;
    KDL_DOC_LINE* L = e->first_line;
    // This test comes before the one for a stored gap, so such a one-line paragraph adds no sample
    // to slot 3 even if it has a gap.
    if (one_line(h) && !empty(L) && code_at(L, L->first_index) == '_') continue;
    if (KDL_DOC_WHITE* w = L->leading_tab_gap) {
      fa_ppd_add_sample(w->end, d, 3);
      continue;
    }
    // The region's first paragraph gets no gap when the last paragraph of the previously formatted
    // region is marked continued.
    if (e == g->paragraphs && fa_last_formatted_region && fa_last_formatted_region != g) {
      const KDL_PARA_ENTRY* last = fa_last_formatted_region->paragraphs;
      while (last && last->next) last = last->next;
      if (last && last->paras && last->paras->continued) continue;
    }
    KDL_DOC_WHITE* w = fa_tab_gap_find(L, h);
    L->leading_tab_gap = w;
    if (w) fa_ppd_add_sample(w->end, d, 3);
  }
}

// ---- tab items ----

int fa_same_label_kind(const KDL_DOC_WHITE* w, const KDL_DOC_WHITE* g) {
  int na = 0, nb = 0;
  const KDL_TEXT_CELL* a = label_of(w, &na);
  const KDL_TEXT_CELL* b = label_of(g, &nb);
  if (na > 0 && nb > 0 && fa_item_marker_kind(a, na) && fa_item_marker_kind(b, nb)) {
    const uint8_t x = a[na - 1].code, y = b[nb - 1].code;
    if ((fa_char_class(x) & 0x2000 && fa_char_class(y) & 0x2000) || x == y) return 1;
  }
  if (fa_all_roman(a, na) && fa_all_roman(b, nb)) return 1;
  if (na > 0 && nb > 0 && fa_all_roman(a, na - 1) && fa_all_roman(b, nb - 1) &&
      a[na - 1].code == b[nb - 1].code)
    return 1;
  for (int i = 0; i < na; ++i)
    if (!(fa_char_class(a[i].code) & 0x2000)) return 0;
  for (int i = 0; i < nb; ++i)
    if (!(fa_char_class(b[i].code) & 0x2000)) return 0;
  return 1;
}

namespace {

// Item decisions from rules 18, 19, 6 and the justification's own rule.
void set_item_decisions(KDL_PARA* h) {
  // With rules 18, 19 and 6 giving 30, 20 and 40, s is 30 + 20 + 10 = 60. A justification rule of
  // 40 reaches 100 and stores -4; 39 stores 60. The cap at 32767 keeps v within 16 bits.
  const int32_t s = int32_t(fa_rule_n(18, h)) + fa_rule_n(19, h) + (fa_rule_n(6, h) >> 2);
  const int16_t v = int16_t(std::min<int32_t>(s, 32767));
  if (h->descriptor->jrule == FA_FLUSH)
    h->flush_decision = s + fa_rule_n(11, h) >= 100 ? -4 : v;
  else if (h->descriptor->jrule == FA_RAGGED)
    h->ragged_decision = s + fa_rule_n(9, h) >= 100 ? -4 : v;
}

void end_item(KDL_PARA* h, KDL_DOC_LINE* at) {
  // Callers may pass null for both, as happens before the first item is open.
  if (!h || !at) return;
  h->current_line = at;
  h->ended = 1;
  set_item_decisions(h);
}

// Lets go of a descriptor a paragraph no longer uses.
void descriptor_release(KDL_PPD* d) {
  if (!d) return;
  // A descriptor with compid of 0 or less belongs to its one paragraph and is freed at once;
  // others are counted and go with their last use. The caller must already have, or at once set,
  // another descriptor in the paragraph.
  if (d->compid <= 0) {
    fa_ppd_free(d);
    return;
  }
  if (d->inst > 0) d->inst--;
  if (d->inst == 0) fa_ppd_unlink_free(d);
}

bool add_fitting(int16_t v, KDL_PPD* d, int s) {
  // An empty slot accepts any value; a value that does not fit leaves the slot unchanged.
  if (d->ppdfz[s] && !fa_permfz_fits(v, d->ppdfz[s])) return false;
  fa_ppd_add_sample(v, d, s);
  return true;
}

void share_slot(KDL_PPD* to, const KDL_PPD* from, int s) {
  fa_ppd_slot_release(to, s);
  if (KDL_PERMFZ* m = from->ppdfz[s]) {
    // Both descriptors now point to the same object, so the extra reference must be counted.
    m->page_refs++;
    to->ppdfz[s] = m;
  }
}

}  // namespace

// Works in two walks. The first gathers samples from all lines in a local descriptor and gives up
// at the first misfit; only when a permanent descriptor matches does the second walk turn the
// lines into paragraphs. A return of 0 therefore comes before any paragraph is made.
int fa_tab_items_to_paras(KDL_TABSET* t) {
  if (!t || t->count != 2 || !t->first || !t->last) return 0;
  const int16_t a0 = t->stops[0].left, a1 = t->stops[0].right;
  const int16_t b0 = t->stops[1].left, b1 = t->stops[1].right;
  const KDL_TPD* tp = t->descriptor;
  const int last = t->last->line_number;
  // A line with words in the first column starts an item; one without continues the item above.
  auto starts = [&](const KDL_DOC_LINE* x) { return fa_words_overlapping(x, a0, a1) > 0; };
  auto* d = static_cast<KDL_PPD*>(fa_alloc(sizeof(KDL_PPD)));
  if (!d) return 0;
  fa_ppd_init_local(d, FA_NORMAL);
  if (tp) {
    fa_ppd_set_font(d, tp->primfont);
    if (tp->ivspfz) fa_ppd_add_sample(fa_mean(tp->ivspfz), d, 0);
  }
  fa_ppd_add_sample(b1, d, 4);
  bool ok = true;
  for (KDL_DOC_LINE* x = t->first; ok && x && x->line_number <= last; x = fa_next_live(x)) {
    if (!starts(x)) {
      // Continuation lines feed slot 2, item lines slot 1, and the start of the second column's
      // text slot 3. Labels at 100 with text and continuations at 160 give 100 in slot 1 and 160
      // in slots 2 and 3.
      ok = add_fitting(x->left_x, d, 2);
      continue;
    }
    if (!add_fitting(x->left_x, d, 1)) {
      ok = false;
      break;
    }
    KDL_LINE_SPAN span{};
    fa_line_span(&t->stops[1], x, &span);
    // A label with nothing in the second column refuses the whole tab set.
    if (span.first > span.last) {
      ok = false;
      break;
    }
    const int16_t j = fa_line_end_if_joined(x);
    if (d->ppdfz[5] && !fa_interval_near(x->right_x, j, d->ppdfz[5])) {
      ok = false;
      break;
    }
    fa_ppd_add_right_end(x->right_x, j, d);
    ok = add_fitting(span.start_x, d, 3);
  }
  // An empty slot 3 means no line started an item.
  KDL_PPD* p = ok && d->ppdfz[3] ? fa_ppd_find_permanent(d) : nullptr;
  if (!p) {
    fa_ppd_free(d);
    return 0;
  }
  d->inst = 1;
  d->jrule = p->jrule;
  // The slot is removed before d is handed to fa_ppd_absorb at the end, so its samples are not
  // carried along.
  const int drop = p->jrule == FA_FLUSH ? 5 : p->jrule == FA_RAGGED ? 4 : -1;
  if (drop >= 0 && d->ppdfz[drop]) {
    fa_permfz_drop(d->ppdfz[drop]);
    d->ppdfz[drop] = nullptr;
  }
  KDL_PARA* item = nullptr;
  // Lines ahead of the first label form a paragraph of their own, with its own descriptor rather
  // than p.
  if (!starts(t->first)) {
    if (KDL_PARA_ENTRY* e = fa_paragraph_get(t->first, FA_NORMAL)) {
      item = e->paras;
      KDL_PPD* pd = item->descriptor;
      if (tp && tp->ivspfz) {
        fa_ppd_add_sample(t->first->left_x, pd, 2);
        fa_ppd_add_sample(fa_mean(tp->ivspfz), pd, 0);
      }
      // A local descriptor gives way to an equal permanent one; failing that it is promoted
      // itself, after taking the justification and slots 4 and 5 from p.
      if (pd->compid <= 0) {
        if (KDL_PPD* eq = fa_ppd_find_permanent(pd)) {
          fa_ppd_absorb(pd, eq);
          item->descriptor = eq;
        } else {
          pd->jrule = p->jrule;
          share_slot(pd, p, 5);
          share_slot(pd, p, 4);
          fa_ppd_promote(pd);
        }
      }
    }
  }
  KDL_DOC_LINE* before = nullptr;
  for (KDL_DOC_LINE* x = t->first; x && x->line_number <= last; x = fa_next_live(x)) {
    x->line_flags &= ~uint32_t(DOC_LINE_SKIP);
    if (starts(x)) {
      // The open item must be closed at the line before this one while item still points to it.
      end_item(item, before);
      item = nullptr;
      if (KDL_PARA_ENTRY* e = fa_paragraph_get(x, FA_NORMAL)) {
        item = e->paras;
        if (item->descriptor != p) {
          descriptor_release(item->descriptor);
          item->descriptor = p;
          p->inst++;
        }
        item->current_line = x;
        KDL_DOC_WHITE* w = x->first_white;
        while (w && w->next && w->next->start <= b0) w = w->next;
        x->leading_tab_gap = w;
      }
    }
    before = x;
  }
  end_item(item, t->last);
  fa_ppd_absorb(d, p);
  return 1;
}

int fa_hanging_tab_match(KDL_PARA_ENTRY* e, KDL_DOC_REGION* g) {
  KDL_PARA* h = e->paras;
  KDL_PPD* d = h ? h->descriptor : nullptr;
  KDL_DOC_LINE* L = e->first_line;
  if (!d) return 0;
  const bool one = one_line(h);
  // Slots are lent from dx for the comparison only. The saved pointers must be put back before the
  // loop moves on or unifies, or d would keep objects that belong to dx.
  KDL_PERMFZ* own[FA_PPD_SLOTS];
  for (int s = 0; s < FA_PPD_SLOTS; ++s) own[s] = d->ppdfz[s];
  for (KDL_PARA_ENTRY* x = g->paragraphs; x; x = x->next) {
    KDL_PPD* dx = x->paras ? x->paras->descriptor : nullptr;
    const KDL_DOC_WHITE* gap = x->first_line->leading_tab_gap;
    if (x == e || !dx || dx->type != FA_NORMAL || !gap || !dx->ppdfz[3]) continue;
    d->ppdfz[3] = dx->ppdfz[3];
    // A one-line paragraph has no second line to give it slots 0 and 2, so these are borrowed too
    // and cannot prevent a match.
    if (one) {
      d->ppdfz[0] = dx->ppdfz[0];
      d->ppdfz[2] = dx->ppdfz[2];
    }
    bool match = false;
    KDL_DOC_WHITE* w = nullptr;
    if (fa_ppd_similar_same(d, dx)) {
      int k = 0;
      for (KDL_DOC_WHITE* c = L->first_white; c; c = c->next) {
        ++k;
        if (fa_permfz_fits(c->end, dx->ppdfz[3])) {
          w = c;
          break;
        }
      }
      // At the first gap the whole labels are compared. At a later gap the model's gap must not be
      // its first either, and the same closing character from the list must stand before both.
      if (w && k == 1) {
        match = fa_same_label_kind(w, gap) != 0;
      } else if (w) {
        const KDL_DOC_LINE* lx = x->first_line;
        const bool two = lx->first_white && lx->first_white->next;
        const uint8_t cw = code_at(L, w->position - 1), cg = code_at(lx, gap->position - 1);
        match = two && lx->first_white != gap && cw == cg &&
                (cw == ':' || cw == '.' || cw == '-' || cw == ')' || cw == 0x85);
      }
    }
    d->ppdfz[3] = own[3];
    d->ppdfz[0] = own[0];
    d->ppdfz[2] = own[2];
    if (!match) continue;
    fa_ppd_unify(d, dx);
    if (!dx->ppdfz[2] && d->ppdfz[2]) fa_ppd_add_sample(fa_mean(d->ppdfz[2]), dx, 2);
    if (!dx->ppdfz[0] && d->ppdfz[0]) fa_ppd_add_sample(fa_mean(d->ppdfz[0]), dx, 0);
    h->descriptor = dx;
    L->leading_tab_gap = w;
    // The use of dx is counted here, but the old descriptor is left for the caller to release.
    dx->inst++;
    return 1;
  }
  return 0;
}

void fa_tab_items(KDL_DOC_REGION* g) {
  KDL_TABSET_LIST* list = g->tab_descriptors;
  for (int i = 0; list && i < list->count; ++i) {
    KDL_TABSET* t = list->sets[i];
    if (!t || t->count != 2 || !fa_tab_items_to_paras(t)) continue;
    if (KDL_RELATION* rel = fa_rel_drop_tabset(t)) fa_rel_rebuild(rel, 0);
    // The descriptor is read before the tab set goes: a page-local one
    // goes with it, a permanent one loses a use.
    KDL_TPD* tpd = t->descriptor;
    const bool permanent = tpd && tpd->compid > 0;
    fa_tabset_remove(list, i);
    // Removal moves the following sets down, so the same index is visited again.
    --i;
    if (permanent) {
      if (tpd->inst > 0) tpd->inst--;
      if (tpd->inst == 0) fa_tpd_unlink_destroy(tpd);
    }
  }
  for (KDL_PARA_ENTRY* e = g->paragraphs; e; e = e->next) {
    KDL_PPD* d = e->paras ? e->paras->descriptor : nullptr;
    KDL_DOC_LINE* L = e->first_line;
    // A paragraph matched here gets a leading gap and can then serve as a model for those after
    // it.
    if (!d || d->type != FA_NORMAL || L->leading_tab_gap || !L->first_white) continue;
    if (!fa_hanging_tab_match(e, g)) continue;
    // d was read before the match; the paragraph itself already points to the new descriptor.
    descriptor_release(d);
  }
}
