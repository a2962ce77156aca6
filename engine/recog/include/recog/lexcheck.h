// lexcheck.h: the lexicon word check of a cluster.
//
//   record:    KDL_LEX_SEARCH
//   entries:   lex_cluster_step, lex_check_cluster, lex_check_words,
//              lex_word_accepted
//   parts:     lex_word_text, lex_word_hash, lex_settled_resort
//   seam:      lex_previous_line_last (the line records)
//
// The check walks the combinations of the boxes' candidates through the
// lexicon, prices each lexicon word it reaches and keeps the cheapest; an
// accepted word is written into the cluster, and the lexicon step moves
// its candidates to the top of their boxes.
#pragma once
#include <cstdint>

struct KDL_BOX;
struct KDL_CLUSTER;
struct KDL_GUESS;

enum { LEX_MAX_PATH = 28 };

struct KDL_LEX_SEARCH {
  KDL_GUESS* path[LEX_MAX_PATH + 1];
  uint8_t text[LEX_MAX_PATH + 1];
  uint32_t loss;
  uint32_t allowed, allowed_added;
  uint32_t classes, added;
  uint32_t prev_classes, next_classes;
  uint32_t hash;
  uint16_t min_loss;
  uint16_t steps;
  uint16_t penalty;
  uint8_t strict;
  uint16_t flags;
  int8_t depth;
  uint8_t core_len, core_start, core_end;
};

// Result flags.
enum : uint16_t {
  LEXF_NO_CANDIDATE = 0x0001, LEXF_UNCHECKED = 0x0002, LEXF_CASE = 0x0004,
  LEXF_AMBIGUOUS = 0x0008, LEXF_CLASS = 0x0020, LEXF_NAME_CASE = 0x0040,
  LEXF_MIXED = 0x0080, LEXF_MERGED = 0x0100, LEXF_STRICT = 0x0200,
  LEXF_ITALIC = 0x0400, LEXF_COUNTED = 0x8000,
};

// The step routine (slot: the cluster pointer's address).
int lex_cluster_step(void* slot, int mode);
// The check without promotion, for trial copies.
int lex_check_cluster(void* slot, int mode);
void lex_check_words(KDL_CLUSTER* cluster, int mode, int promote);
// 1 when the check (without promotion) accepts the word as its boxes read
// now, else 0; the cluster's own check results are left as they were.
int lex_word_accepted(KDL_CLUSTER* cluster, int mode);

// The word's text and core from its path (depth + 1 guesses), as pricing
// writes them; 0 when the features refuse the word.
int lex_word_text(KDL_LEX_SEARCH* w);
uint32_t lex_word_hash(const KDL_LEX_SEARCH* w);
void lex_settled_resort(KDL_BOX* box);

// The last word of the line before the cluster's line when the cluster is
// the first word of its line; the line records install it. Null: no
// previous line is known.
extern KDL_CLUSTER* (*lex_previous_line_last)(const KDL_CLUSTER* cluster);
