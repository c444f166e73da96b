// The rank-1 update kernel of the avx512 family: 16-lane vectors, fused
// multiply-adds, the last rows of a column under a mask, and a strided x
// read with vector gathers. The code is the shared AVX body (the avx2
// family's gemm_rank1.inc) over this family's vector traits
// (vector_traits.inc).

#include "blas/gemm.h"

#include <immintrin.h>
#include <stdint.h>

namespace {

#include "blas/avx512/vector_traits.inc"

#include "blas/avx2/gemm_rank1.inc"

}  // namespace

extern "C" {

void zeb_blas_avx512_xsgemmger(const char*, const char*, const int64_t* m, const int64_t* n,
                               const float* alpha, const float* x, const int64_t* incx,
                               const float* y, const int64_t* incy, const float* beta, float* c,
                               const int64_t* ldc) noexcept {
  rank1_kernel<fused_rank1<avx512_vectors>>(m, n, alpha, x, incx, y, incy, beta, c, ldc);
}

}  // extern "C"
