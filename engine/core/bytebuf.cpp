// bytebuf.cpp: the engine's byte queue.
//
//   lifetime:   BytebufNew, BytebufInit, BytebufFree
//   writing:    BytebufWrite, BytebufPutc, BytebufCanWrite
//   reading:    BytebufRead, BytebufGetc, BytebufAtEnd
//   positions:  BytebufSeek
//   state:      BytebufError
#include "core/bytebuf.h"

#include <cstring>

namespace {

// Queues bytes in one block, with the unread part lying between the read and write pointers.
// Writes go to the tail first, then reclaim the space already read, then grow the block if the
// queue may grow, and otherwise store as many whole items as fit. A write can therefore move or
// replace the block, which makes earlier pointers into it stale. Reads and seeks only move the
// pointers and keep read at or before write.
int64_t unread_of(const KDL_BYTEBUF* b) { return b->write - b->read; }

// Moves the unread bytes to the block's start.
void bytebuf_compact(KDL_BYTEBUF* b) {
  const int64_t unread = unread_of(b);
  if (b->read != b->data && unread > 0) std::memmove(b->data, b->read, static_cast<size_t>(unread));
  b->read = b->data;
  b->write = b->data + unread;
}

// BytebufInit stores a step of -1 and no allocator, and a step of 0 fixes the size, so neither
// kind grows.
bool bytebuf_grows(const KDL_BYTEBUF* b) { return b->step > 0 && b->alloc && b->free; }

// Copies n <= 16 bytes; every byte is loaded before any is stored, so the
// two ranges may overlap.
inline void copy_small(uint8_t* dst, const uint8_t* src, size_t n) {
  // The two 8-byte halves overlap when n is below 16: for n = 11 they cover bytes 0 to 7 and 3 to
  // 10.
  if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + n - 8, 8);
    std::memcpy(dst, &a, 8);
    std::memcpy(dst + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + n - 4, 4);
    std::memcpy(dst, &a, 4);
    std::memcpy(dst + n - 4, &b, 4);
  } else {
    // For n from 1 to 3 the three indexes cover every byte: n = 2 gives 0, 1, 1. Zero is not
    // allowed here, as n - 1 would wrap.
    const uint8_t a = src[0], b = src[n / 2], c = src[n - 1];
    dst[0] = a;
    dst[n / 2] = b;
    dst[n - 1] = c;
  }
}

}  // namespace

KDL_BYTEBUF* BytebufNew(int32_t size, int32_t step, bytebuf_alloc_fn alloc, bytebuf_free_fn free) {
  if (size <= 0 || step < 0 || !alloc || !free) return nullptr;
  KDL_BYTEBUF* b = static_cast<KDL_BYTEBUF*>(alloc(sizeof(KDL_BYTEBUF)));
  if (!b) return nullptr;
  uint8_t* block = static_cast<uint8_t*>(alloc(static_cast<size_t>(size)));
  if (!block) {
    free(b);
    return nullptr;
  }
  *b = KDL_BYTEBUF{block, block, block, alloc, free, size, step, 0, 0};
  return b;
}

// Wraps a block that stays the caller's. The step of -1 makes BytebufFree leave both the block and
// the header alone.
int BytebufInit(KDL_BYTEBUF* buf, void* block, int32_t size, int32_t used) {
  if (!buf) return -1;
  uint8_t* data = static_cast<uint8_t*>(block);
  const int32_t capacity = data && size > 0 ? size : 0;
  if (used < 0) used = 0;
  if (used > capacity) used = capacity;
  *buf = KDL_BYTEBUF{data, data + used, data, nullptr, nullptr, capacity, -1, 0, 0};
  return 0;
}

// Returns the number of whole items stored, not bytes, and -1 for a null queue.
int32_t BytebufWrite(KDL_BYTEBUF* buf, const void* src, int32_t size, int32_t count) {
  if (!buf) return -1;
  if (size <= 0 || count <= 0 || !src) return 0;
  const int64_t n = static_cast<int64_t>(size) * count;
  const int64_t unread = unread_of(buf);
  const int64_t tail = buf->data + buf->capacity - buf->write;
  if (n <= 16 && n <= tail) {
    // Small pieces (text output) skip the library call.
    copy_small(buf->write, static_cast<const uint8_t*>(src), static_cast<size_t>(n));
    buf->write += n;
    return count;
  }
  if (n <= tail) {
    std::memmove(buf->write, src, static_cast<size_t>(n));
    buf->write += n;
    return count;
  }
  if (buf->capacity - unread >= n) {
    bytebuf_compact(buf);
    std::memcpy(buf->write, src, static_cast<size_t>(n));
    buf->write += n;
    return count;
  }
  if (bytebuf_grows(buf)) {
    const int64_t need = unread + n;
    // Rounds up to a multiple of the step: a need of 130 with a step of 64 gives 193 / 64 = 3
    // steps, or 192 bytes.
    const int64_t capacity = (need + buf->step - 1) / buf->step * buf->step;
    uint8_t* block = capacity <= INT32_MAX
                         ? static_cast<uint8_t*>(buf->alloc(static_cast<size_t>(capacity)))
                         : nullptr;
    if (!block) {
      // The old block and its unread bytes are still intact here; only the error bit changes.
      buf->error |= BYTEBUF_ERR_GROW;
      return 0;
    }
    if (unread > 0) std::memcpy(block, buf->read, static_cast<size_t>(unread));
    std::memcpy(block + unread, src, static_cast<size_t>(n));
    // The old block goes only after both copies, so src may point into it.
    buf->free(buf->data);
    buf->data = block;
    buf->read = block;
    buf->write = block + need;
    buf->capacity = static_cast<int32_t>(capacity);
    return count;
  }
  bytebuf_compact(buf);
  // An item is not split: 10 free bytes and a size of 4 store 2 items and leave 2 bytes unused.
  int64_t k = (buf->capacity - unread) / size;
  if (k > count) k = count;
  if (k > 0) {
    std::memcpy(buf->write, src, static_cast<size_t>(k * size));
    buf->write += k * size;
  }
  return static_cast<int32_t>(k);
}

int BytebufPutc(KDL_BYTEBUF* buf, int byte) {
  const uint8_t c = static_cast<uint8_t>(byte);
  return BytebufWrite(buf, &c, 1, 1) == 1 ? 0 : -1;
}

int32_t BytebufRead(KDL_BYTEBUF* buf, void* dst, int32_t size, int32_t count) {
  if (!buf) return -1;
  if (size <= 0 || count <= 0 || !dst) return 0;
  // A trailing part of an item stays unread for a later call.
  int64_t k = unread_of(buf) / size;
  if (k > count) k = count;
  if (k > 0) {
    std::memcpy(dst, buf->read, static_cast<size_t>(k * size));
    buf->read += k * size;
  }
  return static_cast<int32_t>(k);
}

int BytebufGetc(KDL_BYTEBUF* buf) {
  if (!buf || buf->read >= buf->write) return -1;
  return *buf->read++;
}

int32_t BytebufSeek(KDL_BYTEBUF* buf, int which, int32_t offset, int origin) {
  if (!buf) return -1;
  uint8_t*& pos = which == 0 ? buf->read : buf->write;
  int64_t base;
  switch (origin) {
    case 0:
      base = 0;
      break;
    case 1:
      base = pos - buf->data;
      break;
    case 2:
      base = buf->capacity;
      break;
    default:
      return -1;
  }
  int64_t target = base + offset;
  // The read position may go up to the write position, the write position up to the capacity.
  // Targets outside are clamped, and the clamped offset is returned.
  const int64_t high = which == 0 ? buf->write - buf->data : buf->capacity;
  if (target < 0) target = 0;
  if (target > high) target = high;
  pos = buf->data + target;
  // Moving write back behind read would make the unread count negative, so read follows it.
  if (buf->read > buf->write) buf->read = buf->write;
  return static_cast<int32_t>(target);
}

int32_t BytebufError(const KDL_BYTEBUF* buf) {
  return buf ? static_cast<int32_t>(buf->error) : -1;
}

int BytebufAtEnd(const KDL_BYTEBUF* buf) {
  // An empty queue alone is not the end; the end flag must be set too.
  return buf && buf->read >= buf->write && buf->end ? 1 : 0;
}

int BytebufCanWrite(const KDL_BYTEBUF* buf) {
  if (!buf) return 0;
  // Compares with the unread bytes, not the tail, because a write can win back the space already
  // read.
  if (unread_of(buf) < buf->capacity) return 1;
  return bytebuf_grows(buf) ? 1 : 0;
}

void BytebufFree(KDL_BYTEBUF* buf) {
  if (!buf || buf->step == -1 || !buf->free) return;
  // The function is saved first because the header that holds it is cleared before being released.
  bytebuf_free_fn release = buf->free;
  release(buf->data);
  *buf = KDL_BYTEBUF{};
  release(buf);
}
