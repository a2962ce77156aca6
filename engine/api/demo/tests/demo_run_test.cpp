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

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

TEST(DemoRun, SamplePageIsPreparedAndStandsStraight) {
  const std::string dir = ::testing::TempDir() + "krel_prep_run";
  const std::string cmd =
      std::string("'") + KREL_PREP_EXE + "' --no-png --skew 3 --out '" + dir + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  const int status = pclose(p);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  ASSERT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_NE(out.find("deskewed by"), std::string::npos) << out;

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

}  // namespace
