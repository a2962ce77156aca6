// shrip.h: morphology of the image library.
//
//   operations:  i_erode, i_dilate
//   generators:  pcgenero, pcgendil, pcgenero_size, pcgendil_size
//   routines:    PM_ROUTINE, PM_KERNEL, pcgen_free, pcgen_run,
//                pcgen_is_native, pcgen_set_mode, pcgen_get_mode
// Images follow PIXMILL_FRAME_CONVENTION (defines.h) at depth 1, with a
// clear 32-pixel frame around the source.
#pragma once
#include <pixmill/defines.h>
#include <pixmill/iaerror.h>
#include <pixmill/types.h>

#include <cstdint>

// Generator results beside PIXMILL_OK and PIXMILL_ERR_NOMEM.
enum {
  PCGEN_ERR_TOOLARGE = 5,  // the element reaches beyond 31 cells from its centre
  PCGEN_ERR_CAPACITY = 7,  // the routine would not fit its capacity
};

// A compiled element routine: one 32-pixel column of the result for the
// rows of one band.
//   src        source word of the band's first row at the column;
//   dst        the same place in the destination;
//   src_bpr    source bytes per row;  dst_bpr  destination bytes per row;
//   dst_end    dst + band rows * dst_bpr;
//   scratch    zeroed work area of (h + 64) * w words.
typedef void (*PM_KERNEL)(const PM_WORD* src, PM_WORD* dst, intptr_t src_bpr,
                          intptr_t dst_bpr, const PM_WORD* dst_end, PM_WORD* scratch);

// The routine record (pcgen.h): native code when it could be made, and the
// piece list the interpreter runs otherwise. Owned by whoever generated it;
// release with pcgen_free.
struct PM_ROUTINE;

// How the generators finish a routine.
enum PCGEN_MODE {
  PCGEN_MODE_NATIVE = 0,     // x86-64 code where possible, else interpreted
  PCGEN_MODE_INTERPRET = 1,  // piece list only
};

// Selects the mode of later generations (process-wide; default native).
// Returns the previous mode.
int pcgen_set_mode(int mode);
int pcgen_get_mode(void);

// Releases a routine (its code mapping, piece list and record); *routine
// := null. A null pointer or null routine is ignored.
void pcgen_free(PM_ROUTINE** routine);

// 1 when the routine runs as native code, 0 when it is interpreted.
int pcgen_is_native(const PM_ROUTINE* routine);

// Calls the routine (native code or interpreter) with the kernel arguments.
void pcgen_run(const PM_ROUTINE* routine, const PM_WORD* src, PM_WORD* dst,
               intptr_t src_bpr, intptr_t dst_bpr, const PM_WORD* dst_end,
               PM_WORD* scratch);

// i_erode: hit-or-miss erosion of the source's active area into the
// destination's active area: a pixel is set when every hit cell of the
// element sees a set source pixel and every miss cell a clear one; pixels
// outside the active area count as clear.
//   dst, src          framed bases (dst in/out, src borrowed; distinct);
//   routine           the element's compiled routine, or null for the
//                     raster path (one raster operation per cell);
//   width, height     buffer size in pixels and rows, frame included;
//   src_bpr, dst_bpr  bytes per row (multiples of 4);
//   step              column step of the routine (unused: columns are 4
//                     bytes apart);
//   ew, eh, cx, cy    element size and centre;
//   cells             ew * eh bytes, row by row: 0 ignore, 1 hit, 2 miss.
// Returns PIXMILL_OK, or PIXMILL_ERR_NOMEM when the routine's scratch
// cannot be allocated (the destination is then unchanged).
// Notes:
//  1. Only the active area is written; after the routine path the pad bits
//     right of the last active pixel of every row are cleared.
//  2. An element without hit or miss cells leaves the destination as it was.
int i_erode(void* dst, const void* src, const PM_ROUTINE* routine, int width, int height,
            int src_bpr, int dst_bpr, int step, int ew, int eh, int cx, int cy,
            const uint8_t* cells);

// i_dilate: dilation by the element's hit cells (miss cells are ignored):
// a pixel is set when some hit cell, reflected through the centre, lands on
// a set source pixel. Arguments, result and notes as i_erode.
int i_dilate(void* dst, const void* src, const PM_ROUTINE* routine, int width, int height,
             int src_bpr, int dst_bpr, int step, int ew, int eh, int cx, int cy,
             const uint8_t* cells);

// pcgenero: generates the erosion routine of an element.
//   w, h, cx, cy, cells   the element (as i_erode);
//   step                  out: 4, the destination bytes one call covers in a
//                         row (not written when the element reaches more
//                         than 31 cells from its centre);
//   routine               in/out: null to allocate a new record, stored at
//                         once; non-null: that record is reused;
//   size                  out: the routine's size (code bytes, or bytes of
//                         the piece list when interpreted).
// Returns PIXMILL_OK, PIXMILL_ERR_NOMEM, PCGEN_ERR_TOOLARGE (the element
// reaches more than 31 cells from its centre in some direction, or has no
// hit or miss cell), PCGEN_ERR_CAPACITY. On
// failure *routine is null and nothing stays allocated.
int pcgenero(int w, int h, int cx, int cy, const uint8_t* cells, int32_t* step,
             PM_ROUTINE** routine, int32_t* size);

// pcgendil: the same for dilation (miss cells ignored; TOOLARGE also when
// the element has no hit cell).
int pcgendil(int w, int h, int cx, int cy, const uint8_t* cells, int32_t* step,
             PM_ROUTINE** routine, int32_t* size);

// Capacity in bytes of the x86-64 code of an element's routine (an upper
// bound the generators check against). Returns 0.
int pcgenero_size(int w, int h, int cx, int cy, int32_t* size);
int pcgendil_size(int w, int h, int cx, int cy, int32_t* size);
