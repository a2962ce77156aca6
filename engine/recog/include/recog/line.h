// line.h: recognised lines, the line driver and line placement.
//
//   record:     KDL_LINE
//   pool:       line_pool_init, line_alloc, line_release, line_free,
//               line_pool_destroy, line_recompute
//   driver:     LINE_DRIVER line_drv, line_page_setup, line_next, line_drive,
//               line_take_word, clu_strip_marker, line_drop_test,
//               line_region_ready, line_pending_above, line_region_done,
//               line_settle_cluster, line_free_all, line_region_head
//   placement:  LINE_CANDIDATE line_table, line_place, line_choose,
//               line_score, line_join, line_insert, line_leave,
//               line_new_check, line_established, line_hest,
//               line_drop_cap, lines_are_one, line_resolve_ambiguous,
//               line_split_across, clu_split_across_lines, lines_merge,
//               words_merge_overlapping, line_project, line_decide,
//               rec_fragment_split_at_row
//
// A line sits in its region's line list, ordered by middle row; it owns
// its estimate and, while listed, its words (chained left to right through
// the clusters' next-in-line links). During cluster building the same
// record is a batch: a provisional line in the batch queue.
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
  uint16_t flags;                    // bit 0x1: judged by the word pass
};

// ---- pool ----

// The pool "line" (category 4, 20 a block), then the rule segments' pool.
int line_pool_init(void);
KDL_LINE* line_alloc(void);
// Releases the estimate and the record; the words stay.
void line_release(KDL_LINE* line);
// Destroys the estimate, every word, then the record.
void line_free(KDL_LINE* line);
void line_pool_destroy(void);
// The box from the words; every word's line link names the line.
void line_recompute(KDL_LINE* line);

// ---- driver ----

struct LINE_DRIVER {
  KDL_CLUSTER* pending;     // next word to hand out
  KDL_LINE* held;           // the line being handed out
  int32_t last_result;
  int32_t sched_result;
  int32_t min_height;       // y dpi * 4 / 100
  int32_t distance_limit;   // x dpi * 3 / 10
};
extern LINE_DRIVER line_drv;

// The head word of a region's line list (null for a bad handle).
KDL_LINE** line_region_head(int region);
// Takes a listed line out of its region's list.
void line_list_unlink(KDL_LINE* line, int region);

void line_page_setup(void);
// 0 a word (*word), -3 line end, -5 region done (*region), -6 stopped,
// -8 page done, or another negative code of the scheduler.
int line_next(KDL_CLUSTER** word, int16_t* region);
int line_drive(KDL_CLUSTER** pending, int16_t* region);
// Hands out the pending word whole or up to the verifier's cut.
KDL_CLUSTER* line_take_word(void);
void clu_strip_marker(KDL_CLUSTER* word);
// 1 when the line was dropped (its words destroyed, the record released).
int line_drop_test(KDL_LINE* line);
int line_region_ready(int region);
int line_pending_above(int region, int row);
int line_region_done(int16_t* region);
// 0 when the cluster went (destroyed or consumed by placement), else 1.
int line_settle_cluster(KDL_CLUSTER* cluster);
void line_free_all(void);

// ---- placement ----

struct LINE_CANDIDATE {
  KDL_LINE* line;
  int16_t score;
};
enum { LINE_CANDIDATES = 4 };
extern LINE_CANDIDATE line_table[LINE_CANDIDATES];

// 1 placed (the slot is null when the word ceased to exist), 0 not.
int line_place(KDL_CLUSTER** slot, int mode);
// 1 joined, 0 not (keep), -1 no candidate.
int line_choose(KDL_CLUSTER** slot, KDL_LINE* old_line);
// The decision of line_choose on the candidate table as it stands.
int line_decide(KDL_CLUSTER** slot, KDL_LINE* old_line);
int line_score(KDL_LINE* line, KDL_CLUSTER* c);
// 1 when the word is a word of the line afterwards, 0 when absorbed.
int line_join(KDL_CLUSTER** slot, KDL_LINE* line);
void line_insert(KDL_CLUSTER* c);
void line_leave(KDL_LINE* line, KDL_CLUSTER* c, KDL_CLUSTER* prev, KDL_CLUSTER* next);
int line_new_check(KDL_CLUSTER* c, KDL_ESTIMATE** out, int mode);
int line_established(const KDL_LINE* line);
// The line's estimate height; 0 without one.
int line_hest(const KDL_LINE* line);
int line_drop_cap(KDL_CLUSTER* c, int n);
int lines_are_one(KDL_LINE* a, KDL_LINE* b, KDL_CLUSTER* c);
int line_resolve_ambiguous(KDL_CLUSTER** slot);
int line_split_across(KDL_CLUSTER** slot, int k);
int clu_split_across_lines(KDL_CLUSTER** slot, int k);
int lines_merge(KDL_CLUSTER** slot, KDL_LINE* a, KDL_LINE* b);
// 1 when c itself was destroyed or merged away.
int words_merge_overlapping(KDL_CLUSTER* c, KDL_CLUSTER* w);
// A row projected along the estimate over d columns.
int line_project(const KDL_ESTIMATE* e, int row, int d);
// Frees the fragment's spans of the row and rebuilds the rest 8-connected;
// pieces whose top lies above the row go to *upper, the others to
// *lower, each list by left column. The record is consumed.
struct KDL_FRAGMENT;
void rec_fragment_split_at_row(KDL_FRAGMENT* f, int row, KDL_FRAGMENT** upper, KDL_FRAGMENT** lower);
