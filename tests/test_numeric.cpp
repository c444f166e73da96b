// The numeric helpers of the service layer: the Fortran intrinsics, the
// hypotenuse and complex square root against long-double references, the
// ceiling conversions of workspace sizes (never below the integer, across
// the whole 64-bit range), and the work partitions (every item exactly once).
#include <float.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <string>

#include "service/numeric.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr float inf_f = std::numeric_limits<float>::infinity();
constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();

// Same value, NaNs equal to NaNs, and zeros of the same sign.
bool same(double a, double b) {
  // NaN compares unequal even to itself, so NaNs must be settled before the equality test. One NaN
  // against a number is a mismatch, and the sign of a NaN is ignored.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  // The equality alone would accept -0.0 for 0.0, and many rows below exist to tell those two
  // apart.
  return a == b && std::signbit(a) == std::signbit(b);
}

// ---- sign, powers, truncation, rounding ---------------------------------

TEST(NumericIntrinsics, SignTakesTheMagnitudeOfAAndTheSignOfB) {
  struct Case {
    double a, b, expected;
  };
  const Case cases[] = {
      {3, 1, 3},    {3, -1, -3},       {-3, 1, 3},     {-3, -1, -3},    {2, 0.0, 2},
      {2, -0.0, 2}, {2, nan_value, 2}, {-2, -inf, -2}, {0.0, -1, -0.0}, {nan_value, -1, nan_value}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "a " << c.a << " b " << c.b);
    EXPECT_TRUE(same(zeb_serv_d_sign(&c.a, &c.b), c.expected));
    // The finite inputs in the table are small whole numbers, so narrowing is exact and the double
    // expectation also serves the single version.
    float a = static_cast<float>(c.a), b = static_cast<float>(c.b);
    EXPECT_TRUE(same(zeb_serv_s_sign(&a, &b), c.expected));
  }
}

TEST(NumericIntrinsics, IntegerPowersBySquaring) {
  struct Case {
    double x;
    int32_t n;
    double expected;  // exact
  };
  // Some rows rule out shortcuts. For 2 ** -1074, computing 2 ** 1074 first gives infinity, whose
  // reciprocal is 0 and not the expected smallest subnormal. An exponent of INT32_MIN has no
  // positive counterpart in 32 bits, so negating it as int32_t would overflow; it is even, hence
  // -1 gives 1, while the odd INT32_MAX gives -1. An exponent of 0 gives 1 even for a NaN or
  // infinite base.
  const Case cases[] = {
      {2, 0, 1},
      {0, 0, 1},
      {nan_value, 0, 1},
      {inf, 0, 1},
      {2, 10, 1024},
      {2, -2, 0.25},
      {-2, 3, -8},
      {-2, -3, -0.125},
      {0, -1, inf},
      {-0.0, -1, -inf},
      {-0.0, 3, -0.0},
      {1, INT32_MAX, 1},
      {-1, INT32_MAX, -1},
      {-1, INT32_MIN, 1},
      {2, 1023, 0x1p1023},
      {2, 1024, inf},
      {0.5, 1074, 0x1p-1074},
      {2, -1074, 0x1p-1074},
      {2, INT32_MIN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " ** " << c.n);
    EXPECT_TRUE(same(zeb_serv_d_powi(&c.x, &c.n), c.expected));
  }
  // The single-precision limits: 0.5 ** 149 is the smallest subnormal float, and (-2) ** 128 is
  // one doubling past the float range, positive because the exponent is even.
  const float x_f = -2, half_f = 0.5f;
  const int32_t n_24 = 24, n_149 = 149, n_128 = 128, n_0 = 0;
  EXPECT_EQ(zeb_serv_s_powi(&x_f, &n_24), 16777216.0f);
  EXPECT_EQ(zeb_serv_s_powi(&half_f, &n_149), 0x1p-149f);
  EXPECT_EQ(zeb_serv_s_powi(&x_f, &n_128), inf_f);
  EXPECT_EQ(zeb_serv_s_powi(&nan_f, &n_0), 1.0f);

  // Ordinary bases: each squaring can double the relative error, so the
  // bound grows with |n|.
  std::mt19937_64 random(7);
  // With bases from 0.5 to 2 and exponents up to 300 in size, results stay between about 2^-300
  // and 2^300, far from overflow and subnormals, so a relative error is meaningful.
  std::uniform_real_distribution<double> base(0.5, 2.0);
  std::uniform_int_distribution<int32_t> exponent(-300, 300);
  for (int trial = 0; trial < 2000; ++trial) {
    double x = base(random);
    int32_t n = exponent(random);
    long double reference = std::pow(static_cast<long double>(x), n);
    // DBL_EPSILON / 2 is the largest relative error of one rounding. For n = 300 the bound is 602
    // of these, about 6.7e-14; the + 1 keeps it above zero when n is 0.
    double tolerance = 2.0 * (std::abs(n) + 1) * DBL_EPSILON / 2;
    double error =
        static_cast<double>(std::fabs((zeb_serv_d_powi(&x, &n) - reference) / reference));
    ASSERT_FALSE(error > tolerance) << x << " ** " << n;
    float x_f2 = static_cast<float>(x);
    // The division leaves exponents from -37 to 37, where 300 could reach 2^300 and overflow a
    // float.
    int32_t n_f = n / 8;  // stay inside the single range
    // The reference starts from the narrowed x_f2, not from x, so the loss in narrowing the base
    // is not charged to the function.
    long double reference_f = std::pow(static_cast<long double>(x_f2), n_f);
    double error_f =
        static_cast<double>(std::fabs((zeb_serv_s_powi(&x_f2, &n_f) - reference_f) / reference_f));
    ASSERT_FALSE(error_f > 2.0 * (std::abs(n_f) + 1) * FLT_EPSILON / 2) << x_f2 << " ** " << n_f;
  }
}

TEST(NumericIntrinsics, TruncationToA32BitInteger) {
  struct Case {
    double x;
    int32_t expected;
  };
  // The fraction is dropped before the range matters: 2147483647.9 and -2147483648.9 truncate to
  // the two limits and are in range. Values beyond them saturate, and NaN gives 0. A plain C++
  // cast is undefined for those out-of-range inputs, so the function has to sort them out first.
  const Case cases[] = {{2.7, 2},
                        {-2.7, -2},
                        {-0.5, 0},
                        {0.0, 0},
                        {2147483647.9, INT32_MAX},
                        {-2147483648.9, INT32_MIN},
                        {1e10, INT32_MAX},
                        {-1e10, INT32_MIN},
                        {inf, INT32_MAX},
                        {-inf, INT32_MIN},
                        {nan_value, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(zeb_serv_d_int(&c.x), c.expected);
  }
  // Floats just below 2^31 are 128 apart, so 2147483520 is the last one that fits; INT32_MAX
  // itself is not a float. The next float, 2^31, must already saturate.
  const float largest_below = 2147483520.0f, two_31 = 2147483648.0f, minus = -2.99f;
  EXPECT_EQ(zeb_serv_s_int(&largest_below), 2147483520);
  EXPECT_EQ(zeb_serv_s_int(&two_31), INT32_MAX);
  EXPECT_EQ(zeb_serv_s_int(&minus), -2);
  EXPECT_EQ(zeb_serv_s_int(&nan_f), 0);
}

TEST(NumericIntrinsics, RoundingTakesHalvesAwayFromZero) {
  // The single input is kept apart from the double one because the critical values differ:
  // 0.49999999999999994 narrowed to float would become exactly 0.5 and round to 1.
  struct Case {
    double x, expected_double;
    float x_f, expected_float;
  };
  // For 2^52 + 1 the doubles are 1 apart, so adding 0.5 lands midway and ties to the even 2^52 +
  // 2; a floor of that sum would change a number that was already whole. Negative inputs that
  // round to zero must keep their sign, as in -0.3 giving -0.0.
  const Case cases[] = {
      {0.5, 1, 0.5f, 1},
      {-0.5, -1, -0.5f, -1},
      {1.5, 2, 1.5f, 2},
      {2.5, 3, 2.5f, 3},
      {-2.5, -3, -2.5f, -3},
      {2.4999, 2, 2.4999f, 2},
      // The largest values below one half: adding 0.5 in floating point
      // would round the sum up to 1.
      {0.49999999999999994, 0, 0.49999997f, 0},
      {-0.49999999999999994, -0.0, -0.49999997f, -0.0f},
      // Odd whole numbers where x + 0.5 is a tie in the last place.
      {0x1p52 + 1, 0x1p52 + 1, 0x1p23f + 1, 0x1p23f + 1},
      {0x1p53 - 1, 0x1p53 - 1, 0x1p24f - 1, 0x1p24f - 1},
      {0.3, 0, 0.3f, 0},
      {-0.3, -0.0, -0.3f, -0.0f},
      {0.0, 0.0, 0.0f, 0.0f},
      {-0.0, -0.0, -0.0f, -0.0f},
      {1e300, 1e300, 1e30f, 1e30f},
      {-inf, -inf, -inf_f, -inf_f},
      {nan_value, nan_value, nan_f, nan_f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x);
    EXPECT_TRUE(same(zeb_serv_d_round(&c.x), c.expected_double));
    EXPECT_TRUE(same(zeb_serv_s_round(&c.x_f), c.expected_float));
  }
}

TEST(NumericIntrinsics, CosineIsTheLibraryCosine) {
  for (float x : {0.0f, 1.0f, -2.5f, 3.14159265f, 100.0f, 1e6f}) {
    // Exact equality is intended: the single result must be the double cosine rounded once to
    // float, which a cosine evaluated in single precision need not match.
    EXPECT_EQ(zeb_serv_s_cos(&x), static_cast<float>(cos(static_cast<double>(x)))) << x;
  }
}

// ---- hypotenuse and complex square root ---------------------------------

// The error of value in units of the last place of the correctly rounded
// reference.
double ulp_error(double value, long double reference) {
  double rounded = static_cast<double>(reference);
  // A reference beyond the double range rounds to infinity, where the spacing below would be
  // infinity minus infinity, a NaN. Only positive infinity is then accepted, with error 0;
  // anything else scores infinity.
  if (std::isinf(rounded)) return std::isinf(value) && value > 0 ? 0 : inf;
  // The unit is the gap to the next double upward, which is also defined at zero and among
  // subnormals, where it is 2^-1074.
  double ulp = std::nextafter(rounded, inf) - rounded;
  // The difference is taken against the unrounded reference, so a correctly rounded value scores
  // up to 0.5 and not 0.
  return static_cast<double>(std::fabs(static_cast<long double>(value) - reference) / ulp);
}

long double reference_hypot(double a, double b) {
  // Widening has to come before squaring: 2^1023 squared is 2^2046, far outside double. The
  // reference therefore depends on a long double with a wider exponent range than double, such as
  // the 80-bit x87 format.
  long double x = a, y = b;
  return std::sqrt(x * x + y * y);  // no overflow or underflow in this range
}

TEST(NumericHypot, SpecialOperands) {
  struct Case {
    double a, b, expected;
  };
  // An infinite operand wins over a NaN, whichever side it is on. The zero rows also require a
  // positive zero, since same compares signs.
  const Case cases[] = {
      {3, 4, 5},
      {-3, -4, 5},
      {0, 0, 0},
      {-0.0, -0.0, 0},
      {0, -7, 7},
      {inf, nan_value, inf},
      {nan_value, -inf, inf},
      {-inf, 0, inf},
      {nan_value, 1, nan_value},
      {1, nan_value, nan_value},
      {DBL_MAX, DBL_MAX, inf},
      {DBL_MAX, 1, DBL_MAX},
      {1, 0x1p-60, 1},
      {0x1p-1074, 0, 0x1p-1074},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << ", " << c.b);
    EXPECT_TRUE(same(zeb_serv_hypot(&c.a, &c.b), c.expected));
    // The swapped call checks that the result does not depend on which operand is larger or comes
    // first.
    EXPECT_TRUE(same(zeb_serv_hypot(&c.b, &c.a), c.expected));
  }
}

TEST(NumericHypot, HugeTinyAndMixedOperandsAgreeWithALongDoubleReference) {
  struct Case {
    double a, b;
  };
  // The pairs sit where a method changes or loses accuracy: squares that overflow or underflow,
  // subnormals, and operands far apart. With 1 and 2^-26 the small operand adds about 2^-53, half
  // a unit in the last place of 1, so it barely fails to change the rounded result.
  const Case table[] = {
      {1e300, 1e300},
      {1e-300, 1e-300},
      {1e300, 1e-300},
      {1e200, 3e200},
      {1e-200, 3e-200},
      {DBL_MAX / 2, DBL_MAX / 2},
      {DBL_MIN, DBL_MIN},
      {1e-310, 3e-310},
      {0x1p-1074, 0x1p-1074},
      {0x1p-1074, 0x1.8p-1073},
      {DBL_MIN, 0x1p-1074},
      {1, 0x1p-26},
      {1, 0x1p-27},
      {1, 0x1p-54},
      {1, 0x1.fp-54},
      {1e154, 1e154},
      {0x1p511, 0x1p457},
      {0x1p-451, 0x1p-505},
      {0x1.6a09e667f3bcdp511, 1},
  };
  for (const Case& c : table) {
    double error = ulp_error(zeb_serv_hypot(&c.a, &c.b), reference_hypot(c.a, c.b));
    EXPECT_FALSE(error > 1.0) << c.a << ", " << c.b << ": " << error << " ulp";
  }
  // A sweep over the whole range: independent exponents, and exponents
  // within 60 of each other, where the extended sum matters.
  std::mt19937_64 random(42);
  std::uniform_int_distribution<int> exponent(-1074, 1023);
  std::uniform_int_distribution<int> gap(-60, 60);
  std::uniform_real_distribution<double> mantissa(1.0, 2.0);
  double worst = 0;
  for (int trial = 0; trial < 40000; ++trial) {
    int first = exponent(random);
    // Even trials draw both exponents freely, which mostly gives operands of very different size.
    // Odd trials keep them close, and the clamp holds the second inside the double range.
    int second = trial % 2 == 0 ? exponent(random) : std::clamp(first + gap(random), -1074, 1023);
    // Exponents below -1022 yield subnormals here. Every third trial makes a negative, which must
    // not affect the result.
    double a = std::ldexp(mantissa(random), first) * (trial % 3 == 0 ? -1 : 1);
    double b = std::ldexp(mantissa(random), second);
    double error = ulp_error(zeb_serv_hypot(&a, &b), reference_hypot(a, b));
    worst = std::max(worst, error);
    ASSERT_FALSE(error > 1.0) << a << ", " << b << ": " << error << " ulp";
  }
  // Reached only when no trial failed, since a failed ASSERT returns from the test; the figure
  // goes into the test report as a property.
  RecordProperty("worst_hypot_ulp", std::to_string(worst));
}

TEST(NumericHypot, ComplexModulus) {
  const zeb_complex16 z = {3, -4};
  EXPECT_EQ(zeb_serv_z_abs(&z), 5.0);
  // Single-precision parts whose squares would overflow or underflow in
  // single precision.
  const zeb_complex8 large = {3e30f, 4e30f}, small = {3e-30f, -4e-30f}, edge = {FLT_MAX, FLT_MAX};
  EXPECT_EQ(zeb_serv_c_abs(&large), 5e30f);
  EXPECT_EQ(zeb_serv_c_abs(&small), 5e-30f);
  // The true modulus is FLT_MAX times the square root of 2, finite in double but beyond float, so
  // the narrowed result is infinity.
  EXPECT_EQ(zeb_serv_c_abs(&edge), inf_f);
}

TEST(NumericSqrt, BranchesGiveThePrincipalRoot) {
  struct Case {
    double a, b, re, im;
  };
  // The principal root has a real part that is not negative and an imaginary part with the sign of
  // b: (1 - 2i) squared is -3 - 4i, so that is the root expected for it. An infinite b makes the
  // real part infinite even when a is NaN.
  const Case cases[] = {
      {4, 0, 2, 0},
      {-4, 0, 0, 2},
      {0, 2, 1, 1},
      {0, -2, 1, -1},
      {3, 4, 2, 1},
      {3, -4, 2, -1},
      {-3, 4, 1, 2},
      {-3, -4, 1, -2},
      {0, 0, 0, 0},
      {-0.0, 0, 0, 0},
      {0x1p-1074, 0, 0x1p-537, 0},
      {-0x1p-1074, 0, 0, 0x1p-537},
      {inf, 1, inf, 0},
      {1, inf, inf, inf},
      {1, -inf, inf, -inf},
      {-inf, 1, 0, inf},
      {nan_value, inf, inf, inf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " + " << c.b << "i");
    // No row expects a real part of -1, so a call that leaves re unwritten is caught.
    double re = -1, im = -1;
    zeb_serv_sqrt(&re, &im, &c.a, &c.b);
    EXPECT_TRUE(same(re, c.re)) << re;
    EXPECT_TRUE(same(im, c.im)) << im;
    const zeb_complex16 z = {c.a, c.b};
    zeb_complex16 root = zeb_serv_z_sqrt(&z);
    EXPECT_TRUE(same(root.re, c.re) && same(root.im, c.im));
    const zeb_complex8 z_f = {static_cast<float>(c.a), static_cast<float>(c.b)};
    zeb_complex8 root_f = zeb_serv_c_sqrt(&z_f);
    // The rows with a of 2^-1074 in size become zero when narrowed, so their expected roots do not
    // apply. The row with a NaN real part fails both comparisons and is left out here as well.
    if (std::fabs(c.a) > 1e-30 || c.a == 0) {  // representable in single
      EXPECT_TRUE(same(root_f.re, static_cast<float>(c.re)) &&
                  same(root_f.im, static_cast<float>(c.im)))
          << root_f.re << " " << root_f.im;
    }
  }
}

TEST(NumericSqrt, ExtremeOperandsAgreeWithALongDoubleReference) {
  struct Case {
    double a, b;
  };
  const Case cases[] = {
      {1e308, 1e308},         {-1e308, 1e308},  {DBL_MAX, -DBL_MAX},
      {-DBL_MAX, 0},          {1e-320, 1e-320}, {-1e-320, -3e-320},
      {0x1p-1074, 0x1p-1074}, {1e300, 1e-300},  {-1e300, 1e-300},
      {1e-300, 1e300},        {2, 1e-300},      {-2, -1e-300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " + " << c.b << "i");
    double re, im;
    zeb_serv_sqrt(&re, &im, &c.a, &c.b);
    std::complex<long double> root =
        std::sqrt(std::complex<long double>(static_cast<long double>(c.a), c.b));
    // Each part within a few units of the root's modulus, or exactly where
    // the part underflows.
    long double scale = std::abs(root);
    // The bound is relative to the modulus of the whole root, not to each part. For 1e300 +
    // 1e-300i the root is about 1e150 + 5e-451i; the imaginary part underflows to 0 in double,
    // which a bound relative to that part would reject.
    long double tolerance = 4 * scale * DBL_EPSILON + DBL_TRUE_MIN;
    EXPECT_FALSE(std::fabs(re - root.real()) > tolerance)
        << re << " vs " << static_cast<double>(root.real());
    EXPECT_FALSE(std::fabs(im - root.imag()) > tolerance)
        << im << " vs " << static_cast<double>(root.imag());
    EXPECT_FALSE(re < 0);
  }
}

// ---- ceiling conversions ------------------------------------------------

constexpr int64_t int64_max = INT64_MAX;
// The largest single and double values below 2^63, as integers.
constexpr int64_t float_cap = int64_max - ((int64_t{1} << 39) - 1);   // 2^63 - 2^39
// Written as a subtraction from INT64_MAX because 2^63 itself does not fit in int64_t. Between
// 2^62 and 2^63 doubles are 2^10 apart and floats 2^39 apart, which gives the two caps.
constexpr int64_t double_cap = int64_max - ((int64_t{1} << 10) - 1);  // 2^63 - 2^10

// Checks one conversion: at or above n (or the cap above it), a whole
// number, and no more than a few units in the last place above n.
template <typename Real>
void check_ceiling(Real (*convert)(const int64_t*), int64_t n, int64_t cap, int precision) {
  Real result = convert(&n);
  // Exactness needs a long double with at least 64 significand bits; with fewer, the comparisons
  // below would work on rounded values.
  long double value = result, exact = static_cast<long double>(n);  // both exact
  ASSERT_FALSE(value > static_cast<long double>(cap)) << n;
  // The one exception to never going below n: the next value up would be 2^63, which no longer
  // converts back to int64_t. So INT64_MAX must give exactly the cap.
  if (n > cap) {
    // No value of the precision lies between the cap and 2^63.
    ASSERT_EQ(value, static_cast<long double>(cap)) << n;
    return;
  }
  ASSERT_FALSE(value < exact) << "n " << n << " gives " << value;
  // Integers smaller than 2^precision in magnitude are all representable, so they must come back
  // unchanged and not be raised needlessly.
  if (std::fabs(exact) < std::ldexp(1.0L, precision)) {
    ASSERT_EQ(value, exact) << n;
  } else {
    // The allowance is 4 to 8 units in the last place, depending on n. For n = 2^24 + 1 in single
    // precision it is about 8, where floats are 2 apart and the exact ceiling is 2^24 + 2.
    ASSERT_FALSE(value - exact > std::fabs(exact) * std::ldexp(1.0L, 3 - precision))
        << "n " << n << " gives " << value;
  }
  ASSERT_EQ(value, std::trunc(value)) << n;
}

// Valid for exponents 0 to 62; 2^63 does not fit in int64_t.
int64_t power(int exponent) { return int64_t{1} << exponent; }

// One list serves both precisions. Entries beside 2^24 and 2^53 are where whole numbers stop being
// consecutive in float and double. The negative -2^24 - 3 checks that up means toward zero there:
// its single ceiling is -2^24 - 2. Entries around the double cap all lie above the single cap, so
// in single precision they must all give that cap.
const int64_t boundary_values[] = {
    0, 1, 7, -1, -power(24) - 3, INT64_MIN, INT64_MIN + 1, power(24) - 1, power(24), power(24) + 1,
    power(24) + 3, power(25) + 3, power(53) - 1, power(53), power(53) + 1, power(53) + 3,
    power(62) - 1, power(62), power(62) + 1, power(62) + power(38) + 1,
    // Below, at and above the single cap 2^63 - 2^39.
    power(62) + (power(62) - power(40)) + 1,  // converts to 2^63 - 2^40, steps past 2^63
    float_cap - power(38), float_cap - power(38) + 1, float_cap - 1, float_cap, float_cap + 1,
    int64_max - power(38), int64_max - power(38) + 1,  // around the tie between the cap and 2^63
    // Below, at and above the double cap 2^63 - 2^10.
    double_cap - 1023,  // converts to 2^63 - 2^11, steps past 2^63
    double_cap - 512, double_cap - 511, double_cap - 1, double_cap, double_cap + 1, int64_max - 511,
    int64_max - 512, int64_max - 1, int64_max};

TEST(NumericCeiling, SingleIsNeverBelowTheInteger) {
  // Ties the computed cap to the literal used in the expectations below, so a slip in either shows
  // up here.
  EXPECT_EQ(float_cap, static_cast<int64_t>(9.223371487098962e18f));
  for (int64_t n : boundary_values)
    ASSERT_NO_FATAL_FAILURE(check_ceiling(zeb_serv_int2f_ceil, n, float_cap, 24));
  int64_t above_cap = float_cap + 1;
  EXPECT_EQ(zeb_serv_int2f_ceil(&above_cap), 9.223371487098962e18f);
  int64_t top = int64_max;
  EXPECT_EQ(zeb_serv_int2f_ceil(&top), 9.223371487098962e18f);

  std::mt19937_64 random(2024);
  for (int trial = 0; trial < 200000; ++trial) {
    int exponent = 24 + static_cast<int>(random() % 39);  // 2^24 ... 2^62
    // The mask works because power(exponent) is a power of two: n falls in [2^exponent,
    // 2^(exponent + 1)), which for exponent 62 ends at INT64_MAX.
    int64_t n = power(exponent) + static_cast<int64_t>(random() & (power(exponent) - 1));
    ASSERT_NO_FATAL_FAILURE(check_ceiling(zeb_serv_int2f_ceil, n, float_cap, 24));
    // Covers 32 below to 31 above the power, where the spacing of floats doubles and a step up
    // sized for the wrong side would show.
    int64_t near_power = power(exponent) + static_cast<int64_t>(random() % 64) - 32;
    ASSERT_NO_FATAL_FAILURE(check_ceiling(zeb_serv_int2f_ceil, near_power, float_cap, 24));
  }
}

TEST(NumericCeiling, DoubleIsNeverBelowTheInteger) {
  EXPECT_EQ(double_cap, static_cast<int64_t>(9.223372036854775e18));
  for (int64_t n : boundary_values)
    ASSERT_NO_FATAL_FAILURE(check_ceiling(zeb_serv_int2d_ceil, n, double_cap, 53));
  int64_t top = int64_max;
  EXPECT_EQ(zeb_serv_int2d_ceil(&top), 9.223372036854775e18);

  std::mt19937_64 random(2025);
  for (int trial = 0; trial < 200000; ++trial) {
    int exponent = 24 + static_cast<int>(random() % 39);
    int64_t n = power(exponent) + static_cast<int64_t>(random() & (power(exponent) - 1));
    ASSERT_NO_FATAL_FAILURE(check_ceiling(zeb_serv_int2d_ceil, n, double_cap, 53));
    // The window is wider than in the single test because doubles near 2^62 are 512 apart below it
    // and 1024 above, so 32 either way would not reach a neighbour.
    int64_t near_power = power(exponent) + static_cast<int64_t>(random() % 4096) - 2048;
    ASSERT_NO_FATAL_FAILURE(check_ceiling(zeb_serv_int2d_ceil, near_power, double_cap, 53));
  }
}

// ---- work partitions ----------------------------------------------------

using wide = __int128;

// The elements in rows [begin, end) of an n×n triangle.
wide triangle_elements(int64_t n, int64_t begin, int64_t end, bool upper) {
  // The first r rows of a lower triangle hold r(r + 1) / 2 elements. The product needs 128 bits:
  // for the 3037000500 rows used below it already exceeds INT64_MAX.
  auto lower_prefix = [](int64_t rows) { return static_cast<wide>(rows) * (rows + 1) / 2; };
  // Row i of an upper triangle holds n - i elements, so it is a lower triangle read from the end.
  // For n = 4, row 0 gives 10 - 6 = 4 elements, against 1 in the lower case.
  return upper ? lower_prefix(n - begin) - lower_prefix(n - end)
               : lower_prefix(end) - lower_prefix(begin);
}

enum class Split { even, blocks, triangle };

struct PartitionCase {
  int64_t n;
  int64_t nthreads;
  int64_t block;  // Split::blocks
  char uplo;      // Split::triangle
};

// Gives the three partition functions one shape for check_partition: the first item is returned,
// and the number of items is written through count.
int64_t share_of(Split split, const PartitionCase& c, int64_t thread, int64_t* count) {
  switch (split) {
    case Split::even:
      return zeb_serv_divbythreads(&thread, &c.nthreads, &c.n, count);
    case Split::blocks:
      return zeb_serv_divbythreadsnb(&thread, &c.nthreads, &c.n, &c.block, count);
    case Split::triangle:
      return zeb_serv_divbythreadstr(&thread, &c.nthreads, &c.n, &c.uplo, count);
  }
  return 0;
}

// Every item exactly once, in thread order, nothing to threads outside the
// split, and each split's own balance rule.
void check_partition(Split split, const PartitionCase& c) {
  SCOPED_TRACE(testing::Message() << "n " << c.n << ", nthreads " << c.nthreads << ", block "
                                  << c.block << ", uplo " << c.uplo);
  // These four lines restate how odd arguments are to be read: a negative n as no items, fewer
  // than one thread as one, a block below 1 as 1, and any uplo but U or u as lower.
  int64_t items = c.n > 0 ? c.n : 0;
  int64_t threads = c.nthreads > 1 ? c.nthreads : 1;
  bool upper = c.uplo == 'U' || c.uplo == 'u';
  int64_t block = c.block > 1 ? c.block : 1;
  int64_t next = 0, smallest = INT64_MAX, largest = 0;
  for (int64_t thread = 0; thread < threads; ++thread) {
    // Starting at -1 makes a call that never writes count fail the next check.
    int64_t count = -1;
    int64_t first = share_of(split, c, thread, &count);
    ASSERT_GE(count, 0);
    // Each share must start where the previous one ended, which excludes gaps and overlaps; the
    // total checked after the loop completes the proof. Threads with an empty share must report
    // this position too.
    ASSERT_EQ(first, next) << "thread " << thread;
    next += count;
    int64_t measure = count;
    if (split == Split::blocks) {
      // Only the last thread may hold a broken block. With 65 items, 4 threads and blocks of 16,
      // it gets 17 items; balance is then judged in whole blocks, one for each thread.
      int64_t partial = thread == threads - 1 ? items % block : 0;
      ASSERT_EQ(count % block, partial) << "thread " << thread;
      measure = count / block;
    }
    if (split == Split::triangle) {
      wide elements = triangle_elements(items, first, first + count, upper);
      wide ideal = triangle_elements(items, 0, items, upper) / threads;
      wide difference = elements > ideal ? elements - ideal : ideal - elements;
      // Shares are cut between rows, and a row can hold up to n elements, so an exact split is
      // often impossible. The bound of about one longest row also holds with more threads than
      // rows, where some shares are empty.
      ASSERT_TRUE(difference <= items + 1) << "thread " << thread << " rows " << count;
    }
    smallest = std::min(smallest, measure);
    largest = std::max(largest, measure);
  }
  EXPECT_EQ(next, items);
  // Row counts in a triangle differ on purpose, so this balance rule applies only to the other two
  // splits.
  if (split != Split::triangle) {
    EXPECT_LE(largest - smallest, 1);
  }
  for (int64_t outside : {threads, threads + 5, int64_t{-1}}) {
    int64_t count = -1;
    share_of(split, c, outside, &count);
    EXPECT_EQ(count, 0) << "thread " << outside;
  }
}

TEST(NumericPartition, EvenSplitCoversEveryItemOnce) {
  // The INT64_MAX case catches arithmetic that multiplies n by the thread number, which would
  // overflow for thread 2.
  const PartitionCase cases[] = {{0, 1, 0, 0},   {0, 3, 0, 0},        {1, 1, 0, 0}, {1, 4, 0, 0},
                                 {3, 4, 0, 0},   {4, 4, 0, 0},        {5, 4, 0, 0}, {10, 3, 0, 0},
                                 {100, 7, 0, 0}, {1000003, 16, 0, 0}, {7, 0, 0, 0}, {7, -2, 0, 0},
                                 {-5, 3, 0, 0},  {int64_max, 3, 0, 0}};
  for (const PartitionCase& c : cases) ASSERT_NO_FATAL_FAILURE(check_partition(Split::even, c));
  // The first n mod nthreads threads take the extra items.
  int64_t thread = 1, nthreads = 4, n = 10, count = 0;
  // 10 items over 4 threads split as 3, 3, 2, 2, so thread 1 starts at item 3.
  EXPECT_EQ(zeb_serv_divbythreads(&thread, &nthreads, &n, &count), 3);
  EXPECT_EQ(count, 3);
}

TEST(NumericPartition, BlockSplitCoversEveryItemOnceInWholeBlocks) {
  // With 7 items in blocks of 16 there is no whole block, so the last thread must take all 7.
  const PartitionCase cases[] = {{10, 3, 4, 0},  {100, 4, 8, 0}, {7, 2, 16, 0},
                                 {64, 4, 16, 0}, {65, 4, 16, 0}, {3, 5, 1, 0},
                                 {9, 2, 0, 0},   {9, 2, -3, 0},  {1000, 3, 7, 0},
                                 {20, 1, 6, 0},  {0, 4, 8, 0},   {1 << 20, 6, 96, 0}};
  for (const PartitionCase& c : cases) ASSERT_NO_FATAL_FAILURE(check_partition(Split::blocks, c));
  // The partial block goes to the last thread, even one without whole blocks.
  int64_t last = 3, nthreads = 4, n = 5, block = 4, count = 0;
  EXPECT_EQ(zeb_serv_divbythreadsnb(&last, &nthreads, &n, &block, &count), 4);
  EXPECT_EQ(count, 1);
}

TEST(NumericPartition, TriangleSplitBalancesElements) {
  const PartitionCase cases[] = {
      {0, 3, 0, 'L'},   {1, 4, 0, 'L'},       {10, 3, 0, 'L'},         {10, 3, 0, 'U'},
      {100, 2, 0, 'L'}, {100, 2, 0, 'u'},     {1000, 7, 0, 'U'},       {1000, 7, 0, 'l'},
      {5, 8, 0, 'U'},   {100000, 16, 0, 'L'}, {3037000500, 5, 0, 'U'}, {3037000500, 5, 0, 'L'},
      {7, 1, 0, 'U'},
  };
  for (const PartitionCase& c : cases) ASSERT_NO_FATAL_FAILURE(check_partition(Split::triangle, c));
  // Long rows come first in an upper triangle, last in a lower one.
  int64_t thread = 0, nthreads = 2, n = 100, count = 0;
  char upper = 'U', lower = 'L', other = 'x';
  zeb_serv_divbythreadstr(&thread, &nthreads, &n, &upper, &count);
  // Half of the elements lie in the first 100(1 - 1/√2), about 29.3, rows of the upper triangle
  // and the first 100/√2, about 70.7, of the lower one. The cuts mirror each other: 29 + 71 = 100.
  EXPECT_EQ(count, 29);
  zeb_serv_divbythreadstr(&thread, &nthreads, &n, &lower, &count);
  EXPECT_EQ(count, 71);
  // A letter that is neither U nor L is treated as lower.
  zeb_serv_divbythreadstr(&thread, &nthreads, &n, &other, &count);
  EXPECT_EQ(count, 71);
}

}  // namespace
