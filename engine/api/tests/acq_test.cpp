// Acquisition and page loading: block geometry, parameter checks, pages
// fed in pieces of every size (raw and G4) against their bitmaps, early
// ends, cancels, refused memory and a scripted scanner.
#include "entry_env.h"

#include "api/iop.h"

#include <core/bytebuf.h>
#include <page/decode.h>

#include <tiffio.h>
#include <unistd.h>

#include <random>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A 1-bit page, rows of (w + 7) / 8 bytes, set bit black, pad bits clear.
struct Bitmap {
  int w = 0, h = 0;
  std::vector<uint8_t> bits;
  // Rounds up to whole bytes: a width of 333 gives 340 / 8 = 42, and 5 of the last byte's 8 bits
  // are used. The engine's own rows are longer (44 bytes at this width), so code that compares the
  // two must step each by its own row length.
  int row_bytes() const { return (w + 7) / 8; }
  const uint8_t* row(int y) const { return bits.data() + size_t(y) * size_t(row_bytes()); }
};

// Text-like content: blocks of glyph-sized boxes in lines, a rule, specks.
Bitmap bitmap_text(int w, int h, uint32_t seed) {
  Bitmap bm{w, h, std::vector<uint8_t>(size_t((w + 7) / 8) * size_t(h))};
  // The generator's sequence is fixed by its seed, so a given size and seed yield the same page on
  // each run.
  std::mt19937 rng(seed);
  // Points outside the page are dropped, so the loops below need no exact edge checks. The
  // leftmost pixel is the high bit: x = 10 lands in byte 1 with mask 0x20.
  auto set = [&](int x, int y) {
    if (x >= 0 && x < w && y >= 0 && y < h) bm.bits[size_t(y) * size_t(bm.row_bytes()) + size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
  };
  // The row loop's condition draws a new random number for each row, so a box has 8 sure rows and
  // up to 3 more, reaching line + 10 at most. The glyph pitch varies between 9 and 12 pixels.
  for (int line = 4; line + 12 < h; line += 18)
    for (int x = 3; x + 8 < w; x += 9 + int(rng() % 4))
      for (int y = line; y < line + 8 + int(rng() % 4); y++)
        for (int i = 0; i < 7; i++)
          if (rng() % 4) set(x + i, y);
  for (int x = 0; x < w; x++) set(x, h / 2);
  // A page of 333 by 150 gets 49950 / 200 = 249 specks. One that falls on a black pixel changes
  // nothing.
  for (int n = 0; n < w * h / 200; n++) set(int(rng() % uint32_t(w)), int(rng() % uint32_t(h)));
  set(0, 0);
  set(w - 1, h - 1);
  return bm;
}

// libtiff's T.6 coding of the bitmap, one strip.
std::vector<uint8_t> g4_encode(const Bitmap& bm) {
  char path[] = "/tmp/acq_g4_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  // mkstemp is used here for the unique name; libtiff opens the file by path itself, so the
  // descriptor is closed first.
  close(fd);
  TIFF* t = TIFFOpen(path, "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, bm.w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, bm.h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  // With this photometric a 0 bit is white, which agrees with Bitmap's set bit being black, so the
  // bits go in without inversion.
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, bm.h);
  TIFFWriteEncodedStrip(t, 0, const_cast<uint8_t*>(bm.bits.data()), tmsize_t(bm.bits.size()));
  TIFFClose(t);
  // The file is opened again to read the strip raw, which returns the coded bytes and not the
  // pixels. All rows share one strip, so strip 0 is the whole page.
  t = TIFFOpen(path, "r");
  std::vector<uint8_t> raw(size_t(TIFFRawStripSize(t, 0)));
  // The vector starts at the strip's stored size and is cut to the byte count the read returned.
  raw.resize(size_t(TIFFReadRawStrip(t, 0, raw.data(), tmsize_t(raw.size()))));
  TIFFClose(t);
  unlink(path);
  return raw;
}

// The arguments of D_ResetAcquisition with usable defaults. Height and width start at 0, which a
// reset refuses, so a test has to fill them in.
struct Params {
  int32_t source = 1, kind = 6, percent = 100, prepass = 0, x_dpi = 300, y_dpi = 300,
          x_origin = 0, y_origin = 0, height = 0, width = 0, depth = 1, in_bpr = 0, spare = 0,
          strip_rows = 0, low = 0, high = 1, bit_order = 0;
};

Params params_for(int width, int height, int kind = 6) {
  Params p;
  p.kind = kind;
  p.width = width;
  p.height = height;
  // Rows are packed with no padding beyond the last byte, the same layout as Bitmap, so its bits
  // can be fed as they are.
  p.in_bpr = (width + 7) / 8;
  p.strip_rows = height;
  return p;
}

// The percentage goes in by address and comes back as the share the rounded block really covers,
// for instance 20 becomes 32 on a 200-row page. A Params used for a second reset therefore carries
// the changed value.
int reset(Params& p) {
  return D_ResetAcquisition(p.source, p.kind, &p.percent, p.prepass, p.x_dpi, p.y_dpi, p.x_origin,
                            p.y_origin, p.height, p.width, p.depth, p.in_bpr, p.spare,
                            p.strip_rows, p.low, p.high, p.bit_order);
}

// Feeds `data` in pieces of `piece` bytes, each piece in a heap copy of
// exactly its size, calling D_LoadImage while a piece has unread bytes.
// Returns the first negative result, else 0 once the page image exists;
// 1 when the data ran out first.
int feed(const std::vector<uint8_t>& data, size_t piece, bool end_flag_at_last = false) {
  // With the end flag wanted the loop is entered even for empty data, so that the end can still be
  // delivered; the break on the last piece is then what stops it. The piece size must be above 0,
  // or the position would not advance.
  for (size_t at = 0; at < data.size() || end_flag_at_last;) {
    // The last piece may be shorter: 6300 bytes in pieces of 500 make twelve full ones and one of
    // 300.
    const size_t n = std::min(piece, data.size() - at);
    std::vector<uint8_t> copy(data.begin() + long(at), data.begin() + long(at + n));
    KDL_BYTEBUF bb;
    BytebufInit(&bb, copy.data(), int32_t(n), int32_t(n));
    const bool last = at + n == data.size();
    if (last && end_flag_at_last) bb.end = 1;
    KDL_IOP iop;
    SetIop(&iop, &bb, IOP_KIND_BYTEBUF);
    bool asked_at_end = false;
    for (;;) {
      // Starting from -1 makes the check below fail if the call leaves the flags unwritten, as -1
      // has bits outside the lowest two.
      int32_t flags = -1;
      const int r = D_LoadImage(&iop, &flags);
      if (r < 0) return r;
      EXPECT_EQ(flags & ~3, 0);
      // Tested before the unread bytes, because a finished page refuses further data and another
      // call would return an error.
      if (eng_status_get(1) & STATE_PAGE_IMAGE) return 0;
      // Unread bytes mean the call stopped early, for example at the end of a block, so the same
      // piece is offered again.
      if (bb.read != bb.write) continue;
      // A stream at its end is asked once more: it brings nothing now.
      if (bb.end && !asked_at_end) {
        asked_at_end = true;
        continue;
      }
      break;
    }
    at += n;
    if (last) break;
  }
  return (eng_status_get(1) & STATE_PAGE_IMAGE) ? 0 : 1;
}

// First page row that differs from the bitmap, or -1.
int page_difference(const Bitmap& bm) {
  const KDL_PAGE_IMAGE& p = eng_page_block.image;
  // A wrong size gets its own answer, -2, and keeps the row loop from reading beyond either image.
  if (p.rows != bm.h || p.width != bm.w) return -2;
  for (int y = 0; y < bm.h; y++) {
    const uint8_t* row = p.data + size_t(y) * size_t(p.bpr);
    if (std::memcmp(row, bm.row(y), size_t(bm.row_bytes())) != 0) return y;
    // The engine's padding bytes must be zero as well: at width 333 these are bytes 42 and 43 of
    // each row.
    for (int i = bm.row_bytes(); i < p.bpr; i++)
      if (row[i]) return y;
  }
  return -1;
}

// Nothing was written before the first row or after the last one.
bool margins_clean(void) {
  // Relies on the page buffer being zero outside the rows, so a nonzero byte there is a stray
  // write. The rows' extent is taken from the current image, so rows lost to an early end count as
  // margin.
  const KDL_PAGE_IMAGE& p = eng_page_block.image;
  const uint8_t* buf = eng_page_info.buffer;
  for (const uint8_t* q = buf; q < p.data; q++)
    if (*q) return false;
  const uint8_t* end = p.data + size_t(p.rows) * size_t(p.bpr);
  for (const uint8_t* q = end; q < buf + eng_page_info.buffer_size; q++)
    if (*q) return false;
  return true;
}

std::vector<uint8_t> raw_bytes(const Bitmap& bm) { return bm.bits; }

TEST(AcqGeometry, BlocksAgainstAWrittenOutComputation) {
  struct Case {
    int32_t kind, percent, height, bpr, y_shift;
  } cases[] = {
      {6, 100, 3300, 320, 3}, {6, 1, 2200, 216, 2}, {6, 1, 2200, 216, 3}, {6, 1, 1100, 108, 1},
      {6, 1, 5000, 400, 4},   {6, 50, 100, 16, 3},  {6, 33, 3509, 312, 3}, {6, 1, 20, 4, 3},
      {9, 1, 2200, 216, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.percent << "% of " << c.height);
    const acq_geometry g = acq_block_geometry(c.kind, c.percent, c.height, c.bpr, c.y_shift);
    // This kind ignores the percentage and the page size: the block and the page are both a fixed
    // 1 MiB, and the percentage is reported as 100.
    if (c.kind == 9) {
      EXPECT_EQ(g.block_bytes, 1 << 20);
      EXPECT_EQ(g.page_bytes, 1 << 20);
      EXPECT_EQ(g.percent, 100);
      continue;
    }
    // The smallest block is 2 shifted left by y_shift, with a ceiling of 96: a shift of 3 gives 16
    // rows.
    long smallest = 2;
    for (int i = 0; i < c.y_shift; i++) smallest *= 2;
    if (smallest > 96) smallest = 96;
    // Rounded up, then raised to the minimum, then to a multiple of 32, and last capped at the
    // page height. 33 % of 3509 is 1158 rows, which becomes 1184, reported as 33 % and making 3
    // blocks. On a 20-row page 32 is capped to 20.
    long rows = (long(c.percent) * c.height + 99) / 100;
    if (rows < smallest) rows = smallest;
    rows = (rows + 31) / 32 * 32;
    if (rows > c.height) rows = c.height;
    EXPECT_EQ(g.block_rows, rows);
    EXPECT_EQ(g.percent, rows * 100 / c.height);
    EXPECT_EQ(g.blocks, (long(c.height) * c.bpr + rows * c.bpr - 1) / (rows * c.bpr));
  }
  // The worked example: 1 % of 2200 rows at 200 dpi, 69 blocks of 32 rows.
  const acq_geometry g = acq_block_geometry(6, 1, 2200, 216, 2);
  EXPECT_EQ(g.block_rows, 32);
  EXPECT_EQ(g.blocks, 69);
  EXPECT_EQ(acq_block_geometry(6, 100, 2200, 216, 2).blocks, 1);
}

using AcqTest = EntryEngine;

TEST_F(AcqTest, ParameterChecksRefuseAndChangeNothing) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*bend)(Params&);
  } cases[] = {
      {"source 2", [](Params& p) { p.source = 2; }},
      {"kind 12", [](Params& p) { p.kind = 12; }},
      {"kind -1", [](Params& p) { p.kind = -1; }},
      {"percent 0", [](Params& p) { p.percent = 0; }},
      {"percent 101", [](Params& p) { p.percent = 101; }},
      {"prepass 0x2", [](Params& p) { p.prepass = 0x2; }},
      {"x dpi 0", [](Params& p) { p.x_dpi = 0; }},
      {"y dpi -1", [](Params& p) { p.y_dpi = -1; }},
      {"x origin past width", [](Params& p) { p.x_origin = p.width + 1; }},
      {"y origin negative", [](Params& p) { p.y_origin = -1; }},
      {"height 0", [](Params& p) { p.height = 0; }},
      {"width 0", [](Params& p) { p.width = 0; }},
      {"depth 8", [](Params& p) { p.depth = 8; }},
      {"bytes per row short", [](Params& p) { p.in_bpr = p.width / 8 - 1; }},
      {"strip rows past height", [](Params& p) { p.strip_rows = p.height + 1; }},
      {"low above high", [](Params& p) { p.low = 2; }},
      {"high negative", [](Params& p) { p.high = -1; p.low = -1; }},
      {"height above 32767", [](Params& p) { p.height = 32768; p.strip_rows = 1; }},
      {"width above 32767", [](Params& p) { p.width = 40000; p.in_bpr = 5000; }},
  };
  Params good = params_for(200, 100);
  ASSERT_EQ(reset(good), 0);  // a page set up before: kept when a reset is refused
  // The acquisition bit has to be clear before the loop, since each case checks that its refused
  // reset did not set it.
  ASSERT_EQ(D_CancelAcquisition(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Params p = params_for(200, 100);
    // The oversized cases adjust a second field so that only the size is out of range: 40000
    // pixels need exactly 5000 bytes per row.
    c.bend(p);
    const int32_t percent = p.percent;
    EXPECT_EQ(reset(p), -100);
    // The percentage is passed by address, so a refusal must also leave the caller's copy alone.
    EXPECT_EQ(p.percent, percent);
    EXPECT_EQ(eng_status_get(1) & STATE_ACQUISITION, 0);
    EXPECT_EQ(eng_acq.width, 200);
  }
}

TEST_F(AcqTest, PagesFedInPiecesEqualTheirBitmaps) {
  const Bitmap bm = bitmap_text(333, 150, 7);
  struct Source {
    int kind;
    std::vector<uint8_t> bytes;
  } sources[] = {{6, raw_bytes(bm)}, {5, g4_encode(bm)}};
  for (const Source& s : sources) {
    for (int32_t percent : {100, 30, 1}) {
      // Sizes 17 and 500 do not divide the 42-byte row, so pieces end in the middle of rows; the
      // largest holds the whole page in one piece.
      for (size_t piece : {size_t(1), size_t(3), size_t(17), size_t(500), size_t(1) << 20}) {
        SCOPED_TRACE(testing::Message() << "kind " << s.kind << " " << percent << "% pieces of "
                                        << piece);
        // Built anew each round because a reset overwrites the percentage. Of the 150 rows, 30 %
        // is 45, rounded to 64, which makes three blocks.
        Params p = params_for(bm.w, bm.h, s.kind);
        p.percent = percent;
        ASSERT_EQ(reset(p), 0);
        // Tags 3 and 11: item 3 is filled, the result is -101.
        TAGOBJ items[2] = {{3, -5, 0, nullptr}, {11, -5, 0, nullptr}};
        EXPECT_EQ(D_InspectAcquisition(2, items), -101);
        EXPECT_EQ(items[0].value, 0);
        EXPECT_EQ(items[1].value, -5);
        ASSERT_EQ(feed(s.bytes, piece), 0);
        EXPECT_EQ(page_difference(bm), -1);
        EXPECT_TRUE(margins_clean());
        TAGOBJ after[4] = {{7, 0, 0, nullptr}, {8, 0, 0, nullptr}, {9, 1, 0, nullptr},
                           {10, 0, 0, nullptr}};
        EXPECT_EQ(D_InspectAcquisition(4, after), 0);
        EXPECT_EQ(after[0].value, bm.h);
        EXPECT_EQ(after[1].value, eng_acq.blocks);
        EXPECT_EQ(after[2].value, 0);
        // Page rows are padded to 4 bytes: (333 + 31) / 32 * 4 = 44.
        EXPECT_EQ(after[3].value, 44);
        EXPECT_EQ(eng_status_get(1) & (STATE_ACQUISITION | STATE_LOADING), 0);
        // A complete page takes no more data, whatever the gate says.
        uint8_t one = 0;
        KDL_BYTEBUF bb;
        BytebufInit(&bb, &one, 1, 1);
        KDL_IOP iop;
        SetIop(&iop, &bb, IOP_KIND_BYTEBUF);
        int32_t flags;
        EXPECT_EQ(D_LoadImage(&iop, &flags), -500);
        uint8_t* data = nullptr;
        int32_t bpr = 0, w = 0, h = 0;
        EXPECT_EQ(D_GetImage(&data, &bpr, &w, &h), 0);
        EXPECT_EQ(data, eng_page_block.image.data);
        EXPECT_EQ(bpr, 44);
        EXPECT_EQ(w, bm.w);
        EXPECT_EQ(h, bm.h);
        // Each output pointer is optional; with none given the call only tells whether there is a
        // page image.
        EXPECT_EQ(D_GetImage(nullptr, nullptr, nullptr, nullptr), 0);
      }
    }
  }
}

TEST_F(AcqTest, BlocksCompleteOneAfterAnother) {
  const Bitmap bm = bitmap_text(64, 200, 3);
  Params p = params_for(bm.w, bm.h);
  p.percent = 20;  // 40 rows, rounded up to 64
  ASSERT_EQ(reset(p), 0);
  EXPECT_EQ(eng_acq.block_rows, 64);
  // 64 of 200 rows is 32 %, written back over the 20 asked for. The fourth block has just the last
  // 8 rows.
  EXPECT_EQ(p.percent, 32);
  EXPECT_EQ(eng_acq.blocks, 4);
  const std::vector<uint8_t> data = raw_bytes(bm);
  // Exactly one block's bytes: the block completes (0), the next waits.
  std::vector<uint8_t> first(data.begin(), data.begin() + 64 * 8);
  KDL_BYTEBUF bb;
  BytebufInit(&bb, first.data(), int32_t(first.size()), int32_t(first.size()));
  KDL_IOP iop;
  SetIop(&iop, &bb, IOP_KIND_BYTEBUF);
  int32_t flags = -1;
  EXPECT_EQ(D_LoadImage(&iop, &flags), 0);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(acq_blocks_loaded(), 1);
  EXPECT_EQ(eng_page_block.image.rows, 64);
  // The block pre-pass left the finished block's window 32 rows short.
  EXPECT_EQ(eng_acq.head->image.rows, 32);
  EXPECT_EQ(eng_acq.current, eng_acq.head->next);
  EXPECT_EQ(eng_acq.current->image.y_origin, 64);
  // The blocks are windows into one page buffer, so the second starts 64 rows of 8 bytes after the
  // first.
  EXPECT_EQ(eng_acq.current->image.data, eng_acq.head->image.data + 64 * 8);
  EXPECT_EQ(eng_status_get(1) & STATE_LOADING, 0);
  std::vector<uint8_t> rest(data.begin() + 64 * 8, data.end());
  ASSERT_EQ(feed(rest, 100), 0);
  EXPECT_EQ(acq_blocks_loaded(), 4);
  EXPECT_EQ(page_difference(bm), -1);
  // Collapsing replaces the list of blocks by the single page block, which stands for the whole
  // page from then on.
  acq_blocks_collapse();
  EXPECT_EQ(eng_acq.head, &eng_page_block);
  EXPECT_EQ(eng_acq.head->next, nullptr);
}

TEST_F(AcqTest, StreamEndingEarlyCutsThePage) {
  const Bitmap bm = bitmap_text(100, 120, 5);
  Params p = params_for(bm.w, bm.h);
  ASSERT_EQ(reset(p), 0);
  // 70 rows of 13 bytes are 910 bytes, fed as seven pieces of 128 and a last one of 14 that
  // carries the end flag.
  std::vector<uint8_t> part(bm.bits.begin(), bm.bits.begin() + 70 * bm.row_bytes());
  ASSERT_EQ(feed(part, 128, true), 0);
  EXPECT_EQ(eng_page_block.image.rows, 70);
  EXPECT_EQ(eng_page_info.height, 70);
  int32_t h = 0;
  EXPECT_EQ(D_GetImage(nullptr, nullptr, nullptr, &h), 0);
  EXPECT_EQ(h, 70);
}

TEST_F(AcqTest, RowsPerStripZeroTakesThePageHeight) {
  const Bitmap bm = bitmap_text(80, 90, 9);
  Params p = params_for(bm.w, bm.h);
  p.strip_rows = 0;
  ASSERT_EQ(reset(p), 0);
  ASSERT_EQ(feed(raw_bytes(bm), 1000), 0);
  EXPECT_EQ(page_difference(bm), -1);
}

TEST_F(AcqTest, PageWithoutBitmapNeverWritesPastItsRows) {
  Params p = params_for(50, 3);
  p.depth = 0;
  ASSERT_EQ(reset(p), 0);
  // At depth 0 the row is a 10-byte record, not the 7 bytes a 50-pixel bitmap row would take, so
  // three rows fill 30 bytes.
  EXPECT_EQ(eng_acq.bpr, 10);
  // Far more 10-byte records than the page's three rows hold.
  std::vector<uint8_t> records(10 * 1000, 0xAB);
  EXPECT_EQ(feed(records, records.size()), -810);
  EXPECT_EQ(eng_status_get(1) & (0x130 | STATE_PAGE_IMAGE), 0);
  // The page image is gone with the reset.
  EXPECT_EQ(D_GetImage(nullptr, nullptr, nullptr, nullptr), -120);
  const uint8_t* buf = eng_page_info.buffer;
  // The rows begin after the margin, so everything from 30 bytes past it must still be zero.
  const int64_t m = eng_acq.margin_bytes;
  for (int64_t i = m + 30; i < eng_page_info.buffer_size; i++) ASSERT_EQ(buf[i], 0) << i;
}

TEST_F(AcqTest, DecoderFailureResetsTheAcquisition) {
  Params p = params_for(64, 64, 10);  // a kind no decoder takes
  ASSERT_EQ(reset(p), 0);
  std::vector<uint8_t> junk(300, 0x55);
  EXPECT_EQ(feed(junk, 300), -510);
  EXPECT_EQ(eng_status_get(1) & 0x130, 0);
  int32_t flags;
  KDL_IOP iop;
  KDL_BYTEBUF bb;
  BytebufInit(&bb, junk.data(), 10, 10);
  SetIop(&iop, &bb, IOP_KIND_BYTEBUF);
  // The failed load ended the acquisition, so this call is turned away by state, before a decoder
  // is involved.
  EXPECT_EQ(D_LoadImage(&iop, &flags), -120);
  // A record lacking a procedure is refused before anything.
  ASSERT_EQ(reset(p), 0);
  iop.getc = nullptr;
  EXPECT_EQ(D_LoadImage(&iop, &flags), -1);
  // Unlike a decoder failure, a refused record leaves the acquisition as it was set up.
  EXPECT_EQ(eng_status_get(1) & STATE_ACQUISITION, STATE_ACQUISITION);
}

// A host whose interaction callback cancels the acquisition once armed,
// as the server's message pump does when the client's cancel arrives.
bool cancel_armed;
// malloc(0) may return null, which would look like refused memory, so a size of 0 asks for one
// byte.
void* plain_malloc(size_t n) { return std::malloc(n ? n : 1); }
void plain_free(void* b) { std::free(b); }
int cancel_interact(int code) {
  if (code == 1 && cancel_armed) D_CancelAcquisition();
  return 0;
}

// Uses its own host in place of the fixture's, so start-up, session and teardown are done by hand
// here.
TEST(AcqCancel, CancelDuringALoad) {
  const KDL_HOST host = {plain_malloc, plain_free, cancel_interact};
  eng_host_set(&host);
  eng_status_set(1, 0);
  ASSERT_EQ(entry_startup(), 0);
  ASSERT_EQ(D_StartSession(1, ""), 0);
  const Bitmap bm = bitmap_text(64, 64, 1);
  Params p = params_for(bm.w, bm.h);
  ASSERT_EQ(reset(p), 0);
  // Armed only after the reset, so that interaction calls during start-up and set-up cancel
  // nothing.
  cancel_armed = true;
  EXPECT_EQ(feed(raw_bytes(bm), 100), -140);
  cancel_armed = false;
  EXPECT_EQ(eng_status_get(1) & 0x130, 0);
  KDL_IOP iop;
  KDL_BYTEBUF bb;
  uint8_t b = 0;
  BytebufInit(&bb, &b, 1, 1);
  SetIop(&iop, &bb, IOP_KIND_BYTEBUF);
  int32_t flags;
  EXPECT_EQ(D_LoadImage(&iop, &flags), -120);
  // Outside a load a cancel resets at once.
  ASSERT_EQ(reset(p), 0);
  EXPECT_EQ(D_CancelAcquisition(), 0);
  EXPECT_EQ(eng_status_get(1) & 0x130, 0);
  EXPECT_EQ(D_CancelAcquisition(), -120);
  entry_teardown();
}

TEST_F(AcqTest, RefusedMemoryLeavesNoBlock) {
  Params p = params_for(3000, 3000);
  p.percent = 1;
  ASSERT_EQ(reset(p), 0);
  ASSERT_EQ(D_CancelAcquisition(), 0);
  // Counted after one set-up and cancel, so whatever that keeps for reuse is already included. The
  // closing check repeats the same set-up before it compares.
  const int32_t live = mem_count_live(0xFFFF);
  Params big = params_for(3000, 3100);  // a larger buffer than the one held
  big.percent = 1;
  // The page buffer itself.
  KDL_HOST_SCRIPT refuse{1, -1, 1};
  host_script_set(&refuse);
  EXPECT_EQ(reset(big), -130);
  host_script_set(nullptr);
  EXPECT_EQ(eng_status_get(1) & STATE_ACQUISITION, 0);
  EXPECT_EQ(eng_acq.head, nullptr);
  // A block record, after the buffer was had.
  for (int n = 2; n < 6; n++) {
    SCOPED_TRACE(n);
    KDL_HOST_SCRIPT later{n, -1, 1};
    host_script_set(&later);
    const int rc = reset(big);
    // The script is lifted right after the reset, so the checks and the cancel run with ordinary
    // memory.
    host_script_set(nullptr);
    // A later n may lie beyond the allocations this reset makes, so success is accepted too; it is
    // then cancelled to leave the next round a clean start.
    EXPECT_TRUE(rc == -130 || rc == 0);
    if (rc == -130) {
      EXPECT_EQ(eng_acq.head, nullptr);
      EXPECT_EQ(eng_status_get(1) & STATE_ACQUISITION, 0);
    } else {
      ASSERT_EQ(D_CancelAcquisition(), 0);
    }
  }
  ASSERT_EQ(reset(p), 0);
  ASSERT_EQ(D_CancelAcquisition(), 0);
  EXPECT_EQ(mem_count_live(0xFFFF), live);
}

// ---- a scripted scanner ----

struct ScriptedScanner {
  int16_t height = 64, width = 64;
  int32_t error_answer = 0;     // sn_error's answer once `fail_after` calls passed
  int fail_after = 1 << 30;
  int error_calls = 0;
  int registered = 0, deleted = 0, started = 0, aborted = 0;
  std::vector<sn_scan_buffer*> buffers;
  const Bitmap* page = nullptr;
  size_t filled = 0;  // buffers filled so far
  int next_row = 0;   // the page's next row to deliver
};
// The driver callbacks receive no context argument, so their state has to be global. Each scenario
// assigns a fresh value first.
ScriptedScanner scan;

int32_t sc_config(int32_t, int32_t, int32_t, void*) { return 0; }
int32_t sc_inq(int32_t item, int32_t length, void* value) {
  // Height and width are two-byte values at offsets 4 and 6, so the answer needs at least 8 bytes.
  if (item == 38 && length >= 8) {
    auto* b = static_cast<uint8_t*>(value);
    std::memcpy(b + 4, &scan.height, 2);
    std::memcpy(b + 6, &scan.width, 2);
  }
  return 1;
}
// Only the pointer is kept: the record belongs to the caller and is written again when sc_scanned
// fills it.
int32_t sc_addbuf(sn_scan_buffer* b) {
  scan.registered++;
  scan.buffers.push_back(b);
  return 0;
}
// Answers 1 for each buffer taken back and 0 once none is left, so a caller can repeat it until 0.
int32_t sc_delbuf(void) {
  if (scan.registered == scan.deleted) return 0;
  scan.deleted++;
  return 1;
}
int32_t sc_error(int32_t) {
  // The count rises before the comparison: with fail_after at 2, two calls answer 0 and the third
  // gives the error.
  return ++scan.error_calls > scan.fail_after ? scan.error_answer : 0;
}
int32_t sc_start(void) {
  scan.started++;
  return 0;
}
// Fills the next registered buffer with the page's rows.
int32_t sc_scanned(void) {
  if (scan.filled >= scan.buffers.size() || !scan.page) return 0;
  sn_scan_buffer* b = scan.buffers[scan.filled++];
  // The record is a plain byte array, so its fields are copied in and out with memcpy, which needs
  // no alignment.
  uint32_t cap;
  uint64_t addr;
  std::memcpy(&cap, b->bytes + SN_BUF_CAPACITY, 4);
  std::memcpy(&addr, b->bytes + SN_BUF_ADDRESS, 8);
  auto* dst = reinterpret_cast<uint8_t*>(uintptr_t(addr));
  // Rows are delivered padded to 4 bytes. At a width of 64 that is 8 bytes, so a capacity of 256
  // takes 32 rows; the last buffer may get fewer.
  const int bpr = (scan.width + 31) / 32 * 4;
  int16_t lines = 0;
  for (int y = scan.next_row; y < scan.page->h && lines < int(cap) / bpr; y++, lines++)
    std::memcpy(dst + size_t(lines) * size_t(bpr), scan.page->row(y), size_t(scan.page->row_bytes()));
  const int16_t lb = int16_t(bpr);
  // The next buffer continues from this row.
  scan.next_row += lines;
  std::memcpy(b->bytes + SN_BUF_LINES, &lines, 2);
  std::memcpy(b->bytes + SN_BUF_LINE_BYTES, &lb, 2);
  return 1;
}
int32_t sc_abort(void) {
  scan.aborted++;
  return 0;
}
// Filled by position, so the order must follow the members of KDL_SCANNER.
constexpr KDL_SCANNER scripted_scanner = {sc_config, sc_inq,   sc_addbuf, sc_delbuf,
                                          sc_error,  sc_start, sc_scanned, sc_abort};

TEST_F(AcqTest, ScannerPageArrivesThroughItsBuffers) {
  const Bitmap bm = bitmap_text(64, 100, 11);
  scan = ScriptedScanner{};
  scan.height = int16_t(bm.h);
  scan.width = int16_t(bm.w);
  scan.page = &bm;
  eng_scanner_set(&scripted_scanner);
  Params p = params_for(10, 10);  // the driver's sizes replace these
  p.source = 0;
  p.percent = 30;
  ASSERT_EQ(reset(p), 0);
  EXPECT_EQ(eng_acq.height, bm.h);
  EXPECT_EQ(eng_acq.width, bm.w);
  EXPECT_EQ(scan.registered, eng_acq.blocks);
  EXPECT_EQ(scan.started, 1);
  KDL_IOP iop;
  // The pixels come through the driver's buffers, so the record has its procedures but no byte
  // buffer behind it.
  SetIop(&iop, nullptr, IOP_KIND_BYTEBUF);
  int r = 1;
  // The limit of 20 calls ends the test if the page never completes.
  for (int calls = 0; calls < 20 && !(eng_status_get(1) & STATE_PAGE_IMAGE); calls++) {
    int32_t flags;
    r = D_LoadImage(&iop, &flags);
    ASSERT_GE(r, 0);
  }
  EXPECT_EQ(page_difference(bm), -1);
}

TEST_F(AcqTest, ScannerFailuresDeleteEveryBuffer) {
  // Failing while the buffers are registered.
  scan = ScriptedScanner{};
  scan.fail_after = 2;
  scan.error_answer = -3;
  eng_scanner_set(&scripted_scanner);
  Params p = params_for(10, 10);
  p.source = 0;
  p.percent = 1;
  // 1 % of 400 rows is rounded up to 32, which makes 13 blocks, so the third error check still
  // falls within registration.
  scan.height = 400;
  EXPECT_EQ(reset(p), -700);
  EXPECT_EQ(scan.deleted, scan.registered);
  EXPECT_EQ(eng_status_get(1) & STATE_ACQUISITION, 0);
  // Failing after the start.
  scan = ScriptedScanner{};
  scan.height = 64;      // two blocks at 1 %
  scan.fail_after = 2;  // registration passes, the start's check fails
  scan.error_answer = -2;
  EXPECT_EQ(reset(p), -700);
  EXPECT_EQ(scan.deleted, scan.registered);
  // A driver that reports no size.
  scan = ScriptedScanner{};
  scan.height = 0;
  EXPECT_EQ(reset(p), -700);
  // A page without a height is refused before any buffer is handed to the driver.
  EXPECT_EQ(scan.registered, 0);
  // No driver at all.
  eng_scanner_set(nullptr);
  EXPECT_EQ(reset(p), -700);
}

}  // namespace
