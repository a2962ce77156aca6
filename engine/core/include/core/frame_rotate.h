// frame_rotate.h: quarter turns of frames and the long-vertical-run filter.
//
//   turns:    frame_rotate90, frame_rotate270
//   filters:  frame_long_vruns
// The frames are in memory byte order; the library calls are bracketed by
// byte swaps when frame_byte_order() is 1.
#pragma once
#include <core/frame.h>

// frame_rotate90: turns `src` a quarter turn clockwise (as seen with row 0
// at the top) into `target`: visible pixel (x, y) goes to (h - 1 - y, x).
//   src      borrowed; its margins at least 32 and blank; left unchanged;
//   target   borrowed frame src->height wide and src->width high with
//            margins of at least 32, or null for a new frame of that size
//            with the source's margins (owned by the caller).
// Returns the target, or null (a new target is released) when the library
// fails, memory is short, or a frame does not fit: a margin below 32 or a
// target of another size, which the library would overrun.
KDL_FRAME* frame_rotate90(KDL_FRAME* src, KDL_FRAME* target);

// frame_rotate270: the same counter-clockwise: (x, y) goes to (y, w - 1 - x).
KDL_FRAME* frame_rotate270(KDL_FRAME* src, KDL_FRAME* target);

// frame_long_vruns: keeps only the vertical runs longer than `minimum`:
// the frame is turned clockwise into a temporary, its horizontal runs of at
// most `minimum` pixels are cleared (frame_long_hruns), and it is turned
// back into `target` (a new frame of the frame's size when null).
// Returns the target, or null on any failure.
KDL_FRAME* frame_long_vruns(KDL_FRAME* frame, int minimum, KDL_FRAME* target);
