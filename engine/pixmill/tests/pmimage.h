// pmimage.h: a framed library image for tests, with per-pixel access.
#pragma once
#include <gtest/gtest.h>
#include <pixmill/defines.h>

#include <core/mem.h>

#include <cstdint>
#include <random>
#include <vector>

// Holds a test picture in the library's framed layout: rows of 32-bit words, leftmost pixel in the
// highest bits, with PIXMILL_FRAME pixels around the active area. Tests draw with set or
// randomize, then pass base(), fw(), fh() and bpr to library calls that work on the same memory. A
// global test environment sets up the memory pools before the tests run.
struct PmImage {
  int w = 0, h = 0, depth = 1;  // active size
  int bpr = 0;
  std::vector<uint32_t> words;

  PmImage() = default;
  // extra_words widens each row beyond the frame.
  PmImage(int w_, int h_, int d, int extra_words = 0)
      : w(w_), h(h_), depth(d),
        bpr(4 * (((w_ + 2 * PIXMILL_FRAME) * d + 31) / 32 + extra_words)),
        words(size_t(bpr / 4) * size_t(h_ + 2 * PIXMILL_FRAME), 0) {}

  int fw() const { return w + 2 * PIXMILL_FRAME; }
  int fh() const { return h + 2 * PIXMILL_FRAME; }
  void* base() { return words.data(); }
  const void* base() const { return words.data(); }
  uint32_t* row(int r) { return words.data() + size_t(r + PIXMILL_FRAME) * (bpr / 4); }
  const uint32_t* row(int r) const {
    return words.data() + size_t(r + PIXMILL_FRAME) * (bpr / 4);
  }
  // Pixel (x, y) of the active area; x may run into the frame (-32 .. w + 31).
  uint32_t get(int x, int y) const {
    // The mask needs a depth below 32, and a depth that divides 32 keeps each pixel inside one
    // word. With a frame of 32 at depth 1, x = 0 is bit 32: word 1, shift 31.
    int bit = (x + PIXMILL_FRAME) * depth;
    const uint32_t* r = row(y);
    return (r[bit / 32] >> (32 - bit % 32 - depth)) & ((1u << depth) - 1);
  }
  void set(int x, int y, uint32_t v) {
    int bit = (x + PIXMILL_FRAME) * depth;
    uint32_t* r = row(y);
    int sh = 32 - bit % 32 - depth;
    uint32_t m = ((1u << depth) - 1) << sh;
    r[bit / 32] = (r[bit / 32] & ~m) | ((v << sh) & m);
  }
  void randomize(std::mt19937& rng, int percent_ink = 50) {
    std::uniform_int_distribution<int> pct(0, 99);
    std::uniform_int_distribution<uint32_t> val(0, (1u << depth) - 1);
    // At depth 1 the OR turns each chosen pixel into ink; at greater depths val can still draw 0.
    // The frame keeps its content.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) set(x, y, pct(rng) < percent_ink ? val(rng) | (depth == 1) : 0);
  }
  bool same_active(const PmImage& o) const {
    if (o.w != w || o.h != h || o.depth != depth) return false;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (get(x, y) != o.get(x, y)) return false;
    return true;
  }
};

// The library's temporaries come from the engine's pools.
class PmMemEnv : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(mem_init(-1, -1), 0); }
};
// Each source file that includes this header registers its own environment, which googletest then
// owns and deletes.
static const auto* pm_mem_env [[maybe_unused]] =
    ::testing::AddGlobalTestEnvironment(new PmMemEnv);
