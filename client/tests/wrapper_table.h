// wrapper_table.h: one row per call wrapper: its procedure, whether it
// replies early or lacks the error word, and a call with small valid
// arguments into caller buffers of fixed sizes (shared by the error
// mapping test and the fuzz target, which feeds arbitrary replies).
#pragma once

#include <cstdint>
#include <cstring>

#include "clnt_wrappers.h"

// A row needs only a session to run: the arguments are fixed inside its function, so a caller can
// walk the table without knowing any wrapper's signature.
struct wrapper_row {
  int32_t number;
  // Made from the macro argument by stringizing, so it is a literal that lives as long as the
  // program and carries no clnt_ prefix.
  const char *name;
  // Hands back the wrapper's own result. Most outputs go into locals that end with the call; what
  // outlasts it is the session, g_wbuf and the static items and polygon below.
  int32_t (*call)(session_record *s);
};

// Caller buffers the rows write into; each is larger than any row asks,
// so a copy past what was asked shows up in the guard bytes.
struct wrapper_buffers {
  uint8_t bytes[256];
  // Both members are byte arrays, so there is no padding between them: a run of writes starting at
  // bytes[0] reaches guard[0] with its 257th byte. Nothing in the rows sets or compares these
  // bytes; that is left to the user of the table.
  uint8_t guard[64];
};
// Being inline, this is one object for all source files that include the header, so a test looks
// at the same bytes the rows wrote. It starts zeroed, and no row clears it between calls.
inline wrapper_buffers g_wbuf;

// Returns the same static array on every call, so a later call resets items that an earlier caller
// may still hold.
inline value_item *wrapper_items() {
  static value_item items[3];
  static uint8_t data[3][16];
  for (int i = 0; i < 3; i++) {
    // Drops whatever an earlier call left in the item; the data bytes themselves are not cleared.
    items[i] = value_item{};
    items[i].tag = 20 + i;
    // Announces 8 of the 16 bytes that each item owns.
    items[i].length = 8;
    items[i].data = data[i];
  }
  return items;
}

// The polygon and its vertices are static so that the pointer stays valid after the return. Only
// the header is rebuilt; the vertices keep what an earlier call stored.
inline pgon *wrapper_polygon() {
  static pgon p;
  static pgon_point v[4];
  p = pgon{};
  // Must equal the size of v, as it is the only statement of how many vertices the pointer covers.
  p.count = 4;
  p.vertices = v;
  return &p;
}

// The body is variadic because commas inside braces, as in vcmd c{1, 2}, split macro arguments;
// __VA_ARGS__ joins them again. The lambda captures nothing, which is what lets it convert to the
// plain function pointer in the row.
#define WROW(num, name, ...) {num, #name, [](session_record *s) -> int32_t { __VA_ARGS__ }}

// Numbers have gaps, so a position is not a procedure number: 22 sits at index 20 and 500 at index
// 46. Search by the number field. Where a row passes a size with its data the two must agree: row
// 502 gives 4 bytes for two int16_t values, row 44 a count of 2 for two words.
inline const wrapper_row wrapper_rows[] = {
    WROW(1, tp_initialize, init_params p{}; return clnt_tp_initialize(s, &p);),
    WROW(2, tp_set_value, return clnt_tp_set_value(s, 1, 2);),
    WROW(3, tp_get_value, int32_t v; return clnt_tp_get_value(s, 1, &v);),
    WROW(4, tp_set_value_array, value_item it{}; it.tag = 1; return clnt_tp_set_value_array(s, 1, &it);),
    WROW(5, tp_get_value_array, return clnt_tp_get_value_array(s, 3, wrapper_items());),
    WROW(6, tp_get_langs, int32_t ids[31]; int32_t n; return clnt_tp_get_langs(s, ids, &n);),
    WROW(7, tp_load_language, return clnt_tp_load_language(s, 4);),
    WROW(8, tp_remove_language, return clnt_tp_remove_language(s, 4);),
    WROW(9, tp_set_region, return clnt_tp_set_region(s, 1, 0, nullptr, nullptr);),
    WROW(10, tp_clear_region, return clnt_tp_clear_region(s, 1);),
    WROW(11, tp_reset_region_index, return clnt_tp_reset_region_index(s, 0);),
    WROW(12, tp_inspect_region,
         return clnt_tp_inspect_region(s, 1, 3, wrapper_items(), wrapper_polygon());),
    WROW(13, tp_save_training, int32_t st = 0; return clnt_tp_save_training(s, &st);),
    WROW(14, tp_get_valid_im, valid_im v; return clnt_tp_get_valid_im(s, &v);),
    WROW(15, tp_load_training, int32_t st = 0; return clnt_tp_load_training(s, &st);),
    WROW(16, async_imgacq_lp, acq_params p{}; uint32_t pre = 0;
         return clnt_async_imgacq_lp(s, 1, 1, &p, 10, &pre, 0);),
    WROW(17, api_get_status, status_block b; return clnt_api_get_status(s, &b);),
    WROW(18, tp_send_data, uint32_t len = 4; int32_t c = 0;
         return clnt_tp_send_data(s, 1, &len, "abcd", &c);),
    WROW(19, tp_recv_data, uint32_t len = 16; int32_t c = 0;
         return clnt_tp_recv_data(s, 2, &len, g_wbuf.bytes, &c);),
    WROW(20, tp_makeview, return clnt_tp_makeview(s, 0, 0, 10, 10, 5, 5, 0);),
    WROW(22, tp_start_document, return clnt_tp_start_document(s, 1, "doc");),
    WROW(23, async_recog_enable, return clnt_async_recog_enable(s);),
    WROW(24, tp_vimagegenerate, int32_t w = 0; return clnt_tp_vimagegenerate(s, 1, 2, 3, 4, 5, &w);),
    WROW(25, tp_readvimagesupplement, vimage_supp v; return clnt_tp_readvimagesupplement(s, &v);),
    WROW(26, tp_verifiercommandret, vcmd c{1, 2}; return clnt_tp_verifiercommandret(s, &c);),
    WROW(27, tp_getdraw, draw_info d; return clnt_tp_getdraw(s, &d);),
    WROW(28, async_textout_enable, return clnt_async_textout_enable(s);),
    WROW(30, tp_get_region, region_info r; return clnt_tp_get_region(s, 1, &r);),
    WROW(31, async_regnio_lp, return clnt_async_regnio_lp(s);),
    WROW(32, tp_destroy, return clnt_tp_destroy(s);),
    WROW(33, tp_cancel, return clnt_tp_cancel(s);),
    WROW(34, async_facpout_lp, return clnt_async_facpout_lp(s);),
    WROW(35, tp_load_lex, return clnt_tp_load_lex(s);),
    WROW(36, tp_set_pnum, return clnt_tp_set_pnum(s, 2);),
    WROW(37, tp_end_document, return clnt_tp_end_document(s);),
    WROW(38, tp_remove_lex, return clnt_tp_remove_lex(s, 3);),
    WROW(39, tp_enable_aen, return clnt_tp_enable_aen(s);),
    WROW(40, tp_disable_aen, return clnt_tp_disable_aen(s);),
    WROW(41, api_send_aen, return clnt_api_send_aen(s);),
    WROW(42, api_get_orientation, orientation o; return clnt_api_get_orientation(s, &o);),
    WROW(43, tp_get_thumb, return clnt_tp_get_thumb(s, 8, 8, 0, 0, 16, g_wbuf.bytes);),
    WROW(44, tp_send_vrecres, uint32_t n = 2; const uint32_t w[2] = {1, 2};
         return clnt_tp_send_vrecres(s, &n, w);),
    WROW(45, tp_get_vrecres, uint32_t n = 4;
         return clnt_tp_get_vrecres(s, &n, reinterpret_cast<uint32_t *>(g_wbuf.bytes));),
    WROW(46, tp_make_token, return clnt_tp_make_token(s, 7, "file");),
    WROW(47, tp_free_token, return clnt_tp_free_token(s, 1);),
    WROW(48, tp_bind_token, return clnt_tp_bind_token(s, 1, 2, 3);),
    WROW(500, tp_sn_get_inq_msg, sn_inq_msg m{}; return clnt_tp_sn_get_inq_msg(s, &m);),
    WROW(501, tp_sn_inq, return clnt_tp_sn_inq(s, 2, 8, g_wbuf.bytes);),
    WROW(502, tp_sn_config, int16_t v[2] = {1, 2}; return clnt_tp_sn_config(s, 15, 0, 4, v);),
    WROW(503, tp_sn_get_config, uint32_t opt = 0;
         return clnt_tp_sn_get_config(s, 15, 4, &opt, g_wbuf.bytes);),
    WROW(504, tp_sn_eject_paper, return clnt_tp_sn_eject_paper(s);),
    WROW(505, tp_sn_feed_paper, return clnt_tp_sn_feed_paper(s);),
    WROW(506, tp_sn_check_paper, return clnt_tp_sn_check_paper(s);),
    WROW(507, tp_sn_button, return clnt_tp_sn_button(s);),
    WROW(508, tp_sn_home, return clnt_tp_sn_home(s);),
    WROW(509, tp_sn_error, return clnt_tp_sn_error(s, 3);),
    WROW(510, tp_sn_u_scnr_cnt, return clnt_tp_sn_u_scnr_cnt(s);),
    WROW(511, tp_sn_u_scnr_list, return clnt_tp_sn_u_scnr_list(s, 16, g_wbuf.bytes);),
    WROW(512, tp_sn_u_load, return clnt_tp_sn_u_load(s, 0);),
    WROW(513, tp_sn_u_unload, return clnt_tp_sn_u_unload(s);),
};

#undef WROW

// Follows the table by itself when rows are added or removed; it is a number of rows, not the
// highest procedure number.
constexpr int wrapper_row_count = sizeof wrapper_rows / sizeof wrapper_rows[0];
