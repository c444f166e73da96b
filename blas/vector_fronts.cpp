// The fronts of the vector primitives: the early returns that need no
// kernel, then the dispatcher. The comparisons with 0 and 1 are ordered, so
// a NaN alpha or beta always goes on to compute.
#include "blas/vector_kernels.h"

extern "C" {

void zeb_blas_saxpby(const int64_t* n, const float* alpha, const float* x, const int64_t* incx,
                     const float* beta, float* y, const int64_t* incy) noexcept {
  if (*n <= 0) return;
  if (*alpha == 0.0f && *beta == 1.0f) return;
  zeb_blas_xsaxpby(n, alpha, x, incx, beta, y, incy);
}

void zeb_blas_scopy(const int64_t* n, const float* x, const int64_t* incx, float* y,
                    const int64_t* incy) noexcept {
  if (*n <= 0) return;
  zeb_blas_xscopy(n, x, incx, y, incy);
}

void zeb_blas_sscal(const int64_t* n, const float* alpha, float* x, const int64_t* incx) noexcept {
  if (*n <= 0) return;
  zeb_blas_xsscal(n, alpha, x, incx);
}

void zeb_blas_saxpy(const int64_t* n, const float* alpha, const float* x, const int64_t* incx,
                    float* y, const int64_t* incy) noexcept {
  if (*n <= 0) return;
  if (*alpha == 0.0f) return;
  zeb_blas_xsaxpy(n, alpha, x, incx, y, incy);
}

}  // extern "C"
