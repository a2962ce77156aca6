// para.h: paragraphs of format analysis: the layout rules and the decision
// step, paragraph building and the segmentation search, the region
// formatting pass, centred lines, leading tab gaps and tab items.
//
//   rules:     FA_LAYOUT_RULE, fa_layout_rules, fa_rule_1 .. fa_rule_25,
//              fa_score_rules, fa_decide, fa_jrule_guess, fa_para_decide,
//              fa_para_spacing_before
//   building:  fa_paragraphs_build, fa_paragraphs_assemble, fa_jrule_runs,
//              fa_para_array_new, fa_para_array_free, fa_para_array_copy,
//              fa_segment_search, fa_segment_score, fa_right_edge_compare,
//              fa_segment_prune, fa_paragraphs_commit, fa_para_centred,
//              fa_para_find_earlier_similar, fa_permanent_rank_penalty,
//              FA_SEARCH (the search state)
//   region:    fa_region_format, fa_gap_exceeds, fa_block_marks, fa_next_block,
//              fa_list_marks, fa_list_region, fa_alignment_class,
//              fa_region_left_margin, fa_region_right_edge, fa_region_spacing
//   centring:  fa_centred_runs, fa_centre_fit, fa_line_centred, fa_entry_centred,
//              fa_centred_like, fa_centred_in, fa_centred_run, fa_centred_clear,
//              fa_centred_reject, fa_centred_split, fa_permfz_find_similar
//   tab gaps:  fa_tab_gaps, fa_tab_gap_find, fa_tab_items, fa_tab_items_to_paras,
//              fa_hanging_tab_match, fa_same_label_kind, fa_permfz_drop
#pragma once
#include <format/format.h>
#include <format/tabs.h>

#include <cstdint>

// ---- layout rules and the decision ----

typedef int16_t (*fa_rule_fn)(KDL_PARA* para);

struct FA_LAYOUT_RULE {
  fa_rule_fn routine;
  uint16_t weight;
  uint16_t flush;   // counts toward the FLUSH score
  uint16_t ragged;  // counts toward the RAGGED score
};
enum { FA_LAYOUT_RULES = 25 };
extern const FA_LAYOUT_RULE fa_layout_rules[FA_LAYOUT_RULES];

// The rules one by one (evidence 0..100, rule 6 up to 150; -1 a veto).
int16_t fa_rule_n(int n, KDL_PARA* para);

// -3 for a score below 200, -4 for 500 or more, else the score.
int16_t fa_decide(int32_t score);
void fa_score_rules(KDL_PARA* para);
int16_t fa_jrule_guess(KDL_PARA* para);
void fa_para_decide(KDL_PARA* para);
// The line spacing of the paragraph before para's first line, in percent
// of a line height, or -2.
int16_t fa_para_spacing_before(const KDL_PARA* para);

// ---- building and the search ----

void fa_paragraphs_build(KDL_DOC_REGION* region);
void fa_paragraphs_assemble(KDL_DOC_REGION* region);
void fa_jrule_runs(KDL_DOC_REGION* region);

// A null-terminated array of paragraph records sized for the region's
// lines; null without memory.
KDL_PARA** fa_para_array_new(const KDL_DOC_REGION* region);
void fa_para_array_free(KDL_PARA** array);
void fa_para_array_copy(KDL_PARA** to, KDL_PARA* const* from);

// The search state (one search at a time).
struct FA_SEARCH {
  KDL_DOC_REGION* region;
  KDL_PARA** chain;  // the chain being enumerated
  KDL_PARA** best;   // the best chain found
  int32_t size;      // entries of each array
  int16_t best_score;
  int32_t evaluated;
  int32_t limit;
  int16_t jrule;     // the pass's justification
  // What each pass (by justification, 1 FLUSH, 2 RAGGED) ended with.
  int32_t pass_evaluated[3];
  int32_t pass_limit[3];
  int16_t pass_best[3];
};
extern FA_SEARCH fa_search;

void fa_segment_search(KDL_DOC_REGION* region);
// The score of the chain in fa_search.chain under justification j.
int16_t fa_segment_score(int j);
int fa_right_edge_compare(const KDL_PERMFZ* a, const KDL_PERMFZ* b);
void fa_segment_prune(KDL_DOC_REGION* region, KDL_PARA* const* chain);
void fa_paragraphs_commit(KDL_DOC_REGION* region);
int fa_para_centred(const KDL_PARA* para);
// The first record of fa_search.chain before para whose descriptor
// differs from para's and is similar to it, or null.
KDL_PARA* fa_para_find_earlier_similar(const KDL_PARA* para);
int fa_permanent_rank_penalty(const KDL_PPD* ppd);

// ---- the region pass ----

void fa_region_format(KDL_DOC_REGION* region);
int16_t fa_gap_exceeds(int16_t a, int16_t b, int flag, const KDL_DOC_LINE* line);
void fa_block_marks(KDL_DOC_REGION* region);
// From cursor on, the first line with the block mark (null: none) and the
// last line of its block.
KDL_DOC_LINE* fa_next_block(KDL_DOC_LINE* cursor, KDL_DOC_LINE** last);
void fa_list_marks(KDL_DOC_REGION* region);
void fa_list_region(KDL_DOC_REGION* region);
int16_t fa_alignment_class(KDL_DOC_REGION* region);
KDL_PERMFZ* fa_region_left_margin(KDL_DOC_REGION* region);
KDL_PERMFZ* fa_region_right_edge(KDL_DOC_REGION* region);
KDL_PERMFZ* fa_region_spacing(KDL_DOC_REGION* region);

// ---- centred lines ----

void fa_centred_runs(KDL_DOC_REGION* region);
int fa_centre_fit(const KDL_DOC_LINE* line, int16_t lo, int16_t hi, int pct);
int fa_line_centred(const KDL_DOC_LINE* line);
int fa_entry_centred(const KDL_PARA_ENTRY* entry);
int fa_centred_like(const KDL_DOC_LINE* a, const KDL_DOC_LINE* b);
int fa_centred_in(const KDL_DOC_LINE* line, const KDL_PERMFZ* left, const KDL_PERMFZ* right);
int fa_centred_run(KDL_PARA_ENTRY* entry, KDL_DOC_LINE* line);
void fa_centred_clear(KDL_PARA_ENTRY* entry);
int fa_centred_reject(KDL_PARA_ENTRY* entry, KDL_PARA_ENTRY* prev);
void fa_centred_split(KDL_DOC_REGION* region);
KDL_PERMFZ* fa_permfz_find_similar(const KDL_PERMFZ* m, int slot, const KDL_DOC_REGION* region);

// ---- leading tab gaps and tab items ----

void fa_tab_gaps(KDL_DOC_REGION* region);
KDL_DOC_WHITE* fa_tab_gap_find(KDL_DOC_LINE* line, KDL_PARA* para);
void fa_tab_items(KDL_DOC_REGION* region);
int fa_tab_items_to_paras(KDL_TABSET* set);
int fa_hanging_tab_match(KDL_PARA_ENTRY* entry, KDL_DOC_REGION* region);
int fa_same_label_kind(const KDL_DOC_WHITE* w, const KDL_DOC_WHITE* g);
void fa_permfz_drop(KDL_PERMFZ* m);
