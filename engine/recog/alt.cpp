// alt.cpp: alternative rules.
//
//   entry:     cls_add_alternatives
//   adding:    alt_candidate_add
//   scores:    alt_score, alt_capped, raised and accent scores
//   pieces:    piece_count, piece, alt_shows_diaeresis, mark profile, alt_mark_tests
//   families:  accent families of i, a, e, o, u and their capitals
//   handlers:  h0 .. h38 and alt_handler_table
#include "recog/alt.h"

#include <algorithm>
#include <cstring>

#include "core/mem.h"
#include "recog/box.h"
#include "recog/fragment.h"
#include "recog/guess.h"
#include "recog/lang.h"
#include "recog/profile.h"

// Adds further readings to a recognised box, starting from one of its guesses.
// cls_add_alternatives turns the guess's text into a handler number through the language data and
// calls that entry of alt_handler_table. The handler looks at the box's shape and pieces, picks
// scores from a, b or the guess's own score, and passes each reading to alt_candidate_add, which
// merges it into the guess list. This hook is null until set, and count_is_one then answers false.
int (*cls_alt_source_count)(const void* record);

namespace {

// ---- scores ----

int raised(const KDL_GUESS* src) { return std::min(src->score + 1, 5000); }
// One point above raised, so a reading backed by a measured mark ranks ahead of it, except at the
// ceiling: a source of 4999 gives 5000 from both.
int accent(const KDL_GUESS* src) { return std::min(src->score + 2, 5000); }

// Rejects 0, which stands for an absent form in FAMILY, and characters whose class word is 0.
bool known(uint8_t c) { return c && cls_char_class(c) != 0; }

// The count field of the source record is 1; false without a record.
bool count_is_one(const KDL_GUESS* src) {
  return src->source && cls_alt_source_count && cls_alt_source_count(src->source) == 1;
}

void add_text(KDL_BOX* box, KDL_GUESS* src, const char* text, int score) {
  alt_candidate_add(box, src, reinterpret_cast<const uint8_t*>(text), score);
}
void add_code(KDL_BOX* box, KDL_GUESS* src, uint8_t c, int score) {
  const uint8_t t[2] = {c, 0};
  alt_candidate_add(box, src, t, score);
}

// ---- pieces ----

int piece_count(const KDL_BOX* box) {
  int n = 0;
  for (const KDL_COMB* c = box->combs; c; c = c->next) n++;
  return n;
}
// Gives null when the list has i pieces or fewer, so callers can ask for a second piece without
// counting first.
const KDL_FRAGMENT* piece(const KDL_BOX* box, int i) {
  const KDL_COMB* c = box->combs;
  for (; c && i > 0; i--) c = c->next;
  return c ? static_cast<const KDL_FRAGMENT*>(c->item) : nullptr;
}
int height(const KDL_BOX* b) { return b->bottom - b->top + 1; }
int width(const KDL_BOX* b) { return b->right - b->left + 1; }

// The upper of the box's first two pieces (its only piece when it has one).
const KDL_FRAGMENT* upper_piece(const KDL_BOX* box) {
  // On equal tops the first piece wins, and a third or later piece is not looked at.
  const KDL_FRAGMENT* p0 = piece(box, 0);
  const KDL_FRAGMENT* p1 = piece(box, 1);
  if (!p0 || !p1) return p0;
  return p1->box.top < p0->box.top ? p1 : p0;
}

// The top profile of a piece: for each column of its box, the first row
// (relative to its top) with ink, or its height when none. Null when no
// memory.
int* top_profile(const KDL_FRAGMENT* f) {
  // The caller must release the result with mem_free. Smaller values mean ink that starts higher,
  // and a column without ink gets h, deeper than any inked one.
  const int w = f->box.right - f->box.left + 1, h = f->box.bottom - f->box.top + 1;
  if (w <= 0 || h <= 0) return nullptr;
  // rec_object_profile takes a box, so the fragment is wrapped in a temporary one-piece box on the
  // stack. The const_cast only serves the list's pointer type.
  KDL_COMB comb{nullptr, const_cast<KDL_FRAGMENT*>(f)};
  KDL_BOX one{};
  one.top = f->box.top, one.bottom = f->box.bottom, one.left = f->box.left, one.right = f->box.right;
  one.combs = &comb;
  KDL_PROFILE_ENTRY* cols = rec_object_profile(&one);
  if (!cols) return nullptr;
  int* prof = static_cast<int*>(mem_alloc_nonfatal(sizeof(int) * size_t(w)));
  if (prof)
    for (int x = 0; x < w; x++) prof[x] = cols[x].lo > cols[x].hi ? h : cols[x].lo - f->box.top;
  rec_profile_free(cols);
  return prof;
}

// Wants one narrow peak with both ends at least half the height below it. For w = 7, h = 6 and
// profile 5 3 1 0 1 3 5, the peak is column 3, both ends lie 5 rows lower (3 needed), and columns
// 2 to 4 form a run of 3, not above w / 2 = 3: accepted.
bool circumflex_test(const int* p, int w, int h) {
  int peak = 0;
  for (int x = 1; x < w; x++)
    if (p[x] < p[peak]) peak = x;
  const int top = p[peak];
  if (p[0] - top < h / 2 || p[w - 1] - top < h / 2) return false;
  // The columns within one row of the peak form one run around it.
  int lo = peak, hi = peak;
  while (lo > 0 && p[lo - 1] - top <= 1) lo--;
  while (hi < w - 1 && p[hi + 1] - top <= 1) hi++;
  // A column outside the run that also comes within one row of the top means a second peak, so the
  // shape is refused.
  for (int x = 0; x < lo; x++)
    if (p[x] - top <= 1) return false;
  for (int x = hi + 1; x < w; x++)
    if (p[x] - top <= 1) return false;
  const int run = hi - lo + 1;
  return run < 3 || run <= w / 2;
}

// Looks for a dip in the right half with higher ink on both sides. For w = 8 and profile 2 0 0 1 3
// 4 2 1 the dip is column 5 with value 4; a value below 3 is needed on each side, and both the 2
// at column 0 and the 2 at column 6 meet it.
bool tilde_test(const int* p, int w) {
  int low = w / 2;
  for (int x = w / 2; x < w; x++)
    if (p[x] > p[low]) low = x;
  bool left = false, right = false;
  for (int x = 0; x < low; x++) left |= p[x] < p[low] - 1;
  for (int x = low + 1; x < w; x++) right |= p[x] < p[low] - 1;
  return left && right;
}

// ---- accent families ----

struct FAMILY {
  // accent_family pairs slot i with bit i - 1 of alt_mark_tests, so slots 1 to 4 must keep the
  // order of the ALT_MARK bits.
  uint8_t form[5];  // diaeresis, circumflex, tilde, acute, grave; 0 none
};
constexpr FAMILY kI = {{0xEF, 0xEE, 0, 0xED, 0xEC}};
constexpr FAMILY kA = {{0xE4, 0xE2, 0xE3, 0xE1, 0xE0}};
constexpr FAMILY kE = {{0xEB, 0xEA, 0, 0xE9, 0xE8}};
constexpr FAMILY kO = {{0xF6, 0xF4, 0xF5, 0xF3, 0xF2}};
constexpr FAMILY kU = {{0xFC, 0xFB, 0, 0xFA, 0xF9}};
// Capitals lie 32 below their small letters in these codes, as 0xE9 and 0xC9. Zeros must stay 0 or
// an absent form would become a code.
constexpr FAMILY capital(FAMILY f) {
  for (uint8_t& c : f.form)
    if (c) c = static_cast<uint8_t>(c - 32);
  return f;
}

// A diaeresis ends the search at once. In a one-piece box the mark cannot be measured apart from
// the letter, so each known form is offered at the ordinary alt_score; with more pieces only the
// forms whose mark test passed are added, at the higher accent score.
void accent_family(KDL_BOX* box, KDL_GUESS* src, int a, int b, const FAMILY& fam) {
  if (!box->combs) return;
  if (known(fam.form[0]) && alt_shows_diaeresis(box)) {
    add_code(box, src, fam.form[0], accent(src));
    return;
  }
  if (piece_count(box) == 1) {
    for (int i = 1; i < 5; i++)
      if (known(fam.form[i])) add_code(box, src, fam.form[i], alt_score(a, b));
    return;
  }
  const unsigned marks = alt_mark_tests(box);
  for (int i = 1; i < 5; i++)
    if (known(fam.form[i]) && (marks & (1u << (i - 1)))) add_code(box, src, fam.form[i], accent(src));
}

// ---- handlers ----

void h_stroke(KDL_BOX* box, KDL_GUESS* src, int b, bool i_test, int a) {
  const bool narrow = 2 * width(box) < height(box);
  if (!i_test) {
    if (narrow && piece_count(box) == 1) {
      const int sc = count_is_one(src) ? b : raised(src);
      add_text(box, src, "l", sc);
      add_text(box, src, "I", sc);
      add_text(box, src, "1", sc);
    }
    return;
  }
  if (narrow && piece_count(box) >= 2 && count_is_one(src)) {
    add_text(box, src, "i", raised(src));
    return;
  }
  const int s = alt_score(a, b);
  add_text(box, src, "l", s);
  add_text(box, src, "I", s);
  add_text(box, src, "1", s);
}

void i_family(KDL_BOX* box, KDL_GUESS* src, int a, int b) {
  // accent_family filters each form by itself; this check only spares the piece walk and the
  // profile when none of the four is known.
  if (known(0xEC) || known(0xED) || known(0xEE) || known(0xEF)) accent_family(box, src, a, b, kI);
}

void h0(KDL_BOX* box, KDL_GUESS* src, int a, int b) {
  i_family(box, src, a, b);
  h_stroke(box, src, b, false, a);
}
void h1(KDL_BOX* box, KDL_GUESS* src, int a, int b) {
  i_family(box, src, a, b);
  h_stroke(box, src, b, true, a);
}

template <char C1, char C2>
void h_pair(KDL_BOX* box, KDL_GUESS* src, int a, int b) {
  const char t1[2] = {C1, 0}, t2[2] = {C2, 0};
  add_text(box, src, t1, alt_score(a, b));
  add_text(box, src, t2, alt_score(a, b));
}
template <uint8_t C>
void h_one(KDL_BOX* box, KDL_GUESS* src, int a, int b) {
  add_code(box, src, C, alt_score(a, b));
}

// Pays the full b only when a - 300 exceeds b. With b = 500, a = 900 gives s = 600 and t = 500,
// but a = 700 gives s = 450 and t = 225. A lone S or s also gets its other case.
void h5(KDL_BOX* box, KDL_GUESS* src, int a, int b) {
  const int s = alt_score(a, b);
  const int t = s > b ? b : s / 2;
  if (src->text[0] == 'S' && !src->text[1]) add_text(box, src, "s", t);
  if (src->text[0] == 's' && !src->text[1]) add_text(box, src, "S", t);
  add_text(box, src, "5", t);
}
void h6(KDL_BOX* box, KDL_GUESS* src, int a, int b) { add_text(box, src, ",", alt_capped(a, b)); }
void h7(KDL_BOX* box, KDL_GUESS* src, int a, int b) {
  add_code(box, src, 39, alt_capped(a, b));
  if (known(138)) add_code(box, src, 138, alt_capped(a, b));
}

template <int L>
void h_ligature(KDL_BOX* box, KDL_GUESS* src, int a, int b) {
  static constexpr const char* kText[] = {"fl", "fi", "ffl", "ffi"};
  // Two or more pieces together with a source count of 1 lift the ligature just above its source;
  // otherwise the ordinary score applies.
  const int sc = count_is_one(src) && piece_count(box) >= 2 ? raised(src) : alt_score(a, b);
  add_text(box, src, kText[L], sc);
}

void h14(KDL_BOX* box, KDL_GUESS* src, int a, int b) {
  accent_family(box, src, a, b, kA);
  const KDL_FRAGMENT* up = upper_piece(box);
  // 0xE5 has no slot in FAMILY, so it is tested by itself: the upper piece must enclose exactly
  // one hole.
  if (known(0xE5) && up && up->holes == 1) add_code(box, src, 0xE5, accent(src));
}
template <int F>
void h_family(KDL_BOX* box, KDL_GUESS* src, int a, int b) {
  static constexpr FAMILY kFamilies[] = {kE, kO, kU, capital(kA), capital(kE), capital(kI),
                                         capital(kO), capital(kU)};
  // F picks the family at compile time, so the order of kFamilies and the h_family entries of
  // alt_handler_table must change together.
  accent_family(box, src, a, b, kFamilies[F]);
}
void h16(KDL_BOX* box, KDL_GUESS* src, int a, int b) {
  // Scored with a itself, without the 300 points alt_score takes off, and added before the other
  // readings.
  add_text(box, src, "i", a);
  h0(box, src, a, b);
}
void h_none(KDL_BOX*, KDL_GUESS*, int, int) {}
void h26(KDL_BOX* box, KDL_GUESS* src, int a, int b) {
  const KDL_FRAGMENT* p = piece(box, 0);
  if (p && p->holes == 1) add_text(box, src, "e", alt_capped(a, b));
}
void h27(KDL_BOX* box, KDL_GUESS* src, int a, int b) {
  const KDL_FRAGMENT* p = piece(box, 0);
  if (p && p->holes == 0) {
    add_text(box, src, "c", alt_capped(a, b));
    add_text(box, src, "C", alt_capped(a, b));
  }
}
template <uint8_t C>
void h_two_pieces(KDL_BOX* box, KDL_GUESS* src, int a, int b) {
  if (piece_count(box) >= 2) add_code(box, src, C, alt_score(a, b));
}

}  // namespace

// The language data stores positions in this table, so entries must not move. h_none fills slots
// 24 and 25 to keep later numbers in place.
const alt_handler_fn alt_handler_table[39] = {
    h0,                  h1,                  h_pair<'O', 'o'>,    h_pair<'0', 'o'>,
    h_pair<'s', 'S'>,    h5,                  h6,                  h7,
    h_one<'P'>,          h_one<'p'>,          h_ligature<0>,       h_ligature<1>,
    h_ligature<2>,       h_ligature<3>,       h14,                 h_family<0>,
    h16,                 h_family<1>,         h_family<2>,         h_family<3>,
    h_family<4>,         h_family<5>,         h_family<6>,         h_family<7>,
    h_none,              h_none,              h26,                 h27,
    h_pair<'O', '0'>,    h_one<'6'>,          h_one<0xE1>,         h_one<'3'>,
    h_one<0xC7>,         h_one<'0'>,          h_one<0xCE>,         h_one<'1'>,
    h_one<'I'>,          h_two_pieces<0xE8>,  h_two_pieces<0xED>,
};

// Takes 300 off a, not going below 0, and when that falls short of b moves halfway up to it: a =
// 900, b = 500 gives 600; a = 500, b = 400 gives 200, then 300.
int alt_score(int a, int b) {
  const int t = std::max(0, a - 300);
  return t >= b ? t : (t + b) / 2;
}
int alt_capped(int a, int b) { return std::min(alt_score(a, b), b); }

// Accepts as soon as one small piece sits closely above the tallest piece and ends left of the
// centre of the last piece in the list, so list order matters. With a tallest piece 40 rows high,
// q is 10: the dot must be at most 9 rows high and 9 columns wide, and less than 10 rows above.
bool alt_shows_diaeresis(const KDL_BOX* box) {
  const KDL_BBOX* tall = nullptr;
  const KDL_BBOX* last = nullptr;
  for (const KDL_COMB* c = box->combs; c; c = c->next) {
    const auto* f = static_cast<const KDL_FRAGMENT*>(c->item);
    if (!tall || f->box.bottom - f->box.top > tall->bottom - tall->top) tall = &f->box;
    last = &f->box;
  }
  if (!tall) return false;
  // Below 4 rows q becomes 0 and no piece can pass as a dot.
  const int q = (tall->bottom - tall->top + 1) / 4;
  const int middle = (last->left + last->right) / 2;
  for (const KDL_COMB* c = box->combs; c; c = c->next) {
    const KDL_BBOX* f = &static_cast<const KDL_FRAGMENT*>(c->item)->box;
    if (f == tall) continue;
    const bool small = f->bottom - f->top + 1 < q && f->right - f->left + 1 < q;
    const bool above = f->bottom <= tall->top && tall->top - f->bottom < q;
    if (small && above && f->left > box->left && f->right < middle) return true;
  }
  return false;
}

unsigned alt_mark_tests(const KDL_BOX* box) {
  if (piece_count(box) < 2) return 0;
  const KDL_FRAGMENT* m = upper_piece(box);
  const int w = m->box.right - m->box.left + 1, h = m->box.bottom - m->box.top + 1;
  int* p = top_profile(m);
  if (!p) return 0;
  unsigned marks = 0;
  if (circumflex_test(p, w, h)) marks |= ALT_MARK_CIRCUMFLEX;
  if (tilde_test(p, w)) marks |= ALT_MARK_TILDE;
  // Compares the mean top of the two leftmost columns with that of the two rightmost; the left
  // must be lower by more than a third of the height. With h = 9 and ends 8, 7 and 1, 0: 14 * 3 =
  // 42 > 18. The grave test is the mirror image. At w = 3 the middle column is in both sums and
  // cancels out.
  if (w >= 3 && (p[0] + p[1] - p[w - 2] - p[w - 1]) * 3 > 2 * h) marks |= ALT_MARK_ACUTE;
  if (w >= 3 && (p[w - 2] + p[w - 1] - p[0] - p[1]) * 3 > 2 * h) marks |= ALT_MARK_GRAVE;
  mem_free(p);
  return marks;
}

// Reuses an equal guess where there is one, so a reading does not lose where it came from. Text
// beyond GUESS_TEXT_MAX bytes is cut off.
KDL_GUESS* alt_candidate_add(KDL_BOX* box, KDL_GUESS* src, const uint8_t* text, int score) {
  // The zero fill matters: the search below compares all 6 bytes, including those after the end of
  // the text.
  uint8_t t[6] = {};
  for (int i = 0; i < GUESS_TEXT_MAX && text[i]; i++) t[i] = text[i];
  const KDL_GUESS* same = nullptr;
  for (const KDL_GUESS* g = box->guesses; g && !same; g = g->next)
    if (std::memcmp(g->text, t, 6) == 0 && g->attr[0] == src->attr[0] && g->attr[1] == src->attr[1])
      same = g;
  KDL_GUESS* r;
  if (same) {
    // Passing the guess's own source bits keeps the call from tagging it as an alternative; only
    // one known solely from the object list gains that bit afterwards.
    r = rec_guess_add(box, t, src->attr, score, same->sources);
    if (r && r->sources == GSRC_OBJECT_LIST) r->sources = GSRC_OBJECT_LIST | GSRC_ALTERNATIVE;
  } else {
    r = rec_guess_add(box, t, src->attr, score, GSRC_ALTERNATIVE);
  }
  // The source record is inherited only where none is set, so an earlier link survives. The result
  // can be src itself when the text equals its own.
  if (r && !r->source && (r->sources & GSRC_ALTERNATIVE) && r != src) {
    r->source = src->source;
    r->source_value = src->source_value;
  }
  return r;
}

void cls_add_alternatives(KDL_BOX* box, KDL_GUESS* src, int a, int b) {
  if (!box || !src || !cls_lang_ready()) return;
  // Stays -1 for an empty text or one absent from altmap, and the range check at the end then adds
  // nothing. That check also keeps numbers from the language data inside the table.
  int handler = -1;
  if (src->text[0] && !src->text[1]) {
    handler = cls_lang.handlers[src->text[0]];
  } else if (src->text[0]) {
    // The first matching entry wins, so the order of altmap decides between duplicates.
    for (uint32_t i = 0; i < cls_lang.altmap_count; i++)
      if (std::strncmp(reinterpret_cast<const char*>(cls_lang.altmap[i].text),
                       reinterpret_cast<const char*>(src->text), 6) == 0) {
        handler = cls_lang.altmap[i].handler;
        break;
      }
  }
  if (handler >= 0 && handler < ALT_HANDLER_COUNT) alt_handler_table[handler](box, src, a, b);
}
