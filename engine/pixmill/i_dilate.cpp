// i_dilate.cpp: dilation of the image library.
//
//   entry:        i_dilate (routine path through imorph_routine_path, or
//                 raster path)
//   raster path:  dilate_raster, one shifted copy (imorph_shifted) per hit
//                 cell
#include <pixmill/shrip.h>
#include <pixmill/shrrast.h>

#include "imorph.h"

namespace {

void dilate_raster(void* dst, const void* src, int width, int height, int src_bpr,
                   int dst_bpr, int ew, int eh, int cx, int cy, const uint8_t* cells) {
  const int aw = width - 2 * PIXMILL_FRAME;
  const int ah = height - 2 * PIXMILL_FRAME;
  if (aw < 1 || ah < 1) return;
  bool first = true;
  for (int y = 0; y < eh; ++y) {
    for (int x = 0; x < ew; ++x) {
      if (cells[y * ew + x] != 1) continue;
      // The first copy clears what it does not cover; later ones OR onto it.
      imorph_shifted(dst, dst_bpr, src, src_bpr, aw, ah, x - cx, y - cy,
                     first ? RASTOP_SRC : RASTOP_OR, first ? RASTOP_CLR : -1);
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
