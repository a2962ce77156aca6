// classify.h: the prototype classifier.
//
//   records:   CLS_FEATURES, CLS_MATCH, CLS_LINE_SIZE
//   features:  cls_feature_grid, cls_pack_cells
//   search:    cls_prep_rule, cls_search_set, cls_features_and_search,
//              cls_match_free
//   scores:    cls_match_score, cls_search_slack
//   entries:   cls_classify_char, cls_classify_char_pieces
//   seams:     cls_line_size (the line's size statistics)
//   tables:    cls_italic_threshold, cls_italic_values
//   accents:   cls_accent_inputs, cls_accent_net_create, cls_accent_net_free,
//              cls_accent_net, cls_accent_run, cls_accent_apply,
//              cls_accent_score, cls_classify_accent
//
// A box's fragments become a 144-bit vector on a 12 by 12 grid; the loaded
// language's prototype sets are searched best leaf first through their
// decision trees, distances become scores from 0 to 5000, and each class
// that survives is offered to the box's guess list with the alternatives
// its attributes ask for. A small built-in network then tells e grave,
// i acute and i diaeresis apart.
#pragma once
#include <cstdint>

struct KDL_BOX;
struct KDL_CLUSTER;
struct KDL_COMB;
struct KDL_NET;
struct KDL_PROTOTYPE;

struct CLS_FEATURES {
  uint16_t vec[9];        // word 3b + c: rows 4b..4b+3, columns 4c..4c+3
  uint8_t bytes[18];      // the vector as stored, each word big-endian
  uint8_t cells[144];     // 1 for a set cell, row by row
  uint8_t aspect;         // 128 w / h', at most 255
  uint8_t small;          // h' <= 11
  int16_t slant;          // 22 upright
  uint8_t black;          // set cells
  uint8_t black_list[144];
};

struct CLS_MATCH {
  CLS_MATCH* next;
  const KDL_PROTOTYPE* proto;
  uint16_t code;          // the class code as stored
  int32_t score;
  int32_t distance;
};

// The typical height H and the second size measure W of a cluster's
// line; the size statistics install it. Returns 0 when the cluster has no
// line (or none is known), else 1.
struct CLS_LINE_SIZE {
  int height, width;
};
extern int (*cls_line_size)(const KDL_CLUSTER* cluster, CLS_LINE_SIZE* out);

// What a box's line asks of its classification: thickening and reduction
// of the raster, small text (the set searched first) and the rise of the
// search level. The search and the pack builder both take it from here.
struct CLS_PREP {
  int thicken, reduce;
  int small_text;  // small text holds (set 1 first, then 0 and 2)
  int mark_small;  // the feature record's small-text flag is set
  int level_rise;
};
// line: the cluster's line size, null when it has none; box_height in
// pixels; attr2 and attr7 the region's attributes 2 and 7; mode the
// recognition mode. The page's y resolution gives the 11-point height.
CLS_PREP cls_prep_rule(const CLS_LINE_SIZE* line, int box_height, int32_t attr2, int32_t attr7, int mode);

// cls_feature_grid: fills f from the box's fragments (thicken and reduce
// prepare a raster first). 0 when the box cannot be classified (too
// elongated, nothing set, no memory for a raster), else 1.
int cls_feature_grid(const KDL_BOX* box, CLS_FEATURES* f, int thicken, int reduce);
// The vector, stored bytes and black list from f->cells.
void cls_pack_cells(CLS_FEATURES* f);

// The score of distance d against threshold t at a level's slack.
int cls_match_score(int d, int t, int slack);
// The slack a level adds to thresholds (levels above 5 as 5).
int cls_search_slack(int level);

// Searches one set at a level; matches are added to *list (unsorted), the
// best score so far kept in *best. H is the line height (0: no line) and w
// the box width, for the hyphen rule.
void cls_search_set(int set, int level, const CLS_FEATURES* f, int box_width, int line_h,
                    CLS_MATCH** list, int* best);
// cls_features_and_search: the feature record of the box and its sorted,
// filtered match list (owned by the caller: cls_match_free). The best
// score, or 0.
int cls_features_and_search(const KDL_BOX* box, CLS_MATCH** list, const KDL_CLUSTER* cluster,
                            int level, CLS_FEATURES* f);
void cls_match_free(CLS_MATCH* list);

// cls_classify_char: classifies the box at a level (0..2); reason := 0, 1
// (take in the next fragment) or 2 (merge with the box before). The best
// score offered, 0 when none.
int cls_classify_char(KDL_BOX* box, const KDL_CLUSTER* cluster, int level, int ignored,
                      int* reason);
// The same for a box without a fragment list: `pieces` stands in for it.
int cls_classify_char_pieces(KDL_BOX* box, const KDL_CLUSTER* cluster, int level, int ignored,
                             KDL_COMB* pieces, int* reason);

// The italic threshold of an adjusted class (0..383); 127 no decision.
int cls_italic_threshold(int cls);
// The thresholds themselves (classify_italic_values.cpp, written by
// mkpack -g from the training faces' slants).
extern const int16_t cls_italic_values[384];

// ---- accents ----

// The accent network: 81 inputs (a 9 by 9 grid), 10 hidden units and 6
// outputs, one per decision.
enum { CLS_ACCENT_INPUTS = 81, CLS_ACCENT_HIDDEN = 10, CLS_ACCENT_OUTPUTS = 6 };
enum { CLS_ACCENT_SCALE0 = 502, CLS_ACCENT_SCALE1 = 1552 };
// Its program data (classify_accent_values.cpp, written by mkpack -g).
struct CLS_ACCENT_VALUES {
  int8_t bias0[CLS_ACCENT_HIDDEN];
  int8_t weight0[CLS_ACCENT_HIDDEN * CLS_ACCENT_INPUTS];  // hidden unit by hidden unit
  int8_t bias1[CLS_ACCENT_OUTPUTS];
  int8_t weight1[CLS_ACCENT_OUTPUTS * CLS_ACCENT_HIDDEN];
};
extern const CLS_ACCENT_VALUES cls_accent_values;
// The code each output decides (0: no accent decided).
extern const uint8_t cls_accent_codes[CLS_ACCENT_OUTPUTS];

// The network's inputs for a box: its raster straightened when it leans,
// cropped to its ink, and spread over 9 by 9 cells, each black pixels x
// 512 / pixels, scaled so the largest is 512. 1, or 0 when the box has no
// ink or no raster could be had.
int cls_accent_inputs(const KDL_BOX* box, int32_t inputs[CLS_ACCENT_INPUTS]);
// Builds the network over the program data, once; 0, or -130.
int cls_accent_net_create(void);
// Releases it (the language release's step); a later decision builds it again.
void cls_accent_net_free(void);
// The network's outputs for the box's inputs; the decided output (the
// largest, the first on ties), or -1 when nothing was drawn or no network.
int cls_accent_run(const KDL_BOX* box, int32_t outputs[CLS_ACCENT_OUTPUTS]);
// The network when it is built, else null.
const KDL_NET* cls_accent_net(void);
// The decision of outputs out on the box's candidates: the largest output
// (the first on ties) decides; the codes 185 and 187, and the first
// candidate's own letter, change nothing. Otherwise every one-character
// candidate's score becomes the mean of its score and the score of its
// letter's output (15 less for a capital) and the decided letter, when no
// candidate has it, is added with its capital 15 below; the list is sorted
// again.
void cls_accent_apply(KDL_BOX* box, const int32_t out[CLS_ACCENT_OUTPUTS]);
// An output (-499..499) as a score: 2.5 (v + 500) below 0, 1250 + 7.5 v above.
int cls_accent_score(int32_t v);
// cls_classify_accent: decides the accent of a box read as one of e grave,
// i acute, i diaeresis or their capitals, rescoring its one-character
// candidates and adding the decided letter. 0, or -130 when the network
// cannot be built.
int cls_classify_accent(KDL_BOX* box);
