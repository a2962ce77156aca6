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

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../engine/page/tests/pagerot_page.h"
#include "../engine/pixmill/tests/textpage.h"
#include "bench_paths.h"
#include "bench_pix.h"
#include "bench_util.h"

namespace {

constexpr int kWidth = bench::kA4Width, kHeight = bench::kA4Height;
constexpr int kDeskew = 182;  // 2 degrees, 1/32768 turn

// The drawn page in the page buffer (32 reserve rows above and below the
// rounded page).
struct DrawnPage {
  TestPage page{kWidth, kHeight, 300, 300, 0, (kHeight + 31) / 32 * 32};
  std::vector<uint8_t> original;
  void draw() {
    draw_text_page(kWidth, kHeight, 0, 1, [&](int x, int y) { page.set(x, y); });
    original = page.buf;
  }
  // The page as drawn, installed as the current page.
  void reset() {
    std::memcpy(page.buf.data(), original.data(), original.size());
    page.install(300, 300);
  }
};

PIX* page_pix() {
  PIX* pix = pixCreate(kWidth, kHeight, 1);
  draw_text_page(kWidth, kHeight, 0, 1, bench::pix_setter(pix));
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
  DrawnPage page;
  page.draw();
  PIX* pix = page_pix();
  KDL_PAGE_IMAGE d{};

  // Quarter turn clockwise: in place against a new turned image; on the
  // best path, then on each path.
  auto quarter_turn = [&](const std::string& path, bool print = true) {
    PIX* ref = nullptr;
    const bench::Timing t = bench::best_pair(
        [&] { page.reset(), d = eng_page_image; }, [&] { prep_rotate_page(&d, PREP_TURN_A); },
        [&] { pixDestroy(&ref); }, [&] { ref = pixRotate90(pix, 1); }, reps);
    // The reference has no fill columns: ours carries the 12 fill rows of
    // the rounded page as blank columns at the left.
    PIX* shifted = pixCreate(d.width, d.rows, 1);
    pixRasterop(shifted, d.width - kHeight, 0, kHeight, kWidth, PIX_SRC, ref, 0, 0);
    bench::expect_same(differences(d, shifted) == 0,
                       "page_rotate90" + path + ": turned pages differ");
    pixDestroy(&shifted);
    pixDestroy(&ref);
    if (print) bench::report(("page_rotate90" + path).c_str(), t);
  };
  // The first measurement of the process ran up to twice as long on both
  // sides as the same one repeated: one round without a line first.
  quarter_turn("", false);
  quarter_turn("");
  bench::for_each_path(quarter_turn);
  // Half turn; on the best path, then on each path.
  auto half_turn = [&](const std::string& path) {
    PIX* ref = nullptr;
    const bench::Timing t = bench::best_pair(
        [&] { page.reset(), d = eng_page_image; }, [&] { prep_rotate_page(&d, PREP_TURN_HALF); },
        [&] { pixDestroy(&ref); }, [&] { ref = pixRotate180(nullptr, pix); }, reps);
    // Ours turns the rounded page, whole rows of words: its fill rows come
    // out on top, its fill columns at the left.
    PIX* shifted = pixCreate(d.width, d.rows, 1);
    pixRasterop(shifted, d.width - kWidth, d.rows - kHeight, kWidth, kHeight, PIX_SRC, ref, 0, 0);
    bench::expect_same(differences(d, shifted) == 0,
                       "page_rotate180" + path + ": turned pages differ");
    pixDestroy(&shifted);
    pixDestroy(&ref);
    bench::report(("page_rotate180" + path).c_str(), t);
  };
  half_turn("");
  bench::for_each_path(half_turn);
  // Deskew by 2 degrees about the centre, the page in memory order on
  // both sides of the call.
  auto deskew = [&](const std::string& path) {
    PIX* ref = nullptr;
    const float radians = float(kDeskew * 2 * M_PI / 32768.0);
    const bench::Timing t = bench::best_pair(
        [&] { page.reset(); },
        [&] {
          prep_skew_to_lib_order();
          prep_deskew(kDeskew, 0);
          prep_skew_from_lib_order();
        },
        [&] { pixDestroy(&ref); },
        [&] { ref = pixRotateShear(pix, kWidth / 2, kHeight / 2, radians, L_BRING_IN_WHITE); },
        reps);
    // The page as turned, against the reference's: the two shear schemes
    // cut at other places, so the ink must agree to within two pixels.
    PIX* turned = pixCreate(kWidth, kHeight, 1);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        if ((eng_page_image.data[size_t(y) * eng_page_image.bpr + x / 8] >> (7 - x % 8)) & 1)
          pixSetPixel(turned, x, y, 1);
    const long far = bench::far_differences(turned, ref, 2);
    l_int32 ink = 0;
    pixCountPixels(ref, &ink, nullptr);
    bench::expect_same(far * 1000 < ink, "page_deskew" + path + ": " + std::to_string(far) + " of " +
                                             std::to_string(ink) + " ink pixels far from the other's");
    pixDestroy(&turned);
    pixDestroy(&ref);
    bench::report(("page_deskew" + path).c_str(), t);
  };
  deskew("");
  bench::for_each_path(deskew);
  pixDestroy(&pix);
  return bench::exit_code();
}
