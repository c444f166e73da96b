// The singular value decomposition of a bidiagonal matrix: B = U*S*VT with
// the LAPACK ratios below 30, both triangles, every combination of absent,
// narrow and square vector matrices, the values against a double-precision
// reference, the order of equal values, the argument checks; in child
// processes the batched and unbatched iterations against each other and
// inputs with Inf or NaN under a deadline.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "lapack/lapack.h"
#include "tests/child_process.h"
#include "tests/family_support.h"
#include "tests/gemm_test_support.h"
#include "tests/lapack_test_support.h"

namespace {

using zeb::lapack_test::dmatrix;
using zeb::lapack_test::unit_roundoff;

using dbdsqr_routine = void (*)(const char*, const int64_t*, const int64_t*, const int64_t*,
                                const int64_t*, double*, double*, double*, const int64_t*,
                                double*, const int64_t*, double*, const int64_t*, double*,
                                int64_t*, int64_t);

struct bidiagonal {
  int64_t n;
  bool lower;
  std::vector<float> d, e;  // e has n entries, the last unused
};

bidiagonal random_bidiagonal(int64_t n, bool lower, uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  bidiagonal b{n, lower, std::vector<float>(static_cast<size_t>(n)),
               std::vector<float>(static_cast<size_t>(n), 0.0f)};
  for (float& x : b.d) x = uniform(generator);
  for (int64_t i = 0; i + 1 < n; ++i) b.e[i] = uniform(generator);
  return b;
}

dmatrix dense(const bidiagonal& b) {
  dmatrix a(b.n, b.n);
  for (int64_t i = 0; i < b.n; ++i) {
    a(i, i) = b.d[i];
    if (i + 1 < b.n) {
      if (b.lower)
        a(i + 1, i) = b.e[i];
      else
        a(i, i + 1) = b.e[i];
    }
  }
  return a;
}

// One call: VT (n x ncvt), U (nru x n) and C (n x ncc) start as given, with
// padded leading dimensions.
struct decomposition {
  std::vector<float> d, e;
  dmatrix vt, u, c;
  int64_t info = -99;
};

decomposition run(const bidiagonal& b, const dmatrix& vt0, const dmatrix& u0, const dmatrix& c0) {
  const int64_t n = b.n, ncvt = vt0.n, nru = u0.m, ncc = c0.n;
  const int64_t ldvt = std::max<int64_t>(n, 1) + 2, ldu = std::max<int64_t>(nru, 1) + 1,
                ldc = std::max<int64_t>(n, 1) + 3;
  std::vector<float> vt(static_cast<size_t>(ldvt * std::max<int64_t>(ncvt, 1)));
  std::vector<float> u(static_cast<size_t>(ldu * std::max<int64_t>(n, 1)));
  std::vector<float> c(static_cast<size_t>(ldc * std::max<int64_t>(ncc, 1)));
  for (int64_t j = 0; j < ncvt; ++j)
    for (int64_t i = 0; i < n; ++i) vt[i + j * ldvt] = float(vt0(i, j));
  for (int64_t j = 0; j < n && nru > 0; ++j)
    for (int64_t i = 0; i < nru; ++i) u[i + j * ldu] = float(u0(i, j));
  for (int64_t j = 0; j < ncc; ++j)
    for (int64_t i = 0; i < n; ++i) c[i + j * ldc] = float(c0(i, j));
  decomposition r;
  r.d = b.d;
  r.e = b.e;
  std::vector<float> work(static_cast<size_t>(4 * std::max<int64_t>(n, 1)));
  zeb_lapack_sbdsqr(b.lower ? "L" : "U", &n, &ncvt, &nru, &ncc, r.d.data(), r.e.data(), vt.data(),
                    &ldvt, u.data(), &ldu, c.data(), &ldc, work.data(), &r.info, 1);
  r.vt = zeb::lapack_test::from_float(vt.data(), n, ncvt, ldvt);
  r.u = zeb::lapack_test::from_float(u.data(), nru, n, ldu);
  r.c = zeb::lapack_test::from_float(c.data(), n, ncc, ldc);
  return r;
}

dmatrix scaled_columns(const dmatrix& a, const std::vector<float>& s) {
  dmatrix r = a;
  for (int64_t j = 0; j < a.n; ++j)
    for (int64_t i = 0; i < a.m; ++i) r(i, j) *= s[j];
  return r;
}

// ||X - Xref|| / (||X0|| n eps), X0 the matrix before the rotations.
double transform_ratio(const dmatrix& x, const dmatrix& expected, const dmatrix& x0, int64_t n) {
  if (x.m == 0 || x.n == 0) return 0.0;
  const double norm = zeb::lapack_test::norm1(x0);
  return zeb::lapack_test::norm1(zeb::lapack_test::difference(x, expected)) /
         (std::max(norm, 1e-300) * std::max<int64_t>(n, 1) * unit_roundoff);
}

struct vector_case {
  int64_t ncvt, nru, ncc;  // -1 stands for n
};

// The singular values of the double-precision reference, decreasing.
std::vector<double> reference_values(const bidiagonal& b) {
  auto dbdsqr = zeb::lapack_test::reference_routine<dbdsqr_routine>("dbdsqr_");
  std::vector<double> d(b.d.begin(), b.d.end()), e(b.e.begin(), b.e.end());
  const int64_t zero = 0, one = 1;
  std::vector<double> work(static_cast<size_t>(4 * b.n + 4));
  double dummy = 0.0;
  int64_t info = 0;
  dbdsqr(b.lower ? "L" : "U", &b.n, &zero, &zero, &zero, d.data(), e.data(), &dummy, &one, &dummy,
         &one, &dummy, &one, work.data(), &info, 1);
  EXPECT_EQ(info, 0);
  return d;
}

class LapackBdsqr : public ::testing::TestWithParam<int64_t> {};

// The full decomposition with U and VT starting as the identity, then every
// other combination of absent, narrow and square matrices against it.
TEST_P(LapackBdsqr, DecompositionAndEveryVectorCombination) {
  auto dbdsqr = zeb::lapack_test::reference_routine<dbdsqr_routine>("dbdsqr_");
  ZEB_REQUIRE_REFERENCE(dbdsqr);
  const int64_t n = GetParam();
  for (bool lower : {false, true}) {
    SCOPED_TRACE(::testing::Message() << "n=" << n << (lower ? " lower" : " upper"));
    const bidiagonal b = random_bidiagonal(n, lower, 1000 * n + lower);
    const dmatrix none;
    const decomposition full = run(b, zeb::lapack_test::identity(n), zeb::lapack_test::identity(n),
                                   dmatrix(n, 0));
    ASSERT_EQ(full.info, 0);
    const dmatrix a = dense(b);
    const dmatrix product =
        zeb::lapack_test::multiply(scaled_columns(full.u, full.d), false, full.vt, false);
    EXPECT_LT(zeb::lapack_test::residual_ratio(a, product), 30.0);
    EXPECT_LT(zeb::lapack_test::orthogonality_ratio(full.u, true), 30.0);
    EXPECT_LT(zeb::lapack_test::orthogonality_ratio(full.vt, false), 30.0);

    // Non-negative, decreasing, and close to the double-precision values.
    const std::vector<double> expected = reference_values(b);
    for (int64_t i = 0; i < n; ++i) {
      EXPECT_GE(full.d[i], 0.0f);
      if (i > 0) {
        EXPECT_LE(full.d[i], full.d[i - 1]);
      }
      const double error = std::fabs(full.d[i] - expected[i]);
      EXPECT_TRUE(error <= 4.0 * n * unit_roundoff * expected[0])
          << "value " << i << ": " << full.d[i] << " against " << expected[i];
    }

    // The other combinations, each against the full run's Q and P'.
    const vector_case cases[] = {{0, 0, 0},  {3, 0, 0},  {0, 4, 0},  {0, 0, -1},
                                 {-1, 0, 5}, {2, -1, -1}, {-1, 3, 0}};
    for (const vector_case& vc : cases) {
      const int64_t ncvt = vc.ncvt < 0 ? n : vc.ncvt, nru = vc.nru < 0 ? n : vc.nru,
                    ncc = vc.ncc < 0 ? n : vc.ncc;
      if (n > 250 && (ncc == n || nru == n)) continue;  // keeps the largest order quick
      SCOPED_TRACE(::testing::Message() << "ncvt=" << ncvt << " nru=" << nru << " ncc=" << ncc);
      const dmatrix vt0 = zeb::lapack_test::random_matrix(n, ncvt, 1 + ncvt);
      const dmatrix u0 = zeb::lapack_test::random_matrix(nru, n, 2 + nru);
      const dmatrix c0 = zeb::lapack_test::random_matrix(n, ncc, 3 + ncc);
      const decomposition r = run(b, vt0, u0, c0);
      ASSERT_EQ(r.info, 0);
      if (ncvt + nru + ncc == 0) {
        // Values only: another algorithm, the same values to rounding.
        for (int64_t i = 0; i < n; ++i)
          EXPECT_TRUE(std::fabs(r.d[i] - expected[i]) <= 4.0 * n * unit_roundoff * expected[0])
              << "value " << i;
        continue;
      }
      // The iteration on d and e does not look at the vectors.
      for (int64_t i = 0; i < n; ++i) EXPECT_EQ(r.d[i], full.d[i]) << "value " << i;
      EXPECT_LT(transform_ratio(r.vt, zeb::lapack_test::multiply(full.vt, false, vt0, false), vt0,
                                n),
                30.0);
      EXPECT_LT(transform_ratio(r.u, zeb::lapack_test::multiply(u0, false, full.u, false), u0, n),
                30.0);
      EXPECT_LT(
          transform_ratio(r.c, zeb::lapack_test::multiply(full.u, true, c0, false), c0, n), 30.0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, LapackBdsqr, ::testing::Values(1, 2, 3, 50, 250, 600));

TEST(LapackBdsqrEdges, OneNegativeValueNegatesTheRowOfVt) {
  const bidiagonal b{1, false, {-2.5f}, {0.0f}};
  dmatrix vt0(1, 3);
  vt0(0, 0) = 1.0;
  vt0(0, 1) = -2.0;
  vt0(0, 2) = 0.5;
  dmatrix u0(2, 1);
  u0(0, 0) = 3.0;
  u0(1, 0) = 4.0;
  const decomposition r = run(b, vt0, u0, dmatrix(1, 0));
  ASSERT_EQ(r.info, 0);
  EXPECT_EQ(r.d[0], 2.5f);
  EXPECT_EQ(r.vt(0, 0), -1.0);
  EXPECT_EQ(r.vt(0, 1), 2.0);
  EXPECT_EQ(r.vt(0, 2), -0.5);
  EXPECT_EQ(r.u(0, 0), 3.0);
  EXPECT_EQ(r.u(1, 0), 4.0);
}

// Each pass moves the last of the equal smallest values to the end of the
// unsorted part, and its vectors with it.
TEST(LapackBdsqrEdges, EqualValuesKeepTheTieBreakOrder) {
  const bidiagonal b{4, false, {1.0f, 2.0f, -1.0f, 3.0f}, {0.0f, 0.0f, 0.0f, 0.0f}};
  const decomposition r =
      run(b, zeb::lapack_test::identity(4), zeb::lapack_test::identity(4), dmatrix(4, 0));
  ASSERT_EQ(r.info, 0);
  EXPECT_EQ(r.d, (std::vector<float>{3.0f, 2.0f, 1.0f, 1.0f}));
  // Final position i holds original index from[i]; index 2 was negated.
  const int64_t from[4] = {3, 1, 0, 2};
  for (int64_t i = 0; i < 4; ++i)
    for (int64_t j = 0; j < 4; ++j) {
      const double sign = from[i] == 2 ? -1.0 : 1.0;
      EXPECT_EQ(r.vt(i, j), j == from[i] ? sign : 0.0) << "VT(" << i << ", " << j << ")";
      EXPECT_EQ(r.u(j, i), j == from[i] ? 1.0 : 0.0) << "U(" << j << ", " << i << ")";
    }
}

class LapackBdsqrArguments : public zeb::gemm_test::recording_xerbla {};

TEST_F(LapackBdsqrArguments, EachBadArgumentIsReportedAtItsPosition) {
  struct bad {
    const char* uplo;
    int64_t n, ncvt, nru, ncc, ldvt, ldu, ldc, position;
  };
  const bad cases[] = {{"X", 2, 0, 0, 0, 1, 1, 1, 1},  {"U", -1, 0, 0, 0, 1, 1, 1, 2},
                       {"U", 2, -1, 0, 0, 1, 1, 1, 3}, {"U", 2, 0, -1, 0, 1, 1, 1, 4},
                       {"L", 2, 0, 0, -1, 1, 1, 1, 5}, {"U", 2, 0, 0, 0, 0, 1, 1, 9},
                       {"U", 2, 2, 0, 0, 1, 1, 1, 9},  {"U", 2, 0, 3, 0, 1, 2, 1, 11},
                       {"U", 2, 0, 0, 0, 1, 1, 0, 13}, {"U", 2, 0, 0, 1, 1, 1, 1, 13}};
  for (const bad& c : cases) {
    SCOPED_TRACE(::testing::Message() << "position " << c.position);
    zeb::gemm_test::recorded_reports() = {};
    std::vector<float> d{1.0f, 2.0f}, e{0.5f, 0.0f}, matrix(16, 0.0f), work(16);
    int64_t info = 0;
    zeb_lapack_sbdsqr(c.uplo, &c.n, &c.ncvt, &c.nru, &c.ncc, d.data(), e.data(), matrix.data(),
                      &c.ldvt, matrix.data(), &c.ldu, matrix.data(), &c.ldc, work.data(), &info,
                      1);
    EXPECT_EQ(info, -c.position);
    EXPECT_EQ(zeb::gemm_test::recorded_reports().name, "SBDSQR");
    EXPECT_EQ(zeb::gemm_test::recorded_reports().info, c.position);
    EXPECT_EQ(d, (std::vector<float>{1.0f, 2.0f}));
  }
}

// ---- Child processes -------------------------------------------------------------

TEST(LapackBdsqrChild, BatchedAndUnbatchedIterationsAgree) {
  const auto child = zeb::test::run_child(ZEB_BDSQR_PROBE_PATH, {"batch"});
  ASSERT_EQ(child.exit_code, 0) << child.err;
  EXPECT_EQ(zeb::test::reported(child.out, "batched_info"), "0") << child.out;
  EXPECT_EQ(zeb::test::reported(child.out, "unbatched_info"), "0");
  // The unbatched run did not get its buffer.
  EXPECT_NE(zeb::test::reported(child.out, "refused"), "0");
  EXPECT_EQ(zeb::test::reported(child.out, "values_equal"), "1");
  // Orthogonal 250 x 250 matrices, the same rotations in another grouping.
  const double difference = std::stod(zeb::test::reported(child.out, "vector_difference"));
  EXPECT_TRUE(difference <= 250 * 4 * unit_roundoff) << difference;
}

// A NaN never converges: the iteration stops at its limit, says how many
// off-diagonal elements are left and leaves NaN values. An infinite
// diagonal element may instead come back as an infinite singular value.
TEST(LapackBdsqrChild, NonFiniteEntriesReturnInBoundedTime) {
  const auto child = zeb::test::run_child(ZEB_BDSQR_PROBE_PATH, {"nonfinite"});
  ASSERT_EQ(child.exit_code, 0) << "the probe did not finish: " << child.err;
  for (const char* name : {"nan_d", "nan_e", "inf_d", "minus_inf_e"})
    for (const char* kind : {"values", "vectors"}) {
      const std::string key = std::string(name) + "_" + kind;
      SCOPED_TRACE(key);
      const std::string info = zeb::test::reported(child.out, key + "_info");
      ASSERT_FALSE(info.empty()) << child.out;
      const bool nan = zeb::test::reported(child.out, key + "_nan") == "1";
      const bool infinite = zeb::test::reported(child.out, key + "_infinite") == "1";
      EXPECT_TRUE(info != "0" || nan || infinite) << child.out;
      if (std::stoll(info) > 0) {
        EXPECT_EQ(info, zeb::test::reported(child.out, key + "_nonzero_e"));
      }
    }
}

// The left-side kernels follow the processor class: capped at SSE4.2 they
// round separately (mc3), uncapped on a processor with AVX2 they fuse.
TEST(LapackBdsqrChild, RotationKernelsFollowTheProcessorClass) {
  const auto capped = zeb::test::run_child(ZEB_BDSQR_PROBE_PATH, {"dispatch"},
                                           {{"ZEB_ENABLE_INSTRUCTIONS", "SSE4_2"}});
  ASSERT_EQ(capped.exit_code, 0) << capped.err;
  EXPECT_EQ(zeb::test::reported(capped.out, "slasr_rounding"), "separate") << capped.out;
  if (!zeb::family_test::has_avx2())
    GTEST_SKIP() << "the processor lacks AVX2 and FMA: no fused family to bind";
  const auto uncapped = zeb::test::run_child(ZEB_BDSQR_PROBE_PATH, {"dispatch"},
                                             {{"ZEB_ENABLE_INSTRUCTIONS", nullptr}});
  ASSERT_EQ(uncapped.exit_code, 0) << uncapped.err;
  EXPECT_EQ(zeb::test::reported(uncapped.out, "slasr_rounding"), "fused") << uncapped.out;
}

}  // namespace
