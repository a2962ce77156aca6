// reduce.cpp: rank reduction, expansion, halving and doubling of frames.
//
//   wrappers:   frame_reduce2 .. frame_reduce16, frame_expand2 .. frame_expand16
//   halving:    frame_halve_v, frame_halve_h, frame_double_v, frame_double_h,
//               bitrow_double_h
//   tables:     frame_lut_init, frame_lut_build, frame_lut_free and readers
// The wrappers hand each frame's visible area to the image library and
// handle the byte order; halving and doubling are the engine's own, with
// 65,536-entry tables so that one lookup handles 16 pixels.
#include "core/reduce.h"

#include <pixmill/shrscal.h>

#include <cstring>
#include <utility>

#include "core/errors.h"
#include "core/mem.h"

namespace {

// The left margin is taken in whole bytes: left 32 moves 4 bytes in, and a left that is not a
// multiple of 8 starts at the byte holding that pixel.
inline uint8_t* visible(const KDL_FRAME* f) {
  return f->data + size_t(f->top) * f->bytes_per_row + f->left / 8;
}
inline uint8_t* visible_row(const KDL_FRAME* f, int i) {
  return visible(f) + ptrdiff_t(i) * f->bytes_per_row;
}
// Rounds up to whole 32-bit words, so a width of 33 takes 2.
inline int words_of(const KDL_FRAME* f) { return (f->width + 31) / 32; }

bool swapping(int swap) { return swap == FRAME_SWAP_AROUND && frame_byte_order() == 1; }

// The factor is 2 to the power of levels, and thr must hold one threshold for each level, since
// the switch reads that many.
int reduce_call(KDL_FRAME* s, KDL_FRAME* t, int levels, const int* thr, int swap) {
  if (!s || !t) return -3;
  const int k = 1 << levels;
  // The rows needed are counted from the target's height and may run past the source's visible
  // height into its margin. With levels 3 and a target 100 high, 800 rows must exist from the
  // source's top on.
  if (int(s->top) + k * int(t->height) > int(s->rows)) return -3;
  const bool sw = swapping(swap);
  // The source is swapped in place, not in a copy, so nothing else may use its pixels until the
  // swap below restores them.
  if (sw) frame_swap_bytes(s);
  uint8_t* tb = visible(t);
  const uint8_t* sb = visible(s);
  int rc;
  switch (levels) {
    case 1:
      rc = i_reduce2(tb, t->width, t->height, t->bytes_per_row, sb, s->width, s->bytes_per_row,
                     thr[0]);
      break;
    case 2:
      rc = i_reduce4(tb, t->width, t->height, t->bytes_per_row, sb, s->width, s->height,
                     s->bytes_per_row, thr[0], thr[1]);
      break;
    case 3:
      rc = i_reduce8(tb, t->width, t->height, t->bytes_per_row, sb, s->width, s->height,
                     s->bytes_per_row, thr[0], thr[1], thr[2]);
      break;
    default:
      rc = i_reduce16(tb, t->width, t->height, t->bytes_per_row, sb, s->width, s->height,
                      s->bytes_per_row, thr[0], thr[1], thr[2], thr[3]);
      break;
  }
  if (sw) {
    frame_swap_bytes(s);
    // When target and source are the same frame, the swap above has already put the result in
    // machine order; a second one would undo it. After a library failure the target is left
    // unswapped.
    if (rc == PIXMILL_OK && t != s) frame_swap_bytes(t);
  }
  return rc == PIXMILL_OK ? KDL_OK : KDL_ERR_LIBRARY;
}

bool framed(const KDL_FRAME* f) { return f->top >= 32 && f->left >= 32; }

int expand_call(KDL_FRAME* s, KDL_FRAME* t, int f, int swap) {
  if (!s || !t) return -3;
  // The library writes f rows a source row and whole words of f times the
  // source's bits from the target's first visible word: they must lie in
  // the target's buffer (bits past the visible width land in its margin).
  const int64_t bytes = 4 * ((int64_t(s->width) * f + 31) / 32);
  // With width 100 and f 2, bytes is 4 * 7 = 28, so a target with left 32 needs rows of at least
  // 32 bytes. The 64-bit products keep large frames from overflowing the test.
  if (int64_t(t->top) + int64_t(f) * s->height > t->rows ||
      t->left / 8 + bytes > t->bytes_per_row)
    return -3;
  const bool sw = swapping(swap);
  if (sw) frame_swap_bytes(s);
  int rc;
  // The by_factor functions get pointers 32 rows and 4 bytes before the visible area, and sizes
  // larger by 64 for a 32-pixel margin on each side. Both frames must have that much top and left
  // margin, or the pointers would fall outside their buffers; other frames go through
  // i_expand_area with the visible area alone.
  if (framed(s) && framed(t)) {
    typedef int (*expand_fn)(void*, int, const void*, int, int, int, int);
    static constexpr expand_fn by_factor[5] = {nullptr, i_expand2, i_expand4, i_expand8,
                                               i_expand16};
    // Factors 2, 4 and 8 map to slots 1 to 3 and anything else to 16, so the null slot 0 is never
    // called.
    const int idx = f == 2 ? 1 : f == 4 ? 2 : f == 8 ? 3 : 4;
    uint8_t* tb = t->data + size_t(t->top - 32) * t->bytes_per_row + (t->left - 32) / 8;
    const uint8_t* sb = s->data + size_t(s->top - 32) * s->bytes_per_row + (s->left - 32) / 8;
    rc = by_factor[idx](tb, t->bytes_per_row, sb, s->width + 64, s->height + 64, 1,
                        s->bytes_per_row);
  } else {
    rc = i_expand_area(f, visible(t), t->bytes_per_row, visible(s), s->width, s->height, 1,
                       s->bytes_per_row);
  }
  if (sw) {
    frame_swap_bytes(s);
    if (rc == PIXMILL_OK && t != s) frame_swap_bytes(t);
  }
  return rc == PIXMILL_OK ? KDL_OK : KDL_ERR_LIBRARY;
}

// ---- lookup tables ----

uint8_t* lut_pair_or = nullptr;
uint8_t* lut_pair_and = nullptr;
// Indexed by one byte, unlike the 16-bit pair tables: each entry holds that byte's 8 pixels, each
// written twice.
uint16_t* lut_double = nullptr;

typedef int (*lut_builder)(void);
// Chosen by frame_lut_init and run by frame_lut_build; it stays set after the tables are freed, so
// they can be built again.
lut_builder lut_build_fn = nullptr;

inline uint16_t swap16(uint32_t v) { return uint16_t(((v & 0xFF) << 8) | ((v >> 8) & 0xFF)); }

// The pair tables by levels: level i adds result bit i - 1 for the pair
// values that set it (every non-zero pair for OR, only 3 for AND).
void build_pairs(uint8_t* table, bool and_pairs) {
  table[0] = 0;
  // Levels must rise, because each copies the entries below c that earlier levels filled. For
  // index 13, binary 1101, the pairs are 3 and 1: OR gives 1 + 2 = 3, while AND gives 0 + 2 = 2.
  for (int i = 1; i <= 8; ++i) {
    const int c = 1 << (2 * (i - 1));
    for (int v = 1; v <= 3; ++v) {
      const uint8_t add = (!and_pairs || v == 3) ? uint8_t(1u << (i - 1)) : 0;
      for (int j = 0; j < c; ++j) table[v * c + j] = uint8_t(table[j] + add);
    }
  }
}

void build_double(uint16_t* table) {
  table[0] = 0;
  for (int i = 0; i < 8; ++i) {
    const int c = 1 << i;
    // Source bit i becomes bits 2i and 2i + 1. Byte 5 has bits 0 and 2 set, which gives 3 + 48 =
    // 0x33.
    for (int j = 0; j < c; ++j) table[c + j] = uint16_t(table[j] + 3 * (1u << (2 * i)));
  }
}

// Entry x trades places with entry x with its bytes exchanged.
void swap_pair_index(uint8_t* table) {
  for (uint32_t x = 0; x < 65536; ++x) {
    const uint32_t y = swap16(x);
    // Each pair is met twice, as x and as y; acting only when y is larger stops the second visit
    // from undoing the first.
    if (y > x) std::swap(table[x], table[y]);
  }
}

int build_tables(bool little) {
  // Freeing first keeps a rebuild from leaking the old tables. If an allocation fails, -2 is
  // returned and the tables made so far stay allocated until the next build or frame_lut_free.
  frame_lut_free();
  lut_pair_or = static_cast<uint8_t*>(mem_alloc(65536));
  if (!lut_pair_or) return -2;
  build_pairs(lut_pair_or, false);
  lut_pair_and = static_cast<uint8_t*>(mem_alloc(65536));
  if (!lut_pair_and) return -2;
  build_pairs(lut_pair_and, true);
  lut_double = static_cast<uint16_t*>(mem_alloc(256 * sizeof(uint16_t)));
  if (!lut_double) return -2;
  build_double(lut_double);
  // A 16-bit load on a little-endian machine puts the left byte in the low half, so the pair
  // tables need their index bytes exchanged. The doubling table is indexed by a single byte but
  // stored as 16 bits, so there the value is exchanged instead.
  if (little) {
    swap_pair_index(lut_pair_or);
    swap_pair_index(lut_pair_and);
    for (int x = 0; x < 256; ++x) lut_double[x] = swap16(lut_double[x]);
  }
  return KDL_OK;
}

int build_tables_big(void) { return build_tables(false); }
int build_tables_little(void) { return build_tables(true); }

}  // namespace

// The length of the threshold array must match the levels argument in this and the following
// wrappers, as reduce_call cannot check it.
int frame_reduce2(KDL_FRAME* source, KDL_FRAME* target, int16_t threshold, int swap) {
  const int t[1] = {threshold};
  return reduce_call(source, target, 1, t, swap);
}

int frame_reduce4(KDL_FRAME* source, KDL_FRAME* target, int16_t threshold1, int16_t threshold2,
                  int swap) {
  const int t[2] = {threshold1, threshold2};
  return reduce_call(source, target, 2, t, swap);
}

int frame_reduce8(KDL_FRAME* source, KDL_FRAME* target, int16_t threshold1, int16_t threshold2,
                  int16_t threshold3, int swap) {
  const int t[3] = {threshold1, threshold2, threshold3};
  return reduce_call(source, target, 3, t, swap);
}

int frame_reduce16(KDL_FRAME* source, KDL_FRAME* target, int16_t threshold1,
                   int16_t threshold2, int16_t threshold3, int16_t threshold4, int swap) {
  const int t[4] = {threshold1, threshold2, threshold3, threshold4};
  return reduce_call(source, target, 4, t, swap);
}

int frame_expand2(KDL_FRAME* source, KDL_FRAME* target, int swap) {
  return expand_call(source, target, 2, swap);
}
int frame_expand4(KDL_FRAME* source, KDL_FRAME* target, int swap) {
  return expand_call(source, target, 4, swap);
}
int frame_expand8(KDL_FRAME* source, KDL_FRAME* target, int swap) {
  return expand_call(source, target, 8, swap);
}
int frame_expand16(KDL_FRAME* source, KDL_FRAME* target, int swap) {
  return expand_call(source, target, 16, swap);
}

int frame_halve_v(KDL_FRAME* source, KDL_FRAME* target, int op) {
  if (!source || !target || words_of(source) != words_of(target)) return -3;
  if (int(source->top) + 2 * int(target->height) > int(source->rows)) return -3;
  const int n = words_of(target);
  for (int i = 0; i < target->height; ++i) {
    uint32_t* t = reinterpret_cast<uint32_t*>(visible_row(target, i));
    // The first row of the pair is copied so that the target holds it when op combines the second
    // row into it. Without the copy, op would work on the target's old contents.
    frame_word_op(reinterpret_cast<const uint32_t*>(visible_row(source, 2 * i)), t, n,
                  FRAME_OP_COPY);
    frame_word_op(reinterpret_cast<const uint32_t*>(visible_row(source, 2 * i + 1)), t, n, op);
  }
  return KDL_OK;
}

int frame_halve_h(KDL_FRAME* source, KDL_FRAME* target, int mode) {
  // Mode 2 sets a target pixel when either pixel of the pair is set, mode 3 only when both are.
  if (mode != 2 && mode != 3) return KDL_ERR_LIBRARY;
  if (!source || !target || source->height != target->height) return -3;
  const uint8_t* table = mode == 2 ? lut_pair_or : lut_pair_and;
  // Tables are not built on demand here; frame_lut_build must have succeeded first.
  if (!table) return KDL_ERR_LIBRARY;
  // A source 100 wide has 4 words, so 8 lookups read 16 bytes and write 8. The check below makes
  // sure these fit in the target row after its left margin.
  const int n = words_of(source) * 2;  // 16-pixel units in, bytes out
  if (n > int(target->bytes_per_row) - target->left / 8) return -3;
  for (int i = 0; i < source->height; ++i) {
    const uint8_t* s = visible_row(source, i);
    uint8_t* t = visible_row(target, i);
    for (int u = 0; u < n; ++u) {
      uint16_t v;
      // The copy loads the two bytes in machine order without needing alignment; build_tables has
      // arranged the table for that order.
      std::memcpy(&v, s + 2 * u, 2);
      t[u] = table[v];
    }
  }
  return KDL_OK;
}

int frame_double_v(KDL_FRAME* source, KDL_FRAME* target) {
  if (!source || !target || words_of(source) != words_of(target)) return -3;
  if (int(target->top) + 2 * int(source->height) > int(target->rows)) return -3;
  // Whole words are copied, so a width of 100 moves 16 bytes and carries the bits past the visible
  // edge along. The rows go through memcpy, so the two frames must not overlap.
  const size_t bytes = 4 * size_t(words_of(source));
  for (int i = 0; i < source->height; ++i) {
    const uint8_t* s = visible_row(source, i);
    std::memcpy(visible_row(target, 2 * i), s, bytes);
    std::memcpy(visible_row(target, 2 * i + 1), s, bytes);
  }
  return KDL_OK;
}

int frame_double_h(KDL_FRAME* source, KDL_FRAME* target) {
  if (!source || !target || source->height != target->height) return -3;
  if (!lut_double) return KDL_ERR_LIBRARY;
  // The count comes from the target: a width of 200 is 7 words, hence 14 source bytes and 28
  // written. The source row must hold that many bytes after its margin, even if its visible width
  // is smaller.
  const int n = words_of(target) * 2;  // source bytes
  if (n > int(source->bytes_per_row) - source->left / 8) return -3;
  for (int i = 0; i < source->height; ++i)
    bitrow_double_h(visible_row(source, i), visible_row(target, i), n);
  return KDL_OK;
}

// Writes 2 * count bytes and checks neither buffer, so the caller must provide the room. In either
// byte order a source byte 0x05 is stored as 0x00, 0x33.
int bitrow_double_h(const uint8_t* source, uint8_t* target, int count) {
  if (!lut_double) return KDL_ERR_LIBRARY;
  for (int i = 0; i < count; ++i) std::memcpy(target + 2 * i, &lut_double[source[i]], 2);
  return KDL_OK;
}

// Only selects the builder and allocates nothing. An unknown byte order leaves the earlier choice
// in place.
int frame_lut_init(void) {
  switch (frame_byte_order()) {
    case 0: lut_build_fn = build_tables_big; return KDL_OK;
    case 1: lut_build_fn = build_tables_little; return KDL_OK;
    default: return KDL_ERR_LIBRARY;
  }
}

// Each successful selection rebuilds from scratch, so pointers taken earlier from the reader
// functions become stale.
int frame_lut_build(void) {
  if (!lut_build_fn) {
    const int rc = frame_lut_init();
    if (rc != KDL_OK) return rc;
  }
  return lut_build_fn();
}

void frame_lut_free(void) {
  if (lut_pair_or) mem_free(lut_pair_or);
  if (lut_pair_and) mem_free(lut_pair_and);
  if (lut_double) mem_free(lut_double);
  // Null pointers make a repeated call harmless and let the halving and doubling functions report
  // an error instead of reading freed tables.
  lut_pair_or = lut_pair_and = nullptr;
  lut_double = nullptr;
}

// The readers lend the tables without passing ownership; they give null before a build and their
// pointers last until the next build or free.
const uint8_t* frame_lut_pair_or(void) { return lut_pair_or; }
const uint8_t* frame_lut_pair_and(void) { return lut_pair_and; }
const uint16_t* frame_lut_double(void) { return lut_double; }
