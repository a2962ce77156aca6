// defines.h: the image library's conventions and operation codes.
//
//   framed images:      PIXMILL_FRAME, PIXMILL_FRAME_CONVENTION
//   raster operation:   RASTOP_OP codes
#pragma once

// PIXMILL_FRAME_CONVENTION: how every pixmill operation takes an image.
//   base           address of the first row, frame included;
//   width, height  pixels per row and rows, each including a clear frame of
//                  PIXMILL_FRAME pixels on all four sides;
//   bytes per row  a multiple of 4;
//   depth          bits per pixel: 1, 2, 4 or 8.
// The active area starts at base + 32 * bytes per row + 4 * depth bytes and
// measures (width - 64) x (height - 64) pixels. Rows are 32-bit words read
// as integers, most significant bit = leftmost pixel, so on a little-endian
// machine the engine byte-swaps its frames around every library call.
// The frame must be clear before operations that read neighbouring pixels;
// operations that build an image clear the frame they write.
enum { PIXMILL_FRAME = 32 };

// RASTOP_OP: the operation code of i_rastop.
//   bit 0       no-clip: clip only the destination's absolute position
//   bits 1..4   F, the truth table: bit 3 S=1 D=1, bit 2 S=1 D=0,
//               bit 1 S=0 D=1, bit 0 S=0 D=0; the code carries 2 * F
//   bits 5..    constant colour when there is no source: 0 zeros, else ones
enum RASTOP_OP : int {
  RASTOP_NOCLIP = 1,
  RASTOP_CLR = 0,           // 0
  RASTOP_NOR = 2,           // NOT (S OR D)
  RASTOP_DANDNOTS = 4,      // D AND NOT S
  RASTOP_NOTS = 6,          // NOT S
  RASTOP_SANDNOTD = 8,      // S AND NOT D
  RASTOP_NOTD = 10,         // NOT D
  RASTOP_XOR = 12,          // S XOR D
  RASTOP_NAND = 14,         // NOT (S AND D)
  RASTOP_AND = 16,          // S AND D
  RASTOP_XNOR = 18,         // NOT (S XOR D)
  RASTOP_DST = 20,          // D: nothing is done
  RASTOP_DORNOTS = 22,      // D OR NOT S
  RASTOP_SRC = 24,          // S: copy
  RASTOP_SORNOTD = 26,      // S OR NOT D
  RASTOP_OR = 28,           // S OR D
  RASTOP_SET = 30,          // 1
  RASTOP_FMASK = 30,        // the 2 * F field
  RASTOP_COLOR_ONES = 32,   // constant colour all ones (any bit from 5 up)
};

// Truth-table code (2 * F) of a function given as its four results.
constexpr int rastop_code(int s1d1, int s1d0, int s0d1, int s0d0) {
  return 2 * ((s1d1 << 3) | (s1d0 << 2) | (s0d1 << 1) | s0d0);
}
