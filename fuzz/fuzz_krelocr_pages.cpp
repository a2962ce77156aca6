// fuzz_krelocr_pages.cpp: krelocr's TIFF page count over a file in memory.
#include <cstdint>
#include <cstring>

#include "krelocr_pages.h"

namespace {

struct span {
  const uint8_t *data;
  size_t size;
};

bool read_at(void *context, uint64_t offset, void *buffer, size_t n) {
  const span *s = static_cast<const span *>(context);
  // Testing offset first keeps the subtraction from wrapping: with size 10 and offset 8, n of 3
  // fails as 3 > 2.
  if (offset > s->size || n > s->size - offset)
    return false;
  // An empty input may come with null data, which memcpy must not get even for zero bytes.
  if (n > 0)
    std::memcpy(buffer, s->data + offset, n);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  span s{data, size};
  krelocr_tiff_pages({&s, read_at});
  return 0;
}
