// One run of krel_fragments on a drawn page: it must end with 0, list
// every fragment with its box and pixels, and write a PNG of the page's
// size in which each fragment's pixels have one colour of their own and
// everything else is white.
#include "pbm.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

// Gives the exit status, or -1 if the program could not be launched or did not exit normally.
// stderr is folded into out so that a failed assertion can show the message. args goes to the
// shell as it is, so callers quote their paths.
int run(const std::string& args, std::string* out) {
  const std::string cmd = std::string("'") + KREL_FRAGMENTS_EXE + "' " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[512];
  out->clear();
  while (fgets(buf, sizeof buf, p)) *out += buf;
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FragmentDump, DrawnPageGivesItsFragmentsAsTextAndPng) {
  const std::string dir = ::testing::TempDir() + "krel_fragments_run";
  // Clears the folder first, so files left by an earlier run cannot satisfy the checks below.
  std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  // Three blocks, a ring and a bar, 120 x 60.
  const int w = 120, h = 60, stride = (w + 7) / 8;
  std::vector<uint8_t> rows(size_t(stride) * h, 0);
  // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1 of its row.
  auto set = [&](int x, int y) { rows[size_t(y) * stride + x / 8] |= uint8_t(0x80 >> (x % 8)); };
  for (int y = 5; y < 20; ++y)
    for (int x = 5; x < 25; ++x) set(x, y);
  // A 20 x 20 square with walls 3 pixels thick, which leaves a hole of 14 x 14 = 196 pixels.
  for (int y = 30; y < 50; ++y)
    for (int x = 40; x < 60; ++x)
      if (y < 33 || y > 46 || x < 43 || x > 56) set(x, y);
  for (int y = 2; y < 58; ++y) set(100, y), set(101, y);
  const std::string in = dir + "/page.pbm";
  ASSERT_EQ(demo_pbm_write(in.c_str(), rows.data(), w, h, size_t(stride)), 0);
  std::string out;
  ASSERT_EQ(run("--out '" + dir + "' '" + in + "'", &out), 0) << out;
  EXPECT_NE(out.find("3 fragments"), std::string::npos) << out;

  FILE* t = std::fopen((dir + "/fragments.txt").c_str(), "r");
  ASSERT_NE(t, nullptr);
  char line[256];
  std::vector<std::vector<unsigned>> frags;
  while (std::fgets(line, sizeof line, t)) {
    if (line[0] == '#') continue;
    unsigned n, top, bottom, left, right, pixels, holes, flags;
    // All eight fields must convert; %x accepts the 0x in front of the flags.
    ASSERT_EQ(std::sscanf(line, "%u %u %u %u %u %u %u %x", &n, &top, &bottom, &left, &right,
                          &pixels, &holes, &flags), 8) << line;
    frags.push_back({top, bottom, left, right, pixels, holes});
  }
  std::fclose(t);
  // Compared as sets, so the order of the fragments does not matter. Box edges are inclusive: rows
  // 5..19 by columns 5..24 make 15 * 20 = 300 pixels, and the bar has 56 * 2 = 112.
  const std::set<std::vector<unsigned>> want = {
      {5, 19, 5, 24, 300, 0}, {30, 49, 40, 59, 400 - 196, 1}, {2, 57, 100, 101, 112, 0}};
  EXPECT_EQ(std::set<std::vector<unsigned>>(frags.begin(), frags.end()), want);

  PIX* png = pixRead((dir + "/fragments.png").c_str());
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(pixGetWidth(png), w);
  EXPECT_EQ(pixGetHeight(png), h);
  std::set<uint32_t> colours;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      l_uint32 v = 0;
      pixGetPixel(png, x, y, &v);
      const bool ink = rows[size_t(y) * stride + x / 8] & (0x80 >> (x % 8));
      // Leptonica keeps red, green and blue in the upper three bytes, so the shift drops the
      // lowest byte.
      const uint32_t rgb = v >> 8;
      if (!ink) {
        EXPECT_EQ(rgb, 0xFFFFFFu) << x << "," << y;
      } else {
        colours.insert(rgb);
      }
    }
  // One colour for each of the three shapes; a shape painted in two colours would raise the count.
  EXPECT_EQ(colours.size(), 3u);
  pixDestroy(&png);
}

}  // namespace
