// msgwin.h: message windows between processes on one machine.
//
//   Run directory      plat_rundir
//   Registered msgs    plat_register_message
//   Windows            plat_win_create, plat_win_destroy, plat_def_proc,
//                      plat_win_exists, plat_win_find, plat_win_enum,
//                      plat_win_info
//   Posting            plat_post, plat_post_quit
//   The queue          plat_get, plat_get_timed, plat_peek, plat_wait,
//                      plat_dispatch
//   Timers             plat_timer_set, plat_timer_kill
//
// A window is a nonzero 32-bit handle. Each window is a datagram socket in
// the run directory with an entry file beside it (class, title, owner pid),
// so any process of the same user can find it and post to it. A process has
// one message queue: its windows' incoming datagrams, its own posts and its
// quit request, then its due timers (lowest priority). The queue is
// process-wide and not locked: use it from one thread.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t plat_hwnd;  // 0 = no window

// A message: target window, message number, two 32-bit parameters.
struct plat_msg {
  plat_hwnd window;
  uint32_t msg;
  uint32_t wparam;
  uint32_t lparam;
};

// Message numbers that keep their usual values.
enum : uint32_t {
  WM_CREATE = 0x0001,
  WM_DESTROY = 0x0002,
  WM_SIZE = 0x0005,
  WM_PAINT = 0x000F,
  WM_CLOSE = 0x0010,
  WM_QUIT = 0x0012,
  WM_COMMAND = 0x0111,
  WM_TIMER = 0x0113,
  WM_USER = 0x0400,
};

// Registered message numbers lie in this range.
enum : uint32_t { PLAT_MSG_REG_FIRST = 0xC000, PLAT_MSG_REG_LAST = 0xFFFF };

// plat_peek flags.
enum { PLAT_PM_NOREMOVE = 0, PLAT_PM_REMOVE = 1, PLAT_PM_QUEUED = 2 };

// Limits of a window's class and title (characters, without terminator).
enum { PLAT_CLASS_MAX = 63, PLAT_TITLE_MAX = 127 };

// Window procedure: called by plat_dispatch, and directly by
// plat_win_create (WM_CREATE) and plat_win_destroy (WM_DESTROY).
typedef int32_t (*plat_wndproc)(plat_hwnd win, uint32_t msg, uint32_t wparam,
                                uint32_t lparam);

// plat_rundir: the checked run directory.
//   buf, cap   out: the directory path, terminated
// Returns PLAT_OK, PLAT_ERR_UNSAFE, PLAT_ERR_TOOLONG or PLAT_ERR_SYS.
// Notes:
//   1. The directory is $KREL_RUNDIR, else $XDG_RUNTIME_DIR/krel, else
//      /tmp/krel-<uid>; it is created with mode 0700 when missing.
//   2. It is refused (PLAT_ERR_UNSAFE) when it is a symlink, not a
//      directory, not owned by the effective user, or has any group or
//      other permission bit.
//   3. Checked on every call; windows keep the directory they were made in.
int plat_rundir(char *buf, size_t cap);

// plat_register_message: the number of a named message.
//   name    in: the message's name (non-empty)
// Returns a number in PLAT_MSG_REG_FIRST..PLAT_MSG_REG_LAST, 0 for no name.
// The number is computed from the name alone (FNV-1a), so every process
// agrees on it without shared state. Names are case-sensitive.
uint32_t plat_register_message(const char *name);

// plat_win_create: makes a window owned by this process.
//   cls     in: class name, 1..PLAT_CLASS_MAX characters, no line break
//   title   in: title, 0..PLAT_TITLE_MAX characters, no line break
//   proc    in: window procedure (null: plat_def_proc)
//   out     out: the new handle
// Returns PLAT_OK, or PLAT_ERR_ARG / PLAT_ERR_UNSAFE (run directory) /
// PLAT_ERR_SYS / PLAT_ERR_NOMEM; *out is 0 on failure.
// Notes:
//   1. The window is findable once this returns; WM_CREATE is delivered
//      to proc before it returns. A proc result of -1 for WM_CREATE
//      destroys the window and fails the call with PLAT_ERR_ARG.
int plat_win_create(const char *cls, const char *title, plat_wndproc proc,
                    plat_hwnd *out);

// plat_win_destroy: destroys a window of this process.
//   win     in: the window
// Returns PLAT_OK or PLAT_ERR_NOTFOUND (not a window of this process).
// Notes:
//   1. WM_DESTROY goes to the window procedure first; then the window's
//      timers are killed, its queued messages dropped and its socket and
//      entry removed. Posts to it fail from then on.
int plat_win_destroy(plat_hwnd win);

// plat_def_proc: default handling of a message. WM_CLOSE destroys the
// window; everything else is ignored. Returns 0.
int32_t plat_def_proc(plat_hwnd win, uint32_t msg, uint32_t wparam,
                      uint32_t lparam);

// plat_win_exists: 1 when the window exists (in any process of the user,
// with a live socket), 0 otherwise.
int plat_win_exists(plat_hwnd win);

// Description of a window, as plat_win_enum and plat_win_info give it.
struct plat_win_entry {
  plat_hwnd window;
  int32_t pid;  // owner process
  char cls[PLAT_CLASS_MAX + 1];
  char title[PLAT_TITLE_MAX + 1];
};

// plat_win_enum: calls fn for every live window of the run directory.
//   fn      in: called with each entry and ctx; a non-zero result stops
//   ctx     in: passed through
// Returns the number of windows visited, or a negative status.
// Entries whose window is gone (its process died) are removed on the way.
int plat_win_enum(int (*fn)(const plat_win_entry *e, void *ctx), void *ctx);

// plat_win_find: the first live window with this class and title.
//   cls     in: class name (exact match)
//   title   in: title (exact match), or null for any title
//   out     out: the window, 0 when none
// Returns PLAT_OK or PLAT_ERR_NOTFOUND (or a run-directory status).
int plat_win_find(const char *cls, const char *title, plat_hwnd *out);

// plat_win_info: the entry of one live window.
// Returns PLAT_OK, PLAT_ERR_GONE or PLAT_ERR_ARG.
int plat_win_info(plat_hwnd win, plat_win_entry *out);

// plat_post: puts a message in the queue of the window's process.
//   win     in: target window; 0 posts a thread message to this process
//   msg, wparam, lparam   in: the message
// Returns PLAT_OK; PLAT_ERR_GONE at once when the window does not exist
// (or its process died); PLAT_ERR_FULL when the receiving queue is full.
// Never blocks.
int plat_post(plat_hwnd win, uint32_t msg, uint32_t wparam, uint32_t lparam);

// plat_post_quit: asks this process's loop to end. The next plat_get that
// finds no posted message returns WM_QUIT with wparam = code. Returns 0.
int plat_post_quit(int32_t code);

// plat_peek: takes or looks at the next message that passes the filter.
//   m       out: the message
//   win     in: only messages of this window (0: any, thread messages too)
//   first, last  in: message number range, both 0 for all
//   flags   in: PLAT_PM_REMOVE or PLAT_PM_NOREMOVE, with PLAT_PM_QUEUED
//           to look only at what the process holds already (its queue,
//           quit request and timers) without reading the sockets; such a
//           look leaves what plat_wait counts as new alone
// Returns 1 when a message was found, 0 when none, negative on failure.
// Notes:
//   1. Order: posted and received messages (oldest first), then the quit
//      request (only with win 0 and a range holding WM_QUIT), then due
//      timers. Taking a WM_TIMER restarts that timer's period.
//   2. Never blocks; incoming datagrams are read first. A datagram from
//      another user, or one that is malformed, is dropped.
int plat_peek(plat_msg *m, plat_hwnd win, uint32_t first, uint32_t last,
              int flags);

// plat_get: waits for and takes the next message that passes the filter.
// Arguments as plat_peek. Returns 1 for a message, 0 for WM_QUIT (m holds
// it, wparam the exit code), negative on failure.
int plat_get(plat_msg *m, plat_hwnd win, uint32_t first, uint32_t last);

// plat_get_timed: plat_get that gives up after timeout_ms.
// Arguments as plat_get; timeout_ms negative waits without limit, 0 only
// looks. Returns 1 for a message, 0 for WM_QUIT, PLAT_ERR_TIMEOUT when
// nothing that passes the filter came in time, negative on failure.
// Unlike plat_wait it returns for a message that an earlier look saw and
// left queued, so a caller that peeks with several filters and then waits
// for one of them cannot miss a message that came in between.
int plat_get_timed(plat_msg *m, plat_hwnd win, uint32_t first, uint32_t last,
                   int timeout_ms);

// plat_wait: waits until a message arrives that was not in the queue at
// the last plat_get, plat_peek or plat_wait, or a timer falls due that no
// such look has seen due yet (a due timer left in place wakes it once).
//   timeout_ms  in: at most this long; negative waits without limit
// Returns PLAT_OK, PLAT_ERR_TIMEOUT, or negative on failure.
int plat_wait(int timeout_ms);

// plat_dispatch: calls the procedure of the message's window.
// Returns the procedure's result; 0 when the window is not one of this
// process (thread messages, destroyed windows).
int32_t plat_dispatch(const plat_msg *m);

// plat_timer_set: starts (or restarts) timer id on a window of this process.
//   win, id    in: the timer's key
//   period_ms  in: period, at least 1
// Returns PLAT_OK, PLAT_ERR_NOTFOUND (not our window) or PLAT_ERR_ARG.
// A due timer yields one WM_TIMER {win, WM_TIMER, id, 0} at a time.
int plat_timer_set(plat_hwnd win, uint32_t id, uint32_t period_ms);

// plat_timer_kill: stops a timer. Returns PLAT_OK or PLAT_ERR_NOTFOUND.
int plat_timer_kill(plat_hwnd win, uint32_t id);
