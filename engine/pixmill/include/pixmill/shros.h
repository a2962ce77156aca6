// shros.h: the image library's hooks into the engine.
//
//   memory:  pixmill_alloc, pixmill_free, pixmill_calloc
//   abort:   pixmill_abort, pixmill_set_abort_hook, srv_pixmill_abort
#pragma once
#include <cstddef>

// Memory for library temporaries, served by the engine's mem_hook_alloc,
// mem_hook_free and mem_hook_calloc. A null from pixmill_alloc or
// pixmill_calloc makes the operation return PIXMILL_ERR_NOMEM.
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
