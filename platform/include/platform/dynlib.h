// dynlib.h: shared libraries by name.
//
//   plat_lib_open, plat_lib_sym, plat_lib_close
//
// Handles are small positive integers.
#pragma once

#include "platform/mapping.h"  // plat_handle

// plat_lib_open: loads a shared library, resolving all its symbols now.
//   path    in: the library file (a path, or a name the loader searches)
//   out     out: the handle
// Returns PLAT_OK, PLAT_ERR_ARG, PLAT_ERR_NOTFOUND (cannot be loaded; the
// loader's reason goes to plat_lib_error) or PLAT_ERR_NOMEM.
int plat_lib_open(const char *path, plat_handle *out);

// plat_lib_sym: the address of an exported symbol.
//   h       in: the library
//   name    in: the symbol
//   addr    out: its address, null when missing
// Returns PLAT_OK, PLAT_ERR_NOTFOUND or PLAT_ERR_ARG.
int plat_lib_sym(plat_handle h, const char *name, void **addr);

// plat_lib_close: unloads the library. Returns PLAT_OK or PLAT_ERR_ARG.
int plat_lib_close(plat_handle h);

// plat_lib_error: the loader's text for the last failed plat_lib_open of
// this process ("" when none). Borrowed; valid until the next open.
const char *plat_lib_error(void);
