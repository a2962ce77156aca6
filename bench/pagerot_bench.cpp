// The page turns in place (quarter turn clockwise, half turn) and the page
// deskew on the same 300-dpi A4 text page (2480 x 3508, 1 bit) in the page
// buffer, against the reference library's turns and shear rotation of the
// same page. One line per operation.
#include <api/page.h>
#include <core/frame.h>
#include <core/mem.h>
#include <core/values.h>
#include <leptonica/allheaders.h>
#include <page/pagerot.h>
#include <page/prep.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../engine/pixmill/tests/textpage.h"

namespace {

constexpr int kWidth = 2480, kHeight = 3508;
constexpr int kDeskew = 182;  // 2 degrees, 1/32768 turn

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

// Best of `reps` runs of each, alternating; each `prepare` runs untimed.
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

void report(const char* name, const Timing& t) {
  std::printf("%s ours=%.0f ref=%.0f ratio=%.3f\n", name, t.ours, t.ref, t.ours / t.ref);
}

// The page buffer: 32 reserve rows above and below the rounded page.
struct PageBuffer {
  int bpr = (kWidth + 31) / 32 * 4;
  int capacity = (kHeight + 31) / 32 * 32;
  std::vector<uint8_t> buf = std::vector<uint8_t>(size_t(bpr) * (capacity + 64), 0);
  std::vector<uint8_t> original;
  uint8_t* first() { return buf.data() + size_t(bpr) * 32; }
  void draw() {
    draw_text_page(kWidth, kHeight, 0, 1, [&](int x, int y) {
      first()[size_t(y) * bpr + x / 8] |= uint8_t(0x80 >> (x % 8));
    });
    original = buf;
  }
  // The page as drawn, installed as the current page.
  void reset() {
    std::memcpy(buf.data(), original.data(), buf.size());
    eng_page_image = KDL_PAGE_IMAGE{};
    eng_page_image.data = first();
    eng_page_image.rows = kHeight;
    eng_page_image.bpr = bpr;
    eng_page_image.width = kWidth;
    eng_page_image.end = first() + size_t(kHeight) * bpr;
    eng_page_image.row = eng_page_image.end;
    eng_page_info.x_dpi = eng_page_info.y_dpi = 300;
    eng_page_info.height = kHeight;
    eng_page_info.buffer = buf.data();
    eng_page_info.buffer_size = int32_t(buf.size());
  }
};

PIX* page_pix() {
  PIX* pix = pixCreate(kWidth, kHeight, 1);
  l_uint32* data = pixGetData(pix);
  const int wpl = pixGetWpl(pix);
  draw_text_page(kWidth, kHeight, 0, 1, [&](int x, int y) {
    data[size_t(y) * wpl + x / 32] |= 0x80000000u >> (x % 32);
  });
  return pix;
}

// Pixels of our turned page (rows, width, bpr) that differ from the pix.
long differences(const KDL_PAGE_IMAGE& d, PIX* pix) {
  long n = 0;
  const int wpl = pixGetWpl(pix), w = int(pixGetWidth(pix)), h = int(pixGetHeight(pix));
  const l_uint32* data = pixGetData(pix);
  for (int y = 0; y < h && y < d.rows; ++y)
    for (int x = 0; x < w && x < d.width; ++x) {
      const int ours = (d.data[size_t(y) * d.bpr + x / 8] >> (7 - x % 8)) & 1;
      const int ref = (data[size_t(y) * wpl + x / 32] >> (31 - x % 32)) & 1;
      n += ours != ref;
    }
  return n;
}

}  // namespace

int main() {
  mem_init(-1, -1);
  mem_tempip_create();
  eng_status_init();
  eng_values_reset();
  bitrow_init();
  prep_rotation_init();
  setLeptDebugOK(0);
  const int reps = 11;
  PageBuffer page;
  page.draw();
  PIX* pix = page_pix();
  KDL_PAGE_IMAGE d{};

  {  // Quarter turn clockwise: in place against a new turned image.
    PIX* ref = nullptr;
    const Timing t = best_pair([&] { page.reset(), d = eng_page_image; },
                               [&] { prep_rotate_page(&d, PREP_TURN_A); },
                               [&] { pixDestroy(&ref); }, [&] { ref = pixRotate90(pix, 1); }, reps);
    // The reference has no fill columns: ours carries the 12 fill rows of
    // the rounded page as blank columns at the left.
    PIX* shifted = pixCreate(d.width, d.rows, 1);
    pixRasterop(shifted, d.width - kHeight, 0, kHeight, kWidth, PIX_SRC, ref, 0, 0);
    if (differences(d, shifted) != 0) std::fprintf(stderr, "quarter turn differs\n");
    pixDestroy(&shifted);
    pixDestroy(&ref);
    report("page_rotate90", t);
  }
  {  // Half turn.
    PIX* ref = nullptr;
    const Timing t = best_pair([&] { page.reset(), d = eng_page_image; },
                               [&] { prep_rotate_page(&d, PREP_TURN_HALF); },
                               [&] { pixDestroy(&ref); }, [&] { ref = pixRotate180(nullptr, pix); },
                               reps);
    pixDestroy(&ref);
    report("page_rotate180", t);
  }
  {  // Deskew by 2 degrees about the centre, the page in memory order on
     // both sides of the call.
    PIX* ref = nullptr;
    const float radians = float(kDeskew * 2 * M_PI / 32768.0);
    const Timing t = best_pair(
        [&] { page.reset(); },
        [&] {
          prep_skew_to_lib_order();
          prep_deskew(kDeskew, 0);
          prep_skew_from_lib_order();
        },
        [&] { pixDestroy(&ref); },
        [&] { ref = pixRotateShear(pix, kWidth / 2, kHeight / 2, radians, L_BRING_IN_WHITE); },
        reps);
    pixDestroy(&ref);
    report("page_deskew", t);
  }
  pixDestroy(&pix);
  return 0;
}
