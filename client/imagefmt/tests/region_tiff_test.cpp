// region_tiff_test.cpp: region output as TIFF against the scripted peer:
// the page layout byte for byte (one strip at 222, four strips with data
// at base + 246), pages chained with the first directory patched, page
// numbers from the region's text, appending to a file made by tiffcp,
// and every file read back through our reader, tiffdump and libtiff.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "img_fixture.h"
#include "imgfmt.h"
#include "krelapi.h"
#include "mem_stream.h"
#include "protocol/api_errors.h"

namespace {

// A region the peer describes: its bitmap and coding.
struct region_case {
  Bitmap bm;
  int rows;         // rows per strip in the description (0 allowed)
  int wire;         // wire compression kind
  int compression;  // libtiff's coding of the strips
  std::string text; // the region's text value
};

class RegionOut : public ClientTest {
 protected:
  scratch_dir dir;

  // Scripts the peer for one region: its description, its text value,
  // and the strips as pieces (a short piece ends each strip).
  void script(const region_case &c) {
    int rows = c.rows > 0 ? c.rows : c.bm.h;
    Encoded e = tiff_encode(c.bm, c.compression, 0, 1, rows);
    std::string words;
    int bpr = c.bm.row_bytes();
    int w[17] = {c.rows, c.bm.w, c.bm.h, bpr, 200, 100, 1, 0, 1, 0, 0, c.wire, 5, 5 + c.bm.h, 7, 7 + c.bm.w, 0};
    for (int v : w)
      words += std::to_string(v) + " ";
    put_file("region.txt", words + "\n");
    put_file("region_text.bin", c.text);
    std::string source;
    for (size_t s = 0; s < e.strips.size(); s++) {
      source.append(e.strips[s].begin(), e.strips[s].end());
      uint32_t len = uint32_t(e.strips[s].size());
      ASSERT_LT(len, 4096u);
      ctl(PC_RECV_PIECE, int32_t(len | (s + 1 < e.strips.size() ? 2u : 1u) << 24));
    }
    put_file("source.bin", source);
    ctl(PC_REGION);
    strips_ = e.strips;
  }
  // Runs the region's output through the status loop until it is done.
  void drain(int32_t token, int32_t index = 0) {
    put_file("status.txt", "3 1 9 0 0 0 0 0 0 0 0 0 " + std::to_string(index) + "\n");
    ctl(PC_STATUS);
    status_block st{};
    for (int i = 0; i < 100 && !tok_get(token)->end_flag; i++)
      ASSERT_EQ(krel_get_status(&session_, &st), 1);
    ASSERT_EQ(tok_get(token)->end_flag, 1);
  }
  std::vector<std::vector<uint8_t>> strips_;
};

uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint32_t be32(const std::vector<uint8_t> &b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]);
}

// Reads every page of a file with libtiff and compares it with the
// bitmaps; checks the page numbers; walks it with our reader.
void expect_file(const std::string &path, const std::vector<Bitmap> &pages,
                 const std::vector<std::pair<int, int>> &numbers) {
  // Kept in the build tree for a person to open.
  std::string keep = std::string(REGION_OUT_DIR) + "/" + path.substr(path.rfind('/') + 1);
  ASSERT_TRUE(run_tool("mkdir -p " + std::string(REGION_OUT_DIR) + " && cp " + path + " " + keep));
  ASSERT_TRUE(run_tool("tiffdump " + path));
  TIFF *t = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(t, nullptr);
  for (size_t p = 0; p < pages.size(); p++) {
    SCOPED_TRACE("page " + std::to_string(p));
    if (p > 0) {
      ASSERT_EQ(TIFFReadDirectory(t), 1);
    }
    const Bitmap &bm = pages[p];
    uint32_t w = 0, h = 0, rps = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rps);
    ASSERT_EQ(w, uint32_t(bm.w));
    ASSERT_EQ(h, uint32_t(bm.h));
    uint16_t page = 0, count = 0;
    ASSERT_EQ(TIFFGetField(t, TIFFTAG_PAGENUMBER, &page, &count), 1);
    EXPECT_EQ(page, numbers[p].first);
    EXPECT_EQ(count, numbers[p].second);
    std::vector<uint8_t> buf(size_t(TIFFStripSize(t)));
    for (uint32_t s = 0; s < TIFFNumberOfStrips(t); s++) {
      tmsize_t got = TIFFReadEncodedStrip(t, s, buf.data(), tmsize_t(buf.size()));
      ASSERT_GT(got, 0);
      for (uint32_t y = 0; y < rps && s * rps + y < h; y++)
        ASSERT_EQ(std::memcmp(buf.data() + y * size_t(bm.row_bytes()), bm.row(int(s * rps + y)),
                              size_t(bm.row_bytes())),
                  0)
            << "row " << s * rps + y;
    }
  }
  EXPECT_EQ(TIFFReadDirectory(t), 0);
  TIFFClose(t);
  tiff_handle *h = krel_first_tiff_handle(nullptr, path.c_str());
  ASSERT_NE(h, nullptr);
  size_t n = 1;
  while (krel_next_tiff_handle(nullptr, h) == 1)
    n++;
  EXPECT_EQ(n, pages.size());
  krel_free_tifhndl(nullptr, h);
}

}  // namespace

TEST_F(RegionOut, OneStripPageLayout) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  Bitmap bm = bitmap_text(300, 40, 3);
  region_case c{bm, 0, 4, COMPRESSION_CCITTFAX4, ""};  // rows per strip 0: one strip
  script(c);
  ctl(PC_RV, 7);
  std::string name = dir.file("one.tif");
  int32_t n = krel_make_io_token(&session_, KREL_TOKEN_FILE_CREATE, name.c_str());
  acq_params info{};
  ASSERT_EQ(krel_get_region(&session_, 7, n, 75, &info), 7);
  EXPECT_EQ(info.x_pos, 7);
  EXPECT_EQ(info.y_pos, 5);
  EXPECT_EQ(info.width, 300);
  EXPECT_EQ(info.rows_per_strip, 0);
  drain(n, 7);
  ASSERT_EQ(krel_free_token(&session_, n), 0);
  std::vector<uint8_t> f = read_file(name);
  ASSERT_GE(f.size(), 222u);
  EXPECT_EQ(le32(f, 4), 8u);
  EXPECT_EQ(f[8], 16);
  EXPECT_EQ(le32(f, 8 + 2 + 6 * 12 + 8), 222u);  // StripOffsets
  EXPECT_EQ(le32(f, 8 + 122 + 8), uint32_t(strips_[0].size()));  // StripByteCounts, patched
  EXPECT_EQ(f.size(), 222 + strips_[0].size());
  expect_file(name, {bm}, {{0, 1}});
}

TEST_F(RegionOut, FourStripsAndTwoPagesInBothByteOrders) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  for (int32_t format : {75, 76}) {
    SCOPED_TRACE(format);
    Bitmap a = bitmap_text(200, 100, 11), b = bitmap_text(64, 30, 12);
    std::string name = dir.file("two" + std::to_string(format) + ".tif");
    int32_t n = krel_make_io_token(&session_, KREL_TOKEN_FILE_CREATE, name.c_str());
    script({a, 32, 7, COMPRESSION_PACKBITS, ""});
    ctl(PC_RV, 3);
    ASSERT_EQ(krel_get_region(&session_, 3, n, format, nullptr), 3);
    drain(n, 3);
    std::vector<uint8_t> f = read_file(name);
    auto w32 = [&](size_t at) { return format == 75 ? le32(f, at) : be32(f, at); };
    EXPECT_EQ(w32(8 + 2 + 6 * 12 + 4), 4u);    // four strips
    EXPECT_EQ(w32(8 + 2 + 6 * 12 + 8), 222u);  // the offsets array at base + 214
    EXPECT_EQ(w32(222), 8u + 246);             // the data at base + 246
    script({b, 10, 5, COMPRESSION_NONE, "TIFF#12"});
    ctl(PC_RV, 4);
    ASSERT_EQ(krel_get_region(&session_, 4, n, format, nullptr), 4);
    EXPECT_EQ(krel_get_region(&session_, 4, n, format == 75 ? 76 : 75, nullptr), -1);
    EXPECT_EQ(session_.api_error, API_ERR_BADARG);
    drain(n, 4);
    ASSERT_EQ(krel_free_token(&session_, n), 0);
    expect_file(name, {a, b}, {{0, 2}, {12, 0}});
    TIFF *t = TIFFOpen(name.c_str(), "r");
    uint32_t kind = 9;
    TIFFGetField(t, TIFFTAG_SUBFILETYPE, &kind);
    EXPECT_EQ(kind, 2u);
    TIFFClose(t);
  }
}

TEST_F(RegionOut, PageNumbersFromTheRegionText) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  Bitmap bm = bitmap_text(40, 20, 1);
  std::string name = dir.file("numbers.tif");
  int32_t n = krel_make_io_token(&session_, KREL_TOKEN_FILE_CREATE, name.c_str());
  std::vector<std::pair<int, int>> want;
  const std::vector<std::pair<std::string, int>> texts = {
      {"TIFF#x", 0}, {"TIFF#", 1}, {"TIFF#70000", 2}, {"TIFF#65535", 65535}, {"tiff#4", 4}};
  for (size_t i = 0; i < texts.size(); i++) {
    script({bm, 20, 4, COMPRESSION_CCITTFAX4, texts[i].first});
    ASSERT_GE(krel_get_region(&session_, 1, n, 77, nullptr), 0);
    drain(n);
    want.push_back({texts[i].second, i == 0 ? int(texts.size()) : 0});
  }
  ASSERT_EQ(krel_free_token(&session_, n), 0);
  expect_file(name, std::vector<Bitmap>(texts.size(), bm), want);
}

TEST_F(RegionOut, AppendingToAFileMadeByTiffcp) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  Bitmap first = bitmap_text(120, 50, 8), region = bitmap_text(90, 40, 9);
  write_file(dir.file("raw.tif"), raw_tiff(first));
  std::string name = dir.file("made.tif"), lzw = dir.file("lzw.tif");
  ASSERT_TRUE(run_tool("tiffcp -c g4 -B " + dir.file("raw.tif") + " " + name));
  ASSERT_TRUE(run_tool("tiffcp -c lzw " + dir.file("raw.tif") + " " + lzw));
  // A file the reader cannot walk is refused and left as it was.
  std::vector<uint8_t> before = read_file(lzw);
  int32_t n = krel_make_io_token(&session_, KREL_TOKEN_FILE_APPEND, lzw.c_str());
  script({region, 40, 4, COMPRESSION_CCITTFAX4, ""});
  EXPECT_EQ(krel_get_region(&session_, 2, n, 75, nullptr), -1);
  EXPECT_EQ(session_.api_error, API_ERR_BADDATA);
  ASSERT_EQ(krel_free_token(&session_, n), 0);
  EXPECT_EQ(read_file(lzw), before);
  // The Motorola-order file takes a page in its own order, though Intel
  // order was asked for.
  n = krel_make_io_token(&session_, KREL_TOKEN_FILE_APPEND, name.c_str());
  ASSERT_GE(krel_get_region(&session_, 2, n, 75, nullptr), 0);
  drain(n);
  ASSERT_EQ(krel_free_token(&session_, n), 0);
  TIFF *t = TIFFOpen(name.c_str(), "r");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(TIFFReadDirectory(t), 1);
  uint32_t w = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  EXPECT_EQ(w, 90u);
  TIFFClose(t);
  std::vector<uint8_t> f = read_file(name);
  EXPECT_EQ(f[0], 'M');
}

// The writer patches the first directory and the last one's link: a file
// whose second directory starts inside the first one's entries (found by
// fuzzing; each directory reads alone) would be damaged, so it is refused
// and left as it was.
TEST_F(RegionOut, AFileWhoseDirectoriesShareBytesIsRefused) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  const char *hex =
    "49492a004800000000008400040000000400000004000000040000000011010400000000000000001101040001000000"
    "0800000015010300010000000108000016010400010004000c0000010400010000002000000401010400010000000c00"
    "000002010300010000000100000003010300010000000100000006010300010000000000000011010400010000000800"
    "150000000000010000000000000000000000000000000000000000000000030203010000000100fe0300000000000100"
    "00000100000016010400010000000c0000001701040001000000300000001a01050001000000380000001b0105080100"
    "00004000000028010300010300010000000100000006010300010000000000000000";
  std::vector<uint8_t> bytes;
  for (const char *p = hex; p[0] && p[1]; p += 2)
    bytes.push_back(uint8_t(std::stoi(std::string(p, 2), nullptr, 16)));
  const std::string name = dir.file("shared.tif");
  write_file(name, bytes);
  int32_t n = krel_make_io_token(&session_, KREL_TOKEN_FILE_APPEND, name.c_str());
  script({bitmap_text(90, 40, 9), 40, 4, COMPRESSION_CCITTFAX4, ""});
  EXPECT_EQ(krel_get_region(&session_, 2, n, 75, nullptr), -1);
  EXPECT_EQ(session_.api_error, API_ERR_BADDATA);
  ASSERT_EQ(krel_free_token(&session_, n), 0);
  EXPECT_EQ(read_file(name), bytes);
}

TEST_F(RegionOut, RegionsThatCannotBeWrittenLeaveTheFileAlone) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  std::string name = dir.file("none.tif");
  int32_t n = krel_make_io_token(&session_, KREL_TOKEN_FILE_CREATE, name.c_str());
  put_file("region.txt", "1 100 70000 13 200 200 1 0 1 0 0 4 0 0 0 0 0\n");
  ctl(PC_REGION);
  EXPECT_EQ(krel_get_region(&session_, 1, n, 75, nullptr), -1);
  EXPECT_EQ(session_.api_error, API_ERR_UNSUPPORTED);
  ASSERT_EQ(krel_free_token(&session_, n), 0);
  EXPECT_TRUE(read_file(name).empty());
  // Tokens of other kinds.
  int32_t in = krel_make_io_token(&session_, KREL_TOKEN_APP_INPUT, nullptr);
  EXPECT_EQ(krel_get_region(&session_, 1, in, 75, nullptr), -1);
  EXPECT_EQ(session_.api_error, API_ERR_BADTOKEN);
  // A text region to a file keeps the token's own call-back.
  put_file("region.txt", "0 0 0 0 200 200 1 0 1 0 0 0 0 0 0 0 0\n");
  ctl(PC_REGION);
  n = krel_make_io_token(&session_, KREL_TOKEN_FILE_CREATE, dir.file("text.bin").c_str());
  ASSERT_GE(krel_get_region(&session_, 1, n, 75, nullptr), 0);
  EXPECT_EQ(tok_get(n)->data, tok_recv_to_sink);
  EXPECT_EQ(tok_get(n)->binding, KREL_DATA_REGION);
}

// Seeds of the region fuzz target: 17 description words, flags (bit 0
// append, bits 1-2 the format), piece count, pieces {length16, control},
// then the file to append to (half of the rest when appending) and the
// strip bytes.
TEST(RegionSeeds, WritesTheFuzzSeeds) {
  const std::string dir = std::string(FUZZ_SEED_ROOT) + "/fuzz_region_tiff";
  auto seed = [](const std::vector<int32_t> &desc, uint8_t flags,
                 const std::vector<std::pair<uint16_t, uint8_t>> &pieces,
                 const std::vector<uint8_t> &existing, const std::vector<uint8_t> &strips) {
    std::vector<uint8_t> out(68, 0);
    std::memcpy(out.data(), desc.data(), 68);
    out.push_back(flags);
    out.push_back(uint8_t(pieces.size()));
    for (auto [len, control] : pieces) {
      out.push_back(uint8_t(len));
      out.push_back(uint8_t(len >> 8));
      out.push_back(control);
    }
    out.insert(out.end(), existing.begin(), existing.end());
    out.insert(out.end(), strips.begin(), strips.end());
    return out;
  };
  Bitmap bm = bitmap_text(32, 12, 4);
  std::vector<uint8_t> raw = bm.bits;
  std::vector<int32_t> one = {12, 32, 12, 4, 200, 200, 1, 0, 1, 0, 0, 5, 0, 12, 0, 32, 0};
  std::vector<int32_t> three = {4, 32, 12, 4, 200, 200, 1, 0, 1, 0, 0, 5, 0, 12, 0, 32, 0};
  write_file(dir + "/one-strip.bin", seed(one, 0, {{48, 1}}, {}, raw));
  write_file(dir + "/three-strips-mm.bin", seed(three, 2, {{16, 2}, {16, 2}, {16, 1}}, {}, raw));
  std::vector<uint8_t> existing = raw_tiff(bm);
  std::vector<uint8_t> strips(existing.size(), 0);
  std::copy(raw.begin(), raw.end(), strips.begin());
  write_file(dir + "/append.bin", seed(one, 1, {{48, 1}}, existing, strips));
}
