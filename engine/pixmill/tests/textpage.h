// textpage.h: synthetic pages of text lines for the skew tests and bench.
#pragma once
#include <cmath>
#include <cstdint>
#include <random>

// Draws lines of word-like glyph boxes whose bottoms sit on baselines that
// rise to the right by `angle` (1/32768 turn; negative falls), through a
// pixel setter set(x, y). Glyphs are 7..15 pixels wide, x-height 16 with
// random ascenders (and descenders when asked), lines `pitch` rows apart.
template <class Set>
void draw_text_page(int w, int h, int angle, uint32_t seed, Set set, bool descenders = true,
                    int pitch = 44, int margin = 60) {
  std::mt19937 rng(seed);
  const double slope = std::tan(angle * 2 * M_PI / 32768.0);  // rows up per pixel
  auto uni = [&rng](int lo, int hi) { return lo + int(rng() % unsigned(hi - lo + 1)); };
  // Lines whose baselines stay on the page across the whole width.
  const int rise = int(std::ceil(std::fabs(slope) * w));
  for (int base = margin + 24 + (slope > 0 ? rise : 0); base < h - margin - (slope < 0 ? rise : 0);
       base += pitch) {
    int x = margin + uni(0, 20);
    while (x < w - margin - 20) {
      const int letters = uni(2, 9);
      for (int l = 0; l < letters && x < w - margin - 16; ++l) {
        const int gw = uni(7, 15);
        const int top = 16 + (uni(0, 3) == 0 ? 8 : 0);
        const int below = descenders && uni(0, 5) == 0 ? 7 : 0;
        for (int gx = x; gx < x + gw; ++gx) {
          const int yb = base - int(std::lround(gx * slope));
          for (int y = yb - top; y < yb + below; ++y)
            if (y >= 0 && y < h) set(gx, y);
        }
        x += gw + uni(2, 4);
      }
      x += uni(12, 24);
    }
  }
}
