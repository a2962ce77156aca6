// relations.h: tables of format analysis: relations of tab sets that share
// one column structure, built per region, tied to the session's relations.
//
//   record:    KDL_RELATION (limits FA_REL_COLS, FA_REL_TPDS, FA_REL_SETS)
//   building:  fa_rel_build, fa_rel_candidates, fa_rel_compatible,
//              fa_rel_similarity, fa_rel_merge, fa_rel_rebuild, fa_rel_remove
//   lookups:   fa_rel_find, fa_rel_of_tpd, fa_rel_session_of, fa_rel_of_tabset
//   changes:   fa_rel_drop_tpd, fa_rel_dedup, fa_rel_replace_tpd,
//              fa_rel_drop_tabset
//   settling:  fa_tpd_find_for, fa_tabsets_settle
//   session:   fa_rel_to_session, fa_relation_list_free
//   hygiene:   fa_rel_list_release, fa_rel_forget_tabset, fa_rel_forget_tpd
//
// A region's relations hang from its tab-set list (`relations`); the
// session's from doc_info.relation_head/tail. The lookups by descriptor
// search the current list: the list relation building last ran on.
#pragma once
#include <format/tabs.h>

#include <cstdint>

enum { FA_REL_COLS = 80, FA_REL_TPDS = 80, FA_REL_SETS = 100 };

struct KDL_RELATION {
  KDL_RELATION* next;
  KDL_RELATION* prev;
  KDL_TABSET_LIST* owner;          // the list it was built for
  uint16_t ntpds;
  KDL_TPD* tpds[FA_REL_TPDS];      // in the order they joined
  uint16_t nsets;
  KDL_TABSET* sets[FA_REL_SETS];   // the rows on the current page; none in the session
  int16_t lfedge[FA_REL_COLS];
  int16_t rtedge[FA_REL_COLS];
  uint16_t ncols;
  int16_t linked;                  // 1: tied to a session relation
};

// The list relation building last ran on (null: none).
extern KDL_TABSET_LIST* fa_rel_current;

// ---- building ----

void fa_rel_build(KDL_TABSET_LIST* list);
void fa_rel_candidates(KDL_TABSET_LIST* list);
int fa_rel_compatible(const KDL_RELATION* a, const KDL_RELATION* b);
// 0..600; 0 when the two together reach 80 columns, 80 descriptors or
// 100 tab sets.
int fa_rel_similarity(const KDL_RELATION* a, const KDL_RELATION* b);
// The four rules of the similarity, 0..100 each.
int fa_rel_columns_align(const KDL_RELATION* a, const KDL_RELATION* b);
int fa_rel_columns_overlap(const KDL_RELATION* a, const KDL_RELATION* b);
int fa_rel_columns_dont_span(const KDL_RELATION* a, const KDL_RELATION* b);
int fa_rel_tables_adjacent(const KDL_RELATION* a, const KDL_RELATION* b);
// Merges from into into (from is left for the caller to remove). Columns,
// descriptors and tab sets past the limits are not taken.
void fa_rel_merge(KDL_RELATION* into, KDL_RELATION* from, int resplit);
// 1 when merging from into into stays within every limit.
int fa_rel_merge_fits(const KDL_RELATION* into, const KDL_RELATION* from);
void fa_rel_rebuild(KDL_RELATION* r, int keep);
// Unlinks r from a region's list (null: the session list) and frees it.
void fa_rel_remove(KDL_TABSET_LIST* list, KDL_RELATION* r);
// A zeroed relation from the pool; null without memory.
KDL_RELATION* fa_rel_new(void);

// ---- lookups ----

KDL_RELATION* fa_rel_find(KDL_RELATION* first, const KDL_TPD* tpd);
KDL_RELATION* fa_rel_of_tpd(const KDL_TPD* tpd);
// The session relation holding tpd, or null.
KDL_RELATION* fa_rel_session_of(const KDL_TPD* tpd);
// The table of a tab set: its relation when that holds more rows, or the
// most similar relation of its region (above 350); null otherwise.
KDL_RELATION* fa_rel_of_tabset(const KDL_TABSET* set);

// ---- changes ----

void fa_rel_drop_tpd(KDL_TPD* tpd, int mode);
void fa_rel_dedup(KDL_RELATION* r);
void fa_rel_replace_tpd(KDL_RELATION* r, const KDL_TPD* from, KDL_TPD* to);
// Takes the tab set out of its table; the relation when it keeps rows,
// else null (an emptied relation is freed).
KDL_RELATION* fa_rel_drop_tabset(KDL_TABSET* set);

// ---- settling and the session ----

KDL_TPD* fa_tpd_find_for(KDL_TABSET_LIST* list, KDL_TPD* t);
void fa_tabsets_settle(KDL_TABSET_LIST* list);
void fa_rel_to_session(KDL_DOC_REGION* region);
void fa_relation_list_free(void);

// ---- hygiene: no relation keeps a pointer to a freed record ----

// Frees the relations of a list that is going away.
void fa_rel_list_release(KDL_TABSET_LIST* list);
// Forgets a tab set (and its page-local descriptor) that leaves the list.
void fa_rel_forget_tabset(KDL_TABSET_LIST* list, const KDL_TABSET* set);
// Forgets a descriptor that is about to be destroyed.
void fa_rel_forget_tpd(const KDL_TPD* tpd);
