// srv_host.cpp: the host callbacks the server gives the engine.
//
//   Memory      srv_malloc, srv_calloc, srv_realloc, srv_free (a failed
//               allocation compacts and tries once more)
//   Compaction  srv_mem_compact, srv_mem_compact_request,
//               srv_mem_compact_check, srv_heap_dump, srv_heap_live,
//               srv_heap_report
//   Streams     srv_fread .. srv_errno, srv_fopen, srv_fclose
//   XDR         the big-endian memory stream (srv_xdrmem_create and its
//               operations) and the shims over libtirpc's filters
//   Install     srv_host_install
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/acq.h"
#include "api/hostio.h"
#include "api/hostxdr.h"
#include "core/host.h"
#include "server.h"
#include "api.h"
#include "api_ops.h"

// The address sanitizer's count of the bytes in use, when it is linked in.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace {

void *(*g_alloc)(size_t) = nullptr;  // tests inject a refusing one
int32_t g_compact_flag = 0;
int32_t g_compactions = 0;

void *run_alloc(size_t n) { return g_alloc != nullptr ? g_alloc(n) : std::malloc(n); }

}  // namespace

// ---- memory ------------------------------------------------------------------

void srv_host_set_allocator(void *(*alloc)(size_t)) {
  g_alloc = alloc;
  g_compactions = 0;
}

int32_t srv_compactions() { return g_compactions; }

void *srv_malloc(size_t size) {
  void *p = run_alloc(size);
  if (p == nullptr) {
    srv_mem_compact(size + 4096);
    p = run_alloc(size);
  }
  if (p == nullptr)
    srv_logf(1, "C_malloc %zu bytes failed!!\n", size);
  return p;
}

void *srv_calloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) {
    srv_logf(1, "C_calloc %zu nelements %zu elsize failed!!\n", count, size);
    return nullptr;
  }
  size_t total = count * size;
  void *p = run_alloc(total);
  if (p == nullptr) {
    srv_mem_compact(total + 4096);
    p = run_alloc(total);
  }
  if (p == nullptr) {
    srv_logf(1, "C_calloc %zu nelements %zu elsize failed!!\n", count, size);
    return nullptr;
  }
  std::memset(p, 0, total);
  return p;
}

void *srv_realloc(void *block, size_t size) {
  void *p = std::realloc(block, size);
  if (p == nullptr)
    srv_logf(1, "C_realloc %zu newsize failed!!\n", size);
  return p;
}

void srv_free(void *block) { std::free(block); }

// ---- compaction --------------------------------------------------------------

void srv_mem_compact(size_t size) {
  // Free pages go back to the system; there is no global memory to
  // compact beyond that, whatever the size asked for. After an operation
  // (size 0) the heap keeps up to the engine's memory maximum free: the
  // next page takes that memory again, and handing it back only to fault
  // it in anew cost more than recognising a small page.
  const size_t keep = size_t(api_startup_memory() > 0 ? api_startup_memory() : 0);
  if (size != 0 || mallinfo2().fordblks > keep)
    malloc_trim(0);
  g_compactions++;
  if (size == 0)
    srv_heap_report();
}

size_t srv_heap_live() {
  if (__sanitizer_get_current_allocated_bytes != nullptr)
    return __sanitizer_get_current_allocated_bytes();
  return mallinfo2().uordblks;
}

void srv_heap_report() {
  const char *path = std::getenv("KREL_HEAP_REPORT");
  if (path == nullptr || *path == 0)
    return;
  FILE *f = std::fopen(path, "w");
  if (f == nullptr)
    return;
  std::fprintf(f, "%zu\n", srv_heap_live());
  std::fclose(f);
}

void srv_mem_compact_request() { g_compact_flag = 1; }

void srv_mem_compact_check() {
  if (g_compact_flag) {
    srv_mem_compact(0);
    g_compact_flag = 0;
  }
}

int32_t srv_mem_compact_pending() { return g_compact_flag; }

void srv_heap_dump() {
  // The run-time heap cannot be walked block by block here: the report
  // gives its totals.
  struct mallinfo2 mi = mallinfo2();
  srv_log("OK - end of heap", 1);
  srv_logf(1, "%zu total heap used, %zu total heap free", mi.uordblks, mi.fordblks);
}

// ---- streams -----------------------------------------------------------------

namespace {

int32_t srv_fread(void *buffer, int32_t size, int32_t count, void *stream) {
  if (size <= 0 || count <= 0 || stream == nullptr)
    return 0;
  return static_cast<int32_t>(std::fread(buffer, size_t(size), size_t(count), static_cast<FILE *>(stream)));
}
int32_t srv_fwrite(const void *buffer, int32_t size, int32_t count, void *stream) {
  if (size <= 0 || count <= 0 || stream == nullptr)
    return 0;
  return static_cast<int32_t>(std::fwrite(buffer, size_t(size), size_t(count), static_cast<FILE *>(stream)));
}
int32_t srv_fgetc(void *stream) {
  return stream == nullptr ? -1 : std::fgetc(static_cast<FILE *>(stream));
}
int32_t srv_feof(void *stream) { return stream != nullptr && std::feof(static_cast<FILE *>(stream)); }
int32_t srv_ferror(void *stream) {
  return stream != nullptr && std::ferror(static_cast<FILE *>(stream));
}
int32_t srv_read(int32_t handle, void *buffer, int32_t bytes) {
  if (bytes < 0)
    return -1;
  return static_cast<int32_t>(::read(handle, buffer, size_t(bytes)));
}
int32_t srv_write(int32_t handle, const void *buffer, int32_t bytes) {
  if (bytes < 0)
    return -1;
  return static_cast<int32_t>(::write(handle, buffer, size_t(bytes)));
}
int32_t srv_errno() { return errno; }

}  // namespace

// ---- the big-endian memory XDR stream ------------------------------------------

namespace {

struct srv_xdrmem {
  int32_t op;
  const XDR::xdr_ops *ops;
  uint32_t size;
  uint32_t pos;
  uint8_t *base;
  XDR xdr;  // x_private points back here
};
srv_xdrmem g_mem;

srv_xdrmem *mem_of(XDR *x) { return static_cast<srv_xdrmem *>(static_cast<void *>(x->x_private)); }

bool_t mem_getlong(XDR *x, long *lp) {
  srv_xdrmem *m = mem_of(x);
  if (uint64_t(m->pos) + 4 > m->size)
    return FALSE;
  const uint8_t *b = m->base + m->pos;
  uint32_t v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  *lp = static_cast<int32_t>(v);
  m->pos += 4;
  return TRUE;
}

bool_t mem_putlong(XDR *x, const long *lp) {
  srv_xdrmem *m = mem_of(x);
  if (uint64_t(m->pos) + 4 > m->size)
    return FALSE;
  uint32_t v = static_cast<uint32_t>(*lp);
  uint8_t *b = m->base + m->pos;
  b[0] = uint8_t(v >> 24);
  b[1] = uint8_t(v >> 16);
  b[2] = uint8_t(v >> 8);
  b[3] = uint8_t(v);
  m->pos += 4;
  return TRUE;
}

bool_t mem_getbytes(XDR *x, char *p, u_int n) {
  srv_xdrmem *m = mem_of(x);
  if (uint64_t(m->pos) + n > m->size)
    return FALSE;
  std::memcpy(p, m->base + m->pos, n);
  m->pos += n;
  return TRUE;
}

bool_t mem_putbytes(XDR *x, const char *p, u_int n) {
  srv_xdrmem *m = mem_of(x);
  if (uint64_t(m->pos) + n > m->size)
    return FALSE;
  std::memcpy(m->base + m->pos, p, n);
  m->pos += n;
  return TRUE;
}

u_int mem_getpos(XDR *x) { return mem_of(x)->pos; }
bool_t mem_setpos(XDR *, u_int) { return FALSE; }
int32_t *mem_inline(XDR *, u_int) { return nullptr; }
void mem_destroy(XDR *) {}
bool_t mem_control(XDR *, int, void *) { return FALSE; }

const XDR::xdr_ops kMemOps = {mem_getlong, mem_putlong, mem_getbytes, mem_putbytes, mem_getpos,
                              mem_setpos,  mem_inline,  mem_destroy,  mem_control};

}  // namespace

bool_t srv_xdrmem_create(XDR **place, char *buffer, uint32_t size, int32_t op) {
  g_mem = srv_xdrmem{};
  g_mem.op = op;
  g_mem.ops = &kMemOps;
  g_mem.size = buffer != nullptr ? size : 0;
  g_mem.base = reinterpret_cast<uint8_t *>(buffer);
  g_mem.xdr.x_op = op == SRV_XDR_ENCODE ? XDR_ENCODE : op == SRV_XDR_DECODE ? XDR_DECODE : XDR_FREE;
  g_mem.xdr.x_ops = const_cast<XDR::xdr_ops *>(&kMemOps);
  g_mem.xdr.x_private = reinterpret_cast<char *>(&g_mem);
  if (place != nullptr)
    *place = &g_mem.xdr;
  return TRUE;
}

void srv_xdr_destroy(XDR **place) {
  if (place == nullptr || *place == nullptr)
    return;
  XDR_DESTROY(*place);
  *place = nullptr;
}

uint32_t srv_xdr_getpos(XDR *x) { return XDR_GETPOS(x); }

// An int goes to xdr_int: it is 32 bits on the wire and here.
bool_t srv_xdr_int(XDR *x, int32_t *p) { return xdr_int(x, p); }
bool_t srv_xdr_u_int(XDR *x, uint32_t *p) { return xdr_u_int(x, p); }
bool_t srv_xdr_short(XDR *x, int16_t *p) { return xdr_short(x, p); }
bool_t srv_xdr_u_short(XDR *x, uint16_t *p) { return xdr_u_short(x, p); }
bool_t srv_xdr_u_char(XDR *x, uint8_t *p) { return xdr_u_char(x, p); }
bool_t srv_xdr_opaque(XDR *x, char *p, uint32_t n) { return xdr_opaque(x, p, n); }
bool_t srv_xdr_vector(XDR *x, char *array, uint32_t count, uint32_t size, xdrproc_t elem) {
  return xdr_vector(x, array, count, size, elem);
}

bool_t srv_xdr_string(XDR *x, char *s, uint32_t maxlen, char **out) {
  char *local = s;
  bool_t ok = xdr_string(x, &local, maxlen);
  if (out != nullptr)
    *out = local;  // what decoding into a null string allocated
  else if (s == nullptr && local != nullptr && x->x_op == XDR_DECODE)
    std::free(local);  // nobody to hand it to
  return ok;
}

// ---- the engine's XDR table -----------------------------------------------------

namespace {

int eng_xdr_create(XDR **place, void *buffer, uint32_t size, int op) {
  if (place == nullptr)
    return -1;
  *place = nullptr;
  if (buffer == nullptr || op < SRV_XDR_ENCODE || op > SRV_XDR_FREE)
    return -1;
  return srv_xdrmem_create(place, static_cast<char *>(buffer), size, op) ? 0 : -1;
}
bool_t eng_xdr_long(XDR *x, long *p) { return xdr_long(x, p); }
bool_t eng_xdr_u_long(XDR *x, unsigned long *p) { return xdr_u_long(x, p); }
bool_t eng_xdr_string(XDR *x, char **s, uint32_t maxlen) {
  return s != nullptr && srv_xdr_string(x, *s, maxlen, s);
}

const KDL_HOST_XDR kEngineXdr = {eng_xdr_create,   srv_xdr_getpos,  srv_xdr_destroy,
                                 srv_xdr_short,    srv_xdr_u_short, eng_xdr_long,
                                 eng_xdr_u_long,   srv_xdr_int,     srv_xdr_u_char,
                                 srv_xdr_vector,   srv_xdr_opaque,  eng_xdr_string};

}  // namespace

// ---- install -------------------------------------------------------------------

void srv_host_install() {
  static const KDL_HOST host = {srv_malloc, srv_free, api_interact};
  eng_host_set(&host);
  static const KDL_HOST_IO io = {srv_fread, srv_fwrite, srv_fgetc, srv_feof,
                                 srv_ferror, srv_read, srv_write, srv_errno};
  eng_hostio_set(&io);
  eng_scanner_set(srv_scanner_table());
  eng_hostxdr_set(&kEngineXdr);
}
