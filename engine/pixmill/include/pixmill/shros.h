// shros.h: the image library's hooks into the engine.
//
//   memory:  pixmill_mem_hooks, pixmill_set_mem_hooks, pixmill_alloc,
//            pixmill_free, pixmill_calloc
//   abort:   pixmill_abort, pixmill_set_abort_hook, srv_pixmill_abort
#pragma once
#include <cstddef>

// The memory the library asks for its temporaries. The engine installs its
// pools' hooks (mem_init); the library links nothing of the engine.
struct pixmill_mem_hooks {
  void* (*alloc)(size_t size);
  void (*free)(void* block);
  void* (*calloc)(size_t count, size_t size);
};

// Installs `hooks` (kept by address, so it must outlive its use); null
// removes them. Returns the table it replaced.
const pixmill_mem_hooks* pixmill_set_mem_hooks(const pixmill_mem_hooks* hooks);

// Memory for library temporaries through the installed hooks. Without
// hooks, or when they refuse, pixmill_alloc and pixmill_calloc answer null
// and the operation returns PIXMILL_ERR_NOMEM; pixmill_free ignores a block.
void* pixmill_alloc(size_t size);
void pixmill_free(void* block);
void* pixmill_calloc(size_t count, size_t size);

// The host's abort query. The engine carries a weak default that answers 0
// (do not abort); the server may define its own strong one.
int srv_pixmill_abort(void);

typedef int (*pixmill_abort_fn)(void);

// Installs a query that pixmill_abort asks in place of srv_pixmill_abort;
// null restores srv_pixmill_abort. Returns the hook it replaced.
pixmill_abort_fn pixmill_set_abort_hook(pixmill_abort_fn hook);

// Polled by long operations between strips and passes: non-zero means stop
// and return PIXMILL_ERR_ABORTED.
int pixmill_abort(void);
