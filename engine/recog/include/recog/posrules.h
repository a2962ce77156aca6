// posrules.h: reference bands and position rules.
//
//   records:   KDL_POS_BAND, KDL_BAND_TABLE, KDL_WORD_REFS, band numbers
//              POS_BAND_*, KDL_RULE_HOOKS, word_rule_hooks
//   classes:   word_text_class, word_effective_top
//   bands:     word_refs, word_refs_record, word_band_collect,
//              word_band_settle, word_band_finish, word_band_shift
//   rules:     word_gap_rules, word_gap_analysis, word_position_rules,
//              word_position_rules_partial, word_rules_settle,
//              word_attach_marks, word_drop_cap_prune, word_rule_threshold
//
// Many characters differ mainly by where they stand between the lines of
// the text (o and O, p and P, comma and apostrophe). The bands are, for
// one word, the rows where the tops and bottoms of each position class are
// expected; the rules lower or remove the candidates of a box whose class
// does not fit its place in them.
#pragma once
#include <cstdint>

struct KDL_BOX;
struct KDL_CLUSTER;
struct KDL_GUESS;

// One measured group of rows.
struct KDL_POS_BAND {
  int16_t mid;          // (low + high) / 2 once finished
  int16_t low;          // smallest sample row; 32767 at the start
  int16_t high;         // largest sample row
  int16_t band_top;     // first row of the acceptance band
  int16_t band_bottom;  // last row of the acceptance band; 32767 at the start
  int16_t tolerance;    // distance over which a score falls to 0; 1 at the start
  int16_t height;       // largest sample height (band 5: smallest, from 32767)
  uint16_t count;
  uint16_t reject;      // non-zero: every candidate of this class is rejected
};

enum {
  POS_BAND_TOPS = 0,     // effective tops of all counted boxes
  POS_BAND_TALL = 1,     // tops of top class 0x0200
  POS_BAND_XHEIGHT = 2,  // tops of top class 0x0400
  POS_BAND_BASE = 3,     // bottoms of bottom class 0x1000
  POS_BAND_DESC = 4,     // bottoms of bottom class 0x2000
  POS_BAND_BOTTOMS = 5,  // bottoms of all counted boxes
  POS_BAND_MARKED = 6,   // tops of boxes whose first candidate is a letter or digit
  POS_BANDS = 7,
};

struct KDL_BAND_TABLE {
  KDL_POS_BAND bands[POS_BANDS];
};

// The rough references of a word.
struct KDL_WORD_REFS {
  int32_t top, bottom, tolerance;
  uint16_t usable;
};

// Box flags the rules use (the candidate states are in guess.h).
enum : uint32_t {
  BOX_RULES_FREE = 0x800,      // left alone by the rules
  BOX_NO_CANDIDATES = 0x8000,  // lost every candidate to the rules
  BOX_DISPLACED = 0x10000,     // a candidate stands displaced
  BOX_RULED = 0x20000,
};

// Calls into line placement and cluster merging (clu_merge_into). Null:
// that part is not there (no word is placed; no marks are attached).
struct KDL_RULE_HOOKS {
  int (*line_place)(KDL_CLUSTER** slot, int mode);
  void (*clu_merge_into)(KDL_CLUSTER** a, KDL_CLUSTER** b);
};
extern KDL_RULE_HOOKS word_rule_hooks;

// ---- classes ----

// The position class of a candidate text in a box (top bits 0x0E00,
// bottom bits 0x7000; a single character keeps its whole class word).
uint16_t word_text_class(const KDL_BOX* box, const uint8_t* text);
// The box's top as the text sees it (stacked boxes: the main part's).
int16_t word_effective_top(const KDL_BOX* box, const uint8_t* text);

// ---- bands ----

// 0, 1 or 2, with the top and bottom references.
int word_refs(const KDL_CLUSTER* w, int32_t* top, int32_t* bottom);
// The same as a record.
KDL_WORD_REFS word_refs_record(const KDL_CLUSTER* w);
// Fills the table from the cluster's boxes (own = 1 allows reject marks);
// 1 when the tops and the bottoms both gave usable bands.
int word_band_collect(KDL_CLUSTER* w, int own, KDL_BAND_TABLE* table);
int word_band_settle(uint16_t mask, int own, KDL_BAND_TABLE* table);
void word_band_finish(KDL_BAND_TABLE* table);
// Widens a borrowed table by the centre distance.
void word_band_shift(KDL_BAND_TABLE* table, int32_t centre_distance);

// ---- rules ----

// 600, 500, 450 for modes (kinds) 0, 1, 2.
int word_rule_threshold(int mode);
// The step of the cluster step table (rows 1 and 6).
int word_gap_rules(KDL_CLUSTER** slot, int mode);
// The rules on a separate chain of boxes (fewer than 10), with the bands
// measured on the cluster's own boxes. The scale is not used.
int word_gap_analysis(KDL_CLUSTER* w, KDL_BOX* first, int kind, int scale = 0);
void word_position_rules(KDL_CLUSTER* w, KDL_BOX* first, int threshold, const KDL_BAND_TABLE* table);
void word_position_rules_partial(KDL_CLUSTER* w, int threshold, const KDL_BAND_TABLE* table);
// Settles the removed candidates (a chain) back into the box, or frees them.
void word_rules_settle(KDL_GUESS** removed, KDL_BOX* box, int threshold);
void word_attach_marks(KDL_CLUSTER** slot);
void word_drop_cap_prune(KDL_CLUSTER* w);
