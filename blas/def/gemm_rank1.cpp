// The rank-1 update kernel of the def family: baseline SSE2, every product
// and sum rounded on its own (the shared 128-bit body).

#include "blas/gemm.h"

#include <emmintrin.h>
#include <stdint.h>

namespace {
#include "blas/def/gemm_rank1.inc"
}  // namespace

extern "C" {

void zeb_blas_def_xsgemmger(const char*, const char*, const int64_t* m, const int64_t* n,
                            const float* alpha, const float* x, const int64_t* incx, const float* y,
                            const int64_t* incy, const float* beta, float* c,
                            const int64_t* ldc) noexcept {
  rank1_kernel<separate_rank1>(m, n, alpha, x, incx, y, incy, beta, c, ldc);
}

}  // extern "C"
