// rmask.h: masks of high-order bits (library order: the left end of a word).
#pragma once
#include <cstdint>

// pm_leading_ones[k]: the k most significant bits set, k = 0..32.
inline constexpr uint32_t pm_leading_ones[33] = {
    0x00000000u, 0x80000000u, 0xC0000000u, 0xE0000000u, 0xF0000000u, 0xF8000000u,
    0xFC000000u, 0xFE000000u, 0xFF000000u, 0xFF800000u, 0xFFC00000u, 0xFFE00000u,
    0xFFF00000u, 0xFFF80000u, 0xFFFC0000u, 0xFFFE0000u, 0xFFFF0000u, 0xFFFF8000u,
    0xFFFFC000u, 0xFFFFE000u, 0xFFFFF000u, 0xFFFFF800u, 0xFFFFFC00u, 0xFFFFFE00u,
    0xFFFFFF00u, 0xFFFFFF80u, 0xFFFFFFC0u, 0xFFFFFFE0u, 0xFFFFFFF0u, 0xFFFFFFF8u,
    0xFFFFFFFCu, 0xFFFFFFFEu, 0xFFFFFFFFu};

// Right-edge masks: pm_rmask[k] has the k + 1 most significant bits set
// (keeps pixels 0..k of a word at depth 1).
inline constexpr const uint32_t* pm_rmask = pm_leading_ones + 1;
