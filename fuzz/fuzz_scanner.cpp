// fuzz_scanner: a scanner acquisition in the server, in-process, from a
// driver whose every answer comes from the input: the page properties
// (G_scan_improps), the sizes the engine asks for again, the lines and
// bytes per line of each filled buffer, the readiness of a buffer and the
// error codes. The driver itself writes only inside the buffers it was
// given; what it claims about them may be anything.
//
// Input: a block-size byte, then the answers in the order the driver is
// asked (prescan; the properties; the engine's own inquiry; each buffer
// added; each delivery: readiness, bytes written, lines, bytes per line).
// Once the input runs out, sn_error answers -1 and the scan ends. A
// readiness byte of 0xFF cancels the scan as a client would.
#include "core/mem.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api.h"
#include "api/acq.h"
#include "api/engine.h"
#include "api_ops.h"
#include "server.h"
#include "sn_driver.h"

namespace {

struct script {
  const uint8_t *data;
  size_t size, at;
  bool out() const { return at >= size; }
  uint8_t u8() { return at < size ? data[at++] : 0; }
  int16_t i16() {
    uint16_t v = uint16_t(u8() | u8() << 8);
    return int16_t(v);
  }
  int32_t i32() { return int32_t(uint32_t(uint16_t(i16())) | uint32_t(uint16_t(i16())) << 16); }
  // A size: negative and zero values stay, large ones are folded to 2047.
  int16_t size16() {
    int16_t v = i16();
    return v > 2047 ? int16_t(v & 2047) : v;
  }
};

script g_in;

struct buffer {
  sn_scan_buffer *record;
  uint8_t *data;
  uint32_t capacity, filled;
};
std::vector<buffer> g_buffers;

int32_t f_init(uint32_t, uint32_t, sn_trace_fn trace) {
  if (trace != nullptr)
    trace("fuzz driver\n", 1);
  return 0;
}
int32_t f_open(int32_t) { return 0; }
int32_t f_void() { return 0; }
int32_t f_close() {
  g_buffers.clear();
  return 0;
}
int32_t f_addbuf(sn_scan_buffer *r) {
  uint32_t cap = 0;
  uint64_t addr = 0;
  std::memcpy(&cap, r->bytes + SN_BUF_CAPACITY, 4);
  std::memcpy(&addr, r->bytes + SN_BUF_ADDRESS, 8);
  g_buffers.push_back({r, reinterpret_cast<uint8_t *>(uintptr_t(addr)), cap, 0});
  return g_in.u8() & 1;
}
// A buffer is ready when the input says so; it then gets some bytes
// written (within what it holds) and line figures taken from the input.
int32_t f_scanned() {
  uint8_t ready = g_in.u8();
  if ((ready & 3) == 0)
    return 0;
  if (ready == 0xFF)
    tp_cancel();  // as the client's cancel arrives through C_interact
  for (buffer &b : g_buffers) {
    if (b.filled >= b.capacity)
      continue;
    uint32_t n = uint32_t(uint16_t(g_in.i16()));
    if (n > b.capacity - b.filled)
      n = b.capacity - b.filled;
    for (uint32_t i = 0; i < n; i++)
      b.data[b.filled + i] = uint8_t(i * 37 + b.filled);
    b.filled += n;
    int16_t lines = g_in.i16(), line_bytes = g_in.i16();
    std::memcpy(b.record->bytes + SN_BUF_LINES, &lines, 2);
    std::memcpy(b.record->bytes + SN_BUF_LINE_BYTES, &line_bytes, 2);
    return 1;
  }
  return ready >> 2;
}
int32_t f_delbuf() {
  if (!g_buffers.empty()) {
    g_buffers.pop_back();
    return 1;
  }
  return g_in.u8() & 1;  // a driver that keeps claiming buffers
}
int32_t f_inq(int32_t item, int32_t length, void *value) {
  int32_t answer = g_in.i32();
  auto *v = static_cast<uint8_t *>(value);
  if (v != nullptr && item == 38 && length >= 8) {
    int16_t area[4] = {g_in.i16(), g_in.i16(), g_in.size16(), g_in.size16()};
    std::memcpy(v, area, 8);
  } else if (v != nullptr && length > 0) {
    for (int32_t i = 0; i < length && i < 8; i++)
      v[i] = g_in.u8();
  }
  return answer;
}
int32_t f_config(int32_t, int32_t, int32_t, void *) { return g_in.u8(); }
int32_t f_get_config(int32_t item, uint32_t *option, void *value) {
  int32_t answer = g_in.i32();
  if (option != nullptr)
    *option = uint32_t(g_in.i32());
  if (value != nullptr && item == 15) {
    int16_t res[2] = {g_in.size16(), g_in.size16()};
    std::memcpy(value, res, 4);
  }
  return answer;
}
int32_t f_error(int32_t) {
  if (g_in.out())
    return -1;
  uint8_t b = g_in.u8();
  return b < 224 ? 0 : int32_t(int8_t(b));
}
int32_t f_prescan(int32_t) { return g_in.u8() < 240 ? 0 : 1; }

const sn_driver kDriver = {f_init,  f_open,   f_close, f_addbuf,     f_scanned, f_delbuf, f_void,
                           f_inq,   f_config, f_get_config, f_error, f_void,    f_prescan, f_void};

bool start() {
  srv_options_reset();
  srv_host_install();
  init_params p{0, 0, 0, 0x8001, 3};
  return tp_initialize(&p) == 0 && tp_start_document(1, "fuzz") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = start();
  if (!started || size < 1)
    return 0;
  g_in = script{data, size, 0};
  int32_t percent = g_in.u8() % 101;
  g_buffers.clear();
  if (sn_driver_attach(&kDriver) != 0)
    std::abort();
  ulong_t setting = 0;
  api_set_error(0, 0);
  g_op.op_failed = 0;
  g_op.op_error = g_op.op_engine_code = 0;
  g_op.op_cancel = 0;
  async_imgacq_lp(0, 6, nullptr, percent, &setting, 0);
  if (eng_status_get(1) & STATE_ACQUISITION)
    D_CancelAcquisition();
  sn_u_unload();
  return 0;
}
