// api_ops.h: the server's data transfers, status, documents, reply-first
// operations, cancel, the interaction callback and the page preparation
// steps of the acquisition.
//
//   Status      api_get_status, api_status_state, api_get_orientation
//   Transfers   tp_send_data, tp_recv_data
//   Documents   tp_start_document, tp_end_document, tp_set_pnum
//   Page        tp_get_valid_im, tp_makeview, tp_getdraw, tp_get_thumb,
//               tp_get_region
//   Operations  async_imgacq_lp, async_recog_enable, async_textout_enable,
//               async_regnio_lp, async_facpout_lp, tp_cancel, api_interact
//   Training    tp_save_training, tp_load_training
//   State       api_state_reset, api_regions_pending, api_regions_reset,
//               api_acq_percent, api_note_state, op_fail_error, op_fail_code
//   Preparation G_private_pp, do_api_preprocessing, api_turn_page,
//               do_text_orient, api_page_split_done, FlipImageVert,
//               G_scan_improps, api_recognize_memadj, api_page_dump
#pragma once
#include <cstdint>

#include "protocol/records.h"

// ---- status ----
int32_t api_get_status(status_block* out);
// Words 0, 1, 2, 8 (high half) and 12 from the state word, the fatal
// code, the engine's percentage and the operation state; word 3 must be
// filled before.
void api_status_state(status_block* out, uint32_t state, int32_t fatal_code, int32_t percent);
int32_t api_get_orientation(orientation* out);

// ---- transfers ----
int32_t tp_send_data(int32_t kind, ulong_t* length, const char* data, long_t* control);
int32_t tp_recv_data(int32_t kind, ulong_t* length, char* buffer, long_t* control);

// ---- documents and the page ----
int32_t tp_start_document(int32_t kind, const char* name);
int32_t tp_end_document();
int32_t tp_set_pnum(int32_t page);
int32_t tp_get_valid_im(valid_im* out);
int32_t tp_makeview(int32_t x, int32_t y, int32_t aw, int32_t ah, int32_t vw, int32_t vh,
                    int32_t flags);
int32_t tp_getdraw(draw_info* out);
// Verification: the engine's image, supplement and command entries, and
// the verifier's words in both directions (counts in 32-bit words).
int32_t tp_vimagegenerate(const long_t values[5], long_t* size);
int32_t tp_readvimagesupplement(vimage_supp* out);
int32_t tp_verifiercommandret(const vcmd* cmd);
int32_t tp_send_vrecres(ulong_t* count, const ulong_t* words);
int32_t tp_get_vrecres(ulong_t* capacity, ulong_t* words);
int32_t tp_get_thumb(int32_t edge, int32_t bits, int32_t a, int32_t b, int32_t size, char* buffer);
int32_t tp_get_region(int32_t designator, region_info* out);

// ---- reply-first operations ----
void async_imgacq_lp(int32_t source_kind, int32_t compression, const acq_params* header,
                     int32_t block_size, const ulong_t* setting, int32_t mode);
void async_recog_enable();
void async_textout_enable();
int32_t async_regnio_lp();
// Format-analysis output of the session (mode 1) for tp_recv_data kind 3.
void async_facpout_lp();
int32_t tp_cancel();
// Training data: tp_save_training makes the block (status := its size, or
// -120 outside a plain document) for tp_recv_data kind 4;
// tp_load_training opens a load for tp_send_data kind 4 (status 0 or -120).
int32_t tp_save_training(long_t* status);
int32_t tp_load_training(long_t* status);
// The interaction callback the engine calls (codes 1 to 6).
int api_interact(int code);

// ---- state ----
void api_state_reset();
int32_t api_regions_pending();  // the first handle whose output waits, or -1
void api_regions_reset();
int32_t api_acq_percent();
void api_note_state(uint32_t state);
void op_fail_error(int32_t api_error);
void op_fail_code(int32_t engine_code);

// ---- page preparation ----
uint32_t G_private_pp(uint32_t setting);
int32_t do_api_preprocessing(uint32_t setting);
int32_t api_turn_page(uint32_t setting);
int32_t do_text_orient(uint32_t setting);
int32_t api_page_split_done();
int32_t FlipImageVert();
int32_t G_scan_improps(acq_params* header);
int32_t api_recognize_memadj(int32_t on);
// api_page_dump (a test option): when $KREL_PAGE_DUMP names a file, the
// page as it was loaded, before any preparation, is written there as PBM
// (1 bits black). Returns 0, or -1 when the file cannot be written.
int32_t api_page_dump();
