// line.cpp: recognised lines, their pool and the line driver.
//
//   pool:    line_pool_init, line_alloc, line_release, line_free,
//            line_pool_destroy, line_recompute, line_region_head,
//            line_list_unlink
//
// The driver (linedrv.cpp) and line placement (place.cpp) keep the lines.
#include "recog/line.h"

#include <core/bbox.h>
#include <core/mem.h>
#include <page/region.h>

#include <cstring>

#include "recog/cluster.h"
#include "recog/segment.h"

// Hands out line records from one memory pool and keeps their boxes, word ownership and region
// lists in order. line_alloc gives nothing until line_pool_init has made the pool. line_release
// gives back the record and its estimate alone, while line_free destroys the words too, and
// line_pool_destroy applies line_free to the lines still in the pool.
LINE_DRIVER line_drv;

namespace {

int pool_line;

void destroy_estimate(KDL_LINE* l) {
  if (l->estimate && clu_est_calls.destroy) clu_est_calls.destroy(l->estimate);
  l->estimate = nullptr;
}

void free_one(void* object) { line_free(static_cast<KDL_LINE*>(object)); }

}  // namespace

// ---- pool ----

int line_pool_init(void) {
  pool_line = mem_pool_create("line", MEM_CAT_RECOGNITION, 1, sizeof(KDL_LINE), 20, nullptr);
  if (!pool_line) return -130;
  return rec_segment_pool_init();
}

KDL_LINE* line_alloc(void) {
  if (!pool_line) return nullptr;
  auto* l = static_cast<KDL_LINE*>(mem_pool_alloc(pool_line));
  // Zeroed so that line_free and line_release find a null estimate and no words on a fresh line.
  if (l) std::memset(l, 0, sizeof *l);
  return l;
}

void line_release(KDL_LINE* l) {
  if (!l) return;
  destroy_estimate(l);
  mem_pool_free(pool_line, l);
}

void line_free(KDL_LINE* l) {
  if (!l) return;
  destroy_estimate(l);
  while (KDL_CLUSTER* w = l->first) {
    // A word that names another line as its owner is not destroyed here; the rest of the chain is
    // left with it.
    if (w->line != l) {
      l->first = nullptr;
      break;
    }
    clu_destroy(w);
  }
  mem_pool_free(pool_line, l);
}

void line_pool_destroy(void) {
  if (pool_line) mem_pool_for_each(pool_line, free_one);
  line_drv.pending = nullptr;
  line_drv.held = nullptr;
  line_drv.last_result = 0;
}

void line_recompute(KDL_LINE* l) {
  KDL_CLUSTER* w = l->first;
  if (!w) return;
  KDL_BBOX box{w->top, w->bottom, w->left, w->right};
  // Stops at l->last, not at a null link, because the word chain may run on past the line.
  for (; w; w = w == l->last ? nullptr : w->next) {
    const KDL_BBOX wb{w->top, w->bottom, w->left, w->right};
    prep_box_union(&box, &wb);
    w->line = l;
  }
  l->top = box.top;
  l->bottom = box.bottom;
  l->left = box.left;
  l->right = box.right;
}

void line_list_unlink(KDL_LINE* l, int region) {
  KDL_LINE** head = line_region_head(region);
  // Only a line with no predecessor can be the region's head, and the head moves only if it names
  // this line.
  if (l->prev) l->prev->next = l->next;
  else if (head && *head == l) *head = l->next;
  if (l->next) l->next->prev = l->prev;
  l->next = l->prev = nullptr;
}

KDL_LINE** line_region_head(int region) {
  KDL_REGION* r = region > 0 ? region_record(region) : nullptr;
  return r ? reinterpret_cast<KDL_LINE**>(&r->lines) : nullptr;
}

