// fuzz_pcx.cpp: PCX and DCX files in memory through their page readers
// (every page of a DCX table) and probes.
#include <cstdint>
#include <vector>

#include "fuzz_img_token.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  session_record s{};
  for (int dcx = 0; dcx < 2; dcx++) {
    mem_file f(std::vector<uint8_t>(data, data + size));
    int32_t n;
    io_token *t = fuzz_token(&f, &n);
    pcx_probe(t);
    dcx_probe(t);
    for (int page = 0; page < 1000; page++) {
      acq_params p{};
      int32_t kind = 0;
      int32_t rc = dcx ? dcx_src_open(&s, &p, t, &kind) : pcx_src_open(&s, &p, t, &kind);
      if (rc != 0 && s.api_error == 687)
        break;
    }
    fuzz_drop(n);
  }
  return 0;
}
