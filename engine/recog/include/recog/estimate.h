// estimate.h: line estimates (records).
//
//   records:   KDL_ESTIMATE, KDL_ESTENTRY, line kinds EST_*
//
// Where a line's reference lines run, how much it is skewed, and how wide
// its word gaps are. The pools and operations come with the estimates.
#pragma once
#include <core/bbox.h>

#include <cstdint>

enum { EST_BASE = 0, EST_MIDDLE = 1, EST_UPPER = 2, EST_LOWER = 3, EST_GAP = 4, EST_KINDS = 5 };

// One stretch of one line.
struct KDL_ESTENTRY {
  KDL_ESTENTRY* next;
  int32_t sum;          // sum of the samples merged in
  int16_t value;        // row at the start column (kind 4: the gap width)
  int16_t start, end;   // columns
  uint16_t confidence;  // 1 default, 2 weak, 3 good, 4 best
  uint16_t count;
};

struct KDL_ESTIMATE {
  KDL_BBOX box;                      // union of the learned boxes; empty: top, left 0x7FFF
  KDL_ESTENTRY* lists[EST_KINDS];    // by start column
  int32_t run_sum;
  int32_t rise_sum;
  int32_t slope;                     // columns per row of rise; 0x7FFF level
  uint16_t level;                    // 0 none, 2 tentative, 4 established (3 or more: established)
  uint16_t pair_count;
};
