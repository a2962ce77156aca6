// hostio.h: the host's file-stream callbacks as the engine calls them.
//
//   stdio streams:  C_fread, C_fwrite, C_fgetc, C_feof, C_ferror
//   file handles:   C_read, C_write, C_errno
//   installation:   eng_hostio_set
//
// The engine never touches a file itself; the I/O-procedure records
// (api/iop.h) reach files only through these. The server installs its own
// table; until one is installed a default over the C library's streams
// and POSIX descriptors serves (tests use it).
#pragma once
#include <cstddef>
#include <cstdint>

struct KDL_HOST_IO {
  // Stream callbacks; the stream is the host's handle (a FILE* by default).
  int32_t (*fread_fn)(void* buffer, int32_t size, int32_t count, void* stream);
  int32_t (*fwrite_fn)(const void* buffer, int32_t size, int32_t count, void* stream);
  int32_t (*fgetc_fn)(void* stream);
  int32_t (*feof_fn)(void* stream);
  int32_t (*ferror_fn)(void* stream);
  // Low-level file handles (a POSIX descriptor by default).
  int32_t (*read_fn)(int32_t handle, void* buffer, int32_t bytes);
  int32_t (*write_fn)(int32_t handle, const void* buffer, int32_t bytes);
  int32_t (*errno_fn)(void);
};

// Installs a table (copied; every slot must be set); null restores the
// default table.
void eng_hostio_set(const KDL_HOST_IO* table);

// Whole items of size bytes read into buffer (0..count); 0 for a size or
// count of 0 or less.
int32_t C_fread(void* buffer, int32_t size, int32_t count, void* stream);
// Whole items of size bytes written from buffer.
int32_t C_fwrite(const void* buffer, int32_t size, int32_t count, void* stream);
// The next byte as 0..255, or -1 at the end or on an error.
int32_t C_fgetc(void* stream);
// Nonzero when the stream's end-of-file flag is set.
int32_t C_feof(void* stream);
// Nonzero when the stream's error flag is set.
int32_t C_ferror(void* stream);
// Bytes read from the file handle (0 at the end), or -1 on an error.
int32_t C_read(int32_t handle, void* buffer, int32_t bytes);
// Bytes written to the file handle, or -1 on an error.
int32_t C_write(int32_t handle, const void* buffer, int32_t bytes);
// The host run time's current error number.
int32_t C_errno(void);
