// clupass.h: the cluster pass, word kinds and the not-text decision.
//
//   state:     CLU_PASS_STATE, clu_pass_state, clu_pass_init,
//              clu_pass_page_setup
//   calls:     CLU_PASS_CALLS, clu_pass_calls (services of other families)
//   step:      clu_pass
//   splits:    clu_pass_words, clu_split_gaps, clu_split_widest,
//              clu_try_split, clu_split_commit, clu_space_threshold
//   joins:     CLU_JOIN_LIMITS, clu_join_limits, clu_join_forward,
//              clu_join_backward, clu_single_char_word,
//              clu_number_continues, clu_mostly_digits
//   fillers:   clu_filler_run, clu_filler_mark, clu_filler_at_end
//   words:     clu_join_next, clu_join_hyphenated, clu_hyphen_sides
//   kinds:     clu_kind_harmonize
//   not text:  clu_not_text, clu_mark_not_text, clu_in_graphics_region,
//              clu_lone_char_is_text, clu_list_mark, clu_dash_in_text,
//              clu_text_sizes, clu_bar_beside_large, clu_guess_to_front,
//              clu_first_of_class
//
// Once a cluster's boxes have candidates the pass revisits it as a word:
// it splits it at gaps that turn out to be spaces, joins it with
// neighbours where a gap was none, joins a drop capital with its word and
// a word hyphenated over a line end, and finds runs of filler marks. Every
// change of word boundaries is tried on the side and kept only when the
// lexicon's word check accepts the result; a refused attempt leaves the
// cluster record as it was saved.
#pragma once
#include <cstdint>

#include "recog/guess.h"

struct KDL_BOX;
struct KDL_CLUSTER;
struct KDL_LINE;

// ---- state ----

struct CLU_PASS_STATE {
  KDL_GUESS filler;         // source flags 0x0100, score 5000, empty text
  int16_t size_tolerance;   // small-object height / 4 + 1
  uint16_t list_mark;       // 1 when the last list-mark test said yes
};
extern CLU_PASS_STATE clu_pass_state;

// Engine start-up: the filler template, the size tolerance of the page
// values as they stand, the list-mark memory cleared. 0.
int clu_pass_init(void);
// Per-page set-up, after object collection's page reset: the size
// tolerance from this page's small-object height, so that a page reads
// the same whatever ran before it.
void clu_pass_page_setup(void);

// ---- services of other families ----

// What the pass calls in line placement; its owner installs it. A null
// entry is a service not there: a word without an estimated line keeps
// the line it has.
struct CLU_PASS_CALLS {
  int (*line_place)(KDL_CLUSTER** slot, int mode);  // 1 placed; *slot 0 when consumed
};
extern CLU_PASS_CALLS clu_pass_calls;

// ---- the step ----

// clu_pass: entries 2 and 5 of the cluster step table. slot holds the
// cluster pointer (it may be replaced or set to 0); kind is the sweep
// mode (0 first, 1 later, 2 final). Sets flag 0x10. Returns 0.
int clu_pass(void* slot, int kind);

// ---- splits ----

// 1 when the cluster was split; the flag word is put back otherwise.
int clu_pass_words(KDL_CLUSTER** slot, int kind);
// -1 never split, 0 no split here, 1 split; *remembered gets the split box
// of a lone qualifying gap.
int clu_split_gaps(KDL_CLUSTER* cluster, int kind, KDL_BOX** remembered);
int clu_split_widest(KDL_CLUSTER* cluster, int kind, const KDL_BOX* remembered);
// Tries the split after each of the count split boxes (in box order): 1
// committed, 0 refused (box links and record as they were).
int clu_try_split(KDL_CLUSTER* cluster, KDL_BOX* const* split, int count, int forced, int kind);
int clu_space_threshold(const KDL_CLUSTER* cluster);

// ---- joins ----

struct CLU_JOIN_LIMITS {
  int16_t tight, limit, extended, far_limit;
  int16_t left_permission, right_permission;
};
void clu_join_limits(const KDL_CLUSTER* cluster, CLU_JOIN_LIMITS* out);
// Both walk the neighbours outward and commit merges the word check
// accepts; *slot keeps the cluster.
void clu_join_forward(KDL_CLUSTER** slot, CLU_JOIN_LIMITS* limits, int kind);
void clu_join_backward(KDL_CLUSTER** slot, CLU_JOIN_LIMITS* limits, int kind);
int clu_single_char_word(const KDL_CLUSTER* word, int gap, int limit);
int clu_number_continues(const KDL_CLUSTER* first, const KDL_CLUSTER* second);
int clu_mostly_digits(const KDL_CLUSTER* cluster);

// ---- fillers ----

int clu_filler_run(KDL_CLUSTER* cluster);
void clu_filler_mark(KDL_CLUSTER* cluster);
// 1 when any candidate of the box has a filler mark as its text.
int clu_filler_at_end(const KDL_BOX* box);

// ---- drop capitals and hyphenated words ----

void clu_join_next(KDL_CLUSTER* cluster, int kind);
void clu_join_hyphenated(KDL_CLUSTER* cluster, int kind);
// 1 when the letters beside the break are letters: the box before A's
// last box and B's first box; 0 when A has one box.
int clu_hyphen_sides(const KDL_CLUSTER* a, const KDL_CLUSTER* b);

// ---- word kinds and the not-text decision ----

void clu_kind_harmonize(KDL_CLUSTER* cluster);
// 1 when the cluster is not text; may put a candidate on top and set
// flags 0x1080 and fragment flag 0x04.
int clu_not_text(KDL_CLUSTER* cluster, int kind);
void clu_mark_not_text(KDL_CLUSTER* cluster);
int clu_in_graphics_region(const KDL_CLUSTER* cluster);
int clu_lone_char_is_text(KDL_CLUSTER* cluster, const KDL_GUESS* g);
int clu_list_mark(const KDL_CLUSTER* cluster);
int clu_dash_in_text(const KDL_CLUSTER* cluster);
// The text sizes of the cluster's neighbourhood: *h the least height,
// *w the least width a character of it has.
void clu_text_sizes(const KDL_CLUSTER* cluster, int* h, int* w);
int clu_bar_beside_large(const KDL_CLUSTER* cluster);
// The candidate gets score 5000 and moves to the head of *list.
void clu_guess_to_front(KDL_GUESS** list, KDL_GUESS* g);
// The first one-character candidate from `first` whose character has any
// of the class bits; null when none.
KDL_GUESS* clu_first_of_class(KDL_GUESS* first, uint16_t bits);

// ---- small helpers the line analysis shares ----

// The first character of the box's best text; 0 without candidates.
uint8_t clu_best_char(const KDL_BOX* box);
// The page's three eighths of an inch in pixels (x resolution).
int clu_three_eighths(void);
