// fill.h: seed fill and hole fill of frames.
//
//   operations:  frame_seed_fill, frame_fill_holes, frame_draw_outline
// Frames are in memory byte order on entry and on return. With every margin
// of the three frames at least 32 and op 3 or 4, the image library's
// propagation passes do the work (i_fill4, i_fill8: at most `count` double
// sweeps); otherwise the engine's own scanline fill, which is exact.
#pragma once
#include "core/frame.h"

// Operation codes of frame_seed_fill: the region filled from one seed pixel.
enum {
  SEED_FILL_4 = 3,     // its 4-connected component of the mask
  SEED_FILL_8 = 4,     // its 8-connected component
  SEED_FILL_VRUN = 5,  // the vertical run of mask pixels through it
  SEED_FILL_HRUN = 6,  // the horizontal run through it
};

// frame_seed_fill: grows the seed inside the mask into the target.
//   seed    in/out: on the own path it is AND-ed with the mask;
//   mask    in/out: the filled pixels are removed from it;
//   target  in/out: receives the filled pixels (the library path replaces
//           its visible area, the own path adds to it);
//   op      SEED_FILL_4 .. SEED_FILL_HRUN;  count  library passes, >= 1
//           (at most 4 are run).
// Returns 0; -1 for a bad op or count < 1; -3 when the visible sizes differ,
// or on the own path when the three frames do not share one buffer layout
// (bytes per row and rows); -2 when the segment stack cannot be allocated;
// -8 when the segment stack is full (the pixels filled so far stay).
int frame_seed_fill(KDL_FRAME* seed, KDL_FRAME* mask, KDL_FRAME* target, int op, int count);

// frame_fill_holes: target := source with every hole filled. mode 4 fills
// holes bounded by 8-connected ink (the background grows 4-connected from
// the outline of the visible area), mode 3 holes bounded by 4-connected ink.
// Returns 0; -3 for different visible sizes or layouts; -1 for another mode;
// -2 when a temporary frame cannot be made; or the fill's status.
int frame_fill_holes(KDL_FRAME* source, KDL_FRAME* target, int mode);

// frame_draw_outline: sets the first and last visible rows over the visible
// width and the first and last visible pixel of every visible row.
void frame_draw_outline(KDL_FRAME* frame);
