// pages.cpp: pages of known text and their files.
//
//   pc_pages, pc_small_page, pc_sample_page, pc_page_render, pc_write_g4,
//   pc_read_g4_strips, pc_write_pbm
#include "pages.h"

#include "glyphs.h"
#include "pbm.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>

namespace {

// Directory prefixes as macros, since only literals join at compile time with the file name that
// follows them. The paths are fixed, and a face that cannot be drawn from makes pc_page_render
// return false.
#define URW "/usr/share/fonts/opentype/urw-base35/"
#define DJV "/usr/share/fonts/truetype/dejavu/"
#define LIB "/usr/share/fonts/truetype/liberation2/"

constexpr const char* kRoman = URW "NimbusRoman-Regular.otf";
constexpr const char* kRomanBold = URW "NimbusRoman-Bold.otf";
constexpr const char* kSans = DJV "DejaVuSans.ttf";
constexpr const char* kSansBold = DJV "DejaVuSans-Bold.ttf";
constexpr const char* kLibSerif = LIB "LiberationSerif-Regular.ttf";
constexpr const char* kLibSerifBold = LIB "LiberationSerif-Bold.ttf";
constexpr const char* kLibSans = LIB "LiberationSans-Regular.ttf";
constexpr const char* kMono = URW "NimbusMonoPS-Regular.otf";

// In pixels, like the margins; at 300 dpi it is 0.3 inch.
constexpr int kColumnGap = 90;

// Points to pixels with a quarter added for the space between lines. Multiplying first leaves a
// single rounding down: 11 points at 300 dpi is 16500 / 288, so 57.
int line_height(int pt) { return pt * PC_DPI * 5 / (72 * 4); }

// The ink width of a rendered line: one past its rightmost inked column.
int ink_width(const GLYPH_LINE& l) {
  // The right column is inclusive, hence the one added. A line without characters has width 0.
  int w = 0;
  for (const GLYPH_LINE_CHAR& c : l.chars) w = std::max(w, c.right + 1);
  return w;
}

// Renders the line just to measure it, with the same face, size and resolution as draw_line, so
// wrap decides on the width that will really be drawn. The width is set only on success.
bool measure(const char* face, int pt, const std::string& text, int* width) {
  GLYPH_LINE l;
  if (glyph_text_line(face, text, pt, PC_DPI, 0, &l) != 0) return false;
  *width = ink_width(l);
  return true;
}

// Ink of the line with its left end at x and its top at y.
bool draw_line(PC_PAGE* p, const char* face, int pt, const std::string& text, int x, int y) {
  GLYPH_LINE l;
  if (glyph_text_line(face, text, pt, PC_DPI, 0, &l) != 0) return false;
  for (int j = 0; j < l.height; j++)
    for (int i = 0; i < l.width; i++) {
      // Blank pixels are passed over before the bounds test, so only ink can fall off the page.
      if (!l.get(i, j)) continue;
      const int X = x + i, Y = y + j;
      // Fails instead of clipping, because the truth would otherwise hold text the page does not
      // show. Ink set before this point stays on the page.
      if (X < 0 || Y < 0 || X >= p->width || Y >= p->height) return false;
      // The bit is or-ed in, so ink already there survives where lines overlap. The leftmost pixel
      // is the top bit: X = 10 sets 0x20 in byte 1.
      p->rows[size_t(Y) * size_t(p->stride()) + size_t(X / 8)] |= uint8_t(0x80 >> (X % 8));
    }
  return true;
}

// Keeps empty parts: "a||b" gives three, and an empty string gives one empty part, so the result
// is never empty.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    const size_t e = s.find(sep, at);
    parts.push_back(s.substr(at, e == std::string::npos ? std::string::npos : e - at));
    if (e == std::string::npos) return parts;
    at = e + 1;
  }
}

// Greedy wrapping at spaces to `width` pixels.
bool wrap(const char* face, int pt, const std::string& text, int width,
          std::vector<std::string>* lines) {
  std::string line;
  for (const std::string& word : split(text, ' ')) {
    // Doubled spaces give empty words; dropping them leaves single spaces in both the picture and
    // the truth.
    if (word.empty()) continue;
    const std::string longer = line.empty() ? word : line + " " + word;
    int w = 0;
    if (!measure(face, pt, longer, &w)) return false;
    // A word wider than the column is accepted on an empty line, since no break could make it fit;
    // otherwise an empty line would be pushed ahead of it.
    if (w <= width || line.empty()) {
      line = longer;
    } else {
      lines->push_back(line);
      line = word;
    }
  }
  // The last line never meets a word that overflows it, so it is added here. Text of spaces alone
  // gives no lines and still succeeds.
  if (!line.empty()) lines->push_back(line);
  return true;
}

// Neighbouring literals join with nothing between them, so each piece needs its closing space or
// two words fuse. The comma is what ends a paragraph, and make_pages picks the paragraphs by
// index.
const char* const kLetter[] = {
    "Notes on the Harbour Survey",
    "The survey of the north harbour began on the third of May and ended "
    "nine weeks later. Four crews measured the depth of the water along "
    "twelve lines, each marked by two posts on the shore. The readings were "
    "taken at low tide, twice a day, and written down at once in the "
    "field books.",
    "Most of the channel is deeper than the old charts show. Near the outer "
    "wall, however, the sand has moved east by about forty metres, and the "
    "depth there is now less than two metres in places. Ships of more than "
    "a thousand tons should keep to the western side until the new buoys "
    "are in place.",
};

const char* const kColumnsLeft[] = {
    "A garden in a small town can feed a family for much of the year. The "
    "soil needs care before anything else: dig it over in the autumn, add "
    "leaves and old straw, and leave it rough through the winter so that "
    "the frost can break it.",
    "In spring, sow beans and peas as soon as the ground is dry enough to "
    "walk on. Lettuce and radish follow a few weeks later.",
};
const char* const kColumnsRight[] = {
    "Water in the morning rather than at night, and water the roots, not "
    "the leaves. A thick layer of cut grass keeps the ground damp and holds "
    "back the weeds.",
    "Keep a book of what you plant and where. After three or four years it "
    "tells you more about your own garden than any guide could.",
};

// Newlines part the rows and bars the cells. The first row sets the number of columns for the
// whole table.
const char* const kTable =
    "Item|Count|Price\n"
    "Pencils|120|$0.35\n"
    "Notebooks|48|$2.10\n"
    "Rulers (30 cm)|15|$1.25";

// A page is its name, width, height and margin in pixels, then its blocks. In a block the first
// number is the column: 0 for the full width, 1 for left, 2 for right; the flag marks a table.
std::vector<PC_PAGE_SPEC> make_pages() {
  std::vector<PC_PAGE_SPEC> pages;
  pages.push_back({"letter", 2400, 1500, 150,
                   {{0, kRomanBold, 12, false, kLetter[0]},
                    {0, kRoman, 11, false, kLetter[1]},
                    {0, kRoman, 11, false, kLetter[2]}}});
  // The truth follows the order of the blocks, so the whole left column has to be listed before
  // the right one.
  pages.push_back({"columns", 2400, 1201, 150,
                   {{0, kSansBold, 12, false, "Growing Food at Home"},
                    {1, kSans, 10, false, kColumnsLeft[0]},
                    {1, kSans, 10, false, kColumnsLeft[1]},
                    {2, kSans, 10, false, kColumnsRight[0]},
                    {2, kSans, 10, false, kColumnsRight[1]}}});
  // Liberation is held out of the language pack's training.
  pages.push_back({"table", 2400, 1457, 150,
                   {{0, kLibSerifBold, 12, false, "Order No. 4417, dated 12/03/2024"},
                    {0, kLibSerif, 12, false,
                     "Please send the following items to Room 210 (second floor) by "
                     "Friday; the total is $73.05, tax included. Call 555-0142 with any "
                     "questions!"},
                    {0, kLibSerif, 12, true, kTable}}});
  pages.push_back({"small_print", 2400, 1100, 150,
                   {{0, kLibSans, 8, false,
                     "Small print is hard to read for people and machines alike: the "
                     "strokes are thin, the gaps between letters are only a pixel or two "
                     "wide, and a little noise can join two letters or break one apart. "
                     "This paragraph is set at eight points in a face the engine never "
                     "saw while it learned its shapes."},
                    {0, kMono, 9, false,
                     "Typewriter faces give every letter the same width: 1 2 3 4 5 6 7 8 9 0."}}});
  return pages;
}

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold references and
// pointers to the pages.
const std::vector<PC_PAGE_SPEC>& pc_pages(void) {
  static const std::vector<PC_PAGE_SPEC> pages = make_pages();
  return pages;
}

// 701 rows: not a multiple of the zone cell height.
const PC_PAGE_SPEC& pc_small_page(void) {
  static const PC_PAGE_SPEC page = {"small", 1400, 701, 100,
                                    {{0, kRoman, 12, false,
                                      "The river rose slowly through the night, and by "
                                      "morning the low fields were under water."}}};
  return page;
}

// Not part of pc_pages; a caller that walks that list has to add this page itself.
const PC_PAGE_SPEC& pc_sample_page(void) {
  static const PC_PAGE_SPEC page = {
      "sample", 2400, 1000, 150,
      {{0, kRoman, 12, false,
        "The road from the village to the sea runs for nine miles between low stone "
        "walls. In summer the fields on either side are full of sheep, and the grass "
        "grows long beside the ditches. Twice a day a bus goes down to the harbour and "
        "back, and on market days a second one follows it."}}};
  return page;
}

// Lays out the blocks in order with a running top for each column. Pixels and truth come from the
// same wrapped lines, so line breaks agree. When it returns false the page is only partly filled.
bool pc_page_render(const PC_PAGE_SPEC& spec, PC_PAGE* out) {
  *out = PC_PAGE{};
  out->name = spec.name;
  out->width = spec.width;
  out->height = spec.height;
  // All zero is a white page; draw_line only ever sets bits.
  out->rows.assign(size_t(out->stride()) * size_t(spec.height), 0);
  const int text_width = spec.width - 2 * spec.margin;
  // With a width of 2400 and a margin of 150 the text is 2100 wide and each half 1005. The right
  // column then starts at 1245 and ends at 2250, exactly on the margin.
  const int half = (text_width - kColumnGap) / 2;
  // Indexed by the block's column, which must therefore be 0, 1 or 2.
  int y[3] = {spec.margin, spec.margin, spec.margin};
  for (const PC_BLOCK& b : spec.blocks) {
    const int x = b.column == 2 ? spec.margin + half + kColumnGap : spec.margin;
    const int width = b.column == 0 ? text_width : half;
    // A reference, so each line drawn moves the column's own position on for the next block.
    int& top = y[b.column];
    // A full-width block starts below the longest column so that it cannot run over either.
    if (b.column == 0) top = std::max({y[0], y[1], y[2]});
    std::vector<std::string> lines;
    if (b.table) {
      const std::vector<std::string> rows = split(b.text, '\n');
      const size_t cells = rows.empty() ? 1 : split(rows[0], '|').size();
      for (const std::string& row : rows) {
        const std::vector<std::string> cell = split(row, '|');
        std::string truth;
        for (size_t c = 0; c < cell.size(); c++) {
          // Cells start at equal steps: three in 2100 pixels begin at 0, 700 and 1400. They are
          // neither wrapped nor measured, so a cell's text has to be short enough for its step.
          if (!draw_line(out, b.face, b.pt, cell[c], x + int(c) * width / int(cells), top)) return false;
          truth += (c ? " " : "") + cell[c];
        }
        lines.push_back(truth);
        top += line_height(b.pt);
      }
    } else {
      if (!wrap(b.face, b.pt, b.text, width, &lines)) return false;
      for (const std::string& l : lines) {
        if (!draw_line(out, b.face, b.pt, l, x, top)) return false;
        top += line_height(b.pt);
      }
    }
    // One empty line after each block.
    top += line_height(b.pt);
    // Both columns continue below a full-width block.
    if (b.column == 0) y[1] = y[2] = top;
    // An empty line parts blocks in the truth, and a single newline parts the lines within one.
    if (!out->truth.empty()) out->truth += "\n\n";
    for (size_t i = 0; i < lines.size(); i++) out->truth += (i ? "\n" : "") + lines[i];
    // Text may use up to half of the bottom margin, counting the empty line after the block: a
    // page 1500 high with a margin of 150 allows a top of 1425.
    if (top > spec.height - spec.margin / 2) return false;
  }
  out->truth += "\n";
  return true;
}

int pc_write_g4(const char* path, const PC_PAGE& page) {
  TIFF* t = TIFFOpen(path, "w");
  if (!t) return -1;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, page.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, page.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  // Set bits are ink in the rows, so zero has to mean white.
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  // One strip holds the whole image, which is why the single write of strip 0 below is enough.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, page.height);
  // TIFFSetField takes variable arguments and reads a resolution as a double; a float is promoted
  // to that, a plain int would not be.
  TIFFSetField(t, TIFFTAG_XRESOLUTION, float(PC_DPI));
  TIFFSetField(t, TIFFTAG_YRESOLUTION, float(PC_DPI));
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  // libtiff takes a writable buffer, and the page is const.
  std::vector<uint8_t> copy(page.rows);
  const bool ok = TIFFWriteEncodedStrip(t, 0, copy.data(), tmsize_t(copy.size())) >= 0;
  TIFFClose(t);
  return ok ? 0 : -1;
}

int pc_read_g4_strips(const char* path, std::vector<std::vector<uint8_t>>* strips, int* width,
                      int* height, int* rows_per_strip) {
  strips->clear();
  TIFF* t = TIFFOpen(path, "r");
  if (!t) return -1;
  // The types must match the tags exactly, since TIFFGetField writes through untyped pointers: 32
  // bits for the sizes, 16 for the others.
  uint32_t w = 0, h = 0, rps = 0;
  uint16_t compression = 0, bits = 0, photometric = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  // A file without this tag gets a huge default meaning one strip; the smaller of it and the
  // height is handed back at the end.
  TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_PHOTOMETRIC, &photometric);
  // The caller gets only strips and sizes, so any other coding or polarity has to be refused here.
  // The size limit is the largest signed 16-bit number.
  int rc = compression == COMPRESSION_CCITTFAX4 && bits == 1 && photometric == PHOTOMETRIC_MINISWHITE &&
                   w > 0 && h > 0 && w <= 32767 && h <= 32767 ? 0 : -1;
  for (uint32_t s = 0; rc == 0 && s < TIFFNumberOfStrips(t); s++) {
    const tmsize_t size = TIFFRawStripSize(t, s);
    if (size <= 0) {
      rc = -1;
      break;
    }
    std::vector<uint8_t> raw(static_cast<size_t>(size));
    // Reads the coded bytes without decoding them; the decoding is left to whoever takes the
    // strips.
    const tmsize_t got = TIFFReadRawStrip(t, s, raw.data(), size);
    // A failed read still adds an empty strip, then ends the loop through rc. After -1 the strips
    // are not to be used.
    if (got <= 0) rc = -1;
    raw.resize(size_t(got > 0 ? got : 0));
    strips->push_back(std::move(raw));
  }
  TIFFClose(t);
  *width = int(w);
  *height = int(h);
  *rows_per_strip = int(std::min(rps, h));
  return rc;
}

// PBM also has 1 for black and the leftmost pixel in the top bit, so the rows go out unchanged.
int pc_write_pbm(const char* path, const PC_PAGE& page) {
  return demo_pbm_write(path, page.rows.data(), page.width, page.height, size_t(page.stride()));
}
