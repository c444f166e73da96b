// QR and LQ factorisations, the explicit orthogonal factors and their
// application: ratio tables over shapes (empty, around the small-matrix
// kernel's 20, around ilaenv's block sizes and crossovers, tall, wide and
// square, padded leading dimensions), the fused panel kernels on any panel, the
// workspace contract (queries, exact and minimal workspaces with guards
// after work(lwork)), bad arguments through xerbla, and the progress
// callback's stop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "lapack/lapack.h"
#include "lapack/qr.h"
#include "service/lifecycle.h"
#include "tests/gemm_test_support.h"
#include "tests/lapack_test_support.h"
#include "tests/qr_test_support.h"

namespace {

using namespace zeb::qr_test;

// Factors seeded random matrices in single precision and judges the results mainly by scaled
// ratios, a residual and an orthogonality, that must stay below 30. Applying Q is checked against
// a product with a full Q that the test forms first from the same reflectors. The argument checks
// and the progress test read state outside the routines: the reports kept by the xerbla recorder
// and one static record filled by the callback. Both are reset before each call, because a count
// left over from one case would spoil the next.
const shape factor_shapes[] = {
    {0, 0, 0},    {0, 5, 0},     {5, 0, 1},    {1, 1, 0},     {2, 2, 3},     {5, 5, 0},
    {4, 9, 0},    {20, 20, 0},   {20, 7, 2},   {21, 21, 0},   {21, 3, 0},    {3, 21, 1},
    {60, 17, 0},  {64, 33, 5},   {100, 100, 0}, {100, 150, 3}, {150, 100, 0}, {300, 300, 1},
    {351, 100, 0}, {400, 330, 0}, {1000, 50, 7}, {50, 1000, 0},
};

TEST(LapackQr, SgeqrfAndSgelqfRatios) {
  // 50 x 1000 takes the transposed QR for LQ on processors of class 4 and
  // above; the others the row blocks.
  uint64_t seed = 1;
  // The same shapes serve both factorisations, so a tall matrix for QR is also a tall one for LQ.
  // The seed moves on before each matrix, which gives each run its own data.
  for (bool lq : {false, true})
    for (const shape& s : factor_shapes) {
      const dmatrix a0 = random_matrix(s.m, s.n, ++seed, s.m + s.pad);
      const factored f = factor(lq ? zeb_lapack_sgelqf : zeb_lapack_sgeqrf, a0);
      EXPECT_EQ(f.info, 0);
      // An empty matrix has no reflectors and so nothing to measure; for it the test asks for info
      // = 0 and no more.
      if (std::min(s.m, s.n) == 0) continue;
      const ratios r = factor_ratios(a0, f, lq);
      EXPECT_LT(r.residual, 30.0) << (lq ? "LQ " : "QR ") << s.m << "x" << s.n;
      EXPECT_LT(r.orthogonality, 30.0) << (lq ? "LQ " : "QR ") << s.m << "x" << s.n;
    }
}

// The largest min(m, n) in the table of shapes is 330. This run has 1000 columns to reduce, so
// updates of the trailing matrix make up far more of the work.
TEST(LapackQr, SgeqrfLargeSquare) {
  const dmatrix a0 = random_matrix(1000, 1000, 77);
  const factored f = factor(zeb_lapack_sgeqrf, a0);
  const ratios r = factor_ratios(a0, f, false);
  EXPECT_LT(r.residual, 30.0);
  EXPECT_LT(r.orthogonality, 30.0);
}

TEST(LapackQr, UnblockedAndSmallPathsAgree) {
  // 21 x 3 runs the blocked code with nb = 1, whose whole work is the
  // unblocked tail: the same bits as sgeqr2. 20 x 20 and 5 x 5 go to the
  // small kernel: sgeqr2's factors to rounding.
  for (const shape& s : {shape{21, 3, 0}, shape{20, 20, 0}, shape{5, 5, 2}, shape{13, 20, 0}}) {
    // The seed depends on m, so the four shapes get seeds 26, 25, 10 and 18 and a failure can be
    // repeated alone.
    const dmatrix a0 = random_matrix(s.m, s.n, 5 + s.m, s.m + s.pad);
    const factored blocked = factor(zeb_lapack_sgeqrf, a0);
    // Starts the unblocked run from the same rounded floats as the blocked one. Any difference
    // between the results then comes from the code path and not from the input.
    factored plain{s.m, s.n, a0.ld, to_float(a0), std::vector<float>(std::min(s.m, s.n))};
    std::vector<float> work(static_cast<size_t>(s.n));
    zeb_lapack_sgeqr2(&plain.m, &plain.n, plain.a.data(), &plain.lda, plain.tau.data(),
                      work.data(), &plain.info);
    // The row count picks out 21 x 3, the one shape here whose two paths must agree bit for bit.
    // The others do their arithmetic in another order and are compared with a tolerance below.
    if (s.m == 21) {
      EXPECT_EQ(blocked.a, plain.a);
      EXPECT_EQ(blocked.tau, plain.tau);
      continue;
    }
    // Runs over the whole buffer, padding included: 5 x 5 with two padding rows compares 35
    // values. The bound is absolute for values up to 1 and relative above, so an entry of 4 may
    // differ by 256 roundoffs.
    for (size_t i = 0; i < plain.a.size(); ++i)
      EXPECT_NEAR(blocked.a[i], plain.a[i], 64 * unit_roundoff * std::max(1.0f, std::fabs(plain.a[i])));
    // A real Householder tau is 0 or lies between 1 and 2, so an absolute bound is enough here.
    for (size_t i = 0; i < plain.tau.size(); ++i)
      EXPECT_NEAR(blocked.tau[i], plain.tau[i], 64 * unit_roundoff);
  }
}

// ---------------------------------------------------------------------------
// The fused panel kernels on any panel
// ---------------------------------------------------------------------------

// T of the panel's reflectors by slarft, to compare the fused kernels' with.
std::vector<float> slarft_of(const factored& f, bool lq, int64_t ldt) {
  // LQ keeps its reflectors in the rows of A, so their length is n there and m for QR. This is the
  // order that slarft expects, not the shape of A.
  const int64_t k = std::min(f.m, f.n), order = lq ? f.n : f.m;
  // slarft with "F" fills the upper triangle; the zeros give the remaining elements a defined
  // value.
  std::vector<float> t(static_cast<size_t>(ldt * k), 0.0f);
  zeb_lapack_slarft("F", lq ? "R" : "C", &order, &k, f.a.data(), &f.lda, f.tau.data(), t.data(),
                    &ldt, 1, 1);
  return t;
}

TEST(LapackQr, FusedPanelKernels) {
  // Written as for QR: rows, columns, padding. The list includes panels wider than tall (5 x 9, 1
  // x 4), a single column, and a square one where the last reflector has no elements below its
  // unit.
  const shape panels[] = {{80, 8, 0}, {8, 8, 1}, {5, 9, 0}, {1, 4, 0}, {4, 1, 0}, {300, 32, 3}, {2, 1, 0}};
  uint64_t seed = 700;
  for (bool lq : {false, true})
    for (const shape& p : panels) {
      // LQ gets the transposed shape, so 300 x 32 becomes 32 x 300 and both kernels work along the
      // long side.
      const int64_t m = lq ? p.n : p.m, n = lq ? p.m : p.n;
      const dmatrix a0 = random_matrix(m, n, ++seed, m + p.pad);
      // tau starts as NaN, so an element that the kernel leaves unset cannot pass for a number in
      // the comparison with slarft's T.
      factored f{m, n, a0.ld, to_float(a0), std::vector<float>(std::min(m, n), nan_value)};
      // ldt is larger than k on purpose, to show a kernel that steps through T by k instead. For
      // the 80 x 8 QR panel k = 8, ldt = 89 and lwork = 8; the LQ of 8 x 80 has the same three
      // values.
      const int64_t k = std::min(m, n), ldt = n + m + 1, lwork = lq ? m : n;
      std::vector<float> t(static_cast<size_t>(ldt * std::max(m, n)), 0.0f);
      guarded_work work(lwork);
      (lq ? zeb_lapack_sgelqf_pf : zeb_lapack_sgeqrf_pf)(&m, &n, f.a.data(), &f.lda, f.tau.data(),
                                                         t.data(), &ldt, work.get(), &lwork);
      EXPECT_TRUE(work.guards_intact());
      // The ratios see A and tau but not T, so a wrong T would pass here. It is compared on its
      // own below.
      const ratios r = factor_ratios(a0, f, lq);
      const std::string where = std::string(lq ? "LQ " : "QR ") + std::to_string(m) + "x" + std::to_string(n);
      EXPECT_LT(r.residual, 30.0) << where;
      EXPECT_LT(r.orthogonality, 30.0) << where;
      // slarft works from the reflectors and tau that the kernel has just produced, so this must
      // come after the factorisation. The same ldt lets one index serve both arrays.
      const std::vector<float> want = slarft_of(f, lq, ldt);
      // Only i <= j is compared, because a forward T is upper triangular and the rest is not part
      // of the result.
      for (int64_t j = 0; j < k; ++j)
        for (int64_t i = 0; i <= j; ++i) {
          const size_t at = static_cast<size_t>(i + j * ldt);
          // The bound grows with the longer side, since an element of T comes from inner products
          // of that length: 64 * 300 roundoffs for the 300 x 32 panel.
          EXPECT_NEAR(t[at], want[at], 64 * std::max(m, n) * unit_roundoff * std::max(1.0f, std::fabs(want[at])))
              << where << " T(" << i << "," << j << ")";
        }
    }
}

TEST(LapackQr, ColumnsAlreadyZeroBelowTheDiagonal) {
  // An upper triangular panel: every column takes the careful route and
  // gets tau = 0; A stays as it was and T is zero.
  const int64_t m = 90, n = 6, lwork = n;
  dmatrix a0 = random_matrix(m, n, 3);
  // Clears what lies below the diagonal, so each column has nothing left to eliminate and its
  // reflector is the identity.
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = j + 1; i < m; ++i) a0(i, j) = 0.0;
  // tau and T start as NaN, so the zeros expected below must have been written by the kernel and
  // cannot be leftovers.
  std::vector<float> a = to_float(a0), tau(n, nan_value), t(n * n, nan_value), work(n);
  zeb_lapack_sgeqrf_pf(&m, &n, a.data(), &m, tau.data(), t.data(), &n, work.data(), &lwork);
  // Exact equality is right here: with identity reflectors R is A itself, and even a rounding in
  // the last bit would mean that the update did arithmetic it should have skipped.
  EXPECT_EQ(a, to_float(a0));
  for (int64_t j = 0; j < n; ++j) {
    EXPECT_EQ(tau[j], 0.0f);
    // The diagonal of T is tau, and the elements above it in a column carry tau as a factor, so
    // tau = 0 makes the whole column zero.
    for (int64_t i = 0; i <= j; ++i) EXPECT_EQ(t[i + j * n], 0.0f);
  }
  // The same on the tall tail of sgeqrf: a matrix whose first columns are
  // already triangular still factors correctly.
  dmatrix b0 = random_matrix(1000, 50, 9);
  // Columns 40 to 49 stay full, so the run has to pass from identity reflectors to real ones
  // before it ends.
  for (int64_t j = 0; j < 40; ++j)
    for (int64_t i = j + 1; i < 1000; ++i) b0(i, j) = 0.0;
  const factored f = factor(zeb_lapack_sgeqrf, b0);
  for (int64_t j = 0; j < 40; ++j) EXPECT_EQ(f.tau[j], 0.0f);
  const ratios r = factor_ratios(b0, f, false);
  EXPECT_LT(r.residual, 30.0);
  EXPECT_LT(r.orthogonality, 30.0);
}

// ---------------------------------------------------------------------------
// Applying Q
// ---------------------------------------------------------------------------

TEST(LapackQr, SormqrAndSormlqEverySideAndTrans) {
  // (rows of A's factorisation, columns, the other dimension of C): small
  // enough for the unblocked code, blocked, and wider than one chunk of C.
  const int64_t cases[][3] = {{20, 10, 7}, {200, 100, 150}, {120, 120, 300}, {64, 40, 33}};
  uint64_t seed = 2000;
  for (bool lq : {false, true})
    for (const auto& c : cases) {
      // QR of an nq x k matrix, or LQ of a k x nq one.
      const int64_t nq = c[0], k = c[1];
      const dmatrix a0 = lq ? random_matrix(k, nq, ++seed) : random_matrix(nq, k, ++seed);
      const factored f = factor(lq ? zeb_lapack_sgelqf : zeb_lapack_sgeqrf, a0);
      // Kept to compare with later: a routine that puts the unit elements into A for a while must
      // have restored the old values when it returns.
      const std::vector<float> reflectors = f.a;
      // The whole nq x nq Q.
      factored whole = f;
      // For LQ the k reflectors are the first rows of an nq x nq array, so the leading dimension
      // grows from k to nq and the columns must be copied one at a time.
      if (lq) {
        whole.m = nq;
        whole.lda = nq;
        whole.a.assign(static_cast<size_t>(nq * nq), 0.0f);
        for (int64_t j = 0; j < nq; ++j)
          for (int64_t i = 0; i < k; ++i) whole.a[i + j * nq] = f.a[i + j * f.lda];
      } else {
        // For QR the leading dimension is nq already. Adding columns at the end leaves the
        // reflectors in place: 200 x 100 grows from 20000 to 40000 floats.
        whole.n = nq;
        whole.a.resize(static_cast<size_t>(nq * nq), 0.0f);
      }
      // Forms Q in a copy, because sorgqr and sorglq overwrite the reflectors with Q. The factored
      // form in f is still needed for the calls under test.
      const dmatrix q = [&] {
        const int64_t ld = nq;
        std::vector<float> buffer = whole.a;
        std::vector<float> work(static_cast<size_t>(nq * 64));
        const int64_t lwork = nq * 64;
        int64_t info = 0;
        (lq ? zeb_lapack_sorglq : zeb_lapack_sorgqr)(&nq, &nq, &k, buffer.data(), &ld,
                                                     f.tau.data(), work.data(), &lwork, &info);
        return from_float(buffer.data(), nq, nq, ld);
      }();
      for (bool left : {true, false})
        for (bool transposed : {false, true}) {
          // Q has to fit the side it is applied from. With {200, 100, 150} C is 200 x 150 on the
          // left and 150 x 200 on the right, and ldc adds three padding rows.
          const int64_t m = left ? nq : c[2], n = left ? c[2] : nq, ldc = m + 3;
          const dmatrix c0 = random_matrix(m, n, ++seed, ldc);
          const dmatrix want = left ? multiply(q, transposed, c0, false)
                                    : multiply(c0, false, q, transposed);
          const char* side = left ? "L" : "R";
          const char* trans = transposed ? "T" : "N";
          auto routine = lq ? zeb_lapack_sormlq : zeb_lapack_sormqr;
          float answer = 0.0f;
          int64_t query = -1, info = 0;
          std::vector<float> cf = to_float(c0);
          // A query with lwork = -1 writes its answer to work(1), so a single float is enough as
          // the workspace.
          routine(side, trans, &m, &n, &k, f.a.data(), &f.lda, f.tau.data(), cf.data(), &ldc,
                  &answer, &query, &info, 1, 1);
          // The minimum workspace is the dimension of C that Q does not touch: one element for
          // each column on the left, or for each row on the right.
          const int64_t nw = left ? n : m;
          int64_t lwork = static_cast<int64_t>(answer);
          EXPECT_GE(lwork, std::max<int64_t>(1, nw));
          // The optimal workspace, and the minimum.
          for (int64_t length : {lwork, std::max<int64_t>(1, nw)}) {
            // Both lengths start from the same C, since the routine overwrites it with the
            // product.
            std::vector<float> result = cf;
            guarded_work work(length);
            routine(side, trans, &m, &n, &k, f.a.data(), &f.lda, f.tau.data(), result.data(), &ldc,
                    work.get(), &length, &info, 1, 1);
            EXPECT_EQ(info, 0);
            EXPECT_TRUE(work.guards_intact());
            EXPECT_LT(residual_ratio(want, from_float(result.data(), m, n, ldc)), 30.0)
                << (lq ? "sormlq " : "sormqr ") << side << trans << " " << m << "x" << n
                << " k=" << k << " lwork=" << length;
            // A is only read, and C's padding rows stay as they were.
            EXPECT_EQ(f.a, reflectors);
            for (int64_t j = 0; j < n; ++j)
              for (int64_t pad = m; pad < ldc; ++pad)
                EXPECT_EQ(result[static_cast<size_t>(pad + j * ldc)], cf[static_cast<size_t>(pad + j * ldc)]);
          }
        }
    }
}

// ---------------------------------------------------------------------------
// Workspace
// ---------------------------------------------------------------------------

TEST(LapackQr, FactorisationsWithShortWorkspace) {
  // From the optimal size down to the standard minimum (n for QR, m for LQ):
  // the blocks narrow, then the unblocked code takes over; nothing is
  // written past lwork and the factors stay right.
  const shape shapes[] = {{1000, 50, 0}, {300, 300, 0}, {150, 100, 2}, {100, 150, 0}, {50, 1000, 0}};
  uint64_t seed = 3000;
  for (bool lq : {false, true})
    for (const shape& s : shapes) {
      const factor_routine routine = lq ? zeb_lapack_sgelqf : zeb_lapack_sgeqrf;
      // The minimum follows the side that the reflectors are applied to: the columns of A for QR,
      // the rows for LQ.
      const int64_t minimum = lq ? s.m : s.n;
      const int64_t optimal = queried(routine, s.m, s.n, s.m + s.pad);
      EXPECT_GE(optimal, minimum);
      const dmatrix a0 = random_matrix(s.m, s.n, ++seed, s.m + s.pad);
      // optimal - 1 is the first length that no longer holds the preferred blocks. For the 150 x
      // 100 QR the last three lengths are 300, 200 and 100.
      for (int64_t lwork : {optimal, optimal - 1, 3 * minimum, 2 * minimum, minimum}) {
        const factored f = factor(routine, a0, lwork);
        EXPECT_EQ(f.info, 0);
        const ratios r = factor_ratios(a0, f, lq);
        EXPECT_LT(r.residual, 30.0) << (lq ? "LQ " : "QR ") << s.m << "x" << s.n << " lwork=" << lwork;
        EXPECT_LT(r.orthogonality, 30.0) << (lq ? "LQ " : "QR ") << s.m << "x" << s.n << " lwork=" << lwork;
      }
    }
}

TEST(LapackQr, FormingQWithShortWorkspace) {
  // sorgqr / sorglq replace a short work with their own buffer: lwork = 1
  // still gives the blocked result and touches nothing beyond work(1).
  for (bool lq : {false, true}) {
    // The long side is 300 for both, so Q has 100 orthonormal columns for QR and 100 orthonormal
    // rows for LQ.
    const int64_t m = lq ? 100 : 300, n = lq ? 300 : 100;
    const dmatrix a0 = random_matrix(m, n, 8);
    const factored f = factor(lq ? zeb_lapack_sgelqf : zeb_lapack_sgeqrf, a0);
    for (int64_t lwork : {int64_t{1}, std::min(m, n)}) {
      // Q is formed over the reflectors, so the second length needs a fresh copy of them.
      std::vector<float> q = f.a;
      guarded_work work(lwork);
      const int64_t k = std::min(m, n);
      int64_t info = 0;
      (lq ? zeb_lapack_sorglq : zeb_lapack_sorgqr)(&f.m, &f.n, &k, q.data(), &f.lda, f.tau.data(),
                                                   work.get(), &lwork, &info);
      EXPECT_TRUE(work.guards_intact());
      // The last argument selects columns for QR and rows for LQ, the direction in which this
      // rectangular Q is orthonormal.
      EXPECT_LT(orthogonality_ratio(from_float(q.data(), m, n, f.lda), !lq), 30.0);
      // work(1) reports a useful size of at least 100 even when the caller passed a single float,
      // so it can be used to size a later call.
      EXPECT_GE(work.data[0], static_cast<float>(std::min(m, n)));
    }
  }
}

TEST(LapackQr, QueriesAnswerAtLeastTheMinimum) {
  for (const shape& s : factor_shapes) {
    if (s.m == 0 || s.n == 0) continue;
    EXPECT_GE(queried(zeb_lapack_sgeqrf, s.m, s.n, s.m), std::max<int64_t>(1, s.n));
    EXPECT_GE(queried(zeb_lapack_sgelqf, s.m, s.n, s.m), std::max<int64_t>(1, s.m));
  }
  float answer = 0;
  // With m = 0 there is nothing to factor. The expected answer is then 1 and not n = 4, which the
  // bound in the loop above would not show.
  int64_t m = 0, n = 4, lda = 1, query = -1, info = 9;
  std::vector<float> a(4), tau(4);
  zeb_lapack_sgeqrf(&m, &n, a.data(), &lda, tau.data(), &answer, &query, &info);
  EXPECT_EQ(answer, 1.0f);
}

// ---------------------------------------------------------------------------
// Bad arguments
// ---------------------------------------------------------------------------

using LapackQrChecks = zeb::gemm_test::recording_xerbla;

TEST_F(LapackQrChecks, PositionsAndNames) {
  // c holds 400 floats while the 40 x 30 cases describe 1200, so these calls depend on the routine
  // returning before it touches C.
  std::vector<float> a(400, 1.0f), tau(20, 0.5f), c(400, 1.0f), work(400);
  // Returns a copy of the record, so reading it cannot change it. The reset in the loop goes to
  // the recorder directly.
  auto reports = [] { return zeb::gemm_test::recorded_reports(); };
  struct check_case {
    const char* name;
    int64_t position;
    std::function<void(int64_t*)> call;
  };
  // The returned call keeps its own copies of the arguments, because the builder's parameters are
  // gone when it runs. The arrays are captured by reference and live as long as the test.
  auto qr2 = [&](int64_t m, int64_t n, int64_t lda, bool lq) {
    return [&, m, n, lda, lq](int64_t* info) {
      (lq ? zeb_lapack_sgelq2 : zeb_lapack_sgeqr2)(&m, &n, a.data(), &lda, tau.data(), work.data(), info);
    };
  };
  auto org2 = [&](int64_t m, int64_t n, int64_t k, int64_t lda, bool lq) {
    return [&, m, n, k, lda, lq](int64_t* info) {
      (lq ? zeb_lapack_sorgl2 : zeb_lapack_sorg2r)(&m, &n, &k, a.data(), &lda, tau.data(), work.data(), info);
    };
  };
  // kind 0 unblocked, 1 blocked (with lwork)
  auto apply = [&](int kind, bool lq, const char* side, const char* trans, int64_t m, int64_t n,
                   int64_t k, int64_t lda, int64_t ldc, int64_t lwork) {
    // The positions count through the argument list: side 1, trans 2, m 3, n 4, k 5, lda 7, ldc 10
    // and, in the blocked routines, lwork 12.
    return [&, kind, lq, side, trans, m, n, k, lda, ldc, lwork](int64_t* info) {
      if (kind == 0)
        (lq ? zeb_lapack_sorml2 : zeb_lapack_sorm2r)(side, trans, &m, &n, &k, a.data(), &lda,
                                                     tau.data(), c.data(), &ldc, work.data(), info, 1, 1);
      else
        (lq ? zeb_lapack_sormlq : zeb_lapack_sormqr)(side, trans, &m, &n, &k, a.data(), &lda,
                                                     tau.data(), c.data(), &ldc, work.data(), &lwork, info, 1, 1);
    };
  };
  // Where several arguments are bad, the first one counts: SORM2R with m = -1 and k = 2 also has k
  // above the order of Q, yet must report 3. The limits are missed by one where possible, as with
  // lwork 29 for the 30 columns of C on the left and 39 for its 40 rows on the right.
  const check_case cases[] = {
      {"SGEQR2", 1, qr2(-1, 2, 1, false)}, {"SGEQR2", 2, qr2(2, -1, 2, false)},
      {"SGEQR2", 4, qr2(3, 2, 2, false)},  {"SGELQ2", 1, qr2(-1, 2, 1, true)},
      {"SGELQ2", 2, qr2(2, -1, 2, true)},  {"SGELQ2", 4, qr2(3, 5, 1, true)},   {"SORG2R", 2, org2(3, 4, 1, 3, false)},
      {"SORG2R", 3, org2(4, 3, 4, 4, false)}, {"SORG2R", 5, org2(4, 3, 1, 3, false)},
      {"SORGL2", 2, org2(4, 3, 1, 4, true)}, {"SORGL2", 5, org2(3, 4, 1, 2, true)},
      {"SORM2R", 1, apply(0, false, "X", "N", 4, 4, 2, 4, 4, 0)},
      {"SORM2R", 2, apply(0, false, "L", "C", 4, 4, 2, 4, 4, 0)},
      {"SORM2R", 3, apply(0, false, "L", "N", -1, 4, 2, 4, 4, 0)},
      {"SORM2R", 4, apply(0, false, "L", "N", 4, -1, 2, 4, 4, 0)},
      {"SORM2R", 5, apply(0, false, "L", "N", 4, 4, 5, 4, 4, 0)},
      {"SORM2R", 7, apply(0, false, "R", "N", 4, 6, 2, 5, 4, 0)},
      {"SORM2R", 10, apply(0, false, "L", "T", 4, 4, 2, 4, 3, 0)},
      {"SORML2", 1, apply(0, true, "T", "N", 4, 4, 2, 2, 4, 0)},
      {"SORML2", 2, apply(0, true, "R", "X", 4, 4, 2, 2, 4, 0)},
      {"SORML2", 3, apply(0, true, "L", "T", -1, 4, 0, 1, 1, 0)},
      {"SORML2", 4, apply(0, true, "R", "N", 4, -2, 0, 1, 4, 0)},
      {"SORML2", 5, apply(0, true, "R", "N", 4, 3, 4, 4, 4, 0)},
      {"SORML2", 7, apply(0, true, "L", "N", 6, 4, 3, 2, 6, 0)},
      {"SORML2", 10, apply(0, true, "R", "T", 4, 6, 2, 2, 3, 0)},
      {"SORMQR", 1, apply(1, false, "Q", "N", 4, 4, 2, 4, 4, 4)},
      {"SORMQR", 2, apply(1, false, "L", "C", 4, 4, 2, 4, 4, 4)},
      {"SORMQR", 3, apply(1, false, "L", "N", -1, 4, 0, 1, 1, 4)},
      {"SORMQR", 4, apply(1, false, "R", "T", 4, -1, 0, 1, 4, 4)},
      {"SORMQR", 5, apply(1, false, "R", "T", 4, 4, -1, 4, 4, 4)},
      {"SORMQR", 5, apply(1, false, "L", "N", 4, 6, 5, 4, 4, 6)},
      {"SORMQR", 7, apply(1, false, "R", "N", 4, 6, 2, 5, 4, 4)},
      {"SORMQR", 10, apply(1, false, "L", "N", 4, 4, 2, 4, 1, 4)},
      {"SORMQR", 12, apply(1, false, "L", "N", 40, 30, 10, 40, 40, 29)},
      {"SORMQR", 12, apply(1, false, "R", "T", 40, 30, 10, 40, 40, 39)},
      {"SORMLQ", 1, apply(1, true, "x", "N", 4, 4, 2, 2, 4, 4)},
      {"SORMLQ", 2, apply(1, true, "R", "C", 4, 4, 2, 2, 4, 4)},
      {"SORMLQ", 3, apply(1, true, "L", "N", -1, 4, 0, 1, 1, 4)},
      {"SORMLQ", 4, apply(1, true, "L", "N", 4, -1, 0, 1, 4, 4)},
      {"SORMLQ", 5, apply(1, true, "R", "N", 6, 4, 5, 5, 6, 6)},
      {"SORMLQ", 7, apply(1, true, "L", "N", 40, 30, 10, 9, 40, 30)},
      {"SORMLQ", 10, apply(1, true, "L", "T", 5, 4, 2, 2, 4, 4)},
      {"SORMLQ", 12, apply(1, true, "R", "N", 40, 30, 10, 10, 40, 0)},
  };
  for (const check_case& c0 : cases) {
    // Clears the recorder so that the count of 1 below belongs to this case alone.
    zeb::gemm_test::recorded_reports() = {};
    const std::vector<float> before = c;
    int64_t info = 0;
    c0.call(&info);
    // The sign differs between the two channels: info returns the negated position, while xerbla
    // receives it as a positive number.
    EXPECT_EQ(info, -c0.position) << c0.name;
    EXPECT_EQ(reports().calls, 1) << c0.name << " " << c0.position;
    EXPECT_EQ(reports().name, c0.name);
    EXPECT_EQ(reports().info, c0.position) << c0.name;
    EXPECT_EQ(c, before) << c0.name << " changed C";
  }
}

// ---------------------------------------------------------------------------
// Progress
// ---------------------------------------------------------------------------

struct progress_record {
  int calls = 0;
  int64_t last_step = -1, thread = -1;
  std::string stage, first_stage;
  int stop_at = 1;  // the call that answers nonzero; 0 never
};

// The callback gets no pointer to user data, so the record has to be reachable without one. A
// function-local static gives the callback and the test the same object.
progress_record& progress() {
  static progress_record record;
  return record;
}

int recording_progress(const int64_t* thread, const int64_t* step, const char* stage, int64_t length) {
  progress_record& record = progress();
  ++record.calls;
  record.thread = *thread;
  record.last_step = *step;
  // The stage comes with a length, so it is copied by that length and does not depend on a
  // terminating zero.
  record.stage.assign(stage, static_cast<size_t>(length));
  // Later calls overwrite stage, so the first one is kept apart for routes that change the name on
  // the way.
  if (record.calls == 1) record.first_stage = record.stage;
  // The count is at least 1 by now, so stop_at = 0 matches no call and the factorisation runs to
  // its end.
  return record.calls == record.stop_at ? 1 : 0;
}

// The callback is a setting of the whole process. The fixture puts the previous one back
// afterwards, so that tests run later do not report into this record.
class LapackQrProgress : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = zeb_serv_set_progress(recording_progress); }
  void TearDown() override { zeb_serv_set_progress(previous_); }
  zeb_progress_function previous_ = nullptr;
};

TEST_F(LapackQrProgress, NonzeroAnswerStops) {
  struct progress_case {
    factor_routine routine;
    int64_t m, n;
    const char* stage;
    int64_t first_step;
  };
  // QR: the first panel of 16 columns (ilaenv's block size for 300 columns);
  // LQ: the row blocks of 32, and the transposed route's first report.
  const progress_case cases[] = {
      {zeb_lapack_sgeqrf, 300, 300, "SGEQRF", 16}, {zeb_lapack_sgeqrf, 1000, 50, "SGEQRF", 16},
      {zeb_lapack_sgelqf, 150, 100, "SGELQF", 32}, {zeb_lapack_sgelqf, 50, 1000, "SGELQF", 32},
      {zeb_lapack_sgeqrf, 21, 3, "SGEQRF", 3},
  };
  for (const progress_case& c : cases) {
    for (int stop_at : {1, 0}) {
      // The reset comes first, because it also sets stop_at back to its default of 1 and would
      // undo the assignment below.
      progress() = {};
      progress().stop_at = stop_at;
      const dmatrix a0 = random_matrix(c.m, c.n, 4);
      const factored f = factor(c.routine, a0);
      // A stop is reported as info = -1002. In the 21 x 3 case the first report already covers the
      // 3 columns, and a nonzero answer still gives that code.
      EXPECT_EQ(f.info, stop_at == 1 ? -1002 : 0) << c.stage << " " << c.m << "x" << c.n;
      // The transposed LQ reports its start as SGELQF, then the QR's own
      // steps.
      EXPECT_EQ(progress().first_stage, c.stage);
      EXPECT_EQ(progress().thread, 0);
      if (stop_at == 1) {
        // After a nonzero answer the routine must not call back again.
        EXPECT_EQ(progress().calls, 1);
        EXPECT_EQ(progress().last_step, c.first_step) << c.stage << " " << c.m << "x" << c.n;
      } else {
        // A run that is left alone ends with a report of min(m, n), such as 50 for 1000 x 50, so a
        // caller can take that step as the end.
        EXPECT_EQ(progress().last_step, std::min(c.m, c.n));
      }
    }
  }
}

}  // namespace
