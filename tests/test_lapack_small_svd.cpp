// The small singular value decomposition: the two-sided Jacobi kernel of
// every family the processor runs, called directly on square matrices of
// orders 1 to 5 and on rectangular ones whose active square is their top
// (left) part; sgesvd_small over every shape from 2 x 2 to 5 x 5 and every
// pair of jobs, on random, zero, diagonal, rank-one and tiny- or huge-scaled
// matrices; and the cases whose answer is known exactly. Singular values
// are compared with the reference LAPACK's in double; U and V' by residual
// and orthogonality ratios.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "lapack/lapack.h"
#include "lapack/small_svd.h"
#include "tests/child_process.h"
#include "tests/family_support.h"
#include "tests/lapack_test_support.h"
#include "tests/svd_test_support.h"

namespace {

using namespace zeb::lapack_test;

const float nan_value = std::numeric_limits<float>::quiet_NaN();
constexpr double ratio_bound = 30.0;
// Jacobi rotations give every singular value to a few units of eps of the
// largest; the bound allows that per order.
constexpr double values_bound_per_order = 8.0;

zeb::family_test::coverage_report* const coverage =
    zeb::family_test::add_coverage_report("small Jacobi SVD");

enum class kind { random, zero, diagonal, rank_one, tiny, huge };

const char* kind_name(kind k) {
  switch (k) {
    case kind::random: return "random";
    case kind::zero: return "zero";
    case kind::diagonal: return "diagonal";
    case kind::rank_one: return "rank_one";
    case kind::tiny: return "tiny";
    default: return "huge";
  }
}

dmatrix test_matrix(int64_t m, int64_t n, kind k, uint64_t seed, int64_t ld = 0) {
  dmatrix a = random_matrix(m, n, seed, ld);
  switch (k) {
    case kind::random: break;
    case kind::zero:
      for (double& x : a.v) x = 0.0;
      break;
    case kind::diagonal:  // signs mixed, magnitudes not in order
      for (int64_t j = 0; j < n; ++j)
        for (int64_t i = 0; i < m; ++i) a(i, j) = i == j ? (j % 2 ? -1.0 : 1.0) * (1 + (j * 3) % 5) : 0.0;
      break;
    case kind::rank_one: {
      const dmatrix x = random_matrix(m, 1, seed + 1), y = random_matrix(n, 1, seed + 2);
      for (int64_t j = 0; j < n; ++j)
        for (int64_t i = 0; i < m; ++i) a(i, j) = static_cast<float>(x(i, 0) * y(j, 0));
      break;
    }
    case kind::tiny:
      for (int64_t j = 0; j < n; ++j)
        for (int64_t i = 0; i < m; ++i) a(i, j) = static_cast<float>(a(i, j) * 1e-37);
      break;
    case kind::huge:
      for (int64_t j = 0; j < n; ++j)
        for (int64_t i = 0; i < m; ++i) a(i, j) = static_cast<float>(a(i, j) * 3e37);
      break;
  }
  return a;
}

// Checks a computed SVD of a0: s non-negative and decreasing, close to the
// reference's; U (m x nu) and V' (nvt x n) orthogonal when present, and
// A = U*S*V' over the leading min(m, n) when both are.
void expect_svd(const dmatrix& a0, const std::vector<float>& s, const float* u, int64_t nu,
                int64_t ldu, const float* vt, int64_t nvt, int64_t ldvt) {
  const int64_t m = a0.m, n = a0.n, k = std::min(m, n);
  for (int64_t i = 0; i < k; ++i) {
    EXPECT_GE(s[i], 0.0f) << "s(" << i << ")";
    if (i > 0) {
      EXPECT_GE(s[i - 1], s[i]) << "order at " << i;
    }
  }
  if (reference_dgesvd() != nullptr) {
    const std::vector<double> got(s.begin(), s.begin() + k);
    EXPECT_LE(singular_value_error(got, reference_singular_values(a0)),
              values_bound_per_order * k);
  }
  dmatrix ud, vd;
  if (nu > 0) {
    ud = from_float(u, m, nu, ldu);
    EXPECT_LT(orthogonality_ratio(ud), ratio_bound);
  }
  if (nvt > 0) {
    vd = from_float(vt, nvt, n, ldvt);
    EXPECT_LT(orthogonality_ratio(vd, false), ratio_bound);
  }
  if (nu >= k && nvt >= k) {
    dmatrix product(m, n);
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < m; ++i)
        for (int64_t p = 0; p < k; ++p) product(i, j) += ud(i, p) * s[p] * vd(p, j);
    EXPECT_LT(residual_ratio(a0, product), ratio_bound);
  }
}

// ---------------------------------------------------------------------------
// The kernel of every family
// ---------------------------------------------------------------------------

using square_small_kernel = decltype(&zeb_lapack_ps_def_sgesvd_square_small);

struct kernel_family {
  const char* name;
  square_small_kernel kernel;
};

const kernel_family kernel_families[] = {
    {"def", zeb_lapack_ps_def_sgesvd_square_small},
    {"mc3", zeb_lapack_ps_mc3_sgesvd_square_small},
    {"avx2", zeb_lapack_ps_avx2_sgesvd_square_small},
    {"avx512", zeb_lapack_ps_avx512_sgesvd_square_small}};

struct kernel_result {
  std::vector<float> a, s, u, vt;
  int64_t info = 0;
};

// Runs a family's kernel on a0 with U and V' started from the identity
// (m x m and n x n).
kernel_result run_kernel(square_small_kernel kernel, const dmatrix& a0) {
  const int64_t m = a0.m, n = a0.n, lda = a0.ld, ldu = m + 1, ldvt = n + 2;
  kernel_result r{to_float(a0), std::vector<float>(static_cast<size_t>(std::min(m, n)), nan_value),
                  std::vector<float>(static_cast<size_t>(ldu * m), nan_value),
                  std::vector<float>(static_cast<size_t>(ldvt * n), nan_value)};
  float work = 0.0f;
  const int64_t lwork = 1;
  kernel("Y", "Y", &m, &n, r.a.data(), &lda, r.s.data(), &m, r.u.data(), &ldu, &n, r.vt.data(),
         &ldvt, &work, &lwork, &r.info, 1, 1);
  return r;
}

class SmallSvdKernel : public ::testing::TestWithParam<kernel_family> {};

// Square orders 1 to 5 (unrolled 1 to 4, generic 5), and rectangular calls
// whose active square is the top (left) part: the rest of A is zero, so the
// SVD of A is that of its square, with U (V') of the full size.
TEST_P(SmallSvdKernel, DiagonalisesEveryOrder) {
  ZEB_REQUIRE_LISTED_FAMILY(GetParam().name, coverage);
  struct shape {
    int64_t m, n;
  };
  const shape shapes[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {5, 3}, {3, 5}, {4, 2}, {2, 5}};
  for (const shape sh : shapes)
    for (kind k : {kind::random, kind::zero, kind::diagonal, kind::rank_one}) {
      SCOPED_TRACE(std::to_string(sh.m) + "x" + std::to_string(sh.n) + " " + kind_name(k));
      dmatrix a0 = test_matrix(sh.m, sh.n, k, 40 + sh.m * 5 + sh.n, sh.m + 1);
      const int64_t order = std::min(sh.m, sh.n);
      for (int64_t j = 0; j < sh.n; ++j)
        for (int64_t i = 0; i < sh.m; ++i)
          if (i >= order || j >= order) a0(i, j) = 0.0;
      const kernel_result r = run_kernel(GetParam().kernel, a0);
      EXPECT_EQ(r.info, 0);
      expect_svd(a0, r.s, r.u.data(), sh.m, sh.m + 1, r.vt.data(), sh.n, sh.n + 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Families, SmallSvdKernel, ::testing::ValuesIn(kernel_families),
                         [](const ::testing::TestParamInfo<kernel_family>& info) {
                           return std::string(info.param.name);
                         });

// def and mc3 round every operation on its own in the same order: the same
// bits.
TEST(SmallSvdKernelFamilies, SeparatelyRoundedFamiliesAgreeBitForBit) {
  if (!zeb::family_test::has_sse42()) GTEST_SKIP() << "family mc3 skipped: the processor lacks SSE4.2";
  for (int64_t order = 1; order <= 5; ++order) {
    const dmatrix a0 = test_matrix(order, order, kind::random, 900 + order);
    const kernel_result x = run_kernel(zeb_lapack_ps_def_sgesvd_square_small, a0);
    const kernel_result y = run_kernel(zeb_lapack_ps_mc3_sgesvd_square_small, a0);
    EXPECT_EQ(0, std::memcmp(x.s.data(), y.s.data(), x.s.size() * sizeof(float)));
    EXPECT_EQ(0, std::memcmp(x.u.data(), y.u.data(), x.u.size() * sizeof(float)));
    EXPECT_EQ(0, std::memcmp(x.vt.data(), y.vt.data(), x.vt.size() * sizeof(float)));
  }
}

// ---------------------------------------------------------------------------
// sgesvd_small
// ---------------------------------------------------------------------------

struct jobs {
  const char* u;
  const char* vt;
};

int64_t columns_for(const char* job, int64_t full, int64_t k) {
  return job[0] == 'A' ? full : job[0] == 'S' ? k : 0;
}

struct small_result {
  std::vector<float> s, u, vt;
  int64_t nu, nvt, ldu, ldvt, info;
};

small_result run_small(const dmatrix& a0, jobs j, int64_t short_lwork = 0) {
  const int64_t m = a0.m, n = a0.n, k = std::min(m, n), lda = a0.ld;
  small_result r{std::vector<float>(static_cast<size_t>(k), nan_value), {}, {},
                 columns_for(j.u, m, k), columns_for(j.vt, n, k), m + 1,
                 std::max<int64_t>(columns_for(j.vt, n, k), 1) + 1, 5};
  r.u.assign(static_cast<size_t>(r.ldu * std::max<int64_t>(r.nu, 1)), nan_value);
  r.vt.assign(static_cast<size_t>(r.ldvt * n), nan_value);
  std::vector<float> a = to_float(a0);
  float answer = 0.0f;
  const int64_t query = -1;
  zeb_lapack_sgesvd_small(j.u, j.vt, &m, &n, a.data(), &lda, r.s.data(), r.u.data(), &r.ldu,
                          r.vt.data(), &r.ldvt, &answer, &query, &r.info, 1, 1);
  EXPECT_EQ(static_cast<int64_t>(answer), m + n);
  const int64_t lwork = short_lwork > 0 ? short_lwork : m + n;
  std::vector<float> work(static_cast<size_t>(lwork) + 8, -7.0f);
  zeb_lapack_sgesvd_small(j.u, j.vt, &m, &n, a.data(), &lda, r.s.data(), r.u.data(), &r.ldu,
                          r.vt.data(), &r.ldvt, work.data(), &lwork, &r.info, 1, 1);
  for (size_t i = static_cast<size_t>(lwork); i < work.size(); ++i)
    EXPECT_EQ(work[i], -7.0f) << "written past lwork at " << i;
  return r;
}

class SgesvdSmall : public ::testing::TestWithParam<kind> {};

TEST_P(SgesvdSmall, EveryShapeAndJob) {
  const jobs job_pairs[] = {{"A", "A"}, {"S", "S"}, {"N", "A"}, {"A", "N"},
                            {"S", "N"}, {"N", "S"}, {"S", "A"}};
  for (int64_t m = 2; m <= 5; ++m)
    for (int64_t n = 2; n <= 5; ++n)
      for (const jobs j : job_pairs) {
        SCOPED_TRACE(std::to_string(m) + "x" + std::to_string(n) + " jobu " + j.u + " jobvt " +
                     j.vt);
        const dmatrix a0 = test_matrix(m, n, GetParam(), 300 + m * 11 + n, m + 2);
        const small_result r = run_small(a0, j);
        EXPECT_EQ(r.info, 0);
        expect_svd(a0, r.s, r.u.data(), r.nu, r.ldu, r.vt.data(), r.nvt, r.ldvt);
      }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SgesvdSmall,
                         ::testing::Values(kind::random, kind::zero, kind::diagonal,
                                           kind::rank_one, kind::tiny, kind::huge),
                         [](const ::testing::TestParamInfo<kind>& info) {
                           return std::string(kind_name(info.param));
                         });

// The cases whose answer is known exactly.
TEST(SgesvdSmallExact, NegativeDiagonalEntryFlipsItsColumnOfU) {
  const dmatrix a0 = [] {
    dmatrix a(2, 2);
    a(0, 0) = 2.0;
    a(1, 1) = -5.0;
    return a;
  }();
  const small_result r = run_small(a0, {"A", "A"});
  EXPECT_EQ(r.s, (std::vector<float>{5.0f, 2.0f}));
  // U = [0 1; -1 0], V' = [0 1; 1 0].
  EXPECT_EQ(r.u[0], 0.0f);
  EXPECT_EQ(r.u[1], -1.0f);
  EXPECT_EQ(r.u[r.ldu], 1.0f);
  EXPECT_EQ(r.u[r.ldu + 1], 0.0f);
  EXPECT_EQ(r.vt[0], 0.0f);
  EXPECT_EQ(r.vt[1], 1.0f);
  EXPECT_EQ(r.vt[r.ldvt], 1.0f);
  EXPECT_EQ(r.vt[r.ldvt + 1], 0.0f);
}

TEST(SgesvdSmallExact, ZeroMatrixLeavesTheIdentity) {
  const small_result r = run_small(dmatrix(3, 3), {"A", "A"});
  for (int64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r.s[i], 0.0f);
    for (int64_t j = 0; j < 3; ++j) {
      EXPECT_EQ(r.u[i + j * r.ldu], i == j ? 1.0f : 0.0f);
      EXPECT_EQ(r.vt[i + j * r.ldvt], i == j ? 1.0f : 0.0f);
    }
  }
}

// Nothing rejects a workspace shorter than m + n on this route; it must
// still give the decomposition and write nothing past work(lwork).
TEST(SgesvdSmallExact, ShortWorkspaceIsNotOverrun) {
  for (const int64_t lwork : {1, 4}) {
    const dmatrix a0 = test_matrix(5, 4, kind::random, 17);
    const small_result r = run_small(a0, {"A", "A"}, lwork);
    EXPECT_EQ(r.info, 0);
    expect_svd(a0, r.s, r.u.data(), r.nu, r.ldu, r.vt.data(), r.nvt, r.ldvt);
  }
}

TEST(SgesvdSmallExact, QueryAnswersMPlusN) {
  for (const int64_t size : {3, 4}) {
    const int64_t m = 4, n = size, query = -1;
    float answer = 0.0f, unused = 0.0f;
    int64_t info = 3;
    zeb_lapack_sgesvd_small("A", "A", &m, &n, &unused, &m, &unused, &unused, &m, &unused, &n,
                            &answer, &query, &info, 1, 1);
    EXPECT_EQ(answer, static_cast<float>(m + n));
    EXPECT_EQ(info, 0);
  }
}

// ---------------------------------------------------------------------------
// Dispatch, in child processes
// ---------------------------------------------------------------------------

// A 5 x 5 matrix on which the separately rounded and the two fused families
// give three different sets of bits.
constexpr uint64_t dispatch_seed = 4242;

const kernel_family* family_named(const char* name) {
  for (const kernel_family& family : kernel_families)
    if (std::strcmp(family.name, name) == 0) return &family;
  return nullptr;
}

// Runs in the child only (the parent asks for it by name): the dispatched
// kernel must give the bits of the family named in ZEB_SMALL_SVD_FAMILY.
TEST(DISABLED_SmallSvdDispatchChild, BindsTheNamedFamily) {
  const char* expected_name = std::getenv("ZEB_SMALL_SVD_FAMILY");
  ASSERT_NE(expected_name, nullptr);
  const kernel_family* expected = family_named(expected_name);
  ASSERT_NE(expected, nullptr);
  const dmatrix a0 = test_matrix(5, 5, kind::random, dispatch_seed);
  const kernel_result want = run_kernel(expected->kernel, a0);
  const kernel_result got = run_kernel(zeb_lapack_ps_sgesvd_square_small, a0);
  EXPECT_EQ(0, std::memcmp(want.s.data(), got.s.data(), want.s.size() * sizeof(float)));
  EXPECT_EQ(0, std::memcmp(want.u.data(), got.u.data(), want.u.size() * sizeof(float)));
  EXPECT_EQ(0, std::memcmp(want.vt.data(), got.vt.data(), want.vt.size() * sizeof(float)));
}

struct dispatch_case {
  const char* limit;  // ZEB_ENABLE_INSTRUCTIONS, or null for none
  const char* family;
};

TEST(SmallSvdDispatch, EachClassBindsItsFamily) {
#ifdef ZEB_EMULATED
  GTEST_SKIP() << "dispatch in child processes is tested on the native processor";
#endif
  // The families must be told apart by their bits for the check to mean
  // anything.
  const dmatrix a0 = test_matrix(5, 5, kind::random, dispatch_seed);
  if (zeb::family_test::has_avx512()) {
    const kernel_result separate = run_kernel(zeb_lapack_ps_def_sgesvd_square_small, a0);
    const kernel_result fused2 = run_kernel(zeb_lapack_ps_avx2_sgesvd_square_small, a0);
    const kernel_result fused512 = run_kernel(zeb_lapack_ps_avx512_sgesvd_square_small, a0);
    ASSERT_NE(0, std::memcmp(separate.u.data(), fused2.u.data(), separate.u.size() * sizeof(float)));
    ASSERT_NE(0, std::memcmp(fused2.u.data(), fused512.u.data(), fused2.u.size() * sizeof(float)));
  }
  const dispatch_case cases[] = {{"SSE4_2", "mc3"}, {"AVX2", "avx2"}, {"AVX512", "avx512"}};
  int ran = 0;
  for (const dispatch_case c : cases) {
    if (!zeb::family_test::requirement_of(c.family).supported()) continue;
    SCOPED_TRACE(c.limit);
    const zeb::test::child_result child = zeb::test::run_child(
        "/proc/self/exe",
        {"--gtest_also_run_disabled_tests",
         "--gtest_filter=DISABLED_SmallSvdDispatchChild.BindsTheNamedFamily"},
        {{"ZEB_ENABLE_INSTRUCTIONS", c.limit}, {"ZEB_CBWR", nullptr},
         {"ZEB_SMALL_SVD_FAMILY", c.family}});
    EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
    ++ran;
  }
  if (ran == 0) GTEST_SKIP() << "the processor runs none of the limited families";
}

}  // namespace
