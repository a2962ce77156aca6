// fuzz_acq: D_ResetAcquisition and D_LoadImage.
//
// Input: a 12-byte header, then the page data.
//   0      compression kind (0..15: 12..15 are refused by the checks)
//   1      block percentage (1..100, 0 and above 100 refused)
//   2..3   width - 1 (little-endian, low 10 bits)
//   4..5   height - 1 (low 10 bits)
//   6      bit 0 depth, bit 1 bit order, bit 2 the end flag on the last piece
//   7      input bytes per row, added to width / 8 (values above 200 less)
//   8..9   rows per strip (low 10 bits)
//   10..11 piece size - 1 (low 12 bits)
// After each piece nothing outside the rows written may be set.
#include "api/acq.h"
#include "api/engine.h"
#include "api/iop.h"
#include "core/bytebuf.h"
#include "core/values.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

bool margins_clean(void) {
  const KDL_PAGE_IMAGE& p = eng_page_block.image;
  const uint8_t* buf = eng_page_info.buffer;
  if (!buf || !p.data) return true;
  for (const uint8_t* q = buf; q < p.data; q++)
    if (*q) return false;
  // The rows written so far, a row the decoder is filling included.
  const uint8_t* end = p.end > p.data ? p.end : p.data;
  end = p.data + (size_t(end - p.data) + size_t(p.bpr) - 1) / size_t(p.bpr) * size_t(p.bpr);
  for (const uint8_t* q = end; q < buf + eng_page_info.buffer_size; q++)
    if (*q) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    TAGOBJ opt{1, 64 << 20, 0, nullptr};
    return D_StartupKrel(1, &opt) == 0 && D_StartSession(1, "") == 0;
  }();
  if (!started || size < 12) return 0;
  auto u16 = [&](size_t at) { return int32_t(data[at] | data[at + 1] << 8); };
  const int32_t kind = data[0] & 15;
  int32_t percent = data[1];
  const int32_t width = (u16(2) & 1023) + 1, height = (u16(4) & 1023) + 1;
  const int32_t depth = data[6] & 1, bit_order = (data[6] >> 1) & 1;
  const bool end_flag = data[6] & 4;
  const int32_t in_bpr = width / 8 + (data[7] > 200 ? 200 - data[7] : data[7]);
  const int32_t strips = u16(8) & 1023;
  const size_t piece = size_t(u16(10) & 4095) + 1;
  data += 12;
  size -= 12;

  if (eng_status_get(1) & STATE_ACQUISITION) D_CancelAcquisition();
  if (D_ResetAcquisition(1, kind, &percent, 0, 300, 300, 0, 0, height, width, depth, in_bpr, 0,
                         strips, 0, 1, bit_order) != 0)
    return 0;
  for (size_t at = 0; at <= size;) {
    const size_t n = size - at < piece ? size - at : piece;
    std::vector<uint8_t> copy(data + at, data + at + n);
    KDL_BYTEBUF bb;
    BytebufInit(&bb, copy.data(), int32_t(n), int32_t(n));
    if (at + n == size && end_flag) bb.end = 1;
    KDL_IOP iop;
    SetIop(&iop, &bb, IOP_KIND_BYTEBUF);
    int r = 0;
    for (int calls = 0; calls < 64; calls++) {
      int32_t flags;
      r = D_LoadImage(&iop, &flags);
      if (r < 0 || (eng_status_get(1) & STATE_PAGE_IMAGE) || bb.read == bb.write) break;
    }
    if (!margins_clean()) std::abort();
    if (r < 0 || (eng_status_get(1) & STATE_PAGE_IMAGE)) break;
    at += n;
    if (n == 0) break;
  }
  return 0;
}
