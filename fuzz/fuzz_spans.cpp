// fuzz_spans: arbitrary blocks through the span sources and the fragment
// builder, with tiny span pools.
//
// Input: 16 header bytes (kind, carry, width lo/hi, rows, bytes-per-row
// slack, x origin lo/hi, y origin lo/hi, blocks, connectivity, pool size,
// height limit, noise, low resolution); with carry bit 0 set, a text zone
// map follows (a count byte and shift, then 4 bytes a run: cell row, first
// and last column / 4, label); then the block's bytes: bitmap rows or run
// bytes, exactly as many as given (the block's end is their end).
// Every call must stay inside the bytes (the sanitizers watch); every
// fragment's chain must match its box and pixel count; once everything is
// freed the span pool must be full again.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <cstdio>
#include <vector>

#include "api/page.h"
#include "core/host.h"
#include "core/mem.h"
#include "core/values.h"
#include "page/zonemap.h"
#include "recog/fragment.h"
#include "recog/span.h"

namespace {

// Traps with the line of the failed check.
#define check(ok)                                    \
  do {                                               \
    if (!(ok)) {                                     \
      std::fprintf(stderr, "check at line %d\n", __LINE__); \
      __builtin_trap();                              \
    }                                                \
  } while (0)

bool engine_ready() {
  static const bool ready = [] {
    if (mem_init(1 << 30, 51200) != 0) return false;
    if (eng_status_init() != 0) return false;
    eng_opt_reset(eng_startup_options);
    return rec_fragment_pools_init() == 0;
  }();
  return ready;
}

void check_fragment(const KDL_FRAGMENT* f) {
  uint32_t pixels = 0, prev = 0, cur = f->first_span;
  int last_row = -1, last_col = -1;
  while (cur) {
    check(cur <= span_pool.count);
    const KDL_SPAN* s = span_at(cur);
    check(s->first <= s->last);
    check(s->row >= f->box.top && s->row <= f->box.bottom);
    check(s->first >= f->box.left && s->last <= f->box.right);
    check(s->row > last_row || (s->row == last_row && int(s->first) > last_col));
    last_row = s->row;
    last_col = s->last;
    pixels += uint32_t(s->last - s->first + 1);
    const uint32_t next = span_step(prev, cur);
    prev = cur;
    cur = next;
  }
  check(prev == f->last_span);
  check(pixels == f->pixels);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16 || !engine_ready()) return 0;
  const int kind = data[0] & 1;
  const bool carry = data[1] & 1;
  const int width = data[2] | ((data[3] & 0x3) << 8);  // 0 .. 1023
  const int rows = data[4];
  const int bpr = ((width + 31) / 32) * 4 + (data[5] % 3 == 2 ? 4 : 0) - (data[5] % 3 == 1 ? 4 : 0);
  const int x0 = data[6] | ((data[7] & 0x7F) << 8);
  const int y0 = data[8] | ((data[9] & 0x7F) << 8);
  const int blocks = 1 + data[10] % 3;
  const uint32_t conn = data[11] & 1;
  const int32_t pool = 2 + data[12] * 8;
  const int height = 1 + data[13];
  const int noise = data[14] % 6;
  eng_page_info.x_dpi = eng_page_info.y_dpi = data[15] & 1 ? 200 : 300;

  // The text zone map of the carry bit.
  size_t at = 16;
  std::vector<KDL_CELLRUN> runs;
  KDL_CELLMAP map{};
  if (carry && at + 2 <= size) {
    const size_t n = std::min<size_t>(data[at], (size - at - 2) / 4);
    const int shift = data[at + 1] % 6;
    at += 2;
    runs.resize(n);
    for (size_t i = 0; i < n; ++i, at += 4) {
      const uintptr_t prev = i ? reinterpret_cast<uintptr_t>(&runs[i - 1]) : 0;
      const uintptr_t next = i + 1 < n ? reinterpret_cast<uintptr_t>(&runs[i + 1]) : 0;
      runs[i] = {prev ^ next, data[at], uint16_t(data[at + 1] * 4), uint16_t(data[at + 2] * 4),
                 data[at + 3]};
    }
    map.runs_head = map.runs_current = n ? runs.data() : nullptr;
    map.run_count = uint32_t(n);
    map.y_shift = map.run_y_shift = uint16_t(shift);
  }
  zone_text_map = carry ? &map : nullptr;
  std::vector<uint8_t> bytes(data + at, data + size);
  TAGOBJ item{3, pool, 0, nullptr};
  eng_opt_set(&item, eng_startup_options);
  if (!span_pool_reset()) return 0;
  rec_fragment_set_max_height(height);

  KDL_FRAG_BUILDER b;
  rec_fragment_builder_init(&b, conn);
  rec_fragment_set_noise_limits(noise, noise, &b);
  uint8_t* base = bytes.empty() ? nullptr : bytes.data();
  const int per = blocks > 1 && rows > 0 ? (rows + blocks - 1) / blocks : rows;
  int done = 0, block_no = 0;
  bool page_over = false;
  while (!page_over && block_no < blocks) {
    const int from = block_no * per;
    const int to = block_no + 1 == blocks ? rows : std::min(rows, from + per);
    KDL_PAGE_IMAGE block{};
    block.data = base ? base + std::min<size_t>(bytes.size(), size_t(std::max(from, 0)) * size_t(std::max(bpr, 0))) : nullptr;
    block.end = base ? base + bytes.size() : nullptr;
    block.row = nullptr;
    block.rows = std::max(0, to - from);
    block.bpr = bpr;
    block.width = width;
    block.x_origin = x0;
    block.y_origin = y0 + from;
    block.more = block_no + 1 < blocks ? 1 : 0;
    block.depth = kind;
    block.carry = carry;
    block_no++;
    if (span_source_start(&block) != 0) continue;
    int shortages = 0;
    for (int guard = 0; guard < 1 << 20; ++guard) {
      KDL_FRAGMENT* f = nullptr;
      const int code = rec_fragment_next(&f, &b, span_source_next, &block);
      if (code == 0) {
        check_fragment(f);
        check(!(f->flags & 0x8000));
        rec_fragment_free(f);
        done++;
        continue;
      }
      if (code == SPAN_NO_FREE) {
        // Open components hold every span: nothing more can be read.
        if (++shortages > 4) {
          page_over = true;
          break;
        }
        continue;
      }
      if (code == FRAG_REGION_CHANGE) continue;
      check(code == SPAN_BLOCK_DONE || code == SPAN_PAGE_DONE);
      if (code == SPAN_PAGE_DONE) page_over = true;
      break;
    }
  }
  rec_fragment_builder_release(&b);
  zone_text_map = nullptr;
  check(span_pool.free_count == span_pool.count);
  rec_fragment_set_max_height(200);
  (void)done;
  return 0;
}
