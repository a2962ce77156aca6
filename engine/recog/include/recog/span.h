// span.h: black runs of the page (spans), their pool and the span sources.
//
//   records:    KDL_SPAN, KDL_SPAN_POOL, span_pool, the producer codes SPAN_*
//   numbers:    span_at, span_number, span_step
//   pool:       span_pool_create, span_pool_reset, span_pool_release,
//               span_free, span_free_chain, span_chain_count,
//               span_pool_note_taken, span_take
//   chains:     span_chain_append, span_chain_join
//   sources:    span_source_start, span_source_next, span_source_release,
//               span_producer_installed
//
// Spans live in one array made at each recognition reset. A chain links its
// spans through one word each: the number of the previous span XOR the
// number of the next (numbers are index + 1, 0 is none), so a chain is
// walked from either end and joined at either end in constant time.
//
// A source reads one image block (the page record KDL_PAGE_IMAGE, whose
// spare words hold the source's state) and hands out one span per call:
// whole bitmap rows, the rows inside the text zone map's runs, or a stream
// of run bytes (row, first column, last column; one byte each).
#pragma once
#include <cstdint>

struct KDL_PAGE_IMAGE;

// One black run. 64-bit: the link is a pair of 32-bit span numbers XORed,
// not of addresses.
struct KDL_SPAN {
  uint32_t link;   // number of the previous XOR number of the next span
  uint16_t row;    // page row
  uint16_t first;  // page column of the first black pixel
  uint16_t last;   // page column of the last black pixel (inclusive)
};

// The pool descriptor, one per engine.
struct KDL_SPAN_POOL {
  KDL_SPAN* array;
  uint32_t count;       // start-up option 3
  uint32_t size;        // count * sizeof(KDL_SPAN)
  uint32_t free_count;  // spans on the free list
  uint32_t low_water;   // start-up option 4
  uint32_t reserved;    // kept zero
};

extern KDL_SPAN_POOL span_pool;

// Codes of a span producer (and of rec_fragment_next's markers).
enum {
  SPAN_OK = 0,
  SPAN_NO_FREE = -1,     // the free list is empty
  SPAN_PAGE_DONE = -6,   // no more spans for this page
  SPAN_LIST_END = -7,    // end of a caller's own span list
  SPAN_BLOCK_DONE = -8,  // this block is exhausted; more blocks follow
};

// span_source_start: no producer fits the block.
enum { SPAN_ERR_NO_SOURCE = -230 };

// Span-source state word of the block.
enum {
  SPAN_STATE_DONE = 0,
  SPAN_STATE_READING = 2,
  SPAN_STATE_ABOVE = 3,  // the zone map's current element lies above the block
};

// Data kinds of a block (its depth word).
enum { SPAN_KIND_BYTES = 0, SPAN_KIND_ROWS = 1 };

// ---- numbers ----

// The span of number n (1 .. count), null for 0.
inline KDL_SPAN* span_at(uint32_t n) { return n ? span_pool.array + (n - 1) : nullptr; }
// The number of a span of the array, 0 for null.
inline uint32_t span_number(const KDL_SPAN* s) {
  return s ? static_cast<uint32_t>(s - span_pool.array) + 1 : 0;
}
// One step of a walk: the number after `cur` coming from `prev`.
inline uint32_t span_step(uint32_t prev, uint32_t cur) { return span_at(cur)->link ^ prev; }

// ---- pool ----

// Creates the variable-size pool "spanpool" (category 4); engine start-up.
// 0, or -130 when the pool table is full.
int span_pool_create(void);

// span_pool_reset: frees any earlier array, reads start-up options 3
// (count) and 4 (low-water mark), allocates the array and puts it on the
// free list in array order (head = first span, tail = last). The links are
// written a batch at a time as the head reaches them, so a reset costs
// the same whatever the count. Returns the descriptor,
// or null when the count is below 2 or the array cannot be had (the
// descriptor is then clear).
KDL_SPAN_POOL* span_pool_reset(void);
// Frees the array and clears the descriptor and the lists.
void span_pool_release(void);

// Appends one span at the tail of the free list; free count + 1.
void span_free(KDL_SPAN* span);
// Appends the chain with ends `end` and `other` (numbers) at the tail of
// the free list; free count + its length. Nothing for end 0.
void span_free_chain(uint32_t end, uint32_t other);
// Walks a chain from `end`; returns its length (0 for 0) and stores the far
// end in *other (may be null).
uint32_t span_chain_count(uint32_t end, uint32_t* other);
// Free count - n, for a caller that unlinked n spans from the free list.
void span_pool_note_taken(uint32_t n);
// Unlinks the head of the free list (link 0) and counts it taken; null
// when the list is empty. For callers' own producers.
KDL_SPAN* span_take(void);

// Head and tail (numbers) of the free list, every link written so that the
// whole list can be walked: for tests (a producer checks free_count).
uint32_t span_free_head(void);
uint32_t span_free_tail(void);

// ---- chains ----

// Appends span n (unlinked) at the tail of the chain *head .. *tail.
void span_chain_append(uint32_t* head, uint32_t* tail, uint32_t n);
// Joins chain b (b_head .. b_tail) behind chain a; *a_head and *a_tail
// become the joined chain's ends.
void span_chain_join(uint32_t* a_head, uint32_t* a_tail, uint32_t b_head, uint32_t b_tail);

// ---- sources ----

// A producer: one span (unlinked) and its region, or a code SPAN_*.
typedef int (*span_producer)(KDL_SPAN** span, uint16_t* region, void* context);

// span_source_start: chooses the producer for the block from its depth
// word (data kind) and carry word (nonzero: through the text zone map),
// installs it and fixes the span region. Returns 0, or -230 when no
// producer fits the block: a null block, a kind other than 0 and 1, sizes
// or origins out of range (negative, a width above 8 x bytes per row,
// rows past the block's end, a page coordinate above 32767), a read
// position outside a run-byte block, or a zone map that cannot be walked.
int span_source_start(KDL_PAGE_IMAGE* block);

// The installed producer (null until a source starts); its context is
// the block passed to span_source_start, kept in span_source_block.
extern span_producer span_producer_installed;
extern KDL_PAGE_IMAGE* span_source_block;
// Returns the runs read ahead and not handed out (a page stopped early)
// to the free list and uninstalls the producer.
void span_source_release(void);
// Calls the installed producer; -6 when none is installed.
int span_source_next(KDL_SPAN** span, uint16_t* region, void* block);

// The region handle of the whole-row sources (fixed at the start).
extern uint16_t span_region;
