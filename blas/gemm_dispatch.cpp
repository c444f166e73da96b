// The switch-style dispatchers of the matrix multiply and of its rank-1
// update. Each binds on its first call to the entry of the family that the
// processor class selects (the generic class takes the reproducible cnr_def
// code under any reproducibility branch but OFF) and passes its arguments on
// unchanged.
#include "blas/dispatch.h"
#include "blas/gemm.h"

using zeb::dispatch::bind;

namespace {

using gemm_entry = decltype(&zeb_blas_def_xsgemm);
using rank1_kernel = decltype(&zeb_blas_def_xsgemmger);

constexpr gemm_entry gemm_entries[] = ZEB_FAMILY_KERNELS(sgemm);
constexpr rank1_kernel rank1_kernels[] = ZEB_FAMILY_KERNELS(sgemmger);

std::atomic<gemm_entry> gemm_address{nullptr};
std::atomic<rank1_kernel> rank1_address{nullptr};

}  // namespace

extern "C" {

void zeb_blas_xsgemm(const char* transa, const char* transb, const int64_t* m, const int64_t* n,
                     const int64_t* k, const float* alpha, const float* a, const int64_t* lda,
                     const float* b, const int64_t* ldb, const float* beta, float* c,
                     const int64_t* ldc) noexcept {
  if (auto entry = bind(gemm_address, gemm_entries))
    entry(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void zeb_blas_xsgemmger(const char* transa, const char* transb, const int64_t* m, const int64_t* n,
                        const float* alpha, const float* x, const int64_t* incx, const float* y,
                        const int64_t* incy, const float* beta, float* c,
                        const int64_t* ldc) noexcept {
  if (auto kernel = bind(rank1_address, rank1_kernels))
    kernel(transa, transb, m, n, alpha, x, incx, y, incy, beta, c, ldc);
}

}  // extern "C"
