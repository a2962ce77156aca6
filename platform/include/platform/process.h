// process.h: processes, module paths and file search.
//
//   Processes     plat_spawn, plat_proc_alive, plat_proc_wait_window,
//                 plat_proc_wait, plat_proc_terminate
//   Module paths  plat_module_path, plat_module_path_of
//   Search        plat_search_dirs, plat_search_path
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/msgwin.h"

// plat_spawn: starts a program, never through a shell.
//   path    in: the program; without '/' it is looked up on PATH
//   argv    in: the arguments, argv[0] first, null-terminated
//   pid     out: the child's process id
// Returns PLAT_OK, PLAT_ERR_ARG, PLAT_ERR_NOTFOUND (no such program) or
// PLAT_ERR_SYS. The child inherits the environment.
int plat_spawn(const char *path, const char *const argv[], int32_t *pid);

// plat_proc_alive: 1 while the process exists and has not exited, else 0.
// An exited child of ours stays waitable (it is not reaped here).
int plat_proc_alive(int32_t pid);

// plat_proc_wait_window: waits until the process owns a window of a class.
//   pid        in: the process
//   cls        in: the window class
//   timeout_ms in: at most this long (at least one look is taken)
//   out        out: the window
// Returns PLAT_OK, PLAT_ERR_TIMEOUT, or PLAT_ERR_GONE as soon as the
// process has exited.
int plat_proc_wait_window(int32_t pid, const char *cls, int timeout_ms,
                          plat_hwnd *out);

// plat_proc_wait: waits for a child to exit and reaps it.
//   pid        in: a child of this process
//   timeout_ms in: at most this long; negative waits without limit
//   status     out (may be null): exit code, or 128 + signal number
// Returns PLAT_OK, PLAT_ERR_TIMEOUT or PLAT_ERR_NOTFOUND (not our child).
int plat_proc_wait(int32_t pid, int timeout_ms, int *status);

// plat_proc_terminate: kills the process at once (SIGKILL) and reaps it
// when it is our child. The exit code a caller wants to report is its own
// to record: the system keeps only the signal. Returns PLAT_OK,
// PLAT_ERR_ARG or PLAT_ERR_GONE.
int plat_proc_terminate(int32_t pid);

// plat_module_path: full path of the running program.
//   buf, cap  out: the path, terminated
// Returns the length, PLAT_ERR_TOOLONG or PLAT_ERR_SYS.
int plat_module_path(char *buf, size_t cap);

// plat_module_path_of: full path of the program or shared library that
// holds the address.
//   addr      in: a function or object address in that module
//   buf, cap  out: the path, terminated
// Returns the length, PLAT_ERR_NOTFOUND, PLAT_ERR_TOOLONG or PLAT_ERR_SYS.
int plat_module_path_of(const void *addr, char *buf, size_t cap);

// plat_search_dirs: looks for a file in a list of directories.
//   file      in: a plain file name (no '/')
//   dirs      in: directories separated by ':', empty entries skipped
//   buf, cap  out: the first existing regular file as dir/file
// Returns the length, PLAT_ERR_NOTFOUND, PLAT_ERR_ARG or PLAT_ERR_TOOLONG.
int plat_search_dirs(const char *file, const char *dirs, char *buf,
                     size_t cap);

// plat_search_path: looks for a file along the search path:
// $KREL_DRIVER_PATH, the program's directory, then the working directory.
// Arguments and result as plat_search_dirs.
int plat_search_path(const char *file, char *buf, size_t cap);
