// fa_span.cpp: line spans, the value test and the stop evaluation.
//
//   spans:   fa_line_span, fa_value_span
//   misfit:  fa_span_misfit, fa_stop_misfit, fa_spans_reach_right
//   fits:    fa_stop_centre_fit, fa_stop_decimal_fit
//   stops:   fa_stop_evaluate_as, fa_stop_evaluate
//   memo:    fa_span_memo_begin, fa_span_memo_end
//
// "The lines first..last" are the live lines from first on whose number is
// at most last; each keeps its span of the stop in hand in its span cursor.
//
// While a memo is open over a range of lines (the candidate search opens
// one), a line's span of a stop, its value span and its misfits as a left
// and as a right stop are measured once for each stop extent and then
// copied: they depend on the stop's left and right and the line only.
#include <format/channels.h>
#include <format/tabs.h>

#include <core/host.h>
#include <core/mem.h>
#include <core/values.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint16_t kClassDigit = 0x2000;

int line_font(const KDL_DOC_LINE* l) { return fa_font_valid(l->line_font) ? l->line_font : 0; }
KDL_FONT_ENTRY* font_of(int f) { return &fa_fonts[fa_font_valid(f) ? f : 0]; }

uint8_t cell(const KDL_DOC_LINE* l, int i) {
  const KDL_DOC_REGION* g = l->region;
  return g && g->text && i >= 0 && i < g->cell_count ? g->text[i].code : 0;
}

bool span_empty(const KDL_LINE_SPAN& s) { return s.first > s.last; }

template <typename F>
void lines_each(KDL_DOC_LINE* first, int last, F f);

bool at_region_edge(KDL_DOC_LINE* first, int last) {
  const KDL_DOC_REGION* g = first->region;
  if (first == fa_first_live(g)) return true;
  const KDL_DOC_LINE* e = fa_last_live(g);
  return e && e->line_number == last;
}

// ---- the misfit of a span ----

// How far the span stands from where the stop aligns its text.
int32_t span_offset(const KDL_LINE_SPAN* c) {
  const KDL_TABSET_STOP* t = c->interval;
  switch (t->type) {
    case FA_TAB_LEFT: return int32_t(t->left) - c->start_x;
    case FA_TAB_RIGHT: return int32_t(t->right) - c->end_x;
    case FA_TAB_DECIMAL: return int32_t(t->align_x) - c->line->align_x;
    default: return int32_t(t->centre_x) - ((int32_t(c->start_x) + c->end_x) >> 1);
  }
}

// Half the stop's width in quarter cells of f, at least 24: the offset
// that counts as misfit 100.
int16_t half_width(const KDL_TABSET_STOP* t, KDL_FONT_ENTRY* f) {
  const int16_t w = int16_t(fa_to_quarter_cells(int16_t(int32_t(t->right) - t->left), f) / 2);
  return w < 24 ? 24 : w;
}

int16_t misfit_at(int32_t d, KDL_FONT_ENTRY* f, int16_t w) {
  const int32_t ad = std::abs(d);
  const int16_t q = fa_to_quarter_cells(int16_t(ad > 32767 ? 32767 : ad), f);
  return fa_interpolate(q, 0, w, 100);
}

// ---- the memo ----

// One line under one stop extent: its span and, when it has text there,
// the measures a stop of that extent takes of it.
struct MemoLine {
  KDL_LINE_SPAN span;
  KDL_FONT_ENTRY* font;         // the line's
  KDL_FONT_ENTRY* centre_font;  // the font at the span's first character
  int16_t value_x, misfit_left, misfit_right, half;
  uint8_t value, separator, empty;
  uint8_t have;  // kHave* bits
};
enum : uint8_t { kHaveSpan = 1, kHaveMeasures = 2 };

struct MemoStop {
  int16_t left, right;
  uint32_t used;
  MemoLine* lines;  // one a line of the range, made on first use
};

constexpr int kMemoStops = 32;
constexpr int kMemoHash = 128;

struct Memo {
  bool open;
  int8_t hash[kMemoHash];  // a stop extent's likely entry; -1 none
  int first_number, numbers;
  int32_t* slot;        // the index of line number first_number + i; -1 none
  KDL_DOC_LINE** line;  // the range's live lines
  int lines;
  MemoStop stops[kMemoStops];
  int count;
  uint32_t clock;
};

Memo memo;

int memo_index(const KDL_DOC_LINE* l) {
  const int i = int(l->line_number) - memo.first_number;
  if (!memo.open || i < 0 || i >= memo.numbers || memo.slot[i] < 0) return -1;
  return memo.line[memo.slot[i]] == l ? memo.slot[i] : -1;
}

// The live lines from first on up to line number last (through the memo's
// list while it holds them).
template <typename F>
void lines_each(KDL_DOC_LINE* first, int last, F f) {
  int i = first ? memo_index(first) : -1;
  for (KDL_DOC_LINE* l = first; l && l->line_number <= last;) {
    f(l);
    if (i >= 0 && i + 1 < memo.lines) {
      l = memo.line[++i];
    } else {
      i = -1;
      l = fa_next_live(l);
    }
  }
}

// The entry of the stop's extent (the least recently used one is taken
// over when all are in use); null with no memo or no room.
MemoStop* memo_stop(const KDL_TABSET_STOP* stop) {
  if (!memo.open) return nullptr;
  int8_t& h = memo.hash[(uint32_t(uint16_t(stop->left)) * 31u + uint16_t(stop->right)) % kMemoHash];
  MemoStop* m = h >= 0 ? &memo.stops[h] : nullptr;
  if (!m || m->left != stop->left || m->right != stop->right) {
    m = nullptr;
    MemoStop* oldest = nullptr;
    for (int i = 0; i < memo.count && !m; ++i) {
      if (memo.stops[i].left == stop->left && memo.stops[i].right == stop->right) m = &memo.stops[i];
      if (!oldest || memo.stops[i].used < oldest->used) oldest = &memo.stops[i];
    }
    if (!m) {
      m = memo.count < kMemoStops ? &memo.stops[memo.count++] : oldest;
      if (m->lines) memset(m->lines, 0, sizeof(MemoLine) * size_t(memo.lines));
      m->left = stop->left;
      m->right = stop->right;
    }
    h = int8_t(m - memo.stops);
  }
  m->used = ++memo.clock;
  if (!m->lines) {
    m->lines = static_cast<MemoLine*>(mem_alloc_nonfatal(sizeof(MemoLine) * size_t(memo.lines)));
    if (!m->lines) return nullptr;
    memset(m->lines, 0, sizeof(MemoLine) * size_t(memo.lines));
  }
  return m;
}

MemoLine* memo_span(MemoStop* m, int i) {
  MemoLine* ml = &m->lines[i];
  if (!(ml->have & kHaveSpan)) {
    KDL_TABSET_STOP extent{};
    extent.left = m->left;
    extent.right = m->right;
    fa_line_span(&extent, memo.line[i], &ml->span);
    ml->span.interval = nullptr;
    ml->empty = span_empty(ml->span);
    ml->have |= kHaveSpan;
  }
  return ml;
}

MemoLine* memo_measures(MemoStop* m, int i) {
  MemoLine* ml = memo_span(m, i);
  if (ml->have & kHaveMeasures || ml->empty) return ml;
  KDL_DOC_LINE* l = memo.line[i];
  KDL_TABSET_STOP extent{};
  extent.left = m->left;
  extent.right = m->right;
  ml->font = font_of(line_font(l));
  ml->centre_font = font_of(fa_font_at_pos(l->region, ml->span.first));
  ml->half = half_width(&extent, ml->font);
  ml->misfit_left = misfit_at(int32_t(m->left) - ml->span.start_x, ml->font, ml->half);
  ml->misfit_right = misfit_at(int32_t(m->right) - ml->span.end_x, ml->font, ml->half);
  int value, sep;
  ml->value_x = fa_value_span(&ml->span, &value, &sep);
  ml->value = uint8_t(value);
  ml->separator = uint8_t(sep);
  ml->have |= kHaveMeasures;
  return ml;
}

int16_t mean(int32_t sum, int32_t k) { return k ? int16_t((sum + k / 2) / k) : 0; }

// fa_stop_evaluate over the memo's lines i0..i1 (first..last): the same
// four fits from the kept measures.
void evaluate_kept(KDL_TABSET_STOP* stop, MemoStop* m, int i0, int i1, KDL_DOC_LINE* first, int last) {
  MemoLine* L = m->lines;
  for (int i = i0; i <= i1; ++i) memo_measures(m, i);
  // Left: misfit 101 when every span reaches the right edge of the
  // region's lines at the region's edge.
  int32_t k = 0, sum_left = 0, sum_right = 0, most = 0;
  bool any = false;
  const int32_t right = first->region->greatest_line_right;
  for (int i = i0; i <= i1; ++i) {
    if (L[i].empty) continue;
    ++k;
    sum_left += L[i].misfit_left;
    sum_right += L[i].misfit_right;
    const int32_t d = right - L[i].span.end_x;
    if (!any || d > most) most = d;
    any = true;
  }
  const bool reach =
      any && (most <= 0 || fa_to_quarter_cells(int16_t(most > 32767 ? 32767 : most), font_of(line_font(first))) <= 6);
  const int16_t m1 = reach && at_region_edge(first, last) ? 101 : mean(sum_left, k);
  const int16_t m2 = mean(sum_right, k);
  // Decimal.
  int16_t m3 = 101;
  {
    stop->align_x = -2;
    int32_t a = -2, b = -2, n = 0, v = 0, s = 0, sum = 0;
    bool off = false;
    for (int i = i0; i <= i1 && !off; ++i) {
      const MemoLine& e = L[i];
      if (e.empty) continue;
      ++n;
      const int16_t x = e.value_x;
      if (e.value && e.separator && a != -2 && n > 3) {
        const int32_t dx = std::abs(int32_t(x) - a);
        if (fa_to_quarter_cells(int16_t(dx > 32767 ? 32767 : dx), e.font) > 6) {
          off = true;
          continue;
        }
      }
      if (!e.value) continue;
      ++v;
      if (e.separator) {
        ++s;
        if (a == -2) {
          a = sum = x;
        } else {
          sum += x;
          a = (sum + s / 2) / s;
        }
      }
      b = b == -2 ? x : b + x;
    }
    if (!off) {
      if (a == -2 && b != -2 && v > 0) a = (b + v / 2) / v;
      int32_t best = -1;
      for (int i = i0; i <= i1; ++i) {
        if (L[i].empty) continue;
        const int32_t d = std::abs(int32_t(L[i].value_x) - a);
        if (best < 0 || d < best) {
          best = d;
          stop->align_x = L[i].value_x;
        }
      }
      if (v > 0 && n / 2 <= v) {
        int32_t t = 0;
        for (int i = i0; i <= i1; ++i)
          if (!L[i].empty) t += misfit_at(int32_t(stop->align_x) - L[i].value_x, L[i].font, L[i].half);
        m3 = mean(t, k);
      }
    }
  }
  // Centre.
  int16_t m4 = 101;
  {
    stop->centre_x = -2;
    int32_t c = -2, sum = 0, n = 0;
    bool off = false;
    for (int i = i0; i <= i1 && !off; ++i) {
      const MemoLine& e = L[i];
      if (e.empty) continue;
      ++n;
      const int32_t mid = (int32_t(e.span.start_x) + e.span.end_x) >> 1;
      const int32_t dm = std::abs(mid - c);
      if (c != -2 && fa_to_quarter_cells(int16_t(dm > 32767 ? 32767 : dm), e.centre_font) > 6) {
        off = true;
      } else if (c == -2) {
        c = sum = mid;
      } else {
        sum += mid;
        c = (sum + n / 2) / n;
      }
    }
    if (!off) {
      stop->centre_x = int16_t(c);
      if (n > 1) {
        int32_t t = 0;
        for (int i = i0; i <= i1; ++i)
          if (!L[i].empty)
            t += misfit_at(int32_t(stop->centre_x) - ((int32_t(L[i].span.start_x) + L[i].span.end_x) >> 1),
                           L[i].font, L[i].half);
        m4 = mean(t, k);
      }
    }
  }
  int16_t type = FA_TAB_LEFT, misfit = m1;
  if (m2 + 3 < m1) type = FA_TAB_RIGHT, misfit = m2;
  if (m4 <= misfit + 5) type = FA_TAB_CENTRE, misfit = m4;
  if (m3 <= misfit + 5) type = FA_TAB_DECIMAL, misfit = m3;
  stop->type = type;
  stop->misfit = misfit;
}

// The memo's indices of the lines first..last, when it holds all of them.
bool kept_lines(KDL_DOC_LINE* first, int last, int* i0, int* i1) {
  *i0 = memo_index(first);
  if (*i0 < 0) return false;
  int i = *i0;
  while (i + 1 < memo.lines && memo.line[i + 1]->line_number <= last) ++i;
  if (i + 1 == memo.lines) {
    const KDL_DOC_LINE* next = fa_next_live(memo.line[i]);
    if (next && next->line_number <= last) return false;
  }
  *i1 = i;
  return true;
}

void spans_take(const KDL_TABSET_STOP* stop, KDL_DOC_LINE* first, int last) {
  lines_each(first, last, [&](KDL_DOC_LINE* l) { fa_line_span(stop, l, &l->span); });
}

}  // namespace

int fa_span_memo_begin(KDL_DOC_LINE* first, KDL_DOC_LINE* last) {
  if (memo.open || !first || !last || last->line_number < first->line_number) return 0;
  memo = Memo{};
  memset(memo.hash, -1, sizeof memo.hash);
  memo.first_number = first->line_number;
  memo.numbers = last->line_number - first->line_number + 1;
  memo.slot = static_cast<int32_t*>(mem_alloc_nonfatal(sizeof(int32_t) * size_t(memo.numbers)));
  if (!memo.slot) return 0;
  int n = 0;
  for (KDL_DOC_LINE* l = first; l && l->line_number <= last->line_number; l = fa_next_live(l)) ++n;
  memo.line = static_cast<KDL_DOC_LINE**>(mem_alloc_nonfatal(sizeof(KDL_DOC_LINE*) * size_t(n ? n : 1)));
  if (!memo.line) {
    mem_free(memo.slot);
    memo = Memo{};
    return 0;
  }
  for (int i = 0; i < memo.numbers; ++i) memo.slot[i] = -1;
  for (KDL_DOC_LINE* l = first; l && l->line_number <= last->line_number; l = fa_next_live(l)) {
    memo.slot[l->line_number - memo.first_number] = memo.lines;
    memo.line[memo.lines++] = l;
  }
  memo.open = true;
  return 1;
}

void fa_span_memo_end(void) {
  if (!memo.open) return;
  for (int i = 0; i < memo.count; ++i) mem_free(memo.stops[i].lines);
  mem_free(memo.slot);
  mem_free(memo.line);
  memo = Memo{};
}

void fa_span_memo_span(const KDL_TABSET_STOP* interval, KDL_DOC_LINE* line, KDL_LINE_SPAN* c) {
  fa_span_memo_span_in(nullptr, interval, line, c);
}

const void* fa_span_memo_extent(const KDL_TABSET_STOP* interval) { return memo_stop(interval); }

void fa_span_memo_span_in(const void* extent, const KDL_TABSET_STOP* interval, KDL_DOC_LINE* line,
                          KDL_LINE_SPAN* c) {
  const int i = memo_index(line);
  // The entry may have been taken over by another extent since.
  MemoStop* m = const_cast<MemoStop*>(static_cast<const MemoStop*>(extent));
  if (i >= 0 && (!m || m->left != interval->left || m->right != interval->right || !m->lines))
    m = memo_stop(interval);
  if (i < 0 || !m) {
    fa_line_span(interval, line, c);
    return;
  }
  *c = memo_span(m, i)->span;
  c->interval = interval;
}

KDL_DOC_LINE* fa_span_memo_next(const KDL_DOC_LINE* line) {
  const int i = memo_index(line);
  return i >= 0 && i + 1 < memo.lines ? memo.line[i + 1] : fa_next_live(line);
}

void fa_line_span(const KDL_TABSET_STOP* interval, KDL_DOC_LINE* line, KDL_LINE_SPAN* c) {
  c->interval = interval;
  c->line = line;
  c->before = c->after = nullptr;
  C_interact(1);
  const int16_t lo = interval->left, hi = interval->right;
  if (line->left_x >= hi) {
    c->first = line->first_index;
    c->last = int16_t(c->first - 1);
    return;
  }
  if (line->right_x <= lo) {
    c->last = line->last_index;
    c->first = int16_t(c->last + 1);
    return;
  }
  KDL_DOC_WHITE* from = line->first_white;
  if (!from || lo <= from->start) {
    c->first = line->first_index;
    c->start_x = line->left_x;
  } else {
    while (lo > from->end && from->next && lo >= from->next->start) from = from->next;
    c->first = from->position;
    c->start_x = from->end;
    c->before = from;
  }
  c->line_flags = line->line_flags;
  for (KDL_DOC_WHITE* x = from; x; x = x->next) {
    if (hi < x->end) {
      c->last = int16_t(x->position - 1);
      c->end_x = x->start;
      c->after = x;
      return;
    }
  }
  c->last = line->last_index;
  c->end_x = line->right_x;
}

int16_t fa_value_span(const KDL_LINE_SPAN* c, int* value, int* separator) {
  const KDL_DOC_LINE* L = c->line;
  const int32_t width = font_of(line_font(L))->column_width;
  const int32_t cw = width == FA_EMPTY_FONT ? 2540 : width;
  const uint8_t dec = fa_separator(35, '.');
  const int n = c->last - c->first + 1;
  if (n <= 0) {
    *value = 1;
    *separator = 0;
    return c->end_x;
  }
  const KDL_DOC_REGION* g = L->region;
  const bool e = n > 1 && g->text && c->first >= 0 && c->last < g->cell_count &&
                 fa_marker_or_empty(g->text + c->first, n);
  int d = 0, s = 0, a = 0, p = 0;
  int32_t alt = -1;
  for (int i = c->last; i >= c->first; --i) {
    const uint8_t ch = cell(L, i);
    const bool digit = (fa_char_class(ch) & kClassDigit) || e ||
                       ((ch == 'l' || ch == 'o' || ch == 'O') && c->last - c->first >= 4);
    if (digit) {
      ++d;
      if (alt == -1) alt = c->end_x;
    }
    if (ch == '(' || ch == ')' || ch == '-' || ch == '+') ++s;
    if (p == 0) ++a;
    if (ch == dec) ++p;
  }
  int32_t x = p == 0 ? c->end_x : c->end_x - (a * cw + 50) / 100;
  // One or two words: the white after is the white after the white before,
  // or the one after that.
  const KDL_DOC_WHITE* w1 = c->before ? c->before->next : L->first_white;
  const bool words = c->after == w1 || (w1 && c->after == w1->next);
  *value = d > 0 && p < 2 && 2 * d >= n - p - s && !fa_is_lower(cell(L, c->first)) && words;
  *separator = x > 0 && x < c->end_x;
  if (*value && !*separator) x = alt;
  if (x < 0) x = c->end_x;
  return int16_t(x);
}

int16_t fa_span_misfit(const KDL_LINE_SPAN* c) {
  KDL_FONT_ENTRY* f = font_of(line_font(c->line));
  return misfit_at(span_offset(c), f, half_width(c->interval, f));
}

// The sum is taken wide: 16 bits overflow past about 324 lines of misfit 100.
int16_t fa_stop_misfit(KDL_DOC_LINE* first, int last) {
  int32_t sum = 0, k = 0;
  lines_each(first, last, [&](KDL_DOC_LINE* l) {
    if (span_empty(l->span)) return;
    sum += fa_span_misfit(&l->span);
    ++k;
  });
  return k ? int16_t((sum + k / 2) / k) : 0;
}

int fa_stop_centre_fit(KDL_TABSET_STOP* stop, KDL_DOC_LINE* first, int last) {
  stop->centre_x = -2;
  int32_t c = -2, sum = 0, k = 0;
  bool off = false;
  lines_each(first, last, [&](KDL_DOC_LINE* l) {
    if (off || span_empty(l->span)) return;
    ++k;
    const int32_t m = (int32_t(l->span.start_x) + l->span.end_x) >> 1;
    const int32_t dm = std::abs(m - c);
    if (c != -2 &&
        fa_to_quarter_cells(int16_t(dm > 32767 ? 32767 : dm),
                            font_of(fa_font_at_pos(l->region, l->span.first))) > 6) {
      off = true;
      return;
    }
    if (c == -2) {
      c = sum = m;
    } else {
      sum += m;
      c = (sum + k / 2) / k;
    }
  });
  if (off) return 0;
  stop->centre_x = int16_t(c);
  return k > 1;
}

int fa_stop_decimal_fit(KDL_TABSET_STOP* stop, KDL_DOC_LINE* first, int last) {
  stop->align_x = -2;
  int32_t a = -2, b = -2, n = 0, v = 0, s = 0, sum = 0;
  bool off = false;
  lines_each(first, last, [&](KDL_DOC_LINE* l) {
    if (off || span_empty(l->span)) return;
    ++n;
    int value, sep;
    const int16_t x = fa_value_span(&l->span, &value, &sep);
    l->align_x = x;
    if (value && sep && a != -2 && n > 3) {
      const int32_t dx = std::abs(int32_t(x) - a);
      if (fa_to_quarter_cells(int16_t(dx > 32767 ? 32767 : dx), font_of(line_font(l))) > 6) {
        off = true;
        return;
      }
    }
    if (!value) return;
    ++v;
    if (sep) {
      ++s;
      if (a == -2) {
        a = sum = x;
      } else {
        sum += x;
        a = (sum + s / 2) / s;
      }
    }
    b = b == -2 ? x : b + x;
  });
  if (off) return 0;
  if (a == -2 && b != -2 && v > 0) a = (b + v / 2) / v;
  int32_t best = -1;
  lines_each(first, last, [&](KDL_DOC_LINE* l) {
    if (span_empty(l->span)) return;
    const int32_t d = std::abs(int32_t(l->align_x) - a);
    if (best < 0 || d < best) {
      best = d;
      stop->align_x = l->align_x;
    }
  });
  return v > 0 && n / 2 <= v;
}

// Every span with characters ends within six quarter cells of the right
// edge of the region's lines.
int fa_spans_reach_right(KDL_DOC_LINE* first, int last) {
  const int32_t right = first->region->greatest_line_right;
  KDL_FONT_ENTRY* f = font_of(line_font(first));
  int32_t most = 0;
  bool any = false;
  lines_each(first, last, [&](KDL_DOC_LINE* l) {
    if (span_empty(l->span)) return;
    const int32_t d = right - l->span.end_x;
    if (!any || d > most) most = d;
    any = true;
  });
  if (!any) return 0;
  return most <= 0 || fa_to_quarter_cells(int16_t(most > 32767 ? 32767 : most), f) <= 6;
}

void fa_stop_evaluate_as(KDL_TABSET_STOP* stop, KDL_DOC_LINE* first, int type, int last) {
  stop->type = int16_t(type);
  spans_take(stop, first, last);
  switch (type) {
    case FA_TAB_LEFT:
      stop->misfit = fa_spans_reach_right(first, last) && at_region_edge(first, last)
                         ? 100
                         : fa_stop_misfit(first, last);
      break;
    case FA_TAB_RIGHT: stop->misfit = fa_stop_misfit(first, last); break;
    case FA_TAB_DECIMAL:
      stop->misfit = fa_stop_decimal_fit(stop, first, last) ? fa_stop_misfit(first, last) : 101;
      break;
    default:
      stop->misfit = fa_stop_centre_fit(stop, first, last) ? fa_stop_misfit(first, last) : 101;
      break;
  }
}

void fa_stop_evaluate(KDL_TABSET_STOP* stop, KDL_DOC_LINE* first, int last) {
  C_interact(1);
  int i0, i1;
  if (memo.open && kept_lines(first, last, &i0, &i1))
    if (MemoStop* m = memo_stop(stop)) {
      evaluate_kept(stop, m, i0, i1, first, last);
      return;
    }
  spans_take(stop, first, last);
  int16_t m1;
  stop->type = FA_TAB_LEFT;
  if (fa_spans_reach_right(first, last) && at_region_edge(first, last))
    m1 = 101;
  else
    m1 = fa_stop_misfit(first, last);
  stop->type = FA_TAB_RIGHT;
  const int16_t m2 = fa_stop_misfit(first, last);
  stop->type = FA_TAB_DECIMAL;
  const int16_t m3 = fa_stop_decimal_fit(stop, first, last) ? fa_stop_misfit(first, last) : 101;
  stop->type = FA_TAB_CENTRE;
  const int16_t m4 = fa_stop_centre_fit(stop, first, last) ? fa_stop_misfit(first, last) : 101;
  int16_t type = FA_TAB_LEFT, misfit = m1;
  if (m2 + 3 < m1) type = FA_TAB_RIGHT, misfit = m2;
  if (m4 <= misfit + 5) type = FA_TAB_CENTRE, misfit = m4;
  if (m3 <= misfit + 5) type = FA_TAB_DECIMAL, misfit = m3;
  stop->type = type;
  stop->misfit = misfit;
}
