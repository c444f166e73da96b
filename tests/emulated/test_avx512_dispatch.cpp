// Dispatch on an AVX-512 processor. This machine's own processors may lack
// AVX-512, so these cases run in the statically linked zeb_avx512_tests,
// natively where the processor has AVX-512 and otherwise on an emulated one.
// They check that detection picks class 7 and the avx512 family, and that
// the public entry reaches the avx512 kernel unchanged.
//
// The runner sets ZEB_EXPECT_AVX512=1 when it has chosen a processor with
// AVX-512: a processor (or an emulator) without it is then a failure, not a
// skip, so a run that never executed the avx512 kernels cannot pass.
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "blas/vector_kernels.h"
#include "tests/family_support.h"
#include "zeb.h"

namespace {

// Skips the case on a processor without AVX-512 F/DQ/BW/VL, unless the
// runner promised one; then the missing features are the failure. (The
// compiler's runtime behind has_avx512 also checks that the operating system
// saves the zmm and mask state, which the library's detection requires too.)
#define ZEB_REQUIRE_AVX512()                                                              \
  do {                                                                                    \
    if (!zeb::family_test::has_avx512()) {                                                \
      if (zeb::family_test::avx512_expected())                                            \
        FAIL() << "ZEB_EXPECT_AVX512=1 but the processor lacks AVX-512 F/DQ/BW/VL";      \
      GTEST_SKIP() << "the processor lacks AVX-512 F/DQ/BW/VL: nothing to dispatch to";   \
    }                                                                                     \
  } while (0)

uint32_t bits_of(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Vector storage for n elements at stride inc (negative strides walk from
// the far end, so the storage is the same size either way).
size_t storage_for(int64_t n, int64_t inc) {
  int64_t step = inc < 0 ? -inc : inc;
  return n > 0 ? static_cast<size_t>(1 + (n - 1) * step) : 1;
}

std::vector<float> random_vector(size_t size, std::mt19937& engine) {
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  std::vector<float> v(size);
  for (float& element : v) element = value(engine);
  return v;
}

// Storage index of element i of a vector with n elements at stride inc.
size_t element(int64_t i, int64_t n, int64_t inc) {
  return static_cast<size_t>(inc >= 0 ? i * inc : (n - 1 - i) * -inc);
}

TEST(Avx512Dispatch, DetectsClassSeven) {
  ZEB_REQUIRE_AVX512();
  EXPECT_EQ(zeb_serv_cpu_detect(), 7);
}

TEST(Avx512Dispatch, RunsTheAvx512Family) {
  ZEB_REQUIRE_AVX512();
  EXPECT_STREQ(zeb_serv_kernel_family(), "avx512");
}

struct shape {
  int64_t n, incx, incy;
};

// Lengths around the 16-lane zmm width and the 4 x 16 unrolling a kernel may
// use, so that full blocks, masked tails and their mixes all run; strides
// that are unit, wide and negative.
std::vector<shape> shapes() {
  std::vector<shape> all;
  for (int64_t n : {1, 2, 7, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 1000})
    for (auto inc : {std::pair<int64_t, int64_t>{1, 1}, {2, 1}, {1, 3}, {-1, 1}, {1, -2}, {-3, -1}})
      all.push_back({n, inc.first, inc.second});
  return all;
}

// saxpby_ passes its arguments through the front and the dispatcher to the
// avx512 kernel: calling that kernel directly must give the same bits, and
// both must agree with a double-precision reference to within the rounding
// of a product and a sum (or one fused step, whichever the kernel does).
TEST(Avx512Dispatch, PublicSaxpbyMatchesTheAvx512KernelBitForBit) {
  ZEB_REQUIRE_AVX512();
  std::mt19937 engine(20240611);
  const float scalars[][2] = {{1.5f, -0.75f}, {-0.3f, 1.0f}, {1.0f, 0.0f},
                              {0.0f, 2.5f},   {1.0f, 1.0f},  {1.0f + 0x1p-12f, -1.0f}};
  int cases = 0;
  for (const shape& s : shapes()) {
    for (const auto& ab : scalars) {
      const float alpha = ab[0], beta = ab[1];
      std::vector<float> x = random_vector(storage_for(s.n, s.incx), engine);
      std::vector<float> y0 = random_vector(storage_for(s.n, s.incy), engine);
      std::vector<float> through_entry = y0, direct = y0;
      saxpby_(&s.n, &alpha, x.data(), &s.incx, &beta, through_entry.data(), &s.incy);
      zeb_blas_avx512_xsaxpby(&s.n, &alpha, x.data(), &s.incx, &beta, direct.data(), &s.incy);
      SCOPED_TRACE("n=" + std::to_string(s.n) + " incx=" + std::to_string(s.incx) +
                   " incy=" + std::to_string(s.incy) + " alpha=" + std::to_string(alpha) +
                   " beta=" + std::to_string(beta));
      size_t mismatches = 0;
      for (size_t k = 0; k < y0.size(); ++k)
        if (bits_of(through_entry[k]) != bits_of(direct[k])) ++mismatches;
      ASSERT_EQ(mismatches, 0u) << "saxpby_ and zeb_blas_avx512_xsaxpby differ";

      std::vector<bool> touched(y0.size(), false);
      for (int64_t i = 0; i < s.n; ++i) {
        size_t ix = element(i, s.n, s.incx), iy = element(i, s.n, s.incy);
        touched[iy] = true;
        double ax = static_cast<double>(alpha) * x[ix], by = static_cast<double>(beta) * y0[iy];
        double bound = 0x1p-22 * (std::fabs(ax) + std::fabs(by));
        ASSERT_NEAR(direct[iy], ax + by, bound) << "element " << i;
      }
      for (size_t k = 0; k < y0.size(); ++k) {
        if (!touched[k]) {
          ASSERT_EQ(bits_of(direct[k]), bits_of(y0[k])) << "gap " << k << " written";
        }
      }
      ++cases;
    }
  }
  EXPECT_GT(cases, 0);
}

// The dispatcher binds once; later calls through the public entry still land
// on the same kernel and produce the same bits.
TEST(Avx512Dispatch, RepeatedCallsStayOnTheAvx512Kernel) {
  ZEB_REQUIRE_AVX512();
  std::mt19937 engine(7);
  const int64_t n = 77, inc = 1;
  const float alpha = 0.625f, beta = -1.25f;
  std::vector<float> x = random_vector(n, engine), y0 = random_vector(n, engine);
  for (int round = 0; round < 3; ++round) {
    std::vector<float> through_entry = y0, direct = y0;
    saxpby_(&n, &alpha, x.data(), &inc, &beta, through_entry.data(), &inc);
    zeb_blas_avx512_xsaxpby(&n, &alpha, x.data(), &inc, &beta, direct.data(), &inc);
    ASSERT_EQ(0, memcmp(through_entry.data(), direct.data(), n * sizeof(float))) << "round " << round;
  }
}

}  // namespace
