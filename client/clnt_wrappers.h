// clnt_wrappers.h: one call wrapper per remote procedure (private).
//
// A wrapper builds the argument record, calls the stub with the session's
// handle and the process-wide time-out, records the outcome as the
// session's and the global API error, copies what the caller asked for
// and frees the decoded result. It returns the server's return value, or
// -1 on failure:
//   - transport failure: 685 (statuses 3, 4, 8, 15), 703 (5), 704 (9),
//     667 (any other); outputs untouched;
//   - a result API error of 1001: 683;
//   - otherwise the server's API error (0 after a successful call); the
//     early procedures and tp_sn_inq / tp_sn_get_config always record 0.
// Outputs are copied only where the caller's pointer is not null, and
// never more than the caller's buffer holds or than was decoded: where
// the server returns more than asked, the returned length is lowered to
// what was copied.
//
//   Helpers   rpc_failure_to_error, rpc_result_status
//   Wrappers  clnt_<procedure> for the 60 procedures
#pragma once

#include <cstdint>

#include "protocol/records.h"
#include "session.h"

// rpc_failure_to_error: records the API error of a call status in the
// session and globally and fills size bytes at p with 0xFF. Returns -1.
int32_t rpc_failure_to_error(session_record *s, int32_t status, void *p, uint32_t size);

// rpc_result_status: records a result's API error: 1001 as 683 (the
// result variable becomes -1, returns -1); anything else through
// map_engine_error (returns 0).
int32_t rpc_result_status(session_record *s, int32_t api_error, int32_t *result);

// The API error a call status gives.
int32_t clnt_status_error(int32_t status);

int32_t clnt_tp_initialize(session_record *s, init_params *params);
int32_t clnt_tp_set_value(session_record *s, int32_t tag, int32_t value);
int32_t clnt_tp_get_value(session_record *s, int32_t tag, int32_t *value);
int32_t clnt_tp_set_value_array(session_record *s, int32_t count, value_item *items);
// items: count entries; each returned item sets value, may lower length
// and copies min(lengths) data bytes into the entry's buffer.
int32_t clnt_tp_get_value_array(session_record *s, int32_t count, value_item *items);
// ids: 31 words.
int32_t clnt_tp_get_langs(session_record *s, int32_t *ids, int32_t *count);
int32_t clnt_tp_load_language(session_record *s, int32_t lang);
int32_t clnt_tp_remove_language(session_record *s, int32_t lang);
int32_t clnt_tp_set_region(session_record *s, int32_t region, int32_t count,
                           value_item *items, pgon *polygon);
int32_t clnt_tp_clear_region(session_record *s, int32_t region);
int32_t clnt_tp_reset_region_index(session_record *s, int32_t list);
// polygon: box copied; min(returned, caller's count) vertices when the
// caller's vertex pointer is set, and the count set to that (else 0).
int32_t clnt_tp_inspect_region(session_record *s, int32_t region, int32_t count,
                               value_item *items, pgon *polygon);
int32_t clnt_tp_save_training(session_record *s, int32_t *status);
int32_t clnt_tp_get_valid_im(session_record *s, valid_im *out);
int32_t clnt_tp_load_training(session_record *s, int32_t *status);
int32_t clnt_async_imgacq_lp(session_record *s, int32_t source_kind, int32_t compression,
                             acq_params *params, int32_t block_size,
                             uint32_t *preprocessing, int32_t mode);
int32_t clnt_api_get_status(session_record *s, status_block *out);
int32_t clnt_tp_send_data(session_record *s, int32_t kind, uint32_t *length,
                          const void *data, int32_t *control);
// buffer: room for *length bytes; *length becomes the bytes copied.
int32_t clnt_tp_recv_data(session_record *s, int32_t kind, uint32_t *length, void *buffer,
                          int32_t *control);
int32_t clnt_tp_makeview(session_record *s, int32_t x, int32_t y, int32_t width,
                         int32_t height, int32_t view_width, int32_t view_height,
                         int32_t flags);
int32_t clnt_tp_start_document(session_record *s, int32_t output_kind, const char *name);
int32_t clnt_async_recog_enable(session_record *s);
int32_t clnt_tp_vimagegenerate(session_record *s, int32_t v0, int32_t v1, int32_t v2,
                               int32_t v3, int32_t v4, int32_t *word);
int32_t clnt_tp_readvimagesupplement(session_record *s, vimage_supp *out);
int32_t clnt_tp_verifiercommandret(session_record *s, vcmd *cmd);
int32_t clnt_tp_getdraw(session_record *s, draw_info *out);
int32_t clnt_async_textout_enable(session_record *s);
int32_t clnt_tp_get_region(session_record *s, int32_t region, region_info *out);
int32_t clnt_async_regnio_lp(session_record *s);
int32_t clnt_tp_destroy(session_record *s);
int32_t clnt_tp_cancel(session_record *s);
int32_t clnt_async_facpout_lp(session_record *s);
int32_t clnt_tp_load_lex(session_record *s);
int32_t clnt_tp_set_pnum(session_record *s, int32_t page);
int32_t clnt_tp_end_document(session_record *s);
int32_t clnt_tp_remove_lex(session_record *s, int32_t lex);
int32_t clnt_tp_enable_aen(session_record *s);
int32_t clnt_tp_disable_aen(session_record *s);
int32_t clnt_api_send_aen(session_record *s);
int32_t clnt_api_get_orientation(session_record *s, orientation *out);
// buffer: buffer_size bytes; at most that many are copied.
int32_t clnt_tp_get_thumb(session_record *s, int32_t edge, int32_t bits, int32_t arg1,
                          int32_t arg2, int32_t buffer_size, void *buffer);
int32_t clnt_tp_send_vrecres(session_record *s, uint32_t *count, const uint32_t *words);
// words: room for *capacity words; *capacity becomes the words copied.
int32_t clnt_tp_get_vrecres(session_record *s, uint32_t *capacity, uint32_t *words);
int32_t clnt_tp_make_token(session_record *s, int32_t kind, const char *name);
int32_t clnt_tp_free_token(session_record *s, int32_t token);
int32_t clnt_tp_bind_token(session_record *s, int32_t token, int32_t binding, int32_t format);
int32_t clnt_tp_sn_get_inq_msg(session_record *s, sn_inq_msg *msg);
// value: room for length bytes; at most that many are copied.
int32_t clnt_tp_sn_inq(session_record *s, int32_t item, int32_t length, void *value);
int32_t clnt_tp_sn_config(session_record *s, int32_t item, uint32_t option, int32_t length,
                          void *value);
int32_t clnt_tp_sn_get_config(session_record *s, int32_t item, int32_t length,
                              uint32_t *option, void *value);
int32_t clnt_tp_sn_eject_paper(session_record *s);
int32_t clnt_tp_sn_feed_paper(session_record *s);
int32_t clnt_tp_sn_check_paper(session_record *s);
int32_t clnt_tp_sn_button(session_record *s);
int32_t clnt_tp_sn_home(session_record *s);
int32_t clnt_tp_sn_error(session_record *s, int32_t code);
int32_t clnt_tp_sn_u_scnr_cnt(session_record *s);
// buffer: length bytes; at most that many are copied.
int32_t clnt_tp_sn_u_scnr_list(session_record *s, int32_t length, void *buffer);
int32_t clnt_tp_sn_u_load(session_record *s, int32_t index);
int32_t clnt_tp_sn_u_unload(session_record *s);
