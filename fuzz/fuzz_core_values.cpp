// fuzz_core_values: item arrays as the host sends them, applied to and
// read from the value, status and memory option tables in any state.
//
// Input: bytes 0-3 the state word (little-endian, top bit dropped), then
// records of 8 bytes: call (0 D_SetValues, 1 D_InspectValues, 2 D_GetStatus,
// 3 D_SetMemValues, 4 D_InspectMemValues, 5 eng_status_set, 6 D_GetMemUsage),
// tag, value (4 bytes), length (2 bytes, signed). A string item's data is a
// heap block of exactly `length` bytes, as the host's contract has it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/host.h"
#include "core/mem.h"
#include "core/values.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  host_script_install(nullptr);
  eng_status_set(STATUS_STATE, 0);
  mem_init(4505600, 51200);
  eng_status_init();
  eng_values_reset();
  eng_status_set(STATUS_STATE, 0);
  const int32_t word = int32_t(le32(data) & 0x7FFFFFFF);
  if (word) eng_status_set(STATUS_STATE, word);
  for (size_t i = 4; i + 8 <= size; i += 8) {
    const uint8_t call = data[i] % 7;
    TAGOBJ item{data[i + 1], int32_t(le32(data + i + 2)), int16_t(data[i + 6] | data[i + 7] << 8),
                nullptr};
    const int32_t length = item.length;
    char* buf = nullptr;
    if (length > 0) {
      buf = static_cast<char*>(std::malloc(size_t(length)));
      std::memset(buf, 'a' + data[i + 2] % 26, size_t(length));
      item.data = buf;
    }
    int rc = 0;
    switch (call) {
      case 0: rc = D_SetValues(1, &item); break;
      case 1: rc = D_InspectValues(1, &item); break;
      case 2: rc = D_GetStatus(1, &item); break;
      case 3: rc = D_SetMemValues(1, &item); break;
      case 4: rc = D_InspectMemValues(1, &item); break;
      case 5: rc = eng_status_set(item.tag, item.value); break;
      case 6: {
        int32_t h, r, p;
        rc = D_GetMemUsage(&h, &r, &p);
        break;
      }
    }
    check(rc == KDL_OK || rc == KDL_ERR_NOITEM || rc == KDL_ERR_STATE || rc == KDL_ERR_BADARG);
    // Reads never report more bytes than the caller's buffer holds.
    check(item.length == length || (item.length >= 0 && item.length <= (length > 0 ? length : 0)));
    std::free(buf);
  }
  // Every string held is a NUL-terminated copy in engine memory.
  for (uint32_t tag = 31; tag <= 39; tag++) {
    const char* s = reinterpret_cast<const char*>(eng_value_get_ptr(tag));
    if (s) check(mem_is_valid(s) == 1);
  }
  eng_values_free();
  eng_status_free();
  mem_destroy_all();
  check(host_script_counts()->live == 0);
  eng_status_set(STATUS_STATE, 0);
  return 0;
}
