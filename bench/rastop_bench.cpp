// Raster operation and pixel count: ours against the reference library on
// the same 300-dpi A4 page (2480 x 3508, 1 bit), one line per operation.
#include <leptonica/allheaders.h>
#include <pixmill/pixmill.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kWidth = 2480, kHeight = 3508;

// A page of text-like ink: lines of letter-sized blobs, about 8% black.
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
    best = std::min(best, double(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()));
  }
  return best;
}

void report(const char* name, double ours, double ref) {
  std::printf("%s ours=%.0f ref=%.0f ratio=%.3f\n", name, ours, ref, ours / ref);
}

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
  draw_page(src, 1);
  draw_page(dst_ours, 2);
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
  for (const RopCase& c : cases) {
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
      std::fprintf(stderr, "%s: results differ\n", c.name);
      ++failures;
    }
    // Interleave the two so that neither gets a warmer machine.
    double o = 1e30, r = 1e30;
    for (int round = 0; round < 3; ++round) {
      o = std::min(o, best_ns(ours, reps));
      r = std::min(r, best_ns(ref, reps));
    }
    report(c.name, o, r);
  }

  l_int32* tab8 = makePixelSumTab8();
  int32_t n_ours = 0;
  l_int32 n_ref = 0;
  auto ours = [&] { i_cntbit(pixGetData(src), 0, 0, kWidth, kHeight, 1, bpr, &n_ours); };
  auto ref = [&] { pixCountPixels(src, &n_ref, tab8); };
  ours();
  ref();
  if (n_ours != n_ref) {
    std::fprintf(stderr, "count: %d against %d\n", int(n_ours), int(n_ref));
    ++failures;
  }
  double o = 1e30, r = 1e30;
  for (int round = 0; round < 3; ++round) {
    o = std::min(o, best_ns(ours, reps));
    r = std::min(r, best_ns(ref, reps));
  }
  report("count", o, r);
  LEPT_FREE(tab8);
  pixDestroy(&src);
  pixDestroy(&dst_ours);
  pixDestroy(&dst_ref);
  return failures ? 1 : 0;
}
