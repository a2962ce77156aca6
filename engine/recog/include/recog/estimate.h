// estimate.h: line estimates and the estimate step.
//
//   records:   KDL_ESTIMATE, KDL_ESTENTRY, line kinds EST_*, KDL_EST_PAGE,
//              est_page, KDL_EST_HOOKS, est_hooks
//   pools:     est_pools_init, est_new, est_destroy, est_entry_alloc
//   page:      est_page_setup
//   reading:   est_class_at, est_project, est_top_class, est_bottom_class,
//              est_height_unit
//   learning:  est_classify_box, est_merge, est_update, est_learn_gaps,
//              est_learn_slant
//   step:      est_cluster_step, est_cluster_pass, est_learn_from_cluster
//
// Where a line's reference lines run, how much it is skewed, and how wide
// its word gaps are. An estimate is learned from characters whose best
// candidate is trusted: the top or bottom of each is a sample of one
// reference line. It belongs to its line and goes with it.
#pragma once
#include <core/bbox.h>

#include <cstdint>

struct KDL_BOX;
struct KDL_CLUSTER;
struct KDL_GUESS;

enum { EST_BASE = 0, EST_MIDDLE = 1, EST_UPPER = 2, EST_LOWER = 3, EST_GAP = 4, EST_KINDS = 5 };
enum { EST_LEVEL_NONE = 0, EST_LEVEL_TENTATIVE = 2, EST_LEVEL_ESTABLISHED = 4 };
enum : int32_t { EST_SLOPE_LEVEL = 0x7FFF };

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

// The page constants of est_page_setup.
struct KDL_EST_PAGE {
  int32_t x_dpi, y_dpi;
  int32_t merge_distance;  // 3 x / 10
  int32_t pair_distance;   // x / 2
  int32_t skew_length;     // 4 x
  int32_t steepest;        // 4 y / x, at least 1
};
extern KDL_EST_PAGE est_page;

// Calls into code that other parts own. A null entry: that part is not
// there; the estimate code then goes on as the comment says.
struct KDL_EST_HOOKS {
  // line_pending_above (region, row): 1 while anything of the region may
  // still come in above the row. Null: nothing is pending.
  int (*line_pending_above)(int16_t region, int16_t row);
  // The confidence check of the verification branch (starts as
  // cls_score_confidence_step): 1 when the cluster needs verifying.
  int (*confidence_step)(KDL_CLUSTER* cluster);
};
extern KDL_EST_HOOKS est_hooks;

// ---- pools ----

// The pools "estimate" and "estentry" (category 4, 50 a block). 0 or -130.
int est_pools_init(void);
// An empty estimate (empty box, no entries, slope level), or null.
KDL_ESTIMATE* est_new(void);
// Frees every entry, then the record. Null is fine.
void est_destroy(KDL_ESTIMATE* e);
// A cleared entry, or null.
KDL_ESTENTRY* est_entry_alloc(void);

// ---- page ----

// The page constants from the recognition resolution record.
void est_page_setup(void);

// ---- reading ----

// v carried d columns along a line of the estimate's slope (not moved at
// level 0).
int32_t est_project(const KDL_ESTIMATE* e, int32_t v, int32_t d);
// The line's expected row (kinds 0..3) or word gap (kind 4) at the column,
// with its confidence; 0 with confidence 0 when the list is empty.
int32_t est_class_at(int kind, const KDL_ESTIMATE* e, int16_t column, uint16_t* confidence);
// Top class (bits 0x0E00) and bottom class (bits 0x7000) of a text.
uint16_t est_top_class(const uint8_t* text);
uint16_t est_bottom_class(const uint8_t* text);
// The height unit of the compatibility test (0 when nothing gives one).
int32_t est_height_unit(const KDL_ESTIMATE* e);

// ---- learning ----

// A one-box estimate from a character box into *out: 1, or 0 (nothing
// made; *out null).
int est_classify_box(const KDL_BOX* box, KDL_ESTIMATE** out);
// Learns one character box into the estimate.
void est_merge(KDL_CLUSTER* cluster, const KDL_BOX* box, KDL_ESTIMATE* e);
// The estimate for a cluster that starts or joins a line, at the column,
// into *out. 1, or 0 when no memory was had (*out null).
int est_update(KDL_ESTIMATE** out, KDL_CLUSTER* cluster, int16_t column);
// Learns the gaps from the cluster to its neighbours in its line.
void est_learn_gaps(KDL_CLUSTER* cluster, KDL_ESTIMATE* e);
// Learns skew from the cluster's own slant.
void est_learn_slant(KDL_CLUSTER* cluster, KDL_ESTIMATE* e);

// ---- step ----

// The scheduler's question before and after each sweep: nonzero when the
// cluster in the slot is complete. Mode 0, 1 or 2.
int est_cluster_step(KDL_CLUSTER** slot, int mode);
// The completion test: 1 complete, 0 not.
int est_cluster_pass(KDL_CLUSTER* cluster, int mode);
// Learning from the cluster's trusted characters (learn mode 0..4).
void est_learn_from_cluster(KDL_CLUSTER* cluster, int learn_mode);
