// The switch-style dispatchers of the matrix multiply and of its rank-1
// update. Each binds on its first call to the entry of the family that the
// processor class selects (the generic class takes the reproducible cnr_def
// code under any reproducibility branch but OFF) and passes its arguments on
// unchanged.
#include "blas/dispatch.h"
#include "blas/forwarding.h"
#include "blas/gemm.h"

using zeb::dispatch::bind;

namespace {

using gemm_entry = decltype(&zeb_blas_def_xsgemm);
using rank1_kernel = decltype(&zeb_blas_def_xsgemmger);

constexpr gemm_entry gemm_entries[] = ZEB_FAMILY_KERNELS(sgemm);
constexpr rank1_kernel rank1_kernels[] = ZEB_FAMILY_KERNELS(sgemmger);

std::atomic<gemm_entry> gemm_address{nullptr};
std::atomic<rank1_kernel> rank1_address{nullptr};

// The matrix multiply's dispatcher is a forwarding entry: its chooser binds
// the family and the stub jumps there with the caller's arguments. When the
// processor class is not supported and the exit handler returns, the call does
// nothing.

ZEB_FORWARDING_CHOOSER(zeb_blas_xsgemm_choice, zeb_gemm_call);
zeb_forward_target zeb_blas_xsgemm_choice(const zeb_gemm_call*) noexcept {
  if (auto entry = bind(gemm_address, gemm_entries)) return zeb_forward_to(entry);
  return zeb_forward_to(zeb_forward_nothing);
}

}  // namespace

ZEB_FORWARDING_ENTRY(zeb_blas_xsgemm, zeb_blas_xsgemm_choice);

extern "C" {

void zeb_blas_xsgemmger(const char* transa, const char* transb, const int64_t* m, const int64_t* n,
                        const float* alpha, const float* x, const int64_t* incx, const float* y,
                        const int64_t* incy, const float* beta, float* c,
                        const int64_t* ldc) noexcept {
  if (auto kernel = bind(rank1_address, rank1_kernels))
    kernel(transa, transb, m, n, alpha, x, incx, y, incy, beta, c, ldc);
}

}  // extern "C"
