// prepctl.h: preprocessing control, the page flags it keeps and the reruns.
//
//   entries:  D_Preprocess
//   runs:     prep_page_run, prep_block_prepass, prep_analysis_pass
//   flags:    eng_page_zoned, eng_page_fresh_run, prep_zoned_clear,
//             prep_fresh_run_set
//   steps:    KDL_PREP_STEPS, prep_steps (the page layer's steps, which
//             tests replace by recording fakes)
#pragma once
#include <cstdint>

struct KDL_PAGE_IMAGE;
struct KDL_IMAGE_BLOCK;

// The steps of the page layer that preprocessing control calls.
struct KDL_PREP_STEPS {
  int (*run_steps)(KDL_PAGE_IMAGE* page, uint32_t flags);        // prep_run_steps
  int (*rotate_page)(KDL_PAGE_IMAGE* page, uint32_t flags);      // prep_rotate_page
  int (*skew_step)(uint32_t flags);                              // prep_skew_step
  int (*negative_test)(const KDL_PAGE_IMAGE* page, int16_t* flag);  // prep_negative_test
};
extern KDL_PREP_STEPS prep_steps;
extern const KDL_PREP_STEPS prep_steps_default;

// D_Preprocess (gate 35): the preparation steps of `flags` on the page,
// then at most three reruns for the notes the band passes raise. Returns
// the last page run's status (0, -810, -130, -250, -600, -800) or a turn's.
int D_Preprocess(uint32_t flags);

// One run of the step dispatcher on `page` widened by 32 rows above (and
// below once the page is complete), narrowed back after.
int prep_page_run(KDL_PAGE_IMAGE* page, uint32_t flags);
// The pre-pass on a block that just completed loading: only 0x1, 0x40 and
// 0x100 (else -810).
int prep_block_prepass(KDL_IMAGE_BLOCK* block, uint32_t flags);
// The analysis pass before recognition, when neither the page-analysed
// nor the pre-pass flag is set; else 0.
int prep_analysis_pass(void);

// The zoned flag: the page's text regions came from preprocessing.
int16_t eng_page_zoned(void);
void prep_zoned_clear(void);
// The fresh-run flag: the next run starts afresh.
int16_t eng_page_fresh_run(void);
void prep_fresh_run_set(void);
