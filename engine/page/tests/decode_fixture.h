// Test helpers for the page decoders: bitmaps, libtiff encodings, a page
// buffer with its descriptor, and block-by-block feeding.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "api/page.h"

// A 1-bit image, rows of (w + 7) / 8 bytes, set bit black, pad bits clear.
struct Bitmap {
  int w = 0, h = 0;
  std::vector<uint8_t> bits;
  int row_bytes() const { return (w + 7) / 8; }
  const uint8_t* row(int y) const { return bits.data() + static_cast<size_t>(y) * row_bytes(); }
  uint8_t* row(int y) { return bits.data() + static_cast<size_t>(y) * row_bytes(); }
  void set(int x, int y) { row(y)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7)); }
};

Bitmap bitmap_blank(int w, int h);
// Text-like content: glyph blocks in lines, rules, noise, solid rows,
// single pixels at both edges, alternating pixels.
Bitmap bitmap_text(int w, int h, uint32_t seed);

// libtiff's encoding of a bitmap: compression (COMPRESSION_*), group-3
// options, fill order (FILLORDER_*), rows per strip (0: one strip).
struct Encoded {
  std::vector<std::vector<uint8_t>> strips;
  int rows_per_strip = 0;
  std::vector<uint8_t> joined() const;
};
Encoded tiff_encode(const Bitmap& bm, int compression, int g3opts = 0, int fill_order = 1,
                    int rows_per_strip = 0);

// A page buffer with 32 reserve rows above and below, and its descriptor.
struct Page {
  int w = 0, h = 0, bpr = 0;
  std::vector<uint8_t> buf;
  KDL_PAGE_IMAGE d{};
  Page(int width, int height, int bpr_override = 0);
  uint8_t* first() { return buf.data() + 32 * static_cast<size_t>(bpr); }
  const uint8_t* row(int y) const { return buf.data() + (32 + static_cast<size_t>(y)) * bpr; }
  // Rows decoded so far, as a bitmap of width w (pad bits must be clear).
  bool reserve_clean() const;  // nothing written outside the page rows
};

// Feeds `data` to prep_image_decode in blocks of `block` bytes (each block
// in a heap copy of exactly its size). Stops at the first negative result,
// which it returns; else the sum of the bytes produced. strip_rows is
// kept by the caller between calls.
int feed(Page& p, int kind, int ib, int32_t* strip_rows, const std::vector<uint8_t>& data,
         size_t block, int16_t fill_order = 0);

// Decodes a libtiff encoding strip by strip, each strip in blocks of
// `block` bytes, as the loader would. Returns the last result (negative on
// failure).
int decode_strips(Page& p, int kind, const Encoded& e, size_t block, int16_t fill_order = 0);

// First row where the page differs from the bitmap, or -1 when equal
// (rows present must equal the bitmap's height).
int first_difference(const Page& p, const Bitmap& bm);

// The bitmap with its bytes bit-reversed (for fill-order checks).
std::vector<uint8_t> reversed(const std::vector<uint8_t>& v);
