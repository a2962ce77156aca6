// shm_stream.cpp: the block stream and the counting stream.
//
//   Block stream     shm_stream_init, shm_stream_begin, shm_stream_end,
//                    shm_getunit, shm_putunit, shm_getbytes, shm_putbytes
//   Counting stream  shm_count_size
//   Names            shm_block_name
#include "shm_stream.h"

#include <cstdlib>
#include <cstring>

#include "platform/status.h"

namespace {

// Moves records through a fixed-size shared block by giving an XDR handle its own operation table,
// so ordinary XDR filters run on it unchanged. Units and byte runs are copied at pos; when the
// block is used up, the chunk callback runs and copying goes on at 0. A second table only adds up
// sizes, which gives a record's encoded length without a block. A stream must be initialised once
// and begun before each pass, since transfers fail while base is null.
shm_stream *stream_of(XDR *x) { return static_cast<shm_stream *>(static_cast<void *>(x->x_private)); }

// Hands the block over (or waits for the next) and restarts at 0.
bool shm_next_block(shm_stream *s) {
  // With no callback the stream is limited to one block. On failure pos and chunks stay as they
  // were.
  if (s->chunk == nullptr || s->chunk(s->chunk_ctx) != 0)
    return false;
  s->chunks++;
  s->pos = 0;
  return true;
}

bool_t shm_getunit(XDR *x, long *lp) {
  shm_stream *s = stream_of(x);
  if (s->base == nullptr)
    return FALSE;
  // With size 4096, a unit at 4092 still fits (4092 + 4 = 4096), while one at 4094 goes to the
  // next block whole.
  if (s->pos + 4 > s->size && !shm_next_block(s))
    return FALSE;
  int32_t v;
  // Copied with memcpy because pos need not be a multiple of 4 after a byte run. The signed 32-bit
  // value is then sign-extended where long is wider.
  std::memcpy(&v, s->base + s->pos, 4);
  s->pos += 4;
  *lp = v;
  return TRUE;
}

bool_t shm_putunit(XDR *x, const long *lp) {
  shm_stream *s = stream_of(x);
  if (s->base == nullptr)
    return FALSE;
  if (s->pos + 4 > s->size && !shm_next_block(s))
    return FALSE;
  // Only the low 32 bits of the long are stored, so a unit takes 4 bytes whatever the width of
  // long.
  int32_t v = static_cast<int32_t>(*lp);
  std::memcpy(s->base + s->pos, &v, 4);
  s->pos += 4;
  return TRUE;
}

// Moves n bytes block after block: into `to` when it is set, otherwise out
// of `from`.
bool_t shm_move(XDR *x, char *to, const char *from, u_int n) {
  shm_stream *s = stream_of(x);
  if (s->base == nullptr)
    return FALSE;
  for (;;) {
    // With size 4096, pos 4090 and n 20, room is 6: six bytes are copied, the exchange runs, and
    // the other 14 start at 0. A run that ends exactly at the block end returns without an
    // exchange; the next transfer that needs room runs it.
    u_int room = s->size - s->pos;
    u_int k = n < room ? n : room;
    if (to != nullptr) {
      std::memcpy(to, s->base + s->pos, k);
      to += k;
    } else {
      std::memcpy(s->base + s->pos, from, k);
      from += k;
    }
    s->pos += k;
    n -= k;
    if (n == 0)
      return TRUE;
    if (!shm_next_block(s))
      return FALSE;
  }
}

bool_t shm_getbytes(XDR *x, char *p, u_int n) { return shm_move(x, p, nullptr, n); }
bool_t shm_putbytes(XDR *x, const char *p, u_int n) { return shm_move(x, nullptr, p, n); }

u_int shm_getpos(XDR *x) { return stream_of(x)->pos; }
// Refused, since pos counts within the current block only and says nothing about blocks already
// exchanged.
bool_t shm_setpos(XDR *, u_int) { return FALSE; }
// Null is XDR's answer for no inline buffer, which makes filters fall back to the unit calls.
int32_t *shm_inline(XDR *, u_int) { return nullptr; }
void shm_destroy(XDR *x) { shm_stream_end(stream_of(x)); }
// Runs of units in place, up to the block end (XDRX_UNIT_RUN). No
// bytes-left answer: more chunks may follow, so only the caps bound what a
// decoded count may allocate.
bool_t shm_control(XDR *x, int request, void *info) {
  shm_stream *s = stream_of(x);
  if (request != XDRX_UNIT_RUN || info == nullptr || s->base == nullptr || s->pos > s->size)
    return FALSE;
  auto *run = static_cast<xdrx_unit_run *>(info);
  // Rounded down to whole units. With 2 bytes left, room is 0 and the run is granted with got 0,
  // without an exchange.
  u_int room = (s->size - s->pos) & ~3u;
  u_int want = run->want & ~3u;
  run->got = want < room ? want : room;
  run->units = s->base + s->pos;
  // The position moves before the caller has touched the units, so the caller must use all got
  // bytes at run->units.
  s->pos += run->got;
  return TRUE;
}

const XDR::xdr_ops shm_ops = {
    shm_getunit, shm_putunit, shm_getbytes, shm_putbytes, shm_getpos,
    shm_setpos,  shm_inline,  shm_destroy,  shm_control,
};

// Counting stream: every put succeeds and adds its size.
struct counter {
  // Must stay the first member: counter_of casts the XDR pointer straight to a counter pointer.
  XDR xdr;
  uint64_t n;
  uint8_t scratch[SHM_BLOCK_SIZE];  // where runs of units are written, unread
};
counter *counter_of(XDR *x) { return reinterpret_cast<counter *>(x); }
bool_t cnt_getunit(XDR *, long *) { return FALSE; }
bool_t cnt_putunit(XDR *x, const long *) {
  counter_of(x)->n += 4;
  return TRUE;
}
bool_t cnt_getbytes(XDR *, char *, u_int) { return FALSE; }
bool_t cnt_putbytes(XDR *x, const char *, u_int n) {
  counter_of(x)->n += n;
  return TRUE;
}
u_int cnt_getpos(XDR *x) { return static_cast<u_int>(counter_of(x)->n); }
bool_t cnt_setpos(XDR *, u_int) { return FALSE; }
int32_t *cnt_inline(XDR *, u_int) { return nullptr; }
void cnt_destroy(XDR *) {}
bool_t cnt_control(XDR *x, int request, void *info) {
  if (request != XDRX_UNIT_RUN || info == nullptr)
    return FALSE;
  counter *c = counter_of(x);
  auto *run = static_cast<xdrx_unit_run *>(info);
  u_int want = run->want & ~3u;
  // A run longer than the scratch is cut to 4096 bytes, and only the granted part is counted.
  run->got = want < sizeof c->scratch ? want : u_int(sizeof c->scratch);
  run->units = c->scratch;
  c->n += run->got;
  return TRUE;
}

const XDR::xdr_ops cnt_ops = {
    cnt_getunit, cnt_putunit, cnt_getbytes, cnt_putbytes, cnt_getpos,
    cnt_setpos,  cnt_inline,  cnt_destroy,  cnt_control,
};

}  // namespace

void shm_stream_init(shm_stream *s, plat_handle map, uint32_t size,
                     shm_chunk_fn chunk, void *ctx) {
  // A static initialiser, so both tables are registered once, on the first call.
  static const bool marked = xdrx_unit_stream_add(&shm_ops) && xdrx_unit_stream_add(&cnt_ops);
  (void)marked;
  std::memset(s, 0, sizeof *s);
  s->op = SHM_ENCODE;
  s->ops = &shm_ops;
  s->size = size;
  s->map = map;
  s->chunk = chunk;
  s->chunk_ctx = ctx;
  s->xdr.x_ops = &shm_ops;
  // The filters see only the XDR and find the stream through this pointer, so the structure must
  // not be copied or moved after this.
  s->xdr.x_private = reinterpret_cast<char *>(s);
}

int shm_stream_begin(shm_stream *s, shm_op op) {
  if (s->base == nullptr) {
    void *view = nullptr;
    if (plat_map_view(s->map, &view) != PLAT_OK)
      return -1;
    s->base = static_cast<uint8_t *>(view);
  }
  s->op = op;
  s->xdr.x_op = op == SHM_ENCODE ? XDR_ENCODE : op == SHM_DECODE ? XDR_DECODE : XDR_FREE;
  s->pos = 0;
  s->chunks = 0;
  if (op == SHM_ENCODE)
    std::memset(s->base, 0, s->size);
  return 0;
}

void shm_stream_end(shm_stream *s) {
  if (s->base != nullptr) {
    // Unmapped through the same handle, which must still be open. Clearing base makes the next
    // begin map a fresh view.
    plat_map_unview(s->map, s->base);
    s->base = nullptr;
  }
}

int64_t shm_count_size(proc_filter filter, void *record) {
  // Registered here too, because a size may be counted before a stream has been initialised.
  static const bool marked = xdrx_unit_stream_add(&cnt_ops);
  (void)marked;
  counter c;  // the scratch stays unset
  c.xdr = XDR{};
  c.n = 0;
  c.xdr.x_op = XDR_ENCODE;
  c.xdr.x_ops = &cnt_ops;
  if (!filter(&c.xdr, record))
    return -1;
  return static_cast<int64_t>(c.n);
}

const char *shm_block_name() {
  const char *env = std::getenv("KREL_RPC_BLOCK");
  // An empty variable counts as unset. The result may point into the environment, so changing the
  // variable can invalidate it.
  return env != nullptr && env[0] != '\0' ? env : SHM_BLOCK_NAME;
}
