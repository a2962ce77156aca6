// fuzz_platform.cpp: the platform layer's readers of stored and received
// bytes. The first byte picks the reader: 0 registry value file, 1 window
// entry file, 2 window datagram. What parses must survive a round trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plat_internal.h"
#include "platform/status.h"

// A reader that refuses the input ends the run normally. The aborts are for accepted input that
// does not come back the same after being written out. The two text readers are compared by parsed
// value, because their output may differ from the input text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const char *text = reinterpret_cast<const char *>(data + 1);
  size_t len = size - 1;
  switch (data[0] % 3) {
    case 0: {
      std::vector<reg_value> values;
      if (reg_parse_values(text, len, &values) != PLAT_OK) break;
      std::string again = reg_format_values(values);
      std::vector<reg_value> back;
      if (reg_parse_values(again.data(), again.size(), &back) != PLAT_OK) abort();
      if (back.size() != values.size()) abort();
      for (size_t i = 0; i < back.size(); i++)
        if (back[i].name != values[i].name || back[i].type != values[i].type ||
            back[i].data != values[i].data)
          abort();
      break;
    }
    case 1: {
      plat_win_entry e = {};
      if (!mw_entry_parse(text, len, &e)) break;
      // Both lengths are checked before the entry is formatted, so an overlong string is caught
      // here and not in the second parse.
      if (strlen(e.cls) > PLAT_CLASS_MAX || strlen(e.title) > PLAT_TITLE_MAX) abort();
      std::string again = mw_entry_format(&e);
      plat_win_entry back = {};
      if (!mw_entry_parse(again.data(), again.size(), &back)) abort();
      if (back.pid != e.pid || strcmp(back.cls, e.cls) != 0 || strcmp(back.title, e.title) != 0)
        abort();
      break;
    }
    default: {
      plat_msg m;
      // The expected value is taken from payload bytes 4 to 7, little-endian, so 01 02 00 00 gives
      // 0x201. The indexes are one higher because data[0] is the selector. Below 8 bytes, 1 is
      // passed instead.
      uint32_t expect = len >= 8 ? (static_cast<uint32_t>(data[5]) | data[6] << 8 |
                                    data[7] << 16 | static_cast<uint32_t>(data[8]) << 24)
                                 : 1;
      if (!mw_dgram_decode(data + 1, len, expect, &m)) break;
      uint8_t out[MW_DGRAM_SIZE];
      mw_dgram_encode(&m, out);
      if (memcmp(out, data + 1, MW_DGRAM_SIZE) != 0) abort();
      break;
    }
  }
  return 0;
}
