// confidence.cpp: box and cluster confidences from the confidence networks.
//
//   inputs:   flag, cls_box_inputs, cls_cluster_inputs
//   scoring:  box value, cls_score_clusters, cls_score_confidence_step
#include "recog/confidence.h"

#include <algorithm>

#include "core/values.h"
#include "recog/box.h"
#include "recog/cluster.h"
#include "recog/fragment.h"
#include "recog/guess.h"
#include "recog/lang.h"
#include "recog/net.h"

namespace {

// Turns candidate scores into confidences by running a network over numeric features. The inputs
// share one scratch buffer: the cluster's block is written once at the network's header offset,
// then each box's block is rewritten from index 0 before its run. One entry scores a run of
// clusters and keeps the lowest box value as the cluster's confidence; the other tests one cluster
// against a threshold and marks boxes to be classified again.
constexpr uint32_t kValueMode = 16, kValueThreshold = 11;
constexpr int kMaxRecorded = 99;

int32_t flag(bool v) { return v ? 460 : 51; }

bool reject(const KDL_GUESS* g) { return g->text[0] == GUESS_REJECT && !g->text[1]; }

int32_t* scratch() { return reinterpret_cast<int32_t*>(cls_lang.net_scratch); }

// Output 0 + 500 of the network for the box's inputs (the previous output
// stays when the layers do not chain).
int box_value(const KDL_BOX* box, KDL_NET* net) {
  // Only the box block is filled here, so the cluster inputs must already be in the scratch
  // buffer.
  cls_box_inputs(box, scratch());
  cls_nn_run(scratch(), net);
  return net->outputs[0] + 500;
}

}  // namespace

KDL_NET* cls_confidence_net(void) {
  if (!cls_lang_ready() || !cls_lang.net_scratch) return nullptr;
  return eng_value_get(kValueMode) == 3 ? cls_lang.net_b : cls_lang.net_a;
}

void cls_box_inputs(const KDL_BOX* box, int32_t* in) {
  // The box must have a candidate; both scoring loops skip empty boxes before coming here. The 29
  // values written leave the cluster block intact only if the header offset is at least 29.
  const KDL_GUESS* g = box->guesses;
  int len = 0;
  while (len < GUESS_TEXT_MAX && g->text[len]) len++;
  const int h = box->bottom - box->top + 1, w = box->right - box->left + 1;
  const int ydpi = rec_page_res.y_dpi;
  int i = 0;
  in[i++] = g->score * 512 / 5000;
  in[i++] = len * 128;
  in[i++] = (h + w / std::max(len, 1)) * 512 / 100;
  // A source value of 90 gives 210 * 512 / 300 = 358, and from 270 upwards the input stays at 51.
  // Without a source the score input is repeated.
  in[i++] = g->source ? std::max(30, 300 - int(g->source_value)) * 512 / 300 : in[0];
  // A gap of 15 at 300 dpi gives 51 * 8 = 408; the upper bound is 512, and an unknown resolution
  // gives 0.
  in[i++] = std::min(64, ydpi > 0 ? box->gap_or_refs * 1024 / ydpi : 0) * 8;
  for (uint16_t s : {0x0001, 0x0006, 0x0008, 0x0010, 0x0200, 0x0100}) in[i++] = flag(g->state & s);
  for (uint16_t s : {0x0001, 0x0002, 0x0008, 0x0010, 0x0200}) in[i++] = flag(g->sources & s);
  in[i++] = flag(g->attr[1] == -1);
  in[i++] = flag(g->attr[1] == 1);
  for (uint32_t f : {0x1u, 0x2u, 0x4u, 0x10u, 0x20u, 0x300u, 0x800u, 0x1000u, 0x2000u, 0x4000u, 0x10000u})
    in[i++] = flag(box->flags & f);
}

void cls_cluster_inputs(const KDL_CLUSTER* c, const KDL_NET* net, int32_t* in) {
  int i = net->header;
  for (uint32_t f : {0x8u, 0x80u, 0x200u, 0x800u, 0x1000u}) in[i++] = flag(c->flags & f);
  // A negative class value is read as 1, so only the first of the eight masks below is set.
  const uint32_t v = c->lex_classes < 0 ? 1u : uint32_t(c->lex_classes);
  for (uint32_t m : {0x1u, 0x2u, 0x4u, 0xF8u, 0x8000u, 0x10000u, 0x60000u, 0x80000u}) in[i++] = flag(v & m);
  for (uint32_t m : {0x1u, 0x2u, 0x4u, 0x8u, 0x20u, 0x40u, 0x80u, 0x400u, 0x8000u}) in[i++] = flag(c->lex_flags & m);
  for (uint32_t m : {0x4u, 0x8u, 0x20u, 0x40u, 0x80u, 0x200u, 0x400u, 0x800u, 0x1000u})
    in[i++] = flag(c->fragment_flags & m);
}

void cls_score_clusters(KDL_CLUSTER* first, KDL_CLUSTER* last) {
  KDL_NET* net = cls_confidence_net();
  if (!net || !first) return;
  first->confidence = 0;
  for (KDL_CLUSTER* c = first; c; c = c == last ? nullptr : c->next) {
    const KDL_GUESS* head = c->boxes ? c->boxes->guesses : nullptr;
    if ((c->flags & 0x20) && head && head->text[0] == '_' && !head->text[1]) {
      c->boxes->guesses->score = static_cast<uint16_t>(head->score * 1000 / 5000);
      continue;
    }
    cls_cluster_inputs(c, net, scratch());
    // 1001 lies above the range, so a cluster without boxes leaves its confidence unwritten.
    int lowest = 1001;
    for (KDL_BOX* b = c->boxes; b; b = b->next) {
      KDL_GUESS* g = b->guesses;
      if (!g) {
        lowest = 1;
        continue;
      }
      int value;
      if (g->sources & GSRC_VERIFY)
        value = 999;
      else if (reject(g))
        value = g->score * 1000 / 5000;
      else if ((g->sources & GSRC_CODE_LIST) && g->score == 0)
        value = 1;
      else
        value = box_value(b, net);
      // The first candidate's score now runs to 1000, while the inputs read it on a scale of 5000;
      // a second pass would therefore see different inputs.
      g->score = static_cast<uint16_t>(std::clamp(value, 0, 1000));
      lowest = std::min(lowest, value);
    }
    if (lowest <= 1000) c->confidence = static_cast<uint16_t>(lowest);
  }
}

int cls_score_confidence_step(KDL_CLUSTER* c) {
  const int threshold = eng_value_get(kValueThreshold);
  KDL_NET* net = cls_confidence_net();
  if (threshold == 0 || !net) return 0;
  cls_cluster_inputs(c, net, scratch());
  int result = 0, n = 0;
  KDL_GUESS* cand[kMaxRecorded];
  int value[kMaxRecorded];
  for (KDL_BOX* b = c->boxes; b; b = b->next) {
    if (!b->guesses) {
      result = 1;
      continue;
    }
    // One run serves all candidates of the box. Scores are written only after the loop, so a
    // result of 0 leaves them untouched.
    const int v = box_value(b, net);  // inputs of the box's first candidate
    for (KDL_GUESS* g = b->guesses; g; g = g->next) {
      if (reject(g)) {
        if (c->lex_classes >= 0) result = 1;
        continue;
      }
      const int gv = (g->sources & GSRC_CODE_LIST) && g->score == 0 ? 1 : v;
      if (n < kMaxRecorded) cand[n] = g, value[n++] = gv;
      if (g != b->guesses) continue;
      // Only the first candidate decides the flag, and equality fails: at a threshold of 400, 400
      // marks the box and 401 clears it.
      if (gv <= threshold) {
        result = 1;
        b->flags |= BOX_RECLASSIFY;
      } else {
        b->flags &= ~BOX_RECLASSIFY;
      }
    }
  }
  if (result == 1)
    for (int i = 0; i < n; i++) cand[i]->score = static_cast<uint16_t>(std::clamp(value[i], 0, 5000));
  return result;
}
