// dynlib.cpp: shared libraries by name.
//
//   Handle table  lib_slots
//   Libraries     plat_lib_open, plat_lib_sym, plat_lib_close, plat_lib_error
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

#include "platform/dynlib.h"
#include "platform/status.h"

namespace {
// Wraps dlopen, dlsym and dlclose behind a process-wide table of 32 slots. Opening a library fills
// a slot and hands out its index plus one; lookup and close check that number against the table
// first. Loader errors are copied to a shared buffer for plat_lib_error.
constexpr int LIB_SLOTS = 32;
void *lib_slots[LIB_SLOTS];  // handle = index + 1
char lib_err[256];
}  // namespace

int plat_lib_open(const char *path, plat_handle *out) {
  if (out == nullptr) return PLAT_ERR_ARG;
  *out = 0;
  if (path == nullptr || path[0] == '\0') return PLAT_ERR_ARG;
  int slot = -1;
  for (int i = 0; i < LIB_SLOTS && slot < 0; i++)
    if (lib_slots[i] == nullptr) slot = i;
  // The slot is found before dlopen, so a full table leaves no library loaded.
  if (slot < 0) return PLAT_ERR_NOMEM;
  void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char *e = dlerror();
    // Copied because a later dl call may overwrite the loader's own text.
    snprintf(lib_err, sizeof lib_err, "%s", e != nullptr ? e : "cannot load");
    return PLAT_ERR_NOTFOUND;
  }
  lib_err[0] = '\0';
  lib_slots[slot] = h;
  *out = slot + 1;
  return PLAT_OK;
}

int plat_lib_sym(plat_handle h, const char *name, void **addr) {
  if (addr == nullptr) return PLAT_ERR_ARG;
  *addr = nullptr;
  if (h < 1 || h > LIB_SLOTS || lib_slots[h - 1] == nullptr || name == nullptr ||
      name[0] == '\0')
    return PLAT_ERR_ARG;
  dlerror();
  void *p = dlsym(lib_slots[h - 1], name);
  // A symbol whose address is null also counts as missing.
  if (p == nullptr) return PLAT_ERR_NOTFOUND;
  *addr = p;
  return PLAT_OK;
}

int plat_lib_close(plat_handle h) {
  if (h < 1 || h > LIB_SLOTS || lib_slots[h - 1] == nullptr) return PLAT_ERR_ARG;
  dlclose(lib_slots[h - 1]);
  lib_slots[h - 1] = nullptr;
  return PLAT_OK;
}

const char *plat_lib_error(void) { return lib_err; }
