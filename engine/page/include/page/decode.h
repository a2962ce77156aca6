// decode.h: page data decoding and whole-page helpers.
//
//   decoding:    prep_image_decode, prep_image_discard, the compression
//                kinds PREP_KIND_*
//   doubling:    prep_double_rows, prep_double_columns
//   word order:  prep_page_to_lib_order, prep_page_from_lib_order
//
// Page rows are bytes, 8 pixels a byte, the leftmost pixel in the top bit,
// a set bit black. Decoders append whole rows at the descriptor's write
// position, each padded with zero bytes to the page's bytes per row.
#pragma once
#include <cstdint>

struct KDL_PAGE_IMAGE;
struct KDL_IOP;

// Compression kinds of page data.
enum {
  PREP_KIND_MH = 1,        // CCITT modified Huffman, rows on byte boundaries
  PREP_KIND_T4_2D = 2,     // CCITT T.4 two-dimensional
  PREP_KIND_T4_1D = 3,     // CCITT T.4 one-dimensional (4 alike)
  PREP_KIND_T4_1D_B = 4,
  PREP_KIND_T6 = 5,        // CCITT T.6
  PREP_KIND_RAW = 6,       // uncompressed rows, 1 bit per pixel (7 alike)
  PREP_KIND_RAW_B = 7,
  PREP_KIND_PACKBITS = 8,
  PREP_KIND_PCX = 11,      // runs of inverted bytes
};

// prep_image_decode: decodes as much of one block of page data as it holds.
//   page         the block's descriptor (in/out): write position, row start,
//                decoder state, bytes expected, rows, phase are updated
//   kind         compression kind; 9, 10 and unknown kinds are refused
//   ib           the input's bytes per row (raw rows, PackBits, PCX); at
//                most the page's bytes per row
//                The page's first block (phase PAGE_PHASE_FIRST) fixes the
//                decoder family of `kind` (CCITT 1..5, raw 6..7, PackBits 8,
//                PCX 11) and `ib`; a later block with another family or ib
//                is refused (-510) and leaves the page as it was.
//   strip_rows   rows left in the input strip (in/out); a negative count
//                sets no bound
//   input        the block's I/O-procedure record (borrowed)
//   fill_order   nonzero: the input's bytes hold their first pixel in the
//                low bit (CCITT and raw rows)
// Returns the bytes appended in this call (0 or more), or -510 for a
// refused kind, raw input deeper than 1 bit, bad data, a row that would
// end beyond what the call may produce, or no memory.
// Notes:
//  1. A call never writes more than the smaller of the strip's rows and
//     the bytes the page still expects (a negative count counts as 0).
//  2. Running out of input is no failure: the next block continues in the
//     middle of a row or a run.
//  3. The decoder state lives in page->carry from phase PAGE_PHASE_FIRST
//     until the call that completes the page (phase PAGE_PHASE_DONE).
int prep_image_decode(KDL_PAGE_IMAGE* page, int kind, int ib, int32_t* strip_rows,
                      KDL_IOP* input, int16_t fill_order);

// prep_image_discard: frees the decoder state an unfinished page keeps in
// page->carry (the CCITT state, a pending PCX run) and clears it; the
// entry layer calls it when it drops a page before its last block. The
// state is freed as the family the page opened with; `kind` serves only a
// page no block opened. A finished or failed page holds nothing.
void prep_image_discard(KDL_PAGE_IMAGE* page, int kind);

// prep_double_rows: doubles the rows of the current page (eng_page_image)
// in place, row i going to rows 2i and 2i + 1; the height (descriptor and
// eng_page_info) doubles and the write position moves to the new end.
// The zone maps are made anew for the new height. The page buffer must hold
// twice the rows. Returns 1.
int prep_double_rows(void);

// prep_double_columns: every row of the current page holds a half-width
// image in its first bpr / 2 bytes; each pixel is doubled across the row
// and the width doubles; the zone maps are made anew. Returns 1.
int prep_double_columns(void);

// prep_page_to_lib_order: with engine status 16 at 1, byte-swaps every
// 32-bit word of the page rows into the image library's order and keeps
// a frame view over them; prep_page_from_lib_order swaps back and
// releases the view. Other values of status 16: nothing.
void prep_page_to_lib_order(void);
void prep_page_from_lib_order(void);
