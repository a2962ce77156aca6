// region_image.h: graphics regions as coded pictures.
//
//   records:  KDL_GRAPHICS_INFO, KDL_REGION_IMAGE, the kinds OUT_IMG_*
//   entries:  D_GetGraphicsData
//   set-up:   out_image_writer_setup
//   rows:     out_region_rows_fetch
//
// A graphics region's picture is the page pixels in the region's cells of
// the graphics zone map, optionally scaled, coded strip by strip in one of
// eight kinds (out_region_output_new, out_region_image_write and
// out_region_image_get of output/region_out.h). The descriptor tells the
// application the picture's geometry and coding before the first strip.
#pragma once
#include "output/region_out.h"

#include <cstdint>

struct KDL_CELLRUN;

// The graphics descriptor: seventeen 32-bit words, in this order.
struct KDL_GRAPHICS_INFO {
  int32_t rows_per_strip;  // region attribute 15 (default 64), 1 .. output height
  int32_t width;           // output pixels
  int32_t height;          // output rows
  int32_t bytes_per_row;   // (width + 7) / 8 for kinds 2, 6, 7, 8; 1 for CCITT; grey: its row
  int32_t x_dpi, y_dpi;    // output resolution, 50 .. 600
  int32_t bits;            // bits per sample: 1, or 4 for grey
  int32_t range_low, range_high;
  int32_t photometric;     // 0 bilevel (set bit black), 1 grey
  int32_t zero;
  int32_t plain;           // 1 for the uncompressed kinds 2, 6 and 7
  int32_t kind;            // OUT_IMG_*
  int32_t top, bottom, left, right;  // the region's box, page pixels
};
static_assert(sizeof(KDL_GRAPHICS_INFO) == 17 * 4, "the descriptor is seventeen words");

// Compression kinds (descriptor word 12); any other codes like kind 2.
enum {
  OUT_IMG_MH = 1,         // modified Huffman, rows byte-aligned
  OUT_IMG_RAW = 2,        // uncompressed
  OUT_IMG_T4 = 3,         // T.4 one-dimensional with end-of-line codes
  OUT_IMG_T4_ALIGNED = 4, // the same, each end-of-line ending a byte
  OUT_IMG_T6 = 5,
  OUT_IMG_DIRECT = 6,     // uncompressed, the page rows as they stand when unscaled
  OUT_IMG_RAW_B = 7,      // uncompressed
  OUT_IMG_PACKBITS = 8,
};

// The output record of a graphics region; `out` first, so the region
// store sees the common header.
struct KDL_REGION_IMAGE {
  KDL_REGION_OUTPUT out;  // kind 264, handle; out.buf holds the coded bytes
  // Source: the region's runs in the graphics zone map, the page rows.
  const KDL_CELLRUN* run;       // first run of the cell row the rows reach
  const KDL_CELLRUN* run_prev;  // the element before it
  int32_t row_shift;            // one cell row covers 2^row_shift page rows
  const uint8_t* page;          // first page row
  int32_t page_rows;            // rows loaded
  int32_t page_bpr;
  int32_t page_x_dpi, page_y_dpi;
  int32_t top, bottom, left, right;
  int32_t width, height;        // the region box's
  int32_t region_bpr;           // (width + 7) / 8
  uint8_t* src;                 // one region row
  int32_t src_y;                // the page row in `src`; -1 none
  // Output.
  int32_t scale;                // percent, 20 .. 500
  int32_t next_out_row;         // output rows coded so far
  uint8_t* row;                 // one output row, bit-packed (scaled across)
  const uint8_t* cur;           // the row being coded: `row`, or `src` unscaled
  int32_t row_bytes;            // (width + 7) / 8 of the output
  uint8_t* ref;                 // T.6: the reference row (white at a strip's start)
  uint8_t* strip;               // direct kind 6: the rows of the strip
  int64_t strip_len, strip_read;
  int32_t grey_factor;
  KDL_GRAPHICS_INFO info;
};

// D_GetGraphicsData (gate 12): the 17 descriptor words of a graphics
// region (a handle, or a list whose next region is taken). 0; -220 for no
// region or one not of kind 264; -240 without an output record.
int D_GetGraphicsData(int32_t designator, KDL_GRAPHICS_INFO* info);

// The per-kind set-up after the source fields and descriptor words 0 and 3
// .. 16 are filled: 1, 0 when a buffer cannot be had, -100 for grey output
// the coder cannot make (only PackBits rows of the page reduced by one
// factor 2, 4 or 8 in both directions, unscaled).
int out_image_writer_setup(KDL_REGION_IMAGE* img);

// Produces region row `y` (a page row, top .. bottom) into img->src: the
// page pixels of the region's runs, bit for bit, clipped to the box; white
// outside the runs and below the loaded rows. Rows are asked in rising
// order.
void out_region_rows_fetch(KDL_REGION_IMAGE* img, int32_t y);
