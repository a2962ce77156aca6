// miorthrt.cpp: row workers of the quarter turns at depths 1 and 2 and of
// the half turn.
//
//   miorthrt_setup90, miorthrt_setup270     first band and word column
//   miorthrt_strip90, miorthrt_strip270     one destination word column
//   miorthrt_rowrev                         one reversed row (1-bit rows by
//                                           processor path, pixmill/simd.h)
#include <pixmill/simd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "orthstrip.h"

void miorthrt_setup90(ORTH_STRIP* s) {
  s->src_row = s->h - 1;
  s->dst_col = 0;
}

void miorthrt_setup270(ORTH_STRIP* s) {
  s->src_row = (s->bands - 1) * s->band;
  s->dst_col = s->bands - 1;
}

void miorthrt_strip90(const ORTH_STRIP* s) {
  if (s->depth == 1)
    orth_strip<1, true>(s);
  else
    orth_strip<2, true>(s);
}

void miorthrt_strip270(const ORTH_STRIP* s) {
  if (s->depth == 1)
    orth_strip<1, false>(s);
  else
    orth_strip<2, false>(s);
}

namespace {

// Reversed target words k0 .. words - 1 of a row of `words` source words
// whose last `shift` bits (0: a whole word) end the row.
template <int D>
void rowrev_from(PM_WORD* dst, const PM_WORD* src, int words, int shift, int k0) {
  if (shift == 0) {
    for (int k = k0; k < words; ++k) dst[k] = orth_reverse<D>(src[words - 1 - k]);
    return;
  }
  // Reversed word k is (reversed source word words - 1 - k); the row's first
  // pixel sits 32 - shift bits into reversed word 0.
  if (k0 >= words) return;
  PM_WORD cur = orth_reverse<D>(src[words - 1 - k0]);
  for (int k = k0; k < words; ++k) {
    const PM_WORD next = k + 1 < words ? orth_reverse<D>(src[words - 2 - k]) : 0;
    dst[k] = (cur << (32 - shift)) | (next >> shift);
    cur = next;
  }
}

template <int D>
void rowrev(PM_WORD* dst, const PM_WORD* src, int words, int shift) {
  rowrev_from<D>(dst, src, words, shift, 0);
}

#if defined(__x86_64__)
// 1-bit rows on vectors: the words of a vector reversed pixel by pixel and
// in order, then joined with the next vector's as the scalar row does.
inline __m128i reverse_words_sse2(__m128i v) {
  v = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 1), _mm_set1_epi32(0x55555555)),
                   _mm_slli_epi32(_mm_and_si128(v, _mm_set1_epi32(0x55555555)), 1));
  v = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 2), _mm_set1_epi32(0x33333333)),
                   _mm_slli_epi32(_mm_and_si128(v, _mm_set1_epi32(0x33333333)), 2));
  v = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 4), _mm_set1_epi32(0x0F0F0F0F)),
                   _mm_slli_epi32(_mm_and_si128(v, _mm_set1_epi32(0x0F0F0F0F)), 4));
  v = _mm_or_si128(_mm_srli_epi16(v, 8), _mm_slli_epi16(v, 8));  // bytes of each half
  v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));          // halves of each word
  v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));  // word order
}

void rowrev1_sse2(PM_WORD* dst, const PM_WORD* src, int words, int shift) {
  const __m128i left = _mm_cvtsi32_si128(32 - shift), right = _mm_cvtsi32_si128(shift);
  int k = 0;
  // Target words k .. k + 3 from source words words - 4 - k .. words - 1 - k
  // and, with a shift, the next ones one word earlier.
  for (; k + 4 + (shift ? 1 : 0) <= words; k += 4) {
    const PM_WORD* s = src + (words - 4 - k);
    __m128i a = reverse_words_sse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    if (shift) {
      const __m128i b = reverse_words_sse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s - 1)));
      a = _mm_or_si128(_mm_sll_epi32(a, left), _mm_srl_epi32(b, right));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), a);
  }
  rowrev_from<1>(dst, src, words, shift, k);
}

__attribute__((target("avx2"))) inline __m256i reverse_words_avx2(__m256i v) {
  const __m256i bits = _mm256_setr_epi8(0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5,
                                        0xD, 0x3, 0xB, 0x7, 0xF, 0x0, 0x8, 0x4, 0xC, 0x2, 0xA,
                                        0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF);
  const __m256i m4 = _mm256_set1_epi8(0x0F);
  // Bytes in reverse order within each lane, the lanes swapped.
  const __m256i order = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                         15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m256i lo = _mm256_shuffle_epi8(bits, _mm256_and_si256(v, m4));
  const __m256i hi = _mm256_shuffle_epi8(bits, _mm256_and_si256(_mm256_srli_epi16(v, 4), m4));
  v = _mm256_or_si256(_mm256_slli_epi16(lo, 4), hi);  // every byte's bits reversed
  v = _mm256_shuffle_epi8(v, order);
  return _mm256_permute2x128_si256(v, v, 0x01);
}

__attribute__((target("avx2"))) void rowrev1_avx2(PM_WORD* dst, const PM_WORD* src, int words,
                                                  int shift) {
  const __m128i left = _mm_cvtsi32_si128(32 - shift), right = _mm_cvtsi32_si128(shift);
  int k = 0;
  for (; k + 8 + (shift ? 1 : 0) <= words; k += 8) {
    const PM_WORD* s = src + (words - 8 - k);
    __m256i a = reverse_words_avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
    if (shift) {
      const __m256i b =
          reverse_words_avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s - 1)));
      a = _mm256_or_si256(_mm256_sll_epi32(a, left), _mm256_srl_epi32(b, right));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k), a);
  }
  _mm256_zeroupper();  // before the 128-bit code of the tail
  rowrev_from<1>(dst, src, words, shift, k);
}
#endif

using rowrev_fn = void (*)(PM_WORD* dst, const PM_WORD* src, int words, int shift);

// 1-bit rows by processor path.
#if defined(__x86_64__)
constexpr rowrev_fn rowrev1_paths[PM_PATH_COUNT] = {rowrev<1>, rowrev1_sse2, rowrev1_avx2};
#else
constexpr rowrev_fn rowrev1_paths[PM_PATH_COUNT] = {rowrev<1>, rowrev<1>, rowrev<1>};
#endif

}  // namespace

void miorthrt_rowrev(PM_WORD* dst, const PM_WORD* src, int words, int shift, int depth) {
  switch (depth) {
    case 1: rowrev1_paths[pm_path()](dst, src, words, shift); break;
    case 2: rowrev<2>(dst, src, words, shift); break;
    case 4: rowrev<4>(dst, src, words, shift); break;
    default: rowrev<8>(dst, src, words, shift); break;
  }
}
