// session.cpp: engine start-up, shutdown and document sessions.
//
//   entries:  D_StartupKrel, D_ShutdownKrel, D_StartSession, D_EndSession
//   options:  eng_startup_option_get
//
// The start-up and session steps of modules that are not built yet are
// named where they belong; the module that lands fills its step.
#include "api/engine.h"

#include "api/acq.h"
#include "api/layers.h"
#include "api/recogctl.h"
#include "api/train.h"
#include "api/view.h"

#include <recog/template.h>

#include <core/mem.h>
#include <format/format.h>
#include <output/style.h>
#include <output/text_out.h>
#include <output/text_out.h>
#include <core/values.h>
#include <page/prep.h>
#include <page/region.h>
#include <recog/lang.h>

int32_t eng_startup_option_get(uint32_t tag) {
  TAGOBJ item{};
  item.tag = tag;
  item.value = -9876;
  eng_opt_get(&item, eng_startup_options);
  return item.value;
}

int D_StartupKrel(int32_t count, const TAGOBJ* options) {
  int rc = eng_state_gate(51);
  if (rc != 0) return rc;
  eng_opt_reset(eng_startup_options);
  eng_status_set(1, 0);
  for (int32_t i = 0; i < count && rc == 0; i++) rc = eng_opt_set(&options[i], eng_startup_options);
  if (rc == 0) rc = mem_init(eng_startup_option_get(1), eng_startup_option_get(2));
  if (rc == 0 && !mem_probe(60000)) rc = -130;
  if (rc == 0) {
    mem_tempip_create();
    acq_dpi_clear();
    rc = acq_startup();
  }
  if (rc == 0) rc = cls_lang_pools_init();
  if (rc == 0) {
    out_format_hooks_install();  // the writers' resets the document model calls
    rc = fa_startup();
  }
  if (rc == 0) rc = region_init();
  if (rc == 0) rc = eng_recognition_init();
  if (rc == 0) rc = eng_status_init();
  if (rc == 0) rc = eng_values_reset();
  if (rc == 0) train_init();
  if (rc == 0) {
    eng_layers_link();
    rc = eng_init_chain();
  }
  if (rc == 0) {
    prep_init();
    eng_status_set(1, int32_t(STATE_STARTED));
  }
  return rc;
}

int D_ShutdownKrel(void) {
  const int gate = eng_state_gate(23);
  if (gate != 0) return gate;
  eng_shutdown_chain();
  train_reset();
  cls_lang_remove_all();
  region_remove_list(261, 1);
  eng_values_free();
  eng_status_free();
  acq_buffer_free();
  eng_view_free();
  // The record stream's buffers go before the pools that hold them.
  doc_stream_free();
  doc_stream_free_regions();
  if (mem_count_live(0xFFFF) > 0) mem_destroy_all();
  return 0;
}

int D_StartSession(int32_t kind, const char* name) {
  const int gate = eng_state_gate(52);
  if (gate != 0) return gate;
  const int rc = out_session_start(kind, name);
  if (rc != 0) return rc;
  eng_status_set(1, -int32_t(STATE_STARTED));
  eng_status_set(1, int32_t(STATE_SESSION));
  train_reset();  // training data of an earlier session
  region_create_simple(0, 8, kind);
  acq_dpi_clear();
  return 0;
}

int D_EndSession(void) {
  const int gate = eng_state_gate(7);
  if (gate != 0) return gate;
  doc_page_open_clear();
  doc_stream_free();
  doc_stream_page_reset();
  doc_page_release();
  doc_page_layouts_free();
  region_rewind(261);
  while (region_remove(261) > 0) {
  }
  eng_zone_maps_free();
  eng_recognition_cleanup();
  out_session_reset(-1);
  out_fa_output_reset(-1);
  doc_stream_free();
  fa_end_session(0);
  doc_stream_reset();
  tmpl_end_session();
  mem_trim();
  acq_end_session();
  eng_status_set(1, -int32_t(0xFFFFFF));
  eng_status_set(1, int32_t(STATE_STARTED));
  return 0;
}
