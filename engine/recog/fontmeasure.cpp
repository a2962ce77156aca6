// fontmeasure.cpp: font-class measurements of a word.
//
//   word:       font_box_qualifies, font_word_measure (height_sample,
//               width_sample, pitch_vote, heights_check), font_class_stats
//               (direct_votes, box_stats)
//   glyph:      font_scale_shift, font_glyph_runs, font_glyph_free,
//               font_glyph_measure
//   strokes:    font_stroke_pieces, font_pieces_measure, font_piece_ends
//               (foot_end, head_end)
//   profiles:   font_profile_slant, font_top_bottom_slant
//   fits:       font_line_fit, font_slope_bin
//   decisions:  font_shape_decide, font_serif_decide
#include "recog/font.h"

#include <core/mem.h>

#include <cstring>
#include <initializer_list>

#include "recog/box.h"
#include "recog/cluster.h"
#include "recog/fragment.h"
#include "recog/guess.h"
#include "recog/lang.h"
#include "recog/line.h"
#include "recog/sizestats.h"
#include "recog/span.h"

namespace {

// Bits of the two masks that steer glyph measuring: cg, a character's font code from the language
// table, and rg, which is kGroupMulti or 0. Most tests accept a bit from either mask, but a few
// look at only one of them, so the masks must stay apart.
constexpr uint16_t kGroupStrokeSlant = 0x0001;
constexpr uint16_t kGroupTopBottom = 0x0002;
constexpr uint16_t kGroupLeftEdge = 0x0004;
constexpr uint16_t kGroupHeads = 0x0008;
constexpr uint16_t kGroupFeet = 0x0010;
constexpr uint16_t kGroupRightEdge = 0x0020;
constexpr uint16_t kGroupCorrection = 0x0200;
constexpr uint16_t kGroupPerChar = 0x0400;
// 0x0019 joins stroke slant, heads and feet; the edge and top-bottom measures are left out for
// such a reading.
constexpr uint16_t kGroupMulti = 0x0019;  // a reading of two or more characters

int32_t abs32(int32_t v) { return v < 0 ? -v : v; }
// Clamps into the histogram range, so outliers pile up in the first or last bin instead of
// indexing outside it.
int bin_index(int32_t v) { return v < 0 ? 0 : v >= FONT_BINS ? FONT_BINS - 1 : int(v); }

const KDL_GUESS* best_of(const KDL_BOX* b) { return b->guesses; }

bool measured(const KDL_GUESS* r) { return !(r->state & GSTATE_MERGE_MASK); }

// ---- heights, widths, pitch ----

void height_sample(const KDL_BOX* b, const KDL_GUESS* r, KDL_FONT_CLASS* t) {
  // Both box edges are inclusive, hence the + 1. In the loop below a later character overrides the
  // kind set by an earlier one, while a character matching neither pattern leaves it alone.
  const int32_t hb = b->bottom - b->top + 1;
  char height_kind = 0, case_kind = 0;
  for (int i = 0; i < GUESS_TEXT_MAX && r->text[i]; i++) {
    const uint16_t g = cls_guess_class(r->text[i]);
    if ((g & 0x7000) == 0x2000) height_kind = 'A';
    else if ((g & 0x7000) == 0x3000) height_kind = 'B';
    if ((g & 0x0E00) == 0x0200) case_kind = 'C';
    else if ((g & 0x0E00) == 0x0600) case_kind = 'D';
  }
  // An ascender sample with a case kind counts for three quarters of its height: 40 rows are
  // stored as 30. Kind 'B', case kind 'D' without a height kind, and stacked boxes of kind 'A'
  // give no sample.
  if (height_kind == 'A' && !(b->flags & BOX_STACKED)) {
    font_measure_add(&t->ascender, case_kind ? hb - hb / 4 : hb);
  } else if (height_kind == 0) {
    if (case_kind == 0) font_measure_add(&t->small, hb);
    else if (case_kind == 'C') font_measure_add(&t->capital, hb);
  }
}

// Only the first character's class picks the width slot. The bits are tested from 0x0008 down to
// slot 0, so the first match wins, and a class with none of them adds nothing.
void width_sample(const KDL_BOX* b, const KDL_GUESS* r, KDL_FONT_CLASS* t) {
  const uint16_t g = cls_guess_class(r->text[0]);
  const int i = (g & 0x0008) ? 2 : (g & 0x0010) ? 1 : (g & 0x0020) ? 0 : -1;
  if (i >= 0) font_measure_add(&t->width[i], b->right - b->left + 1);
}

void pitch_add(KDL_FONT_CLASS* t, int spacing) {
  if (spacing == SPACING_FIXED) font_votes_add(&t->pitch_votes, 1, 0, 1);
  else if (spacing == SPACING_PROPORTIONAL) font_votes_add(&t->pitch_votes, 0, 1, 1);
}

void pitch_vote(const KDL_LINE* line, KDL_FONT_CLASS* t) {
  if (!line) return;
  const int spacing = line->size_stats.spacing;
  // The line's own spacing votes first; anything but fixed or proportional becomes -1, which
  // pitch_add ignores.
  pitch_add(t, spacing == SPACING_FIXED ? SPACING_FIXED : spacing == SPACING_PROPORTIONAL ? SPACING_PROPORTIONAL : -1);
  // A proportional line settles its vote alone. Otherwise one neighbour with a decided spacing
  // also votes, the previous line being preferred. This runs once per measured box, so longer
  // words weigh more.
  if (spacing == SPACING_PROPORTIONAL) return;
  const KDL_LINE* other = nullptr;
  if (line->prev && line->prev->size_stats.spacing != SPACING_UNDECIDED) other = line->prev;
  else if (line->next && line->next->size_stats.spacing != SPACING_UNDECIDED) other = line->next;
  if (other) pitch_add(t, other->size_stats.spacing);
}

// Drops height samples that cannot belong together.
void heights_check(KDL_FONT_CLASS* t) {
  const int32_t sm = t->small.mean;
  // Capitals must be at least 1/16 taller than small letters and at most twice their height: with
  // a small mean of 32, the accepted range is 34 to 64. On a clash a lone sample is the one
  // dropped, the capital first; if both have several samples, neither can be believed and both go.
  if (t->capital.count > 0 && sm > 0 && (t->capital.mean < sm + sm / 16 || t->capital.mean > 2 * sm)) {
    if (t->capital.count == 1) {
      font_measure_clear(&t->capital);
    } else if (t->small.count == 1) {
      font_measure_clear(&t->small);
    } else {
      font_measure_clear(&t->capital);
      font_measure_clear(&t->small);
    }
  }
  // Read again, because the block above may have cleared the small heights. Ascenders have only a
  // lower limit, and when both measures hold several samples both are kept.
  const int32_t sm2 = t->small.mean;
  if (t->ascender.count > 0 && t->ascender.mean < sm2 + sm2 / 16) {
    if (t->ascender.count == 1) font_measure_clear(&t->ascender);
    else if (t->small.count == 1) font_measure_clear(&t->small);
  }
}

// ---- votes and glyph statistics ----

void stroke_sample(const KDL_BOX* b, KDL_FONT_CLASS* t) { font_measure_add(&t->stroke, int32_t(b->stroke) * 1024); }

// Turns the attributes carried by the reading into votes: attr[1] is 1 for italic and -1 for
// upright, attr[0] is 1 for serif and -1 for sans. A 0 casts no vote, but the stroke width is
// sampled in every case.
void direct_votes(const KDL_BOX* b, const KDL_GUESS* r, KDL_FONT_CLASS* t) {
  if (r->attr[1] == -1) font_votes_add(&t->slant_votes, 0, 1, 1);
  else if (r->attr[1] == 1) font_votes_add(&t->slant_votes, 1, 0, 1);
  if (r->attr[0] == 1) font_votes_add(&t->serif_votes, 1, 0, 1);
  else if (r->attr[0] == -1) font_votes_add(&t->serif_votes, 0, 1, 1);
  stroke_sample(b, t);
}

bool both_votes(const KDL_GUESS* r) { return r->attr[0] != 0 && r->attr[1] != 0; }

// The length limit matters because a full text array need not hold a terminating zero.
int text_length(const KDL_GUESS* r) {
  int n = 0;
  while (n < GUESS_TEXT_MAX && r->text[n]) n++;
  return n;
}

// Gathers evidence over all boxes of one word, so the shape is decided once per word and not per
// glyph. The reading counts serve only as a fallback when the shape gives no slant. stats has no
// initialiser here; font_class_stats zeroes it.
struct WordShape {
  KDL_FONT_STATS stats;
  int direct = 0;
  int italic_readings = 0, upright_readings = 0;
  bool measured = false;
};

// One box of the glyph pass (step 4 of the statistics).
void box_stats(const KDL_BOX* b, const KDL_GUESS* r, KDL_FONT_CLASS* t, int s, int ms, int mc,
               WordShape* ws) {
  // With both attributes known, or with no combs to take spans from, the box votes through its
  // reading alone. It is counted in direct so that font_class_stats leaves it out of the votes
  // cast from the shape.
  if (both_votes(r) || !b->combs) {
    direct_votes(b, r, t);
    ws->direct++;
    return;
  }
  stroke_sample(b, t);
  uint16_t rg = 0, cg = 0;
  if (text_length(r) >= 2) {
    rg = kGroupMulti;
  } else {
    if (r->attr[1] == 1) ws->italic_readings++;
    else if (r->attr[1] == -1) ws->upright_readings++;
    // A zero font code means there is nothing to measure on this character, yet its stroke sample
    // and slant reading have already been counted above.
    cg = cls_lang.char_font_code[r->text[0]];
    if (cg == 0) return;
  }
  // Boxes under 10 rows are too coarse for slopes and end widths. The glyph is released whatever
  // font_glyph_runs returned, which works because that function resets g first and the release
  // accepts null runs.
  if (b->bottom - b->top + 1 >= 10) {
    KDL_FONT_GLYPH g{};
    if (font_glyph_runs(b, s, &g) == 0 && g.count > 0) font_glyph_measure(&g, ms, mc, rg, cg, &ws->stats);
    font_glyph_free(&g);
    ws->measured = true;
  }
}

// ---- pieces ----

bool touch(const KDL_FONT_RUN& a, const KDL_FONT_RUN& b) { return b.end >= a.first && b.first <= a.end; }

bool narrow(const KDL_FONT_PIECE& y, int sw3, int hw, int lc, int rc) {
  return y.width <= sw3 || (rc - y.max_end > hw && y.min_first - lc > hw);
}

// Caps a wide end at the last bin, since add_bin would otherwise discard it and a broad serif
// would leave no trace.
int limit199(int v) { return v > FONT_BINS - 1 ? FONT_BINS - 1 : v; }

// Longest run among the outermost three rows of a piece, or fewer if it is shorter; from_end picks
// the bottom rows. Taking three rows keeps one ragged edge row from hiding the end's width.
int longest(const KDL_FONT_GLYPH* g, const KDL_FONT_PIECE& p, bool from_end) {
  int best = -1;
  const int n = p.row_count < 3 ? p.row_count : 3;
  for (int i = 0; i < n; i++) {
    const int idx = p.rows[from_end ? p.row_count - 1 - i : i];
    if (g->runs[idx].length > best) best = g->runs[idx].length;
  }
  return best;
}

struct EndBounds {
  int sw3, hw, lc, rc;
};

// Takes the fitted left and right edges in 1/1024 column and rounds to whole columns. Edges at
// 10240 and 14336 (columns 10 and 14) give three stroke widths sw3 = 12, half a stroke hw = 2, lc
// = 10 and rc = 14.
EndBounds end_bounds(int32_t cl, int32_t cr) {
  const int32_t d = abs32(cl - cr);
  return {(3 * d + 512) >> 10, (d / 2 + 512) >> 10, (cl + 512) >> 10, (cr + 512) >> 10};
}

// Foot of piece p: r2 (width) and r4 (span).
void foot_end(const KDL_FONT_GLYPH* g, KDL_FONT_PIECE* pc, int p, const EndBounds& e, uint16_t rg,
              uint16_t cg, int* r2, int* r4) {
  const int H = g->height;
  KDL_FONT_PIECE& P = pc[p];
  // Only a piece ending in the lower third of the glyph can have a foot; with H = 30 it must end
  // at row 20 or later. Otherwise both results keep the -1 set by the caller.
  if (3 * P.end_row < 2 * H) return;
  int M = -1, m = 0;
  // A piece that splits well above the bottom does not supply its own rows as a foot, unless the
  // character's code asks for feet. M is the piece that supplied the width and m its end row; both
  // are needed for the checks at the end.
  if (!(P.succ_count > 1 && !(cg & kGroupFeet) && P.end_row < H - 3)) {
    *r2 = longest(g, P, true);
    M = p;
    m = P.end_row;
  }
  // Walks down while there is a single successor and keeps the widest piece met. A serif shows up
  // this way because font_stroke_pieces starts a new piece where an edge jumps by more than two
  // columns.
  if (P.succ_count == 1) {
    int prev = p, y = P.succ[0];
    for (int guard = 0; y >= 0 && guard < FONT_MAX_PIECES; guard++) {
      KDL_FONT_PIECE& Y = pc[y];
      // Another stem has already claimed this piece, so its width must not be counted a second
      // time.
      if (Y.used) {
        *r2 = -1;
        break;
      }
      if (Y.width >= *r2) *r2 = Y.width, M = y, m = Y.end_row;
      if (Y.succ_count == 0) break;
      if (Y.succ_count == 1 && narrow(Y, e.sw3, e.hw, e.lc, e.rc)) {
        prev = y;
        y = Y.succ[0];
        continue;
      }
      // In a reading of several characters, a wide or branching piece may connect to the next
      // letter. It is accepted as a foot only within the last three rows and up to three stroke
      // widths.
      if ((rg & kGroupFeet) && (Y.end_row < H - 3 || Y.width > e.sw3)) *r2 = -1;
      break;
    }
    if (y >= 0) {
      const KDL_FONT_PIECE& Y = pc[y];
      // Exactly two pieces run into Y, as when two strokes share one foot. The span then reaches
      // from the left edge of Y to the right edge of the other piece, and is never less than the
      // width.
      if (Y.pred_count == 2 && (cg & kGroupFeet)) {
        const int z = Y.pred[0] == prev ? Y.pred[1] : Y.pred[0];
        if (z >= 0) {
          const int span = pc[z].max_end - Y.min_first;
          *r4 = span > *r2 ? span : *r2;
        }
      }
    }
  }
  if (*r4 == -1) *r4 = *r2;
  // The piece that gave the width must end in the bottom quarter: with H = 40, an end row of 30 or
  // less voids both results.
  if (*r2 > 0 && 4 * m <= 3 * H) *r2 = *r4 = -1;
  // Marking the winner keeps later pieces from measuring the same foot again, so results depend on
  // the order in which pieces are visited.
  if (*r2 >= 0 && M >= 0) pc[M].used = true;
}

// Head of piece p: r1 (width) and r3 (span).
void head_end(const KDL_FONT_GLYPH* g, KDL_FONT_PIECE* pc, int p, const EndBounds& e, uint16_t rg,
              uint16_t cg, int* r1, int* r3) {
  const int H = g->height;
  KDL_FONT_PIECE& P = pc[p];
  // Mirror of foot_end, walking up through predecessors: the piece must start in the top third
  // here, and the winner must start in the top quarter. P.used is not tested, since foot_end may
  // just have marked this same stem, which can still have a head.
  if (3 * P.first_row > H) return;
  int M = -1, m = 0;
  if (!(P.pred_count > 1 && !(cg & kGroupHeads) && P.first_row > 2)) {
    *r1 = longest(g, P, false);
    M = p;
    m = P.first_row;
  }
  if (P.pred_count == 1) {
    int prev = p, y = P.pred[0];
    for (int guard = 0; y >= 0 && guard < FONT_MAX_PIECES; guard++) {
      KDL_FONT_PIECE& Y = pc[y];
      if (Y.used) {
        *r1 = -1;
        break;
      }
      if (Y.width >= *r1) *r1 = Y.width, M = y, m = Y.first_row;
      if (Y.pred_count == 0) break;
      if (Y.pred_count == 1 && narrow(Y, e.sw3, e.hw, e.lc, e.rc)) {
        prev = y;
        y = Y.pred[0];
        continue;
      }
      if ((rg & kGroupHeads) && (Y.first_row > 2 || Y.width > e.sw3)) *r1 = -1;
      break;
    }
    if (y >= 0) {
      const KDL_FONT_PIECE& Y = pc[y];
      if (Y.succ_count == 2 && (cg & kGroupHeads)) {
        const int z = Y.succ[0] == prev ? Y.succ[1] : Y.succ[0];
        if (z >= 0) {
          const int span = Y.max_end - pc[z].min_first;
          *r3 = span > *r1 ? span : *r1;
        }
      }
    }
  }
  if (*r3 == -1) *r3 = *r1;
  if (*r1 > 0 && 4 * m >= H) *r1 = *r3 = -1;
  if (*r1 >= 0 && M >= 0) pc[M].used = true;
}

// The first n (odd) first or end columns of a piece.
int piece_columns(const KDL_FONT_GLYPH* g, const KDL_FONT_PIECE& p, bool ends, int32_t* out) {
  // The count is made odd because font_line_fit needs a whole middle index; 8 rows become 7 and
  // the last is left out. out must hold as many entries as the piece has rows.
  int n = p.row_count;
  if (n % 2 == 0) n--;
  for (int i = 0; i < n; i++) out[i] = ends ? g->runs[p.rows[i]].end : g->runs[p.rows[i]].first;
  return n;
}

// Silently skips -1, the mark for no measurement, so callers can pass results on unchecked.
void add_bin(KDL_FONT_STATS* st, int hist, int v) {
  if (v >= 0 && v < FONT_BINS) st->a[hist][v]++;
}

// Verdict of one slant histogram: 1 italic, 0 upright, -1 empty, -2 only
// near vertical.
int slant_verdict(const int32_t* a) {
  int64_t b = 0, u = 0, mid = 0;
  // Rows count downwards, so an italic stroke has a negative slope and falls below bin 64, which
  // is exactly vertical. Bins 55 to 60 are a doubtful zone that supports neither side, and a tie
  // goes to italic.
  for (int i = 32; i <= 54; i++) b += a[i];
  for (int i = 61; i <= 73; i++) u += a[i];
  for (int i = 55; i <= 60; i++) mid += a[i];
  if (b + u > 0) return u <= b ? 1 : 0;
  return mid == 0 ? -1 : -2;
}

}  // namespace

// ---- word ----

bool font_box_qualifies(const KDL_BOX* b, const KDL_GUESS** r) {
  const KDL_GUESS* g = best_of(b);
  if (!g || g->score < FONT_MIN_SCORE || !(cls_char_class(g->text[0]) & 0x3800)) return false;
  if (r) *r = g;
  return true;
}

void font_word_measure(const KDL_CLUSTER* w, KDL_FONT_CLASS* t) {
  for (const KDL_BOX* b = w->boxes; b; b = b->next) {
    const KDL_GUESS* r = nullptr;
    if (!font_box_qualifies(b, &r) || !measured(r)) continue;
    height_sample(b, r, t);
    width_sample(b, r, t);
    pitch_vote(w->line, t);
  }
  // The check compares means, so it has to wait until every box has added its samples.
  // font_class_stats later scales glyphs by the small and capital means kept in t.
  heights_check(t);
}

int font_scale_shift(int h) {
  static constexpr int8_t kShift[17] = {0, 0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4};
  // Rounds up to hundreds and picks a shift that leaves at most 100 rows for heights up to 1600:
  // 250 gives q = 3 and shift 2, about 62 rows; 900 gives shift 4, about 56.
  const int q = h < 0 ? 0 : (h + 99) / 100;
  return q > 16 ? 8 : kShift[q];
}

void font_class_stats(const KDL_CLUSTER* w, KDL_FONT_CLASS* t, int c1, int h) {
  WordShape shape;
  WordShape* ws = &shape;
  std::memset(&ws->stats, 0, sizeof ws->stats);
  const int s = font_scale_shift(h);
  // The means are shifted like the glyph runs, so that heights can be compared directly in
  // font_glyph_measure.
  int ms = t->small.mean >> s, mc = t->capital.mean >> s;
  // Without a reference height no glyph can be judged. Readings with both attributes still vote,
  // and the others give only their stroke width.
  if (ms == 0 && mc == 0) {
    for (const KDL_BOX* b = w->boxes; b; b = b->next) {
      const KDL_GUESS* r = nullptr;
      if (!font_box_qualifies(b, &r)) continue;
      if (both_votes(r)) direct_votes(b, r, t);
      else stroke_sample(b, t);
    }
    return;
  }
  // One missing height is estimated from the other: capitals of 40 give small letters of 28, small
  // letters of 20 give capitals of 30.
  if (ms == 0) ms = mc * 7 / 10;
  else if (mc == 0) mc = ms * 15 / 10;
  for (const KDL_BOX* b = w->boxes; b; b = b->next) {
    const KDL_GUESS* r = nullptr;
    if (font_box_qualifies(b, &r) && measured(r)) box_stats(b, r, t, s, ms, mc, ws);
  }
  if (ws->measured) {
    // The shape verdict speaks for every box that did not vote directly: with c1 = 8 and 3 direct
    // boxes it carries 5 votes.
    const int n = c1 - ws->direct;
    int32_t sw = t->stroke.mean >> s;
    // Strokes wider than 35 columns (35 * 1024) are unusable; the negative value makes
    // font_serif_decide return undecided.
    if (sw > 35840) sw = -3;
    const int slant = font_shape_decide(&ws->stats);
    // The slant must be decided first, because it selects which histograms and limits the serif
    // test uses.
    const int serif = font_serif_decide(&ws->stats, sw, slant);
    if (slant == FONT_DECIDE_ITALIC) {
      font_votes_add(&t->slant_votes, n, 0, n);
    } else if (slant == FONT_DECIDE_UPRIGHT) {
      font_votes_add(&t->slant_votes, 0, n, n);
    } else if (ws->italic_readings > 0 || ws->upright_readings > 0) {
      font_votes_add(&t->slant_votes, ws->italic_readings, ws->upright_readings,
                     ws->italic_readings + ws->upright_readings);
    } else {
      // No side gains a vote, but the undecided boxes are still passed on in the last argument.
      font_votes_add(&t->slant_votes, 0, 0, n);
    }
    if (serif == FONT_DECIDE_SERIF) font_votes_add(&t->serif_votes, n, 0, n);
    else if (serif == FONT_DECIDE_SANS) font_votes_add(&t->serif_votes, 0, n, n);
    else font_votes_add(&t->serif_votes, 0, 0, n);
  }
}

// ---- glyph ----

int font_glyph_runs(const KDL_BOX* b, int s, KDL_FONT_GLYPH* g) {
  *g = KDL_FONT_GLYPH{};
  const KDL_FRAGMENT* f = nullptr;
  for (const KDL_COMB* c = b->combs; c; c = c->next) {
    const auto* x = static_cast<const KDL_FRAGMENT*>(c->item);
    // Of the fragments that overlap the box horizontally, the tallest is taken as the body of the
    // glyph, so small separate parts such as dots do not take its place.
    if (!x || x->box.right <= b->left || x->box.left >= b->right) continue;
    if (!f || x->box.bottom - x->box.top > f->box.bottom - f->box.top) f = x;
  }
  if (!f || !span_pool.array) return 1;
  // Two walks: the first counts the runs taken, the second stores them.
  const int step = 1 << s;
  for (int pass = 0; pass < 2; pass++) {
    int32_t n = 0, lo = INT32_MAX, hi = INT32_MIN;
    int32_t kept_row = -1, skip_end = -1;
    bool skipping_done = false;
    uint32_t prev = 0, guard = 0;
    // Index 0 ends the chain. The guard stops after about as many steps as the pool has spans, so
    // a looped chain cannot hang the walk.
    for (uint32_t cur = f->first_span; cur && cur <= span_pool.count && guard <= span_pool.count;
         guard++) {
      const KDL_SPAN* sp = span_at(cur);
      // Leaving at the first span below the box relies on spans being chained in row order.
      if (sp->row > b->bottom) break;
      bool keep = true;
      // Keeps one row in every step, counted from the first row of the fragment. With s = 2, row 0
      // is kept, row 1 sets skip_end to 3, rows 1 to 3 are skipped and row 4 is kept. All spans of
      // a kept row stay, and after the shift kept rows are neighbours, as font_stroke_pieces
      // requires.
      if (s > 0) {
        const int32_t y = sp->row;
        if (kept_row < 0) {
          kept_row = y;
        } else if (y != kept_row) {
          if (y <= skip_end) {
            keep = false;
          } else if (skipping_done) {
            kept_row = y;
            skipping_done = false;
          } else {
            skip_end = y + step - 2;
            skipping_done = true;
            keep = false;
          }
        }
      }
      // Spans that cross the box edge are left out whole, not clipped.
      if (keep && sp->row >= b->top && sp->first >= b->left && sp->last <= b->right) {
        if (pass == 1) {
          KDL_FONT_RUN& r = g->runs[n];
          r.first = int16_t((sp->first - b->left) >> s);
          // One is added before the shift to make the end exclusive. A narrow span can shrink to
          // length 0: columns 4 and 5 at s = 2 give first 1 and end 1.
          r.end = int16_t((sp->last + 1 - b->left) >> s);
          r.row = int16_t((sp->row - b->top) >> s);
          r.length = int16_t(r.end - r.first);
          r.spare = 0;
        }
        n++;
        if (sp->first < lo) lo = sp->first;
        if (sp->last > hi) hi = sp->last;
      }
      // The step needs the previous index as well as the current one, so both must move on
      // together, even for a span that was not kept.
      const uint32_t next = span_step(prev, cur);
      prev = cur;
      cur = next;
    }
    if (n == 0) return 1;
    if (pass == 0) {
      // The second pass applies the same tests with freshly reset row state, so it stores exactly
      // as many runs as were counted here. The caller owns the array, also after a nonzero return,
      // and releases it with font_glyph_free.
      g->runs = static_cast<KDL_FONT_RUN*>(mem_alloc_nonfatal(size_t(n) * sizeof(KDL_FONT_RUN)));
      if (!g->runs) return -130;
    } else {
      g->count = n;
      g->width = int16_t((hi - lo) >> s);
      g->height = int16_t(g->runs[n - 1].row - g->runs[0].row + 1);
    }
  }
  return 0;
}

// Resetting the struct makes a repeated call harmless.
void font_glyph_free(KDL_FONT_GLYPH* g) {
  if (g->runs) mem_free(g->runs);
  *g = KDL_FONT_GLYPH{};
}

void font_glyph_measure(const KDL_FONT_GLYPH* g, int ms, int mc, uint16_t rg, uint16_t cg,
                        KDL_FONT_STATS* st) {
  const int H = g->height;
  // Only glyphs from half to just under 1.2 times the capital height are used: with mc = 50 that
  // is 25 to 59 rows. This drops punctuation and touching or oversized shapes.
  if (H <= 0 || 2 * H < mc || 5 * H >= 6 * mc) return;
  const uint16_t either = rg | cg;
  if (either & (kGroupHeads | kGroupFeet)) {
    auto* pieces = static_cast<KDL_FONT_PIECE*>(mem_alloc_nonfatal(sizeof(KDL_FONT_PIECE) * FONT_MAX_PIECES));
    // Each piece gets its own block of H row entries, which font_stroke_pieces hands out by piece
    // number.
    auto* rows = static_cast<int32_t*>(mem_alloc_nonfatal(sizeof(int32_t) * FONT_MAX_PIECES * size_t(H)));
    const int np = pieces && rows ? font_stroke_pieces(g, pieces, rows) : -1;
    if (np > 0 && np < FONT_MAX_PIECES - 1) font_pieces_measure(g, pieces, np, ms, mc, rg, cg, st);
    if (pieces) mem_free(pieces);
    if (rows) mem_free(rows);
    // A count close to the limit means the piece list may have been cut short, so the whole glyph
    // is dropped, including the profile measures below.
    if (np <= 0 || np >= FONT_MAX_PIECES - 1) return;
  }
  if (either & (kGroupLeftEdge | kGroupRightEdge)) font_profile_slant(g, ms, either, st);
  if (either & kGroupTopBottom) font_top_bottom_slant(g, st);
}

// ---- strokes ----

int font_stroke_pieces(const KDL_FONT_GLYPH* g, KDL_FONT_PIECE* pc, int32_t* row_store) {
  const int H = g->height;
  if (g->count <= 0 || H <= 0) return 0;
  auto* piece_of = static_cast<int16_t*>(mem_alloc_nonfatal(sizeof(int16_t) * size_t(g->count)));
  if (!piece_of) return -1;
  // Per run of the current row and of the row above: how many runs of the
  // other row it touches and the first two of them (run indices).
  struct Touch {
    int16_t count, first[2];
  };
  // For each run, count holds all contacts with the other row while first keeps just two of them;
  // up looks to the row above and down to the row below.
  Touch up[FONT_MAX_ROW_RUNS], down[FONT_MAX_ROW_RUNS];
  int np = 0, prev_start = 0, prev_n = 0;
  const int first_row = g->runs[0].row, last_row = g->runs[g->count - 1].row;
  int i = 0;
  int result = 0;
  for (int r = first_row; r <= last_row && result == 0; r++) {
    const int start = i;
    while (i < g->count && g->runs[i].row == r) i++;
    const int n = i - start;
    // The Touch arrays have a fixed size, so a row with too many runs fails the whole glyph.
    if (n >= FONT_MAX_ROW_RUNS) {
      result = -1;
      break;
    }
    // Runs connect only between directly adjacent rows; after an empty row every run starts a new
    // piece.
    const bool above = prev_n > 0 && g->runs[prev_start].row == r - 1;
    const int pn = above ? prev_n : 0;
    for (int a = 0; a < n; a++) up[a] = {0, {-1, -1}};
    for (int b = 0; b < pn; b++) down[b] = {0, {-1, -1}};
    for (int a = 0; a < n; a++)
      for (int b = 0; b < pn; b++)
        if (touch(g->runs[start + a], g->runs[prev_start + b])) {
          if (up[a].count < 2) up[a].first[up[a].count] = int16_t(b);
          up[a].count++;
          if (down[b].count < 2) down[b].first[down[b].count] = int16_t(a);
          down[b].count++;
        }
    for (int a = 0; a < n; a++) {
      piece_of[start + a] = -1;
      // Once the table is full, further runs belong to no piece. The caller recognises this by the
      // returned count.
      if (np >= FONT_MAX_PIECES) continue;
      const KDL_FONT_RUN& ra = g->runs[start + a];
      if (up[a].count == 1) {
        const int b = up[a].first[0];
        const KDL_FONT_RUN& rb = g->runs[prev_start + b];
        const int bp = piece_of[prev_start + b];
        // A piece continues only where the contact is one to one and neither edge moves by more
        // than two columns. Below a run 10 to 14, a run 11 to 16 continues it, while a serif 7 to
        // 18 opens a new piece.
        if (down[b].count == 1 && bp >= 0 && abs32(ra.first - rb.first) <= 2 && abs32(ra.end - rb.end) <= 2) {
          KDL_FONT_PIECE& P = pc[bp];
          if (P.row_count < H) P.rows[P.row_count++] = start + a;
          if (ra.first < P.min_first) P.min_first = ra.first;
          if (ra.end > P.max_end) P.max_end = ra.end;
          P.end_row++;
          piece_of[start + a] = int16_t(bp);
          continue;
        }
      }
      KDL_FONT_PIECE& N = pc[np];
      N.min_first = ra.first;
      N.max_end = ra.end;
      N.first_row = int16_t(r);
      // end_row is exclusive, and grows by one with each row added.
      N.end_row = int16_t(r + 1);
      N.width = 0;
      N.pred_count = up[a].count;
      // The links hold piece numbers, not run numbers, and only the first two; pred_count still
      // gives the full number of contacts.
      N.pred[0] = up[a].first[0] >= 0 ? piece_of[prev_start + up[a].first[0]] : -1;
      N.pred[1] = up[a].first[1] >= 0 ? piece_of[prev_start + up[a].first[1]] : -1;
      N.succ_count = 0;
      N.succ[0] = N.succ[1] = -1;
      N.rows = row_store + size_t(np) * size_t(H);
      N.rows[0] = start + a;
      N.row_count = 1;
      N.used = false;
      piece_of[start + a] = int16_t(np);
      if (up[a].count == 1) {
        const int b = up[a].first[0];
        const int bp = piece_of[prev_start + b];
        if (bp >= 0) {
          KDL_FONT_PIECE& B = pc[bp];
          // A single contact means the piece above simply changed width, so this is its one
          // successor. Otherwise it branches, and each branch is added, with links for the first
          // two only.
          if (down[b].count == 1) {
            B.succ_count = 1;
            B.succ[0] = int16_t(np);
          } else {
            if (B.succ_count < 2) B.succ[B.succ_count] = int16_t(np);
            B.succ_count++;
          }
        }
      }
      np++;
    }
    // Handles merges, where the lower run touches several above and was not linked in the loop
    // above. It comes afterwards because it needs the piece numbers of the finished row.
    for (int b = 0; b < pn; b++) {
      if (down[b].count != 1) continue;
      const int a = down[b].first[0];
      const int bp = piece_of[prev_start + b], ap = piece_of[start + a];
      if (up[a].count > 1 && bp >= 0) {
        pc[bp].succ_count = 1;
        pc[bp].succ[0] = int16_t(ap);
      }
    }
    prev_start = start;
    prev_n = n;
  }
  mem_free(piece_of);
  if (result < 0) return -1;
  // Width spans the extreme edges over all rows, so a leaning piece is wider than its individual
  // runs.
  for (int p = 0; p < np; p++) pc[p].width = int16_t(pc[p].max_end - pc[p].min_first);
  return np;
}

void font_piece_ends(const KDL_FONT_GLYPH* g, KDL_FONT_PIECE* pc, int p, int32_t cl, int32_t cr,
                     uint16_t rg, uint16_t cg, int r[4]) {
  // Order of results: head width, foot width, head span, foot span; -1 means none.
  r[0] = r[1] = r[2] = r[3] = -1;
  // This piece already served as the end of another stroke, so it must not count as a stem of its
  // own.
  if (pc[p].used) return;
  const EndBounds e = end_bounds(cl, cr);
  const uint16_t either = rg | cg;
  if (either & kGroupFeet) foot_end(g, pc, p, e, rg, cg, &r[1], &r[3]);
  if (either & kGroupHeads) head_end(g, pc, p, e, rg, cg, &r[0], &r[2]);
  for (int i = 0; i < 4; i++) r[i] = r[i] < 0 ? -1 : limit199(r[i]);
}

void font_pieces_measure(const KDL_FONT_GLYPH* g, KDL_FONT_PIECE* pc, int np, int ms, int mc,
                         uint16_t rg, uint16_t cg, KDL_FONT_STATS* st) {
  const int H = g->height;
  const uint16_t either = rg | cg;
  bool intermediate = false;
  if (cg == 0) {
    const int d = mc - ms;
    // A reading of several characters whose height lies between small and capital letters cannot
    // be placed and adds nothing. With ms = 20 and mc = 32, this covers heights 25 to 30.
    intermediate = H > ms + d / 3 && 128 * (H - ms) < 109 * d;
  }
  int64_t sum = 0, count = 0;
  int kept[4] = {-1, -1, -1, -1};
  auto* cols = static_cast<int32_t*>(mem_alloc_nonfatal(sizeof(int32_t) * size_t(H)));
  if (!cols) return;
  for (int p = 0; p < np; p++) {
    const KDL_FONT_PIECE& P = pc[p];
    // Stems only: at least a fifth of the glyph height, and no less than half as tall as wide.
    if (P.row_count < H / 5 || 2 * P.row_count < P.width) continue;
    int n = piece_columns(g, P, false, cols);
    const FONT_FIT left = font_line_fit(cols, n);
    n = piece_columns(g, P, true, cols);
    const FONT_FIT right = font_line_fit(cols, n);
    // Deviations are in 1/1024 column. Above half a column on either edge the slope is no longer
    // trusted, but the ends are still measured; above two columns the piece is ignored.
    const int quality = left.deviation > 2048 || right.deviation > 2048 ? 2
                        : left.deviation > 512 || right.deviation > 512 ? 1 : 0;
    const int32_t sl = (left.slope + right.slope) / 2;
    // Steeper than one column per row is no stem. This also catches single-row pieces, whose fit
    // returns a slope of 9999.
    if (abs32(sl) > 1024) continue;
    if (quality == 0 && !intermediate && (either & kGroupStrokeSlant)) {
      // Slopes are weighted by row count, so long stems dominate the average.
      sum += int64_t(P.row_count) * sl;
      count += P.row_count;
    }
    if (quality == 2 || intermediate) continue;
    int r[4];
    font_piece_ends(g, pc, p, left.centre, right.centre, rg, cg, r);
    if ((either & kGroupFeet) && (cg & kGroupCorrection)) add_bin(st, FONT_A_FOOT_CORRECTION, r[1]);
    if (cg & kGroupPerChar) {
      // These characters enter just one value per measure, the largest over all their pieces,
      // after the loop.
      for (int i = 0; i < 4; i++)
        if (r[i] > kept[i]) kept[i] = r[i];
      continue;
    }
    if (either & kGroupHeads) {
      add_bin(st, FONT_A_HEAD_WIDTH, r[0]);
      add_bin(st, FONT_A_HEAD_SPAN, r[2]);
    }
    if (either & kGroupFeet) {
      add_bin(st, FONT_A_FOOT_WIDTH, r[1]);
      add_bin(st, FONT_A_FOOT_SPAN, r[3]);
    }
  }
  mem_free(cols);
  if (cg & kGroupPerChar) {
    add_bin(st, FONT_A_HEAD_WIDTH, kept[0]);
    add_bin(st, FONT_A_FOOT_WIDTH, kept[1]);
    add_bin(st, FONT_A_HEAD_SPAN, kept[2]);
    add_bin(st, FONT_A_FOOT_SPAN, kept[3]);
  }
  if (count > 0) {
    // Rows of 20 at slope -200 and 30 at slope -300 average -260, which is bin 48, and that bin
    // grows by 50. Averages outside bins 32 to 73 are discarded.
    const int bin = font_slope_bin(int32_t(sum / count));
    if (bin >= 32 && bin < 74) st->a[FONT_A_STROKE_SLANT][bin] += int32_t(count);
  }
}

// ---- profiles ----

void font_profile_slant(const KDL_FONT_GLYPH* g, int ms, uint16_t groups, KDL_FONT_STATS* st) {
  const int H = g->height;
  // q, a quarter of the small height, is cut off at top and bottom so that heads and feet do not
  // bend the edges. With ms = 40, q = 10 and q2 = 4.
  const int q = ms >> 2, q2 = 2 * (q >> 2);
  if (H <= 0) return;
  auto* prof = static_cast<int32_t*>(mem_alloc_nonfatal(sizeof(int32_t) * size_t(H) * 2));
  if (!prof) return;
  int32_t* left = prof;
  int32_t* right = prof + H;
  // -1 marks rows without a run, which later split the profile into segments.
  for (int y = 0; y < H; y++) left[y] = right[y] = -1;
  for (int i = 0; i < g->count; i++) {
    const KDL_FONT_RUN& r = g->runs[i];
    if (r.row < q || r.row > H - q - 1) continue;
    if (left[r.row] < 0 || r.first < left[r.row]) left[r.row] = r.first;
    if (r.end > right[r.row]) right[r.row] = r.end;
  }
  int64_t sum = 0, count = 0;
  const int32_t* wanted[2] = {(groups & kGroupLeftEdge) ? left : nullptr,
                              (groups & kGroupRightEdge) ? right : nullptr};
  for (const int32_t* pr : wanted) {
    if (!pr) continue;
    for (int y = 0; y < H;) {
      if (pr[y] < 0) {
        y++;
        continue;
      }
      // A segment follows the edge while it moves at most two columns per row; a larger jump means
      // a different part of the letter.
      int end = y + 1;
      while (end < H && pr[end] >= 0 && abs32(pr[end] - pr[end - 1]) <= 2) end++;
      const int start = y, length = end - y;
      y = end;
      // Segments must be longer than q and lose q2 rows at their lower end before the fit: with q2
      // = 4, 20 rows become 16, then 15 to be odd.
      if (length <= q) continue;
      int n = length - q2;
      if (n < 5) continue;
      if (n % 2 == 0) n--;
      const FONT_FIT f = font_line_fit(pr + start, n);
      if (f.deviation > 768) continue;
      // Here bins are averaged, not slopes as in font_pieces_measure, again weighted by rows.
      sum += int64_t(n) * font_slope_bin(f.slope);
      count += n;
    }
  }
  mem_free(prof);
  if (count > 0) {
    const int64_t m = sum / count;
    if (m >= 32 && m < 74) st->a[FONT_A_EDGE_SLANT][m] += int32_t(count);
  }
}

void font_top_bottom_slant(const KDL_FONT_GLYPH* g, KDL_FONT_STATS* st) {
  if (g->count < 3) return;
  // Returns left plus right extreme of three runs, twice their centre. dy is doubled as well, so
  // the factor cancels: sums 40 and 30 over 20 rows give -10 * 1024 / 40 = -256, bin 48.
  auto ends = [g](int from) {
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (int i = from; i < from + 3; i++) {
      if (g->runs[i].first < lo) lo = g->runs[i].first;
      if (g->runs[i].end > hi) hi = g->runs[i].end;
    }
    return lo + hi;
  };
  const int32_t c1 = ends(0), c2 = ends(g->count - 3);
  const int32_t dy = 2 * (g->runs[g->count - 1].row - g->runs[0].row);
  if (dy == 0) return;
  int32_t bin = ((c2 - c1) * 1024 / dy + 1032) >> 4;
  if (bin > FONT_BINS - 1) bin = FONT_BINS - 1;
  // Adds one per glyph, whereas the other two slant histograms grow by rows.
  if (bin >= 32 && bin <= 74) st->a[FONT_A_TOP_BOTTOM][bin]++;
}

// ---- fits ----

FONT_FIT font_line_fit(const int32_t* y, int n) {
  FONT_FIT f{9999, 0, 0};
  if (n <= 0) return f;
  // Indexing from the middle makes the positions sum to zero when n is odd, so slope and centre
  // can be computed independently. An even n would skew both.
  const int half = (n - 1) / 2;
  int64_t sxy = 0, sy = 0;
  for (int i = 0; i < n; i++) {
    sxy += int64_t(i - half) * y[i];
    sy += y[i];
  }
  // Sum of the squared positions in closed form: n = 5 gives 24 * 5 / 12 = 10, the same as 4 + 1 +
  // 0 + 1 + 4. It is 0 for n = 1, where the slope becomes 9999.
  const int64_t D = (int64_t(n) * n - 1) * n / 12;
  const int64_t slope = D ? sxy * 1024 / D : 9999;
  const int64_t centre = sy * 1024 / n;
  int64_t dev = 0;
  for (int i = 0; i < n; i++) {
    const int64_t e = centre + slope * (i - half) - int64_t(y[i]) * 1024;
    dev += e < 0 ? -e : e;
  }
  f.slope = int32_t(slope);
  f.centre = int32_t(centre);
  // Mean absolute distance from the line, in 1/1024 column like slope and centre.
  f.deviation = int32_t(dev / n);
  return f;
}

// 1032 is 64 * 16 + 8, so slope 0 lands in bin 64 with rounding, and each bin covers 16/1024
// column per row. Slope -256 gives 776 >> 4 = 48.
int font_slope_bin(int32_t slope) { return bin_index((int64_t(slope) + 1032) >> 4); }

// ---- decisions ----

int font_shape_decide(const KDL_FONT_STATS* st) {
  // Each histogram has one vote however many samples it holds, and empty or doubtful ones abstain.
  // One italic against one upright stays undecided.
  int italic = 0, upright = 0;
  for (int h : {FONT_A_STROKE_SLANT, FONT_A_EDGE_SLANT, FONT_A_TOP_BOTTOM}) {
    const int v = slant_verdict(st->a[h]);
    if (v == 1) italic++;
    else if (v == 0) upright++;
  }
  if (italic > upright) return FONT_DECIDE_ITALIC;
  if (upright > italic) return FONT_DECIDE_UPRIGHT;
  return -1;
}

int font_serif_decide(const KDL_FONT_STATS* st, int32_t sw, int slant) {
  if (sw <= 0) return -1;
  auto idx = [](int64_t x) { return bin_index(int32_t((x + 512) >> 10)); };
  const bool italic = slant == FONT_DECIDE_ITALIC, upright = slant == FONT_DECIDE_UPRIGHT;
  // Limits grow with the stroke width sw, in 1/1024 column. For an upright sw = 4096, lo = 3, mid
  // = 5, t = 7 and hi = 16: ends of 3 or 4 columns are as wide as the bare stroke, 7 to 15 show a
  // serif, and 5 and 6 are unclear.
  const int lo = idx(3 * int64_t(sw) / 4);
  const int hi = idx(int64_t(sw) * (italic ? 6 : 4));
  const int mid = idx(11 * int64_t(sw) / 10) + 1;
  // Thin strokes need a relatively wider end to count as serif, since a column of noise weighs
  // more there: the factor is 180 percent at sw = 4096 and 130 from 6144 on.
  const int64_t f = sw >= 6144 ? 130 : 205 - 25 * ((int64_t(sw) - 2560) >> 10);
  const int t = idx(f * sw / 100);
  int64_t hs[FONT_BINS + 1] = {};
  // Italic glyphs are judged by spans, the others by widths.
  for (int i = lo; i < hi; i++)
    hs[i] = italic ? st->a[FONT_A_HEAD_SPAN][i] + st->a[FONT_A_FOOT_SPAN][i]
                   : st->a[FONT_A_HEAD_WIDTH][i] + st->a[FONT_A_FOOT_WIDTH][i];
  // Unless the word is upright, feet recorded for correction are taken out of the plain range, so
  // a bin may go negative.
  if (!upright)
    for (int i = lo; i < mid && i < FONT_BINS; i++) hs[i] -= st->a[FONT_A_FOOT_CORRECTION][i];
  int64_t near = 0, far = 0, between = 0;
  for (int i = lo; i < mid; i++) near += hs[i];
  for (int i = t; i < hi; i++) far += hs[i];
  for (int i = mid; i < t; i++) between += hs[i];
  // -1 means no evidence at all, -2 that every end fell in the unclear range; font_class_stats
  // treats both as undecided.
  if (near == 0 && far == 0) return between == 0 ? -1 : -2;
  if (near == far) return -1;
  return near < far ? FONT_DECIDE_SERIF : FONT_DECIDE_SANS;
}
