// i_fill.cpp: seed fills of the image library.
//
//   passes:        i_fill4, i_fill8; i_fill4_next, i_fill8_next (further
//                  passes over a pass's result)
//   one-way fills: i_fill_horizontal, i_fill_vertical
//   row kernels:   mifill_word, mifill_right, mifill_left, mifill_row4, mifill_row8
//                  (the baseline build), fill_row4_avx2, fill_row8_avx2, and
//                  the upward pass's filled_row4, filled_row8 (and AVX2
//                  builds); the passes take them by pm_path() (fill_rows4,
//                  fill_rows8)
// A word's mask runs are filled without a per-pixel loop: an addition
// carries a seed through the run towards the high (left) bits, a
// Kogge-Stone spread towards the low (right) bits; runs that cross words
// pass through the edge bits.
#include <pixmill/simd.h>

#include <cstring>

#include "shrscal.h"

// The row kernel's helpers are inlined into each build (baseline, AVX2).
#define PM_FILL_INLINE inline __attribute__((always_inline))

namespace {

PM_FILL_INLINE uint32_t spread_left(uint32_t m, uint32_t s) {
  s &= m;
  // The carry into a bit is 1 exactly when a seed lies at or below the bit
  // before it within the same run.
  return (((m + s) ^ m ^ s) | s) & m;
}

PM_FILL_INLINE uint32_t spread_right(uint32_t m, uint32_t s) {
  s &= m;
  uint32_t p = m;
  s |= p & (s >> 1);
  p &= p >> 1;
  s |= p & (s >> 2);
  p &= p >> 2;
  s |= p & (s >> 4);
  p &= p >> 4;
  s |= p & (s >> 8);
  p &= p >> 8;
  s |= p & (s >> 16);
  return s;
}

PM_FILL_INLINE uint32_t fill_word(uint32_t m, uint32_t s) {
  return spread_right(m, spread_left(m, s));
}

struct FillArea {
  uint8_t* t;
  const uint8_t* s;
  const uint8_t* m;
  int tbpr, sbpr, mbpr;
  int aw, ah, words;
  uint32_t last;
};

FillArea area_of(void* target, const void* seed, const void* mask, int tbpr, int sbpr,
                 int mbpr, int width, int height) {
  FillArea a;
  a.t = static_cast<uint8_t*>(target) + ptrdiff_t(PIXMILL_FRAME) * tbpr + 4;
  a.s = static_cast<const uint8_t*>(seed) + ptrdiff_t(PIXMILL_FRAME) * sbpr + 4;
  a.m = static_cast<const uint8_t*>(mask) + ptrdiff_t(PIXMILL_FRAME) * mbpr + 4;
  a.tbpr = tbpr;
  a.sbpr = sbpr;
  a.mbpr = mbpr;
  a.aw = width - 2 * PIXMILL_FRAME;
  a.ah = height - 2 * PIXMILL_FRAME;
  a.words = a.aw > 0 ? (a.aw + 31) / 32 : 0;
  a.last = pm_keep_left(a.aw);
  return a;
}

inline uint32_t* trow(const FillArea& a, int r) {
  return reinterpret_cast<uint32_t*>(a.t + ptrdiff_t(r) * a.tbpr);
}
inline const uint32_t* srow(const FillArea& a, int r) {
  return reinterpret_cast<const uint32_t*>(a.s + ptrdiff_t(r) * a.sbpr);
}
inline const uint32_t* mrow(const FillArea& a, int r) {
  return reinterpret_cast<const uint32_t*>(a.m + ptrdiff_t(r) * a.mbpr);
}

// target := seed (AND mask) over the active width; the pad bits of the
// target's last word stay as they were.
void copy_seed(const FillArea& a, bool seed_is_target, bool use_mask) {
  if (seed_is_target && !use_mask) return;
  for (int r = 0; r < a.ah; ++r) {
    uint32_t* t = trow(a, r);
    const uint32_t* s = srow(a, r);
    const uint32_t* m = mrow(a, r);
    for (int w = 0; w < a.words; ++w) {
      uint32_t v = s[w];
      if (use_mask) v &= m[w];
      if (w == a.words - 1) v = (v & a.last) | (t[w] & ~a.last);
      t[w] = v;
    }
  }
}

typedef int (*row_kernel)(uint32_t*, const uint32_t*, const uint32_t*, int, uint32_t);

// The kernel of a pass by direction: the upward pass takes rows the
// downward pass has filled already (see fill_row_filled).
struct FillKernels {
  row_kernel down, up;
};

int fill_pass(void* target, const void* seed, const void* mask, int tbpr, int sbpr, int mbpr,
              int width, int height, int use_mask, int32_t* changed, FillKernels kernel) {
  if (changed) *changed = 0;
  FillArea a = area_of(target, seed, mask, tbpr, sbpr, mbpr, width, height);
  if (a.aw <= 0 || a.ah <= 0) return PIXMILL_OK;
  copy_seed(a, seed == target, use_mask != 0);
  int32_t n = 0;
  for (int r = 0; r < a.ah; ++r)
    n += kernel.down(trow(a, r), r > 0 ? trow(a, r - 1) : nullptr, mrow(a, r), a.words, a.last);
  for (int r = a.ah - 1; r >= 0; --r)
    n += kernel.up(trow(a, r), r < a.ah - 1 ? trow(a, r + 1) : nullptr, mrow(a, r), a.words,
                   a.last);
  if (changed) *changed = n;
  return PIXMILL_OK;
}

// One word: row := row OR the mask runs holding a pixel of the row or of
// the seeds p. Returns 1 when the word changed.
PM_FILL_INLINE int fill_one(uint32_t* row, uint32_t m, uint32_t p) {
  const uint32_t t = *row, v = t | fill_word(m, (t | p) & m);
  *row = v;
  return v != t;
}

// Prev's seeds for word w: the word, widened by a pixel to each side across
// the word ends for 8-connectivity.
template <bool Eight>
PM_FILL_INLINE uint32_t seeds_of(const uint32_t* prev, int w, int words, uint32_t last) {
  if (!prev) return 0;
  uint32_t p = w == words - 1 ? prev[w] & last : prev[w];
  if (Eight) {
    p |= (p << 1) | (p >> 1);
    if (w + 1 < words) p |= prev[w + 1] >> 31;  // last keeps bit 31
    if (w > 0) p |= prev[w - 1] << 31;
  }
  return p;
}

// The row in two steps. First every word is filled on its own, in a loop
// without branches that the compiler can vectorise. Then the runs that
// cross word ends: a filled leftmost pixel fills the trailing run of the
// word on its left, a filled rightmost pixel the leading run of the word on
// its right, passing on through words that are one whole run. The second
// step runs only when some word end calls for it.
template <bool Eight>
PM_FILL_INLINE int fill_row(uint32_t* __restrict row, const uint32_t* __restrict prev,
             const uint32_t* __restrict mask, int words, uint32_t last) {
  if (words <= 0) return 0;
  const int lw = words - 1;
  // A row without mask pixels takes nothing (page rows between lines).
  uint32_t any = mask[lw] & last;
  for (int w = 0; w < lw; ++w) any |= mask[w];
  if (!any) return 0;
  int n = 0;
  n += fill_one(row + lw, mask[lw] & last, seeds_of<Eight>(prev, lw, words, last));
  if (lw > 0) n += fill_one(row, mask[0], seeds_of<Eight>(prev, 0, words, last));
  if (prev) {
    for (int w = 1; w < lw; ++w) {
      uint32_t p = prev[w];
      if (Eight) p |= (p << 1) | (p >> 1) | (prev[w + 1] >> 31) | (prev[w - 1] << 31);
      const uint32_t m = mask[w], t = row[w], v = t | fill_word(m, (t | p) & m);
      row[w] = v;
      n += v != t;
    }
  } else {
    for (int w = 1; w < lw; ++w) {
      const uint32_t m = mask[w], t = row[w], v = t | fill_word(m, t & m);
      row[w] = v;
      n += v != t;
    }
  }
  // Word ends where a run goes on filled on one side only (the last word
  // is taken with the active width's mask).
  auto end_needs = [&](int w, uint32_t mr) {
    const uint32_t ml = mask[w], l = row[w] & ml, r = row[w + 1] & mr;
    return ((r >> 31) & ml & ~l) | (l & (mr >> 31) & ~(r >> 31));
  };
  const uint32_t mlast = mask[lw] & last;
  uint32_t need = lw > 0 ? end_needs(lw - 1, mlast) : 0;
  for (int w = 0; w + 1 < lw; ++w) need |= end_needs(w, mask[w + 1]);
  if (!(need & 1u)) return n;
  for (int w = lw - 1; w >= 0; --w) {  // leftward, through the trailing runs
    const uint32_t ml = mask[w], mr = w + 1 == lw ? mlast : mask[w + 1];
    if (((row[w + 1] & mr) >> 31) && (ml & ~row[w] & 1u)) {
      row[w] |= ml & ~(ml + 1);
      ++n;
    }
  }
  for (int w = 0; w < lw; ++w) {  // rightward, through the leading runs
    const uint32_t ml = mask[w], mr = w + 1 == lw ? mlast : mask[w + 1];
    if ((row[w] & ml & 1u) && ((mr & ~row[w + 1]) >> 31)) {
      const uint32_t inv = ~mr;
      row[w + 1] |= inv == 0 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> __builtin_clz(inv));
      ++n;
    }
  }
  return n;
}

// fill_row on a row that holds every mask run it touches (as the downward
// pass leaves each row): only mask pixels of prev's seeds that the row
// lacks can change it, so a row without any is left at once.
template <bool Eight>
PM_FILL_INLINE int fill_row_filled(uint32_t* __restrict row, const uint32_t* __restrict prev,
                                   const uint32_t* __restrict mask, int words, uint32_t last) {
  if (!prev || words <= 0) return 0;
  const int lw = words - 1;
  uint32_t news = seeds_of<Eight>(prev, lw, words, last) & mask[lw] & last & ~row[lw];
  if (lw > 0) news |= seeds_of<Eight>(prev, 0, words, last) & mask[0] & ~row[0];
  for (int w = 1; w < lw; ++w) {
    uint32_t p = prev[w];
    if (Eight) p |= (p << 1) | (p >> 1) | (prev[w + 1] >> 31) | (prev[w - 1] << 31);
    news |= p & mask[w] & ~row[w];
  }
  return news ? fill_row<Eight>(row, prev, mask, words, last) : 0;
}

}  // namespace

uint32_t mifill_left(uint32_t m, uint32_t s) { return spread_left(m, s); }
uint32_t mifill_right(uint32_t m, uint32_t s) { return spread_right(m, s); }

uint32_t mifill_word(uint32_t m, uint32_t s) {
  return fill_word(m, s);
}

int mifill_row4(uint32_t* row, const uint32_t* prev, const uint32_t* mask, int words,
                uint32_t last) {
  return fill_row<false>(row, prev, mask, words, last);
}

int mifill_row8(uint32_t* row, const uint32_t* prev, const uint32_t* mask, int words,
                uint32_t last) {
  return fill_row<true>(row, prev, mask, words, last);
}

namespace {

int filled_row4(uint32_t* row, const uint32_t* prev, const uint32_t* mask, int words,
                uint32_t last) {
  return fill_row_filled<false>(row, prev, mask, words, last);
}
int filled_row8(uint32_t* row, const uint32_t* prev, const uint32_t* mask, int words,
                uint32_t last) {
  return fill_row_filled<true>(row, prev, mask, words, last);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) int fill_row4_avx2(uint32_t* row, const uint32_t* prev,
                                                    const uint32_t* mask, int words,
                                                    uint32_t last) {
  return fill_row<false>(row, prev, mask, words, last);
}
__attribute__((target("avx2"))) int fill_row8_avx2(uint32_t* row, const uint32_t* prev,
                                                    const uint32_t* mask, int words,
                                                    uint32_t last) {
  return fill_row<true>(row, prev, mask, words, last);
}
__attribute__((target("avx2"))) int filled_row4_avx2(uint32_t* row, const uint32_t* prev,
                                                      const uint32_t* mask, int words,
                                                      uint32_t last) {
  return fill_row_filled<false>(row, prev, mask, words, last);
}
__attribute__((target("avx2"))) int filled_row8_avx2(uint32_t* row, const uint32_t* prev,
                                                      const uint32_t* mask, int words,
                                                      uint32_t last) {
  return fill_row_filled<true>(row, prev, mask, words, last);
}
#else
#define fill_row4_avx2 mifill_row4
#define fill_row8_avx2 mifill_row8
#define filled_row4_avx2 filled_row4
#define filled_row8_avx2 filled_row8
#endif

// Indexed by PM_PATH. The scalar and SSE2 entries are one baseline build:
// the compiler takes the word loops into SSE2 vectors itself.
constexpr FillKernels fill_rows4[PM_PATH_COUNT] = {{mifill_row4, filled_row4},
                                                   {mifill_row4, filled_row4},
                                                   {fill_row4_avx2, filled_row4_avx2}};
constexpr FillKernels fill_rows8[PM_PATH_COUNT] = {{mifill_row8, filled_row8},
                                                   {mifill_row8, filled_row8},
                                                   {fill_row8_avx2, filled_row8_avx2}};

}  // namespace

int i_fill4(void* target, const void* seed, const void* mask, int target_bpr, int seed_bpr,
            int mask_bpr, int width, int height, int use_mask, int32_t* changed) {
  return fill_pass(target, seed, mask, target_bpr, seed_bpr, mask_bpr, width, height, use_mask,
                   changed, fill_rows4[pm_path()]);
}

int i_fill8(void* target, const void* seed, const void* mask, int target_bpr, int seed_bpr,
            int mask_bpr, int width, int height, int use_mask, int32_t* changed) {
  return fill_pass(target, seed, mask, target_bpr, seed_bpr, mask_bpr, width, height, use_mask,
                   changed, fill_rows8[pm_path()]);
}

// A pass over rows an earlier pass left: both sweeps take the kernel that
// first looks for seeds the row lacks.
int i_fill4_next(void* target, const void* mask, int target_bpr, int mask_bpr, int width,
                 int height, int32_t* changed) {
  const row_kernel k = fill_rows4[pm_path()].up;
  return fill_pass(target, target, mask, target_bpr, target_bpr, mask_bpr, width, height, 0,
                   changed, {k, k});
}

int i_fill8_next(void* target, const void* mask, int target_bpr, int mask_bpr, int width,
                 int height, int32_t* changed) {
  const row_kernel k = fill_rows8[pm_path()].up;
  return fill_pass(target, target, mask, target_bpr, target_bpr, mask_bpr, width, height, 0,
                   changed, {k, k});
}

int i_fill_horizontal(void* target, const void* seed, const void* mask, int target_bpr,
                      int seed_bpr, int mask_bpr, int width, int height, int kind) {
  if (kind < 1 || kind > 3) return PIXMILL_ERR_BADARG;
  FillArea a = area_of(target, seed, mask, target_bpr, seed_bpr, mask_bpr, width, height);
  if (a.aw <= 0 || a.ah <= 0) return PIXMILL_OK;
  copy_seed(a, target == seed, true);
  for (int r = 0; r < a.ah; ++r) {
    uint32_t* t = trow(a, r);
    const uint32_t* mr = mrow(a, r);
    if (kind == 3) {
      mifill_row4(t, nullptr, mr, a.words, a.last);
      continue;
    }
    if (kind == 1) {  // rightward: words left to right, carrying bit 0
      uint32_t carry = 0;
      for (int w = 0; w < a.words; ++w) {
        const uint32_t m = w == a.words - 1 ? mr[w] & a.last : mr[w];
        uint32_t s = t[w] & m;
        if (carry) s |= m & 0x80000000u;
        const uint32_t f = mifill_right(m, s);
        t[w] |= f;
        carry = f & 1u;
      }
    } else {  // leftward: words right to left, carrying bit 31
      uint32_t carry = 0;
      for (int w = a.words - 1; w >= 0; --w) {
        const uint32_t m = w == a.words - 1 ? mr[w] & a.last : mr[w];
        uint32_t s = t[w] & m;
        if (carry) s |= m & 1u;
        const uint32_t f = mifill_left(m, s);
        t[w] |= f;
        carry = f >> 31;
      }
    }
  }
  return PIXMILL_OK;
}

int i_fill_vertical(void* target, const void* seed, const void* mask, int target_bpr,
                    int seed_bpr, int mask_bpr, int width, int height, int kind) {
  if (kind < 1 || kind > 3) return PIXMILL_ERR_BADARG;
  FillArea a = area_of(target, seed, mask, target_bpr, seed_bpr, mask_bpr, width, height);
  if (a.aw <= 0 || a.ah <= 0) return PIXMILL_OK;
  copy_seed(a, target == seed, true);
  auto step = [&](int r, int from) {
    uint32_t* t = trow(a, r);
    const uint32_t* p = trow(a, from);
    const uint32_t* m = mrow(a, r);
    for (int w = 0; w < a.words; ++w) {
      const uint32_t mw = w == a.words - 1 ? m[w] & a.last : m[w];
      t[w] |= p[w] & mw;
    }
  };
  if (kind & 1)
    for (int r = 1; r < a.ah; ++r) step(r, r - 1);
  if (kind & 2)
    for (int r = a.ah - 2; r >= 0; --r) step(r, r + 1);
  return PIXMILL_OK;
}
