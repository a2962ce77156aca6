// shape.h: shape rules for I, l, 1, i and for period and comma.
//
//   rules:     word_rules_ili, word_rules_punct, word_rules_ili_init,
//              word_rules_punct_init
//   shapes:    KDL_ILI_SHAPE, word_ili_shape, word_ili_strings,
//              word_punct_shape_ratio
//   helpers:   KDL_FRACTION, rec_gcd, rec_ratio_reduce, rec_median_select
//
// The classifier often cannot tell a vertical bar apart, nor a period
// from a comma. These rules look at the box's own pixels and reorder its
// candidates: the first fits the stem and looks for serifs or flags at
// its four corners, the second compares a one-piece mark's height with
// its stroke width.
#pragma once
#include <cstdint>

struct KDL_BOX;

// A fraction, numerator over a positive denominator. 64-bit: the stem fit
// of a tall box needs more than 32 bits.
struct KDL_FRACTION {
  int64_t num, den;
};

// What the shape analysis found: the stem lines and the four corner
// protrusions, and the corner index (TL x 8 + TR x 4 + BL x 2 + BR; -1
// when the box gets no shape string).
struct KDL_ILI_SHAPE {
  int stem;                  // 1 when a stem was fitted
  KDL_FRACTION slope;        // columns per row
  KDL_FRACTION left, right;  // columns of the two lines at row 0
  int32_t protrusion[4];     // TL, TR, BL, BR
  int index;
};

// The shape strings by corner index (16 entries; "" demotes nothing).
extern const char* const word_ili_strings[16];

// Applies the I/l/1/i rule; the box's best score afterwards (0 without
// candidates).
uint16_t word_rules_ili(KDL_BOX* box);
// Applies the punctuation rule; the box's best score afterwards.
uint16_t word_rules_punct(KDL_BOX* box);
// Per-page set-ups; nothing to do.
void word_rules_ili_init(void);
void word_rules_punct_init(void);

// The shape of a box; 1 when it has a shape string (shape->index).
int word_ili_shape(const KDL_BOX* box, KDL_ILI_SHAPE* shape);
// Height in horizontal pixels x 64 / the median span length of the box's
// one fragment; 0 when it has no spans.
int32_t word_punct_shape_ratio(const KDL_BOX* box);

int64_t rec_gcd(int64_t a, int64_t b);
void rec_ratio_reduce(int64_t* a, int64_t* b);
// The element of rank n / 2 in sorted order; the array is reordered.
int32_t rec_median_select(int32_t* array, int n);
