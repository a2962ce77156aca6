// view.h: views, scaled-down copies of a rectangle of the page that the
// host fetches in pieces to show the page.
//
//   entries:  D_MakeView, D_GetView
//   life:     eng_view_free
#pragma once
#include <cstdint>

// D_MakeView (gate 34): the view of the page area at (x, y) of area_w by
// area_h pixels, scaled to view_w by view_h, its rows aligned to engine
// value 5 (8, 16 or 32 bits). Returns its size in bytes, or -130 (no
// frame), -600 (an alignment other than 8, 16, 32), -800 (an area the
// scaling refuses), -120.
int D_MakeView(int32_t x, int32_t y, int32_t area_w, int32_t area_h, int32_t view_w,
               int32_t view_h);
// D_GetView (gate 21): the next bytes of the view, at most `maximum`;
// the view is freed with its last byte. Returns the bytes copied.
int D_GetView(int32_t maximum, uint8_t* buffer);
// Frees the view (session end, shutdown).
void eng_view_free(void);
