// fuzz_collect: small arbitrary pages, resolutions and region boxes
// through the span source and object collection.
//
// Input: 12 header bytes (x dpi / 4, y dpi / 4, width / 2, rows / 2,
// region top, bottom, left, right / 2 each, pool size, 3 spare) then the
// page's rows (width / 8 bytes a row, repeated to fill the page). Every call
// stays inside the page (the sanitizers watch), the page ends within a
// bounded number of calls, and once everything is released the span pool
// is full again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "api/page.h"
#include "core/host.h"
#include "core/mem.h"
#include "core/recparams.h"
#include "core/values.h"
#include "page/region.h"
#include "recog/collect.h"
#include "recog/fragment.h"
#include "recog/rulestroke.h"
#include "recog/segment.h"
#include "recog/span.h"

namespace {

#define check(ok)                                           \
  do {                                                      \
    if (!(ok)) {                                            \
      std::fprintf(stderr, "check at line %d\n", __LINE__); \
      __builtin_trap();                                     \
    }                                                       \
  } while (0)

bool engine_ready() {
  static const bool ready = [] {
    if (mem_init(1 << 30, 51200) != 0 || eng_status_init() != 0) return false;
    eng_opt_reset(eng_startup_options);
    if (region_init() != 0) return false;
    return rec_fragment_pools_init() == 0 && rec_segment_pool_init() == 0;
  }();
  return ready;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 13 || !engine_ready()) return 0;
  const int x = data[0] * 4, y = data[1] * 4;
  const int width = 8 + (data[2] % 64) * 8, rows = 1 + data[3] % 128;
  TAGOBJ count{3, 200 + data[8] * 40, 0, nullptr};
  eng_opt_set(&count, eng_startup_options);
  if (!span_pool_reset()) return 0;
  rec_set_resolution(uint16_t(x), uint16_t(y));
  recog_resolution.x_dpi = uint16_t(x);
  recog_resolution.y_dpi = uint16_t(y);
  recog_page_params.min_char_size = 5;
  recog_page_params.max_char_size = 72;
  eng_page_info.x_dpi = x;
  eng_page_info.y_dpi = y;
  eng_page_image.width = width;

  const int16_t top = int16_t(data[4] * 2 - 40), bottom = int16_t(data[5] * 2);
  const int16_t left = int16_t(data[6] * 2 - 40), right = int16_t(data[7] * 2);
  KDL_POINT v[4] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
  KDL_POLYGON poly{4, {top, bottom, left, right}, v};
  TAGOBJ kind{1, REG_KIND_TEXT, 0, nullptr};
  const int region = region_create(REG_NEW, 1, &kind, right > left && bottom > top ? &poly : nullptr);

  const int bpr = width / 8;
  std::vector<uint8_t> page(size_t(bpr) * size_t(rows));
  for (size_t i = 0; i < page.size(); ++i) page[i] = data[12 + i % (size - 12)];
  KDL_PAGE_IMAGE block{};
  block.data = block.row = page.data();
  block.end = page.data() + page.size();
  block.rows = rows;
  block.bpr = bpr;
  block.width = width;
  block.depth = SPAN_KIND_ROWS;
  rec_piece_page_setup();
  rec_collect_page_reset();
  if (span_source_start(&block) == 0) {
    if (region > 0) span_region = uint16_t(region);
    int code = 0, calls = 0;
    for (; calls < 5000; ++calls) {
      code = rec_collect_objects();
      if (code == SPAN_PAGE_DONE || code == SPAN_BLOCK_DONE || code == -5 || code == SPAN_LIST_END ||
          code == -3)
        break;
    }
    check(calls < 5000);
  }
  span_source_release();
  rec_segment_buckets_free();
  rec_segment_chains_clear();
  rec_collect_page_reset();
  rec_fragment_builder_release(&rec_page_fragments);
  rec_piece_lists_free();
  rec_piece_aux_free();
  check(span_pool.free_count == span_pool.count);
  eng_status_set(STATUS_STATE, -int32_t(STATE_RECOG_STOP));
  if (region > 0) region_remove(region);
  rec_page_builder = nullptr;
  return 0;
}
