// Zoning of the demo's 300-dpi sample page (A4, two columns, heading,
// ruled table, halftone picture): the preparation steps with PREP_ZONE
// (band passes, masks and zoning into regions) against the reference
// library's page segmentation (halftone, text-line and text-block masks)
// followed by the boxes of its text-block components. Both must find text
// blocks and the picture before the clocks start.
#include <api/page.h>
#include <core/frame.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/values.h>
#include <leptonica/allheaders.h>
#include <output/region_out.h>
#include <page/band.h>
#include <page/prep.h>
#include <page/region.h>
#include <page/zone.h>
#include <page/zonemap.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_util.h"
#include "sample.h"

namespace {

struct Page {
  int width = 0, height = 0, bpr = 0;
  std::vector<uint8_t> original;  // 32 + rows + 32 rows
  std::vector<uint8_t> buf;
  uint8_t* row(int y) { return buf.data() + size_t(y + 32) * bpr; }
};

// Our page run: the page record, a new page and the steps with PREP_ZONE.
int run_ours(Page& p) {
  p.buf = p.original;
  eng_page_image = KDL_PAGE_IMAGE{};
  eng_page_image.data = p.row(0);
  eng_page_image.end = eng_page_image.row = p.row(p.height);
  eng_page_image.bpr = p.bpr;
  eng_page_image.width = p.width;
  eng_page_image.rows = p.height;
  eng_page_image.depth = 1;
  eng_page_info.x_dpi = eng_page_info.y_dpi = 300;
  eng_page_info.height = p.height;
  region_remove_list(REG_EVERY, 0);
  if (eng_new_page_reset() != 0) return -1;
  eng_page_prepass = 0;
  KDL_PAGE_IMAGE wide = eng_page_image;
  wide.data = p.buf.data();
  wide.rows = p.height + 64;
  wide.more = 0;
  return prep_run_steps(&wide, PREP_ZONE);
}

}  // namespace

int main() {
  host_script_install(nullptr);
  if (mem_init(1 << 30, 51200) != 0) return 2;
  mem_tempip_create();
  out_region_install();
  if (eng_status_init() != 0 || eng_values_reset() != 0 || eng_init_chain() != 0) return 2;
  eng_status_set(STATUS_STATE, STATE_STARTED | STATE_SESSION);
  if (region_init() != 0) return 2;

  DEMO_PBM img{};
  if (demo_sample_page(300, 0.0, 1, &img) != DEMO_PBM_OK) return 2;
  Page p;
  p.width = img.width;
  p.height = img.height;
  p.bpr = (img.width + 31) / 32 * 4;
  p.original.assign(size_t(p.bpr) * (p.height + 64), 0);
  PIX* pix = pixCreate(img.width, img.height, 1);
  l_uint32* words = pixGetData(pix);
  const int wpl = pixGetWpl(pix);
  for (int y = 0; y < img.height; y++) {
    const uint8_t* s = img.rows + size_t(y) * img.stride;
    std::memcpy(p.original.data() + size_t(y + 32) * p.bpr, s, size_t(img.stride));
    for (int i = 0; i < img.stride; i++) {
      l_uint32& w = words[size_t(y) * wpl + i / 4];
      w |= l_uint32(s[i]) << (24 - 8 * (i % 4));
    }
  }
  demo_pbm_free(&img);

  // Results before timing.
  if (run_ours(p) != 0) {
    std::fprintf(stderr, "zoning failed\n");
    return 1;
  }
  const int text = D_RegionCount(REG_KIND_TEXT), graphics = D_RegionCount(REG_KIND_GRAPHICS);
  BOXA* blocks = nullptr;
  auto ref = [&] {
    PIX *halftone = nullptr, *lines = nullptr, *textblocks = nullptr;
    pixGetRegionsBinary(pix, &halftone, &lines, &textblocks, nullptr);
    boxaDestroy(&blocks);
    blocks = pixConnCompBB(textblocks, 4);
    pixDestroy(&halftone);
    pixDestroy(&lines);
    pixDestroy(&textblocks);
  };
  ref();
  const int ref_blocks = blocks ? boxaGetCount(blocks) : 0;
  std::fprintf(stderr, "ours: %d text zones, %d picture zones; reference: %d text blocks\n", text,
               graphics, ref_blocks);
  if (text < 2 || graphics < 1 || ref_blocks < 2) {
    std::fprintf(stderr, "zoning_a4_300dpi: results do not match the page\n");
    return 1;
  }

  const bench::Timing t = bench::interleaved([&] { run_ours(p); }, ref, 1, 1, 5);
  bench::report("zoning_a4_300dpi", t);
  boxaDestroy(&blocks);
  pixDestroy(&pix);
  region_remove_list(REG_EVERY, 0);
  prep_band_frames_free();
  eng_shutdown_chain();
  return 0;
}
