// minirt1.cpp: the plain output row of the small-angle rotation and the
// source window it reads through.
//
//   nirfx2_window   32 source pixels at a bit position, white outside
//   minirt1         one output row from the stretch masks
#include <pixmill/shros.h>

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
  const size_t bytes = words * sizeof(ptrdiff_t) + words * sizeof(int32_t) +
                       words * size_t(most) * sizeof(PM_WORD);
  void* block = pixmill_calloc(bytes, 1);
  if (!block) return nullptr;
  auto* offset = static_cast<ptrdiff_t*>(block);
  auto* seg0 = reinterpret_cast<int32_t*>(offset + words);
  auto* plan = reinterpret_cast<PM_WORD*>(seg0 + words);
  t = r->table;
  int g = 0;
  for (int k = 0; k < r->words; ++k) {
    seg0[k] = g;
    offset[k] = -ptrdiff_t(g) * r->stride + 4 * ptrdiff_t(k);
    for (int i = 0;; ++i) {
      const PM_WORD m = *t++;
      if (i) ++g;
      plan[size_t(k) * most + i] = m;
      if (m & 1) break;
    }
    if (*t++ == 0) ++g;
  }
  r->offset = offset;
  r->seg0 = seg0;
  r->plan = plan;
  r->pieces = most;
  return block;
}

namespace {

// Words kf .. kl of a row whose pieces all read inside the image: N - 1
// pieces, and the last one where the word has it (the plan's unused masks
// are 0); two source words per piece, one row up per piece, no checks. Row
// words are native 32-bit integers, so on this little-endian machine the 8
// bytes at p hold the first word in their low half.
template <int N>
void inner_words(const NIRFX2_ROW* r, const uint8_t* rowbase, unsigned b, int kf, int kl,
                 PM_WORD* out) {
  const int np = N ? N : r->pieces;
  const ptrdiff_t stride = r->stride;
  auto piece = [b](const uint8_t* p) {
    uint64_t v;
    __builtin_memcpy(&v, p, sizeof v);
    v = (v << 32) | (v >> 32);
    return PM_WORD((v << b) >> 32);
  };
  for (int k = kf; k <= kl; ++k) {
    const uint8_t* p = rowbase + r->offset[k];
    const PM_WORD* m = r->plan + size_t(k) * np;
    PM_WORD acc = 0;
    for (int i = 0; i < np - 1; ++i, p -= stride) acc |= piece(p) & m[i];
    if (m[np - 1]) acc |= piece(p) & m[np - 1];
    out[k] = acc;
  }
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

void minirt1(const NIRFX2_ROW* r, int row, int64_t xoff, PM_WORD* out) {
  const int np = r->pieces;
  // Words whose two source words lie inside the row (the bit offset is the
  // same for every word of the row) ...
  const int64_t wsh = xoff >> 5;
  int64_t kf = wsh < 0 ? -wsh : 0;
  int64_t kl = int64_t(r->bits / 32) - 2 - wsh;
  if (kl > r->words - 1) kl = r->words - 1;
  // ... and whose pieces' rows row - seg0[k] - i, i < np, lie inside the
  // image (seg0 grows with k).
  while (kf <= kl && row - r->seg0[kf] >= r->rows) ++kf;
  while (kl >= kf && row - r->seg0[kl] - (np - 1) < 0) --kl;
  if (kf > kl) {
    for (int k = 0; k < r->words; ++k) edge_word(r, row, xoff, k, out);
    return;
  }
  for (int k = 0; k < kf; ++k) edge_word(r, row, xoff, k, out);
  const uint8_t* rowbase = r->origin + ptrdiff_t(row) * r->stride + 4 * ptrdiff_t(wsh);
  const unsigned b = unsigned(xoff & 31);
  switch (np) {
    case 1: inner_words<1>(r, rowbase, b, int(kf), int(kl), out); break;
    case 2: inner_words<2>(r, rowbase, b, int(kf), int(kl), out); break;
    case 3: inner_words<3>(r, rowbase, b, int(kf), int(kl), out); break;
    case 4: inner_words<4>(r, rowbase, b, int(kf), int(kl), out); break;
    case 5: inner_words<5>(r, rowbase, b, int(kf), int(kl), out); break;
    case 6: inner_words<6>(r, rowbase, b, int(kf), int(kl), out); break;
    case 7: inner_words<7>(r, rowbase, b, int(kf), int(kl), out); break;
    case 8: inner_words<8>(r, rowbase, b, int(kf), int(kl), out); break;
    default: inner_words<0>(r, rowbase, b, int(kf), int(kl), out); break;
  }
  for (int k = int(kl) + 1; k < r->words; ++k) edge_word(r, row, xoff, k, out);
}
