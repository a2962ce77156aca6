// fontglyphs.h: glyphs of whole font families as the engine sees them.
//
//   faces:     FontFace (a font file opened with FreeType), kTrainFaces,
//              kHeldOutFaces, kStyles
//   rendering: GlyphBitmap, render_glyph
//   boxes:     GlyphBox (the glyph's fragments from the fragment builder,
//              as one character box)
//   set-up:    glyph_engine_start, glyph_engine_stop
//
// mkpack trains on these boxes and the accuracy test classifies them, so
// both see exactly what recognition sees.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "recog/box.h"

struct FontFile {
  const char* path;
  int style;  // 0 regular, 1 bold, 2 italic
};
extern const std::vector<FontFile> kTrainFaces;
extern const std::vector<FontFile> kHeldOutFaces;

struct GlyphBitmap {
  int width = 0, height = 0, bpr = 0;  // bpr a multiple of 4
  std::vector<uint8_t> rows;           // packed, the leftmost pixel in the top bit
};

struct FontFace {
  void* face = nullptr;  // FT_Face
  explicit FontFace(const char* path);
  ~FontFace();
  FontFace(const FontFace&) = delete;
  bool ok() const { return face != nullptr; }
};

// The glyph of a Latin-1 code at pt points and dpi, 1 bit per pixel with a
// margin of 2 pixels; false when the face has no ink for it.
bool render_glyph(FontFace& f, uint8_t code, int pt, int dpi, GlyphBitmap* out);

// The glyph's fragments, through the whole-row span source and the
// fragment builder, joined into one box (page resolution set to dpi).
struct GlyphBox {
  KDL_BOX box{};
  std::vector<KDL_COMB*> combs;
  bool make(const GlyphBitmap& g, int dpi);
  void clear();
  ~GlyphBox() { clear(); }
};

// The engine pieces the glyph boxes need: host, pools, statuses, values,
// spans and fragments, language pools, guesses, lexicon slots.
bool glyph_engine_start();
void glyph_engine_stop();

// The characters mkpack trains and the accuracy test reads.
extern const std::string kTrainText;
