// PBM reader and writer tests: a table of good and bad files, a round
// trip through the writer, and cuts of a good file at every byte.
#include "pbm.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs demo_pbm_parse, demo_pbm_read and demo_pbm_write over small images and compares status,
// size and packed rows. Expected rows are built by hand or by a pixel rule: each row starts on a
// new byte, its leftmost pixel sits in the high bit, and unused low bits are zero. Failed calls
// must leave rows null, so only successful images go to demo_pbm_free.
std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// The size and rows are compared only when result is DEMO_PBM_OK; failing entries carry zeros
// there as filler.
struct pbm_case {
  const char* name;
  std::string file;
  int result;
  int width, height;
  std::vector<uint8_t> rows;  // expected packed rows on success
};

TEST(PbmRead, TableOfFiles) {
  // Row 101 packs to 1010 0000 = 0xA0 and row 010 to 0100 0000 = 0x40, five pad bits each.
  const std::string p4_3x2 = std::string("P4\n3 2\n") + char(0xA0) + char(0x40);
  // Set pad bits must be masked: 0xFF keeps its top three bits as 0xE0, and 0x5F becomes 0x40. At
  // width 32767 a row takes (32767 + 7) / 8 = 4096 bytes.
  const std::vector<pbm_case> cases = {
      {"plain", "P1\n3 2\n1 0 1\n0 1 0\n", DEMO_PBM_OK, 3, 2, {0xA0, 0x40}},
      {"plain without spaces", "P1 3 2 101010", DEMO_PBM_OK, 3, 2, {0xA0, 0x40}},
      {"plain with comments", "P1\n# made by hand\n3 # width\n2\n101\n010", DEMO_PBM_OK, 3, 2,
       {0xA0, 0x40}},
      {"binary", p4_3x2, DEMO_PBM_OK, 3, 2, {0xA0, 0x40}},
      {"binary pad bits cleared", std::string("P4 3 2 ") + char(0xFF) + char(0x5F), DEMO_PBM_OK, 3,
       2, {0xE0, 0x40}},
      {"binary 9 wide", std::string("P4\n9 1\n") + char(0x81) + char(0x80), DEMO_PBM_OK, 9, 1,
       {0x81, 0x80}},
      {"binary with trailing bytes", p4_3x2 + "xyz", DEMO_PBM_OK, 3, 2, {0xA0, 0x40}},
      {"largest side", "P1 32767 1 " + std::string(32767, '0'), DEMO_PBM_OK, 32767, 1,
       std::vector<uint8_t>(4096, 0)},
      {"empty", "", DEMO_PBM_E_MAGIC, 0, 0, {}},
      {"grey file", "P5\n3 2\n255\n", DEMO_PBM_E_MAGIC, 0, 0, {}},
      {"magic glued", "P41 1\n", DEMO_PBM_E_MAGIC, 0, 0, {}},
      {"no height", "P4\n3\n", DEMO_PBM_E_HEADER, 0, 0, {}},
      {"letters", "P1 a b", DEMO_PBM_E_HEADER, 0, 0, {}},
      {"negative", "P1 -3 2 ", DEMO_PBM_E_HEADER, 0, 0, {}},
      {"number glued", "P1 3x 2 ", DEMO_PBM_E_HEADER, 0, 0, {}},
      {"binary no separator", "P4 1 1", DEMO_PBM_E_SHORT, 0, 0, {}},
      {"zero width", "P4 0 5\n", DEMO_PBM_E_SIZE, 0, 0, {}},
      {"zero height", "P1 5 0\n", DEMO_PBM_E_SIZE, 0, 0, {}},
      {"side above 32767", "P4 32768 1\n", DEMO_PBM_E_SIZE, 0, 0, {}},
      {"huge side", "P4 99999999999999999999 1\n", DEMO_PBM_E_SIZE, 0, 0, {}},
      {"huge page, no data", "P4 32767 32767\n", DEMO_PBM_E_SHORT, 0, 0, {}},
      {"binary one byte short", std::string("P4\n3 2\n") + char(0xA0), DEMO_PBM_E_SHORT, 0, 0, {}},
      {"plain short", "P1 3 2 1 0 1 0 1", DEMO_PBM_E_SHORT, 0, 0, {}},
      {"plain short with spaces", "P1 2 2 1 0 1      ", DEMO_PBM_E_SHORT, 0, 0, {}},
      {"plain bad digit", "P1 2 1 1 2", DEMO_PBM_E_DATA, 0, 0, {}},
  };
  for (const pbm_case& c : cases) {
    const std::vector<uint8_t> b = bytes_of(c.file);
    // A heap copy of exactly the file's size, so a read past it shows.
    std::vector<uint8_t> exact(b);
    DEMO_PBM img;
    // The nonzero fill makes the failure checks meaningful: null rows and zero width can only come
    // from the parser's own writes.
    std::memset(&img, 0x55, sizeof img);
    // The empty file goes in as a null pointer with length 0, so the parser has to test the length
    // before it reads.
    const int rc = demo_pbm_parse(exact.empty() ? nullptr : exact.data(), exact.size(), &img);
    EXPECT_EQ(rc, c.result) << c.name;
    if (rc != DEMO_PBM_OK) {
      EXPECT_EQ(img.rows, nullptr) << c.name;
      EXPECT_EQ(img.width, 0) << c.name;
      // Each failing code in the table needs its own text instead of the fallback.
      EXPECT_STRNE(demo_pbm_error_text(rc), "unknown error") << c.name;
      continue;
    }
    EXPECT_EQ(img.width, c.width) << c.name;
    EXPECT_EQ(img.height, c.height) << c.name;
    // Rounds up to whole bytes: 9 pixels give 16 / 8 = 2.
    EXPECT_EQ(img.stride, (c.width + 7) / 8) << c.name;
    // Stops the test on a size mismatch, since the memcmp below would otherwise read past the
    // shorter side.
    ASSERT_EQ(c.rows.size(), size_t(img.stride) * img.height) << c.name;
    EXPECT_EQ(std::memcmp(img.rows, c.rows.data(), c.rows.size()), 0) << c.name;
    demo_pbm_free(&img);
    EXPECT_EQ(img.rows, nullptr);
  }
}

// Every cut of a good binary file fails cleanly; only the whole file reads.
TEST(PbmRead, EveryCutOfABinaryFileFails) {
  // 17 pixels need 3 bytes a row, so 5 rows make the 15 data bytes appended next.
  std::string file = "P4\n# c\n17 5\n";
  for (int i = 0; i < 15; i++) file += char(i * 37 + 1);
  // Stops one short of the full size; the cuts fall in the magic, the comment, the numbers and the
  // data.
  for (size_t n = 0; n < file.size(); n++) {
    std::vector<uint8_t> cut(file.begin(), file.begin() + n);
    DEMO_PBM img;
    // Only the sign is checked, because the code depends on which part the cut hits.
    EXPECT_LT(demo_pbm_parse(cut.data(), cut.size(), &img), 0) << n;
    EXPECT_EQ(img.rows, nullptr);
  }
  std::vector<uint8_t> whole = bytes_of(file);
  DEMO_PBM img;
  ASSERT_EQ(demo_pbm_parse(whole.data(), whole.size(), &img), DEMO_PBM_OK);
  EXPECT_EQ(img.width, 17);
  EXPECT_EQ(img.height, 5);
  demo_pbm_free(&img);
}

// Plain and binary forms of the same pixels read alike, and what the
// writer writes reads back the same.
TEST(PbmRead, PlainBinaryAndWriterAgree) {
  const int w = 21, h = 7;
  std::string plain = "P1\n21 7\n";
  std::vector<uint8_t> packed(size_t((w + 7) / 8) * h, 0);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      // The pattern repeats every 5 pixels, out of step with the 8-bit bytes, and shifts from row
      // to row. Row 0 starts 1 0 0 1 0.
      const bool on = (x * 7 + y * 3) % 5 < 2;
      plain += on ? "1 " : "0 ";
      // The 3 is the packed stride for 21 pixels. Pixel x = 10, y = 2 lands in byte 2 * 3 + 1 = 7
      // with mask 0x80 >> 2 = 0x20.
      if (on) packed[size_t(y) * 3 + x / 8] |= uint8_t(0x80 >> (x % 8));
    }
    plain += "\n";
  }
  std::vector<uint8_t> pb = bytes_of(plain);
  DEMO_PBM a;
  ASSERT_EQ(demo_pbm_parse(pb.data(), pb.size(), &a), DEMO_PBM_OK);
  EXPECT_EQ(std::memcmp(a.rows, packed.data(), packed.size()), 0);

  // Written from rows 8 bytes apart with set pad bits: the pads go.
  std::vector<uint8_t> wide(size_t(8) * h, 0xFF);
  // Bytes 3 to 7 of each wide row keep their 0xFF fill, so a writer that ignored the stride would
  // put them in the file.
  for (int y = 0; y < h; y++) std::memcpy(&wide[size_t(y) * 8], &packed[size_t(y) * 3], 3);
  // The third byte holds pixels 16 to 20 in its top five bits; 0x07 sets the three pads below
  // them.
  for (int y = 0; y < h; y++) wide[size_t(y) * 8 + 2] |= 0x07;
  const std::string path = ::testing::TempDir() + "pbm_test_round.pbm";
  ASSERT_EQ(demo_pbm_write(path.c_str(), wide.data(), w, h, 8), DEMO_PBM_OK);
  DEMO_PBM b;
  ASSERT_EQ(demo_pbm_read(path.c_str(), &b), DEMO_PBM_OK);
  EXPECT_EQ(b.width, w);
  EXPECT_EQ(b.height, h);
  // Compared with packed, whose pads are zero, and not with wide.
  EXPECT_EQ(std::memcmp(b.rows, packed.data(), packed.size()), 0);
  demo_pbm_free(&a);
  demo_pbm_free(&b);
  std::remove(path.c_str());

  DEMO_PBM none;
  EXPECT_EQ(demo_pbm_read((::testing::TempDir() + "no/such/file.pbm").c_str(), &none),
            DEMO_PBM_E_FILE);
  // The record was never initialised, so this shows the reader sets rows even when the file cannot
  // be opened.
  EXPECT_EQ(none.rows, nullptr);
}

}  // namespace
