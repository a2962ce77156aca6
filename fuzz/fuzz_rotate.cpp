// Page images of any content and size through skew measurement, the
// small-angle rotation and the turns: nothing may be read or written
// outside the image, whatever the pixels, sizes, angles and resolutions.
// Input: w, h (one byte each, times 3 plus 1), angle (2 bytes), step (low
// 3 bits; top 4 bits the scale of w), smoothing and depth selector (low 3
// bits; top 4 bits the scale of h), x and y resolution (2 bytes each), then
// the pixels. The scales (fuzz_side.h) make most images small; scale 15
// takes the sides whole.
#include <core/mem.h>
#include <pixmill/shrskew.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_side.h"

namespace {

struct Framed {
  int w, h, depth, bpr;
  std::vector<uint32_t> words;
  Framed(int w_, int h_, int d)
      : w(w_), h(h_), depth(d), bpr(4 * (((w_ + 64) * d + 31) / 32)),
        words(size_t(bpr / 4) * size_t(h_ + 64), 0) {}
  void fill_active(const uint8_t* data, size_t size) {
    // Active rows only; the frame stays blank as the turns require.
    const int active_words = (w * depth + 31) / 32;
    size_t at = 0;
    for (int y = 0; y < h && at < size; ++y)
      for (int k = 0; k < active_words && at < size; ++k) {
        uint32_t v = 0;
        for (int b = 0; b < 4; ++b) v = (v << 8) | (at < size ? data[at++] : 0);
        words[size_t(y + 32) * (bpr / 4) + depth + k] = v;
      }
    // Clear the pad right of the active width.
    const int bits = w * depth;
    if (bits % 32)
      for (int y = 0; y < h; ++y)
        words[size_t(y + 32) * (bpr / 4) + depth + bits / 32] &= ~0u << (32 - bits % 32);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = mem_init(-1, -1) == 0;
  if (!ready || size < 10) return 0;
  const int w = 1 + fuzz::side(data[0] * 3u, data[4] >> 4, 766);
  const int h = 1 + fuzz::side(data[1] * 3u, data[5] >> 4, 766);
  const int angle = int(int16_t(uint16_t(data[2] | data[3] << 8))) % 1024;
  const int step = data[4] % 8;
  const uint8_t smooth = data[5] & 1;
  static const int depths[] = {1, 2, 4, 8};
  const int depth = depths[data[5] >> 1 & 3];
  const uint16_t xres = uint16_t(data[6] | data[7] << 8);
  const uint16_t yres = uint16_t(data[8] | data[9] << 8);
  data += 10;
  size -= 10;

  Framed img(w, h, 1);
  img.fill_active(data, size);
  int32_t a = 0, conf = 0;
  i_skwfxp(img.words.data(), w + 64, h + 64, img.bpr, step, &a, &conf);
  i_skwfxp_fine(img.words.data(), w, h, img.bpr, step, angle / 8 - 32, angle / 8 + 32, &a,
                &conf);

  Framed deep(w, h, depth);
  deep.fill_active(data, size);
  i_nirfx2(deep.words.data(), w + 64, h + 64, deep.bpr, angle, depth, smooth, xres, yres);
  Framed turned(h, w, depth);
  i_orthrt90(turned.words.data(), deep.words.data(), w + 64, h + 64, deep.bpr, turned.bpr,
             depth);
  i_orthrt270(turned.words.data(), deep.words.data(), w + 64, h + 64, deep.bpr, turned.bpr,
              depth);
  Framed half(w, h, depth);
  i_orthrt180(half.words.data(), deep.words.data(), w + 64, h + 64, deep.bpr, half.bpr, depth);
  i_orthrt180(deep.words.data(), deep.words.data(), w + 64, h + 64, deep.bpr, deep.bpr, depth);
  return 0;
}
