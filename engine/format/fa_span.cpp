// fa_span.cpp: line spans, the value test and the stop evaluation.
//
//   spans:   fa_line_span, fa_value_span
//   misfit:  fa_span_misfit, fa_stop_misfit, fa_spans_reach_right
//   fits:    fa_stop_centre_fit, fa_stop_decimal_fit
//   stops:   fa_stop_evaluate_as, fa_stop_evaluate
//
// "The lines first..last" are the live lines from first on whose number is
// at most last; each keeps its span of the stop in hand in its span cursor.
#include <format/tabs.h>

#include <core/host.h>
#include <core/values.h>

#include <cstdlib>

namespace {

constexpr uint16_t kClassDigit = 0x2000;

int line_font(const KDL_DOC_LINE* l) { return fa_font_valid(l->line_font) ? l->line_font : 0; }
KDL_FONT_ENTRY* font_of(int f) { return &fa_fonts[fa_font_valid(f) ? f : 0]; }

uint8_t cell(const KDL_DOC_LINE* l, int i) {
  const KDL_DOC_REGION* g = l->region;
  return g && g->text && i >= 0 && i < g->cell_count ? g->text[i].code : 0;
}

bool span_empty(const KDL_LINE_SPAN& s) { return s.first > s.last; }

// The live lines from first on up to line number last.
template <typename F>
void lines_each(KDL_DOC_LINE* first, int last, F f) {
  for (KDL_DOC_LINE* l = first; l && l->line_number <= last; l = fa_next_live(l)) f(l);
}

bool at_region_edge(KDL_DOC_LINE* first, int last) {
  const KDL_DOC_REGION* g = first->region;
  if (first == fa_first_live(g)) return true;
  const KDL_DOC_LINE* e = fa_last_live(g);
  return e && e->line_number == last;
}

void spans_take(const KDL_TABSET_STOP* stop, KDL_DOC_LINE* first, int last) {
  lines_each(first, last, [&](KDL_DOC_LINE* l) { fa_line_span(stop, l, &l->span); });
}

}  // namespace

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
  const KDL_TABSET_STOP* t = c->interval;
  int32_t d;
  switch (t->type) {
    case FA_TAB_LEFT: d = int32_t(t->left) - c->start_x; break;
    case FA_TAB_RIGHT: d = int32_t(t->right) - c->end_x; break;
    case FA_TAB_DECIMAL: d = int32_t(t->align_x) - c->line->align_x; break;
    default: d = int32_t(t->centre_x) - ((int32_t(c->start_x) + c->end_x) >> 1); break;
  }
  KDL_FONT_ENTRY* f = font_of(line_font(c->line));
  const int32_t ad = std::abs(d);
  const int16_t q = fa_to_quarter_cells(int16_t(ad > 32767 ? 32767 : ad), f);
  int16_t w = int16_t(fa_to_quarter_cells(int16_t(int32_t(t->right) - t->left), f) / 2);
  if (w < 24) w = 24;
  return fa_interpolate(q, 0, w, 100);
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
