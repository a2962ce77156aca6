// band_int.h: what the band driver, the cleanup pass and the band workers
// share among themselves.
//
//   classes:  BAND_CLASS, band_class_get, band_large_elements
//   tables:   band_level_factors
#pragma once
#include <cstdint>

#include <page/band.h>

// The page's resolution classes as the band code reads them.
struct BAND_CLASS {
  int32_t nominal_x, nominal_y;  // 100, 200, 300, 400 or 600
  int32_t work_x, work_y;        // working resolution, dpi
  int32_t x_dpi, y_dpi;          // the page's own resolution
};

// band_class_get: classes the page resolution (eng_page_info) into *c.
// Returns 0, or -1 when the resolution is not accepted.
int band_class_get(BAND_CLASS* c);

// prep_large_elements: 1 when the last preparation call asked for the
// larger elements.
int band_large_elements(void);

// Level-1 reduction factors (x, y) of a class; level 2 doubles them,
// level 3 doubles them again.
struct BAND_FACTORS {
  int x, y;
};
BAND_FACTORS band_level_factors(const BAND_CLASS* c);

// log2 of the level-3 y factor minus 1: the text zone map's y shift for
// the class, so that 2^(shift + 1) page rows make one level-3 row.
int band_y_shift(const BAND_CLASS* c);

// Page rows kept as they came while the band driver reduces a page whose
// noise test is still to run: the filtered bands only make level 1, and
// filter_band_levels filters the page rows once the test has passed,
// with these copies of the unfiltered level-3 page (the picture pass
// overwrites the level frames).
extern uint16_t prep_filter_keep_page;
extern KDL_FRAME* prep_filter_dense_l3;
extern KDL_FRAME* prep_filter_light_l3;
// filter_band_levels: band callback; filters the band's page rows as the
// reduction would have, reading the copies above. 0, -1 (resolution), or
// the first failing operation's code.
int filter_band_levels(PREP_BAND* band, uint32_t flags);
