// olist.h: corner template matching and object lists, reading a box of
// touching characters as a sequence of learned shapes.
//
//   records:   KDL_MBLK (a match under consideration), KDL_OLIST (a cached
//              corner answer), REC_OLIST_CALLS, REC_OLIST_NEEDS
//   pools:     rec_olist_init, rec_mblk_init, rec_mblk_alloc, rec_mblk_free,
//              rec_olist_alloc, rec_olist_free
//   matching:  rec_olist_lookup, rec_olist_clear, rec_corner_match,
//              rec_mblk_unlink, rec_mblk_keep
//   lists:     rec_word_olists, rec_olist_build, rec_olist_split,
//              rec_olist_group, rec_olist_extend_left, rec_olist_extend_right,
//              rec_olist_remainder, rec_olist_split_due, rec_olist_cost_note,
//              rec_olist_prune, rec_olist_whole, rec_olist_classify_mid,
//              rec_olist_cut_thin, rec_column_counts, rec_box_from_columns,
//              rec_box_combs_from
//   seams:     rec_olist_calls (what the word segmentation step calls),
//              rec_olist_needs (what the object lists call of the candidate
//              combination, the position rules and the line estimates)
//
// A corner question: given a box (the root), a part of it, a corner point
// of the part and a cost budget, which learned templates fit the ink that
// starts at the corner, and at what cost. Answers are cached per box and
// the cache is emptied when the box is done.
#pragma once
#include <core/bbox.h>

#include <cstddef>
#include <cstdint>

struct KDL_BOX;
struct KDL_CELL_MAP;
struct KDL_CLUSTER;
struct KDL_COMB;
struct KDL_CORNER;
struct KDL_ESTIMATE;
struct KDL_FRAGMENT;
struct KDL_GUESS;
struct KDL_MPD;
struct KDL_PROFILE_ENTRY;

// One match under consideration, on three lists at once: by distance, by
// template height and by template width (both ascending, a new match after
// those of equal size). 64-bit: the links are pointers, so 40 bytes.
struct KDL_MBLK {
  KDL_MBLK* next;            // by distance
  KDL_MBLK* next_by_height;
  KDL_MBLK* next_by_width;
  KDL_MPD* tmpl;             // the matched template
  uint16_t distance;         // on the scale of object scoring
  uint16_t cost;             // the cell differences behind the distance
};

// The heads of a match list.
struct KDL_MBLK_LIST {
  KDL_MBLK* first;
  KDL_MBLK* by_height;
  KDL_MBLK* by_width;
};

// One cached answer; the cache is a single list, newest first.
struct KDL_OLIST {
  KDL_OLIST* next;
  KDL_GUESS* candidates;     // copies of the answer's candidates
  uint16_t budget;           // the budget it was computed with
  uint16_t side;             // the corner's side
  int16_t top, bottom, left, right;  // the part it was computed for
};

enum {
  OLIST_LIMIT = 300,        // distance limit; 600 in pass kind 2
  OLIST_ADMIT = 10,         // matches admitted ahead of a new one
  OLIST_HOLD = 12,          // matches a list holds
  OLIST_KEEP_FIRST = 7,     // kept after the first other corner
  OLIST_KEEP_SECOND = 5,    // kept after the second
  OLIST_SCORE_FLOOR = 500,
  OLIST_NODE_LIMIT = 22,
  OLIST_PATH_CHARS = 5,
};

// ---- seams ----

// The object lists as the word segmentation step calls them. Filled by
// the object lists; a null entry means not built.
struct REC_OLIST_CALLS {
  // rec_word_olists: reads the box as a sequence of learned shapes and adds
  // the readings to its guesses; the best score, 0 when nothing was read.
  uint16_t (*word_olists)(KDL_BOX* box, uint16_t threshold, int kind, KDL_CLUSTER* cluster);
};
extern REC_OLIST_CALLS rec_olist_calls;

// What the object lists call of modules that call back into them: the
// candidate combination, the position rules and the line estimates. Tests
// put scripted ones in; a null entry is done without (no combination:
// score 0; no position rules; no estimate: nothing marked).
struct REC_OLIST_NEEDS {
  // word_height_groups(enclosing box, first box of the lattice, minimum
  // score, scale, source kind) -> the best score added to the box, or 0.
  int (*height_groups)(KDL_BOX* box, KDL_BOX* first, int min_score, int scale, int kind);
  // word_gap_analysis(cluster, first box, kind, scale): position rules
  // over a chain of boxes with the bands of the cluster's own boxes.
  int (*gap_analysis)(KDL_CLUSTER* cluster, KDL_BOX* first, int kind, int scale);
  // est_update(out, cluster, column) -> 1: the estimate at the column.
  int (*estimate)(KDL_ESTIMATE** out, KDL_CLUSTER* cluster, int16_t column);
  // est_destroy(estimate).
  void (*estimate_free)(KDL_ESTIMATE* estimate);
};
extern REC_OLIST_NEEDS rec_olist_needs;

// Where corner matching takes its working memory: map buffers, match
// records, cache records and candidates. Tests put failing functions in.
struct REC_OLIST_MEM {
  void* (*alloc)(size_t size);  // map buffers; null when short
  void (*free)(void* block);
  KDL_MBLK* (*mblk)(void);
  KDL_OLIST* (*olist)(void);
  KDL_GUESS* (*guess)(void);
};
extern REC_OLIST_MEM rec_olist_mem;

// ---- pools ----

// rec_olist_init: empties the cache and creates the pools of object
// profiles (rec_extents_init), "mblk" and "olist" (category 4). 0, or -130
// when a pool cannot be made. A step of the recognition start-up.
int rec_olist_init(void);
// Creates the "mblk" pool. 0, or -130.
int rec_mblk_init(void);
// Zeroed records, or null.
KDL_MBLK* rec_mblk_alloc(void);
void rec_mblk_free(KDL_MBLK* m);
KDL_OLIST* rec_olist_alloc(void);
// Frees one cached answer with its candidate copies.
void rec_olist_free(KDL_OLIST* o);

// ---- corner matching ----

// rec_olist_lookup: the candidates of the templates that fit at the corner
// of the part, cost at most budget; from the cache when an answer computed
// for a part reaching at least as far with at least that budget fits, else
// computed (rec_corner_match) and cached. The chain is the caller's (not
// on any guess list); null when none. area: the object-list area factor.
KDL_GUESS* rec_olist_lookup(const KDL_BOX* root, const KDL_BBOX* part, uint16_t budget,
                            const KDL_CORNER* corner, int kind, uint32_t area);
// Frees every cached answer. Called when a box is done.
void rec_olist_clear(void);
// rec_corner_match: the same question answered afresh, without the cache.
KDL_GUESS* rec_corner_match(const KDL_BOX* root, const KDL_BBOX* part, uint16_t budget,
                            const KDL_CORNER* corner, int kind, uint32_t area);
// Takes a match off all three lists (not freed).
void rec_mblk_unlink(KDL_MBLK_LIST* list, KDL_MBLK* m);
// Frees every match after the first n by distance.
void rec_mblk_keep(int n, KDL_MBLK_LIST* list);
// rec_corner_map_diff: the difference of a window's map w and a
// template's map t laid over each other from their first cells: the sum of
// squared differences (cells as signed 8-bit values) over the template's
// cells; where the window has no cell, the template's own square, but for
// its outermost extra row and column. The window's cells beyond the
// template's map are not counted (the energy below weighs the rows of them
// that matter). *cells: the cells added.
uint32_t rec_corner_map_diff(const KDL_CELL_MAP* w, const KDL_CELL_MAP* t, uint32_t* cells);
// rec_corner_energy: the ink of the map's rows that a template of height
// th and width tw, placed at the map's corner in a window of height h,
// leaves uncovered: the squares of the cells of the last
// (h - th + cell height / 2) / cell height rows (at most the map's) over
// the first (tw + cell width / 2) / cell width columns. 0 when th >= h.
uint32_t rec_corner_energy(const KDL_CELL_MAP* map, int h, int th, int tw);

// ---- object lists ----

// The corner question the object lists ask: rec_olist_lookup. The
// benchmark puts a plain matcher in its place to compare.
typedef KDL_GUESS* (*rec_olist_question_fn)(const KDL_BOX* root, const KDL_BBOX* part,
                                            uint16_t budget, const KDL_CORNER* corner, int kind,
                                            uint32_t area);
extern rec_olist_question_fn rec_olist_question;

// rec_word_olists: see REC_OLIST_CALLS. 0 and the box untouched when the
// current template set is of another resolution than the page.
uint16_t rec_word_olists(KDL_BOX* box, uint16_t threshold, int kind, KDL_CLUSTER* cluster);

// The running state of the search over one box: the three cheapest
// complete readings so far (ascending) and the step that bounds the later
// ones.
struct REC_OLIST_COSTS {
  uint16_t best[3];
  uint16_t step;
};

// rec_olist_build: the reading graph of *box with budget n (null when
// nothing was read). When the box is to be split, *box may be replaced by
// the part the graph belongs to and the other part is returned in *next.
// *marked: whether the estimate at the box is good enough to trust.
KDL_BOX* rec_olist_build(KDL_CLUSTER* cluster, int kind, KDL_BOX** box, uint16_t n,
                         uint32_t area, int* marked, KDL_BOX** next);
// rec_olist_split: the first nodes (through alt) of the readings of part.
KDL_BOX* rec_olist_split(KDL_BOX* root, const KDL_BBOX* part, REC_OLIST_COSTS* costs,
                         uint16_t cost, const KDL_PROFILE_ENTRY* profile, KDL_COMB** leaves,
                         int kind, int chars, uint32_t area);
// rec_olist_group: the candidates grouped by template width into nodes at
// the corner, chained through alt.
KDL_BOX* rec_olist_group(KDL_GUESS* candidates, const KDL_BBOX* part, const KDL_CORNER* corner);
KDL_BOX* rec_olist_extend_left(KDL_BOX* root, KDL_BOX* nodes, const KDL_BBOX* part,
                               REC_OLIST_COSTS* costs, uint16_t cost,
                               const KDL_PROFILE_ENTRY* profile, KDL_COMB** leaves, int kind,
                               int chars, uint32_t area);
KDL_BOX* rec_olist_extend_right(KDL_BOX* root, KDL_BOX* nodes, const KDL_BBOX* part,
                                REC_OLIST_COSTS* costs, uint16_t cost,
                                const KDL_PROFILE_ENTRY* profile, KDL_COMB** leaves, int kind,
                                int chars, uint32_t area);
// rec_olist_remainder: 1 when nothing worth reading is left beside the
// node (a small rest adds its area squared to the node's costs), else 0
// with *rest set. profile: the root's entry of part's left column.
int rec_olist_remainder(KDL_BBOX* rest, const KDL_BBOX* part, KDL_BOX* node, int shift,
                        const KDL_PROFILE_ENTRY* profile);
// rec_olist_split_due: 1 when the box should be split beside the rest.
int rec_olist_split_due(const KDL_BBOX* rest, const KDL_BOX* root, int chars,
                        const REC_OLIST_COSTS* costs);
// rec_olist_cost_note: records the cost of a complete reading.
void rec_olist_cost_note(REC_OLIST_COSTS* costs, uint16_t cost);
// rec_olist_prune: removes, depth first, every node of *slot's graph none
// of whose candidates costs at most limit.
void rec_olist_prune(KDL_BOX** slot, KDL_BOX* root, uint16_t limit);
// rec_olist_whole: the rest read as one character, or null.
KDL_BOX* rec_olist_whole(KDL_BOX* root, const KDL_BBOX* rest, uint16_t budget, int kind,
                         uint32_t area);
// rec_olist_classify_mid: classifies the mid-width nodes of the graph with
// the prototype classifier (pass kind 2).
void rec_olist_classify_mid(KDL_FRAGMENT* fragment, KDL_BOX* graph, KDL_CLUSTER* cluster,
                            int low, int high);
// rec_olist_budget: the cost budget of a box: F x cells / A (F 300, 450 in
// pass kind 2; cells at least 2 by 2; A the object-list area factor), 1
// when that is 0.
uint16_t rec_olist_budget(const KDL_BOX* box, int kind);
// rec_olist_split_box: splits *box at the right split column (the unread
// rest lies left: *box becomes the right part, which keeps the candidates,
// and the left part is returned in *next) or else at the left split column
// (the box keeps the columns before it, the rest goes to *next). Both parts
// get box flag 0x800 and the comb links of the fragments that meet them.
void rec_olist_split_box(KDL_BOX** box, KDL_BOX** next, int left_split, int right_split);
// rec_olist_thin_pieces: the pieces of a box cut at columns whose ink dips
// to the thin level between two thick strokes, left to right; null when
// no cut was made.
KDL_BOX* rec_olist_thin_pieces(const KDL_CLUSTER* cluster, const KDL_BOX* box);
// rec_olist_cut_thin: cuts a one-fragment box at thin columns between thick
// strokes and reads the pieces; the best score, 0 when not cut.
uint16_t rec_olist_cut_thin(KDL_CLUSTER* cluster, KDL_BOX* box);
// rec_column_counts: per column of the box the ink pixels of its fragments
// within its rows, n + 1 entries, entry n 65535 (mem_free); null when the
// array cannot be had.
uint16_t* rec_column_counts(const KDL_BOX* box, int n);
// rec_box_from_columns: a box of columns left..right whose rows are those
// of the spans of the listed fragments that meet the columns, put at the
// head of *chain. 0, or -130.
int rec_box_from_columns(KDL_BOX** chain, const KDL_COMB* combs, int left, int right);
// rec_box_combs_from: the box gets a comb link, in order, for each of the
// root's fragments that meets its rectangle. 0, or -130.
int rec_box_combs_from(const KDL_BOX* root, KDL_BOX* box);
