// Raster operation and pixel count: ours against the reference library on
// the same 300-dpi A4 page (2480 x 3508, 1 bit), one line per operation.
#include <leptonica/allheaders.h>
#include <pixmill/pixmill.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_paths.h"
#include "bench_pix.h"

namespace {

constexpr int kWidth = bench::kA4Width, kHeight = bench::kA4Height;

struct RopCase {
  const char* name;
  int our_op;
  int ref_op;
  int dx, dy, sx, sy, w, h;
};

}  // namespace

int main() {
  PIX* src = pixCreate(kWidth, kHeight, 1);
  PIX* dst_ours = pixCreate(kWidth, kHeight, 1);
  PIX* dst_ref = pixCreate(kWidth, kHeight, 1);
  bench::draw_blob_page(src, 1);
  bench::draw_blob_page(dst_ours, 2);
  const int wpl = pixGetWpl(src), bpr = 4 * wpl;
  const size_t nwords = size_t(wpl) * kHeight;
  std::vector<l_uint32> start(pixGetData(dst_ours), pixGetData(dst_ours) + nwords);
  int failures = 0;

  const RopCase cases[] = {
      {"copy_aligned", RASTOP_SRC, PIX_SRC, 64, 96, 32, 64, 2304, 3300},
      {"or_aligned", RASTOP_OR, PIX_SRC | PIX_DST, 64, 96, 32, 64, 2304, 3300},
      {"and_aligned", RASTOP_AND, PIX_SRC & PIX_DST, 64, 96, 32, 64, 2304, 3300},
      {"xor_aligned", RASTOP_XOR, PIX_SRC ^ PIX_DST, 64, 96, 32, 64, 2304, 3300},
      {"copy_unaligned", RASTOP_SRC, PIX_SRC, 77, 101, 13, 50, 2301, 3301},
      {"or_unaligned", RASTOP_OR, PIX_SRC | PIX_DST, 77, 101, 13, 50, 2301, 3301},
      {"and_unaligned", RASTOP_AND, PIX_SRC & PIX_DST, 77, 101, 13, 50, 2301, 3301},
      {"xor_unaligned", RASTOP_XOR, PIX_SRC ^ PIX_DST, 77, 101, 13, 50, 2301, 3301},
  };
  const int reps = 30;
  // Each operation on the best path, then on each path; `print` false
  // measures without a line.
  auto measure_rop = [&](const RopCase& c, const std::string& name, bool print = true) {
    auto ours = [&] {
      i_rastop(pixGetData(dst_ours), kWidth, kHeight, 0, 0, c.dx, c.dy, c.w, c.h, 1, bpr,
               c.our_op, pixGetData(src), kWidth, kHeight, c.sx, c.sy, 0, 0, 1, bpr);
    };
    auto ref = [&] { pixRasterop(dst_ref, c.dx, c.dy, c.w, c.h, c.ref_op, src, c.sx, c.sy); };
    // Same result from the same start.
    std::memcpy(pixGetData(dst_ours), start.data(), nwords * 4);
    std::memcpy(pixGetData(dst_ref), start.data(), nwords * 4);
    ours();
    ref();
    if (std::memcmp(pixGetData(dst_ours), pixGetData(dst_ref), nwords * 4) != 0) {
      std::fprintf(stderr, "%s: results differ\n", name.c_str());
      ++failures;
    }
    const bench::Timing t = bench::interleaved(ours, ref, reps, reps, 3);
    if (print) bench::report(name.c_str(), t);
  };
  // The first measurement of the process ran 10-25 % slower on both sides
  // than the same one repeated (a busy loop beforehand does not help): one
  // round without a line first.
  measure_rop(cases[0], cases[0].name, false);
  for (const RopCase& c : cases) measure_rop(c, c.name);
  bench::for_each_path([&](const std::string& path) {
    for (const RopCase& c : cases) measure_rop(c, c.name + path);
  });

  // The pixel count on the best path, then on each path.
  l_int32* tab8 = makePixelSumTab8();
  auto measure_count = [&](const std::string& name) {
    int32_t n_ours = 0;
    l_int32 n_ref = 0;
    auto ours = [&] { i_cntbit(pixGetData(src), 0, 0, kWidth, kHeight, 1, bpr, &n_ours); };
    auto ref = [&] { pixCountPixels(src, &n_ref, tab8); };
    ours();
    ref();
    if (n_ours != n_ref) {
      std::fprintf(stderr, "%s: %d against %d\n", name.c_str(), int(n_ours), int(n_ref));
      ++failures;
    }
    bench::report(name.c_str(), bench::interleaved(ours, ref, reps, reps, 3));
  };
  measure_count("count");
  bench::for_each_path([&](const std::string& path) { measure_count("count" + path); });
  LEPT_FREE(tab8);
  pixDestroy(&src);
  pixDestroy(&dst_ours);
  pixDestroy(&dst_ref);
  return failures ? 1 : 0;
}
