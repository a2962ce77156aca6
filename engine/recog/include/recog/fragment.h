// fragment.h: the page resolution of recognition and the fragment builder.
//
//   records:     KDL_FRAGMENT, KDL_FRONT, KDL_IFRAG, KDL_FRAG_BUILDER, FRAG_*
//   resolution:  rec_page_res, rec_set_resolution
//   pools:       rec_fragment_pools_init, rec_fragment_alloc, rec_fragment_free,
//                rec_fragment_record_free
//   builder:     rec_fragment_builder_init, rec_fragment_set_noise_limits,
//                rec_fragment_set_max_height, rec_fragment_next,
//                rec_fragment_builder_release, rec_fragment_pending_top
//   settings:    rec_fragment_height_limit, rec_small_object_height,
//                rec_thin_stroke_width, rec_page_builder
//
// The builder turns a stream of spans (row by row, left to right within a
// row) into fragments, the connected groups of black runs, in one pass: it
// keeps the runs of the row above (the fronts) and the components still
// open below them, and queues a component as a fragment as soon as no run
// of the current row continues it.
#pragma once
#include <core/bbox.h>

#include <cstdint>

#include "recog/span.h"

// The two page resolution words, set by rec_set_resolution.
struct KDL_REC_RESOLUTION {
  uint16_t x_dpi;
  uint16_t y_dpi;
};
extern KDL_REC_RESOLUTION rec_page_res;

// Fragment flags.
enum : uint16_t {
  FRAG_CUT = 0x1,        // one piece of a component that was cut
  FRAG_SIZED = 0x4,      // reaches the small-object height and thin-stroke width
  FRAG_RELEASED = 0x8,   // its pixels no longer count as held (line driver)
  FRAG_FLUSHED = 0x800,  // emitted by an end-of-input flush of the page builder
  FRAG_FOUR = 0x4000,    // built with 4-connectivity
};

// One connected group of black pixels. 64-bit: the span ends are span
// numbers, not addresses.
struct KDL_FRAGMENT {
  KDL_BBOX box;          // top row, bottom row, left column, right column
  KDL_FRAGMENT* next;    // queue and consumers' lists
  uint32_t first_span;   // chain in row order, then column order
  uint32_t last_span;
  uint32_t pixels;
  uint16_t flags;        // FRAG_*; a marker holds its negative code
  uint16_t region;
  uint16_t holes;
};

struct KDL_IFRAG;

// One run of the row being swept.
struct KDL_FRONT {
  KDL_FRONT* next;
  KDL_FRONT* prev;
  KDL_FRONT* ring;       // circular list of the fronts of one component
  KDL_IFRAG* comp;       // null for a front cut off from its component
  uint16_t first;
  uint16_t last;
  int16_t left_gap;      // row at which the gap to the left neighbour of the
  int16_t right_gap;     // same component opened (right); 0x7FFF unknown
};

// One open component. 64-bit: span numbers, as in KDL_FRAGMENT.
struct KDL_IFRAG {
  uint32_t last_span;
  uint32_t first_span;
  uint32_t pixels;
  uint16_t leftmost;
  uint16_t rightmost;
  uint16_t region;
  uint16_t holes;
  uint16_t span_count;   // saturates at 0x7FFF
  uint16_t flags;        // FRAG_CUT
};

// A builder, owned by each consumer.
struct KDL_FRAG_BUILDER {
  KDL_FRONT head;        // brackets of the front list; the tail's columns
  KDL_FRONT tail;        // are 0x7FFF
  KDL_FRONT* cursor;     // the front the next span of the row meets
  KDL_FRAGMENT* queue_head;
  KDL_FRAGMENT* queue_tail;
  uint32_t pixels_held;  // pixels entered and not yet handed out
  uint32_t connectivity; // nonzero: 8-connected
  uint16_t shortest_kept;  // shortest kept isolated run (1, 0 at low resolution)
  uint16_t row_noise;
  uint16_t col_noise;
  int16_t row;           // current row, FRAG_NONE when none
  int16_t old_end;       // old end of the last consumed front, FRAG_NONE
  uint16_t region;       // current region, 0 when none
  span_producer fed_by;  // the producer of the last call, null before
};

enum : int16_t { FRAG_NONE = -0x7FFF, FRAG_GAP_UNKNOWN = 0x7FFF };

// Results of rec_fragment_next besides 0 and the span codes.
enum { FRAG_REGION_CHANGE = -4 };

// ---- resolution ----

// Stores the page resolution words; per-page recognition set-up.
void rec_set_resolution(uint16_t x_dpi, uint16_t y_dpi);

// ---- pools and records ----

// Engine start-up: span_pool_create, then the pools "front", "ifrag" and
// "fragment" (category 4). 0, or -130 when a pool cannot be made.
int rec_fragment_pools_init(void);
// One fragment record (not cleared), or null.
KDL_FRAGMENT* rec_fragment_alloc(void);
// Returns the fragment's span chain to the span pool, then the record.
void rec_fragment_free(KDL_FRAGMENT* fragment);
// Returns the record only; its spans stay with the caller.
void rec_fragment_record_free(KDL_FRAGMENT* fragment);

// ---- builder ----

// Clears the builder for `connectivity` (nonzero: 8-connected): empty
// front list, cursor at the tail, no row, noise limits 2 and 2, shortest
// kept isolated run 1 (0 on a low-resolution page).
void rec_fragment_builder_init(KDL_FRAG_BUILDER* builder, uint32_t connectivity);
// Noise limits: column size - 2 and row size - 2, 0 for sizes of 2 or less.
void rec_fragment_set_noise_limits(int column_size, int row_size, KDL_FRAG_BUILDER* builder);
// Rows a component may span before it is cut (engine-wide; 200 until set).
void rec_fragment_set_max_height(int rows);

// rec_fragment_next: the next fragment (0, owned by the caller), or the
// code of the marker reached (*fragment null): -1 no free span, -4 the
// region changed, -6 the page is finished or a stop was requested, -7 the
// producer's list ended, -8 the block is exhausted. Fragments queued before
// a marker come out before it. `producer` is called with `context`.
int rec_fragment_next(KDL_FRAGMENT** fragment, KDL_FRAG_BUILDER* builder,
                      span_producer producer, void* context);
// Frees every front still open and each open component once (their spans
// go back to the pool), and every queued fragment; a builder fed by the
// span source also returns the runs the source read ahead
// (span_source_release), so one released in the middle of a block leaves
// no span out of the pool.
void rec_fragment_builder_release(KDL_FRAG_BUILDER* builder);
// The topmost row still pending for the current region, or -1.
int rec_fragment_pending_top(const KDL_FRAG_BUILDER* builder);

// ---- engine-wide settings ----

// Rows a component may span before it is cut.
extern int32_t rec_fragment_height_limit;
// Span count of a component above which a span shortage cuts it.
enum { FRAG_SPAN_LIMIT = 999 };
// The object page set-up's thresholds for the sized flag (0 until set).
extern uint16_t rec_small_object_height;
extern uint16_t rec_thin_stroke_width;
// The object page set-up's minimum segment height (x dpi / 44; 0 until set).
extern uint16_t rec_min_segment_height;
// The page's own builder (its flushes mark their fragments 0x800); null
// while none.
extern KDL_FRAG_BUILDER* rec_page_builder;
