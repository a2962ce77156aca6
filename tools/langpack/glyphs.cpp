// glyphs.cpp: characters rendered with FreeType.
//
//   glyph_font_path, glyph_render, glyph_text_line
#include "glyphs.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <sys/stat.h>

#include <algorithm>

// Renders characters with FreeType into images of one byte per pixel. glyph_render takes a single
// grey-level glyph and thresholds it, while glyph_text_line sets a whole string in monochrome and
// records where the ink of each character fell. Both clear their output first, then open a
// FreeType library and face of their own and close them before returning, so calls share no state.
const char* glyph_font_path(void) {
  static const char* const paths[] = {
      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
      "/usr/share/fonts/dejavu/DejaVuSans.ttf",
  };
  struct stat st;
  for (const char* p : paths)
    if (stat(p, &st) == 0) return p;
  return "";
}

int glyph_render(const char* font_path, uint32_t code, int pixel_size, int shift_64,
                 GLYPH_IMAGE* out) {
  *out = GLYPH_IMAGE{};
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib)) return -1;
  FT_Face face = nullptr;
  int rc = -1;
  if (!FT_New_Face(lib, font_path, 0, &face) && !FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixel_size))) {
    FT_Vector delta = {shift_64, 0};
    FT_Set_Transform(face, nullptr, &delta);
    if (!FT_Load_Char(face, code, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL)) {
      const FT_Bitmap& bm = face->glyph->bitmap;
      out->width = int(bm.width);
      out->height = int(bm.rows);
      // FreeType gives the bitmap's offset from the pen; negated, it is the pen's column inside
      // the image. With bitmap_left 3, left is -3: the pen stands three columns before the image.
      out->left = -face->glyph->bitmap_left;
      out->baseline = face->glyph->bitmap_top;
      out->ink.assign(size_t(out->width) * size_t(out->height), 0);
      for (int y = 0; y < out->height; ++y)
        for (int x = 0; x < out->width; ++x)
          out->ink[size_t(y) * size_t(out->width) + size_t(x)] = bm.buffer[y * bm.pitch + x] >= 128;
      // A blank character such as the space loads but has no pixels, and so counts as a failure.
      rc = out->width > 0 && out->height > 0 ? 0 : -1;
    }
  }
  if (face) FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return rc;
}

int glyph_text_line(const char* font_path, const std::string& text, int pt, int dpi, int margin,
                    GLYPH_LINE* out) {
  *out = GLYPH_LINE{};
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib)) return -1;
  FT_Face face = nullptr;
  int rc = -1;
  if (!FT_New_Face(lib, font_path, 0, &face) && !FT_Set_Char_Size(face, 0, pt * 64, FT_UInt(dpi), FT_UInt(dpi))) {
    const int ascender = int(face->size->metrics.ascender >> 6);
    // FreeType's descender is negative below the base line, so it is negated before the shift:
    // -640 gives 10 pixels.
    const int descender = int(-face->size->metrics.descender >> 6);
    // The first walk finds the width, the second draws.
    int64_t pen = 0;
    for (unsigned char c : text)
      if (!FT_Load_Char(face, c, FT_LOAD_DEFAULT)) pen += face->glyph->advance.x;
    // The extra ascender leaves room on the right for ink reaching beyond the last advance.
    out->width = int(pen >> 6) + 2 * margin + ascender;
    out->height = ascender + descender + 2 * margin;
    out->baseline = margin + ascender;
    out->ink.assign(size_t(out->width) * size_t(out->height), 0);
    pen = 0;
    // From here the line succeeds even if single characters cannot be loaded.
    rc = 0;
    for (unsigned char c : text) {
      GLYPH_LINE_CHAR ch;
      ch.code = c;
      // The pen keeps its 64ths and is cut to pixels only here, so fractions do not get lost from
      // one character to the next.
      ch.pen = margin + int(pen >> 6);
      if (FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME)) {
        // Keeps an entry with an empty ink box, so chars still matches text index by index; the
        // pen does not move.
        out->chars.push_back(ch);
        continue;
      }
      const FT_GlyphSlot g = face->glyph;
      const FT_Bitmap& bm = g->bitmap;
      // Starts from an inverted box that the first inked pixel replaces.
      ch.left = out->width, ch.top = out->height;
      for (int y = 0; y < int(bm.rows); y++)
        for (int x = 0; x < int(bm.width); x++) {
          if (bm.pixel_mode != FT_PIXEL_MODE_MONO || !(bm.buffer[y * bm.pitch + x / 8] & (0x80 >> (x % 8))))
            continue;
          const int X = ch.pen + g->bitmap_left + x, Y = out->baseline - g->bitmap_top + y;
          if (X < 0 || Y < 0 || X >= out->width || Y >= out->height) continue;
          out->ink[size_t(Y) * size_t(out->width) + size_t(X)] = 1;
          ch.left = std::min(ch.left, X), ch.right = std::max(ch.right, X);
          ch.top = std::min(ch.top, Y), ch.bottom = std::max(ch.bottom, Y);
        }
      // No pixel was set, so the box returns to the documented empty form.
      if (ch.right < ch.left) ch.left = 0, ch.top = 0, ch.right = -1, ch.bottom = -1;
      out->chars.push_back(ch);
      pen += g->advance.x;
    }
  }
  if (face) FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return rc;
}
