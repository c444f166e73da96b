// The rank-1 update kernels of the matrix multiply, C := beta*C + x*(alpha*y)^T,
// of every family, called directly through their exported names. Each is
// checked bit for bit against the scalar formula of its family's rounding:
// separate roundings in def, cnr_def and mc3; in avx2 and avx512 one fused
// multiply-add (C + x*a, and beta*C + (x*a) with x*a rounded first). The
// multiplier a = alpha*y(j) is rounded once per column. C sits in a guarded
// buffer whose guards and padding rows must come back untouched, and x and y
// must be unchanged. Families the processor lacks are skipped with a message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "blas/gemm.h"
#include "tests/family_support.h"
#include "tests/gemm_test_support.h"

namespace {

using namespace zeb::gemm_test;
using zeb::family_test::coverage_report;

struct rank1_family {
  const char* name;
  bool fused;
  decltype(&zeb_blas_def_xsgemmger) kernel;
};

void PrintTo(const rank1_family& family, std::ostream* out) { *out << family.name; }

const rank1_family all_families[] = {
    {"def", false, zeb_blas_def_xsgemmger},
    {"cnr_def", false, zeb_blas_cnr_def_xsgemmger},
    {"mc3", false, zeb_blas_mc3_xsgemmger},
    {"avx2", true, zeb_blas_avx2_xsgemmger},
    {"avx512", true, zeb_blas_avx512_xsgemmger},
};

coverage_report* const coverage = zeb::family_test::add_coverage_report("rank-1 kernels");

class RankOneKernels : public ::testing::TestWithParam<rank1_family> {
 protected:
  void SetUp() override { ZEB_REQUIRE_LISTED_FAMILY(GetParam().name, coverage); }
};

std::string family_name(const ::testing::TestParamInfo<rank1_family>& info) {
  return info.param.name;
}

// The family's formula for one element; c is not used when beta is 0.
float expected_element(bool fused, float alpha, float x, float y, float beta, float c) {
  if (alpha == 0.0f) return beta == 0.0f ? 0.0f : (beta == 1.0f ? c : beta * c);
  const float a = alpha * y;
  if (beta == 0.0f) return x * a;
  const float product = x * a;
  if (beta == 1.0f) return fused ? std::fma(x, a, c) : c + product;
  return fused ? std::fma(beta, c, product) : beta * c + product;
}

// A vector of `count` elements with increment inc; element i follows the
// BLAS convention (with a negative increment it lies at (count-1-i)*|inc|).
struct strided_vector {
  strided_vector(int64_t elements, int64_t increment, value_source& values)
      : count(elements), inc(increment) {
    const int64_t step = inc < 0 ? -inc : inc;
    storage.resize(static_cast<size_t>(count > 0 ? 1 + (count - 1) * step : 1));
    values.fill(storage);
  }
  float operator[](int64_t i) const {
    return storage[static_cast<size_t>(inc < 0 ? (count - 1 - i) * -inc : i * inc)];
  }
  int64_t count, inc;
  std::vector<float> storage;
};

struct rank1_case {
  int64_t m, n, incx, incy, padding;
  float alpha, beta;
  bool nan_in_c;  // C starts as NaN, to see that beta = 0 never reads it
};

// Runs one case and compares every element of C bit for bit.
void check_case(const rank1_family& family, const rank1_case& test, uint64_t seed) {
  SCOPED_TRACE(::testing::Message()
               << family.name << " m=" << test.m << " n=" << test.n << " incx=" << test.incx
               << " incy=" << test.incy << " ldc=m+" << test.padding << " alpha=" << test.alpha
               << " beta=" << test.beta << (test.nan_in_c ? " NaN C" : ""));
  value_source values{seed};
  strided_vector x(test.m, test.incx, values), y(test.n, test.incy, values);
  const std::vector<float> x_before = x.storage, y_before = y.storage;
  const int64_t ldc = (test.m > 0 ? test.m : 1) + test.padding;
  guarded_matrix c(test.m, test.n, ldc, 1);
  if (test.nan_in_c)
    c.fill(quiet_nan);
  else
    c.fill(values);
  const guarded_matrix c_before = c;

  family.kernel("N", "N", &test.m, &test.n, &test.alpha, x.storage.data(), &test.incx,
                y.storage.data(), &test.incy, &test.beta, c.data(), &ldc);

  for (int64_t j = 0; j < test.n; ++j) {
    for (int64_t i = 0; i < test.m; ++i) {
      const float wanted =
          expected_element(family.fused, test.alpha, x[i], y[j], test.beta, c_before.at(i, j));
      ASSERT_TRUE(same_bits(c.at(i, j), wanted))
          << "C(" << i << "," << j << ") = " << c.at(i, j) << " (0x" << std::hex
          << bits_of(c.at(i, j)) << "), expected " << wanted << " (0x" << bits_of(wanted) << ")";
    }
  }
  ASSERT_TRUE(c.guards_intact());
  ASSERT_TRUE(same_storage(x.storage, x_before)) << "x changed";
  ASSERT_TRUE(same_storage(y.storage, y_before)) << "y changed";
}

// Row counts around every vector width and unrolled block (4, 8, 16, 32 and
// 64 rows) and the length from which the front copies a strided x.
#ifdef ZEB_EMULATED
const int64_t row_counts[] = {0, 1, 3, 8, 15, 16, 17, 33, 65};
const int64_t column_counts[] = {0, 1, 3};
const int64_t x_increments[] = {1, 3, -2};
const int64_t y_increments[] = {1, -3};
#else
const int64_t row_counts[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100};
const int64_t column_counts[] = {0, 1, 2, 5};
const int64_t x_increments[] = {1, 2, 3, -1, -5};
const int64_t y_increments[] = {1, 3, -2};
#endif

TEST_P(RankOneKernels, MatchFamilyFormulaForEveryShapeAndStride) {
  uint64_t seed = 1;
  for (int64_t m : row_counts)
    for (int64_t n : column_counts)
      for (int64_t incx : x_increments)
        for (int64_t incy : y_increments)
          for (int64_t padding : {0, 3})
            for (float beta : {0.0f, 1.0f, 0.75f})
              check_case(GetParam(), {m, n, incx, incy, padding, 2.5f, beta, false}, ++seed);
}

TEST_P(RankOneKernels, SpecialScalarsFollowTheFormula) {
  // alpha = 0 never reads x or y and settles C by beta alone; beta = 0 never
  // reads C, so NaNs there do not survive; NaN scalars count as neither 0
  // nor 1 and reach every element they act on.
  uint64_t seed = 1000;
  for (float alpha : {0.0f, 1.0f, -1.0f, 2.5f, quiet_nan})
    for (float beta : {0.0f, 1.0f, 0.5f, quiet_nan})
      for (int64_t incx : {1, 2})
        for (bool nan_in_c : {false, true})
          check_case(GetParam(), {33, 3, incx, 1, 2, alpha, beta, nan_in_c}, ++seed);
}

TEST_P(RankOneKernels, ZeroAlphaAndBetaStoreExactZerosOverNaN) {
  const int64_t m = 19, n = 4, ldc = 21, inc = 1;
  const float alpha = 0.0f, beta = 0.0f;
  guarded_matrix c(m, n, ldc);
  c.fill(quiet_nan);
  // x and y are not read: null addresses would fault if they were.
  GetParam().kernel("N", "N", &m, &n, &alpha, nullptr, &inc, nullptr, &inc, &beta, c.data(), &ldc);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < m; ++i) ASSERT_EQ(bits_of(c.at(i, j)), 0u) << i << "," << j;
  EXPECT_TRUE(c.guards_intact());
}

TEST_P(RankOneKernels, EmptyOrNegativeShapesTouchNothing) {
  const float alpha = 2.0f, beta = 0.0f;
  const int64_t inc = 1, ldc = 4;
  for (auto [m, n] : {std::pair<int64_t, int64_t>{0, 3}, {3, 0}, {-1, 3}, {3, -2}}) {
    guarded_matrix c(4, 3, ldc);
    c.fill(quiet_nan);
    const std::vector<float> before = c.storage;
    GetParam().kernel("N", "N", &m, &n, &alpha, nullptr, &inc, nullptr, &inc, &beta, c.data(),
                      &ldc);
    EXPECT_TRUE(same_storage(c.storage, before)) << "m=" << m << " n=" << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Families, RankOneKernels, ::testing::ValuesIn(all_families), family_name);

}  // namespace
