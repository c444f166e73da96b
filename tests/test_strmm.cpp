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
//
// Below the entries, the pieces of the blocked path are checked on their
// own, bit for bit where their order of operations is fixed: the triangle
// kernels against sequential fused multiply-adds over exactly the entries of
// the triangle (the packed entries outside it hold NaNs), at every alignment
// of the output; the triangular packers against the strip format; the
// drivers with small caller plans, which cut the work into many blocks. The
// no-buffer routine skips zero multipliers. The strict reproducible mode and
// the path without scratch memory need a process of their own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "blas/level2.h"
#include "blas/strmm.h"
#include "blas/strmm_engine.h"
#include "blas/strmm_kernels.h"
#include "service/memory.h"
#include "service/zeb_service.h"
#include "tests/child_process.h"
#include "tests/family_support.h"
#include "tests/gemm_test_support.h"
#include "zeb.h"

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

void PrintTo(const strmm_family& family, std::ostream* out) { *out << family.name; }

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
    {25, 9, true},   {9, 25, true},    {49, 50, true},  {50, 49, true},
#ifndef ZEB_EMULATED
    // On the emulated processor the small shapes have to do.
    {100, 20, false}, {20, 100, false}, {97, 130, false}, {130, 97, false}, {400, 17, false},
    {17, 400, false},
#endif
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

// The emulated AVX-512 processor is slow: it runs the avx512 cases alone,
// which every other processor runs natively anyway.
#ifdef ZEB_EMULATED
#define ZEB_STRMM_EMULATED_RUNS_AVX512_ONLY(name)                                \
  if (std::strcmp((name), "avx512") != 0)                                        \
  GTEST_SKIP() << "family " << (name) << " runs natively, not on the emulated processor"
#else
#define ZEB_STRMM_EMULATED_RUNS_AVX512_ONLY(name) (void)0
#endif

class StrmmFamily : public ::testing::TestWithParam<strmm_family> {
 protected:
  void SetUp() override {
    ZEB_STRMM_EMULATED_RUNS_AVX512_ONLY(GetParam().name);
    ZEB_REQUIRE_LISTED_FAMILY(GetParam().name, coverage);
  }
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

// With alpha 1, one column of B on the left and one row on the right are
// STRMV's (bit for bit), except a conjugate-transposed A on the right, which
// goes to the dispatcher like any other shape.
TEST(StrmmFront, SingleColumnsAndRowsAreStrmv) {
  struct reduction {
    char side, transa;
    const char* trans;  // STRMV's option; null: not reduced
  };
  const reduction reductions[] = {{'L', 'N', "N"}, {'l', 't', "T"}, {'L', 'c', "C"},
                                  {'R', 'n', "T"}, {'r', 'T', "N"}, {'R', 'C', nullptr}};
  uint64_t seed = 40;
  for (const reduction& r : reductions)
    for (char uplo : uplos)
      for (char diag : diags) {
        const bool left = letter(r.side, 'L');
        const strmm_case c{r.side, uplo, r.transa, diag, left ? 37 : 1, left ? 1 : 37, 1.0f};
        strmm_operands front(c, ++seed), expected(c, seed);
        front.run(zeb_blas_strmm, c);
        if (r.trans == nullptr) {
          expected.run(zeb_blas_xstrmm, c);
        } else {
          const char uplo_text[] = {uplo, 0}, diag_text[] = {diag, 0};
          const int64_t order = 37, stride = left ? 1 : expected.b.ld;
          zeb_blas_strmv(uplo_text, r.trans, diag_text, &order, expected.a.data(), &expected.a.ld,
                         expected.b.data(), &stride);
        }
        EXPECT_TRUE(zeb::gemm_test::same_storage(front.b.elements(), expected.b.elements()))
            << describe(c);
      }
}

// alpha = 0 stores +0 into B (NaNs included) without reading A: here A is
// a null address.
TEST(StrmmFront, ZeroAlphaReadsNoTriangle) {
  const float zero = 0.0f;
  std::vector<strmm_function> entries{zeb_blas_strmm};
  for (const strmm_family& family : families)
    if (zeb::family_test::requirement_of(family.name).supported()) entries.push_back(family.entry);
  for (strmm_function entry : entries)
    for (char side : sides)
      for (const int64_t m : {5, 60}) {
        const int64_t n = 70 - m, order = letter(side, 'L') ? m : n;
        guarded_matrix b(m, n, m + 1);
        b.fill(quiet_nan);
        const char side_text[] = {side, 0};
        entry(side_text, "U", "N", "N", &m, &n, &zero, nullptr, &order, b.data(), &b.ld);
        EXPECT_TRUE(b.guards_intact());
        for (float value : b.elements()) ASSERT_EQ(zeb::gemm_test::bits_of(value), 0u);
      }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Large shapes, checked at sampled elements
// ---------------------------------------------------------------------------

// Several blocks along the order and several column blocks of the output in
// both AVX families: too many products for the full reference, so 96 sampled
// elements of each case are checked (and every guard).
TEST_P(StrmmFamily, LargeShapesAtSampledElements) {
#ifdef ZEB_EMULATED
  GTEST_SKIP() << "large shapes take too long on the emulated processor";
#endif
  int failures = 0;
  uint64_t seed = 1000;
  for (const shape s : {shape{400, 390, false}, shape{390, 400, false}})
    for (char side : sides)
      for (char uplo : uplos)
        for (char transa : {'N', 'T'})
          for (char diag : diags) {
            const strmm_case c{side, uplo, transa, diag, s.m, s.n, -0.5f};
            strmm_operands operands(c, ++seed);
            operands.run(GetParam().entry, c);
            ASSERT_TRUE(operands.b.guards_intact()) << describe(c);
            value_source picks{seed};
            for (int sample = 0; sample < 96; ++sample) {
              const int64_t i = static_cast<int64_t>(picks.state % static_cast<uint64_t>(c.m));
              picks.next();
              const int64_t j = static_cast<int64_t>(picks.state % static_cast<uint64_t>(c.n));
              picks.next();
              double sum = 0.0, bound = 0.0;
              for (int64_t k = 0; k < operands.order; ++k) {
                const double term =
                    letter(side, 'L')
                        ? operands.triangle(c, i, k) * operands.b_before[k + j * c.m]
                        : operands.b_before[i + k * c.m] * operands.triangle(c, k, j);
                sum += term;
                bound += std::fabs(term);
              }
              const double error = std::fabs(operands.b.at(i, j) - c.alpha * sum);
              const double tolerance =
                  2.0 * static_cast<double>(operands.order + 2) * unit_roundoff * 0.5 * bound;
              if (error <= tolerance) continue;
              ADD_FAILURE() << GetParam().name << ", " << describe(c) << ": B(" << i << ", " << j
                            << ") is off by " << error << ", bound " << tolerance;
              if (++failures == 5) return;
            }
          }
}

// ---------------------------------------------------------------------------
// The no-buffer routine
// ---------------------------------------------------------------------------

using pst_function = decltype(&zeb_blas_def_strmm_pst);
const pst_function pst_routines[] = {zeb_blas_def_strmm_pst, zeb_blas_cnr_def_strmm_pst,
                                     zeb_blas_mc3_strmm_pst, zeb_blas_avx2_strmm_pst,
                                     zeb_blas_avx512_strmm_pst};

// On the left, B(k, j) = 0 (or -0) skips its whole update, so infinities
// and NaNs in column k of the triangle do not reach column j; the other
// columns of the result are right as usual.
TEST(StrmmNoBuffer, ZeroMultipliersSkipTheirUpdate) {
  for (size_t f = 0; f < std::size(families); ++f) {
    if (!zeb::family_test::requirement_of(families[f].name).supported()) continue;
    for (char uplo : {'U', 'L'}) {
      const strmm_case c{'L', uplo, 'N', 'N', 23, 5, -0.5f};
      strmm_operands operands(c, 77);
      const int64_t k = 11;
      for (int64_t i = 0; i < c.m; ++i)
        if (uplo == 'U' ? i <= k : i >= k) operands.a.at(i, k) = i == k ? quiet_nan : INFINITY;
      operands.b.at(k, 1) = 0.0f;
      operands.b.at(k, 3) = -0.0f;
      operands.b_before = operands.b.elements();
      operands.run(pst_routines[f], c);
      for (int64_t j : {1, 3})
        for (int64_t i = 0; i < c.m; ++i) {
          double sum = 0.0, bound = 0.0;
          for (int64_t p = 0; p < c.m; ++p) {
            if (p == k) continue;
            const double term = operands.triangle(c, i, p) * operands.b_before[p + j * c.m];
            sum += term;
            bound += std::fabs(term);
          }
          const double error = std::fabs(operands.b.at(i, j) - c.alpha * sum);
          EXPECT_LE(error, 2.0 * (c.m + 2) * unit_roundoff * 0.5 * bound)
              << families[f].name << " uplo " << uplo << ": B(" << i << ", " << j << ") is "
              << operands.b.at(i, j);
        }
      EXPECT_TRUE(std::isnan(operands.b.at(k, 0))) << families[f].name;
    }
  }
}

// ---------------------------------------------------------------------------
// The triangle kernels, packers and scalers of the AVX families
// ---------------------------------------------------------------------------

using triangle_core = decltype(&zeb_blas_avx512_strmm_kernel_ru_0);
using copy_routine = decltype(&zeb_blas_avx512_strxm_copy_right_upper);
using unit_scaler = decltype(&zeb_blas_avx512_strmm_scale_right_unit);

// One kind of triangle: which side's role the triangle takes and which part
// of an item is nonzero (depth p <= t + e, or p >= t + e).
struct triangle_kind {
  const char* name;
  bool right, at_most;
  triangle_core plain, reproducible;
  copy_routine packer;
  unit_scaler scaler;
};

struct engine_family {
  const char* name;
  int64_t m_r, n_r;
  triangle_kind kinds[4];
  strmm_function small_order;
};

// The four kinds of family f, in the order right upper, right lower, left
// upper, left lower.
#define ZEB_TRIANGLE_KINDS(f)                                                               \
  {{"right upper", true, true, zeb_blas_##f##_strmm_kernel_ru_0,                          \
    zeb_blas_##f##_strmm_kernel_ru_0_cnr, zeb_blas_##f##_strxm_copy_right_upper,          \
    zeb_blas_##f##_strmm_scale_right_unit},                                               \
   {"right lower", true, false, zeb_blas_##f##_strmm_kernel_rl_0,                         \
    zeb_blas_##f##_strmm_kernel_rl_0_cnr, zeb_blas_##f##_strxm_copy_right_lower,          \
    zeb_blas_##f##_strmm_scale_right_unit},                                               \
   {"left upper", false, false, zeb_blas_##f##_strmm_kernel_lu_0,                         \
    zeb_blas_##f##_strmm_kernel_lu_0_cnr, zeb_blas_##f##_strxm_copy_left_upper,           \
    zeb_blas_##f##_strmm_scale_left_unit},                                                \
   {"left lower", false, true, zeb_blas_##f##_strmm_kernel_ll_0,                          \
    zeb_blas_##f##_strmm_kernel_ll_0_cnr, zeb_blas_##f##_strxm_copy_left_lower,           \
    zeb_blas_##f##_strmm_scale_left_unit}}

const engine_family engine_families[] = {
    {"avx2", 24, 4, ZEB_TRIANGLE_KINDS(avx2), zeb_blas_avx2_strmm_sm},
    {"avx512", 48, 8, ZEB_TRIANGLE_KINDS(avx512), zeb_blas_avx512_strmm_sm},
};

#undef ZEB_TRIANGLE_KINDS

void PrintTo(const engine_family& family, std::ostream* out) { *out << family.name; }

// Where element (item t, depth p) of a packed block lies: full strips of
// `full` items, then strips of the powers of two in the remainder, largest
// first; the strip starting at item s holds depth steps of its width from
// element s*depth on.
int64_t packed_index(int64_t items, int64_t full, int64_t depth, int64_t t, int64_t p,
                     int64_t* strip_start = nullptr, int64_t* strip_width = nullptr) {
  int64_t start = 0;
  for (;;) {
    int64_t width = full;
    if (items - start < full) {
      width = 1;
      while (width * 2 <= items - start) width *= 2;
    }
    if (t < start + width) {
      if (strip_start) *strip_start = start;
      if (strip_width) *strip_width = width;
      return start * depth + p * width + (t - start);
    }
    start += width;
  }
}

bool nonzero_part(bool at_most, int64_t t, int64_t p, int64_t offset) {
  return at_most ? p <= t + offset : p >= t + offset;
}

std::string kernel_name(const engine_family& family, const triangle_kind& kind) {
  return std::string(family.name) + " " + kind.name;
}

class StrmmEngine : public ::testing::TestWithParam<engine_family> {
 protected:
  void SetUp() override {
    ZEB_STRMM_EMULATED_RUNS_AVX512_ONLY(GetParam().name);
    ZEB_REQUIRE_LISTED_FAMILY(GetParam().name, coverage);
  }
};

// Each output element is +0 plus the products of its own part of the
// triangle in increasing depth, one fused multiply-add each, stored without
// reading the output; the packed entries outside the triangle hold NaNs. The
// reproducible kernels give the same bits at every alignment of the output.
TEST_P(StrmmEngine, TriangleKernelsAreSequentialSums) {
  const engine_family& family = GetParam();
  value_source values{99};
  for (const triangle_kind& kind : family.kinds)
    for (int64_t items : {1, 3, 4, 7, 8, 13, 24, 31, 48, 50, 97})
      for (int64_t others : {1, 2, 5, 9, 25, 53})
        for (int64_t offset : {0, 3})
          for (int64_t extra : {0, 5}) {
            const int64_t depth = items + offset + extra;
            const int64_t m = kind.right ? others : items, n = kind.right ? items : others;
            const int64_t a_width = family.m_r, b_width = family.n_r;
            std::vector<float> a(static_cast<size_t>(m * depth)), b(static_cast<size_t>(n * depth));
            // The general block: every entry; the triangle: its nonzero
            // part, NaN elsewhere.
            for (int64_t t = 0; t < m; ++t)
              for (int64_t p = 0; p < depth; ++p)
                a[packed_index(m, a_width, depth, t, p)] =
                    kind.right || nonzero_part(kind.at_most, t, p, offset) ? values.next()
                                                                           : quiet_nan;
            for (int64_t t = 0; t < n; ++t)
              for (int64_t p = 0; p < depth; ++p)
                b[packed_index(n, b_width, depth, t, p)] =
                    !kind.right || nonzero_part(kind.at_most, t, p, offset) ? values.next()
                                                                            : quiet_nan;
            std::vector<float> expected;
            for (int64_t j = 0; j < n; ++j)
              for (int64_t i = 0; i < m; ++i) {
                float sum = 0.0f;
                for (int64_t p = 0; p < depth; ++p)
                  if (nonzero_part(kind.at_most, kind.right ? j : i, p, offset))
                    sum = std::fma(a[packed_index(m, a_width, depth, i, p)],
                                   b[packed_index(n, b_width, depth, j, p)], sum);
                expected.push_back(sum);
              }
            for (int64_t shift = 0; shift < 4; ++shift)
              for (triangle_core core : {kind.plain, kind.reproducible}) {
                guarded_matrix c(m, n, m + 3, shift);
                c.fill(quiet_nan);
                core(&m, &n, &depth, a.data(), b.data(), c.data(), c.ld, offset);
                ASSERT_TRUE(c.guards_intact()) << kernel_name(family, kind);
                ASSERT_TRUE(zeb::gemm_test::same_storage(c.elements(), expected))
                    << kernel_name(family, kind) << ", items " << items << ", others " << others
                    << ", e " << offset << ", depth " << depth << ", output shifted by " << shift;
              }
          }
}

// The triangular packers write, strip by strip, exactly the depth range of
// the strip's nonzero part (the whole strip, or nothing, away from the
// diagonal), with the values of the triangle bit for bit, whatever the
// transposition; the scaler then puts exactly 1 on every diagonal element
// the block holds.
TEST_P(StrmmEngine, PackersWriteTheNonzeroPartOfEachStrip) {
  const engine_family& family = GetParam();
  constexpr float canary = -1234.5f;
  value_source values{5};
  for (const triangle_kind& kind : family.kinds)
    for (bool transposed : {false, true})
      for (int64_t items : {1, 5, 8, 30, 53})
        for (int64_t depth : {1, 9, 40})
          for (int64_t offset : {-60, -7, 0, 2, 11, 50}) {
            // The stored matrix of the view: rows x cols of op(X), stored
            // with leading dimension ld.
            const int64_t rows = kind.right ? depth : items, cols = kind.right ? items : depth;
            const int64_t ld = (transposed ? cols : rows) + 2;
            std::vector<float> stored(static_cast<size_t>(ld * (transposed ? rows : cols)));
            for (float& value : stored) value = values.next();
            matrix_view source{};
            source.data = stored.data();
            source.rows = rows;
            source.cols = cols;
            source.ld = ld;
            source.allocated_rows = rows;
            source.element_size = 4;
            source.flags = transposed ? view_flag_trans : view_flag_notrans;
            source.address = transposed ? getPointer_trans : getPointer_notrans;
            auto element = [&](int64_t t, int64_t p) {
              const int64_t i = kind.right ? p : t, j = kind.right ? t : p;
              return transposed ? stored[j + i * ld] : stored[i + j * ld];
            };
            const int64_t full = kind.right ? family.n_r : family.m_r;
            std::vector<float> block(static_cast<size_t>(items * depth), canary);
            packed_view destination{};
            destination.data = block.data();
            destination.strip_width = full;
            destination.depth_unroll = 1;
            const float one = 1.0f;
            kind.packer(&source, &destination, &one, &offset);
            EXPECT_EQ(destination.rows, depth);
            EXPECT_EQ(destination.cols, items);
            const std::string where = kernel_name(family, kind) + (transposed ? ", T" : ", N") +
                                      ", items " + std::to_string(items) + ", depth " +
                                      std::to_string(depth) + ", e " + std::to_string(offset);
            std::vector<float> expected(block.size(), canary);
            for (int64_t t = 0; t < items; ++t)
              for (int64_t p = 0; p < depth; ++p) {
                int64_t start = 0, width = 0;
                const int64_t index = packed_index(items, full, depth, t, p, &start, &width);
                // A strip holds the union of its items' nonzero parts.
                const int64_t low = kind.at_most ? 0 : start + offset;
                const int64_t high = kind.at_most ? start + width - 1 + offset : depth - 1;
                if (p >= low && p <= high) expected[index] = element(t, p);
              }
            ASSERT_TRUE(zeb::gemm_test::same_storage(block, expected)) << where;
            kind.scaler(&destination, &offset);
            for (int64_t t = 0; t < items; ++t)
              if (t + offset >= 0 && t + offset < depth)
                expected[packed_index(items, full, depth, t, t + offset)] = 1.0f;
            ASSERT_TRUE(zeb::gemm_test::same_storage(block, expected)) << where << ", scaled";
          }
}

// The small-order routine, called directly, for every order it has a
// routine for and the two beyond, which it hands to the no-buffer routine.
TEST_P(StrmmEngine, SmallOrderRoutine) {
  uint64_t seed = 7000;
  for (int64_t order = 1; order <= 12; ++order)
    for (char side : sides)
      for (char uplo : uplos)
        for (char transa : transes)
          for (char diag : diags)
            for (float alpha : alphas) {
              const bool left = letter(side, 'L');
              const strmm_case c{side, uplo, transa, diag, left ? order : 21, left ? 19 : order,
                                 alpha};
              strmm_operands operands(c, ++seed);
              if (alpha == 0.0f) operands.b.fill(quiet_nan);
              operands.run(GetParam().small_order, c);
              ASSERT_EQ(operands.check(c, operands.compute_reference(c)), "")
                  << GetParam().name << ", " << describe(c);
            }
}

INSTANTIATE_TEST_SUITE_P(Families, StrmmEngine, ::testing::ValuesIn(engine_families),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// The drivers with small caller plans
// ---------------------------------------------------------------------------

struct engine_setup {
  decltype(&zeb_blas_avx512_sgemm_initialize_strategy) initialize_strategy;
  decltype(&zeb_blas_avx512_sgemm_initialize_kernel_info) initialize_kernel_info;
  decltype(&zeb_blas_avx512_sgemm_initialize_buffers) initialize_buffers;
};

engine_setup setup_of(const engine_family& family) {
  if (std::strcmp(family.name, "avx2") == 0)
    return {zeb_blas_avx2_sgemm_initialize_strategy, zeb_blas_avx2_sgemm_initialize_kernel_info,
            zeb_blas_avx2_sgemm_initialize_buffers};
  return {zeb_blas_avx512_sgemm_initialize_strategy, zeb_blas_avx512_sgemm_initialize_kernel_info,
          zeb_blas_avx512_sgemm_initialize_buffers};
}

// The kernel info's driver, given a plan whose blocks are a few tiles wide:
// the rows and columns of B and the order of the triangle then take several
// blocks each (on the left, the output rows several chunks, the one with the
// diagonal block last), which the entry reaches only for very large B.
TEST_P(StrmmEngine, DriversWithSmallPlans) {
  const engine_family& family = GetParam();
  const engine_setup setup = setup_of(family);
  uint64_t seed = 5000;
  for (char side : sides)
    for (char uplo : uplos)
      for (char transa : transes)
        for (char diag : diags) {
          const strmm_case c{side, uplo, transa, diag, 150, 70, -0.5f};
          strmm_operands operands(c, ++seed);
          const auto reference = operands.compute_reference(c);
          const char side_text[] = {side, 0}, uplo_text[] = {uplo, 0},
                     transa_text[] = {transa, 0}, diag_text[] = {diag, 0};
          const bool left = letter(side, 'L');
          const int32_t flags = (letter(transa, 'N')   ? view_flag_notrans
                                 : letter(transa, 'C') ? view_flag_conjtrans
                                                       : view_flag_trans) |
                                (letter(uplo, 'L') ? view_flag_lower : view_flag_upper) |
                                (letter(diag, 'U') ? view_flag_unit : view_flag_nonunit);
          matrix_view triangle{operands.a.data(), operands.order, operands.order, operands.a.ld,
                               0, 0, operands.order, 4, flags,
                               letter(transa, 'N') ? getPointer_notrans : getPointer_trans};
          matrix_view b{operands.b.data(), c.m, c.n, operands.b.ld, 0, 0, c.m, 4,
                        view_flag_notrans, getPointer_notrans};
          gemm_op op{side_text, uplo_text, diag_text, transa_text, nullptr, c.alpha, 1.0f,
                     left ? strmm_code_left : strmm_code_right,
                     letter(uplo, 'U') ? strmm_code_upper : strmm_code_lower,
                     letter(diag, 'U') ? strmm_code_unit : strmm_code_nonunit,
                     letter(transa, 'N') ? 0 : letter(transa, 'T') ? 1 : 2,
                     strmm_code_no_transb, gemm_type_strmm};
          gemm_strategy strategy;
          setup.initialize_strategy(&strategy);
          gemm_kernel_info info;
          setup.initialize_kernel_info(&op, &triangle, &b, nullptr, &strategy, &info);
          ASSERT_STREQ(info.name, "STRMM");
          gemm_bufs plan;
          if (left)
            setup.initialize_buffers(&triangle, &b, &info.strategy, &plan);
          else
            setup.initialize_buffers(&b, &triangle, &info.strategy, &plan);
          plan.mc = 2 * family.m_r;
          plan.nc = 2 * family.n_r;
          plan.kc = 3 * family.n_r;  // the block along the order on the right
          info.driver(&op, &triangle, &b, nullptr, &plan, &info);
          plan.free_bufs(&plan);
          EXPECT_EQ(operands.check(c, reference), "") << family.name << ", " << describe(c);
        }
}

// ---------------------------------------------------------------------------
// Cases in a process of their own
// ---------------------------------------------------------------------------

#ifndef ZEB_EMULATED

// The child side of each case runs only when this variable names it.
constexpr const char* child_variable = "ZEB_STRMM_CHILD";

bool is_child(const char* role) {
  const char* value = std::getenv(child_variable);
  return value != nullptr && std::strcmp(value, role) == 0;
}

// Runs one test of this program in a child process with `role` set and the
// given environment; the child must pass it.
void expect_child_passes(const char* test, const char* role,
                         const zeb::test::environment_changes& environment) {
  const auto child = zeb::test::run_test_in_child(test, child_variable, role, environment);
  EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

// Under the strict reproducible mode the front reduces no shape (a single
// row or column of B takes the same path as any other), the blocked path
// runs its reproducible kernels, and no result depends on where B lies.
TEST(StrmmChild, StrictModeIsAlignmentFree) {
  const bool avx512 = zeb::family_test::has_avx512();
  if (!is_child("strict")) {
    expect_child_passes("StrmmChild.StrictModeIsAlignmentFree", "strict",
                        {{"ZEB_CBWR", avx512 ? "AVX512,STRICT" : "COMPATIBLE,STRICT"},
                         {"ZEB_ENABLE_INSTRUCTIONS", nullptr},
                         {"ORVEX_ISA_DISABLE", nullptr}});
    return;
  }
  ASSERT_NE(zeb_serv_cbwr_get(-1) & 0x10000, 0);
  const strmm_function family_entry = avx512 ? zeb_blas_avx512_xstrmm : zeb_blas_cnr_def_xstrmm;
  uint64_t seed = 300;
  for (const shape s : {shape{1, 40, true}, shape{40, 1, true}, shape{61, 75, true},
                        shape{130, 12, true}})
    for (char side : sides)
      for (char uplo : uplos)
        for (char transa : transes)
          for (char diag : diags) {
            const strmm_case c{side, uplo, transa, diag, s.m, s.n, 1.0f};
            ++seed;
            strmm_operands direct(c, seed);
            direct.run(family_entry, c);
            ASSERT_EQ(direct.check(c, direct.compute_reference(c)), "") << describe(c);
            // Every position of B's first element within a 64-byte line.
            for (int64_t shift = 0; shift < 16; ++shift) {
              strmm_operands front(c, seed, shift);
              front.run(zeb_blas_strmm, c);
              ASSERT_TRUE(zeb::gemm_test::same_storage(front.b.elements(), direct.b.elements()))
                  << describe(c) << ", B shifted by " << shift;
            }
          }
}

void* failing_malloc(size_t) { return nullptr; }

// Without scratch memory every blocked driver hands its call to the
// no-buffer routine: the results stay right.
TEST(StrmmChild, WithoutScratchMemory) {
  if (!is_child("no_buffer")) {
    expect_child_passes("StrmmChild.WithoutScratchMemory", "no_buffer", {});
    return;
  }
  // Before the memory manager's first use, which reads the hooks once.
  i_malloc = failing_malloc;
  void* probe = zeb_serv_allocate(2048, 128);
  ASSERT_EQ(probe, nullptr) << "the memory manager was in use before the hook was set";
  uint64_t seed = 900;
  for (const strmm_family& family : families) {
    if (!zeb::family_test::requirement_of(family.name).supported()) continue;
    for (char side : sides)
      for (char uplo : uplos)
        for (char transa : {'N', 'T'})
          for (float alpha : {1.0f, -0.5f}) {
            const strmm_case c{side, uplo, transa, 'N', 70, 53, alpha};
            strmm_operands operands(c, ++seed);
            operands.run(family.entry, c);
            EXPECT_EQ(operands.check(c, operands.compute_reference(c)), "")
                << family.name << ", " << describe(c);
          }
  }
}

#endif  // ZEB_EMULATED

}  // namespace
