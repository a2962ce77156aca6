// hostio.cpp: the host's file-stream callbacks and their default table.
//
//   callbacks:     C_fread, C_fwrite, C_fgetc, C_feof, C_ferror,
//                  C_read, C_write, C_errno
//   installation:  eng_hostio_set
//   default:       C library streams (FILE*) and POSIX descriptors
#include "api/hostio.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace {

// Sends the engine's stream and descriptor calls through one shared table, io_current, which
// starts as a copy of the defaults. The C_ functions forward their arguments unchecked, so the
// guards against null pointers and bad sizes belong to the default functions, and an installed
// table has to bring its own.
int32_t io_default_fread(void* buffer, int32_t size, int32_t count, void* stream) {
  // Negative values must be turned away before the casts, which would make them huge unsigned
  // sizes.
  if (!stream || !buffer || size <= 0 || count <= 0) return 0;
  return static_cast<int32_t>(
      std::fread(buffer, static_cast<size_t>(size), static_cast<size_t>(count),
                 static_cast<FILE*>(stream)));
}

int32_t io_default_fwrite(const void* buffer, int32_t size, int32_t count, void* stream) {
  if (!stream || !buffer || size <= 0 || count <= 0) return 0;
  return static_cast<int32_t>(
      std::fwrite(buffer, static_cast<size_t>(size), static_cast<size_t>(count),
                  static_cast<FILE*>(stream)));
}

int32_t io_default_fgetc(void* stream) {
  if (!stream) return -1;
  int c = std::fgetc(static_cast<FILE*>(stream));
  // EOF is only promised to be negative, so it is mapped to a fixed -1.
  return c == EOF ? -1 : c;
}

int32_t io_default_feof(void* stream) {
  // A null stream counts as ended, so a loop that reads until the end stops.
  return stream ? std::feof(static_cast<FILE*>(stream)) != 0 : 1;
}

int32_t io_default_ferror(void* stream) {
  return stream ? std::ferror(static_cast<FILE*>(stream)) != 0 : 1;
}

int32_t io_default_read(int32_t handle, void* buffer, int32_t bytes) {
  if (!buffer || bytes < 0) return -1;
  // One call, no retry: fewer bytes than asked may come back, and the caller has to continue.
  ssize_t n = ::read(handle, buffer, static_cast<size_t>(bytes));
  return static_cast<int32_t>(n);
}

int32_t io_default_write(int32_t handle, const void* buffer, int32_t bytes) {
  if (!buffer || bytes < 0) return -1;
  ssize_t n = ::write(handle, buffer, static_cast<size_t>(bytes));
  return static_cast<int32_t>(n);
}

// Read it straight after the failing call, since later library calls may change errno.
int32_t io_default_errno(void) { return errno; }

// Entries follow the field order of KDL_HOST_IO. The feof and ferror slots share a signature, so
// swapping them would still compile.
constexpr KDL_HOST_IO io_default = {
    io_default_fread, io_default_fwrite, io_default_fgetc, io_default_feof,
    io_default_ferror, io_default_read, io_default_write, io_default_errno};

KDL_HOST_IO io_current = io_default;

}  // namespace

// Replaces the whole table at once; slots from two tables are never mixed.
void eng_hostio_set(const KDL_HOST_IO* table) { io_current = table ? *table : io_default; }

int32_t C_fread(void* buffer, int32_t size, int32_t count, void* stream) {
  return io_current.fread_fn(buffer, size, count, stream);
}
int32_t C_fwrite(const void* buffer, int32_t size, int32_t count, void* stream) {
  return io_current.fwrite_fn(buffer, size, count, stream);
}
int32_t C_fgetc(void* stream) { return io_current.fgetc_fn(stream); }
int32_t C_feof(void* stream) { return io_current.feof_fn(stream); }
int32_t C_ferror(void* stream) { return io_current.ferror_fn(stream); }
int32_t C_read(int32_t handle, void* buffer, int32_t bytes) {
  return io_current.read_fn(handle, buffer, bytes);
}
int32_t C_write(int32_t handle, const void* buffer, int32_t bytes) {
  return io_current.write_fn(handle, buffer, bytes);
}
int32_t C_errno(void) { return io_current.errno_fn(); }
