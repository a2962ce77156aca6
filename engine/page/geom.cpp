// geom.cpp: polygon geometry.
//
//   boxes:        zone_pgon_bbox, zone_pgon_box_overlap
//   measures:     zone_pgon_area, zone_pgon_side_extents, zone_pgon_side_distance
//   containment:  zone_pgon_contains, zone_pgon_inside, zone_pgon_crosses
//   turns:        zone_pgon_right_turn, zone_pgon_turn_flag
//   outlines:     zone_pgon_simplify, zone_pgon_reverse, zone_pgon_start_topleft,
//                 zone_pgon_cross_find, zone_pgon_union, zone_pgon_merge_box,
//                 zone_pgon_fill_notches, zone_pgon_bridge_find
//   checking:     zone_pgon_check
#include <page/geom.h>

#include <core/errors.h>
#include <core/mem.h>

#include <algorithm>
#include <cstring>

namespace {

bool same(KDL_POINT a, KDL_POINT b) { return a.x == b.x && a.y == b.y; }

// Both ends count, and a and b may come in either order, so callers need not know which way an
// edge runs.
bool between(int v, int a, int b) { return (a <= v && v <= b) || (b <= v && v <= a); }

// A count of 0 still asks for one point, so a null result means a failed allocation and not an
// empty polygon. Whoever takes the array releases it with mem_free.
KDL_POINT* alloc_points(size_t count) {
  if (count == 0) count = 1;
  return static_cast<KDL_POINT*>(mem_alloc_nonfatal(count * sizeof(KDL_POINT)));
}

// A growable vertex list with a hard bound; every append is checked.
struct point_list {
  // Owned by the list until finish_outline hands it to the result; each failure path has to free
  // it.
  KDL_POINT* v;
  int32_t n;
  // Points there is room for. It must not exceed bound, which is why the callers clip their first
  // size before allocating.
  int32_t cap;
  int32_t bound;
};

// 0, -2 when the list cannot grow, -3 when the bound is reached.
int list_append(point_list* l, KDL_POINT p) {
  if (l->n >= l->cap) {
    // A full list at its bound means the walk is not closing, so this is reported as a walk error
    // and not as lack of memory.
    if (l->cap >= l->bound) return PGON_ERR_WALK;
    // Doubles, clipped to the bound. Two rectangles start with room for 4 + 4 + 5 = 13 points,
    // then grow to 26 and then to the bound of 29.
    int32_t cap = l->cap * 2 < l->bound ? l->cap * 2 : l->bound;
    KDL_POINT* grown = alloc_points(static_cast<size_t>(cap));
    // On failure the old array is still in place and still owned by the list, so the caller can
    // free it as usual.
    if (!grown) return PGON_ERR_NOMEM;
    std::memcpy(grown, l->v, static_cast<size_t>(l->n) * sizeof(KDL_POINT));
    mem_free(l->v);
    l->v = grown;
    l->cap = cap;
  }
  l->v[l->n++] = p;
  return 0;
}

// The outline walk of a union: from vertex `start` of w, following w until
// it meets o, then o, and so on, until the start point comes round again.
// The list receives the outline (start point once). 0, -2 or -3.
int walk_union(const KDL_POLYGON* w, const KDL_POLYGON* o, int32_t start, point_list* out) {
  // The start vertex must lie outside o. The walk ends only on coming back to exactly this point,
  // and a start buried in o is not on the union's outline.
  const KDL_POINT first = w->vertices[start];
  int rc = list_append(out, first);
  if (rc) return rc;
  KDL_POINT cur = first;
  int32_t idx = start;
  // Every pass appends a point or ends the walk, so the list's bound also
  // bounds the passes.
  for (;;) {
    const int32_t nw = w->count;
    KDL_POINT n = w->vertices[(idx + 1) % nw];
    KDL_POINT r = w->vertices[(idx + 2) % nw];
    // The vertex after next decides how a crossing exactly at n is treated. After a right turn or
    // straight on, o may take over at n; at a left turn w already bends outward and is followed
    // further.
    int flag = zone_pgon_turn_flag(cur, n, r);
    KDL_POINT p = cur;
    int e = zone_pgon_cross_find(&p, n, flag, o);
    KDL_POINT next;
    if (e >= 0) {
      next = p;
      // The crossed polygon becomes the one being followed. e is the end vertex of the crossed
      // edge, so idx is set one before it and the next pass heads from the crossing point to w[e].
      // The added count keeps the index from going negative when e is 0.
      std::swap(w, o);
      idx = (e - 1 + w->count) % w->count;  // the next vertex is w[e]
    } else {
      next = n;
      idx = (idx + 1) % nw;
    }
    // Tested before the append, so the start point is in the list once and the closing edge stays
    // implicit.
    if (same(next, first)) return 0;
    rc = list_append(out, next);
    if (rc) return rc;
    cur = next;
  }
}

// Room for every vertex of both polygons plus a crossing for each pair of edges, with 5 to spare:
// two rectangles give 16 + 4 + 4 + 5 = 29. The product is formed in 64 bits and capped at 1048576
// points.
int32_t walk_bound(int32_t na, int32_t nb) {
  int64_t b = static_cast<int64_t>(na) * nb + na + nb + 5;
  return b > (1 << 20) ? (1 << 20) : static_cast<int32_t>(b);
}

// Finishes a walked outline into *out: simplified, started top-left, the
// given box. Frees the list on failure.
int finish_outline(point_list* l, KDL_BBOX box, KDL_POLYGON* out) {
  // res borrows the list's array, which simplify and the rotation change in place. On success that
  // same array passes to *out, and the caller must no longer free it through the list.
  KDL_POLYGON res{l->n, box, l->v};
  int rc = zone_pgon_simplify(&res);
  if (rc) {
    mem_free(l->v);
    return rc;
  }
  zone_pgon_start_topleft(&res);
  *out = res;
  return 0;
}

}  // namespace

void zone_pgon_bbox(KDL_POLYGON* pgon) {
  if (!pgon || pgon->count <= 0 || !pgon->vertices) return;
  // The order is top, bottom, left, right. Each limit starts at the opposite end of the 16-bit
  // range, so the first vertex sets all four. An empty polygon returns earlier and keeps its old
  // box.
  KDL_BBOX b = {32767, -32768, 32767, -32768};
  for (int32_t i = 0; i < pgon->count; i++) {
    const KDL_POINT p = pgon->vertices[i];
    if (p.y < b.top) b.top = p.y;
    if (p.y > b.bottom) b.bottom = p.y;
    if (p.x < b.left) b.left = p.x;
    if (p.x > b.right) b.right = p.x;
  }
  pgon->box = b;
}

// Shoelace sum, halved. With y growing downward a clockwise outline is positive: (0,0), (10,0),
// (10,5), (0,5) sums to 100 and gives 50, while the same outline reversed gives -50. The sum is
// kept in 64 bits and the result clamped to the 32-bit range.
int32_t zone_pgon_area(const KDL_POLYGON* pgon) {
  if (!pgon || pgon->count <= 0 || !pgon->vertices) return 0;
  int64_t sum = 0;
  KDL_POINT prev = pgon->vertices[pgon->count - 1];
  for (int32_t i = 0; i < pgon->count; i++) {
    const KDL_POINT p = pgon->vertices[i];
    sum += static_cast<int64_t>(prev.x) * p.y - static_cast<int64_t>(p.x) * prev.y;
    prev = p;
  }
  sum >>= 1;
  if (sum > INT32_MAX) return INT32_MAX;
  if (sum < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(sum);
}

// Works on the stored boxes alone, so these must be up to date. Boxes that merely share a side
// have a width or height of 0 and give 0.
int32_t zone_pgon_box_overlap(const KDL_POLYGON* a, const KDL_POLYGON* b) {
  const int32_t w = std::min<int32_t>(a->box.right, b->box.right) -
                    std::max<int32_t>(a->box.left, b->box.left);
  const int32_t h = std::min<int32_t>(a->box.bottom, b->box.bottom) -
                    std::max<int32_t>(a->box.top, b->box.top);
  if (w < 1 || h < 1) return 0;
  return w * h;
}

// Each edge whose span covers the point adds 1 when the point is on its inner side and takes 1
// away otherwise, and an inside point ends at 4. In the square 0..10, (5,5) gets 1 from each edge;
// (15,5) gets -1 from the right edge and 1 from the left, so 0. The outline must run clockwise on
// screen, since a reversed one turns the signs round.
int zone_pgon_contains(int px, int py, const KDL_POLYGON* pgon) {
  if (!pgon || pgon->count < 4 || !pgon->vertices) return 0;
  const int32_t n = pgon->count;
  const KDL_POINT* v = pgon->vertices;
  int c = 0;
  for (int32_t i = 0; i < n; i++) {
    const KDL_POINT a = v[(i - 1 + n) % n];
    const KDL_POINT e = v[i];
    const KDL_POINT f = v[(i + 1) % n];
    const KDL_POINT g = v[(i + 2) % n];
    // On the outline counts as inside. The edge counts below miss points
    // on a horizontal step edge (outline coming from above, leaving
    // downward, or the reverse), so edges are tested directly.
    if ((e.x == f.x && px == e.x && between(py, e.y, f.y)) ||
        (e.y == f.y && py == e.y && between(px, e.x, f.x)))
      return 1;
    if (e.x == f.x) {
      if (e.y <= py && py <= f.y)
        c += px <= e.x ? 1 : -1;
      else if (f.y <= py && py <= e.y)
        c += px < e.x ? -1 : 1;
      // The point is in line with this vertical edge, and if the outline passes on across that
      // column, the horizontal edges on both sides have each counted it, as their spans include
      // the ends. One of the two counts is taken back here. The branch for horizontal edges does
      // the same for a point level with the edge.
      if (px == e.x) {
        const bool below = py >= e.y && py >= f.y;
        if (a.x < px && px < g.x)
          c += below ? -1 : 1;
        else if (g.x < px && px < a.x)
          c += below ? 1 : -1;
      }
    } else {
      if (e.x <= px && px <= f.x)
        c += py >= e.y ? 1 : -1;
      else if (f.x <= px && px <= e.x)
        c += py <= e.y ? 1 : -1;
      if (py == e.y) {
        const bool left = px < e.x || px < f.x;
        if (g.y < py && py < a.y)
          c += left ? 1 : -1;
        else if (a.y < py && py < g.y)
          c += left ? -1 : 1;
      }
    }
  }
  return c == 4 ? 1 : 0;
}

// Tests the vertices of a only; one lying on the outline of b counts as inside, and an a without
// vertices gives 1.
int zone_pgon_inside(const KDL_POLYGON* a, const KDL_POLYGON* b) {
  for (int32_t i = 0; i < a->count; i++)
    if (!zone_pgon_contains(a->vertices[i].x, a->vertices[i].y, b)) return 0;
  return 1;
}

namespace {

// 1 when p has a vertex inside q and one outside q.
int straddles(const KDL_POLYGON* p, const KDL_POLYGON* q) {
  bool in = false, outside = false;
  for (int32_t i = 0; i < p->count; i++) {
    if (zone_pgon_contains(p->vertices[i].x, p->vertices[i].y, q))
      in = true;
    else
      outside = true;
    if (in && outside) return 1;
  }
  return 0;
}

}  // namespace

int zone_pgon_crosses(const KDL_POLYGON* a, const KDL_POLYGON* b) {
  // Strict comparisons, so boxes that just touch go on to the vertex tests.
  if (a->box.bottom < b->box.top || b->box.bottom < a->box.top ||
      a->box.right < b->box.left || b->box.right < a->box.left)
    return 0;
  if (straddles(a, b)) return 1;
  // Both directions are needed: a narrow b poking into the side of a wide a has vertices in and
  // out of a, while all of a's vertices are outside b. A polygon wholly within the other straddles
  // in neither direction and gives 0.
  if (straddles(b, a)) return 1;
  return 0;
}

int zone_pgon_simplify(KDL_POLYGON* pgon) {
  const int32_t n = pgon->count;
  if (n <= 1 || !pgon->vertices) return 0;
  KDL_POINT* v = pgon->vertices;
  if (n == 2) {
    if (same(v[0], v[1])) pgon->count = 1;
    return 0;
  }
  // The result is built apart because the last step reads v[0] again, which an in-place pass could
  // already have overwritten. It also leaves the polygon untouched when memory runs out.
  KDL_POINT* work = alloc_points(static_cast<size_t>(n));
  if (!work) return PGON_ERR_NOMEM;
  int32_t kept = 0;
  KDL_POINT p = v[n - 1];
  for (int32_t i = 0; i < n; i++) {
    const KDL_POINT q = v[i];
    const KDL_POINT r = v[(i + 1) % n];
    // q is dropped only when it lies between its neighbours on one line, so a spike that doubles
    // back on itself is kept. p is the last vertex kept, so a whole run of points on one line
    // shrinks to its two ends.
    const bool on_vertical = p.x == q.x && q.x == r.x && between(q.y, p.y, r.y);
    const bool on_horizontal = p.y == q.y && q.y == r.y && between(q.x, p.x, r.x);
    if (on_vertical || on_horizontal) continue;
    work[kept++] = q;
    p = q;
  }
  std::memcpy(v, work, static_cast<size_t>(kept) * sizeof(KDL_POINT));
  pgon->count = kept;
  mem_free(work);
  return 0;
}

void zone_pgon_reverse(KDL_POINT* vertices, int32_t count) {
  if (!vertices || count < 3) return;
  // The first vertex stays first and only the rest turn round: 0 1 2 3 becomes 0 3 2 1. Callers
  // thus keep the start they chose.
  std::reverse(vertices + 1, vertices + count);
}

// Picks the topmost vertex, the leftmost among equals, and rotates the array so that the cyclic
// order is unchanged. On a clockwise axis-parallel outline the first edge then runs to the right,
// which the edge parity in notch_pass relies on.
void zone_pgon_start_topleft(KDL_POLYGON* pgon) {
  if (!pgon || pgon->count < 2 || !pgon->vertices) return;
  int32_t best = 0;
  for (int32_t i = 1; i < pgon->count; i++) {
    const KDL_POINT p = pgon->vertices[i], b = pgon->vertices[best];
    if (p.y < b.y || (p.y == b.y && p.x < b.x)) best = i;
  }
  std::rotate(pgon->vertices, pgon->vertices + best, pgon->vertices + pgon->count);
}

// Right is meant as seen on screen with y downward: heading right and then down is a right turn.
// Going straight on, a step of length 0 and a diagonal step give 0.
int zone_pgon_right_turn(KDL_POINT p, KDL_POINT q, KDL_POINT r) {
  if (p.y == q.y) {
    if (q.x > p.x) return r.y > q.y;
    if (q.x < p.x) return r.y < q.y;
  }
  if (p.x == q.x) {
    if (q.y > p.y) return r.x < q.x;
    if (q.y < p.y) return r.x > q.x;
  }
  return 0;
}

// Differs from zone_pgon_right_turn in that going straight on also gives 1; only a left turn or a
// turn straight back along x or y needs care, and of these the left turn gives 0.
int zone_pgon_turn_flag(KDL_POINT p, KDL_POINT q, KDL_POINT r) {
  if (p.y == q.y) {
    if (q.x > p.x) return r.y >= p.y;
    if (q.x < p.x) return r.y <= p.y;
  }
  if (p.x == q.x) {
    if (q.y < p.y) return r.x >= q.x;
    if (q.y > p.y) return r.x <= q.x;
  }
  return 0;
}

// Looks along the step from *p to n for the nearest edge of other that leads into it, moves *p to
// the crossing and returns the index of that edge's end vertex. Without one it returns -1 and
// leaves *p alone. Only one edge direction is accepted for each heading: going down, edges running
// right, which are the upper sides of a clockwise outline.
int zone_pgon_cross_find(KDL_POINT* p, KDL_POINT n, int flag, const KDL_POLYGON* other) {
  const KDL_POINT at = *p;
  if (same(at, n) || (at.x != n.x && at.y != n.y)) return -1;
  if (!other || other->count <= 0 || !other->vertices) return -1;
  const int32_t m = other->count;
  const KDL_POINT* v = other->vertices;
  int found = -1;
  int best = 0;
  for (int32_t i = 0; i < m; i++) {
    const KDL_POINT e0 = v[i];
    const KDL_POINT e1 = v[(i + 1) % m];
    const int index = (i + 1) % m;
    if (at.x == n.x) {
      if (e0.y != e1.y) continue;
      bool hit;
      if (n.y > at.y) {  // down
        // An edge level with n counts only when flag is 1, and then with both its ends. Otherwise
        // the edge must come before n and its end vertex is left out, so a corner is not claimed
        // by the edge that finishes there.
        if (e0.y < at.y) continue;
        if (flag == 1 && e0.y == n.y)
          hit = e0.x <= at.x && at.x <= e1.x;
        else
          hit = e0.y < n.y && e0.x <= at.x && at.x < e1.x;
        if (hit && (found < 0 || e0.y < best)) found = index, best = e0.y;
      } else {  // up
        if (e0.y > at.y) continue;
        if (flag == 1 && e0.y == n.y)
          hit = e1.x <= at.x && at.x <= e0.x;
        else
          hit = e0.y > n.y && e1.x < at.x && at.x <= e0.x;
        if (hit && (found < 0 || e0.y >= best)) found = index, best = e0.y;
      }
    } else {
      if (e0.x != e1.x) continue;
      bool hit;
      if (n.x > at.x) {  // right
        if (e0.x < at.x) continue;
        if (flag == 1 && e0.x == n.x)
          hit = e1.y <= at.y && at.y <= e0.y;
        else
          hit = e0.x < n.x && e1.y < at.y && at.y <= e0.y;
        if (hit && (found < 0 || e0.x < best)) found = index, best = e0.x;
      } else {  // left
        if (e0.x > at.x) continue;
        if (flag == 1 && e0.x == n.x)
          hit = e0.y <= at.y && at.y <= e1.y;
        else
          hit = e0.x > n.x && e0.y <= at.y && at.y < e1.y;
        if (hit && (found < 0 || e0.x >= best)) found = index, best = e0.x;
      }
    }
  }
  if (found < 0) return -1;
  // The step is axis-parallel, so only the coordinate along it changes.
  if (at.x == n.x)
    p->y = static_cast<int16_t>(best);
  else
    p->x = static_cast<int16_t>(best);
  return found;
}

int zone_pgon_union(const KDL_POLYGON* a, const KDL_POLYGON* b, KDL_POLYGON* out) {
  if (a->count <= 0 || b->count <= 0) return PGON_ERR_NOSTART;
  KDL_BBOX box = a->box;
  prep_box_union(&box, &b->box);
  point_list l{nullptr, 0, a->count + b->count + 5, walk_bound(a->count, b->count)};
  if (l.cap > l.bound) l.cap = l.bound;
  l.v = alloc_points(static_cast<size_t>(l.cap));
  if (!l.v) return PGON_ERR_NOMEM;
  const KDL_POLYGON* w = nullptr;
  const KDL_POLYGON* o = nullptr;
  int32_t start = -1;
  for (int32_t i = 0; i < b->count && start < 0; i++)
    if (!zone_pgon_contains(b->vertices[i].x, b->vertices[i].y, a)) start = i, w = b, o = a;
  for (int32_t i = 0; i < a->count && start < 0; i++)
    if (!zone_pgon_contains(a->vertices[i].x, a->vertices[i].y, b)) start = i, w = a, o = b;
  // Each vertex of either polygon lies in the other, as with two equal outlines, so there is
  // nowhere to start.
  if (start < 0) {
    mem_free(l.v);
    return PGON_ERR_NOSTART;
  }
  int rc = walk_union(w, o, start, &l);
  if (rc) {
    mem_free(l.v);
    return rc;
  }
  return finish_outline(&l, box, out);
}

int zone_pgon_merge_box(const KDL_POLYGON* a, const KDL_POLYGON* b, KDL_POLYGON* out,
                        int axis) {
  const KDL_POLYGON* r;
  // The polygon that is narrower (axis set) or lower (axis 0) is replaced by its box; on a tie
  // this is a. The other one, q, keeps its outline.
  if (axis)
    r = (b->box.right - b->box.left) < (a->box.right - a->box.left) ? b : a;
  else
    r = (b->box.bottom - b->box.top) < (a->box.bottom - a->box.top) ? b : a;
  const KDL_POLYGON* q = r == a ? b : a;
  const int32_t nq = q->count > 0 && q->vertices ? q->count : 0;
  point_list l{nullptr, 0, nq + 9, walk_bound(nq, 4)};
  if (l.cap > l.bound) l.cap = l.bound;
  l.v = alloc_points(static_cast<size_t>(l.cap));
  if (!l.v) return PGON_ERR_NOMEM;

  int top = r->box.top, bottom = r->box.bottom, left = r->box.left, right = r->box.right;
  auto corner_in = [&](int x, int y) { return zone_pgon_contains(x, y, q) != 0; };
  // With no corner in q there may be a gap between the two, so the box is stretched to the nearest
  // facing edges of q. For q = 0..10 square and a box spanning x 2..8, y 15..20, the lower side of
  // q at y = 10 moves the top from 15 to 10. A side with no facing edge stays put.
  if (!corner_in(left, top) && !corner_in(right, top) && !corner_in(right, bottom) &&
      !corner_in(left, bottom)) {
    // The new limits are gathered apart, so each test still uses the original box and the order of
    // q's edges cannot change which of them qualify.
    int ntop = top, nbottom = bottom, nleft = left, nright = right;
    bool has_top = false, has_bottom = false, has_left = false, has_right = false;
    for (int32_t i = 0; i < nq; i++) {
      const KDL_POINT e0 = q->vertices[i], e1 = q->vertices[(i + 1) % nq];
      if (e0.y == e1.y) {
        const bool across_left = e0.x >= left && left >= e1.x;
        const bool across_right = e0.x >= right && right >= e1.x;
        if (e0.y <= top && (across_left || across_right) && (!has_top || e0.y > ntop))
          ntop = e0.y, has_top = true;
        const bool across_left_r = e0.x <= left && left <= e1.x;
        const bool across_right_r = e0.x <= right && right <= e1.x;
        if (e0.y >= bottom && (across_left_r || across_right_r) &&
            (!has_bottom || e0.y < nbottom))
          nbottom = e0.y, has_bottom = true;
      }
      if (e0.x == e1.x) {
        const bool down_top = e0.y <= top && top <= e1.y;
        const bool down_bottom = e0.y <= bottom && bottom <= e1.y;
        if (e0.x <= left && (down_top || down_bottom) && (!has_left || e0.x > nleft))
          nleft = e0.x, has_left = true;
        const bool up_top = e1.y <= top && top <= e0.y;
        const bool up_bottom = e1.y <= bottom && bottom <= e0.y;
        if (e0.x >= right && (up_top || up_bottom) && (!has_right || e0.x < nright))
          nright = e0.x, has_right = true;
      }
    }
    top = ntop, bottom = nbottom, left = nleft, right = nright;
  }
  KDL_POINT t[4] = {{static_cast<int16_t>(left), static_cast<int16_t>(top)},
                    {static_cast<int16_t>(right), static_cast<int16_t>(top)},
                    {static_cast<int16_t>(right), static_cast<int16_t>(bottom)},
                    {static_cast<int16_t>(left), static_cast<int16_t>(bottom)}};
  KDL_BBOX box = {static_cast<int16_t>(top), static_cast<int16_t>(bottom),
                  static_cast<int16_t>(left), static_cast<int16_t>(right)};
  if (nq > 0) prep_box_union(&box, &q->box);

  int32_t outside = -1;
  for (int32_t i = 0; i < nq && outside < 0; i++) {
    const KDL_POINT p = q->vertices[i];
    if (p.x < left || p.x > right || p.y < top || p.y > bottom) outside = i;
  }
  // No vertex of q is beyond the rectangle, or q is empty, so the rectangle alone is the outline.
  // The list has at least 9 places, enough for the four corners.
  if (outside < 0) {
    std::memcpy(l.v, t, sizeof t);
    *out = KDL_POLYGON{4, box, l.v};
    return 0;
  }
  const KDL_POINT o = q->vertices[outside];
  // The walk starts at q's extreme vertex on the side where one was found outside. That vertex is
  // at least as far out, so it is surely outside the rectangle and on the joint outline.
  int32_t start = 0;
  for (int32_t i = 1; i < nq; i++) {
    const KDL_POINT p = q->vertices[i], s = q->vertices[start];
    if (o.x < left ? p.x < s.x : o.x > right ? p.x > s.x : o.y < top ? p.y < s.y : p.y > s.y)
      start = i;
  }
  const KDL_POLYGON tp{4, box, t};
  int rc = walk_union(q, &tp, start, &l);
  if (rc) {
    mem_free(l.v);
    return rc;
  }
  return finish_outline(&l, box, out);
}

// Extends the step from a to b and returns the end index of an edge that faces it across a gap of
// at most tx sideways or ty up or down. Only edges ending at indices of the given parity are
// tried, which on an alternating outline are those at right angles to the step.
int zone_pgon_bridge_find(KDL_POINT a, KDL_POINT b, int parity, int32_t count, int tx,
                          int ty, const KDL_POINT* v, int* coord) {
  if (!v || count <= 0) return -1;
  int found = -1;
  int best = 0;
  for (int32_t k = parity & 1; k < count; k += 2) {
    const KDL_POINT e0 = v[k == 0 ? count - 1 : k - 1];
    const KDL_POINT e1 = v[k];
    if (a.y == b.y && b.x != a.x) {
      if (e0.x != e1.x) continue;
      if (b.x > a.x) {  // right
        if (!(e0.x >= b.x && e0.y >= a.y && a.y >= e1.y && e0.x <= b.x + tx)) continue;
        // At equal distance an edge that begins level with the step is preferred, since the
        // outline goes on from there without a leftover jog.
        if (found < 0 || e0.x < best || (e0.x == best && e0.y == a.y))
          found = k, best = e0.x;
      } else {  // left
        if (!(e0.x <= b.x && e0.y <= a.y && a.y <= e1.y && b.x <= e0.x + tx)) continue;
        const bool none = found < 0 || best == 0;
        if (none || e0.x > best || (e0.x == best && e0.y == a.y)) found = k, best = e0.x;
      }
    } else if (a.x == b.x && b.y != a.y) {
      if (e0.y != e1.y) continue;
      if (b.y > a.y) {  // down
        if (!(e0.y >= b.y && e0.x <= a.x && a.x <= e1.x && e0.y <= b.y + ty)) continue;
        if (found < 0 || e0.y < best || (e0.y == best && e0.x == a.x))
          found = k, best = e0.y;
      } else {  // up
        if (!(e0.y <= b.y && e1.x <= a.x && a.x <= e0.x && b.y <= e0.y + ty)) continue;
        const bool none = found < 0 || best == 0;
        if (none || e0.y > best || (e0.y == best && e0.x == a.x)) found = k, best = e0.y;
      }
    }
  }
  if (found >= 0 && coord) *coord = best;
  return found;
}

namespace {

// One notch pass over v[0..n-1] into out (room for n). Returns the count.
int32_t notch_pass(const KDL_POINT* v, int32_t n, int tx, int ty, KDL_POINT* out) {
  int32_t k = 0;
  out[k++] = v[0];
  KDL_POINT cur = v[0], next = v[1];
  int32_t i = 1;
  for (;;) {
    i += 1;
    if (i >= n) {
      if (k < n) out[k++] = next;
      return k;
    }
    const KDL_POINT prev = cur;
    cur = next;
    next = v[i];
    // A right turn may open a notch. For (0,0), (10,0), (10,5), (13,5), (13,0), (20,0), ... and tx
    // = 3, the turn at (10,0) finds the edge ending at index 4; cur becomes (13,0) and the notch's
    // inner vertices are skipped. The repeated (13,0) this leaves is removed by the simplify that
    // follows.
    if (zone_pgon_right_turn(prev, cur, next)) {
      int c = 0;
      const int j = zone_pgon_bridge_find(prev, cur, i & 1, n, tx, ty, v, &c);
      // Only edges further along may be joined, so i always advances. Index 0 is the closing edge
      // back to the start, already in the output, and ends the pass.
      if (j >= 0 && (j > i || j == 0)) {
        if (prev.y == cur.y)
          cur.x = static_cast<int16_t>(c);
        else
          cur.y = static_cast<int16_t>(c);
        next = v[j];
        i = j;
      }
    }
    if (k < n) out[k++] = cur;
    if (i == 0) return k;
  }
}

// Swapping x and y turns a clockwise outline anticlockwise, and reversing the order turns it back,
// so the same clockwise tests work on it. Applying mirror twice restores the original.
void mirror(KDL_POINT* v, int32_t n) {
  zone_pgon_reverse(v, n);
  for (int32_t i = 0; i < n; i++) std::swap(v[i].x, v[i].y);
}

}  // namespace

int zone_pgon_fill_notches(const KDL_POLYGON* pgon, KDL_POLYGON* out, int tx, int ty) {
  const int32_t n = pgon->count > 0 && pgon->vertices ? pgon->count : 0;
  KDL_POINT* res = alloc_points(static_cast<size_t>(n));
  if (!res) return PGON_ERR_NOMEM;
  if (n < 4) {
    if (n) std::memcpy(res, pgon->vertices, static_cast<size_t>(n) * sizeof(KDL_POINT));
    *out = KDL_POLYGON{n, pgon->box, res};
    return 0;
  }
  KDL_POINT* src = alloc_points(static_cast<size_t>(n));
  KDL_POINT* mid = alloc_points(static_cast<size_t>(n));
  if (!src || !mid) {
    mem_free(src);
    mem_free(mid);
    mem_free(res);
    return PGON_ERR_NOMEM;
  }
  // The pass needs a top-left start, so a copy is rotated and the caller's polygon stays as it
  // was.
  std::memcpy(src, pgon->vertices, static_cast<size_t>(n) * sizeof(KDL_POINT));
  KDL_POLYGON work{n, pgon->box, src};
  zone_pgon_start_topleft(&work);

  KDL_POLYGON m{notch_pass(src, n, tx, ty, mid), pgon->box, mid};
  int rc = zone_pgon_simplify(&m);
  KDL_POLYGON r{0, pgon->box, res};
  if (rc == 0) {
    if (m.count >= 2) {
      mirror(mid, m.count);
      // The second pass runs round the outline the other way with the axes exchanged, so the two
      // tolerances are exchanged too.
      r.count = notch_pass(mid, m.count, ty, tx, res);
    } else {
      std::memcpy(res, mid, static_cast<size_t>(m.count) * sizeof(KDL_POINT));
      r.count = m.count;
      // notch_pass needs two vertices, so shorter results skip it; this mirror is cancelled by the
      // one after the branch.
      mirror(res, r.count);
    }
    mirror(res, r.count);
    rc = zone_pgon_simplify(&r);
  }
  mem_free(src);
  mem_free(mid);
  if (rc) {
    mem_free(res);
    return rc;
  }
  r.box = pgon->box;
  *out = r;
  return 0;
}

void zone_pgon_side_extents(const KDL_POLYGON* pgon, int* right_top, int* right_bottom,
                            int* left_top, int* left_bottom) {
  // Start values that remain if no vertex lies on a side of the stored box: top 32767 and bottom
  // 0.
  int rt = 32767, rb = 0, lt = 32767, lb = 0;
  for (int32_t i = 0; pgon->vertices && i < pgon->count; i++) {
    const KDL_POINT p = pgon->vertices[i];
    if (p.x == pgon->box.right) {
      if (p.y < rt) rt = p.y;
      if (p.y > rb) rb = p.y;
    }
    if (p.x == pgon->box.left) {
      if (p.y < lt) lt = p.y;
      if (p.y > lb) lb = p.y;
    }
  }
  *right_top = rt, *right_bottom = rb, *left_top = lt, *left_bottom = lb;
}

// Side 4 measures to the edges running up, the left walls of a clockwise outline; other values
// measure to those running down. From (-5,5) to the square 0..10, side 4 gives 0 + 5 = 5. Edges
// not level with y are skipped, and 32767 means none was found. The distance is signed, so a wall
// already passed counts as negative.
int zone_pgon_side_distance(int x, int y, const KDL_POLYGON* pgon, int side) {
  int best = 32767;
  const int32_t n = pgon->vertices ? pgon->count : 0;
  for (int32_t i = 0; i < n; i++) {
    const KDL_POINT e0 = pgon->vertices[i], e1 = pgon->vertices[(i + 1) % n];
    if (e0.x != e1.x) continue;
    int value;
    if (side == 4) {
      if (!(e1.y <= y && y <= e0.y)) continue;
      value = e0.x - x;
    } else {
      if (!(e0.y <= y && y <= e1.y)) continue;
      value = x - e0.x;
    }
    if (value < best) best = value;
  }
  return best;
}

namespace {

struct seg {
  KDL_POINT a, b;
};

// Closed axis-parallel segments share a point.
bool segs_meet(const seg& s, const seg& t) {
  const int sx0 = std::min(s.a.x, s.b.x), sx1 = std::max(s.a.x, s.b.x);
  const int sy0 = std::min(s.a.y, s.b.y), sy1 = std::max(s.a.y, s.b.y);
  const int tx0 = std::min(t.a.x, t.b.x), tx1 = std::max(t.a.x, t.b.x);
  const int ty0 = std::min(t.a.y, t.b.y), ty1 = std::max(t.a.y, t.b.y);
  // An axis-parallel segment fills its own bounding box, so overlapping boxes are an exact test
  // here; the closed comparisons make a mere touch count.
  return sx0 <= tx1 && tx0 <= sx1 && sy0 <= ty1 && ty0 <= sy1;
}

}  // namespace

int zone_pgon_check(const KDL_POLYGON* pgon) {
  if (!pgon || pgon->count < 0) return KDL_ERR_BADARG;
  if (pgon->count == 0) return 0;
  const int32_t n = pgon->count;
  // The count must be even, as with an odd one the closing edge and the first edge would run the
  // same way and break the alternation.
  if (n < 4 || (n & 1) || n > PGON_MAX_VERTICES || !pgon->vertices) return KDL_ERR_BADARG;
  const KDL_POINT* v = pgon->vertices;
  // Edges alternate: every second one horizontal, the others vertical,
  // none of length 0.
  const bool first_h = v[0].y == v[1].y;
  for (int32_t i = 0; i < n; i++) {
    const KDL_POINT a = v[i], b = v[(i + 1) % n];
    const bool want_h = ((i & 1) == 0) == first_h;
    // An edge of length 0 would pass as horizontal and as vertical, so it needs its own test.
    if (same(a, b)) return KDL_ERR_BADARG;
    if (want_h ? a.y != b.y : a.x != b.x) return KDL_ERR_BADARG;
  }
  // No two edges meet other than neighbours at their common vertex (which
  // alternation already ensures for neighbours).
  for (int32_t i = 0; i < n; i++) {
    const seg p{v[i], v[(i + 1) % n]};
    // Starts two edges on, which leaves out the edge itself and its successor. Each remaining pair
    // is tested once, so the time grows with the square of the vertex count.
    for (int32_t j = i + 2; j < n; j++) {
      if (i == 0 && j == n - 1) continue;  // neighbours through the closing edge
      if (segs_meet(p, seg{v[j], v[(j + 1) % n]})) return KDL_ERR_BADARG;
    }
  }
  return 0;
}
