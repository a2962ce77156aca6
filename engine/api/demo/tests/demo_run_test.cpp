// One whole run of krel_prep on its sample page: it must end with 0,
// write its files, and the page it wrote must stand straight by the
// reference library's skew measure, while the page it was given stood
// turned by the sample's angle.
#include "pbm.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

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
  EXPECT_NE(out.find("deskewed"), std::string::npos) << out;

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

}  // namespace
