// i_rastop.cpp: the general raster operation of the image library.
//
//   entry:     i_rastop (argument checks, clipping, masks, dispatch)
//   workers:   rop_rows<F, form> for the sixteen truth tables F and the
//              three source forms (constant colour, aligned, shifted),
//              with block fills and block copies where F allows them
//   dispatch:  rop_tables (one per PM_PATH: the baseline build, its SSE2
//              form with middle words four at a time, an AVX2 build),
//              indexed by F and form
#include <pixmill/shrrast.h>
#include <pixmill/simd.h>

#include <array>
#include <cstring>
#include <utility>

#include "lmask.h"
#include "rmask.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// The working record of one call, built by i_rastop for the workers.
struct ROP_JOB {
  uint32_t* dst;        // first destination word of the first row
  const uint32_t* src;  // source word holding the first source bit (or null)
  int dst_wpr;          // words per row
  int src_wpr;
  int rows;
  int middle;           // whole words between the first and last word
  int last_bits;        // bits in the last word (0: no last word)
  uint32_t first_mask;  // bits of the first word (both edges when it is the only one)
  uint32_t last_mask;
  int shift;            // source word i: s[i + base] << shift | s[i + base + 1] >> (32 - shift)
  int base;             // 0 or -1
  int src_last;         // last source word index (relative to src) with a needed bit
  uint32_t color;       // constant colour word
};

enum { FORM_CONST = 0, FORM_ALIGNED = 1, FORM_SHIFTED = 2, FORM_COUNT = 3 };

// The truth table F applied to whole words (bit 3: S=1 D=1, bit 2: S=1 D=0,
// bit 1: S=0 D=1, bit 0: S=0 D=0): d := F(s, d); T is a word or a vector
// of words (taken by reference: a 256-bit vector passed by value would
// leave the AVX2 build's registers).
template <int F, class T>
inline __attribute__((always_inline)) void rop_combine(const T& s, T& d) {
  if constexpr (F == 0) d = T{};
  else if constexpr (F == 1) d = ~(s | d);
  else if constexpr (F == 2) d = d & ~s;
  else if constexpr (F == 3) d = ~s;
  else if constexpr (F == 4) d = s & ~d;
  else if constexpr (F == 5) d = ~d;
  else if constexpr (F == 6) d = s ^ d;
  else if constexpr (F == 7) d = ~(s & d);
  else if constexpr (F == 8) d = s & d;
  else if constexpr (F == 9) d = ~(s ^ d);
  else if constexpr (F == 10) return;
  else if constexpr (F == 11) d = d | ~s;
  else if constexpr (F == 12) d = s;
  else if constexpr (F == 13) d = s | ~d;
  else if constexpr (F == 14) d = s | d;
  else d = ~T{};
}

template <int F>
inline __attribute__((always_inline)) uint32_t rop_apply(uint32_t s, uint32_t d) {
  rop_combine<F>(s, d);
  return d;
}

// Four words in one 128-bit vector (SSE2, part of every x86-64 processor),
// eight in a 256-bit one (the AVX2 build).
typedef uint32_t rop_v4 __attribute__((vector_size(16)));
typedef uint32_t rop_v8 __attribute__((vector_size(32)));

// True when F does not depend on the source.
constexpr bool rop_no_source(int f) { return f == 0 || f == 5 || f == 10 || f == 15; }

// A source word of an edge (first or last) destination word, reading only
// the source words that hold needed bits.
inline __attribute__((always_inline)) uint32_t rop_fetch_edge(const ROP_JOB& j, const uint32_t* s, int i) {
  int hi = i + j.base;
  uint32_t w = (hi >= 0 && hi <= j.src_last) ? s[hi] << j.shift : 0;
  if (hi + 1 <= j.src_last) w |= s[hi + 1] >> (32 - j.shift);
  return w;
}

template <int F>
inline __attribute__((always_inline)) void rop_masked(uint32_t* d, uint32_t s, uint32_t mask) {
  *d = (*d & ~mask) | (rop_apply<F>(s, *d) & mask);
}

// Rows of whole words copied in 256-bit moves: rows of a page are a few
// hundred bytes, where a library call per row costs about as much as the
// copy.
#if defined(__x86_64__)
__attribute__((target("avx2"))) inline void copy_words_avx2(uint32_t* d, const uint32_t* s,
                                                            int n) {
  if (d > s && d < s + n) {  // a copy to the right within the words: as memmove
    std::memmove(d, s, 4 * size_t(n));
    return;
  }
  // Four vectors loaded, then stored: no word-by-word start to a boundary
  // (on a page row that costs more than the stores across cache lines).
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i* sv = reinterpret_cast<const __m256i*>(s + i);
    const __m256i a = _mm256_loadu_si256(sv), b = _mm256_loadu_si256(sv + 1);
    const __m256i c = _mm256_loadu_si256(sv + 2), e = _mm256_loadu_si256(sv + 3);
    __m256i* dv = reinterpret_cast<__m256i*>(d + i);
    _mm256_storeu_si256(dv, a);
    _mm256_storeu_si256(dv + 1, b);
    _mm256_storeu_si256(dv + 2, c);
    _mm256_storeu_si256(dv + 3, e);
  }
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)));
  for (; i < n; ++i) d[i] = s[i];
}
#endif

// The source rows of a job lie wholly apart from its destination rows.
inline bool rop_apart(const ROP_JOB& j) {
  if (!j.src || j.rows <= 0) return true;
  const auto span = [](const uint32_t* first, int wpr, int rows, int words) {
    const uint32_t* a = first;
    const uint32_t* b = first + ptrdiff_t(rows - 1) * wpr;
    if (b < a) std::swap(a, b);
    return std::pair<uintptr_t, uintptr_t>(uintptr_t(a), uintptr_t(b + words));
  };
  const auto d = span(j.dst, j.dst_wpr, j.rows, j.middle + 2);
  const auto s = span(j.src + j.base, j.src_wpr, j.rows, j.middle + 3);
  return d.second <= s.first || s.second <= d.first;
}

// Source word i of a row's middle: the colour, the word, or the shifted
// word from s[i - 1] and s[i] (s then the row's words from one before).
template <int FORM>
inline __attribute__((always_inline)) uint32_t rop_src1(const uint32_t* s, int i, int sh,
                                                        uint32_t c) {
  if constexpr (FORM == FORM_CONST) return c;
  else if constexpr (FORM == FORM_ALIGNED) return s[i];
  else return (s[i - 1] << sh) | (s[i] >> (32 - sh));
}

// Source words i .. i + lanes - 1 into *v (through a pointer: a 256-bit
// vector returned by value would leave the AVX2 build's registers).
template <int FORM, class V>
inline __attribute__((always_inline)) void rop_srcv(V* v, const uint32_t* s, int i, int sh,
                                                    uint32_t c) {
  if constexpr (FORM == FORM_CONST) {
    *v = V{} + c;
  } else if constexpr (FORM == FORM_ALIGNED) {
    __builtin_memcpy(v, s + i, sizeof(V));
  } else {
    V a, b;
    __builtin_memcpy(&a, s + i - 1, sizeof(V));
    __builtin_memcpy(&b, s + i, sizeof(V));
    *v = (a << sh) | (b >> (32 - sh));
  }
}

template <int F, int FORM, class V>
inline __attribute__((always_inline)) void rop_vector(uint32_t* d, const uint32_t* s, int i,
                                                      int sh, uint32_t c) {
  V a, b;
  rop_srcv<FORM>(&a, s, i, sh, c);
  __builtin_memcpy(&b, d + i, sizeof(V));
  rop_combine<F>(a, b);
  __builtin_memcpy(d + i, &b, sizeof(V));
}

// Middle words [i, last) of one row in vectors V (128 or 256 bits): one by
// one up to the first boundary of a vector's size (no store across two
// cache lines), two vectors a step, then one, then (256 bits) four words,
// then the last one to three one by one, so that the end of a row takes no
// second loop.
template <int F, int FORM, class V>
inline __attribute__((always_inline)) void rop_middle(uint32_t* d, int i, int last,
                                                      const uint32_t* s, int sh, uint32_t c) {
  constexpr int kLanes = int(sizeof(V) / 4);
  for (; i < last && (reinterpret_cast<uintptr_t>(d + i) & (sizeof(V) - 1)); ++i)
    d[i] = rop_apply<F>(rop_src1<FORM>(s, i, sh, c), d[i]);
  for (; i + 2 * kLanes <= last; i += 2 * kLanes) {
    V a0, a1, b0, b1;
    rop_srcv<FORM>(&a0, s, i, sh, c);
    rop_srcv<FORM>(&a1, s, i + kLanes, sh, c);
    __builtin_memcpy(&b0, d + i, sizeof(V));
    __builtin_memcpy(&b1, d + i + kLanes, sizeof(V));
    rop_combine<F>(a0, b0);
    rop_combine<F>(a1, b1);
    __builtin_memcpy(d + i, &b0, sizeof(V));
    __builtin_memcpy(d + i + kLanes, &b1, sizeof(V));
  }
  if (i + kLanes <= last) {
    rop_vector<F, FORM, V>(d, s, i, sh, c);
    i += kLanes;
  }
  if constexpr (kLanes == 8) {
    if (i + 4 <= last) {
      rop_vector<F, FORM, rop_v4>(d, s, i, sh, c);
      i += 4;
    }
  }
  switch (last - i) {
    case 3: d[i + 2] = rop_apply<F>(rop_src1<FORM>(s, i + 2, sh, c), d[i + 2]); [[fallthrough]];
    case 2: d[i + 1] = rop_apply<F>(rop_src1<FORM>(s, i + 1, sh, c), d[i + 1]); [[fallthrough]];
    case 1: d[i] = rop_apply<F>(rop_src1<FORM>(s, i, sh, c), d[i]); break;
    default: break;
  }
}

// The workers' body; WIDE: the AVX2 build, its whole-word copies and (where
// the source and destination rows lie apart) middle words in 256-bit
// vectors; V4: the SSE2 entry, its middle words in 128-bit vectors where
// the rows lie apart.
template <int F, int FORM, bool WIDE, bool V4 = false>
inline __attribute__((always_inline)) void rop_rows_body(const ROP_JOB& job) {
  // A copy the destination stores cannot reach: its fields stay in
  // registers instead of being read again after every store of a row.
  const ROP_JOB j = job;
  uint32_t* drow = j.dst;
  const uint32_t* srow = j.src;
  // Vectors only where the rows lie apart: else word by word from the
  // left, as source words may be destination words already done.
  const bool apart = (V4 || WIDE) && (FORM == FORM_CONST || rop_apart(j));
  const bool v4 = V4 && apart, v8 = WIDE && apart;
  for (int r = 0; r < j.rows; ++r, drow += j.dst_wpr, srow += j.src_wpr) {
    uint32_t* d = drow;
    const uint32_t* s = srow;
    const int last = 1 + j.middle;  // index of the last word when last_bits > 0
    // first word
    uint32_t sw;
    if constexpr (FORM == FORM_CONST) sw = j.color;
    else if constexpr (FORM == FORM_ALIGNED) sw = s[0];
    else sw = rop_fetch_edge(j, s, 0);
    rop_masked<F>(d, sw, j.first_mask);
    // middle words
    if constexpr (F == 0 || F == 15) {
      if (j.middle > 0) std::memset(d + 1, F == 0 ? 0 : 0xFF, 4 * size_t(j.middle));
    } else if constexpr (F == 12 && FORM == FORM_ALIGNED) {
#if defined(__x86_64__)
      if constexpr (WIDE) copy_words_avx2(d + 1, s + 1, j.middle);
      else
#endif
      // Source and destination may be one image: the words may overlap.
      if (j.middle > 0) std::memmove(d + 1, s + 1, 4 * size_t(j.middle));
    } else if constexpr (FORM == FORM_CONST) {
      const uint32_t c = j.color;
      if (v4) {
        rop_middle<F, FORM, rop_v4>(d, 1, last, nullptr, 0, c);
      } else if (v8) {
        rop_middle<F, FORM, rop_v8>(d, 1, last, nullptr, 0, c);
      } else {
        for (int i = 1; i < last; ++i) d[i] = rop_apply<F>(c, d[i]);
      }
    } else if constexpr (FORM == FORM_ALIGNED) {
      if (v4) {
        rop_middle<F, FORM, rop_v4>(d, 1, last, s, 0, 0);
      } else if (v8) {
        rop_middle<F, FORM, rop_v8>(d, 1, last, s, 0, 0);
      } else {
        // Unrolled by four: a page row is a few dozen of the compiler's
        // vector steps of this loop, each with a branch of its own else.
#pragma GCC unroll 4
        for (int i = 1; i < last; ++i) d[i] = rop_apply<F>(s[i], d[i]);
      }
    } else {
      if (j.middle > 0) {
        const int sh = j.shift, co = 32 - j.shift;
        const uint32_t* sp = s + j.base + 1;
        if (v4) {
          rop_middle<F, FORM, rop_v4>(d, 1, last, sp, sh, 0);
        } else if (v8) {
          rop_middle<F, FORM, rop_v8>(d, 1, last, sp, sh, 0);
        } else {
          uint32_t prev = sp[0];
          for (int i = 1; i < last; ++i) {
            uint32_t next = sp[i];
            d[i] = rop_apply<F>((prev << sh) | (next >> co), d[i]);
            prev = next;
          }
        }
      }
    }
    // last word
    if (j.last_bits > 0) {
      if constexpr (FORM == FORM_CONST) sw = j.color;
      else if constexpr (FORM == FORM_ALIGNED) sw = s[last];
      else sw = rop_fetch_edge(j, s, last);
      rop_masked<F>(d + last, sw, j.last_mask);
    }
  }
}

template <int F, int FORM>
void rop_rows(const ROP_JOB& j) {
  rop_rows_body<F, FORM, false>(j);
}

template <int F, int FORM>
void rop_rows_sse2(const ROP_JOB& j) {
  rop_rows_body<F, FORM, false, true>(j);
}

#if defined(__x86_64__)
template <int F, int FORM>
__attribute__((target("avx2"))) void rop_rows_avx2(const ROP_JOB& j) {
  rop_rows_body<F, FORM, true>(j);
}
#endif

typedef void (*rop_worker)(const ROP_JOB&);
typedef std::array<rop_worker, 16 * FORM_COUNT> ROP_TABLE;

template <size_t... I>
constexpr ROP_TABLE rop_make_table(std::index_sequence<I...>) {
  return {&rop_rows<int(I / FORM_COUNT), int(I % FORM_COUNT)>...};
}

template <size_t... I>
constexpr ROP_TABLE rop_make_table_sse2(std::index_sequence<I...>) {
  return {&rop_rows_sse2<int(I / FORM_COUNT), int(I % FORM_COUNT)>...};
}

#if defined(__x86_64__)
template <size_t... I>
constexpr ROP_TABLE rop_make_table_avx2(std::index_sequence<I...>) {
  return {&rop_rows_avx2<int(I / FORM_COUNT), int(I % FORM_COUNT)>...};
}
#endif

// rop_table[F * FORM_COUNT + form]: the baseline build, the one with
// middle words in 128-bit vectors, and the AVX2 build.
constexpr ROP_TABLE rop_table = rop_make_table(std::make_index_sequence<16 * FORM_COUNT>{});
constexpr ROP_TABLE rop_table_sse2 =
    rop_make_table_sse2(std::make_index_sequence<16 * FORM_COUNT>{});
#if defined(__x86_64__)
constexpr ROP_TABLE rop_table_avx2 =
    rop_make_table_avx2(std::make_index_sequence<16 * FORM_COUNT>{});
#else
constexpr ROP_TABLE rop_table_avx2 = rop_table;
#endif

// Indexed by PM_PATH.
constexpr const ROP_TABLE* rop_tables[PM_PATH_COUNT] = {&rop_table, &rop_table_sse2,
                                                        &rop_table_avx2};

inline int floor_div32(int v) { return v >> 5; }  // arithmetic shift: floor
inline int mod32(int v) { return v & 31; }

}  // namespace

int i_rastop(void* dst, int dst_width, int dst_height, int dst_ox, int dst_oy,
             int x, int y, int width, int height, int depth, int dst_bpr, int op,
             const void* src, int src_width, int src_height, int src_x, int src_y,
             int src_ox, int src_oy, int src_depth, int src_bpr) {
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8) return PIXMILL_ERR_DEPTH;
  if (src && src_depth != depth) return PIXMILL_ERR_DEPTH;
  if (width == 0 || height == 0) return PIXMILL_OK;
  if (width < 0 || height < 0) return PIXMILL_ERR_BADARG;

  const int f = (op & RASTOP_FMASK) >> 1;
  if (f == 10) return PIXMILL_OK;  // D: nothing to do

  // Everything horizontal in bits from here on.
  dst_width *= depth;
  src_width *= depth;
  x *= depth;
  width *= depth;
  dst_ox *= depth;
  src_x *= depth;
  src_ox *= depth;

  if (!(op & RASTOP_NOCLIP)) {
    if (x < 0) {
      src_x -= x;
      width += x;
      x = 0;
    }
    if (y < 0) {
      src_y -= y;
      height += y;
      y = 0;
    }
    if (src) {
      if (src_x < 0) {
        x -= src_x;
        width += src_x;
        src_x = 0;
      }
      if (src_y < 0) {
        y -= src_y;
        height += src_y;
        src_y = 0;
      }
    }
    if (width > dst_width - x) width = dst_width - x;
    if (height > dst_height - y) height = dst_height - y;
    if (src) {
      if (width > src_width - src_x) width = src_width - src_x;
      if (height > src_height - src_y) height = src_height - src_y;
    }
  } else {
    if (dst_ox + x < 0) {
      int cut = -(dst_ox + x);
      src_x += cut;
      width -= cut;
      x += cut;
    }
    if (dst_oy + y < 0) {
      int cut = -(dst_oy + y);
      src_y += cut;
      height -= cut;
      y += cut;
    }
  }
  if (width <= 0 || height <= 0) return PIXMILL_OK;

  ROP_JOB j{};
  const int p = dst_ox + x;
  const int a = 32 - mod32(p);
  const int w = width;
  if (w < a) {
    j.first_mask = pm_trailing_ones[a] & ~pm_trailing_ones[a - w];
    j.middle = 0;
    j.last_bits = 0;
  } else {
    j.first_mask = pm_trailing_ones[a];
    j.middle = (w - a) / 32;
    j.last_bits = (w - a) % 32;
    j.last_mask = pm_leading_ones[j.last_bits];
  }
  j.dst = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(dst) +
                                      ptrdiff_t(dst_oy + y) * dst_bpr) +
          floor_div32(p);
  j.dst_wpr = dst_bpr / 4;
  j.rows = height;

  int form = FORM_CONST;
  j.color = (op >> 5) ? 0xFFFFFFFFu : 0;
  if (src && !rop_no_source(f)) {
    const int q = src_x;
    const int b = 32 - mod32(q);
    j.src = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(src) +
                                              ptrdiff_t(src_y + src_oy) * src_bpr) +
            floor_div32(q + src_ox);
    j.src_wpr = src_bpr / 4;
    j.src_last = (mod32(q) + w - 1) >> 5;
    if (a == b) {
      form = FORM_ALIGNED;
    } else if (a > b) {  // source bits lie further right in their word
      form = FORM_SHIFTED;
      j.shift = a - b;
      j.base = 0;
    } else {
      form = FORM_SHIFTED;
      j.shift = 32 - (b - a);
      j.base = -1;
    }
  }
  (*rop_tables[pm_path()])[size_t(f) * FORM_COUNT + size_t(form)](j);
  return PIXMILL_OK;
}
