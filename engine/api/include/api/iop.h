// iop.h: I/O-procedure records, the engine's only way to data outside it.
//
//   record:      KDL_IOP, the kinds IOP_KIND_*
//   set-up:      SetIop
//   checking:    IopCheck
//
// A record carries a handle and seven procedures; every procedure gets the
// handle word, never the record. The caller owns record and handle; the
// engine never frees either.
#pragma once
#include <cstdint>

typedef int32_t (*iop_block_fn)(void* buffer, int32_t size, int32_t count, void* handle);
typedef int32_t (*iop_query_fn)(void* handle);

// 64-bit: the handle and the procedures are pointers, so the record is
// 72 bytes rather than nine 32-bit words.
struct KDL_IOP {
  void* handle;            // kind 1 host stream, 2 KDL_BYTEBUF*, 3 int32_t* file handle
  iop_block_fn read;       // (buffer, size, count, handle) -> whole items read
  iop_block_fn write;      // (buffer, size, count, handle) -> whole items written
  iop_query_fn getc;       // next byte 0..255, or -1
  iop_query_fn error;      // nonzero after an error
  iop_query_fn eof;        // nonzero at the end of the input
  iop_query_fn empty;      // nonzero when nothing is left to read now
  iop_query_fn exhausted;  // nonzero when nothing more can be written
  int32_t kind;
};

enum { IOP_KIND_STREAM = 1, IOP_KIND_BYTEBUF = 2, IOP_KIND_FILE = 3 };

// SetIop: clears the record, installs the procedures of `kind`, stores
// handle and kind. Returns 0; -1 for an unknown kind (record left all zero)
// or a null record. Kind 3 also clears the end flag that all kind-3
// records share (set by a read that brings no whole item).
int32_t SetIop(KDL_IOP* iop, void* handle, int32_t kind);

// IopCheck: -1 for a null record or one missing read, write, getc, error,
// eof or empty (exhausted is not checked); 0 otherwise.
int32_t IopCheck(const KDL_IOP* iop);
