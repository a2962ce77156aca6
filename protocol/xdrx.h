// xdrx.h: bounded building blocks of the record filters (private).
//
//   xdrx_bytes_left   what the stream says is left to decode, if it says
//   xdrx_opt          optional object: boolean unit, then the object
//   xdrx_array        counted array with a maximum, element by element
//   xdrx_bytes        counted byte string with a maximum, zero padded
//   xdrx_reserved     the reserved first word of an argument record
//   xdrx_ints         fixed vector of 32-bit words
//
// Every decoded count is checked against its maximum, the caps and the
// bytes left before anything is allocated; the allocation is zero-filled
// for arrays and objects. Counted fields are always allocated by the
// decode: one that already points is refused and cleared, never freed or
// written. Free passes release and clear pointers.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "protocol/records.h"

// xdrx_bytes_left: true and *left set when the stream can tell how many
// bytes remain; false when it cannot (only the caps then apply).
inline bool xdrx_bytes_left(XDR *xdrs, uint64_t *left) {
  if (xdrs->x_ops->x_control == nullptr)
    return false;
  u_int n = 0;
  if (!xdrs->x_ops->x_control(xdrs, XDRX_GET_BYTES_LEFT, &n))
    return false;
  *left = n;
  return true;
}

// True when `wire` more bytes may be decoded from the stream.
inline bool xdrx_fits(XDR *xdrs, uint64_t wire) {
  uint64_t left;
  return !xdrx_bytes_left(xdrs, &left) || wire <= left;
}

// Optional object of type T: boolean unit (1 present), then the object.
template <class T>
bool_t xdrx_opt(XDR *xdrs, T **pp, bool_t (*f)(XDR *, T *)) {
  switch (xdrs->x_op) {
  case XDR_FREE:
    if (*pp != nullptr) {
      f(xdrs, *pp);
      std::free(*pp);
      *pp = nullptr;
    }
    return TRUE;
  case XDR_ENCODE: {
    bool_t present = *pp != nullptr;
    if (!xdr_bool(xdrs, &present))
      return FALSE;
    return present ? f(xdrs, *pp) : TRUE;
  }
  case XDR_DECODE: {
    bool_t present = FALSE;
    if (!xdr_bool(xdrs, &present))
      return FALSE;
    if (!present) {
      *pp = nullptr;  // absent: null, as the caller cleared it
      return TRUE;
    }
    if (*pp == nullptr) {
      if (!xdrx_fits(xdrs, 4))  // every object is at least one unit
        return FALSE;
      *pp = static_cast<T *>(std::calloc(1, sizeof(T)));
      if (*pp == nullptr)
        return FALSE;
    }
    return f(xdrs, *pp);
  }
  }
  return FALSE;
}

// The units of a character array, as xdr_char_t moves them one by one
// (each character a 32-bit unit). A marked stream that hands out runs of
// units (XDRX_UNIT_RUN) gets them written or read in place, a run at a time;
// otherwise, and at every point where the stream runs an exchange, each
// unit goes through the stream's own unit calls.
inline bool_t xdrx_char_units(XDR *xdrs, char_t *p, u_int n) {
  const bool runs = xdrx_unit_stream(xdrs->x_ops);
  const bool enc = xdrs->x_op == XDR_ENCODE;
  u_int i = 0;
  while (i < n) {
    xdrx_unit_run run{};
    u_int rest = n - i;
    run.want = rest < (1u << 28) ? rest * 4 : 1u << 30;
    if (runs && xdrs->x_ops->x_control(xdrs, XDRX_UNIT_RUN, &run) && run.got >= 4 &&
        run.got <= run.want) {
      u_int k = run.got / 4;
      for (u_int j = 0; j < k; j++) {
        int32_t v;
        if (enc) {
          v = p[i + j];
          std::memcpy(run.units + 4 * j, &v, 4);
        } else {
          std::memcpy(&v, run.units + 4 * j, 4);
          p[i + j] = static_cast<char_t>(v);
        }
      }
      i += k;
      continue;
    }
    long v = p[i];
    if (enc) {
      if (!XDR_PUTLONG(xdrs, &v))
        return FALSE;
    } else {
      if (!XDR_GETLONG(xdrs, &v))
        return FALSE;
      p[i] = static_cast<char_t>(v);
    }
    i++;
  }
  return TRUE;
}

// Counted array of T. *count is the element count (any integer type; read
// as unsigned 32 bits), `max` the largest count accepted, `min_wire` the
// fewest bytes one element takes on the wire. Decoding stores the count
// into *count.
template <class T, class C>
bool_t xdrx_array(XDR *xdrs, T **pp, C *count, uint64_t max, uint32_t min_wire,
                  bool_t (*f)(XDR *, T *)) {
  constexpr uint64_t cap = XDRX_MAX_BYTES / sizeof(T);
  if (xdrs->x_op == XDR_FREE) {
    if (*pp != nullptr) {
      uint64_t n = static_cast<uint32_t>(*count);
      if (n > cap)
        n = cap;  // never walk past what a decode could have allocated
      bool walk = true;  // characters hold nothing to free
      if constexpr (std::is_same_v<T, char_t>)
        walk = f != xdr_char_t;
      for (uint64_t i = 0; walk && i < n; i++)
        f(xdrs, *pp + i);
      std::free(*pp);
      *pp = nullptr;
    }
    return TRUE;
  }
  u_int n = static_cast<uint32_t>(*count);
  if (!xdr_u_int(xdrs, &n))
    return FALSE;
  if (n > max || n > cap)
    return FALSE;
  if (xdrs->x_op == XDR_DECODE) {
    // Only the wire's count sizes the room: a field that already points is
    // refused and let go (its count may already be the wire's, so the free
    // pass must not walk it; the room stays its owner's).
    if (*pp != nullptr) {
      *pp = nullptr;
      return FALSE;
    }
    if (!xdrx_fits(xdrs, uint64_t(n) * min_wire))
      return FALSE;
    if (n > 0) {
      *pp = static_cast<T *>(std::calloc(n, sizeof(T)));
      if (*pp == nullptr)
        return FALSE;
    }
    *count = static_cast<C>(n);
  } else if (*pp == nullptr && n > 0) {
    return FALSE;
  }
  if constexpr (std::is_same_v<T, char_t>) {
    if (f == xdr_char_t)
      return xdrx_char_units(xdrs, *pp, n);
  }
  for (u_int i = 0; i < n; i++)
    if (!f(xdrs, *pp + i))
      return FALSE;
  return TRUE;
}

// Counted byte string: count unit, bytes, zero pad to a multiple of 4.
// *count receives the decoded count.
template <class C>
bool_t xdrx_bytes(XDR *xdrs, char **pp, C *count, uint64_t max) {
  if (xdrs->x_op == XDR_FREE) {
    std::free(*pp);
    *pp = nullptr;
    return TRUE;
  }
  u_int n = static_cast<uint32_t>(*count);
  if (!xdr_u_int(xdrs, &n))
    return FALSE;
  if (n > max || n > XDRX_MAX_BYTES)
    return FALSE;
  if (xdrs->x_op == XDR_DECODE) {
    if (*pp != nullptr) {
      *pp = nullptr;  // refused and let go, as for arrays
      return FALSE;
    }
    if (!xdrx_fits(xdrs, (uint64_t(n) + 3) & ~uint64_t(3)))
      return FALSE;
    if (n > 0) {
      *pp = static_cast<char *>(std::malloc(n));
      if (*pp == nullptr)
        return FALSE;
    }
    *count = static_cast<C>(n);
  } else if (*pp == nullptr && n > 0) {
    return FALSE;
  }
  return n == 0 ? TRUE : xdr_opaque(xdrs, *pp, n);
}

// The maximum a count object gives: its value, or 0 when it is absent.
template <class C>
uint64_t xdrx_max_of(const C *count) {
  return count == nullptr ? 0 : static_cast<uint32_t>(*count);
}

// Reserved first word: refused on decode when its lowest byte is not 0.
inline bool_t xdrx_reserved(XDR *xdrs, int32_t *word) {
  if (!xdr_int(xdrs, word))
    return FALSE;
  return xdrs->x_op != XDR_DECODE || (*word & 0xFF) == 0;
}

// n 32-bit words one after another.
inline bool_t xdrx_ints(XDR *xdrs, int32_t *w, int n) {
  for (int i = 0; i < n; i++)
    if (!xdr_int(xdrs, &w[i]))
      return FALSE;
  return TRUE;
}
