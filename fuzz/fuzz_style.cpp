// fuzz_style: arbitrary bytes through D_LoadStyle into a cleared style
// model, then a mode-4 write of what was read, drained; the model is
// cleared again and the format pool must then be empty.
#include <cstddef>
#include <cstdint>

#include "api/iop.h"
#include "core/bytebuf.h"
#include "core/host.h"
#include "core/mem.h"
#include "core/values.h"
#include "format/format.h"
#include "output/style.h"
#include "output/text_out.h"
#include "page/region.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The fatal wait ends at once and the reading goes on.
int interact(int code) {
  if (code == C_INTERACT_FATAL_WAIT) eng_status_set(STATUS_STATE, -int32_t(STATE_FATAL));
  return 0;
}
void* host_malloc(size_t n) { return __builtin_malloc(n); }
void host_free(void* p) { __builtin_free(p); }

bool started = false;
void start() {
  static const KDL_HOST host = {host_malloc, host_free, interact};
  eng_host_set(&host);
  check(mem_init(1 << 30, 1 << 20) == 0);
  check(eng_status_init() == 0);
  check(eng_values_reset() == 0);
  check(region_init() == 0);
  out_format_hooks_install();
  check(fa_startup() == 0);
  started = true;
}

int live(int pool) {
  static int n;
  n = 0;
  mem_pool_for_each(pool, [](void*) { ++n; });
  return n;
}

void clear() {
  style_model_clear();
  fa_font_table_reset();
  fa_state_reset(&doc_info);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!started) start();
  eng_status_set(STATUS_STATE, int32_t(STATE_SESSION));
  clear();
  KDL_BYTEBUF in;
  BytebufInit(&in, const_cast<uint8_t*>(data), int32_t(size > 1 << 20 ? 1 << 20 : size),
              int32_t(size > 1 << 20 ? 1 << 20 : size));
  KDL_IOP iop;
  SetIop(&iop, &in, IOP_KIND_BYTEBUF);
  eng_status_set(STATUS_STATE, int32_t(STATE_SESSION));
  D_LoadStyle(&iop);
  eng_status_set(STATUS_STATE, int32_t(STATE_SESSION));
  D_GetFAOutput(2);
  uint8_t block[4096];
  KDL_BYTEBUF out;
  KDL_IOP oiop;
  for (int round = 0; round < 100000; round++) {
    BytebufInit(&out, block, sizeof block, 0);
    SetIop(&oiop, &out, IOP_KIND_BYTEBUF);
    eng_status_set(STATUS_STATE, int32_t(STATE_SESSION));
    if (D_GetFAData(&oiop) <= 0) break;
  }
  out_fa_output_reset(-1);
  clear();
  check(live(fa_pool_misc()) == 0);
  return 0;
}
