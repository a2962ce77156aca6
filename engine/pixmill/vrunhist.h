// vrunhist.h: the vertical run histogram's column state and row worker.
#pragma once
#include <pixmill/shrpixr.h>

// State of the pixel columns of `words` word columns: the row where each
// column's current run started, the start of its last black run (-1 none),
// and the previous row's words (sampled bits only).
struct PM_VRUNS {
  int words;
  int first_row;      // the area's top row
  int mode, edge;
  const PM_WORD* mask;  // sampled columns of each word
  int32_t* start;       // words * 32
  int32_t* last_black;  // words * 32
  PM_WORD* prev;        // words
  uint32_t* count;
};

// mirnhst2: one row r of the area (row: its first word column) through the
// state; runs of changed columns are closed into the count array.
void mirnhst2(PM_VRUNS* s, const PM_WORD* row, int r);
// Closes the runs still open after the last row (end = the row past the
// area).
void mirnhst2_end(PM_VRUNS* s, int end);
