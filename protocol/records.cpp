// records.cpp: scalar typedef filters and the shared records.
//
//   scalars   xdr_long_t, xdr_ulong_t, xdr_token_t, xdr_lang_id,
//             xdr_coord_t, xdr_char_t, xdr_str_t, xdr_name40
//   shared    xdr_api_result, xdr_value_item, xdr_bbox, xdr_point, xdr_pgon,
//             xdr_acq_params(_t), xdr_valid_im(_t), xdr_status_block,
//             xdr_orientation, xdr_draw_info(_t), xdr_region_info,
//             xdr_vimage_supp, xdr_vcmd, xdr_init_params
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "protocol/records.h"
#include "xdrx.h"

// ---- streams that hand out runs of units ------------------------------------

namespace {
// Null marks a free slot. Slots fill from the front and are not cleared again, which lets a lookup
// stop at the first null.
std::atomic<const XDR::xdr_ops *> g_unit_streams[XDRX_UNIT_STREAMS];
}

// Registering the same table twice succeeds without using a second slot. False means that all
// slots hold other tables.
bool xdrx_unit_stream_add(const XDR::xdr_ops *ops) {
  for (auto &slot : g_unit_streams) {
    const XDR::xdr_ops *cur = slot.load(std::memory_order_acquire);
    if (cur == ops)
      return true;
    // A failed exchange loads the slot's present value into cur. The test that follows therefore
    // notices when another thread has just registered the same ops, and otherwise the loop moves
    // on to the next slot.
    if (cur == nullptr && slot.compare_exchange_strong(cur, ops))
      return true;
    if (cur == ops)
      return true;
  }
  return false;
}

bool xdrx_unit_stream(const XDR::xdr_ops *ops) {
  for (auto &slot : g_unit_streams) {
    const XDR::xdr_ops *cur = slot.load(std::memory_order_acquire);
    // A null ops would match an empty slot, so it is answered with false here.
    if (cur == ops)
      return ops != nullptr;
    if (cur == nullptr)
      return false;
  }
  return false;
}

// ---- scalars -------------------------------------------------------------

bool_t xdr_long_t(XDR *xdrs, long_t *p) { return xdr_int(xdrs, p); }
bool_t xdr_ulong_t(XDR *xdrs, ulong_t *p) { return xdr_u_int(xdrs, p); }
bool_t xdr_token_t(XDR *xdrs, token_t *p) { return xdr_int(xdrs, p); }
bool_t xdr_lang_id(XDR *xdrs, lang_id *p) { return xdr_int(xdrs, p); }
// A short still fills a whole 4-byte XDR unit, so encoded sizes differ from struct sizes.
bool_t xdr_coord_t(XDR *xdrs, coord_t *p) { return xdr_short(xdrs, p); }
bool_t xdr_char_t(XDR *xdrs, char_t *p) { return xdr_u_char(xdrs, p); }

// The encoded form is a length word followed by the bytes, padded to a multiple of four. The
// terminating zero isn't sent; decoding adds it. The effective limit is the smaller of maxlen and
// XDRX_MAX_STRING.
bool_t xdr_str_t(XDR *xdrs, char **sp, u_int maxlen) {
  uint64_t max = maxlen < XDRX_MAX_STRING ? maxlen : XDRX_MAX_STRING;
  switch (xdrs->x_op) {
  case XDR_FREE:
    std::free(*sp);
    *sp = nullptr;
    return TRUE;
  case XDR_ENCODE: {
    // A null pointer can't be encoded. An empty string can, as a length of 0 with no bytes after
    // it.
    if (*sp == nullptr)
      return FALSE;
    size_t len = std::strlen(*sp);
    if (len > max)
      return FALSE;
    u_int n = static_cast<u_int>(len);
    return xdr_u_int(xdrs, &n) && (n == 0 || xdr_opaque(xdrs, *sp, n));
  }
  case XDR_DECODE: {
    u_int n = 0;
    if (!xdr_u_int(xdrs, &n))
      return FALSE;
    // The string's room comes from its decoded length alone: one that
    // already points is refused and let go, as counted fields are.
    if (*sp != nullptr) {
      *sp = nullptr;
      return FALSE;
    }
    // The padded size is checked before anything is allocated, so a bad length word can't cause a
    // large malloc. A length of 5 counts as 8 bytes. The 64-bit sum keeps lengths near the 32-bit
    // maximum from wrapping to a small number.
    if (n > max || !xdrx_fits(xdrs, (uint64_t(n) + 3) & ~uint64_t(3)))
      return FALSE;
    *sp = static_cast<char *>(std::malloc(uint64_t(n) + 1));
    if (*sp == nullptr)
      return FALSE;
    (*sp)[n] = '\0';
    // If reading the bytes fails, the buffer stays in *sp, and the caller must still run the
    // XDR_FREE pass to release it.
    return n == 0 || xdr_opaque(xdrs, *sp, n);
  }
  }
  return FALSE;
}

// All 40 characters travel, each in its own 4-byte unit, so the name takes 160 bytes on the
// stream. No terminator is looked for or added.
bool_t xdr_name40(XDR *xdrs, char *name) {
  for (int i = 0; i < 40; i++) {
    u_char c = static_cast<u_char>(name[i]);
    if (!xdr_u_char(xdrs, &c))
      return FALSE;
    name[i] = static_cast<char>(c);
  }
  return TRUE;
}

// ---- shared records ------------------------------------------------------

bool_t xdr_api_result(XDR *xdrs, api_result *p) {
  return xdr_int(xdrs, &p->return_value) && xdr_int(xdrs, &p->api_error);
}

bool_t xdr_value_item(XDR *xdrs, value_item *p) {
  // The length is filtered before the data because the array call below takes it as both its count
  // and the source of its limit.
  if (!xdr_long_t(xdrs, &p->tag) || !xdr_long_t(xdrs, &p->value) ||
      !xdr_long_t(xdrs, &p->length))
    return FALSE;
  return xdrx_array(xdrs, &p->data, &p->length, xdrx_max_of(&p->length), 4,
                    xdr_char_t);
}

bool_t xdr_bbox(XDR *xdrs, pgon_box *p) {
  return xdr_coord_t(xdrs, &p->top) && xdr_coord_t(xdrs, &p->bottom) &&
         xdr_coord_t(xdrs, &p->left) && xdr_coord_t(xdrs, &p->right);
}

bool_t xdr_point(XDR *xdrs, pgon_point *p) {
  // Two coordinates make 8 encoded bytes, the element size xdr_pgon passes for its vertices.
  return xdr_coord_t(xdrs, &p->x) && xdr_coord_t(xdrs, &p->y);
}

bool_t xdr_pgon(XDR *xdrs, pgon *p) {
  // The count precedes the box, and both precede the vertices. Changing this order changes the
  // encoded format for both peers.
  if (!xdr_long_t(xdrs, &p->count) || !xdr_bbox(xdrs, &p->box))
    return FALSE;
  return xdrx_array(xdrs, &p->vertices, &p->count, xdrx_max_of(&p->count), 8,
                    xdr_point);
}

bool_t xdr_acq_params(XDR *xdrs, acq_params *p) {
  // The && chain fixes the field order on the stream and stops at the first failure, so a failed
  // decode can leave the record partly filled. Eleven 4-byte words make 44 bytes.
  return xdr_long_t(xdrs, &p->x_pos) && xdr_long_t(xdrs, &p->y_pos) &&
         xdr_long_t(xdrs, &p->x_res) && xdr_long_t(xdrs, &p->y_res) &&
         xdr_long_t(xdrs, &p->width) && xdr_long_t(xdrs, &p->height) &&
         xdr_long_t(xdrs, &p->bytes_per_row) &&
         xdr_long_t(xdrs, &p->rows_per_strip) &&
         xdr_long_t(xdrs, &p->bits_per_sample) &&
         xdr_long_t(xdrs, &p->photometric) && xdr_ulong_t(xdrs, &p->flags);
}
bool_t xdr_acq_params_t(XDR *xdrs, acq_params_t *p) { return xdr_acq_params(xdrs, p); }

bool_t xdr_valid_im(XDR *xdrs, valid_im *p) {
  return xdr_long_t(xdrs, &p->x) && xdr_long_t(xdrs, &p->y) &&
         xdr_long_t(xdrs, &p->width) && xdr_long_t(xdrs, &p->height) &&
         xdrx_ints(xdrs, p->extra, 3);
}
bool_t xdr_valid_im_t(XDR *xdrs, valid_im_t *p) { return xdr_valid_im(xdrs, p); }

bool_t xdr_status_block(XDR *xdrs, status_block *p) {
  // The order here is the format: the four counters sit between text_bytes and percent. A new
  // field has to be added on both peers at once.
  return xdr_long_t(xdrs, &p->state) && xdr_long_t(xdrs, &p->request) &&
         xdr_long_t(xdrs, &p->data_kind) && xdr_long_t(xdrs, &p->text_bytes) &&
         xdrx_ints(xdrs, p->counters, 4) && xdr_long_t(xdrs, &p->percent) &&
         xdr_long_t(xdrs, &p->text_regions) &&
         xdr_long_t(xdrs, &p->other_regions) &&
         xdr_long_t(xdrs, &p->max_vertices) &&
         xdr_long_t(xdrs, &p->region_ready);
}

bool_t xdr_orientation(XDR *xdrs, orientation *p) { return xdrx_ints(xdrs, p->value, 2); }

bool_t xdr_draw_info(XDR *xdrs, draw_info *p) {
  // Five words and the 40-character name come to 20 + 160 = 180 bytes.
  return xdr_long_t(xdrs, &p->kind) && xdr_long_t(xdrs, &p->top) &&
         xdr_long_t(xdrs, &p->bottom) && xdr_long_t(xdrs, &p->left) &&
         xdr_long_t(xdrs, &p->right) && xdr_name40(xdrs, p->name);
}
bool_t xdr_draw_info_t(XDR *xdrs, draw_info_t *p) { return xdr_draw_info(xdrs, p); }

bool_t xdr_region_info(XDR *xdrs, region_info *p) { return xdrx_ints(xdrs, p->word, 17); }

bool_t xdr_vimage_supp(XDR *xdrs, vimage_supp *p) { return xdrx_ints(xdrs, p->word, 9); }

bool_t xdr_vcmd(XDR *xdrs, vcmd *p) {
  return xdr_int(xdrs, &p->command) && xdr_int(xdrs, &p->argument);
}

bool_t xdr_init_params(XDR *xdrs, init_params *p) {
  return xdr_int(xdrs, &p->heap_kb) && xdr_int(xdrs, &p->reserved1) &&
         xdr_int(xdrs, &p->reserved2) && xdr_int(xdrs, &p->notify_message) &&
         xdr_int(xdrs, &p->sweep_interval);
}
