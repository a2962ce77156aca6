// wire.cpp: the seams between the recognition families that name the
// cluster and line operations, filled at engine start-up.
#include "recog/classify.h"
#include "recog/cluster.h"
#include "recog/clupass.h"
#include "recog/estimate.h"
#include "recog/lexcheck.h"
#include "recog/line.h"
#include "recog/posrules.h"
#include "recog/vfy.h"

namespace {

int pending_above(int16_t region, int16_t row) { return line_pending_above(region, row); }

// The typical height and width of the cluster's line.
int line_size(const KDL_CLUSTER* c, CLS_LINE_SIZE* out) {
  if (!c || !c->line) return 0;
  out->height = c->line->size_stats.typical_height;
  out->width = c->line->size_stats.typical_width;
  return 1;
}

// The last word of the line above in the region's list, when the cluster
// opens a listed line (a batch's neighbours are other batches).
KDL_CLUSTER* previous_line_last(const KDL_CLUSTER* c) {
  if (!c || c->prev || !c->line || !c->line->estimate || !c->line->prev) return nullptr;
  return c->line->prev->last;
}

}  // namespace

void clu_wire(void) {
  est_hooks.line_pending_above = pending_above;
  word_rule_hooks.line_place = line_place;
  clu_pass_calls.line_place = line_place;
  cls_line_size = line_size;
  lex_previous_line_last = previous_line_last;
}
