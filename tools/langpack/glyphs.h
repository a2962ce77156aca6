// glyphs.h: characters rendered with a real font, for the tools and tests
// that need printed shapes (learning, classifier training).
//
//   record:  GLYPH_IMAGE
//   render:  glyph_font_path, glyph_render
#pragma once
#include <cstddef>
#include <cstdint>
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
