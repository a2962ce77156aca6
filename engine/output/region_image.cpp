// region_image.cpp: graphics regions as coded pictures.
//
//   records:   out_region_output_new, out_region_output_free, D_GetGraphicsData
//   rows:      out_region_rows_fetch, bits_copy, output_row
//   set-up:    out_image_writer_setup
//   strips:    out_region_image_write, out_region_image_get
//   coders:    BITS (accumulator), t4_run, t6_row, packbits_row, the kind table
//
// A picture is made row by row: each output row is sampled from one region
// row (nearest neighbour when scaled), and each region row is copied bit
// for bit from the page along the region's runs in the graphics zone map.
#include "output/region_image.h"

#include <api/iop.h>
#include <api/page.h>
#include <core/bytebuf.h>
#include <core/errors.h>
#include <core/frame.h>
#include <core/mem.h>
#include <core/scale.h>
#include <core/values.h>
#include <page/region.h>
#include <page/zonemap.h>

#include <cstring>
#include <initializer_list>

namespace {

// ---- code tables (ITU-T T.4) ----

struct CODE {
  uint16_t bits;
  uint8_t len;
};

constexpr CODE kWhiteTerm[64] = {
    {0x35, 8}, {0x07, 6}, {0x07, 4}, {0x08, 4}, {0x0B, 4}, {0x0C, 4}, {0x0E, 4}, {0x0F, 4},
    {0x13, 5}, {0x14, 5}, {0x07, 5}, {0x08, 5}, {0x08, 6}, {0x03, 6}, {0x34, 6}, {0x35, 6},
    {0x2A, 6}, {0x2B, 6}, {0x27, 7}, {0x0C, 7}, {0x08, 7}, {0x17, 7}, {0x03, 7}, {0x04, 7},
    {0x28, 7}, {0x2B, 7}, {0x13, 7}, {0x24, 7}, {0x18, 7}, {0x02, 8}, {0x03, 8}, {0x1A, 8},
    {0x1B, 8}, {0x12, 8}, {0x13, 8}, {0x14, 8}, {0x15, 8}, {0x16, 8}, {0x17, 8}, {0x28, 8},
    {0x29, 8}, {0x2A, 8}, {0x2B, 8}, {0x2C, 8}, {0x2D, 8}, {0x04, 8}, {0x05, 8}, {0x0A, 8},
    {0x0B, 8}, {0x52, 8}, {0x53, 8}, {0x54, 8}, {0x55, 8}, {0x24, 8}, {0x25, 8}, {0x58, 8},
    {0x59, 8}, {0x5A, 8}, {0x5B, 8}, {0x4A, 8}, {0x4B, 8}, {0x32, 8}, {0x33, 8}, {0x34, 8},
};
// Make-up codes of 64 .. 1728, index length / 64 - 1.
constexpr CODE kWhiteMakeup[27] = {
    {0x1B, 5}, {0x12, 5}, {0x17, 6}, {0x37, 7}, {0x36, 8}, {0x37, 8}, {0x64, 8}, {0x65, 8},
    {0x68, 8}, {0x67, 8}, {0xCC, 9}, {0xCD, 9}, {0xD2, 9}, {0xD3, 9}, {0xD4, 9}, {0xD5, 9},
    {0xD6, 9}, {0xD7, 9}, {0xD8, 9}, {0xD9, 9}, {0xDA, 9}, {0xDB, 9}, {0x98, 9}, {0x99, 9},
    {0x9A, 9}, {0x18, 6}, {0x9B, 9},
};
constexpr CODE kBlackTerm[64] = {
    {0x37, 10}, {0x02, 3},  {0x03, 2},  {0x02, 2},  {0x03, 3},  {0x03, 4},  {0x02, 4},
    {0x03, 5},  {0x05, 6},  {0x04, 6},  {0x04, 7},  {0x05, 7},  {0x07, 7},  {0x04, 8},
    {0x07, 8},  {0x18, 9},  {0x17, 10}, {0x18, 10}, {0x08, 10}, {0x67, 11}, {0x68, 11},
    {0x6C, 11}, {0x37, 11}, {0x28, 11}, {0x17, 11}, {0x18, 11}, {0xCA, 12}, {0xCB, 12},
    {0xCC, 12}, {0xCD, 12}, {0x68, 12}, {0x69, 12}, {0x6A, 12}, {0x6B, 12}, {0xD2, 12},
    {0xD3, 12}, {0xD4, 12}, {0xD5, 12}, {0xD6, 12}, {0xD7, 12}, {0x6C, 12}, {0x6D, 12},
    {0xDA, 12}, {0xDB, 12}, {0x54, 12}, {0x55, 12}, {0x56, 12}, {0x57, 12}, {0x64, 12},
    {0x65, 12}, {0x52, 12}, {0x53, 12}, {0x24, 12}, {0x37, 12}, {0x38, 12}, {0x27, 12},
    {0x28, 12}, {0x58, 12}, {0x59, 12}, {0x2B, 12}, {0x2C, 12}, {0x5A, 12}, {0x66, 12},
    {0x67, 12},
};
constexpr CODE kBlackMakeup[27] = {
    {0x0F, 10}, {0xC8, 12}, {0xC9, 12}, {0x5B, 12}, {0x33, 12}, {0x34, 12}, {0x35, 12},
    {0x6C, 13}, {0x6D, 13}, {0x4A, 13}, {0x4B, 13}, {0x4C, 13}, {0x4D, 13}, {0x72, 13},
    {0x73, 13}, {0x74, 13}, {0x75, 13}, {0x76, 13}, {0x77, 13}, {0x52, 13}, {0x53, 13},
    {0x54, 13}, {0x55, 13}, {0x5A, 13}, {0x5B, 13}, {0x64, 13}, {0x65, 13},
};
// Make-up codes both colours share, 1792 .. 2560, index (length - 1792) / 64.
constexpr CODE kExtMakeup[13] = {
    {0x08, 11}, {0x0C, 11}, {0x0D, 11}, {0x12, 12}, {0x13, 12}, {0x14, 12}, {0x15, 12},
    {0x16, 12}, {0x17, 12}, {0x1C, 12}, {0x1D, 12}, {0x1E, 12}, {0x1F, 12},
};
constexpr CODE kEol = {0x001, 12};
constexpr CODE kPass = {0x1, 4};
constexpr CODE kHoriz = {0x1, 3};
// Vertical modes by b1 - a1 + 3: VR3, VR2, VR1, V0, VL1, VL2, VL3.
constexpr CODE kVertical[7] = {{0x03, 7}, {0x03, 6}, {0x03, 3}, {0x1, 1},
                               {0x02, 3}, {0x02, 6}, {0x02, 7}};

// ---- output bytes ----

// Bytes staged before they go to the byte buffer, with the bit accumulator.
struct BITS {
  KDL_BYTEBUF* buf;
  uint64_t acc;
  int n;  // pending bits, 0 .. 7 between codes
  int staged;
  bool failed;
  uint8_t stage[1024];
};

void bits_drain(BITS* b) {
  if (b->staged > 0 && BytebufWrite(b->buf, b->stage, 1, b->staged) != b->staged) b->failed = true;
  b->staged = 0;
}
inline void bits_byte(BITS* b, uint8_t v) {
  b->stage[b->staged++] = v;
  if (b->staged == int(sizeof b->stage)) bits_drain(b);
}
inline void bits_put(BITS* b, uint32_t code, int len) {
  b->acc = (b->acc << len) | code;
  b->n += len;
  while (b->n >= 8) {
    b->n -= 8;
    bits_byte(b, uint8_t(b->acc >> b->n));
  }
  b->acc &= (uint64_t(1) << b->n) - 1;
}
inline void bits_put(BITS* b, CODE c) { bits_put(b, c.bits, c.len); }
// The pending bits go out in one byte, zero bits below them.
void bits_flush(BITS* b) {
  if (b->n > 0) bits_byte(b, uint8_t(b->acc << (8 - b->n)));
  b->acc = 0;
  b->n = 0;
}
void bits_bytes(BITS* b, const uint8_t* p, size_t n) {
  while (n > 0) {
    const size_t room = sizeof b->stage - size_t(b->staged);
    const size_t k = n < room ? n : room;
    std::memcpy(b->stage + b->staged, p, k);
    b->staged += int(k);
    p += k;
    n -= k;
    if (b->staged == int(sizeof b->stage)) bits_drain(b);
  }
}

// One run of `len` pixels: make-up codes of 2560, one make-up code, the
// terminating code.
void t4_run(BITS* b, int black, int64_t len) {
  while (len >= 2560) {
    bits_put(b, kExtMakeup[12]);
    len -= 2560;
  }
  if (len >= 64) {
    const int64_t m = len / 64 * 64;
    if (m >= 1792) bits_put(b, kExtMakeup[(m - 1792) / 64]);
    else bits_put(b, (black ? kBlackMakeup : kWhiteMakeup)[m / 64 - 1]);
    len -= m;
  }
  bits_put(b, (black ? kBlackTerm : kWhiteTerm)[len]);
}

// ---- bit rows ----

inline int pixel(const uint8_t* row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// The first position from `x` whose pixel is not `colour`; `width` when
// none is before it.
int32_t next_change(const uint8_t* row, int32_t x, int32_t width, int colour) {
  if (x >= width) return width;
  const uint8_t skip = colour ? 0xFF : 0x00;
  int32_t i = x >> 3;
  uint8_t v = uint8_t((row[i] ^ skip) & (0xFF >> (x & 7)));
  const int32_t last = (width - 1) >> 3;
  const uint64_t skip8 = colour ? ~uint64_t(0) : 0;
  while (v == 0) {
    // Eight bytes at a time while they lie within the row.
    while (i + 8 <= last) {
      uint64_t w;
      std::memcpy(&w, row + i + 1, sizeof w);
      w ^= skip8;
      if (w != 0) {
        const int32_t at = (i + 1) * 8 + __builtin_clzll(__builtin_bswap64(w));
        return at < width ? at : width;
      }
      i += 8;
    }
    if (++i > last) return width;
    v = uint8_t(row[i] ^ skip);
  }
  const int32_t at = i * 8 + __builtin_clz(uint32_t(v)) - 24;
  return at < width ? at : width;
}

// Copies `n` bits from src (from bit `sx`) into dst (from bit `dx`),
// which is clear there; bit 0 is a byte's most significant bit.
void bits_copy(uint8_t* dst, int64_t dx, const uint8_t* src, int64_t sx, int64_t n) {
  while (n > 0 && ((dx & 7) || n < 8)) {
    if (pixel(src, int32_t(sx))) dst[dx >> 3] |= uint8_t(0x80 >> (dx & 7));
    dx++, sx++, n--;
  }
  // dx is on a byte boundary now.
  const int s = int(sx & 7);
  const uint8_t* p = src + (sx >> 3);
  uint8_t* q = dst + (dx >> 3);
  int64_t bytes = n >> 3;
  if (s == 0) {
    std::memcpy(q, p, size_t(bytes));
  } else {
    for (int64_t i = 0; i < bytes; i++) q[i] = uint8_t(p[i] << s | p[i + 1] >> (8 - s));
  }
  dx += bytes * 8, sx += bytes * 8, n -= bytes * 8;
  for (; n > 0; dx++, sx++, n--)
    if (pixel(src, int32_t(sx))) dst[dx >> 3] |= uint8_t(0x80 >> (dx & 7));
}

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

bool scaled(const KDL_REGION_IMAGE* img) {
  return img->info.width != img->width || img->info.height != img->height;
}

// The source column or row of output index j: floor(j (S - 1) / (s - 1)).
int32_t sample_of(int64_t j, int32_t source, int32_t out) {
  return out > 1 ? int32_t(j * (source - 1) / (out - 1)) : 0;
}

// Output row r: the region row it samples, scaled across into img->row;
// the row to code is img->cur (the region row itself when not scaled
// across).
void output_row(KDL_REGION_IMAGE* img, int32_t r) {
  const int32_t y = img->top + sample_of(r, img->height, img->info.height);
  out_region_rows_fetch(img, y);
  if (img->info.width == img->width) {
    img->cur = img->src;
    return;
  }
  img->cur = img->row;
  std::memset(img->row, 0, size_t(img->row_bytes));
  for (int32_t j = 0; j < img->info.width; j++)
    if (pixel(img->src, sample_of(j, img->width, img->info.width)))
      img->row[j >> 3] |= uint8_t(0x80 >> (j & 7));
}

// ---- the coders ----

// The runs of a bit row, white first.
void t4_row(BITS* b, const uint8_t* row, int32_t width) {
  int colour = 0;
  for (int32_t x = 0; x < width;) {
    const int32_t end = next_change(row, x, width, colour);
    t4_run(b, colour, end - x);
    x = end;
    colour ^= 1;
  }
  if (width == 0) t4_run(b, 0, 0);
}

// The row coded against the reference row, two-dimensionally.
void t6_row(BITS* b, const uint8_t* cur, const uint8_t* ref, int32_t w) {
  int32_t a0 = 0;
  int32_t a1 = pixel(cur, 0) ? 0 : next_change(cur, 0, w, 0);
  int32_t b1 = pixel(ref, 0) ? 0 : next_change(ref, 0, w, 0);
  for (;;) {
    const int32_t b2 = b1 < w ? next_change(ref, b1, w, pixel(ref, b1)) : w;
    if (b2 < a1) {
      bits_put(b, kPass);
      a0 = b2;
    } else {
      const int32_t d = b1 - a1;
      if (d >= -3 && d <= 3) {
        bits_put(b, kVertical[d + 3]);
        a0 = a1;
      } else {
        const int32_t a2 = a1 < w ? next_change(cur, a1, w, pixel(cur, a1)) : w;
        bits_put(b, kHoriz);
        const int black = (a0 + a1 == 0 || pixel(cur, a0) == 0) ? 0 : 1;
        t4_run(b, black, a1 - a0);
        t4_run(b, black ^ 1, a2 - a1);
        a0 = a2;
      }
    }
    if (a0 >= w) break;
    const int c = pixel(cur, a0);
    a1 = next_change(cur, a0, w, c);
    b1 = next_change(ref, a0, w, c ^ 1);
    b1 = next_change(ref, b1, w, c);
  }
}

// PackBits of one row: replicate packets for two or more equal bytes,
// literal packets between them, at most 128 bytes a packet. Packets are
// written straight into the staging area, which is drained first whenever
// the largest packet (129 bytes) might not fit.
inline int32_t equal_run(const uint8_t* p, int32_t limit) {
  int32_t run = 1;
  uint64_t word;
  std::memset(&word, p[0], sizeof word);
  while (run + 8 <= limit) {
    uint64_t v;
    std::memcpy(&v, p + run, sizeof v);
    if (v != word) break;
    run += 8;
  }
  while (run < limit && p[run] == p[0]) run++;
  return run;
}

void packbits_row(BITS* b, const uint8_t* p, int32_t n) {
  int32_t i = 0;
  while (i < n) {
    if (b->staged > int(sizeof b->stage) - 129) bits_drain(b);
    uint8_t* out = b->stage + b->staged;
    const int32_t limit = n - i < 128 ? n - i : 128;
    const int32_t run = equal_run(p + i, limit);
    if (run >= 2) {
      out[0] = uint8_t(1 - run);
      out[1] = p[i];
      b->staged += 2;
      i += run;
      continue;
    }
    // A literal ends where two equal bytes begin.
    int32_t lit = 1;
    while (lit < limit && !(lit + 1 < n - i && p[i + lit] == p[i + lit + 1])) lit++;
    out[0] = uint8_t(lit - 1);
    std::memcpy(out + 1, p + i, size_t(lit));
    b->staged += 1 + lit;
    i += lit;
  }
}

// What each kind writes at a strip's start, per row, and at its end.
struct KIND_CODER {
  void (*strip_begin)(BITS* b);
  void (*row)(BITS* b, KDL_REGION_IMAGE* img);
  void (*strip_end)(BITS* b);
};

void none(BITS*) {}
void eol(BITS* b) { bits_put(b, kEol); }
void eol_aligned_start(BITS* b) { bits_put(b, 0x0001, 16); }
void eofb_flush(BITS* b) {
  bits_put(b, kEol);
  bits_put(b, kEol);
  bits_flush(b);
}

void row_mh(BITS* b, KDL_REGION_IMAGE* img) {
  t4_row(b, img->cur, img->info.width);
  bits_flush(b);
}
void row_t4(BITS* b, KDL_REGION_IMAGE* img) {
  t4_row(b, img->cur, img->info.width);
  bits_put(b, kEol);
}
void row_t4_aligned(BITS* b, KDL_REGION_IMAGE* img) {
  t4_row(b, img->cur, img->info.width);
  bits_put(b, 0, (8 - (b->n + kEol.len) % 8) % 8);
  bits_put(b, kEol);
  bits_flush(b);
}
void row_t6(BITS* b, KDL_REGION_IMAGE* img) {
  t6_row(b, img->cur, img->ref, img->info.width);
  std::memcpy(img->ref, img->cur, size_t(img->row_bytes));
}
void row_plain(BITS* b, KDL_REGION_IMAGE* img) { bits_bytes(b, img->cur, size_t(img->row_bytes)); }
void row_packbits(BITS* b, KDL_REGION_IMAGE* img) { packbits_row(b, img->cur, img->row_bytes); }

constexpr KIND_CODER kCoders[9] = {
    {none, row_plain, none},                  // unknown kinds code like kind 2
    {none, row_mh, none},                     // 1 modified Huffman
    {none, row_plain, none},                  // 2 uncompressed
    {eol, row_t4, bits_flush},                // 3 T.4, end-of-line codes
    {eol_aligned_start, row_t4_aligned, none},  // 4 T.4, aligned end-of-line codes
    {none, row_t6, eofb_flush},               // 5 T.6
    {none, row_plain, none},                  // 6 uncompressed (scaled)
    {none, row_plain, none},                  // 7 uncompressed
    {none, row_packbits, none},               // 8 PackBits
};

const KIND_CODER& coder_of(int32_t kind) { return kCoders[kind >= 1 && kind <= 8 ? kind : 0]; }

bool direct(const KDL_REGION_IMAGE* img) { return img->info.kind == OUT_IMG_DIRECT && !scaled(img); }
bool grey(const KDL_REGION_IMAGE* img) { return img->info.bits == 4; }

void* out_alloc(size_t size) { return mem_alloc_nonfatal(size); }
void out_free(void* block) { mem_free(block); }

void coder_release(KDL_REGION_IMAGE* img) {
  for (uint8_t** p : {&img->src, &img->row, &img->ref, &img->strip})
    if (*p) {
      mem_free(*p);
      *p = nullptr;
    }
  if (img->out.buf) BytebufFree(img->out.buf);
  img->out.buf = nullptr;
}

KDL_REGION_IMAGE* image_of(int handle) {
  KDL_REGION* r = region_record(handle);
  return r && r->output ? static_cast<KDL_REGION_IMAGE*>(r->output) : nullptr;
}

// The strip of grey output: word 0 grey rows from the region rows they
// reduce, each coded as PackBits.
int grey_strip(KDL_REGION_IMAGE* img, BITS* b, int32_t rows) {
  const int32_t f = img->grey_factor;
  const int32_t y0 = img->next_out_row * f;
  int32_t src_rows = rows * f;
  if (y0 + src_rows > img->height) src_rows = img->height - y0;
  const int64_t bpr = (int64_t(img->width) + 31) / 32 * 4;
  auto* block = static_cast<uint8_t*>(mem_alloc_nonfatal(size_t(bpr * src_rows)));
  if (!block) return KDL_ERR_NOMEM;
  std::memset(block, 0, size_t(bpr * src_rows));
  for (int32_t i = 0; i < src_rows; i++) {
    out_region_rows_fetch(img, img->top + y0 + i);
    std::memcpy(block + i * bpr, img->src, size_t(img->region_bpr));
  }
  const KDL_MARGINS m{32, 32, 32, 32};
  KDL_FRAME* frame = frame_from_rows(img->width, src_rows, &m, block, int32_t(bpr));
  mem_free(block);
  if (!frame) return KDL_ERR_NOMEM;
  uint8_t* grey_block = nullptr;
  uint8_t* active = nullptr;
  int32_t grey_bpr = 0;
  const int rc = frame_scale_to_gray(frame, f, &grey_block, &active, &grey_bpr);
  frame_release(&frame);
  if (rc != 0) return KDL_ERR_NOMEM;
  const int32_t have = src_rows / f;
  for (int32_t i = 0; i < rows && i < have; i++)
    packbits_row(b, active + int64_t(i) * grey_bpr, img->info.bytes_per_row);
  mem_free(grey_block);
  return 0;
}

}  // namespace

// ---- records ----

void out_region_rows_fetch(KDL_REGION_IMAGE* img, int32_t y) {
  if (img->src_y == y) return;
  img->src_y = y;
  std::memset(img->src, 0, size_t(img->region_bpr));
  if (y < 0 || y >= img->page_rows) return;  // below the loaded rows: white
  const int32_t cell_row = y >> img->row_shift;
  // Move on to the cell row's first run; the region's runs stand together
  // in row order.
  while (img->run && img->run->label == img->out.handle && img->run->row < cell_row) {
    const KDL_CELLRUN* next = zone_run_step(img->run_prev, img->run);
    img->run_prev = img->run;
    img->run = next;
  }
  const uint8_t* page_row = img->page + int64_t(y) * img->page_bpr;
  const int32_t page_w = img->page_bpr * 8;
  const KDL_CELLRUN* prev = img->run_prev;
  for (const KDL_CELLRUN* r = img->run; r && r->label == img->out.handle && r->row == cell_row;) {
    const int32_t x0 = r->x0 > img->left ? r->x0 : img->left;
    int32_t x1 = r->x1 < img->right ? r->x1 : img->right;
    if (x1 >= page_w) x1 = page_w - 1;
    if (x1 >= x0) bits_copy(img->src, x0 - img->left, page_row, x0, x1 - x0 + 1);
    const KDL_CELLRUN* next = zone_run_step(prev, r);
    prev = r;
    r = next;
  }
}

void out_region_output_free(int handle) {
  KDL_REGION* r = region_record(handle);
  if (!r || !r->output) return;
  auto* img = static_cast<KDL_REGION_IMAGE*>(r->output);
  coder_release(img);
  mem_free(img);
  r->output = nullptr;
}

int out_region_output_new(int handle, KDL_REGION* region) {
  if (!region) return KDL_ERR_NOREGION;
  out_region_output_free(handle);
  KDL_POLYGON pg{};
  if (region_inspect(handle, 0, nullptr, &pg) < 0) return -1000;
  if (eng_page_image.depth != 1 || !eng_page_image.data) return KDL_ERR_BADARG;
  auto* img = static_cast<KDL_REGION_IMAGE*>(mem_alloc_nonfatal(sizeof(KDL_REGION_IMAGE)));
  if (!img) return KDL_ERR_NOMEM;
  std::memset(img, 0, sizeof *img);
  region->output = img;
  img->out.kind = REG_KIND_GRAPHICS;
  img->out.handle = handle;
  // The region's first run in the graphics zone map.
  const KDL_CELLMAP* map = zone_graphics_map;
  const KDL_CELLRUN* prev = nullptr;
  const KDL_CELLRUN* run = map ? zone_map_run_first(map) : nullptr;
  for (uint32_t n = 0; run && run->label != handle && n <= map->run_count; n++) {
    const KDL_CELLRUN* next = zone_run_step(prev, run);
    prev = run;
    run = next;
  }
  if (!run || run->label != handle) {
    out_region_output_free(handle);
    return -1010;
  }
  if (map->run_x_shift != 0) {
    out_region_output_free(handle);
    return -1000;
  }
  img->run = run;
  img->run_prev = prev;
  img->row_shift = map->run_y_shift;
  img->page = eng_page_image.data;
  img->page_rows = eng_page_image.rows;
  img->page_bpr = eng_page_image.bpr;
  img->page_x_dpi = eng_page_info.x_dpi;
  img->page_y_dpi = eng_page_info.y_dpi;
  img->top = pg.box.top;
  img->bottom = pg.box.bottom;
  img->left = pg.box.left < 0 ? 0 : pg.box.left;
  img->right = pg.box.right;
  img->width = img->right - img->left + 1;
  img->height = img->bottom - img->top + 1;
  img->region_bpr = (img->width + 7) / 8;
  img->src_y = -1;
  KDL_GRAPHICS_INFO& gi = img->info;
  gi.rows_per_strip = region_get(handle, 15);
  gi.x_dpi = region_get(handle, 12);
  gi.y_dpi = region_get(handle, 13);
  gi.bits = region_get(handle, 14);
  gi.range_low = eng_page_info.range_low;
  gi.range_high = eng_page_info.range_high;
  gi.kind = region_get(handle, 9);
  img->scale = region_get(handle, 11);
  gi.top = img->top;
  gi.bottom = img->bottom;
  gi.left = img->left;
  gi.right = img->right;
  gi.plain = (gi.kind == 1 || gi.kind == 3 || gi.kind == 4 || gi.kind == 5 || gi.kind == 8) ? 0 : 1;
  gi.bytes_per_row = 1;
  const int rc = img->width > 0 && img->height > 0 ? out_image_writer_setup(img) : KDL_ERR_BADARG;
  if (rc != 1) {
    out_region_output_free(handle);
    return rc == 0 ? KDL_ERR_NOMEM : rc;
  }
  return 0;
}

int D_GetGraphicsData(int32_t designator, KDL_GRAPHICS_INFO* info) {
  const int gate = eng_state_gate(12);
  if (gate != 0) return gate;
  const int32_t h = region_next(designator);
  if (h < 0 || region_get(h, 1) != REG_KIND_GRAPHICS) return KDL_ERR_NOREGION;
  const KDL_REGION_IMAGE* img = image_of(h);
  if (!img) return KDL_ERR_NOOUTPUT;
  if (info) *info = img->info;
  return 0;
}

// ---- set-up ----

int out_image_writer_setup(KDL_REGION_IMAGE* img) {
  KDL_GRAPHICS_INFO& gi = img->info;
  if (gi.x_dpi == -1) gi.x_dpi = img->page_x_dpi;
  if (gi.y_dpi == -1) gi.y_dpi = img->page_y_dpi;
  gi.x_dpi = clamp(gi.x_dpi, 50, 600);
  gi.y_dpi = clamp(gi.y_dpi, 50, 600);
  img->scale = clamp(img->scale, 20, 500);
  if (img->page_x_dpi <= 0 || img->page_y_dpi <= 0) return KDL_ERR_BADARG;
  // Output sizes in 64 bits; a picture is at least one pixel.
  int64_t w = int64_t(img->width) * img->scale * gi.x_dpi / (int64_t(img->page_x_dpi) * 100);
  int64_t h = int64_t(img->height) * img->scale * gi.y_dpi / (int64_t(img->page_y_dpi) * 100);
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  if (w > INT32_MAX / 8 || h > INT32_MAX) return KDL_ERR_BADARG;
  gi.width = int32_t(w);
  gi.height = int32_t(h);
  if (grey(img)) {
    // Grey rows come from one reduction of the page by 2, 4 or 8 in both
    // directions, coded as PackBits; the descriptor says so.
    const int32_t f = gi.x_dpi > 0 ? img->page_x_dpi / gi.x_dpi : 0;
    if (img->scale != 100 || (f != 2 && f != 4 && f != 8) || gi.x_dpi * f != img->page_x_dpi ||
        gi.y_dpi * f != img->page_y_dpi)
      return KDL_ERR_BADARG;
    img->grey_factor = f;
    gi.width = img->width / f > 0 ? img->width / f : 1;
    gi.height = img->height / f > 0 ? img->height / f : 1;
    gi.kind = OUT_IMG_PACKBITS;
    gi.plain = 0;
    gi.photometric = 1;
    gi.bytes_per_row = (gi.width * 4 + 7) / 8;
  } else {
    gi.photometric = 0;
    if (gi.plain || gi.kind == OUT_IMG_PACKBITS) gi.bytes_per_row = (gi.width + 7) / 8;
  }
  gi.rows_per_strip = clamp(gi.rows_per_strip, 1, gi.height);
  img->row_bytes = (gi.width + 7) / 8;
  const size_t row_alloc = size_t(((img->row_bytes > img->region_bpr ? img->row_bytes : img->region_bpr) + 8 + 7) / 8 * 8);
  img->src = static_cast<uint8_t*>(mem_alloc_nonfatal(row_alloc));
  img->row = static_cast<uint8_t*>(mem_alloc_nonfatal(row_alloc));
  if (!img->src || !img->row) return 0;
  std::memset(img->src, 0, row_alloc);
  std::memset(img->row, 0, row_alloc);
  if (gi.kind == OUT_IMG_T6 && !grey(img)) {
    img->ref = static_cast<uint8_t*>(mem_alloc_nonfatal(row_alloc));
    if (!img->ref) return 0;
    std::memset(img->ref, 0, row_alloc);
  }
  if (!direct(img)) {
    const int32_t step = gi.bytes_per_row > 0 ? gi.bytes_per_row : 1;
    img->out.buf = BytebufNew(step * 128, step * 16, out_alloc, out_free);
    if (!img->out.buf) return 0;
  }
  return 1;
}

// ---- strips ----

int out_region_image_write(KDL_REGION_OUTPUT* out) {
  auto* img = reinterpret_cast<KDL_REGION_IMAGE*>(out);
  if (!img || !img->src) return KDL_ERR_NOOUTPUT;
  const KDL_GRAPHICS_INFO& gi = img->info;
  if (img->next_out_row >= gi.height) return KDL_ERR_NOMORE;
  int32_t rows = gi.rows_per_strip;
  if (rows > gi.height - img->next_out_row) rows = gi.height - img->next_out_row;
  if (direct(img)) {
    const int64_t need = int64_t(rows) * img->row_bytes;
    if (img->strip) mem_free(img->strip);
    img->strip = static_cast<uint8_t*>(mem_alloc_nonfatal(size_t(need)));
    if (!img->strip) {
      coder_release(img);
      return KDL_ERR_NOMEM;
    }
    for (int32_t i = 0; i < rows; i++) {
      output_row(img, img->next_out_row + i);
      std::memcpy(img->strip + int64_t(i) * img->row_bytes, img->cur, size_t(img->row_bytes));
    }
    img->next_out_row += rows;
    img->strip_len = need;
    img->strip_read = 0;
    return int(need);
  }
  BITS* b = static_cast<BITS*>(mem_alloc_nonfatal(sizeof(BITS)));
  if (!b) return KDL_ERR_NOMEM;
  b->buf = img->out.buf;
  b->acc = 0;
  b->n = 0;
  b->staged = 0;
  b->failed = false;
  int rc = 0;
  if (grey(img)) {
    rc = grey_strip(img, b, rows);
  } else {
    const KIND_CODER& c = coder_of(gi.kind);
    // Every strip decodes on its own: T.6 starts from a white row.
    if (img->ref) std::memset(img->ref, 0, size_t(img->row_bytes) + 8);
    c.strip_begin(b);
    for (int32_t i = 0; i < rows; i++) {
      output_row(img, img->next_out_row + i);
      c.row(b, img);
    }
    c.strip_end(b);
  }
  bits_flush(b);
  bits_drain(b);
  const bool failed = b->failed;
  mem_free(b);
  if (rc != 0 || failed) {
    coder_release(img);
    return KDL_ERR_NOMEM;
  }
  img->next_out_row += rows;
  return int(img->out.buf->write - img->out.buf->read);
}

int32_t out_region_image_get(KDL_REGION_OUTPUT* out, int32_t count, const KDL_IOP* iop) {
  auto* img = reinterpret_cast<KDL_REGION_IMAGE*>(out);
  if (!img) return KDL_ERR_NOMORE;
  if (!iop || !iop->write) return KDL_ERR_BADARG;
  const uint8_t* from;
  int64_t waiting;
  if (direct(img)) {
    from = img->strip ? img->strip + img->strip_read : nullptr;
    waiting = img->strip ? img->strip_len - img->strip_read : 0;
  } else {
    from = img->out.buf ? img->out.buf->read : nullptr;
    waiting = img->out.buf ? img->out.buf->write - img->out.buf->read : 0;
  }
  if (waiting <= 0) return KDL_ERR_NOMORE;
  const int32_t n = count < waiting ? (count > 0 ? count : 0) : int32_t(waiting);
  if (n == 0) return 0;
  const int32_t took = iop->write(const_cast<uint8_t*>(from), 1, n, iop->handle);
  // Coded bytes are gone once handed to the write, whatever it took; the
  // page rows of direct output stay until a write takes them.
  if (direct(img)) {
    if (took < n) return -104;
    img->strip_read += n;
  } else {
    img->out.buf->read += n;
  }
  return took < n ? -104 : n;
}
