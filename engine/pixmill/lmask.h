// lmask.h: masks of low-order bits (library order: the right end of a word).
#pragma once
#include <cstdint>

// pm_trailing_ones[k]: the k least significant bits set, k = 0..32.
inline constexpr uint32_t pm_trailing_ones[33] = {
    0x00000000u, 0x00000001u, 0x00000003u, 0x00000007u, 0x0000000Fu, 0x0000001Fu,
    0x0000003Fu, 0x0000007Fu, 0x000000FFu, 0x000001FFu, 0x000003FFu, 0x000007FFu,
    0x00000FFFu, 0x00001FFFu, 0x00003FFFu, 0x00007FFFu, 0x0000FFFFu, 0x0001FFFFu,
    0x0003FFFFu, 0x0007FFFFu, 0x000FFFFFu, 0x001FFFFFu, 0x003FFFFFu, 0x007FFFFFu,
    0x00FFFFFFu, 0x01FFFFFFu, 0x03FFFFFFu, 0x07FFFFFFu, 0x0FFFFFFFu, 0x1FFFFFFFu,
    0x3FFFFFFFu, 0x7FFFFFFFu, 0xFFFFFFFFu};

// Left-edge masks: pm_lmask[k] has the k + 1 least significant bits set.
inline constexpr const uint32_t* pm_lmask = pm_trailing_ones + 1;
