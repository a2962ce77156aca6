// other_src_test.cpp: the PCX, DCX, BMP and tagged-text page readers and
// the format probes. Files from ImageMagick decoded against the drawn
// bitmap; crafted headers for the resolution, photometric and refusal
// tables; tagged texts for the page scan; the tagged-text data call-back
// against the scripted peer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "img_fixture.h"
#include "imgfmt.h"
#include "krelapi.h"
#include "mem_stream.h"
#include "protocol/api_errors.h"

namespace {

using page_fn = int32_t (*)(session_record *, acq_params *, io_token *, int32_t *);

// Low byte first, the order of BMP and DCX fields. These helpers are independent of the
// tiff_builder methods of the same name, which follow the chosen byte order.
void put16(std::vector<uint8_t> &b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t> &b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// A BMP file; rows are left blank.
struct bmp_spec {
  // The defaults describe a page that the reader accepts, so a test case changes just the field it
  // is about. A negative h means rows stored top-down.
  int32_t w = 16, h = 8;
  int32_t x_ppm = 0, y_ppm = 0;
  uint8_t palette0 = 0;  // blue of entry 0
  bool core = false;
  uint16_t planes = 1, bits = 1;
  uint32_t compression = 0;
  uint32_t info_size = 0;  // 0: 40 or 12 by form
};

std::vector<uint8_t> bmp_bytes(const bmp_spec &s, const std::vector<uint8_t> &rows = {}) {
  std::vector<uint8_t> b = {'B', 'M'};
  // info_size changes the size field and the data offset computed from it, while the header bytes
  // written keep their 40- or 12-byte form. This is how a header with an unsupported size is made.
  uint32_t info = s.info_size ? s.info_size : (s.core ? 12 : 40);
  // Two palette entries, of 3 bytes each in the core form and 4 in the Windows form.
  uint32_t pal = s.core ? 6 : 8;
  put32(b, 0);
  put32(b, 0);
  // Offset of the row data: 14 + 40 + 8 = 62 in the Windows form, 14 + 12 + 6 = 32 in the core
  // form. BmpHeaderTable expects the stream at these positions after the reader has run.
  put32(b, 14 + info + pal);
  put32(b, info);
  if (s.core) {
    put16(b, uint32_t(s.w));
    put16(b, uint32_t(s.h));
    put16(b, s.planes);
    put16(b, s.bits);
  } else {
    put32(b, uint32_t(s.w));
    put32(b, uint32_t(s.h));
    put16(b, s.planes);
    put16(b, s.bits);
    put32(b, s.compression);
    put32(b, 0);
    put32(b, uint32_t(s.x_ppm));
    put32(b, uint32_t(s.y_ppm));
    put32(b, 2);
    put32(b, 2);
  }
  // Entry 1 is the opposite of entry 0, so palette0 alone decides which bit value is black.
  uint8_t other = s.palette0 == 0 ? 0xFF : 0;
  for (uint8_t v : {s.palette0, s.palette0, s.palette0})
    b.push_back(v);
  if (!s.core)
    b.push_back(0);
  for (int i = 0; i < 3; i++)
    b.push_back(other);
  if (!s.core)
    b.push_back(0);
  b.insert(b.end(), rows.begin(), rows.end());
  // Blank rows are padded to 4 bytes, so the default 16 x 8 page gets 32 bytes. The remainder by
  // 4096 limits the rows written, whatever height the header claims.
  if (rows.empty())
    b.resize(b.size() + size_t((s.w + 31) / 32 * 4) * size_t(std::abs(s.h) % 4096), 0);
  return b;
}

// A 128-byte PCX header.
std::vector<uint8_t> pcx_header_bytes(uint8_t bpp, uint8_t planes, uint16_t w, uint16_t h,
                                      uint8_t encoding = 1, uint16_t dpi = 200) {
  std::vector<uint8_t> b(128, 0);
  b[0] = 10;
  b[1] = 5;
  b[2] = encoding;
  b[3] = bpp;
  b[4] = 3;  // Xmin 3
  b[6] = 2;  // Ymin 2
  // The header stores the last column and row, both inclusive. With Xmin 3, Xmax is 3 + w - 1 = w
  // + 2; with Ymin 2, Ymax is h + 1. A reader that takes Xmax for the width gets a wrong size
  // here.
  b[8] = uint8_t(w + 2);
  b[9] = uint8_t((w + 2) >> 8);
  b[10] = uint8_t(h + 1);
  b[11] = uint8_t((h + 1) >> 8);
  b[12] = uint8_t(dpi);
  b[13] = uint8_t(dpi >> 8);
  b[14] = uint8_t(dpi);
  b[15] = uint8_t(dpi >> 8);
  b[65] = planes;
  // Not rounded up to an even count: a page 8 pixels wide has rows of 1 byte, one of 200 pixels
  // rows of 25.
  b[66] = uint8_t((w + 7) / 8);
  return b;
}

// A whole page: the header, then runs of white that fill every row.
std::vector<uint8_t> pcx_page_bytes(uint16_t w, uint16_t h) {
  std::vector<uint8_t> b = pcx_header_bytes(1, 1, w, h);
  // A run byte has its top two bits set and the length in the other six, so 63 is the longest. A
  // page of 200 x 30 has 750 row bytes and needs 11 runs of 63 and one of 57, which is 24 bytes of
  // data.
  for (uint32_t left = uint32_t((w + 7) / 8) * h; left > 0;) {
    const uint32_t run = left < 63 ? left : 63;
    b.push_back(uint8_t(0xC0 | run));
    b.push_back(0xFF);
    left -= run;
  }
  return b;
}

// The decoded page's pixels as stored (set bit = a 1 bit in the data).
Bitmap decoded(int kind, int ib, const std::vector<uint8_t> &data, int w, int h) {
  Page p(w, h);
  int32_t rows = h;
  EXPECT_GE(feed(p, kind, ib, &rows, data, 4096), 0);
  Bitmap out = bitmap_blank(w, h);
  // Rows that the decoder did not deliver stay blank in the result, so a short page shows up as a
  // difference in the caller's comparison.
  for (int y = 0; y < p.d.rows && y < h; y++)
    for (int x = 0; x < w; x++)
      if (p.row(y)[x >> 3] & (0x80 >> (x & 7)))
        out.set(x, y);
  return out;
}

// The leftmost pixel is the highest bit: x = 10 is byte 1, mask 0x20.
bool pixel(const Bitmap &b, int x, int y) { return b.row(y)[x >> 3] & (0x80 >> (x & 7)); }

// The first row where two bitmaps' pixels differ, or -1.
int first_difference_bits(const Bitmap &a, const Bitmap &b) {
  // Bitmaps of different size count as different from row 0 on, so a wrong size cannot pass as
  // equal.
  if (a.w != b.w || a.h != b.h)
    return 0;
  for (int y = 0; y < a.h; y++)
    for (int x = 0; x < a.w; x++)
      if (pixel(a, x, y) != pixel(b, x, y))
        return y;
  return -1;
}

// Calls the page readers and probes directly on a token, without binding a source through the
// session. Most tests here therefore need no peer; the tagged-text transfer starts one itself.
class ImageSources : public ClientTest {
 protected:
  scratch_dir dir;

  int32_t file_token(const std::vector<uint8_t> &bytes, const std::string &name = "in.bin") {
    write_file(dir.file(name), bytes);
    int32_t n = krel_make_io_token(&session_, KREL_TOKEN_FILE_READ, dir.file(name).c_str());
    EXPECT_GE(n, 0);
    return n;
  }
  int32_t read_page(int32_t n, page_fn reader, acq_params *p, int32_t *kind) {
    *p = acq_params{};
    // The parameters and the error code are reset before the reader runs, so what a test finds
    // afterwards was set by this call and not by the page before it.
    session_.api_error = 0;
    return reader(&session_, p, tok_get(n), kind);
  }
  // The bytes from the stream's position to the end (what the generic
  // data call-back sends).
  std::vector<uint8_t> rest(int32_t n) {
    // Leaves the stream at the end of the file. A reader that delivers further pages must find
    // them by its own table, not by the current position.
    io_token *t = tok_get(n);
    std::vector<uint8_t> out;
    uint8_t b[4096];
    int32_t k;
    while ((k = t->stream->read(t->stream->handle, sizeof b, b)) > 0)
      out.insert(out.end(), b, b + k);
    return out;
  }
  int32_t probe_format(int32_t n) {
    // Table order matters: the first probe that answers 1 decides. No match gives 0 here, where
    // krel_get_im_format returns -1.
    for (const image_probe &row : image_probe_table)
      if (row.probe(tok_get(n)) == 1)
        return row.format;
    return 0;
  }
};

}  // namespace

TEST_F(ImageSources, ImageMagickFilesDecodeToTheirBitmaps) {
  // 203 pixels fill neither whole bytes nor whole 32-bit words, so row padding is part of the
  // test.
  std::vector<Bitmap> pages = {bitmap_text(203, 71, 31), bitmap_text(64, 40, 32)};
  std::vector<std::string> gifs;
  for (size_t i = 0; i < pages.size(); i++) {
    std::string pbm = dir.file("p" + std::to_string(i) + ".pbm");
    write_file(pbm, pbm_of(pages[i]));
    gifs.push_back(dir.file("p" + std::to_string(i) + ".gif"));
    ASSERT_TRUE(run_tool("convert " + pbm + " " + gifs.back()));
  }
  // PCX and DCX: runs of inverted bytes, rows top-down. A 1 bit is white
  // by the palette both tools write (black, white); netpbm keeps to it,
  // ImageMagick writes black pixels as 1 bits, so its pages arrive as
  // negatives.
  ASSERT_TRUE(run_tool("ppmtopcx " + dir.file("p0.pbm") + " > " + dir.file("n.pcx")));
  ASSERT_TRUE(run_tool("convert " + gifs[0] + " " + dir.file("a.pcx")));
  ASSERT_TRUE(run_tool("convert " + gifs[0] + " " + gifs[1] + " " + dir.file("a.dcx")));
  struct pcase {
    const char *file;
    page_fn reader;
    int32_t format;
    size_t pages;
    bool negative;
  };
  // negative marks the files whose 1 bits are black, for which the expected bitmap is inverted.
  for (pcase c : {pcase{"n.pcx", pcx_src_open, 79, 1, false}, pcase{"a.pcx", pcx_src_open, 79, 1, true},
                  pcase{"a.dcx", dcx_src_open, 80, 2, true}}) {
    SCOPED_TRACE(c.file);
    int32_t n = file_token(read_file(dir.file(c.file)), c.file);
    EXPECT_EQ(probe_format(n), c.format);
    for (size_t i = 0; i < c.pages; i++) {
      acq_params p;
      int32_t kind = 0;
      ASSERT_EQ(read_page(n, c.reader, &p, &kind), 0);
      EXPECT_EQ(kind, 11);
      EXPECT_EQ(p.width, pages[i].w);
      EXPECT_EQ(p.height, pages[i].h);
      EXPECT_EQ(tok_get(n)->piece_size, 4096);
      // For the first DCX page these bytes run on into the second page. The decoder is given the
      // page's row count and takes no more rows than that.
      Bitmap got = decoded(kind, p.bytes_per_row, rest(n), p.width, p.height);
      Bitmap want = pages[i];
      // This flips the padding bits at the row ends as well, which does no harm since the
      // comparison looks at pixels inside the width.
      if (c.negative)
        for (uint8_t &b : want.bits)
          b = uint8_t(~b);
      EXPECT_EQ(first_difference_bits(got, want), -1);
    }
    // One read past the last page must fail with NOMORE, for the single page of a PCX as well as
    // for a DCX.
    acq_params p;
    int32_t kind;
    EXPECT_EQ(read_page(n, c.reader, &p, &kind), -1);
    EXPECT_EQ(session_.api_error, API_ERR_NOMORE);
    krel_free_token(&session_, n);
  }
  // BMP, Windows and core forms: raw rows, bottom-up, photometric from
  // the palette.
  for (const char *form : {"BMP3", "BMP2"}) {
    SCOPED_TRACE(form);
    std::string name = dir.file(std::string(form) + ".bmp");
    ASSERT_TRUE(run_tool("convert " + dir.file("p0.pbm") + " -type bilevel " + form + ":" + name));
    int32_t n = file_token(read_file(name), "f.bmp");
    EXPECT_EQ(probe_format(n), 81);
    acq_params p;
    int32_t kind = 0;
    ASSERT_EQ(read_page(n, bmp_src_open, &p, &kind), 0);
    EXPECT_EQ(kind, 6);
    EXPECT_EQ(p.flags, 2u);
    // BMP rows are padded to 32 bits: 203 pixels need 7 words, so 28 bytes, although 26 would hold
    // them.
    EXPECT_EQ(p.bytes_per_row, (203 + 31) / 32 * 4);
    Bitmap got = decoded(kind, p.bytes_per_row, rest(n), p.width, p.height);
    const Bitmap &want = pages[0];
    for (int y = 0; y < want.h; y++)
      for (int x = 0; x < want.w; x++) {
        // Row y of the drawing is row h - 1 - y of the file, as BMP stores the bottom row first.
        // With photometric 0 a 1 bit is black and with photometric 1 a 0 bit is, so the test holds
        // for either palette order.
        bool black = pixel(got, x, want.h - 1 - y) == (p.photometric == 0);
        ASSERT_EQ(black, pixel(want, x, y)) << x << "," << y;
      }
    EXPECT_EQ(read_page(n, bmp_src_open, &p, &kind), -1);
    EXPECT_EQ(session_.api_error, API_ERR_NOMORE);
    krel_free_token(&session_, n);
  }
}

TEST_F(ImageSources, BmpHeaderTable) {
  struct bcase {
    const char *what;
    bmp_spec spec;
    int32_t rc, error;
    int32_t x_res = 0, y_res = 0, photometric = 0, height = 0;
    uint32_t flags = 0;
  };
  // Applies a change to a default bmp_spec, so each row names just what differs from an accepted
  // file.
  auto with = [](auto f) {
    bmp_spec s;
    f(s);
    return s;
  };
  // Resolution is (ppm * 4 + 4) * 25 / 3937, rounded down: 3780 gives 15124 * 25 / 3937 = 96, and
  // 7874 gives 200. INT32_MAX exceeds 32 bits midway, so the sum needs 64 bits. Files without a
  // resolution get one guessed from their size in pixels, which fails for height 0.
  const std::vector<bcase> cases = {
      {"3780 pixels per metre is 96 dpi", with([](bmp_spec &s) { s.x_ppm = s.y_ppm = 3780; }), 0,
       0, 96, 96, 1, 8, 2},
      {"palette entry 0 white: photometric 0",
       with([](bmp_spec &s) { s.x_ppm = s.y_ppm = 7874, s.palette0 = 0xFF; }), 0, 0, 200, 200, 0,
       8, 2},
      {"the largest ppm does not overflow",
       with([](bmp_spec &s) { s.x_ppm = INT32_MAX, s.y_ppm = 3780; }), 0, 0,
       int32_t(((int64_t(INT32_MAX) * 4 + 4) * 25) / 3937), 96, 1, 8, 2},
      {"1700 x 2200 without resolution: 200 x 200",
       with([](bmp_spec &s) { s.w = 1700, s.h = 2200; }), 0, 0, 200, 200, 1, 2200, 2},
      {"1700 x 1100: 200 x 100", with([](bmp_spec &s) { s.w = 1700, s.h = 1100; }), 0, 0, 200,
       100, 1, 1100, 2},
      {"640 x 480: 100 x 100", with([](bmp_spec &s) { s.w = 640, s.h = 480; }), 0, 0, 100, 100, 1,
       480, 2},
      {"2400 x 3300: guessed per axis", with([](bmp_spec &s) { s.w = 2400, s.h = 3300; }), 0, 0,
       300, 300, 1, 3300, 2},
      {"core form: guessed", with([](bmp_spec &s) { s.core = true, s.w = 640, s.h = 480; }), 0, 0,
       100, 100, 1, 480, 2},
      {"top-down rows: positive height, bottom-up flag clear",
       with([](bmp_spec &s) { s.x_ppm = s.y_ppm = 3780, s.h = -8; }), 0, 0, 96, 96, 1, 8, 0},
      {"height 0 cannot be guessed", with([](bmp_spec &s) { s.h = 0; }), -1, 675},
      {"4 bits", with([](bmp_spec &s) { s.bits = 4; }), -1, 675},
      {"2 planes", with([](bmp_spec &s) { s.planes = 2; }), -1, 675},
      {"compressed", with([](bmp_spec &s) { s.compression = 1; }), -1, 675},
      {"information header of 64 bytes", with([](bmp_spec &s) { s.info_size = 64; }), -1, 673},
  };
  for (const bcase &c : cases) {
    SCOPED_TRACE(c.what);
    int32_t n = file_token(bmp_bytes(c.spec));
    acq_params p;
    int32_t kind = 0;
    ASSERT_EQ(read_page(n, bmp_src_open, &p, &kind), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(p.x_res, c.x_res);
      EXPECT_EQ(p.y_res, c.y_res);
      EXPECT_EQ(p.photometric, c.photometric);
      EXPECT_EQ(p.height, c.height);
      EXPECT_EQ(p.flags, c.flags);
      EXPECT_EQ(p.width, c.spec.w);
      // The whole page counts as one strip.
      EXPECT_EQ(p.rows_per_strip, c.height);
      // The reader must leave the stream at the first row byte, because the generic data call-back
      // sends from the current position.
      EXPECT_EQ(tok_get(n)->stream->tell(tok_get(n)->stream->handle), c.spec.core ? 32 : 62);
    } else {
      EXPECT_EQ(session_.api_error, c.error);
    }
    // A BMP source delivers one page, also after a failed first use.
    EXPECT_EQ(read_page(n, bmp_src_open, &p, &kind), -1);
    EXPECT_EQ(session_.api_error, API_ERR_NOMORE);
    krel_free_token(&session_, n);
  }
  // Not "BM", short headers.
  for (std::vector<uint8_t> bad : {std::vector<uint8_t>{'B', 'X', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                   std::vector<uint8_t>{'B', 'M', 0}}) {
    int32_t n = file_token(bad);
    acq_params p;
    int32_t kind;
    EXPECT_EQ(read_page(n, bmp_src_open, &p, &kind), -1);
    EXPECT_EQ(session_.api_error, API_ERR_BADDATA);
    krel_free_token(&session_, n);
  }
  int32_t x, y;
  bmp_guess_dpi(100, 1000, &x, &y);  // 110 x 100 / 1000 = 11: by axis
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 100);
  bmp_guess_dpi(500, 800, &x, &y);  // 140 x 500 / 800 = 87; 110 x 500 / 800 = 68
  EXPECT_EQ(x, 100);
  bmp_guess_dpi(480, 620, &x, &y);  // 110 x 480 / 620 = 85: 480 / 8 = 60, below 80
  EXPECT_EQ(x, 72);
  EXPECT_EQ(y, 72);
}

TEST_F(ImageSources, PcxHeaderCodesAndProbe) {
  // A 4-bit PCX is found by the probe and refused by the reader; the
  // first use stays open for another try.
  std::vector<uint8_t> four = pcx_header_bytes(4, 1, 16, 8);
  four.resize(200, 0);
  int32_t n = file_token(four);
  EXPECT_EQ(probe_format(n), 79);
  acq_params p;
  int32_t kind;
  EXPECT_EQ(read_page(n, pcx_src_open, &p, &kind), -1);
  EXPECT_EQ(session_.api_error, API_ERR_UNSUPPORTED);
  // Unlike a BMP source, where a failed first use ends the source, a refused PCX can be tried
  // again.
  EXPECT_EQ(tok_get(n)->first_use, 1);
  krel_free_token(&session_, n);
  struct pcase {
    std::vector<uint8_t> bytes;
    int32_t rc, error;
  };
  // The refused files differ from the accepted one in one respect: four planes, encoding 0, a
  // wrong first byte, or a header cut to 100 of its 128 bytes.
  std::vector<uint8_t> ok = pcx_page_bytes(16, 8);
  std::vector<uint8_t> planes = pcx_header_bytes(1, 4, 16, 8);
  std::vector<uint8_t> enc = pcx_header_bytes(1, 1, 16, 8, 0);
  std::vector<uint8_t> maker = ok;
  maker[0] = 11;
  const std::vector<pcase> cases = {{ok, 0, 0},
                                    {planes, -1, 675},
                                    {enc, -1, 673},
                                    {maker, -1, 673},
                                    {std::vector<uint8_t>(ok.begin(), ok.begin() + 100), -1, 673}};
  for (const pcase &c : cases) {
    n = file_token(c.bytes);
    ASSERT_EQ(read_page(n, pcx_src_open, &p, &kind), c.rc);
    if (c.rc == 0) {
      // Position comes from Xmin and Ymin, and the width is Xmax - Xmin + 1 = 18 - 3 + 1 = 16.
      EXPECT_EQ(p.x_pos, 3);
      EXPECT_EQ(p.y_pos, 2);
      EXPECT_EQ(p.width, 16);
      EXPECT_EQ(p.height, 8);
      EXPECT_EQ(p.x_res, 200);
      EXPECT_EQ(p.bytes_per_row, 2);
      EXPECT_EQ(tok_get(n)->stream->tell(tok_get(n)->stream->handle), 128);
    } else {
      EXPECT_EQ(session_.api_error, c.error);
    }
    krel_free_token(&session_, n);
  }
  // An encoding other than 1 still answers the probe.
  n = file_token(enc);
  // The probe is looser than the reader: it names the format, and the reader then decides whether
  // it can handle the file.
  EXPECT_EQ(pcx_probe(tok_get(n)), 1);
  krel_free_token(&session_, n);
}

// A page whose run-length data ends before its last row is refused as cut
// short (707), as a PCX file and as a DCX page; the whole page reads, and
// the stream is left at the page's data. Runs may cross rows.
TEST_F(ImageSources, CutPcxAndDcxPagesAreShort) {
  const std::vector<uint8_t> whole = pcx_page_bytes(200, 30);  // 750 bytes of rows
  std::vector<uint8_t> crossing = pcx_header_bytes(1, 1, 200, 30);
  // 0xDE is a run of 30, and 25 of them give 750 bytes, exactly 30 rows of 25. Most runs end
  // inside a row, so a check that counts row by row would misjudge the page.
  for (int i = 0; i < 25; i++)  // runs of 30 over rows of 25 bytes
    crossing.insert(crossing.end(), {0xDE, 0xFF});
  // "Last value byte gone" leaves a run byte without its value. "Half the rows" keeps 12 data
  // bytes, six runs of 63, which is 378 of 750 bytes. In the plain cases the values 1 to 4 are not
  // run bytes and stand for themselves; the 8 x 4 page needs four of them.
  const struct {
    const char *what;
    std::vector<uint8_t> bytes;
    int32_t rc, error;
  } cases[] = {
      {"whole", whole, 0, 0},
      {"runs across rows", crossing, 0, 0},
      {"whole, bytes after it", [&] { auto b = whole; b.resize(b.size() + 40, 0x55); return b; }(), 0, 0},
      {"header only", pcx_header_bytes(1, 1, 200, 30), -1, API_ERR_SHORTIO},
      {"last value byte gone", std::vector<uint8_t>(whole.begin(), whole.end() - 1), -1, API_ERR_SHORTIO},
      {"half the rows", std::vector<uint8_t>(whole.begin(), whole.begin() + 128 + 12), -1, API_ERR_SHORTIO},
      {"one byte short in plain bytes",
       [&] { auto b = pcx_header_bytes(1, 1, 8, 4); b.insert(b.end(), {1, 2, 3}); return b; }(), -1,
       API_ERR_SHORTIO},
      {"plain bytes, complete",
       [&] { auto b = pcx_header_bytes(1, 1, 8, 4); b.insert(b.end(), {1, 2, 3, 4}); return b; }(), 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    acq_params p;
    int32_t kind = 0;
    int32_t n = file_token(c.bytes, "page.pcx");
    ASSERT_EQ(read_page(n, pcx_src_open, &p, &kind), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(tok_get(n)->stream->tell(tok_get(n)->stream->handle), 128);
    } else {
      EXPECT_EQ(session_.api_error, c.error);
    }
    krel_free_token(&session_, n);
    // The same page as the second page of a DCX file, cut where the PCX
    // file is cut: the first page reads, the second gives the same.
    std::vector<uint8_t> dcx;
    put32(dcx, 0x3ADE68B1);
    // The first page follows the 4-byte magic and a table of three 4-byte entries: two offsets and
    // the closing 0.
    const uint32_t first = 4 + 12;
    put32(dcx, first);
    put32(dcx, first + uint32_t(whole.size()));
    put32(dcx, 0);
    dcx.insert(dcx.end(), whole.begin(), whole.end());
    // The tested page comes last, so its data is cut by the end of the file. With another page
    // behind it, the reader could take that page's bytes for the missing ones.
    dcx.insert(dcx.end(), c.bytes.begin(), c.bytes.end());
    n = file_token(dcx, "pages.dcx");
    // The first page is whole in all cases, so an error found after the second read belongs to the
    // second page.
    ASSERT_EQ(read_page(n, dcx_src_open, &p, &kind), 0);
    ASSERT_EQ(read_page(n, dcx_src_open, &p, &kind), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(session_.api_error, c.error);
    }
    krel_free_token(&session_, n);
  }
}

TEST_F(ImageSources, DcxPageTables) {
  std::vector<uint8_t> page = pcx_page_bytes(16, 8);
  // magic, a table of `offsets` entries (each the same page) then 0,
  // the page; `cut` bytes of the table kept when not 0.
  auto dcx = [&](int pages, size_t cut = 0, bool end = true) {
    std::vector<uint8_t> b;
    put32(b, 0x3ADE68B1);
    // The page lies behind the magic, the offsets and the closing 0: with 3 pages at 4 + 4 * 4 =
    // 20. The entry for the 0 is counted even when end is false.
    uint32_t at = uint32_t(4 + 4 * (pages + 1));
    for (int i = 0; i < pages; i++)
      put32(b, at);
    if (end)
      put32(b, 0);
    // resize can also lengthen the table. For the torn entry, 4 + 14 adds two zero bytes to the 16
    // written, which is half an entry.
    if (cut != 0) {
      b.resize(cut);
      return b;
    }
    b.insert(b.end(), page.begin(), page.end());
    return b;
  };
  struct dcase {
    const char *what;
    std::vector<uint8_t> bytes;
    int32_t pages;        // entries in the table
    bool data;            // the pages are in the file
    int32_t first_error;  // of the first read when the table cannot be read
    int32_t probe;
  };
  // The cases with 8 and 9 offsets cross the edge of a table block, which holds 8 entries. In the
  // short blocks the offsets say 20 while the file has 16 or 18 bytes, so each page named is
  // counted but cannot be read.
  const std::vector<dcase> cases = {
      {"8 offsets, the 0 in the next block", dcx(8), 8, true, 0, 1},
      {"3 offsets", dcx(3), 3, true, 0, 1},
      {"9 offsets", dcx(9), 9, true, 0, 1},
      // A block that ends early: its unread entries end the table; the
      // pages named lie beyond the cut file.
      {"a short block of 3 entries", dcx(3, 4 + 12, false), 3, false, 0, 1},
      {"a short block with a torn entry", dcx(3, 4 + 14, false), 3, false, 0, 1},
      {"no table block", dcx(0, 4), 0, false, API_ERR_GENERAL, 0},
      {"wrong magic", {1, 2, 3, 4, 0, 0, 0, 0}, 0, false, API_ERR_BADDATA, 0},
  };
  for (const dcase &c : cases) {
    SCOPED_TRACE(c.what);
    int32_t n = file_token(c.bytes);
    EXPECT_EQ(dcx_probe(tok_get(n)), c.probe);
    acq_params p;
    int32_t kind;
    // Every table entry uses up one read, whether its page can be read or not. A bad page does not
    // end the source.
    for (int i = 0; i < c.pages; i++) {
      if (c.data) {
        ASSERT_EQ(read_page(n, dcx_src_open, &p, &kind), 0) << i;
        EXPECT_EQ(kind, 11);
      } else {
        EXPECT_EQ(read_page(n, dcx_src_open, &p, &kind), -1);
        EXPECT_EQ(session_.api_error, API_ERR_BADDATA);
      }
    }
    // A table that cannot be read is reported once, with its own code; the read after it says
    // NOMORE, so the first use is spent.
    if (c.first_error != 0) {
      EXPECT_EQ(read_page(n, dcx_src_open, &p, &kind), -1);
      EXPECT_EQ(session_.api_error, c.first_error);
    }
    EXPECT_EQ(read_page(n, dcx_src_open, &p, &kind), -1);
    EXPECT_EQ(session_.api_error, API_ERR_NOMORE);
    krel_free_token(&session_, n);
  }
  // Checks the count directly: the closing 0 is not part of it. The table was allocated by
  // dcx_read_header and is freed by the caller.
  mem_file f(dcx(8));
  dcx_state d{};
  ASSERT_EQ(dcx_read_header(&f.st, &d), 0);
  EXPECT_EQ(d.count, 8u);
  tok_free_mem(d.table);
}

TEST_F(ImageSources, ProbeTablePicksTheFirstFormatThatAnswers) {
  std::vector<uint8_t> tiff = raw_tiff(bitmap_text(16, 8, 1));
  std::vector<uint8_t> pcx = pcx_header_bytes(1, 1, 16, 8);
  std::vector<uint8_t> dcx;
  // An offset table holding nothing but the closing 0 is enough for the probe, which looks for the
  // format and not for pages.
  put32(dcx, 0x3ADE68B1);
  put32(dcx, 0);
  std::vector<uint8_t> bmp = bmp_bytes({});
  // Tagged text has no entry that answers in the probe table, so an application has to name format
  // 78 itself.
  std::vector<uint8_t> text = {'[', 'p', ';', '1', ';', ']', 'a'};
  struct pcase {
    std::vector<uint8_t> bytes;
    int32_t format;
  };
  for (const pcase &c : {pcase{tiff, 77}, pcase{pcx, 79}, pcase{dcx, 80}, pcase{bmp, 81},
                         pcase{text, 0}}) {
    int32_t n = file_token(c.bytes);
    EXPECT_EQ(probe_format(n), c.format);
    // Each probe must put the stream back, or the next one in the table would read from the wrong
    // place.
    EXPECT_EQ(tok_get(n)->stream->tell(tok_get(n)->stream->handle), 0);
    krel_free_token(&session_, n);
  }
  // Only file-read tokens qualify.
  int32_t n = krel_make_io_token(&session_, KREL_TOKEN_APP_INPUT, nullptr);
  for (const image_probe &row : image_probe_table)
    EXPECT_EQ(row.probe(tok_get(n)), 0);
}

// ---- tagged text -----------------------------------------------------------------

namespace {

// offsets are the byte positions of the page records, listed in the order of delivery and not of
// appearance. They are compared when rc is 0.
struct kcase {
  const char *what;
  std::string text;
  int32_t rc;
  std::vector<uint32_t> offsets;
};

// Page records numbered 1 to n, each followed by a short line of text.
std::string pages_text(int n) {
  std::string s;
  for (int i = 1; i <= n; i++)
    s += "[p;" + std::to_string(i) + ";P]text " + std::to_string(i) + "\n";
  return s;
}

}  // namespace

TEST(TaggedText, PageScanTable) {
  // Pages are delivered by number, and equal numbers keep their order in the text. In
  // "[p;3;]x[p;1;]y[p;2;]z" each record with its letter takes 7 bytes, so pages 1, 2, 3 are at 7,
  // 14 and 0. The "[s" record ends at the first ], position 12, so the "[p;9;" inside it is not a
  // page. The overlong number takes the largest value and sorts last.
  const std::vector<kcase> cases = {
      {"in order", "[p;1;P]a[p;2;P]b", 0, {0, 8}},
      {"pages 3, 1, 2 come as 1, 2, 3", "[p;3;]x[p;1;]y[p;2;]z", 0, {7, 14, 0}},
      {"two pages numbered 5 keep their order", "[p;5;]a[p;2;]b[p;5;]c", 0, {7, 0, 14}},
      {"number right after p and after ;", "[p5;]a[p;4;]b", 0, {6, 0}},
      {"no digits: page 0", "[p;;]a[p;1;]", 0, {0, 6}},
      {"[[p is a literal [ and p", "[[p;1;]x[p;2;]", 0, {8}},
      {"capital-letter records are passed over", "[E[P[p;1;]", 0, {4}},
      {"other records are skipped to their ]", "[s;1;2;[p;9;]]x[p;1;]", 0, {15}},
      {"a letter in the number", "[p;1a;]", -2, {}},
      {"a number ended by ]", "[p;1]", -2, {}},
      {"a record cut at the end", "[s;1;2", -2, {}},
      {"a [ at the end", "[p;1;][", -2, {}},
      {"no page record", "plain text [E", -2, {}},
      {"a page number far too long saturates", "[p;99999999999999999999;][p;1;]", 0, {25, 0}},
      {"the record at the very end", "x[p", 0, {1}},
  };
  for (const kcase &c : cases) {
    SCOPED_TRACE(c.what);
    mem_file f(std::vector<uint8_t>(c.text.begin(), c.text.end()));
    kpag_state k{};
    EXPECT_EQ(kpag_index_pages(&f.st, &k), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(std::vector<uint32_t>(k.offsets, k.offsets + k.count), c.offsets);
    }
    tok_free_mem(k.offsets);
  }
  // The scan takes up to 499 pages. One more is refused as a whole with count 0, not cut down to
  // the first 499.
  for (int n : {499, 500}) {
    std::string t = pages_text(n);
    mem_file f(std::vector<uint8_t>(t.begin(), t.end()));
    kpag_state k{};
    EXPECT_EQ(kpag_index_pages(&f.st, &k), n == 499 ? 0 : -2) << n;
    EXPECT_EQ(k.count, n == 499 ? 499u : 0u);
    tok_free_mem(k.offsets);
  }
}

TEST_F(ImageSources, TaggedTextPagesGoToTheServer) {
  // "[a;L]" takes 5 bytes, so the record of page 2 is at 5; its 7 bytes and the 11 of "second
  // page" put page 1 at 23. The 40000 letters make page 1 longer than one piece.
  std::string text = "[a;L][p;2;P]second page[p;1;P]first page" + std::string(40000, 'x');
  int32_t n = file_token(std::vector<uint8_t>(text.begin(), text.end()), "doc.txt");
  io_token *t = tok_get(n);
  // Sets by hand what binding a source would set. The piece size and the release call-back are
  // left out because kpag_src_open must fill them in.
  t->format = 78;
  t->binding = KREL_DATA_TEXT;
  t->owner = &session_;
  t->data = kpag_src_read;
  acq_params p;
  // Not zero, so the zeros checked below show that the reader clears the sizes: a tagged text has
  // no pixel dimensions.
  p.width = p.height = 7;
  int32_t kind = 0;
  ASSERT_EQ(kpag_src_open(&session_, &p, t, &kind), 0);
  EXPECT_EQ(kind, 78);
  EXPECT_EQ(p.width, 0);
  EXPECT_EQ(p.height, 0);
  EXPECT_EQ(t->first_use, 0);
  EXPECT_EQ(t->piece_size, 32767);
  EXPECT_EQ(t->release, kpag_src_close);
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  status_block status{};
  // One call sends one piece, here a full 32767 bytes with more of the page left, so control is
  // still 0.
  ASSERT_EQ(t->data(&session_, &status, t), 0);
  EXPECT_EQ(status.state, 2);
  std::vector<std::string> sends;
  for (const std::string &l : log_lines())
    if (l.rfind("send ", 0) == 0)
      sends.push_back(l);
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0], "send kind=2 len=32767 control=0");
  // The first page delivered is page 1, from its record on.
  bool found = false;
  // The test does not depend on the number the peer gave this send: it takes the first data file
  // that is not empty.
  for (int seq = 1; seq < 20 && !found; seq++) {
    std::string d = file("sent-" + std::to_string(seq) + ".bin");
    if (!d.empty()) {
      EXPECT_EQ(d, text.substr(23, 32767));
      found = true;
    }
  }
  EXPECT_TRUE(found);
  // The second open delivers page 2 and moves the stream back to offset 5, although the send left
  // it far behind that point.
  ASSERT_EQ(kpag_src_open(&session_, &p, t, &kind), 0);
  EXPECT_EQ(t->stream->tell(t->stream->handle), 5);
  EXPECT_EQ(kpag_src_open(&session_, &p, t, &kind), -1);
  EXPECT_EQ(session_.api_error, API_ERR_NOMORE);
  // A failed send.
  ctl(PC_RV, -1);
  // The peer's refusal of the send reaches the caller as -1 with the general error code.
  EXPECT_EQ(t->data(&session_, &status, t), -1);
  EXPECT_EQ(session_.api_error, API_ERR_GENERAL);
  krel_free_token(&session_, n);
  // A bad text: 673, the first use stays open.
  std::string bad = "[p;x]";
  n = file_token(std::vector<uint8_t>(bad.begin(), bad.end()), "bad.txt");
  EXPECT_EQ(kpag_src_open(&session_, &p, tok_get(n), &kind), -1);
  EXPECT_EQ(session_.api_error, API_ERR_BADDATA);
  EXPECT_EQ(tok_get(n)->first_use, 1);
  // Without a piece buffer the data call-back has nowhere to read into and must fail before it
  // sends.
  tok_get(n)->buffer = nullptr;
  EXPECT_EQ(kpag_src_read(&session_, &status, tok_get(n)), -1);
  EXPECT_EQ(session_.api_error, API_ERR_GENERAL);
}

// Seeds of the fuzz targets: PCX from netpbm and ImageMagick, a DCX, BMPs
// in both forms, tagged texts. Deterministic, so rewriting them leaves
// the tree unchanged.
TEST(ImageSourceSeeds, WritesTheFuzzSeeds) {
  // Set by the build. The seed directories below it must exist, since neither write_file nor the
  // shell redirect creates them.
  const std::string root = FUZZ_SEED_ROOT;
  scratch_dir dir;
  Bitmap bm = bitmap_text(40, 12, 9);
  write_file(dir.file("p.pbm"), pbm_of(bm));
  ASSERT_TRUE(run_tool("convert " + dir.file("p.pbm") + " " + dir.file("p.gif")));
  ASSERT_TRUE(run_tool("ppmtopcx " + dir.file("p.pbm") + " > " + root + "/fuzz_pcx/netpbm.pcx"));
  // The same picture given twice makes a DCX with two pages, so the seed has a table with more
  // than one offset.
  ASSERT_TRUE(run_tool("convert " + dir.file("p.gif") + " " + dir.file("p.gif") + " " + root +
                       "/fuzz_pcx/two.dcx"));
  ASSERT_TRUE(run_tool("convert " + dir.file("p.pbm") + " -type bilevel BMP3:" + root +
                       "/fuzz_bmp/windows.bmp"));
  ASSERT_TRUE(run_tool("convert " + dir.file("p.pbm") + " -type bilevel BMP2:" + root +
                       "/fuzz_bmp/core.bmp"));
  bmp_spec top;
  // The negative height gives a top-down file, the one BMP seed here that is built by hand and not
  // by a tool.
  top.h = -4;
  write_file(root + "/fuzz_bmp/topdown.bmp", bmp_bytes(top));
  // Puts the scanner's special cases in one text: pages out of order, a record to be skipped, a
  // literal [[, a capital-letter record and a page number directly after the p.
  std::string text = "[a;L][p;3;P][s;1;2;3;4;p;1]text[[p[E\n[p;1;P]more[p2;]";
  write_file(root + "/fuzz_kpag/pages.txt", std::vector<uint8_t>(text.begin(), text.end()));
  std::string many = pages_text(40);
  write_file(root + "/fuzz_kpag/many.txt", std::vector<uint8_t>(many.begin(), many.end()));
}
