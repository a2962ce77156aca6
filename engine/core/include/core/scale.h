// scale.h: view scaling and scaling to grey.
//
//   views:  KDL_VIEW_TABLES, frame_view_scale, frame_view_scale_tables,
//           frame_view_scale_tables_free
//   grey:   frame_scale_to_gray
#pragma once
#include <cstdint>

#include "core/frame.h"

// The column tables of a view: entry i for view column i, from
// pos = i x step (1/1024 pixel). 64-bit: six pointers where the tables were
// six 32-bit addresses.
struct KDL_VIEW_TABLES {
  int32_t* left_weight;   // 255 - right weight
  int32_t* right_weight;  // (pos >> 2) AND 255
  int32_t* left_byte;     // byte of source pixel pos >> 10
  int32_t* right_byte;    // byte of source pixel (pos >> 10) + 1
  uint8_t* left_mask;     // 0x80 >> ((pos >> 10) AND 7)
  uint8_t* right_mask;    // 0x80 >> (((pos >> 10) + 1) AND 7)
};

// frame_view_scale_tables: builds the tables for view_width columns and
// x_step, from mem_alloc. Returns 0, -2 (nothing left allocated), -100 for
// a view width below 1 or a negative step.
int frame_view_scale_tables(int view_width, int32_t x_step, KDL_VIEW_TABLES* tables);
// Frees the tables and clears the record.
void frame_view_scale_tables_free(KDL_VIEW_TABLES* tables);

// frame_view_scale: nearest-neighbour scaling of a rectangle of the source
// into the first view_height rows and view_width pixels of the view.
//   x0, y0       buffer coordinates of the rectangle's top-left pixel (the
//                low three bits of x0 are ignored: the rectangle starts at
//                the byte holding x0);
//   source_width, source_height   the rectangle.
// View pixel (i, j) := rectangle pixel ((i x sx + 512) >> 10,
// (j x sy + 512) >> 10), steps sx, sy in 1/1024 pixel, never beyond the
// rectangle's last column or row; a view row's last byte keeps its pixels in
// the top bits, the rest cleared. Returns 0; -2 when the tables cannot be
// allocated (the view untouched); -100 for a size below 1 or a rectangle
// that leaves the source's buffer; -3 when the view's buffer is too small.
int frame_view_scale(const KDL_FRAME* source, KDL_FRAME* view, int x0, int y0,
                     int source_width, int source_height, int view_width, int view_height);

// frame_scale_to_gray: a 4-bit grey picture of the frame reduced by factor
// (8, 4 or 2): pixel level floor(15 c / factor^2) for c clear pixels of the
// block (15 paper, 0 ink). The picture is (width rounded up to 32) / factor
// pixels wide and height / factor rows high, inside a frame of 32 grey
// pixels and rows that reads as paper (15); in memory each row holds two
// pixels a byte, the left one in the high nibble. The nibbles right of the
// width in each row's last 32-bit word are 0. Any other positive factor
// gives a picture of that size all 15.
//   frame        1-bit frame whose top and left margins are at least 32;
//   grey         out: the buffer (free with mem_free);
//   active       out: the picture's first row (grey + 32 rows + 16 bytes);
//   grey_bpr     out: bytes per row, a multiple of 4.
// Returns 0; -2 when the buffer cannot be allocated; -100 for a factor
// below 1 or a frame without the margins. The outputs are written only on
// success.
int frame_scale_to_gray(KDL_FRAME* frame, int factor, uint8_t** grey, uint8_t** active,
                        int32_t* grey_bpr);
