// fuzz_regionout: graphics regions coded from arbitrary pages.
//
// Input: a 24-byte header, then page bytes (repeated to fill the page).
//   0..1   page width - 1 (low 10 bits), 2..3 page height - 1 (low 9 bits)
//   4      page dpi class (0: 100, 1: 200, 2: 300, 3: 400)
//   5..6   region left, 7..8 top, 9..10 right, 11..12 bottom (signed, page pixels)
//   13     compression kind (attribute 9), 14 bits per sample (attribute 14)
//   15..16 scale (attribute 11), 17..18 x dpi, 19..20 y dpi (attributes 12, 13)
//   21..22 rows per strip (attribute 15), 23 bytes a D_GetRegion takes
#include "api/acq.h"
#include "api/engine.h"
#include "api/iop.h"
#include "core/bytebuf.h"
#include "core/values.h"
#include "output/region_image.h"
#include "page/band.h"
#include "page/region.h"

#include <cstdint>
#include <vector>

namespace {

int32_t sink_write(void*, int32_t, int32_t count, void*) { return count; }
int32_t sink_zero(void*) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    TAGOBJ opt{1, 64 << 20, 0, nullptr};
    return D_StartupKrel(1, &opt) == 0 && D_StartSession(0, "") == 0;
  }();
  if (!started || size < 24) return 0;
  auto u16 = [&](size_t at) { return int32_t(data[at] | data[at + 1] << 8); };
  auto s16 = [&](size_t at) { return int32_t(int16_t(u16(at))); };
  const int32_t w = (u16(0) & 1023) + 1, h = (u16(2) & 511) + 1;
  static const int32_t dpis[4] = {100, 200, 300, 400};
  const int32_t dpi = dpis[data[4] & 3];
  const int32_t rb = (w + 7) / 8;
  std::vector<uint8_t> page(size_t(rb) * size_t(h), 0);
  for (size_t i = 0; i < page.size() && size > 24; i++) page[i] = data[24 + i % (size - 24)];

  D_RemoveRegion(-777);
  if (eng_status_get(1) & STATE_ACQUISITION) D_CancelAcquisition();
  int32_t percent = 100;
  if (D_ResetAcquisition(1, 6, &percent, 0, dpi, dpi, 0, 0, h, w, 1, rb, 0, h, 0, 1, 0) != 0) return 0;
  KDL_BYTEBUF bb;
  BytebufInit(&bb, page.data(), int32_t(page.size()), int32_t(page.size()));
  KDL_IOP in;
  SetIop(&in, &bb, IOP_KIND_BYTEBUF);
  for (int i = 0; i < 16 && !(eng_status_get(1) & STATE_PAGE_IMAGE); i++) {
    int32_t flags;
    if (D_LoadImage(&in, &flags) < 0) return 0;
  }
  const int16_t l = int16_t(s16(5)), t = int16_t(s16(7)), r = int16_t(s16(9)), b = int16_t(s16(11));
  KDL_POINT v[4] = {{l, t}, {r, t}, {r, b}, {l, b}};
  KDL_POLYGON pg{4, {t, b, l, r}, v};
  TAGOBJ items[7] = {{1, 264, 0, nullptr},      {9, data[13] & 15, 0, nullptr},
                     {14, data[14] & 7, 0, nullptr}, {11, s16(15), 0, nullptr},
                     {12, s16(17), 0, nullptr},  {13, s16(19), 0, nullptr},
                     {15, s16(21), 0, nullptr}};
  const int reg = D_SetRegion(252, 7, items, &pg);
  if (reg <= 0) return 0;
  if (D_ResetRegionOutput(reg) != reg) return 0;
  KDL_GRAPHICS_INFO gi;
  D_GetGraphicsData(reg, &gi);
  KDL_IOP out{};
  out.write = sink_write;
  out.exhausted = sink_zero;
  const int32_t piece = data[23] + 1;
  for (int strips = 0; strips < 64; strips++) {
    if (D_ProcessRegion(reg) < 0) break;
    for (int n = 0; n < 100000 && D_GetRegion(reg, piece, &out) > 0; n++) {
    }
  }
  D_RemoveRegion(reg);
  return 0;
}
