// The switch-style dispatchers of the matrix-vector operations. Each one
// binds to the kernel of the family that the processor class selects (the
// generic class runs the reproducible cnr_def kernels under any
// reproducibility branch but OFF) and passes its arguments on unchanged.
#include "blas/dispatch.h"
#include "blas/level2.h"

using zeb::dispatch::bind;

namespace {

using sgemv_kernel = decltype(&zeb_blas_def_xsgemv);
using sger_kernel = decltype(&zeb_blas_def_xsger);
using strmv_kernel = decltype(&zeb_blas_def_xstrmv);

constexpr sgemv_kernel sgemv_kernels[] = ZEB_FAMILY_KERNELS(sgemv);
constexpr sger_kernel sger_kernels[] = ZEB_FAMILY_KERNELS(sger);
constexpr strmv_kernel strmv_kernels[] = ZEB_FAMILY_KERNELS(strmv);

std::atomic<sgemv_kernel> sgemv_address{nullptr};
std::atomic<sger_kernel> sger_address{nullptr};
std::atomic<strmv_kernel> strmv_address{nullptr};

}  // namespace

extern "C" {

void zeb_blas_xsgemv(const char* trans, const int64_t* m, const int64_t* n, const float* alpha,
                     const float* a, const int64_t* lda, const float* x, const int64_t* incx,
                     const float* beta, float* y, const int64_t* incy,
                     int64_t trans_length) noexcept {
  if (auto kernel = bind(sgemv_address, sgemv_kernels))
    kernel(trans, m, n, alpha, a, lda, x, incx, beta, y, incy, trans_length);
}

void zeb_blas_xsger(const int64_t* m, const int64_t* n, const float* alpha, const float* x,
                    const int64_t* incx, const float* y, const int64_t* incy, float* a,
                    const int64_t* lda) noexcept {
  if (auto kernel = bind(sger_address, sger_kernels)) kernel(m, n, alpha, x, incx, y, incy, a, lda);
}

void zeb_blas_xstrmv(const char* uplo, const char* trans, const char* diag, const int64_t* n,
                     const float* a, const int64_t* lda, float* x, const int64_t* incx,
                     int64_t uplo_length, int64_t trans_length, int64_t diag_length) noexcept {
  if (auto kernel = bind(strmv_address, strmv_kernels))
    kernel(uplo, trans, diag, n, a, lda, x, incx, uplo_length, trans_length, diag_length);
}

}  // extern "C"
