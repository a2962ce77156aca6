// i_reduce.cpp: rank reductions by 2, 4, 8 and 16.
//
//   i_reduce2, i_reduce4, i_reduce8, i_reduce16
// A reduction by 2^n is n levels of 2 x 2 rank reduction. When every level
// has the same threshold and it is 1 (OR) or 4 (AND), the whole cell is
// reduced in one pass; otherwise the work goes through one bare
// intermediate image (rows of whole words, no frame).
#include <pixmill/frames.h>
#include <pixmill/shros.h>

#include <cstddef>

#include "shrscal.h"

namespace {

// Reduces bit images by folding groups of 2, 4, 8 or 16 source rows into one target row. The
// larger reductions first ask uniform about their thresholds, then either make one pass in
// reduce_fast or chain smaller reductions through two_stages, whose stages call i_reduce2 and
// i_reduce4 again. No source height is checked, so the source must hold factor times target_height
// rows. Failure codes pass up unchanged, and an empty target succeeds with nothing written.
inline const uint32_t* row_at(const void* base, int bpr, int r) {
  return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(base) +
                                           ptrdiff_t(r) * bpr);
}
inline uint32_t* row_at(void* base, int bpr, int r) {
  return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(base) + ptrdiff_t(r) * bpr);
}

// Source words a row may read: up to the one holding column
// (width rounded down to a multiple of k) - 1.
inline int source_words(int width, int k) {
  // Columns that do not fill a cell are dropped: width 70 with k = 8 leaves 64 columns, so 2
  // words, and the third word stays out of bounds for the row worker. A width below k gives 0.
  const int used = width > 0 ? width - width % k : 0;
  return (used + 31) / 32;
}

int reduce_fast(int k, bool or_rows, void* target, int tw, int th, int tbpr,
                const void* source, int sw, int sbpr) {
  if (tw <= 0) return PIXMILL_OK;
  uint32_t* tab = nullptr;
  // For k = 16 no table is built, so the row worker receives null and nothing is freed below.
  if (k != 16) {
    const int rc = bintable_make(k, &tab);
    if (rc != PIXMILL_OK) return rc;
  }
  const int words = (tw + 31) / 32;
  const int sws = source_words(sw, k);
  const uint32_t* rows[16];
  for (int r = 0; r < th; ++r) {
    for (int i = 0; i < k; ++i) rows[i] = row_at(source, sbpr, k * r + i);
    mireduce_fast_row(row_at(target, tbpr, r), rows, k, or_rows ? 1 : 0, words, sws, tab);
  }
  if (tab) pixmill_free(tab);
  // Must follow the row loop: rows are made in whole words, so tw = 40 produces 64 bits per row,
  // 24 of them beyond the image.
  if (th > 0) i_frame_maskpad(target, tw, th, tbpr, 1);
  return PIXMILL_OK;
}

// OR of ORs, or AND of ANDs, equals the same operation over the whole cell, so levels may merge.
// Thresholds 2, 2 may not: four set pixels in one quadrant give 0, but two in each of two
// quadrants give 1.
bool uniform(const int* t, int n) {
  for (int i = 1; i < n; ++i)
    if (t[i] != t[0]) return false;
  return t[0] == 1 || t[0] == 4;
}

// Two stages through a bare intermediate of scale x the target's size.
typedef int (*stage_fn)(void* target, int tw, int th, int tbpr, const void* source, int sw,
                        int sbpr, const int* thresholds);

int stage2(void* target, int tw, int th, int tbpr, const void* source, int sw, int sbpr,
           const int* t) {
  return i_reduce2(target, tw, th, tbpr, source, sw, sbpr, t[0]);
}

int stage4(void* target, int tw, int th, int tbpr, const void* source, int sw, int sbpr,
           const int* t) {
  // The 0 stands for the source height, which i_reduce4 ignores.
  return i_reduce4(target, tw, th, tbpr, source, sw, 0, sbpr, t[0], t[1]);
}

int two_stages(int scale, stage_fn first, const int* t1, stage_fn second, const int* t2,
               void* target, int tw, int th, int tbpr, const void* source, int sw, int sbpr) {
  if (tw <= 0) return PIXMILL_OK;
  if (th <= 0) return PIXMILL_OK;
  const int iw = scale * tw, ih = scale * th;
  // Rows are rounded up to whole words: tw = 20 at scale 2 gives iw = 40 and ibpr = 8 bytes.
  const int ibpr = 4 * ((iw + 31) / 32);
  void* inter = pixmill_alloc(size_t(ibpr) * size_t(ih));
  if (!inter) return PIXMILL_ERR_NOMEM;
  int rc = first(inter, iw, ih, ibpr, source, sw, sbpr, t1);
  // The second stage runs only on a complete intermediate; the buffer is released either way.
  if (rc == PIXMILL_OK) rc = second(target, tw, th, tbpr, inter, iw, ibpr, t2);
  pixmill_free(inter);
  return rc;
}

}  // namespace

int i_reduce2(void* target, int target_width, int target_height, int target_bpr,
              const void* source, int source_width, int source_bpr, int threshold) {
  if (target_width <= 0) return PIXMILL_OK;
  const int words = (target_width + 31) / 32;
  const int sws = source_words(source_width, 2);
  for (int r = 0; r < target_height; ++r)
    mireduce2_row(row_at(target, target_bpr, r), row_at(source, source_bpr, 2 * r),
                  row_at(source, source_bpr, 2 * r + 1), words, sws, threshold);
  if (target_height > 0) i_frame_maskpad(target, target_width, target_height, target_bpr, 1);
  return PIXMILL_OK;
}

int i_reduce4(void* target, int target_width, int target_height, int target_bpr,
              const void* source, int source_width, int /*source_height*/, int source_bpr,
              int threshold1, int threshold2) {
  const int t[2] = {threshold1, threshold2};
  if (uniform(t, 2))
    return reduce_fast(4, t[0] == 1, target, target_width, target_height, target_bpr, source,
                       source_width, source_bpr);
  return two_stages(2, stage2, t, stage2, t + 1, target, target_width, target_height,
                    target_bpr, source, source_width, source_bpr);
}

int i_reduce8(void* target, int target_width, int target_height, int target_bpr,
              const void* source, int source_width, int /*source_height*/, int source_bpr,
              int threshold1, int threshold2, int threshold3) {
  const int t[3] = {threshold1, threshold2, threshold3};
  if (uniform(t, 3))
    return reduce_fast(8, t[0] == 1, target, target_width, target_height, target_bpr, source,
                       source_width, source_bpr);
  // Thresholds 1, 1, 3 make the first stage a one-pass OR by 4, and t + 2 hands the 3 to the final
  // halving.
  return two_stages(2, stage4, t, stage2, t + 2, target, target_width, target_height,
                    target_bpr, source, source_width, source_bpr);
}

int i_reduce16(void* target, int target_width, int target_height, int target_bpr,
               const void* source, int source_width, int /*source_height*/, int source_bpr,
               int threshold1, int threshold2, int threshold3, int threshold4) {
  const int t[4] = {threshold1, threshold2, threshold3, threshold4};
  if (uniform(t, 4))
    return reduce_fast(16, t[0] == 1, target, target_width, target_height, target_bpr, source,
                       source_width, source_bpr);
  // Each half is tested for uniformity again, so 1, 1, 4, 4 runs as two single passes, while a
  // mixed half allocates its own intermediate inside the stage.
  return two_stages(4, stage4, t, stage4, t + 2, target, target_width, target_height,
                    target_bpr, source, source_width, source_bpr);
}
