// fuzz_bmp.cpp: BMP files in memory through the page reader and probe.
#include <cstdint>
#include <vector>

#include "fuzz_img_token.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  session_record s{};
  mem_file f(std::vector<uint8_t>(data, data + size));
  int32_t n;
  io_token *t = fuzz_token(&f, &n);
  bmp_probe(t);
  for (int i = 0; i < 2; i++) {
    acq_params p{};
    int32_t kind = 0;
    bmp_src_open(&s, &p, t, &kind);
  }
  fuzz_drop(n);
  return 0;
}
