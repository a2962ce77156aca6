// fuzz_band: page rows through prep_clean_bands and prep_run_band_passes.
//
// Input: an 8-byte header, then page bytes (repeated to fill the page).
//   0      x resolution class (index into a table of dpi values, some refused)
//   1      y resolution class
//   2      bytes per row / 4 - 1 (low 4 bits: 4..64 bytes); top 4 bits
//          its scale
//   3..4   page rows - 1 (little-endian, low 10 bits: up to 1024); top 4
//          bits of byte 4 their scale
//   5      flags: bit 0 cleanup, bit 1 run-histogram option, bit 2 larger
//          elements, bit 3 split detection only
//   6, 7   first and second piece cut, in 1/256 of the page (0: none)
// The page buffer holds exactly the rows and their two 32-row reserves, so
// any read or write past it shows under the address sanitizer. The scales
// (fuzz_side.h) make most pages small; scale 15 takes the sizes whole.
#include <cstdint>
#include <cstring>
#include <vector>

#include "api/page.h"
#include "core/host.h"
#include "core/mem.h"
#include "core/morph.h"
#include "core/runs.h"
#include "core/selem.h"
#include "core/values.h"
#include "fuzz_side.h"
#include "page/band.h"
#include "page/prep.h"
#include "page/zonemap.h"

namespace {

constexpr int kDpi[] = {72, 100, 150, 196, 204, 300, 400, 600, 69, 901, 240, 475};

bool start() {
  if (mem_init(1 << 30, 51200) != 0) return false;
  mem_tempip_create();
  if (eng_status_init() != 0 || frame_morph_select() != 0) return false;
  bitrow_init();
  selem_init();
  if (selem_build_all() != 0) return false;
  selem_compile_registered();
  frame_runs_init();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = start();
  if (!started || size < 8) return 0;
  const int x_dpi = kDpi[data[0] % (sizeof kDpi / sizeof kDpi[0])];
  const int y_dpi = kDpi[data[1] % (sizeof kDpi / sizeof kDpi[0])];
  const int bpr = 4 * (1 + fuzz::side(data[2] & 15, data[2] >> 4, 16));
  const int height = 1 + fuzz::side((data[3] | data[4] << 8) & 1023, data[4] >> 4, 1024);
  const uint8_t flags = data[5];
  int cuts[3] = {height * data[6] / 256, height * data[7] / 256, height};
  data += 8;
  size -= 8;

  std::vector<uint8_t> buf(size_t(bpr) * (height + 64), 0);
  if (size > 0)
    for (size_t i = 0; i < size_t(bpr) * height; ++i) buf[size_t(32) * bpr + i] = data[i % size];

  eng_page_info.x_dpi = x_dpi;
  eng_page_info.y_dpi = y_dpi;
  eng_page_info.height = height;
  prep_large_elements = (flags & 4) ? 1 : 0;
  prep_clean_setup();
  prep_bands_reset();
  zone_maps_create();
  prep_morph_reset();
  uint32_t prep_flags = PREP_ZONE | ((flags & 2) ? PREP_RUNHIST_OPT : 0) |
                        ((flags & 4) ? PREP_LARGE_ELEMENTS : 0);
  const uint32_t extra = (flags & 8) ? PREP_BAND_SPLIT_ONLY : 0;
  int last = 0;
  for (int cut : cuts) {
    if (cut <= last && cut != height) continue;
    if (cut < last) cut = last;
    last = cut;
    KDL_PAGE_IMAGE d{};
    d.data = buf.data();
    d.bpr = bpr;
    d.width = bpr * 8;
    d.more = cut < height ? 1 : 0;
    d.rows = cut + 32 + (d.more ? 0 : 32);
    if (flags & 1) prep_clean_bands(&d);
    prep_run_band_passes(&d, prep_flags, extra);
  }
  prep_band_frames_free();
  return 0;
}
