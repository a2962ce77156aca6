// types.h: the image library's basic types.
#pragma once
#include <cstddef>
#include <cstdint>

// One 32-bit row word in library order: the most significant bit is the
// leftmost pixel; a pixel of depth d occupies d adjacent bits.
typedef uint32_t PM_WORD;
