// shros.cpp: the image library's hooks into the engine: memory through the
// engine's library hooks, and the abort query with its weak default.
#include <pixmill/shros.h>

#include <core/mem.h>

void* pixmill_alloc(size_t size) { return mem_hook_alloc(size); }
void pixmill_free(void* block) { mem_hook_free(block); }
void* pixmill_calloc(size_t count, size_t size) { return mem_hook_calloc(count, size); }

// The server defines its own srv_pixmill_abort; this one serves every
// program that does not.
__attribute__((weak)) int srv_pixmill_abort(void) { return 0; }

static pixmill_abort_fn abort_hook = nullptr;

pixmill_abort_fn pixmill_set_abort_hook(pixmill_abort_fn hook) {
  pixmill_abort_fn old = abort_hook;
  abort_hook = hook;
  return old;
}

int pixmill_abort(void) { return abort_hook ? abort_hook() : srv_pixmill_abort(); }
