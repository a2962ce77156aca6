// hostxdr.h: the host's XDR callbacks as the engine calls them.
//
//   stream:       C_xdrmem_create, C_xdr_getpos, C_xdr_destroy
//   filters:      C_xdr_short, C_xdr_u_short, C_xdr_long, C_xdr_u_long,
//                 C_xdr_int, C_xdr_u_char, C_xdr_vector, C_xdr_opaque,
//                 C_xdr_string
//   installation: eng_hostxdr_set
//
// The engine encodes and decodes its training data only through these. The
// stream is a memory stream over the caller's buffer: standard XDR,
// big-endian 4-byte units, opaque data and strings padded to 4 bytes. One
// stream is open at a time. The server may install its own table; until
// then a default over the system's XDR memory stream serves.
#pragma once
#include <rpc/xdr.h>
// The system headers define these two as macros; the engine's own
// allocator functions carry the names.
#undef mem_alloc
#undef mem_free

#include <cstdint>

enum { XDR_OP_ENCODE = 0, XDR_OP_DECODE = 1, XDR_OP_FREE = 2 };

struct KDL_HOST_XDR {
  // Stores the stream into *place, built over buffer[0..size) for the
  // operation. 0, or -1 for a null place or buffer or an unknown operation
  // (*place then null).
  int (*create_fn)(XDR** place, void* buffer, uint32_t size, int op);
  uint32_t (*getpos_fn)(XDR* xdr);
  void (*destroy_fn)(XDR** place);
  bool_t (*short_fn)(XDR* xdr, short* value);
  bool_t (*u_short_fn)(XDR* xdr, unsigned short* value);
  bool_t (*long_fn)(XDR* xdr, long* value);
  bool_t (*u_long_fn)(XDR* xdr, unsigned long* value);
  bool_t (*int_fn)(XDR* xdr, int* value);
  bool_t (*u_char_fn)(XDR* xdr, unsigned char* value);
  bool_t (*vector_fn)(XDR* xdr, char* array, uint32_t count, uint32_t size, xdrproc_t filter);
  bool_t (*opaque_fn)(XDR* xdr, char* bytes, uint32_t count);
  bool_t (*string_fn)(XDR* xdr, char** string, uint32_t max_length);
};

// Installs a table (copied; every slot must be set); null restores the
// default table.
void eng_hostxdr_set(const KDL_HOST_XDR* table);

int C_xdrmem_create(XDR** place, void* buffer, uint32_t size, int op);
// Bytes used so far; 0 for a null stream.
uint32_t C_xdr_getpos(XDR* xdr);
// Runs the stream's destroy operation, then clears *place.
void C_xdr_destroy(XDR** place);

// Each filter encodes or decodes one item and returns non-zero on success;
// a filter that finds too few bytes (or too little room) fails and leaves
// the position where it was.
bool_t C_xdr_short(XDR* xdr, short* value);
bool_t C_xdr_u_short(XDR* xdr, unsigned short* value);
// A long and an unsigned long travel as 4 bytes; decoded values are
// sign- or zero-extended.
bool_t C_xdr_long(XDR* xdr, long* value);
bool_t C_xdr_u_long(XDR* xdr, unsigned long* value);
// An int of 4 bytes, read and written as an int.
bool_t C_xdr_int(XDR* xdr, int* value);
bool_t C_xdr_u_char(XDR* xdr, unsigned char* value);
bool_t C_xdr_vector(XDR* xdr, char* array, uint32_t count, uint32_t size, xdrproc_t filter);
bool_t C_xdr_opaque(XDR* xdr, char* bytes, uint32_t count);
// A string of at most max_length characters. Decoding into a non-null
// *string writes at most max_length + 1 bytes there (the characters and a
// zero byte); decoding into a null *string allocates the string from the
// C library heap and stores it in *string (the caller frees it with free).
bool_t C_xdr_string(XDR* xdr, char** string, uint32_t max_length);
