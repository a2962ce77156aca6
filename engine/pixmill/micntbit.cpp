// micntbit.cpp: the bit-count table and the row worker of i_cntbit.
#include <pixmill/bitcount.h>
#include <pixmill/frames.h>

namespace {

inline int32_t count_word(PM_WORD w, const uint8_t* t) {
  return t[w & 0xFF] + t[(w >> 8) & 0xFF] + t[(w >> 16) & 0xFF] + t[w >> 24];
}

}  // namespace

extern const uint8_t pm_bitcount[256];
const uint8_t pm_bitcount[256] = {
#define B2(n) n, n + 1, n + 1, n + 2
#define B4(n) B2(n), B2(n + 1), B2(n + 1), B2(n + 2)
#define B6(n) B4(n), B4(n + 1), B4(n + 1), B4(n + 2)
    B6(0), B6(1), B6(1), B6(2)
#undef B6
#undef B4
#undef B2
};

int32_t micntbit(const PM_WORD* word, int nwords, PM_WORD lmask, PM_WORD rmask,
                 const uint8_t* table) {
  if (nwords <= 0) return 0;
  if (nwords == 1) return count_word(word[0] & lmask & rmask, table);
  int32_t n = count_word(word[0] & lmask, table) + count_word(word[nwords - 1] & rmask, table);
  // Middle words eight at a time as four 64-bit words, counted by halving
  // sums to nibbles, two words' nibbles added before the step to bytes;
  // the byte sums (at most 32 a step) gather over up to seven steps before
  // one multiply adds them up. Page rows are mostly white: eight zero
  // words cost one test.
  int i = 1;
  while (i + 7 < nwords - 1) {
    uint64_t bytes = 0;
    for (int step = 0; step < 7 && i + 7 < nwords - 1; ++step, i += 8) {
      uint64_t a, b, c, d;
      __builtin_memcpy(&a, word + i, 8);
      __builtin_memcpy(&b, word + i + 2, 8);
      __builtin_memcpy(&c, word + i + 4, 8);
      __builtin_memcpy(&d, word + i + 6, 8);
      if (!(a | b | c | d)) continue;
      a -= (a >> 1) & 0x5555555555555555u;
      b -= (b >> 1) & 0x5555555555555555u;
      c -= (c >> 1) & 0x5555555555555555u;
      d -= (d >> 1) & 0x5555555555555555u;
      a = (a & 0x3333333333333333u) + ((a >> 2) & 0x3333333333333333u);
      b = (b & 0x3333333333333333u) + ((b >> 2) & 0x3333333333333333u);
      c = (c & 0x3333333333333333u) + ((c >> 2) & 0x3333333333333333u);
      d = (d & 0x3333333333333333u) + ((d >> 2) & 0x3333333333333333u);
      const uint64_t ab = a + b, cd = c + d;  // nibbles of at most 8
      bytes += (ab & 0x0F0F0F0F0F0F0F0Fu) + ((ab >> 4) & 0x0F0F0F0F0F0F0F0Fu) +
               (cd & 0x0F0F0F0F0F0F0F0Fu) + ((cd >> 4) & 0x0F0F0F0F0F0F0F0Fu);
    }
    // Bytes of up to 224 to 16-bit sums first: all eight add up to 1792.
    const uint64_t halves = (bytes & 0x00FF00FF00FF00FFu) + ((bytes >> 8) & 0x00FF00FF00FF00FFu);
    n += int32_t((halves * 0x0001000100010001u) >> 48);
  }
  for (; i < nwords - 1; ++i) n += count_word(word[i], table);
  return n;
}

// ---- vector row workers ----
//
// The middle words in vectors: SSE2 counts bits by halving sums within the
// bytes, AVX2 by a nibble table (vpshufb); both add the bytes of each
// 64-bit lane (psadbw) into 64-bit lane totals. The edge words and a tail
// shorter than a vector take the scalar count.
#if defined(__x86_64__)
#include <immintrin.h>

namespace {

inline int32_t edges_and_tail(const PM_WORD* word, int nwords, PM_WORD lmask, PM_WORD rmask,
                              int tail_from) {
  int32_t n = count_word(word[0] & lmask, pm_bitcount) +
              count_word(word[nwords - 1] & rmask, pm_bitcount);
  for (int i = tail_from; i < nwords - 1; ++i) n += count_word(word[i], pm_bitcount);
  return n;
}

}  // namespace

int32_t micntbit_sse2(const PM_WORD* word, int nwords, PM_WORD lmask, PM_WORD rmask,
                      const uint8_t* table) {
  if (nwords <= 2) return micntbit(word, nwords, lmask, rmask, table);
  const __m128i m1 = _mm_set1_epi8(0x55), m2 = _mm_set1_epi8(0x33), m4 = _mm_set1_epi8(0x0F);
  __m128i total = _mm_setzero_si128();
  int i = 1;
  for (; i + 4 <= nwords - 1; i += 4) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(word + i));
    x = _mm_sub_epi8(x, _mm_and_si128(_mm_srli_epi16(x, 1), m1));
    x = _mm_add_epi8(_mm_and_si128(x, m2), _mm_and_si128(_mm_srli_epi16(x, 2), m2));
    x = _mm_and_si128(_mm_add_epi8(x, _mm_srli_epi16(x, 4)), m4);
    total = _mm_add_epi64(total, _mm_sad_epu8(x, _mm_setzero_si128()));
  }
  const int64_t sum = _mm_cvtsi128_si64(total) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total));
  return int32_t(sum) + edges_and_tail(word, nwords, lmask, rmask, i);
}

__attribute__((target("avx2"))) int32_t micntbit_avx2(const PM_WORD* word, int nwords,
                                                       PM_WORD lmask, PM_WORD rmask,
                                                       const uint8_t* table) {
  if (nwords <= 2) return micntbit(word, nwords, lmask, rmask, table);
  const __m256i nibbles = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1,
                                           1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i low = _mm256_set1_epi8(0x0F);
  __m256i total = _mm256_setzero_si256();
  int i = 1;
  for (; i + 8 <= nwords - 1; i += 8) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(word + i));
    const __m256i lo = _mm256_shuffle_epi8(nibbles, _mm256_and_si256(x, low));
    const __m256i hi = _mm256_shuffle_epi8(nibbles, _mm256_and_si256(_mm256_srli_epi16(x, 4), low));
    total = _mm256_add_epi64(total, _mm256_sad_epu8(_mm256_add_epi8(lo, hi), _mm256_setzero_si256()));
  }
  const __m128i t = _mm_add_epi64(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
  const int64_t sum = _mm_cvtsi128_si64(t) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(t, t));
  return int32_t(sum) + edges_and_tail(word, nwords, lmask, rmask, i);
}

#else

int32_t micntbit_sse2(const PM_WORD* word, int nwords, PM_WORD lmask, PM_WORD rmask,
                      const uint8_t* table) {
  return micntbit(word, nwords, lmask, rmask, table);
}
int32_t micntbit_avx2(const PM_WORD* word, int nwords, PM_WORD lmask, PM_WORD rmask,
                      const uint8_t* table) {
  return micntbit(word, nwords, lmask, rmask, table);
}

#endif
