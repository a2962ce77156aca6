// span.cpp: the span pool and the whole-row and run-byte span sources.
//
//   pool:     span_pool_create, span_pool_reset, span_pool_release,
//             span_free, span_free_chain, span_chain_count,
//             span_pool_note_taken, span_take, span_free_head, span_free_tail
//   chains:   span_chain_append, span_chain_join
//   sources:  span_source_start (span_source_select), span_source_next
//   rows:     span_next_from_rows, span_extract_rows, span_row_next_run
//   bytes:    span_next_from_bytes
//
// The zone-map source is in span_map.cpp.
#include "recog/span.h"

#include <api/page.h>
#include <core/errors.h>
#include <core/mem.h>
#include <core/values.h>
#include <page/region.h>

#include <cstring>

#include "span_int.h"

KDL_SPAN_POOL span_pool;
span_producer span_producer_installed;
KDL_PAGE_IMAGE* span_source_block;
uint16_t span_region;

namespace {

int spanpool_handle;

// The free list and the pending list (runs read ahead from bitmap rows).
uint32_t free_head, free_tail;
uint32_t pending_head, pending_tail;

// A reset threads the array lazily: spans past `threaded` (up to the last,
// whose link is written at the reset) are still in array order on the free
// list, untouched, their links implied. The head and the span after it are
// always threaded; the rest is threaded a batch at a time as the head comes
// near it, so a page that takes few spans never touches the whole array.
uint32_t threaded;
enum { kThreadBatch = 4096 };

// Threads up to kThreadBatch more spans (never the last one).
void thread_batch(void) {
  const uint32_t n = span_pool.count;
  if (n < 2 || threaded >= n - 1) return;
  const uint32_t end = n - 1 - threaded > kThreadBatch ? threaded + kThreadBatch : n - 1;
  for (uint32_t i = threaded + 1; i <= end; i++) {
    KDL_SPAN* s = span_at(i);
    s->link = (i - 1) ^ (i + 1);
    s->row = s->first = s->last = 0;
  }
  threaded = end;
}

// Keeps the head and the span after it threaded once the head has moved.
inline void thread_ahead(void) {
  if (free_head >= threaded && threaded + 1 < span_pool.count) thread_batch();
}

// Threads the rest of the array, for a walk of the whole free list.
void thread_all(void) {
  while (span_pool.count >= 2 && threaded < span_pool.count - 1) thread_batch();
}

// Run tables of a bitmap byte (leftmost pixel in the top bit).
uint8_t run_start[256];   // first black pixel, 8 for 0
uint8_t run_end[256];     // last pixel of the run starting there, 8 for 0
uint8_t run_rest[256];    // the byte with that first run cleared

// The row cursor of the whole-row source.
struct RowCursor {
  const uint8_t* line;  // current row
  int32_t row;          // block row
  int32_t count;        // block rows
  int32_t bit;          // bit position of `byte` in the row
  int32_t width;
  int32_t bpr;
  int32_t x0, y0;
  uint32_t byte;        // unscanned pixels of the current byte
};
RowCursor rc;

// The run-byte cursor: the last run handed out, for the order check.
int32_t bytes_row, bytes_last;

enum { kBatch = 2000, kMaxCoord = 32767 };

// Unlinks the head of a list (link of the new head corrected).
inline uint32_t list_pop(uint32_t* head, uint32_t* tail) {
  const uint32_t n = *head;
  KDL_SPAN* s = span_at(n);
  const uint32_t next = s->link;
  if (next) {
    span_at(next)->link ^= n;
  } else {
    *tail = 0;
  }
  *head = next;
  s->link = 0;
  return n;
}

// Unlinks the head of the free list, keeping the next head threaded.
inline uint32_t free_pop(void) {
  const uint32_t n = list_pop(&free_head, &free_tail);
  thread_ahead();
  return n;
}

void build_run_tables(void) {
  for (int b = 0; b < 256; b++) {
    if (b == 0) {
      run_start[0] = run_end[0] = 8;
      run_rest[0] = 0;
      continue;
    }
    int s = 0;
    while (!(b & (0x80 >> s))) s++;
    int e = s;
    while (e < 7 && (b & (0x80 >> (e + 1)))) e++;
    uint32_t run = 0;
    for (int i = s; i <= e; i++) run |= 0x80u >> i;
    run_start[b] = uint8_t(s);
    run_end[b] = uint8_t(e);
    run_rest[b] = uint8_t(b & ~run);
  }
}

// The byte of the row at bit position `bit` (< width), pixels at or past
// the width cleared.
inline uint32_t load_byte(const uint8_t* line, int32_t bit, int32_t width) {
  uint32_t v = line[bit >> 3];
  const int32_t left = width - bit;
  if (left < 8) v &= (0xFF00u >> left) & 0xFFu;
  return v;
}

// Moves the cursor to the start of the next row, loading its first byte
// unless the rows are exhausted.
inline void next_row(void) {
  rc.row++;
  rc.line += rc.bpr;
  rc.bit = 0;
  rc.byte = rc.row < rc.count ? load_byte(rc.line, 0, rc.width) : 0;
}

// span_row_next_run: the next run of the rows into s; 0, or -8 when the
// rows are exhausted.
int span_row_next_run(KDL_SPAN* s) {
  if (rc.row >= rc.count) return SPAN_BLOCK_DONE;
  while (rc.byte == 0) {
    rc.bit += 8;
    if (rc.bit < rc.width) {
      rc.byte = load_byte(rc.line, rc.bit, rc.width);
    } else {
      next_row();
      if (rc.row >= rc.count) return SPAN_BLOCK_DONE;
    }
  }
  const uint32_t b = rc.byte;
  s->row = uint16_t(rc.row + rc.y0);
  s->first = uint16_t(rc.bit + run_start[b] + rc.x0);
  if (run_end[b] != 7) {
    s->last = uint16_t(rc.bit + run_end[b] + rc.x0);
    rc.byte = run_rest[b];
    return SPAN_OK;
  }
  // The run reaches the byte's last pixel: follow it through the row.
  for (;;) {
    rc.bit += 8;
    if (rc.bit >= rc.width) {
      s->last = uint16_t(rc.width - 1 + rc.x0);
      next_row();
      return SPAN_OK;
    }
    const uint32_t nb = load_byte(rc.line, rc.bit, rc.width);
    if (!(nb & 0x80)) {
      s->last = uint16_t(rc.bit - 1 + rc.x0);
      rc.byte = nb;
      return SPAN_OK;
    }
    if (nb != 0xFF) {
      s->last = uint16_t(rc.bit + run_end[nb] + rc.x0);
      rc.byte = run_rest[nb];
      return SPAN_OK;
    }
  }
}

void store_cursor(KDL_PAGE_IMAGE* b) {
  b->row = const_cast<uint8_t*>(rc.line);
  b->reserved9 = rc.bit;
}

// span_extract_rows: refills the pending list from the free list with up
// to kBatch runs. 0 with at least one span, else -1 or -8.
int span_extract_rows(KDL_PAGE_IMAGE* b) {
  uint32_t taken = 0;
  int code = SPAN_OK;
  while (taken < kBatch) {
    if (!free_head) {
      code = SPAN_NO_FREE;
      break;
    }
    KDL_SPAN* s = span_at(free_head);
    if (span_row_next_run(s) != SPAN_OK) {
      code = SPAN_BLOCK_DONE;
      break;
    }
    span_chain_append(&pending_head, &pending_tail, free_pop());
    taken++;
  }
  store_cursor(b);
  if (taken) {
    span_pool.free_count -= taken;
    return SPAN_OK;
  }
  if (code == SPAN_BLOCK_DONE) b->reserved13 = SPAN_STATE_DONE;
  return code;
}

int block_done_code(const KDL_PAGE_IMAGE* b) {
  const uint32_t state = uint32_t(eng_status_get(STATUS_STATE));
  if (b->more == 0 || (state & STATE_PAGE_IMAGE)) return SPAN_PAGE_DONE;
  return SPAN_BLOCK_DONE;
}

int span_next_from_rows(KDL_SPAN** span, uint16_t* region, void* context) {
  KDL_PAGE_IMAGE* b = static_cast<KDL_PAGE_IMAGE*>(context);
  if (!pending_head) {
    const int code = span_extract_rows(b);
    if (code == SPAN_BLOCK_DONE) return block_done_code(b);
    if (code != SPAN_OK) return code;
  }
  *span = span_at(list_pop(&pending_head, &pending_tail));
  *region = span_region;
  return SPAN_OK;
}

// Runs of three bytes: row, first column, last column. A run whose first
// column lies past its last, or that does not follow the last run handed
// out (a row above it, or its own row at or left of its end), is skipped.
int span_next_from_bytes(KDL_SPAN** span, uint16_t* region, void* context) {
  KDL_PAGE_IMAGE* b = static_cast<KDL_PAGE_IMAGE*>(context);
  for (;;) {
    if (!b->row || !b->end || b->end - b->row < 3) return b->more ? SPAN_BLOCK_DONE : SPAN_PAGE_DONE;
    if (!free_head) return SPAN_NO_FREE;
    const uint8_t* p = b->row;
    const int32_t row = p[0], first = p[1], last = p[2];
    b->row += 3;
    if (first > last || row < bytes_row || (row == bytes_row && first <= bytes_last)) continue;
    bytes_row = row;
    bytes_last = last;
    KDL_SPAN* s = span_at(free_pop());
    span_pool.free_count--;
    s->row = uint16_t(row);
    s->first = uint16_t(first);
    s->last = uint16_t(last);
    *span = s;
    *region = 1;
    return SPAN_OK;
  }
}

// The region handle of the whole-row spans: region 1 when it is a text
// region, else the first region of the text list.
uint16_t find_span_region(void) {
  const KDL_REGION* r = region_record(1);
  if (r && r->kind == REG_KIND_TEXT) return 1;
  region_rewind(REG_KIND_TEXT);
  const int h = region_next(REG_KIND_TEXT);
  region_rewind(REG_KIND_TEXT);
  return h > 0 ? uint16_t(h) : 0;
}

// Sizes and origins every source needs: 0 or -230.
int check_block(const KDL_PAGE_IMAGE* b) {
  if (b->rows < 0 || b->width < 0 || b->bpr < 0 || b->x_origin < 0 || b->y_origin < 0)
    return SPAN_ERR_NO_SOURCE;
  if (int64_t(b->x_origin) + b->width > kMaxCoord + 1 ||
      int64_t(b->y_origin) + b->rows > kMaxCoord + 1)
    return SPAN_ERR_NO_SOURCE;
  return KDL_OK;
}

// The bitmap rows of a block: they fit its width and its end.
int check_rows(const KDL_PAGE_IMAGE* b) {
  if (check_block(b) != KDL_OK) return SPAN_ERR_NO_SOURCE;
  if (int64_t(b->width) > int64_t(b->bpr) * 8) return SPAN_ERR_NO_SOURCE;
  if (b->rows > 0 && b->width > 0) {
    if (!b->data || !b->end || b->end < b->data) return SPAN_ERR_NO_SOURCE;
    if (int64_t(b->rows) * b->bpr > b->end - b->data) return SPAN_ERR_NO_SOURCE;
  }
  return KDL_OK;
}

int start_rows(KDL_PAGE_IMAGE* b) {
  if (check_rows(b) != KDL_OK) return SPAN_ERR_NO_SOURCE;
  build_run_tables();
  b->row = b->data;
  b->reserved9 = 0;
  b->reserved13 = SPAN_STATE_READING;
  rc.line = b->data;
  rc.row = 0;
  rc.count = b->width > 0 ? b->rows : 0;  // no pixel, no run
  rc.bit = 0;
  rc.width = b->width;
  rc.bpr = b->bpr;
  rc.x0 = b->x_origin;
  rc.y0 = b->y_origin;
  rc.byte = rc.count > 0 ? load_byte(rc.line, 0, rc.width) : 0;
  pending_head = pending_tail = 0;
  span_producer_installed = span_next_from_rows;
  return KDL_OK;
}

int start_map(KDL_PAGE_IMAGE* b) {
  if (check_rows(b) != KDL_OK) return SPAN_ERR_NO_SOURCE;
  if (span_source_attach(b) != KDL_OK) return SPAN_ERR_NO_SOURCE;
  span_producer_installed = span_next_from_map;
  return KDL_OK;
}

int start_bytes(KDL_PAGE_IMAGE* b) {
  if (check_block(b) != KDL_OK) return SPAN_ERR_NO_SOURCE;
  if (!b->row) b->row = b->data;
  if (b->row && (!b->end || b->row < b->data || b->row > b->end)) return SPAN_ERR_NO_SOURCE;
  bytes_row = -1;
  bytes_last = -1;
  span_producer_installed = span_next_from_bytes;
  return KDL_OK;
}

// span_source_select: the producers by data kind and zone-map indicator.
struct SourceChoice {
  int32_t kind;
  bool map;
  int (*start)(KDL_PAGE_IMAGE* b);
};
constexpr SourceChoice kSources[] = {
    {SPAN_KIND_ROWS, false, start_rows},
    {SPAN_KIND_ROWS, true, start_map},
    {SPAN_KIND_BYTES, false, start_bytes},
};

int span_source_select(KDL_PAGE_IMAGE* b) {
  const bool map = b->carry != 0;
  for (const SourceChoice& c : kSources)
    if (c.kind == b->depth && c.map == map) return c.start(b);
  return SPAN_ERR_NO_SOURCE;
}

}  // namespace

// ---- pool ----

int span_pool_create(void) {
  spanpool_handle = mem_pool_create("spanpool", MEM_CAT_RECOGNITION, -1, -1, -1, mem_oom_ignore);
  return spanpool_handle ? KDL_OK : KDL_ERR_NOMEM;
}

KDL_SPAN_POOL* span_pool_reset(void) {
  span_pool_release();
  const int64_t count = eng_opt_get_word(3, eng_startup_options);
  const int64_t low = eng_opt_get_word(4, eng_startup_options);
  if (count < 2 || count > int64_t(UINT32_MAX)) return nullptr;
  const uint64_t bytes = uint64_t(count) * sizeof(KDL_SPAN);
  if (bytes > UINT32_MAX) return nullptr;
  if (!mem_pool_get(spanpool_handle)) span_pool_create();
  KDL_SPAN* array = static_cast<KDL_SPAN*>(mem_pool_alloc_size(spanpool_handle, size_t(bytes)));
  if (!array) return nullptr;
  span_pool.array = array;
  span_pool.count = uint32_t(count);
  span_pool.size = uint32_t(bytes);
  span_pool.free_count = uint32_t(count);
  span_pool.low_water = low > 0 ? uint32_t(low) : 0;
  span_pool.reserved = 0;
  // Each link is the predecessor's number XOR the successor's (0 beyond
  // either end): the last span's now, the first batch's now, the rest's as
  // the head comes near them.
  const uint32_t n = uint32_t(count);
  KDL_SPAN* last = span_at(n);
  last->link = n - 1;
  last->row = last->first = last->last = 0;
  threaded = 0;
  thread_batch();
  free_head = 1;
  free_tail = n;
  pending_head = pending_tail = 0;
  return &span_pool;
}

void span_pool_release(void) {
  if (span_pool.array && mem_pool_get(spanpool_handle)) mem_pool_free(spanpool_handle, span_pool.array);
  std::memset(&span_pool, 0, sizeof span_pool);
  free_head = free_tail = 0;
  threaded = 0;
  pending_head = pending_tail = 0;
  span_producer_installed = nullptr;
}

void span_chain_append(uint32_t* head, uint32_t* tail, uint32_t n) {
  KDL_SPAN* s = span_at(n);
  s->link = *tail;
  if (*tail) {
    span_at(*tail)->link ^= n;
  } else {
    *head = n;
  }
  *tail = n;
}

void span_chain_join(uint32_t* a_head, uint32_t* a_tail, uint32_t b_head, uint32_t b_tail) {
  if (!b_head) return;
  if (!*a_head) {
    *a_head = b_head;
    *a_tail = b_tail;
    return;
  }
  span_at(*a_tail)->link ^= b_head;
  span_at(b_head)->link ^= *a_tail;
  *a_tail = b_tail;
}

void span_free(KDL_SPAN* span) {
  if (!span) return;
  span_chain_append(&free_head, &free_tail, span_number(span));
  span_pool.free_count++;
}

uint32_t span_chain_count(uint32_t end, uint32_t* other) {
  uint32_t count = 0, prev = 0, cur = end;
  while (cur) {
    count++;
    const uint32_t next = span_step(prev, cur);
    prev = cur;
    cur = next;
  }
  if (other) *other = prev;
  return count;
}

void span_free_chain(uint32_t end, uint32_t other) {
  if (!end) return;
  uint32_t far = 0;
  const uint32_t n = span_chain_count(end, &far);
  (void)other;  // the walk finds the far end itself
  span_chain_join(&free_head, &free_tail, end, far);
  span_pool.free_count += n;
}

void span_pool_note_taken(uint32_t n) { span_pool.free_count -= n; }

KDL_SPAN* span_take(void) {
  if (!free_head) return nullptr;
  span_pool.free_count--;
  return span_at(free_pop());
}

uint32_t span_free_head(void) {
  thread_all();
  return free_head;
}
uint32_t span_free_tail(void) {
  thread_all();
  return free_tail;
}

// ---- sources ----

int span_source_start(KDL_PAGE_IMAGE* block) {
  span_producer_installed = nullptr;
  span_source_block = nullptr;
  if (!block) return SPAN_ERR_NO_SOURCE;
  const int rc_start = span_source_select(block);
  if (rc_start != KDL_OK) {
    span_producer_installed = nullptr;
    return SPAN_ERR_NO_SOURCE;
  }
  span_region = find_span_region();
  span_source_block = block;
  return KDL_OK;
}

int span_source_next(KDL_SPAN** span, uint16_t* region, void* block) {
  if (!span_producer_installed) return SPAN_PAGE_DONE;
  return span_producer_installed(span, region, block);
}

void span_source_release(void) {
  if (pending_head) {
    const uint32_t n = span_chain_count(pending_head, nullptr);
    span_chain_join(&free_head, &free_tail, pending_head, pending_tail);
    span_pool.free_count += n;
  }
  pending_head = pending_tail = 0;
  span_producer_installed = nullptr;
  span_source_block = nullptr;
}
