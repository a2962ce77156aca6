// band_res.cpp: the resolution classes as the band code reads them.
//
//   classes:  band_class_get, band_large_elements
//   tables:   band_level_factors, band_y_shift
#include <page/prep.h>

#include "band_int.h"

namespace {

// Level-1 factors per class: the first match wins; any other class 8, 8.
struct CLASS_FACTORS {
  int nx, ny;
  BAND_FACTORS f;
};
constexpr CLASS_FACTORS band_factor_table[] = {
    {100, 100, {1, 1}}, {200, 100, {2, 1}}, {100, 200, {1, 2}}, {200, 200, {2, 2}},
    {300, 300, {4, 4}}, {400, 400, {4, 4}}, {400, 200, {4, 4}}, {200, 400, {4, 4}},
};

}  // namespace

int band_class_get(BAND_CLASS* c) {
  const int rc = prep_normalize_resolution();
  *c = BAND_CLASS{prep_resolution.nominal_x, prep_resolution.nominal_y,
                  prep_resolution.work_x,    prep_resolution.work_y,
                  eng_page_info.x_dpi,       eng_page_info.y_dpi};
  return rc == 0 ? 0 : -1;
}

int band_large_elements(void) { return prep_large_elements; }

BAND_FACTORS band_level_factors(const BAND_CLASS* c) {
  for (const CLASS_FACTORS& e : band_factor_table)
    if (e.nx == c->nominal_x && e.ny == c->nominal_y) return e.f;
  return BAND_FACTORS{8, 8};
}

int band_y_shift(const BAND_CLASS* c) {
  int f = band_level_factors(c).y * 4, s = -1;
  while (f > 1) f >>= 1, ++s;
  return s;
}
