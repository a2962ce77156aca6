// bbox.h: the box and polygon records every engine module shares, and the
// two box operations.
//
//   records:     KDL_BBOX, KDL_POINT, KDL_POLYGON
//   boxes:       prep_box_clear, prep_box_union
//
// Coordinates are signed 16-bit pixels (or zone-map cells), x to the right,
// y downward, box sides inclusive. Polygons are rectilinear (consecutive
// vertices share x or y), run clockwise on the page and start at their
// topmost-leftmost vertex. The polygon operations are in page/geom.h.
#pragma once
#include <cstdint>

// A box: top (least y), bottom (greatest y), left (least x), right
// (greatest x). Empty: {32767, 0, 32767, 0}, so a union gives the other box.
struct KDL_BBOX {
  int16_t top;
  int16_t bottom;
  int16_t left;
  int16_t right;
};
static_assert(sizeof(KDL_BBOX) == 8, "a box is four 16-bit values");

// One vertex.
struct KDL_POINT {
  int16_t x;
  int16_t y;
};
static_assert(sizeof(KDL_POINT) == 4, "a vertex is two 16-bit values");

// A polygon: vertex count, box of the vertices, vertex array. The record
// does not own its array in general; whoever fills it says who allocated it.
// 64-bit: the vertex array is a pointer, not a 32-bit address.
struct KDL_POLYGON {
  int32_t count;
  KDL_BBOX box;
  KDL_POINT* vertices;
};

constexpr KDL_BBOX BBOX_EMPTY = {32767, 0, 32767, 0};

// prep_box_clear: makes *box empty. A null box is ignored.
inline void prep_box_clear(KDL_BBOX* box) {
  if (box) *box = BBOX_EMPTY;
}

// prep_box_union: grows *box to include *other (signed comparisons: the
// smaller top and left, the greater bottom and right). Null boxes are
// ignored.
inline void prep_box_union(KDL_BBOX* box, const KDL_BBOX* other) {
  if (!box || !other) return;
  if (other->top < box->top) box->top = other->top;
  if (other->bottom > box->bottom) box->bottom = other->bottom;
  if (other->left < box->left) box->left = other->left;
  if (other->right > box->right) box->right = other->right;
}
