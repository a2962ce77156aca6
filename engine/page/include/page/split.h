// split.h: splitting a scan of two facing pages and turning between them.
//
//   records:   KDL_SPLIT, KDL_SPLIT_HALVES, PREP_GUTTER
//   entries:   D_SplitImageIn2, D_TurnPage
//   detection: prep_split_detect, split_vertical_rules,
//              split_horizontal_rules, split_find_gutters,
//              split_level_shifts
//   cut:       split_page_cut, split_page_select
//
// The detection runs as the band driver's split pass on its level-1 page
// and level-3 frames. A two-page result is cut into two page images that
// share the page buffer: the left half from the buffer's start, the right
// half at its end, the rows where they overlap kept in a swap block that
// each turn exchanges with the buffer.
#pragma once
#include <cstdint>

struct KDL_FRAME;

// The split result in page pixels.
struct KDL_SPLIT {
  int32_t top, bottom;    // first and last page row of both halves
  int32_t left1, right1;  // first and last column of the left page
  int32_t left2, right2;  // of the right page
  int32_t mode;           // 1 one page, 2 two pages
  int32_t angle;          // deskew of the last split, 1/32768 turn
};

// The two page images of the last cut. 64-bit: data1, data2, the swap
// block and the swap area are pointers.
struct KDL_SPLIT_HALVES {
  uint8_t* data1;       // first row of the left half
  uint8_t* data2;       // first row of the right half
  int32_t swap_size;    // bytes of the half not current kept outside the buffer
  uint8_t* swap_block;  // "IP_imlife" block holding them
  uint8_t* swap_area;   // where they belong in the page buffer
  int32_t bpr1, bpr2;
  int32_t rows1, rows2;
  int32_t current;      // 0 left half, 1 right half
};

// A stretch of white columns: first and last level-3 column.
struct PREP_GUTTER {
  int32_t first;
  int32_t last;
};

extern KDL_SPLIT prep_split;
extern KDL_SPLIT_HALVES prep_split_halves;

// D_SplitImageIn2: deskews the current page when its skew is beyond 45
// units either way, runs the band driver's split detection on it and, for
// two pages, cuts it and makes the left half the current page. Engine
// status 19 := 1 after a cut, else 0 (the page is then as the deskew left
// it). Returns 0.
int D_SplitImageIn2(void);

// D_TurnPage: makes the other half of a split page the current page and
// resets the per-page state. Returns 1 (left) or 2 (right), the half now
// current; 1 without a turn when the page was not split, or when the
// current page is no longer the half the split left (a new page image):
// the split is then forgotten.
int D_TurnPage(void);

// prep_split_detect: decides whether the level-1 page holds two pages and
// where they lie; fills prep_split (mode 2 with bounds, or mode 1).
//   l1     level-1 page (read);
//   dense  level-3 page, a quarter of l1 (read);
//   light  level-3 page (read; the grown components leave it).
// Works in its own "tempIPmisc" pool. Returns 0, -2 when a frame, list or
// profile cannot be had or a frame operation fails; prep_split.mode is 2
// only after a detection that ended with bounds for this page.
int prep_split_detect(KDL_FRAME* l1, KDL_FRAME* dense, KDL_FRAME* light);

// split_vertical_rules / split_horizontal_rules: the vertical (horizontal)
// rules of the level-1 page without solids, as a new level-3 frame of
// width / 4 x height / 4, or null when a frame or operation fails.
KDL_FRAME* split_vertical_rules(KDL_FRAME* n1);
KDL_FRAME* split_horizontal_rules(KDL_FRAME* n1);

// split_find_gutters: the maximal stretches of columns 0 .. n - 1 whose
// longest white run reaches t, into gutters (room for (n + 1) / 2).
// Returns their number.
int split_find_gutters(const int32_t* runs, int n, int32_t t, PREP_GUTTER* gutters);

// split_level_shifts: *sx, *sy := floor(log2(page width rounded up to 32
// / w3)), floor(log2(page rows rounded up to 32 / h3)) for the current
// page; 0 when the quotient is below 1.
void split_level_shifts(int w3, int h3, int* sx, int* sy);

// split_page_cut: cuts the page rows into the two halves of the bounds
// (page rows and columns, inclusive) inside the page buffer and fills
// prep_split_halves.
//   first  the page's first row; bpr, height  its bytes per row and rows.
// Returns 0, or -2 with the page untouched when the bounds do not fit the
// page, the halves do not fit its rows, or the swap block or the
// temporary rows cannot be had.
int split_page_cut(int32_t top, int32_t bottom, int32_t left1, int32_t right1, int32_t left2,
                   int32_t right2, uint8_t* first, int32_t bpr, int32_t height);

// split_page_select: makes (first, bpr, rows) the current page image:
// first row, end of rows, bytes per row, width bpr x 8, rows and height;
// bytes still expected := 0; the zone maps are made anew for it.
void split_page_select(uint8_t* first, int32_t bpr, int32_t rows);
