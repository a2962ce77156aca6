// miscgr42.cpp: one grey row of scaling to grey by 2.
//
//   miscgr42   the table entries of 2 rows added per source byte; the low
//              half holds four levels, each raised by 1 when its field of
//              the high half reached 4
#include "shrscal.h"

void miscgr42(uint32_t* target, const uint8_t* source, int source_bpr, int levels,
              const uint32_t* table) {
  const int words = (levels + 7) / 8;
  for (int tw = 0; tw < words; ++tw) {
    // Two source bytes give the eight levels of one target word.
    uint32_t out = 0;
    for (int half = 0; half < 2; ++half) {
      const int b = 2 * tw + half;  // source byte column, library order
      if (4 * b >= levels) break;
      const uint8_t* p = source + 4 * (b / 4);
      const int shift = 24 - 8 * (b % 4);
      const uint32_t v0 = *reinterpret_cast<const uint32_t*>(p);
      const uint32_t v1 = *reinterpret_cast<const uint32_t*>(p + source_bpr);
      const uint32_t s = table[(v0 >> shift) & 255] + table[(v1 >> shift) & 255];
      const uint32_t four = (s & 0xFFFFu) + ((s >> 18) & 0x1111u);
      out |= four << (16 * (1 - half));
    }
    if (tw == words - 1 && levels % 8) out &= ~(0xFFFFFFFFu >> (4 * (levels % 8)));
    target[tw] = out;
  }
}
