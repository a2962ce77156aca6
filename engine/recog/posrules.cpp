// posrules.cpp: position rules.
//
//   rules:  word_rule_threshold, word_gap_rules, word_gap_analysis (analyse),
//           word_position_rules (rule_chain, rule_box, penalty),
//           word_position_rules_partial, word_rules_settle,
//           word_attach_marks, word_drop_cap_prune
#include <core/values.h>

#include <algorithm>
#include <cstring>

#include "recog/box.h"
#include "recog/cellgrid.h"
#include "recog/cluster.h"
#include "recog/fragment.h"
#include "recog/guess.h"
#include "recog/lang.h"
#include "recog/line.h"
#include "recog/posrules.h"
#include "recog/template.h"

// Scores the character candidates of a word by whether their tops and bottoms lie where the bands
// of the line expect them, with y growing downwards. The two entry points, word_gap_rules for a
// whole word and word_gap_analysis for a short chain of boxes, fetch a band table, borrow one from
// a neighbour if need be, and hand the boxes to rule_chain. There rule_box lowers scores and flags
// the candidates it touched; these leave the box's list and word_rules_settle puts them back or
// frees them. Words without a line estimate are first placed through a hook and may be merged with
// a neighbour, so the caller's slot can change or become empty.
KDL_RULE_HOOKS word_rule_hooks = {nullptr, clu_merge_into};

namespace {

constexpr uint8_t kSkipped = 135;   // texts the rules pass over
constexpr uint8_t kSpaced = 134;    // a text that needs room before it
constexpr int kAnalysisLimit = 10;  // chains this long are not analysed

int text_length(const uint8_t* t) {
  int n = 0;
  while (n < GUESS_TEXT_MAX && t[n]) n++;
  return n;
}

bool displaced(const KDL_GUESS* g) { return g && (g->state & (GSTATE_HIGH | GSTATE_LOW)); }

void zero(KDL_GUESS* g) {
  g->score = 0;
  g->state |= GSTATE_PENALISED;
}

// P(d, tol): the score falls linearly to 0 over the tolerance.
void penalty(KDL_GUESS* g, int d, int tol) {
  // A distance of zero or less means the edge is in place: neither score nor flag changes, so the
  // candidate stays in the list.
  if (d <= 0) return;
  // With score 800, d 3 and tol 12 a quarter is lost and 600 remains. A tolerance of 0 always
  // takes the else branch, so there is no division by zero.
  if (d < tol) g->score = uint16_t(g->score - int64_t(g->score) * d / tol);
  else g->score = 0;
  g->state |= GSTATE_PENALISED;
}

// P on d or, when that is not positive, on d2.
void penalty2(KDL_GUESS* g, int d, int d2, int tol) {
  if (d > 0) penalty(g, d, tol);
  else penalty(g, d2, tol);
}

int typical_height(const KDL_CLUSTER* w) { return w->line ? w->line->size_stats.typical_height : 0; }

// Takes the candidates with the given states out of the box's list.
KDL_GUESS* take_out(KDL_BOX* x, uint16_t states) {
  KDL_GUESS* removed = nullptr;
  // The tail pointer appends, so the removed candidates keep the order they had in the box.
  KDL_GUESS** tail = &removed;
  KDL_GUESS** link = &x->guesses;
  while (KDL_GUESS* g = *link) {
    if (!(g->state & states)) {
      link = &g->next;
      continue;
    }
    *link = g->next;
    g->next = nullptr;
    *tail = g;
    tail = &g->next;
  }
  return removed;
}

void rule_box(KDL_CLUSTER* w, KDL_BOX* x, const KDL_BOX* before, int threshold, const KDL_BAND_TABLE* t) {
  const KDL_POS_BAND* B = t->bands;
  const KDL_POS_BAND &b1 = B[POS_BAND_TALL], &b2 = B[POS_BAND_XHEIGHT], &b3 = B[POS_BAND_BASE],
                     &b4 = B[POS_BAND_DESC];
  const int mode = eng_value_get(16);
  for (KDL_GUESS* g = x->guesses; g; g = g->next) {
    // These texts keep their score and, unless flagged earlier, stay in the list.
    if ((g->sources & 0x1000) || g->text[0] == kSkipped) continue;
    // Displaced candidates are not measured against the bands, but take_out below still removes
    // them, and word_rules_settle gives them a new score.
    if (g->state & (GSTATE_HIGH | GSTATE_LOW)) continue;
    const uint16_t c = word_text_class(x, g->text);
    const int p = word_effective_top(x, g->text);
    const int b = x->bottom;
    const uint16_t tc = c & 0x0E00, bc = c & 0x7000;
    // The top edge. Class 0x0200 loses score only when it starts below the tall band, 0x0400 on
    // either side of the x-height band, 0x0800 when it starts above the middle of that band, and
    // 0x0600 when it starts below it.
    switch (tc) {
      case 0x0200:
        if (b1.reject) zero(g);
        else penalty(g, p - b1.band_bottom, b1.tolerance);
        break;
      case 0x0400:
        if (b2.reject) zero(g);
        else penalty2(g, b2.band_top - p, p - b2.band_bottom, b2.tolerance);
        break;
      case 0x0800:
        penalty(g, b2.mid - p, b2.tolerance);
        break;
      case 0x0600:
        penalty(g, p - b2.band_bottom, b2.tolerance);
        break;
      default:
        break;
    }
    // The bottom edge, in the same way: 0x1000 is held to both sides of the base band, 0x2000 must
    // reach down to the descender band, 0x3000 must reach the base band, and 0x4000 must end above
    // it.
    switch (bc) {
      case 0x1000:
        if (b3.reject) {
          zero(g);
        } else {
          penalty2(g, b - b3.band_bottom, b3.band_top - b, b3.tolerance);
          // Both edges can be within tolerance while the height is still too large, so the height
          // is checked as well. With a band height of 32 the limit is 36; a height of 38 is 2 over
          // and costs 2/8 of the score, and 8 over leaves nothing.
          if (tc == 0x0400 && mode != 3) {
            const int n = b - p + 1;
            const int d = n - (b2.height + b2.height / 8);
            if (d > 0) {
              g->score = d < 8 ? uint16_t(g->score - int64_t(g->score) * d / 8) : 0;
              g->state |= GSTATE_PENALISED;
            }
          }
        }
        break;
      case 0x2000:
        if (b4.reject) zero(g);
        else penalty(g, b4.band_top - b, b4.tolerance);
        break;
      case 0x3000:
        penalty(g, b3.band_top - b, b3.tolerance);
        break;
      case 0x4000:
        penalty(g, b - b3.band_top, b3.tolerance);
        break;
      default:
        break;
    }
    const bool small = text_length(g->text) == 1 && (cls_guess_class(g->text[0]) & 0x0004);
    // A second height limit, for words with flag 0x2 that are not accepted. For k = 32 the limit m
    // is 36, or 14 for the small class. An excess below m/8 is free; from there the loss is 4d/m,
    // so with m = 36 an excess of 4 costs nothing, 5 turns 720 into 320, and 9 gives 0.
    if (((tc == 0x0400 && bc == 0x1000) || small) && (w->flags & 0x2) && !(w->flags & CLU_ACCEPTED)) {
      const int n = b - p, k = b2.height;
      const int m = std::max(small ? k / 2 - k / 16 : k + k / 8, 1);
      const int d = n - m;
      if (g->score > 0 && d > 0 && 8 * d >= m) {
        g->score = 4 * d < m ? uint16_t(g->score - int64_t(g->score) * 4 * d / m) : 0;
        g->state |= GSTATE_PENALISED;
      }
    }
    // True when just one of the two edges is tied to a band: a top of class 0x0800 with a bound
    // bottom, for instance, or a bound top with a bottom of class 0x4000.
    if (((c & 0x0600) != 0) != ((c & 0x3000) != 0) && g->score > 0) {
      if (before && displaced(before->guesses) && (x->flags & BOX_DISPLACED)) {
        if (!displaced(g)) zero(g);
      } else {
        const int k0 = b3.band_bottom - b2.band_top;
        const int k = std::max(k0 / 2 + k0 / 4, 0);
        const int n = b - p;
        if (k > 0 && k < n) {
          g->score = uint16_t(g->score - int64_t(g->score) * k / n);
          g->state |= GSTATE_PENALISED;
        }
      }
    }
    if (g->text[0] == kSpaced) {
      int prev_right = -1;
      bool known = false;
      if (before) prev_right = before->right, known = true;
      else if (w->prev) prev_right = w->prev->right, known = true;
      if (known) {
        // The gap must be at least 5/4 of the typical width, or of the word height when there is
        // no line. With a width of 20, a gap of 24 zeroes the candidate and 25 leaves it alone.
        // Without a box or word before it, nothing is tested.
        const int unit = w->line ? w->line->size_stats.typical_width : w->bottom - w->top + 1;
        if ((x->left - prev_right) * 4 < unit * 5) zero(g);
      }
    }
  }
  // What remains in the box are the untouched candidates, which word_rules_settle uses as the
  // measure for the removed ones.
  KDL_GUESS* removed = take_out(x, GSTATE_HIGH | GSTATE_LOW | GSTATE_PENALISED);
  if (removed) word_rules_settle(&removed, x, threshold);
}

void rule_chain(KDL_CLUSTER* w, KDL_BOX* first, int threshold, const KDL_BAND_TABLE* t, int depth) {
  const KDL_BOX* before = nullptr;
  for (KDL_BOX* x = first; x; before = x, x = x->next) {
    // The flag keeps a box from being penalised twice when it is reached again. The loop step
    // still moves before on, so the next box sees its real predecessor.
    if (x->flags & BOX_RULED) continue;
    // Alternatives are ruled even when the box itself is free of rules. The depth limit bounds the
    // recursion.
    if (x->alt && depth < 64) rule_chain(w, x->alt, threshold, t, depth + 1);
    if (x->flags & BOX_RULES_FREE) continue;
    x->flags |= BOX_RULED;
    rule_box(w, x, before, threshold, t);
  }
}

// The neighbour search of a word without bands of its own: the nearer
// side first, within one inch. 1 when a neighbour's bands were borrowed.
int borrow(KDL_CLUSTER* w, KDL_BAND_TABLE* table) {
  const int reach = rec_page_res.x_dpi;
  KDL_CLUSTER* p = w->prev;
  KDL_CLUSTER* n = w->next;
  // Measured between the far edges, so a neighbour counts only if it lies within reach as a whole.
  // A missing neighbour gets 32767, which ends the search on that side.
  auto dist_p = [&] { return p ? w->left - p->left : 32767; };
  auto dist_n = [&] { return n ? n->right - w->right : 32767; };
  int dp = dist_p(), dn = dist_n();
  while (dp < reach || dn < reach) {
    const bool prev_side = dp <= dn;
    KDL_CLUSTER* nb = prev_side ? p : n;
    if (word_band_collect(nb, 0, table)) {
      const int d = prev_side ? (w->left + w->right) / 2 - (nb->left + nb->right) / 2
                              : (nb->left + nb->right) / 2 - (w->left + w->right) / 2;
      word_band_shift(table, d);
      return 1;
    }
    // This neighbour had no bands, so the search steps outwards on that side and compares the
    // distances again.
    if (prev_side) p = p->prev, dp = dist_p();
    else n = n->next, dn = dist_n();
  }
  return 0;
}

void first_texts(const KDL_CLUSTER* w, uint8_t out[25]) {
  int n = 0;
  for (const KDL_BOX* x = w->boxes; x && n < 24; x = x->next)
    if (x->guesses)
      for (int i = 0; i < GUESS_TEXT_MAX && x->guesses->text[i] && n < 24; i++) out[n++] = x->guesses->text[i];
  out[n] = 0;
}

}  // namespace

int word_rule_threshold(int mode) {
  // Modes outside 0 to 2 are clamped: -1 gives 600 and 7 gives 450. A higher mode lets weaker
  // candidates survive.
  static constexpr int kThresholds[3] = {600, 500, 450};
  return kThresholds[mode < 0 ? 0 : mode > 2 ? 2 : mode];
}

void word_position_rules(KDL_CLUSTER* w, KDL_BOX* first, int threshold, const KDL_BAND_TABLE* table) {
  rule_chain(w, first, threshold, table, 0);
}

// Used when the word has no full set of bands. Only the two one-sided classes are tested: tops
// that must not rise above the x-height middle and bottoms that must not sink below the top of the
// base band.
void word_position_rules_partial(KDL_CLUSTER* w, int threshold, const KDL_BAND_TABLE* table) {
  const int h = typical_height(w);
  const KDL_POS_BAND* B = table->bands;
  // The word must be nearly as tall as the typical height: for 40, bottom - top has to exceed 34.
  if (w->bottom - w->top <= h - (h / 8 + 1)) return;
  if (!w->line || w->line->first == w->line->last) return;
  if (!B[POS_BAND_TOPS].count || !B[POS_BAND_BOTTOMS].count) return;
  for (KDL_BOX* x = w->boxes; x; x = x->next) {
    if (x->flags & BOX_RULES_FREE) continue;
    for (KDL_GUESS* g = x->guesses; g; g = g->next) {
      if ((g->state & GSTATE_PENALISED) || g->text[0] == kSkipped) continue;
      const uint16_t c = word_text_class(x, g->text);
      const int p = word_effective_top(x, g->text);
      if ((c & 0x0E00) == 0x0800) penalty(g, B[POS_BAND_XHEIGHT].mid - p, B[POS_BAND_XHEIGHT].tolerance);
      if ((c & 0x7000) == 0x4000) penalty(g, x->bottom - B[POS_BAND_BASE].band_top, B[POS_BAND_BASE].tolerance);
    }
    KDL_GUESS* removed = take_out(x, GSTATE_PENALISED);
    if (removed) word_rules_settle(&removed, x, threshold);
  }
}

// Takes over the removed list and leaves it empty; each candidate is either reinserted into the
// box or freed.
void word_rules_settle(KDL_GUESS** removed, KDL_BOX* x, int threshold) {
  int cap = 5000;
  for (const KDL_GUESS* g = x->guesses; g; g = g->next)
    if (!(g->state & GSTATE_PENALISED)) cap = g->score;
  // Penalised candidates must rank below the last one that stayed: if that has 700, they are
  // capped at 699. With an empty box the cap is 4999. It is fixed before the loop, so reinserted
  // candidates do not move it.
  cap -= 1;
  KDL_GUESS* g = *removed;
  *removed = nullptr;
  while (g) {
    KDL_GUESS* next = g->next;
    g->next = nullptr;
    if (g->score > cap) g->score = uint16_t(std::max(cap, 0));
    // Candidates from source 0x0800 are kept whatever their score, and are raised halfway to their
    // match score, or to the threshold if no alternative matches: 200 against 500 becomes 350.
    // This can lift them above the cap again.
    if ((g->sources & 0x0800) && (text_length(g->text) > 1 || !(cls_char_class(g->text[0]) & 0x4000))) {
      int s = threshold;
      if (const auto* t = static_cast<const KDL_MPD*>(g->source)) {
        for (const KDL_ALTER* a = t->alternatives; a; a = a->next)
          if (std::memcmp(a->votes, g->attr, 2) == 0 && std::memcmp(a->text, g->text, 6) == 0) {
            s = word_match_score(g->source_value, a, threshold);
            break;
          }
      }
      if (s > g->score) g->score = uint16_t((g->score + s) / 2);
      rec_guess_reinsert(x, g);
    } else if (displaced(g)) {
      // A displaced candidate gets half the leader's score or a place just under the cap,
      // whichever is higher: with 900 first and 700 last it gets 698.
      const int v = x->guesses ? std::max(x->guesses->score / 2, cap - 1) : std::max(cap - 1, 600);
      g->score = uint16_t(std::clamp(v, 0, 5000));
      rec_guess_reinsert(x, g);
    } else if (g->score >= threshold) {
      rec_guess_reinsert(x, g);
    } else {
      rec_guess_free(g);
    }
    g = next;
  }
  if (!x->guesses) x->flags |= BOX_NO_CANDIDATES;
}

void word_drop_cap_prune(KDL_CLUSTER* w) {
  const int wh = w->bottom - w->top + 1;
  for (KDL_BOX* x = w->boxes; x; x = x->next) {
    // Only boxes taller than three quarters of the word qualify: in a word 40 high, 31 passes and
    // 30 does not.
    if ((x->bottom - x->top + 1) * 4 <= wh * 3) continue;
    bool upper = false;
    for (const KDL_GUESS* g = x->guesses; g; g = g->next)
      upper |= text_length(g->text) == 1 && (cls_char_class(g->text[0]) & CHAR_UPPER);
    if (!upper) continue;
    KDL_GUESS** link = &x->guesses;
    while (KDL_GUESS* g = *link) {
      // Longer texts stay, and so does the upper-case candidate found above, so the list cannot
      // become empty.
      if (text_length(g->text) == 1 && !(cls_char_class(g->text[0]) & CHAR_UPPER)) {
        *link = g->next;
        rec_guess_free(g);
      } else {
        link = &g->next;
      }
    }
    return;
  }
}

void word_attach_marks(KDL_CLUSTER** slot) {
  KDL_CLUSTER* w = *slot;
  if (!w || (w->fragment_flags & 0x0420) || !word_rule_hooks.clu_merge_into) return;
  uint16_t all = 0;
  for (const KDL_BOX* x = w->boxes; x; x = x->next) {
    uint16_t any = 0;
    for (const KDL_GUESS* g = x->guesses; g; g = g->next) any |= cls_char_class(g->text[0]);
    // One box whose candidates all lack class bit 0x8000 rules the word out; boxes without
    // candidates are passed over.
    if (any && !(any & 0x8000)) return;
    all |= any;
  }
  if (!(all & CHAR_ALNUM)) return;
  const int tw = w->line ? w->line->size_stats.typical_width : 0;
  // The largest gap to a neighbour, about 5/8 of the typical width: 16 for a width of 24.
  const int g = tw / 2 + tw / 8 + 1;
  KDL_CLUSTER* sides[2] = {w->prev, w->next};
  for (int i = 0; i < 2; i++) {
    KDL_CLUSTER* nb = sides[i];
    if (!nb) continue;
    if (i == 0 && ((nb->flags & CLU_DROP_CAP) || w->left - nb->right > g)) continue;
    if (i == 1 && nb->left - w->right > g) continue;
    int32_t a, b;
    if (!word_refs(nb, &a, &b)) continue;
    int n = w->bottom - w->top;
    if (nb->fragment_flags & 0x80) n -= n / 4;
    const int q = n / 4, t = n / 8 + n / 4;
    const int db = b - w->bottom, dt = w->top - a;
    // The word must fall short of the neighbour's reference lines on one side clearly more than on
    // the other. With n = 16, q is 4 and t is 6: distances 12 and 1 attach it, while 6 and 6 mean
    // it is centred and it stays separate.
    if ((db > q || dt > q) && std::abs(db + (a - w->top)) >= t) {
      KDL_CLUSTER* other = nb;
      word_rule_hooks.clu_merge_into(slot, &other);
      if (*slot) (*slot)->fragment_flags |= 0x80;
      return;
    }
  }
}

int word_gap_rules(KDL_CLUSTER** slot, int mode) {
  KDL_CLUSTER* w = *slot;
  if (!w) return 0;
  if (!w->line || !w->line->estimate) {
    if (word_rule_hooks.line_place) word_rule_hooks.line_place(slot, 0);
    // The hook works on the slot, so the word must be read again; the same holds after
    // word_attach_marks.
    if (!(w = *slot)) return 0;
    if (w->flags & CLU_DROP_CAP) {
      w->flags |= 0x4;
      word_drop_cap_prune(w);
      return 0;
    }
    word_attach_marks(slot);
    if (!(w = *slot)) return 0;
  }
  const int threshold = word_rule_threshold(mode);
  KDL_BAND_TABLE table;
  int r = word_band_collect(w, 1, &table);
  const bool accepted = (w->flags & CLU_ACCEPTED) && w->lex_flags == 0;
  if (!r && !accepted) {
    // The table is still read here although collecting failed, since the partial rules check the
    // band counts they need themselves.
    word_position_rules_partial(w, threshold, &table);
    if (mode == 2) r = borrow(w, &table);
  }
  if (r) {
    w->flags |= 0x4;
    const bool was = w->flags & CLU_ACCEPTED;
    uint8_t before[25] = {}, after[25] = {};
    if (was) first_texts(w, before);
    word_position_rules(w, w->boxes, threshold, &table);
    if (was) {
      first_texts(w, after);
      // The acceptance belonged to the old leading texts, so it is withdrawn once they change.
      // Both buffers start zeroed, which makes comparing their full size valid.
      if (std::memcmp(before, after, sizeof before) != 0) {
        w->lex_classes = 0;
        w->flags &= ~uint32_t(CLU_ACCEPTED | 0x200);
      }
    }
  } else if (accepted || mode == 2) {
    w->flags |= 0x4;
  }
  return 0;
}

int word_gap_analysis(KDL_CLUSTER* w, KDL_BOX* first, int kind, int /*scale*/) {
  int n = 0;
  for (const KDL_BOX* x = first; x && n < kAnalysisLimit; x = x->next) n++;
  if (!w || n >= kAnalysisLimit) return 0;
  // Only the low two bits of kind count, and 3 is treated as 2, so a kind of 7 also uses the
  // threshold 450 and may borrow bands.
  const int k = (kind & 3) == 3 ? 2 : kind & 3;
  KDL_BAND_TABLE table;
  int r = word_band_collect(w, 0, &table);
  const bool accepted = (w->flags & CLU_ACCEPTED) && w->lex_flags == 0;
  if (!r && !accepted && k == 2) r = borrow(w, &table);
  if (r) word_position_rules(w, first, word_rule_threshold(k), &table);
  return r;
}
