// clnt_stubs.h: one stub per remote procedure (private). A stub clears
// the result record, hands both records to the handle's call operation
// and returns the call_status.
//
//   rpc_report           the report hook (does nothing)
//   clnt_stub            the shape every stub shares
//   <procedure>_V3       the 60 stubs
#pragma once

#include <cstdint>

#include "clnt_shm.h"
#include "protocol/procs.h"
#include "protocol/records.h"

// rpc_report: takes a report text; does nothing. Returns 0.
int rpc_report(clnt_shm_handle *h, const char *text);

// The result filter of the early procedures, whose reply has no data.
bool_t clnt_xdr_void(XDR *xdrs, void *record);

// clnt_stub: the stub of procedure `number`.
//   args, res   in / out: the procedure's records (res is zero-filled first)
//   h           in: the client handle; null gives 16
//   tmo         in: the call time-out
//   no_handle, failed   in: the two report texts
// Returns the call status (0 success).
int32_t clnt_stub(int32_t number, void *args, clnt_shm_handle *h, void *res,
                  clnt_timeout tmo, const char *no_handle, const char *failed);

#define CLNT_STUB_LIST(X)                                                  \
  X(1, tp_initialize) X(2, tp_set_value) X(3, tp_get_value)                \
  X(4, tp_set_value_array) X(5, tp_get_value_array) X(6, tp_get_langs)     \
  X(7, tp_load_language) X(8, tp_remove_language) X(9, tp_set_region)      \
  X(10, tp_clear_region) X(11, tp_reset_region_index)                      \
  X(12, tp_inspect_region) X(13, tp_save_training) X(14, tp_get_valid_im)  \
  X(15, tp_load_training) X(16, async_imgacq_lp) X(17, api_get_status)     \
  X(18, tp_send_data) X(19, tp_recv_data) X(20, tp_makeview)               \
  X(22, tp_start_document) X(23, async_recog_enable)                       \
  X(24, tp_vimagegenerate) X(25, tp_readvimagesupplement)                  \
  X(26, tp_verifiercommandret) X(27, tp_getdraw)                           \
  X(28, async_textout_enable) X(30, tp_get_region) X(31, async_regnio_lp)  \
  X(32, tp_destroy) X(33, tp_cancel) X(34, async_facpout_lp)               \
  X(35, tp_load_lex) X(36, tp_set_pnum) X(37, tp_end_document)             \
  X(38, tp_remove_lex) X(39, tp_enable_aen) X(40, tp_disable_aen)          \
  X(41, api_send_aen) X(42, api_get_orientation) X(43, tp_get_thumb)       \
  X(44, tp_send_vrecres) X(45, tp_get_vrecres) X(46, tp_make_token)        \
  X(47, tp_free_token) X(48, tp_bind_token) X(500, tp_sn_get_inq_msg)      \
  X(501, tp_sn_inq) X(502, tp_sn_config) X(503, tp_sn_get_config)          \
  X(504, tp_sn_eject_paper) X(505, tp_sn_feed_paper)                       \
  X(506, tp_sn_check_paper) X(507, tp_sn_button) X(508, tp_sn_home)        \
  X(509, tp_sn_error) X(510, tp_sn_u_scnr_cnt) X(511, tp_sn_u_scnr_list)   \
  X(512, tp_sn_u_load) X(513, tp_sn_u_unload)

#define CLNT_STUB_DECL(num, name)                                          \
  int32_t name##_V3(name##_args *args, clnt_shm_handle *h, name##_res *res, \
                    clnt_timeout tmo);
CLNT_STUB_LIST(CLNT_STUB_DECL)
#undef CLNT_STUB_DECL
