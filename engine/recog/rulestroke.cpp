// rulestroke.cpp: rule pieces and large objects of the page.
//
//   pieces:  rec_piece_page_setup, rec_piece_lists_free, rec_piece_create,
//            rec_piece_enter, rec_piece_thickness
//   rules:   rec_rule_fit, rec_rule_accept, rec_rule_thickness
//   large:   rec_piece_aux_page_setup, rec_piece_aux_free, rec_large_add,
//            rec_large_near, large_merge_all, large_merge; the list's blocks
#include "recog/rulestroke.h"

#include <api/page.h>
#include <core/bbox.h>
#include <core/mem.h>
#include <core/recparams.h>
#include <page/region.h>

#include <climits>
#include <cstdlib>

#include "recog/collect.h"
#include "recog/fragment.h"
#include "recog/profile.h"
#include "recog/span.h"

// Each list owns its pieces and holds the newest first. The direction field picks the list, so
// pieces of different directions are not compared with each other.
KDL_PIECE* rec_pieces_h;
KDL_PIECE* rec_pieces_v;
// The list owns its objects. While large_blocks_ok is set, the blocks must cut this same list in
// the same order, so whoever pushes or unlinks here has to update them too or drop them.
KDL_FRAGMENT* rec_large_list;
KDL_PIECE_LIMITS rec_piece_limits;

namespace {

void free_list(KDL_PIECE** head) {
  while (*head) {
    KDL_PIECE* next = (*head)->next;
    mem_free(*head);
    *head = next;
  }
}

inline bool empty_entry(const KDL_PROFILE_ENTRY& e) { return e.lo > e.hi; }

// Borders count as inside: a box ending at column 10 overlaps one starting at column 10.
inline bool overlaps(const KDL_BBOX& a, const KDL_BBOX& b) {
  return a.left <= b.right && a.right >= b.left && a.top <= b.bottom && a.bottom >= b.top;
}

inline bool within(const KDL_BBOX& in, const KDL_BBOX& out) {
  return in.top >= out.top && in.bottom <= out.bottom && in.left >= out.left && in.right <= out.right;
}

// The sides are taken without the extra 1, so a box with left equal to right has area 0. The
// result is 64 bits wide because large_merge triples it: three times 32767 x 32767 passes 32 bits.
inline int64_t area(const KDL_BBOX& b) { return int64_t(b.right - b.left) * (b.bottom - b.top); }

// ---- the large-object list's blocks ----
//
// The list is cut into blocks of consecutive objects, each with the union
// of its members' boxes, so that a walk for overlaps passes over a block
// that cannot hold one (the list order, and so every result, stays as
// it is). A removal leaves the union as it was: it still holds every
// member. When a block cannot be allocated the walks read the plain list.

constexpr int kLargeBlock = 32;

// first and last are the ends of a run in rec_large_list. The next object after last is the first
// of the following block, which is what lets large_unlink find a predecessor across the border.
struct LARGE_BLOCK {
  LARGE_BLOCK* next;
  KDL_FRAGMENT* first;
  KDL_FRAGMENT* last;
  int count;
  KDL_BBOX box;
};

LARGE_BLOCK* large_blocks;
// Once false it stays false until large_blocks_free, so a failed allocation costs the rest of the
// page its blocks but changes no result.
bool large_blocks_ok = true;
// The block of the walk in progress and the one before it; large_unlink
// takes its object from them.
LARGE_BLOCK* walk_block;
// Must be the block directly before walk_block, or null at the head: large_unlink relies on its
// last object being the list predecessor of walk_block's first.
LARGE_BLOCK* walk_prev;

// Frees only the blocks, not the objects they point to, and makes blocks usable again.
void large_blocks_free() {
  while (large_blocks) {
    LARGE_BLOCK* next = large_blocks->next;
    mem_free(large_blocks);
    large_blocks = next;
  }
  large_blocks_ok = true;
  walk_block = walk_prev = nullptr;
}

void large_blocks_drop() {
  large_blocks_free();
  large_blocks_ok = false;
}

// The object just pushed at the list head joins the first block.
void large_blocks_push(KDL_FRAGMENT* l) {
  // The caller must have linked l at the list head already, because first moves to l and is
  // followed through next later on.
  if (!large_blocks_ok) return;
  LARGE_BLOCK* b = large_blocks;
  // Only the first block grows, up to 32 members. Later blocks can only shrink, so a push leaves
  // them untouched.
  if (b && b->count < kLargeBlock) {
    b->first = l;
    b->count++;
    prep_box_union(&b->box, &l->box);
    return;
  }
  b = static_cast<LARGE_BLOCK*>(mem_alloc_nonfatal(sizeof(LARGE_BLOCK)));
  if (!b) {
    // A list with one object outside the blocks would give wrong walks, so all the blocks go at
    // once.
    large_blocks_drop();
    return;
  }
  *b = {large_blocks, l, l, 1, l->box};
  large_blocks = b;
}

// Takes l out of the list and keeps the blocks in step, without freeing l. The list is singly
// linked, so the predecessor has to be found: through the walk's blocks if they are there,
// otherwise by searching from the head.
void large_unlink(KDL_FRAGMENT* l) {
  LARGE_BLOCK* b = walk_block;
  if (!large_blocks_ok || !b) {
    if (large_blocks_ok) large_blocks_drop();  // not reached from a walk
    for (KDL_FRAGMENT** p = &rec_large_list; *p; p = &(*p)->next)
      if (*p == l) {
        *p = l->next;
        l->next = nullptr;
        return;
      }
    return;
  }
  // The object before l: in its block, or the last of the block before.
  KDL_FRAGMENT* pred = nullptr;
  if (l == b->first) {
    pred = walk_prev ? walk_prev->last : nullptr;
  } else {
    for (pred = b->first; pred && pred->next != l; pred = pred->next) {
    }
    // l is not in the walk's block. Dropping the blocks clears large_blocks_ok, so the second call
    // takes the plain search and cannot come back here.
    if (!pred) {
      large_blocks_drop();
      large_unlink(l);
      return;
    }
  }
  if (pred)
    pred->next = l->next;
  else
    rec_large_list = l->next;
  if (--b->count == 0) {
    if (walk_prev)
      walk_prev->next = b->next;
    else
      large_blocks = b->next;
    mem_free(b);
    // Tells the loop in large_merge_all that its block is freed. That loop has read the following
    // block and the stop object beforehand.
    walk_block = nullptr;
  } else {
    // With l at either end, the border moves to its neighbour. The box is left alone, since a
    // union that is too large costs only a needless look.
    if (l == b->first) b->first = l->next;
    if (l == b->last) b->last = pred;
  }
  l->next = nullptr;
}

// The region check of a merge: neither object may reach well into a
// region's columns that the other lies outside of while standing below it.
bool regions_refuse(const KDL_BBOX& c, const KDL_BBOX& l) {
  // region_next moves cursors that other code may be in the middle of using, so they are saved
  // here and put back on the single way out.
  int32_t cursors[8];
  region_cursors_save(cursors);
  region_rewind(REG_EVERY);
  const int R = rec_piece_limits.region_margin;
  bool refuse = false;
  for (int h = region_next(REG_LIST_ALL); h > 0 && !refuse; h = region_next(REG_LIST_ALL)) {
    KDL_POLYGON pg{};
    if (region_inspect(h, 0, nullptr, &pg) < 0) continue;
    const int A = pg.box.left, B = pg.box.right;
    if (c.left < B - R && c.right > A + R && (A > l.left || B < l.right) && l.top < c.top) refuse = true;
    if (l.left < B - R && l.right > A + R && c.top < l.top) refuse = true;
  }
  region_cursors_restore(cursors);
  return refuse;
}

// large_merge: 0 when c was absorbed, c when nothing merged, else the
// object that holds both.
KDL_FRAGMENT* large_merge(KDL_FRAGMENT* c, KDL_FRAGMENT* l) {
  // Equal boxes land here as well: the newcomer c is freed and the listed object stays where it
  // is.
  if (within(c->box, l->box)) {
    rec_fragment_free(c);
    return nullptr;
  }
  // l is swallowed and c goes on with an unchanged box, so the caller can continue from the next
  // object without starting over.
  if (within(l->box, c->box)) {
    large_unlink(l);
    rec_fragment_free(l);
    return c;
  }
  KDL_BBOX u = c->box;
  prep_box_union(&u, &l->box);
  const int M = rec_piece_limits.margin;
  // Small means under the margin both ways. One small box is enough to merge, with neither the
  // area nor the region test asked.
  auto small = [M](const KDL_BBOX& b) { return b.bottom - b.top < M && b.right - b.left < M; };
  // The union is copied into l, and l leaves the list. The caller now owns it and must push it
  // again, as large_settle does.
  auto merge = [&]() {
    rec_fragment_free(c);
    l->box = u;
    large_unlink(l);
    return l;
  };
  if (small(c->box) || small(l->box)) return merge();
  // The union may add less than three times the other box's area, seen from both sides. Two 10 x
  // 10 boxes side by side give 200, adding 100 to each, under 300: they may merge. With 50 columns
  // between them the union is 700, adding 600, and they stay apart.
  if (!(area(u) - area(c->box) < 3 * area(l->box) && area(u) - area(l->box) < 3 * area(c->box)))
    return c;
  if (regions_refuse(c->box, l->box)) return c;
  return merge();
}

// The walk of the plain list.
KDL_FRAGMENT* large_merge_all_plain(KDL_FRAGMENT* c, KDL_BBOX search) {
  // Starts at the head with whatever c and search the block walk had reached, so merges already
  // made are kept.
  for (KDL_FRAGMENT* l = rec_large_list; l;) {
    if (!overlaps(l->box, search)) {
      l = l->next;
      continue;
    }
    // Read before the merge, since large_merge may unlink and free l.
    KDL_FRAGMENT* next = l->next;
    KDL_FRAGMENT* r = large_merge(c, l);
    if (!r) return nullptr;
    if (r == c) {
      l = next;
      continue;
    }
    c = r;
    search = c->box;
    l = rec_large_list;
  }
  return c;
}

// Merges with every object the search box meets, in list order; after a
// merge the walk starts again from the head with the merged box.
KDL_FRAGMENT* large_merge_all(KDL_FRAGMENT* c) {
  const int M = rec_piece_limits.margin;
  // The margin widens only the newcomer's own box. After a merge, search is the merged box as it
  // stands.
  KDL_BBOX search = {int16_t(c->box.top - M), int16_t(c->box.bottom + M), int16_t(c->box.left - M),
                     int16_t(c->box.right + M)};
  bool again = true;
  while (again && large_blocks_ok) {
    again = false;
    walk_prev = nullptr;
    for (LARGE_BLOCK* b = large_blocks; b && !again && large_blocks_ok;) {
      LARGE_BLOCK* next_block = b->next;
      if (!overlaps(b->box, search)) {
        // A skipped block still becomes the predecessor, or unlinking the first object of the next
        // block would go wrong.
        walk_prev = b;
        b = next_block;
        continue;
      }
      walk_block = b;
      // Taken before the loop because b->last may be unlinked or b itself freed during it. The
      // stop object lies in the next block, which this loop does not alter.
      const KDL_FRAGMENT* stop = b->last->next;
      for (KDL_FRAGMENT* l = b->first; l != stop && walk_block && large_blocks_ok;) {
        KDL_FRAGMENT* next = l->next;
        if (!overlaps(l->box, search)) {
          l = next;
          continue;
        }
        KDL_FRAGMENT* r = large_merge(c, l);
        if (!r) {
          walk_block = walk_prev = nullptr;
          return nullptr;
        }
        if (r != c) {
          c = r;
          search = c->box;
          again = true;
          break;
        }
        l = next;
      }
      // The blocks are freed, next_block with them, so the walk must not go on; the plain walk
      // below takes over.
      if (!large_blocks_ok) break;
      // If the block was emptied, walk_prev stays: it is now directly before next_block.
      if (walk_block) walk_prev = walk_block;
      walk_block = nullptr;
      b = next_block;
    }
  }
  walk_block = walk_prev = nullptr;
  if (!large_blocks_ok) return large_merge_all_plain(c, search);
  return c;
}

// Takes the box of chain member f into c's and frees f.
void absorb(KDL_FRAGMENT* c, KDL_FRAGMENT* f) {
  prep_box_union(&c->box, &f->box);
  rec_fragment_free(f);
}

// An object leaves the chain: its spans go, it is merged into the list.
void large_settle(KDL_FRAGMENT* c) {
  if (c->first_span) span_free_chain(c->first_span, c->last_span);
  // The spans are back in the pool, so the object must not keep their numbers; from here on only
  // its box matters.
  c->first_span = c->last_span = 0;
  c->next = nullptr;
  // c is not in the list during the walk, so it cannot meet itself. A null result means it was
  // absorbed and freed, and the object holding it is still listed.
  KDL_FRAGMENT* r = large_merge_all(c);
  if (r) {
    r->next = rec_large_list;
    rec_large_list = r;
    large_blocks_push(r);
  }
}

}  // namespace

// ---- pieces ----

void rec_piece_lists_free(void) {
  free_list(&rec_pieces_h);
  free_list(&rec_pieces_v);
}

// Integer divisions: at 300 dpi, tx and ty become 7 and tmin 3. tmin comes from the recognition
// resolution, the other two from the page's.
void rec_piece_page_setup(void) {
  rec_piece_lists_free();
  rec_piece_limits.tx = rec_page_res.x_dpi / 40;
  rec_piece_limits.ty = rec_page_res.y_dpi / 40;
  rec_piece_limits.tmin = recog_resolution.y_dpi / 90;
}

// With a second width, the total is built from several widths: for width 4 and second_width 2 it
// is 10, or 16 with PIECE_THICK set.
int rec_piece_thickness(const KDL_PIECE* p) {
  if (p->second_width == 0) return p->width;
  return p->flags & PIECE_THICK ? 3 * p->width + 2 * p->second_width : 2 * p->width + p->second_width;
}

// Turns a fragment into a line from (x1, y1) to (x2, y2) and enters it. f is used up in either
// case: if the allocation fails it is freed and no piece appears.
void rec_piece_create(KDL_FRAGMENT* f, int d) {
  KDL_PIECE* p = static_cast<KDL_PIECE*>(mem_alloc(sizeof(KDL_PIECE)));
  if (p) {
    p->next = nullptr;
    p->second_width = 0;
    p->flags = f->flags;
    p->direction = uint16_t(d ? 1 : 0);
    p->region = f->region;
    const KDL_SPAN* first = span_at(f->first_span);
    const KDL_SPAN* last = span_at(f->last_span);
    if (!d) {
      // The first span tells which way the piece leans. If it starts right of the box's middle,
      // the right end is the high one, so the left end is put near the bottom.
      const bool falls = first && first->first > (f->box.left + f->box.right) / 2;
      p->x1 = f->box.left;
      p->x2 = f->box.right;
      p->y1 = int16_t(falls ? f->box.bottom - 2 : f->box.top + 2);
      p->y2 = int16_t(falls ? f->box.top + 2 : f->box.bottom - 2);
      p->width = uint16_t(std::abs(p->y1 - p->y2));
    } else {
      // A vertical piece runs between the middles of its first and last spans; the box stands in
      // when a span is missing.
      p->x1 = int16_t(first ? (first->first + first->last) / 2 : (f->box.left + f->box.right) / 2);
      p->y1 = int16_t(first ? first->row : f->box.top);
      p->x2 = int16_t(last ? (last->first + last->last) / 2 : (f->box.left + f->box.right) / 2);
      p->y2 = int16_t(last ? last->row : f->box.bottom);
      p->width = uint16_t(std::abs(p->x1 - p->x2));
    }
  }
  // Must come after the spans and box have been read, and before the entry, which needs only p.
  rec_fragment_free(f);
  if (p) rec_piece_enter(p);
}

// Takes ownership of p and joins it with the listed pieces that continue it or run close beside
// it. Joined pieces are unlinked and freed while p takes over their outer ends, so p can grow
// through several of them before it is pushed.
void rec_piece_enter(KDL_PIECE* p) {
  KDL_PIECE** head = p->direction ? &rec_pieces_v : &rec_pieces_h;
  if (!*head) {
    p->next = nullptr;
    *head = p;
    return;
  }
  const int tx = rec_piece_limits.tx, ty = rec_piece_limits.ty;
  // The slope is that of p as it came in; ends taken over during the walk do not change it.
  const int dx = p->x2 - p->x1, dy = p->y2 - p->y1;
  // The middle moves by half a thickness at each parallel test and keeps
  // the moved value for the rest of the walk, as the walk always did.
  int mx = (p->x1 + p->x2) / 2, my = (p->y1 + p->y2) / 2;
  for (KDL_PIECE** link = head; *link;) {
    KDL_PIECE* e = *link;
    bool gone = false;
    // e ends where p starts, so p now begins at e's start. With tx 7 the ends must lie less than
    // 14 columns apart. The next test is the same for the other end.
    if (std::abs(e->x2 - p->x1) < 2 * tx && std::abs(e->y2 - p->y1) < 2 * ty) {
      p->x1 = e->x1, p->y1 = e->y1;
      gone = true;
    } else if (std::abs(e->x1 - p->x2) < 2 * tx && std::abs(e->y1 - p->y2) < 2 * ty) {
      p->x2 = e->x2, p->y2 = e->y2;
      gone = true;
    } else if (p->direction == 0) {
      // The common stretch may be negative, that is a gap, as long as the gap is under 2 * tx.
      if ((e->x2 < p->x2 ? e->x2 : p->x2) - (e->x1 > p->x1 ? e->x1 : p->x1) > -2 * tx) {
        // Carries e from its start to p's middle column along p's slope, so that both are compared
        // at the same column. With dx 0 there is no slope to use and e's own row serves.
        const int ye = dx ? e->y1 + dy * (mx - e->x1) / dx : e->y1;
        int pe, ee;
        if (ye > my) {
          my = my + rec_piece_thickness(p) / 2;
          pe = my;
          ee = ye - rec_piece_thickness(e) / 2;
        } else {
          my = my - rec_piece_thickness(p) / 2;
          pe = my;
          ee = ye + rec_piece_thickness(e) / 2;
        }
        // pe and ee are the edges that face each other, so thick pieces join by the space between
        // them and not by their centre lines.
        if (std::abs(ee - pe) < ty) {
          if (e->x1 < p->x1) p->x1 = e->x1, p->y1 = e->y1;
          if (e->x2 > p->x2) p->x2 = e->x2, p->y2 = e->y2;
          gone = true;
        }
      }
    } else if ((e->y2 < p->y2 ? e->y2 : p->y2) - (e->y1 > p->y1 ? e->y1 : p->y1) > -2 * ty) {
      // The same test with rows and columns exchanged.
      const int xe = dy ? e->x1 + dx * (my - e->y1) / dy : e->x1;
      int pe, ee;
      if (xe > mx) {
        mx = mx + rec_piece_thickness(p) / 2;
        pe = mx;
        ee = xe - rec_piece_thickness(e) / 2;
      } else {
        mx = mx - rec_piece_thickness(p) / 2;
        pe = mx;
        ee = xe + rec_piece_thickness(e) / 2;
      }
      if (std::abs(ee - pe) < tx) {
        if (e->y1 < p->y1) p->x1 = e->x1, p->y1 = e->y1;
        if (e->y2 > p->y2) p->x2 = e->x2, p->y2 = e->y2;
        gone = true;
      }
    }
    if (gone) {
      *link = e->next;
      mem_free(e);
    } else {
      link = &e->next;
    }
  }
  // The slant of the joined line limits the width: ends at rows 100 and 103 give 4 at most.
  const int cross = p->direction ? std::abs(p->x1 - p->x2) + 1 : std::abs(p->y1 - p->y2) + 1;
  if (cross < p->width) p->width = uint16_t(cross);
  p->next = *head;
  *head = p;
}

// ---- rules ----

KDL_RULE_FIT rec_rule_fit(const KDL_PROFILE_ENTRY* profile, int edge, int n, int origin) {
  // Samples about 40 positions and leaves out a sixteenth at each end. For n = 400 the step is 10
  // and the trim 25, which gives 35 samples from 25 to 365.
  const int step = n < 40 ? 1 : (n + 20) / 40, trim = n / 16;
  int64_t N = 0, si = 0, sv = 0, sii = 0, siv = 0;
  for (int i = trim; i < n - trim; i += step) {
    const int raw = edge ? profile[i].hi : profile[i].lo;
    // These two values mark a position without a usable edge; rec_rule_accept counts the same two
    // as misses.
    if (raw == 0 || raw == 32767) continue;
    const int64_t v = raw - origin;
    if (si + i > INT32_MAX || sii + int64_t(i) * i > INT32_MAX || std::llabs(sv + v) > INT32_MAX ||
        std::llabs(siv + i * v) > INT32_MAX)
      break;  // the sums stay within 32 bits
    N++;
    si += i;
    sv += v;
    sii += int64_t(i) * i;
    siv += i * v;
  }
  KDL_RULE_FIT fit{0, 256};
  if (!N) return fit;
  int64_t num = N * siv - si * sv, den = N * sii - si * si;
  // When the full products pass 32 bits, the sums are taken about the rounded mean position
  // instead, which keeps the numbers small at the cost of some rounding.
  if (std::llabs(N * siv) > INT32_MAX || N * sii > INT32_MAX) {
    const int64_t m = (si + N / 2) / N;
    num = siv - sv * m;
    den = sii - si * m;
  }
  int64_t slope;
  if (den == 0) {
    slope = 0;
  } else if (std::llabs(num * 256) > INT32_MAX) {
    // Here the divisor is scaled down instead of the numerator up; a divisor that rounds to 0
    // gives slope 0.
    const int64_t d256 = (den + 128) / 256;
    slope = d256 ? num / d256 : 0;
  } else {
    slope = num * 256 / den;
  }
  // The slope is in 1/256 per position and is stored in 16 bits.
  if (slope > 32767) slope = 32767;
  if (slope < -32767) slope = -32767;
  fit.slope = int16_t(slope);
  // The line passes through the mean point: mean value less slope times mean position, rounded,
  // with origin added back.
  fit.start = int16_t((sv - (si * slope + 128) / 256 + N / 2) / N + origin);
  return fit;
}

// Finds the commonest hi - lo along the profile, or -1 when there is no clear peak or the edge
// jumps.
int rec_rule_thickness(const KDL_PROFILE_ENTRY* profile, int n) {
  int hist[100] = {};
  for (int i = 0; i < n; i++) {
    const int t = profile[i].hi - profile[i].lo;
    if (t >= 0 && t < 100) hist[t]++;
  }
  int p = -1, running = 0;
  // Ends at 98 because hist[t + 1] is read. A peak may not be lower than the bin before it, must
  // exceed the one after, and must hold a twelfth of n together with both.
  for (int t = 1; t <= 98; t++) {
    if ((t == 1 || hist[t] >= hist[t - 1]) && hist[t] > hist[t + 1] &&
        hist[t - 1] + hist[t] + hist[t + 1] >= n / 12) {
      p = t;
      break;
    }
    running += hist[t - 1];
    // More than an eighth of the positions are thinner than any peak found so far.
    if (running > n / 8) return -1;
  }
  if (p < 0) return -1;
  int prev = -1;
  for (int i = n / 16; i < n - n / 16; i++) {
    const int t = profile[i].hi - profile[i].lo;
    // Only positions within 1 of the peak take part, so gaps and crossing strokes do not count as
    // jumps.
    if (empty_entry(profile[i]) || t - p <= -2 || t - p >= 2) continue;
    if (prev >= 0 && profile[prev].hi - profile[i].hi > p + 1) return -1;
    prev = i;
  }
  return p;
}

int rec_rule_accept(const KDL_RULE_FIT* fit, const KDL_PROFILE_ENTRY* profile, int n, int edge, int d) {
  // 48/256 is a drift of 3 in 16 positions; steeper lines are refused before the profile is read.
  if (std::abs(fit->slope) > 48) return -1;
  const int tol = d ? rec_piece_limits.tx : rec_piece_limits.ty;
  int value = fit->start, acc = 0, misses = 0;
  for (int i = 0; i < n; i++) {
    if (i >= n / 16 && i < n - n / 16) {
      const int v = edge ? profile[i].hi : profile[i].lo;
      if (v == 0 || v == 32767 || std::abs(v - value) > tol) misses++;
    }
    // Follows the line in whole steps. With slope 48, acc reaches 288 after six positions: value
    // goes up by 1 and 32 is carried on. It runs through the trimmed ends too, to stay in step
    // with i.
    acc += fit->slope;
    if (acc > 256) {
      value++;
      acc -= 256;
    } else if (acc < -256) {
      value--;
      acc += 256;
    }
  }
  // For n = 160, 140 positions are checked and 41 misses refuse the rule.
  if (misses > n / 4) return -1;
  return rec_rule_thickness(profile, n);
}

// ---- large objects ----

void rec_piece_aux_free(void) {
  while (rec_large_list) {
    KDL_FRAGMENT* next = rec_large_list->next;
    rec_fragment_free(rec_large_list);
    rec_large_list = next;
  }
  // The blocks point at the objects just freed, so they go too, and a page that had lost its
  // blocks gets them back.
  large_blocks_free();
}

void rec_piece_aux_page_setup(void) {
  rec_piece_aux_free();
  const int X = rec_page_res.x_dpi;
  // At 300 dpi these are 10, 30 and 33.
  rec_piece_limits.margin = X / 30;
  rec_piece_limits.region_margin = X / 10;
  rec_piece_limits.gap = X / 9;
}

// Returns 1 when an object meets the margin-widened union of the whole chain, so one lying between
// two members counts as well. Nothing is merged or moved.
int rec_large_near(const KDL_FRAGMENT* chain) {
  if (!chain) return 0;
  KDL_BBOX b = chain->box;
  for (const KDL_FRAGMENT* f = chain->next; f; f = f->next) prep_box_union(&b, &f->box);
  const int M = rec_piece_limits.margin;
  const KDL_BBOX w = {int16_t(b.top - M), int16_t(b.bottom + M), int16_t(b.left - M), int16_t(b.right + M)};
  if (!large_blocks_ok) {
    for (const KDL_FRAGMENT* l = rec_large_list; l; l = l->next)
      if (overlaps(l->box, w)) return 1;
    return 0;
  }
  for (const LARGE_BLOCK* b = large_blocks; b; b = b->next) {
    if (!overlaps(b->box, w)) continue;
    const KDL_FRAGMENT* stop = b->last->next;
    for (const KDL_FRAGMENT* l = b->first; l != stop; l = l->next)
      if (overlaps(l->box, w)) return 1;
  }
  return 0;
}

void rec_large_add(KDL_FRAGMENT* chain) {
  const int half = rec_page_res.x_dpi / 2;
  const int width = eng_page_image.width;
  KDL_FRAGMENT* kept = nullptr;
  KDL_FRAGMENT** tail = &kept;
  while (chain) {
    KDL_FRAGMENT* f = chain;
    chain = f->next;
    f->next = nullptr;
    const int64_t box_area = int64_t(f->box.right - f->box.left + 1) * (f->box.bottom - f->box.top + 1);
    // Drops fragments within half an inch of the left or right page edge, and released ones that
    // are mostly empty: a 100 x 100 box needs at least 1000 pixels to stay.
    if ((f->flags & FRAG_FLUSHED) || f->box.left < half || f->box.right > width - half ||
        ((f->flags & FRAG_RELEASED) && box_area > 10 * int64_t(f->pixels))) {
      rec_fragment_free(f);
      continue;
    }
    *tail = f;
    tail = &f->next;
  }
  KDL_FRAGMENT* c = kept;
  if (!c) return;
  KDL_FRAGMENT* b = c->next;
  c->next = nullptr;
  while (b) {
    KDL_FRAGMENT* next = b->next;
    // Grows c rightwards over neighbours within the gap. The test looks at columns only, and a
    // member starting left of c's right edge gives a negative distance and joins.
    if (b->box.left - c->box.right <= rec_piece_limits.gap) {
      absorb(c, b);
    } else {
      large_settle(c);
      c = b;
      c->next = nullptr;
    }
    b = next;
  }
  // The last group has no follower to settle it.
  large_settle(c);
}
