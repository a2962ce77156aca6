// layout.h: layout blocks and their analysis into a reading order.
//
//   records:     KDL_LAYOUT_BLOCK, KDL_LAYOUT_TABLE, KDL_LAYOUT_CELL,
//                KDL_LAYOUT_ENTRY, kinds LAY_KIND_*
//   units:       lay_pixels_to_points, lay_tenthmm_to_points, lay_points_to_tenthmm
//   blocks:      lay_block_init, lay_blocks_build
//   analysis:    lay_blocks_analyse, lay_blocks_extents, lay_rules_own, lay_type_marks,
//                lay_order_to_regions, lay_entries_make
//   predicates:  lay_block_overlap, lay_above_reach, lay_above, lay_boxes_meet,
//                lay_clearly_above, lay_gap, lay_far_gap, lay_facing_extent,
//                lay_facing_aspect, lay_align_fit, lay_align_misfit,
//                lay_overlap_percent, lay_centre_offset, lay_page_centred,
//                lay_position_class, lay_small_graphic, lay_margin_strip,
//                lay_no_successor, lay_separated, lay_alone_in_band,
//                lay_text_between, lay_merge_blocked, lay_sibling_conflict,
//                lay_has_below, lay_has_above
//   tables:      lay_grid_blocks, lay_sorted_insert, lay_nearest_line
//   order:       lay_precedence_test, lay_precedence_build, lay_in_degrees,
//                lay_out_degrees, lay_flow_limits, lay_block_link, lay_kind_chain,
//                lay_kind_to_body, lay_margins_merge, lay_captions_group,
//                lay_blocks_reach, lay_label_merge, lay_sources, lay_flow_merge,
//                lay_reading_order, lay_sort_left, lay_sort_left_above, lay_sort_corner
//   sections:    lay_interval_insert, lay_assign_sections, lay_text_proportion,
//                lay_column_gaps
//   passes:      lay_block_passes, lay_feature_put, lay_caption_tables
//
// A layout block is one region of the page as a box in points (1/72 inch,
// inclusive edges, y down) with what the layout passes need. The zoning hub
// builds blocks from the region lists, analyses them with every option off
// and stores each entry's place in the order as region attribute 10;
// format analysis builds its own and runs the full analysis.
#pragma once
#include <cstdint>

enum : uint32_t {
  LAY_KIND_BODY = 0,
  LAY_KIND_FOOT = 1,
  LAY_KIND_HEAD = 2,
  LAY_KIND_CAPTION = 3,
  LAY_KIND_MARGIN = 4,
  LAY_KIND_CELL = 5,
  LAY_KIND_TABLE = 6,
  LAY_KIND_HEADING = 7,
  LAY_KIND_GRAPHIC = 8,
};

// A table's grid, filled by lay_grid_blocks.
struct KDL_LAYOUT_TABLE {
  uint16_t cell_count;
  uint16_t rows;
  uint16_t columns;
};

// A cell's place in its table's grid. column_lines: columns + 1 column line
// positions in tenths of a millimetre, one array shared by every cell of a
// table (lay_grid_blocks allocates it from the engine's allocator; whoever
// takes the cells frees it once per table with mem_free).
struct KDL_LAYOUT_CELL {
  uint16_t table_id;
  uint16_t row_first;
  uint16_t row_last;
  uint16_t column_first;
  uint16_t column_last;
  uint16_t columns;
  uint16_t rows;
  uint32_t* column_lines;
};

// One block. 64-bit: item, table and cell are pointers. item points at the
// caller's 16-bit region-type word (format analysis), or is null.
struct KDL_LAYOUT_BLOCK {
  uint16_t id;
  uint16_t* item;
  uint32_t source;    // region list: 263, 264, 265, 266
  uint32_t kind;      // LAY_KIND_*
  uint32_t position;  // heads, feet and margin blocks: 1 left, 2 centred, 3 right
  int32_t top, left, bottom, right;
  int32_t reach_left, reach_right;
  int16_t next;       // text: the next chain member (-1); rules: the owner (-1 free)
  uint16_t chained;
  int16_t section;
  int16_t column;
  int16_t graphic;    // captions: the graphic's id; -1
  int16_t font_size;  // points, 10 by default
  int16_t lines;
  int16_t caption_score;
  uint16_t italic, bold, fixed_pitch;
  uint16_t builder_flag;
  uint16_t spans_page;
  uint16_t caption_below;
  uint16_t aside;
  uint16_t between;
  uint16_t margin_note;
  uint16_t wide;
  uint16_t flow_start;
  uint16_t short_column;
  KDL_LAYOUT_TABLE* table;
  KDL_LAYOUT_CELL* cell;
};

// One entry of the result, in reading order. 64-bit: column_table and
// cell are pointers.
struct KDL_LAYOUT_ENTRY {
  uint16_t id;
  uint16_t graphic;
  int16_t graphic_above;
  uint32_t kind;
  uint32_t position;
  uint16_t section_columns;
  uint16_t column;
  uint8_t flags;
  uint8_t flags2;
  void* column_table;
  KDL_LAYOUT_CELL* cell;
  uint16_t followers;
};

// Blocks the analysis takes of each array.
constexpr int LAY_MAX_BLOCKS = 250;

// ---- units ----

int32_t lay_pixels_to_points(int32_t v, int16_t dpi);
int32_t lay_tenthmm_to_points(int32_t v);
int32_t lay_points_to_tenthmm(int32_t v);

// ---- blocks ----

// lay_block_init: id, next and graphic -1, font size 10, wide 1, the rest
// (but source, kind, box and reach) 0.
void lay_block_init(KDL_LAYOUT_BLOCK* block, uint16_t id);
// lay_blocks_build: text blocks from region list 263 (kind 4 when the box
// lies outside the page's text limits, else 0), graphics blocks from 264
// (kind 8), boxes in points; no rules. At most `room` blocks of each array
// (the hub's arrays hold 251). Returns 0.
int lay_blocks_build(KDL_LAYOUT_BLOCK* text, int* text_count, KDL_LAYOUT_BLOCK* graphics,
                     int* graphics_count, KDL_LAYOUT_BLOCK* rules, int* rule_count, int16_t x_dpi,
                     int16_t y_dpi, int room);

// ---- analysis ----

// The page's extents over the blocks.
struct LAY_EXTENTS {
  int32_t text_left, text_right, text_width;
  int32_t page_left, page_right;
  int32_t head_line;
};
void lay_blocks_extents(const KDL_LAYOUT_BLOCK* text, int text_count,
                        const KDL_LAYOUT_BLOCK* graphics, int graphics_count, LAY_EXTENTS* out);
// lay_rules_own: each rule's owner (its own index when thick, in or at a
// graphic; the first rule it crosses), -1 for a free rule.
void lay_rules_own(KDL_LAYOUT_BLOCK* rules, int rule_count, const KDL_LAYOUT_BLOCK* graphics,
                   int graphics_count);

// lay_blocks_analyse: classifies the blocks, orders them and writes one
// entry per block placed into `entries` (room for text_count entries);
// *entry_count (when given) := entries made. Counts above 250 are cut.
// Page sizes in points; the six options 0 or 1 (full analysis, host text,
// margin merges, headings kept, region type marks, classification only).
// 0, or -2 when a work array is refused (no entry made, the blocks as
// they came, every work array freed).
int lay_blocks_analyse(KDL_LAYOUT_BLOCK* text, int text_count, KDL_LAYOUT_BLOCK* graphics,
                       int graphics_count, KDL_LAYOUT_BLOCK* rules, int rule_count,
                       KDL_LAYOUT_ENTRY* entries, int32_t page_width, int32_t page_height,
                       uint16_t full, uint16_t host_text, uint16_t merge_margins,
                       uint16_t headings, uint16_t type_marks, uint16_t classify_only,
                       int* entry_count);
// lay_type_marks: region types into the caller's words by kind and position.
void lay_type_marks(KDL_LAYOUT_BLOCK* text, int text_count);
// The per-section values the entries read (41 sections).
struct LAY_SECTIONS {
  int16_t columns[41];        // column count of each section
  int16_t graphic_above[41];  // id of the graphic spanning the page above it, -1
  int16_t rules[41];          // column gaps with separating rules (column analysis)
  uint8_t flags[41];          // section flags 0x40, 0x80 (column analysis)
  void* column_tables[41];    // column analysis: each section's column table
  bool columns_analysed;
};
// lay_entries_make: the entries of an order list (text block indices);
// returns the number made. Table blocks give none (their table records
// are freed there).
int lay_entries_make(KDL_LAYOUT_BLOCK* text, int text_count, const uint8_t* order,
                     int order_count, const LAY_SECTIONS* sections, uint16_t headings,
                     KDL_LAYOUT_ENTRY* entries);
// lay_order_to_regions: region attribute 10 := k for entry k's region. 0 or
// -5 at the first refusal.
int lay_order_to_regions(const KDL_LAYOUT_BLOCK* text, int text_count,
                         const KDL_LAYOUT_ENTRY* entries, int entry_count);

// ---- predicates (boxes in points, inclusive) ----

bool lay_block_overlap(int32_t a_left, int32_t a_reach_left, int32_t a_right, int32_t a_reach_right,
                       int32_t b_left, int32_t b_reach_left, int32_t b_right, int32_t b_reach_right,
                       bool with_reach);
bool lay_above_reach(const KDL_LAYOUT_BLOCK* a, const KDL_LAYOUT_BLOCK* b);
bool lay_above(const KDL_LAYOUT_BLOCK* a, const KDL_LAYOUT_BLOCK* b);
bool lay_boxes_meet(const KDL_LAYOUT_BLOCK* a, const KDL_LAYOUT_BLOCK* b);
bool lay_clearly_above(const KDL_LAYOUT_BLOCK* a, const KDL_LAYOUT_BLOCK* b);
int32_t lay_gap(const KDL_LAYOUT_BLOCK* a, const KDL_LAYOUT_BLOCK* b);
int32_t lay_far_gap(const KDL_LAYOUT_BLOCK* a, const KDL_LAYOUT_BLOCK* b);
int32_t lay_facing_extent(const KDL_LAYOUT_BLOCK* a, const KDL_LAYOUT_BLOCK* b);
int32_t lay_facing_aspect(const KDL_LAYOUT_BLOCK* a, const KDL_LAYOUT_BLOCK* b);
int32_t lay_align_fit(const KDL_LAYOUT_BLOCK* a, const KDL_LAYOUT_BLOCK* b);
int32_t lay_align_misfit(const KDL_LAYOUT_BLOCK* a, const KDL_LAYOUT_BLOCK* b);
int32_t lay_overlap_percent(const KDL_LAYOUT_BLOCK* a, const KDL_LAYOUT_BLOCK* b);
int32_t lay_centre_offset(const KDL_LAYOUT_BLOCK* a, const KDL_LAYOUT_BLOCK* b);
bool lay_page_centred(const KDL_LAYOUT_BLOCK* b, int32_t page_width);
uint32_t lay_position_class(const KDL_LAYOUT_BLOCK* b, int32_t text_left, int32_t text_right);
bool lay_small_graphic(const KDL_LAYOUT_BLOCK* g, int32_t a, int32_t b, int32_t c);
bool lay_margin_strip(const KDL_LAYOUT_BLOCK* b, int32_t page_width);
bool lay_no_successor(const int32_t* const* matrix, int count, int i);

// The open-span scratch of lay_separated: one entry a point of the text
// width from text_left; points outside it are held to its ends.
struct LAY_SPAN_SCRATCH {
  uint16_t* open;
  int32_t text_left;
  int32_t width;
};
// lay_separated: whether a (upper) and b (lower) are separated by a text
// block between them, or by text and rules closing their common span.
bool lay_separated(const KDL_LAYOUT_BLOCK* a, const KDL_LAYOUT_BLOCK* b,
                   const KDL_LAYOUT_BLOCK* text, int text_count, const KDL_LAYOUT_BLOCK* rules,
                   int rule_count, LAY_SPAN_SCRATCH* scratch, bool text_test, bool free_rules,
                   bool owned_rules);
bool lay_alone_in_band(const KDL_LAYOUT_BLOCK* text, int text_count, int i, int32_t page_width);
bool lay_text_between(const KDL_LAYOUT_BLOCK* g, const KDL_LAYOUT_BLOCK* t,
                      const KDL_LAYOUT_BLOCK* text, int text_count);
bool lay_merge_blocked(const KDL_LAYOUT_BLOCK* text, int text_count, int p, int c);
bool lay_sibling_conflict(const KDL_LAYOUT_BLOCK* text, int c, const uint8_t* children, int count,
                          const uint16_t* in_degree, const int32_t* const* matrix);
bool lay_has_below(const KDL_LAYOUT_BLOCK* text, int text_count, const KDL_LAYOUT_BLOCK* graphics,
                   int graphics_count, int t);
bool lay_has_above(const KDL_LAYOUT_BLOCK* text, int text_count, const KDL_LAYOUT_BLOCK* graphics,
                   int graphics_count, int t);

// ---- tables ----

// lay_grid_blocks: appends the cells of table block `table_index` to the
// order and fills the table and cell records. 0, or -2 when the edge lists
// are refused (the cells appended so far stay, their records unfilled).
int lay_grid_blocks(KDL_LAYOUT_BLOCK* blocks, int n, int table_index, uint8_t* order,
                    int* order_count);
void lay_sorted_insert(int32_t value, int32_t* list, int* count);
int lay_nearest_line(int32_t value, const int32_t* list, int count);

// ---- precedence, chains and the reading order ----
//
// The precedence matrix holds one row array a text block: after a build
// every cell is 0 or 3 (3 in row a, column b: b follows a down a column).
// Indices are positions in the text block array.

// 0, 1 (b follows a but something separates them) or 3.
int lay_precedence_test(const KDL_LAYOUT_BLOCK* blocks, int n, int i, int j, LAY_SPAN_SCRATCH* scratch);
// Without all_rows narrow blocks get no successors.
void lay_precedence_build(int32_t** matrix, const KDL_LAYOUT_BLOCK* blocks, int n, LAY_SPAN_SCRATCH* scratch,
                          bool all_rows);
void lay_in_degrees(const int32_t* const* matrix, int n, uint16_t* degrees);
void lay_out_degrees(const int32_t* const* matrix, int n, uint16_t* degrees);
// Least left and greatest right of the flow blocks (kinds 0, 6, 7);
// 9999999 and 0 when there is none.
void lay_flow_limits(const KDL_LAYOUT_BLOCK* blocks, int n, int32_t* left, int32_t* right);
// lay_block_link: c continues a's chain and the chain's head grows over c.
// 0; -1 when the link would close a loop or a's chain is broken (a member
// no block names): both blocks are then left as they were.
int lay_block_link(KDL_LAYOUT_BLOCK* blocks, int n, int a, int c);
void lay_kind_chain(KDL_LAYOUT_BLOCK* blocks, int n, uint32_t kind);
void lay_kind_to_body(KDL_LAYOUT_BLOCK* blocks, int n, uint32_t kind);
void lay_margins_merge(KDL_LAYOUT_BLOCK* blocks, int n);
void lay_captions_group(KDL_LAYOUT_BLOCK* text, int n, const KDL_LAYOUT_BLOCK* graphics, int graphics_count);
void lay_blocks_reach(KDL_LAYOUT_BLOCK* text, int n, const KDL_LAYOUT_BLOCK* graphics, int graphics_count,
                      const KDL_LAYOUT_BLOCK* rules, int rule_count, int32_t flow_left, int32_t flow_right);
void lay_label_merge(KDL_LAYOUT_BLOCK* blocks, int n, int32_t flow_left, int32_t flow_right);
// The sources: each section's heads without predecessor; returns the count.
int lay_sources(const KDL_LAYOUT_BLOCK* blocks, int n, int section_count, const uint16_t* in_degrees,
                uint8_t* sources);
// Chains the flow as the reading order would (the matrix and in-degrees
// change with it); appends nothing.
void lay_flow_merge(int32_t** matrix, KDL_LAYOUT_BLOCK* blocks, int n, int section_count, uint16_t* in_degrees,
                    uint8_t* sources, int* source_count);
// The order list (room for n entries): margin zone, running heads, the flow
// (tables with their cells), captions, running feet. Each block once.
void lay_reading_order(int32_t** matrix, KDL_LAYOUT_BLOCK* blocks, int n, int section_count,
                       uint16_t* in_degrees, uint8_t* sources, int* source_count, uint8_t* order,
                       int* order_length, bool merge);
// Sorts list[first..count) (stable among equals).
void lay_sort_left(const KDL_LAYOUT_BLOCK* blocks, uint8_t* list, int count, int first);
void lay_sort_left_above(const KDL_LAYOUT_BLOCK* blocks, uint8_t* list, int count, int first);
void lay_sort_corner(const KDL_LAYOUT_BLOCK* blocks, uint8_t* list, int count, int first);

// ---- sections and columns ----

// Inserts [start, end] into a sorted list of disjoint intervals of `room`
// entries; an interval within 4 points joins its neighbours.
void lay_interval_insert(int32_t* starts, int32_t* ends, int* count, int room, int32_t start, int32_t end);
// Sets the section of every flow block and cell, leaves the matrix and the
// degrees built for the final sections, and returns the section count (1
// to 40), also in *section_count.
int lay_assign_sections(int32_t** matrix, KDL_LAYOUT_BLOCK* text, int n, const KDL_LAYOUT_BLOCK* graphics,
                        int graphics_count, const KDL_LAYOUT_BLOCK* rules, int rule_count, int32_t page_width,
                        int32_t page_height, int* section_count, uint16_t* in_degrees, uint16_t* out_degrees,
                        LAY_SPAN_SCRATCH* scratch);
bool lay_text_proportion(const KDL_LAYOUT_BLOCK* b, int32_t size_measure);
// The columns of each section over the order list: the blocks' column and
// short_column, the sections' column counts, column tables (pairs of left
// and right in tenths of a millimetre, from mem_alloc_nonfatal; null when
// refused or without columns), graphics above, rule counts and flags.
void lay_column_gaps(KDL_LAYOUT_BLOCK* text, int n, const KDL_LAYOUT_BLOCK* graphics, int graphics_count,
                     const KDL_LAYOUT_BLOCK* rules, int rule_count, int32_t flow_right, int32_t page_left,
                     int32_t page_right, const uint8_t* order, int order_length, int section_count,
                     int32_t size_measure, LAY_SECTIONS* sections);

// ---- block passes ----

enum { LAY_CAPTION_INPUTS = 29 };
// The caption network's tables: signed bytes as printed.
struct LAY_CAPTION_NET {
  uint8_t input_scales[LAY_CAPTION_INPUTS];
  uint8_t input_offsets[LAY_CAPTION_INPUTS];
  uint16_t input_factor;
  uint8_t hidden_biases[4];
  uint16_t hidden_scale;
  uint8_t hidden_weights[4][LAY_CAPTION_INPUTS];
  uint8_t output_biases[2];
  uint16_t output_scale;
  uint8_t output_weights[2][4];
};
const LAY_CAPTION_NET* lay_caption_tables(void);
// Appends value x 512 / divisor held to 0..2560; divisor 0: 512 when value
// is not 0, else 0.
void lay_feature_put(int32_t* vector, int64_t value, int64_t divisor, int* count);
// Margin zone, running heads and feet, heading votes, captions (full only;
// a network that cannot be made changes nothing), headings back to body
// text without `headings`.
void lay_block_passes(int32_t** matrix, KDL_LAYOUT_BLOCK* text, int n, const KDL_LAYOUT_BLOCK* graphics,
                      int graphics_count, const uint16_t* in_degrees, int32_t page_width, int32_t page_height,
                      int32_t text_width, int32_t text_left, int32_t text_right, int32_t head_line,
                      bool host_text, bool full, bool headings, int32_t size_measure);
