// fuzz_client_status.cpp: the status loop as the client runs it, over
// arbitrary status blocks and replies, in-process. The first input byte
// picks which tokens are bound (of every kind: file source, application
// input, scanner, file sink, view, server-side source, region sink), the
// second the region handle; the rest is a run of replies, each a 16-bit
// length and its bytes, handed to the block stream 4096 bytes at a time.
// Each remote call (the status read, then the call-backs' transfers)
// takes the next reply; krel_get_status runs until they are used up.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clnt_shm.h"
#include "platform/mapping.h"
#include "platform/status.h"
#include "session.h"
#include "shm_stream.h"
#include "tok.h"

namespace {

struct feed {
  shm_stream *s;
  const uint8_t *data;
  size_t size;
  size_t at;
};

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
shm_stream g_stream;
const uint8_t *g_in = nullptr;
size_t g_in_size = 0;
size_t g_in_at = 0;
std::string g_source, g_sink;

int32_t fake_call(clnt_shm_handle *, int32_t, proc_filter argf, void *args, proc_filter resf,
                  void *res, clnt_timeout) {
  if (shm_count_size(argf, args) < 0 || g_in_size - g_in_at < 2)
    return CLNT_FAILED;
  size_t n = g_in[g_in_at] | g_in[g_in_at + 1] << 8;
  g_in_at += 2;
  if (n > g_in_size - g_in_at)
    n = g_in_size - g_in_at;
  feed f{&g_stream, g_in + g_in_at, n, 0};
  g_in_at += n;
  shm_stream_init(&g_stream, g_map, SHM_BLOCK_SIZE, chunk, &f);
  if (shm_stream_begin(&g_stream, SHM_DECODE) != 0)
    return CLNT_FAILED;
  bool ok = next_block(&f) || n == 0;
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

void set_up_once() {
  std::string base = "/tmp/fuzz-status-" + std::to_string(getpid());
  std::string name = "fuzz-status-" + std::to_string(getpid());
  if (plat_map_create(name.c_str(), SHM_BLOCK_SIZE, &g_map) != PLAT_OK)
    std::abort();
  g_source = base + "-source";
  g_sink = base + "-sink";
  if (FILE *f = std::fopen(g_source.c_str(), "wb")) {
    for (int i = 0; i < 9000; i++)
      std::fputc(i & 0xFF, f);
    std::fclose(f);
  }
  std::atexit([] {
    plat_map_close(g_map);
    std::remove(g_source.c_str());
    std::remove(g_sink.c_str());
  });
}

// Binds token n for a data kind in session s.
void bind(session_record *s, int32_t n, int32_t binding) {
  io_token *t = tok_get(n);
  if (t == nullptr)
    return;
  t->binding = binding;
  t->owner = s;
}

// Makes the tokens the selector asks for; bit i set binds token kind i's row.
void make_tokens(session_record *s, uint8_t select, int32_t region) {
  const int32_t image = KREL_DATA_IMAGE, text = KREL_DATA_TEXT;
  if (select & 0x01) {
    int32_t n = krel_make_io_token(s, KREL_TOKEN_FILE_READ, g_source.c_str());
    if (n >= 0) {
      io_token *t = tok_get(n);
      t->buffer = static_cast<uint8_t *>(tok_alloc_mem(4096));
      t->piece_size = (select & 0x80) ? 4096 : 1000;
      bind(s, n, (select & 0x40) ? KREL_DATA_LEXICON : image);
    }
  }
  if (select & 0x02)
    bind(s, krel_make_io_token(s, KREL_TOKEN_APP_INPUT, nullptr), (select & 0x40) ? image : 10);
  if (select & 0x04)
    bind(s, krel_make_io_token(s, KREL_TOKEN_SCANNER, nullptr), image);
  if (select & 0x08) {
    int32_t n = krel_make_io_token(s, KREL_TOKEN_FILE_CREATE, g_sink.c_str());
    if (n >= 0) {
      io_token *t = tok_get(n);
      t->buffer = static_cast<uint8_t *>(tok_alloc_mem(8192));
      t->piece_size = (select & 0x80) ? 8192 : 1024;
      bind(s, n, text);
    }
  }
  if (select & 0x10)
    bind(s, krel_make_io_token(s, KREL_TOKEN_VIEW, nullptr), (select & 0x40) ? text : 5);
  if (select & 0x20) {
    // A region sink, and a server-side source (made without a call).
    int32_t n = krel_make_io_token(s, KREL_TOKEN_FILE_APPEND, g_sink.c_str());
    if (n >= 0) {
      io_token *t = tok_get(n);
      t->buffer = static_cast<uint8_t *>(tok_alloc_mem(4096));
      t->piece_size = 4096;
      t->extra = tok_alloc_mem(4);
      *static_cast<int32_t *>(t->extra) = region;
      t->release = tok_free_extra;
      bind(s, n, KREL_DATA_REGION);
    }
    int32_t m = tok_alloc();
    if (m >= 0) {
      io_token *t = tok_get(m);
      t->kind = KREL_TOKEN_SERVER_READ;
      t->stream = tok_default_stream();
      t->data = tok_no_data;
      t->page_reader = tok_no_page;
      t->release = tok_no_release;
      bind(s, m, KREL_DATA_TRAINING);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2)
    return 0;
  if (g_map == 0)
    set_up_once();
  clnt_shm_handle h{nullptr, &fake_ops, nullptr};
  session_record s{};
  s.handle = &h;
  make_tokens(&s, data[0], data[1] % 4);
  g_in = data + 2;
  g_in_size = size - 2;
  g_in_at = 0;
  for (int i = 0; i < 64 && g_in_at < g_in_size; i++) {
    status_block b{};
    krel_get_status(&s, &b);
    if (b.data_kind < -1 || b.data_kind >= TOK_SLOTS)
      __builtin_trap();  // only -1 or a token number comes back
  }
  tok_reset_table();
  return 0;
}
