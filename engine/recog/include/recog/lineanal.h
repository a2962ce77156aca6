// lineanal.h: line analysis, once over each line the line driver takes.
//
//   state:      LINE_ANALYSIS_STATE, line_analysis_state, line_analysis_init
//   entry:      line_analyse
//   quotes:     line_quote_chars, line_fix_quotes, line_fuse_pair
//   underlines: line_find_underline, line_mark_underline, line_underline_ref
//   rules:      line_rule_row_at, line_rule_is_border, line_rule_at_frame,
//               line_rule_near_edge
//   hyphens:    line_end_hyphen
//   gaps:       line_rules_in_gaps, line_fill_gap
//
// What only the whole line shows: which quotes open and which close, where
// two characters make one, which words a rule piece underlines, whether a
// hyphen at the line's end is a soft one, and where rule pieces run
// through the gaps between words, which then get words of underscores.
#pragma once
#include <cstdint>

struct KDL_BOX;
struct KDL_CLUSTER;
struct KDL_LINE;
struct KDL_PIECE;

struct LINE_ANALYSIS_STATE {
  int16_t band_left;   // the band used when a region's box cannot be read
  int16_t band_right;  // the page width in pixels
};
extern LINE_ANALYSIS_STATE line_analysis_state;

// Recognition reset: the default band from the page width.
void line_analysis_init(void);
// The line driver's call for each line it takes, before its words go out.
void line_analyse(KDL_LINE* line);

// The four quote characters: opening single, closing single, opening
// double, closing double (engine values 31 to 34; a value not set, or set
// to an empty string, takes the loaded language's default).
void line_quote_chars(uint8_t out[4]);
// Quotes and pairs of one word; w the typical width, near the widest gap
// across which two boxes' characters fuse.
void line_fix_quotes(KDL_CLUSTER* word, int w, int near);
// The code that the pair (a, b) makes, 0 when none.
uint8_t line_fuse_pair(uint8_t a, uint8_t b, const uint8_t quotes[4]);

void line_find_underline(KDL_CLUSTER* word);
void line_mark_underline(KDL_CLUSTER* word, KDL_PIECE* rule);
// The 32-bit reference that a word's underline link holds for a rule
// piece: its number in the page's horizontal list counted from the oldest
// piece (a 64-bit build cannot keep the piece's address in the word);
// 0 for a piece not in the list.
uint32_t line_underline_ref(const KDL_PIECE* rule);

// The rule's row at column x, linear between its end points; the first
// end's row when both ends share a column.
int line_rule_row_at(const KDL_PIECE* rule, int x);
// 1 when the rule is a border of the region rather than an underline of
// the line's words in it.
int line_rule_is_border(const KDL_PIECE* rule, const KDL_LINE* line, int region);
int line_rule_at_frame(const KDL_PIECE* rule, int region);
int line_rule_near_edge(const KDL_PIECE* rule, const KDL_LINE* line, int region);

void line_end_hyphen(KDL_LINE* line);

void line_rules_in_gaps(KDL_LINE* line);
// A word of "_" boxes over the rule between prev and next (either may be
// null); mode 0 boxes by width, 32 one leader box. The new word, or null.
KDL_CLUSTER* line_fill_gap(KDL_PIECE* rule, KDL_CLUSTER* prev, KDL_CLUSTER* next, int mode);
