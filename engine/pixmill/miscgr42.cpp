// miscgr42.cpp: one grey row of scaling to grey by 2.
//
//   miscgr42        the table entries of 2 rows added per source byte; the
//                   low half holds four levels, each raised by 1 when its
//                   field of the high half reached 4
//   miscgr42_rows   the row by processor path: these rows count the set
//                   pixels of each 2 x 2 cell themselves (plain words,
//                   SSE2, AVX2) and give the levels of the standard table
#include <pixmill/simd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

namespace {

// The levels of the 8 cells of 16 pixels of two rows (x, y: the pixels as
// 16-bit numbers, leftmost highest) as eight nibbles, leftmost highest, by
// the count s of set pixels of each cell: 15 - 4 s + s / 4. Pair counts of
// both rows, the cells' counts summed in nibble fields and interleaved into
// place; the levels then come from one subtraction, as every level fits
// its nibble.
inline uint32_t levels42(uint32_t x, uint32_t y) {
  const uint32_t r = x | y << 16;
  const uint32_t p = r - ((r >> 1) & 0x55555555u);  // set pixels of each pair
  const uint32_t lo = p & 0x33333333u, hi = (p >> 2) & 0x33333333u;
  uint32_t right = (lo & 0xFFFFu) + (lo >> 16);  // cells 3 and 1 of each byte
  uint32_t left = (hi & 0xFFFFu) + (hi >> 16);   // cells 2 and 0
  right = (right | right << 8) & 0x00FF00FFu;
  right = (right | right << 4) & 0x0F0F0F0Fu;
  left = (left | left << 8) & 0x00FF00FFu;
  left = (left | left << 4) & 0x0F0F0F0Fu;
  const uint32_t counts = right | left << 4;
  return 0xFFFFFFFFu + ((counts >> 2) & 0x11111111u) - (counts << 2);
}

// Plain words: two target words from each source word of the two rows, in
// a loop the compiler may take into vectors; the last source word (a part
// of it) by miscgr42.
void miscgr42_count(uint32_t* target, const uint8_t* source, int source_bpr, int levels,
                    const uint32_t* table) {
  const uint32_t* a = reinterpret_cast<const uint32_t*>(source);
  const uint32_t* b = reinterpret_cast<const uint32_t*>(source + source_bpr);
  const int whole = levels / 16;  // source words giving two whole target words
  for (int w = 0; w < whole; ++w) {
    target[2 * w] = levels42(a[w] >> 16, b[w] >> 16);
    target[2 * w + 1] = levels42(a[w] & 0xFFFFu, b[w] & 0xFFFFu);
  }
  if (16 * whole < levels)
    miscgr42(target + 2 * whole, source + 4 * whole, source_bpr, levels - 16 * whole, table);
}

}  // namespace

// ---- vector rows ----
// The rows by processor path: the vector rows count the set pixels s of
// each 2 x 2 cell themselves and give the levels of the standard table
// (t_scgr42): 15 (4 - s) / 4, which is 15 - 4 s, or 0 for s = 4. A source
// byte gives two target bytes, its left and its right four pixels; in
// memory order the target bytes of a source word come from its bytes
// 2, 2, 3, 3, 0, 0, 1, 1 (right half first).

#if defined(__x86_64__)
namespace {

// Levels of set counts 0..4 in each byte.
inline __m128i levels42_sse2(__m128i s) {
  return _mm_add_epi8(_mm_sub_epi8(_mm_set1_epi8(15), _mm_slli_epi16(s, 2)),
                      _mm_and_si128(_mm_srli_epi16(s, 2), _mm_set1_epi8(1)));
}

// The two target bytes of each source byte of rows a and b: left four
// pixels (lo false) or right four (lo true) as (level of the left cell,
// level of the right cell) nibbles.
inline void cells_sse2(__m128i a, __m128i b, __m128i* left, __m128i* right) {
  const __m128i m1 = _mm_set1_epi8(0x55), m2 = _mm_set1_epi8(0x33), m4 = _mm_set1_epi8(0x0F);
  a = _mm_sub_epi8(a, _mm_and_si128(_mm_srli_epi16(a, 1), m1));  // set pixels of each pair
  b = _mm_sub_epi8(b, _mm_and_si128(_mm_srli_epi16(b, 1), m1));
  // Cells of pairs 1 and 3 (bits 5..4, 1..0) and of pairs 0 and 2.
  const __m128i even = _mm_add_epi8(_mm_and_si128(a, m2), _mm_and_si128(b, m2));
  const __m128i odd = _mm_add_epi8(_mm_and_si128(_mm_srli_epi16(a, 2), m2),
                                   _mm_and_si128(_mm_srli_epi16(b, 2), m2));
  auto nib = [](__m128i hi, __m128i lo) {
    return _mm_or_si128(_mm_slli_epi16(levels42_sse2(hi), 4), levels42_sse2(lo));
  };
  *left = nib(_mm_and_si128(_mm_srli_epi16(odd, 4), m4), _mm_and_si128(_mm_srli_epi16(even, 4), m4));
  *right = nib(_mm_and_si128(odd, m4), _mm_and_si128(even, m4));
}

// Target bytes (right, left) pairs of source bytes 0..3 of each word into
// the order 2, 3, 0, 1.
inline __m128i order42_sse2(__m128i v) {
  v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(1, 0, 3, 2));
  return _mm_shufflehi_epi16(v, _MM_SHUFFLE(1, 0, 3, 2));
}

// 64 levels (16 source bytes, eight target words) at a time.
void miscgr42_sse2(uint32_t* target, const uint8_t* source, int source_bpr, int levels,
                   const uint32_t* table) {
  int done = 0;
  for (; done + 64 <= levels; done += 64) {
    const uint8_t* p = source + done / 4;
    __m128i left, right;
    cells_sse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
               _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + source_bpr)), &left, &right);
    __m128i* t = reinterpret_cast<__m128i*>(target + done / 8);
    _mm_storeu_si128(t, order42_sse2(_mm_unpacklo_epi8(right, left)));
    _mm_storeu_si128(t + 1, order42_sse2(_mm_unpackhi_epi8(right, left)));
  }
  if (done < levels) miscgr42(target + done / 8, source + done / 4, source_bpr, levels - done, table);
}

__attribute__((target("avx2"))) inline __m256i levels42_avx2(__m256i s) {
  return _mm256_add_epi8(_mm256_sub_epi8(_mm256_set1_epi8(15), _mm256_slli_epi16(s, 2)),
                         _mm256_and_si256(_mm256_srli_epi16(s, 2), _mm256_set1_epi8(1)));
}

__attribute__((target("avx2"))) inline __m256i nibbles42_avx2(__m256i hi, __m256i lo) {
  return _mm256_or_si256(_mm256_slli_epi16(levels42_avx2(hi), 4), levels42_avx2(lo));
}

// 128 levels (32 source bytes, 16 target words) at a time; the byte
// interleaving works within 128-bit lanes, so the halves are put back in
// order at the end.
__attribute__((target("avx2"))) void miscgr42_avx2(uint32_t* target, const uint8_t* source,
                                                   int source_bpr, int levels,
                                                   const uint32_t* table) {
  const __m256i m1 = _mm256_set1_epi8(0x55), m2 = _mm256_set1_epi8(0x33);
  const __m256i m4 = _mm256_set1_epi8(0x0F);
  const __m256i order = _mm256_setr_epi8(4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10, 11,  //
                                         4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10, 11);
  int done = 0;
  for (; done + 128 <= levels; done += 128) {
    const uint8_t* p = source + done / 4;
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + source_bpr));
    a = _mm256_sub_epi8(a, _mm256_and_si256(_mm256_srli_epi16(a, 1), m1));
    b = _mm256_sub_epi8(b, _mm256_and_si256(_mm256_srli_epi16(b, 1), m1));
    const __m256i even = _mm256_add_epi8(_mm256_and_si256(a, m2), _mm256_and_si256(b, m2));
    const __m256i odd = _mm256_add_epi8(_mm256_and_si256(_mm256_srli_epi16(a, 2), m2),
                                        _mm256_and_si256(_mm256_srli_epi16(b, 2), m2));
    const __m256i left = nibbles42_avx2(_mm256_and_si256(_mm256_srli_epi16(odd, 4), m4),
                                        _mm256_and_si256(_mm256_srli_epi16(even, 4), m4));
    const __m256i right = nibbles42_avx2(_mm256_and_si256(odd, m4), _mm256_and_si256(even, m4));
    const __m256i lo = _mm256_shuffle_epi8(_mm256_unpacklo_epi8(right, left), order);
    const __m256i hi = _mm256_shuffle_epi8(_mm256_unpackhi_epi8(right, left), order);
    __m256i* t = reinterpret_cast<__m256i*>(target + done / 8);
    _mm256_storeu_si256(t, _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(t + 1, _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  _mm256_zeroupper();  // before the 128-bit code of the tail
  if (done < levels)
    miscgr42_sse2(target + done / 8, source + done / 4, source_bpr, levels - done, table);
}

}  // namespace

const scgr_row_fn miscgr42_rows[PM_PATH_COUNT] = {miscgr42_count, miscgr42_sse2, miscgr42_avx2};
#else
const scgr_row_fn miscgr42_rows[PM_PATH_COUNT] = {miscgr42_count, miscgr42_count, miscgr42_count};
#endif
