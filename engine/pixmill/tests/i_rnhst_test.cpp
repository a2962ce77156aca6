// Run histogram tests: i_rnhst1 and i_rnhst2 against runs read pixel by
// pixel in the test, for every mode and flag.
#include <gtest/gtest.h>
#include <pixmill/shrpixr.h>

#include <random>
#include <vector>

#include "ccpage.h"
#include "pmimage.h"

namespace {

// Pixel (bx, by) in buffer coordinates.
int px(const PmImage& im, int bx, int by) { return int(im.get(bx - 32, by - 32)); }

// A maximal stretch of one colour on a line; cut_before and cut_after mark runs that touch the
// line's first or last pixel, so their true length may be longer than len.
struct Run {
  int start, len, colour;
  bool cut_before, cut_after;
};

// Splits a line into runs that cover it without gaps, colours alternating: {1, 1, 0} gives a run
// of 2 cut before and a run of 1 cut after. An empty line gives none.
std::vector<Run> line_runs(const std::vector<int>& line) {
  std::vector<Run> v;
  const int n = int(line.size());
  for (int i = 0; i < n;) {
    int j = i;
    while (j < n && line[j] == line[i]) ++j;
    v.push_back({i, j - i, line[i], i == 0, j == n});
    i = j;
  }
  return v;
}

// Modes 0 and 1 count runs of that colour by length; mode 2 counts distances between the starts of
// successive black runs and ignores edge. count needs one entry more than the line has pixels,
// since a run can fill the line.
void count_line(const std::vector<int>& line, int mode, int edge, std::vector<uint64_t>& count) {
  const auto runs = line_runs(line);
  if (mode < 2) {
    for (auto& r : runs)
      if (r.colour == mode && (edge || (!r.cut_before && !r.cut_after))) ++count[r.len];
    return;
  }
  // Both -1 (no black run yet) and 0 (a run touching the line's start) fail the test below. Black
  // runs starting at 0, 4 and 9 therefore count only the distance 5.
  int prev = -1;
  for (auto& r : runs) {
    if (r.colour != 1) continue;
    // A pair counts when its first black run is not cut by the line's start.
    if (prev > 0) ++count[r.start - prev];
    prev = r.start;
  }
}

// Builds the expected histogram from zero, in two stages: exact counts per length first, then
// folding into bins. x and y are buffer coordinates, as px takes them. bins must be at least 1.
std::vector<uint64_t> reference(const PmImage& im, bool vertical, int x, int y, int w, int h,
                                int bins, int step, int mode, int edge, int tail, int weight) {
  const int extent = vertical ? h : w;
  std::vector<uint64_t> count(size_t(extent) + 1);
  if (!vertical) {
    for (int r = y; r < y + h; r += step) {
      std::vector<int> line;
      for (int c = x; c < x + w; ++c) line.push_back(px(im, c, r));
      count_line(line, mode, edge, count);
    }
  } else {
    for (int c = x; c < x + w; ++c) {
      // Vertical steps skip whole groups of eight buffer columns, not single columns. With x = 37
      // and step 2, columns 37 to 39 are read, 40 to 47 skipped, 48 to 55 read.
      if (((c / 8) - (x / 8)) % step) continue;
      std::vector<int> line;
      for (int r = y; r < y + h; ++r) line.push_back(px(im, c, r));
      count_line(line, mode, edge, count);
    }
  }
  std::vector<uint64_t> hist(static_cast<size_t>(bins));
  for (int L = 0; L <= extent; ++L) {
    // The weight is the true length even when the run lands in the last bin: with 5 bins, a run of
    // 12 adds 12 to bin 4. Without tail, lengths of bins or more are dropped.
    const uint64_t v = weight ? count[L] * uint64_t(L) : count[L];
    if (L < bins) hist[L] += v;
    else if (tail) hist[bins - 1] += v;
  }
  return hist;
}

using Fn = int (*)(const void*, int, int, int, int, int, uint32_t*, int, int, int, int, int, int);

struct Case {
  int mode, edge, tail, weight, step, bins;
};

// The parameter picks the direction: false runs i_rnhst1 along rows, true runs i_rnhst2 down
// columns.
class RunHist : public ::testing::TestWithParam<bool> {};

TEST_P(RunHist, EveryModeAndFlagMatchesPixelRuns) {
  const bool vertical = GetParam();
  const Fn fn = vertical ? i_rnhst2 : i_rnhst1;
  // 200 bins exceed the longest possible run (the widest image is 189), so nothing overflows
  // there; the small bin counts exercise the tail, down to a single bin that gathers everything.
  const Case cases[] = {
      {1, 0, 0, 0, 1, 200}, {1, 1, 0, 0, 1, 200}, {0, 0, 0, 0, 1, 200}, {0, 1, 0, 0, 1, 200},
      {2, 0, 0, 0, 1, 200}, {1, 1, 1, 0, 1, 9},   {0, 1, 1, 1, 1, 9},   {1, 0, 0, 1, 2, 30},
      {2, 0, 1, 0, 3, 12},  {1, 1, 0, 0, 3, 200}, {0, 0, 1, 1, 2, 5},   {1, 0, 1, 0, 1, 1},
  };
  std::mt19937 rng(3);
  for (int img = 0; img < 4; ++img) {
    PmImage im(150 + img * 13, 90 + img * 7, 1);
    im.randomize(rng, 25 + 15 * img);
    // Some long runs in both directions.
    for (int c = 10; c < 110; ++c) im.set(c, 5 + img, 1);
    for (int r = 0; r < 80; ++r) im.set(20 + img, r, 1);
    // The whole image, then two areas inside it whose borders cut runs that continue outside. Both
    // start at column 37, off a byte boundary, so the first column group is partial.
    const int areas[][4] = {{32, 32, im.w, im.h}, {37, 40, im.w - 20, im.h - 11},
                            {32 + 5, 33, 27, 50}};
    for (auto& a : areas)
      for (const Case& c : cases) {
        std::vector<uint32_t> hist(size_t(c.bins), 7u);  // added to, not cleared
        ASSERT_EQ(fn(im.base(), im.bpr, a[0], a[1], a[2], a[3], hist.data(), c.bins, c.step,
                     c.mode, c.edge, c.tail, c.weight),
                  0);
        const auto want = reference(im, vertical, a[0], a[1], a[2], a[3], c.bins, c.step,
                                    c.mode, c.edge, c.tail, c.weight);
        for (int i = 0; i < c.bins; ++i)
          ASSERT_EQ(hist[size_t(i)], want[size_t(i)] + 7)
              << "img " << img << " area " << a[0] << "," << a[1] << " mode " << c.mode
              << " edge " << c.edge << " tail " << c.tail << " weight " << c.weight
              << " step " << c.step << " bin " << i;
      }
  }
}

TEST_P(RunHist, TextPage) {
  const bool vertical = GetParam();
  const Fn fn = vertical ? i_rnhst2 : i_rnhst1;
  PmImage im(1000, 300, 1);
  ccpage::draw(1000, 300, 5, [&](int x, int y) { im.set(x, y, 1); }, 4, 10);
  for (int mode : {0, 1, 2}) {
    std::vector<uint32_t> hist(64);
    ASSERT_EQ(fn(im.base(), im.bpr, 32, 32, 1000, 300, hist.data(), 64, 1, mode, 0, 1, 0), 0);
    const auto want = reference(im, vertical, 32, 32, 1000, 300, 64, 1, mode, 0, 1, 0);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(hist[size_t(i)], want[size_t(i)]) << mode << " " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Direction, RunHist, ::testing::Values(false, true));

TEST(RunHistEdges, RunFromTheLeftSideCountsOnlyWithTheEdgeFlag) {
  PmImage im(40, 1, 1);
  for (int x = 0; x <= 9; ++x) im.set(x, 0, 1);
  for (int x = 20; x <= 24; ++x) im.set(x, 0, 1);
  std::vector<uint32_t> h(41);
  ASSERT_EQ(i_rnhst1(im.base(), im.bpr, 32, 32, 40, 1, h.data(), 41, 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(h[10], 0u);
  EXPECT_EQ(h[5], 1u);
  // The histogram is not cleared between calls, so the inner run of 5 brings h[5] to 2.
  ASSERT_EQ(i_rnhst1(im.base(), im.bpr, 32, 32, 40, 1, h.data(), 41, 1, 1, 1, 0, 0), 0);
  EXPECT_EQ(h[10], 1u);
  EXPECT_EQ(h[5], 2u);
}

TEST(RunHistEdges, TailGathersLongRunsInTheLastBin) {
  PmImage im(40, 1, 1);
  for (int x = 3; x < 15; ++x) im.set(x, 0, 1);  // 12
  std::vector<uint32_t> h(5);
  ASSERT_EQ(i_rnhst1(im.base(), im.bpr, 32, 32, 40, 1, h.data(), 5, 1, 1, 0, 1, 0), 0);
  EXPECT_EQ(h[4], 1u);
  ASSERT_EQ(i_rnhst1(im.base(), im.bpr, 32, 32, 40, 1, h.data(), 5, 1, 1, 0, 1, 1), 0);
  EXPECT_EQ(h[4], 13u);  // weighted: + 12
  ASSERT_EQ(i_rnhst1(im.base(), im.bpr, 32, 32, 40, 1, h.data(), 5, 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(h[4], 13u);
}

TEST(RunHistEdges, RefusedArguments) {
  PmImage im(40, 4, 1);
  std::vector<uint32_t> h(8, 0);
  for (Fn fn : {i_rnhst1, i_rnhst2}) {
    EXPECT_EQ(fn(im.base(), im.bpr, 32, 32, 40, 4, h.data(), 8, 1, 3, 0, 0, 0), 2);
    EXPECT_EQ(fn(im.base(), im.bpr, 32, 32, 40, 4, h.data(), 8, 1, 2, 1, 0, 0), 2);
    EXPECT_EQ(fn(im.base(), im.bpr, 32, 32, 40, 4, h.data(), 0, 1, 1, 0, 1, 0), 2);
    EXPECT_EQ(fn(im.base(), im.bpr, 32, 32, 40, 4, h.data(), 8, 0, 1, 0, 0, 0), 2);
    // A row holds bpr * 8 pixels, so an area that wide starting at column 32 runs 32 pixels past
    // its end.
    EXPECT_EQ(fn(im.base(), im.bpr, 32, 32, im.bpr * 8, 4, h.data(), 8, 1, 1, 0, 0, 0), 2);
    EXPECT_EQ(fn(im.base(), im.bpr, 32, 32, 40, 4, nullptr, 8, 1, 1, 0, 0, 0), 2);
  }
  // Refused calls must also leave the histogram untouched.
  EXPECT_EQ(h, std::vector<uint32_t>(8, 0));
}

}  // namespace
