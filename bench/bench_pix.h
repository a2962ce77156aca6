// Shared pages of the image benchmarks: the 300-dpi A4 size, a page of
// text-like blobs drawn into a reference image, our framed library image
// loaded from a reference image, and the count of 1-bit pixels in which
// the two differ.
#pragma once

#include <leptonica/allheaders.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bench_util.h"

namespace bench {

constexpr int kA4Width = 2480, kA4Height = 3508;  // 300 dpi

// A callable (x, y) that sets a pixel of a 1-bit reference image.
inline auto pix_setter(PIX* pix) {
  l_uint32* data = pixGetData(pix);
  const size_t wpl = size_t(pixGetWpl(pix));
  return [data, wpl](int x, int y) { data[size_t(y) * wpl + size_t(x / 32)] |= 0x80000000u >> (x % 32); };
}

// Text-like ink: lines of letter-sized blobs of random fill, about 8%
// black; with `rings`, about one blob in three is a hollow ring of 3-pixel
// walls instead.
inline void draw_blob_page(PIX* pix, unsigned seed, bool rings = false) {
  std::mt19937 rng(seed);
  auto set = pix_setter(pix);
  const int width = int(pixGetWidth(pix)), height = int(pixGetHeight(pix));
  for (int line = 150; line + 40 < height - 150; line += 50) {
    for (int x = 200; x < width - 200;) {
      const int w = 10 + int(rng() % 20), h = 20 + int(rng() % 15);
      const bool ring = rings && rng() % 3 == 0;
      for (int y = line + 35 - h; y < line + 35; ++y)
        for (int i = 0; i < w; ++i) {
          const bool edge = i < 3 || i >= w - 3 || y < line + 38 - h || y >= line + 32;
          if (ring ? edge : rng() % 3 != 0) set(x + i, y);
        }
      x += w + 4 + int(rng() % 6) + (rng() % 7 == 0 ? 20 : 0);
    }
  }
}

// Our library image of w x h pixels with its 32-pixel clear frame on every
// side; 1-bit rows keep the reference's words (most significant bit
// leftmost), so a reference image loads by copying rows.
struct Framed {
  int w, h, width, height, bpr;
  std::vector<uint32_t> words;
  Framed(int w_, int h_, int depth = 1)
      : w(w_), h(h_), width(w_ + 64), height(h_ + 64),
        bpr(4 * (((w_ + 64) * depth + 31) / 32)), words(size_t(bpr / 4) * size_t(h_ + 64), 0) {}
  uint32_t* base() { return words.data(); }
  // The first word of page row y (1-bit images).
  uint32_t* row(int y) { return words.data() + size_t(y + 32) * size_t(bpr / 4) + 1; }
  void load(PIX* pix) {
    const size_t wpl = size_t(pixGetWpl(pix));
    for (int y = 0; y < h; ++y)
      std::memcpy(row(y), pixGetData(pix) + size_t(y) * wpl, wpl * 4);
  }
};

// 1-bit pixels that differ between a framed image and a reference image of
// the same size, leaving out `margin` pixels along every edge.
inline long differences(Framed& ours, PIX* ref, int margin = 0) {
  long n = 0;
  const size_t wpl = size_t(pixGetWpl(ref));
  const int w = int(pixGetWidth(ref)), h = int(pixGetHeight(ref));
  for (int y = margin; y < h - margin; ++y) {
    const uint32_t* a = ours.row(y);
    const l_uint32* b = pixGetData(ref) + size_t(y) * wpl;
    for (int x = margin; x < w - margin; ++x) n += ((a[x / 32] ^ b[x / 32]) >> (31 - x % 32)) & 1;
  }
  return n;
}

// A reference image of a framed image's pixels.
inline PIX* to_pix(Framed& ours) {
  PIX* pix = pixCreate(ours.w, ours.h, 1);
  const size_t wpl = size_t(pixGetWpl(pix));
  for (int y = 0; y < ours.h; ++y) std::memcpy(pixGetData(pix) + size_t(y) * wpl, ours.row(y), wpl * 4);
  // Pad bits past the width stay clear.
  pixSetPadBits(pix, 0);
  return pix;
}

// Ink pixels of either image with no ink of the other within `r` pixels:
// images that agree up to rounding along stroke edges give few.
inline long far_differences(PIX* a, PIX* b, int r) {
  long n = 0;
  for (int pass = 0; pass < 2; ++pass) {
    PIX* near = pixDilateBrick(nullptr, pass ? a : b, 2 * r + 1, 2 * r + 1);
    PIX* far = pixSubtract(nullptr, pass ? b : a, near);
    l_int32 count = 0;
    pixCountPixels(far, &count, nullptr);
    n += count;
    pixDestroy(&far);
    pixDestroy(&near);
  }
  return n;
}

}  // namespace bench
