// fuzz_language: D_AddLanguage and D_RemoveLanguage on arbitrary bytes.
//
// Input: a language pack, read through a byte-buffer KDL_IOP. After the
// load, whatever bit it left is removed, and every byte of language data
// must be back in the pools.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/iop.h"
#include "core/bytebuf.h"
#include "core/host.h"
#include "core/mem.h"
#include "core/values.h"
#include "recog/lang.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool setup() {
  KDL_HOST_SCRIPT script{0, 0, 1};
  host_script_install(&script);
  check(mem_init(1 << 28, 51200) == 0);
  check(eng_status_init() == 0);
  check(eng_values_reset() == 0);
  check(cls_lang_pools_init() == 0);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = setup();
  (void)ready;
  std::vector<uint8_t> bytes(data, data + size);
  KDL_BYTEBUF buf;
  BytebufInit(&buf, bytes.data(), static_cast<int32_t>(bytes.size()), static_cast<int32_t>(bytes.size()));
  buf.end = 1;
  KDL_IOP iop;
  SetIop(&iop, &buf, IOP_KIND_BYTEBUF);
  const int32_t rc = D_AddLanguage(&iop);
  const uint32_t bits = static_cast<uint32_t>(eng_status_get(14));
  if (rc > 0) check(bits == static_cast<uint32_t>(rc) && cls_lang_ready() == bits);
  if (rc <= 0) check(cls_lang_ready() == 0);
  if (bits) check(D_RemoveLanguage(static_cast<int32_t>(bits)) == 0);
  check(eng_status_get(14) == 0);
  check(mem_count_live(MEM_CAT_LANGUAGE) == 0);
  return 0;
}
