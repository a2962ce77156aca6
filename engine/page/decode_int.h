// decode_int.h: what the page decoders share (private).
//
//   fill order:  prep_fill_table, prep_fill_reversal, prep_fill_reverse
#pragma once
#include <cstdint>

// Entry c is c with its bits in reverse order.
extern const uint8_t prep_fill_table[256];

// 1 while the current page's input holds its first pixel in the low bit.
extern int prep_fill_reversal;

// Reverses the bits of every byte of data[0..count) when reversal is on.
void prep_fill_reverse(uint8_t* data, int32_t count);
