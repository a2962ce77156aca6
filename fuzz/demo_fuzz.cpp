// fuzz_demo: arbitrary bytes through the demo's PBM reader. A read image
// must have sane sides, rows of its stride and clear pad bits; a refused
// one must leave the record empty.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pbm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact heap copy, so any read past the input shows.
  std::vector<uint8_t> copy(data, data + size);
  DEMO_PBM img;
  const int rc = demo_pbm_parse(copy.empty() ? nullptr : copy.data(), copy.size(), &img);
  if (rc != DEMO_PBM_OK) {
    if (img.rows || img.width || img.height) abort();
    return 0;
  }
  if (img.width < 1 || img.height < 1 || img.width > DEMO_PBM_MAX_SIDE ||
      img.height > DEMO_PBM_MAX_SIDE || img.stride != (img.width + 7) / 8 || !img.rows)
    abort();
  uint32_t sum = 0;
  for (int32_t y = 0; y < img.height; y++) {
    const uint8_t* row = img.rows + size_t(y) * size_t(img.stride);
    for (int32_t i = 0; i < img.stride; i++) sum += row[i];
    if ((img.width & 7) && (row[img.stride - 1] & (0xFF >> (img.width & 7)))) abort();
  }
  volatile uint32_t keep = sum;
  (void)keep;
  demo_pbm_free(&img);
  return 0;
}
