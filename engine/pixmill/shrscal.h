// shrscal.h (private): row workers and tables behind the fills, the rank
// reductions, the expansions and scaling to grey.
//
//   fills:       mifill_word, mifill_row4, mifill_row8, mifill_right, mifill_left
//   reduction:   bintable_make, mireduce2_row, mireduce_fast_row
//   expansion:   exptable_make, i_expand_stream_limit
//   grey:        miscgr48, miscgr44, miscgr42
#pragma once
#include <pixmill/shrscal.h>

#include <cstdint>

// Bits of the first n pixels of a word (n = 1..32; 0 counts as 32).
inline uint32_t pm_keep_left(int n) {
  n &= 31;
  return n == 0 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> n);
}

// ---- fills ----

// The mask runs of one word that hold a bit of s (s is AND-ed with m).
uint32_t mifill_word(uint32_t m, uint32_t s);
// s spread along its mask runs towards the right (lower bits) / the left
// (higher bits) within one word.
uint32_t mifill_right(uint32_t m, uint32_t s);
uint32_t mifill_left(uint32_t m, uint32_t s);

// Row kernels: row := row OR every mask run of the row that holds a pixel of
// the row or of prev (prev widened by a pixel on each side for 8-
// connectivity). prev null: no previous row. last masks the row's last word
// (the pixels of the active width). Returns the words rewritten.
int mifill_row4(uint32_t* row, const uint32_t* prev, const uint32_t* mask, int words,
                uint32_t last);
int mifill_row8(uint32_t* row, const uint32_t* prev, const uint32_t* mask, int words,
                uint32_t last);

// ---- reduction ----

// bintable_make: *table := a new spreading table (256 words, pixmill_calloc;
// free with pixmill_free) for grouping k = 4 or 8:
//   k 4: bit 7 - i of x to bit 25 - 8i, bit 3 - i to bit 24 - 8i (i 0..3);
//   k 8: bit 7 - i of x to bit 28 - 4i (i 0..7).
// Returns 0, PIXMILL_ERR_NOMEM, PIXMILL_ERR_BADARG for another k.
int bintable_make(int k, uint32_t** table);

// One target row of a reduction by 2 from source rows a and b (threshold as
// i_reduce2), `words` target words from `source_words` source words.
void mireduce2_row(uint32_t* target, const uint32_t* a, const uint32_t* b, int words,
                   int source_words, int threshold);

// One target row of the one-pass reduction by k = 4, 8, 16 of the k source
// rows rows[0 .. k-1]: or_rows 1 ORs them (threshold 1), 0 ANDs them
// (threshold 4). table: the k-way spreading table (unused for 16).
void mireduce_fast_row(uint32_t* target, const uint32_t* const* rows, int k, int or_rows,
                       int words, int source_words, const uint32_t* table);

// ---- expansion ----

// exptable_make: *table := a new expansion table for factor f and depth d
// (256 entries of f bytes, held as f / 2 16-bit or f / 4 32-bit values in
// library order, pixmill_alloc). Returns 0, PIXMILL_ERR_NOMEM,
// PIXMILL_ERR_BADARG for a factor, PIXMILL_ERR_DEPTH for a depth.
int exptable_make(int factor, int depth, void** table);

// Expansions whose target holds more than `bytes` bytes write it past the
// caches; returns the previous limit. For tests (a limit of 0 streams
// every target); not thread-safe against running expansions.
int64_t i_expand_stream_limit(int64_t bytes);

// ---- scale to grey ----

// One grey row from the k source rows starting at `source` (first active
// word), source_bpr apart: `levels` grey pixels packed into `target`
// (first active word), the last word's nibbles past `levels` cleared.
void miscgr48(uint32_t* target, const uint8_t* source, int source_bpr, int levels,
              const uint32_t* table);
void miscgr44(uint32_t* target, const uint8_t* source, int source_bpr, int levels,
              const uint32_t* table);
void miscgr42(uint32_t* target, const uint8_t* source, int source_bpr, int levels,
              const uint32_t* table);

// Grey row workers by processor path (pixmill/simd.h, PM_PATH_COUNT
// entries): each gives the levels of the standard table (t_scgr4k), which
// it must be given, and reads it only for the row's tail. Any other table
// goes through miscgr48, miscgr44 or miscgr42.
using scgr_row_fn = void (*)(uint32_t* target, const uint8_t* source, int source_bpr,
                             int levels, const uint32_t* table);
extern const scgr_row_fn miscgr48_rows[];
extern const scgr_row_fn miscgr44_rows[];
extern const scgr_row_fn miscgr42_rows[];
