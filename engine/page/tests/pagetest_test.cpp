// Negative-page test on pages with counted ink, and the noise test on pages
// made here: salt and pepper, text-like lines, a picture inside or outside
// the margin tiles, a dense page and a small 200-dpi page.
#include <gtest/gtest.h>
#include <api/page.h>
#include <core/frame.h>
#include <core/values.h>
#include <page/pagetest.h>

#include <random>

#include "pagerot_page.h"

namespace {

// ---- negative page ----

struct NegativeCase {
  const char* name;
  int width, rows, bpr;
  long black;  // pixels set, in row order
  int16_t expect;
};

class Negative : public ::testing::TestWithParam<NegativeCase> {};

TEST_P(Negative, MoreSetThanClearPixelsIsNegative) {
  const NegativeCase c = GetParam();
  TestPage page(c.width, c.rows, 300, 300, c.bpr);
  long left = c.black;
  for (int y = 0; y < c.rows && left > 0; y++)
    for (int x = 0; x < c.width && left > 0; x++, left--) page.set(x, y);
  eng_status_set(13, c.expect ? 0 : 1);
  int16_t flag = -1;
  EXPECT_EQ(prep_negative_test(&eng_page_image, &flag), 0);
  EXPECT_EQ(flag, c.expect);
  EXPECT_EQ(eng_status_get(13), c.expect);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, Negative,
    ::testing::Values(NegativeCase{"exactly_half", 64, 10, 0, 320, 0},
                      NegativeCase{"one_above_half", 64, 10, 0, 321, 1},
                      NegativeCase{"odd_width_half", 50, 10, 0, 250, 0},
                      NegativeCase{"odd_width_above", 50, 10, 0, 251, 1},
                      NegativeCase{"wide_rows_half", 40, 9, 12, 180, 0},
                      NegativeCase{"blank", 300, 300, 0, 0, 0},
                      NegativeCase{"all_black", 300, 300, 0, 90000, 1}),
    [](const ::testing::TestParamInfo<NegativeCase>& i) { return std::string(i.param.name); });

TEST(NegativeTest, NoRowsNoView) {
  KDL_PAGE_IMAGE d{};
  int16_t flag = 7;
  EXPECT_EQ(prep_negative_test(&d, &flag), -2);
  EXPECT_EQ(flag, 7);
}

// ---- noise ----

// A picture mask of the page reduced by 4, with the library's margins.
struct Mask {
  KDL_FRAME* f;
  explicit Mask(const TestPage& page)
      : f(frame_create((page.width + 31) / 32 * 32 / 4, (page.rows + 31) / 32 * 32 / 4,
                       &FRAME_MARGINS_LIB)) {}
  ~Mask() { frame_release(&f); }
  void set(int x, int y) { frame_set_pixel(f, f->left + x, f->top + y, 1); }
};

// Single-pixel specks of `percent` density over the whole page.
void salt_and_pepper(TestPage& page, int percent, uint32_t seed) { page.random_fill(seed, percent); }

// Lines of words of letter boxes at 300 dpi.
void text_page(TestPage& page, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int base = 120; base < page.rows - 60; base += 50) {
    int x = 80;
    while (x < page.width - 100) {
      const int letters = 2 + int(rng() % 7);
      for (int i = 0; i < letters; i++) {
        const int w = 12 + int(rng() % 10), h = 20 + int(rng() % 3) * 5;
        // Strokes, not solid boxes: a letter is its outline.
        page.box(x, base - h, x + w - 1, base - h + 2);
        page.box(x, base - 3, x + w - 1, base - 1);
        page.box(x, base - h, x + 2, base - 1);
        page.box(x + w - 3, base - h, x + w - 1, base - 1);
        x += w + 5;
      }
      x += 25;
    }
  }
}

TEST(NoiseTest, SaltAndPepperIsNoisy) {
  // Around 5 % the closing joins specks into chains, some of them shaped
  // like text lines, and the line test then takes the page for text.
  for (int percent : {3, 8}) {
    TestPage page(1800, 1800);
    salt_and_pepper(page, percent, uint32_t(percent));
    Mask mask(page);
    EXPECT_EQ(prep_noise_test(mask.f), 1) << percent;
  }
}

TEST(NoiseTest, TextIsNotNoisy) {
  TestPage page(1800, 1800);
  text_page(page, 21);
  Mask mask(page);
  EXPECT_EQ(prep_noise_test(mask.f), 0);
}

TEST(NoiseTest, PictureInsideTheMarginsMeansNoVerdict) {
  TestPage page(1800, 1800);
  salt_and_pepper(page, 3, 31);
  Mask mask(page);
  // One tile (320 pixels) is 80 mask pixels: (80, 80) is the first inside.
  mask.set(79, 300);
  mask.set(300, 79);
  mask.set(376, 300);  // 456 - 80: the first pixel of the right margin tile
  EXPECT_EQ(prep_noise_test(mask.f), 1);
  mask.set(80, 80);
  EXPECT_EQ(prep_noise_test(mask.f), 0);
}

TEST(NoiseTest, DensePageIsNotSpeckle) {
  TestPage page(1800, 1800);
  salt_and_pepper(page, 30, 41);
  Mask mask(page);
  EXPECT_EQ(prep_noise_test(mask.f), 0);
}

TEST(NoiseTest, QuarterInchObjectEndsTheTest) {
  TestPage page(1800, 1800);
  salt_and_pepper(page, 3, 51);
  // A solid bar 80 pixels long (above a quarter inch at 300 dpi) in a
  // dense tile.
  page.box(700, 700, 779, 704);
  page.box(700, 720, 1000, 900);
  Mask mask(page);
  EXPECT_EQ(prep_noise_test(mask.f), 0);
}

TEST(NoiseTest, SmallPageAt200DpiHasTooFewTiles) {
  // 2 x 2 inches: 416 pixels rounded, tiles of 256, margins of 64,
  // 288 usable: one tile per axis.
  TestPage page(400, 400, 200, 200);
  salt_and_pepper(page, 8, 61);
  Mask mask(page);
  EXPECT_EQ(prep_noise_test(mask.f), 0);
  // 1100 pixels wide: margin tiles of 256, two tiles across, a verdict.
  TestPage wide(1100, 400, 200, 200);
  salt_and_pepper(wide, 8, 61);
  Mask wide_mask(wide);
  EXPECT_EQ(prep_noise_test(wide_mask.f), 1);
}

TEST(NoiseTest, BlankPageAndMissingResolution) {
  TestPage page(1800, 1800);
  Mask mask(page);
  EXPECT_EQ(prep_noise_test(mask.f), 0);
  salt_and_pepper(page, 3, 71);
  eng_page_info.x_dpi = 0;
  EXPECT_EQ(prep_noise_test(mask.f), 0);
}

}  // namespace
