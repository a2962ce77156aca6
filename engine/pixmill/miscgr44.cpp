// miscgr44.cpp: one grey row of scaling to grey by 4.
//
//   miscgr44   the table entries of 4 rows added per source byte; the sum
//              holds two levels, in bits 12..15 and 4..7
#include "shrscal.h"

void miscgr44(uint32_t* target, const uint8_t* source, int source_bpr, int levels,
              const uint32_t* table) {
  const int words = (levels + 7) / 8;
  for (int tw = 0; tw < words; ++tw) {
    // One source word gives the eight levels of one target word.
    uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    const uint8_t* p = source + 4 * tw;
    for (int r = 0; r < 4; ++r, p += source_bpr) {
      const uint32_t v = *reinterpret_cast<const uint32_t*>(p);
      s0 += table[v >> 24];
      s1 += table[(v >> 16) & 255];
      s2 += table[(v >> 8) & 255];
      s3 += table[v & 255];
    }
    auto two = [](uint32_t s) { return ((s >> 12) & 15) << 4 | ((s >> 4) & 15); };
    uint32_t out = two(s0) << 24 | two(s1) << 16 | two(s2) << 8 | two(s3);
    if (tw == words - 1 && levels % 8) out &= ~(0xFFFFFFFFu >> (4 * (levels % 8)));
    target[tw] = out;
  }
}
