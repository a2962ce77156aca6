// Rank reductions against cell counting and expansions against pixel
// replication, on random and structured images at odd sizes.
#include <gtest/gtest.h>
#include <pixmill/shros.h>
#include <pixmill/shrscal.h>

#include "../shrscal.h"
#include "grid.h"
#include "paths.h"

namespace {

Grid rank_levels(Grid s, const std::vector<int>& t) {
  for (int v : t) s = rank2(s, v);
  return s;
}

// Runs the library reduction of the thresholds' level count; the target
// is prefilled with ones so that stale bits show.
PmImage reduce(const PmImage& src, int tw, int th, const std::vector<int>& t, int* rc) {
  PmImage dst(tw, th, 1);
  std::fill(dst.words.begin(), dst.words.end(), 0xFFFFFFFFu);
  const void* s = src.row(0) + 1;
  void* d = dst.row(0) + 1;
  switch (t.size()) {
    case 1: *rc = i_reduce2(d, tw, th, dst.bpr, s, src.w, src.bpr, t[0]); break;
    case 2: *rc = i_reduce4(d, tw, th, dst.bpr, s, src.w, src.h, src.bpr, t[0], t[1]); break;
    case 3:
      *rc = i_reduce8(d, tw, th, dst.bpr, s, src.w, src.h, src.bpr, t[0], t[1], t[2]);
      break;
    default:
      *rc = i_reduce16(d, tw, th, dst.bpr, s, src.w, src.h, src.bpr, t[0], t[1], t[2], t[3]);
      break;
  }
  return dst;
}

// The pad bits right of the width within each row's last word are clear.
bool pad_clear(const PmImage& im) {
  if (im.w % 32 == 0) return true;
  for (int y = 0; y < im.h; ++y)
    for (int x = im.w; x < (im.w + 31) / 32 * 32; ++x)
      if (im.get(x, y)) return false;
  return true;
}

TEST(Reduce, ByTwoEveryThresholdAndPath) {
  on_every_path([] {
    std::mt19937 rng(21);
    for (int w : {2, 3, 31, 64, 65, 66, 127, 130, 200, 256, 257, 520})
      for (int h : {2, 5, 34})
        for (int t : {-1, 0, 1, 2, 3, 4, 5}) {
          Grid g = random_grid(w, h, rng, 35 + 5 * t);
          int rc = -1;
          PmImage out = reduce(to_image(g), w / 2, h / 2, {t}, &rc);
          ASSERT_EQ(rc, PIXMILL_OK);
          EXPECT_EQ(grid_diff(from_image(out), rank2(g, t)), 0)
              << w << "x" << h << " threshold " << t;
          EXPECT_TRUE(pad_clear(out)) << w << "x" << h;
        }
  });
}

// The cells that tell the thresholds apart.
TEST(Reduce, ByTwoCellCases) {
  struct Case {
    uint8_t cell[4];  // top-left, top-right, bottom-left, bottom-right
    int set_from;     // lowest threshold that leaves the pixel clear (5: never)
  } cases[] = {
      {{0, 0, 0, 0}, 1}, {{1, 0, 0, 0}, 2}, {{1, 1, 0, 0}, 3}, {{1, 0, 1, 0}, 3},
      {{1, 0, 0, 1}, 3}, {{1, 1, 1, 0}, 4}, {{0, 1, 1, 1}, 4}, {{1, 1, 1, 1}, 5},
  };
  for (const Case& c : cases)
    for (int t = 1; t <= 5; ++t) {
      Grid g(2, 2);
      g.put(0, 0, c.cell[0]);
      g.put(1, 0, c.cell[1]);
      g.put(0, 1, c.cell[2]);
      g.put(1, 1, c.cell[3]);
      int rc;
      PmImage out = reduce(to_image(g), 1, 1, {t}, &rc);
      const int t_eff = t == 5 ? 4 : t;
      EXPECT_EQ(int(out.get(0, 0)), t_eff < c.set_from ? 1 : 0)
          << int(c.cell[0]) << int(c.cell[1]) << int(c.cell[2]) << int(c.cell[3]) << " t " << t;
    }
}

TEST(Reduce, ByFourEightSixteenAllThresholds) {
  std::mt19937 rng(22);
  for (int levels = 2; levels <= 4; ++levels) {
    const int k = 1 << levels;
    for (int w : {k, 3 * k + 1, 32 * k / 2 + 5, 40 * k + 3})
      for (int h : {k, 2 * k + 3}) {
        std::vector<int> t(size_t(levels), 1);
        // Every threshold combination for 4, a spread of them beyond.
        const int combos = levels == 2 ? 16 : 24;
        for (int c = 0; c < combos; ++c) {
          for (int i = 0; i < levels; ++i) t[size_t(i)] = 1 + int((c >> (2 * i)) & 3);
          if (levels > 2 && c >= 16) t.assign(size_t(levels), c % 2 ? 4 : 1);  // fast paths
          Grid g = random_grid(w, h, rng, 20 + 3 * c % 60);
          int rc;
          PmImage out = reduce(to_image(g), w / k, h / k, t, &rc);
          ASSERT_EQ(rc, PIXMILL_OK);
          EXPECT_EQ(grid_diff(from_image(out), rank_levels(g, t)), 0)
              << "by " << k << " " << w << "x" << h << " combo " << c;
          EXPECT_TRUE(pad_clear(out));
        }
      }
  }
}

// (1, 1) is the OR of each 4 x 4 cell; (1, 4) asks every 2 x 2 sub-cell.
TEST(Reduce, ByFourOrAndSubcells) {
  Grid g(8, 4);
  g.put(0, 0, 1);                                          // cell 0: one pixel
  g.put(4, 0, 1), g.put(6, 1, 1), g.put(5, 2, 1), g.put(7, 3, 1);  // cell 1: all sub-cells
  int rc;
  PmImage o = reduce(to_image(g), 2, 1, {1, 1}, &rc);
  EXPECT_EQ(o.get(0, 0), 1u);
  EXPECT_EQ(o.get(1, 0), 1u);
  PmImage a = reduce(to_image(g), 2, 1, {1, 4}, &rc);
  EXPECT_EQ(a.get(0, 0), 0u);
  EXPECT_EQ(a.get(1, 0), 1u);
}

// Structured input: stripes and a checkerboard at every phase.
TEST(Reduce, StructuredPatterns) {
  for (int phase = 0; phase < 4; ++phase) {
    Grid g(161, 37);
    for (int y = 0; y < g.h; ++y)
      for (int x = 0; x < g.w; ++x) g.put(x, y, ((x + phase) / 3 + y / 2) % 2);
    for (auto t : std::vector<std::vector<int>>{{2}, {3, 1}, {4, 4}, {1, 2, 3}, {2, 2, 2, 2}}) {
      const int k = 1 << t.size();
      int rc;
      PmImage out = reduce(to_image(g), g.w / k, g.h / k, t, &rc);
      EXPECT_EQ(grid_diff(from_image(out), rank_levels(g, t)), 0) << phase << " by " << k;
    }
  }
}

TEST(Reduce, EmptyTargetWritesNothing) {
  PmImage src(64, 8, 1);
  int rc;
  PmImage out = reduce(src, 0, 4, {1}, &rc);
  EXPECT_EQ(rc, PIXMILL_OK);
  for (uint32_t w : out.words) EXPECT_EQ(w, 0xFFFFFFFFu);
}

TEST(Reduce, SpreadingTables) {
  uint32_t* t = nullptr;
  ASSERT_EQ(bintable_make(4, &t), PIXMILL_OK);
  EXPECT_EQ(t[0x80], 1u << 25);  // word 0 of the high group
  EXPECT_EQ(t[0x01], 1u << 0);   // word 3 of the low group
  pixmill_free(t);
  ASSERT_EQ(bintable_make(8, &t), PIXMILL_OK);
  EXPECT_EQ(t[0x80], 1u << 28);
  EXPECT_EQ(t[0x01], 1u << 0);
  EXPECT_EQ(t[0xFF], 0x11111111u);
  pixmill_free(t);
  EXPECT_EQ(bintable_make(2, &t), PIXMILL_ERR_BADARG);
  EXPECT_EQ(bintable_make(16, &t), PIXMILL_ERR_BADARG);
  EXPECT_EQ(t, nullptr);
}

// ---- expansion ----

// Expands src by f and compares every target pixel with its source pixel.
void expand_check(int f, const PmImage& src) {
  const int w = src.w, h = src.h, depth = src.depth;
  PmImage dst(w * f, h * f, depth, 2);
  const uint32_t sentinel = 0xA5A5A5A5u;
  std::fill(dst.words.begin(), dst.words.end(), sentinel);
  typedef int (*fn)(void*, int, const void*, int, int, int, int);
  fn e = f == 2 ? i_expand2 : f == 4 ? i_expand4 : f == 8 ? i_expand8 : i_expand16;
  ASSERT_EQ(e(dst.base(), dst.bpr, src.base(), src.fw(), src.fh(), depth, src.bpr), PIXMILL_OK);
  for (int y = 0; y < h * f; ++y)
    for (int x = 0; x < w * f; ++x)
      ASSERT_EQ(dst.get(x, y), src.get(x / f, y / f))
          << "f " << f << " depth " << depth << " " << w << "x" << h << " at " << x << "," << y;
  // Whole words of the expanded row, nothing past them, no other row.
  const int words = int((int64_t(w) * depth * f + 31) / 32);
  const int wpr = dst.bpr / 4;
  for (int y = -32; y < h * f + 32; ++y)
    for (int i = 0; i < wpr; ++i) {
      const uint32_t v = dst.words[size_t(y + 32) * wpr + i];
      const bool written = y >= 0 && y < h * f && i >= depth && i < depth + words;
      if (!written) {
        ASSERT_EQ(v, sentinel) << "row " << y << " word " << i;
      }
    }
}

void expand_case(int f, int depth, int w, int h, std::mt19937& rng) {
  PmImage src(w, h, depth);
  src.randomize(rng, 50);
  expand_check(f, src);
}

// Source words [from, to) of row r made clear.
void clear_words(PmImage& src, int r, int from, int to) {
  for (int i = from; i < to; ++i) src.row(r)[src.depth + i] = 0;
}

// Through the caches and streamed past them (every target streamed); the
// last cases' rows take several buffered pieces.
TEST(Expand, ReplicatesEveryPixelOnEveryPath) {
  for (bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "cached");
    const int64_t old = i_expand_stream_limit(streamed ? 0 : INT64_MAX);
    on_every_path([] {
      std::mt19937 rng(23);
      for (int f : {2, 4, 8, 16})
        for (int depth : {1, 2, 4, 8})
          for (int w : {1, 3, 17, 33, 40, 64, 96, 127, 130, 300})
            for (int h : {1, 3}) expand_case(f, depth, w, h, rng);
      expand_case(2, 1, 9007, 2, rng);
      expand_case(4, 1, 9007, 2, rng);
      expand_case(8, 8, 600, 1, rng);
    });
    i_expand_stream_limit(old);
  }
}

// Blank source words expand to clear target words: rows with a clear run
// of whole words at every offset and length among random ink, clear rows,
// and rows of several pieces clear in one of them; cached and streamed.
TEST(Expand, ClearRunsAmongInkOnEveryPath) {
  for (bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "cached");
    const int64_t old = i_expand_stream_limit(streamed ? 0 : INT64_MAX);
    on_every_path([] {
      std::mt19937 rng(29);
      constexpr int kWords = 10;
      for (int f : {2, 4, 8, 16})
        for (int depth : {1, 2, 4, 8}) {
          if (f == 16 && depth < 8) continue;  // the table path as by 8, only slower to check
          PmImage src(kWords * 32 / depth - 1, kWords * (kWords + 1) / 2 + 2, depth);
          src.randomize(rng, 60);
          clear_words(src, 0, 0, kWords);
          int r = 1;
          for (int from = 0; from < kWords; ++from)
            for (int to = from + 1; to <= kWords; ++to) clear_words(src, r++, from, to);
          clear_words(src, r, 0, kWords);
          expand_check(f, src);
        }
      // Pieces of 512 source words by 2, 256 by 4.
      for (int f : {2, 4}) {
        PmImage src(f == 2 ? 20000 : 9007, 5, 1);
        src.randomize(rng, 60);
        const int words = (src.w + 31) / 32, piece = 1024 / f;
        clear_words(src, 0, 0, piece);
        clear_words(src, 1, piece, words);
        clear_words(src, 2, 0, words);
        clear_words(src, 3, piece - 3, piece + 5);
        expand_check(f, src);
      }
    });
    i_expand_stream_limit(old);
  }
}

TEST(Expand, RefusesBadDepthAndFactor) {
  PmImage src(8, 8, 1), dst(16, 16, 1);
  EXPECT_EQ(i_expand2(dst.base(), dst.bpr, src.base(), src.fw(), src.fh(), 3, src.bpr),
            PIXMILL_ERR_DEPTH);
  EXPECT_EQ(i_expand_area(3, dst.row(0) + 1, dst.bpr, src.row(0) + 1, 8, 8, 1, src.bpr),
            PIXMILL_ERR_BADARG);
  int32_t size = -1;
  EXPECT_EQ(exptable_size(0, &size), PIXMILL_ERR_BADARG);
  EXPECT_EQ(size, -1);
  for (int f : {2, 4, 8, 16}) {
    ASSERT_EQ(exptable_size(f, &size), PIXMILL_OK);
    EXPECT_EQ(size, 256 * f);
  }
}

}  // namespace
