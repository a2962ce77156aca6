// mireduce.cpp: row workers of the rank reductions.
//
//   mireduce2_row       one target row of a reduction by 2, any threshold
//   mireduce_fast_row   one target row of an OR or AND reduction by 4, 8, 16
// Pair (or group) results are formed on one bit of each pair (group). By
// 2, the pair results of each 16-bit lane of the rows are gathered into a
// byte by shifts and masks and the lanes' bytes packed (the AVX2 row joins
// the two source words of a target word in 64-bit lanes instead); by 4, 8
// and 16 the results of the source
// words of one target word are interleaved in one value and sorted into
// place by byte lookups in a spreading table.
// The reduction by 2 has vector rows by processor path (pixmill/simd.h).
#include <pixmill/simd.h>

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "shrscal.h"

namespace {

// The 16 pair results of 64 source pixels, taken from the odd bit
// positions of x into the low 32 bits in order.
inline uint32_t gather_odd(uint64_t x) {
  x = (x >> 1) & 0x5555555555555555ull;
  x = (x | (x >> 1)) & 0x3333333333333333ull;
  x = (x | (x >> 2)) & 0x0F0F0F0F0F0F0F0Full;
  x = (x | (x >> 4)) & 0x00FF00FF00FF00FFull;
  x = (x | (x >> 8)) & 0x0000FFFF0000FFFFull;
  x = (x | (x >> 16)) & 0x00000000FFFFFFFFull;
  return uint32_t(x);
}

template <int T>
inline uint64_t pairs64(uint64_t a, uint64_t b) {
  constexpr uint64_t odd = 0xAAAAAAAAAAAAAAAAull;
  const uint64_t o = a | b, n = a & b;
  if (T == 1) return (o | (o << 1)) & odd;
  if (T == 2) return ((o & (o << 1)) | n | (n << 1)) & odd;
  if (T == 3) return (o & (o << 1)) & (n | (n << 1)) & odd;
  return n & (n << 1) & odd;
}

// The 16 pair results of one source word of each row, in order: the same
// logic on 32-bit words, which the compiler takes into four-word vectors.
template <int T>
inline uint32_t half_pairs(uint32_t a, uint32_t b) {
  constexpr uint32_t odd = 0xAAAAAAAAu;
  const uint32_t o = a | b, n = a & b;
  uint32_t x;
  if (T == 1) x = (o | (o << 1)) & odd;
  else if (T == 2) x = ((o & (o << 1)) | n | (n << 1)) & odd;
  else if (T == 3) x = (o & (o << 1)) & (n | (n << 1)) & odd;
  else x = n & (n << 1) & odd;
  x = x >> 1;
  x = (x | (x >> 1)) & 0x33333333u;
  x = (x | (x >> 2)) & 0x0F0F0F0Fu;
  x = (x | (x >> 4)) & 0x00FF00FFu;
  return (x | (x >> 8)) & 0x0000FFFFu;
}

// The 8 pair results of a 16-bit lane of each row (the lane's value as a
// number, its left byte high) in one byte, in order.
template <int T>
inline uint8_t lane_pairs(uint32_t a, uint32_t b) {
  const uint32_t o = a | b, n = a & b;
  uint32_t x;
  if (T == 1) x = o | (o >> 1);
  else if (T == 2) x = (o & (o >> 1)) | n | (n >> 1);
  else if (T == 3) x = (o & (o >> 1)) & (n | (n >> 1));
  else x = n & (n >> 1);
  x &= 0x5555u;
  x = (x | (x >> 1)) & 0x3333u;
  x = (x | (x >> 2)) & 0x0F0Fu;
  return uint8_t(x | (x >> 4));
}

inline uint64_t join(uint32_t left, uint32_t right) { return (uint64_t(left) << 32) | right; }

// Two source words (64 pixels) of two rows give one target word. In memory
// order the four lane bytes of a target word's source words are its low
// half then its high half, so each target word is turned by 16 bits after
// the bytes are written (two plain loops the compiler takes into vectors).
template <int T>
void reduce2_row(uint32_t* __restrict target, const uint32_t* __restrict a,
                 const uint32_t* __restrict b, int words, int sw) {
  const int full = words < sw / 2 ? words : sw / 2;
  if constexpr (std::endian::native == std::endian::little) {
    const unsigned char* ab = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* bb = reinterpret_cast<const unsigned char*>(b);
    unsigned char* tb = reinterpret_cast<unsigned char*>(target);
    for (int m = 0; m < 4 * full; ++m) {
      uint16_t la, lb;
      std::memcpy(&la, ab + 2 * m, 2);
      std::memcpy(&lb, bb + 2 * m, 2);
      tb[m] = lane_pairs<T>(la, lb);
    }
    for (int j = 0; j < full; ++j) target[j] = (target[j] >> 16) | (target[j] << 16);
  } else {
    for (int j = 0; j < full; ++j)
      target[j] = (half_pairs<T>(a[2 * j], b[2 * j]) << 16) |
                  half_pairs<T>(a[2 * j + 1], b[2 * j + 1]);
  }
  for (int j = full; j < words; ++j) {  // a missing source word gives zeros
    const int l = 2 * j;
    const uint32_t al = l < sw ? a[l] : 0, bl = l < sw ? b[l] : 0;
    target[j] = gather_odd(pairs64<T>(join(al, 0), join(bl, 0)));
  }
}

#if defined(__x86_64__)
// Four source words of each row, as lane_pairs on each 16-bit lane: the
// lanes' results in their low bytes, the two words of each 64-bit lane
// swapped (the order of the target words' bytes once packed).
template <int T>
inline __m128i lane_pairs_sse2(__m128i a, __m128i b) {
  const __m128i o = _mm_or_si128(a, b), n = _mm_and_si128(a, b);
  __m128i x;
  if (T == 1) {
    x = _mm_or_si128(o, _mm_srli_epi16(o, 1));
  } else if (T == 2) {
    x = _mm_or_si128(_mm_and_si128(o, _mm_srli_epi16(o, 1)), _mm_or_si128(n, _mm_srli_epi16(n, 1)));
  } else if (T == 3) {
    x = _mm_and_si128(_mm_and_si128(o, _mm_srli_epi16(o, 1)), _mm_or_si128(n, _mm_srli_epi16(n, 1)));
  } else {
    x = _mm_and_si128(n, _mm_srli_epi16(n, 1));
  }
  x = _mm_shuffle_epi32(_mm_and_si128(x, _mm_set1_epi8(0x55)), _MM_SHUFFLE(2, 3, 0, 1));
  x = _mm_and_si128(_mm_or_si128(x, _mm_srli_epi16(x, 1)), _mm_set1_epi8(0x33));
  x = _mm_and_si128(_mm_or_si128(x, _mm_srli_epi16(x, 2)), _mm_set1_epi8(0x0F));
  return _mm_and_si128(_mm_or_si128(x, _mm_srli_epi16(x, 4)), _mm_set1_epi16(0x00FF));
}

template <int T>
void reduce2_row_sse2(uint32_t* target, const uint32_t* a, const uint32_t* b, int words, int sw) {
  const int full = words < sw / 2 ? words : sw / 2;
  int j = 0;
  for (; j + 4 <= full; j += 4) {
    const __m128i lo =
        lane_pairs_sse2<T>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2 * j)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * j)));
    const __m128i hi =
        lane_pairs_sse2<T>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2 * j + 4)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * j + 4)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + j), _mm_packus_epi16(lo, hi));
  }
  reduce2_row<T>(target + j, a + 2 * j, b + 2 * j, words - j, sw - 2 * j);
}

template <int T>
__attribute__((target("avx2"))) inline __m256i pairs_avx2(__m256i a, __m256i b) {
  const __m256i odd = _mm256_set1_epi64x(int64_t(0xAAAAAAAAAAAAAAAAull));
  a = _mm256_shuffle_epi32(a, _MM_SHUFFLE(2, 3, 0, 1));
  b = _mm256_shuffle_epi32(b, _MM_SHUFFLE(2, 3, 0, 1));
  const __m256i o = _mm256_or_si256(a, b), n = _mm256_and_si256(a, b);
  __m256i x;
  if (T == 1) {
    x = _mm256_or_si256(o, _mm256_slli_epi64(o, 1));
  } else if (T == 2) {
    x = _mm256_or_si256(_mm256_and_si256(o, _mm256_slli_epi64(o, 1)),
                        _mm256_or_si256(n, _mm256_slli_epi64(n, 1)));
  } else if (T == 3) {
    x = _mm256_and_si256(_mm256_and_si256(o, _mm256_slli_epi64(o, 1)),
                         _mm256_or_si256(n, _mm256_slli_epi64(n, 1)));
  } else {
    x = _mm256_and_si256(n, _mm256_slli_epi64(n, 1));
  }
  x = _mm256_and_si256(x, odd);
  x = _mm256_srli_epi64(x, 1);
  x = _mm256_and_si256(_mm256_or_si256(x, _mm256_srli_epi64(x, 1)),
                       _mm256_set1_epi64x(0x3333333333333333ll));
  x = _mm256_and_si256(_mm256_or_si256(x, _mm256_srli_epi64(x, 2)),
                       _mm256_set1_epi64x(0x0F0F0F0F0F0F0F0Fll));
  x = _mm256_and_si256(_mm256_or_si256(x, _mm256_srli_epi64(x, 4)),
                       _mm256_set1_epi64x(0x00FF00FF00FF00FFll));
  x = _mm256_and_si256(_mm256_or_si256(x, _mm256_srli_epi64(x, 8)),
                       _mm256_set1_epi64x(0x0000FFFF0000FFFFll));
  return _mm256_or_si256(x, _mm256_srli_epi64(x, 16));
}

template <int T>
__attribute__((target("avx2"))) void reduce2_row_avx2(uint32_t* target, const uint32_t* a,
                                                      const uint32_t* b, int words, int sw) {
  const int full = words < sw / 2 ? words : sw / 2;
  const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  int j = 0;
  for (; j + 4 <= full; j += 4) {
    const __m256i x =
        pairs_avx2<T>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 2 * j)),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 2 * j)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + j),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(x, even)));
  }
  _mm256_zeroupper();  // before the 128-bit code of the tail
  reduce2_row_sse2<T>(target + j, a + 2 * j, b + 2 * j, words - j, sw - 2 * j);
}
#endif

using reduce2_fn = void (*)(uint32_t*, const uint32_t*, const uint32_t*, int, int);

// By threshold 1..4, then by processor path.
#if defined(__x86_64__)
constexpr reduce2_fn reduce2_paths[4][PM_PATH_COUNT] = {
    {reduce2_row<1>, reduce2_row_sse2<1>, reduce2_row_avx2<1>},
    {reduce2_row<2>, reduce2_row_sse2<2>, reduce2_row_avx2<2>},
    {reduce2_row<3>, reduce2_row_sse2<3>, reduce2_row_avx2<3>},
    {reduce2_row<4>, reduce2_row_sse2<4>, reduce2_row_avx2<4>},
};
#else
constexpr reduce2_fn reduce2_paths[4][PM_PATH_COUNT] = {
    {reduce2_row<1>, reduce2_row<1>, reduce2_row<1>},
    {reduce2_row<2>, reduce2_row<2>, reduce2_row<2>},
    {reduce2_row<3>, reduce2_row<3>, reduce2_row<3>},
    {reduce2_row<4>, reduce2_row<4>, reduce2_row<4>},
};
#endif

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
                   int source_words, int threshold) {
  const int t = threshold >= 1 && threshold <= 3 ? threshold : 4;
  reduce2_paths[t - 1][pm_path()](target, a, b, words, source_words);
}

void mireduce_fast_row(uint32_t* target, const uint32_t* const* rows, int k, int or_rows,
                       int words, int source_words, const uint32_t* table) {
  if (k == 4) fast_row<4>(target, rows, or_rows != 0, words, source_words, table);
  else if (k == 8) fast_row<8>(target, rows, or_rows != 0, words, source_words, table);
  else fast_row<16>(target, rows, or_rows != 0, words, source_words, table);
}
