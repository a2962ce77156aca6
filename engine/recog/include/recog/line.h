// line.h: recognised lines (record).
//
//   record:    KDL_LINE
//
// A line sits in its region's line list, ordered by middle row; it owns
// its estimate and, while listed, its words (chained left to right through
// the clusters' next-in-line links). The line pool and the line driver
// come with the line driver.
#pragma once
#include <recog/sizestats.h>

#include <cstdint>

struct KDL_CLUSTER;
struct KDL_ESTIMATE;

struct KDL_LINE {
  KDL_LINE* next;          // next line of the region's list (or batch queue)
  KDL_LINE* prev;
  KDL_ESTIMATE* estimate;  // content estimate, owned; null when none
  KDL_CLUSTER* first;      // first word
  KDL_CLUSTER* last;       // last word
  int16_t top, bottom, left, right;  // union of the words' boxes, page pixels
  KDL_SIZE_STATS size_stats;         // of the line's words
  int32_t serif_votes, sans_votes;   // serif evidence the font-class step adds
};
