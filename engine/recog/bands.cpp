// bands.cpp: reference bands of a word.
//
//   classes:  word_text_class, word_effective_top
//   bands:    word_refs, word_refs_record, word_band_collect (mark_displaced,
//             take_top, take_bottom), word_band_settle (settle_side),
//             word_band_finish, word_band_shift
#include <core/values.h>

#include <algorithm>

#include "recog/box.h"
#include "recog/cluster.h"
#include "recog/fragment.h"
#include "recog/guess.h"
#include "recog/lang.h"
#include "recog/line.h"
#include "recog/posrules.h"

namespace {

// Works out the rows on which the letters of a word start and end, as bands of tops and bottoms.
// word_band_collect estimates reference rows, flags displaced boxes and sorts the others into
// bands by character class. It then calls word_band_settle, which decides whether tops and bottoms
// form one level or two, and word_band_finish, which fills empty bands and sets their limits. All
// steps share one KDL_BAND_TABLE, and each relies on the counts left by the one before. Rows grow
// downward, so a smaller value is higher.
constexpr uint8_t kSkipped = 135;  // texts the rules pass over

// The length limit matters because a text that fills its array may have no terminator.
int text_length(const uint8_t* t) {
  int n = 0;
  while (n < GUESS_TEXT_MAX && t[n]) n++;
  return n;
}

// A word without a line gives 0, which lets boxes of any height through the size check in
// word_refs.
int typical_height(const KDL_CLUSTER* w) { return w->line ? w->line->size_stats.typical_height : 0; }

KDL_POS_BAND band_start(void) { return {0, 32767, 0, 0, 32767, 1, 0, 0, 0}; }

void take_top(KDL_POS_BAND& b, int p, int height) {
  b.low = int16_t(std::min<int>(b.low, p));
  b.high = int16_t(std::max<int>(b.high, p));
  b.count++;
  b.height = int16_t(std::max<int>(b.height, height));
}

// Leaves height alone; word_band_collect sets it for the bottom bands, by a different rule in
// each.
void take_row(KDL_POS_BAND& b, int row) {
  b.low = int16_t(std::min<int>(b.low, row));
  b.high = int16_t(std::max<int>(b.high, row));
  b.count++;
}

// Adds up how far the box's top and bottom lie above the reference rows and flags the guess high
// or low when the sum passes t. Old flags are cleared first, so a repeated run starts afresh.
// Letters are considered only when their bottom is above the reference by more than the tolerance;
// digits need no such offset.
void mark_displaced(const KDL_WORD_REFS& r, uint16_t c, KDL_BOX* x, KDL_GUESS* g) {
  g->state &= uint16_t(~(GSTATE_HIGH | GSTATE_LOW));
  if (!r.usable || g->text[0] == kSkipped) return;
  int32_t t = ((r.bottom - r.top) + (x->bottom - x->top)) / 2;
  // With reference and box extents both 40, t is 20 + 2 = 22, so a box 12 rows too high at both
  // edges sums to 24 and is marked high.
  t = t / 2 + t / 16;
  const uint16_t cc = cls_char_class(g->text[0]);
  if (!(cc & 0x8000) || (cc & 0x4000)) return;
  if (!((cc & CHAR_DIGIT) || ((cc & CHAR_LETTER) && r.bottom - x->bottom > r.tolerance))) return;
  const bool top = (c & 0x0600) && !(c & 0x0800);
  const bool bottom = (c & 0x3000) && !(c & 0x4000);
  if (!top && !bottom) return;
  int32_t d = 0;
  if (c & 0x0600) d += r.top - x->top;
  if (c & 0x3000) d += r.bottom - x->bottom;
  if (d > t) {
    g->state |= GSTATE_HIGH;
    x->flags |= BOX_DISPLACED;
  } else if (-d > t) {
    g->state |= GSTATE_LOW;
    x->flags |= BOX_DISPLACED;
  }
}

// One side of the settling: the source band (0 or 5) and the two class
// bands (1, 2 or 3, 4). Returns 0 or 1.
int settle_copy(KDL_BAND_TABLE* t, uint16_t side_class, uint16_t first_class, int src, int a, int b,
                int own, int c, int d) {
  KDL_POS_BAND* B = t->bands;
  // The upper class takes the whole source band when the boxes agree on it or when it has more
  // samples. The other band is rejected only if own holds and the spread d is below c.
  if (side_class == first_class || B[a].count > B[b].count) {
    B[a] = B[src];
    if (own && c > d) B[b].reject = 1;
    return 1;
  }
  // The lower class is the next bit up from the upper one: 0x0400 after 0x0200, 0x2000 after
  // 0x1000.
  if (side_class == (first_class == 0x0200 ? 0x0400 : 0x2000) || B[b].count > B[a].count) {
    B[b] = B[src];
    if (own && c > d) B[a].reject = 1;
    return 1;
  }
  // Neither class prevails, so both bands get the same rows and 0 reports the side as unsettled.
  B[a] = B[src];
  B[b] = B[src];
  return 0;
}

void settle_close(KDL_BAND_TABLE* t, int src, int a, int b, int c) {
  KDL_POS_BAND* B = t->bands;
  // Must be worked out before the bands are rewritten, since the first change alters the values it
  // reads. With c = 4, an upper band ending at row 109 and a lower one starting at 111 are close,
  // and a source band of 100 to 112 then sets them to 100 and 112.
  const bool close = B[a].count && B[b].count && B[b].low - B[a].high < c;
  const int16_t lo = B[src].low, hi = B[src].high;
  if (!B[a].count || close) {
    B[a].low = B[a].high = lo;
    B[a].count++;
  }
  if (!B[b].count || close) {
    B[b].low = B[b].high = hi;
    B[b].count++;
  }
}

}  // namespace

// Returns the top bits (0x0E00) and bottom bits (0x7000) for a text, or 0 for an empty one. In a
// longer text one purely tall character decides the top and one purely descending character the
// bottom: 0x1400 with 0x2200 gives 0x2200. Otherwise the bits are merged.
uint16_t word_text_class(const KDL_BOX* box, const uint8_t* text) {
  const int n = text_length(text);
  if (n == 0) return 0;
  if (n == 1) {
    const uint16_t gc = cls_guess_class(text[0]);
    if ((box->flags & BOX_STACKED) && box->combs && (cls_char_class(text[0]) & CHAR_LETTER) && (gc & 0x0001))
      return uint16_t((gc & 0x7000) | ((gc & 0x0002) ? 0x0400 : 0x0200));
    return gc;
  }
  uint16_t top = 0, bottom = 0;
  bool tall = false, desc = false;
  for (int i = 0; i < n; i++) {
    const uint16_t gc = cls_guess_class(text[i]);
    tall |= (gc & 0x0E00) == 0x0200;
    desc |= (gc & 0x7000) == 0x2000;
    top |= gc & 0x0E00;
    bottom |= gc & 0x7000;
  }
  return uint16_t((tall ? 0x0200 : top) | (desc ? 0x2000 : bottom));
}

// Gives the top of the letter body rather than of a mark above it, so stacked boxes compare with
// plain ones. With pieces, the tallest one supplies the row, provided it spans at least 3 rows.
// Without pieces the row is estimated: for h = 32, 4 rows down if a character has bit 0x0002, else
// 2.
int16_t word_effective_top(const KDL_BOX* box, const uint8_t* text) {
  if (!(box->flags & BOX_STACKED)) return box->top;
  const int n = text_length(text);
  bool pieces = false, letter = false, main_x = false;
  for (int i = 0; i < n; i++) {
    const uint16_t gc = cls_guess_class(text[i]);
    pieces |= (gc & 0x0001) != 0;
    main_x |= (gc & 0x0002) != 0;
    letter |= (cls_char_class(text[i]) & CHAR_LETTER) != 0;
  }
  if (!pieces || !letter) return box->top;
  if (box->combs) {
    const KDL_FRAGMENT* tallest = nullptr;
    for (const KDL_COMB* c = box->combs; c; c = c->next) {
      const auto* f = static_cast<const KDL_FRAGMENT*>(c->item);
      if (f && (!tallest || f->box.bottom - f->box.top > tallest->box.bottom - tallest->box.top)) tallest = f;
    }
    if (tallest && tallest->box.bottom - tallest->box.top > 1) return tallest->box.top;
    return box->top;
  }
  const int h = box->bottom - box->top;
  return int16_t(box->top + (main_x ? h / 8 : h / 16));
}

// Averages an x-height top and a baseline over the letter boxes. Returns 2 when at least one box
// gave such a row, 1 when only the smallest top and bottom could be used, and 0 when no box
// qualified.
int word_refs(const KDL_CLUSTER* w, int32_t* top, int32_t* bottom) {
  const int h = typical_height(w);
  const int wh = w->bottom - w->top + 1;
  int64_t top_sum = 0, bottom_sum = 0;
  int tops = 0, bottoms = 0;
  bool taken = false;
  int least_top = 32767, least_bottom = 32767;
  for (const KDL_BOX* x = w->boxes; x; x = x->next) {
    const KDL_GUESS* best = x->guesses;
    if (!best || (best->sources & GSRC_OBJECT_LIST) || (x->flags & BOX_RULES_FREE)) continue;
    const int xh = x->bottom - x->top;
    // For a typical height of 32 the extent must be at least 16 + 4 = 20, which leaves out dots
    // and small marks.
    if (xh < h / 2 + h / 8) continue;
    uint16_t cls = 0x7E00;
    bool letters = true;
    for (const KDL_GUESS* g = best; g; g = g->next) {
      if (!(cls_char_class(g->text[0]) & CHAR_LETTER)) letters = false;
      // Intersecting the classes of all guesses keeps only edges on which the readings agree; one
      // non-letter guess drops the box.
      cls &= cls_guess_class(g->text[0]);
    }
    if (!letters) continue;
    if (bottoms > 3 && xh < wh / 4) continue;
    taken = true;
    least_top = std::min<int>(least_top, x->top);
    least_bottom = std::min<int>(least_bottom, x->bottom);
    const uint16_t bc = cls & 0x7000, tc = cls & 0x0E00;
    // Descenders and tall letters are brought to the common rows: with xh = 40, a descending
    // bottom at 140 counts as 130 and a tall top at 100 as 105.
    if (bc == 0x1000) bottom_sum += x->bottom, bottoms++;
    else if (bc == 0x2000) bottom_sum += x->bottom - xh / 4, bottoms++;
    if (tc == 0x0400) top_sum += x->top, tops++;
    else if (tc == 0x0200) top_sum += x->top + xh / 8, tops++;
  }
  *top = tops ? int32_t(top_sum / tops) : 0;
  *bottom = bottoms ? int32_t(bottom_sum / bottoms) : 0;
  // 0 doubles as the sign that no average was formed.
  if (taken && *top == 0) *top = least_top;
  if (taken && *bottom == 0) *bottom = least_bottom;
  if (tops || bottoms) return 2;
  return taken ? 1 : 0;
}

KDL_WORD_REFS word_refs_record(const KDL_CLUSTER* w) {
  KDL_WORD_REFS r{};
  // Only averaged rows count as usable; the fallback rows of result 1 never lead to displaced
  // marks.
  r.usable = word_refs(w, &r.top, &r.bottom) == 2;
  const int32_t d = r.bottom - r.top;
  r.tolerance = d / 2 + d / 4;
  return r;
}

int word_band_collect(KDL_CLUSTER* w, int own, KDL_BAND_TABLE* table) {
  KDL_POS_BAND* B = table->bands;
  for (int i = 0; i < POS_BANDS; i++) B[i] = band_start();
  // This height keeps the smallest box height, so it starts at the maximum, while the tops band
  // keeps the largest. word_band_settle subtracts the two.
  B[POS_BAND_BOTTOMS].height = 32767;
  const KDL_WORD_REFS r = word_refs_record(w);
  const int h = typical_height(w);
  const int h2 = h - (h / 8 + 1);
  uint16_t mask = 0x7E00;
  for (KDL_BOX* x = w->boxes; x; x = x->next) {
    x->flags &= ~(BOX_DISPLACED | BOX_RULED);
    KDL_GUESS* first = x->guesses;
    int trusted = first ? 1 : 0;
    // A box whose first guess comes only from the object list, or that is free of rules, counts
    // only when its top is near the word's: within 3 rows for h = 32.
    if (first && (first->sources == GSRC_OBJECT_LIST || (x->flags & BOX_RULES_FREE)))
      trusted = x->top - w->top <= h / 16 + 1;
    bool marked = false;
    uint16_t cls = 0;
    if (first) {
      const uint16_t fc = cls_char_class(first->text[0]);
      marked = (fc & CHAR_ALNUM) != 0;
      const bool only_first = (w->flags & 0x200) && (fc & CHAR_DIGIT);
      for (KDL_GUESS* g = first; g; g = only_first ? nullptr : g->next) {
        const uint16_t c = word_text_class(x, g->text);
        // A skipped text adds nothing to the class, yet mark_displaced still runs on it to clear
        // its old state.
        if (g->text[0] != kSkipped) cls |= c;
        mark_displaced(r, c, x, g);
      }
    }
    const int xh = x->bottom - x->top;
    // A box needs both a top and a bottom class and no displaced mark, so this test must follow
    // the guess loop, where one displaced guess is enough to exclude the box.
    bool counts = trusted && !(xh < h2 && (cls & 0x4800)) && !(x->flags & BOX_DISPLACED) && (cls & 0x0600) &&
                  (cls & 0x3000);
    // One box that does not count, or a stacked one, clears own for the rest of the word, and
    // settle_copy then rejects no band.
    if (!counts || (x->flags & BOX_STACKED)) own = 0;
    if (!counts || cls == 0) continue;
    mask &= cls;
    const int p = word_effective_top(x, first->text);
    const int ph = x->bottom - p;
    take_top(B[POS_BAND_TOPS], p, ph);
    // Only an unambiguous class feeds the tall or x-height band; a box with both bits shows up in
    // the overall tops alone.
    if ((cls & 0x0600) == 0x0200) take_top(B[POS_BAND_TALL], p, ph);
    else if ((cls & 0x0600) == 0x0400) take_top(B[POS_BAND_XHEIGHT], p, ph);
    if (marked) take_top(B[POS_BAND_MARKED], p, ph);
    take_row(B[POS_BAND_BOTTOMS], x->bottom);
    B[POS_BAND_BOTTOMS].height = int16_t(std::min<int>(B[POS_BAND_BOTTOMS].height, ph));
    if ((cls & 0x3000) == 0x1000) {
      take_row(B[POS_BAND_BASE], x->bottom);
    } else if ((cls & 0x3000) == 0x2000) {
      take_row(B[POS_BAND_DESC], x->bottom);
      B[POS_BAND_DESC].height = int16_t(std::max<int>(B[POS_BAND_DESC].height, ph));
    }
  }
  const int usable = word_band_settle(mask, own, table);
  word_band_finish(table);
  return usable;
}

int word_band_settle(uint16_t mask, int own, KDL_BAND_TABLE* table) {
  KDL_POS_BAND* B = table->bands;
  // A tallest box of 36 rows gives thr = 5 and c = 4. With no samples both sides are skipped and
  // the result is 0.
  const int thr = (B[POS_BAND_TOPS].height + 4) / 8, c = thr - 1;
  int tops = 0, bottoms = 0;
  if (B[POS_BAND_TOPS].count) {
    const int s = B[POS_BAND_TOPS].high - B[POS_BAND_TOPS].low;
    int d = B[POS_BAND_TOPS].height - B[POS_BAND_BOTTOMS].height;
    // Boxes of like height whose tops still spread widely are treated as two levels. With thr = 5,
    // c = 4, a height difference of 2 and a spread of 8, d becomes 10, is cut to 8, and exceeds
    // thr.
    if (d <= c && s > thr) d = 2 * thr;
    d = std::min(d, s);
    const KDL_POS_BAND& m = B[POS_BAND_MARKED];
    const int s6 = m.high - m.low;
    if (d <= thr) {
      tops = settle_copy(table, uint16_t(mask & 0x0E00), 0x0200, POS_BAND_TOPS, POS_BAND_TALL, POS_BAND_XHEIGHT,
                         own, c, d);
    } else if (m.count && s6 >= m.height / 8 && s6 <= m.height / 2) {
      KDL_POS_BAND& x = B[POS_BAND_XHEIGHT];
      // The spread of letter and digit tops is large enough for two levels but at most half the
      // height, so its lowest top extends the x-height band and its highest the tall band, even if
      // a class had no sample.
      x.low = std::min(x.low, m.high);
      x.high = std::max(x.high, m.high);
      if (x.count < 1) x.count = 1;
      x.height = int16_t(std::max<int>(x.height, m.height - c));
      KDL_POS_BAND& t = B[POS_BAND_TALL];
      const int q = std::min(c / 4, 1);
      t.low = std::min(t.low, m.low);
      t.high = int16_t(std::max<int>(t.high, m.low + q));
      if (t.count < 1) t.count = 1;
      tops = 1;
    } else {
      settle_close(table, POS_BAND_TOPS, POS_BAND_TALL, POS_BAND_XHEIGHT, c);
      tops = 1;
    }
  }
  if (B[POS_BAND_BOTTOMS].count) {
    const int s = B[POS_BAND_BOTTOMS].high - B[POS_BAND_BOTTOMS].low;
    if (s <= thr) {
      bottoms = settle_copy(table, uint16_t(mask & 0x7000), 0x1000, POS_BAND_BOTTOMS, POS_BAND_BASE, POS_BAND_DESC,
                            own, c, s);
    } else {
      settle_close(table, POS_BAND_BOTTOMS, POS_BAND_BASE, POS_BAND_DESC, c);
      bottoms = 1;
    }
  }
  // The table is usable only when tops and bottoms were both settled; a tie in settle_copy on
  // either side makes this 0.
  return tops && bottoms;
}

void word_band_finish(KDL_BAND_TABLE* table) {
  KDL_POS_BAND* B = table->bands;
  for (int i = 0; i < POS_BANDS; i++) B[i].mid = int16_t((B[i].low + B[i].high) / 2);
  KDL_POS_BAND &b1 = B[POS_BAND_TALL], &b2 = B[POS_BAND_XHEIGHT], &b3 = B[POS_BAND_BASE], &b4 = B[POS_BAND_DESC];
  const int T = b2.count ? b2.mid : b1.mid;
  const int Bm = b3.count ? b3.mid : b4.mid;
  const int H = Bm - T;
  // Half the thickness of a made-up band, a sixteenth of the letter height: H = 40 gives 3, and it
  // is at least 1.
  const int e = std::max((H + 8) / 16, 1);
  auto made = [e](KDL_POS_BAND& b, int mid) {
    b.mid = int16_t(mid);
    b.count = 1;
    b.low = int16_t(mid - e);
    b.high = int16_t(mid + e);
  };
  // An empty band is placed a quarter of the letter height from its partner, the x-height band at
  // least 4 rows below the tall one. If both are empty, neither is made.
  if (!b1.count && b2.count) made(b1, b2.mid - H / 4);
  else if (!b2.count && b1.count) made(b2, b1.mid + std::max(H / 4, 4));
  if (!b3.count && b4.count) made(b3, b4.mid - H / 4);
  else if (!b4.count && b3.count) made(b4, b3.mid + H / 4);
  // Unless value 16 is 3, a band that touches its own middle, such as one of a single row, is
  // widened on both sides. With middles 10 rows apart, t is 12 / 4 = 3.
  if (eng_value_get(16) != 3) {
    auto spread = [](KDL_POS_BAND& b, int t) {
      if (b.high == b.mid || b.low == b.mid) {
        b.low = int16_t(b.mid - t);
        b.high = int16_t(b.mid + t);
      }
    };
    const int t = std::max((b2.mid - b1.mid + 2) / 4, 1);
    spread(b1, t);
    spread(b2, t);
    const int t2 = std::max((b4.mid - b3.mid + 2) / 4, 1);
    spread(b3, t2);
    spread(b4, t2);
  }
  const int G = B[POS_BAND_TOPS].height;
  const int u0 = (G + 4) / 8, u = std::max(u0, 2), v = std::min((G + 8) / 16, 1);
  // Half the baseline spread plus 1 serves as the least margin around the samples of each band, so
  // neighbouring bands may overlap when their samples lie close.
  const int c = b3.count > 1 ? (b3.high - b3.low) / 2 + 1 : 1;
  b1.band_top = 0;
  b1.band_bottom = int16_t(std::max((b2.low + b1.high) / 2, b1.high + c));
  b1.tolerance = int16_t(u);
  b2.band_top = int16_t(std::min((b2.mid + b1.mid + 1) / 2 - 1, b2.low - c));
  b2.band_bottom = int16_t(std::max(b2.mid + u0 + v, b2.high + c));
  b2.tolerance = int16_t(u);
  // An x-height band without a height takes about seven eighths of the tall one: 40 gives 40 - 5 =
  // 35.
  if (b2.height == 0) {
    const int x = b1.height ? b1.height : b1.count ? G : 0;
    if (x) b2.height = int16_t(x - (x + 4) / 8);
  }
  b3.band_top = int16_t(std::min(b3.low - u0, b3.low - c));
  b3.band_bottom = int16_t(std::max((b4.mid + b3.mid + 1) / 2, b3.high + c));
  b3.tolerance = int16_t(u);
  b4.band_top = int16_t(std::min((b4.mid + b3.mid + 1) / 2 - 1, b4.low - c));
  b4.band_bottom = int16_t(std::max(b4.mid + u0, b4.high + c));
  b4.tolerance = int16_t(u);
}

// Widens each band by one row per 200 units of distance and raises its tolerance to two and a
// quarter times: a distance of 1000 moves each limit by 5, and a tolerance of 4 becomes 9. It
// changes the table in place, so a second call widens it again.
void word_band_shift(KDL_BAND_TABLE* table, int32_t centre_distance) {
  const int q = centre_distance / 200;
  for (KDL_POS_BAND& b : table->bands) {
    b.band_top = int16_t(b.band_top - q);
    b.band_bottom = int16_t(std::min(32767, b.band_bottom + q));
    b.tolerance = int16_t(2 * b.tolerance + b.tolerance / 4);
  }
}
