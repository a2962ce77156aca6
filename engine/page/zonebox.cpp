// zonebox.cpp: framed blocks and tables, the fourth zone step.
//
//   records:  box_rec, records_of
//   phases:   pair_rules (two rules framing text become a box), tables (a
//             box crossed by vertical rules becomes a table of cells),
//             plain_boxes (a box takes what lies inside it)
//   step:     zone_step_boxes
#include <page/zonestep.h>

#include <core/mem.h>
#include <core/values.h>
#include <page/geom.h>
#include <page/region.h>
#include <page/zone.h>
#include <page/zonemap.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// One zone of the step. extra: a rule's box as the step found it, or a
// text zone's cell limits (top, bottom, left, right; 0 and 32767: none).
struct box_rec {
  // The polygon header is copied but its vertices pointer is shared with the region, so a record
  // needs reread after its region gets a new outline. A removed record keeps its place in the
  // array, which is why the loops test the flag.
  uint16_t handle;
  uint16_t joined;
  KDL_POLYGON pgon;
  int16_t extra[4];
  uint16_t removed;
};

// The lists are filled once, before the phases change anything. A rule that has become a text box
// is therefore still found under HR, and that is where tables and plain_boxes look for boxes.
struct box_arrays {
  box_rec* rec[4];  // horizontal rules, text, vertical rules, graphics
  int n[4];
};
enum { HR = 0, TX = 1, VR = 2, GR = 3 };
constexpr int32_t kLists[4] = {REG_KIND_HLINE, REG_KIND_TEXT, REG_KIND_VLINE, REG_KIND_GRAPHICS};

// Walks all four entries whether or not they were filled, so the struct must start out zeroed.
void arrays_free(box_arrays* a) {
  for (box_rec*& r : a->rec) {
    mem_free(r);
    r = nullptr;
  }
}

bool arrays_build(box_arrays* a) {
  for (int k = 0; k < 4; k++) {
    const int room = std::max(D_RegionCount(kLists[k]), 0);
    // At least one record is requested even for an empty list, so a null result means that the
    // allocation failed and not that there was nothing to store.
    a->rec[k] = static_cast<box_rec*>(mem_alloc_nonfatal(size_t(std::max(room, 1)) * sizeof(box_rec)));
    a->n[k] = 0;
    if (!a->rec[k]) {
      arrays_free(a);
      return false;
    }
    region_rewind(kLists[k]);
    // The room test comes first, so a full array ends the walk without another region_next.
    for (int h; a->n[k] < room && (h = region_next(kLists[k])) >= 0;) {
      const KDL_REGION* r = region_record(h);
      if (!r || !r->polygon) continue;
      box_rec& b = a->rec[k][a->n[k]++];
      b = {uint16_t(h), 0, *r->polygon, {0, 32767, 0, 32767}, 0};
      if (k == HR) {
        const KDL_BBOX& x = r->polygon->box;
        // This box stays put while pgon grows with the joins. tables needs the first positions of
        // the rules to find the rows.
        b.extra[0] = x.top, b.extra[1] = x.bottom, b.extra[2] = x.left, b.extra[3] = x.right;
      }
    }
  }
  return true;
}

int32_t attr2(int h) {
  const KDL_REGION* r = region_record(h);
  return r ? r->attr2 : 0;
}
int32_t parent(int h) {
  const KDL_REGION* r = region_record(h);
  return r ? r->parent : 0;
}

// Updates region h in place; a null p passes no outline. The cursors are saved and restored so
// that a region walk under way keeps its position. Item 2 reads back as attr2 and item 24 as
// parent.
int set_attrs(int h, std::initializer_list<TAGOBJ> items, const KDL_POLYGON* p) {
  int32_t cursors[8];
  region_cursors_save(cursors);
  const int rc = region_create(h, int32_t(items.size()), items.begin(), p) < 0 ? -4 : 0;
  region_cursors_restore(cursors);
  return rc;
}

void reread(box_rec* r) {
  const KDL_REGION* reg = region_record(r->handle);
  if (reg && reg->polygon) r->pgon = *reg->polygon;
}

void count_drop() {
  if (zone_text_map) zone_text_map->zone_count = int16_t(zone_text_map->zone_count - 1);
}

// Joins x into a by width (the merged outline into a's region, extra items
// applied with it). 0, -4 or the merge's status.
int join_into(box_rec* a, box_rec* x, std::initializer_list<TAGOBJ> items) {
  // A failed merge returns before anything has changed. Past that point x is gone even if
  // set_attrs fails, so callers hand a non-zero status straight up. Label entries are indexed by
  // the low byte of the handle.
  KDL_POLYGON merged{};
  const int rc = zone_pgon_merge_box(&x->pgon, &a->pgon, &merged, 1);
  if (rc != 0) return rc;
  zone_label_forward[x->handle & 0xFF] = zone_label_forward[a->handle & 0xFF];
  count_drop();
  region_remove(x->handle);
  x->removed = 1;
  const int s = set_attrs(a->handle, items, &merged);
  mem_free(merged.vertices);
  if (s != 0) return s;
  reread(a);
  return 0;
}

// Vertically z must lie within t, edges included. Sideways it may reach out to tl and tr, but it
// must still touch t itself, so a zone lying wholly in the margin is refused.
bool in_box(const KDL_BBOX& z, const KDL_BBOX& t, int tl, int tr) {
  return z.top >= t.top && z.bottom <= t.bottom && z.left >= tl && z.right >= t.left &&
         z.right <= tr && z.left <= t.right;
}

// ---- phase 1 ----

int pair_rules(box_arrays* s, const ZONE_MEASURES& m) {
  const int xd = m.xdpi, yd = m.ydpi;
  // Each rule a is tried with the rules after it. In the inner loop a continue passes over b,
  // while a break gives up on a altogether.
  const int64_t area_limit = 2 * int64_t(m.text_h) * m.text_w / 3;
  const int reach = 3 * m.text_w / 4;
  box_rec* hr = s->rec[HR];
  for (int i = 0; i < s->n[HR]; i++) {
    box_rec* a = &hr[i];
    if (a->removed) continue;
    // These keep the values a had on entry, so each b is matched against that width and left edge.
    // The bottom is read again for each b because a join moves it down.
    const int al = a->pgon.box.left, ar = a->pgon.box.right, at = a->pgon.box.top;
    const int aw = ar - al;
    for (int j = i + 1; j < s->n[HR]; j++) {
      box_rec* b = &hr[j];
      const KDL_BBOX& B = b->pgon.box;
      const int ab = a->pgon.box.bottom;
      // The break relies on later records not starting higher up. Once a has been joined it is a
      // text region, the two-inch stop no longer applies, and the box can grow on from rule to
      // rule.
      const bool still_rule = region_record(a->handle) && region_record(a->handle)->kind == REG_KIND_HLINE;
      if (still_rule && B.top > at + 2 * yd) break;
      if (b->removed) continue;
      const int bw = B.right - B.left;
      if (std::abs(bw - aw) > xd / 5) continue;
      // The left edges may differ by less than an eighth of the distance between the tops: at 800
      // rows apart, 99 columns pass and 100 do not. Rules with equal tops are refused here.
      if (8 * std::abs(B.left - al) >= std::abs(B.top - at)) continue;
      const int64_t between = int64_t(aw) * (B.bottom - ab);
      if (between > area_limit) continue;
      if (B.top > ab + reach) continue;
      // L and R are the outer limits with a tenth of an inch to spare; IL and IR bound the columns
      // that both rules cover.
      const int L = std::min<int>(al, B.left) - xd / 10, R = std::max<int>(ar, B.right) + xd / 10;
      const int IL = std::max<int>(al, B.left), IR = std::min<int>(ar, B.right);
      const int band_top = ab - yd / 5, band_bottom = B.top + yd / 5;
      bool blocked = false;
      int inner = 0, vrules = 0;
      int64_t inner_area = 0;
      int least_right = 9999999, most_left = -9999999;
      for (int k : {TX, VR, GR}) {
        for (int z = 0; !blocked && z < s->n[k]; z++) {
          const box_rec& zr = s->rec[k][z];
          if (zr.removed) continue;
          const KDL_BBOX& Z = zr.pgon.box;
          // Counted ahead of the band test below, because a column rule may run beyond the two
          // rules and needs only to meet the band.
          if (k == VR && Z.left >= L && Z.right >= IL && Z.right <= R && Z.left <= IR &&
              Z.bottom >= band_top && Z.top <= band_bottom)
            vrules++;
          if (!(Z.top >= band_top && Z.top <= B.top && Z.bottom >= ab && Z.bottom <= band_bottom))
            continue;
          if (k == TX) {
            // Text reaching to within a third of an inch of both ends fills the whole width, which
            // blocks the pair.
            if (Z.left <= IL + xd / 3 && Z.right >= IR - xd / 3) {
              blocked = true;
              break;
            }
            if (Z.bottom < Z.top + yd / 20) continue;
            if (Z.left >= L && Z.right >= IL && Z.right <= R && Z.left <= IR) {
              inner++;
              inner_area += zone_pgon_area(&zr.pgon);
              least_right = std::min<int>(least_right, Z.right);
              most_left = std::max<int>(most_left, Z.left);
              continue;
            }
          }
          // A zone that sticks out past one side while its other edge lies between the rules would
          // be cut by the frame.
          if ((Z.left < L && IL <= Z.right && Z.right <= R) ||
              (Z.right > R && L <= Z.left && Z.left <= IR))
            blocked = true;
        }
        if (blocked) break;
      }
      // True when one text zone ends about where another begins, as columns do. With no text
      // counted the start values make it false.
      const bool side_by_side = least_right <= most_left + xd / 5;
      if (!((a->joined && B.top < ab + 3 * yd / 2) || zone_text_coarsened || side_by_side)) break;
      // A box already joined needs one more text zone; a first pair needs two, or three if the
      // rule spans at least half the text width.
      const int need = a->joined || zone_text_coarsened ? 1 : 2 * aw >= m.text_w ? 3 : 2;
      // For a joined box or a gap under an inch the limit is the text area itself, so that test
      // passes. Otherwise text may cover 70 percent of the space, such as 70000 of 100000.
      const int64_t limit = a->joined || B.top < ab + yd ? inner_area : between * 7 / 10;
      if (inner < need || inner_area > limit) continue;
      for (int x = 0; !blocked && x < s->n[HR]; x++) {
        const box_rec& xr = hr[x];
        if (xr.removed || x == i || x == j) continue;
        const KDL_BBOX& X = xr.pgon.box;
        if (X.top < B.top && X.bottom > ab &&
            ((X.left < L - xd / 10 && X.right > IL) || (X.right > R + xd / 10 && X.left < IR)))
          blocked = true;
      }
      if (blocked) break;
      const int a2 = attr2(a->handle);
      // Two vertical rules make a table candidate (2), and a box that is one stays one through
      // later joins; anything else is a plain box (1).
      const int cls = vrules >= 2 && !zone_text_coarsened ? 2 : a2 == 2 ? 2 : 1;
      const int rc = join_into(a, b, {{1, REG_KIND_TEXT, 0, nullptr}, {2, cls, 0, nullptr}});
      if (rc != 0) return rc;
      a->joined = 1;
    }
  }
  return 0;
}

// ---- phase 2 ----

void marker_update(int* marker, int h) {
  // 0 means no rule yet, a handle means one rule, and -1 means at least two different ones, a
  // state that no later handle can undo.
  if (*marker == 0)
    *marker = h;
  else if (*marker != h)
    *marker = -1;
}

int tables(box_arrays* s, const ZONE_MEASURES& m) {
  const int xd = m.xdpi;
  for (int i = 0; i < s->n[HR]; i++) {
    box_rec* t = &s->rec[HR][i];
    if (t->removed || attr2(t->handle) != 2) continue;
    const KDL_BBOX T = t->pgon.box;
    const int tl = T.left - xd / 12, tr = T.right + xd / 12;
    int left_marker = 0, right_marker = 0;
    for (int z = 0; z < s->n[TX]; z++) {
      box_rec* zr = &s->rec[TX][z];
      if (zr->removed) continue;
      const KDL_BBOX Z = zr->pgon.box;
      if (!in_box(Z, T, tl, tr)) continue;
      if (set_attrs(zr->handle, {{2, 3, 0, nullptr}, {24, t->handle, 0, nullptr}}, nullptr) != 0)
        return -4;
      int16_t* lim = zr->extra;
      // Removed rules are deliberately not skipped: those joined into the box still divide its
      // rows through extra.
      for (int h = 0; h < s->n[HR]; h++) {
        const int16_t* hb = s->rec[HR][h].extra;
        const KDL_BBOX H = {hb[0], hb[1], hb[2], hb[3]};
        if (!in_box(H, T, tl, tr) || !(H.left < Z.right && H.right > Z.left)) continue;
        // Sums of two edges are compared to avoid halving. For text at 200 to 240, a rule at 150
        // to 154 sets the top limit to 152; one at 100 to 104 then fails the test against 152.
        const int mid = (H.top + H.bottom) / 2;
        if (H.top + H.bottom <= Z.top + Z.bottom && H.bottom >= lim[0])
          lim[0] = int16_t(std::min<int>(mid, Z.top));
        if (H.top + H.bottom >= Z.top + Z.bottom && H.top <= lim[1])
          lim[1] = int16_t(std::max<int>(mid, Z.bottom));
      }
      // A vertical rule must reach into the middle half of the row. With limits 152 and 262 it has
      // to start above 234 and end below 179.
      const int q1 = (3 * lim[0] + lim[1]) / 4, q3 = (3 * lim[1] + lim[0]) / 4;
      for (int v = 0; v < s->n[VR]; v++) {
        const box_rec& vr = s->rec[VR][v];
        const KDL_BBOX& V = vr.pgon.box;
        if (!(V.bottom > T.top && V.top < T.bottom && V.left >= tl && V.right <= tr && V.top < q3 &&
              V.bottom > q1))
          continue;
        const int mid = (V.left + V.right) / 2;
        if (V.left + V.right <= Z.left + Z.right) {
          marker_update(&left_marker, vr.handle);
          if (mid >= lim[2]) lim[2] = int16_t(std::min<int>(mid, Z.left));
        }
        if (V.left + V.right >= Z.left + Z.right) {
          marker_update(&right_marker, vr.handle);
          if (mid <= lim[3]) lim[3] = int16_t(std::max<int>(mid, Z.right));
        }
      }
    }
    // Two outer rules alone give one handle on each side and no grid. A third rule between two
    // columns of text gives both sides a second handle.
    const bool grid = left_marker == -1 && right_marker == -1;
    if (!grid && set_attrs(t->handle, {{2, 0, 0, nullptr}}, nullptr) != 0) return -4;
    for (int z = 0; z < s->n[TX]; z++) {
      box_rec* zr = &s->rec[TX][z];
      if (zr->removed || attr2(zr->handle) != 3 || parent(zr->handle) != t->handle) continue;
      zone_label_forward[zr->handle & 0xFF] = zone_label_forward[t->handle & 0xFF];
      if (!grid) {
        region_remove(zr->handle);
        zr->removed = 1;
        continue;
      }
      // Cells of one table with the same limits are one cell.
      for (int d = 0; d < s->n[TX]; d++) {
        box_rec* dr = &s->rec[TX][d];
        if (d == z || dr->removed || attr2(dr->handle) != 3 || parent(dr->handle) != t->handle ||
            std::memcmp(dr->extra, zr->extra, sizeof dr->extra) != 0)
          continue;
        zone_label_forward[dr->handle & 0xFF] = zone_label_forward[zr->handle & 0xFF];
        count_drop();
        region_remove(dr->handle);
        dr->removed = 1;
      }
      const int16_t* lim = zr->extra;
      // A side without a rule falls back to the table's own edge.
      const int16_t top = lim[0] != 0 ? lim[0] : T.top, bottom = lim[1] != 32767 ? lim[1] : T.bottom;
      const int16_t left = lim[2] != 0 ? lim[2] : T.left, right = lim[3] != 32767 ? lim[3] : T.right;
      KDL_POINT v[4] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
      const KDL_POLYGON cell = {4, {top, bottom, left, right}, v};
      if (set_attrs(zr->handle, {}, &cell) != 0) return -4;
      reread(zr);
    }
  }
  return 0;
}

// ---- phase 3 ----

int plain_boxes(box_arrays* s, const ZONE_MEASURES& m) {
  const int xd = m.xdpi, yd = m.ydpi;
  for (int i = 0; i < s->n[HR]; i++) {
    box_rec* h = &s->rec[HR][i];
    if (h->removed || attr2(h->handle) != 1) continue;
    for (int k : {HR, TX, VR})
      for (int x = 0; x < s->n[k]; x++) {
        box_rec* xr = &s->rec[k][x];
        if (xr->removed || xr == h) continue;
        const KDL_BBOX& X = xr->pgon.box;
        // The box is read again for each candidate, since every join may have enlarged it.
        const KDL_BBOX& H = h->pgon.box;
        if (!(X.left >= H.left - xd / 12 && X.right >= H.left && X.right <= H.right + xd / 12 &&
              X.left <= H.right && X.top >= H.top - yd / 7 && X.bottom <= H.bottom + yd / 7))
          continue;
        const int rc = join_into(h, xr, {});
        if (rc != 0) return rc;
      }
  }
  return 0;
}

}  // namespace

// Pairing must come first because the other two phases work from the class it leaves in attr2.
// Returns 0, -2 when the arrays cannot be allocated, -4 when a region cannot be written, or the
// status of a failed merge.
int zone_step_boxes(void) {
  const ZONE_MEASURES m = zone_measures();
  box_arrays s{};
  if (!arrays_build(&s)) return -2;
  int rc = pair_rules(&s, m);
  if (rc == 0 && !zone_text_coarsened) rc = tables(&s, m);
  if (rc == 0) rc = plain_boxes(&s, m);
  arrays_free(&s);
  return rc;
}
