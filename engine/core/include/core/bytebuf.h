// bytebuf.h: the engine's byte queue.
//
//   record:      KDL_BYTEBUF
//   lifetime:    BytebufNew, BytebufInit, BytebufFree
//   writing:     BytebufWrite, BytebufPutc, BytebufCanWrite
//   reading:     BytebufRead, BytebufGetc, BytebufAtEnd
//   positions:   BytebufSeek
//   state:       BytebufError
//
// Data is appended at the write position and consumed from the read
// position: data <= read <= write <= data + capacity; the unread bytes lie
// from read to write. A buffer either owns a block that grows in whole
// steps through its callbacks, or wraps a fixed block the caller owns.
#pragma once
#include <cstddef>
#include <cstdint>

typedef void* (*bytebuf_alloc_fn)(size_t size);
typedef void (*bytebuf_free_fn)(void* block);

struct KDL_BYTEBUF {
  uint8_t* data;            // first byte of the block
  uint8_t* write;           // end of the written data
  uint8_t* read;            // next byte to read
  bytebuf_alloc_fn alloc;   // null for a fixed buffer
  bytebuf_free_fn free;     // null for a fixed buffer
  int32_t capacity;         // block size in bytes
  int32_t step;             // growth step; 0 never grows; -1 fixed caller block
  uint32_t error;           // 0, or every bit but bit 0 after a failed growth
  int32_t end;              // end flag; cleared by the constructors
};

enum : uint32_t { BYTEBUF_ERR_GROW = 0xFFFFFFFEu };

// BytebufNew: a buffer owning a block of `size` bytes that grows to
// multiples of `step` (0: never grows). Record and block come from
// `alloc`. Null for size <= 0, a negative step, missing callbacks or no
// memory (nothing kept). Free with BytebufFree.
KDL_BYTEBUF* BytebufNew(int32_t size, int32_t step, bytebuf_alloc_fn alloc,
                        bytebuf_free_fn free);

// BytebufInit: makes `buf` a fixed buffer over the caller's block of `size`
// bytes holding `used` bytes already (capped to 0..size). A null block or a
// negative size gives an empty buffer. Returns 0, or -1 for a null record.
int BytebufInit(KDL_BYTEBUF* buf, void* block, int32_t size, int32_t used);

// BytebufWrite: appends `count` records of `size` bytes, moving the unread
// bytes to the front or growing when needed. Returns the whole records
// written (0 for size or count <= 0, or a failed growth, which sets
// BYTEBUF_ERR_GROW and keeps the buffer); -1 for a null buffer. A fixed or
// non-growing buffer writes as many whole records as fit.
int32_t BytebufWrite(KDL_BYTEBUF* buf, const void* src, int32_t size, int32_t count);

// One byte; 0 when written, -1 otherwise.
int BytebufPutc(KDL_BYTEBUF* buf, int byte);

// BytebufRead: copies min(unread / size, count) whole records into dst and
// advances the read position. Returns that number; -1 for a null buffer.
int32_t BytebufRead(KDL_BYTEBUF* buf, void* dst, int32_t size, int32_t count);

// The next byte (0..255), or -1 when none is unread or the buffer is null.
int BytebufGetc(KDL_BYTEBUF* buf);

// BytebufSeek: sets the read position (which 0) or the write position
// (other) to offset from the start (origin 0), the position (1) or the
// capacity (2). The read position stays within 0..write, the write
// position within 0..capacity (a write position before the read position
// takes the read position with it). Returns the new position as an offset
// from data; -1 for a null buffer or an unknown origin.
int32_t BytebufSeek(KDL_BYTEBUF* buf, int which, int32_t offset, int origin);

// The error flags; -1 for a null buffer.
int32_t BytebufError(const KDL_BYTEBUF* buf);

// 1 when nothing is unread and the end flag is set, else 0.
int BytebufAtEnd(const KDL_BYTEBUF* buf);

// 1 when the buffer has room after moving its unread bytes to the front, or
// can grow; 0 otherwise or for a null buffer.
int BytebufCanWrite(const KDL_BYTEBUF* buf);

// Gives a BytebufNew buffer's block and record back through its free
// callback. Null is ignored; a fixed buffer (BytebufInit) is left alone.
void BytebufFree(KDL_BYTEBUF* buf);
