// miscgr48.cpp: one grey row of scaling to grey by 8.
//
//   miscgr48        the table entries of 8 rows added per source byte; bits
//                   8..11 of the sum are the level
//   miscgr48_rows   the row by processor path: these rows count the clear
//                   pixels of each 8 x 8 cell themselves (plain 64-bit
//                   words, SSE2, AVX2) and give the levels of the standard
//                   table (t_scgr48), 15 c / 64
// Library-order words keep their leftmost byte last in memory, so memory
// bytes 2j and 2j + 1 give the low and high nibble of one target byte, and
// the two 16-bit halves of every target word are swapped against the
// memory order of the levels.
#include <pixmill/simd.h>

#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

namespace {

// Plain 64-bit words: one target word (8 levels) from 8 source bytes of
// 8 rows, the set pixels of each byte counted by halving sums: pair counts
// of each row, two rows' added in nibble fields (at most 8), then in bytes.
void miscgr48_count(uint32_t* target, const uint8_t* source, int source_bpr, int levels,
                    const uint32_t* table) {
  constexpr uint64_t m1 = 0x5555555555555555u, m2 = 0x3333333333333333u,
                     m4 = 0x0F0F0F0F0F0F0F0Fu, lanes = 0x00FF00FF00FF00FFu,
                     nib = 0x000F000F000F000Fu;
  int done = 0;
  for (; done + 8 <= levels; done += 8) {
    const uint8_t* p = source + done;
    uint64_t n = 0;
    for (int r = 0; r < 8; r += 2, p += 2 * ptrdiff_t(source_bpr)) {
      uint64_t u, v;
      std::memcpy(&u, p, 8);
      std::memcpy(&v, p + source_bpr, 8);
      u -= (u >> 1) & m1;
      v -= (v >> 1) & m1;
      const uint64_t q = (u & m2) + ((u >> 2) & m2) + (v & m2) + ((v >> 2) & m2);
      n += (q & m4) + ((q >> 4) & m4);
    }
    // Clear pixels c of each cell, the level 15 c / 64 in 16-bit lanes
    // (even bytes low nibble, odd bytes high), the lanes put in target
    // order and packed to bytes.
    const uint64_t c = 0x4040404040404040u - n;
    const uint64_t ce = c & lanes, co = (c >> 8) & lanes;
    uint64_t x = ((((ce << 4) - ce) >> 6) & nib) | (((((co << 4) - co) >> 6) & nib) << 4);
    x = (x << 32) | (x >> 32);
    x = (x | (x >> 8)) & 0x0000FFFF0000FFFFu;
    target[done / 8] = uint32_t(x | (x >> 16));
  }
  if (done < levels) miscgr48(target + done / 8, source + done, source_bpr, levels - done, table);
}

}  // namespace

#if defined(__x86_64__)
namespace {

// Set pixels of each byte of v (SSE2 has no byte shuffle: halving sums).
inline __m128i byte_counts(__m128i v) {
  const __m128i m1 = _mm_set1_epi8(0x55), m2 = _mm_set1_epi8(0x33), m4 = _mm_set1_epi8(0x0F);
  v = _mm_sub_epi8(v, _mm_and_si128(_mm_srli_epi16(v, 1), m1));
  v = _mm_add_epi8(_mm_and_si128(v, m2), _mm_and_si128(_mm_srli_epi16(v, 2), m2));
  return _mm_and_si128(_mm_add_epi8(v, _mm_srli_epi16(v, 4)), m4);
}

// The target bytes of 16 set counts (0..64) in memory order: level
// 15 (64 - n) / 64 of each, bytes 2j and 2j + 1 in one byte's nibbles, the
// 16-bit halves of each word swapped; 8 bytes in the low half.
inline __m128i pack_levels(__m128i counts) {
  const __m128i lo = _mm_set1_epi16(0x00FF), full = _mm_set1_epi16(64);
  const __m128i even = _mm_sub_epi16(full, _mm_and_si128(counts, lo));
  const __m128i odd = _mm_sub_epi16(full, _mm_srli_epi16(counts, 8));
  const __m128i le = _mm_srli_epi16(_mm_sub_epi16(_mm_slli_epi16(even, 4), even), 6);
  const __m128i lv = _mm_srli_epi16(_mm_sub_epi16(_mm_slli_epi16(odd, 4), odd), 6);
  __m128i pairs = _mm_or_si128(le, _mm_slli_epi16(lv, 4));
  pairs = _mm_shufflelo_epi16(pairs, _MM_SHUFFLE(1, 0, 3, 2));
  pairs = _mm_shufflehi_epi16(pairs, _MM_SHUFFLE(1, 0, 3, 2));
  return _mm_packus_epi16(pairs, pairs);
}

// 16 levels (two target words) at a time; the rest as the table would.
void miscgr48_sse2(uint32_t* target, const uint8_t* source, int source_bpr, int levels,
                   const uint32_t* table) {
  int done = 0;
  for (; done + 16 <= levels; done += 16) {
    const uint8_t* p = source + done;
    __m128i sum = _mm_setzero_si128();
    for (int r = 0; r < 8; ++r, p += source_bpr)
      sum = _mm_add_epi8(sum, byte_counts(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(target + done / 8), pack_levels(sum));
  }
  if (done < levels) miscgr48(target + done / 8, source + done, source_bpr, levels - done, table);
}

__attribute__((target("avx2"))) void miscgr48_avx2(uint32_t* target, const uint8_t* source,
                                                   int source_bpr, int levels,
                                                   const uint32_t* table) {
  // Nibble counts by byte shuffle, 32 levels (four target words) at a time.
  const __m256i nibble = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1,
                                          1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i m4 = _mm256_set1_epi8(0x0F);
  int done = 0;
  for (; done + 32 <= levels; done += 32) {
    const uint8_t* p = source + done;
    __m256i sum = _mm256_setzero_si256();
    for (int r = 0; r < 8; ++r, p += source_bpr) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      sum = _mm256_add_epi8(sum, _mm256_shuffle_epi8(nibble, _mm256_and_si256(v, m4)));
      sum = _mm256_add_epi8(
          sum, _mm256_shuffle_epi8(nibble, _mm256_and_si256(_mm256_srli_epi16(v, 4), m4)));
    }
    const __m128i a = pack_levels(_mm256_castsi256_si128(sum));
    const __m128i b = pack_levels(_mm256_extracti128_si256(sum, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + done / 8), _mm_unpacklo_epi64(a, b));
  }
  _mm256_zeroupper();  // before the 128-bit code of the tail
  if (done < levels)
    miscgr48_sse2(target + done / 8, source + done, source_bpr, levels - done, table);
}

}  // namespace

const scgr_row_fn miscgr48_rows[PM_PATH_COUNT] = {miscgr48_count, miscgr48_sse2, miscgr48_avx2};
#else
const scgr_row_fn miscgr48_rows[PM_PATH_COUNT] = {miscgr48_count, miscgr48_count,
                                                  miscgr48_count};
#endif
