// blob.h: the blob class of a page, a one-time texture class from the
// outlines of the ink blobs in a few text-rich cells of about one inch.
//
//   records:  PREP_BLOB_CELL_REC, PREP_BLOB_WALK
//   state:    prep_blob_class_reset, prep_blob_class_done,
//             prep_blob_class_found
//   class:    prep_blob_class, prep_blob_limit_low, prep_blob_limit_high,
//             prep_blob_cell_order
//   outlines: prep_blob_measure, prep_blob_trace
//
// The class is 0 (none), 1 or 2. Class 1 pages have many short diagonal
// outline steps; the band driver then sets engine value 16 to 3, and the
// top-band search runs with the class as its mode.
#pragma once
#include <cstdint>

struct KDL_FRAME;

// One cell of the grid: row-major index and set-pixel count.
struct PREP_BLOB_CELL_REC {
  int32_t index;
  int32_t count;
};

// The cell an outline walk runs in: the page rows, the cell's inclusive
// bounds in page pixels, the visited mask (one bit per cell pixel, rows of
// (right - left + 1 + 7) / 8 bytes) and the blob counters of one walk.
// 64-bit: rows and visited are pointers.
struct PREP_BLOB_WALK {
  const uint8_t* rows;  // page row 0
  int32_t bpr;          // bytes per page row
  uint8_t* visited;
  int32_t left, top, right, bottom;
  int32_t t, u, v;      // turns of one, two and three steps
};

// The longest walk: a walk that has not closed after this many steps per
// cell pixel (4 directions each) runs in a cycle and is given up.
enum : int32_t { PREP_BLOB_WALK_GIVEN_UP = 1000000001 };

// Per-page state: class := 0, done := 0 (acquisition reset).
void prep_blob_class_reset(void);
// The done flag: 1 once the class was computed for the page.
int prep_blob_class_done(void);
// 1 when the stored class is nonzero, else 0.
int prep_blob_class_found(void);

// prep_blob_class: the page's blob class, computed once per page.
//   mask  level-2 picture mask (borrowed, read only);
//   page  level-1 page, twice the mask's resolution (read only);
//   cap   cells traced at most (the band driver passes 4).
// The cells are read from the current page's rows (eng_page_image) at the
// page's resolution (eng_page_info). From the first call after a reset,
// every later call returns the stored class without reading anything.
// Returns 0, 1 or 2. Work frames or arrays that cannot be had give 0
// (the class is then 0 for the page), with everything released. A null
// frame gives 0 and leaves the class to be made by a later call.
int prep_blob_class(KDL_FRAME* mask, KDL_FRAME* page, int cap);

// 40 when either resolution is 350 dpi or more, else 30.
int prep_blob_limit_low(int32_t x_dpi, int32_t y_dpi);
// 55.
int prep_blob_limit_high(int32_t x_dpi, int32_t y_dpi);
// qsort order of two PREP_BLOB_CELL_REC: larger counts first.
int prep_blob_cell_order(const void* a, const void* b);

// prep_blob_measure: the outline measure of one cell,
// (2U - T - V) x 100 / (T + U + V) over the blobs whose walk takes 20 to
// 1000000000 steps (divisor 1 when the sum is 0).
//   rows, width  page rows (row 0) and their width in pixels (bytes per
//                row x 8, a multiple of 8);
//   visited      cleared mask of (x1 - x0 + 8) / 8 bytes x (y1 - y0 + 1)
//                rows; marked by the walks;
//   x0, y0, x1, y1  the cell, inclusive page pixels inside the rows.
int prep_blob_measure(const uint8_t* rows, int width, uint8_t* visited, int x0, int y0, int x1,
                      int y1);

// prep_blob_trace: walks the outline of the blob whose top-left boundary
// pixel is (x, y) inside walk's cell, marking visited pixels and adding
// the walk's turns to walk->t, u, v. Pixels outside the cell are white.
// Returns the steps of the walk, or PREP_BLOB_WALK_GIVEN_UP when it has
// not closed within 4 steps per cell pixel (a cycle that misses its
// start), so that no shape can keep it walking.
int32_t prep_blob_trace(PREP_BLOB_WALK* walk, int x, int y);
