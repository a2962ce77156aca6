// ps_out.h: the layout drawing (output kind 13): the analysed page as a
// PostScript program, every text line set at its measured place in one of
// the sixteen re-encoded fonts, with the page's rules, box outlines and
// page outline, scaled onto a Letter sheet. Written only, never read back.
//
//   entries:   out_ps_page, out_ps_text
//   state:     out_ps_fonts (the drawing's font table, rebuilt per page)
#pragma once
#include <output/ps_draw.h>

struct KDL_DOC_PAGE;

// out_ps_page: draws the page through out_putc: the header and prologue
// when the session's header is pending, the page comment, placement and
// outline when the page record is pending, then rules, boxes, the regions'
// lines not yet written, and "showpage".
void out_ps_page(KDL_DOC_PAGE* page);
// The emit routine of the drawing: each byte of text through out_putc; 0.
int out_ps_text(const char* text);

extern KDL_PS_FONT out_ps_fonts[PS_FONTS];
