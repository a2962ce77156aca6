// minirt1.cpp: the plain output row of the small-angle rotation and the
// source window it reads through.
//
//   nirfx2_window   32 source pixels at a bit position, white outside
//   minirt1         one output row from the stretch masks
#include <pixmill/shros.h>

#include <algorithm>

#include "minirt.h"

PM_WORD nirfx2_window_slow(const NIRFX2_ROW* r, const PM_WORD* row, int64_t pos) {
  auto word = [r, row](int64_t j) -> PM_WORD {
    const int64_t first = j * 32;
    if (j < 0 || first >= r->bits) return r->fill;
    if (first + 32 <= r->bits) return row[j];
    const PM_WORD keep = ~PM_WORD(0) << (32 - (r->bits - first));
    return (row[j] & keep) | (r->fill & ~keep);
  };
  const int64_t wi = pos >> 5;
  const int b = int(pos & 31);
  if (b == 0) return word(wi);
  return (word(wi) << b) | (word(wi + 1) >> (32 - b));
}

void* nirfx2_plan(NIRFX2_ROW* r) {
  // Pieces of the widest word.
  int most = 1;
  const PM_WORD* t = r->table;
  for (int k = 0; k < r->words; ++k) {
    int n = 1;
    while (!(*t++ & 1)) ++n;
    ++t;
    if (n > most) most = n;
  }
  const size_t words = size_t(r->words);
  const size_t bytes = words * sizeof(ptrdiff_t) + (1 + words * size_t(most)) * sizeof(uint64_t) +
                       (3 * words + 2 * size_t(most) + 4) * sizeof(int32_t) +
                       words * size_t(most) * sizeof(PM_WORD);
  void* block = pixmill_calloc(bytes, 1);
  if (!block) return nullptr;
  auto* offset = static_cast<ptrdiff_t*>(block);
  auto* wide = reinterpret_cast<uint64_t*>(offset + words);
  auto* seg0 = reinterpret_cast<int32_t*>(wide + 1 + words * size_t(most));
  auto* count = seg0 + words;
  auto* by_count = count + words;
  auto* count_start = by_count + words;
  auto* next = count_start + most + 2;
  auto* plan = reinterpret_cast<PM_WORD*>(next + most + 2);
  t = r->table;
  int g = 0;
  for (int k = 0; k < r->words; ++k) {
    seg0[k] = g;
    offset[k] = -ptrdiff_t(g) * r->stride + 4 * ptrdiff_t(k);
    for (int i = 0;; ++i) {
      const PM_WORD m = *t++;
      if (i) ++g;
      plan[size_t(k) * most + i] = m;
      if (m & 1) {
        count[k] = i + 1;
        break;
      }
    }
    if (*t++ == 0) ++g;
  }
  // Words grouped by their count, each group in ascending order.
  for (int k = 0; k < r->words; ++k) ++count_start[count[k] + 1];
  for (int c = 1; c <= most + 1; ++c) count_start[c] += count_start[c - 1];
  for (int c = 0; c <= most; ++c) next[c] = count_start[c];
  for (int k = 0; k < r->words; ++k) by_count[next[count[k]]++] = k;
  r->offset = offset;
  r->wide = wide;
  r->seg0 = seg0;
  r->plan = plan;
  r->pieces = most;
  r->by_count = by_count;
  r->count_start = count_start;
  return block;
}

namespace {

// The wide masks of bit offset b (see NIRFX2_ROW::wide). A piece is the
// 8 bytes at its source word as a native integer L (the first word in the
// low half, as this machine is little-endian), turned into the pixels
// ((rot32(L) << b) >> 32). Its mask m in output bits is the mask
// rot32(m << (32 - b)) of L, so a word's pieces combine before the one
// turn and shift.
const uint64_t* wide_masks(const NIRFX2_ROW* r, unsigned b) {
  uint64_t* w = r->wide;
  if (w[0] != b + 1) {
    const size_t n = size_t(r->words) * size_t(r->pieces);
    for (size_t i = 0; i < n; ++i) {
      const uint64_t m = uint64_t(r->plan[i]) << (32 - b);
      w[1 + i] = (m << 32) | (m >> 32);
    }
    w[0] = b + 1;
  }
  return w + 1;
}

// The output word of a word's pieces combined in L: the high half of
// rot32(L) << b, which is the low half of L turned left by b (one rotate).
inline PM_WORD pieces_word(uint64_t acc, unsigned b) {
  return PM_WORD((acc << b) | (acc >> ((64 - b) & 63)));
}

// Any word, each piece read through the checked window.
void edge_word(const NIRFX2_ROW* r, int row, int64_t xoff, int k, PM_WORD* out) {
  const int np = r->pieces;
  const PM_WORD* m = r->plan + size_t(k) * np;
  const int top = row - r->seg0[k];
  PM_WORD acc = 0;
  for (int i = 0; i < np; ++i)
    if (m[i]) acc |= nirfx2_window(r, top - i, 32 * int64_t(k) + xoff) & m[i];
  out[k] = acc;
}

}  // namespace

namespace {

// The words whose two source words lie inside the row at offset xoff (the
// bit offset is the same for every word of the row): [hf, hl].
void inner_columns(const NIRFX2_ROW* r, int64_t xoff, int64_t& hf, int64_t& hl) {
  const int64_t wsh = xoff >> 5;
  hf = wsh < 0 ? -wsh : 0;
  hl = int64_t(r->bits / 32) - 2 - wsh;
  if (hl > r->words - 1) hl = r->words - 1;
}

// The words of `row` whose pieces' rows row - seg0[k] - i, i < np, lie
// inside the image (seg0 grows with k): [rf, rl], empty when rf > rl.
void inner_rows_of(const NIRFX2_ROW* r, int row, int64_t& rf, int64_t& rl) {
  const int np = r->pieces;
  rf = 0;
  rl = r->words - 1;
  while (rf <= rl && row - r->seg0[rf] >= r->rows) ++rf;
  while (rl >= rf && row - r->seg0[rl] - (np - 1) < 0) --rl;
}

// Pixels of source word j inside the active width: all, the used bits of
// the last word, or none.
inline uint64_t inside_bits(const NIRFX2_ROW* r, int64_t j) {
  const int64_t first = 32 * j;
  if (j < 0 || first >= r->bits) return 0;
  if (first + 32 <= r->bits) return 0xFFFFFFFFu;
  return uint32_t(~PM_WORD(0) << (32 - (r->bits - first)));
}

// Words kf .. kl of R rows from `row` on (out[t] for row + t) at one
// offset, all inside the image: row + t's piece i is the last row's piece
// i + R - 1 - t on the same source row, so the rows share their loads
// (N + R - 1 for R N pieces) and all masks. With CLIP the pieces' rows lie
// inside the image but their source words (word wsh + k on) may lie partly
// or wholly outside the row (at most a row's words away, in the frame rows
// at worst): the pieces are cut to the pixels inside. Depth 1 only, where
// outside pixels read as 0.
template <int R, int N, bool CLIP = false>
void inner_rows(const NIRFX2_ROW* r, const uint8_t* rowbase_last, unsigned b, int kf, int kl,
                PM_WORD* const* out, int64_t wsh = 0) {
  const int np = N ? N : r->pieces;
  const ptrdiff_t stride = r->stride;
  const uint64_t* wm = wide_masks(r, b);
  for (int k = kf; k <= kl; ++k) {
    uint64_t inside = ~uint64_t(0);
    if constexpr (CLIP) inside = inside_bits(r, wsh + k) | (inside_bits(r, wsh + k + 1) << 32);
    const uint8_t* p = rowbase_last + r->offset[k];
    const uint64_t* m = wm + size_t(k) * np;
    uint64_t acc[R] = {};
    for (int j = 0; j < np + R - 1; ++j, p -= stride) {
      uint64_t v;
      __builtin_memcpy(&v, p, sizeof v);
      if constexpr (CLIP) v &= inside;
      for (int t = 0; t < R; ++t) {
        const int piece = j - (R - 1 - t);
        if (piece >= 0 && piece < np) acc[t] |= v & m[piece];
      }
    }
    for (int t = 0; t < R; ++t) {
      out[t][k] = pieces_word(acc[t], b);
    }
  }
}

// inner_rows (no cut) on the words ks .. ke - 1, each of c pieces (N when
// N is not 0); the masks keep the plan's stride of `pieces` a word.
template <int R, int N>
void inner_list(const NIRFX2_ROW* r, const uint8_t* rowbase_last, unsigned b, const int32_t* ks,
                const int32_t* ke, PM_WORD* const* out, int c) {
  const int np = N ? N : c;
  const int stride_m = r->pieces;
  const ptrdiff_t stride = r->stride;
  const uint64_t* wm = wide_masks(r, b);
  for (; ks < ke; ++ks) {
    const int k = *ks;
    const uint8_t* p = rowbase_last + r->offset[k];
    const uint64_t* m = wm + size_t(k) * stride_m;
    uint64_t acc[R] = {};
    for (int j = 0; j < np + R - 1; ++j, p -= stride) {
      uint64_t v;
      __builtin_memcpy(&v, p, sizeof v);
      for (int t = 0; t < R; ++t) {
        const int piece = j - (R - 1 - t);
        if (piece >= 0 && piece < np) acc[t] |= v & m[piece];
      }
    }
    for (int t = 0; t < R; ++t) out[t][k] = pieces_word(acc[t], b);
  }
}

// Words kf .. kl of R rows (all inside the image, no cut), each group of a
// piece count through its own kernel.
template <int R>
void inner_by_count(const NIRFX2_ROW* r, const uint8_t* last, unsigned b, int kf, int kl,
                    PM_WORD* const* out) {
  for (int c = 1; c <= r->pieces; ++c) {
    const int32_t* end = r->by_count + r->count_start[c + 1];
    const int32_t* ks = std::lower_bound(r->by_count + r->count_start[c], end, kf);
    const int32_t* ke = std::upper_bound(ks, end, kl);
    if (ks == ke) continue;
    switch (c) {
      case 1: inner_list<R, 1>(r, last, b, ks, ke, out, c); break;
      case 2: inner_list<R, 2>(r, last, b, ks, ke, out, c); break;
      case 3: inner_list<R, 3>(r, last, b, ks, ke, out, c); break;
      case 4: inner_list<R, 4>(r, last, b, ks, ke, out, c); break;
      case 5: inner_list<R, 5>(r, last, b, ks, ke, out, c); break;
      default: inner_list<R, 0>(r, last, b, ks, ke, out, c); break;
    }
  }
}

// Words [rf, rl] of R rows whose pieces' rows all lie inside the image:
// those whose source words lie inside the row by inner (the rows' shared
// loads, no checks), the others cut by inner_rows<CLIP> where the offset
// allows (depth 1, less than a row's words), else by edge_word.
template <int R, class Inner>
void row_words(const NIRFX2_ROW* r, int row, int64_t xoff, int64_t rf, int64_t rl,
               PM_WORD* const* out, Inner inner) {
  if (rf > rl) return;
  int64_t hf, hl;
  inner_columns(r, xoff, hf, hl);
  const int64_t wsh = xoff >> 5;
  const bool clip = r->depth == 1 && (wsh < 0 ? -wsh : wsh) + 2 <= r->words;
  const uint8_t* last = r->origin + ptrdiff_t(row + R - 1) * r->stride + 4 * ptrdiff_t(wsh);
  const unsigned b = unsigned(xoff & 31);
  auto outside = [&](int64_t f, int64_t l) {
    if (f > l) return;
    if (clip) {
      inner_rows<R, 0, true>(r, last, b, int(f), int(l), out, wsh);
      return;
    }
    for (int t = 0; t < R; ++t)
      for (int64_t k = f; k <= l; ++k) edge_word(r, row + t, xoff, int(k), out[t]);
  };
  if (hf > hl || hf > rl || hl < rf) {
    outside(rf, rl);
    return;
  }
  const int64_t f = hf > rf ? hf : rf, l = hl < rl ? hl : rl;
  outside(rf, f - 1);
  inner(last, b, int(f), int(l));
  outside(l + 1, rl);
}

}  // namespace

void minirt1(const NIRFX2_ROW* r, int row, int64_t xoff, PM_WORD* out) {
  int64_t rf, rl;
  inner_rows_of(r, row, rf, rl);
  if (rf > rl) {
    for (int k = 0; k < r->words; ++k) edge_word(r, row, xoff, k, out);
    return;
  }
  for (int k = 0; k < rf; ++k) edge_word(r, row, xoff, k, out);
  PM_WORD* const rows[1] = {out};
  row_words<1>(r, row, xoff, rf, rl, rows,
               [&](const uint8_t* rowbase, unsigned b, int kf, int kl) {
                 inner_by_count<1>(r, rowbase, b, kf, kl, rows);
               });
  for (int k = int(rl) + 1; k < r->words; ++k) edge_word(r, row, xoff, k, out);
}

namespace {

template <int R>
void minirt1_rows(const NIRFX2_ROW* r, int row, int64_t xoff, PM_WORD* const* out) {
  int64_t rf = 0, rl = r->words - 1;
  for (int t = 0; t < R; ++t) {
    int64_t f, l;
    inner_rows_of(r, row + t, f, l);
    if (f > rf) rf = f;
    if (l < rl) rl = l;
  }
  if (rf > rl) {
    for (int t = 0; t < R; ++t) minirt1(r, row + t, xoff, out[t]);
    return;
  }
  for (int t = 0; t < R; ++t) {
    for (int k = 0; k < rf; ++k) edge_word(r, row + t, xoff, k, out[t]);
    for (int k = int(rl) + 1; k < r->words; ++k) edge_word(r, row + t, xoff, k, out[t]);
  }
  row_words<R>(r, row, xoff, rf, rl, out, [&](const uint8_t* last, unsigned b, int kf, int kl) {
    inner_by_count<R>(r, last, b, kf, kl, out);
  });
}

}  // namespace

void minirt1_rows(const NIRFX2_ROW* r, int row, int64_t xoff, PM_WORD* const* out, int n) {
  switch (n) {
    case 4: minirt1_rows<4>(r, row, xoff, out); break;
    case 3:
      minirt1_rows<2>(r, row, xoff, out);
      minirt1(r, row + 2, xoff, out[2]);
      break;
    case 2: minirt1_rows<2>(r, row, xoff, out); break;
    default:
      for (int t = 0; t < n; ++t) minirt1(r, row + t, xoff, out[t]);
      break;
  }
}
