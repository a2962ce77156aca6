// vfy.h: what recognition calls of engine control: the verification
// hooks, draw feedback and the recognition clean-up.
//
//   seam:     REC_ENGINE_CALLS rec_engine_calls, eng_vfy_pending
//   calls:    eng_vfy_current, eng_vfy_is_current, eng_vfy_submit,
//             eng_vfy_collect, eng_vfy_drop, eng_vfy_advance,
//             rec_draw_box, rec_draw_text, rec_recognition_cleanup
//
// Engine control sits above recognition, so recognition reaches it through
// this table of slots, which engine control (and the verification code)
// fill. Each call below goes through its slot; a null slot behaves as
// "nothing held, nothing drawn".
#pragma once
#include <core/bbox.h>

#include <cstdint>

struct KDL_CLUSTER;

struct REC_ENGINE_CALLS {
  KDL_CLUSTER* (*vfy_current)(void);
  int (*vfy_is_current)(const KDL_CLUSTER* cluster);
  KDL_CLUSTER* (*vfy_submit)(void);
  void (*vfy_collect)(KDL_CLUSTER** slot);
  void (*vfy_drop)(int destroy);
  void (*vfy_advance)(void);
  // Draw feedback: kind 4 built, 1 worked on, 3 finished.
  void (*draw_box)(int32_t kind, const KDL_BBOX* box);
  void (*draw_text)(const KDL_BBOX* box, int32_t value, int count, const char* const* chars);
  // eng_recognition_cleanup.
  void (*recognition_cleanup)(void);
};
extern REC_ENGINE_CALLS rec_engine_calls;

// Set by the verification code when a verifier answer waits; the
// scheduler advances at its next start, clu_sched_reset clears it.
extern uint16_t eng_vfy_pending;

// The cluster held for verification; null when none.
KDL_CLUSTER* eng_vfy_current(void);
int eng_vfy_is_current(const KDL_CLUSTER* cluster);
// Runs the verification step on the held cluster and returns it; null
// when none is held.
KDL_CLUSTER* eng_vfy_submit(void);
void eng_vfy_collect(KDL_CLUSTER** slot);
void eng_vfy_drop(int destroy);
void eng_vfy_advance(void);

void rec_draw_box(int32_t kind, const KDL_CLUSTER* cluster);
// The cluster's box and its boxes' best texts.
void rec_draw_text(const KDL_CLUSTER* cluster);
void rec_recognition_cleanup(void);
