// i_tagrun.cpp: run-length tags of a 1-bit image into an 8-bit image.
//
//   i_tagrun_h   horizontal runs
//   i_tagrun_v   vertical runs: a downward pass counts, an upward pass
//                hands each run's count from its bottom pixel up
#include <pixmill/shrpixr.h>

namespace {

bool tagrun_args(const void* src, int src_bpr, int width, int height, const void* dst,
                 int dst_bpr) {
  return src && dst && width >= 2 * PIXMILL_FRAME && height >= 2 * PIXMILL_FRAME &&
         src_bpr > 0 && src_bpr % 4 == 0 && dst_bpr > 0 && int64_t(src_bpr) * 8 >= width;
}

}  // namespace

int i_tagrun_h(const void* src, int src_bpr, int width, int height, void* dst, int dst_bpr) {
  if (!tagrun_args(src, src_bpr, width, height, dst, dst_bpr)) return PIXMILL_ERR_BADARG;
  const auto* s = static_cast<const uint8_t*>(src);
  auto* d = static_cast<uint8_t*>(dst);
  const int n = width - 2 * PIXMILL_FRAME;
  for (int r = PIXMILL_FRAME; r < height - PIXMILL_FRAME; ++r)
    mitaghrn(reinterpret_cast<const PM_WORD*>(s + size_t(r) * size_t(src_bpr)), PIXMILL_FRAME, n,
             d + size_t(r) * size_t(dst_bpr));
  return PIXMILL_OK;
}

int i_tagrun_v(const void* src, int src_bpr, int width, int height, void* dst, int dst_bpr) {
  if (!tagrun_args(src, src_bpr, width, height, dst, dst_bpr)) return PIXMILL_ERR_BADARG;
  const auto* s = static_cast<const uint8_t*>(src);
  auto* d = static_cast<uint8_t*>(dst);
  const int x0 = PIXMILL_FRAME, n = width - 2 * PIXMILL_FRAME;
  const int r0 = PIXMILL_FRAME, r1 = height - PIXMILL_FRAME;  // rows r0 .. r1 - 1
  auto srow = [&](int r) {
    return reinterpret_cast<const PM_WORD*>(s + size_t(r) * size_t(src_bpr));
  };
  auto drow = [&](int r) { return d + size_t(r) * size_t(dst_bpr); };
  for (int r = r0; r < r1; ++r) mitagvrn(srow(r), x0, n, r > r0 ? drow(r - 1) : nullptr, drow(r));
  for (int r = r1 - 2; r >= r0; --r) {
    const PM_WORD* a = srow(r);
    const PM_WORD* b = srow(r + 1);
    uint8_t* t = drow(r);
    const uint8_t* below = drow(r + 1);
    for (int x = x0; x < x0 + n;) {
      // Pixels set in both rows, a word at a time.
      const int w = x >> 5;
      uint32_t both = a[w] & b[w] & (0xFFFFFFFFu >> (x & 31));
      const int wend = (w + 1) * 32 < x0 + n ? (w + 1) * 32 : x0 + n;
      if (wend - w * 32 < 32) both &= ~(0xFFFFFFFFu >> (wend - w * 32));
      while (both) {
        const int i = __builtin_clz(both);
        const int px = w * 32 + i;
        *pm_byte_at(t, px) = *pm_byte_at(below, px);
        both &= ~(0x80000000u >> i);
      }
      x = wend;
    }
  }
  return PIXMILL_OK;
}
