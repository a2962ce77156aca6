// fuzz_dispatch.cpp: requests as the server reads them, in-process: the
// input's first two bytes are a procedure number (low byte first; taken
// modulo 520 so the program's numbers and the gaps between them come up),
// the rest the request, handed to svc_dispatch 4096 bytes at a time
// whenever the decoder asks for the next block. Replies go to this
// process's own queue and are dropped; every block and argument must be
// freed after each call. Server file tokens open one file in the fuzz
// run's own directory, whatever name the request gives.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/mapping.h"
#include "platform/msgwin.h"
#include "platform/status.h"
#include "api_token.h"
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
std::string g_token_file;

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

void set_up_once() {
  std::string run = "/tmp/fuzz-dispatch-" + std::to_string(getpid());
  mkdir(run.c_str(), 0700);
  setenv("KREL_RUNDIR", run.c_str(), 1);
  std::string name = "fuzz-dispatch-" + std::to_string(getpid());
  if (plat_map_create(name.c_str(), SHM_BLOCK_SIZE, &g_map) != PLAT_OK)
    std::abort();
  void *v = nullptr;
  if (plat_map_view(g_map, &v) != PLAT_OK)
    std::abort();
  g_view = static_cast<uint8_t *>(v);
  g_t.map = g_map;
  g_t.version = api_version_word(api_version_string, nullptr);
  g_t.client = 0;  // replies are thread messages to this process
  shm_stream_init(&g_t.stream, g_map, SHM_BLOCK_SIZE, fuzz_chunk, nullptr);
  srv_options_reset();
  g_token_file = run + "/token";
  svc_api_set(PROC_TP_MAKE_TOKEN, fuzz_make_token);
  std::atexit([] {
    srv_tok_reset();
    std::remove(g_token_file.c_str());
    plat_map_unview(g_map, g_view);
    plat_map_close(g_map);
    rmdir(("/tmp/fuzz-dispatch-" + std::to_string(getpid())).c_str());
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2)
    return 0;
  if (g_map == 0)
    set_up_once();
  int32_t proc = (data[0] | data[1] << 8) % 520;
  // The engine stays unstarted: a started one makes the reply-first
  // operations wait on this process's queue, and start-ups that fail
  // part-way keep their pools until the process ends.
  if (proc == 1)
    return 0;
  g_feed = feed{data + 2, size - 2, 0, 0};
  size_t n = std::min<size_t>(SHM_BLOCK_SIZE, g_feed.size);
  std::memset(g_view, 0, SHM_BLOCK_SIZE);
  std::memcpy(g_view, g_feed.data, n);
  g_feed.at = n;
  svc_dispatch(proc, &g_t);
  if (svc_outputs_held() != 0)
    __builtin_trap();
  srv_tok_reset();
  plat_msg m;
  while (plat_peek(&m, 0, 0, 0, PLAT_PM_REMOVE) == 1) {
  }
  return 0;
}
