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
#include <page/zonemap.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_pix.h"
#include "bench_util.h"

namespace {

constexpr int kWidth = bench::kA4Width, kHeight = bench::kA4Height;
// Rows are padded to whole 32-bit words: (2480 + 31) / 32 = 78 words, so 312 bytes hold 2496
// pixels and the last 16 are padding.
constexpr int kBpr = (kWidth + 31) / 32 * 4;

// The page buffer with its 32-row reserves, rows in memory byte order.
struct PageBuffer {
  std::vector<uint8_t> buf = std::vector<uint8_t>(size_t(kBpr) * (kHeight + 64), 0);
  // Page row 0 starts 32 * 312 = 9984 bytes in. y may run from -32 to kHeight + 31, which reaches
  // both reserves.
  uint8_t* row(int y) { return buf.data() + size_t(y + 32) * kBpr; }
  void load(PIX* pix) {
    const int wpl = pixGetWpl(pix);
    for (int y = 0; y < kHeight; ++y) {
      const l_uint32* s = pixGetData(pix) + size_t(y) * wpl;
      uint8_t* d = row(y);
      // The image keeps its leftmost pixel in the top bit of each word, so taking the high byte
      // first gives left-to-right bytes on a host of either byte order.
      for (int i = 0; i < kBpr / 4; ++i) {
        d[4 * i] = uint8_t(s[i] >> 24);
        d[4 * i + 1] = uint8_t(s[i] >> 16);
        d[4 * i + 2] = uint8_t(s[i] >> 8);
        d[4 * i + 3] = uint8_t(s[i]);
      }
    }
  }
  // Covers the reserves too: data points at row -32 and rows counts all 3572. It borrows buf,
  // which must outlive it.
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

// Pixels of a level frame that differ from the reference's reduction.
long level_differences(const KDL_FRAME* f, PIX* ref) {
  long n = 0;
  // Only the area both images share is compared, so extra rows or columns on either side are not
  // counted.
  const int w = std::min<int>(f->width, pixGetWidth(ref));
  const int h = std::min<int>(f->height, pixGetHeight(ref));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      l_uint32 v = 0;
      pixGetPixel(ref, x, y, &v);
      n += (frame_pixel(f, x, y) != int(v));
    }
  return n;
}

}  // namespace

int main() {
  host_script_install(nullptr);
  // Exit code 2 means setup failed; a result mismatch gives 1 through exit_code().
  if (mem_init(1 << 30, 51200) != 0) return 2;
  mem_tempip_create();
  if (eng_status_init() != 0 || frame_morph_select() != 0) return 2;
  bitrow_init();
  selem_init();
  if (selem_build_all() != 0) return 2;
  selem_compile_registered();
  frame_runs_init();

  PIX* page = pixCreate(kWidth, kHeight, 1);
  bench::draw_blob_page(page, 1);
  PageBuffer pb;
  pb.load(page);
  // The cleanup leaves its result in pb, so this copy restores the input before each timed run.
  const std::vector<uint8_t> original = pb.buf;
  eng_page_info.x_dpi = eng_page_info.y_dpi = 300;
  eng_page_info.height = kHeight;
  prep_clean_setup();
  prep_bands_reset();
  zone_maps_create();
  prep_morph_reset();
  const int rounds = 5, reps = 5;

  // Cleanup.
  {
    SEL* s1 = sel_of(prep_clean_selems[0]);
    SEL* s2 = sel_of(prep_clean_selems[1]);
    SEL* s3 = sel_of(prep_clean_selems[2]);
    PIX* a = pixCreate(kWidth, kHeight, 1);
    PIX* b = pixCreate(kWidth, kHeight, 1);
    bool cleanup_failed = false;
    auto ours = [&] {
      KDL_PAGE_IMAGE d = pb.descriptor();
      if (prep_clean_bands(&d) != 0) cleanup_failed = true;
    };
    // The final result lands in a, which the pixel check below reads; b holds only the middle
    // step.
    auto ref = [&] {
      pixDilate(a, page, s1);
      pixErode(b, a, s2);
      pixDilate(a, b, s3);
    };
    const bench::Timing t =
        bench::best_pair([&] { pb.buf = original; }, ours, [] {}, ref, rounds * reps);
    bench::expect_same(!cleanup_failed, "clean_page_300dpi: cleanup failed");
    // The cleaned page against the reference's: every pixel.
    long diff = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        l_uint32 v = 0;
        pixGetPixel(a, x, y, &v);
        // The leftmost pixel is the top bit of its byte: x = 10 reads byte 1, shifted right by 5.
        diff += int((pb.row(y)[x / 8] >> (7 - x % 8)) & 1) != int(v);
      }
    bench::expect_same(diff == 0, "clean_page_300dpi: " + std::to_string(diff) + " pixels differ");
    bench::report("clean_page_300dpi", t);
    // The reductions must start from the uncleaned page, as the reference reduces page itself.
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
    // Rounds 3508 up to 3520 rows; the 12 extra come from the clear reserve below the page.
    whole.rows = uint16_t((kHeight + 31) / 32 * 32);
    if (prep_level_frames_make(&whole) != 0) return 2;
    bool reduction_failed = false;
    auto ours = [&] {
      // Each run works on a copy of the band and puts the row pointers back to the frame tops, so
      // it writes the same rows again.
      PREP_BAND band = whole;
      prep_level_rows[0] = band.next_l3 = prep_light_l3->top;
      prep_level_rows[1] = band.next_l2 = prep_page_l2->top;
      prep_level_rows[2] = band.next_l1 = prep_page_l1->top;
      prep_filter_first = 0;
      prep_filter_on = 0;
      if (prep_band_loop(&band, reduce_band_levels, 0, 0) != 0) reduction_failed = true;
    };
    PIX *l1 = nullptr, *light = nullptr, *dense = nullptr;
    auto ref = [&] {
      pixDestroy(&l1);
      pixDestroy(&light);
      pixDestroy(&dense);
      // Each nonzero threshold halves the image, keeping a pixel when at least that many of its 2
      // x 2 block are black. 1, 1 gives 620 x 877; both level-3 images start from that and come to
      // 155 x 219.
      l1 = pixReduceRankBinaryCascade(page, 1, 1, 0, 0);
      light = pixReduceRankBinaryCascade(l1, 2, 3, 0, 0);
      dense = pixReduceRankBinaryCascade(l1, 4, 4, 0, 0);
    };
    const bench::Timing t = bench::interleaved(ours, ref, reps, reps, rounds);
    bench::expect_same(!reduction_failed, "reduce_levels_300dpi: reduction failed");
    // Built only after the timing, because each reference run replaces the three images.
    const struct {
      const char* name;
      const KDL_FRAME* ours;
      PIX* ref;
    } levels[] = {{"level 1", prep_page_l1, l1}, {"light level 3", prep_light_l3, light},
                  {"dense level 3", prep_dense_l3, dense}};
    for (const auto& l : levels)
      if (long d = level_differences(l.ours, l.ref))
        bench::expect_same(false, std::string("reduce_levels_300dpi: ") + l.name + ": " +
                                      std::to_string(d) + " pixels differ");
    bench::report("reduce_levels_300dpi", t);
    pixDestroy(&l1);
    pixDestroy(&light);
    pixDestroy(&dense);
    // The frames are freed only now, since the comparison above reads them.
    prep_level_frames_free();
    frame_lut_free();
  }
  pixDestroy(&page);
  selem_free_all();
  mem_tempip_destroy();
  mem_destroy_all();
  return bench::exit_code();
}
