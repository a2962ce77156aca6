// One whole run of krel_prep on its sample page: it must end with 0,
// write its files, and the page it wrote must stand straight by the
// reference library's skew measure, while the page it was given stood
// turned by the sample's angle. A sheet of two facing pages is cut in two,
// also with a fold line between them, and each half is prepared. A page
// of speckle noise is cleaned and run again.
#include "pbm.h"
#include "sample.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The reference skew of a PBM file in degrees; NaN when it cannot say.
double reference_skew(const std::string& path) {
  PIX* pix = pixRead(path.c_str());
  if (!pix) return NAN;
  l_float32 angle = 0, conf = 0;
  const l_int32 bad = pixFindSkew(pix, &angle, &conf);
  pixDestroy(&pix);
  return bad || conf < 3 ? NAN : angle;
}

// Runs krel_prep with `args`; its exit status (-1 when it did not exit)
// and what it printed.
int run_prep(const std::string& args, std::string* out) {
  const std::string cmd = std::string("'") + KREL_PREP_EXE + "' " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[512];
  out->clear();
  while (fgets(buf, sizeof buf, p)) *out += buf;
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

long ink_of(const DEMO_PBM& img) {
  long n = 0;
  for (size_t i = 0; i < size_t(img.stride) * img.height; i++) n += __builtin_popcount(img.rows[i]);
  return n;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

TEST(DemoRun, SamplePageIsPreparedAndStandsStraight) {
  const std::string dir = ::testing::TempDir() + "krel_prep_run";
  std::string out;
  ASSERT_EQ(run_prep("--no-png --skew 3 --out '" + dir + "'", &out), 0) << out;
  EXPECT_NE(out.find("turned by +3.0"), std::string::npos) << out;

  for (const char* f : {"input.pbm", "page.pbm", "thumbnail.pgm", "mask-text.pbm",
                        "mask-picture.pbm", "mask-hline.pbm", "mask-vline.pbm"})
    EXPECT_TRUE(exists(dir + "/" + f)) << f << "\n" << out;

  // The page kept its size.
  DEMO_PBM in{}, page{};
  ASSERT_EQ(demo_pbm_read((dir + "/input.pbm").c_str(), &in), DEMO_PBM_OK);
  ASSERT_EQ(demo_pbm_read((dir + "/page.pbm").c_str(), &page), DEMO_PBM_OK);
  EXPECT_EQ(page.width, in.width);
  EXPECT_EQ(page.height, in.height);
  demo_pbm_free(&in);
  demo_pbm_free(&page);

  const double before = reference_skew(dir + "/input.pbm");
  const double after = reference_skew(dir + "/page.pbm");
  ASSERT_FALSE(std::isnan(before));
  EXPECT_NEAR(std::fabs(before), 3.0, 0.4) << before;
  // A straight page may give no confident angle at all; a confident one
  // must be near 0.
  if (!std::isnan(after)) {
    EXPECT_LT(std::fabs(after), 0.3) << after << "\n" << out;
  }
  EXPECT_TRUE(std::isnan(after) || std::fabs(after) < std::fabs(before) / 5) << after;
}

// The sample page in negative: found negative, inverted, then deskewed
// by the band passes; the page written is the positive page standing
// straight.
TEST(DemoRun, NegativePageIsInvertedAndDeskewed) {
  const std::string dir = ::testing::TempDir() + "krel_prep_neg";
  std::string out;
  ASSERT_EQ(run_prep("--no-png --skew -2 --out '" + dir + "'", &out), 0) << out;
  DEMO_PBM in{};
  ASSERT_EQ(demo_pbm_read((dir + "/input.pbm").c_str(), &in), DEMO_PBM_OK);
  const long positive_ink = ink_of(in);
  for (size_t i = 0; i < size_t(in.stride) * in.height; i++) in.rows[i] = uint8_t(~in.rows[i]);
  const std::string neg = dir + "/negative.pbm";
  ASSERT_EQ(demo_pbm_write(neg.c_str(), in.rows, in.width, in.height, size_t(in.stride)), 0);
  demo_pbm_free(&in);

  const std::string dir2 = dir + "/run";
  ASSERT_EQ(run_prep("--no-png --out '" + dir2 + "' '" + neg + "'", &out), 0) << out;
  EXPECT_NE(out.find(" negative (ink"), std::string::npos) << out;
  DEMO_PBM page{};
  ASSERT_EQ(demo_pbm_read((dir2 + "/page.pbm").c_str(), &page), DEMO_PBM_OK);
  // A turn moves ink a little (nearest pixels, corners) but keeps its amount.
  EXPECT_NEAR(double(ink_of(page)), double(positive_ink), 0.05 * positive_ink);
  demo_pbm_free(&page);
  const double after = reference_skew(dir2 + "/page.pbm");
  if (!std::isnan(after)) {
    EXPECT_LT(std::fabs(after), 0.3) << after << "\n" << out;
  }
}

bool bit(const DEMO_PBM& img, int x, int y) {
  return (img.rows[size_t(y) * img.stride + x / 8] >> (7 - x % 8)) & 1;
}

// A straight sample page turned a quarter counter-clockwise stands with
// vertical lines: the demo turns it a quarter clockwise, which gives the
// upright page back, moved right by the blank rows that rounded the
// turned page's rows up to 32.
TEST(DemoRun, PageOfVerticalLinesIsTurnedUpright) {
  DEMO_PBM up{};
  ASSERT_EQ(demo_sample_page(300, 0.0, 1, &up), DEMO_PBM_OK);
  DEMO_PBM ccw{};
  ccw.width = up.height;
  ccw.height = up.width;
  ccw.stride = (ccw.width + 7) / 8;
  std::vector<uint8_t> rows(size_t(ccw.stride) * ccw.height, 0);
  ccw.rows = rows.data();
  for (int y = 0; y < ccw.height; y++)
    for (int x = 0; x < ccw.width; x++)
      if (bit(up, up.width - 1 - y, x)) rows[size_t(y) * ccw.stride + x / 8] |= uint8_t(0x80 >> (x % 8));
  const std::string dir = ::testing::TempDir() + "krel_prep_turn";
  std::string out;
  ASSERT_EQ(run_prep("--no-png --out '" + dir + "' --help", &out), 0);
  ASSERT_EQ(run_prep("--no-png --out '" + dir + "' /dev/null", &out), 1) << out;
  const std::string in = ::testing::TempDir() + "krel_prep_turn.pbm";
  ASSERT_EQ(demo_pbm_write(in.c_str(), ccw.rows, ccw.width, ccw.height, size_t(ccw.stride)), 0);
  ASSERT_EQ(run_prep("--no-png --out '" + dir + "' '" + in + "'", &out), 0) << out;
  EXPECT_NE(out.find("page turned a quarter clockwise"), std::string::npos) << out;

  DEMO_PBM page{};
  ASSERT_EQ(demo_pbm_read((dir + "/page.pbm").c_str(), &page), DEMO_PBM_OK);
  const int shift = (ccw.height + 31) / 32 * 32 - ccw.height;
  ASSERT_GE(page.width, up.width + shift);
  ASSERT_GE(page.height, up.height);
  long differ = 0, ink = 0;
  for (int y = 0; y < up.height; y++)
    for (int x = 0; x < up.width; x++) {
      ink += bit(up, x, y);
      differ += bit(up, x, y) != bit(page, x + shift, y);
    }
  // The band passes' speck filter may take a few pixels off the page.
  EXPECT_LT(double(differ), 0.01 * double(ink)) << differ << " of " << ink;
  demo_pbm_free(&page);
  demo_pbm_free(&up);
}

// A PBM image freed at the end of its scope.
struct Pbm {
  DEMO_PBM img{};
  Pbm() = default;
  Pbm(const Pbm&) = delete;
  Pbm& operator=(const Pbm&) = delete;
  ~Pbm() { demo_pbm_free(&img); }
};

long ink_in_columns(const DEMO_PBM& img, int x0, int x1) {
  long n = 0;
  for (int y = 0; y < img.height; y++)
    for (int x = x0; x < x1 && x < img.width; x++) n += bit(img, x, y);
  return n;
}

// The widest share of rows (in percent) that a single column of the page
// has ink in.
int tallest_column(const DEMO_PBM& img) {
  int best = 0;
  for (int x = 0; x < img.width; x++) {
    int n = 0;
    for (int y = 0; y < img.height; y++) n += bit(img, x, y);
    best = std::max(best, int(100L * n / img.height));
  }
  return best;
}

// A sheet of two facing sample pages is cut in two and each half is
// prepared as a page: the left page holds the ink of the sheet's left
// half and the right page that of its right half (the page run's speck
// filter and turns move a few pixels).
TEST(DemoRun, TwoPageSheetIsCutAndEachHalfPrepared) {
  struct Case {
    int dpi;
    double skew;
  };
  for (const Case c : {Case{200, 0.0}, Case{300, 0.0}, Case{300, 3.0}}) {
    SCOPED_TRACE(c.dpi);
    SCOPED_TRACE(c.skew);
    const std::string dir = ::testing::TempDir() + "krel_prep_two_" + std::to_string(c.dpi) +
                            "_" + std::to_string(int(c.skew));
    std::string out;
    ASSERT_EQ(run_prep("--no-png --split --two-pages --dpi " + std::to_string(c.dpi) + " --skew " +
                           std::to_string(c.skew) + " --out '" + dir + "'",
                       &out),
              0)
        << out;
    EXPECT_NE(out.find("two pages: left"), std::string::npos) << out;
    EXPECT_NE(out.find("-- right page"), std::string::npos) << out;
    Pbm in_file, left_file, right_file;
    const DEMO_PBM &in = in_file.img, &left = left_file.img, &right = right_file.img;
    ASSERT_EQ(demo_pbm_read((dir + "/input.pbm").c_str(), &in_file.img), DEMO_PBM_OK);
    ASSERT_EQ(demo_pbm_read((dir + "/left-page.pbm").c_str(), &left_file.img), DEMO_PBM_OK) << out;
    ASSERT_EQ(demo_pbm_read((dir + "/right-page.pbm").c_str(), &right_file.img), DEMO_PBM_OK)
        << out;
    const long in_left = ink_in_columns(in, 0, in.width / 2);
    const long in_right = ink_in_columns(in, in.width / 2, in.width);
    EXPECT_LT(left.width, in.width * 6 / 10);
    EXPECT_LT(right.width, in.width * 6 / 10);
    EXPECT_NEAR(double(ink_of(left)), double(in_left), 0.05 * double(in_left));
    EXPECT_NEAR(double(ink_of(right)), double(in_right), 0.05 * double(in_right));
    for (const char* f : {"left-thumbnail.pgm", "right-thumbnail.pgm", "left-mask-text.pbm",
                          "right-mask-text.pbm"})
      EXPECT_TRUE(exists(dir + "/" + f)) << f;
  }
}

// The same sheet with a dark fold line between the pages: the cut falls
// on both sides of the line, so neither page keeps it.
TEST(DemoRun, FoldLineBelongsToNeitherPage) {
  const std::string dir = ::testing::TempDir() + "krel_prep_fold";
  std::string out;
  ASSERT_EQ(run_prep("--no-png --two-pages --dpi 300 --skew 0 --out '" + dir + "'", &out), 0) << out;
  Pbm in_file;
  DEMO_PBM& in = in_file.img;
  ASSERT_EQ(demo_pbm_read((dir + "/input.pbm").c_str(), &in), DEMO_PBM_OK);
  // Without the line no column is inked over half of the rows (the first
  // stems of the text lines come closest).
  ASSERT_LT(tallest_column(in), 50);
  for (int y = 0; y < in.height; y++)
    for (int x = in.width / 2 - 4; x < in.width / 2 + 4; x++)
      in.rows[size_t(y) * in.stride + x / 8] |= uint8_t(0x80 >> (x % 8));
  const std::string sheet = dir + "/fold.pbm";
  ASSERT_EQ(demo_pbm_write(sheet.c_str(), in.rows, in.width, in.height, size_t(in.stride)), 0);
  ASSERT_GE(tallest_column(in), 99);

  const std::string dir2 = dir + "/run";
  ASSERT_EQ(run_prep("--no-png --split --dpi 300 --out '" + dir2 + "' '" + sheet + "'", &out), 0)
      << out;
  EXPECT_NE(out.find("two pages: left"), std::string::npos) << out;
  for (const char* f : {"left-page.pbm", "right-page.pbm"}) {
    Pbm page;
    ASSERT_EQ(demo_pbm_read((dir2 + "/" + f).c_str(), &page.img), DEMO_PBM_OK) << f << "\n" << out;
    EXPECT_LT(tallest_column(page.img), 50) << f;
  }
}

// A 300-dpi page of nothing but 3 % salt and pepper: the band passes'
// noise test sees the specks (the speck filter has not taken them yet),
// and the page is cleaned and run again.
TEST(DemoRun, SpeckledPageIsCleanedAndRunAgain) {
  DEMO_PBM page{};
  page.width = 2480;
  page.height = 3508;
  page.stride = (page.width + 7) / 8;
  std::vector<uint8_t> rows(size_t(page.stride) * page.height, 0);
  page.rows = rows.data();
  uint32_t seed = 4242;
  for (int y = 0; y < page.height; y++)
    for (int x = 0; x < page.width; x++) {
      seed = seed * 1664525u + 1013904223u;
      if ((seed >> 8) % 1000 < 30) rows[size_t(y) * page.stride + x / 8] |= uint8_t(0x80 >> (x % 8));
    }
  const std::string dir = ::testing::TempDir() + "krel_prep_pepper";
  const std::string in = ::testing::TempDir() + "krel_prep_pepper.pbm";
  ASSERT_EQ(demo_pbm_write(in.c_str(), page.rows, page.width, page.height, size_t(page.stride)), 0);
  std::string out;
  ASSERT_EQ(run_prep("--no-png --dpi 300 --out '" + dir + "' '" + in + "'", &out), 0) << out;
  EXPECT_NE(out.find("noise: speckled, cleaned"), std::string::npos) << out;
}

}  // namespace
