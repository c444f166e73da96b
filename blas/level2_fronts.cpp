// The fronts of the matrix-vector operations. They check nothing (their
// callers pass valid arguments) and add the hidden lengths of the option
// letters for the dispatchers; the kernels make every early return.
#include "blas/level2.h"

extern "C" {

void zeb_blas_sgemv(const char* trans, const int64_t* m, const int64_t* n, const float* alpha,
                    const float* a, const int64_t* lda, const float* x, const int64_t* incx,
                    const float* beta, float* y, const int64_t* incy) noexcept {
  zeb_blas_xsgemv(trans, m, n, alpha, a, lda, x, incx, beta, y, incy, 1);
}

void zeb_blas_sger(const int64_t* m, const int64_t* n, const float* alpha, const float* x,
                   const int64_t* incx, const float* y, const int64_t* incy, float* a,
                   const int64_t* lda) noexcept {
  zeb_blas_xsger(m, n, alpha, x, incx, y, incy, a, lda);
}

void zeb_blas_strmv(const char* uplo, const char* trans, const char* diag, const int64_t* n,
                    const float* a, const int64_t* lda, float* x, const int64_t* incx) noexcept {
  zeb_blas_xstrmv(uplo, trans, diag, n, a, lda, x, incx, 1, 1, 1);
}

}  // extern "C"
