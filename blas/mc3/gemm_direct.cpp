// The matrix multiply of the mc3 family: the def family's 128-bit body,
// every product and sum rounded on its own, compiled for SSE4.2. Its entry sends tiny
// products with beta = 1 to the fixed-depth routines of gemm_tiny.cpp and,
// until the family has a blocked driver, every other product to the direct
// path.

#include "blas/gemm.h"
#include "blas/gemm_small.h"

#include <emmintrin.h>
#include <stdint.h>

namespace {
#include "blas/def/gemm_direct.inc"

// The largest rows, columns and depth of a tiny product.
constexpr int64_t tiny_extent = 10;
}  // namespace

extern "C" {

void zeb_blas_mc3_sgemm_pst(const char* transa, const char* transb, const int64_t* m,
                            const int64_t* n, const int64_t* k, const float* alpha, const float* a,
                            const int64_t* lda, const float* b, const int64_t* ldb,
                            const float* beta, float* c, const int64_t* ldc) noexcept {
  direct_product(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void zeb_blas_mc3_xsgemm(const char* transa, const char* transb, const int64_t* m, const int64_t* n,
                         const int64_t* k, const float* alpha, const float* a, const int64_t* lda,
                         const float* b, const int64_t* ldb, const float* beta, float* c,
                         const int64_t* ldc) noexcept {
  // Tiny products that only add to C go to the fixed-depth routines.
  if (*m > 0 && *n > 0 && *m <= tiny_extent && *n <= tiny_extent && *k >= 1 &&
      *k <= tiny_extent && *beta == 1.0f) {
    zeb_blas_mc3_sgemm_sm_01_10(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
    return;
  }
  family_entry(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc,
               zeb_blas_mc3_sgemm_pst);
}

}  // extern "C"
