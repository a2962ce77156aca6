// alt.h: alternative rules, the look-alike families of a candidate.
//
//   entry:     cls_add_alternatives, alt_candidate_add
//   table:     alt_handler_table (39 handlers by handler number)
//   scores:    alt_score, alt_capped
//   marks:     alt_shows_diaeresis, alt_mark_tests
//   seam:      cls_alt_source_count
#pragma once
#include <cstdint>

struct KDL_BOX;
struct KDL_GUESS;

typedef void (*alt_handler_fn)(KDL_BOX* box, KDL_GUESS* src, int a, int b);
extern const alt_handler_fn alt_handler_table[39];

// Runs the handler the loaded language gives the candidate's text (by its
// code for one character, the first equal entry for a longer text).
void cls_add_alternatives(KDL_BOX* box, KDL_GUESS* src, int a, int b);
// Adds one alternative derived from src (merged into an equal candidate
// with src's attributes, else new with source flag 0x0010); returns it.
KDL_GUESS* alt_candidate_add(KDL_BOX* box, KDL_GUESS* src, const uint8_t* text, int score);

// The generic score s of a source score a and floor b, and min(s, b).
int alt_score(int a, int b);
int alt_capped(int a, int b);

// The accent marks seen on the box's pieces: bits ALT_MARK_*.
enum : unsigned {
  ALT_MARK_CIRCUMFLEX = 1, ALT_MARK_TILDE = 2, ALT_MARK_ACUTE = 4, ALT_MARK_GRAVE = 8,
};
bool alt_shows_diaeresis(const KDL_BOX* box);
// The mark tests on the upper of the box's first two pieces (0 for a box
// of fewer than two pieces).
unsigned alt_mark_tests(const KDL_BOX* box);

// The count field of a candidate's source record (a learned template); the
// template code installs it. Null: no record has count 1.
extern int (*cls_alt_source_count)(const void* record);
