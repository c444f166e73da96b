// The rank-1 update kernel of the cnr_def family, the code chosen when a
// reproducibility branch is set: the def family's 128-bit body once more.
// Its vector loop does not peel for alignment, so the order of operations
// (and the result) never depends on where the matrices lie in memory.

#include "blas/gemm.h"

#include <emmintrin.h>
#include <stdint.h>

namespace {
#include "blas/def/gemm_rank1.inc"
}  // namespace

extern "C" {

void zeb_blas_cnr_def_xsgemmger(const char*, const char*, const int64_t* m, const int64_t* n,
                                const float* alpha, const float* x, const int64_t* incx,
                                const float* y, const int64_t* incy, const float* beta, float* c,
                                const int64_t* ldc) noexcept {
  rank1_kernel<separate_rank1>(m, n, alpha, x, incx, y, incy, beta, c, ldc);
}

}  // extern "C"
