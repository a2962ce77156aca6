// i_cmpgry.cpp: weighted comparison of two 8-bit images into a 1-bit mask.
//
//   i_cmpgry
//
// A * a > B * b is decided without products: the smaller weight over the
// larger scales one side through a 256-entry table built in 16.16 fixed
// point.
#include <pixmill/shrpixr.h>

namespace {

// table[k] = floor(k * floor(s * 65536 / l) / 65536), s <= l, l > 0.
void cmpgry_table(uint8_t table[256], uint32_t s, uint32_t l) {
  const uint32_t ratio = uint32_t((uint64_t(s) << 16) / l);
  uint32_t acc = 0;
  for (int k = 0; k < 256; ++k) {
    table[k] = uint8_t(acc >> 16);
    acc += ratio;
  }
}

}  // namespace

int i_cmpgry(const void* a, int a_bpr, int weight_a, const void* b, int b_bpr, int weight_b,
             int width, int height, int depth, void* mask, int mask_bpr) {
  if (depth != 8) return PIXMILL_ERR_DEPTH;
  if (!a || !b || !mask || width < 2 * PIXMILL_FRAME || height < 2 * PIXMILL_FRAME ||
      a_bpr <= 0 || b_bpr <= 0 || mask_bpr % 4 || int64_t(mask_bpr) * 8 < width ||
      weight_a < 0 || weight_b < 0)
    return PIXMILL_ERR_BADARG;
  const int n = width - 2 * PIXMILL_FRAME;
  const bool none = weight_a == 0 && weight_b == 0;
  const bool a_major = weight_a >= weight_b;
  uint8_t table[256] = {};
  if (!none) {
    if (a_major)
      cmpgry_table(table, uint32_t(weight_b), uint32_t(weight_a));
    else
      cmpgry_table(table, uint32_t(weight_a), uint32_t(weight_b));
  }
  const auto* pa = static_cast<const uint8_t*>(a);
  const auto* pb = static_cast<const uint8_t*>(b);
  auto* pm = static_cast<uint8_t*>(mask);
  const int words = (n + 31) / 32;
  for (int r = PIXMILL_FRAME; r < height - PIXMILL_FRAME; ++r) {
    const uint8_t* ra = pa + size_t(r) * size_t(a_bpr);
    const uint8_t* rb = pb + size_t(r) * size_t(b_bpr);
    auto* rm = reinterpret_cast<PM_WORD*>(pm + size_t(r) * size_t(mask_bpr)) + 1;
    for (int w = 0; w < words; ++w) {
      PM_WORD bits = 0;
      const int first = PIXMILL_FRAME + 32 * w;
      const int count = n - 32 * w < 32 ? n - 32 * w : 32;
      if (!none) {
        for (int i = 0; i < count; ++i) {
          const uint8_t va = *pm_byte_at(ra, first + i), vb = *pm_byte_at(rb, first + i);
          const bool on = a_major ? table[vb] < va : vb < table[va];
          bits |= PM_WORD(on) << (31 - i);
        }
      }
      rm[w] = bits;
    }
  }
  return PIXMILL_OK;
}
