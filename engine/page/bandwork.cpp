// bandwork.cpp: the band workers of the band driver, by resolution class.
//
//   dispatch:   reduce_band_levels, runhist_band_levels
//   reduction:  reduce_band_100, reduce_band_200x100, reduce_band_100x200,
//               reduce_band_200, reduce_band_400, reduce_band_600
//   level 1:    band_or_reduce (quads by table, or in vectors by
//               or4_bytes_sse2, or4_bytes_avx2 on pm_path())
//   filter:     prep_band_filter, filter_band_levels (the page rows'
//               filter when the reduction kept them as they came)
//   histogram:  runhist_band_100 .. runhist_band_600, prep_morph_reset,
//               prep_runhist_status
#include <core/fill.h>
#include <core/morph.h>
#include <core/reduce.h>
#include <core/values.h>
#include <page/masks.h>
#include <pixmill/shrpixr.h>
#include <pixmill/simd.h>

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "band_int.h"

int32_t prep_runhist_bins = 2;
uint32_t prep_runhist[PREP_RUNHIST_MAX + 1];
uint16_t prep_filter_keep_page = 0;
KDL_FRAME* prep_filter_dense_l3 = nullptr;
KDL_FRAME* prep_filter_light_l3 = nullptr;

namespace {

constexpr KDL_MARGINS no_margins = {0, 0, 0, 0};

// How a class makes its level-1 band from the page band.
enum L1_STEP { L1_COPY, L1_HALVE_H, L1_HALVE_V, L1_REDUCE2, L1_REDUCE4, L1_REDUCE8 };

struct REDUCE_CLASS {
  L1_STEP step;
  int16_t light[2];  // thresholds of the two level-3 reductions
  int16_t dense[2];
  prep_expand_fn expand;  // filter: level 2 to the band's resolution
  int doubling;           // 0 none, 1 vertical, 2 horizontal
  int area_shift;
};

constexpr REDUCE_CLASS reduce_100 = {L1_COPY, {1, 3}, {2, 4}, frame_expand2, 0, 2};
constexpr REDUCE_CLASS reduce_200x100 = {L1_HALVE_H, {1, 3}, {2, 4}, frame_expand2, 2, 3};
constexpr REDUCE_CLASS reduce_100x200 = {L1_HALVE_V, {1, 3}, {2, 4}, frame_expand2, 1, 3};
constexpr REDUCE_CLASS reduce_200 = {L1_REDUCE2, {2, 4}, {4, 4}, frame_expand4, 0, 4};
constexpr REDUCE_CLASS reduce_400 = {L1_REDUCE4, {2, 3}, {4, 4}, frame_expand8, 0, 6};
constexpr REDUCE_CLASS reduce_600 = {L1_REDUCE8, {2, 3}, {4, 4}, frame_expand16, 0, 8};

struct RUNHIST_CLASS {
  prep_expand_fn expand;  // level 2 to page resolution (to level 1 when doubling)
  int doubling;
};

constexpr RUNHIST_CLASS runhist_100 = {frame_expand2, 0};
constexpr RUNHIST_CLASS runhist_200x100 = {frame_expand2, 2};
constexpr RUNHIST_CLASS runhist_100x200 = {frame_expand2, 1};
constexpr RUNHIST_CLASS runhist_200 = {frame_expand4, 0};
constexpr RUNHIST_CLASS runhist_400 = {frame_expand8, 0};
constexpr RUNHIST_CLASS runhist_600 = {frame_expand16, 0};

// Workers by class, tested in order; the last row takes any other class.
struct WORKER_ROW {
  int nx, ny;
  int (*reduce)(PREP_BAND*);
  int (*runhist)(PREP_BAND*, uint32_t);
  const REDUCE_CLASS* filter;  // the filter's expansion, doubling and shift
};
constexpr WORKER_ROW worker_table[] = {
    {100, 100, reduce_band_100, runhist_band_100, &reduce_100},
    {200, 100, reduce_band_200x100, runhist_band_200x100, &reduce_200x100},
    {100, 200, reduce_band_100x200, runhist_band_100x200, &reduce_100x200},
    {200, 200, reduce_band_200, runhist_band_200, &reduce_200},
    {300, 300, reduce_band_400, runhist_band_400, &reduce_400},
    {400, 400, reduce_band_400, runhist_band_400, &reduce_400},
    {400, 200, reduce_band_400, runhist_band_400, &reduce_400},
    {200, 400, reduce_band_400, runhist_band_400, &reduce_400},
    {0, 0, reduce_band_600, runhist_band_600, &reduce_600},
};

const WORKER_ROW* worker_for(const BAND_CLASS& c) {
  for (const WORKER_ROW& w : worker_table)
    if ((w.nx == c.nominal_x && w.ny == c.nominal_y) || w.nx == 0) return &w;
  return nullptr;
}

KDL_FRAME* wrap_page_band(PREP_BAND* band) {
  return frame_wrap(band->bytes_per_row * 8, band->rows, &no_margins, band->data);
}

// Horizontal OR of a byte's pixel groups: 8 / f pixels, leftmost first.
struct OR_TABLES {
  uint8_t by2[256];  // 4 bits: pairs
  uint8_t by4[256];  // 2 bits: quads
};
constexpr OR_TABLES make_or_tables() {
  OR_TABLES t{};
  for (int b = 0; b < 256; ++b) {
    int v2 = 0, v4 = 0;
    for (int g = 0; g < 4; ++g) v2 |= ((b >> (6 - 2 * g)) & 3) ? (8 >> g) : 0;
    for (int g = 0; g < 2; ++g) v4 |= ((b >> (4 - 4 * g)) & 15) ? (2 >> g) : 0;
    t.by2[b] = uint8_t(v2);
    t.by4[b] = uint8_t(v4);
  }
  return t;
}
constexpr OR_TABLES or_tables = make_or_tables();

uint8_t* visible_row(const KDL_FRAME* f, int i) {
  return f->data + (size_t(f->top) + size_t(i)) * f->bytes_per_row + f->left / 8;
}

// Quads of OR-ed source bytes to target bytes in vectors: `bytes` target
// bytes from 4 * bytes bytes of acc. Each 32-bit lane takes four source
// bytes (put into pixel order), ORs every pixel quad into its lowest bit
// and gathers the eight bits into one byte; lanes are packed to bytes.
// Returns the target bytes made (a multiple of 16).
using OR4_FN = int (*)(const uint8_t* acc, uint8_t* d, int bytes);

int or4_bytes_none(const uint8_t*, uint8_t*, int) { return 0; }

#if defined(__x86_64__)
inline __m128i quads_sse2(__m128i x) {
  x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
  x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);  // pixel order
  x = _mm_or_si128(_mm_or_si128(x, _mm_srli_epi32(x, 1)),
                   _mm_or_si128(_mm_srli_epi32(x, 2), _mm_srli_epi32(x, 3)));
  x = _mm_and_si128(x, _mm_set1_epi32(0x11111111));
  x = _mm_and_si128(_mm_or_si128(x, _mm_srli_epi32(x, 3)), _mm_set1_epi32(0x03030303));
  x = _mm_and_si128(_mm_or_si128(x, _mm_srli_epi32(x, 6)), _mm_set1_epi32(0x000F000F));
  return _mm_and_si128(_mm_or_si128(x, _mm_srli_epi32(x, 12)), _mm_set1_epi32(0xFF));
}

int or4_bytes_sse2(const uint8_t* acc, uint8_t* d, int bytes) {
  int j = 0;
  for (; j + 16 <= bytes; j += 16) {
    const __m128i* a = reinterpret_cast<const __m128i*>(acc + 4 * j);
    const __m128i v0 = quads_sse2(_mm_loadu_si128(a)), v1 = quads_sse2(_mm_loadu_si128(a + 1));
    const __m128i v2 = quads_sse2(_mm_loadu_si128(a + 2)), v3 = quads_sse2(_mm_loadu_si128(a + 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + j),
                     _mm_packus_epi16(_mm_packs_epi32(v0, v1), _mm_packs_epi32(v2, v3)));
  }
  return j;
}

__attribute__((target("avx2"))) inline __m256i quads_avx2(__m256i x) {
  const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,
                                         3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  x = _mm256_shuffle_epi8(x, order);  // pixel order
  x = _mm256_or_si256(_mm256_or_si256(x, _mm256_srli_epi32(x, 1)),
                      _mm256_or_si256(_mm256_srli_epi32(x, 2), _mm256_srli_epi32(x, 3)));
  x = _mm256_and_si256(x, _mm256_set1_epi32(0x11111111));
  x = _mm256_and_si256(_mm256_or_si256(x, _mm256_srli_epi32(x, 3)),
                       _mm256_set1_epi32(0x03030303));
  x = _mm256_and_si256(_mm256_or_si256(x, _mm256_srli_epi32(x, 6)),
                       _mm256_set1_epi32(0x000F000F));
  return _mm256_and_si256(_mm256_or_si256(x, _mm256_srli_epi32(x, 12)), _mm256_set1_epi32(0xFF));
}

__attribute__((target("avx2"))) int or4_bytes_avx2(const uint8_t* acc, uint8_t* d, int bytes) {
  int j = 0;
  // Packing works within 128-bit halves: the dword order puts them back.
  const __m256i back = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (; j + 32 <= bytes; j += 32) {
    const __m256i* a = reinterpret_cast<const __m256i*>(acc + 4 * j);
    const __m256i v0 = quads_avx2(_mm256_loadu_si256(a));
    const __m256i v1 = quads_avx2(_mm256_loadu_si256(a + 1));
    const __m256i v2 = quads_avx2(_mm256_loadu_si256(a + 2));
    const __m256i v3 = quads_avx2(_mm256_loadu_si256(a + 3));
    const __m256i packed =
        _mm256_packus_epi16(_mm256_packs_epi32(v0, v1), _mm256_packs_epi32(v2, v3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + j),
                        _mm256_permutevar8x32_epi32(packed, back));
  }
  return j;
}
#else
#define or4_bytes_sse2 or4_bytes_none
#define or4_bytes_avx2 or4_bytes_none
#endif

// Indexed by PM_PATH: the scalar path takes every byte through the table.
constexpr OR4_FN or4_bytes[PM_PATH_COUNT] = {or4_bytes_none, or4_bytes_sse2, or4_bytes_avx2};

// band_or_reduce: target pixel := OR of its f x f block of the source (the
// rank reductions with every threshold 1), both frames in memory order, so
// that the page band need not be put into the library's word order. The
// target's visible rows need f x their count in the source's buffer.
int band_or_reduce(const KDL_FRAME* src, KDL_FRAME* dst, int f) {
  if (!src || !dst || (f != 2 && f != 4 && f != 8)) return -3;
  if (int(src->top) + f * int(dst->height) > int(src->rows)) return -3;
  const int out_bytes = (dst->width + 7) / 8;
  const int in_bytes = (src->width + 7) / 8;
  if (out_bytes * 8 > int(dst->bytes_per_row) * 8 - dst->left) return -3;
  // One OR-ed row group; a 16-bit width holds at most 8192 bytes a row.
  uint8_t acc[8192 + 8] = {};
  if (out_bytes * f > int(sizeof acc)) return -3;
  const int used = in_bytes < out_bytes * f ? in_bytes : out_bytes * f;
  const OR4_FN or4 = or4_bytes[pm_path()];
  for (int i = 0; i < dst->height; ++i) {
    std::memcpy(acc, visible_row(src, f * i), size_t(used));
    for (int r = 1; r < f; ++r) {
      const uint8_t* s = visible_row(src, f * i + r);
      for (int b = 0; b < used; ++b) acc[size_t(b)] |= s[b];
    }
    uint8_t* d = visible_row(dst, i);
    const uint8_t* a = acc;
    if (f == 2) {
      for (int j = 0; j < out_bytes; ++j, a += 2)
        d[j] = uint8_t(or_tables.by2[a[0]] << 4 | or_tables.by2[a[1]]);
    } else if (f == 4) {
      const int done = or4(acc, d, out_bytes);
      a += 4 * done;
      for (int j = done; j < out_bytes; ++j, a += 4)
        d[j] = uint8_t(or_tables.by4[a[0]] << 6 | or_tables.by4[a[1]] << 4 |
                       or_tables.by4[a[2]] << 2 | or_tables.by4[a[3]]);
    } else {
      for (int j = 0; j < out_bytes; ++j, a += 8) {
        int v = 0;
        for (int k = 0; k < 8; ++k) v |= a[k] ? (0x80 >> k) : 0;
        d[j] = uint8_t(v);
      }
    }
  }
  return 0;
}

// Level-1 band from the page band, in memory order.
int make_l1(L1_STEP step, KDL_FRAME* page, KDL_FRAME* l1) {
  switch (step) {
    case L1_COPY:
      frame_copy_aligned(page, l1);
      return 0;
    case L1_HALVE_H:
      return frame_halve_h(page, l1, 2);
    case L1_HALVE_V:
      return frame_halve_v(page, l1, FRAME_OP_OR);
    case L1_REDUCE2:
      return band_or_reduce(page, l1, 2);
    case L1_REDUCE4:
      return band_or_reduce(page, l1, 4);
    case L1_REDUCE8:
      return band_or_reduce(page, l1, 8);
  }
  return -8;
}

KDL_FRAME* band_filter(KDL_FRAME* page_band, KDL_FRAME* into, KDL_FRAME* dense_band,
                       KDL_FRAME* light_band, const REDUCE_CLASS& k, int* status);

int reduce_band(PREP_BAND* band, const REDUCE_CLASS& k) {
  BAND_CLASS c;
  if (band_class_get(&c) != 0) return -1;
  const BAND_FACTORS f = band_level_factors(&c);
  KDL_FRAME* page = wrap_page_band(band);
  KDL_FRAME* l1 = frame_band(prep_page_l1, band->next_l1, band->rows / f.y);
  KDL_FRAME* light = frame_band(prep_light_l3, band->next_l3, band->rows / (4 * f.y));
  KDL_FRAME* dense = frame_band(prep_dense_l3, band->next_l3, band->rows / (4 * f.y));
  int status = -2;
  if (page && l1 && light && dense) {
    // Level 1 is made in memory order; the two level-3 reductions take it
    // in the library's word order, swapped once around both.
    const bool swap = frame_byte_order() == 1;
    status = make_l1(k.step, page, l1);
    if (swap) frame_swap_bytes(l1);
    if (status == 0) status = frame_reduce4(l1, light, k.light[0], k.light[1], FRAME_SWAP_KEPT);
    if (status == 0) status = frame_reduce4(l1, dense, k.dense[0], k.dense[1], FRAME_SWAP_KEPT);
    if (swap) {
      frame_swap_bytes(l1);
      frame_swap_bytes(light);
      frame_swap_bytes(dense);
    }
    // Kept page rows: the filtered band goes to the band buffer, the page
    // keeps its specks for the noise test.
    int filter_status = 0;
    KDL_FRAME* filtered = page;
    if (prep_filter_keep_page) {
      filtered = prep_band_buffer && prep_band_buffer->width == page->width &&
                         prep_band_buffer->height == page->height
                     ? prep_band_buffer
                     : nullptr;
      if (!filtered) filter_status = -2;
    }
    if (filtered) band_filter(page, filtered, dense, light, k, &filter_status);
    if (status == 0) status = filter_status;
    // The level-1 band follows the filtered page; level 3 keeps the
    // unfiltered reduction.
    if (prep_filter_on && filter_status == 0) {
      const int again = make_l1(k.step, filtered, l1);
      if (status == 0) status = again;
    }
  }
  frame_release(&dense);
  frame_release(&light);
  frame_release(&l1);
  frame_release(&page);
  return status;
}

// Horizontal black runs of every third visible row into prep_runhist: n + 1
// bins, n or more in bin n, runs touching the sides not counted. The page
// band has no margins, so the library gets its visible area directly.
int band_rnhst_h(KDL_FRAME* f) {
  const bool swap = frame_byte_order() == 1;
  uint8_t* base = f->data + size_t(f->top) * f->bytes_per_row + f->left / 8;
  if (swap) frame_swap_bytes(f);
  const int rc = i_rnhst1(base, f->bytes_per_row, 0, 0, f->width, f->height, prep_runhist,
                          prep_runhist_bins + 1, 3, 1, 0, 1, 0);
  if (swap) frame_swap_bytes(f);
  return rc ? -8 : 0;
}

int runhist_band(PREP_BAND* band, uint32_t option, const RUNHIST_CLASS& k) {
  BAND_CLASS c;
  if (band_class_get(&c) != 0) return -1;
  const BAND_FACTORS f = band_level_factors(&c);
  KDL_FRAME* picture = frame_band(prep_picture_mask, band->next_l2, band->rows / (2 * f.y));
  KDL_FRAME* scratch =
      k.doubling ? frame_band(prep_work_l1, band->next_l1, band->rows / f.y) : nullptr;
  KDL_FRAME* page = wrap_page_band(band);
  KDL_FRAME* copy = nullptr;
  int status = 0;
  if (!picture || !page || !prep_band_buffer || (k.doubling && !scratch)) status = -2;
  KDL_FRAME* target = page;
  bool counted = status == 0;
  if (status == 0 && !frame_is_empty(picture)) {
    if (k.doubling) {
      status = k.expand(picture, scratch, FRAME_SWAP_AROUND);
      if (status == 0)
        status = k.doubling == 2 ? frame_double_h(scratch, prep_band_buffer)
                                 : frame_double_v(scratch, prep_band_buffer);
    } else {
      status = k.expand(picture, prep_band_buffer, FRAME_SWAP_AROUND);
    }
    if (!(option & 0x2)) {
      // The picture areas leave a copy; without one the band is not counted,
      // so that neither the pictures nor the page are touched.
      copy = frame_create(page->width, page->height, &FRAME_MARGINS_LIB);
      if (copy) frame_copy_aligned(page, copy);
      target = copy;
    }
    if (status == 0 && target) frame_andnot_aligned(prep_band_buffer, target);
    counted = status == 0 && target;
  }
  if (counted) {
    const int rc = band_rnhst_h(target);
    if (status == 0) status = rc;
  }
  frame_release(&copy);
  frame_release(&page);
  frame_release(&scratch);
  frame_release(&picture);
  return status;
}

// Picture areas of one band: prep_find_graphics on copies of its level-3
// rows (it overwrites them), the mask brought to the band's resolution in
// `areas`. *count := the mask's set pixels << area_shift. Returns 0 or the
// first failing operation's code; *found stays false on any failure.
int band_pictures(KDL_FRAME* dense_band, KDL_FRAME* light_band, KDL_FRAME* areas,
                  prep_expand_fn expand, int doubling, int area_shift, int64_t* count,
                  bool* found) {
  *count = 0;
  *found = false;
  if (!dense_band || !light_band) return 0;
  const int w = dense_band->width, h = dense_band->height;
  KDL_FRAME* w4 = frame_create(w, h, &FRAME_MARGINS_LIB);
  KDL_FRAME* w5 = frame_create(w, h, &FRAME_MARGINS_LIB);
  KDL_FRAME* w6 = frame_create(2 * w, 2 * h, &FRAME_MARGINS_LIB);
  KDL_FRAME* twice = nullptr;
  int rc = (w4 && w5 && w6) ? 0 : -2;
  uint16_t pictures = 0;
  if (rc == 0) {
    frame_copy_aligned(dense_band, w4);
    frame_copy_aligned(light_band, w5);
    BAND_CLASS c;
    band_class_get(&c);
    PREP_MASK_ENV env{};
    env.work_x = c.work_x;
    env.work_y = c.work_y;
    env.large_elements = uint16_t(band_large_elements());
    rc = prep_find_graphics(&env, w4, w5, w6, &pictures);
  }
  if (rc == 0 && pictures) {
    *count = int64_t(frame_count_black(w6)) << area_shift;
    KDL_FRAME* mask = w6;
    if (doubling == 1 || doubling == 2) {
      twice = doubling == 1 ? frame_create(2 * w, 4 * h, &FRAME_MARGINS_LIB)
                            : frame_create(4 * w, 2 * h, &FRAME_MARGINS_LIB);
      rc = !twice ? -2 : doubling == 1 ? frame_double_v(w6, twice) : frame_double_h(w6, twice);
      mask = twice;
    }
    if (rc == 0) rc = expand(mask, areas, FRAME_SWAP_AROUND);
    *found = rc == 0;
  }
  frame_release(&twice);
  frame_release(&w6);
  frame_release(&w5);
  frame_release(&w4);
  return rc;
}

// The solid-component filter of one band; what it keeps goes to `into`
// (the page band itself, or a frame of its size, margins 0).
KDL_FRAME* band_filter(KDL_FRAME* page_band, KDL_FRAME* into, KDL_FRAME* dense_band,
                       KDL_FRAME* light_band, prep_expand_fn expand, int doubling,
                       int area_shift, int* status) {
  *status = 0;
  if (!prep_filter_first && !prep_filter_on) return nullptr;
  if (!prep_filter_element || prep_filter_element == selem_dot || !page_band || !into)
    return nullptr;
  const int w = page_band->width, h = page_band->height;
  KDL_FRAME* w1 = frame_create(w, h, &FRAME_MARGINS_LIB);
  KDL_FRAME* w2 = frame_create(w, h, &FRAME_MARGINS_LIB);
  KDL_FRAME* w3 = frame_create(w, h, &FRAME_MARGINS_LIB);
  KDL_FRAME* result = nullptr;
  int rc = (w1 && w2 && w3) ? 0 : -2;
  if (rc == 0) {
    frame_copy_aligned(page_band, w2);
    rc = frame_erode(w2, w1, prep_filter_element);
    // W3: the components that hold a whole copy of the element.
    if (rc == 0) rc = frame_seed_fill(w1, w2, w3, SEED_FILL_8, 1);
  }
  // Picture areas of this band go to W1: they stay unfiltered and their
  // area leaves the decision.
  int64_t picture_count = 0;
  bool pictures = false;
  if (rc == 0) {
    rc = band_pictures(dense_band, light_band, w1, expand, doubling, area_shift, &picture_count,
                       &pictures);
  }
  if (rc == 0) {
    if (prep_filter_first && !prep_filter_on) {
      frame_rasterop(w1, w2, FRAME_OP_ANDNOT);
      const int64_t black = frame_count_black(w2);
      prep_filter_on = 2000 * black >= int64_t(w) * h - picture_count ? 1 : 0;
    }
    prep_filter_first = 0;
    if (prep_filter_on) {
      if (pictures) {
        frame_copy_aligned(page_band, w2);
        frame_rasterop(w2, w1, FRAME_OP_AND);
        frame_rasterop(w1, w3, FRAME_OP_OR);
      }
      frame_copy_aligned(w3, into);
    }
    result = into;
  }
  *status = rc;
  frame_release(&w3);
  frame_release(&w2);
  frame_release(&w1);
  return result;
}

KDL_FRAME* band_filter(KDL_FRAME* page_band, KDL_FRAME* into, KDL_FRAME* dense_band,
                       KDL_FRAME* light_band, const REDUCE_CLASS& k, int* status) {
  return band_filter(page_band, into, dense_band, light_band, k.expand, k.doubling, k.area_shift,
                     status);
}

}  // namespace

int reduce_band_levels(PREP_BAND* band, uint32_t flags) {
  (void)flags;
  BAND_CLASS c;
  if (band_class_get(&c) != 0) return -1;
  return worker_for(c)->reduce(band);
}

int runhist_band_levels(PREP_BAND* band, uint32_t flags) {
  BAND_CLASS c;
  if (band_class_get(&c) != 0) return -1;
  return worker_for(c)->runhist(band, flags & 0x2);
}

int reduce_band_100(PREP_BAND* band) { return reduce_band(band, reduce_100); }
int reduce_band_200x100(PREP_BAND* band) { return reduce_band(band, reduce_200x100); }
int reduce_band_100x200(PREP_BAND* band) { return reduce_band(band, reduce_100x200); }
int reduce_band_200(PREP_BAND* band) { return reduce_band(band, reduce_200); }
int reduce_band_400(PREP_BAND* band) { return reduce_band(band, reduce_400); }
int reduce_band_600(PREP_BAND* band) { return reduce_band(band, reduce_600); }

int runhist_band_100(PREP_BAND* band, uint32_t o) { return runhist_band(band, o, runhist_100); }
int runhist_band_200x100(PREP_BAND* band, uint32_t o) {
  return runhist_band(band, o, runhist_200x100);
}
int runhist_band_100x200(PREP_BAND* band, uint32_t o) {
  return runhist_band(band, o, runhist_100x200);
}
int runhist_band_200(PREP_BAND* band, uint32_t o) { return runhist_band(band, o, runhist_200); }
int runhist_band_400(PREP_BAND* band, uint32_t o) { return runhist_band(band, o, runhist_400); }
int runhist_band_600(PREP_BAND* band, uint32_t o) { return runhist_band(band, o, runhist_600); }

KDL_FRAME* prep_band_filter(KDL_FRAME* page_band, KDL_FRAME* dense_band, KDL_FRAME* light_band,
                            prep_expand_fn expand, int doubling, int area_shift, int* status) {
  return band_filter(page_band, page_band, dense_band, light_band, expand, doubling, area_shift,
                     status);
}

int filter_band_levels(PREP_BAND* band, uint32_t flags) {
  (void)flags;
  BAND_CLASS c;
  if (band_class_get(&c) != 0) return -1;
  const BAND_FACTORS f = band_level_factors(&c);
  const REDUCE_CLASS& k = *worker_for(c)->filter;
  KDL_FRAME* page = wrap_page_band(band);
  KDL_FRAME* light = frame_band(prep_filter_light_l3, band->next_l3, band->rows / (4 * f.y));
  KDL_FRAME* dense = frame_band(prep_filter_dense_l3, band->next_l3, band->rows / (4 * f.y));
  int status = -2;
  if (page && light && dense) band_filter(page, page, dense, light, k, &status);
  frame_release(&dense);
  frame_release(&light);
  frame_release(&page);
  return status;
}

int prep_morph_reset(void) {
  int n = eng_page_info.x_dpi / 100 + 2;
  if (n > PREP_RUNHIST_MAX) n = PREP_RUNHIST_MAX;
  if (n < 1) n = 1;
  prep_runhist_bins = n;
  for (uint32_t& v : prep_runhist) v = 0;
  return 0;
}

void prep_runhist_status(void) {
  const int n = prep_runhist_bins;
  uint64_t sum = 0;
  for (int i = 1; i <= n; ++i) sum += prep_runhist[i];
  eng_status_set(23, 100 * uint64_t(prep_runhist[n]) > 57 * sum ? 2 : 1);
}
