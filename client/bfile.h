// bfile.h: buffered files with a 1024-byte block (private).
//
//   bfile_open, bfile_close, bfile_read, bfile_write, bfile_seek,
//   bfile_tell, bfile_remove
//
// The block is a window [pos, pos + valid) of the file that holds the
// latest bytes of that range; writes go into it and reach the file when
// the block is flushed (before another range is loaded, and at close).
#pragma once

#include <cstdint>

enum { BFILE_BLOCK = 1024 };

struct buffered_file {
  uint8_t *cur;       // current pointer into block
  int64_t pos;        // file position of block[0]
  int64_t os_pos;     // where the descriptor's offset stands
  int fd;             // the file
  uint32_t valid;     // bytes valid in block
  int32_t dirty;      // block holds bytes not yet written
  int32_t eof;        // no file bytes lie beyond pos + valid
  uint8_t block[BFILE_BLOCK];
};

// bfile_open: opens a file.
//   name    in: the path
//   write   in: 0 read an existing file; 1 create (truncate) it, or with
//           append open an existing file for reading and writing
//   append  in: 1 positions at the file's end (refused with write 0)
// Returns the file (owned; release with bfile_close) or null.
buffered_file *bfile_open(const char *name, int write, int append);

// bfile_close: flushes, closes and releases the file. Returns 0, or -1
// when the flush failed (the file is released all the same).
int bfile_close(buffered_file *f);

// bfile_read: reads up to count bytes at the current position.
// Returns the bytes read (fewer at the file's end), or -1 when the system
// read failed before any byte was copied.
int32_t bfile_read(buffered_file *f, int32_t count, void *buffer);

// bfile_write: writes count bytes at the current position, extending the
// file when it passes the end. Returns the bytes taken (fewer only when
// writing the block to the file failed).
int32_t bfile_write(buffered_file *f, int32_t count, const void *buffer);

// bfile_seek: moves the current position.
//   origin  0 from the start, 1 from the current position, 2 from the end
// Returns 0, or -1 (position unchanged) for a bad origin, a positive
// offset from the end, or a target before the start or beyond the end.
int bfile_seek(buffered_file *f, int64_t offset, int origin);

// bfile_tell: the current position.
int64_t bfile_tell(const buffered_file *f);

// bfile_remove: deletes a file. Returns 0 or -1.
int bfile_remove(const char *name);
