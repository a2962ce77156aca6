// ccpage.h: a rendered page of text for the component tests and benchmark.
//
// Letters come from a 5 x 7 stroke font scaled by `scale` (4 gives 28-row
// capitals, about 10 points at 300 dpi), set in words and lines with random
// spacing. Letters with bowls and counters (A, B, D, O, P, R, e, a) give
// components with holes; i and j give dots.
#pragma once
#include <cstdint>
#include <random>

namespace ccpage {

// Rows of the glyphs, top row first, bit 4 = leftmost column.
inline constexpr uint8_t kGlyphs[][7] = {
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // A
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E},  // B
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},  // C
    {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E},  // D
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},  // E
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // H
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // O
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10},  // P
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11},  // R
    {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},  // S
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},  // T
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04},  // V
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x1B, 0x11},  // W
    {0x11, 0x0A, 0x04, 0x04, 0x0A, 0x11, 0x11},  // X (open at the foot)
    {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F},  // a
    {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E},  // e
    {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E},  // i
    {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10},  // r
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04},  // v
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x0C},  // l
};
inline constexpr int kGlyphCount = int(sizeof kGlyphs / sizeof kGlyphs[0]);

// Draws the page through set(x, y) on a w x h page with `margin` pixels
// kept clear on every side. Line pitch is 12 glyph rows.
template <class Set>
void draw(int w, int h, uint32_t seed, Set set, int scale = 4, int margin = 150) {
  std::mt19937 rng(seed);
  auto uni = [&rng](int lo, int hi) { return lo + int(rng() % unsigned(hi - lo + 1)); };
  const int gw = 5 * scale, gh = 7 * scale;
  for (int top = margin; top + gh + 2 * scale < h - margin; top += 12 * scale) {
    int x = margin + uni(0, 3 * scale);
    while (x + gw < w - margin) {
      const int letters = uni(1, 9);
      for (int l = 0; l < letters && x + gw < w - margin; ++l) {
        const auto& g = kGlyphs[uni(0, kGlyphCount - 1)];
        for (int gy = 0; gy < 7; ++gy)
          for (int gx = 0; gx < 5; ++gx)
            if (g[gy] & (0x10 >> gx))
              for (int dy = 0; dy < scale; ++dy)
                for (int dx = 0; dx < scale; ++dx)
                  set(x + gx * scale + dx, top + gy * scale + dy);
        x += gw + uni(0, scale + 1);  // gaps of 0 and 1 make touching letters
      }
      x += uni(3 * scale, 5 * scale);
    }
  }
}

}  // namespace ccpage
