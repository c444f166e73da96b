// sormbr: applies an orthogonal factor of a bidiagonal reduction
// A = Q*B*P' (from sgebrd's reflectors in A) to C: C := op(Q)*C, C*op(Q)
// (vect 'Q') or op(P)*C, C*op(P) (vect 'P'), op = identity or transpose.
//
// With nq the order of the factor (m from the left, n from the right), Q is
// made of min(nq, k) reflectors stored in the columns of an nq x k array, P
// of min(nq, k) reflectors stored in the rows of a k x nq array. When the
// reduced matrix was wide (for Q, nq < k) or tall (for P, nq <= k), the
// reflectors start one row (column) further on and leave the first row or
// column of C alone: the QR or LQ code is applied to the rest of C. P is
// applied through the LQ code, whose factor is P', hence the reversed sense
// of trans there.
#include <algorithm>

#include "lapack/lapack.h"
#include "service/numeric.h"
#include "service/zeb_service.h"

extern "C" void zeb_lapack_sormbr(const char* vect, const char* side, const char* trans,
                                  const int64_t* m_, const int64_t* n_, const int64_t* k_,
                                  const float* a, const int64_t* lda_, const float* tau, float* c,
                                  const int64_t* ldc_, float* work, const int64_t* lwork,
                                  int64_t* info, int64_t /*vect_length*/, int64_t /*side_length*/,
                                  int64_t /*trans_length*/) noexcept {
  const int64_t m = *m_, n = *n_, k = *k_, lda = *lda_, ldc = *ldc_;
  const bool apply_q = zeb_serv_lsame(vect, "Q") != 0;
  const bool left = zeb_serv_lsame(side, "L") != 0;
  const bool no_transpose = zeb_serv_lsame(trans, "N") != 0;
  const int64_t nq = left ? m : n;
  const int64_t nw = std::max<int64_t>(1, left ? n : m);
  const bool query = *lwork == -1;

  *info = 0;
  if (!apply_q && !zeb_serv_lsame(vect, "P"))
    *info = -1;
  else if (!left && !zeb_serv_lsame(side, "R"))
    *info = -2;
  else if (!no_transpose && !zeb_serv_lsame(trans, "T"))
    *info = -3;
  else if (m < 0)
    *info = -4;
  else if (n < 0)
    *info = -5;
  else if (k < 0)
    *info = -6;
  else if ((apply_q && lda < std::max<int64_t>(1, nq)) ||
           (!apply_q && lda < std::max<int64_t>(1, std::min(nq, k))))
    *info = -8;
  else if (ldc < std::max<int64_t>(1, m))
    *info = -11;
  else if (*lwork < nw && !query)
    *info = -13;

  int64_t optimal = 1;
  if (*info == 0) {
    // The block size of the QR (LQ) code on the shape it may work on.
    const char options[2] = {side[0], trans[0]};
    const int64_t ispec = 1, unused = -1;
    const int64_t rows = left ? m - 1 : m, columns = left ? n : n - 1;
    const int64_t reflectors = left ? m - 1 : n - 1;
    const int64_t block = zeb_lapack_ilaenv(&ispec, apply_q ? "SORMQR" : "SORMLQ", options, &rows,
                                            &columns, &reflectors, &unused, 6, 2);
    optimal = nw * std::max<int64_t>(1, block);
  }
  if (*info != 0) {
    const int64_t position = -*info;
    zeb_serv_xerbla("SORMBR", &position, 6);
    return;
  }
  work[0] = zeb_serv_int2f_ceil(&optimal);
  if (query) return;

  work[0] = 1.0f;
  if (m == 0 || n == 0) return;

  // The part of C that the shifted reflectors act on: all but the first row
  // (from the left) or column (from the right).
  const int64_t rows = left ? m - 1 : m, columns = left ? n : n - 1;
  float* trailing = left ? c + 1 : c + ldc;
  int64_t inner_info = 0;
  if (apply_q) {
    if (nq >= k) {
      zeb_lapack_sormqr(side, trans, m_, n_, k_, a, lda_, tau, c, ldc_, work, lwork, &inner_info, 1,
                        1);
    } else if (nq > 1) {
      const int64_t count = nq - 1;
      zeb_lapack_sormqr(side, trans, &rows, &columns, &count, a + 1, lda_, tau, trailing, ldc_,
                        work, lwork, &inner_info, 1, 1);
    }
  } else {
    const char* reversed = no_transpose ? "T" : "N";
    if (nq > k) {
      zeb_lapack_sormlq(side, reversed, m_, n_, k_, a, lda_, tau, c, ldc_, work, lwork, &inner_info,
                        1, 1);
    } else if (nq > 1) {
      const int64_t count = nq - 1;
      zeb_lapack_sormlq(side, reversed, &rows, &columns, &count, a + lda, lda_, tau, trailing, ldc_,
                        work, lwork, &inner_info, 1, 1);
    }
  }
  work[0] = zeb_serv_int2f_ceil(&optimal);
}
