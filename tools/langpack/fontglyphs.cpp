// fontglyphs.cpp: glyphs of the training and held-out faces as character boxes.
//
//   faces:     the font files, FontFace
//   rendering: render_glyph (FreeType, monochrome)
//   boxes:     GlyphBox::make (span source and fragment builder)
//   lines:     line_size_of (a rendered sentence through word_size_stats),
//              GlyphLine::make
//   set-up:    glyph_engine_start, glyph_engine_stop
#include "fontglyphs.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>

#include "api/page.h"
#include "core/host.h"
#include "core/mem.h"
#include "core/values.h"
#include "recog/fragment.h"
#include "recog/guess.h"
#include "recog/lang.h"
#include "recog/cluster.h"
#include "recog/lexicon.h"
#include "recog/sizestats.h"
#include "recog/span.h"

namespace {

// Turns font outlines into the fragment boxes and line sizes that recognition works on.
// render_glyph cuts one character into a padded one-bit bitmap, and GlyphBox::make runs such a
// bitmap through the span source and fragment builder. line_size_of draws a whole sentence and
// sends it through the same GlyphBox::make before measuring it, and GlyphLine::make stores the
// result in a line record. The faces share this one library handle, opened by the first FontFace.
// glyph_engine_start has to succeed before boxes are made, and boxes should be cleared before
// glyph_engine_stop, since clearing hands fragments and guesses back to the engine.
FT_Library library;

// These must stay string literals: the lists below rely on the compiler joining adjacent literals,
// so the directory and the file name become one path.
#define URW "/usr/share/fonts/opentype/urw-base35/"
#define DJV "/usr/share/fonts/truetype/dejavu/"
#define FREE "/usr/share/fonts/truetype/freefont/"
#define LIB "/usr/share/fonts/truetype/liberation2/"

}  // namespace

const std::vector<FontFile> kTrainFaces = {
    {URW "NimbusRoman-Regular.otf", 0}, {URW "NimbusRoman-Bold.otf", 1}, {URW "NimbusRoman-Italic.otf", 2},
    {URW "NimbusSans-Regular.otf", 0},  {URW "NimbusSans-Bold.otf", 1},  {URW "NimbusSans-Italic.otf", 2},
    {URW "NimbusMonoPS-Regular.otf", 0}, {URW "NimbusMonoPS-Bold.otf", 1}, {URW "NimbusMonoPS-Italic.otf", 2},
    {DJV "DejaVuSans.ttf", 0},          {DJV "DejaVuSans-Bold.ttf", 1},  {DJV "DejaVuSans-Oblique.ttf", 2},
    {DJV "DejaVuSerif.ttf", 0},         {DJV "DejaVuSerif-Bold.ttf", 1}, {DJV "DejaVuSerif-Italic.ttf", 2},
    {DJV "DejaVuSansMono.ttf", 0},      {DJV "DejaVuSansMono-Bold.ttf", 1}, {DJV "DejaVuSansMono-Oblique.ttf", 2},
    {FREE "FreeSans.ttf", 0},           {FREE "FreeSansBold.ttf", 1},    {FREE "FreeSansOblique.ttf", 2},
    {FREE "FreeSerif.ttf", 0},          {FREE "FreeSerifBold.ttf", 1},   {FREE "FreeSerifItalic.ttf", 2},
    {FREE "FreeMono.ttf", 0},           {FREE "FreeMonoBold.ttf", 1},    {FREE "FreeMonoOblique.ttf", 2},
};

// No family here also appears in kTrainFaces, so results on these faces show how well training
// carries over to unseen designs.
const std::vector<FontFile> kHeldOutFaces = {
    {LIB "LiberationSans-Regular.ttf", 0},  {LIB "LiberationSans-Bold.ttf", 1},  {LIB "LiberationSans-Italic.ttf", 2},
    {LIB "LiberationSerif-Regular.ttf", 0}, {LIB "LiberationSerif-Bold.ttf", 1}, {LIB "LiberationSerif-Italic.ttf", 2},
    {LIB "LiberationMono-Regular.ttf", 0},  {LIB "LiberationMono-Bold.ttf", 1},  {LIB "LiberationMono-Italic.ttf", 2},
};

// One byte per character in Latin-1, not UTF-8. The codes equal the Unicode values, so each byte,
// read as unsigned, can go straight to FT_Load_Char.
const std::string kTrainText =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    ".,;:!?'\"-()/&%$"
    "\xe0\xe2\xe4\xe7\xe8\xe9\xea\xeb\xee\xef\xed\xf4\xf6\xfb\xfc\xf1\xc9\xc8\xcd\xcf";

// A failure of the library or of the file leaves face null, which ok() reports; nothing is thrown.
FontFace::FontFace(const char* path) {
  if (!library && FT_Init_FreeType(&library)) return;
  FT_Face f;
  if (FT_New_Face(library, path, 0, &f) == 0) face = f;
}

FontFace::~FontFace() {
  if (face) FT_Done_Face(static_cast<FT_Face>(face));
}

// Sizes are in 64ths of a point, hence pt * 64, and the zero width means "same as the height". At
// 12 points and 300 dpi the em is 12 * 300 / 72 = 50 pixels.
bool render_glyph(FontFace& font, uint8_t code, int pt, int dpi, GlyphBitmap* out, int shift_x, int shift_y) {
  FT_Face f = static_cast<FT_Face>(font.face);
  if (!f || FT_Set_Char_Size(f, 0, pt * 64, FT_UInt(dpi), FT_UInt(dpi))) return false;
  FT_Vector delta{shift_x, shift_y};
  FT_Set_Transform(f, nullptr, &delta);
  const FT_Error e = FT_Load_Char(f, code, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME);
  // The transform stays on the face until replaced, so it is reset before the error check;
  // otherwise a failed load would leave later renderings, line_size_of included, shifted.
  FT_Set_Transform(f, nullptr, nullptr);
  if (e) return false;
  const FT_Bitmap& b = f->glyph->bitmap;
  // A character without ink, such as the space, loads without error but has an empty bitmap, so it
  // is refused here.
  if (b.width == 0 || b.rows == 0 || b.pixel_mode != FT_PIXEL_MODE_MONO) return false;
  out->width = int(b.width) + 4;
  out->height = int(b.rows) + 4;
  // Rounds the row up to whole 32-bit words: a glyph 30 pixels wide becomes 34 with its margins,
  // and (34 + 31) / 32 * 4 gives 8 bytes.
  out->bpr = ((out->width + 31) / 32) * 4;
  out->rows.assign(size_t(out->bpr) * size_t(out->height), 0);
  bool ink = false;
  for (int y = 0; y < int(b.rows); y++)
    for (int x = 0; x < int(b.width); x++)
      if (b.buffer[y * b.pitch + x / 8] & (0x80 >> (x % 8))) {
        // Moves the pixel past the margin, which changes its bit: source x = 7 is mask 0x01 of
        // byte 0, while X = 9 is mask 0x40 of byte 1.
        const int X = x + 2, Y = y + 2;
        out->rows[size_t(Y) * size_t(out->bpr) + size_t(X / 8)] |= uint8_t(0x80 >> (X % 8));
        ink = true;
      }
  return ink;
}

// The combs vector owns the pieces, while box.combs only links them, so freeing goes through the
// vector. It may run repeatedly: make starts with it and the destructor ends with it.
void GlyphBox::clear() {
  for (KDL_COMB* c : combs) {
    rec_fragment_free(static_cast<KDL_FRAGMENT*>(c->item));
    delete c;
  }
  combs.clear();
  rec_guess_free_list(box.guesses);
  box = KDL_BOX{};
}

bool GlyphBox::make(const GlyphBitmap& g, int dpi) {
  clear();
  rec_set_resolution(uint16_t(dpi), uint16_t(dpi));
  // The block takes a writable pointer and g is const, hence the copy. It has to live until the
  // last span is read, because block points into it.
  std::vector<uint8_t> rows = g.rows;
  KDL_PAGE_IMAGE block{};
  block.data = rows.data();
  block.end = rows.data() + rows.size();
  block.row = block.data;
  block.rows = g.height;
  block.bpr = g.bpr;
  block.width = g.width;
  block.depth = SPAN_KIND_ROWS;
  KDL_FRAG_BUILDER b;
  rec_fragment_builder_init(&b, 1);
  rec_fragment_set_noise_limits(0, 0, &b);
  b.shortest_kept = 0;
  if (span_source_start(&block) != 0) return false;
  // Inverted extents, so the first fragment sets all four sides through min and max. They stay
  // inverted if no fragment comes, and make then returns false.
  box.top = box.left = 32767;
  box.bottom = box.right = -1;
  KDL_COMB** link = &box.combs;
  for (;;) {
    KDL_FRAGMENT* f = nullptr;
    const int code = rec_fragment_next(&f, &b, span_source_next, &block);
    // Any nonzero code ends the loop, and the pieces gathered so far are kept.
    if (code != 0) break;
    auto* c = new KDL_COMB{nullptr, f};
    combs.push_back(c);
    *link = c;
    link = &c->next;
    box.top = std::min(box.top, f->box.top);
    box.bottom = std::max(box.bottom, f->box.bottom);
    box.left = std::min(box.left, f->box.left);
    box.right = std::max(box.right, f->box.right);
  }
  rec_fragment_builder_release(&b);
  // Pieces in left-to-right order, as segmentation joins them.
  std::sort(combs.begin(), combs.end(), [](const KDL_COMB* a, const KDL_COMB* c) {
    return static_cast<KDL_FRAGMENT*>(a->item)->box.left < static_cast<KDL_FRAGMENT*>(c->item)->box.left;
  });
  // Sorting moved only the vector's pointers; the next links still follow the builder's order, so
  // the list is chained again from the start.
  box.combs = nullptr;
  link = &box.combs;
  for (KDL_COMB* c : combs) {
    c->next = nullptr;
    *link = c;
    link = &c->next;
  }
  if (combs.size() > 1) box.flags |= BOX_MULTI;
  return !combs.empty();
}

bool line_size_of(FontFace& font, int pt, int dpi, CLS_LINE_SIZE* out) {
  static const char kLine[] = "The quick brown fox jumps over the lazy dog; 1998 was a year of good wine.";
  FT_Face f = static_cast<FT_Face>(font.face);
  if (!f || FT_Set_Char_Size(f, 0, pt * 64, FT_UInt(dpi), FT_UInt(dpi))) return false;
  // The line on one bitmap: the pen advances, the glyphs stand on one base line.
  const int em = pt * dpi / 72 + 1, base = 2 * em, height = 3 * em;
  // Estimates the width with one spare pixel per character, as hinted advances may differ between
  // this load mode and the monochrome one used for drawing.
  int width = 8;
  for (const char* c = kLine; *c; c++)
    if (!FT_Load_Char(f, FT_ULong(uint8_t(*c)), FT_LOAD_DEFAULT)) width += int(f->glyph->advance.x >> 6) + 1;
  GlyphBitmap g;
  g.width = width + em;
  g.height = height;
  g.bpr = ((g.width + 31) / 32) * 4;
  g.rows.assign(size_t(g.bpr) * size_t(g.height), 0);
  int pen = 4;
  for (const char* c = kLine; *c; c++) {
    if (FT_Load_Char(f, FT_ULong(uint8_t(*c)), FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME)) continue;
    const FT_Bitmap& b = f->glyph->bitmap;
    if (b.pixel_mode == FT_PIXEL_MODE_MONO)
      for (int y = 0; y < int(b.rows); y++)
        for (int x = 0; x < int(b.width); x++) {
          // bitmap_top counts upwards from the base line while rows count downwards. At 12 points
          // and 300 dpi, em is 51 and base 102, so a glyph with bitmap_top 30 starts at row 72.
          const int X = pen + f->glyph->bitmap_left + x, Y = base - f->glyph->bitmap_top + y;
          if (X < 0 || Y < 0 || X >= g.width || Y >= g.height) continue;
          if (b.buffer[y * b.pitch + x / 8] & (0x80 >> (x % 8)))
            g.rows[size_t(Y) * size_t(g.bpr) + size_t(X / 8)] |= uint8_t(0x80 >> (X % 8));
        }
    pen += int(f->glyph->advance.x >> 6);
  }
  // Its fragments, left to right, as the one word of a cluster.
  GlyphBox line;
  if (!line.make(g, dpi)) return false;
  KDL_CLUSTER c{};
  // Chains the fragments through their own next fields, in the order make sorted them. The cluster
  // only borrows them; line frees them on return.
  KDL_FRAGMENT** link = &c.fragments;
  for (KDL_COMB* comb : line.combs) {
    auto* fr = static_cast<KDL_FRAGMENT*>(comb->item);
    fr->next = nullptr;
    *link = fr;
    link = &fr->next;
  }
  KDL_SIZE_STATS st{};
  word_size_stats(&c, &c, &st);
  out->height = st.typical_height;
  out->width = st.typical_width;
  return st.typical_height > 0;
}

// line and cluster point at each other inside this object, which is why GlyphLine cannot be
// copied. On failure both stay blank.
bool GlyphLine::make(FontFace& f, int pt, int dpi) {
  line = KDL_LINE{};
  cluster = KDL_CLUSTER{};
  if (!line_size_of(f, pt, dpi, &size)) return false;
  line.size_stats.typical_height = int16_t(size.height);
  line.size_stats.typical_width = int16_t(size.width);
  line.first = line.last = &cluster;
  cluster.line = &line;
  return true;
}

// Stops at the first failing step and undoes nothing. Mind the mixed conventions: span_pool_reset
// returns true on success, whereas the other tested calls return 0.
bool glyph_engine_start() {
  host_script_install(nullptr);
  if (mem_init(1 << 30, 51200) || eng_status_init() || eng_values_reset()) return false;
  eng_opt_reset(eng_startup_options);
  if (rec_fragment_pools_init() || !span_pool_reset()) return false;
  clu_wire();
  return cls_lang_pools_init() == 0 && rec_guess_pool_init() == 0 && lex_init() == 0;
}

void glyph_engine_stop() {
  cls_lang_remove_all();
  span_pool_release();
  mem_destroy_all();
  eng_host_set(nullptr);
}
