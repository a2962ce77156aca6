// wordpass.h: the word pass (is the page upside down?) and the word box
// tests (splitting a box of touching characters).
//
//   records:   KDL_WORD_PASS, word_pass_state, KDL_SPLIT_COLUMN,
//              KDL_SPLIT_PROFILE, the size flags WSF_*
//   pass:      word_pass_init, word_page_setup, word_pass, word_pass_step,
//              word_pass_turn, word_pass_score
//   tests:     word_box_tests, word_deslant, word_split_touching
//   splitting: word_split_profile, word_split_profile_free,
//              word_split_valleys, word_aspect_class, word_size_flags
//
// The pass reads each word of a line a second time turned by 180 degrees
// and compares the two readings; its verdict is status 12 (2 upright, -2
// upside down). The box tests cut a box at the valleys of its column
// profile, classify the pieces between the cuts and keep the best reading,
// either as new boxes or as candidates of the box.
#pragma once
#include <cstdint>

struct KDL_BOX;
struct KDL_CLUSTER;
struct KDL_SIZE_STATS;

struct KDL_WORD_PASS {
  int32_t balance;        // upright readings minus turned ones, page-wide
  uint16_t eight_points;  // y dpi x 8 / 72: big text from here on
};
extern KDL_WORD_PASS word_pass_state;

// The word-pass bit of a line's flag word: the line has been judged.
enum : uint16_t { LINE_WORD_PASS_DONE = 0x1 };

// Size flags of a candidate piece, in its box flag word.
enum : uint32_t {
  WSF_WIDE = 0x1,      // wider than the widest template
  WSF_HIGH = 0x2,      // higher than the highest template
  WSF_NARROW = 0x4,    // narrower than the narrowest template
  WSF_LOW = 0x8,       // lower than the lowest template
  WSF_SHORT = 0x10,    // lower than a quarter of the whole box (or the small-object height)
  WSF_THIN = 0x20,     // narrower than the thin-stroke width
  WSF_UNUSABLE = 0x40, // no character shape
  WSF_CLASS0 = 0x80,   // aspect class 0; class c is 0x80 << c
  WSF_UPRIGHT5 = 0x100,  // class 5, not wider than high
  WSF_FLAT5 = 0x400,     // class 5, wider than high
  WSF_ALL = 0x17FF,
};

// One column of a box: the first and last ink row (from the box's top;
// 9999 and 0 when the column is empty), the ink count and the cut cost.
struct KDL_SPLIT_COLUMN {
  int16_t first;
  int16_t last;
  uint16_t count;
  uint32_t cost;
};
struct KDL_SPLIT_PROFILE {
  int n;                     // columns
  KDL_SPLIT_COLUMN* columns; // left to right
  uint32_t* reverse;         // the costs right to left
};

// ---- the pass ----

// Orientation balance 0; 0. Recognition reset.
int word_pass_init(void);
// Eight points from the page resolution record; 0. Recognition reset.
int word_page_setup(void);
// word_pass: the step (cluster step table row 3) on the cluster in *slot:
// judges the cluster's line once, turning each of its words and reading it
// again; sets status 12 when the balance decides.
void word_pass(KDL_CLUSTER** slot, int kind);
// word_pass as a routine of the cluster step table; 0.
int word_pass_step(void* slot, int mode);
// Turns the cluster by 180 degrees in the W by H rectangle: its box, its
// fragments and their spans; the fragment list is reversed. Twice with the
// same W and H gives the cluster back.
void word_pass_turn(KDL_CLUSTER* cluster, int w, int h);
// Characters read above 2500 (less marks of guess class 0x0080) minus
// boxes without candidates, at least 0; doubled for an accepted word.
int word_pass_score(const KDL_CLUSTER* cluster);

// ---- the box tests ----

// word_box_tests: splits a box of touching characters; the best score
// reached (0 when nothing was tried). The box may become the first of a
// chain of boxes ending at its old next box.
uint16_t word_box_tests(KDL_BOX* box, int threshold, int kind, KDL_CLUSTER* cluster,
                        const KDL_SIZE_STATS* statistics);
// Moves the spans of the fragments of the chain from box on by (row - top)
// / 4 columns, to the right (direction 1: an italic stroke stands upright)
// or back to the left (-1); the fragments' and the boxes' extents follow.
// 0, or -1 (nothing moved) when a span would leave the column range.
int word_deslant(KDL_BOX* box, int top, int direction);
// word_split_touching: one attempt on the box; kind carries 0x800 on the
// deslanted form; threshold is passed on. The best score reached.
uint16_t word_split_touching(KDL_BOX* box, int kind, KDL_CLUSTER* cluster, int scale, int threshold,
                             int big);

// ---- splitting ----

// The column profile of a box (null when it cannot be had);
// word_split_profile_free releases it.
KDL_SPLIT_PROFILE* word_split_profile(const KDL_BOX* box);
void word_split_profile_free(KDL_SPLIT_PROFILE* profile);
// The cut columns (0-based) of costs[0..n-1] into cuts (at most max),
// ascending in walking order; the last column is always one. The count.
int word_split_valleys(const uint32_t* costs, int n, int16_t* cuts, int max);
// The aspect class 0..5 of a piece w wide and h high (page aspect).
int word_aspect_class(int w, int h);
// The size flags of a piece cut from `whole`; strip is 1 for a strip or
// join piece (which may not exist at all: -1), 0 for an interval cell.
int32_t word_size_flags(const KDL_BOX* piece, const KDL_BOX* whole, int strip);
