// The direct path (sgemm_pst) and the entry (xsgemm) of the 128-bit kernel
// families def, cnr_def and mc3, called through their exported names, against
// a double-precision reference within the k*u error bound: every pair of
// transposition letters in both cases, shapes around the vector width and
// the depth groups, padded leading dimensions, alpha and beta in {0, 1, -1,
// an ordinary value, NaN}. C sits in a guarded buffer whose guards and
// padding must come back untouched; A and B must come back unchanged.
// Both forms of the path (column form for A as it is, dot products for A
// transposed) round separately, so 'C' and 'T', and a letter and its lower
// case, must give the same bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "blas/gemm.h"
#include "tests/family_support.h"
#include "tests/gemm_test_support.h"

namespace {

using namespace zeb::gemm_test;
using zeb::family_test::coverage_report;

using gemm_routine = decltype(&zeb_blas_def_xsgemm);

struct sse_family {
  const char* name;
  gemm_routine direct;  // zeb_blas_<family>_sgemm_pst
  gemm_routine entry;   // zeb_blas_<family>_xsgemm
};

void PrintTo(const sse_family& family, std::ostream* out) { *out << family.name; }

const sse_family sse_families[] = {
    {"def", zeb_blas_def_sgemm_pst, zeb_blas_def_xsgemm},
    {"cnr_def", zeb_blas_cnr_def_sgemm_pst, zeb_blas_cnr_def_xsgemm},
    {"mc3", zeb_blas_mc3_sgemm_pst, zeb_blas_mc3_xsgemm},
};

coverage_report* const coverage = zeb::family_test::add_coverage_report("direct matrix multiply");

class DirectProduct : public ::testing::TestWithParam<sse_family> {
 protected:
  void SetUp() override { ZEB_REQUIRE_LISTED_FAMILY(GetParam().name, coverage); }
};

std::string family_name(const ::testing::TestParamInfo<sse_family>& info) {
  return info.param.name;
}

struct product_case {
  char transa, transb;
  int64_t m, n, k;
  float alpha, beta;
  int64_t padding = 0;    // extra rows in every leading dimension
  bool nan_in_c = false;  // C starts as NaN (only meaningful with beta = 0)
};

std::string describe(const product_case& test) {
  char text[200];
  std::snprintf(text, sizeof text, "%c%c m=%lld n=%lld k=%lld alpha=%g beta=%g pad=%lld%s",
                test.transa, test.transb, static_cast<long long>(test.m),
                static_cast<long long>(test.n), static_cast<long long>(test.k),
                static_cast<double>(test.alpha), static_cast<double>(test.beta),
                static_cast<long long>(test.padding), test.nan_in_c ? " NaN C" : "");
  return text;
}

// Runs `routine` on a case and returns C's elements after checking it
// against the reference, its guards and the inputs.
std::vector<float> run_and_check(gemm_routine routine, const product_case& test, uint64_t seed) {
  SCOPED_TRACE(describe(test));
  gemm_operands data(test.transa, test.transb, test.m, test.n, test.k, test.padding, test.nan_in_c,
                     seed);
  const reference_product expected =
      reference_gemm(test.transa, test.transb, test.m, test.n, test.k, test.alpha, data.a.data(),
                     data.lda, data.b.data(), data.ldb, test.beta, data.c);
  const char transa[] = {test.transa, 0}, transb[] = {test.transb, 0};
  routine(transa, transb, &test.m, &test.n, &test.k, &test.alpha, data.a.data(), &data.lda,
          data.b.data(), &data.ldb, &test.beta, data.c.data(), &data.ldc);
  EXPECT_TRUE(matches_reference(data.c, expected));
  EXPECT_TRUE(data.inputs_unchanged());
  return data.c.elements();
}

// Sizes around the 4-wide vectors, the depth groups of 4, 2 and 1, the
// column pairs, and larger ones with full groups.
const int64_t sizes[] = {0, 1, 2, 3, 7, 8, 9, 17, 64, 100};
const char upper_letters[] = {'N', 'T', 'C'};

TEST_P(DirectProduct, EveryShapeAndTranspositionMatchesTheReference) {
  uint64_t seed = 1;
  for (char transa : upper_letters)
    for (char transb : upper_letters)
      for (int64_t m : sizes)
        for (int64_t n : sizes)
          for (int64_t k : sizes)
            run_and_check(GetParam().direct, {transa, transb, m, n, k, 1.5f, 0.5f, m % 3}, ++seed);
}

TEST_P(DirectProduct, LowerCaseAndConjugateLettersGiveTheSameBits) {
  // 'C' means transposition for real data; the letters are read in either
  // case. Each spelling must give the bits of the upper-case 'N' or 'T'.
  const char* spellings[] = {"N", "n", "T", "t", "C", "c"};
  for (const char* spelling_a : spellings) {
    for (const char* spelling_b : spellings) {
      const char canonical_a = not_transposed(*spelling_a) ? 'N' : 'T';
      const char canonical_b = not_transposed(*spelling_b) ? 'N' : 'T';
      const product_case test{*spelling_a, *spelling_b, 9, 7, 17, -1.25f, 0.5f, 1};
      const product_case canonical{canonical_a, canonical_b, 9, 7, 17, -1.25f, 0.5f, 1};
      for (gemm_routine routine : {GetParam().direct, GetParam().entry})
        EXPECT_TRUE(
            same_storage(run_and_check(routine, test, 77), run_and_check(routine, canonical, 77)))
            << *spelling_a << *spelling_b;
    }
  }
}

TEST_P(DirectProduct, ScalarsActAsTheyShould) {
  // Through the entry and the direct path alike: alpha = 0 leaves beta*C,
  // beta = 0 overwrites C (NaNs in it do not survive), NaN scalars reach
  // every element they act on. The reference encodes these rules.
  uint64_t seed = 5000;
  const float alphas[] = {0.0f, 1.0f, -1.0f, 2.5f, quiet_nan};
  const float betas[] = {0.0f, 1.0f, 0.5f, quiet_nan};
  for (gemm_routine routine : {GetParam().entry, GetParam().direct})
    for (char transa : {'N', 'T'})
      for (char transb : {'N', 'T'})
        for (float alpha : alphas)
          for (float beta : betas)
            for (bool nan_in_c : {false, true}) {
              if (nan_in_c && beta != 0.0f) continue;
              // The direct path multiplies by alpha as it is; a zero alpha is
              // the entry's to settle.
              if (routine == GetParam().direct && alpha == 0.0f) continue;
              run_and_check(routine, {transa, transb, 9, 8, 7, alpha, beta, 2, nan_in_c}, ++seed);
            }
}

TEST_P(DirectProduct, EntryLeavesCUntouchedForZeroAlphaAndUnitBeta) {
  // Nothing is computed, so C keeps its exact bits (NaNs and signed zeros
  // included), and A and B are not read: null addresses would fault.
  const int64_t m = 9, n = 5, k = 4, lda = 9, ldb = 4, ldc = 11;
  const float alpha = 0.0f, beta = 1.0f;
  guarded_matrix c(m, n, ldc);
  value_source values{9};
  c.fill(values);
  c.at(0, 0) = quiet_nan;
  c.at(1, 0) = -0.0f;
  const std::vector<float> before = c.storage;
  GetParam().entry("N", "N", &m, &n, &k, &alpha, nullptr, &lda, nullptr, &ldb, &beta, c.data(),
                   &ldc);
  EXPECT_TRUE(same_storage(c.storage, before));
}

TEST_P(DirectProduct, EntryStoresExactZerosForZeroAlphaAndBeta) {
  const int64_t m = 7, n = 3, k = 5, lda = 7, ldb = 5, ldc = 8;
  const float alpha = 0.0f, beta = 0.0f;
  guarded_matrix c(m, n, ldc);
  c.fill(quiet_nan);
  GetParam().entry("T", "T", &m, &n, &k, &alpha, nullptr, &lda, nullptr, &ldb, &beta, c.data(),
                   &ldc);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < m; ++i) ASSERT_EQ(bits_of(c.at(i, j)), 0u) << i << "," << j;
  EXPECT_TRUE(c.guards_intact());
}

TEST_P(DirectProduct, EmptyDepthScalesByBetaWhateverAlphaIs) {
  // k = 0: C := beta*C, as in the BLAS, even for a NaN alpha.
  for (gemm_routine routine : {GetParam().entry, GetParam().direct})
    for (char transa : {'N', 'T'})
      for (float beta : {0.0f, 2.0f})
        run_and_check(routine, {transa, 'N', 5, 4, 0, quiet_nan, beta, 1}, 31);
}

INSTANTIATE_TEST_SUITE_P(Families, DirectProduct, ::testing::ValuesIn(sse_families), family_name);

}  // namespace
