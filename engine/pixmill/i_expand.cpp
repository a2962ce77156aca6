// i_expand.cpp: expansion by 2, 4, 8 and 16.
//
//   i_expand2, i_expand4, i_expand8, i_expand16   framed images
//   i_expand_area                                 the work on active areas
// Each source row is read a word at a time, each byte (leftmost first)
// looked up in the factor's table, and the expanded row written once and
// copied to the other f - 1 target rows.
#include <pixmill/shros.h>

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "shrscal.h"

namespace {

template <int F>
void expand_row(uint32_t* t, const uint32_t* s, int swords, int twords, const void* table) {
  if (F == 2) {
    const uint16_t* e = static_cast<const uint16_t*>(table);
    for (int w = 0; w < swords; ++w) {
      const uint32_t v = s[w];
      const int o = 2 * w;
      if (o < twords) t[o] = (uint32_t(e[v >> 24]) << 16) | e[(v >> 16) & 255];
      if (o + 1 < twords) t[o + 1] = (uint32_t(e[(v >> 8) & 255]) << 16) | e[v & 255];
    }
    return;
  }
  constexpr int per = F / 4;  // target words per source byte
  const uint32_t* e = static_cast<const uint32_t*>(table);
  int w = 0;
#if defined(__SSE2__)
  if (F == 4) {
    // Four target words a source word, stored 16 bytes at a time.
    for (; w < swords && 4 * w + 4 <= twords; ++w) {
      const uint32_t v = s[w];
      const __m128i q = _mm_set_epi32(int(e[v & 255]), int(e[(v >> 8) & 255]),
                                      int(e[(v >> 16) & 255]), int(e[v >> 24]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 4 * w), q);
    }
  }
#endif
  for (; w < swords; ++w) {
    const uint32_t v = s[w];
    for (int b = 0; b < 4; ++b) {
      const uint32_t* entry = e + size_t((v >> (24 - 8 * b)) & 255) * per;
      const int o = (4 * w + b) * per;
      for (int i = 0; i < per && o + i < twords; ++i) t[o + i] = entry[i];
    }
  }
}

int expand_framed(int factor, void* target, int target_bpr, const void* source, int width,
                  int height, int depth, int source_bpr) {
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8) return PIXMILL_ERR_DEPTH;
  uint8_t* t = static_cast<uint8_t*>(target) + ptrdiff_t(PIXMILL_FRAME) * target_bpr + 4 * depth;
  const uint8_t* s =
      static_cast<const uint8_t*>(source) + ptrdiff_t(PIXMILL_FRAME) * source_bpr + 4 * depth;
  return i_expand_area(factor, t, target_bpr, s, width - 2 * PIXMILL_FRAME,
                       height - 2 * PIXMILL_FRAME, depth, source_bpr);
}

}  // namespace

int i_expand_area(int factor, void* target, int target_bpr, const void* source, int width,
                  int height, int depth, int source_bpr) {
  if (factor != 2 && factor != 4 && factor != 8 && factor != 16) return PIXMILL_ERR_BADARG;
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8) return PIXMILL_ERR_DEPTH;
  if (width <= 0 || height <= 0) return PIXMILL_OK;
  void* table = nullptr;
  const int rc = exptable_make(factor, depth, &table);
  if (rc != PIXMILL_OK) return rc;
  const int64_t bits = int64_t(width) * depth;
  const int swords = int((bits + 31) / 32);
  const int twords = int((bits * factor + 31) / 32);
  for (int r = 0; r < height; ++r) {
    const uint32_t* s = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(source) +
                                                          ptrdiff_t(r) * source_bpr);
    uint8_t* first = static_cast<uint8_t*>(target) + ptrdiff_t(r) * factor * target_bpr;
    uint32_t* t = reinterpret_cast<uint32_t*>(first);
    switch (factor) {
      case 2: expand_row<2>(t, s, swords, twords, table); break;
      case 4: expand_row<4>(t, s, swords, twords, table); break;
      case 8: expand_row<8>(t, s, swords, twords, table); break;
      default: expand_row<16>(t, s, swords, twords, table); break;
    }
    for (int i = 1; i < factor; ++i)
      std::memcpy(first + ptrdiff_t(i) * target_bpr, first, size_t(twords) * 4);
  }
  pixmill_free(table);
  return PIXMILL_OK;
}

int i_expand2(void* target, int target_bpr, const void* source, int width, int height,
              int depth, int source_bpr) {
  return expand_framed(2, target, target_bpr, source, width, height, depth, source_bpr);
}
int i_expand4(void* target, int target_bpr, const void* source, int width, int height,
              int depth, int source_bpr) {
  return expand_framed(4, target, target_bpr, source, width, height, depth, source_bpr);
}
int i_expand8(void* target, int target_bpr, const void* source, int width, int height,
              int depth, int source_bpr) {
  return expand_framed(8, target, target_bpr, source, width, height, depth, source_bpr);
}
int i_expand16(void* target, int target_bpr, const void* source, int width, int height,
               int depth, int source_bpr) {
  return expand_framed(16, target, target_bpr, source, width, height, depth, source_bpr);
}
