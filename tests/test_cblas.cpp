// The CBLAS layer: cblas_sgemm in both storage orders against a
// double-precision reference that indexes the row-major storage itself, the
// positions its checks report (counted in the CBLAS argument list, layout
// first) with C left untouched, the conjugate-transpose code, the trace of a
// row-major call under the Fortran name, cblas_saxpby, and cblas_xerbla.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "service/zeb_service.h"
#include "tests/child_process.h"
#include "tests/gemm_test_support.h"
#include "zeb.h"

namespace {

using namespace zeb::gemm_test;
using zeb::test::reported;
using zeb::test::run_child;

// Element (i, j) of op(X), X stored in `layout` with leading dimension ld.
float op_entry(CBLAS_LAYOUT layout, CBLAS_TRANSPOSE trans, const float* x, int64_t ld, int64_t i,
               int64_t j) {
  const int64_t row = trans == CblasNoTrans ? i : j, col = trans == CblasNoTrans ? j : i;
  return layout == CblasRowMajor ? x[row * ld + col] : x[row + col * ld];
}

// Rows and columns of the storage of a matrix whose op is rows x cols.
struct stored_shape {
  int64_t lines, length;  // lines of `length` elements (rows when row-major)
};
stored_shape storage_of(CBLAS_LAYOUT layout, CBLAS_TRANSPOSE trans, int64_t rows, int64_t cols) {
  const bool as_is = trans == CblasNoTrans;
  const int64_t stored_rows = as_is ? rows : cols, stored_cols = as_is ? cols : rows;
  return layout == CblasRowMajor ? stored_shape{stored_rows, stored_cols}
                                 : stored_shape{stored_cols, stored_rows};
}

struct cblas_case {
  CBLAS_LAYOUT layout;
  CBLAS_TRANSPOSE transa, transb;
  int64_t m, n, k;
  float alpha, beta;
};

// Runs cblas_sgemm on padded operands and checks C (kept as `lines` of
// `length` in a guarded buffer) element by element; returns C's elements.
std::vector<float> run_cblas(const cblas_case& test, uint64_t seed) {
  SCOPED_TRACE(::testing::Message()
               << (test.layout == CblasRowMajor ? "row" : "column") << "-major " << test.transa
               << "/" << test.transb << " m=" << test.m << " n=" << test.n << " k=" << test.k);
  const stored_shape a_shape = storage_of(test.layout, test.transa, test.m, test.k);
  const stored_shape b_shape = storage_of(test.layout, test.transb, test.k, test.n);
  const stored_shape c_shape = storage_of(test.layout, CblasNoTrans, test.m, test.n);
  const int64_t lda = a_shape.length + 2, ldb = b_shape.length + 1, ldc = c_shape.length + 3;
  // guarded_matrix holds `cols` lines of `rows` elements.
  guarded_matrix a(a_shape.length, a_shape.lines, lda, 1), b(b_shape.length, b_shape.lines, ldb, 2);
  guarded_matrix c(c_shape.length, c_shape.lines, ldc, 3);
  value_source values{seed};
  a.fill(values);
  b.fill(values);
  c.fill(values);
  const guarded_matrix c_before = c;

  cblas_sgemm(test.layout, test.transa, test.transb, test.m, test.n, test.k, test.alpha, a.data(),
              lda, b.data(), ldb, test.beta, c.data(), ldc);

  for (int64_t i = 0; i < test.m; ++i) {
    for (int64_t j = 0; j < test.n; ++j) {
      double sum = 0.0, magnitude = 0.0;
      for (int64_t p = 0; p < test.k; ++p) {
        const double term =
            static_cast<double>(op_entry(test.layout, test.transa, a.data(), lda, i, p)) *
            op_entry(test.layout, test.transb, b.data(), ldb, p, j);
        sum += term;
        magnitude += std::fabs(term);
      }
      const double c0 = op_entry(test.layout, CblasNoTrans, c_before.data(), ldc, i, j);
      const double wanted = test.alpha * sum + test.beta * c0;
      const double bound = 2.0 * static_cast<double>(test.k + 2) * unit_roundoff *
                           (std::fabs(test.alpha) * magnitude + std::fabs(test.beta * c0));
      const double actual = op_entry(test.layout, CblasNoTrans, c.data(), ldc, i, j);
      EXPECT_LE(std::fabs(actual - wanted), bound) << "C(" << i << "," << j << ")";
    }
  }
  EXPECT_TRUE(c.guards_intact());
  return c.elements();
}

const CBLAS_TRANSPOSE codes[] = {CblasNoTrans, CblasTrans, CblasConjTrans};

TEST(CblasSgemm, BothLayoutsMatchTheReference) {
  // Shapes that reach each reduction of the front and the general product.
  const int64_t shapes[][3] = {{2, 3, 4}, {1, 7, 5}, {7, 1, 5}, {9, 6, 1}, {70, 3, 1}, {17, 9, 33}};
  uint64_t seed = 1;
  for (CBLAS_LAYOUT layout : {CblasRowMajor, CblasColMajor})
    for (CBLAS_TRANSPOSE transa : codes)
      for (CBLAS_TRANSPOSE transb : codes)
        for (const auto& shape : shapes)
          run_cblas({layout, transa, transb, shape[0], shape[1], shape[2], 1.5f, -0.5f}, ++seed);
}

TEST(CblasSgemm, ConjugateTransposeIsTransposeForRealData) {
  for (CBLAS_LAYOUT layout : {CblasRowMajor, CblasColMajor}) {
    const std::vector<float> transposed =
        run_cblas({layout, CblasTrans, CblasTrans, 9, 8, 7, 1.5f, 0.5f}, 11);
    EXPECT_TRUE(same_storage(
        run_cblas({layout, CblasConjTrans, CblasConjTrans, 9, 8, 7, 1.5f, 0.5f}, 11), transposed));
  }
}

TEST(CblasSgemm, RowMajorExampleComputesAndTracesAsTheFortranCall) {
  // C (2 x 3) = A (2 x 4) * B (4 x 3), row-major: one column-major product
  // of the transposes, traced once under the Fortran name with the letters
  // N,N and the dimensions n, m, k = 3, 2, 4.
  const auto child = run_child(ZEB_SGEMM_PROBE_PATH, {"cblas"},
                               {{"ZEB_VERBOSE", "1"}, {"ZEB_VERBOSE_OUTPUT_FILE", nullptr}});
  ASSERT_EQ(child.exit_code, 0) << child.err;
  EXPECT_EQ(reported(child.out, "cblas_c"), "70,80,90,158,184,210");
  EXPECT_NE(child.out.find("ZEB_VERBOSE SGEMM(N,N,3,2,4,"), std::string::npos) << child.out;
  size_t lines = 0;
  for (size_t at = child.out.find("ZEB_VERBOSE SGEMM("); at != std::string::npos;
       at = child.out.find("ZEB_VERBOSE SGEMM(", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << child.out;
}

TEST(CblasSgemm, ARejectedCallIsReportedUnderTheCblasNameAndNotTraced) {
  // Row-major with lda = 3 < k = 4: position 9, printed by the default
  // handler with the terminated name (no trailing blank).
  const auto child = run_child(ZEB_SGEMM_PROBE_PATH, {"cblas_bad"},
                               {{"ZEB_VERBOSE", "1"}, {"ZEB_VERBOSE_OUTPUT_FILE", nullptr}});
  ASSERT_EQ(child.exit_code, 0) << child.err;
  EXPECT_NE(
      child.out.find("Orvex Velmor ERROR: Parameter 9 was incorrect on entry to cblas_sgemm."),
      std::string::npos)
      << child.out;
  EXPECT_EQ(child.out.find("ZEB_VERBOSE SGEMM("), std::string::npos) << child.out;
  EXPECT_EQ(reported(child.out, "cblas_c"), "0,0,0,0,0,0");
}

TEST(CblasSgemm, AProgramsOwnStandardCblasXerblaIsNotCalled) {
  // The program's cblas_xerbla takes the position first; the report must
  // reach the library's default handler instead, and the call return.
  const auto child = run_child(ZEB_CBLAS_XERBLA_PROBE_PATH, {});
  ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
  EXPECT_EQ(child.out,
            "\nOrvex Velmor ERROR: Parameter 9 was incorrect on entry to cblas_sgemm.\n"
            "returned; C untouched\n");
}

// ---------------------------------------------------------------------------
// Reports
// ---------------------------------------------------------------------------

class CblasChecks : public recording_xerbla {};

struct bad_cblas_case {
  int layout, transa, transb;
  int64_t m, n, k, lda, ldb, ldc;
  int position;
};

constexpr int row = CblasRowMajor, column = CblasColMajor;
constexpr int no = CblasNoTrans, yes = CblasTrans;

const bad_cblas_case bad_cases[] = {
    // The codes are checked before the layout.
    {100, no, no, 2, 2, 2, 2, 2, 2, 1},
    {100, 110, no, 2, 2, 2, 2, 2, 2, 2},
    {row, 114, no, 2, 2, 2, 2, 2, 2, 2},
    {column, no, 0, 2, 2, 2, 2, 2, 2, 3},
    {row, no, no, -1, 2, 2, 2, 2, 2, 4},
    {column, no, no, 2, -1, 2, 2, 2, 2, 5},
    {row, no, no, 2, 2, -1, 2, 2, 2, 6},
    // Column-major: A is m x k (N) or k x m, B k x n or n x k, C m x n.
    {column, no, no, 3, 2, 2, 2, 2, 3, 9},
    {column, yes, no, 2, 2, 3, 2, 3, 2, 9},
    {column, no, no, 2, 2, 3, 2, 2, 2, 11},
    {column, no, yes, 2, 3, 2, 2, 2, 2, 11},
    {column, no, no, 3, 2, 2, 3, 2, 2, 14},
    // Row-major: the same matrices stored by rows.
    {row, no, no, 2, 3, 4, 3, 3, 3, 9},
    {row, yes, no, 3, 2, 2, 2, 2, 2, 9},
    {row, no, no, 2, 3, 2, 2, 2, 3, 11},
    {row, no, yes, 2, 2, 3, 3, 2, 2, 11},
    {row, no, no, 2, 3, 2, 2, 3, 2, 14},
    {row, no, no, 0, 0, 0, 0, 1, 1, 9},
};

TEST_F(CblasChecks, EachBadArgumentIsReportedAtItsCblasPosition) {
  xerbla_record& recorded = recorded_reports();
  for (const bad_cblas_case& test : bad_cases) {
    recorded = {};
    guarded_matrix c(4, 4, 4);
    c.fill(quiet_nan);
    const std::vector<float> before = c.storage;
    std::vector<float> a(16, 1.0f), b(16, 1.0f);
    cblas_sgemm(static_cast<CBLAS_LAYOUT>(test.layout), static_cast<CBLAS_TRANSPOSE>(test.transa),
                static_cast<CBLAS_TRANSPOSE>(test.transb), test.m, test.n, test.k, 1.0f, a.data(),
                test.lda, b.data(), test.ldb, 0.0f, c.data(), test.ldc);
    EXPECT_EQ(recorded.calls, 1) << "position " << test.position;
    EXPECT_EQ(recorded.info, test.position);
    EXPECT_EQ(recorded.name, "cblas_sgemm");
    EXPECT_EQ(recorded.length, 11);
    EXPECT_TRUE(same_storage(c.storage, before)) << "position " << test.position;
  }
}

TEST_F(CblasChecks, EmptyProductsAreValidAndTouchNothing) {
  for (int layout : {row, column}) {
    for (auto [m, n] : {std::pair<int64_t, int64_t>{0, 3}, {3, 0}}) {
      guarded_matrix c(4, 4, 4);
      c.fill(quiet_nan);
      const std::vector<float> before = c.storage;
      cblas_sgemm(static_cast<CBLAS_LAYOUT>(layout), CblasNoTrans, CblasNoTrans, m, n, 2, 1.0f,
                  nullptr, 4, nullptr, 4, 0.0f, c.data(), 4);
      EXPECT_TRUE(same_storage(c.storage, before)) << "m=" << m << " n=" << n;
    }
  }
  EXPECT_EQ(recorded_reports().calls, 0) << "reported position " << recorded_reports().info;
}

TEST_F(CblasChecks, XerblaReportsTheNameWithItsLength) {
  const xerbla_record& recorded = recorded_reports();
  cblas_xerbla("cblas_sgemm", 9);
  EXPECT_EQ(recorded.calls, 1);
  EXPECT_EQ(recorded.name, "cblas_sgemm");
  EXPECT_EQ(recorded.length, 11);
  EXPECT_EQ(recorded.info, 9);
  cblas_xerbla_malloc_error("cblas_gemm_bf16bf16f32");
  EXPECT_EQ(recorded.calls, 2);
  EXPECT_EQ(recorded.name, "cblas_gemm_bf16bf16f32");
  EXPECT_EQ(recorded.info, 1000);
}

// ---------------------------------------------------------------------------
// SAXPBY
// ---------------------------------------------------------------------------

TEST(CblasSaxpby, ComputesAsTheFortranEntry) {
  value_source values{3};
  for (int64_t inc : {1, 2, -1}) {
    std::vector<float> x(40), y(40);
    values.fill(x);
    values.fill(y);
    std::vector<float> y_fortran = y;
    const int64_t n = 17;
    const float alpha = 1.25f, beta = -0.75f;
    cblas_saxpby(n, alpha, x.data(), inc, beta, y.data(), inc);
    saxpby_(&n, &alpha, x.data(), &inc, &beta, y_fortran.data(), &inc);
    EXPECT_TRUE(same_storage(y, y_fortran)) << "inc=" << inc;
  }
}

TEST(CblasSaxpby, EmptyVectorIsNotTouched) {
  std::vector<float> y(4, quiet_nan);
  const std::vector<float> before = y;
  cblas_saxpby(0, 2.0f, nullptr, 1, 0.0f, y.data(), 1);
  EXPECT_TRUE(same_storage(y, before));
}

}  // namespace
