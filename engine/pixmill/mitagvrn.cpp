// mitagvrn.cpp: one downward step of the vertical run tags.
//
//   mitagvrn
//
// Four bytes at a time: the tags above plus one in every byte (a byte of
// 255 stays 255), AND-ed with a byte mask of the four source pixels.
#include <pixmill/shrpixr.h>

#include <cstring>

namespace {

// Byte mask of four source pixels x .. x + 3 (leftmost in the top byte).
inline uint32_t nibble_mask(const PM_WORD* src, int x) {
  const uint32_t bits = (src[x >> 5] >> (28 - (x & 31))) & 0xFu;
  return ((bits & 8u) ? 0xFF000000u : 0u) | ((bits & 4u) ? 0x00FF0000u : 0u) |
         ((bits & 2u) ? 0x0000FF00u : 0u) | ((bits & 1u) ? 0x000000FFu : 0u);
}

inline uint32_t add_one_saturating(uint32_t w) {
  // Bytes equal to 255 must not carry: add 1 to the others only.
  const uint32_t low7 = w & 0x7F7F7F7Fu;
  const uint32_t is_ff = ((low7 + 0x01010101u) & w & 0x80808080u);  // bytes of 255
  const uint32_t ff_mask = (is_ff >> 7) * 0xFFu;
  const uint32_t plus = ((w & ~ff_mask) + (0x01010101u & ~ff_mask));
  return plus | ff_mask;
}

}  // namespace

void mitagvrn(const PM_WORD* src, int x0, int n, const uint8_t* above, uint8_t* dst) {
  const int end = x0 + n;
  int x = x0;
  // Whole words of four pixels where the row allows.
  for (; x < end && (x & 3); ++x) {
    const bool on = (src[x >> 5] >> (31 - (x & 31))) & 1;
    const uint8_t up = above ? *pm_byte_at(above, x) : 0;
    *pm_byte_at(dst, x) = on ? uint8_t(up == 255 ? 255 : up + 1) : 0;
  }
  for (; x + 4 <= end; x += 4) {
    uint32_t up = 0;
    if (above) std::memcpy(&up, above + x, 4);
    // Library word order: the word read from memory is the pixels' word.
    uint32_t w;
    std::memcpy(&w, &up, 4);
    const uint32_t t = add_one_saturating(w) & nibble_mask(src, x);
    std::memcpy(dst + x, &t, 4);
  }
  for (; x < end; ++x) {
    const bool on = (src[x >> 5] >> (31 - (x & 31))) & 1;
    const uint8_t up = above ? *pm_byte_at(above, x) : 0;
    *pm_byte_at(dst, x) = on ? uint8_t(up == 255 ? 255 : up + 1) : 0;
  }
}
