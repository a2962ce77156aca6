// Component boxes and run histograms: ours against the reference library
// on a 300-dpi A4 page (2480 x 3508, 1 bit), one line per operation, on a
// rendered text page whose words both share. The seed and hole fills are
// bench_scale's.
#include <leptonica/allheaders.h>
#include <pixmill/shrpixr.h>

#include <core/frame.h>
#include <core/mem.h>
#include <core/values.h>
#include <pixmill/shrscal.h>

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
  return bench::exit_code();
}
