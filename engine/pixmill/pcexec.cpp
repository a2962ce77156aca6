// pcexec.cpp: executable memory for generated routines.
//
//   pcexec_map, pcexec_seal, pcexec_unmap, pcexec_native_isa,
//   pcexec_refuse (test hook)
//
// Code is written into a private anonymous mapping that is readable and
// writable, then switched to read and execute; a mapping is never
// writable and executable at once.
#include "pcgen.h"

#include <sys/mman.h>
#include <unistd.h>

namespace {

int refuse_maps = 0;

size_t page_size() {
  long p = sysconf(_SC_PAGESIZE);
  return p > 0 ? static_cast<size_t>(p) : 4096u;
}

}  // namespace

int pcexec_refuse(int refuse) {
  int old = refuse_maps;
  refuse_maps = refuse;
  return old;
}

int pcexec_native_isa(void) {
#if defined(__x86_64__)
  return 1;
#else
  return 0;
#endif
}

void* pcexec_map(size_t size, size_t* mapped) {
  if (refuse_maps || size == 0) return nullptr;
  size_t page = page_size();
  size_t len = (size + page - 1) / page * page;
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
