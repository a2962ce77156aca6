// Component boxes, run histograms, seed fill and hole fill: ours against
// the reference library on 300-dpi A4 pages (2480 x 3508, 1 bit), one line
// per operation. The boxes and histograms read a rendered text page whose
// words both share; the fills take a page of blobs and rings (as
// bench_scale's), and print a line for each processor path of the fill's
// row kernel (_sse2: the baseline build, _avx2).
#include <leptonica/allheaders.h>
#include <pixmill/shrpixr.h>

#include <core/fill.h>
#include <core/frame.h>
#include <core/mem.h>
#include <core/values.h>
#include <pixmill/shrscal.h>
#include <pixmill/simd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "bench_pix.h"
#include "ccpage.h"

namespace {

constexpr int kWidth = bench::kA4Width, kHeight = bench::kA4Height;
constexpr int kMaxRun = 30;  // histogram lengths 1 .. kMaxRun

struct CcBox {
  int x, y, w, h;
};

int keep_box(void* user, int col, int row, int w, int h, int32_t, int32_t, int, int) {
  static_cast<std::vector<CcBox>*>(user)->push_back({col, row, w, h});
  return 0;
}


// Paths the fills' row kernels have: the scalar entry is the SSE2 one.
template <class F>
void for_each_fill_path(F&& f) {
  for (int p : {PM_PATH_SSE2, PM_PATH_AVX2}) {
    if (!pm_path_supported(p)) continue;
    const int old = pm_path_force(p);
    f(std::string("_") + pm_path_name(p));
    pm_path_force(old);
  }
}

// Seed fill (8-connected, seeds on a sparse grid inside the ink) and hole
// fill (the frame operation, background grown 4-connected), each checked
// against the reference's result on every path.
void fills() {
  PIX* page = pixCreate(kWidth, kHeight, 1);
  bench::draw_blob_page(page, 7, true);
  const int reps = 5;

  PIX* seed = pixCreate(kWidth, kHeight, 1);
  for (int y = 0; y < kHeight; y += 9)
    for (int x = 0; x < kWidth; x += 7) pixSetPixel(seed, x, y, 1);
  pixAnd(seed, seed, page);
  {
    bench::Framed fs(kWidth, kHeight), fm(kWidth, kHeight), ft(kWidth, kHeight);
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
    PIX* ref_out = pixCreate(kWidth, kHeight, 1);
    auto ref = [&] { pixSeedfillBinary(ref_out, seed, page, 8); };
    ref();
    auto measure = [&](const std::string& name) {
      std::fill(ft.words.begin(), ft.words.end(), 0u);
      ours();
      const long d = bench::differences(ft, ref_out);
      bench::expect_same(d == 0, name + ": " + std::to_string(d) + " pixels differ");
      bench::report(name.c_str(), bench::interleaved(ours, ref, reps, reps, 3));
    };
    measure("seedfill");
    for_each_fill_path([&](const std::string& path) { measure("seedfill" + path); });
    pixDestroy(&ref_out);
  }

  {
    KDL_FRAME* src = frame_create(kWidth, kHeight, &FRAME_MARGINS_LIB);
    KDL_FRAME* dst = frame_create(kWidth, kHeight, &FRAME_MARGINS_LIB);
    if (!src || !dst) {
      bench::expect_same(false, "holefill: no frames");
      return;
    }
    const int wpl = pixGetWpl(page);
    for (int y = 0; y < kHeight; ++y) {
      uint32_t* row =
          reinterpret_cast<uint32_t*>(src->data + size_t(y + 32) * src->bytes_per_row + 4);
      const l_uint32* p = pixGetData(page) + size_t(y) * wpl;
      for (int i = 0; i < wpl; ++i) row[i] = __builtin_bswap32(p[i]);  // memory order
    }
    auto ours = [&] { frame_fill_holes(src, dst, 4); };
    // The reference's hole fill step by step into images that exist; its
    // seed (a clear image with a set border) is made before each timed run.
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
    seed_border();
    ref();
    // The reference gives the holes alone; ours the shapes with their holes.
    PIX* want = pixOr(nullptr, ref_out, page);
    auto measure = [&](const std::string& name) {
      ours();
      long diff = 0;
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          l_uint32 v = 0;
          pixGetPixel(want, x, y, &v);
          diff += int(v) != frame_get_pixel(dst, x + 32, y + 32);
        }
      bench::expect_same(diff == 0, name + ": " + std::to_string(diff) + " pixels differ");
      bench::report(name.c_str(), bench::best_pair([] {}, ours, seed_border, ref, 3 * reps));
    };
    measure("holefill");
    for_each_fill_path([&](const std::string& path) { measure("holefill" + path); });
    pixDestroy(&want);
    pixDestroy(&ref_out);
    pixDestroy(&inverse);
    frame_release(&src);
    frame_release(&dst);
  }
  pixDestroy(&seed);
  pixDestroy(&page);
}

}  // namespace

int main() {
  if (mem_init(-1, -1) != 0 || eng_status_init() != 0) return 1;
  mem_tempip_create();
  PIX* pix = pixCreate(kWidth, kHeight, 1);
  l_uint32* data = pixGetData(pix);
  const int wpl = pixGetWpl(pix);
  ccpage::draw(kWidth, kHeight, 1, bench::pix_setter(pix));

  // Component boxes, eight-connected.
  std::vector<CcBox> ours;
  ours.reserve(40000);
  size_t ref_count = 0;
  auto run_ours = [&] {
    ours.clear();
    i_bndbox(data, wpl * 4, 0, 0, kWidth, kHeight, 1, 1, 1, &ours, keep_box, nullptr);
  };
  auto run_ref = [&] {
    BOXA* boxa = pixConnCompBB(pix, 8);
    ref_count = size_t(boxaGetCount(boxa));
    boxaDestroy(&boxa);
  };
  const bench::Timing boxes = bench::interleaved(run_ours, run_ref, 5, 5, 2);
  bench::expect_same(ours.size() == ref_count, "cc_boxes_8: " + std::to_string(ours.size()) +
                                                   " components against " + std::to_string(ref_count));
  {  // The same boxes, in any order.
    BOXA* boxa = pixConnCompBB(pix, 8);
    std::vector<CcBox> ref;
    for (int i = 0; i < boxaGetCount(boxa); ++i) {
      l_int32 x, y, w, h;
      boxaGetBoxGeometry(boxa, i, &x, &y, &w, &h);
      ref.push_back({x, y, w, h});
    }
    boxaDestroy(&boxa);
    auto key = [](const CcBox& b) { return std::tuple(b.y, b.x, b.w, b.h); };
    auto less = [&](const CcBox& a, const CcBox& b) { return key(a) < key(b); };
    std::vector<CcBox> mine = ours;
    std::sort(mine.begin(), mine.end(), less);
    std::sort(ref.begin(), ref.end(), less);
    bench::expect_same(std::equal(mine.begin(), mine.end(), ref.begin(), ref.end(),
                                  [&](const CcBox& a, const CcBox& b) { return key(a) == key(b); }),
                       "cc_boxes_8: the boxes differ");
  }
  bench::report("cc_boxes_8", boxes);

  // Histograms of black run lengths, horizontal and vertical.
  const struct {
    const char* name;
    int direction;
    decltype(&i_rnhst1) fn;
  } hists[] = {{"runhist_h", L_HORIZ, i_rnhst1}, {"runhist_v", L_VERT, i_rnhst2}};
  for (const auto& h : hists) {
    std::vector<uint32_t> hist(kMaxRun + 1);
    NUMA* na = nullptr;
    auto ours_h = [&] {
      std::fill(hist.begin(), hist.end(), 0u);
      h.fn(data, wpl * 4, 0, 0, kWidth, kHeight, hist.data(), kMaxRun + 1, 1, 1, 1, 0, 0);
    };
    auto ref_h = [&] {
      if (na) numaDestroy(&na);
      na = pixRunHistogramMorph(pix, L_RUN_ON, h.direction, kMaxRun);
    };
    // One repetition count for both: the reference's single pass does the
    // whole histogram, as ours does.
    const bench::Timing t = bench::interleaved(ours_h, ref_h, 5, 5, 2);
    // The reference counts runs of length 1 .. kMaxRun in its entries 1 ..
    bench::expect_same(na && numaGetCount(na) > kMaxRun / 2, std::string(h.name) + ": no histogram");
    for (int L = 1; na && L <= kMaxRun && L < numaGetCount(na); ++L) {
      l_int32 v = 0;
      numaGetIValue(na, L, &v);
      if (!bench::expect_same(uint32_t(v) == hist[size_t(L)],
                              std::string(h.name) + ": length " + std::to_string(L) + ": " +
                                  std::to_string(hist[size_t(L)]) + " against " + std::to_string(v)))
        break;
    }
    if (na) numaDestroy(&na);
    bench::report(h.name, t);
  }
  pixDestroy(&pix);
  fills();
  return bench::exit_code();
}
