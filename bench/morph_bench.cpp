// Erosion, dilation and hit-or-miss on the same 300-dpi A4 page (2480 x
// 3508, 1 bit): our generated column routines, and the interpreter of the
// same piece list, against the reference library. One line per operation
// on the best processor path, one per path (suffix _scalar, _sse2, _avx2),
// the interpreter's (suffix _interp) and the interpreter against the best
// native routine (suffix _interp_vs_native, its ref the native time).
#include <core/mem.h>
#include <leptonica/allheaders.h>
#include <pixmill/pixmill.h>
#include <pixmill/shrip.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_paths.h"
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

// Generates the element's routine natively (on the best path and on each
// path) and for the interpreter, checks each result against the
// reference's away from the edge, times them and prints the lines: the
// best path under the plain name, each path with its suffix, the
// interpreter with _interp, and the interpreter against the best native
// path (`ref` there is the native time). Returns 0, 1 when results
// differ, 3 when a routine cannot be had.
template <class Ref>
int measure_element(const std::string& name, bool dilate, Element& e, Ref&& ref,
                    bench::Framed& src, bench::Framed& dst, PIX* ref_out, int reps) {
  auto gen = dilate ? pcgendil : pcgenero;
  int32_t step = 0, size = 0;
  auto run = [&](PM_ROUTINE* r) {
    (dilate ? i_dilate : i_erode)(dst.base(), src.base(), r, src.width, src.height, src.bpr,
                                  dst.bpr, step, e.w, e.h, e.cx, e.cy, e.cells.data());
  };
  ref();
  int failed = 0;
  auto check = [&](const std::string& what) {
    if (long d = bench::differences(dst, ref_out, 32)) {
      std::fprintf(stderr, "%s: %ld pixels differ\n", what.c_str(), d);
      failed = 1;
    }
  };
  // One routine generated on the current path in `mode`, checked, timed
  // against the reference and printed; it is kept for the comparison of
  // the interpreter with the native routine. Null when none can be had.
  auto measure = [&](const std::string& what, int mode) -> PM_ROUTINE* {
    PM_ROUTINE* r = nullptr;
    pcgen_set_mode(mode);
    const int rc = gen(e.w, e.h, e.cx, e.cy, e.cells.data(), &step, &r, &size);
    pcgen_set_mode(PCGEN_MODE_NATIVE);
    if (rc != 0) return nullptr;
    run(r);
    check(what);
    const bench::Timing t = bench::interleaved([&] { run(r); }, ref, reps, reps, 6);
    bench::report(what, t.ours, t.ref);
    return r;
  };
  PM_ROUTINE* native = measure(name, PCGEN_MODE_NATIVE);
  if (!native) return 3;
  bench::for_each_path([&](const std::string& path) {
    PM_ROUTINE* r = measure(name + path, PCGEN_MODE_NATIVE);
    if (!r) failed = 3;
    pcgen_free(&r);
  });
  PM_ROUTINE* interp = measure(name + "_interp", PCGEN_MODE_INTERPRET);
  if (!interp) {
    pcgen_free(&native);
    return 3;
  }
  // The two alternating, so that neither gets a quieter machine.
  const bench::Timing vs =
      bench::interleaved([&] { run(interp); }, [&] { run(native); }, reps, reps, 6);
  bench::report(name + "_interp_vs_native", vs.ours, vs.ref);
  pcgen_free(&interp);
  pcgen_free(&native);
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
