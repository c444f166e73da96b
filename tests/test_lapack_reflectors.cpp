// Householder reflectors: generation (snrm20, slarfg, slarfgn), application
// of one reflector (slarf, slarf1), the triangular factor of a block
// (slarft) and the block reflector (slarfb), against Debian's reference
// LAPACK (single precision for slarfg, double precision for T) and against
// products formed in double.
//
// The reflector blocks are random vectors with tau = 2/(v'v), so that every
// reflector is orthogonal; the parts of V that the routines must not read
// (the unit elements and the zeros beyond them) hold NaNs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "lapack/lapack.h"
#include "tests/lapack_test_support.h"

namespace {

using namespace zeb::lapack_test;

// Compares single precision reflector routines with results worked out in double, either by
// explicit matrix products or by a reference library where one can be loaded. The tests build on
// each other: a vector is reduced to a reflector, single reflectors are applied to C, and blocks
// of them are turned into T and then applied together. For the blocks, make_block keeps each V
// twice, once as the routine reads it with NaNs in the forbidden places and once as a full matrix
// for the double products. A NaN that a routine reads by mistake would spread into its result and
// fail the comparison.
const float nan_value = std::numeric_limits<float>::quiet_NaN();
// This is 2^-24, half the distance from 1 to the next float and so the largest relative error of
// one rounding to nearest.
constexpr float eps = 5.9604645e-08f;

using slarfg_function = void (*)(const int64_t*, float*, float*, const int64_t*, float*);
using dlarft_function = void (*)(const char*, const char*, const int64_t*, const int64_t*,
                                 const double*, const int64_t*, const double*, double*,
                                 const int64_t*, size_t, size_t);

// ---------------------------------------------------------------------------
// snrm20, scheckvec
// ---------------------------------------------------------------------------

TEST(LapackReflectors, Snrm20) {
  struct norm_case {
    std::vector<float> x;
    int64_t n, incx;
  };
  // The last vector but two has stride 2, so 1, 2, 2 give the norm 3 and the 99s must be skipped.
  // The squares of 1e30 overflow a float and those of 1e-30 vanish in one, although both norms are
  // ordinary floats.
  const norm_case cases[] = {
      {{3, 4}, 2, 1},           {{-7}, 1, 1},          {{1, 2, 3}, 0, 1},
      {{1, 2, 3}, 3, 0},        {{1e30f, 1e30f, 1e30f}, 3, 1}, {{1e-30f, 0, 3e-30f}, 3, 1},
      {{1, 99, 2, 99, 2}, 3, 2}, {{0, 0, 0}, 3, 1},    {{1e-40f, 2e-40f}, 2, 1},
  };
  for (const norm_case& c : cases) {
    const float got = zeb_lapack_snrm20(&c.n, c.x.data(), &c.incx);
    // Double has the range to square these values directly: 1e30 gives 1e60 and 1e-40 gives 1e-80,
    // so the reference needs no scaling.
    double reference = 0.0;
    // With n = 0 or a stride of 0 the sum is skipped and the expected norm is 0, even though x has
    // nonzero elements.
    if (c.n > 0 && c.incx > 0)
      for (int64_t i = 0; i < c.n; ++i)
        reference += double(c.x[i * c.incx]) * double(c.x[i * c.incx]);
    reference = std::sqrt(reference);
    // Plus half a step of the subnormal grid, where a result of that size
    // is rounded.
    EXPECT_TRUE(std::fabs(got - reference) <= 4 * eps * reference + 0.5 * 0x1p-149)
        << "n=" << c.n << " got " << got << " want " << reference;
  }
  const std::vector<float> three_four = {3, 4};
  const int64_t two = 2, one = 1;
  // Here 9 + 16 = 25 has an exact root, so the result is compared without a tolerance.
  EXPECT_EQ(zeb_lapack_snrm20(&two, three_four.data(), &one), 5.0f);
  // A maximum taken by comparisons can lose a NaN, since comparisons with it are false. The NaN is
  // therefore tried in both places and also next to a zero.
  for (const std::vector<float>& x : {std::vector<float>{nan_value, 1}, {1, nan_value}, {0, nan_value}})
    EXPECT_TRUE(std::isnan(zeb_lapack_snrm20(&two, x.data(), &one)));
}

TEST(LapackReflectors, Scheckvec) {
  // This is 2^-126 / 2^-24 = 2^-102, about 1.97e-31. The table lies on both sides of it: 1e-30
  // passes and 1e-31 is flagged.
  const float lower = zeb_lapack_slamch("S", 1) / zeb_lapack_slamch("E", 1);
  const float infinity = std::numeric_limits<float>::infinity();
  struct check_case {
    std::vector<float> w;
    int64_t flag;
  };
  // The flag is 0 when the values are finite and none is below the limit in magnitude, so the
  // empty vector gives 0 as well. One zero, of either sign, is enough for 1, while 3.4e38 is still
  // a finite float and passes.
  const check_case cases[] = {
      {{}, 0},           {{1, -2, 3e30f}, 0},        {{1, 0, 3}, 1},     {{1, -0.0f}, 1},
      {{nan_value}, 1},  {{1, infinity}, 1},         {{-infinity}, 1},   {{1e-30f, -1e-30f}, 0},
      {{2, 1e-31f}, 1},  {{3.4e38f, -3.4e38f}, 0},
  };
  for (const check_case& c : cases) {
    // Starts at a value that is no valid answer, so a routine that returns early without setting
    // the flag fails, also for n = 0.
    int64_t flag = -7;
    const int64_t n = static_cast<int64_t>(c.w.size());
    zeb_lapack_scheckvec(&n, c.w.data(), &lower, &flag);
    EXPECT_EQ(flag, c.flag) << "case of " << n << " values, first " << (n ? c.w[0] : 0.0f);
  }
}

// ---------------------------------------------------------------------------
// slarfg and slarfgn
// ---------------------------------------------------------------------------

struct generation_case {
  // n counts alpha as well, so x has n - 1 elements; n = 1 means a reflector without a vector
  // part.
  int64_t n, incx;
  float alpha, scale;  // x(i) = scale * (a value in [-1, 1)), alpha as given
  bool zero_x;
};

std::vector<float> generation_vector(const generation_case& c, uint64_t seed) {
  // The length is at least one stride, so n = 1 still gives an array with a valid pointer. For n =
  // 17 and a stride of 3 it holds 48 values.
  dmatrix values = random_matrix(std::max<int64_t>(c.n - 1, 1) * c.incx, 1, seed);
  std::vector<float> x(values.v.size());
  // The gaps between strided elements are filled too, so a write into a gap shows when whole
  // arrays are compared.
  for (size_t i = 0; i < x.size(); ++i)
    x[i] = c.zero_x ? 0.0f : static_cast<float>(values.v[i] * c.scale);
  return x;
}

// Covers both ends of the range: near 1e-38 the vector has to be rescaled before the division, and
// at 1e38 the squares do not fit in a float. With n = 1 or a zero x there is nothing to eliminate
// and tau is 0.
const generation_case generation_cases[] = {
    {1, 1, 2.0f, 1.0f, false},      {2, 1, 0.5f, 1.0f, false},    {5, 1, -3.0f, 1.0f, false},
    {17, 3, 0.0f, 1.0f, false},     {40, 1, 1.0f, 1.0f, true},    {33, 1, 1e-38f, 1e-38f, false},
    {9, 2, -1e-30f, 1e-39f, false}, {12, 1, 1e38f, 1e38f, false}, {64, 1, -0.25f, 1e-3f, false},
};

TEST(LapackReflectors, SlarfgMatchesTheReference) {
  auto reference = reference_routine<slarfg_function>("slarfg_");
  ZEB_REQUIRE_REFERENCE(reference);
  uint64_t seed = 11;
  for (const generation_case& c : generation_cases) {
    std::vector<float> x = generation_vector(c, ++seed), x_ref = x;
    // tau starts at -1, a value that slarfg does not produce, since a real tau is 0 or lies
    // between 1 and 2.
    float alpha = c.alpha, alpha_ref = c.alpha, tau = -1, tau_ref = -1;
    zeb_lapack_slarfg(&c.n, &alpha, x.data(), &c.incx, &tau);
    reference(&c.n, &alpha_ref, x_ref.data(), &c.incx, &tau_ref);
    const std::string where = "n=" + std::to_string(c.n) + " alpha=" + std::to_string(c.alpha);
    // Using <= lets an expected tau of 0 pass with an exact 0, where < would fail. A NaN makes the
    // comparison false and so fails too.
    EXPECT_TRUE(std::fabs(tau - tau_ref) <= 8 * eps * std::fabs(tau_ref)) << where;
    EXPECT_TRUE(std::fabs(alpha - alpha_ref) <= 8 * eps * std::fabs(alpha_ref)) << where;
    for (size_t i = 0; i < x.size(); ++i)
      EXPECT_TRUE(std::fabs(x[i] - x_ref[i]) <= 16 * eps * std::fabs(x_ref[i])) << where << " i=" << i;
  }
  // The documented tiny case: rescaled, beta about -sqrt(2)*1e-38.
  const int64_t two = 2, one = 1;
  // Both elements are 1e-38, so the norm is 1.414e-38 and beta takes the sign opposite to alpha.
  // tau = (beta - alpha) / beta = 1 + 1 / 1.414 = 1.7071.
  float alpha = 1e-38f, x = 1e-38f, tau = 0;
  zeb_lapack_slarfg(&two, &alpha, &x, &one, &tau);
  // The quotient is compared with 1, because near 1e-38 an absolute bound of 1e-6 would accept any
  // tiny number, zero included.
  EXPECT_NEAR(alpha / -1.41421356e-38f, 1.0, 1e-6);
  EXPECT_NEAR(tau, 1.70710678, 1e-6);
}

TEST(LapackReflectors, SlarfgnDefersTheScaling) {
  uint64_t seed = 101;
  for (const generation_case& c : generation_cases) {
    // Leaves the cases with n = 2, 5 and 17. The fast route takes a plain sum of squares from its
    // caller, so vectors that are zero or scaled away from 1 are left out.
    if (c.zero_x || c.n < 2 || c.scale != 1.0f) continue;
    std::vector<float> x = generation_vector(c, ++seed), x_fast = x, x_careful = x;
    float squares = 0.0f;
    for (int64_t i = 0; i < c.n - 1; ++i) squares += x[i * c.incx] * x[i * c.incx];
    float alpha_fast = c.alpha, alpha_careful = c.alpha, tau_fast = 0, tau_careful = 0;
    // This argument works both ways: the squared norm of x goes in and the factor that x still has
    // to be multiplied by comes out.
    float xnorm2 = squares;
    const int64_t fast = 0, careful = 1;
    const float factor = zeb_lapack_slarfgn(&c.n, &alpha_fast, x_fast.data(), &c.incx, &xnorm2,
                                            &tau_fast, &fast);
    EXPECT_EQ(xnorm2, factor);
    EXPECT_EQ(x_fast, x) << "flag 0 leaves x unscaled";
    zeb_lapack_slarfg(&c.n, &alpha_careful, x_careful.data(), &c.incx, &tau_careful);
    // The allowance grows with n because the squares are summed in single precision, one rounding
    // per step. tau is not negative, so the bound needs no absolute value.
    EXPECT_TRUE(std::fabs(tau_fast - tau_careful) <= 8 * c.n * eps * tau_careful);
    EXPECT_TRUE(std::fabs(alpha_fast - alpha_careful) <= 8 * c.n * eps * std::fabs(alpha_careful));
    // Does the scaling that the fast route left to its caller; x times the factor must give the
    // vector that slarfg stores.
    for (int64_t i = 0; i < c.n - 1; ++i) {
      const float v = x[i * c.incx] * factor, want = x_careful[i * c.incx];
      EXPECT_TRUE(std::fabs(v - want) <= 8 * c.n * eps * std::fabs(want));
    }
    // flag 1 is slarfg itself, bit for bit, and answers 1.
    std::vector<float> x_flagged = x;
    // The value 123 shows that flag 1 does not depend on the squared norm passed in. It must come
    // back as 1, since x has been scaled already and a caller that multiplies by the factor then
    // changes nothing.
    float alpha_flagged = c.alpha, tau_flagged = 0, ignored = 123.0f;
    EXPECT_EQ(zeb_lapack_slarfgn(&c.n, &alpha_flagged, x_flagged.data(), &c.incx, &ignored,
                                 &tau_flagged, &careful),
              1.0f);
    EXPECT_EQ(ignored, 1.0f);
    EXPECT_EQ(x_flagged, x_careful);
    EXPECT_EQ(tau_flagged, tau_careful);
    EXPECT_EQ(alpha_flagged, alpha_careful);
  }
}

// ---------------------------------------------------------------------------
// slarf and slarf1
// ---------------------------------------------------------------------------

// H*C or C*H in double, H = I - tau*v*v' (v of the given increment).
dmatrix reflected(bool left, const dmatrix& c, const std::vector<float>& v, int64_t incv,
                  double tau) {
  // H is square and has to fit the side it is applied from, so its order is the number of rows of
  // C on the left and of columns on the right.
  const int64_t order = left ? c.m : c.n;
  dmatrix h = identity(order);
  for (int64_t j = 0; j < order; ++j)
    for (int64_t i = 0; i < order; ++i) h(i, j) -= tau * double(v[i * incv]) * double(v[j * incv]);
  return left ? multiply(h, false, c, false) : multiply(c, false, h, false);
}

TEST(LapackReflectors, SlarfAndSlarf1AgainstDouble) {
  struct apply_case {
    bool left;
    // unit_at counts from 1, as the routine's argument k does. trailing_zeros shortens the useful
    // part of v, and zero_edge clears the last columns (left) or rows (right) of C.
    int64_t m, n, incv, trailing_zeros, zero_edge, unit_at;
  };
  // The case {true, 12, 12, 1, 11, 0, 12} clears the last 11 elements of v and then puts the unit
  // at the very end, so a scan for trailing zeros must not pass over the implied 1. In the last
  // case the 8 cleared rows are the whole of C.
  const apply_case cases[] = {
      {true, 7, 5, 1, 0, 0, 1},   {false, 6, 9, 1, 0, 0, 1},  {true, 30, 4, 2, 5, 2, 4},
      {false, 3, 40, 3, 10, 1, 7}, {true, 1, 3, 1, 0, 0, 1},   {false, 5, 1, 1, 0, 0, 1},
      {true, 12, 12, 1, 11, 0, 12}, {false, 8, 20, 1, 0, 8, 20},
  };
  uint64_t seed = 300;
  for (const apply_case& c : cases) {
    const int64_t order = c.left ? c.m : c.n, ldc = c.m + 2;
    dmatrix c0 = random_matrix(c.m, c.n, ++seed, ldc);
    // Zero rows (side 'R') or columns (side 'L') at the far edge of C.
    for (int64_t e = 0; e < c.zero_edge; ++e)
      for (int64_t l = 0; l < (c.left ? c.m : c.n); ++l)
        (c.left ? c0(l, c.n - 1 - e) : c0(c.m - 1 - e, l)) = 0.0;
    dmatrix values = random_matrix(order * c.incv, 1, ++seed);
    std::vector<float> v(values.v.begin(), values.v.end());
    for (int64_t z = 0; z < c.trailing_zeros; ++z) v[(order - 1 - z) * c.incv] = 0.0f;
    // tau is not tied to the length of v, so H need not be orthogonal. The routines have to apply
    // I - tau*v*v' for the numbers they are given.
    const float tau = 1.25f;
    const int64_t k = c.unit_at;
    std::vector<float> v_unit = v;
    // The unit is set after the trailing zeros, so it survives where both fall on the same
    // element. The elements before k keep their values and take part in the expected product.
    v_unit[(k - 1) * c.incv] = 1.0f;
    const dmatrix want = reflected(c.left, c0, v_unit, c.incv, tau);
    const char* side = c.left ? "L" : "R";
    // work starts as NaN, so a routine that adds to it before setting it spoils C. The size is one
    // element for each column (left) or row (right) of C, and one spare.
    std::vector<float> work(static_cast<size_t>(c.left ? c.n : c.m) + 1, nan_value);

    // slarf reads the unit from v itself, so it gets the vector with the 1 written in, and only in
    // the cases where that is the first element.
    if (k == 1) {
      std::vector<float> cf = to_float(c0);
      zeb_lapack_slarf(side, &c.m, &c.n, v_unit.data(), &c.incv, &tau, cf.data(), &ldc,
                       work.data(), 1);
      EXPECT_LT(residual_ratio(want, from_float(cf.data(), c.m, c.n, ldc)), 30.0)
          << "slarf " << side << " " << c.m << "x" << c.n;
    }
    std::vector<float> cf = to_float(c0), v_marked = v;
    v_marked[(k - 1) * c.incv] = nan_value;  // v(k) must not be read
    zeb_lapack_slarf1(side, &c.m, &c.n, &k, v_marked.data(), &c.incv, &tau, cf.data(), &ldc,
                      work.data(), 1);
    // The NaN must still be there afterwards, so the routine may not leave a 1 in the caller's
    // vector.
    EXPECT_TRUE(std::isnan(v_marked[(k - 1) * c.incv]));
    EXPECT_LT(residual_ratio(want, from_float(cf.data(), c.m, c.n, ldc)), 30.0)
        << "slarf1 " << side << " " << c.m << "x" << c.n << " k=" << k;
  }
  // tau = 0 leaves C alone, also when C holds NaNs.
  const int64_t m = 3, n = 2, one = 1;
  // One NaN is enough to tell skipping from computing: 0 * NaN is NaN, so a routine that went
  // through the update would spread it to other elements of C.
  std::vector<float> c = {1, nan_value, 3, 4, 5, 6}, v = {1, 2, 3}, work(4);
  const float zero = 0.0f;
  const std::vector<float> before = c;
  zeb_lapack_slarf("L", &m, &n, v.data(), &one, &zero, c.data(), &m, work.data(), 1);
  zeb_lapack_slarf1("L", &m, &n, &one, v.data(), &one, &zero, c.data(), &m, work.data(), 1);
  // A NaN is not equal to itself, so the element that held one before is checked for still being
  // NaN.
  for (size_t i = 0; i < c.size(); ++i)
    EXPECT_TRUE(c[i] == before[i] || (std::isnan(c[i]) && std::isnan(before[i])));
}

// ---------------------------------------------------------------------------
// Reflector blocks for slarft and slarfb
// ---------------------------------------------------------------------------

struct reflector_block {
  bool forward, rowwise;
  // order is the length of each reflector and k their number, whichever way they are stored. Only
  // ldv depends on the layout.
  int64_t order, k, ldv;
  std::vector<float> v;       // as stored, the parts not to be read NaN
  std::vector<double> dense;  // V as an order x k matrix, units and zeros in place
  std::vector<float> tau;
};

// Whether element `r` of reflector `i` is one of the stored ones.
bool stored(const reflector_block& b, int64_t r, int64_t i) {
  // With order 5 and k = 2, forward reflector 1 stores rows 2 to 4 below its unit in row 1.
  // Backward reflector 0 stores rows 0 to 2 above its unit in row 3.
  return b.forward ? r > i : r < b.order - b.k + i;
}

// Random vectors with their unit element in place and tau = 2/(v'v), so
// that every H(i) is orthogonal (to rounding) and T stays of the size of an
// orthogonal factor's.
void make_block(bool forward, bool rowwise, int64_t order, int64_t k, uint64_t seed,
                reflector_block* block) {
  // The extra row makes the leading dimension differ from the row count. It stays NaN, so a
  // routine that steps through V by the wrong length is likely to run into it.
  const int64_t rows = rowwise ? k : order, cols = rowwise ? order : k, ld = rows + 1;
  const dmatrix values = random_matrix(rows, cols, seed, ld);
  block->forward = forward;
  block->rowwise = rowwise;
  block->order = order;
  block->k = k;
  block->ldv = ld;
  // Fills the whole array with NaN first; the loop then writes just the stored elements, which
  // leaves the units, the zeros and the padding unreadable.
  block->v.assign(values.v.size(), nan_value);
  block->dense.assign(static_cast<size_t>(order * k), 0.0);
  block->tau.assign(static_cast<size_t>(k), 0.0f);
  // Forward units lie on the diagonal from the top, backward ones on the diagonal that ends in the
  // last row.
  const int64_t unit_shift = forward ? 0 : order - k;
  for (int64_t i = 0; i < k; ++i) {
    double squares = 0.0;
    for (int64_t r = 0; r < order; ++r) {
      const size_t at = static_cast<size_t>(rowwise ? i + r * ld : r + i * ld);
      double value = 0.0;
      if (stored(*block, r, i)) {
        block->v[at] = static_cast<float>(values.v[at]);
        // Takes the value after its rounding to float, so the double products use exactly the
        // numbers that the routine sees.
        value = block->v[at];
      } else if (r == i + unit_shift) {
        value = 1.0;
      }
      block->dense[static_cast<size_t>(r + i * order)] = value;
      squares += value * value;
    }
    // The sum contains the unit, so it is at least 1 and the division is defined. A reflector with
    // nothing stored, such as the last forward one for k = order, gets tau = 2.
    block->tau[static_cast<size_t>(i)] = static_cast<float>(2.0 / squares);
  }
}

// I - V*T*V' in double, T (k x k, ld ldt) the routine's, only its triangle.
dmatrix block_reflector(const reflector_block& b, const float* t, int64_t ldt, bool transposed) {
  dmatrix v(b.order, b.k), tm(b.k, b.k);
  for (int64_t j = 0; j < b.k; ++j) {
    for (int64_t i = 0; i < b.order; ++i) v(i, j) = b.dense[static_cast<size_t>(i + j * b.order)];
    // Copies just the triangle that belongs to T. The other one may hold the caller's marker,
    // which would ruin the product.
    for (int64_t i = 0; i < b.k; ++i)
      if (b.forward ? i <= j : i >= j) tm(i, j) = t[static_cast<size_t>(i + j * ldt)];
  }
  // Transposing T alone is enough for H', because (V*T*V')' = V*T'*V'.
  return difference(identity(b.order), multiply(multiply(v, false, tm, transposed), false, v, true));
}

// H(1)*...*H(k) (forward) or H(k)*...*H(1) (backward) in double.
dmatrix reflector_product(const reflector_block& b) {
  dmatrix h = identity(b.order);
  for (int64_t step = 0; step < b.k; ++step) {
    // The product grows on the right, so the backward case has to begin with the last reflector to
    // get H(k)*...*H(1).
    const int64_t i = b.forward ? step : b.k - 1 - step;
    dmatrix reflector = identity(b.order);
    for (int64_t c = 0; c < b.order; ++c)
      for (int64_t r = 0; r < b.order; ++r)
        reflector(r, c) -= double(b.tau[i]) * b.dense[static_cast<size_t>(r + i * b.order)] *
                           b.dense[static_cast<size_t>(c + i * b.order)];
    h = multiply(h, false, reflector, false);
  }
  return h;
}

// The T of the block in double, by the reference dlarft on the single
// values.
std::vector<double> reference_factor(const reflector_block& b) {
  // The pointer is used without a check, so callers must first make sure that the reference
  // library could be loaded.
  auto dlarft = reference_routine<dlarft_function>("dlarft_");
  // V starts with zeros and is filled from the dense form, units included, so no NaN reaches the
  // reference.
  std::vector<double> v(b.v.size(), 0.0), tau(b.tau.begin(), b.tau.end());
  for (int64_t i = 0; i < b.k; ++i)
    for (int64_t r = 0; r < b.order; ++r)
      v[static_cast<size_t>(b.rowwise ? i + r * b.ldv : r + i * b.ldv)] =
          b.dense[static_cast<size_t>(r + i * b.order)];
  std::vector<double> t(static_cast<size_t>(b.k * b.k), 0.0);
  dlarft(b.forward ? "F" : "B", b.rowwise ? "R" : "C", &b.order, &b.k, v.data(), &b.ldv,
         tau.data(), t.data(), &b.k, 1, 1);
  return t;
}

const char* layout_name(bool forward, bool rowwise) {
  return forward ? (rowwise ? "F/R" : "F/C") : (rowwise ? "B/R" : "B/C");
}

TEST(LapackReflectors, SlarftEveryLayout) {
  // T must give the product of the reflectors, and (where the reference can
  // be loaded) equal the reference dlarft's T in double.
  const bool with_reference = reference_routine<dlarft_function>("dlarft_") != nullptr;
  if (!with_reference)
    std::printf("[ reflectors ] no reference dlarft here: T checked by its definition only\n");
  // k = 40 runs three groups of 16, k = 70 three of 32 (ilaenv's SLARFT
  // block sizes); k = 1 and k = order are the edges.
  const int64_t shapes[][2] = {{1, 1}, {6, 1}, {5, 5}, {9, 4}, {100, 40}, {200, 70}, {70, 70}};
  uint64_t seed = 500;
  for (bool forward : {true, false})
    for (bool rowwise : {false, true})
      for (const auto& shape : shapes) {
        reflector_block b;
        make_block(forward, rowwise, shape[0], shape[1], ++seed, &b);
        // Three extra rows make ldt differ from k, which shows an index computed with the wrong
        // one.
        const int64_t ldt = b.k + 3;
        // Marks T before the call. A caller may keep other data in the unused triangle, so the
        // marker has to be found there unchanged.
        const float sentinel = 777.0f;
        std::vector<float> t(static_cast<size_t>(ldt * b.k), sentinel);
        zeb_lapack_slarft(forward ? "F" : "B", rowwise ? "R" : "C", &b.order, &b.k, b.v.data(),
                          &b.ldv, b.tau.data(), t.data(), &ldt, 1, 1);
        const std::string where = std::string(layout_name(forward, rowwise)) +
                                  " n=" + std::to_string(b.order) + " k=" + std::to_string(b.k);
        for (int64_t j = 0; j < b.k; ++j)
          for (int64_t i = 0; i < b.k; ++i) {
            if (forward ? i > j : i < j) {
              EXPECT_EQ(t[static_cast<size_t>(i + j * ldt)], sentinel)
                  << where << ": the other triangle of T is written";
            }
          }
        // This check needs no reference: it multiplies the single reflectors together and compares
        // the result with I - V*T*V'.
        EXPECT_LT(residual_ratio(reflector_product(b), block_reflector(b, t.data(), ldt, false)),
                  30.0)
            << where;
        if (!with_reference) continue;
        const std::vector<double> want = reference_factor(b);
        // largest starts at 1, so the error is divided by at least 1 even when T is small, and a
        // tiny T does not blow up the ratio.
        double largest = 1.0, error = 0.0;
        for (int64_t j = 0; j < b.k; ++j)
          for (int64_t i = 0; i < b.k; ++i) {
            if (forward ? i > j : i < j) continue;
            const float got = t[static_cast<size_t>(i + j * ldt)];
            const double reference = want[static_cast<size_t>(i + j * b.k)];
            largest = std::max(largest, std::fabs(reference));
            // std::max would keep the old error when the new one is NaN, because the comparison is
            // false. Turning NaN into infinity makes sure that it fails the test.
            error = std::max(error, std::isnan(got) ? INFINITY : std::fabs(got - reference));
          }
        EXPECT_LT(error / (largest * b.order * unit_roundoff), 30.0) << where;
      }
}

TEST(LapackReflectors, SlarfbAllSixteenCombinations) {
  // (order of H, k, the other dimension of C); k = order leaves no V2.
  const int64_t shapes[][3] = {{30, 7, 11}, {9, 9, 5}, {50, 20, 33}, {1, 1, 4}};
  uint64_t seed = 900;
  for (bool left : {true, false})
    for (bool transposed : {false, true})
      for (bool forward : {true, false})
        for (bool rowwise : {false, true})
          for (const auto& shape : shapes) {
            reflector_block b;
            make_block(forward, rowwise, shape[0], shape[1], ++seed, &b);
            const char* direct = forward ? "F" : "B";
            const char* storev = rowwise ? "R" : "C";
            const int64_t ldt = b.k, order = b.order;
            std::vector<float> t(static_cast<size_t>(b.k * b.k), 0.0f);
            // T comes from slarft, and the expected result below uses the same T. A fault in
            // slarft would then show in its own test and not be blamed on slarfb.
            zeb_lapack_slarft(direct, storev, &b.order, &b.k, b.v.data(), &b.ldv, b.tau.data(),
                              t.data(), &ldt, 1, 1);
            // op(H) in double from the same V and T.
            const dmatrix h = block_reflector(b, t.data(), ldt, transposed);
            // With {30, 7, 11} C is 30 x 11 on the left and 11 x 30 on the right. ldc leaves one
            // padding row, which is checked at the end.
            const int64_t m = left ? order : shape[2], n = left ? shape[2] : order, ldc = m + 1;
            const dmatrix c0 = random_matrix(m, n, ++seed, ldc);
            const dmatrix want = left ? multiply(h, false, c0, false) : multiply(c0, false, h, false);
            std::vector<float> c = to_float(c0);
            // work holds one row for each column (left) or row (right) of C and one column for
            // each reflector. The left case of {30, 7, 11} gives ldwork = 13 and 91 floats, all
            // NaN at the start.
            const int64_t ldwork = (left ? n : m) + 2;
            std::vector<float> work(static_cast<size_t>(ldwork * b.k), nan_value);
            zeb_lapack_slarfb(left ? "L" : "R", transposed ? "T" : "N", direct, storev, &m, &n,
                              &b.k, b.v.data(), &b.ldv, t.data(), &ldt, c.data(), &ldc,
                              work.data(), &ldwork, 1, 1, 1, 1);
            EXPECT_LT(residual_ratio(want, from_float(c.data(), m, n, ldc)), 30.0)
                << (left ? "L" : "R") << (transposed ? "T" : "N") << " "
                << layout_name(forward, rowwise) << " order=" << order << " k=" << b.k;
            // The padding element of column j lies at m + j*ldc. It must keep its exact value,
            // since a caller may be passing a part of a larger matrix.
            for (int64_t j = 0; j < n; ++j)
              EXPECT_EQ(c[static_cast<size_t>(m + j * ldc)], static_cast<float>(c0.v[static_cast<size_t>(m + j * ldc)]))
                  << "padding row written";
          }
}

}  // namespace
