// topband.h: the header band at the top of the page.
//
//   record:   PREP_TOP_BAND, PREP_TOP_GAP
//   search:   prep_find_top_band
//   steps:    prep_top_gaps, prep_top_gap_rows, prep_top_smooth,
//             prep_top_extent, prep_top_measure, prep_top_accept,
//             prep_top_confirm, prep_top_thicken, prep_top_limit
//
// A header band is one band of print near the top of the page with a
// white gap below it. A confirmed band is thickened in the page image and
// becomes the page's top text limit; in mode 2 engine value 16 becomes 3.
// Lengths in the record are page rows and pixels, or 1/100 inch.
#pragma once
#include <cstdint>

struct KDL_FRAME;

// The band record. 64-bit: data is a pointer.
struct PREP_TOP_BAND {
  uint16_t valid;
  uint8_t* data;         // the band's first row in the page
  int32_t first_row, last_row, height;
  int32_t top;           // 1/100 inch from the page's top
  int32_t gap_end;       // page row where the white gap below ends
  int32_t ink;           // set pixels of the middle three quarters
  int32_t h_short, h_medium, h_long;
  int32_t v_short, v_medium, v_long;
  int32_t h_short_peak;  // most frequent short run lengths
  int32_t v_short_peak;
  int32_t left_margin, right_margin;  // 1/100 inch to the band's ink
  int32_t gap_below;     // 1/100 inch
  int32_t width;         // 1/100 inch of ink extent
  int32_t h_thicken, v_thicken;  // pixels
  int32_t mode;
};

// A white gap: first and last strip row.
struct PREP_TOP_GAP {
  int16_t first;
  int16_t last;
};

// prep_find_top_band: looks for a header band in the top rows of the
// level-1 page and, when one is confirmed, thickens it in the current page
// (eng_page_image), sets the top text limit to its last row and, in mode
// 2, engine value 16 to 3.
//   l1    level-1 page (read);  mode  1..4 (confirmation rules).
// Works in its own "tempIPmisc" pool. A work frame or array that cannot be
// had ends the search with nothing changed. Returns 0.
int prep_find_top_band(KDL_FRAME* l1, int mode);

// prep_top_gaps: the white gaps of the strip: rows whose longest white run
// reaches 8 x (width - 1) / 10. *gaps := a new array (mem_tempip_alloc,
// the caller frees it) of the count returned; 0 with *gaps null when none;
// -2 when the runs or the array cannot be had.
int prep_top_gaps(KDL_FRAME* strip, int rows, PREP_TOP_GAP** gaps);

// prep_top_gap_rows: the gaps of `rows` longest white runs at threshold,
// each narrowed to its whitest rows, written to gaps (room for (rows + 1)
// / 2 gaps). Returns the count.
int prep_top_gap_rows(const int32_t* longest, int rows, int threshold, PREP_TOP_GAP* gaps);

// prep_top_smooth: a new frame: the strip reduced by 4 (thresholds 2, 1),
// closed and opened by horizontal lines of 4. Null when a frame or an
// operation fails.
KDL_FRAME* prep_top_smooth(KDL_FRAME* strip);

// prep_top_extent: the ink of smoothed rows first .. first + count - 1
// (clipped to the frame): *x0, *x1 := its first and last column in page
// pixels. Returns 1, 0 when the rows hold no ink, -2 when no band header
// can be had.
int prep_top_extent(KDL_FRAME* smooth, int first, int count, int32_t* x0, int32_t* x1);

// prep_top_measure: the run counts, ink and thickening of the band, which
// may widen it by half the vertical thickening on each side. `data` and
// `height` are the band's rows. Returns 0, or -2 when a frame or histogram
// cannot be had (the record is then not to be used).
int prep_top_measure(uint8_t* data, int32_t height, PREP_TOP_BAND* band);

// prep_top_accept: 1 when the band is at least 1/16 inch tall and its
// vertical runs exceed 7 x its height, else 0.
int prep_top_accept(const PREP_TOP_BAND* band);

// prep_top_confirm: the confirmation rules of the band's mode, with the
// ink below the gap read from the smoothed strip. 1 or 0; 0 also when the
// ink below cannot be read.
int prep_top_confirm(const PREP_TOP_BAND* band, KDL_FRAME* smooth);

// prep_top_thicken: dilates the band's rows (frame, margins 0, in place)
// across and down by the record's thickenings. Returns 0, or the failing
// operation's code with the rows unchanged.
int prep_top_thicken(KDL_FRAME* rows, const PREP_TOP_BAND* band);

// prep_top_limit: the top text limit := the band's last row.
void prep_top_limit(const PREP_TOP_BAND* band);
