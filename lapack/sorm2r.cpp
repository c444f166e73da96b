// C := op(Q)*C or C*op(Q) for the Q = H(1)*...*H(k) of a QR factorisation,
// one reflector at a time. The reflectors are applied with their unit
// element implied, so A is only read. work holds n floats (side 'L') or m
// (side 'R').
#include "lapack/lapack.h"
#include "lapack/qr.h"

extern "C" void zeb_lapack_sorm2r(const char* side, const char* trans, const int64_t* m,
                                  const int64_t* n, const int64_t* k, const float* a,
                                  const int64_t* lda, const float* tau, float* c,
                                  const int64_t* ldc, float* work, int64_t* info, int64_t,
                                  int64_t) noexcept {
  *info = zeb::lapack::check_apply_q(side, trans, *m, *n, *k, *lda, *ldc, false);
  if (*info != 0) {
    zeb::lapack::report("SORM2R", *info);
    return;
  }
  const int64_t rows = *m, cols = *n, count = *k, ld = *lda, ldcc = *ldc;
  if (rows == 0 || cols == 0 || count == 0) return;
  const bool left = zeb_serv_lsame(side, "L") != 0;
  const bool transposed = zeb_serv_lsame(trans, "T") != 0;
  // Q'*C and C*Q take H(1) first; Q*C and C*Q' take H(k) first.
  const bool ascending = left == transposed;
  const int64_t unit = 1;
  for (int64_t step = 0; step < count; ++step) {
    const int64_t i = ascending ? step : count - 1 - step;
    const int64_t sub_rows = left ? rows - i : rows, sub_cols = left ? cols : cols - i;
    float* target = left ? c + i : c + i * ldcc;
    zeb_lapack_slarf1(left ? "L" : "R", &sub_rows, &sub_cols, &unit, a + i + i * ld, &unit,
                      tau + i, target, ldc, work, 1);
  }
}
