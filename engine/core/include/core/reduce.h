// reduce.h: rank reduction, expansion, halving and doubling of frames.
//
//   library wrappers:  frame_reduce2, frame_reduce4, frame_reduce8,
//                      frame_reduce16, frame_expand2, frame_expand4,
//                      frame_expand8, frame_expand16
//   own halving:       frame_halve_v, frame_halve_h, frame_double_v,
//                      frame_double_h, bitrow_double_h
//   lookup tables:     frame_lut_init, frame_lut_build, frame_lut_free,
//                      frame_lut_pair_or, frame_lut_pair_and, frame_lut_double
// Results: 0; -3 sizes do not match; -8 library failure, bad mode or
// missing tables; -2 no memory.
#pragma once
#include <cstdint>

#include "core/frame.h"

// Swap flags of the wrappers: FRAME_SWAP_AROUND has the wrapper put the
// frames into the library's word order and back when status 16 is 1; any
// other value says the caller already keeps both frames in library order.
enum { FRAME_SWAP_NONE = 0, FRAME_SWAP_AROUND = 1, FRAME_SWAP_KEPT = 2 };

// frame_reduce2: target visible area := rank reduction by 2 of the source's
// visible area (a target pixel is set when at least `threshold` of its
// 2 x 2 cell are set; values outside 1..3 act as 4). The reductions by 4,
// 8, 16 take one threshold per level, from the source side. The source's
// buffer must hold 2^n x the target's visible rows from its first visible
// row, else -3. A failed library call gives -8 with the source back in
// memory order.
int frame_reduce2(KDL_FRAME* source, KDL_FRAME* target, int16_t threshold, int swap);
int frame_reduce4(KDL_FRAME* source, KDL_FRAME* target, int16_t threshold1,
                  int16_t threshold2, int swap);
int frame_reduce8(KDL_FRAME* source, KDL_FRAME* target, int16_t threshold1,
                  int16_t threshold2, int16_t threshold3, int swap);
int frame_reduce16(KDL_FRAME* source, KDL_FRAME* target, int16_t threshold1,
                   int16_t threshold2, int16_t threshold3, int16_t threshold4, int swap);

// frame_expand2 (4, 8, 16): target := source with every pixel repeated
// f x f, from the target's visible origin: f rows a source row, in whole
// words of f times the source's width (pixels past the target's visible
// width land in its margin). -3 when those rows and words leave the
// target's buffer.
int frame_expand2(KDL_FRAME* source, KDL_FRAME* target, int swap);
int frame_expand4(KDL_FRAME* source, KDL_FRAME* target, int swap);
int frame_expand8(KDL_FRAME* source, KDL_FRAME* target, int swap);
int frame_expand16(KDL_FRAME* source, KDL_FRAME* target, int swap);

// frame_halve_v: target row i := source row 2i combined with row 2i + 1 by
// the frame word op (FRAME_OP_OR, FRAME_OP_AND, ...), for the target's
// visible rows. -3 when the widths need different numbers of words or the
// source's buffer lacks the rows.
int frame_halve_v(KDL_FRAME* source, KDL_FRAME* target, int op);
// frame_halve_h: each horizontal pixel pair becomes one pixel, mode 2 OR,
// mode 3 AND (-8 for another mode or without tables); heights must be
// equal and the target's rows long enough, else -3.
int frame_halve_h(KDL_FRAME* source, KDL_FRAME* target, int mode);
// frame_double_v: source row i to target rows 2i and 2i + 1; the word test
// of frame_halve_v, and -3 when the target's buffer lacks the rows.
int frame_double_v(KDL_FRAME* source, KDL_FRAME* target);
// frame_double_h: every pixel doubled horizontally; heights equal and the
// source's rows long enough, else -3; -8 without tables.
int frame_double_h(KDL_FRAME* source, KDL_FRAME* target);
// bitrow_double_h: count source bytes doubled into count 16-bit units at
// target (pixel i of a byte becomes pixels 2i and 2i + 1). Needs the
// tables: returns -8 without them, else 0.
int bitrow_double_h(const uint8_t* source, uint8_t* target, int count);

// frame_lut_init: picks the table builder for status 16 (start-up chain).
// Returns 0, or -8 when status 16 is neither 0 nor 1.
int frame_lut_init(void);
// frame_lut_build: frees older tables and builds the pair-OR, pair-AND and
// bit-doubling tables (running frame_lut_init first when it has not run).
// Returns 0, -2 out of memory (tables already made stay), -8 from the init.
int frame_lut_build(void);
// frame_lut_free: frees the three tables and forgets them.
void frame_lut_free(void);

// The tables while built, else null: 65,536 bytes indexed by 16 pixels as
// their two bytes lie in memory read as one 16-bit value; 256 16-bit
// entries whose memory bytes hold the left, then the right 8 doubled pixels.
const uint8_t* frame_lut_pair_or(void);
const uint8_t* frame_lut_pair_and(void);
const uint16_t* frame_lut_double(void);
