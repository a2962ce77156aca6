// recogctl.cpp: recognition control and draw feedback.
//
//   entries:  D_ResetRecognition, D_Recognize, D_CancelRecognition, D_GetDraw
//   chains:   eng_recognition_init, eng_recognition_reset,
//             eng_recognition_cleanup, eng_recognition_steps
//   runs:     eng_recognize_run, page_setup, eng_recog_zone_path
//   drawing:  eng_draw_box, eng_draw_text, eng_draw_wait
#include "api/recogctl.h"

#include "api/acq.h"
#include "api/prepctl.h"
#include "api/verify.h"

#include <core/bbox.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/recparams.h>
#include <core/values.h>
#include <format/format.h>
#include <page/band.h>
#include <page/region.h>
#include <page/zonemap.h>
#include <recog/box.h>
#include <recog/cellgrid.h>
#include <recog/cluster.h>
#include <recog/clupass.h>
#include <recog/collect.h>
#include <recog/estimate.h>
#include <recog/fragment.h>
#include <recog/guess.h>
#include <recog/lexicon.h>
#include <recog/line.h>
#include <recog/lineanal.h>
#include <recog/olist.h>
#include <recog/rulestroke.h>
#include <recog/segment.h>
#include <recog/span.h>
#include <recog/template.h>
#include <recog/vfy.h>
#include <recog/wordpass.h>
#include <recog/wordseg.h>

#include <cstring>
#include <initializer_list>

KDL_DRAW eng_draw;

// The recognition start-up, in order. The steps of modules not built yet
// stay empty until their module fills them.
ENG_STEP eng_recognition_steps[] = {
    {"rec_fragment_pools_init", rec_fragment_pools_init},
    {"rec_piece_lists_free",
     [] {
       rec_piece_lists_free();
       rec_piece_aux_free();
       return 0;
     }},
    {"tmpl_init", tmpl_init},
    {"rec_guess_pool_init", rec_guess_pool_init},
    {"clu_pool_init", clu_pool_init},
    {"clu_sched_init", clu_sched_init},
    {"est_pools_init", est_pools_init},
    {"seg_pools_init", seg_pools_init},
    {"line_pool_init", line_pool_init},
    {"clu_pass_init", clu_pass_init},
    {"rec_olist_init", rec_olist_init},
    {"lex_init", lex_init},
    {"eng_vfy_init", eng_vfy_init},
};
const int eng_recognition_step_count = int(sizeof eng_recognition_steps / sizeof eng_recognition_steps[0]);

namespace {

int16_t first_run;
int16_t zone_path;
KDL_IMAGE_BLOCK* current_block;

void state_set(uint32_t bits) { eng_status_set(1, int32_t(bits)); }
void state_clear(uint32_t bits) { eng_status_set(1, -int32_t(bits)); }
uint32_t state(void) { return uint32_t(eng_status_get(1)); }

void draw_box_words(const KDL_BBOX* box) {
  eng_draw.top = box ? box->top : 0;
  eng_draw.bottom = box ? box->bottom : 0;
  eng_draw.left = box ? box->left : 0;
  eng_draw.right = box ? box->right : 0;
}

// The page's only text region matches the page within 8 pixels on both
// sides: such a page is read straight from the bitmap.
bool text_region_is_page(void) {
  region_rewind(263);
  const int32_t h = region_next(263);
  region_rewind(263);
  if (h <= 0) return false;
  KDL_POLYGON pg{};
  if (region_inspect(h, 0, nullptr, &pg) < 0) return false;
  const int32_t height = eng_page_info.height, width = eng_page_image.width;
  const int32_t rh = pg.box.bottom - pg.box.top + 1, rw = pg.box.right - pg.box.left + 1;
  return (rh > height ? rh - height : height - rh) < 8 && (rw > width ? rw - width : width - rw) < 8;
}

// The first run's page set-up: where the spans come from, the page text
// region, the languages, the per-page recognition set-up.
int page_setup(void) {
  zone_path = 1;
  region_purge(263);
  zone_map_rewind();
  const bool regions_before = D_RegionCount(261) > 0;
  if (D_RegionCount(263) == 0) {
    if (region_get(0, 1) != 263 || eng_page_zoned()) return -230;
    const int h = region_make_page(263);
    if (h < 0) return h;
    if (!regions_before) zone_path = (state() & STATE_PAGE_IMAGE) ? 1 : 0;
  }
  // With regions the host set, a page whose one text region covers it
  // (and that has no region of kind 262) is read from the bitmap.
  if (regions_before && eng_page_image.depth == 1 && !(state() & 0x30) &&
      D_RegionCount(263) == 1 && D_RegionCount(262) == 0 && text_region_is_page())
    zone_path = 0;
  const int32_t wanted = region_current_get();
  if (wanted & ~eng_status_get(14)) return -340;
  if (zone_path) {
    const int rc = region_graphics_prepare(263);
    if (rc < 0) return rc;
  }
  prep_band_frames_free();
  rec_set_resolution(uint16_t(eng_page_info.x_dpi), uint16_t(eng_page_info.y_dpi));
  clu_sched.page_rows = eng_page_info.height;
  clu_page_clear();
  clu_page_reset();
  clu_page_mode_setup();
  est_page_setup();
  line_page_setup();
  const int rc = tmpl_set_select(uint16_t(eng_page_info.x_dpi), uint16_t(eng_page_info.y_dpi));
  if (rc < 0) return rc;
  word_score_page_start();
  // After object collection's page reset (clu_page_reset): the cluster
  // pass's size tolerance from this page's small-object height.
  clu_pass_page_setup();
  return 0;
}

}  // namespace

int16_t eng_recog_zone_path(void) { return zone_path; }

int eng_recognition_init(void) {
  bool before[MEM_MAX_POOLS + 1];
  for (int h = 1; h <= MEM_MAX_POOLS; h++) before[h] = mem_pool_get(h) != nullptr;
  int rc = 0;
  for (int i = 0; i < eng_recognition_step_count && rc == 0; i++)
    if (eng_recognition_steps[i].run) rc = eng_recognition_steps[i].run();
  if (rc != 0) {
    // A half-started recognition would fail later: the pools the earlier
    // steps made go again.
    for (int h = MEM_MAX_POOLS; h >= 1; h--)
      if (!before[h] && mem_pool_get(h)) mem_pool_destroy(h);
  }
  first_run = 0;
  zone_path = 0;
  current_block = nullptr;
  // What recognition calls of engine control, and where text-line
  // candidates go.
  rec_engine_calls.draw_box = eng_draw_box;
  rec_engine_calls.draw_text = eng_draw_text;
  rec_engine_calls.recognition_cleanup = eng_recognition_cleanup;
  rec_candidate_sink = clu_from_fragments;
  clu_wire();
  // The record producer pulls the page's words through the line driver.
  doc_producer_calls.line_next = line_next;
  doc_producer_calls.clu_forget_output = clu_forget_output;
  doc_producer_calls.clu_destroy = clu_destroy;
  doc_producer_calls.rec_box_free = rec_box_free;
  return rc;
}

void eng_recognition_cleanup(void) {
  clu_sched_reset();
  eng_vfy_drop(1);
  rec_segment_buckets_free();
  region_rewind(261);
  for (int32_t h; (h = region_next(261)) > 0;) region_output_release(h);
  region_rewind(261);
  rec_piece_lists_free();
  rec_piece_aux_free();
  // The lines' words still hold span chains (a run stopped in the middle
  // of a page): they go back to the pool before it is released.
  line_pool_destroy();
  span_pool_release();
  if (mem_count_live(MEM_CAT_RECOGNITION) > 0) mem_clear_category(MEM_CAT_RECOGNITION);
}

int eng_recognition_reset(void) {
  first_run = 1;
  doc_stream_free_regions();
  clu_page_reset();
  seg_page_setup();
  line_analysis_init();
  word_pass_init();
  word_page_setup();
  eng_status_clear_counts();
  eng_recognition_cleanup();
  return span_pool_reset() ? 0 : -130;
}

int D_ResetRecognition(int32_t mode) {
  const int gate = eng_state_gate(42);
  if (gate != 0) return gate;
  for (uint32_t tag : {12u, 2u, 3u, 4u, 5u, 6u}) eng_status_set(tag, 0);
  if (eng_page_image.depth == 1 && (state() & STATE_PAGE_IMAGE)) {
    const int rc = prep_analysis_pass();
    if (rc != 0) return rc;
  }
  if (mode != 1) eng_value_set(16, mode);
  else if (eng_page_low_res()) eng_value_set(16, 3);
  eng_page_block.flags &= ~0x14;
  for (KDL_IMAGE_BLOCK* b = eng_acq.head; b; b = b->next) b->flags &= ~0x14;
  const int rc = eng_recognition_reset();
  if (rc == 0) state_set(STATE_RECOG_PREPARED);
  return rc;
}

int eng_recognize_run(KDL_IMAGE_BLOCK* block, int* result) {
  current_block = block;
  *result = -6;
  int rc = 0;
  if (first_run) {
    rc = page_setup();
    first_run = 0;
  }
  if (rc == 0) {
    block->image.carry = zone_path ? 1 : 0;
    rc = span_source_start(&block->image);
  }
  if (rc == 0) {
    state_set(STATE_RECOG_RUNNING);
    *result = doc_producer ? doc_producer() : 0;
    block->image.carry = 0;
  } else {
    region_purge(263);
  }
  state_clear(STATE_RECOG_RUNNING);
  return rc == -230 ? 0 : rc;
}

int D_Recognize(void) {
  const int gate = eng_state_gate(37);
  if (gate != 0) return gate;
  if ((state() & STATE_PAGE_IMAGE) && eng_acq.head && !(eng_acq.head->flags & ACQ_BLOCK_RECOGNISED))
    acq_blocks_collapse();
  if (!eng_acq.head) eng_acq.head = eng_acq.current = nullptr;
  int rc = 0;
  bool all = true;
  for (KDL_IMAGE_BLOCK* b = eng_acq.head; b; b = b->next) {
    if (!(b->flags & ACQ_BLOCK_LOADED)) {
      all = false;
      break;
    }
    if (b->flags & ACQ_BLOCK_RECOGNISED) continue;
    if (state() & STATE_RECOG_STOP) {
      all = false;
      break;
    }
    int produced;
    rc = eng_recognize_run(b, &produced);
    if (rc == 0) b->flags |= ACQ_BLOCK_RECOGNISED;
    else all = false;
  }
  if (!eng_acq.head) all = false;
  if (all) {
    eng_page_block.flags |= ACQ_BLOCK_RECOGNISED;
    acq_blocks_collapse();
  }
  if (state() & STATE_RECOG_STOP) {
    doc_stream_page_reset();
    rc = -140;
  }
  if (all || rc != 0) {
    eng_recognition_cleanup();
    state_clear(0x30C4);
  }
  if (eng_acq.recog_abort) acq_reset();
  return rc;
}

int D_CancelRecognition(void) {
  const int gate = eng_state_gate(6);
  if (gate != 0) return gate;
  state_set(STATE_RECOG_STOP);
  state_clear(STATE_DRAW_WAIT | STATE_VERIFY_WAIT);
  return 0;
}

int D_GetDraw(KDL_DRAW* out) {
  const int gate = eng_state_gate(9);
  if (gate != 0) return gate;
  if (out) *out = eng_draw;
  state_clear(STATE_DRAW_WAIT);
  return 0;
}

void eng_draw_wait(void) {
  state_set(STATE_DRAW_WAIT);
  while (state() & STATE_DRAW_WAIT) {
    if (state() & STATE_RECOG_STOP) state_clear(STATE_DRAW_WAIT);
    else C_interact(3);
  }
}

void eng_draw_box(int32_t kind, const KDL_BBOX* box) {
  if (eng_value_get(6) == 0) return;
  draw_box_words(box);
  eng_draw.kind = kind;
  eng_draw_wait();
}

void eng_draw_text(const KDL_BBOX* box, int32_t value, int count, const char* const* chars) {
  if (eng_value_get(6) == 0) return;
  draw_box_words(box);
  eng_draw.kind = 2;
  size_t n = 0;
  for (int i = 0; i < count && n < sizeof eng_draw.text - 1; i++) {
    const char* s = chars && chars[i] ? chars[i] : "~";
    for (; *s && n < sizeof eng_draw.text - 1; s++) eng_draw.text[n++] = *s;
  }
  eng_draw.text[n] = 0;
  eng_draw.value = value;
  eng_draw_wait();
}
