// What the QR and LQ tests share: guarded work arrays, factoring a matrix
// with the routine's own workspace query, the explicit Q, and the residual
// and orthogonality ratios of a factorisation.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "lapack/lapack.h"
#include "tests/lapack_test_support.h"

namespace zeb::qr_test {

using namespace zeb::lapack_test;

inline const float nan_value = std::numeric_limits<float>::quiet_NaN();
// Written after work(lwork); must come back untouched.
inline constexpr float guard_value = -31415.0f;
inline constexpr int64_t guard_count = 64;

// A work array of lwork floats followed by guards.
struct guarded_work {
  std::vector<float> data;
  int64_t lwork;
  explicit guarded_work(int64_t length)
      : data(static_cast<size_t>(std::max<int64_t>(length, 1) + guard_count), nan_value),
        lwork(length) {
    for (int64_t i = 0; i < guard_count; ++i) data[static_cast<size_t>(std::max<int64_t>(length, 1) + i)] = guard_value;
  }
  float* get() { return data.data(); }
  bool guards_intact() const {
    for (int64_t i = 0; i < guard_count; ++i)
      if (data[static_cast<size_t>(std::max<int64_t>(lwork, 1) + i)] != guard_value) return false;
    return true;
  }
};

using factor_routine = decltype(&zeb_lapack_sgeqrf);

// The optimal workspace a routine of the sgeqrf form answers.
inline int64_t queried(factor_routine routine, int64_t m, int64_t n, int64_t lda) {
  float answer = -1.0f;
  const int64_t query = -1;
  int64_t info = 7;
  std::vector<float> a(1), tau(1);
  routine(&m, &n, a.data(), &lda, tau.data(), &answer, &query, &info);
  EXPECT_EQ(info, 0);
  return static_cast<int64_t>(answer);
}

// A factored matrix: A as left by the routine (ld lda) and tau.
struct factored {
  int64_t m, n, lda;
  std::vector<float> a, tau;
  int64_t info = 0;
};

inline factored factor(factor_routine routine, const dmatrix& a0, int64_t lwork = -2) {
  factored f{a0.m, a0.n, a0.ld, to_float(a0),
             std::vector<float>(static_cast<size_t>(std::max<int64_t>(std::min(a0.m, a0.n), 1)), nan_value)};
  if (lwork == -2) lwork = queried(routine, f.m, f.n, f.lda);
  guarded_work work(lwork);
  routine(&f.m, &f.n, f.a.data(), &f.lda, f.tau.data(), work.get(), &lwork, &f.info);
  EXPECT_TRUE(work.guards_intact()) << f.m << "x" << f.n << " lwork=" << lwork;
  return f;
}

// The first `cols` columns of Q (QR) or `rows` rows of Q (LQ) from the
// factored matrix, formed by sorgqr or sorglq with its queried workspace.
inline dmatrix explicit_q(const factored& f, bool lq, int64_t order_cols) {
  const int64_t k = std::min(f.m, f.n);
  const int64_t rows = lq ? order_cols : f.m, cols = lq ? f.n : order_cols;
  const int64_t ld = std::max<int64_t>(rows, 1) + 2;
  std::vector<float> q(static_cast<size_t>(ld * std::max<int64_t>(cols, 1)), 0.0f);
  for (int64_t j = 0; j < cols; ++j)
    for (int64_t i = 0; i < rows; ++i)
      if (i < f.m && j < f.n) q[static_cast<size_t>(i + j * ld)] = f.a[static_cast<size_t>(i + j * f.lda)];
  auto routine = lq ? zeb_lapack_sorglq : zeb_lapack_sorgqr;
  float answer = 0.0f;
  int64_t query = -1, info = 0;
  routine(&rows, &cols, &k, q.data(), &ld, f.tau.data(), &answer, &query, &info);
  int64_t lwork = std::max<int64_t>(static_cast<int64_t>(answer), 1);
  guarded_work work(lwork);
  routine(&rows, &cols, &k, q.data(), &ld, f.tau.data(), work.get(), &lwork, &info);
  EXPECT_EQ(info, 0);
  EXPECT_TRUE(work.guards_intact());
  return from_float(q.data(), rows, cols, ld);
}

struct ratios {
  double residual, orthogonality;
};

// ||A - Q*R|| and ||I - Q'Q|| of a QR factorisation, or ||A - L*Q|| and
// ||I - QQ'|| of an LQ factorisation (lq).
inline ratios factor_ratios(const dmatrix& a0, const factored& f, bool lq) {
  const int64_t k = std::min(f.m, f.n);
  dmatrix q = explicit_q(f, lq, k);
  // R (k x n, upper) or L (m x k, lower) from the factored matrix.
  dmatrix triangle(lq ? f.m : k, lq ? k : f.n);
  for (int64_t j = 0; j < triangle.n; ++j)
    for (int64_t i = 0; i < triangle.m; ++i)
      if (lq ? i >= j : i <= j) triangle(i, j) = f.a[static_cast<size_t>(i + j * f.lda)];
  dmatrix a(a0.m, a0.n);
  for (int64_t j = 0; j < a0.n; ++j)
    for (int64_t i = 0; i < a0.m; ++i) a(i, j) = a0(i, j);
  const dmatrix product = lq ? multiply(triangle, false, q, false) : multiply(q, false, triangle, false);
  return {residual_ratio(a, product), orthogonality_ratio(q, !lq)};
}

struct shape {
  int64_t m, n, pad;
};

// Empty; around the small kernel's 20; around ilaenv's QR and LQ block
// sizes (16 and 32), the SLAQRF split (351 rows) and the crossovers; tall,
// wide and square; padded leading dimensions.
}  // namespace zeb::qr_test
