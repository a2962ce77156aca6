// pgondraw.cpp: polygons into frames.
//
//   scaling:   zone_box_scale, zone_pgon_scale
//   lines:     the line walk, zone_line_draw, zone_line_touches_ink
//   drawing:   zone_pgon_draw, region_polygon_draw, zone_pgon_touches_ink
#include <page/pgondraw.h>

#include <api/page.h>
#include <core/errors.h>
#include <core/fill.h>
#include <core/frame.h>
#include <page/geom.h>
#include <page/region.h>

#include <algorithm>
#include <cstdlib>

namespace {

int16_t clamp16(int32_t v) {
  return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767));
}

// Edge directions of the scaling walk.
enum dir { RIGHT, LEFT, UP, DOWN };

// The additions (x, y) at a vertex by entering and leaving direction, in
// units of the cell's last pixel (fx, fy).
struct corner_add {
  int8_t x, y;
};
constexpr corner_add kCorner[4][4] = {
    // leaving: RIGHT   LEFT     UP       DOWN
    /* RIGHT */ {{0, 0}, {0, 0}, {0, 0}, {1, 0}},
    /* LEFT  */ {{0, 0}, {0, 0}, {0, 1}, {1, 1}},
    /* UP    */ {{0, 0}, {0, 1}, {0, 0}, {0, 0}},
    /* DOWN  */ {{1, 0}, {1, 1}, {0, 0}, {0, 0}},
};

// The direction of the edge leaving `cur` toward `next` after an edge of
// direction `in`.
dir leaving(dir in, KDL_POINT cur, KDL_POINT next) {
  if (in == RIGHT) return next.y >= cur.y ? DOWN : UP;
  if (in == LEFT) return next.y > cur.y ? DOWN : UP;
  if (in == UP) return next.x >= cur.x ? RIGHT : LEFT;
  return next.x > cur.x ? RIGHT : LEFT;
}

// The line walk: calls visit(x, y) for every pixel of the line and the
// extra pixel of diagonal steps; stops when visit answers true.
struct ipoint {
  int x, y;
};

template <typename F>
bool line_walk(ipoint from, ipoint to, F visit) {
  int x0 = from.x, y0 = from.y, x1 = to.x, y1 = to.y;
  const bool steep = std::abs(y1 - y0) > std::abs(x1 - x0);
  // Walk along the major axis from the smaller major coordinate.
  if (steep ? y0 > y1 : x0 > x1) std::swap(x0, x1), std::swap(y0, y1);
  const int major = steep ? y1 - y0 : x1 - x0;
  const int minor = steep ? std::abs(x1 - x0) : std::abs(y1 - y0);
  const int step = steep ? (x1 >= x0 ? 1 : -1) : (y1 >= y0 ? 1 : -1);
  int x = x0, y = y0;
  int err = 2 * minor - major;
  if (visit(x, y)) return true;
  for (int i = 0; i < major; i++) {
    const int px = x, py = y;
    if (err >= 0) {
      if (steep)
        x += step;
      else
        y += step;
      err += 2 * (minor - major);
    } else {
      err += 2 * minor;
    }
    if (steep)
      y++;
    else
      x++;
    if (visit(x, y)) return true;
    if (x != px && y != py && visit(px + 1, py)) return true;
  }
  return false;
}

bool in_buffer(const KDL_FRAME* f, int x, int y) {
  return x >= 0 && y >= 0 && x < f->bytes_per_row * 8 && y < f->rows;
}

uint8_t* buffer_row(const KDL_FRAME* f, int y) {
  return f->data + static_cast<ptrdiff_t>(y) * f->bytes_per_row;
}

// A vertex brought to the frame: shifted to its scale, in buffer
// coordinates; `clip` also keeps it inside the visible area.
ipoint to_frame(KDL_POINT v, const KDL_FRAME* f, int xs, int ys, bool clip) {
  int x = v.x >> xs, y = v.y >> ys;
  if (clip) {
    x = std::clamp(x, 0, f->width - 1);
    y = std::clamp(y, 0, f->height - 1);
  }
  return {x + f->left, y + f->top};
}

void line_draw(KDL_FRAME* frame, ipoint from, ipoint to) {
  line_walk(from, to, [frame](int x, int y) {
    if (in_buffer(frame, x, y)) bitrow_put(buffer_row(frame, y), x, 1);
    return false;
  });
}

bool line_touches(const KDL_FRAME* frame, ipoint from, ipoint to) {
  // A line wholly beside the buffer meets none of its pixels.
  if (std::max(from.x, to.x) < 0 || std::min(from.x, to.x) >= frame->bytes_per_row * 8 ||
      std::max(from.y, to.y) < 0 || std::min(from.y, to.y) >= frame->rows)
    return false;
  return line_walk(from, to, [frame](int x, int y) {
    return in_buffer(frame, x, y) && bitrow_get(buffer_row(frame, y), x) != 0;
  });
}

}  // namespace

void zone_box_scale(KDL_BBOX* box, const int16_t origins[2], int ys, int xs) {
  const int fy = (1 << ys) - 1, fx = (1 << xs) - 1;
  const int oy = origins[0], ox = origins[1];
  const int top = (box->top - oy) * (1 << ys);
  const int left = (box->left - ox) * (1 << xs);
  int bottom = (box->bottom - oy) * (1 << ys) + fy;
  int right = (box->right - ox) * (1 << xs) + fx;
  bottom = std::min(bottom, eng_page_image.rows - 1);
  right = std::min(right, eng_page_image.width - 1);
  box->top = clamp16(top);
  box->left = clamp16(left);
  box->bottom = clamp16(bottom);
  box->right = clamp16(right);
}

void zone_pgon_scale(KDL_POLYGON* pgon, int y_origin, int x_origin, int xs, int ys) {
  if (!pgon) return;
  const int16_t origins[2] = {static_cast<int16_t>(y_origin), static_cast<int16_t>(x_origin)};
  zone_box_scale(&pgon->box, origins, ys, xs);
  const int32_t n = pgon->vertices ? pgon->count : 0;
  if (n <= 0) return;
  const int fx = (1 << xs) - 1, fy = (1 << ys) - 1;
  KDL_POINT* v = pgon->vertices;
  // Directions are found on the cell coordinates, before any vertex moves.
  dir in = RIGHT;
  const int max_x = eng_page_image.width - 1, max_y = eng_page_image.rows - 1;
  bool limited = false;
  for (int32_t i = 0; i < n; i++) {
    const KDL_POINT cell = v[i];
    int ax = 0, ay = 0;
    if (n >= 4 && i > 0 && i < n - 1) {
      const dir out = leaving(in, cell, v[i + 1]);
      ax = kCorner[in][out].x * fx;
      ay = kCorner[in][out].y * fy;
      in = out;
    } else if (n >= 4 && i == n - 1) {
      ay = in == RIGHT ? 0 : fy;
    }
    int x = (cell.x - x_origin) * (1 << xs) + ax;
    int y = (cell.y - y_origin) * (1 << ys) + ay;
    if (x > max_x) x = max_x, limited = true;
    if (y > max_y) y = max_y, limited = true;
    v[i] = {clamp16(x), clamp16(y)};
  }
  if (limited) zone_pgon_simplify(pgon);
}

void zone_line_draw(KDL_FRAME* frame, KDL_POINT from, KDL_POINT to) {
  if (!frame || !frame->data) return;
  line_draw(frame, {from.x, from.y}, {to.x, to.y});
}

int zone_line_touches_ink(const KDL_FRAME* frame, KDL_POINT from, KDL_POINT to) {
  if (!frame || !frame->data) return 0;
  return line_touches(frame, {from.x, from.y}, {to.x, to.y}) ? 1 : 0;
}

int zone_pgon_draw(KDL_POLYGON* pgon, KDL_FRAME* frame, int xs, int ys) {
  if (!pgon || !frame) return KDL_ERR_BADARG;
  const KDL_MARGINS m = {frame->top, frame->bottom, frame->left, frame->right};
  KDL_FRAME* work = frame_create(frame->width, frame->height, &m);
  if (!work) return -2;
  pgon->box.top = static_cast<int16_t>(pgon->box.top >> ys);
  pgon->box.bottom = static_cast<int16_t>(pgon->box.bottom >> ys);
  pgon->box.left = static_cast<int16_t>(pgon->box.left >> xs);
  pgon->box.right = static_cast<int16_t>(pgon->box.right >> xs);
  const int32_t n = pgon->vertices ? pgon->count : 0;
  for (int32_t i = 0; i < n; i++)
    line_draw(work, to_frame(pgon->vertices[i], frame, xs, ys, true),
              to_frame(pgon->vertices[(i + 1) % n], frame, xs, ys, true));
  const int rc = frame_fill_holes(work, frame, 4);
  frame_release(&work);
  return rc;
}

int region_polygon_draw(int32_t handle, KDL_FRAME* frame, int xs, int ys, KDL_BBOX* box) {
  const KDL_REGION* r = region_record(handle);
  if (!r || !r->polygon) return KDL_ERR_NOREGION;
  KDL_POLYGON copy = *r->polygon;
  const int rc = zone_pgon_draw(&copy, frame, xs, ys);
  if (box) *box = copy.box;
  return rc;
}

int zone_pgon_touches_ink(const KDL_POLYGON* pgon, const KDL_FRAME* frame, int xs, int ys) {
  if (!pgon || !frame || !frame->data || !pgon->vertices || pgon->count <= 0) return 0;
  const int32_t n = pgon->count;
  for (int32_t i = 0; i < n; i++) {
    const KDL_POINT a = pgon->vertices[(i - 1 + n) % n], b = pgon->vertices[i];
    if (line_touches(frame, to_frame(a, frame, xs, ys, false), to_frame(b, frame, xs, ys, false)))
      return 1;
  }
  return 0;
}
