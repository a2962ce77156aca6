// sizestats.cpp: size statistics of a run of words.
//
//   histograms:  hist_add, hist_free, quantile, peak, above
//   statistics:  word_size_stats (collect_runs, typical sizes, spacing,
//                wide runs), gap_levels
#include "recog/sizestats.h"

#include <core/mem.h>

#include "recog/cluster.h"
#include "recog/fragment.h"

namespace {

// Bins are kept in ascending order with one bin per value; the searches below rely on both.
struct Bin {
  Bin* next;
  int16_t value;
  uint16_t count;
};

// A histogram: a count, the largest value (-1 when empty), sorted bins.
struct Hist {
  uint32_t count = 0;
  // Only rises from -1, so a histogram holding nothing but negative gaps still reports -1.
  int32_t largest = -1;
  Bin* bins = nullptr;
  bool ok = true;  // every value found its bin
};

// Values are clamped to 16 bits. When no bin can be allocated the value is dropped and the total
// stays unchanged, so a nonzero count means at least one bin exists.
void hist_add(Hist* h, int value, uint32_t times = 1) {
  if (value < -32768) value = -32768;
  if (value > 32767) value = 32767;
  Bin** p = &h->bins;
  while (*p && (*p)->value < value) p = &(*p)->next;
  if (!*p || (*p)->value != value) {
    Bin* b = static_cast<Bin*>(mem_alloc(sizeof(Bin)));
    if (!b) {
      h->ok = false;
      return;
    }
    b->value = int16_t(value);
    b->count = 0;
    b->next = *p;
    *p = b;
  }
  // A bin stops at 65535 while the histogram's total goes on counting.
  const uint32_t c = (*p)->count + times;
  (*p)->count = uint16_t(c > 0xFFFF ? 0xFFFF : c);
  h->count += times;
  if (value > h->largest) h->largest = value;
}

void hist_free(Hist* h) {
  while (h->bins) {
    Bin* next = h->bins->next;
    mem_free(h->bins);
    h->bins = next;
  }
}

// The quantile bin up to `limit`: the first whose running sum passes
// n/2 + n/16 (n = count + 1), else the last before a value above the
// limit, else the last; null when there is none.
const Bin* quantile(const Hist* h, int limit) {
  // With 31 values n is 32 and the target 18, so the bin holding the 19th value is chosen, a
  // little past the median.
  const uint32_t n = h->count + 1, target = n / 2 + n / 16;
  uint32_t sum = 0;
  const Bin* last = nullptr;
  for (const Bin* b = h->bins; b; b = b->next) {
    if (b->value > limit) return last;
    sum += b->count;
    if (sum > target) return b;
    last = b;
  }
  return last;
}

// The largest count of a bin with its neighbours less than 2 away.
uint32_t peak(const Hist* h) {
  // Counts 3, 4 and 2 at values 10, 11 and 12 give 9, found at 11.
  uint32_t best = 0;
  for (const Bin* b = h->bins; b; b = b->next) {
    uint32_t s = 0;
    for (const Bin* o = h->bins; o; o = o->next)
      if (o->value - b->value < 2 && b->value - o->value < 2) s += o->count;
    if (s > best) best = s;
  }
  return best;
}

// Gaps larger than y.
uint32_t above(const Hist* h, int y) {
  uint32_t n = 0;
  for (const Bin* b = h->bins; b; b = b->next)
    if (b->value > y) n += b->count;
  return n;
}

const Bin* first_above(const Hist* h, int y) {
  for (const Bin* b = h->bins; b; b = b->next)
    if (b->value > y) return b;
  return nullptr;
}

const Bin* last_below(const Hist* h, int y) {
  const Bin* last = nullptr;
  for (const Bin* b = h->bins; b; b = b->next)
    if (b->value < y) last = b;
  return last;
}

inline int imax(int a, int b) { return a > b ? a : b; }
inline int imin(int a, int b) { return a < b ? a : b; }

struct Page {
  int x, y;          // resolution (y 1 when unknown)
  int small;         // small-object height
  int min_word_gap;  // x dpi / 58, or the minimum segment height
  int five_points;
  // Rounds to the nearest column; y must not be 0.
  int to_x(int rows) const { return (rows * x + y / 2) / y; }
};

// Sets the character gap, then the word gap with its upper and lower levels. It looks for the
// widest empty stretch of gap widths between a and c, then bounds the result by the type size. The
// histogram must not be empty.
void gap_levels(const Hist* gaps, const Page& pg, KDL_SIZE_STATS* s) {
  int min_gap = pg.min_word_gap;
  if (s->typical_height > pg.five_points) min_gap = rec_min_segment_height;
  const int hx = pg.to_x(s->typical_height), w = s->typical_width;
  const Bin* pb = quantile(gaps, gaps->largest / 2);
  const Bin* qb = quantile(gaps, hx / 2 - hx / 8);
  const int p = pb ? pb->value : 0, q = qb ? qb->value : 0;
  // The wider candidate p wins only if it fits in a typical width and is more than twice q: with
  // width 20, p 12 beats q 5 but not q 6.
  const int g = p <= w && p / 2 > q ? p : q;
  int a = g;
  if (s->spacing != SPACING_PROPORTIONAL && qb && qb->next && qb->next->value < 3 * g &&
      qb->next->value < hx / 2)
    a = qb->next->value;
  s->char_gap = int16_t(g);
  const int g2 = imax(g, (w + 3) / 6);
  // Gaps from L on are left out when the search's upper end b is chosen.
  int L = s->spacing != SPACING_PROPORTIONAL ? g2 / 2 + w : hx - hx / 4;
  L = imin(L, gaps->largest + 1);
  const Bin* below = last_below(gaps, L);
  int b = below ? below->value : L;
  if (s->spacing == SPACING_PROPORTIONAL) b = imin(b, 2 * g2 + g2 / 4 + 2);
  b = imax(b, hx / 16 + 1);
  int c = w + w / 8 - 1;
  const Bin* after_b = first_above(gaps, b);
  if (after_b && after_b->value < c) c = after_b->value;
  c = imin(c, 3 * g2);
  if (s->spacing != SPACING_PROPORTIONAL) c = imax(c, w + g2);
  // Keeps c no farther above b than b is above a; b is then pulled below c, so that each start has
  // at least one width to test.
  c = imin(c, 2 * b - a);
  a = imin(a, b);
  b = imin(b, c - 1);

  // The longest stretch of gap widths that no gap has.
  int best_len = -1, best_start = 0, prev_start = 0;
  uint32_t best_count = 0;
  bool found = false;
  // From each start, y advances while the number of wider gaps stays the same, meaning no gap has
  // the widths passed over. Gaps 2, 3 and 10 give a stretch from 3 to 10, if c allows. On equal
  // lengths the later stretch wins.
  for (int x = a; x <= b;) {
    const uint32_t ax = above(gaps, x);
    int y = x + 1;
    while (y < c && ax > 0 && above(gaps, y) == ax) y++;
    if (y - x >= best_len) {
      prev_start = best_start;
      best_start = x;
      best_count = ax;
      best_len = y - x;
      found = true;
    }
    x = y;
  }
  const int a_min = imax(a + a / 4, a + 1);
  int T = found ? best_start : a_min;
  uint32_t count = best_count;
  const uint32_t aa = above(gaps, a);
  // The stretch found would leave at most a quarter of the gaps above a as word gaps, so the
  // threshold is built from the character gap instead.
  if (aa / 4 > 2 && aa / 4 >= best_count) {
    T = g + imax(g / 2, 2);
    count = above(gaps, T);
    if (s->spacing != SPACING_PROPORTIONAL) T += T / 2;
  }
  const uint32_t n = count ? count : 1;
  // At about 16 or more gaps to each word gap, the threshold drops back to the best stretch before
  // the last one.
  if (T >= 2 * g && (gaps->count + n / 2) / n >= 16) T = prev_start;
  const Bin* half = quantile(gaps, w / 2);
  // The order of these bounds matters: the height cap can undo the first floor, and min_gap comes
  // last so that it holds in every case.
  T = imax(T, imax(half ? half->value + 2 : w / 4 + 1, a_min));
  T = imin(T, 2 * s->typical_height);
  T = imax(T, min_gap);
  s->word_gap = int16_t(T);
  // A word gap of 16 gives an upper level of 16 + 2 + 1 = 19.
  s->upper_word_gap = int16_t(T + (T + 4) / 8 + 1);
  int lo = imax(imax(3 * T / 4, (w + 2) / 4), g);
  lo = imin(lo, T - 1);
  const uint32_t N = above(gaps, T);
  // The lower level goes down until about an eighth more gaps would count as word gaps, and at
  // least one more: 20 gaps ask for 23.
  const uint32_t want = N + (N + 4) / 8 > N + 1 ? N + (N + 4) / 8 : N + 1;
  int y = T;
  while (y > lo && above(gaps, y) < want) y--;
  int lower = T == min_gap ? min_gap - 1 : imax(y, lo + 1);
  const Bin* up = first_above(gaps, T);
  const Bin* down = last_below(gaps, T);
  // When the nearest wider gap is much farther off than the nearest narrower one, the lower level
  // is put above word_gap itself: threshold 10 gives 12.
  if (up && down && (up->value - T) - (T - down->value) >= min_gap) lower = T + 2;
  s->lower_word_gap = int16_t(lower);
}

}  // namespace

// Joins overlapping fragments into runs and derives sizes and spacing from them. The range
// includes last. The output is also an input: fields that cannot be measured keep the caller's
// values, and without a usable starting cluster nothing is written.
void word_size_stats(const KDL_CLUSTER* first, const KDL_CLUSTER* last, KDL_SIZE_STATS* out) {
  const KDL_CLUSTER* c = first;
  for (; c; c = c == last ? nullptr : c->next)
    if (c->fragments && !(c->flags & 0x8000)) break;
  if (!c) return;
  Page pg;
  pg.x = rec_page_res.x_dpi;
  pg.y = rec_page_res.y_dpi ? rec_page_res.y_dpi : 1;
  pg.small = rec_small_object_height;
  pg.min_word_gap = pg.x / 58;
  pg.five_points = 5 * rec_page_res.y_dpi / 72;

  Hist gaps, pitch, widths, heights;
  const KDL_FRAGMENT* f0 = c->fragments;
  // The run starts as the first fragment, which the loop then meets again. Its overlap with itself
  // is its full width, so it merges and adds no gap.
  int rl = f0->box.left, rr = f0->box.right, rt = f0->box.top, rb = f0->box.bottom;
  int rw = rr - rl, rh = rb - rt;
  KDL_SIZE_STATS s = *out;
  s.typical_width = int16_t(rw);
  for (; c; c = c == last ? nullptr : c->next) {
    for (const KDL_FRAGMENT* g = c->fragments; g; g = g->next) {
      const int gl = g->box.left, gr = g->box.right, gt = g->box.top, gb = g->box.bottom;
      const int gw = gr - gl, gh = gb - gt;
      const int gap = gl - rr;
      // An overlap below three eighths of the narrower width still separates two runs: for widths
      // 16 and 24 the limit is 6, so 5 columns separate and 6 join.
      const int m = imin(rw, gw), t = m / 4 + m / 8;
      if (gap > 0 && gh < pg.small && rh < pg.small && 4 * gh > gw) rh = gh;
      if (gap > 0 || -gap < t) {
        hist_add(&gaps, gap);
        // Small objects add to the gaps but not to pitch, widths or heights.
        if (rh >= pg.small) {
          hist_add(&pitch, ((gl + gr) - (rl + rr)) / 2);
          hist_add(&widths, rw);
          hist_add(&heights, rh);
        }
        rl = gl, rr = gr, rt = gt, rb = gb, rw = gw, rh = gh;
      } else {
        rr = imax(rr, gr);
        rt = imin(rt, gt);
        rb = imax(rb, gb);
        rw = rr - rl;
        rh = rb - rt;
      }
    }
  }
  // A run is recorded only when the next one begins, so the last has to be added here.
  if (rh >= pg.small) {
    hist_add(&widths, rw);
    hist_add(&heights, rh);
  }
  if (heights.count) s.typical_height = quantile(&heights, 32767)->value;
  const int hx = pg.to_x(s.typical_height);
  if (widths.count) {
    const Bin* wb = quantile(&widths, hx);
    if (wb) {
      s.typical_width = wb->value;
      // A typical width of at most half the height gives way to the next wider one found.
      if (wb->value <= hx / 2 && wb->next) s.typical_width = wb->next->value;
    }
  }
  // Fixed pitch shows as a sharper peak of centre distances than of gaps.
  uint32_t negative = 0;
  for (const Bin* b = gaps.bins; b && b->value < 0; b = b->next) negative += b->count;
  // When over a quarter of the gaps are overlaps, fixed pitch needs a clearer lead.
  const int margin = negative * 4 > gaps.count ? 6 : 1;
  const int d = pitch.count && gaps.count ? int(peak(&pitch)) - int(peak(&gaps)) : 0;
  s.spacing = int16_t(d > margin ? SPACING_FIXED : d < -2 ? SPACING_PROPORTIONAL : SPACING_UNDECIDED);
  // Many wide runs (touching characters): zero gaps for the joins they hide.
  const int limit = (3 * s.typical_height * pg.x + pg.y) / (2 * pg.y);
  if (limit > 0 && widths.count) {
    uint32_t wide = 0;
    int64_t total = 0;
    for (const Bin* b = widths.bins; b; b = b->next)
      if (b->value >= limit) wide += b->count, total += int64_t(b->value) * b->count;
    // Adds one zero gap per limit of width, if at least a quarter of the runs are wide: two runs
    // of 45 with limit 30 add three.
    if (wide * 4 >= widths.count && total / limit > 0) hist_add(&gaps, 0, uint32_t(total / limit));
  }
  if (gaps.count) gap_levels(&gaps, pg, &s);
  *out = s;
  hist_free(&gaps);
  hist_free(&pitch);
  hist_free(&widths);
  hist_free(&heights);
}
