// fa_centre.cpp: centred lines: the centring tests of one line, the runs
// of lines centred on one axis, their rejection, and the split of centred
// lines into one-line CENTERED paragraphs.
//
//   tests:     fa_centre_fit, fa_line_centred, fa_centred_like, fa_centred_in,
//              fa_entry_centred, fa_permfz_find_similar
//   runs:      fa_centred_run, fa_centred_clear, fa_centred_reject,
//              fa_centred_runs, fa_centred_split
//
// Line positions are page coordinates: the region's box and the extent of
// its lines are the two windows a line is centred in.
#include <format/para.h>

#include <algorithm>
#include <cstdlib>

namespace {

// Finds lines set on a common centre, discards those that look like indented, tabbed or aligned
// text, and turns the rest into one-line CENTERED paragraphs. The link between the steps is the
// centred flag of each line: the run search sets it, the rejection reads it and clearing withdraws
// it. fa_centred_runs drives this for one region, keeping the last uncentred NORMAL paragraph for
// comparison, and ends with the split, which rebuilds the paragraph list from the flags that
// remain. The tests read flags set so far, so an answer can depend on how far the pass has come.
bool empty(const KDL_DOC_LINE* l) { return l->first_index < 0 || l->first_index > l->last_index; }
// Any index outside the region's text yields code 0, so callers need no bounds check of their own.
uint8_t code_at(const KDL_DOC_LINE* l, int i) {
  const KDL_DOC_REGION* g = l->region;
  return g && g->text && i >= 0 && i < g->cell_count ? g->text[i].code : 0;
}
bool shown(const KDL_DOC_LINE* l) { return l->first_index >= 0 && !(l->line_flags & DOC_LINE_SKIP); }
int font_index(const KDL_DOC_LINE* l) { return fa_font_valid(l->line_font) ? l->line_font : 0; }
KDL_FONT_ENTRY font_copy(const KDL_DOC_LINE* l) { return fa_fonts[font_index(l)]; }
bool excluded_kind(const KDL_DOC_REGION* g) { return g->region_kind >= 8 && g->region_kind <= 15; }
int16_t quarter_cells(int32_t x, const KDL_DOC_LINE* l) {
  KDL_FONT_ENTRY f = font_copy(l);
  return fa_to_quarter_cells(int16_t(std::clamp<int32_t>(x, -32768, 32767)), &f);
}
int16_t Q(int q, const KDL_DOC_LINE* l) { return fa_quarter_cells_to_len(int16_t(q), font_index(l)); }

KDL_PARA* main_of(const KDL_PARA_ENTRY* e) { return e ? e->paras : nullptr; }
KDL_PPD* desc_of(const KDL_PARA_ENTRY* e) { return e && e->paras ? e->paras->descriptor : nullptr; }
// The entry ends at the current line of its first paragraph, or at its first line if there is
// none.
int last_number(const KDL_PARA_ENTRY* e) {
  return e->paras && e->paras->current_line ? e->paras->current_line->line_number : e->first_line->line_number;
}
bool multi_line(const KDL_PARA_ENTRY* e) { return last_number(e) > e->first_line->line_number; }
// Counted from line numbers, so skipped lines inside the entry are included.
int spans(const KDL_PARA_ENTRY* e) { return last_number(e) - e->first_line->line_number + 1; }
bool is_normal(const KDL_PARA_ENTRY* e) {
  const KDL_PPD* d = desc_of(e);
  return d && d->type == FA_NORMAL;
}

// A regular paragraph: at least five lines, NORMAL.
bool regular(const KDL_PARA_ENTRY* e) {
  return is_normal(e) && last_number(e) >= e->first_line->line_number + 4;
}
// Only for entries that passed regular(), which guarantees the descriptor read here. The
// right-hand measure is slot 4 for flush text and slot 5 otherwise.
bool centred_in_regular(const KDL_DOC_LINE* l, const KDL_PARA_ENTRY* e) {
  const KDL_PPD* d = desc_of(e);
  const KDL_PERMFZ* right = d->jrule == FA_FLUSH ? d->ppdfz[4] : d->ppdfz[5];
  return fa_centred_in(l, d->ppdfz[2], right) != 0;
}

}  // namespace

// Compares the margins l and r left in the window lo..hi. The result is 1 for centred, 2 or 3 for
// off centre with the left margin not larger or larger, and 0 if the window or the smaller margin
// is too small. In 0..1000 a line from 300 to 690 has margins 300 and 310: the smaller is 30% of
// the window, the larger 50% of their sum, so the result is 1.
int fa_centre_fit(const KDL_DOC_LINE* line, int16_t lo, int16_t hi, int pct) {
  const int32_t l = int32_t(line->left_x) - lo, r = int32_t(hi) - line->right_x;
  const int32_t w = int32_t(hi) - lo;
  // The window must span at least 80 quarter cells, that is 20 cells of the line's font.
  if (quarter_cells(w, line) < 80 || w <= 0) return 0;
  const int32_t mn = std::min(l, r), mx = std::max(l, r);
  if (100 * mn / w < pct) return 0;
  if (l + r > 0 && 100 * mx / (l + r) <= 54) return 1;
  // With small margins a slight difference weighs heavily in the percentage, so a difference under
  // three cells is accepted as well.
  if (quarter_cells(mx - mn, line) < 12) return 1;
  return l > r ? 3 : 2;
}

int fa_line_centred(const KDL_DOC_LINE* line) {
  const KDL_DOC_REGION* g = line->region;
  if (!g || excluded_kind(g)) return 0;
  // The region's box demands margins of 25%; the extent of its lines, tried second, is content
  // with 10%. Off-centre results 2 and 3 count as failure.
  if (fa_centre_fit(line, g->box_left, g->box_right, 25) == 1) return 1;
  return fa_centre_fit(line, g->least_line_left, g->greatest_line_right, 10) == 1 ? 1 : 0;
}

int fa_centred_like(const KDL_DOC_LINE* a, const KDL_DOC_LINE* b) {
  const KDL_DOC_REGION* g = a->region;
  if (!g || excluded_kind(g)) return 0;
  // The tolerance is three quarter cells of the narrower font, which keeps a wide font from
  // loosening the test.
  const KDL_DOC_LINE* tf = font_copy(a).column_width < font_copy(b).column_width ? a : b;
  const int32_t t = Q(3, tf);
  const int32_t dl = int32_t(a->left_x) - b->left_x, dr = int32_t(a->right_x) - b->right_x;
  const int32_t dc = (dl + dr) >> 1;
  const int32_t c = (int32_t(a->left_x) + a->right_x) >> 1;
  const int32_t rc = (int32_t(g->least_line_left) + g->greatest_line_right) / 2;
  // The centres must agree while both edges differ, because lines sharing an edge may simply be
  // aligned. With t = 30, 300..700 and 200..804 differ by 100 and -104, and their centres by 2, so
  // they pass. The centre must also lie between half and one and a half times the region's own.
  return std::abs(dl) >= t / 2 && std::abs(dr) >= t / 2 && std::abs(dc) <= t && 2 * c >= rc &&
                 c <= rc + rc / 2
             ? 1
             : 0;
}

// The window runs from the mean of the left measure to the right one: the middle of its interval
// for type 5, its mean for type 4. Other types give 0.
int fa_centred_in(const KDL_DOC_LINE* line, const KDL_PERMFZ* left, const KDL_PERMFZ* right) {
  if (!left || !right) return 0;
  const int16_t m = fa_mean(left);
  if (right->fztype == 5) {
    int16_t lo, hi;
    fa_interval_of(right, &lo, &hi);
    const int16_t c = int16_t((int32_t(lo) + hi) >> 1);
    return c > m && fa_centre_fit(line, m, c, 5) == 1 ? 1 : 0;
  }
  if (right->fztype == 4) return fa_centre_fit(line, m, fa_mean(right), 5) == 1 ? 1 : 0;
  return 0;
}

// Goes from the line's own position to ever more indirect evidence and stops at the first success.
// The entry's first line must have a region.
int fa_entry_centred(const KDL_PARA_ENTRY* e) {
  const KDL_DOC_LINE* l = e->first_line;
  const KDL_DOC_REGION* g = l->region;
  if (excluded_kind(g)) return 0;
  if (fa_line_centred(l)) return 1;
  for (const KDL_PARA_ENTRY* x = e->next; x; x = x->next)
    if (regular(x)) {
      if (centred_in_regular(l, x)) return 1;
      // Only the nearest regular paragraph after the entry is asked; the loop below likewise ends
      // with the nearest one before it.
      break;
    }
  const KDL_PARA_ENTRY* before = nullptr;
  for (const KDL_PARA_ENTRY* x = g->paragraphs; x && x != e; x = x->next)
    if (regular(x)) before = x;
  if (before && centred_in_regular(l, before)) return 1;
  if (g->align_class == 4) return 0;
  // Lines flagged earlier in the pass can vouch for this one if they share its axis.
  for (const KDL_DOC_LINE* x = fa_first_shown(g); x; x = fa_next_shown(x))
    if (x->centred && fa_centred_like(l, x)) return 1;
  const int16_t centre = int16_t((int32_t(l->left_x) + l->right_x) >> 1);
  for (const KDL_PPD* d = doc_info.ppd_head; d; d = d->next) {
    if (d->type != FA_CENTERED) continue;
    // A CENTERED description with at most one instance is weak evidence: it counts only if the
    // line starts clearly to the right of the region's left margin.
    if (d->inst <= 1) {
      const KDL_PERMFZ* r = g->left_margin;
      if (!r || fa_permfz_fits(l->left_x, r) || fa_mean(r) >= l->left_x) continue;
    }
    if (d->ppdfz[1] && fa_permfz_fits(centre, d->ppdfz[1])) return 1;
  }
  return 0;
}

// Searches the region's paragraphs first and the document's NORMAL descriptions second. The result
// points into a descriptor and is not a copy, so the caller must not free it.
KDL_PERMFZ* fa_permfz_find_similar(const KDL_PERMFZ* m, int slot, const KDL_DOC_REGION* g) {
  if (!m || slot < 0 || slot >= FA_PPD_SLOTS) return nullptr;
  for (const KDL_PARA_ENTRY* e = g->paragraphs; e; e = e->next) {
    // Entries that are flagged, or would test as centred, are passed over, so that this first
    // search finds measures of ordinary text.
    if (e->first_line->centred || fa_entry_centred(e)) continue;
    for (const KDL_PARA* p = e->paras; p; p = p->next)
      if (KDL_PERMFZ* c = p->descriptor ? p->descriptor->ppdfz[slot] : nullptr; c && fa_permfz_similar(c, m))
        return c;
  }
  for (const KDL_PPD* d = doc_info.ppd_head; d; d = d->next)
    if (d->type == FA_NORMAL && d->ppdfz[slot] && fa_permfz_similar(d->ppdfz[slot], m)) return d->ppdfz[slot];
  return nullptr;
}

// ---- runs ----

int fa_centred_run(KDL_PARA_ENTRY* e, KDL_DOC_LINE* l) {
  int count = 0;
  KDL_DOC_LINE* x = fa_next_shown(l);
  while (x) {
    KDL_PARA_ENTRY* b = e;
    // Moves on to the entry that reaches line x, since a run may cross several paragraphs.
    if (x->line_number > last_number(b)) {
      b = e->next;
      while (b && last_number(b) < x->line_number) b = b->next;
    }
    if (!b) return count;
    const int16_t centre = int16_t((int32_t(l->left_x) + l->right_x) >> 1);
    // Entries that are not NORMAL, and one-line paragraphs starting beyond the centre of l, are
    // stepped over without ending the run.
    if (!is_normal(b) || (!multi_line(b) && b->first_line->left_x > centre)) {
      x = fa_next_shown(x);
      continue;
    }
    const KDL_PPD* d = desc_of(b);
    // Slots 1 and 2 agree, so the paragraph's first line has no indent of its own: it is ordinary
    // text and ends the run.
    if (multi_line(b) && fa_permfz_similar(d->ppdfz[1], d->ppdfz[2])) return count;
    if (!fa_centred_like(l, x)) return count;
    x->centred = 1;
    ++count;
    e = b;
    // The next line is compared with the one just accepted and not with the first, so the axis may
    // drift a little from line to line.
    l = x;
    x = fa_next_shown(x);
  }
  return count;
}

void fa_centred_clear(KDL_PARA_ENTRY* e) {
  // Clearing does not stop at the end of e: the shown lines after it lose the flag too.
  // fa_centred_runs depends on this, because the paragraphs behind a rejected one are then
  // examined afresh.
  for (KDL_DOC_LINE* l = e->first_line; l; l = fa_next_shown(l)) l->centred = 0;
}

namespace {

bool in_entry(const KDL_PARA_ENTRY* e, const KDL_DOC_LINE* l) {
  return l && l->line_number >= e->first_line->line_number && l->line_number <= last_number(e);
}

int words_of(const KDL_DOC_LINE* l) { return fa_words_overlapping(l, l->left_x, l->right_x); }

// Words of the line that begin with a lower-case letter.
int lower_words(const KDL_DOC_LINE* l) {
  if (empty(l)) return 0;
  int n = fa_is_lower(code_at(l, l->first_index)) ? 1 : 0;
  for (const KDL_DOC_WHITE* w = l->first_white; w; w = w->next)
    if (w->position > l->first_index && w->position <= l->last_index && fa_is_lower(code_at(l, w->position))) ++n;
  return n;
}

}  // namespace

// Returns 1 if the centring of e should be withdrawn and 0 if it stands. The order matters: titles
// are accepted before any sign against them is looked at, and only entries that escape all the
// signs reach the comparison of measures.
int fa_centred_reject(KDL_PARA_ENTRY* e, KDL_PARA_ENTRY* prev) {
  KDL_DOC_LINE* L = e->first_line;
  const KDL_PPD* d = desc_of(e);
  const int last = last_number(e);
  KDL_DOC_LINE* ln = fa_next_shown(L);
  KDL_DOC_LINE* lp = fa_prev_shown(L);
  const int32_t t1 = Q(1, L), t3 = Q(3, L);
  const KDL_FONT_ENTRY fl = font_copy(L);
  // A tenth of column_width, rounded: 600 gives 60 and 605 gives 61.
  const int32_t ten = (10 * fl.column_width + 50) / 100;
  // 1. The run's lines as titles.
  bool no_gap = true, big_or_top = true, caseful = true;
  for (KDL_DOC_LINE* x = L; x && x->centred && x->line_number <= last; x = fa_next_shown(x)) {
    if (empty(x)) return 0;
    if (int32_t(x->right_x) - x->left_x < ten) return 0;
    if (x->leading_tab_gap) no_gap = false;
    if (!(font_copy(x).point_size > 14 || x->line_number < 3)) big_or_top = false;
    const int n = x->last_index - x->first_index + 1;
    const int words = words_of(x);
    // A line counts as a title by 80% capitals, such as 8 of 10 cells, or by at most 5% lower-case
    // words, such as 1 of 20. One line that fails spoils the whole run.
    if (!(100 * fa_count_capitals(x) / n >= 80 || (words > 0 && 100 * lower_words(x) / words <= 5)))
      caseful = false;
  }
  if (no_gap && big_or_top && caseful) return 0;
  // 2. Hyphens and wide whites in the run.
  for (KDL_DOC_LINE* x = L; x && x->centred && x->line_number <= last; x = fa_next_shown(x)) {
    // Centred lines are not broken within a word, so a hyphen at the end points to running text.
    if (fa_line_ends_hyphen(x)) return 1;
    for (const KDL_DOC_WHITE* w = x->flagged_whites; w; w = w->chain_link)
      if (int32_t(w->end) - w->start > ten) return 1;
  }
  // 3. A tab gap over the left margin.
  if (L->leading_tab_gap && d && d->ppdfz[3] && d->ppdfz[2] && fa_permfz_fits(fa_mean(d->ppdfz[3]), d->ppdfz[2]))
    return 1;
  // 4. Neighbours.
  if (ln && !ln->centred) {
    // For an entry of several lines, ln is its own second line, and an uncentred one marks the
    // whole as ordinary text.
    if (multi_line(e)) return 1;
    auto aligned = [&](const KDL_DOC_LINE* o) {
      const int32_t dl = int32_t(o->left_x) - L->left_x;
      // s is twice the shift of the centre. With t1 = 10 and t3 = 30, a left difference of 25 and
      // a right one of 20 give s = 45, which is aligned; 25 and -25 give 0, a common axis, which
      // is not.
      const int32_t s = dl + o->right_x - L->right_x;
      return std::abs(dl) < t1 || (std::abs(dl) <= t3 && std::abs(s) > t1);
    };
    if (lp && aligned(lp)) {
      // The line above shares the edge, so its flag falls together with this one's.
      lp->centred = 0;
      return 1;
    }
    if (aligned(ln)) return 1;
  } else if (multi_line(e)) {
    KDL_DOC_LINE* end = L;
    for (KDL_DOC_LINE* x = L; x && x->line_number <= last; x = fa_next_live(x)) end = x;
    const KDL_DOC_LINE* before = fa_prev_live(end);
    // The paragraph must still be centred near its end: one of its last two live lines has to
    // carry the flag.
    if (!end->centred && !(before && before->centred)) return 1;
  }
  // 5. A centred line inside the paragraph with another after it.
  if (ln && ln->line_number < last && ln->centred) {
    const KDL_DOC_LINE* after = fa_next_live(ln);
    if (in_entry(e, after) && after->centred) return 1;
  }
  // 6. The text behind the previous paragraph's tab gap.
  if (prev) {
    const KDL_DOC_WHITE* g = L->leading_tab_gap;
    // Without a tab gap of its own, the entry borrows the one found from the previous paragraph's
    // first line. Text starting within a quarter cell of the gap's end stands at a tab position.
    if (!g && main_of(e)) g = fa_tab_gap_find(prev->first_line, main_of(e));
    if (g && std::abs(int32_t(g->end) - L->left_x) <= t1) return 1;
  }
  // 7. Indented text rather than a centred line.
  if (!fa_entry_centred(e) && d) {
    if (multi_line(e)) {
      // A first line level with the others or further right is how indented text looks, and the
      // entry's own tests found no centring to outweigh it.
      if (fa_permfz_similar(d->ppdfz[1], d->ppdfz[2]) || fa_mean(d->ppdfz[1]) > fa_mean(d->ppdfz[2])) return 1;
    } else {
      const KDL_DOC_LINE* n = fa_next_shown(L);
      if ((L->line_flags & DOC_LINE_LIST) || (n && d->ppdfz[1] && fa_permfz_fits(n->left_x, d->ppdfz[1])))
        return 1;
    }
  }
  // 8. Measures that the region's other paragraphs share.
  const KDL_DOC_REGION* g = L->region;
  // Follows the entries whose first lines are centred. One whose measures match nothing else is
  // set apart from the text and saves the centring; if all find a match, they are rejected.
  for (KDL_PARA_ENTRY* x = e; x && x->first_line->centred; x = x->next) {
    const KDL_PPD* dx = desc_of(x);
    if (!dx) continue;
    const bool found = fa_permfz_find_similar(dx->ppdfz[1], 1, g) || fa_permfz_find_similar(dx->ppdfz[1], 2, g) ||
                       fa_permfz_find_similar(dx->ppdfz[3], 1, g) || fa_permfz_find_similar(dx->ppdfz[3], 2, g) ||
                       fa_permfz_find_similar(dx->ppdfz[3], 3, g);
    if (!found) return 0;
    const KDL_DOC_LINE* second = fa_next_live(x->first_line);
    if (multi_line(x) && dx->ppdfz[2] && second && second->centred) {
      const bool ok = fa_permfz_find_similar(dx->ppdfz[2], 1, g) || fa_permfz_find_similar(dx->ppdfz[2], 2, g) ||
                      (dx->ppdfz[3] && fa_permfz_similar(dx->ppdfz[3], dx->ppdfz[2]));
      if (!ok) return 0;
    }
  }
  return 1;
}

void fa_centred_runs(KDL_DOC_REGION* g) {
  if (excluded_kind(g)) return;
  int n = 0, h = 0, s = 0;
  const int16_t cls = g->align_class;
  for (KDL_DOC_LINE* l = fa_first_shown(g); l; l = fa_next_shown(l)) {
    l->centred = 0;
    ++n;
    // h collects signs of ordinary text according to the alignment class: hyphenated ends for
    // class 2, tab gaps for class 1. In other classes it stays 0.
    if (cls == 2 && fa_line_ends_hyphen(l)) ++h;
    if (cls == 1 && l->leading_tab_gap) ++h;
    if (words_of(l) <= 5) ++s;
  }
  if (n == 0) return;
  const KDL_DOC_PAGE* page = doc_page;
  // In a narrow column short lines look centred by chance. With 40 lines, 29 short (72%) and 3
  // signs (7%), a region under a third of the page's width is left alone; its flags are already
  // reset.
  const int32_t width = int32_t(g->greatest_line_right) - g->least_line_left;
  if (cls != 0 && cls != 3 && 100 * s / n > 70 && 100 * h / n > 5 && page &&
      width < (int32_t(page->width) - page->origin_x) / 3)
    return;
  KDL_PARA_ENTRY* prev = nullptr;
  KDL_PARA_ENTRY* e = g->paragraphs;
  while (e) {
    KDL_DOC_LINE* L = e->first_line;
    const KDL_PPD* d = desc_of(e);
    // Flush NORMAL text of three or more lines is never the start of a run.
    const bool candidate = !(d && d->type == FA_NORMAL && d->jrule == FA_FLUSH && spans(e) >= 3);
    bool taken = false;
    int t = 0;
    if (candidate && !L->centred) {
      t = fa_centred_run(e, L);
      // Class 4 needs two following lines on the axis, other classes one; the entry's own position
      // can replace either.
      taken = t >= (cls == 4 ? 2 : 1) || fa_entry_centred(e);
      if (taken) {
        L->centred = 1;
        // Lines up to the next flagged one are tested singly, to fill the gap between the first
        // line and the run.
        for (KDL_DOC_LINE* x = fa_next_shown(L); x && x->line_number <= last_number(e) && !x->centred;
             x = fa_next_shown(x))
          if (fa_line_centred(x)) x->centred = 1;
      }
    }
    if (!taken) {
      if (is_normal(e) && !L->centred) {
        // Also removes the flags that a run too short to be taken has left behind.
        fa_centred_clear(e);
        prev = e;
      }
      e = e->next;
      continue;
    }
    // Class 3 regions keep their centred lines without the rejection test.
    if (cls == 3) {
      e = e->next;
      continue;
    }
    // The length found at the first entry applies to the whole chain, also after cur has moved on.
    const int run = t;
    KDL_PARA_ENTRY* cur = e;
    for (;;) {
      KDL_PARA_ENTRY* next = cur->next;
      while (next && !is_normal(next)) next = next->next;
      KDL_DOC_LINE* lc = cur->first_line;
      // Short runs, list lines and lines with a wide tab gap are doubtful and go straight to the
      // rejection test.
      if (run < 2 || (lc->leading_tab_gap && (lc->leading_tab_gap->flag_word & FA_WHITE_WIDE)) ||
          (lc->line_flags & DOC_LINE_LIST)) {
        // Clearing reaches the following paragraphs too, so the chain ends below and the outer
        // loop takes up the next entry anew.
        if (fa_centred_reject(cur, prev)) fa_centred_clear(cur);
      } else if (next && next->first_line->centred && fa_centred_reject(next, cur) == 0) {
      } else {
        KDL_DOC_LINE* end = lc;
        for (KDL_DOC_LINE* x = lc; x && x->line_number <= last_number(cur); x = fa_next_live(x)) end = x;
        const bool short_kept = spans(cur) < 3 && end->centred &&
                                (!next || fa_gap_exceeds(lc->left_x, next->first_line->left_x, 0, lc) != 0);
        if (!short_kept && fa_centred_reject(cur, prev)) fa_centred_clear(cur);
      }
      if (is_normal(cur) && !cur->first_line->centred) prev = cur;
      if (next && next->first_line->centred) {
        cur = next;
        continue;
      }
      e = next;
      break;
    }
  }
  fa_centred_split(g);
}

// Replaces each centred entry by one CENTERED entry for each leading centred line and, if lines
// remain, one NORMAL entry for the rest.
void fa_centred_split(KDL_DOC_REGION* g) {
  KDL_PARA_ENTRY** at = &g->paragraphs;
  while (*at) {
    KDL_PARA_ENTRY* e = *at;
    KDL_DOC_LINE* L = e->first_line;
    KDL_PARA* h = e->paras;
    if (!L->centred || !h || !h->descriptor) {
      at = &e->next;
      continue;
    }
    // The state is copied first, because the entry is freed before its replacements are made.
    const uint16_t ended = h->ended, continued = h->continued;
    const int16_t fd = h->flush_decision, rd = h->ragged_decision, jrule = h->descriptor->jrule;
    const int last = last_number(e);
    *at = doc_para_list_free(e);
    KDL_PARA_ENTRY* made = nullptr;
    KDL_DOC_LINE* x = L;
    // Stops at the first line that is hidden or uncentred; centred lines behind it go into the
    // NORMAL rest.
    for (; x && x->line_number <= last && shown(x) && x->centred; x = fa_next_live(x)) {
      x->line_flags |= DOC_LINE_CENTRED;
      if (KDL_PARA_ENTRY* c = fa_paragraph_get(x, FA_CENTERED)) {
        c->paras->ended = 1;
        made = c;
      }
    }
    while (x && x->line_number <= last && !shown(x)) x = fa_next_live(x);
    if (x && x->line_number <= last) {
      if (KDL_PARA_ENTRY* r = fa_paragraph_get(x, FA_NORMAL)) {
        KDL_PARA* p = r->paras;
        while (p->current_line->line_number < last) {
          KDL_DOC_LINE* at_line = p->current_line;
          fa_paragraph_extend(p);
          // An extension that does not advance would repeat forever, so the loop gives up when the
          // current line stays the same.
          if (p->current_line == at_line) break;
        }
        p->ended = ended;
        p->continued = continued;
        p->flush_decision = fd;
        p->ragged_decision = rd;
        // The old rule is passed on only if the new descriptor still has -2 and the old one had a
        // different value.
        if (p->descriptor->jrule == -2 && jrule != -2) fa_ppd_set_jrule(p->descriptor, jrule);
        made = r;
      }
    }
    if (!made) continue;  // *at already names the entry after the freed one
    // Continues behind the last new entry. The new CENTERED entries still have flagged first lines
    // and would otherwise be split again without end.
    at = &made->next;
  }
}
