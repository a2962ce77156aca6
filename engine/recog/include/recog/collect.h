// collect.h: object collection: the page's size thresholds, the region
// bands with their density grid, and the flush watch.
//
//   records:     KDL_SIZE_THRESHOLDS, rec_size_thresholds, KDL_UNIT_THRESHOLDS,
//                rec_unit_thresholds, KDL_BAND, KDL_BAND_CELL, rec_bands
//   thresholds:  rec_size_thresholds_set, rec_unit_thresholds_set, rec_size_class
//   bands:       rec_bands_start, rec_segment_enter, rec_bands_close,
//                rec_band_evaluate, rec_band_denoise, rec_segment_buckets_free
//   watch:       rec_flush_watch
//   classes:     rec_classify_object
//   page:        rec_collect_page_reset, rec_page_fragments
//   collection:  rec_collect_objects, rec_memory_check
//
// A region is cut into bands of one inch of rows, each band into columns
// of one inch; every cell counts the black pixels of the fragments over
// it by size class, so that a band full of specks can be cleaned before
// its fragments become text-line candidates.
#pragma once
#include <cstdint>

struct KDL_FRAGMENT;
struct KDL_FRAG_BUILDER;

// Per-page size thresholds in pixels.
struct KDL_SIZE_THRESHOLDS {
  int32_t small_object_height;  // Y x s / 152 (at least 3 to 150 dpi, 7 to 200)
  int32_t thin_stroke_width;    // X x s / 288, at least 4
  int32_t largest_char_height;  // L x Y / 72
  int32_t tall_object_height;   // largest + largest / 2
  int32_t char_width_unit;      // 4 x L x X / 360
  int32_t largest_object_width; // 2 x char width unit
  int32_t min_segment_height;   // X / 44
  int32_t band_height;          // Y
  int32_t column_width;         // X
  int32_t line_height_limit;    // max(y dpi / 2, largest char height)
};
extern KDL_SIZE_THRESHOLDS rec_size_thresholds;

// Unit thresholds of line segmentation: strip width U = 2 X / 3 and its
// parts.
struct KDL_UNIT_THRESHOLDS {
  int32_t strip;          // U
  int32_t half;           // U / 2
  int32_t quarter;        // U / 4
  int32_t three_eighths;  // U / 4 + U / 8
  int32_t three_quarters; // U - U / 4
  int32_t thirteen;       // 13 U - 1
  int32_t rows_hundredth; // Y / 100
};
extern KDL_UNIT_THRESHOLDS rec_unit_thresholds;

// One column cell of a band's grid: 13 words.
struct KDL_BAND_CELL {
  uint16_t noise;    // 1: the cell is speckle
  uint16_t mask;     // fragments of fewer pixels are dropped
  uint32_t total;    // black pixels
  uint32_t classes[11];  // black pixels by size class 1 .. 11
};
static_assert(sizeof(KDL_BAND_CELL) == 13 * 4, "a cell is 13 words");

struct KDL_BAND {
  uint16_t done;          // the grid was evaluated
  int32_t code;           // 0 open, 1 closed, or an end code
  int16_t last_row;
  int16_t row_limit;      // rows up to which segments may be emitted
  KDL_FRAGMENT* head;     // fragments in entry order
  KDL_FRAGMENT* tail;
  KDL_BAND_CELL* grid;    // one cell per column
};

// The bands of the current region.
struct KDL_BANDS {
  KDL_BAND* bands;
  int32_t count;
  int32_t columns;
  int16_t top, bottom, left, right;  // the region's box
  uint16_t region;                   // the current region, 0 when none
};
extern KDL_BANDS rec_bands;

// The thresholds from the recognition page resolution words and engine
// values 1 and 2 (smallest and largest character size, points); also the
// fragment builder's height limit and the sized-flag thresholds it reads.
void rec_size_thresholds_set(void);
void rec_unit_thresholds_set(void);
// Size class of a fragment of `pixels` black pixels: 1 .. 11.
int rec_size_class(uint32_t pixels);

// rec_bands_start: frees the previous bands and makes those of the region
// (its box from its outline); it becomes the current region. 0, or -130.
int rec_bands_start(uint16_t region);
// Enters a fragment into the band of its top row (clamped) and, for the
// current region, adds its pixels to the cells it covers.
void rec_segment_enter(KDL_FRAGMENT* fragment);
// Closes the bands up to `row` with `code` for the last band; 1 when a
// band was evaluated.
int rec_bands_close(int row, int code);
void rec_band_evaluate(KDL_BAND* band);
void rec_band_denoise(KDL_BAND* band);
// Frees every fragment still in a band, the grids and the bands.
void rec_segment_buckets_free(void);

// The flush watch over the builder's held pixels: 1 when a gap row was
// found (*flush_row); `pending_top` is the builder's topmost pending row.
struct KDL_FLUSH_WATCH {
  int64_t peak, valley, armed, rising;
  int32_t half_width;
  int32_t flush_row;
};
extern KDL_FLUSH_WATCH rec_flush;
int rec_flush_watch(int row, uint32_t held, int pending_top);

// rec_classify_object: 1 when the fragment is character-sized and goes
// into the bands; 0 when it was consumed here (made a rule piece, given to
// the large-object list, dropped or freed).
int rec_classify_object(KDL_FRAGMENT* fragment);

// The page's fragment builder (rec_page_builder points at it).
extern KDL_FRAG_BUILDER rec_page_fragments;
// The page reset of object collection: the page builder (4-connected when
// status 23 is 2 outside recognition mode 3), the large-object list, the
// unit and size thresholds (with the builder's height limit), the
// collection state and the builder's noise limits (x dpi / 100 columns,
// y dpi / 100 rows).
void rec_collect_page_reset(void);

// rec_collect_objects: pulls and classifies the page's fragments into the
// bands until a band is ready, and processes it into candidates. 0 after a
// band, -1 when memory is low, -4 at a region or block boundary, -8 when
// the source is exhausted, or the end code (-3, -5, -6, -7).
int rec_collect_objects(void);
// 1 to go on, 0 to stop; *code 0, or -1 when memory or spans run low.
int rec_memory_check(int* code);
