// The matrix multiply of the def family (baseline SSE2): its direct path,
// from the shared 128-bit body, every product and sum rounded on its own.

#include "blas/gemm.h"

#include <emmintrin.h>
#include <stdint.h>

namespace {
#include "blas/def/gemm_direct.inc"
}  // namespace

extern "C" {

void zeb_blas_def_sgemm_pst(const char* transa, const char* transb, const int64_t* m,
                            const int64_t* n, const int64_t* k, const float* alpha, const float* a,
                            const int64_t* lda, const float* b, const int64_t* ldb,
                            const float* beta, float* c, const int64_t* ldc) noexcept {
  direct_product(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

}  // extern "C"
