// SGESVD against a double-precision reference SVD: the ratios of the
// LAPACK test suites over a table of shapes, job pairs, matrix kinds and
// workspace sizes; the workspace rules; the argument errors with their
// reports and trace lines; and bounded time on Inf and NaN input.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/child_process.h"
#include "tests/gemm_test_support.h"
#include "tests/lapack_test_support.h"
#include "zeb.h"

namespace {

using namespace zeb::lapack_test;

// ---------------------------------------------------------------------------
// The oracle
// ---------------------------------------------------------------------------

using dgesvd_function = void (*)(const char*, const char*, const int64_t*, const int64_t*, double*,
                                 const int64_t*, double*, double*, const int64_t*, double*,
                                 const int64_t*, double*, const int64_t*, int64_t*, size_t, size_t);

// reference_values calls this pointer without a check, so each test that needs reference values
// first passes it to ZEB_REQUIRE_REFERENCE.
dgesvd_function reference_dgesvd() { return reference_routine<dgesvd_function>("dgesvd_"); }

// The singular values of A (as stored in single precision) in double.
std::vector<double> reference_values(const dmatrix& a) {
  // dgesvd destroys its input even when no vectors are wanted, and the caller still needs A for
  // the routine under test.
  dmatrix copy = a;
  int64_t m = a.m, n = a.n, ld = a.ld, one = 1, info = 0, lwork = -1;
  // At least one element is kept so that the pointer is valid for an empty matrix; the resize at
  // the end restores the true count min(m, n).
  std::vector<double> s(static_cast<size_t>(std::max<int64_t>(1, std::min(m, n))));
  double query = 0.0, dummy = 0.0;
  dgesvd_function dgesvd = reference_dgesvd();
  // With lwork = -1 this call only stores the best workspace size in query. The second call does
  // the work. With both jobs 'N', U and VT are not referenced, so one dummy with leading dimension
  // 1 stands for both.
  dgesvd("N", "N", &m, &n, copy.v.data(), &ld, s.data(), &dummy, &one, &dummy, &one, &query, &lwork,
         &info, 1, 1);
  lwork = static_cast<int64_t>(query);
  std::vector<double> work(static_cast<size_t>(lwork));
  dgesvd("N", "N", &m, &n, copy.v.data(), &ld, s.data(), &dummy, &one, &dummy, &one, work.data(),
         &lwork, &info, 1, 1);
  s.resize(static_cast<size_t>(std::min(m, n)));
  return s;
}

// ---------------------------------------------------------------------------
// Matrices
// ---------------------------------------------------------------------------

enum class kind { random, graded, rank_deficient, zero, near_overflow, near_underflow };

const char* kind_name(kind k) {
  switch (k) {
    case kind::random:
      return "random";
    case kind::graded:
      return "graded";
    case kind::rank_deficient:
      return "rank-deficient";
    case kind::zero:
      return "zero";
    case kind::near_overflow:
      return "near overflow";
    case kind::near_underflow:
      return "near underflow";
  }
  return "?";
}

// Every entry is exactly a single-precision number, so the oracle sees the
// matrix the routine sees. The scaled kinds multiply by powers of two,
// far beyond the range where the driver scales A before reducing it.
dmatrix make_matrix(kind k, int64_t m, int64_t n, int64_t ld, uint64_t seed) {
  dmatrix a = random_matrix(m, n, seed, ld);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < m; ++i) {
      double& x = a(i, j);
      switch (k) {
        case kind::graded:
          // The exponent uses integer division, so column j shrinks in whole powers of two: with n
          // = 30 the factors run from 1 for column 0 to 2^-23 for column 29 (24 * 29 / 30 = 23).
          x = std::ldexp(x, -static_cast<int>(24 * j / std::max<int64_t>(n, 1)));
          break;
        case kind::zero:
          x = 0.0;
          break;
        case kind::near_overflow:
          // Single precision overflows at 2^128, so entries of order one end up about 13 binary
          // places below that limit. The opposite factor 2^-115 stays about 11 places above the
          // smallest normal number, 2^-126.
          x = std::ldexp(x, 115);
          break;
        case kind::near_underflow:
          x = std::ldexp(x, -115);
          break;
        default:
          break;
      }
    }
  if (k == kind::rank_deficient && m > 0 && n > 0) {
    // The rank is half the shorter side, but at least 1: 15 for 100x30, 3 for 6x6, 1 for 3x5.
    // Rounding the product to single precision disturbs it slightly, so the trailing singular
    // values are tiny and need not be exactly zero.
    int64_t rank = std::max<int64_t>(1, std::min(m, n) / 2);
    dmatrix b = random_matrix(m, rank, seed + 1), c = random_matrix(rank, n, seed + 2);
    dmatrix product = multiply(b, false, c, false);
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < m; ++i) a(i, j) = static_cast<float>(product(i, j));
  }
  return a;
}

// ---------------------------------------------------------------------------
// One call
// ---------------------------------------------------------------------------

// Rows of U and of VT as stored, for the leading dimensions.
int64_t columns_of_u(char jobu, int64_t m, int64_t n) {
  // 'O' and 'N' give 0 because nothing is then stored in the U array; with 'O' the vectors go into
  // A. For 100x30 the answer is 100 with 'A' and 30 with 'S'. Only capital letters are recognised.
  return jobu == 'A' ? m : jobu == 'S' ? std::min(m, n) : 0;
}
int64_t rows_of_vt(char jobvt, int64_t m, int64_t n) {
  return jobvt == 'A' ? n : jobvt == 'S' ? std::min(m, n) : 0;
}

// The floats of guard after the workspace, which must come back untouched.
constexpr int64_t work_guard = 32;
// The number is exact in single precision, so an untouched element compares equal with ==. It is
// also negative, which no singular value can be, and therefore serves as the initial fill of s as
// well.
constexpr float guard_value = -1234.5f;

// One call with its arguments and outputs. run_sgesvd initialises the leading fields by position,
// so their order must match the list there. info starts at -999, a value that matches no argument
// position, so a call that never sets it is noticed.
struct svd_run {
  char jobu, jobvt;
  int64_t m, n, lda, ldu, ldvt, lwork;
  std::vector<float> a, s, u, vt, work;
  int64_t info = -999;
  bool guard_intact = true;
};

// The optimal workspace that a query answers.
int64_t queried_workspace(char jobu, char jobvt, std::vector<float>& a, int64_t m, int64_t n,
                          int64_t lda, int64_t ldu, int64_t ldvt) {
  // A query must not touch the arrays, so single floats stand in for s, U and VT. A is the real
  // input that run_sgesvd uses next; if the query changed it, the later checks against the
  // original matrix would fail.
  float answer = -1.0f, s = 0.0f, u = 0.0f, vt = 0.0f;
  int64_t lwork = -1, info = -999;
  sgesvd_(&jobu, &jobvt, &m, &n, a.data(), &lda, &s, &u, &ldu, &vt, &ldvt, &answer, &lwork, &info,
          1, 1);
  EXPECT_EQ(info, 0);
  return static_cast<int64_t>(answer);
}

// lwork of run_sgesvd for the size that a query answers.
constexpr int64_t queried = -2;

// Runs SGESVD on a copy of A with the given lwork (or the queried one).
// U and VT get `pad` spare rows beyond their minimum leading dimension.
svd_run run_sgesvd(char jobu, char jobvt, const dmatrix& a, int64_t lwork, int64_t pad = 0) {
  // ldu and ldvt start at 1, the smallest value the routine accepts, and are raised below only
  // when the job stores vectors in U or VT.
  svd_run r{jobu, jobvt, a.m, a.n, a.ld, 1, 1, lwork, to_float(a), {}, {}, {}, {}};
  const int64_t m = a.m, n = a.n, k = std::min(m, n);
  if (jobu == 'A' || jobu == 'S') r.ldu = std::max<int64_t>(1, m) + pad;
  if (jobvt == 'A' || jobvt == 'S') r.ldvt = std::max<int64_t>(1, rows_of_vt(jobvt, m, n)) + pad;
  r.s.assign(static_cast<size_t>(std::max<int64_t>(1, k)), guard_value);
  r.u.assign(static_cast<size_t>(r.ldu * std::max<int64_t>(1, columns_of_u(jobu, m, n))), 0.0f);
  r.vt.assign(static_cast<size_t>(r.ldvt * std::max<int64_t>(1, n)), 0.0f);
  // The query needs the final ldu and ldvt, so it comes after them. Its answer replaces the marker
  // in r.lwork, and failure messages then show the size really used.
  if (r.lwork == queried) r.lwork = queried_workspace(jobu, jobvt, r.a, m, n, r.lda, r.ldu, r.ldvt);
  // The guard begins at max(lwork, 1), since one element must exist even when lwork is 0. With
  // lwork = 112 the array has 144 floats, and the loop after the call checks elements 112 to 143.
  r.work.assign(static_cast<size_t>(std::max<int64_t>(r.lwork, 1) + work_guard), guard_value);
  sgesvd_(&jobu, &jobvt, &r.m, &r.n, r.a.data(), &r.lda, r.s.data(), r.u.data(), &r.ldu,
          r.vt.data(), &r.ldvt, r.work.data(), &r.lwork, &r.info, 1, 1);
  for (int64_t i = std::max<int64_t>(r.lwork, 1); i < static_cast<int64_t>(r.work.size()); ++i)
    r.guard_intact = r.guard_intact && r.work[static_cast<size_t>(i)] == guard_value;
  return r;
}

// The smallest lwork the routine accepts, by the documented rules.
int64_t minimum_workspace(char jobu, char jobvt, int64_t m, int64_t n) {
  // The rules are tried in order, and the first that applies decides: empty, tiny, thin, then the
  // full rules with or without vectors on the long side.
  const int64_t k = std::min(m, n), longer = std::max(m, n);
  if (k == 0) return 1;
  bool tiny =
      jobu != 'O' && jobvt != 'O' && k >= 2 && longer <= 5 && !(jobu == 'N' && jobvt == 'N');
  // Both sides lie between 2 and 5, nothing overwrites A and at least one set of vectors is
  // wanted: 4x3 with jobs 'A' and 'S' needs 7.
  if (tiny) return m + n;
  // 100x4 is thin because 100 + 12 * 4 = 148 is below 160, and it needs max(20, 100 + 12) = 112.
  // 100x5 reaches exactly 160 and falls through to the full rules.
  if (n + 12 * m < 160 || m + 12 * n < 160) return std::max(5 * k, longer + 3 * k);
  // The product is formed in single precision and truncated. For k = 30 the crossover is 48, so
  // 100x30 is past it and needs 150 without left vectors, otherwise max(90 + 100, 150) = 190.
  // 40x30 is short of it and needs max(130, 150) = 150.
  const int64_t crossover = static_cast<int64_t>(static_cast<float>(k) * 1.6f);
  const bool long_side_unwanted = m >= n ? jobu == 'N' : jobvt == 'N';
  if (longer >= crossover && long_side_unwanted) return 5 * k;
  return std::max(3 * k + longer, 5 * k);
}

// ---------------------------------------------------------------------------
// The ratios
// ---------------------------------------------------------------------------

dmatrix leading_columns(const dmatrix& a, int64_t columns) {
  // Storage is by columns, so the first columns are a prefix of the array and can be reread with
  // the same leading dimension. The entries came from single precision, so the round trip through
  // float loses nothing.
  return from_float(to_float(a).data(), a.m, columns, a.ld);
}

dmatrix leading_rows(const dmatrix& a, int64_t rows) {
  // Rows are spread across every column, so unlike leading columns they have to be copied one by
  // one.
  dmatrix r(rows, a.n);
  for (int64_t j = 0; j < a.n; ++j)
    for (int64_t i = 0; i < rows; ++i) r(i, j) = a(i, j);
  return r;
}

// ||I - Q'Q|| / (n eps) for the columns of Q (or QQ' for its rows); for
// orders above a few hundred, the same ratio measured on Q'(Qx) - x for
// three random x, which costs a matrix-vector product instead of a product
// of two large matrices.
double orthogonality(const dmatrix& q, bool columns) {
  const int64_t order = columns ? q.n : q.m;
  // The 500x500 vectors are still checked in full, while the 2000x2000 ones from job 'A' on
  // 2000x30 use the random probes. The fixed seeds 1001 to 1003 make each run repeat the same
  // probes.
  if (order <= 600) return orthogonality_ratio(q, columns);
  double worst = 0.0;
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    dmatrix x = random_matrix(order, 1, 1000 + seed);
    dmatrix y = columns ? multiply(q, true, multiply(q, false, x, false), false)
                        : multiply(q, false, multiply(q, true, x, false), false);
    worst = std::max(worst, norm1(difference(y, x)) / (norm1(x) * order * unit_roundoff));
  }
  return worst;
}

// The ratios are already divided by the matrix size and the unit roundoff, so one bound serves
// every shape and scale.
constexpr double ratio_bound = 30.0;

// Checks one finished call against the matrix it was given.
void check_decomposition(const dmatrix& a, const svd_run& r, const std::vector<double>& expected,
                         const std::string& where) {
  SCOPED_TRACE(where);
  // A fatal assertion in a helper leaves only the helper, so the calling loop goes on with its
  // next case. Nothing below it would mean much for a call that failed.
  ASSERT_EQ(r.info, 0);
  EXPECT_TRUE(r.guard_intact) << "workspace overrun";
  const int64_t m = r.m, n = r.n, k = std::min(m, n);
  // For an empty matrix expected has no elements, so this return must come before expected[0] is
  // read.
  if (k == 0) return;
  const double largest = expected[0];
  for (int64_t i = 0; i < k; ++i) {
    double value = r.s[static_cast<size_t>(i)];
    EXPECT_GE(value, 0.0) << "s(" << i + 1 << ")";
    if (i > 0) {
      EXPECT_LE(value, r.s[static_cast<size_t>(i - 1)]) << "s(" << i + 1 << ") unsorted";
    }
    // The tolerance is relative to the largest singular value, not to each one, so small values
    // are held only to an absolute error: for 100x30 it is 400 unit roundoffs of s(1).
    double tolerance = 4.0 * std::max(m, n) * unit_roundoff * largest;
    // The test uses <= because a zero matrix makes the tolerance exactly 0. A NaN makes the
    // comparison false and so fails the check.
    EXPECT_TRUE(std::fabs(value - expected[static_cast<size_t>(i)]) <= tolerance)
        << "s(" << i + 1 << ") = " << value << ", reference " << expected[static_cast<size_t>(i)];
  }
  // The singular vectors, wherever the jobs put them.
  dmatrix left, right;
  // With both jobs 'N' neither side exists, and the values checked above are all that is verified.
  bool have_left = r.jobu != 'N', have_right = r.jobvt != 'N';
  if (r.jobu == 'A' || r.jobu == 'S')
    left = from_float(r.u.data(), m, columns_of_u(r.jobu, m, n), r.ldu);
  // With job 'O' the first min(m, n) columns of U, or rows of VT, replace A and keep its leading
  // dimension. Both at once are not allowed, so r.a holds at most one set of vectors.
  if (r.jobu == 'O') left = from_float(r.a.data(), m, k, r.lda);
  if (r.jobvt == 'A' || r.jobvt == 'S')
    right = from_float(r.vt.data(), rows_of_vt(r.jobvt, m, n), n, r.ldvt);
  if (r.jobvt == 'O') right = from_float(r.a.data(), k, n, r.lda);
  dmatrix sigma(k, k);
  for (int64_t i = 0; i < k; ++i) sigma(i, i) = r.s[static_cast<size_t>(i)];
  if (have_left) {
    EXPECT_LT(orthogonality(left, true), ratio_bound) << "U";
  }
  if (have_right) {
    EXPECT_LT(orthogonality(right, false), ratio_bound) << "VT";
  }
  const double scale = norm1(a) * std::max(m, n) * unit_roundoff;
  if (have_left && have_right) {
    // Job 'A' returns a full square matrix, but only its first k vectors belong to a singular
    // value. For 100x30 the product uses 30 of the 100 columns of U.
    dmatrix product = multiply(multiply(leading_columns(left, k), false, sigma, false), false,
                               leading_rows(right, k), false);
    EXPECT_LT(residual_ratio(a, product), ratio_bound) << "A - U S VT";
  } else if (have_left || have_right) {
    // One side only: W = U'A (or A V) has orthogonal rows (columns) of
    // lengths s, so W W' (W'W) = S^2.
    dmatrix w = have_left ? multiply(leading_columns(left, k), true, a, false)
                          : multiply(a, false, leading_rows(right, k), true);
    // The entries are squared here: values near 2^115 reach about 2^230, which fits in double but
    // would overflow single precision.
    dmatrix gram = have_left ? multiply(w, false, w, true) : multiply(w, true, w, false);
    for (int64_t i = 0; i < k; ++i) gram(i, i) -= sigma(i, i) * sigma(i, i);
    // The error in the squared matrix grows with the square of the norm of A, hence the second
    // division by norm1(a). For a zero matrix the plain norm is used, which avoids 0 / 0.
    double ratio = scale == 0.0 ? norm1(gram) : norm1(gram) / (norm1(a) * scale);
    EXPECT_LT(ratio, ratio_bound) << (have_left ? "U'A A'U - S^2" : "V'A'A V - S^2");
  }
}

const char job_letters[] = {'A', 'S', 'O', 'N'};

struct job_pair {
  char jobu, jobvt;
};

// Fifteen of the sixteen combinations remain. Left and right vectors cannot both overwrite A, and
// the routine reports that pair as an error in argument 2.
std::vector<job_pair> allowed_pairs() {
  std::vector<job_pair> pairs;
  for (char jobu : job_letters)
    for (char jobvt : job_letters)
      if (!(jobu == 'O' && jobvt == 'O')) pairs.push_back({jobu, jobvt});
  return pairs;
}

std::string describe(const svd_run& r, const char* what) {
  return std::string(what) + " " + std::to_string(r.m) + "x" + std::to_string(r.n) + " lda " +
         std::to_string(r.lda) + " jobu " + r.jobu + " jobvt " + r.jobvt + " lwork " +
         std::to_string(r.lwork);
}

// lda_pad is the number of spare rows in each column of A, which shows whether the routine honours
// a leading dimension larger than m.
struct shape {
  int64_t m, n, lda_pad;
};

// ---------------------------------------------------------------------------
// Accuracy
// ---------------------------------------------------------------------------

TEST(Sgesvd, EveryJobPairOverTheShapesWithTheQueriedWorkspace) {
  ZEB_REQUIRE_REFERENCE(reference_dgesvd());
  // The list straddles the limits used by minimum_workspace: sides up to 5 against 6, 100x4
  // against 100x5, and 40x30 against 100x30, each with its transposed relatives, plus the empty
  // shapes.
  const shape shapes[] = {{0, 0, 0},     {0, 5, 0},    {5, 0, 2},    {1, 1, 0},    {1, 6, 0},
                          {6, 1, 1},     {2, 2, 0},    {3, 2, 1},    {2, 3, 0},    {4, 3, 0},
                          {3, 5, 2},     {5, 5, 0},    {5, 4, 0},    {6, 6, 0},    {37, 37, 3},
                          {100, 100, 0}, {100, 4, 0},  {4, 100, 1},  {100, 5, 0},  {40, 30, 0},
                          {30, 40, 5},   {100, 30, 7}, {30, 100, 0}, {300, 40, 0}, {40, 300, 0},
                          {2000, 30, 0}, {30, 2000, 0}};
  uint64_t seed = 1;
  for (const shape& sh : shapes) {
    dmatrix a = make_matrix(kind::random, sh.m, sh.n, sh.m + sh.lda_pad, seed++);
    // The singular values do not depend on the jobs, so one reference serves all fifteen pairs. An
    // empty shape needs none.
    std::vector<double> expected =
        std::min(sh.m, sh.n) > 0 ? reference_values(a) : std::vector<double>{};
    for (job_pair jobs : allowed_pairs()) {
      svd_run r = run_sgesvd(jobs.jobu, jobs.jobvt, a, queried, sh.lda_pad);
      check_decomposition(a, r, expected, describe(r, "random"));
      if (sh.m == 0 || sh.n == 0) {
        // Even with nothing to decompose, the routine must store the needed workspace size, 1, in
        // work(1).
        EXPECT_EQ(r.work[0], 1.0f);
      }
    }
  }
}

TEST(Sgesvd, LargeSquare) {
  ZEB_REQUIRE_REFERENCE(reference_dgesvd());
  dmatrix a = make_matrix(kind::random, 500, 500, 500, 77);
  std::vector<double> expected = reference_values(a);
  for (job_pair jobs : allowed_pairs()) {
    svd_run r = run_sgesvd(jobs.jobu, jobs.jobvt, a, queried);
    check_decomposition(a, r, expected, describe(r, "random"));
  }
}

TEST(Sgesvd, GradedRankDeficientZeroAndScaledMatrices) {
  ZEB_REQUIRE_REFERENCE(reference_dgesvd());
  const kind kinds[] = {kind::graded, kind::rank_deficient, kind::zero, kind::near_overflow,
                        kind::near_underflow};
  const shape shapes[] = {{37, 37, 0}, {100, 30, 3}, {30, 100, 0}, {6, 6, 0}, {3, 5, 0}};
  uint64_t seed = 100;
  for (kind k : kinds)
    for (const shape& sh : shapes) {
      dmatrix a = make_matrix(k, sh.m, sh.n, sh.m + sh.lda_pad, seed++);
      std::vector<double> expected = reference_values(a);
      for (job_pair jobs : allowed_pairs()) {
        svd_run r = run_sgesvd(jobs.jobu, jobs.jobvt, a, queried);
        check_decomposition(a, r, expected, describe(r, kind_name(k)));
        // The kind is tested in the loop condition, so the body runs for the zero matrix alone,
        // whose singular values must be exactly zero.
        for (int64_t i = 0; k == kind::zero && i < std::min(sh.m, sh.n); ++i) {
          EXPECT_EQ(r.s[static_cast<size_t>(i)], 0.0f);
        }
      }
    }
}

// Every lwork from the minimum up, through the sizes at which the paths
// switch to work matrices of their own and to wider leading dimensions.
TEST(Sgesvd, EveryWorkspaceFromTheMinimumUp) {
  ZEB_REQUIRE_REFERENCE(reference_dgesvd());
  const shape shapes[] = {{100, 30, 20}, {30, 100, 20}, {100, 4, 0}, {60, 50, 0}, {50, 60, 3}};
  uint64_t seed = 200;
  for (const shape& sh : shapes) {
    dmatrix a = make_matrix(kind::random, sh.m, sh.n, sh.m + sh.lda_pad, seed++);
    std::vector<double> expected = reference_values(a);
    const int64_t k = std::min(sh.m, sh.n), longer = std::max(sh.m, sh.n), lda = a.ld;
    for (job_pair jobs : allowed_pairs()) {
      // The query takes a modifiable array, so it gets a copy of its own, and a stays unchanged
      // for all the sizes that follow.
      std::vector<float> scratch = to_float(a);
      const int64_t minimum = minimum_workspace(jobs.jobu, jobs.jobvt, sh.m, sh.n);
      const int64_t optimal =
          queried_workspace(jobs.jobu, jobs.jobvt, scratch, sh.m, sh.n, lda,
                            std::max<int64_t>(1, sh.m), std::max<int64_t>(1, sh.n));
      EXPECT_GE(optimal, minimum);
      // The k * k terms make room for one or two square work matrices, and the - 1 entry sits just
      // below a switch. For 100x30 with lda 120 the sizes include 1050, 1079, 1080, 1950, 1980
      // and, with room for an lda-wide copy, 4680.
      const int64_t sizes[] = {minimum,           k * k + 5 * k,          k * k + 6 * k - 1,
                               k * k + 6 * k,     k * k + k + longer,     2 * k * k + 5 * k,
                               2 * k * k + 6 * k, 2 * k * k + k + longer, k * k + lda * k + 6 * k,
                               optimal,           optimal + 2 * lda * k};
      for (int64_t lwork : sizes) {
        // For small k some formulas fall below the minimum, which the routine would reject: 100x4
        // needs 112, but k * k + 5 * k is only 36.
        if (lwork < minimum) continue;
        svd_run r = run_sgesvd(jobs.jobu, jobs.jobvt, a, lwork);
        check_decomposition(a, r, expected, describe(r, "random"));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Workspace and arguments
// ---------------------------------------------------------------------------

class SgesvdErrors : public zeb::gemm_test::recording_xerbla {};

TEST_F(SgesvdErrors, OneBelowTheMinimumIsPosition13AndTouchesNothing) {
  const shape shapes[] = {{0, 0, 0},   {4, 3, 0},    {3, 4, 0},    {6, 6, 0},
                          {100, 4, 0}, {100, 30, 0}, {30, 100, 0}, {40, 30, 0}};
  for (const shape& sh : shapes)
    for (job_pair jobs : allowed_pairs()) {
      SCOPED_TRACE(std::to_string(sh.m) + "x" + std::to_string(sh.n) + " " + jobs.jobu +
                   jobs.jobvt);
      dmatrix a = make_matrix(kind::random, sh.m, sh.n, 0, 5);
      // The minimum is at least 1, so one less is never -1, which would turn the call into a
      // workspace query. For the empty matrix the call is made with 0.
      const int64_t minimum = minimum_workspace(jobs.jobu, jobs.jobvt, sh.m, sh.n);
      zeb::gemm_test::recorded_reports() = {};
      svd_run r = run_sgesvd(jobs.jobu, jobs.jobvt, a, minimum - 1);
      EXPECT_EQ(r.info, -13);
      EXPECT_EQ(zeb::gemm_test::recorded_reports().info, 13);
      EXPECT_EQ(zeb::gemm_test::recorded_reports().name, "SGESVD");
      // run_sgesvd filled s with guard_value and passed a copy of A, so these two comparisons show
      // that the rejected call wrote to neither.
      EXPECT_EQ(r.a, to_float(a));
      EXPECT_EQ(r.s[0], guard_value);
    }
}

// The thin rule answers at once; the tiny route answers m + n.
TEST(SgesvdWorkspace, QueriesOfTheSpecialShapes) {
  struct {
    int64_t m, n;
    char jobu, jobvt;
    int64_t answer;
  } cases[] = {{100, 4, 'A', 'A', 112}, {4, 100, 'N', 'O', 112}, {4, 3, 'A', 'S', 7},
               {2, 5, 'S', 'N', 7},     {0, 0, 'A', 'A', 1},     {7, 0, 'N', 'N', 1}};
  for (const auto& c : cases) {
    std::vector<float> a(static_cast<size_t>(std::max<int64_t>(1, c.m * c.n)));
    EXPECT_EQ(queried_workspace(c.jobu, c.jobvt, a, c.m, c.n, std::max<int64_t>(1, c.m),
                                std::max<int64_t>(1, c.m), std::max<int64_t>(1, c.n)),
              c.answer)
        << c.m << "x" << c.n << " " << c.jobu << c.jobvt;
  }
  // 100 x 5 takes the full rules: a 5-column QR path answers more.
  std::vector<float> a(500);
  // Since 100 + 12 * 5 is not below 160, the thin rule does not apply. Its formula would have
  // given max(25, 100 + 15) = 115, so an answer above that shows that the full rules were used.
  EXPECT_GT(queried_workspace('A', 'A', a, 100, 5, 100, 100, 5), 115);
}

// One argument list with the position it must be reported at. The same table drives the direct
// calls and the traced ones in the child process, so a new row is checked in both.
struct bad_call {
  const char* what;
  char jobu, jobvt;
  int64_t m, n, lda, ldu, ldvt;
  int64_t position;  // 0: valid
};

// The argument errors of the entry, in the order they are tested.
const bad_call bad_calls[] = {
    {"jobu", 'X', 'N', 3, 2, 3, 1, 1, 1},
    {"jobu before m", 'x', 'N', -1, 2, 3, 1, 1, 1},
    {"jobvt", 'N', 'Y', 3, 2, 3, 1, 1, 2},
    {"both over A", 'O', 'O', 3, 2, 3, 1, 1, 2},
    {"m", 'N', 'N', -1, 2, 1, 1, 1, 3},
    {"n", 'N', 'N', 3, -1, 3, 1, 1, 4},
    {"lda", 'N', 'N', 3, 2, 2, 1, 1, 6},
    {"lda of an empty matrix", 'N', 'N', 0, 2, 0, 1, 1, 6},
    {"ldu below m", 'S', 'N', 3, 2, 3, 2, 1, 9},
    {"ldu zero", 'N', 'N', 3, 2, 3, 0, 1, 9},
    {"ldvt below n", 'N', 'A', 3, 2, 3, 1, 1, 11},
    {"ldvt below min(m, n)", 'N', 'S', 10, 4, 10, 1, 3, 11},
    {"ldvt of no right vectors", 'N', 'N', 10, 4, 10, 1, 3, 0},
    {"lower-case jobs", 's', 'a', 3, 2, 3, 3, 2, 0},
};

// Calls SGESVD with a bad call's arguments and ample workspace.
int64_t call_with(const bad_call& c, std::vector<float>& a) {
  std::vector<float> s(16), u(256), vt(256), work(512);
  // 512 floats are far more than these shapes need (22 for 10x4), so a workspace error can never
  // be what is reported.
  int64_t lwork = static_cast<int64_t>(work.size()), info = -999;
  sgesvd_(&c.jobu, &c.jobvt, &c.m, &c.n, a.data(), &c.lda, s.data(), u.data(), &c.ldu, vt.data(),
          &c.ldvt, work.data(), &lwork, &info, 1, 1);
  return info;
}

TEST_F(SgesvdErrors, EachBadArgumentIsReportedAtItsPosition) {
  for (const bad_call& c : bad_calls) {
    zeb::gemm_test::recorded_reports() = {};
    std::vector<float> a(64, 0.5f), before = a;
    int64_t info = call_with(c, a);
    EXPECT_EQ(info, -c.position) << c.what;
    // A valid row produces no report and overwrites A, so the remaining checks apply only to the
    // rejected calls.
    if (c.position == 0) continue;
    EXPECT_EQ(zeb::gemm_test::recorded_reports().calls, 1) << c.what;
    EXPECT_EQ(zeb::gemm_test::recorded_reports().info, c.position) << c.what;
    EXPECT_EQ(zeb::gemm_test::recorded_reports().name, "SGESVD") << c.what;
    EXPECT_EQ(a, before) << c.what;
  }
}

TEST(SgesvdEntry, EverySpellingIsOneFunction) {
  const char* names[] = {"sgesvd",
                         "sgesvd_",
                         "SGESVD",
                         "sgesvd_64",
                         "sgesvd_64_",
                         "SGESVD_64",
                         "zeb_lapack__sgesvd_",
                         "zeb_lapack__sgesvd_64_"};
  // RTLD_NOLOAD returns a handle only if the library is already in the process, so the names are
  // looked up in the copy under test and not in one loaded afresh. The handle still counts as a
  // reference, which dlclose gives back.
  void* library = dlopen(ZEB_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  void* first = dlsym(library, names[0]);
  ASSERT_NE(first, nullptr);
  for (const char* name : names) EXPECT_EQ(dlsym(library, name), first) << name;
  dlclose(library);
}

// ---------------------------------------------------------------------------
// Child processes: trace lines, and bounded time on Inf and NaN
// ---------------------------------------------------------------------------

const char* const child_variable = "ZEB_SGESVD_CHILD";

// The child tests are part of the same executable. They do their work only when the variable holds
// exactly their role, so an ordinary run skips them.
bool in_child(const char* role) {
  const char* value = std::getenv(child_variable);
  return value != nullptr && std::strcmp(value, role) == 0;
}

TEST(SgesvdChild, MakeTheBadCalls) {
  if (!in_child("bad calls")) GTEST_SKIP() << "runs in a child process only";
  for (const bad_call& c : bad_calls) {
    std::vector<float> a(64, 0.5f);
    call_with(c, a);
  }
}

TEST(SgesvdTrace, EveryCallIsTracedWithItsInfoAfterTheReport) {
  auto child =
      zeb::test::run_test_in_child("SgesvdChild.MakeTheBadCalls", child_variable, "bad calls",
                                   {{"ZEB_VERBOSE", "1"}, {"ZEB_VERBOSE_OUTPUT_FILE", nullptr}});
  ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
  // The search position only moves forward, so each report must come before its own trace line and
  // the calls must appear in table order. A line from an earlier call cannot satisfy a later one.
  size_t at = 0;
  for (const bad_call& c : bad_calls) {
    SCOPED_TRACE(c.what);
    if (c.position != 0) {
      std::string report = "Orvex Velmor ERROR: Parameter " + std::to_string(c.position) +
                           " was incorrect on entry to SGESVD.";
      size_t found = child.out.find(report, at);
      ASSERT_NE(found, std::string::npos) << child.out.substr(at);
      at = found + report.size();
    }
    // The jobs, m and n as given, and info as the call left it.
    std::string line = std::string("ZEB_VERBOSE SGESVD(") + c.jobu + "," + c.jobvt + "," +
                       std::to_string(c.m) + "," + std::to_string(c.n) + ",";
    size_t found = child.out.find(line, at);
    ASSERT_NE(found, std::string::npos) << child.out.substr(at);
    size_t end = child.out.find(')', found);
    std::string tail = "," + std::to_string(-c.position) + ")";
    // The argument list contains no other closing parenthesis, so the first one ends it and the
    // text just before it is info. The "lda" row must end in ",-6)" and a valid row in ",0)".
    EXPECT_EQ(child.out.substr(end + 1 - tail.size(), tail.size()), tail)
        << child.out.substr(found, end + 1 - found);
    at = end;
  }
}

TEST(SgesvdChild, InfAndNanInput) {
  if (!in_child("non-finite")) GTEST_SKIP() << "runs in a child process only";
  // A hung iteration ends the child with SIGALRM, which the parent sees.
  alarm(120);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Five shapes, four patterns and four job pairs make 80 calls, all within the one time limit.
  // The smallest shape, 4x3, still contains the element (2, 1) that pattern 2 sets.
  const shape shapes[] = {{5, 5, 0}, {4, 3, 0}, {37, 37, 0}, {100, 30, 0}, {30, 100, 0}};
  const job_pair pairs[] = {{'A', 'A'}, {'N', 'N'}, {'S', 'O'}, {'O', 'S'}};
  for (const shape& sh : shapes)
    for (int pattern = 0; pattern < 4; ++pattern)
      for (job_pair jobs : pairs) {
        dmatrix a = make_matrix(kind::random, sh.m, sh.n, 0, 9);
        if (pattern == 0) a(1, 1) = nan;
        if (pattern == 1) a(0, 0) = inf;
        if (pattern == 2) a(0, 0) = inf, a(2, 1) = -inf;
        if (pattern == 3) std::fill(a.v.begin(), a.v.end(), nan);
        svd_run r = run_sgesvd(jobs.jobu, jobs.jobvt, a, queried);
        // A positive info, meaning no convergence, is acceptable for such input. Only a negative
        // one, an argument error, fails, and the vectors and values are not checked.
        EXPECT_GE(r.info, 0);
        EXPECT_TRUE(r.guard_intact);
      }
}

TEST(SgesvdInput, InfAndNanReturnInBoundedTime) {
  auto child =
      zeb::test::run_test_in_child("SgesvdChild.InfAndNanInput", child_variable, "non-finite", {});
  EXPECT_EQ(child.exit_code, 0) << "the child hung or crashed\n" << child.out << child.err;
  // A skipped test also exits with 0, so the exit code alone does not show that the calls were
  // made. The summary line counts one passed test only if the child really ran it.
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

}  // namespace
