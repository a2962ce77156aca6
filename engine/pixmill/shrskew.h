// shrskew.h (private): the row workers and tables behind rotation and skew
// measurement.
//
//   quarter turns:   mirottab, miorth48_table, miorthrt_setup90,
//                    miorthrt_setup270, miorthrt_strip90, miorthrt_strip270,
//                    miorth48_strip90, miorth48_strip270
//   half turn:       miorthrt_rowrev
//   small angle:     stretch_masks, NIRFX2_ROW, minirt1, minirt2, minirt2_deep
//   skew:            SKEW_ACC, SKEW_WALK, skew_profile, skew_profile_step,
//                    skew_rowdiff, skew_fraction_patterns
#pragma once
#include <pixmill/shrskew.h>

#include <cstddef>
#include <cstdint>

// ---- quarter and half turns ----

// mirottab: the spreading table of a depth (256 words from pixmill_calloc;
// release with pixmill_free): depth 1 puts bit k of the byte at bit 4k,
// depth 2 the pixel in bits 2j, 2j + 1 at bits 8j, 8j + 1, depth 4 the high
// pixel at bits 16..19 and the low one at 0..3 (miorth48_table). Depth 8 has
// no table (*table := null). Returns 0, PIXMILL_ERR_NOMEM, PIXMILL_ERR_DEPTH.
int mirottab(PM_WORD** table, int depth);
int miorth48_table(PM_WORD** table);

// Where a quarter turn stands: the source band being read, the destination
// word column being written, and the sizes of both.
struct ORTH_STRIP {
  const uint8_t* src;   // active origin of the source
  uint8_t* dst;         // active origin of the destination
  ptrdiff_t src_bpr, dst_bpr;
  int w, h;             // source active size
  int depth;
  int band;             // rows per band, 32 / depth
  int bands;            // ceil(h / band)
  int src_row;          // first source row the band reads (clockwise: its bottom row)
  int dst_col;          // destination word column
  int dst_rows;         // destination rows written: w rounded up to a byte's pixels
};

// Set-ups: the first band and word column of each direction.
void miorthrt_setup90(ORTH_STRIP* s);
void miorthrt_setup270(ORTH_STRIP* s);

// Strip workers: one destination word column from the current band.
// Clockwise reads the band from its bottom row up, counter-clockwise from
// its top row down; the row read first lands in the most significant pixel.
void miorthrt_strip90(const ORTH_STRIP* s);   // depths 1, 2
void miorthrt_strip270(const ORTH_STRIP* s);  // depths 1, 2
void miorth48_strip90(const ORTH_STRIP* s);   // depths 4, 8
void miorth48_strip270(const ORTH_STRIP* s);  // depths 4, 8

// miorthrt_rowrev: dst[0 .. words - 1] := src's `words` words with their
// pixels of `depth` bits in reverse order, moved left by 32 - shift bits when
// shift (the row's used bits mod 32) is not 0, so that the reversed row
// starts at its first pixel; the bits after the last pixel come out clear.
void miorthrt_rowrev(PM_WORD* dst, const PM_WORD* src, int words, int shift, int depth);

// ---- small-angle rotation ----

// stretch_masks: the stretch-mask table of a vertical shear rate s (Q16, one
// row per 65536 / s pixels) over `words` + 1 words of `depth`-bit pixels.
// For each word: the masks of the segments in it, left to right, the last
// holding bit 0, then one advance entry: wpr when the word's last segment
// goes on into the next word, 0 when it ends with the word.
//   table: out, from pixmill_calloc (release with pixmill_free).
//   width: active width in pixels (sizes the table).
// Returns 0, PIXMILL_ERR_NOMEM, PIXMILL_ERR_DEPTH.
// Segments hold a whole number of pixels at every depth.
int stretch_masks(int s, PM_WORD** table, int width, int wpr, int depth);

// One output row of i_nirfx2, in processing coordinates (row 0 is the
// first row processed: the top row for a positive angle, the bottom row for
// a negative one).
struct NIRFX2_ROW {
  const uint8_t* origin;  // active origin of processing row 0
  ptrdiff_t stride;       // bytes from one processing row to the next
  int rows;               // active height
  int bits;               // active width x depth
  int words;              // words of an output row
  int depth;
  PM_WORD fill;           // word of white pixels
  const PM_WORD* table;   // stretch masks
  // The same masks as a plan of `pieces` masks per output word (unused
  // ones 0), word k's first mask applying to row - seg0[k]: what minirt1
  // runs, with no branch on where segments end.
  const int32_t* seg0;
  const PM_WORD* plan;
  int pieces;
  const ptrdiff_t* offset;  // -seg0[k] * stride + 4k: word k's first source word
  // The words by their count of pieces: by_count[count_start[c] ..
  // count_start[c + 1]) are the words of c pieces, c = 1 .. pieces, in
  // ascending order (a row's words run a kernel of just their pieces).
  const int32_t* by_count;
  const int32_t* count_start;
  // The plan's masks for one bit offset b, each as a mask of the 8 source
  // bytes its piece reads: wide[0] is b + 1 (0: none yet), the masks
  // follow (`pieces` per output word). minirt1 fills it when b changes.
  uint64_t* wide;
};

// nirfx2_plan: builds r->seg0, r->plan, r->offset, r->by_count and
// r->count_start from r->table and
// r->stride (one block from pixmill_calloc, returned for pixmill_free; null
// when memory is short).
void* nirfx2_plan(NIRFX2_ROW* r);

// Output row: out[0 .. words - 1] from source processing row `row` (the
// first mask's row; every further mask one row up) at bit offset `xoff`
// (source bit = output bit + xoff). Sources outside the active area read as
// fill. minirt2 (depth 1) and minirt2_deep (2, 4, 8) keep strokes joined
// to the previous output row `prev`.
void minirt1(const NIRFX2_ROW* r, int row, int64_t xoff, PM_WORD* out);
// minirt1 of the n rows from `row` on (out[t] for row + t), all at xoff;
// up to NIRFX2_ROWS_AT_ONCE rows share their source loads.
enum { NIRFX2_ROWS_AT_ONCE = 4 };
void minirt1_rows(const NIRFX2_ROW* r, int row, int64_t xoff, PM_WORD* const* out, int n);
void minirt2(const NIRFX2_ROW* r, int row, int64_t xoff, PM_WORD* out, const PM_WORD* prev);
void minirt2_deep(const NIRFX2_ROW* r, int row, int64_t xoff, PM_WORD* out,
                  const PM_WORD* prev);

// ---- skew measurement ----

// Accepted edge walks: total steps and total vertical displacement.
struct SKEW_ACC {
  int32_t count;
  int32_t sum;
};

// One edge walk. Positions count 16-pixel halves of 32-bit words from the
// framed base: half p is the high (p even) or low half of word p / 2.
struct SKEW_WALK {
  int32_t steps;
  int32_t displacement;
  int32_t misses;    // left before the walk ends; starts at 2
  int32_t depth;     // rows searched up and down: 16
  int64_t upper;     // positions at or above end the walk
  int64_t lower;     // positions at or below end the walk
  int32_t budget;    // steps left: bpr / 2
  int64_t pos;       // current half
  int64_t halves_per_row;
  const PM_WORD* words;  // framed base
};

// skew_profile: at most one walk from the probe word `probe` (a word index
// from base) into the accumulator; `upper` and `lower` are word indexes.
void skew_profile(const PM_WORD* base, int64_t probe, int bpr, SKEW_ACC* acc, int depth,
                  int64_t upper, int64_t lower);

// skew_profile_step: one step of a walk. Returns its size: 0 .. 31, 4 for a
// miss, or -1 when the walk ends.
int skew_profile_step(SKEW_WALK* w);

// skew_rowdiff: the score of one slope (see i_skwfxp.cpp).
//   a        first row's first word; pairs, c words per path;
//   stride   bytes between pairs' first rows; advance, offset in bytes;
//   pattern  fraction pattern; lo, hi  out: score & 0x7FFFFFFF, score >> 31.
int skew_rowdiff(const uint8_t* a, int pairs, int c, ptrdiff_t stride, ptrdiff_t advance,
                 ptrdiff_t offset, PM_WORD pattern, uint32_t* lo, uint32_t* hi);

// Fraction patterns: word k has k of its 32 bits set, spread evenly; bit 31
// is used first.
extern const PM_WORD skew_fraction_patterns[32];
