// imorph.h: the band driver shared by i_erode and i_dilate.
#pragma once
#include <pixmill/shrip.h>

// Runs the routine over every 32-pixel column of every band of up to 64
// rows of the active area, then clears each band's pad bits. Returns
// PIXMILL_OK, or PIXMILL_ERR_NOMEM when the scratch cannot be had.
int imorph_routine_path(void* dst, const void* src, const PM_ROUTINE* routine, int width,
                        int height, int src_bpr, int dst_bpr, int ew, int eh);
