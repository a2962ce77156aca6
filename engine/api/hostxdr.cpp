// hostxdr.cpp: the host's XDR callbacks and their default table.
//
//   callbacks:     C_xdrmem_create, C_xdr_getpos, C_xdr_destroy and the
//                  filters (C_xdr_short ... C_xdr_string)
//   installation:  eng_hostxdr_set
//   default:       one static system XDR memory stream
#include "api/hostxdr.h"

namespace {

// Sends XDR stream creation, position, destruction and the filters through the table xdr_current.
// The defaults wrap the system XDR library around this single static stream, so a second create
// reuses the object the first caller still points to. Create comes first, then filters on the
// pointer it stored, then destroy, which clears that pointer.
XDR xdr_default_stream;

int xdr_default_create(XDR** place, void* buffer, uint32_t size, int op) {
  if (!place) return -1;
  *place = nullptr;
  // The range check also protects the array index below.
  if (!buffer || op < XDR_OP_ENCODE || op > XDR_OP_FREE) return -1;
  // op is used directly as the index, which relies on the XDR_OP_ numbers running encode, decode,
  // free from 0.
  const xdr_op ops[] = {XDR_ENCODE, XDR_DECODE, XDR_FREE};
  // The stream works in the caller's buffer without copying it, so the buffer must outlive the
  // stream.
  xdrmem_create(&xdr_default_stream, static_cast<char*>(buffer), size, ops[op]);
  *place = &xdr_default_stream;
  return 0;
}

// A null stream gives 0, the same as one still at its start.
uint32_t xdr_default_getpos(XDR* xdr) { return xdr ? xdr_getpos(xdr) : 0; }

void xdr_default_destroy(XDR** place) {
  if (!place) return;
  // Each link is tested before the call; the static stream has null x_ops until its first create.
  if (*place && (*place)->x_ops && (*place)->x_ops->x_destroy) xdr_destroy(*place);
  *place = nullptr;
}

bool_t xdr_default_short(XDR* x, short* v) { return xdr_short(x, v); }
bool_t xdr_default_u_short(XDR* x, unsigned short* v) { return xdr_u_short(x, v); }
// XDR carries a long in four bytes, whatever the host's size of long.
bool_t xdr_default_long(XDR* x, long* v) { return xdr_long(x, v); }
bool_t xdr_default_u_long(XDR* x, unsigned long* v) { return xdr_u_long(x, v); }
// xdr_long would store a long (8 bytes here) into the int.
bool_t xdr_default_int(XDR* x, int* v) { return xdr_int(x, v); }
bool_t xdr_default_u_char(XDR* x, unsigned char* v) { return xdr_u_char(x, v); }
// The count is not put in the stream, so both sides must know it; size is the element spacing in
// memory.
bool_t xdr_default_vector(XDR* x, char* a, uint32_t count, uint32_t size, xdrproc_t f) {
  return xdr_vector(x, a, count, size, f);
}
// Data is padded to a multiple of four: 5 bytes occupy 8.
bool_t xdr_default_opaque(XDR* x, char* b, uint32_t count) { return xdr_opaque(x, b, count); }
// The caller's own pointer goes in, so a string allocated while decoding
// reaches the caller.
bool_t xdr_default_string(XDR* x, char** s, uint32_t max) { return s && xdr_string(x, s, max); }

constexpr KDL_HOST_XDR xdr_default = {
    xdr_default_create, xdr_default_getpos, xdr_default_destroy, xdr_default_short,
    xdr_default_u_short, xdr_default_long, xdr_default_u_long, xdr_default_int,
    xdr_default_u_char, xdr_default_vector, xdr_default_opaque, xdr_default_string};

KDL_HOST_XDR xdr_current = xdr_default;

}  // namespace

// Swap tables only while no stream is open, because later calls on an existing stream go to the
// new table.
void eng_hostxdr_set(const KDL_HOST_XDR* table) { xdr_current = table ? *table : xdr_default; }

int C_xdrmem_create(XDR** place, void* buffer, uint32_t size, int op) {
  return xdr_current.create_fn(place, buffer, size, op);
}
uint32_t C_xdr_getpos(XDR* xdr) { return xdr_current.getpos_fn(xdr); }
void C_xdr_destroy(XDR** place) { xdr_current.destroy_fn(place); }
bool_t C_xdr_short(XDR* x, short* v) { return xdr_current.short_fn(x, v); }
bool_t C_xdr_u_short(XDR* x, unsigned short* v) { return xdr_current.u_short_fn(x, v); }
bool_t C_xdr_long(XDR* x, long* v) { return xdr_current.long_fn(x, v); }
bool_t C_xdr_u_long(XDR* x, unsigned long* v) { return xdr_current.u_long_fn(x, v); }
bool_t C_xdr_int(XDR* x, int* v) { return xdr_current.int_fn(x, v); }
bool_t C_xdr_u_char(XDR* x, unsigned char* v) { return xdr_current.u_char_fn(x, v); }
bool_t C_xdr_vector(XDR* x, char* a, uint32_t count, uint32_t size, xdrproc_t f) {
  return xdr_current.vector_fn(x, a, count, size, f);
}
bool_t C_xdr_opaque(XDR* x, char* b, uint32_t count) { return xdr_current.opaque_fn(x, b, count); }
// With *s null, the system filter allocates the decoded string, which the caller must later
// release; strings longer than max are refused.
bool_t C_xdr_string(XDR* x, char** s, uint32_t max) { return xdr_current.string_fn(x, s, max); }
