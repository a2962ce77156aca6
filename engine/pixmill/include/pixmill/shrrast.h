// shrrast.h: the image library's general raster operation.
#pragma once
#include <pixmill/defines.h>
#include <pixmill/iaerror.h>
#include <pixmill/types.h>

// i_rastop: combines a source rectangle (or a constant colour) into a
// destination rectangle with any of the sixteen Boolean functions.
//   dst, dst_width, dst_height   destination image (in/out), its size;
//   dst_ox, dst_oy               destination origin;
//   x, y, width, height          rectangle relative to the destination origin;
//   depth                        bits per pixel, 1, 2, 4 or 8;
//   dst_bpr                      destination bytes per row (multiple of 4);
//   op                           RASTOP_OP code;
//   src                          source image (borrowed) or null for the
//                                constant colour of op's bits 5 and up;
//   src_width, src_height        source size;
//   src_x, src_y                 source rectangle corner relative to its origin;
//   src_ox, src_oy               source origin (src_ox * depth a multiple of 32);
//   src_depth, src_bpr           source depth (must equal depth), bytes per row.
// Horizontal quantities are pixels, vertical ones rows.
// Returns PIXMILL_OK, PIXMILL_ERR_BADARG for a negative width or height,
// PIXMILL_ERR_DEPTH for a bad or mismatched depth.
// Notes:
//  1. Without RASTOP_NOCLIP the rectangle is clipped to both images; with it
//     only a negative absolute destination position is cut, and the caller
//     answers for every other bound.
//  2. Rows are 32-bit words in library order (PIXMILL_FRAME_CONVENTION).
//  3. Source and destination may be the same image when the rectangles do
//     not overlap.
int i_rastop(void* dst, int dst_width, int dst_height, int dst_ox, int dst_oy,
             int x, int y, int width, int height, int depth, int dst_bpr, int op,
             const void* src, int src_width, int src_height, int src_x, int src_y,
             int src_ox, int src_oy, int src_depth, int src_bpr);
