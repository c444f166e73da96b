// What the tests of the bidiagonal reductions and the small SVD share: the
// singular values of a matrix in double precision from the reference
// LAPACK, a bidiagonal matrix built from d and e, and the comparison of two
// sets of singular values relative to the largest.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/lapack_test_support.h"

namespace zeb::lapack_test {

using dgesvd_routine = void (*)(const char*, const char*, const int64_t*, const int64_t*, double*,
                                const int64_t*, double*, double*, const int64_t*, double*,
                                const int64_t*, double*, const int64_t*, int64_t*, int64_t,
                                int64_t);

inline dgesvd_routine reference_dgesvd() {
  return reference_routine<dgesvd_routine>("dgesvd_");
}

// The singular values of A in decreasing order (double precision, the
// reference's dgesvd); empty when the reference is missing or fails.
inline std::vector<double> reference_singular_values(const dmatrix& a) {
  dgesvd_routine dgesvd = reference_dgesvd();
  if (dgesvd == nullptr) return {};
  dmatrix copy = a;
  const int64_t k = std::min(a.m, a.n);
  std::vector<double> s(static_cast<size_t>(std::max<int64_t>(k, 1)));
  int64_t one = 1, query = -1, info = 0;
  double size = 0.0, unused = 0.0;
  dgesvd("N", "N", &copy.m, &copy.n, copy.v.data(), &copy.ld, s.data(), &unused, &one, &unused,
         &one, &size, &query, &info, 1, 1);
  int64_t lwork = std::max<int64_t>(static_cast<int64_t>(size), 1);
  std::vector<double> work(static_cast<size_t>(lwork));
  dgesvd("N", "N", &copy.m, &copy.n, copy.v.data(), &copy.ld, s.data(), &unused, &one, &unused,
         &one, work.data(), &lwork, &info, 1, 1);
  if (info != 0) return {};
  s.resize(static_cast<size_t>(k));
  return s;
}

// The k x k bidiagonal matrix with diagonal d and off-diagonal e, above the
// diagonal (upper) or below it.
inline dmatrix bidiagonal(const float* d, const float* e, int64_t k, bool upper) {
  dmatrix b(k, k);
  for (int64_t i = 0; i < k; ++i) {
    b(i, i) = d[i];
    if (i + 1 < k) {
      if (upper)
        b(i, i + 1) = e[i];
      else
        b(i + 1, i) = e[i];
    }
  }
  return b;
}

// max |got(i) - expected(i)| / expected(1), in units of eps (0 when both are
// zero, infinite when the counts differ, NaN-safe through the caller's
// !(ratio <= bound)).
inline double singular_value_error(const std::vector<double>& got,
                                   const std::vector<double>& expected) {
  if (got.size() != expected.size()) return INFINITY;
  if (got.empty()) return 0.0;
  double worst = 0.0;
  for (size_t i = 0; i < got.size(); ++i) {
    const double error = std::fabs(got[i] - expected[i]);
    if (!(error <= worst)) worst = error;
  }
  const double largest = expected[0];
  if (largest == 0.0) return worst == 0.0 ? 0.0 : INFINITY;
  return worst / (largest * unit_roundoff);
}

}  // namespace zeb::lapack_test
