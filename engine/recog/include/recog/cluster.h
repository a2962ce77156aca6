// cluster.h: word clusters, their step table and the cluster scheduler;
// cluster building and the merge services.
//
//   record:     KDL_CLUSTER, flag bits CLU_*, fragment-flag bits CLU_FF_*,
//               schedule states CLU_STATE_*
//   steps:      CLU_STEP, cluster_step_table, CLU_EST_CALLS clu_est_calls
//               (the estimate seam: est_cluster_step and the estimate
//               operations line placement uses)
//   pool:       clu_pool_init, clu_alloc, clu_destroy, clu_forget_output
//   scheduler:  CLU_SCHED clu_sched, clu_sched_init, clu_sched_reset,
//               clu_page_mode_setup, clu_sched_unlink, clu_sched_insert,
//               clu_sched_waiting, clu_schedule, clu_run_steps, clu_finish,
//               clu_wait_reason, clu_force_head, clu_reduce_candidates,
//               clu_progress
//   building:   CLU_BUILD clu_bld, clu_from_fragments, clu_build,
//               clu_queued_above, clu_lowest_row, clu_page_clear,
//               clu_page_reset, clu_split_words, clu_find_run
//   merging:    clu_merge_pair, clu_boxes_concat, clu_merge_into,
//               clu_merge_keep_font, clu_absorb_reset, clu_absorb,
//               clu_merge_unsegmented, clu_boxes_free, clu_fragment_count,
//               clu_box_count, clu_box_recompute, clu_box_from_fragments,
//               clu_free_work
//   wiring:     clu_wire
//
// A cluster owns its boxes and its fragments. While it waits in the
// scheduler it is linked through list_next / list_prev; within its line
// (or its batch during building) through next / prev.
#pragma once
#include <cstdint>

struct KDL_BOX;
struct KDL_FRAGMENT;
struct KDL_LINE;
struct KDL_ESTIMATE;

struct KDL_CLUSTER {
  int16_t top, bottom, left, right;
  KDL_CLUSTER* list_next;   // scheduler's waiting list
  KDL_CLUSTER* list_prev;
  KDL_CLUSTER* next;        // next word of the line (or batch)
  KDL_CLUSTER* prev;
  KDL_LINE* line;           // line or batch; null when none
  KDL_BOX* boxes;           // owned, left to right
  KDL_FRAGMENT* fragments;  // owned
  uint32_t word_hash;       // after the line is taken: the underline piece
  int32_t lex_classes;
  uint32_t retry_templates;
  int8_t font_votes[2];
  uint32_t flags;           // CLU_*
  uint16_t lex_flags;
  uint16_t retry_batch;     // 65535: never by batches
  uint16_t serial;
  uint16_t fragment_flags;  // CLU_FF_* and the fragments' flags
  int16_t region;
  uint16_t confidence;
  uint16_t font_class;
  uint8_t schedule_state;   // CLU_STATE_*
  uint8_t passes;
};

// Step flag word.
enum : uint32_t {
  CLU_WORDS_BUILT = 0x1,   // word segmentation
  CLU_LEX_DONE = 0x2,      // lexicon step
  CLU_RULES_DONE = 0x4,    // position rules
  CLU_FONT_DONE = 0x8,     // font-class step
  CLU_PASS_DONE = 0x10,    // cluster pass
  CLU_WPASS_DONE = 0x40,   // word pass
  CLU_ACCEPTED = 0x80,     // words accepted
  CLU_NEW = 0x100,         // built, not yet scheduled
  CLU_LEX_CLASS = 0x200,   // accepted word of classes 0x2 or 0x4
  CLU_FINISHED = 0x1000,   // no step runs on it again
  CLU_DROP_CAP = 0x8000,   // drop capital
};

// Fragment-flag bits cluster building and the scheduler read or set.
enum : uint16_t {
  CLU_FF_CUT = 0x1,
  CLU_FF_LARGE = 0x4,
  CLU_FF_LEADER = 0x20,
  CLU_FF_NEAR_LARGE = 0x40,
  CLU_FF_OUTSIDE = 0x1000,  // its region lies outside the text limits
  CLU_FF_RESEGMENT = 0x2000,
};

enum : uint8_t {
  CLU_STATE_READY = 0,
  CLU_STATE_DEFERRED = 1,
  CLU_STATE_FIRST_DONE = 2,
  CLU_STATE_LIMIT = 3,
};

// ---- the step table ----

// A step routine: called with the cluster slot (a KDL_CLUSTER**) and the
// sweep mode. It may replace the cluster in the slot or set it to null
// after destroying it; it reports its work only through the flag word.
typedef int (*CLU_STEP_FN)(void* slot, int mode);

struct CLU_STEP {
  CLU_STEP_FN routine;  // null: the row is passed over
  uint32_t must_set;    // all of these set (0: no condition)
  uint32_t must_clear;  // none of these set
  uint32_t clear_after; // cleared after the routine ran
};

enum { CLU_STEPS = 8 };

// Rows, counted from 0: 0 seg_build_word, 1 word_gap_rules, 2 clu_pass,
// 3 word_pass, 4 lex_cluster_step, 5 clu_pass, 6 word_gap_rules,
// 7 font_class_step. Each owner fills its rows' routines.
extern CLU_STEP cluster_step_table[CLU_STEPS];

// The estimate code's operations, each a slot its owner fills; a null
// slot is not called (see each entry for what its absence means).
struct CLU_EST_CALLS {
  // est_cluster_step (slot, mode): nonzero when the cluster is complete.
  // Null: no cluster is complete by estimate.
  int (*cluster_step)(KDL_CLUSTER** slot, int mode);
  // est_learn_from_cluster (cluster, learn mode). Null: nothing learned.
  void (*learn_from_cluster)(KDL_CLUSTER* cluster, int mode);
  // est_update (out, cluster, column): 1 with a new estimate in *out.
  // Null: no estimate, so no new line is started.
  int (*update)(KDL_ESTIMATE** out, KDL_CLUSTER* cluster, int16_t column);
  // est_merge (cluster, box, estimate): learns one box.
  void (*merge)(KDL_CLUSTER* cluster, const KDL_BOX* box, KDL_ESTIMATE* estimate);
  // est_new: an empty estimate, or null.
  KDL_ESTIMATE* (*create)(void);
  // est_destroy. Null: the record goes with the recognition pools.
  void (*destroy)(KDL_ESTIMATE* estimate);
  // est_class_at (kind, estimate, column, confidence out): the row of a
  // reference line (kinds 0..3) at the column.
  int32_t (*class_at)(int kind, const KDL_ESTIMATE* estimate, int16_t column,
                      uint16_t* confidence);
};
extern CLU_EST_CALLS clu_est_calls;

// ---- pool ----

// The pool "cluster" (category 4, 80 a block). 0, or -130 without a slot.
int clu_pool_init(void);
// A zeroed cluster, or null.
KDL_CLUSTER* clu_alloc(void);
// Releases the cluster wherever it is: the verification hold, the shown
// cluster, the waiting list, its line's chain; then its fragments, its
// boxes and the record. Null is fine.
void clu_destroy(KDL_CLUSTER* cluster);
// Cluster building forgets the cluster when it is its next word.
void clu_forget_output(KDL_CLUSTER* cluster);

// ---- scheduler ----

struct CLU_SCHED {
  KDL_CLUSTER* head;       // waiting list, oldest first
  KDL_CLUSTER* tail;
  int32_t pending;         // 0, 1, -1, or a code of cluster building
  KDL_CLUSTER* shown;      // last shown through draw feedback
  int32_t built_at_check;  // status 2 at the last low-memory check
  int32_t max_passes;      // 4, or 5 in recognition mode 3
  int32_t page_rows;       // rows of the page (engine control sets it)
};
extern CLU_SCHED clu_sched;

int clu_sched_init(void);
void clu_sched_reset(void);
void clu_page_mode_setup(void);
void clu_sched_unlink(KDL_CLUSTER* cluster);
// Links the cluster after `after` (null: at the head).
void clu_sched_insert(KDL_CLUSTER* after, KDL_CLUSTER* cluster);
// 1 when clusters wait in the scheduler.
int clu_sched_waiting(void);

// clu_schedule: 0 with a finished cluster in *out; -1 memory is low and
// nothing could be finished; -6 stopped (the recognition clean-up ran);
// -8 the page's objects are used up; another negative code of cluster
// building once the waiting list has drained.
int clu_schedule(KDL_CLUSTER** out);
// One sweep over *slot (mode 0 first, 1 later, 2 final): 0 complete, -1
// destroyed or a final pass ended, 1 deferred, 2 first pass done, 3 pass
// limit.
int clu_run_steps(KDL_CLUSTER** slot, int mode);
void clu_finish(KDL_CLUSTER* cluster, KDL_CLUSTER** out);
int clu_wait_reason(const KDL_CLUSTER* cluster);
void clu_force_head(KDL_CLUSTER** slot);
// Reduces the boxes' candidates; 1 when the whole cluster is rejected.
int clu_reduce_candidates(KDL_CLUSTER* cluster);
// Writes the percent recognised to status 6 (and returns it).
int32_t clu_progress(void);

// ---- building ----

struct CLU_BUILD {
  KDL_LINE* queue;          // batches by bottom row
  KDL_CLUSTER* current;     // next word to hand out
  int32_t collect_result;   // last nonzero code of object collection
  int32_t batches_taken;
  int32_t lowest_row;
  int32_t adjacency_limit;  // small-object height + 1
  // Object collection (rec_collect_objects); tests script it.
  int (*collect)(void);
};
extern CLU_BUILD clu_bld;

// Object collection's candidate sink: builds and queues the chain's words.
void clu_from_fragments(KDL_FRAGMENT* chain);
// 0 with the next word in *out, or the code object collection ended with.
int clu_build(KDL_CLUSTER** out);
int clu_queued_above(int region, int row);
int32_t clu_lowest_row(void);
void clu_page_clear(void);
void clu_page_reset(void);
// Cuts a batch into words (at wide gaps, tall initials and leaders).
void clu_split_words(KDL_LINE* batch);
// The first leader run from `first` (0 when none); *box_out gets the
// end's top, bottom and right.
KDL_FRAGMENT* clu_find_run(KDL_FRAGMENT* first, int16_t box_out[3]);

// ---- merging ----

void clu_merge_pair(KDL_CLUSTER* a, KDL_CLUSTER* b);
void clu_boxes_concat(KDL_CLUSTER* left, KDL_CLUSTER* right);
void clu_merge_into(KDL_CLUSTER** a, KDL_CLUSTER** b);
void clu_merge_keep_font(KDL_CLUSTER** a, KDL_CLUSTER** b);
void clu_absorb_reset(KDL_CLUSTER* a, KDL_CLUSTER** slots, int last);
void clu_absorb(KDL_CLUSTER* a, KDL_CLUSTER** slots, int last);
void clu_merge_unsegmented(KDL_CLUSTER* a, KDL_CLUSTER* b);
void clu_boxes_free(KDL_CLUSTER* cluster);
int clu_fragment_count(const KDL_CLUSTER* cluster);
int clu_box_count(const KDL_CLUSTER* cluster);
// The box from the boxes (from the empty box).
void clu_box_recompute(KDL_CLUSTER* cluster);
// The box from the fragments (from the empty box).
void clu_box_from_fragments(KDL_CLUSTER* cluster);
// Frees the boxes' template data and comb links, then the fragments.
void clu_free_work(KDL_CLUSTER* cluster);

// ---- wiring ----

// Engine start-up: fills the other recognition families' hooks that name
// the cluster and line operations (the estimate code's pending test, line
// placement for the position rules and the cluster pass, the classifier's
// line sizes, the lexicon check's previous line).
void clu_wire(void);
