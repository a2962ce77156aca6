// procs.cpp: the procedure table (proc_table, proc_find, proc_args_max,
// proc_res_max) and proc_xdr_free.
#include "protocol/procs.h"

#include <algorithm>

namespace {

// Uniform-shape wrapper of a typed filter, so the table can hold every
// filter under one function type.
template <class T, bool_t (*F)(XDR *, T *)>
bool_t thunk(XDR *xdrs, void *record) {
  // F is a template argument, so each filter gets its own thunk with a matching signature and no
  // function pointer is cast to another type. The record passed in must really be a T, because the
  // static_cast can't check it.
  return F(xdrs, static_cast<T *>(record));
}

template <class A, bool_t (*FA)(XDR *, A *), class R, bool_t (*FR)(XDR *, R *)>
constexpr proc_entry entry(int32_t number, const char *name, bool early,
                           bool res_has_error = true) {
  // The sizes are those of the in-memory structs, not of their encoded form. They feed
  // proc_args_max and proc_res_max below.
  return proc_entry{number,    name, thunk<A, FA>, uint32_t(sizeof(A)), thunk<R, FR>,
                    uint32_t(sizeof(R)), early, res_has_error};
}

// One name yields both types, both filters and the printed name: P(1, tp_initialize, AFTER) uses
// tp_initialize_args, xdr_tp_initialize_args and their _res twins, with "tp_initialize" as the
// text.
#define P(num, name, early) \
  entry<name##_args, xdr_##name##_args, name##_res, xdr_##name##_res>(num, #name, early)
// For results that don't begin with an api_result: in 501 and 503 the word after return_value is
// the item, so it must not be read as an error code.
#define P_NOERR(num, name) \
  entry<name##_args, xdr_##name##_args, name##_res, xdr_##name##_res>(num, #name, false, false)

constexpr bool AFTER = false;
constexpr bool EARLY = true;

}  // namespace

// Rows must stay in ascending number order, since proc_find does a binary search. Gaps such as 21,
// 29 and 49 to 499 are fine. PROC_COUNT has to equal the number of rows, because spare rows would
// be zero-filled and break the order at the end.
const proc_entry proc_table[PROC_COUNT] = {
    P(1, tp_initialize, AFTER),
    P(2, tp_set_value, AFTER),
    P(3, tp_get_value, AFTER),
    P(4, tp_set_value_array, AFTER),
    P(5, tp_get_value_array, AFTER),
    P(6, tp_get_langs, AFTER),
    P(7, tp_load_language, EARLY),
    P(8, tp_remove_language, AFTER),
    P(9, tp_set_region, AFTER),
    P(10, tp_clear_region, AFTER),
    P(11, tp_reset_region_index, AFTER),
    P(12, tp_inspect_region, AFTER),
    P(13, tp_save_training, AFTER),
    P(14, tp_get_valid_im, AFTER),
    P(15, tp_load_training, AFTER),
    P(16, async_imgacq_lp, EARLY),
    P(17, api_get_status, AFTER),
    P(18, tp_send_data, AFTER),
    P(19, tp_recv_data, AFTER),
    P(20, tp_makeview, AFTER),
    P(22, tp_start_document, AFTER),
    P(23, async_recog_enable, EARLY),
    P(24, tp_vimagegenerate, AFTER),
    P(25, tp_readvimagesupplement, AFTER),
    P(26, tp_verifiercommandret, AFTER),
    P(27, tp_getdraw, AFTER),
    P(28, async_textout_enable, EARLY),
    P(30, tp_get_region, AFTER),
    P(31, async_regnio_lp, EARLY),
    P(32, tp_destroy, AFTER),
    P(33, tp_cancel, AFTER),
    P(34, async_facpout_lp, EARLY),
    P(35, tp_load_lex, AFTER),
    P(36, tp_set_pnum, AFTER),
    P(37, tp_end_document, AFTER),
    P(38, tp_remove_lex, AFTER),
    P(39, tp_enable_aen, AFTER),
    P(40, tp_disable_aen, AFTER),
    P(41, api_send_aen, EARLY),
    P(42, api_get_orientation, AFTER),
    P(43, tp_get_thumb, AFTER),
    P(44, tp_send_vrecres, AFTER),
    P(45, tp_get_vrecres, AFTER),
    P(46, tp_make_token, AFTER),
    P(47, tp_free_token, AFTER),
    P(48, tp_bind_token, AFTER),
    P(500, tp_sn_get_inq_msg, AFTER),
    P_NOERR(501, tp_sn_inq),
    P(502, tp_sn_config, AFTER),
    P_NOERR(503, tp_sn_get_config),
    P(504, tp_sn_eject_paper, AFTER),
    P(505, tp_sn_feed_paper, AFTER),
    P(506, tp_sn_check_paper, AFTER),
    P(507, tp_sn_button, AFTER),
    P(508, tp_sn_home, AFTER),
    P(509, tp_sn_error, AFTER),
    P(510, tp_sn_u_scnr_cnt, AFTER),
    P(511, tp_sn_u_scnr_list, AFTER),
    P(512, tp_sn_u_load, AFTER),
    P(513, tp_sn_u_unload, AFTER),
};

#undef P
#undef P_NOERR

// Keep this and proc_res_max below proc_table: within one file, objects are initialized in the
// order they are defined.
const uint32_t proc_args_max = [] {
  uint32_t m = 0;
  for (const proc_entry &e : proc_table)
    m = std::max(m, e.args_size);
  return m;
}();

const uint32_t proc_res_max = [] {
  uint32_t m = 0;
  for (const proc_entry &e : proc_table)
    m = std::max(m, e.res_size);
  return m;
}();

const proc_entry *proc_find(int32_t number) {
  const proc_entry *end = proc_table + PROC_COUNT;
  const proc_entry *e = std::lower_bound(
      proc_table, end, number,
      [](const proc_entry &a, int32_t n) { return a.number < n; });
  // lower_bound gives the first row not below number, so a gap lands on the next row: 21 finds 22,
  // fails the equality test and returns nullptr. Numbers above 513 reach end, which must not be
  // dereferenced.
  return e != end && e->number == number ? e : nullptr;
}

void proc_xdr_free(proc_filter filter, void *record) {
  XDR x{};
  // The stream has no operations table, so a filter must complete its XDR_FREE pass without stream
  // calls. Only what the record points to is released here; the record's own storage stays with
  // the caller.
  x.x_op = XDR_FREE;
  filter(&x, record);
}
