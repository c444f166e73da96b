// Application of one elementary reflector whose unit element v(k) = 1 is
// implied: v(k) is neither read nor written, so the vector can stay where
// a factorisation left it, next to the diagonal of R that occupies its k-th
// place. C := H*C (side 'L', v of length m) or C := C*H (side 'R', v of
// length n). The increment of v is positive.
#include "blas/level2.h"
#include "blas/vector_kernels.h"
#include "lapack/lapack.h"
#include "service/zeb_service.h"

extern "C" void zeb_lapack_slarf1(const char* side, const int64_t* m, const int64_t* n,
                                  const int64_t* k, const float* v, const int64_t* incv,
                                  const float* tau, float* c, const int64_t* ldc, float* work,
                                  int64_t) noexcept {
  const int64_t rows = *m, cols = *n, unit_at = *k, step = *incv, ld = *ldc;
  if (rows == 0 || cols == 0 || *tau == 0.0f) return;
  const float one = 1.0f, minus_tau = -*tau;
  const int64_t unit = 1;
  const int64_t before = unit_at - 1;  // elements of v ahead of the unit one
  const float* v_after = v + unit_at * step;
  if (zeb_serv_lsame(side, "L") != 0) {
    // w := C(k, :)' + C(1:k-1, :)' * v(1:k-1) + C(k+1:m, :)' * v(k+1:m).
    const int64_t after = rows - unit_at;
    float* row_k = c + before;
    zeb_blas_scopy(&cols, row_k, ldc, work, &unit);
    if (before > 0) zeb_blas_sgemv("T", &before, &cols, &one, c, ldc, v, incv, &one, work, &unit);
    if (after > 0)
      zeb_blas_sgemv("T", &after, &cols, &one, c + unit_at, ldc, v_after, incv, &one, work, &unit);
    // C := C - tau * v * w', the unit row on its own.
    zeb_blas_saxpy(&cols, &minus_tau, work, &unit, row_k, ldc);
    if (before > 0) zeb_blas_sger(&before, &cols, &minus_tau, v, incv, work, &unit, c, ldc);
    if (after > 0)
      zeb_blas_sger(&after, &cols, &minus_tau, v_after, incv, work, &unit, c + unit_at, ldc);
  } else {
    // w := C(:, k) + C(:, 1:k-1) * v(1:k-1) + C(:, k+1:n) * v(k+1:n).
    const int64_t after = cols - unit_at;
    float* column_k = c + before * ld;
    float* columns_after = c + unit_at * ld;
    zeb_blas_scopy(&rows, column_k, &unit, work, &unit);
    if (before > 0) zeb_blas_sgemv("N", &rows, &before, &one, c, ldc, v, incv, &one, work, &unit);
    if (after > 0)
      zeb_blas_sgemv("N", &rows, &after, &one, columns_after, ldc, v_after, incv, &one, work,
                     &unit);
    // C := C - tau * w * v', the unit column on its own.
    zeb_blas_saxpy(&rows, &minus_tau, work, &unit, column_k, &unit);
    if (before > 0) zeb_blas_sger(&rows, &before, &minus_tau, work, &unit, v, incv, c, ldc);
    if (after > 0)
      zeb_blas_sger(&rows, &after, &minus_tau, work, &unit, v_after, incv, columns_after, ldc);
  }
}
