// orthblock.h: the block transposition and pixel reversal shared by the
// quarter- and half-turn workers.
#pragma once
#include <pixmill/types.h>

// Transposes a block of n = 32 / D words of n pixels of D bits: afterwards
// word p holds pixel p of the old words 0 .. n - 1, old word 0 in the most
// significant pixel. Blocks of pixels are swapped in halves, quarters, ...
// down to single pixels.
template <int D>
inline void orth_transpose(PM_WORD* a) {
  constexpr int n = 32 / D;
  auto swap = [a](int j, int rs, PM_WORD m) {
    for (int k = 0; k < n; ++k) {
      if (k & rs) continue;
      PM_WORD t = (a[k] ^ (a[k + rs] >> j)) & m;
      a[k] ^= t;
      a[k + rs] ^= t << j;
    }
  };
  swap(16, 16 / D, 0x0000FFFFu);
  swap(8, 8 / D, 0x00FF00FFu);
  if constexpr (D <= 4) swap(4, 4 / D, 0x0F0F0F0Fu);
  if constexpr (D <= 2) swap(2, 2 / D, 0x33333333u);
  if constexpr (D == 1) swap(1, 1, 0x55555555u);
}

// The word with its pixels of D bits in reverse order.
template <int D>
inline PM_WORD orth_reverse(PM_WORD w) {
  if constexpr (D == 1) w = ((w >> 1) & 0x55555555u) | ((w & 0x55555555u) << 1);
  if constexpr (D <= 2) w = ((w >> 2) & 0x33333333u) | ((w & 0x33333333u) << 2);
  if constexpr (D <= 4) w = ((w >> 4) & 0x0F0F0F0Fu) | ((w & 0x0F0F0F0Fu) << 4);
  return __builtin_bswap32(w);
}
