// Quarter turn, half turn, small-angle rotation and skew measurement on the
// same 300-dpi A4 page (2480 x 3508, 1 bit) against the reference library.
// One line per operation; the skew line is followed by the angles both
// found on the same sheared page, in degrees.
#include <core/mem.h>
#include <leptonica/allheaders.h>
#include <pixmill/pixmill.h>
#include <pixmill/shrskew.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../engine/pixmill/tests/textpage.h"

namespace {

constexpr int kWidth = 2480, kHeight = 3508;
constexpr int kSkewAngle = 300;  // 1/32768 turn: 3.3 degrees, lines rising
constexpr int kRotateAngle = 182;  // 2 degrees

double to_degrees(double turn_units) { return turn_units * 360.0 / 32768.0; }

struct Timing {
  double ours, ref;
};

template <class F>
double time_ns(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  auto t1 = std::chrono::steady_clock::now();
  return double(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
}

// Best of `reps` runs of each, ours and the reference alternating so that
// the load of the shared machine falls on both alike; each `prepare` runs
// untimed before its operation.
template <class PO, class FO, class PR, class FR>
Timing best_pair(PO&& prep_ours, FO&& ours, PR&& prep_ref, FR&& ref, int reps) {
  Timing t{1e30, 1e30};
  for (int r = 0; r < reps; ++r) {
    prep_ours();
    t.ours = std::min(t.ours, time_ns(ours));
    prep_ref();
    t.ref = std::min(t.ref, time_ns(ref));
  }
  return t;
}

void report(const char* name, double ours, double ref) {
  std::printf("%s ours=%.0f ref=%.0f ratio=%.3f\n", name, ours, ref, ours / ref);
}

// A framed library image with the same words as a reference image (both
// keep 1-bit rows as 32-bit words, most significant bit leftmost).
struct Framed {
  int w, h, bpr;
  std::vector<uint32_t> words;
  Framed(int w_, int h_)
      : w(w_), h(h_), bpr(4 * ((w_ + 64 + 31) / 32)), words(size_t(bpr / 4) * (h_ + 64), 0) {}
  uint32_t* base() { return words.data(); }
  uint32_t* row(int y) { return words.data() + size_t(y + 32) * (bpr / 4) + 1; }
  void load(PIX* pix) {
    const int wpl = pixGetWpl(pix);
    for (int y = 0; y < h; ++y)
      std::memcpy(row(y), pixGetData(pix) + size_t(y) * wpl, size_t(wpl) * 4);
  }
  long differences(PIX* pix) {
    long n = 0;
    const int wpl = pixGetWpl(pix);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        n += ((row(y)[x / 32] ^ pixGetData(pix)[size_t(y) * wpl + x / 32]) >> (31 - x % 32)) & 1;
    return n;
  }
};

PIX* text_pix(int angle, unsigned seed) {
  PIX* pix = pixCreate(kWidth, kHeight, 1);
  l_uint32* data = pixGetData(pix);
  const int wpl = pixGetWpl(pix);
  draw_text_page(kWidth, kHeight, angle, seed, [&](int x, int y) {
    data[size_t(y) * wpl + x / 32] |= 0x80000000u >> (x % 32);
  });
  return pix;
}

}  // namespace

int main() {
  mem_init(-1, -1);
  setLeptDebugOK(0);
  const int reps = 15;
  PIX* page = text_pix(0, 1);
  Framed src(kWidth, kHeight);
  src.load(page);

  {  // Quarter turn clockwise.
    Framed dst(kHeight, kWidth);
    PIX* ref = nullptr;
    Timing t = best_pair(
        [] {},
        [&] { i_orthrt90(dst.base(), src.base(), kWidth + 64, kHeight + 64, src.bpr, dst.bpr, 1); },
        [&] { pixDestroy(&ref); }, [&] { ref = pixRotate90(page, 1); }, reps);
    if (dst.differences(ref) != 0) std::fprintf(stderr, "quarter turn differs\n");
    pixDestroy(&ref);
    report("rotate90", t.ours, t.ref);
  }
  {  // Half turn into a second image.
    Framed dst(kWidth, kHeight);
    PIX* ref = nullptr;
    Timing t = best_pair(
        [] {},
        [&] { i_orthrt180(dst.base(), src.base(), kWidth + 64, kHeight + 64, src.bpr, dst.bpr, 1); },
        [&] { pixDestroy(&ref); }, [&] { ref = pixRotate180(nullptr, page); }, reps);
    if (dst.differences(ref) != 0) std::fprintf(stderr, "half turn differs\n");
    pixDestroy(&ref);
    report("rotate180", t.ours, t.ref);
  }
  {  // Small-angle rotation about the centre by the same angle.
    Framed work(kWidth, kHeight);
    PIX* ref = nullptr;
    const float radians = float(kRotateAngle * 2 * M_PI / 32768.0);
    Timing t = best_pair(
        [&] { work.words = src.words; },
        [&] {
          i_nirfx2(work.base(), kWidth + 64, kHeight + 64, work.bpr, kRotateAngle, 1, 0, 300,
                   300);
        },
        [&] { pixDestroy(&ref); },
        [&] { ref = pixRotateShear(page, kWidth / 2, kHeight / 2, radians, L_BRING_IN_WHITE); },
        reps);
    pixDestroy(&ref);
    report("rotate_shear", t.ours, t.ref);
  }
  {  // Skew measurement of a sheared page.
    PIX* sheared = text_pix(kSkewAngle, 2);
    Framed img(kWidth, kHeight);
    img.load(sheared);
    int32_t angle = 0, conf = 0;
    l_float32 ref_angle = 0, ref_conf = 0;
    Timing t = best_pair(
        [] {}, [&] { i_skwfxp(img.base(), kWidth + 64, kHeight + 64, img.bpr, 4, &angle, &conf); },
        [] {}, [&] { pixFindSkew(sheared, &ref_angle, &ref_conf); }, reps);
    report("find_skew", t.ours, t.ref);
    std::printf("find_skew_angle_deg ours=%.3f ref=%.3f sheared=%.3f\n", to_degrees(angle),
                double(ref_angle), to_degrees(kSkewAngle));
    pixDestroy(&sheared);
  }
  pixDestroy(&page);
  return 0;
}
