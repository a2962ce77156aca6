// shrscal.h: seed fills, rank reduction, expansion and scaling to grey.
//
//   seed fills:   i_fill4, i_fill8, i_fill4_next, i_fill8_next, i_fill_horizontal,
//                 i_fill_vertical
//   reduction:    i_reduce2, i_reduce4, i_reduce8, i_reduce16
//   expansion:    i_expand2, i_expand4, i_expand8, i_expand16, exptable_size
//   grey:         i_scgr48, i_scgr44, i_scgr42, t_scgr48, t_scgr44, t_scgr42
// 1-bit rows are 32-bit words in library order (PIXMILL_FRAME_CONVENTION,
// defines.h); bytes per row are multiples of 4.
#pragma once
#include <pixmill/defines.h>
#include <pixmill/iaerror.h>
#include <pixmill/types.h>

#include <cstdint>

// ---- seed fills ----
// Framed images of one size (width, height include the 32-pixel frame);
// each has its own bytes per row. Only the active area is read or written;
// pixels outside it count as clear.

// i_fill4: one 4-connected propagation pass of the seed inside the mask.
//   target        in/out; unless it is the seed itself it first receives the
//                 seed's active area, AND-ed with the mask when use_mask is set;
//   seed, mask    borrowed;
//   changed       out (may be null): words the two sweeps rewrote.
// A downward sweep then an upward one: each row's mask runs that hold a set
// pixel of the row, or lie below (above) a set pixel of the previous row,
// become completely set. Returns 0.
int i_fill4(void* target, const void* seed, const void* mask, int target_bpr, int seed_bpr,
            int mask_bpr, int width, int height, int use_mask, int32_t* changed);

// i_fill8: the same pass with 8-connectivity (the previous row is widened by
// one pixel to each side before it seeds the row). Returns 0.
int i_fill8(void* target, const void* seed, const void* mask, int target_bpr, int seed_bpr,
            int mask_bpr, int width, int height, int use_mask, int32_t* changed);

// i_fill4_next, i_fill8_next: a further pass over a target that the last
// pass (i_fill4 / i_fill8 or these) left with this mask, unchanged since:
// the same result and count as that pass with the target as its own seed
// and use_mask 0, in less time, as every row of such a target already
// holds each mask run it touches (a row then changes only through seeds of
// the previous row that it lacks). Returns 0.
int i_fill4_next(void* target, const void* mask, int target_bpr, int mask_bpr, int width,
                 int height, int32_t* changed);
int i_fill8_next(void* target, const void* mask, int target_bpr, int mask_bpr, int width,
                 int height, int32_t* changed);

// i_fill_horizontal: target := seed AND mask, then along each row set pixels
// spread through their mask runs: kind 1 rightward, 2 leftward, 3 both.
// i_fill_vertical: the same copy, then kind 1 one downward sweep, 2 one
// upward sweep, 3 both, a row becoming (row OR previous row) AND mask.
// Return 0, or PIXMILL_ERR_BADARG for another kind (nothing written).
int i_fill_horizontal(void* target, const void* seed, const void* mask, int target_bpr,
                      int seed_bpr, int mask_bpr, int width, int height, int kind);
int i_fill_vertical(void* target, const void* seed, const void* mask, int target_bpr,
                    int seed_bpr, int mask_bpr, int width, int height, int kind);

// ---- rank reduction ----
// Active-area arguments: the word holding the first pixel, width, height
// and bytes per row. A target pixel of a reduction by 2 is set when at
// least `threshold` of its 2 x 2 source cell are set (1 OR .. 4 AND; any
// value outside 1..3 acts as 4). Reductions by 2^n run n such levels with
// the thresholds in order from the source side. Target rows r read source
// rows 2^n r .. 2^n r + 2^n - 1; source words beyond the one holding column
// (source width rounded down to a multiple of 2^n) - 1 are never read.
// The pad bits right of the target width are cleared in every row. A
// target width of 0 or less does nothing. The source height is not used.
// Return 0, or PIXMILL_ERR_NOMEM when a table or an intermediate cannot be
// allocated (i_reduce2 needs neither and always returns 0).
int i_reduce2(void* target, int target_width, int target_height, int target_bpr,
              const void* source, int source_width, int source_bpr, int threshold);
int i_reduce4(void* target, int target_width, int target_height, int target_bpr,
              const void* source, int source_width, int source_height, int source_bpr,
              int threshold1, int threshold2);
int i_reduce8(void* target, int target_width, int target_height, int target_bpr,
              const void* source, int source_width, int source_height, int source_bpr,
              int threshold1, int threshold2, int threshold3);
int i_reduce16(void* target, int target_width, int target_height, int target_bpr,
               const void* source, int source_width, int source_height, int source_bpr,
               int threshold1, int threshold2, int threshold3, int threshold4);

// ---- expansion ----

// i_expand2 .. i_expand16: every pixel of the source's active area repeated
// f x f times into the target's active area (framed arguments: bases with
// the frame; the source's width and height include it).
//   target, target_bpr    framed target (out); it must hold f times the
//                         source's active rows and bits;
//   source, width, height, depth, source_bpr   framed source (borrowed).
// Every target row of the area receives ((active bits x f) + 31) / 32 whole
// words. Return 0, PIXMILL_ERR_NOMEM, PIXMILL_ERR_DEPTH for a depth other
// than 1, 2, 4, 8.
int i_expand2(void* target, int target_bpr, const void* source, int width, int height,
              int depth, int source_bpr);
int i_expand4(void* target, int target_bpr, const void* source, int width, int height,
              int depth, int source_bpr);
int i_expand8(void* target, int target_bpr, const void* source, int width, int height,
              int depth, int source_bpr);
int i_expand16(void* target, int target_bpr, const void* source, int width, int height,
               int depth, int source_bpr);

// i_expand_area: the work of the four expansions on active areas.
//   factor         2, 4, 8 or 16;
//   target         first word of the target's area (out), target_bpr apart;
//   source         first word of the source's area, source_bpr apart;
//   width, height  the source area in pixels and rows.
// Returns as i_expand2, or PIXMILL_ERR_BADARG for another factor.
int i_expand_area(int factor, void* target, int target_bpr, const void* source, int width,
                  int height, int depth, int source_bpr);

// exptable_size: *size := bytes of the expansion table of a factor (256
// entries of factor bytes: 512, 1024, 2048, 4096). Returns 0, or
// PIXMILL_ERR_BADARG (size untouched) for a factor other than 2, 4, 8, 16.
int exptable_size(int factor, int32_t* size);

// ---- scale to grey ----
// The target is a 4-bit grey image, 8 pixels a word with the leftmost in the
// top nibble, framed (its active area 16 bytes into the row and 32 rows
// down); target width and height include the frame. The source is a framed
// 1-bit image (active area at source + 32 x source_bpr + 4). Target pixel
// (x, y) := floor(15 c / k^2) for the k x k source block at (k x, k y) with
// c clear pixels: 15 is paper, 0 ink. The nibbles right of the target's
// active width in each row's last word come out 0; the rest of the target
// is not written.
//   table   a count table from t_scgr4k, or null to build one for the call.
// Return 0, or PIXMILL_ERR_NOMEM when the table cannot be allocated.
int i_scgr48(void* target, int target_width, int target_height, int target_bpr,
             const void* source, int source_bpr, const uint32_t* table);
int i_scgr44(void* target, int target_width, int target_height, int target_bpr,
             const void* source, int source_bpr, const uint32_t* table);
int i_scgr42(void* target, int target_width, int target_height, int target_bpr,
             const void* source, int source_bpr, const uint32_t* table);

// t_scgr48, t_scgr44, t_scgr42: *table := a new count table of 256 words for
// factor 8, 4, 2 from pixmill_alloc (release with pixmill_free). Return 0,
// or PIXMILL_ERR_NOMEM with *table := null.
//   factor 8: entry = clear bits of the byte x 60 (8 rows sum to the level
//             in bits 8..11);
//   factor 4: clear bits of the high nibble x 15 in bits 8..15, of the low
//             nibble x 15 in bits 0..7 (4 rows: levels in bits 12..15, 4..7);
//   factor 2: per bit pair (left pair highest) a 4-bit field in the low
//             half, 7 / 3 / 0 for two / one / no clear bits, and one in the
//             high half, 2 / 3 / 0; after two rows a level is its low field
//             plus 1 when its high field is at least 4.
int t_scgr48(uint32_t** table);
int t_scgr44(uint32_t** table);
int t_scgr42(uint32_t** table);
