// vfy.cpp: the calls of recognition into engine control, through the
// slots of rec_engine_calls.
#include "recog/vfy.h"

#include "recog/box.h"
#include "recog/cluster.h"
#include "recog/guess.h"

// Forwards each request to engine control through a function slot and tolerates an empty one: a
// call that returns a cluster then gives null, and the others do nothing. The drawing calls first
// turn a cluster into plain boxes and character pointers.
REC_ENGINE_CALLS rec_engine_calls;
uint16_t eng_vfy_pending;

KDL_CLUSTER* eng_vfy_current(void) {
  return rec_engine_calls.vfy_current ? rec_engine_calls.vfy_current() : nullptr;
}

int eng_vfy_is_current(const KDL_CLUSTER* cluster) {
  // Null is answered first; otherwise it would equal the null that eng_vfy_current gives when no
  // cluster is current.
  if (!cluster) return 0;
  if (rec_engine_calls.vfy_is_current) return rec_engine_calls.vfy_is_current(cluster);
  return eng_vfy_current() == cluster ? 1 : 0;
}

KDL_CLUSTER* eng_vfy_submit(void) {
  return rec_engine_calls.vfy_submit ? rec_engine_calls.vfy_submit() : nullptr;
}

void eng_vfy_collect(KDL_CLUSTER** slot) {
  if (rec_engine_calls.vfy_collect) rec_engine_calls.vfy_collect(slot);
}

void eng_vfy_drop(int destroy) {
  if (rec_engine_calls.vfy_drop) rec_engine_calls.vfy_drop(destroy);
}

void eng_vfy_advance(void) {
  if (rec_engine_calls.vfy_advance) rec_engine_calls.vfy_advance();
}

void rec_draw_box(int32_t kind, const KDL_CLUSTER* c) {
  if (!rec_engine_calls.draw_box || !c) return;
  const KDL_BBOX box{c->top, c->bottom, c->left, c->right};
  rec_engine_calls.draw_box(kind, &box);
}

void rec_draw_text(const KDL_CLUSTER* c) {
  if (!rec_engine_calls.draw_text || !c) return;
  enum { kMaxChars = 64 };
  const char* chars[kMaxChars];
  int n = 0;
  // At most 64 boxes are passed on. A box without guesses leaves a null entry, so entries and
  // boxes keep the same order.
  for (const KDL_BOX* b = c->boxes; b && n < kMaxChars; b = b->next)
    chars[n++] = b->guesses ? reinterpret_cast<const char*>(b->guesses->text) : nullptr;
  const KDL_BBOX box{c->top, c->bottom, c->left, c->right};
  rec_engine_calls.draw_text(&box, c->confidence, n, chars);
}

void rec_recognition_cleanup(void) {
  if (rec_engine_calls.recognition_cleanup) rec_engine_calls.recognition_cleanup();
}
