// The vector-primitive kernels of every family, called directly through their
// exported names. Each family is checked bit for bit against the scalar
// formula of its own rounding (separate roundings for def, cnr_def and mc3,
// fused multiply-adds for avx2 and avx512); the norm against a double-precision
// sum within one unit in the last place. Every case runs in a guarded buffer
// whose untouched elements (guards, gaps between strided elements) and whose
// input vector must come back unchanged. Families the processor lacks are
// skipped with a message, and the process says which families it covered.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "blas/vector_kernels.h"
#include "tests/family_support.h"
#include "tests/gemm_test_support.h"

namespace {

// ---------------------------------------------------------------------------
// The families
// ---------------------------------------------------------------------------

struct kernel_family {
  const char* name;
  bool fused;  // fused multiply-adds (avx2, avx512) or separate roundings
  decltype(&zeb_blas_def_xsaxpby) saxpby;
  decltype(&zeb_blas_def_xscopy) copy;
  decltype(&zeb_blas_def_xsscal) scale;
  decltype(&zeb_blas_def_xsaxpy) axpy;
  decltype(&zeb_blas_def_xsnrm2) norm;
  decltype(&zeb_blas_def_xsswap) swap;
  decltype(&zeb_blas_def_xsrot) rotation;
  decltype(&zeb_blas_avx2_xsrotm) modified_rotation;  // only in the AVX families
};

void PrintTo(const kernel_family& family, std::ostream* out) { *out << family.name; }

#define ZEB_FAMILY_KERNELS(family)                                                        \
  zeb_blas_##family##_xsaxpby, zeb_blas_##family##_xscopy, zeb_blas_##family##_xsscal,    \
      zeb_blas_##family##_xsaxpy, zeb_blas_##family##_xsnrm2, zeb_blas_##family##_xsswap, \
      zeb_blas_##family##_xsrot

const kernel_family all_families[] = {
    {"def", false, ZEB_FAMILY_KERNELS(def), nullptr},
    {"cnr_def", false, ZEB_FAMILY_KERNELS(cnr_def), nullptr},
    {"mc3", false, ZEB_FAMILY_KERNELS(mc3), nullptr},
    {"avx2", true, ZEB_FAMILY_KERNELS(avx2), zeb_blas_avx2_xsrotm},
    {"avx512", true, ZEB_FAMILY_KERNELS(avx512), zeb_blas_avx512_xsrotm},
};

const kernel_family rotm_families[] = {all_families[3], all_families[4]};

#undef ZEB_FAMILY_KERNELS

zeb::family_test::coverage_report* const coverage =
    zeb::family_test::add_coverage_report("vector kernels");

class VectorKernels : public ::testing::TestWithParam<kernel_family> {
 protected:
  void SetUp() override { ZEB_REQUIRE_LISTED_FAMILY(GetParam().name, coverage); }
};

class ModifiedRotationKernels : public VectorKernels {};

std::string family_name(const ::testing::TestParamInfo<kernel_family>& info) {
  return info.param.name;
}

// ---------------------------------------------------------------------------
// Guarded strided vectors
// ---------------------------------------------------------------------------

constexpr int64_t guard_floats = 16;
constexpr int64_t alignment_room = 16;  // floats, enough to reach a 64-byte boundary

// n elements with increment inc, laid out in a buffer with guard floats on
// both sides; the base address lies `offset` floats past a 64-byte boundary.
// Element i follows the BLAS convention: with a negative increment it is at
// base + (n-1-i)*|inc|.
struct guarded_vector {
  guarded_vector(int64_t count, int64_t increment, int64_t offset) : n(count), inc(increment) {
    const int64_t step = inc < 0 ? -inc : inc;
    const int64_t span = n < 1 ? 0 : 1 + (n - 1) * step;
    storage.resize(
        static_cast<size_t>(alignment_room + guard_floats + offset + span + guard_floats));
    const uintptr_t address = reinterpret_cast<uintptr_t>(storage.data());
    start = static_cast<int64_t>((64 - address % 64) % 64 / sizeof(float)) + guard_floats + offset;
  }
  float* base() { return storage.data() + start; }
  size_t at(int64_t i) const {
    return static_cast<size_t>(start + (inc < 0 ? (n - 1 - i) * -inc : i * inc));
  }

  int64_t n, inc, start;
  std::vector<float> storage;
};

// Deterministic values in [-4, 4) with full significands, so that products
// and sums round and the two rounding rules give different bits.
using zeb::gemm_test::value_source;

const float quiet_nan = std::numeric_limits<float>::quiet_NaN();
const float infinity = std::numeric_limits<float>::infinity();

uint32_t bits_of(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Bit for bit, except that any NaN matches any NaN: which payload an
// operation with several NaN operands keeps depends on the operand order the
// compiler picked.
::testing::AssertionResult same_bits(const std::vector<float>& actual,
                                     const std::vector<float>& expected) {
  for (size_t i = 0; i < expected.size(); ++i) {
    const bool both_nan = std::isnan(actual[i]) && std::isnan(expected[i]);
    if (bits_of(actual[i]) != bits_of(expected[i]) && !both_nan) {
      char text[160];
      std::snprintf(text, sizeof text, "storage float %zu is %a (0x%08x), expected %a (0x%08x)", i,
                    actual[i], bits_of(actual[i]), expected[i], bits_of(expected[i]));
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// The scalar formulas of the two rounding rules
// ---------------------------------------------------------------------------

float reference_axpby(bool fused, float alpha, float x, float beta, float y) {
  if (beta == 0.0f) return alpha * x;
  if (fused) return std::fma(alpha, x, beta * y);
  const float scaled_x = alpha * x, scaled_y = beta * y;
  return scaled_x + scaled_y;
}

float reference_axpy(bool fused, float alpha, float x, float y) {
  if (fused) return std::fma(alpha, x, y);
  const float scaled_x = alpha * x;
  return scaled_x + y;
}

// x' = h11*x + h12*y, y' = h21*x + h22*y: the x term rounded, then one fused
// multiply-add of the y term.
void reference_modified_rotation(float h11, float h21, float h12, float h22, float& x, float& y) {
  const float new_x = std::fma(h12, y, h11 * x);
  y = std::fma(h22, y, h21 * x);
  x = new_x;
}

void reference_rotation(bool fused, float c, float s, float& x, float& y) {
  if (fused) return reference_modified_rotation(c, -s, s, c, x, y);
  const float cx = c * x, sy = s * y, cy = c * y, sx = s * x;
  x = cx + sy;
  y = cy - sx;
}

// ---------------------------------------------------------------------------
// Shapes
// ---------------------------------------------------------------------------

struct pair_shape {
  int64_t n, incx, incy;
  int64_t x_offset, y_offset;  // floats past a 64-byte boundary
};

std::ostream& operator<<(std::ostream& out, const pair_shape& shape) {
  return out << "n=" << shape.n << " incx=" << shape.incx << " incy=" << shape.incy
             << " x offset=" << shape.x_offset << " y offset=" << shape.y_offset;
}

// The shapes of the two-vector kernels. y 4 bytes past a 64-byte boundary is
// aligned to neither 32 nor 64 bytes, so the AVX families run a masked head
// (15 lanes in avx512, 7 in avx2) before the blocks; 0, 1, 7, 8, 9, 63, 64,
// 65 and 1000 cross every vector, block and tail boundary. Then x sharing y's
// alignment and not, both aligned, and the strided and mixed increments.
const pair_shape pair_shapes[] = {
    {0, 1, 1, 3, 1},   {1, 1, 1, 3, 1},   {7, 1, 1, 3, 1},    {8, 1, 1, 3, 1},    {9, 1, 1, 3, 1},
    {63, 1, 1, 3, 1},  {64, 1, 1, 3, 1},  {65, 1, 1, 3, 1},   {1000, 1, 1, 3, 1}, {100, 1, 1, 5, 5},
    {65, 1, 1, 0, 0},  {130, 1, 1, 0, 9}, {-1, 1, 1, 0, 1},   {1, -1, 1, 0, 1},   {9, -1, 1, 0, 1},
    {65, -1, 1, 2, 1}, {64, 1, -1, 0, 3}, {63, -1, -1, 1, 1}, {7, 2, 3, 0, 1},    {65, 2, 3, 1, 2},
    {17, -2, 3, 0, 0}, {33, 3, -2, 0, 5},
};

// Scalar cases not marked all_shapes leave out the shapes longer than this:
// the same paths, less work for the emulated processor.
constexpr int64_t short_shape = 130;

// Runs `call` on guarded x and y of the given shape, filled with values (or
// NaN in y), and compares both buffers with what `reference` makes of copies.
template <class Call, class Reference>
void check_pair(const pair_shape& shape, bool nan_y, int64_t infinite_x_element, Call call,
                Reference reference) {
  guarded_vector x(shape.n, shape.incx, shape.x_offset);
  guarded_vector y(shape.n, shape.incy, shape.y_offset);
  value_source values{0x9e3779b97f4a7c15ull ^ static_cast<uint64_t>(shape.n * 131 + shape.incx)};
  values.fill(x.storage);
  values.fill(y.storage);
  if (nan_y)
    for (float& value : y.storage) value = quiet_nan;
  if (infinite_x_element >= 0 && infinite_x_element < shape.n)
    x.storage[x.at(infinite_x_element)] = infinity;
  std::vector<float> expected_x = x.storage, expected_y = y.storage;
  reference(shape.n, x, expected_x, y, expected_y);
  call(x, y);
  EXPECT_TRUE(same_bits(x.storage, expected_x)) << "x";
  EXPECT_TRUE(same_bits(y.storage, expected_y)) << "y";
}

// ---------------------------------------------------------------------------
// SAXPBY
// ---------------------------------------------------------------------------

struct axpby_scalars {
  float alpha, beta;
  bool nan_y;       // y full of NaN (beta = 0 must not read it)
  bool infinite_x;  // an infinity in x (alpha = 0 must still multiply it)
  bool all_shapes;
  const char* what;
};

const axpby_scalars axpby_cases[] = {
    {1.7f, -0.6f, false, false, true, "ordinary alpha and beta"},
    {1.3f, 0.0f, true, false, true, "beta 0 over a y full of NaN"},
    {-0.5f, -0.0f, true, false, false, "beta -0 over a y full of NaN"},
    {1.0f, 0.0f, false, false, false, "alpha 1, beta 0: a copy (reversed with incx -1)"},
    {0.0f, 1.0f, false, true, false, "alpha 0, beta 1: nothing changes, infinite x included"},
    {0.0f, 2.0f, false, true, false, "alpha 0, beta 2: an infinite x gives NaN"},
    {quiet_nan, 1.0f, false, false, false, "NaN alpha"},
    {0.0f, quiet_nan, false, false, false, "alpha 0, NaN beta"},
    {-1.0f, 1.0f, false, false, false, "alpha -1, beta 1"},
};

TEST_P(VectorKernels, SaxpbyMatchesTheFamilyFormula) {
  const kernel_family& family = GetParam();
  for (const axpby_scalars& scalars : axpby_cases) {
    for (const pair_shape& shape : pair_shapes) {
      if (!scalars.all_shapes && shape.n > short_shape) continue;
      std::ostringstream trace;
      trace << scalars.what << ", " << shape;
      SCOPED_TRACE(trace.str());
      check_pair(
          shape, scalars.nan_y, scalars.infinite_x ? 2 : -1,
          [&](guarded_vector& x, guarded_vector& y) {
            family.saxpby(&shape.n, &scalars.alpha, x.base(), &shape.incx, &scalars.beta, y.base(),
                          &shape.incy);
          },
          [&](int64_t n, const guarded_vector& x, std::vector<float>& ex, const guarded_vector& y,
              std::vector<float>& ey) {
            if (scalars.alpha == 0.0f && scalars.beta == 1.0f) return;
            for (int64_t i = 0; i < n; ++i)
              ey[y.at(i)] = reference_axpby(family.fused, scalars.alpha, ex[x.at(i)], scalars.beta,
                                            ey[y.at(i)]);
          });
    }
  }
}

// ---------------------------------------------------------------------------
// Copy
// ---------------------------------------------------------------------------

// The pair shapes, plus copies on both sides of 15000 bytes (3750 and 3751
// elements) with shared and different alignments, and increment 0 (x[0] into
// every element) short and long.
const pair_shape extra_copy_shapes[] = {
    {3750, 1, 1, 1, 6},   {3751, 1, 1, 1, 6}, {3751, 1, 1, 2, 2},
    {3751, -1, -1, 0, 1}, {65, 0, 1, 0, 1},   {3751, 0, 1, 0, 1},
    {3765, 0, 1, 0, 3},   {9, 0, -2, 0, 0},   {100, 1, 1, 3, 1},
};

TEST_P(VectorKernels, CopyMovesEveryElement) {
  const kernel_family& family = GetParam();
  std::vector<pair_shape> shapes(std::begin(pair_shapes), std::end(pair_shapes));
  shapes.insert(shapes.end(), std::begin(extra_copy_shapes), std::end(extra_copy_shapes));
  for (const pair_shape& shape : shapes) {
    std::ostringstream trace;
    trace << shape;
    SCOPED_TRACE(trace.str());
    check_pair(
        shape, false, -1,
        [&](guarded_vector& x, guarded_vector& y) {
          family.copy(&shape.n, x.base(), &shape.incx, y.base(), &shape.incy);
        },
        [](int64_t n, const guarded_vector& x, std::vector<float>& ex, const guarded_vector& y,
           std::vector<float>& ey) {
          for (int64_t i = 0; i < n; ++i) ey[y.at(i)] = ex[x.at(i)];
        });
  }
}

// ---------------------------------------------------------------------------
// Axpy
// ---------------------------------------------------------------------------

struct axpy_scalars {
  float alpha;
  bool infinite_x;
  bool all_shapes;
  const char* what;
};

const axpy_scalars axpy_cases[] = {
    {1.7f, false, true, "ordinary alpha"},
    {0.0f, true, false, "alpha 0 is computed: an infinite x gives NaN"},
    {quiet_nan, false, false, "NaN alpha"},
    {-1.0f, false, false, "alpha -1"},
};

TEST_P(VectorKernels, AxpyMatchesTheFamilyFormula) {
  const kernel_family& family = GetParam();
  for (const axpy_scalars& scalars : axpy_cases) {
    for (const pair_shape& shape : pair_shapes) {
      if (!scalars.all_shapes && shape.n > short_shape) continue;
      std::ostringstream trace;
      trace << scalars.what << ", " << shape;
      SCOPED_TRACE(trace.str());
      check_pair(
          shape, false, scalars.infinite_x ? 2 : -1,
          [&](guarded_vector& x, guarded_vector& y) {
            family.axpy(&shape.n, &scalars.alpha, x.base(), &shape.incx, y.base(), &shape.incy);
          },
          [&](int64_t n, const guarded_vector& x, std::vector<float>& ex, const guarded_vector& y,
              std::vector<float>& ey) {
            for (int64_t i = 0; i < n; ++i)
              ey[y.at(i)] = reference_axpy(family.fused, scalars.alpha, ex[x.at(i)], ey[y.at(i)]);
          });
    }
  }
}

// ---------------------------------------------------------------------------
// Swap and rotation
// ---------------------------------------------------------------------------

TEST_P(VectorKernels, SwapExchangesTheVectors) {
  const kernel_family& family = GetParam();
  for (const pair_shape& shape : pair_shapes) {
    std::ostringstream trace;
    trace << shape;
    SCOPED_TRACE(trace.str());
    check_pair(
        shape, false, -1,
        [&](guarded_vector& x, guarded_vector& y) {
          family.swap(&shape.n, x.base(), &shape.incx, y.base(), &shape.incy);
        },
        [](int64_t n, const guarded_vector& x, std::vector<float>& ex, const guarded_vector& y,
           std::vector<float>& ey) {
          for (int64_t i = 0; i < n; ++i) std::swap(ex[x.at(i)], ey[y.at(i)]);
        });
  }
}

struct rotation_scalars {
  float c, s;
  bool all_shapes;
  const char* what;
};

const rotation_scalars rotation_cases[] = {
    {0.6f, 0.8f, true, "ordinary rotation"},
    {-0.3f, 1.7f, false, "c and s of any size"},
    {1.0f, 0.0f, false, "c 1, s 0: unchanged up to the sign of zero"},
    {quiet_nan, 0.5f, false, "NaN c"},
};

TEST_P(VectorKernels, RotationMatchesTheFamilyFormula) {
  const kernel_family& family = GetParam();
  for (const rotation_scalars& scalars : rotation_cases) {
    for (const pair_shape& shape : pair_shapes) {
      if (!scalars.all_shapes && shape.n > short_shape) continue;
      std::ostringstream trace;
      trace << scalars.what << ", " << shape;
      SCOPED_TRACE(trace.str());
      check_pair(
          shape, false, -1,
          [&](guarded_vector& x, guarded_vector& y) {
            family.rotation(&shape.n, x.base(), &shape.incx, y.base(), &shape.incy, &scalars.c,
                            &scalars.s);
          },
          [&](int64_t n, const guarded_vector& x, std::vector<float>& ex, const guarded_vector& y,
              std::vector<float>& ey) {
            for (int64_t i = 0; i < n; ++i)
              reference_rotation(family.fused, scalars.c, scalars.s, ex[x.at(i)], ey[y.at(i)]);
          });
    }
  }
}

struct rotm_case {
  float param[5];  // flag, h11, h21, h12, h22
  bool all_shapes;
  const char* what;
};

// Entries a flag does not use hold 7, which must not reach the result.
const rotm_case rotm_cases[] = {
    {{-1.0f, 1.3f, 0.2f, -0.7f, 0.9f}, true, "flag -1: all four entries"},
    {{0.0f, 7.0f, 0.25f, -1.5f, 7.0f}, false, "flag 0: h11 = h22 = 1"},
    {{1.0f, 0.5f, 7.0f, 7.0f, -2.0f}, false, "flag 1: h12 = 1, h21 = -1"},
    {{-2.0f, 7.0f, 7.0f, 7.0f, 7.0f}, false, "flag -2: unchanged"},
};

TEST_P(ModifiedRotationKernels, MatchesTheFusedFormula) {
  const kernel_family& family = GetParam();
  for (const rotm_case& rotm : rotm_cases) {
    const float flag = rotm.param[0];
    float h11 = rotm.param[1], h21 = rotm.param[2], h12 = rotm.param[3], h22 = rotm.param[4];
    if (flag == 0.0f) h11 = h22 = 1.0f;
    if (flag == 1.0f) h12 = 1.0f, h21 = -1.0f;
    for (const pair_shape& shape : pair_shapes) {
      if (!rotm.all_shapes && shape.n > short_shape) continue;
      std::ostringstream trace;
      trace << rotm.what << ", " << shape;
      SCOPED_TRACE(trace.str());
      check_pair(
          shape, false, -1,
          [&](guarded_vector& x, guarded_vector& y) {
            family.modified_rotation(&shape.n, x.base(), &shape.incx, y.base(), &shape.incy,
                                     rotm.param);
          },
          [&](int64_t n, const guarded_vector& x, std::vector<float>& ex, const guarded_vector& y,
              std::vector<float>& ey) {
            if (flag == -2.0f) return;
            for (int64_t i = 0; i < n; ++i)
              reference_modified_rotation(h11, h21, h12, h22, ex[x.at(i)], ey[y.at(i)]);
          });
    }
  }
}

// ---------------------------------------------------------------------------
// Scale
// ---------------------------------------------------------------------------

struct single_shape {
  int64_t n, inc, offset;
};

std::ostream& operator<<(std::ostream& out, const single_shape& shape) {
  return out << "n=" << shape.n << " inc=" << shape.inc << " offset=" << shape.offset;
}

const single_shape scale_shapes[] = {
    {0, 1, 1},   {1, 1, 1},  {7, 1, 1},   {8, 1, 1},    {9, 1, 1},
    {63, 1, 1},  {64, 1, 1}, {65, 1, 1},  {1000, 1, 1}, {37, 1, 3},
    {100, 1, 0}, {-1, 1, 0}, {65, -1, 1}, {9, 2, 0},    {33, -3, 2},
};

struct scale_scalars {
  float alpha;
  bool nonfinite_x;  // an infinity and a NaN, which alpha 0 must turn into NaN
  const char* what;
};

const scale_scalars scale_cases[] = {
    {1.5f, false, "ordinary alpha"},
    {0.0f, true, "alpha 0 is computed: infinity and NaN give NaN"},
    {quiet_nan, false, "NaN alpha"},
    {-1.0f, false, "alpha -1"},
};

TEST_P(VectorKernels, ScaleMultipliesEveryElement) {
  const kernel_family& family = GetParam();
  for (const scale_scalars& scalars : scale_cases) {
    for (const single_shape& shape : scale_shapes) {
      std::ostringstream trace;
      trace << scalars.what << ", " << shape;
      SCOPED_TRACE(trace.str());
      guarded_vector x(shape.n, shape.inc, shape.offset);
      value_source values{0x2545f4914f6cdd1dull ^ static_cast<uint64_t>(shape.n)};
      values.fill(x.storage);
      if (scalars.nonfinite_x && shape.n > 3) {
        x.storage[x.at(1)] = infinity;
        x.storage[x.at(3)] = quiet_nan;
      }
      std::vector<float> expected = x.storage;
      for (int64_t i = 0; i < shape.n; ++i) expected[x.at(i)] = scalars.alpha * expected[x.at(i)];
      family.scale(&shape.n, &scalars.alpha, x.base(), &shape.inc);
      EXPECT_TRUE(same_bits(x.storage, expected));
    }
  }
}

// ---------------------------------------------------------------------------
// Norm
// ---------------------------------------------------------------------------

enum class norm_values { ordinary, huge, tiny, half_of_largest, with_nan, with_infinity };

struct norm_case {
  int64_t n, inc, offset;
  norm_values values;
  const char* what;
};

const norm_case norm_cases[] = {
    {-1, 1, 0, norm_values::ordinary, "n -1"},
    {0, 1, 0, norm_values::ordinary, "n 0"},
    {1, 1, 1, norm_values::ordinary, "unit stride"},
    {7, 1, 1, norm_values::ordinary, "unit stride"},
    {9, 1, 3, norm_values::ordinary, "unit stride"},
    {31, 1, 1, norm_values::ordinary, "unit stride"},
    {32, 1, 0, norm_values::ordinary, "unit stride"},
    {33, 1, 5, norm_values::ordinary, "unit stride"},
    {63, 1, 1, norm_values::ordinary, "unit stride"},
    {65, 1, 2, norm_values::ordinary, "unit stride"},
    {1000, 1, 1, norm_values::ordinary, "unit stride"},
    {65, -1, 1, norm_values::ordinary, "increment -1"},
    {65, 2, 0, norm_values::ordinary, "increment 2"},
    {33, -3, 1, norm_values::ordinary, "increment -3"},
    {1, 0, 0, norm_values::ordinary, "increment 0"},
    {100, 0, 1, norm_values::ordinary, "increment 0: x[0] n times"},
    {1000, 1, 3, norm_values::huge, "near the largest float: finite"},
    {65, 2, 1, norm_values::huge, "near the largest float, strided: finite"},
    {4, 1, 0, norm_values::half_of_largest, "4 times half the largest float: the largest"},
    {65, 1, 1, norm_values::tiny, "subnormal values"},
    {65, 1, 1, norm_values::with_nan, "a NaN"},
    {65, 3, 0, norm_values::with_infinity, "an infinity"},
};

TEST_P(VectorKernels, NormMatchesADoublePrecisionSum) {
  const kernel_family& family = GetParam();
  for (const norm_case& c : norm_cases) {
    std::ostringstream trace;
    trace << c.what << ", n=" << c.n << " inc=" << c.inc << " offset=" << c.offset;
    SCOPED_TRACE(trace.str());
    guarded_vector x(c.n, c.inc, c.offset);
    value_source values{0xda942042e4dd58b5ull ^ static_cast<uint64_t>(c.n * 7 + c.inc)};
    values.fill(x.storage);
    for (int64_t i = 0; i < c.n; ++i) {
      float& value = x.storage[x.at(i)];
      if (c.values == norm_values::huge) value *= FLT_MAX / 256.0f;
      if (c.values == norm_values::tiny) value *= 1e-40f;
      if (c.values == norm_values::half_of_largest) value = FLT_MAX / 2.0f;
    }
    if (c.values == norm_values::with_nan) x.storage[x.at(40)] = quiet_nan;
    if (c.values == norm_values::with_infinity) x.storage[x.at(20)] = -infinity;
    const std::vector<float> original = x.storage;

    double sum = 0.0;
    for (int64_t i = 0; i < c.n; ++i) sum += double(original[x.at(i)]) * original[x.at(i)];
    const float expected = static_cast<float>(std::sqrt(sum));

    const float norm = family.norm(&c.n, x.base(), &c.inc);
    EXPECT_TRUE(same_bits(x.storage, original)) << "x changed";
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(norm)) << norm;
      continue;
    }
    // Non-negative floats order like their bit patterns: within one unit in
    // the last place means bit patterns at most 1 apart.
    const int64_t distance = int64_t(bits_of(norm)) - int64_t(bits_of(expected));
    EXPECT_LE(distance < 0 ? -distance : distance, 1)
        << "norm " << norm << ", expected " << expected;
    if (c.values == norm_values::huge || c.values == norm_values::half_of_largest) {
      EXPECT_TRUE(std::isfinite(norm)) << norm;
    }
  }
}

// ---------------------------------------------------------------------------
// Early returns touch nothing
// ---------------------------------------------------------------------------

// A page that faults on any access.
class forbidden_page {
 public:
  forbidden_page() {
    size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    address = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  ~forbidden_page() {
    if (address != MAP_FAILED) munmap(address, size);
  }
  bool valid() const { return address != MAP_FAILED; }
  float* floats() const { return static_cast<float*>(address); }
  const int64_t* integers() const { return static_cast<const int64_t*>(address); }

 private:
  void* address;
  size_t size;
};

// n <= 0: every kernel returns before it reads anything but n. SAXPBY with
// alpha 0 and beta 1 returns before it reads x or y, and so does the
// modified rotation with flag -2. Vectors and scalars lie in a page that
// faults on any access, so a read ends the test process.
TEST_P(VectorKernels, EarlyReturnsTouchNothing) {
  const kernel_family& family = GetParam();
  forbidden_page page;
  ASSERT_TRUE(page.valid());
  float* forbidden = page.floats();
  const int64_t* forbidden_integer = page.integers();
  for (const int64_t n : {int64_t{0}, int64_t{-5}}) {
    family.saxpby(&n, forbidden, forbidden, forbidden_integer, forbidden, forbidden,
                  forbidden_integer);
    family.copy(&n, forbidden, forbidden_integer, forbidden, forbidden_integer);
    family.scale(&n, forbidden, forbidden, forbidden_integer);
    family.axpy(&n, forbidden, forbidden, forbidden_integer, forbidden, forbidden_integer);
    EXPECT_EQ(bits_of(family.norm(&n, forbidden, forbidden_integer)), bits_of(0.0f));
    family.swap(&n, forbidden, forbidden_integer, forbidden, forbidden_integer);
    family.rotation(&n, forbidden, forbidden_integer, forbidden, forbidden_integer, forbidden,
                    forbidden);
    if (family.modified_rotation != nullptr)
      family.modified_rotation(&n, forbidden, forbidden_integer, forbidden, forbidden_integer,
                               forbidden);
  }
  const int64_t n = 1000, one = 1;
  const float zero = 0.0f, unit = 1.0f;
  family.saxpby(&n, &zero, forbidden, &one, &unit, forbidden, &one);
  if (family.modified_rotation != nullptr) {
    const float identity[5] = {-2.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    family.modified_rotation(&n, forbidden, &one, forbidden, &one, identity);
  }
}

INSTANTIATE_TEST_SUITE_P(Families, VectorKernels, ::testing::ValuesIn(all_families), family_name);
INSTANTIATE_TEST_SUITE_P(Families, ModifiedRotationKernels, ::testing::ValuesIn(rotm_families),
                         family_name);

// ---------------------------------------------------------------------------
// The references themselves
// ---------------------------------------------------------------------------

// The bit-for-bit checks above can tell the rounding rules apart only if the
// two formulas differ on the test data: they must, on many elements.
TEST(VectorKernelReferences, RoundingRulesDifferOnTheTestData) {
  value_source values{12345};
  int axpby_differences = 0, axpy_differences = 0, rotation_differences = 0;
  for (int i = 0; i < 1000; ++i) {
    const float x = values.next(), y = values.next();
    if (bits_of(reference_axpby(true, 1.7f, x, -0.6f, y)) !=
        bits_of(reference_axpby(false, 1.7f, x, -0.6f, y)))
      ++axpby_differences;
    if (bits_of(reference_axpy(true, 1.7f, x, y)) != bits_of(reference_axpy(false, 1.7f, x, y)))
      ++axpy_differences;
    float fused_x = x, fused_y = y, separate_x = x, separate_y = y;
    reference_rotation(true, 0.6f, 0.8f, fused_x, fused_y);
    reference_rotation(false, 0.6f, 0.8f, separate_x, separate_y);
    if (bits_of(fused_x) != bits_of(separate_x) || bits_of(fused_y) != bits_of(separate_y))
      ++rotation_differences;
  }
  EXPECT_GT(axpby_differences, 50);
  EXPECT_GT(axpy_differences, 50);
  EXPECT_GT(rotation_differences, 50);
}

}  // namespace
