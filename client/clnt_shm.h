// clnt_shm.h: the client half of the shared-block transport (private).
//
//   Names and codes    block, message, server window, timer, reply codes
//   Handle             clnt_shm_create, the handle's operations
//   Process-wide       clnt_destroy, clnt_freeres, clnt_set_timeout,
//                      clnt_control4, clnt_set_app_window
//   Internals          clnt_server_find_or_start, clnt_shm_exchange,
//                      clnt_shm_resync, clnt_server_close
#pragma once

#include <cstdint>

#include "platform/msgwin.h"
#include "protocol/procs.h"
#include "shm_stream.h"

constexpr const char CLNT_SERVER_PROGRAM[] = "krelsvc";
// The installed server's directory, under the library's own.
constexpr const char CLNT_SERVER_SUBDIR[] = "krel/";
// The one-client flag: a lock in the run directory, shared by every
// process that loads the library; it frees itself when its holder dies.
constexpr const char CLNT_FLAG_NAME[] = "QelRpcClient";

enum : uint32_t { CLNT_TIMER_ID = 12256 };  // on the application's window

enum { CLNT_SERVER_EXIT_CODE = 667, CLNT_START_WAIT_MS = 10000,
       CLNT_CLOSE_WAIT_MS = 100, CLNT_REAP_WAIT_MS = 3000, CLNT_QELDEBUG_MAX = 39 };

// call_status values.
enum clnt_call_status : int32_t {
  CLNT_OK = 0,
  CLNT_TIMEDOUT = 5,
  CLNT_UNAVAILABLE = 8,
  CLNT_VERSION = 9,
  CLNT_ENDED = 12,
  CLNT_FAILED = 16,
};

// transport_state values.
enum clnt_transport_state : int32_t {
  TS_IN_STEP = 0,
  TS_UNAVAILABLE = 1,
  TS_TIMED_OUT = 2,   // a reply is still owed: resynchronise first
  TS_ENDED = 3,
  TS_UNEXPECTED = 4,
};

// Call time-out {seconds, milliseconds}; the second field counts
// milliseconds and is added to the first.
struct clnt_timeout {
  int32_t seconds;
  int32_t milliseconds;
};

struct clnt_shm_handle;

struct clnt_shm_ops {
  int32_t (*call)(clnt_shm_handle *h, int32_t proc, proc_filter argf, void *args,
                  proc_filter resf, void *res, clnt_timeout tmo);
  void *spare1;
  void *spare2;
  int (*freeres)(clnt_shm_handle *h, proc_filter resf, void *res);
  void (*destroy)(clnt_shm_handle *h);
  int (*control)(clnt_shm_handle *h, int code, void *data);
};

// Private record; fields 1 to 9 in their fixed order, then what the
// Linux transport adds.
struct clnt_shm_private {
  int32_t proc;             // procedure under way
  shm_stream *stream;       // 64-bit: pointer
  int32_t version;          // the client's version word
  plat_hwnd server;         // 0 when the server is known to be gone
  int32_t server_pid;
  plat_hwnd app;            // the application's window
  int32_t spare;
  uint32_t timeout_ms;      // 0: none
  int32_t state;            // clnt_transport_state
  // Linux additions.
  plat_handle map;          // the block
  plat_handle flag;         // the one-client lock
  uint32_t message;         // "QelRpcMes" (16 bits)
  uint32_t last_code;       // last reply code taken
  int32_t spawned_pid;      // the server we started, 0 when found running
  bool encoding;            // the request is being sent
  bool answered;            // the server replied before the request ended
};

struct clnt_shm_handle {
  void *auth;               // always null
  const clnt_shm_ops *ops;
  clnt_shm_private *priv;
};

// clnt_shm_create: finds or starts the server and makes the process's
// handle. The four arguments are accepted and not used.
// Returns the handle (owned; release with clnt_destroy), or null when the
// one-client flag is held, the application's window (clnt_set_app_window)
// is not a window of this process, memory or the block cannot be had, or
// no server window can be found or started.
clnt_shm_handle *clnt_shm_create(uint32_t host, uint32_t program, uint32_t version,
                                 const char *protocol);

// clnt_destroy: destroys the handle (null: the current handle), closing
// the server (WM_CLOSE, 100 ms, then termination) and clearing the flag.
void clnt_destroy(clnt_shm_handle *h);

// clnt_freeres: runs resf in free mode on res. Returns its result; 0 when
// there is no handle.
int clnt_freeres(clnt_shm_handle *h, proc_filter resf, void *res);

// clnt_set_timeout: stores the process-wide call time-out and sets it on
// the handle (null: the current handle, when there is one).
void clnt_set_timeout(clnt_shm_handle *h, int32_t seconds, int32_t milliseconds);

// clnt_control4: control code 4, which the handle ignores. Returns 0.
int clnt_control4(clnt_shm_handle *h, int32_t first, int32_t second);

// The process-wide time-out every stub passes to the call operation.
clnt_timeout clnt_get_timeout();

// The application's window the next handle will use (replies and the
// time-out timer go there).
void clnt_set_app_window(plat_hwnd app);

// The process's current handle, or null.
clnt_shm_handle *clnt_current_handle();

// The version word of the last reply other than 201.
int32_t clnt_reply_version();

// The call status for a transport state.
int32_t clnt_status_of_state(int32_t state);

// The client's version word (from the version string).
int32_t clnt_version_word();

// The exit code recorded for the last server this process terminated
// (667), 0 when none.
int32_t clnt_terminated_exit_code();
