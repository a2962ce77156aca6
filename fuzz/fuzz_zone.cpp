// fuzz_zone: zoning of a small page from arbitrary masks and host regions.
//
// Input: a 6-byte header, then records.
//   0      resolution pair (index into a table)
//   1, 2   page width and rows, in units of 8 pixels (1 .. 128 each)
//   3      found flags: bit 0 pictures, 1 text, 2 horizontal, 3 vertical
//          rules; bit 4 a half turn after zoning; bit 5 a top text limit
//   4      top text limit (rows / 2) when bit 5 is set
//   5      host regions to make (0 .. 15)
//   then per host region: kind byte (262 .. 266), attribute-2 byte, vertex
//          count byte and the vertices (see polygon_from)
//   then mask rectangles: 5 bytes each (mask, x0, y0, x1, y1 in cells).
// After a zoning that returns 0, every run of both maps names a live
// region of the map's kind (text for the text map, graphics for the
// graphics one) and lies inside the map and the page's rows; a half turn
// keeps that true.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "api/page.h"
#include "core/frame.h"
#include "core/host.h"
#include "core/mem.h"
#include "core/values.h"
#include "output/region_out.h"
#include "page/band.h"
#include "page/prep.h"
#include "page/region.h"
#include "page/zone.h"
#include "page/zonemap.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (!n) return 0;
    n--;
    return *p++;
  }
  int16_t s16() { return int16_t(uint16_t(byte()) | uint16_t(byte()) << 8); }
};

constexpr int kDpi[][2] = {{100, 100}, {200, 100}, {100, 200}, {200, 200}, {300, 300},
                           {400, 400}, {200, 400}, {600, 600}, {300, 600}};

// Raw vertices (odd mode), or a rectilinear walk closed by an axis-parallel
// edge.
std::vector<KDL_POINT> polygon_from(Reader& r) {
  const uint8_t mode = r.byte();
  const int n = mode % 20;
  std::vector<KDL_POINT> v;
  if (mode & 0x80) {
    for (int i = 0; i < n; i++) v.push_back({r.s16(), r.s16()});
    return v;
  }
  if (n < 4) return v;
  const int m = n & ~1;
  int16_t x = int16_t(r.byte() * 8), y = int16_t(r.byte() * 8);
  v.push_back({x, y});
  for (int i = 1; i < m - 1; i++) {
    const int d = int8_t(r.byte()) * 4;
    if (i & 1)
      x = int16_t(x + d);
    else
      y = int16_t(y + d);
    v.push_back({x, y});
  }
  v.push_back({v[0].x, v.back().y});
  return v;
}

void check_runs(const KDL_CELLMAP* m, int32_t kind) {
  if (!m) return;
  const KDL_CELLRUN* prev = nullptr;
  uint32_t n = 0;
  for (const KDL_CELLRUN* r = m->runs_head; r;) {
    check(++n <= m->run_count);
    const KDL_REGION* reg = region_record(r->label);
    check(reg != nullptr && reg->kind == kind);
    check(r->x0 <= r->x1 && (r->x1 >> m->x_shift) < m->width);
    check(r->row < m->height && (r->row << m->y_shift) < eng_page_info.height + 32);
    const KDL_CELLRUN* next = zone_run_step(prev, r);
    prev = r;
    r = next;
  }
  check(n == m->run_count);
}

bool started = false;

bool start() {
  host_script_install(nullptr);
  if (mem_init(1 << 28, 51200) != 0) return false;
  mem_tempip_create();
  out_region_install();
  if (eng_status_init() != 0) return false;
  eng_values_reset();
  return eng_init_chain() == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!started) started = start();
  if (!started || size < 6) return 0;
  Reader r{data, size};
  const int* dpi = kDpi[r.byte() % (sizeof kDpi / sizeof *kDpi)];
  const int width = (r.byte() % 128 + 1) * 8, rows = (r.byte() % 128 + 1) * 8;
  const uint8_t flags = r.byte();
  const uint8_t top = r.byte();
  const int hosts = r.byte() % 16;

  eng_status_set(STATUS_STATE, 0);
  eng_status_set(STATUS_STATE, STATE_STARTED | STATE_SESSION);
  eng_page_info.x_dpi = dpi[0];
  eng_page_info.y_dpi = dpi[1];
  eng_page_info.height = rows;
  eng_page_info.deskew = 0;
  eng_page_image.width = width;
  eng_page_image.bpr = (width + 31) / 32 * 4;
  eng_page_image.rows = rows;
  eng_page_image.depth = 1;
  eng_value_set(19, 0);
  check(region_init() == 0);
  prep_text_limits_reset();
  if (flags & 0x20) prep_text_top_set(top * 2);
  zone_kind_flags_clear();
  check(zone_maps_create() == 0);
  PREP_BAND band{};
  band.bytes_per_row = uint16_t(eng_page_image.bpr);
  band.rows = uint16_t((rows + 31) & ~31);
  if (prep_mask_frames_make(&band) != 0) {
    zone_maps_free();
    return 0;
  }

  for (int i = 0; i < hosts; i++) {
    const int32_t kind = REG_KIND_EXCLUDE + r.byte() % 5;
    const uint8_t a2 = r.byte();
    std::vector<KDL_POINT> v = polygon_from(r);
    KDL_POLYGON p{int32_t(v.size()), BBOX_EMPTY, v.data()};
    for (const KDL_POINT& q : v) {
      p.box.top = std::min(p.box.top, q.y);
      p.box.bottom = std::max(p.box.bottom, q.y);
      p.box.left = std::min(p.box.left, q.x);
      p.box.right = std::max(p.box.right, q.x);
    }
    const TAGOBJ items[2] = {{1, kind, 0, nullptr}, {2, a2 & 1, 0, nullptr}};
    D_SetRegion(REG_NEW, 2, items, v.empty() ? nullptr : &p);
  }
  KDL_FRAME* masks[5] = {prep_text_mask, prep_text_mask2, prep_picture_mask, prep_hline_mask,
                         prep_vline_mask};
  while (r.n >= 5) {
    KDL_FRAME* f = masks[r.byte() % 5];
    int x0 = r.byte(), y0 = r.byte(), x1 = r.byte(), y1 = r.byte();
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    for (int y = y0; y <= y1 && y < f->height; y++)
      for (int x = x0; x <= x1 && x < f->width; x++) frame_set_pixel(f, x + f->left, y + f->top, 1);
  }

  const int rc = zone_page(flags & 1, (flags >> 1) & 1, (flags >> 2) & 1, (flags >> 3) & 1);
  check(prep_text_mask == nullptr);
  if (rc == 0) {
    check_runs(zone_text_map, REG_KIND_TEXT);
    check_runs(zone_graphics_map, REG_KIND_GRAPHICS);
    if (flags & 0x10) {
      const int t = zone_turn_half();
      check(t == 0 || t == -1 || t == -9);
      if (t == 0) {
        check_runs(zone_text_map, REG_KIND_TEXT);
        check_runs(zone_graphics_map, REG_KIND_GRAPHICS);
      }
    }
    zone_map_rewind();
    for (uint32_t i = 0; zone_map_run_next(zone_text_map); i++) check(i < zone_text_map->run_count);
  }
  prep_band_frames_free();
  zone_maps_free();
  region_remove_list(REG_EVERY, 0);
  return 0;
}
