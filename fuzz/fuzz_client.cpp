// fuzz_client.cpp: replies from the other process, as the client reads
// them: the input's first two bytes pick one of the 60 call wrappers, the
// rest is the reply, handed to the block stream 4096 bytes at a time
// (each further block when the decoder asks for one). The wrapper then
// copies the decoded outputs into caller buffers of fixed sizes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clnt_shm.h"
#include "platform/mapping.h"
#include "platform/status.h"
#include "shm_stream.h"
#include "wrapper_table.h"

namespace {

struct feed {
  shm_stream *s;
  const uint8_t *data;
  size_t size;
  size_t at;
};

// Copies the next block of the input into the view; fails at the end.
bool next_block(feed *f) {
  if (f->at >= f->size)
    return false;
  size_t n = f->size - f->at;
  if (n > SHM_BLOCK_SIZE)
    n = SHM_BLOCK_SIZE;
  std::memset(f->s->base, 0, SHM_BLOCK_SIZE);
  std::memcpy(f->s->base, f->data + f->at, n);
  f->at += n;
  return true;
}

int chunk(void *ctx) { return next_block(static_cast<feed *>(ctx)) ? 0 : -1; }

plat_handle g_map = 0;
feed g_feed;
shm_stream g_stream;

int32_t fake_call(clnt_shm_handle *, int32_t, proc_filter argf, void *args, proc_filter resf,
                  void *res, clnt_timeout) {
  if (shm_count_size(argf, args) < 0)
    return CLNT_FAILED;
  shm_stream_init(&g_stream, g_map, SHM_BLOCK_SIZE, chunk, &g_feed);
  if (shm_stream_begin(&g_stream, SHM_DECODE) != 0)
    return CLNT_FAILED;
  g_feed.s = &g_stream;
  bool ok = next_block(&g_feed) || g_feed.size == g_feed.at;
  ok = ok && resf(&g_stream.xdr, res);
  shm_stream_end(&g_stream);
  return ok ? CLNT_OK : CLNT_FAILED;
}

int fake_freeres(clnt_shm_handle *, proc_filter resf, void *res) {
  proc_xdr_free(resf, res);
  return 1;
}
void fake_destroy(clnt_shm_handle *) {}
int fake_control(clnt_shm_handle *, int, void *) { return 0; }

const clnt_shm_ops fake_ops = {fake_call, nullptr, nullptr, fake_freeres, fake_destroy,
                               fake_control};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2)
    return 0;
  if (g_map == 0) {
    std::string name = "fuzz-client-" + std::to_string(getpid());
    if (plat_map_create(name.c_str(), SHM_BLOCK_SIZE, &g_map) != PLAT_OK)
      return 0;
    std::atexit([] { plat_map_close(g_map); });  // removes the name again
  }
  const wrapper_row &row = wrapper_rows[(data[0] | data[1] << 8) % wrapper_row_count];
  g_feed = feed{nullptr, data + 2, size - 2, 0};
  clnt_shm_handle h{nullptr, &fake_ops, nullptr};
  session_record s{};
  s.handle = &h;
  std::memset(&g_wbuf, 0, sizeof g_wbuf);
  row.call(&s);
  // Nothing may land past what the row asked for (at most 64 bytes).
  for (size_t i = 64; i < sizeof g_wbuf.bytes; i++)
    if (g_wbuf.bytes[i] != 0)
      __builtin_trap();
  return 0;
}
