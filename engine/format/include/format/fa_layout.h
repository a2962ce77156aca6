// fa_layout.h: the page-level layout passes of format analysis.
//
//   region merge:   fa_text_merge, fa_merge_allowed, fa_lines_side_by_side,
//                   fa_line_pairs, FA_MERGE_MEMORY (the merge's allocators)
//   block graph:    KDL_BLOCK_* records, fa_adjacency_pairs, fa_graph_build,
//                   fa_graph_node, fa_graph_neighbours, fa_graph_prune,
//                   fa_graph_walk, fa_graph_release, fa_join_horizontal,
//                   fa_join_vertical, direction and fit tests
//   statistics:     KDL_BLOCK_STATS, fa_variance, fa_block_stats, the block
//                   classes, the join tests and column tests
//   layout pass:    fa_layout_pass, fa_region_extents, fa_single_text_zone,
//                   FA_LAYOUT_BUILD, fa_layout_blocks_build,
//                   fa_layout_blocks_free, fa_adjacency_merge,
//                   fa_regions_reorder, fa_layout_results_apply,
//                   fa_layout_merge_marks, FA_LAYOUT_CALLS (the seams)
//   page layout:    fa_page_layout and its steps
//
// Tree coordinates are tenths of a millimetre; layout blocks are points.
#pragma once
#include <format/format.h>
#include <page/layout.h>

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Region merge
// ---------------------------------------------------------------------------

// One line of the merged region: the line of A and of B it is made of
// (either may be none) and their cell counts.
struct FA_LINE_PAIR {
  KDL_DOC_LINE* a;
  KDL_DOC_LINE* b;
  int16_t a_cells;
  int16_t b_cells;
};

// The allocators the merge takes its records from (tests refuse them in
// turn): lines, text and font changes; whites; scratch arrays.
struct FA_MERGE_MEMORY {
  void* (*record)(size_t n);  // zeroed; fa_alloc
  void* (*white)(void);       // zeroed; fa_markup_alloc
  void* (*scratch)(size_t n); // mem_alloc
};
extern FA_MERGE_MEMORY fa_merge_memory;

// Joins B into A in place: lines side by side become one line with a new
// white between them, the others are interleaved by baseline; text,
// whites, marks and font changes move into A renumbered, and B leaves the
// page. 0 when merged; -1 with both regions and the page unchanged.
int fa_text_merge(KDL_DOC_PAGE* page, KDL_DOC_REGION* a, KDL_DOC_REGION* b);
int fa_merge_allowed(const KDL_DOC_REGION* a, const KDL_DOC_REGION* b);
int fa_lines_side_by_side(const KDL_DOC_LINE* a, const KDL_DOC_LINE* b);
// The pairs in merged order (room for lines of A + lines of B + 1); their
// count, or -1 (no room, A without a line, two lines on one baseline).
int fa_line_pairs(const KDL_DOC_REGION* a, const KDL_DOC_REGION* b, FA_LINE_PAIR* pairs);

// ---------------------------------------------------------------------------
// Text-block adjacency graph
// ---------------------------------------------------------------------------

struct KDL_BLOCK_NODE;
struct KDL_BLOCK_STATS;

// Head of a doubly linked list; each element type has its own links.
struct KDL_BLOCK_LIST {
  void* first;
  void* last;
  uint16_t count;
};

struct KDL_BLOCK_RANGE {
  int16_t from, to;
  KDL_BLOCK_RANGE* next;
  KDL_BLOCK_RANGE* prev;
};

// A word, relative to its line's left and baseline (top is minus the line
// height, bottom 0).
struct KDL_BLOCK_WORD {
  int16_t left, top, right, bottom;
  KDL_BLOCK_RANGE* column;  // the node's column holding the word's left
  int32_t zero;
  KDL_BLOCK_WORD* next;
  KDL_BLOCK_WORD* prev;
};

// A line: x relative to the node's left, baseline and top to its top.
struct KDL_BLOCK_LINE {
  KDL_BLOCK_LIST* words;   // of KDL_BLOCK_WORD, or none
  KDL_BLOCK_LIST* whites;  // of KDL_BLOCK_RANGE, or none
  KDL_BLOCK_LINE* next;
  KDL_BLOCK_LINE* prev;
  int16_t left, right, baseline, top;
};

struct KDL_BLOCK_TEXT {
  KDL_BLOCK_LIST* lines;
  uint16_t zero;
};

struct KDL_BLOCK_COLUMNS {
  KDL_BLOCK_LIST* lines;
  KDL_BLOCK_LIST* columns;  // of KDL_BLOCK_RANGE, relative to the node's left
  uint16_t zero;
};

struct KDL_BLOCK_LINK {
  KDL_BLOCK_NODE* node;
  KDL_BLOCK_LINK* next;
  KDL_BLOCK_LINK* prev;
};

struct KDL_BLOCK_NODE {
  uint16_t included;  // 0: takes no part in joins
  uint16_t visited;
  uint16_t id;        // the region's position in the page's list
  int16_t left, top, right, bottom;
  KDL_BLOCK_NODE* next;
  KDL_BLOCK_NODE* prev;
  KDL_BLOCK_COLUMNS* columns_first;
  KDL_BLOCK_COLUMNS* columns_last;
  KDL_BLOCK_TEXT* text_first;
  KDL_BLOCK_TEXT* text_last;
  KDL_BLOCK_LIST* left_nb;   // of KDL_BLOCK_LINK, nearest first
  KDL_BLOCK_LIST* right_nb;
  KDL_BLOCK_LIST* above;
  KDL_BLOCK_LIST* below;
  KDL_BLOCK_STATS* stats;    // made on first use
};

// The graph of one fa_adjacency_pairs call: its node list, the id counter
// and whether an allocation was refused (the walk then records nothing).
struct KDL_BLOCK_GRAPH {
  KDL_BLOCK_LIST nodes;
  uint16_t next_id;
  uint16_t failed;
};

// The pairs (survivor position, joined position) ended by -1 in both
// arrays (room for 3 x region count entries each); regions ends with none.
void fa_adjacency_pairs(int16_t* a, int16_t* b, KDL_DOC_REGION* const* regions);
KDL_BLOCK_GRAPH* fa_graph_build(KDL_DOC_REGION* const* regions);
KDL_BLOCK_NODE* fa_graph_node(KDL_BLOCK_GRAPH* graph, const KDL_DOC_REGION* region);
void fa_graph_neighbours(KDL_BLOCK_GRAPH* graph);
void fa_graph_prune(KDL_BLOCK_GRAPH* graph);
// The pairs the walk joins, written as fa_adjacency_pairs returns them;
// room is the arrays' size. Returns the pair count.
int fa_graph_walk(KDL_BLOCK_GRAPH* graph, KDL_BLOCK_NODE* start, int16_t* a, int16_t* b, int room);
void fa_graph_release(KDL_BLOCK_GRAPH* graph);
KDL_BLOCK_NODE* fa_join_horizontal(KDL_BLOCK_GRAPH* graph, KDL_BLOCK_NODE* p, KDL_BLOCK_NODE* q);
KDL_BLOCK_NODE* fa_join_vertical(KDL_BLOCK_GRAPH* graph, KDL_BLOCK_NODE* p, KDL_BLOCK_NODE* q);

// Direction tests on the boxes: b left of / right of / above / below a.
int fa_overlap_x(const KDL_BLOCK_NODE* a, const KDL_BLOCK_NODE* b);
int fa_overlap_y(const KDL_BLOCK_NODE* a, const KDL_BLOCK_NODE* b);
int fa_is_left(const KDL_BLOCK_NODE* a, const KDL_BLOCK_NODE* b);
int fa_is_right(const KDL_BLOCK_NODE* a, const KDL_BLOCK_NODE* b);
int fa_is_above(const KDL_BLOCK_NODE* a, const KDL_BLOCK_NODE* b);
int fa_is_below(const KDL_BLOCK_NODE* a, const KDL_BLOCK_NODE* b);
int fa_edge_left(const KDL_BLOCK_NODE* a, const KDL_BLOCK_NODE* b);
int fa_edge_right(const KDL_BLOCK_NODE* a, const KDL_BLOCK_NODE* b);
int fa_edge_above(const KDL_BLOCK_NODE* a, const KDL_BLOCK_NODE* b);
int fa_edge_below(const KDL_BLOCK_NODE* a, const KDL_BLOCK_NODE* b);
int fa_fits_side_by_side(const KDL_BLOCK_NODE* p, const KDL_BLOCK_NODE* q);
int fa_fits_stacked(const KDL_BLOCK_NODE* p, const KDL_BLOCK_NODE* q);

// The node's lines (of whichever block it has), or none; their count.
KDL_BLOCK_LIST* fa_node_lines(const KDL_BLOCK_NODE* node);
int fa_node_line_count(const KDL_BLOCK_NODE* node);

// ---------------------------------------------------------------------------
// Block statistics and join tests
// ---------------------------------------------------------------------------

// Spreads are fa_variance values, -1 when not computed. The sums are kept
// in 32 bits (they pass 16 bits on long blocks).
struct KDL_BLOCK_STATS {
  int32_t lefts;
  int32_t lefts_after_first;
  int32_t indents;
  int32_t rights;
  int32_t ragged_ends;
  int32_t centres;
  int32_t last_whites;
  int32_t first_whites;
  int32_t word_counts;
  int32_t words;
  int32_t text_width;
  int32_t gaps;
  int32_t early_breaks;
  int32_t mean_line_height;
};

// Variance of v[from..to] (to - from + 1 values), in 64 bits: -1 when
// to < from, 0 for one value.
int32_t fa_variance(const int16_t* v, int from, int to);
// The node's statistics, made on first use; none when memory is refused.
const KDL_BLOCK_STATS* fa_block_stats(KDL_BLOCK_NODE* node);

int fa_white_channels(KDL_BLOCK_NODE* node);
int fa_block_tabular(KDL_BLOCK_NODE* node);
int fa_block_tabular_ragged(KDL_BLOCK_NODE* node);
int fa_block_short_lines(KDL_BLOCK_NODE* node);
int fa_block_plain(KDL_BLOCK_NODE* node);
int fa_block_running_text(KDL_BLOCK_NODE* node);
int fa_block_irregular(KDL_BLOCK_NODE* node);

int fa_join_test_horizontal(KDL_BLOCK_NODE* p, KDL_BLOCK_NODE* q);
int fa_join_test_vertical(KDL_BLOCK_NODE* p, KDL_BLOCK_NODE* q);
int fa_baselines_match(const KDL_BLOCK_NODE* p, const KDL_BLOCK_NODE* q);
int fa_side_consistent(KDL_BLOCK_NODE* p, KDL_BLOCK_NODE* q);
int fa_columns_match(const KDL_BLOCK_NODE* p, const KDL_BLOCK_NODE* q);
// Agreeing ranges of two left-to-right lists, the second shifted by shift.
int fa_columns_agree(const KDL_BLOCK_LIST* a, const KDL_BLOCK_LIST* b, int16_t shift);
int fa_stack_consistent(const KDL_BLOCK_NODE* p, const KDL_BLOCK_NODE* q);
int fa_mixed_stack(KDL_BLOCK_NODE* k, KDL_BLOCK_NODE* t);
int fa_columns_wanted(KDL_BLOCK_NODE* p, KDL_BLOCK_NODE* q);

// ---------------------------------------------------------------------------
// Layout pass
// ---------------------------------------------------------------------------

// One region's answer of the layout analysis. The analysis returns its
// order entries (KDL_LAYOUT_ENTRY); fa_layout_result maps them by role:
//   region id          <- id             result type     <- kind
//   format value       <- graphic        result subtype  <- position
//   second format value<- graphic_above  kind word       <- section_columns
//   layout word        <- column         result flags    <- flags | flags2 << 8
//   extra block        <- column_table   cell grid       <- cell
//   merge mark         <- followers
struct KDL_LAYOUT_RESULT {
  uint16_t region_id;
  int16_t format_value;
  int16_t second_format_value;
  int32_t type;
  int32_t subtype;
  uint16_t kind_word;
  int16_t layout_word;
  uint16_t flags;
  void* extra;
  KDL_LAYOUT_CELL* cell;
  int16_t merge_mark;
};
KDL_LAYOUT_RESULT fa_layout_result(const KDL_LAYOUT_ENTRY* entry);

// The blocks of one analysis: 250 table-map slots by table region id.
enum { FA_TABLE_SLOTS = 250, FA_RULE_FIRST_INDEX = 250 };
struct FA_LAYOUT_BUILD {
  KDL_DOC_PAGE* page;
  KDL_LAYOUT_BLOCK* text;
  int text_count;
  KDL_LAYOUT_BLOCK* graphics;
  int graphic_count;
  KDL_LAYOUT_BLOCK* rules;
  int rule_count;
  KDL_LAYOUT_ENTRY* results;  // region count + 1, zeroed
  int result_count;           // entries the analysis made
  int region_count;
  KDL_DOC_TABLE* tables[FA_TABLE_SLOTS];
};

// The calls the pass makes outside format analysis, each a slot: the
// layout analysis (tests script it), the zoning's text count and the font
// classes' two values. A null font entry keeps the pass from running.
struct FA_LAYOUT_CALLS {
  int (*analyse)(KDL_LAYOUT_BLOCK* text, int text_count, KDL_LAYOUT_BLOCK* graphics,
                 int graphic_count, KDL_LAYOUT_BLOCK* rules, int rule_count,
                 KDL_LAYOUT_ENTRY* entries, int32_t page_width, int32_t page_height,
                 uint16_t full, uint16_t host_text, uint16_t merge_margins, uint16_t headings,
                 uint16_t type_marks, uint16_t classify_only, int* entry_count);
  uint32_t (*text_count)(void);  // zone_text_count
  int (*first_class)(void);      // font_first_class
  int (*const_69)(void);         // font_const_69
};
extern FA_LAYOUT_CALLS fa_layout_calls;

void fa_layout_pass(KDL_DOC_PAGE* page);
void fa_region_extents(KDL_DOC_PAGE* page);
// One region's top, bottom and line extents from its live lines.
void fa_region_extent(KDL_DOC_PAGE* page, KDL_DOC_REGION* region);
int fa_single_text_zone(const KDL_DOC_PAGE* page);
// 0, or -130 with nothing made when an array is refused.
int fa_layout_blocks_build(KDL_DOC_PAGE* page, int mode, FA_LAYOUT_BUILD* build);
void fa_layout_blocks_free(FA_LAYOUT_BUILD* build);
void fa_adjacency_merge(KDL_DOC_PAGE* page);
void fa_regions_reorder(KDL_DOC_PAGE* page, int n, const KDL_LAYOUT_RESULT* results, int count);
void fa_layout_results_apply(KDL_DOC_PAGE* page, int n, KDL_LAYOUT_RESULT* results, int count);
void fa_layout_merge_marks(KDL_DOC_PAGE* page, int n, const KDL_LAYOUT_RESULT* results, int count);

// ---------------------------------------------------------------------------
// Page-layout pass
// ---------------------------------------------------------------------------

// A box in the order left, right, top, bottom; -2 is none.
struct FA_BOX {
  int16_t left, right, top, bottom;
};
FA_BOX fa_region_box(const KDL_DOC_REGION* region);
FA_BOX fa_graphic_box(const KDL_DOC_GRAPHIC* graphic);

void fa_page_layout(KDL_DOC_PAGE* page);
void fa_obstacles(KDL_DOC_PAGE* page);
void fa_box_intrusion(const FA_BOX* box, KDL_DOC_REGION* region);
void fa_left_obstacle_lines(const FA_BOX* box, KDL_DOC_REGION* region);
void fa_right_obstacle_lines(const FA_BOX* box, KDL_DOC_REGION* region);
void fa_picture_split(const FA_BOX* box, KDL_DOC_REGION* region);
void fa_dropcap_lines(KDL_DOC_REGION* region);
void fa_text_area_extend(KDL_DOC_PAGE* page, const FA_BOX* box);
void fa_table_frame(KDL_DOC_PAGE* page);
void fa_zone_extents(KDL_DOC_PAGE* page);
// Appends the page's record to the session list; -130 when refused.
int fa_page_layout_append(KDL_DOC_PAGE* page);
// The lines of every region not laid out yet made relative to it.
void fa_lines_to_region(KDL_DOC_PAGE* page);
// On a laid-out page, the regions a later page end linked to it: their
// extents taken and their lines made relative, as the pass did for the
// others (the reading order and the page's frame stay as they were).
void fa_page_layout_joined(KDL_DOC_PAGE* page);

// A line's positions on the page, whichever form the page holds them in.
// Once fa_lines_to_region has run (the page's lines_relative) and made its
// region's lines relative (lines_laid_out), a live line's x values stand
// relative to its region's least line left and its baseline to the
// region's top, and a line beside a left obstacle has an
// indent for its left x (its first left x keeps the position); otherwise
// the line's values are page positions as they stand. dx and dy are what
// the line's own values (whites, leaders, tab stops and measures taken on
// them) add to stand on the page: 0 in the page form.
struct FA_LINE_PLACE {
  int32_t left, right, first_left, baseline;
  int32_t dx, dy;
};
FA_LINE_PLACE fa_line_place(const KDL_DOC_PAGE* page, const KDL_DOC_LINE* line);
void fa_page_extend(KDL_DOC_PAGE* page, const FA_BOX* box);
void fa_region_spans(KDL_DOC_PAGE* page);
