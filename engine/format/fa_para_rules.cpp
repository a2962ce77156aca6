// fa_para_rules.cpp: the weighted layout rules that decide whether a
// paragraph hypothesis ends at its current line, their scoring, the
// justification guess and the decision step.
//
//   rules:     fa_layout_rules, fa_rule_n, fa_para_spacing_before
//   scoring:   fa_decide, fa_score_rules, fa_jrule_guess, fa_para_decide
//
// Case: the rules read class bit 0x0800 as upper case and 0x1000 as lower
// case, as the language's class table marks them (fa_is_upper,
// fa_is_lower); only the list-marker steps read their letters apart.
#include <format/para.h>

#include <algorithm>
#include <cstdlib>

namespace {

// ---- helpers ----

struct Ctx {
  KDL_PARA* p;
  KDL_PPD* d;
  KDL_DOC_LINE* L;  // current line
  KDL_DOC_LINE* F;  // first line of the entry
  KDL_DOC_LINE* N;  // next shown
  KDL_DOC_LINE* P;  // previous shown
  KDL_DOC_LINE* M;  // next live
  KDL_DOC_REGION* g;
};

// Built afresh for each rule call, so the rules see the paragraph's present current line. N, P and
// M may be null at the ends of the region, and N and M can be different lines because one walks
// shown lines and the other live ones.
Ctx ctx_of(KDL_PARA* p) {
  Ctx c{};
  c.p = p;
  c.d = p->descriptor;
  c.L = p->current_line;
  c.F = p->entry ? p->entry->first_line : c.L;
  c.N = fa_next_shown(c.L);
  c.P = fa_prev_shown(c.L);
  c.M = fa_next_live(c.L);
  c.g = c.L->region;
  return c;
}

int16_t clamp16(int32_t v) { return int16_t(std::clamp<int32_t>(v, -32768, 32767)); }
// Puts v on a scale of 100 between a and b. All three are clamped to 16 bits first, so callers can
// do their sums in 32 bits; b may lie below a, as in rules 9 and 16.
int16_t I(int32_t v, int32_t a, int32_t b) {
  return fa_interpolate(clamp16(v), clamp16(a), clamp16(b), 100);
}
int16_t Q(int q, int font) { return fa_quarter_cells_to_len(int16_t(q), font); }

bool empty(const KDL_DOC_LINE* l) { return l->first_index < 0 || l->first_index > l->last_index; }
// Gives 0 for a missing text or an index outside it, so callers can probe neighbouring cells
// without a range check.
uint8_t code_at(const KDL_DOC_LINE* l, int i) {
  const KDL_DOC_REGION* g = l->region;
  return g && g->text && i >= 0 && i < g->cell_count ? g->text[i].code : 0;
}
uint8_t last_char(const KDL_DOC_LINE* l) { return empty(l) ? 0 : code_at(l, l->last_index); }
uint8_t first_char(const KDL_DOC_LINE* l) { return empty(l) ? 0 : code_at(l, l->first_index); }
int chars(const KDL_DOC_LINE* l) { return empty(l) ? 0 : l->last_index - l->first_index + 1; }

const KDL_FONT_ENTRY& font_of(int f) { return fa_fonts[fa_font_valid(f) ? f : 0]; }
// Falls back from the largest font to the line font, and font_of falls back to entry 0, so the
// table is not indexed with an invalid font.
int32_t largest_height(const KDL_DOC_LINE* l) {
  return font_of(fa_font_valid(l->largest_font) ? l->largest_font : l->line_font).line_height;
}
bool beside_object(const KDL_DOC_LINE* l) { return (l->line_flags & DOC_LINE_RIGHT_OBSTACLE) != 0; }
bool has(const KDL_DOC_LINE* l, uint32_t bit) { return (l->line_flags & bit) != 0; }
bool style_analysed(const KDL_DOC_LINE* l) { return fa_font_valid(l->line_font); }
KDL_PERMFZ* slot(const Ctx& c, int s) { return c.d ? c.d->ppdfz[s] : nullptr; }
int line_font(const KDL_DOC_LINE* l) { return l->line_font; }

bool in(uint8_t c, std::initializer_list<int> set) {
  for (int x : set)
    if (c == x) return true;
  return false;
}

// ---- the rules ----

int16_t rule1(const Ctx& c) { return c.M && has(c.M, DOC_LINE_SKIP) ? 100 : 0; }

// Fires when the next live line opens with a list marker or bullet. The candidate is the text
// before the first white space, or the whole line if there is none.
int16_t rule2(const Ctx& c) {
  const KDL_DOC_LINE* m = c.M;
  if (!m || empty(m) || !c.g->text) return 0;
  int end = m->first_white ? m->first_white->position - 1 : m->last_index;
  end = std::min<int>(end, m->last_index);
  const int n = end - m->first_index + 1;
  // Keeps the cells handed to the marker tests inside the region's text.
  if (n < 1 || m->first_index + n > c.g->cell_count) return 0;
  const KDL_TEXT_CELL* cells = &c.g->text[m->first_index];
  const int k = fa_item_marker_kind(cells, n), b = fa_bullet_kind(cells, n);
  if (k == 0 && b == 0) return 0;
  if (!m->first_white || b != 0) return 100;
  // After a marker that is no bullet, the width of the gap decides, and the value is halved unless
  // a capital follows. A scaled gap of 60 gives 300 points at weight 500 before a capital and 150
  // otherwise.
  const int16_t r = I(int32_t(m->first_white->end) - m->first_white->start, 0, 24);
  return fa_is_upper(code_at(m, m->first_white->position)) ? r : int16_t(r >> 1);
}

// Gives no points, only a veto (-1): text such as a list item ending in a comma is expected to go
// on.
int16_t rule3(const Ctx& c) {
  const uint8_t e = last_char(c.L);
  if (e == ',' && !empty(c.L) &&
      ((has(c.L, DOC_LINE_BLOCK) && !has(c.L, DOC_LINE_LIST)) || c.g->list_region))
    return -1;
  if (!empty(c.L) && e == 0x85) return -1;
  if (c.L->last_mark && c.L->last_mark->letter == 'H') return -1;
  return 0;
}

// Divides by the number of characters, so the line must not be empty; rule4 returns before this
// for empty lines.
int lower_percent(const KDL_DOC_LINE* l) {
  return 100 * fa_count_lower(l) / chars(l);
}

int16_t rule4(const Ctx& c) {
  if (!c.N) return 0;
  if (c.N->drop_capital) return 100;
  if (empty(c.L) || empty(c.N)) return 100;
  if (last_char(c.L) == ':') return 100;
  const int cl = lower_percent(c.L), cn = lower_percent(c.N);
  // A jump between mostly capitals and mostly small letters. A 20 character line with 1 small
  // letter has 5 percent; if the next has 36 of 40, or 90 percent, the rule fires.
  if ((cl < 10 && cn > 80) || (cn < 10 && cl > 80)) return 100;
  if ((fa_char_class(first_char(c.L)) & 0x0080) && (fa_char_class(first_char(c.N)) & 0x0080))
    return 100;
  if (c.g->list_region) return 100;
  return 0;
}

int16_t rule5(const Ctx& c) {
  if (!c.N) return 0;
  // Styles are compared when both lines have a valid font of their own. The size test below runs
  // regardless, using entry 0 for a missing one.
  const bool both = style_analysed(c.L) && style_analysed(c.N);
  const KDL_FONT_ENTRY& a = font_of(line_font(c.L));
  const KDL_FONT_ENTRY& b = font_of(line_font(c.N));
  if (both && a.second_style != b.second_style) return 100;
  if (both && a.style != b.style && (a.style == 2 || a.style == 4 || b.style == 2 || b.style == 4))
    return 100;
  return std::abs(int(a.point_size) - int(b.point_size)) >= 2 ? 100 : 0;
}

// The parts add up: 50 for the end of this line and 50 for an opening mark on the next, or 100
// when a closing mark meets an opening one. The maximum of 150 gives 300 points at weight 200, a
// possible end but not a certain one.
int16_t rule6(const Ctx& c) {
  int16_t r = 0;
  const uint8_t e = last_char(c.L);
  if (!empty(c.L) && ((fa_char_class(e) & 0x0200) || in(e, {':', ')', ']', '}', 0x82, 0x84, 0xBB})))
    r += 50;
  if (c.N && !empty(c.N)) {
    const uint8_t f = first_char(c.N);
    if (!empty(c.L) && in(e, {0x82, 0x84, 0xBB}) && in(f, {0x81, 0x83, 0xAB}))
      r += 100;
    else if (in(f, {0x81, 0x83, 0xAB}))
      r += 50;
  }
  return r;
}

int16_t rule7(const Ctx& c) {
  // A current line inside a block decides alone; the next line is looked at when the current one
  // is outside.
  if (has(c.L, DOC_LINE_BLOCK)) return has(c.L, DOC_LINE_LIST) ? 100 : 0;
  return c.M && has(c.M, DOC_LINE_BLOCK) && has(c.M, DOC_LINE_LIST) ? 100 : 0;
}

bool ends_hyphenated(const KDL_DOC_LINE* l) {
  if (empty(l)) return false;
  const uint8_t e = last_char(l);
  if (fa_line_ends_hyphen(l) && fa_is_lower(e)) return true;
  if (!in(e, {'-', 0x85, 0xAD}) || chars(l) < 2) return false;
  // White space after the last character means the hyphen is not directly at the line end, so it
  // does not count as a split word.
  if (l->last_white && l->last_white->position > l->last_index) return false;
  return fa_is_lower(code_at(l, l->last_index - 1));
}

// Declared ahead because rule8 calls other rules through the table, which itself has to follow
// rule8.
int16_t rule_by_number(int n, const Ctx& c);

// A word broken over the line end vetoes a paragraph end unless one of the listed spacing or
// position rules speaks clearly against it. Rule 8 must stay out of that list, or it would call
// itself without end.
int16_t rule8(const Ctx& c) {
  if (!ends_hyphenated(c.L)) return 0;
  for (int n : {14, 15, 16, 24, 25, 22, 19})
    if (rule_by_number(n, c) > 50) return 0;
  return -1;
}

int16_t rule9(const Ctx& c) {
  const KDL_PERMFZ* m = slot(c, 5);
  if (!c.P || !c.N || !m || beside_object(c.L)) return 0;
  const int16_t j = fa_line_end_if_joined(c.L);
  // Both tests must show room: the line stops before the smallest right end in slot 5, and its
  // joined end stays below the largest.
  if (c.L->right_x < m->mn && j < m->mx) return I(j, m->mx, int32_t(m->mx) - Q(28, m->font));
  return 0;
}

int16_t rule10(const Ctx& c) {
  if (!c.N) return 0;
  const KDL_PERMFZ* m = slot(c, 5);
  int32_t lo, hi;
  if (m) {
    lo = std::min(m->u, m->mn);
    hi = std::max(m->u, m->mx);
  } else {
    lo = c.L->right_x;
    hi = fa_line_end_if_joined(c.L);
  }
  // The next line starts at or beyond the right edge, so it cannot continue this one. This is
  // tested before the object check because it holds beside an object too.
  if (lo <= c.N->left_x) return 100;
  if (beside_object(c.L)) return 0;
  // Uses the start of the next line's last word instead of its end. If even that lies beyond the
  // edge, the line is wider by more than one overhanging word.
  const int32_t e = c.N->last_white ? c.N->last_white->end : c.N->left_x;
  if (e - hi > 0) return I(e - hi, 0, Q(12, line_font(c.L)));
  return 0;
}

int16_t rule11(const Ctx& c) {
  if (!c.P || !slot(c, 4) || beside_object(c.L)) return 0;
  const int32_t d = int32_t(c.P->right_x) - c.L->right_x;
  const int16_t q6 = Q(6, line_font(c.L));
  // The first 12 units of shortfall are ignored. The lower bound is held at or below q6, so the
  // scale does not turn round in a small font.
  if (d > 12) return I(d, std::min<int32_t>(12, q6), q6);
  return 0;
}

int16_t rule12(const Ctx& c) {
  if (!c.N) return 0;
  if (beside_object(c.L) || (c.L->prev && beside_object(c.L->prev))) return 0;
  const KDL_PERMFZ* m = slot(c, 4);
  const int16_t q10 = Q(10, line_font(c.L));
  int32_t a, b;
  if (m) {
    // Before slot 4 has samples, the current line's own right end serves as the edge.
    a = m->mx;
    b = int32_t(fa_mean(m)) + q10;
  } else {
    a = c.L->right_x;
    b = int32_t(c.L->right_x) + q10;
  }
  // mx can exceed mean + q10 when the samples are spread out; the min keeps the bounds in order.
  return I(c.N->right_x, std::min(a, b), b);
}

// Compares the line distances before and after the current line, each as a percentage of line
// height. Baselines 100, 124 and 154 with height 20 give 120 and 150, a difference of 30 out of
// 75. The first line is left out because the distance above it lies outside the paragraph.
int16_t rule13(const Ctx& c) {
  if (c.L == c.F || !c.P || !c.N) return 0;
  const int32_t hl = largest_height(c.L), hn = largest_height(c.N);
  if (hl < 1 || hn < 1) return 0;
  const int32_t q1 = 100 * (int32_t(c.L->baseline) - c.P->baseline) / hl;
  const int32_t q2 = 100 * (int32_t(c.N->baseline) - c.L->baseline) / hn;
  return I(std::abs(q1 - q2), 0, 75);
}

int16_t rule14(const Ctx& c) {
  if (!c.P || !c.N) return 0;
  const int32_t g = int32_t(c.N->baseline) - c.L->baseline;
  const KDL_PERMFZ* s0 = slot(c, 0);
  // The mean spacing of the paragraph is preferred; until slot 0 exists, the distance to the
  // previous line stands in.
  const int32_t s = s0 ? fa_mean(s0) : int32_t(c.L->baseline) - c.P->baseline;
  const int32_t h = (2 * largest_height(c.L)) >> 2;
  // The scale runs from 8 to half the line height, so with a smaller height the bounds would
  // cross.
  if (h < 8) return 0;
  return I(g - s, 8, h);
}

int16_t rule15(const Ctx& c) {
  if (!c.N) return 0;
  const KDL_DOC_LINE* nn = fa_next_shown(c.N);
  if (!nn) return 0;
  const int32_t g1 = int32_t(c.N->baseline) - c.L->baseline;
  const int32_t g2 = int32_t(nn->baseline) - c.N->baseline;
  const int32_t h = (3 * largest_height(c.N)) >> 2;
  // A distance below three quarters of the line height suggests lines side by side rather than
  // below each other, so such pairs are not judged.
  if (h < 8 || g2 < h || g1 < h) return 0;
  return I(g1 - g2, 8, h);
}

// Past the first line, the next left edge is compared with slot 2, with 12 units of tolerance on
// both sides. On the first line there may be no slot 2 yet, so the region's left margin serves
// instead.
int16_t rule16(const Ctx& c) {
  if (!c.N) return 0;
  const int16_t x = c.N->left_x;
  if (c.L != c.F) {
    const KDL_PERMFZ* m = slot(c, 2);
    if (!m) return 0;
    const int32_t q8 = Q(8, line_font(c.L));
    // The min, and the max below, keep the far bound from falling inside the 12 unit tolerance
    // when q8 is small.
    if (fa_mean(m) > x) return I(x, int32_t(m->mn) - 12, std::min<int32_t>(m->mn - q8, m->mn - 12));
    return I(x, int32_t(m->mx) + 12, std::max<int32_t>(m->mx + q8, m->mx + 12));
  }
  const KDL_PERMFZ* r = c.g->left_margin;
  if (!r) return 0;
  const KDL_PERMFZ* s1 = slot(c, 1);
  if (fa_permfz_fits(x, r) || fa_mean(r) >= x || fa_permfz_similar(s1, r) || fa_mean(s1) <= fa_mean(r))
    return 0;
  // Counts the block lines that follow in a row; five of them reach the 25 at the top of the
  // scale. The value doubles if the next line also fits this paragraph's first-line edge.
  int k = 0;
  for (const KDL_DOC_LINE* l = c.N; l && has(l, DOC_LINE_BLOCK); l = fa_next_live(l)) ++k;
  int16_t v = fa_interpolate(int16_t(std::min(k, 32767)), 0, 5, 25);
  if (s1 && fa_permfz_fits(x, s1)) v = int16_t(2 * v);
  return v;
}

int16_t rule17(const Ctx& c) {
  if (!c.N) return 0;
  const int32_t h = largest_height(c.L);
  // Starts at three line heights: for height 20 the scale runs from 60 to 120.
  return I(int32_t(c.N->baseline) - c.L->baseline, 3 * h, 6 * h);
}

// Runs on the last shown line, where the rules that need a next line return 0.
int16_t rule18(const Ctx& c) {
  if (c.N || !c.P) return 0;
  const int32_t d = int32_t(c.P->right_x) - c.L->right_x;
  if (d > 0) return I(d, Q(4, line_font(c.L)), Q(48, line_font(c.L)));
  return 0;
}

int16_t rule19(const Ctx& c) {
  if (c.L != c.F) return 0;
  // Positive when the line's centre lies left of the region's centre. For a region from 0 to 1000
  // and a line from 0 to 300 it is 500 - 150 = 350.
  const int32_t c0 = (int32_t(c.g->least_line_left) + c.g->greatest_line_right) / 2 -
                     (int32_t(c.L->left_x) + c.L->right_x) / 2;
  const int16_t q40 = Q(40, line_font(c.L));
  if (c0 > q40) return I(c0, q40, Q(160, line_font(c.L)));
  return 0;
}

int16_t rule20(const Ctx& c) {
  if (c.L != c.F || !c.N) return 0;
  const int16_t s = fa_para_spacing_before(c.p);
  if (s == -2) return 0;
  const int32_t h = largest_height(c.F);
  if (h < 1) return 0;
  const int32_t q = 100 * (int32_t(c.N->baseline) - c.F->baseline) / h;
  // Fires when the distance exceeds the earlier spacing by a full line height. With earlier
  // spacing 120 and height 20, a distance of 44 gives 220 and just reaches it.
  return q - s >= 100 ? 100 : 0;
}

// Ends a heading-like first line when the next live line does not keep its bold, italic or
// underlined look.
int16_t rule21(const Ctx& c) {
  if (c.L != c.F || !c.M) return 0;
  const int f = fa_font_at_pos(c.g, c.M->first_index);
  const int sf = font_of(f).style;
  const bool bold = has(c.L, DOC_LINE_BOLD), italic = has(c.L, DOC_LINE_ITALIC);
  if (bold) {
    if (!((sf == 4 && italic) || (sf == 2 && !italic))) return 100;
  } else if (italic) {
    if (sf != 3) return 100;
  }
  if (has(c.L, DOC_LINE_UNDERLINED)) {
    int n = 0;
    for (const KDL_DOC_MARK* k = c.M->first_mark; k; k = k->next)
      if (k->letter == 'U' && int(k->position) <= c.M->first_index) ++n;
    // U marks switch underlining on and off, so an even number up to the line's first character
    // means it is off there.
    if (n % 2 == 0) return 100;
  }
  return 0;
}

int16_t rule22(const Ctx& c) {
  const KDL_PERMFZ *s1 = slot(c, 1), *s2 = slot(c, 2);
  if (!s2 || !s1 || s1 == s2 || !c.M) return 0;
  // The next line stands at the first-line edge and not at the edge of the following lines, which
  // is how an indented paragraph opens.
  return fa_permfz_fits(c.M->left_x, s1) && !fa_permfz_fits(c.M->left_x, s2) ? 100 : 0;
}

// A single word is worth 400 points at weight 400: enough for a possible end, but another rule has
// to add to it for a certain one.
int16_t rule23(const Ctx& c) {
  return fa_words_overlapping(c.L, c.L->left_x, c.L->right_x) <= 1 ? 100 : 0;
}

int16_t rule24(const Ctx& c) {
  if (!c.N) return 0;
  return I(int32_t(c.L->left_x) - c.N->left_x, 0, (int32_t(c.L->right_x) - c.L->left_x) >> 1);
}

int16_t rule25(const Ctx& c) {
  if (!c.N) return 0;
  // Measures how far the next line starts to the right of this line's middle, relative to the next
  // line's own width.
  return I(int32_t(c.N->left_x) - ((int32_t(c.L->left_x) + c.L->right_x) >> 1), 0,
           int32_t(c.N->right_x) - c.N->left_x);
}

typedef int16_t (*ctx_rule)(const Ctx&);
// Rule n sits at index n - 1, and rule8 and the entry template rely on that, so a new rule must
// not shift the others.
constexpr ctx_rule kRules[FA_LAYOUT_RULES] = {
    rule1,  rule2,  rule3,  rule4,  rule5,  rule6,  rule7,  rule8,  rule9,
    rule10, rule11, rule12, rule13, rule14, rule15, rule16, rule17, rule18,
    rule19, rule20, rule21, rule22, rule23, rule24, rule25};

int16_t rule_by_number(int n, const Ctx& c) {
  return n >= 1 && n <= FA_LAYOUT_RULES ? kRules[n - 1](c) : 0;
}

// Adapts a rule on Ctx to the table's signature. The null check comes first because ctx_of reads
// the current line.
template <int N>
int16_t entry(KDL_PARA* p) {
  if (!p || !p->current_line) return 0;
  return kRules[N - 1](ctx_of(p));
}

}  // namespace

// The order counts: scoring stops once its threshold is reached, and a veto works fully only while
// nothing has been scored. At weight 500 a rule needs the full 100 to make a paragraph end
// certain, while rule 15 at weight 900 manages with 56, which gives 504.
const FA_LAYOUT_RULE fa_layout_rules[FA_LAYOUT_RULES] = {
    {entry<1>, 500, 1, 1},  {entry<2>, 500, 1, 1},  {entry<3>, 500, 1, 1},
    {entry<4>, 500, 1, 1},  {entry<5>, 400, 1, 1},  {entry<6>, 200, 1, 1},
    {entry<7>, 500, 1, 1},  {entry<8>, 500, 1, 1},  {entry<9>, 500, 0, 1},
    {entry<10>, 500, 0, 1}, {entry<11>, 500, 1, 0}, {entry<12>, 500, 1, 0},
    {entry<13>, 500, 1, 1}, {entry<14>, 500, 1, 1}, {entry<15>, 900, 1, 1},
    {entry<16>, 500, 1, 1}, {entry<17>, 500, 1, 1}, {entry<18>, 500, 1, 1},
    {entry<19>, 200, 1, 1}, {entry<20>, 300, 1, 1}, {entry<21>, 250, 1, 1},
    {entry<22>, 300, 1, 1}, {entry<23>, 400, 1, 1}, {entry<24>, 400, 1, 1},
    {entry<25>, 400, 1, 1},
};

int16_t fa_rule_n(int n, KDL_PARA* para) {
  if (n < 1 || n > FA_LAYOUT_RULES) return 0;
  return fa_layout_rules[n - 1].routine(para);
}

// Line spacing of the text ahead of this paragraph as a percentage of line height, or -2 if
// unknown. A mean of 30 at height 25 gives 120.
int16_t fa_para_spacing_before(const KDL_PARA* para) {
  const KDL_DOC_LINE* f = para->entry ? para->entry->first_line : para->current_line;
  const KDL_DOC_LINE* b = fa_prev_shown(f);
  if (!b) return -2;
  int16_t spacing = -2;
  int seen = -1;
  for (const KDL_PARA_ENTRY* e = f->region->paragraphs;
       e && e->first_line->line_number <= b->line_number; e = e->next) {
    for (const KDL_PARA* h = e->paras; h; h = h->next) {
      const KDL_DOC_LINE* cur = h->current_line;
      // One-line hypotheses have no inner spacing, and those reaching no further than an earlier
      // one are skipped, so the value comes from further and further down until the line just
      // above is covered.
      if (!cur || cur == e->first_line || cur->line_number <= seen) continue;
      seen = cur->line_number;
      const KDL_PERMFZ* s0 = h->descriptor ? h->descriptor->ppdfz[0] : nullptr;
      const int32_t height = largest_height(cur);
      if (!s0 || height < 1 || fa_mean(s0) < height) continue;
      spacing = clamp16(100 * int32_t(fa_mean(s0)) / height);
      if (cur->line_number >= b->line_number) return spacing;
    }
  }
  return spacing;
}

// ---- scoring and the decision ----

int16_t fa_decide(int32_t score) {
  // Maps points to a decision: -3 for no end, -4 for a certain end, and 200 to 499 unchanged for a
  // possible one. Callers rely on the middle range being non-negative.
  if (score < 200) return -3;
  if (score >= 500) return -4;
  return int16_t(score);
}

void fa_score_rules(KDL_PARA* para) {
  const int j = para->descriptor ? para->descriptor->jrule : -2;
  int32_t s1 = 0, s2 = 0;
  for (const FA_LAYOUT_RULE& r : fa_layout_rules) {
    // An undecided paragraph runs all rules and fills both sums; a decided one skips the rules
    // that do not apply to its kind.
    const bool runs = j == -2 || (j == FA_FLUSH && r.flush) || (j == FA_RAGGED && r.ragged);
    if (!runs) continue;
    const int16_t v = r.routine(para);
    if (v == -1) {
      // A veto before any points leaves both sums at 0 and so yields -3. Once points exist it is
      // passed over and the later rules still run.
      if (s1 == 0 && s2 == 0) break;
      continue;
    }
    if (v != 0) {
      const int32_t c = (int32_t(v) * r.weight + 50) / 100;
      if (r.flush) s1 += c;
      if (r.ragged) s2 += c;
    }
    // Nothing further can change the outcome. An undecided paragraph needs both sums at 500,
    // because its rule is not yet known.
    if ((j == -2 && s1 >= 500 && s2 >= 500) || (j == FA_FLUSH && s1 >= 500) ||
        (j == FA_RAGGED && s2 >= 500))
      break;
  }
  para->flush_decision = fa_decide(s1);
  para->ragged_decision = fa_decide(s2);
}

// Judges by the spread of the right ends: clearly uneven means ragged, nearly even over enough
// lines means flush, and anything between stays at -2.
int16_t fa_jrule_guess(KDL_PARA* para) {
  KDL_PPD* d = para->descriptor;
  const int font = d->primfont;
  const KDL_DOC_LINE* F = para->entry ? para->entry->first_line : para->current_line;
  const KDL_DOC_LINE* L = para->current_line;
  if (const KDL_PERMFZ* m = d->ppdfz[4]; m && int32_t(m->mx) - m->mn > Q(16, font)) return FA_RAGGED;
  int32_t lo = F->right_x, hi = F->right_x;
  int count = 0;
  const KDL_DOC_LINE* before = F;
  for (const KDL_DOC_LINE* l = fa_next_live(F); l && l->line_number <= L->line_number;
       l = fa_next_live(l)) {
    // A last line shorter than the one before may simply be the paragraph's end, so it must not
    // count as raggedness.
    if (l == L && l->right_x < before->right_x) break;
    lo = std::min<int32_t>(lo, l->right_x);
    hi = std::max<int32_t>(hi, l->right_x);
    ++count;
    before = l;
  }
  if (count > 0 && hi - lo > Q(6, font)) return FA_RAGGED;
  const int16_t cls = L->region->align_class;
  if (cls != 0 && cls != 1) return -2;
  const bool variable = font_of(font).pitch == -4;
  // count leaves out the first line, so a variable pitch font needs at least four lines and others
  // six before an even edge is believed.
  if (count < (variable ? 3 : 5)) return -2;
  return hi - lo <= Q(3, font) ? FA_FLUSH : -2;
}

// One step of the loop in fa_paragraphs_build: it scores the current line, then leaves the
// paragraph open (-3), ends it (-4), or does both by splitting.
void fa_para_decide(KDL_PARA* para) {
  KDL_PPD* dsc = para->descriptor;
  if (!dsc || !para->current_line) return;
  // The guess looks at the same lines each time: it is taken once.
  if (dsc->jrule == -2) {
    const int16_t g = fa_jrule_guess(para);
    if (g != -2) fa_ppd_set_jrule(dsc, g);
  }
  fa_score_rules(para);
  int16_t d;
  if (dsc->jrule == FA_FLUSH)
    d = para->flush_decision;
  else if (dsc->jrule == FA_RAGGED)
    d = para->ragged_decision;
  else
    d = para->flush_decision == para->ragged_decision ? para->flush_decision : 1;
  KDL_DOC_LINE* L = para->current_line;
  const KDL_DOC_LINE* n = fa_next_shown(L);
  if (d == -4) {
    para->continued = 0;
  } else if (!n || n->leading_tab_gap) {
    // No line follows, or the next one carries a tab gap, so the end is forced whatever the score.
    // Both decisions are overwritten because the search may read either.
    para->flush_decision = para->ragged_decision = d = -4;
  }
  // The split has to come first, while the paragraph is still open, so that one hypothesis can go
  // on and this one can end here.
  if (d >= 0 && n) fa_paragraph_split(para);
  if (d == -3) return;
  fa_paragraph_end(para);
  const int16_t x1 = L->right_x;
  // The last line's right end joins the samples if it reaches beyond the smallest one. A short
  // last line would otherwise drag the measured edge to the left.
  if (const KDL_PERMFZ* m = dsc->ppdfz[5]; m && m->mn < x1) fa_ppd_add_right_end(x1, x1, dsc);
  if (const KDL_PERMFZ* m = dsc->ppdfz[4]; m && m->mn < x1) fa_ppd_add_sample(x1, dsc, 4);
}
