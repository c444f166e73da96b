// The bidiagonal reductions: sgebrd (blocked, with sgebd2 and slabrd) as
// ratio tables over shapes around its block size and crossover, short
// workspaces and padded leading dimensions, with Q and P formed in double
// from the stored reflectors; the two-stage sgerdb and its parts (the panel
// factorisations with their update matrices, the Householder and the Givens
// band reductions, the band copy) against singular values computed in
// double by the reference LAPACK; and the rotation vector kernel of every
// family, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "lapack/band_reduction.h"
#include "lapack/lapack.h"
#include "lapack/small_svd.h"
#include "tests/family_support.h"
#include "tests/gemm_test_support.h"
#include "tests/lapack_test_support.h"
#include "tests/svd_test_support.h"

namespace {

using namespace zeb::lapack_test;

// Output arrays start as NaN, so an entry a routine forgets to write spreads through the checks,
// and a comparison such as EXPECT_LT is false for NaN.
const float nan_value = std::numeric_limits<float>::quiet_NaN();
// Limit for the scaled residual and orthogonality ratios. The singular value checks use a separate
// bound that grows with the matrix, 4*max(m, n).
constexpr double ratio_bound = 30.0;

// Created during static initialisation, before main runs, and handed to ZEB_REQUIRE_LISTED_FAMILY
// by the Slartv test at the end.
zeb::family_test::coverage_report* const coverage =
    zeb::family_test::add_coverage_report("slartv");

// q := q*(I - tau*v*v') in double.
void reflect_from_right(dmatrix& q, const std::vector<double>& v, double tau) {
  // With tau zero the reflector is the identity, so q stays as it is.
  if (tau == 0.0) return;
  // The product q*v is finished before q changes. The loop below overwrites the columns it is
  // built from, so merging the two loops would mix old and new values.
  std::vector<double> qv(static_cast<size_t>(q.m), 0.0);
  for (int64_t j = 0; j < q.n; ++j)
    if (v[j] != 0.0)
      for (int64_t i = 0; i < q.m; ++i) qv[i] += q(i, j) * v[j];
  // Rank-one update q -= tau*(q*v)*v', column by column. Columns where v is zero are unaffected
  // and skipped.
  for (int64_t j = 0; j < q.n; ++j)
    if (v[j] != 0.0)
      for (int64_t i = 0; i < q.m; ++i) q(i, j) -= tau * qv[i] * v[j];
}

// The factors of a reduction by sgebrd, formed in double from its output.
struct bidiagonal_factors {
  // q is m x m, p is n x n and b is m x n, with A = q*b*p'. p itself is kept, not its transpose.
  dmatrix q, p, b;
};

// Starts from identities and multiplies the reflectors in from the right in increasing order,
// giving Q = H(0)*H(1)*... and P = G(0)*G(1)*.... Reversing either loop would give the transpose
// instead.
bidiagonal_factors factors_of(const std::vector<float>& a, int64_t m, int64_t n, int64_t lda,
                              const std::vector<float>& d, const std::vector<float>& e,
                              const std::vector<float>& tauq, const std::vector<float>& taup) {
  bidiagonal_factors f{identity(m), identity(n), dmatrix(m, n)};
  auto at = [&](int64_t i, int64_t j) { return static_cast<double>(a[i + j * lda]); };
  const int64_t k = std::min(m, n);
  const bool upper = m >= n;
  // Column reflectors: unit at row i (upper) or i+1 (lower).
  for (int64_t i = 0; i < k; ++i) {
    // For a 5 x 3 matrix column 0 has its unit at row 0. For a 3 x 5 matrix it is at row 1,
    // because d sits on the diagonal and e just below it.
    const int64_t unit = upper ? i : i + 1;
    // Reached in the lower case when m = k: for 3 x 5, i = 2 gives unit 3, past the last row. That
    // column has no reflector and tauq[2] is not read.
    if (unit >= m) break;
    std::vector<double> v(static_cast<size_t>(m), 0.0);
    // The leading 1 is implied, not stored: that position of a belongs to the bidiagonal entry, so
    // reading it here would give a wrong reflector.
    v[unit] = 1.0;
    for (int64_t r = unit + 1; r < m; ++r) v[r] = at(r, i);
    reflect_from_right(f.q, v, tauq[i]);
  }
  // Row reflectors: unit at column i+1 (upper) or i (lower).
  for (int64_t i = 0; i < k; ++i) {
    // The mirror image of the columns: when upper, e occupies column i+1 of row i, so the row
    // reflector begins there.
    const int64_t unit = upper ? i + 1 : i;
    // When upper, the last row i = n-1 gives unit n and has no reflector, so taup[n-1] is not
    // read.
    if (unit >= n) break;
    std::vector<double> u(static_cast<size_t>(n), 0.0);
    u[unit] = 1.0;
    for (int64_t c = unit + 1; c < n; ++c) u[c] = at(i, c);
    reflect_from_right(f.p, u, taup[i]);
  }
  for (int64_t i = 0; i < k; ++i) {
    f.b(i, i) = d[i];
    // The off-diagonal has k-1 entries. e is allocated with k, and its last slot may still be NaN,
    // so it must stay unread.
    if (i + 1 < k) {
      if (upper)
        f.b(i, i + 1) = e[i];
      else
        f.b(i + 1, i) = e[i];
    }
  }
  return f;
}

// Workspace query: lwork = -1 makes the routine put the size in work(1) and do no reduction, which
// is why one float can stand for every array.
int64_t sgebrd_query(int64_t m, int64_t n) {
  float answer = 0.0f;
  // A leading dimension must be at least 1 even for an empty matrix, as in the 0 x 4 case.
  const int64_t query = -1, lda = std::max<int64_t>(m, 1);
  // Starts nonzero so that the check below proves the routine itself cleared it.
  int64_t info = 5;
  float unused = 0.0f;
  zeb_lapack_sgebrd(&m, &n, &unused, &lda, &unused, &unused, &unused, &unused, &answer, &query,
                    &info);
  EXPECT_EQ(info, 0);
  return static_cast<int64_t>(answer);
}

// ---------------------------------------------------------------------------
// sgebrd
// ---------------------------------------------------------------------------

// lwork: 0 asks the routine (optimal), a positive value is used as given.
struct sgebrd_case {
  // padding is the number of extra rows in the leading dimension beyond m, which the test later
  // checks are unchanged.
  int64_t m, n, padding, lwork;
};

class Sgebrd : public ::testing::TestWithParam<sgebrd_case> {};

// Queries, reduces, checks the memory around the outputs, then tests the result twice: by
// multiplying Q*B*P' back together, and by comparing the singular values of B with those of A.
TEST_P(Sgebrd, ReproducesTheMatrixAndItsSingularValues) {
  const sgebrd_case c = GetParam();
  const int64_t m = c.m, n = c.n, lda = std::max<int64_t>(m, 1) + c.padding;
  const int64_t k = std::min(m, n);
  const dmatrix a0 = random_matrix(m, n, 1000 + m * 7 + n, lda);
  std::vector<float> a = to_float(a0);
  // At least one element, so the pointers are usable when k is 0. The other three arrays are
  // copies of d and start as NaN too.
  std::vector<float> d(static_cast<size_t>(std::max<int64_t>(k, 1)), nan_value), e = d,
      tauq = d, taup = d;
  const int64_t optimal = sgebrd_query(m, n);
  // The expected answer is m + n numbers per column of a block. 10 x 10 gives 20*1 = 20, while 11
  // x 5 passes the crossover and gives 16*16 = 256.
  EXPECT_EQ(optimal, (m + n) * (std::max(m, n) > 10 ? 16 : 1));
  const int64_t lwork = c.lwork > 0 ? c.lwork : std::max<int64_t>(optimal, 1);
  // Sixteen marked entries follow the workspace. Only lwork is passed on, so a changed marker
  // shows a write past the end.
  std::vector<float> work(static_cast<size_t>(lwork) + 16, -7.0f);
  int64_t info = 3;
  zeb_lapack_sgebrd(&m, &n, a.data(), &lda, d.data(), e.data(), tauq.data(), taup.data(),
                    work.data(), &lwork, &info);
  EXPECT_EQ(info, 0);
  for (size_t i = static_cast<size_t>(lwork); i < work.size(); ++i)
    ASSERT_EQ(work[i], -7.0f) << "written past lwork at " << i;
  // The padding rows of A are not touched.
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = m; i < lda; ++i) ASSERT_EQ(a[i + j * lda], a0(i, j));
  // An empty matrix has no factors or singular values; reaching this point with info 0 is all that
  // is asked of it.
  if (k == 0) return;

  // The residual alone would not show that Q and P are orthogonal, and orthogonality alone would
  // not tie them to A, so all three ratios are needed.
  const bidiagonal_factors f = factors_of(a, m, n, lda, d, e, tauq, taup);
  const dmatrix product = multiply(multiply(f.q, false, f.b, false), false, f.p, true);
  EXPECT_LT(residual_ratio(a0, product), ratio_bound);
  EXPECT_LT(orthogonality_ratio(f.q), ratio_bound);
  EXPECT_LT(orthogonality_ratio(f.p), ratio_bound);

  dgesvd_routine dgesvd = reference_dgesvd();
  // The reference library is needed only from here on, so the factor checks above run even where
  // it is missing.
  ZEB_REQUIRE_REFERENCE(dgesvd);
  const std::vector<double> expected = reference_singular_values(a0);
  // m >= n selects the upper form of B, the same rule factors_of uses.
  const std::vector<double> got = reference_singular_values(bidiagonal(d.data(), e.data(), k, m >= n));
  EXPECT_LE(singular_value_error(got, expected), 4.0 * std::max(m, n));
}

// The explicit 5600 = (200 + 150)*16 equals the query's answer. 200 is max(m, n), less than the
// 350 a single column of blocking would take, and 720 = 240*3 leaves room for three columns.
INSTANTIATE_TEST_SUITE_P(
    Shapes, Sgebrd,
    ::testing::Values(sgebrd_case{0, 4, 0, 0}, sgebrd_case{1, 1, 0, 0}, sgebrd_case{1, 7, 0, 0},
                      sgebrd_case{7, 1, 0, 0}, sgebrd_case{10, 10, 0, 0},  // nb 1: sgebd2 only
                      sgebrd_case{11, 5, 2, 0}, sgebrd_case{33, 33, 0, 0},  // one panel
                      sgebrd_case{200, 150, 0, (200 + 150) * 16},           // blocked to 32
                      sgebrd_case{150, 200, 3, 0}, sgebrd_case{100, 37, 0, 0},
                      sgebrd_case{37, 100, 0, 0}, sgebrd_case{90, 90, 7, 0},
                      sgebrd_case{200, 150, 0, 200},               // minimum: unblocked
                      sgebrd_case{120, 120, 0, (120 + 120) * 3}),  // short: nb 3
    [](const ::testing::TestParamInfo<sgebrd_case>& info) {
      // Test names may hold only letters, digits and underscores and must be unique. The lwork
      // part is what separates the three 200 x 150 and 120 x 120 style cases that share a shape or
      // padding.
      return std::to_string(info.param.m) + "x" + std::to_string(info.param.n) + "_pad" +
             std::to_string(info.param.padding) + "_lwork" + std::to_string(info.param.lwork);
    });

using SgebrdChecks = zeb::gemm_test::recording_xerbla;

TEST_F(SgebrdChecks, Sgebd2ReportsBadArguments) {
  struct bad_case {
    int64_t m, n, lda, position;
  };
  // position counts the routine's arguments from 1. In the last case lda = 4 is less than m = 5,
  // and lda is argument 4.
  for (const bad_case c : {bad_case{-1, 3, 3, 1}, bad_case{3, -1, 3, 2}, bad_case{5, 3, 4, 4}}) {
    // The record is cleared for each case, so a report left by the previous one cannot satisfy the
    // checks.
    zeb::gemm_test::recorded_reports() = {};
    std::vector<float> a(64, 1.0f), v(16), work(16);
    int64_t info = 0;
    // One array serves as d, e, tauq and taup, which is acceptable only because each call must be
    // rejected before it computes anything.
    zeb_lapack_sgebd2(&c.m, &c.n, a.data(), &c.lda, v.data(), v.data(), v.data(), v.data(),
                      work.data(), &info);
    EXPECT_EQ(info, -c.position);
    EXPECT_EQ(zeb::gemm_test::recorded_reports().name, "SGEBD2");
    EXPECT_EQ(zeb::gemm_test::recorded_reports().info, c.position);
  }
}

// ---------------------------------------------------------------------------
// The two-stage reduction
// ---------------------------------------------------------------------------

struct sgerdb_case {
  // nb is the width of the band that the first stage leaves for the second to reduce.
  int64_t m, n, nb;
};

class Sgerdb : public ::testing::TestWithParam<sgerdb_case> {};

TEST_P(Sgerdb, KeepsTheSingularValues) {
  const sgerdb_case c = GetParam();
  const int64_t m = c.m, n = c.n, nb = c.nb, lda = m + 3;
  const int64_t k = std::min(m, n);
  // Asked for first here: no factors are formed, so the reference singular values are the only
  // check of d and e.
  dgesvd_routine dgesvd = reference_dgesvd();
  ZEB_REQUIRE_REFERENCE(dgesvd);
  const dmatrix a0 = random_matrix(m, n, 77 + m + 3 * n, lda);
  std::vector<float> a = to_float(a0);
  std::vector<float> d(static_cast<size_t>(k), nan_value), e = d, tauq = d, taup = d;
  float answer = 0.0f, unused = 0.0f;
  const int64_t query = -1, one = 1;
  int64_t info = 9;
  // With "N" and "N" no vectors are formed, so the two vector arguments are dummies with leading
  // dimension 1. The trailing 1, 1 are the lengths of the two strings, passed as Fortran compilers
  // do.
  zeb_lapack_sgerdb("N", "N", &m, &n, &nb, a.data(), &lda, d.data(), e.data(), tauq.data(),
                    taup.data(), &unused, &one, &unused, &one, &answer, &query, &info, 1, 1);
  EXPECT_EQ(info, 0);
  const int64_t lwork = static_cast<int64_t>(answer);
  // A lower limit, not an exact value: for 600 x 600 with nb 24 the answer must be at least
  // 3*24*600 = 43200.
  EXPECT_GE(lwork, 3 * nb * std::max(m, n));
  std::vector<float> work(static_cast<size_t>(lwork) + 16, -7.0f);
  zeb_lapack_sgerdb("N", "N", &m, &n, &nb, a.data(), &lda, d.data(), e.data(), tauq.data(),
                    taup.data(), &unused, &one, &unused, &one, work.data(), &lwork, &info, 1, 1);
  EXPECT_EQ(info, 0);
  for (size_t i = static_cast<size_t>(lwork); i < work.size(); ++i)
    ASSERT_EQ(work[i], -7.0f) << "written past lwork at " << i;

  const std::vector<double> expected = reference_singular_values(a0);
  // The form of B follows the shape, so 300 x 420 is read as lower bidiagonal and 420 x 300 as
  // upper.
  const std::vector<double> got = reference_singular_values(bidiagonal(d.data(), e.data(), k, m >= n));
  EXPECT_LE(singular_value_error(got, expected), 4.0 * std::max(m, n));
}

INSTANTIATE_TEST_SUITE_P(Shapes, Sgerdb,
                         ::testing::Values(sgerdb_case{600, 600, 24},  // square, ilaenv's nb
                                           sgerdb_case{300, 420, 16},  // wide: lower band
                                           sgerdb_case{420, 300, 16}, sgerdb_case{97, 97, 8},
                                           sgerdb_case{130, 61, 20}, sgerdb_case{61, 130, 20},
                                           sgerdb_case{50, 50, 3},
                                           // A band as wide as the matrix: no panels.
                                           sgerdb_case{12, 9, 24}, sgerdb_case{9, 12, 24}),
                         [](const ::testing::TestParamInfo<sgerdb_case>& info) {
                           return std::to_string(info.param.m) + "x" +
                                  std::to_string(info.param.n) + "_nb" +
                                  std::to_string(info.param.nb);
                         });

// The panels of the first stage: with the fused kernels (ample scratch) and
// with the column-by-column fallbacks (none, or only T's room for rows), the
// update matrices reproduce the panel's orthogonal factor.
TEST(Sgerb2m, UpdateMatricesApplyThePanelFactor) {
  // length is the long side and width the number of reflectors: an 'L' panel is length x width, a
  // 'U' panel width x length.
  struct panel_case {
    const char* uplo;
    int64_t length, width, lwork;
  };
  const int64_t ample = 4096;
  for (const panel_case c : {panel_case{"L", 40, 8, ample}, panel_case{"L", 40, 8, 0},
                             panel_case{"L", 9, 8, ample},  // too short for the fused kernel
                             panel_case{"U", 40, 8, ample}, panel_case{"U", 40, 8, 8 * 9}}) {
    SCOPED_TRACE(std::string(c.uplo) + " " + std::to_string(c.lwork));
    const bool columns = c.uplo[0] == 'L';
    const int64_t rows = columns ? c.length : c.width, cols = columns ? c.width : c.length;
    const int64_t lda = rows + 2;
    const dmatrix p0 = random_matrix(rows, cols, 5 + c.lwork, lda);
    std::vector<float> p = to_float(p0), tau(static_cast<size_t>(c.width), nan_value);
    // V and Z are length x width ('L') or width x length ('U').
    const int64_t ldw = columns ? c.length : c.width;
    std::vector<float> v(static_cast<size_t>(c.length * c.width), nan_value), z = v;
    // At least one element keeps the pointer usable, while the routine is still told the true
    // c.lwork, which may be 0.
    std::vector<float> scratch(static_cast<size_t>(std::max<int64_t>(c.lwork, 1)), nan_value);
    zeb_lapack_sgerb2m(c.uplo, &c.length, &c.width, p.data(), &lda, tau.data(), v.data(), &ldw,
                       z.data(), &ldw, scratch.data(), &c.lwork, 1);
    const dmatrix vd = from_float(v.data(), columns ? c.length : c.width,
                                  columns ? c.width : c.length, ldw);
    const dmatrix zd = from_float(z.data(), vd.m, vd.n, ldw);
    // The orthogonal factor: I - V*Z' ('L', applied from the left) or
    // I - V'*Z ('U', applied from the right).
    dmatrix q = identity(c.length);
    // Both forms give a length x length product: for 'U', V' is length x width and Z is width x
    // length.
    const dmatrix vz = columns ? multiply(vd, false, zd, true) : multiply(vd, true, zd, false);
    for (int64_t j = 0; j < c.length; ++j)
      for (int64_t i = 0; i < c.length; ++i) q(i, j) -= vz(i, j);
    // This would also hold for an identity, so the comparison with the triangle below is needed to
    // show that the factor really reduces the panel.
    EXPECT_LT(orthogonality_ratio(q), ratio_bound);
    const dmatrix reduced = columns ? multiply(q, false, p0, false) : multiply(p0, false, q, false);
    // The triangle left in the panel, zeros elsewhere.
    dmatrix triangle(rows, cols);
    // 'L' keeps the entries on and above the diagonal, 'U' those on and below it. The rest of p is
    // not compared, since the reduced panel must be zero there.
    for (int64_t j = 0; j < cols; ++j)
      for (int64_t i = 0; i < rows; ++i)
        if (columns ? i <= j : j <= i) triangle(i, j) = p[i + j * lda];
    EXPECT_LT(residual_ratio(reduced, triangle), ratio_bound);
  }
}

// A general band in ordinary storage, zeros outside it.
dmatrix band_matrix(int64_t m, int64_t n, int64_t kl, int64_t ku, uint64_t seed, int64_t ld = 0) {
  dmatrix a = random_matrix(m, n, seed, ld);
  // With kl = 2 and ku = 1, column 3 keeps rows 2 to 5.
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < m; ++i)
      if (i - j > kl || j - i > ku) a(i, j) = 0.0;
  return a;
}

struct band_case {
  int64_t m, n, kl, ku;
};

// Shared by the Sgbbrdm and Sgbbrd tests. Besides full bands it covers a missing lower or upper
// side, a plain diagonal, and a single row, where k = 1 and e is empty.
const band_case band_cases[] = {{30, 30, 3, 2}, {40, 25, 4, 4}, {25, 40, 3, 5}, {12, 12, 0, 3},
                                {12, 12, 3, 0}, {20, 9, 2, 1},  {9, 20, 1, 2},  {1, 6, 0, 2},
                                {6, 6, 0, 0},   {17, 17, 5, 5}};

std::string band_name(const band_case& c) {
  return std::to_string(c.m) + "x" + std::to_string(c.n) + " kl " + std::to_string(c.kl) +
         " ku " + std::to_string(c.ku);
}

// A = Q*B*P' for the bidiagonal B (k x k at the top left of an m x n
// matrix), Q and P orthogonal, and C = Q'*C0.
void expect_band_factors(const dmatrix& a0, const dmatrix& q, const dmatrix& pt,
                         const std::vector<float>& d, const std::vector<float>& e, bool upper,
                         const dmatrix& c0, const dmatrix& c) {
  const int64_t k = std::min(a0.m, a0.n);
  dmatrix b(a0.m, a0.n);
  for (int64_t i = 0; i < k; ++i) {
    b(i, i) = d[i];
    // The conditional picks the element to assign to, above the diagonal or below it. e has k-1
    // entries, hence the guard.
    if (i + 1 < k) (upper ? b(i, i + 1) : b(i + 1, i)) = e[i];
  }
  // pt already holds P', so it is multiplied in without a transpose, unlike f.p in the sgebrd
  // test.
  EXPECT_LT(residual_ratio(a0, multiply(multiply(q, false, b, false), false, pt, false)),
            ratio_bound);
  EXPECT_LT(orthogonality_ratio(q), ratio_bound);
  EXPECT_LT(orthogonality_ratio(pt, false), ratio_bound);
  // C must have received the same rotations as Q, so the Q just checked, transposed and applied to
  // the starting C, has to reproduce it.
  EXPECT_LT(residual_ratio(multiply(q, true, c0, false), c), ratio_bound);
}

TEST(Sgbbrdm, ReducesABandWithItsFactors) {
  for (const band_case& bc : band_cases) {
    SCOPED_TRACE(band_name(bc));
    const int64_t m = bc.m, n = bc.n, kl = bc.kl, ku = bc.ku, ncc = 3, ld = m + 1;
    const int64_t k = std::min(m, n);
    const dmatrix a0 = band_matrix(m, n, kl, ku, 31 + m * n + kl, ld);
    const dmatrix c0 = random_matrix(m, ncc, 8);
    std::vector<float> a = to_float(a0), c = to_float(c0);
    std::vector<float> q(static_cast<size_t>(m * m), nan_value), pt(static_cast<size_t>(n * n),
                                                                     nan_value);
    float answer = 0.0f;
    int64_t info = 4;
    const int64_t query = -1;
    zeb_lapack_sgbbrdm("B", &m, &n, &ncc, &kl, &ku, a.data(), &ld, q.data(), &m, pt.data(), &n,
                       c.data(), &m, &answer, &query, &info, 1);
    EXPECT_EQ(info, 0);
    // The answer is one more than the length used below: for 30 x 30 with kl 3 and ku 2 it is 2*35
    // + 1 = 71, while the real call gets 70.
    EXPECT_EQ(static_cast<int64_t>(answer), 2 * (std::max(m, n) + kl + ku) + 1);
    const int64_t lwork = 2 * (std::max(m, n) + kl + ku);
    std::vector<float> work(static_cast<size_t>(lwork) + 8, -7.0f);
    zeb_lapack_sgbbrdm("B", &m, &n, &ncc, &kl, &ku, a.data(), &ld, q.data(), &m, pt.data(), &n,
                       c.data(), &m, work.data(), &lwork, &info, 1);
    EXPECT_EQ(info, 0);
    for (size_t i = static_cast<size_t>(lwork); i < work.size(); ++i) ASSERT_EQ(work[i], -7.0f);
    // There are no d and e arguments; the diagonal comes back at the start of work, followed by
    // the off-diagonal. For k = 30, d is work[0..29] and e is work[30..58].
    const std::vector<float> d(work.begin(), work.begin() + k);
    const std::vector<float> e(work.begin() + k, work.begin() + k + std::max<int64_t>(k - 1, 0));
    expect_band_factors(a0, from_float(q.data(), m, m, m), from_float(pt.data(), n, n, n), d, e,
                        m >= n, c0, from_float(c.data(), m, ncc, m));
  }
}

TEST(Sgbbrd, ReducesABandInBandStorage) {
  for (const band_case& bc : band_cases) {
    SCOPED_TRACE(band_name(bc));
    const int64_t m = bc.m, n = bc.n, kl = bc.kl, ku = bc.ku, ncc = 2;
    // The band itself needs kl + ku + 1 rows; the extra one checks that ldab is used as the column
    // step rather than the band's own height.
    const int64_t ldab = kl + ku + 2;  // one spare row
    const int64_t k = std::min(m, n);
    const dmatrix a0 = band_matrix(m, n, kl, ku, 97 + m + n * kl);
    std::vector<float> dense = to_float(a0), ab(static_cast<size_t>(ldab * n), nan_value);
    // The band is packed by the library's own copy routine, so a fault in sden2band would show up
    // here as well as in its own test.
    zeb_lapack_sden2band(&m, &n, &kl, &ku, dense.data(), &a0.ld, ab.data(), &ldab);
    const dmatrix c0 = random_matrix(m, ncc, 9);
    std::vector<float> c = to_float(c0);
    std::vector<float> q(static_cast<size_t>(m * m), nan_value), pt(static_cast<size_t>(n * n),
                                                                     nan_value);
    std::vector<float> d(static_cast<size_t>(k), nan_value), e(static_cast<size_t>(k), nan_value);
    // This routine takes no lwork and has no query, so the caller must supply 2*max(m, n) entries.
    std::vector<float> work(static_cast<size_t>(2 * std::max(m, n)), nan_value);
    int64_t info = 4;
    zeb_lapack_sgbbrd("B", &m, &n, &ncc, &kl, &ku, ab.data(), &ldab, d.data(), e.data(), q.data(),
                      &m, pt.data(), &n, c.data(), &m, work.data(), &info, 1);
    EXPECT_EQ(info, 0);
    // Upper for every shape, including wide ones such as 25 x 40, whereas sgbbrdm gives a lower
    // form when m < n.
    expect_band_factors(a0, from_float(q.data(), m, m, m), from_float(pt.data(), n, n, n), d, e,
                        true, c0, from_float(c.data(), m, ncc, m));
  }
}

using BandChecks = zeb::gemm_test::recording_xerbla;

TEST_F(BandChecks, BadArgumentsAreReported) {
  // sgbbrdm: every position it checks, in its order; a valid call is
  // m = n = 10, kl = ku = 2, ldab 10, Q and P' wanted with ld 10, no C.
  struct band_case {
    const char* vect;
    int64_t m, n, ncc, kl, ku, ldab, ldq, ldpt, ldc, lwork, position;
  };
  // Each row spoils one argument. Positions 7, 9, 11, 13 and 15 are arrays and cannot be checked.
  // The rows with ldq, ldpt or ldc 0 show that a leading dimension must be at least 1 even when
  // its matrix is not wanted.
  const band_case cases[] = {
      {"X", 10, 10, 0, 2, 2, 10, 10, 10, 1, 400, 1},
      {"B", -1, 10, 0, 2, 2, 10, 10, 10, 1, 400, 2},
      {"B", 10, -1, 0, 2, 2, 10, 10, 10, 1, 400, 3},
      {"B", 10, 10, -1, 2, 2, 10, 10, 10, 1, 400, 4},
      {"B", 10, 10, 0, -1, 2, 10, 10, 10, 1, 400, 5},
      {"B", 10, 10, 0, 2, -1, 10, 10, 10, 1, 400, 6},
      {"N", 10, 10, 0, 2, 2, 9, 1, 1, 1, 400, 8},
      {"Q", 10, 10, 0, 2, 2, 10, 9, 1, 1, 400, 10},
      {"N", 10, 10, 0, 2, 2, 10, 0, 1, 1, 400, 10},
      {"P", 10, 10, 0, 2, 2, 10, 1, 9, 1, 400, 12},
      {"N", 10, 10, 0, 2, 2, 10, 1, 0, 1, 400, 12},
      {"N", 10, 10, 0, 2, 2, 10, 1, 1, 0, 400, 14},
      {"N", 10, 10, 3, 2, 2, 10, 1, 1, 9, 400, 14},
      {"N", 10, 10, 0, 2, 2, 10, 1, 1, 1, 10, 16},
  };
  // The same array is passed as A, Q, P' and C, which relies on each call returning before it
  // touches them.
  std::vector<float> a(400, 0.0f), work(400, 0.0f);
  for (const band_case& c : cases) {
    zeb::gemm_test::recorded_reports() = {};
    int64_t info = 0;
    zeb_lapack_sgbbrdm(c.vect, &c.m, &c.n, &c.ncc, &c.kl, &c.ku, a.data(), &c.ldab, a.data(),
                       &c.ldq, a.data(), &c.ldpt, a.data(), &c.ldc, work.data(), &c.lwork, &info,
                       1);
    EXPECT_EQ(info, -c.position) << "position " << c.position;
    // Exactly one report: checking must stop at the first bad argument.
    EXPECT_EQ(zeb::gemm_test::recorded_reports().calls, 1) << "position " << c.position;
    EXPECT_EQ(zeb::gemm_test::recorded_reports().name, "SGBBRDM");
    EXPECT_EQ(zeb::gemm_test::recorded_reports().info, c.position);
  }
  // short_band is 4, one row less than the kl + ku + 1 = 5 that the band needs; ldab is argument
  // 8.
  const int64_t m = 10, n = 10, ncc = 0, kl = 2, ku = 2, one = 1, short_band = kl + ku;
  int64_t info = 0;
  zeb_lapack_sgbbrd("N", &m, &n, &ncc, &kl, &ku, a.data(), &short_band, work.data(), work.data(),
                    a.data(), &one, a.data(), &one, a.data(), &one, work.data(), &info, 1);
  EXPECT_EQ(info, -8);
  EXPECT_EQ(zeb::gemm_test::recorded_reports().name, "SGBBRD");
}

// The band copy, into separate storage and in place, bit for bit.
TEST(Sden2band, CopiesTheBandInOrOutOfPlace) {
  const int64_t m = 9, n = 7, kl = 2, ku = 1, lda = 11, ldab = kl + ku + 1;
  const dmatrix a0 = random_matrix(m, n, 3, lda);
  // Slots of the band array that fall outside the matrix, such as row 0 of column 0, must come out
  // as zero. The separate target starts as NaN, so they have to be written.
  std::vector<float> expected(static_cast<size_t>(ldab * n), 0.0f);
  // Entry (i, j) goes to row ku + i - j of column j: with ku = 1, (0, 0) lands in row 1, (2, 0) in
  // row 3 and (0, 1) in row 0.
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = std::max<int64_t>(0, j - ku); i < std::min(m, j + kl + 1); ++i)
      expected[ku + i - j + j * ldab] = static_cast<float>(a0(i, j));
  std::vector<float> a = to_float(a0), separate(expected.size(), nan_value);
  zeb_lapack_sden2band(&m, &n, &kl, &ku, a.data(), &lda, separate.data(), &ldab);
  EXPECT_EQ(0, std::memcmp(separate.data(), expected.data(), expected.size() * sizeof(float)));
  // Source and target overlap: (0, 0) moves to index 1, where (1, 0) still sits, so copying column
  // 0 from the top down would lose values.
  zeb_lapack_sden2band(&m, &n, &kl, &ku, a.data(), &lda, a.data(), &ldab);
  EXPECT_EQ(0, std::memcmp(a.data(), expected.data(), expected.size() * sizeof(float)));
}

// ---------------------------------------------------------------------------
// The rotation vector kernel of every family
// ---------------------------------------------------------------------------

struct slartv_family {
  const char* name;
  // The type is taken from the def kernel, so every family must have the same signature to be
  // listed.
  decltype(&zeb_lapack_ps_def_slartv) kernel;
};

const slartv_family slartv_families[] = {{"def", zeb_lapack_ps_def_slartv},
                                         {"mc3", zeb_lapack_ps_mc3_slartv},
                                         {"avx2", zeb_lapack_ps_avx2_slartv},
                                         {"avx512", zeb_lapack_ps_avx512_slartv}};

class Slartv : public ::testing::TestWithParam<slartv_family> {};

// Every family rounds each product and sum on its own, so each gives the
// bits of the scalar formula, for unit strides (vector loop and remainder)
// and for other strides (including one shared rotation, incc = 0).
TEST_P(Slartv, GivesTheBitsOfTheScalarFormula) {
  // Has to stand before the kernel call, since running instructions the processor lacks would end
  // the whole test program.
  ZEB_REQUIRE_LISTED_FAMILY(GetParam().name, coverage);
  struct stride_case {
    int64_t n, incx, incy, incc;
  };
  // The largest index reached is 36, well inside the 200 entries. The case n = 0 must change
  // nothing.
  for (const stride_case s : {stride_case{37, 1, 1, 1}, stride_case{3, 1, 1, 1},
                              stride_case{16, 1, 1, 1}, stride_case{11, 2, 3, 2},
                              stride_case{10, 4, 1, 0}, stride_case{0, 1, 1, 1}}) {
    SCOPED_TRACE(std::to_string(s.n) + " " + std::to_string(s.incx) + " " +
                 std::to_string(s.incy) + " " + std::to_string(s.incc));
    // One random matrix supplies all four vectors, a row each. c and sn are therefore not true
    // cosine and sine pairs, which the formula does not require.
    const dmatrix values = random_matrix(4, 200, 11 + s.n + s.incx);
    std::vector<float> x(200), y(200), c(200), sn(200);
    for (int64_t i = 0; i < 200; ++i) {
      x[i] = static_cast<float>(values(0, i));
      y[i] = static_cast<float>(values(1, i));
      c[i] = static_cast<float>(values(2, i));
      sn[i] = static_cast<float>(values(3, i));
    }
    // Whole copies, so the comparison also covers the entries between strides and past the end,
    // which must keep their values.
    std::vector<float> ex = x, ey = y;
    for (int64_t i = 0; i < s.n; ++i) {
      const float xi = x[i * s.incx], yi = y[i * s.incy];
      const float ci = c[i * s.incc], si = sn[i * s.incc];
      // Both results use the old x and y, and each product is rounded before the sum. A fused
      // multiply-add rounds once and could differ in the last bit.
      const float cx = ci * xi, sy = si * yi, cy = ci * yi, sx = si * xi;
      ex[i * s.incx] = cx + sy;
      ey[i * s.incy] = cy - sx;
    }
    GetParam().kernel(&s.n, x.data(), &s.incx, y.data(), &s.incy, c.data(), sn.data(), &s.incc);
    // memcmp compares bits, so it also tells -0 from +0, which == would not.
    EXPECT_EQ(0, std::memcmp(x.data(), ex.data(), x.size() * sizeof(float)));
    EXPECT_EQ(0, std::memcmp(y.data(), ey.data(), y.size() * sizeof(float)));
  }
}

INSTANTIATE_TEST_SUITE_P(Families, Slartv, ::testing::ValuesIn(slartv_families),
                         [](const ::testing::TestParamInfo<slartv_family>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
