// clnt_wrappers.cpp: the 60 call wrappers.
//
//   Outcome     rpc_failure_to_error, rpc_result_status, clnt_status_error,
//               clnt_outcome, clnt_finish
//   Copying     copy_opt, copy_items, copy_polygon
//   Wrappers    values and languages (1-8), regions (9-12), training and
//               acquisition (13-16), status and data (17-20), documents,
//               verification and drawing (22-28), regions and control
//               (30-41), orientation, thumbnail, verification results,
//               tokens (42-48), scanner (500-513)
#include "clnt_wrappers.h"

#include <algorithm>
#include <cstring>

#include "clnt_stubs.h"
#include "protocol/api_errors.h"

// Turns remote procedure calls into plain functions that return a 32-bit value and fill the
// caller's buffers. A wrapper packs its parameters into an argument record, and CLNT_RUN sends it
// through the matching stub with the session's handle and the process-wide time-out. clnt_outcome
// then sorts the result: a transport failure or the out-of-memory code frees the record and gives
// -1, while other API errors are recorded and still let outputs be copied. Copying must happen
// between CLNT_RUN and CLNT_DONE, because the decoded data belongs to the result record that
// CLNT_DONE frees.
int32_t clnt_status_error(int32_t status) {
  switch (status) {
  // 3, 4 and 15 have no name in clnt_call_status; they are treated like 8, CLNT_UNAVAILABLE.
  case 3:
  case 4:
  case 8:
  case 15:
    return API_ERR_NOSERVER;
  case 5:
    return API_ERR_TIMEOUT;
  case 9:
    return API_ERR_VERSION;
  // CLNT_ENDED (12) and CLNT_FAILED (16) land here, so a null handle, for which clnt_stub returns
  // 16, is reported as a general error. Status 0 would land here as well, so ask only about a call
  // that failed.
  default:
    return API_ERR_GENERAL;
  }
}

int32_t rpc_failure_to_error(session_record *s, int32_t status, void *p, uint32_t size) {
  map_engine_error(s, clnt_status_error(status));
  // Bytes of 0xFF make a 32-bit integer read as -1; clnt_outcome passes the 4 bytes of its return
  // value, which therefore becomes -1.
  std::memset(p, 0xFF, size);
  return -1;
}

// Returns 0 for API errors as well: apart from API_RESULT_NOMEM, a nonzero code is handed to
// map_engine_error and the caller carries on. *result is written on the out-of-memory path alone,
// so after a 0 the caller must store the return value itself.
int32_t rpc_result_status(session_record *s, int32_t api_error, int32_t *result) {
  if (api_error == API_RESULT_NOMEM) {
    map_engine_error(s, API_ERR_NOMEM);
    *result = -1;
    return -1;
  }
  map_engine_error(s, api_error);
  return 0;
}

namespace {

// An invalid session is not rejected here but becomes a null handle. The stub then returns 16
// without calling the server, and clnt_outcome turns that into API_ERR_GENERAL and a return value
// of -1.
clnt_shm_handle *handle_of(session_record *s) {
  return session_valid(s) ? s->handle : nullptr;
}

// Records the outcome of a stub call; true when outputs may be copied.
// Every path that returns false has freed what was decoded.
bool clnt_outcome(session_record *s, int32_t number, int32_t status, void *res,
                  int32_t *ret) {
  const proc_entry *e = proc_find(number);
  if (status != CLNT_OK) {
    // A mismatched version word still leaves a decoded result behind.
    proc_xdr_free(e->res_filter, res);
    rpc_failure_to_error(s, status, ret, sizeof *ret);
    return false;
  }
  int32_t err = 0;
  int32_t rv = 0;
  // The table entry tells how the result record begins: with an api_result holding both return
  // value and error, or with a bare 32-bit return value, in which case the error stays 0. For an
  // early procedure nothing is decoded, so both words are the zeros clnt_stub put there.
  if (e->res_has_error) {
    const api_result *r = static_cast<const api_result *>(res);
    err = r->api_error;
    rv = r->return_value;
  } else {
    std::memcpy(&rv, res, sizeof rv);
  }
  // *ret is already -1 when this branch is taken, so the record just has to be freed before
  // leaving.
  if (rpc_result_status(s, err, ret) != 0) {
    proc_xdr_free(e->res_filter, res);
    return false;
  }
  // Reached with a nonzero err too, for errors other than out of memory. The server's own code is
  // stored here after map_engine_error has run, and a 0 replaces whatever an earlier call left.
  clnt_set_last_error(err);
  *ret = rv;
  return true;
}

// Clears the result's return and error words, frees it, returns *ret.
int32_t clnt_finish(int32_t number, void *res, const int32_t *ret) {
  const proc_entry *e = proc_find(number);
  // Just the leading words are cleared; the pointers behind them must survive, since the filter
  // needs them to release the decoded data. The return value was saved in *ret by clnt_outcome, so
  // nothing is lost.
  std::memset(res, 0, e->res_has_error ? sizeof(api_result) : sizeof(int32_t));
  proc_xdr_free(e->res_filter, res);
  return *ret;
}

// n bytes of an optional decoded object, when both ends are there.
void copy_opt(void *dst, const void *src, size_t n) {
  // A null destination means the caller does not want this output, and a null source means the
  // reply did not carry it. Either way the destination keeps its old content.
  if (dst != nullptr && src != nullptr)
    std::memcpy(dst, src, n);
}

// Writes decoded items over the caller's array. On entry dst[i].length is the room in dst[i].data;
// on return it is the length copied. Items past the shorter of the two counts stay as they were,
// and a negative count copies none.
void copy_items(value_item *dst, int32_t dst_count, const value_item *src, int32_t src_count) {
  if (dst == nullptr || src == nullptr)
    return;
  int32_t n = std::min(dst_count, src_count);
  for (int32_t i = 0; i < n; i++) {
    dst[i].value = src[i].value;
    // The length can shrink but not grow. With room for 10 bytes and 4 arrived, 4 are copied and
    // the length becomes 4; with 20 arrived, 10 are copied and the length stays 10, so the cut is
    // not visible in it.
    if (src[i].length < dst[i].length)
      dst[i].length = src[i].length;
    // The test for a positive length comes before the cast to size_t, which would turn a negative
    // length into a huge one.
    if (dst[i].length > 0 && dst[i].data != nullptr && src[i].data != nullptr)
      std::memcpy(dst[i].data, src[i].data, static_cast<size_t>(dst[i].length));
  }
}

void copy_polygon(pgon *dst, const pgon *src) {
  if (dst == nullptr || src == nullptr)
    return;
  // The box is copied even when the vertices cannot be.
  dst->box = src->box;
  // A count of 0 keeps the caller from reading vertices that were not delivered.
  if (dst->vertices == nullptr || src->vertices == nullptr) {
    dst->count = 0;
    return;
  }
  // dst->count is the caller's room on entry and the number delivered on return: with room for 8
  // and 5 arrived, 5 points are copied and the count becomes 5. Negative counts are raised to 0
  // before they reach the size computation.
  int32_t n = std::max(0, std::min(dst->count, src->count));
  std::memcpy(dst->vertices, src->vertices, sizeof(pgon_point) * static_cast<size_t>(n));
  dst->count = n;
}

// Bytes of a decoded byte run the caller may take: what arrived, at most
// what the caller's buffer holds.
uint32_t clamp_bytes(int64_t arrived, int64_t room) {
  // Both parameters are 64 bits wide so that signed and unsigned 32-bit counts compare without
  // wrapping. For example, 300 arrived with room for 256 gives 256, and a negative value on either
  // side gives 0.
  int64_t n = std::min(arrived, room);
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

// Bytes of a decoded scanner value the caller may take: at most what the
// value holds in memory and what the caller's buffer holds.
uint32_t sn_value_bytes(int32_t number, int32_t item, long_t length, const void *value,
                        int32_t room) {
  // Three limits apply: the length the reply states, the size the decoded value has in memory, and
  // the caller's room. With 64, 32 and 48 the result is 32, so neither the read nor the write runs
  // past its buffer.
  return clamp_bytes(std::min<int64_t>(length, sn_value_size(number, item, length, value)), room);
}

// A counted run back to the caller: at most *count items of `size` bytes
// of the `arrived` decoded ones; *count := the items copied (none when
// either end is missing).
void copy_counted(void *dst, const void *src, uint32_t arrived, size_t size, uint32_t *count) {
  // *count is read here as the room, in items, and overwritten below with the number copied, so
  // the caller must set it first. With 12 words arrived and room for 8, 8 words (32 bytes) are
  // copied and *count ends as 8.
  uint32_t n = std::min(arrived, *count);
  if (dst != nullptr && src != nullptr)
    std::memcpy(dst, src, size * n);
  else
    n = 0;
  *count = n;
}

}  // namespace

// Declares the result record, runs the stub, and returns -1 when the
// outcome allows no copying.
#define CLNT_RUN(name, number)                                          \
  static int32_t rv_##name;                                             \
  name##_res r;                                                         \
  int32_t st = name##_V3(&a, handle_of(s), &r, clnt_get_timeout());     \
  if (!clnt_outcome(s, number, st, &r, &rv_##name))                     \
    return rv_##name;
// Relies on r and the rv_ variable that CLNT_RUN declared, so both must stand in the same function
// with the same name and number. Pointers inside r must not be used after this.
#define CLNT_DONE(name, number) return clnt_finish(number, &r, &rv_##name);

// A procedure without arguments and outputs.
#define CLNT_PLAIN(name, number)                \
  int32_t clnt_##name(session_record *s) {      \
    name##_args a{};                            \
    CLNT_RUN(name, number)                      \
    CLNT_DONE(name, number)                     \
  }

// ---- values and languages ----------------------------------------------

int32_t clnt_tp_initialize(session_record *s, init_params *params) {
  // The braces zero the record, so a field not assigned goes out as 0 or null. The record borrows
  // the caller's pointers, and nothing here frees them.
  tp_initialize_args a{};
  a.params = params;
  CLNT_RUN(tp_initialize, PROC_TP_INITIALIZE)
  CLNT_DONE(tp_initialize, PROC_TP_INITIALIZE)
}

int32_t clnt_tp_set_value(session_record *s, int32_t tag, int32_t value) {
  tp_set_value_args a{};
  a.tag = tag;
  a.value = value;
  CLNT_RUN(tp_set_value, PROC_TP_SET_VALUE)
  CLNT_DONE(tp_set_value, PROC_TP_SET_VALUE)
}

// *value is written only when the call got through and the reply carries a value; after a
// transport failure it keeps its old content. value may be null.
int32_t clnt_tp_get_value(session_record *s, int32_t tag, int32_t *value) {
  tp_get_value_args a{};
  a.tag = tag;
  CLNT_RUN(tp_get_value, PROC_TP_GET_VALUE)
  copy_opt(value, r.value, 4);
  CLNT_DONE(tp_get_value, PROC_TP_GET_VALUE)
}

int32_t clnt_tp_set_value_array(session_record *s, int32_t count, value_item *items) {
  tp_set_value_array_args a{};
  a.count = count;
  a.items = items;
  CLNT_RUN(tp_set_value_array, PROC_TP_SET_VALUE_ARRAY)
  CLNT_DONE(tp_set_value_array, PROC_TP_SET_VALUE_ARRAY)
}

// The caller's items travel both ways: they go out with the request, and their length fields then
// limit what copy_items brings back. They must therefore be set before the call, and reset before
// the array is used again, because a short reply lowers them.
int32_t clnt_tp_get_value_array(session_record *s, int32_t count, value_item *items) {
  tp_get_value_array_args a{};
  a.count = count;
  a.items = items;
  CLNT_RUN(tp_get_value_array, PROC_TP_GET_VALUE_ARRAY)
  copy_items(items, count, r.items, r.count);
  CLNT_DONE(tp_get_value_array, PROC_TP_GET_VALUE_ARRAY)
}

// The whole of r.langs is copied whatever the count says, so a non-null ids must have room for
// sizeof r.langs bytes. The count tells the caller how many entries count.
int32_t clnt_tp_get_langs(session_record *s, int32_t *ids, int32_t *count) {
  tp_get_langs_args a{};
  CLNT_RUN(tp_get_langs, PROC_TP_GET_LANGS)
  copy_opt(ids, r.langs, sizeof r.langs);
  copy_opt(count, r.count, 4);
  CLNT_DONE(tp_get_langs, PROC_TP_GET_LANGS)
}

int32_t clnt_tp_load_language(session_record *s, int32_t lang) {
  tp_load_language_args a{};
  a.lang = lang;
  CLNT_RUN(tp_load_language, PROC_TP_LOAD_LANGUAGE)
  CLNT_DONE(tp_load_language, PROC_TP_LOAD_LANGUAGE)
}

int32_t clnt_tp_remove_language(session_record *s, int32_t lang) {
  tp_remove_language_args a{};
  a.lang = lang;
  CLNT_RUN(tp_remove_language, PROC_TP_REMOVE_LANGUAGE)
  CLNT_DONE(tp_remove_language, PROC_TP_REMOVE_LANGUAGE)
}

// ---- regions -------------------------------------------------------------

int32_t clnt_tp_set_region(session_record *s, int32_t region, int32_t count,
                           value_item *items, pgon *polygon) {
  // A polygon and items may both go with the request; nothing but the return value comes back, so
  // the caller's structures are left unchanged here.
  tp_set_region_args a{};
  a.region = region;
  a.count = count;
  a.items = items;
  a.polygon = polygon;
  CLNT_RUN(tp_set_region, PROC_TP_SET_REGION)
  CLNT_DONE(tp_set_region, PROC_TP_SET_REGION)
}

int32_t clnt_tp_clear_region(session_record *s, int32_t region) {
  tp_clear_region_args a{};
  a.region = region;
  CLNT_RUN(tp_clear_region, PROC_TP_CLEAR_REGION)
  CLNT_DONE(tp_clear_region, PROC_TP_CLEAR_REGION)
}

int32_t clnt_tp_reset_region_index(session_record *s, int32_t list) {
  tp_reset_region_index_args a{};
  a.region_list = list;
  CLNT_RUN(tp_reset_region_index, PROC_TP_RESET_REGION_INDEX)
  CLNT_DONE(tp_reset_region_index, PROC_TP_RESET_REGION_INDEX)
}

// Items and polygon serve as request and as output. Before the call, item lengths and
// polygon->count must state the room behind their pointers; afterwards they state what was
// delivered. The two are copied independently, so a reply without a polygon still delivers its
// items.
int32_t clnt_tp_inspect_region(session_record *s, int32_t region, int32_t count,
                               value_item *items, pgon *polygon) {
  tp_inspect_region_args a{};
  a.region = region;
  a.count = count;
  a.items = items;
  a.polygon = polygon;
  CLNT_RUN(tp_inspect_region, PROC_TP_INSPECT_REGION)
  copy_items(items, count, r.items, r.count);
  copy_polygon(polygon, r.polygon);
  CLNT_DONE(tp_inspect_region, PROC_TP_INSPECT_REGION)
}

// ---- training and acquisition -------------------------------------------

int32_t clnt_tp_save_training(session_record *s, int32_t *status) {
  tp_save_training_args a{};
  // The same word is sent and then overwritten by the reply, if the reply has one.
  a.status = status;
  CLNT_RUN(tp_save_training, PROC_TP_SAVE_TRAINING)
  copy_opt(status, r.status, 4);
  CLNT_DONE(tp_save_training, PROC_TP_SAVE_TRAINING)
}

int32_t clnt_tp_get_valid_im(session_record *s, valid_im *out) {
  tp_get_valid_im_args a{};
  // The structure is copied whole or not at all, so after a failure *out still holds what the
  // caller put there.
  CLNT_RUN(tp_get_valid_im, PROC_TP_GET_VALID_IM)
  copy_opt(out, r.valid, sizeof(valid_im));
  CLNT_DONE(tp_get_valid_im, PROC_TP_GET_VALID_IM)
}

int32_t clnt_tp_load_training(session_record *s, int32_t *status) {
  tp_load_training_args a{};
  a.status = status;
  CLNT_RUN(tp_load_training, PROC_TP_LOAD_TRAINING)
  copy_opt(status, r.status, 4);
  CLNT_DONE(tp_load_training, PROC_TP_LOAD_TRAINING)
}

int32_t clnt_async_imgacq_lp(session_record *s, int32_t source_kind, int32_t compression,
                             acq_params *params, int32_t block_size,
                             uint32_t *preprocessing, int32_t mode) {
  // No output is copied back: params and preprocessing are input to the request, and the caller
  // learns the outcome from the return value.
  async_imgacq_lp_args a{};
  a.source_kind = source_kind;
  a.compression = compression;
  a.params = params;
  a.block_size = block_size;
  a.preprocessing = preprocessing;
  a.mode = mode;
  CLNT_RUN(async_imgacq_lp, PROC_ASYNC_IMGACQ_LP)
  CLNT_DONE(async_imgacq_lp, PROC_ASYNC_IMGACQ_LP)
}

// ---- status and data -----------------------------------------------------

int32_t clnt_api_get_status(session_record *s, status_block *out) {
  api_get_status_args a{};
  CLNT_RUN(api_get_status, PROC_API_GET_STATUS)
  copy_opt(out, r.status, sizeof(status_block));
  CLNT_DONE(api_get_status, PROC_API_GET_STATUS)
}

// *length and *control are sent with the data and replaced by the reply's words where it has them.
// A caller that loops must set *length again before the next block, as it may no longer be the
// size it asked for.
int32_t clnt_tp_send_data(session_record *s, int32_t kind, uint32_t *length,
                          const void *data, int32_t *control) {
  tp_send_data_args a{};
  a.data_kind = kind;
  a.length = length;
  a.data = static_cast<char *>(const_cast<void *>(data));  // only read by encoding
  a.control = control;
  CLNT_RUN(tp_send_data, PROC_TP_SEND_DATA)
  copy_opt(length, r.length, 4);
  copy_opt(control, r.control, 4);
  CLNT_DONE(tp_send_data, PROC_TP_SEND_DATA)
}

int32_t clnt_tp_recv_data(session_record *s, int32_t kind, uint32_t *length, void *buffer,
                          int32_t *control) {
  // The room is saved before the call and put back in *length before copy_counted reads it as the
  // limit. With 4096 on entry and 1000 bytes arrived, 1000 are copied and *length becomes 1000;
  // with 5000 arrived, 4096 are copied. With a null length no data is copied, though control still
  // is.
  uint32_t room = length != nullptr ? *length : 0;
  tp_recv_data_args a{};
  a.data_kind = kind;
  a.length = length;
  a.control = control;
  CLNT_RUN(tp_recv_data, PROC_TP_RECV_DATA)
  if (length != nullptr && r.length != nullptr) {
    // The decoded count is stored back into *r.length.
    *length = room;
    copy_counted(buffer, r.data, *r.length, 1, length);
  }
  copy_opt(control, r.control, 4);
  CLNT_DONE(tp_recv_data, PROC_TP_RECV_DATA)
}

int32_t clnt_tp_makeview(session_record *s, int32_t x, int32_t y, int32_t width,
                         int32_t height, int32_t view_width, int32_t view_height,
                         int32_t flags) {
  tp_makeview_args a{};
  a.x = x;
  a.y = y;
  a.width = width;
  a.height = height;
  a.view_width = view_width;
  a.view_height = view_height;
  a.flags = flags;
  CLNT_RUN(tp_makeview, PROC_TP_MAKEVIEW)
  CLNT_DONE(tp_makeview, PROC_TP_MAKEVIEW)
}

// ---- documents, verification and drawing ---------------------------------

int32_t clnt_tp_start_document(session_record *s, int32_t output_kind, const char *name) {
  // The const is cast away because the argument record is shared with the filters, whose fields
  // are not const.
  tp_start_document_args a{};
  a.output_kind = output_kind;
  a.name = const_cast<char *>(name);  // only read by encoding
  CLNT_RUN(tp_start_document, PROC_TP_START_DOCUMENT)
  CLNT_DONE(tp_start_document, PROC_TP_START_DOCUMENT)
}

// Defines clnt_async_recog_enable, which sends an empty argument record and returns the server's
// return value, or -1 when clnt_outcome stops it.
CLNT_PLAIN(async_recog_enable, PROC_ASYNC_RECOG_ENABLE)

int32_t clnt_tp_vimagegenerate(session_record *s, int32_t v0, int32_t v1, int32_t v2,
                               int32_t v3, int32_t v4, int32_t *word) {
  tp_vimagegenerate_args a{};
  // The order of the five values in the array is what reaches the encoder, so it must stay as
  // given.
  a.values[0] = v0;
  a.values[1] = v1;
  a.values[2] = v2;
  a.values[3] = v3;
  a.values[4] = v4;
  a.word = word;
  CLNT_RUN(tp_vimagegenerate, PROC_TP_VIMAGEGENERATE)
  copy_opt(word, r.word, 4);
  CLNT_DONE(tp_vimagegenerate, PROC_TP_VIMAGEGENERATE)
}

int32_t clnt_tp_readvimagesupplement(session_record *s, vimage_supp *out) {
  tp_readvimagesupplement_args a{};
  CLNT_RUN(tp_readvimagesupplement, PROC_TP_READVIMAGESUPPLEMENT)
  copy_opt(out, r.supp, sizeof(vimage_supp));
  CLNT_DONE(tp_readvimagesupplement, PROC_TP_READVIMAGESUPPLEMENT)
}

int32_t clnt_tp_verifiercommandret(session_record *s, vcmd *cmd) {
  tp_verifiercommandret_args a{};
  a.cmd = cmd;
  CLNT_RUN(tp_verifiercommandret, PROC_TP_VERIFIERCOMMANDRET)
  CLNT_DONE(tp_verifiercommandret, PROC_TP_VERIFIERCOMMANDRET)
}

int32_t clnt_tp_getdraw(session_record *s, draw_info *out) {
  tp_getdraw_args a{};
  // Nothing is copied when the call fails, so the caller must check for -1 before reading *out.
  CLNT_RUN(tp_getdraw, PROC_TP_GETDRAW)
  copy_opt(out, r.draw, sizeof(draw_info));
  CLNT_DONE(tp_getdraw, PROC_TP_GETDRAW)
}

CLNT_PLAIN(async_textout_enable, PROC_ASYNC_TEXTOUT_ENABLE)

// ---- regions and control ---------------------------------------------------

int32_t clnt_tp_get_region(session_record *s, int32_t region, region_info *out) {
  tp_get_region_args a{};
  a.region = region;
  CLNT_RUN(tp_get_region, PROC_TP_GET_REGION)
  copy_opt(out, r.info, sizeof(region_info));
  CLNT_DONE(tp_get_region, PROC_TP_GET_REGION)
}

// These five differ just in name and number; the two must belong together, because the number
// selects the filters that decode into and free the record of that name.
CLNT_PLAIN(async_regnio_lp, PROC_ASYNC_REGNIO_LP)
CLNT_PLAIN(tp_destroy, PROC_TP_DESTROY)
CLNT_PLAIN(tp_cancel, PROC_TP_CANCEL)
CLNT_PLAIN(async_facpout_lp, PROC_ASYNC_FACPOUT_LP)
CLNT_PLAIN(tp_load_lex, PROC_TP_LOAD_LEX)

int32_t clnt_tp_set_pnum(session_record *s, int32_t page) {
  tp_set_pnum_args a{};
  a.page = page;
  CLNT_RUN(tp_set_pnum, PROC_TP_SET_PNUM)
  CLNT_DONE(tp_set_pnum, PROC_TP_SET_PNUM)
}

CLNT_PLAIN(tp_end_document, PROC_TP_END_DOCUMENT)

int32_t clnt_tp_remove_lex(session_record *s, int32_t lex) {
  tp_remove_lex_args a{};
  a.lex = lex;
  CLNT_RUN(tp_remove_lex, PROC_TP_REMOVE_LEX)
  CLNT_DONE(tp_remove_lex, PROC_TP_REMOVE_LEX)
}

CLNT_PLAIN(tp_enable_aen, PROC_TP_ENABLE_AEN)
CLNT_PLAIN(tp_disable_aen, PROC_TP_DISABLE_AEN)
CLNT_PLAIN(api_send_aen, PROC_API_SEND_AEN)

// ---- orientation, thumbnail, verification results, tokens -----------------

int32_t clnt_api_get_orientation(session_record *s, orientation *out) {
  api_get_orientation_args a{};
  CLNT_RUN(api_get_orientation, PROC_API_GET_ORIENTATION)
  copy_opt(out, r.orient, sizeof(orientation));
  CLNT_DONE(api_get_orientation, PROC_API_GET_ORIENTATION)
}

int32_t clnt_tp_get_thumb(session_record *s, int32_t edge, int32_t bits, int32_t arg1,
                          int32_t arg2, int32_t buffer_size, void *buffer) {
  tp_get_thumb_args a{};
  a.edge = edge;
  a.bits = bits;
  a.engine_arg1 = arg1;
  a.engine_arg2 = arg2;
  // buffer_size has two uses: it is sent to the server and it limits the copy below. If 5000 bytes
  // arrive for a 4096-byte buffer, 4096 are copied, and a negative size copies none. The number
  // copied is not handed back.
  a.buffer_size = buffer_size;
  CLNT_RUN(tp_get_thumb, PROC_TP_GET_THUMB)
  copy_opt(buffer, r.data, clamp_bytes(r.size, buffer_size));
  CLNT_DONE(tp_get_thumb, PROC_TP_GET_THUMB)
}

// *count is the number of words sent and, when the reply carries a count, is replaced by it. The
// words themselves are not changed.
int32_t clnt_tp_send_vrecres(session_record *s, uint32_t *count, const uint32_t *words) {
  tp_send_vrecres_args a{};
  a.count = count;
  a.words = const_cast<uint32_t *>(words);  // only read by encoding
  CLNT_RUN(tp_send_vrecres, PROC_TP_SEND_VRECRES)
  copy_opt(count, r.count, 4);
  CLNT_DONE(tp_send_vrecres, PROC_TP_SEND_VRECRES)
}

int32_t clnt_tp_get_vrecres(session_record *s, uint32_t *capacity, uint32_t *words) {
  // Capacity is counted in 32-bit words, not bytes, and ends as the number of words copied. As in
  // clnt_tp_recv_data, the value from before the call is restored first, since copy_counted takes
  // its limit from there. A null words pointer makes it 0.
  uint32_t room = capacity != nullptr ? *capacity : 0;
  tp_get_vrecres_args a{};
  a.capacity = capacity;
  CLNT_RUN(tp_get_vrecres, PROC_TP_GET_VRECRES)
  if (capacity != nullptr && r.count != nullptr) {
    *capacity = room;
    copy_counted(words, r.words, *r.count, sizeof(uint32_t), capacity);
  }
  CLNT_DONE(tp_get_vrecres, PROC_TP_GET_VRECRES)
}

int32_t clnt_tp_make_token(session_record *s, int32_t kind, const char *name) {
  tp_make_token_args a{};
  a.kind = kind;
  a.name = const_cast<char *>(name);  // only read by encoding
  CLNT_RUN(tp_make_token, PROC_TP_MAKE_TOKEN)
  CLNT_DONE(tp_make_token, PROC_TP_MAKE_TOKEN)
}

int32_t clnt_tp_free_token(session_record *s, int32_t token) {
  tp_free_token_args a{};
  a.token = token;
  CLNT_RUN(tp_free_token, PROC_TP_FREE_TOKEN)
  CLNT_DONE(tp_free_token, PROC_TP_FREE_TOKEN)
}

int32_t clnt_tp_bind_token(session_record *s, int32_t token, int32_t binding, int32_t format) {
  tp_bind_token_args a{};
  a.token = token;
  a.binding = binding;
  a.format = format;
  CLNT_RUN(tp_bind_token, PROC_TP_BIND_TOKEN)
  CLNT_DONE(tp_bind_token, PROC_TP_BIND_TOKEN)
}

// ---- scanner -------------------------------------------------------------

int32_t clnt_tp_sn_get_inq_msg(session_record *s, sn_inq_msg *msg) {
  tp_sn_get_inq_msg_args a{};
  a.msg = msg;
  CLNT_RUN(tp_sn_get_inq_msg, PROC_TP_SN_GET_INQ_MSG)
  CLNT_DONE(tp_sn_get_inq_msg, PROC_TP_SN_GET_INQ_MSG)
}

// length is both the size asked for and the room at value. The copy is sized from the item and
// length in the reply rather than from the request, then cut to that room.
int32_t clnt_tp_sn_inq(session_record *s, int32_t item, int32_t length, void *value) {
  tp_sn_inq_args a{};
  a.item = item;
  a.length = length;
  CLNT_RUN(tp_sn_inq, PROC_TP_SN_INQ)
  copy_opt(value, r.value, sn_value_bytes(PROC_TP_SN_INQ, r.item, r.length, r.value, length));
  CLNT_DONE(tp_sn_inq, PROC_TP_SN_INQ)
}

int32_t clnt_tp_sn_config(session_record *s, int32_t item, uint32_t option, int32_t length,
                          void *value) {
  tp_sn_config_args a{};
  a.item = item;
  a.option = option;
  a.length = length;
  // value is sent with the request and not written back here.
  a.value = value;
  CLNT_RUN(tp_sn_config, PROC_TP_SN_CONFIG)
  CLNT_DONE(tp_sn_config, PROC_TP_SN_CONFIG)
}

// option and value are delivered independently, and either may be null. value needs room for
// length bytes, and the copy is cut to that in the same way as in clnt_tp_sn_inq.
int32_t clnt_tp_sn_get_config(session_record *s, int32_t item, int32_t length,
                              uint32_t *option, void *value) {
  tp_sn_get_config_args a{};
  a.item = item;
  a.length = length;
  CLNT_RUN(tp_sn_get_config, PROC_TP_SN_GET_CONFIG)
  copy_opt(option, r.option, 4);
  copy_opt(value, r.value,
           sn_value_bytes(PROC_TP_SN_GET_CONFIG, r.item, r.length, r.value, length));
  CLNT_DONE(tp_sn_get_config, PROC_TP_SN_GET_CONFIG)
}

CLNT_PLAIN(tp_sn_eject_paper, PROC_TP_SN_EJECT_PAPER)
CLNT_PLAIN(tp_sn_feed_paper, PROC_TP_SN_FEED_PAPER)
CLNT_PLAIN(tp_sn_check_paper, PROC_TP_SN_CHECK_PAPER)
CLNT_PLAIN(tp_sn_button, PROC_TP_SN_BUTTON)
CLNT_PLAIN(tp_sn_home, PROC_TP_SN_HOME)

int32_t clnt_tp_sn_error(session_record *s, int32_t code) {
  tp_sn_error_args a{};
  a.code = code;
  CLNT_RUN(tp_sn_error, PROC_TP_SN_ERROR)
  CLNT_DONE(tp_sn_error, PROC_TP_SN_ERROR)
}

CLNT_PLAIN(tp_sn_u_scnr_cnt, PROC_TP_SN_U_SCNR_CNT)

int32_t clnt_tp_sn_u_scnr_list(session_record *s, int32_t length, void *buffer) {
  tp_sn_u_scnr_list_args a{};
  a.length = length;
  CLNT_RUN(tp_sn_u_scnr_list, PROC_TP_SN_U_SCNR_LIST)
  copy_opt(buffer, r.names, clamp_bytes(r.length, length));
  CLNT_DONE(tp_sn_u_scnr_list, PROC_TP_SN_U_SCNR_LIST)
}

int32_t clnt_tp_sn_u_load(session_record *s, int32_t index) {
  tp_sn_u_load_args a{};
  a.index = index;
  CLNT_RUN(tp_sn_u_load, PROC_TP_SN_U_LOAD)
  CLNT_DONE(tp_sn_u_load, PROC_TP_SN_U_LOAD)
}

CLNT_PLAIN(tp_sn_u_unload, PROC_TP_SN_U_UNLOAD)
