// pgondraw.h: polygons between cell and pixel coordinates, and polygons
// drawn into frames and tested against their ink.
//
//   scaling:   zone_pgon_scale, zone_box_scale
//   drawing:   zone_pgon_draw, zone_line_draw, region_polygon_draw
//   ink:       zone_pgon_touches_ink, zone_line_touches_ink
//
// Cells of a zone map cover 2^xs x 2^ys pixels. Points handed to the line
// operations are buffer coordinates of the frame (margins included).
#pragma once
#include <core/bbox.h>

#include <cstdint>

struct KDL_FRAME;

// zone_box_scale: a box in cells to pixels: each side (side - origin) <<
// shift; bottom and right then cover their whole cell (+ 2^shift - 1) and
// are limited to the page's last row and column.
//   origins  [0] the y origin, [1] the x origin
void zone_box_scale(KDL_BBOX* box, const int16_t origins[2], int ys, int xs);

// zone_pgon_scale: a traced outline in cells to pixels, in place: the box
// as zone_box_scale, every vertex (v - origin) << shift and moved to the
// corner of its cell that the clockwise outline passes; vertices beyond
// the page's last column or row are limited to it (and the outline is then
// simplified). Outlines of fewer than 4 vertices are only shifted.
void zone_pgon_scale(KDL_POLYGON* pgon, int y_origin, int x_origin, int xs, int ys);

// zone_pgon_draw: the outline (vertices >> xs, >> ys, offset by the
// frame's left and top margins) drawn and filled into `frame`, which
// receives the filled outline in place of what it held (hole fill, mode 4).
// Vertices are clipped to the frame's visible area first, so an outline
// reaching past it is drawn as its part inside. The polygon's box is
// shifted right by ys (top, bottom) and xs (left, right) in place.
// 0, -2 when the work frame cannot be made, or the fill's failure.
int zone_pgon_draw(KDL_POLYGON* pgon, KDL_FRAME* frame, int xs, int ys);

// region_polygon_draw: zone_pgon_draw of region `handle`'s polygon through
// a copy of its header, so the stored polygon stays as it is; the shifted
// box goes to *box when box is not null. -220 for no such region.
int region_polygon_draw(int32_t handle, KDL_FRAME* frame, int xs, int ys, KDL_BBOX* box);

// zone_line_draw: sets the pixels of the line from `from` to `to` (and,
// on diagonal steps, the pixel right of the one before). Pixels outside
// the frame's buffer are skipped.
void zone_line_draw(KDL_FRAME* frame, KDL_POINT from, KDL_POINT to);

// zone_line_touches_ink: 1 at the first set pixel on the line drawn as
// zone_line_draw draws it, else 0 (outside the buffer counts as clear).
int zone_line_touches_ink(const KDL_FRAME* frame, KDL_POINT from, KDL_POINT to);

// zone_pgon_touches_ink: 1 when an edge of the outline (from the closing
// edge on, ends brought to the frame as zone_pgon_draw does) runs over a
// set pixel, else 0.
int zone_pgon_touches_ink(const KDL_POLYGON* pgon, const KDL_FRAME* frame, int xs, int ys);
