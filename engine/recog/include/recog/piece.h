// piece.h: rule pieces (record).
//
//   record:    KDL_PIECE, piece flags PIECE_*
//
// A straight stroke reduced to its two end points and its width, in one
// of the page's two piece lists. The lists and their operations come with
// the rule pieces.
#pragma once
#include <cstdint>

struct KDL_PIECE {
  KDL_PIECE* next;
  int16_t x1, y1;         // first end point (column, row)
  int16_t x2, y2;         // second end point
  uint16_t width;         // thickness across the piece
  uint16_t second_width;  // 0 when made
  uint16_t flags;         // PIECE_*: the source fragment's flags
  uint16_t direction;     // 0 horizontal, 1 vertical
  uint16_t region;        // region handle of the source fragment
};

enum : uint16_t {
  PIECE_CUT = 0x1,         // cut from a larger component
  PIECE_THICK = 0x40,
  PIECE_UNDERLINE = 0x200, // serves as a word's underline
};
