// shrpixr.h: pixel runs of the image library.
//
//   record pool:      PM_HEAP, i_heap_grow, i_heap_get, i_heap_put, i_heap_free_all
//   runs:             PM_RUN, i_allrun
//   components:       i_bndbox, i_ccruns, PM_BNDBOX_FN, PM_CCRUNS_FN
//   run tagging:      i_tagrun_h, i_tagrun_v, mitaghrn, mitagvrn
//   grey comparison:  i_cmpgry
//   run histograms:   i_rnhst1, i_rnhst2
//
// Component operations take buffer coordinates (column from the start of a
// row, row from the base); rows are 32-bit words in library order.
#pragma once
#include <pixmill/defines.h>
#include <pixmill/iaerror.h>
#include <pixmill/types.h>

#include <cstddef>
#include <cstdint>

// ---- fixed-size record pool ----

typedef void* (*PM_ALLOC_FN)(size_t size);
typedef void (*PM_FREE_FN)(void* block);

// Header of one block of records; the first block's header is the pool's.
// Records follow the header. A free record's first word links the next.
struct PM_HEAP {
  PM_HEAP* next;         // next block
  void* free_list;       // first free record (kept in the first block)
  int32_t record_size;   // bytes per record, rounded up to a pointer
  int32_t per_block;     // records per block
  PM_ALLOC_FN alloc;
  PM_FREE_FN release;
};

// i_heap_grow: adds a block of `per_block` cleared records to *pool,
// creating the pool when *pool is null. Returns 0, 1 when the allocation
// fails (the pool stays as it was), 2 for a size or count below 1.
int i_heap_grow(PM_HEAP** pool, int record_size, int per_block, PM_ALLOC_FN alloc,
                PM_FREE_FN release);
// i_heap_get: a record from the free list, growing the pool by one block
// when it is empty. The record is not cleared. Returns 0, or 1 with
// *record := null.
int i_heap_get(PM_HEAP* pool, void** record);
// i_heap_put: returns *record to the free list and clears *record.
void i_heap_put(PM_HEAP* pool, void** record);
// i_heap_free_all: frees every block through the pool's free callback;
// *pool := null. A null pool is ignored.
void i_heap_free_all(PM_HEAP** pool);

// ---- runs ----

enum : int16_t {
  PM_RUN_HEAD = -32752,      // columns of a list's head record
  PM_RUN_SENTINEL = 32752,   // columns of a list's closing record
};

// A maximal stretch of set pixels, columns inclusive.
// 64-bit: owner and next are pointers, and `row` is this build's own (the
// row of the run in component lists, unused in row lists): 24 bytes, not 12.
struct PM_RUN {
  int16_t first;
  int16_t last;
  int32_t row;
  void* owner;   // owning component while a sweep runs
  PM_RUN* next;
};

// i_allrun: the runs of one row between columns first and last (inclusive)
// into the list behind `head`, reusing the records already chained there
// and taking new ones from `pool`; closed by a sentinel record.
// row: the row's first word. Returns 0, 1 out of memory (the list is closed
// after the runs made so far), 2 for a null head or pool or columns outside
// -32751 .. 32751.
int i_allrun(const PM_WORD* row, int last, int first, PM_RUN* head, PM_HEAP* pool);

// ---- connected components ----

// Callbacks return 0 to go on; any other value stops the sweep.
//   col, row       the component's first column and first row;
//   width, height  its box;
//   pixels, runs   set pixels and runs;
//   run_col, run_row  the first pixel of the component in row order.
typedef int (*PM_BNDBOX_FN)(void* user, int col, int row, int width, int height,
                            int32_t pixels, int32_t runs, int run_col, int run_row);
// runs: the component's run list (records with `row` set), from the last
// row upward and right to left within a row, ended by a null next. The list
// is the library's and is only valid during the call.
typedef int (*PM_CCRUNS_FN)(void* user, int col, int row, int width, int height,
                            const PM_RUN* runs);

// i_bndbox: delivers every component of the area (x, y, width, height,
// buffer coordinates) whose box is at least min_width x min_height, in the
// order the sweep closes them (by the row after their last row, then left to
// right by their rightmost run of that last row). connectivity 0: four-
// connected, 1: eight-connected. Returns 0; 1 out of memory; 2 for a null
// base or callback, a bad size, an area beyond column 32751 or a
// connectivity above 1; 13 when a callback returned non-zero (its value in
// *stop_value when stop_value is not null).
int i_bndbox(const void* base, int bpr, int x, int y, int width, int height,
             unsigned min_width, unsigned min_height, int connectivity, void* user,
             PM_BNDBOX_FN callback, int* stop_value);
// i_ccruns: the same, each component with its list of runs.
int i_ccruns(const void* base, int bpr, int x, int y, int width, int height,
             unsigned min_width, unsigned min_height, int connectivity, void* user,
             PM_CCRUNS_FN callback, int* stop_value);

// ---- run tagging and grey comparison ----
// Framed images: 1-bit sources and 8-bit targets of the same size in pixels
// (width and height include the 32-pixel frame on every side). 8-bit images
// hold four pixels a 32-bit word counted from the base, the leftmost in the
// most significant byte: pixel x of a row is byte (x & ~3) + 3 - (x & 3).
// Only the active areas are read and written.

// Byte of pixel x in an 8-bit row (library word order).
inline uint8_t* pm_byte_at(uint8_t* row, int x) { return row + ((x & ~3) | (3 - (x & 3))); }
inline const uint8_t* pm_byte_at(const uint8_t* row, int x) {
  return row + ((x & ~3) | (3 - (x & 3)));
}

// i_tagrun_h: every active target byte of a set source pixel := min(length
// of the horizontal run through it, 255); every other active byte := 0.
// Returns 0; 2 for null images or a size below 64 x 64.
int i_tagrun_h(const void* src, int src_bpr, int width, int height, void* dst, int dst_bpr);
// i_tagrun_v: the same with vertical runs (the rows above and below the
// active area count as clear). Returns 0 or 2.
int i_tagrun_v(const void* src, int src_bpr, int width, int height, void* dst, int dst_bpr);
// Row workers: mitaghrn tags the columns x0 .. x0 + n - 1 of one row;
// mitagvrn makes one downward step (above: the tags of the row above, null
// for none).
void mitaghrn(const PM_WORD* src, int x0, int n, uint8_t* dst);
void mitagvrn(const PM_WORD* src, int x0, int n, const uint8_t* above, uint8_t* dst);

// i_cmpgry: mask bit := A * a > B * b for every pixel of the active area of
// two 8-bit framed images (through a 256-entry scaling table, so no product
// above 255 is formed; exact for equal weights). Mask bits packed 32 a word
// from the mask's first active word, the rest of a row's last word cleared;
// the mask is a framed 1-bit image of the same size in pixels. Returns 0, 8
// when depth is not 8, 2 for null images or a size below 64 x 64.
int i_cmpgry(const void* a, int a_bpr, int weight_a, const void* b, int b_bpr, int weight_b,
             int width, int height, int depth, void* mask, int mask_bpr);

// ---- run histograms ----
// Area (x, y, width, height) in buffer coordinates. histogram[0 .. bins-1]
// is added to, never cleared. mode 0 white runs, 1 black runs, 2 distances
// between starts of successive black runs. edge 0: runs touching the area's
// sides are not counted; 1: they are, with their length inside the area.
// tail: lengths from min(bins, extent + 1) up are added to histogram[bins -
// 1]. weight: counts are multiplied by the length.
// Results 0; 1 out of memory (histogram unchanged); 2 for a mode above 2,
// mode 2 with edge 1, a null base or histogram, or a bad size.

// i_rnhst1: horizontal runs of every step-th row (y, y + step, ...).
int i_rnhst1(const void* base, int bpr, int x, int y, int width, int height,
             uint32_t* histogram, int bins, int step, int mode, int edge, int tail,
             int weight);
// i_rnhst2: vertical runs of every pixel column of every step-th byte column
// of the area (byte columns counted from the area's first byte column).
int i_rnhst2(const void* base, int bpr, int x, int y, int width, int height,
             uint32_t* histogram, int bins, int step, int mode, int edge, int tail,
             int weight);
