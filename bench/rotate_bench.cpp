// Quarter turn, half turn, small-angle rotation and skew measurement on the
// same 300-dpi A4 page (2480 x 3508, 1 bit) against the reference library.
// One line per operation; the skew line is followed by the angles both
// found on the same sheared page, in degrees.
#include <core/mem.h>
#include <leptonica/allheaders.h>
#include <pixmill/pixmill.h>
#include <pixmill/shrskew.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "../engine/pixmill/tests/textpage.h"
#include "bench_paths.h"
#include "bench_pix.h"

namespace {

constexpr int kWidth = bench::kA4Width, kHeight = bench::kA4Height;
constexpr int kSkewAngle = 300;  // 1/32768 turn: 3.3 degrees, lines rising
constexpr int kRotateAngle = 182;  // 2 degrees

double to_degrees(double turn_units) { return turn_units * 360.0 / 32768.0; }

using bench::best_pair;
using bench::Framed;
using bench::report;
using bench::Timing;

PIX* text_pix(int angle, unsigned seed) {
  PIX* pix = pixCreate(kWidth, kHeight, 1);
  draw_text_page(kWidth, kHeight, angle, seed, bench::pix_setter(pix));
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

  // Quarter turn clockwise; on the best path, then on each path.
  auto quarter_turn = [&](const std::string& path) {
    Framed dst(kHeight, kWidth);
    PIX* ref = nullptr;
    Timing t = best_pair(
        [] {},
        [&] { i_orthrt90(dst.base(), src.base(), kWidth + 64, kHeight + 64, src.bpr, dst.bpr, 1); },
        [&] { pixDestroy(&ref); }, [&] { ref = pixRotate90(page, 1); }, reps);
    bench::expect_same(bench::differences(dst, ref) == 0, "rotate90" + path + ": turned pages differ");
    pixDestroy(&ref);
    report("rotate90" + path, t.ours, t.ref);
  };
  quarter_turn("");
  bench::for_each_path(quarter_turn);
  // Half turn into a second image; on the best path, then on each path.
  auto half_turn = [&](const std::string& path) {
    Framed dst(kWidth, kHeight);
    PIX* ref = nullptr;
    Timing t = best_pair(
        [] {},
        [&] { i_orthrt180(dst.base(), src.base(), kWidth + 64, kHeight + 64, src.bpr, dst.bpr, 1); },
        [&] { pixDestroy(&ref); }, [&] { ref = pixRotate180(nullptr, page); }, reps);
    bench::expect_same(bench::differences(dst, ref) == 0, "rotate180" + path + ": turned pages differ");
    pixDestroy(&ref);
    report("rotate180" + path, t.ours, t.ref);
  };
  half_turn("");
  bench::for_each_path(half_turn);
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
    // The two shear schemes cut the page at other places: the turned ink
    // must agree to within two pixels.
    PIX* turned = bench::to_pix(work);
    const long far = bench::far_differences(turned, ref, 2);
    l_int32 ink = 0;
    pixCountPixels(ref, &ink, nullptr);
    bench::expect_same(far * 1000 < ink, "rotate_shear: " + std::to_string(far) + " of " +
                                             std::to_string(ink) + " ink pixels far from the other's");
    pixDestroy(&turned);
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
    // Both find the shear within a tenth of a degree (signs as each counts
    // them).
    bench::expect_same(std::fabs(std::fabs(to_degrees(angle)) - std::fabs(double(ref_angle))) < 0.1 &&
                           std::fabs(std::fabs(double(ref_angle)) - to_degrees(kSkewAngle)) < 0.1,
                       "find_skew: the angles found differ");
    pixDestroy(&sheared);
  }
  pixDestroy(&page);
  return bench::exit_code();
}
