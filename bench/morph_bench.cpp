// Erosion, dilation and hit-or-miss on the same 300-dpi A4 page (2480 x
// 3508, 1 bit): our generated column routines, and the interpreter of the
// same piece list, against the reference library. One line per operation;
// the interpreter's lines carry the suffix _interp.
#include <core/mem.h>
#include <leptonica/allheaders.h>
#include <pixmill/pixmill.h>
#include <pixmill/shrip.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_pix.h"

namespace {

constexpr int kWidth = bench::kA4Width, kHeight = bench::kA4Height;

struct Element {
  int w, h, cx, cy;
  std::vector<uint8_t> cells;
};

Element brick(int w, int h) {
  return {w, h, (w - 1) / 2, (h - 1) / 2, std::vector<uint8_t>(size_t(w * h), 1)};
}

// Generates the element's routine natively and for the interpreter, checks
// our result against the reference's away from the edge, times both and
// prints the two lines. Returns 0, 1 when the results differ, 3 when a
// routine cannot be had.
template <class Ref>
int measure_element(const std::string& name, bool dilate, Element& e, Ref&& ref,
                    bench::Framed& src, bench::Framed& dst, PIX* ref_out, int reps) {
  PM_ROUTINE* native = nullptr;
  PM_ROUTINE* interp = nullptr;
  int32_t step = 0, size = 0;
  auto gen = dilate ? pcgendil : pcgenero;
  pcgen_set_mode(PCGEN_MODE_NATIVE);
  if (gen(e.w, e.h, e.cx, e.cy, e.cells.data(), &step, &native, &size) != 0) return 3;
  pcgen_set_mode(PCGEN_MODE_INTERPRET);
  if (gen(e.w, e.h, e.cx, e.cy, e.cells.data(), &step, &interp, &size) != 0) return 3;
  pcgen_set_mode(PCGEN_MODE_NATIVE);
  auto run = [&](PM_ROUTINE* r) {
    (dilate ? i_dilate : i_erode)(dst.base(), src.base(), r, src.width, src.height, src.bpr,
                                  dst.bpr, step, e.w, e.h, e.cx, e.cy, e.cells.data());
  };
  run(native);
  ref();
  int failed = 0;
  if (long d = bench::differences(dst, ref_out, 32)) {
    std::fprintf(stderr, "%s: %ld pixels differ\n", name.c_str(), d);
    failed = 1;
  }
  const bench::Timing t = bench::interleaved([&] { run(native); }, ref, reps, reps, 6);
  const double in = bench::best_ns([&] { run(interp); }, 2);
  bench::report(name, t.ours, t.ref);
  bench::report(name + "_interp", in, t.ref);
  pcgen_free(&native);
  pcgen_free(&interp);
  return failed;
}

}  // namespace

int main() {
  if (mem_init(-1, -1) != 0) return 2;
  PIX* page = pixCreate(kWidth, kHeight, 1);
  bench::draw_blob_page(page, 1);
  bench::Framed src(kWidth, kHeight), dst(kWidth, kHeight);
  src.load(page);
  PIX* ref_out = pixCreate(kWidth, kHeight, 1);
  int failures = 0;
  const int reps = 10;

  struct Brick {
    int w, h;
  } bricks[] = {{3, 3}, {7, 1}, {1, 7}, {11, 11}};
  for (bool dilate : {false, true})
    for (Brick b : bricks) {
      Element e = brick(b.w, b.h);
      std::string name = std::string(dilate ? "dilate" : "erode") + "_brick" +
                         std::to_string(b.w) + "x" + std::to_string(b.h);
      auto ref = [&] {
        if (dilate) pixDilateBrickDwa(ref_out, page, b.w, b.h);
        else pixErodeBrickDwa(ref_out, page, b.w, b.h);
      };
      const int rc = measure_element(name, dilate, e, ref, src, dst, ref_out, reps);
      if (rc == 3) return 3;
      failures += rc;
    }

  // Hit-or-miss: a straight-edge template and a ring of miss cells.
  struct Hmt {
    const char* name;
    Element e;
    const char* sel;  // reference form: x hit, o miss, space ignore; capital = origin
  } hmts[] = {
      {"hmt_edge_top", {3, 3, 1, 1, {1, 1, 1, 0, 0, 0, 0, 2, 0}}, "xxx" " C " " o "},
      {"hmt_ring6x4",
       {6, 4, 2, 1, {2, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2}},
       "oooooo" "o C  o" "o    o" "oooooo"},
  };
  for (Hmt& h : hmts) {
    SEL* sel = selCreateFromString(h.sel, h.e.h, h.e.w, h.name);
    if (!sel) return 4;
    auto ref = [&] { pixHMT(ref_out, page, sel); };
    const int rc = measure_element(h.name, false, h.e, ref, src, dst, ref_out, reps);
    if (rc == 3) return 3;
    failures += rc;
    selDestroy(&sel);
  }

  pixDestroy(&page);
  pixDestroy(&ref_out);
  return failures ? 1 : 0;
}
