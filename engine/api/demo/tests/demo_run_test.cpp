// One whole run of krel_prep on its sample page: it must end with 0,
// write its files, and the page it wrote must stand straight by the
// reference library's skew measure, while the page it was given stood
// turned by the sample's angle.
#include "pbm.h"
#include "sample.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <sys/stat.h>
#include <sys/wait.h>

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

}  // namespace
