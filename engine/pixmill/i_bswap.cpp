// i_bswap.cpp: byte order of library rows: reverses the four bytes of
// every 32-bit word in place, on vectors by processor path
// (pixmill/simd.h); rows of whole words are one run of words.
#include <pixmill/frames.h>
#include <pixmill/simd.h>

#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

using bswap_fn = void (*)(PM_WORD* w, size_t n);

// Four words a step on 64-bit words: the bytes of each pair reversed, the
// pair's words put back in their places (faster here than the word loop,
// which the compiler takes into slow vectors).
inline uint64_t bswap_pair(uint64_t v) {
  v = __builtin_bswap64(v);
  return (v << 32) | (v >> 32);
}

void bswap_scalar(PM_WORD* w, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint64_t a, b;  // rows of a bpr that is no multiple of 4 are not aligned
    std::memcpy(&a, w + i, 8);
    std::memcpy(&b, w + i + 2, 8);
    a = bswap_pair(a);
    b = bswap_pair(b);
    std::memcpy(w + i, &a, 8);
    std::memcpy(w + i + 2, &b, 8);
  }
  for (; i < n; ++i) {
    PM_WORD v;
    std::memcpy(&v, w + i, 4);
    v = __builtin_bswap32(v);
    std::memcpy(w + i, &v, 4);
  }
}

#if defined(__x86_64__)
void bswap_sse2(PM_WORD* w, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
    v = _mm_or_si128(_mm_srli_epi16(v, 8), _mm_slli_epi16(v, 8));  // bytes of each half
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));           // halves of each word
    v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w + i), v);
  }
  bswap_scalar(w + i, n - i);
}

__attribute__((target("avx2"))) void bswap_avx2(PM_WORD* w, size_t n) {
  const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,
                                         3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w + i), _mm256_shuffle_epi8(v, order));
  }
  _mm256_zeroupper();  // before the 128-bit code of the tail
  bswap_sse2(w + i, n - i);
}

constexpr bswap_fn bswap_paths[PM_PATH_COUNT] = {bswap_scalar, bswap_sse2, bswap_avx2};
#else
constexpr bswap_fn bswap_paths[PM_PATH_COUNT] = {bswap_scalar, bswap_scalar, bswap_scalar};
#endif

}  // namespace

int i_bswap(void* base, int bpr, int rows) {
  if (bpr <= 0 || rows <= 0) return PIXMILL_OK;
  const bswap_fn swap = bswap_paths[pm_path()];
  if (bpr % 4 == 0) {
    swap(static_cast<PM_WORD*>(base), size_t(bpr / 4) * size_t(rows));
    return PIXMILL_OK;
  }
  uint8_t* row = static_cast<uint8_t*>(base);  // rows with bytes past their words
  for (int r = 0; r < rows; ++r, row += bpr) swap(reinterpret_cast<PM_WORD*>(row), size_t(bpr / 4));
  return PIXMILL_OK;
}
