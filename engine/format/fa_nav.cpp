// fa_nav.cpp: walking the document tree and measuring in character cells,
// the toolkit every format-analysis pass and writer uses.
//
//   classes:    fa_char_class, fa_is_lower, fa_is_upper, fa_is_digit
//   walks:      fa_first_live, fa_last_live, fa_next_live, fa_prev_live,
//               fa_first_shown, fa_last_shown, fa_next_shown, fa_prev_shown
//   positions:  fa_font_valid, fa_font_at_pos, fa_region_id_at_pos, fa_take_keyed
//   cells:      fa_cells_between, fa_cells_in_range, fa_count_code88,
//               fa_line_end_if_joined
//   words:      fa_prev_white, fa_white_after_x, fa_words_overlapping,
//               fa_word_within, fa_single_char_before, fa_line_ends_hyphen
//   counts:     fa_count_lower, fa_count_capitals, fa_count_capitalised_words
//   items:      fa_cells_match, fa_marker_or_empty, fa_spacing_regular,
//               fa_para_end_decision, fa_equal16
//   markers:    fa_item_marker_kind, fa_bullet_kind, fa_all_roman,
//               fa_line_starts_item
//   misc:       fa_sort, fa_cmp_i16, fa_interpolate, fa_dominant_font,
//               fa_all_regions_formatted
//
// Case: the language's table marks upper case 0x0800 and lower case
// 0x1000; the passes ask through fa_is_lower and fa_is_upper only.
#include <format/format.h>

#include <core/mem.h>
#include <core/values.h>

#include "format_int.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

// Answers small questions about a document's lines, whites, words, fonts and character cells.
// Lines are reached through the live and shown walks, words are cut from a line by its whites, and
// character tests go through this table. While the table is null every character has class 0, so
// nothing counts as upper or lower case, though the digits 0 to 9 are still recognised. Almost
// everything here only reads the document; fa_take_keyed clears keys in it, and fa_sort reorders
// the caller's array.
const uint16_t* fa_char_class_table = nullptr;

namespace {

constexpr uint16_t kClassUpper = 0x0800;
constexpr uint16_t kClassLower = 0x1000;
constexpr uint16_t kClassDigit = 0x2000;

// Gives 0 for a missing region, missing text or an index outside the cells, which lets the
// counting loops run over a line's range without checks of their own.
uint8_t cell_code(const KDL_DOC_REGION* g, int i) {
  return g && g->text && i >= 0 && i < g->cell_count ? g->text[i].code : 0;
}

// A negative first index marks a line that the live walks pass over.
bool is_live(const KDL_DOC_LINE* l) { return l->first_index >= 0; }
bool is_shown(const KDL_DOC_LINE* l) { return is_live(l) && !(l->line_flags & DOC_LINE_SKIP); }

// The x extent of word k's cells: the first word from the line's first
// index, each later one from its white's position; its x from the left x or
// the white's end to the next white's start or the right x.
struct Word {
  int16_t x0, x1;
  int16_t first;            // index of its first cell
  const KDL_DOC_WHITE* after;  // the white that follows it, or null
};

// Calls f for each word from left to right until f returns false. A line with n whites has n + 1
// words: left 10, right 90 and one white from 40 to 50 at position 6 give 10 to 40 from the first
// index, then 50 to 90 from cell 6.
template <class F>
void for_each_word(const KDL_DOC_LINE* l, F f) {
  Word w{l->left_x, 0, l->first_index, l->first_white};
  for (const KDL_DOC_WHITE* x = l->first_white;; x = x->next) {
    w.x1 = x ? x->start : l->right_x;
    w.after = x;
    if (!f(w)) return;
    // The last word has no white after it, so the loop must end before x is read below.
    if (!x) return;
    w.x0 = x->end;
    w.first = x->position;
  }
}

bool font_valid(int font) { return fa_font_valid(font); }

bool is_separator_mark(uint8_t c) { return c == '.' || c == '>' || c == '-' || c == 0x85; }
bool is_closer(uint8_t c) {
  return c == ')' || c == '}' || c == ']' || c == '.' || c == '/' || c == '\\';
}
bool is_opener(uint8_t c) { return c == '(' || c == '{' || c == '['; }
// Of the larger numerals only the small l is accepted, so "xl" passes and "XL" does not.
bool is_roman(uint8_t c) {
  return c == 'i' || c == 'I' || c == 'v' || c == 'V' || c == 'x' || c == 'X' || c == 'l';
}
bool is_letter(uint8_t c) { return fa_is_lower(c) || fa_is_upper(c); }
// Both bits must be set; one alone is not enough.
bool has_0080_0020(uint8_t c) { return (fa_char_class(c) & 0x00A0) == 0x00A0; }


}  // namespace

// ---- classes ----

uint8_t fa_separator(uint32_t value, uint8_t fallback) {
  const char* s = reinterpret_cast<const char*>(eng_value_get_ptr(value));
  // Only the first byte is used. A value without text gives the fallback.
  return s && s[0] ? uint8_t(s[0]) : fallback;
}

uint16_t fa_char_class(uint8_t c) { return fa_char_class_table ? fa_char_class_table[c] : 0; }
bool fa_is_lower(uint8_t c) { return (fa_char_class(c) & kClassLower) != 0; }
bool fa_is_upper(uint8_t c) { return (fa_char_class(c) & kClassUpper) != 0; }
// The range test works beside the table, so plain digits count whatever the table says.
bool fa_is_digit(uint8_t c) { return (fa_char_class(c) & kClassDigit) != 0 || (c >= '0' && c <= '9'); }

// ---- walks ----

KDL_DOC_LINE* fa_first_live(const KDL_DOC_REGION* g) {
  KDL_DOC_LINE* l = g->first_line;
  while (l && !is_live(l)) l = l->next;
  return l;
}
KDL_DOC_LINE* fa_last_live(const KDL_DOC_REGION* g) {
  KDL_DOC_LINE* l = g->last_line;
  while (l && !is_live(l)) l = l->prev;
  return l;
}
KDL_DOC_LINE* fa_next_live(const KDL_DOC_LINE* line) {
  // Accepting null lets a walk pass its own result straight back in.
  if (!line) return nullptr;
  KDL_DOC_LINE* l = line->next;
  while (l && !is_live(l)) l = l->next;
  return l;
}
KDL_DOC_LINE* fa_prev_live(const KDL_DOC_LINE* line) {
  if (!line) return nullptr;
  KDL_DOC_LINE* l = line->prev;
  while (l && !is_live(l)) l = l->prev;
  return l;
}
KDL_DOC_LINE* fa_first_shown(const KDL_DOC_REGION* g) {
  KDL_DOC_LINE* l = fa_first_live(g);
  while (l && !is_shown(l)) l = fa_next_live(l);
  return l;
}
KDL_DOC_LINE* fa_last_shown(const KDL_DOC_REGION* g) {
  KDL_DOC_LINE* l = fa_last_live(g);
  while (l && !is_shown(l)) l = fa_prev_live(l);
  return l;
}
KDL_DOC_LINE* fa_next_shown(const KDL_DOC_LINE* line) {
  KDL_DOC_LINE* l = fa_next_live(line);
  while (l && !is_shown(l)) l = fa_next_live(l);
  return l;
}
KDL_DOC_LINE* fa_prev_shown(const KDL_DOC_LINE* line) {
  KDL_DOC_LINE* l = fa_prev_live(line);
  while (l && !is_shown(l)) l = fa_prev_live(l);
  return l;
}

// ---- positions ----


int16_t fa_font_at_pos(const KDL_DOC_REGION* g, int16_t position) {
  int16_t f = font_valid(g->start_font) ? g->start_font : 0;
  // The walk stops at the first change beyond the position, so it relies on the chain being in
  // position order; a change exactly on the position counts.
  for (const KDL_DOC_CHANGE* c = g->first_font_change; c && c->position <= position; c = c->next)
    if (font_valid(c->value)) f = c->value;
  return f;
}

int16_t fa_region_id_at_pos(const KDL_DOC_REGION* g, int16_t position) {
  int16_t id = g->start_element;
  // Works like the font walk, but takes each value as it is, without a validity test.
  for (const KDL_DOC_CHANGE* c = g->first_element_change; c && c->position <= position;
       c = c->next)
    id = c->value;
  return id;
}

KDL_DOC_LINE* fa_take_keyed(KDL_DOC_LINE* line, const KDL_DOC_WHITE* white) {
  if (!line) return nullptr;
  // The key comes from the white when one is given, otherwise from the line itself; 0 means
  // nothing is attached.
  uint16_t key = white ? white->key : line->anchor_key;
  if (key == 0 || !line->region) return nullptr;
  KDL_DOC_LINE* last = nullptr;
  for (KDL_DOC_LINE* s = line->region->first_secondary; s; s = s->next) {
    if (s->anchor_key != key) continue;
    // Clearing the key is what takes the line: a second call with the same key no longer finds it.
    // When several lines share the key, all are cleared and the last is returned.
    s->anchor_key = 0;
    last = s;
  }
  return last;
}

// ---- cells ----

// A font whose column width is 0 or negative counts no cells.
int16_t fa_cells_between(int16_t x0, int16_t x1, int at_least_one, int font) {
  int32_t n = 0;
  int32_t d = int32_t(x1) - x0;
  if (font_valid(font) && d > 0 && fa_fonts[font].column_width > 0)
    n = d * 100 / fa_fonts[font].column_width;
  // Also turns an invalid font or a negative distance into one cell.
  if (at_least_one && n == 0) n = 1;
  return int16_t(n);
}

int16_t fa_cells_in_range(const KDL_DOC_LINE* line, int16_t from, int16_t to) {
  int32_t sum = 0;
  for (const KDL_DOC_WHITE* w = line->first_white; w && w->position <= to; w = w->next)
    if (w->position > from)
      sum += fa_cells_between(w->start, w->end, 1, fa_font_at_pos(line->region, w->position));
  return int16_t(sum);
}

int16_t fa_count_code88(const KDL_DOC_LINE* line, int16_t from, int16_t to) {
  int n = 0;
  // Both ends are included.
  for (int i = from; i <= to; ++i)
    if (cell_code(line->region, i) == DOC_OBJECT_CODE) ++n;
  return int16_t(n);
}

int16_t fa_line_end_if_joined(const KDL_DOC_LINE* line) {
  int32_t x = line->right_x;
  if (font_valid(line->line_font) && fa_fonts[line->line_font].column_width > 0)
    x += (fa_fonts[line->line_font].column_width + 50) / 100;
  if (const KDL_DOC_LINE* n = fa_next_shown(line)) {
    int16_t end = n->first_white ? n->first_white->start : n->right_x;
    // Then adds the width of the next shown line's first word. With right edge 500, that space of
    // 6 and a word from 40 to 90, the result is 556.
    x += int32_t(end) - n->left_x;
  }
  return int16_t(x);
}

// ---- words and whites ----

KDL_DOC_WHITE* fa_prev_white(const KDL_DOC_WHITE* white) {
  if (!white || !white->line) return nullptr;
  // Searches from the line's first white. The first white has no predecessor and gives null, as
  // does one not found in its line's list.
  KDL_DOC_WHITE* prev = nullptr;
  for (KDL_DOC_WHITE* w = white->line->first_white; w; prev = w, w = w->next)
    if (w == white) return prev;
  return nullptr;
}

KDL_DOC_WHITE* fa_white_after_x(const KDL_DOC_LINE* line, int16_t x) {
  for (KDL_DOC_WHITE* w = line->first_white; w; w = w->next)
    if (w->end > x) return w;
  return nullptr;
}

int fa_words_overlapping(const KDL_DOC_LINE* line, int16_t a, int16_t b) {
  int n = 0;
  for_each_word(line, [&](const Word& w) {
    // Edges that merely touch do not overlap: a word from 10 to 40 is not counted for the range 40
    // to 60.
    if (w.x0 < b && w.x1 > a) ++n;
    return true;
  });
  return n;
}

void fa_word_within(const KDL_DOC_LINE* line, int16_t a, int16_t b, KDL_TEXT_CELL** cell,
                    KDL_DOC_WHITE** white) {
  *cell = nullptr;
  *white = nullptr;
  const KDL_DOC_REGION* g = line->region;
  for_each_word(line, [&](const Word& w) {
    // The word must lie wholly inside the range, edges included, and the first such word ends the
    // search.
    if (w.x0 >= a && w.x1 <= b) {
      if (g && g->text && w.first >= 0 && w.first < g->cell_count) *cell = &g->text[w.first];
      *white = const_cast<KDL_DOC_WHITE*>(w.after);
      return false;
    }
    return true;
  });
}

int fa_single_char_before(const KDL_DOC_WHITE* white) {
  if (!white || !white->line) return 0;
  const KDL_DOC_WHITE* p = fa_prev_white(white);
  int start = p ? p->position : white->line->first_index;
  // The word before the white must be a single cell. With the word starting at 20, the white's
  // position has to be 21.
  if (white->position - 1 != start) return 0;
  return has_0080_0020(cell_code(white->line->region, start)) ? 1 : 0;
}

int fa_line_ends_hyphen(const KDL_DOC_LINE* line) {
  // Skips the cell test on a line without cells; the marks are still looked at.
  if (line->last_index >= line->first_index) {
    uint8_t c = cell_code(line->region, line->last_index);
    if (c == '-' || c == 0xAD) return 1;
  }
  for (const KDL_DOC_MARK* m = line->first_mark; m; m = m->next)
    if (m->letter == 'H' && int(m->position) > line->last_index) return 1;
  return 0;
}

// ---- counts ----

int fa_count_lower(const KDL_DOC_LINE* line) {
  int n = 0;
  for (int i = line->first_index; i <= line->last_index; ++i)
    if (fa_is_lower(cell_code(line->region, i))) ++n;
  return n;
}

int fa_count_capitals(const KDL_DOC_LINE* line) {
  int n = 0;
  for (int i = line->first_index; i <= line->last_index; ++i)
    if (fa_is_upper(cell_code(line->region, i))) ++n;
  return n;
}

int fa_count_capitalised_words(const KDL_DOC_LINE* line) {
  if (line->first_index > line->last_index) return 0;
  int n = fa_is_upper(cell_code(line->region, line->first_index)) ? 1 : 0;
  for (const KDL_DOC_WHITE* w = line->first_white; w; w = w->next)
    if (w->position > line->first_index && w->position <= line->last_index &&
        fa_is_upper(cell_code(line->region, w->position)))
      ++n;
  return n;
}

// ---- items ----

int fa_cells_match(const KDL_TEXT_CELL* cells, int length, const char* text) {
  // Checking the length first keeps the loop inside both the cells and the text.
  if (int(strlen(text)) != length) return 0;
  for (int i = 0; i < length; ++i)
    if (cells[i].code != uint8_t(text[i])) return 0;
  return 1;
}

int fa_marker_or_empty(const KDL_TEXT_CELL* cells, int length) {
  return fa_marker_or_empty_with(cells, length, fa_separator(35, '.'), fa_separator(36, ','));
}

int fa_marker_or_empty_with(const KDL_TEXT_CELL* cells, int length, uint8_t dec, uint8_t thou) {
  if (fa_item_marker_kind_with(cells, length, dec, thou) != 0) {
    // A letter with a full stop, such as "A.", is a marker of kind 6 but does not count here; it
    // goes on to the list, which has no match for it.
    bool letter_dot = length == 2 && cells[1].code == '.' && is_letter(cells[0].code);
    if (!letter_dot) return 1;
  }
  // Matching is exact, case included. The entries are literals and so end in a zero byte, which
  // fa_cells_match needs for its strlen.
  static constexpr std::string_view kEmpty[] = {"-",    "--",  "---", "-0-", "NONE", "None",
                                                "none", "N/A", "n/a", "N/a", "n/A"};
  for (std::string_view e : kEmpty)
    if (int(e.size()) == length && fa_cells_match(cells, length, e.data())) return 1;
  return 0;
}

int fa_spacing_regular(const KDL_DOC_LINE* line) {
  const KDL_DOC_LINE* n = fa_next_live(line);
  const KDL_DOC_LINE* p = fa_prev_live(line);
  // Without a neighbour on both sides there are no two gaps to compare, and the spacing passes as
  // regular.
  if (!n || !p) return 1;
  int32_t d1 = int32_t(n->baseline) - line->baseline;
  int32_t d2 = int32_t(line->baseline) - p->baseline;
  int font = line->line_font >= 0 && line->line_font < FA_FONTS ? line->line_font : 0;
  int32_t h = fa_fonts[font].line_height;
  if (h == -2) h = fa_fonts[0].line_height;
  // The difference between the two gaps in quarters of a line height, rounded. At height 40, gaps
  // of 48 and 40 give 52 / 40 = 1 and pass; 60 and 40 give 100 / 40 = 2 and do not. Without a
  // usable height the answer is not regular.
  int32_t q = h <= 0 ? 4 : (4 * std::abs(d1 - d2) + h / 2) / h;
  return q <= 1 ? 1 : 0;
}

int16_t fa_para_end_decision(const KDL_PARA* para, int default_jrule) {
  // A rule of -2 is not set and gives way to the default, as does a missing descriptor.
  int j = para->descriptor && para->descriptor->jrule != -2 ? para->descriptor->jrule : default_jrule;
  return j == FA_FLUSH ? para->flush_decision : para->ragged_decision;
}

// Only the low 16 bits are compared, so -1 and 65535 are equal.
int fa_equal16(int32_t a, int32_t b) { return uint16_t(a) == uint16_t(b) ? 1 : 0; }

// ---- markers ----

int fa_item_marker_kind(const KDL_TEXT_CELL* cells, int n) {
  return n < 1 ? 0 : fa_item_marker_kind_with(cells, n, fa_separator(35, '.'), fa_separator(36, ','));
}

int fa_item_marker_kind_with(const KDL_TEXT_CELL* cells, int n, uint8_t dec, uint8_t thou) {
  auto c = [cells](int i) { return cells[i].code; };
  // The first test that matches decides the kind, so their order is part of the result. 0 means no
  // marker.
  if (n < 1) return 0;
  auto all = [&](uint8_t ch) {
    for (int i = 0; i < n; ++i)
      if (c(i) != ch) return false;
    return true;
  };
  if (all('*')) return 3;
  if (all('+')) return 4;
  if (n == 1) {
    static const uint8_t kSingles[] = {'o', 'O', '0', '.', ',', 'X', '-', '=', '`', 'x', 0xB0, 0x86, 0x88};
    for (uint8_t s : kSingles)
      if (c(0) == s) return 5;
  }
  if (is_closer(c(n - 1))) {
    // Any single character before a closer is enough, as in "a)" or "1.". Three cells pass as
    // "(a)" or "12.", four only as an opener and two digits, like "(12)".
    if (n == 2) return 6;
    if (n == 3 && (c(1) == ')' || is_opener(c(0)) || (fa_is_digit(c(0)) && fa_is_digit(c(1)))))
      return 6;
    if (n == 4 && is_opener(c(0)) && fa_is_digit(c(1)) && fa_is_digit(c(2))) return 6;
  }
  // Keeps "e.g." and "i.e." out. The scan below would take each letter and stop as a numbering
  // level and return 6.
  if (n == 4 && fa_is_lower(c(0)) && fa_is_lower(c(2)) && (c(1) == '.' || c(1) == ',') &&
      (c(3) == '.' || c(3) == ','))
    return 0;
  // Separator scan.
  {
    // Cuts the token at separators into levels of one letter or digit, or two digits. In "1.2.3"
    // start moves from 0 to 2 to 4, and the one digit left over makes it kind 6. An empty level, a
    // longer one or two cells that are not both digits set left and end the scan.
    int start = 0;
    bool seen = false, left = false;
    for (int i = 0; i < n && !left; ++i) {
      if (!is_separator_mark(c(i))) continue;
      int s = i - start;
      if (s > 0) seen = true;
      if (s == 0) {
        left = true;
      } else if (s == 1) {
        uint8_t k = c(start);
        if (fa_is_digit(k) || is_letter(k)) {
          if (i == n - 1) return 6;
          start = i + 1;
        }
      } else if (s == 2) {
        if (!fa_is_digit(c(start)) || !fa_is_digit(c(start + 1))) {
          left = true;
        } else {
          if (i == n - 1) return 6;
          start = i + 1;
        }
      } else {
        left = true;
      }
    }
    if (!left && seen) {
      int open = n - start;
      // What follows the last separator must be one or two digits, so "4.125" does not pass here.
      bool digits = open > 0 && open <= 2;
      for (int i = start; digits && i < n; ++i) digits = fa_is_digit(c(i));
      if (digits) return 6;
    }
  }
  if (!(n == 1 && c(0) == 'I')) {
    if (fa_all_roman(cells, n)) return 6;
    if (n >= 2 && fa_all_roman(cells, n - 1) && is_closer(c(n - 1))) return 6;
  }
  if (fa_is_lower(c(0)) && c(n - 1) == ':') {
    // The colon may stand only at the end: "note:" gives 9, a token with another colon in it gives
    // 0.
    for (int i = 0; i < n - 1; ++i)
      if (c(i) == ':') return 0;
    return 9;
  }
  if (n > 15) return 0;
  if (n >= 4 && has_0080_0020(c(0))) {
    for (int i = 0; i < n; ++i)
      if (!(c(i) == dec || c(i) == thou || fa_is_digit(c(i)))) return 0;
  }
  {
    int k = 0;
    while (k < n && (fa_is_digit(c(k)) || c(k) == thou)) ++k;
    // A run of more than three digits and thousands marks, alone or before the decimal mark, is an
    // ordinary number: "1250" and "1,250.00" give 0 with the default separators. "125." has a run
    // of three and goes on to become kind 8. Testing k == n first keeps c(k) inside the token.
    if ((k == n || c(k) == dec) && k > 3) return 0;
  }
  // Catches a year with a trailing sign, such as "1998-", which the number test lets through
  // because the sign is not the decimal mark.
  if ((n == 4 || n == 5) && c(0) == '1' && c(1) == '9' && fa_is_digit(c(2)) && fa_is_digit(c(3)))
    return 0;
  bool mark = false;
  for (int i = 0; i < n; ++i) {
    uint8_t k = c(i);
    bool ok = k == '.' || k == ',' || k == '+' || k == '-' || k == '`' || k == 0x85 || k == '*' ||
              k == '>' || fa_is_digit(k) || (i == 0 && has_0080_0020(k));
    if (!ok) return 0;
    // Digits, commas, plus signs and the like are allowed but do not make a marker; at least one
    // of these four must be present for kind 8.
    if (k == '.' || k == '-' || k == '>' || k == 0x85) mark = true;
  }
  return mark ? 8 : 0;
}

int fa_bullet_kind(const KDL_TEXT_CELL* cells, int n) {
  if (n < 1) return 0;
  // Looks at the first cell alone, so a word that merely begins with a dash also counts.
  uint8_t c = cells[0].code;
  if (c == '-' || c == 0x85) return 1;
  if (c == '*' || c == 0xB0 || c == 0x86 || c == '>') return 2;
  return 0;
}

int fa_all_roman(const KDL_TEXT_CELL* cells, int n) {
  // An empty range would pass, so callers make sure that there is at least one cell.
  for (int i = 0; i < n; ++i)
    if (!is_roman(cells[i].code)) return 0;
  return 1;
}

int fa_line_starts_item(const KDL_DOC_LINE* line) {
  const KDL_DOC_REGION* g = line->region;
  if (!g || !g->text || line->first_index < 0 || line->first_index > line->last_index) return 0;
  // The first word ends one cell before its white's position: first index 30 and a white at 32
  // give cells 30 and 31, so n is 2.
  int end = line->first_white ? line->first_white->position - 1 : line->last_index;
  if (end > line->last_index) end = line->last_index;
  int n = end - line->first_index + 1;
  // Makes sure the whole word lies inside the region's text before a raw pointer to it is handed
  // on.
  if (n < 1 || line->first_index + n > g->cell_count) return 0;
  const KDL_TEXT_CELL* cells = &g->text[line->first_index];
  return fa_item_marker_kind(cells, n) != 0 || fa_bullet_kind(cells, n) != 0 ? 1 : 0;
}

// ---- sorting, interpolation, regions ----

void fa_sort(void* base, int count, size_t size, int (*cmp)(const void*, const void*)) {
  if (count < 2) return;
  void* scratch = fa_alloc(size);
  // If the spare element cannot be allocated, the array keeps its order.
  if (!scratch) return;
  auto* b = static_cast<unsigned char*>(base);
  // A Shell sort: the gap halves from count / 2 down to 1, and elements that compare equal may
  // change places.
  for (int gap = count >> 1; gap > 0; gap >>= 1) {
    for (int i = gap; i < count; ++i) {
      for (int j = i - gap; j >= 0; j -= gap) {
        unsigned char* x = b + size_t(j) * size;
        unsigned char* y = b + size_t(j + gap) * size;
        // A negative result means that the pair is out of order and gets swapped, the reverse of
        // the qsort convention. Only the low 16 bits of the result are judged, so comparators must
        // stay within that range.
        if (int16_t(cmp(x, y)) >= 0) break;
        memcpy(scratch, x, size);
        memcpy(x, y, size);
        memcpy(y, scratch, size);
      }
    }
  }
  mem_free(scratch);
}

int fa_cmp_i16(const void* a, const void* b) {
  int16_t x, y;
  memcpy(&x, a, sizeof x);
  memcpy(&y, b, sizeof y);
  // The larger value gives -1, which fa_sort answers with a swap, so 7, 3 becomes 3, 7 and the
  // order is ascending.
  return x > y ? -1 : x < y ? 1 : 0;
}

int16_t fa_interpolate(int16_t p, int16_t a, int16_t b, int16_t n) {
  bool mirror = a > b;
  if (mirror) std::swap(a, b);
  int32_t r;
  // Testing this end first also covers a == b, so the division below cannot be by zero.
  if (p >= b)
    r = n;
  else if (p <= a)
    r = 0;
  else
    r = ((int32_t(p) - a) * n + (int32_t(b) - a) / 2) / (int32_t(b) - a);
  // With the ends given in reverse the scale runs the other way, so the same point gives 9 - 5 =
  // 4.
  return int16_t(mirror ? n - r : r);
}

int16_t fa_dominant_font(const KDL_DOC_REGION* g) {
  int counts[FA_FONTS] = {};
  for (const KDL_DOC_LINE* l = fa_first_live(g); l; l = fa_next_live(l))
    if (l->line_font >= 0 && l->line_font < FA_FONTS) counts[l->line_font]++;
  // The search starts at font 1, so font 0 cannot win. Font 1 is also the answer when no line uses
  // a higher one, and ties go to the lower number.
  int best = 1;
  for (int f = 1; f < FA_FONTS; ++f)
    if (counts[f] > counts[best]) best = f;
  return int16_t(best);
}

int fa_all_regions_formatted(const KDL_DOC_PAGE* page) {
  // An open page counts as not yet formatted, whatever its regions say. A closed page without
  // regions gives 1.
  if (doc_info.page_open) return 0;
  for (const KDL_DOC_REGION* g = page->first_region; g; g = g->next)
    if (!(g->format_flags & 0x02)) return 0;
  return 1;
}
