// The matrix-vector kernels (SGEMV, SGER, STRMV and the diagonal-block
// multiply) of every family, called directly through their exported names.
//
// SGEMV and STRMV are checked against a double-precision reference within
// the rounding-error bound c*k*u*(|alpha|*sum|a||x| + |beta*y|); SGER bit for
// bit against the scalar formula of its family (two roundings in def, cnr_def
// and mc3, one fused multiply-add in avx2 and avx512). Every case runs in
// guarded buffers: the guards, the gaps between strided elements, the
// padding rows of the matrix and the inputs must come back unchanged. The
// reproducible kernels must give the same bits wherever the arrays lie.
// Families the processor lacks are skipped with a message.
//
// Two cases need a process of their own and re-run this program: the mc3
// kernels under a reproducibility branch (read once per process) and the
// avx2 SGEMV without a scratch buffer (the allocator hooks are read once, at
// the memory manager's first use).
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "blas/level2.h"
#include "service/memory.h"
#include "service/zeb_service.h"
#include "tests/child_process.h"
#include "tests/family_support.h"
#include "tests/gemm_test_support.h"
#include "tests/transpose_test_support.h"
#include "zeb.h"

namespace {

using zeb::gemm_test::value_source;  // values in [-4, 4) with full significands
using zeb::test::bits_of;
using zeb::test::guard_value;
using zeb::test::guarded_buffer;

// ---------------------------------------------------------------------------
// The families
// ---------------------------------------------------------------------------

using gemv_kernel = decltype(&zeb_blas_def_xsgemv);
using ger_kernel = decltype(&zeb_blas_def_xsger);
using trmv_kernel = decltype(&zeb_blas_def_xstrmv);
using trmv_in_kernel = decltype(&zeb_blas_def_strmv_in);

struct level2_family {
  const char* name;
  bool fused;  // fused multiply-adds (avx2, avx512) or separate roundings
  gemv_kernel gemv;
  ger_kernel ger;
  trmv_kernel trmv;
  trmv_in_kernel trmv_in;
  // Results that do not depend on the alignment of the data.
  bool alignment_free;
};

void PrintTo(const level2_family& family, std::ostream* out) { *out << family.name; }

#define ZEB_FAMILY_KERNELS(family)                                              \
  zeb_blas_##family##_xsgemv, zeb_blas_##family##_xsger, zeb_blas_##family##_xstrmv, \
      zeb_blas_##family##_strmv_in

const level2_family all_families[] = {
    {"def", false, ZEB_FAMILY_KERNELS(def), false},
    {"cnr_def", false, ZEB_FAMILY_KERNELS(cnr_def), true},
    {"mc3", false, ZEB_FAMILY_KERNELS(mc3), false},
    {"avx2", true, ZEB_FAMILY_KERNELS(avx2), true},
    {"avx512", true, ZEB_FAMILY_KERNELS(avx512), true},
};

#undef ZEB_FAMILY_KERNELS

const level2_family& family_named(const char* name) {
  for (const level2_family& family : all_families)
    if (std::strcmp(family.name, name) == 0) return family;
  std::abort();
}

zeb::family_test::coverage_report* const coverage =
    zeb::family_test::add_coverage_report("level-2 kernels");

class Level2Kernels : public ::testing::TestWithParam<level2_family> {
 protected:
  void SetUp() override { ZEB_REQUIRE_LISTED_FAMILY(GetParam().name, coverage); }
};

std::string family_name(const ::testing::TestParamInfo<level2_family>& info) {
  return info.param.name;
}

// ---------------------------------------------------------------------------
// Guarded operands
// ---------------------------------------------------------------------------

// Elements of a strided vector's storage, and where element i lies in it
// (with a negative increment element 0 is the last one in memory).
int64_t span_of(int64_t n, int64_t inc) { return n < 1 ? 0 : 1 + (n - 1) * (inc < 0 ? -inc : inc); }
int64_t offset_of(int64_t i, int64_t n, int64_t inc) {
  return inc < 0 ? (n - 1 - i) * -inc : i * inc;
}

// A vector of n elements with increment inc in a guarded buffer whose
// storage starts `shift` floats past a 64-byte boundary. The gaps between
// elements keep the guard value.
struct test_vector {
  test_vector(int64_t count, int64_t increment, size_t shift)
      : n(count), inc(increment), buffer(static_cast<size_t>(span_of(count, increment)), shift) {}
  float& operator[](int64_t i) { return buffer.data()[offset_of(i, n, inc)]; }
  float* base() { return buffer.data(); }
  void fill(value_source& values) {
    for (int64_t i = 0; i < n; ++i) (*this)[i] = values.next();
  }
  void fill_with(float value) {
    for (int64_t i = 0; i < n; ++i) (*this)[i] = value;
  }
  int64_t n, inc;
  guarded_buffer buffer;
};

// A column-major m x n matrix with leading dimension lda. The padding rows
// m..lda-1 keep the guard value (a signalling NaN): a kernel that read them
// into its arithmetic would spoil its results.
struct test_matrix {
  test_matrix(int64_t rows, int64_t columns, int64_t leading, size_t shift)
      : m(rows), n(columns), lda(leading), buffer(static_cast<size_t>(leading * columns), shift) {}
  float& operator()(int64_t i, int64_t j) { return buffer.data()[i + j * lda]; }
  float* data() { return buffer.data(); }
  void fill(value_source& values) {
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < m; ++i) (*this)(i, j) = values.next();
  }
  int64_t m, n, lda;
  guarded_buffer buffer;
};

bool same_storage(const guarded_buffer& after, const std::vector<float>& before) {
  const std::vector<float>& now = after.storage();
  for (size_t k = 0; k < now.size(); ++k)
    if (bits_of(now[k]) != bits_of(before[k])) return false;
  return true;
}

// The storage of `after` equals `before` except at the n elements of the
// vector, which are returned in `values`.
bool same_outside(test_vector& after, const std::vector<float>& before,
                  std::vector<float>& values) {
  std::vector<float> masked = after.buffer.storage();
  const size_t start = after.buffer.index_of(after.base());
  values.clear();
  for (int64_t i = 0; i < after.n; ++i) {
    const size_t at = start + static_cast<size_t>(offset_of(i, after.n, after.inc));
    values.push_back(masked[at]);
    masked[at] = before[at];
  }
  for (size_t k = 0; k < masked.size(); ++k)
    if (bits_of(masked[k]) != bits_of(before[k])) return false;
  return true;
}

// The bits of the elements of a vector or a matrix, for comparing runs.
std::vector<uint32_t> element_bits(test_vector& v) {
  std::vector<uint32_t> bits;
  for (int64_t i = 0; i < v.n; ++i) bits.push_back(bits_of(v[i]));
  return bits;
}
std::vector<uint32_t> element_bits(test_matrix& a) {
  std::vector<uint32_t> bits;
  for (int64_t j = 0; j < a.n; ++j)
    for (int64_t i = 0; i < a.m; ++i) bits.push_back(bits_of(a(i, j)));
  return bits;
}

constexpr double unit_roundoff = 1.0 / 16777216.0;  // 2^-24
// The factor on k*u in the tolerances: the bound's own constant, with room
// for the one or two roundings of the scaling and the final update.
constexpr double bound_factor = 2.0;

// got against a double-precision reference and its error bound; a NaN
// reference wants a NaN.
bool within_bound(float got, double reference, double bound) {
  if (std::isnan(reference)) return std::isnan(got);
  return std::fabs(static_cast<double>(got) - reference) <= bound;
}

// ---------------------------------------------------------------------------
// SGEMV
// ---------------------------------------------------------------------------

struct gemv_case {
  char trans;
  int64_t m, n;
  int64_t lda_extra;  // lda = max(1, m) + lda_extra
  int64_t incx, incy;
  float alpha, beta;
};

std::string describe(const gemv_case& c) {
  std::ostringstream out;
  out << "trans=" << c.trans << " m=" << c.m << " n=" << c.n << " lda=m+" << c.lda_extra
      << " incx=" << c.incx << " incy=" << c.incy << " alpha=" << c.alpha << " beta=" << c.beta;
  return out.str();
}

bool no_trans(char trans) { return trans == 'N' || trans == 'n'; }

// The operands of one SGEMV case, filled from `seed`; the arrays start the
// given numbers of floats past a 64-byte boundary.
struct gemv_operands {
  gemv_operands(const gemv_case& c, uint64_t seed, size_t shift_a = 0, size_t shift_x = 0,
                size_t shift_y = 0)
      : a(c.m, c.n, (c.m > 1 ? c.m : 1) + c.lda_extra, shift_a),
        x(no_trans(c.trans) ? c.n : c.m, c.incx, shift_x),
        y(no_trans(c.trans) ? c.m : c.n, c.incy, shift_y) {
    value_source values{seed};
    a.fill(values);
    x.fill(values);
    y.fill(values);
    // beta = 0 must not read y: NaN canaries there must not survive.
    if (c.beta == 0.0f) y.fill_with(zeb::test::quiet_nan);
  }
  void run(gemv_kernel kernel, const gemv_case& c) {
    kernel(&c.trans, &c.m, &c.n, &c.alpha, a.data(), &a.lda, x.base(), &c.incx, &c.beta, y.base(),
           &c.incy, 1);
  }
  test_matrix a;
  test_vector x, y;
};

// Runs one case; an empty string when the result is right. The seed also
// picks how far past a 64-byte boundary each array starts, so that the
// alignment heads of the kernels run too.
std::string check_gemv(gemv_kernel kernel, const gemv_case& c, uint64_t seed) {
  gemv_operands ops(c, seed, seed % 4, seed / 2 % 4, seed / 3 % 4);
  const std::vector<float> a_before = ops.a.buffer.storage(), x_before = ops.x.buffer.storage();
  const std::vector<float> y_before = ops.y.buffer.storage();
  std::vector<float> y0;
  test_vector& y = ops.y;
  for (int64_t r = 0; r < y.n; ++r) y0.push_back(y[r]);
  ops.run(kernel, c);

  std::vector<float> got;
  if (!same_storage(ops.a.buffer, a_before)) return "A changed";
  if (!same_storage(ops.x.buffer, x_before)) return "x changed";
  if (!same_outside(y, y_before, got)) return "y's guards or gaps changed";
  const bool quick = c.m == 0 || c.n == 0 || (c.alpha == 0.0f && c.beta == 1.0f);
  const int64_t depth = ops.x.n;
  for (int64_t r = 0; r < y.n; ++r) {
    if (quick) {
      if (bits_of(got[r]) != bits_of(y0[r])) return "y[" + std::to_string(r) + "] changed";
      continue;
    }
    double sum = 0.0, magnitude = 0.0;
    if (c.alpha != 0.0f) {
      for (int64_t k = 0; k < depth; ++k) {
        const double a = no_trans(c.trans) ? ops.a(r, k) : ops.a(k, r);
        sum += a * ops.x[k];
        magnitude += std::fabs(a * ops.x[k]);
      }
    }
    const double scaled_y = c.beta == 0.0f ? 0.0 : static_cast<double>(c.beta) * y0[r];
    const double reference = c.alpha == 0.0f ? scaled_y : c.alpha * sum + scaled_y;
    const double bound = bound_factor * static_cast<double>(depth + 2) * unit_roundoff *
                         (std::fabs(c.alpha) * magnitude + std::fabs(scaled_y));
    if (!within_bound(got[r], reference, bound)) {
      std::ostringstream out;
      out << "y[" << r << "] = " << got[r] << ", reference " << reference << ", bound " << bound;
      return out.str();
    }
  }
  return "";
}

// The sizes of the shape sweep: the blocks and vector widths of the kernels
// plus and minus one, and (natively) a length that crosses the 512-element
// pieces of the avx2 scratch buffer.
#ifdef ZEB_EMULATED
const int64_t sweep_sizes[] = {0, 1, 2, 3, 7, 8, 9, 16, 17, 31, 33};
#else
const int64_t sweep_sizes[] = {0, 1, 2, 3, 7, 8, 9, 31, 32, 33, 100, 513};
#endif
const int64_t increments[] = {1, 2, -1, -3};
const float scalars[] = {0.0f, 1.0f, -1.0f, 0.5f, zeb::test::quiet_nan};

TEST_P(Level2Kernels, GemvShapes) {
  // Each shape runs once untransposed and once transposed; the letters take
  // turns so that every spelling comes round.
  const char untransposed[] = {'N', 'n'}, transposed[] = {'T', 't', 'C', 'c'};
  int shape = 0, index = 0;
  for (int64_t m : sweep_sizes)
    for (int64_t n : sweep_sizes) {
      for (char trans : {untransposed[shape % 2], transposed[shape % 4]}) {
        const gemv_case c{trans, m, n, 3, 1, 1, 0.5f, -1.0f};
        EXPECT_EQ(check_gemv(GetParam().gemv, c, 1000 + index++), "") << describe(c);
      }
      ++shape;
    }
}

TEST_P(Level2Kernels, GemvIncrements) {
#ifdef ZEB_EMULATED
  const int64_t shapes[][2] = {{33, 9}, {9, 33}, {1, 3}, {3, 1}};
#else
  const int64_t shapes[][2] = {{513, 7}, {7, 513}, {33, 9}, {9, 33}, {1, 3}, {3, 1}};
#endif
  const char letters[] = {'N', 'T', 'c', 'n'};
  int index = 0;
  for (const auto& shape : shapes)
    for (int64_t incx : increments)
      for (int64_t incy : increments)
        for (char trans : letters) {
          const gemv_case c{trans, shape[0], shape[1], 1, incx, incy, -1.0f, 0.5f};
          EXPECT_EQ(check_gemv(GetParam().gemv, c, 2000 + index++), "") << describe(c);
        }
}

TEST_P(Level2Kernels, GemvScalars) {
  const gemv_case shapes[] = {{'N', 9, 8, 2, 1, 1, 0, 0}, {'T', 9, 8, 2, 1, 1, 0, 0}, {'n', 33, 3, 0, 2, -3, 0, 0},
                              {'t', 33, 3, 0, -1, 2, 0, 0}};
  int index = 0;
  for (gemv_case c : shapes)
    for (float alpha : scalars)
      for (float beta : scalars) {
        c.alpha = alpha;
        c.beta = beta;
        EXPECT_EQ(check_gemv(GetParam().gemv, c, 3000 + index++), "") << describe(c);
      }
}

// alpha = 0 reads neither A nor x (both full of NaN here): beta = 0 sets y
// to +0 over the NaN it held, beta = 2 doubles y exactly.
TEST_P(Level2Kernels, GemvAlphaZeroReadsNeitherAnorX) {
  const gemv_case cases[] = {{'N', 33, 9, 1, 1, 1, 0.0f, 0.0f},  {'T', 33, 9, 1, 1, 1, 0.0f, 0.0f},
                             {'N', 33, 9, 1, 2, -3, 0.0f, 0.0f}, {'t', 9, 33, 1, -1, 2, 0.0f, 0.0f},
                             {'N', 33, 9, 1, 1, 1, 0.0f, 2.0f},  {'T', 33, 9, 1, 1, 1, 0.0f, 2.0f},
                             {'n', 33, 9, 1, -3, 2, 0.0f, 2.0f}, {'C', 9, 33, 1, 2, -1, 0.0f, 2.0f}};
  for (const gemv_case& c : cases) {
    gemv_operands ops(c, 77);
    for (int64_t j = 0; j < c.n; ++j)
      for (int64_t i = 0; i < c.m; ++i) ops.a(i, j) = zeb::test::quiet_nan;
    ops.x.fill_with(zeb::test::quiet_nan);
    if (c.beta == 0.0f) ops.y.fill_with(zeb::test::quiet_nan);
    std::vector<float> y0;
    for (int64_t r = 0; r < ops.y.n; ++r) y0.push_back(ops.y[r]);
    ops.run(GetParam().gemv, c);
    for (int64_t r = 0; r < ops.y.n; ++r) {
      const float expected = c.beta == 0.0f ? 0.0f : 2.0f * y0[r];
      EXPECT_EQ(bits_of(ops.y[r]), bits_of(expected)) << describe(c) << " y[" << r << "]";
    }
  }
}

// "T" with incx = -1 takes x from the far end: a column (1, 2, 3) against
// the storage (10, 20, 30) is 1*30 + 2*20 + 3*10.
TEST_P(Level2Kernels, GemvTransposedNegativeIncrementReversesX) {
  const float a[] = {1.0f, 2.0f, 3.0f};
  const float x[] = {10.0f, 20.0f, 30.0f};
  float y = 5.0f;
  const int64_t m = 3, n = 1, lda = 3, incx = -1, incy = 1;
  const float alpha = 1.0f, beta = 0.0f;
  GetParam().gemv("T", &m, &n, &alpha, a, &lda, x, &incx, &beta, &y, &incy, 1);
  EXPECT_EQ(y, 100.0f);
}

// An increment of 0 makes one element stand for a whole vector: y[0] is
// scaled by beta once per element of y and then takes every product term
// (no caller passes it; the kernels must still not lose terms, as a gathered
// or scattered copy of such a y would); x[0] with incx = 0 is every x[k].
TEST_P(Level2Kernels, GemvZeroIncrements) {
  struct zero_case {
    char trans;
    int64_t m, n, incx, incy;
  };
  const zero_case cases[] = {{'N', 33, 5, 1, 0},  {'N', 33, 5, -2, 0}, {'T', 33, 5, 1, 0},
                             {'T', 33, 5, 0, 0},  {'T', 40, 6, 0, 1},  {'T', 40, 6, 0, -2},
                             {'N', 600, 3, 0, 0}, {'T', 600, 3, 0, 2}};
  for (const zero_case& z : cases) {
    const int64_t m = z.m, n = z.n, lda = m;
    const int64_t x_length = no_trans(z.trans) ? n : m, y_length = no_trans(z.trans) ? m : n;
    std::vector<float> a(static_cast<size_t>(m * n));
    value_source values{123};
    for (float& element : a) element = values.next();
    std::vector<float> x(static_cast<size_t>(z.incx == 0 ? 1 : span_of(x_length, z.incx)));
    for (float& element : x) element = values.next();
    std::vector<float> y(static_cast<size_t>(z.incy == 0 ? 1 : span_of(y_length, z.incy)));
    for (float& element : y) element = values.next();
    const std::vector<float> y0 = y;
    const float alpha = 0.75f, beta = 0.5f;
    GetParam().gemv(&z.trans, &m, &n, &alpha, a.data(), &lda, x.data(), &z.incx, &beta, y.data(),
                    &z.incy, 1);
    auto x_at = [&](int64_t k) -> double {
      return x[static_cast<size_t>(z.incx == 0 ? 0 : offset_of(k, x_length, z.incx))];
    };
    const std::string where = std::string("trans=") + z.trans + " incx=" +
                              std::to_string(z.incx) + " incy=" + std::to_string(z.incy);
    std::vector<double> reference(static_cast<size_t>(y_length)), magnitude(reference.size());
    for (int64_t r = 0; r < y_length; ++r)
      for (int64_t k = 0; k < x_length; ++k) {
        const double term = (no_trans(z.trans) ? a[r + k * lda] : a[k + r * lda]) * x_at(k);
        reference[r] += alpha * term;
        magnitude[r] += std::fabs(alpha * term);
      }
    if (z.incy == 0) {
      double total = y0[0], bound_total = 0.0;
      for (int64_t r = 0; r < y_length; ++r) total *= beta;
      for (int64_t r = 0; r < y_length; ++r) {
        total += reference[r];
        bound_total += magnitude[r];
      }
      const double bound = bound_factor * static_cast<double>(m + n + 2) * unit_roundoff *
                           (bound_total + std::fabs(y0[0]));
      EXPECT_TRUE(within_bound(y[0], total, bound)) << where << ": " << y[0] << " vs " << total;
      continue;
    }
    for (int64_t r = 0; r < y_length; ++r) {
      const size_t at = static_cast<size_t>(offset_of(r, y_length, z.incy));
      const double expected = reference[r] + beta * static_cast<double>(y0[at]);
      const double bound = bound_factor * static_cast<double>(x_length + 2) * unit_roundoff *
                           (magnitude[r] + std::fabs(beta * y0[at]));
      EXPECT_TRUE(within_bound(y[at], expected, bound)) << where << " y[" << r << "]";
    }
  }
}

// A strided y gets the bits of a unit-stride one in "N" (each element's sum
// runs in column order whichever path computes it); in the AVX families a
// strided x gets the bits of a contiguous one in "T" too (the rows meet in
// the same lanes), up to one 512-element piece of the avx2 buffer.
TEST_P(Level2Kernels, StridedVectorsGiveTheBitsOfContiguousOnes) {
  const level2_family& family = GetParam();
  struct shape {
    char trans;
    int64_t m, n, incx, incy;
  };
  const shape shapes[] = {{'N', 100, 9, 1, 2},  {'N', 37, 20, -3, -1}, {'N', 513, 3, 2, -3},
                          {'T', 100, 9, 2, 1},  {'T', 37, 20, -3, 2},  {'T', 512, 5, -1, -1}};
  for (const shape& s : shapes) {
    if (!no_trans(s.trans) && !family.fused) continue;
#ifdef ZEB_EMULATED
    if (s.m > 100) continue;
#endif
    const gemv_case contiguous{s.trans, s.m, s.n, 1, 1, 1, 0.75f, -0.5f};
    const gemv_case strided{s.trans, s.m, s.n, 1, s.incx, s.incy, 0.75f, -0.5f};
    gemv_operands unit(contiguous, 41), other(strided, 41);
    unit.run(family.gemv, contiguous);
    other.run(family.gemv, strided);
    EXPECT_EQ(element_bits(other.y), element_bits(unit.y)) << describe(strided);
  }
}

// ---------------------------------------------------------------------------
// SGER
// ---------------------------------------------------------------------------

struct ger_case {
  int64_t m, n, incx, incy;
  float alpha;
};

std::string describe(const ger_case& c) {
  std::ostringstream out;
  out << "m=" << c.m << " n=" << c.n << " incx=" << c.incx << " incy=" << c.incy
      << " alpha=" << c.alpha;
  return out.str();
}

// The family's formula for one element: t = alpha*y[j] rounded, then
// t*x[i] + a rounded twice, or fused once.
float ger_element(bool fused, float t, float x, float a) {
  if (fused) return std::fma(t, x, a);
  const float product = t * x;
  return product + a;
}

std::string check_ger(const level2_family& family, const ger_case& c, uint64_t seed) {
  test_matrix a(c.m, c.n, c.m + 2, 1);
  test_vector x(c.m, c.incx, 2), y(c.n, c.incy, 3);
  value_source values{seed};
  a.fill(values);
  x.fill(values);
  y.fill(values);
  // Zeros in y: those columns must not be touched.
  for (int64_t j = 1; j < c.n; j += 3) y[j] = j % 2 == 0 ? 0.0f : -0.0f;
  std::vector<float> expected = a.buffer.storage();
  const size_t start = a.buffer.index_of(a.data());
  if (c.m > 0 && !(c.alpha == 0.0f))
    for (int64_t j = 0; j < c.n; ++j) {
      if (y[j] == 0.0f) continue;
      const float t = c.alpha * y[j];
      for (int64_t i = 0; i < c.m; ++i) {
        float& element = expected[start + static_cast<size_t>(i + j * a.lda)];
        element = ger_element(family.fused, t, x[i], element);
      }
    }
  const std::vector<float> x_before = x.buffer.storage(), y_before = y.buffer.storage();
  family.ger(&c.m, &c.n, &c.alpha, x.base(), &c.incx, y.base(), &c.incy, a.data(), &a.lda);
  if (!same_storage(x.buffer, x_before)) return "x changed";
  if (!same_storage(y.buffer, y_before)) return "y changed";
  const std::vector<float>& got = a.buffer.storage();
  for (size_t k = 0; k < got.size(); ++k) {
    const bool both_nan = std::isnan(got[k]) && std::isnan(expected[k]);
    if (bits_of(got[k]) != bits_of(expected[k]) && !both_nan) {
      std::ostringstream out;
      out << "storage float " << k << " is " << got[k] << ", expected " << expected[k];
      return out.str();
    }
  }
  return "";
}

TEST_P(Level2Kernels, GerMatchesTheFamilyFormula) {
  const int64_t column_counts[] = {0, 1, 2, 3, 9};
  int index = 0;
  for (int64_t m : sweep_sizes)
    for (int64_t n : column_counts) {
      // Every pair of increments and every alpha comes round.
      const ger_case c{m, n, increments[index % 4], increments[(index / 4) % 4],
                       scalars[index % 5]};
      EXPECT_EQ(check_ger(GetParam(), c, 4000 + index), "") << describe(c);
      ++index;
    }
}

// y = (0, 1) and an infinite x[0]: column 0 is not touched (no 0*inf NaN),
// column 1 takes the infinity.
TEST_P(Level2Kernels, GerSkipsColumnsOfZeroY) {
  float a[] = {1.0f, 2.0f, 3.0f, 4.0f};
  const float x[] = {INFINITY, 1.0f};
  const float y[] = {0.0f, 1.0f};
  const int64_t m = 2, n = 2, inc = 1, lda = 2;
  const float alpha = 1.0f;
  GetParam().ger(&m, &n, &alpha, x, &inc, y, &inc, a, &lda);
  EXPECT_EQ(a[0], 1.0f);
  EXPECT_EQ(a[1], 2.0f);
  EXPECT_EQ(a[2], INFINITY);
  EXPECT_EQ(a[3], 5.0f);
}

// ---------------------------------------------------------------------------
// STRMV
// ---------------------------------------------------------------------------

struct trmv_case {
  char uplo, trans, diag;
  int64_t n, incx;
};

std::string describe(const trmv_case& c) {
  std::ostringstream out;
  out << "uplo=" << c.uplo << " trans=" << c.trans << " diag=" << c.diag << " n=" << c.n
      << " incx=" << c.incx;
  return out.str();
}

bool letter(char option, char upper_case) { return option == upper_case || option == upper_case + 32; }

// The triangle in a guarded matrix (lda = n + 2): the other triangle, and
// the diagonal when it is a unit one, keep the guard value, so a kernel that
// read them would spoil its result.
struct trmv_operands {
  trmv_operands(const trmv_case& c, uint64_t seed, size_t shift_a = 0, size_t shift_x = 0)
      : a(c.n, c.n, c.n + 2, shift_a), x(c.n, c.incx, shift_x) {
    value_source values{seed};
    const bool upper = letter(c.uplo, 'U'), unit = letter(c.diag, 'U');
    for (int64_t j = 0; j < c.n; ++j)
      for (int64_t i = 0; i < c.n; ++i) {
        const bool stored = upper ? i <= j : i >= j;
        if (stored && !(unit && i == j)) a(i, j) = values.next();
      }
    x.fill(values);
  }
  // op(A)(i, k) as the kernel must see it.
  double element(const trmv_case& c, int64_t i, int64_t k) {
    const int64_t row = letter(c.trans, 'N') ? i : k, column = letter(c.trans, 'N') ? k : i;
    const bool upper = letter(c.uplo, 'U');
    if (row == column) return letter(c.diag, 'U') ? 1.0 : a(row, column);
    if (upper ? row < column : row > column) return a(row, column);
    return 0.0;
  }
  test_matrix a;
  test_vector x;
};

std::string check_trmv(void (*run)(const trmv_case&, trmv_operands&), const trmv_case& c,
                       uint64_t seed) {
  trmv_operands ops(c, seed, seed % 4, seed / 3 % 4);
  const std::vector<float> a_before = ops.a.buffer.storage(), x_before = ops.x.buffer.storage();
  std::vector<float> x0;
  for (int64_t i = 0; i < c.n; ++i) x0.push_back(ops.x[i]);
  run(c, ops);
  std::vector<float> got;
  if (!same_storage(ops.a.buffer, a_before)) return "A changed";
  if (!same_outside(ops.x, x_before, got)) return "x's guards or gaps changed";
  for (int64_t i = 0; i < c.n; ++i) {
    double sum = 0.0, magnitude = 0.0;
    for (int64_t k = 0; k < c.n; ++k) {
      const double term = ops.element(c, i, k) * x0[k];
      sum += term;
      magnitude += std::fabs(term);
    }
    const double bound =
        bound_factor * static_cast<double>(c.n + 2) * unit_roundoff * magnitude;
    if (!within_bound(got[i], sum, bound)) {
      std::ostringstream out;
      out << "x[" << i << "] = " << got[i] << ", reference " << sum << ", bound " << bound;
      return out.str();
    }
  }
  return "";
}

#ifdef ZEB_EMULATED
const int64_t triangle_sizes[] = {0, 1, 2, 3, 7, 8, 9, 31, 32, 33};
#else
const int64_t triangle_sizes[] = {0, 1, 2, 3, 7, 8, 9, 31, 32, 33, 100};
#endif

// Every uplo, trans and diag (in both cases) for each order and increment.
std::vector<trmv_case> triangle_cases(int64_t largest) {
  const char uplos[] = {'U', 'l'}, transes[] = {'N', 'T', 'c', 'n', 't', 'C'};
  const char diags[] = {'N', 'u', 'U', 'n'};
  std::vector<trmv_case> cases;
  int index = 0;
  for (int64_t n : triangle_sizes) {
    if (n > largest) continue;
    for (int64_t incx : increments)
      for (char uplo : uplos)
        for (int t = 0; t < 3; ++t)
          for (int d = 0; d < 2; ++d, ++index)
            cases.push_back({uplo, transes[t + 3 * (index % 2)], diags[d + 2 * (index / 2 % 2)], n,
                             incx});
  }
  return cases;
}

const level2_family* current_family = nullptr;

void run_blocked(const trmv_case& c, trmv_operands& ops) {
  current_family->trmv(&c.uplo, &c.trans, &c.diag, &c.n, ops.a.data(), &ops.a.lda, ops.x.base(),
                       &c.incx, 1, 1, 1);
}
void run_diagonal_block(const trmv_case& c, trmv_operands& ops) {
  current_family->trmv_in(&c.uplo, &c.trans, &c.diag, &c.n, ops.a.data(), &ops.a.lda,
                          ops.x.base(), &c.incx);
}

TEST_P(Level2Kernels, TrmvEveryOption) {
  current_family = &GetParam();
  int index = 0;
  for (const trmv_case& c : triangle_cases(INT64_MAX))
    EXPECT_EQ(check_trmv(run_blocked, c, 5000 + index++), "") << describe(c);
}

// The diagonal-block kernel on its own, up to just over one block.
TEST_P(Level2Kernels, TrmvDiagonalBlockEveryOption) {
  current_family = &GetParam();
  int index = 0;
  for (const trmv_case& c : triangle_cases(33))
    EXPECT_EQ(check_trmv(run_diagonal_block, c, 6000 + index++), "") << describe(c);
}

// n = 33 crosses one block boundary: the blocked product agrees with the
// unblocked one (the diagonal-block kernel over the whole triangle) within
// the sum of their bounds.
TEST_P(Level2Kernels, TrmvAcrossOneBlockBoundaryMatchesUnblocked) {
  const level2_family& family = GetParam();
  for (const trmv_case& c : triangle_cases(33)) {
    if (c.n != 33) continue;
    trmv_operands blocked(c, 7), unblocked(c, 7);
    current_family = &family;
    run_blocked(c, blocked);
    run_diagonal_block(c, unblocked);
    trmv_operands original(c, 7);
    for (int64_t i = 0; i < c.n; ++i) {
      double magnitude = 0.0;
      for (int64_t k = 0; k < c.n; ++k)
        magnitude += std::fabs(original.element(c, i, k) * original.x[k]);
      const double bound = 2 * bound_factor * (c.n + 2) * unit_roundoff * magnitude;
      EXPECT_TRUE(within_bound(blocked.x[i], unblocked.x[i], bound))
          << describe(c) << " x[" << i << "]: blocked " << blocked.x[i] << ", unblocked "
          << unblocked.x[i];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Families, Level2Kernels, ::testing::ValuesIn(all_families), family_name);

// ---------------------------------------------------------------------------
// Reproducibility: the same bits wherever the arrays lie
// ---------------------------------------------------------------------------

const gemv_case alignment_cases[] = {
    {'T', 100, 37, 1, 1, 1, 0.75f, -0.5f}, {'N', 100, 37, 1, 1, 1, 0.75f, -0.5f},
    {'t', 37, 100, 0, 2, -1, 1.0f, 0.0f},  {'n', 37, 100, 2, -1, 2, 1.0f, 0.0f},
    {'T', 31, 5, 1, 1, 3, -1.0f, 1.0f},    {'N', 9, 31, 1, -3, 1, -1.0f, 1.0f}};

// The y of each case with the arrays shifted by 0..3 floats (each array by
// its own amount) must equal the unshifted run bit for bit.
void expect_gemv_alignment_free(gemv_kernel kernel, const char* name) {
  for (const gemv_case& c : alignment_cases) {
    std::vector<uint32_t> first;
    for (size_t shift = 0; shift < 4; ++shift) {
      gemv_operands ops(c, 99, shift, (shift + 1) % 4, (shift + 3) % 4);
      ops.run(kernel, c);
      const std::vector<uint32_t> bits = element_bits(ops.y);
      if (shift == 0)
        first = bits;
      else
        EXPECT_EQ(bits, first) << name << " " << describe(c) << " shifted by " << shift;
    }
  }
}

void expect_trmv_alignment_free(void (*run)(const trmv_case&, trmv_operands&), const char* name) {
  for (const trmv_case& c : triangle_cases(33)) {
    if (c.n < 31) continue;
    std::vector<uint32_t> first;
    for (size_t shift = 0; shift < 4; ++shift) {
      trmv_operands ops(c, 11, shift, (shift + 2) % 4);
      run(c, ops);
      const std::vector<uint32_t> bits = element_bits(ops.x);
      if (shift == 0)
        first = bits;
      else
        EXPECT_EQ(bits, first) << name << " " << describe(c) << " shifted by " << shift;
    }
  }
}

class Level2Alignment : public Level2Kernels {};

TEST_P(Level2Alignment, ResultsDoNotDependOnAlignment) {
  const level2_family& family = GetParam();
  expect_gemv_alignment_free(family.gemv, family.name);
  current_family = &family;
  expect_trmv_alignment_free(run_blocked, family.name);
  expect_trmv_alignment_free(run_diagonal_block, family.name);
}

const level2_family alignment_free_families[] = {family_named("cnr_def"), family_named("avx2"),
                                                 family_named("avx512")};

INSTANTIATE_TEST_SUITE_P(Families, Level2Alignment, ::testing::ValuesIn(alignment_free_families),
                         family_name);

TEST(Level2ReproducibleVariant, Mc3DoesNotDependOnAlignment) {
  ZEB_REQUIRE_LISTED_FAMILY("mc3", coverage);
  expect_gemv_alignment_free(zeb_blas_mc3_xsgemv_cnr, "mc3 reproducible");
}

// ---------------------------------------------------------------------------
// Fronts and dispatchers
// ---------------------------------------------------------------------------

// The fronts reach, through the dispatchers, the kernels of the family that
// this process selects: the same bits as calling that family directly.
TEST(Level2Dispatch, FrontsReachTheSelectedFamily) {
  const int selected = zeb_serv_switch_family();
  ASSERT_GE(selected, 0);
  ASSERT_LT(selected, zeb_family_count);
  const level2_family& family = all_families[selected];

  const gemv_case c{'T', 40, 13, 1, 1, 2, 0.75f, -0.5f};
  gemv_operands through_front(c, 5), direct(c, 5);
  zeb_blas_sgemv(&c.trans, &c.m, &c.n, &c.alpha, through_front.a.data(), &through_front.a.lda,
                 through_front.x.base(), &c.incx, &c.beta, through_front.y.base(), &c.incy);
  direct.run(family.gemv, c);
  EXPECT_EQ(element_bits(through_front.y), element_bits(direct.y)) << family.name;

  const gemv_case r{'N', 40, 13, 1, 1, 1, 0.75f, 1.0f};
  gemv_operands ger_front(r, 6), ger_direct(r, 6);
  // A := 0.75*y*x' + A: the vectors of the SGEMV case serve as x and y.
  zeb_blas_sger(&r.m, &r.n, &r.alpha, ger_front.y.base(), &r.incy, ger_front.x.base(), &r.incx,
                ger_front.a.data(), &ger_front.a.lda);
  family.ger(&r.m, &r.n, &r.alpha, ger_direct.y.base(), &r.incy, ger_direct.x.base(), &r.incx,
             ger_direct.a.data(), &ger_direct.a.lda);
  EXPECT_EQ(element_bits(ger_front.a), element_bits(ger_direct.a)) << family.name;

  const trmv_case t{'L', 'T', 'N', 45, -2};
  trmv_operands trmv_front(t, 8), trmv_direct(t, 8);
  zeb_blas_strmv(&t.uplo, &t.trans, &t.diag, &t.n, trmv_front.a.data(), &trmv_front.a.lda,
                 trmv_front.x.base(), &t.incx);
  current_family = &family;
  run_blocked(t, trmv_direct);
  EXPECT_EQ(element_bits(trmv_front.x), element_bits(trmv_direct.x)) << family.name;
}

// ---------------------------------------------------------------------------
// Cases in a process of their own
// ---------------------------------------------------------------------------

#ifndef ZEB_EMULATED

// The child side of each case runs only when this variable names it.
constexpr const char* child_variable = "ZEB_LEVEL2_CHILD";

bool is_child(const char* role) {
  const char* value = std::getenv(child_variable);
  return value != nullptr && std::strcmp(value, role) == 0;
}

// Runs one test of this program in a child process with `role` set and the
// given environment; the child must pass it.
void expect_child_passes(const char* test, const char* role,
                         zeb::test::environment_changes environment) {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  self[length] = '\0';
  environment.push_back({child_variable, role});
  const auto child = zeb::test::run_child(
      self, {std::string("--gtest_filter=") + test}, environment);
  EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

// Under a reproducibility branch the mc3 SGEMV hands every call to its
// reproducible variant, and the mc3 STRMV's results do not move with the
// data either.
TEST(Level2Child, Mc3UnderReproducibilityBranch) {
  ZEB_REQUIRE_LISTED_FAMILY("mc3", coverage);
  if (!is_child("branch")) {
    expect_child_passes("Level2Child.Mc3UnderReproducibilityBranch", "branch",
                        {{"ZEB_CBWR", "COMPATIBLE"}, {"ZEB_ENABLE_INSTRUCTIONS", nullptr}});
    return;
  }
  ASSERT_NE(zeb_serv_cbwr_get(1), zeb_cbwr_branch_off);
  for (const gemv_case& c : alignment_cases)
    for (size_t shift = 0; shift < 4; ++shift) {
      gemv_operands kernel(c, 99, shift, (shift + 1) % 4, (shift + 3) % 4);
      gemv_operands variant(c, 99, 0, 0, 0);
      kernel.run(zeb_blas_mc3_xsgemv, c);
      variant.run(zeb_blas_mc3_xsgemv_cnr, c);
      EXPECT_EQ(element_bits(kernel.y), element_bits(variant.y)) << describe(c) << " shifted by "
                                                                  << shift;
    }
  current_family = &family_named("mc3");
  expect_trmv_alignment_free(run_blocked, "mc3 under a branch");
}

void* failing_malloc(size_t) { return nullptr; }

// With no scratch buffer to be had, the avx2 SGEMV computes strided calls
// directly: right within the bound, and in "N" the bits of the unit-stride
// core.
TEST(Level2Child, Avx2GemvWithoutScratchBuffer) {
  ZEB_REQUIRE_LISTED_FAMILY("avx2", coverage);
  if (!is_child("no_buffer")) {
    expect_child_passes("Level2Child.Avx2GemvWithoutScratchBuffer", "no_buffer", {});
    return;
  }
  // Before the memory manager's first use, which reads the hooks once.
  i_malloc = failing_malloc;
  void* probe = zeb_serv_allocate(2048, 128);
  ASSERT_EQ(probe, nullptr) << "the memory manager was in use before the hook was set";

  int index = 0;
  for (char trans : {'N', 't'})
    for (int64_t m : {1, 33, 513, 700})
      for (const int64_t* incs : {increments + 1, increments + 2}) {
        const gemv_case c{trans, m, 9, 1, incs[0], incs[1], -1.0f, 0.5f};
        EXPECT_EQ(check_gemv(zeb_blas_avx2_xsgemv, c, 8000 + index++), "") << describe(c);
        if (!no_trans(trans)) continue;
        const gemv_case contiguous{trans, m, 9, 1, incs[0], 1, -1.0f, 0.5f};
        gemv_operands unit(contiguous, 17), strided(c, 17);
        unit.run(zeb_blas_avx2_xsgemv, contiguous);
        strided.run(zeb_blas_avx2_xsgemv, c);
        EXPECT_EQ(element_bits(strided.y), element_bits(unit.y)) << describe(c);
      }
}

#endif  // ZEB_EMULATED

}  // namespace
