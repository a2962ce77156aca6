// decode_bench.cpp: one 300-dpi A4 page of text (2480 x 3508), coded T.6
// and T.4 two-dimensional by libtiff in strips of 512 rows; each strip
// decoded by prep_image_decode from one block and by TIFFReadEncodedStrip,
// in one run. Prints `<operation> ours=<ns> ref=<ns> ratio=<ours/ref>`
// with the median page time of each.
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench_util.h"

#include "api/iop.h"
#include "api/page.h"
#include "core/bytebuf.h"
#include "core/mem.h"
#include "page/decode.h"

namespace {

// The page height is no multiple of RPS: it gives seven strips, six of 512 rows and a last one of
// 3508 - 3072 = 436. REPS is odd, so the median is a measured time, the 16th of 31.
constexpr int W = 2480, H = 3508, RPS = 512, REPS = 31;
constexpr int ROW = (W + 7) / 8;

using bench::now_ns;

// Lines of 10-point text: glyphs of random strokes in a 24 x 32 cell,
// words and margins like a printed page.
std::vector<uint8_t> make_page() {
  std::vector<uint8_t> bits(static_cast<size_t>(ROW) * H, 0);
  // Leftmost pixel in the top bit, 1 for ink: x = 10 sets mask 0x20 in byte 1 of the row. There is
  // no range check, so callers must stay on the page.
  auto set = [&](int x, int y) { bits[static_cast<size_t>(y) * ROW + x / 8] |= 0x80 >> (x % 8); };
  // The fixed seed draws the same page in every run.
  std::mt19937 rng(1234);
  for (int line = 0, y = 300; y + 40 < H - 300; line++, y += 50) {
    int x = 300;
    while (x + 24 < W - 300) {
      if (rng() % 7 == 0) {
        x += 18;
        continue;
      }
      int strokes = 2 + rng() % 3;
      for (int s = 0; s < strokes; s++) {
        bool vertical = rng() & 1;
        // These ranges keep the ink in the cell: a vertical stroke reaches column 13 + 3 = 16 and
        // is clamped at row 31, a horizontal one is clamped at column 20 and reaches row 19 + 3 =
        // 22.
        int ox = rng() % 14, oy = rng() % 20, len = 8 + rng() % 20, thick = 3 + rng() % 2;
        for (int i = 0; i < len; i++)
          for (int t = 0; t < thick; t++) {
            int px = x + (vertical ? ox + t : std::min(ox + i, 20));
            int py = y + (vertical ? std::min(oy + i, 31) : oy + t);
            set(px, py);
          }
      }
      x += 24;
    }
  }
  return bits;
}

// One coded copy of the page: the file at path is what decode_ref reads, while strips holds the
// same coded bytes in memory for decode_ours.
struct Coded {
  const char* op;
  char path[64];
  std::vector<std::vector<uint8_t>> strips;
};

bool encode(const std::vector<uint8_t>& bits, int compression, int g3opts, Coded& c) {
  // mkstemp replaces the X's in place and creates the file; the descriptor is closed because
  // libtiff opens the file again by its name.
  std::snprintf(c.path, sizeof c.path, "/tmp/bench_decodeXXXXXX");
  int fd = mkstemp(c.path);
  if (fd < 0) return false;
  close(fd);
  TIFF* t = TIFFOpen(c.path, "w");
  if (!t) return false;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, W);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, H);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, RPS);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  // This tag belongs to the Group 3 codec, so it can be set only after the compression has been
  // chosen.
  if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, g3opts);
  for (int y = 0; y < H; y++)
    TIFFWriteScanline(t, const_cast<uint8_t*>(&bits[static_cast<size_t>(y) * ROW]), y, 0);
  TIFFClose(t);
  t = TIFFOpen(c.path, "r");
  if (!t) return false;
  // The array stays the property of the TIFF handle and must not be used after TIFFClose.
  toff_t* sizes = nullptr;
  TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &sizes);
  for (tstrip_t s = 0; s < TIFFNumberOfStrips(t); s++) {
    std::vector<uint8_t> raw(sizes[s]);
    TIFFReadRawStrip(t, s, raw.data(), static_cast<tmsize_t>(raw.size()));
    c.strips.push_back(std::move(raw));
  }
  TIFFClose(t);
  return true;
}

// Our decoder: the page buffer with its reserves, each strip one block.
int64_t decode_ours(const Coded& c, int kind, std::vector<uint8_t>& buf, int bpr) {
  KDL_PAGE_IMAGE page{};
  // Skips 32 reserve rows; main allocates H + 64 rows, so 32 more follow the page. The three
  // pointers start equal because no row is decoded yet.
  page.data = page.end = page.row = buf.data() + 32 * static_cast<size_t>(bpr);
  page.expected = bpr * H;
  page.bpr = bpr;
  page.width = W;
  page.phase = PAGE_PHASE_FIRST;
  page.depth = 1;
  int64_t t0 = now_ns();
  int left = H;
  for (const auto& s : c.strips) {
    // The last strip gets only the rows that are left. The count is taken off before the call,
    // since the decoder receives strip_rows by address.
    int32_t strip_rows = std::min(RPS, left);
    left -= strip_rows;
    KDL_BYTEBUF bb;
    BytebufInit(&bb, const_cast<uint8_t*>(s.data()), static_cast<int32_t>(s.size()),
                static_cast<int32_t>(s.size()));
    KDL_IOP iop;
    SetIop(&iop, &bb, IOP_KIND_BYTEBUF);
    if (prep_image_decode(&page, kind, ROW, &strip_rows, &iop, 0) < 0) return -1;
  }
  int64_t t = now_ns() - t0;
  return page.rows == H ? t : -1;
}

// Decodes the strips one after another into out, without gaps: a full strip adds 512 * 310 =
// 158720 bytes. The size -1 asks libtiff for the whole strip.
int64_t decode_ref(TIFF* t, std::vector<uint8_t>& out) {
  int64_t t0 = now_ns();
  tsize_t at = 0;
  for (tstrip_t s = 0; s < TIFFNumberOfStrips(t); s++) {
    tsize_t n = TIFFReadEncodedStrip(t, s, out.data() + at, -1);
    if (n < 0) return -1;
    at += n;
  }
  return now_ns() - t0;
}

// Takes a copy, so sorting leaves the caller's samples in order.
int64_t median(std::vector<int64_t> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  if (mem_init(-1, -1) != 0) return 1;
  std::vector<uint8_t> bits = make_page();
  Coded g4{"decode_g4_a4_300dpi", {}, {}}, g32d{"decode_g3_2d_a4_300dpi", {}, {}};
  if (!encode(bits, COMPRESSION_CCITTFAX4, 0, g4) ||
      !encode(bits, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, g32d))
    return 1;
  // Rows of the page buffer are rounded up to 32 bits: 312 bytes here, against 310 for ROW.
  const int bpr = (W + 31) / 32 * 4;
  std::vector<uint8_t> page_buf(static_cast<size_t>(bpr) * (H + 64));
  std::vector<uint8_t> ref_buf(static_cast<size_t>(ROW) * H);
  int status = 0;
  for (auto [c, kind] : {std::pair{&g4, 5}, std::pair{&g32d, 2}}) {
    TIFF* t = TIFFOpen(c->path, "r");
    if (!t) return 1;
    std::vector<int64_t> ours, ref;
    for (int i = 0; i < REPS; i++) {
      ours.push_back(decode_ours(*c, kind, page_buf, bpr));
      ref.push_back(decode_ref(t, ref_buf));
    }
    TIFFClose(t);
    unlink(c->path);
    // Both must give the source page.
    bool same = true;
    for (int y = 0; y < H && same; y++) {
      const uint8_t* src = &bits[static_cast<size_t>(y) * ROW];
      // The buffers hold the last repetition's output. Only ROW bytes of each row are compared,
      // which leaves out the two padding bytes of ours.
      same = std::memcmp(page_buf.data() + (32 + static_cast<size_t>(y)) * bpr, src, ROW) == 0 &&
             std::memcmp(ref_buf.data() + static_cast<size_t>(y) * ROW, src, ROW) == 0;
    }
    int64_t o = median(ours), r = median(ref);
    if (!same || o < 0 || r < 0) {
      std::printf("%s failed: decoded page differs\n", c->op);
      status = 1;
      continue;
    }
    bench::report(c->op, static_cast<double>(o), static_cast<double>(r));
  }
  return status;
}
