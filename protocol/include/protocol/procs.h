// procs.h: the procedure numbers of the remote procedure program and the
// procedure table both sides dispatch through: number, name, argument and
// result filters with their record sizes, early reply, error word.
#pragma once

#include <cstdint>
#include <span>

#include "protocol/records.h"

// Nominal identity of the procedure set; neither travels on the wire.
constexpr uint32_t KREL_PROGRAM = 390381;
constexpr uint32_t KREL_VERSION = 3;

enum proc_number : int32_t {
  PROC_NULL = 0,  // empty reply, nothing decoded; not in the table
  PROC_TP_INITIALIZE = 1,
  PROC_TP_SET_VALUE = 2,
  PROC_TP_GET_VALUE = 3,
  PROC_TP_SET_VALUE_ARRAY = 4,
  PROC_TP_GET_VALUE_ARRAY = 5,
  PROC_TP_GET_LANGS = 6,
  PROC_TP_LOAD_LANGUAGE = 7,
  PROC_TP_REMOVE_LANGUAGE = 8,
  PROC_TP_SET_REGION = 9,
  PROC_TP_CLEAR_REGION = 10,
  PROC_TP_RESET_REGION_INDEX = 11,
  PROC_TP_INSPECT_REGION = 12,
  PROC_TP_SAVE_TRAINING = 13,
  PROC_TP_GET_VALID_IM = 14,
  PROC_TP_LOAD_TRAINING = 15,
  PROC_ASYNC_IMGACQ_LP = 16,
  PROC_API_GET_STATUS = 17,
  PROC_TP_SEND_DATA = 18,
  PROC_TP_RECV_DATA = 19,
  PROC_TP_MAKEVIEW = 20,
  PROC_TP_START_DOCUMENT = 22,
  PROC_ASYNC_RECOG_ENABLE = 23,
  PROC_TP_VIMAGEGENERATE = 24,
  PROC_TP_READVIMAGESUPPLEMENT = 25,
  PROC_TP_VERIFIERCOMMANDRET = 26,
  PROC_TP_GETDRAW = 27,
  PROC_ASYNC_TEXTOUT_ENABLE = 28,
  PROC_TP_GET_REGION = 30,
  PROC_ASYNC_REGNIO_LP = 31,
  PROC_TP_DESTROY = 32,
  PROC_TP_CANCEL = 33,
  PROC_ASYNC_FACPOUT_LP = 34,
  PROC_TP_LOAD_LEX = 35,
  PROC_TP_SET_PNUM = 36,
  PROC_TP_END_DOCUMENT = 37,
  PROC_TP_REMOVE_LEX = 38,
  PROC_TP_ENABLE_AEN = 39,
  PROC_TP_DISABLE_AEN = 40,
  PROC_API_SEND_AEN = 41,
  PROC_API_GET_ORIENTATION = 42,
  PROC_TP_GET_THUMB = 43,
  PROC_TP_SEND_VRECRES = 44,
  PROC_TP_GET_VRECRES = 45,
  PROC_TP_MAKE_TOKEN = 46,
  PROC_TP_FREE_TOKEN = 47,
  PROC_TP_BIND_TOKEN = 48,
  PROC_TP_SN_GET_INQ_MSG = 500,
  PROC_TP_SN_INQ = 501,
  PROC_TP_SN_CONFIG = 502,
  PROC_TP_SN_GET_CONFIG = 503,
  PROC_TP_SN_EJECT_PAPER = 504,
  PROC_TP_SN_FEED_PAPER = 505,
  PROC_TP_SN_CHECK_PAPER = 506,
  PROC_TP_SN_BUTTON = 507,
  PROC_TP_SN_HOME = 508,
  PROC_TP_SN_ERROR = 509,
  PROC_TP_SN_U_SCNR_CNT = 510,
  PROC_TP_SN_U_SCNR_LIST = 511,
  PROC_TP_SN_U_LOAD = 512,
  PROC_TP_SN_U_UNLOAD = 513,
};

// A record filter in the table's uniform shape: it casts the record
// pointer to the procedure's record type and runs the typed filter.
// Pass it to xdr_free as (xdrproc_t)filter, or use proc_xdr_free.
typedef bool_t (*proc_filter)(XDR *xdrs, void *record);

struct proc_entry {
  int32_t number;
  const char *name;          // "tp_initialize"
  proc_filter args_filter;   // reserved word checked on decode
  uint32_t args_size;        // bytes of the argument record in memory
  proc_filter res_filter;    // for an early procedure: api_result only,
                             // which no reply uses (the client passes xdr_void)
  uint32_t res_size;         // bytes of the result record in memory
  bool early;                // empty reply before the procedure runs
  bool res_has_error;        // false for tp_sn_inq and tp_sn_get_config
};

constexpr int PROC_COUNT = 60;

// The 60 procedures in ascending number order.
extern const proc_entry proc_table[PROC_COUNT];

// Largest args_size and res_size in the table.
extern const uint32_t proc_args_max;
extern const uint32_t proc_res_max;

// proc_find: the table entry of a procedure number.
// Returns null for 0 (the null procedure, which has no records), 21, 29
// and every other number the program does not define.
const proc_entry *proc_find(int32_t number);

// proc_xdr_free: runs `filter` in free mode on `record` (as xdr_free
// does), releasing what decoding allocated and clearing the pointers.
void proc_xdr_free(proc_filter filter, void *record);
