// The vector primitives of the cnr_def family, the kernels chosen when a
// reproducibility branch is set. They are the def family's code, the shared
// 128-bit body instantiated once more under this family's names: with every
// operation rounded on its own and a norm whose order of additions depends on
// n alone, no result depends on where the arrays lie in memory.

#include "blas/vector_kernels.h"

#include <emmintrin.h>
#include <stdint.h>

namespace {
#include "blas/def/vector_kernels.inc"
}  // namespace

extern "C" {

void zeb_blas_cnr_def_xsaxpby(const int64_t* n, const float* alpha, const float* x,
                              const int64_t* incx, const float* beta, float* y,
                              const int64_t* incy) noexcept {
  saxpby_kernel<false>(n, alpha, x, incx, beta, y, incy);
}

void zeb_blas_cnr_def_xscopy(const int64_t* n, const float* x, const int64_t* incx, float* y,
                             const int64_t* incy) noexcept {
  copy_kernel(n, x, incx, y, incy);
}

void zeb_blas_cnr_def_xsscal(const int64_t* n, const float* alpha, float* x,
                             const int64_t* incx) noexcept {
  scale_kernel(n, alpha, x, incx);
}

void zeb_blas_cnr_def_xsaxpy(const int64_t* n, const float* alpha, const float* x,
                             const int64_t* incx, float* y, const int64_t* incy) noexcept {
  axpy_kernel(n, alpha, x, incx, y, incy);
}

float zeb_blas_cnr_def_xsnrm2(const int64_t* n, const float* x, const int64_t* incx) noexcept {
  return norm_kernel(n, x, incx);
}

void zeb_blas_cnr_def_xsswap(const int64_t* n, float* x, const int64_t* incx, float* y,
                             const int64_t* incy) noexcept {
  swap_kernel(n, x, incx, y, incy);
}

void zeb_blas_cnr_def_xsrot(const int64_t* n, float* x, const int64_t* incx, float* y,
                            const int64_t* incy, const float* c, const float* s) noexcept {
  rotation_kernel(n, x, incx, y, incy, c, s);
}

}  // extern "C"
