// ccitt_tables.h: code tables of the CCITT decoder (private).
//
//   run tables:   ccitt_runs (CCITT_RUN_TABLES of CCITT_ENTRY)
//   mode table:   ccitt_modes (CCITT_MODE_TABLE of CCITT_MODE)
//
// A run code word is looked up by the next 8 input bits in the colour's
// primary table; code words longer than 8 bits name a secondary table that
// the 5 bits after those 8 index. Eight or more zero bits lead to the zero
// counter (end of line, or an invalid code).
#pragma once
#include <cstdint>

struct CCITT_ENTRY {
  int16_t run;   // run length the code adds
  int8_t bits;   // bits the code uses (primary: of 8; secondary: of 13 in all)
  int8_t next;   // CCITT_TERM, CCITT_MAKEUP, CCITT_ZEROS, CCITT_INVALID, or a secondary table
};

enum : int8_t {
  CCITT_TERM = -1,     // terminating code: the run is complete, the colour flips
  CCITT_MAKEUP = -2,   // make-up code: add and go on
  CCITT_ZEROS = -4,    // eight zero bits: count zeros (end of line or invalid)
  CCITT_INVALID = -5,  // no code word begins with these bits
};

enum { CCITT_SECONDARY_MAX = 16 };

struct CCITT_RUN_TABLES {
  CCITT_ENTRY primary[2][256];                       // [colour][next 8 bits]; 0 white
  CCITT_ENTRY secondary[2][CCITT_SECONDARY_MAX][32]; // [colour][table][5 bits after]
  int secondaries[2];                                // tables in use per colour
  bool clash;                                        // two code words claimed one entry
};

extern const CCITT_RUN_TABLES ccitt_runs;

// Two-dimensional mode codes by the next 7 input bits.
enum : uint8_t {
  CCITT_MODE_V0 = 0,   // a1 = b1 + delta
  CCITT_MODE_PASS = 1,
  CCITT_MODE_HORIZ = 2,
  CCITT_MODE_ZEROS = 3,  // seven leading zeros: extension or end of line
  CCITT_MODE_EXT = 4,    // extension code: invalid
};

struct CCITT_MODE {
  uint8_t mode;
  int8_t delta;  // vertical modes: a1 - b1
  uint8_t bits;
};

struct CCITT_MODE_TABLE {
  CCITT_MODE m[128];
};

extern const CCITT_MODE_TABLE ccitt_modes;
