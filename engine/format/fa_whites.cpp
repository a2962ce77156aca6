// fa_whites.cpp: white classification: the flag words of a region's whites
// and the two first-word flags of its lines, then the chains of flagged
// whites.
//
//   entries:  fa_item_text_pass, fa_whites_classify, fa_not_comma_at
//
// q(x) is x in quarter cells of the font at the white's following
// character. A word ends in ',' unless fa_not_comma_at says otherwise.
#include <format/tabs.h>

#include <cstdlib>

namespace {

// Marks the whites of each line with what stands beside them and how wide they are, as evidence
// for tab stops. fa_item_text_pass takes a region, has its live lines classified one by one and
// then passes it to the column_whites slot. For a line, values are looked for first, then the kind
// of the first word, then width, rules, markers and bullets, and last the flagged whites are
// chained. The order matters, because later steps read and extend flags set earlier, and the chain
// needs them final.
struct Word {
  int first, last;  // cells
  int16_t left, right;
};

struct Line {
  KDL_DOC_LINE* L;
  const KDL_DOC_REGION* g;

  const KDL_TEXT_CELL* cells(const Word& w) const {
    // A word can be empty, as when a white opens the line, or lie outside the region's text. Null
    // then makes the tests below answer no.
    if (!g->text || w.first < 0 || w.last >= g->cell_count || w.first > w.last) return nullptr;
    return g->text + w.first;
  }
  int length(const Word& w) const { return cells(w) ? w.last - w.first + 1 : 0; }

  Word first_word() const {
    const KDL_DOC_WHITE* w1 = L->first_white;
    // A white's position is the cell that follows it, so the word before ends one cell earlier:
    // first_index 10 and position 14 give cells 10 to 13. Without a white the whole line is one
    // word.
    return w1 ? Word{L->first_index, w1->position - 1, L->left_x, w1->start}
              : Word{L->first_index, L->last_index, L->left_x, L->right_x};
  }
  Word word_after(const KDL_DOC_WHITE* w) const {
    return w->next ? Word{w->position, w->next->position - 1, w->end, w->next->start}
                   : Word{w->position, L->last_index, w->end, L->right_x};
  }
  // The word before a white: after the white before it, or the first.
  Word word_before(const KDL_DOC_WHITE* prev) const { return prev ? word_after(prev) : first_word(); }

  bool ends_comma(const Word& w) const { return !fa_not_comma_at(w.last, L); }

  bool is_value(const Word& w, const KDL_DOC_WHITE* before) const {
    KDL_LINE_SPAN s{};
    s.line = L;
    s.first = int16_t(w.first);
    s.last = int16_t(w.last);
    s.start_x = w.left;
    s.end_x = w.right;
    s.before = const_cast<KDL_DOC_WHITE*>(before);
    s.after = before ? before->next : L->first_white;
    if (!cells(w)) return false;
    int value, sep;
    fa_value_span(&s, &value, &sep);
    return value != 0;
  }
  bool marker_or_empty(const Word& w) const {
    const KDL_TEXT_CELL* c = cells(w);
    return c && fa_marker_or_empty(c, length(w));
  }
  bool bullet(const Word& w) const {
    const KDL_TEXT_CELL* c = cells(w);
    return c && fa_bullet_kind(c, length(w)) != 0;
  }

  int16_t q(int32_t x, int position) const {
    KDL_FONT_ENTRY* f = &fa_fonts[fa_font_at_pos(g, int16_t(position))];
    // Clamped before narrowing to 16 bits, so an overlapping, negative width counts as 0 and a
    // huge one does not wrap.
    const int32_t a = x < 0 ? 0 : x > 32767 ? 32767 : x;
    return fa_to_quarter_cells(int16_t(a), f);
  }
  int16_t qw(const KDL_DOC_WHITE* w) const { return q(int32_t(w->end) - w->start, w->position); }
};

bool has_leader(const KDL_DOC_WHITE* w) { return w->leader_marks[0] != 0; }

bool ruled(const KDL_DOC_WHITE* w, int32_t ym) {
  for (const KDL_DOC_RULE* r = doc_page->first_rule; r; r = r->next) {
    if (r->horizontal || r->x < w->start || r->x > w->end) continue;
    // A rule's y is its middle: y 500 and length 200 cover 400 to 600, and the height tested must
    // lie strictly inside.
    if (int32_t(r->y) - r->length / 2 < ym && ym < int32_t(r->y) + r->length / 2) return true;
  }
  return false;
}

// Flags are only added here until the narrow-white test clears them, so bits set beforehand on
// wider whites remain.
void classify_line(KDL_DOC_LINE* L) {
  const Line ln{L, L->region};
  KDL_DOC_WHITE* w1 = L->first_white;
  const Word first = ln.first_word();
  // (a) values.
  if (ln.is_value(first, nullptr)) {
    L->line_flags |= FA_LINE_FIRST_VALUE;
    if (w1 && !ln.ends_comma(first)) w1->flag_word |= FA_WHITE_VALUE_BEFORE;
  }
  for (KDL_DOC_WHITE *w = w1, *p = nullptr; w; p = w, w = w->next) {
    KDL_DOC_WHITE* n = w->next;
    const Word after = ln.word_after(w);
    // A value does not count when the word before it ends in a comma; if the value itself ends in
    // one, neither of the whites around it is flagged.
    if (ln.is_value(after, w) && !ln.ends_comma(ln.word_before(p))) {
      if (n) {
        if (!ln.ends_comma(after)) {
          w->flag_word |= FA_WHITE_VALUE_AFTER;
          n->flag_word |= FA_WHITE_VALUE_BEFORE;
        }
      } else if (fa_not_comma_at(L->last_index, L)) {
        w->flag_word |= FA_WHITE_VALUE_AFTER;
      }
    }
    // A single character in front of a value is treated as part of it, so the value marks spread
    // one white to the left, or to the line's own flag when there is none.
    if (fa_single_char_before(w) && (w->flag_word & FA_WHITE_VALUE_AFTER)) {
      w->flag_word |= FA_WHITE_VALUE_BEFORE;
      if (p)
        p->flag_word |= FA_WHITE_VALUE_AFTER;
      else
        L->line_flags |= FA_LINE_FIRST_VALUE;
    }
  }
  // (b) the first word's kind.
  if (w1) {
    const KDL_TEXT_CELL* c = ln.cells(first);
    const int n = ln.length(first);
    if (c && (fa_item_marker_kind(c, n) == 6 ||
              (fa_all_roman(c, n) && ln.q(int32_t(w1->end) - w1->start, L->first_index) >= 8)))
      w1->flag_word |= FA_WHITE_TAB;
  }
  if (ln.marker_or_empty(first)) {
    L->line_flags |= FA_LINE_FIRST_MARKER;
    if (w1) w1->flag_word |= FA_WHITE_MARKER_BEFORE;
  }
  // Repeated because the loop above may have set the line flag through a single leading character.
  if ((L->line_flags & FA_LINE_FIRST_VALUE) && w1 && !ln.ends_comma(first))
    w1->flag_word |= FA_WHITE_VALUE_BEFORE;
  // (c) tab evidence.
  const int k = fa_words_overlapping(L, L->left_x, L->right_x);
  const int font = fa_font_valid(L->line_font) ? L->line_font : 0;
  // Half a line height above the baseline, so that a rule must pass through the text itself.
  const int32_t ym = int32_t(L->baseline) - fa_fonts[font].line_height / 2;
  // Set by a rule, a wide gap, a form line or a bullet anywhere in the line; it decides how far
  // the chain at the end may reach.
  bool strong = false;
  for (KDL_DOC_WHITE *w = w1, *p = nullptr; w; p = w, w = w->next) {
    KDL_DOC_WHITE* n = w->next;
    const int16_t qw = ln.qw(w);
    if (ruled(w, ym)) {
      w->flag_word |= FA_WHITE_RULED | FA_WHITE_WIDE;
      strong = true;
    }
    // Widths are in quarter cells, so 24 means six cells; the limit of 8 further down means two.
    if (k >= 3 && qw >= 24) {
      w->flag_word |= FA_WHITE_VERY_WIDE;
      strong = true;
    } else if (!(has_leader(w) && (qw < 4 || fa_leader_percent(w) >= 25))) {
      // A form line: this white among underscore blanks.
      int count = 0;
      bool all = true;
      for (const KDL_DOC_WHITE* x = w1; x; x = x->next) {
        if (ln.qw(x) < 1) continue;
        const bool counts = x == w || (x->leader_marks[0] == '_' && x->leader_marks[1] == 0 &&
                                       fa_leader_percent(x) >= 25);
        if (!counts) {
          all = false;
          break;
        }
        ++count;
      }
      // Takes at least three whites, this one included, with all the others underscore blanks.
      // Those narrower than a quarter cell are ignored.
      if (all && count > 2) {
        w->flag_word |= FA_WHITE_VERY_WIDE;
        strong = true;
      }
    }
    if (qw >= 8) {
      w->flag_word |= FA_WHITE_WIDE;
      strong = true;
    }
    const Word after = ln.word_after(w);
    if (ln.marker_or_empty(after)) {
      if (!ln.ends_comma(ln.word_before(p))) w->flag_word |= FA_WHITE_MARKER_AFTER;
      if (n) n->flag_word |= FA_WHITE_MARKER_BEFORE;
    }
    if (ln.bullet(after)) {
      w->flag_word |= FA_WHITE_WIDE;
      strong = true;
    }
    if ((w->flag_word & FA_WHITE_VALUE_AFTER) && n && !ln.ends_comma(after))
      n->flag_word |= FA_WHITE_VALUE_BEFORE;
    // A gap under one cell loses its flags, including those its neighbours gave it. This comes
    // last in the turn, as no later turn writes to this white again.
    if (qw < 4) w->flag_word = 0;
  }
  // (d) the chain of flagged whites.
  KDL_DOC_WHITE** tail = &L->flagged_whites;
  for (KDL_DOC_WHITE* w = w1; w; w = w->next) {
    // Without strong evidence the chain ends at the first unflagged white; with it, such whites
    // are skipped. For flagged, unflagged, flagged the chain holds one white or two.
    if (w->flag_word) {
      *tail = w;
      tail = &w->chain_link;
    } else if (!strong) {
      break;
    }
  }
  *tail = nullptr;
}

}  // namespace

int fa_not_comma_at(int pos, const KDL_DOC_LINE* line) {
  // Positions outside the line's start or the text count as not a comma, so a missing word does
  // not suppress value flags.
  if (pos < line->first_index) return 1;
  const KDL_DOC_REGION* g = line->region;
  if (!g || !g->text || pos < 0 || pos >= g->cell_count) return 1;
  return g->text[pos].code != ',';
}

void fa_whites_classify(KDL_DOC_REGION* region) {
  for (KDL_DOC_LINE* l = fa_first_live(region); l; l = fa_next_live(l)) classify_line(l);
}

// Regions of kinds 3 to 6 and 8 to 15 have no items.
void fa_item_text_pass(KDL_DOC_REGION* region) {
  // Kind 7 lies between the two ranges and is classified. The column step comes after all lines,
  // when their flags are complete.
  const int kind = region->region_kind;
  if ((kind >= 3 && kind <= 6) || (kind >= 8 && kind <= 15)) return;
  fa_whites_classify(region);
  if (fa_tab_calls.column_whites) fa_tab_calls.column_whites(region);
}
