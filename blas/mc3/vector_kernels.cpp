// The vector primitives of the mc3 family, compiled for SSE4.2. The
// arithmetic is the def family's, every product and sum rounded on its own,
// from the same shared 128-bit body compiled here with this family's
// instruction set. SAXPBY first brings y to 16-byte alignment with scalar
// steps and then runs the loop version that matches the alignment of x.

#include "blas/vector_kernels.h"

#include <emmintrin.h>
#include <stdint.h>

namespace {
#include "blas/def/vector_kernels.inc"
}  // namespace

extern "C" {

void zeb_blas_mc3_xsaxpby(const int64_t* n, const float* alpha, const float* x, const int64_t* incx,
                          const float* beta, float* y, const int64_t* incy) noexcept {
  saxpby_kernel<true>(n, alpha, x, incx, beta, y, incy);
}

void zeb_blas_mc3_xscopy(const int64_t* n, const float* x, const int64_t* incx, float* y,
                         const int64_t* incy) noexcept {
  copy_kernel(n, x, incx, y, incy);
}

void zeb_blas_mc3_xsscal(const int64_t* n, const float* alpha, float* x,
                         const int64_t* incx) noexcept {
  scale_kernel(n, alpha, x, incx);
}

void zeb_blas_mc3_xsaxpy(const int64_t* n, const float* alpha, const float* x, const int64_t* incx,
                         float* y, const int64_t* incy) noexcept {
  axpy_kernel(n, alpha, x, incx, y, incy);
}

float zeb_blas_mc3_xsnrm2(const int64_t* n, const float* x, const int64_t* incx) noexcept {
  return norm_kernel(n, x, incx);
}

void zeb_blas_mc3_xsswap(const int64_t* n, float* x, const int64_t* incx, float* y,
                         const int64_t* incy) noexcept {
  swap_kernel(n, x, incx, y, incy);
}

void zeb_blas_mc3_xsrot(const int64_t* n, float* x, const int64_t* incx, float* y,
                        const int64_t* incy, const float* c, const float* s) noexcept {
  rotation_kernel(n, x, incx, y, incy, c, s);
}

}  // extern "C"
