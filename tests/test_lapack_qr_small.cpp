// The small-matrix QR kernel of every family the processor runs, called
// directly (ratios, the rescaling of tiny columns, the workspace query), and
// the table-style dispatcher's choice under each instruction-set cap, in
// child processes. Also part of the AVX-512 program that runs on an emulated
// processor where this one lacks AVX-512.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lapack/lapack.h"
#include "lapack/qr.h"
#include "tests/child_process.h"
#include "tests/family_support.h"
#include "tests/qr_test_support.h"

namespace {

using namespace zeb::qr_test;

zeb::family_test::coverage_report* const coverage =
    zeb::family_test::add_coverage_report("small QR");

// ---------------------------------------------------------------------------
// The small-matrix kernel of every family
// ---------------------------------------------------------------------------

struct small_kernel {
  const char* family;
  factor_routine routine;
};

const small_kernel small_kernels[] = {
    {"def", zeb_lapack_ps_def_sgeqrf_small},
    {"mc3", zeb_lapack_ps_mc3_sgeqrf_small},
    {"avx2", zeb_lapack_ps_avx2_sgeqrf_small},
    {"avx512", zeb_lapack_ps_avx512_sgeqrf_small},
};

class LapackQrSmallKernel : public ::testing::TestWithParam<small_kernel> {};

TEST_P(LapackQrSmallKernel, RatiosAndQuery) {
  ZEB_REQUIRE_LISTED_FAMILY(GetParam().family, coverage);
  const factor_routine routine = GetParam().routine;
  // Every square order (2 to 5 have their own unrolled code) and a few
  // rectangles; a column scaled toward underflow takes the rescaling.
  uint64_t seed = 40;
  for (int64_t m = 1; m <= 20; ++m)
    for (int64_t n : {int64_t{1}, m, int64_t{20} - m + 1, int64_t{20}}) {
      for (double scale : {1.0, 1e-37}) {
        dmatrix a0 = random_matrix(m, n, ++seed, m + 1);
        for (int64_t i = 0; i < m; ++i) a0(i, 0) *= scale;
        const factored f = factor(routine, a0, std::max<int64_t>(n, 1));
        EXPECT_EQ(f.info, 0);
        const ratios r = factor_ratios(a0, f, false);
        EXPECT_LT(r.residual, 30.0) << GetParam().family << " " << m << "x" << n;
        EXPECT_LT(r.orthogonality, 30.0) << GetParam().family << " " << m << "x" << n;
      }
    }
  EXPECT_EQ(queried(routine, 7, 9, 7), 9);
  EXPECT_EQ(queried(routine, 1, 0, 1), 1);
}

INSTANTIATE_TEST_SUITE_P(LapackQrFamilies, LapackQrSmallKernel, ::testing::ValuesIn(small_kernels),
                         [](const auto& info) { return std::string(info.param.family); });

#ifndef ZEB_EMULATED

// The dispatcher binds once per process, so the choice is tested in child
// processes: under each instruction-set cap, sgeqrf's small matrices must
// give exactly the bits of the family kernel that the cap selects.
constexpr const char* small_qr_child_variable = "ZEB_SMALL_QR_CHILD";

TEST(LapackQrChild, DispatcherBindsTheCappedFamily) {
  struct cap {
    const char* setting;
    const char* family;
  };
  const cap caps[] = {{"SSE4_2", "mc3"}, {"AVX2", "avx2"}, {"AVX512", "avx512"}};
  const char* role = std::getenv(small_qr_child_variable);
  if (role == nullptr) {
    for (const cap& c : caps) {
      if (!zeb::family_test::requirement_of(c.family).supported()) {
        std::printf("[ small QR ] dispatch to %s not tried: the processor lacks %s\n", c.family,
                    zeb::family_test::requirement_of(c.family).requirement);
        continue;
      }
      const auto child = zeb::test::run_test_in_child(
          "LapackQrChild.DispatcherBindsTheCappedFamily", small_qr_child_variable, c.family,
          {{"ZEB_ENABLE_INSTRUCTIONS", c.setting}, {"ZEB_CBWR", nullptr}});
      EXPECT_EQ(child.exit_code, 0) << c.setting << "\n" << child.out << child.err;
      EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
    }
    return;
  }
  factor_routine expected = nullptr;
  for (const small_kernel& kernel : small_kernels)
    if (std::strcmp(kernel.family, role) == 0) expected = kernel.routine;
  ASSERT_NE(expected, nullptr) << role;
  for (const shape& s : {shape{20, 20, 0}, shape{7, 13, 1}, shape{5, 5, 0}}) {
    const dmatrix a0 = random_matrix(s.m, s.n, 17, s.m + s.pad);
    const factored through_sgeqrf = factor(zeb_lapack_sgeqrf, a0);
    const factored direct = factor(expected, a0, s.n);
    EXPECT_EQ(through_sgeqrf.a, direct.a) << role << " " << s.m << "x" << s.n;
    EXPECT_EQ(through_sgeqrf.tau, direct.tau) << role << " " << s.m << "x" << s.n;
  }
}

#endif  // ZEB_EMULATED

}  // namespace
