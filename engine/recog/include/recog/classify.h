// classify.h: the prototype classifier.
//
//   records:   CLS_FEATURES, CLS_MATCH, CLS_LINE_SIZE
//   features:  cls_feature_grid, cls_pack_cells
//   search:    cls_search_set, cls_features_and_search, cls_match_free
//   scores:    cls_match_score, cls_search_slack
//   entries:   cls_classify_char, cls_classify_char_pieces
//   seams:     cls_line_size (the line's size statistics)
//   tables:    cls_italic_threshold
//
// A box's fragments become a 144-bit vector on a 12 by 12 grid; the loaded
// language's prototype sets are searched best leaf first through their
// decision trees, distances become scores from 0 to 5000, and each class
// that survives is offered to the box's guess list with the alternatives
// its attributes ask for.
#pragma once
#include <cstdint>

struct KDL_BOX;
struct KDL_CLUSTER;
struct KDL_COMB;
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
