// iop.cpp: I/O-procedure records over three kinds of handle.
//
//   set-up:          SetIop, IopCheck
//   kind 1 stream:   the host's stream callbacks (api/hostio.h)
//   kind 2 buffer:   a KDL_BYTEBUF (core/bytebuf.h)
//   kind 3 file:     a 32-bit file handle through C_read / C_write
#include "api/iop.h"

#include <climits>
#include <cstring>

#include "api/hostio.h"
#include "core/bytebuf.h"

namespace {

// ---- kind 1: host stream ----

int32_t iop_stream_read(void* buffer, int32_t size, int32_t count, void* h) {
  // Size, count and result pass through unchanged. The byte cap and the division into whole items
  // belong to the file procedures of kind 3.
  return C_fread(buffer, size, count, h);
}
int32_t iop_stream_write(void* buffer, int32_t size, int32_t count, void* h) {
  return C_fwrite(buffer, size, count, h);
}
int32_t iop_stream_getc(void* h) { return C_fgetc(h); }
int32_t iop_stream_error(void* h) { return C_ferror(h); }
int32_t iop_stream_eof(void* h) { return C_feof(h); }

// ---- kind 2: byte buffer ----

KDL_BYTEBUF* iop_buf(void* h) { return static_cast<KDL_BYTEBUF*>(h); }

int32_t iop_buf_read(void* buffer, int32_t size, int32_t count, void* h) {
  return BytebufRead(iop_buf(h), buffer, size, count);
}
int32_t iop_buf_write(void* buffer, int32_t size, int32_t count, void* h) {
  return BytebufWrite(iop_buf(h), buffer, size, count);
}
int32_t iop_buf_getc(void* h) { return BytebufGetc(iop_buf(h)); }
int32_t iop_buf_error(void* h) { return BytebufError(iop_buf(h)); }
int32_t iop_buf_eof(void* h) { return BytebufAtEnd(iop_buf(h)); }
int32_t iop_buf_empty(void* h) {
  const KDL_BYTEBUF* b = iop_buf(h);
  // Equal positions mean that everything written has been read. A null buffer answers 0, so it
  // doesn't count as empty here.
  return b && b->read >= b->write ? 1 : 0;
}
int32_t iop_buf_exhausted(void* h) { return BytebufCanWrite(iop_buf(h)) ? 0 : 1; }

// ---- kind 3: file handle ----

// One end flag for every kind-3 record.
int32_t iop_file_end;

// size * count as bytes, capped to whole items that fit 32 bits.
int32_t iop_file_bytes(int32_t size, int32_t count) {
  if (count <= 0) return 0;
  int64_t bytes = static_cast<int64_t>(size) * count;
  // Dividing first keeps the cap a multiple of the item size: 4-byte items with a count of
  // 1073741824 would be 4294967296 bytes and become 536870911 * 4 = 2147483644. The division needs
  // a positive size, which both callers check beforehand.
  if (bytes > INT32_MAX) bytes = (INT32_MAX / size) * static_cast<int64_t>(size);
  return static_cast<int32_t>(bytes);
}

int32_t iop_file_read(void* buffer, int32_t size, int32_t count, void* h) {
  // Tested before the handle, so a size of 0 gives 0 even with a null handle. It also guards the
  // division by size below.
  if (size <= 0) return 0;
  if (!h) return -1;
  int32_t n = C_read(*static_cast<int32_t*>(h), buffer, iop_file_bytes(size, count));
  // Rounds down to whole items: 10 bytes read as 4-byte items count as 2, and the 2 bytes left
  // over go unreported.
  int32_t items = n < 0 ? 0 : n / size;
  // A failed read raises the flag as well, and a later read that brings a whole item lowers it
  // again. The early returns above leave it as it was.
  iop_file_end = items == 0;
  return n < 0 ? -1 : items;
}

int32_t iop_file_write(void* buffer, int32_t size, int32_t count, void* h) {
  if (size <= 0) return 0;
  if (!h) return -1;
  int32_t n = C_write(*static_cast<int32_t*>(h), buffer, iop_file_bytes(size, count));
  return n < 0 ? -1 : n / size;
}

int32_t iop_file_getc(void* h) {
  if (!h) return -1;
  unsigned char c;
  // The unsigned byte keeps 0xFF apart from the failure value: it comes back as 255, not -1.
  return C_read(*static_cast<int32_t*>(h), &c, 1) == 1 ? c : -1;
}
int32_t iop_file_errno(void*) { return C_errno(); }
int32_t iop_file_flag(void*) { return iop_file_end; }

// The procedures of each kind, in record order.
struct IOP_PROCS {
  iop_block_fn read, write;
  iop_query_fn getc, error, eof, empty, exhausted;
};

// SetIop indexes this with kind - 1, so the rows must follow the order of the IOP_KIND_* values.
// Streams and files reuse their end test for empty and their error test for exhausted.
constexpr IOP_PROCS iop_kinds[] = {
    {iop_stream_read, iop_stream_write, iop_stream_getc, iop_stream_error,
     iop_stream_eof, iop_stream_eof, iop_stream_error},
    {iop_buf_read, iop_buf_write, iop_buf_getc, iop_buf_error, iop_buf_eof,
     iop_buf_empty, iop_buf_exhausted},
    {iop_file_read, iop_file_write, iop_file_getc, iop_file_errno, iop_file_flag,
     iop_file_flag, iop_file_errno},
};

}  // namespace

int32_t SetIop(KDL_IOP* iop, void* handle, int32_t kind) {
  if (!iop) return -1;
  // Clearing before the kind is checked leaves null procedures after a refusal, so IopCheck
  // rejects such a record.
  std::memset(iop, 0, sizeof *iop);
  if (kind < IOP_KIND_STREAM || kind > IOP_KIND_FILE) return -1;
  const IOP_PROCS& p = iop_kinds[kind - 1];
  iop->handle = handle;
  iop->read = p.read;
  iop->write = p.write;
  iop->getc = p.getc;
  iop->error = p.error;
  iop->eof = p.eof;
  iop->empty = p.empty;
  iop->exhausted = p.exhausted;
  iop->kind = kind;
  if (kind == IOP_KIND_FILE) iop_file_end = 0;
  return 0;
}

int32_t IopCheck(const KDL_IOP* iop) {
  // The handle isn't examined: a record set up with a null handle passes.
  if (!iop || !iop->read || !iop->write || !iop->getc || !iop->error || !iop->eof ||
      !iop->empty)
    return -1;
  return 0;
}
