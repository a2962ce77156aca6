// fa_structure.cpp: the structure pass (the tab sets of a range of lines:
// candidates grown from each start line, scored, the best trimmed and
// accepted, the lines before and after it treated alike, recursively) and
// the final review of a region's tab sets.
//
// Scores are 16-bit: a candidate scores 200 + b - (w + m), w the share of
// white space its stops leave unexplained, m its stops' mean misfit, b the
// mean over its lines of +10 for a line with text in two columns or more
// and -20 for each gap between stops that a word of the line covers.
#include <format/channels.h>
#include <format/para.h>

#include <core/host.h>
#include <core/mem.h>
#include <core/values.h>

#include <cstdlib>
#include <cstring>

int fa_structure_depth = 0;
int fa_tabset_memo_off = 0;
int (*fa_structure_centred)(const KDL_DOC_LINE* line) = fa_line_centred;

namespace {

void structure_pass(KDL_RANGE* range, KDL_TABSET_LIST* out);

bool cancelled() { return (uint32_t(eng_status_get(STATUS_STATE)) & STATE_PAGE_TEXT) != 0; }

int font_of_line(const KDL_DOC_LINE* l) { return fa_font_valid(l->line_font) ? l->line_font : 0; }

int16_t clamp16(int64_t v) { return int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

int16_t qc(int32_t w, const KDL_DOC_LINE* l) {
  return fa_to_quarter_cells(clamp16(w < 0 ? 0 : w), &fa_fonts[font_of_line(l)]);
}

int16_t cells_len(int q, const KDL_DOC_LINE* l) { return fa_quarter_cells_to_len(int16_t(q), font_of_line(l)); }

bool centred(const KDL_DOC_LINE* l) { return fa_structure_centred && fa_structure_centred(l); }

template <typename F>
void lines_of(const KDL_TABSET* s, F f) {
  for (KDL_DOC_LINE* l = s->first; l && l->line_number <= s->last->line_number; l = fa_span_memo_next(l)) f(l);
}

bool has_text(const KDL_TABSET_STOP& s, KDL_DOC_LINE* l) {
  KDL_LINE_SPAN c;
  fa_span_memo_span(&s, l, &c);
  return c.first <= c.last;
}

KDL_RANGE sub_range(const KDL_RANGE* r, KDL_DOC_LINE* first, KDL_DOC_LINE* last) {
  KDL_RANGE c = *r;
  c.first = first;
  c.last = last;
  return c;
}

void limits(KDL_TABSET* s) {
  s->left = fa_lines_left(s->first, s->last->line_number);
  s->right = fa_lines_right(s->first, s->last->line_number);
}

bool may_hold_table(const KDL_RANGE* r) {
  if (r->last->line_number - r->first->line_number > 4) {
    bool all = true;
    for (KDL_DOC_LINE* l = r->first; l && l->line_number < r->last->line_number; l = fa_next_live(l))
      if (!(l->line_flags & 0x8)) all = false;
    if (all) return true;
  }
  for (KDL_DOC_LINE* l = r->first; l && l->line_number <= r->last->line_number; l = fa_next_live(l)) {
    if (!centred(l)) continue;
    for (const KDL_DOC_WHITE* w = l->first_white; w; w = w->next)
      if (w->flag_word & FA_WHITE_WIDE) return true;
  }
  return false;
}

// ---- scoring ----

// The whites of a line between its first and last character.
template <typename F>
void inner_whites(const KDL_DOC_LINE* l, F f) {
  for (const KDL_DOC_WHITE* w = l->first_white; w; w = w->next)
    if (w->position > l->first_index && w->position <= l->last_index && w->end > w->start) f(w);
}

// 1 when the white lies in a gap between two stops of s.
bool explained(const KDL_DOC_WHITE* w, const KDL_TABSET* s) {
  for (int k = 1; k < s->count; ++k)
    if (w->start < s->stops[k].left && w->end > s->stops[k - 1].right) return true;
  return false;
}

}  // namespace

namespace {

// What the score takes of each line: counted, its white, its white no gap
// explains, its adjustment.
struct ScoreLines {
  const KDL_TABSET* s;
  KDL_TABSET_STOP gaps[FA_TAB_STOPS];
  const void* stop_spans[FA_TAB_STOPS];
  const void* gap_spans[FA_TAB_STOPS];
};

void score_line(void* ctx, KDL_DOC_LINE* l, int64_t* v) {
  const ScoreLines& c = *static_cast<const ScoreLines*>(ctx);
  const KDL_TABSET* s = c.s;
  if (l->first_index > l->last_index) return;
  v[0] = 1;
  inner_whites(l, [&](const KDL_DOC_WHITE* w) {
    v[1] += w->end - w->start;
    if (!explained(w, s)) v[2] += w->end - w->start;
  });
  int filled = 0, crossed = 0;
  KDL_LINE_SPAN span;
  for (int k = 0; k < s->count; ++k) {
    fa_span_memo_span_in(c.stop_spans[k], &s->stops[k], l, &span);
    filled += span.first <= span.last;
  }
  for (int k = 1; k < s->count; ++k) {
    const KDL_TABSET_STOP& gap = c.gaps[k];
    if (gap.right <= gap.left) continue;
    // A word standing across the whole gap.
    fa_span_memo_span_in(c.gap_spans[k], &gap, l, &span);
    if (span.first <= span.last && span.start_x <= gap.left && span.end_x >= gap.right) ++crossed;
  }
  v[3] = (filled >= 2 ? 10 : 0) - 20 * crossed;
}

}  // namespace

uint16_t fa_candidate_score(const KDL_TABSET* s) {
  if (s->count < 2) return 0;
  int32_t misfit = 0;
  for (int k = 0; k < s->count; ++k) misfit += s->stops[k].misfit;
  int32_t m = (misfit + s->count / 2) / s->count;
  if (m < 3) m = 0;
  // The stops and the gaps between them, with their kept spans.
  ScoreLines c{};
  c.s = s;
  for (int k = 0; k < s->count; ++k) {
    c.stop_spans[k] = fa_span_memo_extent(&s->stops[k]);
    if (k == 0) continue;
    c.gaps[k].left = s->stops[k - 1].right;
    c.gaps[k].right = s->stops[k].left;
    if (c.gaps[k].right > c.gaps[k].left) c.gap_spans[k] = fa_span_memo_extent(&c.gaps[k]);
  }
  int64_t sums[4] = {0, 0, 0, 0};
  bool summed = false;
  if (s->last->line_number - s->first->line_number + 1 >= FA_SUMMED_LINES) {
    int16_t key[2 + 2 * FA_TAB_STOPS];
    int n = 0;
    key[n++] = 100;
    key[n++] = s->count;
    for (int k = 0; k < s->count; ++k) key[n++] = s->stops[k].left, key[n++] = s->stops[k].right;
    summed = fa_span_memo_sums(key, int(sizeof(int16_t)) * n, s->first, s->last->line_number, 4, score_line, &c,
                               sums) != 0;
  }
  if (!summed)
    lines_of(s, [&](KDL_DOC_LINE* l) {
      int64_t v[4] = {0, 0, 0, 0};
      score_line(&c, l, v);
      for (int j = 0; j < 4; ++j) sums[j] += v[j];
    });
  const int64_t lines = sums[0], b = sums[3];
  int64_t total = sums[1], unexplained = sums[2];
  if (!lines) return 0;
  while (total > 32000) total /= 2, unexplained /= 2;
  int32_t w = total > 0 ? fa_interpolate(int16_t(unexplained), 0, int16_t(total), 100) : 0;
  if (w < 3) w = 0;
  int64_t adj = b / lines;
  if (adj < 0) adj = 0;
  const int64_t score = 200 + adj - (w + m);
  return uint16_t(score < 0 ? 0 : score > 65535 ? 65535 : score);
}

// A gap's item: the first white of the line ending at or after the gap's
// start (the line's left edge before the first white, its right end up to
// the tab set's right limit after the last). The line does not conform
// when its text reaches into the gap from both sides by more than the
// tolerance (a ragged column reaches in from one side only), or when a
// word covers the gap whole.
int fa_line_conforms(const KDL_DOC_LINE* line, const KDL_TABSET* s) {
  // One and two cells of the line's font, kept for its column width.
  struct Cells {
    int32_t width;
    int16_t one, two;
    bool set;
  };
  static Cells kept[FA_FONTS];
  const int f = font_of_line(line);
  Cells& k = kept[f];
  if (!k.set || k.width != fa_fonts[f].column_width)
    k = Cells{fa_fonts[f].column_width, cells_len(4, line), cells_len(8, line), true};
  if (line->right_x > s->right + k.one) return 0;
  const int32_t two = k.two;
  for (int k = 1; k < s->count; ++k) {
    const int32_t g0 = s->stops[k - 1].right, g1 = s->stops[k].left;
    int32_t il, ir;
    const KDL_DOC_WHITE* w = line->first_white;
    while (w && w->end < g0) w = w->next;
    if (g0 <= line->left_x) {
      il = INT16_MIN, ir = line->left_x;  // the gap lies left of the line's text
    } else if (w) {
      il = w->start, ir = w->end;
    } else {
      il = line->right_x, ir = s->right;
      if (line->right_x <= g0) continue;
    }
    const int32_t width = g1 > g0 ? g1 - g0 : 0;
    int32_t tol = width / 10;
    if (two < tol) tol = two;
    if (il >= g1) return 0;
    if (il > g0 + tol && ir < g1 - tol) return 0;
  }
  return 1;
}

int fa_candidate_usable(const KDL_TABSET* s) {
  const KDL_DOC_LINE* f = s->first;
  const KDL_DOC_LINE* p = fa_prev_live(f);
  const KDL_DOC_LINE* n = fa_next_live(f);
  if (s->count == 0 || !n) return 0;
  if (!p) return 1;
  const int16_t h = fa_fonts[font_of_line(f)].line_height;
  const int32_t up = int32_t(f->baseline) - p->baseline, down = int32_t(n->baseline) - f->baseline;
  if (up - down >= -int32_t(fa_quarter_mul(2, h))) return 1;
  for (int k = 1; k < s->count; ++k)
    if (has_text(s->stops[k], const_cast<KDL_DOC_LINE*>(f)) && has_text(s->stops[k], const_cast<KDL_DOC_LINE*>(p)))
      return 1;
  const int16_t c = cells_len(4, f);
  if (has_text(s->stops[0], const_cast<KDL_DOC_LINE*>(p)) && int32_t(f->left_x) - p->left_x > c) return 0;
  return int32_t(f->left_x) - n->left_x <= c;
}

namespace {

// A line as conformance to a tab set's gaps sees it: whether its font has
// no width yet (it takes one when first measured, so the answer may change)
// and whether it does not conform.
void conform_line(void* ctx, KDL_DOC_LINE* l, int64_t* v) {
  const int32_t w = fa_fonts[font_of_line(l)].column_width;
  v[0] = w <= 0 && w != FA_EMPTY_FONT;
  v[1] = !fa_line_conforms(l, static_cast<const KDL_TABSET*>(ctx));
}

// The first of the lines from l up to line number last that does not
// conform to s (null: all do); *run becomes the last line before it that
// does, when there is one. The memo keeps the answers of a tab set's gaps
// for its lines.
KDL_DOC_LINE* skip_conforming(KDL_DOC_LINE* l, int last, const KDL_TABSET* s, KDL_DOC_LINE** run) {
  int i0, i1;
  if (fa_span_memo_lines(l, last, &i0, &i1) && i1 - i0 + 1 >= FA_SUMMED_LINES) {
    int16_t key[3 + 2 * FA_TAB_STOPS];
    int n = 0;
    key[n++] = 101;
    key[n++] = s->right;
    key[n++] = s->count;
    for (int k = 1; k < s->count; ++k) key[n++] = s->stops[k - 1].right, key[n++] = s->stops[k].left;
    int64_t sums[2];
    int off;
    if (fa_span_memo_first(key, int(sizeof(int16_t)) * n, l, last, 2, 1, conform_line, const_cast<KDL_TABSET*>(s),
                           sums, &off) &&
        sums[0] == 0) {
      if (off != i0) *run = fa_span_memo_line(off < 0 ? i1 : off - 1);
      return off < 0 ? nullptr : fa_span_memo_line(off);
    }
  }
  for (; l && l->line_number <= last; l = fa_next_live(l)) {
    if (!fa_line_conforms(l, s)) return l;
    *run = l;
  }
  return nullptr;
}

void candidate_rebuild(KDL_RANGE* range, KDL_TAB_CANDIDATE* c) {
  limits(&c->set);
  fa_tabset_from_channels(range, &c->set);
  c->score = fa_candidate_score(&c->set);
}

void extend_to(KDL_RANGE* range, KDL_DOC_LINE* line, KDL_TAB_CANDIDATE* c, KDL_TAB_CANDIDATE* best) {
  c->end = c->set.last = line;
  candidate_rebuild(range, c);
  if (c->score >= best->score) *best = *c;
}

}  // namespace

int fa_candidate_grow(KDL_RANGE* range, KDL_TAB_CANDIDATE* cand, int best_score) {
  (void)best_score;
  KDL_DOC_LINE* s = cand->start;
  C_interact(1);
  cand->score = 0;
  cand->end = s;
  if (cancelled()) return 0;
  cand->set = KDL_TABSET{};
  cand->set.first = cand->set.last = s;
  if (range->first == range->last && s->first_index > s->last_index) return 0;
  candidate_rebuild(range, cand);
  KDL_TAB_CANDIDATE best = *cand;
  if (fa_candidate_usable(&cand->set)) {
    KDL_DOC_LINE* run = nullptr;
    const int last = range->last->line_number;
    for (KDL_DOC_LINE* l = fa_next_live(s); l && l->line_number <= last; l = fa_next_live(l)) {
      if (cancelled()) break;
      // Lines that conform change nothing but the run (and no progress
      // call is made, so no cancel comes) up to the next that does not.
      l = skip_conforming(l, last, &cand->set, &run);
      if (!l) break;
      if (run) extend_to(range, run, cand, &best);
      extend_to(range, l, cand, &best);
      run = nullptr;
      if (best.score > cand->score + 15) break;
    }
    if (run) extend_to(range, run, cand, &best);
  }
  *cand = best;
  return cand->score > 100;
}

int fa_candidate_prefer(int best, int best_stops, int score, int stops, int ok) {
  if (best > score + 15) return 0;
  if (ok && (score > best || stops > best_stops)) return 2;
  return 1;
}

namespace {

int tabset_find(KDL_RANGE* range, KDL_DOC_LINE* start, KDL_TABSET* result) {
  KDL_TAB_CANDIDATE best{}, cand{};
  const int last = range->last->line_number;
  KDL_DOC_LINE* s = start;
  bool have = false;
  for (; s && s->line_number <= last; s = fa_next_live(s)) {
    cand.start = s;
    if (fa_candidate_grow(range, &cand, 0)) {
      best = cand;
      have = true;
      s = fa_next_live(s);
      break;
    }
    if (cancelled()) return 0;
  }
  if (!have) return 0;
  for (; s && s->line_number <= best.end->line_number && s->line_number <= last; s = fa_next_live(s)) {
    cand.start = s;
    const int ok = fa_candidate_grow(range, &cand, best.score);
    const int choice = fa_candidate_prefer(best.score, best.set.count, cand.score, cand.set.count, ok);
    if (choice == 0) break;
    if (choice == 2) best = cand;
  }
  if (best.score == 0) return 0;
  KDL_TABSET& t = best.set;
  for (int k = 0; k < t.count; ++k) fa_stop_evaluate(&t.stops[k], t.first, t.last->line_number);
  *result = t;
  return 1;
}

}  // namespace

// Every candidate is measured over the range's lines, many over the same
// lines: the stops' per-line measures are kept for the search.
int fa_tabset_find(KDL_RANGE* range, KDL_DOC_LINE* start, KDL_TABSET* result) {
  const int kept = !fa_tabset_memo_off && fa_span_memo_begin(range->first, range->last);
  const int found = tabset_find(range, start, result);
  if (kept) fa_span_memo_end();
  return found;
}

// ---- trimming and accepting ----

namespace {

// A stop re-measured over the lines from `from` to the set's last: its
// extent shrunk to the characters found, when two lines have text in it.
KDL_TABSET_STOP remeasured(const KDL_TABSET_STOP& stop, KDL_DOC_LINE* from, int last) {
  KDL_TABSET_STOP t = stop;
  int lines = 0;
  int16_t lo = 32767, hi = -32768;
  for (KDL_DOC_LINE* l = from; l && l->line_number <= last; l = fa_next_live(l)) {
    KDL_LINE_SPAN c;
    fa_line_span(&stop, l, &c);
    if (c.first > c.last) continue;
    ++lines;
    if (c.start_x < lo) lo = c.start_x;
    if (c.end_x > hi) hi = c.end_x;
  }
  if (lines >= 2 && lo < hi) {
    t.left = lo > stop.left ? lo : stop.left;
    t.right = hi < stop.right ? hi : stop.right;
  }
  fa_stop_evaluate(&t, from, last);
  return t;
}

}  // namespace

int fa_tabset_trim(KDL_TABSET* s) {
  if (s->first == s->last || s->count < 2) return 0;
  KDL_TABSET c = *s;
  bool text_beyond = false;
  for (int k = 1; k < c.count; ++k) text_beyond = text_beyond || has_text(c.stops[k], c.first);
  if (!text_beyond) {
    s->first = fa_next_live(s->first);
    limits(s);
    return 1;
  }
  const int first = c.first->line_number, last = c.last->line_number;
  int bound = (first + last) / 2 + 1;
  if (first + 15 < bound) bound = first + 15;
  for (KDL_DOC_LINE* L = fa_next_live(c.first); L && L->line_number <= last; L = fa_next_live(L)) {
    KDL_DOC_LINE* before = fa_prev_live(L);
    const int16_t r_before = fa_lines_right(c.first, before->line_number);
    const int16_t l_before = fa_lines_left(c.first, before->line_number);
    const int16_t l_after = fa_lines_left(L, last), r_after = fa_lines_right(L, last);
    if (r_before < l_after || l_before > r_after) {
      s->first = L;
      limits(s);
      return 1;
    }
    if (L->line_number > bound) continue;
    for (int k = 0; k < c.count; ++k) {
      const KDL_TABSET_STOP& old = c.stops[k];
      const KDL_TABSET_STOP t = remeasured(old, L, last);
      if (old.misfit > 10) {
        if (t.misfit <= old.misfit - 10 ||
            (t.type == FA_TAB_DECIMAL && old.type != FA_TAB_DECIMAL && t.misfit <= old.misfit)) {
          s->first = L;
          limits(s);
          return 1;
        }
      } else if (old.type == FA_TAB_CENTRE && t.type != FA_TAB_CENTRE && t.misfit <= old.misfit) {
        s->last = before;
        limits(s);
        return 0;
      }
      if (old.flags & FA_WHITE_TAB) break;
    }
    KDL_TABSET_STOP f0 = c.stops[0];
    f0.left = l_after;
    const KDL_TABSET_STOP t0 = remeasured(f0, L, last);
    if (c.stops[0].type != FA_TAB_LEFT && t0.type == FA_TAB_LEFT && t0.misfit <= c.stops[0].misfit) {
      s->first = L;
      limits(s);
      return 1;
    }
  }
  // The last line alone.
  KDL_DOC_LINE* e = c.last;
  const int16_t far = cells_len(12, e), near = cells_len(3, e);
  bool cut = false, all_decimal = true, any_decimal = false, all_apart = true, centre_stayed = false;
  for (int k = 1; k < c.count; ++k) {
    KDL_TABSET_STOP t = c.stops[k];
    fa_stop_evaluate(&t, e, e->line_number);
    const bool dec = c.stops[k].type == FA_TAB_DECIMAL && t.type == FA_TAB_DECIMAL;
    if (dec) {
      any_decimal = true;
      const int32_t d = std::abs(int32_t(t.align_x) - c.stops[k].align_x);
      if (d > far) cut = true;
      if (d <= near) all_apart = false;
    } else {
      all_decimal = false;
    }
    if (c.stops[k].type == FA_TAB_CENTRE && t.type == FA_TAB_CENTRE && k + 1 < c.count) centre_stayed = true;
    if (k + 1 == c.count && c.stops[k].type == FA_TAB_CENTRE && t.type == FA_TAB_DECIMAL && !centre_stayed)
      cut = true;
  }
  if (any_decimal && all_decimal && all_apart) cut = true;
  if (cut) {
    s->last = fa_prev_live(e);
    limits(s);
  }
  return 0;
}

void fa_tabset_accept(KDL_TABSET* s, KDL_TABSET_LIST* out, KDL_RANGE* range) {
  if (s->count < 2) return;
  KDL_DOC_LINE* old_first = s->first;
  if (fa_tabset_trim(s)) {
    KDL_DOC_LINE* before = fa_prev_live(s->first);
    if (before && before->line_number >= old_first->line_number) {
      KDL_RANGE a = sub_range(range, old_first, before);
      fa_structure_pass(&a, out);
    }
    KDL_RANGE b = sub_range(range, s->first, s->last);
    fa_structure_pass(&b, out);
    return;
  }
  if (s->last && s->last->line_number >= s->first->line_number) fa_tabset_store(s, out);
}

void fa_structure_pass(KDL_RANGE* range, KDL_TABSET_LIST* out) {
  if (++fa_structure_depth > 100) {
    --fa_structure_depth;
    return;
  }
  if (range && range->first && range->last && range->first->line_number <= range->last->line_number) {
    // The searches and trims of the passes below measure the range's lines
    // again and again; the lines stay as they are until the pass ends.
    const int kept = !fa_tabset_memo_off && fa_span_memo_begin(range->first, range->last);
    structure_pass(range, out);
    if (kept) fa_span_memo_end();
  }
  --fa_structure_depth;
}

namespace {

void structure_pass(KDL_RANGE* range, KDL_TABSET_LIST* out) {
  if (range && range->first && range->last && range->first->line_number <= range->last->line_number) {
    C_interact(1);
    if (may_hold_table(range)) {
      KDL_TABSET s;
      if (fa_tabset_find(range, range->first, &s)) {
        if (s.first->line_number > range->first->line_number) {
          KDL_RANGE a = sub_range(range, range->first, fa_prev_live(s.first));
          fa_structure_pass(&a, out);
        }
        fa_tabset_accept(&s, out, range);
        KDL_DOC_LINE* after = fa_next_live(s.last);
        if (after && after->line_number <= range->last->line_number) {
          KDL_RANGE b = sub_range(range, after, range->last);
          fa_structure_pass(&b, out);
        }
      }
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The review
// ---------------------------------------------------------------------------

namespace {

void mark_skip(KDL_TABSET_LIST* list) {
  for (int i = 0; i < list->count; ++i) lines_of(list->sets[i], [](KDL_DOC_LINE* l) { l->line_flags |= DOC_LINE_SKIP; });
}

KDL_DOC_REGION* region_of(const KDL_TABSET_LIST* list) {
  return list->count > 0 && list->sets[0]->first ? list->sets[0]->first->region : nullptr;
}

// The tab set leaves its relation (a remaining one rebuilt) and the list.
void leave(KDL_TABSET_LIST* list, int index) {
  if (KDL_RELATION* r = fa_rel_drop_tabset(list->sets[index])) fa_rel_rebuild(r, 0);
  fa_tabset_remove(list, index);
}

bool isolated(const KDL_DOC_LINE* l) { return !fa_line_in_text(l); }

int lines_count(const KDL_TABSET* s) { return s->last->line_number - s->first->line_number + 1; }

int confirmation(const KDL_TABSET* s) {
  const int32_t q = (int32_t(s->right) - s->left) / 4;
  const int n = lines_count(s);
  int well = 0;
  int32_t v = fa_row_score(s, &well);
  const bool table = fa_rel_of_tabset(s) != nullptr;
  if (table) v += 10 + (s->count > 2 ? 10 : 0);
  if (fa_lines_matching(s) < n / 2) v -= 5;
  if (well < (n < 5 ? n : 5)) v -= 5;
  if (s->count >= 2 && fa_tabset_classify(s) == 2) {
    v += 10 * (s->last->line_number - s->first->line_number);
    if (!isolated(s->first) || !isolated(s->last)) {
      if (s->stops[1].left > s->left + q)
        v -= 40;
      else
        v += s->stops[1].flags & FA_WHITE_VERY_WIDE ? 40 : -40;
    } else {
      v += 40;
    }
  }
  if (s->first == s->last) {
    if (s->count > 8 && !table) v = 0;
    if (s->count == 2 && !isolated(s->first) &&
        qc(int32_t(s->stops[1].left) - s->stops[0].right, s->first) < 24)
      v = 0;
  }
  return v;
}

}  // namespace

int fa_row_score(const KDL_TABSET* s, int* well_filled) {
  *well_filled = 0;
  const int64_t A = s->left, B = s->right;
  // Wide sums: a tall, wide table passes 32 bits.
  int64_t total = 0, filled = 0;
  lines_of(s, [&](KDL_DOC_LINE* l) {
    if (A < l->left_x) total += ((B - A) * (l->left_x - A)) >> 4;
    for (const KDL_DOC_WHITE* w = l->first_white; w; w = w->next) total += ((B - w->start) * (w->end - w->start)) >> 4;
  });
  if (total <= 0) return 0;
  bool passed = false;
  for (int k = 0; k + 1 < s->count; ++k) {
    const int16_t g0 = s->stops[k].right, g1 = s->stops[k + 1].left;
    if (g1 <= g0) continue;
    int well = 0;
    lines_of(s, [&](KDL_DOC_LINE* l) {
      if (qc(int32_t(g1) - g0, l) <= 3) return;
      const KDL_DOC_WHITE* w = l->flagged_whites;
      for (int guard = 0; w && guard < 4096; w = w->chain_link, ++guard)
        if (w->start <= g0 && g1 <= w->end) break;
      if (w) {
        const int64_t part = (int64_t(w->end) - w->start) * (B - w->start);
        const bool strong = (w->flag_word & 0xC) && (w->flag_word & 0x3) && fa_spacing_regular(l);
        filled += strong ? part >> 2 : part >> 4;
        if (qc(int32_t(w->end) - w->start, l) >= 12) ++well;
      } else if (g0 > A && g1 <= l->left_x) {
        filled += ((B - A) * (l->left_x - A)) >> 4;
        ++well;
      }
    });
    if (well > *well_filled) *well_filled = well;
    if (!passed) {
      KDL_WHITE_CHANNEL c{};
      c.first = c.clip_first = s->first;
      c.last = c.clip_last = s->last;
      c.left = c.wleft = g0;
      c.right = c.wright = g1;
      c.active = 1;
      passed = fa_channel_leader_check(&c) != 0;
    }
  }
  while (filled >= 21474836) filled /= 2, total /= 2;
  if (total <= 0) return 0;
  int64_t score = 100 * filled / total;
  if (score > 100) score = 100;
  return int(passed ? score : score / 2);
}

int fa_lines_matching(const KDL_TABSET* s) {
  int sum = 0;
  lines_of(s, [&](KDL_DOC_LINE* l) {
    if (s->stops[s->count - 1].left > l->right_x) ++sum;
    if (s->stops[0].right < l->left_x) ++sum;
    int k = 1;
    const KDL_DOC_WHITE* w = l->flagged_whites;
    for (int guard = 0; w && guard < 4096; w = w->chain_link, ++guard) {
      while (k < s->count && s->stops[k].left <= w->start) ++k;
      if (k >= s->count) break;
      if (s->stops[k - 1].right < w->end) ++sum;
    }
  });
  return sum;
}

int fa_line_in_text(const KDL_DOC_LINE* L) {
  auto usable = [](const KDL_DOC_LINE* l) { return l && !(l->line_flags & DOC_LINE_SKIP); };
  const KDL_DOC_LINE* P = fa_prev_live(L);
  const KDL_DOC_LINE* N = fa_next_live(L);
  if (usable(P)) {
    if (P->line_flags & 0x8) return 1;
    if (fa_spacing_regular(P)) {
      const KDL_DOC_LINE* PP = fa_prev_live(P);
      if (usable(PP) && fa_spacing_regular(PP)) return 1;
      if (usable(N) && fa_spacing_regular(L) && fa_spacing_regular(N)) return 1;
    }
  }
  if (usable(N)) {
    if (L->line_flags & 0x8) return 1;
    const KDL_DOC_LINE* NN = fa_next_live(N);
    if (fa_spacing_regular(N) && usable(NN) && fa_spacing_regular(NN)) return 1;
  }
  return 0;
}

// 0 no row: fewer than two stops, or no line has text in two of them.
// 2 an indented list: two stops, a first column at most six cells wide,
// and in at least half of the lines the first column empty or holding a
// list marker. 1 otherwise.
int fa_tabset_classify(const KDL_TABSET* s) {
  if (s->count < 2) return 0;
  int rows = 0, listish = 0, n = 0;
  lines_of(s, [&](KDL_DOC_LINE* l) {
    ++n;
    int filled = 0;
    for (int k = 0; k < s->count; ++k) filled += has_text(s->stops[k], l);
    if (filled >= 2) ++rows;
    const bool first = has_text(s->stops[0], l);
    const bool marker = (l->line_flags & FA_LINE_FIRST_MARKER) ||
                        (l->first_white && (l->first_white->flag_word & (FA_WHITE_TAB | FA_WHITE_MARKER_BEFORE)));
    if (!first || marker) ++listish;
  });
  if (rows == 0) return 0;
  if (s->count == 2 && qc(int32_t(s->stops[0].right) - s->stops[0].left, s->first) <= 24 && 2 * listish >= n)
    return 2;
  return 1;
}

void fa_tabset_to_indent(KDL_TABSET_LIST* list, int index) {
  KDL_TABSET* s = list->sets[index];
  if (s->count >= 2) {
    const int16_t x = s->stops[1].left;
    if (KDL_PERMFZ* m = fa_permfz_get(x, 2, font_of_line(s->last))) fa_permfz_add(x, m);
    bool started = false;
    lines_of(s, [&](KDL_DOC_LINE* l) {
      const bool first = has_text(s->stops[0], l);
      if (!started && !first) return;
      started = true;
      l->line_flags |= 0x0100;  // bit 0x01 of the second flag byte
      l->line_flags &= ~uint32_t(0x8);
      if (!first) {
        KDL_DOC_WHITE* w = fa_white_after_x(l, int16_t(x - 1));
        for (KDL_DOC_WHITE* v = l->first_white; v; v = v->next)
          if (v->end >= x && v->start <= x) {
            w = v;
            break;
          }
        if (w) {
          l->leading_tab_gap = w;
          w->flag_word |= FA_WHITE_VERY_WIDE;
        }
      }
    });
  }
  leave(list, index);
}

int fa_single_weak(const KDL_TABSET* s) {
  int well = 0;
  int v = fa_row_score(s, &well);
  if (v > 80) return 0;
  if (fa_rel_of_tabset(s)) v += 10 + (s->count > 3 ? 10 : 0) - (s->count == 2 ? 10 : 0);
  if (fa_line_in_text(s->first)) v -= 40;
  if (centred(s->first)) {
    bool wide = false;
    for (const KDL_DOC_WHITE* w = s->first->first_white; w; w = w->next)
      if (qc(int32_t(w->end) - w->start, s->first) >= 24) wide = true;
    if (!wide) v -= 40;
  }
  return v < 50;
}

void fa_tabsets_drop_single(KDL_TABSET_LIST* list) {
  for (int i = 0; i < list->count;) {
    KDL_TABSET* s = list->sets[i];
    if (s->first == s->last && !(s->flags & 0x1) && fa_single_weak(s)) {
      s->first->line_flags &= ~uint32_t(DOC_LINE_SKIP);
      leave(list, i);
      i = 0;
      continue;
    }
    ++i;
  }
}

void fa_tabsets_confirm(KDL_TABSET_LIST* list) {
  for (int i = 0; i < list->count;) {
    KDL_TABSET* s = list->sets[i];
    if (!(s->flags & 0x1) && confirmation(s) <= 50) {
      lines_of(s, [](KDL_DOC_LINE* l) { l->line_flags &= ~uint32_t(DOC_LINE_SKIP); });
      leave(list, i);
      i = 0;
      continue;
    }
    ++i;
  }
}

void fa_tabsets_review(KDL_TABSET_LIST* list) {
  if (!list) return;
  KDL_DOC_REGION* g = region_of(list);
  fa_rel_current = list;
  mark_skip(list);
  fa_tabsets_confirm(list);
  for (int i = 0; i < list->count;) {
    if (list->sets[i]->flags & 0x1) {
      ++i;
      continue;
    }
    const int c = fa_tabset_classify(list->sets[i]);
    if (c == 0) {
      leave(list, i);
      continue;
    }
    if (c == 2) {
      fa_tabset_to_indent(list, i);
      continue;
    }
    ++i;
  }
  if (g)
    for (KDL_DOC_LINE* l = g->first_line; l; l = l->next) l->line_flags &= ~uint32_t(DOC_LINE_SKIP);
  mark_skip(list);
  fa_tabsets_confirm(list);
  fa_tabsets_drop_single(list);
}
