// glyphs.cpp: characters rendered with FreeType.
//
//   glyph_font_path, glyph_render
#include "glyphs.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <sys/stat.h>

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
      out->left = -face->glyph->bitmap_left;
      out->baseline = face->glyph->bitmap_top;
      out->ink.assign(size_t(out->width) * size_t(out->height), 0);
      for (int y = 0; y < out->height; ++y)
        for (int x = 0; x < out->width; ++x)
          out->ink[size_t(y) * size_t(out->width) + size_t(x)] = bm.buffer[y * bm.pitch + x] >= 128;
      rc = out->width > 0 && out->height > 0 ? 0 : -1;
    }
  }
  if (face) FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return rc;
}
