// Seed fill, hole fill, rank reduction, expansion and scaling to grey on
// the same 300-dpi A4 page (2480 x 3508, 1 bit), ours against the reference
// library, one line per operation. Each result is checked against the
// reference's before it is timed (the grey levels within one step of the
// reference's 8-bit values); a mismatch is reported and fails the run.
#include <core/fill.h>
#include <core/frame.h>
#include <core/mem.h>
#include <core/values.h>
#include <leptonica/allheaders.h>
#include <pixmill/shrscal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_paths.h"
#include "bench_pix.h"

namespace {

constexpr int kWidth = bench::kA4Width, kHeight = bench::kA4Height;

using bench::differences;
using bench::Framed;

// Ours and the reference alternating, best of three rounds. Ours writes
// into an image that exists; where the reference can only make a new one,
// `out_w` x `out_h` x `out_d` names it and the time that making (and
// destroying) such an image takes is not charged to the reference.
template <class A, class B>
void measure(const char* name, A&& ours, B&& ref, int reps, int out_w = 0, int out_h = 0,
             int out_d = 1) {
  bench::Timing t = bench::interleaved(ours, ref, reps, reps, 3);
  if (out_w > 0) {
    const double make = bench::best_ns(
        [&] {
          PIX* p = pixCreate(out_w, out_h, out_d);
          pixDestroy(&p);
        },
        3 * reps);
    t.ref = std::max(t.ref - make, 1.0);
  }
  bench::report(name, t);
}

int failures = 0;
void check(const char* name, long diff) {
  if (diff) {
    std::fprintf(stderr, "%s: %ld pixels differ from the reference\n", name, diff);
    ++failures;
  }
}

}  // namespace

int main() {
  if (mem_init(-1, -1) != 0 || eng_status_init() != 0) return 2;
  mem_tempip_create();
  PIX* page = pixCreate(kWidth, kHeight, 1);
  bench::draw_blob_page(page, 7, true);
  const int reps = 5;

  // ---- seed fill: seeds on a sparse grid, grown inside the page's ink;
  // on the best path, then on each path ----
  PIX* seed = pixCreate(kWidth, kHeight, 1);
  for (int y = 0; y < kHeight; y += 9)
    for (int x = 0; x < kWidth; x += 7) pixSetPixel(seed, x, y, 1);
  pixAnd(seed, seed, page);
  auto seedfill = [&](const std::string& path) {
    Framed fs(kWidth, kHeight), fm(kWidth, kHeight), ft(kWidth, kHeight);
    fs.load(seed);
    fm.load(page);
    auto ours = [&] {
      int32_t changed = 0;
      i_fill8(ft.base(), fs.base(), fm.base(), ft.bpr, fs.bpr, fm.bpr, ft.width, ft.height, 1,
              &changed);
      while (changed > 0)
        i_fill8(ft.base(), ft.base(), fm.base(), ft.bpr, ft.bpr, fm.bpr, ft.width, ft.height, 0,
                &changed);
    };
    // The reference fills into an image that exists, as ours does.
    PIX* ref_out = pixCreate(kWidth, kHeight, 1);
    auto ref = [&] { pixSeedfillBinary(ref_out, seed, page, 8); };
    ours();
    ref();
    const std::string name = "seedfill" + path;
    check(name.c_str(), differences(ft, ref_out));
    measure(name.c_str(), ours, ref, reps);
    pixDestroy(&ref_out);
  };
  seedfill("");
  bench::for_each_path(seedfill);

  // ---- hole fill: the frame operation, background grown 4-connected ----
  auto holefill = [&](const std::string& path) {
    KDL_FRAME* src = frame_create(kWidth, kHeight, &FRAME_MARGINS_LIB);
    KDL_FRAME* dst = frame_create(kWidth, kHeight, &FRAME_MARGINS_LIB);
    if (!src || !dst) return 2;
    const int wpl = pixGetWpl(page);
    for (int y = 0; y < kHeight; ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(src->data + size_t(y + 32) * src->bytes_per_row + 4);
      const l_uint32* p = pixGetData(page) + size_t(y) * wpl;
      for (int i = 0; i < wpl; ++i) row[i] = __builtin_bswap32(p[i]);  // memory order
    }
    auto ours = [&] { frame_fill_holes(src, dst, 4); };
    // The reference's hole fill (pixHolesByFilling) step by step into
    // images that exist: the background grown from the border inside the
    // inverted page, the rest inverted. Its seed (a clear image with a set
    // border) is made before each timed run, as ours needs none.
    PIX* ref_out = pixCreate(kWidth, kHeight, 1);
    PIX* inverse = pixCreate(kWidth, kHeight, 1);
    auto seed_border = [&] {
      pixClearAll(ref_out);
      pixSetOrClearBorder(ref_out, 1, 1, 1, 1, PIX_SET);
    };
    auto ref = [&] {
      pixInvert(inverse, page);
      pixSeedfillBinary(ref_out, ref_out, inverse, 4);
      pixOr(ref_out, ref_out, page);
      pixInvert(ref_out, ref_out);
    };
    ours();
    seed_border();
    ref();
    {
      PIX* lib = pixHolesByFilling(page, 4);
      check("holefill_steps", lib && pixGetWidth(lib) == kWidth ? [&] {
        l_int32 same = 0;
        pixEqual(lib, ref_out, &same);
        return same ? 0L : 1L;
      }() : 1L);
      pixDestroy(&lib);
    }
    // The reference gives the holes alone; ours the shapes with their holes.
    pixOr(ref_out, ref_out, page);
    long diff = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        l_uint32 v = 0;
        pixGetPixel(ref_out, x, y, &v);
        diff += int(v) != frame_get_pixel(dst, x + 32, y + 32);
      }
    const std::string name = "holefill" + path;
    check(name.c_str(), diff);
    bench::report(name.c_str(), bench::best_pair([] {}, ours, seed_border, ref, 3 * reps));
    pixDestroy(&ref_out);
    pixDestroy(&inverse);
    frame_release(&src);
    frame_release(&dst);
    return 0;
  };
  if (holefill("") != 0) return 2;
  bench::for_each_path([&](const std::string& path) { holefill(path); });

  // ---- rank reduction by 2, every threshold; on the best path, then on
  // each path ----
  auto reduce2 = [&](int t, const std::string& path) {
    const int tw = kWidth / 2, th = kHeight / 2;
    const int tbpr = 4 * ((tw + 31) / 32);
    std::vector<uint32_t> out(size_t(tbpr / 4) * th);
    auto ours = [&] {
      i_reduce2(out.data(), tw, th, tbpr, pixGetData(page), kWidth, pixGetWpl(page) * 4, t);
    };
    PIX* ref_out = nullptr;
    auto ref = [&] {
      pixDestroy(&ref_out);
      ref_out = pixReduceRankBinary2(page, t, nullptr);
    };
    ours();
    ref();
    const std::string name = "reduce2_t" + std::to_string(t) + path;
    check(name.c_str(),
          std::memcmp(out.data(), pixGetData(ref_out), out.size() * 4) ? 1 : 0);
    measure(name.c_str(), ours, ref, reps, tw, th);
    pixDestroy(&ref_out);
  };
  for (int t = 1; t <= 4; ++t) reduce2(t, "");
  bench::for_each_path([&](const std::string& path) {
    for (int t = 1; t <= 4; ++t) reduce2(t, path);
  });

  // ---- expansion by 2 and 4 ----
  auto expand = [&](int f, const std::string& path) {
    Framed src(kWidth, kHeight), dst(kWidth * f, kHeight * f);
    src.load(page);
    auto ours = [&] {
      (f == 2 ? i_expand2 : i_expand4)(dst.base(), dst.bpr, src.base(), src.width, src.height,
                                       1, src.bpr);
    };
    PIX* ref_out = nullptr;
    auto ref = [&] {
      pixDestroy(&ref_out);
      ref_out = pixExpandBinaryPower2(page, f);
    };
    ours();
    ref();
    const std::string name = "expand" + std::to_string(f) + path;
    check(name.c_str(), differences(dst, ref_out));
    measure(name.c_str(), ours, ref, reps, kWidth * f, kHeight * f);
    pixDestroy(&ref_out);
  };
  for (int f : {2, 4}) expand(f, "");
  bench::for_each_path([&](const std::string& path) {
    for (int f : {2, 4}) expand(f, path);
  });

  // ---- scale to grey by 2, 4, 8, also on each path ----
  auto grey = [&](int k, const std::string& path) {
    Framed src(kWidth, kHeight);
    src.load(page);
    const int tw = kWidth / k, th = kHeight / k;
    Framed grey(tw, th, 4);
    auto fn = k == 2 ? i_scgr42 : k == 4 ? i_scgr44 : i_scgr48;
    auto ours = [&] { fn(grey.base(), grey.width, grey.height, grey.bpr, src.base(), src.bpr, nullptr); };
    PIX* ref_out = nullptr;
    auto ref = [&] {
      pixDestroy(&ref_out);
      ref_out = k == 2 ? pixScaleToGray2(page) : k == 4 ? pixScaleToGray4(page) : pixScaleToGray8(page);
    };
    ours();
    ref();
    long diff = 0;
    const int rw = std::min(tw, int(pixGetWidth(ref_out))), rh = std::min(th, int(pixGetHeight(ref_out)));
    for (int y = 0; y < rh; ++y) {
      const uint32_t* row = reinterpret_cast<const uint32_t*>(
          reinterpret_cast<const uint8_t*>(grey.base()) + size_t(y + 32) * grey.bpr + 16);
      for (int x = 0; x < rw; ++x) {
        const int ours_level = int((row[x / 8] >> (28 - 4 * (x % 8))) & 15);
        l_uint32 v = 0;
        pixGetPixel(ref_out, x, y, &v);
        diff += std::abs(ours_level * 17 - int(v)) > 18;
      }
    }
    const std::string name = "scale_to_gray" + std::to_string(k) + path;
    check(name.c_str(), diff);
    measure(name.c_str(), ours, ref, reps, tw, th, 8);
    pixDestroy(&ref_out);
  };
  for (int k : {2, 4, 8}) grey(k, "");
  bench::for_each_path([&](const std::string& path) {
    for (int k : {2, 4, 8}) grey(k, path);
  });

  pixDestroy(&seed);
  pixDestroy(&page);
  mem_tempip_destroy();
  return failures ? 1 : 0;
}
