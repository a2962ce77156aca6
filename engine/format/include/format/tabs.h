// tabs.h: tab stops of format analysis: line spans with the value test and
// the stop evaluation, white classification, tab paragraph descriptors, tab
// sets and the region tab-stop pass.
//
//   records:   KDL_TABSTOP, KDL_TPD, KDL_TABSET_STOP, KDL_TABSET,
//              KDL_TABSET_LIST (KDL_LINE_SPAN, the span cursor, is in format.h)
//   spans:     fa_line_span, fa_value_span, fa_span_misfit, fa_stop_misfit,
//              fa_stop_centre_fit, fa_stop_decimal_fit, fa_spans_reach_right,
//              fa_stop_evaluate_as, fa_stop_evaluate
//   whites:    fa_item_text_pass, fa_whites_classify, fa_not_comma_at
//   descriptors: fa_tpd_init, fa_tpd_init_local, fa_tabstop_init,
//              fa_tpd_new_local, fa_tpd_destroy, fa_tpd_unlink_destroy,
//              fa_tpd_list_free, fa_tpd_match, fa_tpd_same,
//              fa_tpd_find_permanent, fa_tpd_merge, fa_tpd_merge_destroy,
//              fa_tpd_alias_root; measures (fa_measure.cpp):
//              fa_tpd_add_spacing, fa_tpd_spacing_release,
//              fa_tabstop_measure_new, fa_tabstop_measure_release,
//              fa_tpd_promote
//   tab sets:  fa_tabset_store, fa_tabset_free, fa_tabset_remove,
//              fa_tabset_list_free, fa_at_tab_stop, fa_lines_left,
//              fa_lines_right, fa_tabsets_give_tpd, fa_tabsets_to_region,
//              fa_tabsets_complete, fa_tabset_subset, fa_tabset_extend,
//              fa_tabsets_retype, fa_tabsets_drop_unplaced,
//              fa_region_tab_pass, fa_tabset_list_last_line
//   slots:     FA_TAB_CALLS, fa_tab_calls (range building, the structure
//              pass, relations, the review, settling, column whites)
#pragma once
#include <format/format.h>

#include <cstdint>

enum { FA_TAB_STOPS = 24, FA_TABSETS = 60 };
enum { FA_TAB_LEFT = 1, FA_TAB_RIGHT = 2, FA_TAB_DECIMAL = 3, FA_TAB_CENTRE = 4 };

// ---- tab paragraph descriptors ----

struct KDL_TABSTOP {
  KDL_PERMFZ* measure;  // kind 7, u = the type; null without position
  int16_t tstype;       // FA_TAB_*; -2 not known
  int16_t tsmxtancur, tsmxtacur, dtsmxccncur, dtsmxcccur, dtsmxrtncur, dtsmxrtcur;
  int16_t maxbetweencur[8];
  int16_t maxbetweenncur[8];
  int16_t maxnextcol;
  int16_t lfcol, rtcol;
  uint8_t leader[2];
};

struct KDL_TPD {
  KDL_TPD* next;
  KDL_TPD* prev;
  void* relation;       // the relation the style writer last wrote it under
  KDL_PERMFZ* ivspfz;   // line spacing, kind 0
  KDL_TABSTOP* stops[FA_TAB_STOPS];
  int16_t compid;       // page-local -1, -2, ...; permanent 1, 2, ...
  uint16_t inst;
  int16_t primfont;
  uint16_t count;
  int16_t underlined, first_super, bullet;
  uint16_t marks;
};

void fa_tpd_init(KDL_TPD* tpd);
void fa_tpd_init_local(KDL_TPD* tpd);
void fa_tabstop_init(KDL_TABSTOP* stop);
// A zeroed page-local descriptor with inst 1 and the font; null without memory.
KDL_TPD* fa_tpd_new_local(int font);
// Releases the measures, frees the stops and the descriptor.
void fa_tpd_destroy(KDL_TPD* tpd);
void fa_tpd_unlink_destroy(KDL_TPD* tpd);
// The session list with its stops; the measures stay (fa_permfz_reset).
void fa_tpd_list_free(void);
int fa_tpd_match(const KDL_TPD* a, const KDL_TPD* b);
int fa_tpd_same(const KDL_TPD* a, const KDL_TPD* b);
KDL_TPD* fa_tpd_find_permanent(const KDL_TPD* tpd);
void fa_tpd_merge(KDL_TPD* from, KDL_TPD* into);
void fa_tpd_merge_destroy(KDL_TPD* from, KDL_TPD* into);
// The matching descriptor of t's relation with the most uses, or null.
KDL_TPD* fa_tpd_alias_root(KDL_TPD* t);

void fa_tpd_add_spacing(int16_t value, KDL_TPD* tpd);
void fa_tpd_spacing_release(KDL_TPD* tpd);
void fa_tabstop_measure_new(int16_t value, KDL_TPD* tpd, int stop, int type);
void fa_tabstop_measure_release(KDL_TPD* tpd, int stop);
void fa_tpd_promote(KDL_TPD* tpd);

// ---- tab sets ----

struct KDL_TABSET_STOP {
  int16_t left, right;  // the column's extent
  int16_t align_x;      // a decimal stop's separator position; -2 unset
  int16_t centre_x;     // -2 unset
  uint16_t flags;       // of the white before the column (0x10: tab white)
  uint8_t leader[2];
  int16_t type;         // FA_TAB_*
  int16_t misfit;       // 0 perfect .. 101 no fit
};

struct KDL_TABSET {
  KDL_DOC_LINE* first;
  KDL_DOC_LINE* last;
  int16_t left, right;  // text limits over the lines
  KDL_TPD* descriptor;  // page-local descriptors are owned
  KDL_TABSET_STOP stops[FA_TAB_STOPS];
  uint16_t count;
  uint16_t flags;       // 0x1 split or rewritten: the review leaves it
};

struct KDL_TABSET_LIST {
  void* relations;      // the region's relations
  int32_t count;
  KDL_TABSET* sets[FA_TABSETS];
};

// A copy of set inserted in line order; null when the list is full.
KDL_TABSET* fa_tabset_store(const KDL_TABSET* set, KDL_TABSET_LIST* list);
// A tab set and its page-local descriptor.
void fa_tabset_free(KDL_TABSET* set);
void fa_tabset_remove(KDL_TABSET_LIST* list, int index);
// Every tab set of the list, then the list.
void fa_tabset_list_free(KDL_TABSET_LIST* list);
// The last line of the list's last tab set (null for an empty list).
KDL_DOC_LINE* fa_tabset_list_last_line(const KDL_TABSET_LIST* list);

// 1 when the word after white (or the line's first word) stands at a stop
// of set; *index is that stop (the stop count when none).
int fa_at_tab_stop(const KDL_DOC_WHITE* white, KDL_DOC_LINE* line, const KDL_TABSET* set, int* index);
// The x a stop aligns its text to: right edge, decimal separator, centre
// (each falling back when unset), else left edge.
int16_t fa_stop_x(const KDL_TABSET_STOP& stop);
int16_t fa_lines_left(const KDL_DOC_LINE* line, int last_number);
int16_t fa_lines_right(const KDL_DOC_LINE* line, int last_number);

void fa_tabsets_give_tpd(KDL_TABSET_LIST* list);
void fa_tabsets_to_region(KDL_TABSET_LIST* list, KDL_DOC_REGION* region);
int fa_tabset_subset(const KDL_TABSET* a, const KDL_TABSET* b);
void fa_tabset_extend(const KDL_TABSET* a, KDL_TABSET* b);
void fa_tabsets_complete(KDL_TABSET_LIST* list);
void fa_tabsets_retype(KDL_TABSET_LIST* list);
void fa_tabsets_drop_unplaced(KDL_TABSET_LIST* list);
void fa_region_tab_pass(KDL_DOC_REGION* region);

// Line ranges, the structure pass, relations, the review, settling and the
// column whites belong to the table analysis; a null entry is skipped.
struct KDL_RANGE;
struct FA_TAB_CALLS {
  // fa_range_build (line, range, 1): a range from line; 0 when none. *last
  // gets the range's last line.
  int (*range_build)(KDL_DOC_LINE* line, KDL_RANGE** range, KDL_DOC_LINE** last);
  void (*range_free)(KDL_RANGE* range);                           // fa_range_free
  void (*structure_pass)(KDL_RANGE* range, KDL_TABSET_LIST* out);  // fa_structure_pass
  void (*rel_build)(KDL_TABSET_LIST* list);                       // fa_rel_build
  void (*rel_unify_rows)(KDL_TABSET_LIST* list);                  // fa_rel_unify_rows
  void (*review)(KDL_TABSET_LIST* list);                          // fa_tabsets_review
  void (*settle)(KDL_TABSET_LIST* list);                          // fa_tabsets_settle
  void (*column_whites)(KDL_DOC_REGION* region);                  // fa_column_whites
};
extern FA_TAB_CALLS fa_tab_calls;

// ---- spans and stops ----

void fa_line_span(const KDL_TABSET_STOP* interval, KDL_DOC_LINE* line, KDL_LINE_SPAN* cursor);
int16_t fa_value_span(const KDL_LINE_SPAN* cursor, int* value, int* separator);
int16_t fa_span_misfit(const KDL_LINE_SPAN* cursor);
int16_t fa_stop_misfit(KDL_DOC_LINE* first, int last_number);
int fa_stop_centre_fit(KDL_TABSET_STOP* stop, KDL_DOC_LINE* first, int last_number);
int fa_stop_decimal_fit(KDL_TABSET_STOP* stop, KDL_DOC_LINE* first, int last_number);
int fa_spans_reach_right(KDL_DOC_LINE* first, int last_number);
void fa_stop_evaluate_as(KDL_TABSET_STOP* stop, KDL_DOC_LINE* first, int type, int last_number);
void fa_stop_evaluate(KDL_TABSET_STOP* stop, KDL_DOC_LINE* first, int last_number);

// ---- whites ----

enum : uint16_t {
  FA_WHITE_VALUE_AFTER = 0x0001,
  FA_WHITE_MARKER_AFTER = 0x0002,
  FA_WHITE_VALUE_BEFORE = 0x0004,
  FA_WHITE_MARKER_BEFORE = 0x0008,
  FA_WHITE_TAB = 0x0010,
  FA_WHITE_WIDE = 0x0020,
  FA_WHITE_VERY_WIDE = 0x0040,
  FA_WHITE_RULED = 0x0080,
  FA_WHITE_COLUMN = 0x0100,
};
enum : uint32_t { FA_LINE_FIRST_VALUE = 0x0001, FA_LINE_FIRST_MARKER = 0x0002 };

void fa_item_text_pass(KDL_DOC_REGION* region);
void fa_whites_classify(KDL_DOC_REGION* region);
int fa_not_comma_at(int pos, const KDL_DOC_LINE* line);
