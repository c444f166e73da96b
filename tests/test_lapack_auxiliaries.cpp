// The LAPACK auxiliaries and the tuning oracle.
//
// The scalar routines (machine constants, rotations, 2-by-2 singular values,
// slapy2) are compared with Debian's reference LAPACK, loaded with dlopen,
// over a table of values that includes zeros, subnormals, values near
// overflow, infinities and NaN. slascl is compared with the reference and
// with the exact double-precision product over extreme ratios, and its
// argument checks go through the recording error handler. slange runs in
// every family's kernel directly against a double-precision norm, and the
// families must agree bit for bit. slasrt sorts against std::sort; ilaenv
// answers a table of queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lapack/lapack.h"
#include "lapack/norm_kernels.h"
#include "service/zeb_service.h"
#include "tests/family_support.h"
#include "tests/gemm_test_support.h"
#include "tests/lapack_test_support.h"

namespace {

using zeb::gemm_test::recorded_reports;
using zeb::gemm_test::same_bits;
using zeb::lapack_test::reference_routine;

// Both are shared by the value tables and the direct checks below. A comparison with nan_value
// using == fails even against itself, so the tests use std::isnan or compare bits where a NaN is
// expected.
constexpr float infinity = std::numeric_limits<float>::infinity();
const float nan_value = std::numeric_limits<float>::quiet_NaN();
// The largest relative error of one rounding to single precision is 2^-24, half the gap between 1
// and the next float. The tolerances below are small multiples of it.
constexpr double unit_roundoff = 0x1p-24;
// Subnormal floats all lie 2^-149 apart, so no two different floats are closer than this. It is
// the floor for the spacing in ulps_apart.
constexpr double smallest_subnormal = 0x1p-149;

// The distance between two floats in units in the last place, counting the
// subnormal spacing below the normal range; 0 for two NaNs, and a huge value
// for a NaN against a number.
double ulps_apart(float actual, float expected) {
  // NaN has to be settled first, because each later comparison with a NaN is false and the
  // function would then return NaN instead of a distance.
  if (std::isnan(actual) || std::isnan(expected))
    return std::isnan(actual) && std::isnan(expected) ? 0.0 : 1e30;
  // Equality covers equal infinities, whose difference would be NaN. It also makes +0 and -0 zero
  // units apart, so the sign of a zero needs a separate check where it matters.
  if (actual == expected) return 0.0;
  // Equal infinities have already returned, so an infinity here faces a finite value or the
  // opposite infinity.
  if (std::isinf(actual) || std::isinf(expected)) return 1e30;
  // The spacing is |expected| * 2^-23, exact at a power of two and up to twice the true gap just
  // below the next one: neighbours near 1 read as 1 apart, neighbours just below 2 as about 0.5.
  // For an expected 0 the floor of 2^-149 avoids a division by zero, so 1e-45 against 0 reads as
  // 1.
  const double spacing =
      std::max(smallest_subnormal, static_cast<double>(std::fabs(expected)) * 2 * unit_roundoff);
  // The subtraction is done in double, so two floats near opposite ends of the range do not
  // overflow and close ones lose nothing to rounding.
  return std::fabs(static_cast<double>(actual) - expected) / spacing;
}

// The values that the scalar routines meet: signed zeros, ordinary values,
// subnormals, the ends of the normal range, infinities and NaN.
const float special_values[] = {0.0f,    -0.0f,   1.0f,    -2.0f,    3.5f,      0.7f,     1e-3f,
                                12345.f, 1e-20f,  -1e20f,  1e-38f,   1e-40f,    1e-45f,   3e38f,
                                -3e38f,  FLT_MAX, FLT_MIN, infinity, -infinity, nan_value};

// ---------------------------------------------------------------------------
// Machine constants and NaN tests
// ---------------------------------------------------------------------------

using slamch_routine = float (*)(const char*, int64_t);

// Sweeps the alphabet in both cases and asks for identical bits. The trailing 1 in each call is
// the character length that Fortran passes behind the visible arguments.
TEST(LapackMachineConstants, EveryLetterInBothCases) {
  auto reference = reference_routine<slamch_routine>("slamch_");
  ZEB_REQUIRE_REFERENCE(reference);
  // The letters of this library's own table that the reference leaves at 0.
  struct own_constant {
    char letter;
    float value;
  };
  const own_constant own[] = {
      {'A', 0x1p-42f}, {'F', 0x1p-51f}, {'I', 0x1p42f}, {'T', 8.0f}, {'X', 0x1p51f}};
  for (char upper = 'A'; upper <= 'Z'; ++upper)
    for (char letter : {upper, static_cast<char>(upper - 'A' + 'a')}) {
      const char text[2] = {letter, '\0'};
      float expected = reference(text, 1);
      // The library's own letters override the reference's answer. The match is on the upper-case
      // letter, so 'a' and 'A' both expect 2^-42.
      for (const own_constant& constant : own)
        if (constant.letter == upper) expected = constant.value;
      EXPECT_TRUE(same_bits(zeb_lapack_slamch(text, 1), expected)) << "slamch('" << letter << "')";
    }
  EXPECT_EQ(zeb_lapack_slamch("e", 1), 0x1p-24f);
  // A whole word is answered by its first letter: "Epsilon" gives the same 2^-24 as "e".
  EXPECT_EQ(zeb_lapack_slamch("Epsilon", 7), 0x1p-24f);
  EXPECT_EQ(zeb_lapack_slamch("O", 1), FLT_MAX);
  // Besides letters without a constant, this tries '@' and '[', the characters directly before 'A'
  // and after 'Z' in ASCII, where a table lookup with a wrong bound would read past its end.
  for (const char* other : {"Z", "z", "[", "@", "1", " ", "y"})
    EXPECT_EQ(zeb_lapack_slamch(other, 1), 0.0f) << "slamch('" << other << "')";
}

// The two-argument routine is held to plain inequality, so it returns 1 for 1 against -2 as well
// as for a NaN. It acts as a NaN test when both pointers name the same value, and +0 against -0
// gives 0.
TEST(LapackNanTests, OnlyNanDiffersFromItself) {
  for (float x : special_values) {
    EXPECT_EQ(zeb_lapack_sisnan(&x), std::isnan(x) ? 1 : 0) << x;
    for (float y : special_values)
      EXPECT_EQ(zeb_lapack_slaisnan(&x, &y), x != y ? 1 : 0) << x << " " << y;
  }
}

// ---------------------------------------------------------------------------
// slapy2, slartg, slargv, slas2, slasv2 against the reference
// ---------------------------------------------------------------------------

using slapy2_routine = float (*)(const float*, const float*);
using slartg_routine = void (*)(const float*, const float*, float*, float*, float*);
using slas2_routine = void (*)(const float*, const float*, const float*, float*, float*);
using slasv2_routine = void (*)(const float*, const float*, const float*, float*, float*, float*,
                                float*, float*, float*);
using slargv_routine = void (*)(const int64_t*, float*, const int64_t*, float*, const int64_t*,
                                float*, const int64_t*);

// Every output within a few units in the last place of the reference's, a
// NaN where the reference has one.
constexpr double scalar_ulps = 2.0;

TEST(LapackScalarRoutines, Slapy2MatchesReference) {
  auto reference = reference_routine<slapy2_routine>("slapy2_");
  ZEB_REQUIRE_REFERENCE(reference);
  for (float x : special_values)
    for (float y : special_values)
      EXPECT_LE(ulps_apart(zeb_lapack_slapy2(&x, &y), reference(&x, &y)), scalar_ulps)
          << "slapy2(" << x << ", " << y << ")";
  // Exact cases complement the tolerance above: 3 and 4 must give 5 with no rounding error, and a
  // zero side must return the other side's magnitude, 7 for -7.
  const float three = 3, four = 4, zero = 0, minus_seven = -7;
  EXPECT_EQ(zeb_lapack_slapy2(&three, &four), 5.0f);
  EXPECT_EQ(zeb_lapack_slapy2(&zero, &minus_seven), 7.0f);
  // A NaN comes back as it is, y's when both are NaN.
  const float nan_x = -std::nanf("1"), nan_y = std::nanf("2");
  // Bits are compared because == is false for NaN. The two NaNs differ in sign, and usually in
  // payload, so the bits also show which argument was returned.
  EXPECT_EQ(zeb::gemm_test::bits_of(zeb_lapack_slapy2(&nan_x, &three)),
            zeb::gemm_test::bits_of(nan_x));
  EXPECT_EQ(zeb::gemm_test::bits_of(zeb_lapack_slapy2(&nan_x, &nan_y)),
            zeb::gemm_test::bits_of(nan_y));
}

// Checks c, s and r in two ways: against the reference for each pair of special values, and
// against the equations that define a rotation where these can be evaluated. The second check does
// not depend on the reference.
TEST(LapackScalarRoutines, SlartgMatchesReferenceAndRotates) {
  auto reference = reference_routine<slartg_routine>("slartg_");
  ZEB_REQUIRE_REFERENCE(reference);
  for (float f : special_values)
    for (float g : special_values) {
      float c, s, r, c_ref, s_ref, r_ref;
      zeb_lapack_slartg(&f, &g, &c, &s, &r);
      reference(&f, &g, &c_ref, &s_ref, &r_ref);
      EXPECT_LE(ulps_apart(c, c_ref), scalar_ulps) << "c of slartg(" << f << ", " << g << ")";
      EXPECT_LE(ulps_apart(s, s_ref), scalar_ulps) << "s of slartg(" << f << ", " << g << ")";
      EXPECT_LE(ulps_apart(r, r_ref), scalar_ulps) << "r of slartg(" << f << ", " << g << ")";
      // With a NaN input r must be NaN, whatever the reference gives, and the rotation equations
      // are skipped because they have no meaning there.
      if (std::isnan(f) || std::isnan(g)) {
        EXPECT_TRUE(std::isnan(r)) << "slartg(" << f << ", " << g << ")";
        continue;
      }
      // The equations need finite terms. Finite inputs are not enough: f = g = FLT_MAX has r =
      // FLT_MAX * sqrt(2), which overflows to infinity.
      if (!std::isfinite(f) || !std::isfinite(g) || !std::isfinite(r)) continue;
      // In double: c >= 0, c^2 + s^2 = 1, c*f + s*g = r, -s*f + c*g = 0.
      const double size = std::max(std::fabs(f), std::fabs(g));
      // Products of two floats are exact in double, so nearly all of the error measured comes from
      // the routine's own rounding. The extra 1e-44 below is about seven subnormal steps: for tiny
      // f and g the error no longer shrinks with their size, and a purely relative bound would be
      // too tight.
      const double tolerance = 4 * unit_roundoff;
      EXPECT_GE(c, 0.0f);
      EXPECT_LE(std::fabs(double(c) * c + double(s) * s - 1.0), tolerance);
      EXPECT_LE(std::fabs(double(c) * f + double(s) * g - r), tolerance * size + 1e-44);
      EXPECT_LE(std::fabs(-double(s) * f + double(c) * g), tolerance * size + 1e-44);
    }
  const float zero = 0, minus_two = -2;
  float c, s, r;
  // With f = 0 the rotation only swaps: c = 0, and s takes the sign of g so that r = s*g =
  // (-1)*(-2) = 2 is positive.
  zeb_lapack_slartg(&zero, &minus_two, &c, &s, &r);
  EXPECT_EQ(c, 0.0f);
  EXPECT_EQ(s, -1.0f);
  EXPECT_EQ(r, 2.0f);
}

// Runs the vector form on 17 * 17 = 289 pairs in one call. Different strides for x, y and c would
// expose an index that advances by the wrong increment.
TEST(LapackScalarRoutines, SlargvMatchesReference) {
  auto reference = reference_routine<slargv_routine>("slargv_");
  ZEB_REQUIRE_REFERENCE(reference);
  // Every pair of finite special values, with strides 2, 3 and 1.
  std::vector<float> f_values, g_values;
  for (float f : special_values)
    for (float g : special_values)
      if (std::isfinite(f) && std::isfinite(g)) {
        f_values.push_back(f);
        g_values.push_back(g);
      }
  const int64_t n = static_cast<int64_t>(f_values.size()), incx = 2, incy = 3, incc = 1;
  std::vector<float> x(2 * n), y(3 * n), c(n), x_ref, y_ref, c_ref(n);
  for (int64_t i = 0; i < n; ++i) {
    x[2 * i] = f_values[i];
    y[3 * i] = g_values[i];
  }
  // The routine works in place, leaving r in x and s in y, so the reference needs its own copies,
  // taken before the first call.
  x_ref = x;
  y_ref = y;
  zeb_lapack_slargv(&n, x.data(), &incx, y.data(), &incy, c.data(), &incc);
  reference(&n, x_ref.data(), &incx, y_ref.data(), &incy, c_ref.data(), &incc);
  for (int64_t i = 0; i < n; ++i) {
    EXPECT_LE(ulps_apart(x[2 * i], x_ref[2 * i]), scalar_ulps) << "r of pair " << i;
    EXPECT_LE(ulps_apart(y[3 * i], y_ref[3 * i]), scalar_ulps) << "s of pair " << i;
    EXPECT_LE(ulps_apart(c[i], c_ref[i]), scalar_ulps) << "c of pair " << i;
  }
}

// The singular values of [f g; 0 h] in double, from the eigenvalues of its
// Gram matrix: only for moderate entries, where this is accurate enough.
void double_singular_values(double f, double g, double h, double* smaller, double* larger) {
  // With singular values p >= q, t = p^2 + q^2 and d = p*q, so the root below is p^2 - q^2 and p^2
  // = (t + root)/2. Dividing d by p gives q without subtracting nearly equal numbers. For f = 3, g
  // = 0, h = 4: t = 25, d = 12, root = sqrt(1 * 49) = 7, p = 4 and q = 3.
  const double t = f * f + g * g + h * h, d = std::fabs(f * h);
  // In exact arithmetic t - 2d is (|f| - |h|)^2 + g^2 and cannot be negative, but rounding can
  // push it just below zero when |f| = |h| and g is tiny. The clamp keeps the square root from
  // returning NaN.
  const double root = std::sqrt(std::max(0.0, (t - 2 * d) * (t + 2 * d)));
  *larger = std::sqrt((t + root) / 2);
  *smaller = *larger == 0 ? 0 : d / *larger;
}

// Goes through 20^3 = 8000 triples. The cases narrow step by step: a NaN is checked alone,
// infinities only against the reference, and finite triples of moderate size also against the
// double-precision formula.
TEST(LapackScalarRoutines, Slas2MatchesReferenceAndDouble) {
  auto reference = reference_routine<slas2_routine>("slas2_");
  ZEB_REQUIRE_REFERENCE(reference);
  for (float f : special_values)
    for (float g : special_values)
      for (float h : special_values) {
        float smaller, larger, smaller_ref, larger_ref;
        zeb_lapack_slas2(&f, &g, &h, &smaller, &larger);
        if (std::isnan(f) || std::isnan(g) || std::isnan(h)) {
          // A NaN entry makes the larger value NaN; the reference may drop
          // a NaN that its comparisons pass over.
          EXPECT_TRUE(std::isnan(larger)) << "slas2(" << f << ", " << g << ", " << h << ")";
          continue;
        }
        reference(&f, &g, &h, &smaller_ref, &larger_ref);
        EXPECT_LE(ulps_apart(smaller, smaller_ref), scalar_ulps)
            << "ssmin of slas2(" << f << ", " << g << ", " << h << ")";
        EXPECT_LE(ulps_apart(larger, larger_ref), scalar_ulps)
            << "ssmax of slas2(" << f << ", " << g << ", " << h << ")";
        if (!std::isfinite(f) || !std::isfinite(g) || !std::isfinite(h)) continue;
        const double size = std::max({std::fabs(f), std::fabs(g), std::fabs(h)});
        // The tolerances that follow are purely relative. A triple around 1e-40 could not meet
        // them, since one subnormal step is already larger than 4 * 2^-24 * 1e-40.
        if (size > 1e15 || size < 1e-15) continue;
        double smaller_double, larger_double;
        double_singular_values(f, g, h, &smaller_double, &larger_double);
        EXPECT_LE(std::fabs(larger - larger_double), 4 * unit_roundoff * larger_double);
        // The error of the smaller value is measured on the scale of the larger one. When the
        // smaller value is tiny this says little about its own digits; those are covered by the
        // comparison with the reference above.
        EXPECT_LE(std::fabs(smaller - smaller_double), 8 * unit_roundoff * larger_double);
      }
}

// Checks the six outputs against the reference, NaN inputs included, and then multiplies the
// factors back together. The reassembly would catch a sign error that still leaves the singular
// values right.
TEST(LapackScalarRoutines, Slasv2MatchesReferenceAndDecomposes) {
  auto reference = reference_routine<slasv2_routine>("slasv2_");
  ZEB_REQUIRE_REFERENCE(reference);
  for (float f : special_values)
    for (float g : special_values)
      for (float h : special_values) {
        float out[6], expected[6];
        // Outputs are stored in argument order, so index 0 is ssmin and index 5 is csl. The names
        // array and the unpacking below depend on this order.
        zeb_lapack_slasv2(&f, &g, &h, out, out + 1, out + 2, out + 3, out + 4, out + 5);
        reference(&f, &g, &h, expected, expected + 1, expected + 2, expected + 3, expected + 4,
                  expected + 5);
        const char* names[] = {"ssmin", "ssmax", "snr", "csr", "snl", "csl"};
        for (int k = 0; k < 6; ++k)
          EXPECT_LE(ulps_apart(out[k], expected[k]), scalar_ulps)
              << names[k] << " of slasv2(" << f << ", " << g << ", " << h << ")";
        if (!std::isfinite(f) || !std::isfinite(g) || !std::isfinite(h)) continue;
        const double size = std::max({std::fabs(f), std::fabs(g), std::fabs(h)});
        if (size > 1e15 || size < 1e-15) continue;
        // [csl snl; -snl csl] [f g; 0 h] [csr -snr; snr csr] = diag(ssmax, ssmin).
        const double csl = out[5], snl = out[4], csr = out[3], snr = out[2];
        // The l values are the left rotation times [f g; 0 h], and the d values are that result
        // times the right rotation. The zero in the matrix is why l00 and l10 have a single term.
        const double l00 = csl * f, l01 = csl * g + snl * h, l10 = -snl * f,
                     l11 = -snl * g + csl * h;
        const double d00 = l00 * csr + l01 * snr, d01 = -l00 * snr + l01 * csr;
        const double d10 = l10 * csr + l11 * snr, d11 = -l10 * snr + l11 * csr;
        const double tolerance = 8 * unit_roundoff * size;
        // No absolute value is taken on either side: slasv2 may return negative singular values,
        // and the signs have to agree with those of the rotations.
        EXPECT_LE(std::fabs(d00 - out[1]), tolerance);
        EXPECT_LE(std::fabs(d11 - out[0]), tolerance);
        EXPECT_LE(std::fabs(d01), tolerance);
        EXPECT_LE(std::fabs(d10), tolerance);
      }
}

// ---------------------------------------------------------------------------
// slascl
// ---------------------------------------------------------------------------

using slascl_routine = void (*)(const char*, const int64_t*, const int64_t*, const float*,
                                const float*, const int64_t*, const int64_t*, float*,
                                const int64_t*, int64_t*, int64_t);

// Entries of every magnitude, so that some products overflow or underflow.
const float scaled_entries[] = {1.0f,   -1e-30f, 1e30f,  0.3f,     -7e-20f, 3e38f,
                                1e-38f, 1e-42f,  -12.5f, 6.02e23f, 0.0f,    1.17e-10f};

void scale_general(float cfrom, float cto, std::vector<float>& a) {
  // The vector is passed as a matrix of one column with lda equal to its length, so each element
  // is scaled and there is no padding.
  const int64_t m = static_cast<int64_t>(a.size()), n = 1, zero = 0;
  // Starting from -99 makes the check on info meaningful: a routine that never wrote it would
  // fail.
  int64_t info = -99;
  zeb_lapack_slascl("G", &zero, &zero, &cfrom, &cto, &m, &n, a.data(), &m, &info, 1);
  EXPECT_EQ(info, 0);
}

// a*cto/cfrom rounded once to single precision.
float exact_scaled(float a, float cfrom, float cto) {
  // Two 24-bit significands give a product of at most 48 bits, which fits the 53 of a double, so
  // only the division and the final conversion round. The product stays below about 1.2e77, far
  // from overflow in double.
  return static_cast<float>(static_cast<double>(a) * cto / cfrom);
}

TEST(LapackSlascl, ExtremeRatiosMatchReferenceAndNeverOverflow) {
  auto reference = reference_routine<slascl_routine>("slascl_");
  ZEB_REQUIRE_REFERENCE(reference);
  std::vector<float> factors;
  // Twenty powers of ten, each also in a negative version with another significand, plus six extra
  // values make 46 factors. That is 2116 ratios, from far below the float range to far above it,
  // each applied to 12 entries.
  for (int exponent = -38; exponent <= 38; exponent += 4) {
    factors.push_back(std::pow(10.0f, static_cast<float>(exponent)));
    factors.push_back(-0.75f * std::pow(10.0f, static_cast<float>(exponent)));
  }
  for (float extra : {FLT_MAX, FLT_MIN, 1e-40f, 1e-44f, 2.9e-39f, 1.0f}) factors.push_back(extra);
  const std::vector<float> entries(std::begin(scaled_entries), std::end(scaled_entries));
  const int64_t m = static_cast<int64_t>(entries.size()), n = 1, zero = 0;
  for (float cfrom : factors)
    for (float cto : factors) {
      // Both routines scale in place, so each starts from its own copy and the truth is computed
      // from the untouched entries.
      std::vector<float> ours = entries, theirs = entries;
      scale_general(cfrom, cto, ours);
      int64_t info = 0;
      reference("G", &zero, &zero, &cfrom, &cto, &m, &n, theirs.data(), &m, &info, 1);
      for (int64_t i = 0; i < m; ++i) {
        const float truth = exact_scaled(entries[i], cfrom, cto);
        const std::string where = "entry " + std::to_string(entries[i]) + " scaled by " +
                                  std::to_string(cto) + "/" + std::to_string(cfrom);
        // Right to a rounding or two, even in the subnormal range ...
        EXPECT_LE(ulps_apart(ours[i], truth), 2.0) << where << ": " << ours[i] << " vs " << truth;
        // ... never an overflow that the result does not have ...
        if (std::isfinite(truth)) {
          EXPECT_TRUE(std::isfinite(ours[i])) << where;
        }
        // ... and a few units from the reference where the reference is
        // right itself.
        if (ulps_apart(theirs[i], truth) <= 2.0) {
          EXPECT_LE(ulps_apart(ours[i], theirs[i]), 4.0) << where;
        }
      }
    }
}

// The plain two-pass policy without safe steps, as a contrast: it loses
// the cases that the safe steps keep.
float plain_policy(float a, float cfrom, float cto) {
  // These are 2^-126, the smallest normal float, and its reciprocal 2^126. Multiplying cfrom by
  // them gives the limits beyond which cto/cfrom is subnormal or close to overflow.
  const float smlnum = 0x1p-126f, bignum = 1.0f / smlnum;
  // An infinite cfrom is handled before the range test, because cfrom * smlnum would be infinite
  // too and send the call to the two-pass branch. The quotient gives 0, or NaN for an infinite
  // cto.
  if (std::isinf(cfrom)) return a * (cto / cfrom);
  if (cto == 0 || std::isinf(cto)) return a * cto;
  // The first line detects a quotient below 2^-126, the second one above 2^126; the magnitude of
  // cfrom is tested first so that the limit itself cannot overflow. For cfrom = 1e-40 and cto = 1
  // the limit is about 0.0085, so two passes are taken, and 1/cfrom = 1e40 becomes infinity.
  if ((std::fabs(cfrom) > 1 && std::fabs(cto) < std::fabs(cfrom * smlnum)) ||
      (std::fabs(cfrom) < 1 && std::fabs(cto) > std::fabs(cfrom * bignum)))
    return (a * cto) * (1.0f / cfrom);
  // The quotient can still be subnormal here when |cfrom| < 1, since the low limit is tested only
  // for |cfrom| > 1. With cto = 1e-40 and cfrom = 0.75 it is about 1.33e-40, which holds roughly
  // 17 significant bits instead of 24.
  return a * (cto / cfrom);
}

TEST(LapackSlascl, SafeStepsKeepWhatThePlainPassesLose) {
  struct safe_case {
    float cfrom, cto, entry;
  };
  const safe_case cases[] = {
      // A subnormal cfrom: 1/cfrom overflows.
      {1e-40f, 1.0f, 1e-10f},
      {1e-40f, 1.0f, 1.5e-39f},
      {-3e-42f, 2.0f, 1e-30f},
      {1e-45f, 1e-3f, 1e-20f},
      // A subnormal quotient cto/cfrom: only a few of its bits survive.
      {0.75f, 1e-40f, 1e30f},
      {0.9f, 3.3e-41f, -7.77e20f},
      {0.75f, 1e-44f, 1e30f},
      {0.3f, 1e-44f, 3e38f},
  };
  for (const safe_case& c : cases) {
    std::vector<float> a = {c.entry};
    scale_general(c.cfrom, c.cto, a);
    const float truth = exact_scaled(c.entry, c.cfrom, c.cto);
    // The true results are ordinary numbers, for example 1e-10 * 1 / 1e-40 = 1e30, so an accuracy
    // of one unit can be demanded although an intermediate factor is out of range.
    EXPECT_LE(ulps_apart(a[0], truth), 1.0) << c.entry << " * " << c.cto << " / " << c.cfrom;
    // This guards the table itself: a case that the plain policy also handled would prove nothing
    // about the safe steps. An overflow to infinity counts as 1e30 units, and a quotient short of
    // bits as more than 16.
    EXPECT_GT(ulps_apart(plain_policy(c.entry, c.cfrom, c.cto), truth), 16.0)
        << "the plain passes would have kept " << c.entry << " * " << c.cto << " / " << c.cfrom;
  }
}

TEST(LapackSlascl, TwoPassesAndSpecialFactors) {
  // 1e30/1e-30 leaves the range: first by cto, then by 1/cfrom.
  std::vector<float> a(std::begin(scaled_entries), std::end(scaled_entries));
  const std::vector<float> original = a;
  scale_general(1e-30f, 1e30f, a);
  // Identical bits fix both the order of the passes and the use of a rounded reciprocal instead of
  // a division. The entry 1e-42 becomes about 1e-12 and then 1e18, while the entry 1 overflows to
  // infinity in the second pass, as its true value 1e60 does.
  for (size_t i = 0; i < a.size(); ++i)
    EXPECT_TRUE(same_bits(a[i], (original[i] * 1e30f) * (1.0f / 1e-30f))) << original[i];
  // An infinite cfrom gives signed zeros, or NaN for an infinite cto; a
  // zero cto gives zeros, an infinite one infinities (and NaN for 0).
  a = {2.0f, -3.0f, 0.0f};
  scale_general(infinity, 5.0f, a);
  // -0.0f == 0.0f is true, so the sign of each zero needs std::signbit. Here 5/infinity is +0, and
  // -3 times it is -0.
  EXPECT_TRUE(a[0] == 0.0f && !std::signbit(a[0]) && std::signbit(a[1]) && a[2] == 0.0f);
  a = {2.0f};
  scale_general(-infinity, infinity, a);
  EXPECT_TRUE(std::isnan(a[0]));
  a = {2.0f, -3.0f};
  scale_general(7.0f, 0.0f, a);
  // Only the value is required to be zero: -3 * 0 is -0, which compares equal to 0.
  EXPECT_TRUE(a[0] == 0.0f && a[1] == 0.0f);
  a = {2.0f, 0.0f};
  scale_general(7.0f, -infinity, a);
  // The infinite factor goes straight to the entries: 2 * -infinity is -infinity, and 0 *
  // -infinity has no value and becomes NaN.
  EXPECT_TRUE(a[0] == -infinity && std::isnan(a[1]));
}

// Every storage type scales exactly the reference's part: a factor of 2
// is exact, so the comparison is bit for bit, padding rows included.
TEST(LapackSlascl, EveryTypeScalesItsPart) {
  auto reference = reference_routine<slascl_routine>("slascl_");
  ZEB_REQUIRE_REFERENCE(reference);
  struct shape {
    const char* type;
    int64_t kl, ku, m, n, lda;
  };
  const shape shapes[] = {
      {"G", 0, 0, 7, 5, 9}, {"L", 0, 0, 7, 5, 8}, {"u", 0, 0, 5, 7, 6}, {"H", 0, 0, 6, 6, 7},
      {"H", 0, 0, 3, 6, 3}, {"B", 2, 2, 6, 6, 4}, {"Q", 3, 3, 6, 6, 5}, {"Z", 2, 1, 7, 5, 7},
      {"z", 0, 3, 4, 6, 5}, {"L", 0, 0, 1, 1, 1}, {"G", 0, 0, 0, 4, 1},
  };
  // The ratio is exactly 2 and the entries are small integers, so no rounding takes place and the
  // two results can differ only in which elements were scaled.
  const float cfrom = 1.0f, cto = 2.0f;
  for (const shape& s : shapes) {
    // The buffer spans all lda rows of each column. For band types these rows hold diagonals, so
    // lda follows from the bandwidths and not from m: "Z" with kl = 2 and ku = 1 needs 2*2 + 1 + 1
    // = 6 rows and gets 7.
    std::vector<float> ours(static_cast<size_t>(s.lda * s.n));
    for (size_t i = 0; i < ours.size(); ++i) ours[i] = 1.0f + static_cast<float>(i);
    std::vector<float> theirs = ours;
    int64_t info = -99, info_ref = -99;
    zeb_lapack_slascl(s.type, &s.kl, &s.ku, &cfrom, &cto, &s.m, &s.n, ours.data(), &s.lda, &info,
                      1);
    reference(s.type, &s.kl, &s.ku, &cfrom, &cto, &s.m, &s.n, theirs.data(), &s.lda, &info_ref, 1);
    EXPECT_EQ(info, 0) << s.type;
    // Comparing whole buffers also covers elements outside the stored part, which both routines
    // must leave alone. The 0-by-4 shape has to come back unchanged.
    EXPECT_EQ(ours, theirs) << "type " << s.type << " " << s.m << "x" << s.n;
  }
}

using recording = zeb::gemm_test::recording_xerbla;

TEST_F(recording, LapackSlasclAndSlasrtReportBadArguments) {
  struct bad_call {
    const char* type;
    int64_t kl, ku;
    float cfrom, cto;
    int64_t m, n, lda, position;
  };
  // The last column is the position of the argument to be reported. Some limits depend on other
  // arguments: "B" needs a square matrix, so m = 3 with n = 4 blames n at 7; "Z" with kl = 3
  // exceeds m - 1 = 2 and blames 2; "Q" with kl = 1 and ku = 2 blames 3. In the last row m = -1
  // must be reported at 6 before lda is considered.
  const bad_call calls[] = {
      {"X", 0, 0, 1, 2, 3, 3, 3, 1},         {"G", 0, 0, 0, 2, 3, 3, 3, 4},
      {"G", 0, 0, nan_value, 2, 3, 3, 3, 4}, {"G", 0, 0, 1, nan_value, 3, 3, 3, 5},
      {"G", 0, 0, 1, 2, -1, 3, 3, 6},        {"G", 0, 0, 1, 2, 3, -1, 3, 7},
      {"B", 1, 1, 1, 2, 3, 4, 3, 7},         {"G", 0, 0, 1, 2, 3, 3, 2, 9},
      {"H", 0, 0, 1, 2, 0, 3, 0, 9},         {"B", -1, 1, 1, 2, 3, 3, 3, 2},
      {"Z", 3, 1, 1, 2, 3, 3, 9, 2},         {"Z", 1, -1, 1, 2, 3, 3, 9, 3},
      {"Q", 1, 2, 1, 2, 3, 3, 3, 3},         {"Z", 1, 3, 1, 2, 3, 3, 9, 3},
      {"B", 2, 2, 1, 2, 3, 3, 2, 9},         {"Q", 2, 2, 1, 2, 3, 3, 2, 9},
      {"Z", 1, 1, 1, 2, 3, 3, 3, 9},         {"Z", 0, 0, 1, 2, -1, 3, 1, 6},
  };
  for (const bad_call& call : calls) {
    std::vector<float> a(64, 5.0f);
    const std::vector<float> before = a;
    int64_t info = 0;
    // Reports add up between calls, so the record is cleared for each case. Without this the count
    // of 1 below would fail from the second case on.
    recorded_reports() = {};
    zeb_lapack_slascl(call.type, &call.kl, &call.ku, &call.cfrom, &call.cto, &call.m, &call.n,
                      a.data(), &call.lda, &info, 1);
    // The caller sees the negated position in info, while the error handler receives the positive
    // one.
    EXPECT_EQ(info, -call.position) << call.type << " expecting " << call.position;
    EXPECT_EQ(recorded_reports().calls, 1);
    EXPECT_EQ(recorded_reports().name, "SLASCL");
    EXPECT_EQ(recorded_reports().info, call.position);
    EXPECT_EQ(a, before) << "a bad call changed the matrix";
  }
  // slasrt: a bad order letter, then a negative length.
  float d[3] = {3, 1, 2};
  int64_t info = 0, three = 3, minus_one = -1;
  recorded_reports() = {};
  zeb_lapack_slasrt("X", &three, d, &info, 1);
  EXPECT_EQ(info, -1);
  EXPECT_EQ(recorded_reports().name, "SLASRT");
  EXPECT_EQ(recorded_reports().info, 1);
  zeb_lapack_slasrt("I", &minus_one, d, &info, 1);
  EXPECT_EQ(info, -2);
  EXPECT_EQ(recorded_reports().info, 2);
  // The record was not cleared between the two slasrt calls, so the count covers both.
  EXPECT_EQ(recorded_reports().calls, 2);
  EXPECT_EQ(d[0], 3.0f);
}

// ---------------------------------------------------------------------------
// slange in every family
// ---------------------------------------------------------------------------

struct norm_family {
  const char* name;
  decltype(&zeb_lapack_ps_def_xslange) kernel;
};

// GoogleTest finds this function by argument-dependent lookup when it prints a parameter. Without
// it, failure messages would show the raw bytes of the two pointers.
void PrintTo(const norm_family& family, std::ostream* out) { *out << family.name; }

const norm_family norm_families[] = {
    {"def", zeb_lapack_ps_def_xslange},
    {"mc3", zeb_lapack_ps_mc3_xslange},
    {"avx2", zeb_lapack_ps_avx2_xslange},
    {"avx512", zeb_lapack_ps_avx512_xslange},
};

// A namespace-scope initializer, so the report exists before the first test starts; each run of
// the fixture's SetUp then uses the same pointer.
zeb::family_test::coverage_report* const norm_coverage =
    zeb::family_test::add_coverage_report("slange kernels");

class LapackSlangeKernels : public ::testing::TestWithParam<norm_family> {
 protected:
  // The family is checked before a test body calls its kernel. An AVX-512 kernel started on a
  // processor without those instructions would end the whole test program with an
  // illegal-instruction fault.
  void SetUp() override { ZEB_REQUIRE_LISTED_FAMILY(GetParam().name, norm_coverage); }
};

// The four norms in double, with the library's NaN rules.
double double_norm(char norm, const zeb::lapack_test::dmatrix& a) {
  double value = 0;
  // NaN needs its own flag because std::max(value, NaN) returns value: the comparison inside is
  // false, and the NaN would vanish from the maximum.
  bool saw_nan = false;
  if (norm == 'M') {
    for (int64_t j = 0; j < a.n; ++j)
      for (int64_t i = 0; i < a.m; ++i) {
        saw_nan |= std::isnan(a(i, j));
        value = std::max(value, std::fabs(a(i, j)));
      }
  } else if (norm == 'O') {
    // A NaN entry makes its whole column sum NaN, so testing the sum is enough. Infinite entries
    // cannot produce a NaN here, since only magnitudes are added.
    for (int64_t j = 0; j < a.n; ++j) {
      double sum = 0;
      for (int64_t i = 0; i < a.m; ++i) sum += std::fabs(a(i, j));
      saw_nan |= std::isnan(sum);
      value = std::max(value, sum);
    }
  } else if (norm == 'I') {
    for (int64_t i = 0; i < a.m; ++i) {
      double sum = 0;
      for (int64_t j = 0; j < a.n; ++j) sum += std::fabs(a(i, j));
      saw_nan |= std::isnan(sum);
      value = std::max(value, sum);
    }
  } else {
    // The squares are summed without scaling. The largest float squared is about 1.2e77, so the
    // double sum cannot overflow for finite entries.
    for (int64_t j = 0; j < a.n; ++j)
      for (int64_t i = 0; i < a.m; ++i) value += a(i, j) * a(i, j);
    saw_nan = std::isnan(value);
    value = std::sqrt(value);
  }
  return saw_nan ? std::nan("") : value;
}

// A matrix in single precision with NaN in the padding rows, which no norm
// may read.
struct padded_matrix {
  // The order of these members matters: they are initialized as declared, and the size of storage
  // is computed from lda, which must already be set.
  int64_t m, n, lda;
  std::vector<float> storage;
  zeb::lapack_test::dmatrix values;
  padded_matrix(int64_t rows, int64_t cols, uint64_t seed, int64_t padding = 3)
      : m(rows),
        n(cols),
        lda(rows + padding),
        storage(static_cast<size_t>(std::max<int64_t>(lda * cols, 1)), nan_value),
        values(rows, cols) {
    const zeb::lapack_test::dmatrix random = zeb::lapack_test::random_matrix(rows, cols, seed);
    // Entries are rounded to float before they are stored, and set() writes the rounded value to
    // both copies. The double-precision norm therefore sees exactly the numbers that the kernel
    // sees.
    for (int64_t j = 0; j < cols; ++j)
      for (int64_t i = 0; i < rows; ++i) set(i, j, static_cast<float>(random(i, j)));
  }
  void set(int64_t i, int64_t j, float value) {
    // Column-major position: row i of column j lies at i + j*lda. Changes must go through set(),
    // or the float storage and the double copy drift apart.
    storage[static_cast<size_t>(i + j * lda)] = value;
    values(i, j) = value;
  }
  float norm(decltype(&zeb_lapack_ps_def_xslange) kernel, const char* letter) const {
    // The infinity norm collects its row sums in work. Filling it with NaN exposes a kernel that
    // adds to an entry before clearing it, since the result would be NaN.
    std::vector<float> work(static_cast<size_t>(m) + 1, nan_value);
    return kernel(letter, &m, &n, storage.data(), &lda, work.data(), 1);
  }
};

// The row counts lie one below, at and one above 4, 32, 64 and 128, so that vector loops end with
// no remainder, with one leftover row or just short of a full block. The column counts are small
// and mostly odd.
const int64_t norm_rows[] = {1, 3, 4, 5, 31, 32, 33, 63, 64, 65, 127, 128, 129, 250};
const int64_t norm_cols[] = {1, 2, 5, 7};

TEST_P(LapackSlangeKernels, FourNormsAgainstDoubleAndAcrossFamilies) {
  const norm_family& family = GetParam();
  for (int64_t m : norm_rows)
    for (int64_t n : norm_cols) {
      // The seed depends only on the shape, and is different for each one because n is below 131.
      // All families therefore get the same matrices.
      const padded_matrix a(m, n, static_cast<uint64_t>(m * 131 + n));
      struct letter_case {
        const char* letters;
        char norm;
      };
      for (const letter_case& c : {letter_case{"Mm", 'M'}, letter_case{"Oo1", 'O'},
                                   letter_case{"Ii", 'I'}, letter_case{"FfEe", 'F'}}) {
        const double expected = double_norm(c.norm, a.values);
        // Sums of magnitudes are within (terms - 1)*u of their value.
        const double terms = c.norm == 'M' ? 1 : c.norm == 'O' ? m : c.norm == 'I' ? n : m * n;
        // Two units are added to the rounding count for slack, which also gives the maximum norm a
        // nonzero tolerance. For the column sums of 250 rows the relative bound is 252 * 2^-24,
        // about 1.5e-5.
        const double tolerance = (terms + 2) * unit_roundoff * expected;
        for (const char* letter = c.letters; *letter != '\0'; ++letter) {
          const char text[2] = {*letter, '\0'};
          const float value = a.norm(family.kernel, text);
          EXPECT_LE(std::fabs(value - expected), tolerance)
              << "norm " << *letter << " of " << m << "x" << n;
          // Floating-point addition is not associative, so equal bits require each family to group
          // its partial sums in the same way as def. A change to the block layout of one kernel
          // fails here even if its result is just as accurate.
          EXPECT_TRUE(same_bits(value, a.norm(zeb_lapack_ps_def_xslange, text)))
              << "norm " << *letter << " of " << m << "x" << n << " differs from def";
        }
      }
      // An unknown norm letter gives 0.
      EXPECT_EQ(a.norm(family.kernel, "X"), 0.0f);
    }
}

TEST_P(LapackSlangeKernels, EmptyShapesNanAndInfinity) {
  const norm_family& family = GetParam();
  for (int64_t m : {0, 3})
    for (int64_t n : {0, 3})
      if (m == 0 || n == 0) {
        // The one-element matrix holds a NaN, so a kernel that read an entry of an empty shape
        // would most likely return NaN instead of 0. At least one dimension is 0 in every call
        // here.
        const float dummy[1] = {nan_value};
        float work[4];
        const int64_t lda = 3;
        for (const char* letter : {"M", "O", "I", "F"})
          EXPECT_EQ(family.kernel(letter, &m, &n, dummy, &lda, work, 1), 0.0f);
      }
  for (int64_t m : {1, 37, 200}) {
    const int64_t n = 5;
    // One NaN among finite entries makes every norm NaN.
    padded_matrix with_nan(m, n, 11);
    // The NaN sits in the middle row of the fourth column, so for 37 and 200 rows it is neither
    // the first nor the last value a comparison sees. A maximum that drops NaN would miss it.
    with_nan.set(m / 2, 3, nan_value);
    for (const char* letter : {"M", "O", "I", "F"})
      EXPECT_TRUE(std::isnan(with_nan.norm(family.kernel, letter))) << letter << " m " << m;
    // +Inf and no NaN: every norm is +Inf, also with Inf in two columns.
    padded_matrix with_infinity(m, n, 12);
    // The infinities have opposite signs, and adding them without taking magnitudes would give
    // NaN. With m = 1 both lie in row 0, so they meet in a single row sum.
    with_infinity.set(m - 1, 1, -infinity);
    with_infinity.set(0, 4, infinity);
    for (const char* letter : {"M", "O", "I", "F"})
      EXPECT_EQ(with_infinity.norm(family.kernel, letter), infinity) << letter << " m " << m;
  }
  // Huge entries: the column sum overflows, the maximum does not.
  padded_matrix huge(40, 2, 13);
  // The first column sums to 40 * 3e38 = 1.2e40, beyond FLT_MAX of about 3.4e38, while its largest
  // entry is still representable.
  for (int64_t i = 0; i < 40; ++i) huge.set(i, 0, 3e38f);
  EXPECT_EQ(huge.norm(family.kernel, "M"), 3e38f);
  EXPECT_EQ(huge.norm(family.kernel, "O"), infinity);
}

std::string norm_family_name(const ::testing::TestParamInfo<norm_family>& info) {
  // GoogleTest appends this string to the test name and accepts only letters, digits and
  // underscores there, so new family names must keep to these.
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Families, LapackSlangeKernels, ::testing::ValuesIn(norm_families),
                         norm_family_name);

// The test does not need to know which kernel the entry point is bound to: the families agree bit
// for bit, so the def kernel gives the expected value for all of them.
TEST(LapackSlange, EntryForwardsToTheBoundKernel) {
  const padded_matrix a(70, 9, 21);
  for (const char* letter : {"M", "1", "I", "E"}) {
    // One element more than the 70 rows, the same size that padded_matrix::norm allocates.
    std::vector<float> work(71);
    const float value =
        zeb_lapack_slange(letter, &a.m, &a.n, a.storage.data(), &a.lda, work.data(), 1);
    EXPECT_TRUE(same_bits(value, a.norm(zeb_lapack_ps_def_xslange, letter))) << letter;
  }
}

// ---------------------------------------------------------------------------
// slaset, slacpy, ilaslr, ilaslc against the reference
// ---------------------------------------------------------------------------

using slaset_routine = void (*)(const char*, const int64_t*, const int64_t*, const float*,
                                const float*, float*, const int64_t*, int64_t);
using slacpy_routine = void (*)(const char*, const int64_t*, const int64_t*, const float*,
                                const int64_t*, float*, const int64_t*, int64_t);
using ilasl_routine = int64_t (*)(const int64_t*, const int64_t*, const float*, const int64_t*);

struct fill_shape {
  int64_t m, n;
};
const fill_shape fill_shapes[] = {{0, 3},  {3, 0},  {1, 1},   {5, 3}, {3, 5},
                                  {24, 7}, {25, 7}, {26, 30}, {70, 4}};

TEST(LapackFillAndCopy, SlasetAndSlacpyMatchReference) {
  auto reference_set = reference_routine<slaset_routine>("slaset_");
  auto reference_copy = reference_routine<slacpy_routine>("slacpy_");
  ZEB_REQUIRE_REFERENCE(reference_set);
  ZEB_REQUIRE_REFERENCE(reference_copy);
  // Neither value can occur in the source pattern of positive halves, so an element that was set
  // is distinguishable from one that was left alone.
  const float alpha = -2.5f, beta = 7.0f;
  for (const fill_shape& s : fill_shapes)
    for (const char* uplo : {"U", "l", "A"}) {
      // Two padding rows per column take part in the comparison, so writes outside the m-by-n part
      // show up. They also keep the leading dimension valid when m = 0.
      const int64_t ld = s.m + 2;
      std::vector<float> ours(static_cast<size_t>(ld * std::max<int64_t>(s.n, 1)));
      for (size_t i = 0; i < ours.size(); ++i) ours[i] = static_cast<float>(i) + 0.5f;
      // Saved before slaset changes the buffer, because slacpy below copies from the original
      // pattern.
      const std::vector<float> source = ours;
      std::vector<float> theirs = ours;
      zeb_lapack_slaset(uplo, &s.m, &s.n, &alpha, &beta, ours.data(), &ld, 1);
      reference_set(uplo, &s.m, &s.n, &alpha, &beta, theirs.data(), &ld, 1);
      EXPECT_EQ(ours, theirs) << "slaset " << uplo << " " << s.m << "x" << s.n;
      // The destination gets another leading dimension than the source, so a routine that mixed up
      // the two would put columns in the wrong place. The -1 filling does not occur in the source
      // and marks elements that must stay uncopied.
      const int64_t ldb = s.m + 5;
      std::vector<float> copy(static_cast<size_t>(ldb * std::max<int64_t>(s.n, 1)), -1.0f);
      std::vector<float> copy_ref = copy;
      zeb_lapack_slacpy(uplo, &s.m, &s.n, source.data(), &ld, copy.data(), &ldb, 1);
      reference_copy(uplo, &s.m, &s.n, source.data(), &ld, copy_ref.data(), &ldb, 1);
      EXPECT_EQ(copy, copy_ref) << "slacpy " << uplo << " " << s.m << "x" << s.n;
    }
}

TEST(LapackLastNonzero, IlaslrAndIlaslcMatchReference) {
  auto reference_row = reference_routine<ilasl_routine>("ilaslr_");
  auto reference_column = reference_routine<ilasl_routine>("ilaslc_");
  ZEB_REQUIRE_REFERENCE(reference_row);
  ZEB_REQUIRE_REFERENCE(reference_column);
  const int64_t m = 6, n = 5, lda = 8;
  // No nonzero, then one nonzero (or NaN) at every position in turn.
  std::vector<float> a(static_cast<size_t>(lda * n), 0.0f);
  // The 9 lies in row 7, just below the 6-row matrix. A scan that ran to lda instead of m would
  // report row 7 where 0 is expected.
  for (int64_t j = 0; j < n; ++j) a[static_cast<size_t>(m + j * lda)] = 9.0f;  // padding
  EXPECT_EQ(zeb_lapack_ilaslr(&m, &n, a.data(), &lda), 0);
  EXPECT_EQ(zeb_lapack_ilaslc(&m, &n, a.data(), &lda), 0);
  for (float marker : {1.0f, -0.5f, nan_value})
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < m; ++i) {
        std::vector<float> b = a;
        b[static_cast<size_t>(i + j * lda)] = marker;
        // This is written after the marker and replaces it when i = 1 and j = 0. The expected
        // answers hold in that case too: row 2 and column 1.
        b[1] = 2.0f;  // a second nonzero in row 2, column 1
        EXPECT_EQ(zeb_lapack_ilaslr(&m, &n, b.data(), &lda), reference_row(&m, &n, b.data(), &lda))
            << i << " " << j;
        // Results count from 1. A marker in the first row (i = 0) loses to the second nonzero and
        // gives 2, while i = 5 gives 6.
        EXPECT_EQ(zeb_lapack_ilaslr(&m, &n, b.data(), &lda), std::max<int64_t>(i + 1, 2));
        EXPECT_EQ(zeb_lapack_ilaslc(&m, &n, b.data(), &lda),
                  reference_column(&m, &n, b.data(), &lda));
        // The second nonzero is in the first column, so it can never be the last one and the
        // marker's column decides.
        EXPECT_EQ(zeb_lapack_ilaslc(&m, &n, b.data(), &lda), j + 1);
      }
  const int64_t zero = 0;
  // With no rows, or no columns, the answer is 0, the same as for a matrix of zeros.
  EXPECT_EQ(zeb_lapack_ilaslr(&zero, &n, a.data(), &lda), 0);
  EXPECT_EQ(zeb_lapack_ilaslc(&m, &zero, a.data(), &lda), 0);
}

// ---------------------------------------------------------------------------
// slasrt
// ---------------------------------------------------------------------------

TEST(LapackSlasrt, SortsWithDuplicatesBothWays) {
  // The fixed seed makes each run sort the same data, so a failure can be repeated.
  std::mt19937_64 generator(7);
  for (int64_t n : {0, 1, 2, 3, 19, 20, 21, 22, 100, 1000, 10000})
    for (int pattern = 0; pattern < 5; ++pattern) {
      std::vector<float> d(static_cast<size_t>(n));
      // For n = 0 the loop leaves d empty, and its data() pointer may be null. The sort must still
      // return with info = 0.
      for (int64_t i = 0; i < n; ++i) {
        switch (pattern) {
          case 0:  // few distinct values: many duplicates
            d[i] = static_cast<float>(generator() % 7) - 3.0f;
            break;
          case 1:  // distinct random values
            d[i] = static_cast<float>(generator() % 1000003) * 1e-3f;
            break;
          case 2:  // increasing
            d[i] = static_cast<float>(i);
            break;
          case 3:  // decreasing
            d[i] = static_cast<float>(-i);
            break;
          default:  // all equal
            d[i] = 1.5f;
        }
      }
      // The two letters also cover both cases, upper for increasing and lower for decreasing
      // order.
      for (const char* id : {"I", "d"}) {
        // Both orders start from the unsorted d, so the second does not begin with data that the
        // first has already arranged.
        std::vector<float> sorted = d, expected = d;
        int64_t info = -99;
        zeb_lapack_slasrt(id, &n, sorted.data(), &info, 1);
        EXPECT_EQ(info, 0);
        if (*id == 'I')
          std::sort(expected.begin(), expected.end());
        else
          std::sort(expected.begin(), expected.end(), [](float a, float b) { return a > b; });
        // Equal floats cannot be told apart here, so it does not matter that neither sort is
        // required to be stable.
        EXPECT_EQ(sorted, expected) << "n " << n << " pattern " << pattern << " order " << id;
      }
    }
}

// ---------------------------------------------------------------------------
// ilaenv
// ---------------------------------------------------------------------------

int64_t ask(int64_t ispec, const char* name, const char* opts, int64_t n1, int64_t n2,
            int64_t n3 = -1, int64_t n4 = -1) {
  // The routine takes its arguments by address, Fortran style, with the two string lengths last.
  // The default of -1 marks sizes that a query does not use.
  return zeb_lapack_ilaenv(&ispec, name, opts, &n1, &n2, &n3, &n4,
                           static_cast<int64_t>(std::strlen(name)),
                           static_cast<int64_t>(std::strlen(opts)));
}

TEST(LapackIlaenv, AnswersEveryRule) {
  struct query {
    int64_t ispec;
    const char* name;
    const char* opts;
    int64_t n1, n2, n3, n4, expected;
  };
  // Many rows stand in pairs around a threshold, so moving a limit by one breaks a test: SGESVD
  // with 3999 rows gives 24 and with 4000 gives 32, and SGEQRF with a smaller dimension of 300
  // gives 16 and with 301 gives 24. The SGESVD answers for 6 are products cut to an integer:
  // min(10, 3) * 1.6 = 4.8 gives 4, and 11 * 1.6 = 17.6 gives 17.
  const query table[] = {
      // Small problems, whatever the name.
      {1, "SGEBRD", " ", 5, 5, -1, -1, 1},
      {1, "XYZZY", " ", 10, 10, -1, -1, 1},
      {2, "SGEQRF", " ", 5, 5, -1, -1, 2},
      {5, "SGEQRF", " ", 5, 5, -1, -1, 2},
      {3, "SGEBRD", " ", 5, 5, -1, -1, 22},
      {3, "SBDSQR", " ", 2, -1, -1, -1, 32},
      {3, "SSTEQR", " ", 2, -1, -1, -1, 32},
      {18, "SGEQRF", " ", 5, -3, -1, -1, 32},
      {18, "SGEQRF", " ", 5, 3, -1, -1, 22},
      {4, "SHSEQR", " ", 5, 5, -1, -1, 6},
      {6, "SGESVD", "NN", 10, 3, 0, 0, 4},
      {6, "SGESVD", "AA", 5, 7, 0, 0, 8},
      {8, "SHSEQR", " ", 5, 5, -1, -1, 50},
      {9, "SGELSD", " ", 5, 5, -1, -1, 25},
      {0, "SGEQRF", " ", 5, 5, -1, -1, 1},
      {7, "SGEQRF", " ", 5, 5, -1, -1, 1},
      {15, "SGEQRF", " ", 5, 5, -1, -1, 1},
      {-4, "SGEQRF", " ", 5, 5, -1, -1, 1},
      // Fixed parameters of larger problems.
      {0, "SGEQRF", " ", 20, 5, -1, -1, -1},
      {21, "SGEQRF", " ", 20, 5, -1, -1, -1},
      {4, "SGEQRF", " ", 20, 20, -1, -1, 6},
      {5, "SGEQRF", " ", 20, 20, -1, -1, 2},
      {6, "SGESVD", "SS", 100, 200, 0, 0, 160},
      {6, "SGESVD", "NN", 11, 11, 0, 0, 17},
      {8, "SGEQRF", " ", 20, 20, -1, -1, 50},
      {9, "SGEQRF", " ", 20, 20, -1, -1, 25},
      {10, "SGEQRF", " ", 20, 20, -1, -1, 1},
      {11, "SGEQRF", " ", 20, 20, -1, -1, 1},
      {1, "QGEQRF", " ", 20, 20, -1, -1, 1},
      {2, "SGEBRD", " ", 20, 20, -1, -1, 2},
      // SGESVD block size, tall and wide.
      {1, "SGESVD", "", 3000, 2600, 0, 0, 24},
      {1, "SGESVD", "", 3999, 100, 0, 0, 24},
      {1, "SGESVD", "", 4000, 100, 0, 0, 32},
      {1, "SGESVD", "", 5000, 4000, 0, 0, 32},
      {1, "SGESVD", "", 6000, 100, 0, 0, 48},
      {1, "SGESVD", "", 8000, 100, 0, 0, 64},
      {1, "SGESVD", "", 12000, 100, 0, 0, 88},
      {1, "SGESVD", "", 16000, 100, 0, 0, 96},
      {1, "SGESVD", "", 2600, 3600, 0, 0, 24},
      {1, "SGESVD", "", 4000, 4200, 0, 0, 36},
      {1, "SGESVD", "", 100, 6000, 0, 0, 48},
      {1, "SGESVD", "", 100, 8500, 0, 0, 64},
      {1, "SGESVD", "", 100, 18000, 0, 0, 96},
      // Bidiagonal reduction and LQ.
      {1, "SGEBRD", " ", 11, 5, -1, -1, 16},
      {3, "SGEBRD", " ", 11, 5, -1, -1, 32},
      {1, "SGELQF", " ", 100, 100, -1, -1, 32},
      {3, "SGELQF", " ", 500, 900, -1, -1, 0},
      {3, "SGELQF", "T", 200, 200, -1, -1, 0},
      // QR block size by min(m, n) and its crossover.
      {1, "SGEQRF", " ", 1000, 300, -1, -1, 16},
      {1, "SGEQRF", " ", 1000, 301, -1, -1, 24},
      {1, "SGEQRF", " ", 1000, 350, -1, -1, 24},
      {1, "SGEQRF", " ", 1000, 800, -1, -1, 48},
      {1, "SGEQRF", " ", 2000, 1150, -1, -1, 64},
      {1, "SGEQRF", " ", 4000, 3400, -1, -1, 96},
      {1, "SGEQRF", " ", 4000, 3401, -1, -1, 128},
      {3, "SGEQRF", " ", 1000, 8, -1, -1, 128},
      {3, "SGEQRF", " ", 4000, 7, -1, -1, 128},
      {3, "SGEQRF", " ", 1000, 26, -1, -1, 8},
      {3, "SGEQRF", " ", 1000, 25, -1, -1, 256},
      {3, "SGEQRF", " ", 4001, 9, -1, -1, 8},
      // Generating Q.
      {1, "SORGQR", " ", 64, 100, 100, -1, 16},
      {1, "SORGQR", " ", 100, 64, 64, -1, 16},
      {1, "SORGQR", " ", 100, 100, 100, -1, 32},
      {1, "SORGQR", " ", 1000, 300, 300, -1, 64},
      {1, "SORGQR", " ", 2000, 750, 750, -1, 128},
      {1, "SORGLQ", " ", 500, 511, 500, -1, 32},
      {1, "SORGLQ", " ", 20000, 30, 30, -1, 16},
      {1, "SORGLQ", " ", 20000, 300, 30, -1, 128},
      {1, "SORGQR", " ", 10000, 30, 30, -1, 16},
      {1, "SORGQR", " ", 10000, 31, 31, -1, 32},
      {1, "SORGQR", " ", 10000, 40, 40, -1, 32},
      {1, "SORGQR", " ", 10000, 41, 41, -1, 16},
      {1, "SORGQR", " ", 10000, 55, 55, -1, 24},
      {1, "SORGQR", " ", 10000, 80, 80, -1, 32},
      {1, "SORGQR", " ", 10000, 90, 90, -1, 40},
      {1, "SORGQR", " ", 10000, 100, 1, -1, 32},
      {1, "SORGQR", " ", 10000, 110, 1, -1, 24},
      {1, "SORGQR", " ", 10000, 120, 1, -1, 56},
      {1, "SORGQR", " ", 10000, 140, 1, -1, 32},
      {1, "SORGQR", " ", 10000, 150, 1, -1, 48},
      {1, "SORGQR", " ", 10000, 160, 1, -1, 24},
      {1, "SORGQR", " ", 10000, 170, 1, -1, 32},
      {1, "SORGQR", " ", 10000, 190, 1, -1, 24},
      {1, "SORGQR", " ", 10000, 200, 1, -1, 32},
      {1, "SORGQR", " ", 10000, 500, 1, -1, 48},
      {1, "SORGQR", " ", 10000, 501, 1, -1, 128},
      {3, "SORGQR", " ", 100, 100, 100, -1, 32},
      {3, "SORGLQ", " ", 100, 100, 100, -1, 32},
      {3, "SORGBR", " ", 100, 100, 100, -1, 32},
      // Applying Q.
      {1, "SORMQR", "LN", 64, 1000, 10, -1, 8},
      {1, "SORMLQ", "RT", 1000, 64, 10, -1, 8},
      {1, "SORMBR", "LN", 65, 128, 10, -1, 16},
      {1, "SORMQR", "LT", 129, 129, 10, -1, 32},
      {1, "SORMRQ", "LN", 999, 1000, 10, -1, 32},
      {1, "SORMQL", "LN", 1000, 1000, 10, -1, 64},
      {1, "SORMHR", "LN", 5000, 6999, 10, -1, 64},
      {1, "SORMTR", "LN", 5000, 7000, 10, -1, 128},
      // Triangular factors, panels and rotation batches.
      {1, "SLARFT", " ", 15000, 100, -1, -1, 16},
      {1, "SLARFT", " ", 14999, 64, -1, -1, 16},
      {1, "SLARFT", " ", 14999, 65, -1, -1, 32},
      {1, "SLAQRF", " ", 350, 77, -1, -1, 77},
      {1, "SLAQRF", " ", 351, 77, -1, -1, 16},
      {1, "SBDSQR", " ", 230, 1, -1, -1, 6},
      {1, "SBDSQR", " ", 300, 1, -1, -1, 56},
      {1, "SBDSQR", " ", 390, 1, -1, -1, 80},
      {1, "SBDSQR", " ", 630, 1, -1, -1, 120},
      {1, "SBDSQR", " ", 1800, 1, -1, -1, 160},
      {1, "SBDSQR", " ", 5200, 1, -1, -1, 200},
      {1, "SBDSQR", " ", 5201, 1, -1, -1, 280},
      {1, "SBDSQR", " ", 210, 16, -1, -1, 6},
      {1, "SBDSQR", " ", 330, 16, -1, -1, 56},
      {1, "SBDSQR", " ", 560, 16, -1, -1, 80},
      {1, "SBDSQR", " ", 1200, 16, -1, -1, 120},
      {1, "SBDSQR", " ", 2400, 16, -1, -1, 160},
      {1, "SBDSQR", " ", 2401, 16, -1, -1, 200},
  };
  // The rows carry no names, so the message repeats the complete query to identify the one that
  // failed.
  for (const query& q : table)
    EXPECT_EQ(ask(q.ispec, q.name, q.opts, q.n1, q.n2, q.n3, q.n4), q.expected)
        << "ilaenv(" << q.ispec << ", \"" << q.name << "\", \"" << q.opts << "\", " << q.n1 << ", "
        << q.n2 << ", " << q.n3 << ", " << q.n4 << ")";
}

TEST(LapackIlaenv, ProcessorClassAndTransposedLq) {
  // The expected values depend on the machine, so they are derived from the detected class instead
  // of being listed in the table above.
  const int64_t processor_class = zeb_serv_cpu_detect();
  EXPECT_EQ(ask(1, "CPU", " ", 5000, 5000), processor_class);
  // Letters after "cpu" make no difference, and neither do the query number or negative sizes.
  EXPECT_EQ(ask(3, "cpuxyz", " ", -1, -1), processor_class);
  // Through the transposed QR only on classes 4 and above, for wide
  // matrices with fewer than 150001 columns.
  const int64_t transposes = processor_class >= 4 ? 1 : 0;
  EXPECT_EQ(ask(3, "SGELQF", "T", 300, 900), transposes);
  EXPECT_EQ(ask(3, "SGELQF", "T", 200, 150000), transposes);
  EXPECT_EQ(ask(3, "SGELQF", "T", 200, 150001), 0);
  // Square and tall matrices give 0 on every processor class, so these checks are constant.
  EXPECT_EQ(ask(3, "SGELQF", "T", 900, 900), 0);
  EXPECT_EQ(ask(3, "SGELQF", "T", 900, 300), 0);
}

// The conversion to float matters for the last value: 16777217 = 2^24 + 1 rounds to 16777216, and
// the product is 26843546, where exact arithmetic would give 26843547. The expected value repeats
// the conversion so that it loses the same digit.
TEST(LapackIlaenv, SinglePrecisionCrossoverProduct) {
  // min(n1, n2) * 1.6f in single precision, truncated: the float constant is
  // slightly above 1.6, so multiples of 5 reach the next integer exactly.
  for (int64_t smaller : {0, 1, 3, 5, 7, 10, 11, 100, 1000, 12345, 1000000, 16777217})
    EXPECT_EQ(ask(6, "SGESVD", "AA", smaller, smaller + 7, 0, 0),
              static_cast<int64_t>(static_cast<float>(smaller) * 1.6f))
        << smaller;
  // The second size is larger and plays no part: 5 * 1.6 gives 8, and 100 * 1.6 gives 160 although
  // the other dimension is 600.
  EXPECT_EQ(ask(6, "SGESVD", "NN", 5, 6, 0, 0), 8);
  EXPECT_EQ(ask(6, "SGESVD", "NN", 100, 600, 0, 0), 160);
}

TEST(LapackIlaenv, NamesAreReadToSixCharactersInAnyCase) {
  EXPECT_EQ(ask(1, "sgebrd", " ", 100, 100), 16);
  // The seventh character is ignored, so this gets the answer for SGEBRD.
  EXPECT_EQ(ask(1, "SGEBRDX", " ", 100, 100), 16);
  // Callers that pass 1 as every character length still name the routine.
  const int64_t ispec = 1, n1 = 100, n2 = 100, minus_one = -1;
  // The length of 1 is not taken as the end of the name: cut to "S" it could not be recognized as
  // SGEBRD and answered with 16.
  EXPECT_EQ(zeb_lapack_ilaenv(&ispec, "SGEBRD", " ", &n1, &n2, &minus_one, &minus_one, 1, 1), 16);
  // Hessenberg-QR parameters come from their own rules.
  EXPECT_EQ(ask(12, "SHSEQR", "EN", 100, 1, 100, 0), 75);
  EXPECT_EQ(ask(14, "SHSEQR", "EN", 100, 1, 100, 0), 14);
  // The multishift QR algorithm uses its shifts in pairs, so their number must be even. Only this
  // property is checked, not the value.
  EXPECT_EQ(ask(15, "SHSEQR", "EN", 100, 1, 100, 0) % 2, 0);
}

}  // namespace
