// zoneline.cpp: zones of one text line joined, and small text zones
// joining a neighbour (the fifth and eighth zone steps).
//
//   line join:     zone_line_records_sort, zone_step_line_join
//   small zones:   zone_step_small_absorb
#include <page/zonestep.h>

#include <core/frame.h>
#include <core/mem.h>
#include <page/band.h>
#include <page/geom.h>
#include <page/pgondraw.h>
#include <page/prep.h>
#include <page/region.h>
#include <page/zone.h>
#include <page/zonemap.h>

#include <algorithm>
#include <cstdlib>

namespace {

// Mean widths are clamped to 32766 when the records are built, so no live zone can be mistaken for
// a joined one.
constexpr int16_t kJoined = 32767;

// Classes 1, 2 and 3 are the plain boxes, tables and cells of the box step. Both steps here leave
// them out, so they neither move nor take in a neighbour.
bool framed(int h) {
  const KDL_REGION* r = region_record(h);
  return r && (r->attr2 == 1 || r->attr2 == 2 || r->attr2 == 3);
}

// Gives region h a new outline and passes no attributes. The cursors are put back so that a walk
// over the regions is not disturbed.
int store(int h, const KDL_POLYGON* p) {
  int32_t cursors[8];
  region_cursors_save(cursors);
  const int rc = region_create(h, 0, nullptr, p) < 0 ? -4 : 0;
  region_cursors_restore(cursors);
  return rc;
}

// The result points at the region's own header, so callers copy it if they need it beyond the next
// change to that region.
const KDL_POLYGON* header_of(int h) {
  const KDL_REGION* r = region_record(h);
  return r ? r->polygon : nullptr;
}

void count_drop() {
  if (zone_text_map) zone_text_map->zone_count = int16_t(zone_text_map->zone_count - 1);
}

// ---- line join ----

struct line_rec {
  uint16_t handle;
  int16_t height;
  int16_t mean_width;  // kJoined once joined away
  int16_t top;
  // Handles of the nearest rules close to the zone, 0 where there is none. Two zones join only if
  // both handles agree.
  uint16_t rule_above, rule_below;
  KDL_POLYGON pgon;
};

struct rule_rec {
  uint16_t handle;
  KDL_POLYGON pgon;
};

// Heap sort of the records by box left through `order` (1-based heap).
void line_records_sort(line_rec* recs, int n, line_rec** order) {
  // Pointers are sorted and the records stay where they are. The largest left edge is kept at the
  // root and swapped to the end of the shrinking heap, which leaves rising left edges. Zones with
  // equal left edges come in no fixed order.
  for (int i = 0; i < n; i++) order[i] = &recs[i];
  auto at = [order](int i) -> line_rec*& { return order[i - 1]; };
  auto key = [&](int i) { return at(i)->pgon.box.left; };
  auto sift = [&](int i, int size) {
    for (;;) {
      int c = 2 * i;
      if (c > size) break;
      if (c < size && key(c + 1) > key(c)) c++;
      if (key(i) >= key(c)) break;
      std::swap(at(i), at(c));
      i = c;
    }
  };
  // Entries past n / 2 have no children and need no sifting; with five records the work starts at
  // 2, whose children are 4 and 5.
  for (int i = n / 2; i >= 1; i--) sift(i, n);
  for (int size = n; size > 1; size--) {
    std::swap(at(1), at(size));
    sift(1, size - 1);
  }
}

}  // namespace

int zone_step_line_join(void) {
  const ZONE_MEASURES m = zone_measures();
  const int xd = m.xdpi, yd = m.ydpi;
  const int room = std::max(D_RegionCount(REG_KIND_TEXT), 0);
  auto* recs = static_cast<line_rec*>(mem_alloc_nonfatal(size_t(std::max(room, 1)) * sizeof(line_rec)));
  if (!recs) return -2;
  int n = 0;
  region_rewind(REG_KIND_TEXT);
  for (int h; n < room && (h = region_next(REG_KIND_TEXT)) >= 0;) {
    const KDL_POLYGON* p = header_of(h);
    if (!p || framed(h)) continue;
    line_rec& r = recs[n++];
    r.handle = uint16_t(h);
    r.height = int16_t(p->box.bottom - p->box.top);
    // Area over height gives the width of an even block, which is less than the box width when the
    // outline has steps. A zone of zero height uses the box width to avoid dividing by zero.
    const int64_t area = zone_pgon_area(p);
    r.mean_width = int16_t(std::clamp<int64_t>(
        r.height ? area / r.height : p->box.right - p->box.left, -32768, 32766));
    r.top = p->box.top;
    r.rule_above = r.rule_below = 0;
    r.pgon = *p;
  }
  if (n < 2) {
    mem_free(recs);
    return 0;
  }
  const int nrules = std::max(D_RegionCount(REG_KIND_HLINE), 0);
  auto* rules = static_cast<rule_rec*>(mem_alloc_nonfatal(size_t(std::max(nrules, 1)) * sizeof(rule_rec)));
  auto** order = static_cast<line_rec**>(mem_alloc_nonfatal(size_t(n) * sizeof(line_rec*)));
  if (!rules || !order) {
    mem_free(rules);
    mem_free(order);
    mem_free(recs);
    return -2;
  }
  int nr = 0;
  region_rewind(REG_KIND_HLINE);
  for (int h; nr < nrules && (h = region_next(REG_KIND_HLINE)) >= 0;) {
    const KDL_POLYGON* p = header_of(h);
    if (p) rules[nr++] = {uint16_t(h), *p};
  }
  for (int i = 0; i < n; i++) {
    line_rec& a = recs[i];
    const KDL_BBOX& A = a.pgon.box;
    int best_bottom = 0, best_top = 32767;
    for (int k = 0; k < nr; k++) {
      const KDL_BBOX& R = rules[k].pgon.box;
      // A rule counts only if it spans the whole zone, give or take a fortieth of an inch at each
      // end, and lies within a quarter inch of it. At 300 dpi a zone top at 500 accepts a rule
      // bottom at 430 but not at 420.
      if (!(R.left <= A.left + xd / 40 && R.right + xd / 40 >= A.right)) continue;
      if (R.top <= A.top && A.top - R.bottom <= yd / 4 && R.bottom > best_bottom) {
        best_bottom = R.bottom;
        a.rule_above = rules[k].handle;
      }
      if (R.bottom >= A.bottom && R.top - A.bottom <= yd / 4 && R.top < best_top) {
        best_top = R.top;
        a.rule_below = rules[k].handle;
      }
    }
  }
  line_records_sort(recs, n, order);
  // Scales a height in rows to a gap in columns. The division is whole, so equal resolutions give
  // 1; the lower bound of 1 on the divisor guards against a zero ydpi.
  const int k = (4 * xd) / std::max(3 * yd, 1);
  int rc = 0;
  for (int i = 0; rc == 0 && i < n; i++) {
    line_rec* p = order[i];
    if (p->mean_width == kJoined) continue;
    // The zone to extend must be at most a third of an inch high, and not a mere speck: an eighth
    // of an inch in mean width or in height is required.
    if (!(p->height <= yd / 3 && (p->mean_width >= xd / 8 || p->height >= yd / 8))) continue;
    for (int j = i + 1; rc == 0 && j < n; j++) {
      line_rec* q = order[j];
      if (q->mean_width == kJoined) continue;
      if (q->rule_above != p->rule_above || q->rule_below != p->rule_below) continue;
      if (std::abs(q->top - p->top) >= yd / 12) continue;
      const int pb = p->top + p->height, qb = q->top + q->height;
      const bool overlap = (q->top >= p->top && q->top <= pb) || (qb >= p->top && qb <= pb) ||
                           (q->top <= p->top && qb >= pb);
      if (!overlap) continue;
      // A zone reaching clearly lower than p ends the search, so p does not join across it. One
      // that ends clearly higher is merely passed over further down.
      if (qb > pb + yd / 12) break;
      const int gap = q->pgon.box.left - p->pgon.box.right;
      const int g = std::min(m.text_w / 5, std::max(xd / 4, p->height * k));
      // Zones come by rising left edge, so once one is too far to the right the later ones are
      // too, and the search can stop. The fixed limit decides unless the text is narrower than a
      // third of an inch; at 300 dpi it allows 20 columns.
      if (gap > g || gap > xd / 15) break;
      if (qb + yd / 12 < pb) continue;
      KDL_POLYGON merged{};
      rc = zone_pgon_merge_box(&q->pgon, &p->pgon, &merged, 0);
      if (rc != 0) break;
      zone_label_forward[q->handle & 0xFF] = zone_label_forward[p->handle & 0xFF];
      count_drop();
      region_remove(q->handle);
      q->mean_width = kJoined;
      rc = store(p->handle, &merged);
      mem_free(merged.vertices);
      if (rc != 0) break;
      if (const KDL_POLYGON* h = header_of(p->handle)) p->pgon = *h;
      // The next zone is compared with the one just joined, which lets a slightly sloping line be
      // followed. At 300 dpi tops may differ by less than 25, so 100, 120 and 140 can chain
      // although the ends are 40 apart.
      p->top = q->top;
    }
  }
  mem_free(order);
  mem_free(rules);
  mem_free(recs);
  return rc;
}

// ---- small zones ----

namespace {

struct small_rec {
  uint16_t handle;
  // Set to 0 once a zone has been dealt with, which also takes it out of the choice of neighbours.
  int16_t height;  // 0: done or degenerate
  int16_t width;
  int16_t top, bottom;
  int32_t right_top, right_bottom, left_top, left_bottom;  // -1 until examined
  KDL_POLYGON pgon;
};

// The least distance from x to n's outline over the probe rows strictly
// inside n's rows; 32767 when none qualifies.
int least_distance(int x, const int probes[4], const small_rec& n, int side) {
  int best = 32767;
  for (int i = 0; i < 4; i++) {
    const int y = probes[i];
    if (y <= n.top || y >= n.bottom) continue;
    best = std::min(best, zone_pgon_side_distance(x, y, &n.pgon, side));
  }
  return best;
}

}  // namespace

int zone_step_small_absorb(void) {
  const ZONE_MEASURES m = zone_measures();
  const int xd = m.xdpi, yd = m.ydpi;
  // The extra record keeps the allocation from being empty when there are no text regions.
  const int room = std::max(D_RegionCount(REG_KIND_TEXT), 0) + 1;
  auto* recs = static_cast<small_rec*>(mem_alloc_nonfatal(size_t(room) * sizeof(small_rec)));
  if (!recs) return -2;
  int n = 0;
  region_rewind(REG_KIND_TEXT);
  for (int h; n < room && (h = region_next(REG_KIND_TEXT)) >= 0;) {
    const KDL_POLYGON* p = header_of(h);
    if (!p || framed(h)) continue;
    recs[n++] = {uint16_t(h), int16_t(p->box.bottom - p->box.top),
                 int16_t(p->box.right - p->box.left), p->box.top, p->box.bottom, -1, -1, -1, -1, *p};
  }
  KDL_FRAME* const vrules = prep_vline_mask;
  const int xs = zone_text_map ? zone_text_map->x_shift : 0;
  const int ys = zone_text_map ? zone_text_map->y_shift : 0;
  int rc = 0;
  for (int i = 0; rc == 0 && i < n; i++) {
    small_rec& s = recs[i];
    if (s.height == 0) continue;
    // At 300 dpi this means up to 100 by 150, up to 225 by 100, or up to 75 wide at any height.
    const bool small = (s.width <= xd / 3 && s.height <= yd / 2) ||
                       (s.width <= 3 * xd / 4 && s.height <= yd / 3) || s.width <= xd / 4;
    if (!small) continue;
    if (s.right_top == -1) {
      int rt, rb, lt, lb;
      zone_pgon_side_extents(&s.pgon, &rt, &rb, &lt, &lb);
      s.right_top = rt, s.right_bottom = rb, s.left_top = lt, s.left_bottom = lb;
    }
    const bool narrow = s.width <= xd / 4;
    const int mid = (s.top + s.bottom) / 2;
    // Distances are measured at four rows: the middle of that side of the outline, the middle of
    // the zone, its top and its bottom. least_distance drops the rows that the neighbour does not
    // cover.
    const int right_probes[4] = {int((s.right_top + s.right_bottom) / 2), mid, s.top, s.bottom};
    const int left_probes[4] = {int((s.left_top + s.left_bottom) / 2), mid, s.top, s.bottom};
    int d_right = 32767, d_left = 32767, right = -1, left = -1;
    for (int j = 0; j < n; j++) {
      const small_rec& nb = recs[j];
      if (j == i || nb.height == 0) continue;
      // The neighbour must cover the zone's rows from top to bottom, with a thirtieth of an inch
      // allowed at either end.
      if (!(nb.top <= s.top + yd / 30 && nb.top < nb.bottom && nb.bottom + yd / 30 >= s.bottom &&
            nb.bottom > s.top))
        continue;
      const bool overlap = (nb.top >= s.top && nb.top <= s.bottom) ||
                           (nb.bottom >= s.top && nb.bottom <= s.bottom) ||
                           (nb.top <= s.top && nb.bottom >= s.bottom);
      if (!overlap) continue;
      if (s.pgon.box.right < nb.pgon.box.right) {
        const int d = least_distance(s.pgon.box.right, right_probes, nb, 4);
        if (d < d_right) d_right = d, right = j;
      }
      if (s.pgon.box.left > nb.pgon.box.left) {
        const int d = least_distance(s.pgon.box.left, left_probes, nb, 0);
        if (d < d_left) d_left = d, left = j;
      }
    }
    // The left distance weighs half as much again, which favours the right. At 300 dpi with 40 to
    // the right, a left distance of 30 counts as 45 and the right wins; 8 counts as 12 and the
    // left wins; 20 counts as 30, beyond the limit of 15, and the zone stays alone.
    const int l = d_left == 32767 ? 32767 : 3 * d_left / 2;
    int target = -1;
    // When prep_large_elements is set, a narrow zone taller than a quarter inch gets no target.
    if (!narrow || s.height <= yd / 4 || prep_large_elements == 0) {
      if (d_right <= xd / 3)
        target = l >= d_right ? right : l <= xd / 20 ? left : -1;
      else
        target = l <= xd / 20 ? left : narrow && d_right < xd / 2 ? right : -1;
    }
    if (target < 0) continue;
    small_rec& nb = recs[target];
    KDL_POLYGON merged{};
    rc = zone_pgon_merge_box(&s.pgon, &nb.pgon, &merged, 0);
    if (rc != 0) break;
    // The merged outline is tried against the vertical rule mask before any region changes, so a
    // zone is not joined across a rule. Without a mask the test is skipped.
    const bool across_rule = vrules && zone_pgon_touches_ink(&merged, vrules, xs, ys);
    if (!across_rule) {
      zone_label_forward[s.handle & 0xFF] = zone_label_forward[nb.handle & 0xFF];
      count_drop();
      region_remove(s.handle);
      rc = store(nb.handle, &merged);
      if (rc == 0)
        if (const KDL_POLYGON* h = header_of(nb.handle)) nb.pgon = *h;
    }
    // Done in either case, so a zone held back by a rule is not tried with its other neighbour.
    s.height = 0;
    mem_free(merged.vertices);
  }
  mem_free(recs);
  return rc;
}
