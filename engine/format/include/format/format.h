// format.h: the document model and format analysis.
//
//   record stream:   KDL_DOC_FIELD, KDL_DOC_RECORD, out_kind, doc_consumer,
//                    doc_producer, out_session_start, doc_header_emit,
//                    doc_record_begin, doc_record_add_field, doc_record_emit,
//                    doc_record_emit0, doc_coord_to_mm10
//   document tree:   KDL_TEXT_CELL, KDL_DOC_PAGE, KDL_DOC_REGION, KDL_DOC_LINE,
//                    KDL_DOC_WHITE, KDL_DOC_CHANGE, KDL_DOC_MARK,
//                    KDL_DOC_DROPCAP, KDL_DOC_GRAPHIC, KDL_DOC_RULE,
//                    KDL_DOC_TABLE, KDL_PARA_ENTRY, KDL_PARA
//   interpreter:     doc_record_interpret, doc_text_char, doc_reader_reset,
//                    doc_page_release, doc_page_free, doc_region_free,
//                    doc_line_free, doc_region_unlink_free,
//                    doc_mark_unlink_free, doc_para_link_free,
//                    doc_para_list_free, doc_tpd_link_free,
//                    doc_page_layouts_free
//   tagged text:     doc_tok_feed, doc_tok_reset, doc_tok_free
//   session state:   KDL_FONT_ENTRY, KDL_DOC_INFO, doc_info, fa_fonts,
//                    doc_page, fa_pools_create, fa_alloc, fa_markup_alloc,
//                    fa_markup_free, fa_startup, fa_end_session,
//                    style_model_clear, fa_state_reset, doc_page_init,
//                    fa_font_table_reset, FA_OUTPUT_HOOKS
//   flag words:      list_set_bits, bit_code_to_mask, list_flag_codes,
//                    flag_code_to_mask
//   dump:            doc_tree_dump
//
// Coordinates in the tree are tenths of a millimetre (i16); text positions
// are i16 indexes into a region's cell array.
#pragma once
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Record stream
// ---------------------------------------------------------------------------

// Field kinds stored in a record, and the conversion kinds a sender names
// when it adds a coordinate (stored as kind 2 after conversion).
enum : uint16_t {
  DOC_FIELD_NONE = 0,    // absent or not expected
  DOC_FIELD_STRING = 1,  // NUL-terminated string, the sender's, valid during the call
  DOC_FIELD_INT = 2,     // signed 32-bit integer
  DOC_FIELD_CHAR = 3,    // one character in the low byte
  DOC_COORD_X = 4,       // horizontal coordinate or width, pixels
  DOC_COORD_Y = 5,       // vertical coordinate, pixels
  DOC_COORD_Y2 = 6,      // vertical, converted as 5
};

enum { DOC_MAX_FIELDS = 2000 };

// One field. 64-bit: the value is pointer-wide (a string field holds its
// address), so a field is not the 6 packed bytes of the original format.
struct KDL_DOC_FIELD {
  uint16_t kind;
  intptr_t value;
};

struct KDL_DOC_RECORD {
  uint8_t letter;
  uint16_t count;
  KDL_DOC_FIELD* fields;  // `count` fields (borrowed)
};

typedef int (*doc_consumer_fn)(const KDL_DOC_RECORD* record);
typedef int (*doc_producer_fn)(void);

// The session's output kind; engine control swaps it for one page-text or
// region-text call and restores it.
extern uint16_t out_kind;
// The record consumer and producer installed by out_session_start; null
// when none (a record sent then is dropped).
extern doc_consumer_fn doc_consumer;
extern doc_producer_fn doc_producer;
// The shared record header the producer builds each record in; its field
// buffer (2000 fields, mem_alloc) exists between doc_header_emit or the
// producer's start and the page end or doc_stream_free.
extern KDL_DOC_RECORD doc_record;

// out_session_start: fa_end_session (0), the document name (at most 255
// characters; null is empty) into doc_info, doc_stream_reset, then by kind:
// 0, 1, 2, 3, 13, 102, 103 are taken as they are; -1 takes engine value 22
// unchecked; any other kind clears producer, consumer and the output byte
// procedure and returns -100. An accepted kind installs the producer and
// the consumer and emits the header records; 0.
int out_session_start(int32_t kind, const char* name);
// doc_header_emit: allocates the field buffer when there is none, then
// sends 'a' {"KPAG.10.0", 'L', "KDL10.1b"} and 'd' {document name}.
void doc_header_emit(void);
// doc_record_begin: letter := letter, count := 0.
void doc_record_begin(uint8_t letter);
// doc_record_add_field: appends one field. Kind 1 stores the pointer, 2 the
// int32 it points to, 3 the byte it points to; any other kind reads an
// int16 pixel value and stores it converted (doc_coord_to_mm10) as kind 2.
// Nothing is added without a field buffer or past its 2000 fields.
void doc_record_add_field(const void* value, uint16_t kind);
// doc_record_emit: hands the shared record to the consumer; its result,
// or 0 when there is no consumer (the record is dropped).
int doc_record_emit(void);
// doc_record_emit0: a record of that letter without fields, sent.
int doc_record_emit0(uint8_t letter);
// doc_coord_to_mm10: pixels to tenths of a millimetre with the x (kind 4)
// or y (5, 6) resolution of recog_resolution, rounded away from zero;
// 0 when that resolution is 0. Taken as int16.
int16_t doc_coord_to_mm10(int16_t value, uint16_t kind);

// ---------------------------------------------------------------------------
// Document tree
// ---------------------------------------------------------------------------

struct KDL_DOC_REGION;
struct KDL_DOC_LINE;
struct KDL_DOC_TABLE;
struct KDL_PPD;          // paragraph descriptor (format analysis)
struct KDL_PERMFZ;       // fuzzy measure (format analysis)
struct KDL_TPD;          // tab paragraph descriptor (format analysis)
struct KDL_TABSET_LIST;  // counted array of tab-descriptor links (format analysis)

// One character of a region's text. The original packs it in 3 bytes.
struct KDL_TEXT_CELL {
  uint16_t attribute;  // score; 999 for an 'E' object; 'q' confidence; else 0xFFFF
  uint8_t code;        // 0x88: an object an 'E' record inserted
};

enum : uint8_t { DOC_OBJECT_CODE = 0x88 };

struct KDL_DOC_CHANGE {
  KDL_DOC_CHANGE* next;
  int16_t value;       // font index or region id
  KDL_DOC_LINE* line;  // line the change was made in; null when none was current
  int16_t position;    // first index at which the value takes effect
};

struct KDL_DOC_MARK {
  KDL_DOC_MARK* next;
  uint16_t position;  // index of the next cell at the time of the mark
  uint8_t letter;     // 'B', 'S', 'i', 'U', 'Q' or 'H'
  char* text;         // copy of an 'i' record's string; null otherwise
};

struct KDL_DOC_DROPCAP {
  uint16_t kind;  // 'u' field 5
  int32_t value;  // -2
  int16_t left, right, top, bottom;
};

struct KDL_DOC_WHITE {
  KDL_DOC_WHITE* next;
  KDL_DOC_WHITE* chain_link;  // chain of flagged whites (format analysis)
  KDL_DOC_LINE* line;
  uint16_t key;               // format analysis
  uint32_t flag_mask;         // 'v' of the word after the gap
  int16_t start, end;         // extent of the gap; -2 until set
  int16_t leader_start, leader_end;  // -2 none
  int16_t position;           // index of the first cell after the gap
  uint8_t leader_marks[2];
  uint16_t flag_word;         // format analysis
  int16_t word_key;           // 'w' of the word after the gap; -1 at creation
  uint16_t key_is_zero;
  uint16_t no_flags;          // 1 until the word's 'v' arrived
  int16_t word_left, word_right, word_top, word_bottom;
};

// 100 x a gap's leader length / its width; -1 without a leader or a width.
inline int32_t fa_leader_percent(const KDL_DOC_WHITE* w) {
  const int32_t gap = int32_t(w->end) - w->start;
  if (gap <= 0 || w->leader_marks[0] == 0 || w->leader_start == -2) return -1;
  return int32_t(int64_t(int32_t(w->leader_end) - w->leader_start) * 100 / gap);
}

// A leader of '_' alone over more than half the gap (at least half with
// at_least).
inline bool fa_underscore_leader(const KDL_DOC_WHITE* w, bool at_least) {
  if (!w || w->leader_marks[0] != '_' || w->leader_marks[1] != 0) return false;
  const int32_t share = fa_leader_percent(w);
  return at_least ? share >= 50 : share > 50;
}

struct KDL_TABSET_STOP;

// A line's characters under an interval (format analysis: line spans).
struct KDL_LINE_SPAN {
  const KDL_TABSET_STOP* interval;  // its left and right x
  KDL_DOC_LINE* line;
  int16_t first, last;              // character indexes; first > last: empty
  uint32_t line_flags;
  int16_t start_x, end_x;
  KDL_DOC_WHITE* before;            // the white before the span, or null
  KDL_DOC_WHITE* after;             // the white after it, or null
};

struct KDL_DOC_LINE {
  KDL_DOC_LINE* next;
  KDL_DOC_LINE* prev;
  KDL_DOC_WHITE* first_white;
  KDL_DOC_WHITE* last_white;
  KDL_DOC_WHITE* flagged_whites;     // format analysis
  KDL_DOC_MARK* first_mark;
  KDL_DOC_MARK* last_mark;
  KDL_DOC_CHANGE* first_font_change;  // range of the region's font changes
  KDL_DOC_CHANGE* last_font_change;
  KDL_DOC_REGION* region;
  KDL_DOC_WHITE* leading_tab_gap;    // format analysis
  uint16_t anchor_key;               // format analysis
  uint32_t flag_mask;                // 'v' of the line's first word
  uint16_t line_number;
  int16_t first_index;
  int16_t last_index;                // first index - 1 while the line has no cell
  int16_t start_index;
  int16_t before_index;
  int16_t starting_font;
  int16_t line_font;                 // -2; line font pass
  int16_t largest_font;              // -2; line font pass
  uint16_t font_pass_mark;
  int16_t left_x, right_x, first_left_x;
  int16_t spare;
  int16_t baseline;
  int16_t spare2[2];
  uint32_t line_flags;               // format analysis: DOC_LINE_* bits
  // Format-analysis words (not touched by the interpreter but for the
  // format value 's' sets).
  int16_t format_value;              // -2 at line begin
  int16_t key;                       // 'w' of the first word; -1 at creation
  uint16_t key_is_zero;
  uint16_t no_flags;                 // 1 until the first word's 'v' arrived
  KDL_DOC_DROPCAP* drop_capital;
  int16_t word_left, word_right, word_top, word_bottom;
  // This build's own: 1 once the line stands in one of its region's lists.
  uint16_t linked;
  // Page-layout pass: the height of the full-width picture beside the line.
  int16_t picture_gap;
  // The stop evaluation's span of the line and its alignment x.
  KDL_LINE_SPAN span;
  int16_t align_x;
  // Paragraph assembly: 1 while the line is taken as centred.
  uint16_t centred;
};

// Line flags of format analysis.
enum : uint32_t {
  DOC_LINE_SKIP = 0x0004,            // not shown
  DOC_LINE_BLOCK = 0x0008,           // joined to the next live line in a block
  DOC_LINE_LIST = 0x0010,            // each line of its block is a paragraph
  DOC_LINE_CENTRED = 0x0200,         // a one-line centred paragraph
  DOC_LINE_UNDERLINED = 0x0400,
  DOC_LINE_ITALIC = 0x0800,
  DOC_LINE_BOLD = 0x1000,
  DOC_LINE_WRITTEN = 0x2000,         // a writer has written the line
  DOC_LINE_LEFT_OBSTACLE = 0x4000,
  DOC_LINE_RIGHT_OBSTACLE = 0x8000,
  DOC_LINE_PICTURE_AFTER = 0x10000,  // a full-width picture follows (an object below)
  DOC_LINE_PICTURE_BEFORE = 0x20000, // a full-width picture precedes (an object above)
  DOC_LINE_UNRELIABLE = 0x40000,     // recognition marked the line unreliable
};

struct KDL_DOC_GRAPHIC {
  KDL_DOC_GRAPHIC* next;
  char* label;  // 'x' field 7
  uint16_t region_id;
  int16_t left, right, top, bottom;
  int16_t kind;  // 'x' field 2
};

struct KDL_DOC_RULE {
  KDL_DOC_RULE* next;
  int16_t x, y;
  int16_t length;
  int16_t width1, width2;
  uint16_t style;       // 1 's' (and others), 2 'd', 3 't'
  uint16_t horizontal;  // 0 for 'V'
  uint16_t marked;
};

struct KDL_DOC_TABLE {
  KDL_DOC_TABLE* next;
  int16_t left, right, top, bottom;
  void* block;  // column boundaries (int32, columns + 1; format analysis); released with the table
  int32_t table_region_id;
  uint16_t words[2];  // column count, row count (format analysis)
  uint16_t block_count;  // int32 entries the block holds
};

// A paragraph hypothesis of a region (format analysis).
struct KDL_PARA_ENTRY;
struct KDL_PARA {
  KDL_PARA* next;            // next hypothesis of the same entry
  KDL_PARA_ENTRY* entry;     // owning entry
  KDL_DOC_LINE* current_line;
  KDL_PPD* descriptor;
  uint16_t ended;
  uint16_t continued;
  int16_t flush_decision, ragged_decision;
};

// The paragraphs of a region that start at one line, in line order.
struct KDL_PARA_ENTRY {
  KDL_PARA_ENTRY* next;
  KDL_DOC_LINE* first_line;
  KDL_PARA* paras;
};

struct KDL_DOC_REGION {
  KDL_DOC_REGION* next;
  char* label;        // 't' field 8 (attribute 16)
  char* begin_text;   // 't' field 6 (attribute 17)
  char* end_text;     // 't' field 7 (attribute 18)
  uint32_t attr_mask; // 't' fields 13 on
  KDL_TEXT_CELL* text;
  KDL_DOC_LINE* first_line;
  KDL_DOC_LINE* last_line;
  KDL_DOC_LINE* first_secondary;  // lines ended after the page end closed the region
  KDL_DOC_LINE* last_secondary;
  KDL_PARA_ENTRY* paragraphs;
  int16_t start_font;
  int16_t current_font;
  KDL_DOC_CHANGE* first_font_change;
  KDL_DOC_CHANGE* last_font_change;
  int16_t start_element;
  KDL_DOC_CHANGE* first_element_change;
  KDL_DOC_CHANGE* last_element_change;
  int16_t least_indent_left;      // -2 none
  int16_t greatest_right;         // -2 none
  int16_t top, bottom;
  int16_t box_top, box_bottom, box_left, box_right;
  KDL_TABSET_LIST* tab_descriptors;
  uint32_t fa_word1, fa_word2, fa_word3;  // kept for format analysis
  int16_t format_word;            // -2 at creation
  int16_t spare;
  int16_t least_line_left;        // -2 none
  int16_t greatest_line_right;    // -2 none
  uint16_t cell_count;
  uint16_t cell_capacity;
  uint16_t origin;                // 2 automatic ('A'), 1 otherwise
  uint16_t defined;               // 1 once its 't' was read
  uint16_t region_id;
  uint16_t order;
  uint16_t t_word1, t_word2;      // cleared by 't'
  uint16_t format_flags;          // 0x02 formatted
  KDL_DOC_TABLE* table;           // table of which the region is a cell
  uint16_t region_kind;           // 1 at creation and line begin
  uint16_t kind_word;
  void* extra;                    // format analysis; released with the region
  int16_t format_value;           // -2 at creation and line begin
  int16_t second_format_value;    // layout pass
  int16_t measures[4];            // -2 at creation; a table cell's position (DOC_CELL_*)
  uint16_t region_flags;          // 0x04 cell, 0x08/0x10 host/automatic kind-1, 0x200 kind 4
  // Format-analysis words of the layout passes.
  int32_t span_bottom, span_top;  // vertical span of the region's group
  int16_t layout_word;            // column of the region in its section
  uint16_t extra_count;           // 8-byte entries of the extra block (its section's columns)
  // Region formatting pass: alignment class (0 unset, 1 flush, 2 ragged,
  // 3 centred, 4 list), the list-region mark and three measures of the
  // session style (left margin, right edge, line spacing; null none).
  int16_t align_class;
  uint16_t list_region;
  KDL_PERMFZ* left_margin;
  KDL_PERMFZ* right_edge;
  KDL_PERMFZ* spacing;
  // 1 once the page-layout pass made its lines relative to it.
  uint16_t lines_laid_out;
};

// A table-cell region's position in its table (0-based, inclusive), kept
// in its four measures by format analysis.
enum { DOC_CELL_C0 = 0, DOC_CELL_C1 = 1, DOC_CELL_R0 = 2, DOC_CELL_R1 = 3 };

enum : uint16_t {
  DOC_REGION_KIND_RECORD = 0x01,  // a 'k' record is written before its content
  DOC_REGION_T_FLAG = 0x02,       // 'k' flag of a zone lettered 'T'
  DOC_REGION_CELL = 0x04,
  DOC_REGION_HOST_K1 = 0x08,
  DOC_REGION_AUTO_K1 = 0x10,
  DOC_REGION_K4 = 0x200,
  DOC_REGION_TO_WRITE = 0x400,    // marked for region output
  DOC_REGION_END = 0x800,         // "[X" after the content of a zone of kind 1
};

// The current page (one instance, doc_page).
struct KDL_DOC_PAGE {
  int16_t page_number;
  uint8_t orientation;  // 'L' or 'P'; 0 when no page has begun
  uint16_t page_kind;
  KDL_DOC_REGION* first_region;
  KDL_DOC_REGION* last_region;
  KDL_DOC_GRAPHIC* first_graphic;
  KDL_DOC_GRAPHIC* last_graphic;
  KDL_DOC_RULE* first_rule;
  KDL_DOC_RULE* last_rule;
  KDL_DOC_TABLE* first_table;
  KDL_DOC_TABLE* last_table;
  uint16_t image_flag;    // 1: the engine had a page image at page begin
  int16_t skew;           // 3810 (level) at page begin; 'g' field 1
  int16_t skew_applied;
  int16_t deskew_angle;
  uint16_t page_mark;     // kept for the writers
  int16_t origin_x, origin_y;
  int16_t width, height;
  int16_t layout_words[4];  // page-layout pass: text left, right, top, bottom (DOC_LAYOUT_*)
  // Format-analysis words.
  int16_t ppd_ids;        // last page-local descriptor id given (-1, -2, ...); 0 at page begin
  uint16_t single_flow;   // page driver
  uint16_t flow_flag;     // 2 when 'p' field 4 is 'F'
  uint16_t page_word;     // 0x0004 single text zone (layout pass)
  // Page-layout pass, tenths of a millimetre.
  int16_t frame_left, frame_right;
  int16_t zone_top, zone_bottom;
  int16_t graphics_left, graphics_right, graphics_top, graphics_bottom;
  int16_t body_top, body_bottom;
  int16_t header_top, footer_bottom;
  uint16_t lines_relative;  // 1 once the page-layout pass made line positions relative to their regions
  uint16_t analysed;        // FA_ANALYSED_*: the page driver's page passes that have run on the page
};
// The page driver runs its page passes once per page: a second analysis
// (the page text after a region-path run) goes on with the regions not yet
// formatted; after a stopped one the page is left as it is.
enum : uint16_t {
  FA_ANALYSED_LINES = 0x1,    // deskew, class merge, line fonts
  FA_ANALYSED_LAYOUT = 0x2,   // clean-up, layout and page-layout passes
  FA_ANALYSED_STOPPED = 0x4,  // a cancel stopped the analysis after its page passes
};

// One analysed page's layout, in the session's list (doc_info.page_layouts);
// doc_page_layouts_free releases the list.
struct KDL_PAGE_LAYOUT {
  int16_t graphics_left, graphics_right, graphics_top, graphics_bottom;  // -1 without graphics
  int16_t frame_left, frame_right;
  int16_t zone_top, zone_bottom;
  uint16_t landscape;         // 1 for orientation 'L'
  uint16_t single_text_zone;  // the page word's bit 0x0004 (0 or 4)
  KDL_PAGE_LAYOUT* next;
};

// doc_record_interpret: the record consumer; builds the current page's
// tree. 0, -2 for 'g', -3 for 'Z'. A malformed record raises error 12 (13
// for a cell array that cannot be had, 17 for a foreign header) with
// err_raise (2, code) and is dropped.
int doc_record_interpret(const KDL_DOC_RECORD* record);
// doc_text_char: one cell {attribute, c} at the end of the current
// region's text; the current line (when it is that region's) grows over
// it. CR, LF, FF, space and TAB are ignored.
void doc_text_char(uint8_t c, uint16_t attribute);
// The tree's region of a region id, listed by a page end or not; null
// when there is none.
const KDL_DOC_REGION* doc_reader_region(int id);
// doc_reader_reset: forgets the current region, line and graphics record,
// clears the page-open and U-open flags, sets the line-begin defaults and
// frees every reader entry (with the regions no page end listed).
void doc_reader_reset(void);
// doc_page_release: doc_page_free on the current page, doc_reader_reset.
void doc_page_release(void);
// doc_page_free: frees the page's tables, regions, rules and graphics and
// the regions only the reader held, clears its lists and values and the
// page-open flag. Nothing for null.
void doc_page_free(KDL_DOC_PAGE* page);
void doc_region_free(KDL_DOC_REGION* region);
void doc_line_free(KDL_DOC_LINE* line);
// Unlinks the region from the page's list and frees it.
void doc_region_unlink_free(KDL_DOC_PAGE* page, KDL_DOC_REGION* region);
// Unlinks the mark from the line's marks and frees it.
void doc_mark_unlink_free(KDL_DOC_LINE* line, KDL_DOC_MARK* mark);
// Frees a paragraph record and, when page-local (id 0 or less), its descriptor.
void doc_para_link_free(KDL_PARA* link);
// Frees the entry's records and the entry; returns the next entry.
KDL_PARA_ENTRY* doc_para_list_free(KDL_PARA_ENTRY* node);
// Frees a tab-descriptor link (and its page-local descriptor).
void doc_tpd_link_free(void* link);
// Frees the session's page-layout records.
void doc_page_layouts_free(void);

// ---------------------------------------------------------------------------
// Record producer
// ---------------------------------------------------------------------------

struct KDL_CLUSTER;
struct KDL_BOX;
struct KDL_LINE;
struct KDL_ESTIMATE;
struct KDL_PIECE;

// What the producer calls of recognition and engine control. Each entry is
// a slot that its owner fills; null entries are not called. line_next is
// the seam the page's words come through.
struct DOC_PRODUCER_CALLS {
  // The line driver: (word out, region in/out) -> 0 word, -3 line end,
  // -5 region complete, -6 stopped, -7 / -8 page ends, others go on.
  int (*line_next)(KDL_CLUSTER** word, int16_t* region);
  void (*clu_forget_output)(KDL_CLUSTER* word);
  void (*clu_destroy)(KDL_CLUSTER* word);
  void (*rec_box_free)(KDL_BOX* box);
  // est_class_at: (kind, estimate, column, out confidence) -> value.
  int32_t (*est_class_at)(int kind, const KDL_ESTIMATE* estimate, int16_t column,
                          uint16_t* confidence);
  // The page's rule pieces: 0 horizontal, 1 vertical.
  KDL_PIECE* (*piece_list)(int direction);
  // Font classes.
  void (*font_classes_finish)(void);
  int (*font_class_exists)(int k);
  const char* (*font_name)(int k);
  int (*font_is_bold)(int k);
  int (*font_is_italic)(int k);
  int (*font_flag_q)(int k);
  int (*font_is_fixed)(int k);
  int (*font_size_value)(int k);
  int (*font_aux_value)(int k);
  int (*font_width_percent)(int k, int deflt);
  int (*font_metric)(int k, int which);  // 1, 2, 3
  // The engine page record: page number and page-kind word.
  int32_t (*page_number)(void);
  int (*page_kind)(void);
};
extern DOC_PRODUCER_CALLS doc_producer_calls;
// The consumer doc_generate installs at every call: doc_record_interpret
// (a test puts a recording consumer here).
extern doc_consumer_fn doc_generate_consumer;

// doc_generate: the producer, once per page: the words of the page into
// records for the consumer. Returns the code that ended the page (-6 when
// stopped, else -6, -7 or -8).
int doc_generate(void);
void doc_stream_reset(void);
int doc_stream_page_reset(void);
void doc_stream_free(void);
void doc_page_open_clear(void);
void doc_stream_free_regions(void);
// doc_stream_region_entry: the document region the producer made for engine
// region handle on the open page (null when the handle received no words or
// its region is not in the tree yet); *finished := the entry's finished word.
KDL_DOC_REGION* doc_stream_region_entry(int handle, uint16_t** finished);

// ---------------------------------------------------------------------------
// Tagged text
// ---------------------------------------------------------------------------

// Output kind under which the tokenizer keeps only 'd' and 't' records.
enum { DOC_KIND_STRUCTURE = 500 };

// doc_tok_feed: one character of tagged text. -2 when it completed a 'g'
// record, -3 a 'Z' record, else 0. A malformed record raises error 12 and
// is dropped up to its closing bracket.
int doc_tok_feed(int c);
void doc_tok_reset(void);
void doc_tok_free(void);

// ---------------------------------------------------------------------------
// Format-analysis session state
// ---------------------------------------------------------------------------

struct KDL_PERMFZ;

// One font of the 64-entry table (47 packed bytes in the original).
struct KDL_FONT_ENTRY {
  char name[21];
  int32_t column_width;  // hundredths of a tenth of a mm per cell; -3 empty
  int16_t line_height;   // -2 unset
  int16_t measure1, measure2, measure3;  // -2 unset
  int16_t pitch;         // cpi; -2 fixed not known, -4 variable
  uint16_t style;        // 1 roman, 2 bold, 3 italic, 4 bold italic; -2 unset
  uint16_t second_style; // 1..4; -2 unset
  uint16_t flags;        // 0x1 used, 0x2 to be written
  uint16_t point_size;
  int32_t width;         // set width, percent
};

enum { FA_FONTS = 64, FA_EMPTY_FONT = -3, FA_MEASURE_LISTS = 8 };

struct KDL_PAGE_LAYOUT;

struct KDL_DOC_INFO {
  char document_name[256];
  KDL_DOC_PAGE* page;
  KDL_FONT_ENTRY fonts[FA_FONTS];
  uint16_t highest_font;
  uint16_t font_base;
  uint16_t descriptor_counter;
  KDL_PPD* ppd_head;
  KDL_PPD* ppd_tail;
  KDL_TPD* tpd_head;
  KDL_TPD* tpd_tail;
  void* relation_head;
  void* relation_tail;
  uint16_t document_flags;  // 0x1 the name came from a 'd' record
  uint16_t scale_flag;
  uint16_t scale_factor;
  uint16_t scale_mode;
  uint16_t header_flag;
  uint16_t page_open;
  uint16_t cfont;
  uint16_t output_kind;     // the session's kind, as out_kind
  uint16_t page_begun;
  KDL_PERMFZ* cfz_bpvsp;
  int16_t pv_primfont;
  int16_t pgwd, pght;
  int16_t pgTopMarg, pgBotMarg, pgLMarg, pgRMarg;
  KDL_PAGE_LAYOUT* page_layouts;
  KDL_PERMFZ* mrnpnbi_lmarg;
  KDL_PERMFZ* mrnpnbi_rmarg;
  uint16_t bi;
  KDL_PERMFZ* bi_lmarg;
  KDL_PERMFZ* bi_rmarg;
  char engine_version[32];
  KDL_PERMFZ* measure_lists[FA_MEASURE_LISTS];
};

extern KDL_DOC_INFO doc_info;
extern KDL_FONT_ENTRY* fa_fonts;  // doc_info.fonts
extern KDL_DOC_PAGE* doc_page;    // the one page record

// Calls up into document output, which installs them (null: not made).
struct FA_OUTPUT_HOOKS {
  void (*reset)(int flag);       // out_reset
  void (*byte_proc_clear)(void); // out_byte_proc := none
  void (*style_read)(int flag);  // style_read
};
void fa_output_hooks_set(const FA_OUTPUT_HOOKS* hooks);

// The two pools, category 32: "white markup" (white entries) and
// "fa miscellaneous" (variable size, every other record).
int fa_pools_create(void);
int fa_pool_misc(void);
int fa_pool_markup(void);
// n zeroed bytes from "fa miscellaneous"; null when none. mem_free releases.
void* fa_alloc(size_t n);
void* fa_markup_alloc(void);
void fa_markup_free(void* white);
// A zeroed copy of at most `max` characters of s (NUL added); null for null.
char* fa_strdup(const char* s, size_t max);

int fa_startup(void);
void fa_end_session(int flag);
void style_model_clear(void);
void fa_state_reset(KDL_DOC_INFO* info);
void doc_page_init(KDL_DOC_PAGE* page);
void fa_font_table_reset(void);

// ---------------------------------------------------------------------------
// Flag-word code lists
// ---------------------------------------------------------------------------

// Bit numbers of a region flag word from list[1] on (at most 9); {0} when none.
void list_set_bits(int* count, int32_t* list, uint32_t flags);
uint32_t bit_code_to_mask(int32_t number);
// Flag codes of a word's flag word from list[1] on (list holds 2001 words).
void list_flag_codes(int* count, int32_t* list, int32_t flags);
int32_t flag_code_to_mask(int32_t code);

// ---------------------------------------------------------------------------
// Format analysis: measures and units
// ---------------------------------------------------------------------------

// One fuzzy measure: running statistics of one kind of position or distance.
struct KDL_PERMFZ {
  KDL_PERMFZ* link;    // next measure of the same session list
  int16_t perm_refs;   // permanent descriptors referencing it; -1 page-local (in no list)
  uint16_t page_refs;  // page-local descriptors referencing it
  uint16_t fztype;     // kind 0..7
  int16_t font;        // font scaling the tolerance; -2 unset
  int16_t mn, mx;      // smallest and largest sample; -2 none yet
  int16_t u;           // kind 5: smallest second value; kind 7: tab-stop type; -2 unset
  int32_t count;
  int32_t xavg;        // sum of the samples
};

enum { FA_MEASURE_KINDS = 8, FA_PPD_SLOTS = 6 };

// Per kind: its session list, its tolerance in quarter units (kinds 1, 2,
// 3 and 7 change with fa_tolerance_*), whether it is vertical.
extern const uint8_t fa_measure_list[FA_MEASURE_KINDS];
extern int16_t fa_tolerance[FA_MEASURE_KINDS];
extern const uint8_t fa_measure_vertical[FA_MEASURE_KINDS];

int16_t fa_mean(const KDL_PERMFZ* m);
int16_t fa_quarters_of(int16_t a, int16_t b);
int16_t fa_to_halves(int16_t a, int16_t b);
int16_t fa_to_quarter_cells(int16_t x, KDL_FONT_ENTRY* font);
int16_t fa_to_half_cells(int16_t x, const KDL_FONT_ENTRY* font);
int16_t fa_quarter_cells_to_len(int16_t q, int font);
int16_t fa_quarter_mul(int16_t a, int16_t b);
int16_t fa_to_points(int16_t x);
int16_t fa_to_quarter_units(int16_t x, const KDL_PERMFZ* m);
int16_t fa_mean_quarters(const KDL_PERMFZ* m);

void fa_tolerance_normal(void);
void fa_tolerance_wide(void);

// A new page-local measure (perm_refs -1, page_refs 0); null without memory.
KDL_PERMFZ* fa_permfz_new(int kind, int font);
// Frees a measure, unlinking it from its list when it is listed.
void fa_permfz_free(KDL_PERMFZ* m);
void fa_permfz_add(int16_t value, KDL_PERMFZ* m);
// 1 when the value fits the measure; never changes it.
int fa_permfz_fits(int16_t value, const KDL_PERMFZ* m);
KDL_PERMFZ* fa_permfz_find(int16_t value, int kind, int font);
KDL_PERMFZ* fa_permfz_get(int16_t value, int kind, int font);
int fa_permfz_similar(const KDL_PERMFZ* a, const KDL_PERMFZ* b);
KDL_PERMFZ* fa_permfz_make_permanent(KDL_PERMFZ* m);
void fa_permfz_merge(KDL_PERMFZ* from, KDL_PERMFZ* into);
void fa_permfz_reset(void);
void fa_interval_of(const KDL_PERMFZ* m, int16_t* low, int16_t* high);
int fa_interval_near(int16_t a, int16_t b, const KDL_PERMFZ* m);

// ---------------------------------------------------------------------------
// Format analysis: paragraph descriptors
// ---------------------------------------------------------------------------

enum { FA_NORMAL = 1, FA_CENTERED = 2, FA_FLUSH = 1, FA_RAGGED = 2 };

struct KDL_PPD {
  KDL_PPD* next;
  KDL_PPD* prev;
  KDL_PERMFZ* ppdfz[FA_PPD_SLOTS];
  uint16_t inst;
  int16_t primfont;
  int16_t mnspbelow;
  int16_t compid;        // page-local -1, -2, ...; permanent 1, 2, ...
  uint16_t type;         // FA_NORMAL, FA_CENTERED
  int16_t jrule;         // -2 undecided, FA_FLUSH, FA_RAGGED
  int16_t underlined, first_super, bullet;
  uint16_t written_marks;
};

void fa_ppd_add_sample(int16_t value, KDL_PPD* ppd, int slot);
void fa_ppd_add_right_end(int16_t v, int16_t w, KDL_PPD* ppd);
void fa_ppd_slot_release(KDL_PPD* ppd, int slot);
void fa_ppd_promote(KDL_PPD* ppd);

void fa_ppd_init(KDL_PPD* ppd, int type);
void fa_ppd_init_local(KDL_PPD* ppd, int type);
KDL_PPD* fa_ppd_new(KDL_DOC_LINE* line, int type);
void fa_ppd_set_font(KDL_PPD* ppd, int font);
void fa_ppd_set_jrule(KDL_PPD* ppd, int jrule);
void fa_ppd_free(KDL_PPD* ppd);
void fa_ppd_unlink_free(KDL_PPD* ppd);
void fa_ppd_list_free(void);
void fa_ppd_merge(KDL_PPD* from, KDL_PPD* into);
void fa_ppd_absorb(KDL_PPD* from, KDL_PPD* into);
int fa_ppd_similar(const KDL_PPD* a, const KDL_PPD* b);
int fa_ppd_similar_same(const KDL_PPD* a, const KDL_PPD* b);
int fa_ppd_covers(const KDL_PPD* a, const KDL_PPD* b);
KDL_PPD* fa_ppd_find_permanent(const KDL_PPD* ppd);
void fa_ppd_unify(KDL_PPD* a, KDL_PPD* b);
KDL_PPD* fa_ppd_alias_root(KDL_PPD* ppd);

KDL_PARA_ENTRY* fa_paragraph_get(KDL_DOC_LINE* line, int type);
void fa_paragraph_end(KDL_PARA* para);
KDL_PARA* fa_paragraph_split(KDL_PARA* para);
void fa_paragraph_extend(KDL_PARA* para);

// ---------------------------------------------------------------------------
// Format analysis: tree navigation and character-cell measures
// ---------------------------------------------------------------------------

// The language's character classes (256 words), which engine control
// points at the loaded pack's table; null: every class is 0. Format
// analysis reads case through fa_is_lower / fa_is_upper only.
extern const uint16_t* fa_char_class_table;
uint16_t fa_char_class(uint8_t c);
// The first character of string engine value `value` (35 the decimal
// separator, 36 the thousands separator), else the fallback.
uint8_t fa_separator(uint32_t value, uint8_t fallback);
bool fa_is_lower(uint8_t c);
bool fa_is_upper(uint8_t c);
bool fa_is_digit(uint8_t c);

KDL_DOC_LINE* fa_first_live(const KDL_DOC_REGION* region);
KDL_DOC_LINE* fa_last_live(const KDL_DOC_REGION* region);
KDL_DOC_LINE* fa_next_live(const KDL_DOC_LINE* line);
KDL_DOC_LINE* fa_prev_live(const KDL_DOC_LINE* line);
KDL_DOC_LINE* fa_first_shown(const KDL_DOC_REGION* region);
KDL_DOC_LINE* fa_last_shown(const KDL_DOC_REGION* region);
KDL_DOC_LINE* fa_next_shown(const KDL_DOC_LINE* line);
KDL_DOC_LINE* fa_prev_shown(const KDL_DOC_LINE* line);

inline bool fa_font_valid(int font) {
  return font >= 0 && font < FA_FONTS && fa_fonts[font].column_width != FA_EMPTY_FONT;
}
int16_t fa_font_at_pos(const KDL_DOC_REGION* region, int16_t position);
int16_t fa_region_id_at_pos(const KDL_DOC_REGION* region, int16_t position);
KDL_DOC_LINE* fa_take_keyed(KDL_DOC_LINE* line, const KDL_DOC_WHITE* white);

int16_t fa_cells_between(int16_t x0, int16_t x1, int at_least_one, int font);
int16_t fa_cells_in_range(const KDL_DOC_LINE* line, int16_t from, int16_t to);
int16_t fa_count_code88(const KDL_DOC_LINE* line, int16_t from, int16_t to);
int16_t fa_line_end_if_joined(const KDL_DOC_LINE* line);

KDL_DOC_WHITE* fa_prev_white(const KDL_DOC_WHITE* white);
KDL_DOC_WHITE* fa_white_after_x(const KDL_DOC_LINE* line, int16_t x);
int fa_words_overlapping(const KDL_DOC_LINE* line, int16_t a, int16_t b);
void fa_word_within(const KDL_DOC_LINE* line, int16_t a, int16_t b, KDL_TEXT_CELL** cell,
                    KDL_DOC_WHITE** white);
int fa_single_char_before(const KDL_DOC_WHITE* white);
int fa_line_ends_hyphen(const KDL_DOC_LINE* line);

int fa_count_lower(const KDL_DOC_LINE* line);
int fa_count_capitals(const KDL_DOC_LINE* line);
int fa_count_capitalised_words(const KDL_DOC_LINE* line);

int fa_cells_match(const KDL_TEXT_CELL* cells, int length, const char* text);
int fa_marker_or_empty(const KDL_TEXT_CELL* cells, int length);
int fa_spacing_regular(const KDL_DOC_LINE* line);
int16_t fa_para_end_decision(const KDL_PARA* para, int default_jrule);
int fa_equal16(int32_t a, int32_t b);

// Gap sort in place; cmp's 16-bit result negative means "out of order".
void fa_sort(void* base, int count, size_t size, int (*cmp)(const void*, const void*));
int fa_cmp_i16(const void* a, const void* b);
int16_t fa_interpolate(int16_t p, int16_t a, int16_t b, int16_t n);

int16_t fa_dominant_font(const KDL_DOC_REGION* region);
int fa_all_regions_formatted(const KDL_DOC_PAGE* page);

// List markers of an item's cells (paragraph decisions).
int fa_item_marker_kind(const KDL_TEXT_CELL* cells, int n);
int fa_bullet_kind(const KDL_TEXT_CELL* cells, int n);
int fa_all_roman(const KDL_TEXT_CELL* cells, int n);
int fa_line_starts_item(const KDL_DOC_LINE* line);

// ---------------------------------------------------------------------------
// Format analysis: table cell grid
// ---------------------------------------------------------------------------

// The four emitters of one output kind's table structure. Cells of a row
// come as column-count groups of four border flags (top, left, bottom,
// right; 1 drawn, 0 inside a merged cell).
struct FA_TABLE_EMITTERS {
  void (*begin)(int32_t table_id, int columns, int rows, int zero, const int32_t* extents,
                int16_t top, int16_t left, int16_t right, int16_t bottom);
  void (*row)(int zero, int columns, const int16_t* cells);
  void (*cell)(int32_t table_id, int column, int span, int rows, int flag, int a, int b, int c);
  void (*end)(void);
};

// The emitters by output kind, which the writers of kinds 1 and 2 fill;
// the other entries stay empty.
extern FA_TABLE_EMITTERS fa_table_emitters_by_kind[3];
// The slots fa_table_begin fills from that table for kinds 1 and 2.
extern FA_TABLE_EMITTERS fa_table_slots;

// Called by the writers of kinds 1 and 2 for each table-cell region in
// page order: begin for the first region of a table, cells before the
// region's text, end after it (last: the next region is none or of
// another table). A table whose grid is unusable (no column list, counts
// of 0, a cell outside the grid) writes no structure at all.
void fa_table_begin(const KDL_DOC_REGION* region);
void fa_table_cells(const KDL_DOC_REGION* region);
void fa_table_end(const KDL_DOC_REGION* region, int last);

// ---------------------------------------------------------------------------
// Format analysis: the page driver and its first passes
// ---------------------------------------------------------------------------

// The page-layout pass's text area in the page's layout words.
enum {
  DOC_LAYOUT_TEXT_LEFT = 0,
  DOC_LAYOUT_TEXT_RIGHT = 1,
  DOC_LAYOUT_TEXT_TOP = 2,
  DOC_LAYOUT_TEXT_BOTTOM = 3
};

// The passes the driver runs, in its order; a null entry is skipped (the
// later passes are filled by their owners).
struct FA_PAGE_PASSES {
  void (*deskew)(KDL_DOC_PAGE* page);            // fa_deskew_page
  void (*merge_classes)(KDL_DOC_PAGE* page);     // fa_font_changes_merge_classes
  void (*line_fonts)(KDL_DOC_REGION* region);    // fa_line_fonts
  void (*cleanup)(KDL_DOC_PAGE* page, int full); // fa_page_cleanup
  void (*layout)(KDL_DOC_PAGE* page);            // fa_layout_pass
  void (*page_layout)(KDL_DOC_PAGE* page);       // fa_page_layout
  void (*format_region)(KDL_DOC_REGION* region); // fa_format_region
  void (*one_line_rows)(KDL_DOC_REGION* region); // fa_one_line_rows
  void (*rel_to_session)(KDL_DOC_REGION* region);// fa_rel_to_session
};
extern FA_PAGE_PASSES fa_page_passes;
// The last region the driver formatted (none at the start of its region steps).
extern KDL_DOC_REGION* fa_last_formatted_region;
// Seams filled by their owners (null: not made). The tab-set list's last
// line; whether two fonts are of different font classes (0 one class).
extern KDL_DOC_LINE* (*fa_tabset_last_line)(const KDL_TABSET_LIST* list);
extern int (*fa_font_classes_differ)(int a, int b);
// Called with the tree after every step of the driver (tools, tests).
extern void (*fa_step_hook)(const KDL_DOC_PAGE* page, const char* step);

// The analysis of one page (full: the page-level clean-up and layout too).
// Returns early when bit 0x8 of the state word is set at one of its checks.
void fa_analyse_page(KDL_DOC_PAGE* page, int full);
int16_t fa_para_decision(const KDL_PARA* para);

int16_t fa_shear_x(int32_t c, int16_t x, int16_t y);
void fa_deskew_page(KDL_DOC_PAGE* page);
void fa_deskew_region(int32_t c, KDL_DOC_REGION* region);
void fa_deskew_line(int32_t c, KDL_DOC_LINE* line);
void fa_deskew_rule(int32_t c, KDL_DOC_RULE* rule);
uint16_t fa_font_run_length(int16_t from, int16_t last, int16_t font, const KDL_DOC_CHANGE* e);
void fa_line_fonts(KDL_DOC_REGION* region);

void fa_font_change_delete(KDL_DOC_REGION* region, KDL_DOC_CHANGE** cursor);
int fa_pos_outside_line(const KDL_DOC_LINE* line, int16_t pos);
int fa_pos_to_next_line(KDL_DOC_LINE** line, int16_t* pos);
void fa_font_changes_merge_classes(KDL_DOC_PAGE* page);
void fa_font_changes_clean(KDL_DOC_PAGE* page);

// The clean-up of a recognised page (full is not consulted).
void fa_page_cleanup(KDL_DOC_PAGE* page, int full);
// Frees every region without text or without a live line.
void fa_drop_empty_regions(KDL_DOC_PAGE* page);
// 1 for the characters specks and strokes are read as, else 0.
int fa_is_lookalike(int c);
// 1 when the cell holds an object or the line marks it 'Q'.
int fa_cell_object_or_q(const KDL_DOC_LINE* line, int16_t position);

// ---------------------------------------------------------------------------
// Dump
// ---------------------------------------------------------------------------

typedef void (*doc_dump_sink)(void* ctx, const char* text, size_t n);
// The page as indented text: page, regions with their lines, text,
// whites, marks and paragraph hypotheses with their descriptors and
// measures, graphics, rules, tables, then the session's permanent
// descriptors and the fonts in the table.
void doc_tree_dump(const KDL_DOC_PAGE* page, doc_dump_sink sink, void* ctx);
