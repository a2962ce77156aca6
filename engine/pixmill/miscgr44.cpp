// miscgr44.cpp: one grey row of scaling to grey by 4.
//
//   miscgr44        the table entries of 4 rows added per source byte; the
//                   sum holds two levels, in bits 12..15 and 4..7
//   miscgr44_rows   the row by processor path: these rows count the set
//                   pixels s of each 4 x 4 cell themselves (plain 64-bit
//                   words, SSE2, AVX2) and give the levels of the standard
//                   table (t_scgr44), 15 (16 - s) / 16, which is 15 - s, or
//                   0 for s = 16
// A source byte's two cells give one target byte in the same place.
#include <pixmill/simd.h>

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

namespace {

// Plain 64-bit words: two target words (16 levels) from 8 source bytes of
// 4 rows, the set pixels of each nibble counted by halving sums.
void miscgr44_count(uint32_t* target, const uint8_t* source, int source_bpr, int levels,
                    const uint32_t* table) {
  constexpr uint64_t m1 = 0x5555555555555555u, m2 = 0x3333333333333333u,
                     m4 = 0x0F0F0F0F0F0F0F0Fu, ones = 0x0101010101010101u;
  // Levels of set counts 0..16 in each byte: 15 - s, and 0 for 16.
  auto level = [&](uint64_t s) { return (m4 + ((s >> 4) & ones)) - s; };
  int done = 0;
  for (; done + 16 <= levels; done += 16) {
    const uint8_t* p = source + done / 2;
    uint64_t hi = 0, lo = 0;
    for (int r = 0; r < 4; ++r, p += source_bpr) {
      uint64_t v;
      std::memcpy(&v, p, 8);
      v -= (v >> 1) & m1;
      v = (v & m2) + ((v >> 2) & m2);
      lo += v & m4;
      hi += (v >> 4) & m4;
    }
    const uint64_t out = ((level(hi) << 4) & ~m4) | level(lo);
    std::memcpy(target + done / 8, &out, 8);
  }
  if (done < levels)
    miscgr44(target + done / 8, source + done / 2, source_bpr, levels - done, table);
}

}  // namespace

#if defined(__x86_64__)
namespace {

// Levels of set counts 0..16 in each byte: 15 - s, and 0 for 16.
inline __m128i levels_sse2(__m128i s) {
  const __m128i one = _mm_set1_epi8(1);
  return _mm_add_epi8(_mm_sub_epi8(_mm_set1_epi8(15), s), _mm_and_si128(_mm_srli_epi16(s, 4), one));
}

// 32 levels (four target words) at a time.
void miscgr44_sse2(uint32_t* target, const uint8_t* source, int source_bpr, int levels,
                   const uint32_t* table) {
  const __m128i m1 = _mm_set1_epi8(0x55), m2 = _mm_set1_epi8(0x33), m4 = _mm_set1_epi8(0x0F);
  int done = 0;
  for (; done + 32 <= levels; done += 32) {
    const uint8_t* p = source + done / 2;
    __m128i hi = _mm_setzero_si128(), lo = _mm_setzero_si128();
    for (int r = 0; r < 4; ++r, p += source_bpr) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      v = _mm_sub_epi8(v, _mm_and_si128(_mm_srli_epi16(v, 1), m1));
      v = _mm_add_epi8(_mm_and_si128(v, m2), _mm_and_si128(_mm_srli_epi16(v, 2), m2));
      lo = _mm_add_epi8(lo, _mm_and_si128(v, m4));  // set pixels of each nibble
      hi = _mm_add_epi8(hi, _mm_and_si128(_mm_srli_epi16(v, 4), m4));
    }
    const __m128i out = _mm_or_si128(
        _mm_and_si128(_mm_slli_epi16(levels_sse2(hi), 4), _mm_set1_epi8(char(0xF0))),
        levels_sse2(lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + done / 8), out);
  }
  if (done < levels)
    miscgr44(target + done / 8, source + done / 2, source_bpr, levels - done, table);
}

__attribute__((target("avx2"))) inline __m256i levels_avx2(__m256i s) {
  return _mm256_add_epi8(_mm256_sub_epi8(_mm256_set1_epi8(15), s),
                         _mm256_and_si256(_mm256_srli_epi16(s, 4), _mm256_set1_epi8(1)));
}

__attribute__((target("avx2"))) void miscgr44_avx2(uint32_t* target, const uint8_t* source,
                                                   int source_bpr, int levels,
                                                   const uint32_t* table) {
  // Set pixels of a nibble by byte shuffle; its level by a second one
  // (16, an empty cell, only arises from all four rows and is mended).
  const __m256i count = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1,
                                         2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i m4 = _mm256_set1_epi8(0x0F);
  int done = 0;
  for (; done + 64 <= levels; done += 64) {
    const uint8_t* p = source + done / 2;
    __m256i hi = _mm256_setzero_si256(), lo = _mm256_setzero_si256();
    for (int r = 0; r < 4; ++r, p += source_bpr) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      lo = _mm256_add_epi8(lo, _mm256_shuffle_epi8(count, _mm256_and_si256(v, m4)));
      hi = _mm256_add_epi8(
          hi, _mm256_shuffle_epi8(count, _mm256_and_si256(_mm256_srli_epi16(v, 4), m4)));
    }
    const __m256i out = _mm256_or_si256(
        _mm256_andnot_si256(m4, _mm256_slli_epi16(levels_avx2(hi), 4)), levels_avx2(lo));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + done / 8), out);
  }
  _mm256_zeroupper();  // before the 128-bit code of the tail
  if (done < levels)
    miscgr44_sse2(target + done / 8, source + done / 2, source_bpr, levels - done, table);
}

}  // namespace

const scgr_row_fn miscgr44_rows[PM_PATH_COUNT] = {miscgr44_count, miscgr44_sse2, miscgr44_avx2};
#else
const scgr_row_fn miscgr44_rows[PM_PATH_COUNT] = {miscgr44_count, miscgr44_count,
                                                  miscgr44_count};
#endif
