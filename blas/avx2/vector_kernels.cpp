// The vector primitives of the avx2 family: 8-lane vectors, fused
// multiply-adds where the family's rounding asks for them, masked heads and
// tails. The code is the shared AVX body (vector_kernels.inc) over the
// family's 8-lane vector traits (vector_traits.inc), instantiated under the
// family's exported names.

#include "blas/vector_kernels.h"

#include <immintrin.h>
#include <stdint.h>

namespace {

#include "blas/avx2/vector_traits.inc"

#include "blas/avx2/vector_kernels.inc"

using family = avx2_vectors;

}  // namespace

extern "C" {

void zeb_blas_avx2_xsaxpby(const int64_t* n, const float* alpha, const float* x,
                           const int64_t* incx, const float* beta, float* y,
                           const int64_t* incy) noexcept {
  saxpby_kernel<family>(n, alpha, x, incx, beta, y, incy);
}

void zeb_blas_avx2_xscopy(const int64_t* n, const float* x, const int64_t* incx, float* y,
                          const int64_t* incy) noexcept {
  copy_kernel<family>(n, x, incx, y, incy);
}

void zeb_blas_avx2_xsscal(const int64_t* n, const float* alpha, float* x,
                          const int64_t* incx) noexcept {
  scale_kernel<family>(n, alpha, x, incx);
}

void zeb_blas_avx2_xsaxpy(const int64_t* n, const float* alpha, const float* x, const int64_t* incx,
                          float* y, const int64_t* incy) noexcept {
  axpy_kernel<family>(n, alpha, x, incx, y, incy);
}

float zeb_blas_avx2_xsnrm2(const int64_t* n, const float* x, const int64_t* incx) noexcept {
  return norm_kernel<family>(n, x, incx);
}

void zeb_blas_avx2_xsswap(const int64_t* n, float* x, const int64_t* incx, float* y,
                          const int64_t* incy) noexcept {
  swap_kernel<family>(n, x, incx, y, incy);
}

void zeb_blas_avx2_xsrotm(const int64_t* n, float* x, const int64_t* incx, float* y,
                          const int64_t* incy, const float* param) noexcept {
  rotm_kernel<family>(n, x, incx, y, incy, param);
}

void zeb_blas_avx2_xsrot(const int64_t* n, float* x, const int64_t* incx, float* y,
                         const int64_t* incy, const float* c, const float* s) noexcept {
  rotation_kernel<family>(n, x, incx, y, incy, c, s);
}

}  // extern "C"
