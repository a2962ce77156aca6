// ps_draw.cpp: the PostScript vocabulary of the layout drawing. Each piece
// is formatted into a local buffer and handed to the emit routine at once.
#include <output/ps_draw.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

void emitf(ps_emit_fn emit, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Text is cut to 95 characters plus the terminator, so each format has to fit that limit. The
// buffer lives on this stack frame, so the pointer given to emit is valid only during that call.
void emitf(ps_emit_fn emit, const char* format, ...) {
  char buf[96];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  emit(buf);
}

void moveto_line(ps_emit_fn emit, const int32_t p[2]) { emitf(emit, "%d %d moveto\n", p[0], p[1]); }
void lineto_line(ps_emit_fn emit, const int32_t p[2]) { emitf(emit, "%d %d lineto\n", p[0], p[1]); }

// Draws three sides of a 3 by 3 square from the current point, so callers must set one first. The
// fourth side is left out because fill closes an open path by itself.
void square_path(ps_emit_fn emit) {
  emit("0 3 rlineto\n");
  emit("3 0 rlineto\n");
  emit("0 -3 rlineto\n");
}
// Relies on F and /_Times-Roman, both of which exist only after ps_font_prologue has been sent.
void number_font(ps_emit_fn emit) { emit("\n9 /_Times-Roman F\n"); }

enum Family { kTimes, kHelvetica, kHelveticaNarrow, kCourier };

// The comparison covers the whole name, so "TC" does not stop at the "T" entry. An unlisted name
// falls back on the pitch: 1 gives Courier, anything else Times.
Family family_of(const KDL_PS_FONT& f) {
  static const struct {
    const char* code;
    Family family;
  } kCodes[] = {{"T", kTimes}, {"TC", kTimes}, {"TE", kTimes}, {"H", kHelvetica},
                {"HC", kHelveticaNarrow}, {"HE", kHelvetica}, {"C", kCourier}};
  for (const auto& c : kCodes)
    if (strncmp(f.name, c.code, sizeof f.name) == 0) return c.family;
  return f.pitch == 1 ? kCourier : kTimes;
}

// RE takes an encoding array, a new name and a base font name. It copies the font dictionary
// without its FID, then patches a private copy of Encoding. In the array a number sets the slot
// and each name fills a slot and advances it: after 128, .notdef goes to 128 and quoteleft to 129.
// The names end exactly at slot 255, so adding one would overrun the 256 entries. Codes below 128
// keep the base font's glyphs.
const char* const kPrologue[] = {
    "/F {findfont exch scalefont setfont} bind def\n",
    "/RE {\n",
    "findfont begin\n",
    "currentdict dup length dict begin\n",
    "{\n",
    "  1 index /FID ne {def} {pop pop} ifelse\n",
    "   } forall\n",
    "   /FontName exch def dup length 0 ne {\n",
    "  /Encoding Encoding 256 array copy def\n",
    "  0 exch {\n",
    "     dup type /nametype eq {\n",
    "        Encoding 2 index 2 index put\n",
    "        pop 1 add\n",
    "     } {\n",
    "        exch pop\n",
    "     } ifelse\n",
    " } forall\n",
    "    } if pop\n",
    "  currentdict dup end end\n",
    "/FontName get exch definefont pop\n",
    "} bind def\n",
    "/stdencoding [ 128/.notdef/quoteleft/quoteright/quotedblleft/quotedblright/emdash/bullet/.notdef\n",
    " /.notdef/.notdef/quotesinglbase/quotedblbase/.notdef/.notdef/.notdef/.notdef\n",
    "/onesuperior/grave/acute/circumflex/tilde/macron/breve/dotaccent\n",
    "/dieresis/.notdef/ring/cedilla/.notdef/hungarumlaut/ogonek/caron\n",
    "/.notdef/exclamdown/cent/sterling/currency/yen/brokenbar/section\n",
    "/dieresis/copyright/ordfeminine/guillemotleft/logicalnot/hyphen/registered/macron\n",
    "/degree/plusminus/twosuperior/threesuperior/acute/mu/paragraph/periodcentered\n",
    "/cedilla/onesuperior/ordmasculine/guillemotright/onequarter/onehalf/threequarters/questiondown\n",
    "/Agrave/Aacute/Acircumflex/Atilde/Adieresis/Aring/AE/Ccedilla\n",
    "/Egrave/Eacute/Ecircumflex/Edieresis/Igrave/Iacute/Icircumflex/Idieresis\n",
    "/Eth/Ntilde/Ograve/Oacute/Ocircumflex/Otilde/Odieresis/multiply\n",
    "/Oslash/Ugrave/Uacute/Ucircumflex/Udieresis/Yacute/Thorn/germandbls\n",
    "/agrave/aacute/acircumflex/atilde/adieresis/aring/ae/ccedilla\n",
    "/egrave/eacute/ecircumflex/edieresis/igrave/iacute/icircumflex/idieresis\n",
    "/eth/ntilde/ograve/oacute/ocircumflex/otilde/odieresis/divide\n",
    "/oslash/ugrave/uacute/ucircumflex/udieresis/yacute/thorn/ydieresis\n",
    "] def\n",
};

// The sixteen re-encoded fonts, named "_" and the standard name.
const char* const kFonts[] = {
    "Times-Roman", "Times-Italic", "Times-Bold", "Times-BoldItalic",
    "Courier", "Courier-Oblique", "Courier-Bold", "Courier-BoldOblique",
    "Helvetica", "Helvetica-Oblique", "Helvetica-Bold", "Helvetica-BoldOblique",
    "Helvetica-Narrow", "Helvetica-Narrow-Oblique", "Helvetica-Narrow-Bold",
    "Helvetica-Narrow-BoldOblique",
};

}  // namespace

// The cast truncates toward zero: 1000 gives 283, from 283.28.
int32_t length_to_points(int32_t length) { return int32_t(double(length) / 3.53); }

int32_t* ps_point(int32_t x, int32_t y, int32_t page_height, int32_t out[2]) {
  out[0] = length_to_points(x);
  // PostScript's y axis grows upward, so y is flipped against the page height. Each term is
  // truncated before the subtraction: height 10 and y 3 give 2 - 0 = 2, while converting the
  // difference 7 would give 1.
  out[1] = length_to_points(page_height) - length_to_points(y);
  return out;
}

void ps_header(ps_emit_fn emit) { emit("%!\n"); }
void ps_page_comment(ps_emit_fn emit, int32_t page_number) { emitf(emit, "%%%%Page: %d\n", page_number); }

void ps_page_placement(ps_emit_fn emit, int32_t right, int32_t bottom) {
  const int32_t w = length_to_points(right), h = length_to_points(bottom);
  int32_t f = 1;
  // The side that overshoots its limit by more points decides the percentage. That side is always
  // over its limit, so the result is at most 99 and fits the two digits printed below. For w =
  // 1064 and h = 752 it is 53200 / 1064 = 50, printed as ".50".
  if (w > 532 || h > 752) f = w - 532 > h - 752 ? 53200 / w : 75200 / h;
  if (f != 1) {
    // Two digits after the point: a factor under 10 (pages over 5,320 by
    // 7,520 points) reads ".05", not ".5".
    emitf(emit, ".%02d .%02d scale\n", f, f);
    // Comes after scale, so the offset shrinks too: at ".50" it moves the drawing 20 points.
    emitf(emit, "%d %d translate\n", 40, 40);
  } else {
    // Puts the top of an unscaled page at 792, whatever its height.
    emitf(emit, "0 %d translate\n", 792 - h);
  }
}

void ps_showpage(ps_emit_fn emit) { emit("showpage\n"); }
void ps_newpath(ps_emit_fn emit) { emit("\nnewpath\n"); }
void ps_stroke(ps_emit_fn emit) { emit("stroke\n"); }

// Coordinates are used as given, with no conversion from lengths, so callers pass points.
void ps_line(ps_emit_fn emit, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t width) {
  ps_newpath(emit);
  emitf(emit, "%d setlinewidth\n", width);
  const int32_t a[2] = {x1, y1}, b[2] = {x2, y2};
  moveto_line(emit, a);
  lineto_line(emit, b);
  ps_stroke(emit);
}

void ps_quad(ps_emit_fn emit, const int32_t p1[2], const int32_t p2[2], const int32_t p3[2],
             const int32_t p4[2]) {
  ps_newpath(emit);
  emit("1 setlinewidth\n");
  // The outline visits p1, p3, p4, p2 and returns to p1, so p1 and p4 are opposite corners. With
  // (0,0), (10,0), (0,5), (10,5) this traces a rectangle; going in numeric order would cross the
  // middle.
  moveto_line(emit, p1);
  lineto_line(emit, p3);
  lineto_line(emit, p4);
  lineto_line(emit, p2);
  lineto_line(emit, p1);
  ps_stroke(emit);
}

void ps_moveto(ps_emit_fn emit, int32_t x, int32_t y) { emitf(emit, "%d %d moveto\n", x, y); }
void ps_rmoveto(ps_emit_fn emit, int32_t dx) { emitf(emit, "%d 0 rmoveto\n", dx); }
// Opens a PostScript string that stays open until ps_show_end; whatever is emitted in between
// becomes the shown text.
void ps_show_begin(ps_emit_fn emit) { emit("("); }
void ps_show_end(ps_emit_fn emit) { emit(") show\n"); }
void ps_tilde(ps_emit_fn emit) { emit("~"); }
void ps_backslash(ps_emit_fn emit) { emit("\\"); }
void ps_percent(ps_emit_fn emit) { emit("%"); }

void ps_set_color(ps_emit_fn emit, const char* colour) {
  // The cap of 70 leaves room in emitf's buffer for the operator and newline, so a long colour
  // string cannot cut them off.
  emitf(emit, "%.70s setrgbcolor\n", colour ? colour : "");
}

void ps_select_font(ps_emit_fn emit, int index, const KDL_PS_FONT* fonts) {
  // An index out of range selects entry 0, so the array must hold at least that one.
  const KDL_PS_FONT& f = fonts[index >= 0 && index < PS_FONTS ? index : 0];
  // The size goes first because F expects it beneath the font name on the stack.
  emitf(emit, "%d ", f.point_size);
  // Indexed by Family, so the order must follow the enum, and each name plus its style suffix must
  // match an entry in kFonts.
  static const char* const kNames[] = {"/_Times", "/_Helvetica", "/_Helvetica-Narrow", "/_Courier"};
  const Family family = family_of(f);
  emit(kNames[family]);
  if (family == kTimes) {
    static const char* const kTimesStyles[] = {"-Roman ", "-Roman ", "-Bold ", "-Italic ", "-BoldItalic "};
    emit(kTimesStyles[f.style >= 2 && f.style <= 4 ? f.style : 1]);
    emit("F\n");
  } else {
    // The regular face has no suffix outside Times, so its entries already carry the F operator.
    // Bold Helvetica at 12 gives "12 /_Helvetica-Bold F", regular gives "12 /_Helvetica F".
    static const char* const kStyles[] = {" F\n", " F\n", "-Bold ", "-Oblique ", "-BoldOblique "};
    const int s = f.style >= 2 && f.style <= 4 ? f.style : 1;
    emit(kStyles[s]);
    if (s != 1) emit("F\n");
  }
}

int ps_font_prologue(ps_emit_fn emit) {
  // The definitions must go out first, since every line of the next loop uses RE and stdencoding.
  for (const char* line : kPrologue) emit(line);
  for (const char* name : kFonts) {
    char buf[112];
    snprintf(buf, sizeof buf, "stdencoding /_%s /%s RE\n", name, name);
    emit(buf);
  }
  return 0;
}

// ---- markers ----

void ps_mark_square(ps_emit_fn emit, int32_t number) {
  // Needs a current point. Fill consumes the path and the point with it, so the square is wrapped
  // in gsave and grestore, and the number is then placed from the original point.
  emit("gsave\n");
  emit("0 4 rmoveto\n");
  square_path(emit);
  emit("fill\n");
  emit("stroke\n");
  emit("grestore\n");
  emit("gsave\n");
  number_font(emit);
  emit("3 0 rmoveto\n");
  emitf(emit, "(%d) show\n", number);
  emit("grestore\n");
}

void ps_mark_square_below(ps_emit_fn emit) {
  emit("gsave\n");
  emit("0 -4 rmoveto\n");
  square_path(emit);
  emit("fill\n");
  emit("stroke\n");
  emit("grestore\n");
}

void ps_mark_square_red(ps_emit_fn emit) {
  emit("gsave\n");
  // Set inside gsave, so the caller's colour returns with grestore.
  ps_set_color(emit, "1.0 0.0 0.0");
  emit("0 4 rmoveto\n");
  square_path(emit);
  emit("fill\n");
  emit("stroke\n");
  ps_set_color(emit, "0.0 0.0 0.0");
  emit("grestore\n");
}

void ps_mark_triangle(ps_emit_fn emit, int32_t number) {
  emit("gsave\n");
  // Starts right at the current point; fill closes the shape along the diagonal from (6,6) back to
  // (0,0).
  emit("0 6 rlineto\n");
  emit("6 0 rlineto\n");
  emit("fill\n");
  emit("stroke\n");
  emit("grestore\n");
  emit("gsave\n");
  number_font(emit);
  emit("5 0 rmoveto\n");
  emitf(emit, "(%d) show\n", number);
  emit("grestore\n");
}

void ps_mark_corner_top_left(ps_emit_fn emit, int32_t x, int32_t y) {
  emit("\n1 setlinewidth\n");
  number_font(emit);
  emitf(emit, "\n%d %d moveto\n", x, y);
  emit("6 0 rlineto\n");
  // Returns to the corner without drawing, so both arms hang from it and one stroke paints them.
  emit("-6 0 rmoveto\n");
  emit("0 -6 rlineto\n");
  emit("stroke\n");
}

void ps_mark_corner_bottom_right(ps_emit_fn emit, int32_t x, int32_t y) {
  emit("\n1 setlinewidth\n");
  number_font(emit);
  // Mirror of the top left mark: the arms run left and up from the corner.
  emitf(emit, "\n%d %d moveto\n", x, y);
  emit("-6 0 rlineto\n");
  emit("6 0 rmoveto\n");
  emit("0 6 rlineto\n");
  emit("stroke\n");
}

// Colour, line width and font stay changed afterwards, as there is no gsave here. Only kind "E"
// uses a to d, and only "T", "TV" and "L" use second. Number 3, kind "T", second 4 and a set flag
// show "3T4#"; number 5, kind "E" and 0, 1, 2, 3 show "5E0r1c2c3". A null kind shows the number
// alone.
void ps_region_label(ps_emit_fn emit, int32_t x, int32_t y, const char* kind, int32_t number,
                     int32_t second, int flag, int32_t a, int32_t b, int32_t c, int32_t d) {
  const char* k = kind ? kind : "";
  ps_set_color(emit, "1.0 0.5 0.0");
  emit("\n1 setlinewidth\n");
  number_font(emit);
  emitf(emit, "\n%d %d moveto\n", x, y + 2);
  if (!strcmp(k, "T") || !strcmp(k, "TV") || !strcmp(k, "L"))
    emitf(emit, "(%d%.8s%d", number, k, second);
  else if (!strcmp(k, "E"))
    emitf(emit, "(%d%.8s%dr%dc%dc%d", number, k, a, b, c, d);
  else
    emitf(emit, "(%d%.8s", number, k);
  // Closes the string that each branch above left open.
  emit(flag ? "#) show\n" : ") show\n");
}

void ps_banner(ps_emit_fn emit, const char* text) {
  emit("gsave\n");
  ps_set_color(emit, "1.0 0.0 1.0");
  emit("20 775 moveto\n");
  number_font(emit);
  emit("(");
  // Sent directly and not through emitf, so the banner is not cut at 95 characters.
  emit(text ? text : "");
  emit(") show\n");
  emit("grestore\n");
}
