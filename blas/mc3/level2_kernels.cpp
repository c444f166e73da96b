// The matrix-vector kernels of the mc3 family, compiled for SSE4.2: the def
// family's arithmetic from the shared 128-bit body, with separate loop
// versions that use aligned loads when the matrix (and x) are aligned as
// well as the vector the loop writes. Under a reproducibility branch SGEMV
// hands each call to zeb_blas_mc3_xsgemv_cnr, the same body without any
// branch on the alignment of the data; STRMV then takes that body for its
// diagonal blocks as well, so that its results do not move with the data
// either.

#include "blas/level2.h"

#include <emmintrin.h>
#include <stdint.h>
#include <string.h>

#include "blas/vector_kernels.h"
#include "service/zeb_service.h"

namespace {

#include "blas/def/level2_kernels.inc"

struct mc3_policy {
  static constexpr bool peel = true;
  static constexpr bool versions = true;
  static constexpr auto scale = zeb_blas_mc3_xsscal;
};

struct mc3_reproducible_policy {
  static constexpr bool peel = false;
  static constexpr bool versions = false;
  static constexpr auto scale = zeb_blas_mc3_xsscal;
};

void reproducible_strmv_in(const char* uplo, const char* trans, const char* diag,
                           const int64_t* n, const float* a, const int64_t* lda, float* x,
                           const int64_t* incx) noexcept {
  strmv_in_kernel<mc3_reproducible_policy>(uplo, trans, diag, n, a, lda, x, incx);
}

}  // namespace

extern "C" {

void zeb_blas_mc3_xsgemv(const char* trans, const int64_t* m, const int64_t* n, const float* alpha,
                         const float* a, const int64_t* lda, const float* x, const int64_t* incx,
                         const float* beta, float* y, const int64_t* incy,
                         int64_t trans_length) noexcept {
  if (*m <= 0 || *n <= 0 || (*alpha == 0.0f && *beta == 1.0f)) return;
  if (zeb_serv_cbwr_get(1) != zeb_cbwr_branch_off) {
    zeb_blas_mc3_xsgemv_cnr(trans, m, n, alpha, a, lda, x, incx, beta, y, incy, trans_length);
    return;
  }
  gemv_kernel<mc3_policy>(trans, m, n, alpha, a, lda, x, incx, beta, y, incy);
}

void zeb_blas_mc3_xsgemv_cnr(const char* trans, const int64_t* m, const int64_t* n,
                             const float* alpha, const float* a, const int64_t* lda,
                             const float* x, const int64_t* incx, const float* beta, float* y,
                             const int64_t* incy, int64_t) noexcept {
  gemv_kernel<mc3_reproducible_policy>(trans, m, n, alpha, a, lda, x, incx, beta, y, incy);
}

void zeb_blas_mc3_xsger(const int64_t* m, const int64_t* n, const float* alpha, const float* x,
                        const int64_t* incx, const float* y, const int64_t* incy, float* a,
                        const int64_t* lda) noexcept {
  ger_kernel<zeb_blas_mc3_xsaxpy>(m, n, alpha, x, incx, y, incy, a, lda);
}

void zeb_blas_mc3_strmv_in(const char* uplo, const char* trans, const char* diag, const int64_t* n,
                           const float* a, const int64_t* lda, float* x,
                           const int64_t* incx) noexcept {
  strmv_in_kernel<mc3_policy>(uplo, trans, diag, n, a, lda, x, incx);
}

void zeb_blas_mc3_xstrmv(const char* uplo, const char* trans, const char* diag, const int64_t* n,
                         const float* a, const int64_t* lda, float* x, const int64_t* incx,
                         int64_t, int64_t, int64_t) noexcept {
  if (*n <= 0) return;
  if (zeb_serv_cbwr_get(1) != zeb_cbwr_branch_off) {
    trmv_kernel<reproducible_strmv_in, zeb_blas_mc3_xsgemv>(uplo, trans, diag, n, a, lda, x, incx);
    return;
  }
  trmv_kernel<zeb_blas_mc3_strmv_in, zeb_blas_mc3_xsgemv>(uplo, trans, diag, n, a, lda, x, incx);
}

}  // extern "C"
