// pcexec.cpp: executable memory for generated routines.
//
//   code space:   pcexec_open, pcexec_close, pcexec_release (routines
//                 packed into shared chunks, or one mapping each)
//   machine:      pcexec_native_isa
//   test hooks:   pcexec_refuse, pcexec_refuse_shared, pcexec_live_chunks
//
// No mapping is ever writable and executable at once. A chunk is a memory
// file mapped twice: a read+write view that routines are written through
// and a read+execute view they run from, so many routines share a few
// mappings and no protection changes per routine. The writable view goes as
// soon as the chunk is full; both views go with the chunk's last routine.
// Where such a chunk cannot be had, each routine gets its own private
// mapping that is written, then switched to read+execute.
#include "pcgen.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

struct PCEXEC_CHUNK {
  uint8_t* write;  // read+write view, or null once the chunk is full
  uint8_t* exec;   // read+execute view
  size_t size;     // bytes of each view
  size_t used;     // bytes handed out (64-byte aligned pieces)
  int32_t live;    // routines in the chunk
};

namespace {

constexpr size_t kChunkBytes = 64 * 1024;
constexpr size_t kAlign = 64;

int refuse_maps = 0;
int refuse_shared = 0;
bool shared_broken = false;  // the system refused a chunk once: stop asking
PCEXEC_CHUNK* current = nullptr;  // the chunk new routines go to
int32_t live_chunks = 0;
std::mutex arena_lock;

size_t page_size() {
  long p = sysconf(_SC_PAGESIZE);
  return p > 0 ? static_cast<size_t>(p) : 4096u;
}

size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }

// A chunk of at least `size` bytes with both views, or null.
PCEXEC_CHUNK* chunk_new(size_t size) {
  PCEXEC_CHUNK* c = static_cast<PCEXEC_CHUNK*>(std::calloc(1, sizeof(PCEXEC_CHUNK)));
  if (!c) return nullptr;
  c->size = round_up(size, page_size());
  int fd = memfd_create("pcexec", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(c->size)) != 0) {
    if (fd >= 0) close(fd);
    std::free(c);
    return nullptr;
  }
  void* w = mmap(nullptr, c->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  void* x = w == MAP_FAILED ? MAP_FAILED
                            : mmap(nullptr, c->size, PROT_READ | PROT_EXEC, MAP_SHARED, fd, 0);
  close(fd);  // the views keep the file
  if (x == MAP_FAILED) {
    if (w != MAP_FAILED) munmap(w, c->size);
    std::free(c);
    return nullptr;
  }
  c->write = static_cast<uint8_t*>(w);
  c->exec = static_cast<uint8_t*>(x);
  ++live_chunks;
  return c;
}

void chunk_drop_write_view(PCEXEC_CHUNK* c) {
  if (c->write) munmap(c->write, c->size);
  c->write = nullptr;
}

void chunk_free(PCEXEC_CHUNK* c) {
  chunk_drop_write_view(c);
  munmap(c->exec, c->size);
  std::free(c);
  --live_chunks;
}

// Space for `size` bytes in the current chunk (arena_lock held), or false:
// a routine bigger than a quarter chunk gets a mapping of its own.
bool shared_take(size_t size, PCEXEC_CODE* code) {
  if (shared_broken || refuse_shared) return false;
  const size_t need = round_up(size, kAlign);
  if (need > kChunkBytes / 4) return false;
  if (!current || current->size - current->used < need) {
    PCEXEC_CHUNK* fresh = chunk_new(kChunkBytes);
    if (!fresh) {
      shared_broken = true;
      return false;
    }
    if (current) {
      chunk_drop_write_view(current);
      if (current->live == 0) chunk_free(current);
    }
    current = fresh;
  }
  code->chunk = current;
  code->write = current->write + current->used;
  code->exec = current->exec + current->used;
  code->mapped = need;
  current->used += need;
  ++current->live;
  return true;
}

}  // namespace

int pcexec_refuse(int refuse) {
  int old = refuse_maps;
  refuse_maps = refuse;
  return old;
}

int pcexec_refuse_shared(int refuse) {
  std::lock_guard<std::mutex> hold(arena_lock);
  int old = refuse_shared;
  refuse_shared = refuse;
  return old;
}

int pcexec_live_chunks(void) {
  std::lock_guard<std::mutex> hold(arena_lock);
  return live_chunks;
}

int pcexec_native_isa(void) {
#if defined(__x86_64__)
  return 1;
#else
  return 0;
#endif
}

namespace {

// A private mapping of its own: written, then sealed read+execute.
void* pcexec_map(size_t size, size_t* mapped) {
  size_t len = round_up(size, page_size());
  void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  *mapped = len;
  return p;
}

int pcexec_seal(void* block, size_t mapped) {
  return mprotect(block, mapped, PROT_READ | PROT_EXEC) == 0 ? 0 : -1;
}

void pcexec_unmap(void* block, size_t mapped) {
  if (block) munmap(block, mapped);
}

}  // namespace

int pcexec_open(size_t size, PCEXEC_CODE* code) {
  *code = PCEXEC_CODE{};
  if (refuse_maps || size == 0) return -1;
  {
    std::lock_guard<std::mutex> hold(arena_lock);
    if (shared_take(size, code)) return 0;
  }
  size_t mapped = 0;
  void* p = pcexec_map(size, &mapped);
  if (!p) return -1;
  code->write = static_cast<uint8_t*>(p);
  code->exec = code->write;
  code->mapped = mapped;
  return 0;
}

int pcexec_close(PCEXEC_CODE* code) {
  if (code->chunk) {  // the executable view already shows the bytes
    code->write = nullptr;
    return 0;
  }
  if (code->write && pcexec_seal(code->write, code->mapped) == 0) {
    code->write = nullptr;
    return 0;
  }
  pcexec_release(code);
  return -1;
}

void pcexec_release(PCEXEC_CODE* code) {
  if (code->chunk) {
    std::lock_guard<std::mutex> hold(arena_lock);
    PCEXEC_CHUNK* c = code->chunk;
    if (--c->live == 0) {
      if (c == current) current = nullptr;
      chunk_free(c);
    }
  } else if (code->exec) {
    pcexec_unmap(code->exec, code->mapped);
  }
  *code = PCEXEC_CODE{};
}
