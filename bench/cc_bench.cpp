// Component boxes and run histograms: ours against the reference library
// on the same rendered 300-dpi A4 text page (2480 x 3508, 1 bit), one line
// per operation. The page's words are shared: both read the same rows.
#include <leptonica/allheaders.h>
#include <pixmill/shrpixr.h>

#include <core/mem.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "ccpage.h"

namespace {

constexpr int kWidth = 2480, kHeight = 3508;
constexpr int kMaxRun = 30;  // histogram lengths 1 .. kMaxRun

template <class F>
double best_ns(F&& f, int reps) {
  double best = 1e30;
  for (int r = 0; r < reps; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best,
                    double(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()));
  }
  return best;
}

void report(const char* name, double ours, double ref) {
  std::printf("%s ours=%.0f ref=%.0f ratio=%.3f\n", name, ours, ref, ours / ref);
}

struct CcBox {
  int x, y, w, h;
};

int keep_box(void* user, int col, int row, int w, int h, int32_t, int32_t, int, int) {
  static_cast<std::vector<CcBox>*>(user)->push_back({col, row, w, h});
  return 0;
}

}  // namespace

int main() {
  if (mem_init(-1, -1) != 0) return 1;
  PIX* pix = pixCreate(kWidth, kHeight, 1);
  l_uint32* data = pixGetData(pix);
  const int wpl = pixGetWpl(pix);
  ccpage::draw(kWidth, kHeight, 1,
               [&](int x, int y) { data[size_t(y) * wpl + size_t(x / 32)] |= 0x80000000u >> (x % 32); });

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
  double o = 1e30, r = 1e30;
  for (int round = 0; round < 2; ++round) {  // interleaved rounds, best of all
    o = std::min(o, best_ns(run_ours, 5));
    r = std::min(r, best_ns(run_ref, 5));
  }
  if (ours.size() != ref_count)
    std::fprintf(stderr, "component counts differ: %zu against %zu\n", ours.size(), ref_count);
  report("cc_boxes_8", o, r);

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
    double o = 1e30, r = 1e30;
    for (int round = 0; round < 2; ++round) {
      o = std::min(o, best_ns(ours_h, 5));
      r = std::min(r, best_ns(ref_h, 3));
    }
    // The reference counts runs of length 1 .. kMaxRun in its entries 1 ..
    for (int L = 1; na && L <= kMaxRun && L < numaGetCount(na); ++L) {
      l_int32 v = 0;
      numaGetIValue(na, L, &v);
      if (uint32_t(v) != hist[size_t(L)]) {
        std::fprintf(stderr, "%s: length %d: %u against %d\n", h.name, L, hist[size_t(L)], v);
        break;
      }
    }
    if (na) numaDestroy(&na);
    report(h.name, o, r);
  }
  pixDestroy(&pix);
  return 0;
}
