// shros.cpp: the image library's abort query with its weak default and an
// installable hook. (The memory hooks live in shros_mem.cpp.)
#include <pixmill/shros.h>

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
