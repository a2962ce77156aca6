// profile.cpp: object profiles and corner points.
//
//   pools:     rec_extents_init
//   profiles:  rec_object_profile (walk_down, walk_up over the runs still
//              to be reached), rec_object_row_profile, rec_profile_free,
//              rec_box_fit_profile
//   corners:   rec_object_corners (side_steps, probe, bring_to_front)
#include "recog/profile.h"

#include <core/errors.h>
#include <core/mem.h>

#include <cstring>

#include "recog/box.h"
#include "recog/fragment.h"
#include "recog/span.h"

namespace {

// Both handles stay zero until rec_extents_init has run, and every take below draws from one of
// them, so that call must come before any profile or corner work.
int pool_extremes, pool_hspans;

constexpr int16_t kEmptyLo = 32767;

// An untouched entry is 32767..0 and so reads as empty. An entry with only one end set usually
// does too, which is why a column needs both walks before it counts as inked.
inline bool empty(const KDL_PROFILE_ENTRY& e) { return e.lo > e.hi; }

// Returns null for a zero or negative count as well as for failed memory, so callers cannot tell
// an inverted box from an allocation failure.
KDL_PROFILE_ENTRY* profile_new(int n) {
  if (n <= 0) return nullptr;
  KDL_PROFILE_ENTRY* p =
      static_cast<KDL_PROFILE_ENTRY*>(mem_calloc(size_t(n), sizeof(KDL_PROFILE_ENTRY)));
  if (!p) return nullptr;
  for (int i = 0; i < n; i++) p[i] = {kEmptyLo, 0};
  return p;
}

template <class T>
T* take(int pool) {
  T* r = static_cast<T*>(mem_pool_alloc(pool));
  // The zeroed record has a null next, and the run and step lists rely on that as their end mark.
  if (r) std::memset(r, 0, sizeof *r);
  return r;
}

void free_runs(KDL_HSPAN* r) {
  while (r) {
    KDL_HSPAN* next = r->next;
    mem_pool_free(pool_hspans, r);
    r = next;
  }
}

// One walk over a fragment's chain from `start`: every column of the
// fragment is claimed by the first span (in walk order) that covers it.
// `down`: the walk runs from the first span; lo of each claimed column
// inside the box := min(lo, row); else from the last span, hi := max.
void walk(const KDL_BOX* box, const KDL_FRAGMENT* f, bool down, KDL_PROFILE_ENTRY* profile) {
  // The list holds the column runs not yet reached, sorted and disjoint. It starts as the
  // fragment's full width, and the walk can stop as soon as it is empty.
  KDL_HSPAN* runs = take<KDL_HSPAN>(pool_hspans);
  if (!runs) return;
  runs->first = f->box.left;
  runs->last = f->box.right;
  uint32_t prev = 0, cur = down ? f->first_span : f->last_span;
  while (cur && runs) {
    const KDL_SPAN* s = span_at(cur);
    const int row = s->row;
    // A link is the XOR of both neighbours' numbers, so the walk must carry the span it came from.
    // With prev at 0 it can start from either end.
    const uint32_t next = s->link ^ prev;
    prev = cur;
    cur = next;
    // Spans before the box are passed over without claiming columns, so a column's first hit is
    // its first span inside the box. prev and cur have already moved on, which makes the continue
    // harmless.
    if (down ? row < box->top : row > box->bottom) continue;
    // Stopping here relies on the chain being ordered by row: once past the far edge, no later
    // span can return to the box.
    if (down ? row > box->bottom : row < box->top) break;
    const int a = s->first, b = s->last;
    KDL_HSPAN** link = &runs;
    while (*link) {
      KDL_HSPAN* r = *link;
      if (r->first > b) break;
      if (r->last < a) {
        link = &r->next;
        continue;
      }
      // Columns max(a, first) .. min(b, last) are reached now.
      const int lo = a > r->first ? a : r->first;
      const int hi = b < r->last ? b : r->last;
      // Only the writes are clipped to the box. The runs are cut by the whole span, so columns
      // outside the box are used up too and the list can still run empty.
      const int from = lo > box->left ? lo : box->left;
      const int to = hi < box->right ? hi : box->right;
      for (int c = from; c <= to; c++) {
        KDL_PROFILE_ENTRY& e = profile[c - box->left];
        if (down) {
          if (row < e.lo) e.lo = int16_t(row);
        } else if (row > e.hi) {
          e.hi = int16_t(row);
        }
      }
      if (lo > r->first && hi < r->last) {
        // The span lies inside the run: split it.
        KDL_HSPAN* right = take<KDL_HSPAN>(pool_hspans);
        if (!right) {
          free_runs(runs);
          return;
        }
        // For example, span 13..15 in run 10..20 leaves 10..12 and 16..20.
        right->first = int16_t(hi + 1);
        right->last = r->last;
        right->next = r->next;
        r->last = int16_t(lo - 1);
        r->next = right;
        link = &right->next;
      } else if (lo > r->first) {
        r->last = int16_t(lo - 1);
        link = &r->next;
      } else if (hi < r->last) {
        r->first = int16_t(hi + 1);
        link = &r->next;
      } else {
        *link = r->next;
        // link is not advanced, because it already points at the run after the one taken out.
        mem_pool_free(pool_hspans, r);
      }
    }
  }
  free_runs(runs);
}

// ---- corners ----

enum { kSides = 4 };

// Sides are numbered 0 upper left, 1 upper right, 2 lower left, 3 lower right. The two tests here
// depend on that order.
inline bool upper(int side) { return side < 2; }
inline bool left_side(int side) { return side % 2 == 0; }

void free_steps(KDL_EXTREME* e) {
  while (e) {
    KDL_EXTREME* next = e->next;
    mem_pool_free(pool_extremes, e);
    e = next;
  }
}

// The steps of one side of the part, in scan order.
KDL_EXTREME* side_steps(const KDL_BBOX* part, const KDL_PROFILE_ENTRY* profile, int side) {
  const bool up = upper(side), rightwards = left_side(side);
  const int n = part->right - part->left + 1;
  KDL_EXTREME* head = nullptr;
  KDL_EXTREME** tail = &head;
  KDL_EXTREME* cur = nullptr;
  for (int k = 0; k < n; k++) {
    const int i = rightwards ? k : n - 1 - k;
    // Entry 0 must belong to column part->left. After rec_box_fit_profile has moved a left edge,
    // the profile pointer has to be advanced by the same number of columns.
    const KDL_PROFILE_ENTRY& e = profile[i];
    if (empty(e)) continue;
    const int column = part->left + i;
    const int value = up ? e.lo : e.hi;
    if (!cur) {
      cur = take<KDL_EXTREME>(pool_extremes);
      if (!cur) return head;
      cur->first = cur->last = int16_t(column);
      cur->level = int16_t(value);
      *tail = cur;
      tail = &cur->next;
    }
    // A step lasts until the outline reaches further out than its level, so levels move strictly
    // outward along the scan. For an upper side, lo values 9, 9, 5, 7, 3 give steps at 9, 5 and 3;
    // the 7 stays in the step at 5.
    const bool keeps = up ? value >= cur->level : value <= cur->level;
    if (keeps) {
      if (rightwards) {
        cur->last++;
      } else {
        cur->first--;
      }
      continue;
    }
    KDL_EXTREME* step = take<KDL_EXTREME>(pool_extremes);
    if (!step) return head;
    step->first = step->last = int16_t(column);
    step->level = int16_t(value);
    *tail = step;
    tail = &step->next;
    cur = step;
  }
  return head;
}

bool holds(const KDL_CORNER set[4], int side) {
  for (int i = 0; i < kSides; i++)
    if (set[i].side == side) return true;
  return false;
}

int count(const KDL_CORNER set[4]) {
  int n = 0;
  for (int i = 0; i < kSides; i++)
    if (set[i].side != CORNER_FREE) n++;
  return n;
}

void add(KDL_CORNER set[4], int side, int column, int row) {
  for (int i = 0; i < kSides; i++)
    if (set[i].side == CORNER_FREE) {
      set[i] = {int16_t(side), int16_t(column), int16_t(row)};
      return;
    }
}

void probe(KDL_CORNER set[4], KDL_EXTREME* const steps[4], const KDL_BBOX* part, int o, int m) {
  for (int side = 0; side < kSides; side++) {
    // A side keeps the first corner found for it, so the order of the probes is their priority.
    if (holds(set, side)) continue;
    const int p = left_side(side) ? part->left + o : part->right - o;
    for (const KDL_EXTREME* e = steps[side]; e; e = e->next) {
      if (e->first <= p && p <= e->last) {
        // Only the first step covering the probed column is judged. If it is narrower than m, the
        // side stays open for a later probe. The corner takes the step's level but the part's own
        // edge column, even when the probe was made further in.
        if (e->last - e->first + 1 >= m)
          add(set, side, left_side(side) ? part->left : part->right, e->level);
        break;
      }
    }
  }
}

// Swaps the entries of the wanted sides to the front, in order.
void bring_to_front(KDL_CORNER set[4], bool want_left) {
  int front = 0;
  for (int i = 0; i < kSides; i++) {
    if (set[i].side == CORNER_FREE || left_side(set[i].side) != want_left) continue;
    const KDL_CORNER t = set[i];
    set[i] = set[front];
    set[front] = t;
    front++;
  }
}

}  // namespace

int rec_extents_init(void) {
  pool_extremes =
      mem_pool_create("extremes list", MEM_CAT_RECOGNITION, 1, sizeof(KDL_EXTREME), 20, nullptr);
  pool_hspans =
      mem_pool_create("horizontal spans", MEM_CAT_RECOGNITION, 1, sizeof(KDL_HSPAN), 20, nullptr);
  return pool_extremes && pool_hspans ? KDL_OK : KDL_ERR_NOMEM;
}

KDL_PROFILE_ENTRY* rec_object_profile(const KDL_BOX* box) {
  KDL_PROFILE_ENTRY* profile = profile_new(box->right - box->left + 1);
  if (!profile) return nullptr;
  for (const KDL_COMB* c = box->combs; c; c = c->next) {
    const KDL_FRAGMENT* f = static_cast<const KDL_FRAGMENT*>(c->item);
    if (!f || !f->first_span) continue;
    // The first walk can only lower lo and the second only raise hi, so several fragments merge
    // into one outline whatever their order in the list.
    walk(box, f, true, profile);
    walk(box, f, false, profile);
  }
  return profile;
}

KDL_PROFILE_ENTRY* rec_object_row_profile(const KDL_BOX* box) {
  const int rows = box->bottom - box->top + 1;
  KDL_PROFILE_ENTRY* profile = profile_new(rows);
  if (!profile) return nullptr;
  for (const KDL_COMB* c = box->combs; c; c = c->next) {
    const KDL_FRAGMENT* f = static_cast<const KDL_FRAGMENT*>(c->item);
    if (!f) continue;
    uint32_t prev = 0, cur = f->first_span;
    // Every span down to the box's bottom is visited, since a row may hold several. Spans 5..8 and
    // 12..20 in a box of columns 6..18 give that row 6..18.
    while (cur) {
      const KDL_SPAN* s = span_at(cur);
      const uint32_t next = s->link ^ prev;
      prev = cur;
      cur = next;
      const int i = s->row - box->top;
      if (i < 0) continue;  // above the box
      if (i >= rows) break;
      const int a = s->first > box->left ? s->first : box->left;
      const int b = s->last < box->right ? s->last : box->right;
      // After clipping, a > b means the span lies wholly beside the box.
      if (a > b) continue;
      KDL_PROFILE_ENTRY& e = profile[i];
      if (a < e.lo) e.lo = int16_t(a);
      if (b > e.hi) e.hi = int16_t(b);
    }
  }
  return profile;
}

void rec_profile_free(KDL_PROFILE_ENTRY* profile) {
  if (profile) mem_free(profile);
}

int rec_box_fit_profile(KDL_BBOX* rect, const KDL_PROFILE_ENTRY* profile) {
  // The width is taken before the edges move, because both trimming loops index the profile by the
  // original left edge.
  const int n = rect->right - rect->left + 1;
  int top = kEmptyLo, bottom = 0, i = 0;
  bool ink = false;
  while (i < n && empty(profile[i])) {
    rect->left++;
    i++;
  }
  for (; i < n; i++) {
    if (empty(profile[i])) continue;
    ink = true;
    if (profile[i].lo < top) top = profile[i].lo;
    if (profile[i].hi > bottom) bottom = profile[i].hi;
  }
  // If all entries are empty, both edges cross: 10..14 becomes 15..9, with top 32767 and bottom 0.
  // The result 0 tells the caller not to use the rectangle.
  for (int j = n - 1; j >= 0 && empty(profile[j]); j--) rect->right--;
  rect->top = int16_t(top);
  rect->bottom = int16_t(bottom);
  return ink ? 1 : 0;
}

void rec_object_corners(const KDL_BOX* root, const KDL_BBOX* part, const KDL_PROFILE_ENTRY* profile,
                        KDL_CORNER set[4]) {
  // This is a whole-number division, so 300 by 200 dpi gives 1 and 400 by 200 gives 2. It scales
  // the part's height into columns for use as a step width.
  const int quotient = rec_page_res.y_dpi ? rec_page_res.x_dpi / rec_page_res.y_dpi : 1;
  const int hs = quotient * (part->bottom - part->top + 1);
  const int width = part->right - part->left + 1;
  for (int i = 0; i < kSides; i++) set[i] = {CORNER_FREE, 0, 0};
  KDL_EXTREME* steps[kSides] = {};
  if (width > 0)
    for (int side = 0; side < kSides; side++) steps[side] = side_steps(part, profile, side);
  // The strictest test comes first: a step at the very edge at least as wide as the part.
  probe(set, steps, part, 0, width);
  bool first = true;
  // Later probes move inward and ask for less. A part 20 columns wide is probed at 3, 7, 11 and
  // 15, needing 17, 13, 9 and 5 columns, or hs columns instead.
  for (int o = 3; o < part->right - part->left && count(set) < kSides; o += 4) {
    probe(set, steps, part, o, width - o);
    // Once is enough, since the steps do not change and a repeat would give the same answer.
    if (first) probe(set, steps, part, 0, hs);
    first = false;
    probe(set, steps, part, o, hs);
  }
  for (KDL_EXTREME* e : steps) free_steps(e);
  // Sides still open take the part's box corner, so the set always ends with four different sides,
  // those found by probing first.
  for (int side = 0; side < kSides; side++)
    if (!holds(set, side))
      add(set, side, left_side(side) ? part->left : part->right,
          upper(side) ? part->top : part->bottom);
  const bool at_left = part->left <= root->left, at_right = part->right >= root->right;
  // A part touching both root edges or neither keeps the order in which its corners were found.
  if (at_left != at_right) bring_to_front(set, at_left);
}
