// svc_shm.cpp: the server side of the shared-block transport.
//
//   Open       svc_shm_open
//   Passes     svc_shm_getargs, svc_shm_freeargs, svc_shm_sendreply,
//              svc_send_error_reply
//   Handshake  svc_shm_chunk_wait
//   Request    srv_on_rpc_message, svc_dispatch
//   Outputs    svc_alloc_output, svc_keep_output, svc_free_outputs
//   Notify     svc_set_aen_message, tp_enable_aen, tp_disable_aen,
//              api_send_aen
//
// The first pass maps a view of the block (the stream's begin); later
// passes reuse it. Units travel in host byte order.
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/status.h"
#include "protocol/api_errors.h"
#include "server.h"

svc_shm_transport *g_svc = nullptr;

namespace {

uint32_t g_message = 0;
void *g_outputs[SVC_OUTPUT_MAX];
int32_t g_output_count = 0;
bool g_aen = false;
int32_t g_aen_message = 0;
int32_t g_sweep_interval = 4;

void ack_failed() { srv_debug_output("\r\nServer Ack Failed!!\r\n"); }

bool post_client(svc_shm_transport *t, uint32_t code) {
  if (plat_post(t->client, g_message, code, static_cast<uint32_t>(t->version)) != PLAT_OK) {
    ack_failed();
    return false;
  }
  return true;
}

// Runs one pass of a filter over the block's view.
bool run_pass(svc_shm_transport *t, shm_op op, proc_filter f, void *record) {
  if (shm_stream_begin(&t->stream, op) != 0)
    return false;
  t->chunk_failed = false;
  return f(&t->stream.xdr, record) != 0;
}

}  // namespace

// ---- open --------------------------------------------------------------------

svc_shm_transport *svc_shm_open() {
  static svc_shm_transport transport;
  plat_handle map = 0;
  if (plat_map_open(shm_block_name(), &map) != PLAT_OK)
    return nullptr;
  shm_stream_end(&transport.stream);  // the view of an earlier block
  transport = svc_shm_transport{};
  transport.map = map;
  transport.version = api_version_word(api_version_string, nullptr);
  shm_stream_init(&transport.stream, map, SHM_BLOCK_SIZE, svc_shm_chunk_wait, &transport);
  g_message = plat_register_message(SHM_MESSAGE_NAME) & 0xFFFFu;
  return &transport;
}

// ---- passes ------------------------------------------------------------------

bool svc_shm_getargs(svc_shm_transport *t, proc_filter f, void *area) {
  return run_pass(t, SHM_DECODE, f, area);
}

bool svc_shm_freeargs(svc_shm_transport *t, proc_filter f, void *area) {
  proc_xdr_free(f, area);
  (void)t;
  return true;
}

bool svc_shm_sendreply(svc_shm_transport *t, proc_filter f, void *record) {
  if (record == nullptr) {
    post_client(t, SHM_REPLY_DONE);
    return true;
  }
  // A record that does not encode is not posted as a reply: the caller
  // sends the error reply instead.
  if (!run_pass(t, SHM_ENCODE, f, record))
    return false;
  post_client(t, SHM_REPLY_DONE);
  return true;
}

void svc_send_error_reply(svc_shm_transport *t, const proc_entry *e) {
  if (t->chunk_failed && !plat_win_exists(t->client))
    return;  // nobody to answer
  void *res = std::calloc(1, e->res_size);
  if (res == nullptr) {
    post_client(t, SHM_REPLY_DONE);
    return;
  }
  if (e->res_has_error) {
    auto *r = static_cast<api_result *>(res);
    r->return_value = -1;
    r->api_error = API_ERR_GENERAL;
  } else {
    *static_cast<int32_t *>(res) = -1;
  }
  run_pass(t, SHM_ENCODE, e->res_filter, res);  // a record without outputs
  post_client(t, SHM_REPLY_DONE);
  std::free(res);
}

// ---- handshake ---------------------------------------------------------------

int svc_shm_chunk_wait(void *ctx) {
  auto *t = static_cast<svc_shm_transport *>(ctx);
  post_client(t, SHM_REPLY_CHUNK);
  using clock = std::chrono::steady_clock;
  const clock::time_point deadline = clock::now() + std::chrono::milliseconds(SVC_CHUNK_WAIT_MS);
  plat_hwnd self = srv_window();
  for (;;) {
    plat_msg m;
    int rc = plat_get_timed(&m, 0, 0, 0, SVC_CHUNK_SLICE_MS);
    if (rc == 0) {
      // The pass fails; the quit is asked for again so the loop ends.
      plat_post_quit(static_cast<int32_t>(m.wparam));
      t->chunk_failed = true;
      return -1;
    }
    if (rc == 1) {
      if (m.msg == g_message && (self == 0 || m.window == self))
        return 0;  // the client's next block; taken, not dispatched
      plat_dispatch(&m);
      continue;
    }
    // A client that is gone or does not go on ends the pass.
    if (!plat_win_exists(t->client) || clock::now() >= deadline) {
      t->chunk_failed = true;
      return -1;
    }
  }
}

// ---- request -----------------------------------------------------------------

void srv_on_rpc_message(plat_hwnd, uint32_t wparam, uint32_t lparam) {
  if (g_svc == nullptr) {
    g_svc = svc_shm_open();
    if (g_svc == nullptr) {
      srv_log("Cannot open the transport block", 1);
      return;
    }
  }
  g_svc->client = wparam;
  int32_t proc = static_cast<int16_t>(lparam & 0xFFFFu);
  svc_dispatch(proc, g_svc);
}

void svc_dispatch(int32_t proc, svc_shm_transport *t) {
  if (proc == PROC_NULL) {
    svc_shm_sendreply(t, nullptr, nullptr);
    return;
  }
  const proc_entry *e = proc_find(proc);
  const svc_row *row = svc_find_row(proc);
  if (e == nullptr || row == nullptr)
    return;  // not a procedure of the program: no reply
  // Every call decodes into its own area: a call served from the pump
  // leaves the arguments of the call under way alone.
  void *area = std::calloc(1, proc_args_max);
  if (area == nullptr) {
    svc_send_error_reply(t, e);
    return;
  }
  if (!svc_shm_getargs(t, e->args_filter, area)) {
    srv_logf(1, "%d arguments do not decode", proc);
    svc_shm_freeargs(t, e->args_filter, area);
    std::free(area);
    svc_send_error_reply(t, e);
    return;
  }
  if (e->early) {
    svc_shm_sendreply(t, nullptr, nullptr);
    svc_stub(row, e, area);
  } else {
    void *res = svc_stub(row, e, area);
    if (!svc_shm_sendreply(t, e->res_filter, res)) {
      srv_logf(1, "%d result does not encode", proc);
      svc_send_error_reply(t, e);
    }
  }
  svc_shm_freeargs(t, e->args_filter, area);
  std::free(area);
  svc_free_outputs();
  srv_mem_compact_check();
}

// ---- outputs -----------------------------------------------------------------

void *svc_alloc_output(size_t size, void (*keep)(void *block)) {
  void *b = std::calloc(1, size > 0 ? size : 1);
  if (b != nullptr && keep != nullptr)
    keep(b);
  return b;
}

void svc_keep_output(void *block) {
  if (g_output_count < SVC_OUTPUT_MAX)
    g_outputs[g_output_count++] = block;
  else
    srv_log("svc_keep_output: output list full", 1);
}

void svc_free_outputs() {
  for (int32_t i = 0; i < g_output_count; i++)
    std::free(g_outputs[i]);
  g_output_count = 0;
}

int32_t svc_outputs_held() { return g_output_count; }

bool svc_last_proc_is_status() { return srv_last_proc() == PROC_API_GET_STATUS; }

// ---- notification ------------------------------------------------------------

void svc_set_aen_message(int32_t message, int32_t interval) {
  g_aen_message = message;
  g_sweep_interval = interval < 1 ? 1 : interval;
}

int32_t svc_sweep_interval() { return g_sweep_interval; }

int32_t tp_enable_aen() {
  g_aen = true;
  return 0;
}

int32_t tp_disable_aen() {
  g_aen = false;
  return 0;
}

int32_t api_send_aen() {
  if (g_aen && g_svc != nullptr)
    plat_post(g_svc->client, static_cast<uint32_t>(g_aen_message), 0, 0);
  return 0;
}
