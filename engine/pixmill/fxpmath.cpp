// fxpmath.cpp: integer sine, cosine, square root and arctangent in Q15.
//
//   fxp_sin, fxp_cos     odd polynomial of degree 7 over a quarter turn
//   fxp_sqrt             bit-by-bit integer root of the normalised mantissa
//   fxp_atan2            series below 0.51, Taylor polynomial at 0.78 above
#include <pixmill/fxpmath.h>
#include <pixmill/iaerror.h>

namespace {

// Q15 product rule: (p + 16384) / 32768, truncating towards zero.
inline int64_t q15(int64_t p) { return (p + 16384) / 32768; }

// sin(x * pi / 2) for x in Q15, -1.0 .. 1.0, with the sign of the series
// flipped: callers pass x = -t / 8192 for an angle t in turn units.
int32_t quarter_poly(int64_t x) {
  int64_t x2 = q15(x * x);
  int64_t x3 = q15(x2 * x);
  int64_t x5 = q15(x3 * x2);
  int64_t x7 = q15(x5 * x2);
  return int32_t(q15(21165 * x3) - q15(51472 * x) - q15(2603 * x5) + q15(142 * x7));
}

inline int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

}  // namespace

int fxp_sin(int32_t a, int32_t* out) {
  if (a < -FXP_TURN || a > FXP_TURN) return PIXMILL_ERR_BADARG;
  int32_t m = iabs(a);
  int32_t t = m < 24577 ? m : m - FXP_TURN;
  int32_t u = iabs(t - FXP_QUARTER) - FXP_QUARTER;
  int32_t r = quarter_poly(4 * int64_t(u));
  *out = a < 0 ? -r : r;
  return PIXMILL_OK;
}

int fxp_cos(int32_t a, int32_t* out) {
  if (a < -FXP_TURN || a > FXP_TURN) return PIXMILL_ERR_BADARG;
  int32_t u = FXP_QUARTER - iabs(16384 - iabs(a));
  *out = quarter_poly(4 * int64_t(u));
  return PIXMILL_OK;
}

int fxp_sqrt(int32_t m, int32_t e, int32_t* out_m, int32_t* out_e) {
  if (m < 0 || m > FXP_ONE) return PIXMILL_ERR_BADARG;
  if (m == 0) {
    *out_m = 0;
    *out_e = 0;
    return PIXMILL_OK;
  }
  int64_t exp = e;
  while (m < 16384) {
    m *= 2;
    --exp;
  }
  if (exp & 1) {
    m /= 2;
    ++exp;
  }
  // Integer root of n = m * 32768 (at most 2^30), bit by bit from 32768 down.
  const uint32_t n = uint32_t(m) * 32768u;
  uint32_t r = 0;
  for (uint32_t bit = 32768; bit != 0; bit >>= 1) {
    uint32_t c = r | bit;
    if (uint64_t(c) * c <= n) r = c;
  }
  // Nearer of r and r + 1; r on a tie.
  uint64_t below = n - uint64_t(r) * r, above = uint64_t(r + 1) * (r + 1) - n;
  if (above < below) ++r;
  *out_m = int32_t(r);
  *out_e = int32_t(exp / 2);
  return PIXMILL_OK;
}

int fxp_atan2(int32_t x, int32_t y, int32_t* out) {
  const int64_t ax = x < 0 ? -int64_t(x) : x, ay = y < 0 ? -int64_t(y) : y;
  if (ax >= FXP_ONE || ay >= FXP_ONE || (ax == 0 && ay == 0)) {
    *out = FXP_ATAN2_REFUSED;
    return PIXMILL_ERR_BADARG;
  }
  // Ratio of the smaller to the larger magnitude, Q15, 0 .. 1.0.
  const bool steep = ay > ax;
  const int64_t t = steep ? ax * 32768 / ay : ay * 32768 / ax;
  int64_t v;  // radians, Q30
  if (t < 16696) {
    int64_t t2 = q15(t * t);
    int64_t t3 = q15(t2 * t);
    int64_t t5 = q15(t3 * t2);
    int64_t t7 = q15(t5 * t2);
    v = t * 32768 - 10923 * t3 + 6554 * t5 - 4681 * t7;
  } else {
    int64_t d = t - 25601;
    int64_t d2 = q15(d * d);
    int64_t d3 = q15(d2 * d);
    int64_t d4 = q15(d3 * d);
    v = 712114176 + 20348 * d - 9872 * d2 + 2174 * d3 + 1483 * d4;
  }
  // Octant angle in turn units, 0 .. 4096.
  const int32_t r = int32_t(((v + 8192) / 16384 * 20861 + 131072) / 262144);
  int32_t angle;
  if (y >= 0 && x >= 0)
    angle = steep ? FXP_QUARTER - r : r;
  else if (y >= 0)
    angle = steep ? FXP_QUARTER + r : 16384 - r;
  else if (x < 0)
    angle = steep ? -FXP_QUARTER - r : r - 16384;
  else
    angle = steep ? r - FXP_QUARTER : -r;
  *out = angle;
  return PIXMILL_OK;
}
