// img_fixture.h: fixtures for the image reader tests: a scratch
// directory, running the libtiff and ImageMagick tools, uncompressed TIFF
// files made from drawn bitmaps, and decoding what a reader delivers with
// the engine's page decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decode_fixture.h"

// A fresh directory under /tmp, removed with everything in it.
struct scratch_dir {
  std::string path;
  scratch_dir();
  ~scratch_dir();
  std::string file(const std::string &name) const { return path + "/" + name; }
};

std::vector<uint8_t> read_file(const std::string &path);
void write_file(const std::string &path, const std::vector<uint8_t> &bytes);
// Runs a command line through the shell (tests only); true on exit 0.
bool run_tool(const std::string &cmd);

// An uncompressed one-page TIFF of the bitmap (photometric 0, fill
// order 1), rows per strip 0 meaning one strip.
std::vector<uint8_t> raw_tiff(const Bitmap &bm, bool motorola = false, int rows_per_strip = 0,
                              int dpi = 300);

// The bitmap as a PBM file (ImageMagick's input).
std::vector<uint8_t> pbm_of(const Bitmap &bm);

// Decodes page data of a compression kind (bytes as a reader sent them,
// strip by strip) into a page of the bitmap's size; the first row where
// it differs from the bitmap, or -1 when equal. `rows_per_strip` bounds
// each strip; fill_order nonzero: least significant bit first.
int decode_differs(const Bitmap &bm, int kind, int ib,
                   const std::vector<std::vector<uint8_t>> &strips, int rows_per_strip,
                   int16_t fill_order = 0, int bpr = 0);
