// miscgr42.cpp: one grey row of scaling to grey by 2.
//
//   miscgr42   the table entries of 2 rows added per source byte; the low
//              half holds four levels, each raised by 1 when its field of
//              the high half reached 4
#include "shrscal.h"

void miscgr42(uint32_t* target, const uint8_t* source, int source_bpr, int levels,
              const uint32_t* table) {
  const int words = (levels + 7) / 8;
  const int source_words = (words + 1) / 2;  // one source word: 16 levels
  for (int sw = 0; sw < source_words; ++sw) {
    const uint32_t v0 = reinterpret_cast<const uint32_t*>(source)[sw];
    const uint32_t v1 = reinterpret_cast<const uint32_t*>(source + source_bpr)[sw];
    uint32_t four[4];
    for (int b = 0; b < 4; ++b) {  // source bytes in library order
      const int shift = 24 - 8 * b;
      const uint32_t s = table[(v0 >> shift) & 255] + table[(v1 >> shift) & 255];
      four[b] = (s & 0xFFFFu) + ((s >> 18) & 0x1111u);
    }
    for (int half = 0; half < 2; ++half) {
      const int tw = 2 * sw + half;
      if (tw >= words) break;
      uint32_t out = four[2 * half] << 16 | four[2 * half + 1];
      if (tw == words - 1 && levels % 8) out &= ~(0xFFFFFFFFu >> (4 * (levels % 8)));
      target[tw] = out;
    }
  }
}
