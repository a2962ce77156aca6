// miscgr48.cpp: one grey row of scaling to grey by 8.
//
//   miscgr48   the table entries of 8 rows added per source byte; bits 8..11
//              of the sum are the level
#include "shrscal.h"

void miscgr48(uint32_t* target, const uint8_t* source, int source_bpr, int levels,
              const uint32_t* table) {
  const int words = (levels + 7) / 8;
  for (int tw = 0; tw < words; ++tw) {
    uint32_t out = 0;
    for (int half = 0; half < 2; ++half) {  // two source words per target word
      const int sw = 2 * tw + half;
      if (4 * sw >= levels) break;
      uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
      const uint8_t* p = source + 4 * sw;
      for (int r = 0; r < 8; ++r, p += source_bpr) {
        const uint32_t v = *reinterpret_cast<const uint32_t*>(p);
        s0 += table[v >> 24];
        s1 += table[(v >> 16) & 255];
        s2 += table[(v >> 8) & 255];
        s3 += table[v & 255];
      }
      const uint32_t four = ((s0 >> 8) & 15) << 12 | ((s1 >> 8) & 15) << 8 |
                            ((s2 >> 8) & 15) << 4 | ((s3 >> 8) & 15);
      out |= four << (16 * (1 - half));
    }
    if (tw == words - 1 && levels % 8) out &= ~(0xFFFFFFFFu >> (4 * (levels % 8)));
    target[tw] = out;
  }
}
