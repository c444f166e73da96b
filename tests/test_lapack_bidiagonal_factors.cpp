// The orthogonal factors of a bidiagonal reduction: sorgbr forms Q or P'
// and sormbr applies Q, Q', P or P' from either side, from the reflectors
// that the reference sgebrd leaves. The oracle is Q and P multiplied out in
// double from those same reflectors (checked against the reduction itself,
// A = Q*B*P'), so every result is held to a bound of a few units of the
// number of reflectors times eps; the shapes cover the tall and the wide
// layout of the reflectors and the blocked paths of the QR and LQ code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "lapack/lapack.h"
#include "tests/gemm_test_support.h"
#include "tests/lapack_test_support.h"

namespace {

using zeb::lapack_test::dmatrix;
using zeb::lapack_test::multiply;
using zeb::lapack_test::random_matrix;
using zeb::lapack_test::reference_routine;
using zeb::lapack_test::unit_roundoff;

using sgebrd_routine = void (*)(const int64_t*, const int64_t*, float*, const int64_t*, float*,
                                float*, float*, float*, float*, const int64_t*, int64_t*);

sgebrd_routine reference_sgebrd() { return reference_routine<sgebrd_routine>("sgebrd_"); }

// The reduction of a random rows x columns matrix by the reference: the
// reflectors in a (leading dimension rows), and Q (rows x rows) and P
// (columns x columns) multiplied out in double from them.
struct reduction {
  int64_t rows = 0, columns = 0;
  std::vector<float> a, d, e, tauq, taup;
  dmatrix original, q, p;
};

// Q := Q*(I - tau*v*v') for the reflector v of the given length whose
// first nonzero entry, 1, is at index start (0-based) and whose remaining
// entries come from tail(i), i = start+1..order-1.
template <class Tail>
void apply_reflector(dmatrix& q, int64_t start, double tau, Tail tail) {
  const int64_t order = q.n;
  std::vector<double> v(order, 0.0);
  v[start] = 1.0;
  for (int64_t i = start + 1; i < order; ++i) v[i] = tail(i);
  for (int64_t r = 0; r < q.m; ++r) {
    double dot = 0.0;
    for (int64_t i = start; i < order; ++i) dot += q(r, i) * v[i];
    for (int64_t i = start; i < order; ++i) q(r, i) -= tau * dot * v[i];
  }
}

reduction reduce(int64_t rows, int64_t columns, uint64_t seed) {
  reduction r;
  r.rows = rows;
  r.columns = columns;
  r.original = random_matrix(rows, columns, seed);
  r.a = zeb::lapack_test::to_float(r.original);
  const int64_t small = std::min(rows, columns), lda = std::max<int64_t>(rows, 1);
  r.d.assign(std::max<int64_t>(small, 1), 0.0f);
  r.e.assign(std::max<int64_t>(small, 1), 0.0f);
  r.tauq.assign(std::max<int64_t>(small, 1), 0.0f);
  r.taup.assign(std::max<int64_t>(small, 1), 0.0f);
  float size = 0.0f;
  int64_t info = 0, query = -1;
  reference_sgebrd()(&rows, &columns, r.a.data(), &lda, r.d.data(), r.e.data(), r.tauq.data(),
                     r.taup.data(), &size, &query, &info);
  std::vector<float> work(static_cast<size_t>(std::max(size, 1.0f)));
  const int64_t lwork = static_cast<int64_t>(work.size());
  reference_sgebrd()(&rows, &columns, r.a.data(), &lda, r.d.data(), r.e.data(), r.tauq.data(),
                     r.taup.data(), work.data(), &lwork, &info);
  EXPECT_EQ(info, 0);

  auto a = [&](int64_t i, int64_t j) { return static_cast<double>(r.a[i + j * lda]); };
  r.q = zeb::lapack_test::identity(rows);
  r.p = zeb::lapack_test::identity(columns);
  if (rows >= columns) {
    for (int64_t i = 0; i < columns; ++i)
      apply_reflector(r.q, i, r.tauq[i], [&](int64_t t) { return a(t, i); });
    for (int64_t i = 0; i + 1 < columns; ++i)
      apply_reflector(r.p, i + 1, r.taup[i], [&](int64_t t) { return a(i, t); });
  } else {
    for (int64_t i = 0; i + 1 < rows; ++i)
      apply_reflector(r.q, i + 1, r.tauq[i], [&](int64_t t) { return a(t, i); });
    for (int64_t i = 0; i < rows; ++i)
      apply_reflector(r.p, i, r.taup[i], [&](int64_t t) { return a(i, t); });
  }
  return r;
}

// ||A - Q*B*P'|| / (||A|| max(m, n) eps): proves the oracle's reading of
// the reflectors.
double reduction_residual(const reduction& r) {
  dmatrix b(r.rows, r.columns);
  const int64_t small = std::min(r.rows, r.columns);
  for (int64_t i = 0; i < small; ++i) {
    b(i, i) = r.d[i];
    if (i + 1 < small) {
      if (r.rows >= r.columns)
        b(i, i + 1) = r.e[i];
      else
        b(i + 1, i) = r.e[i];
    }
  }
  const dmatrix product = multiply(multiply(r.q, false, b, false), false, r.p, true);
  return zeb::lapack_test::residual_ratio(r.original, product);
}

// The largest |computed - expected| over the leading rows x columns.
double max_difference(const float* computed, int64_t ld, const dmatrix& expected, int64_t rows,
                      int64_t columns) {
  double worst = 0.0;
  for (int64_t j = 0; j < columns; ++j)
    for (int64_t i = 0; i < rows; ++i) {
      const double difference = std::fabs(computed[i + j * ld] - expected(i, j));
      if (!(difference <= worst)) worst = difference;
    }
  return worst;
}

// The tolerance on entries of orthogonal matrices and of products with
// them, in units of (number of reflectors) * eps * (size of the operand).
constexpr double factor_tolerance = 4.0;

struct shape {
  int64_t m, n, k;
};

// ---------------------------------------------------------------------------
// sorgbr
// ---------------------------------------------------------------------------

TEST(BidiagonalFactors, SorgbrFormsQAndPTransposed) {
  ZEB_REQUIRE_REFERENCE(reference_sgebrd());
  // vect 'Q': Q of an m x k reduction, first n columns; vect 'P': P' of a
  // k x n reduction, first m rows. Tall, square and wide layouts; the large
  // ones run the blocked QR and LQ code.
  const shape q_shapes[] = {{1, 1, 1},      {1, 1, 3},    {6, 4, 4},    {6, 6, 4},
                            {5, 5, 8},      {40, 33, 33}, {40, 40, 33}, {33, 33, 40},
                            {120, 120, 80}, {80, 80, 120}};
  const shape p_shapes[] = {{1, 1, 1},      {1, 1, 3},    {4, 6, 4},    {6, 6, 4},
                            {5, 5, 8},      {33, 40, 33}, {40, 40, 33}, {33, 33, 40},
                            {120, 120, 80}, {80, 80, 120}};
  for (int want_q = 1; want_q >= 0; --want_q)
    for (const shape& s : want_q ? q_shapes : p_shapes) {
      const std::string label = std::string(want_q ? "Q" : "P") + " m=" + std::to_string(s.m) +
                                " n=" + std::to_string(s.n) + " k=" + std::to_string(s.k);
      const reduction r = want_q ? reduce(s.m, s.k, 11 + s.m) : reduce(s.k, s.n, 13 + s.n);
      ASSERT_LT(reduction_residual(r), 30.0) << label << ": oracle does not reproduce A";
      // The reflectors copied into an m x n array with a padded leading
      // dimension.
      const int64_t lda = s.m + 3;
      std::vector<float> a(lda * std::max(s.n, s.k) + lda, -5.0f);
      const int64_t source_ld = r.rows;
      for (int64_t j = 0; j < std::min(r.columns, std::max(s.n, s.k)); ++j)
        for (int64_t i = 0; i < std::min(r.rows, s.m); ++i) a[i + j * lda] = r.a[i + j * source_ld];
      const std::vector<float>& tau = want_q ? r.tauq : r.taup;
      float size = 0.0f;
      int64_t info = 0, query = -1;
      zeb_lapack_sorgbr(want_q ? "Q" : "P", &s.m, &s.n, &s.k, a.data(), &lda, tau.data(), &size,
                        &query, &info, 1);
      ASSERT_EQ(info, 0) << label;
      ASSERT_GE(size, static_cast<float>(std::max<int64_t>(1, std::min(s.m, s.n)))) << label;
      std::vector<float> work(static_cast<size_t>(size));
      const int64_t lwork = static_cast<int64_t>(work.size());
      zeb_lapack_sorgbr(want_q ? "Q" : "P", &s.m, &s.n, &s.k, a.data(), &lda, tau.data(),
                        work.data(), &lwork, &info, 1);
      ASSERT_EQ(info, 0) << label;
      // The expected m x n block: Q's first n columns, or P''s first m rows.
      dmatrix expected(s.m, s.n);
      for (int64_t j = 0; j < s.n; ++j)
        for (int64_t i = 0; i < s.m; ++i) expected(i, j) = want_q ? r.q(i, j) : r.p(j, i);
      const int64_t reflectors = std::max<int64_t>(1, std::min(r.rows, r.columns));
      const double error =
          max_difference(a.data(), lda, expected, s.m, s.n) / (reflectors * unit_roundoff);
      EXPECT_TRUE(error <= factor_tolerance) << label << ": error " << error;
    }
}

// ---------------------------------------------------------------------------
// sormbr
// ---------------------------------------------------------------------------

TEST(BidiagonalFactors, SormbrAppliesEveryFactorFromEitherSide) {
  ZEB_REQUIRE_REFERENCE(reference_sgebrd());
  // (nq, k): the order of the factor and the other dimension of the
  // reduced matrix; other: the dimension of C that the factor does not mix.
  struct case_shape {
    int64_t nq, k, other;
  };
  const case_shape shapes[] = {{1, 1, 3},   {1, 4, 3},    {6, 4, 5},    {4, 6, 5}, {6, 6, 5},
                               {70, 50, 9}, {50, 70, 40}, {64, 64, 33}, {2, 1, 40}};
  for (const char* vect : {"Q", "P"})
    for (const char* side : {"L", "R"})
      for (const char* trans : {"N", "T"})
        for (const case_shape& s : shapes) {
          const bool apply_q = vect[0] == 'Q', left = side[0] == 'L';
          const int64_t m = left ? s.nq : s.other, n = left ? s.other : s.nq, k = s.k;
          const std::string label = std::string(vect) + side + trans + " m=" + std::to_string(m) +
                                    " n=" + std::to_string(n) + " k=" + std::to_string(k);
          const reduction r = apply_q ? reduce(s.nq, s.k, 17 + s.nq) : reduce(s.k, s.nq, 19 + s.k);
          const int64_t lda = r.rows + 1;
          std::vector<float> a(lda * r.columns, -5.0f);
          for (int64_t j = 0; j < r.columns; ++j)
            for (int64_t i = 0; i < r.rows; ++i) a[i + j * lda] = r.a[i + j * r.rows];
          const std::vector<float>& tau = apply_q ? r.tauq : r.taup;
          const dmatrix& factor = apply_q ? r.q : r.p;

          const int64_t ldc = m + 2;
          const dmatrix c0 = random_matrix(m, n, 23 + m + n, ldc);
          std::vector<float> c = zeb::lapack_test::to_float(c0);
          for (int64_t j = 0; j < n; ++j)
            for (int64_t i = m; i < ldc; ++i) c[i + j * ldc] = -7.0f;
          const std::vector<float> c_before = c;

          float size = 0.0f;
          int64_t info = 0, query = -1;
          zeb_lapack_sormbr(vect, side, trans, &m, &n, &k, a.data(), &lda, tau.data(), c.data(),
                            &ldc, &size, &query, &info, 1, 1, 1);
          ASSERT_EQ(info, 0) << label;
          ASSERT_GE(size, static_cast<float>(std::max<int64_t>(1, left ? n : m))) << label;
          std::vector<float> work(static_cast<size_t>(size));
          const int64_t lwork = static_cast<int64_t>(work.size());
          zeb_lapack_sormbr(vect, side, trans, &m, &n, &k, a.data(), &lda, tau.data(), c.data(),
                            &ldc, work.data(), &lwork, &info, 1, 1, 1);
          ASSERT_EQ(info, 0) << label;

          dmatrix c_double(m, n);
          for (int64_t j = 0; j < n; ++j)
            for (int64_t i = 0; i < m; ++i) c_double(i, j) = c0(i, j);
          const bool transpose = trans[0] == 'T';
          const dmatrix expected = left ? multiply(factor, transpose, c_double, false)
                                        : multiply(c_double, false, factor, transpose);
          const int64_t reflectors = std::max<int64_t>(1, std::min(s.nq, s.k));
          const double error = max_difference(c.data(), ldc, expected, m, n) /
                               (reflectors * unit_roundoff * std::sqrt(static_cast<double>(s.nq)));
          EXPECT_TRUE(error <= factor_tolerance) << label << ": error " << error;
          // Padding rows untouched; and when the reflectors start one entry
          // further on, the first row (column) of C too, bit for bit.
          const bool shifted = apply_q ? s.nq < s.k : s.nq <= s.k;
          for (int64_t j = 0; j < n; ++j)
            for (int64_t i = 0; i < ldc; ++i) {
              const bool kept = i >= m || (shifted && (left ? i == 0 : j == 0));
              if (kept) {
                ASSERT_EQ(c[i + j * ldc], c_before[i + j * ldc])
                    << label << ": C(" << i << ", " << j << ") changed";
              }
            }
        }
}

// ---------------------------------------------------------------------------
// Queries and argument reports
// ---------------------------------------------------------------------------

using BidiagonalFactorReports = zeb::gemm_test::recording_xerbla;

TEST_F(BidiagonalFactorReports, QueriesAnswerAtLeastTheMinimumAndTouchNothing) {
  using zeb::gemm_test::recorded_reports;
  for (const shape& s : {shape{7, 7, 5}, shape{50, 50, 90}, shape{200, 150, 150}}) {
    for (const char* vect : {"Q", "P"}) {
      const bool want_q = vect[0] == 'Q';
      const int64_t m = want_q ? s.m : s.n, n = want_q ? s.n : s.m;  // 'P' needs m <= n
      const int64_t lda = m;
      std::vector<float> a(lda * std::max(n, s.k), 0.25f), tau(std::max(m, n) + s.k, 0.5f);
      const std::vector<float> a_before = a;
      float work[2] = {-1.0f, -3.0f};
      int64_t info = 7, query = -1;
      zeb_lapack_sorgbr(vect, &m, &n, &s.k, a.data(), &lda, tau.data(), work, &query, &info, 1);
      EXPECT_EQ(info, 0);
      EXPECT_GE(work[0], static_cast<float>(std::max<int64_t>(1, std::min(m, n))));
      EXPECT_EQ(work[1], -3.0f) << "only work(1) is answered";
      EXPECT_TRUE(a == a_before) << vect << ": the query touched A";
    }
    for (const char* side : {"L", "R"}) {
      const int64_t m = s.m, n = s.n, k = s.k, nq = side[0] == 'L' ? m : n;
      const int64_t lda = std::max(nq, k);
      std::vector<float> a(lda * std::max(nq, k), 0.25f), tau(nq + k, 0.5f);
      std::vector<float> c(m * n, 1.5f);
      const std::vector<float> a_before = a, c_before = c;
      for (const char* vect : {"Q", "P"}) {
        float work[2] = {-1.0f, -3.0f};
        int64_t info = 7, query = -1;
        zeb_lapack_sormbr(vect, side, "T", &m, &n, &k, a.data(), &lda, tau.data(), c.data(), &m,
                          work, &query, &info, 1, 1, 1);
        EXPECT_EQ(info, 0);
        EXPECT_GE(work[0], static_cast<float>(std::max<int64_t>(1, side[0] == 'L' ? n : m)));
        EXPECT_EQ(work[1], -3.0f);
        EXPECT_TRUE(a == a_before && c == c_before) << vect << side << ": the query touched A or C";
      }
    }
  }
  EXPECT_EQ(recorded_reports().calls, 0);
}

TEST_F(BidiagonalFactorReports, BadArgumentsAreReportedWithTheirPositions) {
  using zeb::gemm_test::recorded_reports;
  std::vector<float> a(400, 1.0f), tau(40, 0.0f), c(400, 2.0f), work(400, 0.0f);
  struct sorgbr_case {
    const char* vect;
    int64_t m, n, k, lda, lwork, position;
  };
  const sorgbr_case sorgbr_cases[] = {
      {"X", 3, 3, 3, 3, 10, 1},  {"Q", -1, 0, 0, 1, 10, 2}, {"Q", 3, 4, 3, 3, 10, 3},
      {"Q", 4, 2, 3, 4, 10, 3},  {"P", 4, 3, 3, 4, 10, 3},  {"P", 2, 4, 3, 2, 10, 3},
      {"Q", 3, -1, 3, 3, 10, 3}, {"Q", 3, 3, -1, 3, 10, 4}, {"Q", 4, 4, 4, 3, 10, 6},
      {"P", 4, 4, 4, 4, 3, 9},
  };
  for (const sorgbr_case& t : sorgbr_cases) {
    recorded_reports() = {};
    int64_t info = 0;
    const std::vector<float> a_before = a;
    zeb_lapack_sorgbr(t.vect, &t.m, &t.n, &t.k, a.data(), &t.lda, tau.data(), work.data(), &t.lwork,
                      &info, 1);
    EXPECT_EQ(info, -t.position) << "sorgbr " << t.vect << " m=" << t.m << " n=" << t.n;
    EXPECT_EQ(recorded_reports().calls, 1);
    EXPECT_EQ(recorded_reports().name, "SORGBR");
    EXPECT_EQ(recorded_reports().info, t.position);
    EXPECT_TRUE(a == a_before);
  }

  struct sormbr_case {
    const char *vect, *side, *trans;
    int64_t m, n, k, lda, ldc, lwork, position;
  };
  const sormbr_case sormbr_cases[] = {
      {"X", "L", "N", 4, 3, 2, 4, 4, 10, 1},  {"Q", "X", "N", 4, 3, 2, 4, 4, 10, 2},
      {"Q", "L", "C", 4, 3, 2, 4, 4, 10, 3},  {"Q", "L", "N", -1, 3, 2, 4, 4, 10, 4},
      {"Q", "L", "N", 4, -1, 2, 4, 4, 10, 5}, {"P", "R", "T", 4, 3, -1, 4, 4, 10, 6},
      {"Q", "R", "N", 4, 3, 2, 2, 4, 10, 8},  {"P", "L", "N", 4, 3, 3, 2, 4, 10, 8},
      {"Q", "L", "N", 4, 3, 2, 4, 3, 10, 11}, {"Q", "L", "N", 4, 3, 2, 4, 4, 2, 13},
      {"P", "R", "T", 4, 5, 2, 2, 4, 3, 13},
  };
  for (const sormbr_case& t : sormbr_cases) {
    recorded_reports() = {};
    int64_t info = 0;
    const std::vector<float> c_before = c;
    zeb_lapack_sormbr(t.vect, t.side, t.trans, &t.m, &t.n, &t.k, a.data(), &t.lda, tau.data(),
                      c.data(), &t.ldc, work.data(), &t.lwork, &info, 1, 1, 1);
    EXPECT_EQ(info, -t.position) << "sormbr " << t.vect << t.side << t.trans;
    EXPECT_EQ(recorded_reports().calls, 1);
    EXPECT_EQ(recorded_reports().name, "SORMBR");
    EXPECT_EQ(recorded_reports().info, t.position);
    EXPECT_TRUE(c == c_before);
  }
}

}  // namespace
