// fuzz_split: a page of arbitrary size and rows cut by arbitrary bounds and
// turned, its outlines measured over an arbitrary cell, and, when asked,
// the whole split (skew, band driver, detection, cut) run on it.
//
// Input: a 20-byte header, then the page rows (repeated to fill the page).
//   0..1   width in pixels - 1 (little-endian, low 11 bits, up to 1535);
//          bits 3..6 of byte 1 its scale
//   2..3   rows - 1 (little-endian, low 10 bits, up to 1023); bits 2..5
//          of byte 3 their scale
//   4..15  top, bottom, left1, right1, left2, right2 (16-bit each)
//   16..19 a cell: x0 / 8, y0 / 4, width / 8, height / 4 (bytes)
//   and bit 7 of byte 1: run D_SplitImageIn2 (resolution from byte 3's
//   top bits) instead of the cut with the given bounds.
// The page buffer is exactly its rows and reserves; guard bytes around it
// must stay as they were, and two turns must give both halves back. The
// scales (fuzz_side.h) make most pages small; scale 15 takes the sizes whole.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/page.h"
#include "core/mem.h"
#include "core/values.h"
#include "fuzz_side.h"
#include "page/blob.h"
#include "page/prep.h"
#include "page/split.h"

namespace {

constexpr uint8_t kGuard = 0x5A;
constexpr size_t kGuardBytes = 64;
constexpr int kDpi[4] = {100, 200, 300, 400};

bool start() {
  if (mem_init(-1, -1) != 0) return false;
  if (eng_status_init() != 0) return false;
  eng_values_reset();
  return eng_init_chain() == 0;
}

int u16(const uint8_t* p) { return p[0] | p[1] << 8; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = start();
  if (!started || size < 20) return 0;
  const int width = 1 + fuzz::side((u16(data) & 0x7FF) % 1536, data[1] >> 3 & 15, 1536);
  const int rows = 1 + fuzz::side(u16(data + 2) & 0x3FF, data[3] >> 2 & 15, 1024);
  const bool whole = data[1] & 0x80;
  const int dpi = kDpi[data[3] >> 6];
  const int bpr = (width + 31) / 32 * 4;
  const size_t page_bytes = size_t(bpr) * size_t(rows);
  const size_t reserve = size_t(32) * size_t(bpr);
  std::vector<uint8_t> buffer(kGuardBytes + reserve + page_bytes + reserve + kGuardBytes, kGuard);
  uint8_t* const base = buffer.data() + kGuardBytes;
  std::memset(base, 0, reserve + page_bytes + reserve);
  uint8_t* const first = base + reserve;
  const uint8_t* src = data + 20;
  const size_t n = size - 20;
  for (size_t i = 0; n > 0 && i < page_bytes; ++i) first[i] = src[i % n];

  KDL_PAGE_IMAGE& p = eng_page_image;
  p = {};
  p.data = first;
  p.end = first + page_bytes;
  p.row = p.end;
  p.rows = rows;
  p.bpr = bpr;
  p.width = width;
  p.phase = PAGE_PHASE_DONE;
  p.depth = 1;
  eng_page_info.x_dpi = eng_page_info.y_dpi = dpi;
  eng_page_info.height = rows;
  eng_page_info.bpr_width = width;
  eng_page_info.buffer = base;
  eng_page_info.buffer_size = int32_t(reserve + page_bytes + reserve);
  eng_page_info.deskew = 0;
  mem_imlife_create();

  // Outlines over the cell, clipped to the page.
  {
    int x0 = data[16] * 8, y0 = data[17] * 4;
    int x1 = x0 + data[18] * 8 + 7, y1 = y0 + data[19] * 4;
    if (x1 >= bpr * 8) x1 = bpr * 8 - 1;
    if (y1 >= rows) y1 = rows - 1;
    if (x0 <= x1 && y0 <= y1) {
      std::vector<uint8_t> visited(size_t((x1 - x0 + 8) / 8) * size_t(y1 - y0 + 1), 0);
      (void)prep_blob_measure(first, bpr * 8, visited.data(), x0, y0, x1, y1);
    }
  }

  if (whole) {
    eng_status_set(19, 0);
    D_SplitImageIn2();
    if (eng_status_get(19) == 1) {
      D_TurnPage();
      D_TurnPage();
    }
  } else {
    const int32_t b[6] = {u16(data + 4) % 2048, u16(data + 6) % 2048, u16(data + 8),
                          u16(data + 10), u16(data + 12), u16(data + 14)};
    if (split_page_cut(b[0], b[1], b[2], b[3], b[4], b[5], first, bpr, rows) == 0) {
      prep_split.mode = 2;
      const KDL_SPLIT_HALVES h = prep_split_halves;
      split_page_select(h.data1, h.bpr1, h.rows1);
      const std::vector<uint8_t> left(h.data1, h.data1 + size_t(h.bpr1) * size_t(h.rows1));
      if (D_TurnPage() != 2) std::abort();
      const std::vector<uint8_t> right(h.data2, h.data2 + size_t(h.bpr2) * size_t(h.rows2));
      if (D_TurnPage() != 1) std::abort();
      if (std::memcmp(left.data(), h.data1, left.size()) != 0) std::abort();
      D_TurnPage();
      if (std::memcmp(right.data(), h.data2, right.size()) != 0) std::abort();
      prep_split.mode = 1;
    }
  }
  for (size_t i = 0; i < kGuardBytes; ++i)
    if (buffer[i] != kGuard || buffer[buffer.size() - 1 - i] != kGuard) std::abort();
  mem_imlife_destroy();
  return 0;
}
