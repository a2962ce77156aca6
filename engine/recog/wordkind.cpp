// wordkind.cpp: word kinds and the not-text decision.
//
//   kinds:     clu_kind_harmonize (digits or letters)
//   decision:  clu_not_text, clu_mark_not_text
//   parts:     clu_in_graphics_region, clu_lone_char_is_text, clu_list_mark,
//              clu_dash_in_text, clu_text_sizes, clu_bar_beside_large
//   guesses:   clu_guess_to_front, clu_first_of_class, clu_best_char
//
// A word whose boxes hesitate between digits and letters is settled to one
// kind. A cluster of large pieces, or among large pieces, may be part of a
// graphic that happened to read as characters: unless it is a lone
// character that belongs to the text, a list mark, a dash in text, or its
// characters read as text, it gets the reject mark on every box.
#include <algorithm>
#include <cstring>

#include "core/recparams.h"
#include "page/region.h"
#include "recog/box.h"
#include "recog/cluster.h"
#include "recog/clupass.h"
#include "recog/font.h"
#include "recog/fragment.h"
#include "recog/guess.h"
#include "recog/lang.h"
#include "recog/line.h"

namespace {

// Narrows a word's candidates to digits or letters, and judges whether a cluster is text at all.
// clu_not_text answers 1 for not text; it looks at the graphics region and the lone character
// before the size test and, in kind 2, the characters read. It only decides: clu_mark_not_text
// puts the verdict on the boxes and may take bit 0x40 from the neighbours. Bit 0x04 of
// fragment_flags, set where a test settles on text, can shield a neighbour from that loss.
// clu_pass_state.list_mark carries one list mark result to the next call, so the order of calls
// matters.
constexpr uint16_t kDigitish = 0x2080, kLetter = 0x1800;
constexpr uint8_t kMarker = 0x87;

uint16_t cc(uint8_t c) { return cls_char_class(c); }
int box_count(const KDL_CLUSTER* c) {
  int n = 0;
  for (const KDL_BOX* b = c->boxes; b; b = b->next) n++;
  return n;
}
bool has_box_above(const KDL_CLUSTER* c, int score) {
  for (const KDL_BOX* b = c->boxes; b; b = b->next)
    if (b->guesses && b->guesses->score > score) return true;
  return false;
}
bool one_char(const KDL_GUESS* g) { return g->text[0] && !g->text[1]; }

// The word's kind flags: 0x2080 a word of digits, 0x1800 one of letters,
// 0 neither.
uint16_t kind_of_word(const KDL_CLUSTER* w) {
  // Digits go first: a word with a bit of 0x600 counts as digits even when it is also accepted.
  if (w->flags & 0x600) return kDigitish;
  if (w->flags & CLU_ACCEPTED) return kLetter;
  return 0;
}
bool overlaps_across(const KDL_CLUSTER* a, const KDL_CLUSTER* b) {
  return std::min(a->right, b->right) - std::max(a->left, b->left) > 0;
}
uint16_t kind_in_line(const KDL_LINE* line, const KDL_CLUSTER* c) {
  for (const KDL_CLUSTER* w = line->first; w; w = w->next) {
    if (!overlaps_across(w, c)) continue;
    if (const uint16_t k = kind_of_word(w)) return k;
    // The walk ends at the line's last word, even if the next chain runs on past it.
    if (w == line->last) break;
  }
  return 0;
}
// Lines above are asked first, nearest first, then lines below, then the next word and the
// previous one. A distant line above therefore outweighs the word alongside.
uint16_t kind_from_neighbours(const KDL_CLUSTER* c) {
  if (c->line) {
    for (const KDL_LINE* l = c->line->prev; l; l = l->prev)
      if (const uint16_t k = kind_in_line(l, c)) return k;
    for (const KDL_LINE* l = c->line->next; l; l = l->next)
      if (const uint16_t k = kind_in_line(l, c)) return k;
  }
  if (c->next)
    if (const uint16_t k = kind_of_word(c->next)) return k;
  if (c->prev)
    if (const uint16_t k = kind_of_word(c->prev)) return k;
  return 0;
}

int32_t page_width_px() { return int32_t(recog_resolution.width_100) * rec_page_res.x_dpi / 100; }
int32_t page_height_px() { return int32_t(recog_resolution.height_100) * rec_page_res.y_dpi / 100; }

// The gap between two words of a line, whichever stands first.
int word_gap(const KDL_CLUSTER* a, const KDL_CLUSTER* b) {
  // Overlapping words give a negative gap, so they pass every "nearer than" test.
  return a->left >= b->right ? a->left - b->right : b->left - a->right;
}
bool box_holds(const KDL_GUESS* first, const char* set) {
  for (const KDL_GUESS* g = first; g; g = g->next)
    if (one_char(g) && std::strchr(set, g->text[0])) return true;
  return false;
}

// Step 5 of the decision in the final pass: 1 text, 0 not text.
int final_pass_text(KDL_CLUSTER* c) {
  // Three eighths of an inch, 112 pixels at 300 dpi.
  const int near = clu_three_eighths();
  if ((c->fragment_flags & 0x44) == 0x44) {
    int top = 32767, bottom = -32768;
    for (const KDL_CLUSTER* n : {c->prev, c->next}) {
      if (!n || !has_box_above(n, 850) || word_gap(c, n) >= near) continue;
      top = std::min<int>(top, n->top);
      bottom = std::max<int>(bottom, n->bottom);
    }
    const int half = (bottom - top) / 2;
    // The cluster may stick out of its neighbours' rows by less than half their height at either
    // end. With neighbours at 100 to 140, half is 20: rows 85 to 155 pass, rows 70 to 155 do not.
    // Without a usable neighbour, bottom stays below top and the test fails.
    if (bottom > top && top < c->top + half && c->bottom - half < bottom) return 1;
  }
  // Source bit 0x0010 is enough only for a cluster with words on both sides.
  const uint16_t mask = (c->prev && c->next) ? 0x0810 : 0x0800;
  int n = 0, e = 0, s = 0, count = 0;
  for (const KDL_BOX* b = c->boxes; b; b = b->next) {
    n++;
    const KDL_GUESS* g = b->guesses;
    if (!g) {
      e++;
      continue;
    }
    if (g->sources == 0x0001) s++;
    if ((g->score > 850 && (g->sources & mask)) || g->text[0] == kMarker) return 1;
    if (g->score <= 850) continue;
    const bool first = b == c->boxes, last = !b->next;
    for (int i = 0; i < GUESS_TEXT_MAX && g->text[i]; i++) {
      const uint8_t ch = g->text[i];
      // Characters are counted, not boxes. An opening bracket counts only in the first box, a
      // closing one only in the last, and a period only in a last box that is not also the first.
      if ((cc(ch) & CHAR_ALNUM) || (first && std::strchr("([{", ch)) || (last && std::strchr(")]}", ch)) ||
          (last && !first && ch == '.'))
        count++;
    }
  }
  // When at least two boxes are empty and the rest rest on source 0x0001 alone, a quarter of the
  // box count is taken off. With eight boxes, two of them empty, six good characters drop to 4,
  // still above the limit of 3; five drop to 3 and fail.
  if (e >= 2 && e + s == n) count -= n / 4;
  return count > (n + 1) / 3 ? 1 : 0;
}

// The font class whose sizes stand for the cluster's: that of the first
// word of the line, other than the cluster, that has one and is no drop
// capital.
int sizes_class_in(const KDL_LINE* line, const KDL_CLUSTER* c) {
  if (!line) return 0;
  for (const KDL_CLUSTER* w = line->first; w; w = w->next) {
    if (w != c && w->font_class && !(w->flags & CLU_DROP_CAP)) return w->font_class;
    if (w == line->last) break;
  }
  return 0;
}

}  // namespace

uint8_t clu_best_char(const KDL_BOX* box) { return box && box->guesses ? box->guesses->text[0] : 0; }
int clu_three_eighths(void) { return 3 * rec_page_res.x_dpi / 8; }

void clu_guess_to_front(KDL_GUESS** list, KDL_GUESS* g) {
  for (KDL_GUESS** link = list; *link; link = &(*link)->next)
    if (*link == g) {
      *link = g->next;
      // Also right when g already leads the list, since *list was just moved on to its successor.
      // A guess not in the list is left alone, score included.
      g->next = *list;
      *list = g;
      g->score = GUESS_MAX_SCORE;
      return;
    }
}

KDL_GUESS* clu_first_of_class(KDL_GUESS* first, uint16_t bits) {
  for (KDL_GUESS* g = first; g; g = g->next)
    if (one_char(g) && (cc(g->text[0]) & bits)) return g;
  return nullptr;
}

// Each box votes by the first digit and first letter guess in its list; a missing one scores 0.
// The lead must exceed 600: 900 against 400 casts no vote, 900 against nothing does. Votes for
// both kinds, or none, leave the choice to the neighbours.
void clu_kind_harmonize(KDL_CLUSTER* c) {
  bool digits = false, letters = false;
  for (const KDL_BOX* b = c->boxes; b; b = b->next) {
    int d = 0, a = 0;
    bool has_d = false, has_a = false;
    for (const KDL_GUESS* g = b->guesses; g && !(has_d && has_a); g = g->next) {
      const uint16_t k = cc(g->text[0]);
      if (k & kDigitish) {
        if (!has_d) d = g->score, has_d = true;
      } else if (k & kLetter) {
        if (!has_a) a = g->score, has_a = true;
      }
    }
    if (d - a > 600) digits = true;
    if (a - d > 600) letters = true;
  }
  uint16_t decided = digits != letters ? (digits ? kDigitish : kLetter) : kind_from_neighbours(c);
  if (!decided) return;
  // 0x280 includes 0x200, which kind_of_word reads, so this word can in turn settle its neighbours
  // as digits.
  if (decided == kDigitish) c->flags |= 0x280;
  for (KDL_BOX* b = c->boxes; b; b = b->next)
    for (KDL_GUESS** link = &b->guesses; *link;) {
      const uint16_t k = cc((*link)->text[0]);
      // Guesses in neither class, such as punctuation, stay. A box whose guesses are all of the
      // other kind ends up with an empty list.
      if ((k & 0x3880) && !(k & decided)) {
        KDL_GUESS* gone = *link;
        *link = gone->next;
        rec_guess_free(gone);
      } else {
        link = &(*link)->next;
      }
    }
}

int clu_in_graphics_region(const KDL_CLUSTER* c) {
  const KDL_REGION* r = region_record(c->region);
  if (!r || r->attr2 != 2) return 0;
  const int sub = region_find_containing(c->region, c->top, c->bottom, c->left, c->right);
  const KDL_REGION* s = sub > 0 ? region_record(sub) : nullptr;
  if (!s || !s->polygon) return 0;
  const KDL_BBOX& box = s->polygon->box;
  // The neighbours must lie wholly outside the columns of the inner region; one that reaches into
  // it makes this ordinary text flow.
  if (c->prev && c->prev->right >= box.left) return 0;
  if (c->next && c->next->left <= box.right) return 0;
  return 1;
}

int clu_dash_in_text(const KDL_CLUSTER* c) {
  if (clu_best_char(c->boxes) != '-' || !c->line) return 0;
  for (const KDL_CLUSTER* w = c->line->first; w; w = w->next) {
    for (const KDL_BOX* b = w->boxes; b; b = b->next)
      if (cc(clu_best_char(b)) & CHAR_ALNUM) return 1;
    if (w == c->line->last) break;
  }
  return 0;
}

int clu_list_mark(const KDL_CLUSTER* c) {
  // The old result is saved and the shared one cleared before any early return, so a failed call
  // leaves 0 behind.
  const uint16_t m = clu_pass_state.list_mark;
  clu_pass_state.list_mark = 0;
  const KDL_LINE* line = c->line;
  const int soh = rec_small_object_height;
  if (!line || line->first != c || c->left <= soh || box_count(c) != 1) return 0;
  if (!clu_first_of_class(c->boxes->guesses, 0x0400)) return 0;
  const int height = c->bottom - c->top;
  if (height > 2 * line->size_stats.typical_height) return 0;
  const KDL_CLUSTER* f = nullptr;
  for (const KDL_CLUSTER* w = c->next; w; w = w->next) {
    // Pieces lower than the small object height are skipped, so a speck is not taken for the word
    // after the mark.
    if (w->bottom - w->top >= soh) {
      f = w;
      break;
    }
    if (w == line->last) break;
  }
  if (!f) return 0;
  const int overlap = std::min(c->bottom, f->bottom) - std::max(c->top, f->top);
  // The mark must share at least half the height of the lower of the two with that word.
  if (overlap < std::min(height, f->bottom - f->top) / 2) return 0;
  const int w = line->size_stats.typical_width;
  auto aligned_mark = [&](const KDL_LINE* l, bool* aligned) {
    *aligned = std::abs(l->left - c->left) <= w;
    return *aligned && l->first && l->first->boxes && clu_first_of_class(l->first->boxes->guesses, 0x0400);
  };
  int result = 0;
  // Above, an aligned line without a mark ends the search only from the eleventh line on; lines
  // that are not aligned never end it. Below, there is no such limit.
  int count = 10;
  for (const KDL_LINE* l = line->prev; l && !result; l = l->prev) {
    count--;
    bool aligned;
    if (aligned_mark(l, &aligned)) result = 1;
    else if (aligned && count < 0) break;
  }
  for (const KDL_LINE* l = line->next; l && !result; l = l->next) {
    bool aligned;
    if (aligned_mark(l, &aligned)) result = 1;
  }
  if (!result && !line->prev && line->next) {
    // The first line has no line above to confirm it, so a mark found by the previous call is
    // enough here. c->next is set, because f was found through it.
    if (m) result = 1;
    else if (c->next && c->next->left - c->right < 4 * w && line->next->left + 4 * w > c->left) result = 1;
  }
  if (!result && !line->prev && c->next) {
    const int h = height + 1, hf = f->bottom - f->top + 1;
    const int gap = f->left - c->right;
    // Judges by proportion alone: with h 10 and hf 30, h lies between 7 and 15, and the gap must
    // be 16 to 29.
    if (hf / 4 < h && h < hf / 2 && gap > h + h / 2 && gap < 3 * h) result = 1;
  }
  if (result) clu_pass_state.list_mark = 1;
  return result;
}

int clu_lone_char_is_text(KDL_CLUSTER* c, const KDL_GUESS* g) {
  const uint8_t ch = g->text[0];
  const int soh = rec_small_object_height;
  if ((cc(ch) & 0x0020) && g->score > 850 && c->left > soh && c->top > soh && c->right < page_width_px() - soh &&
      c->bottom < page_height_px() - soh &&
      (!(cls_guess_class(ch) & 0x0004) || (c->fragment_flags & 0x40))) {
    // A second box is allowed only if its leading guess is the same single character.
    const KDL_BOX* second = c->boxes ? c->boxes->next : nullptr;
    if (!second || (second->guesses && second->guesses->text[0] == ch && !second->guesses->text[1])) return 1;
  }
  // Reached only when the test above fails; a success there leaves clu_pass_state.list_mark
  // untouched.
  if (clu_list_mark(c)) return 1;
  return clu_dash_in_text(c);
}

// Gives the least height and width for text, from the font class of the cluster's own line, else
// the line before, else the one after. A small mean of 20 gives height 15. Without a class only
// the width falls back on the line's typical width; both results have a floor above zero use.
void clu_text_sizes(const KDL_CLUSTER* c, int* h, int* w) {
  int k = sizes_class_in(c->line, c);
  if (!k && c->line) k = sizes_class_in(c->line->prev, c);
  if (!k && c->line) k = sizes_class_in(c->line->next, c);
  int H = 0, W = 0;
  const KDL_FONT_CLASS* f = k > 0 && k < FONT_TABLE_SIZE ? font_class_table[k] : nullptr;
  if (f) {
    H = f->small.mean ? f->small.mean * 3 / 4 : f->capital.mean / 2;
    W = f->width[1].mean ? f->width[1].mean / 2 : f->width[0].mean / 4;
  }
  const bool alone = !c->line || (c->line->first == c && c->line->last == c);
  if ((H == 0 || W == 0) && !alone && W == 0) W = c->line->size_stats.typical_width / 2;
  *h = std::max<int>(H, rec_small_object_height);
  *w = std::max<int>(W, rec_thin_stroke_width);
}

int clu_bar_beside_large(const KDL_CLUSTER* c) {
  return (c->fragment_flags & 0x40) && c->boxes && box_holds(c->boxes->guesses, "Il1");
}

int clu_not_text(KDL_CLUSTER* c, int kind) {
  if (clu_in_graphics_region(c)) {
    c->fragment_flags |= 0x04;
    return 0;
  }
  const int n = box_count(c);
  // A single box with bit 0x08 but not 0x40 is refused before its characters are looked at.
  if (n == 1 && (c->fragment_flags & 0x48) == 0x08) return 1;
  if (n >= 1 && n <= 2) {
    KDL_GUESS* g = clu_first_of_class(c->boxes->guesses, 0x0420);
    if (g && clu_lone_char_is_text(c, g)) {
      clu_guess_to_front(&c->boxes->guesses, g);
      c->flags |= 0x1080;
      c->fragment_flags |= 0x04;
      return 0;
    }
  }
  // A cluster between two words with a box above 850 skips the size test. The bar exemption lifts
  // only the width limit, not the height limit.
  if (!(c->prev && c->next && has_box_above(c, 850))) {
    int H, W;
    clu_text_sizes(c, &H, &W);
    if ((c->right - c->left < W && !clu_bar_beside_large(c)) || c->bottom - c->top < H ||
        !(c->fragment_flags & 0x44))
      return 1;
  }
  // Earlier passes let the cluster through without setting 0x04, so the question stays open for
  // kind 2.
  if (kind != 2) return 0;
  if (!final_pass_text(c)) return 1;
  c->fragment_flags |= 0x04;
  return 0;
}

void clu_mark_not_text(KDL_CLUSTER* c) {
  for (KDL_BOX* b = c->boxes; b; b = b->next) {
    KDL_GUESS* g = rec_guess_alloc();
    // If no guess can be allocated, this box keeps its old front guess and the rest are still
    // marked.
    if (!g) continue;
    g->text[0] = GUESS_REJECT;
    g->score = GUESS_MAX_SCORE;
    g->next = b->guesses;
    b->guesses = g;
  }
  c->flags |= 0x109f;
  const int near = clu_three_eighths();
  auto release = [near](KDL_CLUSTER* w, const KDL_CLUSTER* beyond) {
    if (!w || !(w->fragment_flags & 0x40)) return;
    // The neighbour keeps 0x40 only if the word beyond it is near and has 0x04. Losing it ends the
    // bar exemption and, without 0x04, fails the size step of clu_not_text.
    if (beyond && word_gap(w, beyond) < near && (beyond->fragment_flags & 0x04)) return;
    w->fragment_flags &= uint16_t(~0x40);
  };
  release(c->prev, c->prev ? c->prev->prev : nullptr);
  release(c->next, c->next ? c->next->next : nullptr);
}
