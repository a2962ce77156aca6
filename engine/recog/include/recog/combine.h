// combine.h: candidate combination.
//
//   entry:   word_height_groups
//   limits:  KDL_COMBINE_LIMITS, word_combine_limits
//
// A lattice of smaller boxes, each with its own candidates, becomes
// whole-text candidates of one enclosing box: every path through the
// lattice joins one candidate per box; the good joins are added to the
// enclosing box's list.
#pragma once
#include <cstdint>

struct KDL_BOX;

// The working limits of the last call: the candidate cap K and the steps
// taken (at most 10000).
struct KDL_COMBINE_LIMITS {
  int32_t cap;
  int32_t steps;
};
extern KDL_COMBINE_LIMITS word_combine_limits;
enum { COMBINE_CAP_START = 30, COMBINE_MAX_STEPS = 10000, COMBINE_COUNT_LIMIT = 50 };

// word_height_groups: the paths from `first` (and its alternatives)
// through next links, as long as the next box lies within the enclosing
// box's columns, joined and scored; the joins of score min_score or more
// are added to `target` with source flag `kind` (8: source values are
// distances, summed along a path and scaled by `scale`; other kinds keep
// the largest). The best score added, or 0.
int word_height_groups(KDL_BOX* target, KDL_BOX* first, int min_score, int scale, int kind);
