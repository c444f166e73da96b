// The triangular matrix multiply: the front, the dispatcher and every
// family's entry, called directly, against a double-precision reference.
//
// Every side, uplo, transposition ('N', 'T', 'C') and diagonal kind runs on
// shapes around the small-order threshold (10, 11, 12) and around the block
// sizes of the blocked drivers, with alpha 1, 0, -0.5 and NaN. A result
// element must lie within c*k*u*sum|alpha*a*b| of the reference (k the order
// of the triangle); alpha = 0 must give +0 without reading B, and a NaN
// alpha NaN everywhere. B lies in a guarded buffer with padding rows, which
// must come back untouched; A must not be written, and the triangle A does
// not use (its other triangle, and its diagonal when the diagonal is unit)
// holds NaNs, which must not reach the result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "blas/strmm.h"
#include "blas/strmm_kernels.h"
#include "tests/family_support.h"
#include "tests/gemm_test_support.h"

namespace {

using zeb::gemm_test::guarded_matrix;
using zeb::gemm_test::quiet_nan;
using zeb::gemm_test::unit_roundoff;
using zeb::gemm_test::value_source;

zeb::family_test::coverage_report* const coverage =
    zeb::family_test::add_coverage_report("STRMM");

using strmm_function = decltype(&zeb_blas_strmm);

struct strmm_family {
  const char* name;
  strmm_function entry;
};

const strmm_family families[] = {
    {"def", zeb_blas_def_xstrmm},     {"cnr_def", zeb_blas_cnr_def_xstrmm},
    {"mc3", zeb_blas_mc3_xstrmm},     {"avx2", zeb_blas_avx2_xstrmm},
    {"avx512", zeb_blas_avx512_xstrmm},
};

struct strmm_case {
  char side, uplo, transa, diag;
  int64_t m, n;
  float alpha;
};

std::string describe(const strmm_case& c) {
  std::ostringstream text;
  text << "side " << c.side << " uplo " << c.uplo << " transa " << c.transa << " diag " << c.diag
       << " m " << c.m << " n " << c.n << " alpha " << c.alpha;
  return text.str();
}

bool letter(char option, char upper) { return option == upper || option == upper - 'A' + 'a'; }

// The triangle and B of one case: A with the triangle op(A) uses filled in
// and NaNs everywhere else, B with full-significand values.
struct strmm_operands {
  strmm_operands(const strmm_case& c, uint64_t seed, int64_t b_offset = 0)
      : order(letter(c.side, 'L') ? c.m : c.n),
        a(order, order, order + 3),
        b(c.m, c.n, c.m + 2, b_offset) {
    value_source values{seed * 0x9E3779B97F4A7C15ull + 1};
    const bool upper = letter(c.uplo, 'U'), unit = letter(c.diag, 'U');
    for (int64_t j = 0; j < order; ++j)
      for (int64_t i = 0; i < order; ++i) {
        const bool used = i == j ? !unit : (upper ? i < j : i > j);
        a.at(i, j) = used ? values.next() : quiet_nan;
      }
    b.fill(values);
    b_before = b.elements();
    a_before = a.storage;
  }

  void run(strmm_function f, const strmm_case& c) {
    const char side[] = {c.side, 0}, uplo[] = {c.uplo, 0}, transa[] = {c.transa, 0},
               diag[] = {c.diag, 0};
    f(side, uplo, transa, diag, &c.m, &c.n, &c.alpha, a.data(), &a.ld, b.data(), &b.ld);
  }

  // op(A)(i, j) of the triangle, with the unit diagonal as 1.
  double triangle(const strmm_case& c, int64_t i, int64_t j) const {
    const bool transposed = !letter(c.transa, 'N');
    const int64_t row = transposed ? j : i, col = transposed ? i : j;
    const bool upper = letter(c.uplo, 'U');
    if (row == col) return letter(c.diag, 'U') ? 1.0 : a.at(row, col);
    return (upper ? row < col : row > col) ? a.at(row, col) : 0.0;
  }

  // The reference products alpha = 1: for each element of B the exact sum
  // and the sum of the magnitudes of its terms, column by column.
  struct reference {
    std::vector<double> sum, bound;
  };
  reference compute_reference(const strmm_case& c) const {
    reference r;
    const bool left = letter(c.side, 'L');
    for (int64_t j = 0; j < c.n; ++j)
      for (int64_t i = 0; i < c.m; ++i) {
        double sum = 0.0, bound = 0.0;
        for (int64_t k = 0; k < order; ++k) {
          const double t = left ? triangle(c, i, k) : triangle(c, k, j);
          const double x = left ? b_before[k + j * c.m] : b_before[i + k * c.m];
          sum += t * x;
          bound += std::fabs(t * x);
        }
        r.sum.push_back(sum);
        r.bound.push_back(bound);
      }
    return r;
  }

  // The empty string when every element of B is right; otherwise what is
  // wrong with the first element that is not.
  std::string check(const strmm_case& c, const reference& r) const {
    if (!b.guards_intact()) return "a guard or padding element of B changed";
    if (a.storage.size() != a_before.size() ||
        std::memcmp(a.storage.data(), a_before.data(), a_before.size() * sizeof(float)) != 0)
      return "A was written";
    const double alpha = c.alpha;
    for (int64_t j = 0; j < c.n; ++j)
      for (int64_t i = 0; i < c.m; ++i) {
        const size_t index = static_cast<size_t>(i + j * c.m);
        const float actual = b.at(i, j);
        const char* fault = nullptr;
        double expected = 0.0, tolerance = 0.0;
        if (std::isnan(c.alpha)) {
          if (!std::isnan(actual)) fault = "expected NaN";
        } else if (c.alpha == 0.0f) {
          if (zeb::gemm_test::bits_of(actual) != 0) fault = "expected +0";
        } else {
          expected = alpha * r.sum[index];
          tolerance = 2.0 * static_cast<double>(order + 2) * unit_roundoff * std::fabs(alpha) *
                      r.bound[index];
          if (!(std::fabs(actual - expected) <= tolerance)) fault = "outside the bound";
        }
        if (fault == nullptr) continue;
        std::ostringstream text;
        text << "B(" << i << ", " << j << ") is " << actual << ", " << fault << " (reference "
             << expected << ", bound " << tolerance << ")";
        return text.str();
      }
    return "";
  }

  int64_t order;
  guarded_matrix a, b;
  std::vector<float> b_before, a_before;
};

// Runs one case on the operands of `seed`; with alpha = 0, B holds NaNs,
// which must not survive. The references are computed once per seed and
// shared by every entry point that runs the case.
std::string check_case(strmm_function f, const strmm_case& c, uint64_t seed) {
  static std::vector<strmm_operands::reference> references;
  strmm_operands operands(c, seed);
  if (references.size() <= seed) references.resize(seed + 1);
  if (references[seed].sum.empty()) references[seed] = operands.compute_reference(c);
  if (c.alpha == 0.0f) operands.b.fill(quiet_nan);
  operands.run(f, c);
  return operands.check(c, references[seed]);
}

// Shapes: the small-order threshold on either side of 11, strip and tile
// widths of both AVX families, and orders that take several blocks of the
// triangle in the blocked drivers (two or three along the order, a partial
// block at one end).
struct shape {
  int64_t m, n;
  bool every_alpha;  // the large shapes run with alpha -0.5 only
};

const shape shapes[] = {
    {1, 1, true},    {1, 7, true},     {7, 1, true},    {10, 10, true},  {11, 11, true},
    {12, 12, true},  {10, 12, true},   {12, 10, true},  {11, 3, true},   {3, 11, true},
    {25, 9, true},   {9, 25, true},    {49, 50, true},  {50, 49, true},  {100, 20, false},
    {20, 100, false}, {97, 130, false}, {130, 97, false}, {400, 17, false}, {17, 400, false},
};

const float alphas[] = {1.0f, 0.0f, -0.5f, quiet_nan};
const char sides[] = {'L', 'r'}, uplos[] = {'U', 'l'}, transes[] = {'N', 't', 'C'},
           diags[] = {'N', 'u'};

// Every case of the table through f; the failures, at most a few.
void expect_all_cases(strmm_function f, const char* who) {
  int failures = 0;
  uint64_t seed = 0;
  for (const shape& s : shapes)
    for (char side : sides)
      for (char uplo : uplos)
        for (char transa : transes)
          for (char diag : diags) {
            ++seed;
            for (float alpha : alphas) {
              if (!s.every_alpha && alpha != -0.5f) continue;
              const strmm_case c{side, uplo, transa, diag, s.m, s.n, alpha};
              const std::string fault = check_case(f, c, seed);
              if (fault.empty()) continue;
              ADD_FAILURE() << who << ", " << describe(c) << ": " << fault;
              if (++failures == 5) return;
            }
          }
}

class StrmmFamily : public ::testing::TestWithParam<strmm_family> {
 protected:
  void SetUp() override { ZEB_REQUIRE_LISTED_FAMILY(GetParam().name, coverage); }
};

TEST_P(StrmmFamily, MatchesReference) { expect_all_cases(GetParam().entry, GetParam().name); }

INSTANTIATE_TEST_SUITE_P(Families, StrmmFamily, ::testing::ValuesIn(families),
                         [](const auto& info) { return std::string(info.param.name); });

// The front, through the dispatcher, with its reductions to STRMV.
TEST(StrmmFront, MatchesReference) { expect_all_cases(zeb_blas_strmm, "zeb_blas_strmm"); }

// m or n of 0 (or below) returns before anything is read or written.
TEST(StrmmFront, EmptyShapesTouchNothing) {
  guarded_matrix b(4, 4, 4);
  b.fill(1.0f);
  const float alpha = 2.0f;
  const int64_t four = 4, zero = 0, negative = -1;
  for (const strmm_family& family : families)
    for (const int64_t* m : {&zero, &four, &negative})
      for (const int64_t* n : {&zero, &negative}) {
        family.entry("L", "U", "N", "N", m, n, &alpha, nullptr, &four, b.data(), &four);
        family.entry("R", "L", "T", "U", n, m, &alpha, nullptr, &four, b.data(), &four);
      }
  EXPECT_TRUE(b.guards_intact());
  for (float value : b.elements()) EXPECT_EQ(value, 1.0f);
}

}  // namespace
