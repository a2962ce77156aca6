// pages.h: pages of known text, drawn with FreeType at 300 dpi, and their
// files.
//
//   records:  PC_BLOCK, PC_PAGE_SPEC, PC_PAGE
//   pages:    pc_pages (the check's pages), pc_small_page (the test's),
//             pc_sample_page (scripts/run's)
//   drawing:  pc_page_render
//   files:    pc_write_g4, pc_read_g4_strips, pc_write_pbm
//
// Rows are packed, (width + 7) / 8 bytes a row, the leftmost pixel in the
// top bit, a set bit black.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum { PC_DPI = 300 };

// One block of text. Column 0 spans the text width, 1 and 2 are the left
// and right halves. A paragraph is wrapped at spaces to the column; a
// table's rows are parted by '\n', its cells by '|'.
struct PC_BLOCK {
  int column;
  const char* face;
  int pt;
  bool table;
  const char* text;
};

struct PC_PAGE_SPEC {
  const char* name;
  int width, height;  // pixels
  int margin;         // pixels on every side
  std::vector<PC_BLOCK> blocks;  // in reading order
};

struct PC_PAGE {
  std::string name;
  int width = 0, height = 0;
  std::vector<uint8_t> rows;  // height x stride
  std::string truth;          // lines parted by '\n', blocks by a blank line
  int stride() const { return (width + 7) / 8; }
};

const std::vector<PC_PAGE_SPEC>& pc_pages(void);
// A small page of three short lines, for the whole-road test.
const PC_PAGE_SPEC& pc_small_page(void);
// The sample page scripts/run recognises: one paragraph in a trained face.
const PC_PAGE_SPEC& pc_sample_page(void);

// Draws the page; false when a face cannot be had or text leaves the page.
bool pc_page_render(const PC_PAGE_SPEC& spec, PC_PAGE* out);

// The page as one strip of CCITT T.6 in a TIFF file; 0 or -1.
int pc_write_g4(const char* path, const PC_PAGE& page);
// The raw strips of a bilevel T.6 TIFF, its sides and rows per strip; 0 or
// -1 (not such a file).
int pc_read_g4_strips(const char* path, std::vector<std::vector<uint8_t>>* strips, int* width,
                      int* height, int* rows_per_strip);
// The page as a binary PBM; 0 or -1.
int pc_write_pbm(const char* path, const PC_PAGE& page);
