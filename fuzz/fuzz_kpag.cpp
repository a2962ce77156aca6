// fuzz_kpag.cpp: tagged text in memory: the page scan, and every page
// opened through the tagged-text page reader.
#include <cstdint>
#include <vector>

#include "fuzz_img_token.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  session_record s{};
  mem_file f(std::vector<uint8_t>(data, data + size));
  int32_t n;
  io_token *t = fuzz_token(&f, &n);
  t->format = IMG_TAGGED_TEXT;
  for (int page = 0; page < 600; page++) {
    acq_params p{};
    int32_t kind = 0;
    if (kpag_src_open(&s, &p, t, &kind) != 0)
      break;
  }
  fuzz_drop(n);
  return 0;
}
