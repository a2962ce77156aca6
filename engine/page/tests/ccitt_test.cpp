// CCITT decoding: pixel-exact against libtiff's encodings of the same
// bitmap, fed in blocks of every size, bit-reversed, strip by strip;
// repair of damaged rows; streams built to trip the decoder's guards.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "api/iop.h"
#include "core/bytebuf.h"
#include "core/host.h"
#include "decode_fixture.h"
#include "page/ccitt.h"
#include "page/decode.h"

namespace {

struct Coding {
  const char* name;
  int compression;
  int g3opts;
  int kind;
};

const Coding codings[] = {
    {"mh", COMPRESSION_CCITTRLE, 0, 1},
    {"g3_1d", COMPRESSION_CCITTFAX3, 0, 3},
    {"g3_1d_kind4", COMPRESSION_CCITTFAX3, 0, 4},
    {"g3_1d_fill", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, 3},
    {"g3_2d", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, 2},
    {"g3_2d_fill", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, 2},
    {"g4", COMPRESSION_CCITTFAX4, 0, 5},
};

std::string label(const Coding& c, int w, int h) {
  return std::string(c.name) + " " + std::to_string(w) + "x" + std::to_string(h);
}

TEST(CcittDecode, MatchesTheSourceOfEveryLibtiffCoding) {
  const int sizes[][2] = {{1, 3}, {7, 5}, {8, 9}, {33, 17}, {200, 64}, {1728, 120}, {2481, 40}};
  for (const Coding& c : codings) {
    for (auto [w, h] : sizes) {
      Bitmap bm = bitmap_text(w, h, static_cast<uint32_t>(w * 31 + h));
      Encoded e = tiff_encode(bm, c.compression, c.g3opts);
      ASSERT_EQ(e.strips.size(), 1u);
      Page p(w, h);
      int r = decode_strips(p, c.kind, e, 1 << 30);
      ASSERT_EQ(r, p.bpr * h) << label(c, w, h);
      EXPECT_EQ(first_difference(p, bm), -1) << label(c, w, h);
      EXPECT_EQ(p.d.phase, PAGE_PHASE_DONE) << label(c, w, h);
      EXPECT_EQ(p.d.carry, 0) << label(c, w, h);
      EXPECT_TRUE(p.reserve_clean()) << label(c, w, h);
    }
  }
}

// Random pixels of several densities, and pages whose rows repeat the row
// above for hundreds of changes (vertical stripes, a checkerboard of
// 64-pixel squares, solid bands ending on and off word bounds): every
// coding of each, widths on and off 64-pixel words.
TEST(CcittDecode, RandomAndStripedPagesMatchTheirSource) {
  std::mt19937 rng(64);
  const int widths[] = {1, 63, 64, 65, 129, 2481};
  for (int w : widths) {
    std::vector<std::pair<std::string, Bitmap>> pages;
    for (unsigned density : {2u, 50u, 97u}) {
      Bitmap bm = bitmap_blank(w, 30);
      for (int y = 0; y < bm.h; y++)
        for (int x = 0; x < w; x++)
          if (rng() % 100 < density) bm.set(x, y);
      pages.emplace_back("random " + std::to_string(density) + "%", bm);
    }
    Bitmap stripes = bitmap_blank(w, 40);
    for (int y = 0; y < stripes.h; y++)
      for (int x = y / 10; x < w; x += 2 + y / 10) stripes.set(x, y);
    pages.emplace_back("stripes", stripes);
    Bitmap squares = bitmap_blank(w, 130);
    for (int y = 0; y < squares.h; y++)
      for (int x = 0; x < w; x++)
        if ((x / 64 + y / 64) & 1) squares.set(x, y);
    pages.emplace_back("squares", squares);
    Bitmap bands = bitmap_blank(w, 12);
    for (int y = 0; y < bands.h; y++)
      for (int x = 0; x < w - y % 4; x++)
        if (x >= 3 * (y / 4)) bands.set(x, y);
    pages.emplace_back("bands", bands);
    for (const auto& [name, bm] : pages)
      for (const Coding& c : codings) {
        Encoded e = tiff_encode(bm, c.compression, c.g3opts);
        Page p(bm.w, bm.h);
        ASSERT_EQ(decode_strips(p, c.kind, e, 1 << 30), p.bpr * bm.h) << name << " " << label(c, w, bm.h);
        EXPECT_EQ(first_difference(p, bm), -1) << name << " " << label(c, w, bm.h);
        EXPECT_TRUE(p.reserve_clean()) << name << " " << label(c, w, bm.h);
      }
  }
}

// Rows whose runs use every terminating and make-up code of both colours.
Bitmap run_ladder() {
  const int w = 2600;
  Bitmap bm = bitmap_blank(w, 44);
  auto black = [&](int y, int x0, int n) {
    for (int x = x0; x < x0 + n && x < w; x++) bm.set(x, y);
  };
  for (int y = 0; y <= 40; y++) black(y, 64 * y + 3, 64 * (40 - y) + 5);  // make-ups 64..2560
  for (int k = 1, x = 0; k <= 40; x += 2 * k, k++) black(41, x + k, k);   // runs 1..40
  for (int k = 41, x = 0; k <= 63; x += 2 * k, k++) black(42, x + k, k);  // runs 41..63
  black(43, 0, 5);  // a row that starts black: white run 0
  return bm;
}

TEST(CcittDecode, EveryRunLengthCodeOfBothColours) {
  Bitmap bm = run_ladder();
  for (const Coding& c : codings) {
    Encoded e = tiff_encode(bm, c.compression, c.g3opts);
    Page p(bm.w, bm.h);
    ASSERT_GE(decode_strips(p, c.kind, e, 333), 0) << c.name;
    EXPECT_EQ(first_difference(p, bm), -1) << c.name;
  }
}

TEST(CcittDecode, BlankAndSolidPages) {
  for (const Coding& c : codings) {
    for (int solid = 0; solid < 2; solid++) {
      Bitmap bm = bitmap_blank(100, 6);
      if (solid) std::memset(bm.bits.data(), 0xFF, bm.bits.size());
      for (int y = 0; y < bm.h && solid; y++) bm.row(y)[bm.row_bytes() - 1] &= 0xF0;
      Encoded e = tiff_encode(bm, c.compression, c.g3opts);
      Page p(bm.w, bm.h);
      ASSERT_GE(decode_strips(p, c.kind, e, 1 << 30), 0) << c.name;
      EXPECT_EQ(first_difference(p, bm), -1) << c.name << " solid " << solid;
    }
  }
}

TEST(CcittDecode, EveryBlockSizeDecodesAsOneBlock) {
  Bitmap bm = bitmap_text(61, 23, 7);
  for (const Coding& c : codings) {
    Encoded e = tiff_encode(bm, c.compression, c.g3opts);
    size_t len = e.strips[0].size();
    for (size_t block = 1; block <= len + 1; block++) {
      Page p(bm.w, bm.h);
      ASSERT_GE(decode_strips(p, c.kind, e, block), 0) << c.name << " block " << block;
      ASSERT_EQ(first_difference(p, bm), -1) << c.name << " block " << block;
    }
  }
}

TEST(CcittDecode, LargePageInSmallAndOddBlocks) {
  Bitmap bm = bitmap_text(1728, 150, 99);
  for (const Coding& c : codings) {
    Encoded e = tiff_encode(bm, c.compression, c.g3opts);
    for (size_t block : {1, 3, 17, 4096, 4099}) {
      Page p(bm.w, bm.h);
      ASSERT_GE(decode_strips(p, c.kind, e, block), 0) << c.name << " block " << block;
      EXPECT_EQ(first_difference(p, bm), -1) << c.name << " block " << block;
    }
  }
}

TEST(CcittDecode, ReversedFillOrderDecodesTheSame) {
  Bitmap bm = bitmap_text(300, 40, 3);
  for (const Coding& c : codings) {
    // libtiff writing the low bit first, and our own reversal of its normal form.
    Encoded lsb = tiff_encode(bm, c.compression, c.g3opts, FILLORDER_LSB2MSB);
    Page p(bm.w, bm.h);
    ASSERT_GE(decode_strips(p, c.kind, lsb, 1000, 1), 0) << c.name;
    EXPECT_EQ(first_difference(p, bm), -1) << c.name;

    Encoded msb = tiff_encode(bm, c.compression, c.g3opts);
    Page q(bm.w, bm.h);
    int32_t strip = bm.h;
    ASSERT_GE(feed(q, c.kind, 0, &strip, reversed(msb.strips[0]), 13, 1), 0) << c.name;
    EXPECT_EQ(first_difference(q, bm), -1) << c.name;
  }
}

TEST(CcittDecode, StripsAreCodedOnTheirOwn) {
  Bitmap bm = bitmap_text(500, 53, 11);
  for (const Coding& c : codings) {
    Encoded e = tiff_encode(bm, c.compression, c.g3opts, FILLORDER_MSB2LSB, 8);
    ASSERT_EQ(e.strips.size(), 7u);
    for (size_t block : {5, 100000}) {
      Page p(bm.w, bm.h);
      ASSERT_GE(decode_strips(p, c.kind, e, block), 0) << c.name;
      EXPECT_EQ(first_difference(p, bm), -1) << c.name << " block " << block;
    }
  }
}

TEST(CcittDecode, NarrowInputRowsArePaddedWhite) {
  Bitmap bm = bitmap_text(90, 12, 5);
  Encoded e = tiff_encode(bm, COMPRESSION_CCITTFAX4);
  Page p(bm.w, bm.h, 64);  // 64 bytes a row for a 12-byte input row
  ASSERT_EQ(decode_strips(p, 5, e, 1 << 20), 64 * 12);
  EXPECT_EQ(first_difference(p, bm), -1);
}

TEST(CcittDecode, RowsStopAtTheStripCountAndThePage) {
  Bitmap bm = bitmap_text(64, 20, 2);
  Encoded e = tiff_encode(bm, COMPRESSION_CCITTFAX4);
  Page p(bm.w, bm.h);
  p.d.more = 1;  // more rows follow: the decoder stays open
  int32_t strip = 5;
  int r = feed(p, 5, 8, &strip, e.strips[0], 1 << 20);
  EXPECT_EQ(r, 5 * p.bpr);
  EXPECT_EQ(p.d.rows, 5);
  EXPECT_EQ(strip, 0);
  EXPECT_NE(p.d.carry, 0);
  EXPECT_EQ(p.d.phase, PAGE_PHASE_CALLED);
  ccitt_close(&p.d);
  EXPECT_EQ(p.d.carry, 0);
}

// ---- damage ----

// Byte offsets just past each byte-aligned end of line (g3 with fill bits).
std::vector<size_t> row_starts(const std::vector<uint8_t>& s) {
  std::vector<size_t> at;
  for (size_t i = 1; i + 1 < s.size(); i++)
    if (s[i] == 0x01 && (s[i - 1] & 0x0F) == 0) at.push_back(i + 1);
  return at;
}

// Replaces the first code words of a row with eight zeros and a one, an
// invalid code; kind 2 keeps the row's tag bit.
void damage_row(std::vector<uint8_t>& s, size_t start, bool keep_tag) {
  uint8_t tag = keep_tag ? s[start] & 0x80 : 0;
  if (keep_tag) {
    s[start] = tag;          // tag, then seven zeros
    s[start + 1] = 0x7F;     // one zero and a 1: eight zeros, then ones
  } else {
    s[start] = 0x00;
    s[start + 1] = 0xFF;
  }
}

Bitmap varied_rows(int w, int h) {
  Bitmap bm = bitmap_text(w, h, 21);
  // Every row different from the one above, so a repair is visible.
  for (int y = 0; y < h; y++) bm.set((y * 7) % w, y);
  return bm;
}

TEST(CcittRepair, DamagedOneDimensionalRowBecomesTheRowAbove) {
  Bitmap bm = varied_rows(120, 30);
  Encoded e = tiff_encode(bm, COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS);
  std::vector<uint8_t> s = e.strips[0];
  auto starts = row_starts(s);
  ASSERT_GE(starts.size(), 30u);
  for (int bad : {0, 9, 29}) {
    std::vector<uint8_t> d = s;
    damage_row(d, starts[bad], false);
    for (size_t block : {1, 1 << 20}) {
      Page p(bm.w, bm.h);
      int32_t strip = bm.h;
      ASSERT_GE(feed(p, 3, 15, &strip, d, block), 0) << bad;
      ASSERT_EQ(p.d.rows, bm.h);
      Bitmap want = bm;
      if (bad == 0)
        std::memset(want.row(0), 0, static_cast<size_t>(want.row_bytes()));
      else
        std::memcpy(want.row(bad), bm.row(bad - 1), static_cast<size_t>(want.row_bytes()));
      EXPECT_EQ(first_difference(p, want), -1) << "bad row " << bad << " block " << block;
    }
  }
}

TEST(CcittRepair, TwoDimensionalPageResumesAtTheNextOneDimensionalRow) {
  Bitmap bm = varied_rows(150, 24);
  Encoded e = tiff_encode(bm, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS);
  std::vector<uint8_t> s = e.strips[0];
  auto starts = row_starts(s);
  ASSERT_GE(starts.size(), 24u);
  std::vector<int> tags;
  for (int y = 0; y < 24; y++) tags.push_back(s[starts[y]] >> 7);
  // A two-dimensional row with a one-dimensional row some rows below.
  int bad = -1;
  for (int y = 1; y < 20 && bad < 0; y++)
    if (!tags[y] && starts[y + 1] > starts[y] + 3) bad = y;
  ASSERT_GT(bad, 0);
  int next_1d = bad + 1;
  while (next_1d < 24 && !tags[next_1d]) next_1d++;
  std::vector<uint8_t> d = s;
  damage_row(d, starts[bad], true);
  Page p(bm.w, bm.h);
  int32_t strip = bm.h;
  ASSERT_GE(feed(p, 2, 19, &strip, d, 7), 0);
  ASSERT_EQ(p.d.rows, bm.h);
  Bitmap want = bm;
  for (int y = bad; y < next_1d; y++)
    std::memcpy(want.row(y), bm.row(bad - 1), static_cast<size_t>(want.row_bytes()));
  EXPECT_EQ(first_difference(p, want), -1) << "bad " << bad << " next 1-D " << next_1d;
}

TEST(CcittRepair, MoreBadRowsThanHalfThePageFail) {
  Bitmap bm = varied_rows(120, 10);
  Encoded e = tiff_encode(bm, COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS);
  auto starts = row_starts(e.strips[0]);
  for (int damaged : {5, 6}) {
    std::vector<uint8_t> d = e.strips[0];
    for (int y = 0; y < damaged; y++) damage_row(d, starts[2 * y < 10 ? 2 * y : y], false);
    Page p(bm.w, bm.h);
    int32_t strip = bm.h;
    int r = feed(p, 3, 15, &strip, d, 1 << 20);
    if (damaged <= 5)
      EXPECT_GE(r, 0);
    else
      EXPECT_EQ(r, -510);
    EXPECT_TRUE(p.reserve_clean());
  }
}

TEST(CcittRepair, KindsOneAndFiveFailOnABadRow) {
  Bitmap bm = varied_rows(120, 10);
  for (auto [compression, kind] : {std::pair{COMPRESSION_CCITTFAX4, 5},
                                   std::pair{COMPRESSION_CCITTRLE, 1}}) {
    Encoded e = tiff_encode(bm, compression);
    std::vector<uint8_t> d = e.strips[0];
    d[d.size() / 2] = 0x00;
    d[d.size() / 2 + 1] = 0x00;  // sixteen zeros: no code, and no end of line for 5
    Page p(bm.w, bm.h);
    int32_t strip = bm.h;
    EXPECT_EQ(feed(p, kind, 15, &strip, d, 1 << 20), -510) << kind;
    EXPECT_EQ(p.d.carry, 0) << kind;  // the decoder was closed
    EXPECT_TRUE(p.reserve_clean());
  }
}

// ---- hostile streams ----

// Bits written first bit first.
struct BitWriter {
  std::vector<uint8_t> out;
  int used = 8;
  void put(const char* bits) {
    for (; *bits; bits++) {
      if (used == 8) {
        out.push_back(0);
        used = 0;
      }
      if (*bits == '1') out.back() |= static_cast<uint8_t>(0x80 >> used);
      used++;
    }
  }
  void repeat(const char* bits, int n) {
    for (int i = 0; i < n; i++) put(bits);
  }
};

constexpr const char* kEol = "000000000001";

TEST(CcittHostile, ZeroLengthRunsCannotOverrunTheLine) {
  // Horizontal mode with white 0 and black 0, again and again: elements
  // without progress.
  BitWriter t6;
  t6.repeat("001" "00110101" "0000110111", 400);
  Page p(16, 4);
  int32_t strip = 4;
  EXPECT_EQ(feed(p, 5, 2, &strip, t6.out, 1 << 20), -510);
  EXPECT_TRUE(p.reserve_clean());

  BitWriter t4;
  t4.put(kEol);
  t4.repeat("00110101" "0000110111", 400);  // one-dimensional zero runs
  t4.put(kEol);
  t4.put("0111" "11" "1011" "10");  // white 2, black 2, white 4... not the width
  for (size_t block : {1, 9, 1 << 20}) {
    Page q(16, 4);
    int32_t s = 4;
    EXPECT_GE(feed(q, 3, 2, &s, t4.out, block), 0);
    EXPECT_LE(q.d.rows, 4);
    EXPECT_TRUE(q.reserve_clean());
  }
}

TEST(CcittHostile, PassCodesPastTheRowEndStayInTheRow) {
  // Against a white reference line b2 is the row end: each pass ends a
  // white row; many passes make many rows, never more than the page.
  BitWriter t6;
  t6.repeat("0001", 300);
  Page p(16, 8);
  int32_t strip = 8;
  EXPECT_GE(feed(p, 5, 2, &strip, t6.out, 1 << 20), 0);
  EXPECT_EQ(p.d.rows, 8);
  for (int y = 0; y < 8; y++) EXPECT_EQ(p.row(y)[0] | p.row(y)[1], 0);
  EXPECT_TRUE(p.reserve_clean());

  // After a row with black the passes walk the reference line's elements.
  BitWriter t6b;
  t6b.put("001" "0111" "11");  // horizontal: white 2, black 2
  t6b.put("1");                // V0 to the row end
  t6b.repeat("0001", 500);
  Page q(16, 8);
  int32_t s = 8;
  ASSERT_GE(feed(q, 5, 2, &s, t6b.out, 1 << 20), 0);
  ASSERT_EQ(q.d.rows, 8);
  EXPECT_EQ(q.row(0)[0], 0x30);
  for (int y = 1; y < 8; y++) EXPECT_EQ(q.row(y)[0] | q.row(y)[1], 0) << y;
  EXPECT_TRUE(q.reserve_clean());
}

TEST(CcittHostile, EndlessFillNeverLoopsAndNeverWritesPastThePage) {
  std::vector<uint8_t> zeros(20000, 0);
  for (int kind : {1, 2, 3, 5}) {
    for (size_t block : {1, 7, 4096, 1 << 20}) {
      Page p(16, 3);
      int32_t strip = 3;
      int r = feed(p, kind, 2, &strip, zeros, block);
      EXPECT_TRUE(r >= 0 || r == -510) << kind;
      EXPECT_LE(p.d.rows, 3);
      // Nothing more comes: further empty blocks change nothing.
      int rows = p.d.rows;
      if (r >= 0) {
        for (int i = 0; i < 3; i++) EXPECT_EQ(feed(p, kind, 2, &strip, {}, 1), 0);
        EXPECT_EQ(p.d.rows, rows);
      }
      EXPECT_TRUE(p.reserve_clean());
    }
  }
}

TEST(CcittHostile, RowLongerThanTheRingIsRepairedAndDecodingGoesOn) {
  // Width 16: the ring holds a few dozen bytes. One row carries thousands
  // of fill bits in its middle; the next row is sound.
  BitWriter t4;
  t4.put(kEol);
  t4.put("1111" "11" "1011" "10");    // white 7, black 2, white 4, black 3 = 16
  t4.put(kEol);
  t4.put("1000");                     // white 3, then fill for ever
  for (int i = 0; i < 4000; i++) t4.put("0");
  t4.put("1");                        // an end of line at last
  t4.put("0111" "0000100" "0111" "10");  // white 2, black 10, white 2, black 3: too long
  t4.put(kEol);
  t4.put("1111" "11" "1011" "10");
  for (size_t block : {1, 5, 1 << 20}) {
    Page p(16, 4);
    int32_t strip = 4;
    int r = feed(p, 3, 2, &strip, t4.out, block);
    ASSERT_GE(r, 0) << block;
    ASSERT_EQ(p.d.rows, 4) << block;
    // Row 0: white 7, black 2 (pixels 7-8), white 4, black 3 (pixels 13-15).
    EXPECT_EQ(p.row(0)[0], 0x01);
    EXPECT_EQ(p.row(0)[1], 0x87);
    // Rows 1 and 2 are repairs of row 0; row 3 decodes like row 0.
    for (int y = 1; y < 4; y++) {
      EXPECT_EQ(p.row(y)[0], 0x01) << y << " block " << block;
      EXPECT_EQ(p.row(y)[1], 0x87) << y << " block " << block;
    }
    EXPECT_TRUE(p.reserve_clean());
  }
}

TEST(CcittHostile, TruncatedStreamKeepsItsWholeRowsAndStops) {
  Bitmap bm = bitmap_text(400, 60, 8);
  for (const Coding& c : codings) {
    Encoded e = tiff_encode(bm, c.compression, c.g3opts);
    std::vector<uint8_t> half(e.strips[0].begin(), e.strips[0].begin() + e.strips[0].size() / 2);
    Page p(bm.w, bm.h);
    int32_t strip = bm.h;
    int r = feed(p, c.kind, 50, &strip, half, 97);
    ASSERT_GE(r, 0) << c.name;
    EXPECT_GT(p.d.rows, 0) << c.name;
    EXPECT_LT(p.d.rows, bm.h) << c.name;
    for (int y = 0; y < p.d.rows; y++)
      ASSERT_EQ(std::memcmp(p.row(y), bm.row(y), 50), 0) << c.name << " row " << y;
    int rows = p.d.rows;
    EXPECT_EQ(feed(p, c.kind, 50, &strip, {}, 1), 0);
    EXPECT_EQ(p.d.rows, rows);
    ccitt_close(&p.d);
  }
}

TEST(CcittHostile, ExtensionCodeInT6Fails) {
  BitWriter t6;
  t6.put("1");           // V0: a white row
  t6.put("0000001111");  // extension code
  Page p(16, 2);
  int32_t strip = 2;
  EXPECT_EQ(feed(p, 5, 2, &strip, t6.out, 1 << 20), -510);
  EXPECT_EQ(p.d.rows, 1);
}

TEST(CcittHostile, EndOfLineBeforeEveryRowIsSkippedForKindThreeNotInsideForKindOne) {
  BitWriter s;
  s.put(kEol);
  s.put(kEol);
  s.put("1111" "11" "1011" "10");  // 16 pixels
  s.put(kEol);
  s.put("101010");                  // white 16
  Page p(16, 2);
  int32_t strip = 2;
  ASSERT_GE(feed(p, 3, 2, &strip, s.out, 1 << 20), 0);
  ASSERT_EQ(p.d.rows, 2);
  EXPECT_EQ(p.row(0)[0], 0x01);
  EXPECT_EQ(p.row(0)[1], 0x87);
  EXPECT_EQ(p.row(1)[0] | p.row(1)[1], 0);

  // Kind 1: an end of line inside a row is an error.
  BitWriter m;
  m.put("1111" "11");  // white 7, black 2: the row goes on
  m.put(kEol);
  Page q(16, 1);
  int32_t s1 = 1;
  EXPECT_EQ(feed(q, 1, 2, &s1, m.out, 1 << 20), -510);
}

TEST(CcittDecode, TwoDimensionalFirstRowUsesAWhiteReference) {
  BitWriter s;
  s.put(kEol);
  s.put("0");                  // tagged two-dimensional
  s.put("001" "0111" "11");    // horizontal: white 2, black 2
  s.put("1");                  // V0: b1 of the white reference is the row end
  s.put(kEol);
  s.put("0");
  s.put("1" "1" "1");          // V0 three times: the row above again
  Page p(16, 2);
  int32_t strip = 2;
  ASSERT_GE(feed(p, 2, 2, &strip, s.out, 1 << 20), 0);
  ASSERT_EQ(p.d.rows, 2);
  for (int y = 0; y < 2; y++) {
    EXPECT_EQ(p.row(y)[0], 0x30) << y;
    EXPECT_EQ(p.row(y)[1], 0x00) << y;
  }
}

TEST(CcittDecode, InputThroughAHostStream) {
  Bitmap bm = bitmap_text(230, 31, 17);
  Encoded e = tiff_encode(bm, COMPRESSION_CCITTFAX4);
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fwrite(e.strips[0].data(), 1, e.strips[0].size(), f);
  std::rewind(f);
  KDL_IOP iop;
  SetIop(&iop, f, IOP_KIND_STREAM);
  Page p(bm.w, bm.h);
  int32_t strip = bm.h;
  EXPECT_EQ(prep_image_decode(&p.d, 5, 29, &strip, &iop, 0), p.bpr * bm.h);
  EXPECT_EQ(first_difference(p, bm), -1);
  std::fclose(f);
}

TEST(CcittMemory, NoMemoryFailsTheBlockAndKeepsNothing) {
  Bitmap bm = bitmap_text(300, 20, 23);
  Encoded e = tiff_encode(bm, COMPRESSION_CCITTFAX4);
  int live = host_script_counts()->live;
  KDL_HOST_SCRIPT refuse{1, -1, 1};
  host_script_set(&refuse);
  Page p(bm.w, bm.h);
  int32_t strip = bm.h;
  int r = feed(p, 5, 38, &strip, e.strips[0], 1 << 20);
  host_script_set(nullptr);
  EXPECT_EQ(r, -510);
  EXPECT_EQ(p.d.carry, 0);
  EXPECT_EQ(p.d.rows, 0);
  EXPECT_LE(host_script_counts()->live, live);
  // With memory back the same page decodes.
  Page q(bm.w, bm.h);
  strip = bm.h;
  EXPECT_GE(feed(q, 5, 38, &strip, e.strips[0], 1 << 20), 0);
  EXPECT_EQ(first_difference(q, bm), -1);
}

TEST(CcittOpen, RefusedGeometryFailsTheBlock) {
  std::vector<uint8_t> data(8, 0xFF);
  struct { int kind, width, bpr; } cases[] = {
      {9, 16, 4}, {10, 16, 4}, {12, 16, 4}, {0, 16, 4}, {-3, 16, 4},
      {5, 0, 4}, {5, 40, 4}, {2, 70000, 8752},
  };
  for (auto c : cases) {
    Page p(16, 2, 4);
    p.d.width = c.width;
    p.d.bpr = c.bpr;
    p.d.expected = 2 * c.bpr;
    int32_t strip = 2;
    EXPECT_EQ(feed(p, c.kind, 2, &strip, data, 8), -510) << c.kind << " " << c.width;
  }
}

}  // namespace
