// proc_records.cpp: the argument and result filters of the procedures
// 1 to 48. Each is a straight sequence of field filters in wire order,
// stopping at the first that fails; argument filters begin with the
// reserved word. The scanner procedures are in scanner_records.cpp.
#include "protocol/records.h"
#include "xdrx.h"

namespace {

// Defines the field-by-field XDR code for the records of procedures 1 to 48, where the same body
// encodes, decodes or frees according to the stream's mode. Control runs down an && chain, so a
// count or length is in place before the array it limits. A filter that fails part-way does no
// cleanup of its own, so a decoding caller still has to free the record. Changing the order,
// number or type of the fields changes the wire format, and both sides must then agree on it.
constexpr u_int kUnbounded = ~0u;  // string fields pass the largest value

// Records of procedures without arguments or without outputs.
bool_t noargs(XDR *xdrs, proc_noargs *p) { return xdrx_reserved(xdrs, &p->reserved); }
// Serves the results that consist of an api_result alone. The <procedure>_res names of these
// procedures are typedefs of proc_nores, so no cast is needed.
bool_t nores(XDR *xdrs, proc_nores *p) { return xdr_api_result(xdrs, &p->result); }

// A value_item array whose count field precedes it.
template <class C>
bool_t items(XDR *xdrs, value_item **pp, C *count) {
  // The count field has already been through the stream as its own unit, and here it serves as the
  // upper limit and as the place for the array's own count. With count 3, an array of 2 decodes
  // but an array of 4 is refused. 16 equals the bytes an item without data takes on the wire: tag,
  // value, length and a zero data count, 4 bytes each.
  return xdrx_array(xdrs, pp, count, xdrx_max_of(count), 16, xdr_value_item);
}

// A counted byte string whose count object is optional: absent means 0.
template <class C>
bool_t bytes_opt(XDR *xdrs, char **pp, C *count) {
  // Callers pass p->length after its optional filter has run, so this sees the decoded object. On
  // a free pass that filter has already released the length and cleared its pointer, so freeing
  // the data goes through the absent branch below even when data was present.
  if (count != nullptr)
    return xdrx_bytes(xdrs, pp, count, xdrx_max_of(count));
  // A local count is needed because the byte string has its own count on the wire even when the
  // length object is absent.
  C zero = 0;
  // The limit of 0 refuses data that arrives without a length object to describe it; on encoding,
  // the local zero means no bytes are sent.
  return xdrx_bytes(xdrs, pp, &zero, 0);
}

// A ulong_t array whose count object is optional: absent means 0.
bool_t words_opt(XDR *xdrs, ulong_t **pp, ulong_t *count) {
  // Same scheme as bytes_opt, with one 4-byte unit per element. *count must already hold its
  // decoded value, because the limit is taken from it before the array's own count is read.
  if (count != nullptr)
    return xdrx_array(xdrs, pp, count, xdrx_max_of(count), 4, xdr_ulong_t);
  // Also the path taken when freeing, since the count object is gone by then. The words hold no
  // pointers, so releasing them needs no element count.
  ulong_t zero = 0;
  return xdrx_array(xdrs, pp, &zero, 0, 4, xdr_ulong_t);
}

}  // namespace

// Defines the public filter that records.h declares for a procedure without arguments. The record
// still carries the reserved word, so even these requests are checked on decode.
#define KREL_NOARGS_FILTER(name) \
  bool_t xdr_##name##_args(XDR *xdrs, name##_args *p) { return noargs(xdrs, p); }
#define KREL_NORES_FILTER(name) \
  bool_t xdr_##name##_res(XDR *xdrs, name##_res *p) { return nores(xdrs, p); }

// 1
bool_t xdr_tp_initialize_args(XDR *xdrs, tp_initialize_args *p) {
  // params is optional: a null pointer is encoded as absent, and the decoder then leaves it null.
  // The receiver must test it before use.
  return xdrx_reserved(xdrs, &p->reserved) && xdrx_opt(xdrs, &p->params, xdr_init_params);
}
KREL_NORES_FILTER(tp_initialize)

// 2
bool_t xdr_tp_set_value_args(XDR *xdrs, tp_set_value_args *p) {
  return xdrx_reserved(xdrs, &p->reserved) && xdr_long_t(xdrs, &p->tag) &&
         xdr_long_t(xdrs, &p->value);
}
KREL_NORES_FILTER(tp_set_value)

// 3
bool_t xdr_tp_get_value_args(XDR *xdrs, tp_get_value_args *p) {
  return xdrx_reserved(xdrs, &p->reserved) && xdr_long_t(xdrs, &p->tag);
}
bool_t xdr_tp_get_value_res(XDR *xdrs, tp_get_value_res *p) {
  return xdr_api_result(xdrs, &p->result) && xdrx_opt(xdrs, &p->value, xdr_long_t);
}

// 4
bool_t xdr_tp_set_value_array_args(XDR *xdrs, tp_set_value_array_args *p) {
  // count must go before the items: it is read as their limit when items() is called, so swapping
  // the two would decode against a stale value.
  return xdrx_reserved(xdrs, &p->reserved) && xdr_long_t(xdrs, &p->count) &&
         items(xdrs, &p->items, &p->count);
}
KREL_NORES_FILTER(tp_set_value_array)

// 5
bool_t xdr_tp_get_value_array_args(XDR *xdrs, tp_get_value_array_args *p) {
  return xdrx_reserved(xdrs, &p->reserved) && xdr_long_t(xdrs, &p->count) &&
         items(xdrs, &p->items, &p->count);
}
bool_t xdr_tp_get_value_array_res(XDR *xdrs, tp_get_value_array_res *p) {
  // The reply carries its own count and items, independent of the request's; nothing here compares
  // the two.
  return xdr_api_result(xdrs, &p->result) && xdr_long_t(xdrs, &p->count) &&
         items(xdrs, &p->items, &p->count);
}

// 6
KREL_NOARGS_FILTER(tp_get_langs)
bool_t xdr_tp_get_langs_res(XDR *xdrs, tp_get_langs_res *p) {
  if (!xdr_api_result(xdrs, &p->result))
    return FALSE;
  // The slots lie inside the record, so nothing is allocated for them. They take 31 * 4 = 124
  // bytes on the wire, and changing KREL_LANG_SLOTS on one side alone would shift the position of
  // the count that follows.
  for (int i = 0; i < KREL_LANG_SLOTS; i++)
    if (!xdr_lang_id(xdrs, &p->langs[i]))
      return FALSE;
  // The count comes after the identifiers and may be absent, so it cannot steer the loop above.
  return xdrx_opt(xdrs, &p->count, xdr_int);
}

// 7
bool_t xdr_tp_load_language_args(XDR *xdrs, tp_load_language_args *p) {
  return xdrx_reserved(xdrs, &p->reserved) && xdr_lang_id(xdrs, &p->lang);
}
KREL_NORES_FILTER(tp_load_language)

// 8
bool_t xdr_tp_remove_language_args(XDR *xdrs, tp_remove_language_args *p) {
  return xdrx_reserved(xdrs, &p->reserved) && xdr_lang_id(xdrs, &p->lang);
}
KREL_NORES_FILTER(tp_remove_language)

// 9
bool_t xdr_tp_set_region_args(XDR *xdrs, tp_set_region_args *p) {
  // count covers the items alone. The polygon is a separate optional object with its own vertex
  // count, so a region can have items and no polygon, or the reverse.
  return xdrx_reserved(xdrs, &p->reserved) && xdr_int(xdrs, &p->region) &&
         xdr_int(xdrs, &p->count) && items(xdrs, &p->items, &p->count) &&
         xdrx_opt(xdrs, &p->polygon, xdr_pgon);
}
KREL_NORES_FILTER(tp_set_region)

// 10
bool_t xdr_tp_clear_region_args(XDR *xdrs, tp_clear_region_args *p) {
  return xdrx_reserved(xdrs, &p->reserved) && xdr_int(xdrs, &p->region);
}
KREL_NORES_FILTER(tp_clear_region)

// 11
bool_t xdr_tp_reset_region_index_args(XDR *xdrs, tp_reset_region_index_args *p) {
  // Despite its name, region_list is a single integer on the wire, not a counted array.
  return xdrx_reserved(xdrs, &p->reserved) && xdr_int(xdrs, &p->region_list);
}
KREL_NORES_FILTER(tp_reset_region_index)

// 12
bool_t xdr_tp_inspect_region_args(XDR *xdrs, tp_inspect_region_args *p) {
  return xdrx_reserved(xdrs, &p->reserved) && xdr_int(xdrs, &p->region) &&
         xdr_int(xdrs, &p->count) && items(xdrs, &p->items, &p->count) &&
         xdrx_opt(xdrs, &p->polygon, xdr_pgon);
}
bool_t xdr_tp_inspect_region_res(XDR *xdrs, tp_inspect_region_res *p) {
  // A failure in the polygon leaves the items already decoded in the record, so the caller must
  // free it on failure as well as on success.
  return xdr_api_result(xdrs, &p->result) && xdr_int(xdrs, &p->count) &&
         items(xdrs, &p->items, &p->count) && xdrx_opt(xdrs, &p->polygon, xdr_pgon);
}

// 13
bool_t xdr_tp_save_training_args(XDR *xdrs, tp_save_training_args *p) {
  return xdrx_reserved(xdrs, &p->reserved) && xdrx_opt(xdrs, &p->status, xdr_long_t);
}
bool_t xdr_tp_save_training_res(XDR *xdrs, tp_save_training_res *p) {
  return xdr_api_result(xdrs, &p->result) && xdrx_opt(xdrs, &p->status, xdr_long_t);
}

// 14
KREL_NOARGS_FILTER(tp_get_valid_im)
bool_t xdr_tp_get_valid_im_res(XDR *xdrs, tp_get_valid_im_res *p) {
  return xdr_api_result(xdrs, &p->result) && xdrx_opt(xdrs, &p->valid, xdr_valid_im_t);
}

// 15
bool_t xdr_tp_load_training_args(XDR *xdrs, tp_load_training_args *p) {
  return xdrx_reserved(xdrs, &p->reserved) && xdrx_opt(xdrs, &p->status, xdr_long_t);
}
bool_t xdr_tp_load_training_res(XDR *xdrs, tp_load_training_res *p) {
  return xdr_api_result(xdrs, &p->result) && xdrx_opt(xdrs, &p->status, xdr_long_t);
}

// 16
bool_t xdr_async_imgacq_lp_args(XDR *xdrs, async_imgacq_lp_args *p) {
  // mode travels last, so the decoder cannot use it to tell whether params is there; the optional
  // object marks its own absence. The fields after it are therefore found correctly in either
  // case.
  return xdrx_reserved(xdrs, &p->reserved) && xdr_int(xdrs, &p->source_kind) &&
         xdr_int(xdrs, &p->compression) && xdrx_opt(xdrs, &p->params, xdr_acq_params_t) &&
         xdr_int(xdrs, &p->block_size) && xdrx_opt(xdrs, &p->preprocessing, xdr_ulong_t) &&
         xdr_int(xdrs, &p->mode);
}
KREL_NORES_FILTER(async_imgacq_lp)

// 17
KREL_NOARGS_FILTER(api_get_status)
bool_t xdr_api_get_status_res(XDR *xdrs, api_get_status_res *p) {
  return xdr_api_result(xdrs, &p->result) && xdrx_opt(xdrs, &p->status, xdr_status_block);
}

// 18
bool_t xdr_tp_send_data_args(XDR *xdrs, tp_send_data_args *p) {
  // length has to precede data, because p->length is read only once the optional filter before it
  // has returned. If *length is 100 and the data count is 60, the record decodes and *length
  // becomes 60; a count of 120 is refused.
  return xdrx_reserved(xdrs, &p->reserved) && xdr_int(xdrs, &p->data_kind) &&
         xdrx_opt(xdrs, &p->length, xdr_ulong_t) && bytes_opt(xdrs, &p->data, p->length) &&
         xdrx_opt(xdrs, &p->control, xdr_long_t);
}
bool_t xdr_tp_send_data_res(XDR *xdrs, tp_send_data_res *p) {
  return xdr_api_result(xdrs, &p->result) && xdrx_opt(xdrs, &p->length, xdr_ulong_t) &&
         xdrx_opt(xdrs, &p->control, xdr_long_t);
}

// 19
bool_t xdr_tp_recv_data_args(XDR *xdrs, tp_recv_data_args *p) {
  // The request carries the length object but no data; the bytes come back in the result record.
  return xdrx_reserved(xdrs, &p->reserved) && xdr_int(xdrs, &p->data_kind) &&
         xdrx_opt(xdrs, &p->length, xdr_ulong_t) && xdrx_opt(xdrs, &p->control, xdr_long_t);
}
bool_t xdr_tp_recv_data_res(XDR *xdrs, tp_recv_data_res *p) {
  // The reply's data is limited by the length in this same reply, not by the one the request sent.
  // A caller copying into a buffer of fixed size must compare the two itself.
  return xdr_api_result(xdrs, &p->result) && xdrx_opt(xdrs, &p->length, xdr_ulong_t) &&
         bytes_opt(xdrs, &p->data, p->length) && xdrx_opt(xdrs, &p->control, xdr_long_t);
}

// 20
bool_t xdr_tp_makeview_args(XDR *xdrs, tp_makeview_args *p) {
  return xdrx_reserved(xdrs, &p->reserved) && xdr_int(xdrs, &p->x) &&
         xdr_int(xdrs, &p->y) && xdr_int(xdrs, &p->width) && xdr_int(xdrs, &p->height) &&
         xdr_int(xdrs, &p->view_width) && xdr_int(xdrs, &p->view_height) &&
         xdr_int(xdrs, &p->flags);
}
KREL_NORES_FILTER(tp_makeview)

// 22
bool_t xdr_tp_start_document_args(XDR *xdrs, tp_start_document_args *p) {
  // name is not optional: encoding a null pointer fails, so a caller without a name has to pass an
  // empty string. kUnbounded leaves XDRX_MAX_STRING as the effective limit, so 4096 characters
  // pass and 4097 do not.
  return xdrx_reserved(xdrs, &p->reserved) && xdr_int(xdrs, &p->output_kind) &&
         xdr_str_t(xdrs, &p->name, kUnbounded);
}
KREL_NORES_FILTER(tp_start_document)

// 23
KREL_NOARGS_FILTER(async_recog_enable)
KREL_NORES_FILTER(async_recog_enable)

// 24
bool_t xdr_tp_vimagegenerate_args(XDR *xdrs, tp_vimagegenerate_args *p) {
  if (!xdrx_reserved(xdrs, &p->reserved))
    return FALSE;
  // The reference matters: decoding must write into the record's own array, not into a copy of the
  // element. The five values are always sent, while the word after them may be absent.
  for (long_t &v : p->values)
    if (!xdr_long_t(xdrs, &v))
      return FALSE;
  return xdrx_opt(xdrs, &p->word, xdr_long_t);
}
bool_t xdr_tp_vimagegenerate_res(XDR *xdrs, tp_vimagegenerate_res *p) {
  return xdr_api_result(xdrs, &p->result) && xdrx_opt(xdrs, &p->word, xdr_long_t);
}

// 25
KREL_NOARGS_FILTER(tp_readvimagesupplement)
bool_t xdr_tp_readvimagesupplement_res(XDR *xdrs, tp_readvimagesupplement_res *p) {
  return xdr_api_result(xdrs, &p->result) && xdrx_opt(xdrs, &p->supp, xdr_vimage_supp);
}

// 26
bool_t xdr_tp_verifiercommandret_args(XDR *xdrs, tp_verifiercommandret_args *p) {
  return xdrx_reserved(xdrs, &p->reserved) && xdrx_opt(xdrs, &p->cmd, xdr_vcmd);
}
KREL_NORES_FILTER(tp_verifiercommandret)

// 27
KREL_NOARGS_FILTER(tp_getdraw)
bool_t xdr_tp_getdraw_res(XDR *xdrs, tp_getdraw_res *p) {
  return xdr_api_result(xdrs, &p->result) && xdrx_opt(xdrs, &p->draw, xdr_draw_info_t);
}

// 28
KREL_NOARGS_FILTER(async_textout_enable)
KREL_NORES_FILTER(async_textout_enable)

// 30
bool_t xdr_tp_get_region_args(XDR *xdrs, tp_get_region_args *p) {
  return xdrx_reserved(xdrs, &p->reserved) && xdr_int(xdrs, &p->region);
}
bool_t xdr_tp_get_region_res(XDR *xdrs, tp_get_region_res *p) {
  return xdr_api_result(xdrs, &p->result) && xdrx_opt(xdrs, &p->info, xdr_region_info);
}

// 31 to 35
KREL_NOARGS_FILTER(async_regnio_lp)
KREL_NORES_FILTER(async_regnio_lp)
KREL_NOARGS_FILTER(tp_destroy)
KREL_NORES_FILTER(tp_destroy)
KREL_NOARGS_FILTER(tp_cancel)
KREL_NORES_FILTER(tp_cancel)
KREL_NOARGS_FILTER(async_facpout_lp)
KREL_NORES_FILTER(async_facpout_lp)
KREL_NOARGS_FILTER(tp_load_lex)
KREL_NORES_FILTER(tp_load_lex)

// 36
bool_t xdr_tp_set_pnum_args(XDR *xdrs, tp_set_pnum_args *p) {
  return xdrx_reserved(xdrs, &p->reserved) && xdr_int(xdrs, &p->page);
}
KREL_NORES_FILTER(tp_set_pnum)

// 37
KREL_NOARGS_FILTER(tp_end_document)
KREL_NORES_FILTER(tp_end_document)

// 38
bool_t xdr_tp_remove_lex_args(XDR *xdrs, tp_remove_lex_args *p) {
  return xdrx_reserved(xdrs, &p->reserved) && xdr_long_t(xdrs, &p->lex);
}
KREL_NORES_FILTER(tp_remove_lex)

// 39 to 41
KREL_NOARGS_FILTER(tp_enable_aen)
KREL_NORES_FILTER(tp_enable_aen)
KREL_NOARGS_FILTER(tp_disable_aen)
KREL_NORES_FILTER(tp_disable_aen)
KREL_NOARGS_FILTER(api_send_aen)
KREL_NORES_FILTER(api_send_aen)

// 42
KREL_NOARGS_FILTER(api_get_orientation)
bool_t xdr_api_get_orientation_res(XDR *xdrs, api_get_orientation_res *p) {
  return xdr_api_result(xdrs, &p->result) && xdrx_opt(xdrs, &p->orient, xdr_orientation);
}

// 43
bool_t xdr_tp_get_thumb_args(XDR *xdrs, tp_get_thumb_args *p) {
  // buffer_size is sent as a plain number, and neither thumbnail filter checks the reply against
  // it.
  return xdrx_reserved(xdrs, &p->reserved) && xdr_int(xdrs, &p->edge) &&
         xdr_int(xdrs, &p->bits) && xdr_int(xdrs, &p->engine_arg1) &&
         xdr_int(xdrs, &p->engine_arg2) && xdr_int(xdrs, &p->buffer_size);
}
bool_t xdr_tp_get_thumb_res(XDR *xdrs, tp_get_thumb_res *p) {
  // size sits in the record itself, not behind a pointer, so no absent case is needed here and it
  // is still readable while the data is being freed.
  return xdr_api_result(xdrs, &p->result) && xdr_int(xdrs, &p->size) &&
         xdrx_bytes(xdrs, &p->data, &p->size, xdrx_max_of(&p->size));
}

// 44
bool_t xdr_tp_send_vrecres_args(XDR *xdrs, tp_send_vrecres_args *p) {
  // The words follow their optional count, and p->count is read after it is decoded. Without a
  // count object the array must be empty, or the record is refused.
  return xdrx_reserved(xdrs, &p->reserved) && xdrx_opt(xdrs, &p->count, xdr_ulong_t) &&
         words_opt(xdrs, &p->words, p->count);
}
bool_t xdr_tp_send_vrecres_res(XDR *xdrs, tp_send_vrecres_res *p) {
  return xdr_api_result(xdrs, &p->result) && xdrx_opt(xdrs, &p->count, xdr_ulong_t);
}

// 45
bool_t xdr_tp_get_vrecres_args(XDR *xdrs, tp_get_vrecres_args *p) {
  return xdrx_reserved(xdrs, &p->reserved) && xdrx_opt(xdrs, &p->capacity, xdr_ulong_t);
}
bool_t xdr_tp_get_vrecres_res(XDR *xdrs, tp_get_vrecres_res *p) {
  // The limit on words is the reply's own count. The capacity sent in the request is not known
  // here, so the receiver has to compare them before copying into its buffer.
  return xdr_api_result(xdrs, &p->result) && xdrx_opt(xdrs, &p->count, xdr_ulong_t) &&
         words_opt(xdrs, &p->words, p->count);
}

// 46
bool_t xdr_tp_make_token_args(XDR *xdrs, tp_make_token_args *p) {
  // As with the document name, a null name fails to encode and the length is bounded by
  // XDRX_MAX_STRING.
  return xdrx_reserved(xdrs, &p->reserved) && xdr_int(xdrs, &p->kind) &&
         xdr_str_t(xdrs, &p->name, kUnbounded);
}
KREL_NORES_FILTER(tp_make_token)

// 47
bool_t xdr_tp_free_token_args(XDR *xdrs, tp_free_token_args *p) {
  return xdrx_reserved(xdrs, &p->reserved) && xdr_token_t(xdrs, &p->token);
}
KREL_NORES_FILTER(tp_free_token)

// 48
bool_t xdr_tp_bind_token_args(XDR *xdrs, tp_bind_token_args *p) {
  // Three plain integers follow the reserved word, so decoding allocates nothing and the record
  // needs no free pass.
  return xdrx_reserved(xdrs, &p->reserved) && xdr_token_t(xdrs, &p->token) &&
         xdr_int(xdrs, &p->binding) && xdr_int(xdrs, &p->format);
}
KREL_NORES_FILTER(tp_bind_token)
