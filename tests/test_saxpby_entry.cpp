// SAXPBY through its public entry points: every spelling runs the same code,
// the early returns touch nothing, and the result is bit for bit the one of
// the kernel family that the dispatcher chose.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "blas/vector_kernels.h"
#include "service/zeb_service.h"
#include "zeb.h"

namespace {

using saxpby_entry = void (*)(const zeb_int*, const float*, const float*, const zeb_int*,
                              const float*, float*, const zeb_int*);

const saxpby_entry entries[] = {saxpby, saxpby_, SAXPBY, saxpby_64, saxpby_64_, SAXPBY_64};

saxpby_entry chosen_kernel() {
  const saxpby_entry kernels[] = {zeb_blas_def_xsaxpby, zeb_blas_cnr_def_xsaxpby,
                                  zeb_blas_mc3_xsaxpby, zeb_blas_avx2_xsaxpby,
                                  zeb_blas_avx512_xsaxpby};
  return kernels[zeb_serv_switch_family()];
}

std::vector<float> inputs(size_t n, float scale) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = scale * static_cast<float>(sin(0.37 * i + 1.0));
  return v;
}

TEST(SaxpbyEntry, EverySpellingMatchesTheChosenKernelBitForBit) {
  const zeb_int n = 1003, incx = 1, incy = 1;
  const float alpha = 1.7f, beta = -0.3f;
  std::vector<float> x = inputs(n, 3.0f), y0 = inputs(n, -2.0f);
  std::vector<float> expected = y0;
  chosen_kernel()(&n, &alpha, x.data(), &incx, &beta, expected.data(), &incy);
  for (saxpby_entry entry : entries) {
    std::vector<float> y = y0;
    entry(&n, &alpha, x.data(), &incx, &beta, y.data(), &incy);
    EXPECT_EQ(memcmp(y.data(), expected.data(), n * sizeof(float)), 0);
  }
}

TEST(SaxpbyEntry, NothingToDoTouchesNothing) {
  const float nan = NAN;
  std::vector<float> y(16, nan), x(16, INFINITY);
  const zeb_int one = 1;
  const float zero = 0.0f, unit = 1.0f;
  struct {
    zeb_int n;
    float alpha, beta;
  } cases[] = {{0, 2.0f, 3.0f}, {-4, 2.0f, 3.0f}, {16, zero, unit}};
  for (const auto& c : cases) {
    // Reading y would be harmless, but writing it would turn NaN into a
    // number or an infinity into NaN: the NaN pattern must survive as is.
    saxpby_(&c.n, &c.alpha, x.data(), &one, &c.beta, y.data(), &one);
    for (float value : y) ASSERT_TRUE(isnan(value));
  }
}

TEST(SaxpbyEntry, NanScalarsAreNeitherZeroNorOne) {
  const zeb_int n = 8, one = 1;
  const float nan = NAN, zero = 0.0f, unit = 1.0f;
  std::vector<float> x(8, 1.0f), y(8, 1.0f);
  saxpby_(&n, &nan, x.data(), &one, &unit, y.data(), &one);
  for (float value : y) EXPECT_TRUE(isnan(value));
  std::vector<float> y2(8, 1.0f);
  saxpby_(&n, &zero, x.data(), &one, &nan, y2.data(), &one);
  for (float value : y2) EXPECT_TRUE(isnan(value));
}

TEST(SaxpbyEntry, NegativeIncrementReversesX) {
  const zeb_int n = 5, minus_one = -1, one = 1;
  const float unit = 1.0f, zero = 0.0f;
  std::vector<float> x = {1, 2, 3, 4, 5}, y(5, NAN);
  saxpby_(&n, &unit, x.data(), &minus_one, &zero, y.data(), &one);
  EXPECT_EQ(y, (std::vector<float>{5, 4, 3, 2, 1}));
}

}  // namespace
