// Polygon geometry: boxes, areas, point tests against a ray-casting oracle,
// simplification, unions of rectangles against a cell raster, box merges,
// notch filling, side measures and the outline check.
#include <gtest/gtest.h>
#include <core/mem.h>
#include <page/geom.h>

#include <algorithm>
#include <random>
#include <vector>

#include "page_support.h"

bool operator==(KDL_POINT a, KDL_POINT b) { return a.x == b.x && a.y == b.y; }
std::ostream& operator<<(std::ostream& os, KDL_POINT p) { return os << "(" << p.x << "," << p.y << ")"; }

namespace {

// An out polygon that frees its array.
struct Out {
  KDL_POLYGON p{0, BBOX_EMPTY, nullptr};
  ~Out() {
    if (p.vertices) mem_free(p.vertices);
  }
  std::vector<KDL_POINT> pts() const { return {p.vertices, p.vertices + p.count}; }
};

KDL_POINT pt(int x, int y) { return KDL_POINT{int16_t(x), int16_t(y)}; }

// Oracle: on an edge, or inside by the parity of rightward ray crossings
// (vertical edges, half-open in y).
int oracle_contains(int px, int py, const std::vector<KDL_POINT>& v) {
  const size_t n = v.size();
  int crossings = 0;
  for (size_t i = 0; i < n; i++) {
    const KDL_POINT a = v[i], b = v[(i + 1) % n];
    const int x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x);
    const int y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
    if (x0 <= px && px <= x1 && y0 <= py && py <= y1) return 1;
    if (a.x == b.x && a.x > px && y0 <= py && py < y1) crossings++;
  }
  return crossings & 1;
}

// A random skyline: columns with random tops over a common bottom,
// clockwise, then one of eight symmetries (restored to clockwise).
std::vector<KDL_POINT> skyline(std::mt19937& rng, int sym) {
  std::vector<KDL_POINT> v = skyline_outline(rng, 6, 6, 20, 24);
  bool flipped = false;
  for (auto& p : v) {
    int x = p.x, y = p.y;
    if (sym & 1) x = 40 - x;
    if (sym & 2) y = 40 - y;
    if (sym & 4) std::swap(x, y);
    p = {int16_t(x), int16_t(y)};
  }
  flipped = ((sym & 1) != 0) ^ ((sym & 2) != 0) ^ ((sym & 4) != 0);
  if (flipped) std::reverse(v.begin() + 1, v.end());
  return v;
}

TEST(BoxOps, UnionAndClear) {
  KDL_BBOX b;
  prep_box_clear(&b);
  EXPECT_EQ(b.top, 32767);
  EXPECT_EQ(b.bottom, 0);
  EXPECT_EQ(b.left, 32767);
  EXPECT_EQ(b.right, 0);
  const KDL_BBOX o = {10, 20, 5, 8};
  prep_box_union(&b, &o);
  EXPECT_EQ(b.top, 10);
  EXPECT_EQ(b.bottom, 20);
  EXPECT_EQ(b.left, 5);
  EXPECT_EQ(b.right, 8);
  const KDL_BBOX neg = {-4, 3, -9, 2};  // signed comparisons
  prep_box_union(&b, &neg);
  EXPECT_EQ(b.top, -4);
  EXPECT_EQ(b.bottom, 20);
  EXPECT_EQ(b.left, -9);
  EXPECT_EQ(b.right, 8);
}

TEST(PolygonMeasures, AreaSignAndBoxOverlap) {
  Poly cw = rect(0, 0, 10, 10);
  EXPECT_EQ(zone_pgon_area(&cw), 100);
  Poly ccw({{0, 0}, {0, 10}, {10, 10}, {10, 0}});
  EXPECT_EQ(zone_pgon_area(&ccw), -100);
  KDL_POLYGON none{0, BBOX_EMPTY, nullptr};
  EXPECT_EQ(zone_pgon_area(&none), 0);
  Poly l({{0, 0}, {4, 0}, {4, 2}, {8, 2}, {8, 6}, {0, 6}});
  EXPECT_EQ(zone_pgon_area(&l), 4 * 2 + 8 * 4);

  struct Case {
    KDL_BBOX a, b;
    int32_t overlap;
  } cases[] = {
      {{0, 10, 0, 10}, {10, 20, 10, 20}, 0},  // one corner pixel, area 0
      {{0, 10, 0, 10}, {5, 20, 5, 20}, 25},
      {{0, 10, 0, 10}, {2, 4, 3, 9}, 12},
      {{0, 10, 0, 10}, {11, 20, 0, 10}, 0},
  };
  for (const auto& c : cases) {
    KDL_POLYGON a{0, c.a, nullptr}, b{0, c.b, nullptr};
    EXPECT_EQ(zone_pgon_box_overlap(&a, &b), c.overlap);
    EXPECT_EQ(zone_pgon_box_overlap(&b, &a), c.overlap);
  }
}

TEST(PolygonContains, SquarePointsAndShortPolygons) {
  Poly sq = rect(0, 0, 10, 10);
  struct Case {
    int x, y, in;
  } cases[] = {{5, 5, 1}, {10, 5, 1}, {0, 0, 1}, {10, 10, 1}, {0, 7, 1},
               {11, 5, 0}, {-1, 5, 0}, {5, -1, 0}, {5, 11, 0}, {11, 11, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(zone_pgon_contains(c.x, c.y, &sq), c.in) << c.x << "," << c.y;
  Poly tri({{0, 0}, {10, 0}, {10, 10}});
  EXPECT_EQ(zone_pgon_contains(5, 1, &tri), 0);
}

TEST(PolygonContains, AgreesWithRayCastingOnSkylines) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; round++) {
    Poly p(skyline(rng, round % 8));
    ASSERT_GT(zone_pgon_area(&p), 0);
    for (int y = -2; y <= 42; y++)
      for (int x = -2; x <= 42; x++)
        ASSERT_EQ(zone_pgon_contains(x, y, &p), oracle_contains(x, y, p.v))
            << "round " << round << " at " << x << "," << y << " " << testing::PrintToString(p.v);
  }
}

TEST(PolygonContains, InsideAndCrossing) {
  Poly outer = rect(0, 0, 20, 20), inner = rect(5, 5, 10, 10), part = rect(15, 15, 30, 30),
       away = rect(40, 40, 50, 50);
  EXPECT_EQ(zone_pgon_inside(&inner, &outer), 1);
  EXPECT_EQ(zone_pgon_inside(&outer, &inner), 0);
  EXPECT_EQ(zone_pgon_inside(&part, &outer), 0);
  KDL_POLYGON none{0, BBOX_EMPTY, nullptr};
  EXPECT_EQ(zone_pgon_inside(&none, &inner), 1);
  EXPECT_EQ(zone_pgon_crosses(&part, &outer), 1);
  EXPECT_EQ(zone_pgon_crosses(&outer, &part), 1);
  EXPECT_EQ(zone_pgon_crosses(&inner, &outer), 0);  // containment is no crossing
  EXPECT_EQ(zone_pgon_crosses(&away, &outer), 0);
  Poly bar = rect(-5, 8, 25, 12);  // crosses without a vertex inside
  EXPECT_EQ(zone_pgon_crosses(&bar, &outer), 0);
}

TEST(PolygonOutline, SimplifyDropsStraightVertices) {
  Poly p({{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}});
  ASSERT_EQ(zone_pgon_simplify(&p.p), 0);
  ASSERT_EQ(p.p.count, 4);
  const std::vector<KDL_POINT> want = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  for (int i = 0; i < 4; i++) EXPECT_TRUE(p.v[i] == want[i]) << i;

  Poly pair({{3, 4}, {3, 4}});
  ASSERT_EQ(zone_pgon_simplify(&pair.p), 0);
  EXPECT_EQ(pair.p.count, 1);

  Poly dup({{0, 0}, {10, 0}, {10, 0}, {10, 10}, {10, 10}, {0, 10}, {0, 5}});
  ASSERT_EQ(zone_pgon_simplify(&dup.p), 0);
  EXPECT_EQ(dup.p.count, 4);
  EXPECT_EQ(zone_pgon_area(&dup.p), 100);
}

TEST(PolygonOutline, ReverseAndTopLeftStart) {
  std::vector<KDL_POINT> v = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  zone_pgon_reverse(v.data(), 4);
  EXPECT_TRUE(v[0] == pt(0, 0));
  EXPECT_TRUE(v[1] == pt(0, 10));
  EXPECT_TRUE(v[3] == pt(10, 0));
  Poly p({{10, 10}, {0, 10}, {0, 2}, {4, 2}, {4, 0}, {10, 0}});
  zone_pgon_start_topleft(&p.p);
  EXPECT_TRUE(p.v[0] == pt(4, 0));
  EXPECT_TRUE(p.v[1] == pt(10, 0));
  EXPECT_TRUE(p.v[5] == pt(4, 2));
}

TEST(PolygonOutline, TurnTests) {
  const KDL_POINT o{0, 0}, r{10, 0}, d{0, 10};
  EXPECT_EQ(zone_pgon_right_turn(o, r, pt(10, 5)), 1);   // right, then down
  EXPECT_EQ(zone_pgon_right_turn(o, r, pt(10, -5)), 0);  // right, then up
  EXPECT_EQ(zone_pgon_right_turn(o, d, pt(-5, 10)), 1);  // down, then left
  EXPECT_EQ(zone_pgon_right_turn(o, d, pt(5, 10)), 0);
  EXPECT_EQ(zone_pgon_right_turn(d, o, pt(5, 0)), 1);    // up, then right
  EXPECT_EQ(zone_pgon_right_turn(r, o, pt(0, -5)), 1);   // left, then up
  EXPECT_EQ(zone_pgon_right_turn(o, r, pt(20, 0)), 0);   // straight
  EXPECT_EQ(zone_pgon_turn_flag(o, r, pt(20, 0)), 1);
  EXPECT_EQ(zone_pgon_turn_flag(o, d, pt(0, 20)), 1);
  EXPECT_EQ(zone_pgon_turn_flag(o, d, pt(5, 10)), 0);
}

TEST(PolygonOutline, CrossFindMovesOntoNearestEdge) {
  Poly other = rect(10, 10, 20, 20);
  KDL_POINT p{15, 0};
  EXPECT_EQ(zone_pgon_cross_find(&p, KDL_POINT{15, 30}, 0, &other), 1);  // top edge ends at 1
  EXPECT_TRUE(p == pt(15, 10));
  p = {0, 15};
  EXPECT_EQ(zone_pgon_cross_find(&p, KDL_POINT{30, 15}, 0, &other), 0);  // left edge runs up
  EXPECT_TRUE(p == pt(10, 15));
  p = {0, 15};
  EXPECT_EQ(zone_pgon_cross_find(&p, KDL_POINT{5, 15}, 0, &other), -1);  // stops short
  EXPECT_TRUE(p == pt(0, 15));
  EXPECT_EQ(zone_pgon_cross_find(&p, KDL_POINT{0, 15}, 0, &other), -1);  // P = N
  p = {0, 15};
  EXPECT_EQ(zone_pgon_cross_find(&p, KDL_POINT{10, 15}, 0, &other), -1);
  EXPECT_EQ(zone_pgon_cross_find(&p, KDL_POINT{10, 15}, 1, &other), 0);  // ends on its line
}

TEST(PolygonOutline, CrossFindInEveryDirection) {
  Poly other = rect(10, 10, 20, 20);  // edges end at 1 (top), 2, 3 (bottom), 0
  struct Case {
    int px, py, nx, ny, flag;
    int index, mx, my;  // result and where P ends
  } cases[] = {
      {15, 0, 15, 30, 0, 1, 15, 10},    // down onto the top edge
      {15, 30, 15, 0, 0, 3, 15, 20},    // up onto the bottom edge
      {0, 15, 30, 15, 0, 0, 10, 15},    // right onto the left edge
      {30, 15, 0, 15, 0, 2, 20, 15},    // left onto the right edge
      {15, 0, 15, 10, 0, -1, 15, 0},    // stops on the edge's line
      {15, 0, 15, 10, 1, 1, 15, 10},    // ... which the flag accepts
      {30, 15, 20, 15, 1, 2, 20, 15},
      {5, 0, 5, 30, 0, -1, 5, 0},       // passes beside
      {10, 0, 10, 30, 0, 1, 10, 10},    // meets the edge's first end
      {20, 0, 20, 30, 0, -1, 20, 0},    // ... but not its last
      {0, 0, 5, 5, 0, -1, 0, 0},        // not axis-parallel
  };
  for (const auto& c : cases) {
    KDL_POINT p = pt(c.px, c.py);
    EXPECT_EQ(zone_pgon_cross_find(&p, pt(c.nx, c.ny), c.flag, &other.p), c.index)
        << c.px << "," << c.py << " to " << c.nx << "," << c.ny;
    EXPECT_TRUE(p == pt(c.mx, c.my)) << c.px << "," << c.py << " to " << c.nx << "," << c.ny;
  }
}

TEST(PolygonOutline, BridgeFindWithinTheTolerance) {
  // A notch 3 wide in the top edge; from (0,0) along the top to (8,0) the
  // outline turns down into it.
  const std::vector<KDL_POINT> v = {{0, 0}, {8, 0}, {8, 5}, {11, 5}, {11, 0},
                                    {20, 0}, {20, 10}, {0, 10}};
  int c = -1;
  EXPECT_EQ(zone_pgon_bridge_find(pt(0, 0), pt(8, 0), 0, 8, 3, 3, v.data(), &c), 4);
  EXPECT_EQ(c, 11);
  c = -1;
  EXPECT_EQ(zone_pgon_bridge_find(pt(0, 0), pt(8, 0), 0, 8, 2, 3, v.data(), &c), -1);
  EXPECT_EQ(c, -1);
  // The other parity looks at horizontal edges, which a rightward
  // segment cannot bridge to.
  EXPECT_EQ(zone_pgon_bridge_find(pt(0, 0), pt(8, 0), 1, 8, 30, 30, v.data(), &c), -1);
  // Down the right side: a horizontal edge running right below, within ty.
  const std::vector<KDL_POINT> w = {{0, 0}, {20, 0}, {20, 8}, {14, 8}, {14, 10},
                                    {20, 10}, {20, 30}, {0, 30}};
  EXPECT_EQ(zone_pgon_bridge_find(pt(20, 0), pt(20, 8), 1, 8, 3, 2, w.data(), &c), 5);
  EXPECT_EQ(c, 10);
  EXPECT_EQ(zone_pgon_bridge_find(pt(20, 0), pt(20, 8), 1, 8, 3, 1, w.data(), &c), -1);
}

// The cells of a grid of size G x G covered by rectangles, holes filled.
struct Raster {
  static constexpr int G = 24;
  std::vector<int> cell = std::vector<int>(G * G, 0);
  void add(int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) cell[y * G + x] = 1;
  }
  std::vector<int> filled() const {
    const int E = G + 2;
    std::vector<int> seen(E * E, 0), stack{0};
    auto covered = [&](int x, int y) {
      return x >= 1 && y >= 1 && x <= G && y <= G && cell[(y - 1) * G + x - 1];
    };
    seen[0] = 1;
    while (!stack.empty()) {
      const int i = stack.back();
      stack.pop_back();
      const int x = i % E, y = i / E;
      const int nb[4][2] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
      for (auto& q : nb) {
        if (q[0] < 0 || q[1] < 0 || q[0] >= E || q[1] >= E) continue;
        const int j = q[1] * E + q[0];
        if (seen[j] || covered(q[0], q[1])) continue;
        seen[j] = 1;
        stack.push_back(j);
      }
    }
    std::vector<int> out(G * G);
    for (int y = 0; y < G; y++)
      for (int x = 0; x < G; x++) out[y * G + x] = !seen[(y + 1) * E + x + 1];
    return out;
  }
};

// The outline properties every union must have.
void expect_outline(const Out& u, const KDL_POLYGON& a, const KDL_POLYGON& b) {
  ASSERT_EQ(zone_pgon_check(&u.p), 0) << "not a simple rectilinear outline";
  EXPECT_GT(zone_pgon_area(&u.p), 0) << "not clockwise";
  for (int i = 1; i < u.p.count; i++) {
    const KDL_POINT s = u.p.vertices[0], q = u.p.vertices[i];
    EXPECT_TRUE(s.y < q.y || (s.y == q.y && s.x < q.x)) << "not started top-left";
  }
  EXPECT_EQ(zone_pgon_inside(&a, &u.p), 1);
  EXPECT_EQ(zone_pgon_inside(&b, &u.p), 1);
  EXPECT_GE(zone_pgon_area(&u.p), std::max(zone_pgon_area(&a), zone_pgon_area(&b)));
  KDL_POLYGON copy = u.p;
  zone_pgon_bbox(&copy);
  KDL_BBOX want = a.box;
  prep_box_union(&want, &b.box);
  EXPECT_EQ(copy.box.top, want.top);
  EXPECT_EQ(copy.box.bottom, want.bottom);
  EXPECT_EQ(copy.box.left, want.left);
  EXPECT_EQ(copy.box.right, want.right);
}

// Cell centres (doubled coordinates) inside the outline equal the raster.
void expect_cells(const Out& u, const Raster& r) {
  const auto f = r.filled();
  for (int y = 0; y < Raster::G; y++)
    for (int x = 0; x < Raster::G; x++)
      ASSERT_EQ(zone_pgon_contains(2 * x + 1, 2 * y + 1, &u.p), f[y * Raster::G + x])
          << "cell " << x << "," << y;
}

TEST(PolygonUnion, SquaresOverlappingNestedAndEqual) {
  Poly a = rect(0, 0, 10, 10), b = rect(5, 5, 15, 15);
  Out u;
  ASSERT_EQ(zone_pgon_union(&a, &b, &u.p), 0);
  EXPECT_EQ(u.p.count, 8);
  EXPECT_EQ(zone_pgon_area(&u.p), 175);
  const std::vector<KDL_POINT> want = {{0, 0},   {10, 0},  {10, 5}, {15, 5},
                                       {15, 15}, {5, 15},  {5, 10}, {0, 10}};
  EXPECT_EQ(u.pts(), want);

  Poly outer = rect(0, 0, 20, 20), inner = rect(5, 5, 10, 10);
  Out n1, n2;
  ASSERT_EQ(zone_pgon_union(&outer, &inner, &n1.p), 0);
  ASSERT_EQ(zone_pgon_union(&inner, &outer, &n2.p), 0);
  EXPECT_EQ(n1.pts(), outer.v);
  EXPECT_EQ(n2.pts(), outer.v);

  Poly same = rect(0, 0, 10, 10);
  Out e;
  EXPECT_EQ(zone_pgon_union(&a, &same, &e.p), PGON_ERR_NOSTART);
  EXPECT_EQ(e.p.vertices, nullptr);
}

TEST(PolygonUnion, RectanglesSharingAnEdgeMerge) {
  Poly a = rect(0, 0, 10, 10);
  struct Case {
    Poly b;
    std::vector<KDL_POINT> want;
  } cases[] = {
      {rect(10, 0, 20, 10), {{0, 0}, {20, 0}, {20, 10}, {0, 10}}},
      {rect(0, 10, 10, 20), {{0, 0}, {10, 0}, {10, 20}, {0, 20}}},
      {rect(10, 5, 20, 15), {{0, 0}, {10, 0}, {10, 5}, {20, 5}, {20, 15}, {10, 15}, {10, 10}, {0, 10}}},
  };
  for (auto& c : cases) {
    Out u;
    ASSERT_EQ(zone_pgon_union(&a, &c.b, &u.p), 0);
    EXPECT_EQ(u.pts(), c.want);
    Out r;  // the other way round
    ASSERT_EQ(zone_pgon_union(&c.b, &a, &r.p), 0);
    EXPECT_EQ(r.pts(), c.want);
  }
}

TEST(PolygonUnion, RandomRectanglePairsMatchTheRaster) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> c(0, Raster::G);
  int done = 0;
  while (done < 2000) {
    int x0 = c(rng), x1 = c(rng), y0 = c(rng), y1 = c(rng);
    int u0 = c(rng), u1 = c(rng), v0 = c(rng), v1 = c(rng);
    if (x0 >= x1 || y0 >= y1 || u0 >= u1 || v0 >= v1) continue;
    // Positive overlap: the union is one region.
    if (std::min(x1, u1) <= std::max(x0, u0) || std::min(y1, v1) <= std::max(y0, v0)) continue;
    if (x0 == u0 && x1 == u1 && y0 == v0 && y1 == v1) continue;
    done++;
    Poly a = rect(2 * x0, 2 * y0, 2 * x1, 2 * y1), b = rect(2 * u0, 2 * v0, 2 * u1, 2 * v1);
    Raster r;
    r.add(x0, y0, x1, y1);
    r.add(u0, v0, u1, v1);
    Out u;
    const int rc = zone_pgon_union(&a, &b, &u.p);
    if (rc == PGON_ERR_NOSTART) {  // one holds the other's vertices, and the reverse
      continue;
    }
    ASSERT_EQ(rc, 0);
    SCOPED_TRACE(testing::Message() << "A " << x0 << "," << y0 << "-" << x1 << "," << y1
                                    << " B " << u0 << "," << v0 << "-" << u1 << "," << v1);
    expect_outline(u, a.p, b.p);
    const int overlap = (std::min(x1, u1) - std::max(x0, u0)) * (std::min(y1, v1) - std::max(y0, v0));
    EXPECT_EQ(zone_pgon_area(&u.p), 4 * ((x1 - x0) * (y1 - y0) + (u1 - u0) * (v1 - v0) - overlap));
    expect_cells(u, r);
  }
}

TEST(PolygonUnion, GrowingChainsOfRectanglesMatchTheRaster) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> c(0, Raster::G);
  for (int chain = 0; chain < 300; chain++) {
    Raster r;
    Poly cur = rect(16, 16, 32, 32);
    r.add(8, 8, 16, 16);
    std::vector<KDL_POINT> pts = cur.v;
    for (int step = 0; step < 6; step++) {
      int x0 = c(rng), x1 = c(rng), y0 = c(rng), y1 = c(rng);
      if (x0 >= x1 || y0 >= y1) continue;
      int shared = 0;
      for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) shared += r.cell[y * Raster::G + x];
      if (shared == 0) continue;
      Raster next = r;
      next.add(x0, y0, x1, y1);
      // Keep to regions whose outline is simple: no cells meeting only at
      // a corner.
      const auto f = next.filled();
      bool pinch = false;
      for (int y = 0; y + 1 < Raster::G; y++)
        for (int x = 0; x + 1 < Raster::G; x++) {
          const int a = f[y * Raster::G + x], b = f[y * Raster::G + x + 1],
                    d = f[(y + 1) * Raster::G + x], e = f[(y + 1) * Raster::G + x + 1];
          if ((a && e && !b && !d) || (b && d && !a && !e)) pinch = true;
        }
      if (pinch) continue;
      Poly add = rect(2 * x0, 2 * y0, 2 * x1, 2 * y1);
      Poly base(pts);
      Out u;
      const int rc = zone_pgon_union(&base, &add, &u.p);
      if (rc == PGON_ERR_NOSTART) continue;
      ASSERT_EQ(rc, 0) << "chain " << chain << " step " << step;
      SCOPED_TRACE(testing::Message() << "chain " << chain << " step " << step);
      expect_outline(u, base.p, add.p);
      r = next;
      expect_cells(u, r);
      pts = u.pts();
    }
  }
}

TEST(PolygonMerge, BoxStretchesTowardThePolygon) {
  // A narrow box below a wide bar: stretched up to the bar's bottom edge.
  Poly bar = rect(0, 0, 40, 10), box = rect(10, 20, 20, 30);
  Out m;
  ASSERT_EQ(zone_pgon_merge_box(&bar, &box, &m.p, 1), 0);
  EXPECT_EQ(zone_pgon_check(&m.p), 0);
  EXPECT_EQ(zone_pgon_area(&m.p), 40 * 10 + 10 * 20);
  EXPECT_EQ(zone_pgon_inside(&box, &m.p), 1);
  EXPECT_EQ(zone_pgon_inside(&bar, &m.p), 1);
  EXPECT_EQ(m.p.box.top, 0);
  EXPECT_EQ(m.p.box.bottom, 30);

  // The box already covers the polygon: the result is the box.
  Poly small = rect(12, 12, 14, 14), big = rect(0, 0, 30, 30);
  Out c;
  ASSERT_EQ(zone_pgon_merge_box(&small, &big, &c.p, 0), 0);
  // small is the lower one and becomes the box; big is walked around it.
  EXPECT_EQ(c.pts(), big.v);
  Out d;
  ASSERT_EQ(zone_pgon_merge_box(&big, &small, &d.p, 1), 0);
  EXPECT_EQ(d.pts(), big.v);
}

TEST(PolygonNotches, ClosesNotchesUpToTheTolerance) {
  // A notch in the top edge from x 8 to 8 + w, 5 rows deep.
  for (int w : {2, 3, 4}) {
    Poly p({{0, 0}, {8, 0}, {int16_t(8), 5}, {int16_t(8 + w), 5}, {int16_t(8 + w), 0},
            {20, 0}, {20, 10}, {0, 10}});
    Out o;
    ASSERT_EQ(zone_pgon_fill_notches(&p.p, &o.p, 3, 3), 0);
    EXPECT_EQ(zone_pgon_check(&o.p), 0);
    if (w <= 3) {
      EXPECT_EQ(o.p.count, 4) << w;
      EXPECT_EQ(zone_pgon_area(&o.p), 200) << w;
    } else {
      EXPECT_EQ(o.p.count, 8) << w;
      EXPECT_EQ(zone_pgon_area(&o.p), 200 - 5 * w) << w;
    }
    EXPECT_EQ(o.p.box.right, 20);
  }
  // A notch in the left side, 3 rows high: closed by the mirrored pass
  // with the y tolerance.
  Poly side({{0, 0}, {20, 0}, {20, 20}, {0, 20}, {0, 12}, {6, 12}, {6, 9}, {0, 9}});
  Out s1, s2;
  ASSERT_EQ(zone_pgon_fill_notches(&side.p, &s1.p, 1, 3), 0);
  EXPECT_EQ(zone_pgon_area(&s1.p), 400);
  ASSERT_EQ(zone_pgon_fill_notches(&side.p, &s2.p, 3, 2), 0);
  EXPECT_EQ(zone_pgon_area(&s2.p), 400 - 18);
  // Fewer than 4 vertices are copied.
  Poly tiny({{1, 2}, {3, 2}});
  Out t;
  ASSERT_EQ(zone_pgon_fill_notches(&tiny.p, &t.p, 3, 3), 0);
  EXPECT_EQ(t.pts(), tiny.v);
}

TEST(PolygonSides, ExtentsAndDistances) {
  // A step: the right side runs from y 0 to 10 at x 20, the left from 4 to
  // 16 at x 0.
  Poly p({{5, 0}, {20, 0}, {20, 10}, {12, 10}, {12, 16}, {0, 16}, {0, 4}, {5, 4}});
  int rt, rb, lt, lb;
  zone_pgon_side_extents(&p.p, &rt, &rb, &lt, &lb);
  EXPECT_EQ(rt, 0);
  EXPECT_EQ(rb, 10);
  EXPECT_EQ(lt, 4);
  EXPECT_EQ(lb, 16);
  // Downward edges are the right sides: x = 20 (y 0..10), x = 12 (10..16).
  EXPECT_EQ(zone_pgon_side_distance(25, 5, &p.p, 2), 5);
  EXPECT_EQ(zone_pgon_side_distance(25, 12, &p.p, 2), 13);
  EXPECT_EQ(zone_pgon_side_distance(8, 12, &p.p, 2), -4);
  // Upward edges are the left sides: x = 0 (16..4), x = 5 (4..0).
  EXPECT_EQ(zone_pgon_side_distance(-3, 10, &p.p, 4), 3);
  EXPECT_EQ(zone_pgon_side_distance(2, 4, &p.p, 4), -2);
  EXPECT_EQ(zone_pgon_side_distance(2, 40, &p.p, 4), 32767);
}

TEST(PolygonCheck, RefusesOutlinesThatAreNotSimpleAndRectilinear) {
  struct Case {
    const char* what;
    std::vector<KDL_POINT> v;
    int rc;
  } cases[] = {
      {"rectangle", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 0},
      {"L shape", {{0, 0}, {4, 0}, {4, 2}, {8, 2}, {8, 6}, {0, 6}}, 0},
      {"repeated vertex", {{0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 5}}, -100},
      {"straight-through vertex", {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 5}}, -100},
      {"odd count", {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}, -100},
      {"counter-clockwise", {{0, 0}, {0, 10}, {10, 10}, {10, 0}}, 0},
      {"diagonal edge", {{0, 0}, {10, 0}, {10, 10}, {1, 10}}, -100},
      {"diagonal closing edge", {{0, 0}, {10, 0}, {10, 10}, {0, 9}}, -100},
      {"three vertices", {{0, 0}, {10, 0}, {10, 10}}, -100},
      {"all one point", {{3, 3}, {3, 3}, {3, 3}, {3, 3}}, -100},
      {"figure eight",
       {{0, 0}, {10, 0}, {10, 20}, {20, 20}, {20, 10}, {0, 10}}, -100},
      {"spike back along an edge", {{0, 0}, {10, 0}, {15, 0}, {10, 0}, {10, 10}, {0, 10}}, -100},
      {"touching itself at a vertex",
       {{0, 0}, {10, 0}, {10, 10}, {20, 10}, {20, 20}, {10, 20}, {10, 10}, {0, 10}}, -100},
  };
  for (auto& c : cases) {
    Poly p(c.v);
    EXPECT_EQ(zone_pgon_check(&p.p), c.rc) << c.what;
  }
  KDL_POLYGON empty{0, BBOX_EMPTY, nullptr};
  EXPECT_EQ(zone_pgon_check(&empty), 0);
  KDL_POLYGON no_array{4, BBOX_EMPTY, nullptr};
  EXPECT_EQ(zone_pgon_check(&no_array), -100);
  KDL_POLYGON negative{-1, BBOX_EMPTY, nullptr};
  EXPECT_EQ(zone_pgon_check(&negative), -100);
  // A staircase at the size limit passes; one vertex pair more does not.
  std::vector<KDL_POINT> stairs;
  const int steps = (PGON_MAX_VERTICES - 2) / 2;
  for (int i = 0; i < steps; i++) {
    stairs.push_back({int16_t(i), int16_t(i)});
    stairs.push_back({int16_t(i + 1), int16_t(i)});
  }
  stairs.push_back({int16_t(steps), int16_t(steps)});
  stairs.push_back({0, int16_t(steps)});
  ASSERT_EQ(stairs.size(), size_t(PGON_MAX_VERTICES));
  Poly ok(stairs);
  EXPECT_EQ(zone_pgon_check(&ok.p), 0);
  stairs.insert(stairs.end() - 1, {int16_t(steps / 2), int16_t(steps)});
  stairs.insert(stairs.end() - 1, {int16_t(steps / 2), int16_t(steps)});
  Poly big(stairs);
  EXPECT_EQ(zone_pgon_check(&big.p), -100);
}

}  // namespace
