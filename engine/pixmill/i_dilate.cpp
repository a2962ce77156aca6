// i_dilate.cpp: dilation of the image library.
//
//   entry:        i_dilate (routine path through imorph_routine_path, or
//                 raster path)
//   raster path:  dilate_raster, one raster operation per hit cell
#include <pixmill/shrip.h>
#include <pixmill/shrrast.h>

#include <cstdlib>

#include "imorph.h"

namespace {

void rop(void* dst, int dst_bpr, int x, int y, int w, int h, int op, const void* src,
         int src_bpr, int sx, int sy, int aw, int ah) {
  if (w <= 0 || h <= 0) return;
  i_rastop(dst, aw, ah, PIXMILL_FRAME, PIXMILL_FRAME, x, y, w, h, 1, dst_bpr,
           op | RASTOP_NOCLIP, src, aw, ah, sx, sy, PIXMILL_FRAME, PIXMILL_FRAME, 1, src_bpr);
}

int min_int(int a, int b) { return a < b ? a : b; }
int max_int(int a, int b) { return a > b ? a : b; }

void dilate_raster(void* dst, const void* src, int width, int height, int src_bpr,
                   int dst_bpr, int ew, int eh, int cx, int cy, const uint8_t* cells) {
  const int aw = width - 2 * PIXMILL_FRAME;
  const int ah = height - 2 * PIXMILL_FRAME;
  if (aw < 1 || ah < 1) return;
  bool first = true;
  for (int y = 0; y < eh; ++y) {
    for (int x = 0; x < ew; ++x) {
      if (cells[y * ew + x] != 1) continue;
      const int dx = x - cx, dy = y - cy;
      const int adx = std::abs(dx), ady = std::abs(dy);
      rop(dst, dst_bpr, max_int(dx, 0), max_int(dy, 0), aw - adx, ah - ady,
          first ? RASTOP_SRC : RASTOP_OR, src, src_bpr, max_int(-dx, 0), max_int(-dy, 0), aw,
          ah);
      if (first) {
        const int sw = min_int(adx, aw), sh = min_int(ady, ah);
        rop(dst, dst_bpr, dx > 0 ? 0 : aw - sw, 0, sw, ah, RASTOP_CLR, nullptr, 0, 0, 0, aw, ah);
        rop(dst, dst_bpr, 0, dy > 0 ? 0 : ah - sh, aw, sh, RASTOP_CLR, nullptr, 0, 0, 0, aw, ah);
      }
      first = false;
    }
  }
}

}  // namespace

int i_dilate(void* dst, const void* src, const PM_ROUTINE* routine, int width, int height,
             int src_bpr, int dst_bpr, int /*step*/, int ew, int eh, int cx, int cy,
             const uint8_t* cells) {
  if (routine)
    return imorph_routine_path(dst, src, routine, width, height, src_bpr, dst_bpr, ew, eh);
  dilate_raster(dst, src, width, height, src_bpr, dst_bpr, ew, eh, cx, cy, cells);
  return PIXMILL_OK;
}
