// wire.cpp: the step table's rows and the seams between the recognition
// families, filled with the operations that are built.
#include "recog/classify.h"
#include "recog/cluster.h"
#include "recog/clupass.h"
#include "recog/estimate.h"
#include "recog/lexcheck.h"
#include "recog/line.h"
#include "recog/posrules.h"
#include "recog/vfy.h"

namespace {

int rules_step(void* slot, int mode) { return word_gap_rules(static_cast<KDL_CLUSTER**>(slot), mode); }

int pending_above(int16_t region, int16_t row) { return line_pending_above(region, row); }

int vfy_waiting(void) { return eng_vfy_pending != 0; }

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
  // The position rules take the cluster slot typed; rows 2, 4, 5 and 7
  // are filled in the table itself, rows 0 and 3 (word segmentation, word
  // pass) wait for their step.
  cluster_step_table[1].routine = rules_step;
  cluster_step_table[6].routine = rules_step;

  clu_est_calls.cluster_step = est_cluster_step;
  clu_est_calls.learn_from_cluster = est_learn_from_cluster;
  clu_est_calls.update = est_update;
  clu_est_calls.merge = est_merge;
  clu_est_calls.create = est_new;
  clu_est_calls.destroy = est_destroy;
  clu_est_calls.class_at = est_class_at;

  est_hooks.line_pending_above = pending_above;
  est_hooks.vfy_advance = eng_vfy_advance;
  est_hooks.vfy_collect = eng_vfy_collect;
  est_hooks.vfy_pending = vfy_waiting;

  word_rule_hooks.line_place = line_place;
  word_rule_hooks.clu_merge_into = clu_merge_into;

  clu_pass_calls.line_place = line_place;

  cls_line_size = line_size;
  lex_previous_line_last = previous_line_last;
}
