// lex_check.cpp: the lexicon word check.
//
//   entries:    lex_cluster_step, lex_check_cluster, lex_check_words,
//               lex_word_accepted
//   set-up:     initial flags, search set-up, candidate limits, virtual hyphen
//   search:     search (depth first over the boxes), consider (the best word)
//   pricing:    features, first-letter twin, context classes, penalty, hash
//   results:    result, promotion, re-check marks, settled re-sort
#include "recog/lexcheck.h"

#include <algorithm>
#include <cstring>

#include "core/host.h"
#include "page/region.h"
#include "recog/box.h"
#include "recog/cluster.h"
#include "recog/guess.h"
#include "recog/lang.h"
#include "recog/lexicon.h"

// Decides whether the candidate readings of a cluster form a word the lexicon knows, and at what
// cost. A check resets the cluster's results, caps the candidates worth trying, then walks the
// boxes depth first with one lexicon cursor per path. Each complete reading is priced from its
// text, case and neighbours, and the best one is kept beside the working one. The verdict then
// goes into the cluster's flags and classes and, on request, reorders the boxes' candidates. The
// static guesses and hyphen box are shared by all checks, so one check must finish before the next
// starts.
KDL_CLUSTER* (*lex_previous_line_last)(const KDL_CLUSTER* cluster);

namespace {

constexpr int kMaxBoxes = 25;
constexpr uint8_t kPlaceholder = 137, kSoftHyphen = 173;

// The static guesses: the placeholder and the virtual hyphen's two.
KDL_GUESS placeholder, vh_mark, vh_dash;
// Linked into a cluster's box chain only while lex_check_words runs. It has to be unlinked before
// that returns, because the next check that needs it rebuilds it in place.
KDL_BOX vbox;

uint16_t cc(uint8_t c) { return cls_char_class(c); }
bool is_reject(const KDL_GUESS* g) { return g->text[0] == kPlaceholder && g->text[1] == 0; }
bool alnum(uint8_t c) { return cc(c) & CHAR_ALNUM; }
bool upper(uint8_t c) { return cc(c) & CHAR_UPPER; }
bool lower(uint8_t c) { return cc(c) & CHAR_LOWER; }
bool digit(uint8_t c) { return cc(c) & CHAR_DIGIT; }
bool letter(uint8_t c) { return cc(c) & CHAR_LETTER; }

// A region without a record reads as 0, which lex_check_words takes as no language or as checking
// switched off.
int32_t region_int(int16_t region, uint32_t tag) {
  return region_record(region) ? region_get(region, tag) : 0;
}

// Looks only at the head candidate of each box and starts afresh per box, so "aB" inside one box
// sets LEXF_CASE while "a" and "B" in two boxes do not. One box without candidates drops whatever
// was gathered and returns LEXF_NO_CANDIDATE alone, which ends the check.
uint16_t initial_flags(const KDL_CLUSTER* c) {
  uint16_t f = c->boxes ? 0 : LEXF_NO_CANDIDATE;
  f |= LEXF_UNCHECKED;
  for (const KDL_BOX* b = c->boxes; b; b = b->next) {
    if (!b->guesses) return LEXF_NO_CANDIDATE;
    bool seen_lower = false, seen_digit = false, seen_letter = false;
    for (int i = 0; i < GUESS_TEXT_MAX && b->guesses->text[i]; i++) {
      const uint8_t ch = b->guesses->text[i];
      if (upper(ch) && seen_lower) f |= LEXF_CASE;
      if ((letter(ch) && seen_digit) || (digit(ch) && seen_letter)) f |= LEXF_MIXED;
      seen_lower |= lower(ch);
      seen_digit |= digit(ch);
      seen_letter |= letter(ch);
    }
  }
  return f;
}

// A word continuing over a line break: its last box has no candidate or
// its best candidate begins with a separator.
bool continues(const KDL_CLUSTER* w) {
  if (!w) return false;
  const KDL_BOX* last = w->boxes;
  while (last && last->next) last = last->next;
  return !last || !last->guesses || (cc(last->guesses->text[0]) & 0x0008);
}

// Marks with state 0x0001 the candidates the search may try, and fills the starting bar in best.
// False means the word is not searched, but by then the state bits may already have been
// rewritten.
bool candidate_limits(KDL_CLUSTER* c, int mode, KDL_LEX_SEARCH* best, bool* several) {
  int boxes = 0, total = 0, max_count = 0;
  const uint64_t limit = best->strict ? 4194304 : 262144;
  uint64_t product = 1;
  int counts[kMaxBoxes + 1];
  for (KDL_BOX* b = c->boxes; b; b = b->next) {
    if (++boxes > kMaxBoxes) return false;
    int n = 0, longest = 0;
    for (KDL_GUESS* g = b->guesses; g; g = g->next) {
      g->state = static_cast<uint16_t>((g->state | 0x0001) & ~0x0400);
      n++;
      longest = std::max<int>(longest, static_cast<int>(strnlen(reinterpret_cast<char*>(g->text), 6)));
    }
    counts[boxes - 1] = n;
    total += longest;
    max_count = std::max(max_count, n);
    // Multiplying stops once the limit is reached, so the product cannot run away on a long word.
    if (product < limit) product *= uint64_t(n);
  }
  int cap = max_count;
  if (product * uint64_t(total) >= limit) {
    cap = 1;
    // Finds the largest number of candidates per box that keeps the work under the limit. With ten
    // one-letter boxes of four candidates each and the limit 262144, k = 3 gives 10 * 59049 =
    // 590490, too many; k = 2 gives 10 * 1024 = 10240, so cap becomes 2. If even 2 is too many,
    // only the heads are tried.
    for (int k = max_count - 1; k >= 2; k--) {
      uint64_t p = uint64_t(total);
      for (int i = 0; i < boxes && p < limit; i++) p *= uint64_t(std::min(counts[i], k));
      if (p < limit) {
        cap = k;
        break;
      }
    }
  }
  *several = false;
  for (KDL_BOX* b = c->boxes; b; b = b->next) {
    int i = 0;
    for (KDL_GUESS* g = b->guesses; g; g = g->next, i++)
      if (i >= cap) g->state &= static_cast<uint16_t>(~0x0001);
    if (cap > 1 && b->guesses && b->guesses->next) *several = true;
  }
  if (total >= 24) return false;
  // Only mode 0 leaves out words that run over a line break, seen from either side: the first word
  // of a line asks the hook for the word before it, the last word tests itself.
  if (mode == 0) {
    if (!c->prev && lex_previous_line_last && continues(lex_previous_line_last(c))) return false;
    if (!c->next && continues(c)) return false;
  }
  // The bar starts one above the sum of the head scores, since a reading must cost strictly less
  // to win. Heads of 300 and 400 give 701, so the first word found may cost at most 700.
  uint32_t sum = 1, min_loss = 0;
  int core = 0;
  for (KDL_BOX* b = c->boxes; b; b = b->next) {
    const KDL_GUESS* first = nullptr;
    for (const KDL_GUESS* g = b->guesses; g && !first; g = g->next)
      if (g->state & 0x0001) first = g;
    if (!first) return false;
    sum += b->guesses->score;
    min_loss += b->guesses->score - first->score;
    for (int i = 0; i < GUESS_TEXT_MAX && first->text[i]; i++) core += alnum(first->text[i]);
  }
  best->loss = sum;
  best->min_loss = static_cast<uint16_t>(std::min<uint32_t>(min_loss, 65535));
  best->core_len = static_cast<uint8_t>(core);
  return true;
}

// Links the virtual hyphen box after the split box when two capitalised
// parts are written together; returns the split box, or null.
KDL_BOX* virtual_hyphen(KDL_CLUSTER* c) {
  // Needs a capital, at least two lower-case letters, a second capital and at least three more. In
  // "SmithJones", one letter a box, split stays on the "h" because it no longer moves once the
  // second capital is seen. "McDonald" stops at the "D", as only one letter came before it.
  int count = 0;
  bool capital = false, second = false;
  KDL_BOX* split = nullptr;
  for (KDL_BOX* b = c->boxes; b && b->guesses; b = b->next) {
    const KDL_GUESS* g = b->guesses;
    const uint8_t ch = g->text[0];
    if (digit(ch) || (cc(ch) & 0x4000)) {
      count = 0;
    } else if (upper(ch)) {
      if (!capital) {
        capital = true;
      } else if (!second && count >= 2) {
        second = true;
        count = 0;
      } else {
        break;
      }
    } else if (lower(ch)) {
      if (!capital) break;
      count += static_cast<int>(strnlen(reinterpret_cast<const char*>(g->text), 6));
      if (!second) split = b;
    } else {
      break;
    }
  }
  if (!second || count < 3 || !split) return nullptr;
  vh_mark = KDL_GUESS{};
  vh_mark.text[0] = kPlaceholder;
  vh_mark.score = 5000;
  // candidate_limits has already run when this box is linked, so both guesses must carry 0x0001
  // themselves or the search would pass them over.
  vh_mark.state = 0x0001;
  vh_dash = KDL_GUESS{};
  vh_dash.text[0] = '-';
  vh_dash.score = 312;
  // 0x0400 is what tells features where the virtual hyphen stands. Taking the dash costs 5000 -
  // 312 = 4688 in loss, measured from the head of this box.
  vh_dash.state = 0x0401;
  vh_mark.next = &vh_dash;
  vbox = KDL_BOX{};
  vbox.guesses = &vh_mark;
  vbox.next = split->next;
  split->next = &vbox;
  return split;
}

// ---- pricing ----

struct FEATURES {
  bool refused = false, apos_letter = false, twin = false, first_cap = false;
  int counted = 0, merged = 0, upright = 0, italic = 0, lower = 0, inner = 0, letters = 0,
      digits = 0, uppers = 0, conflicts = 0;
};

// Whether the chosen guess has a twin of the other case after it.
bool first_letter_twin(const KDL_BOX* box, const KDL_GUESS* chosen) {
  // Only candidates after the chosen one are looked at, and the first that differs but folds to
  // the same character decides: it counts when both agree in state bit 0x0010.
  for (const KDL_GUESS* g = chosen->next; g; g = g->next)
    if (g->text[0] != chosen->text[0] && cls_lang.char_fold[g->text[0]] == cls_lang.char_fold[chosen->text[0]])
      return ((g->state ^ chosen->state) & 0x0010) == 0;
  (void)box;
  return false;
}

// A candidate's text as the word takes it: the candidate of the word's
// first merged letters, when it has state 0x0002, reads "TM" for an "M"
// and "tm" for an "m" (a merged trade mark). Returns the length.
int merged_text(const KDL_GUESS* g, bool first_merged, uint8_t* out) {
  int n = 0, i = 0;
  // At most one letter is inserted, so the text grows by one byte at most; the caller's buffer
  // must have that room besides GUESS_TEXT_MAX.
  bool rewrite = first_merged && (g->state & 0x0002);
  if (rewrite) {
    bool letters = false;
    for (int k = 0; k < GUESS_TEXT_MAX && g->text[k]; k++) letters = letters || alnum(g->text[k]);
    rewrite = letters;
  }
  for (; i < GUESS_TEXT_MAX && g->text[i]; i++) {
    const uint8_t ch = g->text[i];
    if (rewrite && (ch == 'M' || ch == 'm')) {
      out[n++] = ch == 'M' ? 'T' : 't';
      rewrite = false;
    }
    out[n++] = ch;
  }
  return n;
}

// Rebuilds w->text and the core bounds from the path while counting what penalty prices.
// Placeholders leave no trace in the text. The hash and the result checks read these fields, so
// this must have run on a reading before they do.
FEATURES features(KDL_LEX_SEARCH* w, KDL_BOX* const* boxes) {
  FEATURES f;
  int n = 0, hyphen = -1;
  bool apos = false, prev_letter = false, any_letter = false, after_merged = false;
  int seg_upper = 0, seg_lower = 0;
  for (int d = 0; d <= w->depth; d++) {
    const KDL_GUESS* g = w->path[d];
    if (g->state & 0x0400) hyphen = n;
    if (g->state & 0x0200) f.counted++;
    const bool merged = g->state & 0x0006;
    uint8_t text[GUESS_TEXT_MAX + 2];
    const int len = merged_text(g, merged && !after_merged, text);
    for (int i = 0; i < len; i++) {
      const uint8_t ch = text[i];
      if (ch == kPlaceholder) continue;
      if (n < LEX_MAX_PATH) w->text[n++] = ch;
      if (alnum(ch)) {
        if (apos) f.apos_letter = true;
        if (merged) {
          // Merged letters may only close a word: a letter or digit from an unmerged candidate
          // after them refuses the whole reading.
          f.merged++;
          after_merged = true;
        } else if (after_merged) {
          f.refused = true;
        }
        if (g->attr[1] < 0) f.upright++;
        if (g->attr[1] > 0) f.italic++;
      }
      if (letter(ch)) {
        // Only the first letter of the word is tested for a twin. lex_word_text passes null boxes,
        // which skips the test.
        if (!any_letter && boxes[d]) f.twin = first_letter_twin(boxes[d], g);
        any_letter = true;
        if (upper(ch) && prev_letter)
          f.inner++;
        else if (lower(ch))
          f.lower++;
        if (upper(ch)) f.uppers++, seg_upper++;
        if (lower(ch)) seg_lower++;
        f.letters++;
        prev_letter = true;
      } else {
        if (cc(ch) & 0x0008) {
          apos = true;
          f.conflicts += std::min(seg_upper, seg_lower);
          seg_upper = seg_lower = 0;
        }
        prev_letter = false;
      }
      if (digit(ch)) f.digits++;
    }
  }
  w->text[n] = 0;
  // The core leaves out opening characters of class 0x0001 and closing ones of class 0x0002. An
  // empty text gives e = -1, which the clamps below turn into a core end and length of 0.
  int s = 0, e = n - 1;
  while (s < n && (cc(w->text[s]) & 0x0001)) s++;
  while (e > s && (cc(w->text[e]) & 0x0002)) e--;
  w->core_start = static_cast<uint8_t>(s);
  w->core_end = static_cast<uint8_t>(std::max(e, 0));
  f.first_cap = s < n && upper(w->text[s]);
  w->core_len = static_cast<uint8_t>(std::max(0, e - s + 1 - f.merged));
  // Where a letter or digit follows a separator, each part is judged by itself and the smaller of
  // its upper and lower counts is added. Otherwise only capitals directly after a letter count
  // against the lower-case letters: "hELLo" has lower 2 and inner 3, hence 2 conflicts.
  if (f.apos_letter)
    f.conflicts += std::min(seg_upper, seg_lower);
  else
    f.conflicts = std::min(f.lower, f.inner);
  // A reading with the virtual hyphen stands only in the form "Smith-Jones": a capital first, a
  // capital right after the hyphen and none directly after a letter.
  if (hyphen >= 0 && !(f.inner == 0 && hyphen + 1 < n && upper(w->text[hyphen + 1]) && f.first_cap))
    f.refused = true;
  return f;
}

// Drops class bits that the surroundings do not bear out. 0x7C00 needs a letter or digit after a
// separator; 0x1000 and 0x2000 each go when the next word has a class outside the few they
// tolerate. A next word without classes leaves both in place.
void context_classes(KDL_LEX_SEARCH* w, const FEATURES& f) {
  if (!((w->classes | w->next_classes) & 0x10FC00)) return;
  if (!f.apos_letter) w->classes &= ~0x7C00u;
  if ((w->classes & 0x1000) && (w->next_classes & ~(0x2000u | 0x80000000u))) w->classes &= ~0x1000u;
  if ((w->classes & 0x2000) && (w->next_classes & ~(0x100000u | 0x80000000u))) w->classes &= ~0x2000u;
}

// A reading of figures and marks only: a number.
bool figures_only(const uint8_t* text, int n) {
  bool digits = false;
  for (int i = 0; i < n && text[i]; i++) {
    if (letter(text[i])) return false;
    digits |= digit(text[i]);
  }
  return digits;
}

// A neighbour of the line that the check took as a number: a weak word
// whose best reading is figures.
bool number_word(const KDL_CLUSTER* w, const KDL_CLUSTER* c) {
  // The class must be exactly 0x80000, so a neighbour counts only once its own check has stored
  // that result.
  if (!w || w->line != c->line || w->lex_classes != 0x80000) return false;
  bool digits = false;
  for (const KDL_BOX* b = w->boxes; b; b = b->next) {
    if (!b->guesses) return false;
    for (int i = 0; i < GUESS_TEXT_MAX && b->guesses->text[i]; i++) {
      if (letter(b->guesses->text[i])) return false;
      digits |= digit(b->guesses->text[i]);
    }
  }
  return digits;
}

// A lone character beside a number, with a figure among its candidates:
// it is read as a figure when it can be ("1" in "1 2 3", not "l"). The
// word list holds every letter as a word and numbers are weak words, so
// without this the letter always wins.
bool among_numbers(const KDL_CLUSTER* c, const KDL_LEX_SEARCH& b) {
  if (b.core_len != 1 || !(number_word(c->prev, c) || number_word(c->next, c))) return false;
  for (const KDL_BOX* x = c->boxes; x; x = x->next)
    for (const KDL_GUESS* g = x->guesses; g; g = g->next)
      if ((g->state & 0x0001) && digit(g->text[0])) return true;
  return false;
}

// Returns the price to add to the loss, or -1 to refuse the reading. A reading with added classes
// can still be refused, but otherwise costs nothing.
int penalty(KDL_LEX_SEARCH* w, KDL_BOX* const* boxes, bool numbers) {
  const FEATURES f = features(w, boxes);
  if (f.refused) return -1;
  int extra = 0;
  if (!w->added) {
    context_classes(w, f);
    if (f.twin) w->flags |= LEXF_AMBIGUOUS;
    if (f.counted) w->flags |= LEXF_COUNTED;
    if (f.merged) w->flags |= LEXF_MERGED;
    if (f.upright && f.italic) w->flags |= LEXF_ITALIC;
    if (f.letters && f.digits && !(w->classes & 0x1)) w->flags |= LEXF_MIXED;
    if ((w->classes & 0x8000) && !f.first_cap && !f.apos_letter) w->flags |= LEXF_NAME_CASE;
    if ((w->classes & 0x10000) && !f.apos_letter && f.lower && (f.inner || f.first_cap)) w->flags |= LEXF_CASE;
    // This assigns rather than adds: the flags gathered above are dropped, and the reading pays
    // the flat class price instead of theirs.
    if (!(w->classes & 0x6) && ((w->next_classes & 0x40000) || (w->prev_classes & 0x20000))) w->flags = LEXF_CLASS;
    // Beside a number, a lone character that is no figure is out of place.
    if (numbers && !figures_only(w->text, LEX_MAX_PATH)) w->flags = LEXF_CLASS;
  }
  // The first conflict is paid by LEXF_CASE and each further one by 1250. Two conflicts cost 1650
  // + 1250 = 2900 when nothing else is charged.
  if (f.conflicts > 0) {
    w->flags |= LEXF_CASE;
    extra = f.conflicts - 1;
  }
  // A class the region does not allow is fatal under strict checking and costs the class price
  // otherwise.
  if (!(w->classes & w->allowed) && !(w->added & w->allowed_added)) w->flags |= w->strict ? LEXF_STRICT : LEXF_CLASS;
  if (w->flags & LEXF_STRICT) return -1;
  if (w->classes == 0x4 && (w->core_len == 1 || (w->flags & (LEXF_CASE | LEXF_MIXED | LEXF_ITALIC)))) return -1;
  if ((w->classes & 0x8000) && w->core_len < 3 && !f.first_cap) return -1;
  if (w->added) return 0;
  int v = 0;
  if (w->flags & LEXF_CASE) v += 1650;
  if (w->classes == 0) v += 5000;
  if (w->core_len < 4) v += 100;
  if (w->flags & LEXF_COUNTED) v += 2500;
  if (w->flags & LEXF_MIXED) v += 2500;
  if (w->flags & LEXF_NAME_CASE) v += 1250;
  if ((w->classes & 0x2) && w->text[0] && !w->text[1]) v += 500;
  // Replaces every charge above it instead of adding to them; only the surcharge for further
  // conflicts still comes on top.
  if (w->flags & LEXF_CLASS) v = 1000;
  return v + 1250 * extra;
}

// ---- search ----

struct CHECK {
  KDL_LEX_SEARCH best, word;
  // Each box takes exactly one depth, even when it is skipped, so a depth names the same box on
  // every path. That is why these entries still fit the best path after the search has moved on.
  KDL_BOX* boxes[LEX_MAX_PATH + 1];  // the box of each depth
  bool perfect;
  bool numbers;  // a lone character beside a number
};

void consider(CHECK& k, int32_t classes) {
  KDL_LEX_SEARCH& w = k.word;
  KDL_LEX_SEARCH& b = k.best;
  w.classes = classes < 0 ? 0 : static_cast<uint32_t>(classes);
  // The lexicon reports added classes as a negative number: -4 becomes added = 4 with classes 0.
  // Negating as unsigned is defined for the lowest value too.
  w.added = classes < 0 ? 0u - static_cast<uint32_t>(classes) : 0;
  const int v = penalty(&w, k.boxes, k.numbers);
  if (v < 0) {
    w.classes = w.added = 0;
    return;
  }
  const uint32_t cost = w.loss + uint32_t(v), best_cost = b.loss + b.penalty;
  // A number beside a number is no weak word.
  const bool weak = (w.classes & 0x80000) && !(k.numbers && figures_only(w.text, LEX_MAX_PATH));
  if (weak) {
    // A weak word never displaces one with a stronger class, and its loss is bounded by its
    // length: three core characters allow less than 4950 above min_loss, while from seven on the
    // bound of 10000 takes over.
    if (!(b.classes & ~0x80000u) && cost < best_cost && w.loss < uint32_t(b.min_loss) + 10000 &&
        w.loss < uint32_t(b.min_loss) + 1650u * w.core_len) {
      b = w;
      b.penalty = static_cast<uint16_t>(v);
    }
    return;
  }
  // Uses the core bounds that penalty has just set, so it cannot be moved before that call.
  w.hash = lex_word_hash(&w);
  if ((b.classes & ~0x80000u) && !(w.flags & LEXF_CASE) && w.hash != b.hash) {
    w.flags |= LEXF_AMBIGUOUS;
    b.flags |= LEXF_AMBIGUOUS;
  }
  // A reading with added classes displaces one without them whatever it costs.
  const bool replace = cost < best_cost || (w.added && !b.added);
  if (replace && !(w.flags & LEXF_MERGED)) b = w;
  // In every case the best penalty becomes v.
  b.penalty = static_cast<uint16_t>(v);
  // Nothing can beat a reading with the least loss and no penalty, so this stops the loops at
  // every depth.
  if (replace && w.loss == b.min_loss && v == 0) k.perfect = true;
}

// Tries the live candidates of one box and recurses into the next, undoing loss, depth and path on
// the way back. With skip set, the previous box's candidate came from a pair rule and covers this
// box too, so a placeholder stands in once.
void search(CHECK& k, KDL_BOX* box, KDL_LEX_CURSOR cursor, bool skip) {
  KDL_LEX_SEARCH& w = k.word;
  const int best_score = box->guesses->score;
  for (KDL_GUESS* g = box->guesses; g && !k.perfect; g = g->next) {
    if (!(g->state & 0x0001)) continue;
    // Each candidate advances its own copy of the cursor, so its siblings start from the same
    // place in the lexicon.
    KDL_LEX_CURSOR c = cursor;
    KDL_GUESS* contribution = g;
    if (skip) {
      // Takes the head's score so that the skipped box adds no loss.
      placeholder.score = static_cast<uint16_t>(best_score);
      contribution = &placeholder;
    } else if (!(g->state & 0x0006)) {
      // A reject reads as no letter at all; only a pair rule's placeholder
      // stands for nothing.
      bool ok = g->text[0] != 0 && (!is_reject(g) || (g->sources & GSRC_PAIR_RULE));
      for (int i = 0; ok && i < GUESS_TEXT_MAX && g->text[i]; i++)
        if (g->text[i] != kPlaceholder && g->text[i] != kSoftHyphen) ok = lex_match(g->text[i], &c);
      if (!ok) continue;
    }
    // This is no limit on the search: every 3000 steps progress is reported and the count starts
    // again.
    if (w.steps == 0) {
      w.steps = 3000;
      C_interact(C_INTERACT_PROGRESS);
    }
    w.steps--;
    const int gain = best_score - contribution->score;
    w.loss += static_cast<uint32_t>(gain);
    w.depth++;
    w.path[w.depth] = contribution;
    k.boxes[w.depth] = box;
    // A path already dearer than the best word is abandoned, but only when that best has at least
    // four core characters; shorter words are searched in full.
    const bool pruned = k.best.core_len >= 4 && k.best.loss + k.best.penalty < w.loss;
    if (!pruned) {
      if (box->next && w.depth + 1 < LEX_MAX_PATH) {
        search(k, box->next, c, contribution->sources & GSRC_PAIR_RULE);
      } else if (!box->next) {
        const int32_t classes = lex_word_classes(&c);
        if (classes) consider(k, classes);
      }
    }
    w.loss -= static_cast<uint32_t>(gain);
    // penalty mostly adds flags, so they must be cleared here or the next reading would inherit
    // them.
    w.flags = 0;
    w.path[w.depth] = nullptr;
    w.depth--;
    if (skip) break;  // the placeholder stands for the whole box
  }
}

// ---- results ----

int check_result(const KDL_LEX_SEARCH& b, int mode) {
  // Yields 0 for no word, 1 for a doubtful one and 2 for one whose result is stored. Mode 0 is the
  // strictest: any remaining flag or a class in 0x6 makes the word doubtful, though mixed and
  // italic marks are forgiven beyond three core characters.
  if (!b.classes && !b.added) return 0;
  if (b.core_len < 2 && b.loss > b.min_loss && mode != 2) return 1;
  if (mode == 0) {
    uint16_t f = b.flags;
    if (b.core_len > 3) f &= static_cast<uint16_t>(~(LEXF_MIXED | LEXF_ITALIC));
    return f || (b.classes & 0x6) ? 1 : 2;
  }
  if (mode == 2) return 2;
  return b.flags & LEXF_CASE ? 1 : 2;
}

void promote(const CHECK& k) {
  for (int d = 0; d <= k.best.depth; d++) {
    KDL_BOX* box = k.boxes[d];
    KDL_GUESS* e = k.best.path[d];
    if (!box || box == &vbox || !e || !box->guesses) continue;
    if (e == &placeholder) {
      const uint8_t t[2] = {kPlaceholder, 0};
      // The static placeholder must not be linked into a box, so a guess with its text is added
      // instead, one point above the head.
      rec_guess_add(box, t, box->guesses->attr, box->guesses->score + 1, GSRC_PAIR_RULE);
      continue;
    }
    if (box->guesses == e) continue;
    // Candidates ahead of the chosen one drop to just below its score before it moves to the
    // front: 900, 850 and a chosen 700 become 700, 699, 699.
    KDL_GUESS** link = &box->guesses;
    while (*link && *link != e) {
      (*link)->score = static_cast<uint16_t>(e->score > 0 ? e->score - 1 : 0);
      link = &(*link)->next;
    }
    if (!*link) continue;
    *link = e->next;
    e->next = box->guesses;
    box->guesses = e;
  }
}

// Marks boxes for another look when the word is missing or doubtful. A cluster with three passes
// behind it gets no more marks, which bounds the repetition.
void recheck_marks(KDL_CLUSTER* c, const CHECK& k, bool found) {
  const KDL_LEX_SEARCH& b = k.best;
  if (c->passes >= 3 || b.added) return;
  if (found && b.classes && !(b.flags & (LEXF_CASE | LEXF_MIXED))) return;
  bool marked = false;
  if (found && (b.flags & (LEXF_CASE | LEXF_MIXED))) {
    int letters = 0, digits = 0, uppers = 0, lowers = 0;
    for (int i = 0; b.text[i]; i++) {
      letters += letter(b.text[i]), digits += digit(b.text[i]);
      uppers += upper(b.text[i]), lowers += lower(b.text[i]);
    }
    // The mask picks the minority kind, and both kinds on a tie. In "w0rd" three letters stand
    // against one digit, so with no class found only the box of the "0" is marked.
    uint16_t mask = 0;
    if ((b.flags & LEXF_MIXED) && b.classes == 0) {
      if (letters >= digits) mask |= CHAR_DIGIT;
      if (letters <= digits) mask |= CHAR_LETTER;
    }
    if (b.flags & LEXF_CASE) {
      if (uppers >= lowers) mask |= CHAR_LOWER;
      if (lowers >= uppers) mask |= CHAR_UPPER;
    }
    for (int d = 0; d <= b.depth; d++) {
      KDL_BOX* box = k.boxes[d];
      const KDL_GUESS* e = b.path[d];
      if (!box || box == &vbox || !e) continue;
      for (int i = 0; i < GUESS_TEXT_MAX && e->text[i]; i++)
        if (cc(e->text[i]) & mask) {
          box->flags |= 0x100000;
          marked = true;
          break;
        }
    }
  }
  if (!b.classes) {
    for (KDL_BOX* prev = c->boxes; prev && prev->next; prev = prev->next) {
      KDL_BOX* box = prev->next;
      if (prev->guesses && box->guesses && prev->guesses->text[0] == '(' && box->guesses->text[0] == ')') {
        box->flags |= 0x200000;
        marked = true;
      }
    }
  }
  if (marked) c->fragment_flags |= 0x2000;
}

}  // namespace

int lex_word_text(KDL_LEX_SEARCH* w) {
  KDL_BOX* none[LEX_MAX_PATH + 1] = {};
  return features(w, none).refused ? 0 : 1;
}

// Folds the core's letters and digits into four bytes in turn, starting at h[1], so marks inside
// the word do not change the hash: "it's" and "its" agree. Different words can share a hash.
uint32_t lex_word_hash(const KDL_LEX_SEARCH* w) {
  uint8_t h[4] = {};
  int k = 0;
  for (int i = w->core_start; i <= w->core_end && w->text[i]; i++)
    if (alnum(w->text[i])) {
      k++;
      h[k % 4] ^= cls_lang.char_fold[w->text[i]];
    }
  return uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3];
}

// Takes off the leading candidates until one has guess class 0x0100, then gives them back with
// lowered scores.
void lex_settled_resort(KDL_BOX* box) {
  if (!box->guesses) return;
  const int former = box->guesses->score;
  KDL_GUESS* removed = nullptr;
  KDL_GUESS** tail = &removed;
  while (box->guesses && !(cls_guess_class(box->guesses->text[0]) & 0x0100)) {
    KDL_GUESS* g = box->guesses;
    box->guesses = g->next;
    g->next = nullptr;
    *tail = g;
    tail = &g->next;
  }
  if (!removed) return;
  // The shift puts the former head one point below the new one: with 900 and 800, d is 101 and 900
  // becomes 799. If no candidate qualifies, d is the former head's whole score.
  const int d = box->guesses ? former - (box->guesses->score - 1) : former;
  while (removed) {
    KDL_GUESS* g = removed;
    removed = g->next;
    g->score = static_cast<uint16_t>(std::max(0, g->score - d));
    rec_guess_reinsert(box, g);
  }
}

// The results are cleared first, so each early return leaves the cluster unaccepted with its
// initial flags. The candidates' order and the re-check marks change only when promote_words is
// set.
void lex_check_words(KDL_CLUSTER* c, int mode, int promote_words) {
  c->lex_classes = 0;
  c->word_hash = 0;
  c->flags = (c->flags & ~(0x2u | CLU_ACCEPTED | 0x4000u)) | 0x2u;
  c->lex_flags = initial_flags(c);
  const int32_t lang = region_int(c->region, 4);
  if (lang <= 0 || (c->lex_flags & LEXF_NO_CANDIDATE)) return;
  KDL_LEX_LANGUAGE* rec = lex_language(static_cast<uint32_t>(lang));
  if (!rec || !rec->lexicon) return;
  const int32_t strictness = region_int(c->region, 7);
  if (strictness == 0) return;
  CHECK k{};
  placeholder = KDL_GUESS{};
  placeholder.text[0] = kPlaceholder;
  KDL_LEX_SEARCH& b = k.best;
  b.steps = 3000;
  b.strict = strictness == 2;
  const uint32_t allowed = static_cast<uint32_t>(region_int(c->region, 5));
  // Allowing class 1 also lets weak words in, except under strict checking.
  b.allowed = allowed | ((allowed & 1) && !b.strict ? 0x80000u : 0u);
  b.allowed_added = static_cast<uint32_t>(region_int(c->region, 6));
  b.prev_classes = c->prev && c->prev->lex_classes > 0 ? uint32_t(c->prev->lex_classes) : 0;
  b.next_classes = c->next && c->next->lex_classes > 0 ? uint32_t(c->next->lex_classes) : 0;
  // The search raises depth before it stores, so starting at -1 puts the first box at depth 0.
  b.depth = -1;
  bool several = false;
  if (!candidate_limits(c, mode, &b, &several)) return;
  k.numbers = among_numbers(c, b);
  k.word = b;
  k.word.loss = 0;
  k.word.penalty = 0;
  k.word.classes = k.word.added = 0;
  k.word.depth = -1;
  KDL_BOX* split = mode == 2 ? virtual_hyphen(c) : nullptr;
  search(k, c->boxes, rec->start, false);
  if (mode == 2 && !k.perfect && !b.classes && !b.added && rec->has_second) search(k, c->boxes, rec->second, false);
  const bool found = b.classes || b.added;
  const int r = check_result(b, mode);
  if (r == 2) {
    c->word_hash = b.hash;
    c->lex_classes = b.added ? -static_cast<int32_t>(b.added) : static_cast<int32_t>(b.classes);
    // A word that is only weak keeps its classes and hash but is not flagged as accepted.
    if ((b.classes & ~0x80000u) || b.added) c->flags |= CLU_ACCEPTED;
    if (b.classes & 0x6) c->flags |= 0x200;
    c->flags &= ~0x4000u;
    c->lex_flags = b.flags;
    if (promote_words && several) promote(k);
  } else if (r == 1) {
    c->flags |= 0x4000;
  }
  // Must come after promote, whose depths count the hyphen box, and before recheck_marks, which
  // walks neighbouring boxes of the real chain.
  if (split) split->next = vbox.next;
  if (promote_words) recheck_marks(c, k, found);
}

// Asks the question without leaving an answer: the four result fields are saved and put back. The
// search bits in the candidates' state are still rewritten.
int lex_word_accepted(KDL_CLUSTER* c, int mode) {
  const uint32_t flags = c->flags;
  const int32_t classes = c->lex_classes;
  const uint32_t hash = c->word_hash;
  const uint16_t lex_flags = c->lex_flags;
  lex_check_words(c, mode, 0);
  const int accepted = (c->flags & CLU_ACCEPTED) ? 1 : 0;
  c->flags = flags;
  c->lex_classes = classes;
  c->word_hash = hash;
  c->lex_flags = lex_flags;
  return accepted;
}

// A cluster with fragment flag 0x20 skips the lexicon; only its first box is re-sorted. The slot
// holds a pointer to the cluster, and an empty slot is passed over.
int lex_cluster_step(void* slot, int mode) {
  KDL_CLUSTER* c = *static_cast<KDL_CLUSTER**>(slot);
  if (!c) return 0;
  if ((c->fragment_flags & 0x20) && c->boxes && c->boxes->guesses) {
    c->flags |= 0x82;
    lex_settled_resort(c->boxes);
    return 0;
  }
  lex_check_words(c, mode, 1);
  return 0;
}

int lex_check_cluster(void* slot, int mode) {
  KDL_CLUSTER* c = *static_cast<KDL_CLUSTER**>(slot);
  if (c) lex_check_words(c, mode, 0);
  return 0;
}
