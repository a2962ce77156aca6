// imorph.h: the band driver and the shifted copy shared by i_erode and
// i_dilate.
#pragma once
#include <pixmill/shrip.h>

// Runs the routine over every 32-pixel column of every band of up to 64
// rows of the active area, then clears each band's pad bits. Returns
// PIXMILL_OK, or PIXMILL_ERR_NOMEM when the scratch cannot be had.
int imorph_routine_path(void* dst, const void* src, const PM_ROUTINE* routine, int width,
                        int height, int src_bpr, int dst_bpr, int ew, int eh);

// Combines the source's active area (aw x ah, frame origin 32, 32), moved
// by (dx, dy), into the target's with raster operation `op`; then, unless
// `fill` is negative, paints the strips the moved source leaves uncovered
// with the source-less operation `fill`. No clipping beyond the area.
void imorph_shifted(void* dst, int dst_bpr, const void* src, int src_bpr, int aw, int ah,
                    int dx, int dy, int op, int fill);
