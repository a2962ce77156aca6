// fontglyphs.h: glyphs of whole font families as the engine sees them.
//
//   faces:     FontFace (a font file opened with FreeType), kTrainFaces,
//              kHeldOutFaces, kStyles
//   rendering: GlyphBitmap, render_glyph
//   boxes:     GlyphBox (the glyph's fragments from the fragment builder,
//              as one character box)
//   lines:     line_size_of (the size statistics of a rendered line),
//              GlyphLine (a cluster on such a line)
//   set-up:    glyph_engine_start, glyph_engine_stop
//
// mkpack trains on these boxes and the accuracy test classifies them, so
// both see exactly what recognition sees.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "recog/box.h"
#include "recog/classify.h"
#include "recog/cluster.h"
#include "recog/line.h"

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
// shift moves the outline right and up by that many 64ths of a pixel
// before it is cut into pixels (another phase of the same glyph).
bool render_glyph(FontFace& f, uint8_t code, int pt, int dpi, GlyphBitmap* out, int shift_x = 0, int shift_y = 0);

// The glyph's fragments, through the whole-row span source and the
// fragment builder, joined into one box (page resolution set to dpi).
struct GlyphBox {
  KDL_BOX box{};
  std::vector<KDL_COMB*> combs;
  bool make(const GlyphBitmap& g, int dpi);
  void clear();
  ~GlyphBox() { clear(); }
};

// The typical height and width the size statistics give a line of English
// text set in the face at pt points and dpi (the line a glyph of that size
// stands on); false when nothing could be rendered.
bool line_size_of(FontFace& f, int pt, int dpi, CLS_LINE_SIZE* out);

// A word cluster on such a line, for classifying a glyph as it stands in
// text: the classifier reads the line's size through the engine's seam.
struct GlyphLine {
  KDL_LINE line{};
  KDL_CLUSTER cluster{};
  CLS_LINE_SIZE size{0, 0};
  bool make(FontFace& f, int pt, int dpi);
  GlyphLine() = default;
  GlyphLine(const GlyphLine&) = delete;
};

// The engine pieces the glyph boxes need: host, pools, statuses, values,
// spans and fragments, language pools, guesses, lexicon slots, and the
// seams that give a cluster its line's size.
bool glyph_engine_start();
void glyph_engine_stop();

// The characters mkpack trains and the accuracy test reads.
extern const std::string kTrainText;
