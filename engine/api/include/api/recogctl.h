// recogctl.h: recognition control and draw feedback.
//
//   records:  KDL_DRAW, ENG_STEP
//   entries:  D_ResetRecognition, D_Recognize, D_CancelRecognition, D_GetDraw
//   chains:   eng_recognition_init, eng_recognition_reset,
//             eng_recognition_cleanup, eng_recognition_steps
//   runs:     eng_recognize_run, eng_recog_zone_path
//   drawing:  eng_draw_box, eng_draw_text, eng_draw_wait, eng_draw
//
// Recognition proper is the recognition layer's; its records reach the
// document model through the producer the output session installed.
#pragma once
#include <cstdint>

struct KDL_BBOX;
struct KDL_IMAGE_BLOCK;

// The draw record the host takes with D_GetDraw: seventeen 32-bit words.
struct KDL_DRAW {
  int32_t kind;    // 1 being worked on, 2 text of a finished cluster, 3 finished, 4 just built
  int32_t top, bottom, left, right;
  int32_t value;   // kind 2: the cluster's value word
  char text[44];   // kind 2: at most 43 characters and a NUL
};
static_assert(sizeof(KDL_DRAW) == 17 * 4, "the draw record is seventeen words");
extern KDL_DRAW eng_draw;

// One step of a start-up or reset chain; an empty step (null) is passed
// over until its module fills it.
struct ENG_STEP {
  const char* name;
  int (*run)(void);  // 0, or a negative status
};
// The recognition start-up chain, in order (tests may replace a step).
extern ENG_STEP eng_recognition_steps[];
extern const int eng_recognition_step_count;

// D_ResetRecognition (gate 42): counters cleared, the analysis pass on a
// page image, the recognition mode (1: 3 on a low-resolution page, kept
// otherwise; another value is taken), the page's blocks marked not
// recognised, eng_recognition_reset; 0 and state 0x40, or a status.
int D_ResetRecognition(int32_t mode);
// D_Recognize (gate 37): recognises the loaded blocks not yet recognised.
// 0, -140 after a stop, or the last block run's status.
int D_Recognize(void);
// D_CancelRecognition (gate 6): stop requested (0x4), the draw and
// verifier waits (0x1000, 0x2000) ended.
int D_CancelRecognition(void);
// D_GetDraw (gate 9): copies the draw record and ends the draw wait.
int D_GetDraw(KDL_DRAW* out);

// The recognition start-up chain: the first failing step's status, with
// the pools of the steps before it destroyed again; else 0.
int eng_recognition_init(void);
// The per-page reset: 0, or -130 when the span pool cannot be reset.
int eng_recognition_reset(void);
// Ends a recognition run.
void eng_recognition_cleanup(void);

// Recognises one block; the producer's result goes to *result. 0 (also
// when nothing was there to recognise) or a set-up status.
int eng_recognize_run(KDL_IMAGE_BLOCK* block, int* result);
// 1 when the page's spans come through the zone maps.
int16_t eng_recog_zone_path(void);

// Draw feedback while engine value 6 is set (else nothing): the box and
// kind, then a wait until the host took the record.
void eng_draw_box(int32_t kind, const KDL_BBOX* box);
// Kind 2: the box, the value word and the text: each of `count` elements'
// characters (null: the element has no character record, drawn "~"),
// at most 43 characters in all.
void eng_draw_text(const KDL_BBOX* box, int32_t value, int count, const char* const* chars);
// Waits with C_interact(3) until D_GetDraw took the record or a stop was
// requested.
void eng_draw_wait(void);
