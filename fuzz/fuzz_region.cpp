// fuzz_region: the region store as the host drives it, with attribute
// items and polygons from arbitrary bytes, and the outline operations over
// the polygons the store accepted.
//
// Input: records of 8 bytes: op, designator index, then six argument
// bytes; polygons and string data take further bytes from the input.
//   0 D_SetRegion   1 D_InspectRegion   2 D_RemoveRegion   3 list walk
//   4 region output 5 outline operations on two regions' polygons
//   6 whole-page region, purge, half turn   7 state bits
//   8 a region's polygon drawn into a frame, tested against its ink, and
//     a copy scaled from cells to pixels
// After every record the store's invariants are checked: every stored
// polygon passes the outline check or is empty, the count of list 261 is
// the number of records, and list walks end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/iop.h"
#include "api/page.h"
#include "core/bytebuf.h"
#include "core/errors.h"
#include "core/frame.h"
#include "core/host.h"
#include "core/mem.h"
#include "core/values.h"
#include "output/region_out.h"
#include "page/geom.h"
#include "page/pgondraw.h"
#include "page/region.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// p and n move together. At the end of the input byte() returns 0 without moving, so callers can
// read on without checking and a cut-off record is filled up with zeros.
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

constexpr int32_t kDesignators[] = {0,   1,   2,   3,   4,   5,   6,    7,    250, 251,
                                    252, 252, 252, 253, 261, 262, 263, 264,  265, 266,
                                    267, 268, -777, -1, 1000, 260, 249, 8};

// The remainder keeps the index inside the 28 entries: byte 38 gives entry 10, which is 252. That
// value is listed three times, so it comes up about three times as often as the others.
int32_t designator(uint8_t b) { return kDesignators[b % (sizeof kDesignators / sizeof *kDesignators)]; }

// A polygon: raw vertices, or an alternating walk whose closing edge is
// axis-parallel (mostly accepted unless it crosses itself).
std::vector<KDL_POINT> polygon_from(Reader& r, uint8_t mode, uint8_t count) {
  std::vector<KDL_POINT> v;
  const int n = count % 24;
  // Raw vertices may cross, repeat or lie anywhere in the 16-bit range, and there may be fewer
  // than four of them.
  if (mode & 1) {
    for (int i = 0; i < n; i++) v.push_back({r.s16(), r.s16()});
    return v;
  }
  if (n < 4) return v;
  // The walk needs an even number of vertices for its edges to keep alternating, so an odd n loses
  // one. With n = 5, m is 4: start (10,20), steps 5 and 7 give (15,20) and (15,27), and the
  // closing vertex is (10,27).
  const int m = n & ~1;
  int16_t x = int16_t(r.byte()), y = int16_t(r.byte());
  v.push_back({x, y});
  for (int i = 1; i < m - 1; i++) {
    const int d = int8_t(r.byte());
    if (i & 1)
      x = int16_t(x + d);
    else
      y = int16_t(y + d);
    v.push_back({x, y});
  }
  // The last step of the walk was vertical, so this vertex makes a horizontal edge from it and a
  // vertical one back to the start.
  v.push_back({v[0].x, v.back().y});
  return v;
}

// Adapts the stream's write call, which passes the handle last, to BytebufWrite, which takes the
// buffer first.
int32_t sink_write(void* buffer, int32_t size, int32_t count, void* handle) {
  return BytebufWrite(static_cast<KDL_BYTEBUF*>(handle), buffer, size, count);
}

// Counts records by trying the handles directly, so the count does not depend on the lists it is
// compared with.
void invariants() {
  int records = 0;
  for (int h = 1; h <= REG_MAX_HANDLE; h++) {
    const KDL_REGION* r = region_record(h);
    if (!r) continue;
    records++;
    check(r->polygon != nullptr);
    check(r->polygon->count == 0 || zone_pgon_check(r->polygon) == 0);
  }
  check(D_RegionCount(REG_LIST_ALL) == records);
  for (int32_t list = REG_LIST_ALL; list <= REG_LIST_DRAW; list++) {
    // The walk must start from the head of the list. The step limit turns a list that loops into a
    // trap instead of a hang, as there cannot be more records than handles.
    region_rewind(list);
    int steps = 0;
    while (region_next(list) > 0) check(++steps <= REG_MAX_HANDLE);
  }
}

// Each operation that builds a polygon starts from an empty result. When it returns 0 the vertices
// belong to this function, which frees them with mem_free.
void outline_ops(const KDL_POLYGON* a, const KDL_POLYGON* b, Reader& r) {
  if (a->count < 4 || b->count < 4) return;
  KDL_POLYGON out{0, BBOX_EMPTY, nullptr};
  if (zone_pgon_union(a, b, &out) == 0) {
    check(out.count >= 0);
    mem_free(out.vertices);
  }
  out = {0, BBOX_EMPTY, nullptr};
  if (zone_pgon_merge_box(a, b, &out, r.byte() & 1) == 0) mem_free(out.vertices);
  out = {0, BBOX_EMPTY, nullptr};
  if (zone_pgon_fill_notches(a, &out, r.byte() % 40, r.byte() % 40) == 0) {
    // Filling notches may drop vertices but must not add any.
    check(out.count <= a->count);
    mem_free(out.vertices);
  }
  // The results of the calls from here on are not used; they are run for the memory they touch.
  zone_pgon_crosses(a, b);
  zone_pgon_inside(a, b);
  zone_pgon_area(a);
  int e0, e1, e2, e3;
  zone_pgon_side_extents(a, &e0, &e1, &e2, &e3);
  zone_pgon_side_distance(r.s16(), r.s16(), a, r.byte() & 4);
}

}  // namespace

// The engine is set up afresh for each input and taken down at the end, so regions of one input do
// not reach the next and a failure can be repeated from its input alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host_script_install(nullptr);
  eng_status_set(STATUS_STATE, 0);
  if (mem_init(1 << 26, 51200) != 0) return 0;
  out_region_install();
  eng_status_init();
  eng_status_set(STATUS_STATE, 0);
  eng_status_set(STATUS_STATE, STATE_STARTED | STATE_SESSION);
  eng_page_info.x_dpi = 300;
  eng_page_info.y_dpi = 300;
  eng_page_image.width = 2480;
  eng_page_image.rows = 3508;
  eng_page_image.depth = 1;
  check(region_init() == 0);

  Reader r{data, size};
  // The blocks stay allocated until the regions have been removed, so a pointer the store might
  // still hold does not dangle during the records.
  std::vector<char*> strings;
  while (r.n >= 8) {
    const uint8_t op = r.byte() % 9;
    const int32_t d = designator(r.byte());
    const uint8_t a0 = r.byte(), a1 = r.byte(), a2 = r.byte(), a3 = r.byte();
    const uint8_t a4 = r.byte(), a5 = r.byte();
    switch (op) {
      case 0: {
        std::vector<TAGOBJ> items;
        for (int i = 0; i < a0 % 5; i++) {
          TAGOBJ t{uint32_t(r.byte() % 30), r.s16(), 0, nullptr};
          if (t.tag >= 16 && t.tag <= 18) {
            const int len = r.byte() % 16;
            // An empty string still gets one byte, so the pointer is not null merely because the
            // length is 0. No terminator is added: the length alone marks the end.
            char* s = static_cast<char*>(std::malloc(len ? len : 1));
            for (int k = 0; k < len; k++) s[k] = char(r.byte());
            strings.push_back(s);
            t.length = len;
            t.data = s;
          }
          items.push_back(t);
        }
        std::vector<KDL_POINT> v = polygon_from(r, a1, a2);
        KDL_POLYGON p{int32_t(v.size()), {r.s16(), r.s16(), r.s16(), r.s16()}, v.data()};
        if (a3 & 2) p.count = int32_t(a4) << 8 | a5;  // counts that lie
        // A count beyond the real vertices goes with a null pointer, so the harness itself does
        // not offer memory past the vector. For example, a4 = 1 and a5 = 4 claim 260 vertices. A
        // smaller count simply passes the first part of the outline.
        if (p.count > int32_t(v.size())) p.vertices = nullptr;
        const KDL_POLYGON* given = (a3 & 1) ? &p : nullptr;
        D_SetRegion(d, int32_t(items.size()), items.data(), given);
        break;
      }
      case 1: {
        TAGOBJ items[3];
        char buf[3][8];
        // The lengths run from 0 to 8, so they never claim more than an item's buffer holds.
        for (int i = 0; i < 3; i++)
          items[i] = {uint32_t(r.byte() % 30), 0, int32_t(r.byte() % 9), buf[i]};
        std::vector<KDL_POINT> room(a1 % 16);
        // The count goes in as the room available, 0 to 15 vertices, and must come back no larger.
        KDL_POLYGON p{int32_t(room.size()), {}, room.empty() ? nullptr : room.data()};
        D_InspectRegion(d, a0 % 4, items, (a2 & 1) ? &p : nullptr);
        check(p.count >= 0 && p.count <= int32_t(room.size()));
        break;
      }
      case 2:
        D_RemoveRegion(d);
        break;
      case 3:
        // region_next runs before the designator is tested, so a designator below the lists still
        // gets one call. The limit of 300 ends a walk that would not stop by itself.
        for (int i = 0; i < 300 && region_next(d) > 0 && d >= REG_LIST_ALL; i++) {
        }
        if (a0 & 1) D_ResetSequencer(d);
        break;
      case 4: {
        uint8_t block[64];
        KDL_BYTEBUF sink;
        BytebufInit(&sink, block, int32_t(a1 % 64), 0);
        KDL_IOP iop;
        SetIop(&iop, &sink, IOP_KIND_BYTEBUF);
        iop.write = sink_write;
        if (a0 & 1) D_ResetRegionOutput(d);
        if (a0 & 2) D_ProcessRegion(d);
        // The requested length runs from -8 to 247, which covers negative, zero and larger than
        // the sink.
        if (a0 & 4) check(D_GetRegion(d, int32_t(a2) - 8, &iop) <= int32_t(sizeof block));
        break;
      }
      case 5: {
        // The handles run from 0 to 11 and may name an empty slot or the same region twice.
        const KDL_REGION* x = region_record(a0 % 12);
        const KDL_REGION* y = region_record(a1 % 12);
        if (x && y) outline_ops(x->polygon, y->polygon, r);
        break;
      }
      case 6:
        if (a0 & 1) region_make_page(REG_KIND_EXCLUDE + a1 % 5);
        if (a0 & 2) region_purge(REG_KIND_EXCLUDE + a2 % 5);
        if (a0 & 4) region_rotate180();
        if (a0 & 8) region_find_containing(d, a1, a2, a3, a4);
        break;
      case 8: {
        const KDL_REGION* x = region_record(a0 % 12);
        if (!x) break;
        const KDL_MARGINS m = (a1 & 1) ? FRAME_MARGINS_LIB : KDL_MARGINS{0, 0, 0, 0};
        KDL_FRAME* f = frame_create(1 + a2 % 96, 1 + a3 % 64, &m);
        if (!f) break;
        const int xs = a4 % 4, ys = a5 % 4;
        KDL_BBOX box;
        // Copied before drawing, to show that drawing leaves the stored box as it was.
        const KDL_BBOX before = x->polygon->box;
        region_polygon_draw(a0 % 12, f, xs, ys, &box);
        check(x->polygon->box.top == before.top && x->polygon->box.right == before.right);
        zone_pgon_touches_ink(x->polygon, f, xs, ys);
        frame_release(&f);
        // Scaling changes the polygon it is given, so it works on a copy; the stored outline must
        // still pass invariants() after this record.
        std::vector<KDL_POINT> v(x->polygon->vertices, x->polygon->vertices + x->polygon->count);
        KDL_POLYGON copy{x->polygon->count, x->polygon->box, v.data()};
        zone_pgon_scale(&copy, r.s16(), r.s16(), xs, ys);
        check(copy.count <= x->polygon->count);
        break;
      }
      // Reached by op 7. The low bit of a1 chooses between the state value and its negation.
      default: {
        const int32_t bits[] = {STATE_RECOG_RUNNING, STATE_REGION_GRAPHICS, STATE_PAGE_IMAGE,
                                STATE_REGION_TEXT};
        const int32_t b = bits[a0 % 4];
        eng_status_set(STATUS_STATE, (a1 & 1) ? b : -b);
        break;
      }
    }
    invariants();
  }
  eng_status_set(STATUS_STATE, 0);
  // Regions go first, while the memory pools they use still exist; then the strings, and the pools
  // after that.
  region_remove_list(REG_EVERY, 1);
  for (char* s : strings) std::free(s);
  eng_status_free();
  mem_destroy_all();
  eng_host_set(nullptr);
  return 0;
}
