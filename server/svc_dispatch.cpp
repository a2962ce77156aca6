// svc_dispatch.cpp: the dispatcher's rows and the stub they share, the
// API function slots, and the server state the frame reads.
//
//   Outputs    out_<procedure>: the output blocks, in-place outputs and
//              echoed fields of each procedure that has them
//   Rows       svc_rows (the 60 procedures), svc_find_row
//   Slots      svc_api_set, svc_api_get, the built-in rows' functions
//   Stub       svc_stub
//   State      context stack, op_status, api_cancel_requested,
//              api_set_error, srv_ips_abort, srv_noop
//
// A row whose API function has not been filled answers -1 with 667; its
// result record, outputs and all, still goes out.
#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol/api_errors.h"
#include "api.h"
#include "api_lang.h"
#include "server.h"

namespace {

// Carries one decoded call from its argument record to a filled result record and keeps the state
// that outlives it. svc_stub is the centre: the row's position in svc_rows picks both the result
// area and the function slot, the row's output step lays out the blocks, the function fills them,
// and the return value and last error are stored in front. The slots fill themselves on first use,
// whichever of svc_stub, svc_api_set or svc_api_get comes first. The context stack and g_op run
// beside this: popping back to an idle or document context is what ends a cancel.
int32_t g_last_error = 0;

// A client-given size for an output block: refused (0) when negative or
// above the largest run the records carry.
size_t block_size(int64_t n) {
  // The parameter is 64 bits wide so that a caller can multiply a client's count before the range
  // check without the product wrapping.
  return n > 0 && n <= int64_t(XDRX_MAX_BYTES) ? static_cast<size_t>(n) : 0;
}

// An output block of n bytes (null for 0).
template <class T = void>
T *block(size_t n) {
  // svc_alloc_output hands out zeroed memory and enters it in the keep list that svc_dispatch
  // empties after replying, so the output steps never free a block themselves. Null also comes
  // back when the allocation fails, and the steps that carry a length then set it to 0.
  return n == 0 ? nullptr : static_cast<T *>(svc_alloc_output(n, svc_keep_output));
}

// A block with a copy of the argument items (the tags and buffer lengths
// the client sent); the items' data stay the arguments'.
value_item *copy_items(const value_item *items, int32_t count) {
  if (items == nullptr || count <= 0)
    return nullptr;
  value_item *b = block<value_item>(sizeof(value_item) * size_t(count));
  if (b != nullptr)
    std::memcpy(b, items, sizeof(value_item) * size_t(count));
  return b;
}

// Each use defines one out_ function with untyped parameters, so that all of them fit the same
// pointer in svc_row. The cast to void quiets the unused warning for bodies that read no argument.
// Commas in a body must stand inside parentheses, because braces do not protect them: "int x, y;"
// would be split into an extra macro argument.
#define OUT(name, body)                                                 \
  void out_##name(void *av, void *rv) {                                 \
    auto *a = static_cast<name##_args *>(av);                           \
    auto *r = static_cast<name##_res *>(rv);                            \
    (void)a;                                                            \
    body                                                                \
  }

OUT(tp_get_value, { r->value = block<long_t>(4); })
OUT(tp_get_value_array, {
  r->count = a->count;
  r->items = copy_items(a->items, a->count);
  if (r->items == nullptr)
    r->count = 0;
})
OUT(tp_get_langs, { r->count = block<int32_t>(4); })
OUT(tp_inspect_region, {
  r->count = a->count;
  r->items = copy_items(a->items, a->count);
  if (r->items == nullptr)
    r->count = 0;
  r->polygon = a->polygon;
})
OUT(tp_save_training, { r->status = a->status; })
OUT(tp_get_valid_im, { r->valid = block<valid_im>(sizeof(valid_im)); })
OUT(tp_load_training, { r->status = a->status; })
OUT(api_get_status, { r->status = block<status_block>(sizeof(status_block)); })
OUT(tp_send_data, {
  r->length = a->length;
  r->control = a->control;
})
OUT(tp_recv_data, {
  r->length = a->length;
  r->control = a->control;
  if (a->length != nullptr) {
    size_t n = block_size(*a->length);
    r->data = block<char>(n);
    // r->length is the same pointer as a->length, so this write also corrects the length in the
    // reply. A client length of -5 gives n = 0, no block, and a reply that says 0 bytes.
    if (r->data == nullptr)
      *a->length = 0;
  }
})
OUT(tp_vimagegenerate, { r->word = a->word; })
OUT(tp_readvimagesupplement, { r->supp = block<vimage_supp>(sizeof(vimage_supp)); })
OUT(tp_getdraw, { r->draw = block<draw_info>(sizeof(draw_info)); })
OUT(tp_get_region, { r->info = block<region_info>(sizeof(region_info)); })
OUT(api_get_orientation, { r->orient = block<orientation>(sizeof(orientation)); })
OUT(tp_get_thumb, {
  size_t n = block_size(a->buffer_size);
  r->data = block<char>(n);
  r->size = r->data != nullptr ? a->buffer_size : 0;
})
OUT(tp_send_vrecres, { r->count = a->count; })
OUT(tp_get_vrecres, {
  r->count = a->capacity;
  if (a->capacity != nullptr) {
    // Four bytes per word, multiplied in 64 bits: a capacity of 0x40000000 gives 4294967296, which
    // block_size can compare with its limit, where a 32-bit product would not hold it.
    size_t n = block_size(int64_t(*a->capacity) * 4);
    r->words = block<ulong_t>(n);
    if (r->words == nullptr)
      *a->capacity = 0;
  }
})
// The scanner values: a block of the length asked for, capped, and never
// smaller than the item's shape that the result filter reads from it. The
// reply carries the capped length.
long_t sn_length(long_t asked) {
  return asked < 0 ? 0 : asked > SN_VALUE_MAX ? SN_VALUE_MAX : asked;
}
// The block may be larger than the length reported. If the client asks for -1, r->length becomes
// 0; with a shape of 8 bytes the block still has 8, and fn_inq passes the driver length 0 with a
// non-null pointer. Only when both sizes are 0, or allocation fails, is the value null.
OUT(tp_sn_inq, {
  r->item = a->item;
  r->length = sn_length(a->length);
  size_t shape = sn_value_size(PROC_TP_SN_INQ, a->item, r->length, &r->length);
  r->value = block(std::max(size_t(r->length), shape));
  if (r->value == nullptr)
    r->length = 0;
})
OUT(tp_sn_get_config, {
  r->item = a->item;
  r->length = sn_length(a->length);
  r->option = block<ulong_t>(4);
  size_t shape = sn_value_size(PROC_TP_SN_GET_CONFIG, a->item, r->length, &r->length);
  r->value = block(std::max(size_t(r->length), shape));
  if (r->value == nullptr)
    r->length = 0;
})
// The list: at most ten records, however large the client's buffer.
OUT(tp_sn_u_scnr_list, {
  size_t n = std::min(block_size(a->length), size_t(SN_LIST_BYTES));
  r->names = block<char>(n);
  r->length = r->names != nullptr ? long_t(n) : 0;
})

#undef OUT

#define ROW(num, name, outputs, api) \
  {num, #name "() [IN]", #name "() [OUT]", outputs, api}
#define OUTS(name) out_##name

}  // namespace

// A row's position, not its number, indexes g_slots and the result areas. The two differ because
// the numbers have gaps: 22 sits at position 20, 30 at 27 and 500 at 46. The number of rows must
// agree with PROC_COUNT, which sizes those arrays and bounds the search in row_index.
const svc_row svc_rows[PROC_COUNT] = {
    ROW(1, tp_initialize, nullptr, "tp_initialize"),
    ROW(2, tp_set_value, nullptr, "tp_set_value"),
    ROW(3, tp_get_value, OUTS(tp_get_value), "tp_get_value"),
    ROW(4, tp_set_value_array, nullptr, "tp_set_value_array"),
    ROW(5, tp_get_value_array, OUTS(tp_get_value_array), "tp_get_value_array"),
    ROW(6, tp_get_langs, OUTS(tp_get_langs), "tp_get_langs"),
    ROW(7, tp_load_language, nullptr, "tp_load_language"),
    ROW(8, tp_remove_language, nullptr, "tp_remove_language"),
    ROW(9, tp_set_region, nullptr, "tp_set_region"),
    ROW(10, tp_clear_region, nullptr, "tp_clear_region"),
    ROW(11, tp_reset_region_index, nullptr, "tp_reset_region_index"),
    ROW(12, tp_inspect_region, OUTS(tp_inspect_region), "tp_inspect_region"),
    ROW(13, tp_save_training, OUTS(tp_save_training), "tp_save_training"),
    ROW(14, tp_get_valid_im, OUTS(tp_get_valid_im), "tp_get_valid_im"),
    ROW(15, tp_load_training, OUTS(tp_load_training), "tp_load_training"),
    ROW(16, async_imgacq_lp, nullptr, "async_imgacq_lp"),
    ROW(17, api_get_status, OUTS(api_get_status), "api_get_status"),
    ROW(18, tp_send_data, OUTS(tp_send_data), "tp_send_data"),
    ROW(19, tp_recv_data, OUTS(tp_recv_data), "tp_recv_data"),
    ROW(20, tp_makeview, nullptr, "tp_makeview"),
    ROW(22, tp_start_document, nullptr, "tp_start_document"),
    ROW(23, async_recog_enable, nullptr, "async_recog_enable"),
    ROW(24, tp_vimagegenerate, OUTS(tp_vimagegenerate), "tp_vimagegenerate"),
    ROW(25, tp_readvimagesupplement, OUTS(tp_readvimagesupplement), "tp_readvimagesupplement"),
    ROW(26, tp_verifiercommandret, nullptr, "tp_verifiercommandret"),
    ROW(27, tp_getdraw, OUTS(tp_getdraw), "tp_getdraw"),
    ROW(28, async_textout_enable, nullptr, "async_textout_enable"),
    ROW(30, tp_get_region, OUTS(tp_get_region), "tp_get_region"),
    ROW(31, async_regnio_lp, nullptr, "async_regnio_lp"),
    ROW(32, tp_destroy, nullptr, "tp_destroy"),
    ROW(33, tp_cancel, nullptr, "tp_cancel"),
    ROW(34, async_facpout_lp, nullptr, "async_facpout_lp"),
    ROW(35, tp_load_lex, nullptr, "tp_load_lex"),
    ROW(36, tp_set_pnum, nullptr, "tp_set_pnum"),
    ROW(37, tp_end_document, nullptr, "tp_end_document"),
    ROW(38, tp_remove_lex, nullptr, "tp_remove_lex"),
    ROW(39, tp_enable_aen, nullptr, "tp_enable_aen"),
    ROW(40, tp_disable_aen, nullptr, "tp_disable_aen"),
    ROW(41, api_send_aen, nullptr, "api_send_aen"),
    ROW(42, api_get_orientation, OUTS(api_get_orientation), "api_get_orientation"),
    ROW(43, tp_get_thumb, OUTS(tp_get_thumb), "tp_get_thumb"),
    ROW(44, tp_send_vrecres, OUTS(tp_send_vrecres), "tp_send_vrecres"),
    ROW(45, tp_get_vrecres, OUTS(tp_get_vrecres), "tp_get_vrecres"),
    ROW(46, tp_make_token, nullptr, "tp_make_token"),
    ROW(47, tp_free_token, nullptr, "tp_free_token"),
    ROW(48, tp_bind_token, nullptr, "tp_bind_token"),
    ROW(500, tp_sn_get_inq_msg, nullptr, "tp_sn_get_inq_msg"),
    ROW(501, tp_sn_inq, OUTS(tp_sn_inq), "tp_sn_inq"),
    ROW(502, tp_sn_config, nullptr, "tp_sn_config"),
    ROW(503, tp_sn_get_config, OUTS(tp_sn_get_config), "tp_sn_get_config"),
    ROW(504, tp_sn_eject_paper, nullptr, "tp_sn_eject_paper"),
    ROW(505, tp_sn_feed_paper, nullptr, "tp_sn_feed_paper"),
    ROW(506, tp_sn_check_paper, nullptr, "tp_sn_check_paper"),
    ROW(507, tp_sn_button, nullptr, "tp_sn_button"),
    ROW(508, tp_sn_home, nullptr, "tp_sn_home"),
    ROW(509, tp_sn_error, nullptr, "tp_sn_error"),
    ROW(510, tp_sn_u_scnr_cnt, nullptr, "sn_u_scnr_cnt"),
    ROW(511, tp_sn_u_scnr_list, OUTS(tp_sn_u_scnr_list), "tp_sn_u_scnr_list"),
    ROW(512, tp_sn_u_load, nullptr, "tp_sn_u_load"),
    ROW(513, tp_sn_u_unload, nullptr, "sn_u_unload"),
};

#undef ROW
#undef OUTS

namespace {

// Gives the position of a procedure number in svc_rows, or -1. svc_find_row turns the -1 into
// null, on which svc_dispatch sends no reply.
int32_t row_index(int32_t number) {
  for (int32_t i = 0; i < PROC_COUNT; i++)
    if (svc_rows[i].number == number)
      return i;
  return -1;
}

// The functions of the notification rows.
int32_t api_fn_enable_aen(void *, void *) { return tp_enable_aen(); }
int32_t api_fn_disable_aen(void *, void *) { return tp_disable_aen(); }
int32_t api_fn_send_aen(void *, void *) { return api_send_aen(); }

// The API function slots, by row. Empty slots are filled by the API
// functions' own families (start-up and values, data transfer, the
// reply-first operations, the scanner driver).
svc_api_fn g_slots[PROC_COUNT];
bool g_slots_ready = false;

void slots_init() {
  if (g_slots_ready)
    return;
  // Set before the installers run, because they fill slots through svc_api_set, which calls
  // slots_init again. Setting it afterwards would recurse without end.
  g_slots_ready = true;
  // The three notification slots are stored without a check for -1, so their rows must stay in
  // svc_rows.
  g_slots[row_index(PROC_TP_ENABLE_AEN)] = api_fn_enable_aen;
  g_slots[row_index(PROC_TP_DISABLE_AEN)] = api_fn_disable_aen;
  g_slots[row_index(PROC_API_SEND_AEN)] = api_fn_send_aen;
  api_slots_install();
  api_lang_slots_install();
  api_ops_slots_install();
  api_scanner_slots_install();
}

// One static result record per procedure.
uint8_t *result_area(int32_t index) {
  static std::vector<uint8_t> areas;
  static size_t stride = 0;
  if (areas.empty()) {
    // Rounds the largest record up to a multiple of 16, so that each area starts at an aligned
    // offset: 100 bytes become 115 / 16 * 16 = 112.
    stride = (proc_res_max + 15) / 16 * 16;
    // Sized once and never resized, so the pointers handed out stay valid. The next call of the
    // same procedure reuses its record.
    areas.assign(stride * PROC_COUNT, 0);
  }
  return areas.data() + stride * size_t(index);
}

}  // namespace

const svc_row *svc_find_row(int32_t number) {
  int32_t i = row_index(number);
  return i < 0 ? nullptr : &svc_rows[i];
}

int32_t svc_api_set(int32_t number, svc_api_fn fn) {
  // The standard functions go in first; otherwise a later first use would install them over the
  // one set here.
  slots_init();
  int32_t i = row_index(number);
  if (i < 0)
    return -1;
  // A null function empties the slot, and svc_stub then answers as for a row that was never
  // filled.
  g_slots[i] = fn;
  return 0;
}

// Null means either an unknown number or an empty slot; svc_find_row tells the two apart.
svc_api_fn svc_api_get(int32_t number) {
  slots_init();
  int32_t i = row_index(number);
  return i < 0 ? nullptr : g_slots[i];
}

void *svc_stub(const svc_row *row, const proc_entry *e, void *args) {
  slots_init();
  // The row must be an element of svc_rows itself. A copy would give a meaningless index.
  int32_t i = static_cast<int32_t>(row - svc_rows);
  srv_log_in(row->number, row->in_text);
  void *res = result_area(i);
  // Clears what the previous call of this procedure left, including pointers to output blocks that
  // svc_free_outputs has since released.
  std::memset(res, 0, e->res_size);
  // Must come before the function, which writes through the blocks made here, as fn_get_config
  // does with r->option and r->value.
  if (row->outputs != nullptr)
    row->outputs(args, res);
  // A function that reports no error must not send the code of an earlier call.
  api_set_error(0, 0);
  int32_t rv = -1;
  if (g_slots[i] != nullptr) {
    rv = g_slots[i](args, res);
  } else {
    srv_logf(1, "%s: not served by this server", row->api_name);
    api_set_error(0, API_ERR_GENERAL);
  }
  // A record with the error flag has to begin with the api_result fields; in the others the return
  // value takes the first four bytes. Both are written after the function, so whatever it put
  // there is replaced.
  if (e->res_has_error) {
    auto *r = static_cast<api_result *>(res);
    r->return_value = rv;
    r->api_error = g_last_error;
  } else {
    std::memcpy(res, &rv, sizeof rv);
  }
  srv_log_out(row->number, row->out_text);
  return res;
}

// ---- state ---------------------------------------------------------------------

op_status g_op;

namespace {
// Entry 0 is the base set by context_reset and is never popped. The extra element leaves room for
// CONTEXT_MAX pushes above it.
int32_t g_context[CONTEXT_MAX + 1];
int32_t g_depth = 0;
}  // namespace

void context_reset(int32_t code) {
  g_context[0] = code;
  g_depth = 0;
}

// Returns the context that was on top before the push, or -1 when the stack is full and nothing
// was stored. Pushing the value already on top is logged but still takes a level, so it needs its
// own pop.
int32_t context_push(int32_t code) {
  if (g_depth >= CONTEXT_MAX) {
    srv_log("Context stack overflow!!", 1);
    return -1;
  }
  int32_t top = g_context[g_depth];
  if (top == code)
    srv_log("Pushing redundant value on context stack!!", 1);
  g_context[++g_depth] = code;
  return top;
}

// Returns the context uncovered, not the one removed. With base A and B pushed, it returns A; a
// further call returns -1 and leaves the base and the cancel flag as they are.
int32_t context_pop() {
  if (g_depth <= 0) {
    srv_log("Context stack underflow!!", 1);
    return -1;
  }
  int32_t removed = g_context[g_depth--];
  int32_t top = g_context[g_depth];
  if (top == removed)
    srv_log("Pop leaves redundant value on context stack!!", 1);
  // Back at an idle or document context the operation is over. The flag is tested before it is
  // cleared, since text is dropped only after a cancel. Compaction is only requested here;
  // svc_dispatch makes its check after the call's outputs are freed.
  if (top == CTX_NONE || top == CTX_DOCUMENT) {
    if (g_op.op_cancel != 0)
      api_text_drop();
    g_op.op_cancel = 0;
    srv_mem_compact_request();
  }
  return top;
}

// Looks through one pump level to the context beneath it. With CTX_DOCUMENT as base and CTX_PUMP
// pushed, it returns CTX_DOCUMENT and sets in_pump to 1. A CTX_PUMP at the base has nothing
// beneath, so it is returned itself with in_pump 0.
int32_t context_top(int32_t *in_pump) {
  int32_t top = g_context[g_depth];
  bool pump = top == CTX_PUMP && g_depth > 0;
  if (in_pump != nullptr)
    *in_pump = pump ? 1 : 0;
  return pump ? g_context[g_depth - 1] : top;
}

int32_t context_depth() { return g_depth; }

int32_t api_cancel_requested() { return g_op.op_cancel; }

// The first argument is ignored. The translated code is what is kept, and svc_stub copies it into
// the reply once the function returns, so the last call made before then decides the error sent.
int32_t api_set_error(int32_t, int32_t code) {
  g_last_error = api_error_translate_server(code);
  return 0;
}

int32_t api_last_error() { return g_last_error; }

int32_t srv_ips_abort() { return 0; }

int32_t srv_noop(void *, const char *, ...) { return 0; }
