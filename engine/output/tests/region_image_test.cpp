// Graphics regions as coded pictures: every kind's strips, stored under
// their TIFF tags and decoded by libtiff, against the page pixels of the
// region (or a slow scaling oracle); exact bytes of the codes; the
// descriptor's attribute cases and grey output.
#include <api/acq.h>
#include <api/engine.h>
#include <api/iop.h>
#include <core/bytebuf.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/scale.h>
#include <core/values.h>
#include <format/format.h>
#include <output/region_image.h>
#include <page/band.h>
#include <page/region.h>

#include <gtest/gtest.h>

#include "entry_env.h"
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Page {
  int w, h;
  std::vector<uint8_t> bits;  // rows of (w + 7) / 8 bytes, set bit black
  int rb() const { return (w + 7) / 8; }
  int get(int x, int y) const { return (bits[size_t(y) * rb() + size_t(x >> 3)] >> (7 - (x & 7))) & 1; }
};

// Text-like blocks, a rule, random specks, a solid block and a
// checkerboard, so that runs of every length appear.
Page make_page(int w, int h, uint32_t seed) {
  Page p{w, h, std::vector<uint8_t>(size_t((w + 7) / 8) * h)};
  std::mt19937 rng(seed);
  auto set = [&](int x, int y) {
    if (x >= 0 && x < w && y >= 0 && y < h) p.bits[size_t(y) * p.rb() + size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
  };
  for (int line = 2; line + 10 < h; line += 15)
    for (int x = 2; x + 8 < w; x += 9 + int(rng() % 5))
      for (int y = line; y < line + 7 + int(rng() % 4); y++)
        for (int i = 0; i < 6; i++)
          if (rng() % 3) set(x + i, y);
  for (int x = 0; x < w; x++) set(x, h / 3);
  for (int y = 2 * h / 3; y < 2 * h / 3 + 12 && y < h; y++)
    for (int x = w / 4; x < w / 4 + 2700 && x < w; x++) set(x, y);
  for (int y = h - 20; y < h - 4; y++)
    for (int x = 0; x < 64; x++)
      if ((x + y) & 1) set(x, y);
  for (int n = 0; n < w * h / 100; n++) set(int(rng() % uint32_t(w)), int(rng() % uint32_t(h)));
  return p;
}

struct RegionImage : ::testing::Test {
  Page page{0, 0, {}};
  void SetUp() override {
    host_script_install(nullptr);
    eng_status_set(1, 0);
    TAGOBJ mem{1, 64 << 20, 0, nullptr};
    ASSERT_EQ(D_StartupKrel(1, &mem), 0);
    ASSERT_EQ(D_StartSession(1, ""), 0);
  }
  void TearDown() override { entry_teardown(); }
  void load(const Page& p, int32_t dpi = 300) {
    page = p;
    int32_t percent = 100;
    ASSERT_EQ(D_ResetAcquisition(1, 6, &percent, 0, dpi, dpi, 0, 0, p.h, p.w, 1, p.rb(), 0, p.h,
                                 0, 1, 0),
              0);
    std::vector<uint8_t> copy = p.bits;
    KDL_BYTEBUF bb;
    BytebufInit(&bb, copy.data(), int32_t(copy.size()), int32_t(copy.size()));
    KDL_IOP iop;
    SetIop(&iop, &bb, IOP_KIND_BYTEBUF);
    for (int i = 0; i < 100 && !(eng_status_get(1) & STATE_PAGE_IMAGE); i++) {
      int32_t flags;
      ASSERT_GE(D_LoadImage(&iop, &flags), 0);
    }
    ASSERT_TRUE(eng_status_get(1) & STATE_PAGE_IMAGE);
  }
  // A rectangular graphics region with attributes {tag, value}.
  int region(int left, int top, int width, int height, std::vector<std::pair<int, int>> attrs = {}) {
    const int16_t r = int16_t(left + width - 1), b = int16_t(top + height - 1);
    KDL_POINT v[4] = {{int16_t(left), int16_t(top)}, {r, int16_t(top)}, {r, b}, {int16_t(left), b}};
    KDL_POLYGON pg{4, {int16_t(top), b, int16_t(left), r}, v};
    TAGOBJ kind{1, 264, 0, nullptr};
    const int h = D_SetRegion(252, 1, &kind, &pg);
    for (auto [tag, value] : attrs) region_create_simple(h, uint32_t(tag), value);
    return h;
  }
};

// Collects what D_GetRegion writes.
struct Sink {
  std::vector<uint8_t> bytes;
  int32_t limit = INT32_MAX;
  KDL_IOP iop{};
  static int32_t write(void* data, int32_t size, int32_t count, void* h) {
    auto* s = static_cast<Sink*>(h);
    int32_t n = count < s->limit ? count : s->limit;
    const auto* p = static_cast<const uint8_t*>(data);
    s->bytes.insert(s->bytes.end(), p, p + int64_t(n) * size);
    return n;
  }
  static int32_t zero(void*) { return 0; }
  Sink() {
    iop.handle = this;
    iop.write = write;
    iop.exhausted = zero;
  }
};

// Every strip of region h, each as its bytes.
std::vector<std::vector<uint8_t>> strips_of(int h) {
  std::vector<std::vector<uint8_t>> strips;
  for (int guard = 0; guard < 100000; guard++) {
    const int rc = D_ProcessRegion(h);
    if (rc == -590) break;
    EXPECT_GE(rc, 0);
    if (rc < 0) break;
    Sink s;
    int n;
    while ((n = D_GetRegion(h, 777, &s.iop)) > 0) {
    }
    EXPECT_EQ(n, -590);
    strips.push_back(s.bytes);
  }
  return strips;
}

int tiff_compression(int kind) {
  switch (kind) {
    case 1: return COMPRESSION_CCITTRLE;
    case 3: case 4: return COMPRESSION_CCITTFAX3;
    case 5: return COMPRESSION_CCITTFAX4;
    case 8: return COMPRESSION_PACKBITS;
    default: return COMPRESSION_NONE;
  }
}

// The strips stored raw under their tags and decoded by libtiff: rows of
// (width + 7) / 8 bytes, set bit black.
// With KREL_REGION_TIFF_DIR set, each picture is kept there as
// region-<kind>-<width>x<height>.tif for a person to look at.
std::vector<uint8_t> tiff_decode(const KDL_GRAPHICS_INFO& gi,
                                 const std::vector<std::vector<uint8_t>>& strips) {
  char path[] = "/tmp/regimg_XXXXXX";
  const int fd = mkstemp(path);
  close(fd);
  TIFF* t = TIFFOpen(path, "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, gi.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, gi.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, gi.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, gi.photometric ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_COMPRESSION, tiff_compression(gi.kind));
  if (gi.kind == 3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, 0);
  if (gi.kind == 4) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_FILLBITS);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, gi.rows_per_strip);
  for (size_t s = 0; s < strips.size(); s++)
    TIFFWriteRawStrip(t, uint32_t(s), const_cast<uint8_t*>(strips[s].data()), tmsize_t(strips[s].size()));
  TIFFClose(t);
  t = TIFFOpen(path, "r");
  const size_t rb = size_t((int64_t(gi.width) * gi.bits + 7) / 8);
  std::vector<uint8_t> out(rb * size_t(gi.height));
  for (uint32_t s = 0; s < strips.size(); s++) {
    const size_t at = size_t(s) * size_t(gi.rows_per_strip) * rb;
    if (TIFFReadEncodedStrip(t, s, out.data() + at, tmsize_t(out.size() - at)) < 0) out.clear();
    if (out.empty()) break;
  }
  TIFFClose(t);
  if (const char* dir = std::getenv("KREL_REGION_TIFF_DIR")) {
    const std::string keep = std::string(dir) + "/region-" + std::to_string(gi.kind) + "-" +
                             std::to_string(gi.width) + "x" + std::to_string(gi.height) + ".tif";
    if (std::rename(path, keep.c_str()) == 0) return out;
  }
  unlink(path);
  return out;
}

// What the picture should be: the box's page pixels, sampled as
// floor(j (W - 1) / (w - 1)) when scaled.
std::vector<uint8_t> expected(const Page& p, const KDL_GRAPHICS_INFO& gi) {
  const int W = gi.right - gi.left + 1, H = gi.bottom - gi.top + 1;
  const size_t rb = size_t(gi.width + 7) / 8;
  std::vector<uint8_t> out(rb * size_t(gi.height));
  for (int r = 0; r < gi.height; r++) {
    const int y = gi.top + (gi.height > 1 ? int(int64_t(r) * (H - 1) / (gi.height - 1)) : 0);
    for (int j = 0; j < gi.width; j++) {
      const int x = gi.left + (gi.width > 1 ? int(int64_t(j) * (W - 1) / (gi.width - 1)) : 0);
      if (y < p.h && x < p.w && p.get(x, y)) out[size_t(r) * rb + size_t(j >> 3)] |= uint8_t(0x80 >> (j & 7));
    }
  }
  return out;
}

TEST_F(RegionImage, EveryKindDecodesToTheRegionsPixels) {
  load(make_page(2000, 200, 3));
  struct Box {
    int left, top, width, height;
  } boxes[] = {{13, 7, 1728, 150}, {5, 0, 13, 200}, {101, 30, 2, 70}, {0, 0, 2000, 200}};
  struct Scale {
    int scale, x_dpi, y_dpi;
  } scales[] = {{100, -1, -1}, {50, -1, -1}, {150, -1, -1}, {100, 200, 150}};
  for (const Box& b : boxes)
    for (const Scale& sc : scales)
      for (int kind = 1; kind <= 8; kind++) {
        SCOPED_TRACE(testing::Message() << "kind " << kind << " box " << b.left << "," << b.top
                                        << " " << b.width << "x" << b.height << " scale "
                                        << sc.scale << " dpi " << sc.x_dpi);
        const int h = region(b.left, b.top, b.width, b.height,
                             {{9, kind}, {11, sc.scale}, {12, sc.x_dpi}, {13, sc.y_dpi}, {15, 32}});
        ASSERT_GT(h, 0);
        ASSERT_EQ(D_ResetRegionOutput(h), h);
        KDL_GRAPHICS_INFO gi{};
        ASSERT_EQ(D_GetGraphicsData(h, &gi), 0);
        EXPECT_EQ(gi.kind, kind);
        EXPECT_EQ(gi.plain, kind == 2 || kind == 6 || kind == 7 ? 1 : 0);
        const auto strips = strips_of(h);
        EXPECT_EQ(int(strips.size()), (gi.height + gi.rows_per_strip - 1) / gi.rows_per_strip);
        EXPECT_EQ(tiff_decode(gi, strips), expected(page, gi));
        ASSERT_EQ(D_RemoveRegion(h), h);
      }
}

TEST_F(RegionImage, DescriptorFromTheRegionsAttributes) {
  load(make_page(800, 400, 5));
  int h = region(10, 20, 300, 100);
  EXPECT_EQ(D_GetGraphicsData(h, nullptr), -240);  // no output yet
  ASSERT_EQ(D_ResetRegionOutput(h), h);
  KDL_GRAPHICS_INFO gi{};
  ASSERT_EQ(D_GetGraphicsData(h, &gi), 0);
  EXPECT_EQ(gi.rows_per_strip, 64);
  EXPECT_EQ(gi.width, 300);
  EXPECT_EQ(gi.height, 100);
  EXPECT_EQ(gi.x_dpi, 300);
  EXPECT_EQ(gi.y_dpi, 300);
  EXPECT_EQ(gi.bits, 1);
  EXPECT_EQ(gi.photometric, 0);
  EXPECT_EQ(gi.plain, 0);
  EXPECT_EQ(gi.kind, 1);
  EXPECT_EQ(gi.bytes_per_row, 1);
  EXPECT_EQ(gi.range_low, 0);
  EXPECT_EQ(gi.range_high, 1);
  EXPECT_EQ(gi.top, 20);
  EXPECT_EQ(gi.bottom, 119);
  EXPECT_EQ(gi.left, 10);
  EXPECT_EQ(gi.right, 309);
  // A second reset frees the first record.
  const int32_t live = mem_count_live(MEM_CAT_ALL);
  ASSERT_EQ(D_ResetRegionOutput(h), h);
  EXPECT_EQ(mem_count_live(MEM_CAT_ALL), live);
  ASSERT_EQ(D_RemoveRegion(h), h);
  struct Case {
    int tag, value;
    int32_t KDL_GRAPHICS_INFO::*field;
    int32_t want;
  } cases[] = {
      {12, 30, &KDL_GRAPHICS_INFO::x_dpi, 50},       {12, 1200, &KDL_GRAPHICS_INFO::x_dpi, 600},
      {12, 1200, &KDL_GRAPHICS_INFO::width, 600},    {13, 30, &KDL_GRAPHICS_INFO::height, 16},
      {11, 10, &KDL_GRAPHICS_INFO::width, 60},       {11, 900, &KDL_GRAPHICS_INFO::width, 1500},
      {15, 0, &KDL_GRAPHICS_INFO::rows_per_strip, 1}, {15, 5000, &KDL_GRAPHICS_INFO::rows_per_strip, 100},
      {9, 2, &KDL_GRAPHICS_INFO::bytes_per_row, 38}, {9, 8, &KDL_GRAPHICS_INFO::plain, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "attribute " << c.tag << " = " << c.value);
    h = region(10, 20, 300, 100, {{c.tag, c.value}});
    ASSERT_EQ(D_ResetRegionOutput(h), h);
    ASSERT_EQ(D_GetGraphicsData(h, &gi), 0);
    EXPECT_EQ(gi.*c.field, c.want);
    ASSERT_EQ(D_RemoveRegion(h), h);
  }
  // A text region is no picture.
  TAGOBJ text{1, 263, 0, nullptr};
  const int t = D_SetRegion(252, 1, &text, nullptr);
  EXPECT_EQ(D_GetGraphicsData(t, &gi), -220);
}

TEST_F(RegionImage, RowsBelowTheLoadedPageAreWhite) {
  load(make_page(200, 100, 9));
  const int h = region(0, 40, 200, 60);
  eng_page_image.rows = 70;  // as if the page had ended there
  ASSERT_EQ(D_ResetRegionOutput(h), h);
  eng_page_image.rows = 100;
  KDL_GRAPHICS_INFO gi{};
  ASSERT_EQ(D_GetGraphicsData(h, &gi), 0);
  Page cut = page;
  std::fill(cut.bits.begin() + 70 * cut.rb(), cut.bits.end(), 0);
  EXPECT_EQ(tiff_decode(gi, strips_of(h)), expected(cut, gi));
}

// The bytes of the picture of a region of `rows` equal rows of `w`
// pixels, each the runs given (white first), in one strip.
std::vector<uint8_t> code_rows(RegionImage* t, int kind, const std::vector<int>& runs, int w,
                               int rows, int extra_tag = 0, int extra_value = 0) {
  Page p{w, rows, std::vector<uint8_t>(size_t((w + 7) / 8) * rows)};
  for (int y = 0; y < rows; y++) {
    int x = 0, colour = 0;
    for (int run : runs) {
      for (int i = 0; i < run; i++, x++)
        if (colour) p.bits[size_t(y) * p.rb() + size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
      colour ^= 1;
    }
  }
  t->load(p);
  std::vector<std::pair<int, int>> attrs = {{9, kind}};
  if (extra_tag) attrs.push_back({extra_tag, extra_value});
  const int h = t->region(0, 0, w, rows, attrs);
  EXPECT_EQ(D_ResetRegionOutput(h), h);
  auto strips = strips_of(h);
  EXPECT_EQ(strips.size(), 1u);
  D_RemoveRegion(h);
  std::vector<uint8_t> all;
  for (auto& s : strips) all.insert(all.end(), s.begin(), s.end());
  return all;
}

std::vector<uint8_t> times(const std::vector<uint8_t>& v, int n) {
  std::vector<uint8_t> out;
  for (int i = 0; i < n; i++) out.insert(out.end(), v.begin(), v.end());
  return out;
}

TEST_F(RegionImage, ExactBytes) {
  // Wholly black rows of 8 in kind 1: white 0 (00110101), black 8 (000101).
  EXPECT_EQ(code_rows(this, 1, {0, 8}, 8, 4), times({0x35, 0x14}, 4));
  // White runs of 2600: make-up 2560 (000000011111), white 40 (00101001).
  EXPECT_EQ(code_rows(this, 1, {2600}, 2600, 2), times({0x01, 0xF2, 0x90}, 2));
  // Kind 4 starts its strip with 0x00 0x01; each row's end-of-line ends a byte.
  const std::vector<uint8_t> k4 = code_rows(this, 4, {8}, 8, 2);
  ASSERT_GE(k4.size(), 4u);
  EXPECT_EQ(k4[0], 0x00);
  EXPECT_EQ(k4[1], 0x01);
  EXPECT_EQ(k4.back(), 0x01);
  // Kind 3: an end-of-line before the first row and after each.
  const std::vector<uint8_t> k3 = code_rows(this, 3, {8}, 8, 2);
  ASSERT_GE(k3.size(), 2u);
  EXPECT_EQ(k3[0], 0x00);
  EXPECT_EQ(k3[1] >> 4, 0x1);
  // Kind 5: white rows are V0 (1) each, then the end-of-block code.
  EXPECT_EQ(code_rows(this, 5, {16}, 16, 16), (std::vector<uint8_t>{0xFF, 0xFF, 0x00, 0x10, 0x01}));
  // PackBits: 300 equal bytes are three replicate packets of 128, 128, 44.
  EXPECT_EQ(code_rows(this, 8, {0, 2400}, 2400, 2), times({0x81, 0xFF, 0x81, 0xFF, 0xD5, 0xFF}, 2));
  // Alternating bytes: literal packets of at most 128 bytes.
  std::vector<int> alternate;
  for (int i = 0; i < 200; i++) alternate.push_back(8);
  const std::vector<uint8_t> lit = code_rows(this, 8, alternate, 1600, 2);
  ASSERT_EQ(lit.size(), 2u * (1 + 128 + 1 + 72));
  EXPECT_EQ(lit[0], 127);
  EXPECT_EQ(lit[129], 71);
  // Width 100, scaled from 200: rows of 13 bytes, the last 4 bits 0.
  const std::vector<uint8_t> raw = code_rows(this, 2, {0, 200}, 200, 4, 11, 50);
  ASSERT_EQ(raw.size(), 2u * 13);
  EXPECT_EQ(raw[12], 0xF0);
}

TEST_F(RegionImage, EndsAndShortWrites) {
  load(make_page(300, 100, 2));
  const int h = region(0, 0, 300, 100, {{9, 5}});
  ASSERT_EQ(D_ResetRegionOutput(h), h);
  Sink empty;
  EXPECT_EQ(D_GetRegion(h, 100, &empty.iop), -590);
  ASSERT_GT(D_ProcessRegion(h), 0);
  Sink short_sink;
  short_sink.limit = 3;
  EXPECT_EQ(D_GetRegion(h, 10, &short_sink.iop), -104);
  while (D_ProcessRegion(h) > 0) {
  }
  EXPECT_EQ(D_ProcessRegion(h), -590);
  // A region never drawn into the graphics map has no picture.
  eng_status_set(1, -int32_t(STATE_PAGE_IMAGE));
  const int h2 = region(10, 10, 50, 50);
  eng_status_set(1, int32_t(STATE_PAGE_IMAGE));
  KDL_REGION* r = region_record(h2);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(out_region_output_new(h2, r), -1010);
  EXPECT_EQ(r->output, nullptr);
}

TEST_F(RegionImage, GreyRowsArePackBitsOfTheReducedPage) {
  load(make_page(640, 320, 4));
  // Grey output other than one reduction of 2, 4 or 8 is refused.
  int h = region(0, 0, 640, 320, {{14, 4}, {12, 200}, {13, 200}});
  EXPECT_EQ(D_ResetRegionOutput(h), -100);
  ASSERT_EQ(D_RemoveRegion(h), h);
  h = region(0, 0, 640, 320, {{14, 4}, {12, 150}, {13, 150}, {9, 1}});
  ASSERT_EQ(D_ResetRegionOutput(h), h);
  KDL_GRAPHICS_INFO gi{};
  ASSERT_EQ(D_GetGraphicsData(h, &gi), 0);
  EXPECT_EQ(gi.kind, 8);
  EXPECT_EQ(gi.plain, 0);
  EXPECT_EQ(gi.photometric, 1);
  EXPECT_EQ(gi.width, 320);
  EXPECT_EQ(gi.height, 160);
  EXPECT_EQ(gi.bytes_per_row, 160);
  const std::vector<uint8_t> got = tiff_decode(gi, strips_of(h));
  // Each grey pixel: 15 paper down to 0 ink, from the 2 x 2 block's clear
  // pixels (floor(15 c / 4)).
  ASSERT_EQ(got.size(), size_t(160) * 160);
  for (int y = 0; y < 160; y++)
    for (int x = 0; x < 320; x++) {
      int clear = 0;
      for (int dy = 0; dy < 2; dy++)
        for (int dx = 0; dx < 2; dx++) clear += !page.get(2 * x + dx, 2 * y + dy);
      const int level = (got[size_t(y) * 160 + size_t(x / 2)] >> (x & 1 ? 0 : 4)) & 15;
      ASSERT_EQ(level, 15 * clear / 4) << x << "," << y;
    }
}

}  // namespace
