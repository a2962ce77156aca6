// runs.h: run-length statistics of frames.
//
//   records:      KDL_RUNHIST, KDL_RUNHIST_SET
//   tables:       frame_runs_init, frame_runs_term
//   class runs:   frame_runhist_h, frame_runhist_v, frame_runhist_wsum, frame_runhist_free
//   longest runs: frame_longest_runs, frame_runhist_set_free
//   library:      frame_rnhst_h, frame_rnhst_v
#pragma once
#include <core/bbox.h>
#include <core/frame.h>

#include <cstdint>

enum { RUNHIST_MAX_CLASSES = 10 };

// Class histograms: n arrays of len counts indexed by run length, all in
// one zeroed block behind the header.
struct KDL_RUNHIST {
  int32_t n;
  int32_t len;
  uint32_t* counts[RUNHIST_MAX_CLASSES];
};

// Longest runs: arrays[0] run lengths, arrays[1] run starts, len entries
// each, behind a block of two pointers.
struct KDL_RUNHIST_SET {
  int32_t n;  // 2
  int32_t len;
  int32_t** arrays;
};

// Build (free) the byte tables of the run tools; start-up and shutdown.
// An operation that finds its table missing builds it for the call.
void frame_runs_init(void);
void frame_runs_term(void);

// frame_runhist_h: for every visible row (its width / 8 whole bytes), the
// black runs per class k into counts[k]: white gaps shorter than
// thresholds[k] are bridged (their length counts towards the run), a gap of
// at least thresholds[k] closes the run. len = (width / 8) * 8 + 1.
// *out := the new record (from "tempIPmisc"). Returns 0; -100 for a null
// frame, thresholds or out or n outside 1..10; -130 when no record can be had
// (*out := null).
int frame_runhist_h(const KDL_FRAME* frame, const int32_t* thresholds, int n,
                    KDL_RUNHIST** out);
// frame_runhist_v: the same down every pixel column of the whole byte
// columns; len = height + 1.
int frame_runhist_v(const KDL_FRAME* frame, const int32_t* thresholds, int n,
                    KDL_RUNHIST** out);
// Sum of count[i] * i for i = from .. to (0 when from > to).
uint64_t frame_runhist_wsum(const uint32_t* count, int from, int to);
// Frees a class-histogram record (null: nothing).
void frame_runhist_free(KDL_RUNHIST* hist);

// frame_longest_runs: the longest run of `colour` (0 white, other black)
// in every box row (direction non-zero) or every box column (direction 0),
// box in visible coordinates (inclusive). Rows: the run list of the bytes
// from the one holding box.left to the one holding box.right; the longest
// run (first of equals) is cut to end before box.right when it reaches it,
// its start made relative to box.left (0 when left of it, length kept).
// Columns: start relative to box.top. Rows or columns without such a run
// give 0 and 0. Null for a null frame, a box outside the visible area or
// short memory.
KDL_RUNHIST_SET* frame_longest_runs(const KDL_FRAME* frame, int colour, int direction,
                                    const KDL_BBOX* box);
// Frees a longest-run record (null: nothing).
void frame_runhist_set_free(KDL_RUNHIST_SET* set);

// frame_rnhst_h / frame_rnhst_v: the library's horizontal (i_rnhst1) and
// vertical (i_rnhst2) run histograms over the frame's visible area, added
// to histogram[0 .. largest]; step is the row step (byte-column step); the
// flags count as set when equal to 1. The frame needs 32-pixel margins; it
// is byte-swapped around the call when frame_byte_order() is 1 (for the
// vertical histogram only when the result depends on it: a step above 1 or
// a width that is not a multiple of 32). Returns 0, -100 for a null frame
// or histogram or margins below 32, -8 when the library fails.
int frame_rnhst_h(KDL_FRAME* frame, uint32_t* histogram, int largest, int step, int mode,
                  int edge, int tail, int weight);
int frame_rnhst_v(KDL_FRAME* frame, uint32_t* histogram, int largest, int step, int mode,
                  int edge, int tail, int weight);
