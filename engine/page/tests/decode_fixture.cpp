// Test helpers for the page decoders.
#include "decode_fixture.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "api/iop.h"
#include "core/bytebuf.h"
#include "core/host.h"
#include "core/mem.h"
#include "core/values.h"
#include "page/decode.h"
#include "page_support.h"

namespace {

// The engine's pools over a scripted host (so tests can refuse memory),
// and the statuses, for every test of this program.
const auto* pool_env = page_env_register({0, -1, -1});

}  // namespace

// The size is stored before the bits are allocated because row_bytes() reads w; zeroed bytes give
// an all-white image with clear pad bits.
Bitmap bitmap_blank(int w, int h) {
  Bitmap b;
  b.w = w;
  b.h = h;
  b.bits.assign(static_cast<size_t>(b.row_bytes()) * h, 0);
  return b;
}

// Repeatable content for a seed, since the generator is local to the call. Both w and h must be at
// least 1, because the corner pixels are set without a check.
Bitmap bitmap_text(int w, int h, uint32_t seed) {
  Bitmap b = bitmap_blank(w, h);
  std::mt19937 rng(seed);
  auto rnd = [&](int n) { return n > 0 ? static_cast<int>(rng() % static_cast<unsigned>(n)) : 0; };
  // Lines of glyphs: each glyph a random 5x7 pattern scaled by 1..3.
  int y = 2;
  // A glyph at the largest scale, 3, is 21 rows tall, so 24 free rows keep every glyph inside the
  // bitmap; set() does no bounds check.
  while (y + 24 < h) {
    int scale = 1 + rnd(3);
    int x = rnd(8);
    while (x + 6 * scale < w) {
      if (rnd(6) == 0) {
        x += 4 * scale;  // a word gap
        continue;
      }
      // A glyph uses 35 bits, row gy and column gx taking bit gy * 5 + gx, so one 32-bit draw
      // would not be enough.
      uint64_t pat = (static_cast<uint64_t>(rng()) << 32) | rng();
      for (int gy = 0; gy < 7; gy++)
        for (int gx = 0; gx < 5; gx++)
          if (pat >> (gy * 5 + gx) & 1)
            for (int sy = 0; sy < scale; sy++)
              for (int sx = 0; sx < scale; sx++) b.set(x + gx * scale + sx, y + gy * scale + sy);
      x += 6 * scale;
    }
    y += 8 * scale + rnd(6);
  }
  // Rules, solid and alternating rows, edge pixels, noise.
  if (h > 4) {
    int r = rnd(h);
    for (int x = 0; x < w; x++) b.set(x, r);
    r = rnd(h);
    for (int x = 0; x < w; x += 2) b.set(x, r);
    r = rnd(h);
    for (int x = 1; x < w; x += 2) b.set(x, r);
    int c = rnd(w);
    for (int yy = 0; yy < h; yy++) b.set(c, yy);
  }
  b.set(0, 0);
  b.set(w - 1, h - 1);
  for (int i = 0; i < w * h / 300; i++) b.set(rnd(w), rnd(h));
  return b;
}

std::vector<uint8_t> Encoded::joined() const {
  std::vector<uint8_t> all;
  for (const auto& s : strips) all.insert(all.end(), s.begin(), s.end());
  return all;
}

// Writes the bitmap through libtiff to a temporary file, then reopens it and collects each strip's
// stored bytes. Failures are recorded as test expectations, and the result may then have no
// strips.
Encoded tiff_encode(const Bitmap& bm, int compression, int g3opts, int fill_order,
                    int rows_per_strip) {
  Encoded e;
  // A writable array, because mkstemp replaces the X's in place.
  char name[] = "/tmp/decode_fixtureXXXXXX";
  int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  if (fd < 0) return e;
  ::close(fd);
  TIFF* t = TIFFOpen(name, "w");
  EXPECT_NE(t, nullptr);
  if (!t) return e;
  int rps = rows_per_strip > 0 ? rows_per_strip : bm.h;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, bm.w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, bm.h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  // Zero means white here, which matches Bitmap, where a set bit is black.
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_FILLORDER, fill_order);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rps);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  // libtiff knows this tag only once the group-3 codec is selected, so it must follow the
  // compression tag.
  if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, g3opts);
  std::vector<uint8_t> row(static_cast<size_t>(bm.row_bytes()));
  for (int y = 0; y < bm.h; y++) {
    // TIFFWriteScanline takes a non-const buffer and may alter it, so it gets a scratch copy of
    // the row.
    std::memcpy(row.data(), bm.row(y), row.size());
    EXPECT_EQ(TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0), 1);
  }
  // Closing flushes the last strip and writes the directory, without which the file could not be
  // read back.
  TIFFClose(t);
  t = TIFFOpen(name, "r");
  EXPECT_NE(t, nullptr);
  if (t) {
    tstrip_t n = TIFFNumberOfStrips(t);
    toff_t* sizes = nullptr;
    TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &sizes);
    for (tstrip_t s = 0; s < n; s++) {
      std::vector<uint8_t> raw(static_cast<size_t>(sizes[s]));
      // The raw read skips decompression, leaving the encoded bytes for the decoder under test.
      tmsize_t got = TIFFReadRawStrip(t, s, raw.data(), static_cast<tmsize_t>(raw.size()));
      EXPECT_EQ(got, static_cast<tmsize_t>(raw.size()));
      e.strips.push_back(std::move(raw));
    }
    TIFFClose(t);
  }
  ::unlink(name);
  e.rows_per_strip = rps;
  return e;
}

Page::Page(int width, int height, int bpr_override) : w(width), h(height) {
  // Rows are padded to whole 32-bit words: width 77 gives 12 bytes, against 10 in the Bitmap.
  bpr = bpr_override > 0 ? bpr_override : (width + 31) / 32 * 4;
  buf.assign(static_cast<size_t>(bpr) * (height + 64), 0);
  // first() needs both bpr and buf, so they are set before this line.
  d.data = d.end = d.row = first();
  d.expected = bpr * height;
  d.bpr = bpr;
  d.width = width;
  d.phase = PAGE_PHASE_FIRST;
  d.depth = 1;
}

// Relies on the constructor having zeroed the buffer: a nonzero byte in either reserve means
// something was written there.
bool Page::reserve_clean() const {
  size_t top = 32 * static_cast<size_t>(bpr);
  size_t bottom = (32 + static_cast<size_t>(h)) * bpr;
  for (size_t i = 0; i < top; i++)
    if (buf[i]) return false;
  for (size_t i = bottom; i < buf.size(); i++)
    if (buf[i]) return false;
  return true;
}

// For non-empty data, block must be at least 1, or the position would never advance. Ten bytes in
// blocks of 4 go in as 4, 4 and 2.
int feed(Page& p, int kind, int ib, int32_t* strip_rows, const std::vector<uint8_t>& data,
         size_t block, int16_t fill_order) {
  int total = 0;
  size_t at = 0;
  // The test comes last so that empty data still makes one call, with a zero-length block.
  do {
    size_t n = std::min(block, data.size() - at);
    // The allocation ends where the block ends, so a read past the input leaves the heap block. It
    // is freed after each turn, so whatever the decoder carries over must not point into it.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[n ? n : 1]);
    if (n) std::memcpy(copy.get(), data.data() + at, n);
    KDL_BYTEBUF bb;
    BytebufInit(&bb, copy.get(), static_cast<int32_t>(n), static_cast<int32_t>(n));
    KDL_IOP iop;
    SetIop(&iop, &bb, IOP_KIND_BYTEBUF);
    int r = prep_image_decode(&p.d, kind, ib, strip_rows, &iop, fill_order);
    if (r < 0) return r;
    total += r;
    at += n;
  } while (at < data.size());
  return total;
}

int decode_strips(Page& p, int kind, const Encoded& e, size_t block, int16_t fill_order) {
  int left = p.h;
  int r = 0;
  for (const auto& s : e.strips) {
    // The last strip may be short: 10 rows at 4 per strip give 4, 4 and 2.
    int32_t strip_rows = std::min(e.rows_per_strip, left);
    left -= strip_rows;
    // The input row width is the unpadded one, not the page's bpr.
    r = feed(p, kind, (p.w + 7) / 8, &strip_rows, s, block, fill_order);
    if (r < 0) return r;
  }
  return r;
}

int first_difference(const Page& p, const Bitmap& bm) {
  // With differing row counts, the answer is the first row that only one side has: 5 decoded rows
  // against 8 give 5.
  if (p.d.rows != bm.h) return p.d.rows < bm.h ? p.d.rows : bm.h;
  for (int y = 0; y < bm.h; y++) {
    if (std::memcmp(p.row(y), bm.row(y), static_cast<size_t>(bm.row_bytes())) != 0) return y;
    // Bytes that pad the page row beyond the bitmap's width must be zero too.
    for (int i = bm.row_bytes(); i < p.bpr; i++)
      if (p.row(y)[i]) return y;
  }
  return -1;
}

std::vector<uint8_t> reversed(const std::vector<uint8_t>& v) {
  std::vector<uint8_t> r(v.size());
  for (size_t i = 0; i < v.size(); i++) {
    unsigned c = v[i], o = 0;
    // Bit b moves to bit 7 - b, so 0x06 becomes 0x60; reversing twice restores the input.
    for (int b = 0; b < 8; b++)
      if (c & (1u << b)) o |= 0x80u >> b;
    r[i] = static_cast<uint8_t>(o);
  }
  return r;
}
