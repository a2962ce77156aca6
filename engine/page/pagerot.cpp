// pagerot.cpp: page turns in place, skew measurement and correction, text
// direction.
//
//   turn set-up:   prep_rotation_init, prep_quarter_turn_worker
//   page turns:    prep_rotate_page, prep_quarter_turn, prep_quarter_turn_strips,
//                  prep_quarter_turn_swapped, prep_half_turn
//   strip pieces:  prep_strip_alloc, prep_strip_free, prep_strip_turn_cw,
//                  prep_strip_turn_ccw, prep_strip_compact
//   skew:          prep_deskew, prep_detect_skew, prep_skew_step,
//                  prep_skew_to_lib_order, prep_skew_from_lib_order
//   direction:     prep_orientation_test
#include "page/pagerot.h"

#include <cstring>

#include "api/page.h"
#include "core/frame.h"
#include "core/host.h"
#include "core/mem.h"
#include "core/runs.h"
#include "core/values.h"
#include "page/prep.h"
#include "pixmill/frames.h"
#include "pixmill/shrskew.h"
#include "pixmill/simd.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

prep_turn_fn prep_quarter_turn_worker = nullptr;

namespace {

// Engine values and statuses.
constexpr uint32_t kValueSkewLimit = 7, kValueSkewLimitLow = 8, kValueSkewConfidence = 9,
                   kValueForceLowLimit = 18;
constexpr uint32_t kStatusDirection = 9, kStatusSkewAngle = 10, kStatusSkewConfidence = 11;

constexpr int kMaxDeskew = NIRFX2_MAX_ANGLE;  // 910

constexpr KDL_MARGINS kNoMargins = {0, 0, 0, 0};

// Byte with its bits in reverse order.
struct REVERSE_TABLE {
  uint8_t t[256];
};

constexpr REVERSE_TABLE prep_build_reverse_table() {
  REVERSE_TABLE r{};
  for (unsigned b = 0; b < 256; b++) {
    unsigned v = 0;
    for (int i = 0; i < 8; i++)
      if (b & (1u << i)) v |= 0x80u >> i;
    r.t[b] = static_cast<uint8_t>(v);
  }
  return r;
}

constexpr REVERSE_TABLE reverse_table = prep_build_reverse_table();

// A row of `bytes` bytes reversed pixel by pixel into dst (a different
// row), by processor path: dst[i] = the bits of src[bytes - 1 - i] reversed.
using reverse_row_fn = void (*)(uint8_t* dst, const uint8_t* src, size_t bytes);

void reverse_row_scalar(uint8_t* dst, const uint8_t* src, size_t bytes) {
  const uint8_t* rev = reverse_table.t;
  for (size_t i = 0; i < bytes; i++) dst[i] = rev[src[bytes - 1 - i]];
}

#if defined(__x86_64__)
// 16 bytes in reverse order, each byte's bits reversed.
inline __m128i reverse128_sse2(__m128i v) {
  v = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 1), _mm_set1_epi8(0x55)),
                   _mm_and_si128(_mm_slli_epi16(v, 1), _mm_set1_epi8(char(0xAA))));
  v = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 2), _mm_set1_epi8(0x33)),
                   _mm_and_si128(_mm_slli_epi16(v, 2), _mm_set1_epi8(char(0xCC))));
  v = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 4), _mm_set1_epi8(0x0F)),
                   _mm_and_si128(_mm_slli_epi16(v, 4), _mm_set1_epi8(char(0xF0))));
  v = _mm_or_si128(_mm_srli_epi16(v, 8), _mm_slli_epi16(v, 8));
  v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
  v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
  return _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));
}

void reverse_row_sse2(uint8_t* dst, const uint8_t* src, size_t bytes) {
  size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + bytes - 16 - i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), reverse128_sse2(v));
  }
  reverse_row_scalar(dst + i, src, bytes - i);
}

__attribute__((target("avx2"))) void reverse_row_avx2(uint8_t* dst, const uint8_t* src,
                                                      size_t bytes) {
  const __m256i bits = _mm256_setr_epi8(0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5,
                                        0xD, 0x3, 0xB, 0x7, 0xF, 0x0, 0x8, 0x4, 0xC, 0x2, 0xA,
                                        0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF);
  const __m256i order = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                         15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m256i m4 = _mm256_set1_epi8(0x0F);
  size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + bytes - 32 - i));
    const __m256i lo = _mm256_shuffle_epi8(bits, _mm256_and_si256(v, m4));
    const __m256i hi = _mm256_shuffle_epi8(bits, _mm256_and_si256(_mm256_srli_epi16(v, 4), m4));
    __m256i r = _mm256_shuffle_epi8(_mm256_or_si256(_mm256_slli_epi16(lo, 4), hi), order);
    r = _mm256_permute2x128_si256(r, r, 0x01);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), r);
  }
  _mm256_zeroupper();  // before the 128-bit code of the tail
  reverse_row_sse2(dst + i, src, bytes - i);
}

constexpr reverse_row_fn reverse_row_paths[PM_PATH_COUNT] = {reverse_row_scalar,
                                                             reverse_row_sse2, reverse_row_avx2};
#else
constexpr reverse_row_fn reverse_row_paths[PM_PATH_COUNT] = {
    reverse_row_scalar, reverse_row_scalar, reverse_row_scalar};
#endif

int clamp_angle(int angle) {
  if (angle > kMaxDeskew) return kMaxDeskew;
  if (angle < -kMaxDeskew) return -kMaxDeskew;
  return angle;
}

// A header over raw rows, no margins, without allocation.
KDL_FRAME plain_view(uint8_t* data, int bpr, int rows) {
  KDL_FRAME f{};
  f.data = data;
  f.width = static_cast<uint16_t>(bpr * 8);
  f.bytes_per_row = static_cast<uint16_t>(bpr);
  f.height = static_cast<uint16_t>(rows);
  f.rows = static_cast<uint16_t>(rows);
  return f;
}

uint32_t load_word(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// Sets pixels x0 .. x1 of a memory-order row.
inline void set_range(uint8_t* row, int x0, int x1) {
  int b0 = x0 >> 3, b1 = x1 >> 3;
  const uint8_t m0 = static_cast<uint8_t>(0xFFu >> (x0 & 7));
  const uint8_t m1 = static_cast<uint8_t>(0xFF00u >> ((x1 & 7) + 1));
  if (b0 == b1) {
    row[b0] |= m0 & m1;
    return;
  }
  row[b0] |= m0;
  if (b1 > b0 + 1) std::memset(row + b0 + 1, 0xFF, size_t(b1 - b0 - 1));
  row[b1] |= m1;
}

// Turns one group of 32 source columns into 32 strip rows: `word` is the
// group's first word in the row read first, `step` the byte distance to
// the next row read; `bit_of` maps a changed bit to its strip row index in
// the group, `start` the run starts.
template <bool kFromTop>
void turn_group(const uint8_t* word, ptrdiff_t step, int rows, uint8_t* strip_rows,
                size_t strip_bpr) {
  int start[32];
  uint32_t prev = 0;
  for (int y = 0; y < rows; y++, word += step) {
    const uint32_t w = load_word(word);
    uint32_t d = w ^ prev;
    prev = w;
    while (d) {
      int k;
      if (kFromTop) {
        k = __builtin_clz(d);
        d &= ~(0x80000000u >> k);
      } else {
        k = __builtin_ctz(d);
        d &= d - 1;
      }
      // The pixel changes at y: a run of set pixels starts or ends there.
      if ((w >> (kFromTop ? 31 - k : k)) & 1u)
        start[k] = y;
      else
        set_range(strip_rows + size_t(k) * strip_bpr, start[k], y - 1);
    }
  }
  // Runs still open reach the last column.
  for (uint32_t d = prev; d;) {
    int k;
    if (kFromTop) {
      k = __builtin_clz(d);
      d &= ~(0x80000000u >> k);
    } else {
      k = __builtin_ctz(d);
      d &= d - 1;
    }
    set_range(strip_rows + size_t(k) * strip_bpr, start[k], rows - 1);
  }
}

// Turns the strip's 32-column groups as 32 x 32 blocks through the image
// library's block transposition (by processor path): the rows hold
// library-order words (the swapping worker swaps them first), a block of
// 32 rows gives 32 library-order words, each the 32 pixels of one strip row
// at one word place, which go in memory order into the strip.
template <bool kCw>
void turn_blocks(const KDL_FRAME* view, KDL_FRAME* strip) {
  const int rows = view->rows, bpr = view->bytes_per_row;
  const int groups = strip->rows / 32, blocks = rows / 32;
  const size_t sbpr = strip->bytes_per_row;
  const pm_transpose32_fn transpose = pm_transpose32(pm_path());
  uint32_t out[32];
  for (int g = 0; g < groups; g++) {
    // Clockwise the group's word column is read from the last row up and
    // strip row 32 g + q is column q of the group; counter-clockwise the
    // columns come from the right end, read downwards, row 32 g + 31 - q.
    const uint8_t* column =
        kCw ? view->data + size_t(rows - 1) * size_t(bpr) + 4 * g : view->data + bpr - 4 * (g + 1);
    const ptrdiff_t step = kCw ? -ptrdiff_t(bpr) : ptrdiff_t(bpr);
    uint8_t* group = strip->data + size_t(32 * g) * sbpr;
    for (int j = 0; j < blocks; j++) {
      transpose(column + ptrdiff_t(32 * j) * step, step, out);
      for (int q = 0; q < 32; q++) {
        uint8_t* at = group + size_t(kCw ? q : 31 - q) * sbpr + 4 * size_t(j);
        const uint32_t w = __builtin_bswap32(out[q]) | load_word(at);
        std::memcpy(at, &w, 4);
      }
    }
  }
}

void swap_words(uint8_t* data, int bpr, int rows) { i_bswap(data, bpr, rows); }

// Turned margins and sizes of a frame whose whole buffer turned.
void turn_header(KDL_FRAME* f, int direction) {
  const uint16_t top = f->top, bottom = f->bottom, left = f->left, right = f->right;
  const int old_bpr = f->bytes_per_row, old_rows = f->rows, old_height = f->height;
  if (direction == PREP_TURN_DIR_CW) {
    f->top = left;
    f->bottom = right;
    f->left = bottom;
    f->right = top;
  } else {
    f->top = right;
    f->bottom = left;
    f->left = top;
    f->right = bottom;
  }
  f->width = static_cast<uint16_t>((old_height + 31) / 32 * 32);
  f->bytes_per_row = static_cast<uint16_t>(old_rows / 8);
  f->rows = static_cast<uint16_t>(old_bpr * 8);
  f->height = static_cast<uint16_t>(f->rows - f->top - f->bottom);
  f->read_col = 0;
  f->read_row = 0;
}

}  // namespace

// ---- set-up ----

int prep_rotation_init(void) {
  switch (frame_byte_order()) {
    case 0:
      prep_quarter_turn_worker = prep_quarter_turn_strips;
      return 0;
    case 1:
      prep_quarter_turn_worker = prep_quarter_turn_swapped;
      return 0;
    default:
      return -8;
  }
}

// ---- strips ----

KDL_FRAME* prep_strip_alloc(int rows, int width, int done) {
  if (rows <= 0 || rows % 32 || width - done < 32) return nullptr;
  const size_t row_bytes = size_t(rows) / 8;
  int s = (width - done) / 32 * 32;
  // A small block held while the rows are sought keeps a little memory in
  // reserve for what follows the strip.
  void* reserve = mem_alloc_nonfatal(260);
  if (!reserve) return nullptr;
  size_t bytes = size_t(s) * row_bytes;
  uint8_t* data = nullptr;
  while (s >= 32) {
    data = static_cast<uint8_t*>(mem_alloc_nonfatal(bytes));
    if (data) break;
    bytes = bytes / 4 * 3;
    s = static_cast<int>(bytes / row_bytes) / 32 * 32;
    bytes = size_t(s) * row_bytes;
  }
  mem_free(reserve);
  if (!data) return nullptr;
  KDL_FRAME* strip = frame_wrap(rows, s, &kNoMargins, data);
  if (!strip) {
    mem_free(data);
    return nullptr;
  }
  std::memset(data, 0, bytes);
  return strip;
}

void prep_strip_free(KDL_FRAME** strip) {
  if (!strip || !*strip) return;
  mem_free((*strip)->data);
  frame_release(strip);
}

void prep_strip_turn_cw(const KDL_FRAME* view, KDL_FRAME* strip) {
  const int rows = view->rows, bpr = view->bytes_per_row;
  if (rows % 32 == 0) {
    turn_blocks<true>(view, strip);
    return;
  }
  const int groups = strip->rows / 32;
  const uint8_t* last = view->data + size_t(rows - 1) * size_t(bpr);
  for (int g = 0; g < groups; g++)
    turn_group<true>(last + 4 * g, -ptrdiff_t(bpr), rows,
                     strip->data + size_t(32 * g) * strip->bytes_per_row, strip->bytes_per_row);
}

void prep_strip_turn_ccw(const KDL_FRAME* view, KDL_FRAME* strip) {
  const int rows = view->rows, bpr = view->bytes_per_row;
  if (rows % 32 == 0) {
    turn_blocks<false>(view, strip);
    return;
  }
  const int groups = strip->rows / 32;
  for (int g = 0; g < groups; g++)
    turn_group<false>(view->data + bpr - 4 * (g + 1), bpr, rows,
                      strip->data + size_t(32 * g) * strip->bytes_per_row, strip->bytes_per_row);
}

void prep_strip_compact(KDL_FRAME* view, int s, int direction) {
  const int width = view->bytes_per_row * 8;
  if (s >= width) return;
  const size_t old_bpr = view->bytes_per_row;
  const size_t new_bpr = size_t(width - s) / 8;
  const size_t skip = direction == PREP_TURN_DIR_CW ? size_t(s) / 8 : 0;
  uint8_t* end = view->data + old_bpr * view->rows;
  // Last row first: every kept row moves towards the end, never onto a row
  // not yet moved.
  for (int r = view->rows - 1; r >= 0; r--) {
    const uint8_t* src = view->data + size_t(r) * old_bpr + skip;
    uint8_t* dst = end - size_t(view->rows - r) * new_bpr;
    std::memmove(dst, src, new_bpr);
  }
}

// ---- quarter and half turns ----

int prep_quarter_turn(KDL_FRAME* frame, int direction) {
  if (!prep_quarter_turn_worker && prep_rotation_init() != 0) return -8;
  return prep_quarter_turn_worker(frame, direction);
}

namespace {

int quarter_turn(KDL_FRAME* frame, int direction, bool swap_first) {
  if (direction != PREP_TURN_DIR_CW && direction != PREP_TURN_DIR_CCW) return -10;
  if (!frame || !frame->data) return -10;
  const int R = frame->rows, Wp = frame->bytes_per_row * 8;
  // The turned buffer is R pixels (R / 8 bytes) across and Wp rows high.
  if (R <= 0 || R % 32 || Wp <= 0 || Wp > 65535) return -10;
  const size_t dst_bpr = size_t(R) / 8;
  // One strip buffer for the whole turn, had before anything moves.
  KDL_FRAME* strip = prep_strip_alloc(R, Wp, 0);
  if (!strip) return -2;
  const int capacity = strip->rows;
  if (swap_first) swap_words(frame->data, frame->bytes_per_row, R);
  uint8_t* data = frame->data;
  for (int x0 = 0; x0 < Wp;) {
    C_interact(C_INTERACT_PROGRESS);
    const int remaining = Wp - x0;
    const int s = remaining < capacity ? remaining : capacity;
    KDL_FRAME part = *strip;
    part.height = part.rows = static_cast<uint16_t>(s);
    if (x0 > 0) std::memset(part.data, 0, size_t(s) * dst_bpr);
    KDL_FRAME rest = plain_view(data + size_t(x0) * dst_bpr, remaining / 8, R);
    if (direction == PREP_TURN_DIR_CW)
      prep_strip_turn_cw(&rest, &part);
    else
      prep_strip_turn_ccw(&rest, &part);
    prep_strip_compact(&rest, s, direction);
    std::memcpy(data + size_t(x0) * dst_bpr, part.data, size_t(s) * dst_bpr);
    x0 += s;
  }
  C_interact(C_INTERACT_PROGRESS);
  prep_strip_free(&strip);
  turn_header(frame, direction);
  return 0;
}

}  // namespace

int prep_quarter_turn_strips(KDL_FRAME* frame, int direction) {
  return quarter_turn(frame, direction, false);
}

int prep_quarter_turn_swapped(KDL_FRAME* frame, int direction) {
  return quarter_turn(frame, direction, true);
}

int prep_half_turn(KDL_FRAME* frame) {
  if (!frame || !frame->data || frame->rows == 0) return 0;
  const size_t bpr = frame->bytes_per_row;
  uint8_t* buffer = static_cast<uint8_t*>(mem_alloc(bpr ? bpr : 1));
  if (!buffer) return -2;
  C_interact(C_INTERACT_PROGRESS);
  const reverse_row_fn reverse = reverse_row_paths[pm_path()];
  uint8_t* top = frame->data;
  uint8_t* bottom = frame->data + (size_t(frame->rows) - 1) * bpr;
  for (; top < bottom; top += bpr, bottom -= bpr) {
    reverse(buffer, top, bpr);
    reverse(top, bottom, bpr);
    std::memcpy(bottom, buffer, bpr);
  }
  if (top == bottom) {
    reverse(buffer, top, bpr);
    std::memcpy(top, buffer, bpr);
  }
  mem_free(buffer);
  C_interact(C_INTERACT_PROGRESS);
  const uint16_t t = frame->top, l = frame->left;
  frame->top = frame->bottom;
  frame->bottom = t;
  frame->left = frame->right;
  frame->right = l;
  return 0;
}

// ---- the page ----

namespace {

int rotate_page(KDL_PAGE_IMAGE* page, uint32_t flags) {
  if (page->more == 1) return -10;
  const int turns = ((flags & PREP_TURN_A) ? 1 : 0) + ((flags & PREP_TURN_B) ? 1 : 0) +
                    ((flags & PREP_TURN_HALF) ? 1 : 0);
  if (turns > 1) return -1;
  if (!page->data || page->rows < 0 || page->bpr <= 0 || page->bpr % 4) return -10;
  const size_t bpr = size_t(page->bpr);
  const int32_t rounded = (page->rows + 31) / 32 * 32;
  const size_t bytes = size_t(rounded) * bpr;
  // The room the buffer has from the first row on.
  size_t room = eng_page_info.buffer_size > 0 ? size_t(eng_page_info.buffer_size) : 0;
  if (eng_page_info.buffer) {
    const uint8_t* buf = eng_page_info.buffer;
    if (page->data < buf || page->data > buf + room) return -10;
    room -= size_t(page->data - buf);
  }
  if (bytes > room) return -10;
  // Blank fill rows up to the rounded height.
  std::memset(page->data + size_t(page->rows) * bpr, 0, bytes - size_t(page->rows) * bpr);
  if (rounded == 0) return 0;
  KDL_FRAME* view = frame_wrap(page->bpr * 8, rounded, &kNoMargins, page->data);
  if (!view) return -2;
  int result = 0;
  if (flags & (PREP_TURN_A | PREP_TURN_B)) {
    result = prep_quarter_turn(view, (flags & PREP_TURN_A) ? PREP_TURN_DIR_CW : PREP_TURN_DIR_CCW);
    if (result == 0) {
      page->rows = page->bpr * 8;
      page->width = rounded;
      page->bpr = rounded / 8;
      const int32_t x = page->x_origin;
      page->x_origin = page->y_origin;
      page->y_origin = x;
    }
  } else if (flags & PREP_TURN_HALF) {
    result = prep_half_turn(view);
    if (result == 0) {
      // The fill columns moved to the left: the page now reaches to the end
      // of its rows (the width rounded up to 32 when the rows are no longer).
      page->width = page->bpr * 8;
      page->rows = rounded;
    }
  }
  if (result == 0 && (flags & (PREP_TURN_A | PREP_TURN_B | PREP_TURN_HALF))) {
    page->end = page->data + size_t(page->rows) * size_t(page->bpr);
    page->row = page->end;
  }
  frame_release(&view);
  return result;
}

}  // namespace

int prep_rotate_page(KDL_PAGE_IMAGE* page, uint32_t flags) {
  if (!page) return prep_set_result(-1);
  return prep_set_result(rotate_page(page, flags));
}

// ---- skew ----

void prep_skew_to_lib_order(void) {
  const KDL_PAGE_IMAGE& p = eng_page_image;
  if (frame_byte_order() == 1 && p.data && p.rows > 0 && p.bpr > 0)
    swap_words(p.data, p.bpr, p.rows);
}

void prep_skew_from_lib_order(void) { prep_skew_to_lib_order(); }

int prep_deskew(int angle, int smooth) {
  angle = clamp_angle(angle);
  if (angle == 0) return 0;
  const KDL_PAGE_IMAGE& p = eng_page_image;
  if (!p.data || p.rows <= 0 || p.width <= 0 || p.bpr <= 0 || p.width > p.bpr * 8)
    return PIXMILL_ERR_BADARG;
  // The library's frame: the 32 reserve rows above and below the page, and
  // one word on either side of every row, which the rotation never touches.
  uint8_t* base = p.data - 32 * ptrdiff_t(p.bpr) - 4;
  const int r = i_nirfx2(base, p.width + 64, p.rows + 64, p.bpr, angle, 1,
                         static_cast<uint8_t>(smooth ? 1 : 0),
                         static_cast<uint16_t>(eng_page_info.x_dpi),
                         static_cast<uint16_t>(eng_page_info.y_dpi));
  if (r != 0) return r;
  eng_page_info.deskew += angle;
  eng_page_analysed_clear();
  return 0;
}

namespace {

// The page's outer 32 pixels in the order they are saved: the first 32
// rows, the first word of each middle row, the last 32 rows, the last word
// of each middle row. `save` true copies them out and clears them, false
// puts them back.
void skew_border(uint8_t* area, bool save) {
  const KDL_PAGE_IMAGE& p = eng_page_image;
  const size_t bpr = size_t(p.bpr);
  const int rows = p.rows;
  uint8_t* out = area;
  auto move = [&](uint8_t* page_bytes, size_t n) {
    if (save) {
      std::memcpy(out, page_bytes, n);
      std::memset(page_bytes, 0, n);
    } else {
      std::memcpy(page_bytes, out, n);
    }
    out += n;
  };
  move(p.data, 32 * bpr);
  for (int r = 32; r <= rows - 33; r++) move(p.data + size_t(r) * bpr, 4);
  move(p.data + size_t(rows - 32) * bpr, 32 * bpr);
  for (int r = 32; r <= rows - 33; r++) move(p.data + size_t(r) * bpr + bpr - 4, 4);
}

}  // namespace

int prep_detect_skew(int32_t* angle, int32_t* confidence) {
  int32_t a = 0, c = 0;
  const KDL_PAGE_IMAGE& p = eng_page_image;
  if (p.data && p.rows >= 128 && p.width >= 128 && p.bpr * 8 >= 128) {
    const size_t bytes = 64 * (size_t(p.bpr) - 8) + 8 * size_t(p.rows);
    uint8_t* area = static_cast<uint8_t*>(mem_alloc(bytes));
    if (area) {
      skew_border(area, true);
      if (i_skwfxp(p.data, p.bpr * 8, p.rows, p.bpr, 4, &a, &c) != 0) a = c = 0;
      skew_border(area, false);
      mem_free(area);
    }
  }
  if (angle) *angle = a;
  if (confidence) *confidence = c;
  return 0;
}

int prep_skew_step(uint32_t flags) {
  eng_status_set(kStatusSkewAngle, 0);
  prep_skew_to_lib_order();
  int32_t angle = 0, confidence = 0;
  prep_detect_skew(&angle, &confidence);
  eng_status_set(kStatusSkewConfidence, confidence);
  int32_t limit = (eng_page_low_res() || eng_value_get(kValueForceLowLimit) != 0)
                      ? eng_value_get(kValueSkewLimitLow)
                      : eng_value_get(kValueSkewLimit);
  const int32_t x = eng_page_info.x_dpi, y = eng_page_info.y_dpi;
  // A page without an x resolution keeps the plain limit.
  if (y != 0 && x != 0 && y != x) limit = static_cast<int32_t>(int64_t(limit) * y / x);
  const int32_t magnitude = angle < 0 ? -angle : angle;
  int result = 0;
  if (confidence > eng_value_get(kValueSkewConfidence) && magnitude > limit) {
    if (flags & PREP_DESKEW) {
      C_interact(C_INTERACT_PROGRESS);
      const int clamped = clamp_angle(angle);
      if (prep_deskew(clamped, 0) != 0) {
        result = -1;
      } else {
        eng_status_set(kStatusSkewAngle, clamped);
        result = 1;
      }
    } else if (flags & PREP_SKEW_DETECT) {
      C_interact(C_INTERACT_PROGRESS);
      eng_status_set(kStatusSkewAngle, clamp_angle(angle));
    }
  }
  prep_skew_from_lib_order();
  return result;
}

// ---- text direction ----

int prep_orientation_test(KDL_FRAME* frame, int16_t* turn) {
  constexpr int kClasses = 6, kMinRun = 20;
  static constexpr int32_t thresholds[kClasses] = {1, 2, 3, 4, 5, 6};
  if (turn) *turn = 0;
  KDL_RUNHIST* h = nullptr;
  KDL_RUNHIST* v = nullptr;
  if (frame_runhist_h(frame, thresholds, kClasses, &h) != 0 ||
      frame_runhist_v(frame, thresholds, kClasses, &v) != 0) {
    frame_runhist_free(h);
    frame_runhist_free(v);
    return -2;
  }
  int64_t H[kClasses], V[kClasses];
  for (int i = 0; i < kClasses; i++) {
    H[i] = static_cast<int64_t>(frame_runhist_wsum(h->counts[i], kMinRun, h->len - 1));
    V[i] = static_cast<int64_t>(frame_runhist_wsum(v->counts[i], kMinRun, v->len - 1));
  }
  frame_runhist_free(h);
  frame_runhist_free(v);
  int direction = 0;
  for (int j = 1; j < kClasses && direction == 0; j++) {
    const int64_t dH = H[j] - H[j - 1], dV = V[j] - V[j - 1];
    if (2 * dV < dH)
      direction = 1;
    else if (2 * dH < dV)
      direction = -1;
  }
  if (direction == 0) {
    const int64_t dH = H[1] - H[0], dV = V[1] - V[0];
    // Equal growth (a blank frame above all) says nothing: keep the page.
    direction = dV <= dH ? 1 : -1;
  }
  eng_status_set(kStatusDirection, direction);
  if (turn) *turn = direction < 0 ? 1 : 0;
  return 0;
}
