// Fixed-point trigonometry and roots against the C library.
#include <gtest/gtest.h>
#include <pixmill/fxpmath.h>
#include <pixmill/iaerror.h>

#include <cmath>

namespace {

// Angles count 32768 units to a full turn, so 8192 is a quarter turn. The same number stands for
// 1.0 in the sines and cosines, but the two scales are independent.
constexpr double kTurn = 32768.0;
constexpr double kTwoPi = 6.283185307179586;

// The reference value for fxp_sin: the angle goes to radians and the result is scaled to Q15 but
// not rounded. For a = 8192 the argument is pi/2 and the result 32768.
double turn_sin(int a) { return std::sin(a * kTwoPi / kTurn) * 32768.0; }
double turn_cos(int a) { return std::cos(a * kTwoPi / kTurn) * 32768.0; }

// Angle of (x, y) in turn units, in -16384 .. 16384.
double turn_atan2(int x, int y) { return std::atan2(double(y), double(x)) * kTurn / kTwoPi; }

TEST(FxpSin, KnownPoints) {
  struct Case {
    int angle;
    int want;
  };
  // 910 units are 9.998 degrees, whose sine is 0.1736, or 5689 in Q15. Both ends of the domain,
  // 32768 and -32768, are accepted and give 0.
  const Case cases[] = {{0, 0},       {8192, 32768},  {16384, 0}, {-8192, -32768},
                        {910, 5689},  {-910, -5689},  {4096, 23170}, {32768, 0},
                        {-32768, 0},  {24576, -32768}, {2731, 16386}};
  for (const Case& c : cases) {
    // The start value is near none of the expected ones, so a call that returned OK without
    // writing would fail here.
    int32_t v = 12345;
    ASSERT_EQ(fxp_sin(c.angle, &v), PIXMILL_OK) << c.angle;
    EXPECT_NEAR(v, c.want, 1) << "sin of " << c.angle;
  }
}

TEST(FxpSin, RefusesAnglesBeyondAFullTurn) {
  // One unit past a full turn is already refused, and so is 1 << 20, which is exactly 32 turns:
  // angles are not reduced modulo a turn. INT32_MIN is included because it cannot be negated in 32
  // bits.
  for (int a : {32769, -32769, 1 << 20, INT32_MIN, INT32_MAX}) {
    int32_t v = 777;
    EXPECT_EQ(fxp_sin(a, &v), PIXMILL_ERR_BADARG) << a;
    // A refused angle leaves the output as it was. fxp_atan2 differs: it stores a marker when it
    // refuses.
    EXPECT_EQ(v, 777);
    EXPECT_EQ(fxp_cos(a, &v), PIXMILL_ERR_BADARG) << a;
    EXPECT_EQ(v, 777);
  }
}

// Every angle of the domain: within 2.5 units of the C library (the
// polynomial's own error near the quarter points plus the Q15 truncations),
// odd for sine and even for cosine.
TEST(FxpSinCos, SweepAgreesWithLibm) {
  for (int a = -32768; a <= 32768; ++a) {
    int32_t s, c;
    ASSERT_EQ(fxp_sin(a, &s), PIXMILL_OK);
    ASSERT_EQ(fxp_cos(a, &c), PIXMILL_OK);
    ASSERT_LE(std::fabs(s - turn_sin(a)), 2.5) << "sin " << a;
    ASSERT_LE(std::fabs(c - turn_cos(a)), 2.5) << "cos " << a;
    int32_t sn, cn;
    fxp_sin(-a, &sn);
    fxp_cos(-a, &cn);
    // The symmetry must be exact, with no tolerance, so the rounding may not depend on the sign of
    // the angle. The loop's range is symmetric, so -a is valid too.
    ASSERT_EQ(sn, -s) << a;
    ASSERT_EQ(cn, c) << a;
  }
}

TEST(FxpCos, KnownPoints) {
  struct Case {
    int angle;
    int want;
  };
  // 5461 falls a third of a unit short of a sixth of a turn, so its exact cosine is about 16385.8;
  // the tolerance of 2 admits that against the 16384 listed.
  const Case cases[] = {{0, 32768},      {8192, 0},      {16384, -32768}, {-16384, -32768},
                        {32768, 32768},  {-8192, 0},     {910, 32270},    {5461, 16384}};
  for (const Case& c : cases) {
    int32_t v;
    ASSERT_EQ(fxp_cos(c.angle, &v), PIXMILL_OK);
    EXPECT_NEAR(v, c.want, 2) << "cos of " << c.angle;
  }
}

TEST(FxpAtan2, KnownPoints) {
  struct Case {
    int x, y, want;
  };
  // The negative x axis gives +16384, not -16384. For (1, 32767) the exact angle is 8191.84 and
  // 8192 is expected, so cutting off the fraction would fail.
  const Case cases[] = {{1024, 0, 0},          {0, 1024, 8192},     {-1024, 0, 16384},
                        {1024, -1024, -4096},  {-1024, -1024, -12288}, {1024, -16, -81},
                        {1024, 1024, 4096},    {-1024, 1024, 12288},  {0, -1024, -8192},
                        {1024, 16, 81},        {32767, 1, 0},       {1, 32767, 8192}};
  for (const Case& c : cases) {
    int32_t v;
    ASSERT_EQ(fxp_atan2(c.x, c.y, &v), PIXMILL_OK);
    EXPECT_EQ(v, c.want) << "atan2 of (" << c.x << ", " << c.y << ")";
  }
}

TEST(FxpAtan2, RefusesOutOfRangeAndTheZeroVector) {
  struct Case {
    int x, y;
  };
  // The largest magnitude accepted is 32767, so -32768 is refused although it fits 16 bits. The
  // zero vector has no direction.
  const Case cases[] = {{32768, 0}, {0, 32768}, {-32768, 5}, {5, -32768}, {0, 0}, {INT32_MIN, 1}};
  for (const Case& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(fxp_atan2(c.x, c.y, &v), PIXMILL_ERR_BADARG) << c.x << "," << c.y;
    EXPECT_EQ(v, FXP_ATAN2_REFUSED);
  }
}

// Vectors on a grid over the whole domain and every slope the skew search
// can ask for: within 2 units of the C library.
TEST(FxpAtan2, SweepAgreesWithLibm) {
  for (int x = -32767; x <= 32767; x += 257)
    for (int y = -32767; y <= 32767; y += 263) {
      if (x == 0 && y == 0) continue;
      int32_t v;
      ASSERT_EQ(fxp_atan2(x, y, &v), PIXMILL_OK);
      double want = turn_atan2(x, y);
      double err = std::fabs(v - want);
      // An angle just below 16384 and one just above -16384 are neighbours. A result of 16384
      // against -16383 differs by 32767, which becomes an error of 1.
      if (err > 16384) err = 32768 - err;  // the two ends of the range meet
      ASSERT_LE(err, 2.0) << "(" << x << ", " << y << ") got " << v << " want " << want;
    }
  for (int b = -2048; b <= 2048; ++b) {
    int32_t v;
    ASSERT_EQ(fxp_atan2(1024, -b, &v), PIXMILL_OK);
    ASSERT_LE(std::fabs(v - turn_atan2(1024, -b)), 2.0) << "slope " << b;
  }
}

TEST(FxpSqrt, KnownPoints) {
  struct Case {
    int m, e, want_m, want_e;
  };
  // Each value is m / 32768 * 2^e, and an odd exponent has to be made even before it can be
  // halved. For {32768, 3} the mantissa is halved to 16384 and the exponent raised to 4; the root
  // is then 0.7071 with exponent 2.
  const Case cases[] = {
      {0, 5, 0, 0},            // zero
      {32768, 0, 32768, 0},    // 1.0
      {16384, 0, 23170, 0},    // 0.5 -> 0.7071
      {16384, 2, 23170, 1},    // 2.0 -> 1.414
      {8192, 0, 16384, 0},     // 0.25 -> 0.5
      {32768, 3, 23170, 2},    // 8 -> 2.828 = 0.7071 * 4
      {1, 0, 23170, -7},       // 2^-15 -> 2^-7.5
      {24576, -4, 28378, -2},  // 0.75 / 16 -> 0.2165 = 0.866 / 4
  };
  for (const Case& c : cases) {
    int32_t om = -1, oe = -1;
    ASSERT_EQ(fxp_sqrt(c.m, c.e, &om, &oe), PIXMILL_OK);
    double got = om / 32768.0 * std::ldexp(1.0, oe);
    double want = std::sqrt(c.m / 32768.0 * std::ldexp(1.0, c.e));
    // The tolerance is relative to the root; the small constant keeps it above zero when the root
    // itself is zero. The two checks below then pin the exact mantissa and exponent.
    EXPECT_NEAR(got, want, want * 4e-5 + 1e-12) << c.m << "e" << c.e;
    EXPECT_EQ(om, c.want_m) << c.m << "e" << c.e;
    EXPECT_EQ(oe, c.want_e) << c.m << "e" << c.e;
  }
  int32_t om, oe;
  EXPECT_EQ(fxp_sqrt(-1, 0, &om, &oe), PIXMILL_ERR_BADARG);
  EXPECT_EQ(fxp_sqrt(32769, 0, &om, &oe), PIXMILL_ERR_BADARG);
}

// Every mantissa with even and odd exponents, normalised into 11585 ..
// 32768: correctly rounded when no halving was needed (even exponent after
// normalisation), otherwise within one unit (the halving truncates).
TEST(FxpSqrt, SweepIsCorrectlyRounded) {
  for (int e = -3; e <= 3; ++e)
    for (int m = 1; m <= 32768; ++m) {
      int32_t om, oe;
      ASSERT_EQ(fxp_sqrt(m, e, &om, &oe), PIXMILL_OK);
      // The exact root is expressed as a mantissa for the exponent the library returned, so a
      // wrong exponent shows up as a large error too.
      double exact = std::sqrt(m / 32768.0 * std::ldexp(1.0, e)) / std::ldexp(1.0, oe) * 32768.0;
      int norm_e = e;
      // Repeats the normalisation to learn the parity: m = 8192 needs one doubling, so with e = 0
      // the exponent becomes -1 and the looser tolerance applies.
      for (int v = m; v < 16384; v *= 2) --norm_e;
      // The remainder of a negative odd number is -1 in C++, so the test compares with 0 and not
      // with 1.
      double tol = (norm_e % 2 == 0) ? 0.5 + 1e-9 : 1.0;
      ASSERT_LE(std::fabs(om - exact), tol) << m << "e" << e;
      ASSERT_GE(om, 11585) << m << "e" << e;
      ASSERT_LE(om, 32768) << m << "e" << e;
    }
}

}  // namespace
