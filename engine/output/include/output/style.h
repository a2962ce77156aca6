// style.h: style files, the format-analysis model as text and back.
//   entries:   D_GetFAOutput, D_GetFAData, D_LoadStyle
//   buffer:    out_fa_output_reset, out_style_putc, out_style_getc,
//              out_style_waiting
//   writer:    style_write, style_write_entry, style_marks_reset,
//              style_put_line, the page geometry (STYLE_LAYOUT_STATS,
//              style_layouts_gather, style_page_geometry)
//   reader:    style_read, style_read_line
//   unused:    out_style_entry_write, out_style_write_all,
//              out_style_reload, out_style_restart, out_style_rewind
#pragma once
#include <cstdint>

struct KDL_IOP;

// Longest line written or read (a relation of 80 columns fits), and the
// most numbers one line carries.
enum { STYLE_LINE_MAX = 2047, STYLE_VALUES_MAX = 128 };
enum { STYLE_ERR_SYNTAX = 16, STYLE_ERR_LINE = 20, STYLE_ERR_VERSION = 23, STYLE_ERR_NOMEM = 6 };
enum { STYLE_BAD_MODE = -100, STYLE_NOTHING_WAITING = -590 };

int32_t D_GetFAOutput(int32_t mode);
int32_t D_GetFAData(const KDL_IOP* iop);
int32_t D_LoadStyle(const KDL_IOP* iop);

int out_fa_output_reset(int mode);
int out_style_putc(int c);
int out_style_getc(void);
// Bytes waiting in the style output buffer; -1 when there is none.
int32_t out_style_waiting(void);
extern int style_writing_mode;  // 6, 5 or 4

void style_write(int mode);
void style_write_entry(int id, int mode);
void style_marks_reset(void);
void style_put_line(const char* text);

// What the page layouts of a session add up to (the gather over the page
// layouts fills it), and the boxes and paper chosen from it.
struct STYLE_LAYOUT_STATS {
  int32_t layouts;          // all layouts
  int32_t with_content;     // layouts whose content flag is set
  int32_t kind1, kind1_w, kind1_h;  // kind-1 layouts, their widest and tallest content
  int32_t other, other_w, other_h;  // the others
  int32_t short_extent, long_extent;
  int32_t avg_left, avg_top;
};
struct STYLE_GEOMETRY {
  int paper;                // 1 LETTER, 2 LEGAL, 3 A3, 4 A4
  int32_t scaling;          // written
  int32_t other_box[4];     // left, top, bottom, right (tenths of a mm)
  int32_t kind1_box[4];
};
// Adds up the session's page layouts (doc_info.page_layouts) into *s, then
// frees the list. A layout's content box is its frame and zone box, widened
// over its graphics when it has any; upright pages are kind 1; the content
// flag is the single-text-zone bit.
void style_layouts_gather(STYLE_LAYOUT_STATS* s);
// paper_flag: the model's flag; *kept: the kept scaling percentage, updated.
void style_page_geometry(const STYLE_LAYOUT_STATS* s, int paper_flag, int32_t* kept,
                         STYLE_GEOMETRY* g);

void style_read(void);
// The next line that is not a comment and holds more than blanks; null at
// the end of the input.
const char* style_read_line(void);

typedef int (*style_byte_fn)(int byte);
void out_style_entry_write(style_byte_fn proc, int id);
int32_t out_style_write_all(style_byte_fn proc);
void out_style_reload(void);
int out_style_restart(int mode);
int out_style_rewind(void);
