// cc.h: connected-component lists over an area of rows or of a frame.
//
//   records:     KDL_CC_FEATURES, KDL_CC_ENTRY, KDL_CC_LIST, cc_feature_sort_keys
//   bounds:      cc_bounds_new, cc_bounds_free
//   lists:       cc_list_create, cc_list_new, cc_list_on_frame, cc_list_free
//   collection:  cc_list_collect, cc_list_collect_mask, cc_list_swap_bytes
//   statistics:  cc_list_measure, cc_list_count, cc_list_collect_medians
//   reading:     cc_list_get, cc_list_filter
//   selection:   frame_select_cc_by_runs
#pragma once
#include <core/frame.h>

#include <cstdint>

// Keys of a feature record, also its sort and selector keys.
enum cc_feature_sort_keys : int {
  CC_KEY_X = 0,
  CC_KEY_Y = 1,
  CC_KEY_WIDTH = 2,
  CC_KEY_HEIGHT = 3,
  CC_KEY_PIXELS = 4,
  CC_KEY_AREA = 5,     // width * height
  CC_KEY_DENSITY = 6,  // pixels * 100 / area
  CC_KEY_ASPECT = 7,   // width * 100 / height
  CC_KEY_COUNT = 8,
};

// The features of one component; also a bounds record (0 = no limit).
struct KDL_CC_FEATURES {
  uint32_t v[CC_KEY_COUNT];
};

struct KDL_CC_ENTRY {
  uint32_t x, y;  // relative to the area origin
  uint32_t width, height;
  uint32_t pixels;
  KDL_CC_ENTRY* next;
};

// A feature record inside a list: the eight keys and an entry link.
// 64-bit: the ninth word is a pointer.
struct KDL_CC_STAT {
  KDL_CC_FEATURES f;
  KDL_CC_ENTRY* entry;
};

struct KDL_CC_LIST {
  uint32_t count;          // components of the last pass, or entries held
  KDL_CC_ENTRY* cursor;    // last entry while appending, read position after
  KDL_CC_ENTRY* first;
  KDL_CC_STAT maximum;     // upper bounds, 0 = no limit
  KDL_CC_STAT minimum;     // lower bounds, 0 = no limit
  uint16_t stats_valid;    // 1 once mean and squares hold means
  uint16_t entries_held;   // 1 once entries were collected
  KDL_CC_STAT mean;
  KDL_CC_STAT squares;     // mean of squares, held at UINT32_MAX when larger
  KDL_CC_STAT widest, tallest, largest_area, most_pixels, densest;
  KDL_CC_STAT medians;
  uint32_t connectivity;   // 0 four-connected, 1 eight-connected
  uint8_t* data;           // the source rows (not owned)
  uint32_t bytes_per_row;
  uint32_t area_x, area_y, area_width, area_height;  // buffer coordinates
  const KDL_CC_FEATURES* compiled_bounds;  // during mask collection
  KDL_FRAME* mask;         // mask collection's frame, owned by the list
  // This build's own: the sums of a statistics pass, 64 bits wide so that
  // sums of squares of a page's components do not wrap.
  uint64_t sum[CC_KEY_COUNT];
  uint64_t sum_squares[CC_KEY_COUNT];
};

// A zeroed bounds record from mem_alloc, or null. cc_bounds_free frees one
// (null: nothing).
KDL_CC_FEATURES* cc_bounds_new(void);
void cc_bounds_free(KDL_CC_FEATURES* bounds);

// cc_list_create (cc_list_new is the same operation): a list over `data`
// (rows bytes_per_row apart, kept alive by the caller) and the area
// (buffer coordinates). Bounds are copied, null meaning all zero.
// connectivity 0 or 1. Null when memory is short or data is null.
KDL_CC_LIST* cc_list_create(uint8_t* data, uint32_t bytes_per_row, uint32_t area_x,
                            uint32_t area_y, uint32_t area_width, uint32_t area_height,
                            const KDL_CC_FEATURES* minimum, const KDL_CC_FEATURES* maximum,
                            uint32_t connectivity);
KDL_CC_LIST* cc_list_new(uint8_t* data, uint32_t bytes_per_row, uint32_t area_x,
                         uint32_t area_y, uint32_t area_width, uint32_t area_height,
                         const KDL_CC_FEATURES* minimum, const KDL_CC_FEATURES* maximum,
                         uint32_t connectivity);
// cc_list_on_frame: a list over the frame's buffer; rect = {first row, last
// row, first column, last column} in visible coordinates (inclusive), null
// for the whole visible area. Null for a null frame, a rectangle outside the
// visible area or short memory.
KDL_CC_LIST* cc_list_on_frame(KDL_FRAME* frame, const uint16_t rect[4], uint32_t connectivity);
// Frees entries, mask frame and list; null: nothing.
void cc_list_free(KDL_CC_LIST* list);

// Reverses the bytes of each word of the area's rows when frame_byte_order()
// is 1 (before and after every library call).
void cc_list_swap_bytes(KDL_CC_LIST* list);

// cc_list_collect: entries for every component of the area (entries held
// before are dropped first). Returns 1; -1 for a null list; -130 when the
// image library or an entry ran out of memory (the list keeps the entries
// delivered so far); -8 for another library failure.
int cc_list_collect(KDL_CC_LIST* list);
// cc_list_collect_mask: copies the bounds into the list, collects the
// components whose features pass them and draws them into a new mask frame
// (area size, 32-pixel margins, memory byte order) in list->mask. Results
// as cc_list_collect (-130 also when the mask frame cannot be made; -100
// for an empty area).
int cc_list_collect_mask(KDL_CC_LIST* list, const KDL_CC_FEATURES* minimum,
                         const KDL_CC_FEATURES* maximum);
// cc_list_measure: the statistics (means, means of squares, the five
// maxima) once; from the entries when held, else by a pass of its own.
// Returns 0 (also when already valid or list is null), or -130 / -8 when
// the pass failed (the statistics stay invalid).
int cc_list_measure(KDL_CC_LIST* list);
// cc_list_count: the count, running the statistics pass when neither
// statistics nor entries exist. -1 for a null list; -130 / -8 when that
// pass failed.
int32_t cc_list_count(KDL_CC_LIST* list);
// cc_list_collect_medians: for every key k with flags[k] non-zero,
// medians.f.v[k] := the element at count / 2 of the sorted values. Entries
// are collected for it (and dropped after) when none are held. Returns 0,
// -1 for a null list, or the failure of that collection.
int cc_list_collect_medians(KDL_CC_LIST* list, const int flags[CC_KEY_COUNT]);
// cc_list_get: selectors 0..7 copy mean, squares, widest, tallest, largest
// area, most pixels, densest, medians; 8 the first entry's features (cursor
// to the entry after it), 9 the features of the entry at the cursor
// (cursor advances). A new record from mem_alloc (the caller frees it with
// mem_free), or null for no such entry, another selector or a null list.
KDL_CC_FEATURES* cc_list_get(KDL_CC_LIST* list, int selector);
// cc_list_filter: a new list over the same source and area holding copies
// of the entries whose features pass the bounds (copied into it), cursor on
// its last entry. Null for a null list, one without entries or short memory.
KDL_CC_LIST* cc_list_filter(KDL_CC_LIST* list, const KDL_CC_FEATURES* minimum,
                            const KDL_CC_FEATURES* maximum);

// The features of an entry.
void cc_entry_features(const KDL_CC_ENTRY* entry, KDL_CC_FEATURES* out);
// 1 when every key passes the bounds (0 in a bound = no limit), else 0.
int cc_features_pass(const KDL_CC_FEATURES* f, const KDL_CC_FEATURES* minimum,
                     const KDL_CC_FEATURES* maximum);

// frame_select_cc_by_runs: keeps the components of `comp` (visible area,
// `size_limit` as the minimum width and height, connectivity 4 or 8) with
// at most `largest` pixels whose pixels, seen at twice the resolution in
// `runs` (rows 2y, 2y + 1, columns 2x .. 2x + 1), are covered mostly by
// long horizontal runs: with count[L] the runs found of length L (capped at
// `longest`), S1 = sum L count[L] and S2 = sum L^2 count[L], a component is
// kept when S1 > 0 and S1 * percent <= S2 * 100. Kept components are set
// in `target` (a new frame with comp's size and margins when null).
// runs' border is cleared. Returns the target, or null when comp equals
// runs, the target equals either, the connectivity is neither 4 nor 8,
// memory is short or the library fails (a target made here is released).
KDL_FRAME* frame_select_cc_by_runs(KDL_FRAME* comp, KDL_FRAME* runs, int percent, int longest,
                                   int size_limit, uint32_t largest, int connectivity,
                                   KDL_FRAME* target);
