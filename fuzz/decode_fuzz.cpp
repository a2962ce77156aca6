// fuzz_decode: page data through prep_image_decode.
//
// Input: an 8-byte header, then the page data.
//   0      compression kind (low 4 bits; 0..15, so refused kinds come too)
//   1..2   width in pixels - 1 (little-endian, up to 4096)
//   3      rows (1..64)
//   4      block size - 1 (1..256 bytes a block)
//   5      bit 0 fill order, bit 1 more rows follow, bits 2..4 extra row words,
//          bit 5 every block after the first starts with a switch byte
//   6      rows per strip (0: no bound)
//   7      input bytes per row, less than the row: 0 means the full row
// A switch byte names the block's kind (low 4 bits) and input bytes per row
// (high 4 bits, 0: as before), so blocks may change both mid-page; then
// failed blocks do not end the run, and the page is discarded under the
// last kind named.
// The page buffer carries guard bytes around the rows; the fuzzer checks
// that they stay untouched and that rows never exceed the page.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/iop.h"
#include "api/page.h"
#include "core/bytebuf.h"
#include "core/mem.h"
#include "page/decode.h"

namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 64;

bool guards_intact(const std::vector<uint8_t>& buf, size_t rows_bytes) {
  for (size_t i = 0; i < kGuardBytes; i++)
    if (buf[i] != kGuard || buf[kGuardBytes + rows_bytes + i] != kGuard) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] { return mem_init(-1, -1) == 0; }();
  if (!started || size < 8) return 0;
  int kind = data[0] & 15;
  int width = 1 + ((data[1] | data[2] << 8) & 4095);
  int height = 1 + (data[3] & 63);
  size_t block = 1 + data[4];
  int16_t fill = data[5] & 1;
  int more = data[5] >> 1 & 1;
  int bpr = ((width + 31) / 32 + (data[5] >> 2 & 7)) * 4;
  int32_t strip_rows = data[6] ? data[6] : -1;
  int ib = data[7] ? 1 + data[7] % ((width + 7) / 8) : (width + 7) / 8;
  const bool switching = data[5] & 0x20;
  const int row_bytes_in = (width + 7) / 8;
  data += 8;
  size -= 8;

  size_t rows_bytes = static_cast<size_t>(bpr) * height;
  std::vector<uint8_t> buf(rows_bytes + 2 * kGuardBytes, kGuard);
  uint8_t* first = buf.data() + kGuardBytes;
  std::memset(first, 0, rows_bytes);
  KDL_PAGE_IMAGE page{};
  page.data = page.end = page.row = first;
  page.expected = static_cast<int32_t>(rows_bytes);
  page.bpr = bpr;
  page.width = width;
  page.more = more;
  page.phase = PAGE_PHASE_FIRST;
  page.depth = 1;

  size_t at = 0;
  int calls = 0;
  while (calls++ < 4096) {
    if (switching && calls > 1 && at < size) {
      const uint8_t sw = data[at++];
      kind = sw & 15;
      if (sw >> 4) ib = 1 + (sw >> 4) * 7 % row_bytes_in;
    }
    size_t n = size - at < block ? size - at : block;
    // Each block in its own exact allocation, so reading past it is caught.
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    if (n) std::memcpy(copy, data + at, n);
    KDL_BYTEBUF bb;
    BytebufInit(&bb, copy, static_cast<int32_t>(n), static_cast<int32_t>(n));
    bb.end = at + n >= size;
    KDL_IOP iop;
    SetIop(&iop, &bb, IOP_KIND_BYTEBUF);
    int r = prep_image_decode(&page, kind, ib, &strip_rows, &iop, fill);
    std::free(copy);
    if (!guards_intact(buf, rows_bytes) || page.rows > height ||
        page.end > first + rows_bytes || page.end < first)
      std::abort();
    at += n;
    if ((r < 0 && !switching) || page.phase == PAGE_PHASE_DONE) break;
    if (strip_rows == 0) strip_rows = data[-2] ? data[-2] : -1;
    if (at >= size && r <= 0) break;
  }
  // A page left unfinished keeps its decoder state until it is discarded.
  prep_image_discard(&page, kind);
  return 0;
}
