// fuzz_dispatch.cpp: requests as the server reads them, in-process.
//
// The input's first two bytes (low byte first) choose the run. With the
// top bit clear they are a procedure number (taken modulo 520 so the
// program's numbers and the gaps between them come up) and the rest is
// its request, handed to svc_dispatch 4096 bytes at a time whenever the
// decoder asks for the next block; the engine stays unstarted.
//
// With the top bit set the run is a session: the engine is started, a
// document is open and an acquisition waits for its page (the low bits
// pick the start from kStarts). The rest is a run of requests, each two
// bytes of procedure number, two of length and the request's bytes. They
// reach the server through its pump, as a client's calls do: the
// acquisition's wait, the sweeps of preparation and recognition, and
// every other wait of the operations take them in turn; calls left at the
// end go in from the outer level. A sweep or wait while a call the
// client waits for runs gets nothing (the client is blocked). Once the
// requests run out, a wait gets the client's cancel; a wait that
// kCancels cancels do not end is a finding, as is a context stack that
// is not back on the document after a final cancel. Each session starts
// a fresh engine and ends it, so every input runs alone.
//
// Replies go to this process's own queue and are dropped; every block
// and argument must be freed after each call. Server file tokens open one
// file in the fuzz run's own directory, whatever name the request gives;
// the registry and driver search paths are the run directory's too.
// The engine's memory header comes before the system's.
#include "core/mem.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/mapping.h"
#include "platform/msgwin.h"
#include "platform/status.h"
#include "api.h"
#include "api_ops.h"
#include "api_token.h"
#include "core/host.h"
#include "core/values.h"
#include "api/engine.h"
#include "page/band.h"
#include "protocol/api_errors.h"
#include "protocol/records.h"
#include "server.h"

namespace {

struct feed {
  const uint8_t *data;
  size_t size;
  size_t at;
  int reply_blocks;
};

plat_handle g_map = 0;
uint8_t *g_view = nullptr;
svc_shm_transport g_t;
feed g_feed;
std::string g_run;
std::string g_token_file;
std::vector<uint8_t> g_page;  // a session's page

int32_t fuzz_make_token(void *a, void *) {
  return tp_make_token(static_cast<tp_make_token_args *>(a)->kind, g_token_file.c_str());
}

// The next block of the request; a reply's blocks are simply taken.
int fuzz_chunk(void *) {
  if (g_t.stream.op == SHM_ENCODE)
    return ++g_feed.reply_blocks > 64 ? -1 : 0;
  if (g_feed.at >= g_feed.size)
    return -1;
  size_t n = std::min<size_t>(SHM_BLOCK_SIZE, g_feed.size - g_feed.at);
  std::memset(g_t.stream.base, 0, SHM_BLOCK_SIZE);
  std::memcpy(g_t.stream.base, g_feed.data + g_feed.at, n);
  g_feed.at += n;
  return 0;
}

void drain_queue() {
  plat_msg m;
  while (plat_peek(&m, 0, 0, 0, PLAT_PM_REMOVE) == 1) {
  }
}

void set_up_once() {
  g_run = "/tmp/fuzz-dispatch-" + std::to_string(getpid());  // made and cleared per input
  setenv("KREL_RUNDIR", g_run.c_str(), 1);
  setenv("KREL_REG_HKCU", (g_run + "/hkcu").c_str(), 1);
  setenv("KREL_REG_HKLM", (g_run + "/hklm").c_str(), 1);
  setenv("KREL_DRIVER_PATH", g_run.c_str(), 1);
  unsetenv("KREL_PAGE_DUMP");
  std::string name = "fuzz-dispatch-" + std::to_string(getpid());
  if (plat_map_create(name.c_str(), SHM_BLOCK_SIZE, &g_map) != PLAT_OK)
    std::abort();
  void *v = nullptr;
  if (plat_map_view(g_map, &v) != PLAT_OK)
    std::abort();
  g_view = static_cast<uint8_t *>(v);
  // The block is this process's alone: its name goes at once, so a run
  // that ends without its exit handlers leaves nothing behind.
  plat_map_unlink(name.c_str());
  g_t.map = g_map;
  g_t.version = api_version_word(api_version_string, nullptr);
  g_t.client = 0;  // replies are thread messages to this process
  shm_stream_init(&g_t.stream, g_map, SHM_BLOCK_SIZE, fuzz_chunk, nullptr);
  srv_options_reset();
  g_token_file = g_run + "/token";
  svc_api_set(PROC_TP_MAKE_TOKEN, fuzz_make_token);
  std::atexit([] {
    srv_tok_reset();
    plat_map_unview(g_map, g_view);
    plat_map_close(g_map);
  });
}

// Hands one request to the dispatcher as the client's block holds it.
void dispatch(int32_t proc, const uint8_t *data, size_t size) {
  g_feed = feed{data, size, 0, 0};
  size_t n = std::min<size_t>(SHM_BLOCK_SIZE, size);
  std::memset(g_view, 0, SHM_BLOCK_SIZE);
  if (n > 0)
    std::memcpy(g_view, data, n);
  g_feed.at = n;
  svc_dispatch(proc, &g_t);
}

// ---- sessions ----------------------------------------------------------------

constexpr int32_t kHeapKb = 8192;
constexpr int kCancels = 4;
constexpr int kPageW = 64, kPageH = 64, kPageBpr = 8;

struct request {
  int32_t proc;
  std::vector<uint8_t> bytes;
};

// A request encoded by the procedure's own argument filter (it fits one
// block).
template <class A>
request encoded(int32_t proc, A *args) {
  request r{proc, {}};
  if (shm_stream_begin(&g_t.stream, SHM_ENCODE) != 0 ||
      !proc_find(proc)->args_filter(&g_t.stream.xdr, args))
    std::abort();
  r.bytes.assign(g_view, g_view + g_t.stream.pos);
  return r;
}

request noargs(int32_t proc) { return request{proc, std::vector<uint8_t>(4, 0)}; }

request send_page(size_t from, size_t to, int32_t last) {
  tp_send_data_args a{};
  ulong_t length = ulong_t(to - from);
  long_t control = last;
  a.data_kind = 1;
  a.length = &length;
  a.data = reinterpret_cast<char *>(g_page.data() + from);
  a.control = &control;
  return encoded(PROC_TP_SEND_DATA, &a);
}

// The acquisition a session starts from, and the calls the client makes
// before the input's own.
enum start_kind { START_RAW, START_RAW_HALF, START_RAW_WHOLE, START_TAGGED };
const uint32_t kSettings[8] = {0, 0x8, 0x1, 0x200, 0x400, 0x2000, 0x4000, 0x100000};

struct session {
  std::vector<request> prelude;
  size_t prelude_at = 0;
  const uint8_t *data = nullptr;  // the input's requests
  size_t size = 0, at = 0;
  int cancels = 0;
  int client_waits = 0;  // calls under way that the client waits for
  bool active = false;
};
session g_s;

// The next request of the run, if any.
bool next_request(request *r) {
  if (g_s.prelude_at < g_s.prelude.size()) {
    *r = g_s.prelude[g_s.prelude_at++];
    return true;
  }
  if (g_s.size - g_s.at < 4)
    return false;
  const uint8_t *p = g_s.data + g_s.at;
  r->proc = (p[0] | p[1] << 8) % 520;
  size_t n = std::min<size_t>(p[2] | p[3] << 8, g_s.size - g_s.at - 4);
  r->bytes.assign(p + 4, p + 4 + n);
  g_s.at += 4 + n;
  return true;
}

void serve(const request &r) {
  // A client that starts the engine again is left out (its failed
  // start-ups keep their pools until the process ends).
  if (r.proc == PROC_TP_INITIALIZE)
    return;
  const proc_entry *e = proc_find(r.proc);
  const bool waits = e != nullptr && !e->early;
  if (waits)
    g_s.client_waits++;
  dispatch(r.proc, r.bytes.data(), r.bytes.size());
  if (waits)
    g_s.client_waits--;
}

// The pump's source of client calls.
int32_t session_source(int32_t wait) {
  if (g_s.client_waits > 0) {
    // The client waits for the reply of the call under way: nothing can
    // come, and a wait here would never end.
    if (wait)
      __builtin_trap();
    return 0;
  }
  request r;
  if (next_request(&r)) {
    serve(r);
    return 1;
  }
  if (!wait)
    return 0;
  if (++g_s.cancels > kCancels)
    __builtin_trap();  // a wait the client's cancel does not end
  serve(noargs(PROC_TP_CANCEL));
  return 1;
}

// The fatal wait is the client's to end by closing; here the host ends it
// at once so that the run goes on. Every other call is the server's own.
int fuzz_interact(int code) {
  if (code == C_INTERACT_FATAL_WAIT) {
    eng_status_set(STATUS_STATE, -int32_t(STATE_FATAL));
    return 0;
  }
  return api_interact(code);
}

void engine_start() {
  srv_host_install();
  static const KDL_HOST host = {srv_malloc, srv_free, fuzz_interact};
  eng_host_set(&host);
  eng_status_set(STATUS_STATE, 0);
  api_kept_reset();
  init_params p{kHeapKb, 0, 0, 0x8001, 1};
  if (tp_initialize(&p) != 0)
    std::abort();
}

void engine_stop() {
  api_state_reset();
  g_op = op_status{};
  context_reset(CTX_NONE);
  srv_tok_reset();
  sn_state_reset();
  prep_band_frames_free();
  // As the client ends: the document, then the engine. One that will not
  // end leaves records a later start-up would take for its own.
  if ((eng_status_get(STATUS_STATE) & STATE_SESSION) && D_EndSession() != 0)
    __builtin_trap();
  if ((eng_status_get(STATUS_STATE) & STATE_STARTED) && D_ShutdownKrel() != 0)
    __builtin_trap();
  mem_tempip_destroy();
  mem_destroy_all();
  eng_status_set(STATUS_STATE, 0);
  api_kept_reset();
  tp_disable_aen();
}

void run_session(uint16_t head, const uint8_t *data, size_t size) {
  engine_start();
  g_s = session{};
  g_s.data = data;
  g_s.size = size;
  const int kind = head & 3;
  const uint32_t setting = kSettings[(head >> 2) & 7];
  if (g_page.empty()) {
    g_page.assign(size_t(kPageBpr) * kPageH, 0);
    for (int y = 0; y < kPageH; y++)
      for (int x = (y / 8) % 2; x < kPageBpr; x += 2)
        g_page[size_t(y) * kPageBpr + size_t(x)] = uint8_t(0xF0 >> (y % 4));
  }
  if (tp_start_document(1, "fuzz") != 0)
    std::abort();
  if (kind == START_RAW_HALF || kind == START_RAW_WHOLE) {
    g_s.prelude.push_back(noargs(PROC_ASYNC_RECOG_ENABLE));
    g_s.prelude.push_back(noargs(PROC_ASYNC_TEXTOUT_ENABLE));
    g_s.prelude.push_back(noargs(PROC_API_GET_STATUS));
    const size_t half = g_page.size() / 2;
    g_s.prelude.push_back(send_page(0, half, 0));
    if (kind == START_RAW_WHOLE)
      g_s.prelude.push_back(send_page(half, g_page.size(), 1));
  }
  acq_params header{};
  header.x_res = header.y_res = 300;
  header.width = kPageW;
  header.height = kPageH;
  header.bytes_per_row = kPageBpr;
  header.rows_per_strip = kPageH;
  header.bits_per_sample = 1;
  ulong_t prep = setting;
  async_imgacq_lp_args acq{};
  acq.source_kind = 1;
  acq.compression = kind == START_TAGGED ? 78 : 6;
  acq.params = kind == START_TAGGED ? nullptr : &header;
  acq.block_size = 100;
  acq.preprocessing = &prep;
  acq.mode = 0;
  const request start = encoded(PROC_ASYNC_IMGACQ_LP, &acq);
  srv_pump_source_set(session_source);
  serve(start);
  // What the operations did not take goes in from the outer level.
  request r;
  while (next_request(&r))
    serve(r);
  srv_pump_source_set(nullptr);
  // The client's cancel winds up whatever is open and leaves the
  // document (or nothing, after the client's own end) on the stack.
  tp_cancel();
  if (svc_outputs_held() != 0)
    __builtin_trap();
  const int32_t top = context_top(nullptr);
  if (context_depth() > 1 || (top != CTX_DOCUMENT && top != CTX_NONE) ||
      api_cancel_requested() != 0)
    __builtin_trap();
  engine_stop();
  drain_queue();
}

// The token's file and the run directory go after each input (a run can
// end without its exit handlers).
void clear_run_directory() {
  std::remove(g_token_file.c_str());
  rmdir(g_run.c_str());
}

void run_input(const uint8_t *data, size_t size) {
  const uint16_t head = uint16_t(data[0] | data[1] << 8);
  if (head & 0x8000) {
    run_session(head, data + 2, size - 2);
    return;
  }
  int32_t proc = head % 520;
  // The engine stays unstarted here (sessions start their own); start-ups
  // that fail part-way keep their pools until the process ends.
  if (proc == PROC_TP_INITIALIZE)
    return;
  dispatch(proc, data + 2, size - 2);
  if (svc_outputs_held() != 0)
    __builtin_trap();
  srv_tok_reset();
  drain_queue();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2)
    return 0;
  if (g_map == 0)
    set_up_once();
  mkdir(g_run.c_str(), 0700);
  run_input(data, size);
  clear_run_directory();
  return 0;
}
