// Raster operation against a per-pixel oracle: every truth table, depth,
// alignment, clipping case and the constant colour.
#include <gtest/gtest.h>
#include <pixmill/pixmill.h>
#include <pixmill/simd.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

struct Image {
  int width = 0, height = 0, depth = 1, bpr = 0;  // width in pixels
  std::vector<uint32_t> words;
  Image(int w, int h, int d, int extra_words = 0) : width(w), height(h), depth(d) {
    bpr = 4 * ((w * d + 31) / 32 + extra_words);
    words.assign(size_t(bpr / 4) * size_t(h), 0);
  }
  uint32_t get(int x, int y) const {
    int bit = x * depth;
    uint32_t w = words[size_t(y) * (bpr / 4) + bit / 32];
    return (w >> (32 - bit % 32 - depth)) & ((1u << depth) - 1);
  }
  void put(int x, int y, uint32_t v) {
    int bit = x * depth;
    uint32_t& w = words[size_t(y) * (bpr / 4) + bit / 32];
    int sh = 32 - bit % 32 - depth;
    uint32_t m = ((1u << depth) - 1) << sh;
    w = (w & ~m) | ((v << sh) & m);
  }
  void randomize(std::mt19937& rng) {
    for (auto& w : words) w = rng();
  }
};

// F on d-bit pixel values, bit by bit, straight from the truth table.
uint32_t truth(int f, uint32_t s, uint32_t d, int depth) {
  uint32_t r = 0;
  for (int b = 0; b < depth; ++b) {
    int sb = (s >> b) & 1, db = (d >> b) & 1;
    int idx = sb ? (db ? 3 : 2) : (db ? 1 : 0);
    r |= uint32_t((f >> idx) & 1) << b;
  }
  return r;
}

struct Call {
  int dw, dh, ox, oy, x, y, w, h, depth, op;
  bool with_src;
  int sw, sh, sx, sy, sox, soy;
};

// The oracle: which rectangle pixels take part, and what each becomes.
// Returns false when the call would touch pixels outside either buffer
// (callers answer for bounds under no-clip; such trials are not made).
bool oracle(const Call& c, const Image* src, Image& dst) {
  const int f = (c.op & RASTOP_FMASK) >> 1;
  const uint32_t colour = (c.op >> 5) ? (1u << c.depth) - 1 : 0;
  Image out = dst;
  for (int j = 0; j < c.h; ++j) {
    for (int i = 0; i < c.w; ++i) {
      if (c.op & RASTOP_NOCLIP) {
        if (c.ox + c.x + i < 0 || c.oy + c.y + j < 0) continue;
      } else {
        if (c.x + i < 0 || c.x + i >= c.dw || c.y + j < 0 || c.y + j >= c.dh) continue;
        if (src && (c.sx + i < 0 || c.sx + i >= c.sw || c.sy + j < 0 || c.sy + j >= c.sh))
          continue;
      }
      int dx = c.ox + c.x + i, dy = c.oy + c.y + j;
      if (dx < 0 || dx >= dst.width || dy < 0 || dy >= dst.height) return false;
      uint32_t s = colour;
      if (src && f != 0 && f != 5 && f != 10 && f != 15) {
        int px = c.sox + c.sx + i, py = c.soy + c.sy + j;
        if (px < 0 || px >= src->width || py < 0 || py >= src->height) return false;
        s = src->get(px, py);
      }
      out.put(dx, dy, truth(f, s, dst.get(dx, dy), c.depth));
    }
  }
  dst = out;
  return true;
}

int run(const Call& c, const Image* src, Image& dst) {
  return i_rastop(dst.words.data(), c.dw, c.dh, c.ox, c.oy, c.x, c.y, c.w, c.h, c.depth,
                  dst.bpr, c.op, src ? src->words.data() : nullptr, c.sw, c.sh, c.sx, c.sy,
                  c.sox, c.soy, c.depth, src ? src->bpr : 0);
}

class RastopOracle : public ::testing::TestWithParam<int> {};

// Random rectangles at every alignment: widths that are not multiples of
// 32, single-word and multi-word rows, clipped on every side, each F with
// a source, with a source of other alignment, and with both colours.
TEST_P(RastopOracle, MatchesPerPixelOracle) {
  const int depth = GetParam();
  std::mt19937 rng(1234 + depth);
  auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int made = 0;
  for (int trial = 0; made < 6000 && trial < 200000; ++trial) {
    const int wpx = 32 / depth;  // pixels per word
    Image dst(uni(1, 8) * wpx - uni(0, wpx - 1), uni(1, 12), depth, uni(0, 1));
    Image src(uni(1, 8) * wpx - uni(0, wpx - 1), uni(1, 12), depth, uni(0, 1));
    dst.randomize(rng);
    src.randomize(rng);
    Call c{};
    c.depth = depth;
    c.op = uni(0, 31) | (uni(0, 3) == 0 ? 0 : uni(1, 3) << 5);
    c.with_src = uni(0, 4) != 0;
    const bool noclip = c.op & RASTOP_NOCLIP;
    c.ox = uni(0, 2) == 0 ? 0 : uni(0, dst.width - 1);
    c.oy = uni(0, 2) == 0 ? 0 : uni(0, dst.height - 1);
    c.dw = dst.width - c.ox - (uni(0, 1) ? 0 : uni(0, dst.width - c.ox - 1));
    c.dh = dst.height - c.oy - (uni(0, 1) ? 0 : uni(0, dst.height - c.oy - 1));
    c.x = uni(-c.ox - 3, c.dw);
    c.y = uni(-c.oy - 3, c.dh);
    c.w = uni(1, dst.width + 4);
    c.h = uni(1, dst.height + 2);
    c.sox = uni(0, 1) ? 0 : wpx * uni(0, (src.width - 1) / wpx);
    c.soy = uni(0, 1) ? 0 : uni(0, src.height - 1);
    c.sw = src.width - c.sox;
    c.sh = src.height - c.soy;
    c.sx = uni(-4, c.sw);
    c.sy = uni(-3, c.sh);
    if (noclip) {  // keep the source inside its buffer
      c.sx = uni(-c.sox, c.sw - 1);
      c.sy = uni(-c.soy, c.sh - 1);
    }
    Image expect = dst;
    if (!oracle(c, c.with_src ? &src : nullptr, expect)) continue;
    ++made;
    Image got = dst;
    ASSERT_EQ(run(c, c.with_src ? &src : nullptr, got), 0);
    ASSERT_EQ(got.words, expect.words)
        << "depth " << depth << " op " << c.op << " src " << c.with_src << " dst "
        << dst.width << "x" << dst.height << " dw " << c.dw << " dh " << c.dh << " origin "
        << c.ox << "," << c.oy << " rect " << c.x << "," << c.y << " " << c.w << "x" << c.h
        << " src " << src.width << "x" << src.height << " sw " << c.sw << " sh " << c.sh
        << " at " << c.sx << "," << c.sy << " sorigin " << c.sox << "," << c.soy;
  }
  EXPECT_GE(made, 6000);
}

INSTANTIATE_TEST_SUITE_P(Depths, RastopOracle, ::testing::Values(1, 2, 4, 8));

// Long rows with many middle words, every shift between source and
// destination, all sixteen functions, on every processor path.
TEST(Rastop, LongRowsEveryShiftOnEveryPath) {
  for (int path = 0; path < PM_PATH_COUNT; ++path) {
    if (!pm_path_supported(path)) continue;
    const int old = pm_path_force(path);
    std::mt19937 rng(99);
    Image src(700, 3, 1);
    src.randomize(rng);
    for (int f = 0; f < 16; ++f) {
      for (int dxb = 0; dxb < 32; ++dxb) {
        for (int sxb : {0, 1, 17, 31}) {
          Image dst(720, 3, 1);
          dst.randomize(rng);
          Call c{720, 3, 0, 0, dxb, 0, 650 - dxb % 7, 3, 1, 2 * f, true, 700, 3, sxb, 0, 0, 0};
          Image expect = dst;
          ASSERT_TRUE(oracle(c, &src, expect));
          ASSERT_EQ(run(c, &src, dst), 0);
          ASSERT_EQ(dst.words, expect.words)
              << pm_path_name(path) << " f " << f << " dx " << dxb << " sx " << sxb;
        }
      }
    }
    pm_path_force(old);
  }
}

// Rows of 1 to 14 words starting at every 16-byte offset (row strides of
// 17 words, four rows), with and without a source, aligned and shifted:
// the vector workers' lead words, blocks and last words all agree with the
// oracle on every path.
TEST(Rastop, RowsOfEveryLengthAndOffsetOnEveryPath) {
  for (int path = 0; path < PM_PATH_COUNT; ++path) {
    if (!pm_path_supported(path)) continue;
    const int old = pm_path_force(path);
    std::mt19937 rng(7);
    Image src(500, 4, 1, 1);
    src.randomize(rng);
    for (int f : {3, 6, 8, 12, 14})
      for (int colour : {-1, 0, 1})
        for (int words = 1; words <= 14; ++words)
          for (int dx : {0, 5, 32, 64, 101})
            for (int sx : {0, 5, 32}) {
              Image dst(500, 4, 1, 1);
              dst.randomize(rng);
              const bool with_src = colour < 0;
              const int op = 2 * f | (colour > 0 ? 32 : 0);
              Call c{500, 4, 0, 0, dx, 0, 32 * words - dx % 7, 4, 1, op, with_src,
                     500, 4, sx, 0, 0, 0};
              Image expect = dst;
              ASSERT_TRUE(oracle(c, with_src ? &src : nullptr, expect));
              ASSERT_EQ(run(c, with_src ? &src : nullptr, dst), 0);
              ASSERT_EQ(dst.words, expect.words)
                  << pm_path_name(path) << " f " << f << " colour " << colour << " words "
                  << words << " dx " << dx << " sx " << sx;
            }
    pm_path_force(old);
  }
}

// Source and destination in one image, overlapping by part of a row or by
// rows: every path gives what the plain word-by-word loop gives.
TEST(Rastop, OverlappingSourceAndDestinationAgreeOnEveryPath) {
  std::mt19937 rng(5);
  Image start(640, 6, 1);
  start.randomize(rng);
  const int moves[][4] = {{40, 0, 0, 0}, {0, 0, 40, 0}, {33, 0, 1, 0},
                          {5, 1, 0, 0},  {0, 0, 7, 1}, {64, 0, 0, 0}};
  for (int f : {6, 8, 12, 14})
    for (const auto& m : moves) {
      std::vector<uint32_t> first;
      for (int path = 0; path < PM_PATH_COUNT; ++path) {
        if (!pm_path_supported(path)) continue;
        const int old = pm_path_force(path);
        Image img = start;
        const int h = 5;
        ASSERT_EQ(i_rastop(img.words.data(), img.width, img.height, 0, 0, m[0], m[1], 560, h, 1,
                           img.bpr, 2 * f, img.words.data(), img.width, img.height, m[2], m[3],
                           0, 0, 1, img.bpr),
                  0);
        pm_path_force(old);
        if (first.empty())
          first = img.words;
        else
          EXPECT_EQ(img.words, first) << pm_path_name(path) << " f " << f << " move " << m[0]
                                      << "," << m[1] << " from " << m[2] << "," << m[3];
      }
    }
}

TEST(Rastop, ResultCodes) {
  Image src(64, 4, 2);
  std::mt19937 rng(5);
  struct Case { int depth, src_depth, w, h, op; bool src; int code; bool changes; };
  const Case cases[] = {
      {3, 3, 8, 2, RASTOP_CLR, false, PIXMILL_ERR_DEPTH, false},  // depth 3
      {1, 2, 8, 2, RASTOP_SRC, true, PIXMILL_ERR_DEPTH, false},   // depth 2 source on depth 1
      {1, 1, -1, 2, RASTOP_CLR, false, PIXMILL_ERR_BADARG, false},
      {1, 1, 8, -2, RASTOP_CLR, false, PIXMILL_ERR_BADARG, false},
      {1, 1, 0, 2, RASTOP_CLR, false, PIXMILL_OK, false},         // empty: nothing done
      {1, 1, 8, 0, RASTOP_SET, false, PIXMILL_OK, false},
      {1, 1, 64, 4, RASTOP_DST | RASTOP_NOCLIP, false, PIXMILL_OK, false},
      {1, 1, 64, 4, RASTOP_DST | RASTOP_COLOR_ONES, false, PIXMILL_OK, false},
      {1, 2, 8, 2, RASTOP_CLR, false, PIXMILL_OK, true},          // no source: its depth unused
  };
  for (const Case& c : cases) {
    Image dst(64, 4, 1);
    dst.randomize(rng);
    const auto before = dst.words;
    int rc = i_rastop(dst.words.data(), 64, 4, 0, 0, 0, 0, c.w, c.h, c.depth, dst.bpr, c.op,
                      c.src ? src.words.data() : nullptr, 64, 4, 0, 0, 0, 0, c.src_depth,
                      src.bpr);
    EXPECT_EQ(rc, c.code) << "depth " << c.depth << " op " << c.op;
    EXPECT_EQ(dst.words != before, c.changes) << "depth " << c.depth << " op " << c.op;
  }
}

// The library's own use: clearing the top 32 rows of a framed image with
// the no-clip bit ignores the width and height arguments.
TEST(Rastop, NoClipClearsTopBandWhateverSizeArguments) {
  Image img(200, 100, 1);
  for (auto& w : img.words) w = 0xFFFFFFFFu;
  ASSERT_EQ(i_rastop(img.words.data(), 1, 1, 0, 0, 0, 0, 200, 32, 1, img.bpr,
                     RASTOP_CLR | RASTOP_NOCLIP, nullptr, 0, 0, 0, 0, 0, 0, 1, 0),
            0);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) ASSERT_EQ(img.get(x, y), y < 32 ? 0u : 1u) << x << "," << y;
}

// Edge masks: 5 pixels from bit 30 span two words; 3 pixels from bit 4
// lie in one.
TEST(Rastop, EdgeMasksOfShortRectangles) {
  Image img(64, 1, 1);
  ASSERT_EQ(i_rastop(img.words.data(), 64, 1, 0, 0, 30, 0, 5, 1, 1, img.bpr, RASTOP_SET,
                     nullptr, 0, 0, 0, 0, 0, 0, 1, 0),
            0);
  EXPECT_EQ(img.words[0], 0x00000003u);
  EXPECT_EQ(img.words[1], 0xE0000000u);
  Image one(64, 1, 1);
  ASSERT_EQ(i_rastop(one.words.data(), 64, 1, 0, 0, 4, 0, 3, 1, 1, one.bpr, RASTOP_SET,
                     nullptr, 0, 0, 0, 0, 0, 0, 1, 0),
            0);
  EXPECT_EQ(one.words[0], 0x0E000000u);
  EXPECT_EQ(one.words[1], 0u);
}

TEST(Rastop, CopyWithoutSourceUsesColourBits) {
  Image img(40, 2, 1);
  ASSERT_EQ(i_rastop(img.words.data(), 40, 2, 0, 0, 0, 0, 40, 2, 1, img.bpr,
                     RASTOP_SRC | RASTOP_COLOR_ONES, nullptr, 0, 0, 0, 0, 0, 0, 1, 0),
            0);
  EXPECT_EQ(img.words, (std::vector<uint32_t>{0xFFFFFFFFu, 0xFF000000u, 0xFFFFFFFFu,
                                              0xFF000000u}));
  ASSERT_EQ(i_rastop(img.words.data(), 40, 2, 0, 0, 3, 0, 30, 2, 1, img.bpr, RASTOP_SRC,
                     nullptr, 0, 0, 0, 0, 0, 0, 1, 0),
            0);
  EXPECT_EQ(img.words[0], 0xE0000000u);
  EXPECT_EQ(img.words[1], 0x7F000000u);
}

}  // namespace
