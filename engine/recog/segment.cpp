// segment.cpp: line segments and text-line candidates.
//
//   pool:      rec_segment_pool_init, rec_segment_alloc, rec_segment_free,
//              rec_segment_chains_clear
//   bands:     rec_band_process
//   segments:  rec_segment_find_overlap, rec_segment_extend, rec_segment_new,
//              rec_segment_merge, rec_segment_release, rec_fragment_merge,
//              heights_similar / heights_differ
//   tidying:   rec_segments_tidy (chain_cull, mark_dense, absorb_neighbours,
//              settle, join_across)
//   emitting:  rec_segments_emit (find_next, join_left, to_candidate)
//
// Chains change while they are walked (segments merge and go), so every
// walk takes the first segment not yet visited in this pass, from the head,
// marking it with a transient flag that the pass clears at its end.
#include "recog/segment.h"

#include <core/errors.h>
#include <core/mem.h>
#include <page/region.h>

#include <cstdlib>
#include <cstring>

#include "recog/collect.h"
#include "recog/fragment.h"
#include "recog/rulestroke.h"

// Turns a stream of fragments into segments and hands finished text lines on as sorted fragment
// lists. rec_band_process puts each fragment into an overlapping segment or starts a new one. When
// the band's code asks for it, it tidies the strips and then emits what lies above a row. Segments
// hang in one chain per vertical strip of the page, placed by falling bottom, so chain_prev is the
// lower neighbour at insertion and chain_next the upper one. Emitting links segments of adjacent
// strips left to right. A segment owns its fragment list, kept in order of left edge, and gives it
// up when it merges or is emitted.
KDL_SEGMENT* rec_strips[SEG_STRIPS];
void (*rec_candidate_sink)(KDL_FRAGMENT* list);
int32_t rec_collect_frontier;

namespace {

int pool_segment;
// Shares the flags word with the SEG_ bits, so it must not coincide with one of them. Merging
// masks it out, and each pass clears it at the end.
constexpr uint16_t kVisited = 0x8000;
// Row value for "the whole page"; rec_segments_tidy passes it through without adding its margin.
constexpr int kAll = 32767;

// The fallback to 1 keeps the division in rec_segment_strip valid while no strip width is set.
inline int U() { return rec_unit_thresholds.strip > 0 ? rec_unit_thresholds.strip : 1; }
inline int Y() { return rec_page_res.y_dpi; }
inline int X() { return rec_page_res.x_dpi; }
inline int small_h() { return rec_size_thresholds.small_object_height; }
inline int height(const KDL_SEGMENT* s) { return s->bottom - s->top; }
inline int imax(int a, int b) { return a > b ? a : b; }
inline int imin(int a, int b) { return a < b ? a : b; }
inline int mid(const KDL_SEGMENT* s) { return (s->top + s->bottom) / 2; }

void free_fragments(KDL_FRAGMENT* f) {
  while (f) {
    KDL_FRAGMENT* next = f->next;
    rec_fragment_free(f);
    f = next;
  }
}

void grow(KDL_SEGMENT* s, const KDL_BBOX& b) {
  if (b.top < s->top) s->top = b.top;
  if (b.bottom > s->bottom) s->bottom = b.bottom;
  if (b.left < s->left) s->left = b.left;
  if (b.right > s->right) s->right = b.right;
}

// Inserts by falling bottom; with equal bottoms the new segment goes after the ones already there.
// rec_segment_find_overlap relies on this order to stop early. Growing or merging a segment later
// does not move it in its chain.
void chain_insert(int strip, KDL_SEGMENT* s) {
  KDL_SEGMENT* prev = nullptr;
  KDL_SEGMENT* at = rec_strips[strip];
  while (at && at->bottom >= s->bottom) {
    prev = at;
    at = at->chain_next;
  }
  s->chain_prev = prev;
  s->chain_next = at;
  if (at) at->chain_prev = s;
  if (prev) {
    prev->chain_next = s;
  } else {
    rec_strips[strip] = s;
  }
}

// The first segment of the chain not yet visited in this pass, marked.
KDL_SEGMENT* next_unvisited(int strip, bool (*take)(const KDL_SEGMENT*, int), int arg) {
  for (KDL_SEGMENT* s = rec_strips[strip]; s; s = s->chain_next)
    if (!(s->flags & kVisited) && take(s, arg)) {
      s->flags |= kVisited;
      return s;
    }
  return nullptr;
}

void clear_visited(int strip) {
  for (KDL_SEGMENT* s = rec_strips[strip]; s; s = s->chain_next) s->flags &= ~kVisited;
}


// ---- tidying ----

void chain_cull(int strip) {
  int crowded = 0, pairs = 0, segments = 0;
  for (KDL_SEGMENT* a = rec_strips[strip]; a; a = a->chain_next) {
    segments++;
    KDL_SEGMENT* b = a->chain_next;
    if (!b) break;
    pairs++;
    // A pair is crowded when the two bottoms are less than a sixteenth of an inch apart, or when
    // the upper one reaches below the middle of the lower one.
    if (a->bottom - b->bottom < Y() / 16 || b->bottom > mid(a)) crowded++;
  }
  if (crowded < 30 || (pairs - crowded) * 4 > segments) return;
  for (KDL_SEGMENT* s = rec_strips[strip]; s;) {
    // Read before the release, which frees s.
    KDL_SEGMENT* next = s->chain_next;
    if (height(s) < Y() / 16) rec_segment_release(s, 1);
    s = next;
  }
}

// Sets SEG_DENSE on a segment that has enough material of its own to count as text. In a segment
// of at least small_h() each further fragment scores 1, and 2 more if it is wider than its
// distance from the first. Five points are enough: a first fragment with holes (2) plus one such
// neighbour (3) gets there at once.
void mark_dense(KDL_SEGMENT* s) {
  if ((s->flags & SEG_DENSE) || !s->head) return;
  const KDL_FRAGMENT* first = s->head;
  int wide = first->box.right - first->box.left + 1, narrow = 0;
  int score = first->holes ? 2 : 1;
  for (const KDL_FRAGMENT* g = first->next; g; g = g->next) {
    const int gw = g->box.right - g->box.left + 1;
    if (s->bottom - s->top + 1 >= small_h()) {
      wide += gw;
      score++;
    } else {
      narrow += gw;
    }
    if (g->box.right - g->box.left > g->box.left - first->box.right) score += 2;
    if (g->holes) score++;
    if (score >= 5) {
      s->flags |= SEG_DENSE;
      return;
    }
  }
  // Without enough points, total width can still decide. The first fragment counts as wide
  // whatever the segment's height, the others by the height test above.
  if (narrow > rec_unit_thresholds.three_eighths || wide > U() / 2) s->flags |= SEG_DENSE;
}

// Merges the lower neighbour and then the upper ones into s where they overlap enough. s survives,
// so the caller's pointer stays good. A lower neighbour whose height differs ends the step before
// the upper ones are tried.
void absorb_neighbours(KDL_SEGMENT* s) {
  const int cap = rec_unit_thresholds.three_eighths;
  KDL_SEGMENT* p = s->chain_prev;
  if (p) {
    // The reach is capped at 3U/8: the overlap, never more.
    const int d = imin(cap, s->bottom - p->top);
    if (rec_segment_heights_differ(s, p)) return;
    // With s at 100..140, p at 130..148 and a cap of 30, d is 10 and 148 <= 150, so p is merged.
    // When p lies wholly below s, d is negative and the test fails.
    if (p->region == s->region && !(p->flags & SEG_COVERED) && p->bottom <= s->bottom + d)
      rec_segment_merge(s, p);
  }
  for (KDL_SEGMENT* n = s->chain_next; n;) {
    // Saved first because the merge frees n. s->top may move up with each merge, so later
    // neighbours are measured against the grown segment.
    KDL_SEGMENT* next = n->chain_next;
    const int d = imin(cap, n->bottom - s->top);
    if (n->region == s->region && n->top >= s->top - d && !rec_segment_heights_differ(s, n))
      rec_segment_merge(s, n);
    n = next;
  }
}

// Average distance from row m to the fragments' bottoms (above) or tops (below). Fragments that
// reach past m count negatively, so a small or negative result means the row runs through the
// segment. A segment without fragments gives 0.
int mean_gap(const KDL_SEGMENT* s, int m, bool above) {
  int64_t sum = 0;
  int n = 0;
  for (const KDL_FRAGMENT* f = s->head; f; f = f->next, n++) sum += above ? m - f->box.bottom : f->box.top - m;
  return n ? int(sum / n) : 0;
}

// Tries to fold a low segment into a taller neighbour of its strip. a is the distance to the upper
// one and b to the lower one, with values of 100000 and more meaning no candidate. A result of 1
// tells the caller to leave s alone, since it may have been merged or released; 0 means s is
// untouched.
int settle(KDL_SEGMENT* s) {
  const int m = mid(s), h = height(s);
  KDL_SEGMENT* n = s->chain_next;
  KDL_SEGMENT* p = s->chain_prev;
  int a = 100000, b;
  if (n && height(n) > h) a = mean_gap(n, m, true);
  if (p && height(p) > h && p->left <= s->right && p->right >= s->left) {
    b = mean_gap(p, m, false);
  } else if (!p && n && (imax(h, height(n)) + 1) / 3 < a) {
    b = a - 1;
    a = 100001;
  } else {
    b = 100001;
  }
  // The lower neighbour wins a tie. The two height tests are not opposites: both must be false,
  // meaning the heights are clearly unequal but not so marked by a corner segment.
  if (b <= a && p && !rec_segment_heights_similar(s, p) && !rec_segment_heights_differ(s, p)) {
    if (p->region == s->region && b < height(p) / 2) {
      rec_segment_merge(p, s);
      return 1;
    }
    return 0;
  }
  if (a >= 100000 || !n) return 0;
  if (rec_segment_heights_similar(s, n) || rec_segment_heights_differ(s, n) || n->region != s->region ||
      (height(n) + 2) / 2 <= a)
    return 0;
  bool flat = false;
  for (const KDL_FRAGMENT* f = s->head; f && !flat; f = f->next)
    flat = (f->box.right - f->box.left) / 4 > f->box.bottom - f->box.top;
  if (flat) {
    KDL_FRAGMENT* f = s->head;
    // The list is detached before the release, so the fragments outlive the segment. s is out of
    // its chain before the first fragment is passed to rec_piece_create.
    s->head = s->tail = nullptr;
    rec_segment_release(s, 0);
    while (f) {
      // Kept aside because f->next is cleared so that each fragment is handed over alone.
      KDL_FRAGMENT* next = f->next;
      f->next = nullptr;
      rec_piece_create(f, 0);
      f = next;
    }
  } else if ((height(n) + 1) / 16 + (height(n) + 1) / 4 >= a) {
    rec_segment_merge(n, s);
  }
  return 1;
}

// Joins s with the first segment of the strip beside it that shares its region and its rows, give
// or take a hundredth of an inch. A result of 1 means a merge took place and s may be gone.
int join_across(KDL_SEGMENT* s, int own, int other) {
  const int tol = Y() / 100;
  for (KDL_SEGMENT* t = rec_strips[other]; t; t = t->chain_next) {
    if (t->region != s->region || (t->flags & SEG_COVERED)) continue;
    if (!(s->bottom >= t->top - tol && s->top <= t->bottom + tol)) continue;
    // The survivor is chosen by where the middle of the joined columns falls. With strips 100
    // wide, s at 110..130 in strip 1 and t at 10..100 give a middle of 70, strip 0, so t takes s
    // in.
    const int joined = rec_segment_strip((imin(s->left, t->left) + imax(s->right, t->right)) / 2);
    if (joined != own) {
      rec_segment_merge(t, s);
    } else {
      rec_segment_merge(s, t);
    }
    return 1;
  }
  return 0;
}

bool tidy_take(const KDL_SEGMENT* s, int limit) { return s->top <= limit; }
bool tidy_take_open(const KDL_SEGMENT* s, int limit) {
  return s->top <= limit && !(s->flags & SEG_COVERED);
}

// Two passes over one strip. The first marks segments that span several dense ones as covered and
// lets the others absorb their neighbours. The second settles low leftovers and moves material at
// the strip's edges across. Dense marks must be set before the first pass, which counts them.
void tidy_strip(int i, int limit) {
  chain_cull(i);
  for (KDL_SEGMENT* s = rec_strips[i]; s; s = s->chain_next) mark_dense(s);
  while (KDL_SEGMENT* s = next_unvisited(i, tidy_take, limit)) {
    int dense = 0;
    for (const KDL_SEGMENT* o = rec_strips[i]; o; o = o->chain_next)
      if (o != s && (o->flags & SEG_DENSE) && mid(o) > s->top && mid(o) < s->bottom) dense++;
    // Two or more dense segments with their middles inside s's rows mean that s spans several
    // lines; it is set aside as SEG_COVERED and absorbs nothing.
    if (dense >= 2) {
      s->flags |= SEG_COVERED;
    } else {
      absorb_neighbours(s);
    }
  }
  // The second pass uses the same flag and would find nothing if the marks of the first were still
  // set.
  clear_visited(i);
  const int left = i * U();
  while (KDL_SEGMENT* s = next_unvisited(i, tidy_take_open, limit)) {
    // After a nonzero settle s may have been freed, so nothing below may read it.
    if (!(s->flags & SEG_DENSE) && settle(s)) continue;
    // Segments confined to the outer quarter of the strip are tried against the strip on that
    // side. With U = 100 and strip 2, a right edge below 225 looks into strip 1 and a left edge
    // above 275 into strip 3.
    if (s->right < left + U() / 4 && i > 0 && !s->left_link && join_across(s, i, i - 1)) continue;
    if (s->left > left + 3 * U() / 4 && i < SEG_STRIPS - 1 && !s->right_link) join_across(s, i, i + 1);
  }
  clear_visited(i);
}

// ---- emitting ----

int frag_height(const KDL_FRAGMENT* f) { return f ? f->box.bottom - f->box.top : 0; }

// Picks the segment of an adjacent strip that continues s on the same line: the one sharing most
// rows with it, the first in the chain on a tie. It changes nothing; the caller sets the links.
// Segments already linked on the facing side, covered ones and those of another region are passed
// over.
KDL_SEGMENT* find_next(const KDL_SEGMENT* s, int strip, bool right) {
  if (s->flags & SEG_COVERED) return nullptr;
  KDL_SEGMENT* best = nullptr;
  int best_overlap = 0;
  const int hs = height(s);
  for (KDL_SEGMENT* t = rec_strips[strip]; t; t = t->chain_next) {
    if ((right ? t->left_link : t->right_link) || t->region != s->region || (t->flags & SEG_COVERED))
      continue;
    const int ht = height(t);
    // Keeps dense text from joining something over three times its height when the fragment facing
    // it is itself taller than the text. Lists run left to right, so the facing fragment is the
    // head on the right side and the tail on the left. The next test is the mirror case.
    if (ht > 3 * hs && (s->flags & SEG_DENSE) && frag_height(right ? t->head : t->tail) > hs) continue;
    if (3 * ht < hs && (t->flags & SEG_DENSE) && frag_height(right ? s->tail : s->head) > ht) continue;
    const KDL_SEGMENT* a = right ? s : t;
    const KDL_SEGMENT* b = right ? t : s;
    const int ha = height(a), hb = height(b);
    // A lone fragment about two to four times as high as what follows it, with a clear gap
    // between, is not joined. For hb = 40 that is a height from 74 to 159.
    if (a->count == 1 && 2 * hb - hb / 8 - 1 <= ha && ha < 4 * hb && hb > small_h() && a->right < b->left)
      continue;
    const int overlap = imin(s->bottom, t->bottom) - imax(s->top, t->top);
    if (overlap > 0 && overlap > best_overlap) {
      best = t;
      best_overlap = overlap;
    }
  }
  if (!best) return nullptr;
  const int least = imin(hs, height(best));
  // The shared rows must reach half the lower height: heights 40 and 30 need 15. Below small_h()
  // any overlap is enough, since half of so little says nothing.
  return least < small_h() || least / 2 <= best_overlap ? best : nullptr;
}

// Folds a segment that found no partner into a line already linked across the two strips. It goes
// into t when its rows lie within t's, or into t's right partner when t's middle runs through s
// and nothing else in s's strip shares those rows. On 1, s has been freed.
int join_left(KDL_SEGMENT* s, int left, int own) {
  for (KDL_SEGMENT* t = rec_strips[left]; t && t->right_link; t = t->chain_next) {
    if (t->region == s->region && s->top >= t->top && s->bottom <= t->bottom) {
      rec_segment_merge(t, s);
      return 1;
    }
    const int m = mid(t);
    if (m > s->top && m < s->bottom) {
      bool alone = true;
      for (const KDL_SEGMENT* o = rec_strips[own]; o && alone; o = o->chain_next)
        if (o != s && o != t->right_link && o->top <= s->bottom && o->bottom >= s->top) alone = false;
      if (alone) {
        rec_segment_merge(t->right_link, s);
        return 1;
      }
    }
  }
  return 0;
}

// Sends the list to cluster building, or frees it without a sink.
void hand_on(KDL_FRAGMENT* list) {
  if (rec_candidate_sink) {
    rec_candidate_sink(list);
  } else {
    free_fragments(list);
  }
}

// Appends list [head..] to *out.
void append(KDL_FRAGMENT** out_head, KDL_FRAGMENT** out_tail, KDL_FRAGMENT* head, KDL_FRAGMENT* tail) {
  if (!head) return;
  if (*out_tail) {
    (*out_tail)->next = head;
  } else {
    *out_head = head;
  }
  *out_tail = tail;
  // Cuts off whatever still followed tail in its former list, so the built list always ends here.
  tail->next = nullptr;
}

// Turns the chain of linked segments starting at s into one fragment list and frees the segments.
// s must be the leftmost one, and none of the chain may be used afterwards. Returns 1 if a list
// was handed on, 0 if its fragments were dropped or all went to rec_large_add.
int to_candidate(KDL_SEGMENT* s) {
  KDL_FRAGMENT* list = nullptr;
  KDL_FRAGMENT* tail = nullptr;
  while (s) {
    KDL_SEGMENT* next = s->right_link;
    list = rec_fragment_merge(list, s->head, &tail);
    s->head = s->tail = nullptr;
    // Links are cleared on both sides before the release, which would otherwise tie the neighbours
    // together. The emptied list likewise keeps the segment from referring to fragments it gave
    // away.
    s->right_link = nullptr;
    if (next) next->left_link = nullptr;
    rec_segment_release(s, 0);
    s = next;
  }
  if (!list) return 0;
  if (!list->next) {
    const int h = list->box.bottom - list->box.top + 1, w = list->box.right - list->box.left + 1;
    if (h < small_h() || w < rec_size_thresholds.thin_stroke_width) {
      rec_fragment_free(list);
      return 0;
    }
  }
  int packed = 0;
  bool any_tall = false;
  for (const KDL_FRAGMENT* f = list; f; f = f->next) {
    // Counts signs of closely set text: a fragment more than twice as wide as the gap after it,
    // and separately one with one or two holes. A width of 20 before a gap of 8 counts, as 20 >
    // 16; one fragment can count twice.
    if (f->next && f->box.right - f->box.left > 2 * (f->next->box.left - f->box.right)) packed++;
    if (f->holes == 1 || f->holes == 2) packed++;
    if (f->box.bottom - f->box.top > rec_size_thresholds.largest_char_height) any_tall = true;
  }
  if (any_tall) {
    KDL_FRAGMENT* kept = nullptr;
    KDL_FRAGMENT* kept_tail = nullptr;
    KDL_FRAGMENT* group = nullptr;  // lower fragments since the last cut
    KDL_FRAGMENT* group_tail = nullptr;
    int lower = 0;
    bool first_tall = true;
    for (KDL_FRAGMENT* f = list; f;) {
      KDL_FRAGMENT* next = f->next;
      f->next = nullptr;
      if (f->box.bottom - f->box.top > rec_size_thresholds.largest_char_height) {
        // Lower fragments before a tall one stay text if they open the list or number at least
        // six; otherwise they go to rec_large_add along with the tall one. For two low, tall, two
        // low, tall, seven low: the first two and the last seven are kept, the middle two go with
        // the second tall one.
        if ((first_tall && lower > 0) || lower >= 6) {
          append(&kept, &kept_tail, group, group_tail);
          rec_large_add(f);
        } else {
          // f->next is already null, so joining it to the group's tail leaves a properly ended
          // list.
          if (group_tail) group_tail->next = f;
          rec_large_add(group ? group : f);
        }
        group = group_tail = nullptr;
        lower = 0;
        first_tall = false;
      } else {
        append(&group, &group_tail, f, f);
        lower++;
      }
      f = next;
    }
    if (group) {
      if (lower >= 6 || first_tall) {
        append(&kept, &kept_tail, group, group_tail);
      } else {
        rec_large_add(group);
      }
    }
    list = kept;
    // Nothing is left to free here, because the fragments were all passed to rec_large_add.
    if (!list) return 0;
  }
  // More than nine packing signs keep the list without asking rec_large_near; otherwise a list it
  // accepts is freed.
  if (packed > 9 || !rec_large_near(list)) {
    hand_on(list);
    return 1;
  }
  free_fragments(list);
  return 0;
}

KDL_SEGMENT* leftmost(KDL_SEGMENT* s) {
  while (s->left_link) s = s->left_link;
  return s;
}

bool emit_take(const KDL_SEGMENT* s, int row) { return s->bottom < row; }

}  // namespace

// ---- pool ----

int rec_segment_pool_init(void) {
  // The pool handle is also the success test: zero is reported as KDL_ERR_NOMEM.
  pool_segment = mem_pool_create("line_segment", MEM_CAT_RECOGNITION, 1, sizeof(KDL_SEGMENT), 35, nullptr);
  return pool_segment ? KDL_OK : KDL_ERR_NOMEM;
}

KDL_SEGMENT* rec_segment_alloc(void) {
  KDL_SEGMENT* s = static_cast<KDL_SEGMENT*>(mem_pool_alloc(pool_segment));
  // Zeroing gives null links, an empty list and no flags, which rec_segment_new relies on.
  // Allocation can return null, so callers must check.
  if (s) std::memset(s, 0, sizeof *s);
  return s;
}

void rec_segment_free(KDL_SEGMENT* s) {
  if (s) mem_pool_free(pool_segment, s);
}

void rec_segment_chains_clear(void) {
  for (KDL_SEGMENT*& head : rec_strips)
    while (head) rec_segment_release(head, 1);
}

// Columns outside the page's strips fall into the first or last one, so the result is always a
// valid index into rec_strips.
int rec_segment_strip(int column) {
  const int i = column / U();
  return i < 0 ? 0 : i > SEG_STRIPS - 1 ? SEG_STRIPS - 1 : i;
}

// ---- segments ----

KDL_FRAGMENT* rec_fragment_merge(KDL_FRAGMENT* a, KDL_FRAGMENT* b, KDL_FRAGMENT** tail) {
  KDL_FRAGMENT* head = nullptr;
  KDL_FRAGMENT** link = &head;
  KDL_FRAGMENT* last = nullptr;
  while (a || b) {
    KDL_FRAGMENT** from = !b || (a && a->box.left <= b->box.left) ? &a : &b;
    KDL_FRAGMENT* f = *from;
    *from = f->next;
    *link = f;
    link = &f->next;
    last = f;
  }
  *link = nullptr;
  if (tail) *tail = last;
  return head;
}

// True when the lower height is more than half the larger: 21 against 40 is similar, 20 is not.
int rec_segment_heights_similar(const KDL_SEGMENT* a, const KDL_SEGMENT* b) {
  const int ha = height(a), hb = height(b);
  return imin(ha, hb) > imax(ha, hb) / 2 ? 1 : 0;
}

// Applies where at least one segment carries SEG_CORNER and their rows overlap; otherwise the
// answer is 0. Heights are rescaled to horizontal resolution so that they can be compared with
// widths. The taller must then be higher than half its width and over 5/4 of the lower, and the
// lower above small_h(): against 40, 51 differs and 50 does not.
int rec_segment_heights_differ(const KDL_SEGMENT* a, const KDL_SEGMENT* b) {
  if (!((a->flags | b->flags) & SEG_CORNER)) return 0;
  if (!(imin(a->bottom, b->bottom) > imax(a->top, b->top))) return 0;
  const int x = X(), y = Y() ? Y() : 1;
  auto hx = [x, y](const KDL_SEGMENT* s) { return ((s->bottom - s->top + 1) * x + y / 2) / y; };
  const KDL_SEGMENT* tall = hx(a) >= hx(b) ? a : b;
  const KDL_SEGMENT* low = tall == a ? b : a;
  const int ht = hx(tall), hl = hx(low);
  return 2 * ht > tall->right - tall->left + 1 && hl > small_h() && ht > hl + hl / 4 ? 1 : 0;
}

// Takes s out of its chain, closes the gap between its left and right partners and frees it. With
// with_fragments at 0 the caller must already have taken the list, as nothing else would refer to
// it.
void rec_segment_release(KDL_SEGMENT* s, int with_fragments) {
  if (!s) return;
  if (with_fragments) free_fragments(s->head);
  if (s->chain_prev) {
    s->chain_prev->chain_next = s->chain_next;
  } else {
    // A segment does not record its strip, so the heads are searched when it has no predecessor.
    // One that was never chained matches none of them.
    for (KDL_SEGMENT*& head : rec_strips)
      if (head == s) head = s->chain_next;
  }
  if (s->chain_next) s->chain_next->chain_prev = s->chain_prev;
  if (s->left_link && s->left_link->right_link == s) s->left_link->right_link = s->right_link;
  if (s->right_link && s->right_link->left_link == s) s->right_link->left_link = s->left_link;
  rec_segment_free(s);
}

// Moves from's fragments, box, count and flags into the other segment and frees from. Regions are
// not compared here; callers do that first. Null or identical arguments are ignored.
void rec_segment_merge(KDL_SEGMENT* into, KDL_SEGMENT* from) {
  if (!into || !from || into == from) return;
  // The partners' links are cut rather than passed on, so they are open again for find_next.
  // Clearing from's own links stops the release from bridging them.
  if (from->left_link && from->left_link->right_link == from) from->left_link->right_link = nullptr;
  if (from->right_link && from->right_link->left_link == from) from->right_link->left_link = nullptr;
  from->left_link = from->right_link = nullptr;
  KDL_FRAGMENT* tail = nullptr;
  into->head = rec_fragment_merge(into->head, from->head, &tail);
  into->tail = tail;
  grow(into, {from->top, from->bottom, from->left, from->right});
  into->count = uint16_t(into->count + from->count);
  // Without the mask a visited from would make the survivor look visited and the running pass
  // would skip it.
  into->flags |= from->flags & ~kVisited;
  from->head = from->tail = nullptr;
  rec_segment_release(from, 0);
}

// Finds the segment a fragment belongs to, looking in the one strip that holds the fragment's
// middle column. Null tells rec_band_process to start a new segment.
KDL_SEGMENT* rec_segment_find_overlap(const KDL_FRAGMENT* f) {
  const int strip = rec_segment_strip((f->box.left + f->box.right) / 2);
  const int hf = f->box.bottom - f->box.top;
  for (KDL_SEGMENT* s = rec_strips[strip]; s; s = s->chain_next) {
    if (s->region != f->region) continue;
    const int hs = height(s);
    // A corner segment does not take in a fragment it exceeds by more than about 9/16 of the
    // fragment's height: for hf = 32 the limit is 32 + 16 + 2 = 50.
    if ((s->flags & SEG_CORNER) && hf > small_h() && hf + hf / 2 + hf / 16 < hs) continue;
    // The chain runs upwards by bottom, so once a segment ends above the fragment the search is
    // over.
    if (s->bottom < f->box.top) return nullptr;
    if (s->top > f->box.bottom) continue;
    const int ov = f->box.bottom < s->bottom ? f->box.bottom - s->top : s->bottom - f->box.top;
    const int q = hs / 4;
    // For a segment of height 40, q is 10: at least 10 rows must be shared, the fragment may stick
    // out by at most 30 on either side, and by the next test it must be at least 15 high.
    if (ov < q || s->top - f->box.top > hs - q || f->box.bottom - s->bottom > hs - q) continue;
    if (hf >= (hs - q) / 2) return s;
  }
  return nullptr;
}

namespace {

// Looks for a horizontal rule in `ref`, a fragment of s's list (after
// `before`, null when ref is first); what is left of ref goes to the cut
// list. When ref was consumed it has left the list; true then.
bool cut_nested_rule(KDL_SEGMENT* s, KDL_FRAGMENT* before, KDL_FRAGMENT* ref, KDL_FRAGMENT** cut_list) {
  KDL_FRAGMENT** at = before ? &before->next : &s->head;
  KDL_FRAGMENT* after = ref->next;
  *at = after;
  ref->next = nullptr;
  // ref is unlinked before this call because the split may consume it. If it fails, ref goes back
  // to the same place and the segment is as before.
  if (!rec_split_by_profile(ref, 0, cut_list)) {
    ref->next = after;
    *at = ref;
    return false;
  }
  if (s->tail == ref) s->tail = before;
  s->count--;
  return true;
}

// The segment's box over its fragments (left as it is without any).
void refit(KDL_SEGMENT* s) {
  if (!s->head) return;
  s->top = s->head->box.top, s->bottom = s->head->box.bottom;
  s->left = s->head->box.left, s->right = s->head->box.right;
  for (const KDL_FRAGMENT* g = s->head->next; g; g = g->next) grow(s, g->box);
}

}  // namespace

// Adds f to s and takes ownership of it. A fragment at or right of the tail is simply appended;
// otherwise it is merged in by left edge and the list is searched for a wide fragment to split.
// Pieces of a split go to *cut_list, not back into s.
void rec_segment_extend(KDL_FRAGMENT* f, KDL_SEGMENT* s, KDL_FRAGMENT** cut_list) {
  bool cut = false;
  // f itself may be the fragment a rule is cut from.
  const KDL_BBOX fbox = f->box;
  // Read now for the same reason as the box: f may be gone by the time the flag is used.
  const bool sized = f->flags & FRAG_SIZED;
  f->next = nullptr;
  if (!s->tail || f->box.left >= s->tail->box.left) {
    if (s->tail) {
      s->tail->next = f;
    } else {
      s->head = f;
    }
    s->tail = f;
  } else {
    KDL_FRAGMENT* tail = nullptr;
    s->head = rec_fragment_merge(s->head, f, &tail);
    s->tail = tail;
    // Nesting: a wide fragment holding two others within its columns may
    // hold a rule under them (an underline).
    KDL_FRAGMENT* ref = nullptr;
    KDL_FRAGMENT* ref_before = nullptr;
    int against = 0;
    for (KDL_FRAGMENT *g = s->head, *before = nullptr; g && !cut; before = g, g = g->next) {
      if (g->box.right - g->box.left >= rec_size_thresholds.thin_stroke_width &&
          (!ref || g->box.right > ref->box.right)) {
        ref = g;
        ref_before = before;
        // A fragment reaching further right becomes the new reference and the count starts again.
        // With a reference at 0..100, fragments at 10..40 and 50..90 bring it to 2 and trigger the
        // split. After a failed split the count moves past 2, so the same reference is not tried
        // twice.
        against = 0;
      } else if (ref && g->box.right <= ref->box.right && ++against == 2) {
        cut = cut_nested_rule(s, ref_before, ref, cut_list);
      }
    }
  }
  // Counts f even when f was the fragment split off, since cut_nested_rule has already taken one
  // away.
  s->count++;
  if (cut) {
    // After a cut the old box may cover rows of the removed fragment, and grow can only enlarge,
    // so the box is built afresh.
    refit(s);
  } else {
    grow(s, fbox);
  }
  if (sized) s->flags |= SEG_LARGE;
}

// Starts a segment from one fragment and puts it in the strip of its middle column. f is taken
// over in either case: without memory it is freed and null is returned.
KDL_SEGMENT* rec_segment_new(KDL_FRAGMENT* f) {
  KDL_SEGMENT* s = rec_segment_alloc();
  if (!s) {
    rec_fragment_free(f);
    return nullptr;
  }
  f->next = nullptr;
  s->top = f->box.top, s->bottom = f->box.bottom, s->left = f->box.left, s->right = f->box.right;
  s->head = s->tail = f;
  s->count = 1;
  s->region = f->region;
  if (f->flags & FRAG_SIZED) s->flags |= SEG_LARGE;
  const KDL_REGION* r = region_record(f->region);
  if (r && r->polygon) {
    const int h = f->box.bottom - f->box.top;
    // Marks a segment that starts at the top left of a polygon region. For a fragment 40 high, its
    // left edge may lie up to 21 columns and its top up to 41 rows past the polygon's.
    if (f->box.left <= r->polygon->box.left + (h + 2) / 2 && f->box.top <= r->polygon->box.top + h + 1)
      s->flags |= SEG_CORNER;
  }
  chain_insert(rec_segment_strip((f->box.left + f->box.right) / 2), s);
  return s;
}

void rec_segments_tidy(int row) {
  // The margin lets segments that begin just below the row take part in merging: at 300 dpi, row
  // 1000 gives a limit of 1018.
  const int limit = row == kAll ? kAll : row + Y() / 16;
  for (int i = 0; i < SEG_STRIPS; i++) tidy_strip(i, limit);
}

// Links finished segments, those ending above row, across the strips and emits each chain from its
// rightmost member. Strips go left to right, so a link made in strip i is followed up in strip i +
// 1 within the same call. Chains with an unfinished neighbour stay for a later call. Returns 1 if
// anything was handed on.
int rec_segments_emit(int row) {
  rec_collect_frontier = row;
  int emitted = 0;
  for (int i = 0; i < SEG_STRIPS; i++) {
    while (KDL_SEGMENT* s = next_unvisited(i, emit_take, row)) {
      // The flag is worked out afresh on each call, as the neighbour it stood for may have been
      // finished or merged since.
      s->flags &= ~SEG_CONTINUED;
      if (i > 0 && !s->left_link) {
        if (find_next(s, i - 1, false)) {
          // A fitting segment on the left that is not linked yet means the line begins further
          // left, so this chain must wait.
          s->flags |= SEG_CONTINUED;
        } else if (!(s->flags & SEG_DENSE) && join_left(s, i - 1, i)) {
          continue;
        }
      }
      if (s->right_link) continue;  // left for later
      if (i < SEG_STRIPS - 1) {
        KDL_SEGMENT* r = find_next(s, i + 1, true);
        if (r) {
          // An unfinished right neighbour is not linked, but it still holds s back, so the line is
          // not emitted in halves.
          if (r->bottom < row) {
            s->right_link = r;
            r->left_link = s;
          }
          continue;
        }
      }
      KDL_SEGMENT* first = leftmost(s);
      // The leftmost segment was visited earlier in this call, so its flag is current and speaks
      // for the whole chain.
      if (first->flags & SEG_CONTINUED) continue;
      emitted |= to_candidate(first);
    }
    clear_visited(i);
  }
  return emitted;
}

// Deals the band's fragments out to segments until none are left, then acts on the band's code.
// Tidying comes before emitting so that lines are linked from merged segments. A code not listed
// returns at once and leaves the segments standing for the next band.
int rec_band_process(KDL_BAND* band) {
  // Uses row_limit unless it lies an inch or more above the last row. At 300 dpi with last_row
  // 2000, a limit of 1800 is used, while 1500 gives way to 2000.
  const int flush = band->row_limit > band->last_row - Y() ? band->row_limit : band->last_row;
  for (;;) {
    KDL_FRAGMENT* f = band->head;
    if (f) {
      band->head = f->next;
      // The tail must become null with the head, as the check after rec_segment_extend uses that
      // to tell when it has to be rebuilt.
      if (!band->head) band->tail = nullptr;
      f->next = nullptr;
      KDL_SEGMENT* s = rec_segment_find_overlap(f);
      if (s) {
        // The band's own list serves as the cut list, so pieces of a split fragment are dealt out
        // by this same loop.
        rec_segment_extend(f, s, &band->head);
        // Pieces of a cut rule came in at the head.
        if (band->head && !band->tail) {
          KDL_FRAGMENT* t = band->head;
          while (t->next) t = t->next;
          band->tail = t;
        }
      } else {
        rec_segment_new(f);
      }
      continue;
    }
    switch (band->code) {
      case 1:
      case -1:
        rec_segments_tidy(flush);
        rec_segments_emit(flush);
        return band->code == 1 ? 0 : -1;
      case -2:
        // Everything is emitted; the band has nothing left to go on with.
        rec_segments_tidy(kAll);
        rec_segments_emit(kAll);
        return 0;
      case -4:
      case -5:
      case -6:
      case -7:
        rec_segments_tidy(kAll);
        rec_segments_emit(kAll);
        return band->code;
      default:
        return band->code;
    }
  }
}
