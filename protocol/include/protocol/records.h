// records.h: the records of the remote procedure program and their XDR
// filters, shared by the client library and the server.
//
//   scalar filters      xdr_long_t, xdr_ulong_t, xdr_token_t, xdr_lang_id,
//                       xdr_coord_t, xdr_char_t, xdr_str_t, xdr_name40
//   shared records      api_result, value_item, pgon_box/pgon_point/pgon, acq_params,
//                       valid_im, status_block, orientation, draw_info,
//                       region_info, vimage_supp, vcmd, init_params,
//                       sn_inq_msg, sn_blob, scanner short shapes
//   procedure records   <procedure>_args and <procedure>_res for every
//                       procedure of procs.h
//
// Wire rules. The filters only call the stream's get/put-long and
// get/put-bytes operations through libtirpc's xdr_int, xdr_u_int,
// xdr_short, xdr_char, xdr_u_char, xdr_bool and xdr_opaque, so the stream
// decides the byte order of a 32-bit unit. The program's streams (the
// shared block and the memory streams) store units in host byte order;
// libtirpc's xdrmem stores them big-endian, which only tests may use.
//
// Allocation rules. Decoding allocates (calloc/malloc) what a field points
// to. Counted arrays, byte strings and strings are sized by the wire's
// count, so a record whose counted field already points is refused and the
// field cleared (what it pointed to stays its owner's, untouched): decode
// into zeroed (or freed) records. An optional single object is filled in
// place when its field already points. The free pass (xdr_free or any
// filter with XDR_FREE) releases what was decoded and clears the field.
// Before anything is allocated, a decoded count is refused when it
// exceeds its field's maximum, the caps below, or the bytes the stream
// says are left (XDRX_GET_BYTES_LEFT). Encoding checks the same maximum
// and caps, and fails on a null pointer with a nonzero count.
//
// Every argument record starts with a reserved word sent as 0; decoding
// refuses the record when that word's lowest byte is not 0.
#pragma once

#include <cstdint>
#include <rpc/types.h>
#include <rpc/xdr.h>

// ---- caps and the stream's bytes-left query ------------------------------

// Largest counted byte string, and largest allocation for one array.
constexpr uint32_t XDRX_MAX_BYTES = 16u << 20;
// Largest string length (terminator not counted); the two string fields
// are a document name and a file name.
constexpr uint32_t XDRX_MAX_STRING = 4096;

// x_control request a stream may answer with the bytes left to decode
// (info: u_int *). A stream that does not answer is bounded by the caps.
constexpr int XDRX_GET_BYTES_LEFT = 0x4B524C01;

// x_control request of a stream that keeps 32-bit units in host byte
// order in memory (info: xdrx_unit_run *): it hands out the next run of
// whole units, at most `want` bytes and never past the point where the
// stream would run an exchange, and moves its position past them. got 0
// means the next unit needs the stream's own put or get. Filters fill or
// read the run as 32-bit units in host order; a stream that does not
// answer takes every unit through its own calls.
constexpr int XDRX_UNIT_RUN = 0x4B524C02;
struct xdrx_unit_run {
  u_int want;      // in: bytes wanted, a multiple of 4
  u_int got;       // out: bytes handed out, a multiple of 4
  uint8_t *units;  // out: where they are
};

// xdrx_unit_stream_add: marks a stream operations table whose x_control
// answers XDRX_UNIT_RUN. Only marked tables are asked: a table's x_control
// may be set to nothing callable (the XDR library's xdr_sizeof leaves it
// uninitialised), and runs of units are wanted while encoding, where any
// stream may come. At most XDRX_UNIT_STREAMS tables; returns false when
// full. xdrx_unit_stream: whether a table is marked.
constexpr int XDRX_UNIT_STREAMS = 4;
bool xdrx_unit_stream_add(const XDR::xdr_ops *ops);
bool xdrx_unit_stream(const XDR::xdr_ops *ops);

// ---- scalar typedefs and their filters -----------------------------------

typedef int32_t long_t;    // a "long" on the wire: 32 bits
typedef uint32_t ulong_t;
typedef int32_t token_t;
typedef int32_t lang_id;
typedef int16_t coord_t;
typedef uint8_t char_t;

bool_t xdr_long_t(XDR *xdrs, long_t *p);
bool_t xdr_ulong_t(XDR *xdrs, ulong_t *p);
bool_t xdr_token_t(XDR *xdrs, token_t *p);
bool_t xdr_lang_id(XDR *xdrs, lang_id *p);
bool_t xdr_coord_t(XDR *xdrs, coord_t *p);
bool_t xdr_char_t(XDR *xdrs, char_t *p);

// xdr_str_t: a string of at most `maxlen` bytes (further bounded by
// XDRX_MAX_STRING). Decoding a null *sp allocates length + 1 bytes and
// terminates; encoding a null *sp fails.
bool_t xdr_str_t(XDR *xdrs, char **sp, u_int maxlen);

// xdr_name40: fixed vector of 40 characters, one unit each.
bool_t xdr_name40(XDR *xdrs, char *name);

// ---- shared records ------------------------------------------------------

// Head of every result record except the two scanner results.
struct api_result {
  int32_t return_value;  // the server function's result (or token number)
  int32_t api_error;     // server's last api_error, or API_RESULT_NOMEM
};
bool_t xdr_api_result(XDR *xdrs, api_result *p);

// A tag with its integer value or data. On the wire: tag, value, length,
// then the data as an array of unsigned chars (count, one unit per byte)
// whose count is at most length and is stored back into length.
struct value_item {
  long_t tag;
  long_t value;
  long_t length;   // data bytes (terminator included for strings)
  uint8_t *data;   // 64-bit: a pointer where the wire record had a 32-bit word
};
bool_t xdr_value_item(XDR *xdrs, value_item *p);

struct pgon_box {
  coord_t top, bottom, left, right;
};
struct pgon_point {
  coord_t x, y;
};
bool_t xdr_bbox(XDR *xdrs, pgon_box *p);
bool_t xdr_point(XDR *xdrs, pgon_point *p);

// A polygon: vertex count, box, vertices (array count at most `count`,
// stored back into `count`).
struct pgon {
  long_t count;
  pgon_box box;
  pgon_point *vertices;  // 64-bit: pointer
};
bool_t xdr_pgon(XDR *xdrs, pgon *p);

// Page image header of an acquisition.
struct acq_params {
  long_t x_pos, y_pos;
  long_t x_res, y_res;
  long_t width, height;
  long_t bytes_per_row;
  long_t rows_per_strip;
  long_t bits_per_sample;
  long_t photometric;
  ulong_t flags;
};
typedef acq_params acq_params_t;
bool_t xdr_acq_params(XDR *xdrs, acq_params *p);
bool_t xdr_acq_params_t(XDR *xdrs, acq_params_t *p);
static_assert(sizeof(acq_params) == 44);

// Valid page image area and further acquisition values.
struct valid_im {
  long_t x, y, width, height;
  long_t extra[3];
};
typedef valid_im valid_im_t;
bool_t xdr_valid_im(XDR *xdrs, valid_im *p);
bool_t xdr_valid_im_t(XDR *xdrs, valid_im_t *p);
static_assert(sizeof(valid_im) == 28);

// The status block of api_get_status.
struct status_block {
  long_t state;          // 0 idle .. 4 winding up
  long_t request;        // what the server needs when state is 3
  long_t data_kind;      // data kind of request 0 or 1
  long_t text_bytes;     // bytes of output text waiting
  long_t counters[4];    // engine status items 2 to 5
  long_t percent;        // recognised << 16 | received
  long_t text_regions;
  long_t other_regions;
  long_t max_vertices;   // engine status item 15
  long_t region_ready;   // lowest region whose output is ready, or -1
};
bool_t xdr_status_block(XDR *xdrs, status_block *p);
static_assert(sizeof(status_block) == 52);

struct orientation {
  long_t value[2];
};
bool_t xdr_orientation(XDR *xdrs, orientation *p);
static_assert(sizeof(orientation) == 8);

// The draw record as the server passes it on.
struct draw_info {
  long_t kind, top, bottom, left, right;
  char name[40];
};
typedef draw_info draw_info_t;
bool_t xdr_draw_info(XDR *xdrs, draw_info *p);
bool_t xdr_draw_info_t(XDR *xdrs, draw_info_t *p);
static_assert(sizeof(draw_info) == 60);

// Region description of tp_get_region.
struct region_info {
  long_t word[17];
};
bool_t xdr_region_info(XDR *xdrs, region_info *p);
static_assert(sizeof(region_info) == 68);

struct vimage_supp {
  int32_t word[9];
};
bool_t xdr_vimage_supp(XDR *xdrs, vimage_supp *p);
static_assert(sizeof(vimage_supp) == 36);

struct vcmd {
  int32_t command;
  int32_t argument;
};
bool_t xdr_vcmd(XDR *xdrs, vcmd *p);

struct init_params {
  int32_t heap_kb;         // engine heap in kilobytes, 0 or less: default
  int32_t reserved1;       // sent as 0, not read
  int32_t reserved2;
  int32_t notify_message;  // the application's notification message number
  int32_t sweep_interval;  // one message sweep every n-th progress call
};
bool_t xdr_init_params(XDR *xdrs, init_params *p);
static_assert(sizeof(init_params) == 20);

// Scanner inquiry message: four character fields, one unit per character.
struct sn_inq_msg {
  char f8a[8];
  char f8b[8];
  char f16[16];
  char f4[4];
};
bool_t xdr_sn_inq_msg(XDR *xdrs, sn_inq_msg *p);
static_assert(sizeof(sn_inq_msg) == 36);

// Two shorts, then a counted byte string of at most a * b bytes.
struct sn_blob {
  int16_t a, b;
  u_int data_len;
  char *data;  // 64-bit: pointer
};
bool_t xdr_sn_blob(XDR *xdrs, sn_blob *p);

// Scanner value shapes: 2, 3, 4 and 6 shorts (p points at the first).
bool_t xdr_sn_short2(XDR *xdrs, int16_t *p);
bool_t xdr_sn_short3(XDR *xdrs, int16_t *p);
bool_t xdr_sn_short4(XDR *xdrs, int16_t *p);
bool_t xdr_sn_short6(XDR *xdrs, int16_t *p);

// ---- procedure records ---------------------------------------------------
// Argument records: the reserved word, then the fields. Optional objects
// are pointers (null: absent). Result records: api_result, then outputs.

// Records of the procedures without arguments, and results without outputs.
struct proc_noargs {
  int32_t reserved;
};
struct proc_nores {
  api_result result;
};

#define KREL_NOARGS(name)                            \
  typedef proc_noargs name##_args;                   \
  bool_t xdr_##name##_args(XDR *xdrs, name##_args *p);
#define KREL_NORES(name)                             \
  typedef proc_nores name##_res;                     \
  bool_t xdr_##name##_res(XDR *xdrs, name##_res *p);
#define KREL_FILTERS(name)                              \
  bool_t xdr_##name##_args(XDR *xdrs, name##_args *p); \
  bool_t xdr_##name##_res(XDR *xdrs, name##_res *p);

// 1
struct tp_initialize_args { int32_t reserved; init_params *params; };
KREL_NORES(tp_initialize)
bool_t xdr_tp_initialize_args(XDR *xdrs, tp_initialize_args *p);

// 2
struct tp_set_value_args { int32_t reserved; long_t tag; long_t value; };
KREL_NORES(tp_set_value)
bool_t xdr_tp_set_value_args(XDR *xdrs, tp_set_value_args *p);

// 3
struct tp_get_value_args { int32_t reserved; long_t tag; };
struct tp_get_value_res { api_result result; long_t *value; };
KREL_FILTERS(tp_get_value)

// 4
struct tp_set_value_array_args { int32_t reserved; long_t count; value_item *items; };
KREL_NORES(tp_set_value_array)
bool_t xdr_tp_set_value_array_args(XDR *xdrs, tp_set_value_array_args *p);

// 5
struct tp_get_value_array_args { int32_t reserved; long_t count; value_item *items; };
struct tp_get_value_array_res { api_result result; long_t count; value_item *items; };
KREL_FILTERS(tp_get_value_array)

// 6: always 31 identifiers, whatever the count says.
constexpr int KREL_LANG_SLOTS = 31;
KREL_NOARGS(tp_get_langs)
struct tp_get_langs_res { api_result result; lang_id langs[KREL_LANG_SLOTS]; int32_t *count; };
bool_t xdr_tp_get_langs_res(XDR *xdrs, tp_get_langs_res *p);

// 7 (early)
struct tp_load_language_args { int32_t reserved; lang_id lang; };
KREL_NORES(tp_load_language)
bool_t xdr_tp_load_language_args(XDR *xdrs, tp_load_language_args *p);

// 8
struct tp_remove_language_args { int32_t reserved; lang_id lang; };
KREL_NORES(tp_remove_language)
bool_t xdr_tp_remove_language_args(XDR *xdrs, tp_remove_language_args *p);

// 9
struct tp_set_region_args {
  int32_t reserved; int32_t region; int32_t count; value_item *items; pgon *polygon;
};
KREL_NORES(tp_set_region)
bool_t xdr_tp_set_region_args(XDR *xdrs, tp_set_region_args *p);

// 10
struct tp_clear_region_args { int32_t reserved; int32_t region; };
KREL_NORES(tp_clear_region)
bool_t xdr_tp_clear_region_args(XDR *xdrs, tp_clear_region_args *p);

// 11
struct tp_reset_region_index_args { int32_t reserved; int32_t region_list; };
KREL_NORES(tp_reset_region_index)
bool_t xdr_tp_reset_region_index_args(XDR *xdrs, tp_reset_region_index_args *p);

// 12
struct tp_inspect_region_args {
  int32_t reserved; int32_t region; int32_t count; value_item *items; pgon *polygon;
};
struct tp_inspect_region_res { api_result result; int32_t count; value_item *items; pgon *polygon; };
KREL_FILTERS(tp_inspect_region)

// 13
struct tp_save_training_args { int32_t reserved; long_t *status; };
struct tp_save_training_res { api_result result; long_t *status; };
KREL_FILTERS(tp_save_training)

// 14
KREL_NOARGS(tp_get_valid_im)
struct tp_get_valid_im_res { api_result result; valid_im *valid; };
bool_t xdr_tp_get_valid_im_res(XDR *xdrs, tp_get_valid_im_res *p);

// 15
struct tp_load_training_args { int32_t reserved; long_t *status; };
struct tp_load_training_res { api_result result; long_t *status; };
KREL_FILTERS(tp_load_training)

// 16 (early)
struct async_imgacq_lp_args {
  int32_t reserved;
  int32_t source_kind;    // 0 scanner, 1 client reader, 2 tagged text, 3 raw data
  int32_t compression;    // compression_kind
  acq_params *params;     // absent with a non-zero mode
  int32_t block_size;     // percent of the page height per block, 1 to 100
  ulong_t *preprocessing;
  int32_t mode;           // 0 acquire, 1 prepare again, 2+ other half
};
KREL_NORES(async_imgacq_lp)
bool_t xdr_async_imgacq_lp_args(XDR *xdrs, async_imgacq_lp_args *p);

// 17
KREL_NOARGS(api_get_status)
struct api_get_status_res { api_result result; status_block *status; };
bool_t xdr_api_get_status_res(XDR *xdrs, api_get_status_res *p);

// 18: the data's count is *length (at most it; 0 when length is absent).
struct tp_send_data_args {
  int32_t reserved; int32_t data_kind; ulong_t *length; char *data; long_t *control;
};
struct tp_send_data_res { api_result result; ulong_t *length; long_t *control; };
KREL_FILTERS(tp_send_data)

// 19: the result data's count is *length (at most it; 0 when absent).
struct tp_recv_data_args { int32_t reserved; int32_t data_kind; ulong_t *length; long_t *control; };
struct tp_recv_data_res { api_result result; ulong_t *length; char *data; long_t *control; };
KREL_FILTERS(tp_recv_data)

// 20
struct tp_makeview_args {
  int32_t reserved;
  int32_t x, y, width, height;
  int32_t view_width, view_height;
  int32_t flags;
};
KREL_NORES(tp_makeview)
bool_t xdr_tp_makeview_args(XDR *xdrs, tp_makeview_args *p);

// 22
struct tp_start_document_args { int32_t reserved; int32_t output_kind; char *name; };
KREL_NORES(tp_start_document)
bool_t xdr_tp_start_document_args(XDR *xdrs, tp_start_document_args *p);

// 23 (early)
KREL_NOARGS(async_recog_enable)
KREL_NORES(async_recog_enable)

// 24
struct tp_vimagegenerate_args { int32_t reserved; long_t values[5]; long_t *word; };
struct tp_vimagegenerate_res { api_result result; long_t *word; };
KREL_FILTERS(tp_vimagegenerate)

// 25
KREL_NOARGS(tp_readvimagesupplement)
struct tp_readvimagesupplement_res { api_result result; vimage_supp *supp; };
bool_t xdr_tp_readvimagesupplement_res(XDR *xdrs, tp_readvimagesupplement_res *p);

// 26
struct tp_verifiercommandret_args { int32_t reserved; vcmd *cmd; };
KREL_NORES(tp_verifiercommandret)
bool_t xdr_tp_verifiercommandret_args(XDR *xdrs, tp_verifiercommandret_args *p);

// 27
KREL_NOARGS(tp_getdraw)
struct tp_getdraw_res { api_result result; draw_info *draw; };
bool_t xdr_tp_getdraw_res(XDR *xdrs, tp_getdraw_res *p);

// 28 (early)
KREL_NOARGS(async_textout_enable)
KREL_NORES(async_textout_enable)

// 30
struct tp_get_region_args { int32_t reserved; int32_t region; };
struct tp_get_region_res { api_result result; region_info *info; };
KREL_FILTERS(tp_get_region)

// 31 (early)
KREL_NOARGS(async_regnio_lp)
KREL_NORES(async_regnio_lp)
// 32
KREL_NOARGS(tp_destroy)
KREL_NORES(tp_destroy)
// 33
KREL_NOARGS(tp_cancel)
KREL_NORES(tp_cancel)
// 34 (early)
KREL_NOARGS(async_facpout_lp)
KREL_NORES(async_facpout_lp)
// 35: the return value is a long
KREL_NOARGS(tp_load_lex)
KREL_NORES(tp_load_lex)

// 36
struct tp_set_pnum_args { int32_t reserved; int32_t page; };
KREL_NORES(tp_set_pnum)
bool_t xdr_tp_set_pnum_args(XDR *xdrs, tp_set_pnum_args *p);

// 37
KREL_NOARGS(tp_end_document)
KREL_NORES(tp_end_document)

// 38
struct tp_remove_lex_args { int32_t reserved; long_t lex; };
KREL_NORES(tp_remove_lex)
bool_t xdr_tp_remove_lex_args(XDR *xdrs, tp_remove_lex_args *p);

// 39, 40, 41 (41 early)
KREL_NOARGS(tp_enable_aen)
KREL_NORES(tp_enable_aen)
KREL_NOARGS(tp_disable_aen)
KREL_NORES(tp_disable_aen)
KREL_NOARGS(api_send_aen)
KREL_NORES(api_send_aen)

// 42
KREL_NOARGS(api_get_orientation)
struct api_get_orientation_res { api_result result; orientation *orient; };
bool_t xdr_api_get_orientation_res(XDR *xdrs, api_get_orientation_res *p);

// 43: thumbnail bytes, count at most size (stored back into size).
struct tp_get_thumb_args {
  int32_t reserved;
  int32_t edge;          // thumbnail edge in pixels
  int32_t bits;          // bits per pixel, 1 or 8
  int32_t engine_arg1, engine_arg2;
  int32_t buffer_size;   // bytes
};
struct tp_get_thumb_res { api_result result; int32_t size; char *data; };
KREL_FILTERS(tp_get_thumb)

// 44: words, count equal to (at most) *count.
struct tp_send_vrecres_args { int32_t reserved; ulong_t *count; ulong_t *words; };
struct tp_send_vrecres_res { api_result result; ulong_t *count; };
KREL_FILTERS(tp_send_vrecres)

// 45
struct tp_get_vrecres_args { int32_t reserved; ulong_t *capacity; };
struct tp_get_vrecres_res { api_result result; ulong_t *count; ulong_t *words; };
KREL_FILTERS(tp_get_vrecres)

// 46: the token number comes back in the return value's place.
struct tp_make_token_args { int32_t reserved; int32_t kind; char *name; };
KREL_NORES(tp_make_token)
bool_t xdr_tp_make_token_args(XDR *xdrs, tp_make_token_args *p);

// 47
struct tp_free_token_args { int32_t reserved; token_t token; };
KREL_NORES(tp_free_token)
bool_t xdr_tp_free_token_args(XDR *xdrs, tp_free_token_args *p);

// 48
struct tp_bind_token_args { int32_t reserved; token_t token; int32_t binding; int32_t format; };
KREL_NORES(tp_bind_token)
bool_t xdr_tp_bind_token_args(XDR *xdrs, tp_bind_token_args *p);

// 500
struct tp_sn_get_inq_msg_args { int32_t reserved; sn_inq_msg *msg; };
KREL_NORES(tp_sn_get_inq_msg)
bool_t xdr_tp_sn_get_inq_msg_args(XDR *xdrs, tp_sn_get_inq_msg_args *p);

// 501: the value's shape follows the item (see sn_value_size).
struct tp_sn_inq_args { int32_t reserved; int32_t item; long_t length; };
struct tp_sn_inq_res {
  int32_t return_value;  // no API error word in this result
  int32_t item;
  long_t length;
  void *value;           // shorts, short pairs or a long, by item
};
KREL_FILTERS(tp_sn_inq)

// 502
struct tp_sn_config_args {
  int32_t reserved;
  int32_t item;
  ulong_t option;
  long_t length;
  void *value;  // item 11 sn_blob, 14 `length` bytes, 15/20 two shorts,
                // 16/18 four shorts, others nothing
};
KREL_NORES(tp_sn_config)
bool_t xdr_tp_sn_config_args(XDR *xdrs, tp_sn_config_args *p);

// 503
struct tp_sn_get_config_args { int32_t reserved; int32_t item; long_t length; };
struct tp_sn_get_config_res {
  int32_t return_value;  // no API error word in this result
  int32_t item;
  long_t length;         // as the server sent it
  ulong_t *option;
  void *value;           // 15/20 two shorts, 16/18 four shorts; otherwise,
                         // when length is not 0, at most 1 byte travels
                         // (the value's first byte, when value is set)
};
KREL_FILTERS(tp_sn_get_config)

// 504 to 508, 510, 513: no arguments, no outputs
KREL_NOARGS(tp_sn_eject_paper)
KREL_NORES(tp_sn_eject_paper)
KREL_NOARGS(tp_sn_feed_paper)
KREL_NORES(tp_sn_feed_paper)
KREL_NOARGS(tp_sn_check_paper)
KREL_NORES(tp_sn_check_paper)
KREL_NOARGS(tp_sn_button)
KREL_NORES(tp_sn_button)
KREL_NOARGS(tp_sn_home)
KREL_NORES(tp_sn_home)

// 509
struct tp_sn_error_args { int32_t reserved; int32_t code; };
KREL_NORES(tp_sn_error)
bool_t xdr_tp_sn_error_args(XDR *xdrs, tp_sn_error_args *p);

// 510: the count is the return value
KREL_NOARGS(tp_sn_u_scnr_cnt)
KREL_NORES(tp_sn_u_scnr_cnt)

// 511: names, count at most length (stored back into length).
struct tp_sn_u_scnr_list_args { int32_t reserved; long_t length; };
struct tp_sn_u_scnr_list_res { api_result result; long_t length; char *names; };
KREL_FILTERS(tp_sn_u_scnr_list)

// 512
struct tp_sn_u_load_args { int32_t reserved; int32_t index; };
KREL_NORES(tp_sn_u_load)
bool_t xdr_tp_sn_u_load_args(XDR *xdrs, tp_sn_u_load_args *p);

// 513
KREL_NOARGS(tp_sn_u_unload)
KREL_NORES(tp_sn_u_unload)

#undef KREL_NOARGS
#undef KREL_NORES
#undef KREL_FILTERS

// sn_value_size: bytes a decoded scanner value holds in memory.
//   proc: 501 (tp_sn_inq result), 502 (tp_sn_config argument) or
//         503 (tp_sn_get_config result); item and length as decoded;
//   value: the decoded value pointer (null gives 0).
// Returns the bytes a caller may copy from value (never more than was
// decoded), so a length word that disagrees with the shape cannot make a
// copy run past the object. For 502 item 11 it is sizeof(sn_blob).
uint32_t sn_value_size(int32_t proc, int32_t item, long_t length, const void *value);
