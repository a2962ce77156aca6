// thumb.h: thumbnails of the current page.
//
//   entry:        D_GetThumbnail
//   maker:        thumb_make, thumb_reset, thumb_buffer_size
//   steps:        THUMB_BAND, thumb_band_init, thumb_extend, thumb_copy_create,
//                 thumb_copy_free, thumb_temps_create, thumb_temps_free,
//                 thumb_reduce_band, thumb_scale
//
// A thumbnail is a square of 32, 48 or 64 pixels a side at 1 or 8 bits a
// pixel; the picture sits in its top-left corner, keeping the page's
// aspect, and the rest of the square holds the background. A large page is
// reduced band by band into a reduced copy while it arrives; the copy is
// scaled into the thumbnail once the page is complete.
#pragma once
#include <cstddef>
#include <cstdint>

struct KDL_FRAME;
struct KDL_PAGE_IMAGE;

// A band of page rows on its way into the reduced copy.
// 64-bit: the first row is a pointer.
struct KDL_THUMB_BAND {
  uint8_t* first;       // first page row of the band
  int32_t size;         // bytes per row x rows
  int16_t bpr;          // bytes per row
  int16_t rows;         // rows of the band
  int16_t rows_done;    // target row of the band in the reduced copy
  int16_t zero1;
  int16_t zero2;
};

// Bytes of a thumbnail: depth 1 rows of ((edge + 31) / 32) x 4 bytes,
// edge rows; depth 8 edge x edge. 0 for another edge or depth.
size_t thumb_buffer_size(int edge, int depth);

// D_GetThumbnail: the thumbnail of the current page (eng_page_image).
//   edge 32, 48 or 64; depth 1 or 8; background 0 (clear) or another value
//   (set, or its low byte at depth 8); invert non-zero inverts the picture;
//   size the caller's buffer size in bytes; buffer (out) the caller's buffer.
// State gate 18 first (-120). -100 for a size below thumb_buffer_size, with
// nothing written. Otherwise thumb_make's result: the bytes written, 0 while
// the page still arrives, a negative one mapped through prep_map_error.
int D_GetThumbnail(int edge, int depth, int background, int invert, int32_t size,
                   uint8_t* buffer);

// thumb_make: extends the reduced copy by the rows that arrived since the
// last call and, once the page is complete, scales it into the buffer;
// pages below 256 rows or 256 pixels are scaled from their rows directly.
//   page    the page's own descriptor (borrowed): every row present, from
//           its first row, goes into the thumbnail;
//   size    bytes the buffer holds; the thumbnail never writes more.
// Returns the bytes written, 0 while rows are still to come, -1 for bad
// arguments (no zone maps, no buffer, edge, depth, a size too small, a page
// the frames cannot hold) or a resolution that does not classify, -2 out of
// memory, -9 when the zone maps' y shifts differ, or -3 / -8 from the
// reductions. Any failure frees the copy and the tables; the buffer is
// untouched on every failure.
int thumb_make(const KDL_PAGE_IMAGE* page, int edge, int depth, int background, int invert,
               uint8_t* buffer, size_t size);

// thumb_reset: a new page: rows done 0, rebuild 1, complete 0; a reduced
// copy left from an unfinished page is freed. Returns 0.
int thumb_reset(void);

// ---- steps (exposed for the tests) ----

// thumb_band_init: the band over the page rows not yet reduced (from the
// rows done so far, scaled by the copy's y factor, to the rows present, at
// most 63 x 512 rows).
void thumb_band_init(const KDL_PAGE_IMAGE* page, KDL_THUMB_BAND* band);

// thumb_copy_create: a new reduced copy (an earlier one is freed) for the
// page's bytes per row and height; 0, -1 when the resolution does not
// classify or the copy would be empty, -2 out of memory.
int thumb_copy_create(const KDL_PAGE_IMAGE* page);
void thumb_copy_free(void);

// thumb_temps_create: the temporaries between two reduction steps for a
// band of `rows` page rows `width` pixels wide (none for most classes);
// 0 or -2. thumb_temps_free frees them.
int thumb_temps_create(int width, int rows);
void thumb_temps_free(void);

// thumb_extend: reduces `band` into the copy in pieces of 512 rows.
//   complete  1 when no more rows will come: the last piece is rounded up to
//             the copy's y factor with blank rows; 0 while rows arrive: only
//             whole cells are taken, the rest waits for the next call.
// 0, or -1 (a band that does not fit the copy), -2, -3, -8, -9.
int thumb_extend(KDL_THUMB_BAND* band, int complete);

// thumb_reduce_band: reduces the frame of `rows` page rows (bytes per row x
// 8 pixels wide) into the copy from copy row `target`. 0 or a wrapper's code,
// -1 when it does not fit the copy.
int thumb_reduce_band(KDL_FRAME* rows_frame, int target);

// thumb_scale: scales the frame's visible area into the thumbnail buffer
// (see the file comment): box means of the picture, replicated first when
// it is smaller than the edge, then written at the depth with background
// and inversion. Writes exactly thumb_buffer_size(edge, depth) bytes.
// Returns that size, or -2 when the grey image cannot be had.
int thumb_scale(const KDL_FRAME* frame, int edge, int depth, int background, int invert,
                uint8_t* buffer);

// The reduced copy while it exists (null otherwise), for the tests.
const KDL_FRAME* thumb_copy(void);
