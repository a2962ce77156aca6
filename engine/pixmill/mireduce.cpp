// mireduce.cpp: row workers of the rank reductions.
//
//   mireduce2_row       one target row of a reduction by 2, any threshold
//   mireduce_fast_row   one target row of an OR or AND reduction by 4, 8, 16
// Pair (or group) results of a source word are formed on the leftmost bit
// of each pair (group); the results of the source words that make one
// target word are interleaved in one value and sorted into place by byte
// lookups in a spreading table.
#include "shrscal.h"

namespace {

constexpr uint32_t kOdd = 0xAAAAAAAAu;

// Results of one source word's pairs on its odd bit positions.
template <int T>
inline uint32_t pairs(uint32_t a, uint32_t b) {
  const uint32_t o = a | b, n = a & b;
  if (T == 1) return (o | (o << 1)) & kOdd;
  if (T == 2) return ((o & (o << 1)) | n | (n << 1)) & kOdd;
  if (T == 3) return (o & (o << 1)) & (n | (n << 1)) & kOdd;
  return n & (n << 1) & kOdd;
}

template <int T>
void reduce2_row(uint32_t* target, const uint32_t* a, const uint32_t* b, int words, int sw,
                 const uint32_t* tab) {
  for (int j = words - 1; j >= 0; --j) {
    const int l = 2 * j, r = l + 1;
    const uint32_t left = l < sw ? pairs<T>(a[l], b[l]) : 0;
    const uint32_t right = r < sw ? pairs<T>(a[r], b[r]) : 0;
    const uint32_t x = left | (right >> 1);
    target[j] = tab[x & 255] | (tab[(x >> 8) & 255] << 4) | (tab[(x >> 16) & 255] << 8) |
                (tab[x >> 24] << 12);
  }
}

// The k source words' combination at index idx over the k rows.
inline uint32_t combine(const uint32_t* const* rows, int k, int idx, bool or_rows) {
  uint32_t v = rows[0][idx];
  if (or_rows)
    for (int i = 1; i < k; ++i) v |= rows[i][idx];
  else
    for (int i = 1; i < k; ++i) v &= rows[i][idx];
  return v;
}

// Each group of k bits folded onto its leftmost bit.
template <int K>
inline uint32_t fold(uint32_t v, bool or_rows) {
  if (or_rows) {
    v |= v << 1;
    v |= v << 2;
    if (K >= 8) v |= v << 4;
    if (K >= 16) v |= v << 8;
  } else {
    v &= v << 1;
    v &= v << 2;
    if (K >= 8) v &= v << 4;
    if (K >= 16) v &= v << 8;
  }
  if (K == 4) return v & 0x88888888u;
  if (K == 8) return v & 0x80808080u;
  return (v & 0x80000000u) | ((v & 0x8000u) << 15);  // bits 31 and 30
}

template <int K>
void fast_row(uint32_t* target, const uint32_t* const* rows, bool or_rows, int words, int sw,
              const uint32_t* tab) {
  constexpr int shift = K == 16 ? 2 : 1;
  for (int j = words - 1; j >= 0; --j) {
    uint32_t acc = 0;
    for (int i = K - 1; i >= 0; --i) {
      const int idx = K * j + i;
      const uint32_t g = idx < sw ? fold<K>(combine(rows, K, idx, or_rows), or_rows) : 0;
      acc = (acc >> shift) | g;
    }
    if (K == 4)
      acc = tab[acc & 255] | (tab[(acc >> 8) & 255] << 2) | (tab[(acc >> 16) & 255] << 4) |
            (tab[acc >> 24] << 6);
    else if (K == 8)
      acc = tab[acc & 255] | (tab[(acc >> 8) & 255] << 1) | (tab[(acc >> 16) & 255] << 2) |
            (tab[acc >> 24] << 3);
    target[j] = acc;
  }
}

}  // namespace

void mireduce2_row(uint32_t* target, const uint32_t* a, const uint32_t* b, int words,
                   int source_words, int threshold, const uint32_t* table) {
  switch (threshold) {
    case 1: reduce2_row<1>(target, a, b, words, source_words, table); break;
    case 2: reduce2_row<2>(target, a, b, words, source_words, table); break;
    case 3: reduce2_row<3>(target, a, b, words, source_words, table); break;
    default: reduce2_row<4>(target, a, b, words, source_words, table); break;
  }
}

void mireduce_fast_row(uint32_t* target, const uint32_t* const* rows, int k, int or_rows,
                       int words, int source_words, const uint32_t* table) {
  if (k == 4) fast_row<4>(target, rows, or_rows != 0, words, source_words, table);
  else if (k == 8) fast_row<8>(target, rows, or_rows != 0, words, source_words, table);
  else fast_row<16>(target, rows, or_rows != 0, words, source_words, table);
}
