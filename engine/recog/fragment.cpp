// fragment.cpp: the page resolution words and the fragment builder.
//
//   resolution:  rec_set_resolution
//   pools:       rec_fragment_pools_init, rec_fragment_alloc,
//                rec_fragment_free, rec_fragment_record_free
//   builder:     rec_fragment_builder_init, rec_fragment_set_noise_limits,
//                rec_fragment_set_max_height, rec_fragment_next,
//                rec_fragment_builder_release, rec_fragment_pending_top
//   workers:     fill, add_span (the three cases of a span), merge_fronts,
//                close_front, cut_component, finish_component, flush,
//                chain_merge
//
// Rows and old ends are signed 16-bit with FRAG_NONE (-0x7FFF) for none,
// so "at or before the old end" is false while there is none.
#include "recog/fragment.h"

#include <api/page.h>
#include <core/errors.h>
#include <core/mem.h>
#include <core/values.h>

#include <cstdlib>
#include <cstring>

KDL_REC_RESOLUTION rec_page_res;
int32_t rec_fragment_height_limit = 200;
uint16_t rec_small_object_height;
uint16_t rec_thin_stroke_width;
uint16_t rec_min_segment_height;
KDL_FRAG_BUILDER* rec_page_builder;

namespace {

int pool_front, pool_ifrag, pool_fragment;

// Noise limits of the builder being filled.
uint16_t work_row_noise, work_col_noise;

constexpr uint16_t kCountMax = 0x7FFF;

inline int span_len(const KDL_SPAN* s) { return int(s->last) - int(s->first) + 1; }

// ---- span chains ----

// Sort key of a chain: row, then last column.
inline uint32_t chain_key(uint32_t n) {
  const KDL_SPAN* s = span_at(n);
  return (uint32_t(s->row) << 16) | s->last;
}

// Merges the sorted chains a and b into one (a's ends receive it).
void chain_merge(uint32_t* a_head, uint32_t* a_tail, uint32_t b_head, uint32_t b_tail) {
  if (!b_head) return;
  if (!*a_head) {
    *a_head = b_head;
    *a_tail = b_tail;
    return;
  }
  if (chain_key(*a_tail) <= chain_key(b_head)) {
    span_chain_join(a_head, a_tail, b_head, b_tail);
    return;
  }
  if (chain_key(b_tail) < chain_key(*a_head)) {
    span_chain_join(&b_head, &b_tail, *a_head, *a_tail);
    *a_head = b_head;
    *a_tail = b_tail;
    return;
  }
  uint32_t out_head = 0, out_tail = 0;
  uint32_t pa = 0, ca = *a_head, pb = 0, cb = b_head;
  // Take the smaller head until one chain is empty, then splice the rest.
  while (ca && cb) {
    uint32_t n;
    if (chain_key(ca) <= chain_key(cb)) {
      n = ca;
      const uint32_t next = span_at(ca)->link ^ pa;
      pa = ca;
      ca = next;
    } else {
      n = cb;
      const uint32_t next = span_at(cb)->link ^ pb;
      pb = cb;
      cb = next;
    }
    span_at(n)->link = out_tail;
    if (out_tail) {
      span_at(out_tail)->link ^= n;
    } else {
      out_head = n;
    }
    out_tail = n;
  }
  const uint32_t rest = ca ? ca : cb;
  const uint32_t rest_prev = ca ? pa : pb;
  const uint32_t rest_tail = ca ? *a_tail : b_tail;
  // rest's link names rest_prev and its next; make it name out_tail.
  span_at(rest)->link ^= rest_prev ^ out_tail;
  span_at(out_tail)->link ^= rest;
  *a_head = out_head;
  *a_tail = rest_tail;
}

// Appends span n at the last-span end of a component.
void comp_append(KDL_IFRAG* c, uint32_t n) {
  const KDL_SPAN* s = span_at(n);
  span_chain_append(&c->first_span, &c->last_span, n);
  if (c->span_count < kCountMax) c->span_count++;
  c->pixels += uint32_t(span_len(s));
  if (s->first < c->leftmost) c->leftmost = s->first;
  if (s->last > c->rightmost) c->rightmost = s->last;
}

// A component holding only span n.
void comp_start(KDL_IFRAG* c, uint32_t n, uint16_t region, uint16_t flags) {
  const KDL_SPAN* s = span_at(n);
  span_at(n)->link = 0;
  c->first_span = c->last_span = n;
  c->pixels = uint32_t(span_len(s));
  c->leftmost = s->first;
  c->rightmost = s->last;
  c->region = region;
  c->holes = 0;
  c->span_count = 1;
  c->flags = flags;
}

KDL_IFRAG* comp_new(uint32_t n, uint16_t region, uint16_t flags) {
  KDL_IFRAG* c = static_cast<KDL_IFRAG*>(mem_pool_alloc(pool_ifrag));
  if (c) comp_start(c, n, region, flags);
  return c;
}

// ---- queue ----

void queue_append(KDL_FRAG_BUILDER* b, KDL_FRAGMENT* f) {
  f->next = nullptr;
  if (b->queue_tail) {
    b->queue_tail->next = f;
  } else {
    b->queue_head = f;
  }
  b->queue_tail = f;
}

// finish_component: queues the component as a fragment, or drops it as
// noise. The record itself stays with the caller.
void finish_component(KDL_FRAG_BUILDER* b, KDL_IFRAG* c) {
  if (!c->first_span) return;
  const int top = span_at(c->first_span)->row;
  const int bottom = span_at(c->last_span)->row;
  if (bottom - top < work_row_noise && int(c->rightmost) - int(c->leftmost) < work_col_noise) {
    b->pixels_held -= c->pixels;
    span_free_chain(c->first_span, c->last_span);
    c->first_span = c->last_span = 0;
    return;
  }
  KDL_FRAGMENT* f = rec_fragment_alloc();
  if (!f) {
    // No record: the pixels are lost to the page, the spans are not.
    b->pixels_held -= c->pixels;
    span_free_chain(c->first_span, c->last_span);
    c->first_span = c->last_span = 0;
    return;
  }
  f->box = {int16_t(top), int16_t(bottom), int16_t(c->leftmost), int16_t(c->rightmost)};
  f->first_span = c->first_span;
  f->last_span = c->last_span;
  f->pixels = c->pixels;
  f->region = c->region;
  f->holes = c->holes;
  f->flags = c->flags & FRAG_CUT;
  if (bottom - top >= rec_small_object_height &&
      int(c->rightmost) - int(c->leftmost) >= rec_thin_stroke_width)
    f->flags |= FRAG_SIZED;
  c->first_span = c->last_span = 0;
  queue_append(b, f);
}

// ---- fronts ----

KDL_FRONT* front_insert_before(KDL_FRONT* at, const KDL_SPAN* s) {
  KDL_FRONT* f = static_cast<KDL_FRONT*>(mem_pool_alloc(pool_front));
  if (!f) return nullptr;
  f->next = at;
  f->prev = at->prev;
  at->prev->next = f;
  at->prev = f;
  f->ring = f;
  f->comp = nullptr;
  f->first = s->first;
  f->last = s->last;
  f->left_gap = f->right_gap = FRAG_GAP_UNKNOWN;
  return f;
}

// close_front: finishes the front's component when it is the ring's last
// front, unlinks and frees the front; returns the next front.
KDL_FRONT* close_front(KDL_FRAG_BUILDER* b, KDL_FRONT* f) {
  if (f->ring == f) {
    if (f->comp) {
      finish_component(b, f->comp);
      mem_pool_free(pool_ifrag, f->comp);
    }
  } else {
    KDL_FRONT* p = f->ring;
    while (p->ring != f) p = p->ring;
    p->ring = f->ring;
  }
  KDL_FRONT* next = f->next;
  f->prev->next = next;
  next->prev = f->prev;
  if (b->cursor == f) b->cursor = next;
  mem_pool_free(pool_front, f);
  return next;
}

// merge_fronts: left front a and right front b meet. The same component
// closes a loop (a hole when the gap opened 3 or more rows ago); two
// components become one, b's merged into a's.
void merge_fronts(KDL_FRAG_BUILDER* b, KDL_FRONT* a, KDL_FRONT* f) {
  KDL_IFRAG* ca = a->comp;
  KDL_IFRAG* cb = f->comp;
  if (ca == cb) {
    const int g = a->right_gap < f->left_gap ? a->right_gap : f->left_gap;
    if (std::abs(int(b->row) - g) >= 3 && ca->holes < 0xFFFF) ca->holes++;
    return;
  }
  chain_merge(&ca->first_span, &ca->last_span, cb->first_span, cb->last_span);
  if (cb->leftmost < ca->leftmost) ca->leftmost = cb->leftmost;
  if (cb->rightmost > ca->rightmost) ca->rightmost = cb->rightmost;
  const uint32_t holes = uint32_t(ca->holes) + cb->holes;
  ca->holes = uint16_t(holes > 0xFFFF ? 0xFFFF : holes);
  const uint32_t count = uint32_t(ca->span_count) + cb->span_count;
  ca->span_count = uint16_t(count > kCountMax ? kCountMax : count);
  ca->pixels += cb->pixels;
  if (cb->region > ca->region) ca->region = cb->region;
  ca->flags |= cb->flags;
  KDL_FRONT* p = f;
  do {
    p->comp = ca;
    p = p->ring;
  } while (p != f);
  KDL_FRONT* t = a->ring;
  a->ring = f->ring;
  f->ring = t;
  mem_pool_free(pool_ifrag, cb);
}

// Every front of f's ring but f loses its component and stands alone.
void ring_detach_others(KDL_FRONT* f) {
  KDL_FRONT* p = f->ring;
  while (p != f) {
    KDL_FRONT* next = p->ring;
    p->comp = nullptr;
    p->ring = p;
    p = next;
  }
  f->ring = f;
}

// cut_component: the component of f is finished as a cut fragment and
// starts again from span n, held by f alone.
void cut_component(KDL_FRAG_BUILDER* b, KDL_FRONT* f, uint32_t n) {
  KDL_IFRAG* c = f->comp;
  c->flags |= FRAG_CUT;
  finish_component(b, c);
  comp_start(c, n, c->region, FRAG_CUT);
  ring_detach_others(f);
}

// ---- the three cases of a span ----

// The span overlaps the cursor front f.
void span_overlap(KDL_FRAG_BUILDER* b, KDL_FRONT* f, uint32_t n, int c) {
  const KDL_SPAN* s = span_at(n);
  const int prev_old_end = b->old_end;
  if (!f->comp) {
    f->comp = comp_new(n, b->region, FRAG_CUT);
    if (!f->comp) {
      b->pixels_held -= uint32_t(span_len(s));
      span_free(span_at(n));
      return;
    }
    b->old_end = FRAG_NONE;
  } else if (std::abs(int(s->row) - int(span_at(f->comp->first_span)->row)) >
             rec_fragment_height_limit - 1) {
    cut_component(b, f, n);
    b->old_end = FRAG_NONE;
  } else {
    comp_append(f->comp, n);
    b->old_end = int16_t(f->last);
  }
  f->first = s->first;
  f->last = s->last;
  KDL_FRONT* p = f->prev;
  if (int(s->first) <= prev_old_end + c && p != &b->head && p->comp) {
    merge_fronts(b, p, f);
    p->right_gap = b->row;
    f->left_gap = b->row;
  }
  // Fronts further right that the span reaches join it.
  KDL_FRONT* g = f->next;
  while (g != &b->tail && int(g->first) <= int(s->last) + c) {
    if (g->comp) {
      merge_fronts(b, f, g);
      if (g->right_gap != FRAG_GAP_UNKNOWN) f->right_gap = g->right_gap;
    }
    b->old_end = int16_t(g->last);
    g = close_front(b, g);
  }
  b->cursor = g;
}

// An isolated run: a front of its own, or dropped when it is too short.
void span_isolated(KDL_FRAG_BUILDER* b, uint32_t n) {
  KDL_SPAN* s = span_at(n);
  const uint32_t len = uint32_t(span_len(s));
  if (len <= b->shortest_kept) {
    b->pixels_held -= len;
    span_free(s);
    return;
  }
  KDL_FRONT* f = front_insert_before(b->cursor, s);
  KDL_IFRAG* comp = f ? comp_new(n, b->region, 0) : nullptr;
  if (!comp) {
    if (f) close_front(b, f);
    b->pixels_held -= len;
    span_free(s);
    return;
  }
  f->comp = comp;
}

// The span touches the run the previous front took over in this row.
void span_touch_previous(KDL_FRAG_BUILDER* b, uint32_t n) {
  KDL_SPAN* s = span_at(n);
  KDL_FRONT* p = b->cursor->prev;
  KDL_FRONT* f = front_insert_before(b->cursor, s);
  if (!f) {
    b->pixels_held -= uint32_t(span_len(s));
    span_free(s);
    return;
  }
  if (p != &b->head && p->comp) {
    comp_append(p->comp, n);
    f->comp = p->comp;
    f->ring = p->ring;
    p->ring = f;
    f->left_gap = b->row;
    f->right_gap = p->right_gap;
    p->right_gap = b->row;
    return;
  }
  // The previous front was cut off: the run continues a cut piece.
  f->comp = comp_new(n, b->region, FRAG_CUT);
  if (!f->comp) {
    close_front(b, f);
    b->pixels_held -= uint32_t(span_len(s));
    span_free(s);
  }
}

void add_span(KDL_FRAG_BUILDER* b, uint32_t n) {
  const KDL_SPAN* s = span_at(n);
  const int c = b->connectivity ? 1 : 0;
  if (int(s->row) != b->row) {
    // A row more than one below, or one above (a stream that went back):
    // nothing of the row before can continue.
    const int step = int(s->row) - int(b->row);
    KDL_FRONT* f = step > 1 || step < 0 ? b->head.next : b->cursor;
    while (f != &b->tail) f = close_front(b, f);
    b->old_end = FRAG_NONE;
    b->cursor = b->head.next;
    b->row = int16_t(s->row);
  } else if (b->cursor->prev != &b->head && int(s->first) <= int(b->cursor->prev->last)) {
    // A span of this row that does not lie right of the row's last one
    // (a producer's stream out of order): dropped, so chains stay sorted.
    b->pixels_held -= uint32_t(span_len(s));
    span_free(span_at(n));
    return;
  }
  if (!(int(s->first) <= b->old_end + c)) {
    while (b->cursor != &b->tail && int(b->cursor->last) + c < int(s->first))
      b->cursor = close_front(b, b->cursor);
  }
  KDL_FRONT* f = b->cursor;
  if (f != &b->tail && int(f->first) <= int(s->last) + c) {
    span_overlap(b, f, n, c);
  } else if (int(s->first) > b->old_end + c) {
    span_isolated(b, n);
  } else {
    span_touch_previous(b, n);
  }
}

// ---- flush ----

// A span shortage: components of more than FRAG_SPAN_LIMIT spans give
// up all but their most recent span as a cut fragment. The front whose
// run is that span keeps the continuation; the ring's other fronts lose it.
void cut_long_components(KDL_FRAG_BUILDER* b) {
  for (KDL_FRONT* f = b->head.next; f != &b->tail; f = f->next) {
    KDL_IFRAG* c = f->comp;
    if (!c || c->span_count <= FRAG_SPAN_LIMIT) continue;
    const uint32_t last = c->last_span;
    KDL_SPAN* s = span_at(last);
    KDL_FRONT* holder = f;
    for (KDL_FRONT* p = f->ring;; p = p->ring) {
      if (p->first == s->first && p->last == s->last) holder = p;
      if (p == f) break;
    }
    // Unlink the most recent span from the chain's last-span end.
    const uint32_t before = s->link;
    span_at(before)->link ^= last;
    s->link = 0;
    c->last_span = before;
    c->pixels -= uint32_t(span_len(s));
    c->flags |= FRAG_CUT;
    // The piece before it goes out with the record's other counts.
    KDL_IFRAG piece = *c;
    piece.rightmost = 0;
    {
      uint32_t prev = 0, cur = piece.first_span;
      piece.leftmost = 0xFFFF;
      while (cur) {
        const KDL_SPAN* t = span_at(cur);
        if (t->first < piece.leftmost) piece.leftmost = t->first;
        if (t->last > piece.rightmost) piece.rightmost = t->last;
        const uint32_t next = t->link ^ prev;
        prev = cur;
        cur = next;
      }
    }
    finish_component(b, &piece);
    comp_start(c, last, c->region, FRAG_CUT);
    ring_detach_others(holder);
  }
}

void flush(KDL_FRAG_BUILDER* b, int code) {
  if (code != SPAN_NO_FREE && code != FRAG_REGION_CHANGE && code != SPAN_PAGE_DONE &&
      code != SPAN_LIST_END && code != SPAN_BLOCK_DONE)
    err_raise(ERR_FATAL, 1012);
  KDL_FRAGMENT* before = b->queue_tail;
  if (code == SPAN_NO_FREE) {
    cut_long_components(b);
  } else if (code != SPAN_BLOCK_DONE) {
    KDL_FRONT* f = b->head.next;
    while (f != &b->tail) f = close_front(b, f);
    b->cursor = &b->tail;
  }
  b->old_end = FRAG_NONE;
  if (b == rec_page_builder) {
    for (KDL_FRAGMENT* f = before ? before->next : b->queue_head; f; f = f->next)
      f->flags |= FRAG_FLUSHED;
  }
  KDL_FRAGMENT* m = rec_fragment_alloc();
  if (!m) return;  // the caller sees an empty queue and asks again
  std::memset(m, 0, sizeof *m);
  m->flags = uint16_t(int16_t(code));
  queue_append(b, m);
}

// fill: runs the producer until the queue holds something.
void fill(KDL_FRAG_BUILDER* b, span_producer producer, void* context) {
  while (!b->queue_head) {
    work_row_noise = b->row_noise;
    work_col_noise = b->col_noise;
    KDL_SPAN* s = nullptr;
    uint16_t region = 0;
    int code;
    if (uint32_t(eng_status_get(STATUS_STATE)) & STATE_RECOG_STOP) {
      code = SPAN_PAGE_DONE;
    } else {
      code = producer(&s, &region, context);
    }
    if (code != SPAN_OK) {
      flush(b, code);
      if (!b->queue_head) return;  // no marker record to be had
      continue;
    }
    if (region != b->region && b->region != 0) {
      flush(b, FRAG_REGION_CHANGE);
      b->row = FRAG_NONE;
      b->old_end = FRAG_NONE;
    }
    b->region = region;
    b->pixels_held += uint32_t(span_len(s));
    add_span(b, span_number(s));
  }
}

}  // namespace

// ---- resolution ----

void rec_set_resolution(uint16_t x_dpi, uint16_t y_dpi) {
  rec_page_res.x_dpi = x_dpi;
  rec_page_res.y_dpi = y_dpi;
}

// ---- pools and records ----

int rec_fragment_pools_init(void) {
  int rc = span_pool_create();
  pool_front = mem_pool_create("front", MEM_CAT_RECOGNITION, 1, sizeof(KDL_FRONT), 65, nullptr);
  pool_ifrag = mem_pool_create("ifrag", MEM_CAT_RECOGNITION, 1, sizeof(KDL_IFRAG), 40, nullptr);
  pool_fragment =
      mem_pool_create("fragment", MEM_CAT_RECOGNITION, 1, sizeof(KDL_FRAGMENT), 70, nullptr);
  if (!pool_front || !pool_ifrag || !pool_fragment) rc = KDL_ERR_NOMEM;
  return rc;
}

KDL_FRAGMENT* rec_fragment_alloc(void) {
  return static_cast<KDL_FRAGMENT*>(mem_pool_alloc(pool_fragment));
}

void rec_fragment_free(KDL_FRAGMENT* fragment) {
  if (!fragment) return;
  if (fragment->first_span) span_free_chain(fragment->first_span, fragment->last_span);
  mem_pool_free(pool_fragment, fragment);
}

void rec_fragment_record_free(KDL_FRAGMENT* fragment) {
  if (fragment) mem_pool_free(pool_fragment, fragment);
}

// ---- builder ----

void rec_fragment_builder_init(KDL_FRAG_BUILDER* b, uint32_t connectivity) {
  std::memset(b, 0, sizeof *b);
  b->head.next = &b->tail;
  b->tail.prev = &b->head;
  b->head.ring = &b->head;
  b->tail.ring = &b->tail;
  b->tail.first = b->tail.last = 0x7FFF;
  b->head.left_gap = b->head.right_gap = FRAG_GAP_UNKNOWN;
  b->tail.left_gap = b->tail.right_gap = FRAG_GAP_UNKNOWN;
  b->cursor = &b->tail;
  b->connectivity = connectivity;
  b->row = FRAG_NONE;
  b->old_end = FRAG_NONE;
  b->region = 0;
  b->row_noise = 2;
  b->col_noise = 2;
  b->shortest_kept = eng_page_low_res() ? 0 : 1;
}

void rec_fragment_set_noise_limits(int column_size, int row_size, KDL_FRAG_BUILDER* b) {
  b->col_noise = uint16_t(column_size > 2 ? column_size - 2 : 0);
  b->row_noise = uint16_t(row_size > 2 ? row_size - 2 : 0);
}

void rec_fragment_set_max_height(int rows) { rec_fragment_height_limit = rows; }

int rec_fragment_next(KDL_FRAGMENT** out, KDL_FRAG_BUILDER* b, span_producer producer,
                      void* context) {
  *out = nullptr;
  b->fed_by = producer;
  fill(b, producer, context);
  KDL_FRAGMENT* f = b->queue_head;
  if (!f) return KDL_ERR_NOMEM;
  b->queue_head = f->next;
  if (!b->queue_head) b->queue_tail = nullptr;
  f->next = nullptr;
  if (f->flags & 0x8000) {
    const int code = int16_t(f->flags);
    rec_fragment_record_free(f);
    return code;
  }
  if (!b->connectivity) f->flags |= FRAG_FOUR;
  if (!(f->flags & FRAG_RELEASED)) b->pixels_held -= f->pixels;
  *out = f;
  return KDL_OK;
}

void rec_fragment_builder_release(KDL_FRAG_BUILDER* b) {
  KDL_FRONT* f = b->head.next;
  while (f && f != &b->tail) {
    KDL_FRONT* next = f->next;
    KDL_IFRAG* c = f->comp;
    if (c) {
      // Forget the component in every front of the ring, free it once.
      KDL_FRONT* p = f;
      do {
        p->comp = nullptr;
        p = p->ring;
      } while (p != f);
      if (c->first_span) span_free_chain(c->first_span, c->last_span);
      mem_pool_free(pool_ifrag, c);
    }
    mem_pool_free(pool_front, f);
    f = next;
  }
  b->head.next = &b->tail;
  b->tail.prev = &b->head;
  b->cursor = &b->tail;
  while (b->queue_head) {
    KDL_FRAGMENT* q = b->queue_head;
    b->queue_head = q->next;
    if (q->flags & 0x8000) {
      rec_fragment_record_free(q);
    } else {
      rec_fragment_free(q);
    }
  }
  b->queue_tail = nullptr;
  b->pixels_held = 0;
  // Fed by the span source, the builder also gives back the runs the
  // source read ahead of it: a builder released in the middle of a block
  // leaves nothing behind.
  if (b->fed_by == span_source_next) span_source_release();
  b->fed_by = nullptr;
}

int rec_fragment_pending_top(const KDL_FRAG_BUILDER* b) {
  int region = -1;
  if (b->queue_head) {
    region = b->queue_head->region;
  } else if (b->head.next != &b->tail && b->head.next->comp) {
    region = b->head.next->comp->region;
  }
  if (region < 0) return -1;
  int top = -1;
  for (const KDL_FRAGMENT* f = b->queue_head; f; f = f->next)
    if (!(f->flags & 0x8000) && f->region == region && (top < 0 || f->box.top < top))
      top = f->box.top;
  for (const KDL_FRONT* f = b->head.next; f != &b->tail; f = f->next) {
    const KDL_IFRAG* c = f->comp;
    if (!c || c->region != region || !c->first_span) continue;
    const int row = span_at(c->first_span)->row;
    if (top < 0 || row < top) top = row;
  }
  return top;
}
