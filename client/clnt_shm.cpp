// clnt_shm.cpp: the client half of the shared-block transport.
//
//   Process-wide state  current handle, time-out, reply version, flag
//   Server              clnt_server_find_or_start, clnt_server_close
//   Exchange            clnt_shm_exchange, clnt_shm_resync, clnt_shm_drain
//   Handle operations   clnt_shm_call, clnt_shm_freeres_op,
//                       clnt_shm_destroy_op, clnt_shm_control_op
//   Creation            clnt_shm_create
//   Process-wide calls  clnt_destroy, clnt_freeres, clnt_set_timeout,
//                       clnt_control4 and the accessors
#include "clnt_shm.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/mapping.h"
#include "platform/process.h"
#include "platform/status.h"
#include "protocol/api_errors.h"

namespace {

// ---- process-wide state -----------------------------------------------
clnt_shm_handle *g_current = nullptr;
clnt_timeout g_timeout = {0, 0};
int32_t g_reply_version = 0;
plat_hwnd g_app_window = 0;
// The server this process connected to, for closing it at unload.
plat_hwnd g_server_window = 0;
int32_t g_terminated_code = 0;

// Waits are taken in slices so that a server that dies during a call is
// noticed instead of waited for.
constexpr int kSliceMs = 100;

// ---- server ------------------------------------------------------------

// The program to start: $KREL_SERVER, else krelsvc beside this library
// (the build tree), else in the library's private directory krel/ beside
// it (an installed tree), else krelsvc on PATH. Both places are taken from
// where this library was loaded, so an installed tree can be moved.
std::string clnt_server_program() {
  const char *env = std::getenv("KREL_SERVER");
  if (env != nullptr && env[0] != '\0')
    return env;
  char buf[4096];
  int n = plat_module_path_of(reinterpret_cast<const void *>(&clnt_shm_create), buf, sizeof buf);
  if (n > 0) {
    std::string path(buf, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
      const std::string dir = path.substr(0, slash + 1);
      for (const char *sub : {"", CLNT_SERVER_SUBDIR}) {
        std::string candidate = dir + sub + CLNT_SERVER_PROGRAM;
        if (access(candidate.c_str(), X_OK) == 0)
          return candidate;
      }
    }
  }
  return CLNT_SERVER_PROGRAM;
}

// Finds the server window, or starts the server and waits for its window.
bool clnt_server_find_or_start(clnt_shm_private *p) {
  p->server = 0;
  p->spare = 0;
  plat_hwnd win = 0;
  if (plat_win_find(SHM_SERVER_CLASS, SHM_SERVER_TITLE, &win) == PLAT_OK && win != 0) {
    p->server = win;
    return true;
  }
  // Command line: the program, then QELDEBUG (at most 39 characters)
  // split on blanks.
  std::string program = clnt_server_program();
  std::vector<std::string> words;
  const char *dbg = std::getenv("QELDEBUG");
  if (dbg != nullptr) {
    char text[CLNT_QELDEBUG_MAX + 1];
    std::snprintf(text, sizeof text, "%s", dbg);
    std::string cur;
    for (const char *c = text; *c != '\0'; c++) {
      if (*c == ' ' || *c == '\t') {
        if (!cur.empty())
          words.push_back(cur);
        cur.clear();
      } else {
        cur += *c;
      }
    }
    if (!cur.empty())
      words.push_back(cur);
  }
  std::vector<const char *> argv;
  argv.push_back(program.c_str());
  for (const std::string &w : words)
    argv.push_back(w.c_str());
  argv.push_back(nullptr);
  int32_t pid = 0;
  if (plat_spawn(program.c_str(), argv.data(), &pid) != PLAT_OK)
    return false;
  p->server_pid = pid;
  p->spawned_pid = pid;
  // The started process is left running when it does not show its window.
  if (plat_proc_wait_window(pid, SHM_SERVER_CLASS, CLNT_START_WAIT_MS, &win) != PLAT_OK)
    return false;
  p->server = win;
  return win != 0;
}

// WM_CLOSE, up to 100 ms for the window to go, then termination.
void clnt_server_close(plat_hwnd server, int32_t spawned_pid) {
  if (server == 0) {
    // A server that died (its window forgotten) is still reaped, so no
    // dead child outlives the session.
    if (spawned_pid > 0)
      plat_proc_wait(spawned_pid, CLNT_REAP_WAIT_MS, nullptr);
    return;
  }
  plat_win_entry info{};
  bool known = plat_win_info(server, &info) == PLAT_OK;
  if (plat_post(server, WM_CLOSE, 0, 0) == PLAT_OK) {
    // A server we started is waited for to its end (the wait wakes with
    // it), which takes its window with it; reaped, it is done. Any other
    // is watched for its window to go.
    if (spawned_pid > 0) {
      if (plat_proc_wait(spawned_pid, CLNT_CLOSE_WAIT_MS, nullptr) == PLAT_OK)
        return;
    } else {
      for (int waited = 0; waited < CLNT_CLOSE_WAIT_MS * 2 && plat_win_exists(server); waited++)
        usleep(500);
    }
  }
  if (plat_win_exists(server) && known) {
    plat_proc_terminate(info.pid);
    g_terminated_code = CLNT_SERVER_EXIT_CODE;
  }
  // Reap a server we started: its window may go before the process has
  // ended; one that does not end in time is terminated, so no child is
  // left behind. One terminated above is reaped already, and its pid is
  // not killed again.
  if (spawned_pid > 0 &&
      plat_proc_wait(spawned_pid, CLNT_REAP_WAIT_MS, nullptr) == PLAT_ERR_TIMEOUT) {
    plat_proc_terminate(spawned_pid);
    plat_proc_wait(spawned_pid, CLNT_REAP_WAIT_MS, nullptr);
  }
}

// ---- exchange ----------------------------------------------------------

void clnt_forget(clnt_shm_private *p, int32_t state) {
  p->server = 0;
  p->state = state;
}

// Takes pending timer messages of the application's window: those of the
// transport's timer are dispatched, others dropped.
void clnt_drain_timers(clnt_shm_private *p) {
  plat_msg m;
  // Timer messages arise in this process: the sockets need not be read.
  while (plat_peek(&m, p->app, WM_TIMER, WM_TIMER, PLAT_PM_REMOVE | PLAT_PM_QUEUED) == 1)
    if (m.wparam == CLNT_TIMER_ID)
      plat_dispatch(&m);
}

uint32_t clnt_lparam(const clnt_shm_private *p) {
  return (static_cast<uint32_t>(p->map) & 0xFFFFu) << 16 |
         (static_cast<uint32_t>(p->proc) & 0xFFFFu);
}

// The monotonic clock in ns (the platform's timers run on it too).
int64_t clnt_now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// How long the next wait for the reply may take: a slice, and no longer
// than the transport's timer (due at `due` ns, 0 for none) needs.
int clnt_slice_ms(int64_t due) {
  if (due == 0)
    return kSliceMs;
  int64_t left = (due - clnt_now_ns() + 999999) / 1000000;
  return left <= 0 ? 0 : left < kSliceMs ? int(left) : kSliceMs;
}

// Starts timer 12256 with the call's time-out (after taking the pending
// timer messages); returns when it falls due, in ns (0: no time-out).
int64_t clnt_start_timer(clnt_shm_private *p) {
  clnt_drain_timers(p);
  if (p->timeout_ms == 0)
    return 0;
  plat_timer_set(p->app, CLNT_TIMER_ID, p->timeout_ms);
  return clnt_now_ns() + int64_t(p->timeout_ms) * 1000000;
}

// After a wait that brought no reply: 1 when timer 12256 has fired (taken;
// dispatched when `dispatch`), 0 otherwise (other timers of the window are
// dropped).
int clnt_timer_fired(clnt_shm_private *p, bool dispatch) {
  plat_msg m;
  // Timer messages are this process's own: the sockets, just read by the
  // wait, are not read again.
  while (plat_peek(&m, p->app, WM_TIMER, WM_TIMER, PLAT_PM_REMOVE | PLAT_PM_QUEUED) == 1) {
    if (m.wparam == CLNT_TIMER_ID) {
      if (dispatch)
        plat_dispatch(&m);
      return 1;
    }
  }
  return 0;
}

// Waits for the next "QelRpcMes" message of the application window, at
// most a slice. 1 taken; 0 none came (the timer may be due); -1 the
// server window has gone meanwhile (forgotten).
// The wait takes a reply that an earlier look saw and left queued, so a
// reply that lands between two looks is never left for the next slice.
int clnt_wait_reply(clnt_shm_private *p, int64_t due, plat_msg *m) {
  int ms = clnt_slice_ms(due);
  int rc = plat_get_timed(m, p->app, p->message, p->message, ms);
  if (rc == 1)
    return 1;
  if (rc == PLAT_ERR_TIMEOUT && ms == kSliceMs && !plat_win_exists(p->server)) {
    clnt_forget(p, TS_UNAVAILABLE);
    return -1;
  }
  return 0;
}

bool clnt_shm_resync(clnt_shm_private *p);

// Posts the request and waits for the server's answer.
bool clnt_shm_exchange(clnt_shm_private *p) {
  if (p->server == 0) {
    p->state = TS_UNAVAILABLE;
    return false;
  }
  // No probe first: a post to a window that is gone fails at once.
  if (p->state == TS_TIMED_OUT && !clnt_shm_resync(p))
    return false;
  if (plat_post(p->server, p->message, p->app, clnt_lparam(p)) != PLAT_OK) {
    clnt_forget(p, TS_UNAVAILABLE);
    return false;
  }
  // The timer runs when the call has a time-out: due is then when it falls.
  const int64_t due = p->timeout_ms > 0 ? clnt_start_timer(p) : 0;
  bool ok = false;
  for (;;) {
    plat_msg m;
    int got = clnt_wait_reply(p, due, &m);
    if (got == 1) {
      p->last_code = m.wparam;
      if (m.wparam == SHM_REPLY_ENDED) {
        clnt_forget(p, TS_ENDED);
      } else {
        p->state = TS_IN_STEP;
        g_reply_version = static_cast<int32_t>(m.lparam);
        ok = true;
      }
      break;
    }
    if (got < 0)
      break;
    if (due != 0 && clnt_timer_fired(p, false)) {
      p->state = TS_TIMED_OUT;
      break;
    }
  }
  if (due != 0)
    plat_timer_kill(p->app, CLNT_TIMER_ID);
  return ok;
}

// After a time-out: consume the abandoned call's late reply (answering
// every chunk handshake) before anything new is put in the block.
bool clnt_shm_resync(clnt_shm_private *p) {
  bool started = false;
  int64_t due = 0;
  bool ok = false;
  for (;;) {
    plat_msg m;
    // The first look does not wait; the timer starts when nothing is there.
    int got = started ? clnt_wait_reply(p, due, &m)
                      : plat_get_timed(&m, p->app, p->message, p->message, 0) == 1;
    if (got == 1) {
      p->last_code = m.wparam;
      if (m.wparam == SHM_REPLY_CHUNK) {
        if (plat_post(p->server, p->message, p->app, clnt_lparam(p)) != PLAT_OK) {
          clnt_forget(p, TS_UNAVAILABLE);
          break;
        }
        continue;
      }
      if (m.wparam == SHM_REPLY_ENDED) {
        clnt_forget(p, TS_ENDED);
      } else if (m.wparam == SHM_REPLY_DONE) {
        p->state = TS_IN_STEP;
        g_reply_version = static_cast<int32_t>(m.lparam);
        ok = true;
      } else {
        clnt_forget(p, TS_UNEXPECTED);
      }
      break;
    }
    if (got < 0)
      break;
    if (!started) {
      due = clnt_start_timer(p);
      started = true;
      continue;
    }
    if (p->timeout_ms > 0 && clnt_timer_fired(p, true)) {
      p->state = TS_TIMED_OUT;
      break;
    }
  }
  if (started && p->timeout_ms > 0)
    plat_timer_kill(p->app, CLNT_TIMER_ID);
  return ok;
}

// After a result that failed to decode: when the server still waits for
// the acknowledgement of a chunk, answer it and every further handshake
// until the reply's end, so the next call starts in step.
bool clnt_shm_drain(clnt_shm_private *p) {
  if (p->last_code != SHM_REPLY_CHUNK)
    return true;
  if (plat_post(p->server, p->message, p->app, clnt_lparam(p)) != PLAT_OK) {
    clnt_forget(p, TS_UNAVAILABLE);
    return false;
  }
  return clnt_shm_resync(p);
}

// The block stream's exchange at the block end.
// While the request is being sent, a 101 in place of the 102 means the
// server has answered already (it refused the record): sending stops and
// the answer is read, so both ends stay in step.
int clnt_chunk(void *ctx) {
  auto *p = static_cast<clnt_shm_private *>(ctx);
  if (!clnt_shm_exchange(p))
    return -1;
  if (p->encoding && p->last_code == SHM_REPLY_DONE) {
    p->answered = true;
    return -1;
  }
  return 0;
}

// ---- handle operations -------------------------------------------------

int32_t clnt_shm_call(clnt_shm_handle *h, int32_t proc, proc_filter argf, void *args,
                      proc_filter resf, void *res, clnt_timeout tmo) {
  clnt_shm_private *p = h->priv;
  g_current = h;
  int64_t ms = int64_t(tmo.seconds) * 1000 + tmo.milliseconds;
  p->timeout_ms = ms > 0 ? static_cast<uint32_t>(ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms) : 0;

  // Refuse a record that cannot be encoded before anything is posted.
  if (shm_count_size(argf, args) < 0)
    return CLNT_FAILED;
  // A server known gone, or one that may have gone while a reply was
  // owed, is found out before anything is encoded; in step, the post
  // itself finds out.
  if (p->server == 0 || (p->state != TS_IN_STEP && !plat_win_exists(p->server))) {
    clnt_forget(p, TS_UNAVAILABLE);
    return clnt_status_of_state(p->state);
  }
  // A late reply of a timed-out call could overwrite the block: consume it
  // before encoding this call's arguments.
  if (p->state == TS_TIMED_OUT && !clnt_shm_resync(p))
    return clnt_status_of_state(p->state);

  p->proc = proc;
  shm_stream *s = p->stream;
  if (shm_stream_begin(s, SHM_ENCODE) != 0)
    return CLNT_FAILED;
  p->encoding = true;
  p->answered = false;
  bool ok = argf(&s->xdr, args);
  p->encoding = false;
  if (!ok && !p->answered)  // a chunk exchange failed (the record itself was checked above)
    return p->state != TS_IN_STEP ? clnt_status_of_state(p->state) : CLNT_FAILED;
  if (!p->answered && !clnt_shm_exchange(p))
    return clnt_status_of_state(p->state);

  if (shm_stream_begin(s, SHM_DECODE) != 0)
    return CLNT_FAILED;
  ok = resf(&s->xdr, res);
  if (!ok) {
    if (p->state != TS_IN_STEP)
      return clnt_status_of_state(p->state);
    // The reply did not decode: keep in step, then report the failure.
    if (!clnt_shm_drain(p))
      return clnt_status_of_state(p->state);
    return CLNT_FAILED;
  }
  // A reply longer than its record: take the rest so the next call is in step.
  if (!clnt_shm_drain(p))
    return clnt_status_of_state(p->state);
  return g_reply_version != p->version ? CLNT_VERSION : CLNT_OK;
}

int clnt_shm_freeres_op(clnt_shm_handle *, proc_filter resf, void *res) {
  proc_xdr_free(resf, res);
  return 1;
}

void clnt_shm_destroy_op(clnt_shm_handle *h) {
  clnt_shm_private *p = h->priv;
  plat_hwnd server = p->server;
  int32_t spawned = p->spawned_pid;
  shm_stream_end(p->stream);
  plat_map_close(p->map);
  plat_handle flag = p->flag;
  if (g_current == h)
    g_current = nullptr;
  delete p->stream;
  delete p;
  delete h;
  clnt_server_close(server, spawned);
  g_server_window = 0;
  plat_lock_release(flag);
}

int clnt_shm_control_op(clnt_shm_handle *h, int code, void *data) {
  if (h == nullptr || code != 1 || data == nullptr)
    return 0;
  const clnt_timeout *t = static_cast<const clnt_timeout *>(data);
  int64_t ms = int64_t(t->seconds) * 1000 + t->milliseconds;
  h->priv->timeout_ms = ms > 0 ? static_cast<uint32_t>(ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms) : 0;
  return 1;
}

const clnt_shm_ops g_ops = {
    clnt_shm_call, nullptr, nullptr, clnt_shm_freeres_op, clnt_shm_destroy_op,
    clnt_shm_control_op,
};

// Process end or library unload: close the server this process connected
// to. Registered with atexit at the first connection, so it runs before
// the platform layer's own objects are destroyed (and, inside the shared
// library, when the library is unloaded).
void clnt_unload() {
  if (g_current != nullptr)
    clnt_shm_destroy_op(g_current);
}

}  // namespace

int32_t clnt_status_of_state(int32_t state) {
  switch (state) {
  case TS_IN_STEP: return CLNT_OK;
  case TS_UNAVAILABLE: return CLNT_UNAVAILABLE;
  case TS_TIMED_OUT: return CLNT_TIMEDOUT;
  case TS_ENDED: return CLNT_ENDED;
  default: return CLNT_FAILED;
  }
}

int32_t clnt_version_word() { return api_version_word(api_version_string, nullptr); }

clnt_shm_handle *clnt_shm_create(uint32_t, uint32_t, uint32_t, const char *) {
  plat_handle flag = 0;
  if (plat_lock_acquire(CLNT_FLAG_NAME, &flag) != PLAT_OK)
    return nullptr;
  // Replies and the time-out timer go to the application's window: without
  // a window of this process a call could never end.
  plat_win_entry app{};
  if (plat_win_info(g_app_window, &app) != PLAT_OK || app.pid != static_cast<int32_t>(getpid())) {
    plat_lock_release(flag);
    return nullptr;
  }
  clnt_shm_handle *h = new (std::nothrow) clnt_shm_handle{};
  clnt_shm_private *p = new (std::nothrow) clnt_shm_private{};
  shm_stream *s = new (std::nothrow) shm_stream{};
  plat_handle map = 0;
  if (h == nullptr || p == nullptr || s == nullptr ||
      plat_map_create(shm_block_name(), SHM_BLOCK_SIZE, &map) != PLAT_OK) {
    delete h;
    delete p;
    delete s;
    plat_lock_release(flag);
    return nullptr;
  }
  h->ops = &g_ops;
  h->priv = p;
  p->app = g_app_window;
  p->version = clnt_version_word();
  p->stream = s;
  p->map = map;
  p->flag = flag;
  shm_stream_init(s, map, SHM_BLOCK_SIZE, clnt_chunk, p);
  if (!clnt_server_find_or_start(p)) {
    plat_map_close(map);
    delete s;
    delete p;
    delete h;
    plat_lock_release(flag);
    return nullptr;
  }
  p->message = plat_register_message(SHM_MESSAGE_NAME) & 0xFFFFu;
  g_server_window = p->server;
  g_current = h;
  static bool unload_registered = false;
  if (!unload_registered)
    unload_registered = std::atexit(clnt_unload) == 0;
  return h;
}

void clnt_destroy(clnt_shm_handle *h) {
  if (h == nullptr)
    h = g_current;
  if (h != nullptr)
    h->ops->destroy(h);
}

int clnt_freeres(clnt_shm_handle *h, proc_filter resf, void *res) {
  if (h == nullptr)
    h = g_current;
  if (h == nullptr)
    return 0;
  return h->ops->freeres(h, resf, res);
}

void clnt_set_timeout(clnt_shm_handle *h, int32_t seconds, int32_t milliseconds) {
  g_timeout = {seconds, milliseconds};
  if (h == nullptr)
    h = g_current;
  if (h != nullptr)
    h->ops->control(h, 1, &g_timeout);
}

int clnt_control4(clnt_shm_handle *h, int32_t first, int32_t second) {
  if (h == nullptr)
    h = g_current;
  int32_t data[2] = {first, second};
  return h == nullptr ? 0 : h->ops->control(h, 4, data);
}

clnt_timeout clnt_get_timeout() { return g_timeout; }
void clnt_set_app_window(plat_hwnd app) { g_app_window = app; }
clnt_shm_handle *clnt_current_handle() { return g_current; }
int32_t clnt_reply_version() { return g_reply_version; }
int32_t clnt_terminated_exit_code() { return g_terminated_code; }
