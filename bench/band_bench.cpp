// The band passes' page work on one 300-dpi A4 page (2480 x 3508, 1 bit):
// the banded cleanup (dilate, erode, dilate with the 300-dpi elements)
// against the reference library's dilation and erosion by the same
// elements, and the band workers' reductions to level 1 and the two level-3
// frames against its rank-reduction cascade. One line per operation.
#include <api/page.h>
#include <core/frame.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/morph.h>
#include <core/reduce.h>
#include <core/runs.h>
#include <core/selem.h>
#include <core/values.h>
#include <leptonica/allheaders.h>
#include <page/band.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kWidth = 2480, kHeight = 3508;
constexpr int kBpr = (kWidth + 31) / 32 * 4;

// Text-like ink: lines of letter-sized blobs with a few specks.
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

void report(const char* name, double ours, double ref) {
  std::printf("%s ours=%.0f ref=%.0f ratio=%.3f\n", name, ours, ref, ours / ref);
}

// The page buffer with its 32-row reserves, rows in memory byte order.
struct PageBuffer {
  std::vector<uint8_t> buf = std::vector<uint8_t>(size_t(kBpr) * (kHeight + 64), 0);
  uint8_t* row(int y) { return buf.data() + size_t(y + 32) * kBpr; }
  void load(PIX* pix) {
    const int wpl = pixGetWpl(pix);
    for (int y = 0; y < kHeight; ++y) {
      const l_uint32* s = pixGetData(pix) + size_t(y) * wpl;
      uint8_t* d = row(y);
      for (int i = 0; i < kBpr / 4; ++i) {
        d[4 * i] = uint8_t(s[i] >> 24);
        d[4 * i + 1] = uint8_t(s[i] >> 16);
        d[4 * i + 2] = uint8_t(s[i] >> 8);
        d[4 * i + 3] = uint8_t(s[i]);
      }
    }
  }
  KDL_PAGE_IMAGE descriptor() {
    KDL_PAGE_IMAGE d{};
    d.data = buf.data();
    d.bpr = kBpr;
    d.width = kWidth;
    d.rows = kHeight + 64;
    d.more = 0;
    return d;
  }
};

SEL* sel_of(const KDL_SELEM* e) {
  SEL* sel = selCreate(e->height, e->width, nullptr);
  for (int y = 0; y < e->height; ++y)
    for (int x = 0; x < e->width; ++x)
      if (e->cells[y][x] == 1) selSetElement(sel, y, x, SEL_HIT);
  selSetOrigin(sel, e->centre_y, e->centre_x);
  return sel;
}

// Pixels of the level-1 frame that differ from the reference's level 1.
long level1_differences(PIX* ref) {
  long n = 0;
  const int w = std::min<int>(prep_page_l1->width, pixGetWidth(ref));
  const int h = std::min<int>(prep_page_l1->height, pixGetHeight(ref));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      l_uint32 v = 0;
      pixGetPixel(ref, x, y, &v);
      n += (frame_pixel(prep_page_l1, x, y) != int(v));
    }
  return n;
}

}  // namespace

int main() {
  host_script_install(nullptr);
  if (mem_init(1 << 30, 51200) != 0) return 2;
  mem_tempip_create();
  if (eng_status_init() != 0 || frame_morph_select() != 0) return 2;
  bitrow_init();
  selem_init();
  if (selem_build_all() != 0) return 2;
  selem_compile_registered();
  frame_runs_init();

  PIX* page = pixCreate(kWidth, kHeight, 1);
  draw_page(page, 1);
  PageBuffer pb;
  pb.load(page);
  const std::vector<uint8_t> original = pb.buf;
  eng_page_info.x_dpi = eng_page_info.y_dpi = 300;
  eng_page_info.height = kHeight;
  prep_clean_setup();
  prep_bands_reset();
  prep_morph_reset();
  const int rounds = 5, reps = 5;

  // Cleanup.
  {
    SEL* s1 = sel_of(prep_clean_selems[0]);
    SEL* s2 = sel_of(prep_clean_selems[1]);
    SEL* s3 = sel_of(prep_clean_selems[2]);
    PIX* a = pixCreate(kWidth, kHeight, 1);
    PIX* b = pixCreate(kWidth, kHeight, 1);
    auto ours = [&] {
      KDL_PAGE_IMAGE d = pb.descriptor();
      if (prep_clean_bands(&d) != 0) std::fprintf(stderr, "cleanup failed\n");
    };
    auto ref = [&] {
      pixDilate(a, page, s1);
      pixErode(b, a, s2);
      pixDilate(a, b, s3);
    };
    double o = 1e30, r = 1e30;
    for (int round = 0; round < rounds; ++round) {
      for (int i = 0; i < reps; ++i) {
        pb.buf = original;
        o = std::min(o, best_ns(ours, 1));
      }
      r = std::min(r, best_ns(ref, reps));
    }
    report("clean_page_300dpi", o, r);
    pb.buf = original;
    pixDestroy(&a);
    pixDestroy(&b);
    selDestroy(&s1);
    selDestroy(&s2);
    selDestroy(&s3);
  }

  // Reductions: level 1 (4x, thresholds 1, 1), light (2, 3) and dense
  // (4, 4) level 3, band by band as the driver runs them, filter off.
  {
    if (frame_lut_build() != 0) return 2;
    PREP_BAND whole{};
    whole.data = pb.row(0);
    whole.bytes_per_row = uint16_t(kBpr);
    whole.rows = uint16_t((kHeight + 31) / 32 * 32);
    if (prep_level_frames_make(&whole) != 0) return 2;
    auto ours = [&] {
      PREP_BAND band = whole;
      prep_level_rows[0] = band.next_l3 = prep_light_l3->top;
      prep_level_rows[1] = band.next_l2 = prep_page_l2->top;
      prep_level_rows[2] = band.next_l1 = prep_page_l1->top;
      prep_filter_first = 0;
      prep_filter_on = 0;
      if (prep_band_loop(&band, reduce_band_levels, 0, 0) != 0)
        std::fprintf(stderr, "reduction failed\n");
    };
    PIX* l1 = nullptr;
    auto ref = [&] {
      pixDestroy(&l1);
      l1 = pixReduceRankBinaryCascade(page, 1, 1, 0, 0);
      PIX* light = pixReduceRankBinaryCascade(l1, 2, 3, 0, 0);
      PIX* dense = pixReduceRankBinaryCascade(l1, 4, 4, 0, 0);
      pixDestroy(&light);
      pixDestroy(&dense);
    };
    double o = 1e30, r = 1e30;
    for (int round = 0; round < rounds; ++round) {
      o = std::min(o, best_ns(ours, reps));
      r = std::min(r, best_ns(ref, reps));
    }
    if (long d = level1_differences(l1)) std::fprintf(stderr, "level 1: %ld pixels differ\n", d);
    report("reduce_levels_300dpi", o, r);
    pixDestroy(&l1);
    prep_level_frames_free();
    frame_lut_free();
  }
  pixDestroy(&page);
  selem_free_all();
  mem_tempip_destroy();
  mem_destroy_all();
  return 0;
}
