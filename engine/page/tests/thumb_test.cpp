// Thumbnails: the scaler against box means computed the slow way (box
// starts spread evenly over the picture), the size cases as a table, the
// 1-bit packing, the caller's buffer size, the rows a large page covers,
// a page arriving in pieces against the same page in one piece, and the
// reduced copy's size for every resolution class.
#include <gtest/gtest.h>
#include <api/page.h>
#include <core/frame.h>
#include <core/values.h>
#include <page/prep.h>
#include <page/thumb.h>
#include <page/zonemap.h>

#include <cstring>
#include <random>
#include <vector>

#include "pagerot_page.h"

namespace {

// Zone maps of 8 x 8 pixel cells; only their shifts matter here.
void zone_maps_make() {
  zone_maps_free();
  zone_text_map = zone_map_new(1, 1, 3, 3);
  zone_graphics_map = zone_map_new(1, 1, 3, 3);
}

class Thumb : public ::testing::Test {
 protected:
  void SetUp() override {
    zone_maps_make();
    thumb_reset();
    prep_page_ready = 1;
    eng_status_set(STATUS_STATE, int32_t(STATE_STARTED | STATE_PAGE_IMAGE));
  }
  void TearDown() override {
    thumb_reset();
    zone_maps_free();
    eng_status_set(STATUS_STATE, 0);
  }
};

// The expected picture: grey means of W x H pixels (after replication) in
// boxes whose starts spread evenly: box i starts at i x (W - kx) / (ow - 1).
struct Expected {
  int ow, oh;
  std::vector<int> means;  // ow x oh
};

Expected expected_means(const std::vector<uint8_t>& pixels, int w, int h, int edge) {
  int k = 1;
  if (w < edge || h < edge) {
    const int kw = w >= edge ? 1 : (edge + w - 1) / w, kh = h >= edge ? 1 : (edge + h - 1) / h;
    k = kw > kh ? kw : kh;
  }
  const int W = w * k, H = h * k;
  Expected e;
  if (H < W) {
    e.ow = edge;
    e.oh = (H * edge + W - 1) / W;
  } else {
    e.oh = edge;
    e.ow = (W * edge + H - 1) / H;
  }
  const int kx = W / e.ow, ky = H / e.oh;
  for (int j = 0; j < e.oh; j++)
    for (int i = 0; i < e.ow; i++) {
      const int x0 = e.ow > 1 ? i * (W - kx) / (e.ow - 1) : 0;
      const int y0 = e.oh > 1 ? j * (H - ky) / (e.oh - 1) : 0;
      long sum = 0;
      for (int y = y0; y < y0 + ky; y++)
        for (int x = x0; x < x0 + kx; x++) sum += pixels[size_t(y / k) * w + x / k] ? 255 : 0;
      e.means.push_back(int(sum / (kx * ky)));
    }
  return e;
}

KDL_FRAME* frame_of(const std::vector<uint8_t>& pixels, int w, int h) {
  KDL_FRAME* f = frame_create(w, h, &FRAME_MARGINS_LIB);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      if (pixels[size_t(y) * w + x]) frame_set_pixel(f, f->left + x, f->top + y, 1);
  return f;
}

std::vector<uint8_t> random_pixels(int w, int h, uint32_t seed, int percent) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> p(size_t(w) * h);
  for (auto& v : p) v = int(rng() % 100) < percent;
  return p;
}

struct ScaleCase {
  const char* name;
  int width, height, edge;
  int ow, oh;  // the picture's size in the thumbnail
};

class ThumbScale : public Thumb, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(ThumbScale, BoxMeansInTheTopLeftCornerBackgroundElsewhere) {
  const ScaleCase c = GetParam();
  const auto pixels = random_pixels(c.width, c.height, uint32_t(c.width * 31 + c.height), 40);
  KDL_FRAME* f = frame_of(pixels, c.width, c.height);
  ASSERT_NE(f, nullptr);
  const Expected e = expected_means(pixels, c.width, c.height, c.edge);
  ASSERT_EQ(e.ow, c.ow);
  ASSERT_EQ(e.oh, c.oh);
  std::vector<uint8_t> buf(size_t(c.edge) * c.edge + 16, 0xEE);
  ASSERT_EQ(thumb_scale(f, c.edge, 8, 0x1C3, 0, buf.data()), c.edge * c.edge);
  long wrong = 0;
  for (int y = 0; y < c.edge; y++)
    for (int x = 0; x < c.edge; x++) {
      const int expect = x < e.ow && y < e.oh ? e.means[size_t(y) * e.ow + x] : 0xC3;
      wrong += buf[size_t(y) * c.edge + x] != expect;
    }
  EXPECT_EQ(wrong, 0);
  for (size_t i = size_t(c.edge) * c.edge; i < buf.size(); i++) EXPECT_EQ(buf[i], 0xEE);
  // Inverted: 255 - mean inside, the background as it is.
  ASSERT_EQ(thumb_scale(f, c.edge, 8, 0, 1, buf.data()), c.edge * c.edge);
  wrong = 0;
  for (int y = 0; y < c.edge; y++)
    for (int x = 0; x < c.edge; x++) {
      const int expect = x < e.ow && y < e.oh ? 255 - e.means[size_t(y) * e.ow + x] : 0;
      wrong += buf[size_t(y) * c.edge + x] != expect;
    }
  EXPECT_EQ(wrong, 0);
  frame_release(&f);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ThumbScale,
    ::testing::Values(ScaleCase{"w200_h256_to_50x64", 200, 256, 64, 50, 64},
                      ScaleCase{"w100_h80_to_32x26", 100, 80, 32, 32, 26},
                      ScaleCase{"w256_h200_to_64x50", 256, 200, 64, 64, 50},
                      ScaleCase{"w97_h301_edge48", 97, 301, 48, 16, 48},
                      ScaleCase{"w20_h10_replicated", 20, 10, 32, 32, 16},
                      ScaleCase{"w5_h40_replicated", 5, 40, 48, 6, 48},
                      ScaleCase{"w64_h64_one_to_one", 64, 64, 64, 64, 64},
                      ScaleCase{"w1000_h7_one_row", 1000, 7, 32, 32, 1}),
    [](const ::testing::TestParamInfo<ScaleCase>& i) { return std::string(i.param.name); });

TEST_F(Thumb, MeanOf78IsSetAnd77IsClear) {
  // 7 x 7 boxes with 15 set pixels: 255 x 15 / 49 = 78; 11 x 11 boxes with
  // 37: 255 x 37 / 121 = 77.
  for (auto [k, set, expect] : {std::tuple{7, 15, 1}, std::tuple{11, 37, 0}}) {
    const int w = 32 * k;
    std::vector<uint8_t> pixels(size_t(w) * w, 0);
    for (int i = 0; i < set; i++) pixels[size_t(i / k) * w + i % k] = 1;
    KDL_FRAME* f = frame_of(pixels, w, w);
    uint8_t grey[32 * 32], bits[128];
    ASSERT_EQ(thumb_scale(f, 32, 8, 0, 0, grey), 1024);
    EXPECT_EQ(grey[0], expect ? 78 : 77);
    ASSERT_EQ(thumb_scale(f, 32, 1, 0, 0, bits), 128);
    EXPECT_EQ(bits[0], expect ? 0x80 : 0x00);
    frame_release(&f);
  }
}

TEST_F(Thumb, OneBitRowsKeepTheBackgroundRightOfThePicture) {
  // 48 wide, 100 high: a picture 24 x 48 (3 whole bytes), rows of 8 bytes.
  const auto pixels = random_pixels(50, 100, 3, 50);
  KDL_FRAME* f = frame_of(pixels, 50, 100);
  const Expected e = expected_means(pixels, 50, 100, 48);
  ASSERT_EQ(e.ow, 24);
  for (int invert : {0, 1}) {
    uint8_t buf[384 + 8];
    std::memset(buf, 0x5A, sizeof buf);
    ASSERT_EQ(thumb_scale(f, 48, 1, 1, invert, buf), 384);
    for (int y = 0; y < 48; y++) {
      for (int b = 3; b < 8; b++) EXPECT_EQ(buf[y * 8 + b], 0xFF) << y << " " << b;
      for (int x = 0; x < 24; x++) {
        const bool set = (e.means[size_t(y) * 24 + x] >= 78) != (invert != 0);
        EXPECT_EQ((buf[y * 8 + x / 8] >> (7 - x % 8)) & 1, set ? 1 : 0);
      }
    }
    for (int i = 384; i < 392; i++) EXPECT_EQ(buf[i], 0x5A);
  }
  // A partial last byte: 13 pixels across keep the background bits below.
  const auto narrow = random_pixels(26, 128, 4, 50);
  KDL_FRAME* g = frame_of(narrow, 26, 128);
  const Expected n = expected_means(narrow, 26, 128, 64);
  ASSERT_EQ(n.ow, 13);
  uint8_t buf[512];
  ASSERT_EQ(thumb_scale(g, 64, 1, 1, 0, buf), 512);
  for (int y = 0; y < 64; y++) EXPECT_EQ(buf[y * 8 + 1] & 0x07, 0x07);
  frame_release(&g);
  frame_release(&f);
}

// ---- the entry ----

TEST_F(Thumb, EntryRefusesBadArgumentsAndShortBuffersWritingNothing) {
  TestPage page(100, 80, 200, 200);
  page.random_fill(1, 30);
  std::vector<uint8_t> buf(8192, 0x77);
  EXPECT_EQ(D_GetThumbnail(40, 8, 0, 0, 8192, buf.data()), -810);
  EXPECT_EQ(D_GetThumbnail(32, 4, 0, 0, 8192, buf.data()), -810);
  EXPECT_EQ(D_GetThumbnail(32, 8, 0, 0, 1023, buf.data()), -100);
  EXPECT_EQ(D_GetThumbnail(64, 1, 0, 0, 511, buf.data()), -100);
  EXPECT_EQ(D_GetThumbnail(64, 1, 0, 0, -1, buf.data()), -100);
  EXPECT_EQ(D_GetThumbnail(32, 8, 0, 0, 8192, nullptr), -810);
  zone_maps_free();
  EXPECT_EQ(D_GetThumbnail(32, 8, 0, 0, 8192, buf.data()), -810);
  zone_maps_make();
  for (uint8_t b : buf) ASSERT_EQ(b, 0x77);
  eng_status_set(STATUS_STATE, -int32_t(STATE_PAGE_IMAGE));
  EXPECT_EQ(D_GetThumbnail(32, 8, 0, 0, 8192, buf.data()), -120);
}

TEST_F(Thumb, EntryWritesNoMoreThanTheCallersSize) {
  // The client asks for edge x ((edge / 8 + 3) / 4 x 4) bytes at 1 bit and
  // edge x edge at 8 bits; exactly that much is written.
  TestPage page(100, 80, 200, 200);
  page.random_fill(2, 30);
  for (int edge : {32, 48, 64})
    for (int depth : {1, 8}) {
      const int32_t size = depth == 8 ? edge * edge : edge * ((edge / 8 + 3) / 4 * 4);
      ASSERT_EQ(size_t(size), thumb_buffer_size(edge, depth));
      std::vector<uint8_t> buf(size_t(size) + 64, 0x3C);
      EXPECT_EQ(D_GetThumbnail(edge, depth, 0, 0, size, buf.data()), size);
      for (size_t i = size_t(size); i < buf.size(); i++) ASSERT_EQ(buf[i], 0x3C);
    }
}

// A large page's thumbnail: every row present is in it.
TEST_F(Thumb, LargePageCoversItsTopAndBottomRows) {
  for (bool top : {true, false}) {
    // 300 dpi: a copy reduced by 16, 64 x 100 for 1024 x 1600.
    TestPage page(1024, 1600, 300, 300);
    if (top)
      page.box(0, 0, 1023, 31);
    else
      page.box(0, 1568, 1023, 1599);
    std::vector<uint8_t> buf(4096);
    ASSERT_EQ(thumb_make(&eng_page_image, 64, 8, 0, 0, buf.data(), buf.size()), 4096);
    // The picture is 41 x 64; its first (last) row holds the bar.
    const int y = top ? 0 : 63;
    for (int x = 0; x < 41; x++) EXPECT_EQ(buf[size_t(y) * 64 + x], 255) << top << " " << x;
    const int other = top ? 63 : 0;
    for (int x = 0; x < 41; x++) EXPECT_EQ(buf[size_t(other) * 64 + x], 0);
    // The page's reserve rows hold no ink of the page.
  }
}

TEST_F(Thumb, PageInPiecesGivesTheThumbnailOfThePageInOnePiece) {
  for (auto [x_dpi, y_dpi] : {std::pair{300, 300}, std::pair{200, 100}, std::pair{100, 200},
                              std::pair{600, 600}, std::pair{200, 200}}) {
    TestPage page(1300, 1517, x_dpi, y_dpi);
    page.random_fill(uint32_t(x_dpi + y_dpi), 3);
    page.box(100, 0, 1200, 40);
    page.box(0, 1480, 700, 1516);
    page.box(600, 200, 640, 1400);
    std::vector<uint8_t> whole(4096), pieces(4096, 0);
    thumb_reset();
    ASSERT_EQ(thumb_make(&eng_page_image, 64, 8, 0, 0, whole.data(), whole.size()), 4096);
    // The same page arriving in uneven pieces.
    thumb_reset();
    KDL_PAGE_IMAGE d = eng_page_image;
    d.more = 1;
    for (int rows : {300, 301, 777, 1029, 1300}) {
      d.rows = rows;
      ASSERT_EQ(thumb_make(&d, 64, 8, 0, 0, pieces.data(), pieces.size()), 0) << rows;
      for (uint8_t b : pieces) ASSERT_EQ(b, 0);
    }
    d.rows = 1517;
    d.more = 0;
    ASSERT_EQ(thumb_make(&d, 64, 8, 0, 0, pieces.data(), pieces.size()), 4096);
    EXPECT_EQ(whole, pieces) << x_dpi << " x " << y_dpi;
    EXPECT_EQ(thumb_copy(), nullptr);
  }
}

TEST_F(Thumb, PageTallerThanOneBandIsReducedWhole) {
  // 40000 rows at 300 dpi: bands of 32256 rows, copy rows of 16 page rows.
  TestPage page(256, 40000, 300, 300);
  page.box(0, 32240, 255, 32271);  // copy rows 2015 and 2016 across the band edge
  page.box(0, 39984, 255, 39999);  // the last copy row
  std::vector<uint8_t> buf(4096);
  KDL_PAGE_IMAGE d = eng_page_image;
  d.more = 1;
  ASSERT_EQ(thumb_make(&d, 64, 8, 0, 0, buf.data(), buf.size()), 0);
  const KDL_FRAME* copy = thumb_copy();
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->height, 2500);
  for (int y = 0; y < 2500; y++) {
    const bool bar = y == 2015 || y == 2016 || y == 2499;
    int set = 0;
    for (int x = 0; x < 16; x++) set += frame_pixel(copy, x, y);
    EXPECT_EQ(set, bar ? 16 : 0) << y;
  }
  d.more = 0;
  EXPECT_EQ(thumb_make(&d, 64, 8, 0, 0, buf.data(), buf.size()), 4096);
}

struct ClassCase {
  int x_dpi, y_dpi, fx, fy;
};

class ThumbClass : public Thumb, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(ThumbClass, CopyIsReducedByTheClassFactors) {
  const ClassCase c = GetParam();
  TestPage page(1024, 800, c.x_dpi, c.y_dpi);
  page.box(0, 0, 1023, 799);
  std::vector<uint8_t> buf(4096, 0);
  KDL_PAGE_IMAGE d = eng_page_image;
  d.more = 1;
  ASSERT_EQ(thumb_make(&d, 64, 8, 7, 0, buf.data(), buf.size()), 0);
  const KDL_FRAME* copy = thumb_copy();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->width, 1024 / c.fx);
  EXPECT_EQ(copy->height, 800 / c.fy);
  d.more = 0;
  ASSERT_EQ(thumb_make(&d, 64, 8, 7, 0, buf.data(), buf.size()), 4096);
  // A black page gives a black picture of the copy's aspect.
  std::vector<uint8_t> black(size_t(1024 / c.fx) * (800 / c.fy), 1);
  const Expected e = expected_means(black, 1024 / c.fx, 800 / c.fy, 64);
  long set = 0, background = 0;
  for (uint8_t b : buf) set += b == 255, background += b == 7;
  EXPECT_EQ(set, long(e.ow) * e.oh);
  EXPECT_EQ(set + background, 4096);
}

INSTANTIATE_TEST_SUITE_P(Classes, ThumbClass,
                         ::testing::Values(ClassCase{100, 100, 4, 4}, ClassCase{200, 100, 8, 4},
                                           ClassCase{100, 200, 4, 8}, ClassCase{200, 200, 8, 8},
                                           ClassCase{300, 300, 16, 16}, ClassCase{400, 400, 16, 16},
                                           ClassCase{200, 400, 16, 16}, ClassCase{400, 200, 16, 16},
                                           ClassCase{600, 600, 32, 32}));

TEST_F(Thumb, RefusedResolutionAndDisagreeingZoneMaps) {
  TestPage page(1024, 800, 300, 600);
  std::vector<uint8_t> buf(4096, 0x11);
  EXPECT_EQ(D_GetThumbnail(64, 8, 0, 0, 4096, buf.data()), -810);
  page.install(300, 300);
  zone_graphics_map->y_shift = 2;
  EXPECT_EQ(D_GetThumbnail(64, 8, 0, 0, 4096, buf.data()), -800);
  EXPECT_EQ(thumb_copy(), nullptr);
  zone_graphics_map->y_shift = 3;
  EXPECT_EQ(D_GetThumbnail(64, 8, 0, 0, 4096, buf.data()), 4096);
}

}  // namespace
