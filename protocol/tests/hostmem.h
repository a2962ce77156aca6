// hostmem.h: a memory XDR stream for the tests and the fuzz target that
// stores 32-bit units in host byte order, as the program's own streams
// do, and answers XDRX_GET_BYTES_LEFT (unless told not to, to exercise
// the caps alone). Header-only; bounds-checked on every operation.
#pragma once

#include <cstdint>
#include <cstring>

#include "protocol/records.h"

struct hostmem {
  XDR xdr;
  char *base;
  u_int size;
  u_int pos;
  bool tell_left;  // answer XDRX_GET_BYTES_LEFT
};

inline hostmem *hostmem_of(XDR *x) { return reinterpret_cast<hostmem *>(x); }

inline bool_t hostmem_getlong(XDR *x, long *lp) {
  hostmem *m = hostmem_of(x);
  if (m->size - m->pos < 4)
    return FALSE;
  int32_t v;
  std::memcpy(&v, m->base + m->pos, 4);
  m->pos += 4;
  *lp = v;
  return TRUE;
}

inline bool_t hostmem_putlong(XDR *x, const long *lp) {
  hostmem *m = hostmem_of(x);
  if (m->size - m->pos < 4)
    return FALSE;
  int32_t v = static_cast<int32_t>(*lp);
  std::memcpy(m->base + m->pos, &v, 4);
  m->pos += 4;
  return TRUE;
}

inline bool_t hostmem_getbytes(XDR *x, char *p, u_int n) {
  hostmem *m = hostmem_of(x);
  if (m->size - m->pos < n)
    return FALSE;
  std::memcpy(p, m->base + m->pos, n);
  m->pos += n;
  return TRUE;
}

inline bool_t hostmem_putbytes(XDR *x, const char *p, u_int n) {
  hostmem *m = hostmem_of(x);
  if (m->size - m->pos < n)
    return FALSE;
  std::memcpy(m->base + m->pos, p, n);
  m->pos += n;
  return TRUE;
}

inline u_int hostmem_getpos(XDR *x) { return hostmem_of(x)->pos; }

inline bool_t hostmem_setpos(XDR *x, u_int pos) {
  hostmem *m = hostmem_of(x);
  if (pos > m->size)
    return FALSE;
  m->pos = pos;
  return TRUE;
}

inline int32_t *hostmem_inline(XDR *, u_int) { return nullptr; }
inline void hostmem_destroy(XDR *) {}

inline bool_t hostmem_control(XDR *x, int request, void *info) {
  hostmem *m = hostmem_of(x);
  if (request != XDRX_GET_BYTES_LEFT || !m->tell_left)
    return FALSE;
  *static_cast<u_int *>(info) = m->size - m->pos;
  return TRUE;
}

inline const XDR::xdr_ops hostmem_ops = {
    hostmem_getlong, hostmem_putlong, hostmem_getbytes, hostmem_putbytes,
    hostmem_getpos,  hostmem_setpos,  hostmem_inline,   hostmem_destroy,
    hostmem_control,
};

// hostmem_create: stream over buf[0..size) for op; tell_left chooses
// whether the stream reports the bytes left.
inline void hostmem_create(hostmem *m, void *buf, u_int size, xdr_op op,
                           bool tell_left = true) {
  std::memset(m, 0, sizeof *m);
  m->xdr.x_op = op;
  m->xdr.x_ops = &hostmem_ops;
  m->base = static_cast<char *>(buf);
  m->size = size;
  m->tell_left = tell_left;
}
