// glyphs.h: characters rendered with a real font, for the tools and tests
// that need printed shapes (learning, classifier training).
//
//   records: GLYPH_IMAGE, GLYPH_LINE_CHAR, GLYPH_LINE
//   render:  glyph_font_path, glyph_render, glyph_text_line
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One rendered character: ink 1 or 0 per pixel, row by row; the origin of
// the pen is at (left, baseline) inside the image.
struct GLYPH_IMAGE {
  int width = 0, height = 0;
  int left = 0, baseline = 0;
  std::vector<uint8_t> ink;
  bool get(int x, int y) const { return ink[size_t(y) * size_t(width) + size_t(x)] != 0; }
};

// The DejaVu Sans file of the system ("" when it is not installed).
const char* glyph_font_path(void);

// glyph_render: character `code` of the font at `pixel_size` pixels to the
// em, its pen moved right by `shift_64` / 64 of a pixel, thresholded at
// half coverage. 0, or -1 when the font or the character cannot be had.
int glyph_render(const char* font_path, uint32_t code, int pixel_size, int shift_64,
                 GLYPH_IMAGE* out);

// One character of a rendered line: its code and pen position, and its ink
// box in the line image (inclusive; right < left when it has no ink).
struct GLYPH_LINE_CHAR {
  uint8_t code = 0;
  int pen = 0;
  int left = 0, top = 0, right = -1, bottom = -1;
};

// A line of text in one face: ink 1 or 0 per pixel, the baseline row, the
// characters in order.
struct GLYPH_LINE {
  int width = 0, height = 0, baseline = 0;
  std::vector<uint8_t> ink;
  std::vector<GLYPH_LINE_CHAR> chars;
  bool get(int x, int y) const { return ink[size_t(y) * size_t(width) + size_t(x)] != 0; }
};

// glyph_text_line: Latin-1 text in the font at pt points and dpi, one bit
// per pixel (monochrome hinted rendering), pens advanced by the face's
// advances (no kerning), with a margin of `margin` pixels. 0, or -1 when
// the font cannot be had.
int glyph_text_line(const char* font_path, const std::string& text, int pt, int dpi, int margin,
                    GLYPH_LINE* out);
