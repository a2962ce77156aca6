// filter.h: character kinds and the cluster filter.
//
//   kinds:   cls_text_of_kind, cls_box_of_kind, cls_promote_kind, cls_vote_kinds
//   rules:   cls_pair_rules, cls_fill_missing, cls_filter_cluster
//
// The lexicon is reached through cls_lang_hooks (lex_word_known and the
// lexicon step); without it no word is known and the rules that need it
// change nothing.
#pragma once
#include <cstdint>

struct KDL_BOX;
struct KDL_CLUSTER;
struct KDL_GUESS;

// True when every character of the candidate's text has a char_class bit
// of the mask (an empty text counts as true).
bool cls_text_of_kind(const KDL_GUESS* g, uint16_t mask);
// True when the box's first candidate is of the kind and no candidate of
// another kind lies within 1000 of its score.
bool cls_box_of_kind(const KDL_BOX* box, uint16_t mask);
// Moves the first later candidate of the kind to the front, at the former
// first candidate's score, when the first is not of the kind.
void cls_promote_kind(uint16_t mask, KDL_BOX* box);
// The majority rule over the run of letter or digit boxes starting at
// box; returns the box after the run.
KDL_BOX* cls_vote_kinds(KDL_BOX* box);

// The pair rules; 1 when they added candidates and the lexicon step then
// accepted the cluster's words, else 0.
int cls_pair_rules(KDL_CLUSTER* cluster);
// The code-list rule; 1 when it filled the one gap of the word, else 0.
int cls_fill_missing(KDL_CLUSTER* cluster);
// The filter rules on one cluster.
void cls_filter_cluster(KDL_CLUSTER* cluster);
