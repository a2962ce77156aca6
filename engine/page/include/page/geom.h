// geom.h: polygon geometry over KDL_POLYGON (core/bbox.h).
//
//   boxes:        zone_pgon_bbox, zone_pgon_box_overlap
//   measures:     zone_pgon_area, zone_pgon_side_extents, zone_pgon_side_distance
//   containment:  zone_pgon_contains, zone_pgon_inside, zone_pgon_crosses
//   turns:        zone_pgon_right_turn, zone_pgon_turn_flag
//   outlines:     zone_pgon_simplify, zone_pgon_reverse, zone_pgon_start_topleft,
//                 zone_pgon_cross_find, zone_pgon_union, zone_pgon_merge_box,
//                 zone_pgon_fill_notches, zone_pgon_bridge_find
//   checking:     zone_pgon_check (outlines from outside the engine)
//
// The operations assume rectilinear clockwise outlines (x right, y down);
// only zone_pgon_check tests that. Out polygons get vertex arrays from the
// engine's allocator (mem_alloc_nonfatal); the caller frees them with
// mem_free. Results: 0, -2 no memory, -3 an outline walk that did not
// close within its bound, -4 no start found.
#pragma once
#include <core/bbox.h>

#include <cstdint>

enum {
  PGON_ERR_NOMEM = -2,
  PGON_ERR_WALK = -3,
  PGON_ERR_NOSTART = -4,
};

// Largest vertex count an outline from outside the engine may have.
constexpr int32_t PGON_MAX_VERTICES = 4096;

// zone_pgon_bbox: recomputes the box from the vertices; nothing for a null
// polygon or a count of 0.
void zone_pgon_bbox(KDL_POLYGON* pgon);

// zone_pgon_area: signed area, positive for a clockwise outline (y down);
// 0 without vertices.
int32_t zone_pgon_area(const KDL_POLYGON* pgon);

// zone_pgon_box_overlap: (min right - max left) x (min bottom - max top) of
// the two boxes, sides subtracted as they are; 0 when either is below 1.
int32_t zone_pgon_box_overlap(const KDL_POLYGON* a, const KDL_POLYGON* b);

// zone_pgon_contains: 1 when (x, y) lies inside the outline or on it, else
// 0. Fewer than 4 vertices contain nothing.
int zone_pgon_contains(int x, int y, const KDL_POLYGON* pgon);

// zone_pgon_inside: 1 when every vertex of a lies in b (also when a has no
// vertices), else 0.
int zone_pgon_inside(const KDL_POLYGON* a, const KDL_POLYGON* b);

// zone_pgon_crosses: 1 when the boxes meet and one polygon has vertices
// both inside and outside the other, else 0.
int zone_pgon_crosses(const KDL_POLYGON* a, const KDL_POLYGON* b);

// zone_pgon_simplify: drops vertices that lie between their neighbours on
// one vertical or horizontal line; a pair of equal vertices becomes one.
// The box is left as it is. 0, or -2 when the work array cannot be had.
int zone_pgon_simplify(KDL_POLYGON* pgon);

// zone_pgon_reverse: reverses the order of vertices 1 .. count - 1 in
// place (vertex 0 stays first).
void zone_pgon_reverse(KDL_POINT* vertices, int32_t count);

// zone_pgon_start_topleft: rotates the vertices in place so that the
// topmost vertex (least y; of those the least x) comes first.
void zone_pgon_start_topleft(KDL_POLYGON* pgon);

// zone_pgon_right_turn: 1 when the outline P-Q-R turns clockwise at Q.
int zone_pgon_right_turn(KDL_POINT p, KDL_POINT q, KDL_POINT r);
// zone_pgon_turn_flag: as zone_pgon_right_turn, also 1 for going straight
// (equality accepted).
int zone_pgon_turn_flag(KDL_POINT p, KDL_POINT q, KDL_POINT r);

// zone_pgon_cross_find: moves *p toward n (same x or same y) onto the
// nearest edge of `other` that the segment meets. flag 1 also accepts edges
// that end exactly on n's line. Result: the index of the edge's end vertex,
// or -1 (also for p = n and for a diagonal segment); *p moves only when an
// edge is found.
int zone_pgon_cross_find(KDL_POINT* p, KDL_POINT n, int flag, const KDL_POLYGON* other);

// zone_pgon_union: the outline of a and b together into *out (box: the
// union of both boxes; array newly allocated, owned by the caller),
// simplified and started at its topmost-leftmost vertex. 0; -2 no memory;
// -3 the walk did not close; -4 when each polygon holds every vertex of
// the other. On failure *out is unchanged.
int zone_pgon_union(const KDL_POLYGON* a, const KDL_POLYGON* b, KDL_POLYGON* out);

// zone_pgon_merge_box: the outline of one polygon and the box of the other
// (the narrower by width when axis is nonzero, else the lower by height;
// a on a tie), the box first stretched toward the other polygon's edges.
// Out as zone_pgon_union. 0, -2 or -3.
int zone_pgon_merge_box(const KDL_POLYGON* a, const KDL_POLYGON* b, KDL_POLYGON* out,
                        int axis);

// zone_pgon_fill_notches: the outline with notches of at most tx pixels
// across (horizontal gaps) and ty down bridged over, into *out (new array,
// the polygon's box). Fewer than 4 vertices are copied. 0, -2 or -3.
int zone_pgon_fill_notches(const KDL_POLYGON* pgon, KDL_POLYGON* out, int tx, int ty);

// zone_pgon_bridge_find: the nearest edge within the tolerances that the
// segment a-b, continued, can be bridged to, over every second edge
// starting with the edge that ends at index `parity`. *coord receives its
// coordinate. Result: the edge's end index, or -1.
int zone_pgon_bridge_find(KDL_POINT a, KDL_POINT b, int parity, int32_t count, int tx,
                          int ty, const KDL_POINT* vertices, int* coord);

// zone_pgon_side_extents: least and greatest y of the vertices on the box's
// right side (*right_top, *right_bottom) and on its left side; 32767 and 0
// when none.
void zone_pgon_side_extents(const KDL_POLYGON* pgon, int* right_top, int* right_bottom,
                            int* left_top, int* left_bottom);

// zone_pgon_side_distance: side 4: least e0.x - x over the upward vertical
// edges across y; other sides: least x - e0.x over the downward ones.
// 32767 when there is none.
int zone_pgon_side_distance(int x, int y, const KDL_POLYGON* pgon, int side);

// zone_pgon_check: 0 when an outline from outside the engine may be
// stored: count 0, or an even count of 4 to PGON_MAX_VERTICES vertices with
// a vertex array, whose edges (the closing one too) alternate between
// horizontal and vertical with none of length 0, and no two of which meet
// other than neighbours at their common vertex. -100 otherwise.
int zone_pgon_check(const KDL_POLYGON* pgon);
