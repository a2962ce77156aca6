// ps_draw.h: the PostScript vocabulary of the layout drawing: lengths to
// points, the header, page comment and placement on a Letter sheet, paths,
// strings, colour, the choice of a re-encoded standard font, the prologue,
// and marker primitives.
//
//   record:      KDL_PS_FONT, PS_FONTS
//   conversions: length_to_points, ps_point
//   writers:     ps_header, ps_page_comment, ps_page_placement, ps_showpage,
//                ps_newpath, ps_stroke, ps_line, ps_quad, ps_moveto,
//                ps_rmoveto, ps_show_begin, ps_show_end, ps_tilde,
//                ps_backslash, ps_percent, ps_set_color, ps_select_font,
//                ps_font_prologue
//   markers:     ps_mark_square, ps_mark_square_below, ps_mark_square_red,
//                ps_mark_triangle, ps_mark_corner_top_left,
//                ps_mark_corner_bottom_right, ps_region_label, ps_banner
//
// Every writer takes an emit routine first and hands it zero-terminated
// pieces in order; none keeps state between calls. Lengths are engine
// lengths (tenths of a millimetre) where a name says so, else points.
#pragma once
#include <cstdint>

typedef int (*ps_emit_fn)(const char* text);

// One entry of the drawing's font table.
struct KDL_PS_FONT {
  char name[31];       // the family code ("T", "TC", "TE", "H", "HE", "HC", "C", ...)
  uint16_t point_size;
  int16_t style;       // 1 roman, 2 bold, 3 italic, 4 bold italic
  int16_t pitch;       // 1 fixed, 2 variable
};
enum { PS_FONTS = 64 };

// Engine length / 3.53, truncated toward zero.
int32_t length_to_points(int32_t length);
// out[0] := points of x, out[1] := points of the page height less points
// of y (the vertical axis flipped); returns out.
int32_t* ps_point(int32_t x, int32_t y, int32_t page_height, int32_t out[2]);

void ps_header(ps_emit_fn emit);
void ps_page_comment(ps_emit_fn emit, int32_t page_number);
// The page (right and bottom edges, engine lengths) scaled, when it is
// larger, into 532 by 752 points and placed on the sheet.
void ps_page_placement(ps_emit_fn emit, int32_t right, int32_t bottom);
void ps_showpage(ps_emit_fn emit);
void ps_newpath(ps_emit_fn emit);
void ps_stroke(ps_emit_fn emit);
void ps_line(ps_emit_fn emit, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t width);
// Corners (left, top), (right, top), (left, bottom), (right, bottom), each
// an {x, y} pair; the outline runs p1, p3, p4, p2 and back.
void ps_quad(ps_emit_fn emit, const int32_t p1[2], const int32_t p2[2], const int32_t p3[2],
             const int32_t p4[2]);
void ps_moveto(ps_emit_fn emit, int32_t x, int32_t y);
void ps_rmoveto(ps_emit_fn emit, int32_t dx);
void ps_show_begin(ps_emit_fn emit);
void ps_show_end(ps_emit_fn emit);
void ps_tilde(ps_emit_fn emit);
void ps_backslash(ps_emit_fn emit);
void ps_percent(ps_emit_fn emit);
// colour: three fractions ("1.0 1.0 0.0"); a text over 70 characters is cut.
void ps_set_color(ps_emit_fn emit, const char* colour);
// "<size> /_<family>[-<style>] F" for entry index of fonts (PS_FONTS
// entries); an index outside the table selects entry 0.
void ps_select_font(ps_emit_fn emit, int index, const KDL_PS_FONT* fonts);
// The procedures and the sixteen re-encoded fonts; 0.
int ps_font_prologue(ps_emit_fn emit);

void ps_mark_square(ps_emit_fn emit, int32_t number);
void ps_mark_square_below(ps_emit_fn emit);
void ps_mark_square_red(ps_emit_fn emit);
void ps_mark_triangle(ps_emit_fn emit, int32_t number);
void ps_mark_corner_top_left(ps_emit_fn emit, int32_t x, int32_t y);
void ps_mark_corner_bottom_right(ps_emit_fn emit, int32_t x, int32_t y);
void ps_region_label(ps_emit_fn emit, int32_t x, int32_t y, const char* kind, int32_t number,
                     int32_t second, int flag, int32_t a, int32_t b, int32_t c, int32_t d);
void ps_banner(ps_emit_fn emit, const char* text);
