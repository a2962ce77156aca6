// bfile.cpp: buffered files.
//
//   Block      bf_flush, bf_fill, bf_load, bf_read_direct, bf_length
//   Files      bfile_open, bfile_close, bfile_remove
//   Transfers  bfile_read, bfile_write
//   Position   bfile_seek, bfile_tell
#include "bfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

uint32_t off_of(const buffered_file *f) { return static_cast<uint32_t>(f->cur - f->block); }

bool bf_seek_os(buffered_file *f, int64_t to) {
  if (f->os_pos == to)
    return true;
  if (lseek(f->fd, to, SEEK_SET) != to)
    return false;
  f->os_pos = to;
  return true;
}

// Writes the block's valid bytes when dirty; the block stays loaded.
bool bf_flush(buffered_file *f) {
  if (!f->dirty)
    return true;
  if (!bf_seek_os(f, f->pos))
    return false;
  uint32_t done = 0;
  while (done < f->valid) {
    ssize_t n = write(f->fd, f->block + done, f->valid - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      f->os_pos = -1;  // unknown
      return false;
    }
    done += static_cast<uint32_t>(n);
  }
  f->os_pos = f->pos + f->valid;
  f->dirty = 0;
  return true;
}

// Reads up to a block at `at` into an empty block; false on a read error.
bool bf_load(buffered_file *f, int64_t at) {
  f->pos = at;
  f->valid = 0;
  f->cur = f->block;
  f->dirty = 0;
  if (!bf_seek_os(f, at))
    return false;
  while (f->valid < BFILE_BLOCK) {
    ssize_t n = read(f->fd, f->block + f->valid, BFILE_BLOCK - f->valid);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      f->os_pos = -1;
      return false;
    }
    if (n == 0)
      break;
    f->valid += static_cast<uint32_t>(n);
  }
  f->os_pos = at + f->valid;
  f->eof = f->valid < BFILE_BLOCK;
  return true;
}

// The block is used up: write it back and read the bytes after it.
bool bf_fill(buffered_file *f) {
  if (!bf_flush(f))
    return false;
  return bf_load(f, f->pos + f->valid);
}

// Reads `want` bytes from the end of the (used-up) block straight into
// `out`; the block becomes an empty window at the new position. Returns
// the bytes read (fewer at the file's end) or -1 on a read error.
int32_t bf_read_direct(buffered_file *f, uint8_t *out, uint32_t want) {
  if (!bf_flush(f))
    return -1;
  int64_t at = f->pos + f->valid;
  if (!bf_seek_os(f, at))
    return -1;
  uint32_t got = 0;
  while (got < want) {
    ssize_t n = read(f->fd, out + got, want - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      f->os_pos = -1;
      return -1;
    }
    if (n == 0)
      break;
    got += static_cast<uint32_t>(n);
  }
  f->pos = f->os_pos = at + got;
  f->valid = 0;
  f->cur = f->block;
  f->eof = got < want;
  return static_cast<int32_t>(got);
}

// The file's length, counting what the block holds beyond it.
int64_t bf_length(buffered_file *f) {
  struct stat st;
  if (fstat(f->fd, &st) != 0)
    return -1;
  int64_t end = f->pos + f->valid;
  return st.st_size > end ? st.st_size : end;
}

}  // namespace

buffered_file *bfile_open(const char *name, int write_mode, int append) {
  if (name == nullptr || (append && !write_mode))
    return nullptr;
  int flags = O_CLOEXEC;
  if (!write_mode)
    flags |= O_RDONLY;
  else if (!append)
    flags |= O_RDWR | O_CREAT | O_TRUNC;
  else
    flags |= O_RDWR;
  int fd = open(name, flags, 0666);
  if (fd < 0)
    return nullptr;
  buffered_file *f = static_cast<buffered_file *>(std::calloc(1, sizeof(buffered_file)));
  if (f == nullptr) {
    close(fd);
    return nullptr;
  }
  f->fd = fd;
  f->cur = f->block;
  if (append) {
    off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0) {
      close(fd);
      std::free(f);
      return nullptr;
    }
    f->pos = f->os_pos = end;
    f->eof = 1;
  } else {
    f->eof = write_mode ? 1 : 0;  // a created file is empty
  }
  return f;
}

int bfile_close(buffered_file *f) {
  if (f == nullptr)
    return -1;
  bool ok = bf_flush(f);
  close(f->fd);
  std::free(f);
  return ok ? 0 : -1;
}

int bfile_remove(const char *name) { return name != nullptr && unlink(name) == 0 ? 0 : -1; }

int32_t bfile_read(buffered_file *f, int32_t count, void *buffer) {
  if (f == nullptr || count <= 0 || buffer == nullptr)
    return 0;
  uint8_t *out = static_cast<uint8_t *>(buffer);
  // The common case: the block holds all the bytes asked for.
  const uint32_t at = off_of(f);
  if (at <= f->valid && static_cast<uint32_t>(count) <= f->valid - at) {
    std::memcpy(out, f->cur, static_cast<size_t>(count));
    f->cur += count;
    return count;
  }
  int32_t done = 0;
  while (done < count) {
    uint32_t off = off_of(f);
    if (off < f->valid) {
      uint32_t k = f->valid - off;
      if (k > static_cast<uint32_t>(count - done))
        k = static_cast<uint32_t>(count - done);
      std::memcpy(out + done, f->cur, k);
      f->cur += k;
      done += static_cast<int32_t>(k);
      continue;
    }
    if (f->eof)
      break;
    if (static_cast<uint32_t>(count - done) >= BFILE_BLOCK) {
      // Whole blocks go straight into the caller's buffer; the block is
      // left empty just behind them.
      int32_t n = bf_read_direct(f, out + done, static_cast<uint32_t>(count - done) &
                                                    ~uint32_t(BFILE_BLOCK - 1));
      if (n < 0)
        return done > 0 ? done : -1;
      done += n;
      continue;
    }
    if (!bf_fill(f))
      return done > 0 ? done : -1;
    if (f->valid == 0)
      break;
  }
  return done;
}

int32_t bfile_write(buffered_file *f, int32_t count, const void *buffer) {
  if (f == nullptr || count <= 0 || buffer == nullptr)
    return 0;
  const uint8_t *in = static_cast<const uint8_t *>(buffer);
  int32_t done = 0;
  while (done < count) {
    uint32_t off = off_of(f);
    if (off == BFILE_BLOCK) {
      // Block full: write it back and go on with an empty block after it.
      if (!bf_flush(f))
        break;
      f->pos += BFILE_BLOCK;
      f->valid = 0;
      f->cur = f->block;
      // eof carries over: a file that ended in the old block ends here.
      continue;
    }
    uint32_t k = BFILE_BLOCK - off;
    if (k > static_cast<uint32_t>(count - done))
      k = static_cast<uint32_t>(count - done);
    std::memcpy(f->cur, in + done, k);
    f->cur += k;
    if (off_of(f) > f->valid)
      f->valid = off_of(f);
    f->dirty = 1;
    done += static_cast<int32_t>(k);
  }
  return done;
}

int bfile_seek(buffered_file *f, int64_t offset, int origin) {
  if (f == nullptr)
    return -1;
  int64_t len = -1;  // the file's length, measured only when needed
  int64_t target;
  switch (origin) {
  case 0: target = offset; break;
  case 1: target = bfile_tell(f) + offset; break;
  case 2:
    if (offset > 0)
      return -1;
    len = bf_length(f);
    if (len < 0)
      return -1;
    target = len + offset;
    break;
  default: return -1;
  }
  if (target < 0)
    return -1;
  // Inside the block: the bytes are there, so the target is in the file.
  if (target >= f->pos && target <= f->pos + f->valid) {
    f->cur = f->block + (target - f->pos);
    return 0;
  }
  if (len < 0)
    len = bf_length(f);
  if (len < 0 || target > len)
    return -1;
  // Load the aligned block that holds the target.
  if (!bf_flush(f))
    return -1;
  int64_t at = target & ~int64_t(BFILE_BLOCK - 1);
  if (!bf_load(f, at))
    return -1;
  if (target - at > f->valid) {
    // The file is shorter than it was measured: stay at the loaded end.
    f->cur = f->block + f->valid;
    return -1;
  }
  f->cur = f->block + (target - at);
  return 0;
}

int64_t bfile_tell(const buffered_file *f) {
  return f == nullptr ? -1 : f->pos + (f->cur - f->block);
}
