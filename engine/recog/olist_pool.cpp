// olist_pool.cpp: the pools of corner matching and object lists, and the
// seam tables through which the object lists are called and call out.
//
//   pools:  rec_olist_init, rec_mblk_init, rec_mblk_alloc, rec_mblk_free,
//           rec_olist_alloc, rec_olist_free
//   seams:  rec_olist_calls, rec_olist_needs
#include "olist_int.h"

#include <core/errors.h>
#include <core/mem.h>
#include <recog/combine.h>
#include <recog/estimate.h>
#include <recog/guess.h>
#include <recog/posrules.h>
#include <recog/profile.h>

#include <cstring>

// Creates the pools for KDL_MBLK and KDL_OLIST records, hands out zeroed records from them, and
// fills the tables through which the object lists are called and call out. A pool's id is zero
// until its init function has run, and its allocator then returns null. Lists linked through next
// hang off olist_cache, which rec_olist_clear empties.
REC_OLIST_CALLS rec_olist_calls = {rec_word_olists};
REC_OLIST_NEEDS rec_olist_needs = {
    word_height_groups,
    word_gap_analysis,
    est_update,
    est_destroy,
};

namespace {
int pool_mblk;
int pool_olist;
}  // namespace

KDL_OLIST* olist_cache;

int rec_mblk_init(void) {
  pool_mblk = mem_pool_create("mblk", MEM_CAT_RECOGNITION, 1, sizeof(KDL_MBLK), 15, nullptr);
  return pool_mblk ? KDL_OK : KDL_ERR_NOMEM;
}

int rec_olist_init(void) {
  olist_cache = nullptr;
  if (rec_extents_init() != KDL_OK) return KDL_ERR_NOMEM;
  if (rec_mblk_init() != KDL_OK) return KDL_ERR_NOMEM;
  pool_olist = mem_pool_create("olist", MEM_CAT_RECOGNITION, 1, sizeof(KDL_OLIST), 8, nullptr);
  return pool_olist ? KDL_OK : KDL_ERR_NOMEM;
}

KDL_MBLK* rec_mblk_alloc(void) {
  KDL_MBLK* m = pool_mblk ? static_cast<KDL_MBLK*>(mem_pool_alloc(pool_mblk)) : nullptr;
  if (m) std::memset(m, 0, sizeof *m);
  return m;
}

void rec_mblk_free(KDL_MBLK* m) {
  if (m) mem_pool_free(pool_mblk, m);
}

KDL_OLIST* rec_olist_alloc(void) {
  KDL_OLIST* o = pool_olist ? static_cast<KDL_OLIST*>(mem_pool_alloc(pool_olist)) : nullptr;
  if (o) std::memset(o, 0, sizeof *o);
  return o;
}

void rec_olist_free(KDL_OLIST* o) {
  if (!o) return;
  // The list owns its candidates, so they go first, while the record still points at them.
  rec_guess_free_list(o->candidates);
  mem_pool_free(pool_olist, o);
}

void rec_olist_clear(void) {
  while (olist_cache) {
    // The successor is read before the node goes back to the pool, after which its next field may
    // no longer be used.
    KDL_OLIST* next = olist_cache->next;
    rec_olist_free(olist_cache);
    olist_cache = next;
  }
}
