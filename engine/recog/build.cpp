// build.cpp: cluster building: text-line candidates into words, batches
// and their queue, and the hand-out to the scheduler.
//
//   words:    clu_from_fragments, clu_split_words, clu_find_run, split_before,
//             rejoin
//   batches:  merge_neighbours, enqueue, drop_low, in_large
//   hand-out: clu_build, next_batch, clu_queued_above, clu_lowest_row
//   page:     clu_page_clear, clu_page_reset
#include <core/bbox.h>
#include <core/values.h>
#include <page/prep.h>
#include <page/region.h>

#include <algorithm>
#include <cstdlib>

#include "recog/cluster.h"
#include "recog/collect.h"
#include "recog/fragment.h"
#include "recog/line.h"
#include "recog/rulestroke.h"
#include "recog/segment.h"
#include "recog/sizestats.h"
#include "recog/vfy.h"

namespace {

// Inclusive height: rows 10 to 19 make 10. Batch heights further down are plain differences, one
// less.
int fh(const KDL_FRAGMENT* f) { return f->box.bottom - f->box.top + 1; }
bool in_run(const KDL_FRAGMENT* f) { return f->flags & CLU_FF_LEADER; }
int small_height(void) { return rec_size_thresholds.small_object_height; }

KDL_CLUSTER* clu_new(void) {
  KDL_CLUSTER* c = clu_alloc();
  if (c) c->flags = CLU_NEW;
  return c;
}

void free_chain(KDL_FRAGMENT* f) {
  while (f) {
    KDL_FRAGMENT* n = f->next;
    rec_fragment_free(f);
    f = n;
  }
}

// Stops at the batch's last word even if the chain goes on. A batch without words gets the empty
// box.
void batch_box(KDL_LINE* b) {
  KDL_BBOX box = BBOX_EMPTY;
  for (KDL_CLUSTER* w = b->first; w; w = w->next) {
    const KDL_BBOX wb{w->top, w->bottom, w->left, w->right};
    prep_box_union(&box, &wb);
    if (w == b->last) break;
  }
  b->top = box.top;
  b->bottom = box.bottom;
  b->left = box.left;
  b->right = box.right;
}

// All fragments of the later words go to the first word, in word order.
void rejoin(KDL_LINE* batch) {
  // Needs a batch with at least one word.
  KDL_CLUSTER* first = batch->first;
  KDL_FRAGMENT** tail = &first->fragments;
  while (*tail) tail = &(*tail)->next;
  for (KDL_CLUSTER* w = first->next; w;) {
    KDL_CLUSTER* n = w->next;
    *tail = w->fragments;
    while (*tail) tail = &(*tail)->next;
    // The chain is detached before the word is destroyed, so its fragments have one holder only.
    w->fragments = nullptr;
    clu_destroy(w);
    w = n;
  }
  first->next = nullptr;
  batch->first = batch->last = first;
  // Old run marks would mislead the split that follows; clu_find_run sets them afresh.
  for (KDL_FRAGMENT* f = first->fragments; f; f = f->next) f->flags &= uint16_t(~CLU_FF_LEADER);
}

// A new word takes w's fragments from the first through c, w the rest.
KDL_CLUSTER* split_before(KDL_CLUSTER* w, KDL_FRAGMENT* c, int right) {
  // If no word can be allocated, w keeps all its fragments and nothing is cut.
  KDL_CLUSTER* n = clu_new();
  if (!n) return nullptr;
  n->fragments = w->fragments;
  w->fragments = c->next;
  c->next = nullptr;
  KDL_BBOX box = BBOX_EMPTY;
  uint16_t ff = 0;
  for (KDL_FRAGMENT* f = n->fragments; f; f = f->next) {
    prep_box_union(&box, &f->box);
    ff |= f->flags;
  }
  n->top = box.top;
  n->bottom = box.bottom;
  n->left = box.left;
  // The right edge comes from the caller, which tracks the furthest edge seen so far.
  n->right = int16_t(right);
  n->fragment_flags = ff;
  n->region = w->region;
  n->line = w->line;
  n->prev = w->prev;
  // The new word goes in front, so w stays the batch's last word and the caller can go on cutting
  // from it.
  n->next = w;
  if (w->prev) w->prev->next = n;
  w->prev = n;
  if (w->line && w->line->first == w) w->line->first = n;
  return n;
}

// Boxes a run from its first fragment and the top, bottom and right of its last one. The left edge
// is needed only for a word that split_before did not box. The flags are replaced, not merged.
void leader_box(KDL_CLUSTER* w, const KDL_FRAGMENT* start, const int16_t run[3], bool with_left) {
  w->top = std::min(start->box.top, run[0]);
  w->bottom = std::max(start->box.bottom, run[1]);
  if (with_left) w->left = start->box.left;
  w->right = run[2];
  w->fragment_flags = CLU_FF_LEADER;
}

void batch_unlink(KDL_LINE* q) {
  if (q->prev) q->prev->next = q->next;
  else if (clu_bld.queue == q) clu_bld.queue = q->next;
  if (q->next) q->next->prev = q->prev;
  q->next = q->prev = nullptr;
}

// Keeps the queue sorted by rising bottom edge. A batch whose bottom equals a queued one goes in
// front of it.
void enqueue(KDL_LINE* b) {
  KDL_LINE* prev = nullptr;
  KDL_LINE* q = clu_bld.queue;
  while (q && q->bottom < b->bottom) {
    prev = q;
    q = q->next;
  }
  b->prev = prev;
  b->next = q;
  if (prev) prev->next = b;
  else clu_bld.queue = b;
  if (q) q->prev = b;
}

// Vertical extent of a word, widened by its neighbour when it is low.
void facing(const KDL_CLUSTER* w, const KDL_CLUSTER* other, int* top, int* bottom) {
  *top = w->top;
  *bottom = w->bottom;
  // A low word borrows the rows of its neighbour, since its own few rows might miss a word on the
  // same line.
  if (other && w->bottom - w->top < small_height()) {
    *top = std::min(*top, int(other->top));
    *bottom = std::max(*bottom, int(other->bottom));
  }
}

bool ends_overlap(const KDL_CLUSTER* a, const KDL_CLUSTER* a_next, const KDL_CLUSTER* b,
                  const KDL_CLUSTER* b_next) {
  int at, ab, bt, bb;
  facing(a, a_next, &at, &ab);
  facing(b, b_next, &bt, &bb);
  // Strict, so a single shared row is not enough: extents 10 to 30 and 30 to 50 do not overlap.
  return std::min(ab, bb) > std::max(at, bt);
}

// Relies on clu_destroy moving the batch's first pointer on; the loop has no other way to end.
void destroy_words(KDL_LINE* b) {
  while (b->first) clu_destroy(b->first);
}

void drop_low(void) {
  for (KDL_LINE* q = clu_bld.queue; q;) {
    // The successor is read first because q may be released below.
    KDL_LINE* n = q->next;
    if (q->bottom - q->top < small_height()) {
      batch_unlink(q);
      destroy_words(q);
      line_release(q);
    }
    q = n;
  }
}

// Absorbs the nearest queued batch on either side, then searches again with the grown box. Each
// round takes at least one batch off the queue, so it ends. The batch itself must not be queued
// yet, or it would meet itself.
void merge_neighbours(KDL_LINE* b) {
  // Two inches at the page's resolution: 600 pixels at 300 dpi.
  const int d = 2 * rec_page_res.x_dpi;
  const int small = small_height();
  for (;;) {
    if (!b->first) return;
    KDL_LINE* left = nullptr;
    KDL_LINE* right = nullptr;
    for (KDL_LINE* q = clu_bld.queue; q; q = q->next) {
      if (q->estimate || !q->first || q->first->region != b->first->region) continue;
      if (q->top >= b->bottom) break;
      if (q->bottom <= b->top) continue;
      const int hb = b->bottom - b->top, hq = q->bottom - q->top;
      // Two batches that are both above the small height must not differ by more than a factor of
      // two: 30 and 60 may join, 30 and 70 may not. A low batch is exempt.
      if (hb > small && hq > small && 2 * std::min(hb, hq) < std::max(hb, hq)) continue;
      // The candidate must end left of the batch, less than d away. Of several, the one with the
      // furthest right edge is nearest and wins.
      if (b->left > q->right && b->left < q->right + d &&
          ends_overlap(b->first, b->first->next, q->last, q->last->prev) &&
          (!left || left->right <= q->right))
        left = q;
      if (b->right < q->left && b->right > q->left - d &&
          ends_overlap(b->last, b->last->prev, q->first, q->first->next) &&
          (!right || right->left >= q->left))
        right = q;
    }
    if (!left && !right) return;
    if (left) {
      batch_unlink(left);
      // The words must point to b before the split, because split_before copies that pointer and
      // moves the batch's first word through it.
      for (KDL_CLUSTER* w = left->first; w; w = w->next) w->line = b;
      left->last->next = b->first;
      b->first->prev = left->last;
      b->first = left->first;
      b->top = std::min(b->top, left->top);
      b->bottom = std::max(b->bottom, left->bottom);
      b->left = std::min(b->left, left->left);
      b->right = std::max(b->right, left->right);
      // Joining can change the gap and height statistics, so the whole line is cut into words
      // again.
      clu_split_words(b);
      // The words belong to b now, so the emptied batch lets go of them before its release.
      left->first = left->last = nullptr;
      line_release(left);
    }
    if (right && b->first) {
      batch_unlink(right);
      for (KDL_CLUSTER* w = right->first; w; w = w->next) w->line = b;
      b->last->next = right->first;
      right->first->prev = b->last;
      b->last = right->last;
      b->top = std::min(b->top, right->top);
      b->bottom = std::max(b->bottom, right->bottom);
      b->left = std::min(b->left, right->left);
      b->right = std::max(b->right, right->right);
      clu_split_words(b);
      right->first = right->last = nullptr;
      line_release(right);
    }
  }
}

bool box_inside(const KDL_LINE* b, const KDL_BBOX& o) {
  return b->top >= o.top && b->bottom <= o.bottom && b->left >= o.left && b->right <= o.right;
}

// Dissolves a batch that lies wholly within a large object's box, edges included, and passes its
// fragments to the large list. After a true result the batch is gone and the caller must not touch
// it.
bool in_large(KDL_LINE* b) {
  for (KDL_FRAGMENT* l = rec_large_list; l; l = l->next) {
    if (!box_inside(b, l->box)) continue;
    while (KDL_CLUSTER* w = b->first) {
      KDL_FRAGMENT* chain = w->fragments;
      // Detached first, so that the fragments outlive their word.
      w->fragments = nullptr;
      clu_destroy(w);
      if (chain) rec_large_add(chain);
    }
    line_release(b);
    return true;
  }
  return false;
}

// Collects until a batch is queued or the collector returns a nonzero code.
int next_batch(KDL_LINE** out) {
  while (clu_bld.collect_result == 0 && !clu_bld.queue) {
    int (*collect)(void) = clu_bld.collect ? clu_bld.collect : rec_collect_objects;
    clu_bld.collect_result = collect();
    // Low batches go only after the collector returns; until then merge_neighbours can still
    // absorb them.
    drop_low();
  }
  // A stored code is reported only once the queue is drained, then cleared so that a later call
  // collects again.
  if (!clu_bld.queue) {
    const int code = clu_bld.collect_result;
    clu_bld.collect_result = 0;
    return code;
  }
  KDL_LINE* b = clu_bld.queue;
  clu_bld.queue = b->next;
  if (clu_bld.queue) clu_bld.queue->prev = nullptr;
  clu_bld.batches_taken++;
  *out = b;
  return 0;
}

bool region_outside(int region) {
  // A region number of zero or less, or a region without a polygon, never counts as outside.
  const KDL_REGION* r = region > 0 ? region_record(region) : nullptr;
  return r && r->polygon && prep_box_outside_limits(&r->polygon->box);
}

}  // namespace

// Looks for the first row of at least five like fragments and marks it. On success box_out holds
// the top, bottom and right of the last one; with no run it is untouched and the result is null.
KDL_FRAGMENT* clu_find_run(KDL_FRAGMENT* first, int16_t box_out[3]) {
  if (!first || prep_box_outside_limits(&first->box)) return nullptr;
  const int quarter = rec_page_res.x_dpi / 4;
  const int adj = clu_bld.adjacency_limit;
  KDL_FRAGMENT* start = first;
  KDL_FRAGMENT* end = start;
  int w0 = start->box.right - start->box.left;
  int count = 0, pitch = 0, smallest = 32767;
  KDL_FRAGMENT* prev = start;
  for (KDL_FRAGMENT* g = first->next; g; prev = g, g = g->next) {
    g->flags &= uint16_t(~CLU_FF_LEADER);
    const int wg = g->box.right - g->box.left, hg = g->box.bottom - g->box.top;
    const int dw = std::abs(w0 - wg), dtop = std::abs(prev->box.top - g->box.top);
    const int gap = g->box.left - prev->box.right;
    // Width is compared with the run's start but top with the previous fragment, so a run may
    // drift slowly up or down, yet not change in size.
    if (!g->holes && dw < 5 && dtop < 4 && hg < adj && gap < quarter) {
      // How far a right edge may lie beyond the run's end before the run is broken. At width 4 and
      // gap 10 the next regular fragment is 14 further on, within the limit of 24.
      pitch = wg + 2 * gap;
      smallest = std::min(smallest, gap + wg);
      end = g;
      count++;
    }
    if (g->box.right - end->box.right > pitch) {
      if (count >= 4) break;
      if (count > 0 && w0 < 5 && start->box.bottom - start->box.top < 5) {
        const int k = smallest ? (end->box.left - start->box.right + smallest / 2) / smallest : count;
        if (k >= 5) break;
      }
      start = g;
      w0 = wg;
      pitch = 0;
      count = 0;
    }
  }
  // The count leaves out the start, so four matches mean five fragments.
  if (count < 4) return nullptr;
  // Marks the whole chain from start to end, including fragments in between that did not match but
  // lay within the pitch.
  for (KDL_FRAGMENT* f = start;; f = f->next) {
    f->flags |= CLU_FF_LEADER;
    if (f == end) break;
  }
  box_out[0] = end->box.top;
  box_out[1] = end->box.bottom;
  box_out[2] = end->box.right;
  return start;
}

// Cuts a line into words from scratch: it measures the present words, joins them into one and
// splits that from the left. Words cut off go in front, and w holds the rest throughout.
void clu_split_words(KDL_LINE* batch) {
  if (!batch->first) return;
  // Must come before rejoin, which destroys the words being measured.
  word_size_stats(batch->first, batch->last, &batch->size_stats);
  const int g = batch->size_stats.word_gap;
  const int t = batch->size_stats.typical_height;
  const int thin = t / 2 + t / 4;
  rejoin(batch);
  KDL_CLUSTER* w = batch->first;
  if (!w->fragments) return;
  int16_t run_box[3] = {0, 0, 0};
  KDL_FRAGMENT* run = clu_find_run(w->fragments, run_box);
  KDL_FRAGMENT* run_start = run;
  int right = w->fragments->box.right;
  // A first fragment close to twice the typical height, above 75 for a typical 40, lets the next
  // one be cut off without a gap. This holds for the first step only.
  bool tall = 2 * t - t / 8 < fh(w->fragments);
  for (KDL_FRAGMENT* c = w->fragments; c && c->next;) {
    KDL_FRAGMENT* n = c->next;
    // A run is cut off from what precedes it whatever the gap.
    if (run && n == run) {
      split_before(w, c, right);
      right = std::max(right, int(n->box.right));
    } else if (in_run(c) && !in_run(n)) {
      // The run ends at c. Its box must be set before the next search, which overwrites run_box
      // and run_start.
      if (KDL_CLUSTER* lead = split_before(w, c, c->box.right)) leader_box(lead, run_start, run_box, false);
      run = run_start = clu_find_run(n, run_box);
      right = n->box.right;
    } else if (n->box.right > right) {
      // Only a fragment reaching past the right edge so far can start a word. With that edge at
      // 100 and a word gap of 10, one starting at 112 is cut off and one at 110 is not.
      if (!in_run(n) && (n->box.left - right > g || (tall && fh(n) > thin))) split_before(w, c, right);
      right = n->box.right;
    }
    tall = false;
    c = n;
  }
  KDL_FRAGMENT* lastf = w->fragments;
  while (lastf && lastf->next) lastf = lastf->next;
  // The last word was never cut off, so its box is still that of the joined line and is set here,
  // left edge included.
  if (lastf && in_run(lastf) && run_start) {
    leader_box(w, run_start, run_box, true);
  } else {
    clu_box_from_fragments(w);
    uint16_t ff = 0;
    for (const KDL_FRAGMENT* f = w->fragments; f; f = f->next) ff |= f->flags;
    w->fragment_flags = ff;
  }
}

// Takes over the chain: if a word or batch cannot be allocated, the fragments are freed.
void clu_from_fragments(KDL_FRAGMENT* chain) {
  if (!chain) return;
  KDL_CLUSTER* c = clu_new();
  KDL_LINE* batch = c ? line_alloc() : nullptr;
  if (!batch) {
    if (c) clu_destroy(c);
    free_chain(chain);
    return;
  }
  c->fragments = chain;
  c->region = int16_t(chain->region);
  clu_box_from_fragments(c);
  batch->first = batch->last = c;
  c->line = batch;
  clu_split_words(batch);
  // The merge compares batch boxes, so this one must be set first. Queueing comes last because the
  // merge can still change the bottom edge that orders the queue.
  batch_box(batch);
  merge_neighbours(batch);
  if (!batch->first) {
    line_release(batch);
    return;
  }
  enqueue(batch);
  const int adj = clu_bld.adjacency_limit;
  for (KDL_CLUSTER* w = batch->first; w; w = w->next) {
    // Words that overlap a large neighbour also qualify, as their gap is negative.
    if ((w->prev && (w->prev->fragment_flags & CLU_FF_LARGE) && w->left - w->prev->right < adj) ||
        (w->next && (w->next->fragment_flags & CLU_FF_LARGE) && w->next->left - w->right < adj))
      w->fragment_flags |= CLU_FF_NEAR_LARGE;
  }
}

// Hands out one word per call and remembers the next in clu_bld.current. A new batch is fetched
// only when the last one is used up; a nonzero code from next_batch ends the call with a null
// word.
int clu_build(KDL_CLUSTER** out) {
  *out = nullptr;
  while (!clu_bld.current) {
    KDL_LINE* b = nullptr;
    const int code = next_batch(&b);
    if (code != 0) {
      if (code == -6) clu_bld.lowest_row = 0;
      return code;
    }
    // The batch has already been released here, so it must not be looked at again.
    if (in_large(b)) continue;
    if (!b->first) {
      line_release(b);
      continue;
    }
    clu_bld.current = b->first;
    // The batch is already off the queue; its stale neighbours are cleared while its words go on
    // pointing to it.
    b->next = b->prev = nullptr;
    b->estimate = nullptr;
  }
  KDL_CLUSTER* c = clu_bld.current;
  c->list_next = c->list_prev = nullptr;
  rec_draw_box(4, c);
  *out = c;
  region_mark(c->region, REG_FLAG_CLUSTERS);
  if (c->bottom > clu_bld.lowest_row) clu_bld.lowest_row = c->bottom;
  // The next word is noted before the caller gets this one. Comparing the lines keeps the walk
  // within the batch.
  clu_bld.current = c->next && c->next->line == c->line ? c->next : nullptr;
  c->serial = uint16_t(eng_status_get(2));
  if (region_outside(c->region)) c->fragment_flags |= CLU_FF_OUTSIDE;
  return 0;
}

// Tells whether a word of the region starting above the row may still come. Rows past the collect
// frontier count as open without a search.
int clu_queued_above(int region, int row) {
  if (row > rec_collect_frontier) return 1;
  // The batch being handed out has left the queue, so its remaining words are checked separately.
  for (const KDL_CLUSTER* w = clu_bld.current; w; w = w->next)
    if (w->region == region && w->top < row) return 1;
  for (const KDL_LINE* q = clu_bld.queue; q; q = q->next)
    for (const KDL_CLUSTER* w = q->first; w; w = w->next)
      if (w->region == region && w->top < row) return 1;
  return 0;
}

int32_t clu_lowest_row(void) { return clu_bld.lowest_row; }

// Resets the batch count alone; queue, current word and lowest row stay as they are.
void clu_page_clear(void) { clu_bld.batches_taken = 0; }

void clu_page_reset(void) {
  clu_bld.batches_taken = 0;
  clu_bld.lowest_row = 0;
  clu_bld.collect_result = 0;
  clu_bld.queue = nullptr;
  clu_bld.current = nullptr;
  // Derived from the size thresholds as they stand, so they must be set before this call. A small
  // height of 8 gives 9, and the strict comparisons then admit gaps up to 8.
  clu_bld.adjacency_limit = rec_size_thresholds.small_object_height + 1;
  rec_collect_frontier = 0;
  rec_collect_page_reset();
}
