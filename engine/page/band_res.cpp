// band_res.cpp: the resolution classes as the band code reads them.
//
//   classes:  band_class_get, band_large_elements
//   tables:   band_level_factors, band_y_shift
//
// The classing follows the preparation control's rules (nominal class per
// axis, the four accepted unequal pairs, close pairs made equal). It stays
// private here until the preparation control's own record can be read.
#include <cstdlib>

#include "band_int.h"

namespace {

int band_nominal(int d) {
  if (d < 150) return 100;
  if (d < 250) return 200;
  if (d < 350) return 300;
  if (d < 475) return 400;
  return 600;
}

bool band_pair_accepted(int nx, int ny) {
  return (nx == 100 && ny == 200) || (nx == 200 && ny == 100) || (nx == 200 && ny == 400) ||
         (nx == 400 && ny == 200);
}

struct CLASS_WORK {
  int nx, ny;
  int div_x, div_y;  // working resolution = dpi / div
};

constexpr CLASS_WORK band_work_table[] = {
    {100, 100, 1, 1}, {200, 200, 2, 2}, {300, 300, 4, 4}, {400, 400, 4, 4},
    {600, 600, 8, 8}, {200, 100, 2, 1}, {100, 200, 1, 2}, {400, 200, 4, 4},
    {200, 400, 4, 4},
};

// Level-1 factors per class: the first match wins.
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
  const int x = eng_page_info.x_dpi, y = eng_page_info.y_dpi;
  *c = BAND_CLASS{0, 0, 0, 0, x, y};
  if (x < 70 || x > 900 || y < 70 || y > 900) return -1;
  int nx = band_nominal(x), ny = band_nominal(y);
  const bool close = (x < y ? x : y) > 2 * std::abs(x - y);
  if (nx != ny && !band_pair_accepted(nx, ny) && !close) {
    c->nominal_x = nx;
    c->nominal_y = ny;
    return -1;
  }
  if (nx != ny && close) {
    if (std::abs(nx - x) < std::abs(ny - y))
      ny = nx;
    else
      nx = ny;
  }
  for (const CLASS_WORK& w : band_work_table) {
    if (w.nx == nx && w.ny == ny) {
      c->work_x = x / w.div_x;
      c->work_y = y / w.div_y;
    }
  }
  c->nominal_x = nx;
  c->nominal_y = ny;
  return 0;
}

namespace {
int band_large = 0;
}

int band_large_elements(void) { return band_large; }

void band_large_set(uint32_t flags) { band_large = (flags & 0x200) ? 1 : 0; }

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
