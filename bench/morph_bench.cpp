// Erosion, dilation and hit-or-miss on the same 300-dpi A4 page (2480 x
// 3508, 1 bit): our generated column routines, and the interpreter of the
// same piece list, against the reference library. One line per operation;
// the interpreter's lines carry the suffix _interp.
#include <core/mem.h>
#include <leptonica/allheaders.h>
#include <pixmill/pixmill.h>
#include <pixmill/shrip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 2480, kHeight = 3508;

// A page of text-like ink: lines of letter-sized blobs.
void draw_page(PIX* pix, unsigned seed) {
  std::mt19937 rng(seed);
  l_uint32* data = pixGetData(pix);
  const int wpl = pixGetWpl(pix);
  for (int line = 150; line + 40 < kHeight - 150; line += 50) {
    for (int x = 200; x < kWidth - 200;) {
      const int w = 10 + int(rng() % 20), h = 20 + int(rng() % 15);
      for (int y = line + 35 - h; y < line + 35; ++y)
        for (int i = 0; i < w; ++i)
          if (rng() % 3) data[y * wpl + (x + i) / 32] |= 0x80000000u >> ((x + i) % 32);
      x += w + 4 + int(rng() % 6) + (rng() % 7 == 0 ? 20 : 0);
    }
  }
}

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

void report(const std::string& name, double ours, double ref) {
  std::printf("%s ours=%.0f ref=%.0f ratio=%.3f\n", name.c_str(), ours, ref, ours / ref);
}

// The page in the library's framed layout: 32 clear pixels on every side.
struct Framed {
  int width = kWidth + 64, height = kHeight + 64;
  int bpr = 4 * ((kWidth + 64 + 31) / 32);
  std::vector<uint32_t> words;
  Framed() : words(size_t(bpr / 4) * (kHeight + 64), 0) {}
  uint32_t* base() { return words.data(); }
  uint32_t* row(int y) { return words.data() + size_t(y + 32) * (bpr / 4) + 1; }
  void load(PIX* pix) {
    const int wpl = pixGetWpl(pix);
    for (int y = 0; y < kHeight; ++y)
      std::memcpy(row(y), pixGetData(pix) + size_t(y) * wpl, size_t(wpl) * 4);
  }
};

// Pixels that differ between our result and the reference's, away from the
// page edge (where the two libraries' edge conventions may differ).
long differences(Framed& ours, PIX* ref, int margin) {
  long n = 0;
  const int wpl = pixGetWpl(ref);
  for (int y = margin; y < kHeight - margin; ++y) {
    const uint32_t* a = ours.row(y);
    const l_uint32* b = pixGetData(ref) + size_t(y) * wpl;
    for (int x = margin; x < kWidth - margin; ++x)
      n += ((a[x / 32] ^ b[x / 32]) >> (31 - x % 32)) & 1;
  }
  return n;
}

struct Element {
  int w, h, cx, cy;
  std::vector<uint8_t> cells;
};

Element brick(int w, int h) {
  return {w, h, (w - 1) / 2, (h - 1) / 2, std::vector<uint8_t>(size_t(w * h), 1)};
}

}  // namespace

int main() {
  if (mem_init(-1, -1) != 0) return 2;
  PIX* page = pixCreate(kWidth, kHeight, 1);
  draw_page(page, 1);
  Framed src, dst;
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
      auto ref = [&] {
        if (dilate) pixDilateBrickDwa(ref_out, page, b.w, b.h);
        else pixErodeBrickDwa(ref_out, page, b.w, b.h);
      };
      run(native);
      ref();
      if (long d = differences(dst, ref_out, 32)) {
        std::fprintf(stderr, "%s: %ld pixels differ\n", name.c_str(), d);
        ++failures;
      }
      double o = 1e30, r = 1e30, in = 1e30;
      for (int round = 0; round < 6; ++round) {
        o = std::min(o, best_ns([&] { run(native); }, reps));
        r = std::min(r, best_ns(ref, reps));
      }
      in = best_ns([&] { run(interp); }, 2);
      report(name, o, r);
      report(name + "_interp", in, r);
      pcgen_free(&native);
      pcgen_free(&interp);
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
    Element& e = h.e;
    SEL* sel = selCreateFromString(h.sel, e.h, e.w, h.name);
    if (!sel) return 4;
    PM_ROUTINE* native = nullptr;
    PM_ROUTINE* interp = nullptr;
    int32_t step = 0, size = 0;
    pcgen_set_mode(PCGEN_MODE_NATIVE);
    if (pcgenero(e.w, e.h, e.cx, e.cy, e.cells.data(), &step, &native, &size) != 0) return 3;
    pcgen_set_mode(PCGEN_MODE_INTERPRET);
    if (pcgenero(e.w, e.h, e.cx, e.cy, e.cells.data(), &step, &interp, &size) != 0) return 3;
    pcgen_set_mode(PCGEN_MODE_NATIVE);
    auto run = [&](PM_ROUTINE* r) {
      i_erode(dst.base(), src.base(), r, src.width, src.height, src.bpr, dst.bpr, step, e.w,
              e.h, e.cx, e.cy, e.cells.data());
    };
    auto ref = [&] { pixHMT(ref_out, page, sel); };
    run(native);
    ref();
    if (long d = differences(dst, ref_out, 32)) {
      std::fprintf(stderr, "%s: %ld pixels differ\n", h.name, d);
      ++failures;
    }
    double o = 1e30, r = 1e30;
    for (int round = 0; round < 6; ++round) {
      o = std::min(o, best_ns([&] { run(native); }, reps));
      r = std::min(r, best_ns(ref, reps));
    }
    double in = best_ns([&] { run(interp); }, 2);
    report(h.name, o, r);
    report(std::string(h.name) + "_interp", in, r);
    pcgen_free(&native);
    pcgen_free(&interp);
    selDestroy(&sel);
  }

  pixDestroy(&page);
  pixDestroy(&ref_out);
  return failures ? 1 : 0;
}
