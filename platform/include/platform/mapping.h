// mapping.h: named shared blocks and the one-client lock.
//
//   Shared blocks   plat_map_create, plat_map_open, plat_map_view,
//                   plat_map_unview, plat_map_close, plat_map_unlink
//   Lock            plat_lock_acquire, plat_lock_release
//
// A named block is a shared-memory object "/krel-<uid>-<name>", mode 0600,
// whose owner and mode are checked after every open. Handles are small
// positive integers (their low 16 bits can travel in a message).
#pragma once

#include <cstdint>

typedef int32_t plat_handle;  // 0 = none

// Longest block name (characters, without terminator).
enum { PLAT_MAP_NAME_MAX = 64 };

// plat_map_create: creates a named block, or opens it when it exists.
//   name    in: 1..PLAT_MAP_NAME_MAX characters, no '/'
//   size    in: bytes, at least 1; an existing smaller block is grown
//   out     out: the handle
// Returns PLAT_OK, PLAT_ERR_ARG, PLAT_ERR_UNSAFE (the object is not the
// user's own or is open to others), PLAT_ERR_NOMEM or PLAT_ERR_SYS.
// New blocks are zero-filled.
int plat_map_create(const char *name, uint32_t size, plat_handle *out);

// plat_map_open: opens an existing named block for reading and writing.
//   name    in: as plat_map_create
//   out     out: the handle; its size is the object's size
// Returns PLAT_OK, PLAT_ERR_NOTFOUND, PLAT_ERR_UNSAFE, PLAT_ERR_ARG,
// PLAT_ERR_NOMEM or PLAT_ERR_SYS.
int plat_map_open(const char *name, plat_handle *out);

// plat_map_size: the block's size in bytes, 0 for a bad handle.
uint32_t plat_map_size(plat_handle h);

// plat_map_view: maps a view of the whole block (read and write).
//   h       in: the block
//   view    out: the view's base
// Returns PLAT_OK, PLAT_ERR_ARG or PLAT_ERR_SYS. Every view is unmapped
// with plat_map_unview; views stay valid after plat_map_close.
int plat_map_view(plat_handle h, void **view);

// plat_map_unview: unmaps a view made by plat_map_view of block h.
// Returns PLAT_OK or PLAT_ERR_ARG.
int plat_map_unview(plat_handle h, void *view);

// plat_map_close: closes the handle. The creator's close also removes the
// name, so a later plat_map_open fails; processes that have the block open
// keep it. Returns PLAT_OK or PLAT_ERR_ARG.
int plat_map_close(plat_handle h);

// plat_map_unlink: removes a block's name (cleanup of a block left behind
// by a process that died). Returns PLAT_OK, PLAT_ERR_NOTFOUND or
// PLAT_ERR_ARG.
int plat_map_unlink(const char *name);

// plat_lock_acquire: takes the named lock of the run directory.
//   name    in: 1..PLAT_MAP_NAME_MAX characters, no '/'
//   out     out: the handle
// Returns PLAT_OK; PLAT_ERR_BUSY when any process (this one included,
// through another handle) holds it; PLAT_ERR_UNSAFE / PLAT_ERR_SYS.
// The lock frees itself when its holder dies.
int plat_lock_acquire(const char *name, plat_handle *out);

// plat_lock_release: gives the lock back. Returns PLAT_OK or PLAT_ERR_ARG.
int plat_lock_release(plat_handle h);
