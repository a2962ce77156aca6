// session.cpp: sessions, the status loop, cancelling and the recording of
// API errors.
//
//   Errors     map_engine_error, session_errno, clnt_last_error,
//              clnt_set_last_error, session_valid, is_server_unavailable,
//              krel_get_errno, ocrapi_get_verstr
//   Items      clnt_tag_has_data, clnt_clean_items
//   Sessions   krel_initialize, krel_destroy (session_close)
//   Status     krel_get_status (status_serve_request, status_serve_text),
//              krel_get_percent_recognized, krel_get_progress
//   Cancel     krel_cancel (cancel_request, cancel_wind_up)
#include "session.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "clnt_shm.h"
#include "clnt_wrappers.h"
#include "platform/msgwin.h"
#include "platform/status.h"
#include "protocol/api_errors.h"
#include "tok.h"

namespace {
int32_t g_last_error = 0;
int32_t g_cancel_budget = CLNT_CANCEL_ATTEMPTS;
// The window the library made for an application that gave none.
plat_hwnd g_own_window = 0;
}  // namespace

// ---- errors ------------------------------------------------------------------

bool session_valid(const session_record *s) {
  return s != nullptr && s != KREL_NO_SESSION;
}

int32_t map_engine_error(session_record *s, int32_t code) {
  int32_t e = api_error_translate(code);
  g_last_error = e;
  if (session_valid(s))
    s->api_error = e;
  return 0;
}

int32_t session_errno(const session_record *s) {
  int32_t e = session_valid(s) ? s->api_error : g_last_error;
  if (e == -130)
    return API_ERR_NOMEM;
  if (e < 0)
    return API_ERR_GENERAL;
  return e;
}

int32_t clnt_last_error() { return g_last_error; }
void clnt_set_last_error(int32_t e) { g_last_error = e; }

bool is_server_unavailable(int32_t error) { return error == API_ERR_NOSERVER; }

extern "C" KREL_API int32_t krel_get_errno(session_record *s) { return session_errno(s); }

extern "C" KREL_API const char *ocrapi_get_verstr(void) { return api_version_text; }

// ---- items -------------------------------------------------------------------

bool clnt_tag_has_data(int32_t family, int32_t tag) {
  switch (family) {
  case CLNT_ITEMS_VALUE:
    return (tag >= 17 && tag <= 25) || tag == CLNT_TAG_SCANNER_KEY;
  case CLNT_ITEMS_REGION:
    return tag >= 21 && tag <= 23;
  default:
    return false;
  }
}

void clnt_clean_items(int32_t family, int32_t count, value_item *items) {
  if (items == nullptr)
    return;
  for (int32_t i = 0; i < count; i++) {
    value_item &it = items[i];
    if (!clnt_tag_has_data(family, it.tag) && (it.length != 0 || it.data != nullptr)) {
      it.length = 0;
      it.data = nullptr;
    }
  }
}

// ---- sessions ----------------------------------------------------------------

namespace {

// Timer messages of the library's own window end nowhere: the transport
// reads its time-outs from the queue itself.
int32_t own_window_proc(plat_hwnd w, uint32_t msg, uint32_t wparam, uint32_t lparam) {
  return msg == WM_TIMER ? 0 : plat_def_proc(w, msg, wparam, lparam);
}

// An application without a window of its own (a program that uses only
// this library has no other way to make one) gets one of the library's:
// replies and the timer go there. 0 when it cannot be made.
plat_hwnd own_window() {
  if (g_own_window == 0 &&
      plat_win_create(CLNT_OWN_WINDOW_CLASS, "", own_window_proc, &g_own_window) != PLAT_OK)
    g_own_window = 0;
  return g_own_window;
}

void own_window_release() {
  if (g_own_window != 0)
    plat_win_destroy(g_own_window);
  g_own_window = 0;
}

// Ends the engine (3 s), destroys the handle (closing the server and
// freeing the one-client flag), frees the record and the library's own
// window.
void session_close(session_record *s) {
  clnt_set_timeout(s->handle, 3, 0);
  clnt_tp_destroy(s);  // its failure is ignored
  if (s->handle != nullptr)
    clnt_destroy(s->handle);
  s->handle = nullptr;
  std::free(s);
  own_window_release();
}

}  // namespace

extern "C" KREL_API session_record *krel_initialize(const krel_init_record *init) {
  if (init == nullptr) {
    map_engine_error(nullptr, API_ERR_BADARG);
    return KREL_NO_SESSION;
  }
  auto *s = static_cast<session_record *>(std::calloc(1, sizeof(session_record)));
  if (s == nullptr) {
    map_engine_error(nullptr, API_ERR_CLIENTMEM);
    return KREL_NO_SESSION;
  }
  clnt_set_app_window(init->app_window != 0 ? init->app_window : own_window());
  init_params params{};
  params.heap_kb = init->heap_kb;
  params.notify_message = init->notify_message;
  params.sweep_interval = init->sweep_interval;
  clnt_shm_handle *h = clnt_shm_create(static_cast<uint32_t>(init->handle_arg), KREL_PROGRAM,
                                       KREL_VERSION, nullptr);
  if (h == nullptr) {
    std::free(s);
    own_window_release();
    map_engine_error(nullptr, API_ERR_NOSERVER);
    return KREL_NO_SESSION;
  }
  s->handle = h;
  clnt_set_timeout(h, 30, 0);
  int32_t r = clnt_tp_initialize(s, &params);
  if (r >= 0) {
    clnt_set_timeout(h, static_cast<int32_t>(init->timeout & 0xFF), 0);
    return s;
  }
  // The start-up's error outlives the session: taken before the record is
  // freed and recorded globally only.
  int32_t code = r == -1 ? s->api_error : r;
  session_close(s);
  map_engine_error(nullptr, code);
  return KREL_NO_SESSION;
}

extern "C" KREL_API int32_t krel_destroy(session_record *s) {
  if (!session_valid(s))
    return -1;
  session_close(s);
  return 0;
}

// ---- status loop -------------------------------------------------------------

namespace {

// The result of a data call-back as the status loop returns it.
int32_t status_of_callback(int32_t r, status_block *b, bool failure_needs_state) {
  if (r == 0)
    return 1;
  if (r == 1)
    return 0;
  if (failure_needs_state)
    b->state = 3;
  b->request = 4;
  return -1;
}

// State 3: the server wants input, offers output, or waits for the host.
int32_t status_serve_request(session_record *s, status_block *b, int32_t kind) {
  switch (b->request) {
  case 0:
  case 1: {
    io_token *t = tok_find_bound(s, kind, b->request, b->region_ready);
    if (t == nullptr) {
      map_engine_error(s, b->request == 0 ? API_ERR_NOSOURCETOKEN : API_ERR_NOSINK);
      b->request = 4;
      return -1;
    }
    if (t->kind == KREL_TOKEN_VIEW || t->kind == KREL_TOKEN_APP_INPUT) {
      b->data_kind = tok_find_number(t);  // the application moves the data
      return -1;
    }
    return status_of_callback(t->data(s, b, t), b, false);
  }
  case 2:
  case 3:
  case 4:
  case 5:
    return -1;  // verifier, draw record, error: the application's turn
  default:
    map_engine_error(s, API_ERR_GENERAL);
    b->request = 4;
    return -1;
  }
}

// Page text waiting in the server: a file sink fetches a piece.
int32_t status_serve_text(session_record *s, status_block *b) {
  io_token *t = tok_find_bound(s, KREL_DATA_TEXT, 1, b->region_ready);
  if (t == nullptr)
    return 0;
  if (t->kind != KREL_TOKEN_FILE_CREATE && t->kind != KREL_TOKEN_FILE_APPEND)
    return 0;
  return status_of_callback(t->data(s, b, t), b, true);
}

}  // namespace

extern "C" KREL_API int32_t krel_get_status(session_record *s, status_block *b) {
  if (b == nullptr) {
    map_engine_error(s, API_ERR_CLIENTMEM);
    return -1;
  }
  if (clnt_api_get_status(s, b) < 0) {
    // A failed call may still have brought a block: word 2 names no token.
    b->state = 3;
    b->request = 4;
    b->data_kind = -1;
    return -1;
  }
  int32_t kind = b->data_kind;
  uint32_t percent = static_cast<uint32_t>(b->percent);
  if (session_valid(s))
    s->percent_recognized = static_cast<int32_t>(percent >> 16);
  b->percent = static_cast<long_t>(percent & 0xFFFF);
  b->data_kind = -1;
  if (b->state == 3)
    return status_serve_request(s, b, kind);
  if (b->text_bytes > 0)
    return status_serve_text(s, b);
  return 0;
}

extern "C" KREL_API int32_t krel_get_percent_recognized(session_record *s) {
  return session_valid(s) ? s->percent_recognized : -1;
}

extern "C" KREL_API int32_t krel_get_progress(session_record *s, draw_info *draw) {
  int32_t r = clnt_tp_getdraw(s, draw);
  if (r == -120) {  // no draw record waiting
    map_engine_error(s, 0);
    return 0;
  }
  if (r < 0) {
    if (r != -1)  // -1: the wrapper's own error stands
      map_engine_error(s, r);
    return -1;
  }
  return 0;
}

// ---- cancel ------------------------------------------------------------------

namespace {

// A failed call that timed out uses up one attempt; true while some remain.
bool cancel_retry(const session_record *s) {
  if (session_errno(s) != API_ERR_TIMEOUT || g_cancel_budget <= 0)
    return false;
  return --g_cancel_budget > 0;
}

bool cancel_request(session_record *s) {
  for (;;) {
    if (clnt_tp_cancel(s) >= 0) {
      g_cancel_budget = CLNT_CANCEL_ATTEMPTS;
      return true;
    }
    if (!cancel_retry(s))
      return false;
  }
}

// Polls until the server is idle or finished. A server that stays winding
// up is polled with growing pauses, for at most the call time-out (or the
// default limit when none is set), then given up with 703.
int32_t cancel_wind_up(session_record *s) {
  using clock = std::chrono::steady_clock;
  clnt_timeout tmo = clnt_get_timeout();
  int64_t limit_ms = int64_t(tmo.seconds) * 1000 + tmo.milliseconds;
  if (limit_ms <= 0)
    limit_ms = CLNT_CANCEL_DEFAULT_LIMIT_MS;
  const clock::time_point deadline = clock::now() + std::chrono::milliseconds(limit_ms);
  int32_t pause_ms = CLNT_CANCEL_FIRST_PAUSE_MS;
  for (;;) {
    status_block b{};
    if (clnt_api_get_status(s, &b) < 0) {
      if (cancel_retry(s))
        continue;
      return -1;
    }
    if (b.state == 0 || b.state == 1)
      return 0;
    if (b.state != 4) {
      map_engine_error(s, API_ERR_GENERAL);
      return -1;
    }
    clock::time_point now = clock::now();
    if (now >= deadline) {
      map_engine_error(s, API_ERR_TIMEOUT);
      return -1;
    }
    std::this_thread::sleep_for(
        std::min<clock::duration>(std::chrono::milliseconds(pause_ms), deadline - now));
    pause_ms = std::min(pause_ms * 2, static_cast<int32_t>(CLNT_CANCEL_MAX_PAUSE_MS));
  }
}

}  // namespace

int32_t clnt_cancel_budget() { return g_cancel_budget; }
void clnt_cancel_reset() { g_cancel_budget = CLNT_CANCEL_ATTEMPTS; }

extern "C" KREL_API int32_t krel_cancel(session_record *s) {
  if (!cancel_request(s))
    return -1;
  return cancel_wind_up(s);
}
