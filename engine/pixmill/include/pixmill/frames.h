// frames.h: framed images, byte order and pixel counts.
//
//   framing:     i_frame_add, i_frame_add_inplace, i_frame_remove,
//                i_frame_remove_inplace, i_frame_maskpad, i_frame_clear
//   row workers: miframe_in, miframe_out, miframe_maskrow, micntbit
//                (micntbit_sse2, micntbit_avx2)
//   byte order:  i_bswap
//   counting:    i_cntbit
// Images follow PIXMILL_FRAME_CONVENTION (defines.h) unless a comment says
// the operation takes buffer coordinates.
#pragma once
#include <pixmill/defines.h>
#include <pixmill/iaerror.h>
#include <pixmill/types.h>

// i_frame_add: copies an unframed image into a framed destination and
// clears the destination's 32-pixel frame.
//   src, width, height, depth, src_bpr   the unframed image (borrowed): rows
//                                        of bytes, pixel 0 in the top bits
//                                        of byte 0, any alignment;
//   dst, dst_bpr                         framed destination, at least
//                                        (width + 64) x (height + 64) pixels.
// Returns 0. A src_bpr of 0 does nothing. The last word of every row keeps
// no bit right of the last pixel.
int i_frame_add(const void* src, int width, int height, int depth, int src_bpr,
                void* dst, int dst_bpr);

// i_frame_add_inplace: the same within one buffer; the framed bytes per row
// is src_bpr rounded up to a multiple of 4 plus 8 * depth, and the buffer
// must hold (height + 64) such rows. Rows move last to first.
int i_frame_add_inplace(void* buf, int width, int height, int depth, int src_bpr);

// i_frame_remove: copies the active area of a framed image (width, height
// with frame) to dst rows dst_bpr apart, as rows of bytes (the form
// i_frame_add takes) at any byte alignment; bytes beyond the copied ones are
// kept. At least one row and one pixel are copied. A framed bytes per row
// of 0 does nothing.
int i_frame_remove(const void* base, int width, int height, int depth, int bpr,
                   void* dst, int dst_bpr);

// i_frame_remove_inplace: the same into the framed buffer itself, first row
// first, the result rows dst_bpr (at most bpr) apart from the buffer's
// start. Nothing for fewer than 65 rows.
int i_frame_remove_inplace(void* base, int width, int height, int depth, int bpr,
                           int dst_bpr);

// i_frame_maskpad: clears the bits right of the last pixel of each of
// `rows` rows (width pixels, buffer coordinates from base). Returns 0, or
// PIXMILL_ERR_BADARG for a depth other than 1, 2, 4, 8.
int i_frame_maskpad(void* base, int width, int rows, int bpr, int depth);

// i_frame_clear: clears the four 32-pixel bands of a framed image.
int i_frame_clear(void* base, int width, int height, int bpr, int depth);

// miframe_in: one framed row: `offset` clear bytes, `count` bytes of the
// byte-stream row src (pixel 0 in the top bits of its first byte) as words,
// the rest of the last word filled and AND-ed with `rmask`, `offset` clear
// bytes after it. dst is word aligned; src may have any alignment.
void miframe_in(void* dst, const void* src, int count, int offset, PM_WORD rmask);

// miframe_out: `count` bytes of a library row (word aligned) into a
// byte-stream row at any alignment; bytes past `count` are kept.
void miframe_out(void* dst, const void* src, int count);

// miframe_maskrow: for each of `rows` words `bpr` bytes apart from `word`,
// rewrites the word AND `keep` when it has a bit of `test` set. Returns 0.
int miframe_maskrow(PM_WORD* word, int bpr, int rows, PM_WORD keep, PM_WORD test);

// i_bswap: reverses the four bytes of each 32-bit word of `rows` rows of
// bpr bytes (bpr / 4 words per row) in place. Returns 0.
int i_bswap(void* base, int bpr, int rows);

// i_cntbit: counts the set bits of the rectangle's pixels.
//   base, bpr       image (buffer coordinates: no frame offset is added);
//   x, y            rectangle corner in pixels and rows;
//   width, height   rectangle size (width 0: count 0);
//   depth           bits per pixel;
//   count           out: set bits (set pixels at depth 1).
// Returns 0.
int i_cntbit(const void* base, int x, int y, int width, int height, int depth,
             int bpr, int32_t* count);

// micntbit: set bits of `nwords` words from `word`: the first AND lmask,
// the last AND rmask (both on a single word), the middle in full, counted
// byte by byte through `table`.
int32_t micntbit(const PM_WORD* word, int nwords, PM_WORD lmask, PM_WORD rmask,
                 const uint8_t* table);
// The same count with 128- and 256-bit vectors (`table` unused); i_cntbit
// takes the row worker of pm_path() (pixmill/simd.h).
int32_t micntbit_sse2(const PM_WORD* word, int nwords, PM_WORD lmask, PM_WORD rmask,
                      const uint8_t* table);
int32_t micntbit_avx2(const PM_WORD* word, int nwords, PM_WORD lmask, PM_WORD rmask,
                      const uint8_t* table);
