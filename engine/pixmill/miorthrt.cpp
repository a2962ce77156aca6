// miorthrt.cpp: row workers of the quarter turns at depths 1 and 2 and of
// the half turn.
//
//   miorthrt_setup90, miorthrt_setup270     first band and word column
//   miorthrt_strip90, miorthrt_strip270     one destination word column (1-bit
//                                           strips by processor path)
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

namespace {

// ---- 1-bit quarter turns on vectors ----
// The 32 x 32 block of a strip step, transposed through the byte masks of
// the vector paths: a byte's top bit is one pixel, so a mask of 32 bytes
// (byte k from source row 31 - k of the block) is one target word, and
// doubling the bytes moves the next pixel into place. Target word
// 8 (3 - B) + t takes pixel t of byte B (memory order) of every row.

inline PM_WORD load_row(const uint8_t* p) {
  PM_WORD v;
  __builtin_memcpy(&v, p, 4);
  return v;
}

void transpose1_scalar(const uint8_t* p, ptrdiff_t step, PM_WORD* out) {
  for (int i = 0; i < 32; ++i, p += step) out[i] = load_row(p);
  orth_transpose<1>(out);
}

// The strip worker of orth_strip<1, CW> with a block transposition.
template <bool CW>
void strip1(const ORTH_STRIP* s, pm_transpose32_fn transpose) {
  const int src_words = (s->w + 31) / 32;
  const uint8_t* first = s->src + ptrdiff_t(s->src_row) * s->src_bpr;
  const ptrdiff_t row_step = CW ? -s->src_bpr : s->src_bpr;
  uint8_t* col = s->dst + 4 * ptrdiff_t(s->dst_col);
  PM_WORD out[32];
  for (int wc = 0; wc < src_words; ++wc) {
    transpose(first + 4 * ptrdiff_t(wc), row_step, out);
    const int c0 = wc * 32;
    const int count = s->dst_rows - c0 < 32 ? s->dst_rows - c0 : 32;
    for (int q = 0; q < count; ++q) {
      const int c = c0 + q;
      const ptrdiff_t row = CW ? c : s->w - 1 - c;
      *reinterpret_cast<PM_WORD*>(col + row * s->dst_bpr) = out[q];
    }
  }
}

#if defined(__x86_64__)
// SSE2: the rows' bytes sorted by their place in the word, 16 rows a load.
void transpose1_sse2(const uint8_t* p, ptrdiff_t step, PM_WORD* out) {
  alignas(16) uint8_t by[4][32];
  for (int i = 0; i < 32; ++i, p += step) {
    const PM_WORD v = load_row(p);
    for (int b = 0; b < 4; ++b) by[b][31 - i] = uint8_t(v >> (8 * b));
  }
  for (int b = 0; b < 4; ++b) {
    __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(by[b]));
    __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(by[b] + 16));
    for (int t = 0; t < 8; ++t) {
      out[8 * (3 - b) + t] =
          PM_WORD(_mm_movemask_epi8(lo)) | (PM_WORD(_mm_movemask_epi8(hi)) << 16);
      lo = _mm_add_epi8(lo, lo);
      hi = _mm_add_epi8(hi, hi);
    }
  }
}

// AVX2: rows 4c .. 4c + 3 as one 128-bit chunk; the vector of rows
// 28 - 4m .. 31 - 4m (low lane) and 12 - 4m .. 15 - 4m (high lane) is
// sorted by a byte shuffle into one 32-bit group per byte place (rows
// last to first), and the groups of the four vectors are interleaved so
// that byte k of the vector of place B comes from row 31 - k.
__attribute__((target("avx2"))) void transpose1_avx2(const uint8_t* p, ptrdiff_t step,
                                                     PM_WORD* out) {
  auto chunk = [p, step](int c) {
    const uint8_t* q = p + ptrdiff_t(4 * c) * step;
    return _mm_setr_epi32(int(load_row(q)), int(load_row(q + step)), int(load_row(q + 2 * step)),
                          int(load_row(q + 3 * step)));
  };
  const __m256i pick = _mm256_setr_epi8(12, 8, 4, 0, 13, 9, 5, 1, 14, 10, 6, 2, 15, 11, 7, 3,  //
                                        12, 8, 4, 0, 13, 9, 5, 1, 14, 10, 6, 2, 15, 11, 7, 3);
  __m256i z[4];
  for (int m = 0; m < 4; ++m)
    z[m] = _mm256_shuffle_epi8(_mm256_set_m128i(chunk(3 - m), chunk(7 - m)), pick);
  const __m256i u0 = _mm256_unpacklo_epi32(z[0], z[1]), u1 = _mm256_unpackhi_epi32(z[0], z[1]);
  const __m256i u2 = _mm256_unpacklo_epi32(z[2], z[3]), u3 = _mm256_unpackhi_epi32(z[2], z[3]);
  __m256i v[4] = {_mm256_unpacklo_epi64(u0, u2), _mm256_unpackhi_epi64(u0, u2),
                  _mm256_unpacklo_epi64(u1, u3), _mm256_unpackhi_epi64(u1, u3)};
  for (int b = 0; b < 4; ++b)
    for (int t = 0; t < 8; ++t) {
      out[8 * (3 - b) + t] = PM_WORD(_mm256_movemask_epi8(v[b]));
      v[b] = _mm256_add_epi8(v[b], v[b]);
    }
}

constexpr pm_transpose32_fn transpose1_paths[PM_PATH_COUNT] = {transpose1_scalar,
                                                               transpose1_sse2, transpose1_avx2};
#else
constexpr pm_transpose32_fn transpose1_paths[PM_PATH_COUNT] = {
    transpose1_scalar, transpose1_scalar, transpose1_scalar};
#endif

}  // namespace

pm_transpose32_fn pm_transpose32(int path) {
  return path >= 0 && path < PM_PATH_COUNT ? transpose1_paths[path] : transpose1_scalar;
}

void miorthrt_strip90(const ORTH_STRIP* s) {
  if (s->depth == 1)
    strip1<true>(s, pm_transpose32(pm_path()));
  else
    orth_strip<2, true>(s);
}

void miorthrt_strip270(const ORTH_STRIP* s) {
  if (s->depth == 1)
    strip1<false>(s, pm_transpose32(pm_path()));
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

// Two words with their pixels of D bits in reverse order and swapped:
// the low word of the result is the reversed high word of v.
template <int D>
inline uint64_t reverse_pair(uint64_t v) {
  if constexpr (D == 1)
    v = ((v >> 1) & 0x5555555555555555u) | ((v & 0x5555555555555555u) << 1);
  if constexpr (D <= 2)
    v = ((v >> 2) & 0x3333333333333333u) | ((v & 0x3333333333333333u) << 2);
  if constexpr (D <= 4)
    v = ((v >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((v & 0x0F0F0F0F0F0F0F0Fu) << 4);
  return __builtin_bswap64(v);
}

// The same row two words at a time on 64-bit words, then moved left by
// 32 - shift bits in a loop without a carried word (dst and src apart).
template <int D>
void rowrev(PM_WORD* __restrict dst, const PM_WORD* __restrict src, int words, int shift) {
  int k = 0;
  for (; k + 2 <= words; k += 2) {
    uint64_t v;
    __builtin_memcpy(&v, src + (words - 2 - k), 8);
    v = reverse_pair<D>(v);
    __builtin_memcpy(dst + k, &v, 8);
  }
  if (k < words) dst[k] = orth_reverse<D>(src[0]);
  if (shift == 0 || words <= 0) return;
  const int left = 32 - shift;
  for (k = 0; k + 1 < words; ++k) dst[k] = (dst[k] << left) | (dst[k + 1] >> shift);
  dst[words - 1] <<= left;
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
