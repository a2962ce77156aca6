// scanner_records.cpp: the records of the scanner procedures 500 to 513.
//
//   shapes     xdr_sn_short2/3/4/6, xdr_sn_inq_msg, xdr_sn_blob
//   by item    xdr_tp_sn_inq_res, xdr_tp_sn_config_args,
//              xdr_tp_sn_get_config_res (the value's shape follows the item)
//   the rest   argument and result filters of 500 to 513
//   sizes      sn_value_size
#include <cstdlib>

#include "protocol/records.h"
#include "xdrx.h"

namespace {

// Stops at the first failure, leaving later elements untouched. Each short uses 4 stream bytes
// though it occupies 2 in memory.
bool_t shorts(XDR *xdrs, int16_t *p, int n) {
  for (int i = 0; i < n; i++)
    if (!xdr_short(xdrs, &p[i]))
      return FALSE;
  return TRUE;
}

struct short_pair {
  int16_t v[2];
};
bool_t xdr_short_pair(XDR *xdrs, short_pair *p) { return shorts(xdrs, p->v, 2); }

// Optional object of n shorts held in a void * value field.
bool_t opt_shorts(XDR *xdrs, void **value, int n) {
  // Freeing needs neither n nor the stream, so it works for whichever shape the value had.
  switch (xdrs->x_op) {
  case XDR_FREE:
    std::free(*value);
    *value = nullptr;
    return TRUE;
  case XDR_ENCODE: {
    // A flag word goes first, then the shorts if there are any: six shorts take 4 + 24 = 28 bytes,
    // and a null value just the 4-byte flag.
    bool_t present = *value != nullptr;
    return xdr_bool(xdrs, &present) &&
           (!present || shorts(xdrs, static_cast<int16_t *>(*value), n));
  }
  case XDR_DECODE: {
    bool_t present = FALSE;
    if (!xdr_bool(xdrs, &present))
      return FALSE;
    if (!present) {
      *value = nullptr;
      return TRUE;
    }
    // A buffer the caller already supplied is filled in place and must have room for n shorts.
    // Only a null value leads to an allocation.
    if (*value == nullptr) {
      // The stream needs 4 bytes per short while the calloc below needs 2: for n = 6, 24 bytes are
      // checked and 12 allocated.
      if (!xdrx_fits(xdrs, uint64_t(n) * 4))
        return FALSE;
      *value = std::calloc(n, sizeof(int16_t));
      if (*value == nullptr)
        return FALSE;
    }
    // On failure the buffer remains in *value, so a later XDR_FREE pass can release it.
    return shorts(xdrs, static_cast<int16_t *>(*value), n);
  }
  }
  return FALSE;
}

// Optional long held in a void * value field.
bool_t opt_long(XDR *xdrs, void **value) {
  // xdrx_opt needs a typed pointer, so the value goes through a local and is stored back even on
  // failure. Otherwise an allocation or release made by the call would be lost to the record.
  long_t *v = static_cast<long_t *>(*value);
  bool_t ok = xdrx_opt(xdrs, &v, xdr_long_t);
  *value = v;
  return ok;
}

// Array of T whose element count is derived from the length word (length
// divided by the element's bytes): decoding needs exactly that count.
template <class T>
bool_t derived_array(XDR *xdrs, void **value, long_t length, bool_t (*f)(XDR *, T *)) {
  T *v = static_cast<T *>(*value);
  // This comes before the length checks, so a record with a negative length can still be released.
  if (xdrs->x_op == XDR_FREE) {
    std::free(v);
    *value = nullptr;
    return TRUE;
  }
  if (length < 0)
    return FALSE;
  // The length is in bytes and any remainder is dropped: a length of 10 gives 5 shorts, or 2
  // pairs.
  u_int want = static_cast<u_int>(length) / sizeof(T);
  u_int n = want;
  // The fifth argument is the encoded size of one element, in which each 2-byte short becomes a
  // 4-byte unit: 4 for int16_t and 8 for short_pair. It holds only for element types made up
  // entirely of shorts.
  bool_t ok = xdrx_array(xdrs, &v, &n, want, 4 * sizeof(T) / 2, f);
  *value = v;
  // want is also passed as the limit, and this test rejects a smaller count, so the array always
  // agrees with the length word.
  return ok && n == want;
}

// Counted byte string held in a void * value field.
bool_t value_bytes(XDR *xdrs, void **value, u_int *count, uint64_t max) {
  char *v = static_cast<char *>(*value);
  bool_t ok = xdrx_bytes(xdrs, &v, count, max);
  *value = v;
  return ok;
}

bool_t noargs(XDR *xdrs, proc_noargs *p) { return xdrx_reserved(xdrs, &p->reserved); }
bool_t nores(XDR *xdrs, proc_nores *p) { return xdr_api_result(xdrs, &p->result); }

}  // namespace

// ---- shapes --------------------------------------------------------------

bool_t xdr_sn_short2(XDR *xdrs, int16_t *p) { return shorts(xdrs, p, 2); }
bool_t xdr_sn_short3(XDR *xdrs, int16_t *p) { return shorts(xdrs, p, 3); }
bool_t xdr_sn_short4(XDR *xdrs, int16_t *p) { return shorts(xdrs, p, 4); }
bool_t xdr_sn_short6(XDR *xdrs, int16_t *p) { return shorts(xdrs, p, 6); }

bool_t xdr_sn_inq_msg(XDR *xdrs, sn_inq_msg *p) {
  // The four fields are handled as one run of 36 characters, one XDR unit each. The order of this
  // list and the sizes beside it must stay in step.
  char *fields[4] = {p->f8a, p->f8b, p->f16, p->f4};
  const int sizes[4] = {8, 8, 16, 4};
  for (int f = 0; f < 4; f++)
    for (int i = 0; i < sizes[f]; i++)
      if (!xdr_char(xdrs, &fields[f][i]))
        return FALSE;
  return TRUE;
}

bool_t xdr_sn_blob(XDR *xdrs, sn_blob *p) {
  if (!xdr_short(xdrs, &p->a) || !xdr_short(xdrs, &p->b))
    return FALSE;
  // The data may hold at most a times b bytes: 100 and 50 allow 5000. If either is zero or
  // negative the limit is 0. Widening before the multiplication avoids overflow.
  uint64_t max = p->a > 0 && p->b > 0 ? uint64_t(p->a) * uint64_t(p->b) : 0;
  return xdrx_bytes(xdrs, &p->data, &p->data_len, max);
}

// ---- values by item ------------------------------------------------------

bool_t xdr_tp_sn_inq_res(XDR *xdrs, tp_sn_inq_res *p) {
  // The item has to be filtered before the switch, which uses it to choose the shape. In the
  // XDR_FREE pass the item stored in the record makes that choice, so it must not change between
  // decoding and freeing.
  if (!xdr_int(xdrs, &p->return_value) || !xdr_int(xdrs, &p->item) ||
      !xdr_long_t(xdrs, &p->length))
    return FALSE;
  switch (p->item) {
  case 2:
  case 12:
    return derived_array<int16_t>(xdrs, &p->value, p->length, xdr_short);
  case 7:
    return opt_shorts(xdrs, &p->value, 6);
  case 8:
  case 14:
    return derived_array<short_pair>(xdrs, &p->value, p->length, xdr_short_pair);
  case 15:
    return opt_shorts(xdrs, &p->value, 3);
  case 16:
    return opt_long(xdrs, &p->value);
  case 19:
  case 21:
  case 22:
    return opt_shorts(xdrs, &p->value, 2);
  case 38:
    return opt_shorts(xdrs, &p->value, 4);
  default:
    // An item not listed above still carries a value, as one optional short. sn_value_size mirrors
    // this with 2 bytes, so a new case needs adding in both places.
    return opt_shorts(xdrs, &p->value, 1);
  }
}

bool_t xdr_tp_sn_config_args(XDR *xdrs, tp_sn_config_args *p) {
  if (!xdrx_reserved(xdrs, &p->reserved) || !xdr_int(xdrs, &p->item) ||
      !xdr_ulong_t(xdrs, &p->option) || !xdr_long_t(xdrs, &p->length))
    return FALSE;
  switch (p->item) {
  case 11: {
    sn_blob *b = static_cast<sn_blob *>(p->value);
    bool_t ok = xdrx_opt(xdrs, &b, xdr_sn_blob);
    p->value = b;
    return ok;
  }
  case 14: {
    // The byte count is the value length itself.
    if (p->length < 0 && xdrs->x_op != XDR_FREE)
      return FALSE;
    // The count goes through a copy so that p->length keeps its own value for the comparison
    // below. A count word that disagrees with the length is then refused.
    u_int n = static_cast<u_int>(p->length);
    bool_t ok = value_bytes(xdrs, &p->value, &n, n);
    return ok && (xdrs->x_op == XDR_FREE || n == static_cast<u_int>(p->length));
  }
  case 15:
  case 20:
    return opt_shorts(xdrs, &p->value, 2);
  case 16:
  case 18:
    return opt_shorts(xdrs, &p->value, 4);
  default:
    // Other items carry no value on the stream, and p->value is left as it is.
    return TRUE;
  }
}

bool_t xdr_tp_sn_get_config_res(XDR *xdrs, tp_sn_get_config_res *p) {
  if (!xdr_int(xdrs, &p->return_value) || !xdr_int(xdrs, &p->item) ||
      !xdr_long_t(xdrs, &p->length) || !xdrx_opt(xdrs, &p->option, xdr_ulong_t))
    return FALSE;
  switch (p->item) {
  case 15:
  case 20:
    return opt_shorts(xdrs, &p->value, 2);
  case 16:
  case 18:
    return opt_shorts(xdrs, &p->value, 4);
  default: {
    // This is handled ahead of the length test; otherwise a value in a record whose length is 0
    // would not be released.
    if (xdrs->x_op == XDR_FREE) {
      std::free(p->value);
      p->value = nullptr;
      return TRUE;
    }
    // A zero length means that nothing follows, not even a count word, so both peers depend on
    // having the same length.
    if (p->length == 0)
      return TRUE;
    // At most one byte travels: the first of the value, when there is one.
    u_int n = p->value != nullptr ? 1 : 0;
    return value_bytes(xdrs, &p->value, &n, 1);
  }
  }
}

// Gives the size in memory of a decoded value, not its encoded size. The cases must match the
// shapes chosen by the filters above: six shorts for item 7 of 501 are 12 bytes here but 24 on the
// stream, besides the flag.
uint32_t sn_value_size(int32_t proc, int32_t item, long_t length, const void *value) {
  if (value == nullptr)
    return 0;
  // A negative length counts as 0, so the casts can't turn it into a huge size.
  uint32_t len = length < 0 ? 0 : static_cast<uint32_t>(length);
  switch (proc) {
  case 501:
    switch (item) {
    case 2:
    // Rounds down to whole shorts, as derived_array does: 7 becomes 6.
    case 12: return len / 2 * 2;
    case 7: return 12;
    case 8:
    // Rounds down to whole pairs: 10 becomes 8.
    case 14: return len / 4 * 4;
    case 15: return 6;
    case 16: return 4;
    case 19:
    case 21:
    case 22: return 4;
    case 38: return 8;
    default: return 2;
    }
  case 502:
    switch (item) {
    // Covers the sn_blob struct alone; the data it points to is not included.
    case 11: return sizeof(sn_blob);
    case 14: return len;
    case 15:
    case 20: return 4;
    case 16:
    case 18: return 8;
    default: return 0;
    }
  case 503:
    switch (item) {
    case 15:
    case 20: return 4;
    case 16:
    case 18: return 8;
    default: return 1;
    }
  default:
    return 0;
  }
}

// ---- the other scanner procedures ----------------------------------------

#define KREL_NOARGS_FILTER(name) \
  bool_t xdr_##name##_args(XDR *xdrs, name##_args *p) { return noargs(xdrs, p); }
// Fits only results that are a plain proc_nores. A procedure whose reply carries more, such as
// tp_sn_u_scnr_list, needs its own filter.
#define KREL_NORES_FILTER(name) \
  bool_t xdr_##name##_res(XDR *xdrs, name##_res *p) { return nores(xdrs, p); }

bool_t xdr_tp_sn_get_inq_msg_args(XDR *xdrs, tp_sn_get_inq_msg_args *p) {
  return xdrx_reserved(xdrs, &p->reserved) && xdrx_opt(xdrs, &p->msg, xdr_sn_inq_msg);
}
KREL_NORES_FILTER(tp_sn_get_inq_msg)

bool_t xdr_tp_sn_inq_args(XDR *xdrs, tp_sn_inq_args *p) {
  return xdrx_reserved(xdrs, &p->reserved) && xdr_int(xdrs, &p->item) &&
         xdr_long_t(xdrs, &p->length);
}

KREL_NORES_FILTER(tp_sn_config)

bool_t xdr_tp_sn_get_config_args(XDR *xdrs, tp_sn_get_config_args *p) {
  return xdrx_reserved(xdrs, &p->reserved) && xdr_int(xdrs, &p->item) &&
         xdr_long_t(xdrs, &p->length);
}

KREL_NOARGS_FILTER(tp_sn_eject_paper)
KREL_NORES_FILTER(tp_sn_eject_paper)
KREL_NOARGS_FILTER(tp_sn_feed_paper)
KREL_NORES_FILTER(tp_sn_feed_paper)
KREL_NOARGS_FILTER(tp_sn_check_paper)
KREL_NORES_FILTER(tp_sn_check_paper)
KREL_NOARGS_FILTER(tp_sn_button)
KREL_NORES_FILTER(tp_sn_button)
KREL_NOARGS_FILTER(tp_sn_home)
KREL_NORES_FILTER(tp_sn_home)

bool_t xdr_tp_sn_error_args(XDR *xdrs, tp_sn_error_args *p) {
  return xdrx_reserved(xdrs, &p->reserved) && xdr_int(xdrs, &p->code);
}
KREL_NORES_FILTER(tp_sn_error)

KREL_NOARGS_FILTER(tp_sn_u_scnr_cnt)
KREL_NORES_FILTER(tp_sn_u_scnr_cnt)

bool_t xdr_tp_sn_u_scnr_list_args(XDR *xdrs, tp_sn_u_scnr_list_args *p) {
  return xdrx_reserved(xdrs, &p->reserved) && xdr_long_t(xdrs, &p->length);
}
bool_t xdr_tp_sn_u_scnr_list_res(XDR *xdrs, tp_sn_u_scnr_list_res *p) {
  // The length is filtered first because xdrx_bytes then uses the same field as its count and
  // takes its limit from it.
  return xdr_api_result(xdrs, &p->result) && xdr_long_t(xdrs, &p->length) &&
         xdrx_bytes(xdrs, &p->names, &p->length, xdrx_max_of(&p->length));
}

bool_t xdr_tp_sn_u_load_args(XDR *xdrs, tp_sn_u_load_args *p) {
  return xdrx_reserved(xdrs, &p->reserved) && xdr_int(xdrs, &p->index);
}
KREL_NORES_FILTER(tp_sn_u_load)
KREL_NORES_FILTER(tp_sn_u_unload)
KREL_NOARGS_FILTER(tp_sn_u_unload)
