// The matrix-vector kernels of the def family: baseline SSE2, every product
// and sum rounded on its own. The code is the shared 128-bit body; the
// vector loops start once the vector they write (y, or the first column of a
// dot-product group) is 16-byte aligned.

#include "blas/level2.h"

#include <emmintrin.h>
#include <stdint.h>
#include <string.h>

#include "blas/vector_kernels.h"

namespace {

#include "blas/def/level2_kernels.inc"

struct def_policy {
  static constexpr bool peel = true;
  static constexpr bool versions = false;
  static constexpr auto scale = zeb_blas_def_xsscal;
};

}  // namespace

extern "C" {

void zeb_blas_def_xsgemv(const char* trans, const int64_t* m, const int64_t* n, const float* alpha,
                         const float* a, const int64_t* lda, const float* x, const int64_t* incx,
                         const float* beta, float* y, const int64_t* incy, int64_t) noexcept {
  gemv_kernel<def_policy>(trans, m, n, alpha, a, lda, x, incx, beta, y, incy);
}

void zeb_blas_def_xsger(const int64_t* m, const int64_t* n, const float* alpha, const float* x,
                        const int64_t* incx, const float* y, const int64_t* incy, float* a,
                        const int64_t* lda) noexcept {
  ger_kernel<zeb_blas_def_xsaxpy>(m, n, alpha, x, incx, y, incy, a, lda);
}

void zeb_blas_def_strmv_in(const char* uplo, const char* trans, const char* diag, const int64_t* n,
                           const float* a, const int64_t* lda, float* x,
                           const int64_t* incx) noexcept {
  strmv_in_kernel<def_policy>(uplo, trans, diag, n, a, lda, x, incx);
}

void zeb_blas_def_xstrmv(const char* uplo, const char* trans, const char* diag, const int64_t* n,
                         const float* a, const int64_t* lda, float* x, const int64_t* incx,
                         int64_t, int64_t, int64_t) noexcept {
  trmv_kernel<zeb_blas_def_strmv_in, zeb_blas_def_xsgemv>(uplo, trans, diag, n, a, lda, x, incx);
}

}  // extern "C"
