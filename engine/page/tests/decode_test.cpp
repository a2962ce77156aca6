// Raw, PackBits and PCX-style rows: libtiff's PackBits and a slow PCX
// encoder as oracles, the runs and pending states between blocks, the
// bounds of one call, refused kinds.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <vector>

#include "api/iop.h"
#include "core/bytebuf.h"
#include "core/host.h"
#include "decode_fixture.h"
#include "page/decode.h"

namespace {

std::vector<uint8_t> concat_rows(const Bitmap& bm) { return bm.bits; }

// PCX-style runs over the whole image (runs may cross rows): bytes are
// stored inverted; a run header has both top bits set.
std::vector<uint8_t> pcx_encode(const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < pixels.size()) {
    uint8_t v = pixels[i] ^ 0xFF;
    size_t n = 1;
    while (i + n < pixels.size() && (pixels[i + n] ^ 0xFF) == v && n < 63) n++;
    if (n > 1 || (v & 0xC0) == 0xC0) {
      out.push_back(static_cast<uint8_t>(0xC0 | n));
      out.push_back(v);
    } else {
      out.push_back(v);
    }
    i += n;
  }
  return out;
}

struct Kind {
  const char* name;
  int kind;
};

TEST(RowDecode, PackbitsFromLibtiffAndPcxMatchTheSourceInEveryBlockSize) {
  Bitmap bm = bitmap_text(77, 19, 4);
  std::vector<uint8_t> pack = tiff_encode(bm, COMPRESSION_PACKBITS).strips[0];
  std::vector<uint8_t> pcx = pcx_encode(concat_rows(bm));
  std::vector<uint8_t> raw = concat_rows(bm);
  struct { const char* name; int kind; const std::vector<uint8_t>* data; } cases[] = {
      {"packbits", 8, &pack}, {"pcx", 11, &pcx}, {"raw6", 6, &raw}, {"raw7", 7, &raw}};
  for (auto& c : cases) {
    for (size_t block = 1; block <= c.data->size() + 1; block++) {
      Page p(bm.w, bm.h);
      int32_t strip = -1;
      int r = feed(p, c.kind, bm.row_bytes(), &strip, *c.data, block);
      ASSERT_EQ(r, p.bpr * bm.h) << c.name << " block " << block;
      ASSERT_EQ(first_difference(p, bm), -1) << c.name << " block " << block;
      ASSERT_EQ(p.d.phase, PAGE_PHASE_DONE);
      ASSERT_EQ(p.d.carry, 0) << c.name;
      ASSERT_TRUE(p.reserve_clean());
    }
  }
}

TEST(RowDecode, RawRowSplitOverTwoBlocksAndPaddedWhite) {
  // 250 input bytes a row in a page of 252 bytes a row.
  std::vector<uint8_t> data(500);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 13 + 1);
  Page p(2000, 2, 252);
  int32_t strip = 2;
  std::vector<uint8_t> a(data.begin(), data.begin() + 100), b(data.begin() + 100, data.end());
  EXPECT_EQ(feed(p, 6, 250, &strip, a, 1 << 20), 100);
  EXPECT_EQ(p.d.rows, 0);
  EXPECT_EQ(p.d.end - p.d.row, 100);
  EXPECT_EQ(feed(p, 6, 250, &strip, b, 1 << 20), 504 - 100);
  ASSERT_EQ(p.d.rows, 2);
  for (int y = 0; y < 2; y++) {
    EXPECT_EQ(std::memcmp(p.row(y), &data[250 * y], 250), 0);
    EXPECT_EQ(p.row(y)[250], 0);
    EXPECT_EQ(p.row(y)[251], 0);
  }
  EXPECT_EQ(strip, 0);
  EXPECT_EQ(p.d.expected, 0);
}

TEST(RowDecode, RawRowsBitReversedWithTheFillOrder) {
  Bitmap bm = bitmap_text(45, 9, 6);
  Page p(bm.w, bm.h);
  int32_t strip = bm.h;
  ASSERT_GE(feed(p, 7, bm.row_bytes(), &strip, reversed(bm.bits), 5, 1), 0);
  EXPECT_EQ(first_difference(p, bm), -1);
}

TEST(RowDecode, RawInputDeeperThanOneBitIsRefused) {
  Page p(16, 2);
  p.d.depth = 8;
  int32_t strip = 2;
  EXPECT_EQ(feed(p, 6, 2, &strip, {1, 2, 3, 4}, 4), -510);
}

// One block through prep_image_decode, the descriptor as it stands.
int one_block(Page& p, int kind, int ib, int32_t* strip, std::vector<uint8_t> data) {
  return feed(p, kind, ib, strip, data, data.size() ? data.size() : 1);
}

TEST(PackBits, HeadersReplicateCopyAndSkip) {
  Page p(64, 1);  // 8 input bytes, 8 bytes a row
  int32_t strip = 1;
  // 0xFE 0xAA: AA three times; 0x80: nothing; 0x02: three literal bytes;
  // 0x01: two literal bytes.
  ASSERT_EQ(one_block(p, 8, 8, &strip, {0xFE, 0xAA, 0x80, 0x02, 1, 2, 3, 0x01, 4, 5}), 8);
  const uint8_t want[8] = {0xAA, 0xAA, 0xAA, 1, 2, 3, 4, 5};
  EXPECT_EQ(std::memcmp(p.row(0), want, 8), 0);
}

TEST(PackBits, LiteralRunCutAfterItsHeaderContinuesWhole) {
  Page p(1024, 1);  // 128 bytes a row
  int32_t strip = 1;
  EXPECT_EQ(one_block(p, 8, 128, &strip, {0x7F}), 0);
  EXPECT_EQ(p.d.carry, 128);  // all 128 bytes still owed
  std::vector<uint8_t> lit(128);
  for (int i = 0; i < 128; i++) lit[i] = static_cast<uint8_t>(255 - i);
  EXPECT_EQ(one_block(p, 8, 128, &strip, {lit.begin(), lit.begin() + 50}), 50);
  EXPECT_EQ(p.d.carry, 78);
  EXPECT_EQ(one_block(p, 8, 128, &strip, {lit.begin() + 50, lit.end()}), 78);
  EXPECT_EQ(std::memcmp(p.row(0), lit.data(), 128), 0);
  EXPECT_EQ(p.d.phase, PAGE_PHASE_DONE);
}

TEST(PackBits, ReplicateWaitsForItsValueByte) {
  Page p(32, 1);
  int32_t strip = 1;
  EXPECT_EQ(one_block(p, 8, 4, &strip, {0xFD}), 0);  // four of the next byte
  EXPECT_EQ(p.d.carry, -3);
  EXPECT_EQ(one_block(p, 8, 4, &strip, {0x5A}), 4);
  EXPECT_EQ(p.row(0)[0], 0x5A);
  EXPECT_EQ(p.row(0)[3], 0x5A);
}

TEST(PackBits, RunPastTheRowEndFailsAndWritesNothingBeyond) {
  for (std::vector<uint8_t> data : {std::vector<uint8_t>{0xFB, 0x11},            // six of 0x11
                                    std::vector<uint8_t>{0x05, 1, 2, 3, 4, 5, 6},  // six literal
                                    std::vector<uint8_t>{0x01, 1, 2, 0xFD, 9}}) {  // 2 + 4
    Page p(32, 2);  // 4 input bytes a row
    int32_t strip = 2;
    EXPECT_EQ(one_block(p, 8, 4, &strip, data), -510);
    EXPECT_EQ(p.row(1)[0], 0);
    EXPECT_TRUE(p.reserve_clean());
  }
}

TEST(Pcx, RunsSinglesAndInversion) {
  Page p(32, 1);  // 4 bytes a row
  int32_t strip = 1;
  // 0xC3 0x00: three bytes 0xFF; 0x7F: 0x80.
  ASSERT_EQ(one_block(p, 11, 4, &strip, {0xC3, 0x00, 0x7F}), 4);
  const uint8_t want[4] = {0xFF, 0xFF, 0xFF, 0x80};
  EXPECT_EQ(std::memcmp(p.row(0), want, 4), 0);
}

TEST(Pcx, RunCarriesIntoTheNextRowAndZeroCountWritesNothing) {
  Page p(32, 3);
  int32_t strip = 3;
  // Two single bytes, a zero-count run, then a run of 10: four bytes fill
  // row 0... wait for it: 2 singles + 2 of the run end row 0, 4 fill row 1,
  // the last 4 start row 2.
  ASSERT_EQ(one_block(p, 11, 4, &strip, {0x01, 0x02, 0xC0, 0x55, 0xCA, 0x0F, 0xC4, 0x3C}),
            12);
  const uint8_t r0[4] = {0xFE, 0xFD, 0xF0, 0xF0}, r1[4] = {0xF0, 0xF0, 0xF0, 0xF0},
                r2[4] = {0xF0, 0xF0, 0xF0, 0xF0};
  EXPECT_EQ(std::memcmp(p.row(0), r0, 4), 0);
  EXPECT_EQ(std::memcmp(p.row(1), r1, 4), 0);
  EXPECT_EQ(std::memcmp(p.row(2), r2, 4), 0);
}

TEST(Pcx, RunCutByTheStripIsKeptForTheNextCall) {
  Page p(32, 3);
  p.d.more = 1;
  int32_t strip = 1;  // one row in this strip
  EXPECT_EQ(one_block(p, 11, 4, &strip, {0xC6, 0x0F}), 4);  // six bytes, four fit
  EXPECT_NE(p.d.carry, 0);
  strip = 2;
  EXPECT_EQ(one_block(p, 11, 4, &strip, {0xC2, 0x00, 0x41}), 5);  // 2 carried, 2, then 1
  const uint8_t r1[4] = {0xF0, 0xF0, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(p.row(1), r1, 4), 0);
  EXPECT_EQ(p.row(2)[0], 0xBE);
  p.d.more = 0;
}

TEST(Pcx, HeaderWithoutItsValueWaits) {
  Page p(32, 1);
  int32_t strip = 1;
  EXPECT_EQ(one_block(p, 11, 4, &strip, {0xC4}), 0);
  EXPECT_NE(p.d.carry, 0);
  EXPECT_EQ(one_block(p, 11, 4, &strip, {0x00}), 4);
  EXPECT_EQ(p.row(0)[3], 0xFF);
  EXPECT_EQ(p.d.carry, 0);
}

TEST(Pcx, NoMemoryForThePendingRunFailsTheBlock) {
  Page p(32, 1);
  int32_t strip = 1;
  KDL_HOST_SCRIPT refuse{1, -1, 1};
  host_script_set(&refuse);
  int r = one_block(p, 11, 4, &strip, {0xC4});  // the value byte must wait
  host_script_set(nullptr);
  EXPECT_EQ(r, -510);
  EXPECT_EQ(p.d.carry, 0);
}

TEST(DecodeDiscard, UnfinishedPagesGiveTheirStateBack) {
  int live = host_script_counts()->live;
  Page pcx(32, 2);
  int32_t strip = 2;
  EXPECT_EQ(one_block(pcx, 11, 4, &strip, {0xC4}), 0);  // a pending run record
  EXPECT_NE(pcx.d.carry, 0);
  prep_image_discard(&pcx.d, 11);
  EXPECT_EQ(pcx.d.carry, 0);

  Bitmap bm = bitmap_text(100, 10, 1);
  Encoded e = tiff_encode(bm, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING);
  Page g3(bm.w, bm.h);
  strip = bm.h;
  std::vector<uint8_t> part(e.strips[0].begin(), e.strips[0].begin() + 20);
  EXPECT_GE(one_block(g3, 2, 13, &strip, part), 0);
  EXPECT_NE(g3.d.carry, 0);
  prep_image_discard(&g3.d, 2);
  EXPECT_EQ(g3.d.carry, 0);

  Page pack(32, 2);
  strip = 2;
  EXPECT_EQ(one_block(pack, 8, 4, &strip, {0x02, 1}), 1);  // two literal bytes owed
  EXPECT_EQ(pack.d.carry, 2);
  prep_image_discard(&pack.d, 8);
  EXPECT_EQ(pack.d.carry, 0);
  prep_image_discard(nullptr, 5);
  EXPECT_EQ(host_script_counts()->live, live);
}

// The page's first block fixes the decoder family and the input row width;
// a block that brings others is refused and the page goes on unharmed.
TEST(DecodeSwitch, AnotherInputRowWidthIsRefused) {
  Page p(64, 1);  // 8 bytes a row
  int32_t strip = 1;
  ASSERT_EQ(one_block(p, 11, 8, &strip, {1, 2, 3, 4, 5, 6}), 6);
  uint8_t* end = p.d.end;
  // Six bytes are open: a 4-byte input row would have -2 bytes left.
  EXPECT_EQ(one_block(p, 11, 4, &strip, {7}), -510);
  EXPECT_EQ(one_block(p, 11, 7, &strip, {7}), -510);
  EXPECT_EQ(p.d.end, end);
  EXPECT_TRUE(p.reserve_clean());
  ASSERT_EQ(one_block(p, 11, 8, &strip, {7, 8}), 2);
  EXPECT_EQ(p.d.phase, PAGE_PHASE_DONE);
  const uint8_t want[8] = {0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8, 0xF7};
  EXPECT_EQ(std::memcmp(p.row(0), want, 8), 0);
  // Raw and PackBits rows alike.
  for (int kind : {6, 8}) {
    Page q(64, 1);
    strip = 1;
    const std::vector<uint8_t> head = kind == 6 ? std::vector<uint8_t>{1, 2, 3}
                                                : std::vector<uint8_t>{0x02, 1, 2, 3};
    ASSERT_EQ(one_block(q, kind, 8, &strip, head), 3) << kind;
    EXPECT_EQ(one_block(q, kind, 2, &strip, {0x00, 9}), -510) << kind;
    EXPECT_EQ(q.d.end - q.row(0), 3) << kind;
  }
}

TEST(DecodeSwitch, AnotherFamilyIsRefusedAndTheStateStaysTheFirstKinds) {
  const int live = host_script_counts()->live;
  Bitmap bm = bitmap_text(100, 12, 3);
  Encoded e = tiff_encode(bm, COMPRESSION_CCITTFAX4);
  const std::vector<uint8_t> all = e.joined();
  ASSERT_GT(all.size(), 20u);
  const std::vector<uint8_t> head(all.begin(), all.begin() + 20), rest(all.begin() + 20, all.end());
  Page g(bm.w, bm.h);
  int32_t strip = bm.h;
  ASSERT_GE(one_block(g, 5, 13, &strip, head), 0);
  const intptr_t state = g.d.carry;
  ASSERT_NE(state, 0);
  uint8_t* end = g.d.end;
  // A PCX run would be read from the CCITT state, raw rows and PackBits
  // would take it for their own.
  for (int kind : {11, 6, 8}) {
    EXPECT_EQ(one_block(g, kind, 13, &strip, {0xC4, 0x00}), -510) << kind;
    EXPECT_EQ(g.d.carry, state) << kind;
    EXPECT_EQ(g.d.end, end) << kind;
  }
  ASSERT_GE(one_block(g, 5, 13, &strip, rest), 0);
  EXPECT_EQ(g.d.phase, PAGE_PHASE_DONE);
  EXPECT_EQ(first_difference(g, bm), -1);
  EXPECT_EQ(host_script_counts()->live, live);

  // Discarding frees the state as the page's own, whatever kind is named.
  Page g2(bm.w, bm.h);
  strip = bm.h;
  ASSERT_GE(one_block(g2, 5, 13, &strip, head), 0);
  ASSERT_NE(g2.d.carry, 0);
  prep_image_discard(&g2.d, 11);
  EXPECT_EQ(g2.d.carry, 0);
  Page pcx(32, 2);
  strip = 2;
  ASSERT_EQ(one_block(pcx, 11, 4, &strip, {0xC4}), 0);
  ASSERT_NE(pcx.d.carry, 0);
  EXPECT_EQ(one_block(pcx, 5, 4, &strip, {0x00}), -510);
  prep_image_discard(&pcx.d, 5);
  EXPECT_EQ(pcx.d.carry, 0);
  EXPECT_EQ(host_script_counts()->live, live);
}

TEST(DecodeBounds, NothingBeyondTheBytesThePageExpects) {
  // Far more data than the page holds, for every kind.
  std::vector<uint8_t> lots(5000, 0x11);
  for (int kind : {6, 8, 11}) {
    Page p(32, 4);
    int32_t strip = -1;
    int r = one_block(p, kind, 4, &strip, lots);
    EXPECT_TRUE(r == 16 || r == -510) << kind;
    EXPECT_LE(p.d.rows, 4);
    EXPECT_TRUE(p.reserve_clean()) << kind;
  }
}

TEST(DecodeBounds, OddExpectedCountEndsTheLastRowShortOfTheBound) {
  Page p(32, 2);
  p.d.expected = 6;  // a row and a half
  int32_t strip = -1;
  EXPECT_EQ(one_block(p, 8, 4, &strip, {0x03, 1, 2, 3, 4, 0x03, 5, 6, 7, 8}), -510);
  EXPECT_TRUE(p.reserve_clean());
  EXPECT_EQ(p.row(1)[2], 0);
}

TEST(DecodeKinds, RefusedKindsAndBadInputWidths) {
  struct { int kind, ib; } cases[] = {{9, 4}, {10, 4}, {12, 4}, {0, 4}, {-1, 4}, {255, 4},
                                      {6, 0}, {8, 5}, {11, -2}};
  for (auto c : cases) {
    Page p(32, 2);
    int32_t strip = 2;
    EXPECT_EQ(one_block(p, c.kind, c.ib, &strip, {1, 2, 3, 4}), -510) << c.kind << "/" << c.ib;
    EXPECT_EQ(p.d.rows, 0);
  }
  Page p(32, 2);
  int32_t strip = 2;
  EXPECT_EQ(prep_image_decode(&p.d, 6, 4, &strip, nullptr, 0), -510);
  KDL_IOP empty{};
  EXPECT_EQ(prep_image_decode(&p.d, 6, 4, &strip, &empty, 0), -510);
}

}  // namespace
