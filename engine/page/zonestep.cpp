// zonestep.cpp: the zone step chain and its short steps.
//
//   records:  zone_measures, zone_records_build, zone_records_sort, zone_join
//   chain:    zone_steps_run, the cell rewrite
//   steps:    zone_step_smooth, zone_step_graphics_merge, zone_step_graphics_absorb,
//             zone_step_text_merge, zone_step_rule_join
// The percentage tests are taken in 64 bits: areas of a page-sized zone at
// 600 dpi pass 2^31 once multiplied by 100.
#include <page/zonestep.h>

#include <api/page.h>
#include <core/mem.h>
#include <page/band.h>
#include <page/geom.h>
#include <page/prep.h>
#include <page/region.h>
#include <page/zone.h>
#include <page/zonemap.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Differences of inclusive edges, so a box from 0 to 100 by 0 to 50 has area 5000. An area of 0 in
// a record also means that its zone was joined to another or dropped.
int32_t box_area(const KDL_BBOX& b) { return (b.bottom - b.top) * (b.right - b.left); }
int width(const KDL_POLYGON& p) { return p.box.right - p.box.left; }
int height(const KDL_POLYGON& p) { return p.box.bottom - p.box.top; }

// Reads the region store at the time of the call, and gives 0 for a handle without a record.
int32_t attr2(int h) {
  const KDL_REGION* r = region_record(h);
  return r ? r->attr2 : 0;
}
int32_t kind_of(int h) {
  const KDL_REGION* r = region_record(h);
  return r ? r->kind : 0;
}

void text_zone_dropped() {
  if (zone_text_map) zone_text_map->zone_count = int16_t(zone_text_map->zone_count - 1);
}

// The region gets the outline; -4 when the store refuses it. Cursors kept.
int store(int h, const KDL_POLYGON* p) {
  int32_t cursors[8];
  region_cursors_save(cursors);
  const int rc = region_create(h, 0, nullptr, p) < 0 ? -4 : 0;
  region_cursors_restore(cursors);
  return rc;
}

// The polygon in a record is a plain copy of the region's structure and shares its vertex pointer,
// so it has to be fetched again once the region was stored anew. The area keeps its value from the
// build, on which the sort order rests.
void reread(ZONE_RECORD* r) {
  const KDL_REGION* reg = region_record(r->handle);
  if (reg && reg->polygon) {
    r->pgon = *reg->polygon;
    r->kind = uint32_t(reg->kind);
  }
}

}  // namespace

// Gives the resolution and the text extent in pixels, the latter as last minus first: columns 10
// to 249 at shift 3 give (240 << 3) - 1 = 1919. Without a text map or with an empty extent both
// sizes are 0.
ZONE_MEASURES zone_measures(void) {
  ZONE_MEASURES m{eng_page_info.x_dpi, eng_page_info.y_dpi, 0, 0};
  const KDL_CELLMAP* t = zone_text_map;
  if (t && t->ext_top <= t->ext_bottom && t->ext_left <= t->ext_right) {
    m.text_w = ((t->ext_right - t->ext_left + 1) << t->x_shift) - 1;
    m.text_h = ((t->ext_bottom - t->ext_top + 1) << t->y_shift) - 1;
  }
  return m;
}

// Collects the regions of n lists into one block that the caller frees. Regions without a polygon
// are left out, so count may be below the number of regions. At least one record is allocated, so
// null means failure and not an empty list. The lists' cursors are moved.
ZONE_RECORD* zone_records_build(const int32_t* lists, int n, int extra, int* count) {
  int room = extra;
  for (int i = 0; i < n; i++) room += std::max(D_RegionCount(lists[i]), 0);
  *count = 0;
  auto* recs = static_cast<ZONE_RECORD*>(mem_alloc_nonfatal(size_t(std::max(room, 1)) * sizeof(ZONE_RECORD)));
  if (!recs) return nullptr;
  int k = 0;
  for (int i = 0; i < n; i++) {
    region_rewind(lists[i]);
    for (int h; k < room && (h = region_next(lists[i])) >= 0;) {
      const KDL_REGION* r = region_record(h);
      if (!r || !r->polygon) continue;
      recs[k] = {uint16_t(h), box_area(r->polygon->box), uint32_t(r->kind), *r->polygon};
      k++;
    }
  }
  *count = k;
  return recs;
}

// Heapsort by area, smallest first; zones of equal area come in no set order. The pointers are
// sorted and the records stay put. order needs room for count entries.
void zone_records_sort(ZONE_RECORD* records, int count, ZONE_RECORD** order) {
  for (int i = 0; i < count; i++) order[i] = &records[i];
  // 1-based heap over order[0..count-1]: element i is order[i - 1].
  auto at = [order](int i) -> ZONE_RECORD*& { return order[i - 1]; };
  auto sift = [&](int i, int n) {
    for (;;) {
      int c = 2 * i;
      if (c > n) break;
      if (c < n && at(c + 1)->area > at(c)->area) c++;
      if (at(i)->area >= at(c)->area) break;
      std::swap(at(i), at(c));
      i = c;
    }
  };
  for (int i = count / 2; i >= 1; i--) sift(i, count);
  for (int n = count; n > 1; n--) {
    // The heap keeps the largest at the top; moving it behind the shrinking heap is what yields
    // ascending order.
    std::swap(at(1), at(n));
    sift(1, n - 1);
  }
}

// Merges b into a: a keeps its handle and takes the joint outline, and b's region is removed. A
// nonzero result of the outline merge comes back before anything has changed, while a failed store
// gives -4 with b already gone.
int zone_join(ZONE_RECORD* a, ZONE_RECORD* b, int axis) {
  KDL_POLYGON merged{};
  const int rc = zone_pgon_merge_box(&b->pgon, &a->pgon, &merged, axis);
  if (rc != 0) return rc;
  // Cells still carry b's label, and the forward table is what leads them to a until
  // zone_steps_run rewrites them.
  zone_label_forward[b->handle & 0xFF] = zone_label_forward[a->handle & 0xFF];
  text_zone_dropped();
  region_remove(b->handle);
  // The loops of the merge steps hold pointers to this record and pass over it by its zero area.
  b->area = 0;
  const int s = store(a->handle, &merged);
  mem_free(merged.vertices);
  if (s != 0) return s;
  reread(a);
  return 0;
}

// ---- smoothing ----

int zone_step_smooth(void) {
  const ZONE_MEASURES m = zone_measures();
  for (int32_t list : {REG_KIND_TEXT, REG_KIND_HLINE, REG_KIND_VLINE, REG_KIND_GRAPHICS}) {
    // The tolerance is half an inch for text and a full inch for rules and graphics: 150 and 300
    // pixels at 300 dpi.
    const int tx = list == REG_KIND_TEXT ? m.xdpi / 2 : m.xdpi;
    const int ty = list == REG_KIND_TEXT ? m.ydpi / 2 : m.ydpi;
    region_rewind(list);
    for (int h; (h = region_next(list)) >= 0;) {
      const KDL_REGION* r = region_record(h);
      if (!r || !r->polygon || r->polygon->count < 4) continue;
      KDL_POLYGON out{};
      // No new outline is no error: the region keeps the one it has and the loop goes on.
      if (zone_pgon_fill_notches(r->polygon, &out, tx, ty) != 0) continue;
      // Stored while the loop is still stepping through the list, which is why store puts the
      // region cursors back.
      const int rc = store(h, &out);
      mem_free(out.vertices);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

// ---- graphics ----

int zone_step_graphics_merge(void) {
  const ZONE_MEASURES m = zone_measures();
  const int32_t lists[] = {REG_KIND_GRAPHICS};
  int n = 0;
  ZONE_RECORD* recs = zone_records_build(lists, 1, 1, &n);
  if (!recs) return -2;
  auto** order = static_cast<ZONE_RECORD**>(mem_alloc_nonfatal(size_t(std::max(n, 1)) * sizeof(ZONE_RECORD*)));
  if (!order) {
    mem_free(recs);
    return -2;
  }
  zone_records_sort(recs, n, order);
  int rc = 0;
  for (int i = 0; rc == 0 && i < n; i++) {
    ZONE_RECORD* a = order[i];
    // Zones as wide as two thirds of the text or wider do not take in others: with text_w 1919, a
    // width of 1279 passes and 1280 does not. Without text the width is 0 and nothing is merged.
    if (a->area == 0 || !(3 * width(a->pgon) < 2 * m.text_w)) continue;
    for (int j = i + 1; rc == 0 && j < n; j++) {
      ZONE_RECORD* b = order[j];
      if (b->area == 0 || a->area == 0) continue;
      const int64_t inter = zone_pgon_box_overlap(&b->pgon, &a->pgon);
      if (inter <= 0) continue;
      // The share is measured against b, which in this order is no smaller than a by recorded
      // area. For a b of area 4000, an overlap of 3000 is just enough.
      if (zone_pgon_inside(&b->pgon, &a->pgon) || 100 * inter >= 75 * int64_t(b->area))
        rc = zone_join(a, b, 0);
    }
  }
  mem_free(order);
  mem_free(recs);
  return rc;
}

int zone_step_graphics_absorb(void) {
  const ZONE_MEASURES m = zone_measures();
  const int32_t gl[] = {REG_KIND_GRAPHICS};
  const int32_t ol[] = {REG_KIND_TEXT, REG_KIND_HLINE};
  int ng = 0, no = 0;
  ZONE_RECORD* g = zone_records_build(gl, 1, 0, &ng);
  if (!g) return -2;
  ZONE_RECORD* o = zone_records_build(ol, 2, 0, &no);
  if (!o) {
    mem_free(g);
    return -2;
  }
  int rc = 0;
  for (int i = 0; rc == 0 && i < ng; i++) {
    ZONE_RECORD* a = &g[i];
    if (a->area == 0) continue;
    const int64_t parea = zone_pgon_area(&a->pgon);
    // The outline must fill more than half of its box, so a loose or L-shaped graphic does not
    // swallow text lying in its empty part.
    if (!(2 * parea > int64_t(a->area))) continue;
    // A graphic nearly as wide as the text, from 1727 pixels for text_w 1919, has to fill over 60%
    // of its box and be lower than 80% of the text height.
    if (width(a->pgon) >= 9 * m.text_w / 10 &&
        !(10 * parea > 6 * int64_t(a->area) && height(a->pgon) < 8 * m.text_h / 10))
      continue;
    for (int j = 0; rc == 0 && j < no; j++) {
      ZONE_RECORD* b = &o[j];
      if (b->area == 0) continue;
      const int64_t inter = zone_pgon_box_overlap(&a->pgon, &b->pgon);
      if (inter <= 0) continue;
      bool absorb = zone_pgon_inside(&b->pgon, &a->pgon) != 0;
      // With over 70% of b covered, b still has to look minor: a at least four times as wide, b at
      // most a tenth of an inch high, or b under a quarter of the text width while a takes no more
      // than two thirds of it.
      if (!absorb && 100 * inter > 70 * int64_t(b->area))
        absorb = width(a->pgon) >= 4 * width(b->pgon) || height(b->pgon) <= m.ydpi / 10 ||
                 (3 * width(a->pgon) <= 2 * m.text_w && width(b->pgon) < m.text_w / 4);
      if (absorb) rc = zone_join(a, b, 0);
    }
  }
  mem_free(o);
  mem_free(g);
  return rc;
}

// ---- text ----

int zone_step_text_merge(void) {
  const ZONE_MEASURES m = zone_measures();
  const int32_t lists[] = {REG_KIND_TEXT, REG_KIND_HLINE, REG_KIND_VLINE};
  int n = 0;
  ZONE_RECORD* recs = zone_records_build(lists, 3, 0, &n);
  if (!recs) return -2;
  auto** order = static_cast<ZONE_RECORD**>(mem_alloc_nonfatal(size_t(std::max(n, 1)) * sizeof(ZONE_RECORD*)));
  if (!order) {
    mem_free(recs);
    return -2;
  }
  zone_records_sort(recs, n, order);
  // In square pixels: at 300 by 300 dpi zones with an area below 150 are dropped.
  const int64_t tiny = int64_t(m.xdpi) * m.ydpi / 600;
  auto drop = [](ZONE_RECORD* r) {
    // Forwarding to 0 makes the final rewrite clear the cells of the dropped zone.
    zone_label_forward[r->handle & 0xFF] = 0;
    text_zone_dropped();
    region_remove(r->handle);
    r->area = 0;
  };
  int rc = 0;
  for (int i = 0; rc == 0 && i < n; i++) {
    ZONE_RECORD* a = order[i];
    if (a->area == 0) continue;
    // The smallest zone is an A before it could be a B: it is dropped too.
    if (a->area < tiny) {
      drop(a);
      continue;
    }
    for (int j = i + 1; rc == 0 && j < n; j++) {
      ZONE_RECORD* b = order[j];
      if (b->area == 0) continue;
      if (b->area < tiny) {
        drop(b);
        continue;
      }
      const int32_t a2 = attr2(a->handle), b2 = attr2(b->handle);
      // A zone with attr2 3 takes in nothing, and one with attr2 1, 2 or 3 is not taken in.
      if (a2 == 3 || b2 == 1 || b2 == 2 || b2 == 3) continue;
      const int64_t inter = zone_pgon_box_overlap(&b->pgon, &a->pgon);
      if (inter <= 0) continue;
      const KDL_BBOX& A = a->pgon.box;
      const KDL_BBOX& B = b->pgon.box;
      bool join = false;
      // Such a zone accepts rules alone: vertical ones within its top and bottom, horizontal ones
      // within its left and right, each with an eighth of an inch to spare, 37 pixels at 300 dpi.
      if (a2 == 2) {
        join = (b->kind == REG_KIND_VLINE && B.bottom <= A.bottom + m.ydpi / 8 &&
                B.top >= A.top - m.ydpi / 8) ||
               (b->kind == REG_KIND_HLINE && B.left >= A.left - m.xdpi / 8 &&
                B.right <= A.right + m.xdpi / 8);
      } else if (zone_pgon_inside(&b->pgon, &a->pgon)) {
        join = true;
      } else if (a->kind == REG_KIND_TEXT && 100 * inter > 70 * int64_t(b->area)) {
        const int bw = width(b->pgon), bh = height(b->pgon);
        // Any one of these is enough: b is small beside a, a fills over 80% of its box, a is at
        // most an inch high, b is narrow and more than one and a half times as tall as wide, or b
        // is a horizontal rule. The tall test multiplies by the opposite resolution so that it
        // compares inches and not pixels.
        join = (bw <= 3 * m.xdpi / 4 && 3 * bw <= width(a->pgon) && bh <= m.ydpi / 3) ||
               int64_t(zone_pgon_area(&a->pgon)) * 100 > 80 * int64_t(a->area) ||
               height(a->pgon) <= m.ydpi ||
               (bw < m.xdpi / 2 && 2 * int64_t(bh) * m.xdpi > 3 * int64_t(bw) * m.ydpi) ||
               b->kind == REG_KIND_HLINE;
      }
      if (join) rc = zone_join(a, b, 0);
    }
  }
  mem_free(order);
  mem_free(recs);
  return rc;
}

// Looks for zones that touch vertically in the text cells and joins the upper one into the lower.
// The cells keep their old labels during the scan, so they are read through table, which follows
// the joins made so far.
int zone_step_rule_join(void) {
  KDL_CELLMAP* t = zone_text_map;
  if (!t || !t->cells) return 0;
  const ZONE_MEASURES m = zone_measures();
  uint8_t table[256];
  for (int l = 0; l < 256; l++) table[l] = uint8_t(l);
  for (int l = 0; l <= REG_MAX_HANDLE; l++) {
    const int f = zone_label_final(l);
    zone_label_forward[l] = uint8_t(f);
    table[l] = uint8_t(f);
    // Text and rule labels that ended in a graphics zone are blanked in table, so they take no
    // part in the pairs below, while the forward table still leads them to that zone.
    if (l != f && f > 0 && kind_of(l) != REG_KIND_GRAPHICS && kind_of(f) == REG_KIND_GRAPHICS)
      table[l] = 0;
  }
  const int top = std::max<int>(t->ext_top, 0), bottom = std::min<int>(t->ext_bottom, t->height - 1);
  const int left = std::max<int>(t->ext_left, 0), right = std::min<int>(t->ext_right, t->width - 1);
  // Stops one row early because each cell is compared with the one below it.
  for (int y = top; y < bottom; y++)
    for (int x = left; x <= right; x++) {
      const uint8_t u = *zone_map_cell(t, x, y), d = *zone_map_cell(t, x, y + 1);
      if (u == d || u == ZONE_CELL_VISITED || d == ZONE_CELL_VISITED) continue;
      const int a = table[u], b = table[d];
      if (a == 0 || b == 0 || a == b) continue;
      const int32_t a2 = attr2(a), b2 = attr2(b);
      // Either the lower zone is a horizontal rule and neither attr2 is 2 or 3, or the lower zone
      // has attr2 1, which is enough by itself.
      const bool qualifies = (a2 != 2 && a2 != 3 && kind_of(b) == REG_KIND_HLINE && b2 != 2 &&
                              b2 != 3) ||
                             b2 == 1;
      if (!qualifies) continue;
      const KDL_REGION* ra = region_record(a);
      const KDL_REGION* rb = region_record(b);
      if (!ra || !rb || !ra->polygon || !rb->polygon) continue;
      const KDL_BBOX A = ra->polygon->box, B = rb->polygon->box;
      const int over = std::min(A.right, B.right) - std::max(A.left, B.left);
      const int narrower = std::min(A.right - A.left, B.right - B.left);
      // The lower zone may stick out by a sixth of an inch on each side, 50 pixels at 300 dpi, and
      // the two must share at least 75% of the narrower width.
      if (!(B.left + m.xdpi / 6 >= A.left && B.right <= A.right + m.xdpi / 6 &&
            100 * int64_t(over) >= 75 * int64_t(narrower)))
        continue;
      const int16_t l = std::min(A.left, B.left), r = std::max(A.right, B.right);
      const int16_t tp = std::min(A.top, B.top), bt = std::max(A.bottom, B.bottom);
      KDL_POINT v[4] = {{l, tp}, {r, tp}, {r, bt}, {l, bt}};
      const KDL_POLYGON rect = {4, {tp, bt, l, r}, v};
      // The boxes were copied by value above, so they stay usable once a is removed. b receives
      // the plain rectangle around both, not a joined outline.
      region_remove(a);
      if (store(b, &rect) != 0) return -4;
      // Labels that led to a must now lead to b, or later cells of the scan would look up a
      // removed region.
      for (int k = 0; k < 256; k++) {
        if (table[k] == a) table[k] = uint8_t(b);
        if (zone_label_forward[k] == a) zone_label_forward[k] = uint8_t(b);
      }
    }
  return 0;
}

// ---- the chain ----

namespace {

// Every cell inside the map's extent (border excluded) := fn(cell).
template <typename Fn>
void cells_rewrite(KDL_CELLMAP* map, Fn fn) {
  if (!map || !map->cells) return;
  const int top = std::max<int>(map->ext_top, 0), bottom = std::min<int>(map->ext_bottom, map->height - 1);
  const int left = std::max<int>(map->ext_left, 0), right = std::min<int>(map->ext_right, map->width - 1);
  for (int y = top; y <= bottom; y++)
    for (int x = left; x <= right; x++) fn(x, y, zone_map_cell(map, x, y));
}

}  // namespace

// Runs the steps in order and stops at the first nonzero result, which is returned. The steps
// change regions and the forward table; the cells of both maps are rewritten once at the end, and
// not at all after a failure.
int zone_steps_run(void) {
  auto* move = static_cast<uint8_t*>(mem_alloc_nonfatal(256));
  if (!move) return -2;
  std::memset(move, 0, 256);
  int rc = 0;
  int (*const steps[])(void) = {zone_step_smooth,    zone_step_graphics_merge,
                                zone_step_graphics_absorb, zone_step_boxes,
                                zone_step_line_join, zone_step_text_merge};
  for (auto step : steps)
    if (rc == 0) rc = step();
  // Runs only when the horizontal rule mask exists and has pixels, and no large elements were
  // counted.
  if (rc == 0 && prep_hline_mask && !frame_is_empty(prep_hline_mask) && prep_large_elements == 0)
    rc = zone_step_rule_join();
  if (rc == 0) rc = zone_step_small_absorb();
  if (rc == 0) rc = zone_step_text_merge();
  // The final label of each, and the non-graphics zones that ended in a
  // graphics zone.
  bool changed = false;
  for (int l = 0; l <= REG_MAX_HANDLE; l++) {
    const int f = zone_label_final(l);
    zone_label_forward[l] = uint8_t(f);
    if (f != l) changed = true;
    // If text label 12 ended in graphics zone 40, move[12] = 40: its cells turn 0 in the text map
    // and 40 in the graphics map.
    if (f != l && f > 0 && kind_of(l) != REG_KIND_GRAPHICS && kind_of(f) == REG_KIND_GRAPHICS)
      move[l] = uint8_t(f);
  }
  if (rc == 0 && changed) {
    KDL_CELLMAP* g = zone_graphics_map;
    cells_rewrite(g, [](int, int, uint8_t* c) {
      if (*c) *c = zone_label_forward[*c];
    });
    KDL_CELLMAP* t = zone_text_map;
    // Moved cells are written at the same x and y in the other map, which makes sense only when
    // both grids have the same size.
    const bool same = g && t && g->width == t->width && g->height == t->height;
    cells_rewrite(t, [&](int x, int y, uint8_t* c) {
      // Tested before the forward table, which would otherwise leave a graphics label in the text
      // map.
      if (move[*c]) {
        // Without graphics cells the moved cells only leave the text map.
        if (same && g->cells) *zone_map_cell(g, x, y) = move[*c];
        *c = 0;
      } else {
        *c = zone_label_forward[*c];
      }
    });
  }
  mem_free(move);
  return rc;
}
