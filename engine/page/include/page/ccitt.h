// ccitt.h: the CCITT T.4/T.6 decoder behind prep_image_decode.
//
//   lifecycle:  ccitt_open, ccitt_reset, ccitt_close
//   decoding:   ccitt_decode
//
// Kinds 1 (modified Huffman, rows on byte boundaries), 3 and 4 (T.4
// one-dimensional), 2 (T.4 two-dimensional) and 5 (T.6). The decoder is
// fed block by block: it decodes whole rows only and, when a block runs
// out inside a row, takes that row up again from its start with the next
// block. One page is decoded at a time.
#pragma once
#include <cstdint>

struct KDL_PAGE_IMAGE;
struct KDL_IOP;

// ccitt_open: on the page's first block (phase PAGE_PHASE_FIRST) makes the
// decoder state (input ring, line buffers), keeps it in page->carry and
// resets it; on later blocks makes that state current with the block's
// input. The input's bytes are bit-reversed while prep_image_decode has
// reversal on. No state is made (and ccitt_decode then fails) for a kind
// outside 1..5, a width outside 1..65535, rows narrower than the width or
// no memory. Returns 0, or -510 when the page has no decoder state.
int ccitt_open(KDL_PAGE_IMAGE* page, int kind, KDL_IOP* input);

// ccitt_decode: decodes one row of the current page at page->end and
// advances page->end over its (width + 7) / 8 bytes; the caller pads and
// counts it. Returns 0 (a row was written, or none because the input ran
// out: page->end tells which), or -510 for data that cannot be decoded.
// Damaged rows of kinds 2, 3 and 4 are replaced by the row above (white
// for the first row) up to half the page's rows.
int ccitt_decode(void);

// ccitt_reset: starts a new strip: input ring emptied, reference line
// white. The bad-row count stays.
void ccitt_reset(KDL_PAGE_IMAGE* page);

// ccitt_close: frees the decoder state of the page; page->carry := 0.
void ccitt_close(KDL_PAGE_IMAGE* page);
