// Page-split tests: two-page spreads drawn at 200 dpi (two text blocks
// with a white gutter, optionally a fold line in the gutter, a rule at the
// outer edge, horizontal rules) run through D_SplitImageIn2 and the band
// driver; the halves are compared pixel by pixel with the drawn page after
// the cut and after each of three turns; one-page results leave the page
// alone; a detection that fails never cuts with bounds of another page; a
// skew either way is taken out; a rule across the bottom text rows does
// not cut them off.
#include "split_page.h"

#include <gtest/gtest.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/values.h>
#include <page/prep.h>
#include <page/split.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int kWidth = 2200, kRows = 1700, kDpi = 200;

// Text lines of words of heavy letters (a box 6 to 10 pixels wide with a
// small counter), 24 rows tall, lines every
// 48 rows; `slope` moves the rows down per pixel across.
void text_block(TestPage& p, int x0, int x1, int y0, int y1, double slope = 0) {
  uint32_t seed = 12345;  // word widths from a fixed sequence without period
  int letter = 0;
  for (int y = y0; y + 24 <= y1; y += 48) {
    int x = x0;
    while (x < x1) {
      seed = seed * 1103515245u + 12345u;
      const int w = 40 + int((seed >> 16) % 120);
      for (int s = x; s < x + w && s < x1;) {
        const int lw = 6 + letter++ % 5;
        const int e = std::min(s + lw - 1, x1);
        const int dy = int(std::lround((s - x0) * slope));
        p.fill(s, y + dy, e, y + dy + 23);
        p.fill(s + 2, y + dy + 6, e - 2, y + dy + 17, 0);
        s += lw + 2;
      }
      x += w + 24;
    }
  }
}

// The spread: pages at 150..1000 and 1200..2050, rows 200..1500.
void spread(TestPage& p, int shift = 0) {
  text_block(p, 150 + shift, 1000 + shift, 200, 1500);
  text_block(p, 1200 + shift, 2050 + shift, 200, 1500);
}

int status19() { return eng_status_get(19); }

struct Original {
  int bpr;
  std::vector<uint8_t> rows;  // the drawn page rows
  explicit Original(TestPage& p)
      : bpr(p.bpr), rows(p.first_row(), p.first_row() + size_t(p.bpr) * size_t(p.height)) {}
  int get(int x, int y) const {
    if (x < 0 || y < 0 || x >= bpr * 8 || size_t(y) * size_t(bpr) >= rows.size()) return 0;
    return (rows[size_t(y) * size_t(bpr) + size_t(x / 8)] >> (7 - x % 8)) & 1;
  }
};

int bit(const uint8_t* row, int x) { return (row[x / 8] >> (7 - x % 8)) & 1; }

// The current page is the half of `side` (0 left, 1 right) of the split:
// every pixel as the cut promises, the reserve rows next to it clear.
void expect_half(const Original& o, int side) {
  const KDL_SPLIT& s = prep_split;
  const KDL_PAGE_IMAGE& p = eng_page_image;
  const int h = s.bottom - s.top + 1;
  const int R = (h + 31) / 32 * 32;
  ASSERT_EQ(p.rows, R);
  const int left = side == 0 ? s.left1 : s.left2;
  const int right = side == 0 ? s.right1 : s.right2;
  const int off = left / 8;
  const int bytes = std::min((right + 7) / 8 - off + 1, o.bpr - off);
  ASSERT_EQ(p.bpr, ((right + 7) / 8 - off + 1 + 3) / 4 * 4);
  // Left: rows 0 .. h - 1 from the page, then clear rows; right: clear
  // rows, then the page's rows at the bottom.
  const int first = side == 0 ? 0 : R - h;
  int bad = 0;
  for (int r = -32; r < R + 32 && bad < 5; ++r) {
    const uint8_t* row = p.data + std::ptrdiff_t(r) * p.bpr;
    for (int x = 0; x < p.bpr * 8; ++x) {
      int want = 0;
      if (r >= first && r < first + h && x < bytes * 8) want = o.get(off * 8 + x, s.top + r - first);
      // The reserve above the left half is the buffer's own: not checked.
      if (side == 0 && r < 0) continue;
      if (bit(row, x) != want) {
        ADD_FAILURE() << "side " << side << " row " << r << " x " << x;
        ++bad;
        break;
      }
    }
  }
}

struct SplitFixture : ::testing::Test {
  void SetUp() override {
    mem_imlife_create();
    eng_status_set(19, 0);
  }
  void TearDown() override { mem_imlife_destroy(); }
};

TEST_F(SplitFixture, SpreadIsCutAtTheGutterAndTurnsKeepBothHalves) {
  TestPage page(kWidth, kRows, kDpi, kDpi);
  spread(page);
  const Original o(page);
  ASSERT_EQ(D_SplitImageIn2(), 0);
  ASSERT_EQ(status19(), 1);
  const KDL_SPLIT s = prep_split;
  EXPECT_EQ(s.mode, 2);
  // Cut inside the gutter; no edge rules, so the pages reach the edges.
  EXPECT_GT(s.right1, 1000);
  EXPECT_LT(s.left2, 1200);
  EXPECT_LE(s.right1, s.left2);
  EXPECT_EQ(s.left1, 0);
  EXPECT_GE(s.right2, 2200 - 8);
  EXPECT_LE(s.top, 200);
  EXPECT_GE(s.bottom, 1500);
  EXPECT_LT(s.bottom, kRows);
  expect_half(o, 0);
  EXPECT_EQ(D_TurnPage(), 2);
  expect_half(o, 1);
  EXPECT_EQ(D_TurnPage(), 1);
  expect_half(o, 0);
  EXPECT_EQ(D_TurnPage(), 2);
  expect_half(o, 1);
  // The halves share the page buffer: the overlap lives in the swap block.
  EXPECT_GT(prep_split_halves.swap_size, 0);
  EXPECT_GE(prep_split_halves.data1, page.first_row());
  EXPECT_LE(prep_split_halves.data2 + size_t(prep_split_halves.rows2) * prep_split_halves.bpr2,
            page.first_row() + size_t(page.bpr) * kRows);
}

TEST_F(SplitFixture, ANewPageEndsTheTurns) {
  {
    TestPage page(kWidth, kRows, kDpi, kDpi);
    spread(page);
    ASSERT_EQ(D_SplitImageIn2(), 0);
    ASSERT_EQ(status19(), 1);
  }
  // The next page image (its swap block went with the old pool): no turn,
  // nothing of it changed.
  mem_imlife_create();
  TestPage next(kWidth, kRows, kDpi, kDpi);
  spread(next, 40);
  const std::vector<uint8_t> before = next.buffer;
  EXPECT_EQ(D_TurnPage(), 1);
  EXPECT_EQ(D_TurnPage(), 1);
  EXPECT_TRUE(next.buffer == before);
  EXPECT_EQ(eng_page_image.data, next.first_row());
  EXPECT_EQ(prep_split.mode, 1);
}

TEST_F(SplitFixture, FoldLineFallsBetweenThePages) {
  TestPage page(kWidth, kRows, kDpi, kDpi);
  spread(page);
  page.fill(1097, 120, 1102, 1580);
  const Original o(page);
  ASSERT_EQ(D_SplitImageIn2(), 0);
  ASSERT_EQ(status19(), 1);
  const KDL_SPLIT s = prep_split;
  EXPECT_LT(s.right1, 1097);
  EXPECT_GT(s.left2, 1102);
  expect_half(o, 0);
  // Neither half holds a pixel of the line.
  for (int side = 0; side < 2; ++side) {
    const KDL_PAGE_IMAGE& p = eng_page_image;
    const int left = side == 0 ? s.left1 : s.left2;
    const int off = left / 8 * 8;
    for (int x = 0; x < p.bpr * 8; ++x) {
      const int px = off + x;
      if (px < 1097 || px > 1102) continue;
      for (int r = 0; r < p.rows; ++r) ASSERT_EQ(bit(p.data + size_t(r) * p.bpr, x), 0) << side;
    }
    if (side == 0) {
      EXPECT_EQ(D_TurnPage(), 2);
      expect_half(o, 1);
    }
  }
}

TEST_F(SplitFixture, EdgeRuleOnOneSideIsMirrored) {
  TestPage page(kWidth, kRows, kDpi, kDpi);
  spread(page);
  page.fill(60, 120, 64, 1580);  // the left page's outer edge
  ASSERT_EQ(D_SplitImageIn2(), 0);
  ASSERT_EQ(status19(), 1);
  const KDL_SPLIT s = prep_split;
  EXPECT_GT(s.left1, 64);
  EXPECT_LT(s.left1, 150);
  // The right page gets the left page's width (level-3 columns of 8).
  EXPECT_NEAR(s.right2 - s.left2, s.right1 - s.left1, 16);
  EXPECT_LT(s.right2, 2200 - 8);
}

TEST_F(SplitFixture, OnePageResultsLeaveThePageAlone) {
  struct Case {
    const char* name;
    void (*draw)(TestPage&);
  } cases[] = {
      {"blank", [](TestPage&) {}},
      {"text narrower than 25 level-3 columns", [](TestPage& p) { text_block(p, 1000, 1180, 200, 1500); }},
      {"one block across the middle", [](TestPage& p) { text_block(p, 150, 2050, 200, 1500); }},
  };
  for (const Case& c : cases) {
    TestPage page(kWidth, kRows, kDpi, kDpi);
    c.draw(page);
    const std::vector<uint8_t> before = page.buffer;
    eng_status_set(19, 1);
    ASSERT_EQ(D_SplitImageIn2(), 0);
    EXPECT_EQ(status19(), 0) << c.name;
    EXPECT_EQ(prep_split.mode, 1) << c.name;
    EXPECT_TRUE(page.buffer == before) << c.name;
    EXPECT_EQ(eng_page_image.data, page.first_row()) << c.name;
    EXPECT_EQ(eng_page_image.bpr, page.bpr) << c.name;
    EXPECT_EQ(D_TurnPage(), 1) << c.name;
  }
}

TEST_F(SplitFixture, FailedDetectionNeverCutsWithAnotherPagesBounds) {
  // A first spread leaves its bounds behind.
  KDL_SPLIT first;
  {
    TestPage page(kWidth, kRows, kDpi, kDpi);
    spread(page);
    ASSERT_EQ(D_SplitImageIn2(), 0);
    ASSERT_EQ(status19(), 1);
    first = prep_split;
  }
  // The next page has its gutter elsewhere; its own bounds from a clean run.
  KDL_SPLIT own;
  {
    TestPage page(kWidth, kRows, kDpi, kDpi);
    spread(page, -120);
    ASSERT_EQ(D_SplitImageIn2(), 0);
    ASSERT_EQ(status19(), 1);
    own = prep_split;
  }
  ASSERT_NE(own.right1, first.right1);
  // A detection that finds no frames leaves no bounds.
  prep_split = first;
  EXPECT_EQ(prep_split_detect(nullptr, nullptr, nullptr), -2);
  EXPECT_EQ(prep_split.mode, 1);
  // Refused memory anywhere in the split: a cut only with the page's own
  // bounds, else the page as it was.
  int cut = 0, kept = 0;
  bool complete = false;
  for (int nth = 1; nth <= 3000 && !complete; nth += (nth < 200 ? 1 : 7)) {
    TestPage page(kWidth, kRows, kDpi, kDpi);
    spread(page, -120);
    const std::vector<uint8_t> before = page.buffer;
    prep_split = first;
    // One refused block: what follows it still gets memory.
    const KDL_HOST_SCRIPT script = {nth, 1, 1};
    const int refused_before = host_script_counts()->refused;
    host_script_set(&script);
    ASSERT_EQ(D_SplitImageIn2(), 0);
    const int refused = host_script_counts()->refused - refused_before;
    host_script_set(nullptr);
    complete = refused == 0;
    if (status19() == 1) {
      ++cut;
      EXPECT_EQ(prep_split.right1, own.right1) << nth;
      EXPECT_EQ(prep_split.left2, own.left2) << nth;
      EXPECT_EQ(prep_split.top, own.top) << nth;
      EXPECT_EQ(prep_split.bottom, own.bottom) << nth;
    } else {
      ++kept;
      EXPECT_TRUE(page.buffer == before) << nth;
      EXPECT_EQ(D_TurnPage(), 1) << nth;
    }
  }
  EXPECT_TRUE(complete);
  EXPECT_GT(kept, 0);
  EXPECT_GT(cut, 0);
}

TEST_F(SplitFixture, SkewEitherWayIsTakenOut) {
  for (double slope : {0.02, -0.02}) {
    TestPage page(kWidth, kRows, kDpi, kDpi);
    text_block(page, 150, 1000, 200, 1400, slope);
    text_block(page, 1200, 2050, 200, 1400, slope);
    eng_page_info.deskew = 0;
    ASSERT_EQ(D_SplitImageIn2(), 0);
    EXPECT_NE(prep_split.angle, 0) << slope;
    EXPECT_GT(std::abs(prep_split.angle), 45) << slope;
    // Lines falling to the right (slope > 0 with rows going down) and
    // rising to the right get opposite deskews.
    EXPECT_EQ(prep_split.angle > 0, slope < 0) << slope << " angle " << prep_split.angle;
    EXPECT_EQ(eng_page_info.deskew, prep_split.angle) << slope;
    EXPECT_EQ(status19(), 1) << slope;
  }
}

TEST_F(SplitFixture, RuleOverTheLastTextRowsKeepsThem) {
  // The last line lies at rows 1448..1471. A rule across the gutter from
  // row 1440 to 1479 covers it where it runs: the pages end below the last
  // text row, not two level-3 rows under the rule's top.
  TestPage page(kWidth, kRows, kDpi, kDpi);
  spread(page);
  page.fill(700, 1440, 1500, 1479);
  const Original o(page);
  ASSERT_EQ(D_SplitImageIn2(), 0);
  ASSERT_EQ(status19(), 1);
  EXPECT_GE(prep_split.bottom, 1471);
  expect_half(o, 0);
  EXPECT_EQ(D_TurnPage(), 2);
  expect_half(o, 1);
}

TEST_F(SplitFixture, OverlappingHalvesOfRandomPixelsSurviveTheCutAndTurns) {
  // Random pixels over the whole page and halves that overlap in the
  // buffer from the top row to the bottom one, with pages sharing columns.
  struct Case {
    int top, bottom, left1, right1, left2, right2;
  } cases[] = {{0, kRows - 1, 0, 1300, 900, 2199},
               {5, kRows - 40, 13, 1101, 1099, 2207},
               {600, 700, 0, 7, 2200, 2207}};
  for (const Case& c : cases) {
    TestPage page(kWidth, kRows, kDpi, kDpi);
    uint32_t seed = 99;
    for (size_t i = 0; i < size_t(page.bpr) * kRows; ++i) {
      seed = seed * 1664525u + 1013904223u;
      page.first_row()[i] = uint8_t(seed >> 24);
    }
    const Original o(page);
    ASSERT_EQ(split_page_cut(c.top, c.bottom, c.left1, c.right1, c.left2, c.right2,
                             page.first_row(), page.bpr, kRows),
              0);
    prep_split = {c.top, c.bottom, c.left1, c.right1, c.left2, c.right2, 2, 0};
    split_page_select(prep_split_halves.data1, prep_split_halves.bpr1, prep_split_halves.rows1);
    expect_half(o, 0);
    for (int turn = 0; turn < 3; ++turn) {
      EXPECT_EQ(D_TurnPage(), turn % 2 == 0 ? 2 : 1);
      expect_half(o, turn % 2 == 0 ? 1 : 0);
    }
  }
}

TEST_F(SplitFixture, CutRefusesBoundsThatDoNotFitAndKeepsThePage) {
  TestPage page(kWidth, kRows, kDpi, kDpi);
  spread(page);
  const std::vector<uint8_t> before = page.buffer;
  uint8_t* first = page.first_row();
  // Rows past the page, columns past the row, a half taller than the rows.
  EXPECT_EQ(split_page_cut(0, kRows, 0, 1000, 1100, 2100, first, page.bpr, kRows), -2);
  EXPECT_EQ(split_page_cut(0, 1000, 0, 1000, 1100, page.bpr * 8, first, page.bpr, kRows), -2);
  // No image-lifetime pool: no swap block, no cut.
  mem_imlife_destroy();
  EXPECT_EQ(split_page_cut(0, 1699, 0, 1100, 1100, 2100, first, page.bpr, kRows), -2);
  mem_imlife_create();
  EXPECT_TRUE(page.buffer == before);
}

}  // namespace
