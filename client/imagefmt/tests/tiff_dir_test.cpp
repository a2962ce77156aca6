// tiff_dir_test.cpp: the TIFF directory reader. Tag cases over files
// built entry by entry in both byte orders, the header and guard codes,
// the three error tables, files written by libtiff's tools walked and
// their strips decoded against the drawn bitmap, the last link, and
// sub-pictures written out and read back through libtiff.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <functional>
#include <string>
#include <vector>

#include "img_fixture.h"
#include "imgfmt.h"
#include "mem_stream.h"
#include "protocol/api_errors.h"

namespace {

using B = tiff_builder;
using entries = std::vector<B::entry>;

// A one-strip page of 64 x 40 with the given entries replacing (same tag)
// or joining the base ones; tags in `drop` are left out. Entries are
// sorted by tag, as the format wants.
std::vector<uint8_t> page_file(bool mm, const entries &extra, std::vector<uint16_t> drop = {}) {
  B b(mm);
  uint32_t strip = b.blob(std::vector<uint8_t>(8 * 40, 0));
  entries es = {B::L(256, {64}), B::L(257, {40}), B::L(273, {strip}), B::L(279, {320})};
  for (const B::entry &e : extra) {
    bool replaced = false;
    for (B::entry &x : es)
      if (x.tag == e.tag) {
        x = e;
        replaced = true;
      }
    if (!replaced)
      es.push_back(e);
  }
  entries kept;
  for (const B::entry &e : es)
    if (std::find(drop.begin(), drop.end(), e.tag) == drop.end())
      kept.push_back(e);
  std::sort(kept.begin(), kept.end(), [](const B::entry &a, const B::entry &c) { return a.tag < c.tag; });
  b.first(b.ifd(kept));
  return b.out;
}

struct walked {
  int32_t rc;
  tiff_dir_t d;
};

walked walk_first(const std::vector<uint8_t> &bytes) {
  mem_file f(bytes);
  walked w{};
  w.rc = tiff_open_first(&f.st, &w.d);
  return w;
}

struct tag_case {
  const char *what;
  entries extra;
  std::vector<uint16_t> drop;
  int32_t rc;
  std::function<void(const tiff_dir_t &)> check;
};

}  // namespace

TEST(TiffDir, TagCasesReadAlikeInBothByteOrders) {
  const std::vector<tag_case> cases = {
      {"defaults: 1 bit, uncompressed, white is zero, msb first, upright, 300 dpi",
       {}, {}, 0, [](const tiff_dir_t &d) {
         EXPECT_EQ(d.bits_per_sample, 1u);
         EXPECT_EQ(d.bytes_per_row, 8u);
         EXPECT_EQ(d.compression, 1u);
         EXPECT_EQ(d.photometric, 0u);
         EXPECT_EQ(d.msb_first, 1u);
         EXPECT_EQ(d.rotation, 0);
         EXPECT_EQ(d.mirrored, 0u);
         EXPECT_EQ(d.subfile, 1u);
         EXPECT_EQ(d.x_res, 300);
         EXPECT_EQ(d.y_res, 300);
         EXPECT_EQ(d.rows_per_strip, 40u);
         EXPECT_EQ(d.strips, 1u);
         EXPECT_EQ(d.max_sample, 65535u);
       }},
      {"required tag with count 0 is absent", {B::raw_entry(256, B::LONG, 0, 64)}, {}, -205, {}},
      {"required tag missing", {}, {257}, -205, {}},
      {"width 0", {B::L(256, {0})}, {}, -204, {}},
      {"32771 width 8 rounds 1 byte to 2", {B::L(256, {8}), B::S(259, {32771})}, {}, 0,
       [](const tiff_dir_t &d) { EXPECT_EQ(d.bytes_per_row, 2u); }},
      {"32771 width 17 gives 4", {B::L(256, {17}), B::S(259, {32771})}, {}, 0,
       [](const tiff_dir_t &d) { EXPECT_EQ(d.bytes_per_row, 4u); }},
      {"32771 width 9 gives 2", {B::L(256, {9}), B::S(259, {32771})}, {}, 0,
       [](const tiff_dir_t &d) { EXPECT_EQ(d.bytes_per_row, 2u); }},
      {"8 bits: a byte per pixel", {B::S(258, {8})}, {}, 0,
       [](const tiff_dir_t &d) { EXPECT_EQ(d.bytes_per_row, 64u); }},
      {"4 bits unsupported", {B::S(258, {4})}, {}, -102, {}},
      {"LZW unsupported", {B::S(259, {5})}, {}, -102, {}},
      {"JPEG unsupported", {B::S(259, {6})}, {}, -102, {}},
      {"compression 0 bad", {B::S(259, {0})}, {}, -204, {}},
      {"RGB unsupported", {B::S(262, {2})}, {}, -102, {}},
      {"photometric 7 bad", {B::S(262, {7})}, {}, -204, {}},
      {"fill order 2", {B::S(266, {2})}, {}, 0,
       [](const tiff_dir_t &d) { EXPECT_EQ(d.msb_first, 0u); }},
      {"fill order 3 bad", {B::S(266, {3})}, {}, -204, {}},
      {"orientation 7: -90 mirrored", {B::S(274, {7})}, {}, 0,
       [](const tiff_dir_t &d) {
         EXPECT_EQ(d.rotation, -90);
         EXPECT_EQ(d.mirrored, 1u);
       }},
      {"orientation 9 bad", {B::S(274, {9})}, {}, -204, {}},
      {"3 samples unsupported", {B::S(277, {3})}, {}, -102, {}},
      {"RowsPerStrip 65535 SHORT is one strip", {B::S(278, {65535})}, {}, 0,
       [](const tiff_dir_t &d) { EXPECT_EQ(d.rows_per_strip, 40u); }},
      {"RowsPerStrip 0 is one strip", {B::L(278, {0})}, {}, 0,
       [](const tiff_dir_t &d) { EXPECT_EQ(d.rows_per_strip, 40u); }},
      {"RowsPerStrip above the length is one strip", {B::L(278, {41})}, {}, 0,
       [](const tiff_dir_t &d) { EXPECT_EQ(d.rows_per_strip, 40u); }},
      {"RowsPerStrip 100, length 250, 3 strips",
       {B::L(257, {250}), B::L(273, {8, 8, 8}), B::L(278, {100}), B::L(279, {1, 1, 1})}, {}, 0,
       [](const tiff_dir_t &d) {
         EXPECT_EQ(d.rows_per_strip, 100u);
         EXPECT_EQ(d.strips, 3u);
       }},
      {"RowsPerStrip 100, length 250, 2 strips refused",
       {B::L(257, {250}), B::L(273, {8, 8}), B::L(278, {100}), B::L(279, {1, 1})}, {}, -204, {}},
      {"byte counts differ from strips", {B::L(279, {1, 2})}, {}, -203, {}},
      {"no resolution: 300 x 300", {}, {}, 0,
       [](const tiff_dir_t &d) {
         EXPECT_EQ(d.x_res, 300);
         EXPECT_EQ(d.y_res, 300);
       }},
      {"only YResolution 200", {B::R(283, 200, 1)}, {}, 0,
       [](const tiff_dir_t &d) {
         EXPECT_EQ(d.x_res, 200);
         EXPECT_EQ(d.y_res, 200);
       }},
      {"resolution 401/2 rounds to 201", {B::R(282, 401, 2), B::R(283, 400, 2)}, {}, 0,
       [](const tiff_dir_t &d) {
         EXPECT_EQ(d.x_res, 201);
         EXPECT_EQ(d.y_res, 200);
       }},
      {"zero resolution numerator bad", {B::R(282, 0, 1)}, {}, -204, {}},
      {"unit 3: 80/cm is 203 dpi", {B::R(282, 80, 1), B::R(283, 80, 1), B::S(296, {3})}, {}, 0,
       [](const tiff_dir_t &d) {
         EXPECT_EQ(d.x_res, 203);
         EXPECT_EQ(d.y_res, 203);
       }},
      {"unit 1: 2/1 by 1/1 is 300 x 150", {B::R(282, 2, 1), B::R(283, 1, 1), B::S(296, {1})}, {}, 0,
       [](const tiff_dir_t &d) {
         EXPECT_EQ(d.x_res, 300);
         EXPECT_EQ(d.y_res, 150);
       }},
      {"unit 1 with parts near 65536 keeps the aspect (no 32-bit overflow)",
       {B::R(282, 65000, 65001), B::R(283, 32000, 64999), B::S(296, {1})}, {}, 0,
       [](const tiff_dir_t &d) {
         EXPECT_EQ(d.x_res, 300);
         EXPECT_EQ(d.y_res, 147);  // 32000*300*65001 / (64999*65000)
       }},
      {"unit 1, y the larger axis", {B::R(282, 1, 1), B::R(283, 4, 1), B::S(296, {1})}, {}, 0,
       [](const tiff_dir_t &d) {
         EXPECT_EQ(d.x_res, 75);
         EXPECT_EQ(d.y_res, 300);
       }},
      {"unit 4 bad", {B::S(296, {4})}, {}, -204, {}},
      {"XPosition 1 inch at 200 dpi, no YPosition",
       {B::R(282, 200, 1), B::R(283, 200, 1), B::R(286, 1, 1)}, {}, 0,
       [](const tiff_dir_t &d) {
         EXPECT_EQ(d.x_pos, 200);
         EXPECT_EQ(d.y_pos, 0);
       }},
      {"YPosition without XPosition", {B::R(287, 2, 1)}, {}, 0,
       [](const tiff_dir_t &d) {
         EXPECT_EQ(d.x_pos, 0);
         EXPECT_EQ(d.y_pos, 0);
       }},
      {"positions in centimetres", {B::R(282, 80, 1), B::R(283, 80, 1), B::R(286, 254, 100),
                                     B::R(287, 508, 100), B::S(296, {3})}, {}, 0,
       [](const tiff_dir_t &d) {
         EXPECT_EQ(d.x_pos, 203);
         EXPECT_EQ(d.y_pos, 406);
       }},
      {"position with zero denominator bad", {B::R(286, 1, 0)}, {}, -204, {}},
      {"PageNumber (3, 3) is page 1 of 0", {B::S(297, {3, 3})}, {}, 0,
       [](const tiff_dir_t &d) {
         EXPECT_EQ(d.page_number, 1u);
         EXPECT_EQ(d.page_count, 0u);
       }},
      {"PageNumber (5, 2) is page 2 of 5", {B::S(297, {5, 2})}, {}, 0,
       [](const tiff_dir_t &d) {
         EXPECT_EQ(d.page_number, 2u);
         EXPECT_EQ(d.page_count, 5u);
       }},
      {"PageNumber (0, 4) is page 0 of 4", {B::S(297, {0, 4})}, {}, 0,
       [](const tiff_dir_t &d) {
         EXPECT_EQ(d.page_number, 0u);
         EXPECT_EQ(d.page_count, 4u);
       }},
      {"NewSubfileType LONG 1: reduced", {B::L(254, {1})}, {}, 0,
       [](const tiff_dir_t &d) { EXPECT_EQ(d.subfile, 2u); }},
      {"NewSubfileType LONG 6: page and mask", {B::L(254, {6})}, {}, 0,
       [](const tiff_dir_t &d) { EXPECT_EQ(d.subfile, 13u); }},
      {"NewSubfileType 8 bad", {B::L(254, {8})}, {}, -204, {}},
      {"LONG NewSubfileType decides over SubfileType", {B::L(254, {0}), B::S(255, {2})}, {}, 0,
       [](const tiff_dir_t &d) { EXPECT_EQ(d.subfile, 1u); }},
      {"SHORT NewSubfileType leaves SubfileType 3 to decide", {B::S(254, {1}), B::S(255, {3})}, {},
       0, [](const tiff_dir_t &d) { EXPECT_EQ(d.subfile, 9u); }},
      {"SubfileType 4 bad", {B::S(255, {4})}, {}, -204, {}},
      {"T4 uncompressed mode unsupported", {B::S(259, {3}), B::L(292, {2})}, {}, -102, {}},
      {"T4 2-D kept", {B::S(259, {3}), B::L(292, {1})}, {}, 0,
       [](const tiff_dir_t &d) { EXPECT_EQ(d.t4_options, 1u); }},
      {"T6 options unsupported", {B::S(259, {4}), B::L(293, {2})}, {}, -102, {}},
      {"Software must be ASCII", {B::raw_entry(305, B::BYTE, 3, 0)}, {}, -202, {}},
      {"Software in the entry", {B::A(305, "abc")}, {}, 0,
       [](const tiff_dir_t &d) { EXPECT_EQ(d.software_length, 4u); }},
      {"SubIFDs first value 0 means none", {B::L(330, {0})}, {}, 0,
       [](const tiff_dir_t &d) { EXPECT_EQ(d.subifd_count, 0u); }},
      {"SubIFDs counted", {B::L(330, {100, 200})}, {}, 0,
       [](const tiff_dir_t &d) {
         EXPECT_EQ(d.subifd_count, 2u);
         EXPECT_EQ(d.subifds_long, 1u);
       }},
  };
  for (bool mm : {false, true})
    for (const tag_case &c : cases) {
      SCOPED_TRACE(std::string(mm ? "MM: " : "II: ") + c.what);
      walked w = walk_first(page_file(mm, c.extra, c.drop));
      EXPECT_EQ(w.rc, c.rc);
      if (c.rc != 0)
        EXPECT_EQ(w.d.subfile, 65535u);
      else if (c.check)
        c.check(w.d);
    }
}

TEST(TiffDir, TypeSixIsRefusedOnlyWhenTheEntriesMustBeSwapped) {
  entries odd = {B::raw_entry(999, 6, 1, 0)};
  // The file in the host's order keeps the entry, since no table asks for
  // its tag; in the other order swapping it fails.
  bool host_mm = !tiff_host_is_intel();
  EXPECT_EQ(walk_first(page_file(host_mm, odd)).rc, 0);
  EXPECT_EQ(walk_first(page_file(!host_mm, odd)).rc, -200);
  // A tag the table asks for with such a type is refused by the walk.
  EXPECT_EQ(walk_first(page_file(host_mm, {B::raw_entry(262, 7, 1, 0)})).rc, -202);
}

TEST(TiffDir, HeaderCodes) {
  struct hcase {
    std::vector<uint8_t> bytes;
    int32_t header_rc, first_rc;
  };
  const std::vector<hcase> cases = {
      {{'I', 'I', 42, 0, 0, 0, 0}, 16, 16},
      {{'I', 'M', 42, 0, 8, 0, 0, 0}, 32, 32},
      {{'I', 'I', 43, 0, 8, 0, 0, 0}, -100, -100},
      {{'M', 'M', 0, 42, 0, 0, 0, 0}, 0, 64},  // first directory offset 0
      {{'I', 'I', 42, 0, 8, 0, 0, 0}, 0, 16},  // a directory past the end
      {{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0}, 0, -200},  // no entries
  };
  for (const hcase &c : cases) {
    mem_file f(c.bytes);
    tiff_dir_t d{};
    EXPECT_EQ(tiff_read_header(&f.st, &d), c.header_rc);
    EXPECT_EQ(tiff_open_first(&f.st, &d), c.first_rc);
  }
  mem_file f(page_file(true, {}));
  tiff_dir_t d{};
  ASSERT_EQ(tiff_read_header(&f.st, &d), 0);
  EXPECT_EQ(d.intel, 0u);
}

TEST(TiffDir, GuardsRefuseOffsetsAndCountsBeyondTheFile) {
  // A directory claiming 65535 entries in a small file.
  {
    std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF};
    b.resize(200, 0);
    EXPECT_EQ(walk_first(b).rc, 16);
  }
  // A rational past the end.
  EXPECT_EQ(walk_first(page_file(false, {B::raw_entry(282, B::RATIONAL, 1, 100000)})).rc, 16);
  // 2^32-1 strips, so an array of count + 1 would wrap: refused before
  // any allocation, in LONG and SHORT form.
  for (uint16_t type : {uint16_t(B::LONG), uint16_t(B::SHORT)}) {
    mem_file f(page_file(false, {B::raw_entry(273, type, 0xFFFFFFFFu, 8)}, {279}));
    tiff_dir_t d{};
    ASSERT_EQ(tiff_open_first(&f.st, &d), 0);
    EXPECT_EQ(d.strips, 0xFFFFFFFFu);
    EXPECT_EQ(tiff_alloc_strips(&f.st, &d, -1), 16);
    EXPECT_EQ(d.strip_offsets, nullptr);
  }
  // Offsets array reaching past the end: 16 from the allocation check.
  {
    mem_file f(page_file(false, {B::raw_entry(273, B::LONG, 3, 60), B::L(278, {14}),
                                 B::L(279, {1, 1, 1})}));
    tiff_dir_t d{};
    ASSERT_EQ(tiff_open_first(&f.st, &d), 0);
    EXPECT_EQ(tiff_alloc_strips(&f.st, &d, -1), 0);
    tiff_free_strips(&d);
    f.data.resize(65);
    EXPECT_EQ(tiff_alloc_strips(&f.st, &d, -1), 16);
  }
}

TEST(TiffDir, StripArraysInAndOutsideTheEntry) {
  struct scase {
    entries extra;
    std::vector<uint32_t> offs, counts;
  };
  // length 40: RowsPerStrip decides the count of strips.
  const std::vector<scase> cases = {
      {{B::L(273, {100}), B::L(279, {7})}, {100}, {7}},
      {{B::S(273, {100, 200}), B::L(278, {20}), B::S(279, {7, 9})}, {100, 200}, {7, 9}},
      {{B::S(273, {100, 200, 300}), B::L(278, {14}), B::S(279, {7, 8, 9})},
       {100, 200, 300}, {7, 8, 9}},
      {{B::L(273, {100, 200, 300, 70000}), B::L(278, {10}), B::L(279, {7, 8, 9, 10})},
       {100, 200, 300, 70000}, {7, 8, 9, 10}},
  };
  for (bool mm : {false, true})
    for (const scase &c : cases) {
      mem_file f(page_file(mm, c.extra));
      tiff_dir_t d{};
      ASSERT_EQ(tiff_open_first(&f.st, &d), 0);
      ASSERT_EQ(tiff_alloc_strips(&f.st, &d, -1), 0);
      ASSERT_EQ(tiff_load_strips(&f.st, &d), 0);
      EXPECT_EQ(std::vector<uint32_t>(d.strip_offsets, d.strip_offsets + d.strips), c.offs);
      EXPECT_EQ(std::vector<uint32_t>(d.strip_counts, d.strip_counts + d.strips), c.counts);
      tiff_free_strips(&d);
    }
}

TEST(TiffDir, SubIfdOffsetsAndSoftware) {
  for (bool mm : {false, true}) {
    mem_file f(page_file(mm, {B::A(305, "scanner 1.0"), B::L(330, {500, 600, 700})}));
    tiff_dir_t d{};
    ASSERT_EQ(tiff_open_first(&f.st, &d), 0);
    uint32_t arr[4] = {};
    uint32_t n = 2;
    EXPECT_EQ(tiff_read_subifds(&f.st, &d, arr, &n), 0);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(arr[0], 500u);
    EXPECT_EQ(arr[1], 600u);
    n = 4;
    EXPECT_EQ(tiff_read_subifds(&f.st, &d, arr, &n), 0);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(arr[2], 700u);
    n = 0;
    EXPECT_EQ(tiff_read_subifds(&f.st, &d, arr, &n), -1);
    uint8_t buf[32] = {};
    uint32_t size = 5;
    EXPECT_EQ(tiff_read_software(&f.st, &d, buf, &size), 0);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 5), "scann");
    size = sizeof buf;
    EXPECT_EQ(tiff_read_software(&f.st, &d, buf, &size), 0);
    EXPECT_EQ(size, 12u);  // the terminating zero included
    EXPECT_STREQ(reinterpret_cast<char *>(buf), "scanner 1.0");
  }
  // Two SHORT SubIFDs lie in the entry.
  mem_file f(page_file(false, {B::S(330, {300, 400})}));
  tiff_dir_t d{};
  ASSERT_EQ(tiff_open_first(&f.st, &d), 0);
  uint32_t arr[2] = {}, n = 1;
  EXPECT_EQ(tiff_read_subifds(&f.st, &d, arr, &n), 0);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(arr[0], 300u);
}

TEST(TiffDir, ErrorTablesForTheThreeCallers) {
  struct ecase {
    int32_t code, handle, source, subpict;
  };
  const ecase cases[] = {
      {16, 687, 687, 673},    {64, 687, 687, 667},    {32, 673, 673, 667},
      {-100, 673, 673, 667},  {-510, 673, 673, 667},  {-101, 667, 675, 675},
      {-102, 675, 675, 675},  {-200, 667, 667, 673},  {-202, 667, 673, 673},
      {-203, 667, 673, 673},  {-204, 667, 673, 673},  {-205, 667, 673, 673},
      {-300, 667, 667, 707},  {-400, 667, 667, 683},  {-999, 667, 667, 667},
  };
  for (const ecase &c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(tiff_handle_error(c.code), c.handle);
    EXPECT_EQ(tiff_source_error(c.code), c.source);
    EXPECT_EQ(subpict_error(c.code), c.subpict);
  }
}

// ---- chains and the last link ------------------------------------------------------

namespace {

// Pages of 16 x 8 in a chain, each with its own strip; `lzw` makes the
// page with that index LZW-compressed.
std::vector<uint8_t> chain_file(bool mm, int pages, int lzw = -1, std::vector<uint32_t> *dirs = nullptr) {
  B b(mm);
  std::vector<uint32_t> at;
  for (int i = 0; i < pages; i++) {
    uint32_t strip = b.blob(std::vector<uint8_t>(16, uint8_t(i)));
    at.push_back(b.ifd({B::L(256, {16}), B::L(257, {8}), B::S(259, {uint32_t(i == lzw ? 5 : 1)}),
                        B::L(273, {strip}), B::L(279, {16})}));
    if (i > 0)
      b.link(at[size_t(i) - 1], at[size_t(i)]);
  }
  b.first(at[0]);
  if (dirs != nullptr)
    *dirs = at;
  return b.out;
}

}  // namespace

TEST(TiffDir, LastLinkIsTheLastDirectorysNextField) {
  for (bool mm : {false, true}) {
    std::vector<uint32_t> dirs;
    mem_file f(chain_file(mm, 3, -1, &dirs));
    ASSERT_EQ(tiff_seek_last_link(&f.st), 0);
    EXPECT_EQ(f.pos, dirs[2] + 2 + 12 * 5);
  }
  // No directory at all: the header's own link field.
  mem_file empty(std::vector<uint8_t>{'I', 'I', 42, 0, 0, 0, 0, 0});
  ASSERT_EQ(tiff_seek_last_link(&empty.st), 0);
  EXPECT_EQ(empty.pos, 4);
  // Every page must pass the main table: an LZW second page refuses.
  mem_file lzw(chain_file(false, 3, 1));
  EXPECT_EQ(tiff_seek_last_link(&lzw.st), -102);
}

TEST(TiffDir, ChainsThatLoopBackEnd) {
  std::vector<uint32_t> dirs;
  B b(false);
  mem_file f(chain_file(false, 3, -1, &dirs));
  // The third page links back to the second.
  b.out = f.data;
  b.link(dirs[2], dirs[1]);
  f.data = b.out;
  EXPECT_EQ(tiff_seek_last_link(&f.st), -200);
  // A page linking to itself.
  b.out = chain_file(false, 1, -1, &dirs);
  b.link(dirs[0], dirs[0]);
  mem_file g(b.out);
  EXPECT_EQ(tiff_seek_last_link(&g.st), -200);
  tiff_chain c{};
  EXPECT_EQ(tiff_chain_visit(&c, 40), 0);
  EXPECT_EQ(tiff_chain_visit(&c, 8), 0);
  EXPECT_EQ(tiff_chain_visit(&c, 40), -200);
  tiff_chain_free(&c);
}

// ---- files written by libtiff's tools -------------------------------------------

namespace {

int kind_of(const tiff_dir_t &d) {
  switch (d.compression) {
  case 1: return 6;
  case 2: return 1;
  case 3: return (d.t4_options & 1) ? 2 : 3;
  case 4: return 5;
  case 32771: return 7;
  case 32773: return 8;
  default: return -1;
  }
}

// Walks every page of a file and checks each page's strips, decoded,
// against its bitmap.
void expect_pages(const std::string &path, const std::vector<Bitmap> &pages) {
  buffered_file *bf = bfile_open(path.c_str(), 0, 0);
  ASSERT_NE(bf, nullptr);
  tok_data_stream st;
  tok_file_stream_init(&st, bf);
  tiff_dir_t d{};
  int32_t rc = tiff_open_first(&st, &d);
  for (size_t p = 0; p < pages.size(); p++) {
    SCOPED_TRACE("page " + std::to_string(p));
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(d.width, uint32_t(pages[p].w));
    EXPECT_EQ(d.length, uint32_t(pages[p].h));
    ASSERT_EQ(tiff_alloc_strips(&st, &d, -1), 0);
    ASSERT_EQ(tiff_load_strips(&st, &d), 0);
    ASSERT_EQ(d.counts_present, 1u);
    std::vector<std::vector<uint8_t>> strips;
    for (uint32_t s = 0; s < d.strips; s++) {
      std::vector<uint8_t> data(d.strip_counts[s]);
      ASSERT_EQ(bfile_seek(bf, d.strip_offsets[s], 0), 0);
      ASSERT_EQ(bfile_read(bf, int32_t(data.size()), data.data()), int32_t(data.size()));
      strips.push_back(data);
    }
    EXPECT_EQ(decode_differs(pages[p], kind_of(d), int(d.bytes_per_row), strips,
                             int(d.rows_per_strip), d.msb_first ? 0 : 1),
              -1);
    tiff_free_strips(&d);
    rc = tiff_read_next(&st, &d);
  }
  EXPECT_EQ(rc, 64);
  bfile_close(bf);
}

}  // namespace

TEST(TiffDir, FilesFromTiffcpDecodeToTheirBitmaps) {
  scratch_dir dir;
  Bitmap bm = bitmap_text(301, 97, 7);
  write_file(dir.file("in.tif"), raw_tiff(bm, false, 40));
  struct tcase {
    const char *opts;
  };
  const char *configs[] = {"-c none",          "-c g3",           "-c g3:2d",
                           "-c g4",            "-c packbits",     "-c g4 -B",
                           "-c g3:2d -r 16 -B", "-c g4 -f lsb2msb", "-c none -f lsb2msb -L"};
  for (const char *opts : configs) {
    SCOPED_TRACE(opts);
    ASSERT_TRUE(run_tool("tiffcp " + std::string(opts) + " " + dir.file("in.tif") + " " +
                         dir.file("out.tif")));
    expect_pages(dir.file("out.tif"), {bm});
  }
}

TEST(TiffDir, MultiPageFilesFromTiffcpAndTiffsplit) {
  scratch_dir dir;
  std::vector<Bitmap> pages = {bitmap_text(200, 60, 1), bitmap_text(77, 33, 2),
                               bitmap_text(130, 90, 3)};
  std::string list;
  for (size_t i = 0; i < pages.size(); i++) {
    std::string name = dir.file("p" + std::to_string(i) + ".tif");
    write_file(name, raw_tiff(pages[i], i == 1));
    list += name + " ";
  }
  ASSERT_TRUE(run_tool("tiffcp -c g4 " + list + dir.file("multi.tif")));
  expect_pages(dir.file("multi.tif"), pages);
  ASSERT_TRUE(run_tool("cd " + dir.path + " && tiffsplit multi.tif part_"));
  expect_pages(dir.file("part_aab.tif"), {pages[1]});
  // fax2tiff over the raw G3 data of a one-strip page.
  ASSERT_TRUE(run_tool("tiffcp -c g3 -r 1000 " + dir.file("p0.tif") + " " + dir.file("g3.tif")));
  mem_file f(read_file(dir.file("g3.tif")));
  tiff_dir_t d{};
  ASSERT_EQ(tiff_open_first(&f.st, &d), 0);
  ASSERT_EQ(tiff_alloc_strips(&f.st, &d, -1), 0);
  ASSERT_EQ(tiff_load_strips(&f.st, &d), 0);
  std::vector<uint8_t> raw(f.data.begin() + d.strip_offsets[0],
                           f.data.begin() + d.strip_offsets[0] + d.strip_counts[0]);
  tiff_free_strips(&d);
  write_file(dir.file("page.g3"), raw);
  ASSERT_TRUE(run_tool("fax2tiff -3 -1 -M -X 200 -o " + dir.file("fax.tif") + " " + dir.file("page.g3")));
  expect_pages(dir.file("fax.tif"), {pages[0]});
}

// ---- sub-pictures written out ---------------------------------------------------------

namespace {

// A page whose SubIFDs name one sub-picture of the bitmap, in `strips`
// strips (or as tiles when `tiles`), with its position at 1/2 inch.
std::vector<uint8_t> page_with_picture(bool mm, const Bitmap &pic, int strips, bool tiles,
                                       uint32_t *pic_dir, entries more = {}) {
  B b(mm);
  uint32_t page_strip = b.blob(std::vector<uint8_t>(8 * 40, 0));
  std::vector<uint32_t> offs, counts;
  entries es = {B::L(256, {uint32_t(pic.w)}), B::L(257, {uint32_t(pic.h)}), B::S(258, {1}),
                B::S(259, {1}),  B::S(262, {0})};
  if (tiles) {
    // One 16 x 16 tile per 16-pixel square, padded rows of 2 bytes.
    for (int ty = 0; ty < pic.h; ty += 16)
      for (int tx = 0; tx < pic.w; tx += 16) {
        std::vector<uint8_t> t(32, 0);
        for (int y = 0; y < 16 && ty + y < pic.h; y++)
          for (int x = 0; x < 16 && tx + x < pic.w; x++)
            if (pic.row(ty + y)[(tx + x) >> 3] & (0x80 >> ((tx + x) & 7)))
              t[size_t(y) * 2 + size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
        offs.push_back(b.blob(t));
        counts.push_back(32);
      }
    es.push_back(B::S(322, {16}));
    es.push_back(B::S(323, {16}));
    es.push_back(B::L(324, offs));
    es.push_back(B::L(325, counts));
  } else {
    int rps = (pic.h + strips - 1) / strips;
    for (int y = 0; y < pic.h; y += rps) {
      int rows = std::min(rps, pic.h - y);
      offs.push_back(b.blob(std::vector<uint8_t>(pic.row(y), pic.row(y) + size_t(rows) * pic.row_bytes())));
      counts.push_back(uint32_t(rows * pic.row_bytes()));
    }
    es.push_back(B::L(273, offs));
    es.push_back(B::S(277, {1}));
    es.push_back(B::L(278, {uint32_t(rps)}));
    es.push_back(B::L(279, counts));
  }
  es.push_back(B::R(282, 200, 1));
  es.push_back(B::R(283, 200, 1));
  es.push_back(B::R(286, 1, 2));
  es.push_back(B::R(287, 1, 4));
  es.push_back(B::S(296, {2}));
  es.push_back(B::A(305, "a picture with a long software string"));
  for (const B::entry &e : more)
    es.push_back(e);
  std::sort(es.begin(), es.end(), [](const B::entry &a, const B::entry &c) { return a.tag < c.tag; });
  *pic_dir = b.ifd(es);
  b.first(b.ifd({B::L(256, {64}), B::L(257, {40}), B::L(273, {page_strip}), B::L(279, {320}),
                 B::L(330, {*pic_dir})}));
  return b.out;
}

}  // namespace

TEST(TiffDir, SubPictureWrittenOutReadsBackThroughLibtiff) {
  Bitmap pic = bitmap_text(50, 37, 11);
  scratch_dir dir;
  for (bool mm : {false, true})
    for (int strips : {1, 3}) {
      SCOPED_TRACE(std::string(mm ? "MM" : "II") + " strips " + std::to_string(strips));
      uint32_t at = 0;
      mem_file src(page_with_picture(mm, pic, strips, false, &at));
      mem_file dst;
      tiff_dir_t d{};
      ASSERT_EQ(tiff_read_header(&src.st, &d), 0);
      ASSERT_EQ(tiff_write_picture(&src.st, &dst.st, &d, at), 0);
      EXPECT_EQ(d.x_pos, 100);
      EXPECT_EQ(d.y_pos, 50);
      EXPECT_EQ(dst.pos, int64_t(dst.data.size()));
      EXPECT_EQ(dst.data[0], mm ? 'M' : 'I');
      std::string name = dir.file("pic.tif");
      write_file(name, dst.data);
      ASSERT_TRUE(run_tool("tiffdump " + name));
      TIFF *t = TIFFOpen(name.c_str(), "r");
      ASSERT_NE(t, nullptr);
      uint32_t w = 0, h = 0;
      TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
      TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
      EXPECT_EQ(w, 50u);
      EXPECT_EQ(h, 37u);
      char *soft = nullptr;
      ASSERT_EQ(TIFFGetField(t, TIFFTAG_SOFTWARE, &soft), 1);
      EXPECT_STREQ(soft, "a picture with a long software string");
      std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
      for (uint32_t y = 0; y < h; y++) {
        ASSERT_EQ(TIFFReadScanline(t, row.data(), y, 0), 1);
        ASSERT_EQ(std::memcmp(row.data(), pic.row(int(y)), size_t(pic.row_bytes())), 0) << y;
      }
      TIFFClose(t);
    }
}

TEST(TiffDir, TiledSubPictureIsCopiedLikeStrips) {
  Bitmap pic = bitmap_text(40, 20, 5);
  uint32_t at = 0;
  mem_file src(page_with_picture(false, pic, 1, true, &at));
  mem_file dst;
  tiff_dir_t d{};
  ASSERT_EQ(tiff_read_header(&src.st, &d), 0);
  ASSERT_EQ(tiff_write_picture(&src.st, &dst.st, &d, at), 0);
  scratch_dir dir;
  write_file(dir.file("tiles.tif"), dst.data);
  TIFF *t = TIFFOpen(dir.file("tiles.tif").c_str(), "r");
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(TIFFIsTiled(t));
  std::vector<uint8_t> tile(size_t(TIFFTileSize(t)));
  for (uint32_t y = 0; y < 20; y += 16)
    for (uint32_t x = 0; x < 40; x += 16) {
      ASSERT_GT(TIFFReadTile(t, tile.data(), x, y, 0, 0), 0);
      for (uint32_t ty = 0; ty < 16 && y + ty < 20; ty++)
        for (uint32_t tx = 0; tx < 16 && x + tx < 40; tx++) {
          bool want = pic.row(int(y + ty))[(x + tx) >> 3] & (0x80 >> ((x + tx) & 7));
          bool got = tile[ty * 2 + (tx >> 3)] & (0x80 >> (tx & 7));
          ASSERT_EQ(got, want) << x + tx << "," << y + ty;
        }
    }
  TIFFClose(t);
}

TEST(TiffDir, SubPictureRefusals) {
  Bitmap pic = bitmap_text(16, 8, 1);
  uint32_t at = 0;
  struct rcase {
    const char *what;
    entries more;
    int32_t rc;
  };
  const std::vector<rcase> cases = {
      {"JPEG tables are forbidden", {B::L(519, {0})}, -101},
      {"a type 7 entry cannot be written", {B::raw_entry(900, 7, 1, 0)}, -200},
  };
  for (const rcase &c : cases) {
    SCOPED_TRACE(c.what);
    mem_file src(page_with_picture(false, pic, 1, false, &at, c.more));
    mem_file dst;
    tiff_dir_t d{};
    ASSERT_EQ(tiff_read_header(&src.st, &d), 0);
    EXPECT_EQ(tiff_write_picture(&src.st, &dst.st, &d, at), c.rc);
  }
  // Short writes of the destination.
  mem_file src(page_with_picture(false, pic, 1, false, &at));
  for (int64_t room : {0, 9, 100, 200}) {
    mem_file dst;
    dst.fail_writes_after = room;
    tiff_dir_t d{};
    ASSERT_EQ(tiff_read_header(&src.st, &d), 0);
    EXPECT_EQ(tiff_write_picture(&src.st, &dst.st, &d, at), -300) << room;
  }
  // Sub-pictures the writer cannot relocate: no offsets entry at all (its
  // strip count would be the page's), and offsets without byte counts.
  struct wcase {
    const char *what;
    entries dir;
    int32_t rc;
  };
  const std::vector<wcase> wcases = {
      {"no offsets", {B::L(256, {8}), B::L(257, {8}), B::L(279, {8}), B::R(286, 0, 1), B::R(287, 0, 1)},
       -200},
      {"offsets of type RATIONAL",
       {B::L(256, {8}), B::L(257, {8}), B::R(273, 8, 1), B::L(279, {8}), B::R(286, 0, 1), B::R(287, 0, 1)},
       -200},
      {"no byte counts", {B::L(256, {8}), B::L(257, {8}), B::L(273, {8}), B::R(286, 0, 1), B::R(287, 0, 1)},
       -205},
  };
  for (const wcase &c : wcases) {
    SCOPED_TRACE(c.what);
    B w(false);
    uint32_t wd = w.ifd(c.dir);
    w.first(w.ifd({B::L(256, {64}), B::L(257, {40}), B::L(273, {8}), B::L(279, {320}), B::L(330, {wd})}));
    mem_file ws(w.out);
    mem_file wdst;
    tiff_dir_t page{};
    ASSERT_EQ(tiff_open_first(&ws.st, &page), 0);
    tiff_dir_t sub = page;  // the page's strip count stays in the copy
    EXPECT_EQ(tiff_write_picture(&ws.st, &wdst.st, &sub, wd), c.rc);
  }
  // A strip reaching past the source's end.
  B c(false);
  uint32_t cd = c.ifd({B::L(256, {8}), B::L(257, {8}), B::L(273, {8}), B::L(279, {100000}),
                       B::R(286, 0, 1), B::R(287, 0, 1)});
  c.first(c.ifd({B::L(256, {64}), B::L(257, {40}), B::L(273, {8}), B::L(330, {cd})}));
  mem_file cs(c.out);
  mem_file cdst;
  tiff_dir_t d{};
  ASSERT_EQ(tiff_read_header(&cs.st, &d), 0);
  EXPECT_EQ(tiff_write_picture(&cs.st, &cdst.st, &d, cd), 16);
  // Old-style JPEG: only the interchange stream is written.
  std::vector<uint8_t> jpeg = {0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9};
  B j(false);
  uint32_t stream = j.blob(jpeg);
  uint32_t jd = j.ifd({B::L(256, {8}), B::L(257, {8}), B::S(259, {6}), B::R(286, 0, 1),
                       B::R(287, 0, 1), B::L(513, {stream}), B::L(514, {uint32_t(jpeg.size())})});
  j.first(j.ifd({B::L(256, {64}), B::L(257, {40}), B::L(273, {8}), B::L(330, {jd})}));
  mem_file js(j.out);
  mem_file jdst;
  ASSERT_EQ(tiff_read_header(&js.st, &d), 0);
  ASSERT_EQ(tiff_write_picture(&js.st, &jdst.st, &d, jd), 0);
  EXPECT_EQ(jdst.data, jpeg);
  int32_t flag = 0;
  ASSERT_EQ(tiff_read_sub_ifd(&js.st, &d, jd, &flag), 0);
  EXPECT_EQ(flag, 1);
}

// The fuzz target's seeds: a page with a sub-picture in each byte order,
// a chain, and a G4 page from tiffcp. Deterministic, so rewriting them
// leaves the tree unchanged.
TEST(TiffDir, WritesTheFuzzSeeds) {
  const std::string seeds = std::string(FUZZ_SEED_ROOT) + "/fuzz_tiff";
  uint32_t at = 0;
  Bitmap pic = bitmap_text(24, 12, 3);
  write_file(seeds + "/subpicture-ii.tif", page_with_picture(false, pic, 2, false, &at));
  write_file(seeds + "/subpicture-mm.tif", page_with_picture(true, pic, 1, false, &at));
  write_file(seeds + "/tiles.tif", page_with_picture(false, pic, 1, true, &at));
  write_file(seeds + "/chain.tif", chain_file(true, 3));
  scratch_dir dir;
  write_file(dir.file("in.tif"), raw_tiff(bitmap_text(64, 30, 2), false, 10));
  ASSERT_TRUE(run_tool("tiffcp -c g4 " + dir.file("in.tif") + " " + dir.file("g4.tif")));
  std::vector<uint8_t> g4 = read_file(dir.file("g4.tif"));
  ASSERT_FALSE(g4.empty());
  write_file(seeds + "/g4.tif", g4);
}
