// sorgbr: the orthogonal factors of a bidiagonal reduction A = Q*B*P' made
// explicit from the reflectors that sgebrd leaves in A.
//
// vect 'Q': A holds, in its columns, the reflectors H(i) of the reduction of
// an m x k matrix; the first n columns of Q = H(1)*...*H(min(m,k)) are formed
// (m >= n >= min(m, k)). vect 'P': A holds, in its rows, the reflectors G(i)
// of the reduction of a k x n matrix; the first m rows of P' are formed
// (n >= m >= min(n, k)). When the reduced matrix was wide (for Q) or tall
// (for P'), the reflectors start one row (column) further down (right), so
// the factor is the identity in its first row and column, and the rest is
// the factor of the trailing block, made by the QR (LQ) code after the
// vectors have been moved into place.
#include <algorithm>
#include <cmath>

#include "lapack/lapack.h"
#include "service/numeric.h"
#include "service/zeb_service.h"

extern "C" void zeb_lapack_sorgbr(const char* vect, const int64_t* m_, const int64_t* n_,
                                  const int64_t* k_, float* a, const int64_t* lda_,
                                  const float* tau, float* work, const int64_t* lwork,
                                  int64_t* info, int64_t /*vect_length*/) noexcept {
  const int64_t m = *m_, n = *n_, k = *k_, lda = *lda_;
  const bool want_q = zeb_serv_lsame(vect, "Q") != 0;
  const int64_t mn = std::min(m, n);
  const bool query = *lwork == -1;
  auto at = [&](int64_t i, int64_t j) -> float& { return a[(i - 1) + (j - 1) * lda]; };

  *info = 0;
  if (!want_q && !zeb_serv_lsame(vect, "P"))
    *info = -1;
  else if (m < 0)
    *info = -2;
  else if (n < 0 || (want_q && (n > m || n < std::min(m, k))) ||
           (!want_q && (m > n || m < std::min(n, k))))
    *info = -3;
  else if (k < 0)
    *info = -4;
  else if (lda < std::max<int64_t>(1, m))
    *info = -6;
  else if (*lwork < std::max<int64_t>(1, mn) && !query)
    *info = -9;

  // The workspace the QR or LQ code asks for on the factor it will form.
  int64_t optimal = 1;
  if (*info == 0) {
    const int64_t minus_one = -1;
    int64_t inner_info = 0;
    float answer = 1.0f;
    if (want_q) {
      if (m >= k) {
        zeb_lapack_sorgqr(&m, &n, &k, a, lda_, tau, &answer, &minus_one, &inner_info);
      } else if (m > 1) {
        const int64_t order = m - 1;
        zeb_lapack_sorgqr(&order, &order, &order, a, lda_, tau, &answer, &minus_one, &inner_info);
      }
    } else {
      if (k < n) {
        zeb_lapack_sorglq(&m, &n, &k, a, lda_, tau, &answer, &minus_one, &inner_info);
      } else if (n > 1) {
        const int64_t order = n - 1;
        zeb_lapack_sorglq(&order, &order, &order, a, lda_, tau, &answer, &minus_one, &inner_info);
      }
    }
    optimal = std::max<int64_t>({static_cast<int64_t>(std::ceil(answer)), mn, 1});
  }
  if (*info != 0) {
    const int64_t position = -*info;
    zeb_serv_xerbla("SORGBR", &position, 6);
    return;
  }
  if (query) {
    work[0] = zeb_serv_int2f_ceil(&optimal);
    return;
  }
  if (m == 0 || n == 0) {
    work[0] = 1.0f;
    return;
  }

  int64_t inner_info = 0;
  if (want_q) {
    if (m >= k) {
      zeb_lapack_sorgqr(&m, &n, &k, a, lda_, tau, work, lwork, &inner_info);
    } else {
      // Shift the vectors one column to the right and make the first row
      // and column those of the identity; the reflectors then act on rows
      // and columns 2..m only.
      for (int64_t j = m; j >= 2; --j) {
        at(1, j) = 0.0f;
        for (int64_t i = j + 1; i <= m; ++i) at(i, j) = at(i, j - 1);
      }
      at(1, 1) = 1.0f;
      for (int64_t i = 2; i <= m; ++i) at(i, 1) = 0.0f;
      if (m > 1) {
        const int64_t order = m - 1;
        zeb_lapack_sorgqr(&order, &order, &order, &at(2, 2), lda_, tau, work, lwork, &inner_info);
      }
    }
  } else {
    if (k < n) {
      zeb_lapack_sorglq(&m, &n, &k, a, lda_, tau, work, lwork, &inner_info);
    } else {
      // Shift the vectors one row down and make the first row and column
      // those of the identity.
      at(1, 1) = 1.0f;
      for (int64_t i = 2; i <= n; ++i) at(i, 1) = 0.0f;
      for (int64_t j = 2; j <= n; ++j) {
        for (int64_t i = j - 1; i >= 2; --i) at(i, j) = at(i - 1, j);
        at(1, j) = 0.0f;
      }
      if (n > 1) {
        const int64_t order = n - 1;
        zeb_lapack_sorglq(&order, &order, &order, &at(2, 2), lda_, tau, work, lwork, &inner_info);
      }
    }
  }
  work[0] = zeb_serv_int2f_ceil(&optimal);
}
