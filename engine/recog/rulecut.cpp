// rulecut.cpp: cutting a straight rule out of a fragment by its projection
// profile.
//
//   entry:     rec_split_by_profile (profile_of, one try per edge)
//   cut:       rec_rule_cut (rec_rule_piece, rec_rule_band, the removal
//              plan, the rebuild through a local fragment builder)
//   crossings: rec_cross_find, rec_cross_sort (rec_cross_merge),
//              rec_cross_keep (rec_keep_add, rec_keep_merge),
//              rec_cross_restore
//   feed:      rec_span_feed_set, rec_span_feed_next
//
// The fragment's chain is copied into an array of span numbers first; the
// band, the crossings and the removal are decided on it, and nothing of
// the fragment changes until everything the cut needs is in hand (work
// arrays, keep intervals, free spans for the restored pieces). A cut that
// would take no pixel away leaves the fragment untouched, so that a
// rebuilt piece can never come back as the same fragment.
#include <api/page.h>
#include <core/mem.h>
#include <core/recparams.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "recog/box.h"
#include "recog/collect.h"
#include "recog/fragment.h"
#include "recog/profile.h"
#include "recog/rulestroke.h"
#include "recog/span.h"

namespace {

constexpr int kRange = 100;  // rows (columns) profiled across a tall (wide) fragment

inline bool empty_entry(const KDL_PROFILE_ENTRY& e) { return e.lo > e.hi; }
inline int thickness(const KDL_PROFILE_ENTRY& e) { return e.hi - e.lo; }

// The profile of f alone along direction d, over rows [from, to] (d = 0)
// or columns [from, to] (d = 1).
KDL_PROFILE_ENTRY* profile_of(KDL_FRAGMENT* f, int d, int from, int to) {
  KDL_COMB link{nullptr, f};
  KDL_BOX box{};
  box.combs = &link;
  box.top = f->box.top, box.bottom = f->box.bottom;
  box.left = f->box.left, box.right = f->box.right;
  if (d == 0) {
    box.top = int16_t(from), box.bottom = int16_t(to);
    return rec_object_profile(&box);
  }
  box.left = int16_t(from), box.right = int16_t(to);
  return rec_object_row_profile(&box);
}

// ---- the crossings of a horizontal rule ----

struct KEEP {
  KEEP* next;
  int first, last;
};

struct CROSS {
  CROSS* next;
  CROSS* prev;
  int span;        // index (in the chain array) of the span just below the rule
  int before;      // index of the span before it in the chain
  int top;         // the rule's top row minus 1
  int first, last; // the crossing's columns (the span's, widened by merges)
  KEEP* keep;      // column intervals to keep through the band, by first column
};

struct CUT {
  KDL_FRAGMENT* f;
  const KDL_PROFILE_ENTRY* profile;
  int d, n, e0, p;
  uint32_t* spans;  // the chain in order
  int count;
  int16_t* band_lo;  // the rule's rows (columns) at each entry
  int16_t* band_hi;
  CROSS* cross;
  bool failed;       // a record could not be had
};

void keep_free(KEEP* k) {
  while (k) {
    KEEP* next = k->next;
    mem_free(k);
    k = next;
  }
}

void cross_free(CROSS* c) {
  while (c) {
    CROSS* next = c->next;
    keep_free(c->keep);
    mem_free(c);
    c = next;
  }
}

int entry_at(const CUT& k, int coordinate) { return std::clamp(coordinate - k.e0, 0, k.n - 1); }

// The band entry a span is judged by: its middle column along a horizontal
// rule, its row along a vertical one.
int band_entry(const CUT& k, const KDL_SPAN* s) {
  return entry_at(k, k.d == 0 ? (s->first + s->last) / 2 : s->row);
}

void rec_cross_find(CUT& k) {
  const int reach = rec_size_thresholds.small_object_height / 2;
  CROSS** tail = &k.cross;
  CROSS* prev = nullptr;
  for (int i = 0; i < k.count && !k.failed; i++) {
    const KDL_SPAN* s = span_at(k.spans[i]);
    const int j = band_entry(k, s);
    const int lo = k.band_lo[j], hi = k.band_hi[j];
    const KDL_PROFILE_ENTRY& col = k.profile[j];
    if (s->row != hi + 2 || empty_entry(col) || col.lo >= lo - 1 - reach || col.hi <= s->row) continue;
    CROSS* c = static_cast<CROSS*>(mem_alloc_nonfatal(sizeof(CROSS)));
    if (!c) {
      k.failed = true;
      break;
    }
    *c = CROSS{nullptr, prev, i, i - 1, lo - 1, s->first, s->last, nullptr};
    *tail = c;
    tail = &c->next;
    prev = c;
  }
}

// Orders the records by first column (insertion: they come nearly
// sorted), then joins each with the ones it reaches.
void rec_cross_sort(CUT& k) {
  CROSS* sorted = nullptr;
  for (CROSS* c = k.cross; c;) {
    CROSS* next = c->next;
    CROSS** at = &sorted;
    while (*at && (*at)->first <= c->first) at = &(*at)->next;
    c->next = *at;
    *at = c;
    c = next;
  }
  CROSS* prev = nullptr;
  for (CROSS* c = sorted; c; c = c->next) {
    c->prev = prev;
    prev = c;
  }
  k.cross = sorted;
  // rec_cross_merge: the next record starts within this one's columns.
  for (CROSS* c = k.cross; c;) {
    CROSS* n = c->next;
    if (n && n->first <= c->last) {
      c->last = std::max(c->last, n->last);
      c->next = n->next;
      if (n->next) n->next->prev = c;
      n->next = nullptr;
      cross_free(n);
      continue;
    }
    c = n;
  }
}

void rec_keep_add(CUT& k, CROSS* c, int first, int last) {
  KEEP* node = static_cast<KEEP*>(mem_alloc_nonfatal(sizeof(KEEP)));
  if (!node) {
    k.failed = true;
    return;
  }
  if (first > last) std::swap(first, last);
  KEEP** at = &c->keep;
  while (*at && (*at)->first <= first) at = &(*at)->next;
  *node = KEEP{*at, first, last};
  *at = node;
}

void rec_keep_merge(CROSS* c) {
  for (KEEP* a = c->keep; a;) {
    KEEP* b = a->next;
    if (b && a->last >= b->first) {
      a->last = std::max(a->last, b->last);
      a->next = b->next;
      mem_free(b);
      continue;
    }
    a = b;
  }
}

// The columns of the strokes in the row above the band that meet the
// crossing below it: there the stroke runs on through the rule.
void rec_cross_keep(CUT& k) {
  for (CROSS* c = k.cross; c && !k.failed;) {
    const int above = c->top - 1;
    for (int i = c->before; i >= 0 && !k.failed; i--) {
      const KDL_SPAN* a = span_at(k.spans[i]);
      if (a->row >= c->top) continue;
      if (a->row < above) break;
      const int af = a->first, al = a->last;
      if (af <= c->first) {
        if (al >= c->first) {
          rec_keep_add(k, c, c->first, std::min(al, c->last));
        } else if (al + 2 >= c->first) {
          rec_keep_add(k, c, al, c->first);
        }
      } else if (al >= c->last) {
        if (af <= c->last) {
          rec_keep_add(k, c, af, c->last);
        } else if (af - 2 <= c->last) {
          rec_keep_add(k, c, c->last, af);
        }
      } else {
        rec_keep_add(k, c, af, al);
      }
    }
    CROSS* next = c->next;
    if (!c->keep) {
      if (c->prev) {
        c->prev->next = next;
      } else {
        k.cross = next;
      }
      if (next) next->prev = c->prev;
      c->next = nullptr;
      cross_free(c);
    } else {
      rec_keep_merge(c);
    }
    c = next;
  }
}

// The keep intervals that meet a removed span, clipped to its columns, in
// column order; returns their number (at most `room` written when `out`).
int rec_cross_restore(const CUT& k, const KDL_SPAN* s, KEEP* out, int room) {
  int m = 0;
  for (const CROSS* c = k.cross; c; c = c->next)
    for (const KEEP* i = c->keep; i; i = i->next) {
      const int a = std::max<int>(i->first, s->first), b = std::min<int>(i->last, s->last);
      if (a > b) continue;
      if (out && m < room) {
        int at = m;
        while (at > 0 && out[at - 1].first > a) {
          out[at] = out[at - 1];
          at--;
        }
        out[at] = KEEP{nullptr, a, b};
      }
      m++;
    }
  return m;
}

// ---- the band and the piece ----

bool near_p(const KDL_PROFILE_ENTRY& e, int p, int tol) {
  return !empty_entry(e) && std::abs(thickness(e) - p) <= tol;
}

// rec_rule_band: each entry takes the rule's rows from a reference entry
// of the rule's thickness, looked for ahead as the walk goes on.
void rec_rule_band(CUT& k) {
  int r = 0;
  while (r < k.n && !near_p(k.profile[r], k.p, 1)) r++;
  if (r == k.n) r = 0;
  for (int j = 0; j < k.n; j++) {
    if (r < j) {
      for (int t : {2 * j - r - 1, 2 * j - r})
        if (t < k.n && near_p(k.profile[t], k.p, 1)) {
          r = t;
          break;
        }
    }
    k.band_lo[j] = k.profile[r].lo;
    k.band_hi[j] = k.profile[r].hi;
  }
}

void rec_rule_piece(const CUT& k) {
  KDL_PIECE* piece = static_cast<KDL_PIECE*>(mem_alloc_nonfatal(sizeof(KDL_PIECE)));
  if (!piece) return;
  int first = -1, last = -1;
  for (int i = 0; i < k.n; i++) {
    const KDL_PROFILE_ENTRY& e = k.profile[i];
    if (empty_entry(e) || thickness(e) <= 0 || std::abs(thickness(e) - k.p) >= 2) continue;
    if (first < 0) first = i;
    last = i;
  }
  if (first < 0) first = 0, last = k.n - 1;
  auto middle = [&](int i) { return empty_entry(k.profile[i]) ? 0 : (k.profile[i].lo + k.profile[i].hi) / 2; };
  std::memset(piece, 0, sizeof *piece);
  piece->direction = uint16_t(k.d);
  piece->width = uint16_t(k.p);
  piece->flags = k.f->flags;
  piece->region = k.f->region;
  if (k.d == 0) {
    piece->x1 = int16_t(k.e0), piece->x2 = int16_t(k.e0 + k.n - 1);
    piece->y1 = int16_t(middle(first)), piece->y2 = int16_t(middle(last));
  } else {
    piece->y1 = int16_t(k.e0), piece->y2 = int16_t(k.e0 + k.n - 1);
    piece->x1 = int16_t(middle(first)), piece->x2 = int16_t(middle(last));
  }
  rec_piece_enter(piece);
}

// ---- removal ----

enum Fate : uint8_t { KEEP_IT, REMOVE, TRIM };

struct PLAN {
  uint8_t fate;
  uint16_t first, last;  // a trimmed span's new columns
};

PLAN plan_span(const CUT& k, const KDL_SPAN* s) {
  const int j = band_entry(k, s);
  const int b1 = k.band_lo[j], b2 = k.band_hi[j];
  if (k.d == 0) {
    const bool in = s->row >= b1 - 1 && s->row <= b2 + 1;
    return {uint8_t(in ? REMOVE : KEEP_IT), s->first, s->last};
  }
  if (s->last < b1 || s->first > b2) return {KEEP_IT, s->first, s->last};
  if (s->first >= b1 && s->last <= b2) return {REMOVE, s->first, s->last};
  const int left = b1 - s->first, right = s->last - b2;
  if ((left > 0 && left > right) || right <= 0) return {TRIM, s->first, uint16_t(b1)};
  return {TRIM, uint16_t(b2), s->last};
}

// Puts every span into one chain, in the order of `order`.
void relink(const uint32_t* order, int m, uint32_t* head, uint32_t* tail) {
  for (int i = 0; i < m; i++)
    span_at(order[i])->link = (i ? order[i - 1] : 0) ^ (i + 1 < m ? order[i + 1] : 0);
  *head = m ? order[0] : 0;
  *tail = m ? order[m - 1] : 0;
}

}  // namespace

void rec_span_feed_set(KDL_SPAN_FEED_STATE* feed, uint32_t head, uint32_t tail, uint16_t region) {
  feed->head = head;
  feed->tail = tail;
  feed->region = region;
}

int rec_span_feed_next(KDL_SPAN** span, uint16_t* region, void* context) {
  auto* feed = static_cast<KDL_SPAN_FEED_STATE*>(context);
  *region = feed->region;
  if (!feed->head) return SPAN_LIST_END;
  KDL_SPAN* s = span_at(feed->head);
  const uint32_t next = s->link;  // the head's link is its successor alone
  if (next) span_at(next)->link ^= feed->head;
  if (feed->tail == feed->head) feed->tail = 0;
  feed->head = next;
  s->link = 0;
  *span = s;
  return SPAN_OK;
}

int rec_rule_cut(KDL_FRAGMENT* f, const KDL_PROFILE_ENTRY* profile, int d, int n, int e0, int p,
                 KDL_FRAGMENT** list) {
  const int q = rec_page_res.x_dpi / 4;
  if ((d == 0 && eng_page_image.rows - f->box.bottom < q) ||
      (d != 0 && (f->box.left < q || f->box.right > eng_page_image.width - q))) {
    rec_fragment_free(f);
    return 1;
  }
  CUT k{};
  k.f = f, k.profile = profile, k.d = d, k.n = n, k.e0 = e0, k.p = p;
  const uint32_t count = span_chain_count(f->first_span, nullptr);
  if (count == 0 || n <= 0) return 0;
  k.count = int(count);
  k.spans = static_cast<uint32_t*>(mem_alloc_nonfatal(sizeof(uint32_t) * count));
  k.band_lo = static_cast<int16_t*>(mem_alloc_nonfatal(sizeof(int16_t) * size_t(n)));
  k.band_hi = static_cast<int16_t*>(mem_alloc_nonfatal(sizeof(int16_t) * size_t(n)));
  PLAN* plan = static_cast<PLAN*>(mem_alloc_nonfatal(sizeof(PLAN) * count));
  // The chain as it will be: kept, trimmed and restored spans in order.
  uint32_t* order = nullptr;
  auto done = [&](int result) {
    cross_free(k.cross);
    mem_free(k.spans);
    mem_free(k.band_lo);
    mem_free(k.band_hi);
    mem_free(plan);
    mem_free(order);
    return result;
  };
  if (!k.spans || !k.band_lo || !k.band_hi || !plan) return done(0);
  for (uint32_t i = 0, prev = 0, cur = f->first_span; cur; i++) {
    k.spans[i] = cur;
    const uint32_t next = span_step(prev, cur);
    prev = cur;
    cur = next;
  }
  rec_rule_band(k);
  if (d == 0) {
    rec_cross_find(k);
    if (k.cross && !k.failed) {
      rec_cross_sort(k);
      rec_cross_keep(k);
    }
  }
  if (k.failed) return done(0);
  // Decide every span's fate and count what the new chain needs.
  int restored = 0, kept = 0;
  int64_t removed_pixels = 0;
  for (int i = 0; i < k.count; i++) {
    const KDL_SPAN* s = span_at(k.spans[i]);
    plan[i] = plan_span(k, s);
    if (plan[i].fate == KEEP_IT) {
      kept++;
    } else if (plan[i].fate == TRIM) {
      kept++;
      removed_pixels += (s->last - s->first) - (plan[i].last - plan[i].first);
    } else {
      const int m = k.cross ? rec_cross_restore(k, s, nullptr, 0) : 0;
      restored += m;
      removed_pixels += s->last - s->first + 1;
      if (m) {
        KEEP pieces[64];
        const int got = rec_cross_restore(k, s, pieces, 64);
        for (int t = 0; t < std::min(got, 64); t++) removed_pixels -= pieces[t].last - pieces[t].first + 1;
      }
    }
  }
  if (removed_pixels <= 0 || uint32_t(restored) > span_pool.free_count) return done(0);
  order = static_cast<uint32_t*>(mem_alloc_nonfatal(sizeof(uint32_t) * size_t(kept + restored + 1)));
  if (!order) return done(0);
  int m = 0;
  for (int i = 0; i < k.count; i++) {
    KDL_SPAN* s = span_at(k.spans[i]);
    if (plan[i].fate != REMOVE) {
      s->first = plan[i].first;
      s->last = plan[i].last;
      order[m++] = k.spans[i];
      continue;
    }
    if (k.cross) {
      KEEP pieces[64];
      const int got = std::min(rec_cross_restore(k, s, pieces, 64), 64);
      for (int t = 0; t < got; t++) {
        KDL_SPAN* r = span_take();
        if (!r) break;
        r->row = s->row;
        r->first = uint16_t(pieces[t].first);
        r->last = uint16_t(pieces[t].last);
        order[m++] = span_number(r);
      }
    }
    s->link = 0;
    span_free(s);
  }
  rec_rule_piece(k);
  // Rebuild what is left into fragments.
  KDL_SPAN_FEED_STATE feed;
  uint32_t head = 0, tail = 0;
  relink(order, m, &head, &tail);
  rec_span_feed_set(&feed, head, tail, f->region);
  KDL_FRAG_BUILDER builder;
  rec_fragment_builder_init(&builder, 1);
  const int tmin = rec_piece_limits.tmin;
  for (;;) {
    KDL_FRAGMENT* g = nullptr;
    const int code = rec_fragment_next(&g, &builder, rec_span_feed_next, &feed);
    if (code != 0 || !g) break;
    const int across = d == 0 ? g->box.bottom - g->box.top + 1 : g->box.right - g->box.left + 1;
    if (across < tmin) {
      rec_fragment_free(g);
      continue;
    }
    g->flags = uint16_t(g->flags | FRAG_RELEASED | (f->flags & FRAG_CUT));
    g->next = *list;
    *list = g;
  }
  rec_fragment_builder_release(&builder);
  if (feed.head) span_free_chain(feed.head, feed.tail);  // a stop ended the feed early
  rec_fragment_record_free(f);
  return done(1);
}

int rec_split_by_profile(KDL_FRAGMENT* f, int d, KDL_FRAGMENT** list) {
  const KDL_BBOX b = f->box;
  const int thin = std::max<int>(rec_size_thresholds.thin_stroke_width, 1);
  if ((b.right - b.left) / thin < f->holes) return 0;
  const int lo = d == 0 ? b.top : b.left, hi = d == 0 ? b.bottom : b.right;
  const int extent = hi - lo + 1;
  const int n = d == 0 ? b.right - b.left + 1 : b.bottom - b.top + 1;
  const int e0 = d == 0 ? b.left : b.top;
  // The far edge: the bottom of a horizontal rule, the right of a vertical.
  int from = extent > kRange && f->holes ? hi - kRange + 1 : lo;
  KDL_PROFILE_ENTRY* profile = profile_of(f, d, from, hi);
  if (!profile) return 0;
  KDL_RULE_FIT fit = rec_rule_fit(profile, 1, n, from);
  int p = rec_rule_accept(&fit, profile, n, 1, d);
  if (p >= 0) {
    const int r = rec_rule_cut(f, profile, d, n, e0, p, list);
    rec_profile_free(profile);
    return r;
  }
  // The near edge.
  if (extent > kRange && (f->holes || b.bottom - b.top > rec_size_thresholds.largest_char_height)) {
    rec_profile_free(profile);
    from = lo;
    profile = profile_of(f, d, lo, lo + kRange - 1);
    if (!profile) return 0;
  }
  fit = rec_rule_fit(profile, 0, n, from);
  p = rec_rule_accept(&fit, profile, n, 0, d);
  const int r = p >= 0 ? rec_rule_cut(f, profile, d, n, e0, p, list) : 0;
  rec_profile_free(profile);
  return r;
}
