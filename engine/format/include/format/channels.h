// channels.h: white channels (white space followed down through lines),
// line ranges, the stops a tab set takes from the channels, the column
// whites, the structure pass with the final review of tab sets, unified
// rows and the one-line row pass.
//
//   records:   KDL_WHITE_CHANNEL, KDL_RANGE (the line range), KDL_TAB_CANDIDATE
//   channels:  fa_range_build, fa_range_free, fa_channel_new,
//              fa_channel_qualifies, fa_channel_white, fa_channel_continue,
//              fa_channel_leader_check, fa_channels_thin, fa_channels_merge,
//              fa_tabset_from_channels, fa_stops_from_channels, fa_column_whites
//   structure: fa_structure_pass, fa_tabset_find, fa_candidate_grow,
//              fa_candidate_score, fa_line_conforms, fa_candidate_usable,
//              fa_tabset_trim, fa_tabset_accept, fa_structure_depth
//   memo:      fa_tabset_memo_off, fa_span_memo_begin, fa_span_memo_end,
//              fa_span_memo_span, fa_span_memo_extent, fa_span_memo_span_in,
//              fa_span_memo_next, fa_span_memo_sums, fa_span_memo_first,
//              fa_span_memo_limits,
//              fa_span_memo_lines, fa_span_memo_count, fa_span_memo_line,
//              fa_centre_block_stays, fa_channel_tracks_free
//              (kept in fa_span.cpp)
//   review:    fa_tabsets_review, fa_tabsets_confirm, fa_tabset_classify,
//              fa_row_score, fa_lines_matching, fa_line_in_text,
//              fa_tabsets_drop_single, fa_single_weak, fa_tabset_to_indent
//   rows:      fa_rel_unify_rows, fa_rel_fold_rows, fa_tabset_line_fits,
//              fa_one_line_rows, fa_gap_row, fa_para_to_row
//   slots:     fa_tab_slot_range_build, fa_tab_slot_range_free
#pragma once
#include <format/relations.h>
#include <format/tabs.h>

#include <cstdint>

// Channel flags beyond the whites' own: the margins.
enum : uint16_t { FA_CHANNEL_LEFT_MARGIN = 0x4000, FA_CHANNEL_RIGHT_MARGIN = 0x8000 };

struct KDL_WHITE_CHANNEL {
  KDL_WHITE_CHANNEL* next;
  KDL_WHITE_CHANNEL* prev;
  KDL_DOC_LINE* first;
  KDL_DOC_LINE* last;
  int16_t left, right;          // the white space common to its lines
  int16_t wleft, wright;        // clipped to the tab set being built
  int16_t active;               // 0: not used for the current tab set
  KDL_DOC_LINE* clip_first;
  KDL_DOC_LINE* clip_last;
  uint16_t flags;               // the whites' flags, margins marked
  uint8_t leader[2];
  int32_t longest_run;
};

// A line range: its lines and their channels (ordered by left x).
struct KDL_RANGE {
  KDL_DOC_LINE* first;
  KDL_DOC_LINE* last;
  KDL_WHITE_CHANNEL* closed;
  KDL_WHITE_CHANNEL* open;
  int16_t word;                 // -2
};
using KDL_LINE_RANGE = KDL_RANGE;

// ---- channels and ranges ----

int fa_range_build(KDL_DOC_LINE* line, KDL_RANGE* range, int mode);
void fa_range_free(KDL_RANGE* range);
// A copy of a channel, unlinked; null without memory.
KDL_WHITE_CHANNEL* fa_channel_new(const KDL_WHITE_CHANNEL* from);
int fa_channel_qualifies(KDL_WHITE_CHANNEL* channel, KDL_DOC_LINE* first, int last_number);
// The white of line holding the channel's working extent, or null.
KDL_DOC_WHITE* fa_channel_white(const KDL_WHITE_CHANNEL* channel, const KDL_DOC_LINE* line);
// 1 when an item [left, right] of line (flags, margin or white) carries
// the channel on: the common part is at least a character cell wide.
int fa_channel_continue(const KDL_WHITE_CHANNEL* channel, const KDL_DOC_LINE* line, int16_t left,
                        int16_t right, uint16_t flags);
int fa_channel_leader_check(const KDL_WHITE_CHANNEL* channel);
void fa_channels_thin(KDL_RANGE* range, const KDL_TABSET* set);
void fa_channels_merge(KDL_RANGE* range, const KDL_TABSET* set);
void fa_tabset_from_channels(KDL_RANGE* range, KDL_TABSET* set);
void fa_stops_from_channels(KDL_RANGE* range, KDL_TABSET* set);
void fa_column_whites(KDL_DOC_REGION* region);

// The slot shapes of the tab-stop pass: a range of the pool, freed with
// its channels.
int fa_tab_slot_range_build(KDL_DOC_LINE* line, KDL_RANGE** range, KDL_DOC_LINE** last);
void fa_tab_slot_range_free(KDL_RANGE* range);

// ---- the structure pass ----

struct KDL_TAB_CANDIDATE {
  KDL_DOC_LINE* start;
  KDL_DOC_LINE* end;
  uint16_t score;
  KDL_TABSET set;
};

// The centring test of paragraph assembly (fa_line_centred); tests may
// put their own; null: no line is centred.
extern int (*fa_structure_centred)(const KDL_DOC_LINE* line);

// The recursion depth of the structure pass; 0 when no pass runs.
extern int fa_structure_depth;

// The structure pass keeps, for the range it searches, each stop extent's
// per-line measures (the line's span, value span, fonts and misfits as a
// left and a right stop), so that the many candidates over the same lines
// do not measure them again. 1: every candidate measures its lines from
// scratch (the tests and the benchmark compare the two).
extern int fa_tabset_memo_off;
// Runs of at least this many kept lines take their score, stop measures
// and channel qualification from running sums and tracks.
constexpr int FA_SUMMED_LINES = 12;
// The memo of the stop measures over the live lines first..last: 1 open
// (0 when one is open already or there is no room; the measures are then
// taken afresh). It holds while the lines and their whites stay as they
// are; fa_span_memo_end frees it. While it is open, fa_stop_evaluate over
// lines it holds evaluates from the kept measures and leaves the lines'
// span cursors and alignment x (its scratch) as they were.
int fa_span_memo_begin(KDL_DOC_LINE* first, KDL_DOC_LINE* last);
void fa_span_memo_end(void);
// fa_line_span through the memo (the progress call is made only when the
// span is measured).
void fa_span_memo_span(const KDL_TABSET_STOP* interval, KDL_DOC_LINE* line, KDL_LINE_SPAN* cursor);
// The memo's entry of a stop extent (null: none), and fa_span_memo_span
// through it: many lines' spans of one extent without looking it up again.
const void* fa_span_memo_extent(const KDL_TABSET_STOP* interval);
void fa_span_memo_span_in(const void* extent, const KDL_TABSET_STOP* interval, KDL_DOC_LINE* line,
                          KDL_LINE_SPAN* cursor);
// fa_next_live through the memo's list of the range's lines.
KDL_DOC_LINE* fa_span_memo_next(const KDL_DOC_LINE* line);
// Sums over the live lines first..last of `values` (at most 10) per-line
// values of a key (its bytes, at most 104; the values depend on the key
// and the line only; fill adds them to out, which starts at 0): 1, or 0
// when the memo does not hold the lines or has no room.
int fa_span_memo_sums(const void* key, int key_len, KDL_DOC_LINE* first, int last, int values,
                      void (*fill)(void* ctx, KDL_DOC_LINE* line, int64_t* out), void* ctx, int64_t* sums);
// fa_span_memo_sums, and in *index the memo's index of the first of the
// lines whose value j (values not negative) is not 0 (-1 none).
int fa_span_memo_first(const void* key, int key_len, KDL_DOC_LINE* first, int last, int values, int j,
                       void (*fill)(void* ctx, KDL_DOC_LINE* line, int64_t* out), void* ctx, int64_t* sums,
                       int* index);
// The least left limit and greatest right limit of the live lines
// first..last (as fa_lines_left and fa_lines_right take them from each
// line): 1, or 0 when the memo does not hold the lines.
int fa_span_memo_limits(const KDL_DOC_LINE* first, int last, int16_t* least, int16_t* most);
// The memo's lines by index: 1 and the indices of the live lines
// first..last when it holds them all; their count (0 with no memo); the
// line of an index.
int fa_span_memo_lines(KDL_DOC_LINE* first, int last, int* i0, int* i1);
int fa_span_memo_count(void);
KDL_DOC_LINE* fa_span_memo_line(int index);
// The kept centre fit takes a block of lines whole when, after `lines`
// lines of middle sum `sum`, none of `count` more lines whose middles lie
// in least..most can stand farther than six from the rounded mean of the
// lines before it, in any order: 1 then.
int fa_centre_block_stays(int64_t sum, int64_t lines, int64_t count, int64_t least, int64_t most, int32_t six);
// The qualification keeps each channel's run over the memo's lines (a run
// from another first line joins it where the bounds meet); freed when the
// memo ends.
void fa_channel_tracks_free(void);

void fa_structure_pass(KDL_RANGE* range, KDL_TABSET_LIST* out);
int fa_tabset_find(KDL_RANGE* range, KDL_DOC_LINE* start, KDL_TABSET* result);
// The search among start lines: 0 stop (the best leads by more than 15),
// 2 the new candidate (ok) wins by score or, within the 15, by more stops,
// 1 the best stays.
int fa_candidate_prefer(int best_score, int best_stops, int score, int stops, int ok);
int fa_candidate_grow(KDL_RANGE* range, KDL_TAB_CANDIDATE* candidate, int best_score);
uint16_t fa_candidate_score(const KDL_TABSET* set);
int fa_line_conforms(const KDL_DOC_LINE* line, const KDL_TABSET* set);
int fa_candidate_usable(const KDL_TABSET* set);
int fa_tabset_trim(KDL_TABSET* set);
void fa_tabset_accept(KDL_TABSET* set, KDL_TABSET_LIST* out, KDL_RANGE* range);

// ---- the review ----

void fa_tabsets_review(KDL_TABSET_LIST* list);
void fa_tabsets_confirm(KDL_TABSET_LIST* list);
int fa_tabset_classify(const KDL_TABSET* set);
int fa_row_score(const KDL_TABSET* set, int* well_filled);
int fa_lines_matching(const KDL_TABSET* set);
int fa_line_in_text(const KDL_DOC_LINE* line);
void fa_tabsets_drop_single(KDL_TABSET_LIST* list);
int fa_single_weak(const KDL_TABSET* set);
void fa_tabset_to_indent(KDL_TABSET_LIST* list, int index);

// ---- rows ----

void fa_rel_unify_rows(KDL_TABSET_LIST* list);
int fa_rel_fold_rows(const KDL_RELATION* r, KDL_TABSET* unified);
int fa_tabset_line_fits(KDL_DOC_LINE* line, const KDL_TABSET* set);
void fa_one_line_rows(KDL_DOC_REGION* region);
int fa_gap_row(KDL_PARA_ENTRY* entry, KDL_TABSET_LIST* out);
void fa_para_to_row(KDL_TABSET_LIST* out, KDL_DOC_LINE* line, KDL_PARA_ENTRY* previous, KDL_PARA_ENTRY* entry);
