// i_skwfxp.cpp: skew measurement of a page of text.
//
//   i_skwfxp            coarse estimate, then the fine search around it
//   i_skwfxp_coarse     mean slope of bottom edges of text lines
//   skew_profile        one edge walk from a probe word
//   skew_profile_step   one 16-pixel step of a walk
//   i_skwfxp_fine       search over slopes by row-pair differences
//   skew_rowdiff        score of one slope
//
// Slopes are rows per pixel in 1/1024, positive when a line falls to the
// right; the angle is atan2(-slope, 1024), so rising lines are positive.
#include <pixmill/fxpmath.h>
#include <pixmill/shros.h>
#include <pixmill/shrskew.h>

#include <initializer_list>

#include "shrskew.h"

const PM_WORD skew_fraction_patterns[32] = {
    0x00000000u, 0x00010000u, 0x00400800u, 0x01010100u, 0x04082040u, 0x08210820u,
    0x10884220u, 0x11111110u, 0x22444890u, 0x24892448u, 0x24922492u, 0x49494948u,
    0x4A5294A4u, 0x52A552A4u, 0x552AA554u, 0x55555554u, 0xAAAAAAAAu, 0xAAD55AAAu,
    0xAD5AAD5Au, 0xB5AD6B5Au, 0xB6B6B6B6u, 0xDB6DDB6Cu, 0xDB76DBB6u, 0xDDBBB76Eu,
    0xEEEEEEEEu, 0xEF77BDDEu, 0xF7DEF7DEu, 0xFBF7DFBEu, 0xFEFEFEFEu, 0xFFBFF7FEu,
    0xFFFEFFFEu, 0xFFFFFFFEu};

namespace {

enum { NO_ESTIMATE = 666, GOOD_STEP = 3, MISS = 4, MAX_SLOTS = 100 };

// The 16 pixels of half h (even: the high half of word h / 2).
inline uint32_t half(const PM_WORD* words, int64_t h) {
  return (words[h >> 1] >> ((h & 1) ? 0 : 16)) & 0xFFFFu;
}

}  // namespace

int skew_profile_step(SKEW_WALK* w) {
  if (w->pos <= w->upper || w->pos >= w->lower) return -1;
  const int64_t hpr = w->halves_per_row;
  w->pos += 1;
  int size;
  if (half(w->words, w->pos)) {
    if (!half(w->words, w->pos + hpr)) {
      size = 0;
    } else {
      // Down to the last inked row before the first blank one.
      int j = 2;
      while (j <= 2 * w->depth && half(w->words, w->pos + j * hpr)) ++j;
      if (j > 2 * w->depth) return -1;
      size = j - 1;
      w->pos += size * hpr;
      w->displacement += size;
    }
    ++w->steps;
    w->misses = 2;
  } else {
    size = MISS;
    for (int k = 1; k < w->depth; ++k)
      if (half(w->words, w->pos - k * hpr)) {
        size = k;
        w->pos -= k * hpr;
        w->displacement -= k;
        break;
      }
    ++w->steps;
    if (size == MISS) {
      if (--w->misses == 0) return -1;
    } else {
      w->misses = 2;
    }
  }
  if (--w->budget == 0) return -1;
  return size;
}

void skew_profile(const PM_WORD* base, int64_t probe, int bpr, SKEW_ACC* acc, int depth,
                  int64_t upper, int64_t lower) {
  if (depth < 2) return;
  const int64_t wpr = bpr / 4;
  // A word with ink at the probe row, 8 or 16 rows below ...
  int64_t ink = -1;
  for (int r = 0; r <= depth; r += depth / 2)
    if (base[probe + r * wpr]) {
      ink = probe + r * wpr;
      break;
    }
  if (ink < 0) return;
  // ... then a blank word 8, 16 or 24 rows below that (else too dense).
  int64_t blank = -1;
  for (int r = depth / 2; r <= depth + depth / 2; r += depth / 2)
    if (!base[ink + r * wpr]) {
      blank = ink + r * wpr;
      break;
    }
  if (blank < 0) return;
  int64_t row = blank;
  while (!base[row]) row -= wpr;

  SKEW_WALK w{};
  w.misses = 2;
  w.depth = depth;
  w.upper = 2 * upper;
  w.lower = 2 * lower;
  w.budget = bpr / 2;
  w.pos = 2 * row;
  w.halves_per_row = 2 * wpr;
  w.words = base;
  int32_t cp_steps = 0, cp_disp = 0;
  int size;
  // Lock on: two good steps in a row.
  for (int good = 0; good < 2;) {
    if ((size = skew_profile_step(&w)) < 0) goto done;
    if (size <= GOOD_STEP) {
      ++good;
    } else {
      good = 0;
      w.steps = 0;
      w.displacement = 0;
    }
  }
  for (;;) {
    // Follow while the steps are good.
    do {
      cp_steps = w.steps;
      cp_disp = w.displacement;
      if ((size = skew_profile_step(&w)) < 0) goto done;
    } while (size <= GOOD_STEP);
    // Bridge a gap: two good steps in a row, within 5 steps.
    for (int good = 0; good < 2;) {
      if ((size = skew_profile_step(&w)) < 0) goto done;
      good = size <= GOOD_STEP ? good + 1 : 0;
    }
    if (w.steps - cp_steps > 5) break;
  }
done:
  if (cp_steps > 3) {
    acc->count += cp_steps;
    acc->sum += cp_disp;
  }
}

int i_skwfxp_coarse(const void* base, int aw, int ah, int bpr, int k, int32_t* estimate) {
  *estimate = NO_ESTIMATE;
  const auto* words = static_cast<const PM_WORD*>(base);
  const int64_t wpr = bpr / 4;
  // The 129th pixel of the first active row.
  const int64_t start = PIXMILL_FRAME * wpr + 1 + 4;
  const int64_t lower = start + int64_t(ah / 32 - 2) * 32 * wpr;
  const int64_t need = int64_t(aw / 16) * k;
  SKEW_ACC acc{0, 0};
  for (int x = 0; x < aw / 8 && acc.count < need; x += 32)
    for (int y = 0; y < ah - 16 && acc.count < need; y += 32)
      skew_profile(words, start + x / 4 + y * wpr, bpr, &acc, 16, start, lower);
  if (acc.count < need || acc.count == 0) return PIXMILL_ERR_NOSKEW;
  *estimate = int32_t(int64_t(acc.sum) * 1024 / (int64_t(acc.count) * 16));
  return PIXMILL_OK;
}

int skew_rowdiff(const uint8_t* a, int pairs, int c, ptrdiff_t stride, ptrdiff_t advance,
                 ptrdiff_t offset, PM_WORD pattern, uint32_t* lo, uint32_t* hi) {
  uint64_t total = 0;
  for (int j = 0; j < pairs; ++j) {
    const uint8_t* pa = a + j * stride;
    const uint8_t* pb = pa + 2 * offset;
    PM_WORD pat = pattern;
    uint32_t t = 0;
    for (int i = 0; i < c; ++i) {
      const PM_WORD u = *reinterpret_cast<const PM_WORD*>(pa);
      const PM_WORD v = *reinterpret_cast<const PM_WORD*>(pb);
      pa += advance;
      pb += advance;
      const PM_WORD out = pat >> 31;
      pat = (pat << 1) | out;
      if (out) {
        pa += offset;
        pb += offset;
      }
      if (u != v) {
        // Bytes in which exactly one word has any of the 7 low bits set.
        const PM_WORD bu = ((u & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) & 0x80808080u;
        const PM_WORD bv = ((v & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) & 0x80808080u;
        // One bit per byte, at its top: add the four bytes up.
        t += ((bu ^ bv) >> 7) * 0x01010101u >> 24;
      }
    }
    total += uint64_t(t) << (t / 16);
  }
  *lo = uint32_t(total & 0x7FFFFFFFu);
  *hi = uint32_t(total >> 31);
  return 0;
}

namespace {

using u128 = unsigned __int128;

// A sum brought into 31 bits: value >> k with the k used.
uint32_t norm31(u128 sum, int* k) {
  int n = 0;
  for (u128 h = sum >> 32; h; h >>= 1) ++n;
  uint64_t v = uint64_t(sum >> n);
  if (v & 0x80000000u) {
    v >>= 1;
    ++n;
  }
  *k = n;
  return uint32_t(v);
}

struct FineSearch {
  const uint8_t* a;
  int pairs, c, e;
  ptrdiff_t row_stride, word_stride, bpr;
  uint64_t* scores;
  int32_t* slopes;
  int used;

  uint64_t score(int32_t s) {
    const int64_t d = int64_t(s < 0 ? -int64_t(s) : s) << e;
    const ptrdiff_t rows = ptrdiff_t(d / 32) * bpr;
    const ptrdiff_t advance = (s < 0 ? -rows : rows) + word_stride;
    const ptrdiff_t offset = s < 0 ? -bpr : bpr;
    uint32_t lo, hi;
    skew_rowdiff(a, pairs, c, row_stride, advance, offset, skew_fraction_patterns[d % 32], &lo,
                 &hi);
    const uint64_t v = (uint64_t(hi) << 31) | lo;
    if (used < MAX_SLOTS) {
      scores[used] = v;
      slopes[used] = s;
      ++used;
    }
    return v;
  }
};

}  // namespace

int i_skwfxp_fine(const void* base, int aw, int ah, int bpr, int step, int32_t lo, int32_t hi,
                  int32_t* angle, int32_t* confidence) {
  *angle = 0;
  *confidence = 0;
  if (step < 1) step = 1;
  const int64_t W = int64_t(aw) - 64, H = int64_t(ah) - 64;
  if (W < 64 || H <= 0) return PIXMILL_ERR_NOSKEW;
  const int64_t top = (int64_t(48 - lo > 0 ? 48 - lo : 0) * W) >> 10;
  const int64_t bottom = (int64_t(hi + 48 > 0 ? hi + 48 : 0) * W) >> 10;
  const int64_t n = H - bottom - top + 1;
  if (n <= 0) return PIXMILL_ERR_NOSKEW;

  FineSearch f{};
  f.a = static_cast<const uint8_t*>(base) + ptrdiff_t(PIXMILL_FRAME) * bpr + 4 +
        ptrdiff_t(top) * bpr;
  f.scores = static_cast<uint64_t*>(pixmill_calloc(MAX_SLOTS, sizeof(uint64_t)));
  f.slopes = static_cast<int32_t*>(pixmill_calloc(MAX_SLOTS, sizeof(int32_t)));
  auto release = [&f]() {
    pixmill_free(f.scores);
    pixmill_free(f.slopes);
  };
  if (!f.scores || !f.slopes) {
    release();
    return PIXMILL_ERR_NOMEM;
  }
  f.c = int(W / 32 - 1);
  f.word_stride = 4;
  while (f.c > 127) {
    f.c /= 2;
    f.word_stride *= 2;
    ++f.e;
  }
  f.pairs = int(n / step);
  f.row_stride = ptrdiff_t(step) * bpr;
  f.bpr = bpr;

  uint64_t s_lo = f.score(lo), s_hi = f.score(hi);
  const int32_t mid = (lo + hi) / 2;
  const int shift = step == 1 ? 4 : step == 2 ? 3 : 2;
  while (hi - lo > 1) {
    int32_t delta = (hi - lo) >> shift;
    if (delta < 1) delta = 1;
    if (s_lo <= s_hi) {
      const bool below = lo < mid;
      lo += delta;
      if (below && lo > mid) lo = mid;
      s_lo = f.score(lo);
    } else {
      const bool above = hi > mid;
      hi -= delta;
      if (above && hi < mid) hi = mid;
      s_hi = f.score(hi);
    }
  }
  if (pixmill_abort()) {
    release();
    return PIXMILL_ERR_ABORTED;
  }
  const int32_t b = s_hi >= s_lo ? hi : lo;
  int32_t a = 0;
  const int rc = fxp_atan2(1024, -b, &a);
  if (rc != PIXMILL_OK) {
    release();
    return rc;
  }
  f.score(b - 32);
  f.score(b + 32);
  f.score(b - 48);
  f.score(b + 48);

  // How strongly the scores concentrate on b.
  u128 S = 0, V = 0;
  for (int i = 0; i < f.used; ++i) {
    const int64_t dist = f.slopes[i] > b ? int64_t(f.slopes[i]) - b : int64_t(b) - f.slopes[i];
    S += f.scores[i];
    V += u128(f.scores[i]) * uint64_t(dist);
  }
  int kS, kV;
  const uint32_t s31 = norm31(S, &kS), v31 = norm31(V, &kV);
  int64_t r = 16;
  if (s31 != 0) {
    r = v31 / s31;
    if (kV > kS)
      r = (r != 0 && kV - kS >= 5) ? 16 : r << (kV - kS);
    else
      r >>= (kS - kV);
  }
  release();
  *angle = a;
  *confidence = r >= 16 ? 0 : int32_t((16 - r) * 100 / 16);
  return PIXMILL_OK;
}

int i_skwfxp(const void* base, int width, int height, int bpr, int step, int32_t* angle,
             int32_t* confidence) {
  *angle = 0;
  *confidence = 0;
  const int aw = width - 2 * PIXMILL_FRAME, ah = height - 2 * PIXMILL_FRAME;
  int32_t estimate = NO_ESTIMATE;
  int rc = PIXMILL_ERR_NOSKEW;
  for (int k : {10, 5, 2, 1}) {
    if (estimate != NO_ESTIMATE) break;
    rc = i_skwfxp_coarse(base, aw, ah, bpr, k, &estimate);
    if (pixmill_abort()) return PIXMILL_ERR_ABORTED;
  }
  if (rc != PIXMILL_OK) return PIXMILL_ERR_NOSKEW;
  return i_skwfxp_fine(base, aw, ah, bpr, step, estimate - 32, estimate + 32, angle,
                       confidence);
}
