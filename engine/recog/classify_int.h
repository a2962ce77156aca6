// classify_int.h: what the classifier's own files share.
//
//   raster:  CLS_RASTER, cls_raster_draw
#pragma once
#include <cstdint>

struct KDL_BOX;

// A byte image of a box, one byte per pixel, row by row.
struct CLS_RASTER {
  int w, h;
  uint8_t* px;  // w * h values
};

// Draws the box's fragments into a new raster of the box's size (every
// black pixel 1); the caller frees px with mem_free. False when no memory.
bool cls_raster_draw(const KDL_BOX* box, CLS_RASTER* r);
