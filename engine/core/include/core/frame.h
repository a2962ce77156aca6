// frame.h: the engine's 1-bit frame and its operations.
//
//   record:       KDL_FRAME, KDL_MARGINS
//   primitives:   frame_init, frame_create, frame_wrap, frame_band,
//                 frame_release, frame_is_empty, frame_clear, frame_fill,
//                 frame_clear_outside, frame_ink_bbox, frame_swap_bytes,
//                 frame_fill_border, frame_grow_margins, frame_shrink_margins,
//                 frame_from_rows, frame_from_bits, frame_get_pixel,
//                 frame_set_pixel, frame_hline
//   utilities:    frame_pixel, frame_count_black, frame_first_ink_row,
//                 frame_last_ink_row, frame_strip_in, frame_strip_out,
//                 frame_long_hruns, frame_column_counts
//   bit rows:     bitrow_init, bitrow_next_set, bitrow_next_clear,
//                 byterow_next_set, byterow_next_clear, bitrow_get,
//                 bitrow_put, bitrow_set_range, bitrow_clear_range
//   raster ops:   frame_blit, frame_rasterop, frame_copy_aligned,
//                 frame_andnot_aligned, frame_word_op
//   byte order:   frame_byte_order
#pragma once
#include <cstddef>
#include <cstdint>

// The 1-bit bitmap. Row r of the buffer starts at data + r * bytes_per_row;
// pixel x of a row is bit 0x80 >> (x % 8) of byte x / 8 (memory order).
// The visible area starts at buffer row `top`, buffer pixel `left`.
// Pad bits right of the visible width, margin words and margin rows are
// kept clear by the operations that need them clear.
struct KDL_FRAME {
  uint8_t* data;           // first byte of the buffer, margins included
  uint16_t width;          // visible pixels per row
  uint16_t bytes_per_row;  // multiple of 4
  uint16_t height;         // visible rows
  uint16_t rows;           // top + height + bottom
  uint16_t read_col;       // next byte handed out by a piecewise copy-out
  uint16_t read_row;
  uint16_t top;            // margins: rows above and below,
  uint16_t bottom;
  uint16_t left;           // pixels left and right (multiples of 32)
  uint16_t right;
  uint16_t owns_data;      // 1: frame_release frees the rows
};

// Margins model for the constructors: top, bottom, left, right.
struct KDL_MARGINS {
  uint16_t top;
  uint16_t bottom;
  uint16_t left;
  uint16_t right;
};

// The usual model: the image library's 32-pixel frame on every side.
constexpr KDL_MARGINS FRAME_MARGINS_LIB = {32, 32, 32, 32};

// Frame-layer operation numbers (frame_blit, frame_rasterop, frame_word_op).
// Any other number does nothing.
enum {
  FRAME_OP_COPY = 1,    // S
  FRAME_OP_OR = 2,      // D OR S
  FRAME_OP_AND = 3,     // D AND S
  FRAME_OP_NOT = 4,     // NOT S
  FRAME_OP_ORNOT = 5,   // D OR NOT S
  FRAME_OP_ANDNOT = 6,  // D AND NOT S
  FRAME_OP_XOR = 7,     // D XOR S
};

// ---- byte order ----

// Engine status 16: 1 when frames hold memory byte order and must be
// byte-swapped around library calls (little-endian), 0 when they are
// already in library word order.
int frame_byte_order(void);

// ---- primitives ----

// Start-up hook; does nothing. Returns 0.
int frame_init(void);

// frame_create: a new frame owning cleared rows.
//   width, height   visible size;  margins  layout model (left and right
//   multiples of 32). Returns null, with nothing allocated, for a bad model,
//   an empty size, a size the 16-bit fields cannot hold, or no memory.
//   Headers and rows come from "tempIPmisc" (or the general allocator while
//   that pool does not exist). Free with frame_release.
KDL_FRAME* frame_create(int width, int height, const KDL_MARGINS* margins);

// frame_wrap: a new header over the caller's rows (owns_data 0); the rows
// must hold bytes_per_row * rows bytes as frame_create computes them and
// outlive the frame. Null as frame_create, or for null data.
KDL_FRAME* frame_wrap(int width, int height, const KDL_MARGINS* margins, uint8_t* data);

// frame_band: a header (owns_data 0) over buffer rows first .. first +
// count - 1 of `frame`. Its top (bottom) margin is the part of the frame's
// top (bottom) margin inside the band, rounded down to a multiple of 32.
// Null for a null frame, a count of 0 or a band past the last row.
KDL_FRAME* frame_band(const KDL_FRAME* frame, int first, int count);

// frame_release: frees the rows when owned, then the header; *frame := null.
// A null pointer or a null frame is ignored.
void frame_release(KDL_FRAME** frame);

// 1 when every byte of the whole buffer is 0, else 0.
int frame_is_empty(const KDL_FRAME* frame);

// Every byte of the whole buffer := 0 (frame_clear) or 0xFF (frame_fill).
void frame_clear(KDL_FRAME* frame);
void frame_fill(KDL_FRAME* frame);

// frame_clear_outside: clears every pixel outside the rectangle (buffer
// coordinates, inclusive). Returns 0, or -8 with nothing changed for a
// reversed rectangle or one that leaves the buffer.
int frame_clear_outside(KDL_FRAME* frame, uint16_t first_row, uint16_t first_col,
                        uint16_t last_row, uint16_t last_col);

// frame_ink_bbox: box[0..3] := first row, last row, first column, last
// column of the set pixels, in visible coordinates; all 65535 when none.
// Reads the words by frame_byte_order().
void frame_ink_bbox(const KDL_FRAME* frame, uint16_t box[4]);

// Reverses the byte order of every 32-bit word of the visible rows.
void frame_swap_bytes(KDL_FRAME* frame);

// Every bit outside the visible area (margins and the pad right of the
// visible width) := 1 when value is not 0, else 0.
void frame_fill_border(KDL_FRAME* frame, int value);

// Widen (narrow) the header by the library's 32-pixel frame: margins +32,
// rows +64, data back by 32 rows and one word. For bands of a larger buffer
// whose rows above and below exist. Shrink undoes grow exactly.
void frame_grow_margins(KDL_FRAME* frame);
void frame_shrink_margins(KDL_FRAME* frame);

// frame_from_rows: a new frame holding a copy of `height` rows of
// ceil(width / 32) words each, src_bpr bytes apart. Null as frame_create.
KDL_FRAME* frame_from_rows(int width, int height, const KDL_MARGINS* margins,
                           const uint8_t* src, int src_bpr);

// frame_from_bits: a new frame holding a byte-aligned copy of the source's
// area at visible (x, y), width x height. Source pixel x lands at visible
// pixel x % 8; the copy is 8 * n pixels wide (n bytes, see frame.cpp).
// Null as frame_create, or when the area leaves the source's buffer.
KDL_FRAME* frame_from_bits(const KDL_FRAME* src, int x, int y, int width, int height,
                           const KDL_MARGINS* margins);

// Pixels in buffer coordinates.
int frame_get_pixel(const KDL_FRAME* frame, int x, int y);
void frame_set_pixel(KDL_FRAME* frame, int x, int y, int value);
// Sets pixels x0 .. x1 of buffer row y (nothing when x1 < x0).
void frame_hline(KDL_FRAME* frame, int x0, int x1, int y);

// ---- utilities ----

// 1 when visible pixel (x, y) is set, else 0.
int frame_pixel(const KDL_FRAME* frame, int x, int y);

// Set pixels of the whole buffer, margins included.
int32_t frame_count_black(const KDL_FRAME* frame);

// First (last) visible row with a set pixel in its visible words; -1 when none.
int frame_first_ink_row(const KDL_FRAME* frame);
int frame_last_ink_row(const KDL_FRAME* frame);

// frame_strip_in: copies each visible row of `strip` (its words between the
// margin words) into `frame` at row top + 32 * block_offset + i, word
// left / 32 + word_offset. frame_strip_out copies the same place of `frame`
// back into the strip's visible rows.
void frame_strip_in(const KDL_FRAME* strip, KDL_FRAME* frame, int word_offset,
                    int block_offset);
void frame_strip_out(const KDL_FRAME* frame, KDL_FRAME* strip, int word_offset,
                     int block_offset);

// frame_long_hruns: keeps only horizontal runs longer than `minimum`.
// target == frame: runs of at most `minimum` pixels are cleared in place.
// Other target: cleared, then every run longer than `minimum` is set in it.
// Null target: a new frame of the same size and margins receives them.
// Returns the target, or null when a new frame cannot be made.
KDL_FRAME* frame_long_hruns(KDL_FRAME* frame, int minimum, KDL_FRAME* target);

// Counters of frame_column_counts: counts[0 .. columns - 1].
struct KDL_COLUMN_COUNTS {
  int32_t* counts;
  int32_t columns;
};

// frame_column_counts: for each visible row top .. bottom (a box's top and
// bottom), adds the set pixels of columns left .. left + columns - 1 (the
// box's left; columns / 8 whole bytes from the byte holding `left`) to
// counts[column - first column of that byte].
void frame_column_counts(const KDL_FRAME* frame, int top, int bottom, int left,
                         KDL_COLUMN_COUNTS* counts);

// ---- bit rows and byte rows ----
// A bit row holds pixel x at bit 0x80 >> (x % 8) of byte x / 8; a byte row
// one byte per pixel. Positions are 16-bit; an end is exclusive.

// Byte tables, built by bitrow_init.
extern uint8_t bitrow_first_set[256];  // index of the first set pixel, 8 for 0
extern int8_t bitrow_lead_run[256];    // last pixel of the leading set run, -1
extern uint8_t bitrow_bit_count[256];  // set bits of the byte

// Edge masks of a byte, n = 0..7.
extern const uint8_t bitrow_mask_pixel[8];   // 0x80 >> n
extern const uint8_t bitrow_mask_from[8];    // pixels n .. 7
extern const uint8_t bitrow_mask_before[8];  // pixels 0 .. n - 1
extern const uint8_t bitrow_mask_upto[8];    // pixels 0 .. n
extern const uint8_t bitrow_mask_after[8];   // pixels n + 1 .. 7

// Builds the byte tables (start-up chain). Returns 0.
int bitrow_init(void);

// x of the next set pixel at or after *pos, stored in *pos; -1 when none
// before end.
int bitrow_next_set(const uint8_t* row, uint16_t* pos, uint16_t end);
// x of the last set pixel of the run starting at *pos; *pos := that + 1.
int bitrow_next_clear(const uint8_t* row, uint16_t* pos, uint16_t end);
// Index of the next byte that is neither 0 nor 255, stored in *pos, its
// value in *out; -1 when none before end.
int byterow_next_set(const uint8_t* row, uint16_t* pos, uint16_t end, uint8_t* out);
// Index of the last byte of the run of bytes equal to value starting at
// *pos; *pos := the byte after the run.
int byterow_next_clear(const uint8_t* row, uint16_t* pos, uint16_t end, uint8_t value);

int bitrow_get(const uint8_t* row, int x);
void bitrow_put(uint8_t* row, int x, int value);
// Set (clear) pixels x0 .. x1 inclusive.
void bitrow_set_range(uint8_t* row, int x0, int x1);
void bitrow_clear_range(uint8_t* row, int x0, int x1);

// ---- frame-layer raster operations ----
// Frame-layer words are in library bit order: callers byte-swap first when
// frame_byte_order() is 1.

// frame_blit: T(x + dx, y + dy) := op(S(x, y), T(x + dx, y + dy)) over whole
// buffer rows, S = 0 where no source pixel lands. Source and target need the
// same bytes_per_row. Nothing for dx outside -31..31, |dy| > rows or an
// unknown op. `width` only picks a block copy for whole-row copies.
void frame_blit(const KDL_FRAME* src, KDL_FRAME* dst, int dx, int dy, int width,
                int rows, int op);

// frame_rasterop: frame_blit over the whole buffers for ops 1, 2, 3, 4, 6,
// 7; after 4 and 7 the target's border is cleared. Op 5 does nothing.
void frame_rasterop(const KDL_FRAME* src, KDL_FRAME* dst, int op);

// Visible areas in whole words (ceil(src width / 32) per row), each frame
// from its own first visible word: copy, or target AND NOT source.
void frame_copy_aligned(const KDL_FRAME* src, KDL_FRAME* dst);
void frame_andnot_aligned(const KDL_FRAME* src, KDL_FRAME* dst);

// dst[i] := op(src[i], dst[i]) for i < count.
void frame_word_op(const uint32_t* src, uint32_t* dst, int count, int op);
