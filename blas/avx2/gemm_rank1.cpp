// The rank-1 update kernel of the avx2 family: 8-lane vectors, fused
// multiply-adds, masked tails; a strided x is read one element at a time.
// The code is the shared AVX body (gemm_rank1.inc) over the family's
// vector traits (vector_traits.inc).

#include "blas/gemm.h"

#include <immintrin.h>
#include <stdint.h>

namespace {

#include "blas/avx2/vector_traits.inc"

#include "blas/avx2/gemm_rank1.inc"

}  // namespace

extern "C" {

void zeb_blas_avx2_xsgemmger(const char*, const char*, const int64_t* m, const int64_t* n,
                             const float* alpha, const float* x, const int64_t* incx,
                             const float* y, const int64_t* incy, const float* beta, float* c,
                             const int64_t* ldc) noexcept {
  rank1_kernel<fused_rank1<avx2_vectors>>(m, n, alpha, x, incx, y, incy, beta, c, ldc);
}

}  // extern "C"
