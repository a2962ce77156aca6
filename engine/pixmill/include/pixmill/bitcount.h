// bitcount.h: set bits per byte value, shared by the counting routines.
#pragma once
#include <cstdint>

// pm_bitcount[b] is the number of set bits of the byte b.
extern const uint8_t pm_bitcount[256];
