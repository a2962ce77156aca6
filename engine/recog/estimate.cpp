// estimate.cpp: line estimates.
//
//   pools:     est_pools_init, est_new, est_destroy, est_entry_alloc
//   page:      est_page_setup
//   reading:   est_project, est_class_at (find_entry), est_top_class,
//              est_bottom_class, est_height_unit
//   learning:  est_classify_box, est_merge (place, merge_entry, learn_pair,
//              establish, consolidate), est_update, est_learn_gaps,
//              est_learn_slant
#include "recog/estimate.h"

#include <core/errors.h>
#include <core/mem.h>
#include <core/recparams.h>

#include <cstdlib>
#include <cstring>

#include "recog/box.h"
#include "recog/cluster.h"
#include "recog/confidence.h"
#include "recog/guess.h"
#include "recog/lang.h"
#include "recog/line.h"

// The starting values are those est_page_setup computes for 300 x 300 dpi.
KDL_EST_PAGE est_page = {300, 300, 90, 150, 1200, 4};
// line_pending_above may stay null: est_learn_gaps tests it before calling, and without it no gap
// is held back.
KDL_EST_HOOKS est_hooks = {nullptr, cls_score_confidence_step};

namespace {

// Both are 0 until est_pools_init has run; est_new and est_entry_alloc then return null instead of
// allocating.
int pool_estimate, pool_entry;

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

// a / b rounded to nearest, halves away from zero (b != 0).
int64_t div_round(int64_t a, int64_t b) {
  // Works on magnitudes and puts the sign back at the end: -7 / 2 becomes (7 + 1) / 2 = 4, so -4.
  const bool neg = (a < 0) != (b < 0);
  const int64_t ua = a < 0 ? -a : a, ub = b < 0 ? -b : b;
  const int64_t q = (ua + ub / 2) / ub;
  return neg ? -q : q;
}

KDL_ESTENTRY* entry_new(int16_t value, int16_t start, int16_t end, uint16_t confidence,
                        uint16_t count) {
  KDL_ESTENTRY* n = est_entry_alloc();
  if (!n) return nullptr;
  n->value = value;
  // sum stays value times count, so that a later merge can add to it and divide by the new count.
  n->sum = int32_t(value) * count;
  n->start = start;
  n->end = end;
  n->confidence = confidence;
  n->count = count;
  return n;
}

void entry_free(KDL_ESTENTRY* n) {
  if (n) mem_pool_free(pool_entry, n);
}

void list_free(KDL_ESTENTRY* n) {
  while (n) {
    KDL_ESTENTRY* next = n->next;
    entry_free(n);
    n = next;
  }
}

int16_t clamp16(int64_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// A's value carried to column c (kind 4: never moved).
int32_t value_at(const KDL_ESTIMATE* e, int kind, const KDL_ESTENTRY* a, int32_t c) {
  // An entry's value is the one at its start column, so the distance is counted from there. A gap
  // is a width, not a row, and the tilt of the line does not change it.
  return kind == EST_GAP ? a->value : est_project(e, a->value, c - a->start);
}

// The entry that answers column c, and whether c lies inside it.
const KDL_ESTENTRY* find_entry(const KDL_ESTENTRY* list, int32_t c) {
  const KDL_ESTENTRY* prev = nullptr;
  const KDL_ESTENTRY* e = list;
  // Relies on the list being ordered by column. The loop stops at the first entry that ends at c
  // or later, with prev the one before it.
  while (e && e->end < c) {
    prev = e;
    e = e->next;
  }
  // Past the last entry the last one answers; an empty list gives null.
  if (!e) return prev;
  // This also returns the first entry for a column left of it, so callers that care whether c is
  // covered test the range themselves.
  if (!prev || c >= e->start) return e;
  // In the gap between prev and e.
  if (prev->confidence != e->confidence) return prev->confidence > e->confidence ? prev : e;
  // With equal confidence the nearer entry wins and a tie goes to the right one: between an end at
  // 100 and a start at 200, column 140 takes prev and 150 takes e.
  return c - prev->end < e->start - c ? prev : e;
}

// One difference of the height unit: first(list a) - first(list b).
int32_t unit_difference(const KDL_ESTIMATE* e, int a, int b, bool* ok) {
  const KDL_ESTENTRY* x = e->lists[a];
  const KDL_ESTENTRY* y = e->lists[b];
  *ok = false;
  if (!x || !y) return 0;
  int32_t yv = y->value;
  // Values taken far apart differ by the tilt as well as by the height. Without a known skew the
  // pair is refused (ok stays false); otherwise y is first carried to x's start column.
  if (iabs(int32_t(x->start) - y->start) >= est_page.merge_distance) {
    if (e->level == 0) return 0;
    yv = est_project(e, y->value, x->start - y->start);
  }
  *ok = true;
  return x->value - yv;
}

bool compatible(const KDL_ESTIMATE* e, int kind, const KDL_ESTENTRY* a, const KDL_ESTENTRY* n) {
  // Entry a is carried to n's start before comparing, so a known skew does not count as a
  // difference.
  const int32_t dv = iabs(value_at(e, kind, a, n->start) - n->value);
  if (dv < 2) return true;
  const int32_t dist = iabs(int32_t(n->start) - a->start);
  // dv is at least 2 here, so the division is defined. With steepest 4 and a height unit of 96, a
  // difference of 10 over 100 columns passes (100 / 10 > 4 and 10 < 12), while 12 fails the second
  // test.
  return dist / dv > est_page.steepest && dv < est_height_unit(e) / 8;
}

void learn_pair(KDL_ESTIMATE* e, const KDL_ESTENTRY* a, const KDL_ESTENTRY* b) {
  int32_t dx = b->start - a->start, dy = b->value - a->value;
  // Turns the pair so that it runs left to right; run_sum then grows with every pair while
  // rise_sum keeps the sign of the tilt.
  if (dx < 0) dx = -dx, dy = -dy;
  // Over a short run, one row of error would change the slope too much.
  if (dx <= est_page.pair_distance) return;
  e->run_sum += dx;
  e->rise_sum += dy;
  e->pair_count++;
  // The slope is columns per row, not rows per column: a run of 600 with a rise of 4 gives 150. A
  // zero rise has no such quotient and takes EST_SLOPE_LEVEL.
  int64_t s = e->rise_sum == 0 ? int64_t(EST_SLOPE_LEVEL) : div_round(e->run_sum, e->rise_sum);
  if (s > 32767) s = 32767;
  if (s < -32767) s = -32767;
  // est_project divides by the slope, so 0 must never be stored. Slopes steeper than the page
  // allows are flattened too: with steepest 4, -3 becomes -4.
  if (s == 0) s = est_page.steepest;
  else if (s > -est_page.steepest && s < est_page.steepest) s = s < 0 ? -est_page.steepest : est_page.steepest;
  e->slope = int32_t(s);
  // The level follows the total run learned so far, so several medium pairs can establish a skew
  // together.
  e->level = e->run_sum >= est_page.skew_length ? EST_LEVEL_ESTABLISHED : EST_LEVEL_TENTATIVE;
}

// Merges entry b into a (b itself stays the caller's).
void merge_entry(KDL_ESTIMATE* e, int kind, KDL_ESTENTRY* a, const KDL_ESTENTRY* b) {
  // Only base entries teach the slope, and this must come before a's start and value change. It
  // may raise e->level, so the branches below already use the new level and slope.
  if (kind == EST_BASE) learn_pair(e, a, b);
  // The next lines may move a->start, while the tests further down need to know which entry began
  // further left.
  const int16_t a_start = a->start;
  if (b->start < a->start) a->start = b->start;
  if (b->end > a->end) a->end = b->end;
  if (kind == EST_GAP) {
    // A running mean with the fraction cut off: gaps of 10 and 13 give 23 / 2 = 11.
    a->count++;
    a->sum += b->value;
    if (b->value != a->value) a->value = int16_t(a->sum / a->count);
  } else if (e->level < 3) {
    // Below level 3 the slope is not used to average entries at different columns. The leftmost
    // entry's value is kept, so it still belongs to the start column, and sum is rebuilt to match.
    if (b->start < a_start) a->value = b->value;
    a->count++;
    a->sum = int32_t(a->count) * a->value;
  } else if (a->count < 255) {
    int32_t bv = b->value;
    // Both values must refer to the leftmost start before they are averaged. With slope 100, take
    // a at column 300 with value 52, count 2 and sum 104, and b at column 100 with value 50. Entry
    // a moves to 50, its sum falls by 2 * 2 to 100, and adding b gives 150 / 3 = 50.
    if (b->start < a_start) {
      const int32_t moved = est_project(e, a->value, b->start - a_start);
      a->sum += int32_t(a->count) * (moved - a->value);
      a->value = clamp16(moved);
    } else {
      bv = est_project(e, b->value, a_start - b->start);
    }
    a->sum += bv;
    a->count++;
    a->value = clamp16(a->sum / a->count);
  }
  if (b->confidence > a->confidence) a->confidence = b->confidence;
  // More than two observations that were merged count as confidence 3, even if each was weaker.
  if (a->count > 2 && a->confidence < 3) a->confidence = 3;
}

// Ends are inclusive, so sharing one column is enough. A null entry overlaps nothing, which lets
// place pass a missing neighbour.
bool overlaps(const KDL_ESTENTRY* a, const KDL_ESTENTRY* n) {
  return a && n->start <= a->end && n->end >= a->start;
}

int32_t distance(const KDL_ESTENTRY* a, const KDL_ESTENTRY* n) {
  if (n->end < a->start) return a->start - n->end;
  if (n->start > a->end) return n->start - a->end;
  return 0;
}

// Links a copy of n into the list at entry at (before or after it by
// start column), or merges n into it.
void insert_at(KDL_ESTIMATE* e, int kind, KDL_ESTENTRY* at, const KDL_ESTENTRY* n) {
  // Agreement alone is not enough while the skew is unknown: the starts must also be close or the
  // values nearly equal. Otherwise the entry is kept apart, where establish can later derive a
  // slope from it.
  if (compatible(e, kind, at, n) &&
      (e->level >= 2 || iabs(int32_t(n->start) - at->start) < est_page.merge_distance ||
       iabs(int32_t(n->value) - at->value) < 2)) {
    merge_entry(e, kind, at, n);
    return;
  }
  // n still belongs to the caller, which destroys it later, so the list gets its own copy. If the
  // pool is exhausted the observation is dropped.
  KDL_ESTENTRY* c = est_entry_alloc();
  if (!c) return;
  *c = *n;
  if (n->start < at->start) {
    // Walks the links rather than the entries, so inserting ahead of the list's head needs no
    // special case. It requires at to be in this list.
    KDL_ESTENTRY** link = &e->lists[kind];
    while (*link != at) link = &(*link)->next;
    c->next = at;
    *link = c;
  } else {
    c->next = at->next;
    at->next = c;
  }
}

void place(KDL_ESTIMATE* e, int kind, const KDL_ESTENTRY* n) {
  KDL_ESTENTRY* a = e->lists[kind];
  if (!a) {
    KDL_ESTENTRY* c = est_entry_alloc();
    if (!c) return;
    *c = *n;
    // The copied link points into the caller's list and must not be kept.
    c->next = nullptr;
    e->lists[kind] = c;
    return;
  }
  while (a->next && a->next->end < n->start) a = a->next;
  // The walk above has passed every entry ending before n except the last of them, so a and b are
  // the only candidates.
  KDL_ESTENTRY* b = a->next;
  const bool covers = a->start <= n->start && n->end <= a->end;
  const bool oa = overlaps(a, n), ob = overlaps(b, n);
  KDL_ESTENTRY* at;
  // Overlap in columns decides first, then agreement in value, preferring a, and distance last.
  // The tests after !b may use b because it cannot be null there.
  if (covers || (oa && !ob)) at = a;
  else if (ob && !oa) at = b;
  else if (compatible(e, kind, a, n) || !b) at = a;
  else if (compatible(e, kind, b, n)) at = b;
  else at = distance(a, n) < distance(b, n) ? a : b;
  insert_at(e, kind, at, n);
}

// Merges every entry after the first of each list into the first.
void collapse(KDL_ESTIMATE* e) {
  for (int k = 0; k < EST_KINDS; k++) {
    KDL_ESTENTRY* f = e->lists[k];
    if (!f) continue;
    while (f->next) {
      KDL_ESTENTRY* n = f->next;
      // Unlinked before the merge and freed after it, so the list never points at a freed entry.
      f->next = n->next;
      n->next = nullptr;
      // Merges whether or not the entries agree. For base entries it also runs learn_pair, which
      // adds to the sums establish has just set.
      merge_entry(e, k, f, n);
      entry_free(n);
    }
  }
}

void establish(KDL_ESTIMATE* e) {
  const KDL_ESTENTRY* f = e->lists[EST_BASE];
  // A trial slope needs at least two base entries, and an established skew is left alone.
  if (e->level >= 3 || !f || !f->next) return;
  int64_t trial = 0;
  int64_t total = 0;
  const int32_t eighth = est_height_unit(e) / 8;
  for (const KDL_ESTENTRY* n = f->next; n; n = n->next) {
    if (n == f->next) {
      const int32_t dv = f->value - n->value;
      // The first two entries give the trial slope: starts 100 and 700 with values 50 and 54 make
      // -600 / -4 = 150.
      trial = dv == 0 ? int64_t(EST_SLOPE_LEVEL) : div_round(int32_t(f->start) - n->start, dv);
      if (trial == 0) trial = EST_SLOPE_LEVEL;
    }
    // A throwaway estimate with no entries, whose only use is to let est_project apply the trial
    // slope; e stays untouched until every entry has passed.
    KDL_ESTIMATE probe{};
    probe.level = EST_LEVEL_TENTATIVE;
    probe.slope = int32_t(trial);
    const int32_t at_f = est_project(&probe, n->value, f->start - n->start);
    // One entry that misses the first by more than an eighth of the height unit, once carried to
    // its column, rejects the whole trial.
    if (iabs(at_f - f->value) > eighth) return;
    total += n->start - f->start;
  }
  if ((total < 0 ? -total : total) < est_page.pair_distance) return;
  // The sums are set to the ratio trial to 1, so later pairs can be added: 150 / 1 followed by a
  // pair of 600 / 4 gives 750 / 5, still 150.
  e->run_sum = int32_t(trial);
  e->rise_sum = 1;
  e->slope = int32_t(trial);
  e->level = e->run_sum >= est_page.skew_length ? EST_LEVEL_ESTABLISHED : EST_LEVEL_TENTATIVE;
  collapse(e);
}

void merge_compatible_neighbours(KDL_ESTIMATE* e) {
  if (e->level < 3) return;
  for (int k = 0; k < EST_KINDS; k++) {
    KDL_ESTENTRY* a = e->lists[k];
    while (a && a->next) {
      KDL_ESTENTRY* n = a->next;
      // a advances only when its neighbour does not fit. After a merge its value and range have
      // changed, so it is tested again against the new neighbour.
      if (!compatible(e, k, a, n)) {
        a = n;
        continue;
      }
      a->next = n->next;
      n->next = nullptr;
      merge_entry(e, k, a, n);
      entry_free(n);
    }
  }
}

// After the level rose: entries merged, and the lines of the cluster's
// region that know no skew take this one as tentative. Only the lines the
// region lists: the cluster's own line may be one not placed yet, and an
// estimate would make it look placed.
void consolidate(KDL_CLUSTER* cluster, KDL_ESTIMATE* e) {
  merge_compatible_neighbours(e);
  // Without a cluster there is no region to reach, and only e's own entries are merged.
  KDL_LINE** head = cluster ? line_region_head(cluster->region) : nullptr;
  for (KDL_LINE* l = head ? *head : nullptr; l; l = l->next) {
    if (l->estimate == e) continue;
    if (l->estimate && l->estimate->level >= 2) continue;
    // A line without an estimate gets an empty one to carry the slope; if that fails, the line is
    // skipped.
    if (!l->estimate && !(l->estimate = est_new())) continue;
    l->estimate->level = EST_LEVEL_TENTATIVE;
    // Only level and slope are handed over, not the sums, so the first long pair learned on that
    // line recomputes the slope from the line's own measurements.
    l->estimate->slope = e->slope;
    merge_compatible_neighbours(l->estimate);
  }
}

// Entries and box are left alone; only what learn_pair maintains is copied.
void copy_skew(KDL_ESTIMATE* to, const KDL_ESTIMATE* from) {
  to->run_sum = from->run_sum;
  to->rise_sum = from->rise_sum;
  to->slope = from->slope;
  to->level = from->level;
  to->pair_count = from->pair_count;
}

// The line's estimate carried to the column: one entry a list.
KDL_ESTIMATE* projected(const KDL_ESTIMATE* src, int16_t column) {
  KDL_ESTIMATE* p = est_new();
  if (!p) return nullptr;
  copy_skew(p, src);
  p->box = src->box;
  for (int k = 0; k < EST_KINDS; k++) {
    const KDL_ESTENTRY* f = find_entry(src->lists[k], column);
    if (!f) continue;
    KDL_ESTENTRY* n = est_entry_alloc();
    if (!n) continue;
    // The value is recomputed for the new start column, so the copy keeps the rule that value
    // belongs to start.
    n->value = clamp16(value_at(src, k, f, column));
    n->start = column;
    n->end = f->end > column ? f->end : column;
    n->count = f->count;
    n->sum = int32_t(n->count) * n->value;
    n->confidence = f->confidence;
    // Without an established skew, an entry carried further than merge_distance is worth no more
    // than the level. At level 0 its confidence becomes 0, and est_update does not take it over.
    if (src->level < 3 && iabs(int32_t(column) - f->start) > est_page.merge_distance) {
      if (n->confidence > src->level) n->confidence = src->level;
    } else if ((column < f->start - 2 * est_page.x_dpi || column > f->end + 2 * est_page.x_dpi) &&
               n->confidence > 2) {
      // More than two inches outside the entry's own range (600 columns at 300 dpi), a confidence
      // above 2 is cut to 2.
      n->confidence = 2;
    }
    p->lists[k] = n;
  }
  return p;
}

// With no classified box to go by, the cluster's own edges serve as upper and lower lines at
// confidence 1, below the 2 that est_classify_box gives at least. The caller owns the result.
KDL_ESTIMATE* default_estimate(const KDL_CLUSTER* c) {
  KDL_ESTIMATE* e = est_new();
  if (!e) return nullptr;
  e->box = {c->top, c->bottom, c->left, c->right};
  e->lists[EST_LOWER] = entry_new(c->bottom, c->left, c->right, 1, 1);
  e->lists[EST_UPPER] = entry_new(c->top, c->left, c->right, 1, 1);
  return e;
}

// A box over both boxes (the empty box is the neutral one).
void widen(KDL_BBOX* b, int16_t top, int16_t bottom, int16_t left, int16_t right) {
  if (top < b->top) b->top = top;
  if (bottom > b->bottom) b->bottom = bottom;
  if (left < b->left) b->left = left;
  if (right > b->right) b->right = right;
}

// The first class other than none is taken, a later class can replace mid, and tall wins wherever
// it occurs. With the top values, 0x800, 0x400, 0x200 goes none, mid, tall and gives 0x200. An
// empty text gives none.
uint16_t class_walk(const uint8_t* text, uint16_t mask, uint16_t none, uint16_t mid, uint16_t tall) {
  uint16_t cur = none;
  for (int i = 0; i < GUESS_TEXT_MAX && text[i]; i++) {
    const uint16_t k = cls_guess_class(text[i]) & mask;
    if (cur == none && k != cur) {
      cur = k;
    } else if (cur == mid && k != none && k != mid) {
      cur = k;
    } else if (k == tall) {
      return tall;
    }
  }
  return cur;
}

}  // namespace

// ---- pools ----

int est_pools_init(void) {
  pool_estimate = mem_pool_create("estimate", MEM_CAT_RECOGNITION, 1, sizeof(KDL_ESTIMATE), 50, nullptr);
  pool_entry = mem_pool_create("estentry", MEM_CAT_RECOGNITION, 1, sizeof(KDL_ESTENTRY), 50, nullptr);
  // A pool number of 0 means the pool could not be made; both are needed.
  return pool_estimate && pool_entry ? KDL_OK : KDL_ERR_NOMEM;
}

KDL_ESTIMATE* est_new(void) {
  auto* e = static_cast<KDL_ESTIMATE*>(pool_estimate ? mem_pool_alloc(pool_estimate) : nullptr);
  if (!e) return nullptr;
  std::memset(e, 0, sizeof *e);
  // An inside-out box, so the first widen replaces its edges with those of the real box.
  e->box = {0x7FFF, 0, 0x7FFF, 0};
  // A non-zero slope from the start, so raising the level can never make est_project divide by 0.
  e->slope = EST_SLOPE_LEVEL;
  return e;
}

// The estimate owns its entries; one that must survive has to be unlinked first, as est_update
// does.
void est_destroy(KDL_ESTIMATE* e) {
  if (!e) return;
  for (KDL_ESTENTRY* l : e->lists) list_free(l);
  mem_pool_free(pool_estimate, e);
}

KDL_ESTENTRY* est_entry_alloc(void) {
  auto* n = static_cast<KDL_ESTENTRY*>(pool_entry ? mem_pool_alloc(pool_entry) : nullptr);
  // Zeroing also clears next, so a fresh entry is a complete list of one.
  if (n) std::memset(n, 0, sizeof *n);
  return n;
}

// ---- page ----

void est_page_setup(void) {
  // An unset resolution becomes 1, because both values serve as divisors, here and in
  // est_learn_gaps.
  const int32_t x = recog_resolution.x_dpi ? recog_resolution.x_dpi : 1;
  const int32_t y = recog_resolution.y_dpi ? recog_resolution.y_dpi : 1;
  est_page.x_dpi = x;
  est_page.y_dpi = y;
  // Lengths in columns: three tenths, half and four times an inch, which is 90, 150 and 1200 at
  // 300 dpi.
  est_page.merge_distance = 3 * x / 10;
  est_page.pair_distance = x / 2;
  est_page.skew_length = 4 * x;
  // 4 y / x is 0 when y < x / 4; a slope raised to it would then divide
  // every projection by 0.
  est_page.steepest = 4 * y / x;
  // With x = 600 and y = 100 the quotient is 400 / 600 = 0 and is raised to 1.
  if (est_page.steepest < 1) est_page.steepest = 1;
}

// ---- reading ----

int32_t est_project(const KDL_ESTIMATE* e, int32_t v, int32_t d) {
  if (!e || e->level == 0) return v;
  const int64_t s = e->slope;
  // Half the slope, pushed in the direction of d, makes the division round to nearest. With slope
  // -150 and d = 200, (200 + 75) / -150 = -1, so the value drops by one row.
  int64_t h = (s < 0 ? -s : s) / 2;
  if (d < 0) h = -h;
  return int32_t(v + (int64_t(d) + h) / s);
}

int32_t est_class_at(int kind, const KDL_ESTIMATE* e, int16_t column, uint16_t* confidence) {
  // Cleared first, so a null estimate, a bad kind or an empty list returns 0 with confidence 0,
  // unlike a real value of 0.
  if (confidence) *confidence = 0;
  if (!e || kind < 0 || kind >= EST_KINDS) return 0;
  const KDL_ESTENTRY* f = find_entry(e->lists[kind], column);
  if (!f) return 0;
  if (confidence) {
    uint16_t c = f->confidence;
    // Outside the entry the value is extrapolated, so its confidence is cut to 2 at most.
    if ((column < f->start || column > f->end) && c > 2) c = 2;
    *confidence = c;
  }
  return value_at(e, kind, f, column);
}

// In the top classes 0x200 outranks 0x400, and in the bottom classes 0x2000 outranks 0x1000: one
// character of the stronger class decides for the whole text.
uint16_t est_top_class(const uint8_t* text) { return class_walk(text, 0x0E00, 0x800, 0x400, 0x200); }
uint16_t est_bottom_class(const uint8_t* text) { return class_walk(text, 0x7000, 0x4000, 0x1000, 0x2000); }

// Tries the pairs of lists in order of preference and scales those that span another height to the
// same unit. The + 1 counts both edge rows: lower 139 and middle 100 give 40 * 3 / 4 = 30. A
// result of 0 falls through to the next pair.
int32_t est_height_unit(const KDL_ESTIMATE* e) {
  bool ok;
  int32_t d = unit_difference(e, EST_BASE, EST_MIDDLE, &ok);
  if (ok && d + 1 != 0) return d + 1;
  d = unit_difference(e, EST_LOWER, EST_MIDDLE, &ok);
  if (ok && (d + 1) * 3 / 4 != 0) return (d + 1) * 3 / 4;
  d = unit_difference(e, EST_LOWER, EST_UPPER, &ok);
  if (ok && d + 1 != 0) return d + 1;
  d = unit_difference(e, EST_BASE, EST_UPPER, &ok);
  if (ok && (d + 1) * 5 / 4 != 0) return (d + 1) * 5 / 4;
  // With no usable pair the box must do. A tilted line makes its box taller, so the rise over its
  // width is taken off: rows 100..160, width 600 and slope 150 give (160 - 104) * 3 / 4 = 42.
  const int32_t p = est_project(e, 0, e->box.right - e->box.left);
  return (e->box.bottom - (e->box.top + iabs(p))) * 3 / 4;
}

// ---- learning ----

int est_classify_box(const KDL_BOX* box, KDL_ESTIMATE** out) {
  *out = nullptr;
  // The box is refused outright without guesses or with flag 0x800, and below if even one guess
  // has a state bit of 0x6.
  if (!box || !box->guesses || (box->flags & 0x800)) return 0;
  for (const KDL_GUESS* g = box->guesses; g; g = g->next)
    if (g->state & 0x6) return 0;
  const KDL_GUESS* best = box->guesses;
  uint16_t top = est_top_class(best->text), bottom = est_bottom_class(best->text);
  // Every guess must agree with the first on a class. A disagreement sets it to 0, which matches
  // no case below, so that edge teaches nothing while the other may still count.
  for (const KDL_GUESS* g = best->next; g; g = g->next) {
    if (est_top_class(g->text) != top) top = 0;
    if (est_bottom_class(g->text) != bottom) bottom = 0;
  }
  // The first guess's score sets the confidence: 4000 and up gives 4, 3000 and up gives 3,
  // anything less 2.
  const uint16_t conf = best->score >= 4000 ? 4 : best->score >= 3000 ? 3 : 2;
  KDL_ESTIMATE* e = est_new();
  if (!e) return 0;
  auto add = [&](int kind, int16_t v) { e->lists[kind] = entry_new(v, box->left, box->right, conf, 1); };
  if (top == 0x400) add(EST_MIDDLE, box->top);
  else if (top == 0x200) add(EST_UPPER, box->top);
  if (bottom == 0x1000) add(EST_BASE, box->bottom);
  else if (bottom == 0x2000) add(EST_LOWER, box->bottom);
  e->box = {box->top, box->bottom, box->left, box->right};
  // An estimate without a single entry is of no use and is destroyed. When 1 is returned, the
  // caller owns *out.
  for (const KDL_ESTENTRY* l : e->lists)
    if (l) {
      *out = e;
      return 1;
    }
  est_destroy(e);
  return 0;
}

void est_merge(KDL_CLUSTER* cluster, const KDL_BOX* box, KDL_ESTIMATE* e) {
  if (!e) return;
  KDL_ESTIMATE* one;
  // A box that cannot be classified changes nothing, not even e's box.
  if (!est_classify_box(box, &one)) return;
  // Remembered because place and establish may both raise the level, and only a rise calls for
  // consolidate.
  const uint16_t level = e->level;
  widen(&e->box, box->top, box->bottom, box->left, box->right);
  // place copies or merges the entries and never takes them over, so one can be destroyed whole at
  // the end.
  for (int k = 0; k < EST_KINDS; k++)
    if (one->lists[k]) place(e, k, one->lists[k]);
  if (e->level < 3) establish(e);
  if (e->level > level) consolidate(cluster, e);
  est_destroy(one);
}

int est_update(KDL_ESTIMATE** out, KDL_CLUSTER* cluster, int16_t column) {
  *out = nullptr;
  KDL_ESTIMATE* proj = nullptr;
  // Works on a copy carried to the column, so choosing between old and new entries below does not
  // alter the line's own lists.
  if (cluster->line && cluster->line->estimate) proj = projected(cluster->line->estimate, column);
  KDL_ESTIMATE* made = nullptr;
  const KDL_BOX* b = cluster->boxes;
  // The first box that can be classified founds the new estimate; the boxes after it are merged in
  // further down.
  for (; b; b = b->next)
    if (est_classify_box(b, &made)) break;
  if (!made) {
    *out = proj ? proj : default_estimate(cluster);
    return *out ? 1 : 0;
  }
  // Copied before the merging, so the boxes are compared with the line's slope, and consolidate
  // runs only if the level rises beyond the line's.
  if (proj) copy_skew(made, proj);
  for (b = b->next; b; b = b->next) est_merge(cluster, b, made);
  if (cluster->flags & CLU_ACCEPTED)
    for (KDL_ESTENTRY* l : made->lists)
      if (l && l->confidence < 3) l->confidence = 3;
  if (proj) {
    bool agree = true;
    // Only kinds present on both sides are compared; one that does not fit is enough to call the
    // two estimates in disagreement.
    for (int k = 0; k < EST_KINDS && agree; k++)
      if (made->lists[k] && proj->lists[k]) agree = compatible(proj, k, proj->lists[k], made->lists[k]);
    if (agree) {
      for (int k = 0; k < EST_KINDS; k++) {
        KDL_ESTENTRY* p = proj->lists[k];
        if (!p || p->confidence == 0) continue;
        KDL_ESTENTRY* m = made->lists[k];
        // On equal confidence the cluster's own measurement stays; the line's entry replaces it
        // only when it is stronger.
        if (m && p->confidence <= m->confidence) continue;
        // Taken out of proj before proj is destroyed, since the entry now belongs to made.
        proj->lists[k] = p->next;
        if (m) {
          p->next = m->next;
          entry_free(m);
        } else {
          p->next = nullptr;
        }
        made->lists[k] = p;
      }
    } else if (proj->lists[EST_BASE] && proj->lists[EST_BASE]->confidence >= 3) {
      // On disagreement, a line with a base of confidence 3 or more outweighs the cluster.
      // Otherwise the new estimate stands and the projected one is dropped.
      est_destroy(made);
      *out = proj;
      return 1;
    }
    est_destroy(proj);
  }
  *out = made;
  return 1;
}

void est_learn_gaps(KDL_CLUSTER* w, KDL_ESTIMATE* e) {
  KDL_LINE* line = w->line;
  if (!line || !e) return;
  // Anything wider than one and a half height units is not learned. The unit is in rows, so with
  // unequal resolutions it is converted to columns: a limit of 60 rows at 200 x 100 dpi becomes
  // 120 columns.
  int64_t limit = int64_t(est_height_unit(e)) * 3 / 2;
  if (est_page.x_dpi != est_page.y_dpi) limit = limit * est_page.x_dpi / est_page.y_dpi;
  // The pair before w and the pair after it. At the ends of the line the neighbour is left out, so
  // no gap is measured across two lines.
  const KDL_CLUSTER* pairs[2][2] = {{w != line->first ? w->prev : nullptr, w},
                                    {w, w != line->last ? w->next : nullptr}};
  for (auto& pr : pairs) {
    const KDL_CLUSTER* l = pr[0];
    const KDL_CLUSTER* r = pr[1];
    if (!l || !r || !(l->flags & CLU_ACCEPTED) || !(r->flags & CLU_ACCEPTED)) continue;
    const int32_t gap = r->left - l->right;
    // Overlapping neighbours give a negative gap, which is no spacing; a gap of 0 is still
    // learned.
    if (gap < 0 || gap > limit) continue;
    if (est_hooks.line_pending_above && est_hooks.line_pending_above(w->region, line->bottom)) continue;
    KDL_ESTENTRY n{};
    n.value = int16_t(gap);
    n.sum = gap;
    n.start = l->right;
    n.end = r->left;
    n.count = 1;
    n.confidence = 3;
    if (e->lists[EST_GAP]) {
      // merge_entry leaves its second entry with the caller, so one on the stack will do.
      merge_entry(e, EST_GAP, e->lists[EST_GAP], &n);
    } else if ((e->lists[EST_GAP] = est_entry_alloc())) {
      *e->lists[EST_GAP] = n;
    }
  }
}

void est_learn_slant(KDL_CLUSTER* w, KDL_ESTIMATE* e) {
  const KDL_BOX* b = w->boxes;
  if (!b || !e) return;
  // Two stand-alone entries at the cluster's left and right edges; they are only compared by
  // learn_pair and never linked into a list.
  KDL_ESTENTRY a{}, z{};
  a.start = a.end = w->left;
  z.start = z.end = w->right;
  a.count = z.count = 1;
  a.confidence = z.confidence = 3;
  // If the cluster reaches higher than its first box, the top edges show the tilt, otherwise the
  // bottom edges do. With a first box top of 100, a cluster top of 96 and columns 50 to 650, the
  // pair is a run of 600 and a rise of -4, which alone gives slope -150.
  if (w->top < b->top) {
    a.value = b->top;
    z.value = w->top;
  } else {
    a.value = b->bottom;
    z.value = w->bottom;
  }
  a.sum = a.value;
  z.sum = z.value;
  const uint16_t level = e->level;
  // A cluster no wider than pair_distance is ignored in there, so the level cannot rise.
  learn_pair(e, &a, &z);
  if (e->level > level) consolidate(w, e);
}
