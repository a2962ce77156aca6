// shros_mem.cpp: the image library's memory, through the hooks table the
// engine installs.
#include <pixmill/shros.h>

static const pixmill_mem_hooks* mem_hooks = nullptr;

const pixmill_mem_hooks* pixmill_set_mem_hooks(const pixmill_mem_hooks* hooks) {
  const pixmill_mem_hooks* old = mem_hooks;
  mem_hooks = hooks;
  return old;
}

void* pixmill_alloc(size_t size) { return mem_hooks ? mem_hooks->alloc(size) : nullptr; }

void pixmill_free(void* block) {
  if (mem_hooks && block) mem_hooks->free(block);
}

void* pixmill_calloc(size_t count, size_t size) {
  return mem_hooks ? mem_hooks->calloc(count, size) : nullptr;
}
