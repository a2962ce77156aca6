// fxpmath.h: integer trigonometry and square root in Q15 fixed point.
//
//   angles:   fxp_sin, fxp_cos, fxp_atan2
//   roots:    fxp_sqrt
// Angles are signed integers in 1/32768 of a full turn (8192 = 90 degrees).
// Q15 values: 32768 stands for 1.0. A product p of two Q15 values comes back
// to Q15 as (p + 16384) / 32768, the division truncating towards zero.
#pragma once
#include <cstdint>

enum {
  FXP_TURN = 32768,        // one full turn in angle units
  FXP_QUARTER = 8192,      // 90 degrees
  FXP_ONE = 32768,         // 1.0 in Q15
  FXP_ATAN2_REFUSED = 32769,  // angle written by a refused fxp_atan2
};

// fxp_sin: the sine of angle a.
//   a     angle, -32768 .. 32768;
//   out   out: Q15 sine, -32768 .. 32768.
// Returns 0, or 2 with *out untouched for an angle outside the range.
int fxp_sin(int32_t a, int32_t* out);

// fxp_cos: the cosine of angle a; arguments and result as fxp_sin.
int fxp_cos(int32_t a, int32_t* out);

// fxp_sqrt: the square root of m / 32768 * 2^e.
//   m, e            mantissa 0 .. 32768 and exponent;
//   out_m, out_e    out: the root as out_m / 32768 * 2^out_e, out_m rounded
//                   to the nearer integer (0 and 0 for m = 0).
// Returns 0, or 2 with nothing written for m outside 0 .. 32768.
int fxp_sqrt(int32_t m, int32_t e, int32_t* out_m, int32_t* out_e);

// fxp_atan2: the angle of the vector (x, y), counter-clockwise from the
// positive x axis towards positive y, in -16384 .. 16384.
//   x, y   magnitudes below 32768, not both 0;
//   out    out: the angle.
// Returns 0, or 2 with *out := FXP_ATAN2_REFUSED when |x| or |y| >= 32768
// or both are 0.
int fxp_atan2(int32_t x, int32_t y, int32_t* out);
