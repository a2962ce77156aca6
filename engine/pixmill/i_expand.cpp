// i_expand.cpp: expansion by 2, 4, 8 and 16.
//
//   i_expand2, i_expand4, i_expand8, i_expand16   framed images
//   i_expand_area                                 the work on active areas
// Each source row is read a word at a time, each byte (leftmost first)
// looked up in the factor's table, and the expanded row written once and
// copied to the other f - 1 target rows. 1-bit rows by 2 and 4 are
// expanded without the table by workers by processor path
// (pixmill/simd.h); the copies stay, as one row after another stores
// faster than all f rows at once. A target too large to stay in the caches
// is built a piece of a row at a time in a small buffer and written past
// the caches (whole 64-byte lines streamed), so that no target line is
// read before it is overwritten.
#include <pixmill/shros.h>
#include <pixmill/simd.h>

#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "shrscal.h"

namespace {

template <int F>
void expand_row(uint32_t* t, const uint32_t* s, int swords, int twords, const void* table) {
  if (F == 2) {
    const uint16_t* e = static_cast<const uint16_t*>(table);
    for (int w = 0; w < swords; ++w) {
      const uint32_t v = s[w];
      const int o = 2 * w;
      if (o < twords) t[o] = (uint32_t(e[v >> 24]) << 16) | e[(v >> 16) & 255];
      if (o + 1 < twords) t[o + 1] = (uint32_t(e[(v >> 8) & 255]) << 16) | e[v & 255];
    }
    return;
  }
  constexpr int per = F / 4;  // target words per source byte
  const uint32_t* e = static_cast<const uint32_t*>(table);
  for (int w = 0; w < swords; ++w) {
    const uint32_t v = s[w];
    for (int b = 0; b < 4; ++b) {
      const uint32_t* entry = e + size_t((v >> (24 - 8 * b)) & 255) * per;
      const int o = (4 * w + b) * per;
      for (int i = 0; i < per && o + i < twords; ++i) t[o + i] = entry[i];
    }
  }
}

// A worker of 1-bit rows by F: writes the target words of source words
// [0, n) of one row into the first target row and returns n, taking only
// source words whose target words lie wholly below twords.
using expand_row_fn = int (*)(uint8_t* first, const uint32_t* s, int swords, int twords);

// Scalar: the pixels spread in place, no table, in loops of plain words
// the compiler may take into vectors: by 2 each half word's bits moved
// apart and doubled, by 4 each byte's bits moved apart and made four.
inline uint32_t spread_half(uint32_t x) {  // 16 bits, each doubled
  x = (x | x << 8) & 0x00FF00FFu;
  x = (x | x << 4) & 0x0F0F0F0Fu;
  x = (x | x << 2) & 0x33333333u;
  x = (x | x << 1) & 0x55555555u;
  return x | x << 1;
}
inline uint32_t spread_byte(uint32_t x) {  // 8 bits, each made four
  x = (x | x << 12) & 0x000F000Fu;
  x = (x | x << 6) & 0x03030303u;
  x = (x | x << 3) & 0x11111111u;
  return (x << 4) - x;
}

template <int F>
int expand_row_scalar(uint8_t* first, const uint32_t* __restrict s, int swords, int twords) {
  const int n = swords < twords / F ? swords : twords / F;
  uint32_t* __restrict t = reinterpret_cast<uint32_t*>(first);
  for (int w = 0; w < n; ++w) {
    const uint32_t v = s[w];
    if (F == 2) {
      t[2 * w] = spread_half(v >> 16);
      t[2 * w + 1] = spread_half(v & 0xFFFFu);
    } else {
      for (int j = 0; j < 4; ++j) t[4 * w + j] = spread_byte((v >> (24 - 8 * j)) & 255);
    }
  }
  return n;
}

// The source words [from, swords) of a 1-bit row the worker left (the last
// one or few), spread as the scalar worker does, each target word written
// only below twords.
template <int F>
void expand_tail(uint32_t* t, const uint32_t* s, int from, int swords, int twords) {
  for (int w = from; w < swords; ++w) {
    const uint32_t v = s[w];
    uint32_t out[4];
    if (F == 2) {
      out[0] = spread_half(v >> 16);
      out[1] = spread_half(v & 0xFFFFu);
    } else {
      for (int j = 0; j < 4; ++j) out[j] = spread_byte((v >> (24 - 8 * j)) & 255);
    }
    for (int i = 0; i < F && F * w + i < twords; ++i) t[F * w + i] = out[i];
  }
}

#if defined(__x86_64__)
// SSE2: the pixels spread in place, no table. By 2 each source byte is
// widened to a 16-bit lane and its bits moved apart and doubled; by 4
// repeated in a 32-bit lane and each target byte made from two of its bits.
template <int F>
int expand_row_sse2(uint8_t* first, const uint32_t* s, int swords, int twords) {
  int w = 0;
  const __m128i zero = _mm_setzero_si128();
  if (F == 2) {
    const __m128i m4 = _mm_set1_epi16(0x0F0F), m2 = _mm_set1_epi16(0x3333),
                  m1 = _mm_set1_epi16(0x5555);
    auto spread = [&](__m128i x) {
      x = _mm_and_si128(_mm_or_si128(x, _mm_slli_epi16(x, 4)), m4);
      x = _mm_and_si128(_mm_or_si128(x, _mm_slli_epi16(x, 2)), m2);
      x = _mm_and_si128(_mm_or_si128(x, _mm_slli_epi16(x, 1)), m1);
      return _mm_or_si128(x, _mm_slli_epi16(x, 1));
    };
    for (; w + 4 <= swords && 2 * w + 8 <= twords; w += 4) {
      // Memory bytes b0 b1 b2 b3 of a word (b3 leftmost) give the target
      // word pair b2 b3 | b0 b1 of 16-bit lanes.
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + w));
      v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
      const __m128i lo = spread(_mm_unpacklo_epi8(v, zero));
      const __m128i hi = spread(_mm_unpackhi_epi8(v, zero));
      uint8_t* t = first + 8 * ptrdiff_t(w);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(t), lo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 16), hi);
    }
  } else {
    // Each source byte repeated in the four bytes of its target word; a
    // target byte's high nibble set where its odd bit is (memory byte k of
    // a word: bit 2k + 1), its low nibble where its even bit is.
    const __m128i odd = _mm_set1_epi32(int(0x80200802u)), even = _mm_set1_epi32(0x40100401);
    const __m128i high = _mm_set1_epi8(char(0xF0)), low = _mm_set1_epi8(0x0F);
    auto spread = [&](__m128i x) {
      const __m128i h = _mm_cmpeq_epi8(_mm_and_si128(x, odd), odd);
      const __m128i l = _mm_cmpeq_epi8(_mm_and_si128(x, even), even);
      return _mm_or_si128(_mm_and_si128(h, high), _mm_and_si128(l, low));
    };
    for (; w + 4 <= swords && 4 * w + 16 <= twords; w += 4) {
      // Each word's bytes reversed (leftmost first), then each made four.
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + w));
      v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
      v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
      const __m128i a = _mm_unpacklo_epi8(v, v), b = _mm_unpackhi_epi8(v, v);
      uint8_t* t = first + 16 * ptrdiff_t(w);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(t), spread(_mm_unpacklo_epi16(a, a)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 16), spread(_mm_unpackhi_epi16(a, a)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 32), spread(_mm_unpacklo_epi16(b, b)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 48), spread(_mm_unpackhi_epi16(b, b)));
    }
  }
  return w;
}

// AVX2: 32 target bytes a step from a byte shuffle of the source. By 2 a
// target byte is the expanded nibble of one source byte; by 4 the expanded
// pixel pair of one source nibble.
template <int F>
__attribute__((target("avx2"))) int expand_row_avx2(uint8_t* first, const uint32_t* s,
                                                    int swords, int twords) {
  int w = 0;
  if (F == 2) {
    // Target byte 4t + j (word t, memory byte j) of a step of 4 source
    // words: source byte 4 (t / 2) + 3 - 2 (t % 2) - (j < 2), its high
    // nibble for odd j.
    const __m256i pick = _mm256_setr_epi8(2, 2, 3, 3, 0, 0, 1, 1, 6, 6, 7, 7, 4, 4, 5, 5,  //
                                          10, 10, 11, 11, 8, 8, 9, 9, 14, 14, 15, 15, 12, 12, 13, 13);
    const __m256i odd = _mm256_set1_epi16(int16_t(0xFF00));
    const __m256i m4 = _mm256_set1_epi8(0x0F);
    const __m256i spread = _mm256_setr_epi8(
        0x00, 0x03, 0x0C, 0x0F, 0x30, 0x33, 0x3C, 0x3F, char(0xC0), char(0xC3), char(0xCC),
        char(0xCF), char(0xF0), char(0xF3), char(0xFC), char(0xFF), 0x00, 0x03, 0x0C, 0x0F, 0x30,
        0x33, 0x3C, 0x3F, char(0xC0), char(0xC3), char(0xCC), char(0xCF), char(0xF0), char(0xF3),
        char(0xFC), char(0xFF));
    for (; w + 4 <= swords && 2 * w + 8 <= twords; w += 4) {
      const __m256i v = _mm256_broadcastsi128_si256(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + w)));
      const __m256i x = _mm256_shuffle_epi8(v, pick);
      const __m256i nib = _mm256_or_si256(_mm256_andnot_si256(odd, x),
                                          _mm256_and_si256(odd, _mm256_srli_epi16(x, 4)));
      const __m256i q = _mm256_shuffle_epi8(spread, _mm256_and_si256(nib, m4));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(first + 8 * ptrdiff_t(w)), q);
    }
  } else {
    // Target byte 16 u + 4 b + j of a step of 2 source words (u the word,
    // b the target word of it, j the memory byte): source byte
    // 4 u + 3 - b, the high nibble for j >= 2, its left pixel pair
    // (mask 0x0C) for odd j and the right one (0x03) for even j.
    const __m256i pick = _mm256_setr_epi8(3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0,  //
                                          7, 7, 7, 7, 6, 6, 6, 6, 5, 5, 5, 5, 4, 4, 4, 4);
    const __m256i from_high = _mm256_set1_epi32(int(0x0C030000u));
    const __m256i from_low = _mm256_set1_epi32(int(0x00000C03u));
    const __m256i spread = _mm256_setr_epi8(0, 0x0F, char(0xF0), char(0xFF), 0x0F, 0, 0, 0,
                                            char(0xF0), 0, 0, 0, char(0xFF), 0, 0, 0,  //
                                            0, 0x0F, char(0xF0), char(0xFF), 0x0F, 0, 0, 0,
                                            char(0xF0), 0, 0, 0, char(0xFF), 0, 0, 0);
    for (; w + 2 <= swords && 4 * w + 8 <= twords; w += 2) {
      uint64_t pair;
      std::memcpy(&pair, s + w, 8);
      const __m256i x = _mm256_shuffle_epi8(_mm256_set1_epi64x(int64_t(pair)), pick);
      const __m256i field = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(x, 4), from_high),
                                            _mm256_and_si256(x, from_low));
      const __m256i q = _mm256_shuffle_epi8(spread, field);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(first + 16 * ptrdiff_t(w)), q);
    }
  }
  return w;
}

// By factor (2, 4), then by path.
constexpr expand_row_fn expand_paths[2][PM_PATH_COUNT] = {
    {expand_row_scalar<2>, expand_row_sse2<2>, expand_row_avx2<2>},
    {expand_row_scalar<4>, expand_row_sse2<4>, expand_row_avx2<4>},
};
#else
constexpr expand_row_fn expand_paths[2][PM_PATH_COUNT] = {
    {expand_row_scalar<2>, expand_row_scalar<2>, expand_row_scalar<2>},
    {expand_row_scalar<4>, expand_row_scalar<4>, expand_row_scalar<4>},
};
#endif

// Targets of more bytes than this are streamed (about a quarter of a
// last-level cache, many times a core's own caches).
int64_t stream_limit = int64_t(8) << 20;

// Target words of one buffered piece of a row.
constexpr int kPieceWords = 1024;

// A piece of all-zero target words, streamed where a source piece is blank.
alignas(64) constexpr uint32_t kZeroPiece[kPieceWords] = {};

// True where the n source words are all background (every bit clear, pad
// bits included), so that they expand to target words of zeros. Stops at
// the first group of 8 words with a set bit.
bool all_clear(const uint32_t* s, int n) {
  int w = 0;
  for (; w + 8 <= n; w += 8) {
    uint32_t any = 0;
    for (int i = 0; i < 8; ++i) any |= s[w + i];
    if (any) return false;
  }
  for (; w < n; ++w)
    if (s[w]) return false;
  return true;
}

// Source words [0, sw) from s expanded into `piece` (tw target words): by
// the worker and the tail, or by the table.
void expand_piece(int factor, uint32_t* piece, const uint32_t* s, int sw, int tw,
                  expand_row_fn worker, const void* table) {
  if (worker) {
    const int done = worker(reinterpret_cast<uint8_t*>(piece), s, sw, tw);
    if (factor == 2) expand_tail<2>(piece, s, done, sw, tw);
    else expand_tail<4>(piece, s, done, sw, tw);
    return;
  }
  switch (factor) {
    case 2: expand_row<2>(piece, s, sw, tw, table); break;
    case 4: expand_row<4>(piece, s, sw, tw, table); break;
    case 8: expand_row<8>(piece, s, sw, tw, table); break;
    default: expand_row<16>(piece, s, sw, tw, table); break;
  }
}

// n bytes (a multiple of 4) from `from` to t, the whole 64-byte lines of t
// past the caches, the partial ones at either end as usual; 16-byte stores
// (any x86-64 processor) or 32-byte ones.
void stream_sse2(uint8_t* t, const uint8_t* from, size_t n) {
  size_t k = (64 - reinterpret_cast<uintptr_t>(t) % 64) % 64;
  if (k > n) k = n;
  std::memcpy(t, from, k);
#if defined(__x86_64__)
  for (; k + 64 <= n; k += 64)
    for (int i = 0; i < 64; i += 16)
      _mm_stream_si128(reinterpret_cast<__m128i*>(t + k + i),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k + i)));
#endif
  std::memcpy(t + k, from + k, n - k);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void stream_avx2(uint8_t* t, const uint8_t* from, size_t n) {
  size_t k = (64 - reinterpret_cast<uintptr_t>(t) % 64) % 64;
  if (k > n) k = n;
  std::memcpy(t, from, k);
  for (; k + 64 <= n; k += 64) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(t + k),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + k)));
    _mm256_stream_si256(reinterpret_cast<__m256i*>(t + k + 32),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + k + 32)));
  }
  std::memcpy(t + k, from + k, n - k);
}
#endif

using stream_fn = void (*)(uint8_t* t, const uint8_t* from, size_t n);
#if defined(__x86_64__)
constexpr stream_fn stream_paths[PM_PATH_COUNT] = {stream_sse2, stream_sse2, stream_avx2};
#else
constexpr stream_fn stream_paths[PM_PATH_COUNT] = {stream_sse2, stream_sse2, stream_sse2};
#endif

// One source row of a streamed expansion: in pieces of at most kPieceWords
// target words, each built in a buffer and streamed to the `factor` target
// rows one after another (one row at a time keeps the stores in address
// order; building and streaming in finer turns measured slower). A blank
// piece is streamed from zeros without building it.
void expand_streamed_row(int factor, uint8_t* first, int target_bpr, const uint32_t* s,
                         int swords, int twords, expand_row_fn worker, const void* table) {
  alignas(64) uint32_t piece[kPieceWords];
  const stream_fn stream = stream_paths[pm_path()];
  const int per_piece = kPieceWords / factor;  // source words of a whole piece
  for (int w0 = 0; w0 < swords; w0 += per_piece) {
    const int sw = swords - w0 < per_piece ? swords - w0 : per_piece;
    const int tw = twords - factor * w0 < factor * sw ? twords - factor * w0 : factor * sw;
    const uint32_t* from = kZeroPiece;
    if (!all_clear(s + w0, sw)) {
      expand_piece(factor, piece, s + w0, sw, tw, worker, table);
      from = piece;
    }
    for (int i = 0; i < factor; ++i)
      stream(first + ptrdiff_t(i) * target_bpr + ptrdiff_t(4) * factor * w0,
             reinterpret_cast<const uint8_t*>(from), size_t(tw) * 4);
  }
}

int expand_framed(int factor, void* target, int target_bpr, const void* source, int width,
                  int height, int depth, int source_bpr) {
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8) return PIXMILL_ERR_DEPTH;
  uint8_t* t = static_cast<uint8_t*>(target) + ptrdiff_t(PIXMILL_FRAME) * target_bpr + 4 * depth;
  const uint8_t* s =
      static_cast<const uint8_t*>(source) + ptrdiff_t(PIXMILL_FRAME) * source_bpr + 4 * depth;
  return i_expand_area(factor, t, target_bpr, s, width - 2 * PIXMILL_FRAME,
                       height - 2 * PIXMILL_FRAME, depth, source_bpr);
}

}  // namespace

int i_expand_area(int factor, void* target, int target_bpr, const void* source, int width,
                  int height, int depth, int source_bpr) {
  if (factor != 2 && factor != 4 && factor != 8 && factor != 16) return PIXMILL_ERR_BADARG;
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8) return PIXMILL_ERR_DEPTH;
  if (width <= 0 || height <= 0) return PIXMILL_OK;
  const int64_t bits = int64_t(width) * depth;
  const int swords = int((bits + 31) / 32);
  const int twords = int((bits * factor + 31) / 32);
  const expand_row_fn worker =
      depth == 1 && factor <= 4 ? expand_paths[factor / 4][pm_path()] : nullptr;
  // The table only where no worker takes the row (building it costs as
  // much as a tenth of a page's expansion by 2).
  void* table = nullptr;
  if (!worker) {
    const int rc = exptable_make(factor, depth, &table);
    if (rc != PIXMILL_OK) return rc;
  }
  const bool stream = int64_t(twords) * 4 * factor * height > stream_limit;
  for (int r = 0; r < height; ++r) {
    const uint32_t* s = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(source) +
                                                          ptrdiff_t(r) * source_bpr);
    uint8_t* first = static_cast<uint8_t*>(target) + ptrdiff_t(r) * factor * target_bpr;
    if (stream) {
      expand_streamed_row(factor, first, target_bpr, s, swords, twords, worker, table);
      continue;
    }
    // The first row built (a blank one cleared), then copied to the others.
    if (all_clear(s, swords)) std::memset(first, 0, size_t(twords) * 4);
    else expand_piece(factor, reinterpret_cast<uint32_t*>(first), s, swords, twords, worker, table);
    for (int i = 1; i < factor; ++i)
      std::memcpy(first + ptrdiff_t(i) * target_bpr, first, size_t(twords) * 4);
  }
#if defined(__x86_64__)
  if (stream) _mm_sfence();  // the streamed lines ordered before any later store
#endif
  pixmill_free(table);
  return PIXMILL_OK;
}

int64_t i_expand_stream_limit(int64_t bytes) {
  const int64_t old = stream_limit;
  stream_limit = bytes;
  return old;
}

int i_expand2(void* target, int target_bpr, const void* source, int width, int height,
              int depth, int source_bpr) {
  return expand_framed(2, target, target_bpr, source, width, height, depth, source_bpr);
}
int i_expand4(void* target, int target_bpr, const void* source, int width, int height,
              int depth, int source_bpr) {
  return expand_framed(4, target, target_bpr, source, width, height, depth, source_bpr);
}
int i_expand8(void* target, int target_bpr, const void* source, int width, int height,
              int depth, int source_bpr) {
  return expand_framed(8, target, target_bpr, source, width, height, depth, source_bpr);
}
int i_expand16(void* target, int target_bpr, const void* source, int width, int height,
               int depth, int source_bpr) {
  return expand_framed(16, target, target_bpr, source, width, height, depth, source_bpr);
}
