// The SGEMM front and its public entry: which routine each degenerate shape
// goes to (seen in a child process whose own definitions of those routines
// log every call the front makes), that the strict reproducible setting
// reduces nothing, the trace line, the numbers of every reduction against a
// double-precision reference, and the checks of the public entry (each bad
// argument reported at its position, C untouched).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "blas/gemm.h"
#include "service/zeb_service.h"
#include "tests/child_process.h"
#include "tests/gemm_test_support.h"
#include "zeb.h"

namespace {

using namespace zeb::gemm_test;
using zeb::test::reported;
using zeb::test::run_child;

// ---------------------------------------------------------------------------
// Where each shape goes
// ---------------------------------------------------------------------------

struct route_case {
  const char* call;     // "TA,TB,m,n,k,lda,ldb,ldc"
  const char* reduced;  // the front's calls, as the probe logs them
  const char* strict;   // the same under the strict reproducible setting
};

// One row of C goes to SGEMV as C^T = op(B)^T op(A)^T (the row of op(A)
// read with stride lda unless A is transposed), one column as op(A) times
// the column of op(B) (stride ldb when B is transposed), a depth of one to
// the rank-1 update, whose strided x is copied first from 65 rows on.
const route_case route_cases[] = {
    {"N,N,1,5,3,2,4,3", "sgemv(T,3,5,B,4,A,2,C,3)", "xsgemm(N,N,1,5,3)"},
    {"N,T,1,5,3,2,6,3", "sgemv(N,5,3,B,6,A,2,C,3)", "xsgemm(N,T,1,5,3)"},
    {"T,N,1,5,3,4,4,3", "sgemv(T,3,5,B,4,A,1,C,3)", "xsgemm(T,N,1,5,3)"},
    {"T,C,1,5,3,4,6,3", "sgemv(N,5,3,B,6,A,1,C,3)", "xsgemm(T,C,1,5,3)"},
    {"n,c,1,5,3,2,6,3", "sgemv(N,5,3,B,6,A,2,C,3)", "xsgemm(n,c,1,5,3)"},
    // m = n = 1 is a row: the m = 1 rule comes first.
    {"N,N,1,1,4,3,5,2", "sgemv(T,4,1,B,5,A,3,C,2)", "xsgemm(N,N,1,1,4)"},
    {"N,N,6,1,3,7,5,8", "sgemv(N,6,3,A,7,B,1,C,1)", "xsgemm(N,N,6,1,3)"},
    {"N,C,6,1,3,7,2,8", "sgemv(N,6,3,A,7,B,2,C,1)", "xsgemm(N,C,6,1,3)"},
    {"C,N,6,1,3,4,5,8", "sgemv(T,3,6,A,4,B,1,C,1)", "xsgemm(C,N,6,1,3)"},
    {"t,t,6,1,3,4,2,8", "sgemv(T,3,6,A,4,B,2,C,1)", "xsgemm(t,t,6,1,3)"},
    {"N,N,64,3,1,70,2,66", "sgemmger(64,3,A,1,B,2,C,66)", "xsgemm(N,N,64,3,1)"},
    {"T,N,64,3,1,2,2,66", "sgemmger(64,3,A,2,B,2,C,66)", "xsgemm(T,N,64,3,1)"},
    {"T,N,65,3,1,2,2,66",
     "allocate(260,128);scopy(65,A,2,buffer,1);sgemmger(65,3,buffer,1,B,2,C,66);"
     "deallocate(buffer)",
     "xsgemm(T,N,65,3,1)"},
    {"N,T,65,3,1,65,4,66", "sgemmger(65,3,A,1,B,1,C,66)", "xsgemm(N,T,65,3,1)"},
    {"C,C,65,3,1,1,4,66", "sgemmger(65,3,A,1,B,1,C,66)", "xsgemm(C,C,65,3,1)"},
    {"N,N,5,4,0,5,1,5", "xsgemm(N,N,5,4,0)", "xsgemm(N,N,5,4,0)"},
    {"N,T,5,4,3,5,4,5", "xsgemm(N,T,5,4,3)", "xsgemm(N,T,5,4,3)"},
    {"T,T,2,2,2,2,2,2", "xsgemm(T,T,2,2,2)", "xsgemm(T,T,2,2,2)"},
    {"N,N,0,4,3,1,3,1", "none", "none"},
    {"N,N,4,0,3,4,3,4", "none", "none"},
    {"x,N,2,2,2,2,2,2", "none", "none"},
};

// The child's environment: one setting, nothing else that steers dispatch.
zeb::test::environment_changes with_cbwr(const char* cbwr) {
  return {{"ZEB_CBWR", cbwr},
          {"ZEB_VERBOSE", nullptr},
          {"ZEB_ENABLE_INSTRUCTIONS", nullptr},
          {"ORVEX_ISA_DISABLE", nullptr}};
}

void expect_routes(const char* cbwr, bool strict) {
  std::vector<std::string> args;
  for (const route_case& route : route_cases) args.push_back(route.call);
  const auto child = run_child(ZEB_SGEMM_PROBE_PATH, args, with_cbwr(cbwr));
  ASSERT_EQ(child.exit_code, 0) << child.err;
  const int setting = std::stoi(reported(child.out, "cbwr"));
  EXPECT_EQ((setting & 0x10000) != 0, strict) << "cbwr=" << setting;
  for (size_t i = 0; i < args.size(); ++i)
    EXPECT_EQ(reported(child.out, "call" + std::to_string(i + 1)),
              strict ? route_cases[i].strict : route_cases[i].reduced)
        << route_cases[i].call << (cbwr != nullptr ? std::string(" ZEB_CBWR=") + cbwr : "");
}

TEST(SgemmFront, DegenerateShapesGoToMatrixVectorAndRankOne) { expect_routes(nullptr, false); }

TEST(SgemmFront, ABranchWithoutTheStrictFlagStillReduces) { expect_routes("AVX2", false); }

TEST(SgemmFront, StrictReproducibleModeReducesNoShape) {
  // The AVX2 branch (with the processor's family) and the generic
  // reproducible code (cnr_def) alike.
  expect_routes("AVX2,STRICT", true);
  expect_routes("COMPATIBLE,STRICT", true);
}

TEST(SgemmFront, TracesEveryCallUnderItsFortranName) {
  const auto child = run_child(ZEB_SGEMM_PROBE_PATH, {"T,C,5,4,3,6,7,8", "x,N,2,2,2,2,2,2"},
                               {{"ZEB_VERBOSE", "1"}, {"ZEB_VERBOSE_OUTPUT_FILE", nullptr}});
  ASSERT_EQ(child.exit_code, 0) << child.err;
  const std::string address = "0x[0-9a-f]+";
  const std::regex accepted("ZEB_VERBOSE SGEMM\\(T,C,5,4,3," + address + "," + address + ",6," +
                            address + ",7," + address + "," + address + ",8\\) ");
  // A rejected call is traced as well, after the error report.
  const std::regex rejected("ZEB_VERBOSE SGEMM\\(x,N,2,2,2,(" + address + ",){2}2," + address +
                            ",2,(" + address + ",){2}2\\) ");
  EXPECT_TRUE(std::regex_search(child.out, accepted)) << child.out;
  EXPECT_TRUE(std::regex_search(child.out, rejected)) << child.out;
  EXPECT_NE(child.out.find("Parameter 1 was incorrect on entry to SGEMM ."), std::string::npos)
      << child.out;
}

// ---------------------------------------------------------------------------
// The numbers of every reduction
// ---------------------------------------------------------------------------

struct front_case {
  int64_t m, n, k;
  float alpha, beta;
  bool nan_in_c;
};

// Calls the public sgemm_ and returns C's elements after checking it against
// the reference and its guards, and A and B against their inputs.
std::vector<float> public_sgemm(char transa, char transb, const front_case& test, uint64_t seed) {
  SCOPED_TRACE(::testing::Message() << transa << transb << " m=" << test.m << " n=" << test.n
                                    << " k=" << test.k << " alpha=" << test.alpha
                                    << " beta=" << test.beta << (test.nan_in_c ? " NaN C" : ""));
  gemm_operands data(transa, transb, test.m, test.n, test.k, 3, test.nan_in_c, seed);
  const reference_product expected =
      reference_gemm(transa, transb, test.m, test.n, test.k, test.alpha, data.a.data(), data.lda,
                     data.b.data(), data.ldb, test.beta, data.c);
  sgemm_(&transa, &transb, &test.m, &test.n, &test.k, &test.alpha, data.a.data(), &data.lda,
         data.b.data(), &data.ldb, &test.beta, data.c.data(), &data.ldc, 1, 1);
  EXPECT_TRUE(matches_reference(data.c, expected));
  EXPECT_TRUE(data.inputs_unchanged());
  return data.c.elements();
}

// Every reduced shape, with the rank-1 update on both sides of the copy
// threshold, a general shape for comparison, and the scalars that change
// the path: beta 0 over a NaN C, alpha 0, beta 1.
const front_case front_cases[] = {
    {1, 9, 5, 1.5f, 0.5f, false},  {1, 9, 5, -1.0f, 0.0f, true}, {1, 1, 7, 2.5f, 1.0f, false},
    {9, 1, 5, 1.5f, 0.5f, false},  {9, 1, 5, 1.0f, 0.0f, true},  {17, 1, 1, 0.0f, 0.5f, false},
    {64, 7, 1, 1.5f, 0.5f, false}, {65, 7, 1, 1.5f, 0.0f, true}, {100, 3, 1, -1.0f, 1.0f, false},
    {65, 2, 1, 0.0f, 0.0f, true},  {9, 7, 0, 1.5f, 0.0f, true},  {9, 7, 0, 1.5f, 2.0f, false},
    {9, 7, 5, 1.5f, 0.5f, false},  {9, 7, 5, 1.0f, 0.0f, true},  {9, 7, 5, 0.0f, 1.0f, false},
};

TEST(SgemmFront, EveryReductionMatchesTheReference) {
  uint64_t seed = 1;
  for (const front_case& test : front_cases)
    for (char transa : {'N', 'T'})
      for (char transb : {'N', 'T'}) public_sgemm(transa, transb, test, ++seed);
}

TEST(SgemmFront, ConjugateAndLowerCaseLettersGiveTheBitsOfTranspose) {
  // 'C' is transposition for real data, in every reduction; letters are
  // read in either case.
  uint64_t seed = 100;
  for (const front_case& test : front_cases) {
    ++seed;
    for (char transa : {'N', 'T'}) {
      const std::vector<float> transposed = public_sgemm(transa, 'T', test, seed);
      EXPECT_TRUE(same_storage(public_sgemm(transa, 'C', test, seed), transposed));
      EXPECT_TRUE(same_storage(public_sgemm(transa, 'c', test, seed), transposed));
      EXPECT_TRUE(same_storage(public_sgemm(transa, 't', test, seed), transposed));
    }
    const std::vector<float> plain = public_sgemm('N', 'N', test, seed);
    EXPECT_TRUE(same_storage(public_sgemm('n', 'n', test, seed), plain));
    EXPECT_TRUE(
        same_storage(public_sgemm('C', 'N', test, seed), public_sgemm('T', 'N', test, seed)));
  }
}

TEST(SgemmFront, RankOneCopyDoesNotChangeTheResult) {
  // From 65 rows on a strided column of op(A) is copied before the update;
  // the kernel's formula is the same for both strides, so the bits are.
  for (int64_t m : {64, 65, 200}) {
    const front_case test{m, 5, 1, 1.5f, 0.5f, false};
    gemm_operands data('T', 'N', test.m, test.n, test.k, 3, false, 7);
    guarded_matrix direct = data.c;
    const int64_t incx = data.lda, incy = data.ldb;
    zeb_blas_xsgemmger("T", "N", &test.m, &test.n, &test.alpha, data.a.data(), &incx, data.b.data(),
                       &incy, &test.beta, direct.data(), &data.ldc);
    zeb_blas_sgemm("T", "N", &test.m, &test.n, &test.k, &test.alpha, data.a.data(), &data.lda,
                   data.b.data(), &data.ldb, &test.beta, data.c.data(), &data.ldc);
    EXPECT_TRUE(same_storage(data.c.storage, direct.storage)) << "m=" << m;
  }
}

TEST(SgemmFront, EmptyResultTouchesNothing) {
  // m = 0 or n = 0: nothing is read or written, whatever the other
  // arguments are (A and B are null here).
  for (auto [m, n] : {std::pair<int64_t, int64_t>{0, 4}, {4, 0}, {0, 0}}) {
    guarded_matrix c(4, 4, 4);
    c.fill(quiet_nan);
    const std::vector<float> before = c.storage;
    const int64_t k = 3, lda = 4, ldb = 4, ldc = 4;
    const float alpha = 1.0f, beta = 0.0f;
    sgemm_("N", "N", &m, &n, &k, &alpha, nullptr, &lda, nullptr, &ldb, &beta, c.data(), &ldc, 1, 1);
    EXPECT_TRUE(same_storage(c.storage, before)) << "m=" << m << " n=" << n;
  }
}

TEST(SgemmFront, EmptyDepthWithZeroBetaStoresExactZeros) {
  const int64_t m = 9, n = 7, k = 0, lda = 9, ldb = 1, ldc = 10;
  const float alpha = 1.0f, beta = 0.0f;
  guarded_matrix c(m, n, ldc);
  c.fill(quiet_nan);
  sgemm_("N", "N", &m, &n, &k, &alpha, nullptr, &lda, nullptr, &ldb, &beta, c.data(), &ldc, 1, 1);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < m; ++i) ASSERT_EQ(bits_of(c.at(i, j)), 0u) << i << "," << j;
  EXPECT_TRUE(c.guards_intact());
}

// ---------------------------------------------------------------------------
// Bad arguments
// ---------------------------------------------------------------------------

// Installs the recording handler for one test and restores the previous one.
class SgemmChecks : public recording_xerbla {};

struct bad_case {
  const char *transa, *transb;
  int64_t m, n, k, lda, ldb, ldc;
  int64_t position;
};

const bad_case bad_cases[] = {
    {"x", "N", -1, 2, 2, 2, 2, 2, 1},  // transa first, even with a bad m
    {"/", "/", 2, 2, 2, 2, 2, 2, 1},  {"N", "x", 2, 2, 2, 2, 2, 2, 2},
    {"N", "N", -1, 2, 2, 2, 2, 2, 3}, {"N", "N", 2, -1, 2, 2, 2, 2, 4},
    {"N", "N", 2, 2, -1, 2, 2, 2, 5}, {"N", "N", 3, 2, 2, 2, 2, 3, 8},
    {"T", "N", 2, 2, 3, 2, 3, 2, 8},  {"N", "N", 0, 0, 0, 0, 1, 1, 8},
    {"N", "N", 2, 2, 3, 2, 2, 2, 10}, {"N", "T", 2, 3, 2, 2, 2, 2, 10},
    {"N", "N", 3, 2, 2, 3, 2, 2, 13}, {"C", "C", 0, 0, 0, 1, 1, 0, 13},
};

TEST_F(SgemmChecks, EachBadArgumentIsReportedAtItsPositionAndCIsUntouched) {
  for (const bad_case& test : bad_cases) {
    xerbla_record& recorded = recorded_reports();
    recorded = {};
    guarded_matrix c(4, 4, 4);
    c.fill(quiet_nan);
    const std::vector<float> before = c.storage;
    std::vector<float> a(16, 1.0f), b(16, 1.0f);
    const float alpha = 1.0f, beta = 0.0f;
    sgemm_(test.transa, test.transb, &test.m, &test.n, &test.k, &alpha, a.data(), &test.lda,
           b.data(), &test.ldb, &beta, c.data(), &test.ldc, 1, 1);
    EXPECT_EQ(recorded.calls, 1) << "position " << test.position;
    EXPECT_EQ(recorded.info, test.position);
    EXPECT_EQ(recorded.name, "SGEMM ");
    EXPECT_EQ(recorded.length, 6);
    EXPECT_TRUE(same_storage(c.storage, before)) << "position " << test.position;
  }
}

TEST_F(SgemmChecks, ValidEdgeArgumentsAreNotReported) {
  // Lower-case letters, transposed leading dimensions that only need k rows,
  // and an empty product with leading dimensions of 1.
  const bad_case valid[] = {{"n", "t", 3, 2, 2, 3, 2, 3, 0},
                            {"T", "N", 5, 2, 3, 3, 3, 5, 0},
                            {"N", "N", 0, 0, 0, 1, 1, 1, 0}};
  for (const bad_case& test : valid) {
    std::vector<float> a(32, 1.0f), b(32, 1.0f), c(32, 0.0f);
    const float alpha = 1.0f, beta = 0.0f;
    sgemm_(test.transa, test.transb, &test.m, &test.n, &test.k, &alpha, a.data(), &test.lda,
           b.data(), &test.ldb, &beta, c.data(), &test.ldc, 1, 1);
  }
  EXPECT_EQ(recorded_reports().calls, 0) << "reported position " << recorded_reports().info;
}

}  // namespace
