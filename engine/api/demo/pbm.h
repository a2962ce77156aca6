// pbm.h: bilevel and grey image files of the preparation demo.
//
//   record:   DEMO_PBM, the results DEMO_PBM_*
//   reading:  demo_pbm_parse, demo_pbm_read, demo_pbm_free, demo_pbm_error_text
//   writing:  demo_pbm_write, demo_pgm_write
//
// Rows are packed: (width + 7) / 8 bytes a row, the leftmost pixel in the
// top bit of the first byte, a set bit black, pad bits clear.
#pragma once
#include <cstddef>
#include <cstdint>

// The largest side the engine takes.
enum { DEMO_PBM_MAX_SIDE = 32767 };

enum {
  DEMO_PBM_OK = 0,
  DEMO_PBM_E_MAGIC = -1,   // not "P1" or "P4"
  DEMO_PBM_E_HEADER = -2,  // width or height missing or not a number
  DEMO_PBM_E_SIZE = -3,    // a side of 0 or above DEMO_PBM_MAX_SIDE
  DEMO_PBM_E_SHORT = -4,   // the pixel data ends early
  DEMO_PBM_E_DATA = -5,    // a plain-format pixel other than 0 or 1
  DEMO_PBM_E_MEMORY = -6,
  DEMO_PBM_E_FILE = -7,    // the file cannot be opened or read
};

struct DEMO_PBM {
  int32_t width;
  int32_t height;
  int32_t stride;  // bytes a row: (width + 7) / 8
  uint8_t* rows;   // height x stride bytes, owned (demo_pbm_free)
};

// demo_pbm_parse: reads a P4 (binary) or P1 (plain) image from `size`
// bytes at `bytes` (borrowed; nothing is read outside them). Comments
// ("#" to the end of the line) may stand between the header fields.
// Bytes after the pixel data are ignored. On success *out holds the image
// (the caller frees it); on failure *out is all zero. Returns DEMO_PBM_*.
int demo_pbm_parse(const uint8_t* bytes, size_t size, DEMO_PBM* out);

// demo_pbm_read: demo_pbm_parse of a whole file; DEMO_PBM_E_FILE when the
// file cannot be read or is larger than any image of the largest sides.
int demo_pbm_read(const char* path, DEMO_PBM* out);

// Frees the rows and zeroes the record; a zero record is fine.
void demo_pbm_free(DEMO_PBM* image);

// A short English text for a result.
const char* demo_pbm_error_text(int result);

// demo_pbm_write: writes width x height pixels of rows `stride` bytes
// apart (the first (width + 7) / 8 bytes of each are taken, pad bits
// cleared) as a P4 file. 0, or DEMO_PBM_E_FILE.
int demo_pbm_write(const char* path, const uint8_t* rows, int width, int height, size_t stride);

// demo_pgm_write: width x height grey bytes (255 white) as a P5 file.
// 0, or DEMO_PBM_E_FILE.
int demo_pgm_write(const char* path, const uint8_t* grey, int width, int height);
