// The matrix-vector kernels of the cnr_def family, chosen when a
// reproducibility branch is set. The def family's arithmetic from the shared
// 128-bit body, but with no branch on the alignment of the data: the vector
// loops start at the first element with unaligned accesses, so the order of
// the operations, and with it every result, is the same wherever the arrays
// lie in memory.

#include "blas/level2.h"

#include <emmintrin.h>
#include <stdint.h>
#include <string.h>

#include "blas/vector_kernels.h"

namespace {

#include "blas/def/level2_kernels.inc"

struct cnr_def_policy {
  static constexpr bool peel = false;
  static constexpr bool versions = false;
  static constexpr auto scale = zeb_blas_cnr_def_xsscal;
};

}  // namespace

extern "C" {

void zeb_blas_cnr_def_xsgemv(const char* trans, const int64_t* m, const int64_t* n,
                             const float* alpha, const float* a, const int64_t* lda,
                             const float* x, const int64_t* incx, const float* beta, float* y,
                             const int64_t* incy, int64_t) noexcept {
  gemv_kernel<cnr_def_policy>(trans, m, n, alpha, a, lda, x, incx, beta, y, incy);
}

void zeb_blas_cnr_def_xsger(const int64_t* m, const int64_t* n, const float* alpha,
                            const float* x, const int64_t* incx, const float* y,
                            const int64_t* incy, float* a, const int64_t* lda) noexcept {
  ger_kernel<zeb_blas_cnr_def_xsaxpy>(m, n, alpha, x, incx, y, incy, a, lda);
}

void zeb_blas_cnr_def_strmv_in(const char* uplo, const char* trans, const char* diag,
                               const int64_t* n, const float* a, const int64_t* lda, float* x,
                               const int64_t* incx) noexcept {
  strmv_in_kernel<cnr_def_policy>(uplo, trans, diag, n, a, lda, x, incx);
}

void zeb_blas_cnr_def_xstrmv(const char* uplo, const char* trans, const char* diag,
                             const int64_t* n, const float* a, const int64_t* lda, float* x,
                             const int64_t* incx, int64_t, int64_t, int64_t) noexcept {
  trmv_kernel<zeb_blas_cnr_def_strmv_in, zeb_blas_cnr_def_xsgemv>(uplo, trans, diag, n, a, lda,
                                                                    x, incx);
}

}  // extern "C"
