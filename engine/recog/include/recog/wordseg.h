// wordseg.h: word segmentation: a cluster's fragments cut into character
// boxes, each box classified; the repairs of the box list.
//
//   records:   KDL_SEG_SCAN, KDL_SEG_PAGE, SEG_KIND, seg_kinds, SEG_CALLS,
//              seg_calls, seg_counters, KDL_SEG_TALLY
//   step:      seg_page_setup, seg_build_word, seg_build_word_step,
//              seg_build_word_trial
//   build:     seg_needs_rebuild, seg_scan_init, seg_next_box,
//              seg_fragment_joins, seg_rebuild_boxes, seg_leading_group,
//              seg_repair_box, seg_reclassify_boxes, seg_mark_box_shapes
//   classify:  seg_box_switches, seg_box_is_flat, seg_classify_word
//   repairs:   seg_mark_rejects, seg_merge_unsure_runs, seg_check_merge,
//              seg_find_wide_piece, seg_split_wide_piece,
//              seg_find_repeated_mark, seg_collapse_run,
//              seg_regroup_old_split, seg_replace_run
//   scratch:   rec_box_scratch_reset, rec_box_scratch_add,
//              rec_box_scratch_drop
//   guesses:   rec_guesses_unsure, rec_guess_text_cmp
//
// A rebuild walks the fragments left to right and makes each box from a
// candidate of up to five fragments; a re-classification keeps the boxes
// and classifies again those that ask for it. The last pass (kind 2) then
// marks weak boxes at the word's ends, tries runs of unsure boxes as one
// object and splits a piece that spans a wide cluster.
#pragma once
#include <cstdint>

struct KDL_BOX;
struct KDL_CLUSTER;
struct KDL_FRAGMENT;
struct KDL_LINE;
struct KDL_SIZE_STATS;

// The state of one rebuild.
struct KDL_SEG_SCAN {
  KDL_FRAGMENT* current;  // where the next candidate box starts
  KDL_FRAGMENT* last;     // last fragment of the candidate box
  uint16_t count;         // fragments in the candidate box
  uint16_t longest;       // the widest box joining may produce
  int16_t tolerance;      // gap up to which a fragment joins without more tests
  const KDL_SIZE_STATS* statistics;
};

// Page constants: join slack and thin height at every step call, eight
// points at each recognition reset.
struct KDL_SEG_PAGE {
  uint16_t join_slack;    // x dpi / 150
  uint16_t thin_height;   // y dpi / 100
  uint16_t eight_points;  // y dpi x 8 / 72
};
extern KDL_SEG_PAGE seg_page;

// What a pass kind (0 first, 1 further, 2 last) changes.
struct SEG_KIND {
  uint16_t object_threshold;  // to word_score_object
  uint16_t list_threshold;    // to rec_word_olists and word_box_tests
  uint16_t classify_below;    // classify while the best score is below
  uint16_t lists_below;       // object lists and box tests while below
  uint32_t classified_bit;    // box flag after a classification
  uint32_t tests_bit;         // box flag before the box tests
};
extern const SEG_KIND seg_kinds[3];

// Calls of word_score_object, cls_classify_char and rec_word_olists by
// pass kind; nothing reads them.
extern uint32_t seg_counters[3][3];

// The calls segmentation and the word pass make into other families. The
// table starts with the engine's own routines; an entry of a family not
// built yet is a null slot named after its routine, and its work is passed
// over (the word rules and the accent decision then leave the box as it
// is). Tests put scripted routines in. The object lists are called
// through their own table (rec_olist_calls, recog/olist.h).
struct SEG_CALLS {
  int (*cls_classify_char)(KDL_BOX* box, const KDL_CLUSTER* cluster, int level, int ignored,
                           int* reason);
  int (*cls_classify_accent)(KDL_BOX* box);  // slot: the accent decision
  uint16_t (*word_score_object)(KDL_BOX* box, int threshold, int kind);
  uint16_t (*word_box_tests)(KDL_BOX* box, int threshold, int kind, KDL_CLUSTER* cluster,
                             const KDL_SIZE_STATS* statistics);
  uint16_t (*word_rules_ili)(KDL_BOX* box);    // the I, l, 1, i rule
  uint16_t (*word_rules_punct)(KDL_BOX* box);  // the period and comma rule
  // Candidate combination; the best score added.
  int (*word_height_groups)(KDL_BOX* box, KDL_BOX* first, int minimum, int scale, int source_kind);
  // The position rules on a separate chain of boxes.
  int (*word_gap_analysis)(KDL_CLUSTER* cluster, KDL_BOX* first, int kind, int scale);
  // slot: a rule cut out of a fragment by its projection; 1 when the
  // fragment was consumed, its remaining pieces put on *pieces.
  int (*rec_split_by_profile)(KDL_FRAGMENT* fragment, int direction, KDL_FRAGMENT** pieces);
  void (*clu_destroy)(KDL_CLUSTER* cluster);  // cluster release
  void (*line_release)(KDL_LINE* line);       // line release (unlinked first)
  int (*font_is_italic)(int font_class);  // 1 for an italic font class
  // The records a rebuild makes (failures are injected here in tests).
  KDL_BOX* (*rec_box_from_fragment)(KDL_FRAGMENT* fragment);
  // The word check without promotion: 1 when it accepts the word as read.
  int (*lex_word_accepted)(KDL_CLUSTER* cluster, int mode);
};
extern SEG_CALLS seg_calls;
// The table as the engine starts it.
extern const SEG_CALLS seg_calls_default;

// ---- the step ----

// Eight points from the page resolution; 0. Recognition reset.
int seg_page_setup(void);
// seg_build_word: the segmentation step (cluster step table row 0) on the
// cluster in *slot in pass kind 0, 1 or 2: rebuild or re-classify, collapse
// a leader, split a wide piece. *slot may become 0 (the cluster was
// released with its line); callers read it again.
void seg_build_word(KDL_CLUSTER** slot, int kind);
// seg_build_word as a routine of the cluster step table; 0.
int seg_build_word_step(void* slot, int mode);
// The same for a trial reading that must leave the cluster's fragments as
// they are (the word pass on a turned cluster): no leader collapse and no
// wide-piece split.
void seg_build_word_trial(KDL_CLUSTER** slot, int kind);

// ---- building ----

// 1 when the cluster's boxes are rebuilt from its fragments, 0 when they
// are re-classified. A cluster with fragments and no boxes always rebuilds.
int seg_needs_rebuild(const KDL_CLUSTER* cluster, int kind);
// The scan's tolerance, longest width and statistics for the pass kind;
// `scratch` takes the cluster's own statistics when it has no line.
void seg_scan_init(KDL_CLUSTER* cluster, int kind, KDL_SEG_SCAN* scan, KDL_SIZE_STATS* scratch);
// A candidate box of up to max_fragments fragments from scan->current
// (scan->count and scan->last follow it); the first `force` - 1 joins are
// forced. Null when no box can be made.
KDL_BOX* seg_next_box(int max_fragments, int force, KDL_SEG_SCAN* scan);
// 1 when the fragment joins the box; *gap its gap to the box.
int seg_fragment_joins(const KDL_BOX* box, const KDL_FRAGMENT* fragment, int force,
                       const KDL_SEG_SCAN* scan, int* gap);
// The best path of boxes through the cluster's fragments.
void seg_rebuild_boxes(KDL_CLUSTER* cluster, int kind);
// How many fragments a weak candidate gives up on a retry (0: none).
int seg_leading_group(const KDL_BOX* box, int count, int kind);
// Grows a box by the next fragment or merges it with the box before it (the
// last box of the list ending at *tail; *tail moves back when that box is
// taken). The new box, the box itself when nothing held, or null when no
// box could be made (the given box is then freed).
KDL_BOX* seg_repair_box(KDL_CLUSTER* cluster, KDL_BOX* box, KDL_SEG_SCAN* scan, int kind,
                        KDL_BOX*** tail, const KDL_SIZE_STATS* statistics);
// Classifies again the boxes that ask for it.
void seg_reclassify_boxes(KDL_CLUSTER* cluster, int kind);
// Box flags 0x4000 (several fragments) and 0x2000 (stacked parts).
void seg_mark_box_shapes(KDL_CLUSTER* cluster);

// ---- classification ----

enum : uint32_t {
  SEG_SW_OBJECT = 0x1,
  SEG_SW_CLASSIFY = 0x2,
  SEG_SW_LISTS = 0x4,
  SEG_SW_TESTS = 0x8,
};
// 1 when the box is wider than 13 times its height (page aspect).
int seg_box_is_flat(const KDL_BOX* box);
// The switches SEG_SW_* of a box's classification.
uint32_t seg_box_switches(const KDL_CLUSTER* cluster, const KDL_BOX* box, int kind,
                          const KDL_SEG_SCAN* scan, const KDL_SIZE_STATS* statistics);
// seg_classify_word: gives the box its candidates; the score of its best
// candidate after all rules (0 when none). The box tests may turn the box
// into the first of a chain (through next).
uint16_t seg_classify_word(KDL_CLUSTER* cluster, KDL_BOX* box, int kind, const KDL_SEG_SCAN* scan,
                           const KDL_SIZE_STATS* statistics);

// ---- repairs ----

// Weak boxes at the ends of a word, and boxes between close neighbours,
// get the reject candidate.
void seg_mark_rejects(KDL_CLUSTER* cluster);
// Runs of unsure boxes scored as one object; 1 when a run was merged.
int seg_merge_unsure_runs(KDL_CLUSTER* cluster, int kind);
// 1 when the merged box may replace the m boxes from first.
int seg_check_merge(KDL_BOX* box, KDL_BOX* first, int m);
// The piece of a wide cluster that the wide-piece split cuts, or null.
KDL_FRAGMENT* seg_find_wide_piece(const KDL_CLUSTER* cluster);
// In kind 2 splits that piece by its profile; 1 when it did. *slot is 0
// afterwards when the cluster had no fragment left and was released.
int seg_split_wide_piece(KDL_CLUSTER** slot, int kind);

// One entry of the repeated-mark tally.
struct KDL_SEG_TALLY {
  uint8_t code;
  KDL_BOX* last;
  uint16_t count;
};
// The box of the repeated mark of a leader, or null.
KDL_BOX* seg_find_repeated_mark(const KDL_CLUSTER* cluster);
// A leader collapsed to its mark's box, or no longer a leader.
void seg_collapse_run(KDL_CLUSTER* cluster);
// The new box also carries the reading of the old boxes it replaced.
void seg_regroup_old_split(KDL_BOX* box, KDL_BOX* old_list);
// Frees count boxes from first in the cluster's list; box takes their place.
void seg_replace_run(KDL_CLUSTER* cluster, KDL_BOX* first, int count, KDL_BOX* box);

// ---- scratch boxes ----

// Everything 0; the extent empty (top and left 32767, bottom and right 0).
void rec_box_scratch_reset(KDL_BOX* scratch);
// Grows the scratch box over the box and links the box's fragments it does
// not link yet. 0, or -130 when a link cannot be had.
int rec_box_scratch_add(KDL_BOX* scratch, const KDL_BOX* box);
// Frees the scratch box's links, candidates and template data; resets it.
void rec_box_scratch_drop(KDL_BOX* scratch);

// ---- candidates ----

// 1 when no candidate of the box carries source flag 0x0800 or 0x1000.
int rec_guesses_unsure(const KDL_BOX* box);
// Compares two candidate texts skipping the reject code 137: 1, -1 or 0.
int rec_guess_text_cmp(const uint8_t* a, const uint8_t* b);

// Candidate source flags of a sure reading.
constexpr uint16_t GSRC_SURE_A = 0x0800, GSRC_SURE_B = 0x1000;
